/*
 * Prints what a value field holds as text and parses typed text back into a value. Both directions
 * branch on the scale kind: some kinds use the number format alone, the others go through a
 * conversion, and kScaleFrames counts frames once a factor and a frame rate are set. Printing a
 * converted value stores it in objectDmxValueHint, which the next parse hands to the reverse
 * conversion, so a field should be printed before it is parsed. The halfway values that cleanUp
 * prints as round numbers are recognized again by getObjectValue.
 */
#include "ui/values/ValueEditorFormatter.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "console/VLog.h"
#include "inputs/timecode/TCVal.h"
#include "show/ParamScale.h"
#include "ui/toolkit/NumberFormatter.h"
#include "ui/toolkit/TextArithmetic.h"

namespace zelo {

namespace {

// The console log's informational kind without a status-line text.
constexpr int kVLogQuietInfo = 132;

bool hasDecimalDigit(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first of the letter (either case) in the text, npos when absent.
size_t findLetter(std::string_view t, char lower) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(lower)));
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == lower || t[i] == upper) return i;
  return std::string_view::npos;
}

// Bounds the value before the cast, because converting NaN or an out-of-range double to int is
// undefined behavior. NaN becomes 0; the fraction is dropped.
int clampToInt(double v) {
  if (v != v) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

std::string intText(long long v) {
  return std::to_string(v);
}

bool startsWith(std::string_view t, std::string_view p) {
  return t.substr(0, p.size()) == p;
}

// Keeps empty fields and returns at least one, so "1::2" gives three fields and an empty text
// gives a single empty one.
std::vector<std::string> split(std::string_view t, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    const size_t at = t.find(sep, from);
    out.emplace_back(t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

}  // namespace

// ---- Time text ----

double ReadTimeText(std::string_view text, double fileFps, double showFps) {
  // Each unit takes the text before its letter and leaves the rest for the next, so h, m and s
  // must be tried in this order. "2m30" adds 120, leaves "30" for the colon fields and ends at
  // 150.
  std::string rest(text);
  double total = 0;
  double frames = 0;
  auto unit = [&](char letter, double weight, bool fraction) {
    const size_t at = findLetter(rest, letter);
    // A letter with nothing before it adds nothing and stays in the text.
    if (at == std::string::npos || at == 0) return;
    const std::string before = rest.substr(0, at);
    total += weight * (fraction ? FieldTextFloatValue(before) : static_cast<double>(FieldTextIntValue(before)));
    rest = rest.substr(at + 1);
  };
  unit('h', 3600, false);
  unit('m', 60, false);
  unit('s', 1, true);
  if (const size_t f = findLetter(rest, 'f'); f != std::string::npos) {
    frames = f == 0 ? 0 : FieldTextFloatValue(rest.substr(0, f));
    rest = rest.substr(f + 1);
  } else if (const size_t semi = rest.find(';'); semi != std::string::npos) {
    frames = semi + 1 < rest.size() ? FieldTextFloatValue(rest.substr(semi + 1)) : 0;
    rest = rest.substr(0, semi);
  }
  std::vector<std::string> fields = split(rest, ':');
  // A fourth colon field is the frame count and replaces one found after a semicolon. At 24 frames
  // per second "1:02:03:12" is 3 + 120 + 3600 seconds plus 12/24, so 3723.5.
  if (fields.size() == 4) {
    frames = FieldTextFloatValue(fields.back());
    fields.pop_back();
  }
  double weight = 1;
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    const double whole = FieldTextIntValue(*it);
    const double value = FieldTextFloatValue(*it);
    total += whole * weight;
    // The fraction is added without the field's weight, so it counts as seconds wherever it
    // stands: "1.5:30" gives 30 + 60 + 0.5.
    if (value > whole) total += value - whole;
    weight *= 60;
  }
  // With no frames the division is skipped, which keeps 0/0 out when neither rate is set.
  if (frames != 0) total += frames / (fileFps >= 1 ? fileFps : showFps);
  return total != total ? 0 : total;
}

// ---- Configuration ----

bool ValueEditorFormatter::setInFrameOutFrameFactor(double factor) {
  if (factor == inFrameOutFrameFactor_) return false;
  inFrameOutFrameFactor_ = factor;
  return true;
}

// Decides whether getObjectValue hands the text straight to the reverse conversion. kScaleFrames
// is left out because its text may still hold a time or a relative change, although printing does
// convert it.
bool ValueEditorFormatter::isConvertedKind() const {
  return formula != kScaleNone && formula != kScalePercent && formula != kScaleFrames &&
         formula != kScaleDoubledVolume;
}

// ---- Printing ----

std::string ValueEditorFormatter::applyFormula(std::string_view text) const {
  // The conversion works on whole DMX values, so a fraction in the text is cut off first.
  const int dmx = clampToInt(FieldTextFloatValue(text));
  if (std::optional<std::string> shown = FormatParamValueForScaleKind(formula, false, false, nullptr, dmx))
    return *shown;
  return std::string(text);
}

std::optional<std::string> ValueEditorFormatter::stringForObjectValue(const FormatterObject& o) {
  if (o.kind == FormatterObject::Kind::kAbsent) {
    // The number format prints its empty nil symbol.
    if (clearFieldIfNil) return std::nullopt;
    return std::string();
  }
  if (o.kind == FormatterObject::Kind::kText) {
    // Tested before the preset branch, which would otherwise split "Text Cell" and print a number
    // for its second word.
    if (o.text == "Field" || o.text == "Text Cell") return std::nullopt;
    if (isTiming && !o.styled && maximum && FieldTextFloatValue(o.text) > *maximum) {
      VLogFormat(kVLogQuietInfo, "ignoring out of range timing value %@.  Max is %@s", o.text,
                 PlainNumberText(*maximum));
      return textForNumber(*maximum);
    }
    if (isPreset) {
      const std::string& s = o.text;
      // A text that reads as 0 is tried again by its second word. Splitting is at every space, so
      // two spaces in a row make that word empty.
      if (const int n = FieldTextIntValue(s); n != 0) return textForNumber(n);
      const std::vector<std::string> words = split(s, ' ');
      if (words.size() < 2) return std::nullopt;
      return textForNumber(FieldTextIntValue(words[1]));
    }
    // A text is no number: the number format prints nothing for it.
    return std::nullopt;
  }
  const double v = o.number;
  std::optional<std::string> text;
  if (formula == kScaleNone || formula == kScalePercent || formula == kScaleDoubledVolume) {
    text = textForNumber(v);
  } else {
    const long long whole = SaturatingInteger(v);
    // Kept for getFormulaObjectValue, which passes it to the reverse conversion as the current
    // value. This is why printing is not const.
    objectDmxValueHint = clampToInt(static_cast<double>(whole));
    if (formula == kScaleFrames && hasFrameTimes()) {
      // The inverse of the steps in getFormulaObjectValue: at factor 100 and 30 frames per second,
      // 34 gives 10.2 and prints as 10.
      const double frame = fileFPS_float * (v / inFrameOutFrameFactor_);
      text = intText(clampToInt(frame));
    } else {
      std::optional<std::string> base = whole == 0 ? std::optional<std::string>("0") : textForNumber(v);
      if (base) text = applyFormula(*base);
    }
  }
  if (!text) return std::nullopt;
  return cleanUp(std::move(*text), o);
}

std::optional<std::string> ValueEditorFormatter::cleanUp(std::string text, const FormatterObject& o) const {
  const bool number = o.kind == FormatterObject::Kind::kNumber;
  // Only long texts are trimmed, as they carry floating-point noise: "12.50000001" is cut at its
  // run of zeros to "12.5", and "0.2999999999" is rounded to "0.30".
  if (suppressZuzazurizPrecision && number && text.size() >= 11) {
    const size_t point = text.find('.');
    // Accepts a marker only behind the decimal point, so zeros or nines in the whole part are left
    // alone.
    auto afterPoint = [&](std::string_view marker) {
      const size_t at = text.find(marker);
      return at != std::string::npos && at != 0 && point != std::string::npos && at > point ? at
                                                                                          : std::string::npos;
    };
    if (const size_t zeros = afterPoint("0000"); zeros != std::string::npos) text.resize(zeros);
    if (afterPoint("9999") != std::string::npos) text = LocalizedFixed(FieldTextFloatValue(text), 2);
  }
  if (text == "0.000" || text == "0.00" || text == "0.0") text = "0";
  if (!multiplier) return text;
  if (text == "100.000" || text == "100.0") text = "100";
  // The middle of a range has no exact integer: 127 of 255 is 49.8 percent and 32767 of 65535 is
  // 49.999. Both print as the round number, and getObjectValue maps that back to the same integer.
  if (number && maximum) {
    const long long whole = SaturatingInteger(o.number);
    if (*maximum == 65535 && whole == 32767) text = "50.000";
    if (*maximum == 255 && whole == 127) text = formula == kScaleDoubledVolume ? "100.0" : "50.0";
  }
  return text;
}

AttributedStringRef ValueEditorFormatter::attributedStringForObjectValue(const FormatterObject& o) {
  if (!o.attributed) return nullptr;
  const std::optional<std::string> text = stringForObjectValue(o);
  if (!text) return nullptr;
  return std::make_shared<AttributedString>(*text, o.attributed->attributesAt(0));
}

// ---- Parsing ----

bool ValueEditorFormatter::getFormulaObjectValue(std::optional<double>* value, std::string_view text) const {
  const double typed = FieldTextFloatValue(text);
  const double v = ParamValueToDmxForScaleKind(formula, objectDmxValueHint, text, typed);
  if (formula == kScaleNone || formula == kScalePercent || formula == kScaleDoubledVolume) return true;
  if (formula == kScaleFrames && hasFrameTimes()) {
    // Value steps per frame. The extra 1 makes up for printing, which truncates: 10 frames at
    // factor 100 and 30 frames per second is 33.3, and a stored 33 would print as 9, while 34
    // prints as 10.
    const double steps = inFrameOutFrameFactor_ / fileFPS_float;
    double x = typed * steps;
    if (x > 0.5) x += 1;
    // A value less than about one frame from the end snaps to 65535, so the last frame reaches the
    // full range.
    if (!(x < 65535 - std::trunc(steps))) x = 65535;  // also NaN
    x = std::clamp(x, 0.0, 65535.0);
    *value = std::trunc(x);
    return true;
  }
  double r = std::round(v);  // halves away from zero
  // The negated test also catches NaN, which compares false with everything.
  if (!(r > 0)) r = 0;
  const double limit = std::trunc(maximum.value_or(65535));
  *value = std::min(r, limit);
  return true;
}

bool ValueEditorFormatter::getObjectValue(std::optional<double>* value, std::string_view typed) {
  std::string t(typed);
  // Here a text without a digit, the empty one included, is a successful parse meaning no value;
  // without the flag an empty text is refused.
  if (clearFieldIfNil && !hasDecimalDigit(t)) {
    *value = std::nullopt;
    return true;
  }
  if (t.empty()) return false;
  // These kinds return before signs, ease flag and times are looked at, so "+5" sets no relative
  // change for them.
  if (isConvertedKind()) {
    const std::string r = ApplyArithmetic(t);
    if (r != t) t = r;
    return getFormulaObjectValue(value, t);
  }
  // Relative changes: the first "+", then the first "-" of what is left.
  if (const size_t plus = t.find('+'); plus != std::string::npos && plus + 1 < t.size()) {
    isDelta = true;
    delta = static_cast<float>(FieldTextFloatValue(t.substr(plus + 1)));
    t.resize(plus);
  }
  if (const size_t minus = t.find('-'); minus != std::string::npos && minus + 1 < t.size()) {
    isDelta = true;
    delta = static_cast<float>(-FieldTextFloatValue(t.substr(minus + 1)));
    t.resize(minus);
  }
  bool onlyDelta = false;
  if (isDelta && t.empty()) {
    isOnlyDelta = true;
    onlyDelta = true;
  }
  if (!onlyDelta) {
    if (!t.empty() && t[0] == 'e') t[0] = 'E';
    // When the number format itself starts with "E" the letter belongs to the number and sets no
    // flag. A lone "E" is kept, so the text does not become empty.
    if (!t.empty() && t[0] == 'E' && !startsWith(format(), "E")) {
      addFlagEaseInEaseOut = true;
      if (t.size() > 1) t.erase(0, 1);
    }
    bool timeRead = false;
    if ((inFrameOutFrameFactor_ > 0 || isTiming) && t.find_first_of(kTimeTextCharacters) != std::string::npos) {
      const double total = ReadTimeText(t, fileFPS_float, CurrentTimecodeFrameRate());
      timeRead = true;
      if (isTiming) {
        // Put back as text so that numberForText applies the field's own rules: "1m30s" becomes 90
        // seconds with two decimals.
        t = LocalizedFixed(total, 2);
      } else {
        const double scaled = total * inFrameOutFrameFactor_ + 0.5;
        long long v = SaturatingInteger(scaled);
        if (v != 0 && inFrameOutFrameFactor_ > 2.0) ++v;
        if (v > 65535 || v < 0) v = 65535;
        // Must return here, since the value is already scaled and the frame conversion further
        // down would take it for a frame count.
        if (formula == kScaleFrames) {
          *value = static_cast<double>(v);
          return true;
        }
        t = intText(v);
      }
    }
    // Skipped once a time or a relative change was read, because the text has then been rewritten
    // already.
    if (!timeRead && !isDelta) {
      const std::string r = ApplyArithmetic(t);
      if (r != t) {
        const double f = FieldTextFloatValue(r);
        t = allowsFractions || f == std::trunc(f) ? r : intText(SaturatingInteger(f));
      }
    }
    if (formula == kScaleFrames) return getFormulaObjectValue(value, t);
  }
  if (!numberForText(t, value)) return false;
  // Half of 65535 is 32767.5 and half of 255 is 127.5, so a typed "50" is set to the integer that
  // cleanUp prints as 50. Doubled volume does the same for "100" and sets "200" to 255.
  if (*value && multiplier && maximum) {
    const long long whole = SaturatingInteger(**value);
    if (*maximum == 65535 && whole == 32767 && startsWith(t, "50")) *value = 32767.0;
    if (*maximum == 255) {
      if (whole == 127 && (startsWith(t, "50") || (formula == kScaleDoubledVolume && startsWith(t, "100"))))
        *value = 127.0;
      if (formula == kScaleDoubledVolume && whole == 255 && startsWith(t, "200")) *value = 255.0;
    }
  }
  return true;
}

}  // namespace zelo
