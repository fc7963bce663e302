// ZEChannelShift: shifts the red and blue channels against green by inputXShift and
// inputYShift pixels (-100 ... 100).
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChannelShift";
constexpr const char* kLibrary = "ZE_ChannelShiftFilterKernel";
constexpr const char* kFunction = "ZE_ChannelShift_channelShift";

ZeloEffectsKernelCache channelShiftKernel;

class ZEChannelShift : public ZeloEffectsFilter {
 public:
  ZEChannelShift() : kernel_(cachedKernel(channelShiftKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputXShift", -100, -100, 100, 0, 0, "x_shift"},
                                                    {"inputYShift", -100, -100, 100, 0, 0, "y_shift"}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    const float xs = floatIn(*this, "inputXShift"), ys = floatIn(*this, "inputYShift");
    x_shift = std::fabs(2.0f * xs);
    y_shift = std::fabs(2.0f * ys);
    // The region holds this output's margins: a later output, or the filter
    // gone, does not change what this image reads.
    const double mx = x_shift, my = y_shift;
    auto roi = [mx, my](int, const Rect& d) {
      return Rect{d.x - mx, d.y - my, d.width + 2 * mx, d.height + 2 * my};
    };
    Image s = imageIn(*this, "inputImage");
    return kernel_->apply(s.extent(), roi, {sampler(s), floatIn(*this, "inputMixer"), xs, ys});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
  // The margins of the latest output.
  float x_shift = 0, y_shift = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChannelShift() {
  return std::make_shared<ZEChannelShift>();
}
