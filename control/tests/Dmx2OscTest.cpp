// The DMX-to-OSC converter: task lines, Art-Net and sACN decoding, the
// per-frame step, and the running converter over loopback sockets.
#include "control/Dmx2Osc.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "control/tests/CaptureLog.h"
#include "control/tests/OscTestSupport.h"
#include "core/DictListText.h"

using namespace zelo;

namespace {

// Builds an ArtDmx packet: an 18-byte header, then the channels. The opcode goes low byte first
// (0x5000 becomes 00 50) but the length goes high byte first (512 becomes 02 00). The size is
// written as given, without padding or a limit, and tests overwrite byte 17 to make the declared
// length disagree with the data.
std::vector<uint8_t> artDmx(uint8_t subUni, uint8_t net, const std::vector<uint8_t>& channels,
                            uint16_t opCode = 0x5000) {
  std::vector<uint8_t> p = {'A',
                            'r',
                            't',
                            '-',
                            'N',
                            'e',
                            't',
                            0,
                            uint8_t(opCode),
                            uint8_t(opCode >> 8),
                            0,
                            14,
                            0,
                            0,
                            subUni,
                            net,
                            uint8_t(channels.size() >> 8),
                            uint8_t(channels.size())};
  p.insert(p.end(), channels.begin(), channels.end());
  return p;
}

// Builds an E1.31 data packet: 126 bytes up to and including the start code at 125, which stays 0,
// then the channels. Tests break single fields of it by offset.
std::vector<uint8_t> sacn(uint16_t universe, const std::vector<uint8_t>& channels) {
  std::vector<uint8_t> p(126, 0);
  p[1] = 0x10;
  std::memcpy(&p[4], "ASC-E1.17", 9);
  p[21] = 4;
  p[43] = 2;
  p[108] = 100;
  p[113] = uint8_t(universe >> 8);
  p[114] = uint8_t(universe);
  p[117] = 0x02;
  p[118] = 0xA1;
  p[122] = 1;
  // The property count includes the start code, so three channels are declared as 4.
  const size_t count = channels.size() + 1;
  p[123] = uint8_t(count >> 8);
  p[124] = uint8_t(count);
  p.insert(p.end(), channels.begin(), channels.end());
  // Runs after the channels are appended because each length reaches to the end of the packet.
  // With three channels the size is 129, so the root length is 129 - 16 = 113 and its bytes are
  // 0x70 0x71.
  for (size_t at : {16, 38, 115}) {  // flags 0x7 and each layer's length
    p[at] = uint8_t(0x70 | (p.size() - at) >> 8);
    p[at + 1] = uint8_t(p.size() - at);
  }
  return p;
}

struct Sent {
  uint32_t address;
  uint16_t port;
  std::vector<uint8_t> datagram;
};

// Runs the per-frame step without sockets or a thread. The table stays across frames because it
// holds what the step compares against, and the clock moves only when a test adds to it, which
// makes the once-a-second resend exact.
struct Stepper {
  Dmx2OscTable table;
  std::vector<Sent> sent;
  uint64_t now = 10'000'000'000;
  void frame(const std::optional<DmxFrame>& f, bool running = true) {
    // A failed ASSERT returns from this helper only, not from the test; it keeps an undecoded
    // frame from being dereferenced.
    ASSERT_TRUE(f);
    Dmx2OscStep(table, *f, now, running, [&](uint32_t a, uint16_t p, const std::vector<uint8_t>& d) {
      sent.push_back({a, p, d});
    });
  }
};

// OSC numbers are big-endian, so the bits are assembled by shifts, independent of the host's byte
// order, and copied into the float.
float floatAt(const std::vector<uint8_t>& d, size_t at) {
  const uint32_t bits =
      (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// Same byte order as floatAt: 00 00 12 34 reads as 0x1234.
int32_t intAt(const std::vector<uint8_t>& d, size_t at) {
  return int32_t((uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) |
                 d[at + 3]);
}

TEST(Dmx2OscTasks, LinesAndTheirChecks) {
  controltest::CaptureLog log;
  const std::string text =
      "artnet:0.1 dest:127.0.0.1:9000 type:f range:1 path:/zp\n"
      "SACN:5.10d dest:127.0.0.1:9001 type:ii offset:3 value:'a b' path:/Zp/Mixed Case\n"
      "no protocol here path:/x\n"
      "artnet:0.1 dest:127.0.0.1:65536 type:f path:/wraps\n"
      "artnet:0.1 dest:127.0.0.1:0 type:f path:/nowhere\n"
      "artnet:0.512 dest:127.0.0.1:9000 type:f path:/toofar\n"
      "artnet:0.510d dest:127.0.0.1:9000 type:ff path:/past512\n"
      "artnet:0.0 dest:127.0.0.1:9000 type:f path:/zero\n"
      "artnet:40000.1 dest:127.0.0.1:9000 type:f path:/uni\n"
      "sacn:0.1 dest:127.0.0.1:9000 type:f path:/uni0\n"
      "artnet:0.1 dest:256.0.0.1:9000 type:f path:/byte\n"
      "artnet:0.1 dest:127.0.0.1:9000 type:f\n"
      "artnet:300.2 dest:127.0.0.1:9000 type:s value:go path:/a/val_addr\n";
  Dmx2OscTable t = ParseDmx2OscTasks(text);
  // Three of the thirteen lines are accepted, in universes 0, 300 and sACN 5. The others must
  // leave neither a universe nor a task behind, which is why the size of universe 0's list is
  // checked too.
  ASSERT_EQ(t.universes.size(), 3u);
  const Dmx2OscTask& a = t.universes.at(0).tasks.at(0);
  EXPECT_EQ(a.address, 1u);
  EXPECT_EQ(a.destAddress, 0x7F000001u);
  EXPECT_EQ(a.destPort, 9000);
  EXPECT_EQ(a.range, 1.0f);
  EXPECT_EQ(a.path, "/zp");
  EXPECT_EQ(t.universes.at(0).tasks.size(), 1u);
  // sACN universes are keyed with 0x10000 added, so sACN 5 and Art-Net 5 can both be in the table.
  const Dmx2OscTask& s = t.universes.at(0x10005).tasks.at(0);
  // The d after the channel selects 16 bits, so this task's two arguments take four channels, 10
  // to 13.
  EXPECT_EQ(s.flags, kDmx2Osc16Bit);
  EXPECT_EQ(s.argCount, 2);
  EXPECT_EQ(s.offset, 3);
  EXPECT_EQ(s.valueText, "a b");
  EXPECT_EQ(s.path, "/Zp/Mixed Case");
  const Dmx2OscTask& v = t.universes.at(300).tasks.at(0);
  EXPECT_EQ(v.flags, kDmx2OscTrigger);  // "val_addr" inside the path is the path's
  EXPECT_TRUE(t.anyArtNet && t.anySacn);
  // Universe 300 does not fit in one byte, which brings the warning below, but the plain artnet:
  // form does not switch Art-Net 3 on.
  EXPECT_FALSE(t.artNet3);
  EXPECT_TRUE(log.contains("  dmx2osc bad config line 'no protocol here path:/x'"));
  EXPECT_TRUE(log.contains("### Warning: dmx2osc using Art-Net 3 universes, make sure it's enabled!"));
  EXPECT_TRUE(log.contains("dmx2osc param: ArtNet 0.1, /zp, range:1.000, offset 0, value:'', type:000"));

  // A dictionary array from the application's configuration gives the same lines.
  Value config = Value::array({Value::dictionary(
      {{"path", "/zp/take"}, {"artnet", "0.1"}, {"dest", "127.0.0.1:9000"}, {"type", "f"}})});
  Dmx2OscTable fromConfig = ParseDmx2OscTasks(*DescribeDictArray(config));
  ASSERT_EQ(fromConfig.universes.size(), 1u);
  EXPECT_EQ(fromConfig.universes.at(0).tasks.at(0).path, "/zp/take");
}

TEST(Dmx2OscDecoding, ArtDmxAndSacnAreCheckedAndBounded) {
  auto f = DecodeArtDmx(artDmx(2, 1, {10, 20, 30}), false);
  ASSERT_TRUE(f);
  // Without Art-Net 3 the net byte is ignored and the key is 2; with it the key is 1 * 256 + 2 =
  // 258.
  EXPECT_EQ(f->key, 2u);
  EXPECT_EQ(f->data[2], 30);
  EXPECT_EQ(f->data[3], 0);
  EXPECT_EQ(DecodeArtDmx(artDmx(2, 1, {1}), true)->key, 258u);
  EXPECT_FALSE(DecodeArtDmx(artDmx(0, 0, std::vector<uint8_t>(200, 9), 0x2100), false));  // ArtPollReply
  auto declaredLonger = artDmx(0, 0, {5, 6});
  // The shorter of the declared and the carried length counts. Here the data ends after 2 channels
  // and the rest reads as 0; below, a declared 1 hides the second channel.
  declaredLonger[17] = 200;  // claims 200 channels, carries 2
  EXPECT_EQ(DecodeArtDmx(declaredLonger, false)->data[2], 0);
  auto trailing = artDmx(0, 0, {5, 6});
  trailing[17] = 1;  // carries 2, declares 1
  EXPECT_EQ(DecodeArtDmx(trailing, false)->data[1], 0);
  EXPECT_FALSE(DecodeArtDmx(artDmx(0, 0, {}), false));  // a header without a channel

  auto s = DecodeSacn(sacn(5, {1, 2, 3}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key, 0x10005u);
  EXPECT_EQ(s->data[2], 3);
  // The store's check: a count or a layer length the datagram contradicts is
  // malformed, a terminated stream carries no levels.
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    SacnPacketKind kind;
  } cases[] = {
      {"count short of the datagram", [](auto& p) { p[124] = 2; }, SacnPacketKind::kMalformed},
      {"root length 0", [](auto& p) { p[16] = 0x70, p[17] = 0; }, SacnPacketKind::kMalformed},
      {"framing length 4000", [](auto& p) { p[38] = 0x7F, p[39] = 0xA0; }, SacnPacketKind::kMalformed},
      {"DMP vector", [](auto& p) { p[117] = 3; }, SacnPacketKind::kMalformed},
      {"stream terminated", [](auto& p) { p[112] = 0x40; }, SacnPacketKind::kStreamTerminated},
      {"start code 0xDD", [](auto& p) { p[125] = 0xDD; }, SacnPacketKind::kNotData},
      {"not sACN", [](auto& p) { p[4] = 'X'; }, SacnPacketKind::kNotData},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh valid packet, so a refusal can come only from that one edit.
    auto p = sacn(5, {1, 2, 3});
    c.edit(p);
    // Starts as kData, a value no case expects, so the check fails if the decoder leaves it unset.
    SacnPacketKind kind = SacnPacketKind::kData;
    EXPECT_FALSE(DecodeSacn(p, &kind)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(Dmx2OscStepping, FloatOnChangeAndOncePerSecond) {
  Stepper s;
  s.table = ParseDmx2OscTasks("artnet:0.1 dest:127.0.0.1:9000 type:f range:1 path:/zp\n");
  s.frame(DecodeArtDmx(artDmx(0, 0, {51}), false));
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].datagram.size(), 12u);  // "/zp\0" ",f\0\0" float
  // The level is divided by 255 and multiplied by the range: 51 / 255 * 1 = 0.2.
  EXPECT_FLOAT_EQ(floatAt(s.sent[0].datagram, 8), 0.2f);
  // Half a second is below the resend time, and the task's own channel has not moved, so the next
  // frame sends nothing.
  s.now += 500'000'000;
  s.frame(DecodeArtDmx(artDmx(0, 0, {51, 99}), false));  // another channel moved
  EXPECT_EQ(s.sent.size(), 1u);
  s.frame(DecodeArtDmx(artDmx(0, 0, {255}), false));
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_FLOAT_EQ(floatAt(s.sent[1].datagram, 8), 1.0f);
  // The level stays at 255, so the third datagram can come only from the 1.1 seconds that have
  // passed since the last one.
  s.now += 1'100'000'000;
  s.frame(DecodeArtDmx(artDmx(0, 0, {255}), false));
  EXPECT_EQ(s.sent.size(), 3u);
  s.frame(DecodeArtDmx(artDmx(1, 0, {7}), false));  // a universe without tasks
  EXPECT_EQ(s.sent.size(), 3u);
}

TEST(Dmx2OscStepping, SixteenBitIntegersTriggersAndUniverseNumbers) {
  Stepper s;
  s.table = ParseDmx2OscTasks(
      "sacn:5.10d dest:127.0.0.1:9000 type:ii path:/pair\n"
      "artnet:2.1 dest:127.0.0.1:9000 type:s value:\"go now\" path:/trig\n");
  // Channel 10 is index 9. Each 16-bit value takes its high byte first, so 0x12 and 0x34 give
  // 0x1234, and the two full bytes give 65535.
  std::vector<uint8_t> ch(13, 0);
  ch[9] = 0x12, ch[10] = 0x34, ch[11] = 0xFF, ch[12] = 0xFF;
  s.frame(DecodeSacn(sacn(5, ch)));
  ASSERT_EQ(s.sent.size(), 1u);
  const auto& d = s.sent[0].datagram;
  // The path with its terminator is padded to 8 bytes, the type tags to 4, and two 32-bit integers
  // take 8, so 20 in all.
  ASSERT_EQ(d.size(), 8u + 4u + 8u);
  // The explicit length keeps the terminating zero in the comparison; a plain literal would stop
  // before it.
  EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 12), std::string(",ii\0", 4));
  EXPECT_EQ(intAt(d, 12), 0x1234);
  EXPECT_EQ(intAt(d, 16), 65535);

  // Universe 258 is universe 2 without "artnet3:".
  s.frame(DecodeArtDmx(artDmx(2, 1, {128}), false));
  EXPECT_EQ(s.sent.size(), 1u);  // a trigger sends only at full
  s.frame(DecodeArtDmx(artDmx(2, 1, {255}), false));
  ASSERT_EQ(s.sent.size(), 2u);
  // The quotes around the value are gone, and its six characters are padded with zeros to 8 bytes.
  EXPECT_EQ(s.sent[1].datagram, (std::vector<uint8_t>{'/', 't', 'r', 'i', 'g', 0,   0,   0,   ',', 's',
                                                      0,   0,   'g', 'o', ' ', 'n', 'o', 'w', 0,   0}));
  s.now += 1'100'000'000;
  s.frame(DecodeArtDmx(artDmx(2, 1, {255}), false));
  EXPECT_EQ(s.sent.size(), 3u);  // again a second later while held

  Stepper three;
  three.table = ParseDmx2OscTasks("artnet3:258.1 dest:127.0.0.1:9000 type:f path:/n\n");
  EXPECT_TRUE(three.table.artNet3);
  // The decoder must be given the table's own artNet3 flag; with false the frame would be keyed 2
  // and miss the task at 258.
  three.frame(DecodeArtDmx(artDmx(2, 1, {1}), three.table.artNet3));
  EXPECT_EQ(three.sent.size(), 1u);
}

TEST(Dmx2OscStepping, PausedComparesAndResumeResendsAll) {
  Stepper s;
  s.table = ParseDmx2OscTasks(
      "artnet:0.1 dest:127.0.0.1:9000 type:f path:/a\nartnet:0.2 dest:127.0.0.1:9000 type:i path:/b\n");
  s.frame(DecodeArtDmx(artDmx(0, 0, {1, 2}), false));
  EXPECT_EQ(s.sent.size(), 2u);
  // The step still takes in the 9 while paused, so the same frame after resuming would not look
  // like a change.
  s.frame(DecodeArtDmx(artDmx(0, 0, {9, 2}), false), false);  // paused: nothing leaves
  EXPECT_EQ(s.sent.size(), 2u);
  // Without this mark the resumed frame would match the stored levels and send nothing. With it
  // both tasks go out, including the unchanged second one, so the total rises from 2 to 4.
  for (auto& [key, u] : s.table.universes) u.resend = true;  // what resuming does
  s.frame(DecodeArtDmx(artDmx(0, 0, {9, 2}), false));
  EXPECT_EQ(s.sent.size(), 4u);
}

TEST(Dmx2OscStepping, ValueInAddress) {
  Stepper s;
  s.table = ParseDmx2OscTasks(
      "artnet:0.1 val_addr dest:127.0.0.1:9000 type:i path:/zp/go\n"
      "artnet:0.2 val_addr dest:127.0.0.1:9000 type:s value:a/b path:/zp/menu\n");
  // The second task is a trigger, so its channel has to be at 255 to send at all.
  s.frame(DecodeArtDmx(artDmx(0, 0, {42, 255}), false));
  ASSERT_EQ(s.sent.size(), 2u);
  // With val_addr the value becomes the last part of the path, and the datagram is just that text
  // and one zero: no type tags, no arguments, and 10 bytes without padding to 12.
  EXPECT_EQ(s.sent[0].datagram, (std::vector<uint8_t>{'/', 'z', 'p', '/', 'g', 'o', '/', '4', '2', 0}));
  // The slash in the value a/b is dropped, so it cannot add another level to the address.
  EXPECT_EQ(std::string(s.sent[1].datagram.begin(), s.sent[1].datagram.end()),
            std::string("/zp/menu/ab\0", 12));
}

// Adds the converter to the OSC fixture, whose devices turn the messages they receive into entries
// in commands.
class Dmx2OscRunning : public osctest::OscFixture {
 protected:
  void TearDown() override {
    // The converter stops first, while the factory and the OSC side it sends to still exist.
    Dmx2OscStop();
    SetDmx2OscSourceFactory(nullptr);
    OscFixture::TearDown();
  }
};

// Follows one level through the whole chain: the desk's packet reaches the Art-Net port, the
// converter sends OSC to the device's listening port, and the device reports a take.
TEST_F(Dmx2OscRunning, ArtDmxFrameTriggersATake) {
  controltest::CaptureLog log;
  auto dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, osctest::freePort(), 8000));
  ASSERT_TRUE(dev->isListening());
  const uint16_t artPort = osctest::freePort();
  SetDmx2OscSourceFactory(
      [artPort] { return std::make_unique<DmxSocketSource>(artPort, osctest::freePort()); });
  testkit::TempDir dir;
  // The device's port is known only at run time, so it is spliced between two raw strings to
  // complete the JSON.
  const auto file = dir.write("dmx2osc.json", R"([{"artnet": "0.1", "dest": "127.0.0.1:)" +
                                                  std::to_string(dev->listeningPort()) +
                                                  R"(", "type": "f", "path": "/zp/take"}])");
  auto text = LoadDmx2OscConfigFile(file.string());
  ASSERT_TRUE(text);
  Dmx2OscStart(*text, "127.0.0.1");
  EXPECT_TRUE(Dmx2OscIsRunning());
  osctest::LoopbackSocket desk;
  // A desk repeats its frames; the first to arrive once the socket is open counts.
  ASSERT_TRUE(drainUntil([&] {
    desk.sendTo(artPort, artDmx(0, 0, {255}));
    return !commands.empty();
  }));
  // The desk may have sent several frames by now, so only the first command is checked, not how
  // many there are.
  EXPECT_EQ(commands[0], "take");

  Dmx2OscSetPaused(true);
  // Paused counts as not running here, yet no new start is needed: clearing the pause is enough.
  EXPECT_FALSE(Dmx2OscIsRunning());
  Dmx2OscSetPaused(false);
  EXPECT_TRUE(Dmx2OscIsRunning());
  Dmx2OscStop();
  EXPECT_FALSE(Dmx2OscIsRunning());
  EXPECT_TRUE(log.contains("dmx2osc runloop starting"));
  EXPECT_TRUE(log.contains("dmx2osc runloop stopped"));
  // A missing file, cut-off JSON and a JSON object instead of an array all give no text, while a
  // file of plain task lines comes back unchanged.
  EXPECT_FALSE(LoadDmx2OscConfigFile((dir / "missing.json").string()));
  EXPECT_FALSE(LoadDmx2OscConfigFile(dir.write("bad.json", R"([{"artnet": )").string()));
  EXPECT_FALSE(LoadDmx2OscConfigFile(dir.write("object.json", R"({"other": 1})").string()));
  EXPECT_EQ(*LoadDmx2OscConfigFile(dir.write("lines.txt", "artnet:0.1 path:/x\n").string()),
            "artnet:0.1 path:/x\n");
  // An empty task list is refused, so the converter is not started with nothing to do.
  EXPECT_FALSE(Dmx2OscStartFromConfig(Value::dictionary({{"dmx2osc", Value::array()}})));
  EXPECT_FALSE(Dmx2OscIsRunning());
}

