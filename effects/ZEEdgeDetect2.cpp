// ZEEdgeDetect2: an edge drawing of a copy of the current frame (a frame
// surface on the GPU), with line width, reduction and reduced brightness,
// blended over the source by the mixer. ZEEdgeDetect is its stateless twin.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/ImageContext.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEEdgeDetect2";
constexpr const char* kLibrary = "ZE_EdgeDetect2FilterKernel";
constexpr const char* kFunction = "ZE_EdgeDetect2_edgeDetect";

ZeloEffectsKernelCache edgeDetectTwoKernel;

class ZEEdgeDetect2 : public ZeloEffectsFilter {
 public:
  ZEEdgeDetect2() : kernel_(cachedKernel(edgeDetectTwoKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputWidth", 0, 0, 1, 1, 0, "LineWidth"},
                                                    {"inputReduce", 0, 0, 1, 0.5, 0, "Reduce"},
                                                    {"inputReduceBrightness", 0, 0, 1, 0.5, 0, "reduce bright"}});
    return table;
  }

  bool takesClear() const override { return true; }
  void clear() override { ioSurface.reset(); }

  Image outputImage() override {
    Image input = imageOrNull(*this, "inputImage");
    if (!input) {
      clear();
      return {};
    }
    const Rect E = input.extent();
    const std::int32_t W = std::fabs(E.width) < 2147483647.0 ? std::int32_t(E.width) : 0;
    const std::int32_t H = std::fabs(E.height) < 2147483647.0 ? std::int32_t(E.height) : 0;
    if (W != prevW || H != prevH) {
      clear();
      prevW = W, prevH = H;
    }
    if (!ci_ctx || !ci_ctx->isCurrent()) {
      if (ci_ctx) clear();  // the copy lives on another GL context
      ci_ctx = zelo::ifx::ImageContext::createForCurrentContext();
    }
    if (!ioSurface) ioSurface = zelo::ifx::FrameSurface::create(E);
    if (!ci_ctx || !ioSurface || !ioSurface->draw(*ci_ctx, input, E)) return input;
    if (!kernel_) return {};
    Image S = ioSurface->image();
    const float w = float((1.0 - doubleIn(*this, "inputWidth")) * 0.01);
    return kernel_->apply(S.extent(), nullptr,
                          {sampler(S), sampler(S), floatIn(*this, "inputMixer"), w, floatIn(*this, "inputReduce"),
                           floatIn(*this, "inputReduceBrightness"), floatIn(*this, "inputSmoothing")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
  std::shared_ptr<zelo::ifx::FrameSurface> ioSurface;
  std::unique_ptr<zelo::ifx::ImageContext> ci_ctx;
  std::int32_t prevW = 0, prevH = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEEdgeDetect2() {
  return std::make_shared<ZEEdgeDetect2>();
}
