// UTF-8 text as shown on screen: how many display columns a character
// takes (wide East Asian characters two, combining marks none) and where
// characters start, so that lines of decoded messages are wrapped and cut
// between characters and by the columns they fill. ASCII is one column a
// byte, exactly as the byte-counting rules for plain text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view bytes);

// Length in bytes of the character that starts at `i` (1 for a byte that
// does not start a valid sequence); `cp` gets its code point (the byte
// itself when invalid).
std::size_t Utf8CharAt(std::string_view text, std::size_t i, char32_t& cp);

// Display columns of one character: 0 for combining and zero-width
// characters, 2 for wide ones, else 1.
int CharColumns(char32_t cp);

// Display columns of a UTF-8 text (tabs count one column here).
std::size_t TextColumns(std::string_view text);

// The longest prefix of `text` that ends between characters and has at most
// `maxBytes` bytes and `maxColumns` columns.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes,
                            std::size_t maxColumns = std::string_view::npos);

// Windows-1252 bytes as UTF-8 (the undefined codes become U+FFFD).
std::string Cp1252ToUtf8(std::string_view bytes);

// The text as UTF-8: unchanged when it is valid UTF-8, else read as
// Windows-1252.
std::string AsUtf8(std::string_view bytes);

// The text with every byte that does not start a valid UTF-8 character
// replaced by U+FFFD (what a converter let through unchecked).
std::string ValidUtf8(std::string_view text);
