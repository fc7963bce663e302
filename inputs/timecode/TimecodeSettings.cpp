/*
 * Keeps four independent on/off switches as atomics, all off at start, so that setters and readers
 * on different threads need no lock; any nonzero value switches one on.
 */
#include "inputs/timecode/TimecodeSettings.h"

#include <atomic>

namespace {
std::atomic<bool> gShowInfo{false};
std::atomic<bool> gNetworkSource{false};
std::atomic<bool> gRateComp{false};
std::atomic<bool> gThirtyIs2997{false};
}  // namespace

void SetShowTimecodeInfo(int value) {
  gShowInfo.store(value != 0);
}
bool ShowTimecodeInfo() {
  // Relaxed order is enough for a lone flag, but seeing it set says nothing about other data
  // written before it.
  return gShowInfo.load(std::memory_order_relaxed);
}
void SetNetworkTimecodeSourcePref(int value) {
  gNetworkSource.store(value != 0);
}
bool NetworkTimecodeSourcePref() {
  return gNetworkSource.load(std::memory_order_relaxed);
}
void SetArtTimecodeRateComp(int value) {
  gRateComp.store(value != 0);
}
bool ArtTimecodeRateComp() {
  return gRateComp.load(std::memory_order_relaxed);
}
void SetTc30Is2997(int value) {
  gThirtyIs2997.store(value != 0);
}
bool Tc30Is2997() {
  return gThirtyIs2997.load(std::memory_order_relaxed);
}
