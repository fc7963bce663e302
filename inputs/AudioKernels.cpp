/*
 * Runs the audio inner loops in a four-wide form written with compiler vector types and, on x86
 * builds, in an eight-wide form using AVX2 and FMA. Each form is a table of three function
 * pointers, and the public functions at the end call through the table that Chosen settles on at
 * first use. The cubic loops do only whole vectors and return how many frames they finished, while
 * mixing and interleaving complete their own tails one frame at a time. Apart from that one
 * choice, no state is kept between calls.
 */
#include "inputs/AudioKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZELO_AUDIO_WIDE_KERNELS 1
#endif

namespace zelo::audio {

namespace {

// ---- Four wide: the compiler's vector extension, loaded and stored unaligned ----

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
// F4 carries 16-byte alignment, so reading through a cast pointer would need an aligned address;
// memcpy accepts a float pointer at any offset, which the sliding neighbour loads need.
inline F4 Load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, F4 v) {
  std::memcpy(p, &v, sizeof v);
}

// One frame of each channel from its four neighbours at `at` (y[c][at] is
// the first of them).
inline void CubicFrame(uint32_t channels, const float* const* y, float* const* out, uint32_t k, int64_t at,
                       const float w[4]) {
  // The caller passes the index of the neighbour before the position, so w[1] weighs the sample at
  // the whole position itself.
  for (uint32_t c = 0; c < channels; ++c) {
    const float* v = y[c] + at;
    out[c][k] = w[0] * v[0] + w[1] * v[1] + w[2] * v[2] + w[3] * v[3];
  }
}

// N fixes the channel count at compile time so the inner channel loops have a constant bound; N =
// 0 takes the count from the argument instead.
template <int N>
uint32_t CubicFrames4(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                      int64_t base, float start, float step) {
  const uint32_t n = N > 0 ? uint32_t(N) : channels;
  const I4 run = {0, 1, 2, 3};
  // Frame numbers are floats that grow by whole fours, which is exact up to 2^24. Each position is
  // therefore start + k * step, with no error building up from adding step repeatedly.
  F4 kf = {0.0f, 1.0f, 2.0f, 3.0f};
  uint32_t k = 0;
  for (; k + 4 <= frames; k += 4, kf += 4.0f) {
    const F4 p = start + kf * step;
    // The conversion truncates toward zero, which is the floor only for positions of zero or more;
    // t lies in 0 to 1 under that condition.
    const I4 i = __builtin_convertvector(p, I4);
    const F4 t = p - __builtin_convertvector(i, F4);
    const F4 u = t - 1.0f;
    const F4 h = 0.5f * t * u;
    const F4 w3 = h * t;
    // The same weights as CubicWeights, four positions at a time. At t = 0.5, u is -0.5 and h is
    // -0.125, so w0 and w3 are -0.0625 and w1 and w2 are 0.5625, which sum to 1.
    const F4 w0 = -(h * u);
    const F4 w1 = 1.0f + t * t * (1.5f * t - 2.5f);
    const F4 w2 = 1.0f - (w0 + w1 + w3);
    // At step 1 from 0.25 the whole parts are 0, 1, 2, 3 and match; at step 2 from 0 they are 0,
    // 2, 4, 6 and take the frame-by-frame branch.
    const I4 together = i[0] + run;
    if (std::memcmp(&i, &together, sizeof i) == 0) {
      // Four neighbouring inputs (nearly always near rate 1): vector loads.
      const int64_t at = base + i[0] - 1;
      for (uint32_t c = 0; c < n; ++c) {
        const float* v = y[c] + at;
        // Lane j of the load at v + m is the input at + j + m, so each lane meets its own four
        // neighbours without any shuffling.
        Store4(out[c] + k, w0 * Load4(v) + w1 * Load4(v + 1) + w2 * Load4(v + 2) + w3 * Load4(v + 3));
      }
    } else {
      // The positions skip or repeat inputs here, so one load can't serve four lanes; the weights
      // are taken out lane by lane.
      for (uint32_t j = 0; j < 4; ++j) {
        const float w[4] = {w0[j], w1[j], w2[j], w3[j]};
        CubicFrame(n, y, out, k + j, base + i[j] - 1, w);
      }
    }
  }
  // For 10 frames this is 8, and the caller must compute the last 2.
  return k;
}

uint32_t CubicFramesNarrow(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                           int64_t base, float start, float step) {
  return channels == 2   ? CubicFrames4<2>(channels, y, out, frames, base, start, step)
         : channels == 1 ? CubicFrames4<1>(channels, y, out, frames, base, start, step)
                         : CubicFrames4<0>(channels, y, out, frames, base, start, step);
}

void MixSourcesNarrow(float* dst, const float* const* src, const float* gains, uint32_t count,
                      uint32_t frames) {
  // Both loops below start from source 0, so an empty source list has to be answered before them.
  if (count == 0) {
    std::fill_n(dst, frames, 0.0f);
    return;
  }
  uint32_t k = 0;
  // Sixteen frames of the sum in registers while every source is added.
  for (; k + 16 <= frames; k += 16) {
    float g = gains[0];
    const float* s = src[0] + k;
    F4 a0 = g * Load4(s), a1 = g * Load4(s + 4), a2 = g * Load4(s + 8), a3 = g * Load4(s + 12);
    for (uint32_t i = 1; i < count; ++i) {
      g = gains[i];
      s = src[i] + k;
      a0 += g * Load4(s), a1 += g * Load4(s + 4), a2 += g * Load4(s + 8), a3 += g * Load4(s + 12);
    }
    Store4(dst + k, a0), Store4(dst + k + 4, a1), Store4(dst + k + 8, a2), Store4(dst + k + 12, a3);
  }
  // The remaining 0 to 15 frames: of 37 frames, 32 are done above and 5 here.
  for (; k < frames; ++k) {
    float a = gains[0] * src[0][k];
    for (uint32_t i = 1; i < count; ++i) a += gains[i] * src[i][k];
    dst[k] = a;
  }
}

void InterleaveStereoNarrow(float* out, const float* l, const float* r, uint32_t frames) {
  uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const F4 a = Load4(l + k), b = Load4(r + k);
    // Shuffle indices 0 to 3 pick from a and 4 to 7 from b, so 0, 4, 1, 5 gives l0 r0 l1 r1 and
    // the next line gives l2 r2 l3 r3.
    Store4(out + 2 * k, __builtin_shufflevector(a, b, 0, 4, 1, 5));
    Store4(out + 2 * k + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
  }
  for (; k < frames; ++k) out[2 * k] = l[k], out[2 * k + 1] = r[k];
}

const AudioKernelSet kNarrow = {CubicFramesNarrow, MixSourcesNarrow, InterleaveStereoNarrow};

// ---- Eight wide: AVX2 and FMA ----

#ifdef ZELO_AUDIO_WIDE_KERNELS

#define ZELO_WIDE __attribute__((target("avx2,fma")))

// The target attribute allows AVX2 and FMA in these functions even when the rest is built for an
// older processor. They may run only after DetectWide has found both features.
template <int N>
ZELO_WIDE uint32_t CubicFrames8(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                                int64_t base, float start, float step) {
  const uint32_t n = N > 0 ? uint32_t(N) : channels;
  const __m256i run = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 vstep = _mm256_set1_ps(step), vstart = _mm256_set1_ps(start), eight = _mm256_set1_ps(8.0f);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 c15 = _mm256_set1_ps(1.5f), c25 = _mm256_set1_ps(2.5f);
  __m256 kf = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  uint32_t k = 0;
  for (; k + 8 <= frames; k += 8, kf = _mm256_add_ps(kf, eight)) {
    // The fused multiply-add rounds once where separate operations round twice, so positions can
    // differ from the four-wide form in the last bits.
    const __m256 p = _mm256_fmadd_ps(kf, vstep, vstart);
    const __m256i i = _mm256_cvttps_epi32(p);
    const __m256 t = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
    const __m256 u = _mm256_sub_ps(t, one);
    const __m256 h = _mm256_mul_ps(_mm256_mul_ps(half, t), u);
    const __m256 w3 = _mm256_mul_ps(h, t);
    // fnmadd computes -(h * u) + 0, the negated product.
    const __m256 w0 = _mm256_fnmadd_ps(h, u, zero);
    const __m256 w1 = _mm256_fmadd_ps(_mm256_mul_ps(t, t), _mm256_fmsub_ps(c15, t, c25), one);
    const __m256 w2 = _mm256_sub_ps(one, _mm256_add_ps(_mm256_add_ps(w0, w1), w3));
    const int32_t i0 = _mm256_cvtsi256_si32(i);
    const __m256i together = _mm256_add_epi32(_mm256_set1_epi32(i0), run);
    // The mask has one bit per byte, so all eight lanes matching sets 32 bits, which reads as -1.
    // One differing lane clears four bits and selects the other branch.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(i, together)) == -1) {
      const int64_t at = base + i0 - 1;
      for (uint32_t c = 0; c < n; ++c) {
        const float* v = y[c] + at;
        __m256 o = _mm256_mul_ps(w0, _mm256_loadu_ps(v));
        o = _mm256_fmadd_ps(w1, _mm256_loadu_ps(v + 1), o);
        o = _mm256_fmadd_ps(w2, _mm256_loadu_ps(v + 2), o);
        o = _mm256_fmadd_ps(w3, _mm256_loadu_ps(v + 3), o);
        _mm256_storeu_ps(out[c] + k, o);
      }
    } else {
      // The aligned stores below require 32-byte addresses, hence alignas on both arrays.
      alignas(32) float w[4][8];
      alignas(32) int32_t at[8];
      _mm256_store_ps(w[0], w0), _mm256_store_ps(w[1], w1), _mm256_store_ps(w[2], w2),
          _mm256_store_ps(w[3], w3);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
      for (uint32_t j = 0; j < 8; ++j) {
        const float wj[4] = {w[0][j], w[1][j], w[2][j], w[3][j]};
        CubicFrame(n, y, out, k + j, base + at[j] - 1, wj);
      }
    }
  }
  return k;
}

