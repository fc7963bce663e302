/*
 * Answers lookups on the part of a fixture profile that lies outside its parameter table. Ranges
 * and objects are entered by ID through the Register methods, and the ID lookups and the mixer,
 * wheel and color lists are drawn from those maps. Each list is built once and kept, so the ranges
 * must be registered before the first call that needs it. Embedded files are fetched from the blob
 * on every request, the wheel configuration's own files before the profile's. The synonym table
 * belongs to no single profile and is shared by the whole process.
 */
#include "profiles/VProfileDeviceInfo.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <pugixml.hpp>

#include "core/StringPaths.h"
#include "core/TextUtil.h"
#include "core/VBlob.h"
#include "profiles/ProfileBlob.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileParam.h"
#include "profiles/VProfileRepresentations.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIDSynonymsFile = "resources/id_synonyms.xml";
// Measured in bytes on the whole text before it is split: "ab" is ignored, while "a b" is kept and
// gives two synonyms.
constexpr size_t kMinSynonymText = 3;

// The casts matter because std::tolower is undefined for negative values, which a plain char may
// give for bytes above 127.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty parts are kept: two spaces in a row, or one at either end, give an empty string in the
// result, and an empty text gives one empty part.
std::vector<std::string> splitAtEverySpace(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t space = text.find(' ', start);
    parts.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) return parts;
    start = space + 1;
  }
}

// The synonyms as a streaming reader meets them: every element start sets
// the current ID (a `synonyms` element's value_id, else none), and the text
// directly inside a `synonyms` element is stored under the current ID.
void collectSynonyms(const pugi::xml_node& node, std::string& currentID, VProfileIDSynonyms::Table& table) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      // The ID is shared by reference through the whole walk, so a child element changes it for
      // its parent too: text that follows a nested element inside `synonyms` no longer goes under
      // the outer value_id.
      currentID = std::string_view(c.name()) == "synonyms" ? c.attribute("value_id").value() : "";
      collectSynonyms(c, currentID, table);
    } else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) &&
               std::string_view(node.name()) == "synonyms" && !currentID.empty()) {
      std::string text = c.value();
      // Assigns rather than appends, so when an ID comes up again the later text replaces the
      // earlier list.
      if (text.size() >= kMinSynonymText) table[currentID] = splitAtEverySpace(text);
    }
  }
}

}  // namespace

// --- ID synonyms -----------------------------------------------------------------

VProfileIDSynonyms VProfileIDSynonyms::InitWithPath(const fs::path& path) {
  VProfileIDSynonyms synonyms;
  std::ifstream in(path, std::ios::binary);
  if (!in) return synonyms;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pugi::xml_document doc;
  // A damaged file still gives the tree read before the damage.
  doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
  std::string currentID;
  collectSynonyms(doc, currentID, synonyms.synonyms_);
  return synonyms;
}

const VProfileIDSynonyms& VProfileIDSynonyms::Shared() {
  // Built once on the first call; a change to the file shows only after a restart.
  static const VProfileIDSynonyms shared = [] {
    auto path = zelo::PathFromFolderID(zelo::kFolderLibrary, std::string(kIDSynonymsFile), false, false);
    return path ? InitWithPath(*path) : VProfileIDSynonyms();
  }();
  return shared;
}

// --- Embedded files ----------------------------------------------------------------

zelo::Data EmbeddedFileData(VCDesc fileList, const std::string& name) {
  if (name.empty() || !VCDescIsList(fileList)) return {};
  for (VCDesc child = VCDescChildren(fileList); !VCDescIsEnd(child); child = VCDescNext(child)) {
    if (VCDescStdString(VCDescFindChild(child, kProfileKeyFilePath)) != name) continue;
    // The first entry with the name decides: if it has no data the answer is empty, and later
    // entries of that name are not tried.
    return VCDescCopyData(VCDescFindChild(child, kProfileKeyFileData)).value_or(zelo::Data{});
  }
  return {};
}

// --- Wheel configuration -------------------------------------------------------------

