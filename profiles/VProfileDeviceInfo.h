#pragma once
// The part of a console fixture profile that its parameter table cannot
// hold: the fixture ID, the parameter objects, every range, value, shortcut
// and value macro by ID, the representations, the embedded files, the
// default wheel configuration and the user's profile macros. Owned by its
// VProfile, which it points back to. Main thread only.
//
// VWheelConfig is the default configuration stored in the profile blob
// (its value ranges and its own embedded files); VProfileIDSynonyms is the
// table of alternative names for range and value IDs, read once per process.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/VCDesc.h"
#include "core/Value.h"
#include "profiles/VProfileValueRange.h"

class VProfile;
class VProfileParam;
class VProfileRepresentations;

class VProfileIDSynonyms {
 public:
  using Table = std::map<std::string, std::vector<std::string>>;

  VProfileIDSynonyms() = default;
  // The `synonyms` elements of the file: value_id -> the text split at every
  // single space (texts shorter than 3 characters are ignored). A missing
  // file gives an empty table; a damaged one what was read before the damage.
  static VProfileIDSynonyms InitWithPath(const std::filesystem::path& path);
  // "resources/id_synonyms.xml" in the shared library folder, read on the
  // first call (empty when the folder does not exist).
  static const VProfileIDSynonyms& Shared();

  const Table& Synonyms() const { return synonyms_; }

 private:
  Table synonyms_;
};

class VWheelConfig {
 public:
  VWheelConfig() = default;
  // The configuration of a blob's configuration entry: the ranges of the
  // `changes` element of its XML. `entry` points into the profile's blob,
  // which the profile keeps alive as long as it lives.
  static std::shared_ptr<VWheelConfig> InitWithInfo(VProfileDeviceInfo& info, VCDesc entry);

  // The first range whose value ID equals the text, else a new empty range.
  std::shared_ptr<VProfileValueRange> ValueRangeForID(const std::string& valueID) const;
  // An embedded file of the configuration; empty when there is none.
  zelo::Data DataForPath(const std::string& name) const;

  const VProfileValueRanges& ValueRanges() const { return valueRanges_; }
  VCDesc ConfigDesc() const { return configDesc_; }

 private:
  VProfileValueRanges valueRanges_;
  VCDesc configDesc_ = VCDescEmpty();
};

class VProfileDeviceInfo {
 public:
  VProfileDeviceInfo();
  ~VProfileDeviceInfo();
  VProfileDeviceInfo(const VProfileDeviceInfo&) = delete;
  VProfileDeviceInfo& operator=(const VProfileDeviceInfo&) = delete;

  void InitRepresentations(std::shared_ptr<VProfileRepresentations> r) { representations = std::move(r); }
  void InitPaths(std::map<std::string, std::string> p) { paths = std::move(p); }
  void InitDefaultConfig(std::shared_ptr<VWheelConfig> c) { wheelConfig = std::move(c); }

  // Entered by ranges, values, shortcuts and macros as they are built; a
  // later object with the same ID replaces the earlier one.
  void RegisterValueID(const std::string& id, std::shared_ptr<VProfileObject> object);
  void RegisterValueRange(const std::string& id, std::shared_ptr<VProfileValueRange> range);

  std::shared_ptr<VProfileValueRange> ValueRangeForID(const std::string& id) const;
  // The parameter id of the range of that ID; 0 when there is none.
  uint16_t ParamForID(const std::string& id) const;
  // The parameter id of the parameter of that name; 0 when there is none.
  uint16_t ParamForName(const std::string& name) const;
  std::shared_ptr<VProfileParam> ProfileParamForParam(uint16_t paramID) const;
  // 1-based channel of the parameter in the profile's table; 0 when the
  // profile has no such parameter (or it has no channel).
  int DmxChannelFromParamID(uint16_t paramID) const;
  std::vector<std::string> GetWheelsWithString(const std::string&) const { return {}; }

  // An embedded file of the profile; empty when there is none.
  zelo::Data DataForPath(const std::string& name) const;
  // The configuration's file when it has a non-empty one, else the profile's.
  zelo::Data DataForPath(const std::string& name, const VWheelConfig* config) const;
  // Parameter id -> the IDs of its ranges.
  std::map<uint16_t, std::vector<std::string>> ParamValueRangeIDs() const;
  static const VProfileIDSynonyms& GetIDSynonyms() { return VProfileIDSynonyms::Shared(); }

  // Built on first use, then kept.
  const VProfileValueRanges& MixerRanges();
  const VProfileValueRanges& WheelRanges();
  const VProfileValueRanges& ColorRanges();
  // False when a mixer range is a red, green or blue mix.
  bool IsSubtractiveMixer();
  bool CanSplitColor() { return !WheelRanges().empty(); }

  // Runs the dependency check and keeps its result.
  bool Sanity();
  // True when some range's dependencies meet a range twice.
  bool SanityRangeDependencies() const;
  bool DependenciesCorrupt() const { return dependenciesCorrupt_; }

  const std::map<std::string, std::shared_ptr<VProfileObject>>& ValueIDs() const { return valueIDs_; }
  // The object of that ID, or null.
  std::shared_ptr<VProfileObject> ValueForID(const std::string& id) const;

  std::string profileStatus;
  std::string fixtureID;  // manufacturer/name/option
  std::shared_ptr<VProfileRepresentations> representations;
  std::map<std::string, std::string> paths;  // embedded file name -> role
  std::shared_ptr<VWheelConfig> wheelConfig;
  std::map<std::string, std::shared_ptr<VProfileParam>> params;  // by parameter name
  std::vector<std::shared_ptr<VProfileValueMacro>> userProfileMacros;
  std::map<std::string, std::shared_ptr<VProfileValueRange>> valueRangeByID;
  VProfile* profile = nullptr;  // the owner, not retained
  bool preselectedOption = false;

 private:
  std::map<std::string, std::shared_ptr<VProfileObject>> valueIDs_;
  bool dependenciesCorrupt_ = true;
  std::optional<VProfileValueRanges> mixerRanges_, wheelRanges_, colorRanges_;
};

// The data of the file named `name` in a file list (key 12) of a blob.
zelo::Data EmbeddedFileData(VCDesc fileList, const std::string& name);
