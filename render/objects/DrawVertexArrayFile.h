#pragma once
// Vector gobos: a vertex-array image drawn into the calling thread's current
// drawing context, its texture placed by the visual object's four gobo
// values (scale, rotation, x and y offset; 127 is neutral) when asked to.
// Plug-ins reach it through host-callback kinds 256 (as it lies) and 257
// (transformed).
#include <cstdint>
#include <span>

#include "platform/gpu/Metal.h"

class TnVisualObject;
struct mglContext;
namespace zelo {
struct VisualHostRecord;
}

// A texture on the second unit, laid over the image's extent.
struct VertexArraySecondTexture {
  zelo::gpu::TexturePtr texture;
  double width = 0, height = 0;
};

// The texture placement of four gobo values.
struct GoboTransform {
  double factor = 1;    // texture scale
  double rotation = 0;  // degrees
  double xOffset = 0.5, yOffset = 0.5;
};
GoboTransform GoboTransformFromValues(int scale, int rotation, int x, int y);

// Draws the image into cx (null: the object's drawing context, else the
// thread's current one); false when it drew nothing (no context, an image
// that is not a vertex array, or a malformed one, logged).
bool DrawVertexArrayFile(std::span<const uint8_t> image, TnVisualObject* object, bool transform,
                         const float* maskMatrix, const VertexArraySecondTexture* second,
                         mglContext* cx = nullptr);

// Host-callback kinds 256 and 257: the record's words hold the image's
// address, its length in bytes, a mask matrix (16 floats) or 0, and a
// VertexArraySecondTexture or 0. 0 when drawn.
uint32_t DrawVertexArrayFileForHost(TnVisualObject* object, zelo::VisualHostRecord& record, int kind);
