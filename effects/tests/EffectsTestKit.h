#pragma once
// Helpers of the effects library's filter tests: making filters by name,
// walking an output's graph, reading pixels back and a clock the tests step.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/ZeloEffects.h"
#include "platform/imagefilter/ImageContext.h"
#include "testkit/GLFixture.h"

namespace fxtest {

using namespace zelo::ifx;

inline FilterRef make(const std::string& name) {
  testing::internal::CaptureStdout();
  ZeloEffectsRegistrar::registerAllFilters();
  FilterRef f = filterWithName(name);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_TRUE(f) << name;
  return f;
}

inline std::string capture(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// A picture of one colour (premultiplied) over (x, y, w, h).
inline Image flat(Colour c, double w, double h, double x = 0, double y = 0) {
  return Image::solid(c).cropped({x, y, w, h});
}
constexpr Colour kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1};

// The graph of an output.
inline const ImageNode& node(const Image& image) {
  static const ImageNode kNone;
  return image ? *image.node() : kNone;
}
inline std::string kernelName(const Image& image) {
  const ImageNode& n = node(image);
  return n.kind == ImageNode::Kind::Apply && n.kernel ? n.kernel->name() : std::string();
}
inline float floatArg(const Image& image, std::size_t i) {
  const auto& args = node(image).args;
  if (i >= args.size() || !std::holds_alternative<float>(args[i])) {
    ADD_FAILURE() << "argument " << i << " of " << kernelName(image) << " is not a float";
    return NAN;
  }
  return std::get<float>(args[i]);
}
inline std::vector<float> vecArg(const Image& image, std::size_t i) {
  const auto& args = node(image).args;
  if (i < args.size()) {
    if (auto* v = std::get_if<Vec>(&args[i])) return v->v;
    if (auto* c = std::get_if<Colour>(&args[i])) return {c->r, c->g, c->b, c->a};
  }
  ADD_FAILURE() << "argument " << i << " of " << kernelName(image) << " is not a vector";
  return {};
}
inline Image samplerArg(const Image& image, std::size_t i) {
  const auto& args = node(image).args;
  if (i < args.size())
    if (auto* s = std::get_if<SamplerArg>(&args[i])) return s->image;
  ADD_FAILURE() << "argument " << i << " of " << kernelName(image) << " is not a sampler";
  return {};
}
inline std::size_t argCount(const Image& image) {
  return node(image).args.size();
}
// The region of sampler `index` for a destination (the destination itself
// when the node has no callback).
inline Rect roi(const Image& image, int index, const Rect& dest) {
  const ImageNode& n = node(image);
  return n.roi ? n.roi(index, dest) : dest;
}
// The same kernel and arguments with argument i replaced.
inline Image withArg(const Image& image, std::size_t i, KernelArg value) {
  const ImageNode& n = node(image);
  auto args = n.args;
  args[i] = std::move(value);
  if (n.kernel->kind() == KernelKind::Colour) return n.kernel->apply(n.extent, args);
  return n.kernel->apply(n.extent, n.roi, args);
}

// A clock the test steps; installed for the fixture's life.
struct SteppedClock {
  static inline std::atomic<std::uint64_t> now{1'000'000'000'000};
  static std::uint64_t read() { return now.load(); }
  SteppedClock() { ZeloEffectsSetClockForTesting(&read); }
  ~SteppedClock() { ZeloEffectsSetClockForTesting(nullptr); }
  void step(double seconds) { now += std::uint64_t(std::llround(seconds * 1e9)); }
};

// A GL fixture with an image context and RGBA8 read-backs.
class FilterFixture : public testkit::GLFixture {
 protected:
  void SetUp() override {
    GLFixture::SetUp();
    ctx = ImageContext::createForCurrentContext();
    ASSERT_TRUE(ctx);
  }
  void TearDown() override {
    ctx.reset();
    GLFixture::TearDown();
  }
  // RGBA8, top row first.
  std::vector<std::uint8_t> read(const Image& image, Rect bounds) {
    std::vector<std::uint8_t> out(std::size_t(bounds.width * bounds.height * 4), 0xEE);
    EXPECT_TRUE(ctx->render(image, out.data(), std::size_t(bounds.width) * 4, MemoryFormat::RGBA8, bounds));
    return out;
  }
  // Every pixel of the read-back within `tolerance` of c (premultiplied, 0 ... 1).
  ::testing::AssertionResult allNear(const Image& image, Rect bounds, Colour c, int tolerance = 1) {
    auto px = read(image, bounds);
    const int want[4] = {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                         int(std::lround(c.b * 255)), int(std::lround(c.a * 255))};
    for (std::size_t i = 0; i < px.size(); ++i) {
      if (std::abs(int(px[i]) - want[i % 4]) > tolerance)
        return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << " is "
                                             << int(px[i]) << ", not " << want[i % 4];
    }
    return ::testing::AssertionSuccess();
  }
  std::unique_ptr<ImageContext> ctx;
};

}  // namespace fxtest