ZELO_WIDE uint32_t CubicFramesWide(uint32_t channels, const float* const* y, float* const* out,
                                   uint32_t frames, int64_t base, float start, float step) {
  return channels == 2   ? CubicFrames8<2>(channels, y, out, frames, base, start, step)
         : channels == 1 ? CubicFrames8<1>(channels, y, out, frames, base, start, step)
                         : CubicFrames8<0>(channels, y, out, frames, base, start, step);
}

ZELO_WIDE void MixSourcesWide(float* dst, const float* const* src, const float* gains, uint32_t count,
                              uint32_t frames) {
  if (count == 0) {
    std::fill_n(dst, frames, 0.0f);
    return;
  }
  uint32_t k = 0;
  for (; k + 32 <= frames; k += 32) {
    __m256 g = _mm256_set1_ps(gains[0]);
    const float* s = src[0] + k;
    __m256 a0 = _mm256_mul_ps(g, _mm256_loadu_ps(s)), a1 = _mm256_mul_ps(g, _mm256_loadu_ps(s + 8));
    __m256 a2 = _mm256_mul_ps(g, _mm256_loadu_ps(s + 16)), a3 = _mm256_mul_ps(g, _mm256_loadu_ps(s + 24));
    for (uint32_t i = 1; i < count; ++i) {
      g = _mm256_set1_ps(gains[i]);
      s = src[i] + k;
      a0 = _mm256_fmadd_ps(g, _mm256_loadu_ps(s), a0);
      a1 = _mm256_fmadd_ps(g, _mm256_loadu_ps(s + 8), a1);
      a2 = _mm256_fmadd_ps(g, _mm256_loadu_ps(s + 16), a2);
      a3 = _mm256_fmadd_ps(g, _mm256_loadu_ps(s + 24), a3);
    }
    _mm256_storeu_ps(dst + k, a0), _mm256_storeu_ps(dst + k + 8, a1);
    _mm256_storeu_ps(dst + k + 16, a2), _mm256_storeu_ps(dst + k + 24, a3);
  }
  for (; k < frames; ++k) {
    float a = gains[0] * src[0][k];
    for (uint32_t i = 1; i < count; ++i) a += gains[i] * src[i][k];
    dst[k] = a;
  }
}

