// Printing an article or mail item: the printer object of the frame (the
// chosen printer, the print dialog, the job with its abort dialog and its
// error messages), the printout with its page layout, and the Print
// command's entry point that the news and mail windows call.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QPrinter>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPainter;
class QPushButton;

// One Print command's printout: the lines (the heading first), the viewer
// font and the screen resolution it was made at; the printer font, line
// height, lines per page and margins once the printer is known.
class ArticlePrintout {
 public:
  ArticlePrintout(QString title, std::vector<QString> lines, const QFont& viewerFont,
                  int screenDpiY);

  const QString& Title() const { return title_; }
  int LineCount() const { return static_cast<int>(lines_.size()); }

  // The viewer font scaled by printer ÷ screen resolution, half-inch top
  // and left margins, lines per page from the printable height.
  void SetPrintParameters(QPrinter& printer);
  int PageCount() const;
  bool HasNextPage() const;
  // Draws page n (from 1) at the printer's resolution; lines are neither
  // wrapped nor clipped.
  void PrintPage(QPainter& painter, int page);

  const QFont& PrinterFont() const { return printerFont_; }
  int LineHeight() const { return lineHeight_; }
  int LinesPerPage() const { return linesPerPage_; }
  int TopMargin() const { return topMargin_; }
  int LeftMargin() const { return leftMargin_; }

 private:
  QString title_;
  std::vector<QString> lines_;
  QFont viewerFont_;
  int screenDpiY_;
  QFont printerFont_;
  int lineHeight_ = 1;
  int ascent_ = 0;
  int linesPerPage_ = 1;
  int topMargin_ = 0;
  int leftMargin_ = 0;
  int lastLinePrinted_ = -1;
};

// The modeless window shown while a job runs: "Printing", the document
// title, "on the ... Printer", "connected to ...", and Cancel.
class PrintAbortDialog : public QDialog {
  Q_OBJECT
 public:
  PrintAbortDialog(QWidget* owner, const QString& title, const QString& printer,
                   const QString& port);
  bool Cancelled() const { return cancelled_; }
  QPushButton* CancelButton() const { return cancel_; }

 public slots:
  // Cancel, Escape and the close button: the job stops at the next page
  // and the window goes at once.
  void reject() override;

 private:
  QPushButton* cancel_;
  bool cancelled_ = false;
};

// "Select Printer": the printer and port list, "&Setup..." for the paper.
class SelectPrinterDialog : public QDialog {
  Q_OBJECT
 public:
  SelectPrinterDialog(QPrinter& printer, QWidget* owner);
  QListWidget* List() const { return list_; }

 public slots:
  void accept() override;

 private:
  QPrinter& printer_;
  QListWidget* list_;
};

enum class PrintResult { Nothing, Cancelled, Printed, Failed };

class ArticleViewer;
class PrinterObject {
 public:
  PrinterObject();
  QPrinter& Printer() { return *printer_; }

  // kCmdPrinterSetup "Pr&inter Setup...": choose the printer for the rest of the run.
  bool Setup(QWidget* owner);

  // Prints the printout for `owner` (disabled while the job runs): the
  // print dialog (range, copies), the job page by page with the abort
  // dialog. Failures are reported as "'<title>' not printed. <reason>."
  PrintResult Print(QWidget* owner, ArticlePrintout& printout);

  // The print dialog step: true to print. Tests replace the real dialog.
  using DialogStep = std::function<bool(QPrinter& printer, int pageCount, QWidget* owner)>;
  void SetDialogStep(DialogStep step) { dialogStep_ = std::move(step); }
  // Called after each page while the job runs (tests press Cancel here).
  void SetPageHook(std::function<void(int page)> hook) { pageHook_ = std::move(hook); }
  PrintAbortDialog* AbortDialog() const { return abort_; }

 private:
  std::unique_ptr<QPrinter> printer_;
  DialogStep dialogStep_;
  std::function<void(int)> pageHook_;
  // The window of the job that runs (none between jobs).
  QPointer<PrintAbortDialog> abort_;
};

// What the Print command (kCmdPrint) needs of the window that has an item open.
struct PrintRequest {
  bool mail = false;                        // title "Kestrel - (Mail)", else "(News)"
  std::string heading;                      // NewsPrintHeading / MailPrintHeading
  const std::vector<std::string>* lines = nullptr;  // display lines as the viewer shows them
  QFont viewerFont;                         // the font the viewer draws with
  QWidget* owner = nullptr;                 // the viewer
  // The viewer shows the heading as its first display line while printing
  // and drops it again afterwards (also after a cancel or a failure).
  std::function<void(const std::string& heading)> showHeading;
  std::function<void()> removeHeading;
  // How the viewer turns a display line into text (UTF-8 by default).
  std::function<QString(const std::string& line)> lineText;
};

// The Print command: nothing when there are no lines; else the heading in
// the viewer, the printout, the job, and the heading removed again.
PrintResult PrintArticle(PrinterObject& printer, const PrintRequest& request);

// The Print command of a window whose viewer shows `lines` (its item's
// display lines): the frame's printer, the viewer's font and its way of
// showing a line; the heading stands in front of the lines in the viewer
// while the job runs. Nothing happens without a printer.
void PrintViewerLines(bool mail, const std::string& heading, std::vector<std::string>& lines, ArticleViewer* viewer);

// The frame's printer object (created with the frame, released with it),
// and kCmdPrinterSetup plugged into the frame.
PrinterObject* FramePrinter();
void InstallPrinterHooks(PrinterObject* printer);
