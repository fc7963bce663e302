/*
 * Carries rendered frames to a capture card or an NDI sender, converting each one before it is
 * sent. A submission takes the output's single in-flight token, checks the pacing, picks the next
 * buffer and leaves the conversion to a worker; videoStreamCompletion then sends the result,
 * updates the statistics and returns the token. A submission that ends early has to return the
 * token itself, or the output accepts no more frames. Counters and flags are atomics that getters
 * may read at the same time, while the ring index and the pacing time belong to submission alone.
 */
#include "outputs/streams/ZeloVideoOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <semaphore>

#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/NetworkVideoOutputs.h"
#include "platform/WorkQueue.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {

// What a card is told of scheduled frames; frames here are shown at once,
// so it only counts.
class ZeloBMDScheduledFrameCompletionCallback final : public card::OutputCallback {
 public:
  explicit ZeloBMDScheduledFrameCompletionCallback(std::string name) : name_(std::move(name)) {}
  card::Result scheduledFrameCompleted(const card::VideoFramePtr&, int32_t) override {
    // Atomic because the card may call back on a thread of its own.
    completed_.fetch_add(1);
    return card::kOk;
  }
  card::Result scheduledPlaybackHasStopped() override { return card::kOk; }
  uint64_t completed() const { return completed_.load(); }

 private:
  std::string name_;
  std::atomic<uint64_t> completed_{0};
};

// One slot of the ring. The surface and texture are shared with the video texture that fills them;
// deviceFrame is the card's own frame and stays null for NDI, or when the card could not make one.
struct VideoOutputBuffer {
  card::VideoFramePtr deviceFrame;
  SharedSurfaceRef surface;
  gpu::TexturePtr texture;
  std::unique_ptr<video_texture> videoTexture;
  std::atomic<uint64_t> frameTimeNs{0}, submitNs{0}, completionNs{0}, previousCompletionNs{0};
};

// State of one output, shared by submission, the completion and the getters. The plain scalar
// fields, apart from the two marked as submission only, are filled in during creation and just
// read afterwards, which is why they need neither atomics nor a lock. A new field that changes
// later needs one or the other.
struct ZeloVideoOutput {
  int32_t streamKind = 0;
  uint32_t width = 0, height = 0;
  uint32_t pixelFormat = 0;
  uint32_t bufferCount = 1;
  uint32_t ringIndex = 0;  // submission only
  std::atomic<int32_t> frameErrors{0}, droppedSubmissions{0};
  std::atomic<int32_t> errorsAtMark{0}, dropsAtMark{0}, errorsPerSecond{0}, dropsPerSecond{0};
  std::atomic<uint64_t> markNs{0};
  std::atomic<uint64_t> framesSubmitted{0}, completions{0};
  std::atomic<uint64_t> lastSubmitNs{0}, lastCompletionNs{0}, lastLatencyNs{0}, maxLatencyNs{0};
  std::atomic<uint64_t> framesSent{0};
  std::atomic<uint64_t> rateWindowStartNs{0}, rateWindowCount{0};
  std::atomic<int32_t> completionRate{0};
  uint64_t framePeriodNs = 0;
  uint64_t lastSendNs = 0;  // submission only
  int64_t frameDuration = 0, timeScale = 0;
  card::DevicePtr device;
  card::OutputPtr card;
  void* ndi = nullptr;
  std::string name;
  // Starts at 0, so nothing can be submitted until createZeloVideoOutput releases it once the
  // buffers exist. From then on at most one frame is between submission and completion.
  std::binary_semaphore inFlight{0};
  VideoOutputBuffer buffers[kVideoOutputMaxBuffers];
  std::atomic<bool> clockStarted{false}, lockToMaster{false}, genlockMaster{false}, rateCompatible{false};
  std::atomic<bool> grouped{false}, verbose{false}, deleted{false};
  std::atomic<uint32_t> syncSlot{0}, groupID{0}, requiredCount{0};
  bool copyMode = true;
  std::shared_ptr<ZeloBMDScheduledFrameCompletionCallback> completionCallback;
  std::mutex markMutex;  // the per-second mark, refreshed by several getters
};

namespace {

constexpr uint64_t kSecondNs = 1'000'000'000;

bool IsDeckLink(const ZeloVideoOutputPtr& o) {
  return o && o->streamKind == kDeckLinkStream;
}

// The video texture's code for a wire format (first character on top).
uint32_t TextureFourCC(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kVideoOutputNdiUYVY:
      return ZeloFourCC("UYVY");
    case kVideoOutputNdiRGBA:
      return ZeloFourCC("RGBA");
    default:
      return pixelFormat;
  }
}

void ResetGroupStartRecord(const ZeloVideoOutput& o, const char* reason) {
  // An output without a group, or in a group that needs just one member, has nothing to report.
  // The function logs and changes no state.
  if (o.groupID.load() == 0 || o.requiredCount.load() <= 1) return;
  LogPrintf("[BMDPlaybackGroup] name=%s reset StartScheduledPlayback record groupID=%u reason=%s hadRecord=%d\n",
            o.name.c_str(), o.groupID.load(), reason, 0);
}

