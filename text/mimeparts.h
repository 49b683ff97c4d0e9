// A bound on the parts of a MIME message that are read: a message of
// hundreds of thousands of tiny parts would otherwise cost a parsed object
// for each (a gigabyte for a 23 MB message). Only the first parts are read
// and listed; the rest are counted and shown as one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most body parts read from one message.
constexpr std::size_t kMaxMimeParts = 1000;

// The message up to the delimiter line that starts body part number
// `limit` + 1 (counted over every multipart in the message, by the
// boundaries its Content-Type lines declare), and in `more` the number of
// body parts from there on (0 when the message has no more than `limit`;
// then the whole message is returned).
std::string_view CutAtPartLimit(std::string_view message, std::size_t limit, std::size_t& more);

// "[… N more parts]".
std::string MorePartsLine(std::size_t more);
