#pragma once
// One media deck of a layer: the clip it has open, its play settings and the
// frame images the layer draws. A layer owns two and alternates between them
// on every clip change: the new clip opens on the deck that is not shown.
//
// Each deck owns one player handle with its own player thread. The layer's
// control update (render thread) passes changed control values, which the
// deck forwards to its player as commands; the layer's media update
// ("updateAllMedia") asks for frames and images. The two never overlap on
// one deck (the control update waits for the previous media update), so the
// deck takes no lock of its own.
//
// Instead of a clip a deck can show another layer's image (copy layer, media
// type 9) or an output mix's image (copy output, type 10); such a deck never
// opens its player. What the deck needs of the render core and the outputs
// comes through MediaDeckServices (media/MediaServices.h).
//
// The operations are virtual so that tests can stand in for a deck.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/LayerStatus.h"
#include "layerfx/builtin/BuiltinFilters.h"
#include "layerfx/builtin/TnEffect.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

namespace zelo {

class ZeloMediaReference;
namespace media {
struct PlayerHandle;
struct MediaOptions;
struct MediaOpenDescriptor;
}  // namespace media

// What the layer asks a deck to open.
struct MediaSelection {
  uint16_t fileNumber = 0;  // library x 256 + file
  uint16_t inFrame = 0;
  uint16_t outFrame = 0;
  uint8_t flag = 0;  // the alternate library
  uint8_t playSpeed = 0;
  uint8_t playMode = 0;
  int32_t layer = -1;
};

// Media kinds a deck treats apart.
inline constexpr int kMediaKindMovie = 1;
inline constexpr int kMediaKindVideoInput = 3;
inline constexpr int kMediaKindPlatformMovie = 7;
inline constexpr int kMediaKindCopyLayer = 9;
inline constexpr int kMediaKindCopyOutput = 10;
inline constexpr int kMediaKindSyphon = 13;
inline constexpr int kMediaKindNdi = 19;

// Copy spec bits (the record's aux of a copy source).
inline constexpr uint32_t kCopySourceMask = 0xFF;
inline constexpr uint32_t kCopyEffectsOrOpaque = 0x100;
inline constexpr uint32_t kCopyComposedOrOpaque = 0x200;

// The global master's control channel that burns playback information in.
inline constexpr int kBurnInControlChannel = 228;

struct PlaybackStatus {
  int64_t position = 0;
  int64_t length = 0;
};

class TnMediaItem {
 public:
  TnMediaItem();
  virtual ~TnMediaItem();
  TnMediaItem(const TnMediaItem&) = delete;
  TnMediaItem& operator=(const TnMediaItem&) = delete;

  // Makes the handle's player for frames of that size.
  virtual void SetupPlayer(int width, int height);
  // Puts the handle into the engine's handle list (SetupPlayer's first
  // step); from then on the handle lives as long as the process.
  void RegisterHandle();
  // Names the deck by layer number and "a" (flag nonzero) or "b"; posts 13.
  virtual bool SetLayer(int layerIndex, int flag);
  // True when a source was opened (a clip handed to the player, or a copy
  // source found). options: the four option values in order.
  virtual bool OpenMedia(const MediaSelection& selection, const std::array<uint8_t, 4>& options,
                         uint64_t selectionTimeNs);
  // Releases the source and stops the player; true when posted.
  virtual bool Close();
  virtual bool PostCommand(uint32_t code, int32_t value, const void* data, uint64_t timeNs);
  virtual bool SetPlayMode(int mode);
  virtual bool SetPlaySpeed(int speed);
  virtual bool SetMediaOption3(int value);
  virtual bool SetInFrame(int frame);
  virtual bool SetOutFrame(int frame);
  // False, posting nothing, when unchanged.
  virtual bool SetTimecode(uint32_t packed);
  // A 6-byte effect block for slot 0..3; others and a null block are ignored.
  virtual void SetEffectSlot(const uint8_t* block, int slot);
  // Record bytes 19, 20, 21 (player command 9) and 22 as which 0..3.
  virtual void SetOption(int which, int value);
  virtual bool SetActive(bool shown);
  virtual void SetAudioFadeLevel(float level);
  // Wraps the frames the player handed over; the updated flag.
  virtual bool UpdateFrameImages();
  // The deck's image for this frame, or null.
  virtual zelo::ifx::Image GetOutputImage(bool force, bool applyEffects);
  // 1 or 2: the composed image (before conversion and effects), or the
  // output image.
  virtual zelo::ifx::Image FrameImage(int which);
  virtual bool HasFrame() const;
  virtual bool IsAwaitingFrame() const;
  virtual bool IsOutputSuppressed() const;
  virtual bool SuspendPlayback();
  virtual bool ResumePlayback();
  virtual bool Restart();
  virtual int TakeHandoverCount();
  virtual void SetHandoverCount(int count);
  // Once a frame for the shown deck: the layer's statistics slot.
  virtual void CollectStats(int slot);
  virtual void ClearStats(int slot);
  // A LayerDetail record (control/LayerStatus.h), size bytes of it.
  virtual void FillLayerDetail(uint8_t* status, size_t size) const;
  virtual PlaybackStatus GetPlaybackStatus() const;
  // The layer's media entry of the status messages (flags and times); the
  // built-in copy and empty items report their file with flags and times 0.
  virtual void FillMediaStatus(control::LayerMediaStatus& status) const;
  virtual bool IsPlaying() const;
  virtual double GetPlaySpeedFactor(int depth) const;
  virtual bool GetFrameSize(int* width, int* height) const;
  void DebugDump() const;

