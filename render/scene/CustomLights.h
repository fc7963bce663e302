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
  bool enabled = false;
  float diffuse[4] = {1, 1, 1, 1};
  float ambient[4] = {0, 0, 0, 1};
  float direction[4] = {0, 0, 1, 0};
  uint16_t angle[2] = {0, 0};
};

// blocks: 5 x 9 bytes.
void UpdateCustomLights(const uint8_t* blocks);
const CustomLight* CustomLights();
// Off: every light disabled, diffuse white. On: the active lights enabled,
// colours from their blocks, directions recomputed where the angles changed.
void EnableCustomLighting(bool on);
// The five diffuse colours, ambient colours and directions, four floats each.
void CustomLightArrays(float diffuse[20], float ambient[20], float direction[20]);
