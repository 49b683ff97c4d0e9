#include "text/mime.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "text/mimeparts.h"
#include "text/opencheck.h"
#include "text/utf8.h"

namespace {

// Deeper than this a nested part is listed, not opened: a hostile message
// nesting thousands of multiparts costs no more than a shallow one.
constexpr int kMaxDepth = 32;

// The static's initialiser runs once: g_mime_init comes before the first options object is made,
// and later calls return the same pointer. Functions below also call this just to have GMime set
// up.
GMimeParserOptions* Options() {
  static GMimeParserOptions* options = [] {
    g_mime_init();
    GMimeParserOptions* o = g_mime_parser_options_new();
    static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return options;
}

// Options() is called here for its side effect, since GMime must be initialised before a format
// object is made.
GMimeFormatOptions* Format() {
  Options();
  static GMimeFormatOptions* format = [] {
    GMimeFormatOptions* f = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(f, GMIME_NEWLINE_FORMAT_UNIX);
    return f;
  }();
  return format;
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, Unref>;

// Takes ownership: the text is copied and then released with g_free, so pass only strings the
// caller must free, not ones GMime still owns. Null gives an empty string.
std::string Take(char* text) {
  GString_ owned(text);
  return text ? std::string(text) : std::string();
}

// Controls (line breaks included) as blanks; one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // Without the cast, a char of 0x80 or more could be negative and compare below 0x20, which
    // would blank out the bytes of UTF-8 sequences.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return text;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

// Character set labels in common use that neither GMime nor iconv know,
// with the iconv name they stand for (as mail and web readers take them).
struct CharsetAlias {
  const char* label;
  const char* name;
};
const CharsetAlias kCharsetAliases[] = {
    {"chinesebig5", "BIG5"},          {"x-x-big5", "BIG5"},         {"csbig5", "BIG5"},
    {"big5-tw", "BIG5"},              {"x-sjis", "CP932"},          {"windows-31j", "CP932"},
    {"x-ms-cp932", "CP932"},          {"ms_kanji", "CP932"},        {"csshiftjis", "CP932"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"unicode-1-1-utf-7", "UTF-7"}, {"csunicode11utf7", "UTF-7"},
    {"unicode-1-1-utf-8", "UTF-8"},   {"unicode11utf8", "UTF-8"},   {"unicode20utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},     {"gb_2312-80", "GBK"},        {"gb_2312", "GBK"},
    {"chinese", "GBK"},               {"csgb2312", "GBK"},          {"csiso58gb231280", "GBK"},
    {"iso-ir-58", "GBK"},             {"macintosh", "MACINTOSH"},   {"mac", "MACINTOSH"},
    {"csmacintosh", "MACINTOSH"},     {"mac-roman", "MACINTOSH"},   {"mac-cyrillic", "MAC-CYRILLIC"},
    {"mac-ukrainian", "MACUKRAINIAN"}, {"mac-ce", "MAC-CENTRALEUROPE"}, {"windows-949", "CP949"},
    {"ks_c_5601-1989", "CP949"},      {"ansi", "CP1252"},           {"ansi_x3.4-1986", "ASCII"},
};

// The iconv name of a known set, with GMime's names first.
std::string OpenableName(const std::string& label) {
  Options();  // GMime's charset tables
  const char* name = g_mime_charset_iconv_name(label.c_str());
  std::string chosen = name ? name : label;
  // iconv itself: GMime's opener falls back to a converter for any name.
  iconv_t cd = iconv_open("UTF-8", chosen.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  iconv_close(cd);
  return chosen;
}

// The iconv name for a charset label, empty when the set is not known.
// Besides the aliases above: an "x-" prefix, "cp-NNN", "win-NNNN" and
// "windowsNNNN", and ISO 8859 numbers written without their separators.
std::string CharsetName(std::string_view label) {
  std::string l;
  for (char c : label)
    if (c != '"' && c != '\'') l += g_ascii_tolower(c);
  while (!l.empty() && g_ascii_isspace(l.back())) l.pop_back();
  while (!l.empty() && g_ascii_isspace(l.front())) l.erase(0, 1);
  if (l.empty() || l.size() > 64) return std::string();
  std::vector<std::string> tries{l};
  if (l.rfind("x-", 0) == 0) tries.push_back(l.substr(2));
  for (std::size_t i = 0; i < tries.size() && i < 4; ++i) {
    const std::string t = tries[i];
    for (const CharsetAlias& a : kCharsetAliases)
      if (t == a.label) return a.name;
    if (std::string name = OpenableName(t); !name.empty()) return name;
    auto digitsAfter = [&t](std::string_view prefix) {
      if (t.rfind(prefix, 0) != 0 || t.size() == prefix.size()) return std::string();
      std::string rest = t.substr(prefix.size());
      for (char c : rest)
        if (!g_ascii_isdigit(c)) return std::string();
      return rest;
    };
    if (std::string n = digitsAfter("cp-"); !n.empty()) tries.push_back("cp" + n);
    for (std::string_view prefix : {"win-", "windows", "win"})
      if (std::string n = digitsAfter(prefix); !n.empty()) tries.push_back("windows-" + n);
    if (std::string n = digitsAfter("8859-"); !n.empty()) tries.push_back("iso-8859-" + n);
    if (std::string n = digitsAfter("iso8859"); !n.empty()) tries.push_back("iso-8859-" + n);
  }
  return std::string();
}

bool KnownCharset(const std::string& label) { return !CharsetName(label).empty(); }

// The charset an HTML text names in a <meta> element (either form:
// charset="..." or content="text/html; charset=..."), looked for near its
// start; empty when there is none.
std::string HtmlMetaCharset(std::string_view html) {
  std::string head(html.substr(0, 4096));
  for (char& c : head) c = g_ascii_tolower(c);
  for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    std::size_t end = head.find('>', at);
    std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t c = tag.find("charset");
    if (c == std::string_view::npos) continue;
    std::size_t i = c + 7;
    while (i < tag.size() && g_ascii_isspace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (g_ascii_isspace(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::size_t start = i;
    while (i < tag.size() && (g_ascii_isalnum(tag[i]) || std::strchr("-_.:", tag[i]))) ++i;
    if (i > start) return std::string(tag.substr(start, i - start));
  }
  return std::string();
}

// Works on memory streams only. The byte array belongs to the stream, so its bytes are copied out
// before the caller lets the stream go.
std::string StreamBytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (!bytes || !bytes->len) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The decoded content of a part (transfer encoding undone).
std::string PartBytes(GMimePart* part) {
  // The content wrapper is borrowed from the part, hence no GRef around it. Writing it to a stream
  // is what undoes base64 or quoted-printable.
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  return StreamBytes(mem.get());
}

// Appends to `out` without clearing it. A final newline starts no further line: "a\r\nb\n" gives
// "a" and "b", while "a\n\n" gives "a" and "".
void SplitLines(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    start = end + 1;
  }
}

// A Content-Type value that names no "type/subtype" (such as "text" alone)
// is invalid, and the part is text/plain (RFC 2045 section 5.2), as other
// readers take it. GMime calls such a part application/octet-stream.
bool InvalidContentType(GMimeObject* object) {
  const char* raw = g_mime_object_get_header(object, "Content-Type");
  if (!raw) return false;
  std::string_view value(raw);
  value = value.substr(0, std::min(value.find(';'), value.find('(')));  // no parameters, no comment
  while (!value.empty() && g_ascii_isspace(value.front())) value.remove_prefix(1);
  while (!value.empty() && g_ascii_isspace(value.back())) value.remove_suffix(1);
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == value.size()) return true;
  if (value.find('/', slash + 1) != std::string_view::npos) return true;
  for (char c : value)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F ||
        std::strchr("()<>@,;:\\\"[]?=", c))
      return true;
  return false;
}

std::string MimeType(GMimeObject* object) {
  if (InvalidContentType(object)) return "text/plain";
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "application/octet-stream";
  return OneLine(AsUtf8(Take(g_mime_content_type_get_mime_type(type))));
}

// A parameter of the Content-Type, also of one whose type is invalid.
std::string TypeParameter(GMimeObject* object, const char* name) {
  if (const char* value = g_mime_object_get_content_type_parameter(object, name)) return value;
  if (!InvalidContentType(object)) return std::string();
  std::string_view raw(g_mime_object_get_header(object, "Content-Type"));
  std::size_t semi = raw.find(';');
  if (semi == std::string_view::npos) return std::string();
  std::string mended = "text/plain" + std::string(raw.substr(semi));
  GRef<GMimeContentType> type(g_mime_content_type_parse(Options(), mended.c_str()));
  const char* value = type ? g_mime_content_type_get_parameter(type.get(), name) : nullptr;
  return value ? std::string(value) : std::string();
}

bool IsAttachmentDisposition(GMimeObject* object) {
  const char* d = g_mime_object_get_disposition(object);
  return d && SameAscii(d, "attachment");
}

// A leaf part shown as text rather than listed.
bool ShownAsText(GMimeObject* object) {
  if (!GMIME_IS_PART(object) || IsAttachmentDisposition(object)) return false;
  if (InvalidContentType(object)) return true;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return true;
  const char* media = g_mime_content_type_get_media_type(type);
  return !media || SameAscii(media, "text");
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
  if (InvalidContentType(object)) return SameAscii(type, "text") && SameAscii(subtype, "plain");
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  return ct && g_mime_content_type_is_type(ct, type, subtype);
}

// The alternative that multipart/alternative shows: its plain text, else
// its HTML, else the last one (the sender's preferred form).
GMimeObject* ChosenAlternative(GMimeMultipart* multipart) {
  // Plain text wins wherever it stands, so the loop returns at once on finding it; for HTML the
  // first one is kept. A nested multipart can be chosen only as the last resort. With no children
  // the result is null, which Walk accepts.
  int n = g_mime_multipart_get_count(multipart);
  GMimeObject* html = nullptr;
  GMimeObject* last = nullptr;
  for (int i = 0; i < n; ++i) {
    GMimeObject* child = g_mime_multipart_get_part(multipart, i);
    if (!child) continue;
    last = child;
    if (ShownAsText(child) && IsType(child, "text", "plain")) return child;
    if (!html && ShownAsText(child) && IsType(child, "text", "html")) html = child;
  }
  return html ? html : last;
}

std::string SizeText(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

std::string FileName(GMimeObject* object) {
  const char* name = GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
  return name ? OneLine(AsUtf8(name)) : std::string();
}

// One walk serves the display lines and the attachments, so the two always
// agree on what is an attachment.
struct Walker {
  std::vector<std::string>* lines = nullptr;
  const std::function<bool(const MimeFile&)>* file = nullptr;
  bool stopped = false;
  std::size_t leaves = 0;   // parts shown or listed
  std::size_t skipped = 0;  // parts past kMaxMimeParts, not shown

  // An object that is not a leaf part, such as a multipart below the depth limit, is listed with 0
  // bytes and not handed to the callback.
  void Attachment(GMimeObject* object) {
    std::string name = FileName(object);
    std::string type = MimeType(object);
    std::string data;
    if (GMIME_IS_PART(object)) data = PartBytes(GMIME_PART(object));
    if (lines)
      lines->push_back("[Attachment: " + (name.empty() ? std::string("unnamed") : name) + ", " + type + ", " +
                       SizeText(data.size()) + "]");
    // The data is moved away here, so the display line, which needs its size, has to be built
    // first. The MimeFile is a temporary: a callback that keeps something from it must copy it.
    if (file && GMIME_IS_PART(object) && !(*file)(MimeFile{name, type, std::move(data)})) stopped = true;
  }

  void Text(GMimeObject* object) {
    if (!lines) return;
    std::string bytes = PartBytes(GMIME_PART(object));
    std::string charset = TypeParameter(object, "charset");
    const bool html = IsType(object, "text", "html");
    // HTML names its character set in a meta element when the header does not.
    if (html && !KnownCharset(charset)) {
      std::string meta = HtmlMetaCharset(bytes);
      if (KnownCharset(meta)) charset = meta;
    }
    std::string text = CharsetToUtf8(bytes, charset);
    if (html) text = HtmlToText(text);
    std::vector<std::string> split;
    SplitLines(text, split);
    if (SameAscii(TypeParameter(object, "format"), "flowed"))
      split = JoinFlowed(split, SameAscii(TypeParameter(object, "delsp"), "yes"));
    for (std::string& line : split) lines->push_back(std::move(line));
  }

  // Shows an embedded message as a short header block, an empty line and its content. Headers that
  // are absent are left out, but the empty line stays. The content is walked one level deeper, so
  // messages nested in messages count towards kMaxDepth too.
  void Message(GMimeMessage* message, int depth) {
    if (lines) {
      for (const char* name : {"From", "Date", "Subject"}) {
        const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
        if (value) lines->push_back(std::string(name) + ": " + DecodeHeaderText(value));
      }
      lines->push_back(std::string());
    }
    Walk(g_mime_message_get_mime_part(message), depth + 1);
  }

  void Walk(GMimeObject* object, int depth) {
    if (!object || stopped) return;
    if (depth > kMaxDepth) {
      Attachment(object);
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (!inner) return Attachment(object);
      if (lines) lines->push_back(std::string());
      Message(inner, depth);
      return;
    }
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      if (IsType(object, "multipart", "alternative")) {
        Walk(ChosenAlternative(multipart), depth + 1);
        return;
      }
      int n = g_mime_multipart_get_count(multipart);
      if (n == 0) {
        // No boundary, or one that never comes: the text as it stands.
        if (lines)
          for (const char* raw : {g_mime_multipart_get_prologue(multipart), g_mime_multipart_get_epilogue(multipart)})
            if (raw) SplitLines(AsUtf8(raw), *lines);
        return;
      }
      bool first = true;
      for (int i = 0; i < n && !stopped; ++i) {
        GMimeObject* child = g_mime_multipart_get_part(multipart, i);
        // Parts of running text follow each other with an empty line.
        if (!first && lines && ShownAsText(child) && !lines->empty() && !lines->back().empty())
          lines->push_back(std::string());
        first = false;
        Walk(child, depth + 1);
      }
      return;
    }
    if (++leaves > kMaxMimeParts) {
      ++skipped;
      return;
    }
    if (ShownAsText(object))
      Text(object);
    else
      Attachment(object);
  }
};

// Where the header stops being one before its empty line: the start of
// the first line that is neither a field (a name of printable characters
// without blanks, then a colon), nor a continuation, nor a "From " line.
// Readers take that line and everything after it as the body (a message
// that starts so has no header at all); npos when the header is whole.
std::size_t HeaderBreakAt(std::string_view message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    std::string_view line = message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::string_view::npos;
    bool field = line[0] == ' ' || line[0] == '\t' || line.substr(0, 5) == "From ";
    for (std::size_t i = 0; !field && i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      if (c == ':') field = true;
      else if (c <= ' ' || c >= 0x7F) break;
    }
    if (!field) return start;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string_view::npos;
}

GRef<GMimeMessage> Parse(std::string_view message) {
  std::string mended;
  if (std::size_t at = HeaderBreakAt(message); at != std::string_view::npos) {
    // End the header there, so that GMime keeps the lines as body text.
    mended.reserve(message.size() + 2);
    mended.append(message.substr(0, at));
    mended.append(at >= 2 && message[at - 2] == '\r' ? "\r\n" : "\n");
    mended.append(message.substr(at));
    message = mended;
  }
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), Options()));
}

// The body as it stands, for a message GMime cannot read.
std::vector<std::string> RawBody(std::string_view message) {
  std::vector<std::string> lines;
  // The body starts after the first empty line in either line-ending style, whichever comes first.
  // In "A: b\r\n\r\nx\n\ny" the CRLF pair ends at 8 and the LF pair at 11, so the body starts at
  // "x". Without an empty line there is no body and the result is empty.
  std::size_t end = message.find("\n\n");
  std::size_t crlf = message.find("\r\n\r\n");
  std::size_t at = std::string_view::npos;
  if (end != std::string_view::npos) at = end + 2;
  if (crlf != std::string_view::npos && (at == std::string_view::npos || crlf + 4 < at)) at = crlf + 4;
  if (at == std::string_view::npos) return lines;
  SplitLines(AsUtf8(message.substr(at)), lines);
  return lines;
}

// Zero, surrogates and values above 0x10FFFF are not characters that may be written, so they
// become U+FFFD. Callers can therefore pass unchecked numbers, such as those from numeric HTML
// references.
void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[8];
  int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

// ------------------------------------------------------------- reading

bool IsMimeVersionLine(std::string_view line) {
  // Looks at the field name alone, ignoring case; whatever version follows the colon is accepted.
  constexpr std::string_view name = "mime-version:";
  return line.size() >= name.size() && SameAscii(line.substr(0, name.size()), name);
}

namespace {

// Encoded words in a set nobody knows are relabelled: UTF-8 when their
// bytes are valid UTF-8, else Windows-1252.
std::string RelabelUnknownWords(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("=?", at)) != std::string::npos) {
    std::size_t q1 = text.find('?', at + 2);
    if (q1 == std::string::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') break;
    std::size_t end = text.find("?=", q1 + 3);
    if (end == std::string::npos) break;
    std::string label = text.substr(at + 2, q1 - at - 2);
    std::size_t star = label.find('*');  // RFC 2231 language
    if (star != std::string::npos) label.resize(star);
    std::string known = label.empty() ? std::string() : CharsetName(label);
    if (!known.empty()) {
      // An alias GMime would not open: the name it stands for.
      text.replace(at + 2, q1 - at - 2, known);
      end = end + known.size() - (q1 - at - 2);
    } else if (!label.empty()) {
      std::string payload = text.substr(q1 + 3, end - q1 - 3);
      std::string bytes(payload.size() + 4, '\0');
      int state = 0;
      guint32 save = 0;
      char kind = g_ascii_tolower(text[q1 + 1]);
      std::size_t n = kind == 'b' ? g_mime_encoding_base64_decode_step(
                                        reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                        reinterpret_cast<unsigned char*>(bytes.data()), &state, &save)
                                  : g_mime_encoding_quoted_decode_step(
                                        reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                        reinterpret_cast<unsigned char*>(bytes.data()), &state, &save);
      bytes.resize(n);
      std::string replacement = IsUtf8(bytes) ? "UTF-8" : "windows-1252";
      text.replace(at + 2, q1 - at - 2, replacement);
      end += replacement.size() - (q1 - at - 2);
    }
    at = end + 2;
  }
  return text;
}

}  // namespace

