// Parameter controllers and groups: construction from profile dictionaries,
// display texts, status words, the hand-over to the engine, value macros.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "console/tests/KelmRig.h"
#include "core/DataCompression.h"
#include "core/tests/LogTestSupport.h"
#include "show/CueValueController.h"
#include "show/CueValueGroup.h"
#include "profiles/VProfileDeviceInfo.h"

namespace {

using zelo::CueValueController;
using zelo::CueValueGroup;

using zelo::Value;

// The one-based address equals the ident, so control 7 gets DMX offset 6. Extras are assigned last
// and can replace a standard key.
Value paramDict(int ident, const char* name, int type, std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
  zelo::Dictionary d{{"ID", ident}, {"Name", name}, {"Type", type}, {"DmxAddressOneBased", ident}};
  for (const auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// The compressed archive a profile dictionary carries under "valueRanges".
Value rangesData(const VProfileValueRanges& ranges) {
  // Archived first, then compressed; the controller has to undo both in reverse order, so tests
  // using this cover the whole decoding path.
  auto archive = ArchiveValueRanges(ranges);
  EXPECT_TRUE(archive);
  auto packed = zelo::compress(*archive);
  EXPECT_TRUE(packed);
  return Value(zelo::Data(packed->begin(), packed->end()));
}

// Ranges as a profile import makes them from the profile's XML.
VProfileValueRanges importRanges(const std::string& xml) {
  auto doc = zelo::XmlDocument::parse(std::string_view(xml));
  EXPECT_TRUE(doc);
  VProfileDeviceInfo info;
  return VProfileValueRange::ImportWithInfo(info, doc->root(), nullptr);
}

TEST(CueValueController, BuiltFromItsProfileDictionary) {
  CueValueController c;
  // Both defaults are given to show which wins: VDefault 10 is used, not Default 20. Class 12 is
  // not kept and reads as 0, while class 4 below is.
  c.InitFromDictionary(paramDict(7, "Opacity", 1, {{"Class", 12}, {"VDefault", 10}, {"Default", 20}}), "Layer 1");
  EXPECT_EQ(c.valueClass, 0);
  EXPECT_EQ(c.defaultValue, 10);
  EXPECT_EQ(c.currentValue, 10);
  EXPECT_EQ(c.maxValue, 255);
  EXPECT_EQ(c.bytesPerValue, 1);
  EXPECT_EQ(c.dmxOffset, 6);
  EXPECT_TRUE(c.hasDmxAddress);
  EXPECT_TRUE(c.leaf);
  EXPECT_EQ(c.MatchID(7), 7u);
  // 0 is the answer for no match, so an ident of 0 can never be found.
  EXPECT_EQ(c.MatchID(0), 0u);
  EXPECT_EQ(c.IDForIdent(0), 0u);

  CueValueController unpatched;
  // No address is given. The offset is then 0, the same as for address 1, so only hasDmxAddress
  // tells the two apart.
  zelo::Dictionary d{{"ID", 3}, {"Name", "Hue"}, {"Type", 2}, {"Class", 4}, {"VProfileDict", Value(zelo::Dictionary{})}};
  unpatched.InitFromDictionary(Value(d), "Layer 1");
  EXPECT_FALSE(unpatched.hasDmxAddress);
  EXPECT_EQ(unpatched.dmxOffset, 0);
  EXPECT_EQ(unpatched.DmxPatchInfo(nullptr), nullptr);
  EXPECT_EQ(unpatched.IDForIdent(4), 3u);
  EXPECT_EQ(unpatched.maxValue, 65535);

  // Ranges that do not decompress are dropped; the controller is still built.
  CueValueController broken;
  // Must exist before the controller is built, since the message is printed during
  // InitFromDictionary.
  logtest::CaptureStdout out;
  broken.InitFromDictionary(paramDict(4, "Mode", 1, {{"valueRanges", Value(zelo::Data{1, 2, 3, 4, 5, 6})}}), "L");
  EXPECT_TRUE(broken.valueRanges.empty());
  EXPECT_NE(out.take().find("unreadable value ranges"), std::string::npos);
}

TEST(CueValueController, ValueTexts) {
  struct Case {
    const char* what;
    int type;
    const char* format;
    float value;
    double fade;
    const char* expected;
  };
  // Library and file are the high and low byte: 0x0203 gives 2.3. The 8-bit row keeps 300 - 256 =
  // 44. A time value shows its fade time and ignores the value. A format that does not take
  // exactly one number is not used, because printf-style conversions such as %s or a second %d
  // would read an argument that was not passed; the plain number is shown instead.
  const Case cases[] = {
      {"percent format", 2, "%d%%", 50, 0, "50%"},
      {"library and file", 10, "", 0x0203, 0, "2.3"},
      {"time value", 11, "", 0, 1.5, "1.50"},
      {"yes", 14, "", 1, 0, "Yes"},
      {"no", 14, "", 0, 0, "No"},
      {"8-bit shows the low byte", 1, "", 300, 0, "44"},
      {"format with a string conversion falls back", 2, "%s%n", 12, 0, "12"},
      {"two conversions where one is expected", 2, "%d %d", 12, 0, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CueValueController v;
    v.InitFromDictionary(paramDict(5, "P", c.type, {{".Format", c.format}}), "F");
    v.ApplyGroupProperties(false);
    v.currentValue = c.value;
    v.fadeTiming.time = c.fade;
    // The fields above are written directly, past the setters, so the test itself has to signal
    // that the text is out of date.
    ++v.textChangeCount;
    ASSERT_NE(v.ValueText(), nullptr);
    EXPECT_EQ(*v.ValueText(), c.expected);
  }

  // Two ranges that both label the value: the later one wins.
  CueValueController ranged;
  ranged.InitFromDictionary(
      paramDict(6, "Mode", 1,
                {{"valueRanges",
                  rangesData(importRanges("<p><slotted_range l_lim=\"0\" h_lim=\"100\">"
                                          "<value l_lim=\"0\" h_lim=\"100\" label=\"Low\"/></slotted_range>"
                                          "<slotted_range l_lim=\"40\" h_lim=\"60\">"
                                          "<value l_lim=\"40\" h_lim=\"60\" label=\"Mid\"/></slotted_range></p>"))}}),
      "F");
  // 50 lies in both 0-100 and 40-60, while 20 lies only in the first.
  ranged.currentValue = 50;
  EXPECT_EQ(*ranged.ValueText(), "Mid");
  ranged.currentValue = 20;
  ++ranged.textChangeCount;
  EXPECT_EQ(*ranged.ValueText(), "Low");
  // An override of 0 means none.
  ranged.overrideValue = 0;
  EXPECT_EQ(*ranged.ValueText(), "Low");
}

struct EngineBound : kelmtest::Rig {
  CueValueController c;
  void SetUp() override {
    // The base set-up comes first: it provides the param that is bound below.
    kelmtest::Rig::SetUp();
    // Recall state is global, so a playback or owner left by an earlier test would otherwise mark
    // this test's recalls.
    zelo::gCueRecall = zelo::CueRecallState{};
    c.InitFromDictionary(paramDict(8, "Pan", 1, {{"Default", 128}}), "Layer 1");
    // Binding comes after the dictionary, so the controller already has its home value of 128 when
    // it meets the engine.
    c.SetParam(param.get());
  }
};

TEST_F(EngineBound, HiddenBitsResendOnceAndTimesReachTheEngineAsTaggedTimes) {
  c.currentValue = 40;
  c.SetStatusFlags(zelo::kStatusTempHide);
  EXPECT_EQ(c.paramData->sentValue, 128) << "a hidden pan goes home";
  // Clearing the sent value by hand makes it a probe: it stays 0 unless something is sent again.
  // The resume check further down uses the same trick.
  c.paramData->sentValue = 0;
  c.SetStatusFlags(zelo::kStatusTempHide | zelo::kStatusParentTempHide);
  EXPECT_EQ(c.paramData->sentValue, 0) << "still hidden: nothing re-sent";
  c.SetStatusFlags(0);
  EXPECT_EQ(c.paramData->sentValue, 40);

  // Engine times carry a tag bit: 0x4000 plus hundredths for the delay (0.015 s is cut to 1) and
  // 0x8000 plus whole seconds for the fade of 2 s.
  c.SetValue(0, 200, FadeTiming{0, 2.0, 0.015});
  ASSERT_NE(param->activeRecord, nullptr);
  EXPECT_EQ(param->activeRecord->delay, 0x4001);
  EXPECT_EQ(param->activeRecord->fade, 0x8002);
  EXPECT_EQ(c.targetValue, 200);
  EXPECT_EQ(c.currentValue, 40) << "a fade leaves the read-back to the engine";
  EXPECT_EQ(c.StatusFlags() & (zelo::kStatusNonZeroTime | zelo::kStatusNonZeroDelay | zelo::kStatusNonHomeVal),
            zelo::kStatusNonZeroTime | zelo::kStatusNonZeroDelay | zelo::kStatusNonHomeVal);

  // The same value and timing while the fade runs sends nothing; a resume
  // (bit 11) always sends.
  c.paramData->sentValue = 0;
  c.SetValue(0, 200, FadeTiming{0, 2.0, 0.015});
  EXPECT_EQ(c.paramData->sentValue, 0);
  c.SetValue(zelo::kPbResume, 200, FadeTiming{0, 2.0, 0.015});
  EXPECT_EQ(c.paramData->sentValue, 200);

  // A fade-out keeps the target and marks the controller.
  c.SetValue(0x8000000, 0, FadeTiming{0, 1.0, 0});
  EXPECT_TRUE(c.fadingOut);
  EXPECT_EQ(c.targetValue, 200);
}

// The value editor answers an unchanged refresh from the controller's change
// flag: every writer of what it shows raises it; reading the status word
// without a change does not.
TEST_F(EngineBound, EveryChangeAnEditorShowsRaisesItsChangeFlag) {
  zelo::ParamData otherEntry;
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in order on one controller, each starting from the state the one before left. A
  // new case must therefore make a real change at its place in the list, or it may find its value
  // already set.
  const std::vector<Case> cases{
      {"a recall", [&] { c.SetValue(zelo::kPbSnap, 200, FadeTiming{}); }},
      {"a fade time", [&] { c.SetFadeTiming(FadeTiming{0, 2, 0}); }},
      {"the change count", [&] { c.MarkChanged(); }},
      {"a hide bit", [&] { c.SetStatusFlags(zelo::kStatusTempHide); }},
      {"live passthrough", [&] { c.SetPassthrough(true); }},
      {"passthrough", [&] { c.ApplyPassthrough(true); }},
      {"a home value", [&] { c.SetSentValue(5); }},
      {"edit marks", [&] { c.SetEditMarks(3); }},
      {"an edit begun", [&] { c.BeginEdit(); }},
      {"a tracked edit", [&] { c.BeginEditTracking(2); }},
      {"marks cleared by a recall", [&] { c.BeginEditTracking(zelo::kPbMarkChanged); }},
      {"a preset link", [&] { c.LinkPreset(4); }},
      {"home as an edit", [&] { c.GoToDefault(zelo::kPbEdit); }},
      {"an edit value", [&] { c.SetEditValue(17); }},
      {"an active-set label", [&] { c.SetActiveSetLabel(Value("Gobo")); }},
      {"another status slot", [&] { c.BindStatusSlot(&otherEntry); }},
      {"a released submaster", [&] { c.ReleaseSubmaster(false); }},
  };
  for (const Case& k : cases) {
    // Reading the flag clears it, so what is seen after the change was raised by that change
    // alone.
    c.TakeDisplayChanged();
    k.change();
    EXPECT_TRUE(c.TakeDisplayChanged()) << k.what;
  }
  // This first read may itself update the status word after the last case and raise the flag. That
  // is taken away, so the second read shows whether an unchanged word stays quiet.
  c.StatusFlags();
  c.TakeDisplayChanged();
  c.StatusFlags();
  EXPECT_FALSE(c.TakeDisplayChanged()) << "the same word again";
}

TEST_F(EngineBound, MacroStepsThroughItsValuesAndDelays) {
  auto range = VProfileValueRange::ValueRange();
  range->type = kRangeTypeLinear;
  range->highLimit = 255;
  auto doc = zelo::XmlDocument::parse(std::string_view(
      "<macro label=\"Reset\"><step value=\"10\"/><delay seconds=\"2\"/><step value=\"0\"/><step value=\"30\"/></macro>"));
  ASSERT_TRUE(doc);
  VProfileDeviceInfo info;
  // The macro hangs on a range up to 255 and reaches the controller through the compressed
  // archive, so it also has to survive that round trip.
  range->valueMacros.push_back(VProfileValueMacro::InitWithInfo(info, doc->root(), 0));
  c.InitFromDictionary(paramDict(8, "Control", 1, {{"valueRanges", rangesData({range})}}), "Layer 1");
  // The controller has been set up again from a new dictionary, so it is bound to the engine
  // again.
  c.SetParam(param.get());
  std::vector<std::pair<std::string, std::string>> texts;
  zelo::CueModelHooks hooks;
  hooks.showStatusText = [&](const std::string& t, const std::string& colour) { texts.emplace_back(t, colour); };
  // The hooks are global and the lambda refers to the local texts, so they must be cleared before
  // this test returns.
  zelo::SetCueModelHooks(hooks);

  c.SetValue(0x106, 10, FadeTiming{});
  ASSERT_NE(c.runningMacro, nullptr);
  EXPECT_TRUE(c.valueStatus & zelo::kStatusMacroInProgress);
  c.SetValue(0, 99, FadeTiming{});
  EXPECT_EQ(c.paramData->sentValue, 10) << "recalls without the macro bit wait for the macro";

  const double tick = 1.0 / 50;  // a 50 Hz show: the delay must still be 2 s
  std::vector<uint16_t> sent;
  int ticks = 0;
  // The cap turns a macro that never finishes into a failed tick count instead of a hang.
  while (c.runningMacro && ticks < 1000) {
    c.StepMacro(tick);
    ++ticks;
    // Only changes are recorded, so the long delay at 10 leaves a single entry. The step to 0
    // never shows up in the list; the status text asks the user to make that change instead.
    if (sent.empty() || sent.back() != c.paramData->sentValue) sent.push_back(c.paramData->sentValue);
  }
  zelo::SetCueModelHooks({});
  EXPECT_EQ(sent, (std::vector<uint16_t>{10, 30}));
  // 2 s at 1/50 s per tick is 100 ticks, and with the steps 104 are expected, give or take 2.
  // Counting the delay as 60 ticks per second would need 120 and fail.
  EXPECT_NEAR(ticks, 2 + 100 + 2, 2) << "two seconds of 50 Hz ticks plus the steps";
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, "Now you must reset 'HUD / Control' to 0 to complete macro");
  EXPECT_EQ(texts[0].second, "green");
  EXPECT_FALSE(c.valueStatus & zelo::kStatusMacroInProgress);
}

// Timeline mode: a ramp between two cues starts where the first cue is and
// is advanced by the time since it; past the second cue the value snaps.
TEST_F(EngineBound, TimelineRampResumesAtThePlayHead) {
  c.InitFromDictionary(paramDict(8, "Pan", 1), "Layer 1");
  c.SetParam(param.get());
  // Loaded afresh for each half of the test, so the second starts from the same two cues: value 0
  // at 10 s with a ramp to 255 at 20 s. nextCueLoaded says that slot 1 already holds the second
  // cue.
  auto load = [&] {
    c.cueSlots[0] = UnpackedCue{};
    c.cueSlots[0].value = 0;
    c.cueSlots[0].time = 10;
    c.cueSlots[0].cueIndex = 0;
    c.cueSlots[0].nextCueIndex = 1;
    c.cueSlots[0].hasRamp = c.cueSlots[0].hasNextCue = c.cueSlots[0].nextCueLoaded = 1;
    c.cueSlots[1] = UnpackedCue{};
    c.cueSlots[1].value = 255;
    c.cueSlots[1].time = 20;
    c.cueSlots[1].cueIndex = 1;
  };
  load();
  // The play head is at 15 s, 5 s into a 10 s ramp, so the output should be near 255 / 2 = 127.5.
  // The resume bit shows that the move was joined part way.
  zelo::SetCueValueTickTime(false, 15);
  c.ExecuteCueValue(0, 10);
  EXPECT_TRUE(c.lastRecallMode & zelo::kPbResume);
  EXPECT_NEAR(param->currentOutput, 128, 3) << "half way through the 10 s move";

  // A new engine param removes the ramp that is still running from the first half. The controller
  // must be given the new pointer, because the old param is gone.
  param.reset();
  Build(8, 10);
  c.SetParam(param.get());
  load();
  // 25 s is past the second cue, so its 255 is set at once and no move is resumed.
  zelo::SetCueValueTickTime(false, 25);
  c.ExecuteCueValue(0, 10);
  EXPECT_EQ(c.currentValue, 255);
  EXPECT_FALSE(c.lastRecallMode & zelo::kPbResume);
  // The tick time is global; it is put back so that later tests do not run in timeline mode.
  zelo::SetCueValueTickTime(true, 0);
}

TEST_F(EngineBound, PlaybackLayerRecallsAreStampedAndReadBackReportsOnce) {
  zelo::gCueRecall.recallPlayback = 3;
  zelo::gCueRecall.recallOwner = 4711;
  // The playback layer bit makes the recall carry the global playback and owner, so both must be
  // set before this call.
  c.SetValue(zelo::kPbPlaybackLayer | zelo::kPbSnap, 90, FadeTiming{});
  EXPECT_EQ(c.SourceSceneID(), 4711u);
  EXPECT_EQ(c.paramData->source.source, 3);
  zelo::gCueRecall = zelo::CueRecallState{};

  TickMs(16);
  uint8_t block[16] = {};
  // The first tick after the output moved reports a change; the next two see the same output and
  // must stay quiet, or the display would be refreshed for nothing.
  EXPECT_TRUE(c.RunTick(block, 1 / 60.0));
  EXPECT_EQ(c.outputValue, 90);
  EXPECT_FALSE(c.RunTick(block, 1 / 60.0));
  EXPECT_FALSE(c.RunTick(block, 1 / 60.0));
}

TEST(CueValueGroup, TreeSummaryFilterAndWalk) {
  // Idents index the table directly and gaps stay null. The controllers are held by pointer and
  // outlive the groups, which are declared later and refer to them.
  std::vector<std::unique_ptr<CueValueController>> table(400);
  auto add = [&](int ident, const char* name, float value) {
    table[ident] = std::make_unique<CueValueController>();
    table[ident]->InitFromDictionary(paramDict(ident, name, 1), "F");
    table[ident]->currentValue = value;
  };
  add(1, "A", 1);
  add(2, "B", 2);
  add(3, "C", 3);
  add(4, "D", 4);
  add(300, "Wide", 5);
  auto lookup = [&](int32_t ident) -> CueValueController* {
    return ident >= 0 && ident < 400 ? table[ident].get() : nullptr;
  };
  // The first string names a group, strings with a leading dot are properties, dictionaries refer
  // to parameters by ID, and nested arrays are subgroups. ID 77 is not in the table, so it is left
  // out.
  const Value list(zelo::Array{
      Value("Top"), Value(".Summary,0,2002,3,9"), paramDict(1, "A", 1), paramDict(2, "B", 1), paramDict(3, "C", 1),
      paramDict(4, "D", 1),
      Value(zelo::Array{Value("Inner"), Value(zelo::Array{Value(".Hidden"), paramDict(300, "Wide", 1)})}),
      paramDict(77, "missing", 1)});
  CueValueGroup top;
  top.initWithPropertyList(list, lookup, false);
  EXPECT_EQ(top.name, "Top");
  // A to D and the group Inner; the parameter that was not found is not counted.
  EXPECT_EQ(top.ChildCount(), 5);
  ASSERT_NE(top.ValueText(), nullptr);
  // A summary entry is a member index, and adding 2000 puts a dot after it: 0 gives 1, 2002 gives
  // 3 and the dot, 3 gives 4. Index 9 is beyond the five members.
  EXPECT_EQ(*top.ValueText(), "13.4") << "member 0, member 2 then '.', member 3; 9 is skipped";
  EXPECT_TRUE(top.filter.Test(1) && top.filter.Test(4));
  // 300 % 256 is 44, an ident nobody uses; a filter that wrapped large idents round would wrongly
  // report it.
  EXPECT_FALSE(top.filter.Test(300 % 256));
  EXPECT_TRUE(table[300]->hidden);
  EXPECT_FALSE(table[1]->hidden);
  EXPECT_EQ(top.CountValues(true), 5);
  // The five parameters plus three groups: Top, Inner and the unnamed one inside it.
  EXPECT_EQ(top.CountValues(false), 8);
  EXPECT_EQ(top.MatchID(300), 300u);

  // The flag carries the search through nested groups: once the given parameter has been met, the
  // next one is the answer. It must start false for each search. From D the walk goes down two
  // groups to 300, hidden or not, and after the last parameter it ends with null.
  bool found = false;
  EXPECT_EQ(top.NextParam(table[2].get(), &found), table[3].get());
  found = false;
  EXPECT_EQ(top.NextParam(table[4].get(), &found), table[300].get());
  found = false;
  EXPECT_EQ(top.NextParam(table[300].get(), &found), nullptr);

  // A changed member rebuilds the summary.
  table[3]->currentValue = 7;
  ++table[3]->textChangeCount;
  // The value was written directly, so the change has to be announced for the group's text to be
  // built again; 3 becoming 7 turns 13.4 into 17.4.
  table[3]->MarkChanged();
  EXPECT_EQ(*top.ValueText(), "17.4");

  logtest::CaptureStdout out;
  CueValueGroup bad;
  // A dictionary where a list is expected is logged and leaves the group empty.
  bad.initWithPropertyList(Value(zelo::Dictionary{}), lookup, false);
  EXPECT_NE(out.take().find("Error: CueValueGroup::initWithPropertyList supplied with NSDictionary"),
            std::string::npos);
  EXPECT_EQ(bad.ChildCount(), 0);
}

TEST(CueValueGroup, PassthroughSummaryCountsAddressedParameters) {
  CueValueController a, b, unaddressed;
  a.InitFromDictionary(paramDict(1, "A", 1), "F");
  b.InitFromDictionary(paramDict(2, "B", 1), "F");
  // Without a DMX address this parameter is left out of the result; otherwise its disabled
  // passthrough would keep the last summary from being true.
  unaddressed.InitFromDictionary(Value(zelo::Dictionary{{"ID", 3}, {"Type", 1}}), "F");
  CueValueGroup top, inner;
  top.AddMember(&a);
  top.AddMember(&inner);
  inner.AddMember(&b);
  inner.AddMember(&unaddressed);
  a.passthroughEnabled = true;
  bool any = false;
  // The result is true only if every addressed parameter has passthrough on, while any reports at
  // least one: a is on, b is off. The first argument is also written down the tree, as the live
  // bit on b in the inner group shows, and the later call with false clears it.
  EXPECT_FALSE(top.PassthroughSummary(true, &any));
  EXPECT_TRUE(any);
  EXPECT_TRUE(b.valueStatus & zelo::kStatusPassthroughLive);
  b.passthroughEnabled = true;
  any = false;
  EXPECT_TRUE(top.PassthroughSummary(false, &any));
  EXPECT_FALSE(b.valueStatus & zelo::kStatusPassthroughLive);
}

}  // namespace
