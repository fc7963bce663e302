#include "render/gpu/PixelBufferAttributes.h"

#include "render/gpu/RenderContext.h"

const zelo::Value& ZeloPixelBufferAttributesBGRA() {
  // A function-local static: built once, thread-safely, on first use.
  static const zelo::Value attributes = zelo::Value::dictionary({
      {"PixelFormatType", zelo::Value(kPixelFormatTypeBGRA)},
      {ZeloPixelBufferMetalKey, zelo::Value(true)},
      {"IOSurfaceProperties", zelo::Value::dictionary()},
  });
  return attributes;
}
