#pragma once
// The play thread's lock: held by the player tick once a show is loaded,
// taken again by the play tick, and by every edit of show data and by show
// loading. Recursive, made by static initialisation, lives for the process.
#include <mutex>

namespace zelo {
std::recursive_mutex& PlaythreadLock();
}  // namespace zelo
