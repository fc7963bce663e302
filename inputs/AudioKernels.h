#pragma once
// The audio graph's inner loops over planar 32-bit float: the varispeed's
// cubic (Catmull-Rom) interpolation, the mixer's sum of its inputs and the
// interleave of a stereo mix. On x86-64 processors with AVX2 and FMA an
// eight-wide form is chosen once at start; elsewhere four-wide vector code
// (SSE, NEON) or plain code. Both give the same results within float
// rounding.
#include <cstdint>

namespace zelo::audio {

// The Catmull-Rom weights of the four neighbours y[i-1] .. y[i+2] of a
// position i + t: they sum to 1, and at t = 0 they are 0, 1, 0, 0, so a whole
// position gives its sample unchanged.
inline void CubicWeights(float t, float w[4]) {
  const float u = t - 1.0f;
  const float h = 0.5f * t * u;
  w[3] = h * t;
  w[0] = -(h * u);
  w[1] = 1.0f + t * t * (1.5f * t - 2.5f);
  w[2] = 1.0f - (w[0] + w[1] + w[3]);
}

// out[c][k] for channels c and frames k from 0: the cubic of y[c] at the
// position base + start + k * step, the offsets from base taken in float.
// Does the frames of whole vectors (the rest is the caller's) and answers
// how many; every position's neighbours must lie inside y.
uint32_t CubicFrames(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                     int64_t base, float start, float step);

// dst[k] = the sum of gains[i] * src[i][k] over the count sources (zeros for
// none).
void MixSources(float* dst, const float* const* src, const float* gains, uint32_t count, uint32_t frames);

// out = l[0], r[0], l[1], r[1], ...
void InterleaveStereo(float* out, const float* l, const float* r, uint32_t frames);

// The two forms, for tests that check each against the other: the
// four-wide one always, the eight-wide one where the processor has it (null
// elsewhere). The functions above call the chosen one.
struct AudioKernelSet {
  uint32_t (*cubicFrames)(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                          int64_t base, float start, float step);
  void (*mixSources)(float* dst, const float* const* src, const float* gains, uint32_t count,
                     uint32_t frames);
  void (*interleaveStereo)(float* out, const float* l, const float* r, uint32_t frames);
};
const AudioKernelSet& NarrowAudioKernels();
const AudioKernelSet* WideAudioKernels();

}  // namespace zelo::audio
