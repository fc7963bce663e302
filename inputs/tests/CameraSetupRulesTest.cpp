// The camera setup panel's rules without a display: mode names, the status
// line, the marks of a mode the input switched to, the card titles and the
// settings each control writes.
#include "inputs/CameraSetupRules.h"

#include <gtest/gtest.h>

namespace {

using namespace zelo;

// Each mode gets the same name "x", so a title that comes out right must have been worked out from
// the code.
Value Modes(std::initializer_list<const char*> codes) {
  Array a;
  for (const char* c : codes) a.push_back(Value::dictionary({{"mode", c}, {"name", "x"}}));
  return Value(std::move(a));
}

// The modes on offer come from this history, matched by the card's "DeckLinkUID", and not from the
// card's own "display_modes". "zzzz" stands for a code without a name.
Value History() {
  return Value::array({Value::dictionary({{"DeckLinkUID", "77"}, {"display_modes", Modes({"Hp59", "Hp60", "zzzz"})}})});
}

// Settings for card 77: format is the saved mode, status the line that reports what the input does
// now. Passing two different modes sets up the switched case.
Value CardSettings(const std::string& format, const std::string& status) {
  return Value::dictionary(
      {{"SourceType", "Blackmagic"},
       {"DeckLinkUID", "77"},
       {"SourceID", "0"},
       {"SourceFormat", Value(format)},
       {"SourceDescription", Value(status)},
       {"decklink_sources",
        Value::array({Value::dictionary({{"DeckLinkUID", "77"}, {"device_name", "Mini"}, {"online", "1"},
                                         {"display_modes", Modes({"Hp59"})}})})}});
}

std::string Title(const CameraSetupState& s, const char* code) {
  const int i = s.modes.indexOfTag(FourCharCode(code));
  return i < 0 ? std::string("<none>") : s.modes.items[size_t(i)].title;
}

// The last two digits are the rate, with 23, 29, 47 and 59 standing for 23.98, 29.97, 47.95 and
// 59.94. A "d" as the second character adds "DCI" to the name.
TEST(CameraSetupRules, ModeNamesAndCodes) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {{"ntsc", "NTSC"},           {"pal ", "PAL"},          {"23ps", "1080p23.98"},
               {"Hp29", "1080p29.97"},     {"Hi59", "1080i59.94"},   {"hp50", "720p50"},
               {"2k25", "2k25"},           {"2d47", "2Kp47.95 DCI"}, {"4k60", "2160p60"},
               {"4d23", "4Kp23.98 DCI"},   {"8k59", "8k59.94"},      {"8d30", "8Kp30 DCI"}};
  for (const auto& c : cases) EXPECT_EQ(DisplayModeName(FourCharCode(c.code)).value_or("?"), c.name) << c.code;
  // The rate 23 has a name only under "23ps", so not every pairing of a known prefix and rate is a
  // mode.
  EXPECT_FALSE(DisplayModeName(FourCharCode("Hp23")));
  EXPECT_FALSE(DisplayModeName(FourCharCode("zzzz")));
  // The first character goes into the top byte: "Hp59" is 0x48703539. Menu tags and lookups rely
  // on this one packing.
  EXPECT_EQ(FourCharCode("Hp59"), uint32_t('H') << 24 | uint32_t('p') << 16 | uint32_t('5') << 8 | '9');
  // The trailing space is part of the code and has to survive the way back to text.
  EXPECT_EQ(FourCharText(FourCharCode("pal ")), "pal ");
  // Text longer than four characters is not cut short but gives 0.
  EXPECT_EQ(FourCharCode("toolong"), 0u);
}

