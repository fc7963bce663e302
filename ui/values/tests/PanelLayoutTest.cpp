// The fixture panel's deciding logic without widgets: the layout of a
// profile's item list (columns, groups, the tab view and the Media rows, the
// wrap into a second column), the tab memory, the binding and refresh rules
// of the editors, and the value slider's tick arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/UserDefaults.h"
#include "show/ParamScale.h"
#include "ui/values/EditorModel.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/WidgetMath.h"

namespace {

using namespace zelo;
using namespace zelo::values;

Value Param(int id, const char* name, int type, bool hidden = false) {
  Dictionary d{{"ID", id}, {"Name", name}, {"Type", type}};
  if (hidden) d[".Hidden"] = 1;
  return Value(std::move(d));
}

// A layer's list: a colour group first, a Media tab, loose parameters and a
// hidden tab.
Value LayerParameters() {
  Array colour{Value("Colour"), Param(1, "Red", 1), Param(2, "Green", 1), Param(3, "Blue", 1)};
  Array media{Value(".Tab"), Value("Media"), Param(10, "Library", 10), Param(11, "In Frame", 2),
              Param(12, "Out Frame", 2)};
  Array hidden{Value(".Tab"), Value(".Hidden"), Value("Secret"), Param(20, "Spare", 1)};
  return Value(Array{Value(colour), Value(media), Param(30, "Opacity", 1), Param(31, "X Position", 2),
                     Param(32, "Ghost", 1, true), Value(hidden)});
}

const PanelFixtureKind kLayer{9187, false};
const PanelFixtureKind kGlobalMaster{9188, false};
const PanelFixtureKind kOutputMaster{9186, false};

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLayoutMetricsForTesting();
    ResetTabMemoryForTesting();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(Layout, EmbeddedLayerPanelPlacesColourGroupTabViewAndMediaRows) {
  EXPECT_EQ(PanelWidth(), 410);
  UseEmbeddedLayoutMetrics();
  EXPECT_EQ(PanelWidth(), 312);
  PanelLayout l = BuildPanelLayout(LayerParameters(), kLayer);

  ASSERT_NE(l.colorGroupOnLeft, nullptr);
  EXPECT_EQ(l.colorGroupOnLeft->title, "Colour");
  EXPECT_EQ(l.colorGroupOnLeft->frame.x, 2);
  EXPECT_EQ(l.colorGroupOnLeft->frame.y, 0);
  // 33 + three editors of 25 + 1.
  EXPECT_EQ(l.colorGroupOnLeft->height(), 33 + 3 * 26);

  // The editor column's y advanced past the colour group while building: the
  // first loose editor was made below it (the tab took no height), and the
  // next one below that. The re-lay afterwards starts the column at 25.
  const PanelItem* opacity = l.findByTitle("Opacity");
  ASSERT_NE(opacity, nullptr);
  EXPECT_EQ(opacity->frame.x, 2 * 2 + 294);
  EXPECT_EQ(opacity->frame.y, 25);
  {
    const PanelLayout made = BuildPanelItems(LayerParameters(), kLayer);
    ASSERT_NE(made.colorGroupOnLeft, nullptr);
    EXPECT_EQ(made.colorGroupOnLeft->frame.y, 0);
    const double groupHeight = made.colorGroupOnLeft->height();
    EXPECT_EQ(made.findByTitle("Opacity")->frame.y, 25 + groupHeight);
    EXPECT_EQ(made.findByTitle("X Position")->frame.y, 25 + groupHeight + 26);
  }

  ASSERT_TRUE(l.hasTabView);
  EXPECT_EQ(l.tabViewFrame.x, -4);
  EXPECT_EQ(l.tabViewFrame.width, 2 * 2 + 294 + 22);
  ASSERT_EQ(l.tabs.size(), 2u);
  EXPECT_EQ(l.tabs[0]->tabLabel, "Media____");
  EXPECT_TRUE(l.tabs[0]->inTabView);
  // The hidden tab is built and a member, without a tab item.
  EXPECT_EQ(l.tabs[1]->title, "Secret");
  EXPECT_FALSE(l.tabs[1]->inTabView);
  EXPECT_NE(std::find(l.members.begin(), l.members.end(), l.tabs[1]), l.members.end());

  ASSERT_NE(l.fadeRow, nullptr);
  ASSERT_EQ(l.fadeRow->controls.size(), 4u);
  EXPECT_EQ(l.fadeRow->controls[0].text, "FadeIn");
  EXPECT_EQ(l.fadeRow->controls[2].text, "FadeOut");
  for (int i : {1, 3}) {
    EXPECT_EQ(l.fadeRow->controls[i].kind, RowControl::Kind::kSlider);
    EXPECT_EQ(l.fadeRow->controls[i].minValue, 0);
    EXPECT_EQ(l.fadeRow->controls[i].maxValue, 50);
  }
  EXPECT_EQ(l.fadeRow->controls[1].tag, 141);
  EXPECT_EQ(l.fadeRow->controls[3].tag, 142);

  ASSERT_NE(l.setInOutRow, nullptr);
  ASSERT_EQ(l.setInOutRow->controls.size(), 2u);
  EXPECT_EQ(l.setInOutRow->controls[0].text, "set in frame");
  EXPECT_EQ(l.setInOutRow->controls[0].tag, 143);
  EXPECT_EQ(l.setInOutRow->controls[0].frame.x, 0);
  EXPECT_EQ(l.setInOutRow->controls[1].text, "set out frame");
  EXPECT_EQ(l.setInOutRow->controls[1].tag, 144);
  EXPECT_EQ(l.setInOutRow->controls[1].frame.x, 116);
  for (const RowControl& c : l.setInOutRow->controls) EXPECT_EQ(c.frame.width, 110);
  // At the foot of the root view.
  EXPECT_EQ(l.setInOutRow->frame.y, 360 - 25 - 32 - 4);
}

TEST_F(Layout, EditorHeightsAndHiddenMembers) {
  PanelLayout l = BuildPanelLayout(LayerParameters(), kLayer);
  EXPECT_EQ(l.findByTitle("Library")->height(), 50);
  EXPECT_EQ(l.findByTitle("Opacity")->height(), 25);
  const PanelItem* ghost = l.findByTitle("Ghost");
  EXPECT_TRUE(ghost->hidden);
  EXPECT_EQ(ghost->height(), 0);
  EXPECT_EQ(EditorHeightForType(10, false), 50);
  EXPECT_EQ(EditorHeightForType(10, true), 0);
  EXPECT_EQ(EditorHeightForType(3, false), 25);
}

TEST_F(Layout, OutputMasterKeepsColourInEditorColumn) {
  PanelLayout l = BuildPanelLayout(LayerParameters(), kOutputMaster);
  EXPECT_EQ(l.colorGroupOnLeft, nullptr);
  EXPECT_EQ(l.findByTitle("Colour")->frame.x, 2 * 6 + 376);
  PanelLayout v3 = BuildPanelLayout(LayerParameters(), PanelFixtureKind{9186, true});
  EXPECT_NE(v3.colorGroupOnLeft, nullptr);
}

TEST_F(Layout, TooManyMembersWrapIntoOneSecondColumnOnly) {
  // Forty loose editors need more than two columns of 360.
  Array list;
  for (int i = 0; i < 40; ++i) list.push_back(Param(i + 1, ("P" + std::to_string(i)).c_str(), 1));
  PanelLayout l = BuildPanelLayout(Value(list), kLayer);
  // The first x is the editor column's; a wrapped one adds the column width
  // and inset, so the wrap only happens when the first x is 6 or less: put
  // the root members at the inset, as a panel whose editors start left does.
  for (PanelItem* m : l.members) m->frame.x = 6;
  SizesChanged(l, {0, 0, 410, 360});
  std::set<double> xs;
  for (PanelItem* m : l.members) xs.insert(m->frame.x);
  EXPECT_EQ(xs, (std::set<double>{6, 6 + 376 + 6}));
  // The second column starts at the top.
  const auto second = std::find_if(l.members.begin(), l.members.end(), [](PanelItem* m) { return m->frame.x > 6; });
  ASSERT_NE(second, l.members.end());
  EXPECT_EQ((*second)->frame.y, 0);
  EXPECT_GT((*(second - 1))->frame.y + 26, 360 - 26);
}

TEST_F(Layout, BadItemListsBuildWhatTheyCan) {
  EXPECT_TRUE(BuildPanelLayout(Value("Parameters"), kLayer).items.empty());
  Array list{Value(3.5), Value(Dictionary{{"ID", 4}, {"Type", "ten"}, {".Hidden", "yes"}}), Value(".Whatever")};
  PanelLayout l = BuildPanelLayout(Value(list), kLayer);
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0]->title, "noname");
  EXPECT_EQ(l.items[0]->valueType, 0);
  EXPECT_FALSE(l.items[0]->hidden);
}

