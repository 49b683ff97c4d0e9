// The program's entry: settings, trace, application, frame, message loop.
#include <QApplication>
#include <QPalette>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/appicon_qt.h"
#include "app/commandline.h"
#include "views/filechooser_qt.h"
#include "app/exitsignals_qt.h"
#include "app/keyring_qt.h"
#include "base/prompts.h"
#include "app/mainwindow_qt.h"
#include "app/prompter_qt.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "app/setupdialog_qt.h"
#include "app/startup.h"
#include "mail/mailwindow_qt.h"
#include "news/archive_qt.h"
#include "net/lineconnection.h"
#include "views/print_qt.h"
#include "views/viewerfont.h"

namespace {

// Whether Qt has a display to open. Without one it ends the program before
// any window could say anything.
bool DisplayGiven(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0 ||
        std::strcmp(argv[i], "-display") == 0)
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // "--help" and "--version" are answered in the terminal, before anything
  // (a window system above all) is needed.
  if (const auto answer = CommandLineAnswer(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Without a display a second start can still say why it will not run.
  if (!DisplayGiven(argc, argv)) {
    std::vector<std::string> args(argv + 1, argv + argc);
    LoadSettings(args, SettingsEnvironment(ProcessEnvironment()));
    InstanceLock probe;
    std::string message;
    if (!probe.Acquire(MailDir, message)) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return 1;
    }
  }

  // Qt takes its own options (-platform, -display, ...) out of the arguments.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestrel");
  InstallApplicationIcon();

  // Viewer defaults: the font hooks, and the window-text colour as the
  // default "viewer-colour" (0x00BBGGRR).
  InstallViewerFontHooks();
  const QColor text = app.palette().color(QPalette::WindowText);
  Settings.viewerColour = text.red() | (text.green() << 8) | (text.blue() << 16);

  // "keyring" = 1: the passwords come from the desktop's secret service.
  KeychainSecretStore keyring;
  SetSecretStore(&keyring);

  std::vector<std::string> args;
  const QStringList qtArgs = QCoreApplication::arguments();
  for (int i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());
  LoadSettings(args, SettingsEnvironment(ProcessEnvironment()));

  // One running copy per mail directory. A second one says so (in a box
  // where there is a screen to show it on) and ends; so does a start whose
  // lock cannot be taken at all: never a run without it.
  InstanceLock instance;
  std::string message;
  if (!instance.Acquire(MailDir, message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal") {
      QtPrompter box;
      SetPrompter(&box);
      Notice("Kestrel", message, Icon::Warning);
      SetPrompter(nullptr);
    }
    return 1;
  }

  // The protocol trace goes to "dbfile" when one is set; when the file cannot
  // be created it stays on the standard output, without a message.
  if (!Settings.dbfile.empty()) OpenTraceFile(Settings.dbfile);

  QtPrompter prompter;
  SetPrompter(&prompter);
  QtFileChooser chooser;
  SetFileChooser(&chooser);
  InstallSetupDialogHooks();
  InstallMailWindow();
  InstallArchiving();

  int rc = 0;
  {
    MainWindow frame;
    // SIGTERM (logout, kill), SIGINT and SIGHUP end the program as File >
    // Exit does: read state and settings saved, the news server left.
    new ExitSignalWatcher(frame);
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
