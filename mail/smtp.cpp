#include "mail/smtp.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailmime.h"
#include "mail/mailstore.h"
#include "mail/recipients.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/plainlogin.h"
#include "net/socket.h"
#include "text/address.h"
#include "text/messageid.h"
#include "text/dates.h"
#include "text/mime.h"
#include "text/uuencode.h"

namespace {

constexpr std::uint16_t kSmtpPort = 25;
constexpr std::uint16_t kSmtpsPort = 465;  // TLS from the first byte ("smtp-tls" 2)
// The longest line SMTP carries (RFC 5321: 998 bytes before CR LF); a longer
// body line goes out as several lines rather than being refused or cut.
constexpr std::size_t kWireLine = 998;

// A header value or command argument holds no line break: a stray CR or LF
// (a bounced message's From value is outside input) would start a new
// command or header line.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// The log of the last message sent, "mail.log".
class LogFile {
 public:
  void Open(const std::string& path) {
    // Made afresh: a link planted under its name is not followed.
    fd_ = CreateFresh(path);
    complete_ = fd_ >= 0;
  }
  // Every line reached the file: only then is it a copy of this message
  // (a log that could not be rewritten still holds the one before).
  bool Complete() const { return complete_ && fd_ < 0; }
  void Line(std::string_view line) {
    if (fd_ < 0) return;
    buffer_.append(line);
    buffer_.append("\r\n");
    if (buffer_.size() >= 65536) Flush();
  }
  void Close() {
    if (fd_ < 0) return;
    Flush();
    if (fd_ >= 0 && ::close(fd_) != 0) complete_ = false;
    fd_ = -1;
  }
  ~LogFile() { Close(); }

 private:
  void Flush() {
    if (!buffer_.empty() && !WriteAll(fd_, buffer_)) {
      ::close(fd_);
      fd_ = -1;
      complete_ = false;
    }
    buffer_.clear();
  }
  int fd_ = -1;
  std::string buffer_;
  bool complete_ = false;
};

// The longest header line sent as one line; a longer To or Cc value is
// folded after its commas.
constexpr std::size_t kHeaderLine = 998;

// "To: " + value, folded (CR LF and a blank) after a comma outside quotes
// whenever the line would grow past kHeaderLine.
std::vector<std::string> FoldedHeader(std::string_view name, std::string_view value) {
  std::vector<std::string> lines;
  std::string line(name);
  std::size_t from = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    bool end = i == value.size();
    if (!end && value[i] == '"') quoted = !quoted;
    if (!end && (value[i] != ',' || quoted)) continue;
    std::string_view chunk = value.substr(from, end ? i - from : i + 1 - from);
    if (line.size() > 1 && line.size() + chunk.size() > kHeaderLine && line != std::string(name)) {
      lines.push_back(std::move(line));
      line = " ";
      chunk = TrimLeadingBlanks(chunk);
    }
    line.append(chunk);
    from = i + 1;
  }
  lines.push_back(std::move(line));
  return lines;
}

enum class Outcome {
  Sent,     // the server accepted the whole message
  Failed,   // it may work later: no connection, a time-out, a 4xx reply
  Refused,  // it cannot work as it stands: a 5xx to the envelope or data, a bad recipient
};

class SmtpSession : public MessageSink {
 public:
  SmtpSession(const OutgoingMail& mail, std::string sender, std::string cc, SendProgress& progress,
              const std::vector<std::string>& mimeHeaders)
      : to_(OneLine(mail.to)), sender_(OneLine(sender)), cc_(OneLine(cc)), progress_(progress),
        mimeHeaders_(mimeHeaders) {}

  LineConnection connection;
  bool ok = false;
  LogFile* log = nullptr;
  int lines = 0;
  bool inData = false;   // DATA was answered 354 and the end of data not sent yet
  bool refused = false;  // the server refused for good (a real 5xx reply)
  std::string why;       // what failed, for the report
  std::vector<std::string> recipients;
  int message = 0;  // the message under way: 0 the text, n part n
  std::function<void()> accepted;  // after each message the server accepted

  // Messages accepted in an earlier delivery are passed over.
  bool Skipping() const { return message < progress_.accepted; }

  bool Expect(std::string_view command, int code, std::string_view what = {}) {
    if (!ok) return false;
    std::string reply = CommandShown(connection, command);
    ok = ReplyCode(reply) == code;
    if (!ok) Failure(reply, what);
    return ok;
  }

