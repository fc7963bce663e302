// The layer object: control records, the media update and the drawing, with
// fake decks and (for the frame buffers) the headless GPU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "control/DisplayObject.h"
#include "core/HostTime.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/TnLayer.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using ::testing::HasSubstr;
using namespace scenetest;

// The DMX code whose fade time is closest to ms.
int FadeCode(double ms) {
  // On a tie the lowest code stays, since only a strictly smaller distance replaces best. The
  // code's time is near ms but rarely equal to it, so a test that needs the exact duration has to
  // read it back through ZeloDmxTimeValue.
  int best = 0;
  for (int c = 0; c < 256; ++c)
    if (std::abs(ZeloDmxTimeValue(c) - ms) < std::abs(ZeloDmxTimeValue(best) - ms)) best = c;
  return best;
}

// High byte first: Put16(r, 43, 0x7FFF) stores 0x7F at 43 and 0xFF at 44. There is no bounds
// check, so at + 1 must lie inside the record.
void Put16(uint8_t* r, int at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v >> 8);
  r[at + 1] = static_cast<uint8_t>(v);
}

// Runs one layer, number 0, on fake decks. A test edits the record r, sends it with apply(), sets
// what a deck reports with show(), and lets the layer notice that in update(). prefs and decks are
// declared before layer, so they exist when it is built and are destroyed after it.
class Layer : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    layer.Setup(0);
    NeutralColour(r);
    // 0x7FFF is the centre of these 16-bit words. For 43 and 45 it means 0 degrees, while a zero
    // word would turn the object by almost -360.
    for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) Put16(r, at, 0x7FFF);
    r[47] = r[48] = r[49] = 127;
  }
  FakeDeck* deck(int d) { return Fake(layer.Deck(d)); }
  // One control update with the full record.
  void apply(uint64_t selectionTime = 0) {
    // A selectionTime of 0 means now; an earlier time makes the clip look as if it had been asked
    // for a while ago. The selection goes in before the control record, an order the hand-written
    // calls in this group keep too.
    layer.ProcessMediaSelection(r, selectionTime ? selectionTime : HostTimeNs());
    layer.ProcessControlRecord(r);
  }
  // One media update on a command buffer of its own, waited for.
  void update() {
    zelo::gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
    layer.UpdateMedia(nullptr, cb);
    cb->commit();
    cb->waitUntilCompleted();
  }
  // Deck d shows a still of colour c.
  void show(int d, float red, float green, float blue, double w = 8, double h = 8) {
    // This only changes what the fake reports. The layer learns of the frame at the next update().
    deck(d)->frame = true;
    deck(d)->image = Solid(red, green, blue, w, h);
  }
  // A first clip on deck 1, shown.
  void firstClip() {
    // Bytes 11 and 12 are the high and low half of the file number, here 0x0101. A new layer opens
    // its first clip on deck 1. The ASSERT at the end leaves only this helper, not the calling
    // test.
    r[11] = 1;
    r[12] = 1;
    apply();
    show(1, 1, 0, 0);
    update();
    ASSERT_EQ(layer.currentDeck, 1);
  }

  ScenePrefs prefs{1};
  FakeDecks decks;
  TnLayer layer;
  uint8_t r[kLayerRecordBytes] = {};
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
};

TEST_F(Layer, PlayModeAloneAppliesWithoutReopeningAndANewFileOpensOnTheOtherDeck) {
  firstClip();
  EXPECT_EQ(deck(1)->opens, 1);
  // Only the play mode byte changes, so deck 1 must take the new mode while both open counts stay
  // as they are.
  r[13] = 5;
  apply();
  EXPECT_EQ(deck(1)->playMode, 5);
  EXPECT_EQ(deck(1)->opens, 1);
  EXPECT_EQ(deck(0)->opens, 0);
  // Byte 11 is still 1, so the file becomes 0x0102. It opens on deck 0 because deck 1 is showing,
  // and the switch stays pending because no update has run with a frame on deck 0.
  r[12] = 2;
  apply();
  EXPECT_EQ(deck(0)->opens, 1);
  EXPECT_EQ(deck(0)->opened.fileNumber, 0x0102);
  EXPECT_TRUE(layer.deckSwitchPending);
  EXPECT_EQ(layer.newDeck, 0);
}

TEST_F(Layer, Byte80KeepsTheInOrOutFrame) {
  struct Case {
    uint8_t byte80;
    bool in, out;
  };
  for (const Case& c : {Case{0, true, true}, Case{254, false, true}, Case{255, true, false}}) {
    SCOPED_TRACE(c.byte80);
    // A new layer for each case, so that an in or out frame taken in the case before cannot
    // satisfy this one. Its first selection lands on deck 1.
    TnLayer fresh;
    fresh.Setup(0);
    r[80] = c.byte80;
    Put16(r, 15, 100);
    Put16(r, 17, 200);
    fresh.ProcessMediaSelection(r, HostTimeNs());
    fresh.ProcessControlRecord(r);
    FakeDeck* d = Fake(fresh.Deck(1));
    EXPECT_EQ(d->inFrame, c.in ? 100 : -1);
    EXPECT_EQ(d->outFrame, c.out ? 200 : -1);
  }
}

