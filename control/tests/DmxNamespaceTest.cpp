// The receiver on its real ports with its default settings, and the sACN
// multicast groups, in a network namespace of its own: loopback is the only
// interface there, with multicast routed onto it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"

using namespace zelo;

namespace {

constexpr const char* kInsideMark = "ZELO_DMX_OWN_NETNS";

void RunInsideTheNamespace() {
  controltest::PrefsScope prefs;
  prefs.set("DMX_Protocol", 1);
  prefs.set("DMX_Univ", 1);
  SetPrefObject("sACN_universes", Value::array({"3"}));
  SetDmxInputSettings({});  // 6454, 5568, any address, groups on any and 127.0.0.1
  ConfigureDmxInput(1);
  const auto groups = JoinedSacnGroups();
  for (int u : {1, 2, 3}) {
    EXPECT_NE(std::find(groups.begin(), groups.end(), SacnMulticastGroup(u)), groups.end()) << u;
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
  auto sendTo = [&](uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
  };
  ASSERT_TRUE(sendTo(SacnMulticastGroup(3), kSacnPort, controltest::E131(3, {33})));
  ASSERT_TRUE(sendTo(INADDR_LOOPBACK, kArtNetPort, controltest::ArtDmx(5, {55, 0})));
  EXPECT_TRUE(
      controltest::WaitFor([] { return DmxInputUniverse(3, kDmxReadSacn, nullptr, nullptr, nullptr); }));
  EXPECT_TRUE(
      controltest::WaitFor([] { return DmxInputUniverse(5, kDmxReadArtNet, nullptr, nullptr, nullptr); }));
  close(fd);
  StopDmxInput();
}

TEST(ControlDmxNamespace, RealPortsAndMulticastGroups) {
  if (std::getenv(kInsideMark)) {
    RunInsideTheNamespace();
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  const std::string command =
      "unshare -n sh -c 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && " +
      std::string(kInsideMark) + "=1 exec \"" + self +
      "\" --gtest_filter=ControlDmxNamespace.RealPortsAndMulticastGroups' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run inside its own network namespace failed";
}

}  // namespace
