/*
 * Decodes UTF-8 one character at a time and builds checking, measuring, cutting and repair on that
 * single step. Utf8CharAt reports a malformed byte as length 1, so the loops here always advance,
 * and a caller tells it from ASCII by the byte being 0x80 or more. The converters check the whole
 * text first and rewrite it only when that fails. No state is kept between calls.
 */
#include "text/utf8.h"

#include <glib.h>

namespace {

const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Does not check for surrogates or range; the callers here pass only table entries and bytes.
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::size_t Utf8CharAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  cp = c;
  if (c < 0x80) return 1;
  int extra = 0;
  char32_t v = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    v = c & 0x07;
  } else {
    return 1;
  }
  // Needs `i` below the size, or the subtraction wraps. With E2 82 at the end, 2 <= 2 stops the
  // read past the text.
  if (s.size() - i <= static_cast<std::size_t>(extra)) return 1;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 1;
    v = (v << 6) | (b & 0x3F);
  }
  // Overlong and surrogate forms: E0 80 80 gives 0, ED A0 80 gives 0xD800. Two-byte overlongs were
  // already refused, as leads start at C2.
  if ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 1;
  cp = v;
  return static_cast<std::size_t>(extra) + 1;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = Utf8CharAt(s, i, cp);
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

int CharColumns(char32_t cp) {
  if (cp < 0x300) return 1;
  const auto u = static_cast<gunichar>(cp);
  if (g_unichar_iszerowidth(u)) return 0;
  if (g_unichar_iswide(u)) return 2;
  return 1;
}

std::size_t TextColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    i += Utf8CharAt(text, i, cp);
    columns += static_cast<std::size_t>(CharColumns(cp));
  }
  return columns;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes, std::size_t maxColumns) {
  std::size_t i = 0, columns = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t n = Utf8CharAt(text, i, cp);
    std::size_t w = maxColumns == std::string_view::npos ? 0 : static_cast<std::size_t>(CharColumns(cp));
    // A zero-width mark still fits once the columns are full, so an accent stays with its letter.
    if (i + n > maxBytes || columns + w > maxColumns) break;
    i += n;
    columns += w;
  }
  return text.substr(0, i);
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // Unsigned, since a negative char would pass the ASCII test below.
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out += char(c);
    else if (c < 0xA0)
      AppendUtf8(out, kCp1252High[c - 0x80]);
    else
      AppendUtf8(out, c);
  }
  return out;
}

// One malformed byte makes the whole text Windows-1252, its valid sequences included.
std::string AsUtf8(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

std::string ValidUtf8(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = Utf8CharAt(text, i, cp);
    // Each bad byte is replaced singly: a cut-off E2 82 yields two marks.
    if (len == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
      out += "\xEF\xBF\xBD";
    else
      out.append(text, i, len);
    i += len;
  }
  return out;
}
