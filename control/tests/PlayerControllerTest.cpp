// The clip player's tick on the default show (a server whose layer 1 is the
// preview deck at address 1 and layer 2 the program deck at address 82),
// with the play side and the scene-list playback as they run, the layer
// statuses written into the player's slots and decoded by the control
// layer: takes and their debounce, A/B program layers with preloading,
// kills, blackouts, gotos, the load wait, the layer records and the window
// reader.
#include "app/ZeloPlayerController.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "control/LayerProgress.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "core/tests/LogTestSupport.h"
#include "show/FadeCode.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/tests/QuietPlayFixture.h"

using zelo::DScenesPlaythread;
using zelo::ZeloPlayerController;
namespace lf = zelo::layer_field;

namespace {

constexpr uint64_t kTickUs = 16'667;

// A deck layer or the server: a recall puts the scene's clip on the layer's
// library and file channels, as a layer cell's recall does; fades are
// recorded (the test moves the level channel itself).
class DeckCell final : public QuietPlayFixture {
 public:
  explicit DeckCell(std::string n, size_t at = 0) : name(std::move(n)), address(at) {}

  std::string fixtureName() const override { return name; }
  void runFixture(const TCVal&, uint32_t) override { ++runs; }
  std::span<const uint8_t> dmxBuffer() const override {
    return std::span<const uint8_t>(frame).subspan(address);
  }
  void recallScene(const std::string& key, uint32_t) override { show(key); }
  // A take asks the preview for its stored data, then runs it on the
  // program: the key travels between the two.
  std::shared_ptr<const CueBytes> sceneDataForKey(const std::string& key) const override {
    *takeKey = key;
    return nullptr;
  }
  void executeProgramScene(int32_t, const std::shared_ptr<ZvCueData>&, uint32_t, float) override {
    ++programRecalls;
    show(*takeKey);
  }
  void fullOpacityAndVolumeIfNeeded() override { ++fullOpacity; }
  void snapToZeroThenFadeIn(float s) override { snaps.push_back(s); }
  void fadeIn(double s) override { fadeIns.push_back(s); }
  void fadeOut(double s) override {
    fadeOuts.push_back(s);
    fading = true;
  }
  bool isFadingOut() const override { return fading; }
  bool isFadingOutAndNotAtFull() const override { return fading; }

  void show(const std::string& key) {
    lastKey = key;
    const uint16_t media = mediaOf ? mediaOf(key) : 0;
    frame[address] = 255;  // level
    frame[address + 6] = static_cast<uint8_t>(media >> 8);
    frame[address + 7] = static_cast<uint8_t>(media);
  }
  uint8_t& at(size_t channel) { return frame[address + channel]; }

  std::string name;
  size_t address;
  std::array<uint8_t, 512> frame{};
  std::function<uint16_t(const std::string&)> mediaOf;
  std::shared_ptr<std::string> takeKey = std::make_shared<std::string>();
  std::string lastKey;
  int runs = 0, programRecalls = 0, fullOpacity = 0;
  std::vector<float> snaps;
  std::vector<double> fadeIns, fadeOuts;
  bool fading = false;
};

// One layer's status as the render side reports it.
struct Status {
  uint16_t media = 0;
  double length = 0, playhead = 0, in = 0, out = 0;  // seconds
  double fps = 0;
  uint8_t flags = 0;
};

class PlayerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    zelo::control::InstallLayerStatusServices();
    engine.setHooks({});
    engine.reset();
    engine.setPlaythreadLock(&zelo::PlaythreadLock());

    side.setUp(nullptr);
    server = std::make_shared<DeckCell>("Server", 0);
    preview = std::make_shared<DeckCell>("Layer 1", 0);
    program = std::make_shared<DeckCell>("Layer 2", 81);
    for (auto* c : {preview.get(), program.get()})
      c->mediaOf = [this](const std::string& k) { return mediaOf(k); };
    program->takeKey = preview->takeKey;
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    zelo::PlayHooks ph;
    ph.setLastRecalledSceneKey = [this](uint64_t key) { engine.setLastRecalledSceneKey(key); };
    side.setHooks(ph);
    zelo::PlaySide::setInstance(&side);
    side.runPlayThread(true);

