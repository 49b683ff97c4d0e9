// The search of mail: one folder of 20,000 messages (about 60 MB: plain
// text mostly, one in ten MIME, half of those quoted-printable, half base64
// text) searched for a word that 20 of them hold, 10 of those only once
// decoded. The decoding of the encoded messages that do not match as
// stored is most of the time: KESTREL_BENCH_ENCODED_SHARE=N makes one in N
// of them encoded (20 by default for one in ten MIME) to see how it grows.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/safefile.h"
#include "mail/mailsearch.h"
#include "mail/mailstore.h"

namespace {

// Each group of three bytes is packed into 24 bits and read out as four 6-bit indexes into k.
// Missing bytes at the end count as zero and their places become '=': "Hi" packs to 0x486900,
// giving indexes 18, 6 and 36, and so "SGk=".
std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t col = 0;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
    // 19 groups of four characters fill a line of 76, which is 57 bytes of input.
    if ((col += 4) >= 76) {
      out += "\r\n";
      col = 0;
    }
  }
  return out + "\r\n";
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kestrel-bench-mailsearch-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) return 1;
  const std::string dir = std::string(made) + "/";
  const std::string path = dir + "MAIL5EA7.MFL";
  // No line begins with "From ", the mark that starts a message in the folder, so the bodies
  // cannot split a message in two.
  const std::string lines[] = {
      "Further to what we said on the phone, the figures for March are in.",
      "The quick brown fox jumps over the lazy dog, again and again and again.",
      "Quoted text follows. From what I remember, nothing changed at all.",
      "> Forwarded notes: Fred, Frank and Fiona will be there on Friday.",
      "Thanks, and best regards to everyone in the office on the fifth floor.",
  };
  std::string file = "/title Searched\r\n";
  unsigned seed = 7;
  // The fixed seed makes the same folder on every run, so times can be compared. The unsigned
  // product wraps at 32 bits by design, and the lowest 8 bits are dropped because they repeat
  // soonest in this kind of generator.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  int planted = 0;
  // A value of 0, or text that atoi cannot read, turns the regular encoding off; the base64 of
  // every second planted message stays.
  const int share = std::getenv("KESTREL_BENCH_ENCODED_SHARE") ? std::atoi(std::getenv("KESTREL_BENCH_ENCODED_SHARE")) : 20;
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    const int count = 30 + static_cast<int>(next() % 20);
    for (int l = 0; l < count; ++l) body += lines[next() % 5] + "\r\n";
    // This holds for i = 500, 1500 and so on up to 19500, which makes 20 planted messages.
    const bool plant = i % 1000 == 500;
    if (plant) body += "A sighting of a ptarmigan on the ridge.\r\n";
    std::string header = "From: Writer " + std::to_string(i % 400) + " <w" + std::to_string(i % 400) +
                         "@example.org>\r\nTo: me@example.org\r\nSubject: Report " + std::to_string(i) +
                         "\r\nDate: Mon, 1 Jan 2024 10:00:00 GMT\r\nMessage-ID: <" + std::to_string(i) +
                         "@example.org>\r\nX-status: R\r\n";
    // With a share of 20, messages with i % 20 == 3 become quoted-printable and those with i % 20
    // == 13 base64, 1,000 of each. Planted ones have i % 20 == 0 and miss both, so the i % 2000 ==
    // 500 test below encodes 10 of them.
    if (share > 0 && i % share == 3 % share) {
      header += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n";
      std::string qp;
      // The lines are ASCII and shorter than 76 characters, so '=' is the one character that would
      // need an escape, and no soft line breaks are needed.
      for (char c : body) qp += c == '=' ? std::string("=3D") : std::string(1, c);
      body = qp;
    } else if ((share > 0 && i % share == (share / 2 + 3) % share) || (plant && i % 2000 == 500)) {
      header += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: base64\r\n";
      body = Base64(body);
    }
    if (plant) ++planted;
    // The header already ends its last line, so the extra CRLF makes the blank line that closes
    // it; the one after the body parts it from the next "From " line.
    file += "From w@example.org Mon Jan  1 10:00:00 2024\r\n" + header + "\r\n" + body + "\r\n";
  }
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    WriteAll(fd, file);
    ::close(fd);
  }
  std::fprintf(stderr, "%zu bytes, %d planted\n", file.size(), planted);
  MailStore store(dir);
  store.LoadFolders();
  double best = 1e18;
  std::size_t found = 0;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // The word is planted in lower case and searched with a capital, so the full count is reached
    // only if the search ignores case.
    found = SearchMailFolders(store, "Ptarmigan").hits.size();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::fprintf(stderr, "%zu found\n", found);
  // A wrong count gives only a warning; the time is still printed, so look at stderr before
  // trusting the figure.
  if (found != static_cast<std::size_t>(planted)) std::fprintf(stderr, "warning: expected %d\n", planted);
  std::system(("rm -rf '" + dir + "'").c_str());
  std::printf("mail.search_20k_ms %.2f ms\n", best);
}
