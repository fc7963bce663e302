// The intensity parameter: percent toward the console, split fades, zero
// codes, the three ownership modes, the output curve and its own tick.
#include <algorithm>
#include <cstring>

#include "console/BufferStream.h"
#include "console/ConsoleTable.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "core/ConsoleLogSink.h"
#include "core/ParamMask128.h"

namespace kelm {

namespace {

constexpr uint8_t kOptionFaderScaled = 0x1;  // console table engineOptions bit 0
constexpr int kLogKindError = 2;
// Loaded into the idle counter when the last winner goes; Tick then counts it down once per call
// while the output rests at 0.
constexpr uint8_t kIdleAfterLastWinner = 20;
constexpr uint8_t kMaxEffectKind = 6;

bool FaderScaledMode() {
  return (gConsoleTable.engineOptions & kOptionFaderScaled) != 0;
}

uint16_t Word(const VMsg& m, int offset) {
  if (offset < 0 || offset + 2 > m.MaxPayload()) return 0;
  uint16_t v;
  std::memcpy(&v, m.Payload() + offset, 2);
  return v;
}
uint8_t Byte(const VMsg& m, int offset) {
  return offset >= 0 && offset < m.MaxPayload() ? m.Payload()[offset] : 0;
}

// Percent to level with the zero code of a manual value.
uint16_t PercentLevel(int percent, int8_t& code) {
  // A negative percent is itself the zero code. An entered 0 gets code -2, a positive value code
  // -1, and 50 percent becomes level 128.
  if (percent < 0) {
    code = static_cast<int8_t>(percent & 0xFF);
    return 0;
  }
  if (percent == 0) {
    code = -2;
    return 0;
  }
  code = -1;
  if (percent >= 100) return 255;
  return static_cast<uint16_t>((percent * 255 + 50) / 100);
}

uint8_t LevelPercent(int32_t level) {
  // Matches the rounding of the percent to level conversion, so 50 percent gives level 128 and
  // reads back as 50. Level 1 reads as 0 percent, level 2 as 1.
  return static_cast<uint8_t>((std::clamp(level, 0, 255) * 100 + 127) / 255);
}

bool PutByte(VByteCursor& c, uint8_t v) {
  // On a full buffer nothing is written and the cursor stays, so the caller can tell failure from
  // the result.
  if (c.BytesLeft() < 1) return false;
  *c.cursor++ = v;
  return true;
}
bool PutWord(VByteCursor& c, uint16_t v) {
  if (c.BytesLeft() < 2) return false;
  // The stream's byte order differs from the host's when swap is set.
  if (c.swap) v = static_cast<uint16_t>(v << 8 | v >> 8);
  std::memcpy(c.cursor, &v, 2);
  c.cursor += 2;
  return true;
}

// One intensity entry as stored.
struct IntensityEntry {
  uint8_t flags = 0;
  bool isPreset = false;
  int16_t value = 0;  // signed percent, or preset number
  TaggedTime delay = kTaggedNoTime;
  TaggedTime fade = kTaggedNoTime;
  bool hasEffect = false;
  StoredEffectBlock effect;
  TaggedTime downDelay = kTaggedNoTime;
  TaggedTime downFade = kTaggedNoTime;
};

// Consumes the rest of the block, so that a caller reading on finds it empty instead of taking
// leftover bytes for an entry. Returns false so the parser can return it directly.
bool Truncated(VByteCursor& c) {
  c.overflow = 1;
  c.Skip(c.BytesLeft());
  ConsoleLog(kLogKindError, "Stored intensity entry truncated: block ended");
  return false;
}

// Reads flags, value, delay, fade, effect and down times in that order. Bits 0x08, 0x20, 0x04 and
// 0x10 say that a time is absent, while 0x80 announces an effect. The result is built in a local
// and copied out at the end, so a truncated entry leaves the caller's untouched. Without times the
// four time words are neither expected nor read.
bool ParseIntensityEntry(VByteCursor& c, IntensityEntry& out, bool withTimes = true) {
  IntensityEntry e;
  if (c.BytesLeft() < 2) return Truncated(c);
  e.flags = c.ReadByte();
  const uint8_t b = c.ReadByte();
  if (e.flags & 0x40) {
    e.isPreset = true;
    // Ten bits of preset number: flags 0x42 with byte 0x10 give 2 * 256 + 16 = 528.
    e.value = static_cast<int16_t>(((e.flags & 3) << 8) | b);
  } else {
    // Read as a signed byte, so 0xFE becomes the zero code -2.
    e.value = static_cast<int8_t>(b);
  }
  if (withTimes && !(e.flags & 0x08)) {
    if (c.BytesLeft() < 2) return Truncated(c);
    e.delay = c.ReadWord();
  }
  if (withTimes && !(e.flags & 0x20)) {
    if (c.BytesLeft() < 2) return Truncated(c);
    e.fade = c.ReadWord();
  }
  if (e.flags & 0x80) {
    // With a preset reference, a byte of 7 or more here means no block.
    const bool block = !(e.flags & 0x40) || (c.BytesLeft() >= 1 && *c.cursor <= kMaxEffectKind);
    if (block) {
      // One byte of kind and three words make the 7 bytes, checked together before the first is
      // read.
      if (c.BytesLeft() < 7) return Truncated(c);
      e.hasEffect = true;
      e.effect.kind = c.ReadByte();
      e.effect.period = static_cast<int16_t>(c.ReadWord());
      e.effect.size = static_cast<int16_t>(c.ReadWord());
      e.effect.flagsPhase = c.ReadWord();
    }
  }
  // Set before the down times are read, so that an entry without them fades down with the same
  // times as up.
  e.downDelay = e.delay;
  e.downFade = e.fade;
  if (!withTimes) {
    out = e;
    return true;
  }
  if (!(e.flags & 0x04)) {
    if (c.BytesLeft() < 2) return Truncated(c);
    e.downDelay = c.ReadWord();
  }
  if (!(e.flags & 0x10)) {
    if (c.BytesLeft() < 2) return Truncated(c);
    e.downFade = c.ReadWord();
  }
  out = e;
  return true;
}

}  // namespace

Intensity::Intensity(Fixture* owner, bool passive) : LParam(kIndexIntensity, 1, 0, 255, owner, true) {
  speedUnit = 1;
  InitCurve();
  // A passive intensity has no submaster table, so the methods below test the pointer before using
  // it.
  if (!passive) table = std::make_unique<IntensitySubmasterTable>(owner);
}

Intensity::~Intensity() = default;

void Intensity::InitCurve() {
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(i);
}

void Intensity::SetCurve(const uint8_t bytes[256]) {
  std::memcpy(curve, bytes, sizeof curve);
  curveLoaded = 1;
}

uint8_t Intensity::CurveLevelPercent(int percent) const {
  const int master = fixture ? fixture->masterLevel : 255;
  // Scales by the fixture master before the curve: master 128 at 50 percent looks up curve entry
  // 64.
  return curve[std::clamp(master * percent / 100, 0, 255)];
}

uint8_t Intensity::OwnerFader() const {
  // The low byte of ownerSub is the submaster number; the high byte is kept apart and masked off
  // here.
  return SubmasterFader(activeRecord->ownerSub & 0xFF);
}

// Applies the master, then in mode 2 the owner's fader, and the curve last, so the curve sees the
// level as finally dimmed. Level 200 with master 128 gives 100, and a fader of 128 then gives 50.
uint8_t Intensity::OutputLevel8() const {
  uint32_t v = std::min<uint32_t>(currentOutput, 255);
  const uint8_t master = fixture ? fixture->masterLevel : 255;
  if (master != 255) v = master * v / 255;
  if (mode == 2) {
    const uint8_t f = OwnerFader();
    if (f != 255) v = f * v / 255;
  }
  return curve[std::min<uint32_t>(v, 255)];
}

uint16_t Intensity::OutputLevel16() const {
  // Finer steps exist only while the table fades; otherwise the 8-bit level goes into the high
  // byte.
  if (mode != 1 || !table || table->fadingMask == 0 || scratchActive)
    return static_cast<uint16_t>(OutputLevel8() << 8);
  uint32_t u = std::min<uint32_t>(table->WinnerPosition16() >> 8, 0xFFFF);
  const uint8_t master = fixture ? fixture->masterLevel : 255;
  if (master != 255) u = u * master / 255;
  const int i = static_cast<int>(std::min<uint32_t>(u >> 8, 255));
  // Where the curve maps this level to itself the value passes through with its fraction.
  if (curve[i] == i) return static_cast<uint16_t>(u);
  // Measures the slope over ten curve entries to smooth out its integer steps; below entry 10 the
  // first ten serve. Entries of 80 and 100 give slope 20, so half a level (128) adds 20 * 128 / 10
  // = 256, one output level.
  const int slope = i < 10 ? curve[10] - curve[0] : curve[i] - curve[i - 10];
  // On a flat or falling stretch the fraction is dropped, and the curve entry is sent alone.
  if (slope <= 0) return static_cast<uint16_t>(curve[i] << 8);
  return static_cast<uint16_t>(std::min<uint32_t>((uint32_t{curve[i]} << 8) + slope * (u & 255) / 10, 65535));
}

// Returns 1 to 100, or for a dark output the zero code as a byte, so -1 reads 255 and -2 reads
// 254. In mode 1 it also refreshes the record with the table winner's level, preset and effect, so
// it changes state although it looks like a query.
uint8_t Intensity::IntensityPercent(bool clearZeroCode) {
  ParamValueRecord& r = *activeRecord;
  int8_t code = zeroCode;
  if (mode == 1 && table) {
    uint8_t level = static_cast<uint8_t>(r.level);
    uint16_t preset = r.presetRef;
    uint8_t live = r.refLive;
    int8_t tableCode = code;
    table->CollectWinner(preset, level, tableCode, fixture ? fixture->masterLevel : 255, r.effect, live);
    r.level = level;
    r.presetRef = preset;
    r.refLive = live;
    code = zeroCode = tableCode;
  }
  int32_t percent = LevelPercent(r.level);
  if (mode == 2) {
    const int32_t product = percent * OwnerFader();
    percent = product / 255;
    // A product below 255 would round to 0 percent, so the zero code is reported instead. A level
    // of 50 percent under a fader of 128 gives 6400 / 255 = 25.
    if (product < 255) return code == -1 ? 255 : code == -2 ? 254 : 0;
  }
  if (percent == 0) {
    const uint8_t result = static_cast<uint8_t>(code);
    // Reset only after the result was taken, so the code is still reported this once.
    if (clearZeroCode && zeroCode != -1) zeroCode = -1;
    return result;
  }
  return static_cast<uint8_t>(percent);
}

// Copies the table winner's cue, preset and effect into the layer record, and on request its
// times, raising change flags for what differs. The scratch record is put aside meanwhile so that
// the winner's data do not land in it.
void Intensity::LoadWinner(bool compareTimes) {
  if (!table) return;
  UseLayerRecord();
  ParamValueRecord& r = *activeRecord;
  r.ownerSub = table->FindWinner();
  const int w = table->winner;
  // A mixing submaster blends with the layers instead of replacing them, so its entry is not
  // copied over the record.
  if (w > 0 && !SubmasterMixes(w)) {
    const IntensitySubEntry& e = table->Entry(w);
    r.cueRef = e.cueRef;
    activeCueRef = e.cueRef;
    // Submasters count from 1, the mask bits from 0.
    r.refLive = (table->refLiveMask >> (w - 1)) & 1u;
    r.presetRef = e.presetRef;
    const ParamEffectState& x = e.effect;
    // Size, phase and flags matter only to kinds from wave to focus; for the others a difference
    // there is no reported change.
    const bool computed = x.kind >= kEffectWave && x.kind <= kEffectFocus;
    if (x.kind != r.effect.kind || x.period != r.effect.period || x.basePeriod != r.effect.basePeriod ||
        (computed && (x.size != r.effect.size || x.startPhase != r.effect.startPhase ||
                      x.flags != r.effect.flags || x.ratedPeriod != r.effect.ratedPeriod)))
      changeFlags |= kChangeEffect;
    r.effect = x;
    runningEffect = x;
    if (compareTimes) {
      // One 32-bit value holds both times: the delay in the high word, the fade in the low word.
      const TaggedTime delay = static_cast<TaggedTime>(e.givenTimes >> 16);
      const TaggedTime fade = static_cast<TaggedTime>(e.givenTimes & 0xFFFF);
      if (delay != r.delay || fade != r.fade) {
        r.delay = delay;
        r.fade = fade;
        changeFlags |= kChangeDelay | kChangeFade;
      }
      if (e.givenDown[0] != downDelay || e.givenDown[1] != downFade) {
        downDelay = e.givenDown[0];
        downFade = e.givenDown[1];
        changeFlags |= kChangeIntensityExtras;
      }
    }
  }
  UseScratchRecord();
}

// Takes the intensity out of submaster control, back to its base layer and mode 0. Does nothing
// when already there, so callers need not check the mode.
void Intensity::ReleaseFromTable() {
  if (mode == 0) return;
  ResetToBaseLayer();
  ParamValueRecord& r = *activeRecord;
  const uint16_t high = r.ownerSub >> 8;
  if (high == 0) {
    r.ownerSub &= 0xFF00;
    r.mixSub &= 0xFF00;
  } else if ((r.ownerSub & 0xFF) != 0 && high == 1) {
    SetOwner(static_cast<uint8_t>(gPlaybackContext.sourceConsole), r.ownerSub);
    mode = 0;
    lastSent = -1;
    return;
  }
  if (mode == 1 && table) table->FinishFades();
  mode = 0;
  // No output level equals -1, so the next Tick is sure to find a difference and send the level.
  lastSent = -1;
}

// One play tick. In mode 1 the submaster table supplies the level, otherwise the parameter's own
// fade does, unless a hold is running. Output is sent when asked for and when the level differs
// from the one sent last.
void Intensity::Tick(uint8_t* idle, bool output) {
  bool holdRunning = false, holdEnded = false;
  if (holdTicks) {
    --holdTicks;
    holdRunning = true;
    holdEnded = holdTicks == 0;
  }
  if (mode == 1 && table) {
    changeFlags |= table->pendingChangeFlags;
    table->pendingChangeFlags = 0;
    // Both are noted before the table moves on, so that a new winner or a finished fade can be
    // recognised afterwards.
    const int8_t before = table->winner;
    const uint32_t fadingBefore = table->fadingMask;
    if (table->fadingMask == 0) {
      if (table->winner <= 0 && table->activeMask != 0) {
        // The winner was released while nothing fades: the others compete.
        uint8_t level = 0;
        int32_t time = 0;
        table->EvaluateWinnerOutput(level, time);
        LoadWinner(true);
      }
      if (!noFallback) {
        table->previousWinner = table->winner;
        // While the scratch record is active its level is shown in place of the winner's.
        const uint16_t v = scratchActive ? scratch.level : table->winnerLevel;
        if (v != currentOutput) {
          currentOutput = v;
          lastSent = -1;
        }
      }
    } else {
      const uint8_t w = table->TickFades();
      if (!noFallback && !scratchActive) {
        currentOutput = w;
        lastSent = -1;
      }
      // A change of winner or of the set of fading entries calls for new cue, effect and time data
      // in the record.
      if (table->winner != before || table->fadingMask != fadingBefore) {
        LoadWinner(true);
        if (table->winner <= 0 && idle) *idle = kIdleAfterLastWinner;
      }
    }
    // A mixing submaster blends the winner with the layers below it.
    if (!noFallback && !scratchActive) {
      const int32_t mixed = std::clamp<int32_t>(MixLayers(currentOutput), 0, 255);
      if (mixed != currentOutput) {
        currentOutput = static_cast<uint16_t>(mixed);
        lastSent = -1;
      }
    }
    const bool effectRuns = table->winner > 0 && table->Entry(table->winner).effect.kind != kEffectNone;
    if (outputDirty && (table->winner != before || effectRuns)) {
      uint8_t level = 0;
      int32_t time = 0;
      outputMode = static_cast<uint8_t>(table->WinnerOutput(level, time));
      OutputTimed(level, time);
    }
  } else if (!holdRunning) {
    TickForced();
    ParamValueRecord& r = *activeRecord;
    // A lit value, or a zero with code -1, cancels the idle countdown. Any other zero stops a
    // leftover effect and counts down once the output has reached 0.
    if (r.level != 0 || zeroCode == -1) {
      if (idle && *idle) *idle = 0;
    } else if (currentOutput == 0) {
      if (r.effect.kind != kEffectNone) StopEffect(true);
      if (idle && *idle) --*idle;
    }
    if (runningEffect.kind != kEffectNone) {
      // A running effect forces the level out each tick, even when two successive values are
      // equal.
      lastSent = -1;
      if (outputDirty) {
        outputMode = 2;
        OutputTimed(currentOutput, 0);
      }
    }
  } else if (holdEnded && !(moveFlags & (kMoveSubmasterHold | kMoveManualHold)) && delayLeftMs == 0 &&
             fadeLeftMs != 0 && (!fixture || fixture->masterLevel != 0) && (mode != 2 || OwnerFader() == 0)) {
    if (runningEffect.kind != kEffectNone || (moveFlags & kMoveEffectRuns)) {
      outputMode = 2;
      OutputTimed(currentOutput, 0);
    } else {
      // The hold has run out with fade time remaining, so the move to the goal resumes. The time
      // is handed over in hundredths: 2500 ms become 250.
      OutputTimed(activeRecord->level, fadeLeftMs / 10);
    }
  }
  if (output && lastSent != currentOutput) {
    lastSent = currentOutput;
    Output();
  }
}

// Handles the commands that differ for intensity (levels in percent, zero codes, down times) and
// passes the rest to ApplyParamInstruction. A new level ends with the value cut loose from cue,
// preset and submaster table.
int Intensity::HandleInstruction(const VMsg& m, int) {
  const PlaybackContext& ctx = gPlaybackContext;
  // Under submaster control the record may lag behind the table, so the winner is loaded first and
  // the edit starts from what is in effect.
  if (mode == 1 || mode == 2) LoadWinner(false);
  activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  ParamValueRecord& r = *activeRecord;
  const uint8_t code = m.Subcode();
  const bool operandsAt4 = Word(m, 0) != 0;
  const int base = operandsAt4 ? 4 : 20;
  const int32_t percent = static_cast<int16_t>(Word(m, base));
  // Rounds away from zero in both directions: 50 gives 128 and -50 gives -128, so opposite nudges
  // cancel out.
  const int32_t l = (percent * 255 + (percent < 0 ? -50 : 50)) / 100;
  bool released = false;
  int result = 0;
  auto clearEdits = [&] {
    r.cueRef = 0;
    if (fixture) fixture->holdFlags = 0;
  };
  switch (code) {
    case 1: {
      const uint16_t level = static_cast<uint16_t>(std::clamp<int32_t>(l, 0, 255));
      // A rise uses the delay and fade, a fall the separate down times; the comparison is with the
      // present output.
      if (level > currentOutput)
        SetGoal(level, r.delay, r.fade, false);
      else
        SetGoal(level, downDelay, downFade, false);
      zeroCode = -1;
      released = true;
      break;
    }
    case 2: {
      const int32_t target = int32_t{LevelWithoutOffset()} + l;
      const uint16_t level = static_cast<uint16_t>(std::clamp<int32_t>(target, 0, 255));
      if (l > 0)
        SetGoal(level, r.delay, r.fade, false);
      else
        SetGoal(level, downDelay, downFade, false);
      zeroCode = -1;
      released = true;
      break;
    }
    // Codes 4 to 7, which recall and store dynamic limits elsewhere, are ignored for intensity.
    case 4:
    case 5:
    case 6:
    case 7:
      break;
    case 9:
    case 41:
    case 42: {
      if (operandsAt4) {
        result = ApplyParamInstruction(m);
        break;
      }
      // Byte 19 selects the pair of times: bit 0x01 the delay and fade, tested first, bit 0x08 the
      // down times.
      const uint8_t which = Byte(m, 19);
      if (which & 0x01) {
        result = ApplyParamInstruction(m);
      } else if (which & 0x08) {
        // The same codes on the down times.
        const TaggedTime keepDelay = r.delay, keepFade = r.fade;
        r.delay = downDelay;
        r.fade = downFade;
        ApplyParamInstruction(m);
        // Fetched again, since finishing the command returns to the base layer and may change the
        // active record.
        ParamValueRecord& now = *activeRecord;
        downDelay = now.delay;
        downFade = now.fade;
        now.delay = keepDelay;
        now.fade = keepFade;
        // Done here because the result stays 0 on this path, and the common clean-up below is
        // skipped.
        now.cueRef = 0;
        if (fixture) fixture->holdFlags = 0;
        changeFlags |= kChangeIntensityExtras;
      }
      break;
    }
    case 50:
      SetGoal(255, r.delay, r.fade, false);
      zeroCode = -1;
      released = true;
      break;
    case 51:
    case 52:
    case 53:
      // Code 51 marks the zero with -2, codes 52 and 53 with -1. IntensityPercent later reports
      // these as 254 and 255.
      zeroCode = code == 51 ? -2 : -1;
      SetGoal(0, downDelay, downFade, false);
      released = true;
      break;
    case 54: {
      const TaggedTime d = Word(m, 4), f = Word(m, 6);
      // Operands below kTaggedNoTime leave their time unchanged.
      if (d >= kTaggedNoTime) downDelay = d;
      if (f >= kTaggedNoTime) downFade = f;
      clearEdits();
      changeFlags |= kChangeIntensityExtras;
      break;
    }
    default:
      result = ApplyParamInstruction(m);
      break;
  }
  ParamValueRecord& now = *activeRecord;
  // The references are cleared before ReleaseFromTable, which may switch to the base layer.
  if (released) {
    now.cueRef = 0;
    if (fixture) fixture->holdFlags = 0;
    now.refLive = 0;
    now.paletteRef = now.presetRef = 0;
    ReleaseFromTable();
  } else if (result != 0) {
    now.cueRef = 0;
    if (fixture) fixture->holdFlags = 0;
    // Edits of times alone (result 6) keep the preset reference and stay in the submaster table;
    // level and effect edits give up both.
    if (result >= 1 && result <= 5) {
      now.refLive = 0;
      now.paletteRef = now.presetRef = 0;
      ReleaseFromTable();
    }
    if (result == 7) changeFlags |= kChangeIntensityExtras;
  }
  ParamValueRecord& last = *activeRecord;
  // An effect must not light an intensity that was set to zero; code -1 exempts the zero it marks.
  if (last.effect.kind != kEffectNone && last.level == 0 && zeroCode != -1) StopEffect(true);
  return result;
}

// Writes the change flags, followed by the percent byte when the output changed or a report was
// requested. Returns 1 when a submaster owns the value and its fader is below full.
int Intensity::WriteIntensityExtras(VByteCursor& cursor) {
  int32_t v = currentOutput;
  const uint8_t fader = OwnerFader();
  if (mode == 2 && fader != 255) v = v * fader / 255;
  uint8_t percent;
  if (v > 0)
    percent = LevelPercent(v);
  else
    percent = static_cast<uint8_t>(mode == 1 && table ? table->zeroCode : zeroCode);
  int32_t delayLeft = 0, fadeLeft = 0;
  if (mode == 1 && table && table->WinnerTimes(delayLeft, fadeLeft)) {
    delayLeftMs = delayLeft;
    fadeLeftMs = fadeLeft;
    changeFlags |= kChangeRunningTimes;
  }
  if (percent == lastReported && !(changeFlags & kChangeOutput)) {
    if (HasStateChanges()) PutWord(cursor, changeFlags);
  } else {
    lastReported = percent;
    // Must be set before the flags are written, since this bit tells the reader that a percent
    // byte follows.
    changeFlags |= kChangeOutput;
    PutWord(cursor, changeFlags);
    PutByte(cursor, percent);
  }
  return (activeRecord->ownerSub & 0xFF) != 0 && fader < 255 ? 1 : 0;
}

void Intensity::WriteIntensityChange(VByteCursor& cursor) {
  PutWord(cursor, downDelay);
  PutWord(cursor, downFade);
}

// Applies the times and effect of a stored entry but not its value. The entry is parsed completely
// first, so a truncated one changes nothing in the parameter and returns 0.
int Intensity::ApplyStoredEntry(VByteCursor& cursor) {
  const PlaybackContext& ctx = gPlaybackContext;
  IntensityEntry e;
  if (!ParseIntensityEntry(cursor, e)) return 0;
  // With a submaster in the context only the cursor's times are updated; the parameter stays
  // untouched.
  if (ctx.submaster != 0) {
    if (!(e.flags & 0x08)) cursor.delay = e.delay;
    if (!(e.flags & 0x20)) cursor.fade = e.fade;
    return 1;
  }
  goalPending = 0;
  if (!(e.flags & 0x08)) cursor.delay = e.delay;
  if (!(e.flags & 0x20)) cursor.fade = e.fade;
  ParamValueRecord& r = *activeRecord;
  if (ctx.applyTimes) {
    changeFlags |= kChangeDelay | kChangeFade;
    r.delay = e.delay;
    r.fade = e.fade;
  }
  if (ctx.effectsRun) {
    if (!(e.flags & 0x80)) {
      StopEffect(true);
    } else if (r.level == 0 && zeroCode != -1) {
      r.refLive = 0;
      StopEffect(false);
    } else if (!e.hasEffect) {
      StopEffect(true);
    } else {
      const uint16_t before = changeFlags;
      // The effect bit is lowered to see whether ReadEntryEffect raises it, then the earlier flags
      // are merged back so no pending report is lost. The move is planned anew only if the effect
      // really changed.
      changeFlags &= static_cast<uint16_t>(~kChangeEffect);
      ReadEntryEffect(e.effect);
      const bool changed = (changeFlags & kChangeEffect) != 0;
      changeFlags |= before;
      if (changed) PlanMove(r.level, r.delay, r.fade, ctx.timingMode);
    }
  }
  if (ctx.applyTimes) {
    changeFlags |= kChangeIntensityExtras;
    downDelay = e.downDelay;
    downFade = e.downFade;
  }
  return 1;
}

// Hands the present value to a submaster. In table mode it becomes that submaster's entry and
// competes with the others; in fader-scaled mode the value stays in the record and the owner's
// fader scales it at output.
void Intensity::SetOwner(uint8_t sourceConsole, uint16_t owner) {
  goalPending = 0;
  ParamValueRecord& r = *activeRecord;
  r.sourceConsole = sourceConsole;
  const int s = owner & 0xFF;
  if (!FaderScaledMode()) {
    if (!table || !IsSubmasterNumber(s)) return;
    r.effect = runningEffect;
    if (mode == 0) {
      // On entering the table, fades start from the level now shown. A parameter already in the
      // table passes -1 instead.
      table->startLevel = static_cast<int16_t>(currentOutput);
      mode = 1;
      lastSent = -1;
    } else {
      table->startLevel = -1;
    }
    table->StoreCurrentValue(s, r.presetRef, r.cueRef, r);
    r.ownerSub = table->FindWinner();
    if (r.effect.kind != kEffectNone) {
      r.effect.owner = static_cast<uint8_t>(s);
      r.mixSub = static_cast<uint16_t>((r.mixSub & 0xFF00) | s);
    }
    if (outputDirty) {
      uint8_t level = 0;
      int32_t time = 0;
      outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(level, time));
      OutputTimed(level, time);
    }
  } else {
    mode = 2;
    lastSent = -1;
    r.ownerSub = r.mixSub = owner;
    if (r.effect.kind != kEffectNone) r.effect.owner = static_cast<uint8_t>(s);
    if (outputDirty) OutputTimed(r.level, kTaggedNoTime);
  }
}

