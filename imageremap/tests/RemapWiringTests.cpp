// The image remap as the program wires it: a background with a remap
// configuration drawn on the headless GPU and read back, its control fed
// through the DMX input store; the remote editor's "multiscreen" messages
// over UDP on 127.0.0.1 through the status listener.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "control/DmxInputStore.h"
#include "control/MultiPartMessages.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusInfoHooks.h"
#include "control/StatusListener.h"
#include "control/StatusMessages.h"
#include "app/AppServices.h"
#include "core/HostTime.h"
#include "core/PropertyList.h"
#include "imageremap/ImageRemapWiring.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapMessages.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "render/objects/TnBackground.h"
#include "render/scene/MixOutput.h"
#include "render/tests/SceneTestSupport.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using namespace remaptest;
using rendertest::Bgra;

// Bytes run blue, green, red, alpha, so 255 in the third place is red and 255 in the first is
// blue.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr int kArtNetUniverse = 7;

// A w x h BGRA texture whose first rows (the picture's bottom) are bottom.
ZeloTextureSpec Picture(int w, int h, Bgra top, Bgra bottom) {
  std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
  // Row 0 is the picture's bottom row. With h = 8, rows 0 to 3 take the bottom colour and rows 4
  // to 7 the top one, so a picture drawn upside down shows the two colours swapped.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::copy_n((y < h / 2 ? bottom : top).begin(), 4, &texels[(y * w + x) * 4]);
  ZeloTextureSpec spec;
  spec.width = w;
  spec.height = h;
  spec.texture = ZeloMetalDevice->newTexture({gpu::kPixelFormatBGRA8, w, h, gpu::kUsageShaderRead});
  EXPECT_TRUE(spec.texture->replaceRegion(0, 0, w, h, texels.data(), static_cast<size_t>(w) * 4));
  return spec;
}

// Builds an 18-byte header and 512 channel bytes. Bytes not set here stay 0, which the header
// relies on for the low bytes of the opcode and the length. channels may hold at most 512 values,
// since the copy goes by its size and the buffer does not grow.
std::vector<uint8_t> ArtDmx(int universe, uint8_t sequence, const std::vector<uint8_t>& channels) {
  std::vector<uint8_t> b(18 + 512, 0);
  // Eight bytes, not seven: the string's closing zero is part of the packet's identifier.
  std::memcpy(b.data(), "Art-Net", 8);
  b[9] = 0x50;  // OpDmx, little-endian
  b[11] = 14;   // protocol version
  b[12] = sequence;
  b[14] = static_cast<uint8_t>(universe & 0xFF);
  b[15] = static_cast<uint8_t>(universe >> 8);
  // High byte first, so 0x02 followed by the untouched 0 in b[17] reads 0x0200 = 512.
  b[16] = 0x02;  // 512 channels, big-endian
  std::copy(channels.begin(), channels.end(), b.begin() + 18);
  return b;
}

// Draws a background into an off-screen surface with the remap drawing installed. The data source,
// hooks, factory and frame step live outside the fixture, so both SetUp and TearDown reset the
// data source, and TearDown also takes out the rest before the next test.
class RemapOnTheGpu : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ZeloRenderingPass::Init(&pass, 0);
    deck.frame = true;
    ZeloResetRemapDataSource();
    InstallImageRemapDrawing();
    SetDmxInputProtocol(0);
  }
  void TearDown() override {
    SetImageRemapHooks({});
    ZeloSetRemapDataSourceFactory(nullptr);
    ZeloSetRemapFrameStep(nullptr);
    ZeloResetRemapDataSource();
  }
  // Draws one frame and returns its pixels once the GPU has finished. The remap refresh comes
  // after the draw, so whatever this frame asks for can first show in the next call.
  std::vector<uint8_t> frame(scenetest::GlobalSurface& surface, TnBackground& b, const ZeloTextureSpec& spec) {
    mglContext* cx = surface.open(&pass);
    EXPECT_NE(cx, nullptr);
    b.Draw(&pass, &deck, spec, false);
    // Taken while the context is still open, because the wait for completion comes after the
    // context has been ended.
    gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    RefreshRemapConfigurations();  // the scene's step 5
    return surface.pixels();
  }

  testkit::TempHome home;
  ZeloRenderingPass pass;
  scenetest::FakeDeck deck;
};

