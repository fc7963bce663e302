/*
 * Turns "r,g,b" texts into gains and fractions kept in three file-level arrays. The three setters
 * differ only in the array and the text table they hand to SetGlobal, which splits, limits, stores
 * and logs. The getters return references to the live arrays, so a later set shows through them,
 * and each array holds zeros until its first set. ParseWhiteTuningFractions shares the split and
 * the limits but writes only to the caller's array.
 */
#include "pixelmap/WhitePoints.h"

#include <vector>

#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"

namespace zelo {
namespace {

constexpr double kFullChannel = 255.0;

WhitePointArray gAmber, gRgbw2, gLime;

// The format texts must match the arguments SetGlobal passes: the part count for countWarning,
// index and value for the clamps, three gains for info.
struct SetterTexts {
  const char* preference;
  const char* dflt;
  const char* countWarning;
  const char* upperClamp;
  const char* lowerClamp;
  const char* info;
};

constexpr SetterTexts kAmberTexts = {"pixmap_rgba_whiteVal", "0,63,255",
                                     "amber_white_pointVal elements != 3: (%i). Force to 0,63,255",
                                     "# rgbAmber value %i is %0.1f! Set to 255\n",
                                     "# rgbAmber value %i is %0.1f! Set to 0\n",
                                     "amber_white_pointVal set to: %0.2f, %0.2f, %0.2f"};
constexpr SetterTexts kRgbw2Texts = {"pixmap_rgbw2_whiteVal", "0,0,0",
                                     "rgbw2_white_tuningVal elements != 3: (%i). Force to 0,0,0",
                                     "# RGBW_2 value %i is %0.1f! Set to 255\n",
                                     "# RGBW_2 value %i is %0.1f! Set to 0\n",
                                     "rgbw2_white_tuningVal set to: %0.2f, %0.2f, %0.2f"};
constexpr SetterTexts kLimeTexts = {"pixmap_rgbl_whiteVal", "63,0,255",
                                    "lime_white_pointVal elements != 3: (%i). Force to 63,0,255",
                                    "# rgbLime value %i is %0.1f! Set to 255\n",
                                    "# rgbLime value %i is %0.1f! Set to 0\n",
                                    "lime_white_pointVal set to: %0.2f, %0.2f, %0.2f"};

// Empty parts are kept, so the result has one more part than the text has commas: "" gives one
// part and "1,2," gives three.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return parts;
}

// Needs v below 255, or the division is by zero; both callers handle larger values first.
float Gain(double v) {
  return static_cast<float>(kFullChannel / (kFullChannel - v));
}

void SetGlobal(const std::string* text, WhitePointArray& array, const SetterTexts& t) {
  TnLog& log = PixelMapLog();
  log.setLoggingTag("PixMap");
  // A null text leaves the array as it was.
  if (!text) return;
  const std::vector<std::string> parts = SplitCommas(*text);
  if (parts.size() != 3) {
    log.w(t.countWarning, static_cast<int>(parts.size()));
    const std::string dflt = t.dflt;
    // The default has three parts, so this call cannot recurse again. The preference is then
    // overwritten to match what is in use.
    SetGlobal(&dflt, array, t);
    SetPrefString(t.preference, dflt);
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const double v = TextDouble(parts[i]).value_or(0);
    if (v >= kFullChannel) {
      // The formula has no value at 255, so the gain is capped at 255 and the fraction is a plain
      // 0.
      array.v[i] = static_cast<float>(kFullChannel);
      array.v[3 + i] = 0;
      if (v > kFullChannel) LogPrintf(t.upperClamp, i, v);
    } else if (v <= 0) {
      array.v[i] = 1;
      array.v[3 + i] = 1;
      if (v < 0) LogPrintf(t.lowerClamp, i, v);
    } else {
      // For 63 the gain is 255 / 192 = 1.328 and the fraction 0.753.
      array.v[i] = Gain(v);
      array.v[3 + i] = 1.0f / array.v[i];
    }
  }
  log.i(t.info, static_cast<double>(array.v[0]), static_cast<double>(array.v[1]),
        static_cast<double>(array.v[2]));
}

}  // namespace

const WhitePointArray& AmberWhitePoint() {
  return gAmber;
}
const WhitePointArray& Rgbw2WhiteTuning() {
  return gRgbw2;
}
const WhitePointArray& LimeWhitePoint() {
  return gLime;
}

void SetAmberWhitePoint(const std::string* text) {
  SetGlobal(text, gAmber, kAmberTexts);
}
void SetRgbw2WhiteTuning(const std::string* text) {
  SetGlobal(text, gRgbw2, kRgbw2Texts);
}
void SetLimeWhitePoint(const std::string* text) {
  SetGlobal(text, gLime, kLimeTexts);
}

void ParseWhiteTuningFractions(const std::string& text, float out[3]) {
  const std::vector<std::string> parts = SplitCommas(text);
  if (parts.size() != 3) {
    out[0] = out[1] = out[2] = 1.0f;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const double v = TextDouble(parts[i]).value_or(0);
    if (v >= kFullChannel)
      out[i] = 0;
    else if (v <= 0)
      out[i] = 1;
    else
      out[i] = 1.0f / Gain(v);
  }
}

TnLog& PixelMapLog() {
  // Never deleted, so it can still be used while other statics are destroyed at exit.
  static TnLog* log = new TnLog;
  return *log;
}

}  // namespace zelo
