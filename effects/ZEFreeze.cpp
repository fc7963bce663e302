// ZEFreeze: holds a still of its input. While inputFreeze is above 0.5 it
// shows the frame it copied when the freeze began; otherwise it passes the
// live picture. The copy is a frame surface on the GPU, drawn with an image
// context made for that one capture. Where the caller builds its pictures
// with no GL context current (a layer's pictures are drawn later, on its GPU
// thread), the still is the captured picture itself, kept as it is drawn the
// first time.
#include "effects/ZeloEffectsSupport.h"
#include "platform/imagefilter/FrameSurface.h"
#include "platform/imagefilter/GLObjects.h"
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
  void clear() override {
    ioSurface.reset();
    held_ = {};
  }

  Image outputImage() override {
    const float f = floatIn(*this, "inputFreeze");
    Image input = imageOrNull(*this, "inputImage");
    if (!(f > 0.5f)) {  // also a value that is not a number
      ioSurface.reset();
      held_ = {};
      return input;
    }
    if (ioSurface) return ioSurface->image();
    if (held_) return held_;
    // The capture: this frame shows the live picture, the next ones the copy.
    const Rect e = input.extent();
    if (!input) return {};
    if (!zelo::ifx::currentGLContext()) {
      held_ = keptAtFirstDraw(input);
      return held_ ? held_ : input;
    }
    auto surface = zelo::ifx::FrameSurface::create(e);
    if (!surface) return input;  // no size or no surface: tried again next frame
    auto context = zelo::ifx::ImageContext::createForCurrentContext();
    if (context && surface->draw(*context, input, e)) ioSurface = std::move(surface);
    return input;
  }

 private:
  // The picture drawn once by a pass of its own and kept: later draws (on
  // the same GL context) take the kept pixels, whatever its sources hold by
  // then. The crop makes the pass a source of what draws it, which is where
  // a rendering is kept.
  static Image keptAtFirstDraw(const Image& input) {
    auto copy = zelo::ifx::builtinKernel(zelo::ifx::BuiltinKernel::Copy);
    if (!copy) return {};
    const Rect e = input.extent();
    Image pass = copy->apply(e, [](int, const Rect& d) { return d; }, {sampler(input)});
    return pass ? pass.insertingIntermediate().cropped(e) : Image{};
  }

  std::shared_ptr<zelo::ifx::FrameSurface> ioSurface;
  Image held_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEFreeze() {
  return std::make_shared<ZEFreeze>();
}
