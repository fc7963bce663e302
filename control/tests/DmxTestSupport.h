#pragma once
// Packets, preferences and ports for the DMX input tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace controltest {

// An ArtDmx packet with the given channels.
inline std::vector<uint8_t> ArtDmx(int portAddress, const std::vector<uint8_t>& channels) {
  std::vector<uint8_t> p(18 + channels.size());
  std::memcpy(p.data(), "Art-Net", 8);
  p[8] = 0x00;  // OpCode 0x5000, little-endian
  p[9] = 0x50;
  p[11] = 14;  // protocol version
  p[14] = static_cast<uint8_t>(portAddress & 0xFF);
  p[15] = static_cast<uint8_t>(portAddress >> 8);
  p[16] = static_cast<uint8_t>(channels.size() >> 8);
  p[17] = static_cast<uint8_t>(channels.size() & 0xFF);
  std::memcpy(p.data() + 18, channels.data(), channels.size());
  return p;
}

// An E1.31 data packet with the given channels.
inline std::vector<uint8_t> E131(int universe, const std::vector<uint8_t>& channels, uint8_t startCode = 0) {
  std::vector<uint8_t> p(126 + channels.size());
  auto be16 = [&](size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
  };
  be16(0, 0x0010);
  std::memcpy(p.data() + 4, "ASC-E1.17\0\0\0", 12);
  be16(16, static_cast<uint16_t>(0x7000 | (p.size() - 16)));
  p[21] = 0x04;  // root vector
  be16(38, static_cast<uint16_t>(0x7000 | (p.size() - 38)));
  p[43] = 0x02;  // framing vector
  std::memcpy(p.data() + 44, "test source", 11);
  p[108] = 100;  // priority
  be16(113, static_cast<uint16_t>(universe));
  be16(115, static_cast<uint16_t>(0x7000 | (p.size() - 115)));
  p[117] = 0x02;
  p[118] = 0xA1;
  be16(121, 1);
  be16(123, static_cast<uint16_t>(channels.size() + 1));
  p[125] = startCode;
  std::memcpy(p.data() + 126, channels.data(), channels.size());
  return p;
}

inline std::vector<uint8_t> Channels(size_t count, uint8_t fill = 0) {
  return std::vector<uint8_t>(count, fill);
}

// A UDP port free on 127.0.0.1 at the time of asking.
inline uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

inline uint32_t Loopback() {
  return htonl(INADDR_LOOPBACK);
}

// A preference store registered for the life of the object.
class PrefsScope {
 public:
  PrefsScope() { SetPrefsProvider(&prefs_); }
  ~PrefsScope() { SetPrefsProvider(nullptr); }
  void set(const char* key, int value) { SetIntPref(key, value); }

 private:
  testkit::TempHome home_;
  zelo::PrefStore prefs_;
};

// Waits until the condition holds (true) or the shared test deadline passes
// (false): a sanitized program starting on a loaded machine takes seconds.
inline bool WaitFor(const std::function<bool()>& condition) {
  return testkit::WaitFor(condition);
}

}  // namespace controltest
