// A test host of the test's own: a network namespace joined to this one by
// a veth pair with a /30 of 10.231.0.0/16 (one address on each end, nothing
// routed beyond the pair). A server listening inside is reached at
// InsideAddress() and is not this machine's loopback, so the client sees a
// remote server; no address outside this machine is ever used. Removed when
// the object dies. Needs root and "ip netns": Ready() is false otherwise,
// and Why() says what is missing, for GTEST_SKIP.
#pragma once

#include <cstdint>
#include <string>

class TestNetns {
 public:
  TestNetns();
  ~TestNetns();
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  const std::string& InsideAddress() const { return inside_; }
  // A listening TCP socket inside the namespace on InsideAddress() at a free
  // port (`port` receives it); -1 on failure.
  int ListenInside(std::uint16_t& port);

 private:
  bool Run(const std::string& command);
  std::string name_, hostEnd_, peerEnd_, inside_, outside_;
  bool created_ = false;
  bool ready_ = false;
  std::string why_;
};
