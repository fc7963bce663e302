#pragma once
// Filters: objects with named inputs and one output image, and the process-
// wide registry that makes them by name.
//
// Inputs are set and read by key; what a filter computes is in outputImage(),
// which only builds a lazy image. customAttributes() describes the numeric
// and colour inputs (their defaults are what setDefaults() applies); image
// inputs are not listed and stay unset until set.
//
// The registry lives in this shared library, so that the program and every
// filter library it loads see the same names.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/imagefilter/Image.h"

namespace zelo::ifx {

class Kernel;

using Bytes = std::vector<std::uint8_t>;
// What an input holds: nothing, a number, an image, a vector, a colour, a
// string or bytes.
using FilterValue = std::variant<std::monostate, double, Image, Vec, Colour, std::string, Bytes>;

// Keys of an attribute dictionary.
inline constexpr const char* kAttributeMin = "CIAttributeMin";
inline constexpr const char* kAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr const char* kAttributeSliderMax = "CIAttributeSliderMax";
inline constexpr const char* kAttributeDefault = "CIAttributeDefault";
inline constexpr const char* kAttributeIdentity = "CIAttributeIdentity";
inline constexpr const char* kAttributeDisplayName = "CIAttributeDisplayName";
inline constexpr const char* kAttributeType = "CIAttributeType";
inline constexpr const char* kAttributeTypeDistance = "CIAttributeTypeDistance";
inline constexpr const char* kAttributeTypePosition = "CIAttributeTypePosition";
// Class attributes.
inline constexpr const char* kAttributeFilterDisplayName = "CIAttributeFilterDisplayName";
inline constexpr const char* kAttributeFilterCategories = "CIAttributeFilterCategories";
inline constexpr const char* kAttributeFilterName = "CIAttributeFilterName";

// One attribute dictionary, or the class attributes: values are numbers,
// strings, colours, vectors or lists of strings.
using AttributeValue = std::variant<double, std::string, Colour, std::vector<std::string>, Vec>;
using AttributeDict = std::map<std::string, AttributeValue>;
using Attributes = std::map<std::string, AttributeDict>;  // input key -> its dictionary

// A numeric input's dictionary with exactly the keys filters use.
AttributeDict numericAttribute(double min, double sliderMin, double sliderMax, double def, double identity,
                               const std::string& displayName, const char* type = kAttributeTypeDistance);

class Filter {
 public:
  virtual ~Filter() = default;

  void setValue(const std::string& key, FilterValue value);
  // std::monostate when unset.
  const FilterValue& value(const std::string& key) const;
  Image imageValue(const std::string& key) const;                   // null when unset or not an image
  std::optional<double> numberValue(const std::string& key) const;  // nullopt when unset or not a number

  virtual Attributes customAttributes() const { return {}; }
  // The class attributes the registry holds, then customAttributes().
  std::map<std::string, AttributeValue> classAttributes() const { return classAttributes_; }
  Attributes attributes() const;
  // Every input with an attribute dictionary takes its default.
  void setDefaults();

  virtual Image outputImage() = 0;

  // A kernel applied with no options: over the extent of its first image
  // argument (the empty rectangle when it has none), each image fetched
  // over the destination. General and colour kernels; null for a warp
  // kernel or arguments the kernel does not take.
  Image apply(const std::shared_ptr<const Kernel>& kernel, std::vector<KernelArg> args) const;

  // Filters that follow the program's frame clock or keep frames say so.
  virtual bool takesFrameTime() const { return false; }
  virtual void setZeloFrameTime(std::uint64_t /*ns*/) {}
  virtual bool takesClear() const { return false; }
  virtual void clear() {}

  const std::string& name() const { return name_; }

 private:
  friend class FilterRegistry;
  std::string name_;
  std::map<std::string, AttributeValue> classAttributes_;
  std::map<std::string, FilterValue> inputs_;
};

using FilterRef = std::shared_ptr<Filter>;
// Called with the registered name; may return null.
using FilterConstructor = std::function<FilterRef(const std::string& name)>;

class FilterRegistry {
 public:
  // Replaces an earlier registration of the same name.
  static void registerFilterName(const std::string& name, FilterConstructor constructor,
                                 std::map<std::string, AttributeValue> classAttributes);
  // A new filter, or null for a name nobody registered.
  static FilterRef filterWithName(const std::string& name);
  static std::vector<std::string> filterNames();
  static std::optional<std::map<std::string, AttributeValue>> classAttributes(const std::string& name);
};

// Convenience for the framework's own filters and callers.
inline FilterRef filterWithName(const std::string& name) {
  return FilterRegistry::filterWithName(name);
}

}  // namespace zelo::ifx
