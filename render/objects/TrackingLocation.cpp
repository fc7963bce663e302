#include "render/objects/TrackingLocation.h"

#include <mutex>

namespace zelo {

namespace {
std::mutex gTrackingLock;
}

void ZeloTrackingLocation(TrackingLocationRecord* out, int, uint64_t) {
  if (!out) return;
  std::lock_guard l(gTrackingLock);
  *out = TrackingLocationRecord{};
}

}  // namespace zelo