std::string DecodeHeaderText(std::string_view value) {
  std::string text(value);
  // The text goes to GMime as a C string, which would end at the first NUL anyway; cutting here
  // makes the steps in between work on the same text.
  if (text.find('\0') != std::string::npos) text = text.substr(0, text.find('\0'));
  // Undeclared 8-bit text as UTF-8 when valid, else Windows-1252 (encoded
  // words are ASCII and stay as they are).
  text = AsUtf8(text);
  if (text.find("=?") != std::string::npos) text = RelabelUnknownWords(std::move(text));
  std::string decoded = Take(g_mime_utils_header_decode_text(Options(), text.c_str()));
  if (!IsUtf8(decoded)) decoded = AsUtf8(decoded);
  return OneLine(std::move(decoded));
}

// The list is parsed before its names are decoded, so a comma that appears in a name only after
// decoding is not read as a separator between addresses. Text without encoded words, or without an
// address GMime can find, is treated as plain header text.
std::string DecodeAddressText(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return DecodeHeaderText(value);
  std::string text = AsUtf8(std::string(value.substr(0, value.find('\0'))));
  GRef<InternetAddressList> list(internet_address_list_parse(Options(), text.c_str()));
  if (!list || internet_address_list_length(list.get()) == 0) return DecodeHeaderText(value);
  // FALSE asks for readable names instead of encoded words.
  std::string decoded = Take(internet_address_list_to_string(list.get(), Format(), FALSE));
  if (!IsUtf8(decoded)) decoded = AsUtf8(decoded);
  return OneLine(std::move(decoded));
}

