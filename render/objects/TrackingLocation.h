#pragma once
// Tracked locations of the tracking input, by ident and time. No tracking
// input feeds this yet: every location answers "not valid", and controls
// bound to a tracked ident fail (the model is drawn as it is).
#include <cstdint>

#include "media/MediaServices.h"

namespace zelo {

// Copies the location of an ident at a time under the tracking lock.
void ZeloTrackingLocation(TrackingLocationRecord* out, int ident, uint64_t timeNs);

}  // namespace zelo
