/*
 * Reads single preferences from the application's atomic mirrors and answers identity questions
 * through replaceable hooks, with built-in defaults for unset ones. The relaxed loads give no
 * order between two preferences, while the hooks share one lock.
 */
#include "pixelmap/PixelMapPrefs.h"

#include <mutex>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "control/NetworkInterfaces.h"

namespace zelo {
namespace {

std::mutex gIdentityLock;
PixelMapIdentityHooks gIdentity;

}  // namespace

int PixmapEnabled() {
  return GetAppMirrors().pixmapEnable.load(std::memory_order_relaxed);
}
bool PixmapArtPollDisabled() {
  return GetAppMirrors().pixmapArtPollDisable.load(std::memory_order_relaxed);
}
bool PixmapConstantUpdate() {
  return GetAppMirrors().pixmapConstantUpdate.load(std::memory_order_relaxed) != 0;
}
int PixmapMergeProtocol() {
  return GetAppMirrors().pixmapMergeProtocol.load(std::memory_order_relaxed);
}
bool PixmapIsBackup() {
  return GetAppMirrors().isBackup.load(std::memory_order_relaxed);
}

void SetPixelMapIdentityHooks(PixelMapIdentityHooks hooks) {
  std::lock_guard lock(gIdentityLock);
  gIdentity = std::move(hooks);
}

std::array<uint8_t, 16> PixelMapCid() {
  std::lock_guard lock(gIdentityLock);
  // The hook runs with the lock held, so it must not call back into these identity functions.
  return gIdentity.cid ? gIdentity.cid() : ProcessUuid();
}

std::string PixelMapSourceName() {
  std::string alias, computer;
  {
    std::lock_guard lock(gIdentityLock);
    alias = gIdentity.alias ? gIdentity.alias() : GetServerAlias();
    if (alias.empty()) computer = gIdentity.computerName ? gIdentity.computerName() : CopyComputerName();
  }
  if (!alias.empty()) return alias.substr(0, 60);
  // Lengths are in bytes; 63 leaves room for the terminator in sACN's 64-byte source name.
  return computer.substr(0, 63);
}

}  // namespace zelo
