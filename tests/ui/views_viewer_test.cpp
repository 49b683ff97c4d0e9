// The article viewer: measuring and scrolling, the keys and their
// notifications, the mouse selection and copying, repainting only what
// changed, and the shared font.
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <vector>

#include "base/settings.h"
#include "views/articleviewer_qt.h"
#include "views/viewerfont_qt.h"

namespace {

// Picks the second argument of each recorded Notify, the code; the first is the number the viewer
// was made with.
std::vector<int> Codes(const QSignalSpy& spy) {
  std::vector<int> codes;
  for (const QList<QVariant>& call : spy) codes.push_back(call.at(1).toInt());
  return codes;
}

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// Records the areas the viewer repaints.
class PaintLog : public QObject {
 public:
  // The union of the areas of all paint events seen, so a test reads its bounding rectangle.
  QRegion painted;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    // False lets the event go on to the watched widget, which still paints itself.
    return false;
  }
};

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so every test gets a viewer of its
// own. The clipboard and Settings are shared by the whole run, so a test sets what it compares
// there.
class ViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The font belongs to all viewers and outlives them; it is put back and made before the viewer
    // that measures with it.
    ResetViewerFont();
    MakeViewerFont();
    viewer = new ArticleViewer(203);
    viewer->resize(400, 300);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
  }
  void cleanup() { delete viewer; }

  void setLinesMeasuresAndResets() {
    std::vector<std::string> lines = {"short", std::string(120, 'm'), ""};
    viewer->SetSelection({1, 3}, {2, 0});
    viewer->verticalScrollBar()->setValue(1);
    viewer->SetLines(&lines);
    QCOMPARE(viewer->LineCount(), 3);
    const QFontMetrics fm(ViewerDrawFont());
    // Rounds up to whole units: an advance of 1000 pixels with units of 9 gives (1000 + 8) / 9 =
    // 112.
    const int widest = (fm.horizontalAdvance(QString(120, 'm')) + viewer->UnitWidth() - 1) / viewer->UnitWidth();
    QVERIFY(std::abs(viewer->WidestUnits() - widest) <= 1);
    QCOMPARE(viewer->Anchor(), (ArticleViewer::Position{0, 0}));
    QCOMPARE(viewer->TopLine(), 0);
    // The range is what does not fit: 120 units with 45 columns visible leave 75, and text that
    // fits leaves 0.
    QCOMPARE(viewer->horizontalScrollBar()->maximum(), std::max(0, viewer->WidestUnits() - viewer->VisibleColumns()));
    // A resize does not measure again; the ranges follow the new size.
    lines.push_back(std::string(250, 'm'));
    viewer->resize(300, 200);
    // The vector holds four lines by now; 3 is the count SetLines took.
    QCOMPARE(viewer->LineCount(), 3);
    viewer->ClearLines();
    QVERIFY(!viewer->HasLines());
    QCOMPARE(viewer->LineCount(), 0);
  }

  void pageKeysNotifyAtEitherEnd() {
    std::vector<std::string> lines = Numbered(100);
    viewer->SetLines(&lines);
    QSignalSpy spy(viewer, &ArticleViewer::Notify);
    const int page = viewer->VisibleLines() - 1;
    QTest::keyClick(viewer, Qt::Key_PageUp);  // at the top
    QTest::keyClick(viewer, Qt::Key_PageDown);
    QCOMPARE(viewer->TopLine(), page);
    QTest::keyClick(viewer, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(viewer->TopLine(), 100 - viewer->VisibleLines());  // the last line at the bottom
    QTest::keyClick(viewer, Qt::Key_PageDown);  // at the bottom
    QTest::keyClick(viewer, Qt::Key_Down);
    QTest::keyClick(viewer, Qt::Key_Escape);
    QTest::keyClick(viewer, Qt::Key_Delete);
    QTest::keyClick(viewer, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(viewer->TopLine(), 0);
    QTest::keyClick(viewer, Qt::Key_F2);  // not the viewer's
    // In key order: Page Up at the top sends 1002, Page Down at the bottom 1001, Escape 1003 and
    // Delete 24323. The keys that scroll, Down at the bottom and F2 send nothing.
    QCOMPARE(Codes(spy), (std::vector<int>{1002, 1001, 1003, 24323}));
    for (const QList<QVariant>& call : spy) QCOMPARE(call.at(0).toInt(), 203);
  }

  void copyGathersTheSelectionInDocumentOrder() {
    std::vector<std::string> lines = {"first line", "second", "third line"};
    viewer->SetLines(&lines);
    // Positions are line, then column: column 6 of "first line" leaves "line", and column 5 of
    // "third line" takes "third". Each line gets a CR LF, the last one too.
    viewer->SetSelection({0, 6}, {2, 5});
    const QString forwards = viewer->SelectedText();
    QCOMPARE(forwards, QString("line\r\nsecond\r\nthird\r\n"));
    // The anchor may lie after the other end; the text still comes out top to bottom.
    viewer->SetSelection({2, 5}, {0, 6});
    QCOMPARE(viewer->SelectedText(), forwards);
    // Columns past the end of a line count as its end; lines past the last are left out.
    viewer->SetSelection({1, 99}, {7, 0});
    QCOMPARE(viewer->SelectedText(), QString("\r\nthird line\r\n"));
    // An empty selection still touches one line, so its CR LF is copied.
    viewer->SetSelection({1, 2}, {1, 2});
    viewer->CopySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("\r\n"));
    // No lines: nothing is copied.
    QGuiApplication::clipboard()->setText("kept");
    viewer->ClearLines();
    viewer->CopySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
  }

  void copyStopsOnceTheLimitIsReached() {
    // With their line ends these make 400 * 252 = 100800 characters, which has to exceed the limit
    // for the copy to stop early.
    std::vector<std::string> lines(400, std::string(250, 'x'));
    viewer->SetLines(&lines);
    viewer->SetSelection({0, 0}, {399, 250});
    const QString text = viewer->SelectedText();
    const int perLine = 252;
    // The line that reaches the limit is still copied whole, so the size is the limit rounded up
    // to full lines. A limit of 1000 would give 1251 / 252 = 4 lines, or 1008 characters.
    QCOMPARE(text.size(), ((kCopyLimit + perLine - 1) / perLine) * perLine);
    QVERIFY(text.endsWith("\r\n"));
  }

  void mouseSelectsByHitColumns() {
    std::vector<std::string> lines = {"abcdef", "ghijkl"};
    viewer->SetLines(&lines);
    const QFontMetrics fm(ViewerDrawFont());
    const int left = viewer->UnitWidth() / 2;
    // Past the middle of a character the column is after it.
    const int xInC = left + fm.horizontalAdvance("ab") + 1;
    // One pixel into "c" already gives 3, while the exact edge between "b" and "c" gives 2 below.
    QCOMPARE(viewer->HitColumn(0, xInC), 3);
    QCOMPARE(viewer->HitColumn(0, left + fm.horizontalAdvance("ab")), 2);
    // Points outside the text are held to its ends: 0 on the left, the line's length of 6 on the
    // right.
    QCOMPARE(viewer->HitColumn(0, -10), 0);
    QCOMPARE(viewer->HitColumn(0, 2000), 6);
    const int lh = viewer->LineHeight();
    QTest::mousePress(viewer->viewport(), Qt::LeftButton, {}, QPoint(left + fm.horizontalAdvance("abcd"), lh / 2));
    QTest::mouseMove(viewer->viewport(), QPoint(left + fm.horizontalAdvance("gh"), lh + lh / 2));
    QTest::mouseRelease(viewer->viewport(), Qt::LeftButton, {}, QPoint(left + fm.horizontalAdvance("gh"), lh + lh / 2));
    QCOMPARE(viewer->SelectedText(), QString("ef\r\ngh\r\n"));
    QCOMPARE(viewer->Anchor(), (ArticleViewer::Position{0, 4}));
    QVERIFY(viewer->hasFocus());
    // Ctrl+Insert copies it.
    QTest::keyClick(viewer, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ef\r\ngh\r\n"));
    // A click without a drag selects nothing but the line end.
    QTest::mouseClick(viewer->viewport(), Qt::LeftButton, {}, QPoint(left + fm.horizontalAdvance("g"), lh + lh / 2));
    QTest::keyClick(viewer, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("\r\n"));
  }

  void movingTheSelectionEndRepaintsOnlyTheSpan() {
    std::vector<std::string> lines = Numbered(20);
    viewer->SetLines(&lines);
    const int lh = viewer->LineHeight();
    QTest::mousePress(viewer->viewport(), Qt::LeftButton, {}, QPoint(2, 2 * lh + 2));
    // Lets the repaint caused by the press finish before the log starts, or it would count as part
    // of the drag.
    QTest::qWait(20);
    PaintLog log;
    viewer->viewport()->installEventFilter(&log);
    QTest::mouseMove(viewer->viewport(), QPoint(60, 2 * lh + 2));
    // Paint events arrive through the event loop, so the log stays empty until it has run.
    QTest::qWait(50);
    viewer->viewport()->removeEventFilter(&log);
    QTest::mouseRelease(viewer->viewport(), Qt::LeftButton, {}, QPoint(60, 2 * lh + 2));
    const QRect r = log.painted.boundingRect();
    QVERIFY2(!r.isEmpty(), "the new part of the selection was painted");
    // QRect's bottom is the last row inside it: with a line height of 16 the third line covers
    // rows 32 to 47.
    QVERIFY(r.top() >= 2 * lh && r.bottom() < 3 * lh);
    QVERIFY(r.width() < viewer->viewport()->width());
  }

  void hostileBytesPaintWithoutHarm() {
    // The length is given because a string made from the bare literal would end at the NUL.
    std::vector<std::string> lines = {std::string("nul\0here", 8), "\x1b]0;title\x07", "\xff\xfe\xc3", std::string(255, '\t')};
    viewer->SetLines(&lines);
    viewer->SetSelection({0, 0}, {3, 255});
    // Unlike update, repaint draws before it returns, so the odd bytes have been drawn when the
    // checks below run.
    viewer->repaint();
    const QString text = viewer->SelectedText();
    QVERIFY(!text.contains(QChar(0)));
    QVERIFY(!text.contains(QChar(0x1b)));
  }

  void fontChoiceAppliesToEveryViewer() {
    // Never shown, yet the font change has to reach it as well.
    ArticleViewer second(203);
    std::vector<std::string> lines = {std::string(60, 'w')};
    viewer->SetLines(&lines);
    second.SetLines(&lines);
    Settings.viewerColour = 0;
    // Takes the place of the font dialog, so no window waits for a user. The function it replaces
    // is kept and put back below.
    auto old = SetViewerFontDialog([](QWidget*, QFont& font, QColor& colour) {
      font.setPixelSize(40);
      font.setUnderline(true);
      colour = QColor(0x12, 0x34, 0x56);
      return true;
    });
    QVERIFY(ChooseViewerFont(nullptr));
    QCOMPARE(ViewerFont.description.height, std::int16_t(-40));
    QCOMPARE(ViewerFont.description.underline, std::uint8_t(1));
    // Red is in the lowest byte: 0x12, then 0x34 for green and 0x56 for blue on top.
    QCOMPARE(Settings.viewerColour, 0x563412);
    QCOMPARE(QFontInfo(ViewerChosenFont()).pixelSize(), 40);
    QVERIFY(viewer->LineHeight() > 30 && second.LineHeight() == viewer->LineHeight());
    QVERIFY(viewer->WidestUnits() > 0);
    // Cancel changes nothing.
    const std::string text = FormatViewerFont();
    // The font is altered before false is returned, so this shows that a cancelled dialog's edits
    // are thrown away.
    SetViewerFontDialog([](QWidget*, QFont& font, QColor&) {
      font.setPixelSize(8);
      return false;
    });
    QVERIFY(!ChooseViewerFont(nullptr));
    QCOMPARE(FormatViewerFont(), text);
    SetViewerFontDialog(old);
    // The toggle draws with the fixed-pitch font, the units stay the chosen font's.
    const int unit = viewer->UnitWidth();
    ViewerFont.fixedPitch = true;
    // Setting the flag is not enough; this call makes the viewers take up the change.
    ViewerFontChanged();
    QVERIFY(HasFixedPitch(ViewerDrawFont()));
    QCOMPARE(viewer->UnitWidth(), unit);
    ViewerFont.fixedPitch = false;
  }

  // Faces a desktop has: Qt's own flag says "variable" for Noto Sans Mono,
  // which the fixed-pitch system font resolves to where it is installed.
  void fixedPitchIsJudgedFromTheGlyphs_data() {
    // Qt Test runs the function of the same name once per row, and QFETCH there reads these
    // columns by name.
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("Noto Sans Mono") << "Noto Sans Mono" << true;
    QTest::newRow("DejaVu Sans Mono") << "DejaVu Sans Mono" << true;
    QTest::newRow("DejaVu Sans") << "DejaVu Sans" << false;
    QTest::newRow("DejaVu Serif") << "DejaVu Serif" << false;
  }
  void fixedPitchIsJudgedFromTheGlyphs() {
    QFETCH(QString, family);
    QFETCH(bool, fixed);
    // Qt quietly substitutes another face for a missing one, which would then be judged in its
    // place. The QFontInfo check below guards against the same thing at each size.
    QVERIFY2(QFontDatabase::hasFamily(family), qPrintable(family + " is not installed (scripts/deps installs it)"));
    for (int pixels : {9, 13, 20}) {
      QFont font(family);
      font.setPixelSize(pixels);
      QCOMPARE(QFontInfo(font).family(), family);
      QCOMPARE(HasFixedPitch(font), fixed);
      // The pitch bits stored with the viewer font say the same.
      QCOMPARE(DescriptionFromFont(font, ViewerFontDescription{}).pitchAndFamily & 3, fixed ? 1 : 2);
      font.setBold(true);
      QCOMPARE(HasFixedPitch(font), fixed);
    }
  }

  void fontDescriptionsBecomeFonts() {
    // The fields used here are height -20 (20 pixels), weight 700 (bold), then italic 1, underline
    // 0 and strikeout 1.
    ViewerFontDescription d = ParseViewerFontText("DejaVu Sans Mono,-20,0,0,0,700,1,0,1,0,0,0,0,49");
    QFont f = FontFromDescription(d);
    QCOMPARE(f.pixelSize(), 20);
    QCOMPARE(f.weight(), QFont::Bold);
    QVERIFY(f.italic() && f.strikeOut() && !f.underline());
    // "System" and height 0: the application's font at its size.
    QFont system = FontFromDescription(ParseViewerFontText("System"));
    QCOMPARE(system.family(), QApplication::font().family());
    QCOMPARE(system.pointSizeF(), QApplication::font().pointSizeF());
  }

 private:
  ArticleViewer* viewer = nullptr;
};

QTEST_MAIN(ViewerTest)
#include "views_viewer_test.moc"
