#pragma once
// The parameter engine: one kelm::LParam per parameter of a fixture
// (intensity, pan, tilt, colour, gobo, ...). A parameter holds eleven
// layered value records (layer 0 the base, layers 1 to 10 the submasters), a
// scratch record for blind edits, the running effect and the timed move in
// progress, and writes its output through an output manager into the
// fixture's DMX frame.
//
// Every operation reads the process-wide playback context to know on whose
// behalf it acts. Play-tick thread only (or under the play-thread lock); no
// operation allocates except BuildParamMessage and the constructors.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/BufferStream.h"
#include "console/ConsoleMessage.h"
#include "console/IntensitySubmasterTable.h"
#include "console/KelmEffects.h"
#include "console/SubmasterTable.h"
#include "console/TaggedTime.h"
#include "console/ZeroNew.h"
#include "core/ParamMask128.h"

struct DmxMergeFrame;

namespace kelm {

class LParam;
class Intensity;
class Focus3D;
class GenOutputMgr;

constexpr int kLayerCount = 11;
constexpr uint8_t kTopLayerMax = 10;
constexpr uint8_t kNoPendingClear = 11;
constexpr uint8_t kSearchLayer = 11;  // ReleaseLayer: find the submaster's layer
constexpr int kFixtureParamSlots = 59;

// Parameter indexes (parameter id - 1) the engine treats specially.
constexpr uint16_t kIndexIntensity = 0;
constexpr uint16_t kIndexPan = 1;
constexpr uint16_t kIndexTilt = 2;
constexpr uint16_t kIndexFocus3D = 3;

// moveFlags.
enum : uint32_t {
  kMoveSubmasterHold = 0x1,
  kMoveManualHold = 0x2,
  kMoveStartHold = 0x4,
  kMoveTimed = 0x8,
  kMoveAtGoal = 0x10,
  kMoveEffectRuns = 0x40,
  kMoveBraking = 0x80,
  kMoveBounded = 0x100,
  kMoveEased = 0x200,
  kMoveHolds = kMoveSubmasterHold | kMoveManualHold | kMoveStartHold,
};

// changeFlags: what changed since it was last written to a console message.
enum : uint16_t {
  kChangeOutput = 0x1,
  kChangeDelay = 0x2,
  kChangeFade = 0x4,
  kChangeEffect = 0x8,
  kChangeRefs = 0x10,
  kChangeIntensityExtras = 0x40,
  kChangeRunningTimes = 0x80,
  kChangeNoFallback = 0x100,
  kChangeGoalPending = 0x200,
};

// One layer's value of a parameter.
// What the tick reads of the active record (level, mixSub and the effect's
// kind) comes first.
struct ParamValueRecord {
  uint16_t level = 0;
  uint16_t mixSub = 0;  // submaster whose table entry governs mixing (low byte)
  ParamEffectState effect;
  TaggedTime delay = kTaggedNoTime;
  TaggedTime fade = kTaggedNoTime;
  uint16_t ownerSub = 0;  // submaster that set the value (low byte), 0: manual
  uint8_t inUse = 0;
  uint8_t fadeFlag = 0;
  uint16_t cueRef = 0;
  uint32_t tagRef = 0;
  uint16_t storedLevel = 0;
  uint16_t paletteRef = 0;
  uint16_t presetRef = 0;
  uint8_t refLive = 0;
  uint8_t sourceConsole = 0;
};

// The 7-byte effect block of a stored entry: kind, then period, size and
// start phase ORed with the flags (16-bit words).
struct StoredEffectBlock {
  uint8_t kind = 0;
  int16_t period = 0;
  int16_t size = 0;
  uint16_t flagsPhase = 0;
};

// Low and high limits of the dynamic (effect) range, parameters 5 and up.
struct ParamDynamicState {
  uint16_t lowLimit = 0;
  uint16_t highLimit = 0;
  uint16_t spare[6] = {};
};
static_assert(sizeof(ParamDynamicState) == 16);
// One item of a defaults download: a 16-bit parameter id, then a block the
// size of ParamDynamicState (for ids 57 to 59: the eight words of that
// coordinate's store).
constexpr int kDefaultsItemBytes = 2 + static_cast<int>(sizeof(ParamDynamicState));

// The phase of the effect that the parameters of one message started, so
// that every parameter started by that message moves in step.
struct EffectSync {
  int16_t phase = 0;
  uint8_t serial = 0;
  uint16_t period = 0;
  int16_t base = 0;  // effect base of the paired pan or tilt (3D focus)
};

// The message BuildParamMessage fills.
using CommBuffer = VMsgMax;

// The fixture's compact numbering of its parameters for 128-bit masks: the
// present parameters get consecutive bits from byte 15 bit 0 upwards (the
// first, intensity, 0x0F01; the ninth 0x0E01). A code holds the byte index
// in its high byte and the bit in its low byte; 0 for an absent parameter.
struct FunctionFilter {
  ParamMask128 presentMask;  // bit of each present position
  ParamMask128 allMask;      // union of the codes
  uint16_t extendedBytes = 0;
  uint16_t maskBytes = 0;
  uint32_t baseMask = 0;  // byte-swapped: bit i for present positions 0 to 23 but 3
  uint8_t highestIndex = 0;
  uint16_t codes[kFixtureParamSlots] = {};

