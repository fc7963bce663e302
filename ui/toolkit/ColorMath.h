#pragma once
// The arithmetic under the interface colours, without any drawing: 8-bit
// quantisation, hue/saturation/value in Smith's hexcone model, the contrast
// rules driven by "Contrast" and "TextBrightness", the colour texts of the
// theme dictionary and the 32 x 32 x 32 colour cubes of the image lookups.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelo {

class UserDefaults;

// x * 255 truncated toward zero, then limited to 0..255 (NaN gives 0).
int Quantise(double x);

// Hue in sixths of the circle, 0 to 6 (pure red gives 6), -1 when undefined
// (a grey); saturation (max - min) / max; value the largest component.
struct Hsv {
  float hue = -1, saturation = 0, value = 0;
};
struct Rgb {
  float red = 0, green = 0, blue = 0;
};
Hsv RgbToHsv(float red, float green, float blue);
Rgb HsvToRgb(float hue, float saturation, float value);

// A user default as a finite number: a number, or text that starts with one;
// anything else (missing, other text, a boolean, NaN, infinity) reads as 0.
double FiniteNumberSetting(UserDefaults& defaults, std::string_view key);

// ---- Contrast ----

inline constexpr double kContrastDarkThreshold = 110.0 / 255.0;  // at or below: a dark colour

struct ContrastLevels {
  double contrast = 1;        // ContrastLevel: dark colours x (1 - (1 - C) / 1.5)
  double textBrightness = 1;  // TextBrightnessLevel: light colours 1 - (1 - w) T^2
};

// The contrast rule on one white (or brightness) value.
double ContrastWhite(double white, const ContrastLevels& levels);
struct RgbD {
  double red = 0, green = 0, blue = 0;
};
// Red, green and blue are darkened together, only when all three are dark.
RgbD ContrastRgb(double red, double green, double blue, const ContrastLevels& levels);

// Reads "Contrast" and "TextBrightness" from the defaults (a value that is no
// finite number reads as 0). A contrast outside (0, 1) becomes 1; otherwise a
// missing text brightness takes the contrast, which is written back under
// "TextBrightness" (and the defaults synchronised). A text brightness outside
// (0, 1) then becomes 1.
ContrastLevels LoadContrastLevels(UserDefaults& defaults);

// The process-wide levels: loaded from the standard user defaults by the
// first contrast request, then fixed for the life of the process.
const ContrastLevels& ContrastSettings();
// True once ContrastSettings() has loaded them.
bool ContrastSettingsLoaded();

// ---- Colour texts ("57", "61,1,0,255") ----

// One to four numbers from 0 to 255 separated by ",": one is a grey, three
// are red, green and blue (alpha 255), four red, green, blue and alpha. Every
// character other than "0123456789." is trimmed from both ends of a part; an
// empty inner part counts as 0, an empty last part gives none. Numbers out of
// range or not finite give none. Values stay on the 0..255 scale.
struct ColorText {
  int count = 0;  // 1 (grey), 3 or 4
  double values[4] = {0, 0, 0, 255};
};
std::optional<ColorText> ParseColorText(std::string_view text);

// ---- Colour cubes ----

// N x N x N entries of four floats (red, green, blue, alpha); red varies
// fastest, then green, then blue; entry (r, g, b) holds the colour for input
// (r, g, b) / (N - 1).
inline constexpr int kColorCubeSize = 32;
inline constexpr size_t kColorCubeEntryBytes = 4 * sizeof(float);

// The cube made from brightness bounds (v' = v (b1 - b0) + b0) and
// saturation bounds (a saturation above 0 becomes 0 below s0, else
// (s - s0)(s1 - s0) + s0), with the given alpha, at size 32.
std::vector<float> ColorLookupCube(float alpha, float minBrightness, float maxBrightness, float minSaturation,
                                   float maxSaturation);
// The cube's dimension for data of that many bytes: N when the length is
// N^3 x 16 for a whole N of 2 or more, else none.
std::optional<int> ColorCubeDimension(size_t bytes);

struct Rgba {
  float red = 0, green = 0, blue = 0, alpha = 0;
};
// The cube's colour for a colour (components 0..1, clamped), interpolated
// trilinearly between the eight nearest entries. The cube must hold
// dimension^3 entries.
Rgba SampleColorCube(const float* cube, int dimension, float red, float green, float blue);

}  // namespace zelo
