// Stored value entries of cue and preset data, the state-change records
// that report a parameter's changes, and the recorded-state comparison.
//
// Entries come from show data: every reader parses the whole entry into a
// local form first, checking the bytes left before each field, and only then
// touches the parameter. A truncated entry sets the cursor's overflow flag,
// ends the block and leaves the parameter as it was.
#include <algorithm>
#include <cstring>

#include "console/BufferStream.h"
#include "console/ConsoleTable.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "core/ConsoleLogSink.h"

namespace kelm {

// One flag for the whole program, raised when ReadEntryEffect meets effect data for a parameter
// without effects. ReadEntryEffect does not lower it again.
uint8_t gBogusEffectData = 0;

namespace {

// F bits of an entry.
enum : uint8_t {
  kEntryHighBits = 0x03,
  kEntrySameDelay = 0x04,
  kEntryNoDelay = 0x08,
  kEntrySameFade = 0x10,
  kEntryNoFade = 0x20,
  kEntryPreset = 0x40,
  kEntryEffect = 0x80,
};
// One kind byte and three words: 1 + 3 * 2 = 7. ParseEffect and PutEffect test for the whole block
// before they move the cursor, so a change to the field list has to change this number too.
constexpr int kEffectBlockBytes = 7;
constexpr uint16_t kLastStoredPreset = 1000;
constexpr size_t kEntryRoomForEffects = 30;  // below this only a kind-6 block is written
constexpr int32_t kMaxEffectSize = 1024;
constexpr uint16_t kPhaseMask = 0x1FF;
constexpr uint8_t kMsgSnapshotSubcode = 3;
constexpr uint16_t kWideResolution = 1024;
constexpr int kLogKindError = 2;

// One entry as stored.
struct StoredEntry {
  uint8_t flags = 0;
  bool isPreset = false;
  uint16_t value = 0;  // level, or preset number
  bool hasTimes = false;
  TaggedTime delay = kTaggedNoTime;
  TaggedTime fade = kTaggedNoTime;
  bool hasEffect = false;
  StoredEffectBlock effect;
};

size_t BlockLeft(const VByteCursor& c) {
  return c.BytesLeft();
}

// A truncated entry: nothing past the block is read, the caller ends it.
bool Truncated(VByteCursor& c) {
  c.overflow = 1;
  c.Skip(c.BytesLeft());
  ConsoleLog(kLogKindError, "Stored value entry truncated: block ended");
  return false;
}

bool ParseEffect(VByteCursor& c, StoredEffectBlock& e) {
  if (BlockLeft(c) < kEffectBlockBytes) return false;
  e.kind = c.ReadByte();
  e.period = static_cast<int16_t>(c.ReadWord());
  e.size = static_cast<int16_t>(c.ReadWord());
  e.flagsPhase = c.ReadWord();
  return true;
}

// Parses one entry; times are read (and resolved against the cursor's
// remembered words) only when withTimes. On a truncated entry the cursor is
// ended and false returned.
bool ParseEntry(VByteCursor& c, uint16_t resolution, bool withTimes, StoredEntry& out) {
  StoredEntry e;
  if (BlockLeft(c) < 1) return Truncated(c);
  e.flags = c.ReadByte();
  // The two low flag bits are bits 8 and 9 of a byte-sized value: flags 0x02 with byte 0x10 give
  // 0x210, or 528. Presets and narrow levels thus reach 1023. From resolution 1024 on, a level
  // takes a full word and these bits are not used.
  const uint16_t high = static_cast<uint16_t>((e.flags & kEntryHighBits) << 8);
  if (e.flags & kEntryPreset) {
    if (BlockLeft(c) < 1) return Truncated(c);
    e.isPreset = true;
    e.value = static_cast<uint16_t>(high | c.ReadByte());
  } else if (resolution >= kWideResolution) {
    if (BlockLeft(c) < 2) return Truncated(c);
    e.value = c.ReadWord();
  } else {
    if (BlockLeft(c) < 1) return Truncated(c);
    e.value = static_cast<uint16_t>(high | c.ReadByte());
  }
  // Work on copies of the remembered words. An entry may read a new delay and then prove truncated
  // at the fade, and the cursor must then still hold the words of the last whole entry.
  uint16_t delay = c.delay, fade = c.fade;
  // Nothing in the flags tells whether a block was written with times, so the caller has to know.
  // Reading a timed entry without them would take its time words for effect data or for the next
  // entry.
  if (withTimes) {
    e.hasTimes = true;
    // No delay is tested before same delay, so it wins when both bits are set. It leaves the
    // remembered word alone, and a later same-delay entry can still use it.
    if (e.flags & kEntryNoDelay) {
      e.delay = kTaggedNoTime;
    } else if (e.flags & kEntrySameDelay) {
      e.delay = delay;
    } else {
      if (BlockLeft(c) < 2) return Truncated(c);
      e.delay = delay = c.ReadWord();
    }
    if (e.flags & kEntryNoFade) {
      e.fade = kTaggedNoTime;
    } else if (e.flags & kEntrySameFade) {
      e.fade = fade;
    } else {
      if (BlockLeft(c) < 2) return Truncated(c);
      e.fade = fade = c.ReadWord();
    }
  }
  if (e.flags & kEntryEffect) {
    if (!ParseEffect(c, e.effect)) return Truncated(c);
    e.hasEffect = true;
  }
  // Only a whole entry updates the remembered words.
  c.delay = delay;
  c.fade = fade;
  out = e;
  return true;
}

bool PutByte(VByteCursor& c, uint8_t v) {
  if (c.BytesLeft() < 1) return false;
  *c.cursor++ = v;
  return true;
}
bool PutWord(VByteCursor& c, uint16_t v) {
  if (c.BytesLeft() < 2) return false;
  if (c.swap) v = static_cast<uint16_t>(v << 8 | v >> 8);
  std::memcpy(c.cursor, &v, 2);
  c.cursor += 2;
  return true;
}
bool PutEffect(VByteCursor& c, const StoredEffectBlock& e) {
  if (c.BytesLeft() < kEffectBlockBytes) return false;
  PutByte(c, e.kind);
  PutWord(c, static_cast<uint16_t>(e.period));
  PutWord(c, static_cast<uint16_t>(e.size));
  PutWord(c, e.flagsPhase);
  return true;
}

size_t RoomInBlock(const VByteCursor& c) {
  // A cursor at or past the end gives 0; the plain subtraction would wrap to a huge unsigned
  // number.
  const ptrdiff_t used = c.cursor - c.block;
  return used >= c.size ? 0 : static_cast<size_t>(c.size - used);
}

StoredEffectBlock BlockOf(const ParamEffectState& e) {
  StoredEffectBlock b;
  b.kind = e.kind;
  b.period = static_cast<int16_t>(e.basePeriod);
  b.size = e.baseSize;
  // The phase takes the low nine bits, 0 to 511, and shares the word with the flags.
  // ReadEntryEffect splits it with the same mask, so flag values must keep clear of those bits.
  b.flagsPhase = static_cast<uint16_t>(e.flags | (e.startPhase & kPhaseMask));
  return b;
}

// Writes an entry's body after its reserved flags byte; the flags are
// patched at the end. False when the cursor ran out (overflow set).
bool PutEntry(VByteCursor& c, uint16_t resolution, const StoredEntry& e) {
  uint8_t* flagsAt = c.cursor;
  if (!PutByte(c, 0)) return false;
  uint8_t f = static_cast<uint8_t>(e.flags & (kEntryHighBits | kEntryPreset));
  bool ok = true;
  if (e.isPreset) {
    f = static_cast<uint8_t>(kEntryPreset | ((e.value >> 8) & kEntryHighBits));
    ok = PutByte(c, static_cast<uint8_t>(e.value));
  } else if (resolution >= kWideResolution) {
    f = 0;
    ok = PutWord(c, e.value);
  } else {
    f = static_cast<uint8_t>((e.value >> 8) & kEntryHighBits);
    ok = PutByte(c, static_cast<uint8_t>(e.value));
  }
  if (ok && e.hasTimes) {
    // A time equal to the remembered word costs one flag bit instead of two bytes: of two entries
    // with the same delay, the second just sets kEntrySameDelay. ParseEntry resolves this from its
    // own cursor, so writer and reader must begin a block with the same remembered words.
    if (e.delay == kTaggedNoTime) {
      f |= kEntryNoDelay;
    } else if (e.delay == c.delay) {
      f |= kEntrySameDelay;
    } else {
      ok = PutWord(c, e.delay);
      c.delay = e.delay;
    }
    if (!ok) {
    } else if (e.fade == kTaggedNoTime) {
      f |= kEntryNoFade;
    } else if (e.fade == c.fade) {
      f |= kEntrySameFade;
    } else {
      ok = PutWord(c, e.fade);
      c.fade = e.fade;
    }
  }
  if (ok && e.hasEffect) {
    // An effect that does not fit is left out while the level and times stay. Below 7 bytes the
    // overflow flag is set as well; from 7 to 29 bytes a kEffectKeep block is still written and
    // other kinds are dropped. kEntryEffect then stays clear, so the reader does not look for a
    // block.
    const size_t room = RoomInBlock(c);
    if (room < kEffectBlockBytes) {
      c.overflow = 1;
    } else if (room >= kEntryRoomForEffects || e.effect.kind == kEffectKeep) {
      ok = PutEffect(c, e.effect);
      if (ok) f |= kEntryEffect;
    }
  }
  if (!ok) c.overflow = 1;
  *flagsAt = f;
  return ok;
}

bool IsSpeedParam(uint16_t index) {
  return index >= 24 && index <= 29;  // Misc1 to Speed3 keep their times
}

}  // namespace

// Moves a parsed effect into the active record, so the caller must have selected the layer first.
// False means that the parameter has no effects; an effect passed over because effects are not
// being applied still returns true.
bool LParam::ReadEntryEffect(const StoredEffectBlock& block) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (!hasEffects) {
    ConsoleTextf(4, "\\I%d (or Preset): %s has bogus dynamic state data", cueNumber,
                 ParamShortLabel(paramIndex));
    gBogusEffectData = 1;
    return false;
  }
  const uint8_t kind = std::min<uint8_t>(block.kind, kEffectKeep);
  if (ctx.applyEffects == 0 && kind != kEffectLevel && kind != kEffectStored && kind != kEffectKeep)
    return true;
  ParamEffectState& e = activeRecord->effect;
  const int16_t size = static_cast<int16_t>(std::clamp<int32_t>(block.size, 0, kMaxEffectSize));
  int32_t period = block.period;
  // For kEffectKeep the period word is unsigned: a stored 0xFFFF is 65535 here and -1 for the
  // other kinds.
  if (kind >= kEffectKeep) period = static_cast<uint16_t>(block.period);
  const uint16_t phase = block.flagsPhase & kPhaseMask;
  const uint16_t flags = block.flagsPhase & ~kPhaseMask;
  // Compare before the reset below wipes the old values. An identical effect raises no change
  // flag.
  if (e.kind != kind || e.basePeriod != period || e.baseSize != size || e.startPhase != phase ||
      e.flags != flags)
    changeFlags |= kChangeEffect;
  const int32_t rated = e.ratedPeriod;
  e = ParamEffectState{};
  e.kind = kind;
  e.basePeriod = e.period = period;
  e.baseSize = e.size = size;
  e.startPhase = phase;
  e.flags = flags;
  e.ratedPeriod = rated;
  e.owner = static_cast<uint8_t>(ctx.submaster);
  activeRecord->mixSub = ctx.submaster;
  effectsPaused = ctx.effectsRun ? 0 : 1;
  return true;
}

