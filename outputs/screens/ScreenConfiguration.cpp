// The class-wide side of the output screens: the live list, the rebuild, the
// sync-screen choice and the display links, the arrangement of the windows
// and the screen master with its Window menu.
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <algorithm>
#include <thread>

#include "app/ScreenInventory.h"
#include "app/ScreenLock.h"
#include "app/WindowMenu.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "outputs/screens/CursorManager.h"
#include "outputs/screens/IdentificationCard.h"
#include "outputs/screens/ZeloScreen.h"
#include "platform/NotificationCenter.h"
#include "render/windows/OutputWindow.h"

namespace zelo {
namespace {

// Keeps the list of live output screens and rebuilds it whole: the old screens are stopped, each
// screen mix gets a new one, and one screen is chosen whose display link opens the render gate.
// Links are shared by display id and outlive the screens, so a rebuild starts them again instead
// of making new ones. The list, the links and the app hooks are each guarded by a mutex, and the
// values a link reads while ticking are atomics. Window placement and full-screen state have no
// lock. Most class-wide calls work on a copy of the list, so they may call into a screen without
// holding its mutex.
std::mutex gLiveMutex;
std::vector<ZeloScreenPtr> gLive;
std::atomic<float> gDefaultWindowScale{kInitialDefaultWindowScale};
// Set during a rebuild and during shutdownAll. A rebuild asked for while it is set only raises
// gRebuildAgain.
std::atomic<bool> gUpdating{false};
std::atomic<bool> gRebuildAgain{false};
// The display whose link may open the gate; 0 means that no link may.
std::atomic<uint32_t> gSyncDisplay{0};
std::atomic<ZeloScreen::RenderGateCallback> gGate{nullptr};
void* gGateRefcon = nullptr;
// Links by display id: made on demand, kept for the life of the process.
std::mutex gLinksMutex;
// Screens are handed raw pointers to these links, so an entry is stopped and started again but not
// erased.
std::map<uint32_t, std::unique_ptr<ZeloDisplayLink>> gLinks;
// Drives the gate from the main display when no mix screen qualifies as sync screen.
std::unique_ptr<ZeloDisplayLink> gFallback;
bool gConfiguredOnce = false;
// Host time in ns of the reconfiguration asked for, 0 when there is none.
std::atomic<uint64_t> gPendingReconfiguration{0};
std::mutex gAppHooksMutex;
ZeloScreenAppHooks gAppHooks;
ZeloScreenMasterClass* gMaster = nullptr;
std::vector<ScopedObserver> gMasterObservers;
// True while a layout moves windows, so a move event delivered inside it does not start another
// layout.
bool gArranging = false;
// Where the last layout put each window: the move events of the layout
// itself (delivered later by some platforms) start no new layout.
std::map<QWindow*, QPoint> gPlaced;
bool gAllFullScreen = false;

std::function<bool(int, Qt::KeyboardModifiers)> gKeyDelegate;

// Returns a copy, so a hook is called after the mutex is released and may itself install new hooks
// without a deadlock.
ZeloScreenAppHooks AppHooks() {
  std::lock_guard l(gAppHooksMutex);
  return gAppHooks;
}

// The period is rounded to the nearest ns: 60 Hz gives 16666667. A display that is not in the
// table, or has no refresh rate, gets the headless period.
uint64_t PeriodForDisplay(uint32_t displayId) {
  for (const DisplayTableEntry& e : CurrentScreenInventory().displays)
    if (e.displayId == displayId && e.refresh > 0) return static_cast<uint64_t>(1e9 / e.refresh + 0.5);
  return kHeadlessRefreshPeriodNs;
}

// The main display: the primary screen, first in the table.
uint32_t MainDisplayId() {
  const ScreenInventory& inv = CurrentScreenInventory();
  // An empty table gives 1 and not 0, because 0 stands for no display throughout this code.
  return inv.displays.empty() ? 1u : inv.displays.front().displayId;
}

std::string LinkThreadName(uint32_t displayId) {
  return StringWithFormat("ZeloDisplayLink %u", displayId);
}

}  // namespace

// Set by the timer's rescan: a player-window screen shows its content window.
bool gShowWindowsFlag = false;

// Must be held while LiveScreens() is used, since that hands out the list itself and not a copy.
std::mutex& LiveScreensMutex() {
  return gLiveMutex;
}
std::vector<ZeloScreenPtr>& LiveScreens() {
  return gLive;
}
// Turns true with the first rebuild that had a mix to show, and stays true even if a later one
// leaves no screens.
bool ScreenConfiguredOnce() {
  return gConfiguredOnce;
}
void EnsureScreenMaster() {
  (void)ZeloScreenMasterClass::instance();
}

// The application's own answer, when it supplies one, takes precedence over the flag kept here.
bool ZeloScreenFullScreenMode() {
  const ZeloScreenAppHooks h = AppHooks();
  return h.isInFullScreenMode ? h.isInFullScreenMode() : gAllFullScreen;
}

void SetZeloScreenAppHooks(ZeloScreenAppHooks hooks) {
  std::lock_guard l(gAppHooksMutex);
  gAppHooks = std::move(hooks);
}

// The copy holds its own pointers, so a caller can go on walking it while a rebuild takes screens
// out of the live list.
std::vector<ZeloScreenPtr> ZeloScreen::zeloScreens() {
  std::lock_guard l(gLiveMutex);
  return gLive;
}

std::vector<ZeloScreenPtr> ZeloScreen::activeScreens() {
  std::vector<ZeloScreenPtr> out;
  for (const ZeloScreenPtr& s : zeloScreens())
    if (s->fsDisplayID() != 0) out.push_back(s);
  return out;
}

void ZeloScreen::prepareZeloScreens() {
  EnsureScreenMaster();
}

void ZeloScreen::setCallback(RenderGateCallback callback, int, void* refcon) {
  LogPrintf("ZeloScreen setCallback %p\n", reinterpret_cast<void*>(callback));
  gGateRefcon = refcon;
  gGate.store(callback);
  // Choosing again also starts the links of the present screens, or the fallback, so the new gate
  // has a ticking source without waiting for a rebuild.
  selectSyncScreen();
}

uint32_t ZeloScreen::syncDisplay() {
  return gSyncDisplay.load();
}
bool ZeloScreen::isUpdatingConfiguration() {
  return gUpdating.load();
}
uint64_t ZeloScreen::pendingReconfigurationTime() {
  return gPendingReconfiguration.load();
}
void ZeloScreen::clearPendingReconfiguration() {
  gPendingReconfiguration.store(0);
}

// The first request stands until it is cleared or a rebuild begins: after a request for 500, one
// for 900 returns false and 500 remains. A time of 0 is refused because it would read as no
// request.
bool ZeloScreen::requestReconfigurationAt(uint64_t hostNs) {
  uint64_t none = 0;
  if (hostNs == 0 || !gPendingReconfiguration.compare_exchange_strong(none, hostNs)) return false;
  if (auto hook = AppHooks().requestReconfiguration) hook(hostNs);
  return true;
}

void ZeloScreen::deckLinkDeviceChanged(uint64_t deviceId) {
  for (const ZeloScreenPtr& s : zeloScreens())
    if (s->matchesDecklink_uid(deviceId)) {
      // One request is enough however many screens use the device, since a rebuild replaces them
      // all.
      requestReconfigurationAt(HostTimeNs());
      return;
    }
}

// Only looks up: a display that no screen has been enabled on gives null.
ZeloDisplayLink* ZeloScreen::displayLinkForDisplay(uint32_t displayId) {
  std::lock_guard l(gLinksMutex);
  auto it = gLinks.find(displayId);
  return it == gLinks.end() ? nullptr : it->second.get();
}

ZeloDisplayLink* ZeloScreen::fallbackDisplayLink() {
  return gFallback.get();
}

// Handles one tick of one link, whose running state is kept in cx. The sync link passes its time
// and period on to the gate; the other links only keep their timing and statistics up to date.
bool ZeloScreen::displayLinkCallback(ZeloDisplayLink& link, const DisplayTimeStamp& stamp,
                                     DisplayLinkContext& cx) {
  // 1. The host time in ns (the clock is nanoseconds already).
  const uint64_t t = stamp.hostTime;
  const uint64_t last = cx.frame_time.load(std::memory_order_relaxed);
  // The first tick has nothing to measure from and leaves the period as it was. Ticks at
  // 1000000000 and 1016666667 give 16666667.
  if (last != 0) cx.frame_period.store(t - last, std::memory_order_relaxed);
  cx.frame_time.store(t, std::memory_order_relaxed);
  // 2.
  if (stamp.videoRefreshPeriod != cx.hw_nominal_period || stamp.videoTimeScale != cx.hw_timescale) {
    // A zero timescale is reported as 0 ms to avoid the division. A period of 1001 at a timescale
    // of 60000 comes to about 16.683 ms.
    const double ms = stamp.videoTimeScale
                          ? static_cast<double>(stamp.videoRefreshPeriod) * 1000.0 / stamp.videoTimeScale
                          : 0.0;
    LogPrintf("ZeloScreen for mix[%03d] refresh rate %0.10f (%lld / %d)\n", cx.mix_index, ms,
              static_cast<long long>(stamp.videoRefreshPeriod), static_cast<int>(stamp.videoTimeScale));
    // Remembering both values keeps the log to one line per change and not one per tick.
    cx.hw_timescale = stamp.videoTimeScale;
    cx.hw_nominal_period = stamp.videoRefreshPeriod;
  }
  // 3.
  if (cx.stats) {
    ScreenStatus& s = link.liveStats();
    s.hw_framecount += 1;
    s.hw_time = stamp.hostTime;
    s.interlaced = (stamp.flags & (kTimeStampTopField | kTimeStampBottomField)) != 0;
    // This is the inverse ratio, so 60000 over 1001 gives about 59.94 Hz; a zero period gets the
    // constant instead of a division by zero.
    s.refresh_freq = stamp.videoRefreshPeriod == 0 ? kNoRefreshRateHz
                                                   : static_cast<double>(stamp.videoTimeScale) /
                                                         static_cast<double>(stamp.videoRefreshPeriod);
    // Published after all the fields are written, so they go out as one set.
    link.publishStats();
  }
  // 4. Only the sync display opens the gate.
  const uint32_t sync = gSyncDisplay.load();
  // The id was read once, so both tests use the same value even if a rebuild zeroes it meanwhile.
  if (sync != 0 && sync == cx.display_id)
    if (RenderGateCallback gate = gGate.load())
      gate({cx.frame_time.load(std::memory_order_relaxed), cx.frame_period.load(std::memory_order_relaxed)});
  return true;
}

// Screens on the same display share one link. The first of them makes it and gives it its mix
// index; later ones just receive the pointer. The mutex is held from the search to the insertion,
// so a display cannot end up with two links.
void ZeloScreen::enableDisplayLinkForScreen(ZeloScreen& screen) {
  const uint32_t id = screen.fsDisplayID();
  if (id == 0) return;
  std::lock_guard l(gLinksMutex);
  auto it = gLinks.find(id);
  if (it == gLinks.end()) {
    LogPrintf("setting up displayLink %s (%d)\n", screen.mixName().c_str(), id);
    auto link = std::make_unique<ZeloDisplayLink>();
    link->setDisplay_id(id);
    // The context and the callback are filled in before start, because ticks may arrive as soon as
    // the link runs.
    link->contextData()->display_id = id;
    link->contextData()->mix_index = screen.mixIndex();
    link->setOutputCallback(&ZeloScreen::displayLinkCallback);
    link->start(PeriodForDisplay(id), LinkThreadName(id));
    it = gLinks.emplace(id, std::move(link)).first;
  } else {
    // A link stopped with every screen (shutdownAll) ticks again for the
    // display's next screen; a running one carries on.
    it->second->start(PeriodForDisplay(id), LinkThreadName(id));
  }
  screen.setZeloDisplayLink(it->second.get());
}

// Mix 0 and screens without a display are passed over. A screen flagged as sync screen beats one
// that is not, and between equals the lower mix index wins: with mix 1 unflagged and mixes 4 and 3
// flagged, the choice goes from 1 to 4 to 3. With no candidate at all the main display's fallback
// link takes over.
void ZeloScreen::selectSyncScreen() {
  ZeloScreenPtr choice;
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (s->mixIndex() == 0 || s->fsDisplayID() == 0) continue;
    if (!choice) {
      choice = s;
      continue;
    }
    const uint32_t c = static_cast<uint32_t>(choice->mixIndex()), n = static_cast<uint32_t>(s->mixIndex());
    const bool replace = choice->sync_screen() ? (s->sync_screen() && n < c) : (s->sync_screen() || n < c);
    if (replace) choice = s;
  }
  LogPrintf("sync_screen %s %d:%d\n", choice ? choice->description().c_str() : "(null)",
            choice ? choice->mixIndex() : 0, choice ? choice->fsDisplayID() : 0);
  // Done before the sync display is stored, so the link that has to open the gate already exists
  // and has been started.
  for (const ZeloScreenPtr& s : zeloScreens()) enableDisplayLinkForScreen(*s);
  LogPrintf("setSyncScreenWithZeloScreen %p\n", static_cast<void*>(choice.get()));
  for (const ZeloScreenPtr& s : zeloScreens()) s->setIsSyncScreen(false);
  if (choice) {
    // The fallback may sit on the very display now chosen; left running, it would pass the same id
    // test and open the gate a second time per refresh.
    if (gFallback) gFallback->stop();
    gSyncDisplay.store(choice->fsDisplayID());
    choice->setIsSyncScreen(true);
  } else {
    const uint32_t main = MainDisplayId();
    // Made once and then reused with the display id it was given here.
    if (!gFallback) {
      gFallback = std::make_unique<ZeloDisplayLink>();
      gFallback->setDisplay_id(main);
      gFallback->contextData()->display_id = main;
    }
    gSyncDisplay.store(gFallback->display_id());
    gFallback->setOutputCallback(&ZeloScreen::displayLinkCallback);
    gFallback->start(PeriodForDisplay(gFallback->display_id()), LinkThreadName(gFallback->display_id()));
    LogPrintf("  no display selected, using CGMainDisplayID: %d\n", gFallback->display_id());
  }
}