TEST_F(Dmx2OscRunning, ReadsTheReceiversTapAndAsksItToJoin) {
  auto dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, osctest::freePort(), 8000));
  // The raw pointer stays usable for push after ownership passes to the converter through the
  // factory. It must not be used once the converter has been stopped.
  auto* tap = new DmxDatagramQueue(4);
  std::vector<int> joined;
  tap->setJoinHandler([&](int universe, uint32_t) {
    joined.push_back(universe);
    return true;
  });
  std::unique_ptr<DmxDatagramSource> owned(tap);
  // This factory can serve one start only: a second call would return an empty pointer because
  // owned has been moved from.
  SetDmx2OscSourceFactory([&] { return std::move(owned); });
  Dmx2OscStart("sacn:5.1 dest:127.0.0.1:" + std::to_string(dev->listeningPort()) + " type:f path:/zp/kill\n",
               "");
  tap->push({DmxDatagram::Kind::kSacn, sacn(5, {255})});
  ASSERT_TRUE(drainUntil([&] { return !commands.empty(); }));
  EXPECT_EQ(commands[0], "kill");
  Dmx2OscStop();
  // Read after the stop, when the converter can no longer call the handler that fills this vector.
  // The handler was asked once, for plain universe 5 without the table's 0x10000.
  EXPECT_EQ(joined, std::vector<int>{5});
}

