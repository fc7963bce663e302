#pragma once
// One parameter of a patched fixture as the cue model sees it: what the
// profile says about it (name, ident, type, default, value ranges and
// macros), the engine parameters that turn its values into DMX, and what the
// value editors read (current and target value, timing, status word, the
// shared status record). DParamInfo is the base the editors walk the
// parameter tree through; groups (CueValueGroup) derive from it too.
//
// Threads: changed on the play tick under playthreadLock and by edits that
// take the same lock; the editors read text, status and ParamData from the
// main thread without a lock and compare the change counters.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/KelmParam.h"
#include "console/ProfileParamEntry.h"
#include "core/ImageLoading.h"
#include "core/RectHelpers.h"
#include "core/Value.h"
#include "profiles/VProfileValueRange.h"
#include "show/CueRecord.h"

class ValueEditEvent;

namespace zelo {

// ---- Records shared with the value editors ----

#pragma pack(push, 2)
struct DynamicInfo {
  uint8_t kind = 0;
  int16_t a = 0, b = 0, c = 0;
};
struct ParamSource {
  uint8_t source = 0;  // playback number of the engine's active value record
  uint8_t spare = 0;
  uint16_t presetLink = 0;  // 0 none; bit 15 ignored where presets are compared
  uint16_t spare2 = 0;
};
// The status record of one parameter; also an entry of a status plane.
struct ParamData {
  uint32_t changeCount = 0;
  uint8_t flags = 0;  // bit 0: belongs to a live controller
  uint8_t spare = 0;
  uint16_t value = 0;      // target value
  uint16_t timeCode = 0;   // tagged fade time
  uint16_t delayCode = 0;  // tagged delay
  DynamicInfo dynamic;
  ParamSource source;
  uint16_t spare3 = 0, spare4 = 0;
  uint32_t spare5 = 0;
  uint16_t sentValue = 0;
  uint16_t preEditValue = 0;
  uint16_t preEditTime = 0;
  uint16_t preEditDelay = 0;
  DynamicInfo preEditDynamic;
  uint16_t preEditPreset = 0;
  uint8_t editMarks = 0;
};
#pragma pack(pop)
static_assert(sizeof(ParamData) == 54, "status-array entries are 54 bytes");

constexpr int kMaxControllers = 2048;

// The thumbnail of a cell before its server sends one.
inline constexpr const char* kLocalCameraImage = "local_cam.jpg";

// The key of a patched node in the status array.
struct DChannelSpec {
  uint32_t parentID = 0;  // fixture index
  int32_t masterIdx = -1;
  int32_t layerIdx = -1;
  bool operator==(const DChannelSpec&) const = default;
};

// The status plane of one fixture part: a 20-byte header (valid byte, the
// bound fixture's id, its channel spec) and one entry per ident.
struct StatusPlane {
  uint8_t valid = 0;
  uint8_t spare[3] = {};
  int32_t typeId = 0;  // zvFixId of the bound fixture
  DChannelSpec spec{0, 0, 0};
  std::array<ParamData, kMaxControllers> entries{};
};
static_assert(offsetof(StatusPlane, typeId) == 4 && offsetof(StatusPlane, spec) == 8 &&
                  offsetof(StatusPlane, entries) == 20,
              "status planes have a 20-byte header");
static_assert(sizeof(StatusPlane) == 20 + kMaxControllers * sizeof(ParamData));

// 256-bit set of control idents: ident n is bit (n mod 8) of byte 31 - n/8.
struct DFuncFilter {
  uint64_t mBits[4] = {0, 0, 0, 0};
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(mBits); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(mBits); }
  void Set(uint32_t ident);  // idents above 255 are ignored
  bool Test(uint32_t ident) const;
  void Clear() { mBits[0] = mBits[1] = mBits[2] = mBits[3] = 0; }
  DFuncFilter& operator|=(const DFuncFilter& o);
  bool operator==(const DFuncFilter&) const = default;
};

// Edit marks of a parameter (ParamData::editMarks).
enum : uint8_t {
  kEditMarkValue = 0x01,
  kEditMarkDelay = 0x02,
  kEditMarkTime = 0x04,
  kEditMarkTiming = 0x08,
  kEditMarkPresetLink = 0x10,
  kEditMarkCurve = 0x20,
  kEditMarkExempt = 0x40,  // not re-sent when keyframe data changes
  kEditMarkAll = 0x3F,
};

