// The DMX step over the real input store and the real scene under a sender
// faster than the frame rate: the frame's passes are capped, and the pass
// that reaches the cap applies the records it read to the layers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "control/DisplayObject.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "render/scene/TnScene.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using namespace scenetest;

constexpr int kBase = 31200;  // Art-Net universes of this test only
constexpr int kProfile = 19;

class SceneDmxFlood : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetSceneFrameHooks({});  // no play tick: the decoded records stay the scene's
    SetIntPref("DMX_MasterCount", 1);
    zelo::SetDmxInputProtocol(0);
    zelo::SetDmxBaseUniverse(kBase);
    scene.Start();
    scene.Render(0);  // makes layer 1
    zelo::DisplayHooks hooks;
    hooks.updateControls = [this](uint64_t, uint64_t, int, bool apply) {
      applied.push_back(apply);
      scene.UpdateControls(apply);
      if (onUpdate) onUpdate();
    };
    zelo::SetDisplayHooks(hooks);
    zelo::SelectDmxProfile(&display, kProfile);
    display.clearCountdown = 0;
    layer = zelo::GetDmxInputPatch().layers[0];
    // Frames an earlier test left queued are taken first.
    do {
      applied.clear();
      zelo::ApplyDmxInputFrame(&display);
    } while (applied.size() > 1);
    applied.clear();
  }
  void TearDown() override {
    zelo::SetDisplayHooks({});
    zelo::SetDmxBaseUniverse(0);
  }

  // A frame of layer 1's universe with its level (channel 1 of its block).
  void send(uint8_t level) {
    std::vector<uint8_t> p(18 + 512, 0);
    std::memcpy(p.data(), "Art-Net", 8);
    const int universe = kBase + static_cast<int>(layer.slot);
    p[9] = 0x50;
    p[14] = static_cast<uint8_t>(universe & 0xFF);
    p[15] = static_cast<uint8_t>(universe >> 8);
    p[16] = 0x02;  // 512 channels
    p[18 + layer.offset] = level;
    ASSERT_TRUE(zelo::StoreDmxDatagram(p.data(), p.size(), 0x0100007F, HostTimeNs()));
  }

  ScenePrefs prefs{1};
  FakeDecks decks;
  TnScene scene;
  zelo::DisplayObject display;
  zelo::DmxBlockAddress layer{};
  std::vector<bool> applied;
  std::function<void()> onUpdate;
};

// One more frame arrives during every pass, so the queue never drains: the
// frame runs eight control updates, and exactly the last applies the level
// that pass read (the eighth frame) to the layer.
TEST_F(SceneDmxFlood, TheCappedLastPassAppliesTheRecords) {
  TnLayer* l = scene.LayerAt(0);
  ASSERT_NE(l, nullptr);
  uint8_t next = 1;
  send(next++);
  send(next++);
  onUpdate = [&] { send(next++); };
  for (int frame = 0; frame < 2; ++frame) {
    applied.clear();
    zelo::ApplyDmxInputFrame(&display);
    ASSERT_EQ(applied.size(), static_cast<size_t>(zelo::kMaxDmxPassesPerFrame));
    for (size_t i = 0; i + 1 < applied.size(); ++i) EXPECT_FALSE(applied[i]) << frame << ": pass " << i;
    EXPECT_TRUE(applied.back()) << frame;
    EXPECT_FALSE(l->firstRecord);
    // The last pass read the eighth frame of this rendered frame.
    EXPECT_EQ(l->lastRecord[0], 8 * (frame + 1)) << frame;
  }
}

// Without a flood nothing changes: three queued frames give three updates,
// the last applying; with no input one update per frame, applying.
TEST_F(SceneDmxFlood, CaughtUpFramesApplyOnTheirLastUpdate) {
  for (uint8_t v : {10, 20, 30}) send(v);
  zelo::ApplyDmxInputFrame(&display);
  EXPECT_EQ(applied, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(scene.LayerAt(0)->lastRecord[0], 30);
  applied.clear();
  zelo::ApplyDmxInputFrame(&display);
  EXPECT_EQ(applied, (std::vector<bool>{true}));
}

}  // namespace