TEST_F(Layer, VolumeAndAngles) {
  deck(1)->openResult = false;  // no switch pending: the volume applies
  zelo::UserDefaults::standard().set("volume_doubled", true);
  r[79] = 254;
  apply();
  EXPECT_FLOAT_EQ(zelo::LayerVolume(0), 2.0f);
  zelo::UserDefaults::standard().set("volume_doubled", false);
  r[79] = 255;
  apply();
  EXPECT_FLOAT_EQ(zelo::LayerVolume(0), 1.0f);
  // Byte 79 is still 255 here: a layer level of 0 silences the sound whatever the volume byte
  // says.
  r[0] = 0;
  apply();
  EXPECT_FLOAT_EQ(zelo::LayerVolume(0), 0.0f);
  // The key goes before the first ASSERT that could leave the test early, so the setting does not
  // outlast it.
  zelo::UserDefaults::standard().remove("volume_doubled");

  struct Case {
    uint16_t word;
    double degrees;
  };
  // The angle is (word - 32767) / 32768 * 360. 0xFFFF gives 32768 / 32768 * 360 = 360, and 0 gives
  // -32767 / 32768 * 360 = -359.98901, so the two ends are not quite symmetrical.
  for (const Case& c : {Case{0x7FFF, 0.0}, Case{0xFFFF, 360.0}, Case{0, -359.989013671875}}) {
    SCOPED_TRACE(c.word);
    Put16(r, 43, c.word);
    Put16(r, 45, c.word);
    apply();
    TnVisualObject* o = layer.SetObject(layer.currentSet);
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(o->rotX), static_cast<float>(c.degrees));
    EXPECT_FLOAT_EQ(static_cast<float>(o->rotY), static_cast<float>(c.degrees));
  }
}

TEST_F(Layer, ObjectChangesSwapSetsAtOnceOrThroughTheBuiltInCurves) {
  // A refused open leaves no deck switch pending, so the object change is tested without a clip
  // change beside it.
  deck(1)->openResult = false;
  apply();
  const int before = layer.currentSet;
  ASSERT_NE(layer.SetObject(before), nullptr);
  EXPECT_FALSE(layer.SetObject(before)->isModel);
  r[25] = 3;  // a model, transition time 0: swapped at once
  apply();
  EXPECT_NE(layer.currentSet, before);
  EXPECT_TRUE(layer.SetObject(layer.currentSet)->isModel);
  EXPECT_EQ(static_cast<TnModel*>(layer.SetObject(layer.currentSet))->modelNumber, 0x1000300u);
  EXPECT_EQ(layer.SetObject(before), nullptr);  // the old object was released
  EXPECT_FALSE(layer.setSwapped);

  for (int type : {250, 255, 10}) {
    SCOPED_TRACE(type);
    TnLayer fresh;
    fresh.Setup(0);
    // Byte 24 still holds the fade code of the pass before. It is cleared so that the first record
    // sets up the objects without a timed transition.
    r[24] = 0;
    fresh.ProcessMediaSelection(r, HostTimeNs());
    fresh.ProcessControlRecord(r);  // the objects of the first record
    r[23] = static_cast<uint8_t>(type);
    r[24] = static_cast<uint8_t>(FadeCode(1000));
    // The type doubles as the low byte of the file. Each pass starts from the value the last one
    // left (0, 250, 255) and moves to a different one, so the second record does name a new clip.
    r[12] = static_cast<uint8_t>(type);  // a new clip
    fresh.ProcessMediaSelection(r, HostTimeNs());
    fresh.ProcessControlRecord(r);
    // Types 250 and 255 swap the sets and start the object transition within the control record
    // itself. Type 10 is only marked pending.
    if (type >= 250) {
      EXPECT_FALSE(fresh.transitionPending);
      EXPECT_TRUE(fresh.objectTransitionRunning);
      EXPECT_TRUE(fresh.setSwapped);
    } else {
      EXPECT_TRUE(fresh.transitionPending);
      EXPECT_FALSE(fresh.objectTransitionRunning);
    }
  }
}

