// The fixture base, the generic fixture and the DMX fixture with its
// start, douse and reset scripts.
#include "console/KelmFixture.h"

#include <algorithm>
#include <cstring>

#include "console/ConsoleEffect.h"
#include "console/ConsoleTable.h"
#include "console/DmxMergeFrame.h"
#include "console/PlaybackContext.h"
#include "console/TickInterval.h"
#include "core/VLogFrontEnds.h"

namespace kelm {

namespace {

constexpr int kLogError = 2;
constexpr int kLogInfo = 4;
constexpr int kEffectSetWords = 1000;
constexpr int kBaseMaskPositions = 24;
// Set in presetRef when the referenced preset holds no value for the parameter: preset 5 becomes
// 0x8005. CollectPresetUsage leaves such references out, while WritePresetRefs passes them on with
// the bit set.
constexpr uint16_t kMissingPresetFlag = 0x8000;
// Counted in script ticks; at 25 ms a tick it would be 300 seconds. RunDmxScript lets a new
// request break into a wait with this much or more left, and turns it away during a shorter one.
constexpr int32_t kInterruptibleWaitTicks = 12000;
// The top two bits give the kind of a script word: a slot write, a wait in ticks or a wait in
// seconds. In a write the high byte is the channel offset, 0 to 63, and the low byte the value. In
// a wait the low 14 bits are the count.
constexpr uint16_t kScriptKindMask = 0xC000;
constexpr uint16_t kScriptWrite = 0x0000;
constexpr uint16_t kScriptWait = 0x4000;
constexpr uint16_t kScriptLongWait = 0x8000;
constexpr uint16_t kScriptCountMask = 0x3FFF;
constexpr int32_t kLongestSaneWaitMs = 200000;
constexpr int kFramingFirst = 39;  // Frame1A, position of parameter id 40
constexpr int kFramingCount = 8;
constexpr uint8_t kDirectionBit = 0x01;
constexpr uint8_t kSnapBit = 0x04;
constexpr uint8_t kPriorityBit = 0x80;
constexpr uint8_t kHeldLevelDefault = 0x04;

// Parameters at position 18 and 24 to 29 are built without effects; ReadEntryEffect reports and
// refuses a stored effect for them.
bool hasEffectsIndex(int index) {
  return !(index == 18 || (index >= 24 && index <= 29));
}

uint8_t word1(const VMsg& m) {
  return m.Subcode();
}

}  // namespace

// ---- kelm::Fixture ----

Fixture::Fixture(bool isPassive, uint16_t id, uint16_t number)
    : fixtureId(id), passive(isPassive ? 1 : 0), consoleNumber(number) {
  // With both words at no time, the first record of a parameter that has no delay or fade can
  // leave the word out. The words carry over from one report to the next.
  reportCursor.delay = kTaggedNoTime;
  reportCursor.fade = kTaggedNoTime;
}

Fixture::~Fixture() {
  // A non-passive fixture owns the table that Initialise, DownloadEffectSets or CopyFrom
  // allocated. A passive one must not delete what it points to.
  if (!passive) delete[] effectSets;
  effectSets = nullptr;
}

void Fixture::Configure(uint8_t, uint8_t, uint8_t, uint16_t number) {
  consoleNumber = number;
}
uint8_t Fixture::ParamFlags(int) const {
  return 0;
}
void Fixture::OutputAll() {}
void Fixture::Reset(uint8_t) {}

void Fixture::ApplyIntensityCommand(const VMsg& m) {
  if (intensity) intensity->HandleInstruction(m, 1);
}

// Console ids start at 1 and slots at 0, so id 5 addresses params[4]. A missing parameter is
// ignored.
void Fixture::ApplyParamCommand(const VMsg& m, int id) {
  if (LParam* p = Param(id - 1)) p->ApplyParamInstruction(m);
}

void Fixture::ApplyParamCommandIfPresent(const VMsg& m, int id) {
  ApplyParamCommand(m, id);
}

void Fixture::ApplyShutterCommand(const VMsg&) {}
void Fixture::ApplyParam14Command(const VMsg&) {}
void Fixture::ApplyParam15Command(const VMsg&) {}
void Fixture::ApplyParam18Command(const VMsg&) {}
void Fixture::ApplyParam19Command(const VMsg&) {}
void Fixture::ApplyParam16Command(const VMsg&) {}
void Fixture::ApplyParam20Command(const VMsg&) {}
void Fixture::LampControl(const VMsg&) {}

bool Fixture::GetPanTiltState(uint16_t out[5]) const {
  const LParam* p = params[kIndexPan];
  const LParam* t = params[kIndexTilt];
  if (!p || !t) return false;
  out[0] = consoleNumber;
  out[1] = p->resolution;
  out[2] = p->currentOutput;
  out[3] = t->resolution;
  out[4] = t->currentOutput;
  return true;
}

void Fixture::Resume() {}
const GenericProfileTable* Fixture::GetGenericProfile() const {
  return nullptr;
}
void Fixture::SetGenericProfile(const GenericProfileTable*) {}

void Fixture::StartFocusEffect(int paramIndex) {
  if (focus3D) focus3D->StartTriangleEffect(paramIndex);
}
void Fixture::PairFocusEffects(int paramIndex) {
  if (focus3D) focus3D->PairPanTiltEffects(paramIndex);
}

void Fixture::RecallPreset(int paramIndex, uint16_t preset) {
  ApplyReferencedPreset(paramIndex, preset);
}
void Fixture::RecallPalette(int, uint16_t, int) {}
void Fixture::FurtherRecall(int, uint16_t) {}
void Fixture::ReferenceOperation(int) {}

// Narrows the wanted mask to one parameter through its filter code and lets ApplyPresetReference
// walk as far as that position. Code 0 means that the filter does not hold the parameter, and
// nothing happens.
void Fixture::ApplyReferencedPreset(int paramIndex, uint16_t preset) {
  if (paramIndex < 0 || paramIndex >= kFixtureParamSlots) return;
  ParamMask128 wanted;
  const uint16_t code = filter.codes[paramIndex];
  if (code == 0) return;
  wanted.bytes[code >> 8 & 0x0F] = static_cast<uint8_t>(code & 0xFF);
  ApplyPresetReference(preset, wanted, 0, static_cast<uint8_t>(paramIndex), 0);
}

// Passes the framing values round among the eight blades. The table entry for a blade is the
// 1-based blade whose old output it takes: with code 55, blade 1 takes the value of blade 7, blade
// 2 that of 8 and blade 3 that of 1. Codes 51 and 52 run round the other way. Another code does
// nothing.
void Fixture::PermuteFraming(int, uint8_t code, int16_t) {
  static constexpr uint8_t k55[kFramingCount] = {7, 8, 1, 2, 3, 4, 5, 6};
  static constexpr uint8_t k52[kFramingCount] = {6, 5, 4, 3, 2, 1, 8, 7};
  static constexpr uint8_t k51[kFramingCount] = {2, 1, 8, 7, 6, 5, 4, 3};
  const uint8_t* order = code == 55 ? k55 : code == 52 ? k52 : code == 51 ? k51 : nullptr;
  if (!order) return;
  LParam* blades[kFramingCount];
  uint16_t old[kFramingCount];
  // Read the eight outputs before moving a blade, since later blades need values that the second
  // loop has by then replaced. A missing blade ends the method while nothing has moved yet.
  for (int k = 0; k < kFramingCount; ++k) {
    blades[k] = params[kFramingFirst + k];
    if (!blades[k]) return;
    old[k] = blades[k]->currentOutput;
  }
  for (int k = 0; k < kFramingCount; ++k) {
    LParam& p = *blades[k];
    const ParamValueRecord& r = *p.activeRecord;
    p.SetGoal(old[order[k] - 1], r.delay, r.fade, false);
    p.Output();
  }
}

void Fixture::Initialise(uint32_t) {
  defaultsWanted = 1;
  effectSetsWanted = 1;
  defaultsState = 0;
  if (!effectSets) effectSets = new uint16_t[kEffectSetWords]();
  if (intensity) intensity->InitCurve();

  FunctionFilter f;
  int n = 0;
  uint32_t base = 0;
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    if (!params[i]) continue;
    f.presentMask.Set(i);
    // Present parameters get consecutive bits, filled from the last mask byte backwards: the first
    // has code 0x0F01 (byte 15, bit 0), the ninth 0x0E01. The bit part is nonzero, which leaves
    // code 0 free to mean that a slot has no parameter.
    const int byte = 15 - n / 8;
    const uint8_t bit = static_cast<uint8_t>(1u << (n % 8));
    f.codes[i] = static_cast<uint16_t>(byte << 8 | bit);
    f.allMask.bytes[byte] |= bit;
    // The base mask goes by slot position, not by filter code, and leaves out the 3D focus.
    if (i < kBaseMaskPositions && i != kIndexFocus3D) base |= 1u << i;
    ++n;
  }
  static_assert(kFixtureParamSlots <= 126, "every parameter gets a filter code");
  f.baseMask = __builtin_bswap32(base);
  f.highestIndex = highestIndex;
  // Whole bytes needed for the parameters present, with three more bits in the extended size: 22
  // parameters take 3 bytes plain and 4 extended.
  f.maskBytes = static_cast<uint16_t>((n + 7) / 8);
  f.extendedBytes = static_cast<uint16_t>((n + 3 + 7) / 8);
  filter = f;

