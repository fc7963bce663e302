// Highlight messages, the test message, the masks of the visualisation and
// the console layer transport.
#include <functional>

#include "core/HostTime.h"
#include "pixelmap/tests/DropLines.h"
#include "pixelmap/tests/PixmapTestKit.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/VertexBuffer.h"
#include "testkit/WaitFor.h"

namespace pmtest {
namespace {

using zelo::ZeloPixelMapper;

constexpr uint8_t kIdentity[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

Bytes Highlight(int opcode, int uniqueId, const std::vector<int>& fixtures, int selection, const Bytes& a,
                const Bytes& b, const uint8_t* identity = kIdentity) {
  Bytes m(44 + 4 * fixtures.size(), 0);
  m[0] = uint8_t(m.size() >> 8), m[1] = uint8_t(m.size());
  std::memcpy(&m[2], "ZvOStat", 8);
  m[11] = uint8_t(opcode);
  m[15] = uint8_t(uniqueId);
  std::memcpy(&m[16], identity, 16);
  m[33] = uint8_t(fixtures.size());
  m[34] = uint8_t(selection >> 8), m[35] = uint8_t(selection);
  std::copy(a.begin(), a.end(), m.begin() + 36);
  std::copy(b.begin(), b.end(), m.begin() + 40);
  for (size_t i = 0; i < fixtures.size(); ++i) m[44 + 4 * i + 3] = uint8_t(fixtures[i]);
  return m;
}

const Bytes kA = {255, 0, 0, 1}, kB = {0, 0, 255, 1};

class PixelMapHighlight : public PixmapTest {
 protected:
  void SetUp() override {
    PixmapTest::SetUp();
    SetPrefString("pixmap_qx_destination", "127.0.0.1");
    // Four fixtures of three pixels each (the first at address 1, type 21: no shape).
    std::vector<Value> fixtures;
    for (int i = 0; i < 4; ++i) {
      Value f = Fixture(1 + 12 * i, "0", "Art-Net", {{21, 1}, {1, 2}, {1, 5}, {22, 8}});
      fixtures.push_back(f);
    }
    Value ctx = Context(fixtures, "{16, 16}");
    Value c = ctx["context"];
    c.set("unique_id", Value(7));
    ctx.set("context", c);
    load(PixelMap({ctx}, Destinations("Art-Net", "0", "127.0.0.1")));
    m_ = mapper();
    ASSERT_TRUE(m_);
  }
  // The highlight colour (red or blue, 0 none) of every record of a fixture.
  std::vector<int> marks(int fixture) {
    std::vector<int> out;
    for (const zelo::PixelRecord& p : m_->pixels())
      if (p.fixtureIndex == fixture) out.push_back(p.highlightCount ? (p.highlightRed ? 1 : 2) : 0);
    return out;
  }
  std::shared_ptr<ZeloPixelMapper> m_;
};

TEST_F(PixelMapHighlight, SelectionsPaintColoursAOrB) {
  Bytes m = Highlight(234, 7, {0, 1, 2}, 0xFFFF, kA, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  for (int f = 0; f < 3; ++f) EXPECT_EQ(marks(f), (std::vector<int>{2, 2, 2, 2})) << f;
  EXPECT_EQ(marks(3), (std::vector<int>{0, 0, 0, 0}));
  m = Highlight(234, 7, {0, 1, 2}, 1, kA, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(0), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(marks(1), (std::vector<int>{1, 1, 1, 1}));
  // 235 and 236 mark the first and last real pixel only.
  m = Highlight(235, 7, {1}, 0, kA, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(1), (std::vector<int>{0, 1, 0, 0}));
  m = Highlight(236, 7, {1}, 0, kA, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(1), (std::vector<int>{0, 0, 1, 0}));
  // A colour whose fourth byte is 0 clears what it would paint.
  m = Highlight(234, 7, {1}, 0, {255, 0, 0, 0}, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(1), (std::vector<int>{0, 0, 0, 0}));
  // Another context's id is not ours.
  m = Highlight(234, 8, {2}, 0, kA, kB);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(2), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(PixelMapHighlight, LyingOrShortMessagesAreDropped) {
  Bytes m = Highlight(234, 7, {0, 1, 2}, 0xFFFF, kA, kB);
  Bytes lying = m;
  lying[1] = 55;  // three fixtures need 56
  testing::internal::CaptureStdout();
  ZeloPixelMapper::highlightMessage(lying.data(), lying.size());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("### pixmap highlight message error 55 (56)\n"), std::string::npos) << log;
  EXPECT_EQ(marks(0), (std::vector<int>{0, 0, 0, 0}));
  // A count larger than the datagram, or a datagram shorter than its head.
  Bytes many = m;
  many[32] = 0xFF;
  ZeloPixelMapper::highlightMessage(many.data(), many.size());
  ZeloPixelMapper::highlightMessage(m.data(), 40);
  EXPECT_EQ(marks(0), (std::vector<int>{0, 0, 0, 0}));
}

// Any sender can repeat a bad datagram without end: each receive path logs
// it at most once a second, the first line as it always read, the later
// ones with the number of datagrams they stand for.
TEST(PixelMapReceivePaths, BadDatagramsAreLoggedOnceASecondWithTheirCount) {
  Bytes highlight = Highlight(234, 7, {0}, 0xFFFF, kA, kB);
  highlight[1] = 47;  // one fixture needs 48
  Bytes reply(16, 0);
  std::memcpy(reply.data(), "Art-Net", 8);
  reply[9] = 0x21;  // OpPollReply, little-endian
  struct Path {
    std::string line;
    std::function<void()> send;
  } paths[] = {
      {"### pixmap highlight message error 47 (48)",
       [&] { ZeloPixelMapper::highlightMessage(highlight.data(), highlight.size()); }},
      {"### pixmap ArtPollReply of 16 bytes from 127.0.0.1 dropped: too short",
       [&] { zelo::ProcessArtPollReply(reply.data(), reply.size(), 0x7F000001); }},
  };
  constexpr int kBurst = 5000;
  for (const Path& path : paths) {
    testing::internal::CaptureStdout();
    const uint64_t start = HostTimeNs();
    for (int i = 0; i < kBurst; ++i) path.send();
    const uint64_t end = HostTimeNs();
    // Once a second has passed, the next one is logged with the rest.
    EXPECT_TRUE(testkit::WaitFor([&] { return HostTimeNs() > end + 1'100'000'000ull; }));
    path.send();
    const std::string log = testing::internal::GetCapturedStdout();
    const std::vector<uint64_t> lines = DropLines(log, path.line);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_NE(log.find(path.line + "\n"), std::string::npos) << log;
    EXPECT_LE(lines.size(), 2 + (end - start) / 1'000'000'000ull) << log;
    EXPECT_GT(lines.back(), 1u) << log;
    EXPECT_EQ(Sum(lines), uint64_t(kBurst + 1)) << log;
  }
}

TEST_F(PixelMapHighlight, AForeignMappingStillHighlightsAndRaisesTheMismatchAlert) {
  const uint8_t other[16] = {9};
  const Bytes m = Highlight(234, 7, {0}, 0xFFFF, kA, kB, other);
  ZeloPixelMapper::highlightMessage(m.data(), m.size());
  EXPECT_EQ(marks(0), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(zelo::PixelMapStatusText(), "ALERT: Pixel Mapping file mismatch.  Need Rescan?");
  // The countdown drops once a second: after three seconds the alert is gone.
  const uint64_t end = HostTimeNs() + 3'500'000'000ull;
  while (HostTimeNs() < end) {
    zelo::PixelMapStatusText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(zelo::PixelMapStatusText(), "Pixel Mapping 16 pixels on Local Loopback only!");
  // A highlight older than 2.5 s is cleared by the next run.
  m_->tHighlight = HostTimeNs() - 3'000'000'000ull;
  m_->runPixelMapper(nullptr);
  EXPECT_EQ(m_->tHighlight, 0u);
  for (int i = 0; i < 1000 && zelo::PixelMapBusyCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(marks(0), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(PixelMapHighlight, TheTestMessageWalksTheSelection) {
  std::vector<Value> fixtures;
  for (int i = 0; i < 6; ++i) fixtures.push_back(Fixture(1 + 3 * i, "0", "Art-Net", {{1, 1}}));
  load(PixelMap({Context(fixtures)}, Destinations("Art-Net", "0", "127.0.0.1")));
  m_ = mapper();
  std::vector<int> selected;
  for (int step = 0; step < 8; ++step) {
    ZeloPixelMapper::testHighlight();
    int white = -1;
    bool anyWhite = false;
    for (int f = 0; f < 5; ++f)
      for (const zelo::PixelRecord& p : m_->pixels())
        if (p.fixtureIndex == f && p.highlightCount && p.highlightRed == 255) anyWhite = true, white = f;
    selected.push_back(anyWhite ? white : -1);
  }
  // 5 is past the list (no valid selection: all white); then none; then 0.
  EXPECT_EQ(selected, (std::vector<int>{0, 1, 2, 3, 4, 4, -1, 0}));
}

TEST_F(PixelMapHighlight, MasksShowGhostAndShapesAndOutlineParkedPixels) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}});
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("pix_shape", Value(0));  // rectangle at (0, 0)
  px[1].set("pix_shape", Value(1));  // ellipse at (1, 0)
  px[1].set("pix_park", Value("255,0,0"));
  f.set("pixels", Value(px));
  f.set("fix_pixfill", Value(1.0));
  Value ctx = Context({f}, "{4, 2}");
  Value c = ctx["context"];
  c.set("dmx_ghost", Value(0.25));
  ctx.set("context", c);
  load(PixelMap({ctx}, Destinations("Art-Net", "0", "127.0.0.1")));
  m_ = mapper();
  // Captured once over a 40 x 20 region: every context pixel is 10 x 10.
  m_->captured = true;
  m_->left = 0, m_->bot = 0, m_->right = 40, m_->top = 20;
  m_->drawVisualisation(m_->source(), 0, nullptr);
  const std::vector<uint8_t>& mask = m_->maskPixels(0);
  ASSERT_EQ(mask.size(), 40u * 20u);
  auto at = [&](int x, int y) { return int(mask[size_t(y) * 40 + x]); };
  EXPECT_EQ(at(5, 5), 255);    // inside the rectangle
  EXPECT_EQ(at(0, 0), 255);    // its corner
  EXPECT_EQ(at(15, 5), 255);   // the ellipse's centre
  EXPECT_EQ(at(10, 0), 63);    // the ellipse's corner shows the ghost
  EXPECT_EQ(at(30, 15), 63);   // no pixel there
  const std::vector<uint8_t>& outline = m_->outlinePixels();
  ASSERT_EQ(outline.size(), 40u * 20u * 4);
  auto rgba = [&](int x, int y) {
    const size_t i = (size_t(y) * 40 + x) * 4;
    return std::vector<int>{outline[i], outline[i + 1], outline[i + 2], outline[i + 3]};
  };
  EXPECT_EQ(rgba(15, 1), (std::vector<int>{255, 0, 0, 255}));  // the parked ellipse's rim
  EXPECT_EQ(rgba(15, 5)[3], 0);                                // not its middle
  EXPECT_EQ(rgba(5, 1)[3], 0);                                 // the rectangle is not parked
  ASSERT_TRUE(m_->previsObject);
  EXPECT_FLOAT_EQ(m_->previsObject->bounding_rect[2], 40);
}

TEST_F(PixelMapHighlight, QxBlocksAndTheBlankMessage) {
  Receiver qx;
  zelo::PixelMapNetSettings net = zelo::GetPixelMapNetSettings();
  net.qxPort = qx.port();
  zelo::SetPixelMapNetSettings(net);
  fs::create_directories(dir_ / "PixelMapping");
  const std::string layerFile =
      WriteBytes(dir_ / "PixelMapping/Layer.pmap",
                 Encode(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})},
                                 Destinations("Art-Net", "0", "127.0.0.1")),
                        Form::Xml))
          .string();
  ZeloPixelMapper::initQxLayer(0, &layerFile);
  auto blank = qx.receive();
  ASSERT_TRUE(blank);
  ASSERT_EQ(blank->bytes.size(), 18u);
  EXPECT_EQ(blank->bytes[4], '1');
  EXPECT_EQ(blank->bytes[10], 0xFF);
  EXPECT_EQ(blank->bytes[11], 0xFE);
  EXPECT_EQ(blank->bytes[17], 1);
  EXPECT_FALSE(qx.receive(std::chrono::milliseconds(200)));  // to 127.0.0.1 only once
  auto layer = ZeloPixelMapper::qxLayer(0);
  ASSERT_TRUE(layer);
  EXPECT_TRUE(layer->valid());
  EXPECT_EQ(layer->index(), 1);
  EXPECT_EQ(layer->srcRect()[0], 0);
  // Blocks: 5 data bytes are 23 on the wire and 28 in the buffer; the
  // sequence numbers go up by one a block.
  layer->loadNextBuffer();
  for (int n : {5, 6}) {
    std::memset(layer->currentBlockData(), n, size_t(n));
    layer->commitCurrentBlock(n == 6, n);
  }
  const auto& buffer = layer->qxTxBuffers[0];
  EXPECT_EQ(buffer[0] | buffer[1] << 8, 28);
  EXPECT_EQ(buffer[2] | buffer[3] << 8, 23);
  EXPECT_EQ(buffer[28] | buffer[29] << 8, 28);
  EXPECT_EQ(buffer[30] | buffer[31] << 8, 24);
  auto first = qx.receive();
  auto second = qx.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.size(), 23u);
  EXPECT_EQ(second->bytes.size(), 24u);
  EXPECT_EQ((second->bytes[0] << 8 | second->bytes[1]) - (first->bytes[0] << 8 | first->bytes[1]), 1);
  EXPECT_EQ(first->bytes[13], 9);  // data length + 4
  // A buffer closes once 15,445 bytes are used: its blocks never pass 16,484.
  layer->loadNextBuffer();
  const int startIndex = layer->qxCurrBufferIndex;
  int blocks = 0;
  while (layer->qxCurrBufferIndex == startIndex) {
    layer->commitCurrentBlock(false, 1012);
    ++blocks;
  }
  EXPECT_EQ(blocks, 15);  // 15 x 1034 = 15,510 >= 15,445
  qx.drain();
  // Layer 4 does not exist.
  ZeloPixelMapper::setQxLayerMapType(4, 9);
  ZeloPixelMapper::setQxLayerMapType(0, 9);
  EXPECT_EQ(layer->qxMapType, 9);
}

}  // namespace
}  // namespace pmtest
