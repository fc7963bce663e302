#pragma once
// Quick-patch templates ("VQpat" files): how one multi-part fixture type is
// patched as a set of console profiles. For each compound device (a variant
// with its own DMX footprint) the component profiles and the channel and DMX
// offsets they sit at. Lookups never answer nothing: unreadable input gives
// empty objects, which callers test with Empty().
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"
#include "core/XmlDocument.h"

class VQuickPatchComponent {
 public:
  static std::shared_ptr<VQuickPatchComponent> Component() {
    return std::make_shared<VQuickPatchComponent>();
  }
  static std::shared_ptr<VQuickPatchComponent> ComponentWithElement(const zelo::XmlElement& e);
  std::string Description() const;

  std::string option;  // names the component's console profile
  uint16_t channelOffset = 0;
  uint16_t dmxOffset = 0;
  double locationX = 0, locationY = 0;
};

class VQuickPatchDevice {
 public:
  static std::shared_ptr<VQuickPatchDevice> Device() { return std::make_shared<VQuickPatchDevice>(); }
  static std::shared_ptr<VQuickPatchDevice> DeviceWithElement(const zelo::XmlElement& e);
  bool Empty() const { return components.empty(); }
  std::string Description() const;

  std::string name;
  uint16_t dmxCount = 0;
  bool preselected = false;
  uint16_t maxChannelOffset = 0;
  std::vector<std::shared_ptr<VQuickPatchComponent>> components;
};

class VQuickPatch {
 public:
  VQuickPatch() : modDate(zelo::Date::now()) {}
  static std::shared_ptr<VQuickPatch> QuickPatch() { return std::make_shared<VQuickPatch>(); }
  static std::shared_ptr<VQuickPatch> QuickPatchFromPath(const std::filesystem::path& path);
  static std::shared_ptr<VQuickPatch> QuickPatchFromData(std::span<const uint8_t> data);

  // The first device of exactly that name, else a new empty device.
  std::shared_ptr<VQuickPatchDevice> DeviceWithName(const std::string& deviceName) const;
  bool Empty() const { return devices.empty(); }
  // "manufacturer-fixture".
  std::string Name() const { return manufacturer + "-" + fixture; }
  std::string Description() const;

  std::string fixture;
  std::string manufacturer;
  std::vector<std::shared_ptr<VQuickPatchDevice>> devices;
  std::optional<zelo::Date> modDate;  // the creation time unless the file dates itself
  float format = 0;
};
