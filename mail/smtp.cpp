#include "mail/smtp.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/prompts.h"
#include "app/safefile.h"
#include "app/settings.h"
#include "app/textfile.h"
#include "mail/mailmime.h"
#include "mail/mailstore.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
#include "net/socket.h"
#include "news/address.h"
#include "news/messageid.h"
#include "text/dates.h"
#include "text/uuencode.h"

namespace {

constexpr std::uint16_t kSmtpPort = 25;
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

std::string DottedAddress(const IPv4& a) {
  return DecimalText(a[0]) + "." + DecimalText(a[1]) + "." + DecimalText(a[2]) + "." + DecimalText(a[3]);
}

// The log of the last message sent, "mail.log".
class LogFile {
 public:
  void Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

class SmtpSession : public MessageSink {
 public:
  SmtpSession(const OutgoingMail& mail, std::string sender, std::string cc,
              const std::vector<std::string>& mimeHeaders)
      : to_(OneLine(mail.to)), sender_(OneLine(sender)), cc_(OneLine(cc)), mimeHeaders_(mimeHeaders) {}

  LineConnection connection;
  bool ok = false;
  LogFile* log = nullptr;
  int lines = 0;
  bool ended = false;  // the current message's end of data was sent

  bool Expect(std::string_view command, int code) {
    if (!ok) return false;
    ok = ReplyCode(CommandShown(connection, command)) == code;
    return ok;
  }

  // MAIL FROM, one RCPT TO per address of To and then Cc, DATA.
  bool Envelope() {
    Expect("MAIL FROM: <" + BareAddress(sender_) + ">", 250);
    for (const std::string* field : {&to_, &cc_}) {
      std::string list = *field;
      while (ok && !list.empty()) {
        ParsedAddress address = TakeAddress(list);
        if (!address.address.empty()) Expect("RCPT TO:<" + address.address + ">", 250);
      }
    }
    return Expect("DATA", 354);
  }

