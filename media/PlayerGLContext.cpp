/*
 * Gives a player thread its GL context: the first makeCurrent builds one through the registered
 * factory, and later calls reuse it or keep failing.
 */
#include "media/PlayerGLContext.h"

#include <mutex>

#include "core/LogPrintf.h"

namespace zelo::media {

namespace {
std::mutex gFactoryMutex;
SharedContextFactory gFactory;
}  // namespace

void SetPlayerContextFactory(SharedContextFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

PlayerGLContext::~PlayerGLContext() {
  if (device_) device_->doneCurrent();
}

bool PlayerGLContext::makeCurrent() {
  if (device_) return device_->makeCurrent();
  if (failed_) return false;
  SharedContextFactory factory;
  {
    // The factory is copied under the lock and called after its release, so making a context
    // cannot hold up SetPlayerContextFactory.
    std::lock_guard lock(gFactoryMutex);
    factory = gFactory;
  }
  if (factory) device_ = factory();
  if (!device_) {
    failed_ = true;
    LogPrintf("### player: no GL context shared with the renderer, Hap frames are not uploaded\n");
    return false;
  }
  return device_->makeCurrent();
}

void PlayerGLContext::doneCurrent() {
  if (device_) device_->doneCurrent();
}

}  // namespace zelo::media