// Works in two passes: every screen leaves the live list and is signalled before the first one is
// stopped, so their threads can wind down side by side. The caller's list is emptied at the end.
void ZeloScreen::killScreens(std::vector<ZeloScreenPtr>& screens) {
  for (const ZeloScreenPtr& s : screens) {
    LogPrintf("  removing screen for mix %d\n", s->mixIndex());
    {
      // Held for the erase alone, so the calls into the screen run without the list locked.
      std::lock_guard l(gLiveMutex);
      gLive.erase(std::remove(gLive.begin(), gLive.end(), s), gLive.end());
    }
    s->signalThreadTerm();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (const ZeloScreenPtr& s : screens) {
    // The entry is keyed by the window's address. Left behind, it could be taken for the placement
    // of a later window allocated at the same address.
    if (s->metalWindow()) gPlaced.erase(s->metalWindow()->Window());
    s->stopAndTerminate();
    s->cleanup();
  }
  screens.clear();
}

// Cards are numbered from 0 in list order, counting only capture-card screens that have a canvas
// to draw on.
void ZeloScreen::drawIdentificationCards() {
  int n = 0;
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->isDecklink()) continue;
    ifx::Canvas* canvas = s->overlayContext();
    if (!canvas) continue;  // no card, no number used
    const MixSettings m = s->mixRect() ? s->mixRect()->settings() : MixSettings{};
    // For a rect of 1920 by 1080 the text after the format code reads 1920x1080.
    const std::string line = StringWithFormat("%s - %.0fx%.0f ", FourCCText(m.decklink_format).c_str(),
                                              m.rect.width, m.rect.height);
    DrawIdentificationCard(*canvas, n, s->deckLinkName(), line);
    s->overlayChanged();
    ++n;
  }
}

