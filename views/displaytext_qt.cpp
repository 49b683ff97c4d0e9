#include "views/displaytext_qt.h"

namespace {

// Windows-1252 for 0x80..0x9F; 0 where the code page leaves a hole.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char16_t kReplacement = 0xFFFD;

// The character shown for `c`: controls as the Unicode control pictures,
// C1 controls and the characters that change direction or break lines as
// the replacement character.
inline char16_t Shown(char16_t c) {
  if (c < 0x20) return static_cast<char16_t>(0x2400 + c);
  if (c == 0x7F) return 0x2421;
  if (c >= 0x80 && c <= 0x9F) return kReplacement;
  if ((c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
      c == 0xFEFF)
    return kReplacement;
  return c;
}

bool PlainAscii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += extra + 1;
  }
  return true;
}

QString DisplayText(std::string_view bytes) {
  if (PlainAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString text;
  if (IsValidUtf8(bytes)) {
    text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  } else {
    text.resize(static_cast<qsizetype>(bytes.size()));
    QChar* out = text.data();
    for (unsigned char c : bytes) {
      char16_t u = c;
      if (c >= 0x80 && c <= 0x9F) u = kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : kReplacement;
      *out++ = QChar(u);
    }
  }
  QChar* p = text.data();
  for (qsizetype i = 0, n = text.size(); i < n; ++i) p[i] = QChar(Shown(p[i].unicode()));
  return text;
}

std::string TypedBytes(const QString& text) { return text.toUtf8().toStdString(); }
