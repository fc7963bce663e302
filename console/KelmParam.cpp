/*
 * Keeps the value of one fixture parameter as a stack of records, one layer per submaster position
 * plus a scratch record, and works out what the parameter puts out. A change is made between
 * SelectLayer and DeselectLayer, which point activeRecord at the submaster's layer and back at the
 * top one, while PlanMove starts the move. ComputeOutput then adds the effect offset and, if
 * mixing is on, blends the layers by their faders, and Output passes the result to the output
 * manager. Submaster, source console and timing mode come from the shared gPlaybackContext, so
 * callers must set it up first.
 */
#include "console/KelmParam.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "console/ConsoleTable.h"
#include "console/KelmOutputManagers.h"
#include "console/PlaybackContext.h"
#include "console/SubmasterTable.h"
#include "console/VLog.h"
#include "core/ParamMask128.h"

namespace kelm {

uint8_t gMixingSwitch = 0;

// The tick's cache lines (see LParamData): the data follows the vtable
// pointer of a 64-byte aligned LParam.
namespace {
constexpr size_t kDataAt = sizeof(void*);
constexpr size_t lineOf(size_t offset) {
  return (kDataAt + offset) / 64;
}
static_assert(alignof(LParamData) <= kDataAt && alignof(LParam) == 64);
// mixActive has to follow delayLeftMs directly, and eight bytes from delayLeftMs must end before
// runningEffect, so that one eight-byte read covers both fields and nothing of the effect.
static_assert(lineOf(offsetof(LParamData, mixActive)) == 0 &&
              offsetof(LParamData, mixActive) == offsetof(LParamData, delayLeftMs) + sizeof(int32_t) &&
              offsetof(LParamData, delayLeftMs) + sizeof(uint64_t) <= offsetof(LParamData, runningEffect));
static_assert(lineOf(offsetof(LParamData, runningEffect)) == 1 &&
              lineOf(offsetof(LParamData, layers) + offsetof(ParamValueRecord, effect) +
                     offsetof(ParamEffectState, kind)) == 1);
// stepPerMs must open a cache line that also holds plainChangedSink and curveLast. A field added
// in front of them shifts the group and stops the build here.
static_assert((kDataAt + offsetof(LParamData, stepPerMs)) % 64 == 0 &&
              lineOf(offsetof(LParamData, stepPerMs)) == lineOf(offsetof(LParamData, plainChangedSink)) &&
              lineOf(offsetof(LParamData, stepPerMs)) == lineOf(offsetof(LParamData, curveLast) + 7));
}  // namespace

namespace {

constexpr const char* kShortLabels[kFixtureParamSlots] = {
    "Inten",   "Pan",     "Tilt",    "Down",    "Blue",    "Amber",   "Magenta", "Wheel",   "Beam",
    "Edge",    "Frost",   "Zoom",    "Strobe",  "Gobo",    "R Gobo",  "Effect",  "Prism",   "Index",
    "Framing", "E Index", "P Index", "Wheel 2", "Color 6", "Color 7", "Misc1",   "Misc2",   "Misc3",
    "Speed1",  "Speed2",  "Speed3",  "Color 8", "Wheel 3", "Beam2",   "Edge2",   "F Gobo2", "R Gobo2",
    "RIndex3", "R Gobo3", "RIndex4", "Frame1A", "Frame1B", "Frame2A", "Frame2B", "Frame3A", "Frame3B",
    "Frame4A", "Frame4B", "FramRot", "PlayMod", "PlaySpd", "InFrame", "OutFram", "Z Pos",   "X Index",
    "Y Index", "Z Index", "Sneak X", "Sneak Y", "Sneak Z",
};

constexpr uint16_t kLastColorPalette = 2999;
constexpr uint16_t kSecondPaletteBase = 1000;
constexpr uint16_t kPresetNumberMask = 0x3FFF;
constexpr uint8_t kEngineOptionIntensityMoves = 0x1;

// The low byte holds the submaster number. The high byte is separate information that several
// methods keep or test, so compare numbers through these two helpers.
uint8_t ownerOf(const ParamValueRecord& r) {
  return static_cast<uint8_t>(r.ownerSub & 0xFF);
}
uint8_t mixerOf(const ParamValueRecord& r) {
  return static_cast<uint8_t>(r.mixSub & 0xFF);
}

}  // namespace

// ---- Process-wide helpers ----

uint8_t SubmasterFader(int s) {
  // Full level is the neutral answer: scaling by 255 / 255 changes nothing.
  if (!IsSubmasterNumber(s)) return 255;
  const SubmasterState& e = gSubmasterTable[static_cast<size_t>(s)];
  // A timed fade in progress wins over the position of the console's fader.
  if (e.fadeState == kFadeIn || e.fadeState == kFadeOut) return e.fadeLevel;
  if (e.sourceConsole == 0 || e.sourceConsole > kConsoleCount) return 255;
  return gConsoleTable.faderLevel[e.sourceConsole][s];
}

// Decides in BuildParamMessage whether a palette reference is sent as a colour palette or as one
// of the other range.
bool IsColorGroupIndex(int i) {
  return (i >= 4 && i <= 7) || (i >= 21 && i <= 23) || i == 30;
}

const char* ParamShortLabel(int position) {
  if (position < 0 || position >= kFixtureParamSlots) return "?";
  return kShortLabels[position];
}

// ---- Construction ----

LParam::LParam(uint16_t index, int16_t step, uint8_t opts, uint16_t res, Fixture* owner, bool effects) {
  paramIndex = index;
  wheelStep = step;
  options = opts;
  resolution = res;
  fixture = owner;
  hasEffects = effects ? 1 : 0;
  // This points into the object itself, so a plain copy of the data would refer to the other
  // object's records. CopyState corrects that.
  activeRecord = &layers[0];
  highLimit = resolution;
  ResetMixTables();
  // Has to come after hasEffects and paramIndex are set, since the flags depend on them.
  ChangeMask();
  runningEffect = layers[0].effect;
  maxStep = highLimit;
}

LParam::~LParam() {
  // Reads the fixture, so a fixture must outlive its parameters. On a passive fixture the state is
  // left alone.
  if (!fixture || !fixture->passive) delete dynamicState;
}

// -1 marks an empty entry. A mixedLevel below 0 also makes MixLayers compute again instead of
// returning its last result.
void LParam::ResetMixTables() {
  std::fill(std::begin(mixLayers), std::end(mixLayers), nullptr);
  std::fill(std::begin(mixFaders), std::end(mixFaders), int16_t{-1});
  std::fill(std::begin(mixLevels), std::end(mixLevels), -1);
  mixLevel = -1;
  mixedLevel = -1;
  mixedPresetRef = 0;
  mixActive = 0;
}

void LParam::InitDynamicState() {
  // The first four parameters get no dynamic state. For the others it copies the limits of this
  // moment, so call it once they are set; a second call changes nothing.
  if (paramIndex < 4 || dynamicState) return;
  dynamicState = new ParamDynamicState{lowLimit, highLimit, {}};
}

// Copies all the data at once, then puts back what belongs to this object: manager, dynamic state
// and fixture. These are saved first because the assignment overwrites them.
void LParam::CopyState(const LParam& other) {
  if (&other == this) return;
  ParamValueRecord* const ownActive = activeRecord;
  GenOutputMgr* const ownMgr = outputMgr;
  ParamDynamicState* const ownDynamic = dynamicState;
  Fixture* const ownFixture = fixture;
  static_cast<LParamData&>(*this) = other;
  // The other parameter's pointers into its own records mean the same
  // records here.
  if (other.activeRecord == &other.scratch) {
    activeRecord = &scratch;
  } else if (other.activeRecord >= other.layers && other.activeRecord < other.layers + kLayerCount) {
    activeRecord = &layers[other.activeRecord - other.layers];
  } else {
    // The other's pointer leads to neither its scratch record nor its layers, so it has no
    // counterpart here and the old one stays.
    activeRecord = ownActive;
  }
  outputMgr = ownMgr;
  dynamicState = ownDynamic;
  if (dynamicState && other.dynamicState) *dynamicState = *other.dynamicState;
  fixture = ownFixture;
  // The other's write goes through its own manager: the next tick takes ours.
  plainOutputOf = nullptr;
  plainGeneration = 0;
  // The copied entries point at the other parameter's records and must not be used from here.
  std::fill(std::begin(mixLayers), std::end(mixLayers), nullptr);
  mixActive = 0;
  outputDirty = 0;
}

void LParam::Output() {
  if (outputMgr) outputMgr->Output();
}

int LParam::HandleInstruction(const VMsg&, int) {
  return 0;
}

void LParam::OutputTimingIndex(uint16_t value, uint8_t index) {
  // Byte 255 reads as 0 hundredths, just like byte 0, so mode 2 carries the wish for a direct
  // write to the manager's OutputTimed. It must be set before that call.
  outputMode = index == 255 ? 2 : 1;
  OutputTimed(value, TimingByteHundredths(index));
}

void LParam::OutputTimed(uint16_t, int32_t) {}
void LParam::Reserved8() {}

int LParam::WriteIntensityExtras(VByteCursor&) {
  return 0;
}
void LParam::WriteIntensityChange(VByteCursor&) {}
void LParam::ReadIntensityTimes(VByteCursor&, uint8_t) {}

// Stored entries, instructions and recorded states.
void LParam::ChangeMask() {
  // Replaces whatever flags were pending. Effects add the bit of value 8 (87 to 95, 23 to 31), and
  // intensity adds the one of value 64 (23 to 87).
  if (IsIntensity())
    changeFlags = hasEffects ? 95 : 87;
  else
    changeFlags = hasEffects ? 31 : 23;
}

// The numbers in the low bytes must match, so the owner can change in its high byte alone: 0x0005
// may become 0x0205, but a record of submaster 6 stays as it is.
void LParam::AdoptOwner(uint16_t owner) {
  ParamValueRecord& r = *activeRecord;
  if ((r.ownerSub & 0xFF) != (owner & 0xFF)) return;
  r.ownerSub = owner;
  r.mixSub = owner;
}

void LParam::SetOwner(uint8_t sourceConsole, uint16_t owner) {
  ParamValueRecord& r = *activeRecord;
  r.sourceConsole = sourceConsole;
  r.ownerSub = owner;
  // Without a running effect the record keeps the submaster it was mixed under.
  if (runningEffect.kind != kEffectNone && runningEffect.kind != kEffectKeep) r.mixSub = owner;
}

uint16_t LParam::OutputValue() const {
  return currentOutput;
}

int LParam::Reserved28() {
  return 0;
}
void LParam::Reserved30() {}

// At rest the record's level is taken as it stands. During a move the offset is subtracted: output
// 120 with offset 20 gives 100. The sum is signed so that a result below 0 reaches the lower limit
// instead of wrapping.
uint16_t LParam::LevelWithoutOffset() const {
  if (runningEffect.offset == 0) return currentOutput;
  int32_t v = targetOutput == currentOutput ? activeRecord->level : currentOutput - runningEffect.offset;
  v = std::max<int32_t>(v, lowLimit);
  v = std::min<int32_t>(v, highLimit);
  return static_cast<uint16_t>(v);
}

void LParam::SetManualLevel(int level, TaggedTime fade) {
  const PlaybackContext& ctx = gPlaybackContext;
  SelectLayer(false);
  ParamValueRecord& r = *activeRecord;
  // A level set by hand ends the stored effect. The preset reference goes only if it was live, the
  // palette reference in any case.
  if (r.effect.kind != kEffectNone) {
    r.effect.kind = kEffectNone;
    r.effect.offset = 0;
    if (r.refLive) r.presetRef = 0;
    r.paletteRef = 0;
    changeFlags |= kChangeEffect;
  }
  PlanMove(static_cast<uint16_t>(std::clamp(level, 0, 0xFFFF)), kTaggedNoTime, fade, ctx.timingMode);
  // The active cue describes what drives the output, so a change to a covered layer leaves it
  // alone.
  if (IsTopLayerActive()) activeCueRef = 0;
  r.cueRef = 0;
  r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  r.ownerSub = r.mixSub = ctx.submaster;
  DeselectLayer(false);
}

uint16_t LParam::SubmasterLevelPercent() {
  const int s = gPlaybackContext.submaster;
  const uint8_t L = SubmasterLayer(s);
  // A layer below the top does not show in the output, so its own level is used. storedLevel keeps
  // the result for RestoreSubmasterLevel.
  uint32_t v = L < topLayer ? layers[L].level : currentOutput;
  if (!IsIntensity()) {
    layers[L].storedLevel = static_cast<uint16_t>(v);
    return static_cast<uint16_t>(v);
  }
  v = std::min<uint32_t>(v * SubmasterFader(s) / 255, 255);
  const uint16_t percent = static_cast<uint16_t>((v * 100 + 127) / 255);
  layers[L].storedLevel = percent;
  return percent;
}

void LParam::RestoreSubmasterLevel(TaggedTime fade) {
  const PlaybackContext& ctx = gPlaybackContext;
  const int s = ctx.submaster;
  const uint8_t L = SubmasterLayer(s);
  if (IsIntensity()) {
    // Another submaster may have taken over since the level was stored, and then its value must
    // stay.
    if (ownerOf(*activeRecord) == (s & 0xFF)) SetManualLevel(layers[L].storedLevel, fade);
    return;
  }
  if (ownerOf(layers[L]) != (s & 0xFF)) return;
  SelectLayer(false);
  ParamValueRecord& r = *activeRecord;
  const bool drives = IsTopLayerActive();
  bool done = false;
  if (drives) {
    // Target and output must both match. A move still on its way is planned again with the given
    // fade.
    if (r.storedLevel == targetOutput && r.storedLevel == currentOutput) {
      done = true;
    } else {
      PlanMove(r.storedLevel, kTaggedNoTime, fade, ctx.timingMode);
      activeCueRef = 0;
    }
  } else if (r.level == r.storedLevel) {
    done = true;
  } else {
    // A covered layer changes silently: the level shows once the layers above are released.
    r.level = r.storedLevel;
  }
  if (!done) {
    // The value no longer comes from a cue or palette, so those links go. If nothing changed, they
    // stay.
    r.cueRef = 0;
    r.paletteRef = 0;
    r.refLive = 0;
    r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
    r.ownerSub = r.mixSub = ctx.submaster;
  }
  DeselectLayer(false);
}

void LParam::ClearAllRefs() {
  // Levels and inUse stay, so the output does not move. The scratch record is not touched.
  for (ParamValueRecord& r : layers) {
    r.ownerSub = r.mixSub = 0;
    r.cueRef = 0;
    r.paletteRef = 0;
    r.presetRef = 0;
    r.refLive = 0;
    r.sourceConsole = 0;
  }
  activeCueRef = 0;
  activeTagRef = 0;
}

void LParam::ClearCueRef(uint16_t cue) {
  ParamValueRecord& r = *activeRecord;
  // A match in either place clears both, and the record loses its owner with them.
  if (r.cueRef != cue && activeCueRef != cue) return;
  r.cueRef = 0;
  activeCueRef = 0;
  r.ownerSub = r.mixSub = 0;
}

void LParam::ClearTagRef(uint32_t tag) {
  ParamValueRecord& r = *activeRecord;
  if (r.tagRef != tag && activeTagRef != tag) return;
  r.tagRef = 0;
  activeTagRef = 0;
  r.ownerSub = r.mixSub = 0;
}

std::unique_ptr<CommBuffer> LParam::BuildParamMessage(uint8_t instruction, bool timesValid, bool effectValid,
                                                      const ParamMask128& mask, bool fromFixture) {
  const ParamValueRecord& r = *activeRecord;
  const uint8_t id = fromFixture ? kMsgCopyChannelToMac : kCmdCopyChannel;
  const uint16_t source = fromFixture && fixture ? fixture->consoleNumber : 0;
  auto m = std::make_unique<CommBuffer>(
      id, kCopyChannelSubcode, source,
      static_cast<uint16_t>(kConsoleAddressBase + gPlaybackContext.sourceConsole));
  m->SetLength(kCopyChannelLength);
  uint16_t flags = 4;
  if (timesValid) flags |= 0x100;
  if (effectValid) flags |= 0x200;
  uint16_t kind = 0, value = 0;
  // A parameter outside the mask still gets its times and level sent, but with kind and value 0.
  if (mask.Test(paramIndex)) {
    // The strongest reference wins: palette, then preset, then the bare level. Palette 12 on a
    // colour goes out as kind 4 with value 12, and palette 1005 on another parameter as kind 5
    // with value 5.
    if (r.paletteRef >= 1 && r.paletteRef <= kLastColorPalette) {
      if (IsColorGroupIndex(paramIndex)) {
        kind = 4;
        value = r.paletteRef;
      } else {
        kind = 5;
        value = static_cast<uint16_t>(r.paletteRef - kSecondPaletteBase);
      }
    } else if (r.presetRef != 0) {
      kind = 3;
      value = r.presetRef & kPresetNumberMask;
    } else {
      kind = 1;
      value = r.level;
    }
  }
  m->PutWord(0, instruction);
  m->PutWord(2, 0);
  m->PutWord(4, flags);
  m->PutWord(6, value);
  m->PutWord(8, kind);
  m->PutWord(10, 0);
  m->PutWord(12, 0);
  m->PutWord(14, fixture ? fixture->profileNumber : 0);
  m->PutWord(16, r.delay);
  m->PutWord(18, r.fade);
  m->PutWord(20, r.effect.kind);
  m->PutWord(22, static_cast<uint16_t>(r.effect.period));
  m->PutWord(24, static_cast<uint16_t>(r.effect.size));
  // Flags and start phase share one word, so their bits must not overlap.
  m->PutWord(26, static_cast<uint16_t>(r.effect.flags | r.effect.startPhase));
  m->PutWord(30, kTaggedNoTime);
  m->PutWord(32, kTaggedNoTime);
  // The level goes along even when the value above is a reference.
  m->PutWord(34, r.level);
  return m;
}

// ---- Layers ----

bool LParam::IsTopLayerActive() const {
  // Tells whether a change to the active record shows in the output. Besides the top layer and the
  // scratch record, that holds for a lower layer if one above it mixes with its fader below full,
  // since the lower one then shows through.
  if (activeRecord == &layers[topLayer] || activeRecord == &scratch) return true;
  const uint8_t L = SubmasterLayer(mixerOf(*activeRecord));
  if (L >= kTopLayerMax) return false;
  for (int i = L + 1; i < kLayerCount; ++i) {
    const ParamValueRecord& r = layers[i];
    if (!r.inUse) continue;
    const uint8_t s = ownerOf(r);
    if (SubmasterMixes(s) && SubmasterFader(s) != 255) return true;
  }
  return false;
}

// Calls may nest: the outermost one picks the layer and the inner ones just count, so each needs
// its DeselectLayer. The scratch record takes no part in the count and stays active until
// ReleaseLayer pushes it or ResetToBaseLayer drops it.
void LParam::SelectLayer(bool useScratch) {
  if (useScratch) {
    activeRecord = &scratch;
    scratch.inUse = 1;
    scratchActive = 1;
    return;
  }
  const int s = gPlaybackContext.submaster;
  if (selectDepth == 0 && IsSubmasterNumber(s)) {
    const uint8_t L = SubmasterLayer(s);
    int c = topLayer;
    // Finds the lowest layer this submaster already owns or mixes. If there is none, the top layer
    // stands in and the held test below sorts it out.
    for (int i = 0; i < kLayerCount; ++i) {
      if (layers[i].inUse && (ownerOf(layers[i]) == s || mixerOf(layers[i]) == s)) {
        c = i;
        break;
      }
    }
    const ParamValueRecord& rc = layers[c];
    const bool held = (L != c && ownerOf(rc) == s) || mixerOf(rc) == s;
    const bool allowed = (SubmasterMixes(s) && mixerOf(rc) == s) || !IsIntensity() ||
                         (gConsoleTable.engineOptions & kEngineOptionIntensityMoves);
    if (held && allowed) {
      // The submaster's layer has moved, and the old one is given up in DeselectLayer. From 5 to
      // 2, layer 5 may be driving the output and needs a full release; from 3 to 6, layer 3 is
      // covered and is just marked unused. Layer 0 can never be above another, so 0 can mean no
      // release.
      pendingReleaseLayer = L < c ? static_cast<uint8_t>(c) : 0;
      pendingClearLayer = c < L ? static_cast<uint8_t>(c) : kNoPendingClear;
    }
    topLayer = std::max(topLayer, L);
    activeRecord = &layers[L];
    layers[L].inUse = 1;
  }
  ++selectDepth;
}

void LParam::DeselectLayer(bool useScratch) {
  if (useScratch) return;
  if (selectDepth == 1) {
    // Must come before the release, which may move activeRecord further down.
    activeRecord = &layers[topLayer];
    if (pendingReleaseLayer != 0) {
      const uint8_t layer = pendingReleaseLayer;
      pendingReleaseLayer = 0;
      ReleaseLayer(gPlaybackContext.submaster, layer, false, kTaggedNoTime);
    }
    if (pendingClearLayer <= kTopLayerMax) {
      layers[pendingClearLayer].inUse = 0;
      pendingClearLayer = kNoPendingClear;
    }
  }
  // A call too many leaves the depth at 0.
  if (selectDepth > 0) --selectDepth;
  // While a scratch record is active it takes precedence over the layers again.
  if (scratchActive) activeRecord = &scratch;
}

void LParam::ResetToBaseLayer() {
  // The marks are cleared before the copy, so the base layer ends up not in use either. The copy
  // carries the current value down, whichever record held it.
  for (int i = 0; i <= topLayer; ++i) layers[i].inUse = 0;
  scratch.inUse = 0;
  scratchActive = 0;
  if (activeRecord != &layers[0]) layers[0] = *activeRecord;
  activeRecord = &layers[0];
  topLayer = 0;
}

void LParam::SetPlaybackValue(uint16_t level, TaggedTime delay, TaggedTime fade, uint16_t submaster,
                              uint32_t tag) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (submaster != 0) {
    // SelectLayer goes by the submaster in gPlaybackContext, not by the argument, so the two
    // should agree.
    SelectLayer(false);
    ParamValueRecord& r = *activeRecord;
    r.level = level;
    r.delay = delay;
    r.fade = fade;
    r.ownerSub = r.mixSub = submaster;
    PlanMove(level, delay, fade, ctx.timingMode);
    if (IsTopLayerActive()) activeTagRef = tag;
    r.tagRef = tag;
    DeselectLayer(false);
    return;
  }
  ParamValueRecord& r = *activeRecord;
  // With no submaster in the context, an owner that has a high byte is kept: 0x0203 stays, 0x0003
  // becomes 0.
  if (ctx.submaster != 0 || (r.ownerSub >> 8) == 0) r.ownerSub = r.mixSub = ctx.submaster;
  SetGoal(level, delay, fade, false);
  // Comes last because it copies the active record to layer 0, and with it the owner set above.
  ResetToBaseLayer();
}