std::string_view DecodeListText(std::string_view text, std::string& storage) {
  if (text.find("=?") == std::string_view::npos) return text;
  storage = DecodeHeaderText(text);
  storage.resize(Utf8Prefix(storage, 255).size());
  return storage;
}

std::string DecodeListText(std::string_view text) {
  std::string storage;
  return std::string(DecodeListText(text, storage));
}

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  std::string label(charset);
  if (label.empty() || SameAscii(label, "us-ascii") || SameAscii(label, "ascii")) return AsUtf8(bytes);
  const std::string name = CharsetName(label);
  if (name.empty()) return AsUtf8(bytes);
  if (SameAscii(name, "UTF-8") && IsUtf8(bytes)) return std::string(bytes);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsUtf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte the set cannot read (or an incomplete one at the end).
    AppendUtf8(out, 0xFFFD);
    ++in;
    --inLeft;
  }
  char* o = buffer;
  std::size_t oLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buffer, static_cast<std::size_t>(o - buffer));
  iconv_close(cd);
  // The converter passes some sequences no UTF-8 reader takes (the old
  // five- and six-byte forms from a set labelled UTF-8).
  return ValidUtf8(out);
}

std::vector<std::string> MimeBodyLines(std::string_view message) {
  // Only the first parts are read; the others are one line at the end.
  std::size_t more = 0;
  const std::string_view read = CutAtPartLimit(message, kMaxMimeParts, more);
  GRef<GMimeMessage> parsed = Parse(read);
  if (!parsed) return RawBody(message);
  std::vector<std::string> lines;
  Walker walker;
  walker.lines = &lines;
  walker.Walk(g_mime_message_get_mime_part(parsed.get()), 0);
  more += walker.skipped;
  if (more > 0) lines.push_back(MorePartsLine(more));
  return lines;
}

