// Fetching an article with ARTICLE and turning it into display lines and
// header values.
#include <functional>
#include <vector>

#include "base/collection.h"
#include "base/lowmem.h"
#include "base/shortstring.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "text/mime.h"
#include "text/displaylines.h"

namespace {

struct HeaderName {
  const char* name;
  std::string ArticleText::*field;
  bool whole;  // kept whole and unfolded, not cut to 255
};

// The recognition order: the first name the line begins with applies.
// References and Message-ID are kept whole: a follow-up must carry every
// Message-ID of the thread uncut.
const HeaderName kHeaders[] = {
    {"From", &ArticleText::from, false},
    {"Date", &ArticleText::date, false},
    {"Subject", &ArticleText::subject, false},
    {"Keywords", &ArticleText::keywords, false},
    {"Summary", &ArticleText::summary, false},
    {"Newsgroups", &ArticleText::newsgroups, false},
    {"References", &ArticleText::references, true},
    {"Distribution", &ArticleText::distribution, false},
    {"Message-ID", &ArticleText::messageId, true},
    {"Reply-To", &ArticleText::replyTo, false},
    {"Followup-To", &ArticleText::followupTo, false},
};

const HeaderName* MatchHeader(std::string_view line) {
  for (const HeaderName& h : kHeaders)
    if (StartsWith(line, h.name)) return &h;
  return nullptr;
}

// The pieces of one article, within its bounds: an article longer than
// ServerLimits.article is cut there (and the user told so), and Cancel
// stops the reading. Either way the rest of the reply is not read, so the
// connection is abandoned and the next command opens a new one.
class ArticleReader {
 public:
  explicit ArticleReader(LineConnection& connection) : connection_(connection) {}

  // False when the read failed or the article was cut or cancelled.
  bool Piece(std::string& piece, bool& complete) {
    if (stopped_ || !ReadDataPiece(connection_, piece, complete)) return false;
    bytes_ += piece.size() + (complete ? 2 : 0);
    if (bytes_ > ServerLimits.article) {
      Stop();
      ReportError("The article is longer than " + SizeText(static_cast<long long>(ServerLimits.article)) +
                  ": only its beginning is shown.");
      return false;
    }
    if (CancelRequested()) {
      Stop();
      return false;
    }
    return true;
  }

  // Reads one data line: `shown` gets its first piece (at most 255 bytes),
  // `whole` the line up to kLongHeaderMax bytes; the rest of a longer line
  // is read and dropped. `end` is set for the terminating ".". False when a
  // read failed.
  bool Line(std::string& shown, std::string& whole, bool& end) {
    end = false;
    bool complete = false;
    if (!Piece(shown, complete)) return false;
    if (complete && shown == ".") {
      end = true;
      return true;
    }
    if (shown.size() >= 2 && shown[0] == '.' && shown[1] == '.') shown.erase(0, 1);
    whole = shown;
    std::string rest;
    while (!complete) {
      if (!Piece(rest, complete)) return false;
      if (whole.size() < kLongHeaderMax) whole.append(rest, 0, kLongHeaderMax - whole.size());
    }
    return true;
  }

  bool Stopped() const { return stopped_; }

