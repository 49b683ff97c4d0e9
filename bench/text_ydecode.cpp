// yEnc against uudecode with Kestrel's own decoders: 50 MB of "=ybegin"
// lines through YDecoder and 50 MB of uuencoded lines through UuDecoder,
// line by line as Extract feeds them, best of five, alternating.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

#include "text/uudecode.h"
#include "text/uuencode.h"
#include "text/ydecode.h"

namespace {

// Compares the speed of YDecoder and UuDecoder on random data held in memory, with about 50 MB of
// encoded text for each. Both texts are built before any timing; then the decoders take turns for
// five rounds, writing into a temporary directory, and the best time of each is kept. A decoder
// that reports failure doesn't stop the run but makes the program exit with 1.
double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works with any decoder that has FeedLine, EndOfItem and Finish; the caller must have called
// Start. Lines are views into the text without their newline. A last line without one is still
// fed, and a final newline adds no empty line: "a\nb" and "a\nb\n" both give "a" and "b".
template <typename Decoder>
void FeedLines(const std::string& text, Decoder& d) {
  std::string_view all(text);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t nl = all.find('\n', at);
    if (nl == std::string_view::npos) nl = all.size();
    d.FeedLine(all.substr(at, nl - at));
    at = nl + 1;
  }
  d.EndOfItem();
  d.Finish();
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the final name into the string
  // itself, which is why tmpl.data() is passed and tmpl is used afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrel-bench-yencXXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  std::string dir = tmpl + "/";
  const std::size_t encodedBytes = 50u * 1000 * 1000;
  std::mt19937 rng(1);

  // uuencode: 45 bytes a line of 61 characters and its line end.
  std::string uu = "begin 644 bench.uu.bin\n";
  unsigned char line[45];
  // Adds whole lines of 62 bytes, so the text passes the target by less than one line before the
  // trailer is added.
  while (uu.size() < encodedBytes) {
    for (auto& b : line) b = static_cast<unsigned char>(rng());
    uu += EncodeDataLine(line, 45);
    uu += '\n';
  }
  uu += "`\nend\n";

  // yEnc (lines of 128), encoded by GMime, about as many encoded bytes.
  std::string data(encodedBytes / 103 * 100, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // yEnc turns an escaped byte into two. Few byte values need that, so with random data twice the
  // size leaves ample room for the line ends too.
  std::string body(data.size() * 2 + 1024, '\0');
  int state = GMIME_YENCODE_STATE_INIT;
  guint32 pcrc = GMIME_YENCODE_CRC_INIT, crc = GMIME_YENCODE_CRC_INIT;
  g_mime_init();
  std::size_t n = g_mime_yencode_step(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      reinterpret_cast<unsigned char*>(body.data()), &state, &pcrc, &crc);
  // Closing continues where the step stopped, with the same state and checksums, and n becomes the
  // full encoded length.
  n += g_mime_yencode_close(nullptr, 0, reinterpret_cast<unsigned char*>(body.data()) + n, &state, &pcrc, &crc);
  body.resize(n);
  char end[96];
  // Size and checksum describe the raw data, not the encoded text; %08x keeps the leading zeros of
  // the checksum.
  std::snprintf(end, sizeof end, "=yend size=%zu crc32=%08x\n", data.size(), GMIME_YENCODE_CRC_FINAL(crc));
  // "=yend" must start a line of its own, so a newline is put in only when the body doesn't
  // already end with one.
  std::string y = "=ybegin line=128 size=" + std::to_string(data.size()) + " name=bench.y.bin\n" + body +
                  (body.empty() || body.back() == '\n' ? "" : "\n") + end;

  double yenc = 1e9, uudec = 1e9;
  bool ok = true;
  for (int round = 0; round < 5; ++round) {
    // Extract never replaces a file: the last round's outputs go first.
    ::unlink((dir + "bench.y.bin").c_str());
    ::unlink((dir + "bench.uu.bin").c_str());
    // The decoder is created and destroyed inside the timed function, so setting up and finishing
    // the output count for both decoders alike.
    yenc = std::min(yenc, Seconds([&] {
      YDecoder d;
      d.Start(dir);
      FeedLines(y, d);
      if (d.Failed()) {
        std::fprintf(stderr, "yEnc failed: %s\n", d.Error().c_str());
        ok = false;
      }
    }));
    uudec = std::min(uudec, Seconds([&] {
      UuDecoder d;
      d.Start(dir);
      FeedLines(uu, d);
      if (d.Failed()) {
        std::fprintf(stderr, "uudecode failed: %s\n", d.Error().c_str());
        ok = false;
      }
    }));
  }
  std::printf("text.ydecode_ms %.1f ms\n", yenc * 1000);
  std::printf("text.ydecode_uudecode_ms %.1f ms\n", uudec * 1000);
  std::printf("text.ydecode_vs_uudecode %.3f ratio\n", yenc / uudec);
  // The two inputs are only about equal in size, so both sizes are printed next to the ratio of
  // the times.
  std::printf("text.ydecode_encoded_mb %.1f MB\n", y.size() / 1e6);
  std::printf("text.ydecode_uuencoded_mb %.1f MB\n", uu.size() / 1e6);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return ok ? 0 : 1;
}
