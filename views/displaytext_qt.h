// Lines of articles, lists and headers are bytes. Every window turns bytes
// into text the one way of AsUtf8: valid UTF-8 as UTF-8, anything else as
// Windows-1252 (an old 8-bit article or file). On screen, control characters and
// characters that would reorder or break a line are replaced by visible
// symbols, so a hostile article can neither hide text nor move it about.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// The text of `bytes` for an editor or a field (the viewer shows the same
// characters): AsUtf8 as a QString.
QString TextFromBytes(std::string_view bytes);
// Editor text as UTF-8 bytes, cut at a character boundary so the result
// holds at most `limit` bytes.
std::string BytesFromText(const QString& text, std::size_t limit = 255);

// The text shown for `bytes` (one line, no line breaks in the result):
// TextFromBytes with the controls replaced.
QString DisplayText(std::string_view bytes);

// Typed text as bytes for comparing with lines (UTF-8).
std::string TypedBytes(const QString& text);