void Intensity::AdoptOwner(uint16_t sourceConsole) {
  activeRecord->sourceConsole = static_cast<uint8_t>(sourceConsole);
  if (table) activeRecord->ownerSub = table->FindWinner();
}

void Intensity::OnSubmasterHold(int submaster, bool hold) {
  activeRecord->sourceConsole = static_cast<uint8_t>(gPlaybackContext.sourceConsole);
  if (!table) return;
  table->SetHold(submaster, hold);
  // Only the hold of the submaster that owns the value calls for a fresh output here.
  if (outputDirty && (activeRecord->ownerSub & 0xFF) == submaster) {
    uint8_t level = 0;
    int32_t time = 0;
    outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(level, time));
    OutputTimed(level, time);
  }
}

uint16_t Intensity::LevelWithoutOffset() const {
  if (runningEffect.offset == 0) return currentOutput;
  int32_t d;
  // At a limit the swing may have been cut off, so subtracting the offset would mislead: level 240
  // with offset 40 shows 255, and 255 - 40 is 215. There the stored level is returned instead.
  if (currentOutput != lowLimit && currentOutput != highLimit)
    d = int32_t{currentOutput} - runningEffect.offset;
  else if (mode == 1 && table && table->winner > 0)
    d = table->WinnerLevel();
  else
    d = activeRecord->level;
  return static_cast<uint16_t>(std::clamp<int32_t>(d, lowLimit, highLimit));
}

