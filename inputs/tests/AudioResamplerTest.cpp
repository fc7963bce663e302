// The graph's varispeed and inner loops against plain double-precision
// references: every output frame is the Catmull-Rom cubic of its position
// (slices of many lengths, rates round 1 and far from it, rate changes
// between slices, one to three channels), and each form of the kernels (the
// four-wide one and, where the processor has it, the eight-wide one) mixes
// and interleaves what the plain sums give.
#include "inputs/AudioGraph.h"
#include "inputs/AudioKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zelo::audio;

double Input(int64_t frame, uint32_t channel) {
  if (frame < 0) return 0;  // the silence before the first input
  const double t = double(frame) / 48000;
  return 0.6 * std::sin(2 * M_PI * (440 + 200 * channel) * t) + 0.3 * std::sin(2 * M_PI * 1900 * t + channel);
}

double CatmullRom(double position, uint32_t channel) {
  const auto i = static_cast<int64_t>(std::floor(position));
  const double t = position - double(i);
  const double y0 = Input(i - 1, channel), y1 = Input(i, channel), y2 = Input(i + 1, channel),
               y3 = Input(i + 2, channel);
  return y1 + t * (0.5 * (y2 - y0) +
                   t * ((y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3) + t * (0.5 * (y3 - y0) + 1.5 * (y1 - y2))));
}

struct Slice {
  uint32_t frames;
  double rate;
};

// Runs the slices and checks every output frame; answers the worst error.
double RunSlices(uint32_t channels, const std::vector<Slice>& slices, uint32_t maxFrames = 4096,
                 double maxRate = 4.0) {
  Resampler r;
  r.configure(channels, maxFrames, maxRate);
  int64_t pulled = 0;
  double position = 0, worst = 0;
  auto pull = [&](float* const* planes, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t c = 0; c < channels; ++c) planes[c][k] = float(Input(pulled + k, c));
    pulled += n;
  };
  for (const Slice& s : slices) {
    std::vector<const float*> out(channels);
    EXPECT_TRUE(r.render(s.frames, s.rate, channels, pull, out.data()));
    for (uint32_t k = 0; k < s.frames; ++k)
      for (uint32_t c = 0; c < channels; ++c)
        worst = std::max(worst, std::fabs(out[c][k] - CatmullRom(position + double(k) * s.rate, c)));
    position += double(s.frames) * s.rate;
    // Never more read ahead than the interpolation needs.
    EXPECT_LE(double(pulled), position + 3 + s.rate) << s.frames << " at " << s.rate;
  }
  return worst;
}

TEST(AudioResampler, EveryFrameIsTheCubicOfItsPosition) {
  const std::vector<Slice> trims = {{512, 1.005}, {512, 1.005}, {100, 0.995}, {7, 0.995}, {4096, 1.005},
                                    {3, 1.0},     {512, 1.0},   {513, 1.002}, {512, 1.0}, {1, 1.3}};
  const std::vector<Slice> far = {{512, 1.5}, {4096, 3.9}, {511, 0.25}, {64, 2.0}, {512, 0.5}, {9, 4.0}};
  // A file's rate conversion: slices as long as a varispeed at 4x pulls,
  // at up to 8 file frames per graph frame.
  const std::vector<Slice> conversion = {{16392, 7.9}, {16392, 0.919}, {5000, 8.0}};
  for (uint32_t channels : {1u, 2u, 3u}) {
    EXPECT_LT(RunSlices(channels, trims), 2e-4) << channels << " channels";
    EXPECT_LT(RunSlices(channels, far), 2e-4) << channels << " channels";
  }
  EXPECT_LT(RunSlices(2, conversion, 16392, 8.0), 2e-4);
}

