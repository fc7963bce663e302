/*
 * Colour sums in four groups: conversion, contrast, text parsing and lookup cubes. ColorLookupCube
 * sends each grid point through RgbToHsv, changes value and saturation and returns through
 * HsvToRgb, so those two must agree on the hue scale and on -1 for a grey. Contrast levels are
 * read from the defaults, brought into range and then handed by the caller to ContrastWhite or
 * ContrastRgb, where a level of exactly 1 means no change. SampleColorCube relies on the entry
 * order that ColorLookupCube writes.
 */
#include "ui/toolkit/ColorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/UserDefaults.h"

namespace zelo {

int Quantise(double x) {
  // The negated test catches NaN, for which each comparison is false, before the cast to int,
  // where it would be undefined.
  if (!(x > 0)) return 0;  // NaN too
  // The limits are applied while q is still a double, since casting an out-of-range double is
  // undefined too. 0.5 gives 127.5 and so 127; 2 gives 510 and so 255.
  const double q = std::trunc(x * 255);
  if (q < 1) return 0;
  if (q > 255) return 255;
  return int(q);
}

// The smallest component picks an odd hue i, and the difference f of the other two moves it by at
// most 1 either way. For (1, 0.5, 0) blue is smallest, so f = 0.5, i = 1 and the hue is 1 - 0.5 /
// 1 = 0.5.
Hsv RgbToHsv(float r, float g, float b) {
  const float x = std::min({r, g, b});
  const float v = std::max({r, g, b});
  float f, i;
  if (r == x) {
    f = g - b;
    i = 3;
  } else if (g == x) {
    f = b - r;
    i = 5;
  } else {
    f = r - g;
    i = 1;
  }
  // Greys must leave before the divisions: v - x is 0 here, and for black v is as well.
  if (v == x) return {-1, 0, v};
  return {i - f / (v - x), (v - x) / v, v};
}

Rgb HsvToRgb(float h, float s, float v) {
  if (h == -1) return {v, v, v};
  const int i = int(std::floor(h));
  float f = h - float(i);
  // The middle component rises with the hue in even sixths and falls in odd ones; flipping f lets
  // one formula for n serve both. Hue 0.5 with s = v = 1 gives f = 0.5, m = 0, n = 0.5, hence (1,
  // 0.5, 0).
  if (i % 2 == 0) f = 1 - f;
  const float m = v * (1 - s);
  const float n = v * (1 - s * f);
  switch (i) {
    case 0:
    // For a hue of exactly 6, f was flipped from 0 to 1, so n equals m and the colour is the one
    // hue 0 gives.
    case 6:
      return {v, n, m};
    case 1:
      return {n, v, m};
    case 2:
      return {m, v, n};
    case 3:
      return {m, n, v};
    case 4:
      return {n, m, v};
    case 5:
      return {v, m, n};
    default:
      return {v, v, v};  // a hue outside 0..6 (outside input) reads as a grey
  }
}

// ---- Contrast ----

namespace {

// A contrast of 0.4 gives 1 - 0.6 / 1.5 = 0.6. Between 0 and 1 the factor stays above 1/3, so dark
// colours are not pushed to black.
double DarkFactor(double contrast) { return 1 - (1 - contrast) / 1.5; }

bool InsideUnit(double v) { return v > 0 && v < 1; }

}  // namespace

double FiniteNumberSetting(UserDefaults& defaults, std::string_view key) {
  const Value v = defaults.value(key);
  double d = 0;
  if (v.isNumber()) {
    d = v.doubleValue();
  } else if (v.isString()) {
    const std::string text = v.stringValue();
    char* end = nullptr;
    d = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it read no number; text after a number is ignored.
    if (end == text.c_str()) d = 0;
  }
  // Tested after both branches because strtod also accepts texts such as "inf" and "nan".
  return std::isfinite(d) ? d : 0;
}

double ContrastWhite(double white, const ContrastLevels& levels) {
  if (white > kContrastDarkThreshold) {
    if (levels.textBrightness != 1) {
      const double t = levels.textBrightness;
      // Shrinks the distance to white: 0.8 with a level of 0.5 gives 1 - 0.2 x 0.25 = 0.95. The
      // minimum matters for an input above 1.
      return std::min(1.0, 1 - (1 - white) * t * t);
    }
  } else if (levels.contrast != 1) {
    return white * DarkFactor(levels.contrast);
  }
  return white;
}

RgbD ContrastRgb(double r, double g, double b, const ContrastLevels& levels) {
  // One component above the threshold leaves the whole colour alone. The shared factor keeps the
  // ratios between the components, and so the hue.
  if (r <= kContrastDarkThreshold && g <= kContrastDarkThreshold && b <= kContrastDarkThreshold &&
      levels.contrast != 1) {
    const double k = DarkFactor(levels.contrast);
    return {r * k, g * k, b * k};
  }
  return {r, g, b};
}

ContrastLevels LoadContrastLevels(UserDefaults& defaults) {
  ContrastLevels levels;
  levels.textBrightness = FiniteNumberSetting(defaults, "TextBrightness");
  levels.contrast = FiniteNumberSetting(defaults, "Contrast");
  // The contrast is settled first because the text brightness may be copied from it. A stored text
  // brightness of 0 counts as missing.
  if (!InsideUnit(levels.contrast)) {
    levels.contrast = 1;
  } else if (levels.textBrightness == 0) {
    levels.textBrightness = levels.contrast;
    defaults.set("TextBrightness", Value(float(levels.contrast)));
    defaults.synchronize();
  }
  if (!InsideUnit(levels.textBrightness)) levels.textBrightness = 1;
  return levels;
}

namespace {
bool gContrastLoaded = false;
}

const ContrastLevels& ContrastSettings() {
  // The static is initialised once, even when several threads ask first together. The flag is set
  // inside the initialiser, so asking ContrastSettingsLoaded does not trigger a load.
  static const ContrastLevels levels = [] {
    ContrastLevels l = LoadContrastLevels(UserDefaults::standard());
    gContrastLoaded = true;
    return l;
  }();
  return levels;
}

bool ContrastSettingsLoaded() { return gContrastLoaded; }

// ---- Colour texts ----

std::optional<ColorText> ParseColorText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  constexpr std::string_view kNumberChars = "01234567890.";
  ColorText result;
  // A single grey is returned with this slot still 0, so readers must go by count before using it
  // as an alpha.
  result.values[3] = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::string_view part = parts[k];
    const size_t first = part.find_first_of(kNumberChars);
    // Skipping also passes over the return tests below, so "1,,3" gives 1, 0, 3 while "1,2," runs
    // out of the loop and gives none.
    if (first == std::string_view::npos) continue;  // empty once trimmed: counts as 0
    // Only the ends are trimmed: "a12b" gives 12, but in "1x2" strtod stops at the x and gives 1.
    part = part.substr(first, part.find_last_of(kNumberChars) - first + 1);
    const std::string number(part);
    const double v = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(v) || v > 255 || v < 0) return std::nullopt;
    result.values[k] = v;
    const size_t read = k + 1;
    if (parts.size() == 1) {
      result.count = 1;
      return result;
    }
    if (read == 3 && parts.size() == 3) {
      result.count = 3;
      result.values[3] = 255;
      return result;
    }
    if (read == 4 && parts.size() == 4) {
      result.count = 4;
      return result;
    }
  }
  // Two parts end here as well, since no count of 2 exists.
  return std::nullopt;
}