// The order matters: the gate is closed first, then gScreenLock and the output contexts are
// locked, the old screens go, the new ones are made and a sync screen is chosen. The screen lock
// is released before the cards are drawn, while the output contexts stay locked until the drawing
// is done.
void ZeloScreen::updateScreenConfigurations() {
  // Closing an output window runs a nested event loop whose timers may ask
  // for another rebuild: that one runs once this one has finished.
  if (gUpdating.exchange(true)) {
    gRebuildAgain.store(true);
    return;
  }
  ZeloSetScreensReconfiguring(true);
  // Cleared at the start and not at the end, so a request that arrives during the rebuild is still
  // recorded.
  gPendingReconfiguration.store(0);
  // The window that had the focus gets it back once its screen is rebuilt.
  QWindow* key = qGuiApp ? QGuiApplication::focusWindow() : nullptr;
  LogLine("\nupdateScreenConfigurations:start");
  std::unique_lock screens(gScreenLock);
  gSyncDisplay.store(0);  // no gate ticks from here until a new sync screen
  // A tick that read the old sync display just before the store has this long to finish.
  WaitUntilHostTimeNs(HostTimeNs() + kRebuildSettleNs);
  ZeloScreenMasterClass::instance().setFocus(nullptr);

  // Taken before the old screens go, because the focus search below needs to know which mixes will
  // have a screen again.
  std::vector<std::shared_ptr<MixRectangle>> pending = MixRectangles::shared().screenMixes();
  std::vector<ZeloScreenPtr> dead = zeloScreens();  // every screen is rebuilt
  int32_t focusMix = -1;
  for (const ZeloScreenPtr& s : dead) {
    if (!s->mixRect() || !key) continue;
    QWindow* own = s->metalWindow() ? s->metalWindow()->Window() : nullptr;
    if (own != key) continue;
    // Compared by pointer, so the very same mix object must still be listed for its window to
    // count as staying.
    const bool stays = std::find(pending.begin(), pending.end(), s->mixRect()) != pending.end();
    if (stays) {
      // The mix index is kept and not the window, which is closed with its screen.
      focusMix = s->mixIndex();
    } else if (s->fullScreen()) {
      LogAtLevel(2, "killing focused fullscreen window %s for screen %s", s->windowTitle().c_str(),
                 s->mixName().c_str());
    }
    // This window is about to be closed, so the pointer must not be used for the refocus further
    // down.
    key = nullptr;
  }

  // Taken before any screen is stopped, so the render, which uses the same lock, cannot be drawing
  // into one that is going away.
  ZeloLockOutputContexts();
  killScreens(dead);
  // With no mixes the old screens are gone, nothing is saved, and the sync display stays 0, so the
  // gate remains shut until a later selection.
  if (!pending.empty()) {
    for (const std::shared_ptr<MixRectangle>& mix : pending) {
      LogPrintf("  creating screen for mix: %d\n", mix->mixIndex());
      ZeloScreenPtr s = create();
      s->setupWithMixRectangle(mix);
      s->start();
    }
    gConfiguredOnce = true;
    MixRectangles::shared().saveToDisk(false);
    // Needs all the new screens in place, since it compares them with one another and gives each
    // its link.
    selectSyncScreen();
  }
  LogLine("Screen setup report");
  for (const ZeloScreenPtr& s : zeloScreens())
    if (s->isSyncScreen()) LogPrintf("  Sync screen is mix: %d\n", s->mixIndex());
  for (const std::shared_ptr<MixRectangle>& mix : MixRectangles::shared().screenMixes()) {
    const MixSettings m = mix->settings();
    LogPrintf("    mix:%d screen_index:%d :err:%d, uid:0x%qx, expected uid:0x%qx\n", m.mixIndex,
              m.screen_index, m.screen_errors, static_cast<unsigned long long>(m.screen_real_uid),
              static_cast<unsigned long long>(m.screen_uid));
  }
  LogLine("");
  screens.unlock();
  drawIdentificationCards();
  ZeloUnlockOutputContexts();
  // The focus goes back to the rebuilt window of its mix, else where it was.
  QWindow* refocus = key;
  // If the focused output's mix is gone, key was cleared above and no window is activated.
  // Otherwise a window outside the outputs keeps its claim to the focus.
  if (focusMix >= 0)
    for (const ZeloScreenPtr& s : zeloScreens())
      if (s->mixIndex() == focusMix && s->metalWindow() && s->metalWindow()->Window())
        refocus = s->metalWindow()->Window();
  if (refocus && refocus->isVisible()) {
    refocus->raise();
    refocus->requestActivate();
  }
  if (allFullScreen() && qGuiApp && isMouseInAnyFullScreen(QCursor::pos())) {
    ZeloScreenCursorMgr::noteActivity();
    const ZeloScreenAppHooks h = AppHooks();
    if (h.applicationIsActive && !h.applicationIsActive() && h.activateApplication) h.activateApplication();
  }
  // Closed while gUpdating is still set, so a rebuild requested by events during the closing is
  // deferred and does not start in the middle of it.
  ZeloCloseRetiredOutputWindows();
  ZeloSetScreensReconfiguring(false);
  gUpdating.store(false);
  // However many requests came in meanwhile, they lead to a single further run. The flag was
  // lowered just before, so this call is not turned away.
  if (gRebuildAgain.exchange(false)) updateScreenConfigurations();
}