  const std::string& name() const { return name_; }
  bool isOpen() const { return open_; }
  bool active() const { return active_; }
  float audioFadeLevel() const { return audioFade_; }
  int layerIndex() const { return layerIndex_; }
  uint32_t layerBit() const { return layerBit_; }
  media::PlayerHandle* handle() const { return handle_; }
  int folder() const { return folder_; }
  int file() const { return file_; }
  uint32_t mediaNumber() const { return mediaNumber_; }
  uint32_t copySpec() const { return copySpec_; }
  int copyOutputMix() const { return copyOutputMix_; }
  void* copyLayerSource() const { return copyLayer_; }
  uint32_t timecode() const { return timecode_; }
  const media::MediaOptions& options() const { return *options_; }
  const media::MediaOpenDescriptor& descriptor() const { return *descriptor_; }
  const TnEffect& effect(int slot) const { return effects_[slot & 3]; }
  const std::array<uint8_t, 6>& effectBlock(int slot) const { return blocks_[slot & 3]; }
  bool effectsAccumulate() const { return effectsAccumulate_; }
  bool updated() const { return updated_; }
  bool activeChanged() const { return activeChanged_; }
  int frameCount() const { return frameCount_; }
  uint64_t handoverSecond() const { return handoverSecond_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int textureFormat() const { return textureFormat_; }
  bool cropEnabled() const { return cropEnabled_; }
  const std::array<double, 4>& cropRect() const { return crop_; }
  uint64_t lastFrameTime() const { return lastFrameTime_; }
  const zelo::builtin::ZeloBurnInEffect* burnIn() const { return burnIn_.get(); }

  // Read by the layer as fields.
  bool pending = false;
  int mediaKind = 0;  // the open record's type; 0 when nothing is open
  int playMode = -1;
  // Set by the layer before every media update; handed to the effect slots
  // and the Hap conversion. Null between frames.
  zelo::gpu::CommandBufferPtr commandBuffer;
  void* renderContext = nullptr;

 protected:
  // Adds frames handed over this wall-clock second (the frame update).
  void CountHandedOver(int n);
  void ReleaseImages();

  int32_t layerIndex_ = 0;
  std::string name_;
  uint32_t layerBit_ = 1;
  // Held apart so that the player engine's headers stay out of the layers'.
  std::unique_ptr<media::MediaOpenDescriptor> descriptor_;
  std::unique_ptr<media::MediaOptions> options_;
  int32_t optionFive_ = 0;  // copied with the record at open, not used
  std::unique_ptr<zelo::builtin::ZeloBurnInEffect> burnIn_;
  uint32_t mediaNumber_ = 0;
  uint32_t contentGroup_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t textureFormat_ = 0;
  std::array<double, 4> crop_{};
  bool cropEnabled_ = false;
  uint64_t lastFrameTime_ = 0;
  zelo::ifx::Image outputImage_;
  zelo::ifx::Image composedImage_;
  media::PlayerHandle* handle_ = nullptr;
  // The handle until it joins the engine's list, which never lets go.
  std::unique_ptr<media::PlayerHandle> ownedHandle_;
  std::unique_ptr<ZeloMediaReference> reference_;
  void* copyLayer_ = nullptr;
  int32_t copyOutputMix_ = -1;
  uint32_t copySpec_ = 0;
  char sourceName_[64] = {};
  TnEffect effects_[4];
  std::array<std::array<uint8_t, 6>, 4> blocks_{};
  bool effectsAccumulate_ = false;
  bool open_ = false;
  bool updated_ = false;
  uint64_t handoverSecond_ = 0;
  int32_t frameCount_ = 0;
  bool active_ = false;
  bool activeChanged_ = false;
  int32_t folder_ = -1, file_ = -1;
  int32_t playSpeed_ = -1;
  uint32_t timecode_ = 0;
  uint64_t wrapTimeNs_ = 0;
  int32_t wrapCalls_ = 0;
  float audioFade_ = 1.0f;
};

// The output screen showing a mix (by its number), through the deck services.
bool FindScreenForMix(int mix);

// The image cropped to (x, y, w, h), y from the top of the picture; values
// all at most 1 are fractions of the image's size, else pixels. A zero width
// or height gives the image back.
zelo::ifx::Image CropFrameImage(const zelo::ifx::Image& image, double x, double y, double w, double h);

// "hh:mm:ss:ff" and a terminating zero (12 bytes) of a time in ns at fps.
std::array<char, 12> FormatBurnInTimecode(uint64_t timeNs, double fps);

// The frame-blend amount of mode m for a lookup weight f: 1 means no blend.
// framePeriod: seconds per shown frame; outputPeriod: seconds per output frame.
double FrameBlendAmount(int mode, double f, double framePeriod, double outputPeriod);

// Files a live-input frame wrapper for deferred release (batches of at least
// 128, at most every 3 s): the cleanup keeps a reference to every filed
// wrapper and lets go of a generation's wrappers two generations later. A
// null wrapper does nothing.
void ZeloPixelBufferCleanup(const std::shared_ptr<void>& wrapper);
// For tests: the deferred-release sets' sizes, and a reset.
struct PixelBufferCleanupState {
  size_t recent = 0, older = 0;
};
PixelBufferCleanupState PixelBufferCleanupSizes();
void ResetPixelBufferCleanup();

// Whole seconds since 1 January 2001 (the hand-over stamp); tests may set a
// source of their own (null: the system clock).
uint64_t WallClockSecond();
void SetWallClockSecondSource(uint64_t (*source)());
// The host clock of the deferred release; tests may set their own.
void SetPixelBufferCleanupClock(uint64_t (*clock)());

}  // namespace zelo
