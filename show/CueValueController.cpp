/*
 * Carries one fixture parameter between the cue data, the engine and the editors. ExecuteCueValue
 * and PlayheadStep choose a value and timing from decoded cue slots and give them to SetValue,
 * which decides between fade and jump and reaches the engine through SendValueToParam; RunTick
 * later reads the output back. The mode, play-head time and playback layer come from the shared
 * gCueRecall, so SetCueValueTickTime and SelectPlaybackForRecall must run before the recalls they
 * govern. InitFromDictionary must precede ApplyGroupProperties, which reads the profile it stored.
 * MarkChanged publishes changes to the status record and the change counters.
 */
#include "show/CueValueController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "console/ConsoleMessage.h"
#include "console/KelmOutputManagers.h"
#include "console/PlaybackContext.h"
#include "console/TaggedTime.h"
#include "core/DataCompression.h"
#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"
#include "inputs/timecode/TCVal.h"
#include "show/FadeCode.h"
#include "show/StatusArray.h"

namespace zelo {

namespace {

std::mutex gHooksMutex;
CueModelHooks gHooks;

// Developer reports that would flood the log when a show is wrong everywhere.
int gMacroReports = 0;
constexpr int kMaxDeveloperReports = 20;

// Compares exactly, without a tolerance, so the smallest difference in time or delay counts as new
// timing.
bool sameTiming(const FadeTiming& a, const FadeTiming& b) {
  return a.curve == b.curve && a.time == b.time && a.delay == b.delay;
}

}  // namespace

void SetCueModelHooks(CueModelHooks hooks) {
  std::lock_guard lock(gHooksMutex);
  gHooks = std::move(hooks);
}

// The callback runs with the hooks mutex held. It must not call SetCueModelHooks or
// EditCueModelHooks itself, because the mutex is not recursive.
void EditCueModelHooks(const std::function<void(CueModelHooks&)>& edit) {
  std::lock_guard lock(gHooksMutex);
  edit(gHooks);
}

const CueModelHooks& GetCueModelHooks() { return gHooks; }

CueRecallState gCueRecall;

void SetCueValueTickTime(bool sceneMode, double playHeadTime) {
  gCueRecall.sceneModeTick = sceneMode;
  gCueRecall.tickTime = playHeadTime;
}

// The globals are for the controllers and the message is for the engine's playback context; both
// must describe the same playback, so change them together through this function.
void SelectPlaybackForRecall(uint32_t playback, uint32_t owner) {
  gCueRecall.recallPlayback = playback;
  gCueRecall.recallOwner = owner;
  if (playback != 0) {
    // Submaster number, full level, no second word, no time, normal rate;
    // source 0 is no console, so no console's cue mode applies.
    VMsgMax m(kMsgSubmasterCueRecall, 0, 0, 0);
    const uint16_t words[5] = {static_cast<uint16_t>(playback), 100, 0, kTaggedNoTime, 100};
    m.Append(words, sizeof words);
    SetPlaybackContextFromMsg(m);
  } else {
    VMsgMax m(kCmdManualCommand, 0, 0, 0);
    SetPlaybackContextFromMsg(m);
  }
}

// A tiny positive time must not round to 0, which would turn a very short fade into no fade. So
// 0.001 s gives 1, while 1.234 s gives 123.
int32_t TimeHundredths(double seconds) {
  if (seconds <= 0) return 0;
  if (seconds <= 0.02) return 1;
  return static_cast<int32_t>(std::nearbyint(static_cast<float>(seconds * 100.0)));
}

// ---- DFuncFilter ----

void DFuncFilter::Set(uint32_t ident) {
  if (ident > 255) return;
  // Bytes run backwards from the end of the set: ident 0 is bit 0 of byte 31, ident 10 is bit 2 of
  // byte 30 and ident 255 is bit 7 of byte 0. Test must use the same layout.
  bytes()[31 - ident / 8] |= static_cast<uint8_t>(1u << (ident % 8));
}

bool DFuncFilter::Test(uint32_t ident) const {
  if (ident > 255) return false;
  return (bytes()[31 - ident / 8] >> (ident % 8)) & 1;
}

DFuncFilter& DFuncFilter::operator|=(const DFuncFilter& o) {
  for (int i = 0; i < 4; ++i) mBits[i] |= o.mBits[i];
  return *this;
}

std::string DebugIndent(int indent) { return std::string(static_cast<size_t>(std::clamp(indent, 0, 7)), ' '); }

// ---- Formats from profiles ----

std::string SafeIntegerFormat(const std::string& format, int conversions, const char* fallback) {
  if (format.empty()) return fallback;
  int found = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // An escaped percent sign takes no argument, so both characters are skipped without being
    // counted.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ 0#", format[j])) ++j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    // A precision, a length modifier or a percent sign at the end of the string lands here as
    // something other than an integer conversion and rejects the whole format.
    if (j >= format.size() || !std::strchr("diuxXo", format[j])) return fallback;
    ++found;
    i = j;
  }
  return found == conversions ? format : std::string(fallback);
}

namespace {

// The format must have passed SafeIntegerFormat for the same number of arguments. Output beyond
// 255 characters is cut off.
std::string formatInts(const std::string& format, int a) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format.c_str(), a);
  return buffer;
}

std::string formatInts(const std::string& format, int a, int b) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format.c_str(), a, b);
  return buffer;
}