// DValueStatus bits.
enum : uint64_t {
  kStatusNonHomeVal = 1ull << 0,
  kStatusNonZeroTime = 1ull << 1,
  kStatusNonZeroDelay = 1ull << 2,
  kStatusTempHide = 1ull << 3,
  kStatusTempHideByOtherSolo = 1ull << 4,
  kStatusSolo = 1ull << 5,
  kStatusParentTempHide = 1ull << 6,
  kStatusMacroInProgress = 1ull << 7,
  kStatusPassthroughAll = 1ull << 8,
  kStatusPassthroughAny = 1ull << 9,
  kStatusPassthroughLive = 1ull << 10,
  kStatusPresetShift = 11,
  kStatusPresetMask = 0xFFFFull << 11,
  kStatusPresetRefVal = 1ull << 27,
  kStatusPresetRefTime = 1ull << 28,
  kStatusHiddenMask = kStatusTempHide | kStatusTempHideByOtherSolo | kStatusParentTempHide,
  kStatusPassthroughMask = kStatusPassthroughAll | kStatusPassthroughAny | kStatusPassthroughLive,
};
using DValueStatus = uint64_t;

// pbmode bits the controllers act on.
enum : uint32_t {
  kPbEdit = 0x2,
  kPbSnap = 0x4,
  kPbTimingEdit = 0x8,
  kPbMarkChanged = 0x10,
  kPbPlaybackLayer = 0x20,
  kPbKeep = 0x40,
  kPbMacro = 0x100,
  kPbResume = 0x800,
  kPbPresetRecall = 0x10000,
  kPbLinkedTimeSkip = 0x20000,
  kPbNoTracking1 = 0x40000,
  kPbNoTracking2 = 0x80000,
  kPbNoTimingStore1 = 0x2000000,
  kPbNoTimingStore2 = 0x4000000,
  kPbFadeOut = 0x8000000,
};

class FixtureCell;
class FixtureControlPanel;
struct DChannelBits;

// ---- Calls upward, registered by the application and the value editors ----
// Unset: lookups answer none, scene mode is on, the master scale is 1.0,
// channel status answers 0 and a cell has no thumbnail.
struct CueModelHooks {
  std::function<FixtureCell*(const std::string& name)> fixtureWithName;
  // The same cell as the patch holds it (the play side keeps cells alive).
  std::function<std::shared_ptr<FixtureCell>(const std::string& name)> fixtureCellWithName;
  std::function<bool()> isInSceneMode;
  // The scene unique id the scene-list submaster of a row plays, 0 none.
  std::function<uint64_t(int row)> submasterSceneID;
  // The status line ("green" etc. as the colour name).
  std::function<void(const std::string& text, const std::string& colour)> showStatusText;
  // The master's scale of mastered parameters (1.0 unhooked).
  std::function<float()> masteredParamScale;
  // An image of the application's resources by name, or null.
  std::function<std::shared_ptr<const RgbaImage>(const std::string& name)> resourceImage;

  // ---- Application core ----
  // The document controller's edit transaction (prepare, then apply).
  std::function<void()> prepareForApplyEdits;
  std::function<void(const std::optional<std::string>& actionName)> applyEdits;
  // The calling thread runs the play tick (unset: no).
  std::function<bool()> isPlayThread;
  // An application alert: the index of the button chosen (unset: -1, as if
  // nobody answered).
  std::function<int(const std::string& title, const std::string& text, const std::vector<std::string>& buttons)>
      runAlert;
  // The show changed in a way undo cannot follow: the history is dropped.
  std::function<void()> recordChangeDoneAndDiscardUndoBuffer;