void ForEachMimeAttachment(std::string_view message, const std::function<bool(const MimeFile&)>& file) {
  std::size_t more = 0;
  GRef<GMimeMessage> parsed = Parse(CutAtPartLimit(message, kMaxMimeParts, more));
  if (!parsed) return;
  Walker walker;
  walker.file = &file;
  walker.Walk(g_mime_message_get_mime_part(parsed.get()), 0);
}

namespace {

struct Entity {
  const char* name;
  unsigned long cp;
};
// Entity names differ by case ("auml" and "Auml"), so they are compared exactly, unlike tag names.
const Entity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"euro", 0x20AC},  {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022},  {"trade", 0x2122}, {"auml", 0xE4},    {"ouml", 0xF6},
    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},
    {"eacute", 0xE9},  {"egrave", 0xE8},  {"aacute", 0xE1},  {"agrave", 0xE0},  {"ccedil", 0xE7},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"deg", 0xB0},     {"times", 0xD7},   {"middot", 0xB7},
};

bool BlockTag(std::string_view tag) {
  static const char* const kBlocks[] = {"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                        "ul", "ol", "table", "blockquote", "pre", "hr", "dt", "dd", "title"};
  for (const char* b : kBlocks)
    if (SameAscii(tag, b)) return true;
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool space = false;  // a blank is owed before the next word
  bool unclosed[3] = {false, false, false};  // head, script, style without an end from here on
  std::size_t i = 0;
  const std::size_t n = html.size();
  auto newline = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
    space = false;
  };
  while (i < n) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? n : end + 3;
        continue;
      }
      std::size_t end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t nameEnd = 0;
      while (nameEnd < tag.size() && (g_ascii_isalnum(tag[nameEnd]))) ++nameEnd;
      std::string_view name = tag.substr(0, nameEnd);
      i = end + 1;
      const bool head = SameAscii(name, "head");
      if (!closing && (SameAscii(name, "script") || SameAscii(name, "style") || head)) {
        // Skipped up to its end tag (a head also up to the body). Without
        // one only the tag itself goes: an unclosed element hides nothing.
        std::string close = "</" + std::string(name);
        const int which = head ? 0 : SameAscii(name, "script") ? 1 : 2;
        std::size_t at = unclosed[which] ? std::string_view::npos : i;  // a search that failed fails again
        bool ended = false;
        while (at != std::string_view::npos && (at = html.find('<', at)) != std::string_view::npos) {
          if (SameAscii(html.substr(at, close.size()), close)) {
            ended = true;
            break;
          }
          if (head && SameAscii(html.substr(at, 5), "<body")) break;
          ++at;
        }
        if (ended) {
          std::size_t gt = html.find('>', at);
          i = gt == std::string_view::npos ? n : gt + 1;
        } else if (at != std::string_view::npos) {
          i = at;  // the body starts the text
        } else {
          unclosed[which] = true;
        }
        continue;
      }
      if (BlockTag(name)) newline();
      continue;
    }
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      space = !out.empty() && out.back() != '\n';
      ++i;
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
    }
    if (c == '&') {
      std::size_t semi = html.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string_view ent = html.substr(i + 1, semi - i - 1);
        unsigned long cp = 0;
        if (!ent.empty() && ent[0] == '#') {
          bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
          std::string digits(ent.substr(hex ? 2 : 1));
          if (!digits.empty()) cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
          if (!cp) cp = 0xFFFD;
          if (cp >= 0x80 && cp <= 0x9F) {
            // HTML reads these references as Windows-1252 (&#149; is a bullet).
            out += Cp1252ToUtf8(std::string(1, static_cast<char>(cp)));
            i = semi + 1;
            continue;
          }
        } else {
          for (const Entity& e : kEntities)
            if (ent == e.name) cp = e.cp;
        }
        if (cp) {
          if (cp < 0x20 || cp == 0x7F) cp = ' ';
          AppendUtf8(out, cp);
          i = semi + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Joins lines that end in a blank with the one after them, within one quote depth: "> a ", "> b"
// and "c" give "> a b" and "c". With `delsp` the blank at the join is removed, so "ab " and "cd"
// give "abcd".
std::vector<std::string> JoinFlowed(const std::vector<std::string>& lines, bool delsp) {
  std::vector<std::string> out;
  std::string paragraph;
  int paragraphDepth = -1;  // -1: no paragraph open
  auto flush = [&] {
    // The depth, not an empty paragraph, tells whether one is open; an empty line is a paragraph
    // of its own and must still come out.
    if (paragraphDepth < 0) return;
    std::string line(static_cast<std::size_t>(paragraphDepth), '>');
    if (paragraphDepth > 0) line += ' ';
    out.push_back(line + paragraph);
    paragraph.clear();
    paragraphDepth = -1;
  };
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    int depth = 0;
    // Counts only '>' signs that touch: "> > x" has depth 1 and the text "> x".
    while (!line.empty() && line[0] == '>') {
      ++depth;
      line.remove_prefix(1);
    }
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);  // space stuffing
    // A change of quote depth ends the paragraph even when its last line asked to be continued, so
    // a reply is not joined to the quoted text.
    if (paragraphDepth >= 0 && depth != paragraphDepth) flush();
    // The signature separator ends in a blank but is a fixed line: it closes an open paragraph and
    // is not joined to the line after it.
    bool signature = line == "-- ";
    bool flowed = !signature && !line.empty() && line.back() == ' ';
    if (signature && paragraphDepth >= 0) flush();
    if (flowed && delsp) line.remove_suffix(1);
    paragraph += line;
    paragraphDepth = depth;
    if (!flowed) flush();
  }
  // The last line may have ended in a blank, leaving a paragraph still open.
  flush();
  return out;
}

