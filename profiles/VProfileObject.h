#pragma once
// The base of what a profile's device info keeps by ID (value ranges,
// values, shortcuts, value macros). Lookups by ID ask an object what it
// offers rather than what it is.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class VProfileDeviceInfo;

class VProfileObject {
 public:
  virtual ~VProfileObject() = default;
  // The parameter id of objects that belong to a parameter.
  virtual std::optional<uint16_t> ParamIDOfObject() const { return std::nullopt; }
  // The select value and label of objects that have both (values, shortcuts).
  virtual std::optional<std::pair<uint16_t, std::string>> SelectAndLabel() const { return std::nullopt; }
  // Called once the parameter table is complete; objects that cache data
  // from it refresh that data.
  virtual void Cleanup(const VProfileDeviceInfo&) {}
};
