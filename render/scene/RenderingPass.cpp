/*
 * Hands the render thread a pass record for each frame from a ring of four and counts the GPU work
 * still outstanding on it. Acquire takes the next slot; AcquireOutput and AcquireScreen raise a
 * pass's counters while the frame is drawn, and Release lowers them from completion threads. A
 * pass whose counters are not both zero is swapped out of its slot and parked in the aborted list,
 * since late completions still hold pointers into it. The per-pass lock guards the maps and
 * counters, while the ring and the list belong to the render thread.
 */
#include "render/scene/RenderingPass.h"

#include <atomic>

#include "core/LogPrintf.h"
#include "render/scene/RenderSupport.h"

namespace {

constexpr int kRingSize = 4;
constexpr size_t kAbortedKept = 60;
constexpr int kAbortedTrimmedAtMost = 10;
constexpr uint32_t kDebugIdent = 0x8000;

// Render thread only; completions reach passes through their own pointers.
ZeloRenderingPass** gRing = nullptr;
// Atomic because Release reads it for its error line from completion threads.
std::atomic<int> gNextRingIndex{0};
std::list<ZeloRenderingPass*> gAborted;

// Frees nothing: it writes a line when the 0x8000 bit of ident is set. Map records go with their
// map, and owned ones need a delete after this call.
void deleteRecord(mglContextProgress* r) {
  if (r->ident & kDebugIdent)
    LogPrintf("mglContextProgress delete %p ident:%08x\n", static_cast<void*>(r), r->ident);
}

ZeloRenderingPass* freshPass(int index) {
  auto* p = new ZeloRenderingPass();
  ZeloRenderingPass::Init(p, index);
  return p;
}

}  // namespace

ZeloRenderingPass::~ZeloRenderingPass() {
  std::lock_guard l(lock);
  for (auto& [k, r] : outputs) deleteRecord(&r);
  for (auto& [k, r] : screens) deleteRecord(&r);
  for (mglContextProgress* r : ownedRecords) {
    deleteRecord(r);
    delete r;
  }
  delete mediaDone;
  delete layersDone;
}

// For a newly built pass only, as the semaphore pointers are overwritten without a delete; a used
// pass goes through Reset, which keeps both.
void ZeloRenderingPass::Init(ZeloRenderingPass* p, int ringIndex) {
  std::lock_guard l(p->lock);
  p->outputs.clear();
  p->screens.clear();
  p->outputsOutstanding = p->screensOutstanding = 0;
  p->ringIndex = ringIndex;
  p->ownedRecords.clear();
  p->mediaDone = new TnSemaphore();
  p->layersDone = new TnSemaphore();
  TnSemaphoreInit(p->mediaDone);
  TnSemaphoreInit(p->layersDone);
}

bool ZeloRenderingPass::busy() {
  std::lock_guard l(lock);
  return outputsOutstanding != 0 || screensOutstanding != 0;
}

// Pointers from AcquireOutput, AcquireScreen and the Find calls dangle after this, so the pass
// must have nothing outstanding. ringIndex stays as Init set it.
void ZeloRenderingPass::Reset(ZeloRenderingPass* p) {
  std::lock_guard l(p->lock);
  p->aborted = false;
  p->globalContext = nullptr;
  p->ownProgress = mglContextProgress{};
  p->mediaCommandBuffer.reset();
  p->frameDisplayTime = p->frameMidTime = 0;
  p->outputs.clear();
  p->screens.clear();
  p->outputsOutstanding = p->screensOutstanding = 0;
  for (mglContextProgress* r : p->ownedRecords) {
    deleteRecord(r);
    delete r;
  }
  p->ownedRecords.clear();
  p->mediaStartTime = p->layersStartTime = 0;
  p->publishStartTime = p->publishEndTime = 0;
  p->pixmapStartTime.store(0);
  p->pixmapSampledTime.store(0);
  p->pixmapTransmitTime.store(0);
  // A signal that came after its wait timed out must not release the next
  // frame's wait early.
  TnSemaphoreClear(p->mediaDone);
  TnSemaphoreClear(p->layersDone);
}

