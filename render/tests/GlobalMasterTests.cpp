// The global master: the control channel's hold and release tables, the
// audio offset, the global level with DMX panic, and the global surface of
// beginOutput read back from the GPU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "app/AppController.h"
#include "control/Dmx2Osc.h"
#include "render/scene/CustomLights.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MixOutput.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/MasterTestSupport.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tests/TestMixes.h"

namespace {

using mastertest::drainCommands;

// Timestamps are passed in as nanoseconds, so a hold of several seconds costs the tests no
// waiting.
constexpr uint64_t kSecond = 1'000'000'000;

class GlobalMaster : public ::testing::Test {
 protected:
  // The global master is one object shared by the tests, so a held value, forced dimmer or panic
  // setting left by one test has to be cleared before the next.
  void SetUp() override {
    gm = ZeloV4GlobalMaster::globalMaster();
    gm->resetControlState();
    gm->setForceDimmer(false);
    gm->DMXPanicOpensDimmer(false);
  }
  // Holds value from t0 for `held` ns, then releases it.
  void holdAndRelease(int value, uint64_t held, int parameter = 0) {
    uint8_t block[kGlobalBlockBytes] = {};
    block[0] = 255;
    block[1] = static_cast<uint8_t>(value);
    block[2] = static_cast<uint8_t>(parameter);
    gm->processDMX(block, t0);
    block[1] = 0;
    gm->processDMX(block, t0 + held);
  }
  mastertest::MasterFixture fx;
  ZeloV4GlobalMaster* gm = nullptr;
  uint64_t t0 = 100 * kSecond;
};

TEST_F(GlobalMaster, HoldTableNeedsMoreThanThreeSeconds) {
  // Two seconds of 250 queue nothing, four queue the quit command. drainCommands has to empty the
  // queue, or the next comparison would see the old command as well.
  holdAndRelease(250, 2 * kSecond);
  EXPECT_TRUE(drainCommands().empty());
  holdAndRelease(250, 4 * kSecond);
  EXPECT_EQ(drainCommands(), std::vector<int32_t>{zelo::kCmdQuit});
  holdAndRelease(240, 4 * kSecond);
  EXPECT_EQ(drainCommands(), std::vector<int32_t>{zelo::kCmdRescanMedia});
}

TEST_F(GlobalMaster, ReleaseTableWhateverTheHold) {
  struct Case {
    int value, parameter;
    // For 235 the parameter goes into the command's second byte, 57 + 3 * 256 = 825, whereas for
    // 202 a parameter of 9 leaves plain 62.
    int32_t command;
  } cases[] = {{201, 0, 61}, {202, 9, 62}, {220, 0, 55}, {235, 3, 57 + 768},
               {234, 0, 58}, {249, 0, 69}, {245, 0, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    holdAndRelease(c.value, 1, c.parameter);
    EXPECT_EQ(drainCommands(), std::vector<int32_t>{c.command});
  }
  holdAndRelease(201, 10 * kSecond);
  EXPECT_EQ(drainCommands(), std::vector<int32_t>{61});
}

TEST_F(GlobalMaster, ChangingValuesWithoutZeroQueuesNothingAndRestartsTheHold) {
  gm->processControlChannel(250, t0);
  // By now 250 has been held long enough for the quit command, but moving to 251 is not a release.
  // The clock restarts at 4 s, so the zero at 6 s ends a hold of 2 s, not 6.
  gm->processControlChannel(251, t0 + 4 * kSecond);
  EXPECT_TRUE(drainCommands().empty());
  EXPECT_EQ(gm->controlValue(), 251);
  EXPECT_EQ(gm->controlTime(), t0 + 4 * kSecond);
  gm->processControlChannel(0, t0 + 6 * kSecond);  // held 2 s only
  EXPECT_TRUE(drainCommands().empty());
}

// Kept at file scope because the hook's lambda captures nothing.
std::vector<bool> gPauses;

TEST_F(GlobalMaster, ConverterPausesAndResumes) {
  ZeloSetDmx2OscPauseHook([](bool paused) { gPauses.push_back(paused); });
  holdAndRelease(204, 1);
  holdAndRelease(205, 1);
  ZeloSetDmx2OscPauseHook(nullptr);
  EXPECT_EQ(gPauses, (std::vector<bool>{true, false}));
  EXPECT_TRUE(drainCommands().empty());
}

TEST_F(GlobalMaster, AudioOffsetFollowsTheParameterAndIsStoredOnce) {
  uint8_t block[kGlobalBlockBytes] = {};
  block[1] = 241;
  block[2] = 177;
  gm->processDMX(block, t0);
  // The value acts while it is held, with no release needed. The expected offsets fit (parameter -
  // 127) / 50: 177 gives 50 / 50 = 1 and 77 gives -50 / 50 = -1.
  EXPECT_FLOAT_EQ(ZeloAudioOffset(), 1.0f);
  EXPECT_EQ(GetPrefString("audio_offset"), "1.000");
  const uint8_t generation = GetPrefsGeneration();
  gm->processDMX(block, t0 + 1);  // unchanged: not stored again
  EXPECT_EQ(GetPrefsGeneration(), generation);
  block[2] = 77;
  gm->processDMX(block, t0 + 2);
  EXPECT_EQ(GetPrefString("audio_offset"), "-1.000");
}

TEST_F(GlobalMaster, ModeFlagsFollowTheHeldValue) {
  gm->processControlChannel(227, t0);
  EXPECT_TRUE(gm->modeFlag(227));
  EXPECT_FALSE(gm->modeFlag(221));
  gm->processControlChannel(0, t0 + 1);
  EXPECT_FALSE(gm->modeFlag(227));
}

TEST_F(GlobalMaster, LevelVolumeAndPanic) {
  uint8_t block[kGlobalBlockBytes] = {};
  block[0] = 51;
  block[4] = 200;
  gm->processDMX(block, t0);
  // The level is the first byte over 255, so 51 gives 0.2, while the volume in byte 4 is passed on
  // unscaled.
  EXPECT_NEAR(ZeloGlobalMasterLevel, 0.2f, 1e-6);
  EXPECT_EQ(ZeloMasterVolume.load(), 200);
  gm->setForceDimmer(true);
  gm->processDMX(block, t0);
  EXPECT_EQ(ZeloGlobalMasterLevel, 1.0f);
  // Forcing must be off again, or it would hide whether panic is what opens the dimmer below.
  gm->setForceDimmer(false);

  // Panic on and nothing received (the store is empty): the dimmer opens.
  block[0] = 0;
  gm->DMXPanicOpensDimmer(true);
  gm->processDMX(block, t0);
  EXPECT_EQ(ZeloGlobalMasterLevel, 1.0f);
  // Once DMX has been received, panic leaves the level to the block, so its 0 counts.
  mastertest::receiveDmxNow();
  gm->processDMX(block, t0);
  EXPECT_EQ(ZeloGlobalMasterLevel, 0.0f);
  gm->processDMX(nullptr, t0);  // ignored
  EXPECT_EQ(ZeloGlobalMasterLevel, 0.0f);
}

TEST_F(GlobalMaster, PreferencesAreReadOnEveryLookup) {
  SetIntPref("double_buffer_gs", 1);
  SetFloatPref("audio_offset", 0.25);
  // The call is made for its effect: the lookup itself reads the preferences, and the returned
  // pointer is not needed.
  ZeloV4GlobalMaster::globalMaster();
  EXPECT_FLOAT_EQ(ZeloAudioOffset(), 0.25f);
  SetIntPref("double_buffer_gs", 0);
  ZeloV4GlobalMaster::globalMaster();
}

// ---- The global surface

class GlobalSurface : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    world = rendertest::TestMix::make(0, 0, 0, 8, 6, 6);
    model.mixes[0] = world;
    gm = ZeloV4GlobalMaster::globalMaster();
  }
  mastertest::MasterFixture fx;
  // Declared before the model, which is given its address, so that it outlives the model.
  uint64_t generation = 0;
  rendertest::TestMixModel model{8, 6, &generation};
  std::shared_ptr<rendertest::TestMix> world;
  ZeloV4GlobalMaster* gm = nullptr;
  ZeloRenderingPass pass;
};