// Parses first, so a truncated entry returns 0 with nothing changed. The work then happens between
// SelectLayer and DeselectLayer: value or preset reference, times, effect and owner, and after
// them PlanMove, which takes the level, delay and fade from the record.
int LParam::ReadValueEntry(VByteCursor& cursor, uint16_t cue, bool recordCue) {
  StoredEntry e;
  if (!ParseEntry(cursor, resolution, true, e)) return 0;
  const PlaybackContext& ctx = gPlaybackContext;
  goalPending = 0;
  cueNumber = cue;
  SelectLayer(false);
  ParamValueRecord& r = *activeRecord;
  if (e.isPreset) {
    if (fixture) fixture->ApplyReferencedPreset(paramIndex, e.value);
  } else {
    r.level = std::clamp(e.value, lowLimit, highLimit);
    r.refLive = 0;
    r.paletteRef = 0;
  }
  if (ctx.applyTimes && !IsSpeedParam(paramIndex)) {
    r.delay = e.delay;
    r.fade = e.fade;
    changeFlags |= kChangeDelay | kChangeFade;
  }
  if (e.hasEffect) {
    ReadEntryEffect(e.effect);
  } else if (r.effect.kind != kEffectKeep && r.effect.kind != kEffectNone) {
    // An entry without an effect ends the one in the record, except for kEffectKeep, which stays
    // until an entry replaces it.
    r.effect = ParamEffectState{};
    changeFlags |= kChangeEffect;
  }
  r.ownerSub = r.mixSub = ctx.submaster;
  PlanMove(r.level, r.delay, r.fade, ctx.timingMode);
  if (recordCue) {
    r.cueRef = cue;
    if (IsTopLayerActive()) activeCueRef = cue;
    r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  }
  DeselectLayer(false);
  return 1;
}

