// The preference list editor in the running program: OSC's "/zp/menu/..."
// shows the main window's preference tab, titled with this computer's
// name, and its "Compare to Other Zelo..." search makes the status service,
// which then polls a fake server announcing itself from 127.0.0.2 for its
// preferences (read off the loopback: the program's status port is its
// own). Start-up still starts no remote access server. On an X
// display of its own the operator finds "Rendering FPS" with the list's
// search, clicks its value and types 2: the live change shows at once in
// the main window's frame-division pop-up, and the Help menu's "Keyboard
// Shortcuts" opens its panel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

constexpr uint32_t kFakeServer = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kCitpGroup = 0xE00000B4;   // 224.0.0.180
constexpr uint16_t kCitpPort = 4809;
constexpr uint16_t kStatusPort = 6437;
constexpr uint8_t kOpPrefsRequest = 16;

void PutLE16(Bytes& b, size_t at, unsigned v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A CITP PINF/PLoc message: the 20-byte CITP header, "PLoc", the listening
// port and three NUL-terminated texts.
Bytes LocationMessage(const std::string& name) {
  Bytes b(26, 0);
  std::memcpy(&b[0], "CITP", 4);
  b[4] = 1;  // version 1.0
  b[5] = 0;
  PutLE16(b, 12, 1);  // one message part
  std::memcpy(&b[16], "PINF", 4);
  std::memcpy(&b[20], "PLoc", 4);
  PutLE16(b, 24, 4811);
  for (const std::string& text : {std::string("MediaServer"), name, std::string("Running")}) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  const uint32_t size = uint32_t(b.size());
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(size >> (8 * i));
  return b;
}

// A UDP socket on 127.0.0.2 of the namespace.
class FakeServer {
 public:
  explicit FakeServer(uint16_t port, uint32_t address = kFakeServer) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    in_addr i{};
    i.s_addr = htonl(kFakeServer);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i);
  }
  ~FakeServer() { close(fd_); }
  bool bound() const { return bound_; }
  void send(uint32_t address, uint16_t port, const Bytes& b) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A datagram within ms; its bytes (empty for none).
  Bytes receive(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    Bytes b(65536);
    const ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// What is sent to a port of an address of the namespace's loopback, read
// off the interface: the program holds the status port on every address,
// and it shares it with no one.
class LoopbackSniffer {
 public:
  LoopbackSniffer(uint32_t address, uint16_t port) : address_(address), port_(port) {
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_IP);
    a.sll_ifindex = int(if_nametoindex("lo"));
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~LoopbackSniffer() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The payload of the next UDP datagram to the address and port within
  // ms (empty for none).
  Bytes receive(int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      Bytes b(65536);
      const ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n < 28) continue;
      const size_t ip = size_t(b[0] & 0x0F) * 4;
      const uint32_t to = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
      if (b[9] != IPPROTO_UDP || to != address_ || size_t(n) < ip + 8 || (b[ip + 2] << 8 | b[ip + 3]) != port_)
        continue;
      return Bytes(b.begin() + long(ip + 8), b.begin() + n);
    }
    return {};
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint32_t address_;
  uint16_t port_;
};

TEST_F(MainRoad, PreferenceTabShowsTheListAndItsSearchPollsAnotherServer) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("closing splashScreen", std::chrono::seconds(60))) << p->log();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  Udp tx;
  ASSERT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/serverpreferences",
                              "[Preferences] list of 'Zelo on " + std::string(host) + "' shown"))
      << p->log();
  // The status service runs from start-up (the image-remap editor's live
  // session talks through it); its tick checks for the daemon.
  ASSERT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/comparetootherzelo", "local ZeloDaemon not running")) << p->log();
  // A server announcing itself is asked for its preferences.
  LoopbackSniffer status(kFakeServer, kStatusPort);
  FakeServer citp(0);
  ASSERT_TRUE(status.bound());
  bool asked = false;
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (!asked && Clock::now() < end) {
    citp.send(kCitpGroup, kCitpPort, LocationMessage("Zelo on fake"));
    for (Bytes m = status.receive(500); !m.empty() && !asked; m = status.receive(50))
      asked = m.size() > 11 && std::memcmp(&m[2], "ZvOStat", 7) == 0 && m[11] == kOpPrefsRequest;
  }
  EXPECT_TRUE(asked) << p->log();
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(log.find("starting ZeloRemoteAccessServer"), std::string::npos);
}

// Frames of the show output a second, over two seconds.
double OutputRate(const Program& p) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto client = ConnectOutput(p);
    auto first = client ? client->readFrame() : std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto last = client ? client->readFrame() : std::nullopt;
    if (first && last && last->frameNumber > first->frameNumber)
      return double(last->frameNumber - first->frameNumber) / 2.0;
  }
  return 0;
}

TEST_F(MainRoad, OnAnXDisplayARowOfThePreferenceTabSetsALivePreference) {
  ASSERT_TRUE(PlaceOutputWindowsBeside(home()));
  testkit::XServer x(kPrefsXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  Program p(home(), resources(), {show().string()}, XProgramEnvironment(x));
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.waitForLog("Render thread drawing frames", kXStartLimit)) << p.log();
  testkit::XClient operatorAt(x.display());
  ASSERT_TRUE(operatorAt.ready()) << operatorAt.why();
  Udp tx;
  const std::optional<testkit::XWindow> main = ShowPreferenceTab(p, tx, operatorAt);
  ASSERT_TRUE(main) << "no preference tab on the X display\n" << p.log();
  const std::optional<testkit::XBox> row = FindPreferenceRow(operatorAt, *main, tx, "rendering fps");
  ASSERT_TRUE(row) << "the search selected no row\n" << p.log();
  const double before = OutputRate(p);

  // The row's value field stands at its right end: click it, replace the
  // value with 2 and press Return.
  const auto unchanged = operatorAt.settledCapture(*main);
  ASSERT_TRUE(unchanged);
  operatorAt.focus(*main);  // an output window may have taken the keyboard meanwhile
  operatorAt.click(main->x + row->right - 22, main->y + (row->top + row->bottom) / 2);
  operatorAt.key(0xff57);  // End
  operatorAt.type("\b\b\b2\n");
  // The live change reaches the main window's frame-division pop-up at once
  // (it shows the second item now), right of the list and below the tabs,
  // and the render thread draws every second display tick.
  auto popUpChanged = [&] {
    const auto now = operatorAt.settledCapture(*main);
    if (!now) return false;
    for (int y = 0; y < now->height; ++y)
      for (int x = row->right + 30; x < now->width; ++x)
        if (now->at(x, y) != unchanged->at(x, y)) return true;
    return false;
  };
  bool changed = false;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!changed && Clock::now() < end) changed = popUpChanged();
  EXPECT_TRUE(changed) << "the frame-division pop-up did not change\n" << p.log();
  const double after = OutputRate(p);
  EXPECT_LE(after, 31) << "frames a second before " << before << ", after " << after << "\n" << p.log();
  // The Help menu's "Keyboard Shortcuts" opens its help panel.
  tx.send(kOscPort, OscMessage("/zp/menu/keyboardshortcuts"));
  std::optional<testkit::XWindow> shortcuts;
  const auto shown = Clock::now() + std::chrono::seconds(60);
  while (!(shortcuts = operatorAt.window("Keyboard Shortcuts")) && Clock::now() < shown)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(shortcuts) << p.log();
  EXPECT_EQ(p.terminate(), 0) << p.log();
}

}  // namespace
