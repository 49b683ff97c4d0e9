#include "text/address.h"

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
      while (i < n && text[i] != '>') address += text[i++];
      if (i < n) ++i;
      angleSeen = true;
      continue;
    }
    (angleSeen ? name : address) += c;
    ++i;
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