// Goes through the whole list even after a match so that each affected output is logged, then
// files one request for them all.
void ZeloScreen::checkScreenConfigurations() {
  if (gPendingReconfiguration.load() != 0) return;
  bool any = false;
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->needsReconfiguration()) continue;
    LogPrintf("### Output '%s' needs reconfiguring!\n", s->mixName().c_str());
    any = true;
  }
  if (!any) return;
  // Dated earlier than now by the lead, whereas a device change asks with the present time.
  requestReconfigurationAt(HostTimeNs() - kReconfigureLeadNs);
}

void ZeloScreen::shutdownAll() {
  // Closing a window processes pending events, and one of them may ask for
  // a rebuild: run then, it would find no live screen and make new ones,
  // whose windows replace those still to close. Nothing is rebuilt while
  // the screens go, and no rebuild is left waiting after.
  const bool wasUpdating = gUpdating.exchange(true);
  std::vector<ZeloScreenPtr> all = zeloScreens();
  killScreens(all);
  gSyncDisplay.store(0);
  {
    std::lock_guard l(gLinksMutex);
    // Stopped but kept, so the map stays valid and enableDisplayLinkForScreen can start them
    // again.
    for (auto& [id, link] : gLinks) link->stop();
    if (gFallback) gFallback->stop();
  }
  ZeloCloseRetiredOutputWindows();
  gRebuildAgain.store(false);
  // Puts back the earlier value, so a shutdown that happens inside a rebuild does not lower that
  // rebuild's flag.
  gUpdating.store(wasUpdating);
}

