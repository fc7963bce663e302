// ZECenterImage: places the picture, unscaled, in the middle of a canvas of
// inputTargetSize, which becomes the output's extent. The program also uses
// it by name to centre transition pictures.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZECenterImage";
constexpr const char* kLibrary = "ZE_CenterImageFilterKernel";
constexpr const char* kFunction = "ZE_CenterImageFilterKernel_centerImage";
const Vec kDefaultTarget{800, 600};

ZeloEffectsKernelCache centerImageKernel;

class ZECenterImage : public ZeloEffectsFilter {
 public:
  ZECenterImage() : kernel_(cachedKernel(centerImageKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    using namespace zelo::ifx;
    static const Attributes table{{"inputTargetSize",
                                   AttributeDict{{kAttributeDefault, kDefaultTarget},
                                                 {kAttributeDisplayName, std::string("Target Size")},
                                                 {kAttributeType, std::string(kAttributeTypePosition)}}}};
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // A target that is not a vector of two counts as absent: the default.
    const Vec* target = std::get_if<Vec>(&value("inputTargetSize"));
    if (!target || target->v.size() < 2) target = &kDefaultTarget;
    const double tw = target->v[0], th = target->v[1];
    return kernel_->apply({0, 0, tw, th}, [e](int, const Rect&) { return e; },
                          {sampler(a), Vec{float((tw - e.width) * 0.5), float((th - e.height) * 0.5)},
                           Vec{float(e.width), float(e.height)}});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZECenterImage() {
  return std::make_shared<ZECenterImage>();
}
