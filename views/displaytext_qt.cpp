#include "views/displaytext_qt.h"

#include "text/utf8.h"

namespace {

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

QString DisplayText(std::string_view bytes) {
  if (PlainAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Valid UTF-8 as it is, anything else read as Windows-1252.
  const auto fromUtf8 = [](std::string_view u) { return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size())); };
  QString text = IsUtf8(bytes) ? fromUtf8(bytes) : fromUtf8(Cp1252ToUtf8(bytes));
  QChar* p = text.data();
  for (qsizetype i = 0, n = text.size(); i < n; ++i) p[i] = QChar(Shown(p[i].unicode()));
  return text;
}

std::string TypedBytes(const QString& text) { return text.toUtf8().toStdString(); }
