#pragma once
// The global master: the fixture-like control of the whole server. A 50-byte
// DMX block sets the global dimmer, the master audio volume, a control
// channel that issues commands (when a held value is released) and selects
// diagnostic modes, its parameter byte and five custom lights. Once a frame
// beginOutput prepares the global surface all layers are composed onto.
//
// Render thread only (control update and render operation); the preference
// setters write single flags the render thread reads.
#include <atomic>
#include <cstdint>

#include "render/gpu/MTLImage.h"

struct ZeloRenderingPass;
struct mglContext;

inline constexpr size_t kGlobalBlockBytes = 50;
inline constexpr uint64_t kControlHoldNs = 3'000'000'000;
inline constexpr uint64_t kDmxFreshNs = 5'000'000'000;

class ZeloV4GlobalMaster {
 public:
  // The single master, made on first call. Every call re-reads
  // "audio_offset", "double_buffer_gs" and "dmx_panic_opens_dimmer".
  static ZeloV4GlobalMaster* globalMaster();

  // block: the 50 bytes at the head of the global record (null: nothing).
  void processDMX(const uint8_t* block, uint64_t timeNs);
  void processControlChannel(int value, uint64_t timeNs);
  void beginOutput(ZeloRenderingPass* pass);

  void setDoubleBuffered(bool on) { doubleBuffered_.store(on); }
  void DMXPanicOpensDimmer(bool on) { panicOpensDimmer_.store(on); }
  void setForceDimmer(bool on) { forceDimmer_.store(on); }
  bool forceDimmer() const { return forceDimmer_.load(); }
  bool verbose() const { return verbose_; }
  void setVerbose(bool on) { verbose_ = on; }

  // What the other readers of the control channel see.
  int controlValue() const { return controlValue_; }
  int controlParameter() const { return controlParameter_; }
  uint64_t controlTime() const { return controlTime_; }
  bool modeFlag(int value) const;
  int currentSurface() const { return currentSurface_; }
  ZeloMTLImage* surface(int i) { return i == 0 || i == 1 ? &surfaces_[i] : nullptr; }
  // The surface context of the current frame.
  mglContext* globalSurfaceContext() const { return surfaceContext_; }
  // Brings the control state back to its start (tests).
  void resetControlState();

 private:
  ZeloV4GlobalMaster() = default;
  static bool dmxFresh();

  bool verbose_ = false;
  uint64_t worldChanges_ = 0;
  int currentSurface_ = 0;
  double size_[2] = {0, 0};
  ZeloMTLImage surfaces_[2];
  mglContext* surfaceContext_ = nullptr;

  int controlValue_ = 0;
  uint64_t controlTime_ = 0;
  int controlParameter_ = 0;
  bool mode221_ = false, mode222_ = false, mode227_ = false;
  std::atomic<bool> doubleBuffered_{false};
  std::atomic<bool> panicOpensDimmer_{false};
  std::atomic<bool> forceDimmer_{false};
};

// Where 204 and 205 pause and resume the DMX-to-OSC converter: the
// converter's own switch unless replaced.
void ZeloSetDmx2OscPauseHook(void (*hook)(bool paused));

// Byte 4 of the global block; the media engine divides it by 256.
extern std::atomic<uint16_t> ZeloMasterVolume;
// The audio offset in seconds, shared with the audio and timecode engine.
float ZeloAudioOffset();
