// The shared-texture input slots: names of servers and duplicates, reserved
// slots, the program's own servers, a full house, the source lists, and the
// frames of a real server of this process reaching a slot's texture.
#include <gtest/gtest.h>

#include <cstring>

#include "control/ZeloValueNode.h"
#include "inputs/LiveInputs.h"
#include "inputs/SharedTextureInputs.h"
#include "media/ZeloPixelBuffer.h"
#include "inputs/tests/VideoInputTestSupport.h"

namespace {

using namespace zelo;
using namespace vinputtest;

SyphonServerDescription Server(const std::string& app, const std::string& name, const std::string& uuid) {
  return {app, name, uuid, 0};  // pid 0: no segment behind it, so no frames
}

std::vector<std::string> TreeList() {
  ValueTreeLock lock;
  std::vector<std::string> out;
  if (ZeloValueNode* node = ZeloValueTreeFind("sources/syphon", false))
    for (const ZeloValueNode* e : node->Elements()) out.push_back(e->Text());
  return out;
}

class SyphonSlots : public GpuTest {
 protected:
  void TearDown() override { ShutdownSyphonInputs(); }
};

TEST_F(SyphonSlots, ServersTakeReservedThenFreeSlotsAndTheProgramsOwnAreLeftAlone) {
  CaptureStdout log;
  InitSyphonSystem(Value(Array{Value("Cam:Main 1"), Value("ZeloPlayer:Layer 2")}));
  ASSERT_TRUE(log.waitFor("initSyphonSystem reserved sources: Cam:Main 1, ZeloPlayer:Layer 2\n"));
  UpdateSyphonServers({Server("Cam", "Main", "b"), Server("Cam", "Main", "a"), Server("Deck", "", "c"),
                       Server("ZeloPlayer", "Output", "d"), Server("ZeloPlayer", "Layer 2", "e"),
                       Server("Zelo", "Global Output", "f")});
  // Sorted by application, name, then uuid: "a" is "Cam:Main", "b" the second.
  EXPECT_EQ(GetSyphonSlot(0)->serverName, "Cam:Main 1");
  EXPECT_EQ(GetSyphonSlot(0)->ident, 201);
  EXPECT_EQ(GetSyphonSlot(1)->serverName, "ZeloPlayer:Layer 2");  // reserved, so taken
  EXPECT_EQ(GetSyphonSlot(2)->serverName, "Cam:Main");
  EXPECT_EQ(GetSyphonSlot(3)->serverName, "Deck");
  for (int n = 4; n < kSyphonSlotCount; ++n) EXPECT_EQ(GetSyphonSlot(n)->serverName, "") << n;
  EXPECT_EQ(GetSyphonSlot(11)->ident, 212);
  EXPECT_FALSE(GetSyphonSlot(12));
  EXPECT_FALSE(GetSyphonSlot(-1));
  EXPECT_EQ(log.count("  adding syphon source '"), 4);

  const std::vector<std::string> all = {"Cam:Main",          "Cam:Main 1",         "Deck",
                                        "Zelo:Global Output", "ZeloPlayer:Layer 2", "ZeloPlayer:Output"};
  EXPECT_EQ(TreeList(), all);
  EXPECT_EQ(ListSyphonSourceNames(false), (std::vector<std::string>{"Cam:Main", "Cam:Main 1", "Deck"}));
  EXPECT_EQ(ListSyphonSourceNames(true), (std::vector<std::string>{"Cam:Main", "Cam:Main 1", "Deck",
                                                                   "ZeloPlayer:Layer 2", "ZeloPlayer:Output"}));

  // A slot without a server answers the zero texture and is kept alive.
  EXPECT_EQ(GetSyphonClientImage(5), GetZeroVideoTexture());
  EXPECT_EQ(GetSyphonSlot(5)->keepAlive, kSyphonKeepAlive);
  EXPECT_EQ(GetSyphonClientImage(12), nullptr);

  // "Deck" goes: its slot closes; the others stay.
  UpdateSyphonServers({Server("Cam", "Main", "b"), Server("Cam", "Main", "a"),
                       Server("ZeloPlayer", "Layer 2", "e")});
  EXPECT_EQ(log.count("  closing syphon source 'Deck'\n"), 1);
  EXPECT_EQ(GetSyphonSlot(3)->serverName, "");
  EXPECT_EQ(GetSyphonSlot(2)->serverName, "Cam:Main");
}

TEST_F(SyphonSlots, AServerFindingNoFreeSlotIsLoggedAndIgnored) {
  CaptureStdout log;
  InitSyphonSystem(Value());
  std::vector<SyphonServerDescription> many;
  for (int i = 0; i < 13; ++i) many.push_back(Server("App", "S" + std::to_string(10 + i), std::to_string(i)));
  UpdateSyphonServers(many);
  EXPECT_EQ(GetSyphonSlot(11)->serverName, "App:S21");
  EXPECT_EQ(log.count("found syphon source 'App:S22'\n"), 1);
  EXPECT_EQ(log.count("  adding syphon source 'App:S22'\n"), 0);
  EXPECT_EQ(ListSyphonSourceNames(false).size(), 13u);
}

TEST_F(SyphonSlots, AServerOfThisProcessReachesItsSlotsTextureWhileFetched) {
  auto server = SharedTextureServer::create("Camera");
  ASSERT_TRUE(server);
  auto paint = [&](uint8_t b, uint8_t g, uint8_t r) {
    return server->writeFrame(16, 8, false, [&](uint8_t* px, size_t rowBytes) {
      for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 16; ++x) {
          uint8_t* p = px + y * rowBytes + x * 4;
          p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
      return true;
    });
  };
  ASSERT_TRUE(paint(0, 0, 255));
  InitSyphonSystem(Value());
  std::vector<SyphonServerDescription> mine;
  for (const SyphonServerDescription& d : CurrentSyphonServers())
    if (d.pid == getpid()) mine.push_back(d);
  ASSERT_EQ(mine.size(), 1u);
  UpdateSyphonServers(mine);
  const std::string name = mine[0].appName + ":Camera";
  ASSERT_EQ(GetSyphonSlot(0)->serverName, name);
  ASSERT_TRUE(GetSyphonSlot(0)->hasClient);

  ASSERT_TRUE(testkit::WaitFor([&] {
    GetSyphonClientImage(0);  // keeps the slot alive
    return GetSyphonSlot(0)->hasFrame;
  }));
  const auto slot = *GetSyphonSlot(0);
  EXPECT_EQ(slot.width, 16);
  EXPECT_EQ(slot.height, 8);
  EXPECT_TRUE(slot.valid);
  std::shared_ptr<video_texture> vt = GetSyphonClientImage(0);
  ASSERT_NE(vt, GetZeroVideoTexture());
  auto texels = ReadTexels(*vt, 1);
  ASSERT_EQ(texels.size(), 4u);
  EXPECT_EQ(texels[0], 0);  // B
  EXPECT_EQ(texels[2], 255);  // R

  // A new frame raises the serial and changes the picture.
  const int32_t serial = slot.frameSerial;
  ASSERT_TRUE(paint(255, 0, 0));
  ASSERT_TRUE(testkit::WaitFor([&] {
    GetSyphonClientImage(0);
    return GetSyphonSlot(0)->frameSerial > serial;
  }));
  texels = ReadTexels(*GetSyphonClientImage(0), 1);
  EXPECT_EQ(texels[0], 255);

  // A frame above 7680 x 4320 pixels is logged and dropped: the slot keeps
  // its frame.
  CaptureStdout log;
  const int32_t before = GetSyphonSlot(0)->frameSerial;
  ASSERT_TRUE(server->writeFrame(33'177'601, 1, false, [](uint8_t*, size_t) { return true; }));
  EXPECT_TRUE(testkit::WaitFor([&] {
    GetSyphonClientImage(0);
    return log.count("### syphon slot 201: a frame of 33177601 x 1 with 132710404 bytes, dropped\n") == 1;
  })) << log.text();
  EXPECT_EQ(GetSyphonSlot(0)->frameSerial, before);

  // The server goes: its slot closes.
  server->stop();
  UpdateSyphonServers({});
  EXPECT_EQ(log.count("  closing syphon source '" + name + "'\n"), 1);
  EXPECT_FALSE(GetSyphonSlot(0)->hasClient);
  EXPECT_EQ(GetSyphonClientImage(0), GetZeroVideoTexture());
}

// A media wrapper holding a live-input frame gives it back to the inputs
// when it goes; a frame the inputs no longer hold is logged.
TEST(LiveInputFrames, AWrapperGivesItsFrameBackWhenItGoes) {
  InstallSyphonInputs();
  auto frame = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = frame;
  const int64_t before = LiveInputBufferCount();
  RetainLiveInputBuffer(frame, "test");
  auto* address = reinterpret_cast<media::SyphonImageWrapper*>(frame.get());
  frame.reset();
  EXPECT_EQ(LiveInputBufferCount(), before + 1);
  EXPECT_FALSE(watch.expired());  // the inputs hold it
  CaptureStdout log;
  {
    auto wrapper = media::ZeloPixelBuffer::withBuf(nullptr, 0, 0);
    wrapper->setSyphonWrap(address);
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(LiveInputBufferCount(), before);
  {
    auto wrapper = media::ZeloPixelBuffer::withBuf(nullptr, 0, 0);
    wrapper->setSyphonWrap(address);
  }
  EXPECT_EQ(log.count(": not held\n"), 1) << log.text();
  EXPECT_EQ(log.count("no live inputs to give frame"), 0) << log.text();
}

}  // namespace

namespace {

TEST(LocalTimeTexts, ShowTheLocalTimeOfDayToTheMillisecond) {
  const std::string text = zelo::LocalTimeText();
  ASSERT_EQ(text.size(), 12u) << text;
  int h = -1, m = -1, s = -1, ms = -1;
  ASSERT_EQ(std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms), 4) << text;
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const int shown = (h * 60 + m) * 60 + s, wall = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  // Within two seconds of the wall clock (across midnight too).
  EXPECT_LE(std::min(std::abs(shown - wall), 86400 - std::abs(shown - wall)), 2) << text;
}

}  // namespace
