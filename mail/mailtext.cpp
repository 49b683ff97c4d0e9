/*
 * Reads and builds single header, status and separator lines for stored mail, and derives the
 * sender name and date key of an item.
 */
#include "mail/mailtext.h"

#include "base/shortstring.h"
#include "text/address.h"
#include "text/dates.h"

std::string HeaderName(std::string_view line) {
  if (!line.empty() && IsBlank(line.front())) return {};
  std::string_view rest = line;
  return ToLowerAscii(TakeWord(rest));
}

// After the name only the line's end or a blank may follow: "X-Status: R" matches, "X-status:R"
// does not.
bool IsStatusLine(std::string_view line) {
  constexpr std::string_view kName = "x-status:";
  if (line.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (LowerAscii(line[i]) != kName[i]) return false;
  return line.size() == kName.size() || line[kName.size()] == ' ';
}

std::string SeparatorLine(std::string_view sender, std::string_view date) {
  std::string_view rest = sender;
  std::string_view word = TakeWord(rest);
  // "***abc" gives "abc"; a word of asterisks only becomes empty, which leaves two blanks before
  // the date.
  if (StartsWith(word, "***")) word.remove_prefix(word.find_first_not_of('*') == std::string_view::npos
                                                      ? word.size()
                                                      : word.find_first_not_of('*'));
  std::string line = "From ";
  line.append(word);
  line += ' ';
  line.append(date);
  return line;
}

std::string DisplayNameOf(std::string_view fromValue) { return Cut(DisplayName(fromValue)); }

long long DateKey(std::string_view dateText) { return static_cast<long long>(DateToSeconds(dateText)); }