TEST(AudioResampler, RateOneOnAWholeFrameIsTheInputItself) {
  Resampler r;
  r.configure(2, 512, 4.0);
  int64_t pulled = 0;
  auto pull = [&](float* const* planes, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t c = 0; c < 2; ++c) planes[c][k] = float(Input(pulled + k, c));
    pulled += n;
  };
  for (int slice = 0; slice < 3; ++slice) {
    const float* out[2];
    ASSERT_TRUE(r.render(512, 1.0, 2, pull, out));
    for (uint32_t k = 0; k < 512; ++k)
      for (uint32_t c = 0; c < 2; ++c) ASSERT_EQ(out[c][k], float(Input(slice * 512 + k, c))) << k;
  }
  // Without output the input still runs; a stopped varispeed pulls nothing.
  const float* out[2] = {};
  EXPECT_TRUE(r.render(512, 1.0, 2, pull, out, false));
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(pulled, 4 * 512 + 2);
  EXPECT_FALSE(r.render(512, 0.0, 2, pull, out));
  EXPECT_EQ(pulled, 4 * 512 + 2);
}

std::vector<const AudioKernelSet*> KernelSets() {
  std::vector<const AudioKernelSet*> sets = {&NarrowAudioKernels()};
  if (WideAudioKernels()) sets.push_back(WideAudioKernels());
  return sets;
}

TEST(AudioKernels, EachFormInterpolatesMixesAndInterleavesAsThePlainSums) {
  constexpr uint32_t kLength = 20000;
  std::vector<std::vector<float>> in(8, std::vector<float>(kLength));
  for (uint32_t c = 0; c < in.size(); ++c)
    for (uint32_t k = 0; k < kLength; ++k) in[c][k] = float(Input(k, c % 3));
  for (const AudioKernelSet* set : KernelSets()) {
    const bool wide = set != &NarrowAudioKernels();
    // Whole vectors only: the caller does the rest.
    for (double step : {1.0, 1.005, 0.995, 0.25, 1.7, 3.99})
      for (uint32_t channels : {1u, 2u, 3u})
        for (uint32_t frames : {3u, 512u, 1001u}) {
          const int64_t base = 5;
          const float start = 0.37f;
          std::vector<std::vector<float>> out(channels, std::vector<float>(frames, -9.0f));
          std::vector<const float*> y;
          std::vector<float*> o;
          for (uint32_t c = 0; c < channels; ++c) y.push_back(in[c].data()), o.push_back(out[c].data());
          const uint32_t done =
              set->cubicFrames(channels, y.data(), o.data(), frames, base, start, float(step));
          EXPECT_EQ(done, frames - frames % (wide ? 8 : 4));
          for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t k = 0; k < done; ++k)
              ASSERT_NEAR(out[c][k], CatmullRom(double(base) + start + double(k) * step, c % 3), 2e-4)
                  << "wide " << wide << " step " << step << " frame " << k;
            for (uint32_t k = done; k < frames; ++k) ASSERT_EQ(out[c][k], -9.0f);
          }
        }
    for (uint32_t count = 0; count <= 8; ++count)
      for (uint32_t frames : {1u, 31u, 512u, 100u}) {
        std::vector<const float*> src;
        std::vector<float> gains;
        for (uint32_t i = 0; i < count; ++i)
          src.push_back(in[i].data() + i), gains.push_back(0.1f * float(i + 1));
        std::vector<float> dst(frames, 7.0f);
        set->mixSources(dst.data(), src.data(), gains.data(), count, frames);
        for (uint32_t k = 0; k < frames; ++k) {
          double want = 0;
          for (uint32_t i = 0; i < count; ++i) want += gains[i] * src[i][k];
          ASSERT_NEAR(dst[k], want, 1e-5) << "wide " << wide << " count " << count << " frame " << k;
        }
      }
    for (uint32_t frames : {0u, 5u, 13u, 512u}) {
      std::vector<float> out(2 * frames + 1, -1.0f);
      set->interleaveStereo(out.data(), in[0].data(), in[1].data(), frames);
      for (uint32_t k = 0; k < frames; ++k) {
        ASSERT_EQ(out[2 * k], in[0][k]) << k;
        ASSERT_EQ(out[2 * k + 1], in[1][k]) << k;
      }
      EXPECT_EQ(out[2 * frames], -1.0f);
    }
  }
}

}  // namespace
