/*
 * Lays out an article's lines for a printer and runs the job, from the choice of printer to the
 * final result. PrintArticle copies the heading and lines into an ArticlePrintout;
 * PrinterObject::Print measures it, asks for range and copies, measures again and draws page after
 * page, while a modeless Cancel window stays responsive through processEvents. The QPrinter held
 * by PrinterObject is the shared state: the dialogs write their choices into it, so a setup
 * carries over to later jobs. InstallPrinterHooks must have stored a printer before
 * PrintViewerLines does anything.
 */
#include "views/print_qt.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

#include "views/framechild_qt.h"
#include "base/prompts.h"
#include "views/articleviewer_qt.h"
#include "views/displaytext_qt.h"
#include "views/pagination.h"
#include "views/viewerfont_qt.h"

namespace {

const char* const kNewsTitle = "Kestrel - (News)";
const char* const kMailTitle = "Kestrel - (Mail)";

// Not owned here. The pointer passed to InstallPrinterHooks has to stay valid until the next call
// replaces it or sets it to null.
PrinterObject* framePrinter = nullptr;

// Picks the message when painting cannot begin: a file that cannot be written, or a printer that
// is not available. A native printer with an output file name counts as a file here.
bool PrintsToFile(const QPrinter& printer) {
  return printer.outputFormat() == QPrinter::PdfFormat || !printer.outputFileName().isEmpty();
}

QString PrinterLabel(const QPrinter& printer) {
  if (printer.outputFormat() == QPrinter::PdfFormat) return QStringLiteral("PDF file");
  return printer.printerName().isEmpty() ? QStringLiteral("default") : printer.printerName();
}

// Tries the output file, then the printer's location, then its name, so a named printer without a
// location still gives the abort window something to show.
QString PortLabel(const QPrinter& printer) {
  if (!printer.outputFileName().isEmpty()) return printer.outputFileName();
  const QString location = QPrinterInfo(printer).location();
  return location.isEmpty() ? printer.printerName() : location;
}

void ReportNotPrinted(const QString& title, const QString& reason) {
  QString text = "'" + title + "' not printed. " + reason;
  // Reasons come with and without a full stop, such as "Printing canceled." and "Out of disk
  // space"; the box shows exactly one either way.
  if (!text.endsWith('.')) text += '.';
  Notice("Print Article", text.toStdString(), Icon::Exclamation);
}

// A PDF written to a regular file ends with its trailer; a write that ran
// out of room leaves it short.
bool PdfComplete(const QString& path) {
  QFile f(path);
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return false;
  const qint64 size = f.size();
  if (size < 8) return false;
  // Only the last 32 bytes are read, however long the file is: a file of 1000 bytes is read from
  // offset 968, one of 20 bytes from 0.
  f.seek(std::max<qint64>(0, size - 32));
  return f.readAll().contains("%%EOF");
}

}  // namespace

// ------------------------------------------------------------ ArticlePrintout

ArticlePrintout::ArticlePrintout(QString title, std::vector<QString> lines, const QFont& viewerFont,
                                 int screenDpiY)
    : title_(std::move(title)),
      lines_(std::move(lines)),
      viewerFont_(viewerFont),
      screenDpiY_(screenDpiY > 0 ? screenDpiY : 96) {}

// Derives the font, margins and lines per page that PageCount and PrintPage rely on, so it must
// run before them and again whenever the printer, paper or resolution may have changed. It also
// forgets which lines were already printed.
void ArticlePrintout::SetPrintParameters(QPrinter& printer) {
  const int dpiX = printer.logicalDpiX();
  const int dpiY = printer.logicalDpiY();
  // The character height on the screen, in screen pixels, scaled to the
  // printer (multiplied first, then divided).
  int screenHeight = viewerFont_.pixelSize();
  // A font set in points reports a pixel size of -1, so its height is worked out from the points:
  // 12 points at 96 dpi give 12 * 96 / 72 = 16 pixels. QFontInfo is the last resort, when neither
  // size is usable.
  if (screenHeight <= 0) screenHeight = qRound(viewerFont_.pointSizeF() * screenDpiY_ / 72.0);
  if (screenHeight <= 0) screenHeight = QFontInfo(viewerFont_).pixelSize();
  printerFont_ = viewerFont_;
  printerFont_.setPixelSize(std::max(1, ScaleFontHeight(screenHeight, dpiY, screenDpiY_)));
  topMargin_ = PageMargin(dpiY);
  leftMargin_ = PageMargin(dpiX);
  // Measured for the printer as paint device; screen metrics would not fit the resolution at which
  // PrintPage draws.
  const QFontMetrics fm(printerFont_, &printer);
  lineHeight_ = std::max(1, fm.height());
  ascent_ = fm.ascent();
  // The printable area in device pixels, the same unit as the margin and the line height it is
  // combined with.
  const int pageHeight = printer.pageRect(QPrinter::DevicePixel).toRect().height();
  linesPerPage_ = ::LinesPerPage(pageHeight, topMargin_, lineHeight_);
  lastLinePrinted_ = -1;
}

