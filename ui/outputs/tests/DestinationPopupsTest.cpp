// The destination pop-up of a row as plain data: display entries known and
// present, the network stream, the capture-card block with its modes, the
// missing card and the card used as an input, the re-identified card, the
// frames, and what outside lists that do not read give.
#include <gtest/gtest.h>

#include "core/Value.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/DestinationPopups.h"

namespace {

using namespace zelo;

// One display entry as the environment lists it. The refresh rate is text, and the titles below
// show it unchanged as "60.00".
Value Display(int index, const char* name, const char* bounds = "{{0, 0}, {1920, 1080}}") {
  return Value::dictionary(
      {{"screen_index", index}, {"display_name", name}, {"display_bounds", bounds}, {"display_refresh", "60.00"}});
}

// The UID goes in as text although a mix holds it as a number, so a card matches its mix only
// after the text has been read as a number.
Value Card(const char* name, int outputIndex, const char* uid, Value modes) {
  return Value::dictionary(
      {{"device_name", name}, {"output_index", outputIndex}, {"DeckLinkUID", uid}, {"display_modes", modes}});
}

// The order matters: a row's selected mode is a position in this list, so "Hp30" is mode 1. "Hi50"
// is left out, which a later test relies on.
Value Modes() {
  return Value::array({Value::dictionary({{"name", "1080p25"}, {"mode", "Hp25"}}),
                       Value::dictionary({{"name", "1080p30"}, {"mode", "Hp30"}})});
}

// Everything one row build needs. Rows built from the same Pass share its two index sets, so what
// one build adds is still there for the next.
struct Pass {
  std::set<int> indices{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::set<int> present;
  DestinationContext context;
  Pass() {
    // The context holds pointers to this object's own sets. A copied Pass would still point at the
    // sets of the one it was copied from, so build a new one instead.
    context.screenIndexSet = &indices;
    context.screenUidIndexSet = &present;
    context.defaultFrame = {234, 5, 200, 22};
  }
  // Reads the context as it stands at the call, so a test can change the context or the mix and
  // build again to see just that difference.
  DestinationRow row(const DestinationMix& mix) { return BuildDestinationRow(mix, context); }
};

// Flattens the entries to one text each. A separator becomes "--", so a comparison also checks
// where the separators stand.
std::vector<std::string> Texts(const DestinationRow& r) {
  std::vector<std::string> out;
  for (const DestinationEntry& e : r.entries) out.push_back(e.separator ? "--" : e.text());
  return out;
}

// Index 0 of the known set gets no numbered entry; its place is taken by "<no display>". That
// makes 1 + 8 numbered + separator + network stream = 11 entries, with the stream at position 10.
TEST(DestinationPopups, ATopLevelOutputWithoutDisplays) {
  Pass pass;
  DestinationMix mix;
  mix.isOutput = true;
  mix.screenIndex = -1;
  const DestinationRow r = pass.row(mix);
  const std::vector<std::string> expected = {"<no display>",         "1: <unknown display>", "2: <unknown display>",
                                             "3: <unknown display>", "4: <unknown display>", "5: <unknown display>",
                                             "6: <unknown display>", "7: <unknown display>", "8: <unknown display>",
                                             "--",                   "NDI Output"};
  EXPECT_EQ(Texts(r), expected);
  EXPECT_EQ(r.entries[0].tag, kNoDisplayTag);
  EXPECT_EQ(r.entries[0].title[0].tone, TitleTone::kGray);
  // An unknown display has its gray tone on the second part of the title, while "<no display>" has
  // it on the first.
  EXPECT_EQ(r.entries[3].title[1].tone, TitleTone::kGray);
  EXPECT_EQ(r.entries[10].tag, kNetworkVideoTag);
  ASSERT_TRUE(r.selected);
  // Screen index -1 selects the "<no display>" entry, and having no display counts as no warning.
  EXPECT_EQ(*r.selected, 0u);
  EXPECT_FALSE(r.showWarning);
  EXPECT_EQ(r.warnings, 0);
  EXPECT_FALSE(r.needsModePopup);
  EXPECT_EQ(r.destinationFrame, (Rect2D{234, 5, 200, 22}));
}

TEST(DestinationPopups, PresentDisplaysAndAChildOutput) {
  Pass pass;
  // The displays are listed as 12, 2, 1 on purpose, to show that the row orders them by index. The
  // width 1280.7 shows as 1280: the fraction is cut, not rounded to 1281.
  pass.context.displays = DisplaysOfEnvironment(Value::dictionary(
      {{"displays", Value::array({Display(12, "Wall"), Display(2, ""), Display(1, "Stage", "{{0, 0}, {1280.7, 720}}")})}}));
  DestinationMix child;
  child.isOutput = true;
  child.hasParent = true;
  child.parentScreenIndex = 1;
  // For a child output, index 0 stands for its parent's display, so the first entry is selected
  // and takes its name from display 1, "Stage".
  child.screenIndex = 0;
  DestinationRow r = pass.row(child);
  EXPECT_EQ(r.entries[0].text(), "<use parent> Stage");
  EXPECT_EQ(r.entries[0].tag, kUseParentTag);
  EXPECT_EQ(r.entries[1].text(), "1: Stage ( 1280 x 720 ) @ 60.00 Hz");
  EXPECT_EQ(r.entries[2].text(), "2: <display has no name?>");
  EXPECT_EQ(r.entries[2].title[1].tone, TitleTone::kRed);
  // A display not seen before comes after the known indices, and is known
  // from now on (the uid set holds the present ones).
  EXPECT_EQ(r.entries[9].text(), "12: Wall ( 1920 x 1080 ) @ 60.00 Hz");
  // Entry 0 is the parent's and 1 to 8 are the indices known from the start, so display 12 lands
  // at position 9. Its tag is the screen index, not the position.
  EXPECT_EQ(r.entries[9].tag, 12);
  EXPECT_TRUE(pass.indices.count(12));
  // The set began empty; building the row filled it from the displays in the context. Index 3 is
  // known but not present, which the last case below uses.
  EXPECT_EQ(pass.present, (std::set<int>{1, 2, 12}));
  EXPECT_EQ(*r.selected, 0u);
  // The child's row is indented: its pop-up stands 20 further left.
  EXPECT_EQ(r.destinationFrame.x, 214);

  // Index 3 without display 3: its unknown entry, selected.
  DestinationMix top;
  top.isOutput = true;
  top.screenIndex = 3;
  r = pass.row(top);
  ASSERT_TRUE(r.selected);
  EXPECT_EQ(r.entries[*r.selected].text(), "3: <unknown display>");
}

TEST(DestinationPopups, AChangedScreenWarnsForATopLevelOutputOnly) {
  Pass pass;
  DestinationMix mix;
  mix.isOutput = true;
  mix.screenIndex = 1;
  // The mix itself says that its screen changed; the two UIDs below supply the numbers in the tool
  // tip.
  mix.needScreenWarning = true;
  mix.screenUid = 17;
  mix.screenRealUid = 42;
  DestinationRow r = pass.row(mix);
  EXPECT_TRUE(r.showWarning);
  EXPECT_EQ(r.warningToolTip, "Warning: screen changed (was 17, now 42)");
  EXPECT_EQ(r.warnings, 1);
  // Nothing but the parent flag changes, so the lost sign and count come from that flag alone.
  mix.hasParent = true;
  r = pass.row(mix);
  EXPECT_FALSE(r.showWarning);
  EXPECT_EQ(r.warnings, 0);
}

TEST(DestinationPopups, CaptureCardsAndTheirModes) {
  Pass pass;
  pass.context.cardsOffered = true;
  // The second card has no modes, and that is what makes its entry below disabled.
  pass.context.cards = CardInterfacesOf(Value::array({Card("DeckLink Duo (1)", 0, "7001", Modes()),
                                                      Card("DeckLink Duo (2)", 1, "7002", Value::array())}));
  DestinationMix mix;
  mix.isOutput = true;
  // A card's tag is 100 plus its output index: card 0 is 100 and card 1 is 101. The mix selects
  // its card by the same number.
  mix.screenIndex = 100;
  mix.screenType = kScreenTypeCaptureCard;
  mix.decklinkUid = 7001;
  mix.decklinkFormat = FourCCFromString(std::string("Hp30"));
  DestinationRow r = pass.row(mix);
  const std::vector<std::string> texts = Texts(r);
  // Just the last four entries are compared; the display and network entries before them are
  // covered by the first test.
  const std::vector<std::string> tail(texts.end() - 4, texts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--", "Blackmagic Outputs", "1: DeckLink Duo (1)",
                                            "2: DeckLink Duo (2) (Disabled)"}));
  const DestinationEntry& header = r.entries[r.entries.size() - 3];
  EXPECT_FALSE(header.enabled);
  EXPECT_EQ(r.entries[r.entries.size() - 2].tag, 100);
  EXPECT_EQ(r.entries.back().tag, 101);
  EXPECT_FALSE(r.entries.back().enabled);
  EXPECT_EQ(r.entries[*r.selected].tag, 100);
  ASSERT_TRUE(r.modeTitles);
  EXPECT_EQ(*r.modeTitles, (std::vector<std::string>{"1080p25", "1080p30"}));
  EXPECT_EQ(r.selectedMode, std::optional<size_t>(1));
  // The pop-ups: 3 lower, 84 narrower, the mode pop-up 4 to its right, 80 wide.
  EXPECT_EQ(r.destinationFrame, (Rect2D{234, 8, 116, 22}));
  // The left edge is 234 + 116 + 4 = 354. The mode pop-up ends at 354 + 80 = 434, the right edge
  // of the default frame (234 + 200), so the pair fills the width of the single pop-up.
  EXPECT_EQ(r.modeFrame, (Rect2D{354, 8, 80, 22}));
  EXPECT_TRUE(r.showModePopup);
  EXPECT_FALSE(r.showWarning);

