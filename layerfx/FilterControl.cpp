/*
 * Maps bytes from a control block onto one filter parameter of up to four components. Setup reads
 * a dictionary for the type, the range of each component and the default bytes, and decides how
 * many consecutive bytes the control takes. The update methods store incoming bytes and raise a
 * shared change flag when one differs. parameterValue hands out the typed value and lowers that
 * flag, so an unchanged parameter normally yields an empty value.
 */
#include "layerfx/FilterControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zelo {

namespace {

constexpr float kByteScale = 1.0f / 255.0f;
constexpr int kLastParameter = 9;

// Folds only ASCII capitals, and only in a, so b must be given in lower case.
bool sameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  // Both must end together, otherwise "vec" would match "vec2".
  return i == a.size() && !b[i];
}

// A number of the dictionary; strings and other types count as absent.
std::optional<double> number(const Value& dict, const char* key) {
  const Value* v = dict.find(key);
  if (!v || !v->isNumber()) return std::nullopt;
  return v->doubleValue();
}

// A default: a number, or a string read as one (text that is no number reads 0).
std::optional<double> defaultValue(const Value& dict, const char* key) {
  const Value* v = dict.find(key);
  if (!v) return std::nullopt;
  if (v->isNumber()) return v->doubleValue();
  if (const std::string* s = v->asString()) return std::strtod(s->c_str(), nullptr);
  return std::nullopt;
}

// The integer value of a string ("12abc" 12, "abc" 0) or a number.
std::optional<int64_t> integerOf(const Value* v) {
  if (!v) return std::nullopt;
  if (v->isNumber()) return v->intValue();
  if (const std::string* s = v->asString()) return std::strtoll(s->c_str(), nullptr, 10);
  return std::nullopt;
}

// Limits before narrowing, so 5000000000 becomes INT32_MAX rather than wrapping.
int32_t clampedInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::shared_ptr<ZeloFilterControl> ZeloFilterControl::filterControlWithName(const std::string& name,
                                                                            const Value& dict) {
  auto control = std::make_shared<ZeloFilterControl>();
  control->parameterName_ = name;
  control->setupWithDictionary(dict);
  return control;
}

