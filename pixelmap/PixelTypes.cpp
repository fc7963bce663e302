/*
 * Turns a sampled colour into the output bytes of a pixel type, and applies overlays, multipliers
 * and DMX input to bytes already made. A constant table gives each type a colour model and an
 * ordered list of channels. ConvertPixel computes the model's values once and then writes the
 * channels in that order. ScaleModelChannels, BlendPixel and MergePixelWithInput work in place on
 * such bytes and find each channel by walking the same list, so all of them must agree on order
 * and widths. Nothing here keeps state between pixels.
 */
#include "pixelmap/PixelTypes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pixelmap/ColourMath.h"

namespace zelo {
namespace {

// What a channel carries. Roles select the value in the switches of ConvertPixel and BlendPixel,
// so a new role needs a case in both.
enum class Role : uint8_t { R, G, B, C, M, Y, Add, H, Sv, V, Si, I, Lum601, Lum709, Max, Cx, Cy, CY, X, Park1, Park2 };
// The calculation a whole type needs before its channels are written. Plain, Lum, Max and Park
// need none, because their channels read the levelled colour, the raw sample or the record
// directly.
enum class Model : uint8_t { None, Plain, Added, Extracted, Amber, Lime, Hsv, Hsi, Lum, Max, Cie, Park };

struct Channel {
  Role role;
  bool wide;      // two bytes, high first
  uint8_t input;  // for X: the input byte passed through
};

// Layout of one pixel type. The default has no channels, which the functions below treat as an
// unknown type.
struct TypeSpec {
  Model model = Model::None;
  bool dagger = false;  // another output with the sample-white flag
  int channelCount = 0;
  Channel channels[kMaxPixelChannels] = {};
  int bytes = 0;
};

// Each set of weights sums to 1, so a grey keeps its value as luminance.
constexpr double kRec601[3] = {0.299, 0.587, 0.114};
constexpr double kRec709[3] = {0.2126, 0.7152, 0.0722};
constexpr float kFull8 = 255.0f, kFull16 = 65535.0f;
// Limits on the 16-bit scale for the brightest channel, between which CieOf fades the chromaticity
// to the white point.
constexpr int kDarkLow = 256, kDarkHigh = 2560;
constexpr float kDefaultCieFactor = 0.8f;

// Filled once by its constructor. Numbers that are not set, such as 0, 3 and 54, keep the empty
// layout.
struct Table {
  std::array<TypeSpec, 64> types{};
  // Appends to the entry, so each type may be set only once. Neither the type number nor the
  // channel count is checked here: the type must stay below 64 and the list within
  // kMaxPixelChannels.
  void set(int type, Model model, bool dagger, std::initializer_list<Channel> channels) {
    TypeSpec& t = types[static_cast<size_t>(type)];
    t.model = model;
    t.dagger = dagger;
    for (const Channel& c : channels) {
      t.channels[t.channelCount++] = c;
      t.bytes += c.wide ? 2 : 1;
    }
  }
  Table() {
    using R = Role;
    using M = Model;
    // One-byte channel; the second argument matters for X alone. In the entries below it equals
    // the channel's own byte offset: type 63 has four wide channels, 8 bytes, so its X channels
    // read input bytes 8 and 9.
    auto n = [](Role r, uint8_t x = 0) { return Channel{r, false, x}; };
    auto w = [](Role r) { return Channel{r, true, 0}; };
    set(1, M::Plain, false, {n(R::R), n(R::G), n(R::B)});
    set(2, M::Lum, false, {n(R::Lum601)});
    set(6, M::Plain, true, {n(R::C), n(R::M), n(R::Y)});
    set(7, M::Plain, true, {n(R::C), n(R::Y), n(R::M)});
    set(8, M::Plain, false, {n(R::R)});
    set(9, M::Plain, false, {n(R::G)});
    set(10, M::Plain, false, {n(R::B)});
    set(11, M::Plain, false, {n(R::C)});
    set(12, M::Plain, false, {n(R::M)});
    set(13, M::Plain, false, {n(R::Y)});
    set(14, M::Plain, false, {n(R::R), n(R::B), n(R::G)});
    set(15, M::Plain, false, {n(R::G), n(R::R), n(R::B)});
    set(16, M::Plain, false, {n(R::G), n(R::B), n(R::R)});
    set(17, M::Plain, false, {n(R::B), n(R::G), n(R::R)});
    set(18, M::Plain, false, {n(R::B), n(R::R), n(R::G)});
    set(19, M::Plain, false, {n(R::R), n(R::G), n(R::B), n(R::X, 3)});
    set(20, M::Plain, false, {n(R::R), n(R::G), n(R::B), n(R::X, 3), n(R::X, 4)});
    set(21, M::Park, false, {n(R::Park1)});
    set(22, M::Park, false, {n(R::Park1), n(R::Park2)});
    set(23, M::Lum, false, {w(R::Lum601)});
    set(24, M::Plain, false, {w(R::R), w(R::G), w(R::B)});
    set(25, M::Plain, true, {w(R::C), w(R::M), w(R::Y)});
    set(26, M::Plain, true, {w(R::C), w(R::Y), w(R::M)});
    set(27, M::Added, true, {n(R::R), n(R::G), n(R::B), n(R::Add)});
    set(28, M::Max, false, {n(R::Max)});
    set(29, M::Hsv, true, {n(R::H), n(R::Sv), n(R::V)});
    set(30, M::Hsv, true, {w(R::H), w(R::Sv), w(R::V)});
    set(31, M::Hsv, true, {n(R::H)});
    set(32, M::Hsv, true, {n(R::Sv)});
    set(33, M::Hsv, true, {n(R::V)});
    set(34, M::Hsv, true, {w(R::H)});
    set(35, M::Hsv, true, {w(R::Sv)});
    set(36, M::Hsv, true, {w(R::V)});
    set(37, M::Extracted, true, {n(R::R), n(R::G), n(R::B), n(R::Add)});
    set(38, M::Amber, true, {n(R::R), n(R::G), n(R::B), n(R::Add)});
    set(39, M::Added, true, {w(R::R), w(R::G), w(R::B), w(R::Add)});
    set(40, M::Extracted, true, {w(R::R), w(R::G), w(R::B), w(R::Add)});
    set(41, M::Amber, true, {w(R::R), w(R::G), w(R::B), w(R::Add)});
    set(42, M::Hsi, true, {n(R::H), n(R::Si), n(R::I)});
    set(43, M::Hsi, true, {w(R::H), w(R::Si), w(R::I)});
    set(44, M::Hsi, true, {n(R::Si)});
    set(45, M::Hsi, true, {w(R::Si)});
    set(46, M::Hsi, true, {n(R::I)});
    set(47, M::Hsi, true, {w(R::I)});
    set(48, M::Lime, true, {n(R::R), n(R::G), n(R::B), n(R::Add)});
    set(49, M::Lime, true, {w(R::R), w(R::G), w(R::B), w(R::Add)});
    set(50, M::Lum, false, {n(R::Lum709)});
    set(51, M::Lum, false, {w(R::Lum709)});
    set(52, M::Cie, false, {n(R::Cx), n(R::Cy)});
    set(53, M::Cie, false, {w(R::Cx), w(R::Cy)});
    set(56, M::Cie, false, {n(R::CY)});
    set(57, M::Cie, false, {w(R::CY)});
    set(58, M::Cie, false, {n(R::CY), n(R::Cx), n(R::Cy)});
    set(59, M::Cie, false, {w(R::CY), w(R::Cx), w(R::Cy)});
    set(60, M::Extracted, true, {n(R::R), n(R::G), n(R::B), n(R::X, 3), n(R::Add)});
    set(61, M::Extracted, true, {w(R::R), w(R::G), w(R::B), n(R::X, 6), n(R::X, 7), w(R::Add)});
    set(62, M::Amber, true, {n(R::R), n(R::G), n(R::B), n(R::Add), n(R::X, 4)});
    set(63, M::Amber, true, {w(R::R), w(R::G), w(R::B), w(R::Add), n(R::X, 8), n(R::X, 9)});
  }
};

// The table is built on the first call, which C++ makes thread-safe for function statics, and is
// read-only afterwards. A number of 64 or more gets the empty layout instead of reading past the
// array.
const TypeSpec& Spec(uint32_t type) {
  static const Table table;
  static const TypeSpec none;
  return type < 64 ? table.types[type] : none;
}

// Decides the scale of the whole pixel. X channels are ignored because they copy single input
// bytes, as in type 61, where two of them sit between wide colours.
bool Wide(const TypeSpec& t) {
  for (int i = 0; i < t.channelCount; ++i)
    if (t.channels[i].role != Role::X && t.channels[i].wide) return true;
  return false;
}

// Colour values after the type's extraction, and its added emitter, at the
// scale full (255 or 65535).
struct Colour {
  float r = 0, g = 0, b = 0, add = 0;
};

// Works at whatever scale full names: ConvertPixel passes 255 or 65535, BlendPixel passes 1.
// Models without an added emitter come back unchanged with add at 0.
Colour Extract(Model model, float r, float g, float b, float full, const PixelRecord& p, const PixelColourInput& in) {
  Colour c{r, g, b, 0};
  auto clamp = [full](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, full); };
  switch (model) {
    // Adds white without taking anything from the colours. At full 255, the colour 200, 100, 100
    // has a luminance of 121.26, so add is 100 * 121.26 / 255, about 47.6.
    case Model::Added: {
      c.r = clamp(r), c.g = clamp(g), c.b = clamp(b);
      const double lum = kRec709[0] * c.r + kRec709[1] * c.g + kRec709[2] * c.b;
      c.add = static_cast<float>(std::min({c.r, c.g, c.b}) * lum / full);
      break;
    }
    case Model::Extracted: {
      const float mx = std::max({r, g, b});
      // Black has nothing to extract and would divide by zero in the next step.
      if (!(mx > 0)) return Colour{};
      const double k = full / mx;
      const double hi = std::max({r * k, g * k, b * k}), lo = std::min({r * k, g * k, b * k});
      // Works out to the smallest of the three colours. For 200, 100, 50 at full 255, k is 1.275,
      // hi 255 and lo 63.75, so white is (159.375 - 127.5) * 2 / 1.275 = 50. The tuning then sets
      // how much of it leaves each colour.
      const float white = static_cast<float>(((hi + lo) * 0.5 - full / 2.0) * 2.0 / k);
      c.r = clamp(r - white * p.rgbw2Tuning[0]);
      c.g = clamp(g - white * p.rgbw2Tuning[1]);
      c.b = clamp(b - white * p.rgbw2Tuning[2]);
      c.add = std::isnan(white) ? full : clamp(white);
      break;
    }
    case Model::Amber: {
      if (!(std::max(r, g) > 0)) return Colour{0, 0, b, 0};
      // As much amber as both red and gained green allow: red 200 and green 60 with a gain of 2
      // give 120.
      const float amber = std::min(g * in.amberGain, r);
      c.r = clamp(r - amber * p.amberWhite[0]);
      c.g = clamp(g - amber * p.amberWhite[1]);
      // The blue share also scales with blue itself, so a colour without blue loses none.
      c.b = clamp(b - amber * b * p.amberWhite[2] / full);
      c.add = amber;
      break;
    }
    // Mirror of the amber case with red and green exchanged: here red is gained and green is the
    // limit.
    case Model::Lime: {
      if (!(std::max(r, g) > 0)) return Colour{0, 0, b, 0};
      const float lime = std::min(r * in.limeGain, g);
      c.r = clamp(r - lime * p.limeWhite[0]);
      c.g = clamp(g - lime * p.limeWhite[1]);
      c.b = clamp(b - lime * b * p.limeWhite[2] / full);
      c.add = lime;
      break;
    }
    default:
      break;
  }
  return c;
}

struct Hsx {
  float h = 0, sv = 0, v = 0, si = 0, i = 0;  // hue in degrees, the rest 0..1
};

// Takes channels in 0..1 and gives both saturations at once. For 1, 0.5, 0 the hue is 30, v is 1,
// i is 0.5 and both saturations are 1. Black returns all zeros, and a grey keeps hue 0 because d
// is 0.
Hsx HueModels(float rn, float gn, float bn) {
  Hsx o;
  const float mx = std::max({rn, gn, bn}), mn = std::min({rn, gn, bn}), d = mx - mn;
  o.v = mx;
  o.i = (rn + gn + bn) / 3.0f;
  if (!(mx > 0)) return o;
  if (d > 0) {
    float h = rn == mx ? (gn - bn) / d : gn == mx ? (bn - rn) / d + 2 : (rn - gn) / d + 4;
    h *= 60;
    // Red with more blue than green comes out negative: 1, 0, 0.5 gives -30, which becomes 330.
    if (h < 0) h += 360;
    o.h = h;
  }
  o.sv = d / mx;
  o.si = o.i > 0 ? 1 - mn / o.i : 0;
  return o;
}

struct Cie {
  double x = 0, y = 0, Y = 0;
};

// The order matters: the channels are decoded to linear light, turned into XYZ, and adapted from
// D65 to the record's white point before the chromaticity is taken. A white point index outside
// 0..4 falls back to 3.
Cie CieOf(const PixelRecord& p, float rn, float gn, float bn, float maxChannel16, bool dark) {
  const int wp = p.cieWhitePoint >= 0 && p.cieWhitePoint <= 4 ? p.cieWhitePoint : 3;
  const double lin[3] = {DecodeToLinear(p.cieLinearFunc, rn), DecodeToLinear(p.cieLinearFunc, gn),
                         DecodeToLinear(p.cieLinearFunc, bn)};
  double xyz[3];
  XyzFromLinearRgb(lin, xyz);
  AdaptFromD65(wp, xyz);
  const double* w = WhitePointChromaticity(wp);
  const double sum = xyz[0] + xyz[1] + xyz[2];
  Cie c;
  c.Y = xyz[1];
  c.x = xyz[0] / sum;
  c.y = xyz[1] / sum;
  // Black makes the sum 0 and the quotients NaN, so the white point stands in for the missing
  // chromaticity.
  if (std::isnan(c.x) || std::isnan(c.y) || !(sum > 0)) c.x = w[0], c.y = w[1];
  if (dark) {
    if (maxChannel16 <= kDarkLow) {
      c.x = w[0], c.y = w[1];
    } else if (maxChannel16 < kDarkHigh) {
      // Linear fade by brightness: at 1408, halfway between 256 and 2560, t is 0.5 and the result
      // lies midway between colour and white point. Y is not touched.
      const double t = (kDarkHigh - maxChannel16) / double(kDarkHigh - kDarkLow);
      c.x = c.x * (1 - t) + w[0] * t;
      c.y = c.y * (1 - t) + w[1] * t;
    }
  }
  return c;
}

// The chromaticity that maps to full output. With 0.8, an x of 0.3127 becomes 0.3909 and is
// written as 100 in 8 bits. Values outside the range above 0 up to 1 use the default, which also
// rules out dividing by zero.
float CieDivisor(const PixelRecord& p) {
  return p.cieFactor > 0 && p.cieFactor <= 1 ? p.cieFactor : kDefaultCieFactor;
}

int Scaled(double v, float full) {
  return static_cast<int>(std::clamp(v * full + 0.5, 0.0, static_cast<double>(full)));
}

// Writes one channel's value: 8-bit truncated, 16-bit rounded, high first.
int Put(uint8_t* out, bool wide, float v, bool alreadyInteger = false) {
  if (wide) {
    // alreadyInteger marks values rounded by the caller, which must not be rounded again. A float
    // holds every integer up to 65535 exactly, so passing them as float loses nothing.
    const int x = alreadyInteger ? static_cast<int>(v) : static_cast<int>(std::clamp(v + 0.5f, 0.0f, kFull16));
    const int c = std::clamp(x, 0, 65535);
    out[0] = static_cast<uint8_t>(c >> 8);
    out[1] = static_cast<uint8_t>(c);
    return 2;
  }
  // NaN is replaced before the cast, since converting it to int is undefined.
  const int c = std::clamp(static_cast<int>(std::isnan(v) ? 0.0f : v), 0, 255);
  out[0] = static_cast<uint8_t>(c);
  return 1;
}

// Missing input and offsets outside it read as 0, so callers need no bounds check of their own.
uint8_t InputByte(const PixelColourInput& in, int i) {
  return in.input && i >= 0 && i < in.inputCount ? in.input[i] : 0;
}

}  // namespace

