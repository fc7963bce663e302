#pragma once
// The server's profile library. The server drives its own layers, output
// masters and global master like lighting fixtures; every parameter of them
// carries a stable control ident. The library keeps the two ident
// registries (master and layer), matches a fixture library (fixture type
// name -> entry) against the console profiles of the profile store, and
// holds the library states the application core moves through: the result
// of the last matching run, the matched library of the show, and the show's
// unmatched library.
//
// Matching binds every parameter entry of a type to the console profiles of
// the components its quick patch lists, copies the console data (defaults,
// value ranges, flags, the 28-byte parameter entry) into it, gives it its
// ident and adds the timing channels the profiles declare. Quick patches of
// the current generation ("ZEloV4", "ZEloV5", ...) match by parameter
// label; older ones ("ZEloV3", or no "ZEloV") by DMX address.
//
// Main thread only, unlocked, not reentrant: the matching state lives in
// the object between the steps of one entry.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/ProfileParamEntry.h"
#include "console/RefPtr.h"
#include "core/Value.h"
#include "profiles/VProfileValueRange.h"

class VConsoleProfiles;
class VProfile;
class VProfileParam;

// Fixture kind codes of the server's own fixture types.
constexpr int32_t kZvFixIdOutputMaster = 9186;
constexpr int32_t kZvFixIdLayer = 9187;
constexpr int32_t kZvFixIdGlobalMaster = 9188;

// Library parameter types ("Type").
constexpr int kLibParamType8Bit = 1;
constexpr int kLibParamType16Bit = 2;
constexpr int kLibParamTypeLibraryFile = 10;  // one channel of a library and file pair
constexpr int kLibParamTypeTiming = 11;

// A group structure with object identity: the matchers share parameter
// dictionaries and group arrays between the library's "Parameters" and
// their working lists, and fill them in place. Built from a property list
// (a deep copy) and turned back into one when an entry is done.
struct ZvNode;
using ZvNodeRef = std::shared_ptr<ZvNode>;
struct ZvNode {
  enum class Kind : uint8_t { Dict, Array, Text, Other };
  Kind kind = Kind::Other;
  zelo::Dictionary dict;         // Dict: the entry's keys (leaf values)
  std::vector<ZvNodeRef> items;  // Array
  std::string text;              // Text
  zelo::Value other;             // Other: numbers and the like inside arrays

  static ZvNodeRef FromValue(const zelo::Value& v);
  static ZvNodeRef NewArray() { return std::make_shared<ZvNode>(ZvNode{Kind::Array, {}, {}, {}, {}}); }
  static ZvNodeRef NewDict() { return std::make_shared<ZvNode>(ZvNode{Kind::Dict, {}, {}, {}, {}}); }
  static ZvNodeRef NewText(std::string t) {
    return std::make_shared<ZvNode>(ZvNode{Kind::Text, {}, {}, std::move(t), {}});
  }
  zelo::Value ToValue() const;
  bool isDict() const { return kind == Kind::Dict; }
  bool isArray() const { return kind == Kind::Array; }
  bool isText() const { return kind == Kind::Text; }
  // Dictionary helpers: null value, 0 or "" when absent or of another type.
  const zelo::Value& get(const char* key) const;
  bool has(const char* key) const { return dict.count(key) != 0; }
  void set(const char* key, zelo::Value v) { dict[key] = std::move(v); }
};

class ZVProfiles {
 public:
  // The process-wide library; its registries come from the resources folder.
  static ZVProfiles& instance();

  // A library whose ident plists are read from `resourcesFolder` and whose
  // profiles come from `store` (the shared store when null).
  explicit ZVProfiles(std::filesystem::path resourcesFolder, RefPtr<VConsoleProfiles> store = {});
  ~ZVProfiles();
  ZVProfiles(const ZVProfiles&) = delete;
  ZVProfiles& operator=(const ZVProfiles&) = delete;

  // --- Library states ---------------------------------------------------------
  // Loads the ident plists on the first call, then rebuilds the name groups
  // and raises maxControlIdent.
  void updateControlIdents();
  int32_t maxControlIdent() const { return maxControlIdent_; }
  // Matches every entry of a fixture library into a new tempUpdatedProfiles.
  // Throws std::runtime_error("bad profiles... not serializable") when the
  // library is no property list.
  void setupTempProfiles(const zelo::Value& fixtureLibrary);
  // With reload, reloads the profile store (not forced); always drops the
  // pending result.
  void updateConsoleProfiles(bool reload);

  const std::optional<zelo::Value>& fixtureLibrary() const { return fixtureLibrary_; }
  void setFixtureLibrary(std::optional<zelo::Value> v) { fixtureLibrary_ = std::move(v); }
  const std::optional<zelo::Value>& tempUpdatedProfiles() const { return tempUpdatedProfiles_; }
  void setTempUpdatedProfiles(std::optional<zelo::Value> v) { tempUpdatedProfiles_ = std::move(v); }
  const std::optional<zelo::Value>& showVProfiles() const { return showVProfiles_; }
  void setShowVProfiles(std::optional<zelo::Value> v) { showVProfiles_ = std::move(v); }

