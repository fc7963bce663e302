// The deciding rules of the panel's running behaviour, without widgets.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>
#include <cstring>

#include "show/FadeCode.h"
#include "ui/values/EditorModel.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/PanelRules.h"

namespace {

using namespace zelo;
using namespace zelo::values;

// The bits a panel keeps from its own fixture word in a merge; the first case passes them in and
// expects them back unchanged.
constexpr DValueStatus kSoloHide = kStatusSolo | kStatusTempHide | kStatusMacroInProgress;

// MergePanelStatus starts from the fixture's retained bits, ORs in the members' value, time, delay
// and preset bits, then decides bit 8 by counting. The bit is set when the number of members
// passing through equals the DMX count and that count is not 0.
TEST(PanelRules, RefreshMergesMembersOverTheFixtureWord) {
  // The same preset number 5 is used on both sides: in the first case it is a stale fixture value
  // that must vanish, in the second a member's value that must survive.
  const DValueStatus preset = DValueStatus(5) << kStatusPresetShift;
  constexpr DValueStatus kAll = kStatusPassthroughAll;
  struct Case {
    const char* what;
    DValueStatus fixture;
    std::vector<DValueStatus> members;
    // How many members carry DMX. It is passed apart from the list because the two can differ:
    // nine words with a count of 8 must not set bit 8, so the comparison is for equality, not "at
    // least".
    int dmx;
    DValueStatus expected;
  };
  const Case cases[] = {
      {"the fixture's hide, solo, macro and passthrough bits stay; its value bits go",
       kSoloHide | kStatusPassthroughLive | kStatusNonHomeVal | preset | kStatusPresetRefVal, {}, 0,
       kSoloHide | kStatusPassthroughLive},
      {"members' value, time, delay, any and preset bits are ORed in", 0,
       {kStatusNonHomeVal, kStatusNonZeroTime | kStatusPassthroughAny, kStatusNonZeroDelay | preset |
                                                                            kStatusPresetRefTime},
       3,
       kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay | kStatusPassthroughAny | preset |
           kStatusPresetRefTime},
      {"a member's hide bits do not reach the panel", 0, {kStatusTempHide | kStatusSolo}, 1, 0},
      {"all DMX members passing through: bit 8", 0, {kStatusPassthroughAll, kStatusPassthroughAll}, 2,
       kStatusPassthroughAll},
      {"one of two: no bit 8", 0, {kStatusPassthroughAll, 0}, 2, 0},
      {"no DMX members: never bit 8", 0, {}, 0, 0},
      // A panel of many editors: the words are taken several at a time, the
      // last few one by one.
      {"all nine passing through, a delay on the last: bit 8 and the delay", 0,
       {kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll | kStatusNonZeroDelay}, 9,
       kStatusPassthroughAll | kStatusNonZeroDelay},
      {"eight of nine passing through, the third not: no bit 8", 0,
       {kAll, kAll, 0, kAll, kAll, kAll, kAll, kAll, kAll}, 9, 0},
      {"nine passing through where eight carry DMX: no bit 8", 0,
       {kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll}, 8, 0},
      {"eight passing through, a time on the sixth", 0,
       {kAll, kAll, kAll, kAll, kAll, kAll | kStatusNonZeroTime, kAll, kAll}, 8,
       kStatusPassthroughAll | kStatusNonZeroTime},
  };
  for (const Case& c : cases) EXPECT_EQ(MergePanelStatus(c.fixture, c.members, c.dmx), c.expected) << c.what;
}

// The first argument is Shift and the second Command. When both are down, clearing lets Shift win,
// while the bump combines them.
TEST(PanelRules, ClearModesAndBumpMultipliers) {
  EXPECT_EQ(ClearModeFor(true, false), ClearMode::kValueOnly);
  EXPECT_EQ(ClearModeFor(true, true), ClearMode::kValueOnly) << "Shift wins over Command";
  EXPECT_EQ(ClearModeFor(false, true), ClearMode::kTimingOnly);
  EXPECT_EQ(ClearModeFor(false, false), ClearMode::kClear);
  // The two factors multiply: 10 for the first key, 30 for the second, 10 * 30 = 300 for both.
  EXPECT_EQ(BumpMultiplier(true, true), 300);
  EXPECT_EQ(BumpMultiplier(false, true), 30);
  EXPECT_EQ(BumpMultiplier(true, false), 10);
  EXPECT_EQ(BumpMultiplier(false, false), 1);
}

// Fade codes are walked in order of their time, not their number: 255 lies between 0 and 1. Both
// ends hold still, so stepping up from 254 or down from 0 returns the same code.
TEST(PanelRules, FadeCodeWalk) {
  // Each step passes the code's own time as the current one, so the walk moves to the next code
  // whose time differs from it.
  auto up = [](FadeCode c) { return StepFadeCode(c, FadeCodeToSeconds(c), true); };
  auto down = [](FadeCode c) { return StepFadeCode(c, FadeCodeToSeconds(c), false); };
  EXPECT_EQ(up(0), 255);
  EXPECT_EQ(up(255), 1);
  EXPECT_EQ(up(1), 2);
  EXPECT_EQ(up(2), 3);
  EXPECT_EQ(up(254), 254);
  EXPECT_EQ(down(1), 255);
  EXPECT_EQ(down(255), 0);
  EXPECT_EQ(down(0), 0);
  EXPECT_EQ(down(3), 2);
  // Codes whose time equals the current one are passed over: 251 ... 254
  // are all 310 s, so up from 250 lands on 251 and down from 254 skips to
  // the first shorter code.
  const float longest = FadeCodeToSeconds(254);
  EXPECT_EQ(StepFadeCode(251, longest, false), 250);
  // No code is longer than 310 s, so the search upwards runs out and stops at the last code, 254.
  EXPECT_EQ(StepFadeCode(251, longest, true), 254);
  // Walking up from 0 visits every code once, ending on 254.
  FadeCode c = 0;
  int steps = 0;
  // The limit of 300 is more than the 256 possible codes, so a walk that went in circles would end
  // in a failed check instead of hanging the test.
  while (c != 254 && steps < 300) {
    const FadeCode n = up(c);
    ASSERT_NE(n, c);
    c = n;
    ++steps;
  }
  // 256 codes allow at most 255 steps. The count may be lower because codes sharing a time are
  // passed over: 251 goes straight to 254.
  EXPECT_LE(steps, 255);
}

TEST(PanelRules, BumpSteps) {
  // BumpStep reads and rewrites this between calls, so the order of the calls below matters
  // wherever a fractional step is carried.
  float remainder = 0;
  // No frame factor: the multiplier times the direction.
  BumpInput plain;
  plain.delta = 1;
  plain.multiplier = 300;
  EXPECT_EQ(BumpStep(plain, remainder), 300);
  plain.delta = -1;
  plain.multiplier = 10;
  EXPECT_EQ(BumpStep(plain, remainder), -10);
  plain.delta = 5;
  plain.multiplier = 1;
  EXPECT_EQ(BumpStep(plain, remainder), 5) << "a typed delta";

  // A frame field (scale kind 12): to the next frame and past it.
  BumpInput frames;
  frames.delta = 1;
  frames.factor = 25.0 * 65536 / 250;  // 6553.6 DMX steps per second
  frames.fps = 25;
  frames.scaleKind = 12;
  frames.typedFrame = 10;
  // The controller value that matches frame 10: at 25 fps one frame is 6553.6 / 25 = 262.144
  // steps, so this is 2621.44.
  frames.controllerValue = 10 * 6553.6 / 25;
  const double up = BumpStep(frames, remainder);
  EXPECT_GE(up, 1);
  // Frame 11 starts at 2883.584 and the target is 1 beyond it, 2884.584, so the step is 263.144.
  // The extra 1 carries the value past the frame's boundary.
  EXPECT_NEAR(frames.controllerValue + up, 11 * 6553.6 / 25 + 1, 1e-6);
  frames.delta = -1;
  // Going down, only the direction and the minimum of one whole step are checked.
  EXPECT_LE(BumpStep(frames, remainder), -1);

  // Another scaled kind: fractional steps carried in the remainder, reset
  // when the direction turns.
  BumpInput scaled;
  scaled.delta = 1;
  scaled.factor = 45;  // 1.5 steps per frame at 30 fps
  scaled.fps = 0;      // not above 1: 30
  scaled.scaleKind = 3;
  scaled.origValue = 1000;
  // The variable is shared with the calls above, so it is cleared to keep their leftovers out of
  // the sums that follow.
  remainder = 0;
  EXPECT_EQ(BumpStep(scaled, remainder), 2) << "1.5 + 0.5";
  EXPECT_FLOAT_EQ(remainder, 0);
  // The first call ended with a remainder of 0, so the second starts from the same state and gives
  // 2 again.
  EXPECT_EQ(BumpStep(scaled, remainder), 2);
  // Set by hand because the steps above leave 0, which would not show whether a turn of direction
  // discards the remainder.
  remainder = 0.25f;
  scaled.delta = -1;
  EXPECT_EQ(BumpStep(scaled, remainder), -2) << "a positive remainder is dropped going down";
  EXPECT_FLOAT_EQ(remainder, 0);
  // Near the ends a big step rounds up.
  scaled.delta = 1;
  scaled.multiplier = 10;
  scaled.origValue = 65535;
  // The multiplier scales the step per frame: 10 * 1.5 = 15, already whole.
  EXPECT_EQ(BumpStep(scaled, remainder), 15);
  // Less than one step per bump: 1.
  scaled.multiplier = 1;
  scaled.factor = 15;
  // 15 / 30 is half a step per frame; the minimum of 1 makes sure that a bump is not lost.
  EXPECT_EQ(BumpStep(scaled, remainder), 1);
}

// EditorUndoName picks a name from the command tag and the value type, and ExpandUndoName then
// puts the editor's title into it. Names for type 10 that say 'File' come through the expansion
// unchanged.
TEST(PanelRules, UndoNames) {
  struct Case {
    int tag, type;
    // In this table the flag matters for tag 103 with type 10: a delta change is named after the
    // editor, a plain one after 'File'.
    bool delta;
    // Empty for tags that have no undo name, such as 116 and 99; these skip the expansion.
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {101, 1, false, "Manual Change 'Opacity'"},       {102, 1, false, "Manual Change 'Opacity'"},
      {103, 10, false, "Manual Change 'File'"},         {104, 10, false, "Manual Change 'File'"},
      {103, 10, true, "Manual Change 'Opacity'"},       {105, 1, false, "Manual Change 'Opacity'"},
      {106, 1, false, "Manual Change 'Opacity' timing"}, {107, 1, false, "Manual Change 'Opacity' clear"},
      {110, 14, false, "Manual Change 'Opacity'"},      {112, 1, false, "Manual Change 'Opacity' decrement"},
      {113, 1, false, "Manual Change 'Opacity' increment"}, {112, 10, false, "Manual Change 'File' decrement"},
      {113, 10, false, "Manual Change 'File' increment"}, {114, 10, false, "Manual Change 'Opacity'"},
      {116, 10, false, std::nullopt},                    {99, 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> name = EditorUndoName(c.tag, c.type, c.delta);
    if (name) name = ExpandUndoName(*name, "Opacity");
    EXPECT_EQ(name, c.name) << c.tag;
  }
}

// Command types are 1 for Return or Enter, 2 for backwards, 3 for forwards, 4 for Escape and 0 for
// a key the editor does not handle. NextInKeyLoop takes the view count, the current index, the
// direction and a test for views that accept focus.
TEST(PanelRules, KeysAndKeyLoop) {
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Return, false), 1);
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Enter, false), 1);
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Tab, false), 3);
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Tab, true), 2);
  // Qt normally reports Shift+Tab as Key_Backtab, so both forms must lead backwards.
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Backtab, true), 2);
  EXPECT_EQ(CommandTypeForKey(Qt::Key_Escape, false), 4);
  EXPECT_EQ(CommandTypeForKey(Qt::Key_A, false), 0);

  auto all = [](int) { return true; };
  EXPECT_EQ(NextInKeyLoop(4, 1, true, all), 2);
  EXPECT_EQ(NextInKeyLoop(4, 3, true, all), 0) << "wraps from the last to the first";
  EXPECT_EQ(NextInKeyLoop(4, 0, false, all), 3);
  // From 3 the search wraps to 0, rejects 0 and 1, and stops at 2.
  EXPECT_EQ(NextInKeyLoop(4, 3, true, [](int i) { return i == 2; }), 2) << "skips views without a field";
  EXPECT_EQ(NextInKeyLoop(1, 0, true, all), -1) << "never itself";
  // An empty loop with no current view also answers -1, so callers must check for it before using
  // the index.
  EXPECT_EQ(NextInKeyLoop(0, -1, true, all), -1);
}

