// The clip player window's rules without widgets: progress texts, the
// end-of-clip warning, the scrub track, the preview layout, slider titles,
// end modes, typed clip numbers, the manual take guard, the meter and keys.
#include "ui/player/PlayerWindowLogic.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "control/LayerProgress.h"
#include "show/FadeCode.h"

using namespace zelo;

namespace {

// A 10 s clip at 25 fps on media 7, in 0, out at its end, at `seconds`.
LayerProgressInfo Clip(double seconds, bool valid = true) {
  LayerProgressInfo p{};
  p.validProgTimes = valid;
  p.media = 7;
  p.fileFPS_float = 25;
  p.length = 10 * 256;
  p.inPoint = 0;
  p.outPoint = 10 * 256;
  p.playHead = static_cast<uint32_t>(seconds * 256);
  p.fileFrameCount = 250;
  return p;
}

class LayerServices : public ::testing::Test {
 protected:
  void SetUp() override { control::InstallLayerStatusServices(); }
};

}  // namespace

TEST_F(LayerServices, ProgressTextsFollowTheDeckAndItsClip) {
  DeckTransport deck;
  deck.outFrameDmx = 65535;
  // Another clip than the scene's: zero times until the layer has it.
  DeckProgressTexts t = ComputeDeckProgress(Clip(1), deck, 9, nullptr);
  EXPECT_EQ(t.left, " 00:00:00:00");
  EXPECT_EQ(t.right, "00:00:00:00");

  // Playing: the time since the in frame and the time left, with a minus.
  deck.playing = 1;
  deck.shownFrame = 0;
  deck.parkMode = 1;
  deck.parkCountdown = 4;
  t = ComputeDeckProgress(Clip(1), deck, 7, nullptr);
  EXPECT_EQ(t.left, " 00:00:01:00");
  EXPECT_EQ(t.right, "-00:00:09:00");
  EXPECT_TRUE(t.moveSlider);
  EXPECT_EQ(deck.shownFrame, 25);
  EXPECT_EQ(deck.parkMode, 0) << "a playing deck is not parked";
  EXPECT_EQ(deck.parkCountdown, 0);

  // Parked before its in frame (2 s): a negative left time.
  deck.playing = 0;
  deck.inFrameDmx = control::PlayheadToDmx16(50, Clip(0));
  t = ComputeDeckProgress(Clip(1), deck, 7, nullptr);
  ASSERT_FALSE(t.left.empty());
  EXPECT_EQ(t.left[0], '-') << t.left;
  EXPECT_FALSE(t.moveSlider) << "the frame did not change";
  // Parked after its out frame: the right time without a minus.
  deck.inFrameDmx = 0;
  deck.outFrameDmx = control::PlayheadToDmx16(10, Clip(0));
  t = ComputeDeckProgress(Clip(2), deck, 7, nullptr);
  EXPECT_EQ(t.right.find('-'), std::string::npos) << t.right;
  // A dragged handle keeps the shown frame where the drag put it.
  deck.scrubTarget = 2;
  deck.shownFrame = 3;
  ComputeDeckProgress(Clip(4), deck, 7, nullptr);
  EXPECT_EQ(deck.shownFrame, 3);
}

// A still runs on the layer's stand-in length of 65535 frames at 30 fps; it
// holds till the next take, so its deck shows no time left (not 36 minutes),
// playing or parked, while its time since the in frame runs.
TEST_F(LayerServices, AStillShowsNoTimeLeft) {
  LayerProgressInfo still = Clip(3);
  still.fileFPS_float = 30;
  still.length = still.outPoint = static_cast<uint32_t>(65535.0 / 30 * 256);
  still.fileFrameCount = 65535;
  DeckTransport deck;
  deck.outFrameDmx = 65535;
  for (uint8_t playing : {0, 1}) {
    deck.playing = playing;
    const DeckProgressTexts t = ComputeDeckProgress(still, deck, 7, nullptr, true);
    EXPECT_EQ(t.right, "00:00:00:00") << int(playing);
    EXPECT_EQ(t.left, " 00:00:03:00") << int(playing);
  }
  EXPECT_EQ(ComputeDeckProgress(still, deck, 7, nullptr, false).right, "-00:36:21:15") << "a movie that long";
}

TEST_F(LayerServices, StatusesThatFailToDecodeShowErrorsOrZeros) {
  DeckTransport deck;
  LayerProgressInfo bad = Clip(1, false);
  DeckProgressTexts t = ComputeDeckProgress(bad, deck, 7, nullptr);
  EXPECT_EQ(t.left, " 00:00:00:00");
  EXPECT_EQ(t.right, "00:00:00:00");
  EXPECT_FALSE(t.checkFileExists);
  bad.flags = kStateMediaError;
  t = ComputeDeckProgress(bad, deck, 7, nullptr);
  EXPECT_EQ(t.left, "Media Error");
  EXPECT_EQ(t.right, "Media Error");
  EXPECT_TRUE(t.checkFileExists);
  bad.flags = kStateAudioError;
  t = ComputeDeckProgress(bad, deck, 7, nullptr);
  EXPECT_EQ(t.left, "Media Error (Audio Error)");
}

