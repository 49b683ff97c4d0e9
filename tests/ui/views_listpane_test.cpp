// The list panes and the pane windows: layout arithmetic, the sorted Groups
// pane, tab stops and fitted texts, type-ahead, notifications, refusal of
// lines past the pane's capacity, and how bytes are shown.
#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <string>
#include <vector>

#include "text/utf8.h"
#include "views/articleviewer_qt.h"
#include "views/displaytext_qt.h"
#include "views/listpane_qt.h"
#include "views/panewindow_qt.h"

namespace {

std::vector<std::string> LinesOf(const ListPane& pane) {
  std::vector<std::string> out;
  for (int i = 0; i < pane.Count(); ++i) out.push_back(pane.Line(i));
  return out;
}

// The codes a pane sent, in order.
std::vector<int> Codes(const QSignalSpy& spy) {
  std::vector<int> codes;
  for (const QList<QVariant>& call : spy) codes.push_back(call.at(1).toInt());
  return codes;
}

class TwoPaneWindow : public ListPaneWindow {
 public:
  TwoPaneWindow() : ListPaneWindow("Test") {}
  std::vector<std::string> steps;
  std::vector<std::vector<std::string>> itemsPerGroup;  // what a scan of group i finds
  void FillItems(bool scan) override {
    steps.push_back(scan ? "fill scan" : "fill");
    const int g = Groups()->SelectedLine();
    if (scan && g >= 0 && g < static_cast<int>(itemsPerGroup.size())) Items()->SetLines(itemsPerGroup[g]);
  }
  void SelectGroup() override {
    steps.push_back("select group " + Groups()->Line(Groups()->SelectedLine()));
    Items()->Clear();
  }
  void OpenItem() override {
    steps.push_back("open item " + std::to_string(Items()->SelectedLine()));
    lines = {"text of " + std::to_string(Items()->SelectedLine())};
    Viewer()->SetLines(&lines);
    ShowMode(Mode::Viewer);
  }
  void SelectItem() override { steps.push_back("select item"); }
  void CycleFormat() override { steps.push_back("cycle"); }
  std::vector<std::string> lines;
  using ListPaneWindow::ShowMode;
};

}  // namespace

class ListPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void buttonGridRowsAndPlaces() {
    PaneWindow w("Panes");
    for (int i = 0; i < 8; ++i) w.AddButton(300 + i, QString("B%1").arg(i));
    const int bw = PaneWindow::ButtonWidth(), bh = PaneWindow::ButtonHeight();
    const int h = PaneWindow::FontHeight();
    QCOMPARE(bw, 4 * (h + 4));
    w.show();
    w.resize(3 * bw + bw / 2, 400);  // room for three per row
    QCOMPARE(w.ButtonsPerRow(), 3);
    QCOMPARE(w.ButtonRows(), 3);
    // Button 4 is the second of the second row; rows end at the bottom.
    QCOMPARE(w.Button(304)->geometry(), QRect(bw, 400 - 3 * bh + bh, bw, bh));
    QCOMPARE(w.ContentArea(), QRect(0, h + 2, w.width(), 400 - 3 * bh - (h + 2)));
    QCOMPARE(w.StatusLine()->geometry(), QRect(-1, -1, w.width() - bw + 2, h + 4));
    QCOMPARE(w.PositionBox()->geometry(), QRect(w.width() - bw, -1, bw + 1, h + 4));
    w.resize(bw / 2, 400);  // too narrow for one: still one per row
    QCOMPARE(w.ButtonsPerRow(), 1);
    QCOMPARE(w.ButtonRows(), 8);
    w.resize(20 * bw, 400);  // wide: one row of eight
    QCOMPARE(w.ButtonsPerRow(), 8);
    QCOMPARE(w.ButtonRows(), 1);
  }

  void listPaneWindowSplitsThreeEighths() {
    TwoPaneWindow w;
    w.resize(600, 500);
    w.show();
    const int h = PaneWindow::FontHeight();
    const int c = w.ContentArea().height();
    const int a = c * 3 / 8;
    QCOMPARE(w.Groups()->geometry(), QRect(-1, h + 2, 602, a - 2));
    QCOMPARE(w.Items()->geometry(), QRect(-1, h + 2 + a, 602, c - a - 2));
    QCOMPARE(w.Viewer()->geometry(), QRect(-1, h + 2, 602, c));
    QStringList captions;
    for (QPushButton* b : w.Buttons()) captions << b->text();
    QCOMPARE(captions, QStringList({"<<", ">>", "View/list", "Format"}));
    QVERIFY(w.Groups()->MultipleSelection() == false && w.Items()->MultipleSelection());
  }

  void groupsStayAlphabeticalIgnoringCase() {
    ListPane pane(201, "Groups");
    pane.SetSorted(true);
    for (const char* name : {"comp.b", "Alt.x", "alt.a", "COMP.a", "b"}) pane.AddLine(name);
    QCOMPARE(LinesOf(pane), (std::vector<std::string>{"alt.a", "Alt.x", "b", "COMP.a", "comp.b"}));
    QCOMPARE(pane.FindLine("COMP.a"), 3);
    QCOMPARE(pane.FindLine("comp.a"), -1);  // lines are matched by their exact text
    pane.SetLines({"z", "M", "a"});
    QCOMPARE(LinesOf(pane), (std::vector<std::string>{"a", "M", "z"}));
  }

  void paneRefusesLinesPastItsCapacity() {
    ListPane pane(202, "Items");
    pane.SetCapacity(3);
    QCOMPARE(pane.SetLines({"a", "b", "c", "d", "e"}), std::size_t(3));
    QCOMPARE(LinesOf(pane), (std::vector<std::string>{"a", "b", "c"}));
    QCOMPARE(pane.AddLine("f"), -1);
    pane.DeleteLine(0);
    QCOMPARE(pane.AddLine("f"), 2);
  }

  void reorderMovesEveryLineOrNone() {
    ListPane pane(202, "Items");
    pane.SetLines({"a", "b", "c"});
    pane.SelectLine(1);
    const std::vector<std::uint32_t> bad[] = {{0, 1}, {0, 1, 3}, {0, 0, 1}};
    for (const auto& order : bad) {
      QVERIFY(!pane.Reorder(order));
      QCOMPARE(pane.Line(0) + pane.Line(1) + pane.Line(2), std::string("abc"));
    }
    QVERIFY(pane.Reorder({2, 0, 1}));
    QCOMPARE(pane.Line(0) + pane.Line(1) + pane.Line(2), std::string("cab"));
    QCOMPARE(pane.SelectedLine(), -1);
  }

  void tabStopsAndFittedTexts() {
    ListPane pane(202, "Items");
    pane.SetTabStops({5, 120, 140});
    const int base = HorizontalBaseUnit(pane.font());
    QVERIFY(base > 0);
    QCOMPARE(pane.TabStopPixels(), (std::vector<int>{5 * base / 4, 120 * base / 4, 140 * base / 4}));

    const QFont font = pane.font();
    const QFontMetrics fm(font);
    const std::string longText(200, 'W');
    const std::string fitted = FitText(longText, 100, font);
    const int room = DialogUnitsToPixels(96, font);
    QVERIFY(!fitted.empty() && fitted.size() < longText.size());
    QVERIFY(fm.horizontalAdvance(QString::fromStdString(fitted)) < room);
    QVERIFY(fm.horizontalAdvance(QString::fromStdString(fitted + "W")) >= room);
    QCOMPARE(FitText("short", 100, font), std::string("short"));
    // A fitted UTF-8 text is never cut inside a character, whatever its
    // length in bytes; a text that is not UTF-8 is cut at any byte.
    for (const char* unit : {"\xC3\xA4", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "a\xE4"}) {
      std::string repeated;
      for (int i = 0; i < 120; ++i) repeated += unit;
      const std::string cut = FitText(repeated, 60, font);
      QVERIFY2(!cut.empty() && cut.size() < repeated.size(), unit);
      QVERIFY(repeated.starts_with(cut));
      QCOMPARE(IsUtf8(cut), IsUtf8(repeated));
      if (IsUtf8(repeated)) QCOMPARE(cut.size() % std::strlen(unit), std::size_t(0));
    }
  }

  void typeAheadSearchesFromTheCaret() {
    ListPane pane(202, "Items");
    pane.SetLines({"Alpha", "xABy", "beta", "cab", "Gamma"});
    pane.resize(300, 200);
    pane.show();
    QSignalSpy spy(&pane, &ListPane::Notify);
    pane.SelectLine(2);
    QTest::keyClicks(&pane, "ab");
    QCOMPARE(pane.SelectedLine(), 3);  // at or after the caret, any case: "cab"
    QCOMPARE(pane.SelectedLines(), std::vector<int>{3});
    QCOMPARE(pane.TypeAheadText(), std::string("ab"));
    QTest::keyClick(&pane, Qt::Key_N, Qt::ControlModifier);  // again, after the caret, wrapping
    QCOMPARE(pane.SelectedLine(), 1);
    QTest::keyClick(&pane, 'q');  // "abq" is nowhere: the next character starts anew
    QCOMPARE(pane.SelectedLine(), 1);
    QVERIFY(pane.NewTextFlag());
    QTest::keyClick(&pane, 'g');
    QCOMPARE(pane.TypeAheadText(), std::string("g"));
    QCOMPARE(pane.SelectedLine(), 4);
    // The window hears of every move the search makes.
    QCOMPARE(Codes(spy), (std::vector<int>{1, 1, 1}));
  }

  // A text beside each line (the group pane's unread counts): painted at
  // the right end and read out with the line, but not part of it, so the
  // type-ahead, FindLine and Line see the line alone.
  void sideTextStaysOutOfTheLine() {
    ListPane pane(201, "Groups");
    pane.SetSorted(true);
    pane.SetLines({"alpha", "beta", "gamma"});
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    auto inkAtRightEnd = [&pane] {
      const QImage image = pane.viewport()->grab().toImage();
      const QRect row = pane.visualRect(pane.model()->index(0, 0));
      const QColor background = image.pixelColor(row.right() - 2, row.top() + 1);
      for (int x = row.right() - 40; x < row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
          if (image.pixelColor(x, y) != background) return true;
      return false;
    };
    QVERIFY(!inkAtRightEnd());
    pane.SetSideText([](const std::string& line) { return line == "gamma" ? std::string() : std::to_string(line.size() * 111); });
    QVERIFY(inkAtRightEnd());
    QCOMPARE(pane.SideText(0), std::string("555"));
    QCOMPARE(pane.SideText(2), std::string());
    QCOMPARE(pane.SideText(7), std::string());
    QCOMPARE(pane.Line(1), std::string("beta"));
    QCOMPARE(pane.FindLine("beta"), 1);
    QCOMPARE(pane.model()->index(1, 0).data().toString(), QString("beta"));
    QCOMPARE(pane.model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), QString("beta 444"));
    QCOMPARE(pane.model()->index(2, 0).data(Qt::AccessibleTextRole).toString(), QString("gamma"));
    pane.SelectLine(0);
    QTest::keyClicks(&pane, "44");
    QCOMPARE(pane.SelectedLine(), 0);  // the side text is not searched
    QTest::keyClick(&pane, 'g');
    QCOMPARE(pane.SelectedLine(), 2);
  }

  void typeAheadEdges() {
    ListPane pane(202, "Items");
    pane.SetLines({"one", "two", "three"});
    pane.show();
    // Ctrl+N without a typed text finds nothing.
    QTest::keyClick(&pane, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(pane.SelectedLine(), -1);
    // With no current line the search starts at the first.
    QTest::keyClick(&pane, 't');
    QCOMPARE(pane.SelectedLine(), 1);
    // A control character other than Ctrl+N starts a new text.
    QTest::keyClick(&pane, Qt::Key_Backspace);
    QVERIFY(pane.NewTextFlag());
    QTest::keyClicks(&pane, "hr");
    QCOMPARE(pane.TypeAheadText(), std::string("hr"));
    QCOMPARE(pane.SelectedLine(), 2);
    // Letters typed in another script compare by what is shown.
    pane.SetLines({"plain", "Stra\xC3\x9F" "e \xC3\x84rger"});
    QTest::keyClick(&pane, Qt::Key_Escape);
    for (QChar c : QString::fromUtf8("\xC3\xA4rg")) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(&pane, &press);
    }
    QCOMPARE(pane.SelectedLine(), 1);
  }

  void keysAndClicksNotify() {
    ListPane pane(202, "Items");
    pane.SetMultipleSelection(true);
    pane.SetLines({"a", "b", "c"});
    pane.resize(200, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QSignalSpy spy(&pane, &ListPane::Notify);
    pane.SelectLine(1);  // by the program: no notification
    QVERIFY(spy.isEmpty());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Delete, Qt::Key_Insert, Qt::Key_Escape}) QTest::keyClick(&pane, key);
    QCOMPARE(Codes(spy), (std::vector<int>{2, 24323, 24322, 1003}));
    spy.clear();
    const QRect row = pane.visualRect(pane.model()->index(2, 0));
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(Codes(spy).front(), 1);
    QCOMPARE(Codes(spy).back(), 2);
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      pane.visualRect(pane.model()->index(0, 0)).center());
    QCOMPARE(pane.SelectedLines(), (std::vector<int>{0, 1, 2}));
  }

  void twoColumnsShareTheWidth() {
    ListPane pane(201, "Groups");
    pane.SetColumns(2);
    pane.resize(402, 100);
    pane.show();
    QCOMPARE(pane.gridSize().width(), pane.viewport()->width() / 2);
  }

  void bytesAreShownSafely() {
    struct Case {
      std::string bytes;
      QString shown;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", QString::fromUtf8("caf\xC3\xA9")},       // UTF-8
        {"caf\xE9 \x80", QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},  // Windows-1252
        {std::string("a\0b", 3), QString::fromUtf8("a\xE2\x90\x80" "b")},  // NUL visible
        {"\x1b[2J", QString::fromUtf8("\xE2\x90\x9B[2J")},        // escape visible
        {"x\xE2\x80\xAEy", QString::fromUtf8("x\xEF\xBF\xBDy")},  // no reordering
        {"\xC0\xAF", QString::fromUtf8("\xC3\x80\xC2\xAF")},      // overlong: not UTF-8
        {"\x81", QString::fromUtf8("\xEF\xBF\xBD")},              // a hole of the code page
    };
    for (const Case& c : cases) QCOMPARE(DisplayText(c.bytes), c.shown);
  }

  void nextGroupStopsAtTheFirstWithItems() {
    TwoPaneWindow w;
    w.resize(600, 500);
    w.show();
    w.Groups()->SetLines({"g0", "g1", "g2", "g3"});
    w.itemsPerGroup = {{}, {}, {"an item"}, {"more"}};
    w.Groups()->SelectLine(0);
    w.Button(kButtonNext)->click();
    QCOMPARE(w.Groups()->SelectedLine(), 2);
    QCOMPARE(w.steps, (std::vector<std::string>{"select group g1", "fill scan", "select group g2", "fill scan"}));
    w.Groups()->SelectLine(3);
    w.steps.clear();
    w.Button(kButtonNext)->click();  // on the last line: nothing
    QVERIFY(w.steps.empty());
    w.Button(kButtonPrevious)->click();
    QCOMPARE(w.Groups()->SelectedLine(), 2);
    // Accelerators F7 to F10 are the four buttons.
    w.steps.clear();
    QVERIFY(w.HandleCommand(kAccelF10));
    QCOMPARE(w.steps, (std::vector<std::string>{"cycle", "fill"}));
  }

  void viewerModeAndItemWalk() {
    TwoPaneWindow w;
    w.resize(600, 500);
    w.show();
    w.Groups()->SetLines({"g0"});
    w.Groups()->SelectLine(0);
    w.itemsPerGroup = {{"i0", "i1"}};
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Viewer mode with an empty Items pane opens the group first.
    w.SetMode(ListPaneWindow::Mode::Viewer);
    QVERIFY(w.Viewing());
    QVERIFY(w.Viewer()->isVisible() && !w.Items()->isVisible());
    QCOMPARE(w.steps, (std::vector<std::string>{"fill scan", "open item -1"}));
    w.Items()->SelectLine(0);
    w.steps.clear();
    w.Button(kButtonNext)->click();
    w.Button(kButtonNext)->click();  // past the last line: back to the lists
    QCOMPARE(w.steps, (std::vector<std::string>{"open item 1"}));
    QVERIFY(!w.Viewing());
    QVERIFY(w.Items()->hasFocus());
    // The close box in viewer mode returns to list mode.
    w.ShowMode(ListPaneWindow::Mode::Viewer);
    w.CloseRequested();
    QVERIFY(!w.Viewing());
    // An empty group: the viewer opens empty.
    w.itemsPerGroup = {{}};
    w.Items()->Clear();
    w.lines.clear();
    w.Viewer()->ClearLines();
    w.SetMode(ListPaneWindow::Mode::Viewer);
    QVERIFY(w.Viewing());
  }
};

QTEST_MAIN(ListPaneTest)
#include "views_listpane_test.moc"
