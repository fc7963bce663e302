#pragma once
// The attributes of the BGRA pixel buffers the program makes itself and hands
// to the GPU (the player engine, the layer masks, the output overlays).
#include "core/Value.h"

// 'BGRA', the pixel format of those buffers.
inline constexpr int64_t kPixelFormatTypeBGRA = 0x42475241;

// One immutable dictionary for the process: "PixelFormatType" 'BGRA',
// "MetalCompatibility" true and "IOSurfaceProperties" an empty dictionary
// (backed by a shared surface with default properties). The same object on
// every call.
const zelo::Value& ZeloPixelBufferAttributesBGRA();
