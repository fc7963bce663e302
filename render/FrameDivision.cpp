/*
 * Counts display ticks and lets one in N start a frame, answering that tick's time and 0 for the
 * others. Setters only store atomics, which the gate reads on its next tick.
 */
#include "render/FrameDivision.h"

#include <atomic>

#include "app/RenderGate.h"
#include "control/NetworkTime.h"

namespace {

std::atomic<int> gDivision{1};
std::atomic<uint32_t> gSyncPosition{0};
std::atomic<uint32_t> gCounter{0};
std::atomic<int32_t> gAdjustment{0};
std::atomic<bool> gTimeSync{false};
std::atomic<uint64_t> gLastSampleNs{0};
std::atomic<uint64_t> gSamples{0};

}  // namespace

void ZeloSetFrameDivision(int n) {
  const int division = n >= kMinFrameDivision && n <= kMaxFrameDivision ? n : 1;
  gDivision.store(division);
  gSyncPosition.store(static_cast<uint32_t>(division - 1));
}

void ZeloSetFrameDivisionTimeSync(bool on) {
  gTimeSync.store(on);
}

int ZeloFrameDivision() {
  return gDivision.load();
}

uint64_t ZeloFrameDivisionGate(uint64_t tickTimeNs) {
  const uint32_t n = static_cast<uint32_t>(gDivision.load());
  uint32_t counter = gCounter.load();
  uint64_t answer = 0;
  // The counter settles into 1 to N: with N = 3, ticks at 1 and 2 are skipped and the one at 3
  // renders. If N drops below the counter, the next tick renders.
  if (counter < n) {
    if (gTimeSync.load() && counter == gSyncPosition.load() && n > 1 &&
        tickTimeNs > gLastSampleNs.load() + kFrameDivisionTimeSampleNs) {
      gLastSampleNs.store(tickTimeNs);
      gSamples.fetch_add(1);
      // Converting the display time lets the network-time module take its
      // sample of the local clock.
      if (ZeloTimeIsSynced()) (void)ZeloTimeFromLocal(static_cast<int64_t>(zelo::CurrentFrameTimeNs()));
    }
  } else {
    counter = 0;
    answer = tickTimeNs;
  }
  // The answer is already decided, so a shift moves only later ticks: with N = 4, shift 1 at
  // counter 1 stores 3 instead of 2.
  if (const int32_t shift = gAdjustment.exchange(0); shift != 0) counter += static_cast<uint32_t>(shift);
  gCounter.store(counter + 1);
  return answer;
}

// A second call before the next tick replaces the pending shift rather than adding to it.
void ZeloAdjustFrameDivisionCounter(int32_t ticks) {
  gAdjustment.store(ticks);
}

void ZeloResetFrameDivision() {
  gDivision.store(1);
  gSyncPosition.store(0);
  gCounter.store(0);
  gAdjustment.store(0);
  gTimeSync.store(false);
  gLastSampleNs.store(0);
  gSamples.store(0);
}

uint64_t ZeloFrameDivisionTimeSamples() {
  return gSamples.load();
}

void ZeloInstallFrameDivisionGate() {
  zelo::FrameDivisionHooks hooks;
  hooks.division = ZeloFrameDivision;
  hooks.gate = [](uint64_t time, uint64_t) { return ZeloFrameDivisionGate(time); };
  zelo::SetFrameDivisionHooks(hooks);
}