void LParam::ClearLayersAndRefs() {
  const PlaybackContext& ctx = gPlaybackContext;
  // Written before the reset so that the copy takes it to layer 0.
  activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  effectsPaused = 0;
  if (fixture) fixture->downloadPending = 0;
  activeRecord->cueRef = 0;
  ResetToBaseLayer();
  ParamValueRecord& r = layers[0];
  if (ctx.submaster != 0 || (r.ownerSub >> 8) == 0) r.ownerSub = r.mixSub = 0;
  r.refLive = 0;
  r.paletteRef = 0;
}

void LParam::ClearLayerOwners() {
  for (ParamValueRecord& r : layers) {
    // Removes the submaster number and keeps the high byte: 0x0203 becomes 0x0200.
    r.ownerSub &= 0xFF00;
    r.mixSub &= 0xFF00;
  }
}

// Returns 1 when the defaults were stored or match, 0 when they differ or there is no dynamic
// state to hold them. With compare set nothing is changed.
int LParam::CheckProfileDefaults(const ParamDynamicState& defaults, bool compare) {
  if (!dynamicState) {
    ConsoleTextf(2, "invalid param defaults for param id %d", paramIndex);
    return 0;
  }
  if (!compare) {
    *dynamicState = defaults;
    return 1;
  }
  const bool same =
      dynamicState->lowLimit == defaults.lowLimit && dynamicState->highLimit == defaults.highLimit &&
      std::equal(std::begin(dynamicState->spare), std::end(dynamicState->spare), defaults.spare);
  if (same) return 1;
  ConsoleTextf(2, "lights' defaults param id %d does not match show file", paramIndex);
  return 0;
}

