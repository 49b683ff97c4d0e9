/*
 * Walks the message once, line by line, collecting declared boundaries and counting the lines that
 * match one already collected, so a boundary counts only from below its declaration.
 * CutAtPartLimit returns a view into the caller's message, which must outlive it, and keeps
 * scanning past the cut to count the remaining parts.
 */
#include "text/mimeparts.h"

#include <set>
#include <vector>

#include "base/shortstring.h"

namespace {

// Boundaries remembered; a message declaring more is hostile, and the
// parts of the others are then not counted (nor cut).
constexpr std::size_t kMaxBoundaries = 64;

// The boundary a line declares ("boundary=X" or "boundary=\"X\"", any
// letter case), or "" when it declares none.
std::string_view DeclaredBoundary(std::string_view line) {
  static constexpr std::string_view kWord = "boundary";
  // The strict bound leaves at least one byte after the word, where the '=' may stand.
  for (std::size_t at = 0; at + kWord.size() < line.size(); ++at) {
    if ((line[at] | 0x20) != 'b') continue;
    std::size_t k = 1;
    while (k < kWord.size() && (line[at + k] | 0x20) == kWord[k]) ++k;
    if (k < kWord.size()) continue;
    std::size_t p = at + kWord.size();
    while (p < line.size() && IsBlank(line[p])) ++p;
    // A "boundary" without '=' is just text; the search goes on further along the line.
    if (p >= line.size() || line[p] != '=') continue;
    ++p;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p < line.size() && line[p] == '"') {
      std::size_t close = line.find('"', p + 1);
      if (close == std::string_view::npos) return {};
      return line.substr(p + 1, close - p - 1);
    }
    std::size_t end = p;
    while (end < line.size() && line[end] != ';' && !IsBlank(line[end]) && line[end] != '\r') ++end;
    return line.substr(p, end - p);
  }
  return {};
}

}  // namespace

std::string_view CutAtPartLimit(std::string_view message, std::size_t limit, std::size_t& more) {
  more = 0;
  std::set<std::string, std::less<>> delimiters;  // "--" + boundary
  std::size_t parts = 0;
  std::size_t cut = std::string_view::npos;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (StartsWith(line, "--") && !delimiters.empty()) {
      std::string_view d = line;
      while (!d.empty() && (d.back() == '\r' || IsBlank(d.back()))) d.remove_suffix(1);
      // The closing "--X--" is not equal to "--X", so the end of a multipart is not counted as a
      // part.
      if (delimiters.count(d)) {
        // With limit 2 and five delimiter lines, the third sets `cut` and `parts` ends at 5, so
        // `more` becomes 3.
        if (++parts == limit + 1) cut = start;
        start = end + 1;
        continue;
      }
    }
    // "boundary=" alone takes nine bytes, so a shorter line cannot name one.
    if (delimiters.size() < kMaxBoundaries && line.size() > 9) {
      std::string_view b = DeclaredBoundary(line);
      if (!b.empty() && b.size() <= 70) delimiters.insert("--" + std::string(b));
    }
    start = end + 1;
  }
  if (cut == std::string_view::npos) return message;
  more = parts - limit;
  return message.substr(0, cut);
}

std::string MorePartsLine(std::size_t more) {
  return "[\xe2\x80\xa6 " + std::to_string(more) + (more == 1 ? " more part]" : " more parts]");
}