int ArticlePrintout::PageCount() const { return ::PageCount(LineCount(), linesPerPage_); }

bool ArticlePrintout::HasNextPage() const { return ::HasNextPage(lastLinePrinted_, LineCount()); }

// Needs the values from SetPrintParameters. The range includes `last`; when `last` is below
// `first`, nothing is drawn and lastLinePrinted_ keeps its value.
void ArticlePrintout::PrintPage(QPainter& painter, int page) {
  const int first = FirstLineOfPage(page, linesPerPage_);
  const int last = LastLineOfPage(page, linesPerPage_, LineCount());
  painter.setFont(printerFont_);
  painter.setPen(Qt::black);
  painter.setClipping(false);
  // drawText at a point takes the text's baseline, not its top, so the ascent is added; without it
  // each line would sit too high by that amount.
  for (int i = first; i <= last; ++i)
    painter.drawText(QPoint(leftMargin_, LineTop(i, first, topMargin_, lineHeight_) + ascent_),
                     lines_[static_cast<std::size_t>(i)]);
  if (last >= first) lastLinePrinted_ = last;
}

// ------------------------------------------------------------ abort dialog

PrintAbortDialog::PrintAbortDialog(QWidget* owner, const QString& title, const QString& printer,
                                   const QString& port)
    : QDialog(owner ? owner->window() : nullptr), cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setObjectName(QStringLiteral("AbortDialog"));
  setWindowTitle(QStringLiteral("Kestrel"));
  // Print runs its page loop while this window is open, so the window must not block the caller as
  // a modal exec would.
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  for (const QString& text : {QStringLiteral("Printing"), title, "on the " + printer + " Printer",
                              "connected to " + port}) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    // Titles, printer names and paths may hold characters that look like markup; plain text shows
    // them as they are.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
  }
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setAccessibleName(QStringLiteral("Cancel"));
  cancel_->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel_);
  row->addStretch(1);
  layout->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &PrintAbortDialog::reject);
}

// Only sets the flag and hides the window. Print looks at Cancelled() between pages and does the
// actual stopping, and it still owns the window after this call.
void PrintAbortDialog::reject() {
  cancelled_ = true;
  QDialog::reject();
}

// ------------------------------------------------------------ Select Printer

