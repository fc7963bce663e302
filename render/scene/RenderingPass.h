#pragma once
// The rendering passes: a ring of four records, one per frame in flight, each
// carrying the GPU progress of every context that draws for its frame and the
// two semaphores the render thread waits on.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gpu/Metal.h"

struct mglContext;
struct ZeloRenderingPass;
struct TnSemaphore;

struct mglContextProgress {
  uint32_t ident = 0;  // 0x100 scheduled times, 0x200 completed times, 0x400 GPU timing, 0x8000 debug lines
  mglContext* context = nullptr;
  ZeloRenderingPass* pass = nullptr;
  void* object = nullptr;
  zelo::gpu::TexturePtr texture;
  uint64_t commitTime = 0;
  uint64_t scheduledTime = 0;
  uint64_t completedTime = 0;
  uint64_t timedSubmit = 0;
  uint64_t timedScheduled = 0;
  uint64_t timedCompleted = 0;  // output windows: the frame display time
  void (*completion)(mglContextProgress* progress, int completed) = nullptr;
  void* userData = nullptr;
};

struct ZeloRenderingPass {
  std::map<int, mglContextProgress> outputs;
  int32_t outputsOutstanding = 0;
  std::map<int, mglContextProgress> screens;
  int32_t screensOutstanding = 0;
  bool aborted = false;
  int32_t ringIndex = 0;
  uint64_t serial = 0;
  mglContext* globalContext = nullptr;
  zelo::gpu::TexturePtr globalTexture;
  zelo::gpu::CommandBufferPtr mediaCommandBuffer;
  uint64_t frameDisplayTime = 0;
  uint64_t frameMidTime = 0;
  mglContextProgress ownProgress;
  std::recursive_mutex lock;
  std::vector<mglContextProgress*> ownedRecords;
  uint64_t mediaStartTime = 0;
  uint64_t layersStartTime = 0;
  // The shared-texture publication step of the frame: start and end.
  uint64_t publishStartTime = 0;
  uint64_t publishEndTime = 0;
  // The pixel mapper's run of the frame: start, end of its last sampling and
  // end of its transmission (host ns; written from the work queue).
  std::atomic<uint64_t> pixmapStartTime{0};
  std::atomic<uint64_t> pixmapSampledTime{0};
  std::atomic<uint64_t> pixmapTransmitTime{0};
  TnSemaphore* mediaDone = nullptr;
  TnSemaphore* layersDone = nullptr;

  ZeloRenderingPass() = default;
  ~ZeloRenderingPass();
  ZeloRenderingPass(const ZeloRenderingPass&) = delete;
  ZeloRenderingPass& operator=(const ZeloRenderingPass&) = delete;

  static void Init(ZeloRenderingPass* pass, int ringIndex);
  // The pass for a new frame; called once a frame by the render thread.
  static ZeloRenderingPass* Acquire();
  static void Reset(ZeloRenderingPass* pass);
  static mglContextProgress* ContextProgressFor(std::map<int, mglContextProgress>& map, int key);
  static mglContextProgress* AcquireOutput(ZeloRenderingPass* pass, int key);
  static mglContextProgress* AcquireScreen(ZeloRenderingPass* pass, int mixIndex);
  static mglContextProgress* FindOutput(ZeloRenderingPass* pass, int key);
  static mglContextProgress* FindScreen(ZeloRenderingPass* pass, int mixIndex);
  // From a completion thread: the record is done with.
  static void Release(ZeloRenderingPass* pass, mglContextProgress* record, bool fromScreens);

  bool busy();
  // Passes taken out of the ring while still busy (render thread only).
  static size_t AbortedCount();
  static const std::list<ZeloRenderingPass*>& AbortedPasses();
  // The ring slot's current pass (render thread only).
  static ZeloRenderingPass* RingPass(int index);
};
