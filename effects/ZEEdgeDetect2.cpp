// ZEEdgeDetect2: an edge drawing of a copy of the current frame (a frame
// surface on the GPU), with line width, reduction and reduced brightness,
// blended over the source by the mixer. ZEEdgeDetect is its stateless twin.
// Built with no GL context current, its output is a deferred image that
// copies the frame where it is drawn.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/GLObjects.h"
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
  void clear() override { copy_ = std::make_shared<Copy>(); }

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
    const float w = float((1.0 - doubleIn(*this, "inputWidth")) * 0.01);
    const std::vector<KernelArg> args{floatIn(*this, "inputMixer"), w, floatIn(*this, "inputReduce"),
                                      floatIn(*this, "inputReduceBrightness"), floatIn(*this, "inputSmoothing")};
    if (zelo::ifx::currentGLContext()) return copy_->edges(input, kernel_, args);
    // Built with no GL context current (a layer's pictures are drawn later,
    // on its GPU thread): the frame is copied where the output is drawn.
    return Image::deferred(E, [copy = copy_, input, kernel = kernel_, args] {
      return copy->edges(input, kernel, args);
    });
  }

 private:
  // The copy of the frame, on the GPU of the context that draws it.
  struct Copy {
    std::shared_ptr<zelo::ifx::FrameSurface> ioSurface;
    std::unique_ptr<zelo::ifx::ImageContext> ci_ctx;

    // The output of one frame; a GL context is current.
    Image edges(const Image& input, const std::shared_ptr<Kernel>& kernel, const std::vector<KernelArg>& args) {
      const Rect E = input.extent();
      if (!ci_ctx || !ci_ctx->isCurrent()) {
        ioSurface.reset();  // the copy lives on another GL context
        ci_ctx = zelo::ifx::ImageContext::createForCurrentContext();
      }
      if (!ioSurface) ioSurface = zelo::ifx::FrameSurface::create(E);
      if (!ci_ctx || !ioSurface || !ioSurface->draw(*ci_ctx, input, E)) return input;
      if (!kernel) return {};
      Image S = ioSurface->image();
      std::vector<KernelArg> all{sampler(S), sampler(S)};
      all.insert(all.end(), args.begin(), args.end());
      return kernel->apply(S.extent(), nullptr, std::move(all));
    }
  };

  std::shared_ptr<Kernel> kernel_;
  std::shared_ptr<Copy> copy_ = std::make_shared<Copy>();
  std::int32_t prevW = 0, prevH = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEEdgeDetect2() {
  return std::make_shared<ZEEdgeDetect2>();
}
