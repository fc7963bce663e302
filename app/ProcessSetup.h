#pragma once
// Preparing the process around the creation of the application object:
// themes and file-creation mask before it, the dark look and the open-file
// limit after it.
#include <sys/resource.h>

class QApplication;

namespace zelo {

inline constexpr rlim_t kWantedOpenFiles = 512;

// Registers "flatTheme" and "gradientTheme" and sets the mask to 002.
void PrepareProcess();
// Raises the soft open-file limit to wanted when it is lower (never above
// the hard limit, never lowered); a failure is ignored. Returns the soft
// limit in force afterwards.
rlim_t RaiseOpenFileLimit(rlim_t wanted = kWantedOpenFiles);
// The dark Fusion palette, also the appearance of the themed windows.
void ApplyDarkAppearance(QApplication& app);

}  // namespace zelo
