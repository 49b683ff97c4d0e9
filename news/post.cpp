#include "news/post.h"

#include "app/prompts.h"
#include "app/safefile.h"
#include "app/settings.h"
#include "app/shortstring.h"
#include "app/textfile.h"
#include "mail/mailstore.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "net/socket.h"
#include "news/address.h"
#include "news/messageid.h"
#include "news/session.h"
#include "text/dates.h"
#include "text/uuencode.h"

namespace {

// The result when the line dropped while the article was being sent.
constexpr const char* kLineLost = "580 Not connected";

// A header value is one line: line breaks in it would start new headers.
std::string OneLine(std::string_view value) {
  std::string text = Cut(value);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

long CountLines(const std::string& path) {
  TextReader reader(4096);
  if (!reader.Open(path)) return 0;
  long count = 0;
  std::string line;
  while (reader.ReadLine(line, kShortMax)) ++count;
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
    if (!connection_.WriteLine(".")) {
      result_ = kLineLost;
      return false;
    }
    StatusText("Posting being sent - please wait a while");
    result_ = ReadReply(connection_);
    return ReplyCode(result_) == 240;
  }

  bool StartPart(int, int, std::string_view subject, int lines) override {
    log_ = nullptr;  // the log holds only the first article
    result_ = CommandShown(connection_, "POST");
    if (ReplyCode(result_) != 340) return false;
    return SendHeader(subject, lines);
  }

  bool SendHeader(std::string_view subject, long lines) {
    auto send = [&](std::string_view name, std::string_view value, bool always) {
      if (!always && value.empty()) return true;
      // The value holds up to 255 bytes; the line with its name is longer
      // and goes out whole, so no Message-ID at the end of References is cut.
      return SendLine(StuffDataLine(std::string(name) + OneLine(value)));
    };
    bool ok = send("Path: ", path_, true) && send("Newsgroups: ", header_.newsgroups, true) &&
              send("From: ", from_, true) && send("Subject: ", subject, true) &&
              send("Date: ", HeaderDateNow(), true) &&
              send("Message-ID: ", NewMessageId(), true) &&
              send("Lines: ", DecimalText(lines), true) &&
              send("Keywords: ", header_.keywords, false) &&
              send("Summary: ", header_.summary, false) &&
              send("References: ", header_.references, false) &&
              send("Organization: ", Settings.organization, false) &&
              send("Distribution: ", header_.distribution, false) &&
              send("Control: ", header_.control, false) &&
              send("X-Newsreader: ", VersionText, false) && SendLine("");
    return ok;
  }

  // Sends the lines of a file, each cut to 255 and dot-stuffed.
  bool SendFile(const std::string& path) {
    TextReader reader(4096);
    if (!reader.Open(path)) return true;
    std::string line;
    while (reader.ReadLine(line, kShortMax))
      if (!SendLine(StuffDataLine(line))) return false;
    return true;
  }

  void SetLog(FileReplacer* log) { log_ = log; }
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
};

}  // namespace

std::string FollowupReferences(std::string_view references, std::string_view messageId) {
  if (references.size() + messageId.size() <= 254)
    return std::string(references) + " " + std::string(messageId);
  return std::string(references);
}

std::string PostArticle(const PostHeader& header, const std::string& bodyPathIn,
                        const std::string& attachmentPathIn, NntpSession& session) {
  std::string bodyPath = bodyPathIn;
  std::string attachmentPath = attachmentPathIn;
  // An attachment that cannot be read is found out before anything is sent:
  // a started article cannot be taken back.
  if (!attachmentPath.empty() && !FileExists(attachmentPath)) return "I/O error on open";

  std::string host = HostNameOf(NetworkConfig.myIp);
  if (host.empty()) host = Settings.site;
  std::string path = host + "!" + Settings.user;

  LineConnection& connection = session.connection;
  std::string result = CommandShown(connection, "POST");
  if (ReplyCode(result) != 340) return result;

  ProgressBegin("Posting");
  FileReplacer log;
  bool logging = log.Begin(MailDir + "news.log");

  std::string from = Settings.user + "@" + Settings.site;
  if (!Settings.fullname.empty()) from += " (" + Settings.fullname + ")";
  std::string signature = SignaturePath();
  long lines = (bodyPath.empty() ? 0 : CountLines(bodyPath)) +
               (signature.empty() ? 0 : CountLines(signature));

  NewsPoster poster(connection, header, path, from);
  if (logging) poster.SetLog(&log);
  bool ok = poster.SendHeader(header.subject, lines);
  if (ok && !bodyPath.empty()) ok = poster.SendFile(bodyPath);
  if (ok && !signature.empty()) ok = poster.SendFile(signature);
  poster.SetLog(nullptr);
  if (logging) log.Commit();

  if (!ok) {
    result = poster.Result();
  } else if (attachmentPath.empty()) {
    ok = poster.EndMessage();
    result = poster.Result();
  } else {
    std::string error;
    int bodyLines = static_cast<int>(lines);
    ok = SendAttachment(attachmentPath, bodyLines, AttachmentStyle::News, header.subject, poster,
                        error);
    result = error.empty() ? poster.Result() : error;
    if (!ok && error == "I/O error on open") {
      // The article is open and must not go out without its attachment:
      // dropping the connection makes the server discard it.
      connection.Close();
    }
  }
  ProgressEnd();
  if (ok) result.clear();
  else if (result.empty()) result = "Posting failed";
  return result;
}

bool WriteBodyFile(const std::string& path, const std::vector<std::string>& lines) {
  FileReplacer body;
  bool written = body.Begin(path);
  for (const std::string& line : lines)
    if (written) written = body.WriteLine(Cut(line));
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
  if (hooks.ensureConnected) hooks.ensureConnected();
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
  TextReader log(4096);
  if (log.Open(MailDir + "news.log")) {
    mailStore->AppendMessageFile(mailStore->folders.At(static_cast<std::size_t>(folder)),
                                 Settings.fullname, "", log);
    log.Close();
  }
  return true;
}

PostHeader CancelHeaderFor(const ArticleText& text) {
  PostHeader h;
  h.newsgroups = text.newsgroups;
  h.subject = text.subject;
  h.keywords = text.keywords;
  h.summary = text.summary;
  h.references = text.references;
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
    if (hooks.ensureConnected) hooks.ensureConnected();
    std::string result;
    auto work = [&] { result = PostArticle(header, std::string(), std::string(), session); };
    RunBusy(hooks, "Cancelling article", false, work);
    if (result.empty()) return true;
    if (Ask("Cancel article", "Error cancelling article (" + result + ") - try again?",
            Buttons::YesNoCancel, Icon::Warning) != Answer::Yes)
      return false;
  }
}