  for (LParam* p : params)
    if (p) p->InitDynamicState();
}

// Stops effects on the parameters named by a filter-coded mask. The intensity is left alone when
// another submaster holds it, which is when the high byte of ownerSub is set and its number
// differs from a nonzero context.
void Fixture::ProcessChangedParams(const ParamMask128& mask) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (intensity && filter.InMask(kIndexIntensity, mask)) {
    const ParamValueRecord& r = *intensity->activeRecord;
    const bool otherOwner =
        (r.ownerSub >> 8) != 0 && ctx.submaster != 0 && (r.ownerSub & 0xFF) != ctx.submaster;
    if (!otherOwner) intensity->StopIntensityEffects();
  }
  for (int i = 1; i <= highestIndex && i < kFixtureParamSlots; ++i)
    if (params[i] && filter.InMask(i, mask)) params[i]->StopWaveEffect(true);
  changePending = 0;
}

// Limits the log to one line per position and message. A new messageSerial empties the set of
// reported positions, so a preset that lacks several values still gets a line for each of them.
bool Fixture::FirstReportOfMessage(int position) {
  const uint8_t serial = gPlaybackContext.messageSerial;
  if (reportedSerial != serial) {
    reportedSerial = serial;
    reportedMissing = ParamMask128{};
  }
  if (reportedMissing.Test(position)) return false;
  reportedMissing.Set(position);
  return true;
}

void Fixture::MarkMissingFromPreset(LParam& p, uint16_t preset) {
  p.SelectLayer(false);
  p.activeRecord->presetRef = static_cast<uint16_t>(preset | kMissingPresetFlag);
  p.activeRecord->paletteRef = 0;
  p.DeselectLayer(false);
}

// Reads the entries behind entryCursor in slot order, up to lastPosition. presetPosition remembers
// how far the cursor has come, so a later call goes on where this one stopped. Entries carry no
// slot number: one that is stored but not wanted still has to be parsed with SkipValueEntry, or
// the next parameter would read its bytes.
void Fixture::ApplyPresetReference(uint16_t preset, const ParamMask128& wanted, int, uint8_t lastPosition,
                                   uint8_t flag) {
  const bool blind = (flag & kPresetIntoBlind) != 0;
  const PlaybackContext& ctx = gPlaybackContext;
  uint16_t n = preset;
  // A different number does not open another preset here. The one in progress is continued under
  // its own number, or the call ends when there is none.
  if (preset != presetInProgress || presetPosition > lastPosition) {
    if (presetInProgress == 0) return;
    n = presetInProgress;
  } else if (preset == 0) {
    return;
  }
  // Nothing to read without the preset's entries.
  if (!entryCursor.block) return;
  // Missing values are logged and marked for submaster recalls; in other recalls a parameter that
  // the preset lacks keeps its references.
  const bool askMissing = ctx.recallKind == kRecallSubmaster;
  auto stored = [&](int i) { return filter.InMask(i, presetStoredMask); };
  auto want = [&](int i) { return filter.InMask(i, wanted); };

  if (presetPosition == 0) {
    if (intensity) {
      if (stored(kIndexIntensity)) {
        if (want(kIndexIntensity))
          intensity->ReadPresetEntry(entryCursor, n, 0, blind);
        else
          intensity->SkipValueEntry(entryCursor);
      } else if (want(kIndexIntensity) && askMissing) {
        if (FirstReportOfMessage(kIndexIntensity))
          ConsoleTextf(kLogInfo, "\\I%d: Intensity not stored in referenced Preset %d", cueNumber, n);
        MarkMissingFromPreset(*intensity, n);
      }
    }
    presetPosition = 1;
  }
  // The group is read in one go even when lastPosition is just pan. presetPosition then moves past
  // the 3D slot, so the loop below starts with the plain parameters. Without a 3D focus, pan and
  // tilt go through that loop one by one.
  if (lastPosition >= 1 && presetPosition <= kIndexFocus3D && focus3D) {
    // The pan/tilt/3D group reads as one, in positions.
    ParamMask128 storedPositions, wantedPositions;
    for (int i = kIndexPan; i <= kIndexFocus3D; ++i) {
      storedPositions.Set(i, stored(i));
      wantedPositions.Set(i, want(i));
    }
    const bool missing = focus3D->ApplyPresetEntries(entryCursor, n, storedPositions, wantedPositions, blind);
    if (missing && askMissing) {
      if (FirstReportOfMessage(kIndexPan))
        ConsoleTextf(kLogInfo, "\\I%d: Pan/Tilt not available from referenced Preset %d", cueNumber, n);
      if (LParam* p = params[kIndexPan]) MarkMissingFromPreset(*p, n);
    }
    presetPosition = kIndexFocus3D + 1;
  }
  for (int i = std::max<int>(presetPosition, 1); i <= lastPosition && i < kFixtureParamSlots; ++i) {
    // Advance before reading. The entry may itself refer to a preset, and ReadPresetEntry then
    // comes back to this method for slot i. With the position already at i + 1 that inner call
    // finds nothing to read, and the cursor stays in step.
    presetPosition = static_cast<uint8_t>(i + 1);
    LParam* p = params[i];
    if (!p || p == focus3D) continue;
    if (stored(i)) {
      if (want(i))
        p->ReadPresetEntry(entryCursor, n, 0, blind);
      else
        p->SkipValueEntry(entryCursor);
    } else if (want(i) && askMissing) {
      if (FirstReportOfMessage(i))
        ConsoleTextf(kLogInfo, "\\I%d: %s not available from referenced Preset %d", cueNumber,
                     ParamShortLabel(i), n);
      MarkMissingFromPreset(*p, n);
    }
  }
}

// Counts the current step of each submaster's effect down by one tick and starts the next step
// when the time is used up. A nonzero holdFlags halts them together; a frozen or manually rated
// submaster keeps the time it has left.
void Fixture::RunEffectTimers() {
  if (holdFlags != 0) return;
  const uint32_t tick = gTickInterval.countdownMs;
  for (int s = 1; s <= kSubmasterCount; ++s) {
    const uint32_t bit = 1u << (s - 1);
    if (!(effectTimerMask & bit)) continue;
    const SubmasterState& e = gSubmasterTable[static_cast<size_t>(s)];
    if (e.frozen || e.manualRate) continue;
    SubmasterEffectState& st = submasterEffect[s];
    if (tick < st.timeLeftMs) {
      st.timeLeftMs -= tick;
      continue;
    }
    st.timeLeftMs = 0;
    // Clear the bit before running the step. RunEffectStep sets it again when the new step has a
    // time, and clearing it afterwards would end the sequence there.
    effectTimerMask &= ~bit;
    // RunEffectStep takes the rate and the permitted owner from the playback context, so this
    // submaster has to be in place first.
    SetSubmasterContext(s);
    RunEffectStep(s, 0);
  }
}

void Fixture::RunEffectStep(int s, int trigger) {
  constexpr uint8_t kNoAction = 129;
  constexpr uint8_t kRecallPresetAction = 130;
  constexpr uint8_t kRestoreLevelsAction = 134;
  constexpr uint32_t kShortestStepMs = 60;
  if (!IsSubmasterNumber(s)) return;
  SubmasterState& e = gSubmasterTable[static_cast<size_t>(s)];
  const int count = e.StepCount();
  if (count <= 0 || !e.steps) return;
  SubmasterEffectState& st = submasterEffect[s];
  const int last = std::min(static_cast<int>(e.endStep), count - 1);
  // Steps run in order and wrap after the effect's end step.
  int next = trigger >= 1 ? trigger - 1 : st.running ? st.step + 1 : 0;
  // Trigger 3 asks for index 2, while trigger 0 goes on from the current step or begins at 0 when
  // the effect was not running. With last at 4, index 5 wraps to 0, and so does a trigger beyond
  // the end.
  if (next > last || next < 0) next = 0;
  st.step = static_cast<uint16_t>(next);
  st.running = 1;
  const SubmasterEffectStep& step = e.steps[next];
  TaggedTime time = StepTime(e, step);
  if (time == 0) time = kTaggedNoTime;

  ParamMask128 mask;
  std::memcpy(mask.bytes, e.effectParamMask, sizeof mask.bytes);
  const uint16_t context = gPlaybackContext.submaster;
  // Levels are set or restored on a parameter that is in the effect's mask and belongs to nobody
  // or to this submaster. One held by another submaster is passed over.
  auto mayDrive = [&](int position) {
    const LParam* p = params[position];
    if (!p || !mask.Test(position)) return false;
    const int owner = p->activeRecord->ownerSub & 0xFF;
    return owner == 0 || owner == context;
  };
  // Up to three actions, ended early by code 0. Codes 1 to 58 set a level on the parameter with
  // that id, 131 and 132 are accepted and do nothing, and an unknown code is logged and ends the
  // list.
  if (step.actions[0] != kNoAction) {
    for (int k = 0; k < 3; ++k) {
      const uint8_t code = step.actions[k];
      const uint16_t argument = step.arguments[k];
      if (code == 0) break;
      if (code >= 1 && code <= 58) {
        if (mayDrive(code - 1)) params[code - 1]->SetManualLevel(argument, time);
      } else if (code == kRecallPresetAction) {
        ApplyPresetReference(argument, filter.allMask, 0, highestIndex, 0);
      } else if (code == kRestoreLevelsAction) {
        for (int i = 0; i < kFixtureParamSlots; ++i)
          if (mayDrive(i)) params[i]->RestoreSubmasterLevel(time);
      } else if (code != 131 && code != 132) {
        ConsoleTextf(kLogError, "invalid effect action code %x", code);
        break;
      }
    }
  }
  // A faster rate shortens the step: at twice kNormalRate, 1000 ms become 500, and 100 ms become
  // 50, which the floor lifts to 60. Rate 0 leaves the time unscaled instead of dividing by it. A
  // step without a time leaves the timer bit clear, so the timers do not move the effect on.
  if (step.stepTimeMs > 0) {
    uint64_t ms = static_cast<uint32_t>(step.stepTimeMs);
    const uint16_t rate = gPlaybackContext.rate;
    if (rate != 0 && rate != kNormalRate) ms = ms * kNormalRate / rate;
    st.timeLeftMs = static_cast<uint32_t>(std::max<uint64_t>(ms, kShortestStepMs));
    effectTimerMask |= 1u << (s - 1);
  }
}

