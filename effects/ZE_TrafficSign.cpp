// ZE_TrafficSign: a traffic-sign stylisation (flat cells in a few strong
// colours), with a scale and a boost, blended over the source by a mixer
// that defaults to 0.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_TrafficSign";
constexpr const char* kLibrary = "ZE_TrafficSignFilterKernel";
constexpr const char* kFunction = "ZE_TrafficSign_trafficSign";

ZeloEffectsKernelCache trafficSignKernel;

class ZE_TrafficSign : public ZeloEffectsFilter {
 public:
  ZE_TrafficSign() : kernel_(cachedKernel(trafficSignKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 0, 0, nullptr},
                                                    {"inputScale", 1, 1, 200, 10, 0, nullptr},
                                                    {"inputBoost", 1, 1, 5, 1, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    return kernelOverInput(*this, kernel_,
                           {floatIn(*this, "inputMixer"), floatIn(*this, "inputScale"), floatIn(*this, "inputBoost")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_TrafficSign() {
  return std::make_shared<ZE_TrafficSign>();
}
