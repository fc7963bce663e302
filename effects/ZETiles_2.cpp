// ZETiles_2: a grid of copies with separate horizontal and vertical
// divisions and spacing.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Feeds one kernel with the picture, the mixer and two pairs of values, one pair for the divisions
// and one for the spacing. The size test comes first, then the kernel test, and only then is the
// input fetched for sampling, so an oversized picture gives its error image even if the kernel did
// not load.
constexpr const char* kClassName = "ZETiles_2";
constexpr const char* kLibrary = "ZE_Tiles_2FilterKernel";
constexpr const char* kFunction = "ZE_Tiles_2_tiles2";
constexpr double kLimit = 23764000;

ZeloEffectsKernelCache tilesTwoKernel;

class ZETiles_2 : public ZeloEffectsFilter {
 public:
  ZETiles_2() : kernel_(cachedKernel(tilesTwoKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputXdiv", 1, 1, 100, 1, 0, "H divisions"},
                                                    {"inputYdiv", 1, 1, 100, 1, 0, "V divisions"},
                                                    {"inputXoffset", 1, 1, 100, 1, 0, "H spacing"},
                                                    {"inputYoffset", 1, 1, 100, 1, 0, "V spacing"}});
    return table;
  }

  Image outputImage() override {
    if (auto tooBig = tooBigImage(imageOrNull(*this, "inputImage"), kLimit, "FX 128")) return *tooBig;
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // The values are matched by position, not by name: mixer, both divisions, then both spacings,
    // each pair horizontal first. The callback returns the whole extent for every destination,
    // since a copy may sample far from where it lands.
    return kernel_->apply(e, [e](int, const Rect&) { return e; },
                          {sampler(a), floatIn(*this, "inputMixer"), floatIn(*this, "inputXdiv"),
                           floatIn(*this, "inputYdiv"), floatIn(*this, "inputXoffset"),
                           floatIn(*this, "inputYoffset")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZETiles_2() {
  return std::make_shared<ZETiles_2>();
}
