#pragma once
// The lightweight outputs monitor's editor-wide caches: the graphics
// environment and the capture-card output interfaces the destination
// pop-ups read, with the flags that ask for a rescan. The problem count and
// the Outputs tab's label (delayedUpdate) belong to the monitor instance,
// which the Outputs tab makes; until then there is none. Main thread.
#include <optional>

#include "core/Value.h"

namespace zelo {

struct OutputsEditorCaches {
  Value sharedGraphicsEnvironment;              // null: none cached
  std::optional<Array> sharedDeckLinkInterfaces;  // none: never fetched
  bool rescanGraphicsEnvironment = false;
  bool rescanDeckLinkInterfaces = false;
  // Set by a genlock configuration change: the next flagged refresh of an
  // existing interface list is skipped once.
  bool suppressNextDeckLinkRefresh = false;
};

class ZvOutputsLightweightMonitor {
 public:
  // The process-wide caches (shared by both editors and the monitor).
  static OutputsEditorCaches& caches();
  // Refreshes the caches that are flagged (or missing), then the IFDEFs'
  // screen-increment check.
  static void checkGraphicsEnvironment(bool synchronously);

  // The single monitor; none until the Outputs tab makes it.
  static ZvOutputsLightweightMonitor* instance();
  static void setInstance(ZvOutputsLightweightMonitor* monitor);

  virtual ~ZvOutputsLightweightMonitor() = default;
  int outputListErrorCount() const { return outputListErrorCount_; }
  // Recounts the problems and sets the tab label; the tabs' monitor
  // supplies it.
  virtual void delayedUpdate() {}

 protected:
  int outputListErrorCount_ = 0;
};

}  // namespace zelo
