// Loading a MIME article: a 1 MB message whose UTF-8 text is base64-encoded
// against a 1 MB plain message of the same text, both through the mail
// item loader (display lines, word wrap on), best of several runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gmime/gmime.h>

#include "base/safefile.h"
#include "mail/mailstore.h"
#include "base/hooks.h"

namespace {

// The lowest time is kept, as other load on the machine can only add to a run. With runs at 0 the
// starting value 1e9 would come back.
double Seconds(const std::function<void()>& work, int runs = 7) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

std::string Base64Lines(const std::string& bytes) {
  // Room for four characters per three bytes, two more per 57-byte line, and 16 spare for padding
  // and rounding: 57 bytes get 76 + 2 + 16 = 94. The encoder writes straight into this buffer
  // without knowing its size, so it must never be too small.
  std::string out(bytes.size() * 4 / 3 + bytes.size() / 57 * 2 + 16, '\0');
  int state = 0;
  guint32 save = 0;
  // The closing form of the encoder also flushes the last one or two bytes with their padding.
  // State and save must start at zero, and the returned length cuts the buffer down to what was
  // written.
  std::size_t n = g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      bytes.size(), reinterpret_cast<unsigned char*>(out.data()),
                                                      &state, &save);
  out.resize(n);
  std::string crlf;
  // The encoder ends its lines with a bare newline; the folder file uses CRLF throughout.
  for (char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kestrel-bench-mimeXXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string dir = std::string(pattern) + "/";
  // GMime has to be initialised before the store makes any use of it.
  g_mime_init();
  // About 1 MB of UTF-8 text in lines of 60 to 75 bytes.
  const std::string lines[] = {
      "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, the figures for M\xc3\xa4rz are in at last.",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 and some plain words after it, to wrap.",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! The quick brown fox jumps over the dog.",
      "> Quoted text follows: na\xc3\xafve caf\xc3\xa9 \xe2\x82\xac 5, nothing changed at all here.",
  };
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i) text += lines[i % 4] + "\n";
  // Both messages are 1 MB as stored: the encoded one holds three quarters
  // of the text, as base64 takes four bytes for three.
  std::string part = text.substr(0, text.find('\n', 1000000 / 78 * 57) + 1);
  // A base64 line takes 78 bytes with its CRLF and holds 57 bytes of text. 1000000 / 78 is 12,820
  // lines, times 57 is offset 730,740; the cut is at the first newline from there, so no line or
  // UTF-8 character is split.
  std::string plainBody, base64Body = Base64Lines(part);
  for (char c : text) plainBody += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string header = "From: Sender <s@example.org>\r\nTo: r@example.org\r\nDate: Mon, 1 Jan 2024 10:00:00 GMT\r\n";
  std::string folder = "/title Bench\r\n";
  folder += "From sender Mon, 1 Jan 2024 10:00:00 GMT\r\n" + header + "Subject: plain\r\nX-status: N\r\n\r\n" +
            plainBody;
  const std::string& encoded = base64Body;
  folder += "From sender Mon, 1 Jan 2024 10:00:00 GMT\r\n" + header +
            "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\nX-status: N\r\n\r\n" +
            encoded;
  {
    int fd = ::open((dir + "MAIL0B0C.MFL").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    WriteAll(fd, folder);
    ::close(fd);
  }
  // The empty hook swallows reported errors, so trouble shows only in the item check below or in
  // the line counts on stderr.
  SetReportErrorHook([](std::string_view) {});
  MailStore store(dir);
  store.LoadFolders();
  store.SelectFolder(store.FindFolder("Bench"));
  // The timing below picks items by position, 0 for the plain message and 1 for the encoded one,
  // which is the order they were written in. Sorting could swap them and turn the ratio round.
  store.SetSortMode(ItemSortMode::Unsorted);
  store.ScanFolder();
  // Both items must exist before SelectItem(0) and SelectItem(1) are timed.
  if (store.items.Count() != 2) {
    std::fprintf(stderr, "expected 2 items, found %zu\n", store.items.Count());
    return 1;
  }
  std::size_t plainLines = 0, mimeLines = 0;
  // Alternating, so cache effects fall alike.
  double plain = 1e9, mime = 1e9;
  // Three rounds of seven runs give 21 loads of each message, and the lowest of them counts.
  for (int round = 0; round < 3; ++round) {
    plain = std::min(plain, Seconds([&] {
      // Selecting the item is part of the timed work, so every run goes through selection and
      // loading again.
      store.SelectItem(0);
      store.LoadItemText({.wordWrap = true});
      plainLines = store.itemText.textLines.Count();
    }));
    mime = std::min(mime, Seconds([&] {
      store.SelectItem(1);
      store.LoadItemText({.wordWrap = true});
      mimeLines = store.itemText.textLines.Count();
    }));
  }
  std::printf("mime.load_plain_ms %.2f ms\n", plain * 1000);
  std::printf("mime.load_base64_utf8_ms %.2f ms\n", mime * 1000);
  // Above 1 the encoded message is the slower: 6 ms against 4 ms prints 1.500.
  std::printf("mime.load_vs_plain %.3f ratio\n", mime / plain);
  std::printf("mime.load_plain_bytes %zu bytes\n", plainBody.size());
  std::printf("mime.load_base64_bytes %zu bytes\n", encoded.size());
  // The counts are expected to differ, since the encoded message holds only about three quarters
  // of the text.
  std::fprintf(stderr, "display lines: plain %zu, mime %zu\n", plainLines, mimeLines);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