  // Whether a position's code is set in a mask in filter order.
  bool InMask(int position, const ParamMask128& mask) const {
    if (position < 0 || position >= kFixtureParamSlots || codes[position] == 0) return false;
    return (mask.bytes[codes[position] >> 8 & 0x0F] & (codes[position] & 0xFF)) != 0;
  }
};

// A submaster's console-effect step state in a fixture.
struct SubmasterEffectState {
  uint8_t running = 0;
  uint16_t step = 0;
  uint32_t timeLeftMs = 0;
};

struct GenericProfileTable;

// stateFlags.
enum : uint8_t {
  kFixtureDefaultsMode = 0x1,
  kFixtureSuspended = 0x2,
  kFixtureStoppedByConsole = 0x4,
};

// Profiles 21 and 22 are whole-console pseudo fixtures: they carry no
// parameter defaults and describe themselves by their profile number.
constexpr uint16_t kConsoleProfileFirst = 21;
constexpr uint16_t kConsoleProfileLast = 22;
inline bool IsConsoleProfile(uint16_t profile) {
  return profile >= kConsoleProfileFirst && profile <= kConsoleProfileLast;
}

// A change report holds at most this many bytes.
constexpr uint16_t kChangeReportBytes = 219;
constexpr uint16_t kChangeReportCursorSize = 255;
// ApplyPresetReference's flag: the preset goes into the blind records.
constexpr uint8_t kPresetIntoBlind = 0x01;
// Manual command 73 recalls a preset into the blind records.
constexpr uint16_t kManualRecallPresetBlind = 73;

// One lighting-console fixture: up to 59 parameters that share a fixture
// number, a generic profile and the console-side state. The engine's
// concrete fixture is kelm::DmxFixture (KelmFixture.h); this base holds what
// every fixture has and what its parameters call back into. It does not own
// the parameters (kelm::Generic does).
class Fixture : public ZeroNew {
 public:
  Fixture(bool passive, uint16_t fixtureId, uint16_t consoleNumber);
  virtual ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // ---- Fixture operations, in slot order ----
  virtual void Configure(uint8_t invertTilt, uint8_t invertPan, uint8_t swap, uint16_t number);
  virtual void ResetToDefaults() = 0;
  // One play tick of every parameter.
  virtual void Tick() = 0;
  virtual void RunScriptStep() = 0;
  // The profile's flags byte of a parameter position (0 to 58).
  virtual uint8_t ParamFlags(int position) const;
  virtual void OutputAll();
  virtual void Reset(uint8_t runScript);
  virtual bool HasConsoleData() const = 0;
  virtual void ApplyIntensityCommand(const VMsg& instruction);
  virtual void ApplyParamCommand(const VMsg& instruction, int id);
  virtual void ApplyParamCommandIfPresent(const VMsg& instruction, int id);
  virtual void ApplyShutterCommand(const VMsg& instruction);
  virtual void ApplyParam14Command(const VMsg& instruction);
  virtual void ApplyParam15Command(const VMsg& instruction);
  virtual void ApplyParam18Command(const VMsg& instruction);
  virtual void ApplyParam19Command(const VMsg& instruction);
  virtual void ApplyParam16Command(const VMsg& instruction);
  virtual void ApplyParam20Command(const VMsg& instruction);
  virtual void LampControl(const VMsg& command);
  // consoleNumber, pan resolution and output, tilt resolution and output;
  // false (out untouched) without pan or tilt.
  virtual bool GetPanTiltState(uint16_t out[5]) const;
  virtual void Resume();
  virtual void Suspend() = 0;
  virtual const GenericProfileTable* GetGenericProfile() const;
  virtual void SetGenericProfile(const GenericProfileTable* table);

  // ---- Hooks the parameters call ----
  // The 3D focus hears of pan and tilt effects: kind 4 on pan starts its
  // triangle; a wave or random walk on pan or tilt pairs the two.
  virtual void StartFocusEffect(int paramIndex);
  virtual void PairFocusEffects(int paramIndex);
  // Console recalls a parameter asks of its fixture (instructions, copy
  // messages, stored preset references).
  virtual void RecallPreset(int paramIndex, uint16_t preset);
  virtual void RecallPalette(int paramIndex, uint16_t palette, int mode);
  virtual void FurtherRecall(int paramIndex, uint16_t number);
  virtual void ReferenceOperation(int paramIndex);
  // Framing instructions 51, 52 and 55 re-assign the eight blade outputs.
  virtual void PermuteFraming(int paramIndex, uint8_t code, int16_t value);
  // A stored entry names preset n: its value for this parameter is applied.
  virtual void ApplyReferencedPreset(int paramIndex, uint16_t preset);

  // ---- Fixture-wide operations ----
  // First-time set-up: defaults and effect sets wanted, the effect-set
  // table, the intensity curve, the function filter, every parameter's
  // dynamic state.
  void Initialise(uint32_t initWord);
  // Stops wave and random effects of the parameters in the mask (filter
  // order); the intensity's effects unless another submaster owns it.
  void ProcessChangedParams(const ParamMask128& mask);
  // Reads a referenced preset's entries from entryCursor in position order;
  // may be called several times for one preset and continues where it
  // stopped. With kPresetIntoBlind in flag the values go into the blind
  // (scratch) records.
  void ApplyPresetReference(uint16_t preset, const ParamMask128& wantedMask, int ignored,
                            uint8_t lastPosition, uint8_t flag);
  // A parameter instruction by parameter id (1 to 59); others are ignored.
  void RouteParamInstruction(const VMsg& instruction, int id);
  // The submasters' console-effect step timers, counted down by the tick.
  void RunEffectTimers();
  // The next step of submaster s's console effect (trigger: a 1-based step
  // number, or 0 for the one after the current): its actions on the
  // parameters of the effect's mask that the submaster or nobody owns, and
  // the timer for the step after it.
  void RunEffectStep(int submaster, int trigger);