TEST(PanelRules, DragThresholdAndDescription) {
  EXPECT_FALSE(DragThresholdReached(10, 10, 15, 12)) << "5 right, 2 down";
  // The distance combines both axes: 5 across is too little with 2 down but enough with 3.
  EXPECT_TRUE(DragThresholdReached(10, 10, 15, 13)) << "5 right, 3 down";
  // Movement to the left counts too, here 8 points.
  EXPECT_TRUE(DragThresholdReached(10, 10, 2, 10));
  EXPECT_FALSE(DragThresholdReached(10, 10, 10, 10));

  // 5 editors, 3 at home: the two summaries, then the home count.
  const std::vector<std::optional<std::string>> some{"A: 1", std::nullopt, "B: 2", std::nullopt, std::nullopt};
  std::vector<bool> askedMany;
  // The callback gives an editor's summary, or nothing when the editor is to be counted as at
  // home. Two of five answer here, so 5 - 2 = 3 go into the last line.
  const std::string d = CueStoreDescription(5, [&](size_t i, bool many) -> std::optional<std::string> {
    askedMany.push_back(many);
    return some[i];
  });
  EXPECT_EQ(d, "A: 1\nB: 2\n+3homeVals");
  EXPECT_TRUE(askedMany.front()) << "more than 3 editors: only timed or moved values";
  // All 5 at home: the first one's full summary, then the others.
  const std::string home = CueStoreDescription(5, [](size_t i, bool many) -> std::optional<std::string> {
    if (many) return std::nullopt;
    return i == 0 ? std::optional<std::string>("Opacity: 0") : std::nullopt;
  });
  EXPECT_EQ(home, "Opacity: 0\n+4homeVals");
  // One editor at home: its summary, no count.
  EXPECT_EQ(CueStoreDescription(1, [](size_t, bool) -> std::optional<std::string> { return std::nullopt; }), "");
  EXPECT_EQ(CueStoreDescription(2, [](size_t i, bool) -> std::optional<std::string> {
              return i == 0 ? std::optional<std::string>("X: 5") : std::nullopt;
            }),
            "X: 5\n+1homeVals");
}