// The card prefix "DLink 1: " is dropped while a check mark before it stays, and a code in single
// quotes is the running mode. An "N/A" line is rewritten only when it has exactly three parts: the
// last keeps its letters and digits, up to twelve, so "x-y_z!" becomes "xyz" and
// "abcdefghijklmnopq" ends at "l". Other lines pass unchanged.
TEST(CameraSetupRules, StatusLines) {
  struct Case {
    const char* description;
    const char* text;
    const char* running;
  } cases[] = {{"\xE2\x88\x9A DLink 1: 1920x1080 'Hp59'", "\xE2\x88\x9A 1920x1080 'Hp59'", "Hp59"},
               {"DLink 2: no signal", "no signal", nullptr},
               {"DLink 1", "DLink 1", nullptr},  // too short to hold a card number
               {"N/A:Cam:x-y_z!", "N/A: Cam: xyz", nullptr},
               {"N/A:Cam:abcdefghijklmnopq", "N/A: Cam: abcdefghijkl", nullptr},
               {"Cam:a:b", "Cam:a:b", nullptr},
               {"N/A:a:b:c", "N/A:a:b:c", nullptr},
               {"", "", nullptr}};
  for (const auto& c : cases) {
    const CameraStatusLine line = ParseCameraStatus(c.description);
    EXPECT_EQ(line.text, c.text) << c.description;
    EXPECT_EQ(line.runningMode.has_value(), c.running != nullptr) << c.description;
    // The check before already reports a mismatch; this guard only keeps an absent mode from being
    // read.
    if (c.running && line.runningMode) {
      EXPECT_EQ(FourCharText(*line.runningMode), c.running);
    }
  }
}

TEST(CameraSetupRules, AModeTheInputSwitchedToIsMarkedUntilItIsChosen) {
  CameraSetupState s;
  AwakeCameraSetup(s, History());
  ASSERT_EQ(s.modes.items.size(), 3u);
  EXPECT_EQ(s.modes.items[2].title, "zzzz");  // unnamed codes keep their characters
  EXPECT_EQ(s.modes.items[2].tag, FourCharCode("zzzz"));  // and can still be chosen

  // Hp60 is saved but the input runs Hp59. The saved mode gets the warning sign, the running one
  // the stars, and both the status and the mode menu turn yellow.
  SetCameraSetupDictionary(s, CardSettings("Hp60", "\xE2\x88\x9A DLink 1: 1920x1080 'Hp59'"), History());
  EXPECT_EQ(s.statusText, "\xE2\x88\x9A 1920x1080 'Hp59'");
  EXPECT_EQ(s.statusColour, CameraStatusColour::Yellow);
  EXPECT_TRUE(s.modeYellow);
  EXPECT_EQ(Title(s, "Hp60"), std::string(kWarningSign) + " 1080p60");
  EXPECT_EQ(Title(s, "Hp59"), "*** 1080p59.94 (AutoSwitched, must select to save permanently)");
  // Loading the same again marks nothing twice.
  SetCameraSetupDictionary(s, CardSettings("Hp60", "\xE2\x88\x9A DLink 1: 1920x1080 'Hp59'"), Value());
  // The empty history left the mode list as it was, so the marks were applied to titles that
  // already carried them.
  EXPECT_EQ(Title(s, "Hp60"), std::string(kWarningSign) + " 1080p60");
  EXPECT_EQ(Title(s, "Hp59"), "*** 1080p59.94 (AutoSwitched, must select to save permanently)");

  // Stands in for the user's choice: the selection is set first, then the action reads it and
  // writes the code to "SourceFormat".
  s.modes.selected = s.modes.indexOfTag(FourCharCode("Hp59"));
  EXPECT_TRUE(CameraSetupAction(s, kCameraTagMode));
  EXPECT_EQ(s.dictionary["SourceFormat"].stringValue(), "Hp59");
  Value chosen = s.dictionary;
  // These settings still hold the status that names Hp59, and the saved format is now Hp59 too.
  // The two agree, so the marks and the yellow have to go.
  SetCameraSetupDictionary(s, chosen, Value());  // the modes are not rebuilt: the marks go by themselves
  EXPECT_EQ(Title(s, "Hp60"), "1080p60");
  EXPECT_EQ(Title(s, "Hp59"), "1080p59.94");
  EXPECT_FALSE(s.modeYellow);
  EXPECT_EQ(s.statusColour, CameraStatusColour::Dim);

  // The status can be yellow for its text alone. It quotes no running mode, so there is nothing to
  // compare and the menu is not marked.
  SetCameraSetupDictionary(s, CardSettings("Hp59", "DLink 1: format not supported"), History());
  EXPECT_EQ(s.statusColour, CameraStatusColour::Yellow);
  EXPECT_FALSE(s.modeYellow);
}

