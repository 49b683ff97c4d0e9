// Shared helpers for the engine tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/busy.h"
#include "base/prompts.h"
#include "text/articletext.h"
#include "text/uudecode.h"

// A fresh directory under $TMPDIR (ends in "/"), removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The value of a variable the test-server harness sets. A missing variable
// makes the calling test fail loudly (the servers were not started).
std::string RequireEnv(const char* name);

// TLS against the harness: the tests trust the harness's throw-away CA
// (through SSL_CERT_FILE, which OpenSSL's default store reads), and its
// certificate files are served by scripted peers.
void TrustTestCa();
std::string TlsFile(const std::string& name);  // KESTREL_TLS_DIR + "/" + name
// The SHA-256 fingerprint of a PEM certificate file ("AB:CD:...").
std::string CertificateFingerprintOf(const std::string& pemPath);

// `n` bytes of reproducible random content.
std::string RandomBytes(std::size_t n, unsigned seed);
// `n` bytes that are a JPEG picture by their start (a JFIF header, then
// reproducible random bytes): content the desktop may open.
std::string JpegBytes(std::size_t n, unsigned seed);

// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);

// The lines sharutils uuencode writes for `data` named `name` (its work
// files in `dir`, a TempDir's path).
std::vector<std::string> SharutilsEncode(const TempDir& dir, const std::string& data, const std::string& name);

// The parts uuenview writes for `data` named `name`, `linesPerPart` lines
// each, in its layout ("_=_ Part 002 of 003 of file name" before the data):
// the lines of each part file.
std::vector<std::vector<std::string>> UuenviewParts(const TempDir& dir, const std::string& data,
                                                    const std::string& name, int linesPerPart);

// A prompter that records every box (caption + "|" + text) and answers from
// a list, then with Cancel; inputs are cancelled.
class ScriptedPrompter : public Prompter {
 public:
  std::vector<Answer> answers;
  std::vector<std::string> asked;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override;
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

// A busy host without windows that records the captions shown, in order.
struct BusyCaptions : BusyWindowHost {
  std::vector<std::string> captions;
  void CreateWindow(bool) override {}
  void SetCaption(std::string_view text) override { captions.emplace_back(text); }
  void SetText(std::string_view) override {}
  void DestroyWindow() override {}
  bool MainWindowEnabled() override { return true; }
  void SetMainWindowEnabled(bool) override {}
};

// Items for an extraction held in memory, never cancelled.
class ItemList : public ExtractItemSource {
 public:
  std::vector<ArticleText> items;
  int ItemCount() override { return static_cast<int>(items.size()); }
  const ArticleText* LoadItem(int i) override { return &items[static_cast<std::size_t>(i)]; }
  bool Cancelled() override { return false; }
};

// A desktop that records what it was asked to open.
struct RecordingOpener : FileOpener {
  std::vector<std::string> opened;
  bool OpenWithDesktop(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
};
