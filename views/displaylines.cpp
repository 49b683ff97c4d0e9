#include "views/displaylines.h"

#include <algorithm>

#include "app/shortstring.h"

namespace {

int NextTabStop(int column) { return (column / 8 + 1) * 8; }

// The walk behind word wrap and the 255-column cut. Returns the length of
// the piece at the front of `text` and sets `consumed` to what leaves the
// text with it (the piece plus the break blank); `fits` tells whether the
// whole text fitted.
std::size_t Walk(std::string_view text, int width, bool breaks, std::size_t& consumed, bool& fits) {
  if (width < 1) width = 1;
  int column = 0;
  std::size_t i = 0;
  std::size_t lastBreak = std::string_view::npos;
  const std::size_t n = text.size();
  while (i < n && column <= width) {
    char c = text[i];
    if (breaks && IsBlank(c)) lastBreak = i;
    column = (c == '\t') ? NextTabStop(column) : column + 1;
    ++i;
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
  std::size_t length = std::max<std::size_t>(i - 1, 1);
  consumed = length;
  return length;
}

std::string TakeFront(std::string_view& text, int width, bool breaks) {
  std::size_t consumed = 0;
  bool fits = false;
  std::size_t length = Walk(text, width, breaks, consumed, fits);
  std::string piece = ExpandTabs(text.substr(0, length));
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

void AddHeaderLine(ArticleText& text, std::string_view line, bool wordWrap, int width) {
  std::string expanded = ExpandTabs(line);
  if (!wordWrap || expanded.empty()) {
    text.AddLine(expanded);
    return;
  }
  std::string_view rest = expanded;
  while (!rest.empty()) text.AddLine(TakeFront(rest, width, true));
}

void AddNewsHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders, bool wordWrap, int width) {
  if (fullHeaders || NewsHeaderShown(line)) AddHeaderLine(text, line, wordWrap, width);
}

void AddMailHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders) {
  // Display lines hold no tabs, so a brief header line has them expanded as well.
  if (fullHeaders || line.empty() || MailHeaderShown(line)) text.AddLine(ExpandTabs(line));
}

void AddBodyLines(ArticleText& text, std::string_view sourceLine, bool wordWrap, int width, bool rot13) {
  if (sourceLine.empty()) {
    text.AddLine("");
    return;
  }
  int w = wordWrap ? width : kCutColumn;
  while (!sourceLine.empty()) AddDisplayLine(text, TakeFront(sourceLine, w, wordWrap), rot13);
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