    zelo::ScenesPlaythreadHooks h;
    h.recallScene = [this](const std::string& key, uint32_t mode) {
      side.recallScene(std::optional<std::string>(key), nullptr, mode);
    };
    h.postNotification = [this](const zelo::Value& info) { notifications.push_back(info); };
    engine.setHooks(h);
    zelo::InstallPlayerTakeHooks(side, controller);
    engine.editHooks([this](zelo::ScenesPlaythreadHooks& hooks) {
      hooks.showStatusText = [this](const std::string& t) { status.push_back(t); };
    });

    controller.setClocks({[this] { return wallUs; }, [this] { return hostNs; }});
    controller.setStatusTextSink([this](const std::string& t) { status.push_back(t); });
    controller.setPreviewActive(true);
    ZeloPlayerController::setInstance(&controller);
  }
  void TearDown() override {
    ZeloPlayerController::setInstance(nullptr);
    engine.setHooks({});
    side.tearDown();
    zelo::PlaySide::setInstance(nullptr);
  }

  // Scene n: unique id 100 + n, row n, file 0x0101 + n, a 10 s clip.
  std::shared_ptr<DScene> addScene() {
    auto s = std::make_shared<DScene>();
    const int64_t row = static_cast<int64_t>(scenes.size());
    s->setUniqueID(100 + row);
    s->setSortIndex(row);
    s->setCueNum(static_cast<uint32_t>((row + 1) * 100));
    s->setFilenum(0x0101 + static_cast<int32_t>(row));
    s->setClipLengthFrames(300);
    s->setOutFrameDmx(65535);
    s->setFileFPS_float(30);
    scenes.push_back(s);
    return s;
  }
  void build() { engine.initScenes(scenes); }
  uint16_t mediaOf(const std::string& key) {
    if (key.empty()) return 0;
    const auto* e = engine.sceneMapEntryForUniqueID(std::stoull(key));
    return e ? static_cast<uint16_t>(e->filenum) : 0;
  }
  void recallPreview(uint64_t id) {
    side.recallScene(std::optional<std::string>(std::to_string(id)), nullptr, 0x20);
  }

  void setStatus(int layer, const Status& s) { statuses[layer] = s; }
  void writeStatuses() {
    uint8_t details[3][192] = {};
    uint8_t infos[3][24] = {};
    const uint8_t* d[3];
    const uint8_t* m[3];
    for (int i = 0; i < 3; ++i) {
      zelo::control::LayerDetail detail;
      const Status& s = statuses[i];
      detail.texlib = static_cast<uint8_t>(s.media >> 8);
      detail.texnum = static_cast<uint8_t>(s.media);
      detail.level = 255;  // the layer reports its applied level; the decks' layers are up
      zelo::control::PutStatusBE32(detail.length, static_cast<uint32_t>(s.length * 256));
      zelo::control::PutStatusBE32(detail.posn, static_cast<uint32_t>(s.playhead * 256));
      zelo::control::PutStatusBE32(detail.in_pt, static_cast<uint32_t>(s.in * 256));
      zelo::control::PutStatusBE32(detail.out_pt, static_cast<uint32_t>(s.out * 256));
      zelo::control::PutStatusBE16(detail.file_fps, static_cast<uint16_t>(s.fps * 256));
      std::memcpy(details[i], &detail, sizeof detail);
      infos[i][6] = s.flags;
      d[i] = details[i];
      m[i] = infos[i];
    }
    controller.updateLayerStatus(d, m);
  }
  // A layer showing a scene's clip, 10 s long, at a playhead.
  Status showing(uint64_t id, double playhead = 1, double fps = 30) {
    return Status{mediaOf(std::to_string(id)), 10, playhead, 0, 10, fps, 0};
  }

  void tick() {
    wallUs += kTickUs;
    hostNs += kTickUs * 1000;
    writeStatuses();
    int size = 0;
    zelo::RunPlayerControllerTick(0, &size, block.data());
    ASSERT_EQ(size, 252);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // As the take button does: pending commands go, then the take.
  void take(uint64_t clip = 0) {
    hostNs += 1'000'000'000;  // well clear of the last take
    controller.resetPendingCommands();
    controller.manualTake(clip);
  }
  const uint8_t* record(int n) const { return block.data() + 84 * n; }
  uint8_t* programRecord() { return controller.layerBlock().layers[controller.activeProgramLayer()].bytes; }
  // Takes scene id onto a layer that already shows it: the program plays.
  void takeToPlaying(uint64_t id) {
    recallPreview(id);
    take();
    tick();
    setStatus(controller.activeProgramLayer(), showing(id));
    tick();
    ASSERT_EQ(controller.programState(), zelo::kProgramPlaying);
  }

  DScenesPlaythread& engine = DScenesPlaythread::instance();
  zelo::PlaySide side;
  ZeloPlayerController controller;
  std::shared_ptr<DeckCell> server, preview, program;
  std::vector<std::shared_ptr<DScene>> scenes;
  std::vector<zelo::Value> notifications;
  std::vector<std::string> status;
  Status statuses[3];
  std::array<uint8_t, 252> block{};
  uint64_t wallUs = 1'000'000'000;
  uint64_t hostNs = 50'000'000'000;
};

}  // namespace

