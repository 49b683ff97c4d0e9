// Files written by Extract: only inside the chosen directory under a name
// made safe, always new (never replacing a file, never through a planted
// symbolic link, device or pipe), never executable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The file name a sender gave (a begin line's rest, a MIME filename, a yEnc
// name) made safe to create in the chosen directory:
//  - bidirectional controls (U+202A-U+202E, U+2066-U+2069) and invisible
//    characters (zero-width spaces and joiners, U+200B-U+200F, U+2060,
//    U+FEFF, U+180E, U+061C, the soft hyphen) are removed before anything
//    else, so what the user reads is what the file is called;
//  - only the last component after "/", "\" or ":" is kept, blanks trimmed;
//  - a leading "." becomes "_." (no hidden or configuration file);
//  - cut to 255 bytes between characters.
// Empty when nothing usable is left ("", ".", ".." or a control character).
std::string SafeOutputName(std::string_view nameText);

// The name as cleaned, and what was changed beyond dropping the path (for
// the status line).
struct CleanedName {
  std::string name;
  bool invisibleRemoved = false;  // bidi controls or zero-width characters
  bool dotReplaced = false;       // a leading "." got the "_" prefix
};
CleanedName CleanOutputName(std::string_view nameText);

// A file Extract created: its descriptor, full path and a note for the
// status line when the name differs from the one sent (empty otherwise).
struct NewExtractFile {
  int fd = -1;
  std::string path;
  std::string note;
};

// Creates a new regular file for `name` (already made safe by
// CleanOutputName) in `directory` (ending in "/"), exclusively and without
// following a link, mode 0644. When the name is taken (a file, a link, a
// directory of that name, or one written earlier in this extraction) the
// name is numbered before its extension: "name-2.ext", "name-3.ext", ...
// fd is -1 when no file can be created.
NewExtractFile CreateExtractFile(const std::string& directory, const CleanedName& name);

// "name-N.ext" for `name`, within 255 bytes (the stem cut between characters).
std::string NumberedName(const std::string& name, int n);

// Writes all of `size` bytes at `offset`; false on error.
bool WriteAllAt(int fd, const char* data, std::size_t size, long long offset);
