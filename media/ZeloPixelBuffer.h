#pragma once
// The frame wrapper: one decoded frame on its way from a player's frame map
// to its layer. It carries the frame's storage (a pixel buffer, a shared
// surface, a Hap frame buffer or a live input's shared-texture frame), the
// frame's host time and playhead, and the image the frame update makes of it.
//
// A frame entry owns its wrapper. The wrapper holds one reference to its
// pixel buffer (two with doubleRetain), takes over the references it is given
// to a surface and a live-input frame, and never owns the Hap buffer, which
// stays with its player.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/PixelBuffer.h"
#include "platform/SharedSurface.h"
#include "platform/gpu/Metal.h"

namespace zelo::media {

class HapFrameBuffer;

// A live input's shared-texture frame object; defined by the live inputs.
struct SyphonImageWrapper;

// The live inputs give a frame object back under their locks; they register
// this at start-up. Without it a wrapper's live-input frame is logged and
// forgotten.
using LiveInputBufferRelease = void (*)(SyphonImageWrapper* frame, const char* label);
void SetLiveInputBufferRelease(LiveInputBufferRelease release);

class ZeloPixelBuffer {
 public:
  ZeloPixelBuffer(PixelBufferRef buffer, uint64_t time);  // initWithPixelBuffer:time:
  ~ZeloPixelBuffer();
  ZeloPixelBuffer(const ZeloPixelBuffer&) = delete;
  ZeloPixelBuffer& operator=(const ZeloPixelBuffer&) = delete;

  static std::shared_ptr<ZeloPixelBuffer> withBuf(PixelBufferRef buffer, uint64_t time, uint64_t playhead);
  // Takes over the surface reference.
  static std::shared_ptr<ZeloPixelBuffer> withIOSurface(SharedSurfaceRef surface, uint64_t time,
                                                        uint64_t playhead);
  // The Hap buffer is not owned: its player keeps it.
  static std::shared_ptr<ZeloPixelBuffer> withHap(HapFrameBuffer* hap, uint64_t time);

  // The new buffer is taken before the old one is let go, so setting the
  // buffer already held keeps it alive.
  void setPix(PixelBufferRef buffer);
  const PixelBufferRef& pix() const { return pix_; }
  bool doubleRetain() const { return doubleRetain_; }
  void setDoubleRetain(bool on);

  HapFrameBuffer* hap() const { return hap_; }
  void setHap(HapFrameBuffer* hap) { hap_ = hap; }
  uint64_t time() const { return time_; }
  void setTime(uint64_t t) { time_ = t; }
  uint64_t duration() const { return duration_; }
  uint64_t playhead() const { return playhead_; }
  void setPlayhead(uint64_t p) { playhead_ = p; }
  bool needslock() const { return needslock_; }
  void setNeedslock(bool on) { needslock_ = on; }
  SyphonImageWrapper* syphonWrap() const { return syphonWrap_; }
  // Takes over the reference the live input handed to the frame entry.
  void setSyphonWrap(SyphonImageWrapper* frame) { syphonWrap_ = frame; }
  const SharedSurfaceRef& ios() const { return ios_; }
  void setIos(SharedSurfaceRef surface) { ios_ = std::move(surface); }

  // The image the frame update made for the renderer; the media layer does
  // not look into it. Safe against concurrent use.
  std::shared_ptr<void> image() const;
  void setImage(std::shared_ptr<void> image);
  gpu::TexturePtr tex() const;
  void setTex(gpu::TexturePtr texture);

 private:
  PixelBufferRef pix_;
  PixelBufferRef secondRef_;  // the second reference of doubleRetain
  bool doubleRetain_ = false;
  HapFrameBuffer* hap_ = nullptr;
  uint64_t time_ = 0;
  uint64_t duration_ = 0;  // no operation sets it
  uint64_t playhead_ = 0;
  bool needslock_ = false;
  SyphonImageWrapper* syphonWrap_ = nullptr;
  SharedSurfaceRef ios_;
  mutable std::mutex objectMutex_;  // image_ and tex_
  std::shared_ptr<void> image_;
  gpu::TexturePtr tex_;
};

}  // namespace zelo::media