// Gives null when the macro has no steps or opens with another kind of part, such as a delay. Such
// a macro has no value to be found or labelled by, so callers skip it.
const VProfileMacroStep* firstPlainStep(const VProfileValueMacro& macro) {
  if (macro.Steps().empty()) return nullptr;
  return dynamic_cast<const VProfileMacroStep*>(macro.Steps().front().get());
}

}  // namespace

// ---- CueValueController ----

CueValueController::CueValueController() { leaf = true; }

CueValueController::~CueValueController() = default;

void CueValueController::InitFromDictionary(const Value& d, const std::string& name) {
  profileDict = d;
  fixtureName = name;
  const int32_t address = ValueInt32(d["DmxAddressOneBased"]);
  // The dictionary counts addresses from 1 and 0 means unpatched. Address 1 becomes offset 0, and
  // hasDmxAddress is what tells that apart from an unpatched parameter, whose offset is 0 too.
  dmxOffset = address == 0 ? 0 : address - 1;
  hasDmxAddress = address != 0;
  profileEntry = ProfileParamEntry{};
  if (const Value* entry = d.find("mEncoderSensitivity"); entry && entry->isData()) {
    const Data& bytes = *entry->asData();
    // The copy is bounded by both sizes: a shorter blob leaves the remaining fields as just reset,
    // and a longer one is cut off.
    std::memcpy(&profileEntry, bytes.data(), std::min(bytes.size(), sizeof profileEntry));
    vprofileDict = d["VProfileDict"];
  }
  profileName = d["Name"].stringValue();
  snaps = ValueInt32(d["Snap"]) != 0;
  // VDefault wins over Default when both are present. The default has to be known before
  // SetValueType below, which copies it into currentValue.
  if (const Value* vdefault = d.find("VDefault")) {
    defaultValue = static_cast<float>(ValueDouble(*vdefault));
  } else {
    defaultValue = static_cast<float>(ValueDouble(d["Default"]));
  }
  MarkDisplayChanged();
  controlIdent = ValueInt32(d["ID"]);
  const int32_t cls = ValueInt32(d["Class"]);
  // Classes of 11 and above fall back to 0, which IDForIdent treats as no class.
  valueClass = cls < 11 ? cls : 0;
  SetValueType(ValueInt32(d["Type"]));
  mastered = ValueInt32(d["Mastered"]) != 0;
  lastRecallMode = 0;

  valueRanges.clear();
  hasActiveSetMods = false;
  activeSetTarget = false;
  if (const Value* archived = d.find("valueRanges"); archived && archived->isData()) {
    auto bytes = decompress(*archived->asData());
    std::optional<VProfileValueRanges> ranges;
    if (bytes) ranges = UnarchiveValueRanges(*bytes);
    // A blob that fails to decompress and one that fails to unarchive end up here alike. The
    // parameter stays usable without ranges, and its text then comes from the number format.
    if (!ranges) {
      LogPrintf("### '%s' parameter '%s': unreadable value ranges, none used\n", fixtureName.c_str(),
                profileName.c_str());
    } else {
      valueRanges = std::move(*ranges);
    }
  }
  // Summarises the ranges once at load, so that later readers can test two flags instead of
  // walking the ranges.
  for (const auto& range : valueRanges) {
    if (range->HasActiveSetMods()) hasActiveSetMods = true;
    if (range->forActiveSetTarget) activeSetTarget = true;
  }
}

// Sets the limits and byte width for the type, then resets the timing and puts the current value
// at the default. An unlisted type keeps the limits and width it had before.
void CueValueController::SetValueType(int32_t t) {
  valueType = t;
  switch (t) {
    case kCueValue8Bit:
      maxValue = 255, minValue = 0, bytesPerValue = 1;
      break;
    case kCueValue16Bit:
    case kCueValueLibraryFile:
      maxValue = 65535, minValue = 0, bytesPerValue = 2;
      break;
    case kCueValueTime:
      maxValue = 0, minValue = 0, bytesPerValue = 0;
      break;
    case kCueValueYesNo:
      maxValue = 1, minValue = 0, bytesPerValue = 1;
      break;
    default:
      break;
  }
  SetFadeTiming(FadeTiming{});
  RelaxedStore(currentValue, defaultValue);
}

void CueValueController::ApplyGroupProperties(bool hide) {
  hidden = hide || profileDict.contains(".Hidden");
  format = profileDict[".Format"].stringValue();
  name = profileDict["Name"].stringValue();
  initialised = true;
}

// Call this after changing something the editors show. It copies the target into the status
// record, advances the change count there and here, and makes ValueText rebuild its cached string
// through textChangeCount.
void CueValueController::MarkChanged() {
  // The step through int32_t matters: converting a negative float straight to an unsigned type is
  // undefined, whereas an integer wraps in a defined way.
  paramData->value = static_cast<uint16_t>(static_cast<int32_t>(targetValue));
  RelaxedStore(changeCount, changeCount + 1);
  ++textChangeCount;
  paramData->changeCount = changeCount;
  MarkDisplayChanged();
}

// Moves the controller from its own record, or an earlier slot, to the given one. The slot is not
// owned and has to outlive the binding, since later reads and writes go through paramData. A null
// entry changes nothing.
void CueValueController::BindStatusSlot(ParamData* entry) {
  if (!entry) return;
  // The record carries live state (timing codes, source, edit copies) that
  // the controller reads back: it moves with the controller.
  if (entry != paramData) *entry = *paramData;
  paramData = entry;
  paramData->sentValue = static_cast<uint16_t>(static_cast<int32_t>(currentValue));
  paramData->value = static_cast<uint16_t>(static_cast<int32_t>(targetValue));
  MarkChanged();
  // Set last, once the entry holds this controller's values, because CollectChannelStatus compares
  // against entries that carry this bit.
  paramData->flags |= 1;
}

