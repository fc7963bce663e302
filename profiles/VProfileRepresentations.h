#pragma once
// How a profile is represented on a console and in our windows: encoder
// behaviour and the two default buttons of each encoder (written into the
// console profile), super palettes, the media window with its tabs, and the
// group layouts of the controller application and of the player, kept as
// property-list values. Built once during a profile import.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "core/XmlDocument.h"

class VProfileDeviceInfo;

class VProfileRepSuperPalette {
 public:
  // `represent` children named by their object attribute, or, when there
  // are none, `object` children named by their name attribute.
  static std::shared_ptr<VProfileRepSuperPalette> InitWithElement(const zelo::XmlElement& e);

  std::string style;
  zelo::Dictionary linksByObjectName;  // object name -> value id
  std::vector<std::string> objects;    // object names in document order
};

class VProfileRepresentations {
 public:
  VProfileRepresentations() = default;
  static std::shared_ptr<VProfileRepresentations> InitWithInfo(VProfileDeviceInfo& info,
                                                               const zelo::XmlElement& e);

  // Encoder sensitivity, flags and default buttons into the profile.
  void ProcessEncoderWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& encoder);
  void ProcessMediaWindowElement(const zelo::XmlElement& e);
  void ProcessHelmicGroupsWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e);
  void ProcessZeloPlayerGroupsWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e);
  // The layout array of one group element: label, ".Tab", ".Hidden", one
  // {"Name": label} per param, then the nested groups.
  static zelo::Array ProcessHelmicGroupWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& group,
                                                bool isRecursing);

  // Always empty: encoder settings go into the profile.
  zelo::Array encoders;
  std::vector<std::shared_ptr<VProfileRepSuperPalette>> superPalettes;
  zelo::Array buttons;
  std::optional<zelo::Dictionary> mediaWindowInfo;  // when it has a tab
  zelo::Array colorPalettes;
  zelo::Array beamPalettes;
  std::optional<zelo::Array> helmicGroups;
  std::optional<zelo::Array> zeloPlayerGroups;
};
