// The run of a frame: the captures of the mappers' regions on the GPU, the
// sampling they hand to the worker pool, and the transmission after the last.
#include <algorithm>
#include <cstring>
#include <deque>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "control/DisplayObject.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "platform/WorkQueue.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/MTLImage.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneOutputs.h"
#include "render/windows/OutputWindow.h"

namespace zelo {

// One busy counter ties the stages of a run together, and RunPixelMappers starts nothing while it
// is above zero. The run holds one count for itself, one while the captures start and one for each
// capture. A capture ends in FinishPixelMapCapture, which queues the sampling or, on failure,
// gives its count back. Whoever leaves just the run's own count schedules WaitAndTransmit, which
// sends the universes and releases that last count. The run's times are collected in gTimes under
// gTimesLock and copied to a bounded list of transmitted runs.
void NotePixelMapSamplingDone();

namespace {

constexpr int kFirstLayerSource = 1;
constexpr int kLastLayerSource = 3;

std::mutex gTimesLock;
PixelMapRunTimes gTimes;
// The runs that went on the wire, the newest last.
std::deque<PixelMapRunTimes> gTransmittedRuns;

// Stores one time twice: in gTimes under the lock, and in the rendering pass that started the run.
// The pass pointer is copied inside the lock and may be null, in which case gTimes alone gets the
// time.
void NoteTime(uint64_t PixelMapRunTimes::*slot, std::atomic<uint64_t> ZeloRenderingPass::*passSlot, uint64_t now) {
  ZeloRenderingPass* pass = nullptr;
  {
    std::lock_guard lock(gTimesLock);
    gTimes.*slot = now;
    pass = PM().runPass;
  }
  if (pass) (pass->*passSlot).store(now, std::memory_order_relaxed);
}

void ScheduleTransmit() {
  WorkerPool::shared().async([] { WaitAndTransmit(); });
}

// Drops one count of the busy counter; the one that leaves fewer than two
// (only the run's own) schedules the transmission.
void DropCount() {
  // With two captures the counter starts at 4: the run, the start-up hold and the two captures.
  // The drops leave 3, 2 and 1, and the one that leaves 1 schedules the transmission.
  if (PixelMapBusyDecrement() < 2) {
    NotePixelMapSamplingDone();
    ScheduleTransmit();
  }
}

struct CaptureRef {
  std::shared_ptr<ZeloPixelMapper> mapper;
};

void CaptureCompleted(void* refcon, gpu::MtlCommandBuffer* buffer) {
  // Takes back ownership of the CaptureRef that runPixelMapper allocated, so it is freed on
  // return. A null buffer, as passed for a black layer, counts as success.
  std::unique_ptr<CaptureRef> ref(static_cast<CaptureRef*>(refcon));
  const bool failed = buffer && buffer->status() == gpu::CommandBufferStatus::Error;
  FinishPixelMapCapture(ref->mapper, !failed);
}

}  // namespace

void FinishPixelMapCapture(const std::shared_ptr<ZeloPixelMapper>& m, bool succeeded) {
  ZeloMTLImage* image = m ? m->mtlImage() : nullptr;
  // A capture that cannot be sampled must still give up its count; otherwise the counter would
  // stay above one and the run would not be transmitted.
  if (!succeeded || !m || !m->valid() || !image || !image->surface) {
    DropCount();
    return;
  }
  SharedSurfaceRef surface = image->surface;
  if (m->peekEnable() && ZeloTexturePeekEnabled()) ZeloShowTexturePeek(ZeloTexturePeek{surface, {0, 0, 0, 0}});
  // The lambda holds the mapper and the surface by shared reference, so both outlive the wait in
  // the pool. The capture's count passes on to processPixels, which drops it.
  WorkerPool::shared().async([m, surface] { m->processPixels(surface); });
}

PixelMapRunTimes PixelMapLastRunTimes() {
  std::lock_guard lock(gTimesLock);
  return gTimes;
}

PixelMapRunTimes PixelMapLastTransmittedRun() {
  std::lock_guard lock(gTimesLock);
  return gTransmittedRuns.empty() ? PixelMapRunTimes{} : gTransmittedRuns.back();
}

std::vector<PixelMapRunTimes> PixelMapTransmittedRuns() {
  std::lock_guard lock(gTimesLock);
  return {gTransmittedRuns.begin(), gTransmittedRuns.end()};
}

void RunPixelMappers(ZeloRenderingPass* pass) {
  PixelMapState& s = PM();
  if (s.trace.load())
    LogPrintf("runPixelMappers %d (%d, %d)\n", s.setUpDone ? 1 : 0, static_cast<int>(s.mappers.size()),
              PixelMapBusyCount());
  // A run still capturing, sampling or sending makes this call return, so two runs do not overlap
  // on the records and universes.
  if (!s.setUpDone || PixelMapBusyCount() != 0) return;
  const uint64_t pollTime = PollActivityTime();
  if (pollTime != 0 && HostTimeNs() - pollTime > kPollTimeoutNs) {
    std::lock_guard lock(s.mapperLock);
    const PollTable table = CopyPollTable();
    std::string list;
    for (auto& [key, u] : s.universes) {
      u->processPollResults(table);
      list += "\n" + key + ": " + u->description();
    }
    LogPrintf("ArtPoll timeout\n# pixmap universes:%s\n", list.c_str());
    ForgetPollActivity();
  }
  const bool disabled = s.outputDisabled.load();
  // The first run after the output is disabled still goes through, with runBlackout set; the
  // following ones stop here until it is enabled again.
  if ((disabled && s.outputDisabledAtLastRun) || PixmapEnabled() == 0) return;
  s.runBlackout.store(disabled);
  const uint64_t now = HostTimeNs();
  // Limits the update rate. A start time of 0 means there was no earlier run. This test comes
  // before outputDisabledAtLastRun is set, so a call dropped here does not use up the blackout
  // run.
  if (s.lastRunStartNs != 0 && now - s.lastRunStartNs < s.minUpdateIntervalNs) return;
  s.lastRunStartNs = now;
  {
    std::lock_guard lock(gTimesLock);
    gTimes = PixelMapRunTimes{now, 0, 0, DisplayFrameCount()};
    s.runPass = pass;
  }
  if (pass) pass->pixmapStartTime.store(now, std::memory_order_relaxed);
  s.outputDisabledAtLastRun = disabled;
  std::lock_guard lock(s.mapperLock);
  if (s.resort) {
    std::stable_sort(s.mappers.begin(), s.mappers.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b); });
    std::string order;
    for (auto& m : s.mappers) order += " " + std::to_string(m->source());
    LogPrintf("  pmap sorted %s\n", order.c_str());
    s.resort = false;
  }
  if (s.totalPixelCount == 0) return;
  PixelMapBusyIncrement();  // the run's own count, dropped by the transmission
  s.runStartNs.store(now);
  {
    std::lock_guard sync(s.artSyncLock);
    s.artSyncTargets.clear();
  }
  // Without this extra count, a first capture that finished early could leave just the run's own
  // count and start the transmission before the other mappers had begun.
  PixelMapBusyIncrement();  // held while the captures start
  // Group controls, tracking and merge sources are brought up to date before the first capture,
  // because the sampling on the worker pool reads them as soon as a capture completes.
  UpdateGroupsAndTracking();
  RefreshMergeSources();
  for (size_t i = 0; i < s.mappers.size(); ++i) {
    const std::shared_ptr<ZeloPixelMapper> m = s.mappers[i];
    if (m->valid()) m->runPixelMapper(pass);
  }
  DropCount();
}

