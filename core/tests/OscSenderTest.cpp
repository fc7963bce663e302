/*
 * Checks OSC encoding from single padded strings up to a message that another program can read.
 * Layout is compared byte by byte, then a heartbeat is sent over loopback UDP and taken apart
 * field by field, and finally oscdump decodes one. The heartbeat socket is shared between calls:
 * opening it again returns the same descriptor until it is closed, so the tests close it to let
 * the next one start afresh.
 */
#include "core/OscSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"

using namespace zelo;

// POSIX leaves this declaration to the program. It must stand outside the unnamed namespace to
// mean the C library's variable.
extern char** environ;

namespace {
const uint32_t kLoopback = 0x7F000001;

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}
}  // namespace

TEST(OscSender, PaddingAndArguments) {
  // At least one NUL ends the text and the total is rounded up to a multiple of 4, so abc fits
  // into 4 bytes with its NUL while abcd needs 8.
  EXPECT_EQ(OscPaddedLength(""), 4u);
  EXPECT_EQ(OscPaddedLength("abc"), 4u);
  EXPECT_EQ(OscPaddedLength("abcd"), 8u);
  EXPECT_EQ(CopyOscPaddedString("abcd"), bytes({'a', 'b', 'c', 'd', 0, 0, 0, 0}));

  // A message without arguments still carries its type tags, a lone comma padded to 4 bytes.
  EXPECT_EQ(EncodeOscMessage("/x", {}), bytes({'/', 'x', 0, 0, ',', 0, 0, 0}));

  OscArgument args[3];
  args[0].type = kOscFloat;
  args[0].floatValue = 1.0f;
  args[1].type = kOscInt;
  args[1].intValue = -1;
  args[2].type = kOscString;
  std::memset(args[2].text, 'q', kOscMaxTextLength);  // 1023 bytes and the NUL
  auto msg = EncodeOscMessage("/a", args);
  // The address takes 4 bytes, the tags 8 because the NUL after the four characters starts a new
  // group, the two numbers 4 each and the text 1024.
  ASSERT_EQ(msg.size(), 4u + 8 + 4 + 4 + 1024);
  EXPECT_EQ(std::vector<uint8_t>(msg.begin() + 4, msg.begin() + 16),
            bytes({',', 'f', 'i', 's', 0, 0, 0, 0, 0x3F, 0x80, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(msg.begin() + 16, msg.begin() + 20), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  // Encoding writes the encoded sizes back into the arguments, so the caller's array has to be
  // writable.
  EXPECT_EQ(args[0].size, 4u);
  EXPECT_EQ(args[2].size, 1024u);
  EXPECT_EQ(msg.back(), 0);

  // A text field filled to its last byte without a NUL is cut, not over-read.
  std::memset(args[2].text, 'z', kOscTextBytes);
  msg = EncodeOscMessage("/a", args);
  EXPECT_EQ(args[2].size, 1024u);
  EXPECT_EQ(msg.back(), 0);
}

TEST(OscSender, AddressesAndValidity) {
  sockaddr_in a = MakeSocketAddressIPv4(8001, kLoopback);
  EXPECT_EQ(a.sin_family, AF_INET);
  const auto* raw = reinterpret_cast<const uint8_t*>(&a);
  // Port 8001 is 0x1F41 and is stored high byte first, like the address after it. The comparison
  // starts at byte 2 because the family field before it differs between platforms.
  EXPECT_EQ(std::vector<uint8_t>(raw + 2, raw + 8), bytes({0x1F, 0x41, 0x7F, 0, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(raw + 8, raw + 16), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(sizeof a, 16u);

  EXPECT_TRUE(IsValidIPv4Text("127.0.0.1"));
  for (const char* bad : {"256.1.1.1", "1.2.3", "", "1.2.3.4x", "::1"})
    EXPECT_FALSE(IsValidIPv4Text(bad)) << bad;
  EXPECT_FALSE(IsValidIPv4Text(nullptr));
}

// The socket is kept, a close forgets it, and the next open makes a new one
// rather than writing to a number something else may now own.
TEST(OscSender, SocketIsKeptAndForgottenOnClose) {
  int s = OpenOscHeartbeatSocket();
  ASSERT_GE(s, 0);
  EXPECT_EQ(OpenOscHeartbeatSocket(), s);
  CloseOscHeartbeatSocket();
  CloseOscHeartbeatSocket();  // twice is harmless
  // The query fails only if the descriptor is really closed and not merely forgotten. It has to
  // come before the next open, which may be given the same number.
  EXPECT_EQ(fcntl(s, F_GETFD), -1);
  int again = OpenOscHeartbeatSocket();
  ASSERT_GE(again, 0);
  CloseOscHeartbeatSocket();
  EXPECT_FALSE(SendOscMessage(-1, MakeSocketAddressIPv4(1, kLoopback), "/x", 0, nullptr));
}

TEST(OscSender, HeartbeatBytesOnLoopback) {
  testkit::UdpPeer peer;
  int s = OpenOscHeartbeatSocket();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(SendOscHeartbeat(s, MakeSocketAddressIPv4(peer.port(), kLoopback), "Stage Left"));
  auto got = peer.receive();
  CloseOscHeartbeatSocket();
  ASSERT_TRUE(got);
  const auto& b = got->bytes;
  // The address is 15 characters and a NUL, 16 bytes in all, and the tags with their four NULs
  // take 8 more.
  std::vector<uint8_t> head(b.begin(), b.begin() + 24);
  std::vector<uint8_t> want(16 + 8, 0);
  std::memcpy(want.data(), "/zelo/heartbeat", 15);
  std::memcpy(want.data() + 16, ",ssi", 4);
  EXPECT_EQ(head, want);
  std::vector<uint8_t> name(b.begin() + 24, b.begin() + 36);
  EXPECT_EQ(name, bytes({'S', 't', 'a', 'g', 'e', ' ', 'L', 'e', 'f', 't', 0, 0}));
  // "HH:mm:ss z" then 1 to 4 NULs, then the integer 1.
  const std::string time(reinterpret_cast<const char*>(b.data() + 36));
  ASSERT_GE(time.size(), 10u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[8], ' ');
  // The same padding rule on a text of unknown length: 12 characters give 16 bytes, and so do 14.
  const size_t timeBytes = (time.size() + 4) & ~size_t{3};
  ASSERT_EQ(b.size(), 36 + timeBytes + 4);
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), bytes({0, 0, 0, 1}));
}

// liblo's oscdump reads the heartbeat as a well-formed message.
TEST(OscSender, OscdumpDecodesHeartbeat) {
  testkit::TempDir dir;
  uint16_t port;
  {
    // Borrows a free port number and gives it back at the end of the scope, so that oscdump can
    // bind it.
    testkit::UdpPeer probe;
    port = probe.port();
  }
  const std::string out = (dir / "dump.txt").string();
  const std::string url = std::to_string(port);  // listens; we send only to 127.0.0.1
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {"oscdump", "-L", url.c_str(), nullptr};
  pid_t pid = -1;
  // The program is looked up on the PATH, so this test needs oscdump installed.
  ASSERT_EQ(posix_spawnp(&pid, "oscdump", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  int s = OpenOscHeartbeatSocket();
  std::string dump;
  // A datagram sent before oscdump listens is lost, so the heartbeat is repeated until its text
  // shows up in the file, at most 40 times at 100 ms, or about 4 seconds.
  for (int i = 0; i < 40 && dump.find("heartbeat") == std::string::npos; ++i) {
    SendOscHeartbeat(s, MakeSocketAddressIPv4(port, kLoopback), "Booth");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dump = testkit::readFile(out);
  }
  CloseOscHeartbeatSocket();
  // The child listens until it is told to stop, and waiting for it afterwards keeps it from
  // staying behind as a zombie.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(dump.find("/zelo/heartbeat ssi \"Booth\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(" 1\n"), std::string::npos) << dump;
}
