#pragma once
// The output screens: one ZeloScreen per output mix of the mixes model, its
// window, its display link and its frame bookkeeping; the class-wide screen
// configuration (rebuilt on the main thread under gScreenLock and the
// output-context lock), the sync-screen choice whose display link opens the
// render gate, the arrangement of the output windows, and the Window menu.
//
// Threads: set-up, teardown, the rebuild, the arrangement and the menu run
// on the main thread. beginOutput and sampleStatus run on the render thread,
// endOutput in the screen's completion. The display-link callback runs on
// each link's thread and reads the sync display and the gate atomically.
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/RenderGate.h"
#include "outputs/model/MixRectangle.h"
#include "outputs/screens/HudScreen.h"
#include "outputs/screens/ZeloDisplayLink.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/ZeloVideoOutput.h"
#include "platform/imagefilter/Canvas.h"
#include "render/OutputScreens.h"

class QScreen;
class QWindow;
class QMenuBar;
struct ZeloMTLImage;

namespace zelo {

class ZeloOutputWindowMetal;
class ZeloScreen;
using ZeloScreenPtr = std::shared_ptr<ZeloScreen>;

inline constexpr float kInitialDefaultWindowScale = 0.25f;
inline constexpr uint32_t kNoScreenNumber = 0xFFFFFFFFu;   // "-1": no display-table entry
inline constexpr uint64_t kNoStatusPeriodNs = 23'809'524;  // 1/42 s
inline constexpr int32_t kStatusSampleMixes = 256;
inline constexpr uint64_t kReconfigureLeadNs = 900'000'000;
inline constexpr uint64_t kRebuildSettleNs = 250'000'000;
inline constexpr uint32_t kMaxSurfaceSidePixels = 16384;
inline constexpr int32_t kPlayerWindowMix = 1;

// What a completed output hands to its video outputs with the image: one
// record per endOutput, travelling with the frame.
struct OutputFrameInfo {
  uint64_t deckLinkFrameNumber = 0;
  uint64_t completionTime = 0;
  uint64_t outputFrameCount = 0;
  const void* frameIdentity = nullptr;
};

// Hooks into the application, registered at start-up (main thread).
struct ZeloScreenAppHooks {
  // The pending-reconfiguration time reaches the animation timer, which
  // rescans the displays and posts the check notification.
  std::function<void(uint64_t hostNs)> requestReconfiguration;
  std::function<bool()> isInFullScreenMode;
  std::function<bool()> applicationIsActive;
  std::function<void()> activateApplication;
  // The main window's title and its menu bar (the Window menu lives there).
  std::function<std::string()> mainWindowTitle;
  std::function<QMenuBar*()> menuBar;
};
void SetZeloScreenAppHooks(ZeloScreenAppHooks hooks);

// What the player-window screen needs of the clip player's window, registered
// by the player's window side. Without it a player-window screen is an
// ordinary window of its own.
struct ZeloPlayerWindowHooks {
  // The player's main window, and its preview box in that window's coordinates.
  std::function<QWindow*()> mainWindow;
  std::function<QRect()> previewBox;
  // Hands the player its output view, the content window and the frame the
  // player window takes.
  std::function<void(QWindow* view, QWindow* content, const QRect& frame)> setOpenGLView;
  std::function<void()> windowDidResize;
  std::function<void()> cleanup;
};
void SetZeloPlayerWindowHooks(ZeloPlayerWindowHooks hooks);
inline constexpr const char* kPlayerWindowPositionKey = "zelo_player_window_position";

class ZeloScreen final : public ZeloOutputScreen, public std::enable_shared_from_this<ZeloScreen> {
 public:
  // Enters the live list (init).
  static ZeloScreenPtr create();
  ~ZeloScreen() override;
  ZeloScreen(const ZeloScreen&) = delete;
  ZeloScreen& operator=(const ZeloScreen&) = delete;