  // A reply that ended the message. A real reply (not a synthetic one after
  // a time-out or a lost connection) of 550 to 559 to the envelope or the
  // data of this message (`what` names it) refuses it for good; other
  // replies (4xx, a syntax complaint, a server wanting a login) may pass.
  void Failure(const std::string& reply, std::string_view what) {
    bool real = !connection.ReadFailed() && ReplyCode(reply) >= 100;
    if (!real) return;
    int code = ReplyCode(reply);
    if (!what.empty() && code >= 550 && code <= 559) refused = true;
    why = what.empty() ? "The server answered: " + reply : "The server refused " + std::string(what) + ": " + reply;
  }

  // MAIL FROM, one RCPT TO per recipient, DATA.
  bool Envelope() {
    std::string from = BareAddress(sender_);
    Expect("MAIL FROM:<" + from + ">", 250, "the sender <" + from + ">");
    for (const std::string& address : recipients)
      if (!Expect("RCPT TO:<" + address + ">", 250, "the recipient <" + address + ">")) break;
    inData = Expect("DATA", 354, MessageName());
    return inData;
  }

  void Header(std::string_view subject) {
    for (const std::string& l : FoldedHeader("To: ", to_)) Data(l);
    Data("From: " + sender_);
    Data("Subject: " + OneLine(subject));
    Data("Date: " + HeaderDateNow());
    if (!cc_.empty())
      for (const std::string& l : FoldedHeader("cc: ", cc_)) Data(l);
    Data("Message-ID: " + NewMessageId());
    // A part of the attachment sent on its own is not the multipart: plain
    // ASCII, or quoted-printable text.
    if (message == 0 || closingLine.empty())
      for (const std::string& line : mimeHeaders_) Data(line);
    else if (quoteAttachment)
      for (const std::string& line : TextMimeHeaders(true)) Data(line);
    Data("");
  }

  // A data line with the leading-dot rule.
  bool Data(std::string_view line) { return Wire(StuffDataLine(line)); }

  bool Wire(std::string_view stuffed) {
    if (!ok) return false;
    if (!connection.WriteLine(stuffed)) ok = false;
    if (log) log->Line(stuffed);
    ProgressStep();
    return ok;
  }

  // A text sent as a multipart with its uuencoded lines (PreparedMail):
  // the lines that open their part, and the line that closes the multipart.
  std::vector<std::string> attachmentPartStart;
  std::string closingLine;
  bool quoteAttachment = false;  // its lines go quoted-printable

  // MessageSink: the attachment layout.
  bool SendLine(std::string_view line) override {
    if (Skipping()) return ok;
    if (message == 0 && !partOpened_ && !attachmentPartStart.empty()) {
      partOpened_ = true;
      for (const std::string& l : attachmentPartStart)
        if (!Data(l)) return false;
    }
    if (!quoteAttachment) return Wire(line);
    // The line comes dot-stuffed; its encoded pieces are stuffed again.
    std::string_view unstuffed = line.substr(line.size() >= 2 && line[0] == '.' && line[1] == '.' ? 1 : 0);
    for (const std::string& piece : QuotedPrintableLines({std::string(unstuffed)}))
      if (!Data(piece)) return false;
    return ok;
  }
  bool EndMessage() override {
    if (!ok) return false;
    if (Skipping()) return true;
    if (message == 0 && !closingLine.empty() && !Data(closingLine)) return false;
    inData = false;
    if (!connection.WriteLine(".")) {
      ok = false;
      return false;
    }
    StatusText("Mail being sent.");
    std::string reply = ReadReply(connection);
    ok = ReplyCode(reply) == 250;
    if (!ok) {
      Failure(reply, MessageName());
      return false;
    }
    progress_.accepted = message + 1;
    if (message == 0) progress_.bodyLines = lines;
    if (accepted) accepted();
    return true;
  }
  bool StartPart(int part, int parts, std::string_view subject, int) override {
    message = part;
    parts_ = parts;
    if (!ok) return false;
    if (Skipping()) return true;
    if (!Envelope()) return false;
    Header(subject);
    return ok;
  }

 private:
  std::string MessageName() const {
    if (message == 0) return "the message";
    return "part " + DecimalText(message) + " of " + DecimalText(parts_) + " of the attachment";
  }

  std::string to_;
  std::string sender_;
  std::string cc_;
  SendProgress& progress_;
  int parts_ = 0;
  bool partOpened_ = false;
  const std::vector<std::string>& mimeHeaders_;  // after Message-ID; empty for plain text
};

