// The news window with a group of 1,000,000 articles (the made-up group of
// tests/support/millionserver.h) and the viewer with a 20 MB message,
// offscreen:
//
//   gui.news_fill_1m_ms      FillArticleList of the 1,000,000 summaries into
//                            the Items pane plus the first paint (the scan
//                            before it is not in the time)
//   gui.sort_1m_ms           a change of the sort mode on those 1,000,000
//                            lines (the summaries ordered, the pane refilled
//                            and painted), with the connection closed: no
//                            server is asked; the slowest of the modes date,
//                            author, subject and number
//   gui.sort_threads_1m_ms   the same, back to thread order
//   gui.filter_1m_ms         the filter line narrowing those 1,000,000 lines
//                            to the 10 whose subject holds "Topic 12345"
//                            (threads 123451 and 123456)
//                            (the rows found, the pane refilled and painted)
//   gui.filter_clear_1m_ms   the filter emptied again: every line back
//   gui.tree_1m_ms           the thread tree switched on: the threads built
//                            by References, the rows and lines made, painted
//   gui.viewer_open_20mb_ms  SetLines of a message of 200,000 lines (20 MB)
//                            plus the first paint
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/newswindow_qt.h"
#include "support/millionserver.h"
#include "views/articleviewer_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

constexpr int kByDateCommand = 604;  // 604 + the sort mode, as the View menu has them

void ListFigures(MillionServer& server) {
  double fill = 1e9, sort = 0, threads = 0;
  NewsWindow w;
  w.resize(1000, 700);
  w.show();
  QCoreApplication::processEvents();
  NntpSession& session = w.Session();
  auto* g = new NewsGroup{MillionServer::kGroup, true};
  session.allGroups.Insert(g);
  session.subscribedGroups.Insert(g);
  Settings.nntpHost = server.HostText();
  if (!w.Open()) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  session.SelectGroup(session.FindSubscribed(MillionServer::kGroup));
  session.ScanGroup();
  if (session.summaries.Count() != std::size_t(MillionServer::kArticles))
    std::fprintf(stderr, "warning: %zu summaries\n", session.summaries.Count());
  for (int run = 0; run < 3; ++run) {
    w.Items()->Clear();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    w.FillArticleList(false);
    w.Items()->viewport()->repaint();
    fill = std::min(fill, Ms(t));
  }
  if (w.Items()->Count() != MillionServer::kArticles) std::fprintf(stderr, "warning: %d lines\n", w.Items()->Count());
  w.Connection().Close();  // a sort that asked the server would fail
  for (int mode : {kSortByDate, kSortByName, kSortBySubject, kSortUnsorted, kSortByThread}) {
    QElapsedTimer t;
    t.start();
    w.HandleCommand(kByDateCommand + mode);
    w.Items()->viewport()->repaint();
    const double ms = Ms(t);
    std::fprintf(stderr, "sort mode %d: %.1f ms\n", mode, ms);
    if (mode == kSortByThread)
      threads = ms;
    else
      sort = std::max(sort, ms);
    if (w.Items()->Count() != MillionServer::kArticles) std::fprintf(stderr, "warning: %d lines after sort\n", w.Items()->Count());
  }
  double filter = 1e9, clear = 1e9;
  for (int run = 0; run < 3; ++run) {
    QElapsedTimer t;
    t.start();
    w.FilterLine()->setText("Topic 12345");
    QCoreApplication::processEvents();  // the change is applied from the event loop
    w.Items()->viewport()->repaint();
    filter = std::min(filter, Ms(t));
    if (w.Items()->Count() != 10) std::fprintf(stderr, "warning: %d lines filtered\n", w.Items()->Count());
    t.start();
    w.FilterLine()->clear();
    QCoreApplication::processEvents();
    w.Items()->viewport()->repaint();
    clear = std::min(clear, Ms(t));
  }
  QElapsedTimer tt;
  tt.start();
  w.HandleCommand(kCmdThreadTree);
  w.Items()->viewport()->repaint();
  const double tree = Ms(tt);
  if (w.Items()->Count() != MillionServer::kArticles) std::fprintf(stderr, "warning: %d lines in the tree\n", w.Items()->Count());
  std::printf("gui.news_fill_1m_ms %.1f ms\n", fill);
  std::printf("gui.filter_1m_ms %.1f ms\n", filter);
  std::printf("gui.filter_clear_1m_ms %.1f ms\n", clear);
  std::printf("gui.tree_1m_ms %.1f ms\n", tree);
  std::printf("gui.sort_1m_ms %.1f ms\n", sort);
  std::printf("gui.sort_threads_1m_ms %.1f ms\n", threads);
}

void ViewerFigure() {
  std::vector<std::string> lines;
  lines.reserve(200000);
  std::size_t bytes = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = "Line " + std::to_string(i) + " of a very long message, with text enough to be measured: ";
    line += std::string(static_cast<std::size_t>(20 + i % 20), 'x');
    bytes += line.size() + 2;
    lines.push_back(std::move(line));
  }
  std::fprintf(stderr, "viewer message: %zu bytes\n", bytes);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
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
  std::printf("gui.viewer_open_20mb_ms %.1f ms\n", best);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallViewerFontHooks();
  Settings.timeout = 120;
  // The window's files (the read marks, the header cache) in a directory of
  // the run's own, never in the current one.
  QTemporaryDir mailDir;
  MailDir = mailDir.path().toStdString() + "/";
  MillionServer server;
  ListFigures(server);
  ViewerFigure();
  return 0;
}