// Turns running totals into recent figures when a getter asks. The first call sets the mark and
// reports 0; calls less than a second after the mark keep the old figures; a later one stores the
// differences and moves the mark. With 3 errors at the mark and 10 now, 7 is stored. The mutex
// keeps two getters from moving the mark at once, which would make the second one store a
// difference of nearly nothing.
void RefreshPerSecond(ZeloVideoOutput& o) {
  std::lock_guard l(o.markMutex);
  const uint64_t now = HostTimeNs();
  const uint64_t mark = o.markNs.load();
  if (mark == 0) {
    o.markNs.store(now);
    o.errorsAtMark.store(o.frameErrors.load());
    o.dropsAtMark.store(o.droppedSubmissions.load());
    o.errorsPerSecond.store(0);
    o.dropsPerSecond.store(0);
    return;
  }
  if (now - mark < kSecondNs) return;
  const int32_t errors = o.frameErrors.load(), drops = o.droppedSubmissions.load();
  o.errorsPerSecond.store(errors - o.errorsAtMark.load());
  o.dropsPerSecond.store(drops - o.dropsAtMark.load());
  o.errorsAtMark.store(errors);
  o.dropsAtMark.store(drops);
  o.markNs.store(now);
}

// One conversion in flight: it keeps its output.
struct Submission {
  ZeloVideoOutputPtr output;
  uint32_t buffer = 0;
};

void SendNdiFrame(ZeloVideoOutput& o, VideoOutputBuffer& b) {
  const NdiLib* lib = NetworkVideoRuntime();
  // Locking the surface is the last test, so a failure in this condition leaves nothing to unlock,
  // and once past it both outcomes reach the unlock at the end.
  if (!lib || !lib->send_send_video_v2 || !b.surface || !b.surface->lock(LockMode::ReadOnly)) {
    o.frameErrors.fetch_add(1);
    return;
  }
  const NdiFrameRate rate = NdiFrameRateForPeriod(o.framePeriodNs);
  NdiVideoFrame f{};
  f.xres = static_cast<int32_t>(o.width);
  f.yres = static_cast<int32_t>(o.height);
  f.fourCC = o.pixelFormat;
  f.frameRateN = rate.numerator;
  f.frameRateD = rate.denominator;
  f.pictureAspectRatio = 0;
  f.frameFormatType = kNdiFrameProgressive;
  f.timecode = kNdiTimecodeSynthesize;
  f.data = static_cast<uint8_t*>(b.surface->baseAddress());
  f.lineStrideBytes = static_cast<int32_t>(b.surface->bytesPerRow());
  f.metadata = nullptr;
  f.timestamp = 0;
  // Keeps the sender from reading beyond the surface: a 1920 pixel wide UYVY frame needs at least
  // 3840 bytes a row, and as many rows as the output is high.
  const bool whole = f.data && static_cast<uint64_t>(f.lineStrideBytes) >= uint64_t{o.width} * VideoOutputBytesPerPixel(o.pixelFormat) &&
                     b.surface->height() >= o.height;
  if (whole) {
    lib->send_send_video_v2(o.ndi, &f);
    o.framesSent.fetch_add(1);
  } else {
    o.frameErrors.fetch_add(1);
  }
  // The frame points straight into the surface's memory, so the unlock has to wait until the send
  // call has returned.
  b.surface->unlock(LockMode::ReadOnly);
}

void SendCardFrame(ZeloVideoOutput& o, VideoOutputBuffer& b) {
  o.rateCompatible.store(false);
  // The steps below form one chain in which the first failure sets the reason.
  // CopySurfaceToCardFrame returns null on success, so its assignment inside the condition is then
  // false and the chain goes on to showing the frame.
  const char* reason = nullptr;
  if (!b.deviceFrame) {
    o.frameErrors.fetch_add(1);
    reason = "no DeckLink frame";
  } else if (o.copyMode && (reason = CopySurfaceToCardFrame(b.surface, b.deviceFrame, o.height))) {
    if (BmdGenlockDebugLog()) LogPrintf("[BMD][%s] copy IOSurface -> DeckLink frame failed: %s\n", o.name.c_str(), reason);
    o.frameErrors.fetch_add(1);
    LogAtLevel(kLogError, "[BMD] ERROR: '%s', DeckLink buffer-copy update failed (%s)\n", o.name.c_str(), reason);
  } else if (!o.card || o.card->displayVideoFrameSync(b.deviceFrame) != card::kOk) {
    o.frameErrors.fetch_add(1);
    reason = "DisplayVideoFrameSync failed";
  } else {
    o.framesSent.fetch_add(1);
  }
  // The count is a running total, so after a first error this line is logged for later frames too,
  // with an empty reason when the current one went out.
  if (const int32_t errors = o.frameErrors.load())
    LogAtLevel(kLogError, "[BMD] ERROR: '%s', %d videoStreamCompletion errors (%s)\n", o.name.c_str(), errors,
               reason ? reason : "");
}

