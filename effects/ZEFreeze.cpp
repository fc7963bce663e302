// ZEFreeze: holds a still of its input. While inputFreeze is above 0.5 it
// shows the frame it copied when the freeze began; otherwise it passes the
// live picture. The copy is a frame surface on the GPU, drawn with an image
// context made for that one capture.
#include "effects/ZeloEffectsSupport.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/ImageContext.h"

using namespace zefx;

namespace {

class ZEFreeze : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputFreeze", 0, 0, 1, 1, 0, "freeze"}});
    return table;
  }

  bool takesClear() const override { return true; }
  void clear() override { ioSurface.reset(); }

  Image outputImage() override {
    const float f = floatIn(*this, "inputFreeze");
    Image input = imageOrNull(*this, "inputImage");
    if (!(f > 0.5f)) {  // also a value that is not a number
      ioSurface.reset();
      return input;
    }
    if (ioSurface) return ioSurface->image();
    // The capture: this frame shows the live picture, the next ones the copy.
    const Rect e = input.extent();
    auto surface = zelo::ifx::FrameSurface::create(e);
    if (!surface) return input;  // no picture, no size or no GL: tried again next frame
    auto context = zelo::ifx::ImageContext::createForCurrentContext();
    if (context && surface->draw(*context, input, e)) ioSurface = std::move(surface);
    return input;
  }

 private:
  std::shared_ptr<zelo::ifx::FrameSurface> ioSurface;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEFreeze() {
  return std::make_shared<ZEFreeze>();
}