// ------------------------------------------------ session start

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The words of an EHLO reply line after its code ("250-AUTH LOGIN PLAIN"),
// upper case.
std::vector<std::string> ExtensionWords(std::string_view line) {
  std::vector<std::string> words;
  std::string_view rest = line.size() > 4 ? line.substr(4) : std::string_view();
  for (std::string_view w = TakeWord(rest); !w.empty(); w = TakeWord(rest)) {
    std::string word(w);
    for (char& ch : word) ch = UpperAscii(ch);
    words.push_back(word);
  }
  return words;
}

// The extension's line of the EHLO reply (its words), or none. The first
// line is the greeting, not an extension. "AUTH=PLAIN" is an old form of
// "AUTH PLAIN".
bool FindExtension(const std::vector<std::string>& reply, std::string_view name, std::vector<std::string>& words) {
  for (std::size_t i = 1; i < reply.size(); ++i) {
    std::vector<std::string> w = ExtensionWords(reply[i]);
    if (w.empty()) continue;
    if (w[0] == name) {
      words = w;
      return true;
    }
    if (w[0].size() > name.size() && w[0].compare(0, name.size(), name) == 0 && w[0][name.size()] == '=') {
      words = {std::string(name), w[0].substr(name.size() + 1)};
      words.insert(words.end(), w.begin() + 1, w.end());
      return true;
    }
  }
  return false;
}

bool Ehlo(SmtpSession& session, const std::string& host, std::vector<std::string>& reply) {
  if (!session.ok) return false;
  std::string shown = "EHLO " + host;
  DebugLog(shown);
  StatusText(shown);
  if (!session.connection.WriteLine(shown)) {
    session.ok = false;
    return false;
  }
  std::string last = ReadReplyLines(session.connection, reply);
  StatusText(last);
  session.ok = ReplyCode(last) == 250;
  if (!session.ok) session.Failure(last, {});
  return session.ok;
}

// Refuses the session before anything more is sent.
void Refuse(SmtpSession& session, std::string why) {
  session.ok = false;
  session.why = std::move(why);
  session.connection.Close();
}

// RFC 4954: AUTH PLAIN, or AUTH LOGIN when that is all the server offers.
// Called once GuardLogin let the password go.
void Authenticate(SmtpSession& session, const std::vector<std::string>& ehlo) {
  LineConnection& c = session.connection;
  std::vector<std::string> words;
  if (!FindExtension(ehlo, "AUTH", words)) {
    Refuse(session, "The mail server does not offer a login (AUTH).");
    return;
  }
  bool plain = std::find(words.begin() + 1, words.end(), "PLAIN") != words.end();
  bool login = std::find(words.begin() + 1, words.end(), "LOGIN") != words.end();
  const std::string& user = Settings.smtpUsername;
  const std::string& password = Settings.smtpPassword;
  std::string reply;
  if (plain) {
    std::string shown = "AUTH PLAIN ********";
    StatusText("AUTH PLAIN");
    reply = SecretCommand(c, "AUTH PLAIN " + Base64(std::string(1, '\0') + user + '\0' + password), shown);
  } else if (login) {
    reply = CommandShown(c, "AUTH LOGIN");
    if (ReplyCode(reply) == 334) reply = SecretCommand(c, Base64(user), "(user name)");
    if (ReplyCode(reply) == 334) reply = SecretCommand(c, Base64(password), "********");
  } else {
    Refuse(session, "The mail server offers no login method that Kestrel knows (PLAIN, LOGIN).");
    return;
  }
  StatusText(reply);
  if (ReplyCode(reply) != 235) {
    session.ok = false;
    bool real = !c.ReadFailed() && ReplyCode(reply) >= 100;
    session.why = real ? "The mail server refused the login: " + reply : std::string();
  }
}

// STARTTLS, the handshake and EHLO again over TLS.
bool UpgradeMail(SmtpSession& session, const std::string& host, std::vector<std::string>& ehlo) {
  if (!session.Expect("STARTTLS", 220)) return false;
  if (!session.connection.StartTls()) {
    session.ok = false;
    session.why = "The secure connection to the mail server failed.";
    return false;
  }
  return Ehlo(session, host, ehlo);
}

