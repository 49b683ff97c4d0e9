#include "text/messageloader.h"

#include <vector>

#include "base/collection.h"
#include "base/hooks.h"
#include "base/lowmem.h"
#include "base/shortstring.h"
#include "text/mime.h"

namespace {

// The header values a loader keeps, and which kind keeps each.
struct HeaderField {
  const char* name;
  std::string ArticleText::*field;
  bool whole;  // news: kept whole and unfolded, not cut to 255
  bool news;
  bool mail;
};

// For news the recognition order counts: the first name the line begins
// with applies. References and Message-ID are kept whole: a follow-up must
// carry every Message-ID of the thread uncut.
const HeaderField kHeaderFields[] = {
    {"From", &ArticleText::from, false, true, true},
    {"Date", &ArticleText::date, false, true, true},
    {"Subject", &ArticleText::subject, false, true, true},
    {"Keywords", &ArticleText::keywords, false, true, true},
    {"Summary", &ArticleText::summary, false, true, true},
    {"Newsgroups", &ArticleText::newsgroups, false, true, true},
    {"References", &ArticleText::references, true, true, true},
    {"Distribution", &ArticleText::distribution, false, true, true},
    {"Message-ID", &ArticleText::messageId, true, true, true},
    {"Reply-To", &ArticleText::replyTo, false, true, true},
    {"Followup-To", &ArticleText::followupTo, false, true, false},
    // Where the server filed a cross-posted article: marks it read in the
    // other groups without asking the server again.
    {"Xref:", &ArticleText::xref, true, true, false},
    {"To", &ArticleText::to, false, false, true},
    {"Cc", &ArticleText::cc, false, false, true},
};

const HeaderField* MatchNewsHeader(std::string_view line) {
  for (const HeaderField& h : kHeaderFields)
    if (h.news && StartsWith(line, h.name)) return &h;
  return nullptr;
}

// Mail: the name and its colon open the line; the value is kept when the
// colon ends the first word.
void StoreMailHeader(ArticleText& text, std::string_view line) {
  std::string_view rest = line;
  std::string_view word = TakeWord(rest);
  for (const HeaderField& h : kHeaderFields) {
    if (!h.mail) continue;
    std::string_view name = h.name;
    if (StartsWith(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      if (word.size() == name.size() + 1) text.*(h.field) = std::string(rest);
      return;
    }
  }
}

enum class HeaderEnd { Blank, End, Failed };

class Loader {
 public:
  Loader(ArticleText& text, MessageSource& source, MessageKind kind, const ArticleLoadOptions& options)
      : text_(text), source_(source), kind_(kind), options_(options) {
    if (kind_ == MessageKind::Mail) options_.rot13 = false;
  }

  bool Run() {
    text_.Clear();
    HeaderEnd end = ReadHeader();
    const bool news = kind_ == MessageKind::News;
    if (!(news ? ShowNewsHeader() : ShowMailHeader())) return false;
    // A mail item that ends within its header shows nothing more.
    if (!news && end != HeaderEnd::Blank) return end == HeaderEnd::End;
    if (news) {
      if (end == HeaderEnd::Blank && options_.fullHeaders)
        AddNewsHeaderLine(text_, "", true, options_.wordWrap, options_.width);
    } else {
      AddMailHeaderLine(text_, "", options_.fullHeaders);
    }
    if (text_.mime) {
      StoreDecodedHeaders(text_, whole_);
      for (const std::string& line : whole_) AppendRawLine(text_.raw, line);
      AppendRawLine(text_.raw, "");
    }
    bool ended = end == HeaderEnd::End;
    if (end == HeaderEnd::Blank) {
      if (news) text_.AddLine("");
      if (!ReadBody(ended)) return false;
    }
    if (!source_.Reported() && (text_.textLines.overflow || MemoryLow()))
      ReportError(news ? "Low memory - unable to completely load article" : "Low memory - Article truncated");
    return ended;
  }

 private:
  // The header is read whole first: a "MIME-Version" line anywhere in it
  // changes how the shown lines are made.
  HeaderEnd ReadHeader() {
    for (;;) {
      std::string shown, whole;
      MessageSource::Read read = source_.HeaderLine(shown, whole);
      if (read == MessageSource::Read::Failed) return HeaderEnd::Failed;
      if (read == MessageSource::Read::End) return HeaderEnd::End;
      if (shown.empty()) return HeaderEnd::Blank;
      if (!IsBlank(whole[0]) && IsMimeVersionLine(whole)) text_.mime = true;
      // No more header lines are kept than the text can show: a header of
      // millions of short lines must not take a multiple of the message.
      if (shown_.size() >= kCollectionLimit) continue;
      shown_.push_back(std::move(shown));
      whole_.push_back(std::move(whole));
    }
  }

  bool ShowNewsHeader() {
    // The header a continuation line belongs to, when it is one kept whole.
    std::string* unfolding = nullptr;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      const std::string& whole = whole_[i];
      std::string line = ExpandTabs(shown_[i]);
      if (IsBlank(whole[0])) {
        // A continuation line: it adds to References and Message-ID (their
        // values are unfolded); other headers keep their first line's value.
        if (unfolding && unfolding->size() < kLongHeaderMax) {
          std::string_view more = TrimLeadingBlanks(whole);
          if (!more.empty()) *unfolding = Cut(*unfolding + " " + std::string(more), kLongHeaderMax);
        }
      } else {
        const HeaderField* h = MatchNewsHeader(line);
        StoreArticleHeader(text_, h && h->whole ? std::string_view(whole) : std::string_view(line));
        unfolding = h && h->whole ? &(text_.*(h->field)) : nullptr;
      }
      if (text_.mime && !options_.fullHeaders) {
        // The brief lines of a MIME article show their decoded values.
        if (!IsBlank(whole[0]) && NewsHeaderShown(line))
          AddNewsHeaderLine(text_, DecodedHeaderLine(whole_, i), false, options_.wordWrap, options_.width, true);
      } else {
        AddNewsHeaderLine(text_, line, options_.fullHeaders, options_.wordWrap, options_.width);
      }
    }
    return true;
  }

  bool ShowMailHeader() {
    for (std::size_t i = 0; i < whole_.size(); ++i) {
      const std::string& line = whole_[i];
      StoreMailHeader(text_, line);
      if (text_.mime && !options_.fullHeaders) {
        // The brief lines of a MIME message show their decoded values.
        if (!IsBlank(line[0]) && MailHeaderShown(line))
          AddHeaderLine(text_, DecodedHeaderLine(whole_, i), false, kWrapColumn, true);
      } else {
        AddMailHeaderLine(text_, line, options_.fullHeaders);
      }
      if (Truncated()) return false;
    }
    return true;
  }

  // The body: display lines (unless MIME, decoded from `raw` at the end)
  // and the lines kept in `raw` (all of a MIME message, else from the first
  // "=ybegin" line on).
  bool ReadBody(bool& ended) {
    BodyLineBuilder builder(text_, options_.wordWrap, options_.width, options_.rot13);
    const bool mime = text_.mime;
    bool capturing = mime;
    bool lineStart = true;
    std::string piece;
    bool complete = false;
    for (;;) {
      MessageSource::Read read = source_.BodyPiece(piece, complete);
      if (read == MessageSource::Read::End) ended = true;
      if (read != MessageSource::Read::Line) break;
      if (lineStart && !capturing && StartsWith(piece, "=ybegin ")) capturing = true;
      if (capturing) AppendRawLine(text_.raw, piece, complete);
      if (!mime) builder.AddPiece(piece, complete);
      lineStart = complete;
      if (Truncated()) return false;
    }
    if (mime) {
      AddMimeBodyLines(text_, options_.wordWrap, options_.width, options_.rot13);
    } else if (ended && builder.InLine()) {
      // A last line without its line end (the end of a folder file).
      builder.AddPiece("", true);
    }
    return true;
  }

  // Mail stops at the first line that does not fit (a line dropped for low
  // memory leaves no overflow mark: memory is asked as well); news reads
  // on and reports once at the end.
  bool Truncated() {
    if (kind_ != MessageKind::Mail) return false;
    if (!text_.textLines.overflow && !MemoryLow()) return false;
    ReportError("Low memory - Article truncated");
    return true;
  }

  ArticleText& text_;
  MessageSource& source_;
  MessageKind kind_;
  ArticleLoadOptions options_;
  std::vector<std::string> shown_, whole_;
};

}  // namespace

void StoreArticleHeader(ArticleText& text, std::string_view line) {
  const HeaderField* h = MatchNewsHeader(line);
  if (!h) return;
  std::string_view rest = line;
  TakeWord(rest);
  rest = TrimLeadingBlanks(rest);
  text.*(h->field) = h->whole ? Cut(rest, kLongHeaderMax) : Cut(rest);
}

bool LoadMessage(ArticleText& text, MessageSource& source, MessageKind kind, const ArticleLoadOptions& options) {
  return Loader(text, source, kind, options).Run();
}
