// ZEDecay: a fading, moving trail of earlier output frames behind the
// current picture. Each frame the kept picture is dimmed by inputAmount,
// moved by inputXpos and inputYpos and scaled by inputScale, then combined
// with a copy of the current frame by one of five compositing or blend
// modes; every Nth output the result becomes the kept picture. inputSkip
// chooses both N and the mode.
//
// The copy of the frame is a frame surface and the trail an accumulator,
// both on the GPU: nothing is read back to memory. An output built with no
// GL context current is a deferred image: the copy and the trail are made
// and stored where it is drawn. Storing the result also
// keeps its pixels as its rendering, so the caller's draw of the same
// output copies them instead of running the trail's kernels again.
#include <cmath>
#include <cstdlib>

#include "effects/ZeloEffectsSupport.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/GLObjects.h"
#include "platform/imagefilter/ImageContext.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEDecay";
constexpr const char* kLibrary = "ZE_DecayFilterKernel";
constexpr const char* kMultiply = "ZE_Decay_multiply";
constexpr const char* kOffset = "ZE_Decay_offset";
constexpr const char* kDimmedOffset = "ZE_Decay_dimmedOffset";
constexpr const char* kDimmedOffsetMaximum = "ZE_Decay_dimmedOffsetMaximum";
constexpr const char* kModes[] = {"CIMaximumCompositing", "CIDarkenBlendMode", "CIDivideBlendMode",
                                  "CIHardLightBlendMode", "CIPinLightBlendMode"};

ZeloEffectsKernelCache multKernel, offsetKernel, dimmedOffsetKernel, dimmedOffsetMaximumKernel;

// N and the mode of an inputSkip value.
struct Skip {
  std::uint32_t every;
  const char* mode;
};
Skip decodeSkip(std::int32_t k) {
  Skip s{1, kModes[0]};
  if (k != 0) {
    const std::int32_t r = k % 60;
    s.every = r == 0 ? 60 : std::uint32_t(std::abs(r));
  }
  const std::int32_t band = std::int32_t((std::int64_t(k) - 1) / 60);
  if (band >= 1 && band <= 4) s.mode = kModes[band];
  return s;
}