SelectPrinterDialog::SelectPrinterDialog(QPrinter& printer, QWidget* owner)
    : QDialog(owner), printer_(printer), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("SelectPrinter"));
  setWindowTitle(QStringLiteral("Select Printer"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Printer and port"), this);
  label->setBuddy(list_);
  layout->addWidget(label);
  list_->setObjectName(QStringLiteral("printers"));
  list_->setAccessibleName(QStringLiteral("Printer and port"));
  layout->addWidget(list_);

  const QString defaultName = QPrinterInfo::defaultPrinterName();
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    QString text = info.printerName();
    if (!info.location().isEmpty()) text += " on " + info.location();
    if (info.printerName() == defaultName) text += " (default)";
    auto* item = new QListWidgetItem(text, list_);
    // The visible text may have a location and "(default)" added, so the bare name is kept as item
    // data for accept() to read.
    item->setData(Qt::UserRole, info.printerName());
    if (printer.outputFormat() == QPrinter::NativeFormat && printer.printerName() == info.printerName())
      list_->setCurrentItem(item);
  }
  auto* pdf = new QListWidgetItem(QStringLiteral("PDF file"), list_);
  // An empty name marks the PDF entry; accept() tells it from the real printers by this.
  pdf->setData(Qt::UserRole, QString());
  // Also the fallback when no listed printer matches the current one, or none is installed, so the
  // list opens with an entry selected.
  if (printer.outputFormat() == QPrinter::PdfFormat || !list_->currentItem()) list_->setCurrentItem(pdf);

  auto* setup = new QPushButton(QStringLiteral("&Setup..."), this);
  setup->setAccessibleName(QStringLiteral("Setup"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setAccessibleName(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  auto* row = new QHBoxLayout;
  row->addWidget(setup);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(setup, &QPushButton::clicked, this, [this] {
    // Paper settings go straight into printer_, while the entry picked in the list waits for
    // accept().
    QPageSetupDialog paper(&printer_, this);
    paper.exec();
  });
}

// The list choice reaches the shared printer only here, so after Cancel the printer chosen before
// stays in place.
void SelectPrinterDialog::accept() {
  QListWidgetItem* item = list_->currentItem();
  if (item) {
    const QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty()) {
      printer_.setOutputFormat(QPrinter::PdfFormat);
      // A file name set earlier is kept. Otherwise the output becomes kestrel.pdf in the documents
      // folder, or in the home folder when there is no documents location.
      if (printer_.outputFileName().isEmpty()) {
        QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        printer_.setOutputFileName(dir + "/kestrel.pdf");
      }
    } else {
      printer_.setOutputFormat(QPrinter::NativeFormat);
      // A file name left from an earlier PDF choice would send the output to that file instead of
      // the printer.
      printer_.setOutputFileName(QString());
      printer_.setPrinterName(name);
    }
  }
  QDialog::accept();
}

// ------------------------------------------------------------ PrinterObject

PrinterObject::PrinterObject() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

bool PrinterObject::Setup(QWidget* owner) {
  SelectPrinterDialog dialog(*printer_, owner);
  return dialog.exec() == QDialog::Accepted;
}

// Runs the whole job inside this call. Returns Nothing when the range holds no page, and Cancelled
// without a message when the dialog is refused; a cancel during the job or a failure is reported
// in a box before the return.
PrintResult PrinterObject::Print(QWidget* owner, ArticlePrintout& printout) {
  QPrinter& printer = *printer_;
  printout.SetPrintParameters(printer);
  int pages = printout.PageCount();
  // The first measuring gives the dialog its page range. An empty printout still offers 1 to 1, as
  // a range ending at 0 would not be valid.
  printer.setFromTo(1, std::max(1, pages));
  bool go;
  if (dialogStep_) {
    go = dialogStep_(printer, pages, owner);
  } else {
    QPrintDialog dialog(&printer, owner);
    dialog.setWindowTitle(QStringLiteral("Print"));
    dialog.setMinMax(1, std::max(1, pages));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    go = dialog.exec() == QDialog::Accepted;
  }
  if (!go) return PrintResult::Cancelled;

  // The dialog may have chosen another printer.
  printout.SetPrintParameters(printer);
  pages = printout.PageCount();
  int first = 1, last = pages;
  // Limits the chosen range to the pages there are after the second measuring. With 8 pages, 5 to
  // 20 becomes 5 to 8, while 10 to 12 becomes 10 to 8 and ends as Nothing. A value of 0 means that
  // end was not set.
  if (printer.printRange() == QPrinter::PageRange) {
    if (printer.fromPage() > 0) first = std::max(1, printer.fromPage());
    if (printer.toPage() > 0) last = std::min(pages, printer.toPage());
  }
  if (first > last) return PrintResult::Nothing;
  // A printer that makes copies itself gets each page once; otherwise the copies are printed as
  // repeated pages in the sequence below.
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
  const bool collate = printer.collateCopies();

  // Must come before painter.begin, which starts the job under this name.
  printer.setDocName(printout.Title());
  QPainter painter;
  if (!painter.begin(&printer)) {
    ReportNotPrinted(printout.Title(), PrintsToFile(printer)
                                           ? "Cannot write " + printer.outputFileName()
                                           : QStringLiteral("The printer is not available"));
    return PrintResult::Failed;
  }

  // The job owns its window: it goes with the job, however the job ends.
  const std::unique_ptr<PrintAbortDialog> abortWindow =
      std::make_unique<PrintAbortDialog>(owner, printout.Title(), PrinterLabel(printer), PortLabel(printer));
  // abort_ is a QPointer, so it turns null by itself when abortWindow is destroyed on return.
  abort_ = abortWindow.get();
  abort_->show();
  // The earlier state is kept so that an owner disabled before the job is not enabled by it.
  // Disabling matters because processEvents delivers input during the job, and the owner could
  // otherwise react to commands halfway through.
  const bool ownerWasEnabled = owner && owner->isEnabled();
  if (owner) owner->setEnabled(false);
  abort_->setEnabled(true);  // a window of its own, even when the owner holds it

  const std::vector<int> sequence = PrintPageSequence(first, last, copies, collate);

  QString failure;
  bool cancelled = false;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    // The loop holds the GUI thread, so this is where the abort window gets painted and a click on
    // Cancel arrives. The flag is therefore checked right after it.
    QCoreApplication::processEvents();
    if (abortWindow->Cancelled()) {
      cancelled = true;
      break;
    }
    // painter.begin has already opened the first page; calling newPage for it too would put out a
    // blank sheet.
    if (i > 0 && !printer.newPage()) {
      failure = QStringLiteral("The printer reported an error");
      break;
    }
    printout.PrintPage(painter, sequence[i]);
    if (pageHook_) pageHook_(sequence[i]);
    if (printer.printerState() == QPrinter::Error) {
      failure = QStringLiteral("The printer reported an error");
      break;
    }
    if (printer.printerState() == QPrinter::Aborted) {
      failure = QStringLiteral("Printing aborted in Print Manager.");
      break;
    }
  }
  // One last round picks up a Cancel pressed while the final page was drawn. A failure already
  // found goes first and keeps its own message.
  QCoreApplication::processEvents();
  if (!cancelled && failure.isEmpty() && abortWindow->Cancelled()) cancelled = true;
  // Comes before painter.end, because ending the painter on a job that was not aborted completes
  // it.
  if (cancelled || !failure.isEmpty()) printer.abort();
  painter.end();

  abortWindow->hide();
  if (owner) owner->setEnabled(ownerWasEnabled);

  // The file is looked at only after painter.end, which writes the end of the PDF. The isFile
  // tests below keep a path that names a device or a folder from being removed.
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
  if (toFile && (cancelled || !failure.isEmpty())) {
    // A cancelled or failed job leaves no half-printed file behind.
    if (QFileInfo(printer.outputFileName()).isFile()) QFile::remove(printer.outputFileName());
  } else if (toFile && failure.isEmpty() && QFileInfo(printer.outputFileName()).isFile() &&
             !PdfComplete(printer.outputFileName())) {
    failure = QStringLiteral("Out of disk space");
    QFile::remove(printer.outputFileName());
  }
  if (cancelled) {
    ReportNotPrinted(printout.Title(), QStringLiteral("Printing canceled."));
    return PrintResult::Cancelled;
  }
  if (!failure.isEmpty()) {
    ReportNotPrinted(printout.Title(), failure);
    return PrintResult::Failed;
  }
  return PrintResult::Printed;
}

// ------------------------------------------------------------ Print command

PrintResult PrintArticle(PrinterObject& printer, const PrintRequest& request) {
  // Tested before the heading is added; with the heading in the list it would not be empty, and an
  // item without lines would print a page with a heading alone.
  if (!request.lines || request.lines->empty()) return PrintResult::Nothing;
  // The copy is made before showHeading runs, as that may change the list behind request.lines;
  // copying later could print the heading twice.
  std::vector<QString> lines;
  lines.reserve(request.lines->size() + 1);
  lines.push_back(QString::fromUtf8(request.heading.data(), static_cast<qsizetype>(request.heading.size())));
  for (const std::string& line : *request.lines)
    lines.push_back(request.lineText ? request.lineText(line)
                                     : QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));

  if (request.showHeading) request.showHeading(request.heading);
  // The destructor calls removeHeading however the function is left, by return or by exception. It
  // holds only a reference, which is valid because the request outlives this call.
  struct RemoveHeading {
    const std::function<void()>& remove;
    ~RemoveHeading() {
      if (remove) remove();
    }
  } removeAfterwards{request.removeHeading};

  // The resolution the viewer's font is scaled from: the owner's own, else the primary screen's,
  // else 96.
  int screenDpi = 96;
  if (request.owner)
    screenDpi = request.owner->logicalDpiY();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    screenDpi = qRound(screen->logicalDotsPerInchY());
  ArticlePrintout printout(QString::fromLatin1(request.mail ? kMailTitle : kNewsTitle), std::move(lines),
                           request.viewerFont, screenDpi);
  return printer.Print(request.owner, printout);
}

