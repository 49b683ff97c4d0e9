// A scripted TCP peer for tests: listens on 127.0.0.1 at an ephemeral port
// and runs a script on a thread for each connection it accepts, so a test
// can produce what no real server produces on demand (split packets, odd
// line ends, silence, a reset in mid-line).
//
//   ScriptedPeer peer([](PeerLink& link) {
//     link.Send("200 hello\r\n");        // one write() per call
//     std::string cmd = link.ReadLine();  // a line from the client, CR LF removed
//     link.Pause(50);                     // lets the client see a packet boundary
//     link.Send("205 bye\r\n");
//   });                                   // the link closes when the script returns
//   conn.Open(peer.HostText(), 119);      // "127.0.0.1:<port>"
//   ...
//   peer.Join();                          // waits for the scripts; also done by ~ScriptedPeer
//   peer.Received(0);                     // every byte connection 0 received
//
// Blocking reads on the peer side give up after `ioTimeoutMs` (default 10 s)
// so a failing test never hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class PeerLink {
 public:
  PeerLink(int fd, int ioTimeoutMs) : fd_(fd), ioTimeoutMs_(ioTimeoutMs) {}
  // One write of exactly these bytes (retried until all are written).
  // False when the client has gone.
  bool Send(std::string_view bytes);
  // A line from the client without its CR LF (or LF); empty with `ok` false
  // at the end of the stream or after the time-out.
  std::string ReadLine(bool* ok = nullptr);
  // Reads until the client closes (or the time-out passes); true when closed.
  bool WaitForClose(int timeoutMs = -1);
  void Pause(int milliseconds);
  // Closes with a reset (RST) instead of an orderly close.
  void Reset();
  void Close();
  int fd() const { return fd_; }
  const std::string& received() const { return received_; }

 private:
  friend class ScriptedPeer;
  bool Fill(int timeoutMs);
  int fd_;
  int ioTimeoutMs_;
  std::string pending_;   // received, not yet taken by ReadLine
  std::string received_;  // every byte received
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerLink&)>;
  // Serves `connections` connections one after another, each with `script`.
  explicit ScriptedPeer(Script script, int connections = 1, int ioTimeoutMs = 10000);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string HostText() const;  // "127.0.0.1:<port>"
  void Join();
  // The bytes connection `index` received (valid after Join()).
  std::string Received(std::size_t index = 0);
  int Accepted();

 private:
  void Run();
  Script script_;
  int connections_;
  int ioTimeoutMs_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  int accepted_ = 0;
};