// ---- Layer status decoding ----

// The clip player's view of a progress: the DMX frame factor of a clip.
TEST(LayerProgressTest, FrameFactorOfTheClipPlayer) {
  zelo::control::InstallLayerStatusServices();
  zelo::control::LayerDetail d;
  d.level = 255;
  d.texlib = 3;
  d.texnum = 7;
  zelo::control::PutStatusBE32(d.length, 2560);
  zelo::control::PutStatusBE16(d.file_fps, 30 * 256);
  zelo::LayerProgressInfo p{};
  zelo::control::DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_FLOAT_EQ(ZeloPlayerController::frameFactor(p), 30.0f * 65536 / 300);
  zelo::control::PutStatusBE16(d.file_fps, 128);  // 0.5 fps
  zelo::control::DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_EQ(ZeloPlayerController::frameFactor(p), 0);
  zelo::control::PutStatusBE16(d.file_fps, 30 * 256);
  zelo::control::PutStatusBE32(d.length, 8);  // at most one frame
  zelo::control::DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_EQ(ZeloPlayerController::frameFactor(p), 0);
  d.level = 0;  // a layer that is down has no usable timing
  zelo::control::PutStatusBE32(d.length, 2560);
  zelo::control::DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_EQ(ZeloPlayerController::frameFactor(p), 0);
}

// ---- Takes ----

TEST_F(PlayerControllerTest, TakesSwapTheProgramLayersAndCrossfade) {
  auto a = addScene();
  a->setFadeInTime(SecondsToFadeCode(0.5f));
  addScene();
  build();

  // Nothing preloaded: the first take crossfades at once.
  logtest::CaptureStdout out;
  recallPreview(100);
  take();
  tick();
  EXPECT_NE(out.take().find("IMMEDIATE take program without preload"), std::string::npos);
  EXPECT_EQ(controller.activeProgramLayer(), 2);
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhaseCrossfading);
  EXPECT_EQ(engine.programSceneUniqueID(), 100u);
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u) << "no link: the preview empties";
  ASSERT_FALSE(notifications.empty());
  EXPECT_EQ(notifications.back()["NullOutPreview"].stringValue(), "1");
  EXPECT_EQ(zelo::ReadControlU16(record(2) + lf::kLibrary), 0x0101) << "the new program layer has the clip";
  EXPECT_EQ(zelo::ReadControlU16(record(1) + lf::kLibrary), 0xFFFF) << "the old one lets go";
  ASSERT_EQ(program->snaps.size(), 1u);
  EXPECT_NEAR(program->snaps[0], FadeCodeToSeconds(SecondsToFadeCode(0.5f)), 0.02);

  // The crossfade lasts the fade-in plus 0.066 s.
  int n = 0;
  while (controller.layerPhase() == zelo::kLayerPhaseCrossfading && n < 100) {
    tick();
    ++n;
  }
  EXPECT_NEAR(n * kTickUs * 1e-6, program->snaps[0] + 0.066, kTickUs * 1e-6);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhaseIdle);

  // The next preview is preloaded on the idle layer (1) ...
  recallPreview(101);
  tick();
  const uint8_t* idle = record(1);
  EXPECT_EQ(zelo::ReadControlU16(idle + lf::kLibrary), 0x0102);
  EXPECT_EQ(idle[lf::kPlayMode], 80);
  EXPECT_EQ(idle[lf::kLevel], 0);
  EXPECT_EQ(idle[lf::kTransitionTime], 0);
  EXPECT_EQ(idle[50], 33);
  EXPECT_EQ(idle[51], 2);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhasePreloading);
  EXPECT_EQ(zelo::ReadControlU16(record(0) + lf::kLibrary), 0xFFFF) << "the preview waits for the preload";
  setStatus(1, showing(101));
  setStatus(0, showing(101));
  tick();
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhasePreloaded);
  EXPECT_EQ(zelo::ReadControlU16(record(0) + lf::kLibrary), 0x0102);
  EXPECT_EQ(record(0)[lf::kLevel], 255);

  // ... and a crossfade take of it swaps back to layer 1 at once.
  controller.setTakeSliders(-static_cast<int32_t>(SecondsToFadeCode(1)), 0, 1);
  take();
  EXPECT_EQ(controller.takeAction(), zelo::kTakeCrossfade);
  tick();
  EXPECT_EQ(controller.activeProgramLayer(), 1);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhaseCrossfading);
  EXPECT_NEAR(controller.otherLayerXfadeCountdown(), 1.0 + 0.066, 0.02)
      << "max(fade-in 0, take crossfade 1 s)";
  EXPECT_EQ(record(1)[lf::kTransitionTime], SecondsToFadeCode(1));
}