// ---- Arrangement and full screen ----

float ZeloScreen::defaultWindowScale() {
  return gDefaultWindowScale.load();
}

// Overwrites the scale of the live screens too, including any that had been given one of their
// own.
void ZeloScreen::setDefaultWindowScale(float scale) {
  gDefaultWindowScale.store(scale);
  for (const ZeloScreenPtr& s : zeloScreens()) s->setWindowScale(scale);
}

bool ZeloScreen::allFullScreen() {
  return gAllFullScreen;
}

void ZeloScreen::showWindows(bool on) {
  gShowWindowsFlag = on;
}

// x and y shift the whole layout from the top-left of the available desktop area. A group of -1
// takes in every group, and full-screen windows stay where they are.
void ZeloScreen::arrangeScreensWithTopLeftOrigin(int32_t group, double x, double y) {
  gArranging = true;
  std::vector<ZeloScreenPtr> screens = zeloScreens();
  // Sorted by bottom edge, lowest on the desktop first, and each window is raised in turn. With
  // bottoms at 2160 and 1080, the one at 1080 is raised last and ends in front.
  std::stable_sort(screens.begin(), screens.end(), [](const ZeloScreenPtr& a, const ZeloScreenPtr& b) {
    const MixRect ra = a->mixRect()->worldrect(), rb = b->mixRect()->worldrect();
    return ra.y + ra.height > rb.y + rb.height;
  });
  for (const ZeloScreenPtr& s : screens) {
    if (!s->mixRect() || !s->metalWindow() || s->fullScreen()) continue;
    const MixSettings m = s->mixRect()->settings();
    if (group != -1 && m.screen_group != group) continue;
    QWindow* win = s->metalWindow()->Window();
    const QPoint at = s->arrangedWindowPosition(x, y);
    // Lets windowDidMove recognise the event if it arrives after gArranging is false again.
    gPlaced[win] = at;
    win->setPosition(at);
    win->raise();
  }
  gArranging = false;
}

