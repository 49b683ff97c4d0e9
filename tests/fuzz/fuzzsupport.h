// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

// A scratch directory for the life of the fuzzing process (ends in "/"),
// removed at exit. It is in memory (/dev/shm) where the system has that and
// TMPDIR does not say otherwise: the targets that save files write and
// rename thousands of them a second, and a disk's journal would be most of
// their time.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = root + "/kestrel-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return std::string(buf.data()) + "/";
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }) == 0;
  }();
  (void)cleanup;
  return dir;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The bytes of a file ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// True when the UTF-8 text holds a bidirectional control or a zero-width
// character (what a safe file name never holds).
inline bool HasInvisible(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]),
                        c = static_cast<unsigned char>(text[i + 2]);
    if (a == 0xE2 && b == 0x80 && ((c >= 0x8B && c <= 0x8F) || (c >= 0xAA && c <= 0xAE))) return true;
    if (a == 0xE2 && b == 0x81 && c >= 0xA6 && c <= 0xA9) return true;
    if (a == 0xEF && b == 0xBB && c == 0xBF) return true;
  }
  return false;
}

// Files a user keeps in the directory Extract writes into: two start-up
// dot-files, a file of theirs and a symbolic link to a file elsewhere.
// Planted once; Untouched() tells whether they are all as planted.
struct PlantedFiles {
  std::string dir, victim;
  explicit PlantedFiles(const std::string& directory)
      : dir(directory), victim(directory + "../victim-" + std::to_string(::getpid())) {
    WriteFile(dir + ".bashrc", "bashrc");
    WriteFile(dir + ".profile", "profile");
    WriteFile(dir + "existing.txt", "existing");
    WriteFile(victim, "victim");
    ::unlink((dir + "planted.txt").c_str());
    if (::symlink(victim.c_str(), (dir + "planted.txt").c_str()) != 0) std::abort();
  }
  static bool IsPlanted(const std::string& name) {
    return name == ".bashrc" || name == ".profile" || name == "existing.txt" || name == "planted.txt";
  }
  bool Untouched() const {
    char target[4096];
    ssize_t n = ::readlink((dir + "planted.txt").c_str(), target, sizeof target);
    return ReadFile(dir + ".bashrc") == "bashrc" && ReadFile(dir + ".profile") == "profile" &&
           ReadFile(dir + "existing.txt") == "existing" && ReadFile(victim) == "victim" && n > 0 &&
           std::string(target, static_cast<std::size_t>(n)) == victim;
  }
};

// The input cut into lines at LF (a CR before the LF stays in the line, as
// a server line read without its terminator would not have it; callers
// strip it when they want).
inline std::vector<std::string_view> SplitLines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (!data.empty()) {
    std::size_t lf = data.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(data);
      break;
    }
    std::string_view line = data.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    data.remove_prefix(lf + 1);
  }
  return lines;
}

// Takes a leading byte as a small number (0 when the input is empty).
inline unsigned TakeByte(std::string_view& data) {
  if (data.empty()) return 0;
  unsigned b = static_cast<unsigned char>(data.front());
  data.remove_prefix(1);
  return b;
}

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

}  // namespace fuzz

// Flushing to the disk is the slowest thing a save does and proves nothing
// about parsing: a fuzz target that includes this header (one source file
// per target) runs with fsync and fdatasync as no-ops.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
