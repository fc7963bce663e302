#pragma once
// One parameter of a fixture profile as its XML describes it (a `param`
// element of `mappings`): the console parameter-table entry, its labels and
// its value ranges. Importing one also writes its encoder label into the
// profile's label record. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "console/ProfileParamEntry.h"
#include "core/XmlDocument.h"
#include "profiles/VProfileValueRange.h"

class VProfileDeviceInfo;

constexpr uint16_t k8BitMax = 255;
constexpr uint16_t k16BitMax = 65535;
constexpr uint8_t k8BitSensitivity = 1;
constexpr uint8_t k16BitSensitivity = 60;

class VProfileParam {
 public:
  static std::shared_ptr<VProfileParam> Param() { return std::make_shared<VProfileParam>(); }
  // Nothing for a parameter name the console does not know (then nothing
  // of the profile is touched).
  static std::shared_ptr<VProfileParam> ImportWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e);

  ProfileParamEntry* GetInfo() { return &info_; }
  const ProfileParamEntry& Info() const { return info_; }
  void SetInfo(const ProfileParamEntry& entry) { info_ = entry; }
  uint16_t ParamID() const { return info_.mParamID; }
  std::string Description() const;

  std::string name;
  std::string encoderLabel;
  std::string longLabel;
  VProfileValueRanges valueRanges;
  bool is16Bit = false;  // a 16-bit parameter other than intensity

 private:
  ProfileParamEntry info_{};
};
