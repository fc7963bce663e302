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

// The first kernel image of that name in the graph (depth first through
// every input and sampler), or the null image.
inline Image findKernel(const Image& image, const std::string& name) {
  if (!image) return {};
  if (kernelName(image) == name) return image;
  const ImageNode& n = node(image);
  if (n.input)
    if (Image found = findKernel(Image(n.input), name)) return found;
  for (const KernelArg& a : n.args)
    if (auto* s = std::get_if<SamplerArg>(&a))
      if (Image found = findKernel(s->image, name)) return found;
  return {};
}
// The first node of that kind below (or at) the image.
inline Image findKind(const Image& image, ImageNode::Kind kind) {
  if (!image) return {};
  if (node(image).kind == kind) return image;
  const ImageNode& n = node(image);
  if (n.input)
    if (Image found = findKind(Image(n.input), kind)) return found;
  for (const KernelArg& a : n.args)
    if (auto* s = std::get_if<SamplerArg>(&a))
      if (Image found = findKind(s->image, kind)) return found;
  return {};
}
inline std::vector<float> floatArgs(const Image& image) {
  std::vector<float> out;
  for (const KernelArg& a : node(image).args)
    if (auto* f = std::get_if<float>(&a)) out.push_back(*f);
  return out;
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
  // Whether two pictures read back alike over bounds.
  ::testing::AssertionResult sameImage(const Image& a, const Image& b, Rect bounds, int tolerance = 0) {
    auto pa = read(a, bounds), pb = read(b, bounds);
    for (std::size_t i = 0; i < pa.size(); ++i)
      if (std::abs(int(pa[i]) - int(pb[i])) > tolerance)
        return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << ": " << int(pa[i])
                                             << " against " << int(pb[i]);
    return ::testing::AssertionSuccess();
  }
  // The error picture with these texts, as the library draws it.
  static Image errorPicture(const char* fxText) {
    return ZeloEffectsCreateErrorImage("FX_error_image", fxText, "Image Too Big!");
  }
  // Whether `out` is the error picture with this identification text.
  ::testing::AssertionResult isErrorImage(const Image& out, const char* fxText) {
    Image want = errorPicture(fxText);
    if (!out || !(out.extent() == want.extent()))
      return ::testing::AssertionFailure() << "not the error picture: " << kernelName(out);
    return sameImage(out, want, want.extent());
  }
  std::unique_ptr<ImageContext> ctx;
};

// A picture in memory, RGBA8 top row first.
inline Image memoryPicture(std::vector<std::uint8_t> bytes, int w, int h) {
  auto keep = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return Image::fromMemory(keep->data(), w, h, std::size_t(w) * 4, MemoryFormat::RGBA8, keep);
}
// Left half red, right half green.
inline Image halves(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  for (int i = 0; i < w * h; ++i) {
    px[std::size_t(i) * 4 + (i % w < w / 2 ? 0 : 1)] = 255;
    px[std::size_t(i) * 4 + 3] = 255;
  }
  return memoryPicture(std::move(px), w, h);
}
// The pixel (x, y), y counted from the bottom, of a read-back of bounds.
inline const std::uint8_t* pixelAt(const std::vector<std::uint8_t>& px, const Rect& b, int x, int y) {
  return &px[(std::size_t(b.height - 1 - (y - b.y)) * std::size_t(b.width) + std::size_t(x - b.x)) * 4];
}

}  // namespace fxtest
