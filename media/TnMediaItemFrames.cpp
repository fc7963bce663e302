// The deck's image side: the frames its player handed over become images
// (without copying pixels), and once a frame the deck composes its image:
// the blend between consecutive frames, YUV conversion or deinterlacing, the
// four effect slots and the playback burn-in.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/MediaServices.h"
#include "media/PlayerEngine.h"
#include "media/TnMediaItem.h"
#include "media/ZeloPixelBuffer.h"

namespace zelo {

namespace {

using namespace media;
using ifx::Image;

// Wrap-time statistics are averaged over this many frame updates.
constexpr int kWrapAverageCalls = 30;
// The deferred release of live-input wrappers.
constexpr size_t kCleanupBatch = 128;
constexpr uint64_t kCleanupGenerationNs = 3'000'000'000;
constexpr double kBlendStepPerUnit = 0.003921569;  // 1 / 255
constexpr int kBlendNever = 0;
constexpr int kBlendByWeight = 254;
constexpr int kBlendAutomatic = 255;
constexpr double kAutomaticBlendSlack = 1.05;

constexpr uint32_t kFormat2vuy = 0x32767579;
constexpr uint32_t kFormatBGRA = 0x42475241;

// Shared by every deck, made on first use (the first media update).
builtin::ZeloYUVEffect& YuvFilter() {
  // Made once and not deleted, so no destructor runs at exit while another thread may still draw;
  // the three filters below work the same way.
  static builtin::ZeloYUVEffect* f = new builtin::ZeloYUVEffect();
  return *f;
}
builtin::ZeloDeinterlaceEffect& DeinterlaceFilter() {
  static builtin::ZeloDeinterlaceEffect* f = new builtin::ZeloDeinterlaceEffect();
  return *f;
}
builtin::ZeloCrossfadeEffect& CrossfadeFilter() {
  static builtin::ZeloCrossfadeEffect* f = new builtin::ZeloCrossfadeEffect();
  return *f;
}
builtin::ZeloDoNothingEffect& PassThroughFilter() {
  static builtin::ZeloDoNothingEffect* f = new builtin::ZeloDoNothingEffect();
  return *f;
}

// The image a wrapper carries.
Image WrapperImage(const FrameEntry* e) {
  if (!e || !e->image) return {};
  const auto* w = static_cast<const ZeloPixelBuffer*>(e->image.get());
  const std::shared_ptr<void> img = w->image();
  return img ? *static_cast<const Image*>(img.get()) : Image();
}

void SetWrapperImage(ZeloPixelBuffer& w, const Image& image) {
  w.setImage(std::make_shared<Image>(image));
}

// Upside down about the item's height: y' = height - y.
Image Flipped(const Image& image, int height) {
  if (!image) return image;
  // The mirroring has to come before the shift: with height 1080, y = 100 becomes -100 and then
  // 980. The other way round it would end at -1180.
  return image.transformed(ifx::Affine::scale(1, -1).then(ifx::Affine::translation(0, height)));
}

// An image over a pixel buffer's memory: the buffer stays locked (read only)
// and alive while the image lives. Null for layouts the framework cannot read.
// 'b64a' memory holds 16-bit big-endian A R G B: its samples go to the GPU
// as they are and are put in order there, with no copy here.
Image ImageOverBuffer(const PixelBufferRef& buffer) {
  ifx::MemoryFormat format;
  switch (buffer->format()) {
    case PixelFormat::BGRA32:
      format = ifx::MemoryFormat::BGRA8;
      break;
    case PixelFormat::ARGB32:
      format = ifx::MemoryFormat::ARGB8;
      break;
    case PixelFormat::RGBA32:
      format = ifx::MemoryFormat::RGBA8;
      break;
    case PixelFormat::UYVY422:
      format = ifx::MemoryFormat::UYVY422;
      break;
    case PixelFormat::RGBA64:  // deep-colour image-sequence frames
      format = ifx::MemoryFormat::RGBA16;
      break;
    case PixelFormat::ARGB64:
      format = ifx::MemoryFormat::ARGB16BE;
      break;
    default:
      return {};
  }
  if (!buffer->lock(LockMode::ReadOnly)) return {};
  // The deleter frees no memory. Its captured copy of the buffer reference keeps the pixels alive,
  // and it gives back the read-only lock, in the mode it was taken, when the last image lets go.
  std::shared_ptr<const void> keep(buffer->baseAddress(),
                                   [buffer](const void*) { buffer->unlock(LockMode::ReadOnly); });
  return Image::fromMemory(buffer->baseAddress(), static_cast<int>(buffer->width()),
                           static_cast<int>(buffer->height()), buffer->bytesPerRow(), format, keep);
}

std::string FourCCText(uint32_t code) {
  char t[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  for (int i = 0; i < 4; ++i)
    if (t[i] < 32 || t[i] > 126) t[i] = '?';
  return t;
}

// ---- Deferred release ----

struct CleanupState {
  std::vector<std::shared_ptr<void>> recent, older;
  uint64_t generationStart = 0;
  bool started = false;
};
CleanupState& Cleanup() {
  static CleanupState* s = new CleanupState();
  return *s;
}
uint64_t (*gCleanupClock)() = nullptr;
uint64_t CleanupNow() {
  return gCleanupClock ? gCleanupClock() : HostTimeNs();
}

bool Holds(const std::vector<std::shared_ptr<void>>& set, const void* p) {
  return std::any_of(set.begin(), set.end(), [p](const std::shared_ptr<void>& w) { return w.get() == p; });
}

void NameThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

void SetPixelBufferCleanupClock(uint64_t (*clock)()) {
  gCleanupClock = clock;
}

void ZeloPixelBufferCleanup(const std::shared_ptr<void>& wrapper) {
  if (!wrapper) return;
  std::lock_guard lock(GlobalMediaLock());
  try {
    CleanupState& s = Cleanup();
    const uint64_t now = CleanupNow();
    if (!s.started) {
      s.started = true;
      s.generationStart = now;
    }
    // A change of generation needs both more than 3 seconds and 128 wrappers. At 60 live frames a
    // second the 128 are there after about 2.1 seconds, so some 180 wrappers move to older just
    // after 3 seconds and are let go at the next change, about 3 seconds later. When filing stops,
    // the last wrappers stay held.
    if (now - s.generationStart > kCleanupGenerationNs) {
      if (s.recent.size() >= kCleanupBatch && s.older.empty()) {
        s.older = std::move(s.recent);
        s.recent.clear();
        s.generationStart = now;
      } else if (s.recent.size() >= kCleanupBatch && s.older.size() >= kCleanupBatch) {
        // The older generation lets go of the references its frame entries
        // left behind; a wrapper filed again since (or the one being filed
        // now) is held by the new generation or by its caller.
        s.older = std::move(s.recent);
        s.recent.clear();
        s.generationStart = now;
      }
    }
    // The generation is timed from its first wrapper; a pause before it does not count towards the
    // 3 seconds.
    if (s.recent.empty()) s.generationStart = now;
    // The same wrapper arrives again on each draw of one live frame, and is held once. One found
    // only in older is filed anew, which carries it past the next change.
    if (!Holds(s.recent, wrapper.get())) s.recent.push_back(wrapper);
  } catch (const std::exception& e) {
    LogPrintf("ZeloPixelBufferCleanup %p: exception %s\n", wrapper.get(), e.what());
    throw;
  }
}

PixelBufferCleanupState PixelBufferCleanupSizes() {
  std::lock_guard lock(GlobalMediaLock());
  return {Cleanup().recent.size(), Cleanup().older.size()};
}

void ResetPixelBufferCleanup() {
  std::lock_guard lock(GlobalMediaLock());
  Cleanup() = CleanupState{};
}

// ---- Helpers ----

Image CropFrameImage(const Image& image, double x, double y, double w, double h) {
  if (w == 0 || h == 0 || !image) return image;
  const ifx::Rect e = image.extent();
  const double W = e.width, H = e.height;
  // All four values must be at most 1 to count as fractions, so 1 by 1 at the corner means the
  // whole picture, not one pixel.
  if (x <= 1 && y <= 1 && w <= 1 && h <= 1) {
    x *= W;
    w *= W;
    y *= H;
    h *= H;
  }
  // The image's y runs upwards while the crop's y runs down from the top. On a picture of 1920 by
  // 1080 at the origin, (0, 0, 1, 0.25) becomes a height of 270 starting at y = 810.
  return image.cropped({e.x + x, e.y + H - (y + h), w, h});
}

std::array<char, 12> FormatBurnInTimecode(uint64_t timeNs, double fps) {
  uint64_t ms = timeNs / 1'000'000;
  uint32_t hours = static_cast<uint32_t>(ms / 3'600'000);
  uint64_t rem = ms % 3'600'000;
  uint32_t minutes = static_cast<uint32_t>(rem / 60'000);
  rem %= 60'000;
  uint32_t seconds = static_cast<uint32_t>(rem / 1000);
  const uint32_t m = static_cast<uint32_t>(ms % 1000);
  // The frame within the second, in tenths of a frame period; no rate (a
  // live input) or a rate above 1000 gives frame 0.
  const float periodTenths = fps > 0 ? 10000.0f / static_cast<float>(fps) : 0.0f;
  // c is the length of ten frames in milliseconds and e that of one. The bounds keep the
  // conversion to an integer defined for extreme rates. At 25 fps c is 400 and e is 40, so 500 ms
  // into a second give 100 / 40 + 1 * 10 = 12 frames.
  const uint32_t c = periodTenths >= 1 && periodTenths < 4e9f ? static_cast<uint32_t>(periodTenths) : 0;
  const uint32_t e = static_cast<uint32_t>(c * 0.1);
  uint32_t frames = c != 0 && e != 0 ? (m % c) / e + (m / c) * 10 : 0;
  const uint32_t whole = fps > 0 ? static_cast<uint32_t>(std::ceil(fps)) : 0;
  // Rounding c and e down can give one frame too many: at 30 fps c is 333, so 999 ms give frame
  // 30, which is shown as frame 0 of the next second and carries into minutes and hours.
  if (whole > 0 && frames >= whole) {
    frames -= whole;
    if (++seconds == 60) {
      seconds = 0;
      if (++minutes == 60) {
        minutes = 0;
        ++hours;
      }
    }
  }
  std::array<char, 12> out{};
  const uint32_t fields[4] = {hours, minutes, seconds, frames};
  for (int i = 0; i < 4; ++i) {
    out[i * 3] = static_cast<char>('0' + (fields[i] / 10) % 10);
    out[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
    if (i < 3) out[i * 3 + 2] = ':';
  }
  out[11] = 0;
  return out;
}

// GetOutputImage shows frames.next alone from 1 upwards and below that passes 1 minus the result
// to the crossfade, so the upper end needs no cap.
double FrameBlendAmount(int mode, double f, double F, double T) {
  double a;
  if (mode == kBlendNever) {
    a = 1;
  } else if (mode == kBlendByWeight) {
    a = f;
  } else if (mode == kBlendAutomatic) {
    // r counts whole output periods per shown frame. From 2 on the weight is used: 24 fps on a 60
    // Hz output gives 2.5, cut to 2.
    const int r = T > 0 ? static_cast<int>(F / T) : 0;
    if (r >= 2) {
      a = f;
    } else {
      const int k = F > 0 ? static_cast<int>(T / F) : 0;
      // x measures how far the two rates are from a whole ratio. 50 fps on 60 Hz gives 1.2 and
      // blends; 59.94 fps gives about 1.001 and does not. When a period is zero both counts are 0,
      // and 1.0 turns blending off.
      const double x = k != 0 ? T / (F * k) : r != 0 ? F / (r * T) : 1.0;
      a = x > kAutomaticBlendSlack ? f : 1;
    }
  } else {
    // Modes 1 to 253 shorten the blend. Mode 51 divides by about 0.2, so a weight of 0.1 gives 0.5
    // and weights above about 0.2 show no blend. Mode 0 was taken above, which keeps the divisor
    // from being zero.
    a = f / (mode * kBlendStepPerUnit);
  }
  return std::max(a, 0.0);
}

// ---- Frame update ----

bool TnMediaItem::UpdateFrameImages() {
  if (!open_) return updated_;
  const MediaDeckServices& services = DeckServices();
  if (mediaKind == kMediaKindCopyOutput) {
    const bool screen = FindScreenForMix(copyOutputMix_);
    pending = !screen || !(services.outputCopyValid && services.outputCopyValid(copyOutputMix_));
    return screen;
  }
  if (mediaKind == kMediaKindCopyLayer) {
    pending = copyLayer_ && services.layerSourcePending && services.layerSourcePending(copyLayer_);
    return true;
  }
  if (!handle_ || !handle_->open.load() || handle_->frameState.load() != 2) return updated_;

  ComputeDisplayPair(handle_, static_cast<uint64_t>(PlayerDisplayTime()));
  CollectedFrames collected;
  CollectPlayerFrames(handle_, collected);
  const uint64_t start = HostTimeNs();
  cropEnabled_ = handle_->cropEnabled.load() != 0;
  std::copy(std::begin(handle_->activeRect), std::end(handle_->activeRect), crop_.begin());
  if (services.markNewFrames) services.markNewFrames(layerBit_);

  for (FrameEntry* e : collected.list) {
    width_ = handle_->frameWidth.load();
    height_ = handle_->frameHeight.load();
    const bool hasFrame = (e->kind == kFramePixelBuffer && e->pixelBuffer) ||
                          (e->kind == kFrameHap && e->hap) || (e->kind == kFrameLive && e->live);
    // A wrapped entry is left alone, except a live one whose picture has been renewed. An entry
    // that the branches below leave without a wrapper is tried again when a later update collects
    // it.
    if ((e->image && !e->newLive) || !hasFrame) continue;
    lastFrameTime_ = e->displayTime;
    textureFormat_ = 0;
    std::shared_ptr<ZeloPixelBuffer> wrapper;
    if (e->kind == kFrameLive) {
      if (!services.liveFrameImage) continue;
      const MediaDeckServices::LiveImage live = services.liveFrameImage(e->live, height_);
      if (!live.image) continue;
      wrapper = std::make_shared<ZeloPixelBuffer>(nullptr, e->displayTime);
      wrapper->setPlayhead(static_cast<uint64_t>(e->frameTime));
      textureFormat_ = live.pixelFormat;
      SetWrapperImage(*wrapper, live.image);
    } else if (e->kind == kFrameHap) {
      if (!services.hapImage) continue;
      const Image hap = Flipped(services.hapImage(e->hap, commandBuffer), height_);
      if (!hap) continue;
      wrapper = std::make_shared<ZeloPixelBuffer>(nullptr, e->displayTime);
      wrapper->setPlayhead(static_cast<uint64_t>(e->frameTime));
      SetWrapperImage(*wrapper, hap);
    } else if (e->kind == kFramePixelBuffer) {
      const PixelBufferRef buffer = std::move(e->pixelBuffer);
      wrapper = ZeloPixelBuffer::withBuf(buffer, e->displayTime, static_cast<uint64_t>(e->frameTime));
      const PixelFormat format = buffer->format();
      const bool planar = format == PixelFormat::YUV444Alpha16 || format == PixelFormat::YUV420Alpha8;
      Image image;
      if (planar) {
        // Composited from the plane textures by the render core; no surface
        // properties (the picture is RGB already).
        if (services.pixelBufferImage) image = services.pixelBufferImage(buffer);
      } else if (buffer->pixelsFixed() && services.pixelBufferImage &&
                 (image = services.pixelBufferImage(buffer))) {
        // A still: the render core uploads it once and keeps the texture.
      } else if (format == PixelFormat::ARGB64 && buffer->bytesPerRow() < buffer->width() * 8) {
        // Four 16-bit samples take 8 bytes a pixel, so 1920 pixels need rows of at least 15360
        // bytes; with shorter rows the last pixels would be read beyond their row.
        LogPrintf("### TnMediaItem %s: 'b64a' frame of %u x %u with %u bytes a row refused\n", name_.c_str(),
                  buffer->width(), buffer->height(), buffer->bytesPerRow());
      } else {
        image = ImageOverBuffer(buffer);
        if (!image) {
          LogPrintf("### TnMediaItem %s: frames of pixel format '%s' are not shown\n", name_.c_str(),
                    FourCCText(static_cast<uint32_t>(format)).c_str());
        }
      }
      if (image && !planar && format != PixelFormat::ARGB64 && buffer->surface()) {
        const bool uyvy = format == PixelFormat::UYVY422;
        image = image.withProperties({{"pixelFormat", std::int64_t{uyvy ? kFormat2vuy : kFormatBGRA}},
                                      {"zeloMediaType", std::int64_t{0}}});
      }
      if (image && cropEnabled_) image = CropFrameImage(image, crop_[0], crop_[1], crop_[2], crop_[3]);
      if (image) SetWrapperImage(*wrapper, image);
    } else {
      continue;
    }
    // A pixel buffer that gave no image still gets its empty wrapper. Its buffer has left the
    // entry, and with the wrapper in place the frame is not tried and logged again.
    e->image = wrapper;
    e->newLive = 0;
    pending = false;
  }

  CountHandedOver(static_cast<int>(collected.list.size()));
  wrapTimeNs_ += HostTimeNs() - start;
  // Nanoseconds summed over 30 updates become microseconds per update: 6,000,000 ns / 30,000 =
  // 200. A layer index outside the slots drops the figure, and the sums start over either way.
  if (++wrapCalls_ >= kWrapAverageCalls) {
    if (layerIndex_ >= 0 && layerIndex_ < kStatsLayerSlots)
      GetPlayerStats().perLayerValue[layerIndex_] = wrapTimeNs_ / (kWrapAverageCalls * 1000);
    wrapTimeNs_ = 0;
    wrapCalls_ = 0;
  }
  updated_ = true;
  WakePlayer(handle_);
  return true;
}

// ---- Output image ----

Image TnMediaItem::FrameImage(int which) {
  if (which == 1) return composedImage_;
  if (which == 2) return outputImage_;
  return {};
}

// The picture passes through fixed stages: source or frame blend, YUV conversion or deinterlacing,
// effects, burn-in. composedImage_ keeps it after the first stage and outputImage_ after the last.
// The early returns before the conversion leave both as they were.
Image TnMediaItem::GetOutputImage(bool force, bool applyEffects) {
  if (!open_) return {};
  const bool suppressed = handle_ && handle_->suppressed.load() != 0;
  // force gets a suppressed picture, though the effects further down are still left out. Copy
  // layers pass, because the flag is about the deck's own player.
  if (!force && suppressed && mediaKind != kMediaKindCopyLayer) return {};
  const MediaDeckServices& services = DeckServices();

  Image S;
  if (mediaKind == kMediaKindCopyLayer) {
    if (!copyLayer_ || !services.layerImage) return {};
    S = services.layerImage(copyLayer_, static_cast<int>((copySpec_ >> 9) & 1));
    if (!S) return {};
  } else if (mediaKind == kMediaKindCopyOutput) {
    if (!FindScreenForMix(copyOutputMix_) || !services.outputCopyImage) return {};
    S = services.outputCopyImage(copyOutputMix_,
                                 (copySpec_ & (kCopyEffectsOrOpaque | kCopyComposedOrOpaque)) != 0);
    if (!S) return {};
  } else {
    PlayerFramesOut frames;
    GetPlayerFrames(frames, handle_, static_cast<uint64_t>(PlayerDisplayTime()));
    FrameEntry* P = frames.next;
    FrameEntry* Q = frames.current;
    // A frame can become due before an update has wrapped it, so the wrapping is made up for here;
    // otherwise the pair would have no image to show.
    if ((P && !P->image) || (Q && !Q->image)) UpdateFrameImages();

    if (P) {
      const bool live =
          mediaKind == kMediaKindVideoInput || mediaKind == kMediaKindSyphon || mediaKind == kMediaKindNdi;
      static const bool ndiNoCleanup = GetIntPref("ndi_input_no_cleanup") != 0;
      P->imageNotOwned = live && P->kind == kFrameLive && (mediaKind != kMediaKindNdi || !ndiNoCleanup);
      if (P->imageNotOwned && P->image) {
        char threadName[48];
        std::snprintf(threadName, sizeof threadName, "[pixelBufferCleanup Layer %i]", layerIndex_ + 1);
        NameThread(threadName);
        ZeloPixelBufferCleanup(P->image);
        NameThread("updateAllMedia");
      }
    }

    const double a = FrameBlendAmount(options_->option[2], frames.weight, GetPlayerFramePeriod(handle_),
                                      static_cast<double>(FramePeriodNs()) * 1e-9);
    const Image imageP = WrapperImage(P);
    const Image imageQ = WrapperImage(Q);
    // The blend and the pass-through keep what the frame says of itself
    // (a live input's YCbCr coding, its interlace), which the conversion
    // below reads.
    if (a < 1 && imageP && imageQ && P->image != Q->image) {
      // An amount of 0.25 passes 0.75 to the crossfade. P and Q with the same wrapper take the
      // other branch, as mixing a picture with itself changes nothing.
      S = CrossfadeFilter().processFromImage(imageQ, imageP, static_cast<float>(1 - a));
      if (S) S = S.withProperties(imageP.properties());
    } else {
      // The last resort is the picture of an earlier call, which bridges a moment without frames.
      // ReleaseImages empties it at a clip change, so it does not bridge across clips.
      S = imageP ? imageP : imageQ ? imageQ : composedImage_;
      if (!S) {
        LogPrintf("pOutput nil %p %p\n", P ? P->image.get() : nullptr, Q ? Q->image.get() : nullptr);
      } else if (Image passed = PassThroughFilter().doNothingToImage(S)) {
        S = passed.withProperties(S.properties());
      }
    }
  }

  // Has to be stored before the conversion: as the fallback above it goes through the conversion
  // again, which needs the unconverted samples with their properties.
  composedImage_ = S;
  if (S) {
    // The property may be an integer or a boolean, so both readings are tried. A YUV picture is
    // not deinterlaced here.
    const auto yuv = ifx::integerProperty(S.properties(), "is_yuv");
    if ((yuv && *yuv != 0) || ifx::boolProperty(S.properties(), "is_yuv")) {
      S = YuvFilter().processImage_YUVtoRGB(S);
    } else if (ifx::boolProperty(S.properties(), "deinterlace")) {
      S = DeinterlaceFilter().processImageDeinterlace(S);
    }
  }
  effectsAccumulate_ = false;
  if (!S) {
    pending = true;
    updated_ = false;
    outputImage_ = {};
    return {};
  }

  if (applyEffects) {
    // A copy of a layer takes this deck's effects only when bit 0x100 of its spec asks for them. A
    // suppressed picture got by force goes without.
    const bool allowed =
        mediaKind == kMediaKindCopyLayer ? (copySpec_ & kCopyEffectsOrOpaque) != 0 : !suppressed;
    if (allowed) {
      for (TnEffect& e : effects_) {
        if (!e.loaded()) continue;
        if (Image out = e.ProcessImage(S, handle_, commandBuffer)) S = out;
      }
    }
  }

  if (services.globalControl) {
    const auto [channel, parameter] = services.globalControl();
    // Parameter 0 burns into every layer, and 3 into the one with layerIndex_ 2.
    if (channel == kBurnInControlChannel && (parameter == 0 || parameter == layerIndex_ + 1)) {
      if (!burnIn_) burnIn_ = std::make_unique<builtin::ZeloBurnInEffect>();
      int64_t in = 0, out = 0, current = 0;
      double period = 0, fps = 0;
      uint32_t codec = 0;
      if (qt_player* p = handle_ ? handle_->player.load() : nullptr) {
        std::lock_guard l(p->positionLock);
        in = p->timing.start;
        out = p->timing.end;
        current = p->timing.position.load();
        period = p->timing.shownFramePeriod;
        codec = p->codec;
        // rateCode carries the rate times 256: 6400 is 25 fps.
        fps = p->rateCode / 256.0;
      }
      const char codecText[5] = {char(codec >> 24), char(codec >> 16), char(codec >> 8), char(codec), 0};
      char line[160];
      std::snprintf(line, sizeof line, "Layer %d [%03d.%03d] %dx%d '%.4s' %0.2f fps", layerIndex_ + 1,
                    folder_, file_, width_, height_, codecText, period > 0 ? 1.0 / period : 0.0);
      burnIn_->setText(line, 2);
      // A position beyond the out point makes the remaining time negative, which is shown as zero;
      // the cast alone would turn it into a huge unsigned time.
      auto tc = [fps](int64_t ns) {
        return std::string(FormatBurnInTimecode(ns > 0 ? uint64_t(ns) : 0, fps).data());
      };
      std::snprintf(line, sizeof line, "In:%s Out:%s", tc(in).c_str(), tc(out).c_str());
      burnIn_->setText(line, 1);
      std::snprintf(line, sizeof line, "Curr:%s Rem:%s", tc(current).c_str(), tc(out - current).c_str());
      burnIn_->setText(line, 0);
      if (Image burnt = burnIn_->processImage_BurnIn(S)) S = burnt;
    }
  }

  updated_ = false;
  outputImage_ = S;
  return S;
}

}  // namespace zelo
