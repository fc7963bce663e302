// The sync socket on a free port of 127.0.0.1: its receive task's sorting,
// the "TCv4" sender, and the player-sync text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/PrefStore.h"
#include "control/NetworkInterfaces.h"
#include "control/NetworkTime.h"
#include "control/SyncSocket.h"
#include "control/ZeloValueNode.h"
#include "control/tests/CaptureLog.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

namespace {

// One datagram as a hook saw it. The bytes are copied, so a record does not depend on the receive
// buffer after the hook returns.
struct Received {
  char kind = 0;  // 'P' player sync, 'T' source time, 'C' timecode
  std::vector<uint8_t> bytes;
  uint32_t sender = 0;
  // True if a NUL follows the last byte, so that a hook may read the datagram as a C string.
  bool terminated = false;
  bool stamped = false;
};
// The hooks run on the receive task while the test reads the list, so both sides take this lock.
std::mutex gMutex;
std::vector<Received> gReceived;

void Record(char kind, const uint8_t* p, size_t n, uint32_t sender, bool stamped) {
  std::lock_guard lock(gMutex);
  // p[n] lies one byte past the datagram. Reading it is allowed because the receive task keeps
  // room for a NUL there, even behind a datagram that fills the buffer.
  gReceived.push_back({kind, std::vector<uint8_t>(p, p + n), sender, p[n] == 0, stamped});
}
void OnPlayerSync(const uint8_t* p, size_t n, uint32_t sender) {
  Record('P', p, n, sender, false);
}
void OnSourceTime(const uint8_t* p, size_t n, const timeval* stamp, uint32_t sender) {
  Record('T', p, n, sender, stamp != nullptr);
}
void OnTimecode(const uint8_t* p, size_t n, uint32_t sender, uint64_t) {
  Record('C', p, n, sender, false);
}

// A variable and not a constant, so that a test can move the service to another interface by
// changing it and starting the listener again.
uint32_t gInterface = kLoopbackAddressHost;
uint32_t InterfaceAddress() {
  return gInterface;
}

uint16_t FreePort() {
  // The kernel picks the port; the probe goes out of scope on return, so the sync socket can bind
  // to it.
  testkit::UdpPeer probe;
  return probe.port();
}

class SyncSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(gMutex);
      // The list is global and would otherwise carry datagrams over from the test before.
      gReceived.clear();
    }
    port = FreePort();
    SetSyncEndpoint({kLoopbackAddressHost, port});
    gInterface = kLoopbackAddressHost;
    SetSyncInterfaceAddressHook(InterfaceAddress);
    SetPlayerSyncReceiveHooks(OnPlayerSync, OnSourceTime);
    SetTimecodePacketHook(OnTimecode);
    SetPrefsProvider(&prefs);
  }
  void TearDown() override {
    // The listener stops first, so that no datagram is on its way to a hook while the hooks are
    // taken out. The provider points at a member of this fixture and has to be unset before the
    // fixture goes.
    ShutdownTimecodeSyncListener();
    SetPlayerSyncReceiveHooks(nullptr, nullptr);
    SetTimecodePacketHook(nullptr);
    SetSyncInterfaceAddressHook(nullptr);
    SetSyncEndpoint({});
    SetPrefsProvider(nullptr);
  }
  // Waits until n datagrams were handed on (or 2 s passed).
  std::vector<Received> WaitFor(size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard lock(gMutex);
        // Returns a copy made under the lock. After the time limit it returns whatever has come,
        // so callers check the size themselves. The lock is released before the sleep, or the
        // hooks could not add anything.
        if (gReceived.size() >= n || std::chrono::steady_clock::now() > until) return gReceived;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Declared before the preferences, so it is there when they are built and is removed after them.
  testkit::TempHome home;
  zelo::PrefStore prefs;
  uint16_t port = 0;
};

