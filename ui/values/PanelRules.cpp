/*
 * Turns status words, modifier keys, field values, titles and layer records into decisions and
 * texts, without touching a widget. The functions hold no state between calls. What must last
 * belongs to the caller and comes in by reference: the encoder remainder that BumpStep reads and
 * rewrites, and the LayerStripState that LayerProgressChanged compares and partly updates.
 * DecideInOutFrames and ExpectedLengthApplies only read that strip state, so their answers depend
 * on what the caller has stored in it beforehand.
 */
#include "ui/values/PanelRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/StringFormat.h"
#include "ui/values/EditorModel.h"

namespace zelo::values {

// ---- Refresh ----

DValueStatus MergePanelStatus(DValueStatus fixtureWord, const std::vector<DValueStatus>& members,
                              int memberDmxCount) {
  // These bits are dropped from the fixture's word because they must come from the members alone;
  // otherwise a mark would stay on after the last member lost it.
  constexpr DValueStatus kCleared =
      kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay | kStatusPresetMask | kStatusPresetRefVal |
      kStatusPresetRefTime;
  // The members' words ORed and their passthrough bits summed where they
  // stand (no member count reaches bit 64 - 8), four words at a time.
  typedef DValueStatus Pair __attribute__((vector_size(16)));
  const Pair bit = {kStatusPassthroughAll, kStatusPassthroughAll};
  const DValueStatus* word = members.data();
  const size_t n = members.size();
  Pair any = {0, 0}, passingBits = {0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // memcpy because the vector's data is only sure to be aligned for one word, while reading
    // through a Pair pointer would need 16 bytes.
    Pair a, b;
    std::memcpy(&a, word + i, sizeof a);
    std::memcpy(&b, word + i + 2, sizeof b);
    any |= a | b;
    passingBits += (a & bit) + (b & bit);
  }
  DValueStatus anyWord = any[0] | any[1], passingSum = passingBits[0] + passingBits[1];
  // The zero to three words left over after the blocks of four.
  for (; i < n; ++i) {
    anyWord |= word[i];
    passingSum += word[i] & kStatusPassthroughAll;
  }
  // Dividing the sum by the bit gives the number of members that have it set: three members add up
  // to 3 * 256 = 768, and 768 / 256 = 3.
  const DValueStatus passing = passingSum / kStatusPassthroughAll;
  DValueStatus w = (fixtureWord & ~kCleared) | (anyWord & kMemberStatusBits);
  // Without the test for zero, a panel with no DMX-carrying member would match 0 == 0 and be
  // marked as passing everything through.
  if (memberDmxCount != 0 && passing == static_cast<DValueStatus>(memberDmxCount)) w |= kStatusPassthroughAll;
  return w;
}

// ---- Clearing ----

ClearMode ClearModeFor(bool shift, bool command) {
  // Shift is tested first, so Shift with Command clears the value only.
  if (shift) return ClearMode::kValueOnly;
  if (command) return ClearMode::kTimingOnly;
  return ClearMode::kClear;
}

// ---- Bumps ----

int BumpMultiplier(bool shift, bool command) {
  // The pair must be tested before the single keys, or 300 could never be reached.
  if (shift && command) return 300;
  if (command) return 30;
  if (shift) return 10;
  return 1;
}

// Walks one place along the order and then on past codes that last as long as the present time, so
// a bump changes the time shown where it can. Both ends hold: up from 254 stays 254, down from 0
// stays 0.
FadeCode StepFadeCode(FadeCode code, float time, bool up) {
  if (up) {
    // None and snap sit outside the numeric run and go first; snap is 255 and would otherwise be
    // caught by the test against the longest code, 254.
    if (code == kFadeCodeNone) return kFadeCodeSnap;
    if (code == kFadeCodeSnap) return 1;
    if (code >= kFadeCodeLongest) return kFadeCodeLongest;
    int n = code + 1;
    while (n < kFadeCodeLongest && FadeCodeToSeconds(static_cast<FadeCode>(n)) == time) ++n;
    return static_cast<FadeCode>(n);
  }
  if (code == kFadeCodeSnap || code == kFadeCodeNone) return kFadeCodeNone;
  if (code == 1) return kFadeCodeSnap;
  int n = code - 1;
  while (n > 1 && FadeCodeToSeconds(static_cast<FadeCode>(n)) == time) --n;
  return static_cast<FadeCode>(n);
}

// Apart from the case without a factor, only the sign of delta counts and the multiplier sets the
// size. A delta of 0 counts as upward there.
double BumpStep(const BumpInput& in, float& remainder) {
  const double k = in.multiplier;
  const double s = in.delta >= 0 ? 1 : -1;
  const double G = in.factor;
  if (G == 0) return k * in.delta;
  const double fps = in.fps > 1 ? in.fps : 30;
  if (in.scaleKind == 12) {
    // Works from the frame number in the field, not from the controller's value, and steps by the
    // distance between them. With typedFrame 100, k 1, G 30, fps 30 and a controller value of 100,
    // a bump down gives P = 99 and v = -1, then 0 after the next line.
    const double P = (static_cast<double>(in.typedFrame) + k * s) * G / fps;
    double v = P - in.controllerValue;
    if (P > 0.5) v += G < 30 ? s : 1;
    // Makes the bump move by at least 1 in its own direction; the 0 of the example above becomes
    // -1.
    return s > 0 ? std::max(v, 1.0) : std::min(v, -1.0);
  }
  const double g = G / fps;
  double o = k * g;
  double t;
  if (o < 1) {
    // Less than one unit per step still moves by 1, and the remainder is left alone.
    t = 1;
  } else if (o > 2 && (std::fabs(in.origValue) <= g || std::fabs(in.origValue - 65535) <= g)) {
    // Within one frame of either end of the 0 to 65535 range a larger step is rounded up and
    // ignores the remainder: g = 1.25 with k = 10 gives 12.5, so 13.
    t = std::ceil(o);
  } else {
    // A remainder gathered in one direction must not count against a bump the other way, so
    // turning round drops it.
    if ((remainder > 0 && s < 0) || (remainder < 0 && s > 0)) remainder = 0;
    if (o > 2) o = std::ceil(o);
    const double w = (o - std::trunc(o)) * s + remainder;
    if (std::fabs(w) >= 0.5) {
      // Carries fractions between bumps. With g = 1.25 and k = 1, the first bump up leaves a
      // remainder of 0.25 and steps 1.25; the second reaches 0.5, steps 1.75 and leaves 0.
      remainder = static_cast<float>(w - 0.5 * s);
      t = o + 0.5;
    } else {
      remainder = static_cast<float>(w);
      t = o;
    }
  }
  return t * s;
}

// ---- Undo names ----

std::optional<std::string> EditorUndoName(int tag, int valueType, bool hasDelta) {
  // The names holding "%@" are templates that ExpandUndoName fills in with the title. Tags not
  // listed give none, so a new undoable control needs its tag added here.
  switch (tag) {
    case kTagPopUp:
    case kTagValue:
    case kTagSlider:
    case kTagYesNo:
    case kTagBumpLeftLibrary:
    case kTagBumpRightLibrary:
    case 138:
      return "Manual Change %@";
    case kTagLibrary:
    case kTagFile:
      return hasDelta ? "Manual Change %@" : "Manual Change 'File'";
    case kTagTime:
      return "Manual Change %@ timing";
    case kTagClear:
      return "Manual Change %@ clear";
    case kTagBumpLeft:
      return valueType == kCueValueLibraryFile ? "Manual Change 'File' decrement" : "Manual Change %@ decrement";
    case kTagBumpRight:
      return valueType == kCueValueLibraryFile ? "Manual Change 'File' increment" : "Manual Change %@ increment";
    default:
      return std::nullopt;
  }
}

std::string ExpandUndoName(const std::string& name, const std::string& rawTitle) {
  std::string out = name;
  const std::string quoted = "'" + rawTitle + "'";
  // The search resumes behind the inserted title, so a title that itself holds "%@" is not
  // expanded again and the loop ends. With the title Pan, "Manual Change %@ clear" becomes "Manual
  // Change 'Pan' clear".
  for (size_t at = out.find("%@"); at != std::string::npos; at = out.find("%@", at + quoted.size()))
    out.replace(at, 2, quoted);
  return out;
}

// ---- Keyboard ----

int CommandTypeForKey(int qtKey, bool shift) {
  // The literals are Qt::Key values. Qt usually reports Shift+Tab as Backtab, and both forms mean
  // previous.
  switch (qtKey) {
    case 0x01000004:  // Return
    case 0x01000005:  // Enter
      return 1;
    case 0x01000001:  // Tab
      return shift ? 2 : 3;
    case 0x01000002:  // Backtab
      return 2;
    case 0x01000000:  // Escape
      return 4;
    default:
      return 0;
  }
}

int NextInKeyLoop(int count, int self, bool forward, const std::function<bool(int)>& eligible) {
  if (count <= 0) return -1;
  // Without a valid self the start is chosen so that the first step lands on index 0 going
  // forward, or on the last index going backward.
  const int start = self >= 0 && self < count ? self : (forward ? count - 1 : 0);
  for (int step = 1; step <= count; ++step) {
    // The second modulo keeps the index positive, as C++ leaves a negative remainder: from 0
    // backward with count 4, -1 % 4 is -1, then + 4 gives 3.
    const int i = ((start + (forward ? step : -step)) % count + count) % count;
    if (i == self) continue;
    if (!eligible || eligible(i)) return i;
  }
  return -1;
}

// ---- Drags ----

bool DragThresholdReached(double startX, double startY, double x, double y) {
  // Horizontal and vertical distances add up, so 5 across and 3 down already start a drag.
  return std::fabs(x - startX) + std::fabs(y - startY) >= kDragThreshold;
}

std::string CueStoreDescription(size_t editors,
                                const std::function<std::optional<std::string>(size_t, bool)>& summary) {
  const bool many = editors > 3;
  std::string text;
  int home = 0;
  std::optional<std::string> firstHome;
  for (size_t i = 0; i < editors; ++i) {
    if (std::optional<std::string> s = summary(i, many)) {
      text += *s + "\n";
      continue;
    }
    // Only the first editor without a summary is asked again, this time without the timed-only
    // condition, so that its text can stand for the group if no other editor has one.
    if (home++ == 0) firstHome = summary(i, false);
  }
  if (home > 0) {
    if (!text.empty()) {
      text += StringWithFormat("+%dhomeVals", home);
    } else {
      // No editor gave a summary: the first one's text leads and the rest are counted. Five
      // editors at home with "Pan 0" first give "Pan 0", a new line and "+4homeVals".
      if (firstHome) text += *firstHome;
      text += "\n";
      if (home > 1) text += StringWithFormat("+%dhomeVals", home - 1);
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<Value> PanelDragDictionary(const PanelDrag& drag) {
  // A description alone does not make a drag.
  if (!drag.cueData && !drag.fadeIn && !drag.fadeOut) return std::nullopt;
  Value d{Dictionary{}};
  if (drag.cueData) d.set("SingleCueData", *drag.cueData);
  if (drag.description) d.set("CueDescription", Value(*drag.description));
  if (drag.fadeIn) d.set("FadeInTime", Value(*drag.fadeIn));
  if (drag.fadeOut) d.set("FadeOutTime", Value(*drag.fadeOut));
  d.set("dragSourceFixtureIndexes", Value(Array{Value(static_cast<int64_t>(drag.sibling))}));
  d.set("ZvDragDataType", Value(int64_t{30}));
  return d;
}

// ---- Value group ----

std::string GroupLabelText(const std::string& title) {
  std::string shown = title;
  // The size is in bytes, so accented titles reach the limit sooner. A longer title has each match
  // replaced, "Object Rotation X" giving "Obj Rotation X", and may still exceed 12.
  if (shown.size() <= 12) return shown;
  for (auto [from, to] : {std::pair<const char*, const char*>{"object ", "obj "}, {"Object ", "Obj "}}) {
    const std::string f = from, t = to;
    for (size_t at = shown.find(f); at != std::string::npos; at = shown.find(f, at + t.size()))
      shown.replace(at, f.size(), t);
  }
  return shown;
}

double GroupLabelWidth(size_t titleLength, double labelX, double labelWidth, double clearButtonX) {
  if (titleLength <= 10 || labelWidth >= 10.0 * static_cast<double>(titleLength)) return labelWidth;
  double w = 10.0 * static_cast<double>(titleLength);
  // Fifteen characters ask for 150 points; with the label at 20 and the button at 160 that would
  // end at 170, so the width becomes 160 - 1 - 20 = 139.
  if (labelX + w >= clearButtonX) w = clearButtonX - 1 - labelX;
  return w;
}

RGB8 GroupWellColor(std::optional<int> red, std::optional<int> green, std::optional<int> blue, bool halfRangeHome) {
  auto component = [halfRangeHome](std::optional<int> c) {
    int v = c.value_or(255);
    // The clamp comes before the scaling, so a missing component (255) still ends at 255 and not
    // above; 64 becomes 64 * 255 / 127 = 128.
    if (halfRangeHome) v = std::min(v, 127) * 255 / 127;
    return v;
  };
  return {component(red), component(green), component(blue)};
}

int PickedComponentValue(double component, bool halfRangeHome) {
  // Rounds down and clamps: 0.5 gives 127, or 127 * 127 / 255 = 63 when the home is half range.
  int v = std::clamp(static_cast<int>(component * 255), 0, 255);
  if (halfRangeHome) v = v * 127 / 255;
  return v;
}

// ---- Layer strip ----

std::string BoundedName(const char (&name)[64]) {
  // Stops at 63 bytes even if the array holds no terminating zero.
  return std::string(name, strnlen(name, 63));
}

std::string LibraryTitleFor(const LayerProgress& record) {
  uint8_t first = 0;
  std::memcpy(&first, &record, 1);
  if (first & 0x80) return {};
  return BoundedName(record.texname);
}

InOutFrameAction DecideInOutFrames(const LayerStripState& s, const LayerProgress& record, uint16_t libFileDmxValue,
                                   int32_t inc) {
  const bool valid = record.validProgTimes != 0;
  // A record counts only when its times are valid and its media is the one the DMX value asks for.
  const bool match = valid && record.media == static_cast<int32_t>(libFileDmxValue);
  // The strip already agrees with the record on validity, so only changed frames, rate or
  // increment call for work.
  if (valid && match == s.validProgTimes) {
    if (!match) return InOutFrameAction::kNone;
    if (s.inFrameStatus == record.inPoint && s.outFrameStatus == record.outPoint && s.fileFPS == record.fileFPS &&
        s.previousInOutFrameIncrement == inc)
      return InOutFrameAction::kNone;
    return InOutFrameAction::kFollow;
  }
  if (!valid && !s.validProgTimes) return InOutFrameAction::kNone;
  // The strip still shows valid times but the record no longer matches. With an opacity of 0 or 1
  // the expected length is used; at 5, say, the frames follow the record.
  if (s.validProgTimes && !match && record.opacity <= 1) return InOutFrameAction::kExpected;
  return InOutFrameAction::kFollow;
}

bool ExpectedLengthApplies(const LayerStripState& s, uint16_t libFileDmxValue) {
  // Only tests and leaves the state alone, so taking the length just once is up to the caller.
  return s.expectedLengthInFrames != 0 && s.expectedFileNum == libFileDmxValue && s.expectedFileFPS_float >= 1;
}

bool LayerProgressChanged(LayerStripState& s, const LayerProgress& now, const LayerProgress& old, int32_t inc) {
  int32_t codec = 0;
  std::memcpy(&codec, now.codec, 4);
  if (now.flags == old.flags && now.media == old.media && s.layerInfoFileFPS == now.fileFPS &&
      s.layerInfoMedia == now.media && s.layerInfoCodec == codec && s.layerInfoWidth == now.width &&
      s.layerInfoHeight == now.height && s.validProgTimes == (now.validProgTimes != 0) &&
      s.isRunning == (now.isRunning != 0) && s.previousInOutFrameIncrement == inc)
    return now.opacity != old.opacity;
  s.layerInfoFileFPS = now.fileFPS;
  s.layerInfoMedia = now.media;
  s.layerInfoCodec = codec;
  s.layerInfoWidth = now.width;
  s.layerInfoHeight = now.height;
  s.isRunning = now.isRunning != 0;
  return true;
}

// ---- Panel menu ----

LayerMenuItem ParseLayerMenuItem(const std::string& title, bool isLayer) {
  LayerMenuItem item;
  // A title starting with Full or Out sets a level: "Full Intensity or Opacity" on a layer sets
  // Opacity to 255. Titles matching no rule leave the item empty.
  if (title.find("Intensity or Opacity") != std::string::npos) {
    const std::string target = isLayer ? "Opacity" : "Intensity";
    if (title.rfind("Full", 0) == 0) {
      item.setEditor = target;
      item.setValue = "255";
    } else if (title.rfind("Out", 0) == 0) {
      item.setEditor = target;
      item.setValue = "0";
    }
  }
  for (const char* prefix : {"Edit ", "Show "}) {
    const std::string p = prefix;
    if (title.rfind(p, 0) != 0) continue;
    std::string name = title.substr(p.size());
    if (name == "Intensity or Opacity") {
      // The combined name stands for different editors, so it is replaced by the real names: one
      // on a layer, two on other fixtures.
      if (isLayer) {
        item.names.push_back("Opacity");
      } else {
        item.names.push_back("Intensity");
        item.names.push_back("Global Intensity");
      }
      continue;
    }
    item.names.push_back(name);
  }
  return item;
}

}  // namespace zelo::values
