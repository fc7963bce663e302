// The clip player's tick on the default "Player" show as the program builds
// it: the document side makes the server, its masters and three layers as
// real fixture cells from the packed console profiles, the play side ticks
// them, and the scene list's scenes put their clips on the preview layer
// through real cue records. The render side is played by the test: every
// tick each layer reports the clip its control record asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/FixtureCells.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/ZeloPlayerController.h"
#include "app/ZvOController.h"
#include "app/tests/DefaultShowSupport.h"
#include "console/ConsoleLibrary.h"
#include "control/LayerProgress.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "core/tests/LogTestSupport.h"
#include "profiles/VConsoleProfiles.h"
#include "show/CueRecord.h"
#include "show/FadeCode.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
namespace lf = layer_field;

constexpr uint64_t kTickUs = 16'667;
constexpr int kLibraryIdent = 6, kOpacityIdent = 7, kFileIdent = 8;

class PlayerShow : public ::testing::Test {
 protected:
  PlayerShow() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {
    VTaskManager::instance();
    SetAlertPresenter(&alerts);
    ZvDocument::setZvDocState(ZvDocument::kStateIdle);
    defaultshow::LoadPackedConsoleProfiles(defaults);
    control::InstallLayerStatusServices();
    engine.setHooks({});
    engine.reset();
    engine.setPlaythreadLock(&PlaythreadLock());

    // The play side and the document side as the program joins them.
    side.setUp(nullptr);
    PlaySide::setInstance(&side);
    ShowFileHooks sh;
    sh.runPlayThread = [this](bool run) { return side.runPlayThread(run); };
    sh.playthreadCanRun = [this] { return side.playthreadCanRun(); };
    sh.finishLoadingShowData = [this] { player.finishLoadingShowData(nullptr); };
    controller.setShowFileHooks(sh);
    controller.setLocations(&side.locations());
    PatchHooks ph;
    AddProfileLibraryHooks(ph, [this] { return &controller.showData(); });
    AddFixtureCellHooks(controller, ph, &side);
    ph.forceFullDmxOutput = [this] { side.requestForcedDmxOutput(); };
    controller.setPatchHooks(ph);
    side.setFixtureTableSource([this] { return controller.showData().find("DataByFixtureName"); });
    LifecycleHooks lh = defaultshow::TestLifecycleHooks();
    lh.cleanupFixtures = [this] { return side.cleanupFixtures(); };
    controller.setLifecycleHooks(lh);
    RegisterCueModelHooks(controller);

    // The scene list's recalls go to the play side, its preview follows
    // what the play side recalls.
    PlayHooks play;
    play.setLastRecalledSceneKey = [this](uint64_t key) { engine.setLastRecalledSceneKey(key); };
    side.setHooks(play);
    ScenesPlaythreadHooks h;
    h.recallScene = [this](const std::string& key, uint32_t mode) {
      side.recallScene(std::optional<std::string>(key), nullptr, mode);
    };
    h.postNotification = [this](const Value& info) { notifications.push_back(info); };
    engine.setHooks(h);
    InstallPlayerTakeHooks(side, player);
    player.setClocks({[this] { return wallUs; }, [this] { return hostNs; }});
    player.setStatusTextSink([](const std::string&) {});
    player.setPreviewActive(true);
    ZeloPlayerController::setInstance(&player);

    defaultshow::Launch(controller);
  }
  ~PlayerShow() override {
    ZeloPlayerController::setInstance(nullptr);
    engine.setHooks({});
    side.runPlayThread(false);
    side.cleanupFixtures();
    side.tearDown();
    PlaySide::setInstance(nullptr);
    SetCueModelHooks({});
    SetAlertPresenter(nullptr);
  }