TEST_F(PlayerControllerTest, RetakingTheProgramSceneRestartsIt) {
  addScene();
  build();
  takeToPlaying(100);
  const int layer = controller.activeProgramLayer();
  const int before = program->programRecalls;
  take(100);  // the program scene again
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramCutting);
  EXPECT_EQ(controller.activeProgramLayer(), layer) << "no swap";
  EXPECT_EQ(program->programRecalls, before + 1);
  EXPECT_EQ(programRecord()[lf::kPlayMode], 250) << "a restart";
}

TEST_F(PlayerControllerTest, TakesTooCloseTogetherAreDropped) {
  addScene();
  addScene();
  addScene();
  build();
  zelo::UserDefaults::standard().set("take_trace_time", zelo::Value(0.01));
  controller.finishLoadingShowData(nullptr);
  zelo::UserDefaults::standard().remove("take_trace_time");

  recallPreview(100);
  take();
  tick();
  ASSERT_EQ(engine.programSceneUniqueID(), 100u);
  logtest::CaptureStdout out;
  recallPreview(101);
  hostNs += 30'000'000 - kTickUs * 1000;  // 30 ms after the take, counting the tick
  controller.manualTake(0);
  tick();
  std::string log = out.take();
  EXPECT_NE(log.find(" aborting take"), std::string::npos);
  EXPECT_EQ(engine.programSceneUniqueID(), 100u);
  EXPECT_FALSE(controller.isTakePending());

  hostNs += 30'000'000 - kTickUs * 1000;  // 60 ms after the first
  logtest::CaptureStdout again;
  controller.manualTake(0);
  tick();
  log = again.take();
  EXPECT_EQ(log.find(" aborting take"), std::string::npos);
  EXPECT_NE(log.find("####### possible take error!"), std::string::npos);
  EXPECT_NE(log.find("### manualTake keypress/click/synchronizedCmd at"), std::string::npos);
  EXPECT_EQ(engine.programSceneUniqueID(), 101u);
  controller.finishLoadingShowData(nullptr);  // tracing off again
}

// ---- Texture transitions ----