  void Header(std::string_view subject) {
    Data("To: " + to_);
    Data("From: " + sender_);
    Data("Subject: " + OneLine(subject));
    Data("Date: " + HeaderDateNow());
    if (!cc_.empty()) Data("cc: " + cc_);
    Data("Message-ID: " + NewMessageId());
    for (const std::string& line : mimeHeaders_) Data(line);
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

  // MessageSink: the attachment layout.
  bool SendLine(std::string_view line) override { return Wire(line); }
  bool EndMessage() override {
    if (!ok) return false;
    if (!connection.WriteLine(".")) {
      ok = false;
      return false;
    }
    ended = true;
    StatusText("Mail being sent.");
    ok = ReplyCode(ReadReply(connection)) == 250;
    return ok;
  }
  bool StartPart(int part, int parts, std::string_view subject, int) override {
    ended = false;
    if (!Envelope()) return false;
    Header(subject);
    return ok;
  }

 private:
  std::string to_;
  std::string sender_;
  std::string cc_;
  const std::vector<std::string>& mimeHeaders_;
};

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

void Failed() { Notice("Mail Article", "Mail failed to be transmitted.", Icon::Warning); }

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

bool ReadControlFile(const std::string& path, OutgoingMail& mail) {
  std::vector<std::string> lines;
  if (!ReadAllLines(path, lines) || lines.size() < 7) return false;
  if ((lines[5] != "0" && lines[5] != "1") || (lines[6] != "0" && lines[6] != "1")) return false;
  mail.fromText = lines[0];
  mail.to = lines[1];
  mail.subject = lines[2];
  mail.cc = lines[3];
  mail.attachmentPath = lines[4];
  mail.addSignature = lines[5] == "1";
  mail.bounce = lines[6] == "1";
  return true;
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

}  // namespace

std::string QueueDirectory() { return MailDir + "outq/"; }

namespace {

// Delivers a message as PrepareMail made it: `mimeHeaders` go at the end of
// the header.
bool SendPreparedMail(const OutgoingMail& mail, const std::vector<std::string>& mimeHeaders, MailStore& store) {
  // Paths are taken whole: the file system, not a line length, limits them.
  const std::string& bodyPath = mail.bodyPath;
  const std::string& attachmentPath = mail.attachmentPath;
  std::string sender = mail.fromText;
  if (sender.empty()) sender = ConfiguredSender();
  SmtpSession session(mail, sender, RemoveBlanks(mail.cc), mimeHeaders);

  // A message whose attachment is gone is not sent at all (a queued one
  // stays queued): nothing half-sent reaches the recipients.
  if (!attachmentPath.empty()) {
    UuEncoder probe;
    if (!probe.OpenAttachment(attachmentPath)) {
      Failed();
      return false;
    }
  }

  LineConnection& connection = session.connection;
  bool opened = connection.Open(Settings.smtpHost, kSmtpPort);
  bool accepted = false, inData = false, logged = false;
  if (opened) {
    StatusText("Connected to SMTP host " + Settings.smtpHost);
    if (connection.IsConnected()) {
      std::string greeting = ReadReply(connection);
      StatusText(greeting);
      session.ok = ReplyCode(greeting) == 220;
    }
    std::string host = HostNameOf(connection.Socket().localAddress);
    if (host.empty()) host = DottedAddress(connection.Socket().localAddress);
    session.Expect("HELO " + host, 250);
    if (session.Envelope()) {
      ProgressBegin("Mailing");
      LogFile log;
      const std::string logPath = store.Directory() + "mail.log";
      log.Open(logPath);
      session.log = &log;
      if (!mail.bounce) session.Header(mail.subject);
      bool bodyRead = SendFileLines(session, bodyPath);
      if (!bodyRead) session.ok = false;
      if (session.ok && mail.addSignature && !Settings.signame.empty() && FileExists(Settings.signame))
        SendFileLines(session, Settings.signame);
      session.log = nullptr;
      log.Close();
      logged = log.Complete();
      if (session.ok) {
        if (attachmentPath.empty()) {
          session.EndMessage();
        } else {
          std::string error;
          if (!SendAttachment(attachmentPath, session.lines, AttachmentStyle::Mail, mail.subject, session, error))
            session.ok = false;
        }
      }
      accepted = session.ok;
      inData = !session.ended;
    }
    // Inside the data of an abandoned message the server reads QUIT as text:
    // it is sent without waiting, and closing drops the unfinished message.
    if (connection.IsConnected()) {
      if (inData) connection.WriteLine("QUIT");
      else Command(connection, "QUIT");
    }
    ProgressEnd();
    connection.Close();
  }
  if (!accepted) {
    Failed();
    return false;
  }
  if (logged) CopyToOutgoing(store, store.Directory() + "mail.log");
  else Notice("Mail Article", "Error saving mail to folder.", Icon::Warning);
  ProgressEnd();
  return true;
}

}  // namespace

bool SendMail(const OutgoingMail& mail, MailStore& store) {
  // UTF-8 text goes quoted-printable: 8bit only to a server that offers
  // 8BITMIME, which this HELO session does not ask for.
  std::string signature = !Settings.signame.empty() && FileExists(Settings.signame) ? Settings.signame : "";
  PreparedMail prepared = PrepareMail(mail, signature, false, store.Directory());
  if (prepared.failed) {
    Failed();
    return false;
  }
  bool sent = SendPreparedMail(prepared.mail, prepared.mimeHeaders, store);
  if (!prepared.temporaryBody.empty()) ::unlink(prepared.temporaryBody.c_str());
  return sent;
}

bool QueueMail(const OutgoingMail& mail) {
  // Paths are taken whole: the file system, not a line length, limits them.
  const std::string& bodyPath = mail.bodyPath;
  const std::string& attachmentPath = mail.attachmentPath;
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

  FileReplacer control;
  ok = control.Begin(ctl);
  if (ok) {
    for (const std::string& line : {mail.fromText, mail.to, mail.subject, mail.cc, attachmentPath,
                                    std::string(mail.addSignature ? "1" : "0"),
                                    std::string(mail.bounce ? "1" : "0")})
      control.WriteLine(Cut(line));
    ok = control.Commit();
  }
  if (!ok) {
    control.Abort();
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
    if (!ReadControlFile(ctl, mail)) {
      ReportError("Unable to read queued message " + name);
      break;
    }
    mail.bodyPath = bdy;
    if (!SendMail(mail, store)) break;
    // The control file goes first: a body without it is never sent.
    ::unlink(ctl.c_str());
    ::unlink(bdy.c_str());
    ++sent;
  }
  return sent;
}

bool SubmitMail(const OutgoingMail& mail, MailStore& store, const std::function<void(bool)>& busy) {
  if (NetworkInUse()) {
    if (busy) busy(true);
    bool sent = SendMail(mail, store);
    if (busy) busy(false);
    return sent;
  }
  if (QueueMail(mail)) return true;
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
