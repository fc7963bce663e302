#pragma once
// The dates of the server model: wall-clock seconds (Unix time, double),
// the time base of location messages, status arrivals, image ages and
// preference polls. Tests replace the clock to step through time-outs.
#include <functional>

namespace zelo {

double ServerNow();
// An empty function restores the system clock.
void SetServerClockForTesting(std::function<double()> clock);

}  // namespace zelo