bool PixelTypeIsModel(uint32_t type) {
  const Model m = Spec(type).model;
  return m == Model::Hsv || m == Model::Hsi;
}

// The three multipliers follow the model's order instead of RGB: kr scales hue, kg saturation, and
// kb every other channel.
void ScaleModelChannels(const PixelRecord& p, uint8_t* values, int count, float kr, float kg, float kb) {
  const TypeSpec& t = Spec(p.pixelType);
  int at = 0;
  for (int i = 0; i < t.channelCount && at < count; ++i) {
    const Channel& ch = t.channels[i];
    const float k = ch.role == Role::H ? kr : ch.role == Role::Sv || ch.role == Role::Si ? kg : kb;
    // A pair cut off by count is left as it is. Otherwise both bytes scale as one number: 0x80
    // 0x00 at 0.5 becomes 0x40 0x00.
    if (ch.wide && at + 1 < count) {
      const int v = std::clamp(static_cast<int>((values[at] << 8 | values[at + 1]) * k), 0, 65535);
      values[at] = static_cast<uint8_t>(v >> 8);
      values[at + 1] = static_cast<uint8_t>(v);
    } else if (!ch.wide) {
      values[at] = static_cast<uint8_t>(std::clamp(static_cast<int>(values[at] * k), 0, 255));
    }
    at += ch.wide ? 2 : 1;
  }
}