// Edits the caller's list in place: the heading goes in at the front for the job and comes out
// again, so the list has its old content on return.
void PrintViewerLines(bool mail, const std::string& heading, std::vector<std::string>& lines, ArticleViewer* viewer) {
  PrinterObject* printer = FramePrinter();
  if (!printer) return;
  PrintRequest request;
  request.mail = mail;
  request.heading = heading;
  request.lines = &lines;  // copied by PrintArticle before the heading goes in
  request.viewerFont = ViewerDrawFont();
  request.owner = viewer;
  request.lineText = [](const std::string& line) { return DisplayText(line); };
  // Makes the removal match the insertion; without the flag, removing a heading that was not put
  // in would erase the item's first line.
  bool shown = false;
  // Both heading functions capture locals by reference, which holds because PrintArticle has
  // finished with them before this function returns.
  request.showHeading = [&](const std::string& text) {
    lines.insert(lines.begin(), text);
    shown = true;
    viewer->SetLines(&lines);
  };
  request.removeHeading = [&] {
    if (shown && !lines.empty()) lines.erase(lines.begin());
    shown = false;
    viewer->SetLines(&lines);
  };
  PrintArticle(*printer, request);
}

PrinterObject* FramePrinter() { return framePrinter; }

// Sets the pointer and the frame's setup hook together. The hook keeps the raw pointer, so call
// this with null before the printer object is destroyed.
void InstallPrinterHooks(PrinterObject* printer) {
  framePrinter = printer;
  if (printer)
    FrameHooks().printerSetup = [printer](QWidget* frame) { printer->Setup(frame); };
  else
    FrameHooks().printerSetup = nullptr;
}
