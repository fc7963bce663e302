#pragma once
// What the library's filter classes share inside the library (not exported):
// attribute tables, reading inputs, the mode clamp, kernel caches and the
// animation clock.
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/ZeloEffects.h"

namespace zefx {

using zelo::ifx::Attributes;
using zelo::ifx::Colour;
using zelo::ifx::Filter;
using zelo::ifx::Image;
using zelo::ifx::Kernel;
using zelo::ifx::KernelArg;
using zelo::ifx::Rect;
using zelo::ifx::Vec;

// One numeric input's attribute row. A null display name leaves that key
// out of the dictionary.
struct NumberRow {
  const char* key;
  double min, sliderMin, sliderMax, def, identity;
  const char* displayName;
  const char* type = zelo::ifx::kAttributeTypeDistance;
};
// A colour input's row: only its default and display name.
struct ColourRow {
  const char* key;
  Colour def;
  const char* displayName;
};
Attributes attributeTable(std::initializer_list<NumberRow> numbers,
                          std::initializer_list<ColourRow> colours = {});

// The progress row of the transitions.
inline constexpr NumberRow kFadeStatusRow{"inputFadeStatus", 0, 0, 1, 0, 0, "Time"};

// A number input; nullopt when unset or not a number.
inline std::optional<double> numberIn(const Filter& f, const char* key) {
  return f.numberValue(key);
}
// A number input where absent counts as 0.
inline double doubleIn(const Filter& f, const char* key) {
  return f.numberValue(key).value_or(0.0);
}
inline float floatIn(const Filter& f, const char* key) {
  return float(doubleIn(f, key));
}
// An image input; the empty image when unset, so that its extent is empty
// and kernels still get a sampler.
Image imageIn(const Filter& f, const char* key);
// The image input itself, null when unset.
inline Image imageOrNull(const Filter& f, const char* key) {
  return f.imageValue(key);
}

// A number read as a 32-bit unsigned integer: truncated toward zero, a
// negative value wrapped round (-1 reads as 0xFFFFFFFF), beyond the range the
// largest value; unset, not a number or NaN reads as 0.
std::uint32_t unsignedIn(const Filter& f, const char* key);

// A number read as a signed 32-bit integer (unset, not a number or NaN: 0).
inline std::int32_t signedIn(const Filter& f, const char* key) {
  return std::int32_t(unsignedIn(f, key));
}
// A mode that counts as 0 when it is negative, else is clamped to `last`.
inline unsigned modeOrZero(const Filter& f, const char* key, unsigned last) {
  const std::int32_t m = signedIn(f, key);
  return m < 0 ? 0u : std::min(unsigned(m), last);
}
// The width times the height of an extent in single precision (each side
// made a float, then the product).
inline float singlePixels(const Rect& e) {
  return float(e.width) * float(e.height);
}
// The bytes of a data input, null when unset or not bytes.
inline const zelo::ifx::Bytes* bytesIn(const Filter& f, const char* key) {
  return std::get_if<zelo::ifx::Bytes>(&f.value(key));
}
// The centre of an 8-bit control, 127/255 to ten places.
inline constexpr double kControlCentre = 0.4980392157;

// A mode input read as an unsigned integer: a negative value wraps to a huge
// one, so it and every value above `last` choose `last`. Unset or not a
// number reads as 0.
unsigned modeIndex(const Filter& f, const char* key, unsigned last);

// Loads one kernel of the class into its cache while the cache is empty
// and returns what the cache holds (null while the load fails).
using KernelLoader = std::shared_ptr<Kernel> (*)(const char*, const char*, const char*);
std::shared_ptr<Kernel> cachedKernel(ZeloEffectsKernelCache& cache, const char* className,
                                     const char* library, const char* function,
                                     KernelLoader loader = &ZeloEffectsLoadKernel);
// Loads the class's kernel array while slot 0 is empty; returns a copy of
// the slots (count entries, empty where a load failed).
std::vector<std::shared_ptr<Kernel>> cachedKernelArray(ZeloEffectsKernelCache& cache, const char* className,
                                                       const char* library, const char* const* names,
                                                       int count);

// The period of an animated kernel, declared in its library beside the
// function as `const float <name> = <value>;`. Read once per class into the
// cache's `periods`, in the order of `names`; 0 (logged) when not declared.
std::vector<double> cachedPeriods(ZeloEffectsKernelCache& cache, const char* className, const char* library,
                                  const char* const* names, int count);
// value reduced by whole periods in double precision, sign kept, then made a
// float; the value itself when the period is not positive.
float reduced(double value, double period);

// The common transition output: `kernel` over the outgoing picture's extent
// with the outgoing picture, the incoming one, the progress and `extras`;
// null without a kernel.
Image transitionOutput(const Filter& f, const std::shared_ptr<Kernel>& kernel, std::vector<KernelArg> extras);

// The general kernel over inputImage's extent with the destination as the
// region, and the arguments a sampler of inputImage then `extras`; null
// without a kernel.
Image kernelOverInput(const Filter& f, const std::shared_ptr<Kernel>& kernel, std::vector<KernelArg> extras);
// The same with a colour kernel.
Image colourKernelOverInput(const Filter& f, const std::shared_ptr<Kernel>& kernel,
                            std::vector<KernelArg> extras);

// The crops' shape inputs: size' = (1 - inputSize) / 2 and edge' =
// inputEdge / 5, in double from the floats, made floats.
float shapeSize(const Filter& f);
float shapeEdge(const Filter& f);
// inputImage's width over its height, made a float: not a number without a picture.
float pictureAspect(const Filter& f);
// What the positioned crops add to both places: 1 / 255.
inline constexpr double kPositionOffset = 0.00392156862745098;
// The case of the positioned crops: inputMode as a signed 32-bit number, 7
// and above counting as 5; with inputIsXY 0 only 0 (centred) or 1
// (centred, reversed). 2 ... 5 are positioned (normal, reversed, with
// inputAspect normal, reversed); anything else falls back.
int positionCase(const Filter& f);

// A rectangle one pixel larger each way (the empty one too).
inline Rect grownByAPixel(const Rect& r) {
  return {r.x - 1, r.y - 1, r.width + 2, r.height + 2};
}

// The built-ins "CIHueAdjust" (angle, radians) then "CIColorControls"
// (saturation, brightness, contrast 1); null when one cannot be made.
Image hueAndColour(const Image& in, double angle, double saturation, double brightness);

// The wipe picture of the picture wipes: inputMaskImage stretched over the
// outgoing picture's width and height by the built-in perspective filter;
// null without a mask (or without the built-in).
Image stretchedWipePicture(const Filter& f);

// Seconds since the previous call on the library clock (the first call
// counts from construction).
class AnimationClock {
 public:
  AnimationClock() : last_(ZeloEffectsMachAbsoluteTime()) {}
  double advance() {
    std::uint64_t now = ZeloEffectsMachAbsoluteTime();
    std::uint64_t dt = now > last_ ? now - last_ : 0;  // a clock set back stands still
    last_ = now;
    return double(dt) * 1e-9;
  }

 private:
  std::uint64_t last_;
};

// The library's lines go to standard output through the framework's writer.
using zelo::ifx::logLine;

// The two picture-mask filters: inputImage's alpha times a mask picture
// (inputMaskImage) stretched over it by the size ratio, with a mixer and a
// mode that picks the kernel. Without a mask the picture stands in for it.
class PictureMaskFilter : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override;
  Image outputImage() override;

 protected:
  // kernels: the class's array, in mode order; fxText names its error image.
  PictureMaskFilter(const char* className, const char* fxText, std::vector<std::shared_ptr<Kernel>> kernels)
      : className_(className), fxText_(fxText), kernels_(std::move(kernels)) {}
  // Each output's ratio, for a class that keeps it.
  virtual void ratioMade(const Vec&) {}

 private:
  const char* className_;
  const char* fxText_;
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

// The rows of the two positioned crops.
Attributes positionedCropAttributes();

}  // namespace zefx
