// The interface scan and the port manager over an injected address list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/NetworkInterfaceManager.h"
#include "control/NetworkInterfaces.h"
#include "control/tests/CaptureLog.h"
#include "platform/NetworkAddresses.h"

namespace {

// The tests put a made-up address list in place of the system's, scan it into a
// NetworkInterfaceList and query that list, or let a ZeloNetworkInterface do the scanning and
// answer from its own copy. The fixture's source reads the ports member at each call, so a test
// changes the network by assigning to ports and scanning or checking again. Lookups see the last
// scan, not the current ports. Addresses and masks are in host byte order, with the first octet in
// the top byte. The last test reads the machine's real list.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
// Zero bits is a case of its own because shifting a 32-bit value by 32 is undefined. Mask(24)
// shifts by 8 and gives 0xFFFFFF00.
constexpr uint32_t Mask(int bits) {
  return bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
}

zelo::InterfaceAddress Port(const char* name, uint32_t address, int bits, uint32_t index = 1) {
  return zelo::InterfaceAddress{name, index, true, address, Mask(bits)};
}

class InterfaceScanTest : public ::testing::Test {
 protected:
  // The lambda returns a copy of ports as they are at the time of the call, so no new source has
  // to be set when a test changes them.
  void SetUp() override {
    zelo::SetInterfaceAddressSource([this] { return ports; });
  }
  // The source points at this fixture, and a notice hook may point at a local of the test body.
  // Both are global and must be cleared before another test scans.
  void TearDown() override {
    zelo::SetInterfaceAddressSource({});
    SetNetworkNoticeHook({});
  }
  std::vector<zelo::InterfaceAddress> ports;
  NetworkInterfaceList list;
};

TEST_F(InterfaceScanTest, SubnetConflictsUseEachPortsOwnMask) {
  struct Case {
    const char* what;
    std::vector<zelo::InterfaceAddress> ports;
    std::vector<bool> flagged;
  };
  const std::vector<Case> cases = {
      {"same /24",
       {Port("eth0", Ip(192, 168, 1, 10), 24), Port("eth1", Ip(192, 168, 1, 20), 24)},
       {true, true}},
      {"/8 holds /16", {Port("eth0", Ip(10, 0, 0, 1), 8), Port("eth1", Ip(10, 0, 5, 5), 16)}, {true, true}},
      {"/16 outside", {Port("eth0", Ip(10, 0, 0, 1), 8), Port("eth1", Ip(10, 1, 2, 3), 16)}, {false, false}},
      {"apart",
       {Port("eth0", Ip(192, 168, 1, 10), 24), Port("wlan0", Ip(192, 168, 2, 10), 24)},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ports = c.ports;
    const bool conflict = ScanNetworkInterfaces(list);
    // ASSERT, since the loop below indexes both ports.
    ASSERT_EQ(list.count, 2);
    // A conflict flags both ports of the pair, so the first flag also stands for the result of the
    // whole scan.
    EXPECT_EQ(conflict, c.flagged[0]);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ((list.ports[i].flags & kPortSharesSubnet) != 0, c.flagged[i]);
      if (c.flagged[i]) {
        // conflictingPort is an index into the list: port 0 names 1 and port 1 names 0.
        EXPECT_EQ(list.ports[i].conflictingPort, 1 - i);
      }
    }
  }
}

TEST_F(InterfaceScanTest, UsableNamesDuplicatesAndLookups) {
  ports = {Port("eth0", Ip(192, 168, 1, 10), 24, 2),
           Port("eth0", Ip(10, 0, 0, 7), 8, 2),
           Port("lo", Ip(127, 0, 0, 1), 8, 1),
           Port("docker0", Ip(172, 17, 0, 1), 16, 5),
           Port("WLP2S0", Ip(192, 168, 7, 3), 24, 3),
           Port("br-lan", Ip(192, 168, 9, 1), 24, 4),
           Port("vlan10", Ip(172, 20, 0, 1), 16, 6),
           Port("enp3s0averyverylongname", Ip(172, 21, 0, 1), 16, 7),
           {"eth9", 9, false, 0, 0}};
  EXPECT_FALSE(ScanNetworkInterfaces(list));
  ASSERT_EQ(list.count, 6);  // lo, docker0 and the entry without IPv4 are not ports
  EXPECT_EQ(*InterfaceDisplayName(&list, 0), "eth0");
  // A second address on the same interface becomes a port of its own, with a number after the name
  // to keep the display names apart.
  EXPECT_EQ(*InterfaceDisplayName(&list, 1), "eth0 1");
  EXPECT_FALSE(InterfaceDisplayName(&list, 6));
  EXPECT_FALSE(InterfaceDisplayName(&list, -1));
  // The BSD name is a fixed 16-byte field, not a C text.
  EXPECT_EQ(list.ports[5].BsdName(), "enp3s0averyveryl");

  // Both start at 1, so the zeros expected after a failed lookup must have been written by the
  // call.
  uint32_t address = 1, mask = 1;
  // "Local" gives the loopback address although lo is not in the list, and with a full mask rather
  // than the /8 of the entry.
  EXPECT_EQ(InterfaceAddressByName(&list, "Local", &address, &mask), 0);
  EXPECT_EQ(address, Ip(127, 0, 0, 1));
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  // The lookup takes the display name with its number, which is how the second address of eth0 is
  // reached.
  EXPECT_EQ(InterfaceAddressByName(&list, "eth0 1", &address, &mask), 0);
  EXPECT_EQ(address, Ip(10, 0, 0, 7));
  EXPECT_EQ(InterfaceAddressByName(&list, "eth7", &address, &mask), -1);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(InterfaceAddressByName(&list, nullptr, &address, nullptr), -1);

  EXPECT_EQ(InterfaceForAddress(&list, Ip(192, 168, 7, 200), &mask, nullptr), Ip(192, 168, 7, 3));
  EXPECT_EQ(InterfaceForAddress(&list, Ip(8, 8, 8, 8), nullptr, nullptr), 0u);
  EXPECT_EQ(InterfaceNameForAddressString(&list, "192.168.9.1").value_or(""), "br-lan");
  // The text must be a whole IPv4 address: a trailing character or an octet above 255 gives no
  // name.
  EXPECT_FALSE(InterfaceNameForAddressString(&list, "192.168.9.1x"));
  EXPECT_FALSE(InterfaceNameForAddressString(&list, "300.1.1.1"));
  // The order ignores case. By byte values 'W' would come before 'b', and WLP2S0 would be first.
  // The long name is complete here, since the cut to 16 bytes affects the BSD name alone.
  EXPECT_EQ(SortedInterfaceNames(&list), (std::vector<std::string>{"br-lan", "enp3s0averyverylongname",
                                                                   "eth0", "eth0 1", "vlan10", "WLP2S0"}));
  EXPECT_TRUE(IsLocalInterfaceAddress(&list, Ip(127, 0, 0, 1)));
  EXPECT_TRUE(IsLocalInterfaceAddress(&list, Ip(10, 0, 0, 7)));
  EXPECT_FALSE(IsLocalInterfaceAddress(&list, Ip(10, 0, 0, 8)));
  EXPECT_TRUE(IsReachableAddress(&list, Ip(10, 200, 0, 8)));
  EXPECT_FALSE(IsReachableAddress(&list, Ip(11, 0, 0, 1)));
  ASSERT_NE(PortRecordForIfIndex(&list, 3), nullptr);
  EXPECT_EQ(PortRecordForIfIndex(&list, 3)->userVisibleName, "WLP2S0");
  EXPECT_EQ(PortRecordForIfIndex(&list, 99), nullptr);
  char name[4];
  // This lookup takes no list, so it also finds docker0, which the scan left out. A buffer of 4
  // holds three characters and the NUL, and the cut name still counts as success.
  EXPECT_TRUE(BSDNameForAddress(Ip(172, 17, 0, 1), name, sizeof(name)));  // any interface name
  EXPECT_STREQ(name, "doc");
  EXPECT_FALSE(BSDNameForAddress(Ip(1, 2, 3, 4), name, sizeof(name)));
}

TEST_F(InterfaceScanTest, ChangeCheckSeesAddedRemovedAndChangedAddresses) {
  const std::vector<zelo::InterfaceAddress> base = {Port("eth0", Ip(192, 168, 1, 10), 24),
                                                    Port("eth1", Ip(10, 0, 0, 1), 8)};
  struct Case {
    const char* what;
    std::vector<zelo::InterfaceAddress> now;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"unchanged", base, false},
      {"added", {base[0], base[1], Port("eth2", Ip(10, 9, 0, 1), 16)}, true},
      {"second address", {base[0], base[1], Port("eth1", Ip(172, 16, 0, 1), 16)}, true},
      {"removed", {base[0]}, true},
      {"changed", {base[0], Port("eth1", Ip(10, 0, 0, 2), 8)}, true},
      {"mask changed", {base[0], Port("eth1", Ip(10, 0, 0, 1), 16)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left its own addresses behind, so each case goes back to base, scans and
    // primes before it applies its change.
    ports = base;
    ScanNetworkInterfaces(list);
    CheckInterfaceChanges(list);  // primes the counts
    EXPECT_FALSE(CheckInterfaceChanges(list));
    ports = c.now;
    // The check compares addresses and masks, not just names: a second address on eth1 or a new
    // mask alone counts as a change.
    EXPECT_EQ(CheckInterfaceChanges(list), c.changed);
  }
  // A list that was not scanned has nothing to compare with, so it reports no change although the
  // source has ports.
  NetworkInterfaceList empty;
  EXPECT_FALSE(CheckInterfaceChanges(empty));
}

TEST_F(InterfaceScanTest, ManagerNoticeComesOncePerConflict) {
  std::vector<std::string> notices;
  SetNetworkNoticeHook([&](const std::string& heading) { notices.push_back(heading); });
  ports = {Port("eth0", Ip(192, 168, 1, 10), 24), Port("eth1", Ip(192, 168, 1, 20), 24)};
  ZeloNetworkInterface manager;
  // The count is 1 as soon as the manager exists, before any scan. It reads 2 after the first scan
  // and 4 after a second scan and one change found.
  EXPECT_EQ(manager.changeCount(), 1);
  {
    controltest::CaptureLog log;
    manager.scanForInterfaces();
    EXPECT_TRUE(log.contains("ZeloPlayer: Network IP Address Conflict: - eth0 - eth1"));
  }
  EXPECT_EQ(manager.changeCount(), 2);
  EXPECT_EQ(manager.portCount(), 2);
  ASSERT_EQ(notices, (std::vector<std::string>{"ZeloPlayer: Network IP Address Conflict: - eth0 - eth1"}));

  manager.scanForInterfaces();  // the same conflict again
  EXPECT_EQ(notices.size(), 1u);

  // The heading names the ports without their addresses, so its text would be the same. The notice
  // comes again because a change was found in between, not because the text differs.
  ports[1].address = Ip(192, 168, 1, 30);  // a change, still a conflict
  EXPECT_TRUE(manager.checkForInterfaceChanges());
  EXPECT_EQ(manager.changeCount(), 4);
  manager.scanForInterfaces();
  EXPECT_EQ(notices.size(), 2u);

  ports[1].address = Ip(192, 168, 1, 40);
  manager.checkForInterfaceChanges();
  // The address change just before would bring a third notice, so the count staying at 2 is due to
  // the suppression.
  manager.setSuppressWarnings(true);
  manager.scanForInterfaces();
  EXPECT_EQ(notices.size(), 2u);
}

TEST_F(InterfaceScanTest, ManagerAnswersAndPopUp) {
  ports = {Port("eth1", Ip(192, 168, 1, 10), 24), Port("eth0", Ip(10, 1, 2, 3), 25)};
  ZeloNetworkInterface manager;
  // Without a scan the list is empty.
  EXPECT_EQ(manager.getInterfaceAddress("eth0"), 0u);
  // "Local" needs no scan, unlike the named ports.
  EXPECT_EQ(manager.getInterfaceAddress("Local"), Ip(127, 0, 0, 1));

  const std::string wanted = "en9";
  // The menu call scans for itself, which is why ports appear now. The fixed titles come first
  // with the repeated "Local" dropped, then the ports sorted by name. The wanted "en9" does not
  // exist, so it is added at the end, disabled but selected: 2 + 2 + 1 items.
  const NetworkPopUpModel menu = manager.loadNetworkPopUp(&wanted, {"Local", "None", "Local"});
  ASSERT_EQ(menu.items.size(), 5u);
  EXPECT_EQ(menu.items[0].title, "Local");
  EXPECT_EQ(menu.items[1].title, "None");
  EXPECT_EQ(menu.items[2].title, "eth0: 10.1.2.3");
  EXPECT_EQ(menu.items[3].title, "eth1: 192.168.1.10");
  EXPECT_EQ(menu.items[4].title, "en9");
  EXPECT_FALSE(menu.items[4].enabled);
  EXPECT_TRUE(menu.items[3].enabled);
  EXPECT_EQ(menu.selected, 4);

  const std::string eth1 = "eth1";
  EXPECT_EQ(manager.loadNetworkPopUp(&eth1, {"Local"}).selected, 2);
  // With no wanted name nothing is selected, which is -1.
  EXPECT_EQ(manager.loadNetworkPopUp(nullptr, {}).selected, -1);

  // Numbers follow the scan order, not the menu's sorted one, so 1 is eth0. Its /25 mask does not
  // end on an octet, so no x pattern can show it and the text is "?". A number past the last port
  // gives no text at all.
  EXPECT_EQ(manager.subnetStringForPort(manager.portDescriptionForInterfaceNumber(1)).value_or(""), "?");
  EXPECT_EQ(manager.subnetStringForPort(manager.portDescriptionForInterfaceNumber(0)).value_or(""),
            "192.168.1.x");
  EXPECT_FALSE(manager.subnetStringForPort(manager.portDescriptionForInterfaceNumber(2)));
  EXPECT_EQ(ZeloNetworkInterface::subnetStringForIP(Ip(10, 1, 2, 3), Mask(8)), "10.x.x.x");
  EXPECT_EQ(ZeloNetworkInterface::subnetStringForIP(Ip(10, 1, 2, 3), Mask(16)), "10.1.x.x");
  EXPECT_EQ(ZeloNetworkInterface::subnetStringForIP(Ip(10, 1, 2, 3), Mask(32)), "?");

  // One of the machine's own addresses becomes the loopback address, and a neighbour's is returned
  // unchanged.
  EXPECT_EQ(manager.convertLocalAddress(Ip(192, 168, 1, 10)), Ip(127, 0, 0, 1));
  EXPECT_EQ(manager.convertLocalAddress(Ip(192, 168, 1, 11)), Ip(192, 168, 1, 11));
  EXPECT_TRUE(manager.isReachable(Ip(192, 168, 1, 99)));
  char bsd[16];
  EXPECT_TRUE(manager.getBSDInterfaceNameForPortName("eth0", bsd, sizeof(bsd)));
  EXPECT_STREQ(bsd, "eth0");
  EXPECT_FALSE(manager.getBSDInterfaceNameForPortName("eth7", bsd, sizeof(bsd)));
}

// The kernel's own list reads without faults (names vary by machine).
TEST(InterfaceScanKernel, ReadsTheMachinesList) {
  NetworkInterfaceList list;
  // No fixture here, so no source is injected and the scan reads the system's list.
  ScanNetworkInterfaces(list);
  EXPECT_EQ(list.count, static_cast<int32_t>(list.ports.size()));
  for (const NetworkPortRecord& r : list.ports) EXPECT_TRUE(IsUsableInterfaceName(r.BsdName()));
  EXPECT_FALSE(CopyComputerName().empty());
}

}  // namespace