  // ---- Console operations (nothing in this program sends them) ----
  // A console message for the fixture, in host order. Cue and undo end the
  // preset being read; from a console in consoleMask: stop dynamic (a
  // 16-byte console parameter mask at payload offset 0), verify, lamp
  // control, manual commands (payload word 0 the parameter id, or 0 with a
  // 16-byte console parameter mask at offset 2), the no-fallback switch
  // (id 72, mask at offset 2) and the blind preset recall (id 73: subcode 1
  // releases the blind records; otherwise the preset at offset 2 and a
  // console parameter mask at offset 4).
  void HandleConsoleMessage(const VMsg& message);
  void SetConsoleEnabled(int console, bool on);
  // One half (the subcode, 0 or 1) of the effect-set table: 500 words in
  // host order. Stored the first time; later compared, a difference is
  // reported and counted as a mismatch. False for a malformed message.
  bool DownloadEffectSets(const VMsg& message);
  // A console parameter mask (one bit per position) in filter order: all
  // codes when every present parameter is in it.
  ParamMask128 ConsoleMaskToFixtureMask(const ParamMask128& consoleMask) const;
  // 1 enters the defaults mode, 2 leaves it and clears every reference.
  void SetDefaultsMode(int mode);
  void ChangeMaskAll();
  void ClearAllRefsAll();
  void SetWheelScale(float scale);
  // The console's patch data and curve are forgotten: the fixture asks again.
  void ForgetConsoleData();
  void SetFocusPatch(const struct Focus3DPatch& patch);
  // Every parameter loses its times, references and effect; the intensity
  // goes to 0 (at once for a clear time of 0x4000).
  void ClearAll(TaggedTime clearTime);
  void Stop();
  // 0: full level; 0xFFFF: the primary console's master; a time code above
  // 0x3FFF fades the intensity out.
  void IntensityMasterCommand(uint16_t code);
  // masterLevel from the fixture's master and the faders of its submasters.
  void SetMasterFromSubmasters(uint8_t master);
  void SubmasterRate(int submaster, uint16_t rate);
  void SubmasterRelease(int submaster);
  void SetOwners(int console, uint16_t owner, const ParamMask128& mask);
  // Copies the parameters' state, the effect-set table, stateFlags,
  // consoleMask, the filter and consoleNumber of another fixture.
  void CopyFrom(const Fixture& other);
  // The copy messages of the masked parameters (filter order).
  std::vector<std::unique_ptr<CommBuffer>> BuildParamMessages(const ParamMask128& mask, bool fromFixture);
  // The same into `out`; answers the number of messages added, or for a
  // whole-console fixture (which has no parameter values to describe) its
  // profile number and no message.
  int BuildParamMessages(const ParamMask128& mask, bool fromFixture,
                         std::vector<std::unique_ptr<CommBuffer>>& out);
  // The parameter defaults the console keeps for this fixture: the subcode
  // counts items of a 16-bit parameter id and a 16-byte defaults block
  // (kDefaultsItemBytes each, host order). Ids 57 to 59 are the 3D focus's
  // coordinate stores; the others go to their parameter's dynamic state.
  // Every item that cannot be taken is reported and counted as a mismatch.
  // False (nothing taken) when the payload is shorter than its items.
  bool DownloadDefaults(const VMsg& message);
  // The change report: consoleNumber (16 bits), the passive byte, the mask
  // of the reported parameters in filter order (maskBytes bytes, the
  // highest first) and the change records of those parameters in position
  // order (pan, tilt and the 3D point as the 3D focus writes them), at most
  // kChangeReportBytes in all. Written through reportCursor over the
  // caller's block, so the delay and fade remembered between reports carry
  // on; a parameter whose record might not fit waits for the next report.
  // Answers the bytes written: 0 while reportBlocked or any state flag is
  // set, or when the block cannot hold the header.
  int WriteChangeReport(uint8_t* block, uint16_t size);
  // The masked parameters (filter order) grouped by the preset their
  // active record came from; parameters that use no preset are left out.
  struct PresetUsage {
    uint16_t preset = 0;
    ParamMask128 mask;  // filter order
  };
  std::vector<PresetUsage> CollectPresetUsage(const ParamMask128& mask) const;
  // One 16-bit word per masked parameter (filter order, positions rising,
  // the 3D focus left out): the preset its active record came from, 0 for
  // none. All or nothing: answers the words written, or -1 (overflow set,
  // nothing written) when the cursor has no room for them all.
  int WritePresetRefs(VByteCursor& out, const ParamMask128& mask) const;
  // Manual command 73: subcode 1 ends the blind records of every parameter
  // (each goes back to its live value); otherwise preset `preset` is
  // recalled into the blind records of the wanted parameters (filter
  // order): the intensity's goal opens its blind record, then the preset's
  // entries are read.
  void ReleaseBlindRecords();
  void RecallPresetBlind(uint16_t preset, const ParamMask128& wanted);

  // Wheel values of a console with its scaling bit set are multiplied by
  // wheelFactor.
  bool WheelScaled(int sourceConsole) const {
    return sourceConsole >= 0 && sourceConsole < 32 && (wheelScalingMask >> sourceConsole & 1u) != 0;
  }

