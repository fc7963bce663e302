/*
 * Keeps one drawing context per render target and manages the command buffers they submit.
 * mglSetContext finds or creates the context, opens a command buffer and encoder and resets the
 * draw state; after the draws, mglEndContext or mglCommitContext ends the encoder and commits. A
 * registry under one lock maps targets and ids to contexts, and code that outlasts a call, such as
 * completion handlers and the per-thread current context, holds the id instead of a pointer.
 * Buffers made through ZeloNewCommandBuffer share a limit on how many exist at once, and callers
 * wait when it is reached.
 */
#include "render/mgl/MglContext.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "platform/PixelBuffer.h"
#include "platform/SharedSurface.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/RenderingPass.h"

using namespace zelo::gpu;

float ZeloGlobalMasterLevel = 1.0f;

namespace {

// Slots are taken at creation, not at commit, so buffers still being encoded count too. A thread
// that holds four uncommitted ones and asks for a fifth waits until one of them is released.
constexpr int kCommandBuffersInFlight = 4;
constexpr uint32_t kDefaultPipelineKey = 0x40000;

// Guards both maps and the next id. mglEndContext's handler also holds it while marking a context,
// which keeps mglDeleteContext from removing that context in between.
std::mutex gRegistryLock;
std::unordered_map<void*, mglContext*> gContexts;
// Ids are handed out in rising order and not reused, whereas a new context may get the address of
// a deleted one. A stale id therefore finds nothing.
std::unordered_map<uint64_t, mglContext*> gContextsById;
uint64_t gNextContextId = 1;
// 0 means none, since ids start at 1.
thread_local uint64_t tCurrentContext = 0;

// The in-flight limit: a counter rather than a semaphore object so that a
// slot is given back exactly once, on completion or when an uncommitted
// buffer is dropped.
std::mutex gSlotLock;
std::condition_variable gSlotFree;
int gSlotsInUse = 0;

// Starts at 1 because serial 0 marks a buffer that has not been numbered.
std::atomic<uint64_t> gNextSerial{1};

void identity(float* m) {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m, kIdentity, sizeof kIdentity);
}

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

// Numbers a buffer once and returns the same serial on later calls, so mglCommitCommandBuffer may
// call it again on a buffer already numbered at creation. Serials follow the order of numbering,
// not of commits.
uint64_t ZeloAssignSerial(MtlCommandBuffer* buffer) {
  if (!buffer) return 0;
  if (buffer->serial() == 0) buffer->setSerial(gNextSerial.fetch_add(1));
  return buffer->serial();
}

// Blocks until a slot is free, then makes the buffer. Null comes back for a null queue, before any
// slot is taken, or when the queue gives no buffer.
CommandBufferPtr ZeloNewCommandBuffer(const CommandQueuePtr& queue, const char* purpose) {
  if (!queue) return nullptr;
  {
    std::unique_lock l(gSlotLock);
    gSlotFree.wait(l, [] { return gSlotsInUse < kCommandBuffersInFlight; });
    ++gSlotsInUse;
  }
  CommandBufferPtr cb = queue->commandBuffer();
  auto giveBack = [] {
    {
      // The lock is released before the notify, so the woken thread does not at once block on it.
      // One slot came free, so waking one waiter is enough.
      std::lock_guard l(gSlotLock);
      --gSlotsInUse;
    }
    gSlotFree.notify_one();
  };
  if (!cb) {
    // There is no buffer to carry the release handler, so the slot has to be returned here or it
    // would be lost for good.
    giveBack();
    return nullptr;
  }
  cb->label = purpose ? purpose : "";
  ZeloAssignSerial(cb.get());
  cb->addReleaseHandler(giveBack);
  return cb;
}

// Puts the per-draw state back to neutral values. The target, its textures, the encoder, the bound
// pipeline and the projection, view and modelview matrices are left alone; mglSetContext sets
// those itself.
void mglResetContext(mglContext* cx) {
  if (!cx) return;
  cx->primitive = kMglNoPrimitive;
  cx->texCoordSet = false;
  cx->vertices.clear();
  cx->currentMatrix = nullptr;
  cx->completed = false;
  cx->pass = nullptr;
  cx->tex.reset();
  cx->vign.reset();
  cx->vignY.reset();
  MglUniforms& u = cx->uniforms;
  identity(u.texMatrix);
  const float clip[4] = {0, 0, 65536, 65536};
  std::memcpy(u.clipRect, clip, sizeof clip);
  const float corners[6] = {0, 0, 0, 65535, 65535, 65535};
  std::memcpy(u.clipCorners, corners, sizeof corners);
  u.clipCornersOn = 0;
  // Multiplying by 1 and adding 0 leaves colours as they are.
  for (float& v : u.colourMultiply) v = 1;
  for (float& v : u.colourAdd) v = 0;
  u.colourExtra[0] = 0;
  u.colourExtra[1] = 1;
  u.globalLevel = 1.0f;
  std::memset(u.lights, 0, sizeof u.lights);
  u.lightFlag = 0;
  u.drawFlag = 1;
  u.flipFlag = 0;
  u.alphaThreshold = 0;
  cx->pipelineKey = 0;
  cx->stencilMode = 0;
  cx->onCompleted = nullptr;
  cx->stencilRef = 1;
  cx->colourWritesOff = false;
  cx->cullBack = false;
  cx->depthPrepass = false;
  cx->depthTest = false;
  cx->blendMode = 0;
}

