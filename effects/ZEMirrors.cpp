// ZEMirrors: flips (modes 0-2), half mirrors (3-6) and quarter mirrors
// (7-10), blended with the source by the mixer. Its kernels read only the
// half or quarter they keep. Flips of a picture 4096 pixels or more a side,
// and every mode from 8192 up, are built instead from the framework's
// transform, crop and compositing, which take any size.
#include <algorithm>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;
using zelo::ifx::Affine;

namespace {

constexpr const char* kClassName = "ZEMirrors";
constexpr const char* kLibrary = "ZE_MirrorsFilterKernel";
constexpr const char* kNames[] = {
    "ZE_Mirrors_backwards",          "ZE_Mirrors_upsideDown",           "ZE_Mirrors_backwardsUpsideDown",
    "ZE_Mirrors_mirrorLeftToRight",  "ZE_Mirrors_mirrorRightToLeft",    "ZE_Mirrors_mirrorDownToUp",
    "ZE_Mirrors_mirrorUpToDown",     "ZE_Mirrors_bottomLeftQuadMirror", "ZE_Mirrors_bottomRightQuadMirror",
    "ZE_Mirrors_topRightQuadMirror", "ZE_Mirrors_topLeftQuadMirror",    "ZE_Mirrors_mixer",
    "ZE_Mirrors_mirroredMix"};
constexpr int kCount = 13;
constexpr unsigned kLastMode = 10, kMixer = 11, kMirroredMix = 12;
// What each mode's kernel does per axis, for the one-pass mirror and mix:
// 0 nothing, 1 a flip, 2 the low half kept, 3 the high half kept.
constexpr float kHow[kLastMode + 1][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {0, 2},
                                          {0, 3}, {2, 2}, {3, 2}, {3, 3}, {2, 3}};
constexpr float kLimit = 144000000, kKernelSide = 4096, kLargestKernelSide = 8192;

ZeloEffectsKernelCache mirrorsKernel;

// What mode m keeps of a W x H picture placed from the origin.
Rect keptRegion(unsigned m, double W, double H) {
  const double w = W / 2, h = H / 2;
  switch (m) {
    case 3:
      return {0, 0, w, H};
    case 4:
      return {w, 0, w, H};
    case 5:
      return {0, 0, W, h};
    case 6:
      return {0, h, W, h};
    case 7:
      return {0, 0, w, h};
    case 8:
      return {w, 0, w, h};
    case 9:
      return {w, h, w, h};
    default:
      return {0, h, w, h};
  }
}

class ZEMirrors : public ZeloEffectsFilter {
 public:
  ZEMirrors() : kernels_(cachedKernelArray(mirrorsKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"}, {"inputMode", 0, 0, 12, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    const float W = float(e.width), H = float(e.height);
    if (auto tooBig = errorImageWhen(W * H >= kLimit, "FX 155")) return *tooBig;
    const bool negative = signedIn(*this, "inputMode") < 0;
    const unsigned m = modeOrZero(*this, "inputMode", kLastMode);
    const bool small = W < kKernelSide && H < kKernelSide;
    const bool kernelPath = W < kLargestKernelSide && H < kLargestKernelSide && (small || m > 2);
    const float mixer = floatIn(*this, "inputMixer");
    Image mirrored;
    if (kernelPath) {
      const auto& kernel = kernels_[m];
      if (!kernel) return {};
      const Rect region = m <= 2 ? e : keptRegion(m, double(W), double(H));
      mirrored = kernel->apply(e, [region](int, const Rect&) { return region; }, {sampler(a), mixer});
    } else {
      if (negative) return imageOrNull(*this, "inputImage");
      mirrored = platformMirror(imageOrNull(*this, "inputImage"), m, double(W), double(H));
    }
    const auto& mix = kernels_[kMixer];
    if (!mix || !mirrored) return {};
    Image out = mix->apply(e, [](int, const Rect& d) { return grownByAPixel(d); },
                           {sampler(a), sampler(mirrored), mixer});
    // On the kernels the mirror and the mix are drawn as one pass, which
    // reads the source where both would and writes no picture between them.
    const auto& oneMirror = kernels_[kMirroredMix];
    if (!kernelPath || !oneMirror || !out) return out;
    const Rect region = m <= 2 ? e : keptRegion(m, double(W), double(H));
    return out.drawnAs(
        oneMirror->apply(e, [region](int, const Rect& d) { return grownByAPixel(d).unite(region); },
                         {sampler(a), Vec{kHow[m][0], kHow[m][1]}, mixer}));
  }

 private:
  // The same pictures from whole transformed, cropped and composited images.
  static Image platformMirror(const Image& source, unsigned m, double W, double H) {
    auto transform = zelo::ifx::filterWithName("CIAffineTransform");
    auto crop = zelo::ifx::filterWithName("CICrop");
    if (!transform || !crop || !source) return {};
    auto through = [&](const Image& in, const Vec& t) {
      transform->setValue("inputImage", in);
      transform->setValue("inputTransform", t);
      return transform->outputImage();
    };
    const Vec flipX{-1, 0, 0, 1, float(W), 0}, flipY{1, 0, 0, -1, 0, float(H)};
    if (m <= 2) return through(source, m == 0 ? flipX : m == 1 ? flipY : Vec{-1, 0, 0, -1, float(W), float(H)});
    const Rect r = keptRegion(m, W, H);
    crop->setValue("inputImage", source);
    crop->setValue("inputRectangle", Vec{float(r.x), float(r.y), float(r.width), float(r.height)});
    Image kept = crop->outputImage();
    if (m <= 6) return through(kept, m <= 4 ? flipX : flipY).composited(kept);
    Image pair = through(kept, flipY).composited(kept);
    return through(pair, flipX).composited(pair);
  }

  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEMirrors() {
  return std::make_shared<ZEMirrors>();
}