// Preset entries carry no times, so the move uses the delay and fade already in the record.
// useScratch selects the scratch record instead of the live layer. A nonzero palette is noted as
// the source in place of the preset; setting one reference clears the other.
int LParam::ReadPresetEntry(VByteCursor& cursor, uint16_t preset, uint16_t palette, bool useScratch) {
  StoredEntry e;
  if (!ParseEntry(cursor, resolution, false, e)) return 0;
  const PlaybackContext& ctx = gPlaybackContext;
  goalPending = 0;
  SelectLayer(useScratch);
  // refLive marks an effect that came with a preset. WriteValueEntry then leaves the effect out of
  // an entry that refers to a preset, because the preset brings it along.
  if (e.hasEffect && ReadEntryEffect(e.effect)) activeRecord->refLive = 1;
  if (e.isPreset) {
    if (fixture) fixture->ApplyReferencedPreset(paramIndex, e.value);
  } else {
    activeRecord->level = std::clamp(e.value, lowLimit, highLimit);
    if (ctx.recallKind != kRecallSubmaster) {
      activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
      activeRecord->ownerSub = activeRecord->mixSub = ctx.submaster;
      activeRecord->cueRef = 0;
      if (!useScratch && ctx.submaster == 0) ResetToBaseLayer();
    }
    PlanMove(activeRecord->level, activeRecord->delay, activeRecord->fade, ctx.timingMode);
  }
  ParamValueRecord& r = *activeRecord;
  if (palette != 0) {
    r.paletteRef = palette;
    r.presetRef = 0;
    if (ctx.recallKind == kRecallSubmaster) PlanMove(r.level, r.delay, r.fade, ctx.timingMode);
  } else {
    r.presetRef = preset;
    r.paletteRef = 0;
  }
  DeselectLayer(useScratch);
  return 1;
}