  // Used as a video input: the title says so, the sign explains; a child
  // counts no warning.
  pass.context.cardInputInUse = [](uint64_t uid) { return uid == 7001; };
  r = pass.row(mix);
  EXPECT_EQ(r.entries[*r.selected].text(), "(USED AS Video Input!) 1: DeckLink Duo (1)");
  EXPECT_TRUE(r.showWarning);
  EXPECT_EQ(r.warningToolTip.rfind("Warning: Some Blackmagic interfaces cannot be inputs and outputs", 0), 0u);
  EXPECT_EQ(r.warnings, 1);
  mix.hasParent = true;
  EXPECT_EQ(pass.row(mix).warnings, 0);
}

TEST(DestinationPopups, AMissingCardAndARenamedOne) {
  Pass pass;
  pass.context.cardsOffered = true;
  // The one card present has UID 9002 while the mix expects 9001, and it offers the mix's mode
  // "Hp25". That makes it a possible replacement once the other conditions allow it.
  pass.context.cards = CardInterfacesOf(Value::array({Card("UltraStudio", 0, "9002", Modes())}));
  DestinationMix mix;
  mix.name = "Side";
  mix.isOutput = true;
  mix.screenIndex = 100;
  mix.screenType = kScreenTypeCaptureCard;
  mix.decklinkUid = 9001;
  mix.decklinkFormat = FourCCFromString(std::string("Hp25"));
  // Another screen mix has a card: no re-identification, the card is missing.
  mix.otherScreenMixHasCard = true;
  DestinationRow r = pass.row(mix);
  EXPECT_EQ(r.entries.back().text(), "<Blackmagic device not found, expecting UID 9001>");
  EXPECT_FALSE(r.entries.back().enabled);
  // The entry for the missing card is added last and selected although it is disabled, so the
  // pop-up still shows what the mix expects.
  EXPECT_EQ(*r.selected, r.entries.size() - 1);
  EXPECT_EQ(r.warningToolTip, "Warning: Blackmagic device not found, expecting UID 9001>");
  EXPECT_TRUE(r.showWarning);
  EXPECT_EQ(r.warnings, 1);
  // A child output shows the same entry and sign, and counts no warning.
  mix.hasParent = true;
  r = pass.row(mix);
  EXPECT_EQ(r.entries.back().text(), "<Blackmagic device not found, expecting UID 9001>");
  EXPECT_FALSE(r.entries.back().enabled);
  EXPECT_EQ(*r.selected, r.entries.size() - 1);
  EXPECT_TRUE(r.showWarning);
  EXPECT_EQ(r.warningToolTip, "Warning: Blackmagic device not found, expecting UID 9001>");
  EXPECT_EQ(r.warnings, 0);
  // Back to a top-level output: a child counts no warning anyway, so the zero checked below would
  // prove nothing for one.
  mix.hasParent = false;

  // The history knows the name under the old UID and the new one: the card
  // with the mix's mode is taken (selected only; nothing else changes).
  mix.otherScreenMixHasCard = false;
  // The history ties the two UIDs together by the same device name. One UID is text and the other
  // a number, and both must read; the entry that is no dictionary is skipped.
  pass.context.history = CardHistoryOf(Value::array(
      {Value::dictionary({{"device_name", "UltraStudio"}, {"DeckLinkUID", "9001"}}),
       Value::dictionary({{"device_name", "UltraStudio"}, {"DeckLinkUID", 9002}}), Value("not a dictionary")}));
  r = pass.row(mix);
  EXPECT_EQ(r.entries[*r.selected].tag, 100);
  EXPECT_EQ(r.warnings, 0);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0],
            "Note: for mix 'Side', it looks like BlackMagic 'UltraStudio' UID changed from 9001 to 9002.  "
            "Automatically switching mix to use BlackMagic 'UltraStudio'");
  // A card without the mix's mode is no candidate.
  mix.decklinkFormat = FourCCFromString(std::string("Hi50"));
  r = pass.row(mix);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.warnings, 1);
}

