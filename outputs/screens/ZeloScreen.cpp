/*
 * Turns a mix rectangle's settings into a live output: a window on a display, a capture-card
 * stream or a network stream. setupWithMixRectangle copies the settings and calls setupScreen,
 * which opens the stream and the window. For a frame, beginOutput takes the window's image as
 * render target, and endOutput, at completion, passes the finished texture to the streams and a
 * progress record to the window. The texture, streams, window pointer, HUD object and frame record
 * are handed to completions under a mutex each, because completions can overlap teardown.
 * stopAndTerminate takes the output apart in a fixed order.
 */
#include "outputs/screens/ZeloScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/RenderGate.h"
#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "outputs/screens/IdentificationCard.h"
#include "outputs/streams/NetworkVideoOutputs.h"
#include "outputs/streams/ZeloVideoOutput.h"
#include "platform/imagefilter/Kernel.h"
#include "render/FrameDivision.h"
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
extern bool gShowWindowsFlag;
// Shared with the sync groups (ScreenGenlock.cpp).
std::atomic<uint64_t>& DeckLinkFrameCounter();
void SetGenlockDisplayMode(uint32_t mode);

namespace {

// The frame bookkeeping shared by every screen.
std::atomic<const void*> gBeginIdentity{nullptr};
std::atomic<uint64_t> gBeginFrameStart{0};
std::atomic<const void*> gEndIdentity{nullptr};
std::atomic<uint64_t> gOutputFrameCount{0};
// hw_time of the previous sample, one slot per mix index. It is kept outside the screens, so it
// carries over when a mix gets a new screen.
std::atomic<uint64_t> gLastSampleTime[kStatusSampleMixes] = {};

// The player window: the player's hooks, its window and whether it has its place.
std::mutex gPlayerMutex;
ZeloPlayerWindowHooks gPlayerHooks;
QWindow* gPlayerWindow = nullptr;
bool gPlayerPlaced = false;

// Returns a copy taken under the lock, so the hooks run with gPlayerMutex free and may themselves
// install new hooks.
ZeloPlayerWindowHooks PlayerHooks() {
  std::lock_guard l(gPlayerMutex);
  return gPlayerHooks;
}

// "{{x, y}, {w, h}}", as window frames are stored.
bool ParseRectString(const std::string& text, QRect* out) {
  // "{{10, 40}, {800, 600}}" gives x 10, y 40, width 800 and height 600. Fewer than four numbers,
  // or a side of 0 or less, fails and leaves the caller's rectangle untouched.
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(text.c_str(), "{{%d, %d}, {%d, %d}}", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0) return false;
  *out = QRect(x, y, w, h);
  return true;
}

// The pointer leads into the current inventory, so use it at once and don't keep it. An index past
// the table gives null, which setupWithMixRectangle turns into error -1 and display id 0.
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
  // The list already holds this screen, so the first one gets bit 1 (1 << 1 = 2) and the 32nd gets
  // bit 0. The bit comes from the list's length, not from a search for a free one, so it can
  // repeat: the 33rd has bit 1 again.
  s->useMask_ = 1u << (live.size() % 32);
  return s;
}

ZeloScreen::ZeloScreen() = default;

ZeloScreen::~ZeloScreen() {
  LogPrintf("ZeloScreen dealloc %p %s \n", static_cast<void*>(this), mixName_.c_str());
  clearOverlayContext();
  // Another screen may have taken over the mix by now, so the pointer is cleared only while it
  // still names this one.
  if (mix_ && mix_->screen() == this) mix_->setScreen(nullptr);
}

std::string ZeloScreen::description() const {
  return StringWithFormat("<ZeloScreen %p mix %d '%s'>", static_cast<const void*>(this), mixIndex_,
                          mixName_.c_str());
}

// Works from one snapshot of the settings: values written back to the mix on the way, such as its
// uuid or index, do not change s. Card and network screens skip the display lookup. It ends by
// running setupScreen, which relies on the members filled in here.
void ZeloScreen::setupWithMixRectangle(const std::shared_ptr<MixRectangle>& mix) {
  mix_ = mix;
  const MixSettings s = mix->settings();
  screenType_ = s.screen_type;
  isDeckLink_ = screenType_ == kScreenTypeCaptureCard;
  isNDI_ = screenType_ == kScreenTypeNetworkVideo;
  mixIndex_ = s.mixIndex;
  if (isNDI_) LogPrintf("kNDI_ScreenType %d (%p)\n", mixIndex_, static_cast<void*>(this));
  if (isDeckLink_) {
    decklinkUid_ = s.decklink_uid;
    deckLinkFormat_ = s.decklink_format;
    // The screen starts in its mix's sync group with the mix's genlock
    // roles: set up outside any group, a grouped output would ask for a
    // rebuild at every runtime update, and every rebuild undo its group.
    bmdSyncGroup_ = s.bmd_sync_group >= 1 && s.bmd_sync_group <= 4 ? s.bmd_sync_group : 0;
    bmdGenlockIsMaster_ = s.bmd_genlock_master;
    bmdGenlockLockToMaster_ = s.bmd_genlock_lock_to_master;
    liveState_ = liveStateValid_ = false;
  }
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
    // "no uuid" marks an index changed by hand. The mix takes on the uuid of the display now at
    // that index, so the check below works with that display and not with the former one.
    if (s.screen_uuid && *s.screen_uuid == "no uuid") {
      LogLine("** setupWithMixRectangle - manual index change, reset uuid to empty string");
      mix->setScreen_uuid(screenUuid_);
    }
    // 0 means the display was found, 1 a mix without a usable uuid, and -1 no display at the
    // index. With -1 the bits are all set already, so the later |= 1 leaves it at -1.
    int32_t errors = entry ? 0 : -1;
    const std::string mixUuid = mix->screen_uuid();
    // The saved identity is compared until the screens have been configured once, and while a
    // reconfiguration is pending. Otherwise the index match is taken as it is.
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
  // Display id 0 stands for no display. Card and network screens were given 0 above, so they count
  // as not connected too; code that means a missing display has to rule out isDeckLink_ and isNDI_
  // as well.
  notConnected_ = fsDisplayID_ == 0;
  double w = s.rect.width, h = s.rect.height;
  if (surfaceScale_ != 0) {
    w *= surfaceScale_;
    h *= surfaceScale_;
  }
  screenRotation_ = s.screen_rotation;
  // 0 means not set and counts as 1. The factors multiply: a mix scale of 0.5 with a default of
  // 0.5 gives a window scale of 0.25.
  mixWScale_ = s.screen_wscale == 0 ? 1.0f : s.screen_wscale;
  windowScale_ = mixWScale_ * defaultWindowScale();
  fitMode_ = s.fitMode;
  // A surface of size 0 or beyond what a GPU takes makes no image.
  if (!(w >= 1) || !(h >= 1) || w > kMaxSurfaceSidePixels || h > kMaxSurfaceSidePixels) {
    LogPrintf("[Outputs] mix %d: surface %.0f x %.0f is outside 1 .. %u pixels, no output image\n", mixIndex_,
              w, h, kMaxSurfaceSidePixels);
    // beginOutput, overlayContext and setupNetworkVideoOutput stop at a zero side, so the screen
    // gets no image, no overlay and no network stream. The negated tests above also catch a NaN,
    // which a plain w < 1 would let through.
    w = h = 0;
  }
  // The cast drops the fraction: 1919.7 becomes 1919. needsReconfiguration truncates as well; with
  // another rounding there, a fractional size would ask for a rebuild again and again.
  width_ = static_cast<uint32_t>(w);
  height_ = static_cast<uint32_t>(h);
  playerWindow_ = s.player_window;
  setupScreen();
}