// On a null result, out is left untouched, so a caller must test the return value before using the
// entry.
const Value* CueValueController::DmxPatchInfo(ProfileParamEntry* out) const {
  if (!hasDmxAddress || !profileDict.contains("VProfileDict")) return nullptr;
  if (out) *out = profileEntry;
  return &vprofileDict;
}

const Value* CueValueController::SecondDmxPatchInfo(ProfileParamEntry* out) const {
  const Value* second = profileDict.find("ParamInfo2");
  if (!second || !second->isData()) return nullptr;
  if (out) {
    *out = ProfileParamEntry{};
    const Data& bytes = *second->asData();
    std::memcpy(out, bytes.data(), std::min(bytes.size(), sizeof *out));
  }
  return &vprofileDict;
}

// The string is cached until textChangeCount moves, so a change that skips MarkChanged keeps
// showing the old text. A rebuild also refreshes lastRange and labelledValue, and the returned
// pointer is good until the next rebuild.
const std::string* CueValueController::ValueText() {
  if (valueText && textBuiltAt == textChangeCount) return &*valueText;
  textBuiltAt = textChangeCount;
  lastRange = nullptr;
  labelledValue = nullptr;
  // A nonzero override is shown in place of the current value; an override of 0 means none.
  const float v = overrideValue != 0 ? overrideValue : currentValue;
  std::optional<std::string> text;
  // The walk goes on after a hit, so a later range that contains the value replaces the text of an
  // earlier one. Inside a range, an entry with a label of its own ends the search, while an
  // unlabelled match gives way to a later one.
  for (const auto& range : valueRanges) {
    lastRange = range.get();
    if (v < range->lowLimit || v > range->highLimit) continue;
    const uint16_t position = static_cast<uint16_t>(v);
    for (const auto& value : range->values) {
      if (!value->IsInRange(position)) continue;
      text = value->LongLabel();
      if (!value->label.empty()) {
        labelledValue = value.get();
        break;
      }
    }
    for (const auto& macro : range->valueMacros) {
      const VProfileMacroStep* step = firstPlainStep(*macro);
      if (!step || step->value != v) continue;
      text = macro->LongLabel();
      if (!macro->Label().empty()) break;
    }
  }
  // No range or macro described the value, so it is formatted by type. A library/file value of 515
  // splits into 515 >> 8 = 2 and 515 & 0xFF = 3 and reads "2.3" with the fallback format.
  if (!text) {
    const int iv = static_cast<int>(v);
    switch (valueType) {
      case kCueValue16Bit:
        text = formatInts(SafeIntegerFormat(format, 1, "%d"), iv);
        break;
      case kCueValueLibraryFile:
        text = formatInts(SafeIntegerFormat(format, 2, "%d.%d"), (iv >> 8) & 0xFF, iv & 0xFF);
        break;
      case kCueValueTime: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%0.2f", fadeTiming.time);
        text = buffer;
        break;
      }
      case kCueValueYesNo:
        text = iv != 0 ? "Yes" : "No";
        break;
      default:
        text = formatInts(SafeIntegerFormat(format, 1, "%d"), iv & 0xFF);
        break;
    }
  }
  valueText = std::move(text);
  return &*valueText;
}

std::string CueValueController::LabelForValue(int position, bool* isMacro) const {
  if (isMacro) *isMacro = false;
  // Positions in the ranges are one higher than the argument, so position 4 looks for 5.
  const uint16_t wanted = static_cast<uint16_t>(position + 1);
  for (const auto& range : valueRanges) {
    std::string text;
    // The slot's number is a provisional answer. With a label it is returned at once; without one,
    // a macro at the same position replaces it and sets isMacro. The first range that yields text
    // decides the result.
    if (range->type == kRangeTypeSlotted) {
      auto value = range->ValueForPosition(wanted);
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%d", int(value->select));
      text = buffer;
      if (!value->label.empty()) return text;
    }
    for (const auto& macro : range->valueMacros) {
      if (macro->Position() != wanted) continue;
      if (const VProfileMacroStep* step = firstPlainStep(*macro)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(step->value));
        text = buffer;
        if (isMacro) *isMacro = true;
      }
      break;
    }
    if (!text.empty()) return text;
  }
  return {};
}

// Returns the controller's own buffer, which the next call overwrites. A library/file value of 515
// gives "002,003".
const char* CueValueController::FormatValueForSummary() {
  const int v = static_cast<int>(currentValue);
  if (valueType == kCueValueLibraryFile) {
    std::snprintf(summaryText, sizeof summaryText, "%03d,%03d", (v >> 8) & 0xFF, v & 0xFF);
  } else {
    std::snprintf(summaryText, sizeof summaryText, "%d", v);
  }
  return summaryText;
}

void CueValueController::SetActiveSetLabel(const Value& label) {
  activeSetLabel = label;
  MarkChanged();
}

// Stores the freshly computed word and raises the display flag only on a difference, so asking
// repeatedly does not cause refreshes by itself.
DValueStatus CueValueController::StatusFlags() {
  const DValueStatus w = LiveStatusFlags();
  if (w != RelaxedLoad(valueStatus)) {
    RelaxedStore(valueStatus, w);
    MarkDisplayChanged();
  }
  return w;
}