// On its own sockets (the command-line form) the converter checks sACN
// itself: malformed and terminated packets are counted and send nothing.
TEST_F(Dmx2OscRunning, MalformedAndTerminatedSacnSendNothing) {
  auto dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, osctest::freePort(), 8000));
  const uint16_t sacnPort = osctest::freePort();
  SetDmx2OscSourceFactory(
      [sacnPort] { return std::make_unique<DmxSocketSource>(osctest::freePort(), sacnPort); });
  Dmx2OscStart("sacn:7.1 dest:127.0.0.1:" + std::to_string(dev->listeningPort()) + " type:f path:/zp/kill\n",
               "127.0.0.1");
  osctest::LoopbackSocket desk;
  // The counts may already hold drops from earlier tests, so the test compares against this
  // starting point rather than zero.
  const Dmx2OscDropCounts before = GetDmx2OscDropCounts();
  auto terminated = sacn(7, {255});
  terminated[112] = 0x40;
  auto malformed = sacn(7, {255});
  malformed[115] = 0x7F, malformed[116] = 0xA0;  // DMP length 4000
  // Both packets are repeated until each counter has moved, because datagrams sent before the
  // converter's socket is open are lost.
  ASSERT_TRUE(drainUntil([&] {
    desk.sendTo(sacnPort, terminated);
    desk.sendTo(sacnPort, malformed);
    const Dmx2OscDropCounts now = GetDmx2OscDropCounts();
    return now.terminated > before.terminated && now.malformed > before.malformed;
  }));
  EXPECT_TRUE(commands.empty());
  // A valid packet for the same universe gets through, which shows that the silence before it came
  // from the packets and not from a broken route.
  ASSERT_TRUE(drainUntil([&] {
    desk.sendTo(sacnPort, sacn(7, {255}));
    return !commands.empty();
  }));
  EXPECT_EQ(commands[0], "kill");
}

