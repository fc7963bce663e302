#include "app/ScreenLock.h"

namespace zelo {

std::recursive_timed_mutex gScreenLock;

}  // namespace zelo
