// Opening a 20,000-message folder in the mail window (offscreen): the scan,
// the item lines with their fitted texts, the pane filled and painted once,
// against the engine's ScanFolder of the same folder in the same run.
//
//   gui.mail_open_s           opening the folder into the item pane, best of 5
//   gui.mail_scan_s           ScanFolder alone, best of 5
//   gui.mail_open_vs_scan     the first divided by the second
#include <QApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/busy.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "base/hooks.h"
#include "views/listpane_qt.h"

namespace {

double Best(const std::function<void()>& work, int runs = 5) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    work();
    best = std::min(best, t.nsecsElapsed() / 1e9);
  }
  return best;
}

void WriteFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string chunk = "/title Big\r\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    chunk += "From sender" + n + " Mon, 1 Jan 2024 10:00:00 GMT\r\n";
    // Names and subjects of every length, some wider than their columns.
    chunk += "From: Sender Number " + n + (i % 3 ? "" : " of the Long Names Department") + " <sender" + n +
             "@example.org>\r\n";
    chunk += "To: someone@example.org\r\nSubject: Message number " + n +
             (i % 2 ? "" : " about the quarterly figures and what follows from them for the next year") + "\r\n";
    chunk += "Date: Mon, " + std::to_string(1 + i % 28) + " Jan 2024 10:" + std::to_string(10 + i % 50) +
             ":00 GMT\r\nMessage-ID: <" + n + "@example.org>\r\nX-status: N\r\n\r\n";
    for (int l = 0; l < 20; ++l) chunk += "The quick brown fox jumps over the lazy dog, again and again.\r\n";
    if (chunk.size() > (1 << 20)) {
      WriteAll(fd, chunk);
      chunk.clear();
    }
  }
  WriteAll(fd, chunk);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  char pattern[] = "/tmp/kestrel-bench-XXXXXX";
  const std::string dir = std::string(::mkdtemp(pattern)) + "/";
  MailDir = dir;
  WriteFolder(dir + "MAIL0B0B.MFL");
  SetReportErrorHook([](std::string_view) {});  // the list holds 16380: the rest is counted only
  SetBusyHost(nullptr);

  MailStore store(dir);
  store.LoadFolders();
  store.SelectFolder(store.FindFolder("Big"));
  const double scan = Best([&] { store.ScanFolder(); });

  MailWindow window;
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();
  std::size_t lines = 0;
  const double open = Best([&] {
    window.SelectFolderLine("Big");
    window.OpenGroup();
    window.Items()->viewport()->repaint();
    lines = static_cast<std::size_t>(window.Items()->Count());
  });

  std::printf("gui.mail_open_s %.3f s\n", open);
  std::printf("gui.mail_scan_s %.3f s\n", scan);
  std::printf("gui.mail_open_vs_scan %.2f ratio\n", open / scan);
  std::fprintf(stderr, "%zu item lines\n", lines);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