// A scene that brings a texture transition ("Transition" 1-249 with a
// "Transition Time") changes the clip on the program layer that shows the
// outgoing one, whose record keeps the scene's type and time until the
// layer shows the new clip: the layer's transition slot runs the effect
// between the two pictures. The clip preloaded on the idle layer lets go and
// no level crossfade runs.
TEST_F(PlayerControllerTest, ASceneWithATextureTransitionChangesTheClipOnTheProgramLayer) {
  addScene();
  addScene();
  build();
  takeToPlaying(100);
  const int layer = controller.activeProgramLayer();
  const int idle = 3 - layer;
  ticks(6);  // the take's crossfade runs out
  recallPreview(101);
  tick();
  setStatus(idle, showing(101));
  tick();
  ASSERT_EQ(controller.layerPhase(), zelo::kLayerPhasePreloaded);

  const uint8_t twoSeconds = SecondsToFadeCode(2);
  program->at(18) = 7;  // "Transition"
  program->at(19) = twoSeconds;
  const size_t snaps = program->snaps.size();
  take();
  tick();
  EXPECT_EQ(controller.activeProgramLayer(), layer) << "no swap";
  EXPECT_EQ(engine.programSceneUniqueID(), 101u);
  EXPECT_EQ(zelo::ReadControlU16(record(layer) + lf::kLibrary), 0x0102);
  EXPECT_EQ(record(layer)[lf::kTransitionType], 7);
  EXPECT_EQ(record(layer)[lf::kTransitionTime], twoSeconds) << "the scene's time, not the take's cut";
  EXPECT_EQ(zelo::ReadControlU16(record(idle) + lf::kLibrary), 0xFFFF);
  EXPECT_EQ(record(idle)[lf::kLevel], 0);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhaseIdle);
  EXPECT_EQ(program->snaps.size(), snaps) << "no level crossfade";

  program->at(19) = 0;  // a later change of the channel waits for the switch
  ticks(3);
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  EXPECT_EQ(record(layer)[lf::kTransitionType], 7);
  EXPECT_EQ(record(layer)[lf::kTransitionTime], twoSeconds);
  setStatus(layer, showing(101));
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramPlaying);
  EXPECT_EQ(record(layer)[lf::kTransitionType], 255) << "the player's own type once the clip changed";
  EXPECT_EQ(record(layer)[lf::kTransitionTime], 0);

  // The next preview is preloaded on the idle layer again.
  recallPreview(100);
  tick();
  EXPECT_EQ(zelo::ReadControlU16(record(idle) + lf::kLibrary), 0x0101);
  EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhasePreloading);
}

// Takes that keep the A/B crossfade: no texture transition (none, a
// built-in curve, no time), the same clip again, and a take out of a
// blackout, which has no outgoing picture.
TEST_F(PlayerControllerTest, TakesWithoutATextureTransitionSwapTheLayers) {
  addScene();
  addScene();
  addScene()->setFilenum(0x0101);  // the clip of scene 100
  build();
  takeToPlaying(100);
  ticks(6);
  struct Case {
    const char* what;
    uint64_t scene;
    uint8_t type, time;
    bool afterBlackout;
  };
  const uint8_t code = SecondsToFadeCode(2);
  uint64_t shown = 100;
  for (const Case& c : {Case{"none", 101, 0, code, false}, Case{"built-in curve", 100, 250, code, false},
                        Case{"no time", 101, 7, 0, false}, Case{"same clip", 102, 7, code, false},
                        Case{"after a blackout", 101, 7, code, true}}) {
    SCOPED_TRACE(c.what);
    if (c.scene == 102 && shown != 100) {
      takeToPlaying(100);
      ticks(6);
      shown = 100;
    }
    const int layer = controller.activeProgramLayer();
    program->at(18) = c.type;
    program->at(19) = c.time;
    setStatus(layer, showing(shown, 5));
    recallPreview(c.scene);
    controller.setTakeSliders(c.afterBlackout ? SecondsToFadeCode(0.1f) : 0, 0, 1);
    take();
    for (int n = 0; n < 30 && engine.programSceneUniqueID() != c.scene; ++n) tick();
    ASSERT_EQ(engine.programSceneUniqueID(), c.scene);
    EXPECT_EQ(controller.activeProgramLayer(), 3 - layer);
    EXPECT_EQ(controller.layerBlock().layers[layer].bytes[lf::kTransitionType], 255);
    EXPECT_EQ(programRecord()[lf::kTransitionType], 255);
    controller.setTakeSliders(0, 0, 1);
    setStatus(controller.activeProgramLayer(), showing(c.scene));
    ticks(6);  // the crossfade runs out
    shown = c.scene;
  }
}

// ---- Kill ----