ZELO_WIDE void InterleaveStereoWide(float* out, const float* l, const float* r, uint32_t frames) {
  uint32_t k = 0;
  for (; k + 8 <= frames; k += 8) {
    const __m256 a = _mm256_loadu_ps(l + k), b = _mm256_loadu_ps(r + k);
    // AVX unpacks within each 128-bit half: lo is l0 r0 l1 r1 and l4 r4 l5 r5, hi is l2 r2 l3 r3
    // and l6 r6 l7 r7. Selector 0x20 then joins the two low halves and 0x31 the two high ones,
    // restoring frame order.
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(out + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  for (; k < frames; ++k) out[2 * k] = l[k], out[2 * k + 1] = r[k];
}

const AudioKernelSet kWide = {CubicFramesWide, MixSourcesWide, InterleaveStereoWide};

#endif

const AudioKernelSet* DetectWide() {
#ifdef ZELO_AUDIO_WIDE_KERNELS
  __builtin_cpu_init();
  // Both features are required, because the wide functions mix AVX2 integer compares with fused
  // multiply-adds.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kWide;
#endif
  return nullptr;
}

}  // namespace

const AudioKernelSet& NarrowAudioKernels() {
  return kNarrow;
}

const AudioKernelSet* WideAudioKernels() {
  // The static is initialised once, even with several threads calling, so the processor is asked a
  // single time.
  static const AudioKernelSet* const wide = DetectWide();
  return wide;
}

namespace {

const AudioKernelSet& Chosen() {
  static const AudioKernelSet& chosen = WideAudioKernels() ? *WideAudioKernels() : kNarrow;
  return chosen;
}

}  // namespace

uint32_t CubicFrames(uint32_t channels, const float* const* y, float* const* out, uint32_t frames,
                     int64_t base, float start, float step) {
  return Chosen().cubicFrames(channels, y, out, frames, base, start, step);
}

void MixSources(float* dst, const float* const* src, const float* gains, uint32_t count, uint32_t frames) {
  Chosen().mixSources(dst, src, gains, count, frames);
}

void InterleaveStereo(float* out, const float* l, const float* r, uint32_t frames) {
  Chosen().interleaveStereo(out, l, r, frames);
}

}  // namespace zelo::audio