// ------------------------------------------------------------- writing

bool HasEightBit(std::string_view text) {
  // Reading as unsigned char matters: where char is signed, no value would reach 0x80.
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// Pure ASCII is returned untouched. OneLine applies to the encoded result, so line breaks in it
// become blanks.
std::string EncodeHeaderText(std::string_view utf8) {
  if (!HasEightBit(utf8)) return std::string(utf8);
  std::string text = AsUtf8(utf8);
  Options();
  return OneLine(Take(g_mime_utils_header_encode_text(Format(), text.c_str(), "UTF-8")));
}

std::string EncodeAddressText(std::string_view utf8) {
  if (!HasEightBit(utf8)) return std::string(utf8);
  std::string text = AsUtf8(utf8);
  Options();
  // Parsing separates names from addresses, so that encoding touches the names and leaves the
  // addresses usable. Text that yields no address is encoded as ordinary header text.
  GRef<InternetAddressList> list(internet_address_list_parse(Options(), text.c_str()));
  if (!list || internet_address_list_length(list.get()) == 0) return EncodeHeaderText(text);
  return OneLine(Take(internet_address_list_to_string(list.get(), Format(), TRUE)));
}

// The flag must match the body sent with these headers: true goes with lines from
// QuotedPrintableLines, false with the UTF-8 text itself.
std::vector<std::string> TextMimeHeaders(bool quotedPrintable) {
  return {"MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8",
          std::string("Content-Transfer-Encoding: ") + (quotedPrintable ? "quoted-printable" : "8bit")};
}

std::vector<std::string> QuotedPrintableLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += AsUtf8(line);
    text += '\n';
  }
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string encoded(text.size() * 3 + text.size() / 24 * 2 + 16, '\0');
  int state = -1;
  guint32 save = 0;
  std::size_t n = g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(text.data()),
                                                      text.size(),
                                                      reinterpret_cast<unsigned char*>(encoded.data()),
                                                      &state, &save);
  encoded.resize(n);
  std::vector<std::string> split;
  SplitLines(encoded, split);
  // A line that starts "From " would be quoted (">From ") by a mail folder
  // on the way: its F goes encoded. The two more bytes may need a soft break.
  for (std::string& line : split) {
    while (line.compare(0, 5, "From ") == 0) {
      line.replace(0, 1, "=46");
      if (line.size() <= 76) break;
      std::size_t cut = 75;  // "=" ends the first piece: 76
      while (cut > 0 && (line[cut - 1] == '=' || (cut > 1 && line[cut - 2] == '='))) --cut;
      out.push_back(line.substr(0, cut) + "=");
      line.erase(0, cut);
    }
    out.push_back(std::move(line));
  }
  return out;
}

