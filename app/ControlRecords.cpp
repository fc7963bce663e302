/*
 * Keeps one process-wide layer block and hands out copies taken under the play-thread lock, so a
 * writer holding that lock can't leave a reader with a half-written block. Each copy refills the
 * same buffer, so earlier pointers see the new records.
 */
#include "app/ControlRecords.h"

#include <mutex>

#include "app/PlaythreadLock.h"

namespace zelo {

LayerControlBlock& PlayerLayerControlBlock() {
  static LayerControlBlock block;
  return block;
}

const uint8_t* CopyPlayerLayerRecords(size_t* size) {
  static LayerControlBlock copy;
  {
    std::lock_guard lock(PlaythreadLock());
    copy = PlayerLayerControlBlock();
  }
  if (size) *size = sizeof copy;
  return reinterpret_cast<const uint8_t*>(&copy);
}

}  // namespace zelo