// After the greeting: HELO, as ever, when neither TLS nor a login is set.
// Otherwise EHLO; for "smtp-tls" 1 STARTTLS (refused when the server does
// not offer it) and EHLO again over TLS; then the login when a user name is
// set.
void StartSession(SmtpSession& session, TlsMode tls) {
  if (!session.ok) return;
  LineConnection& c = session.connection;
  std::string host = LocalHostText(c.Socket());
  if (tls == TlsMode::Plain && Settings.smtpUsername.empty()) {
    session.Expect("HELO " + host, 250);
    return;
  }
  std::vector<std::string> ehlo, words;
  if (!Ehlo(session, host, ehlo)) return;
  if (tls == TlsMode::Upgrade) {
    if (!FindExtension(ehlo, "STARTTLS", words)) {
      Refuse(session, "The mail server does not offer TLS (STARTTLS).");
      return;
    }
    if (!UpgradeMail(session, host, ehlo)) return;
  }
  if (Settings.smtpUsername.empty()) return;
  // The password only over TLS or to this machine: a server that offers
  // STARTTLS is upgraded to, one that does not is asked about.
  LoginGuard guard{"mail server", "Mail Article", "smtp-tls", Settings.smtpHost,
                   [&] { return FindExtension(ehlo, "STARTTLS", words); },
                   [&] { return UpgradeMail(session, host, ehlo); }};
  std::string why;
  if (!GuardLogin(c, guard, why)) {
    session.ok = false;
    if (!why.empty()) session.why = why;
    return;
  }
  Authenticate(session, ehlo);
}

// Sends the lines of a text file; false when it cannot be read.
bool SendFileLines(SmtpSession& session, const std::string& path) {
  TextReader reader;
  if (!reader.Open(path)) return false;
  std::string piece;
  bool complete = false;
  while (session.ok && reader.ReadPiece(piece, kWireLine, complete)) {
    session.Data(piece);
    ++session.lines;
  }
  return !reader.Failed();
}

// The copy of what was sent, into "Outgoing Mail".
void CopyToOutgoing(MailStore& store, const std::string& logPath) {
  int index = store.FindFolder(kOutgoingMailTitle);
  if (index < 0 && store.CreateFolder(kOutgoingMailTitle)) index = store.FindFolder(kOutgoingMailTitle);
  if (index < 0) {
    Notice("Mail Article", "Unable to open outgoing folder.", Icon::Warning);
    return;
  }
  TextReader log;
  if (!log.Open(logPath)) return;
  if (!store.AppendMessageFile(store.folders[static_cast<std::size_t>(index)], Settings.fullname, "", log))
    Notice("Mail Article", "Error saving mail to folder.", Icon::Warning);
}

// The number of messages the mail is sent as: the text, and the parts of an
// attachment too long to go with it.
int MessageCount(long encodedLines, int bodyLines) {
  if (encodedLines == 0 || bodyLines + encodedLines <= kAttachmentInlineLimit) return 1;
  return 1 + static_cast<int>((encodedLines + kAttachmentPartLines - 1) / kAttachmentPartLines);
}

// What a delivery settles before it connects.
struct DeliveryPlan {
  std::vector<std::string> recipients;  // the envelope's, in order
  bool textSent = false;  // an earlier delivery got the text through: only parts remain
  bool restart = false;   // the text goes (again): nothing counts as accepted yet
  std::optional<Outcome> outcome;  // set when no connection is needed
};

// The checks made before any connection, which touch nothing: every
// recipient is one the envelope can carry, the attachment opens and the text
// is there (a message that fails them is not sent at all, and a queued one
// stays queued: nothing half-sent reaches the recipients), and a resumed
// message whose parts the server has all is done. `why` tells what failed.
DeliveryPlan CheckDelivery(const OutgoingMail& mail, const SendProgress& progress, std::string& why) {
  DeliveryPlan plan;
  // The recipient sees To and cc as typed; the envelope takes the addresses
  // from the blank-free form.
  std::string bad;
  if (!RecipientAddresses(OneLine(mail.to), plan.recipients, bad) ||
      !RecipientAddresses(OneLine(RemoveBlanks(mail.cc)), plan.recipients, bad)) {
    why = "The recipient \"" + bad + "\" is not a mail address.";
    plan.outcome = Outcome::Refused;
    return plan;
  }
  if (plan.recipients.empty()) {
    why = "The message has no recipient.";
    plan.outcome = Outcome::Refused;
    return plan;
  }
  // Paths are taken whole: the file system, not a line length, limits them.
  long encoded = 0;
  if (!mail.attachmentPath.empty()) {
    UuEncoder probe;
    if (!probe.OpenAttachment(mail.attachmentPath)) {
      why = "The attachment \"" + mail.attachmentPath + "\" cannot be opened.";
      plan.outcome = Outcome::Refused;
      return plan;
    }
    encoded = probe.EncodedLineCount();
  }
  plan.textSent = progress.accepted > 0 && progress.bodyLines >= 0;
  if (!plan.textSent) {
    plan.restart = true;
    if (!FileExists(mail.bodyPath)) {
      why = "The text of the message (\"" + mail.bodyPath + "\") is missing.";
      plan.outcome = Outcome::Refused;
    }
  } else if (progress.accepted >= MessageCount(encoded, progress.bodyLines)) {
    plan.outcome = Outcome::Sent;  // the server has every part already
  }
  return plan;
}