// Gives up a layer and falls back to the next one in use below it. Returns 1 only if none was left
// and layer 0 took over; 0 covers a fallback as well as a layer that was not found, not owned or
// covered.
int LParam::ReleaseLayer(uint16_t s, uint8_t layer, bool pushScratch, TaggedTime time, bool* fadingOut) {
  PlaybackContext& ctx = gPlaybackContext;
  if (fadingOut) *fadingOut = false;
  ParamValueRecord* released;
  int releasedIndex;
  if (pushScratch) {
    scratch.inUse = 0;
    scratchActive = 0;
    // The layer above the top one takes the pushed record; there is none
    // above layer 10.
    topLayer = std::min<uint8_t>(static_cast<uint8_t>(topLayer + 1), kTopLayerMax);
    released = activeRecord;
    released->ownerSub = released->mixSub = 0;
    // The search below starts one under this index. With top layer 4 raised to 5, it begins at the
    // old top layer 4.
    releasedIndex = topLayer;
  } else {
    int index = -1;
    // A number above the highest layer means that the layer is to be looked up by its owner.
    if (layer <= kTopLayerMax) {
      index = layer;
    } else {
      for (int i = 0; i < kLayerCount; ++i) {
        if (layers[i].inUse && ownerOf(layers[i]) == (s & 0xFF)) {
          index = i;
          break;
        }
      }
      if (index < 0) return 0;
    }
    ParamValueRecord& r = layers[index];
    if (!r.inUse || ownerOf(r) != (s & 0xFF)) return 0;
    r.inUse = 0;
    // A covered layer did not drive the output, so marking it unused is enough.
    if (index != topLayer) return 0;
    r.ownerSub = r.mixSub = 0;
    released = &r;
    releasedIndex = index;
  }

  int found = -1;
  for (int i = releasedIndex - 1; i >= 0; --i) {
    if (layers[i].inUse) {
      found = i;
      break;
    }
  }

  if (found < 0) {
    // Keeps the last values in the base layer, so the parameter holds its level instead of
    // jumping.
    if (released != &scratch && released != &layers[0]) layers[0] = *released;
    topLayer = 0;
    activeRecord = &layers[0];
    // The given time applies only to a level of 0, and only if the caller asked to be told about
    // it.
    if (fadingOut && time != kTaggedNoTime && layers[0].level == 0) {
      *fadingOut = true;
      PlanMove(0, kTaggedNoTime, time, ctx.timingMode);
    }
    return 1;
  }

  topLayer = static_cast<uint8_t>(found);
  // The top layer moves down, but activeRecord and the output stay where they are.
  if (noFallback) return 0;
  const ParamValueRecord before = *released;
  activeRecord = &layers[found];
  ParamValueRecord& f = layers[found];
  if (f.delay != before.delay || f.fade != before.fade) changeFlags |= kChangeFade;
  if (EffectsDiffer(f.effect, before.effect)) changeFlags |= kChangeEffect;
  uint16_t previousLevel = 0;
  uint8_t previousMode = 0;
  // Switches the shared context to the submaster of the layer below, because PlanMove has to run
  // at that one's rate and timing mode. The previous values come back through the two pointers and
  // are restored after the move is planned.
  RefreshSubmasterRate(ownerOf(f), &previousLevel, &previousMode);
  if (fadingOut && time != kTaggedNoTime && f.level == 0) {
    *fadingOut = true;
    PlanMove(f.level, kTaggedNoTime, time, ctx.timingMode);
  } else {
    PlanMove(f.level, f.delay, f.fade, ctx.timingMode);
  }
  ctx.lastSubmasterLevel = previousLevel;
  // The level is a percentage: 100 gives the normal rate, 50 half of it.
  ctx.rate = static_cast<uint16_t>(uint32_t{previousLevel} * kNormalRate / 100);
  ctx.timingMode = previousMode;
  activeCueRef = f.cueRef;
  activeTagRef = f.tagRef;
  return 0;
}