// Sets a level by hand with one fade for both directions and no delay. The value goes into the
// submaster table when the context names a submaster and faders do not scale; otherwise it becomes
// a plain planned move.
void Intensity::SetManualLevel(int percent, TaggedTime fade) {
  const PlaybackContext& ctx = gPlaybackContext;
  goalPending = 0;
  SelectLayer(false);
  ParamValueRecord& r = *activeRecord;
  r.fade = fade;
  r.delay = kTaggedNoTime;
  downDelay = kTaggedNoTime;
  downFade = fade;
  if (r.effect.kind != kEffectNone) {
    r.effect.kind = kEffectNone;
    // Only a preset whose effect was live loses its reference here, because its effect has just
    // been removed.
    if (r.refLive) {
      r.presetRef = 0;
      r.refLive = 0;
    }
    r.paletteRef = 0;
    r.effect.offset = 0;
    runningEffect.kind = kEffectNone;
    runningEffect.offset = 0;
    changeFlags |= kChangeEffect;
  }
  const uint16_t level = PercentLevel(percent, zeroCode);
  r.level = level;
  const int s = ctx.submaster;
  if (!FaderScaledMode() && table && IsSubmasterNumber(s)) {
    if (mode == 0) {
      table->startLevel = static_cast<int16_t>(currentOutput);
      mode = 1;
      lastSent = -1;
    } else {
      table->startLevel = -1;
    }
    // The table receives a zero as its negative code, so that different kinds of zero stay
    // distinct.
    const int16_t stored = level != 0 ? static_cast<int16_t>(level) : static_cast<int16_t>(zeroCode);
    const uint8_t out = table->StoreSubmasterValue(s, stored, DownTimes{downDelay, downFade}, 0, 0, r);
    const uint16_t now = scratchActive ? scratch.level : out;
    if (now != currentOutput) {
      currentOutput = now;
      lastSent = -1;
    }
    r.ownerSub = table->FindWinner();
    // Another submaster may win over the one just stored, so the record takes its references from
    // the winner.
    if (table->winner > 0) {
      const IntensitySubEntry& w = table->Entry(table->winner);
      r.cueRef = activeCueRef = w.cueRef;
      r.refLive = (table->refLiveMask >> (table->winner - 1)) & 1u;
      r.presetRef = w.presetRef;
    }
    if (outputDirty) {
      uint8_t l = 0;
      int32_t time = 0;
      outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(l, time));
      OutputTimed(l, time);
    }
  } else {
    // Fader-scaled (option bit), or a manual value without a submaster,
    // which the table has no entry for: one value with split fades.
    if (FaderScaledMode() && s != 0) {
      mode = 2;
      lastSent = -1;
    } else {
      ReleaseFromTable();
    }
    // Fetched again because ReleaseFromTable may have changed the active record.
    ParamValueRecord& a = *activeRecord;
    if (level < currentOutput)
      PlanMove(level, downDelay, downFade, ctx.timingMode);
    else
      PlanMove(level, a.delay, a.fade, ctx.timingMode);
    a.ownerSub = a.mixSub = static_cast<uint16_t>(s);
  }
  activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  DeselectLayer(false);
}

