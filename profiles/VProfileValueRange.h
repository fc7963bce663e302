#pragma once
// What a profile parameter's values mean: value ranges (linear, slotted or
// incremental spans of the parameter), the values (slots) of a range, and
// shortcuts (named values). Read from profile XML; the ranges also travel as
// keyed archives in the parameter descriptions of matched fixtures, so the
// class names and archive keys are a stored format.
//
// Objects are built once during an import and not changed afterwards (but
// for the exclusionary IDs a parameter gives its default range); decoded
// copies are independent objects. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/ArchivableObject.h"
#include "core/ColorXYZ.h"
#include "core/KeyedArchive.h"
#include "core/XmlDocument.h"
#include "profiles/VProfileObject.h"
#include "profiles/VProfileValueMacro.h"

class VProfileParam;
class VProfileValueRange;

enum VProfileRangeType : int32_t {
  kRangeTypeNone = 0,
  kRangeTypeLinear = 1,
  kRangeTypeSlotted = 2,
  kRangeTypeIncremental = 3,
};

// Which members of a value the XML gave.
enum : uint32_t {
  kValueExplicitLowLimit = 0x1,
  kValueExplicitHighLimit = 0x2,
  kValueExplicitSelect = 0x4,
  kValueExplicitColor = 0x8,
};

constexpr int kActiveSetModCount = 5;

// The pop-up menu of a value editor, without any toolkit: the editors turn
// it into their own menu. Only a pop-up button takes items.
struct PopupMenuItem {
  std::string title;
  int tag = 0;
  bool isSeparator = false;
  bool enabled = true;
};
struct ValueControlMenu {
  bool isPopUpButton = true;
  bool autoenablesItems = true;
  std::vector<PopupMenuItem> items;

  bool HasItemWithTitle(const std::string& title) const;
};

class VProfileValue final : public VProfileObject, public zelo::ArchivableObject {
 public:
  static std::shared_ptr<VProfileValue> Value() { return std::make_shared<VProfileValue>(); }
  // A copy of the given value's members but its second and third labels.
  static std::shared_ptr<VProfileValue> ValueWithValue(const VProfileValue& v);
  // A copy of this value with the labels, image and (explicit) colour of
  // the configuration's value where it gives them.
  std::shared_ptr<VProfileValue> ValueWithConfigValue(const VProfileValue& config) const;
  // A value from a `value` element of a range of that parameter; registers
  // itself under its ID.
  static std::shared_ptr<VProfileValue> InitWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e,
                                                     uint16_t paramID, const VProfileValue* previous);
  static std::shared_ptr<VProfileValue> InitWithInfo(uint16_t paramID, const std::string& label,
                                                     uint16_t select, uint16_t position);

  void MakeLongLabel();
  // -1, 0 or 1 by the explicit select, else the low limit.
  int AsendingCompare(const VProfileValue& other) const;
  // Infers the limits or the select that the XML left out.
  void PostProcessWith(const VProfileValueRange& range, const VProfileValue* previous,
                       const VProfileValue* next);
  bool IsInRange(uint16_t v) const;
  // The mod text at that index, or nothing when absent or empty.
  std::optional<std::string> ActiveSetMod(size_t index) const;
  std::string Description() const;

  const std::string& LongLabel() const { return longLabel_; }
  uint32_t ExplicitFlags() const { return explicitFlags_; }

  std::string globalID;
  std::string label;
  std::string label2;
  std::string label3;
  std::optional<std::string> config;
  uint16_t paramID = 0;
  uint16_t lowLimit = 0;
  uint16_t highLimit = 0;
  uint16_t select = 0;
  uint16_t position = 0;
  std::string imagePath;
  zelo::DeviceColor color;  // clear unless a colour is given
  std::optional<std::vector<std::string>> forActiveSetMods;

  std::optional<uint16_t> ParamIDOfObject() const override { return paramID; }
  std::optional<std::pair<uint16_t, std::string>> SelectAndLabel() const override {
    return std::make_pair(select, label);
  }

  std::string archiveClassName() const override { return "VProfileValue"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);

 private:
  std::string longLabel_;
  uint32_t explicitFlags_ = 0;
};