TEST_F(RemapOnTheGpu, ARectangleScreenShowsTheTextureAtItsActiveRectAndDmxMovesIt) {
  Value control = Control(kRemapPositionX, 1, 0, kRemapFormat8Unsigned, 0, 0);
  const Value data = Tree({Configuration({RectScreen("{{10, 4}, {16, 16}}", "{{0, 0}, {8, 8}}", {control})},
                                         "{8, 8}", "{64, 36}")},
                          {std::to_string(kArtNetUniverse)});
  // Written before the first frame, since the data source made at that frame's end is the one that
  // has to find it.
  ASSERT_TRUE(writePropertyListFile(data, SupportFilePath(kRemapFileName), PlistFormat::Xml));

  // The surface has the same 64 x 36 size as the configuration's output, so screen coordinates can
  // be compared with pixels one for one.
  scenetest::GlobalSurface surface(64, 36);
  scenetest::FakeMixes mixes({0, 0, 64, 36});
  TnBackground b;
  b.SetLevel(255);
  b.SetType(1);
  b.currentMix = RenderMixAtIndex(0);
  // Names the only configuration in the tree. The count starts at 1, and 0 means no remap, as the
  // end of this test uses it.
  b.remapConfiguration = 1;
  const ZeloTextureSpec spec = Picture(8, 8, kRed, kBlue);

  // The first frame asks for the data source and draws nothing; the scene
  // makes it at the frame's end.
  EXPECT_TRUE(rendertest::Drawn(frame(surface, b, spec), 64, 36).empty());
  ASSERT_NE(ZeloMultiscreenDataSource::shared(), nullptr);
  std::vector<uint8_t> px = frame(surface, b, spec);
  rendertest::Box box = rendertest::Drawn(px, 64, 36);
  ASSERT_FALSE(box.empty()) << "nothing drawn through pipeline row 9";
  EXPECT_EQ(box.x0, 10);
  EXPECT_EQ(box.y0, 4);
  EXPECT_EQ(box.width(), 16);
  EXPECT_EQ(box.height(), 16);
  // The right way up: the picture's top at the screen's top.
  EXPECT_EQ(rendertest::pixel(px, 64, 18, 6), kRed);
  // The 8 x 8 picture is stretched to 16 x 16 from y = 4, so its colours meet at y = 12. Row 6
  // lies well inside the upper half and row 17 well inside the lower.
  EXPECT_EQ(rendertest::pixel(px, 64, 18, 17), kBlue);

  // Channel 1 of the universe at 12: twelve pixels to the right.
  std::vector<uint8_t> channels(512, 0);
  // Index 0 holds channel 1. The 8-bit value counts as pixels here: the left edge goes from 10 to
  // 10 + 12 = 22.
  channels[0] = 12;
  const std::vector<uint8_t> packet = ArtDmx(kArtNetUniverse, 1, channels);
  // The packet is handed straight to the store, without a socket. The sender's address is passed
  // in network byte order, hence htonl.
  ASSERT_TRUE(StoreDmxDatagram(packet.data(), packet.size(), htonl(INADDR_LOOPBACK), HostTimeNs()));
  px = frame(surface, b, spec);
  box = rendertest::Drawn(px, 64, 36);
  EXPECT_EQ(box.x0, 22);
  EXPECT_EQ(box.width(), 16);
  // The box now spans x = 22 to 37. Column 30 was outside the old box, 10 to 25, so red there
  // shows that the picture moved and was not merely cropped.
  EXPECT_EQ(rendertest::pixel(px, 64, 30, 6), kRed);

  // Back to configuration 0: the instance is released.
  b.remapConfiguration = 0;
  // The changed number takes effect when a frame runs, so one is drawn before the instance is
  // checked.
  frame(surface, b, spec);
  EXPECT_FALSE(b.remapInstance);
}

// ---- The remote editor's messages ----

class MultiscreenMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    StopStatusListener();
    ServerNetworkSettings s;
    // Port 0 lets the system choose a free one; the real number is read back below, once the
    // listener runs.
    s.statusPort = 0;
    s.statusListenAddress = kLoopbackHost;
    SetServerNetworkSettings(s);
    ClearStatusInfoHandlers();
    ClearMultiscreenMessages();
    ZeloResetRemapDataSource();
    InstallImageRemap();
    ASSERT_TRUE(StatusListenerRunning());
    port = StatusListenerPort();
    // A long answer's parts arrive in one burst: room for all of them.
    const int bytes = 2 << 20;
    ASSERT_EQ(setsockopt(editor.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
  }
  void TearDown() override {
    // The listener stops first, so that no message comes in while the handlers and hooks behind it
    // are being removed.
    StopStatusListener();
    ClearStatusInfoHandlers();
    SetMultiscreenReplySender({});
    SetImageRemapHooks({});
    ZeloSetRemapDataSourceFactory(nullptr);
    ZeloSetRemapFrameStep(nullptr);
    ZeloResetRemapDataSource();
  }
  // With set true the text goes out as an edit, with false as a retrieval. A failed ASSERT leaves
  // only this helper, and the test itself goes on.
  void send(const std::string& text, bool set) {
    const auto m = BuildContentEditorMessage(text, set);
    ASSERT_TRUE(m);
    ASSERT_TRUE(editor.sendTo(port, m->data(), m->size()));
  }
  // Runs frames until a whole reply arrives; its parts.
  std::vector<std::string> reply() {
    const auto end = std::chrono::steady_clock::now() + testkit::kWaitDeadline;
    while (std::chrono::steady_clock::now() < end) {
      // A frame runs on each pass, and the receive below waits just 5 ms, so frames keep coming
      // while the answer is outstanding.
      RefreshRemapConfigurations();
      std::optional<testkit::Datagram> d = editor.receive(std::chrono::milliseconds(5));
      if (!d) continue;
      const std::vector<uint8_t>& m = d->bytes;
      EXPECT_TRUE(IsStatusMessage(m.data(), m.size()));
      EXPECT_EQ(m[kStatusOpcodeByte], kOpContentEditorReply);
      EXPECT_EQ(d->fromPort, port) << "answered from the status port";
      // A 1 in byte 12 marks one part of a long answer: its length is in bytes 14 and 15, high
      // byte first, and its data starts at byte 16. The length used is never more than what
      // arrived after the header.
      if (m[12] == 1) {
        const size_t n = std::min<size_t>(StatusBE16(&m[14]), m.size() - 16);
        // The collector gives a result only when the answer is complete; until then the loop
        // fetches the next part. The text ends at the first zero byte, if there is one.
        if (auto whole = collector.handleMsg(m.data() + 16, n))
          return SplitMultiscreenText(std::string(reinterpret_cast<const char*>(whole->data()),
                                                  strnlen(reinterpret_cast<const char*>(whole->data()), whole->size())));
        continue;
      }
      return SplitMultiscreenText(ContentEditorText(m.data(), m.size()));
    }
    // The deadline passed without a whole answer. The empty list makes the callers' checks on the
    // number of parts fail.
    return {};
  }
  // A text that does not parse fails the test with the parser's error and the text itself, then
  // yields an empty value so that the caller can carry on.
  static Value Plist(const std::string& text) {
    std::string error;
    auto v = parsePropertyList(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
    EXPECT_TRUE(v) << error << "\n" << text;
    return v ? *v : Value();
  }
  // The message key goes in twice, in the text before the property list and inside it. EditText(1,
  // "texGain", "0,0", "3.5") gives "multiscreen", "0,0" and the XML, parted by vertical tabs.
  static std::string EditText(int number, const std::string& itemkey, const std::string& msgkey, Value value) {
    const Value edit = Value::dictionary({{"edit_number", std::to_string(number)},
                                          {"itemkey", itemkey},
                                          {"msgkey", msgkey},
                                          {"value", std::move(value)},
                                          {"operation", "update"}});
    const auto xml = writePropertyList(edit, PlistFormat::Xml);
    return std::string("multiscreen\v") + msgkey + "\v" + std::string(xml->begin(), xml->end());
  }

  testkit::TempHome home;
  testkit::TempDir scratch;
  testkit::UdpPeer editor;
  ZvMsgNotificationDataCollector collector;
  uint16_t port = 0;
};

TEST_F(MultiscreenMessages, RetrievalsAreAnsweredAndEditsAcknowledgedAndSaved) {
  // Before the data source exists: answered empty, and it is asked for.
  send("multiscreen\v0,0", false);
  std::vector<std::string> parts = reply();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Plist(parts[2]).size(), 0u);
  ASSERT_TRUE(testkit::WaitFor([] {
    RefreshRemapConfigurations();
    return ZeloMultiscreenDataSource::shared() != nullptr;
  }));

  send("multiscreen\v0,0", false);
  parts = reply();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "multiscreen");
  EXPECT_EQ(parts[1], "0,0");
  Value top = Plist(parts[2]);
  // This test writes no remap file, so these counts describe what the data source starts with by
  // itself.
  EXPECT_EQ(top["configurations"].intValue(), 1);
  EXPECT_EQ(top["__object_count"].stringValue(), "2");

  send(EditText(1, "texGain", "0,0", "3.5"), true);
  parts = reply();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "0,0");
  EXPECT_EQ(Plist(parts[2])["edit_number"].stringValue(), "1");
  EXPECT_EQ(parts[3], "ack");
  // Python's own plist reader checks the saved file, so the result does not rest on the parser
  // under test.
  const auto r = Python(scratch,
                        "import plistlib, sys\nprint(plistlib.load(open(sys.argv[1], 'rb'))['texGain'])\n",
                        {SupportFilePath(kRemapFileName)});
  EXPECT_EQ(r.output, "3.5\n");

  // A new session ("0,0" again) numbers from 1 once more.
  send("multiscreen\v0,0", false);
  reply();
  send(EditText(1, "texGain", "0,0", "4"), true);
  EXPECT_EQ(reply().back(), "ack");
  // An acknowledgement alone does not prove that an edit was taken, since a refused one gets it
  // too. One more frame runs before the data is read.
  RefreshRemapConfigurations();
  EXPECT_EQ((*ZeloMultiscreenDataSource::shared()->dict())["texGain"].stringValue(), "4");
}

