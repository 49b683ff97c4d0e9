#include "net/lineconnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/hooks.h"

namespace {

constexpr std::string_view kPasswordMask = "********";
constexpr std::size_t kLineMax = 255;

FILE* traceFile = nullptr;

struct ProgressState {
  std::string text;
  std::uint32_t count = 0;
  std::uint32_t deadline = 0;
} progress;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(text[i]) != prefix[i]) return false;
  return true;
}

std::string SecondsText(unsigned seconds) {
  return DecimalText(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

ReplyLimits ServerLimits;

std::string SizeText(long long bytes) {
  constexpr long long kMb = 1024 * 1024;
  if (bytes >= kMb && bytes % kMb == 0) return DecimalText(bytes / kMb) + " MB";
  return DecimalText(bytes) + " bytes";
}

// ------------------------------------------------------------ connection

LineConnection::LineConnection() = default;

LineConnection::~LineConnection() {
  // Neither the descriptor nor the count may outlive the owner.
  if (socket_.handle >= 0) CloseSocket(socket_);
  if (counted_) NetworkStop();
}

bool LineConnection::Open(std::string_view hostText, std::uint16_t defaultPort) {
  if (NetworkStartCount() == 0) NetworkStartUncounted();
  bool opened = false;
  if (NetworkStarted()) {
    std::string host(hostText);
    StatusText("Looking up " + host);
    std::uint16_t port = defaultPort;
    std::vector<Endpoint> addresses = ResolveEndpoints(hostText, port);
    target_ = HostAndPortText(hostText, port);
    StatusText("Connecting to " + target_);
    if (counted_) {
      // Opened again without a Close: the old socket goes, its count stays.
      CloseSocket(socket_);
    }
    owedReply_ = nullptr;
    readFailed_ = false;
    abandoned_ = false;
    abandonReason_.clear();
    dataLineLength_ = 0;
    serverName_ = HostPartOf(hostText);
    if (!addresses.empty() && OpenStreamAny(socket_, addresses)) {
      if (!counted_) NetworkStart();
      counted_ = true;
      opened = true;
      // TLS from the first byte: nothing is read or written before the
      // handshake has succeeded.
      if (tlsMode_ == TlsMode::Implicit && !StartTls()) opened = false;
    } else {
      // Release the descriptor of a failed attempt but keep its error for
      // the caller's report.
      std::uint16_t error = socket_.lastError;
      if (socket_.handle >= 0) CloseSocket(socket_);
      socket_.lastError = error;
      if (counted_) {
        counted_ = false;
        NetworkStop();
      }
    }
  }
  if (NetworkStartCount() == 0) NetworkStopUncounted();
  return opened;
}

bool LineConnection::StartTls() {
  std::string failure;
  std::uint32_t deadline = DeadlineSeconds(Settings.timeout > 0 ? Settings.timeout : 1);
  // Bytes that came in plain text after the go-ahead are not part of the
  // secure stream: a server (or someone in between) must not be able to
  // slip them in ahead of it.
  bool injected = socket_.readPos < socket_.fillCount;
  if (!injected && TlsHandshake(socket_, serverName_, deadline, failure)) return true;
  if (injected) failure = "The server " + serverName_ + " sent data before the secure connection was set up.";
  std::uint16_t error = socket_.lastError;
  readFailed_ = true;
  Close();
  if (error == 0 || injected) error = kTlsFailed;
  socket_.lastError = error;
  ReportError(failure);
  return false;
}

void LineConnection::FinishOwedReply() {
  if (!owedReply_) return;
  std::function<void()> finish = std::move(owedReply_);
  owedReply_ = nullptr;
  finish();
}

void LineConnection::Close() {
  owedReply_ = nullptr;
  if (NetworkStarted() || socket_.handle >= 0) CloseSocket(socket_);
  // Only the count this connection took: a Close after a failed Open must
  // not stop the network under another open connection.
  if (counted_) {
    counted_ = false;
    NetworkStop();
  }
}

namespace {

// Kept out of the line-reading path, which runs once per line of data.
[[gnu::cold, gnu::noinline]] bool ReadOnClosed(const NetSocket& socket, std::string& line,
                                              bool& complete) {
  complete = false;
  ReportError("Read: " + ErrorText(socket.lastError));
  line = "580 Not connected";
  return false;
}

}  // namespace

bool LineConnection::ReadLine(std::string& line, std::size_t maximum, bool& complete) {
  if (!IsConnected()) {
    readFailed_ = true;
    return ReadOnClosed(socket_, line, complete);
  }
  if (::ReadLine(socket_, line, maximum, Settings.timeout, complete)) return true;
  readFailed_ = true;
  return false;
}

bool LineConnection::ReadData(std::string& line, std::size_t maximum, bool& complete) {
  if (!IsConnected()) {
    readFailed_ = true;
    return ReadOnClosed(socket_, line, complete);
  }
  if (::ReadDataLine(socket_, line, maximum, Settings.timeout, complete)) {
    dataLineLength_ += line.size();
    if (complete) {
      dataLineLength_ = 0;
    } else if (dataLineLength_ > ServerLimits.dataLine) {
      // A line without end: the rest of the reply can never be found.
      dataLineLength_ = 0;
      Abandon("a line longer than " + SizeText(static_cast<long long>(ServerLimits.dataLine)), true, true);
      return false;
    }
    return true;
  }
  dataLineLength_ = 0;
  readFailed_ = true;
  // Still connected: the server stopped in the middle of the data. Its rest
  // may come later and must not pass for the reply to the next command.
  if (socket_.state == 1)
    Abandon("no data for " + SecondsText(Settings.timeout) + " in the middle of a reply");
  return false;
}

void LineConnection::Abandon(std::string_view reason, bool report, bool tooMuch) {
  readFailed_ = true;
  abandoned_ = true;
  tooMuch_ = tooMuch;
  abandonReason_ = std::string(reason);
  dataLineLength_ = 0;
  Close();
  if (report && reportAbandon_ && !reason.empty())
    ReportError("The connection to " + serverName_ + " was closed: " + std::string(reason) + ".");
}

bool LineConnection::WriteLine(std::string_view text) {
  // One line stays one line: a CR or LF inside the text (a group name taken
  // from a server's list, say) must never end it early and start another
  // command. They go out as blanks.
  std::string flat;
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    flat.assign(text);
    for (char& ch : flat)
      if (ch == '\r' || ch == '\n') ch = ' ';
    text = flat;
  }
  FinishOwedReply();
  if (IsConnected()) SendLine(socket_, text);
  bool ok = IsConnected();
  if (!ok) ReportError("Write: " + ErrorText(socket_.lastError));
  return ok;
}

void LineConnection::Idle() {
  if (NetworkStarted()) PumpMessages();
}

bool LineConnection::IsConnected() {
  return NetworkStarted() && ::IsConnected(socket_);
}

bool LineConnection::WriteText(std::string_view text) {
  FinishOwedReply();
  if (IsConnected()) {
    std::string all;
    all.reserve(text.size() + 2);
    all.append(text);
    all.append("\r\n");
    SendText(socket_, all);
  }
  bool ok = IsConnected();
  if (!ok) ReportError("Write: " + ErrorText(socket_.lastError));
  return ok;
}

// ---------------------------------------------------------------- replies

namespace {

// One reply. Continuation lines are skipped (`lines` null) or kept in
// `lines`, each traced, at most 100; either way not forever: the whole
// reply must arrive within the time-out.
std::string ReadWholeReply(LineConnection& c, std::vector<std::string>* lines) {
  std::uint32_t deadline = DeadlineSeconds(Settings.timeout);
  for (int count = 1;; ++count) {
    std::string line;
    bool ok = ReadStatusLine(c, line, deadline);
    if (!ok && line.empty()) line = "599 Command time out";
    // A continuation line counts as one even when it was cut off: a
    // fragment such as "250-par" must not pass for the reply.
    bool more = line.size() > 3 && line[3] == '-';
    if (more && ok && (Expired(deadline) || count >= 100)) {
      // A reply without end: whatever follows is out of step.
      c.Abandon("a reply without end", false);
      line = "599 Command time out";
      more = false;
    }
    if (more && !lines) continue;
    DebugLog(line);
    if (lines) lines->push_back(line);
    if (!more) return line;
  }
}

}  // namespace

bool ReadStatusLine(LineConnection& c, std::string& line, std::uint32_t deadline) {
  bool complete = false;
  bool ok = c.ReadLine(line, kLineMax, complete);
  // The rest of an overlong line is not the next reply: it is read and
  // dropped, but not without end.
  std::size_t length = line.size();
  std::string rest;
  while (ok && !complete) {
    if (length > ServerLimits.statusLine || Expired(deadline)) {
      c.Abandon("a status line without end", false);
      line.clear();
      return false;
    }
    ok = c.ReadLine(rest, kLineMax, complete);
    length += rest.size();
  }
  if (!ok && !c.Abandoned() && c.Socket().state == 1) {
    // Nothing, or only part of the line, within the time-out: a late reply
    // would be taken for the next one.
    c.Abandon("no reply within " + SecondsText(Settings.timeout), false);
    line.clear();
  }
  return ok;
}

std::string ReadReply(LineConnection& c) { return ReadWholeReply(c, nullptr); }

std::string ReadReplyLines(LineConnection& c, std::vector<std::string>& lines) {
  lines.clear();
  return ReadWholeReply(c, &lines);
}

std::string SecretCommand(LineConnection& c, std::string_view text, std::string_view shown) {
  DebugLog(shown);
  if (!c.WriteLine(text)) return std::string(shown);
  return ReadReply(c);
}

std::string Command(LineConnection& c, std::string_view text) {
  std::string shown = MaskedCommand(text);
  DebugLog(shown);
  if (!c.WriteLine(text)) return shown;
  return ReadReply(c);
}

std::string CommandShown(LineConnection& c, std::string_view text) {
  std::string shown = MaskedCommand(text);
  DebugLog(shown);
  StatusText(shown);
  if (!c.WriteLine(text)) return shown;
  std::string reply = ReadReply(c);
  StatusText(reply);
  return reply;
}

bool ReadDataLine(LineConnection& c, std::string& line) {
  bool complete = false;
  bool ok = c.ReadData(line, kLineMax, complete);
  if (Settings.debug) DebugLog(line);
  return ok;
}

bool ReadDataPiece(LineConnection& c, std::string& piece, bool& complete) {
  bool ok = c.ReadData(piece, kLineMax, complete);
  DebugLog(piece);
  return ok;
}

std::string SendQuit(LineConnection& c) {
  if (!c.IsConnected()) return {};
  if (c.ReadFailed()) {
    DebugLog("QUIT");
    c.WriteLine("QUIT");
    return {};
  }
  DebugLog("QUIT");
  if (!c.WriteLine("QUIT")) return {};
  std::string reply = ReadReply(c);
  return c.ReadFailed() ? std::string() : reply;
}

int ReplyCode(std::string_view reply) {
  std::string_view rest = reply;
  std::string_view word = TakeWord(rest);
  if (word.empty()) return 0;
  for (char ch : word)
    if (!IsDigit(ch)) return 0;
  long long value = 0;
  if (!ParseWholeNumber(word, value) || value > 1000000) return 0;
  return static_cast<int>(value);
}

int ReplyClass(std::string_view reply) { return ReplyCode(reply) / 100; }

bool ExpectReply(std::string_view reply, int code) {
  if (ReplyCode(reply) == code) return false;
  ReportError(reply);
  return true;
}

// -------------------------------------------------------- data convention

bool UnstuffDataLine(std::string& line) {
  if (line.size() == 1 && line[0] == '.') return true;
  if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
  return false;
}

std::string StuffDataLine(std::string_view line) {
  if (!line.empty() && line[0] == '.') return "." + std::string(line);
  return std::string(line);
}

// ---------------------------------------------------------------- progress

void ProgressBegin(std::string_view text) {
  progress.text = Cut(text);
  progress.count = 0;
  StatusText(progress.text);
}

void ProgressStep() { ProgressSteps(1); }

void ProgressSteps(long count) {
  if (count <= 0) return;
  if (progress.count == 0) progress.deadline = Deadline(500);
  progress.count += static_cast<std::uint32_t>(count);
  if (Expired(progress.deadline)) {
    StatusText(progress.text + " " + DecimalText(progress.count));
    progress.deadline = Deadline(500);
  }
}

void ProgressEnd() {
  progress.count = 0;
  progress.text.clear();
  StatusText("");
}

// ------------------------------------------------------------------ trace

void DebugLog(std::string_view line) {
  if (!Settings.debug) return;
  FILE* out = traceFile ? traceFile : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

bool OpenTraceFile(const std::string& path) {
  CloseTraceFile();
  if (path.empty()) return false;
  // The trace holds user names and mail addresses: owner-only.
  // Never through a link, and only a regular file of this user.
  int fd = OpenForRewrite(path);
  if (fd < 0) return false;
  traceFile = ::fdopen(fd, "w");
  if (!traceFile) {
    ::close(fd);
    return false;
  }
  return true;
}

void CloseTraceFile() {
  if (traceFile) std::fclose(traceFile);
  traceFile = nullptr;
}

std::string MaskedCommand(std::string_view text) {
  for (std::string_view prefix :
       {std::string_view("AUTHINFO PASS "), std::string_view("PASS "), std::string_view("AUTH PLAIN ")}) {
    if (StartsWithNoCase(text, prefix))
      return std::string(text.substr(0, prefix.size())) + std::string(kPasswordMask);
  }
  return std::string(text);
}