class VProfileShortcut final : public VProfileObject {
 public:
  static std::shared_ptr<VProfileShortcut> Shortcut() { return std::make_shared<VProfileShortcut>(); }
  // "min", "max" and "mid" select from the range's limits.
  static std::shared_ptr<VProfileShortcut> InitWithInfo(VProfileDeviceInfo& info,
                                                        const VProfileValueRange& range,
                                                        const zelo::XmlElement& e);
  std::string Description() const;

  std::string globalID;
  std::string label;
  uint16_t select = 0;
  uint16_t paramID = 0;

  std::optional<uint16_t> ParamIDOfObject() const override { return paramID; }
  std::optional<std::pair<uint16_t, std::string>> SelectAndLabel() const override {
    return std::make_pair(select, label);
  }
};

class VProfileValueRange final : public VProfileObject, public zelo::ArchivableObject {
 public:
  static std::shared_ptr<VProfileValueRange> ValueRange() { return std::make_shared<VProfileValueRange>(); }
  // The element's ranges: slotted, then linear, then incremental, each in
  // document order. Without a parameter each range names its own.
  static std::vector<std::shared_ptr<VProfileValueRange>> ImportWithInfo(VProfileDeviceInfo& info,
                                                                         const zelo::XmlElement& e,
                                                                         const VProfileParam* param);
  static std::shared_ptr<VProfileValueRange> InitWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e,
                                                          int32_t type, const VProfileParam* param);

  // The first value at that position, else a new empty value.
  std::shared_ptr<VProfileValue> ValueForPosition(uint16_t position) const;
  // Values by position, then (with macros) a separator, a disabled
  // "Macros:" and the macros. Item tags are positions - 1.
  void AddPopupMenuItems(ValueControlMenu& control) const;
  bool HasActiveSetMods() const { return forActiveSetMods && !forActiveSetMods->empty(); }
  std::optional<std::string> ActiveSetMod(size_t index) const;
  // True when the range, or a range it depends on, is met twice.
  bool SanityCrawlWithInfo(const VProfileDeviceInfo& info, std::set<std::string>& traversedIDs) const;
  // Fills in the limits and selects the values leave open.
  void PostProcess();
  std::string Description() const;

  int32_t type = kRangeTypeNone;
  std::string globalID;
  std::string valueID;
  std::string paramName;
  uint16_t paramID = 0;
  std::string label;
  std::vector<std::string> contexts;                   // never filled
  std::string inMode;                                  // never filled
  std::vector<std::shared_ptr<VProfileValue>> values;  // document order
  std::vector<std::shared_ptr<VProfileValueMacro>> valueMacros;
  std::vector<std::shared_ptr<VProfileShortcut>> shortcuts;
  std::vector<std::string> dependencyValueIDs;
  std::vector<std::string> exclusionaryValueIDs;
  bool reverseOrientation = false;
  bool isParamDefaultRange = false;
  bool doNotInferLimits = false;
  std::optional<std::string> forActiveSetTarget;
  std::string forActiveSetLabel;
  std::optional<std::vector<std::string>> forActiveSetMods;
  uint16_t maxPositions = 0;
  uint16_t lowLimit = 0;
  uint16_t highLimit = 0;

  std::optional<uint16_t> ParamIDOfObject() const override { return paramID; }

  std::string archiveClassName() const override { return "VProfileValueRange"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);
};

using VProfileValueRanges = std::vector<std::shared_ptr<VProfileValueRange>>;

// The six classes of range archives, under their stored names.
void RegisterValueRangeClasses(zelo::ArchiveClassRegistry& registry);
// The keyed archive of a range list (the root is an array of ranges).
std::optional<zelo::Data> ArchiveValueRanges(const VProfileValueRanges& ranges);
// The ranges of such an archive; nothing (logged) when it is damaged, its
// root is not an array, or it names any class besides the range classes,
// arrays and strings. Elements that are not ranges are dropped.
std::optional<VProfileValueRanges> UnarchiveValueRanges(std::span<const uint8_t> archive);
