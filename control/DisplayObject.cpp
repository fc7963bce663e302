/*
 * Runs the render side's two steps per frame and keeps the process-wide state they share. The
 * constructor registers the object in gDisplay; ApplyDmxInputFrame then reads the patched DMX
 * universes, decodes them and passes a control time to the updateControls hook, while
 * RunDisplayFrame updates the counters and calls the render hook. Work above this layer goes
 * through gHooks, and an empty hook is skipped. Values offered through free functions, such as the
 * layer volumes and the frame count, sit in atomics, so reading them takes no lock.
 */
#include "control/DisplayObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/ParamRamp.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Noise.h"
#include "core/Prefs.h"
#include "inputs/timecode/LtcDecoder.h"

namespace zelo {
namespace {

// Has no lock of its own. The constructor already calls setupVideoInputs, so that hook must be
// registered before the display object is made.
DisplayHooks gHooks;
std::atomic<DisplayObject*> gDisplay{nullptr};

constexpr int kLayerVolumes = 3;
std::atomic<float> gLayerVolumes[kLayerVolumes] = {1.0f, 1.0f, 1.0f};
std::atomic<int> gFrameCountCopy{0};
std::atomic<int> gStartupFlag{0};
std::atomic<bool> gDeathToTheWhite{false};

// Frame statistics of the scene step.
uint64_t gPreviousStepNs = 0;
double gWindowMs = 0;
int gWindowFrames = 0;
constexpr double kStatsWindowMs = 1000.0;

std::once_flag gNoiseOnce;
NoiseCursor gNoiseCursor;

}  // namespace

void SetDisplayHooks(DisplayHooks hooks) {
  gHooks = std::move(hooks);
}

DisplayHooks GetDisplayHooks() {
  return gHooks;
}

// Stamps each input slot with the current time, so a slot that has received nothing counts from
// now and not from time 0.
DisplayObject::DisplayObject() {
  DmxInputPatch& patch = GetDmxInputPatch();
  patch = DmxInputPatch{};
  const uint64_t now = HostTimeNs();
  for (DmxInputSlot& slot : patch.inputs) slot.receiveTime = now;
  for (auto& volume : gLayerVolumes) volume.store(1.0f);

  DisplayObject* expected = nullptr;
  // The first object wins the exchange. A later one finds gDisplay taken, logs, and sets up
  // neither the video inputs nor the preference.
  if (!gDisplay.compare_exchange_strong(expected, this)) {
    LogPrintf("REALLY bad error - only one 'display' object should exist!\n");
  } else {
    if (gHooks.setupVideoInputs) gHooks.setupVideoInputs();
    frameCount = 0;
    SetDeathToTheWhite(GetIntPref("death_to_the_white_square") != 0);
  }
  std::call_once(gNoiseOnce, [] { ResetNoiseGenerator(gNoiseCursor); });
}

DisplayObject::~DisplayObject() {
  LogPrintf("display destroy\n");
  DisplayObject* self = this;
  // Clears gDisplay only if it points at this object, so destroying one that failed to register
  // leaves the registered one in place.
  gDisplay.compare_exchange_strong(self, nullptr);
}

// A repeated call reuses the registered object but sets the start-up flag and countdown again. The
// constructor itself stores the new pointer in gDisplay.
DisplayObject* ConstructDisplayObject() {
  std::lock_guard lock(RenderLock());
  DisplayObject* display = GetDisplayObject();
  if (!display) display = new DisplayObject();
  InstallDmxInputReceiver();
  SetStartupFlag(display, 1);
  display->startupCountdown = kStartupCountdownFrames;
  return display;
}

DisplayObject* GetDisplayObject() {
  return gDisplay.load();
}

std::string DisplayName(DisplayObject*) {
  return std::string();
}

void SetDisplayProfileType(DisplayObject* display, int type) {
  if (display) display->profileType = type;
  if (gHooks.setSceneType) gHooks.setSceneType(type);
}

void ApplyDmxInputFrame(DisplayObject* display) {
  if (!display) return;
  RampClockUpdate();
  DmxInputPatch& patch = GetDmxInputPatch();
  // A sender faster than the frame rate must not hold the frame: at most a
  // queue's worth of passes, the rest waits for the next frame. The pass
  // that reaches the cap applies the records as a drained one would, so a
  // flood never leaves the layers and masters on their last records.
  for (int pass = 0; pass < kMaxDmxPassesPerFrame; ++pass) {
    // Holds until a slot with data reports more waiting. If one slot needs three passes,
    // updateControls runs three times and only the third has apply set.
    patch.allDrained = true;
    uint64_t newest = 0;
    for (int i = 0; i < kDmxInputSlots; ++i) {
      DmxInputSlot& slot = patch.inputs[i];
      // Slots past the highest patched one lose their pointer, so no data from an earlier pass
      // stays reachable through them.
      if (i > patch.highestSlot) {
        slot.data = nullptr;
        slot.drained = true;
        continue;
      }
      uint64_t received = 0;
      bool drained = false;
      slot.data =
          DmxInputUniverse(slot.universeOffset, kDmxReadCurrentWithBase, &received, &drained, nullptr);
      // A universe without data keeps its last receiveTime and counts as drained, so it cannot
      // keep the loop running.
      if (slot.data) {
        slot.receiveTime = received;
        slot.drained = drained;
        if (!drained) patch.allDrained = false;
        newest = std::max(newest, received);
      } else {
        slot.drained = true;
      }
    }
    const uint64_t now = HostTimeNs();
    // The test keeps the unsigned subtraction from wrapping while the clock is still below the
    // lag.
    const uint64_t lagged = now > kControlTimeLagNs ? now - kControlTimeLagNs : 0;
    // Uses the newest receive time, but at most half a second behind now: at 10.0 s, input from
    // 9.9 s gives 9.9, while input from 8.0 s or none gives 9.5.
    const uint64_t controlTime = ScaleTimeToTimecodeClock(std::max(lagged, newest));

    AllocateDmxControlRecords();
    const int type = display->profileType;
    // A type outside the DMX profiles skips decoding, yet updateControls still runs for it.
    if (type >= kFirstDmxProfile && type <= kLastDmxProfile) {
      DecodeDmxControlBlocks(display->clearCountdown, DmxProfileForType(type).decoderCase);
    }
    // Counts passes, not frames: a frame of three passes takes three off. The decoder above sees
    // the value before the decrement.
    if (display->clearCountdown > 0) --display->clearCountdown;
    const bool apply = patch.allDrained || pass == kMaxDmxPassesPerFrame - 1;
    if (gHooks.updateControls) gHooks.updateControls(controlTime, controlTime, type, apply);
    if (patch.allDrained) break;
  }
}

void RunDisplayFrame(DisplayObject* display) {
  if (!display) return;
  const uint64_t now = HostTimeNs();
  if (gPreviousStepNs != 0 && now > gPreviousStepNs) {
    gWindowMs += static_cast<double>(now - gPreviousStepNs) / 1e6;
  }
  gPreviousStepNs = now;
  ++gWindowFrames;
  if (gWindowMs > kStatsWindowMs) {
    gWindowMs = 0;
    gWindowFrames = 0;
  }
  // Published before rendering and incremented at the end, so DisplayFrameCount gives the number
  // of the frame being rendered.
  gFrameCountCopy.store(display->frameCount);

  // A countdown of 15 gives 15 frames with the flag at 1, then 0. Each frame overwrites whatever
  // SetStartupFlag stored before.
  if (display->startupCountdown > 0) {
    --display->startupCountdown;
    gStartupFlag.store(1);
  } else {
    gStartupFlag.store(0);
  }
  if (gHooks.publishFrameIntervalScale) gHooks.publishFrameIntervalScale(display->frameIntervalScale);
  if (gHooks.render) {
    // A resize request abandons this frame's rendering, but the frame is still counted below.
    // Other exceptions pass through to the caller.
    try {
      gHooks.render(display->profileType);
    } catch (const FrameBufferResize& resize) {
      if (gHooks.resize) gHooks.resize(resize.width, resize.height);
    }
  }
  ++display->frameCount;
}

float LayerVolume(int n) {
  return n >= 0 && n < kLayerVolumes ? gLayerVolumes[n].load() : 1.0f;
}

void SetLayerVolume(int n, float volume) {
  if (n >= 0 && n < kLayerVolumes) gLayerVolumes[n].store(volume);
}

int DisplayFrameCount() {
  return gFrameCountCopy.load();
}

bool DeathToTheWhite() {
  return gDeathToTheWhite.load();
}

void SetDeathToTheWhite(bool on) {
  gDeathToTheWhite.store(on);
}

void SetStartupFlag(DisplayObject*, int value) {
  gStartupFlag.store(value);
}

int StartupFlag() {
  return gStartupFlag.load();
}

// Answers travel in the record. Kinds 0, 7, 12 and 13 fill it and still return
// kVisualHostNoAnswer, so the return value does not tell whether there was an answer.
uint32_t VisualHostCallback(void* visualObject, VisualHostRecord* record, int kind) {
  if (!record) return kVisualHostNoAnswer;
  switch (kind) {
    case 0:
      record->words[0] = 2;
      return kVisualHostNoAnswer;
    case 7: {
      // The cursor is built from the caller's record and its phase written back, so each caller
      // continues its own sequence and gNoiseCursor stays untouched.
      NoiseCursor cursor;
      cursor.phase = static_cast<uint32_t>(record->words[0]);
      cursor.step = static_cast<uint32_t>(record->words[1]);
      NoiseTable();  // made once, thread-safely
      record->floats[0] = NextNoiseValue(cursor);
      record->words[0] = cursor.phase;
      return kVisualHostNoAnswer;
    }
    case 12: {
      // Preference 1 forces Art-Net and 2 forces sACN; other values read the current protocol.
      const int remap = GetIntPref("remap_protocol");
      const int protocol = remap == 1 ? kDmxReadArtNet : remap == 2 ? kDmxReadSacn : kDmxReadCurrent;
      const uint8_t* data =
          DmxInputUniverse(static_cast<int>(record->words[0]), protocol, nullptr, nullptr, nullptr);
      record->words[2] = reinterpret_cast<uintptr_t>(data);
      return kVisualHostNoAnswer;
    }
    case 13:
      record->text = GetSupportFolder();
      return kVisualHostNoAnswer;
    case 15:
      return kVisualHostNoAnswer;
    case 1:
      if (gHooks.visualObjectCallback) return gHooks.visualObjectCallback(visualObject, *record, kind);
      // No mix to measure: a size of 0, scale 1.
      record->floats[0] = 0;
      record->floats[1] = 0;
      record->floats[2] = 1.0f;
      record->floats[3] = 1.0f;
      return 0;
    // Kinds 256 to 258 reach the hook even with a null visualObject; other kinds arriving here
    // need one.
    default:
      // Kinds 1, 256, 257, 258 and the parameter callback belong to the
      // render core's visual objects.
      if (kind != 256 && kind != 257 && kind != 258 && !visualObject) return kVisualHostNoAnswer;
      if (gHooks.visualObjectCallback) return gHooks.visualObjectCallback(visualObject, *record, kind);
      return kVisualHostNoAnswer;
  }
}

}  // namespace zelo
