// Printing through a real QPrinter writing PDF, read back with pdfinfo and
// pdftotext: pages and their lines, the heading, range and copies, the
// print dialog's Cancel, a printer that fails, a job cancelled midway.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/mainwindow_qt.h"
#include "base/prompts.h"
#include "views/pagination.h"
#include "views/print_qt.h"

namespace {

// Stands in for the message boxes: each Ask is kept as "caption|text" and answered Ok at once, so
// a test can compare the exact boxes a job raised, and an empty list means that none was.
struct RecordingPrompter : Prompter {
  std::vector<std::string> boxes;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    boxes.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

// The viewer as the Print command sees it: its display lines, with the
// heading on top while printing.
struct FakeViewer {
  // The request points at this vector and its callbacks hold this object's address, so the viewer
  // must stay alive and in place until PrintArticle returns.
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  QWidget widget;
  PrintRequest Request(bool mail = false) {
    // Starting from a fresh copy makes a later "shown equals lines" mean that the heading was put
    // in and taken out equally often.
    shown = lines;
    PrintRequest r;
    r.mail = mail;
    r.heading = mail ? MailPrintHeading("Incoming Mail", 0) : NewsPrintHeading("test.small", 7);
    r.lines = &lines;
    r.viewerFont = QFont(QStringLiteral("DejaVu Sans Mono"));
    r.viewerFont.setPixelSize(13);
    r.owner = &widget;
    r.showHeading = [this](const std::string& h) { shown.insert(shown.begin(), h); };
    // Erasing takes whatever is first, and the vector must not be empty, so this may run only
    // after showHeading.
    r.removeHeading = [this] { shown.erase(shown.begin()); };
    return r;
  }
};

std::vector<std::string> Lines(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("Body line " + std::to_string(i));
  return v;
}

QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // A program that cannot be started, takes over 30 seconds or returns an error gives a text
  // without "Pages:" or "Title:", so PdfPages then returns -1 and PdfTitle an empty string.
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<failed>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& pdf) {
  for (const QString& line : Run("pdfinfo", {pdf}).split('\n'))
    if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
  return -1;
}

QString PdfTitle(const QString& pdf) {
  for (const QString& line : Run("pdfinfo", {pdf}).split('\n'))
    if (line.startsWith("Title:")) return line.mid(6).trimmed();
  return {};
}

// The non-empty text lines of one page.
QStringList PageLines(const QString& pdf, int page) {
  // The same number as first and last page limits the output to that page, and "-" sends it to
  // standard output, where Run reads it.
  const QString text = Run("pdftotext", {"-layout", "-f", QString::number(page), "-l",
                                         QString::number(page), pdf, "-"});
  QStringList out;
  for (const QString& line : text.split('\n')) {
    // pdftotext ends a page with a form feed; left in, it would count as one more line and upset
    // the lines-per-page checks.
    const QString t = line.trimmed().remove(QChar('\f'));
    if (!t.isEmpty()) out << t;
  }
  return out;
}

}  // namespace

