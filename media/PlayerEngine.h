#pragma once
// The player engine's process-wide state: the handle list, the decoder
// library's entry points, the shared black frame, the still-buffer size, the
// playback preferences and the render times every player reads; its set-up
// at the first handle, the per-frame tick and the quit hook.
//
// What the engine needs of the layers above media/ (the layer objects of the
// render core, the live inputs and the audio output) comes through
// PlayerServices, which those layers fill at start-up. An empty entry
// answers none and its step is skipped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/Player.h"
#include "media/PlayerEngineApi.h"

namespace zelo::media {

// The audio controls a playing clip hands to the audio output.
struct AudioControls {
  int32_t speed = 0x10000;  // 16.16
  float volume = 1.0f;
  const PlayerHandle* owner = nullptr;
  uint8_t rateAdjust = 0;
  uint8_t halt = 0;
  int64_t position = 0;  // ns
  uint64_t hostTime = 0;
  float masterLevel = 1.0f;
};

struct PlayerServices {
  // Layer objects of the render core.
  std::function<void(void* layer, uint32_t mediaNumber, bool onlyIfSame)> requestFile;
  std::function<void(void* layer, float level)> setModeFadeLevel;
  std::function<float(void* layer)> modeFadeLevel;
  std::function<double(void* layer)> transitionSeconds;
  std::function<float(int32_t layerIndex)> layerGlobalVolume;
  // The audio output.
  std::function<void()> ensureAudioOutput;
  std::function<std::shared_ptr<void>(const std::string& path, const AudioControls& controls)> playFile;
  std::function<void(const std::shared_ptr<void>& playback)> stopPlayback;
  std::function<void(const std::shared_ptr<void>& playback, const AudioControls& controls)> updateControls;
  // The handle a playback object belongs to, and whether it failed to start.
  std::function<const PlayerHandle*(const std::shared_ptr<void>& playback)> playbackOwner;
  std::function<bool(const std::shared_ptr<void>& playback)> playbackFailed;
  std::function<void(float volume)> setMasterVolume;
  std::function<float()> masterVolume;  // the mixer's 16-bit value / 256
  std::function<void(uint8_t on)> setShowSoundInfo;
  std::function<void(const std::string& name)> selectAudioOutput;
  std::function<void()> prepareAudioForQuit;
  std::function<void()> killAudioZombies;  // each media tick
  // Video inputs (0-7).
  std::function<bool()> videoInputsEnabled;
  std::function<void(int input)> checkVideoInputState;
  std::function<void(int input)> prepareVideoInputForQuit;
  struct VideoInputState {
    bool exists = false;
    bool hasSignal = false;
    int32_t frameCounter = 0;
    int32_t formatCounter = 0;
    int32_t width = 0, height = 0;
  };
  // Sets the input's keep-alive and tick copy, returns its state.
  std::function<VideoInputState(int input, uint32_t tick)> videoInputTick;
  std::function<LiveFrameRecord(int input)> videoInputFrame;
  // Shared-texture slots.
  struct SyphonSlotState {
    bool exists = false;
    bool hasServer = false;
    bool newFrame = false;    // a frame since the last tick
    bool hasFrame = false;    // a frame since the slot's server came (none once it goes)
    bool hasTexture = false;
    int32_t frameCounter = 0;
  };
  std::function<SyphonSlotState(int slot)> syphonSlotTick;  // keeps the slot alive
  std::function<LiveFrameRecord(int slot)> syphonFrame;
  // Network video.
  std::function<bool(int slot)> ndiSlotValid;
  std::function<LiveFrameRecord(int slot)> ndiFrame;
};
void SetPlayerServices(PlayerServices services);
// The render core's layer entries alone (file requests, the mode fade level,
// the transition time), leaving the others as they are. The layer pointer
// the players hand back is the deck's layer of its open descriptor.
struct PlayerLayerServices {
  std::function<void(void* layer, uint32_t mediaNumber, bool onlyIfSame)> requestFile;
  std::function<void(void* layer, float level)> setModeFadeLevel;
  std::function<float(void* layer)> modeFadeLevel;
  std::function<double(void* layer)> transitionSeconds;
};
void SetPlayerLayerServices(PlayerLayerServices layer);
// The live video inputs' entries alone, leaving the others as they are.
struct PlayerVideoInputServices {
  std::function<bool()> videoInputsEnabled;
  std::function<void(int input)> checkVideoInputState;
  std::function<void(int input)> prepareVideoInputForQuit;
  std::function<PlayerServices::VideoInputState(int input, uint32_t tick)> videoInputTick;
  std::function<LiveFrameRecord(int input)> videoInputFrame;
};
void SetPlayerVideoInputServices(PlayerVideoInputServices inputs);
// The shared-texture slots' and network-video streams' entries alone,
// leaving the others as they are.
struct PlayerLiveSourceServices {
  std::function<PlayerServices::SyphonSlotState(int slot)> syphonSlotTick;
  std::function<LiveFrameRecord(int slot)> syphonFrame;
  std::function<bool(int slot)> ndiSlotValid;
  std::function<LiveFrameRecord(int slot)> ndiFrame;
};
void SetPlayerSyphonServices(PlayerLiveSourceServices live);  // the two syphon entries
void SetPlayerNdiServices(PlayerLiveSourceServices live);     // the two NDI entries
// The audio output's entries alone, leaving the others as they are.
struct PlayerAudioServices {
  std::function<void()> ensureAudioOutput;
  std::function<std::shared_ptr<void>(const std::string& path, const AudioControls& controls)> playFile;
  std::function<void(const std::shared_ptr<void>& playback)> stopPlayback;
  std::function<void(const std::shared_ptr<void>& playback, const AudioControls& controls)> updateControls;
  std::function<const PlayerHandle*(const std::shared_ptr<void>& playback)> playbackOwner;
  std::function<bool(const std::shared_ptr<void>& playback)> playbackFailed;
  std::function<void(float volume)> setMasterVolume;
  std::function<float()> masterVolume;
  std::function<void(uint8_t on)> setShowSoundInfo;
  std::function<void(const std::string& name)> selectAudioOutput;
  std::function<void()> prepareAudioForQuit;
  std::function<void()> killAudioZombies;
};
void SetPlayerAudioServices(PlayerAudioServices audio);
const PlayerServices& GetPlayerServices();

// The decoder library (libZeloDecoders.so) is looked for beside the program
// unless a path is set (tests).
void SetDecoderLibraryPath(const std::string& path);
// Opens the library (RTLD_NOW | RTLD_LOCAL), binds its entry points by name
// and probes them; logs whether decompression is available.
void LoadDecoderLibrary();

struct PlayerEngine {
  std::atomic<PlayerHandle*> handles{nullptr};
  std::atomic<uint32_t> handleCount{0};
  std::atomic<uint8_t> libraryConfiguration{0};
  std::atomic<uint8_t> setUpMark{0};
  PixelBufferRef blackFrame;
  uint64_t stillBufferSize = 0;
  std::atomic<int32_t> jumpPoints[5] = {5, 10, 15, 20, 30};
  std::atomic<double> easeExponent{0.25}, easePercentage{5}, easeSpeedFloor{1};
  std::atomic<int> tc30Is2997{0}, networkTimecodeSource{0}, arttimecodeRateComp{0}, showTcInfo{0};
  std::atomic<int> showVideoInfo{0}, showSoundInfo{0};
  std::atomic<uint8_t> catchUp{0};  // "new_qt_player" is 0
  std::atomic<uint32_t> videoInputTick{0};
  std::atomic<uint8_t> lastTimecodeHours{0};  // shared by every player
  // The players' frame time and the network clock scale (UpdatePlayerFrameTime).
  std::atomic<int64_t> playerFrameTime{0};
  std::atomic<double> networkClockScale{0};
  std::atomic<int64_t> syncStartOverride{0};  // the synchronised start-time override
};
PlayerEngine& Engine();

// Called by a deck when it makes its player, before CreatePlayer; the first
// call sets the engine up.
void RegisterPlayerHandle(PlayerHandle* handle);
void LiveSourceTick(PlayerHandle* handle);

// The still buffer of a "still_image_buffer_size" value: (v + 1) MiB, v
// limited to 36..140.
uint64_t StillBufferSizeForPref(int value);

// The display time a position update uses: the render display time plus a
// render frame period.
int64_t PlayerDisplayTime();

// The error images of the resources folder.
inline constexpr const char* kNoCamImage = "/no_cam.jpg";
inline constexpr const char* kBrokenImage = "/broken.jpg";
inline constexpr const char* kNoNdiImage = "/no_ndi.jpg";

}  // namespace zelo::media
