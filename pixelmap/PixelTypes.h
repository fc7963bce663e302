#pragma once
// The pixel types: how one sampled 16-bit RGBA colour becomes the channel
// values of a fixture (8 or 16 bits, channel order, subtractive, colour
// models, white, amber and lime extraction, CIE chromaticity), and how those
// values blend with an overlay colour or merge with DMX input.
//
// Plain functions over plain records: they run per pixel per run on the
// work queue and allocate nothing.
#include <cstdint>

#include "pixelmap/PixelMapRecords.h"

namespace zelo {

inline constexpr int kMaxPixelChannels = 10;

enum BlendMode : int { kBlendNone = 0, kBlendCrossfade = 1, kBlendHighest = 2 };

// What one conversion reads besides the sample.
struct PixelColourInput {
  uint16_t sample[4] = {0, 0, 0, 0};  // R, G, B, A
  float level = 1;                    // master level x pixel level
  float kr = 1, kg = 1, kb = 1, kw = 1, ki = 1;
  bool sampleWhite = false;
  float amberGain = 1;  // the global amber gain of green
  float limeGain = 1;   // the global lime gain of red
  // DMX input at the pixel's merge position (merge types 7..9), or null,
  // with the bytes available there.
  const uint8_t* input = nullptr;
  int inputCount = 0;
};

// The pixel's channel values; the count written (0 for types without a
// conversion).
int ConvertPixel(const PixelRecord& pixel, const PixelColourInput& in, uint8_t out[kMaxPixelChannels]);

// The blend with an overlay colour (mode crossfade or highest): overlay
// red, green, blue, white in 0..1 and the group intensity; or, with input
// bytes, the input at the channel positions times the colour multipliers.
struct PixelBlend {
  int mode = kBlendNone;
  float overlay[4] = {1, 1, 1, 1};
  float intensity = 1;  // the group's c1
  int groupValue = 0;   // the group control value (5, 6, 7, 8, 105 ...)
  bool fromInput = false;
};
// Returns false (and leaves the values) for a type without channels.
bool BlendPixel(const PixelRecord& pixel, const PixelColourInput& in, const PixelBlend& blend, uint8_t* values,
                int count);
// The merge with DMX input without a blend (merge types 7..9).
void MergePixelWithInput(const PixelRecord& pixel, const PixelColourInput& in, int mergeType, int groupValue,
                         uint8_t* values, int count);

bool PixelTypeIsModel(uint32_t type);
// Scales the hue, saturation and value (or intensity) channels of a model
// type by the red, green and blue multipliers.
void ScaleModelChannels(const PixelRecord& pixel, uint8_t* values, int count, float kr, float kg, float kb);

}  // namespace zelo