// Returns the number of bytes written, 0 for an unknown type, in which case out is untouched.
int ConvertPixel(const PixelRecord& p, const PixelColourInput& in, uint8_t out[kMaxPixelChannels]) {
  if (p.pixelType == 1) {
    // The common RGB pixel, without the table walk.
    const float scale = in.level / 256.0f;
    // The level is on a 16-bit scale: at 65535 a sample of 1 gives 65535 / 256 = 255.996, which
    // truncates to 255.
    const float r = in.sample[0] * scale * in.kr, g = in.sample[1] * scale * in.kg, b = in.sample[2] * scale * in.kb;
    out[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(r), 0, 255));
    out[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(g), 0, 255));
    out[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(b), 0, 255));
    return 3;
  }
  const TypeSpec& t = Spec(p.pixelType);
  if (t.channelCount == 0) return 0;
  const bool wide = Wide(t);
  const float full = wide ? kFull16 : kFull8;
  const float scale = wide ? in.level : in.level / 256.0f;
  const float R = in.sample[0], G = in.sample[1], B = in.sample[2], A = in.sample[3];
  const float r = R * scale * in.kr, g = G * scale * in.kg, b = B * scale * in.kb;
  const bool dagger = in.sampleWhite && t.dagger;
  Colour c{r, g, b, 0};
  if (dagger) {
    c.add = A * scale * in.kw;
  } else if (t.model == Model::Added || t.model == Model::Extracted || t.model == Model::Amber ||
             t.model == Model::Lime) {
    c = Extract(t.model, r, g, b, full, p, in);
    // Applied after the extraction, so dimming the added emitter does not give light back to the
    // colours.
    c.add *= in.kw;
  }
  Hsx hsx;
  Cie cie;
  // The hue and CIE models always start from the 16-bit scale, whatever the output width, so
  // narrow and wide types of one model describe the same colour.
  const float r16 = R * in.kr * in.level, g16 = G * in.kg * in.level, b16 = B * in.kb * in.level;
  if (t.model == Model::Hsv || t.model == Model::Hsi) hsx = HueModels(r16 / kFull16, g16 / kFull16, b16 / kFull16);
  if (t.model == Model::Cie) cie = CieOf(p, r16 / kFull16, g16 / kFull16, b16 / kFull16, std::max({r16, g16, b16}), true);
  const double lumScale = wide ? in.level : in.level / 256.0;
  int at = 0;
  for (int i = 0; i < t.channelCount; ++i) {
    const Channel& ch = t.channels[i];
    uint8_t* o = out + at;
    switch (ch.role) {
      case Role::R: at += Put(o, ch.wide, c.r); break;
      case Role::G: at += Put(o, ch.wide, c.g); break;
      case Role::B: at += Put(o, ch.wide, c.b); break;
      case Role::C:
      case Role::M:
      case Role::Y: {
        // C, M and Y are the complements of red, green and blue, in that order.
        const float v = ch.role == Role::C ? c.r : ch.role == Role::M ? c.g : c.b;
        if (dagger) {
          at += Put(o, ch.wide, v);
        } else if (ch.wide) {
          // Rounded before the inversion and passed as an integer, so Put does not round a second
          // time.
          at += Put(o, true, 65535.0f - std::clamp(std::floor(v + 0.5f), 0.0f, kFull16), true);
        } else {
          // Truncating first makes C exactly 255 minus the byte an R channel would hold: 100.7
          // gives 155, where inverting first would give 154.
          at += Put(o, false, 255.0f - std::clamp(std::trunc(v), 0.0f, kFull8));
        }
        break;
      }
      case Role::Add: at += Put(o, ch.wide, c.add); break;
      case Role::H:
        // A full turn spans the full scale, so 180 degrees is written as 128 in 8 bits.
        at += dagger ? Put(o, ch.wide, c.r) : Put(o, ch.wide, float(Scaled(hsx.h / 360.0, full)), true);
        break;
      case Role::Sv:
        at += dagger ? Put(o, ch.wide, c.g) : Put(o, ch.wide, float(Scaled(hsx.sv, full)), true);
        break;
      case Role::Si:
        at += dagger ? Put(o, ch.wide, c.g) : Put(o, ch.wide, float(Scaled(hsx.si, full)), true);
        break;
      case Role::V:
        at += dagger ? Put(o, ch.wide, c.b) : Put(o, ch.wide, float(Scaled(hsx.v, full)), true);
        break;
      case Role::I:
        at += dagger ? Put(o, ch.wide, c.b) : Put(o, ch.wide, float(Scaled(hsx.i, full)), true);
        break;
      case Role::Lum601:
      case Role::Lum709: {
        const double* wgt = ch.role == Role::Lum601 ? kRec601 : kRec709;
        // Uses the raw sample with the single multiplier ki; the per-colour multipliers have no
        // effect on luminance or Max channels.
        const double lum = wgt[0] * R + wgt[1] * G + wgt[2] * B;
        at += Put(o, ch.wide, static_cast<float>(lum * in.ki * lumScale));
        break;
      }
      case Role::Max:
        at += Put(o, ch.wide, std::max({R, G, B}) * in.ki * in.level / 256.0f);
        break;
      case Role::Cx:
        at += Put(o, ch.wide, float(Scaled(cie.x / CieDivisor(p), ch.wide ? kFull16 : kFull8)), true);
        break;
      case Role::Cy:
        at += Put(o, ch.wide, float(Scaled(cie.y / CieDivisor(p), ch.wide ? kFull16 : kFull8)), true);
        break;
      case Role::CY:
        at += Put(o, ch.wide, float(Scaled(cie.Y, ch.wide ? kFull16 : kFull8)), true);
        break;
      // Copied as it is, without level or multipliers.
      case Role::X: o[0] = InputByte(in, ch.input); at += 1; break;
      case Role::Park1: o[0] = static_cast<uint8_t>(p.park1 & 0xFF); at += 1; break;
      case Role::Park2: o[0] = static_cast<uint8_t>(p.park2 & 0xFF); at += 1; break;
    }
  }
  return at;
}

