#pragma once
// The display object: the single root of the render side. It holds the
// scene, remembers the selected DMX profile and is driven by the render
// thread once per rendered frame: the DMX step (ApplyDmxInputFrame) catches
// up with the queued DMX input frames and runs one control update per input
// frame, the scene step (RunDisplayFrame) renders.
//
// The scene and the other services above this layer (video inputs, mixes,
// vertex-array drawing, visual objects) are reached through DisplayHooks,
// which the program registers at start-up. Both steps run on the render
// thread under RenderLock.
#include <cstdint>
#include <functional>
#include <string>

namespace zelo {

// Thrown by the scene's render when the frame buffer must change size.
struct FrameBufferResize {
  int width = 0;
  int height = 0;
};

// The record a plug-in or visual object hands to VisualHostCallback.
struct VisualHostRecord {
  uint64_t words[4] = {};  // kind 0: [0] = 2; 7: [0] phase, [1] step; 12: [0] universe, [2] the data pointer
  float floats[4] = {};    // kind 1: mix width, height, 1, 1; kind 7: [0] the noise value
  std::string text;        // kind 13: the support folder
  float values[16] = {};   // answers of more than four values (visual objects' kind 5)
  uint8_t bytes[16] = {};  // kind 6
};
inline constexpr uint32_t kVisualHostNoAnswer = 0xFFFFFFFF;

struct DisplayHooks {
  // The scene (render/).
  std::function<void(int type)> setSceneType;
  // allDrained: apply the records (every input caught up, or the last
  // pass the frame allows).
  std::function<void(uint64_t controlTime, uint64_t controlTime2, int type, bool allDrained)> updateControls;
  std::function<void(int type)> render;  // may throw FrameBufferResize
  // The application controller's resize handler.
  std::function<void(int width, int height)> resize;
  // Creates the video-input records (inputs/); once, at construction.
  std::function<void()> setupVideoInputs;
  // The frame-interval scale handed to the render support each frame.
  std::function<void(double scale)> publishFrameIntervalScale;
  // Kinds 1, 256, 257, 258 and the parameter callback of visual objects.
  std::function<uint32_t(void* visualObject, VisualHostRecord& record, int kind)> visualObjectCallback;
};
void SetDisplayHooks(DisplayHooks hooks);
// The hooks registered so far, so an owner can add its entries to them.
DisplayHooks GetDisplayHooks();

inline constexpr int kStartupCountdownFrames = 15;
inline constexpr int kMaxDmxPassesPerFrame = 8;
inline constexpr uint64_t kControlTimeLagNs = 500'000'000;

class DisplayObject {
 public:
  DisplayObject();
  ~DisplayObject();  // logs "display destroy"
  DisplayObject(const DisplayObject&) = delete;
  DisplayObject& operator=(const DisplayObject&) = delete;

  int frameCount = 0;
  int profileType = 0;
  bool mergeFlags[2] = {false, false};
  int startupCountdown = 0;
  int clearCountdown = 0;
  double frameIntervalScale = 1.0;
};

// Start-up: makes the process's display object (kept for the life of the
// process), installs the DMX input receiver as the profile selection's
// input configuration, sets the start-up flag and the start-up countdown.
// The profile is selected next (ReselectDisplayDmxProfile). Under
// RenderLock.
DisplayObject* ConstructDisplayObject();

// The registered display object, null before one is made.
DisplayObject* GetDisplayObject();
std::string DisplayName(DisplayObject* display);

// Stores the selected profile type and tells the scene.
void SetDisplayProfileType(DisplayObject* display, int type);

void ApplyDmxInputFrame(DisplayObject* display);
void RunDisplayFrame(DisplayObject* display);

float LayerVolume(int n);
void SetLayerVolume(int n, float volume);
int DisplayFrameCount();
bool DeathToTheWhite();
void SetDeathToTheWhite(bool on);
void SetStartupFlag(DisplayObject* display, int value);
int StartupFlag();

// The host callback of plug-ins and visual objects. Returns kVisualHostNoAnswer
// except where a kind answers.
uint32_t VisualHostCallback(void* visualObject, VisualHostRecord* record, int kind);

}  // namespace zelo
