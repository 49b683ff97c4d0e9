#include "text/displaylines.h"

#include <algorithm>

#include "base/shortstring.h"
#include "text/mime.h"
#include "text/utf8.h"

namespace {

int NextTabStop(int column) { return (column / 8 + 1) * 8; }

// The walk behind word wrap and the 255-column cut. Returns the length of
// the piece at the front of `text` and sets `consumed` to what leaves the
// text with it (the piece plus the break blank); `fits` tells whether the
// whole text fitted. With `utf8` the walk goes by characters, counting the
// columns each fills, and also stops before the character whose bytes (a
// tab's: its blanks) would take the expanded piece past 255 bytes, so the
// piece returned is exactly what leaves the text.
std::size_t Walk(std::string_view text, int width, bool breaks, std::size_t& consumed, bool& fits,
                 bool utf8 = false) {
  if (width < 1) width = 1;
  int column = 0;
  std::size_t bytes = 0;  // bytes of the expanded piece so far (utf8 only)
  std::size_t i = 0;
  std::size_t cutAt = 0;  // where a hard cut goes: after the last character that fits
  std::size_t lastBreak = std::string_view::npos;
  const std::size_t n = text.size();
  while (i < n && column <= width) {
    char c = text[i];
    std::size_t length = 1;
    int columns = 1;
    if (utf8 && static_cast<unsigned char>(c) >= 0x80) {
      char32_t cp;
      length = Utf8CharAt(text, i, cp);
      columns = CharColumns(cp);
    }
    int next = (c == '\t') ? NextTabStop(column) : column + columns;
    if (utf8) {
      std::size_t added = (c == '\t') ? static_cast<std::size_t>(next - column) : length;
      if (bytes + added > kShortMax) {
        // No room left in a display line for this character.
        column = width + 1;
        cutAt = i;
        break;
      }
      bytes += added;
    }
    if (breaks && IsBlank(c)) lastBreak = i;
    column = next;
    cutAt = i;
    i += length;
  }
  if (column <= width) {
    fits = true;
    consumed = n;
    return n;
  }
  fits = false;
  if (lastBreak != std::string_view::npos) {
    consumed = lastBreak + 1;
    return lastBreak;
  }
  // Cut hard after the last character that still fits (at least one, so the
  // walk always moves on).
  std::size_t length = cutAt;
  if (length == 0) {
    char32_t cp;
    length = utf8 ? Utf8CharAt(text, 0, cp) : 1;
  }
  consumed = length;
  return length;
}

// Tabs of a UTF-8 text expanded to the next multiple of 8 display columns.
std::string ExpandTabsByColumns(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string piece;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\t') {
      std::size_t stop = static_cast<std::size_t>(NextTabStop(static_cast<int>(column)));
      piece.append(stop - column, ' ');
      column = stop;
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t length = Utf8CharAt(text, i, cp);
    piece.append(text.substr(i, length));
    column += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : static_cast<std::size_t>(CharColumns(cp));
    i += length;
  }
  return piece;
}

// A display line: tabs expanded, within 255 bytes (cut between characters).
// The walk already keeps its pieces within that; a header line added whole
// is cut here.
std::string Expanded(std::string_view text, bool utf8) {
  if (!utf8) return ExpandTabs(text);
  std::string piece = ExpandTabsByColumns(text);
  if (piece.size() > kShortMax) piece.resize(Utf8Prefix(piece, kShortMax).size());
  return piece;
}

std::string TakeFront(std::string_view& text, int width, bool breaks, bool utf8 = false) {
  std::size_t consumed = 0;
  bool fits = false;
  std::size_t length = Walk(text, width, breaks, consumed, fits, utf8);
  std::string piece = Expanded(text.substr(0, length), utf8);
  text.remove_prefix(consumed);
  return piece;
}

bool StartsWithAny(std::string_view line, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (StartsWith(line, name)) return true;
  return false;
}

void AddDisplayLine(ArticleText& text, std::string line, bool rot13) {
  if (rot13) line = Rot13(line);
  text.AddLine(line);
}

}  // namespace

std::string ExpandTabs(std::string_view line) {
  std::string out;
  out.reserve(std::min<std::size_t>(line.size() + 16, kShortMax));
  for (char c : line) {
    if (out.size() >= kShortMax) break;
    if (c == '\t') {
      std::size_t stop = static_cast<std::size_t>(NextTabStop(static_cast<int>(out.size())));
      out.append(std::min(stop, kShortMax) - out.size(), ' ');
    } else {
      out += c;
    }
  }
  return out;
}

std::string WrapPiece(std::string& line, int width) {
  std::string_view rest = line;
  std::string piece = TakeFront(rest, width, true);
  line.erase(0, line.size() - rest.size());
  return piece;
}

std::string CutPiece(std::string& line) {
  std::string_view rest = line;
  std::string piece = TakeFront(rest, kCutColumn, false);
  line.erase(0, line.size() - rest.size());
  return piece;
}

