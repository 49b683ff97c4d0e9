/*
 * Turns a Message-ID into a Cancel-Lock or Cancel-Key value with libcanlock, under one secret kept
 * on disk. Both public functions go through Made, which asks Secret for the key on each call, so
 * nothing is held between calls. Secret reads the file first and makes a new one only when none
 * exists. A failure at any step ends in an empty string.
 */
#include "news/cancellock.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <canlock.h>
}

#include "base/safefile.h"
#include "base/settings.h"
#include "base/textfile.h"

namespace {

constexpr std::size_t kSecretBytes = 32;

std::string SecretPath() { return MailDir + "NEWS.KEY"; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The secret from the file; false when the file is missing, unreadable or
// holds no secret.
bool ReadSecret(std::string& secret) {
  TextReader reader(256);
  if (!reader.Open(SecretPath())) return false;
  std::string line;
  bool read = reader.ReadLine(line, 255);
  reader.Close();
  // The exact length, 64 digits for 32 bytes, also guarantees that line[i + 1] exists for every i
  // the loop takes.
  if (!read || line.size() != 2 * kSecretBytes) return false;
  secret.clear();
  for (std::size_t i = 0; i < line.size(); i += 2) {
    int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The pair "3f" gives 3 * 16 + 15 = 63.
    secret += static_cast<char>(hi * 16 + lo);
  }
  std::fill(line.begin(), line.end(), '\0');
  return true;
}

bool MakeSecret(std::string& secret) {
  secret.assign(kSecretBytes, '\0');
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from what it has.
  while (got < kSecretBytes) {
    ssize_t n = getrandom(secret.data() + got, kSecretBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : secret) {
    text += kHex[c >> 4];
    text += kHex[c & 15];
  }
  FileReplacer out;
  // Success needs the commit too: a lock made with a secret that was not stored could not be
  // opened by a later cancel.
  bool ok = out.Begin(SecretPath()) && out.WriteLine(text) && out.Commit();
  std::fill(text.begin(), text.end(), '\0');
  return ok;
}

bool Secret(std::string& secret) {
  if (ReadSecret(secret)) return true;
  // A file that is there but not understood is not replaced: it may still
  // be needed, and a new secret could not open the locks made with it.
  if (FileExists(SecretPath())) return false;
  return MakeSecret(secret);
}

std::string Made(char* (*make)(cl_hash_version, const unsigned char*, std::size_t,
                               const unsigned char*, std::size_t),
                 const std::string& messageId) {
  if (messageId.empty()) return std::string();
  std::string secret;
  if (!Secret(secret)) return std::string();
  // The library hands over an allocated string, which is copied and then freed here.
  char* text = make(CL_SHA256, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                    reinterpret_cast<const unsigned char*>(messageId.data()), messageId.size());
  std::fill(secret.begin(), secret.end(), '\0');
  if (!text) return std::string();
  std::string result = text;
  std::free(text);
  return result;
}

}  // namespace

std::string CancelLockFor(const std::string& messageId) { return Made(cl_get_lock, messageId); }

std::string CancelKeyFor(const std::string& messageId) { return Made(cl_get_key, messageId); }