TEST(DestinationPopups, OutsideListsThatDoNotReadAreSkippedOrZero) {
  // The string is dropped, while both dictionaries are kept with defaults for what does not read.
  // The result is ordered by index, so the last one listed, with index 0, comes first.
  const std::vector<DisplayDescription> displays = DisplaysOfEnvironment(Value::dictionary(
      {{"displays", Value::array({Value("junk"),
                                  Value::dictionary({{"screen_index", "2"}, {"display_name", 7},
                                                     {"display_bounds", "{{0, 0}, {nan, inf}}"}}),
                                  Value::dictionary({{"screen_index", "x"}, {"display_bounds", Value::array()}})})}}));
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].screenIndex, 0);  // "x" is no number
  EXPECT_EQ(displays[0].width, 0);
  EXPECT_EQ(displays[1].screenIndex, 2);
  // The name was the number 7, which is not turned into text.
  EXPECT_EQ(displays[1].name, "");
  EXPECT_TRUE(DisplaysOfEnvironment(Value::dictionary({{"displays", "none"}})).empty());
  EXPECT_TRUE(DisplaysOfEnvironment(Value()).empty());

  // Not-finite sizes show as 0.
  Pass pass;
  pass.context.displays = displays;
  DestinationMix mix;
  mix.isOutput = true;
  // Without a name the title would be "<display has no name?>" and show no size, so one is set
  // here to reach the size text.
  pass.context.displays[1].name = "Odd";
  // No refresh rate was given, so nothing stands between "@ " and " Hz".
  EXPECT_EQ(pass.row(mix).entries[2].text(), "2: Odd ( 0 x 0 ) @  Hz");

  // Output indices 0 to 899 are accepted: 900, -1 and a missing index drop the card, and 899 keeps
  // it. Modes that are not a list leave the card in place with none.
  const std::vector<CardInterface> cards = CardInterfacesOf(Value::array(
      {Card("A", 900, "1", Modes()), Card("B", -1, "2", Modes()),
       Value::dictionary({{"device_name", "C"}, {"DeckLinkUID", "3"}}), Card("D", 899, "4", Value("modes"))}));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].deviceName, "D");
  EXPECT_TRUE(cards[0].modes.empty());
  EXPECT_TRUE(CardInterfacesOf(Value("x")).empty());
}

}  // namespace
