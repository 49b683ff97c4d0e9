// The text-line client connection on which the NNTP, POP3 and SMTP sessions
// run, with the reply conventions, the progress counter and the protocol
// trace. (Implementation: net/lineconnection.cpp.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/collection.h"
#include "net/socket.h"
#include "net/tls.h"

// What a server may send before it is cut off: a hostile or broken server
// must not hold the program or its memory. Generous by default; tests make
// them small.
struct ReplyLimits {
  // One status line (a greeting, a reply) with everything after its first
  // 255 bytes, which are dropped; a line that has not ended after this many
  // bytes ends the connection.
  std::size_t statusLine = 64 * 1024;
  // One line of the data of a multi-line reply.
  std::size_t dataLine = 16 * 1024 * 1024;
  // The lines of a group list (LIST, NEWGROUPS): no more than the group
  // list can hold.
  std::size_t groupListLines = kGroupListLimit;
  // A reply that is read only to be dropped (the rest of a header list, the
  // replies drained after a stopped scan).
  std::size_t skippedLines = 1000000;
  // One article; the rest is not read.
  std::size_t article = 64 * 1024 * 1024;
  // One POP3 message; a larger one is left on the server.
  long long mailMessage = 512LL * 1024 * 1024;
};
extern ReplyLimits ServerLimits;

// "64 MB" for a whole number of megabytes, else "<n> bytes".
std::string SizeText(long long bytes);

class LineConnection {
 public:
  LineConnection();
  virtual ~LineConnection();

  // The six slots.
  // "Looking up <host text>", "Connecting to <host>:<port>" (the port the
  // text names or the default, shown once) through StatusText.
  // A successful Open counts one user of the network (NetworkInUse); a
  // failed one counts nothing and leaves no socket behind (Socket().lastError
  // keeps the reason).
  virtual bool Open(std::string_view hostText, std::uint16_t defaultPort);
  // Closes the socket and gives back the count its Open took (a second
  // Close, or a Close after a failed Open, takes nothing from the others).
  virtual void Close();
  // One line of at most `maximum` bytes; `complete` tells whether it ended
  // its line. On a closed connection: "Read: " + error reported, the line
  // becomes "580 Not connected", false.
  virtual bool ReadLine(std::string& line, std::size_t maximum, bool& complete);
  // The same for a line of the data of a multi-line reply, where only a line
  // end (LF, or CR LF) ends a line and a bare CR is data (ReadDataLine of
  // net/socket.h). A data reply that stalls (nothing within the time-out)
  // or a line longer than ServerLimits.dataLine abandons the connection
  // (reported) and fails the read.
  virtual bool ReadData(std::string& line, std::size_t maximum, bool& complete);
  virtual bool WriteLine(std::string_view text);
  virtual void Idle();
  virtual bool IsConnected();

  // Sends several lines in one write (the connection adds the final CR LF).
  // Virtual so a scripted test connection can take it like WriteLine.
  virtual bool WriteText(std::string_view text);

  NetSocket& Socket() { return socket_; }
  // "host:port" of the last Open, as its "Connecting to" text showed it.
  const std::string& Target() const { return target_; }

  // Secure connections. With TlsMode::Implicit, Open makes the TLS
  // handshake right after the connect and fails (the reason reported, the
  // connection closed) when it does not succeed. With TlsMode::Upgrade the
  // session sends the protocol's upgrade command and then calls StartTls.
  // Plain by default; the mode stays set for later Opens.
  void SetTlsMode(TlsMode mode) { tlsMode_ = mode; }
  TlsMode GetTlsMode() const { return tlsMode_; }
  // The handshake on the open connection, for the host Open was given.
  // Within the reply time-out. On failure the reason is reported through
  // ReportError and the connection closed.
  virtual bool StartTls();
  virtual bool IsSecure() const { return socket_.tls != nullptr; }
  // The server is this machine (a loopback address).
  virtual bool PeerIsLocal() const { return IsLoopback(socket_.peer); }

  // True once a read since the last Open timed out or found the connection
  // gone: the peer may be stalled, so nothing more is waited for.
  bool ReadFailed() const { return readFailed_; }

  // Ends a connection that is out of step with its server: a reply cut off
  // by a time-out, by one of the ServerLimits or by Cancel. What the server
  // sends later must never be taken for the reply to another command, so
  // the connection is closed; Abandoned() tells the session to open a new
  // one for its next command. `reason` ("a line longer than 16 MB") is kept
  // in AbandonReason() and, with `report`, shown through ReportError as
  // "The connection to <host> was closed: <reason>.".
  // `tooMuch`: the server sent more than a bound allows (it is alive, so
  // a session may go on with a new connection); otherwise it fell silent
  // or the user stopped it.
  void Abandon(std::string_view reason, bool report = true, bool tooMuch = false);

