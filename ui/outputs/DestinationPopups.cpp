/*
 * Turns one mix's settings and the shared lists of displays and cards into the contents,
 * selection, geometry and warnings of its destination row. The reader functions convert loosely
 * typed values into the lists a DestinationContext carries, so those have to be filled before
 * BuildDestinationRow runs. That function appends display, network and card entries in a fixed
 * order, then finds the selection by tag and lays out the frames. A card missing under its stored
 * UID goes through Reidentify before the row reports it as not found. The screen index set is
 * shared state: a pass reads it first and then adds the displays it meets.
 */
#include "ui/outputs/DestinationPopups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/PrefStore.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "outputs/model/MixRectangle.h"

namespace zelo {

namespace {

// A missing key and a value of another type both read as the empty string, so callers need no
// check of their own.
std::string StringOf(const Value& d, const char* key) {
  const Value* v = d.find(key);
  return v && v->isString() ? *v->asString() : std::string();
}

// Whole points of a size read from outside: a value that is no finite number
// reads as 0.
long long Whole(double v) {
  // NaN and the infinities have to go first, since converting them to an integer is undefined.
  if (!std::isfinite(v)) return 0;
  const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
  // Truncates toward zero and clamps before the cast, so a huge size cannot overflow it: 1920.9
  // gives 1920 and 1e30 gives 2147483647.
  return static_cast<long long>(std::clamp(std::trunc(v), -limit, limit));
}

// "{{x, y}, {w, h}}"; the zero rectangle when it does not read.
Rect2D RectOfText(const Value* v) {
  if (!v || !v->isString()) return {};
  double x, y, w, h;
  // The four doubles start uninitialized and are used only when all four were converted. A blank
  // in the pattern matches any run of white space, including none, so "{{0,0},{1920,1080}}" reads
  // as well.
  if (std::sscanf(v->asString()->c_str(), " {{%lf , %lf} , {%lf , %lf}}", &x, &y, &w, &h) != 4) return {};
  return {x, y, w, h};
}

DestinationEntry Item(int tag, std::vector<TitleRun> title, bool enabled = true) {
  DestinationEntry e;
  e.tag = tag;
  e.title = std::move(title);
  e.enabled = enabled;
  return e;
}

// Its tag stays at the default 0, the same value as kUseParentTag, so a search by tag has to test
// the separator flag too.
DestinationEntry Separator() {
  DestinationEntry e;
  e.separator = true;
  return e;
}

// Returns a position in the list, which stays right only while nothing is inserted before it.
// Where entries share a tag, the first one wins.
std::optional<size_t> FirstTagged(const std::vector<DestinationEntry>& entries, int tag) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].separator && entries[i].tag == tag) return i;
  return std::nullopt;
}

// The result points into the given vector and is valid only as long as that vector is unchanged.
const DisplayDescription* DisplayWithIndex(const std::vector<DisplayDescription>& displays, int index) {
  for (const DisplayDescription& d : displays)
    if (d.screenIndex == index) return &d;
  return nullptr;
}

// The number is a run of its own, so a display without a name shows red only in the text after "2:
// ". With the name "Main", 1920 by 1080 and the refresh text "60", the title reads "2: Main ( 1920
// x 1080 ) @ 60 Hz".
std::vector<TitleRun> DisplayTitle(int index, const DisplayDescription& d) {
  std::vector<TitleRun> title{{StringWithFormat("%d: ", index), TitleTone::kDefault}};
  if (d.name.empty()) {
    title.push_back({kNamelessDisplayTitle, TitleTone::kRed});
  } else {
    title.push_back({StringWithFormat("%@ ( %lld x %lld ) @ %@ Hz", d.name, Whole(d.width), Whole(d.height), d.refresh),
                     TitleTone::kDefault});
  }
  return title;
}

std::string CardsInUseToolTip() {
  return "Warning: Some Blackmagic interfaces cannot be inputs and outputs at the same time! This applies to "
         "DeckLink Duo/Quad/8K cards (or similar) where each INPUT may be shared with its OUTPUT. If you are not "
         "using one of these devices you can ignore this warning.";
}

