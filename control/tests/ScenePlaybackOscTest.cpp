// OSC scene commands through the scene-list engine, and the preview
// feedback through the play tick to a desk listening on 127.0.0.1.
#include "control/ScenePlaybackOsc.h"

#include "app/PlaySide.h"
#include "control/OscPacket.h"
#include "control/tests/OscTestSupport.h"
#include "core/CueText.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"

using namespace zelo;
using osctest::LoopbackSocket;
using osctest::message;

namespace {

// Plays the desk's part: a clip command goes in as an OSC packet, the scene engine calls the
// recall hook, and play ticks send the preview feedback out to a listening socket. The hook stands
// in for the application, noting each recalled key and reporting it back to the engine. The engine
// is one shared instance that outlives each test, so it is reset on the way in and out. Nothing is
// heard unless ticks run, which is why hear drives them itself.
class ScenePlaybackOsc : public osctest::OscFixture {
 protected:
  void SetUp() override {
    OscFixture::SetUp();
    side.setUp(nullptr);
    PlaySide::setInstance(&side);
    InstallScenePlaybackOsc(side);
    engine.reset();
    engine.editHooks([this](ScenesPlaythreadHooks& h) {
      // The application's recall reports the preview key back through the
      // scene table.
      h.recallScene = [this](const std::string& key, uint32_t) {
        recalled.push_back(key);
        // Without this report the engine would not learn which scene is in preview, and the
        // feedback follows from that.
        engine.setLastRecalledSceneKey(std::stoull(key));
      };
    });
    for (const char* cue : {"12.5", "13"}) {
      auto s = std::make_shared<DScene>();
      // The size is read before the push, so cue 12.5 gets ID 200 and sort index 0, and cue 13
      // gets 201 and 1.
      s->setUniqueID(200 + scenes.size());
      s->setSortIndex(static_cast<int64_t>(scenes.size()));
      s->setCueNum(CueSpecFromText(cue));
      scenes.push_back(s);
    }
    engine.initScenes(scenes);
    side.runPlayThread(true);
    side.playthreadTick(16, nullptr, 0);
  }
  void TearDown() override {
    // The hooks capture this fixture, so they go before it is destroyed.
    engine.setHooks({});
    engine.reset();
    side.tearDown();
    OscFixture::TearDown();
  }
  // Runs ticks until the desk has heard n packets.
  std::vector<std::vector<uint8_t>> hear(LoopbackSocket& desk, size_t n) {
    std::vector<std::vector<uint8_t>> got;
    // Gives up after 100 ticks, so the caller must check the count. It may return more than n, as
    // each pass empties the socket.
    for (int i = 0; i < 100 && got.size() < n; ++i) {
      side.playthreadTick(16, nullptr, 0);
      while (auto p = desk.receive(10)) got.push_back(*p);
    }
    return got;
  }

  PlaySide side;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  std::vector<std::shared_ptr<DScene>> scenes;
  std::vector<std::string> recalled;
};

TEST_F(ScenePlaybackOsc, ClipCommandRecallsAndFeedbackReachesTheDesk) {
  LoopbackSocket desk, peer;
  // The show's OSC settings reach the endpoint through the play tick.
  const Value stored = settings(true, osctest::freePort(), desk.port());
  OscPrefs::setShowDataHooks({[&](const std::string&) { return stored; }, nullptr, nullptr});
  // Drops settings cached earlier, so that the next ticks read the stored ones.
  OscPrefs::resetCache();
  side.playthreadTick(16, nullptr, 0);
  side.playthreadTick(16, nullptr, 0);
  auto dev = OscPlaythreadMgr::instance().device();
  ASSERT_TRUE(dev && dev->isListening());
  dev->addFeedbackClient("127.0.0.1");

  peer.sendTo(dev->listeningPort(), message("/zp/clip/12.5"));
  ASSERT_TRUE(drainUntil([&] { return !recalled.empty(); }));
  // The cue number in the path is matched to a scene, and the hook gets that scene's ID as text.
  EXPECT_EQ(recalled, std::vector<std::string>({"200"}));
  const auto first = hear(desk, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], OscMessageForPath("/zp/clip/12.5", 1.0f));
  EXPECT_EQ(first[1], OscMessageForPath("/zp/clip", 12.5f));
  EXPECT_EQ(first[2], OscStringMessageForPath("/zp/previewclip", std::string("12.5")));

  peer.sendTo(dev->listeningPort(), message("/zp/clip/13"));
  ASSERT_TRUE(drainUntil([&] { return recalled.size() == 2; }));
  const auto second = hear(desk, 4);
  ASSERT_EQ(second.size(), 4u);
  // The old clip is switched off before the new one goes on.
  EXPECT_EQ(second[0], OscMessageForPath("/zp/clip/12.5", 0.0f));
  EXPECT_EQ(second[1], OscMessageForPath("/zp/clip/13", 1.0f));
}

// Calls the handler directly, without a socket; the returned text is the answer. "abc" fails as a
// number, while 77 is a good number that no scene has, and neither reaches the recall hook.
TEST_F(ScenePlaybackOsc, UnreadableOrUnknownCuesAreAnswered) {
  EXPECT_EQ(
      OscPlaythreadMgr::instance().coreProcessOscMessage({"/zp/clip/abc", std::nullopt, false, std::nullopt}),
      std::optional<std::string>("invalid clip number abc"));
  EXPECT_EQ(
      OscPlaythreadMgr::instance().coreProcessOscMessage({"/zp/clip/77", std::nullopt, false, std::nullopt}),
      std::optional<std::string>("clip 77 not found"));
  EXPECT_TRUE(recalled.empty());
}

}  // namespace