TEST_F(MultiscreenMessages, ALongAnswerComesInParts) {
  zelo::Array vertices;
  // 6000 vertices push the answer past kMaxSinglePayload, which the size check below confirms, so
  // reply has to go through the collector.
  for (int i = 0; i < 6000; ++i) vertices.emplace_back(RemapVertexText(i, i, 0, i, i));
  Value screen = RectScreen("{{0, 0}, {1, 1}}");
  screen.set("vertices", Value(vertices));
  ASSERT_TRUE(writePropertyListFile(Tree({Configuration({screen})}), SupportFilePath(kRemapFileName),
                                    PlistFormat::Xml));
  // The request only asks; the refresh after it makes the data source, with no message needed.
  ZeloRequestRemapDataSource();
  RefreshRemapConfigurations();
  send("multiscreen\v1,1", false);
  const std::vector<std::string> parts = reply();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_GT(parts[2].size(), kMaxSinglePayload);
  EXPECT_EQ(Plist(parts[2])["vertices"].size(), 6000u);
}

TEST_F(MultiscreenMessages, BadMessagesAreDroppedAndTheDataStays) {
  ZeloRequestRemapDataSource();
  RefreshRemapConfigurations();
  ASSERT_NE(ZeloMultiscreenDataSource::shared(), nullptr);
  const Value before = *ZeloMultiscreenDataSource::shared()->dict();
  // Capture starts after the set-up, so the counts below cover only the lines these four messages
  // cause.
  LogCapture log;
  send("multiscreen\v0,0\v<plist>not one", true);     // an edit that does not parse
  send("multiscreen", false);                            // a retrieval without its key
  send("somethingelse\v0,0", false);                      // not ours
  send(EditText(5, "configurations", "0,0", "a text"), true);  // acknowledged, refused when applied
  // The good edit is sent last, so an answer to one of the three before it would turn up here
  // first and fail the checks on the parts or the edit number.
  const std::vector<std::string> parts = reply();
  ASSERT_EQ(parts.size(), 4u) << "only the well-formed edit is answered";
  EXPECT_EQ(Plist(parts[2])["edit_number"].stringValue(), "5");
  RefreshRemapConfigurations();
  const std::string lines = log.take();
  EXPECT_EQ(Count(lines, "image remap edit from"), 1) << lines;
  EXPECT_EQ(Count(lines, "refused"), 1) << lines;
  EXPECT_EQ(*ZeloMultiscreenDataSource::shared()->dict(), before);
  // A short silence at the end shows that no late second answer follows.
  EXPECT_FALSE(editor.receive(std::chrono::milliseconds(100)));
}

}  // namespace
