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
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;
  // The server side of a TLS handshake with this certificate chain and key
  // (PEM files); from then on Send, ReadLine and WaitForClose go through
  // TLS and received() records the plain text. `maxVersion` 0: any; e.g.
  // TLS1_2_VERSION for a session that can be renegotiated. False when the
  // handshake failed (the client refused, or went away).
  bool StartTls(const std::string& chainFile, const std::string& keyFile, int maxVersion = 0);
  // TLS 1.2: asks the client for a renegotiation and sends `bytes` with it.
  bool Renegotiate(std::string_view bytes);
  // Closes the TCP connection without a TLS close_notify.
  void CloseWithoutNotify();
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
  void* ssl_ = nullptr;  // SSL* once StartTls has succeeded
  std::string pending_;   // received, not yet taken by ReadLine
  std::string received_;  // every byte received
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerLink&)>;
  // Serves `connections` connections one after another, each with `script`.
  explicit ScriptedPeer(Script script, int connections = 1, int ioTimeoutMs = 10000, bool ipv6 = false);
  // Serves on a listening socket made elsewhere (it is closed with the
  // peer), reached at `address` ("10.231.0.2") and `port`.
  ScriptedPeer(Script script, int listenFd, std::string address, std::uint16_t port, int connections = 1,
               int ioTimeoutMs = 10000);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string HostText() const;  // "127.0.0.1:<port>", or "[::1]:<port>" for an IPv6 peer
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
  bool ipv6_ = false;
  std::string address_;  // when not loopback
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  int accepted_ = 0;
};