std::shared_ptr<VWheelConfig> VWheelConfig::InitWithInfo(VProfileDeviceInfo& info, VCDesc entry) {
  auto config = std::make_shared<VWheelConfig>();
  // Set before the XML is looked at, so the configuration's embedded files can be found even when
  // its ranges cannot be read.
  config->configDesc_ = entry;
  VCDesc xml = VCDescFindChild(entry, kProfileKeyConfigurationXML);
  if (VCDescIsEnd(xml)) return config;
  VCDescCFDataView data = VCDescCFData(xml);
  auto doc = ProfileXmlDocument::Parse(data.Bytes(), "a default configuration");
  // Stricter than the synonym file: a partly read configuration gives no ranges at all rather than
  // some of them.
  if (!doc || doc->IsPartial()) return config;  // only a document read without error counts here
  if (zelo::XmlElement changes = doc->Root().child("changes"))
    config->valueRanges_ = VProfileValueRange::ImportWithInfo(info, changes, nullptr);
  return config;
}

std::shared_ptr<VProfileValueRange> VWheelConfig::ValueRangeForID(const std::string& valueID) const {
  for (const auto& r : valueRanges_)
    if (r->valueID == valueID) return r;
  return VProfileValueRange::ValueRange();
}

zelo::Data VWheelConfig::DataForPath(const std::string& name) const {
  return EmbeddedFileData(VCDescFindChild(configDesc_, kProfileKeyExtraFiles), name);
}

// --- Device info -----------------------------------------------------------------------

VProfileDeviceInfo::VProfileDeviceInfo()
    : representations(std::make_shared<VProfileRepresentations>()),
      wheelConfig(std::make_shared<VWheelConfig>()) {
  // The result is not used; the call makes sure the shared table is loaded by the time the first
  // device info exists.
  GetIDSynonyms();
}

VProfileDeviceInfo::~VProfileDeviceInfo() = default;

void VProfileDeviceInfo::RegisterValueID(const std::string& id, std::shared_ptr<VProfileObject> object) {
  valueIDs_[id] = std::move(object);
}

// Separate from the map RegisterValueID fills: a range entered only here is not found by
// ValueForID. Lists already built by MixerRanges, WheelRanges or ColorRanges do not change.
void VProfileDeviceInfo::RegisterValueRange(const std::string& id,
                                            std::shared_ptr<VProfileValueRange> range) {
  valueRangeByID[id] = std::move(range);
}

std::shared_ptr<VProfileObject> VProfileDeviceInfo::ValueForID(const std::string& id) const {
  auto it = valueIDs_.find(id);
  return it == valueIDs_.end() ? nullptr : it->second;
}

std::shared_ptr<VProfileValueRange> VProfileDeviceInfo::ValueRangeForID(const std::string& id) const {
  auto it = valueRangeByID.find(id);
  return it == valueRangeByID.end() ? nullptr : it->second;
}

uint16_t VProfileDeviceInfo::ParamForID(const std::string& id) const {
  auto range = ValueRangeForID(id);
  // Goes by the range's parameter name and the general name table, not by `params`, so it can
  // answer an id for which this profile has no parameter object.
  return range ? static_cast<uint16_t>(zelo::ParamIDForString(range->paramName)) : 0;
}

uint16_t VProfileDeviceInfo::ParamForName(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() || !it->second ? 0 : it->second->ParamID();
}

std::shared_ptr<VProfileParam> VProfileDeviceInfo::ProfileParamForParam(uint16_t paramID) const {
  // Walks the parameters in name order, so if two share an id the first by name is the answer.
  for (const auto& [name, param] : params)
    if (param && param->ParamID() == paramID) return param;
  return nullptr;
}

int VProfileDeviceInfo::DmxChannelFromParamID(uint16_t paramID) const {
  const ProfileParamEntry* entry = profile ? profile->ParamEntryFor(paramID) : nullptr;
  // The table counts channels from 0: offset 4 is channel 5, which leaves 0 free to mean no such
  // parameter.
  return entry ? entry->mDmxChannelOffset + 1 : 0;
}

