// The program's entry: settings, trace, application, frame, message loop.
#include <QApplication>
#include <QPalette>

#include <string>
#include <vector>

#include "app/appicon_qt.h"
#include "app/filechooser_qt.h"
#include "app/mainwindow_qt.h"
#include "app/prompter_qt.h"
#include "app/settings.h"
#include "app/settingsstore.h"
#include "app/setupdialog_qt.h"
#include "mail/mailwindow_qt.h"
#include "net/lineconnection.h"
#include "views/print_qt.h"
#include "views/viewerfont.h"

int main(int argc, char** argv) {
  // Qt takes its own options (-platform, -display, ...) out of the arguments.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestrel");
  InstallApplicationIcon();

  // Viewer defaults: the font hooks, and the window-text colour as the
  // default "viewer-colour" (0x00BBGGRR).
  InstallViewerFontHooks();
  const QColor text = app.palette().color(QPalette::WindowText);
  Settings.viewerColour = text.red() | (text.green() << 8) | (text.blue() << 16);

  std::vector<std::string> args;
  const QStringList qtArgs = QCoreApplication::arguments();
  for (int i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());
  LoadSettings(args, SettingsEnvironment(ProcessEnvironment()));

  // The protocol trace goes to "dbfile" when one is set; when the file cannot
  // be created it stays on the standard output, without a message.
  if (!Settings.dbfile.empty()) OpenTraceFile(Settings.dbfile);

  QtPrompter prompter;
  SetPrompter(&prompter);
  QtFileChooser chooser;
  SetFileChooser(&chooser);
  InstallSetupDialogHooks();
  InstallMailWindow();

  int rc = 0;
  {
    MainWindow frame;
    PrinterObject printer;  // the frame's printer, for 107 and 108
    InstallPrinterHooks(&printer);
    prompter.SetOwner(&frame);
    chooser.SetOwner(&frame);
    frame.ShowFirst();
    rc = app.exec();
    SetPrompter(nullptr);
    SetFileChooser(nullptr);
    InstallPrinterHooks(nullptr);
  }
  CloseTraceFile();
  (void)rc;
  return 0;
}