TEST_F(GlobalSurface, ClearedSurfaceWithPixelZeroAtTheCentreYDown) {
  zelo::ZeloClearColour().r.store(1);
  zelo::ZeloClearColour().g.store(0);
  zelo::ZeloClearColour().b.store(0);
  gm->setDoubleBuffered(false);
  gm->beginOutput(&pass);
  ZeloMTLImage* image = gm->surface(gm->currentSurface());
  ASSERT_TRUE(image->texture);
  EXPECT_EQ(image->label, "GlobalSurface");
  EXPECT_EQ(image->kind, 3);
  EXPECT_TRUE(image->depthTexture);
  EXPECT_EQ(pass.globalTexture, image->texture);
  EXPECT_EQ(pass.globalContext, pass.ownProgress.context);
  mglContext* cx = pass.globalContext;
  ASSERT_NE(cx, nullptr);
  // The backgrounds load the surface's projection from the global copy: it
  // is the one just set, not what a previous frame or nobody left there.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ZeloGlobalProjectionMatrix()[i], cx->projection[i]) << i;
  // Eight surface pixels span the clip width of 2, hence 2 / 8. With the origin in the centre of
  // the 8 x 6 surface, pixel (0, 0) lands on texel (4, 3) and (2, 1) on (6, 4), to the right and
  // further down.
  EXPECT_FLOAT_EQ(ZeloGlobalProjectionMatrix()[0], 2.0f / 8);
  // A one-pixel quad at surface pixel (0, 0) and one at (2, 1).
  mglSetTexture(ZeloWhiteTexel, 0, cx);
  cx->blendMode = 15;
  mglColor4f(cx, 0, 1, 0, 1);
  mglBegin(kMglQuads, cx);
  for (auto [x, y] : {std::pair{0.f, 0.f}, std::pair{2.f, 1.f}}) {
    mglTexCoord2f(cx, 0.5f, 0.5f);
    mglVertex2f(cx, x, y);
    mglVertex2f(cx, x + 1, y);
    mglVertex2f(cx, x + 1, y + 1);
    mglVertex2f(cx, x, y + 1);
  }
  mglEnd(cx);
  // The command buffer is kept in a local before the context ends, so that it can still be waited
  // on; reading back earlier could miss the quads.
  auto cb = cx->commandBuffer;
  mglEndContext(cx);
  cb->waitUntilCompleted();
  if (image->deepColour) GTEST_SKIP() << "deep colour surface";
  const auto px = rendertest::readBack(image->texture);
  EXPECT_EQ(rendertest::pixel(px, 8, 4, 3), (rendertest::Bgra{0, 255, 0, 255}));
  EXPECT_EQ(rendertest::pixel(px, 8, 6, 4), (rendertest::Bgra{0, 255, 0, 255}));
  EXPECT_EQ(rendertest::pixel(px, 8, 0, 0), (rendertest::Bgra{0, 0, 255, 0}));  // clear colour, alpha 0
}

