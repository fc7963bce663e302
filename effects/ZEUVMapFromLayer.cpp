// ZEUVMapFromLayer: reads the red and green of a second picture (the UV map
// in inputMaskImage, normally another layer) as coordinates into the
// picture. Mode 0 distorts the picture by the map; the others replace it by
// the mapped picture, with the map's blue or blue and alpha as well, straight
// or flipped.
#include <algorithm>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEUVMapFromLayer";
constexpr const char* kLibrary = "ZE_UVMapFromLayerFilterKernel";
constexpr const char* kNames[] = {"ZE_UVMapFromLayer_blackAlpha",
                                  "ZE_UVMapFromLayer_Distort_RG8",
                                  "ZE_UVMapFromLayer_Replace_RG_only",
                                  "ZE_UVMapFromLayer_Replace_RG_only_FlipH",
                                  "ZE_UVMapFromLayer_Replace_RG_only_FlipV",
                                  "ZE_UVMapFromLayer_Replace_RG_only_FlipHV",
                                  "ZE_UVMapFromLayer_Replace_RG_B",
                                  "ZE_UVMapFromLayer_Replace_RG_B_FlipH",
                                  "ZE_UVMapFromLayer_Replace_RG_B_FlipV",
                                  "ZE_UVMapFromLayer_Replace_RG_B_FlipHV",
                                  "ZE_UVMapFromLayer_Replace_RG_BA",
                                  "ZE_UVMapFromLayer_Replace_RG_BA_FlipH",
                                  "ZE_UVMapFromLayer_Replace_RG_BA_FlipV",
                                  "ZE_UVMapFromLayer_Replace_RG_BA_FlipHV"};
constexpr int kCount = 14;
constexpr double kLimit = 23764000;

ZeloEffectsKernelCache uvMapFromLayerKernel;

class ZEUVMapFromLayer : public ZeloEffectsFilter {
 public:
  ZEUVMapFromLayer()
      : kernels_(cachedKernelArray(uvMapFromLayerKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputParam_1", 0, 0, 1, 1, 0, "param_1"},
                                                    {"inputParam_2", 0, 0, 1, 1, 0, "param_2"},
                                                    {"inputParam_3", 0, 0, 1, 1, 0, "param_3"},
                                                    {"inputMode", 0, 0, 14, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    Image picture = imageOrNull(*this, "inputImage"), map = imageOrNull(*this, "inputMaskImage");
    for (const Image& i : {picture, map})
      if (auto tooBig = tooBigImage(i, kLimit, "FX 092")) return *tooBig;
    Image s = imageIn(*this, "inputImage");
    const float yuv = zelo::ifx::boolProperty(s.properties(), "is_yuv") ? 1.0f : 0.0f;
    Image m = map;
    if (!m) {
      logLine("### ZEUVMapFromLayer - no uv map!");
      m = s;
    }
    // The ratio of the map in use: without one the picture maps through
    // itself, one to one (the missing map's empty size would send every
    // pixel to one corner).
    const Rect pe = picture.extent(), me = m.extent();
    const Vec ratio{float(me.width / pe.width), float(me.height / pe.height)};
    const unsigned k = std::min(modeOrZero(*this, "inputMode", kCount) + 1, unsigned(kCount - 1));
    const Rect se = s.extent();
    if (k == 1) {
      const auto& distort = kernels_[1];
      if (!distort) return {};
      const Rect mre = m.extent();
      return distort->apply(se, [se, mre](int i, const Rect&) { return grownByAPixel(i == 0 ? se : mre); },
                            {sampler(s), sampler(m), ratio, floatIn(*this, "inputParam_1"), Vec{0, 0}});
    }
    const auto& prepare = kernels_[0];
    const auto& replace = kernels_[k];
    if (!prepare || !replace) return {};
    const Rect mre = m.extent();
    Image prepared = prepare->apply(mre, [mre](int, const Rect&) { return mre; }, {sampler(m)});
    if (!prepared) return {};
    const float scale = float(2 * (1 - double(floatIn(*this, "inputParam_1"))));
    const Vec offset{float(-se.width * (double(floatIn(*this, "inputParam_2")) - kControlCentre)),
                     float(-se.height * (double(floatIn(*this, "inputParam_3")) - kControlCentre))};
    const Rect pre = prepared.extent();
    return replace->apply(se, [se, pre](int i, const Rect&) { return grownByAPixel(i == 0 ? se : pre); },
                          {sampler(s), sampler(prepared), ratio, scale, offset, yuv});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEUVMapFromLayer() {
  return std::make_shared<ZEUVMapFromLayer>();
}