// Mode 1 writes times and, where one is known, a preset reference; other modes write a level
// without times. The value comes from the first that applies: preset, submaster mix, the present
// output while kMoveHolds is set, or the record's level.
int LParam::WriteValueEntry(VByteCursor& cursor, int mode) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (RoomInBlock(cursor) == 0) {
    cursor.overflow = 1;
    return 0;
  }
  const ParamValueRecord& r = scratchActive ? layers[topLayer] : *activeRecord;
  const bool mixing = SubmasterMixes(r.mixSub & 0xFF);
  StoredEntry e;
  uint16_t preset = mixing ? mixedPresetRef : r.presetRef;
  // Takes off the missing-preset mark in the top bit, so 0x8005 is written as preset 5. Numbers
  // from 1001 up fail the range test below, and the level is stored instead.
  if (preset > kLastStoredPreset) preset &= 0x7FFF;
  if (mode == 1 && preset >= 1 && preset <= kLastStoredPreset) {
    e.isPreset = true;
    e.value = preset;
  } else if (mixing && mixedLevel >= 0) {
    e.value = static_cast<uint16_t>(mixedLevel);
  } else if (moveFlags & kMoveHolds) {
    e.value = currentOutput;
  } else {
    e.value = r.level;
  }
  e.hasTimes = mode == 1;
  e.delay = r.delay;
  e.fade = r.fade;
  const uint8_t kind = r.effect.kind;
  if (mode == 1) {
    e.hasEffect = kind != kEffectNone && !(e.isPreset && r.refLive);
  } else {
    e.hasEffect = kind == kEffectLevel || kind == kEffectStored || kind == kEffectKeep ||
                  (ctx.effectDataMode != 0 && kind != kEffectNone);
  }
  if (e.hasEffect) {
    e.effect = BlockOf(r.effect);
    // While kMoveHolds is set, a wave or random effect goes out with kind kEffectNone. The block
    // itself stays in the entry, so reading it back with effects applied replaces whatever effect
    // was there.
    if ((moveFlags & kMoveHolds) && (kind == kEffectWave || kind == kEffectRandom))
      e.effect.kind = kEffectNone;
  }
  const bool ok = PutEntry(cursor, resolution, e);
  // After a mode 0 write the value counts as coming from the fixture's current preset: the record
  // takes that number, drops its palette and marks a written effect as the preset's.
  if (mode == 0) {
    ParamValueRecord& w = *activeRecord;
    w.presetRef = fixture ? fixture->currentPreset : 0;
    w.paletteRef = 0;
    w.refLive = e.hasEffect ? 1 : 0;
  }
  return ok ? 1 : 0;
}