  // The parameter at a position (parameter id - 1), or null.
  LParam* Param(int position) const;
  void SetParam(int position, LParam* param);
  bool Suspended() const { return (stateFlags & kFixtureSuspended) != 0; }

  uint32_t submasterMask = 0xFFFFFFFF;
  uint8_t masterLevel = 255;
  EffectSync effectSync;  // the pan/tilt effect pairing block
  uint16_t fixtureId = 0;
  uint16_t profileNumber = 0;
  uint8_t reportBlocked = 0;
  LParam* params[kFixtureParamSlots] = {};
  uint8_t highestIndex = 0;
  Intensity* intensity = nullptr;
  Focus3D* focus3D = nullptr;
  float wheelFactor = 1.0f;
  uint32_t wheelScalingMask = 0;
  uint8_t swapPanTilt = 0;
  uint8_t defaultsWanted = 0;
  uint8_t effectSetsWanted = 0;
  uint16_t* effectSets = nullptr;  // 1000 words, two halves of 500
  SubmasterEffectState submasterEffect[33];
  uint32_t effectTimerMask = 0;
  uint8_t passive = 0;
  uint16_t consoleNumber = 0;
  VByteCursor reportCursor{nullptr, kChangeReportCursorSize, true};
  uint8_t changePending = 0;  // the intensity's tick counts it down to 1
  ParamMask128 changeMask;    // filter order
  uint8_t stateFlags = 0;
  FunctionFilter filter;
  VByteCursor entryCursor{nullptr, 255, true};
  uint16_t presetInProgress = 0;
  ParamMask128 presetStoredMask;  // filter order
  uint8_t presetPosition = 0;
  uint8_t focusFlags = 0;
  uint16_t cueNumber = 0;
  uint32_t consoleMask = 0;
  // Console-protocol state.
  uint8_t defaultsState = 0;
  uint8_t holdFlags = 0;  // cleared by every console edit of the intensity
  uint8_t compareDefaults = 0;
  uint8_t effectSetsKnown = 0;
  uint8_t verifyRequested = 0;
  uint16_t mismatchCount = 0;
  uint32_t submasterReleaseMask = 0;
  ParamMask128 presetRecallMask;
  uint8_t presetRecallFlag = 0;
  uint8_t downloadPending = 0;  // cleared by every console edit of a value
  uint16_t currentPreset = 0;   // preset the fixture last recalled
  // Parameters reported missing from a referenced preset during the context
  // message reportedSerial.
  ParamMask128 reportedMissing;
  uint8_t reportedSerial = 0;

 protected:
  // Whether a missing parameter is reported for the first time in this
  // context message.
  bool FirstReportOfMessage(int position);
  // Marks a parameter's layer as recalled from a preset that lacks it.
  void MarkMissingFromPreset(LParam& p, uint16_t preset);
};

// A 16-bit parameter without its own fine channel writes the fine byte in
// the slot after the coarse one.
constexpr uint16_t kNoFineAddress = 0xFFFF;

// The record from which a parameter and its output manager are built.
struct ParamSetup {
  uint8_t paramIndex = 0;
  uint16_t dmxAddress = 0;
  uint16_t resolution = 255;
  uint16_t lowValue = 0;
  uint16_t homeValue = 0;
  uint8_t timingKind = 0;  // 1: the parameter has a timing channel
  uint8_t timingOffset = 0;
  uint8_t options = 0;  // the profile's flags byte
  uint8_t flags2 = 0;
  DmxMergeFrame* frame = nullptr;
  uint16_t dmxBase = 0;
  uint16_t fineAddress = kNoFineAddress;
  Fixture* fixture = nullptr;
  GenOutputMgr* outputManager = nullptr;
  uint8_t passive = 0;
  uint8_t wheelStep = 1;
  uint8_t hasEffects = 0;
  uint16_t profileWord = 0;
};

// Message ids and addresses of the copy message.
constexpr uint8_t kCmdCopyChannel = 51;
constexpr uint8_t kMsgCopyChannelToMac = 191;
constexpr uint8_t kCopyChannelSubcode = 2;
constexpr uint16_t kCopyChannelLength = 36;

// The state of a parameter, in one block so that CopyState can copy it.
struct LParamData {
  // What every tick reads and writes comes first: with the class's vtable
  // pointer it fills the object's first cache line (LParam is aligned to
  // one); the running effect and the head of the base record fill the
  // second; a fade's progress and where a plain 8-bit output manager writes
  // fill a third, after the records. A usual tick touches those three lines
  // and no line of its output manager (KelmParam.cpp checks the layout).
  ParamValueRecord* activeRecord = nullptr;
  GenOutputMgr* outputMgr = nullptr;
  uint32_t moveFlags = 0;
  int32_t fadeLeftMs = 0;
  int32_t targetOutput = 0;
  uint32_t position = 0;  // 16.16 copy of currentOutput
  int32_t lastChange = 0;
  int32_t mixLevel = -1;  // fader of the governing submaster last seen
  uint16_t currentOutput = 0;
  uint16_t highLimit = 255;
  uint16_t lowLimit = 0;
  uint16_t changeFlags = 0;
  // The tick tests the delay and mixActive in one word (DelayOrMixing).
  int32_t delayLeftMs = 0;
  uint8_t mixActive = 0;
  uint8_t direction = 0;  // 1 up
  uint8_t effectsPaused = 0;
  uint8_t scratchActive = 0;
  ParamEffectState runningEffect;
  ParamValueRecord layers[kLayerCount];
  // Fields the tick does not read fill the rest of the records' last line,
  // so that the move progress starts a line of its own.
  Fixture* fixture = nullptr;
  uint16_t paramIndex = 0;
  uint8_t goalPending = 0;
  uint8_t topLayer = 0;
  uint8_t hasEffects = 0;
  uint8_t changeReported = 0;
  uint16_t lastChangeFlags = 0;
  uint8_t outputDirty = 0;
  uint8_t outputMode = 1;  // 2: the output manager was given an explicit timing value
  uint8_t recordedState[3] = {};
  uint8_t noFallback = 0;
  uint8_t resyncEffect = 0;

