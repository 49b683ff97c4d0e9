// Small text rules the mail code shares: header names, the sender's display
// name and the date key items are ordered by.
#pragma once

#include <string>
#include <string_view>

// The first blank-delimited word of a header line, mapped to lower case;
// empty for a continuation line (one that begins with a blank or a tab),
// whose words belong to the header line above it.
std::string HeaderName(std::string_view line);
// True when the line is a status line: "X-status:" (any letter case) at its
// very start, as its whole first word.
bool IsStatusLine(std::string_view line);
// The separator line opening a stored message: "From " + the first word of
// `sender` + " " + `date`. A sender word beginning with "***" marks a message
// deleted, so its leading asterisks are dropped: outside text never decides
// that a stored message counts as deleted.
std::string SeparatorLine(std::string_view sender, std::string_view date);
// The display name of the first address of a From value (the phrase or
// comment, else the bare address).
std::string DisplayNameOf(std::string_view fromValue);
// The date text as seconds, the key of the by-date order.
long long DateKey(std::string_view dateText);