int LParam::SkipValueEntry(VByteCursor& cursor) {
  StoredEntry e;
  return ParseEntry(cursor, resolution, false, e) ? 1 : 0;
}

// Takes times and effect from the entry and leaves the level alone. In a submaster context it just
// releases that submaster's layer, but the entry is parsed before that so the cursor stands at the
// next parameter.
int LParam::ApplyStoredEntry(VByteCursor& cursor) {
  const PlaybackContext& ctx = gPlaybackContext;
  StoredEntry e;
  if (!ParseEntry(cursor, resolution, true, e)) return 0;
  if (ctx.submaster != 0) {
    ReleaseLayer(ctx.submaster, kSearchLayer, false, kTaggedNoTime);
    return 1;
  }
  ParamValueRecord& r = *activeRecord;
  if (ctx.applyTimes) {
    r.delay = e.delay;
    r.fade = e.fade;
    changeFlags |= kChangeDelay | kChangeFade;
  }
  const bool snapshot = ctx.messageId == kCmdCue && ctx.messageSubcode == kMsgSnapshotSubcode;
  if (snapshot || ctx.applyEffects) {
    if (e.hasEffect) {
      ReadEntryEffect(e.effect);
    } else if (r.effect.kind == kEffectWave || r.effect.kind == kEffectRandom) {
      StopEffect(false);
    }
    PlanMove(r.level, r.delay, r.fade, ctx.timingMode);
  }
  return 1;
}

// Parses and writes anew instead of copying bytes, because the same-time flags depend on what each
// cursor remembers: a delay left out of the input may need its word in the output.
int LParam::CopyValueEntry(VByteCursor& out, VByteCursor& in, bool convert, bool recordRef, int mode) {
  StoredEntry e;
  if (!ParseEntry(in, resolution, mode == 1, e)) return 0;
  if (convert && !e.isPreset) e.value = std::clamp(e.value, lowLimit, highLimit);
  if (convert && recordRef && mode == 1 && e.isPreset) activeRecord->presetRef = e.value;
  if (e.hasEffect) e.effect.kind = std::min<uint8_t>(e.effect.kind, kEffectKeep);
  return PutEntry(out, resolution, e) ? 1 : 0;
}