// Covers the three card states and how a card is selected. An online card with no display modes
// shows as disabled, and an entry that is no dictionary still takes a row, so that row numbers
// match the positions in "decklink_sources".
TEST(CameraSetupRules, CardsTitlesAndSelection) {
  CameraSetupState s;
  Value settings = Value::dictionary(
      {{"SourceType", "Blackmagic"},
       {"SourceID", "9"},
       {"decklink_sources",
        Value::array({Value::dictionary({{"DeckLinkUID", "11"}, {"device_name", "A"}, {"online", "1"},
                                         {"display_modes", Modes({"Hp50"})}}),
                      Value::dictionary({{"DeckLinkUID", "12"}, {"device_name", "B"}, {"online", "1"}}),
                      Value::dictionary({{"DeckLinkUID", "13"}, {"device_name", "C"}, {"online", "0"}}),
                      Value("garbage")})}});
  SetCameraSetupDictionary(s, settings, Value());
  EXPECT_EQ(s.cards.selected, 0);  // "SourceID" 9 is no card
  // The title counts from 1, while "SourceID" and the selection count from 0.
  EXPECT_EQ(s.cards.items[0].title, "1 : online (A)");
  EXPECT_EQ(s.cards.items[1].title, "2 : disabled (B)");
  EXPECT_EQ(s.cards.items[2].title, "3 : offline (C)");
  EXPECT_EQ(s.cards.items[3].title, "4");
  EXPECT_EQ(s.cards.items[3].tag, 0);
  // The tag is the card's "DeckLinkUID" as a number, or 0 for the unusable entry above.
  EXPECT_EQ(s.cards.items[1].tag, 12);
  EXPECT_FALSE(s.cards.hidden);
  EXPECT_TRUE(s.avfSources.hidden);
  // No "decklinkHistory": no modes to choose from.
  EXPECT_TRUE(s.modes.items.empty());
  // With an empty mode list nothing is selected, so the action reports no change and must not
  // create the key.
  EXPECT_FALSE(CameraSetupAction(s, kCameraTagMode));
  EXPECT_FALSE(s.dictionary.contains("SourceFormat"));

  // A number works as well as text here. These settings have no "DeckLinkUID" yet, so the index
  // alone decides and 1 means the second card.
  settings.set("SourceID", Value(int64_t(1)));
  SetCameraSetupDictionary(s, settings, Value());
  EXPECT_EQ(s.cards.selected, 1);
  EXPECT_EQ(s.dictionary["DeckLinkUID"].stringValue(), "12");  // taken from the card list
  settings.set("SourceID", Value::array());  // wrong type: index 0
  // The ID points to the third card while the index falls back to 0, so the two disagree on
  // purpose.
  settings.set("DeckLinkUID", Value("13"));
  SetCameraSetupDictionary(s, settings, Value());
  EXPECT_EQ(s.cards.selected, 2);  // the card's ID wins over the index

  // Choosing a card writes both keys together. A stale ID left behind would win over the new index
  // at the next load.
  s.cards.selected = 0;
  EXPECT_TRUE(CameraSetupAction(s, kCameraTagCard));
  EXPECT_EQ(s.dictionary["SourceID"].stringValue(), "0");
  EXPECT_EQ(s.dictionary["DeckLinkUID"].stringValue(), "11");

  SetCameraSetupDictionary(s, Value::dictionary({{"SourceType", "Disabled"}}), Value());
  EXPECT_TRUE(s.cards.hidden && s.modes.hidden && s.avfSources.hidden && s.avf4kHidden && s.colorFormat.hidden);
  // Settings that are no dictionary count as empty ones: the first source type is selected and the
  // state still holds a dictionary that actions can write to.
  SetCameraSetupDictionary(s, Value(), Value());
  EXPECT_EQ(s.api.selected, 0);
  EXPECT_TRUE(s.dictionary.isDictionary());
}

