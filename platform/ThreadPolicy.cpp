#include "platform/ThreadPolicy.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "core/LogPrintf.h"

namespace zelo {

bool SetThreadTimeConstraintPolicy() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  if (rc == 0) return true;
  // Best effort: most desktop sessions may not raise a thread's policy.
  LogPrintf("thread_policy_set: %s (%d), the thread keeps normal scheduling\n", std::strerror(rc), rc);
  return false;
}

}  // namespace zelo
