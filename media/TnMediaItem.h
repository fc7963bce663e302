#pragma once
// One media deck of a layer: the clip it has open, its play settings and the
// frame images the layer draws. A layer owns two (deck A and deck B) and
// alternates between them on every clip change.
//
// This is the deck's interface and its idle form: it keeps every setting the
// layer gives it and answers "no frame". The players that put frames into a
// deck derive from it; the render core only calls through these operations.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

namespace zelo {

// What the layer asks a deck to open.
struct MediaSelection {
  uint16_t fileNumber = 0;  // library x 256 + file
  uint16_t inFrame = 0;
  uint16_t outFrame = 0;
  uint8_t flag = 0;
  uint8_t playSpeed = 0;
  uint8_t playMode = 0;
  int32_t layer = -1;
};

// Media kinds a deck can show that the layer treats apart.
inline constexpr int kMediaKindCopyLayer = 9;
inline constexpr int kMediaKindCopyOutput = 10;

struct PlaybackStatus {
  int64_t position = 0;
  int64_t length = 0;
};

class TnMediaItem {
 public:
  TnMediaItem() = default;
  virtual ~TnMediaItem() = default;
  TnMediaItem(const TnMediaItem&) = delete;
  TnMediaItem& operator=(const TnMediaItem&) = delete;

  virtual void SetupPlayer(int width, int height);
  // Names the deck by layer number and "a" or "b" (deck 0 or 1).
  virtual void SetLayer(int layerIndex, int deck);
  // True when the selection opened. The idle deck opens nothing.
  virtual bool OpenMedia(const MediaSelection& selection, const std::array<uint8_t, 4>& options,
                         uint64_t selectionTimeNs);
  virtual void Close();
  virtual void SetPlayMode(int mode);
  virtual void SetPlaySpeed(int speed);
  virtual void SetInFrame(int frame);
  virtual void SetOutFrame(int frame);
  virtual void SetTimecode(uint32_t packed);
  virtual void SetEffectSlot(const uint8_t* block, int index);
  // Record bytes 19, 20, 21 (player command 9) and 22.
  virtual void SetOption(int which, int value);
  virtual void SetActive(bool shown);
  virtual void SetAudioFadeLevel(float level);
  virtual void UpdateFrameImages();
  // The frame image, or null.
  virtual zelo::ifx::Image GetOutputImage(bool force1, bool force2);
  // 1 or 2: the first or second frame image.
  virtual zelo::ifx::Image FrameImage(int which);
  virtual bool HasFrame() const;
  virtual bool IsAwaitingFrame() const;
  virtual bool IsOutputSuppressed() const;
  virtual void SuspendPlayback();
  virtual void ResumePlayback();
  virtual int TakeHandoverCount();
  virtual void SetHandoverCount(int count);
  virtual void CollectStats(int slot);
  virtual void ClearStats(int slot);
  virtual void FillLayerDetail(uint8_t* status, size_t size) const;
  virtual PlaybackStatus GetPlaybackStatus() const;
  virtual bool IsPlaying() const;
  // The zoom visual objects apply; 1 when nothing is open.
  virtual double GetPlaySpeedFactor(int index) const;

  const std::string& name() const { return name_; }
  bool isOpen() const { return open_; }
  bool active() const { return active_; }
  float audioFadeLevel() const { return audioFade_; }

  // Read by the layer as fields.
  bool pending = false;
  int mediaKind = 0;
  int playMode = 0;
  // The command buffer of the frame being rendered; null between frames.
  zelo::gpu::CommandBufferPtr commandBuffer;

 protected:
  std::string name_;
  bool open_ = false;
  bool active_ = false;
  float audioFade_ = 1.0f;
  int handover_ = 0;
  int playSpeed_ = 0;
  int inFrame_ = 0, outFrame_ = 0;
  uint32_t timecode_ = 0;
  std::array<std::array<uint8_t, 6>, 4> effects_{};
  std::array<int, 4> options_{};
};

}  // namespace zelo