uint16_t LParam::ComputeOutput() {
  int32_t t = LevelWithOffset();
  // When mixing is switched off, the tables are emptied once so that no old blend is reused when
  // it comes back on.
  if (gMixingSwitch)
    t = MixLayers(t);
  else if (mixActive)
    ResetMixTables();
  targetOutput = t;
  return static_cast<uint16_t>(t);
}

int32_t LParam::MixLayers(int32_t level) {
  int governing = mixerOf(*activeRecord);
  if (IsIntensity()) {
    // For intensity the highest recalled layer decides whether to mix, even if it lies above the
    // active record.
    for (int i = kTopLayerMax; i >= 0; --i) {
      const int s = mixerOf(layers[i]);
      if (layers[i].inUse && IsSubmasterNumber(s) && gSubmasterTable[static_cast<size_t>(s)].recalledFlag) {
        governing = s;
        break;
      }
    }
  }
  if (!SubmasterMixes(governing)) {
    if (mixActive) ResetMixTables();
    return level;
  }
  mixActive = 1;

  const ParamValueRecord* taken[kLayerCount];
  int32_t levels[kLayerCount];
  int16_t faders[kLayerCount];
  int n = 0;
  const int start = IsIntensity() ? kTopLayerMax : topLayer;
  // Collects layers from the top down and stops after the first that does not mix, because it
  // hides all below it.
  for (int i = start; i >= 0 && n < kLayerCount; --i) {
    const ParamValueRecord& r = layers[i];
    const int s = mixerOf(r);
    if (!r.inUse || !IsSubmasterNumber(s) || !gSubmasterTable[static_cast<size_t>(s)].recalledFlag) continue;
    const bool mixes = SubmasterMixes(s);
    const uint8_t fader = SubmasterFader(s);
    // The top entry uses the level passed in, which already has the effect offset. Lower ones use
    // their stored level.
    int32_t v = n == 0 ? level : r.level;
    // A non-mixing intensity layer is still dimmed by its fader: 200 at fader 128 counts as 100.
    if (IsIntensity() && !mixes) v = v * fader / 255;
    taken[n] = &r;
    levels[n] = v;
    faders[n] = static_cast<int16_t>(mixes ? fader : -2);  // -2: does not mix
    ++n;
    if (!mixes) break;
  }

  // If layers, levels and faders are the same as last time, the last result still holds.
  bool same = mixedLevel >= 0;
  for (int k = 0; k < kLayerCount && same; ++k) {
    if (k < n)
      same = mixLayers[k] == taken[k] && mixLevels[k] == levels[k] && mixFaders[k] == faders[k];
    else
      same = mixLayers[k] == nullptr;
  }
  if (same) return mixedLevel;

  // The output manager tests this flag: with it set, a fixture with a timing channel gets the
  // current output directly instead of a planned target.
  moveFlags |= kMoveEffectRuns;
  int32_t v = 0;
  uint16_t preset = 0;
  // Blends from the bottom up, each layer pulling the result towards its level by its fader. Over
  // 100, a layer of 200 at fader 128 gives 100 + 128 * 100 / 255 = 150. Fader 0 leaves both value
  // and preset alone, and a lowest layer that mixes starts from 0.
  for (int k = n - 1; k >= 0; --k) {
    const int16_t b = faders[k];
    if (b == -2 || b == 255) {
      v = levels[k];
      preset = taken[k]->presetRef;
    } else if (b > 0) {
      v = v + b * (levels[k] - v) / 255;
      preset = taken[k]->presetRef;
    }
  }
  for (int k = 0; k < kLayerCount; ++k) {
    mixLayers[k] = k < n ? taken[k] : nullptr;
    mixLevels[k] = k < n ? levels[k] : -1;
    mixFaders[k] = k < n ? faders[k] : int16_t{-1};
  }
  mixedLevel = v;
  mixedPresetRef = preset;
  return v;
}