// Pan, tilt, 3D and ids 57 to 59 go to the 3D focus as one group. Without a focus, ids 2 and 3 are
// handled as plain parameters and the rest of the group is dropped. Ids outside 1 to
// kFixtureParamSlots are ignored.
void Fixture::RouteParamInstruction(const VMsg& m, int id) {
  if (id < 1 || id > kFixtureParamSlots) return;
  switch (id) {
    case 1:
      ApplyIntensityCommand(m);
      return;
    case 2:
    case 3:
    case 4:
    case 57:
    case 58:
    case 59:
      if (focus3D)
        focus3D->HandleInstruction(m, id);
      else if (id <= 3)
        ApplyParamCommand(m, id);  // pan or tilt alone
      return;
    case 5:
    case 6:
    case 7:
    case 8:
    case 22:
    case 23:
    case 24:
    case 31:
      ApplyParamCommandIfPresent(m, id);
      return;
    case 13:
      ApplyShutterCommand(m);
      return;
    case 14:
      ApplyParam14Command(m);
      return;
    case 15:
      ApplyParam15Command(m);
      return;
    case 16:
      ApplyParam16Command(m);
      return;
    case 18:
      ApplyParam18Command(m);
      return;
    case 19:
      ApplyParam19Command(m);
      return;
    case 20:
      ApplyParam20Command(m);
      return;
    default:
      ApplyParamCommand(m, id);
      return;
  }
}

void Fixture::HandleConsoleMessage(const VMsg& m) {
  constexpr uint8_t kCmdStopDynamic = 27;
  constexpr uint8_t kCmdVerifyLuminaireData = 32;
  constexpr uint8_t kCmdArcBulbControl = 36;
  constexpr uint8_t kCmdUndo = 44;
  constexpr uint16_t kNoFallbackId = 72;
  constexpr int kMaskOffset = 2;
  auto maskAt = [&](int offset) {
    ParamMask128 mask;
    // A message too short for the mask yields an empty one, and nothing past the payload is read.
    if (m.Length() >= offset + 16) std::memcpy(mask.bytes, m.Payload() + offset, 16);
    return mask;
  };
  const uint8_t id = m.Id();
  if (id == kCmdCue || id == kCmdUndo) {
    // Cue and undo messages close the preset in progress whatever their source, provided no state
    // flag is set. ApplyPresetReference then has nothing to go on with until a preset is opened
    // again.
    if (stateFlags == 0) presetInProgress = 0;
    return;
  }
  const int source = m.Source() - kConsoleAddressBase;
  const bool obeyed = source >= 1 && source <= 32 && (consoleMask >> (source - 1) & 1u);
  uint16_t word0 = 0;
  if (m.Length() >= 2) std::memcpy(&word0, m.Payload(), 2);
  // This has to stand before the source test below, because a message from a console that the
  // fixture does not obey still acts: it clears the no-fallback state of the parameters.
  if (id == kCmdManualCommand && word0 == kNoFallbackId) {
    const ParamMask128 mask = maskAt(kMaskOffset);
    const bool clearAll = m.Subcode() == 1 || !obeyed;
    for (int i = 0; i < kFixtureParamSlots; ++i)
      if (params[i]) params[i]->SetNoFallback(!clearAll && mask.Test(i) ? 1 : 0);
    return;
  }
  if (!obeyed) return;
  switch (id) {
    case kCmdStopDynamic:
      ProcessChangedParams(ConsoleMaskToFixtureMask(maskAt(0)));
      return;
    case kCmdVerifyLuminaireData:
      defaultsWanted = effectSetsWanted = verifyRequested = 1;
      return;
    case kCmdArcBulbControl:
      LampControl(m);
      return;
    case kCmdManualCommand: {
      if (word0 == kManualRecallPresetBlind) {
        // Payload: 73, the preset (offset 2), a console parameter mask (4).
        constexpr int kPresetOffset = 2;
        constexpr int kRecallMaskOffset = 4;
        if (m.Subcode() == 1) {
          ReleaseBlindRecords();
          return;
        }
        if (m.Length() < kRecallMaskOffset + 16) {
          VLogPrintf(kLogError, "blind preset recall for fixture %d dropped: %d bytes", consoleNumber,
                     m.Length());
          return;
        }
        uint16_t preset = 0;
        std::memcpy(&preset, m.Payload() + kPresetOffset, 2);
        // The console's mask goes by slot position, while the recall tests filter codes, hence the
        // conversion.
        RecallPresetBlind(preset, ConsoleMaskToFixtureMask(maskAt(kRecallMaskOffset)));
        return;
      }
      // A nonzero first word is a single parameter id. Zero means that a position mask follows,
      // and the same instruction is routed once for each bit set, bit 0 as id 1.
      if (word0 != 0) {
        RouteParamInstruction(m, word0);
        return;
      }
      const ParamMask128 mask = maskAt(kMaskOffset);
      for (int i = 0; i < kFixtureParamSlots; ++i)
        if (mask.Test(i)) RouteParamInstruction(m, i + 1);
      return;
    }
    default:
      return;
  }
}

// The table of 1000 words comes as two messages of 500 words, with the half in the subcode; half 1
// starts at word 500. The length is tested first because a full 1000 bytes are read below.
// effectSetsKnown holds a bit per half, and at 3 the fixture stops asking.
bool Fixture::DownloadEffectSets(const VMsg& m) {
  constexpr int kHalfWords = kEffectSetWords / 2;
  const int half = m.Subcode();
  if (half > 1 || m.Length() < kHalfWords * 2) {
    VLogPrintf(kLogError, "effect set download for fixture %d dropped: half %d, %d bytes", consoleNumber,
               half, m.Length());
    return false;
  }
  if (!effectSets) {
    if (passive) return false;  // a passive fixture owns no table
    effectSets = new uint16_t[kEffectSetWords]();
  }
  uint16_t* into = effectSets + half * kHalfWords;
  const uint8_t bit = static_cast<uint8_t>(1u << half);
  // Sets already known that arrive while the fixture wants them: the
  // fixture asked again (a verify or a console stop).
  if (effectSetsKnown == 3 && effectSetsWanted)
    VLogPrintf(kLogInfo, "Channel %d re-requesting Effect Sets", consoleNumber);
  // A half that is already known is compared and not replaced. On a difference the old words stay
  // and mismatchCount goes up.
  if (effectSetsKnown & bit) {
    if (std::memcmp(into, m.Payload(), kHalfWords * 2) != 0) {
      ConsoleTextf(kLogError, "lights' effect set %d does not match show file", half + 1);
      ++mismatchCount;
    }
  } else {
    std::memcpy(into, m.Payload(), kHalfWords * 2);
    effectSetsKnown |= bit;
  }
  if (effectSetsKnown == 3) effectSetsWanted = 0;
  return true;
}

void Fixture::SetConsoleEnabled(int console, bool on) {
  if (console < 1 || console > 32) return;
  const uint32_t bit = 1u << (console - 1);
  consoleMask = on ? consoleMask | bit : consoleMask & ~bit;
}

// Turns a mask by slot position into the fixture's filter codes. If slot 40 holds the ninth
// parameter present, bit 40 becomes byte 14, bit 0. Bits for empty slots are dropped, and a mask
// that names everything the fixture has gives allMask.
ParamMask128 Fixture::ConsoleMaskToFixtureMask(const ParamMask128& consoleMask) const {
  ParamMask128 out;
  bool all = true;
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    if (!params[i] || filter.codes[i] == 0) continue;
    if (consoleMask.Test(i))
      out.bytes[filter.codes[i] >> 8 & 0x0F] |= static_cast<uint8_t>(filter.codes[i] & 0xFF);
    else
      all = false;
  }
  return all ? filter.allMask : out;
}

// Mode 1 sets the flag; mode 2 clears it and drops the references as well; other modes change
// nothing. While the flag is set, intensity master commands are ignored and WriteChangeReport
// writes nothing.
void Fixture::SetDefaultsMode(int mode) {
  if (mode == 1) {
    stateFlags |= kFixtureDefaultsMode;
  } else if (mode == 2) {
    stateFlags &= static_cast<uint8_t>(~kFixtureDefaultsMode);
    ClearAllRefsAll();
  }
}