std::unique_ptr<CommBuffer> Intensity::BuildParamMessage(uint8_t instruction, bool timesValid,
                                                         bool effectValid, const ParamMask128& mask,
                                                         bool fromFixture) {
  std::unique_ptr<CommBuffer> m =
      LParam::BuildParamMessage(instruction, timesValid, effectValid, mask, fromFixture);
  const ParamValueRecord& r = *activeRecord;
  // Has to run before the references below are read: in mode 1 it updates the record's preset from
  // the winner.
  const uint8_t percent = IntensityPercent(false);
  if (mask.Test(paramIndex)) {
    // One reference goes out, in the order palette (kind 5), preset (kind 3), plain percent (kind
    // 1).
    if (r.paletteRef != 0) {
      m->PutWord(6, r.paletteRef);
      m->PutWord(8, 5);
    } else if (r.presetRef != 0) {
      m->PutWord(6, r.presetRef & 0x3FFF);
      m->PutWord(8, 3);
    } else {
      m->PutWord(6, percent);
      m->PutWord(8, 1);
    }
  }
  m->PutWord(30, downDelay);
  m->PutWord(32, downFade);
  // The percent is sent even with a reference, so a receiver lacking the preset can fall back on
  // it.
  m->PutWord(34, percent);
  return m;
}