// A saved choice is the name and the port in one string. The whole string is looked for first,
// then the name alone, so a camera moved to another port is still found.
TEST(CameraSetupRules, CaptureDeviceChoiceFollowsTheDeviceToAnotherPort) {
  const Value live = Value::array({Value::dictionary({{"name", "Cam"}, {"busInfo", "USB Bus 1 Port 4"}}),
                                   Value::dictionary({{"name", "Other"}, {"busInfo", "USB Bus 1 Port 2"}}),
                                   Value(3)});
  CameraSetupState s;
  SetCameraSetupDictionary(s,
                           Value::dictionary({{"SourceType", "AVFoundation"},
                                              {"AVFoundationSource", "Cam (USB Bus 1 Port 2)"},
                                              {"av_sources_live", live}}),
                           Value());
  // The third entry is a bare number but keeps its row, so that indices match "av_sources_live".
  ASSERT_EQ(s.avfSources.items.size(), 3u);
  EXPECT_EQ(s.avfSources.items[0].title, "Cam (USB Bus 1 Port 4)");
  // "Other" now sits on the saved port 2, yet "Cam" on port 4 is selected: the name counts, not
  // the port.
  EXPECT_EQ(s.avfSources.selected, 0);
  EXPECT_FALSE(s.avfSources.hidden);
  EXPECT_TRUE(s.cards.hidden);

  SetCameraSetupDictionary(s, Value::dictionary({{"AVFoundationSource", "Other (USB Bus 1 Port 2)"}, {"av_sources_live", live}}),
                           Value());
  EXPECT_EQ(s.avfSources.selected, 1);
  SetCameraSetupDictionary(s, Value::dictionary({{"AVFoundationSource", "Gone (x)"}, {"av_sources_live", live}}), Value());
  // Neither the title nor the name is in the list, so nothing is selected rather than some other
  // camera.
  EXPECT_EQ(s.avfSources.selected, -1);
  EXPECT_FALSE(CameraSetupAction(s, kCameraTagCaptureDevice));  // nothing selected
  s.avfSources.selected = 5;
  EXPECT_FALSE(CameraSetupAction(s, kCameraTagCaptureDevice));  // outside the list
  s.avfSources.selected = 1;
  // The action stores the full title with the port, the same form the lookup above expects.
  EXPECT_TRUE(CameraSetupAction(s, kCameraTagCaptureDevice));
  EXPECT_EQ(s.dictionary["AVFoundationSource"].stringValue(), "Other (USB Bus 1 Port 2)");
}

// CameraSetupAction reads the control that its tag names, writes that control's key, and returns
// whether there is something to save.
TEST(CameraSetupRules, EachControlWritesItsKey) {
  CameraSetupState s;
  SetCameraSetupDictionary(s, Value::dictionary({{"SubstituteImage", "/media/a.png"}, {"ColorFormat", "1"}}), Value());
  EXPECT_EQ(s.colorFormat.selected, 1);
  EXPECT_EQ(s.substitutePath, "/media/a.png");
  // An unchanged path returns false, so leaving the field without an edit does not count as a
  // change.
  EXPECT_FALSE(CameraSetupAction(s, kCameraTagSubstitutePath));  // the same path again
  s.substitutePath = "/media/b.png";
  EXPECT_TRUE(CameraSetupAction(s, kCameraTagSubstitutePath));
  EXPECT_EQ(s.dictionary["SubstituteImage"].stringValue(), "/media/b.png");

  // All three controls are set before any action runs; each action then has to pick out its own.
  s.colorFormat.selected = 2;
  s.showSubstitute = true;
  s.avf4kChecked = false;
  struct Case {
    int tag;
    const char* key;
    const char* value;
  } cases[] = {{kCameraTagColorFormat, "ColorFormat", "2"},
               {kCameraTagShowSubstitute, "ShowSubstitute", "1"},
               {kCameraTag4K, "AVFoundation4K", "0"}};
  // Choices are stored as the index in text and checkboxes as "1" or "0", so the values are
  // compared as strings.
  for (const auto& c : cases) {
    EXPECT_TRUE(CameraSetupAction(s, c.tag)) << c.key;
    EXPECT_EQ(s.dictionary[c.key].stringValue(), c.value) << c.key;
  }
  // Index 2 of the source type menu is stored by name, not by number. The change also asks for a
  // refresh, as the type decides which controls are shown.
  s.api.selected = 2;
  EXPECT_TRUE(CameraSetupAction(s, kCameraTagSourceType));
  EXPECT_EQ(s.dictionary["SourceType"].stringValue(), "AVFoundation");
  EXPECT_TRUE(s.needsRefresh);
  // Closing writes no setting, so it reports no change.
  EXPECT_FALSE(CameraSetupAction(s, kCameraTagClose));
}

}  // namespace