  // The tick's third line: the move progress (16.16 fixed point where
  // noted) and the plain 8-bit write of the output manager.
  uint32_t stepPerMs = 0;       // 16.16 output units per millisecond
  int32_t curvePhase = 0;       // 16.16 degrees
  uint32_t curveStepPerMs = 0;  // 16.16 degrees of the eased curve per millisecond
  uint32_t maxStep = 0;
  int64_t curveLast = 0;
  // Where the output manager plainOutputOf writes: the slot and changed
  // flag of its frame, taken by the tick from a plain 8-bit writer that can
  // write (DmxOutputMgr8bit::Plain, CanWrite), so that later ticks store the
  // output without reading the manager or the frame. It holds while
  // outputMgr is that manager and gDmxWriteTargets still counts
  // plainGeneration (0 while nothing is kept).
  GenOutputMgr* plainOutputOf = nullptr;
  uint8_t* plainSlot = nullptr;
  uint8_t* plainChanged = nullptr;  // the frame's flag, or plainChangedSink
  uint64_t plainGeneration = 0;
  uint32_t fadeTotalMs = 0;
  uint16_t distance = 0;
  uint8_t plainWithEffect = 0;  // the manager writes whatever effect is stored
  uint8_t plainChangedSink = 0;  // set by writes to a frame without a changed flag; never read

  uint16_t resolution = 255;
  TaggedTime lastDelay = kTaggedNoTime;
  TaggedTime lastFade = kTaggedNoTime;
  uint16_t lastLevel = 0;
  uint16_t speedUnit = 10;  // a speed code v means v x speedUnit levels per second
  // Brake of a reversing pan or tilt.
  int16_t brakeGoal = 0;
  int32_t brakeStop = 0;
  uint16_t brakeTicks = 0;

  ParamValueRecord scratch;
  int32_t selectDepth = 0;
  uint8_t pendingClearLayer = kNoPendingClear;
  uint8_t pendingReleaseLayer = 0;

  // Submaster mixing tables.
  const ParamValueRecord* mixLayers[kLayerCount] = {};
  int16_t mixFaders[kLayerCount] = {};
  int32_t mixLevels[kLayerCount] = {};
  int32_t mixedLevel = -1;
  uint16_t mixedPresetRef = 0;