// Completes the key with the depth bit and the target's pixel format, then binds the pipeline if
// it differs from the bound one. When none is found it returns false and the previous pipeline
// stays in use.
bool mglSelectPipeline(mglContext* cx, uint32_t key) {
  if (!cx) return false;
  const uint32_t full =
      key | (cx->depthTexture ? kPipelineDepthBit : 0u) | static_cast<uint32_t>(cx->targetPixelFormat);
  RenderPipelinePtr p = getPipelineState(full);
  if (!p) return false;
  if (p != cx->pipeline) {
    cx->pipeline = p;
    if (cx->encoder) cx->encoder->setPipeline(p);
  }
  return true;
}

// Opens a context for drawing. The kind and the target's textures are read only when the context
// is created; later calls for the same target reuse what was stored then. Without a target texture
// it still returns a context, but with no encoder. A null clear leaves the pass's default clear
// colour.
mglContext* mglSetContext(void* target, uint32_t kind, const float* clear, bool makeCurrent, LoadAction colourLoad,
                          LoadAction depthLoad) {
  if (!target || !ZeloMetalInUse) return nullptr;
  mglContext* cx = nullptr;
  {
    std::lock_guard l(gRegistryLock);
    auto it = gContexts.find(target);
    if (it != gContexts.end()) cx = it->second;
  }
  if (!cx) {
    cx = new mglContext();
    mglResetContext(cx);
    cx->target = target;
    cx->kind = kind;
    cx->commandQueue = ZeloMetalDevice->newCommandQueue();
    switch (kind) {
      case kMglTargetTexture:
        // Takes shared ownership from the bare pointer, so the texture lives at least as long as
        // the context. The target must already be owned by a shared pointer.
        cx->targetTexture = static_cast<MtlTexture*>(target)->shared_from_this();
        break;
      case kMglTargetImage: {
        auto* image = static_cast<ZeloMTLImage*>(target);
        cx->targetTexture = image->texture;
        cx->width = image->width;
        cx->height = image->height;
        cx->depthTexture = image->depthTexture;
        LogPrintf("kMTLImage %p %dx%d depth %p\n", target, static_cast<int>(image->width),
                  static_cast<int>(image->height), static_cast<void*>(image->depthTexture.get()));
        break;
      }
      case kMglTargetPixelBuffer:
      case kMglTargetSurface: {
        // The target texture holds the surface for as long as the context lives.
        zelo::SharedSurfaceRef surface =
            kind == kMglTargetSurface
                ? zelo::SharedSurface::lookup(static_cast<zelo::SharedSurface*>(target)->id())
                : static_cast<zelo::PixelBuffer*>(target)->surface();
        // A pixel buffer without a surface, or a surface id that is no longer found, leaves the
        // context without a texture.
        if (surface) {
          cx->targetTexture = ZeloMetalDevice->newTextureOnSurface(
              {kPixelFormatBGRA8, static_cast<int>(surface->width()), static_cast<int>(surface->height()),
               kUsageShaderRead | kUsageRenderTarget},
              surface, 0);
        }
        if (cx->targetTexture) {
          cx->width = surface->width();
          cx->height = surface->height();
        }
        LogPrintf("  created tex %p %dx%d\n", static_cast<void*>(cx->targetTexture.get()),
                  static_cast<int>(cx->width), static_cast<int>(cx->height));
        break;
      }
      default:
        LogPrintf("### mglSetContext: target kind %u has no texture; its draws are skipped\n", kind);
        break;
    }
    // The context becomes visible to other threads only here, after its textures are in place.
    std::lock_guard l(gRegistryLock);
    cx->id = gNextContextId++;
    gContexts[target] = cx;
    gContextsById[cx->id] = cx;
  }
  RenderPassDescriptor pass;
  pass.colour = cx->targetTexture;
  if (clear) std::memcpy(pass.clearColour, clear, sizeof pass.clearColour);
  pass.depthStencil = cx->depthTexture;
  pass.colourLoad = colourLoad;
  pass.depthLoad = depthLoad;
  // Must be set before mglSelectPipeline below, which builds it into the key.
  cx->targetPixelFormat = cx->targetTexture ? cx->targetTexture->pixelFormat() : 0;
  identity(cx->projection);
  identity(cx->view);
  identity(cx->modelview);
  identity(cx->uniforms.texMatrix);
  // Each command buffer starts with new vertex storage, because the GPU may still be reading what
  // the last one used.
  cx->immediateArena.reset();
  cx->immediateBuffer.reset();
  cx->arenaUsed = 0;
  cx->commandBuffer = ZeloNewCommandBuffer(cx->commandQueue, "mglSetContext");
  cx->encoder = (cx->commandBuffer && cx->targetTexture) ? cx->commandBuffer->renderEncoder(pass) : nullptr;
  cx->viewport[0] = cx->viewport[1] = 0;
  cx->viewport[2] = cx->targetTexture ? cx->targetTexture->width() : 0;
  cx->viewport[3] = cx->targetTexture ? cx->targetTexture->height() : 0;
  // A new encoder has no pipeline bound. If the old pointer stayed, mglSelectPipeline would find
  // the same pipeline and skip binding it.
  cx->pipeline.reset();
  if (cx->encoder) mglSelectPipeline(cx, kDefaultPipelineKey);
  // This also clears the pass and the completion function, so mglSetContextPass and
  // mglSetCompletion have to be called after mglSetContext, again for each frame.
  mglResetContext(cx);
  cx->openedAt = HostTimeNs();
  if (makeCurrent) tCurrentContext = cx->id;
  return cx;
}

