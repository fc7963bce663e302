#pragma once
// DMX output managers: each parameter of a fixture owns one, which turns the
// parameter's output value into slot values of the fixture's DMX frame (8-bit,
// 16-bit, pan, tilt and intensity writers), drives the fixture's timing
// channel when it has one, and reads slot values back for the cue model.
//
// Every store is checked against the frame's 512 slots; a slot outside them
// is skipped. Play-tick thread only; plain byte stores, no allocation.
#include <cstdint>

#include "console/DmxMergeFrame.h"
#include "console/KelmParam.h"

namespace kelm {

constexpr int kDmxSlots = 512;
constexpr uint8_t kTimingDirectByte = 255;  // the fixture takes values at once
constexpr int32_t kTimingLongestHundredths = 31000;

// Options and flags bits of a manager.
enum : uint8_t {
  kOptionInvert = 0x01,
  kOption16BitAxis = 0x08,  // pan or tilt with a fine channel
  kOptionParkAtLow = 0x80,
  kFlag16BitIntensity = 0x20,
  kFlagWriteWithEffect = 0x40,
  kIntensityFollowBits = 0x60,  // in the intensity's flags byte: colours follow intensity
};

// The timing byte for a move time in hundredths; -1 above 31000 (the ring
// must go direct).
int TimingByteForHundredths(int32_t hundredths);

// Stores one byte in a frame's engine values and sets its changed flag; a
// slot outside 0 to 511, or a frame without values, is skipped.
inline void StoreSlot(DmxMergeFrame* frame, int slot, uint8_t value) {
  if (!frame || !frame->engineValues || static_cast<unsigned>(slot) >= unsigned{kDmxSlots}) return;
  frame->engineValues[slot] = value;
  if (frame->changedFlag) *frame->changedFlag = 1;
}
// Aligned to a cache line: what a write reads, up to DmxOutputMgr's frame,
// lies in the first one.
class alignas(64) GenOutputMgr {
 public:
  explicit GenOutputMgr(const ParamSetup& setup);
  virtual ~GenOutputMgr();
  GenOutputMgr(const GenOutputMgr&) = delete;
  GenOutputMgr& operator=(const GenOutputMgr&) = delete;

  virtual void Output() = 0;                                        // 0
  virtual uint16_t ReadBack() const;                                // 1
  virtual uint8_t ReadTimingChannel() const;                        // 2
  virtual void SetAddress(DmxMergeFrame* frame, uint16_t address);  // 3
  virtual void OutputTimed(uint16_t value, int32_t hundredths);     // 4
  virtual void AttachFixture(Fixture* fixture);                     // 5
  virtual void SetMaster(LParam* master);                           // 6
  virtual void MarkOwned(uint8_t owned);                            // 7
  virtual void MarkTimingOwned(uint8_t owned);                      // 8

  // The next member of the timing ring (a ring of one when unset).
  GenOutputMgr* Next() { return ringNext ? ringNext : this; }

  LParam* param = nullptr;
  Fixture* fixture = nullptr;
  GenOutputMgr* ringNext = nullptr;
  uint16_t timingByte = 0;
  uint16_t timingAddress = 0;
  uint16_t target = 0;
  uint16_t profileWord = 0;
  uint8_t hasTimingChannel = 0;
  uint8_t parkAtLow = 0;
  uint8_t options = 0;
  uint8_t flags = 0;
  uint8_t timingMode = 0;
  uint8_t timingOffset = 0;
  uint8_t direct = 0;
  // Set while this manager hands its output to another parameter, so that a
  // hand-over that comes back to it ends there.
  uint8_t handingOver = 0;
  // kWriter8bit for the plain 8-bit writer (whose Output is final), so that
  // the parameter's tick can write through it without a virtual call.
  uint8_t writer = 0;
};

enum : uint8_t {
  kWriterOther = 0,
  kWriter8bit = 1,
};

class DmxOutputMgr : public GenOutputMgr {
 public:
  DmxOutputMgr(const ParamSetup& setup, bool enabled);

  uint16_t ReadBack() const override;
  uint8_t ReadTimingChannel() const override;
  void OutputTimed(uint16_t value, int32_t hundredths) override;
  void AttachFixture(Fixture* fixture) override;
  void MarkOwned(uint8_t owned) override;
  void MarkTimingOwned(uint8_t owned) override;

  // What every write reads shares the base's cache line.
  uint8_t enabled = 0;
  uint8_t followsIntensity = 0;
  uint8_t owned = 0;
  uint16_t address = 0;
  DmxMergeFrame* frame = nullptr;
  DmxMergeFrame* timingFrame = nullptr;

  // The common guard of every write: patched, attached, not passive.
  bool CanWrite() const { return enabled && fixture && !fixture->passive && param; }

