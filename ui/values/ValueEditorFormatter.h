#pragma once
// The formatter of every numeric field of a value editor: the value field
// of a parameter, its fade-time field and the in- and out-frame fields of a
// clip. It turns what the field holds (a DMX value of 0-255 or 0-65535, or a
// time in seconds) into the text the operator sees, in the units of the
// parameter's scale kind, and reads back what the operator types: plain
// numbers, arithmetic ("5*2"), relative changes ("+5", "10-5"), the ease
// flag "E", times ("1m30s", "1:30", "10;12", "200f") and preset references.
// A parse reports what it found through the four result fields, which the
// value editor reads after the edit; a parse only sets them, the field
// clears them before the next one.
//
// The value editor copies into it what it needs of the parameter (scale
// kind, timing mode, the clip's frame rate, the in/out-frame factor); the
// formatter keeps no reference to the parameter. Plain C++, main thread.
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/AttributedString.h"
#include "ui/values/ValueNumberFormat.h"

namespace zelo {

// What a field hands the formatter to print: nothing, a number or a text.
// `attributed` is the object's styled value: the text itself when the object
// is styled text (`styled`), or the styled value of an object that has one.
struct FormatterObject {
  enum class Kind { kAbsent, kNumber, kText };
  Kind kind = Kind::kAbsent;
  double number = 0;
  std::string text;
  bool styled = false;
  AttributedStringRef attributed;

  static FormatterObject Absent() { return {}; }
  static FormatterObject Number(double v) {
    FormatterObject o;
    o.kind = Kind::kNumber;
    o.number = v;
    return o;
  }
  static FormatterObject Text(std::string t) {
    FormatterObject o;
    o.kind = Kind::kText;
    o.text = std::move(t);
    return o;
  }
  static FormatterObject StyledText(AttributedStringRef t) {
    FormatterObject o;
    o.kind = Kind::kText;
    o.text = t ? t->string() : std::string();
    o.styled = true;
    o.attributed = std::move(t);
    return o;
  }
};

// The letters and separators that make a typed text a time.
inline constexpr const char* kTimeTextCharacters = ":;hHmMsSfF";

// Seconds of a time text ("1h2m3.5s", "1:30", "1:02:03:12", "10;12",
// "10s12f", "2m30"). Frames count at fileFps when it is 1 or more, else at
// showFps. The total may be very large but is never NaN.
double ReadTimeText(std::string_view text, double fileFps, double showFps);

class ValueEditorFormatter : public ValueNumberFormat {
 public:
  // clearFieldIfNil and suppressZuzazurizPrecision off, no in/out factor;
  // every other field zero or off.
  ValueEditorFormatter() = default;

  // ---- Configuration and parse results, in the order of the fields ----
  bool clearFieldIfNil = false;
  bool suppressZuzazurizPrecision = false;
  bool isTiming = false;
  bool addFlagEaseInEaseOut = false;
  bool isDelta = false;
  float delta = 0;
  bool isOnlyDelta = false;
  int formula = 0;  // the scale kind, 0 to 14
  // The last DMX value printed for a converted kind: the current value the
  // reverse conversion starts from.
  int objectDmxValueHint = 0;
  double inFrameOutFrameFactor() const { return inFrameOutFrameFactor_; }
  // True when the factor changed.
  bool setInFrameOutFrameFactor(double factor);
  float fileFPS_float = 0;
  bool isPreset = false;

  // ---- Printing ----
  std::optional<std::string> stringForObjectValue(const FormatterObject& object);
  // The printed text with the attributes of the first character of the
  // object's styled value; none without one.
  AttributedStringRef attributedStringForObjectValue(const FormatterObject& object);

  // ---- Parsing ----
  // True on success, with the value in *value (none: no value). A refused
  // text answers false and the field cancels the edit.
  bool getObjectValue(std::optional<double>* value, std::string_view text);
  // The reverse conversion of the scale kind: always true. Kinds 0, 1 and
  // 14 leave *value as it is.
  bool getFormulaObjectValue(std::optional<double>* value, std::string_view text) const;
  // The text's value in the kind's display units; the text itself when the
  // kind has none.
  std::string applyFormula(std::string_view text) const;
  // The number format's own answer.
  bool isPartialStringValid(std::string_view partial) const {
    (void)partial;
    return true;
  }

 private:
  bool isConvertedKind() const;
  bool hasFrameTimes() const { return inFrameOutFrameFactor_ > 0 && fileFPS_float >= 1; }
  std::optional<std::string> cleanUp(std::string text, const FormatterObject& object) const;

  double inFrameOutFrameFactor_ = 0;
};

}  // namespace zelo
