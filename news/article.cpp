// Fetching an article with ARTICLE; the message loader turns it into
// display lines and header values.
#include <functional>

#include "base/shortstring.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/session.h"
#include "text/displaylines.h"
#include "text/messageloader.h"

namespace {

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
    if (UnstuffDataLine(shown) && complete) {
      end = true;
      return true;
    }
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

// The lines of an article for the message loader: its data lines, dot-
// unstuffed, ended by ".".
class ArticleSource : public MessageSource {
 public:
  explicit ArticleSource(LineConnection& connection) : reader_(connection) {}

  Read HeaderLine(std::string& shown, std::string& whole) override {
    bool end = false;
    if (!reader_.Line(shown, whole, end)) return Read::Failed;
    ProgressStep();
    return end ? Read::End : Read::Line;
  }

  Read BodyPiece(std::string& piece, bool& complete) override {
    if (!reader_.Piece(piece, complete)) return Read::Failed;
    if (lineStart_ && UnstuffDataLine(piece) && complete) return Read::End;
    lineStart_ = complete;
    if (complete) ProgressStep();
    return Read::Line;
  }

  bool Reported() const override { return reader_.Stopped(); }

 private:
  ArticleReader reader_;
  bool lineStart_ = true;
};

}  // namespace

bool NntpSession::LoadArticle(const ArticleLoadOptions& options) {
  articleText.Clear();
  if (!currentSummary || !ReopenAbandoned()) return false;
  // Asked for ahead while the one before was read: its reply is waiting.
  std::string reply = TakePrefetched(currentSummary->number)
                          ? ReadReply(connection)
                          : Command(connection, "ARTICLE " + DecimalText(currentSummary->number));
  if (ExpectReply(reply, 220)) return false;
  ProgressBegin("Reading");
  ArticleSource source(connection);
  const bool whole = LoadMessage(articleText, source, MessageKind::News, options);
  ProgressEnd();
  return whole;
}

bool NntpSession::StreamArticle(std::int32_t number, bool rot13,
                                const std::function<void(std::string_view)>& line) {
  return StreamArticleText(DecimalText(number), rot13, line);
}

bool NntpSession::StreamArticleById(const std::string& messageId,
                                    const std::function<void(std::string_view)>& line) {
  return StreamArticleText(messageId, false, line);
}

bool NntpSession::StreamArticleText(const std::string& which, bool rot13,
                                    const std::function<void(std::string_view)>& line) {
  if (!ReopenAbandoned()) return false;
  std::string reply = Command(connection, "ARTICLE " + which);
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
