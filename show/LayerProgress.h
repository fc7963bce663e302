#pragma once
// A layer's progress as the deck fixtures and the clip player read it:
// flags, media number (library * 256 + file), clip times in 1/256 s (host
// order), the file frame rate (8.8) and the frame rate. 199 bytes, packed.
#include <cstdint>

namespace zelo {

#pragma pack(push, 1)
struct LayerProgress {
  int32_t flags, allegiance, media, object;
  float opacity;
  uint32_t length, inPoint, outPoint, playHead;
  uint8_t validProgTimes, isRunning;
  uint16_t width, height;
  char codec[4];
  uint16_t fileFPS, currFPS;
  uint8_t trustFileFPS;
  float fileFPS_float;
  uint32_t fileFrameCount, fileInFrame, fileOutFrame, filePlayHead;
  char texname[64];
  char objname[64];
};
#pragma pack(pop)
static_assert(sizeof(LayerProgress) == 199, "the layer progress record is packed");

}  // namespace zelo