void LParam::ReportMove(const char* message) const {
  static uint16_t suppressed = 0;
  // The counter is shared by all parameters and wraps at 65536, so the first call reports and then
  // one in every 65536.
  if (suppressed++ != 0) return;
  const ParamValueRecord& r = *activeRecord;
  char text[160];
  int n = std::snprintf(text, sizeof text, "%s%s%s", message,
                        gPlaybackContext.recallKind == kRecallCue ? ", storing " : ", recalling ",
                        ParamShortLabel(paramIndex));
  if (n < 0) return;
  auto append = [&](const char* format, int value) {
    // snprintf returns the length it wanted, so n can pass the end of the buffer. Without this
    // test the next write would start outside it.
    if (static_cast<size_t>(n) >= sizeof text) return;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), format, value);
  };
  if (r.paletteRef)
    append(", Palette %d", r.paletteRef);
  else if (r.presetRef)
    append(", Preset %d", r.presetRef);
  if (cueNumber) append(", \\I%d", cueNumber);
  ConsoleText(text, 2);
  VLogFormat(2, "fixture %d: %s", fixture ? fixture->consoleNumber : 0, text);
}

// ---- Generic parameter ----

namespace {

void adoptManager(LParam& p, GenOutputMgr* mgr) {
  if (!mgr) {
    ConsoleText("All parameters must have an output manager", 0);
    VLogFormat(2, "parameter %d (%s) has no output manager: it will write nothing", p.paramIndex + 1,
               ParamShortLabel(p.paramIndex));
    return;
  }
  p.outputMgr = mgr;
  // Must be set before AttachFixture, which reads the parameter's index and, for intensity, casts
  // the parameter itself.
  mgr->param = &p;
  mgr->AttachFixture(p.fixture);
}

}  // namespace