  uint16_t lastReported = 0;
  float scaleCarry = 0;
  int16_t wheelStep = 1;
  uint8_t options = 0;
  int8_t wheelAccumulator = 0;
  ParamDynamicState* dynamicState = nullptr;
  uint16_t activeCueRef = 0;
  uint32_t activeTagRef = 0;
  uint16_t writtenPresetRef = 0;
  uint16_t writtenOwner = 0;
  uint16_t writtenSourceConsole = 0;
  uint16_t writtenCueRef = 0;
  uint16_t writtenPaletteRef = 0;
  uint16_t cueNumber = 0;
  uint32_t intensityTimes = 0;
  // The last entry read by ReadRecordedEntry, and the comparison with it.
  struct RecordedEntry {
    uint8_t flags = 0;
    uint16_t level = 0;
    TaggedTime delay = kTaggedNoTime;
    TaggedTime fade = kTaggedNoTime;
    uint8_t effectKind = 0;
    int16_t period = 0;
    int16_t size = 0;
    uint16_t effectFlags = 0;
    TaggedTime delay2 = kTaggedNoTime;
    TaggedTime fade2 = kTaggedNoTime;
    uint32_t tag = 0;
    uint8_t valid = 0;
    uint8_t compare = 0;       // comparison enabled
    uint8_t levelDiffers = 0;  // the two differs flags
    uint8_t otherDiffers = 0;
    uint8_t seenFlags = 0;  // what IsChanged saw last
    uint16_t seenLevel = 0;
    uint32_t seenTag = 0;
  } recorded;
};

class alignas(64) LParam : public LParamData {
 public:
  LParam(uint16_t paramIndex, int16_t wheelStep, uint8_t options, uint16_t resolution, Fixture* fixture,
         bool hasEffects);
  // Slots 0 and 1.
  virtual ~LParam();
  LParam(const LParam&) = delete;
  LParam& operator=(const LParam&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void InitDynamicState();                                                                    // 2
  virtual void CopyState(const LParam& other);                                                        // 3
  virtual void Output();                                                                              // 4
  virtual int HandleInstruction(const VMsg& instruction, int parameterId);                            // 5
  virtual void OutputTimingIndex(uint16_t value, uint8_t index);                                      // 6
  virtual void OutputTimed(uint16_t value, int32_t hundredths);                                       // 7
  virtual void Reserved8();                                                                           // 8
  virtual void SetGoal(uint16_t level, TaggedTime delay, TaggedTime fade, bool scratch);              // 9
  virtual void TickForced();                                                                          // 10
  virtual void Tick(bool output);                                                                     // 11
  virtual int WriteIntensityExtras(VByteCursor& cursor);                                              // 12
  virtual void WriteIntensityChange(VByteCursor& cursor);                                             // 13
  virtual void ReadIntensityTimes(VByteCursor& cursor, uint8_t flags);                                // 14
  virtual int ReadValueEntry(VByteCursor& cursor, uint16_t cueNumber, bool recordCue);                // 15
  virtual int ReadPresetEntry(VByteCursor& cursor, uint16_t preset, uint16_t palette, bool scratch);  // 16
  virtual int WriteValueEntry(VByteCursor& cursor, int mode);                                         // 17
  virtual int CopyValueEntry(VByteCursor& out, VByteCursor& in, bool convert, bool recordRef,
                             int mode);                          // 18
  virtual int ApplyStoredEntry(VByteCursor& cursor);             // 19
  virtual int SkipValueEntry(VByteCursor& cursor);               // 20
  virtual int ApplyInstruction(const VMsg& message);             // 21
  virtual int ApplyPresetInstruction(const VMsg& message);       // 22
  virtual void ChangeMask();                                     // 23
  virtual void AdoptOwner(uint16_t owner);                       // 24
  virtual void SetOwner(uint8_t sourceConsole, uint16_t owner);  // 25
  virtual void OnSubmasterHold(int submaster, bool hold);        // 26
  virtual uint16_t OutputValue() const;                          // 27
  virtual int Reserved28();                                      // 28
  virtual uint16_t LevelWithoutOffset() const;                   // 29
  virtual void Reserved30();                                     // 30
  virtual void SetManualLevel(int level, TaggedTime fade);       // 31
  virtual uint16_t SubmasterLevelPercent();                      // 32
  virtual void RestoreSubmasterLevel(TaggedTime fade);           // 33
  virtual void ClearAllRefs();                                   // 34
  virtual void ClearCueRef(uint16_t cue);                        // 35
  virtual void ClearTagRef(uint32_t tag);                        // 36
  virtual std::unique_ptr<CommBuffer> BuildParamMessage(uint8_t instruction, bool timesValid,
                                                        bool effectValid, const ParamMask128& mask,
                                                        bool fromFixture);      // 37
  virtual int ReadRecordedEntry(VByteCursor& cursor);                           // 38
  virtual void SetRecordedTag(uint32_t tag);                                    // 39
  virtual int CompareRecorded(VByteCursor& out);                                // 40
  virtual bool IsChanged(VByteCursor& out);                                     // 41
  virtual int WriteRecordedValue(VByteCursor& out, VByteCursor& in, int mode);  // 42
  virtual void JumpToLevel(uint16_t level);                                     // 43

  // `Tick`(output) of every parameter of a null-terminated list, in order:
  // a fixture's play tick. No parameter class overrides `Tick`(bool).
  static void TickList(LParam* const* list, bool output);

  // ---- Console instructions and state reports ----
  // One parameter instruction (its subcode is the code); returns the result
  // code that FinishInstruction acted on.
  int ApplyParamInstruction(const VMsg& instruction);
  void FinishInstruction(int result);
  // A state-change record of what changed since the last one: 1 written,
  // 0 nothing to report.
  int WriteStateChange(VByteCursor& cursor);
  bool HasStateChanges() const;

  // ---- Layers (the cue model's operations) ----
  void SelectLayer(bool scratch);
  void DeselectLayer(bool scratch);
  void SetPlaybackValue(uint16_t level, TaggedTime delay, TaggedTime fade, uint16_t submaster, uint32_t tag);
  // Returns whether the base became active (1), else 0. fadingOut, when
  // given, tells whether a fade to 0 was planned.
  int ReleaseLayer(uint16_t submaster, uint8_t layer, bool pushScratch, TaggedTime time,
                   bool* fadingOut = nullptr);
  uint16_t ComputeOutput();
  // The active level plus the effect offset within the limits: the target
  // ComputeOutput gives before any submaster mixing.
  int32_t LevelWithOffset() const {
    const int32_t t = activeRecord->level;
    const int32_t offset = runningEffect.offset;
    if (offset == 0) return t;
    // clamp(t + offset, lowLimit, max(lowLimit, highLimit)) in two tests.
    return std::max<int32_t>(std::min<int32_t>(t + offset, highLimit), lowLimit);
  }
  bool IsTopLayerActive() const;
  void ResetToBaseLayer();
  void ClearLayersAndRefs();
  void ClearLayerOwners();
  int CheckProfileDefaults(const ParamDynamicState& defaults, bool compare);
  // Submaster mixing of the level (only while the mixing switch is on or a
  // mixing submaster governs the record).
  int32_t MixLayers(int32_t level);

  // ---- Moves ----
  void PlanMove(uint16_t level, TaggedTime delay, TaggedTime fade, int timingState);
  // Jumps to startLevel, plans the move and runs it elapsedMs forward.
  uint16_t StartMove(uint16_t level, TaggedTime delay, TaggedTime fade, int timingState, uint16_t startLevel,
                     uint32_t elapsedMs, bool hold);
  void SubmasterRateChanged(int submaster, uint16_t rate);
  void StopEffect(bool replan);
  void StopWaveEffect(bool replan);
  void ClearFade();
  int UseLayerRecord();
  int UseScratchRecord();
  int SetNoFallback(uint8_t value);

  // ---- Effects at the parameter level ----
  void StartEffect();
  void RescaleEffect(int submaster);
  void UpdateMixFader(int submaster);

  // The parameter's line for move reports: "<message>, recalling Pan, Preset 3".
  void ReportMove(const char* message) const;

  bool IsIntensity() const { return paramIndex == kIndexIntensity; }
  bool IsPanOrTilt() const { return paramIndex == kIndexPan || paramIndex == kIndexTilt; }
  bool IsWide() const { return highLimit > 1024; }

 protected:
  friend class Focus3D;  // reads pan and tilt entries of the coordinate group
  // Takes a stored entry's effect block into the active record; false when
  // the parameter has no effects (reported as bogus data).
  bool ReadEntryEffect(const StoredEffectBlock& block);
  // A wheel value scaled by the fixture's factor for the context's console.
  int32_t ScaleByFixture(int32_t value);

  // Plans the brake of a reversing pan or tilt; returns the brake goal.
  int32_t PlanBrake(int32_t level, int32_t& stop);
  void PlanWaveExit();
  void StartFadeRamp();
  // The running effect takes the record's effect (starting it when it computes).
  void AdoptRecordEffect();

 private:
  void ResetMixTables();
  bool EffectsDiffer(const ParamEffectState& a, const ParamEffectState& b) const;
  void SnapOrScratch();
  // The tick's cases that the usual path hands on (holds, delays, brakes,
  // bounded moves, mixing).
  void TickGeneral(bool output);
  // What the ticks of one play tick read of the process, read once.
  struct TickRun {
    uint32_t countdownMs;   // the fade step too (TickOne's callers see to it)
    uint64_t writeTargets;  // gDmxWriteTargets
    int64_t phaseAdvance;   // a wave's phase advance over the tick: kPhaseTurn x countdownMs
  };
  static TickRun CurrentTickRun();
  // The tick while the mixing switch is off and both tick intervals agree
  // (else every tick is TickGeneral's).
  template <bool kOutput>
  void TickOne(const TickRun& run);
  // The tick of a running wave that is not paused and that TickOne does
  // not hand on: the usual wave step.
  template <bool kOutput>
  void TickWave(const TickRun& run, uint32_t flags);
  bool HandsOn(uint32_t flags, const ParamValueRecord& rec) const;
  bool DelayOrMixing() const;
  int32_t LevelWithOffsetApart() const;
  // Steps 7 to 9 of the usual tick: the fade step from `before` (the output
  // at the tick's start; current is where step 6 left it) toward target,
  // what changed, and the output. kWave: a wave stepped this tick from
  // oldOffset.
  template <bool kOutput, bool kWave>
  void EndTick(const TickRun& run, uint16_t before, uint16_t current, int32_t target, int32_t oldOffset,
               uint32_t flags, int32_t fadeLeft, uint8_t recordKind);
  // The tick's fade step toward the target; answers the new output.
  uint16_t FadeStep(uint16_t current, int32_t target, int32_t delta, uint32_t flags, uint32_t fadeStep);
};

// A generic parameter: the base with its output manager. Final, so that a
// caller holding one calls its operations without the vtable.
class GenParam final : public LParam {
 public:
  explicit GenParam(const ParamSetup& setup);
  ~GenParam() override;
  void OutputTimed(uint16_t value, int32_t hundredths) override;
};

// The intensity of a fixture: levels 0 to 255 with resolution 255, held in
// percent toward the console. A falling intensity uses the down times; a
// zero carries a code (-1 plain, -2 an explicit zero) that is reported in
// place of 0 percent. Mode 0 plays layers like every parameter, mode 1 lets
// each submaster fade its own value in the submaster table, mode 2 scales
// one owned value by its submaster's fader. The output passes through the
// fixture master and a 256-entry curve.
class Intensity : public LParam {
 public:
  Intensity(Fixture* fixture, bool passive);
  ~Intensity() override;