// The order matters: defaults fall back on the ranges, and the channel count needs the type and
// the limited offset.
void ZeloFilterControl::setupWithDictionary(const Value& dict) {
  modifierOffset_ = clampedInt(integerOf(dict.find("Number")).value_or(0));
  if (const Value* f = dict.find("fixed"); f && (f->isBool() || f->isNumber())) fixed_ = f->boolValue();

  type_ = kNumber;
  if (const Value* t = dict.find("Type")) {
    // Text that is no known name is read as an integer, so "4" selects type 4 and unreadable text
    // selects 0.
    if (const std::string* s = t->asString()) {
      if (sameNoCase(*s, "normal"))
        type_ = kNumber;
      else if (sameNoCase(*s, "vec2"))
        type_ = kVec2;
      else if (sameNoCase(*s, "vec3"))
        type_ = kVec3;
      else if (sameNoCase(*s, "vec4"))
        type_ = kVec4;
      else if (sameNoCase(*s, "color"))
        type_ = kColor;
      else
        type_ = clampedInt(integerOf(t).value_or(0));
    } else if (t->isNumber()) {
      type_ = clampedInt(t->intValue());
    }
  }
  controlTarget_ = kTargetInput;
  if (const Value* t = dict.find("Target")) {
    if (const std::string* s = t->asString()) {
      if (sameNoCase(*s, "extent"))
        controlTarget_ = kTargetExtent;
      else if (sameNoCase(*s, "testing"))
        controlTarget_ = kTargetTesting;
      else
        controlTarget_ = clampedInt(integerOf(t).value_or(0));
    } else if (t->isNumber()) {
      controlTarget_ = clampedInt(t->intValue());
    }
  }

  // Ranges: X from "Min"/"Max" (overridden by "MinX"/"MaxX"); each later
  // component inherits from the one before.
  min_[0] = float(number(dict, "MinX").value_or(number(dict, "Min").value_or(0)));
  max_[0] = float(number(dict, "MaxX").value_or(number(dict, "Max").value_or(0)));
  static const char* const kMinKeys[4] = {"MinX", "MinY", "MinZ", "MinW"};
  static const char* const kMaxKeys[4] = {"MaxX", "MaxY", "MaxZ", "MaxW"};
  // With Min -1, Max 1 and MaxZ 5, the upper bounds become 1, 1, 5, 5.
  for (int k = 1; k < 4; ++k) {
    min_[size_t(k)] = float(number(dict, kMinKeys[k]).value_or(min_[size_t(k - 1)]));
    max_[size_t(k)] = float(number(dict, kMaxKeys[k]).value_or(max_[size_t(k - 1)]));
  }
  // The value of one byte step: a range of 0 to 510 gives 2. It is negative when the maximum lies
  // below the minimum.
  for (size_t k = 0; k < 4; ++k) scale_[k] = (max_[k] - min_[k]) * kByteScale;

  // Defaults per component, then the colour names over them.
  static const char* const kDefaultKeys[4] = {"DefaultX", "DefaultY", "DefaultZ", "DefaultW"};
  static const char* const kColourKeys[4] = {"DefaultR", "DefaultG", "DefaultB", "DefaultA"};
  const std::optional<double> common = defaultValue(dict, "Default");
  bool anyDefault = common.has_value();
  std::array<double, 4> d{};
  for (int k = 0; k < 4; ++k) {
    const auto own = defaultValue(dict, kDefaultKeys[k]);
    const auto colour = defaultValue(dict, kColourKeys[k]);
    anyDefault = anyDefault || own || colour;
    // A colour key wins over the component's own key, then comes the common default, and last the
    // lower bound, which encodes as byte 0.
    d[size_t(k)] = colour.value_or(own.value_or(common.value_or(min_[size_t(k)])));
  }
  for (size_t k = 0; k < 4; ++k) {
    // An empty range would divide by zero below.
    if (max_[k] == min_[k]) {
      defaultDMX_[k] = 0;
      continue;
    }
    // The position within the range, also correct for reversed bounds. With range -1 to 1 and
    // default 0 it is 0.5, which rounds to byte 128.
    const double t = std::clamp((d[k] - min_[k]) / (double(max_[k]) - min_[k]), 0.0, 1.0);
    // A NaN default (clamp keeps it) counts as the lower bound.
    const double b = std::isnan(t) ? 0.0 : std::floor(t * 255.0 + 0.5);
    defaultDMX_[k] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
  }
  // The raw byte counts only when no other default key could be read, and sets the first component
  // alone. Just its low eight bits are kept, so 300 becomes 44.
  if (!anyDefault) {
    if (const Value* raw = dict.find("Default_DMX"); raw && raw->isNumber())
      defaultDMX_[0] = static_cast<uint8_t>(raw->intValue() & 0xFF);
  }
  // Bytes equal to the defaults therefore count as no change; the flag raised at the end of setup
  // still makes the first read deliver a value.
  lastDMX_ = defaultDMX_;

  // Limited before the addition below, which could otherwise overflow for a huge offset.
  modifierOffset_ = std::clamp(modifierOffset_, 0, kLastParameter);
  switch (type_) {
    case kVec2a:
    case kVec2:
      extraChannels_ = 1;
      break;
    case kVec3:
      extraChannels_ = 2;
      break;
    case kVec4:
    case kColor:
      extraChannels_ = 3;
      break;
    default:
      extraChannels_ = 0;
      break;
  }
  // Drops channels past the last index. A colour at offset 8 keeps one extra channel, and its
  // third and fourth components stay at their defaults.
  if (modifierOffset_ + extraChannels_ > kLastParameter) extraChannels_ = kLastParameter - modifierOffset_;
  changed_ = true;
}