TEST_F(GlobalSurface, DoubleBufferingAlternatesAndWorldChangesRecalculateOnce) {
  gm->setDoubleBuffered(true);
  gm->beginOutput(&pass);
  const int first = gm->currentSurface();
  mglEndContext(pass.globalContext);
  gm->beginOutput(&pass);
  EXPECT_NE(gm->currentSurface(), first);
  mglEndContext(pass.globalContext);
  gm->setDoubleBuffered(false);
  gm->beginOutput(&pass);
  EXPECT_EQ(gm->currentSurface(), 0);
  mglEndContext(pass.globalContext);
  gm->beginOutput(&pass);
  EXPECT_EQ(gm->currentSurface(), 0);
  mglEndContext(pass.globalContext);

  // The count is taken here to leave out recalculations by the earlier calls. One generation step
  // then gives one recalculation over two frames: the first call acts on the change, the second
  // finds nothing new.
  const int before = world->recalcs;
  ++generation;
  gm->beginOutput(&pass);
  mglEndContext(pass.globalContext);
  gm->beginOutput(&pass);
  mglEndContext(pass.globalContext);
  EXPECT_EQ(world->recalcs, before + 1);
}

}  // namespace

namespace {

TEST_F(GlobalMaster, CustomLightsTakeTheirBlocks) {
  // A light takes nine bytes from byte 5 on, so light 1 starts at byte 14. The angle is sent high
  // byte first, 0x12 and 0x34 making 0x1234, and an intensity without colour leaves a light
  // inactive.
  uint8_t block[kGlobalBlockBytes] = {};
  block[5] = 200;  // light 0: intensity, red
  block[6] = 255;
  block[10] = 0x12;  // first angle
  block[11] = 0x34;
  block[14] = 50;  // light 1: intensity but black
  gm->processDMX(block, t0);
  EXPECT_TRUE(CustomLights()[0].active);
  EXPECT_TRUE(CustomLights()[0].changed);
  EXPECT_EQ(CustomLights()[0].angle[0], 0x1234);
  EXPECT_FALSE(CustomLights()[1].active);
}

struct RecordingSource : RemapDataSource {
  // Static, because the source is handed over in a unique_ptr and the test keeps no pointer to it.
  static inline std::vector<std::string> calls;
  void configurations() override { calls.push_back("configurations"); }
  void finalise() override { calls.push_back("finalise"); }
  void prepareForMediaScan() override { calls.push_back("prepare"); }
};

TEST(RemapConfigurations, MadeOnRequestAndRefreshedAfterAMediaScan) {
  std::string path;
  ZeloResetRemapDataSource();
  ZeloSetRemapDataSourceFactory([&path](const std::string& p) {
    path = p;
    return std::make_unique<RecordingSource>();
  });
  RefreshRemapConfigurations();  // nobody asked: nothing made
  EXPECT_TRUE(RecordingSource::calls.empty());
  ZeloRequestRemapDataSource();
  RefreshRemapConfigurations();
  EXPECT_THAT(path, ::testing::EndsWith("/MultiScreenData.plist"));
  ZeloPrepareMediaScan();
  RefreshRemapConfigurations();
  RefreshRemapConfigurations();
  // Once a source exists, a refresh ends with finalise, but configurations runs just on the first
  // refresh and on the first one after a media scan is prepared. The three refreshes therefore
  // give two, two and one calls, with prepare after the first pair.
  EXPECT_EQ(RecordingSource::calls, (std::vector<std::string>{"configurations", "finalise", "prepare",
                                                              "configurations", "finalise", "finalise"}));
  ZeloResetRemapDataSource();
  // The factory holds a reference to the local path, so it must be removed before the test
  // returns.
  ZeloSetRemapDataSourceFactory(nullptr);
}

}  // namespace
