#include "render/scene/CustomLights.h"

#include <cstring>

namespace {
CustomLight gLights[kCustomLightCount];
}

void UpdateCustomLights(const uint8_t* blocks) {
  if (!blocks) return;
  for (int i = 0; i < kCustomLightCount; ++i) {
    CustomLight& l = gLights[i];
    const uint8_t* b = blocks + i * kCustomLightBytes;
    std::memcpy(l.block, b, kCustomLightBytes);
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