 private:
  void Stop() {
    stopped_ = true;
    connection_.Abandon("", false);
  }
  LineConnection& connection_;
  std::size_t bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace

void StoreArticleHeader(ArticleText& text, std::string_view line) {
  const HeaderName* h = MatchHeader(line);
  if (!h) return;
  std::string_view rest = line;
  TakeWord(rest);
  rest = TrimLeadingBlanks(rest);
  text.*(h->field) = h->whole ? Cut(rest, kLongHeaderMax) : Cut(rest);
}

bool NntpSession::LoadArticle(bool wordWrap, bool fullHeaders, bool rot13, int width) {
  articleText.Clear();
  if (!currentSummary || !ReopenAbandoned()) return false;
  std::string reply = Command(connection, "ARTICLE " + DecimalText(currentSummary->number));
  if (ExpectReply(reply, 220)) return false;
  ProgressBegin("Reading");
  ArticleReader reader(connection);
  bool ended = false;  // the article ended with "." inside its header
  bool failed = false;
  bool whole = false;  // read through its terminating "."
  // The header is read whole first: a "MIME-Version" line anywhere in it
  // changes how the shown lines are made.
  std::vector<std::string> shownLines, fullLines;
  bool blankSeen = false;
  for (;;) {
    bool end = false;
    std::string shown, full;
    if (!reader.Line(shown, full, end)) {
      failed = true;
      break;
    }
    ProgressStep();
    if (end) {
      ended = whole = true;
      break;
    }
    if (shown.empty()) {
      blankSeen = true;
      break;
    }
    if (!IsBlank(full[0]) && IsMimeVersionLine(full)) articleText.mime = true;
    // No more header lines are kept than the text can show: a header of
    // millions of short lines must not take a multiple of the article.
    if (shownLines.size() >= articleText.textLines.kLimit) continue;
    shownLines.push_back(std::move(shown));
    fullLines.push_back(std::move(full));
  }
  const bool mime = articleText.mime;
  // The header a continuation line belongs to, when it is one kept whole.
  std::string* unfolding = nullptr;
  for (std::size_t i = 0; i < shownLines.size(); ++i) {
    const std::string& full = fullLines[i];
    std::string line = ExpandTabs(shownLines[i]);
    if (IsBlank(full[0])) {
      // A continuation line: it adds to References and Message-ID (their
      // values are unfolded); other headers keep their first line's value.
      if (unfolding && unfolding->size() < kLongHeaderMax) {
        std::string_view more = TrimLeadingBlanks(full);
        if (!more.empty()) *unfolding = Cut(*unfolding + " " + std::string(more), kLongHeaderMax);
      }
    } else {
      const HeaderName* h = MatchHeader(line);
      StoreArticleHeader(articleText, h && h->whole ? std::string_view(full) : std::string_view(line));
      unfolding = h && h->whole ? &(articleText.*(h->field)) : nullptr;
    }
    if (mime && !fullHeaders) {
      // The brief lines of a MIME article show their decoded values.
      if (!IsBlank(full[0]) && NewsHeaderShown(line))
        AddNewsHeaderLine(articleText, DecodedHeaderLine(fullLines, i), false, wordWrap, width, true);
    } else {
      AddNewsHeaderLine(articleText, line, fullHeaders, wordWrap, width);
    }
  }
  if (blankSeen && fullHeaders) AddNewsHeaderLine(articleText, "", fullHeaders, wordWrap, width);
  if (mime) {
    StoreDecodedHeaders(articleText, fullLines);
    for (const std::string& line : fullLines) AppendRawLine(articleText.raw, line);
    AppendRawLine(articleText.raw, "");
  }
  if (!failed && !ended) {
    articleText.AddLine("");
    BodyLineBuilder builder(articleText, wordWrap, width, rot13);
    bool first = true;
    bool capturing = mime;  // body lines kept in `raw`
    std::string piece;
    bool complete = false;
    for (;;) {
      if (!reader.Piece(piece, complete)) break;
      if (first) {
        if (complete && piece == ".") {
          whole = true;
          break;
        }
        if (piece.size() >= 2 && piece[0] == '.' && piece[1] == '.') piece.erase(0, 1);
        if (!capturing && StartsWith(piece, "=ybegin ")) capturing = true;
      }
      if (capturing) AppendRawLine(articleText.raw, piece, complete);
      if (!mime) builder.AddPiece(piece, complete);
      first = complete;
      if (complete) ProgressStep();
    }
    if (mime) AddMimeBodyLines(articleText, wordWrap, width, rot13);
  }
  ProgressEnd();
  // A load cut off by its size or by Cancel has said so (or needs not).
  if (!reader.Stopped() && (articleText.textLines.overflow || MemoryLow()))
    ReportError("Low memory - unable to completely load article");
  return whole;
}

bool NntpSession::StreamArticle(std::int32_t number, bool rot13,
                                const std::function<void(std::string_view)>& line) {
  if (!ReopenAbandoned()) return false;
  std::string reply = Command(connection, "ARTICLE " + DecimalText(number));
  if (ExpectReply(reply, 220)) return false;
  ArticleReader reader(connection);
  bool inHeader = true;
  std::string shown, whole;
  for (;;) {
    bool end = false;
    if (!reader.Line(shown, whole, end)) return false;
    if (end) return true;
    if (inHeader) {
      if (whole.empty()) inHeader = false;
      line(whole);
    } else {
      line(rot13 ? Rot13(whole) : whole);
    }
  }
}
