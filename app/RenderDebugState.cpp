/*
 * Keeps process-wide debug and render values behind small functions. The values are atomics, so
 * setting and reading them takes no lock. Changes to the keyboard modes call the installed hook on
 * the caller's thread.
 */
#include "app/RenderDebugState.h"

namespace zelo {
namespace {
std::atomic<int> gKeyDebugValue{0};
std::atomic<void (*)()> gTestModesChanged{nullptr};

void notifyTestModes() {
  if (auto hook = gTestModesChanged.load()) hook();
}
}  // namespace

KeyboardTestModes& ZeloKeyboardTestModes() {
  static KeyboardTestModes modes;
  return modes;
}

int CycleKeyboardTestModes() {
  KeyboardTestModes& m = ZeloKeyboardTestModes();
  // With no mode set, 1 stays. With the second set, i is 1 and next becomes 3; with the third it
  // becomes 4 and wraps to 0. If several are set, the highest counts.
  int next = 1;
  for (int i = 0; i < 3; ++i)
    if (m.mode[i].load()) next = i + 2;
  if (next > 3) next = 0;
  for (int i = 0; i < 3; ++i) m.mode[i].store(next == i + 1);
  // The step back to none leaves the mixes as they are.
  if (next != 0) notifyTestModes();
  return next;
}

void ClearKeyboardTestModes() {
  for (auto& m : ZeloKeyboardTestModes().mode) m.store(false);
  notifyTestModes();
}

void SetKeyboardTestModesChangedHook(void (*hook)()) {
  gTestModesChanged.store(hook);
}

void SetKeyDebugValue(int value) {
  gKeyDebugValue.store(value);
}
void ClearKeyDebugValue() {
  gKeyDebugValue.store(0);
}
int KeyDebugValue() {
  return gKeyDebugValue.load();
}

void ApplyKeyDebugOverride(int* value) {
  const int v = gKeyDebugValue.load();
  if (v != 0 && value) *value = v;
}

ClearColour& ZeloClearColour() {
  static ClearColour colour;
  return colour;
}

std::recursive_mutex& ZeloVideoTextureLock() {
  static auto* lock = new std::recursive_mutex;  // used by capture threads until exit
  return *lock;
}

}  // namespace zelo