  FixtureCell* cell(const std::string& name) {
    auto* c = dynamic_cast<FixtureCell*>(controller.fixtureWithName(name).get());
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  // A scene of the list, and its cue record on layer 1 (the preview, whose
  // record a take plays on the program layer): full opacity and the clip.
  std::shared_ptr<DScene> addScene(uint64_t id, uint16_t media, float fadeInSeconds = 0) {
    auto s = std::make_shared<DScene>();
    const int64_t row = static_cast<int64_t>(scenes.size());
    s->setUniqueID(id);
    s->setSortIndex(row);
    s->setCueNum(static_cast<uint32_t>((row + 1) * 100));
    s->setFilenum(media);
    s->setClipLengthFrames(300);
    s->setOutFrameDmx(65535);
    s->setFileFPS_float(30);
    if (fadeInSeconds > 0) s->setFadeInTime(SecondsToFadeCode(fadeInSeconds));
    scenes.push_back(s);

    FixtureCell* layer = cell("Player Layer 1");
    if (!layer) return s;
    ZvCueDataWriter writer(kFixIdLayer);
    for (const auto& [ident, value] :
         std::map<int, int>{{kOpacityIdent, 255}, {kLibraryIdent, media >> 8}, {kFileIdent, media & 0xFF}}) {
      CueValueController* c = layer->getController(ident);
      EXPECT_NE(c, nullptr) << ident;
      if (!c) continue;
      writer.write(ZvCueValuePacker(c->valueType, c->controlIdent, c->valueClass, c->snaps),
                   static_cast<float>(value));
    }
    const std::shared_ptr<ZvCueData> record = writer.terminate();
    EXPECT_TRUE(record);
    if (!record) return s;
    Value& entry = *controller.fixtureTable().find("Player Layer 1");
    if (!entry["ScenesMain"].isDictionary()) entry.set("ScenesMain", Value(Dictionary{}));
    entry.find("ScenesMain")
        ->set(std::to_string(id), Value(Data(record->span().begin(), record->span().end())));
    layer->loadShowData();
    return s;
  }
  void build() { engine.initScenes(scenes); }
  void recallPreview(uint64_t id) {
    side.recallScene(std::optional<std::string>(std::to_string(id)), nullptr, 0x20);
  }
  // As the take button does: the pending commands go, then the take.
  void take() {
    hostNs += 1'000'000'000;
    player.resetPendingCommands();
    player.manualTake(0);
  }

  // The render side: each layer shows the clip its record asks for (after
  // the tick that asked), 10 s at 30 fps, one second in.
  void writeStatuses() {
    uint8_t details[3][kLayerDetailBytes] = {};
    uint8_t infos[3][kLayerMediaInfoBytes] = {};
    const uint8_t* d[3];
    const uint8_t* m[3];
    for (int i = 0; i < 3; ++i) {
      control::LayerDetail detail;
      const uint16_t media = ReadControlU16(block.data() + 84 * i + lf::kLibrary);
      if (media != 0 && media != 0xFFFF) {
        detail.texlib = static_cast<uint8_t>(media >> 8);
        detail.texnum = static_cast<uint8_t>(media);
        // The layer reports the level it applies: its record's.
        detail.level = block[84 * i + lf::kLevel];
        control::PutStatusBE32(detail.length, 10 * 256);
        control::PutStatusBE32(detail.posn, 256);
        control::PutStatusBE32(detail.out_pt, 10 * 256);
        control::PutStatusBE16(detail.file_fps, 30 * 256);
      }
      std::memcpy(details[i], &detail, sizeof detail);
      d[i] = details[i];
      m[i] = infos[i];
    }
    player.updateLayerStatus(d, m);
  }
  void tick() {
    wallUs += kTickUs;
    hostNs += kTickUs * 1000;
    writeStatuses();
    int size = 0;
    RunPlayerControllerTick(0, &size, block.data());
    ASSERT_EQ(size, 252);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  const uint8_t* record(int n) const { return block.data() + 84 * n; }
  uint16_t clipOf(int n) const { return ReadControlU16(record(n) + lf::kLibrary); }

  testkit::TempHome home;
  defaultshow::FirstButton alerts;
  UserDefaults defaults;
  ZvDocument document;
  PlaySide side;
  ZeloPlayerController player;
  ZvOController controller{defaults, document};
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::vector<std::shared_ptr<DScene>> scenes;
  std::vector<Value> notifications;
  std::array<uint8_t, 252> block{};
  uint64_t wallUs = 1'000'000'000;
  uint64_t hostNs = 50'000'000'000;
};

TEST_F(PlayerShow, TakesPlayTheScenesOnTheABLayersOfTheDefaultShow) {
  ASSERT_EQ(side.rootFixtures().size(), 1u);
  ASSERT_TRUE(side.playthreadCanRun()) << "the loaded show opened the gate";
  ASSERT_TRUE(side.previewFixture() && side.programFixture());
  // Without the packed profiles every cell comes without parameters: the
  // recalls set nothing and the deck fades find no opacity.
  for (const char* name : {"Player Layer 1", "Player Layer 2", "Player Layer 3"}) {
    FixtureCell* layer = cell(name);
    ASSERT_TRUE(layer && layer->getControllerByName("Opacity", nullptr) &&
                layer->getControllerByName("Layer Volume", nullptr))
        << name << ": are the console profiles packed under ZELO_BIN_DIR?";
  }
  EXPECT_EQ(side.previewFixture()->fixtureName(), "Player Layer 1");
  EXPECT_EQ(side.programFixture()->fixtureName(), "Player Layer 2");
  addScene(1001, 0x0101, 0.5f)->setLinkEnable(true);
  addScene(1002, 0x0102);
  build();

  logtest::CaptureStdout out;
  recallPreview(1001);
  ticks(3);
  EXPECT_EQ(engine.previewSceneMedia(), 0x0101);
  EXPECT_EQ(clipOf(0), 0x0101) << "the preview layer's own channels carry the scene's clip";
  EXPECT_EQ(record(0)[lf::kLevel], 255);
  EXPECT_EQ(player.layerPhase(), kLayerPhasePreloaded);
  EXPECT_EQ(clipOf(2), 0x0101) << "preloaded on the idle program layer";
  EXPECT_EQ(record(2)[lf::kPlayMode], 80);
  EXPECT_EQ(record(2)[lf::kLevel], 0);

  // The take: scene 1001 goes to program on layer 3 (record 2), the linked
  // scene 1002 comes to preview.
  take();
  tick();
  EXPECT_EQ(player.activeProgramLayer(), 2);
  EXPECT_EQ(engine.programSceneUniqueID(), 1001u);
  EXPECT_EQ(engine.previewSceneUniqueID(), 1002u);
  EXPECT_EQ(clipOf(2), 0x0101) << "the program block carries the scene's clip";
  EXPECT_EQ(player.layerPhase(), kLayerPhaseCrossfading);
  EXPECT_NEAR(player.otherLayerXfadeCountdown(), FadeCodeToSeconds(SecondsToFadeCode(0.5f)) + 0.066, 0.02)
      << "the scene's fade-in";
  ticks(15);
  EXPECT_GT(record(2)[lf::kLevel], 1) << "the program fixture's opacity fades in";
  EXPECT_LT(record(2)[lf::kLevel], 255);
  ticks(45);
  EXPECT_EQ(player.programState(), kProgramPlaying);
  EXPECT_EQ(clipOf(2), 0x0101);
  EXPECT_EQ(record(2)[lf::kLevel], 255) << "faded in";
  EXPECT_EQ(clipOf(0), 0x0102) << "the next scene on preview";
  EXPECT_EQ(clipOf(1), 0x0102) << "and preloaded on the idle layer";
  EXPECT_EQ(record(1)[lf::kPlayMode], 80);
  EXPECT_EQ(player.layerPhase(), kLayerPhasePreloaded);

  // The second take swaps back to layer 2 (record 1).
  take();
  tick();
  EXPECT_EQ(player.activeProgramLayer(), 1);
  EXPECT_EQ(engine.programSceneUniqueID(), 1002u);
  ticks(60);
  EXPECT_EQ(clipOf(1), 0x0102);
  EXPECT_EQ(record(1)[lf::kLevel], 255);
  EXPECT_EQ(engine.previewSceneUniqueID(), 0u) << "1002 has no link: the preview empties";
  EXPECT_EQ(clipOf(0), 0xFFFF);

  // A kill fades the program layer's opacity out over the kill time, then
  // the killed scene comes back to preview.
  player.requestKill();
  tick();
  EXPECT_EQ(player.programState(), kProgramKilling);
  int n = 0;
  while (player.programState() == kProgramKilling && n < 200) {
    tick();
    ++n;
  }
  EXPECT_EQ(player.programState(), kProgramIdle);
  EXPECT_NEAR(n * kTickUs * 1e-6, 1.0, 0.1) << "the default kill fade-out";
  EXPECT_FALSE(player.isProgramActive());
  EXPECT_EQ(engine.previewSceneUniqueID(), 1002u);
  tick();
  EXPECT_EQ(clipOf(0), 0x0102);
  EXPECT_EQ(record(1)[lf::kLevel], 0);

  const std::string log = out.take();
  EXPECT_EQ(log.find("ERROR: "), std::string::npos) << log;
}

}  // namespace
