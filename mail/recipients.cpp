/*
 * Cuts typed address lists into elements and turns them into envelope recipients or the Cc of a
 * reply. The strict scan checks each element twice, on its raw text and on the address read from
 * it, and stops at the first bad one. The lenient scan cuts by the same delimiters but judges
 * nothing, and the reply code builds on it, comparing lower-cased addresses. Both scans step over
 * quotes, comments and angle brackets whole, so a delimiter inside them never cuts. No state is
 * kept between calls.
 */
#include "mail/recipients.h"

#include "base/settings.h"
#include "base/shortstring.h"
#include "text/articletext.h"
#include "text/address.h"

namespace {

// The end of a quoted string or comment opened at `i`, just past its
// closing character; npos when it is never closed.
std::size_t SkipQuoted(std::string_view text, std::size_t i) {
  const char open = text[i];
  const char close = open == '"' ? '"' : ')';
  int depth = 1;
  for (++i; i < text.size(); ++i) {
    char c = text[i];
    // An escaped character can neither close nor nest: in "a\"b" the middle quote is passed over.
    if (c == '\\') {
      ++i;
      continue;
    }
    // Only comments nest, so "(a (b) c)" ends at its last parenthesis; in a quoted string the
    // depth stays 1 and the next bare quote closes it.
    if (open == '(' && c == '(') ++depth;
    if (c == close && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// True when the element holds one address only: at most one angle
// address, and beside it nothing but a phrase and comments (an "@" outside
// quotes there, or a second angle address, would be a recipient dropped).
// Without angle brackets the element is one word apart from comments.
bool OneAddressOnly(std::string_view element) {
  int angles = 0;
  bool atOutside = false, inWord = false;
  int wordsBare = 0;
  for (std::size_t i = 0; i < element.size();) {
    char c = element[i];
    if (c == '"' || c == '(') {
      std::size_t end = SkipQuoted(element, i);
      if (end == std::string_view::npos) return false;
      // A quote, comment or angle address also ends a word, so "a@x(home)b@y" counts as two words
      // and is refused.
      inWord = false;
      i = end;
      continue;
    }
    if (c == '<') {
      std::size_t end = element.find('>', i);
      if (end == std::string_view::npos) return false;
      ++angles;
      inWord = false;
      i = end + 1;
      continue;
    }
    if (IsBlank(c)) {
      inWord = false;
    } else {
      if (!inWord) ++wordsBare;
      inWord = true;
      if (c == '@') atOutside = true;
    }
    ++i;
  }
  if (angles > 1) return false;
  // "Ann <a@x>" passes, while "Ann <a@x> b@y" fails on the "@" outside the brackets.
  if (angles == 1) return !atOutside;
  return wordsBare <= 1;
}

}  // namespace

bool IsMailAddress(std::string_view address) {
  if (address.size() == 10) {
    std::string lower = ToLowerAscii(address);
    if (lower == "postmaster") return true;
  }
  std::size_t at = address.rfind('@');
  // Neither the part before the last "@" nor the part after it may be empty.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  for (char c : address) {
    // Unsigned, so that bytes above 127 do not compare as negative and fall under the control
    // character test.
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127) return false;
    if (std::string_view("<>(),;:\"[]\\").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Addresses are appended as the scan goes, so after a false return those of the elements before
// the bad one are still in `addresses`.
bool RecipientAddresses(std::string_view field, std::vector<std::string>& addresses, std::string& bad) {
  bad.clear();
  std::size_t start = 0;
  bool inGroup = false, addressSeen = false;
  auto finish = [&](std::size_t end) {
    std::string_view element = TrimBlanksView(field.substr(start, end - start));
    addressSeen = false;
    // Empty elements are no error: "a@x,,b@y" gives two addresses, and an empty field gives none
    // and returns true.
    if (element.empty()) return true;
    std::string address = ReadAddress(element).address;
    // The raw element is tested too, because the single address read from it would not show that a
    // second one was there.
    if (!OneAddressOnly(element) || !IsMailAddress(address)) {
      bad = std::string(element);
      return false;
    }
    addresses.push_back(std::move(address));
    return true;
  };
  for (std::size_t i = 0; i < field.size();) {
    char c = field[i];
    if (c == '"' || c == '(') {
      std::size_t end = SkipQuoted(field, i);
      if (end == std::string_view::npos) {
        bad = std::string(TrimBlanksView(field.substr(start)));
        return false;
      }
      i = end;
      continue;
    }
    if (c == '<') {
      std::size_t end = field.find('>', i);
      if (end == std::string_view::npos) {
        bad = std::string(TrimBlanksView(field.substr(start)));
        return false;
      }
      addressSeen = true;
      i = end + 1;
      continue;
    }
    if (c == '@') addressSeen = true;
    // A colon opens a group only before any address in the element. In "friends: a@x, b@y;" the
    // start moves past the colon, the comma yields a@x, the semicolon yields b@y, and the last
    // element is empty.
    if (c == ':' && !inGroup && !addressSeen) {
      // "name:" opens a group; the name is no recipient.
      inGroup = true;
      start = i + 1;
    } else if (c == ';' && inGroup) {
      if (!finish(i)) return false;
      inGroup = false;
      start = i + 1;
    } else if (c == ',') {
      if (!finish(i)) return false;
      start = i + 1;
    }
    ++i;
  }
  // The last element has no delimiter after it; a group left without its ";" ends here too.
  return finish(field.size());
}

std::vector<std::string> AddressElements(std::string_view field) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  bool inGroup = false, addressSeen = false;
  auto finish = [&](std::size_t end) {
    std::string_view element = TrimBlanksView(field.substr(start, end - start));
    addressSeen = false;
    if (!element.empty()) elements.emplace_back(element);
  };
  for (std::size_t i = 0; i < field.size();) {
    char c = field[i];
    if (c == '"' || c == '(' || c == '<') {
      std::size_t end = c == '<' ? field.find('>', i) : SkipQuoted(field, i);
      // `start` is left alone, so the final call takes everything from there as one element.
      if (end == std::string_view::npos) break;  // open to the end: one element
      if (c == '<') {
        addressSeen = true;
        // find() gives the position of ">" itself, while SkipQuoted already points past the
        // closing character.
        ++end;
      }
      i = end;
      continue;
    }
    if (c == '@') addressSeen = true;
    if (c == ':' && !inGroup && !addressSeen) {
      inGroup = true;
      start = i + 1;
    } else if ((c == ';' && inGroup) || c == ',') {
      finish(i);
      if (c == ';') inGroup = false;
      start = i + 1;
    }
    ++i;
  }
  finish(field.size());
  return elements;
}

std::string ReplyAllCc(std::string_view to, std::string_view cc, std::string_view replyTo,
                       std::string_view ownAddress) {
  std::vector<std::string> seen;
  auto known = [&seen](const std::string& lower) {
    for (const std::string& s : seen)
      if (s == lower) return true;
    return false;
  };
  // Seeding the list with the addresses to leave out lets one test cover both exclusions and
  // repeats.
  seen.push_back(ToLowerAscii(BareAddress(ownAddress)));
  for (const std::string& element : AddressElements(replyTo)) seen.push_back(ToLowerAscii(ReadAddress(element).address));
  std::string out;
  // To is walked before Cc, so an address in both keeps the wording it has in To.
  for (std::string_view list : {to, cc}) {
    for (const std::string& element : AddressElements(list)) {
      std::string lower = ToLowerAscii(ReadAddress(element).address);
      // An element from which no address can be read is left out as well.
      if (lower.empty() || known(lower)) continue;
      seen.push_back(lower);
      if (!out.empty()) out += ", ";
      out += element;
    }
  }
  return out;
}

std::string ReplyAllCc(const ArticleText& source, std::string_view replyTo) {
  return ReplyAllCc(source.to, source.cc, replyTo, Settings.user + "@" + Settings.site);
}