TEST_F(Layout, TabMemoryFollowsTheLastSelectionThenTheKind) {
  RememberSelectedTab("Media", kLayer);
  RememberSelectedTab("Master", kGlobalMaster);
  // A new layer panel opens on "Master" when it has one, else "Media".
  EXPECT_EQ(MatchingTabIndex({"Media", "Master", "FX"}, kLayer), 1u);
  EXPECT_EQ(MatchingTabIndex({"FX", "Media"}, kLayer), 1u);
  EXPECT_EQ(MatchingTabIndex({"FX"}, kLayer), std::nullopt);
  EXPECT_EQ(MatchingTabIndex({"FX", "Media"}, kOutputMaster), std::nullopt);
}

// ---- Binding rules ----

TEST(BindingRules, LabelTextsAndCondensing) {
  EXPECT_EQ(ShortenedLabelTitle("X Position"), "X");
  EXPECT_EQ(ShortenedLabelTitle("Layer Volume"), "Volume");
  EXPECT_EQ(RenamedEffectControl("FX1 Ctrl a"), "Left");
  EXPECT_EQ(RenamedEffectControl("FX2 Ctrl d"), "Bright");
  // A 9-character text filling 90 % of the label is condensed by -0.5; a
  // 4-character one never.
  EXPECT_EQ(LabelExpansion(9, 90, 100), -0.5);
  EXPECT_EQ(LabelExpansion(9, 89, 100), std::nullopt);
  EXPECT_EQ(LabelExpansion(4, 200, 100), std::nullopt);
  for (const auto& [title, home] : std::vector<std::pair<std::string, int>>{
           {"Effect 1", 221}, {"Effect 2", 21}, {"Effect 3", 25}, {"FX2 Ctrl a", 127}, {"FX3 Ctrl b", 127}})
    EXPECT_EQ(EffectHomeValue(title), home) << title;
  EXPECT_EQ(EffectHomeValue("Effect 4"), std::nullopt);
  EXPECT_EQ(EffectHomeValue("FX1 Ctrl a"), std::nullopt);
}