void FinishStatistics(ZeloVideoOutput& o) {
  // Called while the in-flight token is still held, so two calls for one output do not overlap;
  // the separate loads and stores below rely on that.
  const uint64_t now = HostTimeNs();
  o.lastCompletionNs.store(now);
  const uint64_t done = o.completions.fetch_add(1) + 1;
  const uint64_t submitted = o.lastSubmitNs.load();
  // Zero means no submission time yet, and the second test keeps the unsigned subtraction from
  // wrapping.
  if (submitted != 0 && submitted <= now) {
    const uint64_t latency = now - submitted;
    o.lastLatencyNs.store(latency);
    if (latency > o.maxLatencyNs.load()) o.maxLatencyNs.store(latency);
  }
  const uint64_t start = o.rateWindowStartNs.load();
  if (start == 0) {
    o.rateWindowStartNs.store(now);
    o.rateWindowCount.store(done);
  } else if (now - start >= kSecondNs) {
    // 60 completions in 1.002 s give 59.88, which is stored as 60. The window then restarts at
    // this completion.
    const double rate = static_cast<double>(done - o.rateWindowCount.load()) * 1e9 / static_cast<double>(now - start);
    o.completionRate.store(static_cast<int32_t>(rate + 0.5));
    o.rateWindowStartNs.store(now);
    o.rateWindowCount.store(done);
  }
}

// The GPU has converted a frame (serial output queue).
void videoStreamCompletion(video_texture*, void* refcon) {
  // Takes over the Submission allocated in SubmitVideoOutputFrame, so it is freed, and its
  // reference to the output dropped, when this function returns.
  std::unique_ptr<Submission> s(static_cast<Submission*>(refcon));
  ZeloVideoOutput& o = *s->output;
  VideoOutputBuffer& b = o.buffers[s->buffer];
  // The old time has to be saved before the next line overwrites it.
  b.previousCompletionNs.store(b.completionNs.load());
  b.completionNs.store(HostTimeNs());
  // A deleted output sends nothing but still goes on to the release, because StopZeloVideoOutput
  // or DeleteZeloVideoOutput may be waiting for the token.
  if (!o.deleted.load()) {
    if (o.streamKind == kNDIStream)
      SendNdiFrame(o, b);
    else
      SendCardFrame(o, b);
  }
  FinishStatistics(o);
  // Comes after all use of the buffer: from here a new submission may start, or a waiting delete
  // may free the buffers.
  o.inFlight.release();
  // The last reference of a deleted output goes here, on this queue.
}

void CreateBuffers(ZeloVideoOutput& o) {
  const uint32_t bpp = VideoOutputBytesPerPixel(o.pixelFormat);
  for (uint32_t i = 0; i < o.bufferCount; ++i) {
    VideoOutputBuffer& b = o.buffers[i];
    b.videoTexture = std::make_unique<video_texture>();
    video_texture::setupTexture(b.videoTexture.get(), o.width, o.height, TextureFourCC(o.pixelFormat), o.streamKind);
    b.videoTexture->verbose = o.verbose.load();
    b.surface = b.videoTexture->surface;
    b.texture = b.videoTexture->texture;
    // NDI slots are complete here, since SendNdiFrame sends straight from the surface; only a card
    // needs a frame of its own.
    if (o.streamKind != kDeckLinkStream || !o.card) continue;
    // Taking over the surface's row length lets CopySurfaceToCardFrame move the picture in one
    // block. Without one it is width times pixel size, 1920 * 2 = 3840 bytes for '2vuy'.
    uint32_t rowBytes = b.surface ? b.surface->bytesPerRow() : 0;
    if (rowBytes == 0) rowBytes = o.width * bpp;
    card::VideoFramePtr frame;
    const card::Result r = o.card->createVideoFrame(static_cast<int32_t>(o.width), static_cast<int32_t>(o.height),
                                                     static_cast<int32_t>(rowBytes), o.pixelFormat, 0, &frame);
    // Not fatal for the output: the slot keeps a null deviceFrame, and SendCardFrame counts an
    // error each time the slot comes round.
    if (r != card::kOk || !frame)
      LogAtLevel(kLogError, "[BMD] ERROR: '%s' CreateVideoFrame failed for DeckLink buffer-copy mode (%08x)",
                 o.name.c_str(), static_cast<uint32_t>(r));
    else
      b.deviceFrame = std::move(frame);
  }
}