class ZEDecay : public ZeloEffectsFilter {
 public:
  ZEDecay()
      : kernels_{cachedKernel(multKernel, kClassName, kLibrary, kMultiply),
                 cachedKernel(offsetKernel, kClassName, kLibrary, kOffset),
                 cachedKernel(dimmedOffsetKernel, kClassName, kLibrary, kDimmedOffset),
                 cachedKernel(dimmedOffsetMaximumKernel, kClassName, kLibrary, kDimmedOffsetMaximum)} {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputAmount", 0.001, 0.001, 0.99, 0.001, 0, "Amount"},
                                                    {"inputSkip", 0, 0, 255, 1, 0, "Skip Frame"},
                                                    {"inputScale", 0, 0, 255, 80, 0, "Scale"},
                                                    {"inputXpos", 0, 0, 255, 80, 0, "X Position"},
                                                    {"inputYpos", 0, 0, 255, 80, 0, "Y Position"}});
    return table;
  }

  bool takesClear() const override { return true; }
  void clear() override { trail_ = std::make_shared<Trail>(); }

  Image outputImage() override {
    ++counter;
    Image input = imageOrNull(*this, "inputImage");
    const Rect E = input.extent();
    const std::int32_t W = truncated(E.width), H = truncated(E.height);
    Frame f;
    f.input = input;
    f.extent = E;
    f.a = std::pow(floatIn(*this, "inputAmount"), 0.1f);
    auto signedSquare = [](double v) {
      const float d = float(v);
      return d * std::fabs(d);
    };
    const float sx = signedSquare((doubleIn(*this, "inputXpos") - kControlCentre) * 2.02);
    const float sy = signedSquare((doubleIn(*this, "inputYpos") - kControlCentre) * 2.02);
    f.offset = Vec{sx * float(W), sy * float(H)};
    f.s = float(doubleIn(*this, "inputScale") - kControlCentre + 1.0);
    if (!(double(f.a) > 0.01)) {
      clear();
      return input;
    }
    const Skip skip = decodeSkip(signedIn(*this, "inputSkip"));
    f.mode = skip.mode;
    f.store = counter % skip.every == 0;
    if (!input) {
      clear();
      return {};
    }
    if (W != prevW || H != prevH) {
      clear();
      prevW = W, prevH = H;
    }
    if (zelo::ifx::currentGLContext()) return trail_->next(f, kernels_);
    // Built with no GL context current (a layer builds its pictures so and
    // draws them later, on its GPU thread): the copy, the blend and the
    // store happen where the output is drawn, in the order of the outputs.
    return Image::deferred(E, [trail = trail_, f, kernels = kernels_] { return trail->next(f, kernels); });
  }

 private:
  struct Kernels {
    std::shared_ptr<Kernel> mult, offset;
    std::shared_ptr<Kernel> dimmedOffset;  // the two in one pass
    // The moved trail and its maximum with the frame's copy in one pass.
    std::shared_ptr<Kernel> dimmedOffsetMaximum;
  };

  // What one output needs of the filter's inputs.
  struct Frame {
    Image input;
    Rect extent;
    float a = 0, s = 1;
    Vec offset;
    const char* mode = kModes[0];
    bool store = false;  // this output becomes the kept trail
  };

  // The copy of the frame and the kept trail, on the GPU of the context
  // that draws them. clear() starts a new one; an output still to be drawn
  // keeps the one it was made with.
  struct Trail {
    std::shared_ptr<zelo::ifx::FrameSurface> ioSurface;
    std::unique_ptr<zelo::ifx::ImageContext> ci_ctx;
    std::shared_ptr<zelo::ifx::ImageAccumulator> accum;

    void reset() {
      ioSurface.reset();
      accum.reset();
    }

    // The output of one frame; a GL context is current.
    Image next(const Frame& f, const Kernels& k) {
      const Image& input = f.input;
      const Rect& E = f.extent;
      if (!ci_ctx || !ci_ctx->isCurrent()) {
        // Another GL context than the one the copy and the trail live on:
        // start afresh on this one.
        if (ci_ctx) reset();
        ci_ctx = zelo::ifx::ImageContext::createForCurrentContext();
      }
      if (!ioSurface) ioSurface = zelo::ifx::FrameSurface::create(E);
      // No surface (or no GL here): the live picture, and another try next frame.
      if (!ci_ctx || !ioSurface) return input;
      if (!ioSurface->draw(*ci_ctx, input, E)) return input;
      const Image C = ioSurface->image();

      Image R;
      if (accum) {
        const Image T = accum->image();
        const Image M = k.mult ? k.mult->apply(T.extent(), nullptr, {sampler(T), f.a}) : Image();
        // The whole dimmed picture may be moved under any pixel: it is read
        // over its extent, not just under the destination.
        const Rect me = M.extent();
        Image O = M && k.offset ? k.offset->apply(me, [me](int, const Rect&) { return me; },
                                                  {sampler(M), f.offset, f.s})
                                : Image();
        // Drawn as one pass that dims as it moves: no dimmed picture between.
        if (O && k.dimmedOffset)
          O = O.drawnAs(k.dimmedOffset->apply(me, [me](int, const Rect&) { return me; },
                                              {sampler(T), f.a, f.offset, f.s}));
        auto blend = zelo::ifx::filterWithName(f.mode);
        if (O && blend) {
          blend->setValue("inputBackgroundImage", C);
          blend->setValue("inputImage", O);
          R = blend->outputImage();
        }
        // The default mode drawn as one pass over the kept trail and the
        // copy: no moved trail is drawn into a picture of its own for the
        // blend to read back. The graph is unchanged.
        if (R && f.mode == kModes[0] && k.dimmedOffsetMaximum) {
          const Rect re = R.extent();
          R = R.drawnAs(k.dimmedOffsetMaximum->apply(
              re, [me](int index, const Rect& dest) { return index == 0 ? me : dest; },
              {sampler(T), sampler(C), f.a, f.offset, f.s}));
        }
      } else {
        R = input;
      }
      if (!accum || !(accum->extent() == E))
        accum = zelo::ifx::ImageAccumulator::create(E, zelo::ifx::MemoryFormat::ARGB8);
      if (!R) return input;
      if (accum && f.store) accum->setImage(R);
      return R;
    }
  };

  static std::int32_t truncated(double v) {
    if (!(std::fabs(v) < 2147483647.0)) return 0;
    return std::int32_t(v);
  }

  Kernels kernels_;
  std::shared_ptr<Trail> trail_ = std::make_shared<Trail>();
  std::int32_t prevW = 0, prevH = 0;
  std::uint32_t counter = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDecay() {
  return std::make_shared<ZEDecay>();
}