// Changes values in place and expects the layout ConvertPixel writes for the same type. Returns
// false, with nothing changed, for an unknown type. Here in.level multiplies the overlay directly,
// so 1 means full strength, unlike the 16-bit scale in ConvertPixel.
bool BlendPixel(const PixelRecord& p, const PixelColourInput& in, const PixelBlend& bl, uint8_t* values,
                int count) {
  const TypeSpec& t = Spec(p.pixelType);
  if (t.channelCount == 0) return false;
  const float L = in.level, c1 = bl.intensity;
  const float* ov = bl.overlay;
  // The overlay's own colour after the type's extraction, in 0..1.
  PixelColourInput unit = in;
  const Colour oc = Extract(t.model, ov[0], ov[1], ov[2], 1.0f, p, unit);
  const float addOverlay = (t.model == Model::Added || t.model == Model::Extracted || t.model == Model::Amber ||
                            t.model == Model::Lime)
                               ? oc.add * ov[3]
                               : ov[3];
  // These models take light out of the colours, so the overlay must use the reduced ones. Added
  // leaves the colours alone and keeps the overlay as given.
  const bool extracted = t.model == Model::Extracted || t.model == Model::Amber || t.model == Model::Lime;
  const float colour[3] = {extracted ? oc.r : ov[0], extracted ? oc.g : ov[1], extracted ? oc.b : ov[2]};
  Cie overlayCie;
  bool haveOverlayCie = false;
  // The overlay's chromaticity is needed for this group value alone. Its colour is taken as linear
  // light already, and black falls back to the white point to avoid dividing by zero.
  if (t.model == Model::Cie && bl.groupValue % 100 == 6) {
    const double rgb[3] = {ov[0], ov[1], ov[2]};
    double xyz[3];
    XyzFromLinearRgb(rgb, xyz);
    const double* w = WhitePointChromaticity(p.cieWhitePoint);
    const double sum = xyz[0] + xyz[1] + xyz[2];
    overlayCie.Y = xyz[1];
    overlayCie.x = sum > 0 ? xyz[0] / sum : w[0];
    overlayCie.y = sum > 0 ? xyz[1] / sum : w[1];
    haveOverlayCie = true;
  }
  int at = 0;
  for (int i = 0; i < t.channelCount && at < count; ++i) {
    const Channel& ch = t.channels[i];
    const int width = ch.wide ? 2 : 1;
    // Stops before a wide channel that would reach past count.
    if (at + width > count) break;
    const float full = ch.wide ? kFull16 : kFull8;
    int value = ch.wide ? (values[at] << 8 | values[at + 1]) : values[at];
    // The overlay of this channel in 0..1, and whether the channel blends.
    bool blends = true, subtractive = false, exact = false;
    float o = 0;
    int exactValue = 0;
    const float mult[4] = {in.kr, in.kg, in.kb, in.kw};
    // Reads the input at the current channel's own offset; the index selects only the multiplier.
    auto fromInput = [&](int colourIndex) {
      float v = ch.wide ? float(InputByte(in, at) << 8 | InputByte(in, at + 1)) / kFull16 : InputByte(in, at) / kFull8;
      return v * mult[colourIndex];
    };
    switch (ch.role) {
      case Role::R: o = bl.fromInput ? fromInput(0) : colour[0]; break;
      case Role::G: o = bl.fromInput ? fromInput(1) : colour[1]; break;
      case Role::B: o = bl.fromInput ? fromInput(2) : colour[2]; break;
      case Role::C:
      case Role::M:
      case Role::Y: {
        const int k = ch.role == Role::C ? 0 : ch.role == Role::M ? 1 : 2;
        o = bl.fromInput ? (1 - fromInput(k) / std::max(mult[k], 1e-9f)) * mult[k] : colour[k];
        subtractive = !bl.fromInput;
        break;
      }
      case Role::Add: o = bl.fromInput ? fromInput(3) : addOverlay; break;
      case Role::H: o = ov[0]; break;
      case Role::Sv:
      case Role::Si: o = ov[1]; break;
      case Role::V:
      case Role::I: o = ov[2]; break;
      case Role::Lum601:
      case Role::Lum709: {
        const double* w = ch.role == Role::Lum601 ? kRec601 : kRec709;
        o = static_cast<float>(w[0] * ov[0] + w[1] * ov[1] + w[2] * ov[2]);
        break;
      }
      case Role::Max: o = std::max({ov[0], ov[1], ov[2]}); break;
      case Role::CY:
        if (bl.mode == kBlendHighest) {
          // In highest mode, luminance takes part only in the types that also carry x and y, and
          // only for these two group values.
          blends = p.pixelType >= 58 && (bl.groupValue % 100 == 7 || bl.groupValue % 100 == 8);
          o = static_cast<float>(kRec709[0] * ov[0] + kRec709[1] * ov[1] + kRec709[2] * ov[2]);
          break;
        }
        [[fallthrough]];
      case Role::Cx:
      case Role::Cy: {
        // Chromaticity coordinates are positions, not brightnesses, so taking the higher one has
        // no meaning; they can only be crossfaded.
        if (bl.mode != kBlendCrossfade) {
          blends = false;
          break;
        }
        if (haveOverlayCie) {
          const double d = ch.role == Role::CY ? 1.0 : CieDivisor(p);
          const double v = ch.role == Role::Cx ? overlayCie.x : ch.role == Role::Cy ? overlayCie.y : overlayCie.Y;
          exactValue = Scaled(v / d, full);
          exact = true;
        } else if (bl.groupValue % 100 == 5 && in.input) {
          // Input bytes are already in channel units, so they bypass the level and the 0..1
          // scaling below.
          exactValue = ch.wide ? (InputByte(in, at) << 8 | InputByte(in, at + 1)) : InputByte(in, at);
          exact = true;
        } else {
          blends = false;
        }
        break;
      }
      case Role::X:
      case Role::Park1:
      case Role::Park2: blends = false; break;
    }
    if (blends) {
      float scaled;
      if (exact) {
        scaled = static_cast<float>(exactValue);
      } else if (ch.wide && !bl.fromInput) {
        // Reduced to 8 bits and repeated in both bytes: 0.5 at level 1 gives 127, and 127 * 257 is
        // 32639, or 0x7F7F. At 255 this reaches exactly 65535.
        scaled = static_cast<float>(static_cast<int>(std::clamp(o, 0.0f, 1.0f) * 255.0f * L) * 257);
      } else {
        scaled = std::clamp(o, 0.0f, 1.0f) * full * L;
      }
      // The overlay is given as RGB while the channel holds the complement, so it is flipped after
      // truncation, as ConvertPixel does.
      if (subtractive) scaled = full - static_cast<float>(static_cast<int>(scaled));
      int v;
      // Highest ignores the intensity. The other modes mix by it with rounding: 100 towards 200 at
      // 0.25 gives 125.
      if (bl.mode == kBlendHighest)
        v = std::max(value, static_cast<int>(scaled));
      else if (exact)
        v = static_cast<int>(value * (1 - c1) + scaled * c1 + 0.5f);
      else
        v = static_cast<int>(value * (1 - c1) + scaled * c1 + 0.5f);
      value = std::clamp(v, 0, static_cast<int>(full));
      if (ch.wide) {
        values[at] = static_cast<uint8_t>(value >> 8);
        values[at + 1] = static_cast<uint8_t>(value);
      } else {
        values[at] = static_cast<uint8_t>(value);
      }
    }
    at += width;
  }
  return true;
}

