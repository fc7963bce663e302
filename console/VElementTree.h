#pragma once
// A small XML tree for the console library's own files: reference-counted
// nodes whose name (an element's tag, a text node's text), attributes and
// children are Mac OS Roman VStr255 texts. Its one use is the compound-device
// file, "Compound Devices.xml" in the support folder, which lists devices
// made of several profiles. Caller's thread only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "console/DmxAddressSet.h"
#include "console/RefCount.h"
#include "console/RefPtr.h"
#include "core/VString.h"

class VElementNode : public RefCount {
 public:
  // A node for the parsed node and its children; `source` is the text the
  // document was parsed from, which tells an element written in the empty
  // form (closed with "/>"): such an element keeps no attributes.
  static RefPtr<VElementNode> Build(const pugi::xml_node& node, std::string_view source);

  const VStr255& Name() const { return name_; }
  size_t ChildCount() const { return children_.size(); }
  RefPtr<VElementNode> Child(size_t i) const;
  // Empty past the end.
  VStr255 ChildName(size_t i) const;
  // The value of the attribute of that name (any letter case); empty when absent.
  VStr255 Attribute(std::string_view name) const;
  void AddAttribute(const VStr255& name, const VStr255& value);

 protected:
  ~VElementNode() override = default;

 private:
  VStr255 name_;
  std::vector<std::pair<VStr255, VStr255>> attributes_;
  std::vector<RefPtr<VElementNode>> children_;
};

class VElementTree {
 public:
  explicit VElementTree(const std::filesystem::path& file);
  VElementTree(const void* bytes, size_t length);

  // Whether the document had a root element.
  bool Ok() const { return ok_; }
  RefPtr<VElementNode> Root() const { return root_; }

 private:
  void parse();
  void FindRoot();

  std::vector<char> data_;
  pugi::xml_document doc_;
  RefPtr<VElementNode> root_;
  bool ok_ = false;
};

// One profile of a compound device.
struct CompoundDeviceProfile {
  VStr255 profileName;
  DmxAddressSet addresses;
  DmxAddressSet secondAddresses;
  int32_t channelOffset = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

// The devices of a compound-device root.
std::vector<VStr255> CompoundDeviceNames(const VElementNode& root);
std::vector<CompoundDeviceProfile> CompoundDeviceProfiles(const VElementNode& root, const VStr255& name);

// Over "Compound Devices.xml" in the support folder, read by the first call
// that finds it (a missing file is tried again by the next query).
bool LoadCompoundDevices();
std::vector<VStr255> GetCompoundDeviceNames();
bool HasCompoundDevice(const VStr255& name);
std::vector<CompoundDeviceProfile> GetCompoundDeviceProfiles(const VStr255& name);