void ZeloPixelMapper::runPixelMapper(ZeloRenderingPass* pass) {
  PixelMapState& s = PM();
  if (!valid()) return;
  if (s.trace.load()) LogPrintf("  runPixelMapper %p\n", static_cast<void*>(this));
  if (tHighlight != 0 && HostTimeNs() - tHighlight > kHighlightLifetimeNs) highlight(nullptr);
  MixRect sourceRect;
  float colour[4] = {1, 1, 1, 1};
  bool isScreen = false;
  const int source = pmsource();
  gpu::TexturePtr texture =
      ZeloSourceTextureForPass(source, source == 0, nullptr, &sourceRect, colour, &isScreen, pass);
  const bool layer = source >= kFirstLayerSource && source <= kLastLayerSource;
  // A layer without a texture goes on and is sampled as black, while another source without one
  // leaves its channels as they were.
  if (!texture && !layer) return;  // skipped: no count was taken

  // From here on, each way out must drop this count, either directly or through CaptureCompleted.
  PixelMapBusyIncrement();  // this capture's count
  if (!mtlImage_) {
    mtlImage_ = std::make_shared<ZeloMTLImage>();
    mtlImage_->kind = 4;
    mtlImage_->deepColour = true;
    size_t position = 0;
    for (; position < s.mappers.size() && s.mappers[position].get() != this; ++position) {
    }
    ZeloMTLImage::setLabel(mtlImage_.get(), "PixelMapper " + std::to_string(position));
  }
  const uint32_t cw = static_cast<uint32_t>(contextWidth()), ch = static_cast<uint32_t>(contextHeight());
  ZeloMTLImage::setupWithSize(mtlImage_.get(), cw, ch, gpu::kPixelFormatRGBA16);
  captured = true;
  busy_ = true;
  // The reference keeps the mapper alive until the completion callback. It belongs to
  // CaptureCompleted once that is called, and to this method on the failing paths.
  auto* ref = new CaptureRef{shared_from_this()};

  if (!texture) {
    // A layer that is not drawing samples black.
    for (float& c : sourceColour) c = 1;
    width = static_cast<float>(cw);
    height = static_cast<float>(ch);
    left = bot = 0;
    right = static_cast<int32_t>(cw);
    top = static_cast<int32_t>(ch);
    if (!mtlImage_->surface && cw > 0 && ch > 0) {
      // Without a GPU device the image has no surface: black is sampled
      // from one of our own.
      SurfaceProperties props;
      props.width = cw;
      props.height = ch;
      props.bytesPerElement = 8;
      props.pixelFormat = gpu::kPixelFormatRGBA16;
      mtlImage_->surface = SharedSurface::create(props);
    }
    if (mtlImage_->surface && mtlImage_->surface->lock(LockMode::ReadWrite)) {
      // Clears whole rows, including padding at their ends, since bytesPerRow can be larger than
      // width times 8.
      std::memset(mtlImage_->surface->baseAddress(), 0,
                  size_t(mtlImage_->surface->bytesPerRow()) * mtlImage_->surface->height());
      mtlImage_->surface->unlock(LockMode::ReadWrite);
    }
    // No GPU work is pending, so the completion is called directly and takes the same path to the
    // worker pool as a rendered capture.
    CaptureCompleted(ref, nullptr);
    return;
  }
  std::copy(colour, colour + 4, sourceColour);
  double x = srcRect()[0], y = srcRect()[1], w = srcRect()[2], h = srcRect()[3];
  // A source rectangle without a positive width and height selects the whole source.
  if (!(w > 0) || !(h > 0)) x = sourceRect.x, y = sourceRect.y, w = sourceRect.width, h = sourceRect.height;
  width = static_cast<float>(sourceRect.width);
  height = static_cast<float>(sourceRect.height);
  left = static_cast<int32_t>(x);
  bot = static_cast<int32_t>(y);
  right = static_cast<int32_t>(x + w);
  top = static_cast<int32_t>(y + h);
  if (!isScreen && !layer) {
    double globalHeight = 0;
    if (std::shared_ptr<RenderMix> global = RenderMixAtIndex(0)) globalHeight = global->rect().height;
    x += sourceRect.x;
    // Moves the origin into the global mix and measures y from the opposite edge: with a global
    // height of 1080 and a source 200 high at y 100, 780 is added. The fields left, bot, right and
    // top keep the values from before this shift.
    y += globalHeight - sourceRect.height - sourceRect.y;
  }
  if (!mtlImage_->texture || !mtlImage_->surface) {
    delete ref;
    DropCount();
    return;
  }
  mtlImage_->flipped = !isScreen;
  if (!renderPixmapContext(mtlImage_.get(), texture, 0, CaptureCompleted, ref, ZeloCopyRect{x, y, w, h})) {
    // When the render call reports failure, the reference is freed and the count dropped here, in
    // place of the callback.
    delete ref;
    DropCount();
    return;
  }
  LogGLErrors("runPixelMapper");
}

