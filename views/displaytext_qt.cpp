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

QString TextFromBytes(std::string_view bytes) {
  const std::string utf8 = AsUtf8(bytes);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string BytesFromText(const QString& text, std::size_t limit) {
  const QByteArray utf8 = text.toUtf8();
  // Cut between characters.
  return std::string(Utf8Prefix(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), limit));
}

QString DisplayText(std::string_view bytes) {
  if (PlainAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString text = TextFromBytes(bytes);
  QChar* p = text.data();
  for (qsizetype i = 0, n = text.size(); i < n; ++i) p[i] = QChar(Shown(p[i].unicode()));
  return text;
}

std::string TypedBytes(const QString& text) { return text.toUtf8().toStdString(); }
