/*
 * Exercises process-wide set-up in forked children, so that a changed file limit or umask dies
 * with the child. A body reports through its return value, which becomes the child's exit code: 0
 * means that the steps held, and another number tells which step failed.
 */
#include "app/ProcessSetup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/ColorMath.h"
#include "ui/toolkit/HudTheme.h"

namespace {

using namespace zelo;

// Limits and the mask are process-wide: each case runs in a child.
int InChild(int (*body)()) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be flushed twice.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code; 100 is used by neither body, so a crash stands
  // apart from a failed step.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ProcessSetup, RaisesALowOpenFileLimitAndKeepsAHigherOne) {
  EXPECT_EQ(InChild([] {
              rlimit l{};
              getrlimit(RLIMIT_NOFILE, &l);
              // A soft limit cannot go above the hard one, so the later step to 1024 needs this
              // much room.
              if (l.rlim_max != RLIM_INFINITY && l.rlim_max < 1024) return 2;
              l.rlim_cur = 256;
              if (setrlimit(RLIMIT_NOFILE, &l) != 0) return 3;
              if (RaiseOpenFileLimit() != 512) return 4;
              l.rlim_cur = 1024;
              if (setrlimit(RLIMIT_NOFILE, &l) != 0) return 5;
              return RaiseOpenFileLimit() == 1024 ? 0 : 6;
            }),
            0);
}

TEST(ProcessSetup, RegistersThemesColourConstantsAndTheMask) {
  EXPECT_EQ(InChild([] {
              testkit::TempHome home;  // the contrast settings are read here
              umask(077);
              PrepareProcess();
              // The mask can be read only by setting another. Starting from 077 shows that the 002
              // comes from PrepareProcess.
              const mode_t mask = umask(0);
              auto& themes = HudThemeManager::keyedManager();
              if (themes.theme("flatTheme") != ZeloHudPanelTheme::instance()) return 2;
              if (themes.theme("gradientTheme") != ZeloHudTheme::instance()) return 3;
              if (theme() != ZeloHudTheme::instance()) return 5;
              if (!ContrastSettingsLoaded() || !kMixTabColor1 || !kStateYellow) return 6;
              return mask == 002 ? 0 : 4;
            }),
            0);
}

}  // namespace
