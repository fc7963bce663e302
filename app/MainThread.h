#pragma once
// Handing work to the main thread's event loop from any thread.
#include <functional>

namespace zelo {
// Runs fn on the main thread's event loop later, without waiting. Without an
// application object the call is logged and dropped.
void PostToMainThread(std::function<void()> fn);
}  // namespace zelo
