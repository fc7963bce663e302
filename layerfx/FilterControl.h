#pragma once
// A parameter control: one filter input bound to one to four consecutive
// parameter bytes of its effect slot, each component scaled linearly from
// 0..255 to its own range. The slot feeds every control its bytes whenever
// DMX arrives and, each frame, sets the value of every control that has one
// on its filter. Used by the slot's thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"
#include "platform/imagefilter/Filter.h"

namespace zelo {

class ZeloFilterControl {
 public:
  enum Type : int32_t { kNumber = 0, kVec2a = 1, kVec2 = 2, kVec3 = 3, kVec4 = 4, kColor = 5 };
  enum Target : int32_t { kTargetTesting = -1, kTargetInput = 0, kTargetExtent = 1 };

  // A control for the input `name` from a "Channel" dictionary.
  static std::shared_ptr<ZeloFilterControl> filterControlWithName(const std::string& name, const Value& dict);

  // Reads the dictionary (a missing or wrong-typed key takes its default);
  // ends with the control changed.
  void setupWithDictionary(const Value& dict);
  // The control's bytes from the slot's parameter values (count of them).
  void updateControlValues(const uint8_t* bytes, int count);
  // The same from a 6-byte block (effect number first).
  void updateControl(const uint8_t* block);
  // Byte 0 only.
  void updateControlValue(uint8_t byte);
  // The value (a number, a vector or a colour), or nothing when no byte
  // changed since the last call and neither force nor fixed is set.
  ifx::FilterValue parameterValue(bool force);
  // Byte 0 for a number control, else 0.
  int rawParameterValue() const;
  std::string description() const;

  const std::string& parameterName() const { return parameterName_; }
  void setParameterName(std::string name) { parameterName_ = std::move(name); }
  int modifierOffset() const { return modifierOffset_; }
  void setModifierOffset(int offset) { modifierOffset_ = offset; }
  int controlTarget() const { return controlTarget_; }
  void setControlTarget(int target) { controlTarget_ = target; }
  int type() const { return type_; }
  int extraChannels() const { return extraChannels_; }
  bool changed() const { return changed_; }
  bool fixed() const { return fixed_; }
  void setFixed(bool fixed) { fixed_ = fixed; }
  const std::array<uint8_t, 4>& lastDMX() const { return lastDMX_; }
  const std::array<uint8_t, 4>& defaultDMX() const { return defaultDMX_; }
  float minX() const { return min_[0]; }
  float maxX() const { return max_[0]; }

 private:
  float component(int k) const { return lastDMX_[size_t(k)] * scale_[size_t(k)] + min_[size_t(k)]; }

  std::string parameterName_;
  int32_t modifierOffset_ = 0;
  int32_t type_ = kNumber;
  int32_t controlTarget_ = kTargetInput;
  std::array<float, 4> max_{}, min_{}, scale_{};
  std::array<uint8_t, 4> lastDMX_{};
  std::array<uint8_t, 4> defaultDMX_{};
  int32_t extraChannels_ = 0;
  bool changed_ = false;
  bool fixed_ = false;
};

// How a filter value reads in a log line.
std::string DescribeFilterValue(const ifx::FilterValue& value);

}  // namespace zelo