void ZeloFilterControl::updateControlValues(const uint8_t* bytes, int count) {
  // A fixed control ignores the input and holds zeros; the flag rises only if a byte was not zero
  // already.
  if (fixed_) {
    for (uint8_t& b : lastDMX_) {
      if (b != 0) changed_ = true;
      b = 0;
    }
    return;
  }
  for (int i = 0; i <= extraChannels_; ++i) {
    const int index = modifierOffset_ + i;
    // A byte outside the input falls back to the component's default, so null input returns the
    // control to its defaults.
    const uint8_t b = bytes && index >= 0 && index < count ? bytes[index] : defaultDMX_[size_t(i)];
    if (b != lastDMX_[size_t(i)]) {
      changed_ = true;
      lastDMX_[size_t(i)] = b;
    }
  }
}

void ZeloFilterControl::updateControl(const uint8_t* block) {
  // Skips the block's first byte and reads at most the five after it, so the block needs six
  // bytes. Offset 0 reads block[1]; offsets from 5 up get defaults.
  updateControlValues(block ? block + 1 : nullptr, 5);
}

// Sets the first component directly, whatever the offset or the fixed flag.
void ZeloFilterControl::updateControlValue(uint8_t byte) {
  if (byte != lastDMX_[0]) {
    changed_ = true;
    lastDMX_[0] = byte;
  }
}

ifx::FilterValue ZeloFilterControl::parameterValue(bool force) {
  // The empty value means nothing new. Reading lowers the flag, even when forced, so a second
  // reader would miss the change; a fixed control answers every time.
  if (!changed_ && !force && !fixed_) return std::monostate{};
  changed_ = false;
  switch (type_) {
    case kVec2a:
    case kVec2:
      return ifx::Vec{component(0), component(1)};
    case kVec3:
      return ifx::Vec{component(0), component(1), component(2)};
    case kVec4:
      return ifx::Vec{component(0), component(1), component(2), component(3)};
    case kColor:
      return ifx::Colour{component(0), component(1), component(2), component(3)};
    // Unknown type numbers end here too and act as a single number, matching their lack of extra
    // channels in setup.
    default:
      return double(component(0));
  }
}

int ZeloFilterControl::rawParameterValue() const {
  return type_ == kNumber ? lastDMX_[0] : 0;
}

std::string ZeloFilterControl::description() const {
  char text[512];
  // Longer text is cut to fit the buffer, so a very long name can push out the rest.
  std::snprintf(text, sizeof text, "<ZeloFilterControl: '%s' ch:%d, %stype:%d, %f - %f>",
                parameterName_.c_str(), modifierOffset_, controlTarget_ == kTargetExtent ? "(Extent) " : "",
                type_, min_[0], max_[0]);
  return text;
}

std::string DescribeFilterValue(const ifx::FilterValue& value) {
  char text[256];
  if (const double* d = std::get_if<double>(&value)) {
    std::snprintf(text, sizeof text, "%g", *d);
    return text;
  }
  if (const ifx::Vec* v = std::get_if<ifx::Vec>(&value)) {
    std::string s = "[";
    for (size_t i = 0; i < v->v.size(); ++i) {
      // The space goes before every element but the first: 1 and 2.5 give "[1 2.5]".
      std::snprintf(text, sizeof text, i ? " %g" : "%g", v->v[i]);
      s += text;
    }
    return s + "]";
  }
  if (const ifx::Colour* c = std::get_if<ifx::Colour>(&value)) {
    std::snprintf(text, sizeof text, "(%g %g %g %g)", c->r, c->g, c->b, c->a);
    return text;
  }
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  if (const ifx::Bytes* b = std::get_if<ifx::Bytes>(&value))
    return "<" + std::to_string(b->size()) + " bytes>";
  if (std::holds_alternative<ifx::Image>(value)) return "<image>";
  // Reached by the empty value that parameterValue returns when nothing changed.
  return "(null)";
}

}  // namespace zelo
