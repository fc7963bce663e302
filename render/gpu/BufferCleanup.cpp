/*
 * Delays the release of textures by passing them through two sets: new ones join current_, which
 * later becomes pending_, and pending_ is let go when the next batch moves up. There is no timer,
 * so batches advance only inside bufferCleanup calls. One lock guards both sets, the purge marks
 * and the batch start, and release counts on its caller holding it.
 */
#include "render/gpu/BufferCleanup.h"

#include <algorithm>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/VTaskManager.h"

using namespace zelo::gpu;

std::atomic<int64_t> ZeloTrackedTextureCount{0};

BufferCleanup::BufferCleanup(Clock clock, Breakpoint recentlyStopped)
    : clock_(std::move(clock)), recentlyStopped_(std::move(recentlyStopped)) {}

BufferCleanup& BufferCleanup::shared() {
  // Never destroyed: it holds GPU objects past the driver's own exit.
  static BufferCleanup& list = *new BufferCleanup(
      [] { return HostTimeNs(); }, [] { return VTaskManager::instance().wasRecentlyStuckOnBreakpoint(); });
  return list;
}

void ZeloForceCleanupTrackedTextures() {
  BufferCleanup::shared().forceCleanupTrackedTextures();
}

size_t BufferCleanup::currentCount() const {
  std::lock_guard l(lock_);
  return current_.size();
}

size_t BufferCleanup::pendingCount() const {
  std::lock_guard l(lock_);
  return pending_.size();
}

bool BufferCleanup::holds(const MtlTexture* t) const {
  std::lock_guard l(lock_);
  auto is = [t](const TexturePtr& p) { return p.get() == t; };
  return std::any_of(current_.begin(), current_.end(), is) ||
         std::any_of(pending_.begin(), pending_.end(), is);
}

void BufferCleanup::release(TexturePtr& t) {
  if (!t) return;
  // Marks are bare addresses, so the match must be made while t still points at the texture.
  auto mark = std::find(purgeMarks_.begin(), purgeMarks_.end(), t.get());
  if (mark != purgeMarks_.end()) {
    purgeMarks_.erase(mark);
    t->setPurgeableState(kPurgeableVolatile);
  }
  // Others than this list still holding it: command buffers in flight or an
  // owner that kept a reference. Worth a line, and a label that says so.
  const long others = t.use_count() - 1;
  // The handle passed in is not counted. With a use count of 5, others is 4, so a texture labelled
  // "fx" is logged and relabelled "rel#4 fx"; 3 or fewer pass quietly.
  if (others > 3) {
    const std::string label = t->label();
    if (!label.empty()) {
      LogPrintf("buf.label r%ld %p %s", others, static_cast<void*>(t.get()), label.c_str());
      t->setLabel("rel#" + std::to_string(others) + " " + label);
    }
  }
  if (t->tracked()) --ZeloTrackedTextureCount;
  t.reset();
}

// A lone texture handed over at 1 s, with further calls at 8 s and 15 s, moves to pending_ at 8
// and is released at 15.
void BufferCleanup::bufferCleanup(const TexturePtr& texture, bool purge) {
  std::lock_guard l(lock_);
  const uint64_t now = clock_();
  if (batchStart_ == 0) batchStart_ = now;
  const uint64_t age = now - batchStart_;
  if (age > kBatchAgeNs) {
    if (current_.size() >= kBatchCount && pending_.empty()) {
      pending_ = std::move(current_);
      current_.clear();
      batchStart_ = now;
    } else if (age > kForcedBatchAgeNs ||
               (current_.size() >= kBatchCount && pending_.size() >= kBatchCount)) {
      // After a recent stop in the debugger nothing is moved and batchStart_ stays as it is, so a
      // later call tries again.
      if (!recentlyStopped_ || !recentlyStopped_()) {
        // A texture handed over again while pending is dropped from the old set and waits afresh
        // in current_.
        std::erase_if(pending_, [this](const TexturePtr& p) {
          return std::find(current_.begin(), current_.end(), p) != current_.end();
        });
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) release(*it);
        pending_ = std::move(current_);
        current_.clear();
        batchStart_ = now;
      }
    }
  }
  if (texture && std::find(current_.begin(), current_.end(), texture) == current_.end()) {
    if (current_.empty()) batchStart_ = now;
    current_.push_back(texture);
    if (purge) purgeMarks_.push_back(texture.get());
  }
}

void BufferCleanup::forceCleanupTrackedTextures() {
  std::lock_guard l(lock_);
  auto sweep = [this](std::vector<TexturePtr>& set) {
    for (TexturePtr& t : set)
      if (t && t->tracked()) release(t);
    std::erase(set, nullptr);
  };
  // A texture in both sets is released once; the second sees it gone.
  for (TexturePtr& t : current_) {
    // Dropping the pending_ copy first also keeps it out of the use count that release looks at.
    if (t && t->tracked()) std::erase(pending_, t);
  }
  sweep(current_);
  sweep(pending_);
}
