#include "outputs/screens/ZeloScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/TextBuffer.h"
#include "render/scene/RenderingPass.h"
#include "render/windows/OutputWindow.h"

namespace zelo {

// Shared with the class operations (ScreenConfiguration.cpp).
std::mutex& LiveScreensMutex();
std::vector<ZeloScreenPtr>& LiveScreens();
void EnsureScreenMaster();
bool ScreenConfiguredOnce();

namespace {

// The frame bookkeeping shared by every screen.
std::atomic<const void*> gBeginIdentity{nullptr};
std::atomic<uint64_t> gBeginFrameStart{0};
std::atomic<const void*> gEndIdentity{nullptr};
std::atomic<uint64_t> gOutputFrameCount{0};
std::atomic<uint64_t> gLastSampleTime[kStatusSampleMixes] = {};

const DisplayTableEntry* DisplayEntry(uint32_t index) {
  const ScreenInventory& inv = CurrentScreenInventory();
  return index < inv.displays.size() ? &inv.displays[index] : nullptr;
}

const DisplayTableEntry* DisplayEntryForId(uint32_t id) {
  for (const DisplayTableEntry& e : CurrentScreenInventory().displays)
    if (e.displayId == id) return &e;
  return nullptr;
}

}  // namespace

ZeloScreenPtr ZeloScreen::create() {
  ZeloScreenPtr s(new ZeloScreen());
  EnsureScreenMaster();
  std::lock_guard l(LiveScreensMutex());
  auto& live = LiveScreens();
  live.push_back(s);
  s->windowScale_ = defaultWindowScale();
  s->useMask_ = 1u << (live.size() % 32);
  return s;
}

ZeloScreen::ZeloScreen() = default;

ZeloScreen::~ZeloScreen() {
  LogPrintf("ZeloScreen dealloc %p %s \n", static_cast<void*>(this), mixName_.c_str());
  if (mix_ && mix_->screen() == this) mix_->setScreen(nullptr);
}

std::string ZeloScreen::description() const {
  return StringWithFormat("<ZeloScreen %p mix %d '%s'>", static_cast<const void*>(this), mixIndex_,
                          mixName_.c_str());
}

void ZeloScreen::setupWithMixRectangle(const std::shared_ptr<MixRectangle>& mix) {
  mix_ = mix;
  const MixSettings s = mix->settings();
  screenType_ = s.screen_type;
  isDeckLink_ = screenType_ == kScreenTypeCaptureCard;
  isNDI_ = screenType_ == kScreenTypeNetworkVideo;
  mixIndex_ = s.mixIndex;
  if (isNDI_) LogPrintf("kNDI_ScreenType %d (%p)\n", mixIndex_, static_cast<void*>(this));
  if (isDeckLink_ || isNDI_) {
    mix->setScreen_errors(0);
    fsDisplayID_ = 0;
  } else {
    // The display: the first table entry of the mix's screen index.
    const ScreenInventory& inv = CurrentScreenInventory();
    screenNumber_ = kNoScreenNumber;
    for (size_t i = 0; i < inv.displays.size() && i < static_cast<size_t>(kMaxDisplays); ++i)
      if (inv.displays[i].screenIndex == s.screen_index) {
        screenNumber_ = static_cast<uint32_t>(i);
        break;
      }
    const DisplayTableEntry* entry = DisplayEntry(screenNumber_);
    screenUid_ = entry ? entry->displayUid : 0;
    mix->setScreen_real_uid(screenUid_);
    screenUuid_ = entry ? entry->uuid : std::string();
    if (s.screen_uuid && *s.screen_uuid == "no uuid") {
      LogLine("** setupWithMixRectangle - manual index change, reset uuid to empty string");
      mix->setScreen_uuid(screenUuid_);
    }
    int32_t errors = entry ? 0 : -1;
    const std::string mixUuid = mix->screen_uuid();
    const bool verify = !(ScreenConfiguredOnce() && pendingReconfigurationTime() == 0);
    if (verify && !(screenUid_ == mix->screen_uid() && mixUuid == screenUuid_)) {
      // The saved identity names another display: look it up by its uuid.
      const DisplayTableEntry* byUuid = nullptr;
      for (const DisplayTableEntry& e : inv.displays)
        if (!mixUuid.empty() && e.uuid == mixUuid) byUuid = &e;
      if (mixUuid.empty() || mixUuid == "no uuid") {
        errors |= 1;
      } else if (byUuid) {
        screenUid_ = byUuid->displayUid;
        mix->setScreen_uid(byUuid->displayUid);
        // The display's own screen index, which the table matches on.
        mix->setScreen_index(byUuid->screenIndex);
      } else {
        mix->setScreen_uuid(screenUuid_);
      }
    }
    if (mix->screen_uuid().empty()) mix->setScreen_uuid(screenUuid_);
    mix->setScreen_errors(errors);
    const DisplayTableEntry* shown = DisplayEntry(screenNumber_);
    fsDisplayID_ = shown ? shown->displayId : 0;
  }
  syncScreen_ = s.sync_screen;
  flipScreen_ = s.flip_screen;
  orientation_ = s.screen_orientation;
  updateFs_ = s.screen_update_fs;
  hideInFullscreen_ = s.hide_in_fullscreen;
  surfaceScale_ = s.screen_surface_scale;
  mix->setScreen(this);
  notConnected_ = fsDisplayID_ == 0;
  double w = s.rect.width, h = s.rect.height;
  if (surfaceScale_ != 0) {
    w *= surfaceScale_;
    h *= surfaceScale_;
  }
  screenRotation_ = s.screen_rotation;
  mixWScale_ = s.screen_wscale == 0 ? 1.0f : s.screen_wscale;
  windowScale_ = mixWScale_ * defaultWindowScale();
  fitMode_ = s.fitMode;
  // A surface of size 0 or beyond what a GPU takes makes no image.
  if (!(w >= 1) || !(h >= 1) || w > kMaxSurfaceSidePixels || h > kMaxSurfaceSidePixels) {
    LogPrintf("[Outputs] mix %d: surface %.0f x %.0f is outside 1 .. %u pixels, no output image\n", mixIndex_,
              w, h, kMaxSurfaceSidePixels);
    w = h = 0;
  }
  width_ = static_cast<uint32_t>(w);
  height_ = static_cast<uint32_t>(h);
  playerWindow_ = s.player_window;
  setupScreen();
}

void ZeloScreen::setupScreen() {
  double sw = width_, sh = height_;
  if (isDeckLink_ || isNDI_) {
    // The capture-card and network-video outputs are not part of this build:
    // their screens keep the mix size and a window of it.
  } else {
    if (!(notConnected_ || mix_)) {
      if (const DisplayTableEntry* e = DisplayEntry(screenNumber_)) sw = e->width, sh = e->height;
    }
    displayKey_ = StringWithFormat("zelo_display_window_%d", mixIndex_);
  }
  glWidth_ = sw;
  glHeight_ = sh;
  reCalcVTXA_.store(true);
  LogPrintf("creating MetalWindow %d: %d ZeloScreen %p %i x %i\n", mixIndex_, fsDisplayID_,
            static_cast<void*>(this), static_cast<int>(sw), static_cast<int>(sh));
  if (qGuiApp) {
    window_ = ZeloCreateOutputWindowMetal(mixIndex_);
    window_->SetZeloScreen(this);
    window_->SetContentSize(sw, sh, windowScale_);
    window_->SetScreen(FindNSScreenForDisplayID(fsDisplayID_));
    window_->SetFitMode(fitMode_);
    window_->SetOrientation(orientation_);
    window_->SetDisplayID(fsDisplayID_);
    window_->Show();
  }
  if (screenNumber_ == kNoScreenNumber && !(isDeckLink_ || isNDI_) && !notConnected_)
    displayName_.clear();
  else if (isNDI_)
    displayName_ = StringWithFormat("NDI Output [%03d]", mixIndex_);
  else if (isDeckLink_)
    displayName_ = "DeckLink Output";
  else if (notConnected_)
    displayName_ = StringWithFormat("Missing Display [%d]", static_cast<int32_t>(screenNumber_));
  else if (const DisplayTableEntry* e = DisplayEntryForId(fsDisplayID_))
    displayName_ = e->name;
  titleWidth_ = sw;
  titleHeight_ = sh;
  updateWindowTitle();
  if (window_) bounds_ = QRectF(0, 0, window_->Size().width(), window_->Size().height());
  active_ = true;
  isUpdating_.store(true);
  fullScreen_ = false;
  if (allFullScreen()) enterFullscreen(true);
}

void ZeloScreen::updateMixName() {
  const std::optional<std::string> name = mix_ ? mix_->settings().name : std::nullopt;
  if (name && (name->starts_with(StringWithFormat("Output %03d", mixIndex_)) ||
               name->starts_with(StringWithFormat("Output %d", mixIndex_))))
    mixName_ = *name + " - " + displayName_;
  else if (name && !name->empty())
    mixName_ = *name + " ";
  else
    mixName_ = displayName_;
}

std::string ZeloScreen::refreshRateString(int index) {
  static const char* kRates[] = {"23.98", "24", "25", "29.97", "30", "50", "59.94", "60"};
  return index >= 1 && index <= 8 ? kRates[index - 1] : "";
}

void ZeloScreen::updateWindowTitle() {
  updateMixName();
  const int w = static_cast<int>(titleWidth_), h = static_cast<int>(titleHeight_);
  if (isDeckLink_)
    windowTitle_ = mixName_ + " - Device Missing";
  else if (isNDI_)
    windowTitle_ = StringWithFormat("%s (%d x %d)/%sp", mixName_.c_str(), w, h,
                                    refreshRateString(GetIntPref("ndi_output_rate")).c_str());
  else
    windowTitle_ = StringWithFormat("%s (%d x %d)", mixName_.c_str(), w, h);
  if (window_) window_->SetTitle(windowTitle_);
}

void ZeloScreen::setWindowScale(float scale) {
  windowScale_ = scale * mixWScale_;
  if (fullScreen_) return;
  double bw = width_, bh = height_;
  if (!(notConnected_ || mix_))
    if (const DisplayTableEntry* e = DisplayEntry(screenNumber_)) bw = e->width, bh = e->height;
  glWidth_ = bw;
  glHeight_ = bh;
  reCalcVTXA_.store(true);
  titleWidth_ = bw;
  titleHeight_ = bh;
  updateWindowTitle();
  if (window_) {
    window_->SetContentSize(bw, bh, windowScale_);
    bounds_ = QRectF(0, 0, window_->Size().width(), window_->Size().height());
  }
  ctxChanged_.store(true);
}

void ZeloScreen::setFitMode(int32_t mode) {
  fitMode_ = mode;
  if (window_) window_->SetFitMode(mode);
  reCalcVTXA_.store(true);
}

void ZeloScreen::enterFullscreen(bool on) {
  if (playerWindow_ || fullScreen_ == on) return;
  fullScreen_ = on;
  if (!window_) return;
  if (on) {
    if (isDeckLink_ || isNDI_) {
      isUpdating_.store(true);
      if (hideInFullscreen_) window_->SetHidden(true);
    } else if (notConnected_) {
      isUpdating_.store(updateFs_);
      if (updateFs_) window_->SetFullscreen(true);
    } else {
      isUpdating_.store(true);
      window_->SetFullscreen(true);
    }
  } else {
    isUpdating_.store(true);
    if (isDeckLink_ || isNDI_) {
      if (hideInFullscreen_) window_->SetHidden(false);
    } else {
      window_->SetFullscreen(false);
    }
  }
  bounds_ = QRectF(0, 0, window_->Size().width(), window_->Size().height());
}

bool ZeloScreen::fsCursorRect(QRectF* out) const {
  if (!fullScreen_ || isDeckLink_ || isNDI_ || notConnected_ || !window_ || !window_->Window()) return false;
  const QRect g = window_->Window()->geometry();
  *out = QRectF(g).adjusted(0, -1, 0, 1);
  return true;
}

bool ZeloScreen::needsReconfiguration() const {
  if (playerWindow_ || !mix_) return false;
  const MixRect r = mix_->rect();
  const double scale = surfaceScale_ == 0 ? 1.0 : surfaceScale_;
  double w = std::trunc(r.width * scale), h = std::trunc(r.height * scale);
  if (!(w >= 1) || !(h >= 1) || w > kMaxSurfaceSidePixels || h > kMaxSurfaceSidePixels) w = h = 0;
  return static_cast<uint32_t>(w) != width_ || static_cast<uint32_t>(h) != height_;
}

void ZeloScreen::stopAndTerminate() {
  screenBeginTeardown();
  threadTerm_.store(true);
  enterFullscreen(false);
  LogPrintf("stopAndTerminate %p %s\n", static_cast<void*>(window_), mixName_.c_str());
  if (window_) {
    window_->DrainGPU();
    ZeloOutputWindowMetal* closing = nullptr;
    {
      // A completion running now hands its frame to the window before it
      // goes, or finds no window at all.
      std::lock_guard l(windowMutex_);
      closing = window_;
      window_ = nullptr;
    }
    closing->Close();
  }
  image_ = nullptr;  // the window's image, gone with it
  currTexture_.reset();
  mglContext_ = nullptr;
  // Every earlier submission on the device has finished before the tracked
  // textures go.
  if (ZeloMetalDevice) {
    if (gpu::CommandQueuePtr q = ZeloMetalDevice->newCommandQueue())
      if (gpu::CommandBufferPtr cb = q->commandBuffer()) {
        cb->commit();
        cb->waitUntilCompleted();
      }
  }
}

void ZeloScreen::cleanup() {
  if (mix_ && mix_->screen() == this) mix_->setScreen(nullptr);
}

// ---- The output frame ----

void ZeloScreen::beginOutput(ZeloRenderingPass* pass) {
  if (!ZeloMetalInUse || !window_ || width_ == 0 || height_ == 0) return;
  const uint64_t t = HostTimeNs();
  beginHW_.store(t);
  frameStartHW_.store(t);
  if (pass) {
    frameNumber_.store(pass->serial);
    // The first screen of a frame sets its start; the others share it.
    if (gBeginIdentity.load() == pass) {
      frameStartHW_.store(gBeginFrameStart.load());
    } else {
      gBeginFrameStart.store(t);
      gBeginIdentity.store(pass);
    }
  }
  ZeloMTLImage* image = window_->Image(0);
  if (!image) return;
  if (image->label.empty()) ZeloMTLImage::setLabel(image, "ZeloScreen");
  image_ = image;
  if (ZeloMTLImage::setupWithSize(image, width_, height_, 0) == 1) {
    mglDeleteContext(image);
    LogPrintf("metalWindow mtlImage changed (pixfmt:%d)\n", static_cast<int>(image->pixelFormat));
  }
  mglContext_ = mglSetImageContext(image);
  currTexture_ = image->texture;
}

void ZeloScreen::endOutput(mglContextProgress* completion) {
  ZeloRenderingPass* pass = completion ? completion->pass : nullptr;
  if (!pass || !ZeloMetalInUse) return;
  const void* identity = pass;
  uint64_t n = gOutputFrameCount.load();
  if (gEndIdentity.exchange(identity) != identity) n = gOutputFrameCount.fetch_add(1) + 1;
  // This output's own record: another screen's completion never writes it.
  OutputFrameInfo info;
  info.outputFrameCount = n;
  info.frameIdentity = identity;
  const uint64_t t = HostTimeNs();
  info.completionTime = t;
  completeFrameStartHW_.store(frameStartHW_.load());
  completeHW_.store(t);
  const uint64_t begin = beginHW_.load();
  if (begin != 0 && t >= begin) {
    const uint64_t d = t - begin;
    durationHW_.store(d);
    if (d > durationMaxHW_.load()) durationMaxHW_.store(d);
    completeCount_.fetch_add(1);
  }
  {
    std::lock_guard l(frameInfoMutex_);
    frameInfo_ = info;
  }
  mglContextProgress* record = ZeloRenderingPass::AcquireScreen(pass, mixIndex_);
  const uint32_t ident = static_cast<uint32_t>(mixIndex_);
  {
    std::lock_guard l(pass->lock);
    *record = mglContextProgress{};
    record->ident = ident;
    record->pass = pass;
    record->texture = currTexture_;
    record->timedCompleted = pass->frameDisplayTime;
  }
  if (ident & 0x8000)
    LogPrintf("mglContextProgress reset %p ident:%08x\n", static_cast<void*>(record), ident);
  std::shared_ptr<ZeloTextBuffer> hud;
  {
    std::lock_guard l(hudMutex_);
    hud = hudObject_;
  }
  std::lock_guard l(windowMutex_);
  if (window_) {
    window_->SetHudObject(hud);
    window_->SetContextProgress(record);
  } else {
    ZeloRenderingPass::Release(pass, record, true);
  }
}

void ZeloScreen::setHudObject(std::shared_ptr<ZeloTextBuffer> grid) {
  std::lock_guard l(hudMutex_);
  hudObject_ = std::move(grid);
}

OutputFrameInfo ZeloScreen::lastOutputFrameInfo() const {
  std::lock_guard l(frameInfoMutex_);
  return frameInfo_;
}

uint64_t ZeloScreen::outputFrameCount() {
  return gOutputFrameCount.load();
}

void ZeloScreen::sampleStatus() {
  if (!displayLink_) return;
  screenStatus_ = *displayLink_->screenStats();
  clearStats_ = true;
  if (mixIndex_ >= 0 && mixIndex_ < kStatusSampleMixes) {
    std::atomic<uint64_t>& last = gLastSampleTime[mixIndex_];
    if (screenStatus_.framecount != 0)
      screenStatus_.hw_period = (screenStatus_.hw_time - last.load()) / screenStatus_.framecount;
    else
      screenStatus_.hw_period = kNoStatusPeriodNs;
    screenStatus_.next_frame_time = screenStatus_.hw_time;
    last.store(screenStatus_.hw_time);
  } else {
    screenStatus_.hw_period = kNoStatusPeriodNs;
    screenStatus_.next_frame_time = screenStatus_.hw_time;
  }
}

OutputTimingHUDStats ZeloScreen::outputTimingHUDStats() const {
  OutputTimingHUDStats r;
  r.renderCompleteCount = completeCount_.load();
  r.valid = r.renderCompleteCount != 0;
  r.frameNumber = frameNumber_.load();
  r.renderBegin = beginHW_.load();
  r.renderCompleteFrameStart = completeFrameStartHW_.load();
  r.renderComplete = completeHW_.load();
  r.renderDuration = durationHW_.load();
  r.renderDurationMax = durationMaxHW_.load();
  if (screenType_ == kScreenTypeDisplay && r.valid) {
    const uint64_t values[6] = {r.renderBegin,       r.renderComplete,      r.renderDuration,
                                r.renderDurationMax, r.renderCompleteCount, r.renderCompleteCount};
    std::copy(std::begin(values), std::end(values), r.outputTiming);
    r.outputTimingValid = true;
  }
  return r;
}

OutputHUDStats ZeloScreen::outputHUDStats() const {
  OutputHUDStats r;
  r.valid = 1;
  r.mixIndex = mixIndex_;
  r.screenType = screenType_;
  double hz = screenStatus_.refresh_freq;
  if (hz < 0) hz = 0;
  r.refreshHz = hz;
  r.framePeriodMs = hz > 0 ? 1000.0 / hz : 0;
  if (screenType_ == kScreenTypeDisplay) {
    r.counterValid = 1;
    r.counter = screenStatus_.framecount;
  }
  if (!(hz > 0)) {
    r.statusCode = 1;
    r.statusText = "No Refresh";
  } else {
    r.statusCode = 0;
    r.statusText = "OK";
  }
  return r;
}

}  // namespace zelo
