#pragma once
// Deferred release of textures that GPU images give up: each is held for at
// least three seconds, in batches, so that command buffers still in flight
// keep a valid texture. Any thread may hand textures over; one lock guards it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/gpu/Metal.h"

// Tracked textures alive, raised by their owners and lowered here.
extern std::atomic<int64_t> ZeloTrackedTextureCount;

class BufferCleanup {
 public:
  using Clock = std::function<uint64_t()>;   // nanoseconds
  using Breakpoint = std::function<bool()>;  // recently stopped in a debugger
  BufferCleanup(Clock clock, Breakpoint recentlyStopped);

  // The process's list, on HostTimeNs and the task manager.
  static BufferCleanup& shared();

  // Hands a texture over (null only runs the batch logic).
  void bufferCleanup(const zelo::gpu::TexturePtr& texture, bool purge);
  // Releases every tracked texture held, now; untracked ones stay.
  void forceCleanupTrackedTextures();

  size_t currentCount() const;
  size_t pendingCount() const;
  bool holds(const zelo::gpu::MtlTexture* texture) const;

 private:
  void release(zelo::gpu::TexturePtr& texture);
  static constexpr uint64_t kBatchAgeNs = 3000000000ull;
  static constexpr uint64_t kForcedBatchAgeNs = 6000000000ull;
  static constexpr size_t kBatchCount = 64;

  Clock clock_;
  Breakpoint recentlyStopped_;
  mutable std::mutex lock_;
  std::vector<zelo::gpu::TexturePtr> current_;
  std::vector<zelo::gpu::TexturePtr> pending_;
  std::vector<const zelo::gpu::MtlTexture*> purgeMarks_;
  uint64_t batchStart_ = 0;
};

void ZeloForceCleanupTrackedTextures();