// The interface that looks like the mix's card under a new UID: a card of a
// name seen before under another UID (and under its own), offering the mix's
// display mode.
const CardInterface* Reidentify(const DestinationMix& mix, const DestinationContext& context,
                                std::vector<std::string>& notes) {
  bool seenOtherUid = false, seenSameUid = false;
  const CardInterface* candidate = nullptr;
  for (const CardInterface& card : context.cards) {
    for (const CardHistoryEntry& h : context.history) {
      if (h.deviceName != card.deviceName) continue;
      if (h.uid != card.uid) seenOtherUid = true;
      if (h.uid == card.uid) seenSameUid = true;
    }
    if (!(seenOtherUid && seenSameUid)) continue;
    const bool offersFormat = std::any_of(card.modes.begin(), card.modes.end(), [&](const CardMode& m) {
      return FourCCFromString(m.mode) == mix.decklinkFormat;
    });
    // A matching name is not enough: a card that lacks the mix's format could not present it.
    if (!offersFormat) continue;
    // Points into context.cards, so that list must outlive its use. The mix is const here and
    // keeps its stored UID; the caller uses the candidate for the row alone.
    candidate = &card;
    notes.push_back(StringWithFormat(
        "Note: for mix '%@', it looks like BlackMagic '%@' UID changed from %llu to %llu.  Automatically "
        "switching mix to use BlackMagic '%@'",
        mix.name, card.deviceName, static_cast<unsigned long long>(mix.decklinkUid),
        static_cast<unsigned long long>(card.uid), card.deviceName));
  }
  return candidate;
}

}  // namespace

// Joins the runs in order and drops their tones.
std::string DestinationEntry::text() const {
  std::string s;
  for (const TitleRun& r : title) s += r.text;
  return s;
}

std::string ScreenChangedToolTip(uint64_t was, uint64_t now) {
  // The casts match %llu on platforms where uint64_t is unsigned long.
  return StringWithFormat("Warning: screen changed (was %llu, now %llu)", static_cast<unsigned long long>(was),
                          static_cast<unsigned long long>(now));
}

// An environment that is no dictionary, or whose "displays" is no list, gives an empty result and
// not an error.
std::vector<DisplayDescription> DisplaysOfEnvironment(const Value& environment) {
  std::vector<DisplayDescription> out;
  const Value* displays = environment.isDictionary() ? environment.find("displays") : nullptr;
  const Array* list = displays ? displays->asArray() : nullptr;
  if (!list) return out;
  for (const Value& d : *list) {
    if (!d.isDictionary()) continue;
    DisplayDescription display;
    display.screenIndex = ValueInt32(d["screen_index"]);
    display.name = StringOf(d, "display_name");
    // The lookup may yield null, which RectOfText turns into the zero rectangle; the display is
    // kept with size 0 x 0.
    const Rect2D bounds = RectOfText(d.find("display_bounds"));
    display.width = bounds.width;
    display.height = bounds.height;
    display.refresh = PrefObjectDescription(d["display_refresh"]);
    out.push_back(std::move(display));
  }
  std::stable_sort(out.begin(), out.end(), [](const DisplayDescription& a, const DisplayDescription& b) {
    return a.screenIndex < b.screenIndex;
  });
  return out;
}