void Fixture::ChangeMaskAll() {
  for (LParam* p : params)
    if (p) p->ChangeMask();
}

void Fixture::ClearAllRefsAll() {
  for (LParam* p : params)
    if (p) p->ClearAllRefs();
}

void Fixture::SetWheelScale(float scale) {
  const int console = gPlaybackContext.sourceConsole;
  if (console >= 0 && console < 32) wheelScalingMask |= 1u << console;
  wheelFactor = scale;
  for (LParam* p : params)
    if (p) p->scaleCarry = 0;
}

void Fixture::ForgetConsoleData() {
  if (focus3D) focus3D->ForgetPatch();
  if (intensity) intensity->curveLoaded = 0;
}

// Counts patches handed to a 3D focus, over all fixtures together. A fixture without a focus does
// not add to it.
uint32_t gFocusPatchCount = 0;

void Fixture::SetFocusPatch(const Focus3DPatch& patch) {
  if (!focus3D) return;
  focus3D->SetPatch(patch);
  ++gFocusPatchCount;
}

// Drops times, references and effects of the parameters present, then takes the intensity to 0: at
// once for no time, otherwise as a fade over clearTime without a delay. The other parameters are
// given no new level.
void Fixture::ClearAll(TaggedTime clearTime) {
  for (LParam* p : params) {
    if (!p) continue;
    p->activeRecord->delay = kTaggedNoTime;
    p->activeRecord->fade = kTaggedNoTime;
    p->ClearAllRefs();
    p->StopEffect(false);
  }
  if (!intensity) return;
  if (clearTime == kTaggedNoTime)
    intensity->JumpToLevel(0);
  else
    intensity->PlanMove(0, kTaggedNoTime, clearTime, gPlaybackContext.timingMode);
}

// Treats the console's data as lost. Defaults and effect sets are asked for again, and the focus
// patch and intensity curve are forgotten, so HasConsoleData is false until they have been sent
// anew.
void Fixture::Stop() {
  defaultsWanted = 1;
  effectSetsWanted = 1;
  stateFlags |= kFixtureStoppedByConsole;
  ForgetConsoleData();
  ClearAllRefsAll();
  ClearConsoleFlags();
}

void Fixture::IntensityMasterCommand(uint16_t code) {
  if ((stateFlags & (kFixtureDefaultsMode | kFixtureSuspended)) || !intensity) return;
  // Code 0 brings the intensity to full, and 0xFFFF sends the outputs again under the present
  // master, which the primary console's master can lower but not raise. The test for 0xFFFF must
  // come before the last one, which would take it for a fade time.
  if (code == 0) {
    intensity->ScaleAndJump(255);
  } else if (code == 0xFFFF) {
    for (LParam* p : params)
      if (p && p != focus3D) p->Output();
    const int primary = gConsoleTable.primaryConsole;
    if (primary >= 1 && primary <= kConsoleCount)
      masterLevel = std::min(masterLevel, gConsoleTable.consoleMaster[primary]);
    intensity->ScaleAndJump(masterLevel);
  } else if (code > kTaggedNoTime - 1) {
    intensity->FadeOut(code);
  }
}

// Multiplies the master by the faders of the submasters in submasterMask, rounding down each time:
// 255 with two faders at 128 gives 128 and then 64. A submaster with nothing recalled is left out,
// so its lowered fader does not dim the fixture.
void Fixture::SetMasterFromSubmasters(uint8_t master) {
  uint32_t level = master;
  for (int s = 1; s <= 32; ++s) {
    if (!(submasterMask >> (s - 1) & 1u)) continue;
    const SubmasterState& e = gSubmasterTable[static_cast<size_t>(s)];
    if (e.sourceConsole == 0 || !e.recalledFlag) continue;  // drives nothing
    level = level * SubmasterFader(s) / 255;
  }
  masterLevel = static_cast<uint8_t>(level);
  if (intensity) intensity->MasterChanged(masterLevel);
}

void Fixture::SubmasterRate(int submaster, uint16_t rate) {
  for (LParam* p : params)
    if (p) p->SubmasterRateChanged(submaster, rate);
  if (submaster >= 1 && submaster <= 32 && (effectTimerMask >> (submaster - 1) & 1u) && rate != 0) {
    SubmasterEffectState& e = submasterEffect[submaster];
    e.timeLeftMs = static_cast<uint32_t>(uint64_t{e.timeLeftMs} * kNormalRate / rate);
  }
}

void Fixture::SubmasterRelease(int submaster) {
  for (LParam* p : params)
    if (p && p != focus3D)
      p->ReleaseLayer(static_cast<uint16_t>(submaster), kSearchLayer, false, kTaggedNoTime);
}

// Gives parameters a new owner if the console is one the fixture obeys. A parameter held by a
// submaster other than the one in the playback context stays with it. Clearing holdFlags lets
// RunEffectTimers count again.
void Fixture::SetOwners(int console, uint16_t owner, const ParamMask128& mask) {
  if (console < 1 || console > 32 || !(consoleMask >> (console - 1) & 1u)) return;
  const int s = owner & 0xFF;
  if (s >= 1 && s <= 32) submasterReleaseMask |= 1u << (s - 1);
  holdFlags = 0;
  const uint16_t context = gPlaybackContext.submaster;
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    if (!p || !filter.InMask(i, mask)) continue;
    const uint16_t current = p->activeRecord->ownerSub & 0xFF;
    if (current == 0 || current == context) p->SetOwner(static_cast<uint8_t>(console), owner);
  }
}

void Fixture::CopyFrom(const Fixture& other) {
  if (&other == this) return;
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    const LParam* q = other.params[i];
    if (!p || !q) continue;
    if (i == kIndexIntensity && intensity && other.intensity)
      intensity->CopyFrom(*other.intensity);
    else if (p != focus3D)
      p->CopyState(*q);
  }
  // The effect sets are the other's; this fixture stops owning its own.
  if (!passive) delete[] effectSets;
  effectSets = nullptr;
  // The words are copied into a table of this fixture's own, so both fixtures can delete theirs
  // independently. A passive fixture ends up without a table.
  if (other.effectSets && !passive) {
    effectSets = new uint16_t[kEffectSetWords];
    std::memcpy(effectSets, other.effectSets, sizeof(uint16_t) * kEffectSetWords);
  }
  stateFlags = other.stateFlags;
  consoleMask = other.consoleMask;
  filter = other.filter;
  consoleNumber = other.consoleNumber;
}

std::vector<std::unique_ptr<CommBuffer>> Fixture::BuildParamMessages(const ParamMask128& mask,
                                                                     bool fromFixture) {
  std::vector<std::unique_ptr<CommBuffer>> out;
  if (IsConsoleProfile(profileNumber)) return out;
  ParamMask128 positions;
  for (int i = 0; i < kFixtureParamSlots; ++i)
    if (params[i] && filter.InMask(i, mask)) positions.Set(i);
  // Asking for pan, tilt or 3D brings the messages of the whole group. They are built when the
  // loop reaches pan, and tilt's turn is skipped so that they do not go out twice.
  const bool group = positions.Test(kIndexPan) || positions.Test(kIndexTilt) || positions.Test(kIndexFocus3D);
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    if (!p || i == kIndexFocus3D) continue;
    if (focus3D && (i == kIndexPan || i == kIndexTilt)) {
      // The pan/tilt/3D group answers as one, once.
      if (i != kIndexPan || !group) continue;
      for (auto& m : focus3D->BuildMessages(kIndexFocus3D + 1, false, false, positions, fromFixture))
        out.push_back(std::move(m));
      continue;
    }
    if (!positions.Test(i)) continue;
    if (auto m = p->BuildParamMessage(static_cast<uint8_t>(i + 1), false, false, positions, fromFixture))
      out.push_back(std::move(m));
  }
  return out;
}

// For a console profile the result is the profile number and not a count, and out stays as it was.
// Otherwise it is the number of messages appended behind those already in out.
int Fixture::BuildParamMessages(const ParamMask128& mask, bool fromFixture,
                                std::vector<std::unique_ptr<CommBuffer>>& out) {
  if (IsConsoleProfile(profileNumber)) return profileNumber;
  auto built = BuildParamMessages(mask, fromFixture);
  const int n = static_cast<int>(built.size());
  for (auto& m : built) out.push_back(std::move(m));
  return n;
}