// Clears with the image's own colour and does not make the context current.
mglContext* mglSetImageContext(ZeloMTLImage* image, LoadAction colourLoad, LoadAction depthLoad) {
  return image ? mglSetContext(image, kMglTargetImage, image->clearColour, false, colourLoad, depthLoad) : nullptr;
}

// Looks up the calling thread's stored id. If that context has been deleted since, the result is
// null and a log line, not a dangling pointer.
mglContext* mglCurrentContext() {
  {
    std::lock_guard l(gRegistryLock);
    auto it = gContextsById.find(tCurrentContext);
    if (it != gContextsById.end()) return it->second;
  }
  LogPrintf("ERROR: can't find mglContext for thread %p:%s\n", reinterpret_cast<void*>(pthread_self()),
            threadName().c_str());
  return nullptr;
}

// Takes the context out of both maps under the lock and only then destroys it. A completion
// handler still waiting on the GPU looks up the id, finds nothing and leaves the context alone.
void mglDeleteContext(void* target) {
  mglContext* cx = nullptr;
  {
    std::lock_guard l(gRegistryLock);
    auto it = gContexts.find(target);
    if (it == gContexts.end()) return;
    cx = it->second;
    gContexts.erase(it);
    gContextsById.erase(cx->id);
  }
  if (cx->encoder) cx->encoder->endEncoding();
  delete cx;  // an open command buffer is dropped and gives its slot back
}

void mglSetContextPass(mglContext* cx, ZeloRenderingPass* pass) {
  if (cx) cx->pass = pass;
}

// A null cx means the thread's current context. The function is picked up by mglEndContext;
// mglCommitContext does not use it.
void mglSetCompletion(void (*fn)(ZeloRenderingPass*), mglContext* cx) {
  if (!cx) cx = mglCurrentContext();
  if (cx) cx->onCompleted = fn;
}

// Gives an extra buffer on the context's queue, separate from the one its encoder draws into. It
// takes a slot of its own, and the caller has to commit or drop it.
CommandBufferPtr mglContextCommandBuffer(mglContext* cx) {
  if (!cx) return nullptr;
  return ZeloNewCommandBuffer(cx->commandQueue, "mglContextCommandBuffer");
}

void mglCommitCommandBuffer(const CommandBufferPtr& buffer, mglContextProgress* progress, uint32_t flags) {
  if (!buffer) return;
  ZeloAssignSerial(buffer.get());
  // Flag 0x400 asks for timing. The handlers hold progress as a bare pointer, so it must stay
  // valid until both have run, and they are added before the commit because a committed buffer
  // takes no more.
  if ((flags & 0x400) && progress) {
    progress->timedSubmit = HostTimeNs();
    buffer->addScheduledHandler([progress](MtlCommandBuffer&) { progress->timedScheduled = HostTimeNs(); });
    buffer->addCompletedHandler([progress](MtlCommandBuffer&) {
      if (progress->completion) progress->completion(progress, 1);
      progress->timedCompleted = HostTimeNs();
    });
  }
  buffer->commit();
}