void CueValueController::SetStatusFlags(DValueStatus w) {
  const bool hiddenNow = (w & kStatusHiddenMask) != 0;
  const bool hiddenBefore = (RelaxedLoad(valueStatus) & kStatusHiddenMask) != 0;
  // The engine needs a new value only when the parameter becomes hidden or visible, or when a
  // resend was requested. Other status bits are just stored.
  if (hiddenNow != hiddenBefore || statusResendPending) {
    // Stored before the send because SendValueToParam asks IsHidden, which reads this word; with
    // the old word it would send the value for the opposite state.
    RelaxedStore(valueStatus, w);
    float v = currentValue;
    if (hiddenNow && param) v = param->IsIntensity() ? 0.0f : defaultValue;
    SendValueToParam(v, 0x40006, FadeTiming{});
  }
  RelaxedStore(valueStatus, w);
  statusResendPending = false;
  MarkDisplayChanged();
}

uint32_t CueValueController::CollectChannelStatus(const DChannelBits& channels) const {
  if (controlIdent < 0 || controlIdent >= kMaxControllers) return 0;
  const bool wide = bytesPerValue == 2;
  const ParamData& mine = *paramData;
  uint32_t bits = 0;
  // The selection's leaves that have a valid plane (what a walk of the set
  // with ChannelSetFirstSpec/ChannelSetNextSpec finds), without testing the
  // bits that can have none: every refresh of every editor comes here.
  DStatusArray::forEachValidPlaneInSet(channels, [&](const StatusPlane& plane) {
    const ParamData& other = plane.entries[static_cast<size_t>(controlIdent)];
    // Skips this controller's own slot and entries without a bound controller, whose contents
    // would otherwise show up as differences.
    if (&other == paramData || !(other.flags & 1)) return;
    const uint16_t a = other.value, b = mine.value;
    if (a != b) {
      bits |= 1;
      // For two-byte values, the differing half is reported too: 0x1234 against 0x1235 gives bits
      // 1 and 0x200, and against 0x1334 bits 1 and 0x100.
      if (wide) {
        if ((a & 0xFF) != (b & 0xFF)) bits |= 0x200;
        if ((a >> 8) != (b >> 8)) bits |= 0x100;
      }
    }
    if (other.timeCode != mine.timeCode) bits |= 2;
    if (other.delayCode != mine.delayCode) bits |= 4;
  });
  return bits;
}

void CueValueController::ApplyPassthrough(bool on) {
  // The destructor raises the display flag on both the early return and the normal exit.
  struct Raise {
    CueValueController* c;
    ~Raise() { c->MarkDisplayChanged(); }
  } raise{this};
  // Starts from off and takes the requested state only if an output manager is there to receive
  // it, so passthroughEnabled stays false for a parameter without outputs.
  passthroughEnabled = false;
  const uint8_t flag = on ? 1 : 0;
  // A time parameter owns the timing channel of its output manager, not the value channel, and has
  // no fine half to handle.
  if (valueType == kCueValueTime) {
    if (param && param->outputMgr) {
      param->outputMgr->MarkTimingOwned(flag);
      passthroughEnabled = on;
    }
    return;
  }
  if (param && param->outputMgr) {
    param->outputMgr->MarkOwned(flag);
    passthroughEnabled = on;
  }
  if (fineParam && fineParam->outputMgr) {
    fineParam->outputMgr->MarkOwned(flag);
    passthroughEnabled = on;
  }
}

// Changes just the live bit. The result tells whether ApplyPassthrough has switched passthrough on
// for an output.
bool CueValueController::SetPassthrough(bool live) {
  if (live) {
    RelaxedOr(valueStatus, DValueStatus(kStatusPassthroughLive));
  } else {
    RelaxedAnd(valueStatus, ~DValueStatus(kStatusPassthroughLive));
  }
  MarkDisplayChanged();
  return passthroughEnabled;
}

void CueValueController::DebugPrint(int indent) const {
  LogPrintf("%sCVC (%d) '%s'\n", DebugIndent(indent).c_str(), int(hidden), profileName.c_str());
}

// 0 is the answer for no match, so an ident of 0 is rejected first.
uint32_t CueValueController::MatchID(uint32_t ident) const {
  return ident != 0 && ident == static_cast<uint32_t>(controlIdent) ? ident : 0;
}

uint32_t CueValueController::IDForIdent(uint32_t cls) const {
  return cls != 0 && cls == static_cast<uint32_t>(valueClass) ? static_cast<uint32_t>(controlIdent) : 0;
}

// ---- Recall ----

void CueValueController::SetFadeTiming(const FadeTiming& t) {
  if (sameTiming(t, fadeTiming)) return;
  RelaxedStoreTiming(fadeTiming, t);
  MarkChanged();
  if (!param) return;
  const TaggedTime fade = EncodeTaggedTime(TimeHundredths(t.time), t.curve != 0);
  const TaggedTime delay = EncodeTaggedTime(TimeHundredths(t.delay), false);
  // Edits the active engine record in place for the manual and main playbacks (0 and 1). For a
  // submaster the record is left alone, and the timing travels with the values sent.
  if (gCueRecall.recallPlayback <= 1 && param->activeRecord) {
    param->SelectLayer(false);
    param->activeRecord->delay = delay;
    param->activeRecord->fade = fade;
    param->DeselectLayer(false);
  }
  if (valueType == kCueValueTime) timeParamEdited = true;
  paramData->timeCode = fade;
  paramData->delayCode = delay;
}

