#pragma once
// The process-wide lock over the output configuration: the mixes model, the
// output screens and the cursor manager take it while they change or rebuild
// what the outputs show, so none of them meets a half-changed configuration.
// Recursive, so a holder may call into another holder; timed, so an update
// can give up instead of stalling the main thread.
#include <mutex>

namespace zelo {

extern std::recursive_timed_mutex gScreenLock;

}  // namespace zelo
