// Fetching an article with ARTICLE; the message loader turns it into
// display lines and header values.
#include <algorithm>
#include <functional>

#include "base/shortstring.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/headercache.h"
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
    Keep(piece, complete);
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

  // The data lines as they came (before the dot is taken off a stuffed
  // line, each ended by LF, the terminating "." too) are kept in `copy` as
  // long as they fit the article cache; a longer article is dropped.
  void KeepCopy(std::string* copy) { copy_ = copy; }
  // The copy without its terminating ".": empty when it was dropped.
  bool TakeCopy() {
    if (!copy_ || tooLong_) return false;
    const std::string_view kept = *copy_;
    if (kept != ".\n" && (kept.size() < 3 || kept.substr(kept.size() - 3) != "\n.\n")) return false;
    copy_->resize(copy_->size() - 2);
    return true;
  }

 private:
  void Stop() {
    stopped_ = true;
    connection_.Abandon("", false);
  }
  LineConnection& connection_;
  std::size_t bytes_ = 0;
  bool stopped_ = false;
  void Keep(std::string_view piece, bool complete) {
    if (!copy_ || tooLong_) return;
    if (copy_->size() + piece.size() + 1 > HeaderCache::kArticleMax + 2) {
      tooLong_ = true;
      std::string().swap(*copy_);
      return;
    }
    copy_->append(piece);
    if (complete) copy_->push_back('\n');
  }
  std::string* copy_ = nullptr;
  bool tooLong_ = false;
};

// The copy of an article kept in the header cache, served as the server
// sent it: each kept line in pieces of at most the size asked for (as a
// socket hands a data line out), then the terminating "."; after that the
// connection is closed. The same reader and loader turn it into the same
// display lines.
class KeptArticleConnection : public LineConnection {
 public:
  explicit KeptArticleConnection(std::string_view text) : text_(text) {}
  bool Open(std::string_view, std::uint16_t) override { return false; }
  void Close() override { closed_ = true; }
  bool ReadLine(std::string& line, std::size_t maximum, bool& complete) override {
    return ReadData(line, maximum, complete);
  }
  bool ReadData(std::string& line, std::size_t maximum, bool& complete) override {
    complete = false;
    line.clear();
    if (closed_) return false;
    if (at_ >= text_.size()) {
      if (ended_) {
        closed_ = true;
        return false;
      }
      ended_ = true;
      line = ".";
      complete = true;
      return true;
    }
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();  // never so in a kept copy
    const std::size_t take = std::min(end - at_, maximum);
    line.assign(text_.substr(at_, take));
    at_ += take;
    if (at_ == end) {
      complete = true;
      ++at_;
    }
    return true;
  }
  bool WriteLine(std::string_view) override { return false; }
  bool WriteText(std::string_view) override { return false; }
  void Idle() override {}
  bool IsConnected() override { return !closed_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool closed_ = false;
};

// The lines of an article for the message loader: its data lines, dot-
// unstuffed, ended by ".".
class ArticleSource : public MessageSource {
 public:
  ArticleSource(LineConnection& connection, std::string* copy) : reader_(connection) { reader_.KeepCopy(copy); }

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
  bool TakeCopy() { return reader_.TakeCopy(); }

 private:
  ArticleReader reader_;
  bool lineStart_ = true;
};

}  // namespace

bool NntpSession::LoadArticle(const ArticleLoadOptions& options) {
  articleText.Clear();
  articleOffline = false;
  if (!currentSummary) return false;
  if (!ReopenAbandoned()) return LoadCachedArticle(options);
  if (!connection.IsConnected() && LoadCachedArticle(options)) return true;
  // Asked for ahead while the one before was read: its reply is waiting.
  std::string reply = TakePrefetched(currentSummary->number)
                          ? ReadReply(connection)
                          : Command(connection, "ARTICLE " + DecimalText(currentSummary->number));
  // The server went away between two commands: the copy read before, if any.
  if (ReplyCode(reply) != 220 && !connection.IsConnected() && LoadCachedArticle(options)) return true;
  const bool caching = headerCache && headerCache->IsOpen() && currentGroup;
  // No such article any more (cancelled, expired): neither its line nor a
  // kept copy stays in the cache to be listed again.
  if (caching && (ReplyCode(reply) == 423 || ReplyCode(reply) == 430))
    headerCache->DropArticle(NntpHostText(), currentGroup->name, currentSummary->number);
  if (ExpectReply(reply, 220)) return false;
  std::string copy;
  ProgressBegin("Reading");
  ArticleSource source(connection, caching ? &copy : nullptr);
  const bool whole = LoadMessage(articleText, source, MessageKind::News, options);
  ProgressEnd();
  if (whole && source.TakeCopy())
    headerCache->PutArticle(NntpHostText(), currentGroup->name, currentSummary->number, copy);
  return whole;
}

bool NntpSession::LoadCachedArticle(const ArticleLoadOptions& options) {
  articleText.Clear();
  articleOffline = false;
  if (!currentSummary || !currentGroup || !headerCache || !headerCache->IsOpen()) return false;
  std::string text;
  if (!headerCache->GetArticle(NntpHostText(), currentGroup->name, currentSummary->number, text) ||
      text.size() > HeaderCache::kArticleMax)  // not one we kept
    return false;
  KeptArticleConnection kept(text);
  ArticleSource source(kept, nullptr);
  LoadMessage(articleText, source, MessageKind::News, options);
  articleOffline = true;
  return true;
}

namespace {

// An article's lines from `connection` (after its 220), as StreamArticle
// gives them.
bool StreamLines(LineConnection& connection, bool rot13, const std::function<void(std::string_view)>& line) {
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

}  // namespace

bool NntpSession::HasKeptArticle(std::int32_t number) {
  std::string text;
  return currentGroup && headerCache && headerCache->IsOpen() &&
         headerCache->GetArticle(NntpHostText(), currentGroup->name, number, text) &&
         text.size() <= HeaderCache::kArticleMax;
}

bool NntpSession::StreamArticle(std::int32_t number, bool rot13,
                                const std::function<void(std::string_view)>& line) {
  if (!connection.IsConnected() && currentGroup && headerCache && headerCache->IsOpen()) {
    std::string text;
    if (headerCache->GetArticle(NntpHostText(), currentGroup->name, number, text) &&
        text.size() <= HeaderCache::kArticleMax) {
      KeptArticleConnection kept(text);
      return StreamLines(kept, rot13, line);
    }
  }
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
  return StreamLines(connection, rot13, line);
}
