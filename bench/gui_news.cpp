// The news window's panes and viewer with big contents (offscreen), against
// the test servers' INN, and the program's CPU share while it waits.
//
//   gui.news_fill_16k_ms    FillArticleList of test.big's 16,000 summaries
//                           into the Items pane plus the first paint
//   gui.news_fill_vs_scan   that time divided by the engine's scan of the
//                           same group, measured in the same run
//   gui.viewer_open_ms      SetLines of a 20,000-line article plus the first
//                           paint
//   gui.typeahead_16k_ms    one typed key whose search wraps around 16,000
//                           lines without a hit
//   gui.wait_cpu_share      CPU time over wall time (percent) of the whole
//                           program while a scan waits 5 s on a silent server
//                           under the busy window
//   gui.subscribe_groups          of a server list of 120,000 groups, the
//                                 number the group store takes (all of them)
//   gui.subscribe_open_120k_ms    the subscribe dialog over those groups,
//                                 built and painted
//   gui.subscribe_search_120k_ms  one key in its search text (a tenth of the
//                                 groups listed) with the repaint
//   gui.subscribe_search_vs_pick  that time divided by the engine's pick of
//                                 the same groups alone
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "views/busywindow_qt.h"
#include "base/settings.h"
#include "news/newswindow_qt.h"
#include "news/subscribe.h"
#include "news/subscribedialog_qt.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: start the test servers and source their env\n", name);
    std::exit(2);
  }
  return v;
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

NewsGroup* Subscribe(NntpSession& session, const std::string& name) {
  auto* g = new NewsGroup{name, true};
  session.allGroups.Insert(g);
  session.subscribedGroups.Insert(g);
  return g;
}

// The best of five: the engine's scan of test.big, then the fill of its
// summaries with the first paint.
void FillFigures() {
  double scan = 1e9, fill = 1e9;
  for (int run = 0; run < 5; ++run) {
    NewsWindow w;
    w.resize(1000, 700);
    w.show();
    QCoreApplication::processEvents();
    NntpSession& session = w.Session();
    Subscribe(session, "test.big");
    Subscribe(session, "test.empty");
    if (!w.Open()) {
      std::fprintf(stderr, "connect failed\n");
      std::exit(1);
    }
    // The first scan of a connection probes the server: not part of the figure.
    session.SelectGroup(session.FindSubscribed("test.empty"));
    session.ScanGroup();
    session.SelectGroup(session.FindSubscribed("test.big"));
    QElapsedTimer t;
    t.start();
    session.ScanGroup();
    scan = std::min(scan, Ms(t));
    if (session.summaries.Count() != 16000) std::fprintf(stderr, "warning: %zu summaries\n", session.summaries.Count());
    t.restart();
    w.FillArticleList(false);
    w.Items()->viewport()->repaint();
    fill = std::min(fill, Ms(t));
    if (w.Items()->Count() != 16000) std::fprintf(stderr, "warning: %d lines\n", w.Items()->Count());
    w.Close();
  }
  std::printf("gui.news_fill_16k_ms %.2f ms\n", fill);
  std::printf("gui.news_fill_vs_scan %.3f ratio\n", fill / scan);
}

void ViewerFigure() {
  std::vector<std::string> lines;
  lines.reserve(20000);
  for (int i = 0; i < 20000; ++i)
    lines.push_back("Line " + std::to_string(i) + " of a long article, with text enough to be measured: " +
                    std::string(static_cast<std::size_t>(i % 60), 'x'));
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    ArticleViewer viewer;
    viewer.resize(900, 700);
    viewer.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    viewer.SetLines(&lines);
    viewer.viewport()->repaint();
    best = std::min(best, Ms(t));
  }
  std::printf("gui.viewer_open_ms %.2f ms\n", best);
}

void Key(QWidget* w, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
}

void TypeAheadFigure() {
  ListPane pane(202, "Items");
  pane.resize(900, 600);
  std::vector<std::string> lines;
  for (int i = 0; i < 16000; ++i)
    lines.push_back(" \tAuthor " + std::to_string(i % 300) + "\t" + std::to_string(10 + i % 90) + "\tTopic " +
                    std::to_string(i) + " about something");
  pane.SetLines(std::move(lines));
  pane.show();
  pane.SelectLine(8000);
  QCoreApplication::processEvents();
  double best = 1e9;
  for (int run = 0; run < 20; ++run) {
    // "t" finds a line at once; "tq" then searches every line in vain.
    Key(&pane, Qt::Key_Escape, QString(QChar(27)));
    Key(&pane, Qt::Key_T, "t");
    QElapsedTimer t;
    t.start();
    Key(&pane, Qt::Key_Q, "q");
    best = std::min(best, Ms(t));
  }
  std::printf("gui.typeahead_16k_ms %.3f ms\n", best);
}