std::vector<CardInterface> CardInterfacesOf(const Value& interfaces) {
  std::vector<CardInterface> out;
  const Array* list = interfaces.asArray();
  if (!list) return out;
  for (const Value& d : *list) {
    if (!d.isDictionary()) continue;
    // The default -1 makes a missing index fail the range test below. Testing the 64-bit value
    // before narrowing keeps a huge number from wrapping into range.
    const int64_t outputIndex = ValueInt64(d["output_index"], -1);
    if (outputIndex < 0 || outputIndex >= kCaptureCardOutputs) continue;
    CardInterface card;
    card.deviceName = StringOf(d, "device_name");
    card.outputIndex = static_cast<int>(outputIndex);
    card.uid = ValueUInt64(d["DeckLinkUID"]);
    // A card without readable modes is still kept; its entry is later shown as disabled.
    if (const Array* modes = d["display_modes"].asArray())
      for (const Value& m : *modes)
        if (m.isDictionary()) card.modes.push_back({StringOf(m, "name"), StringOf(m, "mode")});
    out.push_back(std::move(card));
  }
  return out;
}

std::vector<CardHistoryEntry> CardHistoryOf(const Value& history) {
  std::vector<CardHistoryEntry> out;
  if (const Array* list = history.asArray())
    for (const Value& d : *list)
      if (d.isDictionary()) out.push_back({StringOf(d, "device_name"), ValueUInt64(d["DeckLinkUID"])});
  return out;
}