// Connects, reads the greeting and starts the session (see StartSession);
// false when no connection was made.
bool OpenSession(SmtpSession& session) {
  LineConnection& connection = session.connection;
  TlsMode tls = TlsModeOf(Settings.smtpTls);
  connection.SetTlsMode(tls);
  if (!connection.Open(Settings.smtpHost, DefaultPortFor(tls, kSmtpPort, kSmtpsPort))) return false;
  StatusText("Connected to SMTP host " + Settings.smtpHost);
  if (connection.IsConnected()) {
    std::string greeting = ReadReply(connection);
    StatusText(greeting);
    session.ok = ReplyCode(greeting) == 220;
    if (!session.ok) session.Failure(greeting, {});
  }
  StartSession(session, tls);
  return true;
}

// The envelope, the header, the text and signature (kept in mail.log as
// they go), and the attachment. `logged` tells whether mail.log is whole.
void SendText(SmtpSession& session, const OutgoingMail& mail, MailStore& store, bool& logged) {
  if (!session.Envelope()) return;
  LogFile log;
  log.Open(store.Directory() + "mail.log");
  session.log = &log;
  if (!mail.bounce) session.Header(mail.subject);
  bool bodyRead = SendFileLines(session, mail.bodyPath);
  if (!bodyRead) session.ok = false;
  if (session.ok && mail.addSignature && !Settings.signame.empty() && FileExists(Settings.signame))
    SendFileLines(session, Settings.signame);
  session.log = nullptr;
  log.Close();
  logged = log.Complete();
  if (!session.ok) return;
  if (mail.attachmentPath.empty()) {
    session.EndMessage();
    return;
  }
  std::string error;
  if (!SendAttachment(mail.attachmentPath, session.lines, AttachmentStyle::Mail, mail.subject, session, error))
    session.ok = false;
}

// The exchange with the server, from the connection to QUIT: the whole
// message, or (`textSent`) the parts the server has not accepted yet.
void Exchange(SmtpSession& session, const OutgoingMail& mail, MailStore& store, const SendProgress& progress,
              bool textSent, const std::function<void()>& saved) {
  if (!OpenSession(session)) return;
  LineConnection& connection = session.connection;
  bool logged = false;
  session.accepted = [&] {
    // The text is with the server: its copy goes to "Outgoing Mail" now,
    // once, however the parts fare.
    if (session.message == 0) {
      if (logged) CopyToOutgoing(store, store.Directory() + "mail.log");
      else Notice("Mail Article", "Error saving mail to folder.", Icon::Warning);
    }
    if (saved) saved();
  };
  if (session.ok) ProgressBegin("Mailing");
  if (textSent) {
    std::string error;
    session.lines = progress.bodyLines;
    if (session.ok &&
        !SendAttachment(mail.attachmentPath, progress.bodyLines, AttachmentStyle::Mail, mail.subject, session, error))
      session.ok = false;
  } else {
    SendText(session, mail, store, logged);
  }
  // Inside the data of an abandoned message the server reads QUIT as text:
  // it is sent without waiting, and closing drops the unfinished message.
  // After a time-out QUIT is not waited for either.
  if (connection.IsConnected()) {
    if (session.inData) connection.WriteLine("QUIT");
    else SendQuit(connection);
  }
  ProgressEnd();
  connection.Close();
  session.accepted = nullptr;  // it refers to this exchange
}

// One delivery of the message as PrepareMail made it (`mimeHeaders` end its
// header). `why` tells what failed when something can be named.
Outcome DeliverPrepared(const OutgoingMail& mail, const std::vector<std::string>& mimeHeaders, MailStore& store,
                        SendProgress& progress, const std::function<void()>& saved, std::string& why,
                        const PreparedMail* prepared = nullptr) {
  why.clear();
  DeliveryPlan plan = CheckDelivery(mail, progress, why);
  if (plan.restart) progress.accepted = 0;
  if (plan.outcome) return *plan.outcome;

  std::string sender = mail.fromText;
  if (sender.empty()) sender = ConfiguredSender();
  SmtpSession session(mail, sender, mail.cc, progress, mimeHeaders);
  session.recipients = std::move(plan.recipients);
  if (prepared) {
    session.attachmentPartStart = prepared->attachmentPartStart;
    session.closingLine = prepared->closingLine;
    session.quoteAttachment = prepared->attachmentQuoted;
  }
  Exchange(session, mail, store, progress, plan.textSent, saved);
  if (session.ok) {
    ProgressEnd();
    return Outcome::Sent;
  }
  why = session.why;
  return session.refused ? Outcome::Refused : Outcome::Failed;
}