void TextBeforeUuencodedLines(const std::vector<std::string>& textLines, bool quoteLines,
                              std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                              std::vector<std::string>& partStart, std::string& closing) {
  Options();
  // Lower-case letters never stand in uuencoded lines, and "=" never in
  // quoted-printable ones: no line of either can be the boundary.
  char random[24];
  std::snprintf(random, sizeof random, "%08x%08x", g_random_int(), g_random_int());
  const std::string boundary = std::string("=_kestrel_") + random;
  headerLines = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"" + boundary + "\""};
  bodyLines = {"--" + boundary, "Content-Type: text/plain; charset=UTF-8",
               "Content-Transfer-Encoding: quoted-printable", ""};
  for (std::string& line : QuotedPrintableLines(textLines)) bodyLines.push_back(std::move(line));
  if (quoteLines)
    partStart = {"--" + boundary, "Content-Type: text/plain; charset=UTF-8",
                 "Content-Transfer-Encoding: quoted-printable", ""};
  else
    partStart = {"--" + boundary, "Content-Type: text/plain; charset=US-ASCII", "Content-Transfer-Encoding: 7bit",
                 ""};
  closing = "--" + boundary + "--";
}

namespace {

// The part of one attached file: its type as libmagic tells it from the
// bytes (application/octet-stream when it cannot), disposition attachment
// with the file's own name (RFC 2231 when beyond ASCII), base64.
GMimeObject* FilePart(const std::string& path, const char* contents, std::size_t length) {
  std::string type = DetectedContentType(path);
  std::size_t slash = type.find('/');
  bool usable = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
                type.find_first_of(" ;\"\r\n") == std::string::npos;
  const std::string major = usable ? type.substr(0, slash) : "application";
  const std::string minor = usable ? type.substr(slash + 1) : "octet-stream";
  GMimePart* file = g_mime_part_new_with_type(major.c_str(), minor.c_str());
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(contents, length));
  GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(file, wrapper.get());
  std::size_t last = path.find_last_of('/');
  std::string name = AsUtf8(path.substr(last == std::string::npos ? 0 : last + 1));
  g_mime_object_set_disposition(GMIME_OBJECT(file), "attachment");
  g_mime_part_set_filename(file, name.c_str());
  // Base64 for every file, text too: as text its line ends would reach the
  // recipient as CR LF, and its bytes would no longer be the file's.
  g_mime_part_set_content_encoding(file, GMIME_CONTENT_ENCODING_BASE64);
  return GMIME_OBJECT(file);
}

}  // namespace

