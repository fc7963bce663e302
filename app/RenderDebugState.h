#pragma once
// Process-wide state the keyboard, the preferences and the render core
// share: the three keyboard test modes, the function-key debug value, the
// clear colour of the global surface and the lock around live video
// textures. Any thread; single words are atomic.
#include <atomic>
#include <mutex>

namespace zelo {

// One function key cycles first, second, third, all off; Esc clears them.
struct KeyboardTestModes {
  std::atomic<bool> mode[3] = {false, false, false};
  bool any() const { return mode[0].load() || mode[1].load() || mode[2].load(); }
};
KeyboardTestModes& ZeloKeyboardTestModes();
// Steps to the next mode (first, second, third, off) and answers it (0 off).
// The changed hook is told on every step but the one to off.
int CycleKeyboardTestModes();
void ClearKeyboardTestModes();
// Told after every change of the modes (the mixes recalculate).
void SetKeyboardTestModesChangedHook(void (*hook)());

// The value the function keys chose, 0 when none.
void SetKeyDebugValue(int value);
void ClearKeyDebugValue();
int KeyDebugValue();
// Writes the chosen value into *value when one is set; else leaves it.
void ApplyKeyDebugOverride(int* value);

// The application's clear colour (red, green, blue).
struct ClearColour {
  std::atomic<float> r{0}, g{0}, b{0};
};
ClearColour& ZeloClearColour();

// Taken while a live video texture is replaced or read.
std::recursive_mutex& ZeloVideoTextureLock();

}  // namespace zelo
