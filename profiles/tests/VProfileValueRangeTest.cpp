/*
 * Checks how slotted and linear ranges are read from XML, what is filled in where the XML says
 * nothing, and how the finished ranges behave in menus, dependency checks and archives. The tests
 * pass a fragment through importRanges, or through VProfileParam where the parameter's own
 * attributes matter, and then look at the ranges and at the device info in which IDs are
 * registered. The cycle test looks its IDs up in the same info the ranges were imported with. The
 * archive tests encode ranges and compare what decoding gives back.
 */
#include "profiles/VProfileValueRange.h"

#include <gtest/gtest.h>

#include "core/KeyedArchive.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::Element;

namespace {

// The parsed element is destroyed on return, so the ranges have to own whatever they took from the
// XML. Without a param, limits and names come from the range elements alone.
VProfileValueRanges importRanges(VProfileDeviceInfo& info, const std::string& xml,
                                 const VProfileParam* param = nullptr) {
  Element e(xml);
  return VProfileValueRange::ImportWithInfo(info, e.root, param);
}

// Keeps the stored order of the values, so one comparison checks both the limits and the document
// order.
std::vector<std::pair<int, int>> spans(const VProfileValueRange& r) {
  std::vector<std::pair<int, int>> out;
  for (const auto& v : r.values) out.emplace_back(v->lowLimit, v->highLimit);
  return out;
}

TEST(VProfileValueRange, ReadsSlottedFirstAndTheLabelRules) {
  VProfileDeviceInfo info;
  auto ranges =
      importRanges(info,
                   "<param>"
                   "<linear_range id=\"dim_linear\" param_name=\"intensity\" l_lim=\"0\" h_lim=\"255\"/>"
                   "<slotted_range id=\"color_wheel_slots\" param_name=\"color_1\" label=\"$wheel\">"
                   "<value select=\"3\" label=\"Red\"/></slotted_range>"
                   "</param>");
  // The linear range comes first in the XML but second in the result, because slotted ranges are
  // read ahead of linear ones.
  ASSERT_EQ(ranges.size(), 2u);
  const VProfileValueRange& slotted = *ranges[0];
  EXPECT_EQ(slotted.type, kRangeTypeSlotted);
  EXPECT_EQ(ranges[1]->type, kRangeTypeLinear);
  EXPECT_EQ(slotted.forActiveSetTarget, "$wheel");
  EXPECT_EQ(slotted.label, "slots");  // the ID's tail, not the "$" label
  EXPECT_EQ(slotted.paramID, 5);
  // With no label attribute the text after the ID's last underscore is used, so "dim_linear" gives
  // "linear".
  EXPECT_EQ(ranges[1]->label, "linear");
  EXPECT_FALSE(ranges[1]->forActiveSetTarget);
  // Both register under their IDs, the value too.
  EXPECT_EQ(info.ValueRangeForID("color_wheel_slots"), ranges[0]);
  EXPECT_EQ(info.ValueIDs().size(), 2u);
}

TEST(VProfileValueRange, LimitsScaleOnSixteenBitParametersOnly) {
  struct Case {
    const char* paramName;
    const char* bits;
    const char* lowLimit;
    // A limit of 128 on a 16-bit pan becomes 128 * 256 = 32768. A limit of 300 is already beyond
    // eight bits and stays, and -128 loses its sign without being scaled. Intensity isn't scaled
    // even when it declares 16 bits.
    int expected;
  } cases[] = {{"pan", "16", "128", 32768},
               {"pan", "16", "300", 300},
               {"pan", "16", "-128", 128},
               {"intensity", "16", "128", 128},
               {"pan", "8", "128", 128}};
  for (const Case& c : cases) {
    VProfileDeviceInfo info;
    Element e(std::string("<param param_name=\"") + c.paramName + "\" bits=\"" + c.bits +
              "\"><linear_range l_lim=\"" + c.lowLimit + "\"/></param>");
    // The import goes through the parameter here because the scaling depends on its name and its
    // bits attribute, which a bare range doesn't carry.
    auto param = VProfileParam::ImportWithInfo(info, e.root);
    ASSERT_TRUE(param);
    ASSERT_EQ(param->valueRanges.size(), 1u);
    EXPECT_EQ(param->valueRanges[0]->lowLimit, c.expected)
        << c.paramName << " " << c.bits << " " << c.lowLimit;
  }
}

TEST(VProfileValueRange, InfersTouchingSpansAndSelects) {
  VProfileDeviceInfo info;
  // Sorted, the selects are 0, 100 and 200. The borders lie at their midpoints, 50 and 150, and
  // each next span starts one higher: 0-50, 51-150, 151-255. The outer ends come from the range's
  // own limits.
  auto bySelect = importRanges(info,
                               "<p><slotted_range param_name=\"gobo_wheel\" l_lim=\"0\" h_lim=\"255\">"
                               "<value select=\"200\"/><value select=\"0\"/><value select=\"100\"/>"
                               "</slotted_range></p>");
  // Document order is kept; the spans follow the selects' order.
  EXPECT_EQ(spans(*bySelect[0]), (std::vector<std::pair<int, int>>{{151, 255}, {0, 50}, {51, 150}}));

  // The other direction: a missing select becomes the middle of the value's limits, with the half
  // dropped. (0 + 9) / 2 gives 4, (10 + 19) / 2 gives 14 and (20 + 29) / 2 gives 24.
  auto byLimits = importRanges(info,
                               "<p><slotted_range param_name=\"gobo_wheel\">"
                               "<value l_lim=\"0\" h_lim=\"9\"/><value l_lim=\"10\" h_lim=\"19\"/>"
                               "<value l_lim=\"20\" h_lim=\"29\"/></slotted_range></p>");
  std::vector<int> selects;
  for (const auto& v : byLimits[0]->values) selects.push_back(v->select);
  EXPECT_EQ(selects, (std::vector<int>{4, 14, 24}));

  // The do_not_infer_limits element turns off both directions. The first value keeps the limits 0
  // and 0 although it has a select, and the second keeps select 0 where inference would have given
  // 7.
  auto asWritten =
      importRanges(info,
                   "<p><slotted_range param_name=\"gobo_wheel\" l_lim=\"0\" h_lim=\"255\">"
                   "<do_not_infer_limits/><value select=\"100\"/><value l_lim=\"5\" h_lim=\"9\"/>"
                   "</slotted_range></p>");
  EXPECT_EQ(spans(*asWritten[0]), (std::vector<std::pair<int, int>>{{0, 0}, {5, 9}}));
  EXPECT_EQ(asWritten[0]->values[1]->select, 0);
}

TEST(VProfileValueRange, PopupMenuOfValuesAndMacros) {
  VProfileDeviceInfo info;
  auto ranges = importRanges(info,
                             "<p><slotted_range param_name=\"shutter\">"
                             "<value label=\"Open\" select=\"10\"/><value label=\"Closed\" select=\"20\"/>"
                             "<value label=\"Strobe\" select=\"30\"/>"
                             "<macro_value label=\"Reset\"/><macro_value label=\"Lamp\" label2=\"On\"/>"
                             "</slotted_range></p>");
  ValueControlMenu menu;
  ranges[0]->AddPopupMenuItems(menu);
  // Three values, a separator, the "Macros:" heading and two macros make seven items. The tags
  // checked below equal the item's index in this menu, so the macros start at 5 and not at 3.
  ASSERT_EQ(menu.items.size(), 7u);
  const std::pair<std::string, int> titled[] = {{"Open", 0}, {"Closed", 1}, {"Strobe", 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu.items[i].title, titled[i].first);
    EXPECT_EQ(menu.items[i].tag, titled[i].second);
  }
  EXPECT_TRUE(menu.items[3].isSeparator);
  EXPECT_EQ(menu.items[4].title, "Macros:");
  EXPECT_FALSE(menu.items[4].enabled);
  // The menu's automatic enabling has to be off as well, since it could otherwise switch the
  // disabled heading back on.
  EXPECT_FALSE(menu.autoenablesItems);
  EXPECT_EQ(menu.items[5].title, "Reset");
  EXPECT_EQ(menu.items[5].tag, 5);
  EXPECT_EQ(menu.items[6].title, "Lamp On");
  EXPECT_EQ(menu.items[6].tag, 6);

  // A control that is no pop-up stays as it was.
  ValueControlMenu slider;
  slider.isPopUpButton = false;
  ranges[0]->AddPopupMenuItems(slider);
  EXPECT_TRUE(slider.items.empty());
  EXPECT_TRUE(slider.autoenablesItems);

  // One item per title; without macros no separator.
  auto twins = importRanges(info,
                            "<p><slotted_range param_name=\"shutter\"><value label=\"Open\" select=\"1\"/>"
                            "<value label=\"Open\" select=\"2\"/></slotted_range></p>");
  ValueControlMenu single;
  twins[0]->AddPopupMenuItems(single);
  ASSERT_EQ(single.items.size(), 1u);
  // The menu merges the two equal titles, but the range still holds both values, and a lookup by
  // position reaches the second. A position that belongs to no value gives an empty value and not
  // null, so callers can dereference the result.
  EXPECT_EQ(twins[0]->ValueForPosition(2)->select, 2);
  EXPECT_TRUE(twins[0]->ValueForPosition(9)->label.empty());
}

TEST(VProfileValueRange, ActiveSetModsAndColour) {
  VProfileDeviceInfo info;
  auto ranges = importRanges(info,
                             "<p><slotted_range param_name=\"color_1\">"
                             "<for_active_set label=\"Set\" mod3=\"x\"/>"
                             "<value mod2=\"Blue\" color_cie_xyz=\"1 1 1\"/>"
                             "<value color_est_cie_xyz=\"0.2 0.3\"/>"
                             "<value/></slotted_range></p>");
  const VProfileValueRange& r = *ranges[0];
  EXPECT_TRUE(r.HasActiveSetMods());
  EXPECT_EQ(r.forActiveSetLabel, "Set");
  // The attributes count from 1 and the index from 0, so mod3 is found at 2. An unset mod and an
  // index past the end both read as absent.
  EXPECT_EQ(r.ActiveSetMod(2), "x");
  EXPECT_FALSE(r.ActiveSetMod(0));
  EXPECT_FALSE(r.ActiveSetMod(7));

  const VProfileValue& white = *r.values[0];
  ASSERT_TRUE(white.forActiveSetMods);
  // The list has five places once a single mod is given, with empty strings for the others. A
  // value without any mod has no list at all, as the third value shows.
  EXPECT_EQ(*white.forActiveSetMods, (std::vector<std::string>{"", "Blue", "", "", ""}));
  // The flag records that a colour was written, not that one resulted: "1 1 1" sets it although
  // the colour itself comes out clear.
  EXPECT_TRUE(white.ExplicitFlags() & kValueExplicitColor);
  EXPECT_TRUE(white.color.isClear());

  // Two numbers: the third component reads 0, and the colour is opaque.
  const VProfileValue& partial = *r.values[1];
  EXPECT_TRUE(partial.ExplicitFlags() & kValueExplicitColor);
  EXPECT_EQ(partial.color, zelo::ColorWithXYZ(0.2, 0.3, 0));
  EXPECT_FALSE(r.values[2]->forActiveSetMods);
  EXPECT_FALSE(r.values[2]->ExplicitFlags() & kValueExplicitColor);
}

TEST(VProfileValueRange, ShortcutsSelectFromTheRangeLimits) {
  VProfileDeviceInfo info;
  auto ranges =
      importRanges(info,
                   "<p><linear_range param_name=\"zoom\" l_lim=\"10\" h_lim=\"201\">"
                   "<shortcut id=\"zoom_min\" select=\"min\"/><shortcut label=\"Top\" select=\"max\"/>"
                   "<shortcut short_label=\"Mid\" select=\"mid\"/><shortcut select=\"42\"/>"
                   "</linear_range></p>");
  const auto& s = ranges[0]->shortcuts;
  ASSERT_EQ(s.size(), 4u);
  // With only an ID to go by, the label is its tail, as for ranges: "zoom_min" gives "min".
  EXPECT_EQ(s[0]->label, "min");
  EXPECT_EQ(s[0]->select, 10);
  EXPECT_EQ(s[1]->select, 201);
  // "mid" is the middle of the range's limits, (10 + 201) / 2 = 105.5, cut to 105. "min" and "max"
  // take the limits themselves, and a plain number is used as it stands.
  EXPECT_EQ(s[2]->select, 105);
  EXPECT_EQ(s[3]->select, 42);
  EXPECT_EQ(s[0]->paramID, 12);
  EXPECT_TRUE(info.ValueForID("zoom_min"));
}

TEST(VProfileValueRange, DependencyCrawlFindsCycles) {
  struct Case {
    const char* ranges;
    // True means the crawl came back to a range it had already visited. The cases are a range that
    // depends on itself, a loop a-b-a, and a chain that ends. An ID that nothing is registered
    // under counts as an end and not as a problem.
    bool problem;
  } cases[] = {
      {"<slotted_range id=\"a\" param_name=\"zoom\"><while_active value_id=\"a\"/></slotted_range>", true},
      {"<slotted_range id=\"a\" param_name=\"zoom\"><while_active value_id=\"b\"/></slotted_range>"
       "<slotted_range id=\"b\" param_name=\"zoom\"><while_active value_id=\"a\"/></slotted_range>",
       true},
      {"<slotted_range id=\"a\" param_name=\"zoom\"><while_active value_id=\"b\"/>"
       "<while_active value_id=\"nowhere\"/></slotted_range>"
       "<slotted_range id=\"b\" param_name=\"zoom\"/>",
       false},
  };
  for (const Case& c : cases) {
    VProfileDeviceInfo info;
    auto ranges = importRanges(info, std::string("<p>") + c.ranges + "</p>");
    // Starts empty for each case, because an ID left over from an earlier crawl would look like a
    // cycle.
    std::set<std::string> traversed;
    EXPECT_EQ(ranges[0]->SanityCrawlWithInfo(info, traversed), c.problem) << c.ranges;
  }
}

TEST(VProfileValueRange, ArchivesAndDecodesToAnEqualRange) {
  VProfileDeviceInfo info;
  auto ranges =
      importRanges(info,
                   "<p><slotted_range id=\"gobo_wheel\" param_name=\"gobo_wheel\" label=\"$g\">"
                   "<for_active_set mod1=\"m\"/><while_active value_id=\"other\"/>"
                   "<value id=\"gobo_open\" label=\"Open\" label2=\"Wide\" select=\"0\" config=\"c\" "
                   "gobo_image=\"g.png\" color_cie_xyz=\"0.3 0.2 0.1\" mod2=\"x\"/>"
                   "<value label=\"Dots\" l_lim=\"20\" h_lim=\"40\"/>"
                   "<shortcut label=\"Home\" select=\"3\"/>"
                   "<macro_value id=\"spin\" label=\"Spin\" position=\"9\"><step param_name=\"gobo_wheel\" "
                   "value=\"7\"/><delay seconds=\"2\"/><action param_name=\"go\"/></macro_value>"
                   "</slotted_range></p>");
  auto archive = ArchiveValueRanges(ranges);
  ASSERT_TRUE(archive);
  auto decoded = UnarchiveValueRanges(*archive);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  const VProfileValueRange& d = *(*decoded)[0];
  // Equality holds although the decoded range has lost its shortcuts, so isEqual doesn't compare
  // them. A passing comparison is no proof that a field was archived, which is why the fields are
  // checked one by one below.
  EXPECT_TRUE(d.isEqual(*ranges[0]));
  EXPECT_EQ(d.paramID, 0);
  EXPECT_TRUE(d.shortcuts.empty());
  EXPECT_EQ(d.forActiveSetTarget, "$g");
  ASSERT_EQ(d.values.size(), 2u);
  EXPECT_EQ(d.values[0]->LongLabel(), "Open Wide");
  EXPECT_FALSE(d.values[0]->config);
  EXPECT_TRUE(d.values[0]->color.isClear());
  EXPECT_EQ(d.values[0]->paramID, 0);
  // The select was inferred at import as (20 + 40) / 2 = 30 and comes back from the archive with
  // the value.
  EXPECT_EQ(d.values[1]->select, 30);
  ASSERT_EQ(d.valueMacros.size(), 1u);
  EXPECT_EQ(d.valueMacros[0]->Position(), 9);
  ASSERT_EQ(d.valueMacros[0]->Steps().size(), 3u);
  EXPECT_TRUE(d.valueMacros[0]->isEqual(*ranges[0]->valueMacros[0]));
  auto* step = dynamic_cast<const VProfileMacroStep*>(d.valueMacros[0]->Steps()[0].get());
  ASSERT_TRUE(step);
  EXPECT_EQ(step->value, 7.0f);
}

TEST(VProfileValueRange, ArchivesOfOtherClassesOrShapesAreRefused) {
  // A dictionary is a class a range archive never holds.
  auto dictionary = zelo::ArchivedDataFromObject(zelo::Value::array({zelo::Value::dictionary({{"k", 1}})}));
  // The archive itself has to exist, so that the refusal below can only come from decoding.
  ASSERT_TRUE(dictionary);
  EXPECT_FALSE(UnarchiveValueRanges(*dictionary));
  auto notArray = zelo::ArchivedDataFromObject(zelo::Value("text"));
  EXPECT_FALSE(UnarchiveValueRanges(*notArray));
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(UnarchiveValueRanges(junk));
  // Strings beside the ranges are dropped; an empty array is no ranges.
  auto strings = zelo::ArchivedDataFromObject(zelo::Value::array({"a"}));
  // An empty list and no result are different answers: a readable array without ranges gives the
  // first, and a foreign class, another top-level object or unreadable bytes give the second.
  ASSERT_TRUE(UnarchiveValueRanges(*strings));
  EXPECT_TRUE(UnarchiveValueRanges(*strings)->empty());
}

// Wrong-typed keys read as missing rather than failing the archive.
class OddRange final : public zelo::ArchivableObject {
 public:
  // The archive records this name, so the decoder takes the object for a real range and reads its
  // keys.
  std::string archiveClassName() const override { return "VProfileValueRange"; }
  zelo::Dictionary encodeKeys() const override {
    // Four keys hold the wrong type: a number for text, text for a number, text for a list and
    // text for a flag. "type" is right, to show that a good key beside bad ones is still read.
    return {{"label", 5}, {"lowLimit", "ten"}, {"values", "none"}, {"doNotInferLimits", "yes"}, {"type", 2}};
  }
};

TEST(VProfileValueRange, WrongTypedKeysReadAsMissing) {
  auto archive = zelo::ArchivedDataFromObject(zelo::Value::array(
      {zelo::Value(std::shared_ptr<const zelo::ArchivableObject>(std::make_shared<OddRange>()))}));
  ASSERT_TRUE(archive);
  auto decoded = UnarchiveValueRanges(*archive);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0]->label, "");
  EXPECT_EQ((*decoded)[0]->lowLimit, 0);
  EXPECT_TRUE((*decoded)[0]->values.empty());
  EXPECT_FALSE((*decoded)[0]->doNotInferLimits);
  EXPECT_EQ((*decoded)[0]->type, 2);
}

}  // namespace
