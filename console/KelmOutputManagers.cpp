/*
 * Turns the value of a fixture parameter into bytes of a DMX frame. A write enters at Output,
 * passes the CanWrite guard, picks the console's current output or the planned target, and ends in
 * StoreSlot. OutputTimed comes before that for fixtures with a timing channel: it decides for a
 * whole ring of managers whether the fixture travels by itself or the console steps the value,
 * then calls Output. Managers can also pass a write on to another parameter, as intensity does to
 * colours or to its master, and handingOver ends the loop that could result. Until a parameter and
 * a fixture are attached, the guard keeps slots untouched.
 */
#include "console/KelmOutputManagers.h"

#include <algorithm>
#include <array>

#include "console/ConsoleTable.h"
#include "console/DmxMergeFrame.h"

namespace kelm {

namespace {

// Timing byte to hundredths. Bytes 5 to 7 all read 100, and 254 and 255
// read 1 and 0.
constexpr std::array<uint16_t, 256> kTimingTable = {
    0,     20,    40,    60,    80,    100,   100,   100,   160,   180,   200,   220,   240,   260,   280,
    300,   320,   340,   360,   380,   400,   420,   440,   460,   480,   500,   520,   540,   560,   580,
    600,   620,   640,   660,   680,   700,   720,   740,   760,   780,   800,   820,   840,   860,   880,
    900,   920,   940,   960,   980,   1000,  1020,  1040,  1060,  1100,  1100,  1200,  1200,  1300,  1300,
    1400,  1400,  1400,  1500,  1500,  1600,  1600,  1600,  1700,  1700,  1800,  1800,  1800,  1900,  1900,
    2000,  2000,  2000,  2100,  2100,  2100,  2200,  2200,  2300,  2300,  2300,  2400,  2400,  2500,  2500,
    2500,  2600,  2600,  2700,  2700,  2700,  2800,  2800,  2900,  2900,  2900,  3000,  3000,  3000,  3100,
    3100,  3200,  3200,  3200,  3300,  3300,  3400,  3400,  3400,  3500,  3500,  3600,  3600,  3600,  3700,
    3700,  3800,  3800,  3800,  3900,  3900,  3900,  4000,  4000,  4100,  4100,  4100,  4200,  4200,  4300,
    4300,  4300,  4400,  4400,  4500,  4500,  4500,  4600,  4600,  4700,  4700,  4700,  4800,  4800,  4900,
    4900,  4900,  5000,  5000,  5000,  5100,  5100,  5200,  5200,  5200,  5300,  5300,  5400,  5400,  5400,
    5500,  5500,  5600,  5600,  5600,  5700,  5700,  5800,  5800,  5800,  5900,  5900,  5900,  6000,  6000,
    6500,  6500,  6500,  7000,  7000,  7500,  7500,  7500,  8000,  8000,  8500,  8500,  8500,  9000,  9000,
    9500,  9500,  9500,  10000, 10000, 11000, 11000, 11000, 12000, 12000, 12000, 13000, 13000, 14000, 14000,
    14000, 15000, 15000, 16000, 16000, 16000, 17000, 17000, 18000, 18000, 18000, 19000, 19000, 20000, 20000,
    20000, 21000, 21000, 21000, 22000, 22000, 23000, 23000, 23000, 24000, 24000, 25000, 25000, 25000, 26000,
    26000, 27000, 27000, 27000, 28000, 28000, 29000, 29000, 29000, 30000, 30000, 31000, 31000, 31000, 1,
    0,
};

// The longest time the formula gives is 253: byte 254 reads back as one
// hundredth, which would turn a long move into a snap.
constexpr int kLongestTimingByte = 253;
// Bounds every walk around a ring, so that a ring which does not lead back to its start still
// ends.
constexpr int kMaxRing = kFixtureParamSlots;

// Parameters that follow the intensity when its flags ask: Inten, Blue,
// Amber, Magenta, Wheel and Wheel 2.
constexpr int kFollowers[] = {4, 5, 6, 7, 21};

// Index 0 is in the set as well as the colours: the intensity's own manager needs the mark to know
// that it must rewrite its followers.
bool followsIntensityIndex(uint16_t i) {
  return i == 0 || i == 4 || i == 5 || i == 6 || i == 7 || i == 21;
}

// The test relies on the kinds from kEffectWave to kEffectFocus having consecutive numbers.
bool isComputedKind(uint8_t kind) {
  return kind >= kEffectWave && kind <= kEffectFocus;
}

}  // namespace

uint16_t TimingByteHundredths(uint8_t timingByte) {
  return kTimingTable[timingByte];
}

// Inverts the timing table piece by piece, with one integer formula for each of its slopes. 500
// gives 500 / 20 = 25, and byte 25 reads 500. 3000 gives 233700 / 4900 + 55 = 102, and byte 102
// reads 3000. One hundredth gives 255, the byte for an immediate move.
int TimingByteForHundredths(int32_t t) {
  if (t <= 0) return 0;
  if (t == 1) return 255;
  if (t <= 15) return 1;
  if (t <= 32) return 2;
  if (t <= 73) return 3;
  if (t <= 98) return 4;
  if (t <= 1100) return t / 20;
  if (t <= 6000) return (t * 123 - 135300) / 4900 + 55;
  if (t <= 10000) return (t * 22 - 132000) / 4000 + 178;
  // At 31000 the formula gives 254, so the cap is needed here: 253 still reads 31000.
  if (t <= kTimingLongestHundredths) return std::min((t * 54 - 540000) / 21000 + 200, kLongestTimingByte);
  return -1;
}

// The slot is an int because callers pass address + 1 for a fine channel: from address 511 that
// asks for slot 512, which reads 0.
uint8_t LoadSlot(const DmxMergeFrame* frame, int slot) {
  if (!frame || slot < 0 || slot >= kDmxSlots) return 0;
  if (frame->outputValues) return frame->outputValues[slot];
  return frame->engineValues ? frame->engineValues[slot] : 0;
}

// ---- GenOutputMgr ----

GenOutputMgr::GenOutputMgr(const ParamSetup& s)
    : profileWord(s.profileWord),
      parkAtLow((s.options & kOptionParkAtLow) ? 1 : 0),
      options(s.options),
      flags(s.flags2),
      timingMode(s.timingKind),
      timingOffset(s.timingOffset) {
  // Construction, destruction, attaching and a new intensity address all make this call. New code
  // that changes where a manager writes has to make it too.
  DmxWriteTargetsChanged();
}

GenOutputMgr::~GenOutputMgr() {
  DmxWriteTargetsChanged();
}

uint16_t GenOutputMgr::ReadBack() const {
  return 0;
}
uint8_t GenOutputMgr::ReadTimingChannel() const {
  return 0;
}
void GenOutputMgr::SetAddress(DmxMergeFrame*, uint16_t) {}
void GenOutputMgr::OutputTimed(uint16_t, int32_t) {}
void GenOutputMgr::AttachFixture(Fixture* f) {
  fixture = f;
  DmxWriteTargetsChanged();
}
void GenOutputMgr::SetMaster(LParam*) {}
void GenOutputMgr::MarkOwned(uint8_t) {}
void GenOutputMgr::MarkTimingOwned(uint8_t) {}

// ---- DmxOutputMgr ----

DmxOutputMgr::DmxOutputMgr(const ParamSetup& s, bool isEnabled)
    : GenOutputMgr(s), enabled(isEnabled ? 1 : 0), address(s.dmxAddress), frame(s.frame) {
  // The timing channel lies at an offset from the fixture's first address, in the same frame: base
  // 100 and offset 6 give slot 106.
  if (timingMode == 1) {
    hasTimingChannel = 1;
    timingAddress = static_cast<uint16_t>(timingOffset + s.dmxBase);
    timingFrame = frame;
  }
}

uint16_t DmxOutputMgr::ReadBack() const {
  return LoadSlot(frame, address);
}

uint8_t DmxOutputMgr::ReadTimingChannel() const {
  return hasTimingChannel ? LoadSlot(timingFrame, timingAddress) : 0;
}

// Needs param to be set first, since the parameter's index decides whether it follows the
// intensity. A null fixture clears the mark.
void DmxOutputMgr::AttachFixture(Fixture* f) {
  fixture = f;
  DmxWriteTargetsChanged();
  followsIntensity =
      f && param && (f->ParamFlags(0) & kIntensityFollowBits) && followsIntensityIndex(param->paramIndex) ? 1
                                                                                                          : 0;
}

void DmxOutputMgr::MarkOwned(uint8_t on) {
  owned = on;
  if (frame) frame->SetSlotOwned(address, on != 0);
}

void DmxOutputMgr::MarkTimingOwned(uint8_t on) {
  if (hasTimingChannel && timingFrame) timingFrame->SetSlotOwned(timingAddress, on != 0);
}

// Reads param without a test, so CanWrite must have held. A running effect changes the value all
// the time, so the console steps it itself instead of sending the fixture to a target.
uint16_t DmxOutputMgr::ValueToWrite(bool effectRuns, uint8_t& timing) const {
  timing = kTimingDirectByte;
  if (!hasTimingChannel || direct || effectRuns) return param->currentOutput;
  timing = static_cast<uint8_t>(timingByte);
  return target;
}

uint32_t DmxOutputMgr::IntensityLevel8() const {
  // Without an intensity the level is full, and scaling by 255 / 255 leaves the value as it is.
  return fixture && fixture->intensity ? fixture->intensity->OutputLevel8() : 255;
}

bool DmxOutputMgr::StoredEffectBlocks() const {
  const uint8_t kind = param->activeRecord->effect.kind;
  return kind != kEffectNone && !isComputedKind(kind);
}

// Chooses one mode for the whole ring, because its members can share a timed move only when their
// timing bytes agree. Suppose pan and tilt both start at byte 0. Pan asked for 500 stores 25,
// finds tilt at 0 and goes direct. Tilt asked for 500 next finds 25, so both become timed and pan
// is written again with its target.
void DmxOutputMgr::OutputTimed(uint16_t value, int32_t hundredths) {
  if (!hasTimingChannel) {
    Output();
    return;
  }
  target = value;
  bool goDirect = false;
  GenOutputMgr* m = this;
  for (int n = 0; n < kMaxRing; ++n) {
    if (LParam* p = m->param) {
      if (p->moveFlags & kMoveEffectRuns) goDirect = true;
      // Mode 2 asks for one direct write, so it is used up here and set back to 1. The walk goes
      // on after a hit so that the other members' requests are used up too.
      if (p->outputMode == 2) {
        p->outputMode = 1;
        goDirect = true;
      }
    }
    m = m->Next();
    if (m == this) break;
  }
  if (!goDirect) {
    const int b = TimingByteForHundredths(hundredths);
    if (b < 0) {
      goDirect = true;
    } else {
      // Stored even if the comparison below fails: the next member to be asked compares itself
      // with this byte.
      timingByte = static_cast<uint16_t>(b);
      m = Next();
      for (int n = 0; n < kMaxRing && m != this; ++n, m = m->Next())
        if (m->timingByte != b) goDirect = true;
    }
  }
  const uint8_t newDirect = goDirect ? 1 : 0;
  direct = newDirect;
  m = Next();
  for (int n = 0; n < kMaxRing && m != this; ++n, m = m->Next()) {
    // A member whose mode stays the same already has the right bytes in its slots. One that
    // changes switches between target and current output, so it must be written again.
    if (m->direct != newDirect) {
      m->direct = newDirect;
      m->Output();
    }
  }
  Output();
}

// ---- 8-bit ----

DmxOutputMgr8bit::DmxOutputMgr8bit(const ParamSetup& s, bool shares, Intensity* intensity, bool isEnabled)
    : DmxOutputMgr(s, isEnabled), sharesIntensityChannel(shares ? 1 : 0), intensityParam(intensity) {
  writer = kWriter8bit;
  Output();
}

void DmxOutputMgr8bit::Output() {
  if (!CanWrite()) return;
  WriteValues(param->currentOutput, param->moveFlags, param->lowLimit, param->activeRecord->effect.kind);
}

// The intensity's write can come back to this parameter, and the flag makes that inner call return
// without a write. A parked value that shares no channel leaves its slot as it was.
void DmxOutputMgr8bit::HandOverToIntensity() {
  if (sharesIntensityChannel && intensityParam && !handingOver) {
    handingOver = 1;
    intensityParam->Output();
    handingOver = 0;
  }
}

// ---- 16-bit ----

DmxOutputMgr16bit::DmxOutputMgr16bit(const ParamSetup& s, bool isEnabled)
    : DmxOutputMgr(s, isEnabled), fineAddress(s.fineAddress) {}

void DmxOutputMgr16bit::Output() {
  if (!CanWrite()) return;
  uint8_t timing;
  uint32_t v = ValueToWrite(param->moveFlags & kMoveEffectRuns, timing);
  // Scaling comes before the split so that both bytes belong to one value: 0x8000 at level 128
  // becomes 0x4040, written as 0x40 and 0x40.
  if (followsIntensity) v = IntensityLevel8() * v / 255;
  if (!(flags & kFlagWriteWithEffect) && StoredEffectBlocks()) return;
  StoreSlot(frame, address, static_cast<uint8_t>(v >> 8));
  StoreSlot(frame, FineSlot(), static_cast<uint8_t>(v & 0xFF));
  WriteTiming(timing);
}

uint16_t DmxOutputMgr16bit::ReadBack() const {
  return static_cast<uint16_t>(LoadSlot(frame, address) << 8 | LoadSlot(frame, FineSlot()));
}

void DmxOutputMgr16bit::MarkOwned(uint8_t on) {
  DmxOutputMgr::MarkOwned(on);
  if (frame) frame->SetSlotOwned(FineSlot(), on != 0);
}

// ---- Pan and tilt ----

DmxOutputMgrAxis::DmxOutputMgrAxis(const ParamSetup& s, LParam* partnerHolder, bool swapAxes, bool isEnabled)
    : DmxOutputMgr(s, isEnabled), swap(swapAxes ? 1 : 0), fineAddress(s.fineAddress) {
  if (partnerHolder) {
    // The cast gives null while the partner has no axis manager yet. The axis built second
    // therefore makes the link for both sides.
    if (auto* other = dynamic_cast<DmxOutputMgrAxis*>(partnerHolder->outputMgr)) {
      partner = other;
      partnerSwap = other->swap;
      other->partner = this;
      other->partnerSwap = swap;
    }
  }
}

void DmxOutputMgrAxis::Output() {
  if (!CanWrite()) return;
  bool effectRuns = param->moveFlags & kMoveEffectRuns;
  if (IsPan() && swap) effectRuns = isComputedKind(param->activeRecord->effect.kind);
  uint8_t timing;
  const uint16_t w = ValueToWrite(effectRuns, timing);
  // A swapped axis uses the partner's coarse, fine and timing slots together, so the timing byte
  // stays with the channel that moves.
  DmxOutputMgrAxis* into = swap && partner ? partner : this;
  if (options & kOption16BitAxis) {
    StoreSlot(into->frame, into->address, static_cast<uint8_t>(w >> 8));
    StoreSlot(into->frame, into->FineSlot(), static_cast<uint8_t>(w & 0xFF));
  } else {
    StoreSlot(into->frame, into->address, static_cast<uint8_t>(w & 0xFF));
  }
  into->WriteTiming(timing);
  if (IsPan() && param->activeRecord->fade == 0x4002)
    ConsoleTextf(2, "DMX prop output %d", param->currentOutput);
}

uint16_t DmxOutputMgrAxis::ReadBack() const {
  return static_cast<uint16_t>(LoadSlot(frame, address) << 8 | LoadSlot(frame, FineSlot()));
}

void DmxOutputMgrAxis::MarkOwned(uint8_t on) {
  DmxOutputMgr::MarkOwned(on);
  if (frame) frame->SetSlotOwned(FineSlot(), on != 0);
}

DmxOutputMgrPan::DmxOutputMgrPan(const ParamSetup& s, LParam* tilt, bool swapAxes, bool isEnabled)
    : DmxOutputMgrAxis(s, tilt, swapAxes, isEnabled) {
  Output();
}

DmxOutputMgrTilt::DmxOutputMgrTilt(const ParamSetup& s, LParam* pan, bool swapAxes, bool isEnabled)
    : DmxOutputMgrAxis(s, pan, swapAxes, isEnabled) {
  Output();
}

// ---- Intensity ----

DmxOutputMgrInten::DmxOutputMgrInten(const ParamSetup& s, bool isEnabled)
    : DmxOutputMgr(s, isEnabled),
      range(s.resolution > s.lowValue ? static_cast<uint16_t>(s.resolution - s.lowValue) : 0),
      resolution(s.resolution),
      lowValue(s.lowValue) {
  // Output of this class leaves the timing slot alone, so the direct byte is set once here.
  if (hasTimingChannel) StoreSlot(timingFrame, timingAddress, kTimingDirectByte);
  Output();
}

// The base call reads param too. If param is not an Intensity, the cast gives null and Output
// writes no level of its own.
void DmxOutputMgrInten::AttachFixture(Fixture* f) {
  DmxOutputMgr::AttachFixture(f);
  intensity_ = dynamic_cast<Intensity*>(param);
}

void DmxOutputMgrInten::SetMaster(LParam* m) {
  master = m;
}

void DmxOutputMgrInten::SetAddress(DmxMergeFrame* newFrame, uint16_t newAddress) {
  if (newFrame != frame || newAddress != address) {
    // Clears the slot left behind so that it does not hold its last level. A manager that was not
    // enabled has written nothing there.
    if (enabled) StoreSlot(frame, address, 0);
    frame = newFrame;
    address = newAddress;
  }
  enabled = 1;
  DmxWriteTargetsChanged();
  Output();
}

// With followers, the intensity has no slot write of its own: each colour is written again and
// scales itself by the new level. Otherwise a master may write in its place, and what remains is
// its own channel.
void DmxOutputMgrInten::Output() {
  if (!fixture || fixture->passive) return;
  if (!handingOver) {
    if (followsIntensity) {
      handingOver = 1;
      for (int i : kFollowers)
        if (LParam* p = fixture->Param(i)) p->Output();
      handingOver = 0;
      return;
    }
    // Without a channel of its own the master writes in any case. With one, it does so while the
    // master is off its low limit and this level is not 0.
    if (master &&
        (!enabled || (master->currentOutput != master->lowLimit && param && param->currentOutput != 0))) {
      handingOver = 1;
      master->Output();
      handingOver = 0;
      return;
    }
  }
  if (!enabled || !intensity_) return;
  const bool invert = fixture->ParamFlags(0) & kOptionInvert;
  if (flags & kFlag16BitIntensity) {
    // The exclusive or gives 65535 minus the level: 0x1234 becomes 0xEDCB.
    const uint16_t v = static_cast<uint16_t>(intensity_->OutputLevel16() ^ (invert ? 0xFFFF : 0));
    StoreSlot(frame, address, static_cast<uint8_t>(v >> 8));
    StoreSlot(frame, address + 1, static_cast<uint8_t>(v & 0xFF));
  } else {
    uint32_t level = intensity_->OutputLevel8();
    if (invert) level = 255 - level;
    // Squeezes the level into the channel's range: resolution 255 and low value 55 give range 200,
    // so level 128 is written as 100.
    StoreSlot(frame, address, static_cast<uint8_t>(level * range / 255));
  }
}

}  // namespace kelm
