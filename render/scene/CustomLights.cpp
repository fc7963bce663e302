/*
 * Turns raw 9-byte light blocks into diffuse, ambient and direction values kept in one shared
 * table, gLights. UpdateCustomLights copies the blocks and marks changed angles;
 * EnableCustomLighting(true) then derives colours and directions, and CustomLightArrays copies the
 * results out. The update has to come before the enable call, or the results still follow the
 * previous blocks.
 */
#include "render/scene/CustomLights.h"

#include <cmath>
#include <cstring>

namespace {

CustomLight gLights[kCustomLightCount];

constexpr double kAngleRadians = 9.5873e-5;  // one step of a 16-bit angle
constexpr int kAngleCentre = 32768;
constexpr float kByte = 255.0f;

}  // namespace

void UpdateCustomLights(const uint8_t* blocks) {
  if (!blocks) return;
  for (int i = 0; i < kCustomLightCount; ++i) {
    CustomLight& l = gLights[i];
    const uint8_t* b = blocks + i * kCustomLightBytes;
    std::memcpy(l.block, b, kCustomLightBytes);
    // Needs intensity and at least one non-zero colour byte; otherwise the light goes inactive and
    // keeps its old angles.
    const bool active = b[0] != 0 && (b[1] | b[2] | b[3]) != 0;
    if (!active) {
      l.active = false;
      continue;
    }
    const uint16_t a0 = static_cast<uint16_t>(b[5] << 8 | b[6]);
    const uint16_t a1 = static_cast<uint16_t>(b[7] << 8 | b[8]);
    if (!l.active || a0 != l.angle[0] || a1 != l.angle[1]) l.changed = true;
    l.angle[0] = a0;
    l.angle[1] = a1;
    l.active = true;
  }
}

const CustomLight* CustomLights() {
  return gLights;
}

void EnableCustomLighting(bool on) {
  for (CustomLight& l : gLights) {
    if (!on) {
      l.enabled = false;
      for (float& c : l.diffuse) c = 1;
      continue;
    }
    l.enabled = l.active;
    // Two divisions by 255 scale the intensity byte and the colour byte together. Byte 4 splits
    // the light: at 255 it is all diffuse, at 0 all ambient.
    const float i = l.block[0] / kByte / kByte, h = l.block[4] / kByte;
    for (int c = 0; c < 3; ++c) {
      l.diffuse[c] = h * l.block[1 + c] * i;
      l.ambient[c] = (1 - h) * l.block[1 + c] * i;
    }
    l.diffuse[3] = l.ambient[3] = 1;
    // A change seen while lighting is off waits here for the next on call. Angle 49152 is 16384
    // steps above centre, about 1.571 radians or a quarter turn.
    if (l.changed) {
      // About y by the first angle, then about x by the second.
      const double a = (l.angle[0] - kAngleCentre) * kAngleRadians;
      const double b = (l.angle[1] - kAngleCentre) * -kAngleRadians;
      l.direction[0] = static_cast<float>(std::sin(a));
      l.direction[1] = static_cast<float>(-std::cos(a) * std::sin(b));
      l.direction[2] = static_cast<float>(std::cos(a) * std::cos(b));
      l.direction[3] = 0;
      l.changed = false;
    }
  }
}

void CustomLightArrays(float diffuse[20], float ambient[20], float direction[20]) {
  for (int i = 0; i < kCustomLightCount; ++i) {
    std::memcpy(diffuse + 4 * i, gLights[i].diffuse, 16);
    std::memcpy(ambient + 4 * i, gLights[i].ambient, 16);
    std::memcpy(direction + 4 * i, gLights[i].direction, 16);
  }
}
