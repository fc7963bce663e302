#pragma once
// The outputs editor's one door to the application: class operations that
// answer from the local mixes model (MixRectangles::shared()), the local
// preferences and the DMX patch. The player window and the image-remap
// editor use it too. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/Value.h"

class QWidget;

namespace zelo {

class UndoManager;
class ZeloObject;

class ZvOutputsIFDEFs {
 public:
  ZvOutputsIFDEFs() = delete;

  // The output masters of the DMX patch: "DMX_MasterCount" as applied when
  // the DMX profile was last selected.
  static int masterCount();
  // The "win_scale" preference (the default window scale in percent); 0
  // when unset.
  static int win_scale();
  // The present displays ({"displays": [...], "GPUs": [...]}); null without
  // the output screens' class.
  static Value fetchGraphicsEnvironment(bool synchronously);
  // The capture-card output interfaces; null without the screens' class.
  static Value fetchDecklinkInterfaces(bool synchronously);
  // When the model's screen increment moved since the last call: remembers
  // it and raises status counter 10 with a notification.
  static void checkGraphicsEnvironment();

  // The current server: the local "App" at 127.0.0.1, running, local and
  // reachable; made on first use and kept for the process.
  static std::shared_ptr<ZeloObject> zelo();
  // Why the current server cannot be edited live (shown over the
  // container); nothing for the local server.
  static std::optional<std::string> hideIfNeeded(QWidget* container, QWidget* overlay, QWidget* overlayWarp,
                                                 QWidget* serverStatus);

  // The application's undo stack of edits (the show's), or none.
  static UndoManager* undoManager();
  // Hands a changed mixes configuration to a remote server: nothing in the
  // application, whose mixes are the local model.
  static void remoteUpdate();

  // For tests: the increment seen last (0 at start).
  static uint64_t lastScreenIncrement();
};

}  // namespace zelo
