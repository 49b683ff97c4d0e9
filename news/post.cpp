#include "news/post.h"

#include <functional>

#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "mail/mailstore.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/socket.h"
#include "text/address.h"
#include "news/cancellock.h"
#include "text/messageid.h"
#include "news/session.h"
#include "text/dates.h"
#include "text/mime.h"
#include "text/utf8.h"
#include "text/replies.h"
#include "text/uuencode.h"

namespace {

// The result when the line dropped while the article was being sent.
constexpr const char* kLineLost = "580 Not connected";

// A body line goes out whole up to this length (RFC 5322's line limit); a
// longer one goes out as several lines, never cut.
constexpr std::size_t kBodyLineMax = kHeaderLineMax;

// A header value is one line: line breaks in it would start new headers.
std::string OneLine(std::string_view value, std::size_t limit = kShortMax) {
  std::string text = Cut(value, limit);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Calls `line` for each line of a text file as it is posted: lines of up
// to 998 bytes whole, longer ones in pieces of 998. False when `line`
// refused one.
bool ForEachPostedLine(const std::string& path, const std::function<bool(const std::string&)>& line) {
  TextReader reader(4096);
  if (!reader.Open(path)) return true;
  std::string piece;
  bool complete = false;
  while (reader.ReadPiece(piece, kBodyLineMax, complete))
    if (!line(piece)) return false;
  return true;
}

// True when a text file holds a byte above 127.
bool FileHasEightBit(const std::string& path) {
  bool found = false;
  ForEachPostedLine(path, [&](const std::string& line) {
    found = HasEightBit(line);
    return !found;
  });
  return found;
}

long CountLines(const std::string& path) {
  long count = 0;
  ForEachPostedLine(path, [&](const std::string&) {
    ++count;
    return true;
  });
  return count;
}

std::string SignaturePath() {
  if (Settings.signame.empty() || !FileExists(Settings.signame)) return std::string();
  return Settings.signame;
}

class NewsPoster : public MessageSink {
 public:
  NewsPoster(LineConnection& c, const PostHeader& h, std::string path, std::string from)
      : connection_(c), header_(h), path_(std::move(path)), from_(std::move(from)) {}

  // Writes one line (already dot-stuffed) to the server and the log.
  bool SendLine(std::string_view line) override {
    if (log_) log_->WriteLine(line);
    ProgressStep();
    if (!connection_.WriteLine(line)) {
      writeFailed_ = true;
      result_ = kLineLost;
      return false;
    }
    return true;
  }

  bool EndMessage() override {
    log_ = nullptr;  // the log holds only the first article
    if (!connection_.WriteLine(".")) {
      result_ = kLineLost;
      return false;
    }
    StatusText("Posting being sent - please wait a while");
    result_ = ReadReply(connection_);
    return ReplyCode(result_) == 240;
  }

  bool StartPart(int, int, std::string_view subject, int lines) override {
    if (postOpen_) {
      // The article opened by the first POST carries this part: its
      // header has not gone out yet.
      postOpen_ = false;
    } else {
      log_ = nullptr;
      result_ = CommandShown(connection_, "POST");
      if (ReplyCode(result_) != 340) return false;
    }
    return SendHeader(subject, lines);
  }

  bool SendHeader(std::string_view subject, long lines) {
    auto send = [&](std::string_view name, std::string_view value, bool always) {
      if (!always && value.empty()) return true;
      // The value holds up to 255 bytes; the line with its name is longer
      // and goes out whole.
      std::string text = OneLine(value);
      return SendLine(StuffDataLine(std::string(name) + (mime_ ? EncodeHeaderText(text) : text)));
    };
    auto mimeHeaders = [&] {
      if (!mime_) return true;
      for (const std::string& line : TextMimeHeaders(false))
        if (!SendLine(line)) return false;
      return true;
    };
    // References carries whole Message-IDs within one header line.
    std::string references = FollowUpReferences(OneLine(header_.references, std::string::npos), "");
    std::string messageId = NewMessageId();
    // A cancel opens the lock of the article it withdraws.
    std::string cancelKey;
    if (StartsWith(header_.control, "cancel ")) {
      std::string_view target = TrimLeadingBlanks(std::string_view(header_.control).substr(7));
      cancelKey = CancelKeyFor(std::string(TakeWord(target)));
    }
    bool ok = send("Path: ", path_, true) && send("Newsgroups: ", header_.newsgroups, true) &&
              send("From: ", from_, true) && send("Subject: ", subject, true) &&
              send("Date: ", HeaderDateNow(), true) &&
              send("Message-ID: ", messageId, true) &&
              send("Lines: ", DecimalText(lines), true) &&
              send("Keywords: ", header_.keywords, false) &&
              send("Summary: ", header_.summary, false) &&
              (references.empty() || SendLine(StuffDataLine("References: " + references))) &&
              send("Organization: ", Settings.organization, false) &&
              send("Distribution: ", header_.distribution, false) &&
              send("Control: ", header_.control, false) &&
              send("Cancel-Lock: ", CancelLockFor(messageId), false) &&
              send("Cancel-Key: ", cancelKey, false) &&
              send("X-Newsreader: ", VersionText, false) && mimeHeaders() && SendLine("");
    return ok;
  }

  // Sends the lines of a file, dot-stuffed (lines over 998 bytes in pieces).
  bool SendFile(const std::string& path) {
    return ForEachPostedLine(path, [&](const std::string& line) {
      return SendLine(StuffDataLine(mime_ ? AsUtf8(line) : line));
    });
  }

  // The article is labelled UTF-8 text (8bit) and its header words encoded.
  void SetMime() { mime_ = true; }

  void SetLog(FileReplacer* log) { log_ = log; }
  // The POST was answered with 340 and the header is still to come: the
  // first StartPart sends it instead of a new POST.
  void SetPostOpen() { postOpen_ = true; }
  const std::string& Result() const { return result_; }
  void SetResult(std::string text) { result_ = std::move(text); }

 private:
  LineConnection& connection_;
  const PostHeader& header_;
  std::string path_;
  std::string from_;
  FileReplacer* log_ = nullptr;
  std::string result_;
  bool writeFailed_ = false;
  bool postOpen_ = false;
  bool mime_ = false;
};

// The lines of the log as they were posted: every line that begins with a
// dot was sent with one more in front, which is taken off again.
std::vector<std::string> PostedLines(const std::string& logPath) {
  std::vector<std::string> lines;
  TextReader reader(4096);
  if (!reader.Open(logPath)) return lines;
  std::string piece, line;
  bool complete = false;
  while (reader.ReadPiece(piece, 4096, complete)) {
    line += piece;
    if (!complete) continue;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    lines.push_back(std::move(line));
    line.clear();
  }
  return lines;
}

}  // namespace

std::string PostArticle(const PostHeader& header, const std::string& bodyPath,
                        const std::string& attachmentPath, NntpSession& session) {
  // An attachment that cannot be read is found out before anything is sent:
  // a started article cannot be taken back.
  UuEncoder encoder;
  if (!attachmentPath.empty() && !encoder.OpenAttachment(attachmentPath)) return encoder.Error();

  std::string host = HostNameOf(NetworkConfig.myIp);
  if (host.empty()) host = Settings.site;
  std::string path = host + "!" + Settings.user;

  LineConnection& connection = session.connection;
  std::string result = CommandShown(connection, "POST");
  if (ReplyCode(result) != 340) return result;

  ProgressBegin("Posting");
  FileReplacer log;
  bool logging = log.Begin(MailDir + "news.log");

  std::string signature = SignaturePath();
  // Anything beyond ASCII makes the article MIME; a plain one goes out as
  // it always did.
  bool mime = HasEightBit(header.subject) || HasEightBit(header.keywords) || HasEightBit(header.summary) ||
              HasEightBit(Settings.fullname) || HasEightBit(Settings.organization) ||
              (!bodyPath.empty() && FileHasEightBit(bodyPath)) ||
              (!signature.empty() && FileHasEightBit(signature));
  std::string from = Settings.user + "@" + Settings.site;
  if (!Settings.fullname.empty()) from += " (" + EncodeHeaderText(Settings.fullname) + ")";
  long bodyLines = (bodyPath.empty() ? 0 : CountLines(bodyPath)) +
                   (signature.empty() ? 0 : CountLines(signature));
  bool attached = !attachmentPath.empty();
  long encoded = attached ? encoder.EncodedLineCount() : 0;
  bool inlined = attached && AttachmentInline(bodyLines, encoded);
  // With nothing to say before a long attachment, the parts are the whole
  // posting: an empty first article would be refused ("441 Article is
  // empty"), so the article opened by this POST carries part 1.
  bool partsOnly = attached && !inlined && bodyLines == 0;
  // The Lines value counts what the article holds, an attachment sent in
  // it included.
  long lines = bodyLines + (inlined ? InlineAttachmentLines(encoded) : 0);

  NewsPoster poster(connection, header, path, from);
  if (mime) poster.SetMime();
  if (logging) poster.SetLog(&log);
  bool ok = true;
  if (partsOnly) {
    poster.SetPostOpen();
  } else {
    ok = poster.SendHeader(header.subject, lines);
    if (ok && !bodyPath.empty()) ok = poster.SendFile(bodyPath);
    if (ok && !signature.empty()) ok = poster.SendFile(signature);
  }

  if (!ok) {
    result = poster.Result();
  } else if (!attached) {
    ok = poster.EndMessage();
    result = poster.Result();
  } else {
    std::string error;
    ok = SendAttachment(encoder, static_cast<int>(bodyLines), AttachmentStyle::News, header.subject, poster,
                        error, !partsOnly);
    result = error.empty() ? poster.Result() : error;
  }
  poster.SetLog(nullptr);
  if (logging) log.Commit();
  ProgressEnd();
  if (ok) result.clear();
  else if (result.empty()) result = "Posting failed";
  return result;
}

bool WriteBodyFile(const std::string& path, const std::vector<std::string>& lines) {
  FileReplacer body;
  bool written = body.Begin(path);
  for (const std::string& line : lines)
    if (written) written = body.WriteLine(line);
  return written && body.Commit();
}

bool SendComposedArticle(NntpSession& session, const std::vector<std::string>& bodyLines,
                         const PostHeader& header, const std::string& attachmentPath,
                         MailStore* mailStore, const NewsActionHooks& hooks) {
  std::string bodyPath = MailDir + "post.msg";
  if (!WriteBodyFile(bodyPath, bodyLines)) {
    Notice("Post Article", "Unable to save to temporary file.");
    return false;
  }
  // A failed connect has said why in its box; the composer stays open.
  if (!EnsureNewsServer(session, hooks)) return false;
  std::string result;
  auto work = [&] { result = PostArticle(header, bodyPath, attachmentPath, session); };
  RunBusy(hooks, "Posting article", false, work);
  if (!result.empty()) {
    Notice("Post Article", "Posting failed - " + result);
    return false;
  }
  int folder = mailStore ? mailStore->FindFolder(kOutgoingNewsTitle) : -1;
  if (folder < 0) {
    Notice("Post Article", "Unable to open outgoing folder.");
    return true;
  }
  // The copy holds what was posted, not the dot-stuffed lines of the log.
  std::vector<std::string> posted = PostedLines(MailDir + "news.log");
  if (!posted.empty())
    mailStore->AppendMessageLines(posted, Settings.fullname, "",
                                  &mailStore->folders.At(static_cast<std::size_t>(folder)));
  return true;
}

PostHeader CancelHeaderFor(const ArticleText& text) {
  PostHeader h;
  h.newsgroups = text.newsgroups;
  h.subject = text.subject;
  h.keywords = text.keywords;
  h.summary = text.summary;
  h.references = FollowUpReferences(text.references, "");
  h.distribution = text.distribution;
  h.replyTo = text.replyTo;
  h.control = Cut("cancel " + text.messageId);
  return h;
}

bool CancelCurrentArticle(NntpSession& session, const NewsActionHooks& hooks) {
  if (session.articleText.Empty() && hooks.loadCurrentArticle) hooks.loadCurrentArticle();
  PostHeader header = CancelHeaderFor(session.articleText);
  std::string own = ToLowerAscii(Settings.user + "@" + Settings.site);
  if (session.articleText.messageId.empty() ||
      ToLowerAscii(BareAddress(session.articleText.from)) != own) {
    Notice("Cancel Article", "Not allowed to cancel other peoples articles");
    return false;
  }
  for (;;) {
    if (Ask("Cancel Article", "Do you wish to cancel the article", Buttons::OkCancel,
            Icon::Question) != Answer::Ok)
      return false;
    if (!EnsureNewsServer(session, hooks)) return false;
    std::string result;
    auto work = [&] { result = PostArticle(header, std::string(), std::string(), session); };
    RunBusy(hooks, "Cancelling article", false, work);
    if (result.empty()) return true;
    if (Ask("Cancel article", "Error cancelling article (" + result + ") - try again?",
            Buttons::YesNoCancel, Icon::Warning) != Answer::Yes)
      return false;
  }
}
