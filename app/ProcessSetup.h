#pragma once
// Preparing the process before the application object exists: themes,
// file-creation mask, open-file limit, and the dark look.
#include <sys/resource.h>

class QApplication;

namespace zelo {

inline constexpr rlim_t kWantedOpenFiles = 512;

// Registers "flatTheme" and "gradientTheme", sets the mask to 002 and raises
// the open-file limit.
void PrepareProcess();
// Raises the soft open-file limit to wanted when it is lower (never above
// the hard limit, never lowered); a failure is ignored. Returns the soft
// limit in force afterwards.
rlim_t RaiseOpenFileLimit(rlim_t wanted = kWantedOpenFiles);
// The dark Fusion palette.
void ApplyDarkAppearance(QApplication& app);

}  // namespace zelo