// QtTest runs init and cleanup around every test function, so each starts with its own printer,
// output file and empty box list. Line counts in the tests must allow for the heading, which takes
// the first printed line.
class PrintTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    SetPrompter(&prompter);
  }

  // Tests that loop over cases also call this themselves, to get a new printer and file for each
  // case. The rising number in the name keeps a PDF of an earlier round from being taken for the
  // current one.
  void init() {
    prompter.boxes.clear();
    printer = std::make_unique<PrinterObject>();
    pdf = dir.filePath(QString("out%1.pdf").arg(++round));
    QPrinter& p = printer->Printer();
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(pdf);
    p.setResolution(300);
    p.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // A page 60 lines of the printer font high: two half-inch margins and
    // 60.5 line heights (40-pixel font at 300 dpi).
    FakeViewer probe;
    // This printout has no lines and is never printed; it only measures the line height that the
    // viewer font gets on this printer, from which the page height is worked out.
    ArticlePrintout sizing("", {}, probe.Request().viewerFont, 96);
    sizing.SetPrintParameters(p);
    lineHeight = sizing.LineHeight();
    // The 300 is two margins of 150 pixels. The extra half line is slack for rounding of the page
    // size: with a line of 47 pixels, say, it is about 23 pixels, so a few pixels either way still
    // leave room for 60 lines and not 61.
    const double heightInches = (300.0 + 60.5 * lineHeight) / 300.0;
    p.setPageSize(QPageSize(QSizeF(8.0, heightInches), QPageSize::Inch, "sixty"));
    p.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // Takes the place of the print dialog: it notes the page count it is given and returns true,
    // which lets the job go on without anyone to press a button.
    printer->SetDialogStep([this](QPrinter&, int pages, QWidget*) {
      offered = pages;
      return true;
    });
  }

  void cleanup() { printer.reset(); }

  // The viewer font is scaled to the printer: 13 pixels at 96 dpi are 40 at
  // 300 dpi; the margins are half an inch.
  void layoutFollowsThePrinterResolution() {
    FakeViewer v;
    v.lines = Lines(10);
    ArticlePrintout out("t", {}, v.Request().viewerFont, 96);
    out.SetPrintParameters(printer->Printer());
    // 13 * 300 / 96 is 40.6, so the fraction is dropped rather than rounded up to 41.
    QCOMPARE(out.PrinterFont().pixelSize(), 40);
    QCOMPARE(out.TopMargin(), 150);
    QCOMPARE(out.LeftMargin(), 150);
    QCOMPARE(out.LinesPerPage(), 60);
  }

  void pagesHoldTheirLinesAndStartWithTheHeading() {
    // With the heading, 129 lines make 130, which is 60 + 60 + 10; 119 make 120, which fill two
    // pages exactly and must not start an empty third; 1 makes 2 on a single page.
    struct Case {
      int displayLines;  // the heading makes one more printed line
      std::vector<int> perPage;
    } cases[] = {{129, {60, 60, 10}}, {119, {60, 60}}, {1, {2}}};
    for (const Case& c : cases) {
      init();
      FakeViewer v;
      v.lines = Lines(c.displayLines);
      const PrintRequest request = v.Request();
      QCOMPARE(PrintArticle(*printer, request), PrintResult::Printed);
      QCOMPARE(offered, int(c.perPage.size()));  // the print dialog offers every page
      QCOMPARE(PdfPages(pdf), int(c.perPage.size()));
      int next = 1;
      for (std::size_t page = 0; page < c.perPage.size(); ++page) {
        const QStringList lines = PageLines(pdf, int(page) + 1);
        QCOMPARE(lines.size(), c.perPage[page]);
        if (page == 0) {
          QCOMPARE(lines[0], QString("Newsgroup: test.small Article: 7"));
          QCOMPARE(lines[1], QString("Body line 1"));
          next = int(lines.size());
        } else {
          QCOMPARE(lines[0], QString("Body line %1").arg(next));
          next += int(lines.size());
        }
      }
      QCOMPARE(v.shown, v.lines);  // the heading is gone from the viewer again
      QCOMPARE(PdfTitle(pdf), QString("Kestrel - (News)"));
    }
    QVERIFY(prompter.boxes.empty());
  }

  void mailHeadingNamesTheFolderAndIndexZero() {
    FakeViewer v;
    v.lines = Lines(3);
    QCOMPARE(PrintArticle(*printer, v.Request(true)), PrintResult::Printed);
    // Index 0 is a real article number here and is printed like any other.
    QCOMPARE(PageLines(pdf, 1).first(), QString("Mail folder: Incoming Mail Article: 0"));
    QCOMPARE(PdfTitle(pdf), QString("Kestrel - (Mail)"));
  }

  // The heading shows in the viewer while the job runs.
  void headingIsShownWhilePrinting() {
    FakeViewer v;
    v.lines = Lines(5);
    std::vector<std::string> duringDialog;
    // Starts as true so that the test fails if the page hook is never called.
    bool ownerEnabledWhilePrinting = true;
    // The copy taken here has six lines, the five of the text and the heading, which shows that
    // the heading goes in before the dialog step runs.
    printer->SetDialogStep([&](QPrinter&, int, QWidget*) {
      duringDialog = v.shown;
      return true;
    });
    printer->SetPageHook([&](int) { ownerEnabledWhilePrinting = v.widget.isEnabled(); });
    QCOMPARE(PrintArticle(*printer, v.Request()), PrintResult::Printed);
    QCOMPARE(duringDialog.size(), std::size_t(6));
    QCOMPARE(duringDialog[0], std::string("Newsgroup: test.small Article: 7"));
    QVERIFY(!ownerEnabledWhilePrinting);
    QVERIFY(v.widget.isEnabled());
  }

  void rangeAndCopies() {
    struct Case {
      bool collate;
      QStringList firstLines;
    } cases[] = {{true, {"Body line 60", "Body line 120", "Body line 60", "Body line 120"}},
                 {false, {"Body line 60", "Body line 60", "Body line 120", "Body line 120"}}};
    for (const Case& c : cases) {
      init();
      // Has to follow init(), which makes a new printer with its own dialog step.
      printer->SetDialogStep([&](QPrinter& p, int, QWidget*) {
        p.setPrintRange(QPrinter::PageRange);
        p.setFromTo(2, 3);
        p.setCopyCount(2);
        p.setCollateCopies(c.collate);
        return true;
      });
      FakeViewer v;
      v.lines = Lines(149);
      QCOMPARE(PrintArticle(*printer, v.Request()), PrintResult::Printed);
      QCOMPARE(PdfPages(pdf), 4);
      QStringList firsts;
      for (int page = 1; page <= 4; ++page) firsts << PageLines(pdf, page).first();
      QCOMPARE(firsts, c.firstLines);
    }
  }

  // The real print dialog offers the pages; its Cancel prints nothing.
  void printDialogCancelPrintsNothing() {
    // Without a step of its own the printer object shows the real QPrintDialog.
    printer->SetDialogStep(nullptr);
    int minPage = -1, maxPage = -1;
    QTimer poll;
    poll.setInterval(20);
    // PrintArticle does not return while the modal dialog is open, so the dialog is handled from a
    // timer that fires in its event loop. Ticks before it appears find no QPrintDialog and do
    // nothing.
    connect(&poll, &QTimer::timeout, [&] {
      if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
        minPage = d->minPage();
        maxPage = d->maxPage();
        d->reject();
      }
    });
    poll.start();
    FakeViewer v;
    v.lines = Lines(119);
    QCOMPARE(PrintArticle(*printer, v.Request()), PrintResult::Cancelled);
    QCOMPARE(minPage, 1);
    QCOMPARE(maxPage, 2);
    QVERIFY(!QFileInfo::exists(pdf));
    QCOMPARE(v.shown, v.lines);
    // Cancel in the print dialog is silent, while a cancel during the job is reported in a box.
    QVERIFY(prompter.boxes.empty());
  }

  void nothingToPrintDoesNothing() {
    FakeViewer v;
    bool asked = false;
    // The single = is meant: it records the call and also returns true, so the job would go on if
    // the step were ever reached.
    printer->SetDialogStep([&](QPrinter&, int, QWidget*) { return asked = true; });
    PrintRequest r = v.Request();
    QCOMPARE(PrintArticle(*printer, r), PrintResult::Nothing);
    QVERIFY(!asked);
    QVERIFY(v.shown.empty());
  }

  void cancelMidJobLeavesNothingAndSaysSo() {
    FakeViewer v;
    v.lines = Lines(200);
    QStringList abortTexts;
    printer->SetPageHook([&](int page) {
      PrintAbortDialog* d = printer->AbortDialog();
      QVERIFY(d && d->isVisible());
      // The labels are collected again on every call of the hook, which is why only the first four
      // texts are compared below.
      for (QLabel* l : d->findChildren<QLabel*>()) abortTexts << l->text();
      if (page == 1) QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    });
    QCOMPARE(PrintArticle(*printer, v.Request()), PrintResult::Cancelled);
    QCOMPARE(abortTexts.mid(0, 4), QStringList({"Printing", "Kestrel - (News)", "on the PDF file Printer",
                                               "connected to " + pdf}));
    QCOMPARE(prompter.boxes,
             std::vector<std::string>({"Print Article|'Kestrel - (News)' not printed. Printing canceled."}));
    QVERIFY(!QFileInfo::exists(pdf));
    QCOMPARE(v.shown, v.lines);
    QVERIFY(v.widget.isEnabled());
  }

  // However the job ends, its "Printing" box goes with it: after a
  // finished job, and after Cancel or Escape pressed while it runs (the box
  // hides at once; the job stops at the next page).
  void printingBoxGoesWithTheJob_data() {
    QTest::addColumn<int>("how");  // 0 finish, 1 Cancel button, 2 Escape
    QTest::addColumn<int>("result");
    QTest::newRow("finished") << 0 << int(PrintResult::Printed);
    QTest::newRow("Cancel") << 1 << int(PrintResult::Cancelled);
    QTest::newRow("Escape") << 2 << int(PrintResult::Cancelled);
  }
  // Runs once for each row of the data function, with init and cleanup around each row.
  void printingBoxGoesWithTheJob() {
    QFETCH(int, how);
    QFETCH(int, result);
    FakeViewer v;
    v.lines = Lines(200);
    bool hiddenAtOnce = false;
    printer->SetPageHook([&](int page) {
      PrintAbortDialog* d = printer->AbortDialog();
      if (page != 1 || how == 0 || !d) return;
      if (how == 1)
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
      else
        QTest::keyClick(d, Qt::Key_Escape);
      // Read inside the hook, straight after the click or key, while the job is still running;
      // after PrintArticle returns the box would be gone in any case.
      hiddenAtOnce = !d->isVisible();
    });
    QCOMPARE(int(PrintArticle(*printer, v.Request())), result);
    if (how != 0) QVERIFY(hiddenAtOnce);
    QVERIFY(!printer->AbortDialog());
    // topLevelWidgets also lists hidden windows, so a box that was only hidden and not deleted is
    // found too.
    for (QWidget* w : QApplication::topLevelWidgets())
      QVERIFY2(!qobject_cast<PrintAbortDialog*>(w), "a Printing box is left behind");
  }

  void failingPrinterIsReported() {
    FakeViewer v;
    v.lines = Lines(130);
    // A file that cannot be created.
    const QString missing = dir.filePath("no/such/dir/out.pdf");
    printer->Printer().setOutputFileName(missing);
    QCOMPARE(PrintArticle(*printer, v.Request()), PrintResult::Failed);
    QCOMPARE(prompter.boxes, std::vector<std::string>(
                                 {"Print Article|'Kestrel - (News)' not printed. Cannot write " +
                                  missing.toStdString() + "."}));
    QCOMPARE(v.shown, v.lines);

    // A disk that fills up while the pages are written.
    prompter.boxes.clear();
    printer->Printer().setOutputFileName(pdf);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error that the print code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // limit again.
    small.rlim_cur = 3000;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept until the limit is restored, because a failing QCOMPARE returns at once
    // and would leave the whole process with the 3000-byte limit.
    const PrintResult result = PrintArticle(*printer, v.Request());
    setrlimit(RLIMIT_FSIZE, &old);
    QCOMPARE(result, PrintResult::Failed);
    QCOMPARE(prompter.boxes, std::vector<std::string>(
                                 {"Print Article|'Kestrel - (News)' not printed. Out of disk space."}));
    QVERIFY(!QFileInfo::exists(pdf));
    QCOMPARE(v.shown, v.lines);
  }

  // A face the printer does not have is replaced by one it has; a font
  // taller than the page still prints one line a page.
  void fontsThePrinterCannotMake() {
    FakeViewer v;
    v.lines = Lines(2);
    PrintRequest r = v.Request();
    r.viewerFont = QFont(QStringLiteral("No Such Face At All"));
    r.viewerFont.setPixelSize(13);
    QCOMPARE(PrintArticle(*printer, r), PrintResult::Printed);
    QCOMPARE(PageLines(pdf, 1).first(), QString("Newsgroup: test.small Article: 7"));

    init();
    // Scaled to 300 dpi this is 6250 pixels, more than the page is high. At one line a page, the
    // heading and two body lines take three pages.
    r.viewerFont.setPixelSize(2000);
    QCOMPARE(PrintArticle(*printer, r), PrintResult::Printed);
    QCOMPARE(offered, 3);
    QCOMPARE(PdfPages(pdf), 3);
  }

  // 108: the printer chosen holds for the run; Cancel keeps the old one.
  void printerSetupChoosesThePrinter() {
    InstallPrinterHooks(printer.get());
    QVERIFY(FrameHooks().printerSetup);
    // No output file yet: choosing "PDF file" proposes one; Cancel keeps none.
    printer->Printer().setOutputFileName(QString());
    // Cancel goes first, while the file name is still empty; after an accepted round the proposed
    // name would already be set and Cancel could not be told apart.
    for (bool ok : {false, true}) {
      QTimer poll;
      poll.setInterval(10);
      connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<SelectPrinterDialog*>(QApplication::activeModalWidget())) {
          QCOMPARE(d->windowTitle(), QString("Select Printer"));
          QList<QListWidgetItem*> pdfItems = d->List()->findItems("PDF file", Qt::MatchExactly);
          QCOMPARE(pdfItems.size(), 1);
          // The choice is made before either ending, so the Cancel round shows that a changed
          // selection is dropped.
          d->List()->setCurrentItem(pdfItems[0]);
          ok ? d->accept() : d->reject();
        }
      });
      poll.start();
      FrameHooks().printerSetup(nullptr);
      QCOMPARE(printer->Printer().outputFileName().endsWith("/kestrel.pdf"), ok);
      QCOMPARE(printer->Printer().outputFormat(), QPrinter::PdfFormat);
    }
    // The hooks work on the printer passed in by plain pointer, so they are taken out before
    // cleanup() destroys it.
    InstallPrinterHooks(nullptr);
    QVERIFY(!FrameHooks().printerSetup);
  }

 private:
  // Holds every PDF of the run and deletes them with itself; declared first, it is destroyed after
  // the other members.
  QTemporaryDir dir;
  RecordingPrompter prompter;
  std::unique_ptr<PrinterObject> printer;
  QString pdf;
  int round = 0;
  int lineHeight = 0;
  // The page count last passed to init's dialog step, and -1 before the first. init does not reset
  // it, and tests with their own step leave it unchanged.
  int offered = -1;
};

QTEST_MAIN(PrintTest)
#include "views_print_test.moc"
