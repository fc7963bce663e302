#pragma once
// The cursor manager: the pointer never shows over a full-screen output.
// Full-screen output windows carry a blank cursor while the application is in
// full-screen mode; every other window keeps the arrow. X11 shows a window's
// cursor while the application is in the background too, so nothing more is
// needed there.
//
// With "hide_cursor" on, a watcher thread notices a main thread that has not
// stamped its activity (the animation timer) for over a second and logs it,
// at most once a second; it makes no cursor calls of its own.
#include <cstdint>

namespace zelo {

inline constexpr uint64_t kMainThreadHungNs = 1'000'000'000;
inline constexpr uint64_t kHungLogIntervalNs = 1'000'000'000;
inline constexpr uint64_t kWatcherStepMs = 100;

class ZeloScreenCursorMgr {
 public:
  // Start-up and live changes of "hide_cursor": starts the watcher when on.
  static void setPrefHideCursor_EVEN_WHEN_INACTIVE(bool on);
  static bool hideCursorEvenWhenInactive();
  // From the event filter on pointer events (force false) and the watcher.
  static void fullScreenCursorManagement(bool force);
  // The rule: blank over full-screen outputs in full-screen mode, else arrow.
  static void cursorManagement();
  // The animation timer: stamps the activity time.
  static void updateCursor_EVEN_WHEN_INACTIVE();
  // The application just acted (a rebuild under the pointer): not hung.
  static void noteActivity();
  static bool watcherRunning();
  // Hung-thread lines logged by the watcher.
  static uint64_t hungReports();
  // Stops the watcher (quit, tests).
  static void stopWatcher();
};

// The screens ask the manager to look again after a full-screen change.
void ZeloCursorManagerReevaluate();

}  // namespace zelo