bool LParam::HasStateChanges() const {
  return (changeFlags & ~(kChangeNoFallback | kChangeGoalPending)) != 0 || changeReported != 0;
}

int LParam::WriteStateChange(VByteCursor& cursor) {
  const ParamValueRecord& r = *activeRecord;
  // The submaster number sits in the low bits, 0x80 tells that the high byte of ownerSub is set,
  // and 0x40 marks an intensity whose master is not full. Comparing with the last written values
  // finds changes of reference that raised no flag.
  uint8_t owner = static_cast<uint8_t>(r.ownerSub & 0xFF);
  if (r.ownerSub >> 8) owner |= 0x80;
  if (IsIntensity() && fixture && fixture->masterLevel != 255) owner |= 0x40;
  if (owner != writtenOwner || r.sourceConsole != writtenSourceConsole || r.presetRef != writtenPresetRef ||
      r.cueRef != writtenCueRef || r.paletteRef != writtenPaletteRef) {
    writtenOwner = owner;
    writtenSourceConsole = r.sourceConsole;
    writtenPresetRef = r.presetRef;
    writtenCueRef = r.cueRef;
    writtenPaletteRef = r.paletteRef;
    changeFlags |= kChangeRefs;
  }
  if (resyncEffect) {
    changeFlags |= kChangeEffect;
    resyncEffect = 0;
  }
  // The two state bits are rebuilt from their fields on each call. A flip against the last report,
  // in either direction, sets changeReported and so forces a record even when nothing else has
  // changed.
  changeFlags =
      static_cast<uint16_t>((changeFlags & ~(kChangeNoFallback | kChangeGoalPending)) |
                            (noFallback ? kChangeNoFallback : 0) | (goalPending ? kChangeGoalPending : 0));
  const uint16_t lastBits = lastChangeFlags & (kChangeNoFallback | kChangeGoalPending);
  const uint16_t nowBits = changeFlags & (kChangeNoFallback | kChangeGoalPending);
  changeReported = ((lastBits ^ nowBits) & kChangeNoFallback) ? 1 : ((lastBits ^ nowBits) ? 1 : 0);

  uint8_t* maskAt = cursor.cursor;
  bool noReference = false;
  uint16_t mask = 0;
  if (IsIntensity()) {
    // The intensity writes the change word and its percent itself.
    noReference = WriteIntensityExtras(cursor) != 0;
    if (cursor.cursor == maskAt) return 0;
    mask = changeFlags;
  } else {
    const uint16_t output = outputDirty ? OutputValue() : currentOutput;
    if (output != lastReported) changeFlags |= kChangeOutput;
    if (!HasStateChanges()) return 0;
    if (!PutWord(cursor, 0)) {
      cursor.overflow = 1;
      return 0;
    }
    mask = changeFlags;
    if (mask & kChangeOutput) {
      lastReported = output;
      if (resolution < 256)
        PutByte(cursor, static_cast<uint8_t>(output));
      else
        PutWord(cursor, output);
    }
  }
  if (mask & kChangeDelay) {
    if (r.delay == cursor.delay) {
      mask = static_cast<uint16_t>((mask | 0x20) & ~kChangeDelay);
    } else {
      PutWord(cursor, r.delay);
      cursor.delay = r.delay;
    }
  }
  if (mask & kChangeFade) {
    if (r.fade == cursor.fade) {
      mask = static_cast<uint16_t>((mask | 0x20) & ~kChangeFade);
    } else {
      PutWord(cursor, r.fade);
      cursor.fade = r.fade;
    }
  }
  if (mask & kChangeEffect) PutEffect(cursor, BlockOf(r.effect));
  if (mask & kChangeRefs) {
    uint16_t ref = r.presetRef;
    // Palettes 1 to 2999 go out as 1001 to 3999, above the stored preset numbers that use the same
    // word. Zero and numbers from 3000 up are sent unchanged.
    if (ref == 0) ref = r.paletteRef < 3000 && r.paletteRef != 0 ? r.paletteRef + 1000 : r.paletteRef;
    if (noReference) ref = 0;
    PutByte(cursor, owner);
    PutByte(cursor, r.sourceConsole);
    PutWord(cursor, ref);
    PutWord(cursor, r.cueRef);
  }
  if (mask & kChangeIntensityExtras) WriteIntensityChange(cursor);
  if (mask & kChangeRunningTimes) {
    PutWord(cursor, EncodeTaggedTime(delayLeftMs / 10, false));
    PutWord(cursor, EncodeTaggedTime(fadeLeftMs / 10, false));
  }
  // The mask goes in front once the time bits are settled.
  VByteCursor patch(maskAt, 2, cursor.swap != 0);
  PutWord(patch, mask);
  lastChangeFlags = changeFlags;
  // Cleared here, once a record is written. The early returns above leave the flags set, so those
  // changes go into a later report.
  changeFlags = 0;
  return 1;
}