// At scale 0.5, a mix at world x 1920 with no offset, a layout x of 10 and a desktop starting at 0
// goes to 970.
QPoint ZeloScreen::arrangedWindowPosition(double x, double y) const {
  QScreen* main = QGuiApplication::primaryScreen();
  const QRect v = main ? main->availableGeometry() : QRect(0, 0, 1920, 1080);
  if (!mix_) return v.topLeft();
  const MixSettings m = mix_->settings();
  const double scale = windowScale();
  const MixRect w = mix_->worldrect();
  // Qt places windows by their top-left corner, y down: the mix's world
  // position (y down too) maps straight onto the display.
  const double nx = scale * (w.x + m.mix_offset.x) + x + v.x();
  const double ny = v.y() + scale * (w.y + m.mix_offset.y) + y;
  // Infinite or NaN results cannot be rounded to a pixel, so the window goes to the desktop's
  // corner.
  if (!std::isfinite(nx) || !std::isfinite(ny)) return v.topLeft();
  return {static_cast<int>(std::lround(nx)), static_cast<int>(std::lround(ny))};
}

// Dragging one window moves its whole group: the layout origin is worked back from the new
// position and the group is arranged again from there.
void ZeloScreen::windowDidMove(QWindow* window) {
  if (gArranging || !window) return;
  if (auto it = gPlaced.find(window); it != gPlaced.end()) {
    const bool ours = it->second == window->position();
    // Each placement is good for one event. If the window is elsewhere by then, the move is
    // treated as the user's own.
    gPlaced.erase(it);
    if (ours) return;
  }
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->metalWindow() || s->metalWindow()->Window() != window || !s->mixRect()) continue;
    const MixSettings m = s->mixRect()->settings();
    // Group 0 is no group, so its windows move alone.
    if (m.screen_group == 0) return;
    QScreen* main = QGuiApplication::primaryScreen();
    const QRect v = main ? main->availableGeometry() : QRect(0, 0, 1920, 1080);
    const double scale = s->windowScale();
    const MixRect w = s->mixRect()->worldrect();
    const QRect f = window->geometry();
    // Reverses arrangedWindowPosition: a window dragged to 1000, at scale 0.5 and world x 1920,
    // gives an origin of 40 on a desktop starting at 0.
    const double x = f.x() - v.x() - scale * (w.x + m.mix_offset.x);
    const double y = f.y() - v.y() - scale * (w.y + m.mix_offset.y);
    arrangeScreensWithTopLeftOrigin(m.screen_group, x, y);
    return;
  }
}

