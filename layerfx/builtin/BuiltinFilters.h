#pragma once
// The program's own image filters, called directly by the media pipeline and
// the layers (not made by name): YUV to RGB, deinterlace, crossfade, text
// burn-in, pass-through, the three layer colour controls, the tri-planar
// compositor and a red test filter.
//
// All but the burn-in run kernels of the "ZeloCIKernels" library in the
// program's resources. Each class loads its kernels on first construction,
// under a lock of its own (filters are made on the render and media threads
// at once); a failed load logs and is tried again by the next filter made,
// and the filter meanwhile gives a null image.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/imagefilter/Canvas.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/Kernel.h"

namespace zelo::builtin {

using ifx::Image;

// Where the kernel library is found: $ZELO_RESOURCES_DIR, else resources/
// beside the program's folder, else the source tree's resources/. A path set
// here (for example by start-up) takes precedence.
void setKernelLibraryPath(const std::string& path);
std::string kernelLibraryPath();

// The colour block of a layer: bytes 0-10 of its control record. c1 to c5
// are big-endian 16-bit values in bytes 1-2, 3-4, 5-6, 7-8 and 9-10.
constexpr std::size_t kColourBlockBytes = 11;
using ColourBlock = std::array<std::uint8_t, kColourBlockBytes>;

struct RgbbcParameters {
  float gain[3], lift[3], brightness, contrast;
};
struct YxyParameters {
  float Yxy[3], brightness, contrast;
};
struct HsvParameters {
  float hsv[3], brightness, contrast;
};
RgbbcParameters rgbbcParameters(const ColourBlock& block);
YxyParameters yxyParameters(const ColourBlock& block);
HsvParameters hsvParameters(const ColourBlock& block);

class ZeloDoNothingEffect : public ifx::Filter {
 public:
  ZeloDoNothingEffect();
  Image doNothingToImage(const Image& image) const;
  Image outputImage() override { return doNothingToImage(imageValue("inputImage")); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloLayerRgbbcColorControlEffect : public ifx::Filter {
 public:
  ZeloLayerRgbbcColorControlEffect();
  // A null block gives the image back unchanged.
  Image processImage_RgbbcColorControls(const Image& image, const ColourBlock* dmx) const;
  Image outputImage() override { return imageValue("inputImage"); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloLayerYxyColorControlEffect : public ifx::Filter {
 public:
  ZeloLayerYxyColorControlEffect();
  Image processImage_YxyColorControls(const Image& image, const ColourBlock* dmx) const;
  Image outputImage() override { return imageValue("inputImage"); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloLayerHsvColorControlEffect : public ifx::Filter {
 public:
  ZeloLayerHsvColorControlEffect();
  Image processImage_HsvColorControls(const Image& image, const ColourBlock* dmx) const;
  Image outputImage() override { return imageValue("inputImage"); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

// What processImage_YUVtoRGB passes its kernel, from the image's properties.
struct YuvArguments {
  bool v210 = false;  // "is_yuv" 2
  const char* space = " bt601";
  float gamma = 1.8f;
  bool flip = false, deinterlace = false;
  std::uint32_t format = 0;
  ifx::Vec magnitudes, rangeGammaCentre, deinterlaceFlip, scale, cb, cr;
};
YuvArguments yuvArguments(const ifx::Properties& properties);

class ZeloYUVEffect : public ifx::Filter {
 public:
  ZeloYUVEffect();
  // The image is packed 4:2:2 as two channels a pixel (R chroma, G luma).
  Image processImage_YUVtoRGB(const Image& image) const;
  Image outputImage() override { return processImage_YUVtoRGB(imageValue("inputImage")); }
  bool verbose = false;

 private:
  std::shared_ptr<ifx::Kernel> rg_, v210_;
};

class ZeloDeinterlaceEffect : public ifx::Filter {
 public:
  ZeloDeinterlaceEffect();
  Image processImageDeinterlace(const Image& image) const;
  Image outputImage() override { return processImageDeinterlace(imageValue("inputImage")); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloCrossfadeEffect : public ifx::Filter {
 public:
  ZeloCrossfadeEffect();
  // A x amount + B x (1 - amount), over A's extent.
  Image processFromImage(const Image& a, const Image& b, float amount) const;
  Image outputImage() override { return imageValue("inputImage"); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloMetalRedEffect : public ifx::Filter {
 public:
  ZeloMetalRedEffect();
  Image processImage_RedTest(const Image& image, float amount) const;
  Image outputImage() override { return processImage_RedTest(imageValue("inputImage"), 1.0f); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloPlanarCompositor : public ifx::Filter {
 public:
  ZeloPlanarCompositor();
  // Luma in R of the luma image, Cb Cr in R G of the chroma image, alpha in R
  // of the alpha image; no chroma is neutral grey, no alpha is opaque.
  // matrix: 16 floats, row 0 (Cb to G, Cb to B, Cr to R, Cr to G), row 1
  // (offset, scale, chroma centre, unused). Null for an empty luma extent.
  Image compositImage(const Image& luma, const Image& cbcr, const Image& alpha, const float* matrix,
                      float gamma) const;
  Image outputImage() override { return imageValue("inputImage"); }

 private:
  std::shared_ptr<ifx::Kernel> kernel_;
};

class ZeloBurnInEffect : public ifx::Filter {
 public:
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 128;
  static constexpr int kLineHeight = 26;
  static constexpr int kLines = 4;

  // Lines above 3 are ignored; an unchanged text does nothing.
  void setText(const std::string& text, int line);
  // The text over the image (cropped to its width); the image itself without text.
  Image processImage_BurnIn(const Image& image) const;
  Image outputImage() override { return processImage_BurnIn(imageValue("inputImage")); }

  const Image& textImage() const { return textImage_; }
  int draws() const { return draws_; }

 private:
  Image textImage_;
  std::vector<std::string> lines_;
  ifx::PixelBufferRef pixbuf_;
  int draws_ = 0;
};

}  // namespace zelo::builtin
