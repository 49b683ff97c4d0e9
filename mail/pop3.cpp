#include "mail/pop3.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/prompts.h"
#include "app/safefile.h"
#include "app/settings.h"
#include "app/textfile.h"
#include "mail/mailstore.h"
#include "mail/mailtext.h"
#include "net/hooks.h"
#include "net/lineconnection.h"

namespace {

constexpr std::uint16_t kPopPort = 110;
// A hostile server could send one message forever; beyond this size the
// message is abandoned (it stays on the server).
constexpr long long kMessageLimit = 512LL * 1024 * 1024;
constexpr long long kHeaderLineLimit = 100000;

bool Good(std::string_view reply) {
  std::string_view rest = reply;
  return TakeWord(rest) == "+OK";
}

// Writes the temporary file in large blocks.
class TempWriter {
 public:
  bool Create(const std::string& path) {
    // A fresh file rather than a truncated one: truncating a file that has
    // data makes the file system flush it on close, once per message.
    ::unlink(path.c_str());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  bool Put(std::string_view bytes, bool lineEnd) {
    buffer_.append(bytes);
    if (lineEnd) buffer_.append("\r\n");
    size_ += static_cast<long long>(bytes.size()) + 2;
    if (buffer_.size() >= 65536) return Flush();
    return !failed_;
  }
  bool Close() {
    if (fd_ < 0) return false;
    Flush();
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
  }
  ~TempWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  long long Size() const { return size_; }

 private:
  bool Flush() {
    if (!failed_ && !buffer_.empty() && !WriteAll(fd_, buffer_)) failed_ = true;
    buffer_.clear();
    return !failed_;
  }
  int fd_ = -1;
  std::string buffer_;
  long long size_ = 0;
  bool failed_ = false;
};

// The index of "Incoming Mail", made again when it has been deleted.
int IncomingFolder(MailStore& store) {
  int index = store.FindFolder(kIncomingMailTitle);
  if (index < 0 && store.CreateFolder(kIncomingMailTitle)) index = store.FindFolder(kIncomingMailTitle);
  return index;
}

// TOP i 0: true when the header marks the message as already read.
bool HeaderMarkedRead(LineConnection& connection, long long i, bool& ok) {
  std::string reply = CommandShown(connection, "TOP " + DecimalText(i) + " 0");
  if (!Good(reply)) {
    ok = false;
    return false;
  }
  ProgressBegin("Scanning headers " + DecimalText(i) + ":");
  bool seen = false, lineStart = true, complete = false;
  std::string piece;
  long long lines = 0;
  for (;;) {
    if (!ReadDataPiece(connection, piece, complete) || ++lines > kHeaderLineLimit) {
      ok = false;
      break;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      if (StartsWith(ToLowerAscii(piece), "status: ro")) seen = true;
    }
    lineStart = complete;
    ProgressStep();
  }
  ProgressEnd();
  return seen;
}

// RETR i into the temporary file, with the changes the folder format asks
// for. False when the message did not arrive whole.
bool Retrieve(LineConnection& connection, long long i, TempWriter& temp, std::string& from,
              std::string& date) {
  if (!Good(CommandShown(connection, "RETR " + DecimalText(i)))) return false;
  from.clear();
  date.clear();
  ProgressBegin("Retrieving document " + DecimalText(i) + ":");
  bool ok = true, inHeader = true, lineStart = true, complete = false, skipRest = false;
  std::string piece;
  for (;;) {
    if (!ReadDataPiece(connection, piece, complete)) {
      ok = false;
      break;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      skipRest = false;
      if (inHeader) {
        if (piece.empty() && complete) {
          inHeader = false;
        } else if (StartsWith(piece, "From:")) {
          if (from.empty()) from = piece.substr(5);
        } else if (StartsWith(piece, "Date:")) {
          if (date.empty()) date = piece.substr(5);
        } else if (StartsWith(piece, "X-status:")) {
          piece = "X-status: N";
          skipRest = !complete;
        }
      }
      if (StartsWith(piece, "From ")) piece.insert(0, ">");
    } else if (skipRest) {
      lineStart = complete;
      if (complete && !temp.Put("", true)) ok = false;
      if (!ok) break;
      continue;
    }
    if (!temp.Put(piece, complete) || temp.Size() > kMessageLimit) {
      ok = false;
      break;
    }
    lineStart = complete;
    ProgressStep();
  }
  ProgressEnd();
  return ok;
}

}  // namespace

FetchResult FetchMail(MailStore& store, bool readOnly) {
  return FetchMail(store, readOnly, Settings.popPassword);
}

FetchResult FetchMail(MailStore& store, bool readOnly, std::string_view password) {
  FetchResult result;
  LineConnection connection;
  if (!connection.Open(Settings.popHost, kPopPort)) return result;
  bool ok = false;
  if (connection.IsConnected()) {
    StatusText("Connected to POP host " + Settings.popHost);
    std::string greeting = ReadReply(connection);
    ok = Good(greeting);
    StatusText(greeting);
  }
  if (ok) ok = Good(CommandShown(connection, "USER " + Settings.popUsername));
  if (ok) {
    std::string reply = Command(connection, "PASS " + std::string(password));
    StatusText(reply);
    ok = Good(reply);
  }
  long long total = 0;
  if (ok) {
    std::string reply = CommandShown(connection, "STAT");
    ok = Good(reply);
    std::string_view rest = reply;
    TakeWord(rest);
    total = ok ? LeadingNumber(rest) : 0;
  }
  int retrieved = 0;
  bool stored = false;
  std::string folderPath;
  const std::string tempPath = store.Directory() + "pop.tmp";
  for (long long i = 1; ok && i <= total; ++i) {
    if (readOnly) {
      bool seen = HeaderMarkedRead(connection, i, ok);
      if (!ok) break;
      if (seen) continue;
    }
    TempWriter temp;
    if (!temp.Create(tempPath)) {
      ok = false;
      break;
    }
    std::string from, date;
    ok = Retrieve(connection, i, temp, from, date);
    if (!temp.Close()) ok = false;
    if (!ok) break;

    int incoming = IncomingFolder(store);
    store.SelectFolder(incoming);
    TextReader source;
    if (incoming < 0 || !source.Open(tempPath)) {
      ok = false;
      break;
    }
    folderPath = store.folders[static_cast<std::size_t>(incoming)].path;
    // DELE only marks the message: the server removes it at QUIT, which is
    // sent only once the folder is on disk.
    if (!AppendMessageToFile(folderPath, DisplayNameOf(from), TrimBlanks(date), source, false)) {
      ok = false;
      break;
    }
    stored = true;
    if (!readOnly) ok = Good(CommandShown(connection, "DELE " + DecimalText(i)));
    if (ok) ++retrieved;
  }
  // Without QUIT the server deletes nothing: a folder that cannot be
  // flushed keeps every message on the server.
  bool durable = !stored || SyncFile(folderPath);
  if (!durable) ok = false;
  if (connection.IsConnected() && durable) Command(connection, "QUIT");
  connection.Close();
  result.retrieved = retrieved;
  result.total = static_cast<int>(total);
  if (ok) {
    ProgressEnd();
    result.text = retrieved > 0 ? DecimalText(retrieved) + " of " + DecimalText(total) + " articles retrieved."
                                : "You have no mail.";
  }
  return result;
}

bool RunFetchCommand(MailStore& store, const std::function<void(bool)>& busy) {
  std::string password = Settings.popPassword;
  if (password.empty()) {
    if (!Prompts().Input("POP password", "Enter Password", password, 80, true)) return false;
  }
  if (busy) busy(true);
  FetchResult result = FetchMail(store, Settings.popReadonly != 0, password);
  if (busy) busy(false);
  if (result.text.empty()) {
    Notice("Fetch Mail", "Error retrieving mail");
  } else if (result.retrieved > 0) {
    Notice("Fetch Mail", result.text, Icon::Information);
    store.SelectFolder(store.FindFolder(kIncomingMailTitle));
    store.ScanFolder();
  } else {
    StatusText(result.text);
  }
  return true;
}
