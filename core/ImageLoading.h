#pragma once
// Images from JPEG and PNG data, resources and files (stb_image), a tinted
// scaled copy, the pixel size from a JPEG header; the value of a typed number
// field; the number and group of a numbered media name; whole-file writers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelo {

class Value;

// Images whose header claims more pixels are refused before decoding.
inline constexpr uint64_t kMaxImagePixels = 1ull << 28;
inline constexpr double kDefaultJpegWidth = 120;
inline constexpr double kDefaultJpegHeight = 90;

// 8-bit RGBA, rows top to bottom, no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
  bool interpolate = true;      // whether drawing it scaled may smooth it
};

struct RgbaColor {
  float r = 1, g = 1, b = 1, a = 1;
};

// Nothing when the data is not that kind of image, is damaged, or too large.
std::optional<RgbaImage> CreateImageFromJPEGData(std::span<const uint8_t> data, bool interpolate);
std::optional<RgbaImage> CreateImageFromPNGData(std::span<const uint8_t> data, bool interpolate);
// By extension: "png" or "jpg" only (not "jpeg").
std::optional<RgbaImage> CreateImageFromResource(const std::string& name, bool interpolate);
std::optional<RgbaImage> CreateImageFromFile(const std::string& path, bool interpolate);
// The image scaled to width x height onto an opaque black ground, then
// multiplied by the colour when one is given.
std::optional<RgbaImage> CreateTintedImage(const RgbaImage& image, int width, int height,
                                           const std::optional<RgbaColor>& tint);

// The frame size of a baseline JFIF file; 120 x 90 for anything else.
void ReadJpegFrameSize(std::span<const uint8_t> bytes, int& width, int& height);
std::pair<double, double> GetJpegImageSize(std::span<const uint8_t> bytes);

// "5 ' 6" (feet and inches) is 5.5, "3 * 4" 12, "1 / 4" 0.25, "1,234.5" (with
// the locale's separators) 1234.5; 0 for text that is no number.
double ParseNumberField(const std::string& text);
// "[2] 14. Intro" -> number 14, group 2; "7 Loop.group 3" -> 7, 3. False
// when no number is read or either value is 256 or more.
bool ParseNumberedName(const std::string& name, int* number, int* group);

// Atomic whole-file writes to a path with "~" expanded; false on failure.
bool WriteBytesToFile(std::span<const uint8_t> bytes, const std::string& path);
// Data as its bytes, a string as UTF-8 text, an array or dictionary as an
// XML property list.
bool WriteObjectToFile(const Value& object, const std::string& path);
// A binary property list.
bool WritePropertyListToFile(const Value& plist, const std::string& path);

}  // namespace zelo
