// Shared helpers for the engine tests.
#pragma once

#include <string>
#include <vector>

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