// Picks the fade code for one engine parameter. If its output has a timing channel, the time comes
// from the linked time controller, even for a snap, and kPbLinkedTimeSkip tells the caller through
// skip to send nothing.
TaggedTime CueValueController::FadeCodeFor(const kelm::LParam* p, const FadeTiming& t, uint32_t pbmode,
                                           bool* skip) const {
  const bool drivesTiming = p->outputMgr && p->outputMgr->hasTimingChannel;
  if (drivesTiming) {
    if (pbmode & kPbLinkedTimeSkip) *skip = true;
    if (!linkedTimeController) return kTaggedNoTime;
    return EncodeTaggedTime(TimeHundredths(linkedTimeController->fadeTiming.time), t.curve != 0);
  }
  if (pbmode & kPbSnap) return kTaggedNoTime;
  return EncodeTaggedTime(TimeHundredths(t.time), t.curve != 0);
}

void CueValueController::SendValueToParam(float v, uint32_t m, const FadeTiming& t) {
  if (!param) return;
  if (m & kPbMacro) {
    // A macro already running is kept, so the steps StepMacro sends belong to it; a search happens
    // just when none is active.
    if (!runningMacro) FindMacro(v);
    if (!runningMacro) {
      if (gMacroReports < kMaxDeveloperReports) {
        ++gMacroReports;
        LogPrintf("Macro not found error %d\n", static_cast<int>(v));
      }
      return;
    }
    RelaxedOr(valueStatus, DValueStatus(kStatusMacroInProgress));
    MarkDisplayChanged();
  } else if (RelaxedLoad(valueStatus) & kStatusMacroInProgress) {
    // While a macro runs, its own sends are the ones that get through. An ordinary value in
    // between would disturb the sequence.
    return;
  }
  // A hidden parameter is forced to dark or to its home value without a fade, whatever was asked
  // for.
  if (IsHidden()) {
    m |= kPbSnap;
    v = param->IsIntensity() ? 0.0f : (overrideValue != 0 ? overrideValue : defaultValue);
  }
  const TaggedTime delay =
      (m & kPbSnap) ? kTaggedNoTime : EncodeTaggedTime(TimeHundredths(t.delay), false);
  bool skip = false;
  const TaggedTime fade = FadeCodeFor(param, t, m, &skip);
  if (skip) return;
  const uint16_t playback =
      (m & kPbPlaybackLayer) ? static_cast<uint16_t>(gCueRecall.recallPlayback & 0xFF) : 0;
  const int32_t iv = static_cast<int32_t>(v);
  // Clamped before narrowing, so 70000 becomes 65535 and a negative value 0 instead of wrapping.
  const uint16_t value = static_cast<uint16_t>(std::clamp(iv, 0, 65535));
  // With a fine parameter, the value is split into bytes: 0x1234 sends 0x34 to the fine parameter
  // and 0x12 to the coarse one.
  if (fineParam) {
    bool fineSkip = false;
    const TaggedTime fineFade = FadeCodeFor(fineParam, t, m, &fineSkip);
    fineParam->SetPlaybackValue(value & 0xFF, delay, fineFade, playback, gCueRecall.recallOwner);
    // The resumable ramp below is used when no fine parameter exists, on a timeline tick, with
    // kPbResume and without a snap.
    param->SetPlaybackValue(value >> 8, delay, fade, playback, gCueRecall.recallOwner);
  } else if (!gCueRecall.sceneModeTick && (m & kPbResume) && !(m & kPbSnap)) {
    const UnpackedCue& slot = cueSlots[0];
    // The ramp is entered part way: with the cue at 10 s and the play head at 12.5 s, the engine
    // gets 2500 ms as already elapsed and the cue's value as the start. A play head before the cue
    // counts as 0.
    const double elapsed = std::max(0.0, gCueRecall.tickTime - slot.time);
    param->StartMove(value, delay, fade, gPlaybackContext.timingMode,
                     static_cast<uint16_t>(std::clamp(static_cast<int32_t>(slot.value), 0, 65535)),
                     static_cast<uint32_t>(std::lround(elapsed * 1000.0)), (m & kPbMarkChanged) != 0);
  } else {
    param->SetPlaybackValue(value, delay, fade, playback, gCueRecall.recallOwner);
  }
  paramData->sentValue = value;
  setSource(param->activeRecord ? static_cast<uint8_t>(param->activeRecord->ownerSub & 0xFF) : 0);
}

// Central entry for a new value. A fade leaves currentValue to ReadOutput, which follows the
// engine; a jump writes it at once. A time parameter has no level, so its time and delay are its
// value and nothing is sent from here.
void CueValueController::SetValue(uint32_t m, float v, const FadeTiming& t) {
  lastRecallMode = m;
  if (valueType == kCueValueTime) {
    SetFadeTiming(FadeTiming{0, t.time, t.delay});
    return;
  }
  // Values are compared as whole numbers, so going from 100 to 100.9 is a jump even with a fade
  // time. Snapping parameters do not fade either.
  const bool fade = !(m & kPbSnap) && t.time != 0 && static_cast<int>(v) != static_cast<int>(currentValue) &&
                    !snaps;
  if (fade) {
    // Repeating a recall with the same target and timing must not restart a fade that is under
    // way. This relies on targetValue and fadeTiming still being the old ones, so they are updated
    // further down.
    const bool sameMove = !(m & kPbResume) && static_cast<int>(targetValue) == static_cast<int>(v) &&
                          sameTiming(t, fadeTiming);
    if (!sameMove) SendValueToParam(v, m, t);
  } else {
    if (currentValue != v) {
      RelaxedStore(currentValue, static_cast<float>(v));
      MarkChanged();
    }
    SendValueToParam(v, m, t);
  }
  fadingOut = (m & kPbFadeOut) != 0;
  // A fade out keeps the target and timing from before it.
  if (!(m & kPbFadeOut)) {
    RelaxedStore(targetValue, static_cast<float>(v));
    // The status record shows the new target, not the one before it.
    paramData->value = static_cast<uint16_t>(static_cast<int32_t>(targetValue));
    MarkDisplayChanged();
    // Snaps, timing edits and the two no-store modes use the timing just for this send, leaving
    // the stored timing as it was.
    if (!(m & (kPbSnap | kPbTimingEdit | kPbNoTimingStore1 | kPbNoTimingStore2))) SetFadeTiming(t);
  }
}