std::string Rot13(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = char('a' + (c - 'a' + 13) % 26);
    else if (c >= 'A' && c <= 'Z')
      c = char('A' + (c - 'A' + 13) % 26);
  }
  return out;
}

bool NewsHeaderShown(std::string_view line) {
  return StartsWithAny(line, {"From", "Date", "Subject", "Keywords", "Summary"});
}

bool MailHeaderShown(std::string_view line) {
  return StartsWithAny(line, {"To", "From", "Date", "Subject", "Keywords", "Summary", "Reply-To", "Cc"});
}

void AddHeaderLine(ArticleText& text, std::string_view line, bool wordWrap, int width, bool utf8) {
  if (!wordWrap || line.empty()) {
    text.AddLine(Expanded(line, utf8));
    return;
  }
  // Wrapped, the whole line is shown: expanded first, then cut into pieces.
  std::string expanded = utf8 ? ExpandTabsByColumns(line) : ExpandTabs(line);
  std::string_view rest = expanded;
  while (!rest.empty()) text.AddLine(TakeFront(rest, width, true, utf8));
}

void AddNewsHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders, bool wordWrap, int width,
                       bool utf8) {
  if (fullHeaders || NewsHeaderShown(line)) AddHeaderLine(text, line, wordWrap, width, utf8);
}

void AddMailHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders) {
  // Display lines hold no tabs, so a brief header line has them expanded as well.
  if (fullHeaders || line.empty() || MailHeaderShown(line)) text.AddLine(ExpandTabs(line));
}

void AddBodyLines(ArticleText& text, std::string_view sourceLine, bool wordWrap, int width, bool rot13,
                  bool utf8) {
  if (sourceLine.empty()) {
    text.AddLine("");
    return;
  }
  int w = wordWrap ? width : kCutColumn;
  while (!sourceLine.empty()) AddDisplayLine(text, TakeFront(sourceLine, w, wordWrap, utf8), rot13);
}

BodyLineBuilder::BodyLineBuilder(ArticleText& text, bool wordWrap, int width, bool rot13)
    : text_(text), wordWrap_(wordWrap), width_(wordWrap ? width : kCutColumn), rot13_(rot13) {}

void BodyLineBuilder::Emit(std::string piece) {
  AddDisplayLine(text_, std::move(piece), rot13_);
  emitted_ = true;
}

void BodyLineBuilder::AddPiece(std::string_view piece, bool complete) {
  if (!inLine_) {
    inLine_ = true;
    emitted_ = false;
    pending_.clear();
  }
  pending_.append(piece);
  // Take every display line that no later piece can change: the walk has
  // passed the width within what is here.
  std::string_view rest = pending_;
  for (;;) {
    std::size_t consumed = 0;
    bool fits = false;
    std::size_t length = Walk(rest, width_, wordWrap_, consumed, fits);
    if (fits) break;
    Emit(ExpandTabs(rest.substr(0, length)));
    rest.remove_prefix(consumed);
  }
  pending_.erase(0, pending_.size() - rest.size());
  if (!complete) return;
  if (!pending_.empty() || !emitted_) Emit(ExpandTabs(pending_));
  pending_.clear();
  inLine_ = false;
}

namespace {

// The value after the name word of header[i], with its continuation lines.
std::string UnfoldedValue(const std::vector<std::string>& header, std::size_t i) {
  std::string_view rest = header[i];
  TakeWord(rest);
  std::string value(rest);
  for (std::size_t k = i + 1; k < header.size() && !header[k].empty() && IsBlank(header[k][0]); ++k) {
    value += ' ';
    value += TrimLeadingBlanks(header[k]);
  }
  return value;
}

}  // namespace

std::string DecodedHeaderLine(const std::vector<std::string>& header, std::size_t i) {
  std::string_view rest = header[i];
  std::string name(TakeWord(rest));
  return name + " " + DecodeHeaderText(UnfoldedValue(header, i));
}

void StoreDecodedHeaders(ArticleText& text, const std::vector<std::string>& header) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& line = header[i];
    std::string* field = StartsWith(line, "Subject:")    ? &text.subject
                         : StartsWith(line, "Keywords:") ? &text.keywords
                         : StartsWith(line, "Summary:")  ? &text.summary
                                                         : nullptr;
    if (field) *field = std::string(Utf8Prefix(DecodeHeaderText(UnfoldedValue(header, i)), kShortMax));
    // Addresses keep their form: a reply goes to them, a quote names them.
    std::string* address = StartsWith(line, "From:")       ? &text.from
                           : StartsWith(line, "Reply-To:") ? &text.replyTo
                           : StartsWith(line, "To:")       ? &text.to
                           : StartsWith(line, "Cc:")       ? &text.cc
                                                           : nullptr;
    if (address && line.find("=?") != std::string::npos)
      *address = std::string(Utf8Prefix(DecodeAddressText(UnfoldedValue(header, i)), kShortMax));
  }
}

void AddMimeBodyLines(ArticleText& text, bool wordWrap, int width, bool rot13) {
  for (const std::string& line : MimeBodyLines(text.raw)) AddBodyLines(text, line, wordWrap, width, rot13, true);
}