  // ---- Scene list ----
  std::function<void()> setApplyEditsDataChanged;
  std::function<void()> updateUndoButtons;
  // The unique id the manual-change scene's undo refers to (0 none).
  std::function<uint64_t()> manualUndoRefSceneKey;
  // A scene to recall at the next tick.
  std::function<void(const std::shared_ptr<DScene>& scene)> setSceneToRecall;
  std::function<uint64_t()> previewSceneKey;
  std::function<uint64_t()> programSceneKey;
  std::function<std::shared_ptr<DScene>()> firstAndOnlySelectedSceneInTable;
  // The scene list's count of refused edits, raised at every gesture (unset:
  // no edit is refused).
  std::function<int()> abortEditingIncrement;
  // The scene table's frame of a cell (unset: the frame as given).
  std::function<Rect2D(const Rect2D& frame)> adjustCellFrame;
  std::function<uint64_t()> lastRecalledSceneKey;
  std::function<void(uint64_t key)> setLastRecalledSceneKey;
  // The scene list's undo-in-progress flag.
  std::function<void(bool raised)> setUndoInProgress;

  // ---- Value editors ----
  // A new control panel for the cell (unset: none).
  std::function<std::shared_ptr<FixtureControlPanel>(FixtureCell& cell)> makeFixtureController;
  std::function<void(bool on)> setPseudoToolTipCapture;
  // Starts the image drag of cue data from a view of the source cell (unset:
  // nothing).
  std::function<void(FixtureCell& source, const zelo::Data& pasteboard, const RgbaImage& image, double x, double y)>
      startCueDrag;
};
void SetCueModelHooks(CueModelHooks hooks);
// Changes some hooks, keeping the others (each layer adds its own).
void EditCueModelHooks(const std::function<void(CueModelHooks&)>& edit);
const CueModelHooks& GetCueModelHooks();

// ---- The recall state every controller reads (play tick only) ----
struct CueRecallState {
  bool sceneModeTick = true;
  double tickTime = 0;
  uint32_t recallPlayback = 0;  // 0 manual, 1 main playback, above 1 a submaster
  uint32_t recallOwner = 0;     // owner stamp of values set in that layer
};
extern CueRecallState gCueRecall;
void SetCueValueTickTime(bool sceneMode, double playHeadTime);
// Stores the playback and owner and sets the engine's playback context: a
// submaster cue recall for a nonzero playback, the manual command for 0.
void SelectPlaybackForRecall(uint32_t playback, uint32_t owner);

// Hundredths of a time in seconds: 0 for 0 or less, 1 up to 0.02 s, else
// rounded to nearest (ties to even).
int32_t TimeHundredths(double seconds);