// Needs an exact match with the first step. The search does not stop at a hit, so the last
// matching macro wins; without a match runningMacro is unchanged.
void CueValueController::FindMacro(float v) {
  for (const auto& range : valueRanges) {
    for (const auto& macro : range->valueMacros) {
      const VProfileMacroStep* step = firstPlainStep(*macro);
      if (step && step->value == v) {
        runningMacro = macro.get();
        macroStep = 0;
        macroDelay = 0;
      }
    }
  }
}

// Handles at most one part per tick. A delay is counted down in seconds, so a delay of 1 with
// ticks of 0.025 s holds for about 40 ticks, and the next part runs in the tick that ends it.
void CueValueController::StepMacro(double tickSeconds) {
  if (!runningMacro) return;
  if (!(RelaxedLoad(valueStatus) & kStatusMacroInProgress)) {
    RelaxedOr(valueStatus, DValueStatus(kStatusMacroInProgress));
    MarkDisplayChanged();
  }
  if (macroDelay > 0) {
    macroDelay -= tickSeconds;
    if (macroDelay > 0) return;
  }
  const auto& steps = runningMacro->Steps();
  if (macroStep >= 0 && static_cast<size_t>(macroStep) < steps.size()) {
    const VProfileMacroPart* part = steps[static_cast<size_t>(macroStep)].get();
    ++macroStep;
    if (const auto* step = dynamic_cast<const VProfileMacroStep*>(part)) {
      // A step of value 0 uses up its tick without sending anything.
      if (step->value != 0) {
        // The mode is kPbMacro, kPbSnap and kPbEdit; the macro bit is what lets the value past the
        // block in SendValueToParam.
        SetValue(0x106, step->value, FadeTiming{});
        MarkChanged();
      }
    } else if (const auto* delay = dynamic_cast<const VProfileMacroDelay*>(part)) {
      macroDelay = static_cast<double>(delay->delay);
    }
    return;
  }
  // Reached on the tick after the last part. The macro pointer and the in-progress bit must be
  // cleared before the final SetValue, which has no macro bit and would otherwise be dropped by
  // SendValueToParam.
  runningMacro = nullptr;
  macroStep = 0;
  RelaxedAnd(valueStatus, ~DValueStatus(kStatusMacroInProgress));
  MarkChanged();
  if (const auto& show = GetCueModelHooks().showStatusText) {
    show("Now you must reset 'HUD / Control' to 0 to complete macro", "green");
  }
  SetValue(6, currentValue, FadeTiming{});
}

// ---- Cues ----

UnpackedCue* CueValueController::DecodeCueValue(const CueRecordCursor& c) {
  const bool second = (c.flags & kCueCursorSecondSlots) != 0;
  UnpackedCue& a = cueSlots[second ? 2 : 0];
  UnpackedCue& b = cueSlots[second ? 3 : 1];
  UnpackedCue* slot = nullptr;
  if (c.nextCue == 0) {
    // Moving on to a cue already decoded as the next one: it is promoted to the current slot and
    // the next slot is emptied, which saves decoding it again.
    if (b.cueIndex >= 0 && b.cueIndex == c.cueIndex) {
      a = b;
      b.Clear();
      return &a;
    }
    slot = &a;
  } else {
    // A record for the next slot is refused when the current cue expects a different successor,
    // since a ramp towards it would be wrong.
    if (c.cueIndex != a.nextCueIndex && a.hasNextCue) return nullptr;
    slot = &b;
  }
  if (!UnpackCueValue(*slot, c)) return slot;
  if (slot->hasRamp && slot->status >= 0) {
    // The successor is the first index strictly above this one: with cues 3, 7 and 12, cue 7 gets
    // 12. The last cue has no successor and therefore no ramp target.
    auto next = std::upper_bound(cueIndexes_.begin(), cueIndexes_.end(), slot->cueIndex);
    if (next != cueIndexes_.end()) {
      slot->hasNextCue = 1;
      slot->nextCueIndex = *next;
    }
  }
  // This flag is what allows ExecuteCueValue and PlayheadStep to ramp; it needs the next slot to
  // hold exactly the expected cue.
  if (slot == &b && b.cueIndex == a.nextCueIndex) a.nextCueLoaded = 1;
  return slot;
}

UnpackedCue& CueValueController::refreshTiming(UnpackedCue& s) {
  // Within half a frame counts as being at the cue: 0.02 s either way at 25 frames per second. A
  // change is marked just when the answer flips, not on each tick.
  const bool at = s.cueIndex >= 0 && std::fabs(s.time - gCueRecall.tickTime) <= CurrentTimecodeFramePeriod() / 2;
  if (at != bool(s.playheadAtCue)) {
    s.playheadAtCue = at ? 1 : 0;
    MarkChanged();
  }
  return s;
}

