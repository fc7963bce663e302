// The network clock, its filter and drift, the "ZvTS" and "DIVs" packets,
// and the time-master service on multicast inside a network namespace of
// the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "control/NetworkInterfaces.h"
#include "control/NetworkTime.h"
#include "control/tests/CaptureLog.h"
#include "core/HostTime.h"
#include "core/UserDefaults.h"
#include "testkit/Environment.h"
#include "testkit/TempDir.h"

namespace {

// The tests drive the network clock with times of their own instead of waiting. A sample pairs a
// remote time with the local time at which it held, and the filter turns samples into an offset,
// local minus remote, and a drift scale in parts per million. That state belongs to the process,
// so the fixture clears it before and after each test. Packet tests check exact bytes and how two
// consecutive packets make one sample. The last test runs the real service in a child process with
// its own network, and the child's exit code reports the result.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

class NetworkClockTest : public ::testing::Test {
 protected:
  testkit::TempHome home;
  void SetUp() override {
    // The stored scale goes first and the state is reset after it, so the first use of the clock
    // finds no scale from an earlier test.
    zelo::UserDefaults::standard().remove("zelo_time_scale");
    ResetZeloTimeState();
  }
  void TearDown() override {
    zelo::UserDefaults::standard().remove("zelo_time_scale");
    ResetZeloTimeState();
  }
  // Local times well after the clock's first use, 250 ms apart.
  int64_t start = static_cast<int64_t>(HostTimeNs()) + 10 * kSec;
  // 250 ms is also the spacing at which the time master sends.
  int64_t At(int i) const { return start + i * 250 * kMs; }
};

TEST_F(NetworkClockTest, UnsyncedClockLeadsByAnHour) {
  // The clock fixes its offset at first use, somewhere between before and after, so the test can
  // give bounds but no exact value. With a local time of 10000 s the offset is about 6400 s and
  // the network time starts near 3600 s.
  const int64_t before = static_cast<int64_t>(HostTimeNs());
  const int64_t network = ZeloTimeFromLocal(before);
  const int64_t after = static_cast<int64_t>(HostTimeNs());
  const int64_t offset = before - network;
  EXPECT_GE(offset, before - 3600 * kSec);
  EXPECT_LE(offset, after - 3600 * kSec);
  // The way back uses the same offset, so the round trip is exact.
  EXPECT_EQ(ZeloTimeToLocal(network), before);
  EXPECT_FALSE(ZeloTimeIsSynced());
}

TEST_F(NetworkClockTest, StoredScaleIsRestoredWithinLimits) {
  struct Case {
    double stored;
    double restored;
  };
  // The limits are -100 and 100, both included. A value beyond them is dropped to 0 rather than
  // clamped: 250 gives 0, not 100. NaN also gives 0.
  for (const Case& c : {Case{250, 0}, Case{-42.5, -42.5}, Case{100, 100}, Case{-100.01, 0}, Case{NAN, 0}}) {
    SCOPED_TRACE(c.stored);
    // The scale is read from the defaults on first use after a reset, so the reset has to come
    // before the value is stored and asked for.
    ResetZeloTimeState();
    zelo::UserDefaults::standard().set("zelo_time_scale", zelo::Value(c.stored));
    EXPECT_EQ(ZeloTimeScale(), c.restored);
  }
}

TEST_F(NetworkClockTest, FilterResetsAveragesAndLearnsTheScale) {
  const int64_t base = 5 * kSec;
  {
    controltest::CaptureLog log;
    // Alternating sources reset every time.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ZeloTimeFilter(At(i) - base, At(i), i % 2), base);
    size_t resets = 0;
    for (size_t p = log.text().find("### resetting ZeloTime filter"); p != std::string::npos;
         p = log.text().find("### resetting ZeloTime filter", p + 1))
      ++resets;
    // Each of the four calls comes from a source other than the one before, and the first has none
    // before it, so each one logs a reset.
    EXPECT_EQ(resets, 4u);
  }
  // One source: raw samples, then the mean of the last 64.
  const auto offsetOf = [&](int i) { return base + (i % 4) * 1000; };
  int64_t result = 0;
  for (int i = 10; i < 10 + 64; ++i) {
    result = ZeloTimeFilter(At(i) - offsetOf(i), At(i), 0);
    if (i > 10) {
      EXPECT_EQ(result, offsetOf(i));
    }
  }
  // The 65th sample in a row from this source is the first to be answered with the mean. Its own
  // raw offset would be base + 2000.
  result = ZeloTimeFilter(At(74) - offsetOf(74), At(74), 0);
  EXPECT_EQ(result, base + 1500);
  EXPECT_EQ(ZeloTimeOffset(), base + 1500);
  EXPECT_TRUE(ZeloTimeIsSynced());

  // A sample 0.3 s off is taken at once.
  {
    controltest::CaptureLog log;
    // The jump empties the filter, so the result is the raw sample and not a mean pulled toward
    // it.
    EXPECT_EQ(ZeloTimeFilter(At(75) - (base + 300 * kMs), At(75), 0), base + 300 * kMs);
    EXPECT_TRUE(log.contains("### resetting ZeloTime filter (0.30s)"));
  }

  // A local clock running 10 ppm fast: the scale is learned only after 128.
  const int64_t remote0 = 7 * kSec;
  // At 10 ppm the offset grows by 2500 ns in each 250 ms step, far too little to reset the filter.
  // The first sample is far from the earlier offsets and starts the run. The scale is still 0
  // after sample 129 and is there with the 130th.
  for (int i = 1; i <= 129; ++i) {
    const int64_t remote = remote0 + i * 250 * kMs;
    const int64_t local = At(100) + static_cast<int64_t>(i * 250 * kMs * (1 + 10e-6));
    ZeloTimeFilter(remote, local, 0);
    if (i == 129) {
      EXPECT_EQ(ZeloTimeScale(), 0.0) << "still learning";
    }
  }
  ZeloTimeFilter(remote0 + 130 * 250 * kMs, At(100) + static_cast<int64_t>(130 * 250 * kMs * (1 + 10e-6)), 0);
  // Local times are cut to whole nanoseconds, so the learned value is close to 10 but need not be
  // exact.
  EXPECT_NEAR(ZeloTimeScale(), 10.0, 0.01);
}

// A peer that repeats its time gives no drift estimate: the scale and the
// offset stay finite.
TEST_F(NetworkClockTest, RepeatedRemoteTimeLeavesTheScaleAlone) {
  const int64_t remote = 3 * kSec;
  // 140 samples go past the point where a scale would be learned. The local time advances but the
  // remote one does not, so a ratio of the two spans would divide by zero.
  for (int i = 0; i < 140; ++i) ZeloTimeFilter(remote, At(0) + i * kMs, 0);
  EXPECT_EQ(ZeloTimeScale(), 0.0);
  const int64_t offset = ZeloTimeOffset();
  // More than a second after the last sample the drift would be applied to the offset. With a
  // scale of 0 the step changes nothing.
  ZeloTimeFromLocal(At(0) + 140 * kMs + 2 * kSec);
  EXPECT_EQ(ZeloTimeOffset(), offset);
}

TEST_F(NetworkClockTest, DriftStepAfterOneSecondWithoutSamples) {
  zelo::UserDefaults::standard().set("zelo_time_scale", zelo::Value(-42.5));
  // The arguments are remote, then local. The offset is local minus remote, here 1 s.
  const int64_t offset = ZeloTimeSetReference(At(0) - kSec, At(0));
  EXPECT_EQ(offset, kSec);
  EXPECT_TRUE(ZeloTimeIsSynced());
  EXPECT_EQ(ZeloTimeFromLocal(At(0) + kSec), At(0));  // exactly 1 s: no step
  EXPECT_TRUE(ZeloTimeIsSynced());
  // The drift covers the whole 1.5 s since the reference, not just the part beyond one second: 1.5
  // s times -42.5 ppm is -63750 ns. The step is written into the offset, and the clock no longer
  // counts as synced.
  EXPECT_EQ(ZeloTimeFromLocal(At(0) + 1500 * kMs), At(0) + 1500 * kMs - (kSec - 63750));
  EXPECT_FALSE(ZeloTimeIsSynced());
  EXPECT_EQ(ZeloTimeOffset(), kSec - 63750);
}

TEST(NetworkTimePackets, ExactLayouts) {
  ZeloTimePacket p;
  // Each field gets bytes of its own, so a swapped field or a wrong byte order cannot match. The
  // numbers go out high byte first.
  p.sequence = 0x01020304;
  p.loopDelay = 0x0A0B0C0D;
  p.measuredOn = 0x01020303;
  p.sendTime = 0x1112131415161718;
  p.networkTime = 0x2122232425262728;
  std::strcpy(p.uuid, "0123ABCD-0000-1111-2222-333344445555");
  uint8_t b[kZeloTimePacketSize];
  EncodeZeloTimePacket(p, b);
  const uint8_t head[32] = {'Z',  'v',  'T',  'S',  1,    2,    3,    4,    0x0A, 0x0B, 0x0C,
                            0x0D, 1,    2,    3,    3,    0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                            0x17, 0x18, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
  EXPECT_EQ(std::memcmp(b, head, 32), 0);
  // The UUID text starts at byte 32, after the tag, three 32-bit and two 64-bit fields: 4 + 12 +
  // 16.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 32)), p.uuid);
  EXPECT_EQ(b[71], 0);
  ZeloTimePacket back;
  ASSERT_TRUE(DecodeZeloTimePacket(b, sizeof(b), &back));
  EXPECT_EQ(back.networkTime, p.networkTime);
  // One byte less than the full packet is refused, even though the missing byte is just padding
  // after the UUID.
  EXPECT_FALSE(DecodeZeloTimePacket(b, 71, &back));

  uint8_t d[kDivsPacketSize];
  char uuid[40] = "UUID";
  // The arguments are not in wire order. The second one follows the tag, then come the 64-bit
  // value, the third and, last of the numbers, the first.
  EncodeDivsPacket(0xA0A1A2A3, 0xB0B1B2B3, 0xC0C1C2C3, 0x0102030405060708, uuid, d);
  const uint8_t divs[24] = {'D', 'I', 'V', 's', 0xB0, 0xB1, 0xB2, 0xB3, 1,    2,    3,    4,
                            5,   6,   7,   8,   0xC0, 0xC1, 0xC2, 0xC3, 0xA0, 0xA1, 0xA2, 0xA3};
  EXPECT_EQ(std::memcmp(d, divs, 24), 0);
  EXPECT_EQ(std::memcmp(d + 24, "UUID\0", 5), 0);

  // 32 hex digits are needed. A trailing newline is accepted and letters become upper case. Too
  // few digits or a character such as 'g' gives an empty text.
  EXPECT_EQ(FormatPlatformUUID("0123456789abcdef0123456789ABCDEF\n"), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(FormatPlatformUUID("0123"), "");
  EXPECT_EQ(FormatPlatformUUID("0123456789abcdef0123456789abcdeg"), "");
  // -1.23456 s is -1234.56 ms and comes out as -1234, toward zero. The seconds match the whole
  // milliseconds, so both fields tell the same time.
  const RoundedMilliseconds r = RoundToMilliseconds(-1.23456);
  EXPECT_EQ(r.milliseconds, -1234);
  EXPECT_DOUBLE_EQ(r.seconds, -1.234);
}

TEST_F(NetworkClockTest, PacketsGiveSamplesOnlyFromConsecutiveMeasurements) {
  uint8_t b[kZeloTimePacketSize];
  ZeloTimePacket p;
  p.sequence = 5;
  p.networkTime = 100 * kSec;
  EncodeZeloTimePacket(p, b);
  {
    controltest::CaptureLog log;
    EXPECT_EQ(ZeloTimeHandlePacket(b, sizeof(b) - 1, nullptr), 0);  // short: ignored
    EXPECT_FALSE(log.contains("Missed"));
    // The receive time of packet 5 is taken inside the call, so it is known to lie between before
    // and after.
    const int64_t before = static_cast<int64_t>(HostTimeNs());
    ZeloTimeHandlePacket(b, sizeof(b), nullptr);
    const int64_t after = static_cast<int64_t>(HostTimeNs());
    EXPECT_TRUE(log.contains("### Missed ZeloTimeService packet! Got 0, expecting 5"));
    EXPECT_FALSE(ZeloTimeIsSynced());

    // Packet 6 carries the loop delay of packet 5. The sample pairs packet 5's receive time, less
    // those 2 ms, with packet 5's network time of 100 s. The 100.25 s in packet 6 itself is not
    // part of it.
    p.sequence = 6;
    p.measuredOn = 5;
    p.loopDelay = 2 * kMs;
    p.networkTime = 100 * kSec + 250 * kMs;
    EncodeZeloTimePacket(p, b);
    const int64_t offset = ZeloTimeHandlePacket(b, sizeof(b), nullptr);
    EXPECT_TRUE(ZeloTimeIsSynced());
    // Packet 5 went out at its receive time minus the loop delay.
    EXPECT_GE(offset, before - 2 * kMs - 100 * kSec);
    EXPECT_LE(offset, after - 2 * kMs - 100 * kSec);

    p.sequence = 8;
    // This delay belongs to a packet that did not arrive, so there is no receive time to pair it
    // with and the offset stays as it was.
    p.measuredOn = 7;  // packet 7 was lost
    EncodeZeloTimePacket(p, b);
    EXPECT_EQ(ZeloTimeHandlePacket(b, sizeof(b), nullptr), offset);
    EXPECT_TRUE(log.contains("Got 7, expecting 8"));
  }
}

// ---- The time master on a real multicast group ----

bool BringUpLoopbackWithMulticast() {
  // A new network namespace has its loopback interface down and no routes, so both must be set up
  // before multicast can work. Any socket will do as the handle for these ioctls.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first, so that the two new ones are added to them instead of
  // replacing them.
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  // After a failure the && skips the remaining ioctls, but the socket is still closed below.
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  dst->sin_family = mask->sin_family = AF_INET;
  dst->sin_addr.s_addr = htonl(0xE0000000);   // 224.0.0.0
  mask->sin_addr.s_addr = htonl(0xF0000000);  // /4
  // rt_dev is a non-const char pointer, so the name needs an array of its own.
  char dev[] = "lo";
  route.rt_dev = dev;
  route.rt_flags = RTF_UP;
  ok = ok && ioctl(s, SIOCADDRT, &route) == 0;
  close(s);
  return ok;
}

// Runs in the child, inside its own network namespace. 0 on success.
int RunTimeMasterInNamespace(const std::string& machineIdFile) {
  // unshare moves the calling process, which is why this runs in a child. 77 tells the parent that
  // permission was refused, as opposed to a failed check.
  if (unshare(CLONE_NEWNET) != 0) return 77;
  if (!BringUpLoopbackWithMulticast()) return 10;
  SetMachineIdPath(machineIdFile);
  // A listener of our own on the group, as another server would be.
  const int rx =
      CreateMulticastSocket(kDefaultSyncPort, kDefaultSyncGroup, kLoopbackAddressHost, false, false);
  // The listener is open before the service is asked for its socket, since the loop below expects
  // to see the packets from sequence 1 on.
  if (rx < 0) return 11;
  // With these options the kernel attaches the TTL and the destination address to each datagram.
  // The payload shows neither.
  const int on = 1;
  setsockopt(rx, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
  setsockopt(rx, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
  SetZeloTimeInterface("Local");
  if (ZeloTimeSocket() < 0) return 12;

  ZeloTimePacket packets[8];
  int count = 0;
  bool echoMeasured = false;
  // Generous: a loaded machine may hold the sender back for a while.
  const uint64_t deadline = HostTimeNs() + 20ull * kSec;
  while (count < 8 && HostTimeNs() < deadline) {
    pollfd pfd{rx, POLLIN, 0};
    // A timeout is not a failure. The loop goes round and tests the deadline, so a quiet service
    // ends the wait and returns 30 below.
    if (poll(&pfd, 1, 500) <= 0) continue;
    uint8_t data[256];
    // The CMSG macros read cmsghdr structures in place, so the buffer must be aligned for them.
    alignas(cmsghdr) uint8_t control[256];
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(rx, &msg, 0);
    if (n != static_cast<ssize_t>(kZeloTimePacketSize)) return 20;
    int ttl = -1;
    uint32_t destination = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out because the data behind a control header need not be aligned for the
        // structure.
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        destination = ntohl(info.ipi_addr.s_addr);
      }
    }
    if (ttl != kSyncMulticastTtl) return 21;
    // The destination shows that the datagram was sent to the group and not directly to this
    // address.
    if (destination != kDefaultSyncGroup) return 22;
    if (!DecodeZeloTimePacket(data, static_cast<size_t>(n), &packets[count])) return 23;
    // The numbers must be 1, 2, 3 and so on, so a lost or repeated packet fails here.
    if (packets[count].sequence != static_cast<uint32_t>(count + 1)) return 24;
    if (std::string(packets[count].uuid) != "00112233-4455-6677-8899-AABBCCDDEEFF") return 25;
    if (count > 0) {
      const int64_t gap = packets[count].sendTime - packets[count - 1].sendTime;
      // Four a second; a loaded machine can only make a gap longer, not shorter.
      if (gap < 100 * kMs || gap > 3000 * kMs) return 26;
    }
    // 0 means that no echo was measured yet. Otherwise the packet must report on the one just
    // before it, with a delay that is not zero. One such packet is enough for the test.
    if (packets[count].measuredOn != 0) {
      if (packets[count].measuredOn != packets[count].sequence - 1 || packets[count].loopDelay == 0)
        return 27;
      echoMeasured = true;
    }
    ++count;
  }
  if (count < 8) return 30;
  if (!echoMeasured) return 31;
  // The master samples its own echo.
  if (!ZeloTimeIsSynced()) return 32;
  return 0;
}

TEST(NetworkTimeService, MulticastsAndMeasuresItsEchoInANamespace) {
  testkit::TempDir dir;
  const std::string idFile = (dir.path() / "machine-id").string();
  // The stream is a temporary: it is flushed and closed at the end of this line, before the child
  // reads the file.
  std::ofstream(idFile) << "00112233445566778899aabbccddeeff\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and does not flush output buffers copied from the parent, so the
  // child cannot repeat the test run's own output.
  if (child == 0) _exit(RunTimeMasterInNamespace(idFile));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) TESTKIT_SKIP_OR_FAIL("no permission for a network namespace");
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the exit code names the step that failed";
}

}  // namespace