bool MultipartWithAttachment(const std::vector<std::string>& textLines, const std::string& attachmentPath,
                             bool quotedPrintable, std::vector<std::string>& headerLines,
                             std::vector<std::string>& bodyLines) {
  std::string unreadable;
  return MultipartWithAttachments(textLines, {attachmentPath}, quotedPrintable, headerLines, bodyLines,
                                  unreadable);
}

bool MultipartWithAttachments(const std::vector<std::string>& textLines,
                              const std::vector<std::string>& attachmentPaths, bool quotedPrintable,
                              std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                              std::string& unreadable) {
  Options();
  unreadable.clear();
  // Every file is read before anything is built: one that cannot be read
  // stops the message whole.
  std::vector<GString_> contents;
  std::vector<gsize> lengths;
  for (const std::string& path : attachmentPaths) {
    GError* error = nullptr;
    gchar* bytes = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &bytes, &length, &error)) {
      if (error) g_error_free(error);
      unreadable = path;
      return false;
    }
    contents.emplace_back(bytes);
    lengths.push_back(length);
  }
  std::string text;
  for (const std::string& line : textLines) {
    text += AsUtf8(line);
    text += '\n';
  }
  GRef<GMimeMultipart> multipart(g_mime_multipart_new_with_subtype("mixed"));
  GRef<GMimeTextPart> textPart(g_mime_text_part_new_with_subtype("plain"));
  // The text as typed, in UTF-8 (GMime would pick a narrower set);
  // quoted-printable by the one encoder of outgoing text.
  const bool eightBit = HasEightBit(text);
  const bool encoded = eightBit && quotedPrintable;
  if (encoded) {
    text.clear();
    for (const std::string& line : QuotedPrintableLines(textLines)) text += line + '\n';
  }
  GRef<GMimeStream> textStream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GRef<GMimeDataWrapper> textContent(g_mime_data_wrapper_new_with_stream(
      textStream.get(), encoded ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE : GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(textPart.get()), textContent.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(textPart.get()), "charset",
                                           eightBit ? "UTF-8" : "US-ASCII");
  g_mime_part_set_content_encoding(GMIME_PART(textPart.get()),
                                   !eightBit          ? GMIME_CONTENT_ENCODING_7BIT
                                   : quotedPrintable  ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                                      : GMIME_CONTENT_ENCODING_8BIT);
  g_mime_multipart_add(multipart.get(), GMIME_OBJECT(textPart.get()));

  for (std::size_t i = 0; i < attachmentPaths.size(); ++i) {
    GRef<GMimeObject> file(FilePart(attachmentPaths[i], contents[i].get(), lengths[i]));
    g_mime_multipart_add(multipart.get(), file.get());
  }

  headerLines.clear();
  bodyLines.clear();
  headerLines.push_back("MIME-Version: 1.0");
  std::string headers = Take(g_mime_object_get_headers(GMIME_OBJECT(multipart.get()), Format()));
  SplitLines(headers, headerLines);
  while (!headerLines.empty() && headerLines.back().empty()) headerLines.pop_back();
  GRef<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_content_to_stream(GMIME_OBJECT(multipart.get()), Format(), out.get());
  SplitLines(StreamBytes(out.get()), bodyLines);
  return true;
}