// Copies the slot's preset link to the status record. A negative preset returns false, on which
// ExecuteCueValue stops without setting a value.
bool CueValueController::followPresetLink(const UnpackedCue& s, uint32_t m) {
  const uint16_t link = static_cast<uint16_t>(s.preset);
  if (paramData->source.presetLink != link) {
    paramData->source.presetLink = link;
    MarkChanged();
  }
  (void)m;  // the edit marks of a preset link are the edit tracking's
  return s.preset >= 0;
}

void CueValueController::ExecuteCueValue(uint32_t m, double q) {
  BeginEditTracking(m);
  UnpackedCue& s = cueSlots[0];
  if (gCueRecall.sceneModeTick) {
    if (!followPresetLink(s, m)) return;
    if ((m & kPbTimingEdit) && (m & kPbLinkedTimeSkip)) SetFadeTiming(s.timing);
    FadeTiming timing = s.timing;
    float value = s.value;
    // With no cue time the value is applied at once, except in a playback layer. A time parameter
    // keeps its times because they are its value.
    if (q >= 2147483647.0 && !(m & kPbPlaybackLayer)) {
      if (valueType == kCueValueTime) {
        if (s.preset != 0) timing = s.timing2;
      } else {
        timing.time = 0;
        timing.delay = 0;
      }
    }
    if (valueType == kCueValueText) {
      lastRecallMode = m;
      return;
    }
    if (s.preset != 0) {
      value = s.value2;
      if (valueType == kCueValueTime) timing = s.timing2;
    }
    // Keeps the level and applies the timing alone.
    if (m & kPbKeep) value = currentValue;
    SetValue(m, value, timing);
    // For this exact mode, the displayed value is taken from what the engine puts out, not from
    // the cue.
    if (m == kPbMarkChanged && !IsHidden() && param)
      RelaxedStore(currentValue, static_cast<float>(param->OutputValue()));
    lastRecallMode = m;
    return;
  }
  if (valueType == kCueValueText) return;
  if (!followPresetLink(s, m)) return;
  refreshTiming(s);
  // A ramp needs both ends. With cues at 10 s and 14 s and the play head at 11 s, the next value
  // is set with a time of 4 s and kPbResume, and SendValueToParam enters it 1 s in. At or past the
  // next cue, its value is set directly.
  if (s.hasRamp && s.nextCueLoaded) {
    const UnpackedCue& n = cueSlots[1];
    if (n.time < s.time) {
      lastRecallMode = m;
      return;
    }
    if (n.preset < 0) {
      SetValue(m, slotValue(s), FadeTiming{s.timing.curve, 0, 0});
    } else if (gCueRecall.tickTime >= n.time) {
      SetValue(m, slotValue(n), FadeTiming{s.timing.curve, 0, 0});
    } else {
      m |= kPbResume;
      SetValue(m, slotValue(n), FadeTiming{s.timing.curve, n.time - s.time, 0});
    }
  } else {
    SetValue(m, slotValue(s), FadeTiming{s.timing.curve, valueType == kCueValueTime ? s.timing.time : 0, 0});
  }
  lastRecallMode = m;
}

void CueValueController::PlayheadStep(uint32_t m) {
  UnpackedCue& s = refreshTiming(cueSlots[0]);
  const UnpackedCue& n = cueSlots[1];
  if (s.cueIndex < 0 || snaps || !s.hasRamp || !s.nextCueLoaded || n.cueIndex != s.nextCueIndex) return;
  // The start is included and the end is not; from the end on, the next cue is responsible.
  if (!(s.time <= gCueRecall.tickTime && gCueRecall.tickTime < n.time)) return;
  if (n.preset < 0) return;
  SetValue(m | kPbResume, slotValue(n), FadeTiming{s.timing.curve, n.time - s.time, 0});
}

// An edit marks all attributes directly, while other recalls go through the usual tracking. The
// preset link is dropped because the default does not come from a preset.
void CueValueController::GoToDefault(uint32_t m) {
  if (m & kPbEdit) {
    paramData->editMarks = 0xFF;
    MarkDisplayChanged();
  } else {
    BeginEditTracking(m);
  }
  if (paramData->source.presetLink != 0) {
    paramData->source.presetLink = 0;
    MarkChanged();
  }
  SetValue(m, defaultValue, FadeTiming{});
  // Deliberately one off, so that RunTick reports a refresh even if the output equals the current
  // value.
  reportedValue = static_cast<int32_t>(currentValue) - 1;
}

void CueValueController::ResendValue() {
  // Makes RunTick see a difference for an output of 0 or more, so the display is refreshed
  // although the value is the same.
  reportedValue = -1;
  MarkChanged();
  SetValue(lastRecallMode, currentValue, fadeTiming);
}

// Takes over the timing and source of the engine record now active, turning hundredths into
// seconds (250 gives 2.5). The caller must have checked param.
void CueValueController::storeRecordTiming() {
  const kelm::ParamValueRecord* r = param->activeRecord;
  if (!r) return;
  bool count = false;
  const int32_t fade = DecodeTaggedTime(r->fade, &count);
  const int32_t delay = DecodeTaggedTime(r->delay);
  SetFadeTiming(FadeTiming{count ? 1u : 0u, fade / 100.0, delay / 100.0});
  setSource(static_cast<uint8_t>(r->ownerSub & 0xFF));
}

