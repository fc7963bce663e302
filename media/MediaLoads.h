#pragma once
// Whole-file loads of media records (the vertex data of 3D models): a pool
// of 256 load slots, a worker thread that opens, sizes and reads the files
// with pread, and a pump, run once per rendered frame, that does one step of
// the first busy slot (allocate and start the read, or close).
#include <cstdint>

#include "media/MediaRec.h"

namespace zelo {

inline constexpr int kMediaLoadSlots = 256;

// Load states of MediaRec::loadState.
enum MediaLoadState : uint32_t {
  kLoadIdle = 0,
  kLoadOpening = 1,
  kLoadSizing = 2,
  kLoadSized = 3,
  kLoadReading = 4,
  kLoadDone = 5,
  kLoadFailed = 6,
};
inline constexpr uint32_t kLoadFlagNewData = 4;

void InitMediaLoadSlots();
// Takes the first free slot; with none the record stays idle (logged), so
// its user asks again later.
void StartMediaFileLoad(MediaRec& rec);
// The render thread, once a frame.
void PumpMediaFileLoads();
// Before a rescan releases the records: waits for the worker, then frees
// every slot (a load in progress is dropped, its record back to idle).
void CancelMediaFileLoads();
// The record a slot holds (tests and diagnostics); none when free.
MediaRec* MediaLoadSlotRecord(int slot);
// Waits until the worker has finished what it was given (tests).
void WaitForMediaLoadWorker();

}  // namespace zelo