zelo::Data VProfileDeviceInfo::DataForPath(const std::string& name) const {
  if (name.empty() || !profile || !profile->Blob() || !profile->Blob()->Payload()) return {};
  VCDesc top = VCDescBegin(profile->Blob()->Payload());
  return EmbeddedFileData(VCDescFindKey(top, kProfileKeyExtraFiles), name);
}

zelo::Data VProfileDeviceInfo::DataForPath(const std::string& name, const VWheelConfig* config) const {
  if (config) {
    zelo::Data data = config->DataForPath(name);
    if (!data.empty()) return data;
  }
  return DataForPath(name);
}

std::map<uint16_t, std::vector<std::string>> VProfileDeviceInfo::ParamValueRangeIDs() const {
  std::map<uint16_t, std::vector<std::string>> ids;
  for (const auto& [id, range] : valueRangeByID) {
    if (!range) continue;
    // Takes the range's own globalID, not the key it is stored under, and looks that up again. A
    // range whose ID leads to parameter 0 is left out.
    if (uint16_t param = ParamForID(range->globalID)) ids[param].push_back(range->globalID);
  }
  return ids;
}

const VProfileValueRanges& VProfileDeviceInfo::MixerRanges() {
  if (!mixerRanges_) {
    // Made before the search, so a profile without mixer ranges keeps an empty list and is not
    // searched again.
    mixerRanges_.emplace();
    for (const auto& [id, range] : valueRangeByID)
      if (endsWith(id, "_mix")) mixerRanges_->push_back(range);
  }
  return *mixerRanges_;
}

const VProfileValueRanges& VProfileDeviceInfo::WheelRanges() {
  if (!wheelRanges_) {
    wheelRanges_.emplace();
    // Groups the ranges by wheel number, since the map alone would order them by the exact
    // spelling of the ID. Only the start is compared: "Wheel2_choice" is taken in round 2, and
    // "wheel12" would be taken in round 1.
    for (int i = 1; i <= 9; ++i) {
      const std::string prefix = "wheel" + std::to_string(i);
      for (const auto& [id, range] : valueRangeByID)
        if (startsWithNoCase(id, prefix)) wheelRanges_->push_back(range);
    }
    for (const char* id : {"cyan_wheel_choice", "magenta_wheel_choice", "yellow_wheel_choice"})
      if (auto range = ValueRangeForID(id)) wheelRanges_->push_back(range);
  }
  return *wheelRanges_;
}

const VProfileValueRanges& VProfileDeviceInfo::ColorRanges() {
  if (!colorRanges_) {
    // Starts from a copy, so adding the wheels leaves the mixer list as it was. Duplicates are not
    // removed: an ID such as "wheel1_mix" fits both lists and appears twice.
    colorRanges_ = MixerRanges();
    const VProfileValueRanges& wheels = WheelRanges();
    colorRanges_->insert(colorRanges_->end(), wheels.begin(), wheels.end());
  }
  return *colorRanges_;
}

bool VProfileDeviceInfo::IsSubtractiveMixer() {
  for (const auto& range : MixerRanges()) {
    const std::string& id = range->globalID;
    if (endsWith(id, "_mix") && (id.starts_with("red") || id.starts_with("green") || id.starts_with("blue")))
      return false;
  }
  // Also the answer when there are no mixer ranges at all. The test above is case-sensitive:
  // "red_mix" gives false, "cyan_mix" alone gives true.
  return true;
}

bool VProfileDeviceInfo::Sanity() {
  // True means corrupt, despite the method's name. The member starts as true, so a profile counts
  // as corrupt until this has run.
  dependenciesCorrupt_ = SanityRangeDependencies();
  return dependenciesCorrupt_;
}

bool VProfileDeviceInfo::SanityRangeDependencies() const {
  for (const auto& [name, param] : params) {
    if (!param) continue;
    for (const auto& range : param->valueRanges) {
      // A new set for each range: two ranges may share a dependency, and only a repeat within one
      // range's own crawl counts.
      std::set<std::string> traversed;
      if (range->SanityCrawlWithInfo(*this, traversed)) return true;
    }
  }
  return false;
}