// Steps 2.4 to 2.7 of a capture-card output: stopped, its playback group,
// enabled, its frame rate.
void PrepareCardOutput(ZeloVideoOutput& o, uint32_t mode) {
  // Playback is stopped, the earlier callback removed and the output disabled before anything is
  // set up, so the card is enabled afresh in the new mode. The results of those three calls are
  // discarded, so a failure there does not keep the output from being enabled.
  const bool info = BmdGenlockShowInfo();
  if (info)
    LogPrintf("[BMDRECFG] createZeloVideoOutput BEGIN name=%s size=%ux%u fmt=0x%08x mode=0x%08x buffers=%u\n",
              o.name.c_str(), o.width, o.height, o.pixelFormat, mode, o.bufferCount);
  (void)o.card->stopScheduledPlayback(0, nullptr, 0);
  ResetGroupStartRecord(o, "createZeloVideoOutput StopScheduledPlayback");
  if (info) LogPrintf("[BMDRECFG] createZeloVideoOutput StopScheduledPlayback name=%s\n", o.name.c_str());
  o.clockStarted.store(false);
  (void)o.card->setScheduledFrameCompletionCallback(nullptr);
  (void)o.card->disableVideoOutput();
  if (info) LogPrintf("[BMDRECFG] createZeloVideoOutput DisableVideoOutput name=%s\n", o.name.c_str());

  // The default flag stays unless the output is grouped with a non-zero id, at least two members
  // are required, and the card both reports playback group support and accepts the id. A failure
  // on the way is logged and the output is enabled without group synchronization.
  uint32_t flags = card::kVideoOutputFlagDefault;
  const uint32_t group = o.groupID.load(), required = o.requiredCount.load();
  if (o.grouped.load() && group != 0 && required > 1) {
    card::Result r = card::kOk;
    const std::shared_ptr<card::Attributes> attributes = o.device ? o.device->attributes(&r) : nullptr;
    if (!attributes) {
      // When no interface came back although the result is zero, kNoInterface is logged, so the
      // line does not show a success code for a failure.
      LogPrintf("[BMDPlaybackGroup] name=%s QueryInterface(IID_IDeckLinkProfileAttributes) failed err=0x%08x "
                "groupID=%u required=%d\n",
                o.name.c_str(), static_cast<uint32_t>(r ? r : card::kNoInterface), group, static_cast<int>(required));
    } else {
      bool supports = false;
      int64_t deviceGroup = 0;
      const card::Result supportErr = attributes->flag(card::kAttrSupportsPlaybackGroup, &supports);
      const card::Result groupErr = attributes->integer(card::kAttrDeviceGroupId, &deviceGroup);
      LogPrintf("[BMDPlaybackGroup] name=%s QuerySupport err=0x%08x supports=%d deviceGroupErr=0x%08x "
                "deviceGroupID=%lld playbackGroupID=%u required=%d genlockRequired=1\n",
                o.name.c_str(), static_cast<uint32_t>(supportErr), supportErr == card::kOk && supports ? 1 : 0,
                static_cast<uint32_t>(groupErr), static_cast<long long>(deviceGroup), group,
                static_cast<int>(required));
      if (supportErr == card::kOk && supports) {
        card::Result cr = card::kOk;
        const std::shared_ptr<card::Configuration> config = o.device->configuration(&cr);
        if (!config) {
          LogPrintf("[BMDPlaybackGroup] name=%s QueryInterface(IID_IDeckLinkConfiguration) failed err=0x%08x "
                    "groupID=%u required=%d\n",
                    o.name.c_str(), static_cast<uint32_t>(cr ? cr : card::kNoInterface), group,
                    static_cast<int>(required));
        } else {
          const card::Result setErr = config->setInteger(card::kConfigPlaybackGroup, group);
          LogPrintf("[BMDPlaybackGroup] name=%s SetInt(bmdDeckLinkConfigPlaybackGroup) err=0x%08x "
                    "playbackGroupID=%u required=%d genlockRequired=1\n",
                    o.name.c_str(), static_cast<uint32_t>(setErr), group, static_cast<int>(required));
          // The group id is configured before the flag is chosen, because enableVideoOutput below
          // is told to synchronize to that group.
          if (setErr == card::kOk) flags = card::kVideoOutputSynchronizeToPlaybackGroup;
        }
      }
    }
  }

  const card::Result enabled = o.card->enableVideoOutput(mode, flags);
  if (info)
    LogPrintf("[BMDRECFG] createZeloVideoOutput EnableVideoOutput name=%s mode=0x%08x flags=0x%x result=%08x\n",
              o.name.c_str(), mode, flags, static_cast<uint32_t>(enabled));
  // The callback is registered on an enabled output only, and the output keeps it only if the card
  // accepted it.
  if (enabled == card::kOk) {
    auto callback = std::make_shared<ZeloBMDScheduledFrameCompletionCallback>(o.name);
    if (o.card->setScheduledFrameCompletionCallback(callback) == card::kOk) o.completionCallback = std::move(callback);
  }

  // If the card does not list the mode, frameDuration and timeScale stay 0 and
  // VideoOutputStreamTime reports failure. The rate is their quotient: a time scale of 30000 and a
  // duration of 1001 give 29.970 Hz.
  std::vector<card::DisplayMode> modes;
  if (o.card->displayModes(&modes) == card::kOk)
    for (const card::DisplayMode& m : modes)
      if (m.mode == mode) {
        o.frameDuration = m.frameDuration;
        o.timeScale = m.timeScale;
        if (info && m.frameDuration > 0)
          LogPrintf("[BMDRECFG] createZeloVideoOutput mode 0x%08x rate %.3f Hz\n", mode,
                    static_cast<double>(m.timeScale) / static_cast<double>(m.frameDuration));
        break;
      }
}

}  // namespace

