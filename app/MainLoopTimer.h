#pragma once
// A repeating timer on the main thread's event loop, for the layers that
// may not use Qt themselves (the status service's 0.5 s tick). It keeps
// running while the user drags. Start and stop on the main thread.
#include <cstdint>
#include <functional>

namespace zelo {

using MainLoopTimerId = uint64_t;  // 0: no timer

// 0 (and a log line) without an application object.
MainLoopTimerId StartRepeatingMainLoopTimer(double seconds, std::function<void()> tick);
// Unknown ids and 0 are ignored.
void StopMainLoopTimer(MainLoopTimerId id);

}  // namespace zelo
