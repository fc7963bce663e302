/*
 * Holds the registered screen-list provider and page factory under one mutex, and calls a copy of
 * either after releasing it.
 */
#include "render/scene/OutputScreen.h"

#include <mutex>

namespace {
std::mutex gProviderLock;
ZeloScreenListProvider gScreens;
ZeloHudFactory gHuds;
}  // namespace

void ZeloSetHudFactory(ZeloHudFactory factory) {
  std::lock_guard l(gProviderLock);
  gHuds = std::move(factory);
}

std::unique_ptr<ZeloHud> ZeloMakeHud(int page) {
  ZeloHudFactory f;
  {
    std::lock_guard l(gProviderLock);
    // Copied so that the factory runs unlocked and may itself use these functions without
    // deadlocking.
    f = gHuds;
  }
  return f ? f(page) : nullptr;
}

void ZeloSetScreenListProvider(ZeloScreenListProvider provider) {
  std::lock_guard l(gProviderLock);
  gScreens = std::move(provider);
}

std::vector<std::shared_ptr<ZeloOutputScreen>> ZeloOutputScreens() {
  ZeloScreenListProvider f;
  {
    std::lock_guard l(gProviderLock);
    f = gScreens;
  }
  return f ? f() : std::vector<std::shared_ptr<ZeloOutputScreen>>{};
}