  // --- Matchers ---------------------------------------------------------------
  // Both answer nothing when they return their input unchanged (already
  // matched, or matching failed), else the new entry.
  std::optional<zelo::Value> matchVProfile(const zelo::Value& entry, const std::string& quickPatchName);
  std::optional<zelo::Value> deprecated_matchVProfile(const zelo::Value& entry,
                                                      const std::string& quickPatchName);
  void resetForNextProfile();
  // Set by the caller of a matcher (setupTempProfiles does).
  void setMatchingZeloV4(bool v) { matchingZeloV4_ = v; }
  // The state the entry operations below work in; the matchers set it.
  void setMatchingZvFixId(int32_t v) { matchingZvFixId_ = v; }
  void setParentDmxOffset(int32_t v) { parentDmxOffset_ = v; }
  void setDuplicateGroupIndex(int32_t v) { duplicateGroupIndex_ = v; }
  void setCurrentGroup(ZvNodeRef g) { currentGroup_ = std::move(g); }

  // --- One parameter entry ------------------------------------------------------
  void setControlIdent(const ZvNodeRef& entry, const VProfileParam* param);
  void update(const ZvNodeRef& entry, const VProfileParam& param, const zelo::Value& matchInfo);
  ZvNodeRef addVProfileParam(const VProfileParam& param, const zelo::Value& matchInfo, ZvNodeRef entry);
  bool mergeWithCustomParameters(const ZvNodeRef& custom, const VProfileParam& param,
                                 const zelo::Value& matchInfo, const ZvNodeRef& entry);
  bool finishMergingCustomParameters(const ZvNodeRef& custom, const ZvNodeRef& groups);
  // Legacy tab slot of a console parameter by its label (0 for none).
  static int profileGroupForLayerParam(const VProfileParam& param);

  // --- Lookups ------------------------------------------------------------------
  static std::string getVProfileComponentName(const zelo::Dictionary& d);
  static bool isComponentMatch(const std::string& name, const zelo::Dictionary& d);
  // Decompressed and unarchived "valueRanges"; nothing when absent or damaged.
  static std::optional<VProfileValueRanges> decodedValueRanges(const zelo::Dictionary& d);
  // "mEncoderSensitivity" into the record: zeroed when absent; a record of
  // another length is logged, copied as far as it goes and zero-filled.
  static void getVParamInfo(ProfileParamEntry* out, const zelo::Dictionary& d);
  std::optional<std::string> nameForControlIdent(int32_t ident, int32_t zvFixId) const;
  std::optional<zelo::Value> zvProfileDictForControlIdent(int32_t ident, int32_t zvFixId) const;
  // Idents given out for the entry being matched.
  const std::set<int64_t>& currentMatchedIdents() const { return currentMatchedIdents_; }
  // The registry of a kind, ident text -> entry (the decoded ranges aside).
  std::map<std::string, zelo::Value> registry(int32_t zvFixId) const;

  // The two group searches (depth first, in array order).
  static ZvNodeRef findGroupForParam(const std::string& name, const ZvNodeRef& groups, ZvNodeRef* found);
  static ZvNodeRef findGroupByName(const std::string& name, const ZvNodeRef& groups);

 private:
  struct RegistryEntry {
    zelo::Value dict;
    std::optional<VProfileValueRanges> decoded;
  };
  struct Registry {
    std::map<std::string, RegistryEntry> idents;
    std::map<std::string, std::vector<std::string>> names;  // Name -> ident keys, in key order
  };

  Registry* registryFor(int32_t zvFixId);
  const Registry* registryFor(int32_t zvFixId) const;
  static std::vector<std::string> keyOrder(const Registry& r);
  void rebuildNames(Registry& r);
  RefPtr<VConsoleProfiles> store() const;
  // A console profile by key (patch first); nothing, never an exception,
  // when the store cannot build it.
  RefPtr<VProfile> findProfile(const std::string& key) const;
  std::optional<zelo::Value> matchMasterProfilesLegacy(zelo::Value r, const std::string& quickPatchName);
  std::optional<zelo::Value> matchLayerLegacy(zelo::Value r, const zelo::Value& input);
  std::optional<zelo::Value> matchGenericLegacy(zelo::Value r);

  std::filesystem::path resources_;
  RefPtr<VConsoleProfiles> store_;

  std::optional<zelo::Value> fixtureLibrary_;
  std::optional<zelo::Value> tempUpdatedProfiles_;
  std::optional<zelo::Value> showVProfiles_;
  bool identsLoaded_ = false;
  Registry master_, layer_;
  std::set<int64_t> currentMatchedIdents_;
  int32_t duplicateGroupIndex_ = 0;
  ZvNodeRef currentGroup_;
  int32_t matchingZvFixId_ = 0;
  bool matchingZeloV4_ = false;
  int32_t parentDmxOffset_ = 0;
  static constexpr int kLegacyTabSlots = 11;
  std::array<ZvNodeRef, kLegacyTabSlots> flatGroups_{};
  std::array<ZvNodeRef, kLegacyTabSlots> groupInProfile_{};
  int32_t maxControlIdent_ = 0;
};
