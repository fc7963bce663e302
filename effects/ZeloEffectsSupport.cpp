/*
 * Builds attribute tables, reads filter inputs with fixed fallbacks, fills the kernel caches and
 * runs kernels for the library's filter classes. Kernels and periods are loaded under the cache's
 * mutex and returned by value, so a filter works from its own copy without holding the lock. The
 * output helpers read the inputs afresh on each call and pass samplers first, the caller's extra
 * arguments last. A missing kernel or built-in filter gives a null image.
 */
#include "effects/ZeloEffectsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

using namespace zelo::ifx;

namespace zefx {

Attributes attributeTable(std::initializer_list<NumberRow> numbers,
                          std::initializer_list<ColourRow> colours) {
  Attributes out;
  for (const NumberRow& r : numbers) {
    AttributeDict d{{kAttributeMin, r.min},
                    {kAttributeSliderMin, r.sliderMin},
                    {kAttributeSliderMax, r.sliderMax},
                    {kAttributeDefault, r.def},
                    {kAttributeIdentity, r.identity},
                    {kAttributeType, std::string(r.type)}};
    if (r.displayName) d[kAttributeDisplayName] = std::string(r.displayName);
    // A key given twice keeps its last row, and a colour row replaces a number row of the same
    // key, because the colours are written afterwards.
    out[r.key] = std::move(d);
  }
  for (const ColourRow& r : colours)
    out[r.key] =
        AttributeDict{{kAttributeDefault, r.def}, {kAttributeDisplayName, std::string(r.displayName)}};
  return out;
}

Image imageIn(const Filter& f, const char* key) {
  Image image = f.imageValue(key);
  return image ? image : Image::empty();
}

std::uint32_t unsignedIn(const Filter& f, const char* key) {
  const double v = std::trunc(doubleIn(f, key));
  // NaN must be caught here: it fails both range tests below and would reach a cast that is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 4294967296.0) return UINT32_MAX;
  if (v < -2147483648.0) return UINT32_MAX;  // far below: as large as it gets
  // A negative double cannot be cast straight to unsigned, so it goes through 64 bits: -1.9
  // truncates to -1, then -1 + 4294967296 = 4294967295. An input of -0.5 truncates to zero and
  // gives 0.
  return v < 0 ? std::uint32_t(std::int64_t(v) + 4294967296LL) : std::uint32_t(v);
}

unsigned modeIndex(const Filter& f, const char* key, unsigned last) {
  return std::min<std::uint32_t>(unsignedIn(f, key), last);
}

std::shared_ptr<Kernel> cachedKernel(ZeloEffectsKernelCache& cache, const char* className,
                                     const char* library, const char* function, KernelLoader loader) {
  // The lock is held through the load, so filters made at the same time wait for one compile and
  // then share its kernel.
  std::lock_guard lock(cache.mutex);
  if (cache.kernels.empty()) cache.kernels.resize(1);
  if (!cache.kernels[0]) cache.kernels[0] = loader(className, library, function);
  return cache.kernels[0];
}

std::vector<std::shared_ptr<Kernel>> cachedKernelArray(ZeloEffectsKernelCache& cache, const char* className,
                                                       const char* library, const char* const* names,
                                                       int count) {
  std::lock_guard lock(cache.mutex);
  if (cache.kernels.size() != std::size_t(count)) cache.kernels.resize(std::size_t(count));
  // Slot 0 stands for the whole array, so count must be at least 1. Slots that are already filled
  // survive a repeated load.
  if (!cache.kernels[0]) ZeloEffectsLoadKernelArray(className, library, names, cache.kernels.data(), count);
  return cache.kernels;
}

std::vector<double> cachedPeriods(ZeloEffectsKernelCache& cache, const char* className, const char* library,
                                  const char* const* names, int count) {
  std::lock_guard lock(cache.mutex);
  // A full-sized vector means the library text has been read. Entries left at 0 are kept with it,
  // so an undeclared period is not searched for or logged again, while unreadable text is.
  if (cache.periods.size() == std::size_t(count)) return cache.periods;
  auto text = ZeloEffectsLoadMetalLibraryData(className, library);
  if (!text) return std::vector<double>(std::size_t(count), 0.0);  // the loader has said why; tried again
  std::vector<double> periods(std::size_t(count), 0.0);
  for (int i = 0; i < count; ++i) {
    // The name goes into the pattern unescaped, so it must be a plain identifier. Only spaces may
    // stand between the number and the semicolon: 2.5 matches, 2.5f does not.
    std::regex decl(std::string(R"(const\s+float\s+)") + names[i] + R"(\s*=\s*([0-9.eE+-]+)\s*;)");
    std::smatch m;
    if (std::regex_search(*text, m, decl)) periods[std::size_t(i)] = std::strtod(m[1].str().c_str(), nullptr);
    if (!(periods[std::size_t(i)] > 0))
      logLine("ERROR: no period '%s' in '%s' for class '%s'", names[i], library, className);
  }
  cache.periods = periods;
  return periods;
}

Image transitionOutput(const Filter& f, const std::shared_ptr<Kernel>& kernel,
                       std::vector<KernelArg> extras) {
  if (!kernel) return {};
  Image a = imageIn(f, "inputImage"), b = imageIn(f, "inputTargetImage");
  // The order must match the kernel's parameters: the two samplers, the progress, then the extras
  // from index 3 on.
  std::vector<KernelArg> args{sampler(a), sampler(b), floatIn(f, "inputFadeStatus")};
  for (KernelArg& x : extras) args.push_back(std::move(x));
  return kernel->apply(a.extent(), nullptr, std::move(args));
}

namespace {
// Puts the input's sampler at index 0, so the extras start at index 1 in both general and colour
// kernels.
std::vector<KernelArg> withInput(const Image& s, std::vector<KernelArg> extras) {
  std::vector<KernelArg> args{sampler(s)};
  for (KernelArg& x : extras) args.push_back(std::move(x));
  return args;
}
}  // namespace

Image kernelOverInput(const Filter& f, const std::shared_ptr<Kernel>& kernel, std::vector<KernelArg> extras) {
  if (!kernel) return {};
  Image s = imageIn(f, "inputImage");
  return kernel->apply(s.extent(), nullptr, withInput(s, std::move(extras)));
}

Image colourKernelOverInput(const Filter& f, const std::shared_ptr<Kernel>& kernel,
                            std::vector<KernelArg> extras) {
  if (!kernel) return {};
  Image s = imageIn(f, "inputImage");
  return kernel->apply(s.extent(), withInput(s, std::move(extras)));
}

// Size 0 gives 0.5, 0.25 gives 0.375 and 1 gives 0, so a larger input makes a smaller value.
float shapeSize(const Filter& f) {
  return float((1.0 - double(floatIn(f, "inputSize"))) * 0.5);
}

float shapeEdge(const Filter& f) {
  return float(double(floatIn(f, "inputEdge")) * 0.2);
}

float pictureAspect(const Filter& f) {
  const Rect e = f.imageValue("inputImage").extent();
  return float(e.width / e.height);
}

int positionCase(const Filter& f) {
  std::int32_t m = std::int32_t(unsignedIn(f, "inputMode"));
  // Only the top is folded: 9 becomes 5, 6 stays 6, and -1 comes back from its unsigned form as -1
  // and stays negative.
  if (m >= 7) m = 5;
  // inputIsXY is truncated first, so 0.5 still counts as 0. Here each mode other than 0, negative
  // ones included, gives 1.
  if (unsignedIn(f, "inputIsXY") == 0) return m == 0 ? 0 : 1;
  return m;
}

// The hue is turned first and its result feeds the colour controls. A null result from the first
// stage ends the chain before the second one runs.
Image hueAndColour(const Image& in, double angle, double saturation, double brightness) {
  auto hue = zelo::ifx::filterWithName("CIHueAdjust");
  auto colour = zelo::ifx::filterWithName("CIColorControls");
  if (!hue || !colour) return {};
  hue->setValue("inputImage", in);
  hue->setValue("inputAngle", angle);
  Image turned = hue->outputImage();
  if (!turned) return {};
  colour->setValue("inputImage", turned);
  colour->setValue("inputSaturation", saturation);
  colour->setValue("inputBrightness", brightness);
  colour->setValue("inputContrast", 1.0);
  return colour->outputImage();
}

namespace {
constexpr double kMaskLimit = 23764000;  // pixels, in either picture
}

Attributes PictureMaskFilter::customAttributes() const {
  return attributeTable(
      {{"inputMixer", 0, 0, 1, 1, 0, "mixer"}, {"inputMode", 0, 0, double(kernels_.size()), 0, 0, "mode"}});
}

Image PictureMaskFilter::outputImage() {
  Image picture = imageValue("inputImage"), mask = imageValue("inputMaskImage");
  for (const Image& i : {picture, mask})
    if (auto tooBig = tooBigImage(i, kMaskLimit, fxText_)) return *tooBig;
  const Rect pe = picture.extent(), me = mask.extent();
  // A picture of no size gives an infinite or undefined ratio; the kernel copes.
  const Vec ratio{float(me.width / pe.width), float(me.height / pe.height)};
  // Runs after the size test but before the mask and kernel are checked, so a subclass receives
  // the ratio even when the output turns out null. A 960 x 540 mask over a 1920 x 1080 picture
  // gives (0.5, 0.5).
  ratioMade(ratio);
  Image s = imageIn(*this, "inputImage"), m = mask;
  if (!m) {
    logLine("### %s - no mask!", className_);
    m = s;
  }
  // The array must hold at least one kernel, since size() - 1 would wrap round on an empty one.
  const auto& kernel = kernels_[modeIndex(*this, "inputMode", unsigned(kernels_.size() - 1))];
  if (!kernel) return {};
  // Sampler 0 needs the picture, sampler 1 the mask, as they are now.
  auto roi = [pe, me](int index, const Rect&) { return index == 0 ? pe : me; };
  return kernel->apply(s.extent(), roi, {sampler(s), sampler(m), ratio, floatIn(*this, "inputMixer")});
}

// With these defaults positionCase gives 0, the centred crop. The mode slider ends at 1, though
// positionCase also accepts the positioned modes above it.
Attributes positionedCropAttributes() {
  return attributeTable({{"inputMode", 0, 0, 1, 0, 0, "mode"},
                         {"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                         {"inputSize", 0, 0, 1, 0, 0, "size"},
                         {"inputEdge", 0, 0, 1, 0, 0, "edge"},
                         {"inputXPosition", -0.5, -0.5, 1.5, 0.5, 0, "X Position"},
                         {"inputYPosition", -0.5, -0.5, 1.5, 0.5, 0, "Y Position"},
                         {"inputAspect", 0, 0, 10, 1.778, 0, "aspect"},
                         {"inputIsXY", 0, 0, 1, 0, 0, "isXY"}});
}

Image stretchedWipePicture(const Filter& f) {
  Image mask = f.imageValue("inputMaskImage");
  if (!mask) return {};
  Rect to = f.imageValue("inputImage").extent(), from = mask.extent();
  auto perspective = zelo::ifx::filterWithName("CIPerspectiveTransformWithExtent");
  if (!perspective) return {};
  const float W = float(to.width), H = float(to.height);
  perspective->setValue("inputImage", mask);
  // Only widths and heights are used, with both pictures taken to start at (0, 0). The y axis
  // points up, so the top corners lie at H: a 640 x 480 mask over 1920 x 1080 is stretched 3 times
  // across and 2.25 times up.
  perspective->setValue("inputExtent", Vec{0, 0, float(from.width), float(from.height)});
  perspective->setValue("inputTopLeft", Vec{0, H});
  perspective->setValue("inputTopRight", Vec{W, H});
  perspective->setValue("inputBottomLeft", Vec{0, 0});
  perspective->setValue("inputBottomRight", Vec{W, 0});
  return perspective->outputImage();
}

float reduced(double value, double period) {
  if (!(period > 0)) return float(value);
  // The remainder is taken before narrowing because a float near 100000 has steps of about 0.008,
  // which would make slow animation jerk. For example, 100000.3 with period 2 gives 0.3, and -5.5
  // gives -1.5.
  return float(std::fmod(value, period));
}

}  // namespace zefx
