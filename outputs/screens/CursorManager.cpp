/*
 * Chooses the cursor of each output window and, apart from that, runs a watcher thread that
 * reports a stalled main thread. The cursor choice rests on full-screen mode and each screen's
 * answer, while gHide gates only the watcher and the timer's stamp. The stamping methods write
 * gLastActivityNs, and the watcher compares it with the host time on each step. A started watcher
 * has to be ended with stopWatcher before exit, since destroying a joinable std::thread terminates
 * the process.
 */
#include "outputs/screens/CursorManager.h"

#include <QCursor>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/ScreenLock.h"
#include "core/HostTime.h"
#include "core/ThreadNames.h"
#include "core/TnLog.h"
#include "outputs/screens/ZeloScreen.h"
#include "render/windows/OutputWindow.h"

namespace zelo {

bool ZeloScreenFullScreenMode();

namespace {

std::atomic<bool> gHide{false};
std::atomic<uint64_t> gLastActivityNs{0};
std::atomic<uint64_t> gHungReports{0};
std::mutex gWatcherMutex;
std::condition_variable gWatcherWake;
// Not atomic: read and written only under gWatcherMutex.
bool gWatcherStop = false;
std::thread gWatcher;

void WatcherBody() {
  SetCurrentThreadName("hideBeachBall");
  uint64_t lastReport = 0;
  std::unique_lock l(gWatcherMutex);
  while (!gWatcherStop) {
    // The wait releases the mutex, which lets the preference setter and stopWatcher in. A spurious
    // wake merely brings the next check forward.
    gWatcherWake.wait_for(l, std::chrono::milliseconds(kWatcherStepMs));
    if (gWatcherStop || !gHide.load() || !ZeloScreenFullScreenMode()) continue;
    const uint64_t now = HostTimeNs();
    const uint64_t stamp = gLastActivityNs.load();
    if (stamp == 0 || now - stamp <= kMainThreadHungNs) continue;
    // Zero means nothing logged yet, so the first report of a hang isn't held back.
    if (lastReport != 0 && now - lastReport < kHungLogIntervalNs) continue;
    lastReport = now;
    gHungReports.fetch_add(1);
    LogAtLevel(3, "main thread hung.  Attempt to hide beachball cursor\n");
  }
}

}  // namespace

void ZeloScreenCursorMgr::setPrefHideCursor_EVEN_WHEN_INACTIVE(bool on) {
  gHide.store(on);
  // Turning the preference off leaves the thread running; it then idles on gHide.
  if (!on) return;
  std::lock_guard l(gWatcherMutex);
  if (gWatcher.joinable()) return;
  gWatcherStop = false;
  // Stamped before the thread starts, so that time spent with no watcher isn't counted as a hang.
  gLastActivityNs.store(HostTimeNs());
  gWatcher = std::thread(WatcherBody);
}

bool ZeloScreenCursorMgr::hideCursorEvenWhenInactive() {
  return gHide.load();
}

bool ZeloScreenCursorMgr::watcherRunning() {
  std::lock_guard l(gWatcherMutex);
  return gWatcher.joinable();
}

uint64_t ZeloScreenCursorMgr::hungReports() {
  return gHungReports.load();
}

void ZeloScreenCursorMgr::stopWatcher() {
  {
    std::lock_guard l(gWatcherMutex);
    if (!gWatcher.joinable()) return;
    gWatcherStop = true;
  }
  gWatcherWake.notify_all();
  // Joined without the mutex: the watcher must retake it to leave its wait, so holding it here
  // would deadlock.
  gWatcher.join();
  std::lock_guard l(gWatcherMutex);
  gWatcher = std::thread();
}

void ZeloScreenCursorMgr::cursorManagement() {
  const bool fullScreenMode = ZeloScreenFullScreenMode();
  for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens()) {
    ZeloOutputWindowMetal* w = s->metalWindow();
    if (!w || !w->Window()) continue;
    QRectF area;
    const bool blank = fullScreenMode && s->fsCursorRect(&area);
    if (blank)
      w->Window()->setCursor(Qt::BlankCursor);
    else
      w->Window()->setCursor(Qt::ArrowCursor);
  }
}

void ZeloScreenCursorMgr::fullScreenCursorManagement(bool) {
  // Pointer events outside full-screen mode change no cursor; the return to the arrow comes from a
  // direct cursorManagement call.
  if (!ZeloScreenFullScreenMode()) return;
  cursorManagement();
}

void ZeloScreenCursorMgr::updateCursor_EVEN_WHEN_INACTIVE() {
  if (!gHide.load()) return;
  gLastActivityNs.store(HostTimeNs());
}

void ZeloScreenCursorMgr::noteActivity() {
  gLastActivityNs.store(HostTimeNs());
}

void ZeloCursorManagerReevaluate() {
  ZeloScreenCursorMgr::cursorManagement();
}

}  // namespace zelo