TEST(BindingRules, NumericFormatterAndSymbolLabel) {
  ValueEditorFormatter f;
  ConfigureNumericFormatter(f, 2, false, true, kScaleNone, 0, 65535);
  EXPECT_EQ(f.format(), "##0.000");
  ASSERT_TRUE(f.multiplier);
  EXPECT_DOUBLE_EQ(*f.multiplier, 100.0 / 65535);
  EXPECT_EQ(f.stringForObjectValue(FormatterObject::Number(32767.0)), "50.000");
  ConfigureNumericFormatter(f, 2, false, true, kScalePercent, 0, 65535);
  EXPECT_EQ(f.format(), "##0.000");
  ConfigureNumericFormatter(f, 1, true, true, kScaleNone, 0, 255);
  EXPECT_EQ(f.format(), "##0");
  EXPECT_FALSE(f.multiplier);
  // Frames with units refresh the layer progress and show whole frames.
  EXPECT_TRUE(ConfigureNumericFormatter(f, 2, false, true, kScaleFrames, 0, 65535));
  EXPECT_FALSE(f.allowsFractions);

  EXPECT_EQ(SymbolLabelFor(kScaleNone, true, true).text, kPercentSign);
  EXPECT_TRUE(SymbolLabelFor(kScalePercent, true, true).dim);
  EXPECT_EQ(SymbolLabelFor(kScaleRotation, true, true).text, "\xC2\xB0");
  EXPECT_EQ(SymbolLabelFor(kScaleFrames, true, true).text, "f");
  EXPECT_EQ(SymbolLabelFor(kScaleFrames, true, false).text, std::nullopt);
  EXPECT_EQ(SymbolLabelFor(kScalePlaySpeed, true, true).text, "x");
  EXPECT_EQ(SymbolLabelFor(kScaleNone, false, true).text, std::nullopt);

  ValueEditorFormatter t;
  ConfigureTimeFormatter(t, 1);
  EXPECT_EQ(t.format(), "###0.00");
  EXPECT_EQ(t.maximum, 8191);
  ConfigureTimeFormatter(t, 11);
  EXPECT_EQ(t.maximum, 310);
}

// ---- Refresh rules ----

TEST(RefreshRules, StoredFadeTimingOfTimingChannels) {
  EXPECT_FLOAT_EQ(StoredFadeTiming(11, FadeTiming{0, 0.012f, 0}).time, 0.01f);
  EXPECT_FLOAT_EQ(StoredFadeTiming(11, FadeTiming{0, 0.018f, 0}).time, 0.018f);
  EXPECT_FLOAT_EQ(StoredFadeTiming(1, FadeTiming{0, 0.012f, 0}).time, 0.012f);
}

