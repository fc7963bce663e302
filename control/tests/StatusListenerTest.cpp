// The status listener on a loopback port: commands into the application
// command ring (only from allowed senders), status messages and stream
// packets to their hooks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "app/AppCommandRing.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusInfoHooks.h"
#include "control/StatusListener.h"
#include "control/StatusMessages.h"
#include "control/tests/CaptureLog.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;

// Starts a fresh listener for each test and records what its hooks receive. The hooks write under
// the mutex, and the tests read the records under the same mutex once WaitFor has seen enough
// arrive.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerNetworkSettings s;
    s.statusPort = 0;  // any free port
    s.statusListenAddress = kLoopbackHost;
    SetServerNetworkSettings(s);
    GetAppCommandRing().clear();
    ClearStatusInfoHandlers();
    ClearStreamPacketHandlers();
    AddStatusInfoHandler(10, 30, [this](const uint8_t* m, size_t n, uint32_t sender) { seen(m, n, sender); });
    AddStatusInfoHandler(234, 238, [this](const uint8_t* m, size_t n, uint32_t sender) { seen(m, n, sender); });
    // Opcode 24 also lies within 10 to 30 above. This registration alone is limited to allowed
    // senders, yet a refused 24 must reach neither handler, as the test of a sender not allowed
    // checks.
    AddStatusInfoHandler(
        24, 24, StatusInfoReplyHandler([this](const uint8_t*, size_t, uint32_t, uint16_t) { ++edits; }),
        StatusSenders::Allowed);
    AddStreamPacketHandler([this](const uint8_t*, size_t n, uint32_t) {
      std::lock_guard lock(mutex);
      streams.push_back(n);
    });
    // Settings and handlers are in place before the start, so no datagram can arrive ahead of
    // them. The port is read back afterwards because the setting of 0 leaves its choice open.
    ASSERT_TRUE(StartStatusListener());
    port = StatusListenerPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // The listener stops before the handlers are cleared, because they capture this fixture. The
    // settings and the command ring outlive a test, so they are put back as well.
    StopStatusListener();
    ClearStatusInfoHandlers();
    ClearStreamPacketHandlers();
    SetServerNetworkSettings(ServerNetworkSettings{});
    GetAppCommandRing().clear();
  }
  void seen(const uint8_t* m, size_t, uint32_t sender) {
    std::lock_guard lock(mutex);
    opcodes.push_back(m[11]);
    senders.push_back(sender);
  }
  // Pops until n commands have come or the wait runs out. The result of the wait is ignored: too
  // few commands show up as a difference in the caller's comparison, and extra ones already in the
  // ring are returned too.
  std::vector<int32_t> commands(size_t n) {
    std::vector<int32_t> out;
    testkit::WaitFor([&] {
      while (auto c = GetAppCommandRing().pop()) out.push_back(*c);
      return out.size() >= n;
    });
    return out;
  }
  // Counts messages and streams under one lock. Application commands are not part of it; those are
  // awaited through commands().
  size_t handled() {
    std::lock_guard lock(mutex);
    return opcodes.size() + streams.size();
  }

  uint16_t port = 0;
  std::mutex mutex;
  std::vector<int> opcodes;
  std::vector<uint32_t> senders;
  std::vector<size_t> streams;
  // Atomic because its handler counts without taking the mutex.
  std::atomic<int> edits{0};
};

TEST_F(Listener, CommandsFromThisMachineBecomeApplicationCommands) {
  testkit::UdpPeer tx;
  // The low byte is the opcode and the bits above it the flags: 0x030200 | 249 is opcode 249 with
  // flags 0x0302, expected back as 0x030239.
  for (uint32_t command : {242u, 0x030200u | 249u, 243u, 220u, 251u}) {
    const StatusBytes m = BuildRemoteCommand(command);
    ASSERT_TRUE(tx.sendTo(port, m.data(), m.size()));
  }
  // Opcode 243 is sent before 220 and 251, so a command made from it would appear among the four
  // awaited here.
  EXPECT_EQ(commands(4), (std::vector<int32_t>{45, 0x030239, 55, 59})) << "243 is ignored";
  EXPECT_TRUE(StartStatusListener()) << "a second start does nothing";
  EXPECT_EQ(StatusListenerPort(), port);
}

