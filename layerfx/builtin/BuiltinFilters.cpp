/*
 * Turns DMX colour blocks, image properties and plain arguments into kernel arguments and runs
 * image kernels taken from one library text. An effect's constructor gets its kernel through load,
 * which keeps it in a file-wide slot for later instances; the processing methods then build
 * arguments and apply it. A missing kernel gives an empty image, while a colour control without a
 * DMX block returns its input. The burn-in effect needs no kernel: it draws text into a pixel
 * buffer and lays a snapshot over the image. A library path has to be set before the first effect
 * of a class is built, because loaded kernels are kept.
 */
#include "layerfx/builtin/BuiltinFilters.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/LogPrintf.h"
#include "core/StringPaths.h"

namespace zelo::builtin {

using ifx::Kernel;
using ifx::KernelArg;
using ifx::Rect;
using ifx::Vec;

namespace {

// Puts the middle raw value at one: 0 gives 0, 32767 gives 1 and 65535 gives just over 2.
constexpr float kDmxScale = 1.0f / 32767.0f;
constexpr std::uint32_t kSpace2020 = 0x32303230;  // "2020"
constexpr std::uint32_t kSpace709 = 0x52373039;   // "R709"

// Guards the two strings below. load takes it while holding a slot's mutex, so code holding this
// one must not go on to lock a slot.
std::mutex gLibraryMutex;
std::string gLibraryPathOverride;
std::string gLibraryText;  // read once it has been read successfully

std::string defaultLibraryPath() {
  namespace fs = std::filesystem;
  const char* name = "ZeloCIKernels.glsl";
  // An empty variable counts as unset and falls through to the application's resources.
  if (const char* env = std::getenv("ZELO_RESOURCES_DIR"); env && *env)
    return (fs::path(env) / name).string();
  return (fs::path(zelo::ApplicationResourcesPath()) / name).string();
}

// The library text, or empty (logged) when it cannot be read.
std::string libraryText() {
  std::lock_guard lock(gLibraryMutex);
  if (!gLibraryText.empty()) return gLibraryText;
  std::string path = gLibraryPathOverride.empty() ? defaultLibraryPath() : gLibraryPathOverride;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  if (!in || s.str().empty()) {
    LogPrintf("ERROR: cannot read the kernel library '%s'\n", path.c_str());
    return {};
  }
  // Kept only after a good read, so a failed read is tried again at the next load. Callers get a
  // copy and can compile from it without the lock.
  gLibraryText = s.str();
  return gLibraryText;
}

// One class's kernel, loaded under its own lock while it is missing.
struct KernelSlot {
  std::mutex mutex;
  std::shared_ptr<Kernel> kernel;
};

// Returns the slot's kernel, or builds it from the library text while holding the slot's lock, so
// that two threads do not compile the same one. A failure leaves the slot empty: the next effect
// constructed tries, and logs, again, but an effect already built with a null kernel is not
// updated from here.
std::shared_ptr<Kernel> load(KernelSlot& slot, const char* function, bool colour) {
  std::lock_guard lock(slot.mutex);
  if (slot.kernel) return slot.kernel;
  const char* kind = colour ? "CIColorKernel" : "CIKernel";
  std::string text = libraryText();
  std::string error;
  std::shared_ptr<Kernel> k;
  if (!text.empty()) k = Kernel::fromLibrary(text, function, &error);
  // The two kinds are applied differently: a colour kernel is called without a region callback,
  // the other kind with one. A function declared as the wrong kind is therefore refused here and
  // not at the draw.
  if (k && (k->kind() == ifx::KernelKind::Colour) != colour) {
    error = "declared with another kind";
    k.reset();
  }
  if (!k) {
    LogPrintf("ERROR: failed to load Metal %s for '%s'\n", kind, function);
    if (!error.empty()) LogPrintf("%s\n", error.c_str());
    return nullptr;
  }
  LogPrintf("loaded Metal %s for '%s'\n", kind, function);
  slot.kernel = k;
  return k;
}

KernelSlot gDoNothing, gRgbbc, gYxy, gHsv, gYuvRG, gYuvV210, gDeinterlace, gXfade, gRed, gPlanar;

// Big-endian pairs starting at byte 1: index 1 reads bytes 1 and 2, index 5 reads bytes 9 and 10.
// Bytes 0x7F, 0xFF give 32767, the middle value. The index is not checked.
std::uint16_t value16(const ColourBlock& b, int index) {  // c1 .. c5
  return std::uint16_t((b[size_t(1 + 2 * (index - 1))] << 8) | b[size_t(2 + 2 * (index - 1))]);
}
// Runs from -1 at raw 0 through 0 at 32767 to about 1 at 65535.
float brightnessOf(const ColourBlock& b) {
  return (float(value16(b, 4)) - 32767.0f) * kDmxScale;
}
float contrastOf(const ColourBlock& b) {
  return float(value16(b, 5)) * kDmxScale;
}

// Unchanged region of interest: the whole extent of each input.
ifx::RoiCallback wholeExtentOf(std::vector<Rect> extents) {
  // The callback owns the extents, so it may outlive the call that made it. An input index past
  // the list gets the requested rectangle back.
  return [extents = std::move(extents)](int index, const Rect& dest) {
    return index < int(extents.size()) ? extents[size_t(index)] : dest;
  };
}

}  // namespace

void setKernelLibraryPath(const std::string& path) {
  std::lock_guard lock(gLibraryMutex);
  gLibraryPathOverride = path;
  // Forces the next load to read from the new path. Kernels already in their slots stay as they
  // were.
  gLibraryText.clear();
}

std::string kernelLibraryPath() {
  std::lock_guard lock(gLibraryMutex);
  return gLibraryPathOverride.empty() ? defaultLibraryPath() : gLibraryPathOverride;
}

RgbbcParameters rgbbcParameters(const ColourBlock& b) {
  RgbbcParameters p{};
  for (int i = 0; i < 3; ++i) {
    p.gain[i] = float(value16(b, i + 1)) * kDmxScale;
    float over = p.gain[i] - 1.0f;
    // Lift starts only above unity gain and grows with the square of the excess, so there is no
    // jump at 1: gain 1.5 gives 0.125, gain 2 gives 0.5.
    p.lift[i] = p.gain[i] > 1.0f ? 0.5f * over * over : 0.0f;
  }
  p.brightness = brightnessOf(b);
  p.contrast = contrastOf(b);
  return p;
}

// The three values are offsets that are zero at the middle raw value. Y spans about -1 to 1, x and
// y about -0.6 to 0.6; raw 16384 gives roughly -0.3 for x.
YxyParameters yxyParameters(const ColourBlock& b) {
  YxyParameters p{};
  p.Yxy[0] = float(value16(b, 1)) * kDmxScale - 1.0f;
  p.Yxy[1] = float(value16(b, 2)) * (0.6f / 32767.0f) - 0.6f;
  p.Yxy[2] = float(value16(b, 3)) * (0.6f / 32767.0f) - 0.6f;
  p.brightness = brightnessOf(b);
  p.contrast = contrastOf(b);
  return p;
}

HsvParameters hsvParameters(const ColourBlock& b) {
  HsvParameters p{};
  // Dividing by twice 32767 makes the middle value an offset of 0 and the ends about -0.5 and 0.5.
  p.hsv[0] = float(value16(b, 1)) / 65534.0f - 0.5f;
  p.hsv[1] = float(value16(b, 2)) * kDmxScale;
  float v = float(value16(b, 3)) * kDmxScale;
  // Above 1 the value follows a power curve for more reach: 1.5 becomes about 3.8 and 2 about 9.8.
  // Both branches meet at 1, so a fade across the middle has no step.
  p.hsv[2] = v > 1.0f ? std::pow(v, 3.3f) : v;
  p.brightness = brightnessOf(b);
  p.contrast = contrastOf(b);
  return p;
}

ZeloDoNothingEffect::ZeloDoNothingEffect() : kernel_(load(gDoNothing, "do_nothing_float", false)) {}

Image ZeloDoNothingEffect::doNothingToImage(const Image& image) const {
  if (!kernel_ || !image) return {};
  // Its pixels are the input's, read where they are: a draw of it draws the
  // input, with no pass (nor picture of its own) in between.
  return kernel_->apply(image.extent(), nullptr, {ifx::sampler(image)}).drawnAs(image);
}

ZeloLayerRgbbcColorControlEffect::ZeloLayerRgbbcColorControlEffect()
    : kernel_(load(gRgbbc, "zeloLayerRgbbcKernel_half", true)) {}

Image ZeloLayerRgbbcColorControlEffect::processImage_RgbbcColorControls(const Image& image,
                                                                        const ColourBlock* dmx) const {
  // The block is tested before the kernel, so a layer without colour control still shows when the
  // kernel failed to load.
  if (!dmx || !image) return image;
  if (!kernel_) return {};
  RgbbcParameters p = rgbbcParameters(*dmx);
  // The kernel is given sRGB values, and its result must be matched back; without the second step
  // later stages would take sRGB values for working-space ones.
  Image srgb = image.colourMatched(ifx::ColourSpace::Working, ifx::ColourSpace::SRGB);
  Image out = kernel_->apply(srgb.extent(), {ifx::sampler(srgb), Vec{p.gain[0], p.gain[1], p.gain[2]},
                                             Vec{p.lift[0], p.lift[1], p.lift[2]}, p.brightness, p.contrast});
  return out.colourMatched(ifx::ColourSpace::SRGB, ifx::ColourSpace::Working);
}

ZeloLayerYxyColorControlEffect::ZeloLayerYxyColorControlEffect()
    : kernel_(load(gYxy, "zeloLayerYxyKernel", false)) {}

Image ZeloLayerYxyColorControlEffect::processImage_YxyColorControls(const Image& image,
                                                                    const ColourBlock* dmx) const {
  if (!dmx || !image) return image;
  if (!kernel_) return {};
  YxyParameters p = yxyParameters(*dmx);
  // No colour matching here: the kernel samples the image in the space it arrives in.
  return kernel_->apply(image.extent(), nullptr,
                        {ifx::sampler(image), Vec{p.Yxy[0], p.Yxy[1], p.Yxy[2]}, p.brightness, p.contrast});
}

ZeloLayerHsvColorControlEffect::ZeloLayerHsvColorControlEffect()
    : kernel_(load(gHsv, "zeloLayerHsvKernel", false)) {}

Image ZeloLayerHsvColorControlEffect::processImage_HsvColorControls(const Image& image,
                                                                    const ColourBlock* dmx) const {
  if (!dmx || !image) return image;
  if (!kernel_) return {};
  HsvParameters p = hsvParameters(*dmx);
  return kernel_->apply(image.extent(), nullptr,
                        {ifx::sampler(image), Vec{p.hsv[0], p.hsv[1], p.hsv[2]}, p.brightness, p.contrast});
}

// Missing properties fall back to gamma 1.8, video range, BT.601, no flip and no deinterlacing.
// The flip number itself goes to the kernel, while the flag only says whether it is nonzero.
YuvArguments yuvArguments(const ifx::Properties& props) {
  YuvArguments a;
  a.gamma = float(ifx::numberProperty(props, "gamma").value_or(1.8));
  a.deinterlace = ifx::boolProperty(props, "deinterlace");
  float flip = float(ifx::numberProperty(props, "flip").value_or(0.0));
  a.flip = flip != 0;
  a.format = std::uint32_t(ifx::integerProperty(props, "format").value_or(0));
  a.v210 = ifx::integerProperty(props, "is_yuv").value_or(0) == 2;
  bool is16 = ifx::boolProperty(props, "is16bit"), full = ifx::boolProperty(props, "fullrange");
  std::uint32_t cspace = std::uint32_t(ifx::integerProperty(props, "cspace").value_or(0));
  // Video range puts black at 16/255 (0.06275) and stretches luma by about 255/219 (1.164); full
  // range needs neither. The chroma centre is 128/255 for 8-bit data and 0.5 for 16-bit.
  float scale = full ? 1.0f : 1.164f, offset = full ? 0.0f : 0.06275f;
  float centre = is16 ? 0.5f : 0.50196f;
  // Cb to G, Cb to B, Cr to R, Cr to G.
  struct Row {
    // The video coefficients are the full-range ones times 255/224, since video chroma spans 224
    // steps: 1.772 becomes about 2.0172. The magnitudes carry no signs.
    float full[4], video[4], magnitudes[4];
  };
  static const Row k601{{-0.344136f, 1.772f, 1.402f, -0.714136f},
                        {-0.391762f, 2.017232f, 1.596027f, -0.812967f},
                        {0.391f, 2.018f, 1.596f, 0.813f}};
  static const Row k709{{-0.1873f, 1.8556f, 1.5748f, -0.4681f},
                        {-0.213221f, 2.112402f, 1.792741f, -0.532882f},
                        {0.213221f, 2.112402f, 1.792741f, 0.532882f}};
  static const Row k2020{{-0.164553f, 1.8814f, 1.4746f, -0.57135f},
                         {-0.187326f, 2.141772f, 1.678674f, -0.650421f},
                         {0.187326f, 2.141772f, 1.678674f, 0.650412f}};
  // An unknown or missing colour space keeps this BT.601 row.
  const Row* row = &k601;
  a.space = " bt601";
  if (cspace == kSpace2020) {
    row = &k2020;
    a.space = "bt2020";
  } else if (cspace == kSpace709) {
    row = &k709;
    a.space = " bt709";
  }
  const float* c = full ? row->full : row->video;
  const float* m = row->magnitudes;
  a.magnitudes = Vec{m[0], m[1], m[2], m[3]};
  a.rangeGammaCentre = Vec{offset, scale, a.gamma, centre};
  a.deinterlaceFlip = Vec{a.deinterlace ? 0.5f : 0.0f, flip, 0.0f, 0.0f};
  a.scale = Vec{scale, scale, scale};
  // Both vectors are in R, G, B order: Cb adds nothing to red and Cr nothing to blue, hence the
  // zeros.
  a.cb = Vec{0.0f, c[0], c[1]};
  a.cr = Vec{c[2], c[3], 0.0f};
  return a;
}

ZeloYUVEffect::ZeloYUVEffect()
    : rg_(load(gYuvRG, "zeloyuveffect_RG", false)), v210_(load(gYuvV210, "zeloyuveffect_V210", false)) {}

Image ZeloYUVEffect::processImage_YUVtoRGB(const Image& image) const {
  if (!image || image.extent().isEmpty()) return {};
  YuvArguments a = yuvArguments(image.properties());
  if (a.v210) LogLine("zeloyuveffect_V210 Kernel should not be used");
  const auto& kernel = a.v210 ? v210_ : rg_;
  if (verbose) {
    // Unpacks the format code high byte first, so 0x32767579 prints as '2vuy'; the fifth byte ends
    // the text.
    char code[5] = {char(a.format >> 24), char(a.format >> 16), char(a.format >> 8), char(a.format), 0};
    LogPrintf("processImage_YUVtoRGB %s%s%s %0.1f '%.4s'\n", a.space, a.flip ? " flip" : "",
              a.deinterlace ? " de-int" : "", double(a.gamma), code);
  }
  if (!kernel) return {};
  Rect extent = image.extent();
  return kernel->apply(
      extent, wholeExtentOf({extent}),
      {ifx::sampler(image), a.magnitudes, a.rangeGammaCentre, a.deinterlaceFlip, a.scale, a.cb, a.cr});
}

ZeloDeinterlaceEffect::ZeloDeinterlaceEffect()
    : kernel_(load(gDeinterlace, "simpleDeinterlaceKernel", false)) {}

Image ZeloDeinterlaceEffect::processImageDeinterlace(const Image& image) const {
  if (!kernel_ || !image) return {};
  return kernel_->apply(image.extent(), nullptr, {ifx::sampler(image)});
}

ZeloCrossfadeEffect::ZeloCrossfadeEffect() : kernel_(load(gXfade, "zeloXfadeEffect_float", false)) {}

Image ZeloCrossfadeEffect::processFromImage(const Image& a, const Image& b, float amount) const {
  if (!kernel_ || !a || !b) return {};
  // The result has the extent of a, so parts of b outside it are cut off. The two weights sum to
  // 1, as 0.25 and 0.75, and amount is not clamped.
  return kernel_->apply(a.extent(), nullptr, {ifx::sampler(a), ifx::sampler(b), amount, 1.0f - amount});
}

ZeloMetalRedEffect::ZeloMetalRedEffect() : kernel_(load(gRed, "zeloRedEffect", false)) {}

Image ZeloMetalRedEffect::processImage_RedTest(const Image& image, float amount) const {
  if (!kernel_ || !image) return {};
  return kernel_->apply(image.extent(), nullptr, {ifx::sampler(image), amount});
}

ZeloPlanarCompositor::ZeloPlanarCompositor() : kernel_(load(gPlanar, "zeloTriPlanarCompositor", false)) {}

// The matrix must hold at least 16 floats, which are copied. Missing chroma is replaced by neutral
// grey and missing alpha by opaque white, so the kernel always gets three planes.
Image ZeloPlanarCompositor::compositImage(const Image& luma, const Image& cbcr, const Image& alpha,
                                          const float* matrix, float gamma) const {
  if (!kernel_ || !luma || !matrix) return {};
  Rect le = luma.extent();
  if (le.isEmpty()) return {};  // no luma: nothing to scale the chroma by
  // A chroma plane of another size (4:2:0 is half each way) is scaled about
  // the luma's origin onto the luma's extent, so that the kernel reads every
  // plane where it draws.
  Image chroma = Image::solid({0.50196f, 0.50196f, 0, 1});
  if (cbcr) {
    const Rect ce = cbcr.extent();
    // An empty chroma plane is passed on unscaled, as its size would be a zero divisor. Otherwise
    // 960 x 540 chroma under 1920 x 1080 luma is scaled by 2 both ways. The planes line up when
    // they share an origin, because only the luma's is used.
    chroma = ce.isEmpty()
                 ? cbcr
                 : cbcr.transformed(ifx::Affine::translation(-le.x, -le.y)
                                        .then(ifx::Affine::scale(le.width / ce.width, le.height / ce.height))
                                        .then(ifx::Affine::translation(le.x, le.y)));
  }
  Image a = alpha ? alpha : Image::solid({1, 1, 1, 1});
  Vec m(std::vector<float>(matrix, matrix + 16));
  return kernel_->apply(le, nullptr, {ifx::sampler(luma), ifx::sampler(chroma), ifx::sampler(a), m, gamma});
}

// Redraws one line's band and leaves the others in the buffer, so the new overlay still shows
// earlier lines. A line number out of range is ignored.
void ZeloBurnInEffect::setText(const std::string& text, int line) {
  if (line < 0 || line >= kLines) return;
  if (lines_.size() <= size_t(line)) lines_.resize(size_t(line) + 1);
  // Unchanged text costs no redraw. Empty text for a line never set also counts as unchanged,
  // since resizing filled it with an empty string.
  if (lines_[size_t(line)] == text) return;
  lines_[size_t(line)] = text;
  static constexpr double kFontSize = 18;
  const ifx::Colour white{1, 1, 1, 1};
  // Created at the first changed text and then reused; after a failure the next change tries
  // again.
  if (!pixbuf_) {
    std::int32_t status = 0;
    pixbuf_ = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, kWidth, kHeight, &status);
  }
  ++draws_;
  if (!pixbuf_) {
    LogPrintf("### burn-in: no pixel buffer for the text overlay\n");
    double w = 0;
    {
      auto probe = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, 1, 1, nullptr);
      if (probe) {
        probe->lock();
        w = ifx::Canvas(*probe).textWidth(text, "Menlo", kFontSize);
        probe->unlock();
      }
    }
    textImage_ = Image::solid({1, 0, 1, 0.5f}).cropped({50, 50, w, kFontSize});
    return;
  }
  pixbuf_->lock();
  {
    ifx::Canvas canvas(*pixbuf_);
    // Copy mode replaces the band's old pixels, alpha included. Blending the translucent grey over
    // them would let the previous text show through.
    canvas.fillRect({0, double(kLineHeight * line), kWidth, kLineHeight}, {0.25f, 0.25f, 0.25f, 0.75f},
                    ifx::BlendMode::Copy);
    canvas.drawText(text, "Menlo", kFontSize, 6, kLineHeight * line + 6, white);
  }
  // The overlay is a snapshot: later lines draw into the buffer, not into
  // an image a frame may still be rendering.
  auto copy = std::make_shared<std::vector<std::uint8_t>>(
      pixbuf_->baseAddress(), pixbuf_->baseAddress() + pixbuf_->bytesPerRow() * kHeight);
  // Whole rows were copied, padding included, so the image must be given the buffer's own row
  // length and not kWidth * 4.
  textImage_ = Image::fromMemory(copy->data(), kWidth, kHeight, pixbuf_->bytesPerRow(),
                                 ifx::MemoryFormat::BGRA8, copy);
  pixbuf_->unlock();
}

Image ZeloBurnInEffect::processImage_BurnIn(const Image& image) const {
  if (!textImage_ || !image) return image;
  Image text = textImage_;
  Rect e = image.extent();
  // Keeps a wide overlay from extending the result sideways past a narrow image; the height is not
  // limited.
  if (text.extent().width > e.width) text = text.cropped({0, 0, e.width, text.extent().height});
  auto over = ifx::filterWithName("CISourceOverCompositing");
  if (!over) return image;
  over->setValue("inputImage", text);
  over->setValue("inputBackgroundImage", image);
  return over->outputImage();
}

}  // namespace zelo::builtin