// The subcode counts fixed-size items, each an id word followed by the parameter's state. The
// sizes are checked before the first read. An item that is refused or has an invalid id raises
// mismatchCount, and the walk goes on with the next one.
bool Fixture::DownloadDefaults(const VMsg& m) {
  const int items = m.Subcode();
  if (m.Length() < items * kDefaultsItemBytes || items * kDefaultsItemBytes > m.MaxPayload()) {
    VLogPrintf(kLogError, "defaults download for fixture %d dropped: %d items need %d bytes, %d came",
               consoleNumber, items, items * kDefaultsItemBytes, m.Length());
    return false;
  }
  defaultsWanted = 0;
  // The whole-console fixtures keep no parameter defaults.
  if (IsConsoleProfile(profileNumber)) return true;
  const uint8_t* at = m.Payload();
  for (int k = 0; k < items; ++k, at += kDefaultsItemBytes) {
    uint16_t id = 0;
    std::memcpy(&id, at, 2);
    bool taken = false;
    // Focus codes are not slot ids, so they are tested first. The focus takes the code in block[0]
    // and the item's data behind it.
    if (id >= kCodeFocusX && id <= kCodeFocusZ && focus3D) {
      int16_t block[9] = {};
      block[0] = static_cast<int16_t>(id);
      std::memcpy(block + 1, at + 2, sizeof(ParamDynamicState));
      taken = focus3D->DownloadDefaults(block, false);
    } else if (LParam* p = (id >= 1 && id <= kFixtureParamSlots) ? Param(id - 1) : nullptr) {
      ParamDynamicState d;
      std::memcpy(&d, at + 2, sizeof d);
      taken = p->CheckProfileDefaults(d, false) != 0;
    } else {
      ConsoleTextf(kLogError, "invalid param %d in defaults download", id);
    }
    if (!taken) ++mismatchCount;
  }
  return true;
}

namespace {

// The largest change record one parameter writes (mask, output, delay,
// fade, effect, references, intensity extras, running times), and that of
// the pan/tilt group with its point.
constexpr size_t kChangeRecordReserve = 32;
// 2 * 32 + 8 = 72 bytes: a record each for pan and tilt, and eight bytes for the point.
constexpr size_t kGroupRecordReserve = 2 * kChangeRecordReserve + 8;

bool putByte(VByteCursor& c, uint8_t v) {
  if (c.BytesLeft() < 1) return false;
  *c.cursor++ = v;
  return true;
}
bool putWord(VByteCursor& c, uint16_t v) {
  if (c.BytesLeft() < 2) return false;
  if (c.swap) v = static_cast<uint16_t>(v << 8 | v >> 8);
  std::memcpy(c.cursor, &v, 2);
  c.cursor += 2;
  return true;
}

}  // namespace

// Layout: fixture number, passive byte, parameter mask, then the records of changed parameters in
// slot order. With 20 parameters the mask takes 3 bytes and the header 6. The result counts the
// header, so it is nonzero even when nothing changed; 0 means that no report could be written.
int Fixture::WriteChangeReport(uint8_t* block, uint16_t size) {
  if (reportBlocked || stateFlags != 0 || !block) return 0;
  const uint16_t limit = std::min(size, kChangeReportBytes);
  const int maskBytes = std::clamp<int>(filter.maskBytes, 1, 16);
  if (limit < 3 + maskBytes) return 0;
  VByteCursor& c = reportCursor;
  c.Wrap(block, limit);
  putWord(c, consoleNumber);
  putByte(c, passive);
  uint8_t* const maskAt = c.cursor;
  std::memset(maskAt, 0, static_cast<size_t>(maskBytes));
  c.cursor += maskBytes;

  ParamMask128 positions;
  for (int i = 0; i <= highestIndex && i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    if (!p || p == focus3D) continue;
    if (focus3D && (i == kIndexPan || i == kIndexTilt)) {
      if (i == kIndexTilt) continue;  // the group reports with pan
      if (c.BytesLeft() < kGroupRecordReserve) break;
      focus3D->ReportChanges(c, positions);
      continue;
    }
    // WriteStateChange does not take back a record that runs out of room, so the space for the
    // largest one is tested beforehand. Parameters behind the break keep their change flags and
    // come in a later report.
    if (c.BytesLeft() < kChangeRecordReserve) break;
    if (p->WriteStateChange(c)) positions.Set(i);
  }
  ParamMask128 reported;
  for (int i = 0; i < kFixtureParamSlots; ++i)
    if (positions.Test(i) && filter.codes[i] != 0)
      reported.bytes[filter.codes[i] >> 8 & 0x0F] |= static_cast<uint8_t>(filter.codes[i] & 0xFF);
  // Filter codes fill the mask from byte 15 backwards, so the used bytes are at its end: with 3
  // mask bytes, bytes 13 to 15 are sent. This waits until the records are done, because a
  // parameter without changes gets no bit.
  std::memcpy(maskAt, reported.bytes + (16 - maskBytes), static_cast<size_t>(maskBytes));
  const int written = static_cast<int>(c.cursor - block);
  // The remembered delay and fade stay; the caller's block does not.
  c.Wrap(nullptr, kChangeReportCursorSize);
  return written;
}

// Groups parameters by the preset their value came from, in the order in which the presets are
// first met. Two parameters on preset 7 and one on preset 9 give two groups, each with a
// filter-coded mask.
std::vector<Fixture::PresetUsage> Fixture::CollectPresetUsage(const ParamMask128& mask) const {
  std::vector<PresetUsage> groups;
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    const LParam* p = params[i];
    if (!p || p == focus3D || !filter.InMask(i, mask)) continue;
    const uint16_t preset = p->activeRecord->presetRef;
    // A preset marked missing is not where the value came from.
    if (preset == 0 || (preset & kMissingPresetFlag)) continue;
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const PresetUsage& u) { return u.preset == preset; });
    if (g == groups.end()) g = groups.insert(groups.end(), PresetUsage{preset, {}});
    g->mask.bytes[filter.codes[i] >> 8 & 0x0F] |= static_cast<uint8_t>(filter.codes[i] & 0xFF);
  }
  return groups;
}

// Counting first makes this all or nothing: when room is short it sets overflow and returns -1
// without writing a word. References go out in slot order, zeros included, so a reader needs the
// same mask to match them to parameters.
int Fixture::WritePresetRefs(VByteCursor& out, const ParamMask128& mask) const {
  int words = 0;
  for (int i = 0; i < kFixtureParamSlots; ++i)
    if (params[i] && params[i] != focus3D && filter.InMask(i, mask)) ++words;
  if (out.BytesLeft() < static_cast<size_t>(words) * 2) {
    out.overflow = 1;
    return -1;
  }
  for (int i = 0; i < kFixtureParamSlots; ++i)
    if (params[i] && params[i] != focus3D && filter.InMask(i, mask))
      putWord(out, params[i]->activeRecord->presetRef);
  return words;
}

void Fixture::ReleaseBlindRecords() {
  for (LParam* p : params) {
    if (!p || p == focus3D || !p->scratchActive) continue;
    p->scratch.inUse = 0;
    p->scratchActive = 0;
    // Point activeRecord back at the top layer before reading from it. PlanMove has to head for
    // the live values, not for the blind ones just given up.
    p->activeRecord = &p->layers[p->topLayer];
    const ParamValueRecord& r = *p->activeRecord;
    p->PlanMove(r.level, r.delay, r.fade, gPlaybackContext.timingMode);
  }
}

// A parameter that already has an active blind record keeps it, so a second recall builds on the
// first. kPresetIntoBlind makes ReadPresetEntry select the scratch record instead of the live
// layer.
void Fixture::RecallPresetBlind(uint16_t preset, const ParamMask128& wanted) {
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    if (!p || p == focus3D || !filter.InMask(i, wanted)) continue;
    // The blind record starts from the live value, so a parameter the
    // preset does not hold keeps its look.
    if (!p->scratchActive) p->scratch = *p->activeRecord;
    if (p == intensity) {
      const ParamValueRecord& r = p->scratch;
      p->SetGoal(r.level, r.delay, r.fade, true);
    }
  }
  ApplyPresetReference(preset, wanted, 0, highestIndex, kPresetIntoBlind);
}

LParam* Fixture::Param(int position) const {
  if (position < 0 || position >= kFixtureParamSlots) return nullptr;
  return params[position];
}

// highestIndex grows but does not shrink when a slot is set back to null, so loops that run up to
// it must test for null.
void Fixture::SetParam(int position, LParam* param) {
  if (position < 0 || position >= kFixtureParamSlots) return;
  params[position] = param;
  if (param && position > highestIndex) highestIndex = static_cast<uint8_t>(position);
}

// ---- kelm::Generic ----

Generic::Generic(const FixtureBuildInfo& info, uint16_t number)
    : Fixture(info.passive != 0, info.fixtureNumber, number) {
  profile = info.profile;
  profileNumber = profile ? profile->profileNumber : 0;
  focusType = profile ? profile->focusType : 0;
  // -1 marks a slot without a profile entry; Entry turns it into a null pointer.
  std::fill(std::begin(entryIndex), std::end(entryIndex), int16_t{-1});
}

Generic::~Generic() {
  // The focus also sits in params, so its slot is cleared first, or the loop would delete it a
  // second time. intensity points at a parameter that the loop deletes and is merely reset. The
  // output managers go last, after the parameters that were built with them.
  delete focus3D;
  if (params[kIndexFocus3D] == focus3D) params[kIndexFocus3D] = nullptr;
  focus3D = nullptr;
  for (int i = 0; i <= highestIndex && i < kFixtureParamSlots; ++i) {
    delete params[i];
    params[i] = nullptr;
  }
  intensity = nullptr;
  for (GenOutputMgr*& m : managers) {
    delete m;
    m = nullptr;
  }
}

const ProfileParamEntry* Generic::Entry(int position) const {
  if (!profile || position < 0 || position >= kFixtureParamSlots) return nullptr;
  const int i = entryIndex[position];
  if (i < 0 || i >= kScriptMaxEntries || static_cast<uint32_t>(i) >= profile->entryCount) return nullptr;
  return &profile->entries[i];
}