// Packed 4:2:2 stores two pixels in four bytes, hence 2. A format other than these three gives 0.
uint32_t VideoOutputBytesPerPixel(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kVideoOutputPixelFormat2vuy:
    case kVideoOutputNdiUYVY:
      return 2;
    case kVideoOutputNdiRGBA:
      return 4;
    default:
      return 0;
  }
}

// Builds an output in a fixed order: its fields, the card or sender, the buffers, and last the
// token that opens it for submissions. modeOrPeriod is a display mode for a card, whose period is
// then looked up, and a period in ns for NDI. The result is null when the device is missing or has
// no output interface, when there is no NDI runtime or sender, or when the kind is neither of the
// two.
ZeloVideoOutputPtr createZeloVideoOutput(int32_t kind, const card::DevicePtr& device, const std::string& name,
                                         uint32_t width, uint32_t height, uint32_t pixelFormat,
                                         uint64_t modeOrPeriod, uint32_t bufferCount, uint32_t groupID,
                                         uint32_t requiredCount) {
  // Comes before the checks, so even a failed creation marks the sender dictionary as made, which
  // SendNdiAudioToSenders requires before it sends.
  EnsureNdiSenderDictionary();
  auto o = std::make_shared<ZeloVideoOutput>();
  o->streamKind = kind;
  o->name = name;
  o->width = width;
  o->height = height;
  o->pixelFormat = pixelFormat;
  // Submission takes the ring index modulo this count, so it must not be 0.
  o->bufferCount = std::clamp<uint32_t>(bufferCount, 1, kVideoOutputMaxBuffers);
  o->framePeriodNs = modeOrPeriod;
  const NdiLib* lib = NetworkVideoRuntime();
  bool made = false;
  if (kind == kDeckLinkStream) {
    o->device = device;
    o->card = device ? device->output() : nullptr;
    if (o->card) {
      const uint32_t mode = static_cast<uint32_t>(modeOrPeriod);
      o->framePeriodNs = DeckLinkModePeriodNs(mode);
      // A non-zero id is what makes an output grouped, and a required count of 0 is then raised to
      // 1. This has to be stored before PrepareCardOutput, which reads it to choose the enable
      // flags.
      const bool grouped = groupID != 0;
      setVideoOutputSyncGroupInfo(o, grouped, groupID, grouped ? std::max<uint32_t>(requiredCount, 1) : 0);
      // Frames are copied into card-owned frames: this platform has no
      // way for the card to read the converted surface in place.
      o->copyMode = true;
      PrepareCardOutput(*o, mode);
      made = true;
    }
  } else if (kind == kNDIStream && lib) {
    o->ndi = NdiSenderForName(name);
    made = o->ndi != nullptr;
  }
  if (!made) {
    LogPrintf("ZeloVideoOutput - failed to create stream of type %d p_NDI %p\n", kind, static_cast<const void*>(lib));
    return nullptr;
  }
  CreateBuffers(*o);
  o->inFlight.release();
  return o;
}

// Offers a frame without waiting. It is dropped while the previous one is in flight, and skipped
// when NDI has no receiver or the frame comes before its period is over; only the first case
// counts as a dropped submission. Calls for one output must not overlap, since the ring index and
// pacing time are plain fields.
void SubmitVideoOutputFrame(const ZeloVideoOutputPtr& out, const gpu::TexturePtr& image, uint64_t frameTimeNs) {
  if (!out || out->deleted.load()) return;
  ZeloVideoOutput& o = *out;
  if (!o.inFlight.try_acquire()) {
    o.droppedSubmissions.fetch_add(1);
    return;
  }
  if (o.streamKind == kNDIStream) {
    const NdiLib* lib = NetworkVideoRuntime();
    // A timeout of 0 asks for the current number of receivers without waiting. With none, the
    // conversion is saved and the pacing time stays as it was.
    if (!lib || !lib->send_get_no_connections || lib->send_get_no_connections(o.ndi, 0) == 0) {
      o.inFlight.release();
      return;
    }
  }
  // The difference is unsigned, so a frame time before lastSendNs wraps to a huge value and takes
  // the resync branch, just as a long pause does.
  const uint64_t d = frameTimeNs - o.lastSendNs;
  if (d > kVideoOutputResyncGapNs) {
    o.lastSendNs = frameTimeNs;
  } else if (d < o.framePeriodNs) {
    o.inFlight.release();
    return;
  } else {
    // Moving on by one period, not to the frame's own time, keeps the average rate. With a 33 ms
    // period and frames every 20 ms after a send at 0, frames go out at 40, 80, 100 and 140 ms;
    // restarting from each sent frame would give 40, 80 and 120.
    o.lastSendNs += o.framePeriodNs;
  }
  const uint64_t now = HostTimeNs();
  o.framesSubmitted.fetch_add(1);
  o.lastSubmitNs.store(now);
  // Advanced before use: with three buffers the first frame goes into slot 1, then come 2 and 0.
  o.ringIndex = (o.ringIndex + 1) % o.bufferCount;
  VideoOutputBuffer& b = o.buffers[o.ringIndex];
  b.frameTimeNs.store(frameTimeNs);
  b.submitNs.store(now);
  video_texture* vt = b.videoTexture.get();
  if (!vt || !image) {
    o.frameErrors.fetch_add(1);
    o.inFlight.release();
    return;
  }
  // A raw pointer because it travels through refcon as void*. Exactly one side frees it:
  // videoStreamCompletion when a conversion was encoded, or the failure path in the worker below.
  auto* s = new Submission{out, o.ringIndex};
  vt->onReadback = &videoStreamCompletion;
  vt->refcon = s;
  // The texture is captured as a plain pointer. It stays valid because the Submission keeps the
  // output alive, and DeleteZeloVideoOutput frees the textures only when it holds the token
  // itself.
  WorkerPool::shared().async([s, vt, image] {
    ZeloMTLImage source;
    source.texture = image;
    if (video_texture::processToIOSurface(vt, &source)) return;
    // Nothing was encoded: no completion will come for it.
    std::unique_ptr<Submission> failed(s);
    failed->output->frameErrors.fetch_add(1);
    failed->output->inFlight.release();
  });
}