TEST_F(PlayerControllerTest, KillFadesTheProgramOutAndEndsIt) {
  addScene();
  build();
  controller.requestKill();
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramIdle) << "nothing to kill";
  EXPECT_TRUE(program->fadeOuts.empty());

  takeToPlaying(100);
  controller.setTakeSliders(0, 0, 2.5f);
  controller.requestKill();
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramKilling);
  ASSERT_FALSE(program->fadeOuts.empty());
  EXPECT_EQ(program->fadeOuts.back(), 2.5);
  const size_t fades = program->fadeOuts.size();
  controller.requestKill();  // a second kill while killing changes nothing
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramKilling);
  EXPECT_EQ(program->fadeOuts.size(), fades + 1) << "only the killing state's own fade";

  program->at(0) = 1;  // the fade reached the bottom
  tick();
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramIdle);
  EXPECT_FALSE(controller.isProgramActive());
  EXPECT_EQ(engine.programSceneUniqueID(), 0u);
  EXPECT_EQ(engine.previewSceneUniqueID(), 100u) << "the killed scene is back on preview";
}

TEST_F(PlayerControllerTest, ALinkAtTheEndWithNoPreviewFadesOutByTheKillTime) {
  addScene()->setLinkEnable(true);
  build();
  takeToPlaying(100);
  engine.resetPreviewSceneKey();
  controller.setTakeSliders(0, 0, 1.5f);
  setStatus(controller.activeProgramLayer(), showing(100, 10));  // at the out point
  ticks(4);
  EXPECT_EQ(controller.programState(), zelo::kProgramKilling);
  ASSERT_FALSE(program->fadeOuts.empty());
  EXPECT_EQ(program->fadeOuts.front(), 1.5);
}

// ---- Blackout, manual fade-out, goto ----

TEST_F(PlayerControllerTest, TakeAfterBlackoutHoldsTheClipAndCutsAfterTheDelay) {
  addScene();
  addScene();
  build();
  takeToPlaying(100);
  program->at(10) = 0x00;  // in frame 0
  program->at(12) = 0xFF;  // out frame 0xFFFF
  program->at(13) = 0xFF;
  setStatus(controller.activeProgramLayer(), showing(100, 5));  // mid-clip
  tick();
  recallPreview(101);
  controller.setTakeSliders(SecondsToFadeCode(0.5f), 0, 1);
  take();
  EXPECT_EQ(controller.takeAction(), zelo::kTakeAfterBlackout);
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramBlackout);
  EXPECT_EQ(program->fadeOuts.back(), 0) << "snapped out at once";
  EXPECT_TRUE(controller.useBlackoutOutFrame());
  // Half way through 300 frames: 32768, plus the one the playhead rule adds.
  EXPECT_EQ(controller.blackoutOutFrame(), 32769);
  tick();
  EXPECT_EQ(programRecord()[lf::kPlayMode], 20);
  EXPECT_EQ(zelo::ReadControlU16(programRecord() + lf::kOutFrame), 32769) << "held where the blackout began";

  int n = 1;
  while (engine.programSceneUniqueID() == 100 && n < 100) {
    tick();
    ++n;
  }
  EXPECT_NEAR(n * kTickUs * 1e-6, FadeCodeToSeconds(SecondsToFadeCode(0.5f)), 2 * kTickUs * 1e-6);
  EXPECT_EQ(engine.programSceneUniqueID(), 101u);
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  EXPECT_EQ(programRecord()[lf::kTransitionTime], 255) << "taken as a cut";
}

// A manual fade-out take whose fade-out time went away before the tick:
// taken after a blackout (take value 0 or more) or at once (negative).
TEST_F(PlayerControllerTest, AManualFadeOutThatLostItsTimeDoesNotGetStuck) {
  for (const auto& [slider, state] :
       {std::pair{0, int32_t{zelo::kProgramBlackout}}, std::pair{-10, int32_t{zelo::kProgramLoading}}}) {
    SCOPED_TRACE(slider);
    scenes.clear();
    addScene();
    addScene();
    build();
    engine.resetPreviewAndProgramSceneKeys();
    controller.setTakeSliders(0, 0, 1);
    takeToPlaying(100);
    recallPreview(101);
    controller.setTakeSliders(0, 1.0f, 1);
    take();
    ASSERT_EQ(controller.takeAction(), zelo::kTakeManualFadeOut);
    controller.setTakeSliders(slider, 0, 1);
    logtest::CaptureStdout out;
    tick();
    EXPECT_NE(out.take().find("something changed during kTakeManualFadeOut... don't get stuck here"),
              std::string::npos);
    EXPECT_EQ(controller.programState(), state);
    // Back to nothing on program for the next case.
    controller.requestKill();
    tick();
    program->at(0) = 1;
    ticks(3);
    program->fading = false;
  }
}

