// Small text rules the mail code shares: header names, the sender's display
// name and the date key items are ordered by.
#pragma once

#include <string>
#include <string_view>

// The first blank-delimited word of a line, mapped to lower case.
std::string HeaderName(std::string_view line);
// The display name of the first address of a From value (the phrase or
// comment, else the bare address).
std::string DisplayNameOf(std::string_view fromValue);
// The date text as seconds, the key of the by-date order.
long long DateKey(std::string_view dateText);