// Needs context.screenIndexSet to be non-null, while screenUidIndexSet may be null. The mix is
// only read, but the sets behind the context change.
DestinationRow BuildDestinationRow(const DestinationMix& mix, DestinationContext& context) {
  DestinationRow row;
  std::set<int>& indices = *context.screenIndexSet;

  // The screen warning of a top-level output.
  if (mix.isOutput && !mix.hasParent && mix.needScreenWarning) {
    row.showWarning = true;
    row.warningToolTip = ScreenChangedToolTip(mix.screenUid, mix.screenRealUid);
    ++row.warnings;
  }

  // The display entries the editor has seen, each unknown until a present
  // display names it.
  for (int index : indices) {
    // The set iterates in ascending order, so the first index at the limit ends the display
    // entries. From 99 on, the tags belong to the network and card entries.
    if (index >= kFirstScreenIndexWithoutEntry) break;
    if (index > 0) {
      row.entries.push_back(Item(index, {{StringWithFormat("%d: ", index), TitleTone::kDefault},
                                         {kUnknownDisplayTitle, TitleTone::kGray}}));
    } else if (mix.hasParent) {
      const DisplayDescription* parentDisplay = DisplayWithIndex(context.displays, mix.parentScreenIndex);
      const std::string title = parentDisplay ? StringWithFormat("%@ %@", kUseParentTitle, parentDisplay->name)
                                              : std::string(kUseParentTitle);
      row.entries.push_back(Item(kUseParentTag, {{title, TitleTone::kGray}}));
    } else {
      row.entries.push_back(Item(kNoDisplayTag, {{kNoDisplayTitle, TitleTone::kGray}}));
    }
  }

  // The present displays.
  if (context.screenUidIndexSet) context.screenUidIndexSet->clear();
  // Indices are added after the loop above has run, so a display met for the first time is
  // appended at the end, and the next pass with the same set lists it in numeric order. An index
  // stays in the set when its display goes away, and its entry then reads as unknown. The "new"
  // title is a placeholder, replaced at once.
  for (const DisplayDescription& d : context.displays) {
    if (d.screenIndex <= 0) continue;
    indices.insert(d.screenIndex);
    if (context.screenUidIndexSet) context.screenUidIndexSet->insert(d.screenIndex);
    std::optional<size_t> at = FirstTagged(row.entries, d.screenIndex);
    if (!at) {
      row.entries.push_back(Item(d.screenIndex, {{"new", TitleTone::kDefault}}));
      at = row.entries.size() - 1;
    }
    row.entries[*at].title = DisplayTitle(d.screenIndex, d);
  }

  row.entries.push_back(Separator());
  row.entries.push_back(Item(kNetworkVideoTag, {{kNetworkVideoTitle, TitleTone::kDefault}}));

  const CardInterface* mixCard = nullptr;
  if (context.cardsOffered) {
    row.needsModePopup = true;
    row.entries.push_back(Separator());
    row.entries.push_back(Item(0, {{kCaptureCardsHeader, TitleTone::kDefault}}, false));
    const std::optional<std::string> format = StringFromFourCC(mix.decklinkFormat);
    for (const CardInterface& card : context.cards) {
      const bool hasModes = !card.modes.empty();
      // The tag counts from 100 while the title counts from one: output_index 2 gets tag 102 and
      // the title "3: ...".
      row.entries.push_back(Item(card.outputIndex + kCaptureCardTagBase,
                                 {{StringWithFormat("%d: %@%@", card.outputIndex + 1, card.deviceName,
                                                    hasModes ? "" : " (Disabled)"),
                                   TitleTone::kDefault}},
                                 hasModes));
      if (card.uid != mix.decklinkUid) continue;
      std::vector<std::string> titles;
      std::optional<size_t> selected;
      for (size_t i = 0; i < card.modes.size(); ++i) {
        titles.push_back(card.modes[i].name);
        // A stored format that converts to no text leaves the mode unselected, though the titles
        // are still filled.
        if (format && card.modes[i].mode == *format) selected = i;
      }
      row.modeTitles = std::move(titles);
      row.selectedMode = selected;
    }
  }

  // Outside the outputs editor the entries and modes built so far are returned, without selection
  // or frames. The sign is hidden, but row.warnings keeps its count.
  if (!context.outputsEditor) {
    row.showDestination = false;
    row.showWarning = false;
    return row;
  }

  row.selected = FirstTagged(row.entries, mix.screenIndex);
  Rect2D frame = context.defaultFrame;
  if (mix.hasParent) frame.x -= kChildRowIndent;

  // The two pop-ups share the width of the template: a frame at x 100 and 200 wide shrinks to 116,
  // and the mode pop-up stands at 220 and ends at 300, the old right edge.
  if (mix.screenType == kScreenTypeCaptureCard && mix.decklinkUid != 0) {
    frame.y += kCaptureCardPopupDrop;
    frame.width -= kModePopupShrink;
    row.modeFrame = {frame.x + frame.width + kModePopupGap, frame.y, kModePopupWidth, frame.height};
    row.showModePopup = row.needsModePopup;
    for (const CardInterface& card : context.cards)
      if (card.uid == mix.decklinkUid) {
        mixCard = &card;
        break;
      }
    // Tried only when the stored UID is absent and no other screen mix has a card.
    if (!mixCard && !mix.otherScreenMixHasCard) mixCard = Reidentify(mix, context, row.notes);
    if (!mixCard) {
      row.showWarning = true;
      row.warningToolTip = StringWithFormat("Warning: Blackmagic device not found, expecting UID %llu>",
                                            static_cast<unsigned long long>(mix.decklinkUid));
      row.entries.push_back(Item(0,
                                 {{StringWithFormat("<Blackmagic device not found, expecting UID %llu>",
                                                    static_cast<unsigned long long>(mix.decklinkUid)),
                                   TitleTone::kDefault}},
                                 false));
      // Selected by position, because the tag 0 is shared with other entries and a search could
      // stop at an earlier one.
      row.selected = row.entries.size() - 1;
      // A child's warning is shown but not counted. A top-level row can count two, the screen's
      // and the card's, but keeps only the later tooltip.
      if (!mix.hasParent) ++row.warnings;
    } else {
      row.selected = FirstTagged(row.entries, mixCard->outputIndex + kCaptureCardTagBase);
      if (mixCard->uid != 0 && context.cardInputInUse && context.cardInputInUse(mixCard->uid)) {
        // Put in as a run of its own at the front, so the entry's existing title and its tones
        // stay intact.
        if (row.selected) row.entries[*row.selected].title.insert(row.entries[*row.selected].title.begin(),
                                                                  {kUsedAsInputPrefix, TitleTone::kDefault});
        row.showWarning = true;
        row.warningToolTip = CardsInUseToolTip();
        if (!mix.hasParent) ++row.warnings;
      }
    }
  }
  row.destinationFrame = frame;
  return row;
}

}  // namespace zelo