// One delivery: text beyond ASCII (or "mime-attach" 1 with an attachment)
// goes as MIME, UTF-8 text quoted-printable (with uuencoded lines after it,
// as a multipart whose second part holds them as they are). The message is
// prepared before the session starts, the same for every attempt of a
// queued message, so it never relies on 8BITMIME (which a plain HELO
// session cannot learn of anyway): nothing goes as 8bit.
Outcome Deliver(const OutgoingMail& mail, MailStore& store, SendProgress& progress,
                const std::function<void()>& saved, std::string& why) {
  std::string signature = !Settings.signame.empty() && FileExists(Settings.signame) ? Settings.signame : "";
  PreparedMail prepared = PrepareMail(mail, signature, false, store.Directory());
  if (prepared.failed && !prepared.unreadable.empty()) {
    // One of several attachments cannot be read: nothing goes out.
    why = "The attachment \"" + prepared.unreadable + "\" cannot be opened.";
    return Outcome::Refused;
  }
  if (prepared.failed) {
    // A missing body or attachment is named as for any message.
    if (!FileExists(mail.bodyPath) ||
        (!mail.attachmentPath.empty() && ::access(mail.attachmentPath.c_str(), R_OK) != 0))
      return DeliverPrepared(mail, {}, store, progress, saved, why);
    why = "Unable to save mail to temporary file.";
    return Outcome::Failed;
  }
  Outcome outcome = DeliverPrepared(prepared.mail, prepared.mimeHeaders, store, progress, saved, why, &prepared);
  if (!prepared.temporaryBody.empty()) ::unlink(prepared.temporaryBody.c_str());
  return outcome;
}

void Failed(const std::string& why) {
  std::string text = "Mail failed to be transmitted.";
  if (!why.empty()) text += "\n\n" + why;
  Notice("Mail Article", text, Icon::Warning);
}

// The line that names a further attachment in a control file.
const std::string kMoreAttachmentTag = "attach ";

// The control file: the seven values, and (once the server has accepted a
// part of the message) an eighth line "<accepted> <body lines>", which a
// reader of the seven lines alone passes over; then a line "attach PATH"
// for each further attachment.
bool ReadControlFile(const std::string& path, OutgoingMail& mail, SendProgress& progress, bool& damaged) {
  damaged = false;
  std::vector<std::string> lines;
  if (!ReadAllLines(path, lines, 1 << 20)) return false;
  if (lines.size() < 7 || (lines[5] != "0" && lines[5] != "1") || (lines[6] != "0" && lines[6] != "1")) {
    damaged = true;
    return false;
  }
  mail.fromText = lines[0];
  mail.to = lines[1];
  mail.subject = lines[2];
  mail.cc = lines[3];
  mail.attachmentPath = lines[4];
  mail.addSignature = lines[5] == "1";
  mail.bounce = lines[6] == "1";
  progress = SendProgress{};
  mail.moreAttachments.clear();
  for (std::size_t i = 7; i < lines.size(); ++i)
    if (lines[i].starts_with(kMoreAttachmentTag)) mail.moreAttachments.push_back(lines[i].substr(7));
  if (lines.size() >= 8) {
    std::string_view rest = lines[7];
    long long accepted = 0, bodyLines = 0;
    std::string_view a = TakeWord(rest), b = TakeWord(rest);
    if (ParseWholeNumber(a, accepted) && ParseWholeNumber(b, bodyLines) && accepted > 0 && accepted < 100000 &&
        bodyLines >= 0 && bodyLines < (1LL << 30)) {
      progress.accepted = static_cast<int>(accepted);
      progress.bodyLines = static_cast<int>(bodyLines);
    }
  }
  return true;
}