// Sets the flag first, so new submissions are refused and a conversion that has yet to reach its
// send goes unsent, then waits a limited time for the one in flight. The token is given back so
// that a later DeleteZeloVideoOutput can take it at once.
void StopZeloVideoOutput(const ZeloVideoOutputPtr& out) {
  if (!out) return;
  out->deleted.store(true);
  if (out->inFlight.try_acquire_for(kVideoOutputDeleteWait)) out->inFlight.release();
}

// Waits before setting the flag, so a frame in flight may still be sent, unlike in
// StopZeloVideoOutput. The token is kept, so a submission that passed the deleted test just before
// cannot start on buffers being freed. If the wait times out, the buffers are left alone and go
// with the last reference, which the running Submission may hold. The caller's pointer is null
// afterwards.
void DeleteZeloVideoOutput(ZeloVideoOutputPtr& out) {
  if (!out) return;
  const bool idle = out->inFlight.try_acquire_for(kVideoOutputDeleteWait);
  out->deleted.store(true);
  out->completionCallback.reset();
  if (idle) {
    // No conversion holds the buffers: they go now.
    for (VideoOutputBuffer& b : out->buffers) {
      b.deviceFrame.reset();
      b.surface.reset();
      b.texture.reset();
      b.videoTexture.reset();
    }
  }
  out.reset();
}

// ---- Sync groups ----

void setVideoOutputSyncGroupInfo(const ZeloVideoOutputPtr& o, bool grouped, uint32_t groupID, uint32_t required) {
  if (!o) return;
  // Groups apply to cards only, so another kind is stored as ungrouped whatever was asked for.
  if (!IsDeckLink(o)) {
    o->grouped.store(false);
    o->groupID.store(0);
    o->requiredCount.store(0);
    return;
  }
  // An ungrouped output stores zeros even if an id was passed. The comparison must run before the
  // stores, and the reset after them; as the reset reads the new values, leaving a group logs
  // nothing.
  const uint32_t g = grouped ? groupID : 0, r = grouped ? required : 0;
  const bool changed = o->grouped.load() != grouped || o->groupID.load() != g || o->requiredCount.load() != r;
  o->grouped.store(grouped);
  o->groupID.store(g);
  o->requiredCount.store(r);
  if (changed) ResetGroupStartRecord(*o, "setVideoOutputSyncGroupInfo changed group info");
}

// For an output that is not a card the stored value is false even when on is true;
// SetVideoOutputGenlockMaster keeps the same rule.
void SetVideoOutputLockToMaster(const ZeloVideoOutputPtr& o, bool on) {
  if (o) o->lockToMaster.store(IsDeckLink(o) && on);
}

void SetVideoOutputGenlockMaster(const ZeloVideoOutputPtr& o, bool on) {
  if (o) o->genlockMaster.store(IsDeckLink(o) && on);
}

void SetVideoOutputSyncSlot(const ZeloVideoOutputPtr& o, uint32_t slot) {
  // Slots 0 to 4 are taken as given; 5 and above become 0.
  if (o) o->syncSlot.store(IsDeckLink(o) && slot < 5 ? slot : 0);
}

void SetVideoOutputVerbose(const ZeloVideoOutputPtr& o, bool on) {
  if (!o) return;
  o->verbose.store(on);
  // Each video texture has its own copy of the flag, taken in CreateBuffers, so existing ones have
  // to be updated too.
  for (VideoOutputBuffer& b : o->buffers)
    if (b.videoTexture) b.videoTexture->verbose = on;
}