// ---- Colour cubes ----

std::vector<float> ColorLookupCube(float alpha, float b0, float b1, float s0, float s1) {
  constexpr int n = kColorCubeSize;
  std::vector<float> cube(size_t(n) * n * n * 4);
  size_t at = 0;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        Hsv hsv = RgbToHsv(float(i) / (n - 1), float(j) / (n - 1), float(k) / (n - 1));
        hsv.value = hsv.value * (b1 - b0) + b0;
        if (hsv.saturation > 0) hsv.saturation = hsv.saturation < s0 ? 0 : (hsv.saturation - s0) * (s1 - s0) + s0;
        const Rgb rgb = HsvToRgb(hsv.hue, hsv.saturation, hsv.value);
        cube[at++] = rgb.red;
        cube[at++] = rgb.green;
        cube[at++] = rgb.blue;
        cube[at++] = alpha;
      }
    }
  }
  return cube;
}

std::optional<int> ColorCubeDimension(size_t bytes) {
  if (bytes == 0 || bytes % kColorCubeEntryBytes != 0) return std::nullopt;
  const size_t entries = bytes / kColorCubeEntryBytes;
  // The rounded root is multiplied back in whole numbers, so rounding errors cannot pass a wrong
  // length. 524288 bytes are 32768 entries and give 32; 32767 entries also round to 32 but fail
  // the product.
  const long n = std::lround(std::cbrt(double(entries)));
  if (n < 2 || size_t(n) * size_t(n) * size_t(n) != entries) return std::nullopt;
  return int(n);
}

Rgba SampleColorCube(const float* cube, int n, float r, float g, float b) {
  auto position = [n](float c, int& lo, int& hi, float& t) {
    // Clamping alone would let NaN through to the int conversion; infinities read as 0 too.
    const float p = std::clamp(std::isfinite(c) ? c : 0.f, 0.f, 1.f) * float(n - 1);
    lo = std::min(int(p), n - 1);
    // At the top edge hi stays on the last entry and t is 0, so nothing past the cube is read.
    // With n = 32, an input of 0.5 gives p = 15.5, lo = 15, hi = 16 and t = 0.5.
    hi = std::min(lo + 1, n - 1);
    t = p - float(lo);
  };
  int r0, r1, g0, g1, b0, b1;
  float tr, tg, tb;
  position(r, r0, r1, tr);
  position(g, g0, g1, tg);
  position(b, b0, b1, tb);
  auto entry = [&](int i, int j, int k) { return cube + ((size_t(k) * n + j) * n + i) * 4; };
  float o[4];
  for (int c = 0; c < 4; ++c) {
    auto lerp = [](float a, float b2, float t) { return a + (b2 - a) * t; };
    // Red is blended first, turning eight corners into four, then green and blue reduce them to
    // one.
    const float c00 = lerp(entry(r0, g0, b0)[c], entry(r1, g0, b0)[c], tr);
    const float c10 = lerp(entry(r0, g1, b0)[c], entry(r1, g1, b0)[c], tr);
    const float c01 = lerp(entry(r0, g0, b1)[c], entry(r1, g0, b1)[c], tr);
    const float c11 = lerp(entry(r0, g1, b1)[c], entry(r1, g1, b1)[c], tr);
    o[c] = lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb);
  }
  return {o[0], o[1], o[2], o[3]};
}

}  // namespace zelo
