/*
 * Forwards the render core's requests to registered callbacks, with fallbacks when none are set:
 * no screens, no check, a built-in lock. One mutex guards both hook sets, and callers copy a set
 * under it and run the callback after releasing it.
 */
#include "render/OutputScreens.h"

#include <atomic>

namespace zelo {
namespace {

std::mutex gHooksMutex;
ZeloOutputScreensHooks gHooks;
OutputContextLockHooks gLockHooks;
std::atomic<bool> gReconfiguring{false};

std::recursive_mutex& DefaultOutputContextLock() {
  static std::recursive_mutex m;
  return m;
}

ZeloOutputScreensHooks Hooks() {
  std::lock_guard l(gHooksMutex);
  return gHooks;
}

}  // namespace

void SetOutputScreensHooks(ZeloOutputScreensHooks hooks) {
  std::lock_guard l(gHooksMutex);
  gHooks = std::move(hooks);
}

std::vector<ZeloOutputScreenPtr> ZeloLiveOutputScreens() {
  const ZeloOutputScreensHooks h = Hooks();
  return h.liveScreens ? h.liveScreens() : std::vector<ZeloOutputScreenPtr>{};
}

void ZeloCheckScreenConfigurations() {
  const ZeloOutputScreensHooks h = Hooks();
  if (h.checkScreenConfigurations) h.checkScreenConfigurations();
}

void ZeloSampleScreenStatus() {
  // The returned vector lives for the whole loop, and its shared pointers keep each screen alive
  // meanwhile.
  for (const ZeloOutputScreenPtr& s : ZeloLiveOutputScreens()) s->sampleStatus();
}

ifx::Image ZeloOutputCopyImage(int32_t mixIndex, bool opaque) {
  for (const ZeloOutputScreenPtr& s : ZeloLiveOutputScreens()) {
    if (s->mixIndex() != mixIndex || s->screenIsTearingDown() || !s->outputCopyImageValid()) continue;
    return opaque ? s->getOutputCopyImageOpaque() : s->getOutputCopyImage();
  }
  return {};
}

void ZeloSetScreensReconfiguring(bool on) {
  gReconfiguring.store(on);
}
bool ZeloScreensReconfiguring() {
  return gReconfiguring.load();
}

void SetOutputContextLockHooks(OutputContextLockHooks hooks) {
  std::lock_guard l(gHooksMutex);
  gLockHooks = std::move(hooks);
}

void ZeloLockOutputContexts() {
  OutputContextLockHooks h;
  {
    // The mutex must be released before h.lock() can block; otherwise the current holder could not
    // read the hooks in ZeloUnlockOutputContexts, and both threads would wait forever.
    std::lock_guard l(gHooksMutex);
    h = gLockHooks;
  }
  if (h.lock && h.unlock)
    h.lock();
  else
    DefaultOutputContextLock().lock();
}

void ZeloUnlockOutputContexts() {
  OutputContextLockHooks h;
  {
    std::lock_guard l(gHooksMutex);
    h = gLockHooks;
  }
  // The hooks are read afresh here, so they must not change while the lock is held, or a different
  // lock would be released.
  if (h.lock && h.unlock)
    h.unlock();
  else
    DefaultOutputContextLock().unlock();
}

}  // namespace zelo