  // A reply owed to a command sent ahead of need (a prefetch): `finish`
  // reads it, and is called once, before the next line is written, so the
  // next command never takes that reply for its own. Close drops it (a new
  // connection owes nothing). TakeOwedReply hands it to the caller, which
  // reads it itself; `finish` is then not called.
  void SetOwedReply(std::function<void()> finish) { owedReply_ = std::move(finish); }
  bool HasOwedReply() const { return static_cast<bool>(owedReply_); }
  void TakeOwedReply() { owedReply_ = nullptr; }
  // Reads the owed reply now, if there is one.
  void FinishOwedReply();
  bool Abandoned() const { return abandoned_; }
  bool AbandonedForTooMuch() const { return abandoned_ && tooMuch_; }
  // Off: no abandonment is reported (a session that names the reason in
  // its own result). On by default.
  void ReportAbandon(bool on) { reportAbandon_ = on; }
  const std::string& AbandonReason() const { return abandonReason_; }

 protected:
  bool readFailed_ = false;

 private:
  NetSocket socket_;
  bool counted_ = false;  // this connection holds one count of the network start
  TlsMode tlsMode_ = TlsMode::Plain;
  std::string serverName_;  // the host part of the text Open was given
  bool abandoned_ = false;
  std::function<void()> owedReply_;
  bool tooMuch_ = false;
  bool reportAbandon_ = true;
  std::string abandonReason_;
  std::size_t dataLineLength_ = 0;  // of the data line being read, so far
  std::string target_;
};

// One status line (a greeting): its first 255 bytes; the rest of a longer
// line is read and dropped. The whole line must come within the reply
// time-out from `deadline` on and within ServerLimits.statusLine bytes;
// otherwise, and when nothing came within the time-out, the connection is
// abandoned (Abandon, not reported) and the line is empty. False when the
// line did not come whole (also when the server closed the connection: the
// line then keeps what came).
bool ReadStatusLine(LineConnection& connection, std::string& line, std::uint32_t deadline);
// The status reply: continuation lines ("250-...") skipped, also one cut
// off by a close; "599 Command time out" when nothing came or the reply
// did not end in time (the connection is then abandoned, so a late reply
// is never taken for the next one); "580 Not connected" once the
// connection is found closed; traced. Of a reply line over 255 bytes the
// first 255 are returned and the rest is read and dropped.
std::string ReadReply(LineConnection& connection);
// The whole reply, continuation lines included (an SMTP EHLO reply lists
// the server's extensions in them): at most 100 lines (a longer reply is
// abandoned as "599 Command time out"), each traced; the last one is what
// ReadReply would return.
std::string ReadReplyLines(LineConnection& connection, std::vector<std::string>& lines);
// Sends a line that holds a secret (a login), tracing and showing only
// `shown`, and reads the reply. When the line cannot be written the result
// is `shown`.
std::string SecretCommand(LineConnection& connection, std::string_view text, std::string_view shown);
// Traces (password masked), sends and reads the reply. When the line cannot
// be written the result is the command text itself (password masked).
std::string Command(LineConnection& connection, std::string_view text);
// As Command, and shows the command and the reply through StatusText.
std::string CommandShown(LineConnection& connection, std::string_view text);
// One line (at most 255 bytes) of a multi-line reply, traced; a data line
// ends only at a line end (a bare CR is data, LineConnection::ReadData). A longer line
// reaches the caller as several lines; a reader that must not take the rest
// of a long line for a new one ("." or "..") uses ReadDataPiece and applies
// UnstuffDataLine only to the first piece of each line.
bool ReadDataLine(LineConnection& connection, std::string& line);
// Reads one data line as pieces: a line over 255 bytes comes back in pieces
// with `complete` false until its last piece. Traced.
bool ReadDataPiece(LineConnection& connection, std::string& piece, bool& complete);
// Ends a session: "QUIT" and its reply, or, once a read on the connection
// has failed, "QUIT" alone without waiting (a stalled server is not waited
// for a second time). The caller closes the connection. Returns the reply,
// or "" when none was read.
std::string SendQuit(LineConnection& connection);
// True when the reply's first word is not the code (the reply is then
// reported through ReportError).
bool ExpectReply(std::string_view reply, int code);
// Code div 100 of the reply's first word (0 when it is not a number).
int ReplyClass(std::string_view reply);
int ReplyCode(std::string_view reply);

// Multi-line data convention. Reading: true when the received line is the
// terminating "."; otherwise a leading ".." loses its first dot in place.
bool UnstuffDataLine(std::string& line);
// Writing: a line beginning with "." gets one more "." in front.
std::string StuffDataLine(std::string_view line);

// Progress counter.
void ProgressBegin(std::string_view text);
void ProgressStep();
// `count` steps at once (a reader that counts its lines itself).
void ProgressSteps(long count);
void ProgressEnd();

// The protocol trace: one line per item, written while Settings.debug is on,
// to standard output or to the file opened by OpenTraceFile.
void DebugLog(std::string_view line);
bool OpenTraceFile(const std::string& path);  // false: the trace stays on stdout
void CloseTraceFile();
// The text traced for a command: a password argument replaced by the mask.
std::string MaskedCommand(std::string_view text);
