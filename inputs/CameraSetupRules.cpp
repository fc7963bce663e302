/*
 * Keeps the state of a camera settings panel and the rules that move it, with no drawing code.
 * SetCameraSetupDictionary fills the popups, checks and status line from stored settings, calling
 * AdjustCameraSetupForType to choose which controls show. CameraSetupAction goes the other way and
 * writes a control's current state into the dictionary. Popup items are tied to devices and modes
 * by tag: a device id for cards, a packed four-character code for modes. Mode titles are marked in
 * place and cleaned at the next fill, so the order of the steps matters.
 */
#include "inputs/CameraSetupRules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>

namespace zelo {
namespace {

// The two tables run in parallel: kRates[3], "29", ends a mode code and kRateNames[3], "29.97", is
// what the user reads. Reordering one means reordering the other.
constexpr const char* kRates[10] = {"23", "24", "25", "29", "30", "47", "48", "50", "59", "60"};
constexpr const char* kRateNames[10] = {"23.98", "24", "25", "29.97", "30", "47.95", "48", "50", "59.94", "60"};

const std::map<uint32_t, std::string>& ModeNames() {
  static const std::map<uint32_t, std::string> names = [] {
    std::map<uint32_t, std::string> m;
    // Codes must have exactly four characters; another length packs to 0, and such names would
    // overwrite each other.
    auto add = [&](const char* code, std::string name) { m[FourCharCode(code)] = std::move(name); };
    add("ntsc", "NTSC");
    add("pal ", "PAL");
    add("23ps", "1080p23.98");
    add("24ps", "1080p24");
    // Index 2 makes "Hp25", shown as 1080p25. Indices 0 and 1 are left out because 23.98 and 24
    // have their own codes above.
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9}) add((std::string("Hp") + kRates[i]).c_str(), std::string("1080p") + kRateNames[i]);
    for (int i : {7, 8, 9}) add((std::string("Hi") + kRates[i]).c_str(), std::string("1080i") + kRateNames[i]);
    for (int i : {7, 8, 9}) add((std::string("hp") + kRates[i]).c_str(), std::string("720p") + kRateNames[i]);
    for (int i : {0, 1, 2}) add((std::string("2k") + kRates[i]).c_str(), std::string("2k") + kRateNames[i]);
    for (int i = 0; i < 10; ++i) {
      add((std::string("2d") + kRates[i]).c_str(), std::string("2Kp") + kRateNames[i] + " DCI");
      add((std::string("4k") + kRates[i]).c_str(), std::string("2160p") + kRateNames[i]);
      add((std::string("4d") + kRates[i]).c_str(), std::string("4Kp") + kRateNames[i] + " DCI");
      add((std::string("8k") + kRates[i]).c_str(), std::string("8k") + kRateNames[i]);
      add((std::string("8d") + kRates[i]).c_str(), std::string("8Kp") + kRateNames[i] + " DCI");
    }
    return m;
  }();
  return names;
}

// A stored value as text: strings as they are, integers in decimal.
std::string TextOf(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isInteger()) return std::to_string(v.intValue());
  return {};
}

