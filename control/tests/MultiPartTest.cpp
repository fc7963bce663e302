// Multi-part payloads: cut by the sender, sent over loopback, collected in
// order; out-of-order, overlong, oversized and stale messages refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <numeric>

#include "control/MultiPartMessages.h"
#include "control/ServerNetworkSettings.h"
#include "control/tests/CaptureLog.h"
#include "testkit/LoopbackPeer.h"

namespace {

using namespace zelo;

// These tests cut a payload with ZvDataSender::datagrams and give the part bodies to a collector,
// which returns nothing until a message is complete. The checks read the wire layout directly: a
// 16-byte header with big-endian lengths, then in a multi-part body a 16-byte UUID, a
// little-endian offset and, in the first part, the little-endian total. Header and Payload build
// the input, and Body strips a datagram down to what the collector takes. Collector supplies the
// clock and error handler, so a test can move time forward and count the messages given up. Parts
// must arrive in offset order, starting at 0.
void Header(uint8_t (&h)[kMultiPartHeaderBytes]) {
  std::memset(h, 0, sizeof h);
  std::memcpy(h + 2, "ZvOStat", 8);
  h[11] = 23;
}

// The step of 7 gives a pattern that repeats after 256 bytes. The second part starts at 64960,
// which is 192 modulo 256, so its bytes differ from those at the start and a misplaced part shows
// up in the comparison.
MultiPartData Payload(size_t n) {
  MultiPartData p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A part's body as the reader hands it on: from offset 16, its length.
MultiPartData Body(const MultiPartData& datagram) {
  // The length comes from the datagram's own bytes 14 and 15, high byte first, so trailing bytes
  // after the body are left out.
  const size_t n = size_t(datagram[14]) << 8 | datagram[15];
  return MultiPartData(datagram.begin() + 16, datagram.begin() + 16 + long(n));
}

// Both lambdas hold this, so a Collector must stay where it was built: a copy would still read the
// clock and count the errors of the first object. The clock counts in seconds, and a test moves it
// by changing now.
struct Collector {
  ZvMsgNotificationDataCollector c;
  double now = 1000;
  int errors = 0;
  Collector() {
    c.clock = [this] { return now; };
    c.errorHandler = [this](const MultiPartData&) { ++errors; };
  }
};

TEST(MultiPart, ASinglePayloadGoesWhole) {
  uint8_t h[kMultiPartHeaderBytes];
  Header(h);
  // 64999 bytes still fit one datagram: 16 for the header, 64999 for the payload and 2 zero bytes
  // at the end make 65017. One byte more, in the next test, needs two parts.
  const MultiPartData p = Payload(64999);
  const auto d = ZvDataSender::datagrams(h, p.data(), p.size());
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), 65017u);
  // Bytes 0 and 1 hold the whole datagram length, high byte first: 65017 is 0xFD 0xF9.
  EXPECT_EQ(size_t(d[0][0]) << 8 | d[0][1], 65017u);
  EXPECT_EQ(d[0][12], 0);
  EXPECT_EQ(d[0][13], 0);
  EXPECT_EQ(std::memcmp(d[0].data() + 2, "ZvOStat", 8), 0);
  EXPECT_EQ(d[0][11], 23);
  EXPECT_EQ(std::memcmp(d[0].data() + 16, p.data(), p.size()), 0);
  EXPECT_EQ(d[0][65015], 0);
  EXPECT_EQ(d[0][65016], 0);
}

TEST(MultiPart, ALargerPayloadGoesInPartsOverLoopbackAndIsCollected) {
  uint8_t h[kMultiPartHeaderBytes];
  Header(h);
  const MultiPartData p = Payload(65000);
  const auto d = ZvDataSender::datagrams(h, p.data(), p.size());
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0][12], 1);
  EXPECT_EQ(d[0][13], 0);
  EXPECT_EQ(LE32(d[0].data() + 16 + 16), 0u);
  EXPECT_EQ(LE32(d[0].data() + 16 + 20), 65000u);
  // The first body has 16 bytes of UUID, 4 of offset and 4 of total before its 64960 data bytes.
  // The second has no total, so 20 bytes come before the remaining 40, and 64960 + 40 gives 65000.
  EXPECT_EQ(Body(d[0]).size(), 24u + 64960);
  EXPECT_EQ(LE32(d[1].data() + 16 + 16), 64960u);
  EXPECT_EQ(Body(d[1]).size(), 20u + 40);
  EXPECT_EQ(std::memcmp(d[0].data() + 16, d[1].data() + 16, 16), 0) << "one UUID";

  // Through a real socket on 127.0.0.1.
  testkit::UdpPeer peer;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(peer.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int big = 1 << 20;
  // Both datagrams, about 65 KB in all, are sent before the first receive. UDP drops what does not
  // fit the receive buffer, so the test asks for a larger one first.
  setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ASSERT_EQ(ZvDataSender::sendto(s, to, h, p.data(), p.size()), 2);
  close(s);
  Collector c;
  std::optional<MultiPartData> whole;
  for (int i = 0; i < 2; ++i) {
    auto got = peer.receive();
    ASSERT_TRUE(got);
    // Checked before each part is handed over, so in the second round it proves that the first
    // part alone returned nothing.
    EXPECT_FALSE(whole) << "complete before the last part";
    whole = c.c.handleDataMsg(Body(got->bytes));
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, p);
  EXPECT_EQ(c.c.collectorCount(), 0u);
}

