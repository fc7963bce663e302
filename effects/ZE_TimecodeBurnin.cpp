// ZE_TimecodeBurnin: writes the timecode (hours:minutes:seconds:frames at 30
// frames a second, hours not wrapped) in white monospaced type inside a dark
// box placed anywhere on the picture, and mixes that over the source.
//
// The box is drawn on the processor into a canvas of the picture's size.
// Each filter object has a canvas of its own, made again when the picture's
// size changes: deck slots and master slots render on different threads, so
// a canvas shared between filters would have two of them drawing at once.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;
using zelo::ifx::BlendMode;
using zelo::ifx::Canvas;
using zelo::ifx::PixelBufferRef;

namespace {

constexpr const char* kClassName = "ZE_TimecodeBurnin";
constexpr const char* kLibrary = "ZE_TimecodeBurninFilterKernel";
constexpr const char* kFunction = "ZE_TimecodeBurnin_mixer";
constexpr const char* kFont = "Menlo";
constexpr double kByte = 0.003921568627;  // 1 / 255
constexpr float kFontPoints = 20;         // at scale 1
constexpr float kBoxWidth = 150, kBoxHeight = 26;
constexpr float kTextX = 9, kTextY = 5;  // the baseline's start within the box
constexpr std::uint64_t kNsPerSecond = 1000000000;
constexpr std::uint64_t kNsPerFrame = 33333333;  // 30 frames a second
constexpr int kLastFrame = 29;
constexpr Colour kBoxColour{0.25f, 0.25f, 0.25f, 0.75f};
constexpr Colour kTextColour{1, 1, 1, 1};
// Shown where no canvas could be made: half-transparent magenta, premultiplied.
constexpr Colour kNoCanvasColour{0.5f, 0, 0.5f, 0.5f};
constexpr double kNoCanvasAt = 50;

ZeloEffectsKernelCache mixerKernel;

std::string timecodeText(double ns) {
  // Times before zero show as zero; seconds beyond a 32-bit count stop there.
  std::uint64_t t = 0;
  if (ns >= 9.2e18)
    t = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  else if (ns > 0)
    t = std::uint64_t(std::int64_t(ns));
  const std::uint64_t whole = t / kNsPerSecond;
  const std::int32_t s = std::int32_t(std::min<std::uint64_t>(whole, std::uint64_t(INT32_MAX)));
  const std::uint64_t within = t - whole * kNsPerSecond;
  const int hours = s / 3600, minutes = s / 60 - hours * 60, seconds = s % 60;
  const int frames = int(std::min<std::uint64_t>(within / kNsPerFrame, kLastFrame));
  char text[48];
  std::snprintf(text, sizeof text, "%02i:%02i:%02i:%02i", hours, minutes, seconds, frames);
  return text;
}

class ZE_TimecodeBurnin : public ZeloEffectsFilter {
 public:
  ZE_TimecodeBurnin()
      : kernel_(cachedKernel(mixerKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 80, 0, nullptr},
                                                    {"input2", 0, 0, 255, 80, 0, nullptr},
                                                    {"input3", 0, 0, 255, 80, 0, nullptr},
                                                    {"input4", 0, 0, 255, 80, 0, nullptr},
                                                    {"input5", 0, 0, 255, 80, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    const float mix = floatIn(*this, "input1");
    const float scale = float(double(floatIn(*this, "input2")) * kByte * 4.0 + 1.0);
    const std::string text = timecodeText(doubleIn(*this, "inputTimecode"));
    const float points = scale * kFontPoints;

    Image textPicture;
    if (makeCanvas(e)) {
      textPicture = drawBox(text, scale, points);
    } else {
      auto size = zelo::ifx::measureText(text, kFont, points);
      textPicture = Image::solid(kNoCanvasColour)
                        .cropped({kNoCanvasAt, kNoCanvasAt, std::floor(size.width), std::floor(size.height)});
    }
    auto over = zelo::ifx::filterWithName("CISourceOverCompositing");
    if (!over) return {};
    over->setValue("inputImage", textPicture);
    over->setValue("inputBackgroundImage", a);
    Image burnt = over->outputImage();
    if (!burnt) return {};
    const float amount = float(double(mix) * kByte);
    Image out = kernel_->apply(e, {sampler(a), sampler(burnt), amount});
    // Mixing the picture with the box over it by `amount` is the box, its
    // colours and cover scaled by that amount, over the picture: drawn so,
    // the picture goes through as it is and only the box's pixels are
    // blended, instead of two passes over the whole frame.
    Image scaled = kernel_->apply(textPicture.extent().intersect(e),
                                  {sampler(Image::empty()), sampler(textPicture), amount});
    if (!out || !scaled) return out;
    return out.drawnAs(scaled.composited(a));
  }

 private:
  // A canvas of the picture's size; false when there is none (it is tried
  // again at the next output).
  bool makeCanvas(const Rect& e) {
    const double w = std::floor(e.width), h = std::floor(e.height);
    if (buffer_ && w == buffer_->width() && h == buffer_->height()) return true;
    buffer_.reset();
    drawn_ = {};
    if (!(w >= 1 && h >= 1 && w <= zelo::ifx::kMaxBufferDimension && h <= zelo::ifx::kMaxBufferDimension))
      return false;
    PixelBufferRef buffer;
    auto canvas = ZeloEffectsCreateBitmapContext(std::int32_t(w), std::int32_t(h), &buffer, kClassName);
    if (!canvas || !buffer) return false;
    canvas.reset();
    buffer->unlock();
    buffer_ = buffer;
    return true;
  }

  // The box and its text on the canvas; the picture is the canvas cropped to
  // what was drawn, so that only those pixels go to the GPU.
  Image drawBox(const std::string& text, float scale, float points) {
    const int w = buffer_->width(), h = buffer_->height();
    const auto bw = unsigned(scale * kBoxWidth), bh = unsigned(scale * kBoxHeight);
    // A box larger than the canvas sits at its origin.
    const double rx = std::max(0, int(w - std::int64_t(bw))), ry = std::max(0, int(h - std::int64_t(bh)));
    const float fx = float(double(floatIn(*this, "input3")) * kByte);
    const float fy = float(double(floatIn(*this, "input4")) * kByte);
    const float ox = fx * float(rx), oy = fy * float(ry);
    const double textX = ox + scale * kTextX, textY = oy + scale * kTextY;
    const auto size = zelo::ifx::measureText(text, kFont, points);
    // The text may run past a box too small for it (hours past 99).
    const Rect drawn =
        Rect{ox, oy, double(bw), double(bh)}
            .unite({textX - points, textY - size.height, size.width + 2 * points, size.height * 2})
            .integral()
            .intersect({0, 0, double(w), double(h)});
    buffer_->lock();
    {
      Canvas canvas(*buffer_);
      canvas.fillRect(drawn_, {0, 0, 0, 0}, BlendMode::Copy);  // what the last output drew
      canvas.fillRect({ox, oy, double(bw), double(bh)}, kBoxColour, BlendMode::Copy);
      canvas.drawText(text, kFont, points, textX, textY, kTextColour);
    }
    buffer_->unlock();
    drawn_ = drawn;
    return buffer_->image().cropped(drawn);
  }

  std::shared_ptr<Kernel> kernel_;
  PixelBufferRef buffer_;
  Rect drawn_;  // on the canvas, by the last output
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_TimecodeBurnin() {
  return std::make_shared<ZE_TimecodeBurnin>();
}
