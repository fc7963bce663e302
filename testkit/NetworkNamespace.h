#pragma once
// A network namespace of the test's own: the calling thread (and the
// threads and children it starts meanwhile) moves into a fresh namespace
// with loopback up, multicast on and the multicast range routed to it, so
// that 127.0.0.2 and the protocols' own ports and groups can be used
// without touching the machine's network. The old namespace comes back at
// the end. Needs CAP_SYS_ADMIN; without it ready() is false and why() says
// why (tests skip, and fail under CI). HeldNamespace and NetworkBridge make
// several namespaces joined by a bridge, for programs that meet over a
// network.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/Spawn.h"

namespace testkit {


class NetworkNamespace {
 public:
  NetworkNamespace() {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    if (RunProgram({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0 ||
        RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
      why_ = "cannot bring loopback up in the namespace (ip of iproute2)";
      return;
    }
    ready_ = true;
  }
  ~NetworkNamespace() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string why_;
};

// A network namespace (and with a host name, a UTS namespace) held by its
// descriptors rather than by a thread: made on a thread of its own, or taken
// from the calling thread (adopt). Threads enter it for a while (inside):
// the sockets they make and the children they start stay in it.
class HeldNamespace {
 public:
  // A fresh namespace with loopback up; a host name of its own when given.
  explicit HeldNamespace(const std::string& hostName = "") {
    std::thread([&] {
      if (unshare(CLONE_NEWNET | (hostName.empty() ? 0 : CLONE_NEWUTS)) != 0) {
        why_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return;
      }
      if (!hostName.empty() && sethostname(hostName.data(), hostName.size()) != 0) {
        why_ = std::string("cannot name the host: ") + std::strerror(errno);
        return;
      }
      net_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      uts_ = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
      if (RunProgram({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0)
        why_ = "cannot bring loopback up in the namespace (ip of iproute2)";
    }).join();
  }
  // The calling thread's namespaces.
  static HeldNamespace adopt() {
    HeldNamespace n(Adopted{});
    n.net_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    n.uts_ = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
    return n;
  }
  HeldNamespace(HeldNamespace&& o) noexcept : net_(o.net_), uts_(o.uts_), why_(std::move(o.why_)) {
    o.net_ = o.uts_ = -1;
  }
  HeldNamespace(const HeldNamespace&) = delete;
  HeldNamespace& operator=(const HeldNamespace&) = delete;
  ~HeldNamespace() {
    if (net_ >= 0) close(net_);
    if (uts_ >= 0) close(uts_);
  }
  bool ready() const { return net_ >= 0 && uts_ >= 0 && why_.empty(); }
  const std::string& why() const { return why_; }
  int netFd() const { return net_; }
  // "/proc/<pid>/fd/<n>": the namespace as a path (for "ip link set … netns").
  std::string netPath() const { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(net_); }

  // Moves the calling thread into the namespaces for good.
  bool enter() const { return setns(net_, CLONE_NEWNET) == 0 && setns(uts_, CLONE_NEWUTS) == 0; }
  // Runs f on a thread inside them and waits for it.
  void inside(const std::function<void()>& f) const {
    std::thread([&] {
      if (enter()) f();
    }).join();
  }
  // Runs a program inside them; its exit status.
  int run(std::vector<std::string> args) const {
    int rc = -1;
    inside([&] { rc = RunProgram(std::move(args)); });
    return rc;
  }

 private:
  struct Adopted {};
  explicit HeldNamespace(Adopted) {}
  int net_ = -1;
  int uts_ = -1;
  std::string why_;
};

// A Linux bridge in a namespace of its own, joining namespaces by veth
// pairs: one address each, the multicast range routed to the bridge, so
// that what one namespace multicasts the others receive.
class NetworkBridge {
 public:
  NetworkBridge() {
    if (!switch_.ready()) {
      why_ = switch_.why();
    } else if (switch_.run({"ip", "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) != 0 ||
               switch_.run({"ip", "link", "set", "br0", "up"}) != 0) {
      why_ = "cannot make a bridge (ip of iproute2)";
    }
  }
  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Joins the namespace through a veth pair whose end in it is named `link`
  // ("eth0": programs take only Ethernet-like names for network ports) with
  // `address` ("10.77.0.1/24"); false when a step failed (why() says which).
  bool join(const HeldNamespace& ns, const std::string& link, const std::string& address) {
    const std::string end = "zj" + std::to_string(++joined_), port = end + "-br";
    const std::vector<std::vector<std::string>> inSwitch = {
        {"ip", "link", "add", end, "type", "veth", "peer", "name", port},
        {"ip", "link", "set", end, "netns", ns.netPath()},
        {"ip", "link", "set", port, "master", "br0", "up"}};
    const std::vector<std::vector<std::string>> inside = {
        {"ip", "link", "set", end, "name", link},
        {"ip", "addr", "add", address, "dev", link},
        {"ip", "link", "set", link, "up", "multicast", "on"},
        {"ip", "route", "replace", "224.0.0.0/4", "dev", link}};
    for (const auto& step : inSwitch)
      if (switch_.run(step) != 0) return fail(step);
    for (const auto& step : inside)
      if (ns.run(step) != 0) return fail(step);
    return true;
  }

 private:
  bool fail(const std::vector<std::string>& step) {
    why_ = "failed:";
    for (const std::string& s : step) why_ += " " + s;
    return false;
  }
  HeldNamespace switch_;
  int joined_ = 0;
  std::string why_;
};

}  // namespace testkit
