/*
 * Turns raw DMX steps into the text shown for a parameter and typed numbers back into steps. A
 * scale kind, chosen from the parameter's name and default, selects the formula in both
 * directions, so a change to one direction needs its counterpart changed too. The range and detent
 * curve helpers hold the shared arithmetic. The only state kept between calls is the bump mode
 * flag, which the conversion back to DMX reads.
 */
#include "show/ParamScale.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/StringFormat.h"
#include "core/UserDefaults.h"

namespace {

std::atomic<bool> gBumpMode{false};

constexpr double kMax16 = 65535;
constexpr double kMax8 = 255;
constexpr double kDollyLow = 0.05;
constexpr double kDollyCentre = 4.57;
constexpr double kDollyHigh = 253;
constexpr double kDollyCentreDmx = 32767;
// Values within this many steps of the centre count as the detent.
constexpr double kDollyDetentSteps = 2;
// Below these the bump buttons keep the value where it is.
constexpr double kUniformBumpFloor = 2500;
constexpr double kOutputBumpFloor = 510;
// A parameter whose name ends so is a smoothing amount, not a speed.
constexpr std::string_view kSmoothingSuffix = "smoothing";
constexpr int kSmoothingPlaySpeed = 128;

const char* kDegreeSign = "\u00B0";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsRotationName(std::string_view name) {
  return EndsWith(name, "Rotate") || name == "Pitch" || name == "Yaw" || name == "Roll" ||
         StartsWith(name, "Output Rot");
}

// The play speeds with a name of their own.
struct PlaySpeedPoint {
  int dmx;
  const char* words;  // nullptr: shown as the number
  double speed;
};
// These steps show the exact speed in place of the curve's near miss: step 90 computes to about
// 0.505 and step 255 to about 3.97, but they show as 0.5 and 4.
constexpr PlaySpeedPoint kPlaySpeedPoints[] = {
    {0, "STOPPED", 0},   {44, "1/8th", 0.125},   {51, "1/6th", 1.0 / 6}, {56, "1/5th", 0.2},
    {63, "1/4th", 0.25}, {73, "1/3rd", 1.0 / 3}, {90, nullptr, 0.5},     {104, "2/3rds", 2.0 / 3},
    {127, nullptr, 1},   {157, nullptr, 1.5},    {181, nullptr, 2},      {222, nullptr, 3},
    {255, nullptr, 4},
};

// Up to 127 the step counts as one more, so 127 gives 128 * 128 * 4 / 65536 = 1 exactly.
double PlaySpeedOf(int v) {
  const double n = v <= 127 ? v + 1 : v;
  return n * n * 4 / 65536;
}

// "%0.3f" unless the value is too close to 0 to show that way.
std::string FormatNumber(double value, const std::string& unit, bool withUnit) {
  if (withUnit) {
    // 0.02 shows as 0.020000 plus the unit, since three decimals would lose most of it; exactly 0
    // keeps three.
    if (value < -0.05 || value == 0 || value > 0.05) return StringWithFormat("%0.3f%@", value, unit);
    return StringWithFormat("%6.6f%@", value, unit);
  }
  if (std::fabs(value) >= 0.00002) return StringWithFormat("%6.6f%@", value, std::string());
  return StringWithFormat("%f%@", value, std::string());
}

double DollyToValue(int v) {
  if (v == 32767 || v == 32768) return kDollyCentre;
  return Dmx16ToDetentCurve(v, kDollyLow, kDollyCentre, kDollyHigh);
}

double Clamp(double v, double high) {
  return std::clamp(v, 0.0, high);
}

}  // namespace

// Adding 1 puts step 32767 exactly on the middle, so -360 to 360 reads 0 there. Step 0 is the
// exception that makes low itself reachable.
double Dmx16ToRange(double v, double low, double high) {
  if (v <= 0) return low;
  if (v == kMax16) return high;
  return low + (high - low) * (v + 1) / 65536;
}

// Inverse of Dmx16ToRange without a clamp: x equal to low gives -1, which callers have to limit.
// low and high must differ.
double RangeToDmx16(double x, double low, double high) {
  return (x - low) / (high - low) * 65536 - 1;
}

double Dmx8ToRange(double v, double low, double high) {
  if (v <= 0) return low;
  if (v == kMax8) return high;
  return low + (high - low) * (v + 1) / 256;
}

double RangeToDmx8(double x, double low, double high) {
  return (x - low) / (high - low) * 256 - 1;
}

// Each half is quadratic, with t running from 0 to 1. Step 16383 has t = 0.5 and so lies a quarter
// of the way from low to centre. Steps 32766 and 32769 also evaluate to centre, next to the two
// detent steps between them.
double Dmx16ToDetentCurve(double v, double low, double centre, double high) {
  if (v == 32767 || v == 32768) return centre;
  if (v < 32767) {
    const double t = v / 32766;
    return (1 - t * t) * low + t * t * centre;
  }
  const double t = (v - 32769) / 32766;
  return (1 - t * t) * centre + t * t * high;
}