// Fields that were set become keys and unset ones leave theirs out, so a receiver can tell "not
// dragged" from a value of 0. With no field set there is no dictionary at all.
TEST(PanelRules, DragDictionary) {
  PanelDrag fadeOnly;
  fadeOnly.fadeIn = 12;
  fadeOnly.description = "Fade In";
  fadeOnly.sibling = 3;
  const std::optional<Value> d = PanelDragDictionary(fadeOnly);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["FadeInTime"].intValue(), 12);
  EXPECT_EQ((*d)["CueDescription"].stringValue(), "Fade In");
  EXPECT_EQ((*d)["ZvDragDataType"].intValue(), 30);
  ASSERT_TRUE((*d)["dragSourceFixtureIndexes"].isArray());
  // A single sibling is still wrapped in an array, so it is read through index 0.
  EXPECT_EQ((*d)["dragSourceFixtureIndexes"].asArray()->at(0).intValue(), 3);
  EXPECT_FALSE(d->contains("FadeOutTime"));
  EXPECT_FALSE(d->contains("SingleCueData"));
  EXPECT_FALSE(PanelDragDictionary(PanelDrag{})) << "nothing to drag";
}

TEST(PanelRules, GroupLabelsHeightsAndColours) {
  // Only the word "object" is shortened, keeping the case of its first letter, and only in texts
  // longer than 12 characters.
  EXPECT_EQ(GroupLabelText("Rotate object X"), "Rotate obj X");
  EXPECT_EQ(GroupLabelText("Object Position"), "Obj Position");
  EXPECT_EQ(GroupLabelText("object X"), "object X") << "12 characters or fewer stay";
  EXPECT_EQ(GroupLabelWidth(20, 4, 90, 300), 200);
  // The limit is 150 - 4 - 1 = 145: the button's x, less the label's own x and the gap.
  EXPECT_EQ(GroupLabelWidth(20, 4, 90, 150), 145) << "stops 1 point before the clear button";
  EXPECT_EQ(GroupLabelWidth(8, 4, 90, 150), 90);

  // Group heights: members 20 and 30 high.
  PanelItem a, b, group, tab;
  a.kind = b.kind = PanelItem::Kind::kRow;
  a.frame.height = 20;
  b.frame.height = 30;
  group.kind = PanelItem::Kind::kGroup;
  // The group holds plain pointers, so the rows must outlive it, and later changes to their
  // heights show in what height() returns.
  group.members = {&a, &b};
  // A header of 33, then each member's height plus 1: 33 + 21 + 31 = 85.
  EXPECT_EQ(group.height(), 85);
  group.expanded = false;
  // Collapsed, the group is 25 high whatever its members measure.
  EXPECT_EQ(group.height(), 25);
  group.hidden = true;
  EXPECT_EQ(group.height(), 0);
  a.frame.height = 60;
  b.frame.height = 40;
  tab.kind = PanelItem::Kind::kTab;
  tab.members = {&a, &b};
  // A tab adds up like an open group: 33 + 61 + 41 = 135. Without members the 33 remains.
  EXPECT_EQ(tab.height(), 135);
  tab.members.clear();
  EXPECT_EQ(tab.height(), 33);

  // With the flag set, 127 is full strength: it maps to 255, and 200 is capped there too. Without
  // it values pass unchanged, and a missing component counts as 255.
  EXPECT_EQ(GroupWellColor(127, 0, 200, true), (RGB8{255, 0, 255}));
  EXPECT_EQ(GroupWellColor(127, std::nullopt, 64, false), (RGB8{127, 255, 64}));
  EXPECT_EQ(PickedComponentValue(1.0, true), 127);
  EXPECT_EQ(PickedComponentValue(1.0, false), 255);
  // 0.5 * 255 = 127.5 is cut to 127, not rounded up.
  EXPECT_EQ(PickedComponentValue(0.5, false), 127);
  EXPECT_EQ(PickedComponentValue(1.5, false), 255);
}

