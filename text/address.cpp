#include "text/address.h"

#include <algorithm>

#include "base/shortstring.h"

namespace {

// Reads one address from the front of `text`; `consumed` is the length read,
// the comma that ended it included.
ParsedAddress ReadFront(std::string_view text, std::size_t& consumed) {
  std::string name, address;
  bool angleSeen = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ',') {
      ++i;
      break;
    }
    if (c == '(') {
      // A comment, nested parentheses kept, the outer pair dropped.
      std::string comment;
      int depth = 1;
      ++i;
      while (i < n) {
        char d = text[i];
        if (d != '\\' && d != '(' && d != ')') {
          // A run of plain bytes at once.
          std::size_t stop = text.find_first_of("\\()", i);
          if (stop == std::string_view::npos) stop = n;
          comment.append(text.substr(i, stop - i));
          i = stop;
          continue;
        }
        if (d == '\\' && i + 1 < n) {
          comment += text[i + 1];
          i += 2;
          continue;
        }
        if (d == '(') ++depth;
        if (d == ')' && --depth == 0) {
          ++i;
          break;
        }
        comment += d;
        ++i;
      }
      name = comment;
      continue;
    }
    if (c == '"') {
      std::string phrase;
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < n) ++i;  // a quoted pair
        phrase += text[i++];
      }
      if (i < n) ++i;  // the closing quote
      name = phrase;
      continue;
    }
    if (c == '<') {
      name += address;
      address.clear();
      ++i;
      std::size_t close = std::min(text.find('>', i), n);
      address.append(text.substr(i, close - i));
      i = close;
      if (i < n) ++i;
      angleSeen = true;
      continue;
    }
    // A run of bytes without a separator, a comment, a quote or an angle.
    std::size_t stop = text.find_first_of(",(\"<", i + 1);
    if (stop == std::string_view::npos) stop = n;
    (angleSeen ? name : address).append(text.substr(i, stop - i));
    i = stop;
  }
  consumed = i;
  ParsedAddress result{Cut(TrimBlanks(name)), Cut(TrimBlanks(address))};
  if (result.name.empty()) result.name = result.address;
  return result;
}

}  // namespace

ParsedAddress ReadAddress(std::string_view text) {
  std::size_t consumed = 0;
  return ReadFront(text, consumed);
}

ParsedAddress TakeAddress(std::string& list) {
  std::size_t consumed = 0;
  ParsedAddress result = ReadFront(list, consumed);
  list.erase(0, consumed);
  std::string_view rest = TrimLeadingBlanks(list);
  list.erase(0, list.size() - rest.size());
  return result;
}

std::string DisplayName(std::string_view address) { return ReadAddress(address).name; }
std::string BareAddress(std::string_view address) { return ReadAddress(address).address; }