// Opens the stream first, because a card's mode decides the size the window is built with. The
// names follow, since the title needs the card's or display's name, and full screen comes last.
// Without a GUI application no window is made, which is why window_ is tested before use.
void ZeloScreen::setupScreen() {
  if (BmdGenlockShowInfo())
    LogPrintf(
        "[BMDRECFG] setupScreen BEGIN mix=%d self=%p isDeckLink=%d decklinkUID=%llu fmt=0x%08x master=%d "
        "lockToMaster=%d syncGroup=%d currentOwnerScreen=%d deckLinkOutput=%p decklink_output=%p\n",
        mix_ ? mixIndex_ : -1, static_cast<void*>(this), isDeckLink_, static_cast<unsigned long long>(decklinkUid_),
        deckLinkFormat_, bmdGenlockIsMaster_, bmdGenlockLockToMaster_, bmdSyncGroup_, -999,
        static_cast<void*>(deckLinkOutput_.get()), static_cast<void*>(decklinkOutput().get()));
  double sw = width_, sh = height_;
  if (isDeckLink_) {
    setupDeckLinkOutput(&sw, &sh);
  } else if (isNDI_) {
    setupNetworkVideoOutput(&sw, &sh);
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
    // A window with no frame of its own yet opens where the arrangement
    // puts it: its mix's place on the main display, scaled.
    if (!playerWindow_ && !window_->frameRestored() && window_->Window())
      window_->Window()->setPosition(arrangedWindowPosition(0, 0));
    if (playerWindow_) attachToPlayerWindow(sw, sh);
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
  else if (notConnected_ && !isDeckLink_)
    displayName_ = StringWithFormat("Missing Display [%d]", static_cast<int32_t>(screenNumber_));
  else if (const DisplayTableEntry* e = DisplayEntryForId(fsDisplayID_))
    displayName_ = e->name;
  // Overrides the chain above, which can leave an earlier name in place here: a card has no
  // display to be named after.
  if (isDeckLink_) displayName_ = deckLinkName_;
  titleWidth_ = sw;
  titleHeight_ = sh;
  updateWindowTitle();
  if (playerWindow_) setupPlayerWindow(sw, sh);
  if (window_) bounds_ = QRectF(0, 0, window_->Size().width(), window_->Size().height());
  active_ = true;
  isUpdating_.store(true);
  // enterFullscreen returns at once when the state already matches. Without this reset, a screen
  // set up again while marked full screen would leave its new window as a normal one.
  fullScreen_ = false;
  if (allFullScreen()) enterFullscreen(true);
}

// On mix 3 with a display called Left, the name "Output 003" gives "Output 003 - Left", a name
// such as "Stage" is used with a trailing space, and a missing or empty name gives "Left".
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

// The index counts from 1: 1 gives 23.98 and 7 gives 59.94. A value outside 1 to 8, 0 included,
// gives an empty string, and the network title then ends in "/p".
std::string ZeloScreen::refreshRateString(int index) {
  static const char* kRates[] = {"23.98", "24", "25", "29.97", "30", "50", "59.94", "60"};
  return index >= 1 && index <= 8 ? kRates[index - 1] : "";
}

void ZeloScreen::updateWindowTitle() {
  updateMixName();
  const int w = static_cast<int>(titleWidth_), h = static_cast<int>(titleHeight_);
  // setupDeckLinkOutput also drops the interface when the card lacks the chosen mode, so that case
  // gets this title as well.
  if (isDeckLink_ && !deckLinkOutput_)
    windowTitle_ = mixName_ + " - Device Missing";
  else if (isNDI_)
    windowTitle_ = StringWithFormat("%s (%d x %d)/%sp", mixName_.c_str(), w, h,
                                    refreshRateString(GetIntPref("ndi_output_rate")).c_str());
  else
    windowTitle_ = StringWithFormat("%s (%d x %d)", mixName_.c_str(), w, h);
  if (window_) window_->SetTitle(windowTitle_);
}

void ZeloScreen::setWindowScale(float scale) {
  // The argument takes the place of the default scale and is multiplied by the mix's own factor,
  // as at set-up. In full screen only the product is stored and the window is left alone.
  windowScale_ = scale * mixWScale_;
  if (fullScreen_) return;
  double bw = width_, bh = height_;
  if (!(notConnected_ || mix_)) {
    if (isDeckLink_)
      bw = deckLinkWidth_, bh = deckLinkHeight_;
    else if (const DisplayTableEntry* e = DisplayEntry(screenNumber_))
      bw = e->width, bh = e->height;
  }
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

// The state is recorded before the window is looked at, so a screen without one still remembers
// it. Card and network windows do not go full screen but can be hidden meanwhile; the player
// window is exempt from both.
void ZeloScreen::enterFullscreen(bool on) {
  if (playerWindow_ || fullScreen_ == on) return;
  fullScreen_ = on;
  if (!window_) return;
  if (on) {
    if (isDeckLink_ || isNDI_) {
      isUpdating_.store(true);
      if (hideInFullscreen_) window_->SetHidden(true);
    } else if (notConnected_) {
      // For a missing display the mix decides. With updateFs_ off the window stays as it is and
      // isUpdating_ goes false, which makes getOutputCopyImage return an empty image until full
      // screen is left.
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
  // drawOverlay removes the overlay in full screen and builds it again on the way back, so it has
  // to run after fullScreen_ has changed.
  drawOverlay();
}

bool ZeloScreen::fsCursorRect(QRectF* out) const {
  if (!fullScreen_ || isDeckLink_ || isNDI_ || notConnected_ || !window_ || !window_->Window()) return false;
  // The rectangle grows by one pixel above and below: 1920 x 1080 at (0, 0) becomes 1920 x 1082 at
  // (0, -1), so a pointer right at the top or bottom edge still lies inside. On failure the
  // caller's rectangle is untouched.
  const QRect g = window_->Window()->geometry();
  *out = QRectF(g).adjusted(0, -1, 0, 1);
  return true;
}

bool ZeloScreen::needsReconfiguration() const {
  if (playerWindow_ || !mix_) return false;
  const MixRect r = mix_->rect();
  const double scale = surfaceScale_ == 0 ? 1.0 : surfaceScale_;
  // Follows the arithmetic of the set-up: 1920 x 1080 at a surface scale of 0.5 is 960 x 540 in
  // both. A size out of range becomes 0 x 0 as it does there, so a rectangle without a usable size
  // does not keep asking for a rebuild.
  double w = std::trunc(r.width * scale), h = std::trunc(r.height * scale);
  if (!(w >= 1) || !(h >= 1) || w > kMaxSurfaceSidePixels || h > kMaxSurfaceSidePixels) w = h = 0;
  return static_cast<uint32_t>(w) != width_ || static_cast<uint32_t>(h) != height_;
}

// The order matters: users of an object are cut off before the object goes. The streams and the
// window pointer are taken out under the mutexes endOutput reads them with, and are torn down once
// the mutex is free, so a completion is not held up by the teardown.
void ZeloScreen::stopAndTerminate() {
  liveState_ = liveStateValid_ = false;
  screenBeginTeardown();
  resetBMDScreenScheduleStateForRuntimeChange();
  threadTerm_.store(true);
  // Full screen is left while the window still exists; further down window_ is null and
  // enterFullscreen would change nothing but the flag.
  enterFullscreen(false);
  LogPrintf("stopAndTerminate %p %s\n", static_cast<void*>(window_), mixName_.c_str());
  {
    // The network stream goes before the window it copies from.
    ZeloVideoOutputPtr ndi;
    {
      std::lock_guard l(outputsMutex_);
      ndi = std::move(ndiVideoOutput_);
    }
    DeleteZeloVideoOutput(ndi);
  }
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
    // Closed with windowMutex_ free: a completion waiting for it in endOutput can go on, finds no
    // window and releases its record itself.
    closing->Close();
  }
  if (deckLinkOutput_) {
    // The card stops showing this output, then the stream goes.
    ZeloVideoOutputPtr card;
    {
      std::lock_guard l(outputsMutex_);
      card = std::move(decklinkVideoOutput_);
    }
    // A frame completing meanwhile must not meet a disabled card.
    StopZeloVideoOutput(card);
    ResetVideoOutputScheduledPlayback(card, "stopAndTerminate");
    (void)deckLinkOutput_->stopScheduledPlayback(0, nullptr, 0);
    (void)deckLinkOutput_->disableVideoOutput();
    DeleteZeloVideoOutput(card);
    deckLinkOutput_.reset();
    deckLinkDevice_.reset();
  }
  overlayTexture_.reset();
  image_ = nullptr;  // the window's image, gone with it
  setCurrentTexture(nullptr);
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
  if (playerWindow_) {
    LogLine("cleaning up player_window");
    if (auto cleanupHook = PlayerHooks().cleanup) cleanupHook();
  }
  if (contentWindow_) contentWindow_->close();
  contentWindow_.reset();
  if (mix_ && mix_->screen() == this) mix_->setScreen(nullptr);
}

// ---- The player window ----

void SetZeloPlayerWindowHooks(ZeloPlayerWindowHooks hooks) {
  std::lock_guard l(gPlayerMutex);
  gPlayerHooks = std::move(hooks);
}

bool ZeloScreen::playerWindowPlaced() {
  return gPlayerPlaced;
}

// Makes the next setupPlayerWindow place the window afresh, reading the stored position again.
// Until then SavePlayerWindowPosition has no window and writes nothing.
void ZeloScreen::resetPlayerWindowPlacement() {
  gPlayerPlaced = false;
  gPlayerWindow = nullptr;
}

void ZeloScreen::attachToPlayerWindow(double sw, double sh) {
  // Mix 1 is shown inside the player's preview box once the player window
  // has its place.
  const ZeloPlayerWindowHooks hooks = PlayerHooks();
  QWindow* player = hooks.mainWindow ? hooks.mainWindow() : nullptr;
  // gPlayerPlaced is set by setupPlayerWindow, which setupScreen runs after this method. On the
  // first set-up the view therefore stays unattached here, and a later set-up parents it to the
  // player.
  if (mixIndex_ != kPlayerWindowMix || !window_ || !window_->Window() || !player || !gPlayerPlaced) return;
  const QRect box = hooks.previewBox ? hooks.previewBox() : QRect();
  QWindow* w = window_->Window();
  w->setFlags(Qt::Widget | Qt::FramelessWindowHint);
  w->setParent(player);
  // The scale comes from the widths alone: a box 480 wide and a picture 1920 wide give 0.25. A
  // picture of no width would mean a division by zero and takes 1 instead.
  window_->SetContentSize(sw, sh, sw > 0 ? box.width() / sw : 1.0);
  w->setPosition(box.topLeft());  // in the player window's coordinates
  ZeloSetWindowExcludedFromWindowsMenu(w, true);
  w->raise();
}

void ZeloScreen::setupPlayerWindow(double sw, double sh) {
  const ZeloPlayerWindowHooks hooks = PlayerHooks();
  if (!contentWindow_) {
    contentWindow_ = std::make_unique<QWindow>();
    contentWindow_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    contentWindow_->setGeometry(100, 200, static_cast<int>(std::lround(sw * windowScale_)),
                                static_cast<int>(std::lround(sh * windowScale_)));
  }
  QWindow* player = hooks.mainWindow ? hooks.mainWindow() : nullptr;
  gPlayerWindow = player;
  if (!player) return;
  QWindow* view = window_ ? window_->Window() : nullptr;
  // Once placed, the player is passed the frame it has now. The stored position is read for the
  // first placement only; otherwise a later set-up would move a window the user has dragged
  // elsewhere.
  if (gPlayerPlaced) {
    if (hooks.setOpenGLView) hooks.setOpenGLView(view, contentWindow_.get(), player->frameGeometry());
  } else {
    // Inside the primary display, clear of its edges and menu bar.
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect g = primary ? primary->geometry() : QRect();
    // The insets turn 1920 x 1080 at the origin into 1910 x 1050 at (5, 25), the area a restored
    // window has to fit in completely.
    const QRect d = g.isValid() ? g.adjusted(5, 25, -5, -5) : QRect(5, 5, -10, -30);
    QRect frame = player->frameGeometry();
    const std::string stored = UserDefaults::standard().stringValue(kPlayerWindowPositionKey);
    QRect r;
    if (ParseRectString(stored, &r)) {
      if (d.contains(r)) {
        frame = r;
        LogAtLevel(0, "restoring Zelo Player position: %s\n", stored.c_str());
      } else {
        // A stored frame that does not fit, for example from a display that is gone, keeps its
        // size but moves to the area's top left corner. The size is not reduced to fit.
        frame = QRect(d.x(), d.y(), r.width(), r.height());
      }
    }
    if (hooks.setOpenGLView) hooks.setOpenGLView(view, contentWindow_.get(), frame);
    gPlayerPlaced = true;
  }
  if (gShowWindowsFlag) contentWindow_->show();
}

void ZeloScreen::windowDidResize() {
  if (!playerWindow_) return;
  const ZeloPlayerWindowHooks hooks = PlayerHooks();
  if (hooks.windowDidResize) hooks.windowDidResize();
  if (window_) {
    if (mixIndex_ == kPlayerWindowMix && hooks.previewBox) {
      const QSize size = window_->Size();
      const QRect box = hooks.previewBox();
      if (size.width() > 0 && size.height() > 0) {
        // The axes have separate factors, so the picture fills the preview box even when the
        // shapes differ: 960 x 540 in a box of 480 x 300 takes 0.5 and about 0.556.
        window_->SetContentSizeScaled(size.width(), size.height(), double(box.width()) / size.width(),
                                      double(box.height()) / size.height());
        window_->Window()->setPosition(box.topLeft());
      }
    }
    bounds_ = QRectF(0, 0, window_->Size().width(), window_->Size().height());
  }
  ctxChanged_.store(true);
}

void ZeloScreen::playerWindowDidResize() {
  for (const ZeloScreenPtr& s : zeloScreens()) s->windowDidResize();
}

void ZeloScreen::SavePlayerWindowPosition() {
  if (!gPlayerWindow) return;
  const QRect f = gPlayerWindow->frameGeometry();
  // The text has to stay in the form ParseRectString reads, or setupPlayerWindow ignores it and
  // the player keeps its own frame.
  UserDefaults::standard().set(kPlayerWindowPositionKey,
                               Value(StringWithFormat("{{%d, %d}, {%d, %d}}", f.x(), f.y(), f.width(), f.height())));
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
      // The pass pointer serves as the frame's identity. Screens that begin at 1000 and 1300 in
      // one pass both get the frame start 1000, while beginHW_ keeps 1000 and 1300, so a screen's
      // render duration does not include the ones before it.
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
  // A result of 1 is taken as a changed image. Its old context is deleted first, so that
  // mglSetImageContext below does not carry on with it.
  if (ZeloMTLImage::setupWithSize(image, width_, height_, 0) == 1) {
    mglDeleteContext(image);
    LogPrintf("metalWindow mtlImage changed (pixfmt:%d)\n", static_cast<int>(image->pixelFormat));
  }
  mglContext_ = mglSetImageContext(image);
  setCurrentTexture(image->texture);
}

void ZeloScreen::setCurrentTexture(gpu::TexturePtr texture) {
  std::lock_guard l(textureMutex_);
  currTexture_ = std::move(texture);
}

gpu::TexturePtr ZeloScreen::curr_mtl_texture() {
  std::lock_guard l(textureMutex_);
  return currTexture_;
}

// Takes the pass from the completion, notes the times, submits the texture to the streams and
// gives the window a fresh progress record. Without a pass nothing is recorded. The streams and
// the texture are copied out under their mutexes, so the submissions run with neither held and
// stopAndTerminate can take the members away meanwhile.
void ZeloScreen::endOutput(mglContextProgress* completion) {
  ZeloRenderingPass* pass = completion ? completion->pass : nullptr;
  if (!pass || !ZeloMetalInUse) return;
  const void* identity = pass;
  uint64_t n = gOutputFrameCount.load();
  // The exchange lets only the first completion of a pass raise the count. From 41, the first of
  // three screens makes it 42 and the other two, completing after it, read 42.
  if (gEndIdentity.exchange(identity) != identity) n = gOutputFrameCount.fetch_add(1) + 1;
  // This output's own record: another screen's completion never writes it.
  OutputFrameInfo info;
  info.outputFrameCount = n;
  info.frameIdentity = identity;
  const uint64_t t = HostTimeNs();
  info.completionTime = t;
  ZeloVideoOutputPtr ndi, card;
  {
    std::lock_guard l(outputsMutex_);
    ndi = ndiVideoOutput_;
    card = decklinkVideoOutput_;
  }
  // Only a screen with a card stream draws a number, so displays and network outputs do not use
  // any up.
  if (card) info.deckLinkFrameNumber = DeckLinkFrameCounter().fetch_add(1);
  completeFrameStartHW_.store(frameStartHW_.load());
  completeHW_.store(t);
  const uint64_t begin = beginHW_.load();
  // A begin of 0 is taken as no frame begun. One later than t belongs to a newer frame and would
  // wrap the unsigned difference to a huge duration. Neither case counts as a completed render.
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
  // The record has to leave this method again: the window takes it over, or, with no window, it is
  // released at the end. It is cleared under the pass's lock before it is refilled, so nothing of
  // its former use remains.
  mglContextProgress* record = ZeloRenderingPass::AcquireScreen(pass, mixIndex_);
  const uint32_t ident = static_cast<uint32_t>(mixIndex_);
  {
    std::lock_guard l(pass->lock);
    *record = mglContextProgress{};
    record->ident = ident;
    record->pass = pass;
    record->texture = curr_mtl_texture();
    record->timedCompleted = pass->frameDisplayTime;
  }
  if (ident & 0x8000)
    LogPrintf("mglContextProgress reset %p ident:%08x\n", static_cast<void*>(record), ident);
  if (ndi || card) {
    // The streams pace themselves on the render's frame times.
    const uint64_t frameTime = pass->frameDisplayTime != 0 ? pass->frameDisplayTime : t;
    const gpu::TexturePtr picture = curr_mtl_texture();
    if (ndi) SubmitVideoOutputFrame(ndi, picture, frameTime);
    if (card) SubmitVideoOutputFrame(card, picture, frameTime);
  }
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
  // screenStats counts the refreshes since its previous read, so another reader of the same link
  // would take refreshes away from this sample.
  screenStatus_ = *displayLink_->screenStats();
  clearStats_ = true;
  if (mixIndex_ >= 0 && mixIndex_ < kStatusSampleMixes) {
    std::atomic<uint64_t>& last = gLastSampleTime[mixIndex_];
    // The period is an average over the interval: 100 ms with 6 refreshes gives about 16.67 ms.
    // Without a refresh there is nothing to divide by, and a fixed value is used.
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
  ZeloVideoOutputPtr out = decklinkOutput();
  if (!out) out = ndiOutput();
  // A card stream goes before a network stream, and either reports its own timing. A plain display
  // has no stream, so its six values are filled from the render times, with the completion count
  // used for the last two.
  if (out) {
    VideoOutputTimingValues(out, r.outputTiming);
    r.outputTimingValid = r.outputTiming[1] != 0;
  } else if (screenType_ == kScreenTypeDisplay && r.valid) {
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
  r.syncGroup = bmdSyncGroup_;
  const ZeloVideoOutputPtr card = decklinkOutput(), ndi = ndiOutput();
  // Starts from the display's measured rate, which the card mode's or the network stream's own
  // rate replaces when it is known. The negated test below turns a NaN or a negative rate into 0,
  // which ends in "No Refresh".
  double hz = screenStatus_.refresh_freq;
  if (isDeckLink_ && deckLinkRate_ > 0 && deckLinkTimeScale_ > 0) hz = deckLinkOutputRefresh();
  if (isNDI_ && ndi && VideoOutputFramePeriodNs(ndi) != 0) hz = ndiOutputRefresh();
  if (!(hz > 0)) hz = 0;
  r.refreshHz = hz;
  r.framePeriodMs = hz > 0 ? 1000.0 / hz : 0;
  const ZeloVideoOutputPtr counted = card ? card : ndi;
  if (screenType_ == kScreenTypeDisplay) {
    r.counterValid = 1;
    r.counter = screenStatus_.framecount;
  } else if (card) {
    r.counterValid = 1;
    r.counter = VideoOutputFramesSent(card);
    r.playbackStarted = VideoOutputClockStarted(card);
    r.lockToMaster = bmdGenlockLockToMaster_;
    r.rateCompatible = isBmdGenlockRateCompatible();
    r.activelyLocked = isBmdGenlockActivelyLocked();
    r.hardwareReferenceLocked = isBmdHardwareReferenceLocked();
  } else if (ndi) {
    r.counterValid = 1;
    // A network output shows its rate as the first counter, 59.94 rounded to 60, and the frames
    // sent as the second. Without a rate both show the frames sent.
    r.counter = hz > 0 ? static_cast<uint64_t>(std::llround(hz)) : VideoOutputFramesSent(ndi);
    r.secondCounterValid = 1;
    r.secondCounter = VideoOutputFramesSent(ndi);
    r.label = " NDI Send";
  }
  if (counted) {
    r.droppedSubmissions = VideoOutputDroppedSubmissions(counted);
    r.frameErrors = VideoOutputFrameErrors(counted);
    r.dropsPerSecond = VideoOutputDropsPerSecond(counted);
    r.errorsPerSecond = VideoOutputErrorsPerSecond(counted);
  }
  // The first match wins, so the order of the tests is the priority, not the code numbers. The
  // genlock tests go from the reference to the rate to the lock itself: a lost reference is
  // reported as such and not as a missing lock.
  if (!(hz > 0)) {
    r.statusCode = 1;
    r.statusText = "No Refresh";
  } else if (card && bmdGenlockLockToMaster_ && !BmdGenlockReferenceLocked()) {
    r.statusCode = 5;
    r.statusText = "Genlock Unhealthy";
  } else if (card && bmdGenlockLockToMaster_ && !r.rateCompatible) {
    r.statusCode = 6;
    r.statusText = "Rate Mismatch";
  } else if (card && bmdGenlockLockToMaster_ && !r.activelyLocked) {
    r.statusCode = 7;
    r.statusText = "Genlock Not Locked";
  } else if (r.errorsPerSecond != 0) {
    r.statusCode = 4;
    r.statusText = "Output Errors";
  } else if (card && r.dropsPerSecond != 0) {
    r.statusCode = 3;
    r.statusText = "Output Blocked";
  } else {
    r.statusCode = 0;
    r.statusText = "OK";
  }
  return r;
}

// ---- Capture-card and network-video set-up ----

void ZeloScreen::setupDeckLinkOutput(double* sw, double* sh) {
  // Looks up the card and its mode, checks support and creates the stream with its group and
  // genlock roles. If the card or the mode is missing, a default size still gives the window its
  // dimensions, the interface is dropped and the mix gets error -1. An unsupported mode is only
  // logged and set up all the same.
  if (bmdSyncGroup_ > 0) logBMDSyncGroupMembershipWithReason("setupScreen");
  const bool info = BmdGenlockShowInfo();
  displayKey_ = StringWithFormat("zelo_decklink_window_%x", static_cast<uint32_t>(decklinkUid_));
  std::string name;
  deckLinkOutput_ = FindDeckLinkOutputByID(decklinkUid_, &name, &deckLinkDevice_);
  if (info)
    LogPrintf("[BMDRECFG] createDecklinkOutputForUID mix=%d uid=%llu result=%p name='%s'\n", mixIndex_,
              static_cast<unsigned long long>(decklinkUid_), static_cast<void*>(deckLinkOutput_.get()),
              name.empty() ? "(null)" : name.c_str());
  deckLinkName_ = !name.empty() ? name : StringWithFormat("DeckLink [%03d]", mixIndex_);
  bool found = false;
  std::vector<DeckLinkDisplayMode> modes;
  if (deckLinkOutput_ && deckLinkOutput_->displayModes(&modes) == card::kOk) {
    for (const DeckLinkDisplayMode& m : modes) {
      if (m.mode != deckLinkFormat_) continue;
      deckLinkWidth_ = m.width;
      deckLinkHeight_ = m.height;
      *sw = m.width;
      *sh = m.height;
      notConnected_ = true;
      deckLinkRate_ = m.frameDuration;
      deckLinkTimeScale_ = m.timeScale;
      if (m.timeScale > 0 && m.frameDuration > 0) {
        // Multiplying before dividing keeps the precision: a duration of 1001 at a time scale of
        // 60000 gives 16,683,333 ns. Dividing first would give 0.
        deckLinkMachPeriod_ = static_cast<uint64_t>(m.frameDuration) * 1'000'000'000ull / m.timeScale;
      } else {
        deckLinkMachPeriod_ = kMissingDeckLinkPeriodNs;
        LogPrintf("[Outputs] mix %d: display mode '%.4s' has no frame rate (%lld / %lld), %llu ns a frame\n",
                  mixIndex_, FourCCText(m.mode).c_str(), static_cast<long long>(m.frameDuration),
                  static_cast<long long>(m.timeScale), static_cast<unsigned long long>(deckLinkMachPeriod_));
      }
      found = true;
      break;
    }
  }
  if (found) {
    deckLinkPixelFormat_ = kDeckLinkPixelFormat2vuy;
    bool supported = false;
    if (const card::Result r = deckLinkOutput_->doesSupportVideoMode(card::kConnectionUnspecified, deckLinkFormat_,
                                                                     deckLinkPixelFormat_, card::kConversionNone, 0,
                                                                     &supported))
      LogAtLevel(kLogWarning,
                 "[Outputs] Could not determine whether Blackmagic video mode is supported - result = %08x\n",
                 static_cast<uint32_t>(r));
    else if (!supported)
      LogAtLevel(kLogWarning, "[Outputs] Blackmagic video mode is not supported\n");
    const uint32_t previousMode = genlockDisplayMode();
    // The remembered mode is shared by the card screens and written at the end of this set-up, so
    // it may come from another card. When it differs, playback is stopped and the output disabled
    // before the stream is created in the new mode.
    if (previousMode != 0 && previousMode != deckLinkFormat_) {
      if (info)
        LogPrintf("[BMD Genlock] DeckLink mode change detected: '%.4s' -> '%.4s'\n", FourCCText(previousMode).c_str(),
                  FourCCText(deckLinkFormat_).c_str());
      (void)deckLinkOutput_->stopScheduledPlayback(0, nullptr, 0);
      (void)deckLinkOutput_->disableVideoOutput();
    }
    // A group only of two or more outputs locking to the master.
    uint32_t required = 0;
    if (bmdSyncGroup_ >= 1) bmdSyncConfiguredLockedMixRectMaskForGroup(bmdSyncGroup_, &required);
    // required receives the number of outputs in the group that lock to the master. With only one,
    // the stream is created outside any group, while bmdSyncGroup_ keeps the configured number for
    // SetVideoOutputSyncSlot below.
    const uint32_t group = bmdSyncGroup_ >= 1 && required >= 2 ? static_cast<uint32_t>(bmdSyncGroup_) : 0;
    if (group == 0) required = 0;
    if (info)
      LogPrintf("[BMDRECFG] createZeloVideoOutput ABOUT mix=%d deckLinkOutput=%p size=%dx%d fmt=0x%08x mode=0x%08x "
                "lockToMaster=%d master=%d syncGroup=%d\n",
                mixIndex_, static_cast<void*>(deckLinkOutput_.get()), deckLinkWidth_, deckLinkHeight_,
                deckLinkPixelFormat_, deckLinkFormat_, bmdGenlockLockToMaster_, bmdGenlockIsMaster_,
                static_cast<int>(group));
    ZeloVideoOutputPtr out = createZeloVideoOutput(
        kDeckLinkStream, deckLinkDevice_, deckLinkName_, static_cast<uint32_t>(std::max(deckLinkWidth_, 0)),
        static_cast<uint32_t>(std::max(deckLinkHeight_, 0)), kDeckLinkPixelFormat2vuy, deckLinkFormat_, 1, group,
        required);
    {
      std::lock_guard l(outputsMutex_);
      decklinkVideoOutput_ = out;
    }
    if (info)
      LogPrintf("[BMDRECFG] createZeloVideoOutput DONE mix=%d decklink_output=%p deckLinkOutput=%p\n", mixIndex_,
                static_cast<void*>(out.get()), static_cast<void*>(deckLinkOutput_.get()));
    SetVideoOutputVerbose(out, false);
    SetVideoOutputSyncSlot(out, static_cast<uint32_t>(bmdSyncGroup_));
    SetVideoOutputLockToMaster(out, bmdGenlockLockToMaster_);
    SetVideoOutputGenlockMaster(out, bmdGenlockIsMaster_);
    liveState_ = bmdGenlockLockToMaster_;
    liveStateValid_ = true;
    if (bmdSyncGroup_ < 1)
      setVideoOutputSyncGroupInfo(out, false, 0, 0);
    else
      updateRuntimeSchedulableBMDSyncGroupInfoForGroup(bmdSyncGroup_, "setupScreen create output");
    if (info)
      LogPrintf("[BMDRECFG] setVideoOutputBMDSyncGroup/UseGenlockMaster mix=%d decklink_output=%p syncGroup=%d "
                "lockToMaster=%d master=%d\n",
                mixIndex_, static_cast<void*>(out.get()), bmdSyncGroup_, bmdGenlockLockToMaster_, bmdGenlockIsMaster_);
    resetBMDScreenScheduleStateForRuntimeChange();
    if (!bmdGenlockIsMaster_) SetBmdGenlockClockRunning(false);
    SetGenlockDisplayMode(deckLinkFormat_);
    return;
  }
  const DeckLinkSize d = DefaultDeckLinkSize(deckLinkFormat_);
  *sw = deckLinkWidth_ = d.width;
  *sh = deckLinkHeight_ = d.height;
  deckLinkMachPeriod_ = kMissingDeckLinkPeriodNs;
  const std::string format = FourCCText(deckLinkFormat_);
  const std::optional<std::string> mixName = mix_ ? mix_->settings().name : std::nullopt;
  LogPrintf("Error in Blackmagic setup: decklink_uid %llu, decklink_format '%.4s' not found\n    for [%03d] %s\n",
            static_cast<unsigned long long>(decklinkUid_), format.c_str(), mixIndex_,
            mixName ? mixName->c_str() : "");
  if (!deckLinkOutput_)
    LogPrintf("    decklink_uid %llu device not found\n", static_cast<unsigned long long>(decklinkUid_));
  else
    LogPrintf("    decklink_format '%.4s' not valid\n", format.c_str());
  // The interface is of no use without its mode.
  deckLinkOutput_.reset();
  deckLinkDevice_.reset();
  if (mix_) mix_->setScreen_errors(-1);
}

void ZeloScreen::setupNetworkVideoOutput(double* sw, double* sh) {
  *sw = width_;
  *sh = height_;
  const std::string name = NdiStreamName(ZeloNdiSenderBaseName());
  // The early returns leave ndiVideoOutput_ as it was, without a new stream; endOutput submits
  // frames only when there is one.
  if (!NetworkVideoRuntimeAvailable()) {
    LogPrintf("[Outputs] mix %d: no network-video runtime, stream '%s' is not sent\n", mixIndex_, name.c_str());
    return;
  }
  // The rate of the display's current mode (the main display's without one).
  const DisplayTableEntry* e = DisplayEntryForId(fsDisplayID_);
  if (!e && !CurrentScreenInventory().displays.empty()) e = &CurrentScreenInventory().displays.front();
  const uint64_t period =
      NdiFramePeriodNs(e ? e->refresh : 0, GetIntPref("ndi_output_rate"), ZeloFrameDivision());
  const uint32_t format = GetIntPref("ndi_output_format") == 1 ? kVideoOutputNdiRGBA : kVideoOutputNdiUYVY;
  if (width_ == 0 || height_ == 0) {
    LogPrintf("[Outputs] mix %d: no surface, stream '%s' is not sent\n", mixIndex_, name.c_str());
    return;
  }
  ZeloVideoOutputPtr out = createZeloVideoOutput(kNDIStream, nullptr, name, width_, height_, format, period, 1, 0, 0);
  std::lock_guard l(outputsMutex_);
  ndiVideoOutput_ = std::move(out);
}

ZeloVideoOutputPtr ZeloScreen::decklinkOutput() const {
  std::lock_guard l(outputsMutex_);
  return decklinkVideoOutput_;
}

ZeloVideoOutputPtr ZeloScreen::ndiOutput() const {
  std::lock_guard l(outputsMutex_);
  return ndiVideoOutput_;
}

double ZeloScreen::ndiOutputRefresh() const {
  const uint64_t period = VideoOutputFramePeriodNs(ndiOutput());
  // Turns ns a frame into Hz: 16,683,333 gives about 59.94. A period of 0 means no known rate and
  // is passed on as 0.
  return period != 0 ? 1e9 / static_cast<double>(period) : 0;
}

QSizeF ZeloScreen::screenActualOutputSize() const {
  if (decklinkOutputActive()) return QSizeF(deckLinkWidth_, deckLinkHeight_);
  return QSizeF(width_, height_);
}

double ZeloScreen::deckLinkOutputRefresh() const {
  // deckLinkRate_ holds the mode's frame duration in time-scale units, so the time scale goes on
  // top: 60000 / 1001 gives about 59.94 Hz.
  return deckLinkRate_ != 0 ? static_cast<double>(deckLinkTimeScale_) / static_cast<double>(deckLinkRate_) : 0;
}

// ---- Identification overlay ----

ifx::Canvas* ZeloScreen::overlayContext() {
  if (overlayCanvas_) return overlayCanvas_.get();
  if (width_ == 0 || height_ == 0) return nullptr;
  std::int32_t status = 0;
  overlayBuffer_ = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, static_cast<int>(width_),
                                            static_cast<int>(height_), &status);
  if (!overlayBuffer_) {
    LogPrintf("[Outputs] mix %d: no overlay of %u x %u (%d)\n", mixIndex_, width_, height_, status);
    return nullptr;
  }
  // The buffer stays locked for as long as the canvas exists, since the canvas draws into it.
  // clearOverlayContext undoes the steps in reverse: canvas, lock, buffer.
  overlayBuffer_->lock();
  overlayCanvas_ = std::make_unique<ifx::Canvas>(*overlayBuffer_);
  if (!overlayCanvas_->valid()) {
    clearOverlayContext();
    return nullptr;
  }
  return overlayCanvas_.get();
}

void ZeloScreen::clearOverlayContext() {
  overlayCanvas_.reset();
  if (overlayBuffer_) overlayBuffer_->unlock();
  overlayBuffer_.reset();
}

void ZeloScreen::overlayChanged() {
  // Moving the write counter on marks the uploaded texture as out of date. It is needed after
  // drawing into the canvas; drawOverlay alone would keep showing the old picture.
  ++overlayWr_;
  drawOverlay();
}

void ZeloScreen::showOverlay(bool on) {
  showOverlay_ = on;
  drawOverlay();
}

void ZeloScreen::showOverlayOnAllScreens(bool on) {
  for (const ZeloScreenPtr& s : zeloScreens()) s->showOverlay(on);
}

void ZeloScreen::drawOverlay() {
  // The overlay needs a buffer, which only overlayContext makes, so switching it on before that
  // shows nothing. Dropping the texture here also means that the next visible draw uploads the
  // whole buffer again.
  if (fullScreen_ || !showOverlay_ || !overlayBuffer_ || !ZeloMetalDevice) {
    overlayTexture_.reset();
    if (window_) window_->SetOverlayTexture(nullptr);
    return;
  }
  // Uploads only when the counters differ or there is no texture. A texture that could not be made
  // is tried again at the next call, because the test looks at the pointer as well as the
  // counters.
  if (!overlayTexture_ || overlayRd_ != overlayWr_) {
    if (!overlayTexture_) {
      gpu::TextureDescriptor d;
      d.pixelFormat = gpu::kPixelFormatBGRA8;
      d.width = overlayBuffer_->width();
      d.height = overlayBuffer_->height();
      d.usage = gpu::kUsageShaderRead;
      overlayTexture_ = ZeloMetalDevice->newTexture(d);
      if (overlayTexture_) overlayTexture_->setLabel("ZeloScreen overlay");
    }
    if (overlayTexture_)
      overlayTexture_->replaceRegion(0, 0, overlayBuffer_->width(), overlayBuffer_->height(),
                                     overlayBuffer_->baseAddress(), overlayBuffer_->bytesPerRow());
    overlayRd_ = overlayWr_;
  }
  if (window_) window_->SetOverlayTexture(overlayTexture_);
}

// ---- Output copies ----

namespace {

// Alpha forced to 1 on the unpremultiplied colour.
constexpr const char* kOpaqueKernelLibrary = R"(
color_kernel vec4 zeloOpaqueCopy(Sample s) {
  vec3 c = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  return vec4(c, 1.0);
}
)";

// Built once for the process. A failure is logged once and stays null, and
// getOutputCopyImageOpaque then returns the copy with its alpha unchanged.
std::shared_ptr<const ifx::Kernel> OpaqueKernel() {
  static std::once_flag once;
  static std::shared_ptr<const ifx::Kernel> kernel;
  std::call_once(once, [] {
    std::string error;
    kernel = ifx::Kernel::fromLibrary(kOpaqueKernelLibrary, "zeloOpaqueCopy", &error);
    if (!kernel) LogPrintf("[Outputs] the opaque output copy is not available: %s\n", error.c_str());
  });
  return kernel;
}

}  // namespace

bool ZeloScreen::outputCopyImageValid() const {
  std::lock_guard l(textureMutex_);
  return ZeloMetalInUse && currTexture_ && isUpdating_.load() && active_;
}

ifx::Image ZeloScreen::getOutputCopyImage() const {
  gpu::TexturePtr t;
  {
    std::lock_guard l(textureMutex_);
    t = currTexture_;
  }
  if (!ZeloMetalInUse || !t || !isUpdating_.load() || !active_) return {};
  // The scaling sends y to -y and the translation adds the height: with 1080 rows, 0 goes to 1080
  // and 1080 to 0, so the turned image covers the same area.
  const double h = t->height();
  // Output images and filter images count their rows from opposite ends:
  // the copy is turned over.
  return ifx::Image::fromTexture(t->name(), t->width(), t->height(), t)
      .transformed(ifx::Affine::scale(1, -1).then(ifx::Affine::translation(0, h)));
}

ifx::Image ZeloScreen::getOutputCopyImageOpaque() const {
  const ifx::Image copy = getOutputCopyImage();
  if (!copy) return copy;
  const std::shared_ptr<const ifx::Kernel> k = OpaqueKernel();
  if (!k) return copy;
  // The kernel divides the colour by alpha, so 0.25 at alpha 0.5 becomes 0.5, and a pixel of alpha
  // 0 turns black. The crop holds the result to the copy's own extent.
  return k->apply(copy.extent(), {ifx::sampler(copy)}).cropped(copy.extent());
}

}  // namespace zelo