void ResetVideoOutputScheduledPlayback(const ZeloVideoOutputPtr& o, const char* reason) {
  if (!IsDeckLink(o)) return;
  // A null or empty reason is replaced, so both log lines below get printable text.
  const char* why = reason && *reason ? reason : "runtime transition";
  if (BmdGenlockShowInfo())
    LogPrintf("[BMDRECFG] ResetVideoOutputScheduledPlayback name=%s reason=%s clockStarted=%d groupID=%u "
              "requiredCount=%u\n",
              o->name.c_str(), why, o->clockStarted.load() ? 1 : 0, o->groupID.load(), o->requiredCount.load());
  ResetGroupStartRecord(*o, why);
  // The card is stopped only if the clock flag was set, and the flag is cleared in either case, so
  // repeating the call does not stop it again.
  if (o->clockStarted.load() && o->card) (void)o->card->stopScheduledPlayback(0, nullptr, 0);
  o->clockStarted.store(false);
}

void ResetSyncGroupStartup(uint32_t groupID, const char* reason) {
  // Id 0 stands for no group. For others this writes a log line and touches no output, since group
  // state is kept in each ZeloVideoOutput.
  if (groupID == 0) return;
  if (BmdGenlockShowInfo())
    LogPrintf("[BMDRECFG] ResetSyncGroupStartup groupID=%u reason=%s\n", groupID,
              reason && *reason ? reason : "runtime sync group transition");
}

// Asks the card for its stream time in units of 1 / timeScale seconds. The kind, card and timing
// tests come first in the condition, so the card is not called without a valid time scale. On
// failure the out parameters that were passed are set to 0, so the caller does not read old
// values.
bool VideoOutputStreamTime(const ZeloVideoOutputPtr& o, int64_t* streamTime, int64_t* frameDuration,
                           int64_t* timeScale) {
  int64_t t = 0;
  double speed = 0;
  const bool ok = IsDeckLink(o) && o->card && o->frameDuration > 0 && o->timeScale > 0 &&
                  o->card->getScheduledStreamTime(o->timeScale, &t, &speed) == card::kOk;
  if (streamTime) *streamTime = ok ? t : 0;
  if (frameDuration) *frameDuration = ok ? o->frameDuration : 0;
  if (timeScale) *timeScale = ok ? o->timeScale : 0;
  return ok;
}

// ---- Statistics ----

int32_t VideoOutputKind(const ZeloVideoOutputPtr& o) {
  return o ? o->streamKind : 0;
}
// A null output is accepted by this group of getters and answers 0, false or null, so a caller may
// go on polling after DeleteZeloVideoOutput has cleared its pointer.
uint32_t VideoOutputPixelFormat(const ZeloVideoOutputPtr& o) {
  return o ? o->pixelFormat : 0;
}
int32_t VideoOutputDroppedSubmissions(const ZeloVideoOutputPtr& o) {
  return o ? o->droppedSubmissions.load() : 0;
}
// Unlike the plain counters, this and VideoOutputErrorsPerSecond change state: they take markMutex
// and may move the mark they share.
int32_t VideoOutputDropsPerSecond(const ZeloVideoOutputPtr& o) {
  if (!o) return 0;
  RefreshPerSecond(*o);
  return o->dropsPerSecond.load();
}
int32_t VideoOutputFrameErrors(const ZeloVideoOutputPtr& o) {
  return o ? o->frameErrors.load() : 0;
}
int32_t VideoOutputErrorsPerSecond(const ZeloVideoOutputPtr& o) {
  if (!o) return 0;
  RefreshPerSecond(*o);
  return o->errorsPerSecond.load();
}
// 0 until the first window of at least a second has closed. It is updated by completions, so it
// keeps its last value when frames stop.
int32_t VideoOutputCompletionRate(const ZeloVideoOutputPtr& o) {
  return o ? o->completionRate.load() : 0;
}
uint64_t VideoOutputFramesSubmitted(const ZeloVideoOutputPtr& o) {
  return o ? o->framesSubmitted.load() : 0;
}
uint64_t VideoOutputCompletions(const ZeloVideoOutputPtr& o) {
  return o ? o->completions.load() : 0;
}
uint64_t VideoOutputFramesSent(const ZeloVideoOutputPtr& o) {
  return o ? o->framesSent.load() : 0;
}
uint64_t VideoOutputLastSubmitNs(const ZeloVideoOutputPtr& o) {
  return o ? o->lastSubmitNs.load() : 0;
}
uint64_t VideoOutputLastCompletionNs(const ZeloVideoOutputPtr& o) {
  return o ? o->lastCompletionNs.load() : 0;
}
uint64_t VideoOutputLastLatencyNs(const ZeloVideoOutputPtr& o) {
  return o ? o->lastLatencyNs.load() : 0;
}
// The highest value since the output was created; it is not reset here.
uint64_t VideoOutputMaxLatencyNs(const ZeloVideoOutputPtr& o) {
  return o ? o->maxLatencyNs.load() : 0;
}
// 0 for a card mode that DeckLinkModePeriodNs does not know; the pacing test in
// SubmitVideoOutputFrame then rejects no frame as too early.
uint64_t VideoOutputFramePeriodNs(const ZeloVideoOutputPtr& o) {
  return o ? o->framePeriodNs : 0;
}
bool VideoOutputClockStarted(const ZeloVideoOutputPtr& o) {
  return o && o->clockStarted.load();
}
bool VideoOutputRateCompatible(const ZeloVideoOutputPtr& o) {
  return o && o->rateCompatible.load();
}
uint32_t VideoOutputSyncSlot(const ZeloVideoOutputPtr& o) {
  return o ? o->syncSlot.load() : 0;
}
bool VideoOutputGrouped(const ZeloVideoOutputPtr& o) {
  return o && o->grouped.load();
}
uint32_t VideoOutputGroupID(const ZeloVideoOutputPtr& o) {
  return o ? o->groupID.load() : 0;
}
uint32_t VideoOutputRequiredCount(const ZeloVideoOutputPtr& o) {
  return o ? o->requiredCount.load() : 0;
}
bool VideoOutputLockToMaster(const ZeloVideoOutputPtr& o) {
  return o && o->lockToMaster.load();
}
bool VideoOutputGenlockMaster(const ZeloVideoOutputPtr& o) {
  return o && o->genlockMaster.load();
}
bool VideoOutputCopyMode(const ZeloVideoOutputPtr& o) {
  return o && o->copyMode;
}
bool VideoOutputReferenceLocked(const ZeloVideoOutputPtr& o) {
  // A failed status query counts as not locked.
  uint32_t status = 0;
  return IsDeckLink(o) && o->card && o->card->referenceStatus(&status) == card::kOk &&
         (status & card::kReferenceLocked) != 0;
}
uint32_t VideoOutputBufferCount(const ZeloVideoOutputPtr& o) {
  return o ? o->bufferCount : 0;
}
// The NDI send instance, null for a card. It belongs to the process-wide sender map and outlives
// the output, so the caller must not destroy it.
void* VideoOutputStream(const ZeloVideoOutputPtr& o) {
  return o ? o->ndi : nullptr;
}