// A stored number (a number, or text holding one); none otherwise.
std::optional<int64_t> NumberOf(const Value& v) {
  if (v.isInteger() || v.isReal() || v.isBool()) return v.intValue();
  if (const std::string* s = v.asString()) {
    if (s->empty()) return std::nullopt;
    char* end = nullptr;
    const long long n = std::strtoll(s->c_str(), &end, 10);
    // The whole text must be a number: "12" gives 12, while "12a" and "x" give none.
    if (end == s->c_str() || *end != '\0') return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// Missing values and text that isn't a number count as false, so "1" is true but "yes" is not.
bool TruthOf(const Value& v) {
  return NumberOf(v).value_or(0) != 0;
}

bool StartsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

const std::string kSignPrefix = std::string(kWarningSign) + " ";

std::string WithoutSign(const std::string& title) {
  // The sign with its blank is tried first; testing the bare sign first would leave a leading
  // blank in the title.
  if (StartsWith(title, kSignPrefix)) return title.substr(kSignPrefix.size());
  if (StartsWith(title, kWarningSign)) return title.substr(std::string(kWarningSign).size());
  return title;
}

// Cuts the prefix length without looking, so callers must have checked that the title starts with
// it.
std::string WithoutAutoSwitched(const std::string& title) {
  std::string t = title.substr(std::string(kAutoSwitchedPrefix).size());
  if (EndsWith(t, kAutoSwitchedSuffix)) t.resize(t.size() - std::string(kAutoSwitchedSuffix).size());
  return t;
}

// A value that isn't an array gives a shared empty one, so callers can loop without a test.
// Otherwise the result points into v and must not outlive it.
const Array& ArrayOf(const Value& v) {
  static const Array empty;
  const Array* a = v.asArray();
  return a ? *a : empty;
}

// This text is also what gets stored for the capture device, and SetCameraSetupDictionary splits
// it again at " (". Changing the format would break matching of saved settings.
std::string SourceTitle(const Value& entry) {
  return TextOf(entry["name"]) + " (" + TextOf(entry["busInfo"]) + ")";
}

}  // namespace

uint32_t FourCharCode(const std::string& text) {
  if (text.size() != 4) return 0;
  uint32_t code = 0;
  // The first character ends in the highest byte: "ntsc" becomes 0x6E747363. The cast keeps
  // characters above 127 from sign-extending over the bytes already packed.
  for (char c : text) code = code << 8 | static_cast<uint8_t>(c);
  return code;
}

std::string FourCharText(uint32_t code) {
  std::string t(4, ' ');
  for (int i = 0; i < 4; ++i) t[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return t;
}

std::optional<std::string> DisplayModeName(uint32_t code) {
  const auto& names = ModeNames();
  const auto it = names.find(code);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Returns the first match, or -1. Cards without a device share tag 0, so searching for 0 finds the
// first of them.
int CameraPopup::indexOfTag(int64_t tag) const {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].tag == tag) return int(i);
  return -1;
}

const CameraPopupItem* CameraPopup::selectedItem() const {
  return selected >= 0 && size_t(selected) < items.size() ? &items[size_t(selected)] : nullptr;
}

CameraSetupState::CameraSetupState() {
  for (int i = 0; i < kCameraCardItems; ++i) cards.items.push_back({std::to_string(i + 1), 0});
  cards.selected = 0;
}

// Handles two shapes of description and passes others through unchanged. A mode in quotes is
// returned as a code, which lets the caller compare it with the chosen mode.
CameraStatusLine ParseCameraStatus(const std::string& description) {
  CameraStatusLine line;
  const size_t at = description.find("DLink ");
  // From "DLink 2: 'Hp25' ok", nine characters go and "'Hp25' ok" stays, with Hp25 as the running
  // mode. The length test keeps the cut inside the text, and a card number of one digit is
  // assumed.
  if (at != std::string::npos && description.size() - (at + 6) >= 4) {
    // "DLink ", the card number, colon and blank go; the rest is the card's.
    line.text = description.substr(0, at) + description.substr(at + 9);
    const size_t quote = line.text.find('\'');
    if (quote != std::string::npos) {
      const size_t close = line.text.find('\'', quote + 1);
      const std::string code =
          line.text.substr(quote + 1, close == std::string::npos ? std::string::npos : close - quote - 1);
      line.runningMode = FourCharCode(code);
    }
    return line;
  }
  // Splits at each colon and keeps empty parts, so "a::b" gives three.
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t colon = description.find(':', from);
    parts.push_back(description.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // "Cam N/A:x:ab-12 cd" becomes "Cam N/A: x: ab12cd": the last part keeps only letters and
  // digits, at most twelve.
  if (parts.size() == 3 && parts[0].find("N/A") != std::string::npos) {
    std::string last;
    for (char c : parts[2])
      if (std::isalnum(static_cast<unsigned char>(c))) last.push_back(c);
    line.text = parts[0] + ": " + parts[1] + ": " + last.substr(0, 12);
    return line;
  }
  line.text = description;
  return line;
}

// Without a mode list it returns false and leaves the popup as it was; with one it replaces the
// items and selects the first.
bool FillModeItems(CameraPopup& modes, const Value& historyEntry) {
  const Array* list = historyEntry["display_modes"].asArray();
  if (!list) return false;
  modes.items.clear();
  for (const Value& m : *list) {
    const std::string code = TextOf(m["mode"]);
    const uint32_t tag = FourCharCode(code);
    // A code without a name keeps its four characters, and its code as tag
    // so that it can still be chosen.
    const std::optional<std::string> name = DisplayModeName(tag);
    modes.items.push_back({name ? *name : code, tag});
  }
  modes.selected = modes.items.empty() ? -1 : 0;
  return true;
}

// Starts the mode popup from the first history entry. SetCameraSetupDictionary replaces these
// items only when it finds an entry for the chosen device.
void AwakeCameraSetup(CameraSetupState& s, const Value& decklinkHistory) {
  s.modes.items.clear();
  s.modes.selected = -1;
  const Array& history = ArrayOf(decklinkHistory);
  if (!history.empty()) FillModeItems(s.modes, history.front());
}

void AdjustCameraSetupForType(CameraSetupState& s, const std::string& type) {
  if (type == "AVFoundation") {
    s.avfSources.hidden = false;
    s.avf4kHidden = false;
    s.cards.hidden = s.modes.hidden = s.colorFormat.hidden = true;
  } else if (type == "Blackmagic") {
    const Array& sources = ArrayOf(s.dictionary["decklink_sources"]);
    for (int i = 0; i < kCameraCardItems; ++i) {
      CameraPopupItem& item = s.cards.items[size_t(i)];
      // Each item is reset first, so a card that has gone falls back to its bare number and tag 0.
      item = {std::to_string(i + 1), 0};
      if (size_t(i) >= sources.size() || !sources[size_t(i)].isDictionary()) continue;
      const Value& e = sources[size_t(i)];
      item.tag = NumberOf(e["DeckLinkUID"]).value_or(0);
      const bool online = TruthOf(e["online"]);
      const bool hasModes = !ArrayOf(e["display_modes"]).empty();
      // An online card that lists no modes is shown as disabled. The first card, online with modes
      // and named X, reads "1 : online (X)".
      const char* state = online && hasModes ? "online" : online ? "disabled" : "offline";
      char title[512];
      std::snprintf(title, sizeof title, "%d : %s (%s)", i + 1, state, TextOf(e["device_name"]).c_str());
      item.title = title;
    }
    s.avfSources.hidden = true;
    s.avf4kHidden = true;
    s.cards.hidden = s.modes.hidden = s.colorFormat.hidden = false;
    s.colorFormat.selected = 0;
    // Settings with only a port index take on the id of the device at that index. An existing
    // DeckLinkUID is left alone, and an id of 0 isn't copied.
    if (!s.dictionary.contains("DeckLinkUID")) {
      const std::optional<int64_t> id = NumberOf(s.dictionary["SourceID"]);
      if (id && *id >= 0 && size_t(*id) < sources.size()) {
        const Value& uid = sources[size_t(*id)]["DeckLinkUID"];
        if (NumberOf(uid).value_or(0) != 0) s.dictionary.set("DeckLinkUID", uid);
      }
    }
  } else {
    // An unknown or empty type hides the controls of both kinds.
    s.avfSources.hidden = s.avf4kHidden = true;
    s.cards.hidden = s.modes.hidden = s.colorFormat.hidden = true;
  }
}

void SetCameraSetupDictionary(CameraSetupState& s, const Value& settings, const Value& decklinkHistory) {
  // 1-2.
  s.dictionary = settings.isDictionary() ? settings : Value::dictionary();
  // A reference, not a copy: step 4 may add DeckLinkUID to the dictionary, and step 6 has to see
  // it.
  const Value& d = s.dictionary;
  const std::string type = TextOf(d["SourceType"]);
  // A type that matches no item leaves the first one selected.
  s.api.selected = 0;
  for (size_t i = 0; i < s.api.items.size(); ++i)
    if (s.api.items[i].title == type) s.api.selected = int(i);
  // 3. The capture device: its title, else the same device on another port.
  const Array& live = ArrayOf(d["av_sources_live"]);
  s.avfSources.items.clear();
  s.avfSources.selected = -1;
  for (const Value& e : live) s.avfSources.items.push_back({SourceTitle(e), 0});
  const std::string wanted = TextOf(d["AVFoundationSource"]);
  for (size_t i = 0; i < s.avfSources.items.size(); ++i)
    if (!wanted.empty() && s.avfSources.items[i].title == wanted) s.avfSources.selected = int(i);
  // With "Cam (1)" stored and only "Cam (2)" present, the names agree and the buses differ, so the
  // second is selected. If several qualify, the last one wins.
  if (s.avfSources.selected < 0 && !wanted.empty()) {
    const size_t split = wanted.find(" (");
    const std::string name = wanted.substr(0, split);
    std::string bus = split == std::string::npos ? std::string() : wanted.substr(split + 2);
    // The bus part still carries its closing bracket, which would make it differ from the bare
    // busInfo even when they are the same.
    std::erase(bus, ')');
    for (size_t i = 0; i < live.size(); ++i)
      if (TextOf(live[i]["name"]) == name && TextOf(live[i]["busInfo"]) != bus) s.avfSources.selected = int(i);
  }
  // 4.
  AdjustCameraSetupForType(s, type);
  // 5.
  s.colorFormat.selected = std::max(0, s.colorFormat.indexOfTag(NumberOf(d["ColorFormat"]).value_or(-1)));
  s.avf4kChecked = TruthOf(d["AVFoundation4K"]);
  // 6.
  const int64_t uid = NumberOf(d["DeckLinkUID"]).value_or(0);
  // An id of 0 isn't looked up, because empty cards also have tag 0 and the first would match.
  int card = uid != 0 ? s.cards.indexOfTag(uid) : -1;
  if (card < 0) {
    const int64_t id = NumberOf(d["SourceID"]).value_or(0);
    // The stored index is the fallback, and one outside the card range gives card 0.
    card = id >= 0 && id < kCameraCardItems ? int(id) : 0;
  }
  s.cards.selected = card;
  // 7.
  if (uid != 0)
    for (const Value& e : ArrayOf(decklinkHistory))
      if (NumberOf(e["DeckLinkUID"]).value_or(0) == uid && e["display_modes"].isArray()) {
        FillModeItems(s.modes, e);
        break;
      }
  const int mode = s.modes.indexOfTag(FourCharCode(TextOf(d["SourceFormat"])));
  // A stored mode that the list lacks falls back to the first item, or to none when the list is
  // empty.
  s.modes.selected = mode >= 0 ? mode : s.modes.items.empty() ? -1 : 0;
  // 8.
  s.showSubstitute = TruthOf(d["ShowSubstitute"]);
  s.substitutePath = TextOf(d["SubstituteImage"]);
  // 9. The status line, and a mode the input switched to by itself.
  const CameraStatusLine status = ParseCameraStatus(TextOf(d["SourceDescription"]));
  // Cleared on each fill, so that step 10 strips the warning sign left by an earlier mismatch.
  s.rememberedMode = -1;
  s.modeYellow = false;
  bool switched = false;
  if (status.runningMode) {
    // The item belongs to the non-const s.modes, so writing through the cast is allowed;
    // selectedItem only offers a const pointer.
    if (CameraPopupItem* selected = const_cast<CameraPopupItem*>(s.modes.selectedItem());
        selected && int64_t(*status.runningMode) != selected->tag) {
      // The test keeps a repeated fill from stacking signs on the same title.
      if (!StartsWith(selected->title, kWarningSign)) selected->title = kSignPrefix + selected->title;
      s.modeYellow = true;
      s.rememberedMode = s.modes.selected;
      switched = true;
    }
  }
  // 10.
  for (size_t i = 0; i < s.modes.items.size(); ++i) {
    CameraPopupItem& item = s.modes.items[i];
    // The item just marked in step 9 is skipped; other items lose a sign left from before.
    if (int(i) != s.rememberedMode && StartsWith(item.title, kWarningSign)) item.title = WithoutSign(item.title);
    // With 1080p25 chosen and 1080p50 running, 1080p25 carries the warning sign and 1080p50 the
    // auto-switched text. Once the running mode is the chosen one, both return to plain titles.
    const bool marked = status.runningMode && item.tag == int64_t(*status.runningMode) && int(i) != s.modes.selected;
    if (marked) {
      if (!StartsWith(item.title, kAutoSwitchedPrefix))
        item.title = kAutoSwitchedPrefix + item.title + kAutoSwitchedSuffix;
    } else if (StartsWith(item.title, kAutoSwitchedPrefix)) {
      item.title = WithoutAutoSwitched(item.title);
    }
  }
  // 11.
  s.statusText = status.text;
  s.statusColour = status.text.find("not supported") != std::string::npos || switched ? CameraStatusColour::Yellow
                                                                                        : CameraStatusColour::Dim;
}

// The control's new state must already be in s. True means the dictionary was written; false means
// there was nothing to write.
bool CameraSetupAction(CameraSetupState& s, int tag) {
  Value& d = s.dictionary;
  switch (tag) {
    case kCameraTagClose:
      return false;
    case kCameraTagSourceType: {
      const CameraPopupItem* item = s.api.selectedItem();
      if (!item) return false;
      d.set("SourceType", Value(item->title));
      // Showing the right controls can also add a device id to the dictionary, so this follows the
      // new type being stored.
      AdjustCameraSetupForType(s, item->title);
      s.needsRefresh = true;
      return true;
    }
    case kCameraTagCard: {
      const CameraPopupItem* item = s.cards.selectedItem();
      if (!item) return false;
      // Both the position and the device id are stored, as decimal text that NumberOf reads back.
      // The id is preferred on the next fill, with the position as fallback.
      d.set("SourceID", Value(std::to_string(s.cards.selected)));
      d.set("DeckLinkUID", Value(std::to_string(item->tag)));
      return true;
    }
    case kCameraTagCaptureDevice: {
      const Array& live = ArrayOf(d["av_sources_live"]);
      // Popup items were built from this list in the same order, so the index carries over; the
      // bounds test covers a list that has since become shorter.
      if (s.avfSources.selected < 0 || size_t(s.avfSources.selected) >= live.size()) return false;
      d.set("AVFoundationSource", Value(SourceTitle(live[size_t(s.avfSources.selected)])));
      return true;
    }
    case kCameraTagMode: {
      const CameraPopupItem* item = s.modes.selectedItem();
      if (!item) return false;
      // Unpacks the tag to its four characters, the form that the fill packs again to find the
      // item.
      d.set("SourceFormat", Value(FourCharText(uint32_t(item->tag))));
      return true;
    }
    case kCameraTagColorFormat: {
      const CameraPopupItem* item = s.colorFormat.selectedItem();
      if (!item) return false;
      d.set("ColorFormat", Value(std::to_string(item->tag)));
      return true;
    }
    case kCameraTagShowSubstitute:
      d.set("ShowSubstitute", Value(s.showSubstitute ? "1" : "0"));
      return true;
    case kCameraTag4K:
      d.set("AVFoundation4K", Value(s.avf4kChecked ? "1" : "0"));
      return true;
    case kCameraTagSubstitutePath:
      // An unchanged path reports no change. A missing entry is still written, even for an empty
      // path, because it isn't a string yet.
      if (d["SubstituteImage"].isString() && TextOf(d["SubstituteImage"]) == s.substitutePath) return false;
      d.set("SubstituteImage", Value(s.substitutePath));
      return true;
    default:
      return false;
  }
}

}  // namespace zelo
