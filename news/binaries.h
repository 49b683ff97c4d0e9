// Binaries as files: the articles whose subjects number the parts of one
// file ("(01/12)", "[1/12]", "part 1 of 12", a bare "1/12" at the end, the
// yEnc form "\"name.bin\" yEnc (1/12)") are put together into one line per
// file, with its name and how many of its parts are there. The other
// articles keep a line of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NntpSession;

// The most parts a file may claim; a larger count is no part counter.
constexpr int kBinaryPartsMax = 10000;

// What a subject says about the part it carries.
struct BinarySubject {
  int part = 0;       // 1 .. total
  int total = 0;      // 1 .. kBinaryPartsMax
  std::string name;   // the file's name as the subject gives it (for the list)
  std::string key;    // the subject without its part counter, blanks collapsed
};

// False when the subject numbers no part of a file: no counter, a counter
// of 0 (the description some posters send first), a part beyond the count,
// a count of more than kBinaryPartsMax or numbers of more than five digits.
// The last counter outside double quotes is the part's (an earlier one
// numbers the file in a set and stays in the key).
bool ParseBinarySubject(std::string_view subject, BinarySubject& out);

// One line of the list in this mode.
struct BinaryLine {
  bool file = false;
  // A file: the summary of each part there, in part order, one per number
  // (of two with the same number the first listed). An article: its own.
  std::vector<int> summaries;
  std::string name;   // a file's name
  int total = 0;      // a file's number of parts
  int present = 0;    // the distinct parts there
};

// The lines for articles with these subjects and authors (indexes in list
// order): a file where its first part is listed, each other article where
// it is. Parts go together when their key, their count and their author
// are the same. O(n log n).
std::vector<BinaryLine> GroupBinaries(const std::vector<std::string_view>& subjects,
                                      const std::vector<std::string_view>& authors);

// "complete" or "10 of 12 parts".
std::string BinaryStateText(const BinaryLine& line);

// The lines for the session's summaries.
std::vector<BinaryLine> BinaryLinesOf(NntpSession& session);

// The list line of `line`: the read marker when every part is read, the
// author, the name and its state; an article's line is the session's own.
std::string BinaryListLine(NntpSession& session, const BinaryLine& line, int titleFormat);