  // ---- Set-up and teardown ----
  void setupWithMixRectangle(const std::shared_ptr<MixRectangle>& mix);
  void setupScreen();
  // The size of a capture-card or network-video screen (setupScreen).
  void setupDeckLinkOutput(double* width, double* height);
  void setupNetworkVideoOutput(double* width, double* height);
  void start() {}
  void stopAndTerminate();
  void cleanup();
  bool screenIsTearingDown() const override { return tearingDown_.load(); }
  void screenBeginTeardown() { tearingDown_.store(true); }
  void signalThreadTerm() { threadTerm_.store(true); }
  bool updateScreenConfiguration() const { return true; }
  // The surface no longer matches the mix.
  bool needsReconfiguration() const;

  // ---- Window ----
  void enterFullscreen(bool on);
  void setWindowScale(float scale);
  float windowScale() const { return windowScale_; }
  void updateMixName();
  void updateWindowTitle();
  static std::string refreshRateString(int index);
  void setFitMode(int32_t mode);
  int32_t fitMode() const { return fitMode_; }
  bool fsCursorRect(QRectF* out) const;
  // The player's window was resized (the player forwards it).
  void windowDidResize();
  QWindow* contentWindow() const { return contentWindow_.get(); }

  // ---- ZeloOutputScreen ----
  int32_t mixIndex() const override { return mixIndex_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  bool isUpdating() const override { return isUpdating_.load(); }
  void beginOutput(ZeloRenderingPass* pass) override;
  mglContext* mgl_context() override { return mglContext_; }
  gpu::TexturePtr curr_mtl_texture() override;
  void* Hud() const override { return hud_; }
  void setHud(void* hud) override { hud_ = hud; }
  int32_t currHud() const override { return currHud_; }
  void setCurrHud(int32_t page) override { currHud_ = page; }
  void setHudObject(std::shared_ptr<ZeloTextBuffer> grid) override;
  void endOutput(mglContextProgress* completion) override;
  void sampleStatus() override;

  // ---- Identification overlay ----
  // The screen-sized bitmap the identification card is drawn into, made on
  // first use (null when the surface has no size).
  ifx::Canvas* overlayContext();
  const ifx::PixelBufferRef& overlayBuffer() const { return overlayBuffer_; }
  void clearOverlayContext();
  // A drawing into the overlay is finished: the window shows it next.
  void overlayChanged();
  void showOverlay(bool on);
  static void showOverlayOnAllScreens(bool on);
  bool overlayShown() const { return showOverlay_; }
  // Hands the overlay to the window while not full screen, else takes it back.
  void drawOverlay();

  // ---- Copies of the last output frame (the copy-output media) ----
  bool outputCopyImageValid() const override;
  ifx::Image getOutputCopyImage() const override;
  ifx::Image getOutputCopyImageOpaque() const override;

  // ---- Capture-card and network-video outputs ----
  bool matchesDecklink_uid(uint64_t uid) const { return isDeckLink_ && decklinkUid_ == uid; }
  bool decklinkOutputActive() const { return isDeckLink_ && deckLinkOutput_ != nullptr; }
  const std::string& deckLinkName() const { return deckLinkName_; }
  QSizeF screenActualOutputSize() const;
  double deckLinkOutputRefresh() const;
  uint64_t deckLinkMachPeriod() const { return deckLinkMachPeriod_; }
  // 1e9 / the network stream's frame period; 0 without one.
  double ndiOutputRefresh() const;
  const std::string& display_key() const { return displayKey_; }
  // The screen's video output streams (null without).
  ZeloVideoOutputPtr decklinkOutput() const;
  ZeloVideoOutputPtr ndiOutput() const;

  // ---- Sync groups and genlock (capture-card screens) ----
  int32_t bmdSyncGroup() const { return bmdSyncGroup_; }
  bool bmdGenlockLockToMaster() const { return bmdGenlockLockToMaster_; }
  bool bmdGenlockLockToMasterLiveState() const { return liveState_; }
  bool bmdGenlockLockToMasterLiveStateValid() const { return liveStateValid_; }
  bool isConfiguredBMDSyncGroupMemberForGroup(int32_t group) const;
  bool isActiveBMDSyncGroupMemberForGroup(int32_t group) const;
  bool isSchedulableBMDSyncGroupMemberForGroup(int32_t group) const;
  void applyGenlockRuntimeConfiguration();
  int32_t bmdSyncGroupMixIndex() const;
  bool isBmdGenlockMaster() const { return bmdGenlockIsMaster_; }
  bool isBmdGenlockAttemptLockToMaster() const;
  bool isBmdGenlockActivelyLocked() const;
  bool isBmdGenlockRateCompatible() const;
  bool isBmdHardwareReferenceLocked() const;
  // For every mix 1 to 255 that is a capture-card output of the group and
  // locks to the master: the count, and the use masks of their screens.
  static uint32_t bmdSyncConfiguredLockedMixRectMaskForGroup(int32_t group, uint32_t* requiredCount);
  static void resetScheduledPlaybackForBMDSyncGroup(int32_t group, const char* reason);
  static void updateRuntimeSchedulableBMDSyncGroupInfoForGroup(int32_t group, const char* reason);
  static void logBMDSyncGroupMembershipWithReason(const char* reason);
  // The mix numbers, "1,2,3", in a 256-byte buffer: a number that does not
  // fit ends the list.
  static std::string bmdSyncGroupMemberList(const std::vector<int32_t>& mixes);
  // Main thread: every capture-card screen re-applies its mix's settings.
  static void updateGenlockRuntimeState();
  static void resetBMDScreenScheduleStateForRuntimeChange();
  // The frame counter of the capture-card outputs (the schedule statistics).
  static uint64_t deckLinkOutputFrameCounter();
  // The display mode the last capture-card screen was set up with.
  static uint32_t genlockDisplayMode();

  // ---- Statistics ----
  const ScreenStatus& screenStatus() const { return screenStatus_; }
  OutputTimingHUDStats outputTimingHUDStats() const;
  OutputHUDStats outputHUDStats() const;
  // The record the last endOutput filled (travels with the image).
  OutputFrameInfo lastOutputFrameInfo() const;
  uint64_t outputTimingFrameStartHW() const { return frameStartHW_.load(); }
  uint64_t outputTimingRenderCompleteHW() const { return completeHW_.load(); }
  uint64_t outputTimingRenderDurationHW() const { return durationHW_.load(); }
  uint32_t outputTimingRenderCompleteCount() const { return completeCount_.load(); }
  void setOutputTimingRenderBeginHW(uint64_t t) { beginHW_.store(t); }

  // ---- Accessors ----
  const std::shared_ptr<MixRectangle>& mixRect() const { return mix_; }
  int32_t screenType() const { return screenType_; }
  uint32_t screen_number() const { return screenNumber_; }
  uint32_t fsDisplayID() const { return fsDisplayID_; }
  bool not_connected() const { return notConnected_; }
  bool sync_screen() const { return syncScreen_; }
  bool isSyncScreen() const { return isSyncScreen_.load(); }
  void setIsSyncScreen(bool on) { isSyncScreen_.store(on); }
  bool fullScreen() const { return fullScreen_; }
  bool active() const { return active_; }
  bool player_window() const { return playerWindow_; }
  bool isDecklink() const { return isDeckLink_; }
  bool isNDI() const { return isNDI_; }
  uint32_t useMask() const { return useMask_; }
  float mix_wscale() const { return mixWScale_; }
  const std::string& mixName() const { return mixName_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& windowTitle() const { return windowTitle_; }
  QRectF bounds() const { return bounds_; }
  ZeloOutputWindowMetal* metalWindow() const { return window_; }
  ZeloDisplayLink* zeloDisplayLink() const { return displayLink_; }
  void setZeloDisplayLink(ZeloDisplayLink* link) { displayLink_ = link; }
  std::string description() const;

  // ---- Class operations ----
  static std::vector<ZeloScreenPtr> zeloScreens();
  static std::vector<ZeloScreenPtr> activeScreens();
  static void prepareZeloScreens();
  // The gate: called with the context record of the sync display's link.
  using RenderGateCallback = void (*)(const DisplayLinkTiming&);
  static void setCallback(RenderGateCallback callback, int ident, void* refcon);
  static void updateScreenConfigurations();
  // Cards on every capture-card screen, numbered in screen order.
  static void drawIdentificationCards();
  static void killScreens(std::vector<ZeloScreenPtr>& screens);
  static void checkScreenConfigurations();
  static void selectSyncScreen();
  static void enableDisplayLinkForScreen(ZeloScreen& screen);
  static bool displayLinkCallback(ZeloDisplayLink& link, const DisplayTimeStamp& stamp,
                                  DisplayLinkContext& context);
  static uint32_t syncDisplay();
  static ZeloDisplayLink* displayLinkForDisplay(uint32_t displayId);
  static ZeloDisplayLink* fallbackDisplayLink();
  static bool isUpdatingConfiguration();
  static uint64_t pendingReconfigurationTime();
  static void clearPendingReconfiguration();
  // Sets the pending-reconfiguration time unless one is pending (then the
  // time stays), and tells the application: true when this call set it.
  static bool requestReconfigurationAt(uint64_t hostNs);
  // A capture card came or went: the first screen using it has the screens
  // rescanned about 1 s later (the card's notification thread).
  static void deckLinkDeviceChanged(uint64_t deviceId);
  // Arrangement and full screen.
  static void setDefaultWindowScale(float scale);
  static float defaultWindowScale();
  static void arrangeScreensWithTopLeftOrigin(int32_t group, double x, double y);
  // Where the arrangement puts this screen's window with the group's
  // origin at (x, y) of the main display's visible frame: its mix's world
  // position (offset included) scaled by the window scale.
  QPoint arrangedWindowPosition(double x, double y) const;
  static void windowDidMove(QWindow* window);
  static void goFullscreenOnAllDisplays(bool on);
  static bool allFullScreen();
  static void updateHideInFullscreen();
  static void updateForceUpdateInFullscreen();
  static ZeloScreenPtr isMouseInAnyFullScreen(const QPointF& mouse);
  static QScreen* FindNSScreenForDisplayID(uint32_t displayId, bool* isFirst = nullptr);
  // The display an output window belongs to: the display of its screen's
  // full-screen display id; once a screen of that window is full screen,
  // the answer found before it stands. None for a window no screen shows.
  static QScreen* findScreenForOutputWindow(const QWindow* window);
  static void setKeyDelegate(std::function<bool(int key, Qt::KeyboardModifiers)> delegate);
  static void showWindows(bool on);
  // Quit: the player window's frame goes into the user defaults.
  static void SavePlayerWindowPosition();
  // The player window's resize reaches its screens.
  static void playerWindowDidResize();
  static bool playerWindowPlaced();
  static void resetPlayerWindowPlacement();
  // Quit: every screen goes, the display links stop.
  static void shutdownAll();
  // The ids the shell uses to render the frames of every screen; for tests.
  static uint64_t outputFrameCount();

 private:
  ZeloScreen();
  void clearTiming();
  void setupPlayerWindow(double width, double height);
  void attachToPlayerWindow(double width, double height);
  void setCurrentTexture(gpu::TexturePtr texture);

  std::shared_ptr<MixRectangle> mix_;
  int32_t mixIndex_ = 0;
  int32_t screenType_ = kScreenTypeDisplay;
  std::string mixName_, displayName_, windowTitle_;
  double titleWidth_ = 0, titleHeight_ = 0;
  std::string displayKey_;
  uint32_t screenNumber_ = kNoScreenNumber;
  uint32_t fsDisplayID_ = 0;
  uint64_t screenUid_ = 0;
  std::string screenUuid_;
  bool notConnected_ = false;
  uint32_t width_ = 0, height_ = 0;
  float surfaceScale_ = 0;
  double glWidth_ = 0, glHeight_ = 0;
  float mixWScale_ = 1, windowScale_ = kInitialDefaultWindowScale;
  float screenRotation_ = 0;
  int32_t orientation_ = 0;
  int32_t fitMode_ = 0;
  bool flipScreen_ = false;
  QRectF bounds_;
  std::atomic<bool> ctxChanged_{false}, reCalcVTXA_{false};
  bool isDeckLink_ = false, isNDI_ = false, playerWindow_ = false, syncScreen_ = false;
  std::atomic<bool> isSyncScreen_{false};
  bool updateFs_ = false, hideInFullscreen_ = false, fullScreen_ = false, active_ = false;
  std::atomic<bool> isUpdating_{false}, tearingDown_{false}, threadTerm_{false};
  uint32_t useMask_ = 0;

  // Main thread sets it; endOutput reads it under windowMutex_ from its
  // completion, beginOutput under the output-context lock.
  ZeloOutputWindowMetal* window_ = nullptr;
  std::mutex windowMutex_;
  ZeloMTLImage* image_ = nullptr;
  // Written by beginOutput; read by the copy-output media on their thread.
  mutable std::mutex textureMutex_;
  gpu::TexturePtr currTexture_;
  mglContext* mglContext_ = nullptr;
  void* hud_ = nullptr;
  int32_t currHud_ = 0;
  std::mutex hudMutex_;
  std::shared_ptr<ZeloTextBuffer> hudObject_;
  ZeloDisplayLink* displayLink_ = nullptr;

  // Capture-card output (none without a card).
  uint64_t decklinkUid_ = 0;
  uint32_t deckLinkFormat_ = 0;
  DeckLinkDevicePtr deckLinkDevice_;
  DeckLinkOutputDevicePtr deckLinkOutput_;
  int32_t bmdSyncGroup_ = 0;
  bool bmdGenlockIsMaster_ = false, bmdGenlockLockToMaster_ = false;
  bool liveState_ = false, liveStateValid_ = false;
  // The video output streams: set up and deleted on the main thread, fed by
  // endOutput from the frame's completion.
  mutable std::mutex outputsMutex_;
  ZeloVideoOutputPtr decklinkVideoOutput_, ndiVideoOutput_;
  std::string deckLinkName_;
  int32_t deckLinkWidth_ = 0, deckLinkHeight_ = 0;
  int64_t deckLinkRate_ = 0, deckLinkTimeScale_ = 0;
  uint64_t deckLinkMachPeriod_ = 0;
  uint32_t deckLinkPixelFormat_ = 0;

  // The player window's content window (player-window screens).
  std::unique_ptr<QWindow> contentWindow_;

  // Identification overlay (main thread).
  ifx::PixelBufferRef overlayBuffer_;
  std::unique_ptr<ifx::Canvas> overlayCanvas_;
  gpu::TexturePtr overlayTexture_;
  bool showOverlay_ = false;
  int32_t overlayWr_ = 0, overlayRd_ = 0;

  // Timing (render thread and completions).
  std::atomic<uint64_t> beginHW_{0}, frameStartHW_{0}, completeFrameStartHW_{0}, completeHW_{0};
  std::atomic<uint64_t> durationHW_{0}, durationMaxHW_{0}, frameNumber_{0};
  std::atomic<uint32_t> completeCount_{0};
  ScreenStatus screenStatus_;
  bool clearStats_ = false;
  mutable std::mutex frameInfoMutex_;
  OutputFrameInfo frameInfo_;
};

// The screen master: the one observer of the configuration notifications,
// and the Window menu.
class ZeloScreenMasterClass {
 public:
  static ZeloScreenMasterClass& instance();
  static bool exists();
  void checkScreenConfigs();
  void updateWindowTitles() { rescanWindowsMenu(); }
  void updateWindowHideInFullscreen() { ZeloScreen::updateHideInFullscreen(); }
  void updateWindowForceUpdateInFullscreen() { ZeloScreen::updateForceUpdateInFullscreen(); }
  // Numbers the Window menu: the main window Ctrl+0, then each output window
  // found there Ctrl+1, Ctrl+2, … in screen order.
  static void rescanWindowsMenu();
  void setFocus(QWindow* window) { focus_ = window; }
  QWindow* focus() const { return focus_; }
  uint64_t checks() const { return checks_.load(); }

 private:
  ZeloScreenMasterClass();
  QWindow* focus_ = nullptr;
  std::atomic<uint64_t> checks_{0};
};

inline constexpr const char* kZeloScreenUpdateNameNotification = "ZeloScreenUpdateNameNotification";
inline constexpr const char* kZeloScreenUpdateHideInFullscreenNotification =
    "kZeloScreenUpdateHideInFullscreenNotification";
inline constexpr const char* kZeloScreenUpdateForceUpdateInFullscreenNotification =
    "kZeloScreenUpdateForceUpdateInFullscreenNotification";
inline constexpr const char* kWindowMenuTitle = "Window";

// Registers the screens with the render core (its hooks) and the output
// windows' key and move handlers.
void InstallZeloScreens();

}  // namespace zelo