TEST_F(PlayerControllerTest, GotoPlayModesAndTheirOutcome) {
  struct Case {
    int32_t seconds, mode;
  };
  for (const Case c : {Case{5, 240}, Case{10, 241}, Case{15, 242}, Case{20, 243}, Case{30, 244},
                       Case{250, 250}, Case{7, 0}}) {
    zelo::PlayerRec rec;
    controller.requestGoto(0);
    controller.resetPendingCommands();
    controller.programGotoTime(c.seconds, rec);
    EXPECT_EQ(controller.pendingGotoPlaymode(), c.mode) << c.seconds;
    EXPECT_TRUE(rec.cutDue);
    EXPECT_EQ(controller.programState(), zelo::kProgramCutting);
  }
  controller.setProgramState(zelo::kProgramIdle);

  addScene();
  build();
  takeToPlaying(100);
  setStatus(controller.activeProgramLayer(), showing(100, 1));
  controller.requestGoto(5);
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramCutting);
  EXPECT_EQ(programRecord()[lf::kPlayMode], 240);
  // The layer jumps to 5 s before the out frame: reached.
  setStatus(controller.activeProgramLayer(), showing(100, 5.0 - 1.0 / 30));
  tick();
  EXPECT_EQ(controller.programGotoSucceeded(), 5);
  EXPECT_EQ(controller.pendingGotoTime(), 0);
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);

  // A goto the layer never follows is given up after 10 ticks.
  ticks(20);
  controller.requestGoto(10);
  tick();
  ASSERT_EQ(controller.programState(), zelo::kProgramCutting);
  ticks(9);
  EXPECT_EQ(controller.programState(), zelo::kProgramCutting);
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  EXPECT_EQ(controller.pendingGotoTime(), 0);
}

// ---- Load wait ----

TEST_F(PlayerControllerTest, ALongLoadWarnsThenTimesOut) {
  addScene();
  build();
  recallPreview(100);
  take();
  tick();
  ASSERT_EQ(controller.programState(), zelo::kProgramLoading);
  setStatus(controller.activeProgramLayer(), Status{0, 0, 0, 0, 0, 0, 0x10});  // loading, nothing shown
  ticks(149);
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Warning: long file load time (0.25 seconds)\n");
  EXPECT_EQ(status.back(), "Warning: long file load time (2.48 seconds)\n");
  status.clear();
  logtest::CaptureStdout out;
  tick();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], "Warning: timed out waiting for file to load (2.50 seconds)\n");
  EXPECT_EQ(controller.programState(), zelo::kProgramLoading);
  tick();
  EXPECT_EQ(controller.programState(), zelo::kProgramPlaying);
  EXPECT_EQ(status.size(), 1u) << "the time-out text comes once";
}

// ---- Records ----

TEST_F(PlayerControllerTest, ProgramRecordOverrides) {
  addScene();
  build();
  takeToPlaying(100);
  program->at(0) = 0;  // the program level maps to 0
  for (int c = 1; c <= 5; ++c) program->at(c) = 0x80;
  tick();
  const uint8_t* r = programRecord();
  EXPECT_EQ(r[lf::kLevel], 1);
  for (int b = 1; b <= 6; ++b) EXPECT_EQ(r[b], 0) << b;
  EXPECT_EQ(r[7], 0x80) << "bytes after 6 stay";
  EXPECT_EQ(r[50], 31);
  EXPECT_EQ(r[51], 10);

  // Paused, scrubbing the out handle: the scrub frame becomes the out frame.
  controller.pause(false);
  controller.setScrubTarget(false, 2);
  controller.scrub(false, 0x1234);
  tick();
  EXPECT_EQ(programRecord()[lf::kPlayMode], 90);
  EXPECT_EQ(zelo::ReadControlU16(programRecord() + lf::kOutFrame), 0x1234);
  // Dragging the in handle parks at the in frame; the end of a drag keeps
  // the park.
  controller.setScrubTarget(false, 1);
  controller.scrub(false, 0x1234);
  controller.endScrubbing();
  tick();
  EXPECT_EQ(programRecord()[lf::kPlayMode], 80);
  EXPECT_EQ(zelo::ReadControlU16(programRecord() + lf::kInFrame), 0x1234);
  EXPECT_EQ(controller.deck(false).inFrameDmx, 0) << "the deck keeps the fixture's in frame";
}

