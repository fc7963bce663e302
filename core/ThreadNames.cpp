#include "core/ThreadNames.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <map>
#include <mutex>

namespace {
// Never destroyed: threads that run on past the end of main (player threads,
// workers) still name themselves and look names up while exit handlers run.
std::mutex& TableMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<pid_t, std::string>& Table() {
  static auto* t = new std::map<pid_t, std::string>;
  return *t;
}
pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kKernelThreadNameLength).c_str());
  std::lock_guard lock(TableMutex());
  Table()[CurrentTid()] = name;
}

std::string CurrentThreadName() {
  return ThreadNameForId(CurrentTid());
}

std::string ThreadNameForId(pid_t tid) {
  std::lock_guard lock(TableMutex());
  auto it = Table().find(tid);
  return it == Table().end() ? std::string() : it->second;
}
