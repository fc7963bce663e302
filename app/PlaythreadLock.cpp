#include "app/PlaythreadLock.h"

namespace zelo {

std::recursive_mutex& PlaythreadLock() {
  static std::recursive_mutex m;
  return m;
}
// Made before main runs, so no thread races its creation.
[[maybe_unused]] static std::recursive_mutex& gPlaythreadLockAtStart = PlaythreadLock();

}  // namespace zelo
