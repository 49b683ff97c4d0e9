// Lines of articles, lists and headers are bytes. On screen, valid UTF-8 is
// shown as UTF-8 and anything else as Windows-1252; control characters and
// characters that would reorder or break a line are replaced by visible
// symbols, so a hostile article can neither hide text nor move it about.
#pragma once

#include <QString>

#include <string>
#include <string_view>

// The text shown for `bytes` (one line, no line breaks in the result).
QString DisplayText(std::string_view bytes);

// Typed text as bytes for comparing with lines (UTF-8).
std::string TypedBytes(const QString& text);
