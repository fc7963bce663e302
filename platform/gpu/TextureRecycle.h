#pragma once
// Deleting a GL texture in the context that made it, from any thread. A
// context is reached through the GL thread that keeps it current (see
// GLThread.h); those threads register themselves while they run.
#include <cstdint>

namespace zelo::gpu {

class GLDevice;
class GLThread;

enum class RecycleResult {
  Deleted,  // the context was current on the calling thread
  Queued,   // handed to the GL thread that owns the context
  NoOwner,  // no thread of ours holds the context; kept (logged)
};

// context: the address of a GLDevice, as the recycle notice carries it.
RecycleResult RecycleTextureInContext(unsigned texname, std::uintptr_t context);

// Called by GL threads: while registered, work for device goes to thread.
void RegisterContextOwner(const GLDevice* device, GLThread* thread);
void UnregisterContextOwner(const GLDevice* device);

}  // namespace zelo::gpu