TEST_F(Layer, Blocks228And229SetFadeTimes) {
  deck(1)->openResult = false;
  // Byte 0 is the block's code and byte 1 its fade in thirtieths of a second: 30 gives 1.0 s and
  // 15 gives 0.5 s. Byte 2 is the size fade, which both blocks carry; the later block wins, so 90
  // gives 3.0 s and the 60 is overridden.
  const uint8_t position[6] = {228, 30, 60, 0, 0, 0};
  const uint8_t rotation[6] = {229, 15, 90, 0, 0, 0};
  std::memcpy(r + 55, position, 6);
  std::memcpy(r + 67, rotation, 6);
  apply();
  const TnLayer::VisualSet& s = layer.sets[layer.currentSet];
  EXPECT_NEAR(s.positionFade, 30 * 0.033333, 1e-5);
  EXPECT_NEAR(s.rotationFade, 15 * 0.033333, 1e-5);
  EXPECT_NEAR(s.sizeFade, 90 * 0.033333, 1e-5);  // the last block's byte 2
}

TEST_F(Layer, TimeTheClipTookToShowCountsTowardsTheTransition) {
  firstClip();
  // The clip takes 1.7 s to show. A fade near 2000 ms would have about 300 ms left and is held at
  // the 500 ms minimum; one near 300 ms is not above 500 and keeps its full length.
  for (double ms : {2000.0, 300.0}) {
    SCOPED_TRACE(ms);
    const int code = FadeCode(ms);
    const double d = ZeloDmxTimeValue(code);
    r[23] = 10;
    r[24] = static_cast<uint8_t>(code);
    r[12] = static_cast<uint8_t>(r[12] + 1);
    apply(HostTimeNs() - 1'700'000'000);
    // The decks alternate, 0 in the first pass and 1 in the second, so the incoming deck is read
    // from the layer.
    const int incoming = layer.newDeck;
    show(incoming, 0, 1, 0);
    update();
    ASSERT_EQ(layer.currentDeck, incoming);
    const double seconds = layer.transitionRamp.endTime - layer.transitionRamp.startTime;
    const double expected = d > 500 ? std::max(500.0, d - 1700.0) : d;
    EXPECT_NEAR(seconds, expected * 0.001, 0.01);
  }
}

TEST_F(Layer, AClipThatNeverShowsAFrameKeepsTheOldOneVisible) {
  firstClip();
  r[12] = 9;
  apply();
  ASSERT_TRUE(layer.deckSwitchPending);
  // The new clip is open on deck 0, but that fake is never given a frame, so updates alone must
  // not complete the switch.
  for (int i = 0; i < 3; ++i) update();
  EXPECT_TRUE(layer.deckSwitchPending);
  EXPECT_EQ(layer.currentDeck, 1);
  ZeloTextureSpec spec;
  layer.GetOutputTexture(&spec);
  ASSERT_TRUE(spec.texture);
  const auto px = rendertest::readBack(spec.texture);
  // Bgra order: this is opaque red, the colour firstClip() put on deck 1.
  EXPECT_EQ(rendertest::pixel(px, spec.width, 4, 4), (rendertest::Bgra{0, 0, 255, 255}));
}

TEST_F(Layer, ADeckWithoutAFrameShowsWhiteThroughItsColourControl) {
  deck(1)->openResult = false;
  apply();
  update();
  ASSERT_TRUE(layer.frameBufferA.image && layer.frameBufferA.image->texture);
  EXPECT_EQ(layer.frameBufferA.image->width, 256u);
  const auto px = rendertest::readBack(layer.frameBufferA.image->texture);
  const rendertest::Bgra p = rendertest::pixel(px, 256, 128, 128);
  for (int c = 0; c < 4; ++c) EXPECT_GE(p[c], 250) << c;
  // Level and colour bytes are the colour control's: red halved.
  r[1] = 0x3F;
  apply();
  update();
  const auto half = rendertest::readBack(layer.frameBufferA.image->texture);
  // Index 2 is red. The bound only proves a clear drop from the 250 or more measured before.
  EXPECT_LT(rendertest::pixel(half, 256, 128, 128)[2], 200);
}

TEST_F(Layer, AnIdleLayerSuspendsItsPlayerAndDoesNoWork) {
  firstClip();
  r[0] = 0;
  apply();
  // Read after apply(), so a higher count later can only come from the two updates that follow.
  const int updates = deck(1)->frameUpdates;
  update();
  update();
  // Two idle updates give one suspend: the player is suspended on the change to idle, not on each
  // update.
  EXPECT_EQ(deck(1)->suspends, 1);
  EXPECT_EQ(deck(1)->frameUpdates, updates);
  r[0] = 255;
  apply();
  update();
  EXPECT_EQ(deck(1)->resumes, 1);
}

TEST_F(Layer, OversizedTransitionImagesAreNotRunThroughTheEffect) {
  firstClip();
  r[23] = 10;
  r[24] = static_cast<uint8_t>(FadeCode(2000));
  r[12] = 2;
  apply();
  show(0, 0, 1, 0, 8000, 5000);  // 40,000,000 pixels
  logtest::CaptureStdout out;
  update();
  EXPECT_THAT(out.take(), HasSubstr("Skipping transition: outgoing/incoming size too large"));
  EXPECT_EQ(layer.frameBufferA.isVisible, 0);
}

// A visual object that records its draws.
class RecordingObject : public TnVisualObject {
 public:
  RecordingObject() { SetLevel(255); }
  struct DrawCall {
    int mix;
    const zelo::gpu::MtlTexture* texture;
    zelo::TnMediaItem* media;
  };
  void Draw(ZeloRenderingPass*, zelo::TnMediaItem* media, const ZeloTextureSpec& spec, bool) override {
    // Mix -1 records a draw with no current mix. The texture and media pointers are not owned and
    // serve only for comparison while the layer and its textures live.
    draws.push_back({currentMix ? currentMix->mixIndex() : -1, spec.texture.get(), media});
  }
  std::vector<DrawCall> draws;
};

TEST_F(Layer, DrawingOrderMixesAndWhichFrameBufferEachSetDraws) {
  FakeMixes mixes({0, 0, 64, 36});
  // Mix 40 has no output of its own to check: it lists 41 and 42, each half as wide, and the draws
  // are expected there.
  auto multi = std::make_shared<FakeMix>(40, zelo::MixRect{0, 0, 64, 36});
  for (int i : {41, 42}) {
    mixes.mixes[i] = std::make_shared<FakeMix>(i, zelo::MixRect{0, 0, 32, 36});
    multi->multi.push_back(mixes.mixes[i]);
  }
  mixes.mixes[40] = multi;

  firstClip();
  show(0, 0, 1, 0);
  update();  // frame buffer A has its texture
  TnLayer other;
  other.Setup(2);
  RecordingObject current, previous;
  other.sets[0].object = &current;
  other.sets[1].object = &previous;
  other.currentSet = 0;
  Fake(other.Deck(0))->frame = true;
  Fake(other.Deck(1))->frame = true;
  TnFrameBufferObject::CreateImage(&other.frameBufferA);
  // Dropping the new image first means the swap hands over the image that already has a texture
  // and leaves layer with none. The fixture's layer must not be updated until the swap at the end
  // returns it.
  other.frameBufferA.image = nullptr;
  std::swap(other.frameBufferA.image, layer.frameBufferA.image);

  other.mixIndex = 7;  // no such mix: mix 000
  other.Draw(nullptr);
  EXPECT_EQ(current.drawOrder, 5);
  EXPECT_EQ(previous.drawOrder, 4);
  ASSERT_EQ(current.draws.size(), 1u);
  EXPECT_EQ(current.draws[0].mix, 0);
  const zelo::gpu::MtlTexture* a = other.frameBufferA.image->texture.get();
  EXPECT_EQ(current.draws[0].texture, a);

  // A multi-mix draws into each of its mixes; during an effect transition
  // the outgoing set draws frame buffer A too.
  current.draws.clear();
  previous.draws.clear();
  other.mixIndex = 40;
  // With both flags set the layer is in an effect transition. Clearing transitionPending below
  // while transitionRunning stays set gives the crossfade case.
  other.transitionPending = other.transitionRunning = true;
  other.Draw(nullptr);
  ASSERT_EQ(current.draws.size(), 2u);
  EXPECT_EQ(current.draws[0].mix, 41);
  EXPECT_EQ(current.draws[1].mix, 42);
  ASSERT_EQ(previous.draws.size(), 2u);
  EXPECT_EQ(previous.draws[0].texture, a);

  // A crossfade: the outgoing set draws frame buffer B with the outgoing deck.
  previous.draws.clear();
  other.transitionPending = false;
  other.mixIndex = 0;
  other.Draw(nullptr);
  ASSERT_EQ(previous.draws.size(), 1u);
  EXPECT_NE(previous.draws[0].texture, a);
  EXPECT_EQ(previous.draws[0].media, other.Deck(1));

  // The objects live on the stack and are destroyed before other, so its sets must let go of them
  // first.
  other.sets[0].object = other.sets[1].object = nullptr;
  std::swap(other.frameBufferA.image, layer.frameBufferA.image);
}

TEST_F(Layer, JsonTextReadsColourWordsFirstByteLow) {
  deck(1)->openResult = false;
  r[0] = 200;
  r[1] = 0x01;
  r[2] = 0x02;
  apply();
  // 0x01 + 0x02 * 256 = 513. Read high byte first, as Put16 writes its words, the same bytes would
  // give 258.
  EXPECT_THAT(layer.ToText(-1), HasSubstr("{\"layer\":0,\"opacity\":200,\"red\":513,"));
}

}  // namespace