void Generic::Configure(uint8_t invertTilt, uint8_t invertPan, uint8_t swap, uint16_t number) {
  consoleNumber = number;
  LParam* pan = params[kIndexPan];
  LParam* tilt = params[kIndexTilt];
  // Swapping takes both axes, so without a tilt the request counts as 0. Mind the argument order:
  // the tilt switch comes before the pan switch.
  const uint8_t s = tilt ? swap : 0;
  if (pan) {
    swapPanTilt = s;
    if (auto* m = dynamic_cast<DmxOutputMgrAxis*>(pan->outputMgr)) {
      m->swap = s;
      if (m->partner) m->partner->partnerSwap = s;
    }
    const ProfileParamEntry* e = Entry(kIndexPan);
    // The invert switch toggles bit 0 of the profile's flags. A profile that has the bit set and a
    // fixture mounted inverted cancel out: 0x01 ^ 1 = 0.
    pan->options = static_cast<uint8_t>((invertPan ? 1 : 0) ^ (e ? e->mParamFlags : 0));
    if (focus3D) focus3D->swapPanTilt = s;
  }
  if (tilt) {
    const ProfileParamEntry* e = Entry(kIndexTilt);
    tilt->options = static_cast<uint8_t>((invertTilt ? 1 : 0) ^ (e ? e->mParamFlags : 0));
    if (auto* m = dynamic_cast<DmxOutputMgrAxis*>(tilt->outputMgr)) {
      m->swap = s;
      if (m->partner) m->partner->partnerSwap = s;
    }
  }
}

void Generic::Tick() {
  if (Suspended()) return;
  // Intensity first (it may ask for ProcessChangedParams), pan and tilt
  // before the 3D focus that reads them, the rest last.
  if (effectTimerMask != 0) RunEffectTimers();
  if (intensity) intensity->Tick(&changePending, true);
  // The intensity's tick can raise changePending through the pointer it was given.
  // ProcessChangedParams lowers it, so a request is carried out once.
  if (changePending == 1) ProcessChangedParams(changeMask);
  if (LParam* p = params[kIndexPan]) p->Tick(true);
  if (LParam* t = params[kIndexTilt]) t->Tick(true);
  if (focus3D) focus3D->TickTriangleEffect();
  LParam::TickList(tickList, true);
}

uint8_t Generic::ParamFlags(int position) const {
  const ProfileParamEntry* e = Entry(position);
  return e ? e->mParamFlags : 0;
}

void Generic::OutputAll() {
  for (LParam* p : params)
    if (p && p != focus3D) p->Output();
}

bool Generic::HasConsoleData() const {
  if (focus3D && focus3D->Status() == kPatchNone) return false;
  return intensity && intensity->curveLoaded;
}

// Settles effect and goal according to the result of ApplyParamInstruction: 2 and 3 set a new
// goal, while 1 stops an effect that is neither wave nor random, unless the profile says not to
// break it. The snap bit then drops the fade, except on the shutter.
void Generic::FinishParamCommand(LParam& p, const ProfileParamEntry& e, const VMsg& m, int result,
                                 bool shutter) {
  ParamValueRecord& r = *p.activeRecord;
  const bool dynamic = (e.mMoreDataFlags & kParamMoreDynamic) != 0;
  if (result == 2 || result == 3) {
    if (dynamic && word1(m) == 32) {
      // A level effect held within the profile's effect limits.
      const int16_t lo = e.mDynamicEncoderMinVal, hi = e.mDynamicEncoderMaxVal;
      int16_t base = r.effect.baseSize;
      if (base > hi)
        base = hi;
      else if (base <= lo)
        base = lo;
      // The three periods outlive the rebuilding of the effect, and the size is the clamped one:
      // with limits -100 and 100, a base of 150 becomes 100.
      const int32_t period = r.effect.period, basePeriod = r.effect.basePeriod, rated = r.effect.ratedPeriod;
      r.effect = ParamEffectState{};
      r.effect.kind = kEffectLevel;
      r.effect.period = period;
      r.effect.basePeriod = basePeriod;
      r.effect.ratedPeriod = rated;
      r.effect.baseSize = r.effect.size = base;
    }
    p.SetGoal(r.level, r.delay, r.fade, false);
  } else if (result == 1 && r.effect.kind != kEffectWave && r.effect.kind != kEffectRandom &&
             !(e.mMoreDataFlags & kParamMoreDoNotBreak)) {
    p.StopEffect(true);
    if (shutter || dynamic) {
      p.activeRecord->effect.baseSize = e.mDynamicHomeVal;
      p.activeRecord->effect.size = e.mDynamicHomeVal;
    }
  }
  if (!shutter && (e.mParamFlags & kSnapBit)) p.ClearFade();
}

void Generic::ApplyParamCommand(const VMsg& m, int id) {
  LParam* p = Param(id - 1);
  if (!p) return;
  // Used when the profile has no entry for the parameter. Its flags are zero, so
  // FinishParamCommand takes the parameter as neither dynamic nor snapping.
  static const ProfileParamEntry kNoEntry{};
  const ProfileParamEntry* e = Entry(id - 1);
  const int result = p->ApplyParamInstruction(m);
  FinishParamCommand(*p, e ? *e : kNoEntry, m, result, false);
}

void Generic::ApplyParamCommandIfPresent(const VMsg& m, int id) {
  if (Param(id - 1)) ApplyParamCommand(m, id);
}

void Generic::ApplyShutterCommand(const VMsg& m) {
  constexpr int kShutter = 12;
  LParam* p = params[kShutter];
  if (!p) return;
  const uint8_t op = word1(m);
  if (op == 51 || op == 52) {
    // Effects go from every layer and from the blind record, not just the active one; otherwise a
    // layer that becomes active later would bring its effect back.
    for (ParamValueRecord& r : p->layers) r.effect = ParamEffectState{};
    p->scratch.effect = ParamEffectState{};
    p->StopEffect(false);
    const uint8_t level = profile ? (op == 51 ? profile->shutterOpen : profile->shutterClosed) : 0;
    p->JumpToLevel(level);
    return;
  }
  static const ProfileParamEntry kNoEntry{};
  const ProfileParamEntry* e = Entry(kShutter);
  const int result = p->ApplyParamInstruction(m);
  FinishParamCommand(*p, e ? *e : kNoEntry, m, result, true);
}

void Generic::ApplyParam14Command(const VMsg& m) {
  ApplyParamCommand(m, 14);
}
void Generic::ApplyParam15Command(const VMsg& m) {
  ApplyParamCommand(m, 15);
}
void Generic::ApplyParam18Command(const VMsg& m) {
  ApplyParamCommand(m, 18);
}
void Generic::ApplyParam19Command(const VMsg& m) {
  // This parameter deals with the message itself; the follow-up in FinishParamCommand is not run
  // for it.
  if (LParam* p = params[18]) p->HandleInstruction(m, 19);
}
void Generic::ApplyParam16Command(const VMsg& m) {
  ApplyParamCommand(m, 16);
}
void Generic::ApplyParam20Command(const VMsg& m) {
  ApplyParamCommand(m, 20);
}

const GenericProfileTable* Generic::GetGenericProfile() const {
  return profile;
}
// The table is held by pointer and not owned. entryIndex still has the positions found in the
// earlier table, so a new one must list the same parameters in the same order.
void Generic::SetGenericProfile(const GenericProfileTable* table) {
  profile = table;
}

// ---- kelm::DmxFixture ----

bool DmxFixture::DrivesChannel(const GenericProfileTable& table, int i) {
  const uint32_t count = std::min<uint32_t>(table.entryCount, kScriptMaxEntries);
  if (i < 0 || static_cast<uint32_t>(i) >= count) return false;
  const int8_t offset = table.entries[i].mDmxChannelOffset;
  if (offset == -1) return false;
  // When entries share a channel, a later one takes it over unless it has the priority bit. With
  // entries 2 and 5 on one offset and no bit set, 5 drives the channel and 2 does not; with the
  // bit on 5, entry 2 goes on driving it.
  for (uint32_t j = static_cast<uint32_t>(i) + 1; j < count; ++j)
    if (table.entries[j].mDmxChannelOffset == offset && !(table.entries[j].mParamFlags & kPriorityBit))
      return false;
  return true;
}