// Takes the square root to undo the curve. Below low the result is held at 0, but x above high
// gives more than 65535.
double DetentCurveToDmx16(double x, double low, double centre, double high) {
  if (x == centre) return kDollyCentreDmx;
  if (x < centre) return x <= low ? 0 : std::sqrt((x - low) / (centre - low)) * 32766;
  return std::sqrt((x - centre) / (high - centre)) * 32766 + 32769;
}

int ParamScaleKindForName(std::string_view name, int defaultDmx, bool proportional) {
  // The default doubles as the width marker: it is compared with the two constants, and a default
  // matching neither counts as neither wide nor narrow.
  const bool wide = defaultDmx == kScaleDefault16Bit;
  const bool narrow = defaultDmx == kScaleDefault8Bit;
  int kind = kScaleNone;
  if (name == "X Scale" || name == "Y Scale" || name == "Z Scale")
    kind = kScaleAxis;
  else if (name == "Play Speed")
    kind = kScalePlaySpeed;
  if (narrow && EndsWith(name, "Key Rotate"))
    kind = kScaleKeyRotation;
  else if (name == "Output Scale")
    kind = kScaleOutput;
  else if (wide && name == "Scale")
    kind = kScaleUniform;
  // A name ending in "Key Rotate" also ends in "Rotate", so the width decides: narrow keeps the
  // key rotation kind, wide becomes a plain rotation.
  if (wide && IsRotationName(name)) kind = kScaleRotation;

  if (name == "In Frame" || name == "Out Frame")
    kind = kScaleFrames;
  else if (name == "Aspect")
    kind = kScaleAspect;
  else if (name == "Field of View")
    kind = wide ? kScaleFieldOfView16 : kScaleFieldOfView8;
  else if (name == "Dolly")
    kind = kScaleDolly;
  else if (StartsWith(name, "Orbit "))
    kind = kScaleOrbit;

  // Percent is a fallback, so it must come after the name checks above or they would overwrite it.
  if (kind == kScaleNone && proportional && name != "Library" && name != "File" && name != "Mix Select")
    kind = kScalePercent;
  // Comes last so that it replaces the percent kind the volume may just have received. The setting
  // is read on each call.
  if (name == "Layer Volume" && zelo::UserDefaults::standard().boolValue("volume_doubled"))
    kind = kScaleDoubledVolume;
  return kind;
}

std::optional<std::string> FormatParamValueForScaleKind(int kind, bool withUnit, bool asWords,
                                                        std::string* hint, int dmx) {
  const double v = dmx;
  const std::string times = withUnit ? "x" : "";
  const std::string degrees = withUnit ? kDegreeSign : "";
  switch (kind) {
    case kScaleAxis:
      // Step 32767 is x1; the ends are about x0.01 and x99.5.
      return FormatNumber(std::exp((v - 32767) * 4.6 / 32768), "x", withUnit);
    case kScaleUniform:
      return FormatNumber(std::exp((v - 32767) * 6.9 / 32768), "x", withUnit);
    case kScaleOutput:
      // Squares the step: 32767 gives 1 and 65535 gives 4. The floor of 0.00001 keeps step 0 from
      // showing as nearly nothing.
      return FormatNumber(std::max(std::pow((v + 1) / 32768, 2.0), 0.00001), "x", withUnit);
    case kScalePlaySpeed: {
      if (hint) *hint = "default x1.00 plays at normal speed";
      for (const PlaySpeedPoint& p : kPlaySpeedPoints) {
        if (p.dmx != dmx) continue;
        if (p.words && asWords) return std::string(p.words);
        if (p.dmx == 0) return std::string("0");
        return StringWithFormat("%0.3f%@%@", p.speed, times, std::string());
      }
      const double speed = PlaySpeedOf(dmx);
      // Steps 1 to 6 land here; step 1 is about 0.00024 and would read 0.000 with three decimals.
      if (speed < 0.003) return StringWithFormat("%0.4f%@%@", speed, times, std::string());
      return StringWithFormat("%0.3f%@%@", speed, times, std::string());
    }
    case kScaleRotation:
      if (hint) *hint = "range is -360 to 360 degrees";
      return StringWithFormat("%0.2f%@", Dmx16ToRange(v, -360, 360), degrees);
    case kScaleKeyRotation:
      if (hint) *hint = "range is -180 to 180 degrees";
      return StringWithFormat("%0.2f%@", Dmx8ToRange(v, -180, 180), degrees);
    case kScaleOrbit:
      if (hint) *hint = "range is -300 to 300 degrees";
      return StringWithFormat("%0.3f%@", Dmx16ToRange(v, -300, 300), degrees);
    case kScaleDolly:
      // Near the low end neighbouring steps differ by billionths: step 1 is about 0.000000004
      // above step 0, so fewer decimals would merge them.
      if (!withUnit) return StringWithFormat("%6.12f%@", DollyToValue(dmx), std::string());
      return FormatNumber(DollyToValue(dmx), "x", true);
    case kScaleFieldOfView8:
      return FormatNumber(Dmx8ToRange(v, 0, 90), kDegreeSign, withUnit);
    case kScaleFieldOfView16:
      return FormatNumber(Dmx16ToRange(v, 0, 90), kDegreeSign, withUnit);
    case kScaleAspect: {
      double aspect;
      // Step 0 and step 127 both mean 1. Step 1 gives 0.25 and step 255 gives 4.
      if (dmx == 0)
        aspect = 1;
      else if (dmx > 126)
        aspect = 1 + (v - 127) * 3 / 128;
      else
        aspect = 1 - (127 - v) * 0.75 / 126;
      return FormatNumber(aspect, "x", withUnit);
    }
    default:
      return std::nullopt;
  }
}