// The array must have room for six values, in this order. They are read one after another, so a
// frame completing meanwhile can leave them from different moments.
void VideoOutputTimingValues(const ZeloVideoOutputPtr& o, uint64_t values[6]) {
  values[0] = VideoOutputLastSubmitNs(o);
  values[1] = VideoOutputLastCompletionNs(o);
  values[2] = VideoOutputLastLatencyNs(o);
  values[3] = VideoOutputMaxLatencyNs(o);
  values[4] = VideoOutputFramesSubmitted(o);
  values[5] = VideoOutputCompletions(o);
}

// ---- The copy into a card frame ----

const char* CopySurfaceToCardFrame(const SharedSurfaceRef& surface, const card::VideoFramePtr& frame, uint32_t rows) {
  // The result is null on success, else a string literal naming the step that failed, which the
  // caller must not free.
  if (!surface) return "IOSurface NULL";
  if (!frame) return "dl_frame NULL";
  if (!surface->lock(LockMode::ReadOnly)) return "IOSurface base/rowbytes invalid";
  const auto* src = static_cast<const uint8_t*>(surface->baseAddress());
  const size_t srcStride = surface->bytesPerRow();
  const char* reason = nullptr;
  std::shared_ptr<card::VideoBuffer> buffer;
  bool open = false;
  void* dst = nullptr;
  // A card frame that reports no row length is taken to have the surface's. The row count below
  // also treats a negative frame height as 0, which would otherwise become a huge unsigned number.
  const size_t frameStride = frame->rowBytes() >= 1 ? static_cast<size_t>(frame->rowBytes()) : srcStride;
  // Rows the surface and the frame both hold.
  const size_t n = std::min<size_t>({rows, surface->height(), static_cast<size_t>(std::max(frame->height(), 0))});
  // Each step runs only if the one before it succeeded; the assignments inside the conditions keep
  // buffer and open for the cleanup at the end.
  if (!src || srcStride == 0) {
    reason = "IOSurface base/rowbytes invalid";
  } else if (!(buffer = frame->videoBuffer())) {
    reason = "QueryInterface(IID_IDeckLinkVideoBuffer)";
  } else if (!(open = buffer->startAccess(card::kBufferAccessWrite) == card::kOk)) {
    reason = "IDeckLinkVideoBuffer::StartAccess";
  } else if (buffer->getBytes(&dst) != card::kOk || !dst) {
    reason = "IDeckLinkVideoBuffer::GetBytes";
  } else {
    // The shorter stride limits each row on both sides. With 4096 bytes in the surface and 3840 in
    // the frame, 3840 are copied and the source still advances by 4096; with equal strides the
    // rows follow one another without a gap and one copy does.
    const size_t row = std::min(srcStride, frameStride);
    auto* out = static_cast<uint8_t*>(dst);
    if (srcStride == frameStride) {
      std::memcpy(out, src, row * n);
    } else {
      for (size_t y = 0; y < n; ++y) std::memcpy(out + y * frameStride, src + y * srcStride, row);
    }
  }
  // Ends access only where startAccess succeeded, which includes the case of getBytes failing
  // afterwards. The surface was locked before the chain began, so it is unlocked on each path
  // through here.
  if (open) buffer->endAccess(card::kBufferAccessWrite);
  surface->unlock(LockMode::ReadOnly);
  return reason;
}

}  // namespace zelo