// The message value is a signed percent, from word 34 with flag 4, else from word 6; flag 1 makes
// it relative to the output. The value then stands alone, without references or table control.
int Intensity::ApplyPresetInstruction(const VMsg& m) {
  const PlaybackContext& ctx = gPlaybackContext;
  const uint16_t flags = Word(m, 4);
  int32_t p = static_cast<int16_t>(Word(m, (flags & 4) ? 34 : 6));
  if (flags & 1) p += LevelPercent(currentOutput);
  if (p < 0) {
    // A negative value is a zero code, not a level; it is kept and the level becomes 0.
    zeroCode = static_cast<int8_t>(p & 0xFF);
    p = 0;
  } else {
    zeroCode = 0;
  }
  ParamValueRecord& r = *activeRecord;
  r.level =
      std::clamp<uint16_t>(static_cast<uint16_t>((std::min(p, 100) * 255 + 50) / 100), lowLimit, highLimit);
  r.refLive = 0;
  r.paletteRef = r.presetRef = r.cueRef = 0;
  r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  if ((r.ownerSub >> 8) == 0) {
    r.ownerSub &= 0xFF00;
    r.mixSub &= 0xFF00;
  }
  effectsPaused = 0;
  if (mode == 1 || mode == 2) ReleaseFromTable();
  return 1;
}

// Drops cue and preset references together with submaster entries. One branch empties the whole
// table, the other releases just the submaster of the context and leaves mode 1 only when no owner
// remains.
void Intensity::ClearAllRefs() {
  if (!table) {
    LParam::ClearAllRefs();
    return;
  }
  if (!gBogusEffectData) {
    if (mode == 1 && table->winner > 0) {
      const IntensitySubEntry& w = table->Entry(table->winner);
      // The winner's level and its remaining fade move to the parameter's own record before the
      // entries go, so the running fade carries on. The entry has to be read before the loop that
      // releases it.
      activeRecord->level = w.output;
      PlanMove(w.output, kTaggedNoTime, EncodeTaggedTime(w.fadeLeftMs / 10, false),
               gPlaybackContext.timingMode);
    }
    for (int s = 1; s <= kSubmasterCount; ++s) table->ReleaseEntry(s, false);
    mode = 0;
    lastSent = -1;
    LParam::ClearAllRefs();
    return;
  }
  // The remaining submasters compete again; the parameter stays under the table as long as one of
  // them wins.
  table->ReleaseEntry(gPlaybackContext.submaster, false);
  activeRecord->ownerSub = table->FindWinner();
  if (activeRecord->ownerSub == 0) {
    mode = 0;
    lastSent = -1;
  }
}

// Clears the effects of the table entries as well as the parameter's own; otherwise the next
// winner would bring its effect back.
void Intensity::StopIntensityEffects() {
  if (!FaderScaledMode() && table) table->ClearEntryEffects();
  if (mode != 1) {
    StopEffect(true);
    return;
  }
  StopEffect(false);
  if (outputDirty && table) {
    uint8_t level = 0;
    int32_t time = 0;
    outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(level, time));
    OutputTimed(level, time);
  }
}

void Intensity::FadeOut(TaggedTime fade) {
  // A fade of 0 asks for the default: the recall time of the owning submaster, or the down fade
  // without one. The owner must be read here, before the release below clears it.
  if (fade == 0) {
    const int owner = activeRecord->ownerSub & 0xFF;
    fade = IsSubmasterNumber(owner) ? gSubmasterTable[static_cast<size_t>(owner)].recallTime : downFade;
  }
  StopIntensityEffects();
  PlanMove(0, kTaggedNoTime, fade, gPlaybackContext.timingMode);
  zeroCode = -1;
  ParamValueRecord& r = *activeRecord;
  r.refLive = 0;
  r.paletteRef = r.presetRef = 0;
  ReleaseFromTable();
}

