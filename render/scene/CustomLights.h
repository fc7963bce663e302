#pragma once
// The five custom lights of the 3D objects, fed from the global master's
// block: intensity, red, green, blue, ambient share and two 16-bit
// big-endian angles each. Written by the control update and read by the
// model draws, both on the render thread.
#include <cstddef>
#include <cstdint>

inline constexpr int kCustomLightCount = 5;
inline constexpr size_t kCustomLightBytes = 9;

struct CustomLight {
  uint8_t block[kCustomLightBytes] = {};
  bool active = false;
  bool changed = false;
  uint16_t angle[2] = {0, 0};
};

// blocks: 5 x 9 bytes.
void UpdateCustomLights(const uint8_t* blocks);
const CustomLight* CustomLights();
