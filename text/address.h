// Reading one mail address from the front of a text: the display name and
// the bare address, as the article list, the folders and the mail sender
// use them.
#pragma once

#include <string>
#include <string_view>

struct ParsedAddress {
  std::string name;     // the comment, quoted phrase or text before "<...>"; the address when none
  std::string address;  // the bare address
};

// Reads the first address of `text`, up to the first comma outside quotes,
// comments and angle brackets. Leading and trailing blanks are trimmed from
// both parts; an empty name becomes the address.
//   "A. Writer <aw@host>"   -> name "A. Writer", address "aw@host"
//   "aw@host (A. Writer)"   -> name "A. Writer", address "aw@host"
//   "\"A. Writer\" <aw@h>"  -> name "A. Writer", address "aw@h"
//   "aw@host"               -> both "aw@host"
ParsedAddress ReadAddress(std::string_view text);

// As ReadAddress, and removes the consumed text through its comma from the
// front of `list` and trims the leading blanks of what remains. Walk a To or
// Cc value with: while (!list.empty()) { auto a = TakeAddress(list); ... }
// (an element that is empty, as in "a@b,,c@d", comes back with an empty
// address: skip it).
ParsedAddress TakeAddress(std::string& list);

std::string DisplayName(std::string_view address);
std::string BareAddress(std::string_view address);