void CueValueController::releaseLayers(TaggedTime time, bool* fadeStarted) {
  const uint16_t playback = static_cast<uint16_t>(gCueRecall.recallPlayback);
  VMsgMax deselect(kCmdSubmasterDeselect, 0, 0, 0);
  deselect.Append(&playback, sizeof playback);
  // The engine's context is switched to the deselect before the layers are released, so the
  // release runs under it.
  SetPlaybackContextFromMsg(deselect);
  // The fade time and the started flag go with the coarse parameter; the fine one is released
  // without time. The caller must have checked param.
  param->ReleaseLayer(playback, 11, false, time, fadeStarted);
  if (fineParam) fineParam->ReleaseLayer(playback, 11, false, kTaggedNoTime, nullptr);
  const uint16_t coarse = param->activeRecord ? param->activeRecord->level : 0;
  if (fineParam) {
    const uint16_t fine = fineParam->activeRecord ? fineParam->activeRecord->level : 0;
    // The target becomes what remains active after the release: coarse 18 and fine 52 give 18 *
    // 256 + 52 = 4660. A missing record counts as 0.
    RelaxedStore(targetValue, static_cast<float>(coarse * 256 + fine));
  } else {
    RelaxedStore(targetValue, static_cast<float>(coarse));
  }
  MarkDisplayChanged();
}

void CueValueController::ReleaseSubmaster(bool keepLayers) {
  if (!param) return;
  if (!keepLayers) releaseLayers(kTaggedNoTime, nullptr);
  storeRecordTiming();
}

// The time is the controller's own fade time. The engine reports through started whether a fade
// began, so the result is 0 if nothing had to fade.
double CueValueController::SmartFadeOut() {
  if (!param) return 0;
  const double seconds = fadeTiming.time;
  bool started = false;
  releaseLayers(EncodeTaggedTime(TimeHundredths(seconds), fadeTiming.curve != 0), &started);
  if (param->activeRecord) setSource(static_cast<uint8_t>(param->activeRecord->ownerSub & 0xFF));
  return started ? seconds : 0;
}

void CueValueController::ClearCueIndexes() {
  cueIndexes_.clear();
  cueSlots[0].Clear();
  cueSlots[1].Clear();
  MarkChanged();
}

// Keeps the list sorted and free of duplicates, whatever the order of the calls; DecodeCueValue
// depends on the order for its binary search.
void CueValueController::AddCueIndex(int32_t index) {
  auto at = std::lower_bound(cueIndexes_.begin(), cueIndexes_.end(), index);
  if (at == cueIndexes_.end() || *at != index) cueIndexes_.insert(at, index);
}

uint32_t CueValueController::SourceSceneID() const {
  if (!param || !param->activeRecord) return 0;
  return param->activeRecord->tagRef;
}

// While hidden, currentValue is left alone: the engine is then putting out dark or the home value,
// and SetStatusFlags needs the old value to send it again when the parameter is shown.
float CueValueController::ReadOutput() {
  if (param && !IsHidden()) {
    switch (valueType) {
      case kCueValue8Bit:
        RelaxedStore(currentValue,
                     static_cast<float>(linkedTimeController ? param->ComputeOutput() : param->currentOutput));
        break;
      case kCueValue16Bit:
      case kCueValueYesNo:
        RelaxedStore(currentValue, static_cast<float>(param->currentOutput));
        break;
      case kCueValueLibraryFile:
        RelaxedStore(currentValue,
                     static_cast<float>(param->ComputeOutput() * 256 + (fineParam ? fineParam->ComputeOutput() : 0)));
        break;
      default:
        break;
    }
  }
  return currentValue;
}

bool CueValueController::RunTick(std::span<const uint8_t> channels, double tickSeconds) {
  // A running macro takes the whole tick: the output is not read back, and the display refreshes
  // throughout.
  if (runningMacro) {
    StepMacro(tickSeconds);
    return true;
  }
  ReadOutput();
  if (valueType == kCueValueTime) {
    const uint8_t code = HundredthsToFadeCode(static_cast<uint16_t>(TimeHundredths(fadeTiming.time)));
    const bool inBlock = dmxOffset >= 0 && static_cast<size_t>(dmxOffset) < channels.size();
    const uint8_t shown = inBlock ? channels[static_cast<size_t>(dmxOffset)] : 0;
    // The time channel already carries the code of the current fade time, so there is nothing new
    // to show.
    if (inBlock && shown == code) return false;
    if (paramData->timeCode != paramData->preEditTime) {
      bool count = false;
      const int32_t before = DecodeTaggedTime(paramData->preEditTime, &count);
      // The channel still shows the time from before the edit. This asks for one refresh after the
      // edit and then stays quiet until the channel changes.
      if (inBlock && shown == HundredthsToFadeCode(static_cast<uint16_t>(std::clamp(before, 0, 65535)))) {
        if (!timeParamEdited) return false;
        timeParamEdited = false;
        return true;
      }
    }
    return true;
  }
  float w = currentValue;
  if (mastered) {
    const auto& scale = GetCueModelHooks().masteredParamScale;
    w *= scale ? scale() : 1.0f;
  }
  // The scaled level is cut to a whole number, so a change smaller than one step causes no
  // refresh. A current value of 200 with a master scale of 0.5 reports 100, and currentValue
  // itself stays unscaled.
  outputValue = static_cast<int32_t>(w);
  if (outputValue == reportedValue) return false;
  reportedValue = outputValue;
  MarkChanged();
  return true;
}

}  // namespace zelo