TEST_F(LayerServices, AProgramGoToShowsWhereItLandsOnce) {
  DeckTransport deck;
  deck.playing = 1;
  int32_t gotoSucceeded = 3;  // 3 s before the out frame
  const DeckProgressTexts t = ComputeDeckProgress(Clip(1), deck, 7, &gotoSucceeded);
  EXPECT_EQ(t.right, "-00:00:03:00");
  EXPECT_EQ(gotoSucceeded, 0);
}

TEST(EndOfClipWarning, FlashesInTheFirstTenthOfEachOfTheLastTenSeconds) {
  struct Case {
    float remaining;
    int warnIndex;
    bool active, flash;
  } cases[] = {
      {10.05f, 0, true, true},  {9.5f, 0, true, false}, {9.05f, 0, true, true}, {1.05f, 0, true, true},
      {0.95f, 0, true, false},  {0.85f, 0, false, false}, {0.05f, 0, false, false}, {10.2f, 0, false, false},
      {19.05f, 1, true, true},  {20.2f, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remaining << " s, index " << c.warnIndex);
    const EndOfClipWarning w = ComputeEndOfClipWarning(c.remaining, c.warnIndex, 12);
    EXPECT_EQ(w.active, c.active);
    EXPECT_EQ(w.flash, c.flash);
    EXPECT_EQ(w.underlineSeconds, c.active);
  }
  EXPECT_TRUE(ComputeEndOfClipWarning(5, 0, 11).shortText);
  EXPECT_FALSE(ComputeEndOfClipWarning(5, 0, 13).underlineSeconds);
}

TEST(ScrubTrack, MapsValuesAndPositionsAndSurvivesAZeroSpan) {
  EXPECT_DOUBLE_EQ(SliderDmxToX(10, 110, 0), 10);
  EXPECT_DOUBLE_EQ(SliderDmxToX(10, 110, 65535), 110);
  EXPECT_EQ(SliderXToDmx(10, 110, 60), 32767);
  EXPECT_EQ(SliderXToDmx(10, 110, -50), 0) << "past the left end";
  EXPECT_EQ(SliderXToDmx(10, 110, 500), 65535) << "past the right end";
  // A track of no width: every value at its start, every x at 0.
  EXPECT_DOUBLE_EQ(SliderDmxToX(40, 40, 30000), 40);
  EXPECT_EQ(SliderXToDmx(40, 40, 80), 0);
  EXPECT_EQ(SliderXToDmx(40, 40, 0), 0);

  // The in handle's vertical edge on tick 0, the out handle's 5 points left
  // of tick 1; their hit boxes reach 10 points outward.
  const Rect2D in = InFrameHandleRect(8, 208, 0), out = OutFrameHandleRect(8, 208, 65535);
  EXPECT_EQ(in, (Rect2D{1, 0, 7, 15}));
  EXPECT_EQ(in.maxX(), 8);
  EXPECT_EQ(out, (Rect2D{203, 0, 7, 15}));
  EXPECT_EQ(InFrameHitRect(in), (Rect2D{-9, 0, 17, 15}));
  EXPECT_EQ(OutFrameHitRect(out), (Rect2D{203, 0, 17, 15}));
}

TEST(PreviewLayout, KeepsThePreviewAtThreePointSixToOne) {
  // A box 976 wide: a 972 x 270 preview in a box 274 high.
  PreviewLayout l = ComputePreviewLayout(900, 330, 976);
  EXPECT_EQ(l.previewWidth, 972);
  EXPECT_FLOAT_EQ(l.previewHeight, 270);
  EXPECT_EQ(l.boxHeight, 274);
  EXPECT_EQ(l.middleHeight, 330 + 274);
  // Too little room: the box still takes the preview's height.
  l = ComputePreviewLayout(400, 330, 976);
  EXPECT_EQ(l.boxHeight, 274);
  EXPECT_EQ(l.middleHeight, 330 + 274);
  EXPECT_EQ(ComputePreviewLayout(900, 330, 2).previewWidth, 0) << "a box narrower than its border";
}

TEST(SliderTitles, NameTheTransitionKindAndItsSeconds) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%0.2fs", FadeCodeToSeconds(12));
  EXPECT_EQ(TransitionTitle("loop", -12), std::string("loop crossfade ") + seconds);
  EXPECT_EQ(TransitionTitle("link", 12), std::string("link delay ") + seconds);
  EXPECT_EQ(TransitionTitle("take", 0), "take cut 0.00s");
  EXPECT_EQ(TransitionTitle("take", -(12 + 256)), TransitionTitle("take", -12)) << "the low 8 bits";
  EXPECT_EQ(FadeOutTitle("kill", 1.0f), "kill fade out 1.00s");
  EXPECT_EQ(PlaySpeedTitle(127, nullptr).rfind("temp speed ", 0), 0u);
}

