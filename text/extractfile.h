// Files written by Extract: only inside the chosen directory, never through
// a planted symbolic link, device or pipe, never executable.
#pragma once

#include <string>

// Creates (or empties) the regular file at `path` with mode 0644 and
// returns its descriptor, or -1.
int CreateExtractFile(const std::string& path);

// Writes all of `size` bytes at `offset`; false on error.
bool WriteAllAt(int fd, const char* data, std::size_t size, long long offset);
