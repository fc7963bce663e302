#pragma once
// Scene ids shared by the cells and the scene-list playback.
#include <cstdint>

namespace zelo {

// The pseudo scene of manual changes.
inline constexpr uint64_t kManualChangeSceneID = 1234567890;
// Reserved: the blind scene, and one more.
inline constexpr uint64_t kReservedSceneID1 = 1234567891;
inline constexpr uint64_t kReservedSceneID2 = 1234567899;

}  // namespace zelo
