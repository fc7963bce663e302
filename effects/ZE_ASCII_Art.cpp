// ZE_ASCII_Art: draws the picture with characters from a glyph sheet, grey
// or white, blended over the source by the mixer. The sheet is drawn once,
// at the first output: 24 x 30 pixel cells, one for each byte of
// inputString (or of the default ramp), each byte shown as its Mac Roman
// character, white on transparent with its baseline 3 pixels up.
#include <cmath>
#include <string>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_ASCII_Art";
constexpr const char* kLibrary = "ZE_ASCII_ArtFilterKernel";
constexpr const char* kNames[] = {"ZE_ASCII_Art_ascii_desatToWhite", "ZE_ASCII_Art_ascii_desatToGray"};
constexpr int kCount = 2;
constexpr const char* kDefaultCharacters = " .,:!-+=;iot76x0s&8%#@$";
constexpr int kCellWidth = 24, kCellHeight = 30, kBaseline = 3;
constexpr double kFontSize = 33;
constexpr double kLimit = 18662400;

// Unicode of the Mac Roman bytes 0x80 ... 0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// One byte as the UTF-8 of its Mac Roman character.
std::string macRomanGlyph(unsigned char byte) {
  const char32_t c = byte < 0x80 ? byte : kMacRomanHigh[byte - 0x80];
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  }
  return out;
}

ZeloEffectsKernelCache asciiArtKernel;

class ZE_ASCII_Art : public ZeloEffectsFilter {
 public:
  ZE_ASCII_Art() : kernels_(cachedKernelArray(asciiArtKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputScale", 1, 1, 100, 0, 0, "Divisions"},
                                                    {"inputColour", 0, 0, 1, 0, 0, "Gap Width"}});
    return table;
  }

  Image outputImage() override {
    if (auto tooBig = tooBigImage(imageOrNull(*this, "inputImage"), kLimit, "FX 175")) return *tooBig;
    if (!charImage && !makeSheet()) return imageOrNull(*this, "inputImage");
    const float colour = floatIn(*this, "inputColour");
    const auto& kernel = kernels_[colour < 1.0f ? 1 : 0];  // not a number: white
    if (!kernel) return {};
    Image s = imageIn(*this, "inputImage");
    const Rect se = s.extent(), ge = charImage.extent();
    return kernel->apply(se, [se, ge](int i, const Rect&) { return i == 0 ? se : ge; },
                         {sampler(s), sampler(charImage), floatIn(*this, "inputMixer"), floatIn(*this, "inputScale"),
                          colour, float(kCellWidth), float(kCellHeight), float(len)});
  }

 private:
  // The glyph sheet; false (tried again next output) when it cannot be made:
  // no characters, a sheet wider than a buffer may be, or no canvas.
  bool makeSheet() {
    const std::string* text = std::get_if<std::string>(&value("inputString"));
    const std::string characters = text ? *text : kDefaultCharacters;
    if (characters.empty() ||
        std::size_t(kCellWidth) * characters.size() > std::size_t(zelo::ifx::kMaxBufferDimension))
      return false;
    const int n = int(characters.size());
    zelo::ifx::PixelBufferRef buffer;
    auto canvas = ZeloEffectsCreateBitmapContext(kCellWidth * n, kCellHeight, &buffer, "ASCII Art");
    if (!canvas || !buffer) return false;
    canvas->fillRect({0, 0, double(kCellWidth * n), double(kCellHeight)}, Colour{0, 0, 0, 0},
                     zelo::ifx::BlendMode::Copy);
    for (int i = 0; i < n; ++i)
      canvas->drawText(macRomanGlyph(static_cast<unsigned char>(characters[std::size_t(i)])), "Monaco", kFontSize,
                       double(kCellWidth * i), kBaseline, Colour{1, 1, 1, 1});
    canvas.reset();
    buffer->unlock();
    len = n;
    charImage = buffer->image();
    return bool(charImage);
  }

  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::int32_t len = 0;
  Image charImage;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_ASCII_Art() {
  return std::make_shared<ZE_ASCII_Art>();
}