TEST_F(SyncSocketTest, ReceiveTaskSortsDatagramsAndDropsBadOnes) {
  {
    controltest::CaptureLog log;
    StartTimecodeSyncListener();
    EXPECT_TRUE(log.contains("  Got socket " + std::to_string(TimecodeSyncSocket()) + " for TC read"));
  }
  ASSERT_GE(TimecodeSyncSocket(), 0);
  // The endpoint's address is also the address of the interface, which is what makes the mode
  // local.
  EXPECT_TRUE(TimecodeSyncLocalMode());

  testkit::UdpPeer peer;
  const std::string sync = "ZeloPlaySync[A]:{\"take\":1}";
  std::vector<uint8_t> time(kZeloTimePacketSize, 0);
  std::memcpy(time.data(), "ZvTS", 4);
  std::vector<uint8_t> full(kSyncReceiveBufferSize, 'x');
  std::memcpy(full.data(), "TCAT", 4);
  // One byte more than the buffer holds. Cut to size it would be as long as the full datagram
  // above, so length alone cannot tell the two apart.
  std::vector<uint8_t> over(kSyncReceiveBufferSize + 1, 'y');
  std::memcpy(over.data(), "TCv4", 4);

  // Eight characters of a header that has 16. The two bad datagrams go first, so if one were
  // handed on it would show up among the first four records.
  ASSERT_TRUE(peer.sendTo(port, "ZeloPlay"));                // under a header: dropped
  ASSERT_TRUE(peer.sendTo(port, over.data(), over.size()));  // cut by the buffer: dropped
  ASSERT_TRUE(peer.sendTo(port, sync));
  ASSERT_TRUE(peer.sendTo(port, time.data(), time.size()));
  ASSERT_TRUE(peer.sendTo(port, full.data(), full.size()));
  ASSERT_TRUE(peer.sendTo(port, "TLCS"));

  const std::vector<Received> got = WaitFor(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, 'P');
  EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.end()), sync);
  EXPECT_TRUE(got[0].terminated);
  EXPECT_EQ(got[0].sender, kLoopbackAddressHost);
  EXPECT_EQ(got[1].kind, 'T');
  EXPECT_TRUE(got[1].stamped);
  EXPECT_EQ(got[2].kind, 'C');
  EXPECT_EQ(got[2].bytes, full);  // a full buffer is handed on whole
  EXPECT_TRUE(got[2].terminated);
  EXPECT_EQ(got[3].kind, 'C');
  EXPECT_EQ(got[3].bytes.size(), 4u);

  // Without hooks the datagrams are dropped; the task goes on.
  SetPlayerSyncReceiveHooks(nullptr, nullptr);
  ASSERT_TRUE(peer.sendTo(port, sync));
  // The timecode hook is still set, so this one arrives and shows that the task survived the
  // dropped datagram. As fifth record it also proves that the player sync before it was not
  // recorded.
  ASSERT_TRUE(peer.sendTo(port, "TLCS"));
  EXPECT_EQ(WaitFor(5).size(), 5u);
  EXPECT_EQ(WaitFor(5)[4].kind, 'C');
}

TEST_F(SyncSocketTest, TimecodeSyncGoesWhereItsGroupSays) {
  StartTimecodeSyncListener();  // "Local": nothing is sent
  // In local mode both kinds of group are refused, the network group 0 to 127 and the one above
  // it.
  EXPECT_FALSE(SendTimecodeSync(1, 0, 5, 6, 0, 0x10000, 15));
  EXPECT_FALSE(SendTimecodeSync(0, 200, 5, 6, 0, 0x10000, 15));

  // Another interface: the socket is reopened and the group is used. The
  // group is pinned to 127.0.0.1, so every packet comes back to this socket.
  const int localSocket = TimecodeSyncSocket();
  gInterface = 0x7F000002;
  StartTimecodeSyncListener();
  EXPECT_FALSE(TimecodeSyncLocalMode());
  EXPECT_NE(TimecodeSyncSocket(), -1);
  (void)localSocket;

  ASSERT_TRUE(SendTimecodeSync(0, 5, 0x0102030405060708, 0x1112131415161718, 99, 0x00018000, 16));
  std::vector<Received> got = WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  // After the tag come the last argument (16) in two bytes, the group (5), the first argument (0),
  // the rate 0x00018000, four zero bytes and the two 64 bit values, all high byte first: 32 bytes
  // in total. The 99 does not appear in the packet.
  const uint8_t expected[kTimecodeSyncPacketSize] = {
      'T', 'C', 'v', '4', 0, 16, 5, 0, 0x00, 0x01, 0x80, 0x00, 0,    0,    0,    0,
      1,   2,   3,   4,   5, 6,  7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(expected, expected + sizeof(expected)));

  // A backup server keeps the network groups to itself; groups above 127
  // stay on this machine and still go.
  SetIntPref("zelo_is_backup", 1);
  EXPECT_FALSE(SendTimecodeSync(0, 5, 1, 2, 0, 0x10000, 15));
  ASSERT_TRUE(SendTimecodeSync(3, 200, 1, 2, 0, 0x10000, 15));
  // The first packet and the one for group 200 make two. Had the refused one gone out, group 5
  // would stand in its place.
  got = WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].bytes[6], 200);
  EXPECT_EQ(got[1].bytes[7], 3);
  EXPECT_EQ(got[1].sender, kLoopbackAddressHost);

  CloseTimecodeSyncSocket();
  EXPECT_FALSE(SendTimecodeSync(3, 200, 1, 2, 0, 0x10000, 15));
}

