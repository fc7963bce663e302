#pragma once
// The outputs editor's one door to the application: class operations that
// answer from the local mixes model (MixRectangles::shared()), the local
// preferences and the DMX patch. The player window and the image-remap
// editor use it too. Main thread.
#include <cstdint>

#include "core/Value.h"

namespace zelo {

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

  // For tests: the increment seen last (0 at start).
  static uint64_t lastScreenIncrement();
};

}  // namespace zelo