TEST(RefreshRules, FadeTimeToolTip) {
  EXPECT_EQ(FadeTimeToolTip("", 0, 0), kTimeFieldToolTip);
  const std::string tip = FadeTimeToolTip("", 2, 0);
  EXPECT_EQ(tip.rfind("Timing value  2.00 seconds = ", 0), 0u) << tip;
  EXPECT_NE(tip.find(" raw frames. 'E' indicates ease in/ease out."), std::string::npos) << tip;
  EXPECT_NE(FadeTimeToolTip("", 2, 1).find("\nTotal delay + time: 3.00 seconds"), std::string::npos);
}

TEST(RefreshRules, InOutFrameFactor) {
  EXPECT_EQ(InOutFrameFactor(1, 30), 0);
  EXPECT_DOUBLE_EQ(InOutFrameFactor(65536, 30), 30);
  EXPECT_DOUBLE_EQ(InOutFrameFactor(65537, 30), 30.0 * 65535 / 65536);
}

TEST(RefreshRules, ToolTipSummaryAndEffectOrder) {
  EXPECT_EQ(EditorToolTip(0, std::nullopt), kDragDropToolTip);
  EXPECT_EQ(EditorToolTip(kStatusPassthroughAll, std::nullopt), "");
  EXPECT_EQ(EditorToolTip(0, std::string("mine")), "mine");

  SummaryInput lib;
  lib.rawTitle = "Library";
  lib.valueType = 10;
  lib.currentValue = "770";
  EXPECT_EQ(SummaryDetail(lib, false), "Library: 3 File: 2");
  EXPECT_EQ(SummaryDetail(lib, true), std::nullopt);
  SummaryInput fx;
  fx.rawTitle = "Effect 2";
  fx.valueType = 1;
  fx.currentValue = "21.000000";
  fx.popUpTitle = "Blur";
  EXPECT_EQ(SummaryDetail(fx, false), "FX2: Blur");

  const std::vector<PopUpItem> items{{"none", 0}, {kSortAlphabetically, 0}, {"Zoom", 3}, {"Blur", 1}, {"Mask", 2}};
  const std::vector<PopUpItem> byTitle = SortedEffectItems(items, true);
  ASSERT_EQ(byTitle.size(), 5u);
  EXPECT_EQ(byTitle[1].title, kSortAlphabetically);
  EXPECT_EQ(byTitle[2].title, "Blur");
  EXPECT_EQ(byTitle[4].title, "Zoom");
  const std::vector<PopUpItem> byTag = SortedEffectItems(items, false);
  EXPECT_EQ(byTag[2].title, "Blur");
  EXPECT_EQ(byTag[3].title, "Mask");
  EXPECT_EQ(byTag[4].title, "Zoom");
}

// ---- The slider's arithmetic ----

TEST(SliderMath, CentreDetentAndTicks) {
  for (const auto& [v, want] : std::vector<std::pair<double, double>>{
           {32268, 32767}, {33266, 32767}, {32267, 32267}, {33267, 33267}, {40000, 40000}})
    EXPECT_EQ(ClosestTickValue(v, 32767, false, 0), want) << v;
  EXPECT_EQ(ClosestTickValue(32268, 127, false, 0), 32268);
  // Restricted to ticks: the platform's nearest tick, 127 kept, else rounded.
  EXPECT_EQ(ClosestTickValue(127.4, 127, true, 127.4), 127);
  EXPECT_EQ(ClosestTickValue(63.5, 127, true, 63.5), 64);
  EXPECT_EQ(PlatformClosestTickValue(100, 0, 255, 3), 127.5);
}

TEST(SliderMath, HomeTickSitsAlongTheTrack) {
  // Three platform ticks at x 0, 100 and 200 of a 0-255 slider.
  const auto platform = [](int i) { return Rect2D{100.0 * i, 0, 1, 4}; };
  const Rect2D left = TickMarkRect(1, 0, 3, 0, 255, false, platform);
  const Rect2D middle = TickMarkRect(1, 127, 3, 0, 255, false, platform);
  const Rect2D right = TickMarkRect(1, 255, 3, 0, 255, false, platform);
  EXPECT_EQ(left.x, 5);
  EXPECT_EQ(right.x, 200);
  EXPECT_EQ(middle.x, 5 + std::round(127.0 / 255 * (200 - 5)));
  // The other two ticks are not drawn.
  EXPECT_EQ(TickMarkRect(0, 127, 3, 0, 255, false, platform).width, 0);
  EXPECT_EQ(CircledNumberGlyph(3), "\xE2\x91\xA2");
}

}  // namespace