// Entering needs at least two displays; leaving is carried out with any number.
void ZeloScreen::goFullscreenOnAllDisplays(bool on) {
  if (on && CurrentScreenInventory().displays.size() < 2) {
    LogLine("Zelo Player only has 1 display, cannot enter fullscreen!");
    return;
  }
  for (const ZeloScreenPtr& s : zeloScreens()) s->enterFullscreen(on);
  // Stored before the cursor manager is called, so a question about full-screen mode asked from
  // there gets the new answer.
  gAllFullScreen = on;
  ZeloCursorManagerReevaluate();
}

// The setting is copied to every screen that has a mix, but only full-screen NDI and capture-card
// windows are hidden or shown right away.
void ZeloScreen::updateHideInFullscreen() {
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->mixRect()) continue;
    const bool hide = s->mixRect()->settings().hide_in_fullscreen;
    s->hideInFullscreen_ = hide;
    if (s->fullScreen() && (s->isNDI() || s->isDecklink()) && s->metalWindow())
      s->metalWindow()->SetHidden(hide);
  }
}

void ZeloScreen::updateForceUpdateInFullscreen() {
  for (const ZeloScreenPtr& s : zeloScreens())
    if (s->mixRect()) s->updateFs_ = s->mixRect()->settings().screen_update_fs;
}

// Returns the first match in list order; screens that give no cursor rectangle are passed over.
ZeloScreenPtr ZeloScreen::isMouseInAnyFullScreen(const QPointF& mouse) {
  for (const ZeloScreenPtr& s : zeloScreens()) {
    QRectF r;
    if (s->fsCursorRect(&r) && r.contains(mouse)) return s;
  }
  return nullptr;
}

QScreen* ZeloScreen::FindNSScreenForDisplayID(uint32_t displayId, bool* isFirst) {
  // Preset so that every failing path reports false.
  if (isFirst) *isFirst = false;
  if (!qGuiApp || displayId == 0) return nullptr;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const ScreenInventory& inv = CurrentScreenInventory();
  for (size_t i = 0; i < inv.displays.size() && i < static_cast<size_t>(screens.size()); ++i) {
    if (inv.displays[i].displayId != displayId) continue;
    // The table is built from Qt's list, in its order, by name.
    for (int k = 0; k < screens.size(); ++k) {
      // The name decides, wherever it stands in Qt's list; a nameless screen is matched by having
      // the same position in both lists.
      const std::string name = screens[k]->name().toStdString();
      if (name == inv.displays[i].name || (name.empty() && k == static_cast<int>(i))) {
        if (isFirst) *isFirst = k == 0;
        return screens[k];
      }
    }
  }
  return nullptr;
}

// Accepts either the output window or the content window. A full-screen match ends the search with
// what was found so far, which is null if it is the first match.
QScreen* ZeloScreen::findScreenForOutputWindow(const QWindow* window) {
  QScreen* found = nullptr;
  if (!window) return found;
  for (const ZeloScreenPtr& s : zeloScreens()) {
    const QWindow* own = s->metalWindow() ? s->metalWindow()->Window() : nullptr;
    if (own != window && s->contentWindow() != window) continue;
    if (s->fullScreen()) return found;
    found = FindNSScreenForDisplayID(s->fsDisplayID());
  }
  return found;
}

void ZeloScreen::setKeyDelegate(std::function<bool(int, Qt::KeyboardModifiers)> delegate) {
  gKeyDelegate = std::move(delegate);
}

// ---- The screen master and the Window menu ----

ZeloScreenMasterClass& ZeloScreenMasterClass::instance() {
  // Made on first use and not deleted, which keeps the this pointers captured by its observers
  // valid.
  if (!gMaster) gMaster = new ZeloScreenMasterClass();
  return *gMaster;
}

bool ZeloScreenMasterClass::exists() {
  return gMaster != nullptr;
}

