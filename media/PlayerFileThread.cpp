#include "media/PlayerFileThread.h"

#include <chrono>
#include <cstdlib>

#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "platform/ThreadPolicy.h"

namespace zelo::media {

ReadAheadCache::ReadAheadCache() {
  InitReadAheadCache(*this);
}

ReadAheadCache::~ReadAheadCache() {
  std::free(block);
  std::free(singleFrame);
}

void InitReadAheadCache(ReadAheadCache& cache) {
  for (int i = 0; i < kReadAheadEntries; ++i) {
    ReadAheadEntry& e = cache.entries[i];
    e.valid = 0;
    e.index = uint16_t(i);
    e.first = e.last = -1;
    e.epoch = 0;
    e.capacity = 0;
    e.data = nullptr;
    e.samples.clear();
    e.samples.reserve(kReadAheadMaxRun + 1);
  }
  cache.current = 0;
  cache.singleFrameNumber = -1;
  cache.singleFrameLength = 0;
  cache.missCount = 0;
  cache.lastHitEpoch = 0;
  cache.name.clear();
}

PlayerFileThread::~PlayerFileThread() {
  stop();
}

bool PlayerFileThread::start(Hooks hooks) {
  if (started_) return true;
  hooks_ = std::move(hooks);
  stop_ = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  const int rc = pthread_create(&thread_, &attr, &PlayerFileThread::entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    LogPrintf("### qt_player_file_thread: cannot start (%d)\n", rc);
    return false;
  }
  started_ = true;
  return true;
}

void PlayerFileThread::stop() {
  if (!started_) return;
  stop_ = true;
  signal();
  pthread_join(thread_, nullptr);
  started_ = false;
}

void PlayerFileThread::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void* PlayerFileThread::entry(void* self) {
  static_cast<PlayerFileThread*>(self)->run();
  return nullptr;
}

void PlayerFileThread::run() {
  SetCurrentThreadName("qt_player_file_thread");
  zelo::SetThreadTimeConstraintPolicy();
  auto wait = [this](uint64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_ || stop_.load(); });
    signalled_ = false;
  };
  // Nothing to serve until the engine registers its first handle.
  while (!stop_ && !(hooks_.hasHandles && hooks_.hasHandles())) wait(kNoHandleWaitMs);
  bool didWork = true;
  while (!stop_) {
    if (!didWork) wait(kIdleWaitMs);
    if (stop_) break;
    didWork = hooks_.walkHandles ? hooks_.walkHandles() : false;
  }
}

}  // namespace zelo::media