TEST(Dmx2OscTap, SubscriptionsOfTheTasksUniverses) {
  const Dmx2OscTable table = ParseDmx2OscTasks(
      "artnet:2.1 dest:127.0.0.1:9000 path:/a\nsacn:60.1 dest:127.0.0.1:9000 path:/s\n");
  const auto refs = Dmx2OscSubscriptions(table);
  auto has = [&](int protocol, int universe) {
    return std::find(refs.begin(), refs.end(), DmxUniverseRef{protocol, universe}) != refs.end();
  };
  // Without Art-Net 3 the decoder drops the net byte, so universe 2 can arrive under any of 128
  // nets: 2, 258 and so on up to 127 * 256 + 2 = 32514. The sACN task adds one more.
  EXPECT_EQ(refs.size(), 128u + 1u);
  EXPECT_TRUE(has(kDmxProtocolArtNet, 2));
  EXPECT_TRUE(has(kDmxProtocolArtNet, 258)) << "byte 15 is not read without Art-Net 3";
  EXPECT_TRUE(has(kDmxProtocolArtNet, 32514));
  EXPECT_TRUE(has(kDmxProtocolSacn, 60));
  const auto three = Dmx2OscSubscriptions(ParseDmx2OscTasks("artnet3:258.1 dest:127.0.0.1:9000 path:/a\n"));
  // With Art-Net 3 the net byte is part of the key, so the task needs exactly one universe.
  EXPECT_EQ(three, (std::vector<DmxUniverseRef>{{kDmxProtocolArtNet, 258}}));
}

TEST(Dmx2OscQueue, BoundedDropsTheOldest) {
  DmxDatagramQueue q(2);
  // Three pushes into a queue of two discard the first, so 1 and 2 remain and come out in that
  // order.
  for (uint8_t i = 0; i < 3; ++i) q.push({DmxDatagram::Kind::kArtNet, {i}});
  EXPECT_EQ(q.dropped(), 1u);
  EXPECT_EQ(q.wait(std::chrono::milliseconds(1))->bytes[0], 1);
  EXPECT_EQ(q.wait(std::chrono::milliseconds(1))->bytes[0], 2);
  // On an empty queue the wait ends after its timeout and returns nothing instead of blocking.
  EXPECT_FALSE(q.wait(std::chrono::milliseconds(1)));
}

}  // namespace
