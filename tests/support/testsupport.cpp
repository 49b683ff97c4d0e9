/*
 * Gives tests their files, reproducible content, scripted dialog answers and reference encodings.
 * The encoders write their input into a directory the test owns, run an external tool through the
 * shell and return its output split into lines. Failed environment lookups and failed commands are
 * recorded as non-fatal GoogleTest failures, so the helper carries on and still returns a value.
 */
#include "support/testsupport.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/tls.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <cstdio>

#include "base/textfile.h"

#include <gtest/gtest.h>

// mkdtemp overwrites the six X's in place, hence the writable, NUL-terminated copy. An empty
// TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(buf.data()) + "/";
}

// Owner rights are added back first, because a test may have removed them from the directory and
// its entries could then not be deleted. Only the top directory gets this. The error_code
// overloads keep file system errors from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string RequireEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << "environment variable " << name
                  << " is not set: the test servers are not running (start them with "
                     "scripts/servers start, or run scripts/test)";
    return {};
  }
  return v;
}

// The header's length is given explicitly because it contains NUL bytes. It overwrites the start
// rather than being prepended, so the size stays n: n = 8 yields just the first 8 header bytes.
std::string JpegBytes(std::size_t n, unsigned seed) {
  static const std::string kStart("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  std::string bytes = RandomBytes(n, seed);
  bytes.replace(0, std::min(n, kStart.size()), kStart.substr(0, std::min(n, kStart.size())));
  return bytes;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

Answer ScriptedPrompter::Ask(std::string_view caption, std::string_view text, Buttons, Icon) {
  asked.push_back(std::string(caption) + "|" + std::string(text));
  if (answers.empty()) return Answer::Cancel;
  Answer a = answers.front();
  answers.erase(answers.begin());
  return a;
}

void TrustTestCa() { ::setenv("SSL_CERT_FILE", RequireEnv("KESTREL_TLS_CA").c_str(), 1); }

std::string TlsFile(const std::string& name) { return RequireEnv("KESTREL_TLS_DIR") + "/" + name; }

std::string CertificateFingerprintOf(const std::string& pemPath) {
  std::string text = ReadFileBytes(pemPath);
  // The BIO reads from text's buffer without copying it, so text must outlive it.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string out;
  if (cert && X509_digest(cert, EVP_sha256(), digest, &length) == 1) out = FingerprintText(digest, length);
  X509_free(cert);
  return out;
}

// Only LF ends a line, so a CR stays; "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> SharutilsEncode(const TempDir& dir, const std::string& data, const std::string& name) {
  WriteFileBytes(dir / "plain.in", data);
  std::string cmd = "uuencode '" + (dir / "plain.in") + "' '" + name + "' > '" + (dir / "sh.uu") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return SplitLines(ReadFileBytes(dir / "sh.uu"));
}

std::vector<std::vector<std::string>> UuenviewParts(const TempDir& dir, const std::string& data,
                                                    const std::string& name, int linesPerPart) {
  std::string work = dir / "uuenview";
  // Starting empty keeps part files of an earlier, longer run from being counted below.
  std::string cmd = "rm -rf '" + work + "' && mkdir '" + work + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  WriteFileBytes(work + "/" + name, data);
  cmd = "cd '" + work + "' && uuenview -u -" + std::to_string(linesPerPart) + " -od . '" + name + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // Cut at the first dot: "photo.jpg" is looked for as photo.001, photo.002 and so on, up to the
  // first gap.
  std::string base = name.substr(0, name.find('.'));
  std::vector<std::vector<std::string>> parts;
  for (int p = 1;; ++p) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", p);
    std::string file = work + "/" + base + suffix;
    if (!FileExists(file)) break;
    parts.push_back(SplitLines(ReadFileBytes(file)));
  }
  return parts;
}