  using LParam::Tick;
  // The fixture's per-tick update of its intensity.
  void Tick(uint8_t* idleCounter, bool output);

  // The DMX byte of the level: scaled by the fixture's master level (and in
  // mode 2 the owner's fader), through the curve.
  uint8_t OutputLevel8() const;
  // The 16-bit DMX value: a fading table winner keeps its fraction.
  uint16_t OutputLevel16() const;

  void InitCurve();
  void SetCurve(const uint8_t bytes[256]);
  uint8_t CurveLevelPercent(int percent) const;

  // The active level in percent (the zero code as a byte for 0).
  uint8_t IntensityPercent(bool clearZeroCode);
  void LoadWinner(bool compareTimes);
  void ReleaseFromTable();

  int HandleInstruction(const VMsg& instruction, int parameterId) override;
  int WriteIntensityExtras(VByteCursor& cursor) override;
  void WriteIntensityChange(VByteCursor& cursor) override;
  int ApplyStoredEntry(VByteCursor& cursor) override;
  void SetOwner(uint8_t sourceConsole, uint16_t owner) override;
  void AdoptOwner(uint16_t sourceConsole) override;
  void OnSubmasterHold(int submaster, bool hold) override;
  uint16_t LevelWithoutOffset() const override;
  void SetManualLevel(int percent, TaggedTime fade) override;
  std::unique_ptr<CommBuffer> BuildParamMessage(uint8_t instruction, bool timesValid, bool effectValid,
                                                const ParamMask128& mask, bool fromFixture) override;
  int ApplyPresetInstruction(const VMsg& message) override;
  void ClearAllRefs() override;
  int ReadPresetEntry(VByteCursor& cursor, uint16_t preset, uint16_t palette, bool scratch) override;
  // The delay and fade words of an entry (F bits 3 and 5 mark them absent),
  // remembered in the cursor and, with the context's applyTimes, taken.
  void ReadIntensityTimes(VByteCursor& cursor, uint8_t flags) override;
  // Recorded state with the second (down) time pair; returns 1 for a
  // stored zero code of -2.
  int ReadRecordedEntry(VByteCursor& cursor) override;
  int CompareRecorded(VByteCursor& out) override;
  // One entry in the percent form: the percent (or, in mode 1, a preset
  // reference of 1 to 1000), delay and fade, the effect block and, in mode
  // 1, the down times. Returns 1 when written; a full cursor sets its
  // overflow flag and writes nothing.
  int WriteEntry(VByteCursor& cursor, int mode, int percent);
  // Copies one stored intensity entry from in to out in the same form.
  int CopyEntry(VByteCursor& out, VByteCursor& in, int mode);
  // The recorded entry written on (slot 42): the same copy.
  int WriteRecordedValue(VByteCursor& out, VByteCursor& in, int mode) override;
  int CopyRecordedEntry(VByteCursor& out, VByteCursor& in, int mode) { return CopyEntry(out, in, mode); }
  // One intensity entry of a cue; released tells whether it faded a
  // submaster's value out.
  int ReadCueEntry(VByteCursor& cursor, uint16_t cueNumber, bool& released);