DmxFixture::DmxFixture(const FixtureBuildInfo& info, uint16_t number) : Generic(info, number) {
  dmxFrame = info.dmxFrame;
  dmxBase = info.dmxBase;
  const GenericProfileTable* table = profile;
  if (!table) {
    VLogPrintf(kLogError, "%s", "NULL profile in fixture construction: the fixture has no parameters");
    return;
  }
  channelCount = static_cast<uint8_t>(table->channelCount & 0xFF);
  const uint32_t count = std::min<uint32_t>(table->entryCount, kScriptMaxEntries);
  if (count == 0) {
    VLogPrintf(kLogError, "generic fixture \\P%d has no parameters", profileNumber);
    return;
  }

  auto fill = [&](const ProfileParamEntry& e, int index) {
    ParamSetup s;
    s.paramIndex = static_cast<uint8_t>(index);
    s.dmxAddress = static_cast<uint16_t>(dmxBase + e.mDmxChannelOffset);
    s.resolution = e.mEncoderMaxVal;
    s.lowValue = e.mEncoderMinVal;
    s.homeValue = e.mHomeVal;
    s.timingKind = e.mExtraCode;
    s.timingOffset = e.mExtraValue;
    s.options = e.mParamFlags;
    s.flags2 = e.mMoreDataFlags;
    s.frame = dmxFrame;
    s.dmxBase = dmxBase;
    // A fine offset counts from the fixture's first channel on; "no fine
    // channel" stays apart from slot 0.
    s.fineAddress = e.mDmxChannelOffset >= 0 && e.mExtraDMXAddressOffset >= 0
                        ? static_cast<uint16_t>(dmxBase + e.mExtraDMXAddressOffset)
                        : kNoFineAddress;
    s.fixture = this;
    s.passive = passive;
    s.wheelStep = e.mEncoderSensitivity;
    s.hasEffects = hasEffectsIndex(index) ? 1 : 0;
    return s;
  };

  // The intensity: entry 0 whatever its id.
  const ProfileParamEntry& e0 = table->entries[0];
  if (e0.mParamID != 1)
    VLogPrintf(kLogError, "Invalid fixture \\P%d.  Intensity MUST be first parameter.", profileNumber);
  {
    ParamSetup s = fill(e0, kIndexIntensity);
    bool drives;
    // A separate intensity has its own address and frame outside the fixture's block, so the test
    // against the channel count does not apply to it.
    if (info.separateIntensity) {
      s.dmxAddress = info.intensityAddress;
      s.frame = info.intensityFrame;
      drives = true;
    } else {
      drives = DrivesChannel(*table, 0);
      if (e0.mDmxChannelOffset >= channelCount) {
        // It would write a neighbour's channel: built, but silent.
        VLogPrintf(kLogError, "BAD! fixture \\P%d, param id %d", profileNumber, e0.mParamID);
        VLogPrintf(kLogError, "has DMX chan offset %d greater than total # of chans %d", e0.mDmxChannelOffset,
                   channelCount);
        drives = false;
      }
    }
    auto* mgr = new DmxOutputMgrInten(s, drives);
    managers[kIndexIntensity] = mgr;
    s.outputManager = mgr;
    intensity = new GenParamInten(s);
    entryIndex[kIndexIntensity] = 0;
    SetParam(kIndexIntensity, intensity);
  }

  for (uint32_t i = 1; i < count; ++i) {
    const ProfileParamEntry& e = table->entries[i];
    const int id = e.mParamID;
    // An invalid id, like a channel offset beyond the fixture, ends the build and keeps the
    // parameters made so far. A 3D id or a repeated id is passed over and the build goes on.
    if (id == 0 || id > kFixtureParamSlots) {
      VLogPrintf(kLogError, "generic fixture \\P%d has invalid param id %d", profileNumber, id);
      break;
    }
    if (id == kIndexFocus3D + 1) {
      VLogPrintf(kLogError, "generic fixture \\P%d has 3D param id %d", profileNumber, id);
      VLogPrintf(kLogError, "%s", "The 3D parameter should not be in the generic profile.");
      continue;
    }
    if (e.mDmxChannelOffset >= channelCount) {
      VLogPrintf(kLogError, "BAD! fixture \\P%d, param id %d", profileNumber, id);
      VLogPrintf(kLogError, "has DMX chan offset %d greater than total # of chans %d", e.mDmxChannelOffset,
                 channelCount);
      break;
    }
    const int index = id - 1;
    if (params[index]) {
      // Entries are sorted by id: a second one is a broken table.
      VLogPrintf(kLogError, "generic fixture \\P%d has param id %d twice: the second is ignored",
                 profileNumber, id);
      continue;
    }
    entryIndex[index] = static_cast<int16_t>(i);
    ParamSetup s = fill(e, index);
    const bool drives = DrivesChannel(*table, static_cast<int>(i));
    GenOutputMgr* mgr;
    // In a table sorted by id, pan comes before tilt. Its manager is therefore built while the
    // tilt slot is still null, and tilt's manager receives the finished pan parameter.
    if (index == kIndexPan) {
      focusType = 2;
      mgr = new DmxOutputMgrPan(s, params[kIndexTilt], info.swapPanTilt != 0, drives);
    } else if (index == kIndexTilt) {
      focusType = 2;
      mgr = new DmxOutputMgrTilt(s, params[kIndexPan], info.swapPanTilt != 0, drives);
    } else if (e.mParamFlags & kParamFlag16Bit) {
      mgr = new DmxOutputMgr16bit(s, drives);
    } else {
      mgr = new DmxOutputMgr8bit(s, e.mDmxChannelOffset == e0.mDmxChannelOffset, intensity, drives);
    }
    managers[index] = mgr;
    s.outputManager = mgr;
    auto* p = new GenParam(s);
    SetParam(index, p);
    // A shutter on the intensity's channel: its own manager was given the intensity above, and the
    // intensity's manager can learn of the shutter just now, once that parameter exists.
    if (index == 12 && e.mDmxChannelOffset == e0.mDmxChannelOffset && managers[kIndexIntensity])
      managers[kIndexIntensity]->SetMaster(p);
  }

  LParam* pan = params[kIndexPan];
  LParam* tilt = params[kIndexTilt];
  if (pan && tilt) {
    if (focusType == 1 || focusType == 2) {
      const uint16_t* g = table->focusGeometry;
      focus3D = new Focus3D(this, pan, tilt, static_cast<uint8_t>(focusType), g[0], g[1], g[2], g[3],
                            pan->options & kDirectionBit, tilt->options & kDirectionBit);
      focus3D->swapPanTilt = info.swapPanTilt;
      SetParam(kIndexFocus3D, focus3D);
    } else {
      VLogPrintf(kLogError, "\\P%d has pan & tilt, but 3D type is wrong", profileNumber);
    }
  }
  if (pan)
    pan->options =
        static_cast<uint8_t>((info.invertPan ? 1 : 0) ^ table->entries[entryIndex[kIndexPan]].mParamFlags);
  if (tilt)
    tilt->options =
        static_cast<uint8_t>((info.invertTilt ? 1 : 0) ^ table->entries[entryIndex[kIndexTilt]].mParamFlags);

  // Managers on one timing channel form a ring in id order.
  for (int i = 0; i < kFixtureParamSlots; ++i) {
    GenOutputMgr* m = managers[i];
    if (!m || !m->hasTimingChannel) continue;
    // A manager alone on its timing channel points to itself. With slots 5, 9 and 20 on one
    // address, the links go from 5 to 9, to 20 and back to 5; the modulo lets the search wrap.
    GenOutputMgr* next = m;
    for (int k = 1; k < kFixtureParamSlots; ++k) {
      GenOutputMgr* c = managers[(i + k) % kFixtureParamSlots];
      if (c && c->hasTimingChannel && c->timingAddress == m->timingAddress) {
        next = c;
        break;
      }
    }
    m->ringNext = next;
  }

  // Intensity, pan, tilt and the 3D focus are ticked by name in Generic::Tick, so the list starts
  // behind them and no parameter is ticked twice. A null ends it.
  int n = 0;
  for (int i = kIndexFocus3D + 1; i <= highestIndex && i < kFixtureParamSlots; ++i)
    if (params[i]) tickList[n++] = params[i];
  tickList[n] = nullptr;

  // A passive fixture stops here: it gets no effect set table of its own and is not sent to its
  // defaults.
  if (!passive) {
    Initialise(info.initWord);
    ResetToDefaults();
    for (int i = 0; i < kFixtureParamSlots; ++i) {
      LParam* p = params[i];
      const ProfileParamEntry* e = Entry(i);
      if (p && e && p->dynamicState) {
        p->dynamicState->lowLimit = e->mDefaultOne;
        p->dynamicState->highLimit = e->mDefaultTwo;
      }
    }
  }
}

DmxFixture::~DmxFixture() = default;

void DmxFixture::ZeroChannels(bool release) {
  if (!dmxFrame) return;
  for (int k = 0; k < channelCount; ++k) {
    const int slot = dmxBase + k;
    // The block may reach past the end of the DMX frame when the fixture is patched near the last
    // slot, so stop there.
    if (slot >= kDmxSlots) break;
    StoreSlot(dmxFrame, slot, 0);
    if (release) dmxFrame->SetSlotOwned(slot, false);
  }
}