GenParam::GenParam(const ParamSetup& s)
    : LParam(s.paramIndex, s.wheelStep, s.options, s.resolution, s.fixture, s.hasEffects != 0) {
  // The low limit of an intensity is kept in percent, that of other parameters in raw units: a low
  // value of 51 gives 20 for intensity and 51 elsewhere.
  lowLimit =
      paramIndex == kIndexIntensity ? static_cast<uint16_t>(uint32_t{s.lowValue} * 100 / 255) : s.lowValue;
  adoptManager(*this, s.outputManager);
}

GenParam::~GenParam() = default;

void GenParam::OutputTimed(uint16_t value, int32_t hundredths) {
  if (outputMgr) outputMgr->OutputTimed(value, hundredths);
}

// ---- Intensity ----

GenParamInten::GenParamInten(const ParamSetup& s) : Intensity(s.fixture, s.passive != 0) {
  // Converts the raw low value to percent: 51 becomes 20.
  lowLimit = static_cast<uint16_t>(uint32_t{s.lowValue} * 100 / 255);
  adoptManager(*this, s.outputManager);
}

GenParamInten::~GenParamInten() = default;

void GenParamInten::OutputTimed(uint16_t value, int32_t hundredths) {
  if (outputMgr) outputMgr->OutputTimed(value, hundredths);
}

}  // namespace kelm