// A news server that greets, answers what a connection and GROUP need, and
// then says nothing to the scan's commands.
class SilentServer {
 public:
  SilentServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Send(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

  void Serve() {
    int fd = -1;
    std::string buffer;
    while (!stop_) {
      pollfd p{fd < 0 ? listen_ : fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (fd < 0) {
        fd = accept(listen_, nullptr, nullptr);
        Send(fd, "200 silent.test ready\r\n");
        continue;
      }
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (line.rfind("GROUP", 0) == 0)
          Send(fd, "211 1000 1 1000 test.silent\r\n");
        else if (line.rfind("MODE", 0) == 0)
          Send(fd, "200 ok\r\n");
        else if (line.rfind("QUIT", 0) == 0)
          Send(fd, "205 bye\r\n");
        else if (line.rfind("LIST", 0) == 0 || line.rfind("DATE", 0) == 0 || line.rfind("AUTHINFO", 0) == 0)
          Send(fd, "500 unknown\r\n");
        // Anything else (the scan) waits for ever.
      }
    }
    if (fd >= 0) close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void WaitFigure() {
  SilentServer server;
  Settings.nntpHost = "127.0.0.1:" + std::to_string(server.Port());
  Settings.timeout = 5;
  int errors = 0;
  SetErrorBox([&](const QString&) { ++errors; });
  NewsWindow w;
  InstallWindowHooks(&w);  // the busy window
  w.resize(1000, 700);
  w.show();
  QCoreApplication::processEvents();
  Subscribe(w.Session(), "test.silent");
  if (!w.Open()) {
    std::fprintf(stderr, "connect to the silent server failed\n");
    std::exit(1);
  }
  w.Session().SelectGroup(w.Session().FindSubscribed("test.silent"));
  bool busySeen = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { busySeen |= CurrentBusyWindow() != nullptr; });
  probe.start(500);
  const double cpu0 = CpuSeconds();
  QElapsedTimer t;
  t.start();
  w.ScanStep();  // the busy window "Scanning group" until the timeout
  const double wall = Ms(t) / 1000.0;
  if (!busySeen) std::fprintf(stderr, "warning: no busy window\n");
  const double cpu = CpuSeconds() - cpu0;
  if (wall < 4.5) std::fprintf(stderr, "warning: the scan waited only %.2f s\n", wall);
  std::printf("gui.wait_cpu_share %.3f %%\n", 100.0 * cpu / wall);
  SetErrorBox(nullptr);
}

void SubscribeFigures() {
  NewsWindow w;
  NntpSession& session = w.Session();
  char name[64];
  for (int i = 0; i < 120000; ++i) {
    std::snprintf(name, sizeof name, "%s.hier%d.group%06d", i % 3 ? "alt" : "comp", i % 10, i);
    session.allGroups.Insert(new NewsGroup{name, false});
  }
  QElapsedTimer t;
  t.start();
  auto* dialog = new SubscribeDialog(w, false);
  dialog->show();
  dialog->repaint();
  const double open = Ms(t);
  // "hier7" is in a tenth of the names the store took.
  dialog->SearchEdit()->setText("hier");
  QCoreApplication::processEvents();
  double search = 1e9, pick = 1e9;
  for (int run = 0; run < 5; ++run) {
    dialog->SearchEdit()->setText("hier");
    QCoreApplication::processEvents();
    t.restart();
    Key(dialog->SearchEdit(), Qt::Key_7, "7");
    dialog->repaint();
    search = std::min(search, Ms(t));
    t.restart();
    const GroupPick p = GroupsContaining(session.allGroups, "hier7");
    pick = std::min(pick, Ms(t));
  }
  const auto listed = static_cast<std::size_t>(dialog->UnsubscribedList()->Count());
  if (listed != GroupsContaining(session.allGroups, "hier7").unsubscribed.size())
    std::fprintf(stderr, "warning: %zu groups listed\n", listed);
  delete dialog;
  std::printf("gui.subscribe_groups %zu groups\n", session.allGroups.Count());
  std::printf("gui.subscribe_open_120k_ms %.2f ms\n", open);
  std::printf("gui.subscribe_search_120k_ms %.2f ms\n", search);
  std::printf("gui.subscribe_search_vs_pick %.2f ratio\n", search / pick);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallViewerFontHooks();
  const std::string host = Env("KESTREL_NNTP_HOST");
  const std::string port = Env("KESTREL_NNTP_PORT");
  Settings.nntpHost = host + ":" + port;
  Settings.timeout = 60;
  // The window's files (the read marks, the header cache) in a directory of
  // the run's own, never in the current one.
  QTemporaryDir mailDir;
  MailDir = mailDir.path().toStdString() + "/";
  FillFigures();
  ViewerFigure();
  TypeAheadFigure();
  SubscribeFigures();
  WaitFigure();
  return 0;
}