void WaitAndTransmit() {
  PixelMapState& s = PM();
  const uint64_t start = HostTimeNs();
  {
    // Noted before the first packet leaves, so that its receiver reads this
    // run's frame.
    std::lock_guard lock(gTimesLock);
    gTimes.sending = start;
    if (gTransmittedRuns.size() == kKeptTransmittedRuns) gTransmittedRuns.pop_front();
    // This entry is provisional, with no transmitted time yet; it is replaced by the complete
    // times once the sending is over.
    gTransmittedRuns.push_back(gTimes);
  }
  int failure = 0;
  std::string failedInterface, failedWarning;
  if (!PixmapIsBackup()) {
    const int tx = PixelMapTxSocket();
    for (auto& [key, u] : s.universes) {
      const int n = u->send(tx);
      // Results below -1 carry a negated error number, while -1 itself is not recorded as a
      // failure. When several universes fail, the last one is reported.
      if (n < -1) {
        failure = -n;
        failedInterface = u->interfaceName().value_or(u->addressString());
        failedWarning = u->subnetMaskWarning();
      }
    }
  }
  std::vector<uint32_t> syncTargets;
  {
    std::lock_guard lock(s.artSyncLock);
    // Swapping empties the shared list under the lock, so the packets can be sent without holding
    // it.
    syncTargets.swap(s.artSyncTargets);
  }
  if (s.artSyncEnable) {
    uint8_t sync[kArtSyncBytes];
    BuildArtSync(sync);
    for (uint32_t to : syncTargets) SendArtNetPacket(sync, sizeof sync, to);
  }
  if (s.sacnSyncEnable) {
    const int e = SendSacnSync(s.sacnSyncUniverse);
    // A sync error is recorded just when no universe failed, so it does not hide the interface
    // that did.
    if (e != 0 && failure == 0) {
      failure = e;
      failedInterface = "sACN sync";
    }
  }
  if (failure != 0) {
    std::lock_guard lock(s.errorLock);
    s.sendErrno = failure;
    s.sendErrorNs = HostTimeNs();
    s.sendErrorInterface = failedInterface;
    s.subnetWarning = failedWarning;
    s.subnetWarningNs = s.sendErrorNs;
  }
  const uint64_t end = HostTimeNs();
  NoteTime(&PixelMapRunTimes::transmitted, &ZeloRenderingPass::pixmapTransmitTime, end);
  {
    std::lock_guard lock(gTimesLock);
    if (!gTransmittedRuns.empty()) gTransmittedRuns.back() = gTimes;
  }
  if (s.trace.load()) {
    const PixelMapRunTimes t = PixelMapLastRunTimes();
    // The times are unsigned, so the difference is taken only when the sampling ended after the
    // start; otherwise 0 is printed.
    LogPrintf("  pixmap time %0.3f mS : render %0.3f mS, Tx %0.3f mS\n", (end - t.start) / 1e6,
              (t.sampled > t.start ? t.sampled - t.start : 0) / 1e6, (end - start) / 1e6);
  }
  // Comes last because a count of zero lets RunPixelMappers begin the next run, which resets
  // gTimes and rewrites what was read above.
  PixelMapBusyDecrement();  // the run's own count
}

void NotePixelMapSamplingDone() {
  NoteTime(&PixelMapRunTimes::sampled, &ZeloRenderingPass::pixmapSampledTime, HostTimeNs());
}

void ScheduleTransmitAfterSampling() {
  ScheduleTransmit();
}

}  // namespace zelo