TEST_F(Listener, StatusMessagesAndStreamsReachTheirHooks) {
  testkit::UdpPeer tx;
  // 10, 30, 234 and 238 are the ends of the two ranges; 31 and 233 lie just outside them, and 252
  // is neither in a range nor a command.
  for (uint8_t op : {10, 30, 234, 238, 31, 233, 252}) {
    const StatusBytes m = BuildStatusHeader(op, 0, 14);
    tx.sendTo(port, m.data(), m.size());
  }
  tx.sendTo(port, std::string("ZvStream and more"));
  tx.sendTo(port, std::string("garbage"));
  tx.sendTo(port, std::string("\0\x0eZvOStat", 10));  // the magic, no opcode
  // Five are the four opcodes within the ranges and the one stream packet, whose 17 bytes are
  // checked below.
  ASSERT_TRUE(testkit::WaitFor([&] { return handled() >= 5; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(opcodes, (std::vector<int>{10, 30, 234, 238}));
  EXPECT_EQ(streams, std::vector<size_t>{17});
  EXPECT_EQ(senders.front(), kLoopbackHost);
  EXPECT_EQ(GetAppCommandRing().pending(), 0);
}

// A socket whose datagrams come from 127.0.0.2 (to 127.0.0.1).
int SenderFrom127002() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000002);
  // The port stays 0, so the system picks one. When the bind fails the socket is closed and -1
  // returned; otherwise the caller must close it.
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? s : (close(s), -1);
}

void SendTo(int s, uint16_t port, const StatusBytes& m) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

TEST_F(Listener, ASenderNotAllowedQueuesNothing) {
  const int other = SenderFrom127002();
  ASSERT_GE(other, 0);
  controltest::CaptureLog log;
  SendTo(other, port, BuildRemoteCommand(245));  // quit
  SendTo(other, port, BuildStatusHeader(24, 0, 14));  // an edit of show data: refused
  // Sent last and open to other senders, it shows that the listener still hands on messages after
  // two refusals.
  SendTo(other, port, BuildStatusHeader(20, 0, 14));  // not a command: handed on
  ASSERT_TRUE(testkit::WaitFor([&] { return handled() >= 1; }));
  ASSERT_TRUE(testkit::WaitFor([&] { return log.contains("### status command 245 from 127.0.0.2 refused"); }));
  ASSERT_TRUE(testkit::WaitFor([&] { return log.contains("### status message 24 from 127.0.0.2 refused"); }));
  // Checked only after both refusals were logged, so the quit command has been dealt with by now
  // and not merely delayed.
  EXPECT_EQ(GetAppCommandRing().pending(), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(opcodes, std::vector<int>{20});
    EXPECT_EQ(senders.back(), 0x7F000002u);
  }
  EXPECT_EQ(edits.load(), 0);
  {
    testkit::UdpPeer local;  // from 127.0.0.1 the edit is taken
    const StatusBytes m = BuildStatusHeader(24, 0, 14);
    local.sendTo(port, m.data(), m.size());
    ASSERT_TRUE(testkit::WaitFor([&] { return edits.load() == 1; }));
  }

  // Named in the setting, the same sender is obeyed.
  StopStatusListener();
  ServerNetworkSettings s = GetServerNetworkSettings();
  s.commandSenders = {0x7F000002};
  SetServerNetworkSettings(s);
  ASSERT_TRUE(StartStatusListener());
  // The port is asked for again, since a restart with port 0 may bring a different one.
  SendTo(other, StatusListenerPort(), BuildRemoteCommand(245));
  EXPECT_EQ(commands(1), std::vector<int32_t>{42});
  SendTo(other, StatusListenerPort(), BuildStatusHeader(24, 0, 14));
  // One entry in commandSenders opens both ways: the quit command above and the handler limited to
  // allowed senders, which takes the count from 1 to 2.
  EXPECT_TRUE(testkit::WaitFor([&] { return edits.load() == 2; }));
  close(other);
}

TEST(StatusCommands, TheCommandTable) {
  struct Case {
    int opcode;
    uint16_t flags;
    int32_t command;
  };
  // A command is the flags shifted up by eight bits with a command number below: opcode 249 with
  // 0x0302 gives 0x030239, and 250 with 0x0100 gives 0x01003A. Opcodes that make no command give
  // -1.
  const Case cases[] = {{220, 0, 55}, {239, 0, 60}, {240, 0, 53}, {241, 0, 54}, {242, 0, 45},
                        {243, 0, -1}, {244, 0, 46}, {245, 0, 42}, {246, 0, 43}, {247, 0, 44},
                        {248, 0, 56}, {249, 0x0302, 0x030239}, {250, 0x0100, 0x01003A}, {251, 0, 59},
                        {252, 0, -1}, {10, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(StatusCommandForOpcode(c.opcode, c.flags), c.command) << c.opcode;
}

}  // namespace
