// The real-time policy of time-critical threads: granted, or refused with
// its line and the thread running on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/ThreadPolicy.h"
#include "testkit/TempDir.h"

namespace {

// Takes the right to real-time scheduling from the calling thread (and the
// threads it makes): no real-time budget, no CAP_SYS_NICE.
bool DropRealTimeRights() {
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  data[0].permitted &= ~(1u << CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(ThreadPolicy, ARefusalIsLoggedAndTheThreadRunsOn) {
  testkit::TempDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    if (!DropRealTimeRights()) _exit(3);
    bool granted = true, ranOn = false;
    std::thread([&] {
      granted = zelo::SetThreadTimeConstraintPolicy();
      ranOn = sched_getscheduler(0) == SCHED_OTHER;
    }).join();
    std::fflush(stdout);
    _exit(!granted && ranOn ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop the real-time rights";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = testkit::readFile(out);
  EXPECT_NE(log.find("thread_policy_set: "), std::string::npos) << log;
}

}  // namespace