// Combines finished bytes with the input at the same offsets. Without input, or for an unknown
// type, values stay as they are.
void MergePixelWithInput(const PixelRecord& p, const PixelColourInput& in, int mergeType, int groupValue,
                         uint8_t* values, int count) {
  const TypeSpec& t = Spec(p.pixelType);
  if (t.channelCount == 0 || !in.input) return;
  const bool replace = groupValue % 100 == 3;
  const uint32_t type = p.pixelType;
  // Chromaticity alone cannot be dimmed by multiplying, since that would shift the colour; it is
  // either replaced or kept.
  if (type == 52 || type == 53) {
    if (replace)
      for (int i = 0; i < count; ++i) values[i] = InputByte(in, i);
    return;
  }
  if (type == 58 || type == 59) {
    // The luminance bytes come first and are multiplied by the input; the chromaticity bytes after
    // them follow the replace rule.
    const int yBytes = type == 59 ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      if (i < yBytes)
        values[i] = static_cast<uint8_t>(values[i] * InputByte(in, i) / 255);
      else if (replace)
        values[i] = InputByte(in, i);
    }
    return;
  }
  // Park values are replaced by the input for merge type 9 and otherwise kept.
  if (type == 21 || type == 22) {
    if (mergeType == 9)
      for (int i = 0; i < count; ++i) values[i] = InputByte(in, i);
    return;
  }
  // The input acts as a dimmer where 255 leaves the value unchanged: 200 with input 128 gives 100.
  for (int i = 0; i < count; ++i) values[i] = static_cast<uint8_t>(values[i] * InputByte(in, i) / 255);
  int at = 0;
  for (int i = 0; i < t.channelCount && at < count; ++i) {
    const Channel& ch = t.channels[i];
    // The multiplication above also hit the X bytes, which would apply the input twice: 128 would
    // become 64. Writing the input again restores them.
    if (ch.role == Role::X) values[at] = InputByte(in, ch.input);
    at += ch.wide ? 2 : 1;
  }
}

}  // namespace zelo
