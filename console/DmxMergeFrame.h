#pragma once
// The merge frame of one DMX location: for every slot of a 512-slot universe,
// whether the output takes the fixture engine's value or the value received
// on the passthrough universe. The DMX output managers mark the slots they
// write; the fixture points the frame at its location's buffers.
//
// The frame does not own any of the buffers it points at. The location keeps
// them alive for as long as the frame is in use.
#include <array>
#include <atomic>
#include <cstdint>

// Counts every change of where the engine's writes land: a frame pointed at
// other buffers (Init, SetSources) and an output manager made, destroyed,
// attached to a fixture or re-addressed. A parameter's tick keeps where its
// plain 8-bit manager writes (kelm::LParamData::plainOutputOf) only while
// the count stands. Starts at 1.
extern std::atomic<uint64_t> gDmxWriteTargets;
inline void DmxWriteTargetsChanged() {
  gDmxWriteTargets.fetch_add(1, std::memory_order_relaxed);
}

struct DmxMergeFrame {
  static constexpr int kSlots = 512;
  static constexpr int kMaskWords = kSlots / 32;

  // Both set through Init or SetSources alone: the engine's parameters keep
  // slot addresses in these buffers until gDmxWriteTargets moves.
  uint8_t* changedFlag = nullptr;   // the owning location's changed flag
  uint8_t* engineValues = nullptr;  // 512 bytes written by the fixture engine
  const uint8_t* sourceValues = nullptr;   // the passthrough's received universe, or nil
  uint8_t* outputValues = nullptr;         // the passthrough's merged output, or nil
  std::array<uint8_t, kSlots> counters{};  // per slot: times a merge took the source value
  // Slot s is bit s % 32 (least significant first) of word s / 32; a set bit
  // means the slot takes the source (passthrough) value.
  std::array<uint32_t, kMaskWords> sourceMask{};

  // Points the frame at the engine values and the changed flag; clears the
  // mask and forgets both passthrough buffers.
  void Init(uint8_t* engine, uint8_t* changed);
  // Stores the three buffer addresses (source and output may be nil).
  void SetSources(uint8_t* engine, const uint8_t* source, uint8_t* output);
  // Sets (on) or clears the mask bit of a slot 0-511; other slots are ignored.
  void SetSlotOwned(int slot, bool on);
  bool IsSlotOwned(int slot) const;
  // Writes the merged universe to `output` (the frame's output values when
  // nil). Returns whether any output slot changed; false when there is no
  // output or no source.
  bool Merge(uint8_t* output = nullptr);
};