ZeloScreenMasterClass::ZeloScreenMasterClass() {
  NotificationCenter& c = NotificationCenter::defaultCenter();
  auto add = [&c](const char* name, std::function<void()> fn) {
    gMasterObservers.emplace_back(c, c.addObserver(name, [fn](const Notification&) { fn(); }));
  };
  add(kZeloScreenCheckConfigurationsNotification, [this] { checkScreenConfigs(); });
  add(kZeloScreenUpdateNameNotification, [this] { updateWindowTitles(); });
  add(kZeloScreenUpdateHideInFullscreenNotification, [this] { updateWindowHideInFullscreen(); });
  add(kZeloScreenUpdateForceUpdateInFullscreenNotification,
      [this] { updateWindowForceUpdateInFullscreen(); });
}

// The rebuild comes first so that the menu lists the new windows. During a running rebuild the
// call is only noted, and the menu is filled from the screens live at that moment.
void ZeloScreenMasterClass::checkScreenConfigs() {
  checks_.fetch_add(1);
  ZeloScreen::updateScreenConfigurations();
  rescanWindowsMenu();
}

namespace {

// The outputs' part of the Window menu: the main window's key equivalent
// (Ctrl+0) and one item per output window not excluded, in the screens'
// order, numbered Ctrl+1 to Ctrl+9.
WindowMenuExtras OutputWindowMenuExtras() {
  WindowMenuExtras extras;
  const ZeloScreenAppHooks hooks = AppHooks();
  const std::string mainTitle = hooks.mainWindowTitle ? hooks.mainWindowTitle() : std::string();
  if (!mainTitle.empty())
    extras.keysByTitle.emplace_back(QString::fromStdString(mainTitle), QKeySequence(Qt::CTRL | Qt::Key_0));
  int next = 1;
  for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens()) {
    ZeloOutputWindowMetal* w = s->metalWindow();
    if (!w || !w->Window() || ZeloWindowExcludedFromWindowsMenu(w->Window())) continue;
    // Becomes null when the window is destroyed, so choosing an old menu item then does nothing.
    QPointer<QWindow> win(w->Window());
    WindowMenuEntry e;
    e.title = QString::fromStdString(s->windowTitle());
    // Only the nine digit keys are given out; a tenth window is listed without a shortcut.
    if (next <= 9) e.shortcut = QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + next));
    e.bringForward = [win] {
      if (!win) return;
      win->show();
      win->raise();
      win->requestActivate();
    };
    extras.entries.push_back(std::move(e));
    ++next;
  }
  return extras;
}

}  // namespace

void ZeloScreenMasterClass::rescanWindowsMenu() {
  // Titles are brought up to date first because the menu entries copy them.
  for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens()) s->updateWindowTitle();
  SetWindowMenuExtras(OutputWindowMenuExtras);
  const ZeloScreenAppHooks hooks = AppHooks();
  QMenuBar* bar = hooks.menuBar ? hooks.menuBar() : nullptr;
  if (!bar) return;
  QMenu* menu = nullptr;
  for (QAction* a : bar->actions())
    if (a->menu() && a->text() == kWindowMenuTitle) menu = a->menu();
  // The application's Window menu lists its windows and then these, each
  // time it is filled.
  if (IsWindowMenu(menu)) {
    RefreshWindowMenus();
    return;
  }
  // A bar without it: a menu of the main window and the outputs.
  if (!menu) menu = bar->addMenu(kWindowMenuTitle);
  // The menu may hold the items of an earlier scan, which would otherwise be listed twice.
  menu->clear();
  const WindowMenuExtras extras = OutputWindowMenuExtras();
  for (const auto& [title, keys] : extras.keysByTitle) menu->addAction(title)->setShortcut(keys);
  for (const WindowMenuEntry& e : extras.entries) {
    QAction* a = menu->addAction(e.title);
    a->setShortcut(e.shortcut);
    // The action is also the receiver, so the connection ends when the action is deleted.
    QObject::connect(a, &QAction::triggered, a, e.bringForward);
  }
}

void InstallZeloScreens() {
  ZeloOutputScreensHooks hooks;
  hooks.liveScreens = [] {
    std::vector<ZeloOutputScreenPtr> out;
    for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens()) out.push_back(s);
    return out;
  };
  hooks.checkScreenConfigurations = ZeloScreen::checkScreenConfigurations;
  SetOutputScreensHooks(hooks);
  // The handlers look up the screens and the key delegate at each event, so neither has to exist
  // yet when this runs. Without a delegate a key is reported as not handled.
  SetOutputWindowMovedHandler([](QWindow* w) { ZeloScreen::windowDidMove(w); });
  SetOutputWindowKeyHandler(
      [](int key, Qt::KeyboardModifiers mods) { return gKeyDelegate ? gKeyDelegate(key, mods) : false; });
}

}  // namespace zelo