// Commits the context's buffer and reports through progress: ident bit 0x100 asks for a call with
// 0 when scheduled, bit 0x200 for a call with 1 when completed. Unlike mglEndContext it does not
// mark the context or its image as done. A second call returns early, as the buffer is gone.
void mglCommitContext(mglContextProgress* progress) {
  if (!progress || !progress->context) {
    LogLine("ERROR: mglCommitContext with incorrect arguments");
    return;
  }
  mglContext* cx = progress->context;
  if (cx->encoder) cx->encoder->endEncoding();
  cx->encoder = nullptr;
  if (!cx->commandBuffer) return;
  if (progress->ident & 0x100) {
    cx->commandBuffer->addScheduledHandler([progress](MtlCommandBuffer&) {
      progress->scheduledTime = HostTimeNs();
      if (progress->completion) progress->completion(progress, 0);
    });
  }
  if (progress->ident & 0x200) {
    cx->commandBuffer->addCompletedHandler([progress](MtlCommandBuffer&) {
      progress->completedTime = HostTimeNs();
      if (progress->completion) progress->completion(progress, 1);
    });
  }
  progress->commitTime = HostTimeNs();
  cx->commandBuffer->commit();
  cx->commandBuffer.reset();
}

void mglEndContext(mglContext* cx) {
  if (!cx) return;
  if (cx->encoder) cx->encoder->endEncoding();
  cx->encoder = nullptr;
  if (!cx->commandBuffer) return;
  ZeloMTLImage* image = cx->kind == kMglTargetImage ? static_cast<ZeloMTLImage*>(cx->target) : nullptr;
  // Cleared before the commit; done afterwards, it could overwrite the true that a fast completion
  // had already set.
  if (image) image->gpuDone = false;
  // Copied out because the context may be reset for the next frame or deleted before the handler
  // runs.
  auto* done = cx->onCompleted;
  ZeloRenderingPass* pass = cx->pass;
  const uint64_t id = cx->id;
  cx->commandBuffer->addCompletedHandler([id, image, done, pass](MtlCommandBuffer&) {
    {
      // The context (and with it its image) may have been deleted while the
      // GPU worked; only a live one is marked.
      std::lock_guard l(gRegistryLock);
      auto it = gContextsById.find(id);
      if (it != gContextsById.end()) {
        it->second->completed = true;
        if (image) image->gpuDone = true;
      }
    }
    // Called after the lock is released, so it may use functions here that take the registry lock.
    // It runs even when the context has been deleted.
    if (done) done(pass);
  });
  cx->commandBuffer->commit();
  cx->commandBuffer.reset();
}

void mglDumpContext(mglContext* cx, const char* title) {
  if (!cx) return;
  std::string out;
  char line[256];
  auto add = [&](const char* fmt, auto... args) {
    // Each piece is cut at 255 characters, so a long title loses its end but cannot overrun the
    // buffer.
    snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  auto texLine = [&](const char* name, const TexturePtr& t) {
    add("  %s %p (%d x %d) [%d]\n", name, static_cast<void*>(t.get()), t ? t->width() : 0,
        t ? t->height() : 0, t ? static_cast<int>(t->pixelFormat()) : 0);
  };
  add("%s ctx: %p\n", title ? title : "", static_cast<void*>(cx));
  add("  context %d x %d\n", static_cast<int>(cx->width), static_cast<int>(cx->height));
  texLine("tex", cx->tex);
  texLine("vign", cx->vign);
  texLine("vign_y", cx->vignY);
  add("  %d vertices:\n", static_cast<int>(cx->vertices.size()));
  for (const MglVertex& v : cx->vertices)
    add("    x:%0.2f y:%0.2f z:%0.2f tex s:%0.2f t:%0.2f\n", v.x, v.y, v.z, v.s, v.t);
  auto matrix = [&](const char* name, const float* m) {
    add("  %s:\n", name);
    // Matrices are stored by column, so stepping by 4 prints each row across: row 0 is m[0], m[4],
    // m[8], m[12].
    for (int r = 0; r < 4; ++r) add("    %0.2f, %0.2f, %0.2f, %0.2f\n", m[r], m[4 + r], m[8 + r], m[12 + r]);
  };
  matrix("prj_mtx", cx->projection);
  matrix("mdl_mtx", cx->modelview);
  matrix("view_mtx", cx->view);
  matrix("tex_mtx", cx->uniforms.texMatrix);
  const float* m = cx->uniforms.colourMultiply;
  const float* a = cx->uniforms.colourAdd;
  add("  col_mpy\n    %0.2f, %0.2f, %0.2f, %0.2f\n", m[0], m[1], m[2], m[3]);
  add("  col_add\n    %0.2f, %0.2f, %0.2f, %0.2f\n", a[0], a[1], a[2], a[3]);
  // The dump stops at 1023 characters. A vertex line takes about 43, so some 24 vertices use it up
  // and the matrices and colours after them are cut off.
  if (out.size() > 1023) out.resize(1023);
  // Printed through "%s" so that a percent sign in the title is not read as a format.
  LogPrintf("%s", out.c_str());
}