void DmxFixture::ResetToDefaults() {
  if (passive) return;
  effectTimerMask = 0;
  for (SubmasterEffectState& s : submasterEffect) s = SubmasterEffectState{};
  submasterReleaseMask = 0;
  changePending = 0;
  effectSync = EffectSync{};
  // Zero the block first and let the parameters write their home values afterwards; the other way
  // round the zeros would wipe them out. Channels that no parameter drives stay at 0.
  ZeroChannels(false);

  static const ProfileParamEntry kNoEntry{};
  for (int i = 0; i <= highestIndex && i < kFixtureParamSlots; ++i) {
    LParam* p = params[i];
    if (!p) continue;
    const ProfileParamEntry* found = i == kIndexFocus3D ? nullptr : Entry(i);
    const ProfileParamEntry& e = found ? *found : kNoEntry;
    ParamEffectState& fx = p->activeRecord->effect;
    if (e.mMoreDataFlags & kParamMoreDynamic) {
      fx.baseSize = fx.size = e.mDynamicHomeVal;
      // With this flag the profile's effect size is a standing level: the effect is rebuilt as
      // kEffectKeep with the home size and its old periods. ReadValueEntry leaves that kind in
      // place when an entry has no effect.
      if (e.mDynamicFlags & kHeldLevelDefault) {
        if (i == 4 && params[21])
          VLogPrintf(kLogError, "Zuzazuriz \\P%d has both CTO and Blue TCntl", profileNumber);
        const int32_t period = fx.period, basePeriod = fx.basePeriod, rated = fx.ratedPeriod;
        fx = ParamEffectState{};
        fx.period = period;
        fx.basePeriod = basePeriod;
        fx.ratedPeriod = rated;
        fx.kind = kEffectKeep;
        fx.baseSize = fx.size = static_cast<int16_t>(static_cast<uint16_t>(e.mDynamicHomeVal));
      } else {
        fx.kind = kEffectNone;
      }
    } else {
      fx.kind = kEffectNone;
    }
    if (i != kIndexFocus3D) {
      p->ClearAllRefs();
      p->JumpToLevel(e.mHomeVal);
      p->Output();
    }
    p->goalPending = 0;
  }
}

// A running script is dropped for good; Resume clears the flag but does not take the script up
// again.
void DmxFixture::Suspend() {
  scriptId = kScriptNone;
  stateFlags |= kFixtureSuspended;
}

void DmxFixture::Resume() {
  if (passive) return;
  stateFlags &= static_cast<uint8_t>(~kFixtureSuspended);
  ZeroChannels(true);
  if (intensity) intensity->JumpToLevel(0);
}

void DmxFixture::LampControl(const VMsg& command) {
  RunDmxScript(command.Subcode() == 1 ? kScriptStart : kScriptDouse);
}

// Defaults are restored at once, even without a script. When the reset script does run,
// RunScriptStep restores them again before its first step and after its last.
void DmxFixture::Reset(uint8_t runScript) {
  ResetToDefaults();
  if (runScript == 1 && profile && profile->resetScript.count != 0 && profile->resetScript.steps)
    RunDmxScript(kScriptReset);
}

const DmxScript* DmxFixture::Script(uint8_t id) const {
  if (!profile) return nullptr;
  switch (id) {
    case kScriptStart:
      return &profile->startScript;
    case kScriptDouse:
      return &profile->douseScript;
    case kScriptReset:
      return &profile->resetScript;
    default:
      return nullptr;
  }
}

// Sets a script up and leaves the work to RunScriptStep, which does a step per call. While another
// script is running, the request is dropped and not queued, unless the current wait still has
// 12000 ticks or more to go.
void DmxFixture::RunDmxScript(uint8_t id) {
  if (!profile) {
    VLogPrintf(kLogError, "%s", "NULL profile in start/douse/reset script");
    return;
  }
  if (scriptId > kScriptReset) {
    VLogPrintf(kLogError, "Invalid start/douse/reset script ID %d", scriptId);
    scriptId = kScriptNone;
  }
  if (scriptId != kScriptNone) {
    CheckScript();
    if (scriptWait < kInterruptibleWaitTicks) {
      VLogPrintf(kLogInfo, "Waiting for current start/douse/reset to finish (%d of %d steps)", scriptStep,
                 scriptLength);
      return;
    }
    const uint32_t tickMs = std::max<uint32_t>(gTickInterval.countdownMs, 1);
    VLogPrintf(kLogError, "Interrupting start/douse/reset wait time of %d seconds",
               static_cast<int>(int64_t{scriptWait} * tickMs / 1000));
    scriptId = kScriptNone;
    scriptStep = 0;
    scriptWait = 0;
  }
  const DmxScript* script = Script(id);
  if (!script || script->count == 0) return;
  scriptId = id;
  scriptLength = static_cast<uint8_t>(script->count & 0xFF);
  scriptStep = 0;
  scriptWait = 0;
  CheckScript();
}

bool DmxFixture::CheckScript() {
  if (!profile) {
    VLogPrintf(kLogError, "%s", "NULL profile in start/douse/reset script");
    scriptId = kScriptNone;
    return false;
  }
  const DmxScript* script = Script(scriptId);
  if (!script) {
    scriptId = kScriptNone;
    return false;
  }
  // SetGenericProfile can change the table while a script runs. A different step count or missing
  // steps then aborts the script before the old position is used in the new one.
  if (script->count != scriptLength || !script->steps) {
    scriptId = kScriptNone;
    VLogPrintf(kLogError, "%s", "Unexpected change in reset/start/douse script.  Aborting.");
    return false;
  }
  return true;
}

void DmxFixture::RunScriptStep() {
  if (Suspended() || scriptId == kScriptNone) return;
  if (scriptStep == 0 && scriptWait == 0 && scriptId == kScriptReset) ResetToDefaults();
  // A wait of 3 returns on two calls, and the third goes on with the next step.
  if (scriptWait > 0 && --scriptWait > 0) return;
  scriptWait = 0;
  if (!CheckScript()) return;
  const DmxScript& script = *Script(scriptId);
  const uint32_t n = script.count & 0xFFFF;
  // Running past the count is treated like the end marker, and both are dealt with before the kind
  // bits are looked at.
  const uint16_t s = scriptStep < n ? script.steps[scriptStep] : kScriptEnd;
  if (s == kScriptEnd || scriptStep >= n) {
    // The script wrote slot values directly, without the parameters knowing, so their defaults are
    // put out again to bring slots and parameters together.
    if (scriptId == kScriptReset) ResetToDefaults();
    scriptId = kScriptNone;
    return;
  }
  switch (s & kScriptKindMask) {
    case kScriptWrite: {
      // Only the fixture's own channels: offset channelCount is the next
      // fixture's first.
      const int offset = s >> 8;
      // The word 0x05FF writes 255 to offset 5, the fixture's sixth channel. A larger offset than
      // the fixture has is skipped and the script goes on.
      if (offset < channelCount) StoreSlot(dmxFrame, dmxBase + offset, static_cast<uint8_t>(s & 0xFF));
      break;
    }
    case kScriptWait:
      scriptWait = s & kScriptCountMask;
      break;
    case kScriptLongWait: {
      // Seconds, counted in play ticks of the current interval.
      const uint32_t tickMs = std::max<uint32_t>(gTickInterval.countdownMs, 1);
      // 0x8005 means five seconds: at 25 ms a tick, 5 * 1000 / 25 = 200 ticks. An interval of 0
      // counts as 1 ms, which avoids dividing by zero. The ticks are worked out once, so a later
      // change of interval alters the real length of the wait.
      scriptWait = static_cast<int32_t>(int64_t{s & kScriptCountMask} * 1000 / tickMs);
      break;
    }
    default:
      break;
  }
  if (scriptStep < n) ++scriptStep;
}

// Logs what it finds and goes on after a bad step, so one pass can list several. An end marker
// among the counted steps is different: it returns false at once, and later scripts are not looked
// at.
bool DmxFixture::ValidateScripts(const GenericProfileTable& table) {
  static constexpr const char* kNames[3] = {"Start", "Douse", "Reset"};
  const DmxScript* scripts[3] = {&table.startScript, &table.douseScript, &table.resetScript};
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    const DmxScript& script = *scripts[k];
    const char* name = kNames[k];
    if (script.count > 0 && !script.steps) {
      VLogPrintf(kLogError, "Corrupt %s script. %d Max DMX Channels .", name, table.channelCount);
      ok = false;
      continue;
    }
    for (uint32_t i = 0; i < script.count; ++i) {
      const uint16_t s = script.steps[i];
      if (s == kScriptEnd) {
        if (i + 1 != script.count)
          VLogPrintf(kLogError, "Unexpected end of %s script, step 0x%d \\P%d.", name, kScriptEnd,
                     table.profileNumber);
        VLogPrintf(kLogError, "Corrupt %s script step 0x%x. \\P%d.", name, kScriptEnd, table.profileNumber);
        return false;
      }
      switch (s & kScriptKindMask) {
        case kScriptLongWait: {
          const int32_t ms = (s & kScriptCountMask) * 1000;
          // The word 0x80C9 asks for 201 seconds and fails the table, while exactly 200 seconds
          // still pass.
          if (ms > kLongestSaneWaitMs) {
            VLogPrintf(kLogError, "Possible corrupt %s script time %d millisecs. \\P%d.", name, ms,
                       table.profileNumber);
            ok = false;
          }
          break;
        }
        case kScriptWrite:
          // Offsets count from 0: with 12 channels, 11 is the last valid one.
          if ((s >> 8) >= table.channelCount) {
            VLogPrintf(kLogError, "Profile %s script step DMX chan %d > MAX %d.  \\P%d", name, s >> 8,
                       table.channelCount, table.profileNumber);
            ok = false;
          }
          break;
        case kScriptKindMask:
          VLogPrintf(kLogError, "Corrupt %s script step 0x%x. \\P%d.", name, s, table.profileNumber);
          ok = false;
          break;
        default:
          break;
      }
    }
  }
  return ok;
}

}  // namespace kelm