TEST(EndModes, LoopBeatsFreezeAndFreezeBeatsLink) {
  SceneEndMode m = EndModeOfScene(true, 20, true, true, -12);
  EXPECT_EQ(m.mode, kOverrideLoop);
  EXPECT_EQ(m.loopDmx, -12);
  EXPECT_EQ(m.linkDmx, 20);
  EXPECT_EQ(EndModeOfScene(true, 20, true, false, 0).mode, kOverrideFreeze);
  EXPECT_EQ(EndModeOfScene(true, 20, false, false, 0).mode, kOverrideLink);
  m = EndModeOfScene(false, 20, false, false, 30);
  EXPECT_EQ(m.mode, kOverrideNone);
  EXPECT_FALSE(m.loopSet || m.linkSet);
  EXPECT_EQ(EffectiveEndMode(kOverrideNone, kOverrideLink), kOverrideLink);
  EXPECT_EQ(EffectiveEndMode(kOverrideFreeze, kOverrideLink), kOverrideFreeze);
}

TEST(NumericHotkeys, CollectSevenCharactersAndComeDueAfterASecond) {
  NumericHotkeys keys;
  EXPECT_FALSE(keys.pending());
  for (int tag : {32, 33, 41, 36}) EXPECT_TRUE(keys.add(tag, 100.0));
  EXPECT_EQ(keys.text(), "12.5");
  EXPECT_FALSE(keys.due(100.9));
  EXPECT_TRUE(keys.due(101.01));
  for (int tag : {31, 31, 31}) EXPECT_TRUE(keys.add(tag, 100.5));
  EXPECT_FALSE(keys.add(40, 100.6)) << "an eighth character is ignored";
  EXPECT_EQ(keys.text(), "12.5000");
  EXPECT_EQ(keys.timestamp(), 100.5);
  EXPECT_FALSE(keys.add(30, 100.6));
  keys.reset();
  EXPECT_EQ(keys.text(), "");
  EXPECT_FALSE(keys.pending());
}

TEST(ManualTakeGuard, IgnoresATakeRightAfterAnAutomaticLinkUnlessTheOperatorActed) {
  const ClipHistory link{100.0, 5}, before{99.0, 0}, after{100.2, 0};
  EXPECT_EQ(CheckManualTake(100.5, false, link, before, before, before, before), ManualTakeGuard::kIgnore);
  EXPECT_EQ(CheckManualTake(100.8, false, link, before, before, before, before), ManualTakeGuard::kProceed)
      << "0.7 s after the link";
  EXPECT_EQ(CheckManualTake(100.5, true, link, before, before, before, before), ManualTakeGuard::kProceed);
  EXPECT_EQ(CheckManualTake(100.5, false, link, after, before, before, before), ManualTakeGuard::kProceed)
      << "a click after the link";
  for (int which = 0; which < 3; ++which) {
    const ClipHistory arrow = which == 0 ? after : before, enter = which == 1 ? after : before,
                      menu = which == 2 ? after : before;
    EXPECT_EQ(CheckManualTake(100.5, false, link, before, arrow, enter, menu), ManualTakeGuard::kProceedSurprised)
        << which;
  }
}

TEST(AudioMeter, SilenceIsEmptyAndZeroDecibelsFull) {
  EXPECT_EQ(MeterFraction(-120), 0);
  EXPECT_EQ(MeterFraction(-200), 0);
  EXPECT_FLOAT_EQ(MeterFraction(0), 1);
  EXPECT_FLOAT_EQ(MeterFraction(-60), 0.0625f);
}

TEST(PlayerKeys, TheKeyTable) {
  struct Case {
    int c;
    bool option, command;
    PlayerKey key;
  } cases[] = {
      {kCharReturn, false, false, PlayerKey::kTake},   {kCharEnter, false, false, PlayerKey::kTake},
      {kCharEscape, false, false, PlayerKey::kKill},   {'1', true, false, PlayerKey::kGoto10},
      {'2', true, false, PlayerKey::kGoto20},          {'3', true, false, PlayerKey::kGoto30},
      {'1', false, false, PlayerKey::kNone},           {'i', false, false, PlayerKey::kGotoIn},
      {'l', false, false, PlayerKey::kToggleLoop},     {'t', false, true, PlayerKey::kAudioReport},
      {'T', false, true, PlayerKey::kAudioReport},     {'t', false, false, PlayerKey::kNone},
      {kCharUpArrow, false, false, PlayerKey::kAdvanceUp}, {kCharDownArrow, false, false, PlayerKey::kAdvanceDown},
      {kCharLeftArrow, false, false, PlayerKey::kDeselect}, {kCharRightArrow, false, false, PlayerKey::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyPlayerKey(c.c, c.option, c.command), c.key) << c.c;
}