 protected:
  // The value to write, and the timing byte with it: the planned target and
  // the asked timing byte while the fixture moves itself, else the current
  // output (at timing byte 255).
  uint16_t ValueToWrite(bool effectRuns, uint8_t& timing) const;
  void WriteTiming(uint8_t timing) const {
    if (hasTimingChannel) StoreSlot(timingFrame, timingAddress, timing);
  }
  // The intensity level 0 to 255 that following parameters scale by.
  uint32_t IntensityLevel8() const;
  // Whether the active record stores an effect that this manager must not
  // write over (kinds other than 2 to 4).
  bool StoredEffectBlocks() const;
};

// The slot's value: the merged output when the frame has one, else the
// engine's; 0 outside the frame.
uint8_t LoadSlot(const DmxMergeFrame* frame, int slot);

// Whether a plain 8-bit write waits while the active record runs an effect
// of this kind: unless the manager writes with effects, every kind but none
// and the wave-to-focus range holds it back.
[[gnu::always_inline]] inline bool PlainWriteHeldBack(bool writesWithEffect, uint8_t recordKind) {
  // The kind first: the usual records (none, or a computed effect) answer
  // in one or two tests.
  return recordKind != kEffectNone && static_cast<uint8_t>(recordKind - kEffectWave) > kEffectFocus - kEffectWave &&
         !writesWithEffect;
}

class DmxOutputMgr8bit : public DmxOutputMgr {
 public:
  DmxOutputMgr8bit(const ParamSetup& setup, bool sharesIntensityChannel, Intensity* intensity, bool enabled);
  void Output() final;
  // Output once CanWrite holds, given the parameter's output, move flags,
  // low limit and the effect kind of its active record.
  [[gnu::always_inline]] void WriteValues(uint16_t current, uint32_t moveFlags, uint16_t lowLimit,
                                          uint8_t recordKind) {
    uint8_t timing = kTimingDirectByte;
    uint32_t v = current;
    if (hasTimingChannel && !direct && !(moveFlags & kMoveEffectRuns)) {
      timing = static_cast<uint8_t>(timingByte);
      v = target;
    }
    if (followsIntensity) v = IntensityLevel8() * v / 255;
    if (!(flags & kFlagWriteWithEffect)) {
      if (PlainWriteHeldBack(false, recordKind)) return;
      if (parkAtLow && (v == lowLimit ||
                        (sharesIntensityChannel && intensityParam && intensityParam->currentOutput == 0))) {
        HandOverToIntensity();
        return;
      }
    }
    StoreSlot(frame, address, static_cast<uint8_t>(v & 0xFF));
    WriteTiming(timing);
  }

  // Without a timing channel, intensity following or parking, Output
  // writes the current output alone: WritePlain.
  bool Plain() const { return (hasTimingChannel | parkAtLow | followsIntensity) == 0; }
  // Output of a Plain manager for its parameter's current output and the
  // effect kind of its active record.
  [[gnu::always_inline]] void WritePlain(uint16_t current, uint8_t recordKind) {
    if (!CanWrite()) return;
    if (PlainWriteHeldBack(flags & kFlagWriteWithEffect, recordKind)) return;
    DmxMergeFrame* const f = frame;
    if (!f || address >= kDmxSlots) return;
    // Both pointers are read before the store, which may alias anything.
    uint8_t* const values = f->engineValues;
    uint8_t* const changed = f->changedFlag;
    if (!values) return;
    values[address] = static_cast<uint8_t>(current & 0xFF);
    if (changed) *changed = 1;
  }

  uint8_t sharesIntensityChannel = 0;
  Intensity* intensityParam = nullptr;

 private:
  // A parked value that shares the intensity's channel: the intensity writes.
  void HandOverToIntensity();
};

class DmxOutputMgr16bit : public DmxOutputMgr {
 public:
  DmxOutputMgr16bit(const ParamSetup& setup, bool enabled);
  void Output() override;
  uint16_t ReadBack() const override;
  void MarkOwned(uint8_t owned) override;

  uint16_t fineAddress = kNoFineAddress;

  int FineSlot() const { return fineAddress == kNoFineAddress ? address + 1 : fineAddress; }
};

// Pan and tilt: one shared writer. With swap set and a partner, each writes
// into the other's channels.
class DmxOutputMgrAxis : public DmxOutputMgr {
 public:
  DmxOutputMgrAxis(const ParamSetup& setup, LParam* partnerHolder, bool swap, bool enabled);
  void Output() override;
  uint16_t ReadBack() const override;
  void MarkOwned(uint8_t owned) override;

  uint8_t swap = 0;
  uint8_t partnerSwap = 0;
  DmxOutputMgrAxis* partner = nullptr;
  uint16_t fineAddress = kNoFineAddress;

  int FineSlot() const { return fineAddress == kNoFineAddress ? address + 1 : fineAddress; }

 protected:
  virtual bool IsPan() const = 0;
};

class DmxOutputMgrPan final : public DmxOutputMgrAxis {
 public:
  DmxOutputMgrPan(const ParamSetup& setup, LParam* tilt, bool swap, bool enabled);

 protected:
  bool IsPan() const override { return true; }
};

class DmxOutputMgrTilt final : public DmxOutputMgrAxis {
 public:
  DmxOutputMgrTilt(const ParamSetup& setup, LParam* pan, bool swap, bool enabled);

 protected:
  bool IsPan() const override { return false; }
};

class DmxOutputMgrInten : public DmxOutputMgr {
 public:
  DmxOutputMgrInten(const ParamSetup& setup, bool enabled);
  void Output() override;
  void SetAddress(DmxMergeFrame* frame, uint16_t address) override;
  void SetMaster(LParam* master) override;
  void AttachFixture(Fixture* fixture) override;

  uint16_t range = 255;
  uint16_t resolution = 255;
  uint16_t lowValue = 0;
  LParam* master = nullptr;

 private:
  Intensity* intensity_ = nullptr;
};

}  // namespace kelm