TEST(MultiPart, PartsOutOfOrderAreBadAndTimeOut) {
  uint8_t h[kMultiPartHeaderBytes];
  Header(h);
  const MultiPartData p = Payload(65000);
  const auto d = ZvDataSender::datagrams(h, p.data(), p.size());
  Collector c;
  controltest::CaptureLog log;
  // The new message expects offset 0 but gets 64960. It is marked bad yet kept, so that its later
  // parts are recognised and refused too, and it goes when it times out.
  EXPECT_FALSE(c.c.handleDataMsg(Body(d[1])));
  EXPECT_TRUE(log.contains("Internal Error - Msg Data Offset Mismatch expect 0, got 64960 uuid: "));
  EXPECT_FALSE(c.c.handleDataMsg(Body(d[0]))) << "the message stays bad";
  EXPECT_EQ(c.c.collectorCount(), 1u);
  // The first part after 30 s sweeps it away, with the error handler.
  c.now += 31;
  const auto other = ZvDataSender::datagrams(h, p.data(), p.size());
  EXPECT_FALSE(c.c.handleDataMsg(Body(other[0])));
  EXPECT_TRUE(log.contains("Internal Error - Msg Data Collector Timed Out. UUID: "));
  EXPECT_TRUE(log.contains("Collector: Collector. Header: "));
  EXPECT_EQ(c.errors, 1);
  EXPECT_EQ(c.c.collectorCount(), 1u) << "only the new message is left";
}

TEST(MultiPart, DataPastTheTotalEndsTheMessageBad) {
  uint8_t h[kMultiPartHeaderBytes];
  Header(h);
  const MultiPartData p = Payload(65000);
  auto d = ZvDataSender::datagrams(h, p.data(), p.size());
  MultiPartData first = Body(d[0]);
  // The total sits at bytes 20 to 23, low byte first. With 100 there, the 64960 data bytes of this
  // part run past it. Unlike a part out of order, this ends the message at once: the handler runs
  // and no collector is left.
  first[20] = 100;  // the total says 100 bytes: the first part passes it
  first[21] = first[22] = first[23] = 0;
  Collector c;
  controltest::CaptureLog log;
  EXPECT_FALSE(c.c.handleDataMsg(first));
  EXPECT_TRUE(log.contains("Internal Error - Msg Data Offset Mismatch. Data Size: 100  Ofset: 64960 uuid: "));
  EXPECT_EQ(c.errors, 1);
  EXPECT_EQ(c.c.collectorCount(), 0u);
}

TEST(MultiPart, TheAnnouncedSizeIsCappedAndNothingIsReservedForIt) {
  ServerNetworkSettings s = GetServerNetworkSettings();
  s.multiPartMaxPayload = 1000;
  SetServerNetworkSettings(s);
  Collector c;  // takes the cap when made
  // The settings are global, so the defaults go back as soon as the collector has taken its cap of
  // 1000. Later tests then do not inherit the small limit.
  SetServerNetworkSettings(ServerNetworkSettings{});
  // 24 bytes of UUID, offset and total, then 10 of data. The refusal rests on the announced total,
  // since the 10 bytes that came are far below the cap.
  MultiPartData body(24 + 10, 0);
  body[0] = 0x42;
  body[20] = 0xFF;  // 4 GB - 1 announced
  body[21] = body[22] = body[23] = 0xFF;
  controltest::CaptureLog log;
  EXPECT_FALSE(c.c.handleDataMsg(body));
  EXPECT_TRUE(log.contains("Internal Error - Msg Data too large. Data Size: 4294967295  Limit: 1000"));
  EXPECT_EQ(c.errors, 1);
  EXPECT_EQ(c.c.collectorCount(), 0u);
}

TEST(MultiPart, ShortBodiesAndAMissingTotal) {
  Collector c;
  // UUID and offset need 20 bytes. With 19 there is no message to assign the part to, so no
  // collector is made.
  EXPECT_FALSE(c.c.handleDataMsg(MultiPartData(19, 0)));
  EXPECT_EQ(c.c.collectorCount(), 0u);
  // 20 bytes at offset 0 without the size field: a total of 0, finished.
  const auto empty = c.c.handleDataMsg(MultiPartData(20, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The 30 bytes are long enough to be a part, so the refusal comes from the handlers that were
  // not set.
  ZvMsgDataCollector bare;
  controltest::CaptureLog log;
  EXPECT_FALSE(bare.handleDataMsg(MultiPartData(30, 0)));
  EXPECT_TRUE(log.contains("Internal Error - MsgDataCollectorMgr with missing Handlers"));
}

}  // namespace
