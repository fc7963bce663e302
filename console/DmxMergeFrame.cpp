/*
 * Merges two 512-slot universes into one output, with a bit mask choosing for each slot between
 * the engine's value and the received one. Init or SetSources supplies the buffers, SetSlotOwned
 * sets the mask, and Merge then reads both. Repointing also moves gDmxWriteTargets, so that slot
 * addresses kept elsewhere can be seen as stale.
 */
#include "console/DmxMergeFrame.h"

std::atomic<uint64_t> gDmxWriteTargets{1};

void DmxMergeFrame::Init(uint8_t* engine, uint8_t* changed) {
  DmxWriteTargetsChanged();
  engineValues = engine;
  changedFlag = changed;
  sourceMask.fill(0);
  sourceValues = nullptr;
  outputValues = nullptr;
}

void DmxMergeFrame::SetSources(uint8_t* engine, const uint8_t* source, uint8_t* output) {
  DmxWriteTargetsChanged();
  engineValues = engine;
  sourceValues = source;
  outputValues = output;
}

void DmxMergeFrame::SetSlotOwned(int slot, bool on) {
  if (slot < 0 || slot >= kSlots) return;
  // Slot 37 is bit 5 of word 1.
  const uint32_t bit = 1u << (slot % 32);
  if (on)
    sourceMask[slot / 32] |= bit;
  else
    sourceMask[slot / 32] &= ~bit;
}

bool DmxMergeFrame::IsSlotOwned(int slot) const {
  if (slot < 0 || slot >= kSlots) return false;
  return (sourceMask[slot / 32] >> (slot % 32)) & 1u;
}

bool DmxMergeFrame::Merge(uint8_t* output) {
  if (output == nullptr) output = outputValues;
  if (output == nullptr || sourceValues == nullptr) return false;
  bool changed = false;
  for (int slot = 0; slot < kSlots; ++slot) {
    uint8_t value;
    if (IsSlotOwned(slot)) {
      value = sourceValues[slot];
      // Counts merges, changed or not, and wraps from 255 to 0.
      ++counters[slot];
    } else {
      // Without engine values an engine-owned slot reads 0.
      value = engineValues ? engineValues[slot] : 0;
    }
    if (output[slot] != value) {
      output[slot] = value;
      changed = true;
    }
  }
  return changed;
}