bool WriteControlFile(const std::string& path, const OutgoingMail& mail, const SendProgress* progress) {
  FileReplacer control;
  if (!control.Begin(path)) return false;
  // Values are kept whole (a To of many addresses is longer than 255 bytes);
  // only a line break inside one could not be read back.
  for (const std::string& line : {mail.fromText, mail.to, mail.subject, mail.cc, mail.attachmentPath,
                                  std::string(mail.addSignature ? "1" : "0"),
                                  std::string(mail.bounce ? "1" : "0")})
    control.WriteLine(OneLine(line));
  if (progress && progress->accepted > 0 && progress->bodyLines >= 0)
    control.WriteLine(DecimalText(progress->accepted) + " " + DecimalText(progress->bodyLines));
  // Further attachments ("mime-attach" 1) after the values, one a line.
  for (const std::string& path : mail.moreAttachments) control.WriteLine(kMoreAttachmentTag + OneLine(path));
  if (control.Commit()) return true;
  control.Abort();
  return false;
}

std::vector<std::string> QueuedNames() {
  std::vector<std::string> names;
  std::string dir = QueueDirectory();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ctl") == 0) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Moves a queued message (control file and body) out of the queue into the
// refused directory, where it stays for the user. True when it is out of
// the queue.
bool SetAside(const std::string& name) {
  const std::string dir = QueueDirectory(), refused = RefusedDirectory();
  if (!DirectoryExists(refused) && ::mkdir(refused.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string bdy = ReplaceExtension(name, ".bdy");
  // A name already kept from before (the tick count starts again at every
  // boot) gets a suffix: nothing kept is overwritten.
  std::string kept = ReplaceExtension(name, "");
  for (int n = 1; FileExists(refused + kept + ".ctl") || FileExists(refused + kept + ".bdy"); ++n)
    kept = ReplaceExtension(name, "") + "-" + DecimalText(n);
  // The body first: a control file is never left without its body.
  if (::rename((dir + bdy).c_str(), (refused + kept + ".bdy").c_str()) != 0 && errno != ENOENT) return false;
  if (::rename((dir + name).c_str(), (refused + kept + ".ctl").c_str()) != 0) return false;
  SyncDirectoryOf(refused + name);
  SyncDirectoryOf(dir + name);
  return true;
}

}  // namespace

std::string QueueDirectory() { return MailDir + "outq/"; }

std::string RefusedDirectory() { return QueueDirectory() + "refused/"; }

const char* const kRefusedMailTitle = "Refused Mail";

namespace {

// A name this directory listing gave: one plain file name, no path.
bool PlainControlName(const std::string& name) {
  return name.size() > 4 && name.find('/') == std::string::npos && name[0] != '.' &&
         name.compare(name.size() - 4, 4, ".ctl") == 0;
}

}  // namespace

std::vector<RefusedMessage> RefusedMessages() {
  std::vector<RefusedMessage> found;
  const std::string dir = RefusedDirectory();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (PlainControlName(name)) names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    RefusedMessage m;
    m.name = name;
    SendProgress progress;
    bool damaged = false;
    struct stat st{};
    const std::string ctl = dir + name;
    m.mail.bodyPath = ReplaceExtension(ctl, ".bdy");
    if (::stat(ctl.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    if (!FileExists(m.mail.bodyPath) || !ReadControlFile(ctl, m.mail, progress, damaged)) continue;
    std::tm local{};
    const std::time_t t = st.st_mtime;
    char text[32];
    if (::localtime_r(&t, &local) && std::strftime(text, sizeof text, "%d %b %Y %H:%M", &local)) m.when = text;
    found.push_back(std::move(m));
  }
  return found;
}

bool ReadRefusedBody(const RefusedMessage& message, std::vector<std::string>& lines) {
  lines.clear();
  return ReadAllLines(message.mail.bodyPath, lines, 1 << 20);
}

bool RemoveRefused(const std::string& name) {
  if (!PlainControlName(name)) return false;
  const std::string ctl = RefusedDirectory() + name;
  if (::unlink(ctl.c_str()) != 0 && errno != ENOENT) return false;
  ::unlink(ReplaceExtension(ctl, ".bdy").c_str());
  SyncDirectoryOf(ctl);
  return true;
}

bool SendMail(const OutgoingMail& mail, MailStore& store, SendProgress* progress) {
  SendProgress own;
  std::string why;
  Outcome outcome = Deliver(mail, store, progress ? *progress : own, {}, why);
  if (outcome == Outcome::Sent) return true;
  Failed(why);
  return false;
}

bool QueueMail(const OutgoingMail& mail, const SendProgress* progress) {
  // Paths are taken whole: the file system, not a line length, limits them.
  const std::string& bodyPath = mail.bodyPath;
  std::string dir = QueueDirectory();
  if (!DirectoryExists(dir) && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;

  // The name is reserved by creating the body file exclusively.
  std::string base;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    static const char hex[] = "0123456789ABCDEF";
    std::uint32_t tick = TickCount() + static_cast<std::uint32_t>(attempt);
    std::string name;
    for (int shift = 28; shift >= 0; shift -= 4) name += hex[(tick >> shift) & 0xF];
    std::string candidate = dir + name;
    if (FileExists(candidate + ".ctl") || FileExists(candidate + ".$$$")) continue;
    int fd = CreateExclusive(candidate + ".bdy");
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    base = candidate;
    break;
  }
  if (base.empty()) return false;
  const std::string bdy = base + ".bdy", ctl = base + ".ctl";

  FileReplacer body;
  TextReader source;
  bool ok = body.Begin(bdy) && source.Open(bodyPath);
  std::string piece;
  bool complete = false;
  while (ok && source.ReadPiece(piece, 65536, complete)) {
    body.Write(piece);
    if (complete) body.Write("\r\n");
  }
  if (ok && (source.Failed() || body.Failed())) ok = false;
  ok = ok && body.Commit();
  if (!ok) {
    body.Abort();
    ::unlink(bdy.c_str());
    return false;
  }
  if (!WriteControlFile(ctl, mail, progress)) {
    ::unlink(bdy.c_str());
    return false;
  }
  SyncDirectoryOf(ctl);
  return true;
}

int SendQueued(bool send, MailStore& store) {
  std::vector<std::string> names = QueuedNames();
  if (!send) return static_cast<int>(names.size());
  int sent = 0;
  const std::string dir = QueueDirectory();
  for (const std::string& name : names) {
    std::string ctl = dir + name;
    std::string bdy = ReplaceExtension(ctl, ".bdy");
    OutgoingMail mail;
    SendProgress progress;
    bool damaged = false;
    std::string why;
    Outcome outcome = Outcome::Refused;
    if (!ReadControlFile(ctl, mail, progress, damaged)) {
      if (!damaged) {
        ReportError("Unable to read queued message " + name);
        break;
      }
      why = "Its control file is damaged.";
    } else {
      mail.bodyPath = bdy;
      // What the server accepts is on disk before the next part goes out.
      outcome = Deliver(mail, store, progress, [&] { WriteControlFile(ctl, mail, &progress); }, why);
    }
    if (outcome == Outcome::Failed) {
      Failed(why);
      break;
    }
    if (outcome == Outcome::Refused) {
      bool kept = SetAside(name);
      std::string what = mail.subject.empty() ? name : "\"" + mail.subject + "\"";
      std::string text = "The queued message " + what + (mail.to.empty() ? "" : " to " + mail.to) +
                         " cannot be sent.";
      if (!why.empty()) text += "\n\n" + why;
      text += kept ? "\n\nIt is kept under \"" + std::string(kRefusedMailTitle) +
                         "\" in the mail window, to be changed and sent again; the other messages are sent."
                   : "\n\nIt stays in the queue.";
      Notice("Kestrel Mail", text, Icon::Warning);
      if (!kept) break;
      continue;
    }
    // The control file goes first: a body without it is never sent.
    ::unlink(ctl.c_str());
    ::unlink(bdy.c_str());
    ++sent;
  }
  return sent;
}

bool SubmitMail(const OutgoingMail& mail, MailStore& store, const std::function<void(bool)>& busy,
                SendProgress* progress) {
  if (NetworkInUse()) {
    if (busy) busy(true);
    bool sent = SendMail(mail, store, progress);
    if (busy) busy(false);
    return sent;
  }
  if (QueueMail(mail, progress)) return true;
  Notice("Mail Article", "Unable to queue the message.", Icon::Warning);
  return false;
}

int RunQueueCommand(MailStore& store, const std::function<void(bool)>& busy) {
  int n = SendQueued(false, store);
  if (n == 0) return 0;
  std::string question = n == 1 ? std::string("There is one queued mail message.  Send it?")
                                : "There are " + DecimalText(n) + " queued mail messages.  Send them?";
  if (Ask("Kestrel Mail", question, Buttons::YesNo, Icon::Question) != Answer::Yes) return 0;
  if (busy) busy(true);
  NetworkStart();
  int sent = SendQueued(true, store);
  NetworkStop();
  if (busy) busy(false);
  Notice("Kestrel Mail", DecimalText(sent) + " queued message(s) sent.", Icon::Information);
  return sent;
}