void Intensity::MasterChanged(uint16_t value) {
  masterValue = value;
  if (!FaderScaledMode() && table) {
    const int8_t before = table->winner;
    uint8_t level = 0;
    int32_t time = 0;
    table->EvaluateWinnerOutput(level, time);
    // A new master value can change which submaster wins, so the owner is looked up again.
    if (mode == 1 && table->winner != before) activeRecord->ownerSub = table->FindWinner();
  }
  if (outputDirty) {
    outputMode = 2;
    OutputTimed(mode == 1 && table ? table->winnerLevel : currentOutput, 0);
  }
  changeFlags |= kChangeRefs;
  // Sent directly: the master is applied inside the output calculation, so currentOutput does not
  // change and Tick would see nothing to send.
  Output();
}

void Intensity::FaderChanged(int s) {
  if (!FaderScaledMode()) {
    if (table) table->FaderChanged(s);
  } else {
    mode = 2;
    changeFlags |= kChangeRefs;
  }
  lastSent = -1;
  Output();
  // Suspends the parameter's own fade for four ticks after its owner's fader moves; Tick resumes a
  // remaining fade when the count ends.
  if ((activeRecord->ownerSub & 0xFF) == s) holdTicks = 4;
}

// Takes a submaster's hold off the intensity and fades out when nothing else keeps it. The flag
// reports whether that fade to 0 was started.
void Intensity::ReleaseSubmaster(int s, TaggedTime fade, bool& released) {
  released = false;
  if (FaderScaledMode() || !table) {
    // The output was the level scaled by the owner's fader: the base takes
    // over from that scaled level, so the fade to 0 starts without a jump.
    const uint8_t fader = SubmasterFader(s);
    const bool owned = (activeRecord->ownerSub & 0xFF) == (s & 0xFF);
    // Computed before ReleaseLayer, which may change the active record. Level 200 under a fader of
    // 128 was shown as 100, and the fade starts there.
    const uint16_t shown = owned ? static_cast<uint16_t>(uint32_t{activeRecord->level} * fader / 255) : 0;
    const int baseActive = ReleaseLayer(static_cast<uint16_t>(s), kSearchLayer, false, fade);
    if (baseActive && owned && mode == 2) {
      mode = 0;
      lastSent = -1;
      JumpToLevel(shown);
      PlanMove(0, kTaggedNoTime, fade, gPlaybackContext.timingMode);
      released = true;
    }
    return;
  }
  table->ReleaseEntry(s, true);
  // Other submasters still hold the intensity, so the next winner takes over and no fade to 0 is
  // planned.
  if (table->activeMask != 0) {
    activeRecord->ownerSub = table->FindWinner();
    return;
  }
  // Nothing left in the table: the layers that the released submasters
  // held step down, then the intensity fades out.
  for (int i = topLayer; i > 0; --i) {
    ParamValueRecord& layer = layers[i];
    if ((layer.ownerSub & 0xFF) == (s & 0xFF) || (layer.mixSub & 0xFF) == (s & 0xFF)) layer.inUse = 0;
    if (layer.inUse) break;
    if (activeRecord == &layer) {
      layers[i - 1].level = layer.level;
      activeRecord = &layers[i - 1];
    }
    topLayer = static_cast<uint8_t>(i - 1);
  }
  ParamValueRecord& r = *activeRecord;
  r.effect.kind = kEffectNone;
  r.cueRef = r.presetRef = 0;
  zeroCode = -1;
  released = true;
  lastLevel = 240;
  PlanMove(0, kTaggedNoTime, fade, gPlaybackContext.timingMode);
  lastLevel = 240;
  ReleaseFromTable();
}

// Switches to fader scaling and plans the move to the record's level with the pair of times that
// suits the direction; an equal level counts as rising.
void Intensity::PlanFaderScaled(TaggedTime downD, TaggedTime downF, TaggedTime upD, TaggedTime upF) {
  mode = 2;
  lastSent = -1;
  const uint16_t level = activeRecord->level;
  if (level >= currentOutput)
    PlanMove(level, upD, upF, gPlaybackContext.timingMode);
  else
    PlanMove(level, downD, downF, gPlaybackContext.timingMode);
}

void Intensity::ScaleAndJump(uint8_t factor) {
  if (mode == 1 && table) {
    // Both levels are read before ReleaseFromTable ends the fades. The winner's level is
    // preferred, and the last shown level serves when it is 0.
    const uint8_t before = table->winnerLevel;
    const uint8_t winning = table->WinnerLevel();
    ReleaseFromTable();
    ParamValueRecord& base = *activeRecord;
    base.level = winning != 0 ? winning : before;
    // The effect is removed from the record and from the running copy, so no offset is left over
    // when jumping.
    base.effect.kind = kEffectNone;
    base.effect.offset = 0;
    runningEffect.kind = kEffectNone;
    runningEffect.offset = 0;
    // Only the output is scaled; the record keeps the full level. Level 200 with factor 128 jumps
    // to 100.
    uint32_t level = base.level;
    if (factor != 255) level = level * factor / 255;
    JumpToLevel(static_cast<uint16_t>(level));
    return;
  }
  ReleaseFromTable();
  if (factor == 255) return;
  JumpToLevel(static_cast<uint16_t>(uint32_t{activeRecord->level} * factor / 255));
}

void Intensity::CopyFrom(const Intensity& other) {
  if (&other == this) return;
  CopyState(other);
  downDelay = other.downDelay;
  downFade = other.downFade;
  std::memcpy(curve, other.curve, sizeof curve);
  curveLoaded = other.curveLoaded;
  masterValue = other.masterValue;
  zeroCode = other.zeroCode;
  holdTicks = other.holdTicks;
  // The other intensity's submaster table is not copied, so its winning level is turned into a
  // plain level and this object leaves table control.
  if (other.mode == 1 && other.table) {
    // The winner's level becomes the level at once.
    activeRecord->level = other.table->winnerLevel;
    JumpToLevel(other.table->winnerLevel);
  }
  mode = 0;
  lastSent = -1;
  outputDirty = 0;
}

// Brings the output to a newly read level. Only the unchanged timing mode fades, with up or down
// times by direction; other modes jump.
void Intensity::MoveLayerValue(uint16_t level) {
  const PlaybackContext& ctx = gPlaybackContext;
  ParamValueRecord& r = *activeRecord;
  if (ctx.timingMode != kTimingUnchanged)
    JumpToLevel(level);
  else if (currentOutput < level)
    PlanMove(level, r.delay, r.fade, ctx.timingMode);
  else
    PlanMove(level, downDelay, downFade, ctx.timingMode);
}

// Puts a value into the submaster table and updates the output. Callers make sure the table exists
// and set its startLevel beforehand.
void Intensity::StoreInTable(int s, uint16_t level, uint16_t presetRef, uint16_t cueRef) {
  ParamValueRecord& r = *activeRecord;
  const int16_t stored = level != 0 ? static_cast<int16_t>(level) : static_cast<int16_t>(zeroCode);
  const uint8_t out =
      table->StoreSubmasterValue(s, stored, DownTimes{downDelay, downFade}, presetRef, cueRef, r);
  const uint16_t now = scratchActive ? scratch.level : out;
  if (now != currentOutput) {
    currentOutput = now;
    lastSent = -1;
  }
}