// Builds a progress record with all other fields zero. The default opacity of 255 stands for a lit
// layer; the dark case passes 1.
LayerProgress Record(int32_t media, bool valid, uint32_t in, uint32_t out, float opacity = 255) {
  LayerProgress p{};
  p.media = media;
  p.validProgTimes = valid ? 1 : 0;
  p.inPoint = in;
  p.outPoint = out;
  p.opacity = opacity;
  // The strip state below gets the same rate, so a difference in frame rate cannot be what makes a
  // record look changed.
  p.fileFPS = 25 * 256;
  return p;
}

TEST(PanelRules, LayerStripDecisions) {
  LayerStripState s;
  // Nothing valid before or now: nothing.
  EXPECT_EQ(DecideInOutFrames(s, Record(513, false, 0, 0), 513, 0), InOutFrameAction::kNone);
  // The selected clip plays: follow it.
  EXPECT_EQ(DecideInOutFrames(s, Record(513, true, 10, 90), 513, 0), InOutFrameAction::kFollow);
  // The state is filled by hand to match the record just followed, so that the same record next
  // counts as unchanged.
  s.validProgTimes = true;
  s.inFrameStatus = 10;
  s.outFrameStatus = 90;
  s.fileFPS = 25 * 256;
  EXPECT_EQ(DecideInOutFrames(s, Record(513, true, 10, 90), 513, 0), InOutFrameAction::kNone) << "unchanged";
  EXPECT_EQ(DecideInOutFrames(s, Record(513, true, 10, 90), 513, 1), InOutFrameAction::kFollow)
      << "the player moved its in/out frames";
  // Another clip than the Library value: the editors get an invalid record,
  // or the expected length while the layer is dark.
  EXPECT_EQ(DecideInOutFrames(s, Record(600, true, 1, 2), 513, 0), InOutFrameAction::kFollow);
  // Same record as above but with opacity 1, which counts as dark and switches the answer from
  // following to the expected length.
  EXPECT_EQ(DecideInOutFrames(s, Record(600, true, 1, 2, 1), 513, 0), InOutFrameAction::kExpected);
  s.expectedLengthInFrames = 250;
  s.expectedFileNum = 513;
  s.expectedFileFPS_float = 25;
  EXPECT_TRUE(ExpectedLengthApplies(s, 513));
  s.expectedFileFPS_float = 0.5f;
  EXPECT_FALSE(ExpectedLengthApplies(s, 513)) << "an absurd frame rate";

  // Redraw answers.
  LayerStripState r;
  LayerProgress a = Record(513, true, 0, 0);
  EXPECT_TRUE(LayerProgressChanged(r, a, a, 0)) << "first record";
  r.validProgTimes = true;  // as the strip's next draw leaves it
  EXPECT_FALSE(LayerProgressChanged(r, a, a, 0));
  LayerProgress b = a;
  b.opacity = 10;
  EXPECT_TRUE(LayerProgressChanged(r, b, a, 0)) << "opacity moved";
  // Back to the first record, so that the media number is the only difference tested next.
  b = a;
  b.media = 514;
  EXPECT_TRUE(LayerProgressChanged(r, b, a, 0));

  // Library titles: the texture name, bounded, or nothing with bit 7.
  LayerProgress t{};
  // Fills the whole array without a terminating zero, so the title's length must come from the
  // bound and not from the text.
  std::memset(t.texname, 'x', sizeof t.texname);
  EXPECT_EQ(LibraryTitleFor(t).size(), 63u) << "never past 63 bytes";
  // The copy writes its own terminator, so the 'x' bytes left after it must not appear in the
  // title.
  std::strcpy(t.texname, "clip.mov");
  EXPECT_EQ(LibraryTitleFor(t), "clip.mov");
  t.flags = 0x80;
  EXPECT_EQ(LibraryTitleFor(t), "");
}

// For a title with "or", the flag chooses the name: true gives Opacity, false Intensity. The
// leading word sets the value, 255 for "Full" and 0 for "Out", while "Edit" and "Show" yield names
// to look for.
TEST(PanelRules, MenuItems) {
  LayerMenuItem full = ParseLayerMenuItem("Full Intensity or Opacity", true);
  EXPECT_EQ(full.setEditor, "Opacity");
  EXPECT_EQ(full.setValue, "255");
  LayerMenuItem out = ParseLayerMenuItem("Out Intensity or Opacity", false);
  EXPECT_EQ(out.setEditor, "Intensity");
  EXPECT_EQ(out.setValue, "0");
  EXPECT_EQ(ParseLayerMenuItem("Edit Media", true).names, std::vector<std::string>{"Media"});
  EXPECT_EQ(ParseLayerMenuItem("Show Intensity or Opacity", false).names,
            (std::vector<std::string>{"Intensity", "Global Intensity"}));
  // An unrecognised title leaves the editor unset, so no value is applied by mistake.
  EXPECT_FALSE(ParseLayerMenuItem("Something", true).setEditor);
}

}  // namespace
