#include "text/casefold.h"

#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace {

char32_t Folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1 capitals, not the sign ×
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: capital and small letters in pairs, the capital
    // first, except for the runs that pair the other way round.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddPairs) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                 // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void CaseFoldInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* o = out.data();
  const char* p = text.data();
  std::size_t i = 0;
  // ASCII, the common case, eight bytes at a time: a byte from 'A' to 'Z'
  // gets 0x20 added (no byte carries into the next: all are below 0x80).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v & kHigh) break;
    const std::uint64_t atLeastA = v + (0x80 - 'A') * kOnes;
    const std::uint64_t pastZ = v + (0x80 - 'Z' - 1) * kOnes;
    v |= ((atLeastA & ~pastZ) & kHigh) >> 2;
    std::memcpy(o + i, &v, 8);
  }
  // The rest of the ASCII, then the other characters once one is met.
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    o[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (i == text.size()) return;
  out.resize(i);
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += b >= 'A' && b <= 'Z' ? static_cast<char>(b + 0x20) : static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = Utf8CharAt(text, i, cp);
    const char32_t f = n > 1 ? Folded(cp) : cp;
    // Only characters that fold are written anew (all of them below
    // U+0800, as their small forms); the rest keep their bytes.
    if (n > 1 && f != cp) Append(out, f);
    else out.append(text.substr(i, n));
    i += n;
  }
}

std::string CaseFolded(std::string_view text) {
  std::string out;
  CaseFoldInto(text, out);
  return out;
}