// Reads the intensity of a preset. Preset entries carry no times, so the parser skips them and the
// record's own delay and fade drive the move.
int Intensity::ReadPresetEntry(VByteCursor& cursor, uint16_t preset, uint16_t, bool useScratch) {
  const PlaybackContext& ctx = gPlaybackContext;
  IntensityEntry e;
  if (!ParseIntensityEntry(cursor, e, false)) return 0;
  goalPending = 0;
  SelectLayer(useScratch);
  ParamValueRecord& r = *activeRecord;
  // A preset entry that refers to another preset is not followed; it counts as 0 percent.
  const int percent = e.isPreset ? 0 : e.value;
  zeroCode = static_cast<int8_t>(percent);
  uint16_t level = 0;
  if (percent > 0) {
    level = static_cast<uint16_t>((std::min(percent, 100) * 255 + 50) / 100);
    zeroCode = -1;
  }
  r.level = std::clamp(level, lowLimit, highLimit);
  if (e.hasEffect) {
    // An effect is taken over only with a level above 0; with a zero value it is stopped instead.
    if (level != 0 || percent > 0) {
      ReadEntryEffect(e.effect);
      // Marks the effect as belonging to the preset, so that editing it later drops the reference.
      r.refLive = ctx.applyEffects != 0 ? 1 : 0;
    } else {
      r.refLive = 0;
      StopEffect(false);
    }
  } else {
    r.refLive = 0;
    if ((r.effect.kind != kEffectNone && ctx.effectDataMode != 0) || (level == 0 && percent <= 0))
      StopEffect(false);
  }
  // For a submaster recall only the record is filled here; owner, table and move are left alone.
  if (ctx.recallKind != kRecallSubmaster) {
    ParamValueRecord& a = *activeRecord;
    a.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
    a.cueRef = 0;
    const int s = ctx.submaster;
    if (ctx.messageId == kCmdEffectTriggerStep && !FaderScaledMode() && table && IsSubmasterNumber(s)) {
      table->startLevel = mode == 0 ? static_cast<int16_t>(currentOutput) : int16_t{-1};
      if (mode == 0) {
        mode = 1;
        lastSent = -1;
      }
      StoreInTable(s, a.level, preset, 0);
      a.ownerSub = table->FindWinner();
      if (outputDirty) {
        uint8_t l = 0;
        int32_t time = 0;
        outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(l, time));
        OutputTimed(l, time);
      }
    } else {
      // The submaster number goes into the low byte, the context's extra byte into the high one.
      // Without a submaster an owner with a high byte is preserved.
      if (s != 0 || (a.ownerSub >> 8) == 0)
        a.ownerSub = a.mixSub = static_cast<uint16_t>(s | (ctx.submasterByte << 8));
      if ((a.ownerSub & 0xFF) == 0) {
        MoveLayerValue(a.level);
        ReleaseFromTable();
      } else {
        if (FaderScaledMode()) {
          mode = 2;
          lastSent = -1;
        }
        MoveLayerValue(a.level);
      }
    }
  }
  // Assigned last, on the record active by now, since a release above may have returned to the
  // base layer.
  activeRecord->presetRef = preset;
  DeselectLayer(useScratch);
  return 1;
}

// Reads the intensity of a cue: value or preset, times, effect, then hands the result to the
// submaster table or to the parameter's own move.
int Intensity::ReadCueEntry(VByteCursor& cursor, uint16_t cue, bool& released) {
  const PlaybackContext& ctx = gPlaybackContext;
  released = false;
  IntensityEntry e;
  if (!ParseIntensityEntry(cursor, e)) return 0;
  cueNumber = cue;
  goalPending = 0;
  SelectLayer(false);
  ParamValueRecord& r = *activeRecord;
  if (e.isPreset) {
    if (fixture) fixture->ApplyReferencedPreset(paramIndex, static_cast<uint16_t>(e.value));
  } else {
    zeroCode = static_cast<int8_t>(e.value);
    uint16_t level = 0;
    if (e.value > 0) {
      level = static_cast<uint16_t>((std::min<int>(e.value, 100) * 255 + 50) / 100);
      zeroCode = -1;
    }
    r.level = std::clamp(level, lowLimit, highLimit);
    r.presetRef = 0;
  }
  if (ctx.applyTimes) {
    r.delay = e.delay;
    r.fade = e.fade;
    changeFlags |= kChangeDelay | kChangeFade;
  }
  if (e.hasEffect) {
    // A block in the entry wins. With the effect bit but no block, the effect is the preset's and
    // stays only if live; without the bit, an effect that is not a live preset's stops.
    ReadEntryEffect(e.effect);
  } else if ((e.flags & 0x80) && e.isPreset) {
    if (!r.refLive) r.effect.kind = kEffectNone;
  } else if (!(e.flags & 0x80) && !(e.isPreset && r.refLive)) {
    StopEffect(false);
  }
  if (ctx.applyTimes) {
    changeFlags |= kChangeIntensityExtras;
    downDelay = e.downDelay;
    downFade = e.downFade;
  }
  const int s = ctx.submaster;
  ParamValueRecord& a = *activeRecord;
  if (!IsSubmasterNumber(s) || FaderScaledMode() || !table) {
    if (s != 0 || (a.ownerSub >> 8) == 0)
      a.ownerSub = a.mixSub = static_cast<uint16_t>(s | (ctx.submasterByte << 8));
    if (FaderScaledMode() && s != 0) {
      mode = 2;
      lastSent = -1;
    }
    MoveLayerValue(a.level);
    if (s == 0) ReleaseFromTable();
    // Set after the release, on the record that is active then.
    activeRecord->cueRef = cue;
  } else {
    if (mode == 0) {
      table->startLevel = static_cast<int16_t>(currentOutput);
      mode = 1;
      lastSent = -1;
    } else {
      // Already in the table, the fade starts from the shown output only when the table's top
      // layer lies below the parameter's.
      table->startLevel = table->topLayer < topLayer ? static_cast<int16_t>(currentOutput) : int16_t{-1};
    }
    // A stored value of 0 gives the submaster up, whereas the codes -1 and -2 are stored in the
    // table as zeros that still compete.
    if (a.level == 0 && zeroCode == 0) {
      ReleaseSubmaster(s, ctx.time, released);
    } else {
      StoreInTable(s, a.level, a.presetRef, cue);
      activeRecord->mixSub = static_cast<uint16_t>(s | (ctx.submasterByte << 8));
      LoadWinner(true);
      if (outputDirty) {
        uint8_t l = 0;
        int32_t time = 0;
        outputMode = static_cast<uint8_t>(table->EvaluateWinnerOutput(l, time));
        OutputTimed(l, time);
      }
    }
  }
  activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  DeselectLayer(false);
  return 1;
}

}  // namespace kelm

