#pragma once
// The lightweight outputs monitor: one per process, made by the Outputs
// tab's first visibility update, it keeps working while the tab is hidden.
// It counts the outputs' problems (no screen mix at all, a changed or
// missing display, a missing capture card or one in use as a video input,
// an unpatched output master) and labels the Outputs tab "Outputs" or
// "Outputs⚠️". It also owns the editor-wide caches of the graphics
// environment and the capture-card output interfaces that the destination
// pop-ups read, and shows a callout when no output could be set up for
// full screen. Main thread.
#include <QObject>
#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "platform/NotificationCenter.h"

class QTabWidget;
class QWidget;

namespace zelo {

class OverlayView;

inline constexpr const char* kZeloNoScreensConfigured = "kZeloNoScreensConfigured";
inline constexpr const char* kNoOutputsConfiguredMessage =
    "No Outputs are configured/found for Full Screen mode.\n"
    "To assign displays to Outputs, select a display from the popup in the Outputs tab.";
inline constexpr const char* kOutputsTabLabel = "Outputs";
inline constexpr const char* kOutputsTabWarningLabel = "Outputs\u26A0\uFE0F";

struct OutputsEditorCaches {
  Value sharedGraphicsEnvironment;              // null: none cached
  std::optional<Array> sharedDeckLinkInterfaces;  // none: never fetched
  bool rescanGraphicsEnvironment = false;
  bool rescanDeckLinkInterfaces = false;
  // Set by a genlock configuration change: the next flagged refresh of an
  // existing interface list is skipped once.
  bool suppressNextDeckLinkRefresh = false;
  // MixGenlockSignature when the monitor was made.
  std::string lastGenlockSignature;
};

// "%d:%llu:%d:%d:%d;" per screen mix: index, capture-card UID, genlock
// master, lock to master, sync group.
std::string MixGenlockSignature();

class ZvOutputsLightweightMonitor : public QObject {
  Q_OBJECT
 public:
  // The process-wide caches (shared by both editors and the monitor).
  static OutputsEditorCaches& caches();
  // Refreshes the caches that are flagged (or missing), then the IFDEFs'
  // screen-increment check.
  static void checkGraphicsEnvironment(bool synchronously);

  // The single monitor; none until the Outputs tab makes it.
  static ZvOutputsLightweightMonitor* instance();
  // Makes the monitor for the tab page's label (the page may be none).
  static ZvOutputsLightweightMonitor* make(QTabWidget* tabView, QWidget* page);
  // Ends the monitor (tests start afresh).
  static void destroyInstance();

  ~ZvOutputsLightweightMonitor() override;
  int outputListErrorCount() const { return outputListErrorCount_; }
  QWidget* tabPage() const { return page_; }
  // Recounts the problems and sets the tab label when the count changed.
  void delayedUpdate();
  // A screen or capture-card change: a recount 0.5 s later.
  void screensUpdated();
  void handleGenlockRuntimeConfigChanged();
  void noScreensConfigured();

 private:
  ZvOutputsLightweightMonitor(QTabWidget* tabView, QWidget* page);
  void setLabel(const char* label);

  QPointer<QTabWidget> tabView_;
  QPointer<QWidget> page_;
  int outputListErrorCount_ = 0;
  std::vector<ScopedObserver> observers_;
};

}  // namespace zelo
