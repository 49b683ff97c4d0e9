// Fetching an article with ARTICLE and turning it into display lines and
// header values.
#include "app/lowmem.h"
#include "app/shortstring.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "views/displaylines.h"

namespace {

struct HeaderName {
  const char* name;
  std::string ArticleText::*field;
};

// The recognition order: the first name the line begins with applies.
const HeaderName kHeaders[] = {
    {"From", &ArticleText::from},
    {"Date", &ArticleText::date},
    {"Subject", &ArticleText::subject},
    {"Keywords", &ArticleText::keywords},
    {"Summary", &ArticleText::summary},
    {"Newsgroups", &ArticleText::newsgroups},
    {"References", &ArticleText::references},
    {"Distribution", &ArticleText::distribution},
    {"Message-ID", &ArticleText::messageId},
    {"Reply-To", &ArticleText::replyTo},
};

}  // namespace

void StoreArticleHeader(ArticleText& text, std::string_view line) {
  for (const HeaderName& h : kHeaders) {
    if (!StartsWith(line, h.name)) continue;
    std::string_view rest = line;
    TakeWord(rest);
    text.*(h.field) = Cut(TrimLeadingBlanks(rest));
    return;
  }
}

void NntpSession::LoadArticle(bool wordWrap, bool fullHeaders, bool rot13, int width) {
  articleText.Clear();
  if (!currentSummary) return;
  std::string reply = Command(connection, "ARTICLE " + DecimalText(currentSummary->number));
  if (ExpectReply(reply, 220)) return;
  ProgressBegin("Reading");
  bool ended = false;  // the article ended with "." inside its header
  bool failed = false;
  std::string piece;
  bool complete = false;
  for (;;) {
    // A header line is kept to its first 255 bytes.
    if (!ReadDataPiece(connection, piece, complete)) {
      failed = true;
      break;
    }
    if (!complete) {
      std::string rest;
      bool done = false;
      while (!done) {
        if (!ReadDataPiece(connection, rest, done)) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    }
    ProgressStep();
    if (complete && piece == ".") {
      ended = true;
      break;
    }
    if (piece.size() >= 2 && piece[0] == '.' && piece[1] == '.') piece.erase(0, 1);
    std::string line = ExpandTabs(piece);
    if (line.empty()) {
      if (fullHeaders) AddNewsHeaderLine(articleText, line, fullHeaders, wordWrap, width);
      break;
    }
    StoreArticleHeader(articleText, line);
    AddNewsHeaderLine(articleText, line, fullHeaders, wordWrap, width);
  }
  if (!failed && !ended) {
    articleText.AddLine("");
    BodyLineBuilder builder(articleText, wordWrap, width, rot13);
    bool first = true;
    for (;;) {
      if (!ReadDataPiece(connection, piece, complete)) break;
      if (first) {
        if (complete && piece == ".") break;
        if (piece.size() >= 2 && piece[0] == '.' && piece[1] == '.') piece.erase(0, 1);
      }
      builder.AddPiece(piece, complete);
      first = complete;
      if (complete) ProgressStep();
    }
  }
  ProgressEnd();
  if (articleText.textLines.overflow || MemoryLow())
    ReportError("Low memory - unable to completely load article");
}