// ---- Recorded state ----

int LParam::ReadRecordedEntry(VByteCursor& cursor) {
  StoredEntry e;
  if (!ParseEntry(cursor, resolution, true, e)) return 0;
  RecordedEntry& d = recorded;
  d.flags = e.flags;
  d.level = e.value;
  d.delay = e.delay;
  d.fade = e.fade;
  // Limit kind and size as ReadEntryEffect does. A stored size of 2000 is in use as 1024, and the
  // raw number would differ from it for good.
  d.effectKind = e.hasEffect ? std::min<uint8_t>(e.effect.kind, kEffectKeep) : 0;
  d.period = e.hasEffect ? e.effect.period : 0;
  d.size = e.hasEffect ? static_cast<int16_t>(std::clamp<int32_t>(e.effect.size, 0, kMaxEffectSize)) : 0;
  d.effectFlags = e.hasEffect ? e.effect.flagsPhase : 0;
  d.valid = 1;
  return 0;  // a level code of -2 exists only for intensities
}

void LParam::SetRecordedTag(uint32_t tag) {
  recorded.tag = tag;
}

// Compares once IsChanged has armed it and ReadRecordedEntry has delivered an entry. A preset
// entry is matched by preset number, another by level. Period, size and flags count just when the
// recorded effect kind is not 0.
int LParam::CompareRecorded(VByteCursor&) {
  const ParamValueRecord& r = *activeRecord;
  RecordedEntry& d = recorded;
  if (d.compare && d.valid) {
    const bool isPreset = (d.flags & kEntryPreset) != 0;
    d.levelDiffers = (isPreset ? r.presetRef != d.level : r.level != d.level) ? 1 : 0;
    const StoredEffectBlock b = BlockOf(r.effect);
    d.otherDiffers =
        (r.delay != d.delay || r.fade != d.fade || r.effect.kind != d.effectKind ||
         (d.effectKind != 0 && (b.period != d.period || b.size != d.size || b.flagsPhase != d.effectFlags)))
            ? 1
            : 0;
  }
  return r.level;
}

bool LParam::IsChanged(VByteCursor&) {
  RecordedEntry& d = recorded;
  // A new combination of flags, level and tag arms the comparison and wipes the old results, so
  // the answer stays false until CompareRecorded has looked at the new entry.
  if (d.flags != d.seenFlags || d.level != d.seenLevel || d.tag != d.seenTag) {
    d.seenFlags = d.flags;
    d.seenLevel = d.level;
    d.seenTag = d.tag;
    d.compare = 1;
    d.levelDiffers = d.otherDiffers = 0;
    return false;
  }
  return d.levelDiffers && d.otherDiffers;
}

int LParam::WriteRecordedValue(VByteCursor& out, VByteCursor& in, int mode) {
  return CopyValueEntry(out, in, false, false, mode);
}

}  // namespace kelm
