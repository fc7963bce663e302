#pragma once
// Frame division: on displays with a high refresh rate the renderer draws
// only every Nth tick of the sync screen's display link. The render gate asks
// ZeloFrameDivisionGate on every tick; skipped ticks may still feed network
// time once a second, so the clock of a time-master follower keeps its sample
// rate while frames are divided.
//
// Threads: the gate runs on the sync display link's thread, the setters on
// the main thread; the state is atomic words.
#include <cstdint>

inline constexpr int kMinFrameDivision = 1;
inline constexpr int kMaxFrameDivision = 8;
inline constexpr uint64_t kFrameDivisionTimeSampleNs = 1'000'000'000;

// N = n for 1 <= n <= 8, otherwise 1; the sync position becomes N - 1.
void ZeloSetFrameDivision(int n);
// Whether skipped ticks take network-time samples ("frame_div_master").
void ZeloSetFrameDivisionTimeSync(bool on);
int ZeloFrameDivision();
// The tick time when this tick starts a frame, 0 when it is skipped.
uint64_t ZeloFrameDivisionGate(uint64_t tickTimeNs);
// Adds a one-shot shift to the tick counter, applied after the next tick
// (moves the rendered phase by that many ticks).
void ZeloAdjustFrameDivisionCounter(int32_t ticks);

// Back to start-up state: N = 1, counter 0, no samples.
void ZeloResetFrameDivision();
// Skipped ticks that took a network-time sample since start-up.
uint64_t ZeloFrameDivisionTimeSamples();

// Registers the division with the application's render gate.
void ZeloInstallFrameDivisionGate();