// Fields the play thread writes and the editors read on the main thread
// without a lock go through these (relaxed: the editors compare change
// counters, and a half-seen update is redone by the next refresh).
template <typename T>
inline T RelaxedLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void RelaxedStore(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
inline void RelaxedOr(T& field, T bits) {
  std::atomic_ref<T>(field).fetch_or(bits, std::memory_order_relaxed);
}
template <typename T>
inline void RelaxedAnd(T& field, T bits) {
  std::atomic_ref<T>(field).fetch_and(bits, std::memory_order_relaxed);
}
inline FadeTiming RelaxedLoadTiming(const FadeTiming& t) {
  return FadeTiming{RelaxedLoad(t.curve), RelaxedLoad(t.time), RelaxedLoad(t.delay)};
}
inline void RelaxedStoreTiming(FadeTiming& field, const FadeTiming& t) {
  RelaxedStore(field.curve, t.curve);
  RelaxedStore(field.time, t.time);
  RelaxedStore(field.delay, t.delay);
}

// ---- The parameter tree ----
class DParamInfo {
 public:
  DParamInfo() = default;
  virtual ~DParamInfo() = default;
  DParamInfo(const DParamInfo&) = delete;
  DParamInfo& operator=(const DParamInfo&) = delete;

  virtual int ChildCount() const { return 0; }
  virtual DParamInfo* ChildAt(int) const { return nullptr; }
  virtual const std::string& Name() const { return name; }
  virtual const std::string* ValueText() { return valueText ? &*valueText : nullptr; }
  virtual bool RefreshSummary() { return false; }
  virtual int CountValues(bool valuesOnly) = 0;
  virtual bool IsGroup() const = 0;
  virtual void DebugPrint(int indent) const { (void)indent; }
  virtual int Reserved() { return 0; }
  virtual uint32_t MatchID(uint32_t) const { return 0; }
  virtual uint32_t IDForIdent(uint32_t) const { return 0; }

  bool hidden = false;
  bool nested = false;
  bool initialised = false;
  bool leaf = false;
  std::optional<std::string> valueText;
  uint32_t textChangeCount = 0;
  uint32_t textBuiltAt = 0;
  std::string name;
  int32_t depth = 0;
  uint32_t changeCount = 0;
};

// The indent of the debug lines: at most 7 spaces.
std::string DebugIndent(int indent);

class CueValueController final : public DParamInfo {
 public:
  CueValueController();
  ~CueValueController() override;

  // ---- Construction and binding ----
  void InitFromDictionary(const Value& profile, const std::string& fixtureName);
  void SetValueType(int32_t type);
  void ApplyGroupProperties(bool hidden);
  void SetParam(kelm::LParam* p) { param = p; }
  void SetFineParam(kelm::LParam* p) { fineParam = p; }
  void SetLinkedTimingController(CueValueController* c) { linkedTimeController = c; }
  void BindStatusSlot(ParamData* entry);
  // The console profile entry of a patched parameter, or null.
  const Value* DmxPatchInfo(ProfileParamEntry* out) const;
  const Value* SecondDmxPatchInfo(ProfileParamEntry* out) const;

  // ---- Display ----
  const std::string* ValueText() override;
  std::string LabelForValue(int position, bool* isMacro) const;
  const char* FormatValueForSummary();
  const Value* CustomValue() const { return nullptr; }
  void SetCustomValue(const Value&) {}
  int HasCustomValue() const { return 0; }
  int CheckCustomValue(const Value&) const { return 0; }
  void SetActiveSetLabel(const Value& label);
  void SetNormalizedValue(float fraction) { RelaxedStore(currentValue, fraction * maxValue); }
  void SetSentValue(int v) {
    defaultValue = static_cast<float>(v);
    MarkDisplayChanged();
  }

  // ---- Status ----
  DValueStatus StatusFlags();
  void SetStatusFlags(DValueStatus w);
  // Differences of this parameter against the same parameter of every leaf
  // fixture of the set (its own plane and unbound slots count for nothing):
  // bit 0 value, 1 fade time, 2 delay; for a 16-bit value also 0x100 the
  // high byte and 0x200 the low byte.
  uint32_t CollectChannelStatus(const DChannelBits& channels) const;
  void ApplyPassthrough(bool on);
  bool SetPassthrough(bool live);
  void MarkChanged();

  // ---- Recall ----
  void SetValue(uint32_t pbmode, float value, const FadeTiming& timing);
  void SendValueToParam(float value, uint32_t pbmode, const FadeTiming& timing);
  void SetFadeTiming(const FadeTiming& timing);
  // Makes the macro whose first step sends exactly v the running one.
  void FindMacro(float v);
  // One tick of the running macro; tickSeconds is the play tick's length.
  void StepMacro(double tickSeconds);

  // ---- Cues ----
  // Decodes one value record into the current or next slot of the pair the
  // cursor selects; the slot filled, or null.
  UnpackedCue* DecodeCueValue(const CueRecordCursor& cursor);
  // Executes the current slot for a cue event; a cue time of 2147483647 or
  // more means none.
  void ExecuteCueValue(uint32_t pbmode, double cueTime);
  // Timeline update of a ramp as the play head moves.
  void PlayheadStep(uint32_t pbmode);
  UnpackedCue& RefreshTimingStatus() { return refreshTiming(cueSlots[0]); }
  UnpackedCue& RefreshTimingStatusSecond() { return refreshTiming(cueSlots[2]); }
  void GoToDefault(uint32_t pbmode);
  void ResendValue();
  void ReleaseSubmaster(bool keepLayers);
  // The fade time in seconds when the engine started a fade out, else 0.
  double SmartFadeOut();
  void ClearCueIndexes();
  void AddCueIndex(int32_t index);
  // After the engine fixtures ran: reads the output back; true when the
  // display must refresh. channels is the fixture's DMX block.
  bool RunTick(std::span<const uint8_t> channels, double tickSeconds);
  float ReadOutput();
  int32_t CurrentValue() const { return static_cast<int32_t>(RelaxedLoad(targetValue)); }
  // What the editors read on the main thread: the change count, the fade
  // timing and the status word as StatusFlags computes it, without storing.
  uint32_t LiveChangeCount() const { return RelaxedLoad(changeCount); }
  FadeTiming LiveFadeTiming() const { return RelaxedLoadTiming(fadeTiming); }
  inline DValueStatus LiveStatusFlags() const;
  bool IsFading() const { return fadingOut; }
  bool IsFadingAndNotAtFull() const { return fadingOut && !(currentValue == 255 && targetValue == 255); }
  uint32_t SourceSceneID() const;
  // ---- Edits and edit tracking ----
  // Before a recall or edit: a tracked edit (pbmode & 0xC0102 == 2) marks
  // what it changes; a recall of any bit of 0x2B1 that is not one clears the
  // marks.
  void BeginEditTracking(uint32_t pbmode);
  static bool IsEditTracking(uint32_t pbmode) { return (pbmode & 0xC0102) == 2; }
  // Each marking takes the pre-edit snapshot first when nothing is marked.
  void MarkValueEdited() { mark(kEditMarkValue); }
  void MarkDelayEdited() { mark(kEditMarkDelay); }
  void MarkTimeEdited() { mark(kEditMarkTime); }
  void MarkTimingEdited() { mark(kEditMarkTiming); }
  void MarkCurveEdited() { mark(kEditMarkCurve); }
  void MarkEditExempt() { mark(kEditMarkExempt); }
  void MarkAllEdited() { mark(kEditMarkAll); }
  void MarkPresetLinkEdited(uint32_t pbmode);
  // 0 unlinks; nothing when the link is already n.
  void LinkPreset(uint16_t preset);
  uint16_t PresetLink() const { return paramData->source.presetLink; }
  // A fresh snapshot with no marks.
  void BeginEdit();
  void SetEditMarks(uint8_t marks) {
    paramData->editMarks = marks;
    MarkDisplayChanged();
  }
  uint8_t EditMarks() const { return paramData->editMarks; }
  // Entries of 5 bytes: the ident (32-bit, host order) and the marks.
  void AppendEditFlags(std::vector<uint8_t>& buffer) const;
  // Takes the marks of the entry at cursor when it names this ident (and
  // moves on), else begins afresh.
  void RestoreEditFlags(const uint8_t*& cursor, const uint8_t* end);
  void SetEditValue(int32_t v);
  // Applies one edit event (value, time, delay, curve, preset link).
  void HandleEditEvent(const ValueEditEvent& event);
  // This parameter's value record into out (size bytes, at least 10);
  // returns its length.
  size_t PackCueValue(uint8_t* out, size_t size, uint32_t storeType);
  ZvCueValuePacker ValuePacker() const { return ZvCueValuePacker(valueType, controlIdent, valueClass, snaps); }
  // A value record with the edited attributes from this parameter and the
  // others from the old record (whose preset is not carried over).
  size_t PackEditedValue(std::span<const uint8_t> oldRecord, uint8_t* out, size_t size, uint32_t storeType);
  // Adopts the passthrough input read back from the outputs as an edit;
  // true when it did.
  bool CaptureLiveInput();

  // ---- DParamInfo ----
  int CountValues(bool) override { return 1; }
  bool IsGroup() const override { return false; }
  void DebugPrint(int indent) const override;
  uint32_t MatchID(uint32_t ident) const override;
  uint32_t IDForIdent(uint32_t valueClass) const override;

  bool IsHidden() const { return (RelaxedLoad(valueStatus) & kStatusHiddenMask) != 0; }
  bool HasEngineParam() const { return param != nullptr; }

  // ---- The value editor's change flag ----
  // Raised after every change of what a value editor shows of this
  // controller: the value, the change count, the timing, the status word,
  // the home value, the passthrough state, and the edit marks, source and
  // preset link of its status entry (the writers below and in
  // CueValueEdits.cpp raise it; a rebuilt status table is the table's
  // generation). The one editor bound to it takes it before it refreshes,
  // so an editor whose flag is down shows the controller as it is.
  void MarkDisplayChanged() { std::atomic_ref<uint8_t>(displayChanged).store(1, std::memory_order_release); }
  bool TakeDisplayChanged() {
    return std::atomic_ref<uint8_t>(displayChanged).exchange(0, std::memory_order_acquire) != 0;
  }
  bool DisplayChangePending() const { return RelaxedLoad(displayChanged) != 0; }
  uint8_t displayChanged = 1;             // never shown yet
  const void* displayReader = nullptr;    // the editor that takes the flag

  // ---- Data (the cue model's cells and editors read these) ----
  // currentValue, targetValue, changeCount, fadeTiming and valueStatus are
  // written only through the Relaxed helpers above.
  bool hasDmxAddress = false;
  bool passthroughEnabled = false;
  int32_t dmxOffset = 0;
  int32_t bytesPerValue = 0;
  int32_t valueType = 0;
  int32_t controlIdent = 0;
  int32_t valueClass = 0;
  float maxValue = 0;
  float minValue = 0;
  float currentValue = 0;
  float targetValue = 0;
  bool fadingOut = false;
  float dragBase = 0;
  float dragFraction = 0;
  int32_t outputValue = 0;
  int32_t reportedValue = 0;
  float defaultValue = 0;
  float overrideValue = 0;
  bool statusResendPending = false;
  UnpackedCue cueSlots[4];
  ParamData* paramData = &ownParamData;
  ParamData ownParamData;
  FadeTiming fadeTiming;
  DValueStatus valueStatus = 0;
  // Beside the status word: every editor refresh reads both.
  bool nonHomeOverride = false;
  uint32_t lastRecallMode = 0;
  bool snaps = false;
  bool timeParamEdited = false;
  ProfileParamEntry profileEntry{};
  bool mastered = false;
  char summaryText[32] = {};
  std::string profileName;
  std::string fixtureName;
  std::string format;  // ".Format" of the profile
  VProfileValueRanges valueRanges;
  const VProfileValueRange* lastRange = nullptr;
  const VProfileValue* labelledValue = nullptr;
  const VProfileValueMacro* runningMacro = nullptr;
  int32_t macroStep = 0;
  double macroDelay = 0;
  Value activeSetMods;
  bool hasActiveSetMods = false;
  bool activeSetTarget = false;
  kelm::LParam* param = nullptr;
  kelm::LParam* fineParam = nullptr;
  CueValueController* linkedTimeController = nullptr;
  Value vprofileDict;
  Value profileDict;
  Value activeSetLabel;

 private:
  void snapshotIfUnmarked();
  void mark(uint8_t bits);
  void setSource(uint8_t source) {
    if (paramData->source.source == source) return;
    paramData->source.source = source;
    MarkDisplayChanged();
  }
  UnpackedCue& refreshTiming(UnpackedCue& slot);
  float slotValue(const UnpackedCue& slot) const { return slot.preset != 0 ? slot.value2 : slot.value; }
  bool followPresetLink(const UnpackedCue& slot, uint32_t pbmode);
  void releaseLayers(TaggedTime time, bool* fadeStarted);
  void storeRecordTiming();
  std::vector<int32_t> cueIndexes_;  // sorted
  TaggedTime FadeCodeFor(const kelm::LParam* p, const FadeTiming& t, uint32_t pbmode, bool* skip) const;
};

// A printf format from a profile, accepted only when it has exactly the
// integer conversions expected ("%d"-like, with flags and width) besides
// literal text and "%%"; otherwise the fallback.
std::string SafeIntegerFormat(const std::string& format, int conversions, const char* fallback);

// Inline: every editor refresh asks it of every editor's controller.
inline DValueStatus CueValueController::LiveStatusFlags() const {
  DValueStatus w = RelaxedLoad(valueStatus);
  w &= ~(kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay | kStatusPassthroughAll |
         kStatusPassthroughAny);
  const FadeTiming timing = LiveFadeTiming();
  if (timing.time != 0) w |= kStatusNonZeroTime;
  if (timing.delay != 0) w |= kStatusNonZeroDelay;
  if (RelaxedLoad(targetValue) != defaultValue || nonHomeOverride) w |= kStatusNonHomeVal;
  if (passthroughEnabled) w |= kStatusPassthroughAll | kStatusPassthroughAny;
  const uint16_t link = RelaxedLoad(paramData->source.presetLink);
  w = (w & ~(kStatusPresetMask | kStatusPresetRefVal | kStatusPresetRefTime)) |
      (DValueStatus(link) << kStatusPresetShift);
  if (link != 0) w |= valueType == kCueValueTime ? kStatusPresetRefTime : kStatusPresetRefVal;
  return w;
}

}  // namespace zelo
