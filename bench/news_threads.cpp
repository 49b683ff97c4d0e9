// Threading by References: test.big's 16,000 articles as the news server's
// overview gives them, and a made-up group of 1,000,000 articles in threads
// of up to 40 answers, a tenth of them answering articles that are gone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "text/dates.h"
#include "text/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Overview {
  std::vector<std::string> lines;
  std::vector<ThreadArticle> articles;
};

// XOVER 1-16000 of test.big over a plain socket, split into its fields.
Overview BigGroupOverview(const std::string& host, int port) {
  int fd = bench::RawConnect(host, port);
  std::string buffer;
  char chunk[65536];
  auto readUntil = [&](const char* marker) {
    std::size_t at;
    while ((at = buffer.find(marker)) == std::string::npos) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) std::exit(1);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string got = buffer.substr(0, at + std::char_traits<char>::length(marker));
    buffer.erase(0, got.size());
    return got;
  };
  readUntil("\r\n");
  const std::string commands = "GROUP test.big\r\nXOVER 1-16000\r\n";
  if (write(fd, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) std::exit(1);
  readUntil("\r\n");
  readUntil("\r\n");
  const std::string data = readUntil("\r\n.\r\n");
  close(fd);
  Overview o;
  std::size_t from = 0, end;
  while ((end = data.find("\r\n", from)) != std::string::npos) {
    if (end > from) o.lines.push_back(data.substr(from, end - from));
    from = end + 2;
  }
  if (!o.lines.empty() && o.lines.back() == ".") o.lines.pop_back();
  for (const std::string& line : o.lines) {
    std::vector<std::string_view> f;
    std::string_view rest(line);
    for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
      f.push_back(rest.substr(0, tab));
    f.push_back(rest);
    if (f.size() < 6) continue;
    o.articles.push_back({f[4], f[5], "", f[1], DateToSeconds(f[3])});
  }
  return o;
}

double BestMs(const std::vector<ThreadArticle>& articles, int rounds, std::size_t& roots) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    ThreadTree tree = BuildThreads(articles);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    roots = tree.roots.size();
  }
  return best;
}

}  // namespace

int main() {
  const Overview big = BigGroupOverview(bench::Env("KESTREL_NNTP_HOST"), std::stoi(bench::Env("KESTREL_NNTP_PORT")));
  if (big.articles.size() != 16000) std::fprintf(stderr, "warning: %zu overview lines\n", big.articles.size());
  std::size_t roots = 0;
  const double bigMs = BestMs(big.articles, 9, roots);
  std::fprintf(stderr, "test.big: %zu threads\n", roots);

  std::vector<std::string> ids, refs, subjects;
  const int count = 1000000;
  ids.reserve(count);
  refs.reserve(count);
  subjects.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int thread = i / 40, place = i % 40;
    ids.push_back("<" + std::to_string(i) + ".bench@example.invalid>");
    std::string r;
    if (place > 0) {
      if (thread % 10 == 0) r = "<gone" + std::to_string(thread) + "@example.invalid> ";
      const int parent = thread * 40 + (place - 1) / 2;
      r += "<" + std::to_string(thread * 40) + ".bench@example.invalid> <" + std::to_string(parent) +
           ".bench@example.invalid>";
    }
    refs.push_back(r);
    subjects.push_back((place ? "Re: Topic " : "Topic ") + std::to_string(thread));
  }
  std::vector<ThreadArticle> million;
  million.reserve(count);
  for (int i = 0; i < count; ++i) million.push_back({ids[i], refs[i], "", subjects[i], 1000000000 + i});
  const double millionMs = BestMs(million, 3, roots);
  std::fprintf(stderr, "1,000,000: %zu threads\n", roots);

  std::printf("news.thread_tree_16k_ms %.2f ms\n", bigMs);
  std::printf("news.thread_tree_1m_ms %.1f ms\n", millionMs);
}
