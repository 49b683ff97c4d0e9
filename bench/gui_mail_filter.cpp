// The filter line over the item list of a 20,000-message folder in the mail
// window (offscreen; the list holds 16,380 of them, the most a list takes):
// each key typed into the line narrows the list and the pane is painted.
//
//   gui.mail_filter_20k_ms   the slowest key of "number 1234" typed into a
//                            freshly opened folder (the first key folds
//                            every sender and subject), best of 5
//   gui.mail_filter_clear_ms Escape: every item listed again, best of 5
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/busy.h"
#include "base/commands.h"
#include "base/hooks.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "mail/mailwindow_qt.h"
#include "views/listpane_qt.h"

namespace {

void WriteFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string chunk = "/title Big\r\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    chunk += "From sender" + n + " Mon, 1 Jan 2024 10:00:00 GMT\r\n";
    chunk += "From: Sender Number " + n + (i % 3 ? "" : " of the Long Names Department") + " <sender" + n +
             "@example.org>\r\n";
    chunk += "Subject: Message number " + n + (i % 2 ? "" : " about the quarterly figures") + "\r\n";
    chunk += "Date: Mon, " + std::to_string(1 + i % 28) + " Jan 2024 10:00:00 GMT\r\nX-status: N\r\n\r\n";
    for (int l = 0; l < 5; ++l) chunk += "The quick brown fox jumps over the lazy dog.\r\n";
    if (chunk.size() > (1 << 20)) {
      WriteAll(fd, chunk);
      chunk.clear();
    }
  }
  WriteAll(fd, chunk);
  ::close(fd);
}

void Key(QWidget* to, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  char pattern[] = "/tmp/kestrel-bench-XXXXXX";
  const std::string dir = std::string(::mkdtemp(pattern)) + "/";
  MailDir = dir;
  WriteFolder(dir + "MAIL0B0B.MFL");
  SetReportErrorHook([](std::string_view) {});
  SetBusyHost(nullptr);

  MailWindow window;
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();
  const QString typed = "number 1234";
  double slowest = 1e18, clear = 1e18;
  int listed = 0, narrowed = 0;
  for (int run = 0; run < 5; ++run) {
    window.SelectFolderLine("Big");
    window.OpenGroup();
    listed = window.Items()->Count();
    window.HandleCommand(kCmdFilterList);
    double worst = 0;
    for (QChar c : typed) {
      QElapsedTimer t;
      t.start();
      Key(window.FilterLine(), Qt::Key_unknown, QString(c));
      window.Items()->viewport()->repaint();
      worst = std::max(worst, t.nsecsElapsed() / 1e6);
    }
    narrowed = window.Items()->Count();
    slowest = std::min(slowest, worst);
    QElapsedTimer t;
    t.start();
    Key(window.FilterLine(), Qt::Key_Escape, QString());
    window.Items()->viewport()->repaint();
    clear = std::min(clear, t.nsecsElapsed() / 1e6);
  }
  std::printf("gui.mail_filter_20k_ms %.2f ms\n", slowest);
  std::printf("gui.mail_filter_clear_ms %.2f ms\n", clear);
  std::fprintf(stderr, "%d items listed, %d after the filter\n", listed, narrowed);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
