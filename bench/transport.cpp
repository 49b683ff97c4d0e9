// Transport benchmarks, each compared with a baseline taken in the same run:
//   transport.wait_cpu_share   CPU time while ReadReply waits on a silent
//                              peer, as a share of the wall time (percent)
//   transport.readline_vs_read reading 200 MB of 80-byte lines through
//                              ReadDataLine against a plain read() loop over
//                              the same bytes from the same kind of peer;
//                              the median of 15 paired rounds
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/settings.h"
#include "net/lineconnection.h"

namespace {

constexpr std::size_t kTotalBytes = 200u * 1000u * 1000u;
constexpr std::size_t kBlockLines = 12500;  // 1 MB
constexpr std::size_t kLineBytes = 80;  // 78 characters and CR LF

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What a peer sends: `block` `repeats` times, then `tail`. A stream made
// of one block repeated needs no copy of its whole length in memory.
struct Stream {
  std::string block;
  std::size_t repeats = 0;
  std::string tail;
  std::size_t Size() const { return block.size() * repeats + tail.size(); }
};

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// A peer in a child process: accepts one connection, then either writes
// the stream and closes, or (with an empty stream) stays silent until the
// client closes. Returns the port; the child's pid goes to `pid`.
std::uint16_t StartPeer(const Stream& stream, pid_t& pid) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    std::perror("bench peer");
    std::exit(1);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  pid = fork();
  if (pid == 0) {
    int c = accept(fd, nullptr, nullptr);
    if (stream.Size() == 0) {
      char buf[256];
      while (read(c, buf, sizeof buf) > 0) {
      }
    } else {
      bool ok = true;
      for (std::size_t i = 0; ok && i < stream.repeats; ++i) ok = WriteAll(c, stream.block);
      if (ok) WriteAll(c, stream.tail);
    }
    close(c);
    _exit(0);
  }
  close(fd);
  return ntohs(a.sin_port);
}

void Finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
}

// 200 MB of 80-byte lines (1 MB blocks), ended by the line ".".
Stream MakeLines() {
  std::string line(kLineBytes - 2, 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = char('a' + i % 26);
  line += "\r\n";
  Stream s;
  for (std::size_t i = 0; i < kBlockLines; ++i) s.block += line;
  s.repeats = kTotalBytes / s.block.size();
  s.tail = ".\r\n";
  return s;
}

double TimeReadDataLine(const Stream& bytes, std::size_t& lines) {
  pid_t pid;
  std::uint16_t port = StartPeer(bytes, pid);
  LineConnection c;
  if (!c.Open("127.0.0.1:" + std::to_string(port), 119)) std::exit(1);
  double start = Now();
  std::string line;
  lines = 0;
  while (ReadDataLine(c, line)) {
    if (UnstuffDataLine(line)) break;
    ++lines;
  }
  double elapsed = Now() - start;
  c.Close();
  Finish(pid);
  return elapsed;
}

double TimePlainRead(const Stream& bytes, std::size_t& total) {
  pid_t pid;
  std::uint16_t port = StartPeer(bytes, pid);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  double start = Now();
  char buf[NetSocket::kBufferSize];
  total = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += std::size_t(n);
  }
  double elapsed = Now() - start;
  close(fd);
  Finish(pid);
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  Settings.debug = false;

  // Waiting on a silent peer.
  {
    Settings.timeout = 5;
    pid_t pid;
    std::uint16_t port = StartPeer(Stream{}, pid);
    LineConnection c;
    if (!c.Open("127.0.0.1:" + std::to_string(port), 119)) return 1;
    double wall0 = Now(), cpu0 = CpuSeconds();
    std::string reply = ReadReply(c);
    double wall = Now() - wall0, cpu = CpuSeconds() - cpu0;
    c.Close();
    Finish(pid);
    if (reply != "599 Command time out") return 1;
    std::printf("transport.wait_s %.2f s\n", wall);
    std::printf("transport.wait_cpu_share %.3f percent\n", 100.0 * cpu / wall);
  }

  // Line reading against plain reads.
  {
    Settings.timeout = 600;
    Stream bytes = MakeLines();
    std::size_t lines = 0, total = 0;
    // Paired rounds: each round times both readers back to back, in turns
    // of order, under the same machine load; the figure is the median of
    // the rounds' ratios, so a round disturbed by other work does not
    // decide it. The best round of each reader is printed beside it.
    constexpr int kRounds = 15;
    std::vector<double> lineTimes, readTimes, ratios;
    for (int round = 0; round < kRounds; ++round) {
      double l = 0, r = 0;
      if (round % 2 == 0) {
        l = TimeReadDataLine(bytes, lines);
        r = TimePlainRead(bytes, total);
      } else {
        r = TimePlainRead(bytes, total);
        l = TimeReadDataLine(bytes, lines);
      }
      lineTimes.push_back(l);
      readTimes.push_back(r);
      ratios.push_back(l / r);
    }
    double lineBest = *std::min_element(lineTimes.begin(), lineTimes.end());
    double readBest = *std::min_element(readTimes.begin(), readTimes.end());
    if (total != bytes.Size() || lines != bytes.repeats * kBlockLines) {
      std::fprintf(stderr, "transport: short read (%zu lines, %zu bytes)\n", lines, total);
      return 1;
    }
    std::printf("transport.readline_s %.3f s\n", Median(lineTimes));
    std::printf("transport.read_s %.3f s\n", Median(readTimes));
    std::printf("transport.readline_vs_read %.2f ratio\n", Median(ratios));
    std::printf("transport.readline_best_s %.3f s\n", lineBest);
    std::printf("transport.read_best_s %.3f s\n", readBest);
  }
  return 0;
}