namespace kelm {

namespace {

constexpr int32_t kMaxEffectSize = 1024;
constexpr uint16_t kPhaseMask = 0x1FF;
constexpr uint8_t kEntryNoDelay = 0x08;
constexpr uint8_t kEntryNoFade = 0x20;
constexpr uint8_t kEntryDownDelayIsDelay = 0x04;
constexpr uint8_t kEntryDownFadeIsFade = 0x10;
constexpr uint8_t kEntryWithEffect = 0x80;
constexpr uint8_t kEntryIsPreset = 0x40;
constexpr uint16_t kLastReferencedPreset = 1000;
// Flags and value take 2 bytes, delay and fade 4, the effect 7, the down times 4: 17 in all.
constexpr size_t kLongestIntensityEntry = 2 + 4 + 7 + 4;

bool putEntry(VByteCursor& c, const IntensityEntry& e, int mode) {
  uint8_t f = e.flags & (kEntryIsPreset | 0x03);
  // The flags byte is written as 0 and filled in at the end, when it is known which parts were
  // left out. Value 50 with a fade, no delay, no effect and mode 0 takes 4 bytes, with flags 0x08
  // | 0x04 | 0x10 = 0x1C.
  uint8_t* flagsAt = c.cursor;
  if (!PutByte(c, 0)) return false;
  if (!PutByte(c, static_cast<uint8_t>(e.value & 0xFF))) return false;
  if (e.delay == kTaggedNoTime)
    f |= kEntryNoDelay;
  else if (!PutWord(c, e.delay))
    return false;
  if (e.fade == kTaggedNoTime)
    f |= kEntryNoFade;
  else if (!PutWord(c, e.fade))
    return false;
  if (e.hasEffect) {
    f |= kEntryWithEffect;
    if (!PutByte(c, e.effect.kind) || !PutWord(c, static_cast<uint16_t>(e.effect.period)) ||
        !PutWord(c, static_cast<uint16_t>(e.effect.size)) || !PutWord(c, e.effect.flagsPhase))
      return false;
  }
  // Without down times (mode 0) the entry says they are the record's.
  if (mode != 1 || e.downDelay == e.delay)
    f |= kEntryDownDelayIsDelay;
  else if (!PutWord(c, e.downDelay))
    return false;
  if (mode != 1 || e.downFade == e.fade)
    f |= kEntryDownFadeIsFade;
  else if (!PutWord(c, e.downFade))
    return false;
  *flagsAt = f;
  return true;
}

// An entry goes in whole or not at all: a short cursor is rewound and marked
// overflowed. 1 written, 0 not.
int putWholeEntry(VByteCursor& c, const IntensityEntry& e, int mode) {
  uint8_t* start = c.cursor;
  if (putEntry(c, e, mode)) return 1;
  c.cursor = start;
  c.overflow = 1;
  return 0;
}

}  // namespace

// Reads the two times of an entry whose flags byte the caller has consumed. An absent time becomes
// kTaggedNoTime. A truncated stream leaves the record's times unchanged.
void Intensity::ReadIntensityTimes(VByteCursor& cursor, uint8_t flags) {
  const PlaybackContext& ctx = gPlaybackContext;
  goalPending = 0;
  TaggedTime delay = kTaggedNoTime, fade = kTaggedNoTime;
  if (!(flags & kEntryNoDelay)) {
    if (cursor.BytesLeft() < 2) {
      Truncated(cursor);
      return;
    }
    delay = cursor.ReadWord();
    cursor.delay = delay;
  }
  if (!(flags & kEntryNoFade)) {
    if (cursor.BytesLeft() < 2) {
      Truncated(cursor);
      return;
    }
    fade = cursor.ReadWord();
    cursor.fade = fade;
  }
  if (ctx.applyTimes) {
    changeFlags |= kChangeDelay | kChangeFade;
    activeRecord->delay = delay;
    activeRecord->fade = fade;
  }
}

int Intensity::ReadRecordedEntry(VByteCursor& cursor) {
  IntensityEntry e;
  if (!ParseIntensityEntry(cursor, e)) return 0;
  RecordedEntry& d = recorded;
  d.flags = e.flags;
  // A negative code is stored in unsigned form, -2 as 0xFFFE; CompareRecorded casts it back before
  // judging the sign.
  d.level = static_cast<uint16_t>(e.value);
  d.delay = e.delay;
  d.fade = e.fade;
  d.effectKind = e.hasEffect ? std::min<uint8_t>(e.effect.kind, kEffectKeep) : 0;
  d.period = e.hasEffect ? e.effect.period : 0;
  d.size = e.hasEffect ? static_cast<int16_t>(std::clamp<int32_t>(e.effect.size, 0, kMaxEffectSize)) : 0;
  d.effectFlags = e.hasEffect ? e.effect.flagsPhase : 0;
  d.delay2 = e.downDelay;
  d.fade2 = e.downFade;
  d.valid = 1;
  // Tells the caller that the entry holds the explicit zero, code -2.
  return !e.isPreset && e.value == -2 ? 1 : 0;
}

int Intensity::CompareRecorded(VByteCursor&) {
  const ParamValueRecord& r = *activeRecord;
  RecordedEntry& d = recorded;
  if (d.compare && d.valid) {
    const bool isPreset = (d.flags & kEntryIsPreset) != 0;
    const int16_t recordedValue = static_cast<int16_t>(d.level);
    const int16_t percent = r.level != 0 ? LevelPercent(r.level) : static_cast<int16_t>(zeroCode);
    d.levelDiffers =
        (isPreset ? r.presetRef != d.level : (recordedValue > 0 ? percent != recordedValue : r.level != 0))
            ? 1
            : 0;
    const ParamEffectState& fx = r.effect;
    // Compares base period and base size, the same fields WriteEntry stores, so values altered
    // while the effect runs do not show as edits.
    d.otherDiffers = (r.delay != d.delay || r.fade != d.fade || downDelay != d.delay2 ||
                      downFade != d.fade2 || fx.kind != d.effectKind ||
                      (d.effectKind != 0 &&
                       (static_cast<int16_t>(fx.basePeriod) != d.period || fx.baseSize != d.size ||
                        static_cast<uint16_t>(fx.flags | (fx.startPhase & kPhaseMask)) != d.effectFlags)))
                         ? 1
                         : 0;
  }
  return r.level;
}

int Intensity::WriteEntry(VByteCursor& cursor, int mode, int percent) {
  // Demands room for the longest possible entry even when this one is shorter, so the decision
  // does not depend on its content.
  if (cursor.overflow || cursor.BytesLeft() < kLongestIntensityEntry ||
      cursor.cursor - cursor.block >= cursor.size) {
    cursor.overflow = 1;
    return 0;
  }
  // With the scratch record active the top layer is written, so temporary scratch values do not
  // reach the stored data.
  const ParamValueRecord& r = scratchActive ? layers[topLayer] : *activeRecord;
  IntensityEntry e;
  const uint16_t preset =
      mode == 1 && r.presetRef >= 1 && r.presetRef <= kLastReferencedPreset ? r.presetRef : 0;
  if (preset) {
    // Preset 528 gives flags 0x42 here, and its low byte 0x10 goes into the value byte.
    e.flags = static_cast<uint8_t>(kEntryIsPreset | (preset >> 8 & 0x03));
    e.isPreset = true;
    e.value = static_cast<int16_t>(preset);
  } else {
    e.value = static_cast<int16_t>(std::clamp(percent, -128, 127));
  }
  e.delay = r.delay;
  e.fade = r.fade;
  const uint8_t kind = r.effect.kind;
  // A live preset reference carries its own effect; otherwise the stored
  // kinds always go, the waves unless the context asks for no effect data.
  if (!preset && kind != kEffectNone &&
      (kind == kEffectLevel || kind == kEffectStored || kind == kEffectKeep ||
       !gPlaybackContext.effectDataMode)) {
    e.hasEffect = true;
    e.effect.kind = kind;
    e.effect.period = static_cast<int16_t>(r.effect.basePeriod);
    e.effect.size = r.effect.baseSize;
    e.effect.flagsPhase = static_cast<uint16_t>(r.effect.flags | (r.effect.startPhase & kPhaseMask));
  }
  e.downDelay = downDelay;
  e.downFade = downFade;
  return putWholeEntry(cursor, e, mode);
}

// Parses and writes again instead of copying bytes, so the entry can change form: modes other than
// 1 drop the down times.
int Intensity::CopyEntry(VByteCursor& out, VByteCursor& in, int mode) {
  IntensityEntry e;
  if (!ParseIntensityEntry(in, e)) return 0;
  // The input has already moved past the entry at this point, even if the output has no room for
  // it.
  if (out.overflow || out.BytesLeft() < kLongestIntensityEntry) {
    out.overflow = 1;
    return 0;
  }
  return putWholeEntry(out, e, mode);
}

int Intensity::WriteRecordedValue(VByteCursor& out, VByteCursor& in, int mode) {
  return CopyEntry(out, in, mode);
}

}  // namespace kelm