TEST_F(PlayerControllerTest, PreviewClipsWithoutMediaAreNeverPreloaded) {
  addScene();
  build();
  for (uint16_t media : {uint16_t{0}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(media);
    preview->at(6) = static_cast<uint8_t>(media >> 8);
    preview->at(7) = static_cast<uint8_t>(media);
    ticks(3);
    EXPECT_EQ(record(0)[lf::kLevel], 0);
    EXPECT_EQ(controller.layerPhase(), zelo::kLayerPhaseIdle);
    EXPECT_NE(record(1)[50], 33);
    EXPECT_NE(record(2)[50], 33);
  }

  // A preview record that disagrees with the scene list is logged.
  recallPreview(100);
  preview->at(7) = 0x55;
  logtest::FloodFilterOff everyLine;
  logtest::CaptureStdout out;
  tick();
  EXPECT_NE(out.take().find("ERROR: mismatch previewMedia 341 expectedPreviewMedia 257"), std::string::npos);
}

// ---- Bad input ----

TEST_F(PlayerControllerTest, GarbageStatusesAndAServerWithoutDecks) {
  addScene();
  build();
  recallPreview(100);
  take();
  tick();
  // A frame rate of 0 or less: the clip counts as not running.
  for (double fps : {0.0}) {
    setStatus(controller.activeProgramLayer(), showing(100, 1, fps));
    tick();
    EXPECT_TRUE(controller.lastRecord().clipNotRunning) << fps;
    EXPECT_EQ(controller.programTimeRemainingInClip(), 0);
    EXPECT_FALSE(controller.lastRecord().fadeOutDue);
  }

  // A first server with fewer than two layers: the decks have no fixtures.
  server->layers = {preview};
  const int runs = program->runs;
  program->fadeOuts.clear();
  controller.requestKill();
  ticks(3);
  EXPECT_TRUE(program->fadeOuts.empty()) << "no program fixture to fade";
  EXPECT_GT(program->runs, runs) << "the play tick still runs every cell";
  EXPECT_EQ(controller.programState(), zelo::kProgramKilling);
}

// ---- Window reader ----

TEST_F(PlayerControllerTest, TheWindowReaderNeverTakesATornCopy) {
  zelo::PlayerWindowHooks window;
  std::atomic<int> shown{0};
  window.updateProgressTimes = [&](bool, const zelo::LayerProgressInfo&, const zelo::DeckTransport&) {
    ++shown;
  };
  controller.setWindowHooks(window);

  uint8_t a[3][192], b[3][192];
  std::memset(a, 0x11, sizeof a);
  std::memset(b, 0xEE, sizeof b);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (bool flip = false; !stop.load(); flip = !flip) {
      const uint8_t* d[3] = {flip ? a[0] : b[0], flip ? a[1] : b[1], flip ? a[2] : b[2]};
      controller.updateLayerStatus(d, nullptr);
      ++writes;
    }
  });
  // Reads start once the writer runs (on a busy machine it may start late).
  while (writes.load() == 0) std::this_thread::yield();
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    controller.safeReadLayerStats();
    const uint8_t* s = controller.layerStatus(0).shownDetail;
    const uint8_t first = s[0];
    for (int k = 1; k < 192; ++k)
      if (s[k] != first) {
        ++mixed;
        break;
      }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
  // With the writer busy every read may have met a refresh; once it rests
  // the change reaches the window.
  controller.safeReadLayerStats();
  EXPECT_GT(shown.load(), 0) << "changes reach the window";
}