TEST(PlayerSyncText, BuiltFromTheMembersSet) {
  testkit::TempHome home;
  // The player sync members and the time state are global, so the test starts by resetting them.
  ResetZeloTimeState();
  EXPECT_EQ(PlayerSyncPacketText(), "");
  SetPlayerSyncSendGroup('_');
  EXPECT_EQ(PlayerSyncPacketText(), "") << "empty until a member exists";

  const int64_t t = static_cast<int64_t>(HostTimeNs());
  // Goes through the same conversion and rounding as the sender, so that the value read back from
  // the text can be compared with it.
  const double expectedTime = RoundToMilliseconds(ZeloTimeFromLocal(t) * 1e-9).seconds;
  SetPlayerSyncTake(t, 3);
  std::string text = PlayerSyncPacketText();
  // The header is 16 characters long with the group letter inside the brackets; what follows is an
  // object that the value parser can read.
  ASSERT_EQ(text.substr(0, kPlayerSyncHeaderSize), "ZeloPlaySync[_]:");
  ZeloValueNode payload;
  payload.Parse(text.substr(kPlayerSyncHeaderSize));
  ASSERT_EQ(payload.Members().size(), 2u);
  EXPECT_EQ(payload.Child("take", false)->Number(), 3);
  EXPECT_DOUBLE_EQ(payload.Child("taketime", false)->Number(), expectedTime);
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact text";

  SetPlayerSyncCommand("go", t);
  SetPlayerSyncLoad(t, 7);
  text = PlayerSyncPacketText();
  // Members in name order.
  const size_t cmd = text.find("\"cmd\""), cmdtime = text.find("\"cmdtime\""), load = text.find("\"load\""),
               take = text.find("\"taketime\"");
  EXPECT_LT(cmd, cmdtime);
  EXPECT_LT(cmdtime, load);
  EXPECT_LT(load, take);

  // A time of 0 takes the member out together with its time, so neither "take" nor "taketime" may
  // be found.
  SetPlayerSyncTake(0, 3);
  SetPlayerSyncLoad(0, 7);
  text = PlayerSyncPacketText();
  EXPECT_EQ(text.find("take"), std::string::npos);
  EXPECT_EQ(text.find("load"), std::string::npos);
  SetPlayerSyncCommand("go", 0);
  EXPECT_EQ(PlayerSyncPacketText(), text) << "with no member left the text keeps its last form";

  // A new member makes the text be built afresh, and the command that had only been kept from the
  // last form is gone.
  SetPlayerSyncTake(t, 4);
  SetPlayerSyncSendGroup('B');
  text = PlayerSyncPacketText();
  // "ZeloPlaySync[" has 13 characters, so the group letter is at index 13.
  EXPECT_EQ(text[13], 'B');
  EXPECT_EQ(text.find("cmd"), std::string::npos);
  // The group outlives the test and is set back for those that follow.
  SetPlayerSyncSendGroup('_');
}

}  // namespace
