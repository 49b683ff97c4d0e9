// The envelope recipients of a To or Cc field: an address list as people
// type it (names, quoted phrases, comments, angle addresses, groups such as
// "friends: a@x, b@y;"). Every element must name a mail address: a send
// never drops a recipient without saying so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends the bare address of every element of `field` to `addresses`.
// False when an element names no mail address or more than one (two
// addresses with no comma between them), or a quote, comment or angle
// bracket is left open; `bad` then holds that element as typed (for an open
// one, the rest of the field from the element's start).
bool RecipientAddresses(std::string_view field, std::vector<std::string>& addresses, std::string& bad);

// True for an address an SMTP envelope can carry: local part "@" domain,
// without blanks, control characters or list punctuation (and the special
// "postmaster").
bool IsMailAddress(std::string_view address);

// The elements of an address list as typed, each trimmed, in order: a
// group's name and its ";" are taken out, empty elements skipped. Quotes,
// comments and angle brackets keep their commas.
std::vector<std::string> AddressElements(std::string_view field);

// The Cc of a reply to all: every element of the answered message's To and
// Cc, except those whose bare address is `ownAddress` or one of the
// addresses of `replyTo` (the reply's own To), and each address once (the
// first element naming it stays). Addresses compare without regard to
// letter case. Elements joined by ", ".
std::string ReplyAllCc(std::string_view to, std::string_view cc, std::string_view replyTo,
                       std::string_view ownAddress);
// The same for the answered `source`, without the user's own address
// ("user"@"site").
struct ArticleText;
std::string ReplyAllCc(const ArticleText& source, std::string_view replyTo);