ZeloRenderingPass* ZeloRenderingPass::Acquire() {
  if (!gRing) {
    auto** ring = new ZeloRenderingPass*[kRingSize];
    for (int i = 0; i < kRingSize; ++i) {
      ring[i] = freshPass(i);
      LogPrintf("### created ZeloRenderingPass: %p\n", static_cast<void*>(ring[i]));
    }
    gRing = ring;
    gNextRingIndex.store(0);
  }
  const int index = gNextRingIndex.load();
  // Slots go 0, 1, 2, 3, 0, so a slot comes round again on the fourth Acquire after its own.
  gNextRingIndex.store((index + 1) % kRingSize);
  ZeloRenderingPass* pass = gRing[index];
  // Work from four frames ago is unfinished; resetting the pass would clear map records that
  // completions still point to.
  if (pass->busy()) {
    {
      std::lock_guard l(pass->lock);
      pass->aborted = true;
    }
    // At 61 or more parked passes, up to 10 idle ones are deleted; busy ones are stepped over, so
    // the list can grow past the limit.
    if (gAborted.size() > kAbortedKept) {
      // Only passes no completion can still reach may go, oldest first.
      int trimmed = 0;
      for (auto it = gAborted.begin(); it != gAborted.end() && trimmed < kAbortedTrimmedAtMost;) {
        if (!(*it)->busy()) {
          ZeloRenderingPass* old = *it;
          it = gAborted.erase(it);
          Reset(old);
          delete old;
          ++trimmed;
        } else {
          ++it;
        }
      }
    }
    gAborted.push_back(pass);
    auto** ring = new ZeloRenderingPass*[kRingSize];
    for (int i = 0; i < kRingSize; ++i) ring[i] = gRing[i];
    ring[index] = freshPass(index);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ZeloRenderingPass** old = gRing;
    gRing = ring;
    delete[] old;
    pass = ring[index];
  }
  Reset(pass);
  return pass;
}

mglContextProgress* ZeloRenderingPass::ContextProgressFor(std::map<int, mglContextProgress>& map, int key) {
  return &map[key];  // a new record is zero-filled
}

// Each call adds one to the counter, even for a key already present, so it needs its own Release
// or the pass stays busy.
mglContextProgress* ZeloRenderingPass::AcquireOutput(ZeloRenderingPass* p, int key) {
  std::lock_guard l(p->lock);
  mglContextProgress* r = ContextProgressFor(p->outputs, key);
  ++p->outputsOutstanding;
  return r;
}

mglContextProgress* ZeloRenderingPass::AcquireScreen(ZeloRenderingPass* p, int mixIndex) {
  std::lock_guard l(p->lock);
  mglContextProgress* r = ContextProgressFor(p->screens, mixIndex);
  r->pass = p;
  ++p->screensOutstanding;
  return r;
}

mglContextProgress* ZeloRenderingPass::FindOutput(ZeloRenderingPass* p, int key) {
  std::lock_guard l(p->lock);
  auto it = p->outputs.find(key);
  return it == p->outputs.end() ? nullptr : &it->second;
}

mglContextProgress* ZeloRenderingPass::FindScreen(ZeloRenderingPass* p, int mixIndex) {
  std::lock_guard l(p->lock);
  auto it = p->screens.find(mixIndex);
  return it == p->screens.end() ? nullptr : &it->second;
}

void ZeloRenderingPass::Release(ZeloRenderingPass* p, mglContextProgress* record, bool fromScreens) {
  if (!p || !record) return;
  std::lock_guard l(p->lock);
  auto& map = fromScreens ? p->screens : p->outputs;
  // A record stays where it was acquired (map nodes never move), under the
  // key it was acquired with: mix and output numbers reach 999, more than
  // the ident's low byte can tell apart.
  for (auto& [key, held] : map) {
    if (&held != record) continue;
    // Only the count drops; the record stays in the map, where the Find calls still see it, until
    // Reset.
    --(fromScreens ? p->screensOutstanding : p->outputsOutstanding);
    return;
  }
  // Reached when the address is not in the map; the low byte of ident only serves the log line,
  // and no counter changes.
  const int key = static_cast<int>(record->ident & 0xFF);
  auto it = map.find(key);
  mglContextProgress* found = it == map.end() ? nullptr : &it->second;
  LogPrintf("ERROR: invalid access of progress_map (%s %d %p vs %p) render_pass %d next %d\n",
            fromScreens ? "screen" : "output", key, static_cast<void*>(found), static_cast<void*>(record),
            p->aborted ? -1 : p->ringIndex, gNextRingIndex.load());
}

size_t ZeloRenderingPass::AbortedCount() {
  return gAborted.size();
}
const std::list<ZeloRenderingPass*>& ZeloRenderingPass::AbortedPasses() {
  return gAborted;
}
ZeloRenderingPass* ZeloRenderingPass::RingPass(int index) {
  return (gRing && index >= 0 && index < kRingSize) ? gRing[index] : nullptr;
}
