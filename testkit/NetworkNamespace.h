#pragma once
// A network namespace of the test's own: the calling thread (and the
// threads and children it starts meanwhile) moves into a fresh namespace
// with loopback up, multicast on and the multicast range routed to it, so
// that 127.0.0.2 and the protocols' own ports and groups can be used
// without touching the machine's network. The old namespace comes back at
// the end. Needs CAP_SYS_ADMIN; without it ready() is false and why() says
// why (tests skip, and fail under CI).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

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
    if (Run({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0 ||
        Run({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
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
  static int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string why_;
};

}  // namespace testkit
