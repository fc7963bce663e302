/*
 * Lets a test drive the OSC control without the program around it. Packets are built as plain
 * bytes and either parsed directly through the shared manager or sent over a loopback socket. The
 * manager answers through hooks that append to the fixture's vectors, while work meant for the
 * main thread waits in a locked queue until the test drains it. A test that expects such work must
 * therefore drain before it checks the result.
 */
#pragma once
// A fixture for the OSC control: hooks that record what the commands do, a
// main-thread queue the test drains, and small packet builders and UDP
// sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/OscDevice.h"
#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "control/ZvHotkeyMgr.h"
#include "core/OscSender.h"
#include "platform/ServiceDiscovery.h"

namespace osctest {

inline std::vector<uint8_t> message(const char* path, std::vector<zelo::OscArgument> args = {}) {
  return zelo::EncodeOscMessage(path, args);
}
inline zelo::OscArgument intArg(int v) {
  zelo::OscArgument a;
  a.type = zelo::kOscInt;
  a.intValue = v;
  return a;
}
inline zelo::OscArgument floatArg(float v) {
  zelo::OscArgument a;
  a.type = zelo::kOscFloat;
  a.floatValue = v;
  return a;
}
inline std::vector<uint8_t> bundle(const std::vector<std::vector<uint8_t>>& elements) {
  // The header is the text "#bundle" with its terminating zero, then an 8-byte time tag of value
  // 1, which OSC defines as "immediately".
  std::vector<uint8_t> out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& e : elements) {
    const uint32_t n = uint32_t(e.size());
    // Each element is preceded by its size as a big-endian 32-bit number: 300 bytes give 0, 0, 1,
    // 44. An element may itself be a bundle.
    const uint8_t size[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), size, size + 4);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// A UDP socket bound to 127.0.0.1 on a port the system chooses.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port in the address is still 0, which made the system choose one at the bind.
    // getsockname writes the chosen port back, and needs len set to the buffer size beforehand.
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd_); }
  uint16_t port() const { return port_; }
  void sendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within the time, or nothing.
  std::optional<std::vector<uint8_t>> receive(int timeoutMs = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and a poll error (-1) both come back as nothing.
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4, so a datagram is not cut short.
    std::vector<uint8_t> b(65536);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty vector, which differs from the nullopt of a time-out.
    b.resize(size_t(n));
    return b;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port that was free a moment ago (for sockets the code under test binds).
inline uint16_t freePort() {
  // The port number is copied out before s closes its socket, so the code under test can bind it
  // afterwards; nothing reserves it in between.
  LoopbackSocket s;
  return s.port();
}

class OscFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zelo::UseServiceDiscoveryStandIn(true);
    // The manager is one instance shared by all tests in the process, so it and the cached
    // preferences are reset before this test's hooks go in.
    auto& mgr = zelo::OscPlaythreadMgr::instance();
    mgr.reset();
    zelo::OscPrefs::resetCache();
    zelo::OscPrefs::setShowDataHooks({});
    zelo::OscHooks hooks;
    hooks.isMainThread = [this] { return std::this_thread::get_id() == mainThread_; };
    hooks.runOnMainThread = [this](std::function<void()> fn) {
      // Work may be queued from another thread, such as a render thread, while the test drains.
      std::lock_guard lock(queueLock_);
      mainQueue_.push_back(std::move(fn));
    };
    hooks.synchronizedCmd = [this](const std::string& cmd) { commands.push_back(cmd); };
    hooks.sceneOscMessage = [this](const zelo::OscMessage&, const std::string& number) {
      scenes.push_back(number);
      // Read at the time of the call, so a test can change sceneAnswer after the set-up.
      return sceneAnswer;
    };
    hooks.warningStatus = [this](const std::string& text) { warnings.push_back(text); };
    mgr.setHooks(hooks);
  }
  void TearDown() override {
    zelo::OscPlaythreadMgr::instance().reset();
    zelo::ZvHotkeyMgr::instance().setMenuProvider(nullptr);
  }

  // Runs what was handed to the main thread until nothing is left.
  int drainMainThread() {
    int ran = 0;
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queueLock_);
        if (mainQueue_.empty()) return ran;
        // The function is moved out under the lock but runs after it is released. It may then
        // queue more work without deadlocking on the mutex, and that work runs in this same drain
        // and is counted.
        fn = std::move(mainQueue_.front());
        mainQueue_.pop_front();
      }
      fn();
      ++ran;
    }
  }
  // Drains until pred holds or the time runs out.
  bool drainUntil(const std::function<bool()>& pred, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      drainMainThread();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last drain and check, so work that arrived during the final sleep still counts; with a
    // time-out of 0 this is the only attempt.
    drainMainThread();
    return pred();
  }
  bool parse(const std::vector<uint8_t>& p, const std::optional<std::string>& client = "127.0.0.1") {
    return zelo::OscPlaythreadMgr::instance().parseOscPacket(p, client);
  }
  static std::string status() {
    std::string s;
    zelo::OscPlaythreadMgr::currentPath(&s);
    return s;
  }
  static zelo::Value settings(bool enabled, int input, int output) {
    return zelo::OscSettings{enabled, input, output, false, true}.toDictionary();
  }

  std::vector<std::string> commands;
  std::vector<std::string> scenes;
  std::vector<std::string> warnings;
  std::string sceneAnswer = "recalled";

 private:
  // Taken when the fixture is constructed, so the thread that builds the fixture is the one
  // isMainThread accepts.
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex queueLock_;
  std::deque<std::function<void()>> mainQueue_;
};

}  // namespace osctest