  void StopIntensityEffects();
  // Fades to 0 (fade 0: the owner's recall time, else the down fade).
  void FadeOut(TaggedTime fade);
  void MasterChanged(uint16_t value);
  void FaderChanged(int submaster);
  // Releases a submaster's value; released tells whether a fade to 0 began.
  void ReleaseSubmaster(int submaster, TaggedTime fade, bool& released);
  // Fader-scaled mode: the active level moves with the up times when it is
  // not below the output, else with the down times.
  void PlanFaderScaled(TaggedTime downDelayTime, TaggedTime downFadeTime, TaggedTime upDelay,
                       TaggedTime upFade);
  // Leaves the table, then jumps to the level scaled by factor / 255 (the
  // table's winner level in mode 1; 255 keeps the level).
  void ScaleAndJump(uint8_t factor);
  // The other intensity's state (the base's CopyState and the intensity
  // fields), played on the layers from here on.
  void CopyFrom(const Intensity& other);

  TaggedTime downDelay = kTaggedNoTime;
  TaggedTime downFade = kTaggedNoTime;
  uint8_t curve[256] = {};
  int32_t lastSent = -1;
  std::unique_ptr<IntensitySubmasterTable> table;  // none when built passive
  uint8_t mode = 0;
  uint16_t masterValue = 0;
  uint8_t curveLoaded = 0;
  int8_t zeroCode = -1;
  uint8_t holdTicks = 0;

 private:
  uint8_t OwnerFader() const;
  // A value on the layers: split fades, or a jump outside timing mode 0.
  void MoveLayerValue(uint16_t level);
  // A submaster's value into the table; currentOutput follows.
  void StoreInTable(int submaster, uint16_t level, uint16_t presetRef, uint16_t cueRef);
};

class GenParamInten : public Intensity {
 public:
  explicit GenParamInten(const ParamSetup& setup);
  ~GenParamInten() override;
  void OutputTimed(uint16_t value, int32_t hundredths) override;
};

// Milliseconds of a delay code: hundredths, or whole seconds for the seconds
// and the flagged forms (low 13 bits); any other code is no delay. Every
// delay of the engine is read with it.
int32_t DelayCodeMs(TaggedTime code);

// The timing-channel byte to hundredths table of the output managers.
uint16_t TimingByteHundredths(uint8_t timingByte);

// Whether a parameter index belongs to the Color group.
bool IsColorGroupIndex(int paramIndex);

// The 7-character short label of a parameter position ("Inten", "Pan", ...);
// "?" outside 0 to 58.
const char* ParamShortLabel(int position);

// The fader of a submaster 1 to 32: its fade level while it fades, else its
// console's fader, 255 without a console (or for any other number).
uint8_t SubmasterFader(int submaster);
// Whether submaster 1 to 32 mixes (its mixing flag); false otherwise.
inline bool SubmasterMixes(int submaster) {
  return IsSubmasterNumber(submaster) && gSubmasterTable[static_cast<size_t>(submaster)].mixing == 1;
}
// The engine layer of submaster 1 to 32 (at most 10); 0 otherwise.
inline uint8_t SubmasterLayer(int submaster) {
  if (!IsSubmasterNumber(submaster)) return 0;
  const uint8_t layer = gSubmasterTable[static_cast<size_t>(submaster)].layerIndex;
  return layer < kTopLayerMax ? layer : kTopLayerMax;
}

// The process-wide mixing switch read by ComputeOutput (off unless a console
// link turns it on).
extern uint8_t gMixingSwitch;

// Set when a stored entry carried an effect block for a parameter without
// effects: the next ClearAllRefs then clears only the active record.
extern uint8_t gBogusEffectData;

}  // namespace kelm
