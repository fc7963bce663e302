#pragma once
// The GL context of a player thread: a surfaceless context in the render
// core's share group, so that the Hap textures a player writes are the ones
// the renderer samples (after waiting on the buffer's upload fence).
//
// The render core registers at start-up how such a context is made; media/
// sits below it and cannot reach the render device itself.
#include <functional>
#include <memory>

#include "platform/gpu/GLDevice.h"

namespace zelo::media {

using SharedContextFactory = std::function<std::unique_ptr<gpu::GLDevice>()>;
void SetPlayerContextFactory(SharedContextFactory factory);

class PlayerGLContext {
 public:
  PlayerGLContext() = default;
  ~PlayerGLContext();
  PlayerGLContext(const PlayerGLContext&) = delete;
  PlayerGLContext& operator=(const PlayerGLContext&) = delete;

  // On the player thread: makes the context on first use and makes it
  // current. False (logged once per player) without a factory or when the
  // context cannot be made; the player then decodes Hap frames without
  // uploading them.
  bool makeCurrent();
  bool isCurrent() const { return device_ && device_->isCurrent(); }
  // Releases it from the calling thread (before the thread ends).
  void doneCurrent();

 private:
  std::unique_ptr<gpu::GLDevice> device_;
  bool failed_ = false;
};

}  // namespace zelo::media