double ParamValueToDmxForScaleKind(int kind, double current, std::string_view name, double x) {
  // Must precede the formulas, because a NaN would pass through the clamp unchanged.
  if (!std::isfinite(x)) return 0;
  const bool bump = gBumpMode.load(std::memory_order_relaxed);
  switch (kind) {
    case kScaleAxis:
      if (x <= 0) return 0;
      return Clamp(std::log(x) * 32768 / 4.6 + 32767, kMax16);
    case kScaleUniform: {
      if (x <= 0) return 0;
      const double r = std::log(x) * 32768 / 6.9 + 32767;
      // With bump mode on, current 1000 and x 0.0015 (about step 1888) are both under the floor,
      // so 1000 stays.
      if (bump && current < kUniformBumpFloor && r < kUniformBumpFloor) return current;
      return Clamp(r, kMax16);
    }
    case kScaleOutput: {
      if (x <= 0) return 0;
      const double r = std::sqrt(x) * 32768 - 1;
      if (bump && current < kOutputBumpFloor && r < kOutputBumpFloor) return current;
      return Clamp(r, kMax16);
    }
    case kScalePlaySpeed: {
      // The name wins over the number: any finite x gives 128 here.
      if (EndsWith(name, kSmoothingSuffix)) return kSmoothingPlaySpeed;
      if (x <= 0) return 0;
      // Inverse of PlaySpeedOf: x1 gives n = 128 and step 127, while x1.5 rounds to 157 and stays
      // 157. The subtraction below undoes the added 1 of the lower half.
      const double n = std::round(std::sqrt(x * 16384));
      if (n < 1) return 0;
      return Clamp(n <= 128 ? n - 1 : n, kMax8);
    }
    case kScaleRotation:
      return Clamp(RangeToDmx16(x, -360, 360), kMax16);
    case kScaleKeyRotation:
      return Clamp(RangeToDmx8(x, -180, 180), kMax8);
    case kScaleOrbit:
      return Clamp(RangeToDmx16(x, -300, 300), kMax16);
    case kScaleDolly: {
      // Also keeps the square root below from a negative argument.
      if (x < kDollyLow) return 0;
      // The centre value takes the upper branch and gives 32769, which is exactly two steps from
      // 32767 and so still inside the detent test. From a current value outside the detent, 32769
      // is returned and reads back as centre.
      const double r = x >= kDollyCentre
                           ? std::sqrt((x - kDollyCentre) / (kDollyHigh - kDollyCentre)) * 32766 + 32769
                           : std::sqrt((x - kDollyLow) / (kDollyCentre - kDollyLow)) * 32766;
      // Typing the detent value keeps whichever detent step the value is on.
      if (std::fabs(r - kDollyCentreDmx) <= kDollyDetentSteps &&
          std::fabs(current - kDollyCentreDmx) <= kDollyDetentSteps)
        return current;
      return Clamp(r, kMax16);
    }
    case kScaleFieldOfView8:
      return Clamp(x / 90 * 256 - 1, kMax8);
    case kScaleFieldOfView16:
      return Clamp(x / 90 * 65536 - 1, kMax16);
    case kScaleAspect:
      if (x > 1) return Clamp((x - 1) * 128 / 3 + 127, kMax8);
      // Two steps mean 1, so a parameter already on 127 stays there instead of jumping to 0.
      if (x == 1) return current == 127 ? 127 : 0;
      return Clamp(127 - (1 - x) * 126 / 0.75, kMax8);
    default:
      // Kinds without a formula here pass x through unclamped.
      return x;
  }
}

// Applies to the whole process, but only the uniform and output scales look at it. Relaxed order
// is enough because no other data is published through the flag.
void SetScaledValueBumpMode(bool on) {
  gBumpMode.store(on, std::memory_order_relaxed);
}

bool ScaledValueBumpMode() {
  return gBumpMode.load(std::memory_order_relaxed);
}
