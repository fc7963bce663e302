#pragma once
// Scene ids shared by the cells and the scene-list playback.
#include <cstdint>

namespace zelo {

// The pseudo scene of manual changes.
inline constexpr uint64_t kManualChangeSceneID = 1234567890;

}  // namespace zelo
