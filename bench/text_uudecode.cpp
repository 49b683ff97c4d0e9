// Decoding 50 MB of uuencoded lines with UuDecoder against sharutils
// uudecode on the same input.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "text/uudecode.h"
#include "text/uuencode.h"

namespace {

// Generates a uuencoded file of about 50 MB and decodes it in turns with UuDecoder and with the
// uudecode command, keeping the best time of three for each. Both timings include reading the
// input and writing the output; the command's also includes starting a shell and a process. At the
// end the two outputs are compared byte by byte, and that comparison decides the exit status.
double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Reads blocks of 64 KB and cuts them into lines without their newline. A line that lies within
// one block is passed as a view, with no copy; one that crosses a block border is gathered in
// carry first. If a block ends in "M12" and the next starts with "34\n", the decoder gets "M1234".
double DecodeWithUuDecoder(const std::string& input, const std::string& outDir) {
  auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(input.c_str(), "rb");
  if (!f) return -1;
  UuDecoder d;
  d.Start(outDir);
  std::string buffer(1 << 16, '\0');
  std::string carry;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    std::string_view chunk(buffer.data(), got);
    std::size_t at = 0;
    for (;;) {
      std::size_t nl = chunk.find('\n', at);
      if (nl == std::string_view::npos) {
        carry.append(chunk.substr(at));
        break;
      }
      if (carry.empty()) {
        d.FeedLine(chunk.substr(at, nl - at));
      } else {
        carry.append(chunk.substr(at, nl - at));
        d.FeedLine(carry);
        carry.clear();
      }
      at = nl + 1;
    }
  }
  // Without this, a last line that has no newline would be lost.
  if (!carry.empty()) d.FeedLine(carry);
  std::fclose(f);
  // Both closing calls come before the clock is read, so finishing the output is part of the time.
  d.EndOfItem();
  d.Finish();
  if (d.Failed()) std::fprintf(stderr, "decode failed: %s\n", d.Error().c_str());
  return Seconds(start);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kestrel-bench-uuXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = std::string(tmpl) + "/";
  // About 37.5 MB of data is 50 MB of encoded lines (61 bytes + newline per 45).
  const std::size_t dataBytes = 50u * 1000 * 1000 / 62 * 45;
  std::mt19937 rng(1);
  std::string encoded;
  encoded.reserve(dataBytes / 45 * 62 + 100);
  encoded += "begin 644 bench.bin\n";
  unsigned char line[45];
  for (std::size_t done = 0; done < dataBytes; done += 45) {
    for (auto& b : line) b = static_cast<unsigned char>(rng());
    encoded += EncodeDataLine(line, 45);
    encoded += '\n';
  }
  // The lone backtick is a line of length zero, which marks the end of the data before "end".
  encoded += "`\nend\n";
  std::string input = dir + "bench.uu";
  std::FILE* f = std::fopen(input.c_str(), "wb");
  std::fwrite(encoded.data(), 1, encoded.size(), f);
  std::fclose(f);

  std::string ourDir = dir + "ours/";
  std::string cmd = "mkdir -p '" + ourDir + "'";
  if (std::system(cmd.c_str()) != 0) return 1;
  // Best of three for each, alternating, so cache effects fall alike.
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Extract never replaces a file: the last round's output goes first.
    ::unlink((ourDir + "bench.bin").c_str());
    double t = DecodeWithUuDecoder(input, ourDir);
    if (t < ours) ours = t;
    auto start = std::chrono::steady_clock::now();
    // With -o the command ignores the name in the begin line, so its output lands in the
    // benchmark's directory and not in the current one.
    std::string run = "uudecode -o '" + dir + "sharutils.bin' '" + input + "'";
    if (std::system(run.c_str()) != 0) {
      std::fprintf(stderr, "sharutils uudecode failed\n");
      return 1;
    }
    double s = Seconds(start);
    if (s < theirs) theirs = s;
  }
  // cmp exits with 0 only for identical files. It has to run before the directory is deleted, and
  // it sees the outputs of the last round.
  std::string cmp = "cmp -s '" + ourDir + "bench.bin' '" + dir + "sharutils.bin'";
  bool same = std::system(cmp.c_str()) == 0;
  std::printf("text.uudecode_ms %.1f ms\n", ours * 1000);
  std::printf("text.uudecode_sharutils_ms %.1f ms\n", theirs * 1000);
  std::printf("text.uudecode_vs_sharutils %.3f ratio\n", ours / theirs);
  std::printf("text.uudecode_same_output %d bool\n", same ? 1 : 0);
  std::string clean = "rm -rf '" + dir + "'";
  (void)std::system(clean.c_str());
  return same ? 0 : 1;
}
