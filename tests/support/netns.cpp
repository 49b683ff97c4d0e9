#include "support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
std::atomic<int> counter{0};
}

bool TestNetns::Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TestNetns::TestNetns() {
  if (::geteuid() != 0) {
    why_ = "needs root for a network namespace";
    return;
  }
  if (!Run("ip netns list")) {
    why_ = "\"ip netns\" is not available";
    return;
  }
  const int pid = static_cast<int>(::getpid());
  const int serial = counter++;
  // Interface names: at most 15 characters.
  std::string tag = std::to_string(pid % 100000) + "x" + std::to_string(serial % 100);
  name_ = "kestrel-t" + tag;
  hostEnd_ = "kth" + tag;
  peerEnd_ = "ktp" + tag;
  if (!Run("ip netns add " + name_)) {
    why_ = "\"ip netns add\" failed";
    return;
  }
  created_ = true;
  if (!Run("ip link add " + hostEnd_ + " type veth peer name " + peerEnd_ + " netns " + name_)) {
    why_ = "a veth pair cannot be made";
    return;
  }
  // A /30 of our own: tried from a slot given by the process, the next one
  // when another test holds it.
  for (int attempt = 0; attempt < 64 && !ready_; ++attempt) {
    int slot = (pid * 4 + serial * 7 + attempt) % 16384;
    std::string net = "10.231." + std::to_string(slot / 64) + ".";
    int base = (slot % 64) * 4;
    outside_ = net + std::to_string(base + 1);
    inside_ = net + std::to_string(base + 2);
    if (!Run("ip addr add " + outside_ + "/30 dev " + hostEnd_)) continue;
    ready_ = Run("ip netns exec " + name_ + " ip addr add " + inside_ + "/30 dev " + peerEnd_) &&
             Run("ip netns exec " + name_ + " ip link set " + peerEnd_ + " up") &&
             Run("ip netns exec " + name_ + " ip link set lo up") &&
             Run("ip link set " + hostEnd_ + " up");
    if (!ready_) Run("ip addr del " + outside_ + "/30 dev " + hostEnd_);
  }
  if (!ready_) why_ = "the veth pair cannot be given addresses";
}

TestNetns::~TestNetns() {
  // The pair goes with the namespace that holds one of its ends.
  if (created_) Run("ip netns del " + name_);
  Run("ip link del " + hostEnd_);
}

int TestNetns::ListenInside(std::uint16_t& port) {
  if (!ready_) return -1;
  int result = -1;
  // The network namespace belongs to the thread: a thread of its own joins
  // it, makes the socket (which stays in the namespace) and ends.
  std::thread maker([&] {
    int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    bool joined = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    if (!joined) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, inside_.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return;
    }
    port = ntohs(a.sin_port);
    result = fd;
  });
  maker.join();
  return result;
}
