/*
 * Frees a texture name at once when its context is current on the calling thread, or else queues
 * the deletion on the thread registered for that context. Registration, removal and lookup share
 * one map under one mutex.
 */
#include "platform/gpu/TextureRecycle.h"

#include <epoxy/gl.h>

#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLThread.h"

namespace zelo::gpu {

namespace {

// Held while a job is queued, so a thread cannot unregister and stop between
// the lookup and the queueing.
std::mutex gOwnersMutex;
// Allocated once and not freed, so a thread that unregisters during static destruction still finds
// a live map. Callers hold gOwnersMutex.
std::map<const GLDevice*, GLThread*>& Owners() {
  static auto* owners = new std::map<const GLDevice*, GLThread*>;
  return *owners;
}

}  // namespace

void RegisterContextOwner(const GLDevice* device, GLThread* thread) {
  std::lock_guard lock(gOwnersMutex);
  Owners()[device] = thread;
}

void UnregisterContextOwner(const GLDevice* device) {
  std::lock_guard lock(gOwnersMutex);
  Owners().erase(device);
}

RecycleResult RecycleTextureInContext(unsigned texname, std::uintptr_t context) {
  // The address is only compared and looked up, not dereferenced, so a notice for an unregistered
  // device ends in NoOwner.
  if (GLDevice* current = GLDevice::current();
      current && reinterpret_cast<std::uintptr_t>(current) == context) {
    glDeleteTextures(1, &texname);
    return RecycleResult::Deleted;
  }
  {
    std::lock_guard lock(gOwnersMutex);
    const auto it = Owners().find(reinterpret_cast<const GLDevice*>(context));
    if (it != Owners().end()) {
      it->second->submit([texname] { glDeleteTextures(1, &texname); });
      return RecycleResult::Queued;
    }
  }
  LogPrintf("### recycleTexture: no thread holds GL context 0x%llx; texture %u kept\n",
            static_cast<unsigned long long>(context), texname);
  return RecycleResult::NoOwner;
}

}  // namespace zelo::gpu
