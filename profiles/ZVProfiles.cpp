/*
 * Matches the fixture library's entries to console profiles: each library parameter receives the
 * DMX address, value ranges and stable ident of its console counterpart. setupTempProfiles drives
 * the work: it loads the ident registries, copies the library and sends each typed entry through
 * the current or the legacy matcher. Both matchers turn the Parameters list into shared nodes,
 * pass parameters through addVProfileParam or update, then turn the nodes back into values. The
 * parameter steps read their context from members such as currentGroup_, parentDmxOffset_ and
 * duplicateGroupIndex_, so a matcher must set these before each call, and one instance handles one
 * entry at a time.
 */
#include "profiles/ZVProfiles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "console/VLog.h"
#include "core/CollectionHelpers.h"
#include "core/DataCompression.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/StringPaths.h"
#include "core/TextUtil.h"
#include "core/VLogFrontEnds.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"
#include "profiles/VProfileRepresentations.h"

namespace {

constexpr const char* kNotSerializable = "bad profiles... not serializable";
constexpr int kLogError = 2;
constexpr int kLogFatal = 6;
constexpr int kLogErrorFlood = 130;
constexpr const char* kMasterIdentsFile = "MasterControlIdents.plist";
constexpr const char* kLayerIdentsFile = "LayerControlIdents.plist";
constexpr const char* kSweepraDualType = "Zelo Master Sweepra Dual";
constexpr const char* kSweepraDualQuickPatch = "Tolvane Lighting/ZEloV3/Dual Output - Dual Sweepra";
// Root used by the legacy layer and master matchers when an entry has no VProfileRoot text. It
// ends in a dash because component names are appended to it directly.
constexpr const char* kLegacyRoot = "Tolvane Lighting-ZEloV3-";

// Console-library log lines, through the console log front end.
template <typename... Args>
void LibLog(int kind, const char* format, const Args&... args) {
  // The finished text goes in as an argument of "%s", not as the format, so a percent sign inside
  // a profile name is not read as a conversion.
  VLogPrintf(kind, "%s", StringWithFormat(format, args...).c_str());
}

bool startsWith(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool contains(const std::string& s, std::string_view p) {
  return s.find(p) != std::string::npos;
}
std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative char
  // values, which bytes above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && lower(a) == lower(b);
}
bool containsNoCase(const std::string& s, const std::string& p) {
  return contains(lower(s), lower(p));
}

// Integer of a number value; 0 for a missing or wrongly typed one.
int64_t intOf(const zelo::Value& v) {
  return v.isNumber() || v.isBool() ? v.intValue() : 0;
}
// Integer of a decimal key text: "" or text without digits reads 0.
int64_t keyValue(const std::string& key) {
  size_t i = 0;
  bool negative = false;
  if (i < key.size() && (key[i] == '-' || key[i] == '+')) negative = key[i++] == '-';
  int64_t n = 0;
  for (; i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])); ++i) {
    // n is at most INT32_MAX before this step, so the product fits in 64 bits. The break stops the
    // scan at the first larger value, which means an overlong key returns a prefix above INT32_MAX
    // and not its full number.
    n = n * 10 + (key[i] - '0');
    if (n > INT32_MAX) break;
  }
  return negative ? -n : n;
}

// Declared ahead because describeDict and describe call each other for nested values.
std::string describe(const zelo::Value& v);
std::string describeDict(const zelo::Dictionary& d) {
  std::string s = "{";
  for (const auto& [k, v] : d) s += " " + k + " = " + describe(v) + ";";
  return s + " }";
}
std::string describe(const zelo::Value& v) {
  switch (v.type()) {
    case zelo::Value::Type::String:
      return "\"" + v.stringValue() + "\"";
    case zelo::Value::Type::Integer:
    case zelo::Value::Type::Boolean:
      return std::to_string(v.intValue());
    case zelo::Value::Type::Real:
      return std::to_string(v.doubleValue());
    case zelo::Value::Type::Data:
      return "<" + std::to_string(v.asData()->size()) + " bytes>";
    case zelo::Value::Type::Dictionary:
      return describeDict(*v.asDictionary());
    case zelo::Value::Type::Array: {
      std::string s = "(";
      for (const zelo::Value& e : *v.asArray()) s += " " + describe(e) + ",";
      return s + " )";
    }
    default:
      return "(null)";
  }
}
std::string describe(const ZvNodeRef& n) {
  return n ? describe(n->ToValue()) : "(null)";
}

// The deep copy the matchers work on; throws when it is no property list.
zelo::Value deepCopy(const zelo::Value& v) {
  auto copy = zelo::MutableCopyDeepPropertyList(v);
  if (!copy) throw std::runtime_error(kNotSerializable);
  return std::move(*copy);
}

// Copies the raw memory of the entry, padding included. getVParamInfo reads the same layout back,
// so a change to ProfileParamEntry also changes what stored library data means.
zelo::Data infoBytes(const ProfileParamEntry& info) {
  const auto* p = reinterpret_cast<const uint8_t*>(&info);
  return zelo::Data(p, p + sizeof info);
}

// Appends a dictionary, text or the elements of an array, depth first.
void flatten(const ZvNodeRef& n, std::vector<ZvNodeRef>& out) {
  if (!n) return;
  if (n->isDict() || n->isText()) {
    out.push_back(n);
  } else if (n->isArray()) {
    for (const ZvNodeRef& e : n->items) flatten(e, out);
  } else {
    LibLog(kLogFatal, "profile not mutable");
  }
}

// The list itself is new although its elements are shared: adding or removing items here leaves
// the original group as it was.
ZvNodeRef flatList(const ZvNodeRef& group) {
  ZvNodeRef list = ZvNode::NewArray();
  flatten(group, list->items);
  return list;
}

// Tab name of a group and whether it is a tab.
std::pair<std::string, bool> tabName(const ZvNodeRef& flat) {
  std::string name;
  for (const ZvNodeRef& e : flat->items) {
    if (!e->isText()) continue;
    if (e->text == ".Tab") return {name, true};
    if (!startsWith(e->text, ".")) name = e->text;
  }
  return {name, false};
}

// Compares node pointers, not contents: two dictionaries with equal keys and values still count as
// different items. eraseItem works by the same identity.
bool holds(const ZvNodeRef& list, const ZvNodeRef& item) {
  return list && std::find(list->items.begin(), list->items.end(), item) != list->items.end();
}

void eraseItem(const ZvNodeRef& list, const ZvNodeRef& item) {
  auto& v = list->items;
  v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

ZvNodeRef groupNamed(std::initializer_list<const char*> texts) {
  ZvNodeRef g = ZvNode::NewArray();
  for (const char* t : texts) g->items.push_back(ZvNode::NewText(t));
  return g;
}

// An index beyond the end is clamped, so the item is appended. Callers rely on this when they
// count positions onward from a group near the end of the list.
void insertAt(const ZvNodeRef& list, size_t index, const ZvNodeRef& item) {
  auto& v = list->items;
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(std::min(index, v.size())), item);
}

// The console parameters of a profile in the order of its `params` table.
std::vector<std::shared_ptr<VProfileParam>> paramsOf(VProfile& profile) {
  std::vector<std::shared_ptr<VProfileParam>> list;
  for (const auto& [name, p] : profile.DeviceInfo().params)
    if (p) list.push_back(p);
  return list;
}

uint16_t channelCount(const VProfile& profile) {
  return profile.mLumPInfo.totalDmxChannels;
}

zelo::Value matchInfo(const std::string& key, int channels, int parentOffset,
                      std::optional<int> channelOffset) {
  zelo::Dictionary d{{"VProfileName", key}, {"dmxChannelCount", channels}, {"parentDmxOffset", parentOffset}};
  if (channelOffset) d["vChannelOffset"] = *channelOffset;
  return zelo::Value(std::move(d));
}

// The matchers call this once per parameter with the dictionary of the whole component. Skipping
// equal dictionaries leaves one entry per component placement.
void addMatchInfo(zelo::Array& list, const zelo::Value& d) {
  if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
}

}  // namespace

// --- ZvNode -------------------------------------------------------------------

ZvNodeRef ZvNode::FromValue(const zelo::Value& v) {
  auto n = std::make_shared<ZvNode>();
  if (const zelo::Dictionary* d = v.asDictionary()) {
    n->kind = Kind::Dict;
    n->dict = *d;
  } else if (const zelo::Array* a = v.asArray()) {
    n->kind = Kind::Array;
    for (const zelo::Value& e : *a) n->items.push_back(FromValue(e));
  } else if (const std::string* s = v.asString()) {
    n->kind = Kind::Text;
    n->text = *s;
  } else {
    n->other = v;
  }
  return n;
}

zelo::Value ZvNode::ToValue() const {
  switch (kind) {
    case Kind::Dict:
      return zelo::Value(dict);
    case Kind::Array: {
      zelo::Array a;
      for (const ZvNodeRef& e : items) a.push_back(e->ToValue());
      return zelo::Value(std::move(a));
    }
    case Kind::Text:
      return zelo::Value(text);
    default:
      return other;
  }
}

// A missing key reads as the null value, so callers can test the type without checking for
// presence. The result refers to the stored value; copy it before setting the same key.
const zelo::Value& ZvNode::get(const char* key) const {
  auto it = dict.find(key);
  return it == dict.end() ? zelo::Value::null() : it->second;
}

// --- Library ------------------------------------------------------------------

ZVProfiles& ZVProfiles::instance() {
  static ZVProfiles library{std::filesystem::path(zelo::ApplicationResourcesPath())};
  return library;
}

ZVProfiles::ZVProfiles(std::filesystem::path resourcesFolder, RefPtr<VConsoleProfiles> store)
    : resources_(std::move(resourcesFolder)), store_(std::move(store)) {}

ZVProfiles::~ZVProfiles() = default;

// Asks for the shared store on each call when none was supplied, so the shared store is never kept
// here. The result can be null, which callers check.
RefPtr<VConsoleProfiles> ZVProfiles::store() const {
  return store_ ? store_ : VConsoleProfiles::Shared();
}

// An empty result covers three cases alike: no store, no such profile, and a profile that cannot
// be built. Only VProfileError is caught; other exceptions pass through to the caller.
RefPtr<VProfile> ZVProfiles::findProfile(const std::string& key) const {
  RefPtr<VConsoleProfiles> s = store();
  if (!s) return {};
  try {
    return s->ProfileForFixtureID(key, VConsoleProfiles::kAskPatchFirst);
  } catch (const VProfileError& e) {
    // A blob the store holds but cannot build counts as a missing profile.
    LibLog(kLogError, "Profile %@ cannot be built (error %d)", key, int(e.code));
    return {};
  }
}

// Output masters and global masters share one registry and thus one range of idents. A null result
// means the fixture kind has no registry, in which case setControlIdent keeps the ID the library
// entry already carries.
ZVProfiles::Registry* ZVProfiles::registryFor(int32_t zvFixId) {
  if (zvFixId == kZvFixIdOutputMaster || zvFixId == kZvFixIdGlobalMaster) return &master_;
  if (zvFixId == kZvFixIdLayer) return &layer_;
  return nullptr;
}

const ZVProfiles::Registry* ZVProfiles::registryFor(int32_t zvFixId) const {
  return const_cast<ZVProfiles*>(this)->registryFor(zvFixId);
}

// Sorts by number, not by text, so "2" comes before "10". Keys that read 0 or below compare as
// equal to each other, and the stable sort leaves them in map order at the end. The order matters
// because setControlIdent resolves ties by it.
std::vector<std::string> ZVProfiles::keyOrder(const Registry& r) {
  std::vector<std::string> keys;
  for (const auto& [k, e] : r.idents) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    const int64_t x = keyValue(a), y = keyValue(b);
    if ((x <= 0) != (y <= 0)) return x > 0;  // keys of 0 or below go last
    return x > 0 && x < y;
  });
  return keys;
}

// Rebuilds the name index and the decoded ranges from the entry dictionaries, which are the source
// of truth. It must run after an entry is added, since lookups by name and by range see only what
// is derived here. Keys under one name stay in the order of keyOrder.
void ZVProfiles::rebuildNames(Registry& r) {
  r.names.clear();
  for (const std::string& key : keyOrder(r)) {
    RegistryEntry& e = r.idents[key];
    e.decoded.reset();
    if (const zelo::Dictionary* d = e.dict.asDictionary()) {
      e.decoded = decodedValueRanges(*d);
      r.names[e.dict["Name"].stringValue()].push_back(key);
      const int64_t id = intOf(e.dict["ID"]);
      // The maximum only ever rises, across both registries and across repeated rebuilds. An ID
      // that does not fit in 32 bits is ignored, so the narrowing cast loses nothing.
      if (id > maxControlIdent_ && id <= INT32_MAX) maxControlIdent_ = static_cast<int32_t>(id);
    }
  }
}

void ZVProfiles::updateControlIdents() {
  if (!identsLoaded_) {
    // Set before reading, so a missing or unreadable file is reported once and not tried again.
    // Later calls skip the files and only rebuild the indexes, which keeps idents added since the
    // load.
    identsLoaded_ = true;
    const auto load = [&](const char* file, Registry& r) {
      const std::filesystem::path path = resources_ / file;
      auto plist = zelo::readPropertyListFile(path);
      if (!plist || !plist->isDictionary()) {
        LibLog(kLogError, "ERROR: control ident registry %@ missing or unreadable", path.string());
        return;
      }
      for (const auto& [key, entry] : *plist->asDictionary())
        if (entry.isDictionary()) r.idents[key].dict = entry;
    };
    load(kMasterIdentsFile, master_);
    load(kLayerIdentsFile, layer_);
  }
  rebuildNames(master_);
  rebuildNames(layer_);
}

// Works on a deep copy and stores it as tempUpdatedProfiles_ only at the end, so the caller's
// value stays untouched and an exception on the way leaves the previous result in place. Throws
// when the library is no property list or no dictionary.
void ZVProfiles::setupTempProfiles(const zelo::Value& fixtureLibrary) {
  updateControlIdents();
  zelo::Value library = deepCopy(fixtureLibrary);
  if (!library.isDictionary()) throw std::runtime_error(kNotSerializable);
  // The dual variant is derived from the master entry before the keys are collected, so the loop
  // below matches it too. Its Type begins with "Zelo Master" and its patch name contains "ZEloV3",
  // which sends it to the legacy master matcher.
  if (const zelo::Value* master = library.find("Zelo Master"); master && master->isDictionary()) {
    zelo::Value derived = deepCopy(*master);
    derived.set("DefaultQuickPatchName", kSweepraDualQuickPatch);
    derived.set("Type", kSweepraDualType);
    library.set(kSweepraDualType, std::move(derived));
  }
  // The keys are gathered first because the loop replaces entries of the same dictionary while it
  // runs.
  std::vector<std::string> keys;
  for (const auto& [k, v] : *library.asDictionary()) keys.push_back(k);
  for (const std::string& key : keys) {
    const zelo::Value entry = library[key];
    if (!entry.isDictionary() || !entry.contains("Type")) continue;
    const std::string q = entry["DefaultQuickPatchName"].stringValue();
    // "ZEloV4", or another "ZEloV" name without "ZEloV3", selects the current matcher. A name with
    // "ZEloV3", or with no "ZEloV" at all, selects the legacy one.
    const bool current = contains(q, "ZEloV4") || (contains(q, "ZEloV") && !contains(q, "ZEloV3"));
    matchingZeloV4_ = current;
    std::optional<zelo::Value> matched =
        current ? matchVProfile(entry, q) : deprecated_matchVProfile(entry, q);
    // No result means the entry could not or need not be matched; the library then keeps it as it
    // was.
    if (matched) library.set(key, std::move(*matched));
  }
  tempUpdatedProfiles_ = std::move(library);
}

// Drops the matched library whether or not the store is reloaded, since it was derived from the
// store's profiles. setupTempProfiles has to run again to fill it.
void ZVProfiles::updateConsoleProfiles(bool reload) {
  if (reload) {
    if (RefPtr<VConsoleProfiles> s = store()) s->Reload(false);
  }
  tempUpdatedProfiles_.reset();
}

// --- Lookups ------------------------------------------------------------------

std::string ZVProfiles::getVProfileComponentName(const zelo::Dictionary& d) {
  auto it = d.find("VProfileDict");
  if (it == d.end()) return "";
  const std::string name = it->second["VProfileName"].stringValue();
  const size_t dash = name.rfind('-');
  return dash == std::string::npos ? name : name.substr(dash + 1);
}

// An entry may carry a second profile dictionary for the newer generation, so a registry entry
// matches when either of its component names equals the given one.
bool ZVProfiles::isComponentMatch(const std::string& name, const zelo::Dictionary& d) {
  if (name == getVProfileComponentName(d)) return true;
  auto it = d.find("VProfileDict_V4");
  if (it == d.end()) return false;
  const std::string v4 = it->second["VProfileName"].stringValue();
  const size_t dash = v4.rfind('-');
  return name == (dash == std::string::npos ? v4 : v4.substr(dash + 1));
}

// Reverses what update stores under valueRanges: decompress first, then unarchive. Missing,
// wrongly typed or undecompressible data yields no ranges, and scoring then simply skips the range
// comparison.
std::optional<VProfileValueRanges> ZVProfiles::decodedValueRanges(const zelo::Dictionary& d) {
  auto it = d.find("valueRanges");
  if (it == d.end() || !it->second.isData()) return std::nullopt;
  auto raw = zelo::decompress(*it->second.asData());
  if (!raw) return std::nullopt;
  return UnarchiveValueRanges(*raw);
}

void ZVProfiles::getVParamInfo(ProfileParamEntry* out, const zelo::Dictionary& d) {
  if (!out) return;
  *out = ProfileParamEntry{};
  auto it = d.find("mEncoderSensitivity");
  if (it == d.end() || !it->second.isData()) return;
  const zelo::Data& bytes = *it->second.asData();
  if (bytes.size() != sizeof *out) LibLog(kLogFatal, "bad ParamInfo length in profile!");
  std::memcpy(out, bytes.data(), std::min(bytes.size(), sizeof *out));
}

std::optional<std::string> ZVProfiles::nameForControlIdent(int32_t ident, int32_t zvFixId) const {
  auto d = zvProfileDictForControlIdent(ident, zvFixId);
  if (!d) return std::nullopt;
  return (*d)["Name"].stringValue();
}

// Looks the entry up by its key, the plain decimal text of the ident, and not by its ID field. The
// dictionary is returned as a copy, so changing it does not change the registry.
std::optional<zelo::Value> ZVProfiles::zvProfileDictForControlIdent(int32_t ident, int32_t zvFixId) const {
  const Registry* r = registryFor(zvFixId);
  if (!r) return std::nullopt;
  auto it = r->idents.find(std::to_string(ident));
  if (it == r->idents.end()) return std::nullopt;
  return it->second.dict;
}

std::map<std::string, zelo::Value> ZVProfiles::registry(int32_t zvFixId) const {
  std::map<std::string, zelo::Value> out;
  if (const Registry* r = registryFor(zvFixId))
    for (const auto& [k, e] : r->idents) out[k] = e.dict;
  return out;
}

// Searches depth first and returns the innermost array that directly holds the named dictionary,
// with the dictionary itself in `found`. The first hit wins. On a miss `found` is left unchanged,
// so callers start with an empty reference.
ZvNodeRef ZVProfiles::findGroupForParam(const std::string& name, const ZvNodeRef& groups, ZvNodeRef* found) {
  if (!groups || !groups->isArray()) return nullptr;
  for (const ZvNodeRef& e : groups->items) {
    if (e->isArray()) {
      if (ZvNodeRef g = findGroupForParam(name, e, found)) return g;
    } else if (e->isDict() && e->get("Name").isString() && e->get("Name").stringValue() == name) {
      if (found) *found = e;
      return groups;
    }
  }
  return nullptr;
}

// Returns the array that holds the text directly, at whatever position, which can be the outermost
// list itself. Elements are tried in order, so a nested group that stands before a matching text
// is searched first.
ZvNodeRef ZVProfiles::findGroupByName(const std::string& name, const ZvNodeRef& groups) {
  if (!groups || !groups->isArray()) return nullptr;
  for (const ZvNodeRef& e : groups->items) {
    if (e->isText() && e->text == name) return groups;
    if (e->isArray())
      if (ZvNodeRef g = findGroupByName(name, e)) return g;
  }
  return nullptr;
}

// --- One parameter entry ------------------------------------------------------

void ZVProfiles::setControlIdent(const ZvNodeRef& e, const VProfileParam* q) {
  // Writes the ident and records it for this profile. The repetition index is written only when it
  // is not 0, so its absence means the first or only repetition.
  const auto store = [&](int64_t ident) {
    if (duplicateGroupIndex_ != 0) e->set("DuplicateGroupIndex", duplicateGroupIndex_);
    currentMatchedIdents_.insert(ident);
    e->set("ID", ident);
  };
  const std::string name = e->get("Name").stringValue();
  Registry* reg = registryFor(matchingZvFixId_);
  if (!reg) {
    const int64_t ident = intOf(e->get("ID"));
    // Without a registry nothing can supply an ident, so an ID of 0 and an ID already used in this
    // profile are both logged, and the entry is left as it is.
    if (ident == 0) {
      LibLog(kLogError, "Missing ID for %@ in Profile %@", name, describe(e->get("VProfileDict")));
      return;
    }
    if (currentMatchedIdents_.count(ident)) {
      LibLog(kLogError, "Duplicate ID %d for %@ in Profile %@", int(ident), name,
             describe(e->get("VProfileDict")));
      return;
    }
    store(ident);
    return;
  }

  const std::string cn = getVProfileComponentName(e->dict);
  // The length test keeps the subtraction from wrapping; "Spot Light" has exactly 10 characters.
  // Such entries take their one-based DMX address as ident, so the registry is not consulted for
  // them.
  if (cn.size() >= 10 && cn.compare(cn.size() - 10, 10, "Spot Light") == 0) {
    store(intOf(e->get("DmxAddressOneBased")));
    return;
  }

  // The registry entries of this name, of this component and repetition.
  std::optional<int64_t> chosen;
  if (auto it = reg->names.find(name); it != reg->names.end()) {
    for (const std::string& key : it->second) {
      const zelo::Value& c = reg->idents[key].dict;
      if (!contains(cn, getVProfileComponentName(*c.asDictionary()))) continue;
      if (intOf(c["DuplicateGroupIndex"]) != duplicateGroupIndex_) continue;
      std::optional<int64_t> r;
      if (c.contains("ID")) r = intOf(c["ID"]);
      // An ident already given out in this profile is not used twice, unless the entry carries
      // that very ident from before.
      if (r && currentMatchedIdents_.count(*r) && intOf(e->get("ID")) != *r) r.reset();
      // Candidates run in key order and the last one that passes the filters decides. If it offers
      // no usable ident, the choice falls through to scoring.
      chosen = r;
    }
  }
  if (chosen) {
    store(*chosen);
    return;
  }

  // Scoring by shared value ranges, names and place.
  const std::vector<std::string> order = keyOrder(*reg);
  // Starting below every possible score lets the first candidate be taken. The comparison further
  // down is strict, so among equal scores the candidate earliest in key order stays.
  int bestScore = INT_MIN;
  const RegistryEntry* best = nullptr;
  for (const std::string& key : order) {
    const RegistryEntry& c = reg->idents[key];
    const zelo::Dictionary& cd = *c.dict.asDictionary();
    if (intOf(c.dict["DuplicateGroupIndex"]) != duplicateGroupIndex_) continue;
    // For a repeated component the component name must fit exactly; otherwise parameters with the
    // same name in different components could share an ident.
    if (duplicateGroupIndex_ != 0 && !isComponentMatch(cn, cd)) continue;
    int score = 0;
    if (q && c.decoded)
      for (const auto& mine : q->valueRanges)
        for (const auto& theirs : *c.decoded)
          if (mine && theirs && mine->globalID == theirs->globalID)
            score += contains(mine->globalID, "volume") ? 2 : 1;
    if (equalNoCase(c.dict["Name"].stringValue(), name)) score += 2;
    if (const zelo::Value* legacy = c.dict.find("LegacyName")) {
      if (equalNoCase(legacy->stringValue(), name)) score += 2;
      if (equalNoCase(legacy->stringValue(), e->get("LegacyName").stringValue())) score += 2;
    }
    if (const zelo::Value* v4 = c.dict.find("V4Name"))
      if (equalNoCase(v4->stringValue(), name)) score += 10;
    // The component bonus applies only when something else already matched, so the right component
    // alone never selects an entry. Example: one shared "volume" range gives 2, an equal name adds
    // 2, and the same component at the same address adds 11, for 15 in total.
    if (score > 0 && isComponentMatch(cn, cd))
      score += intOf(c.dict["DmxAddressOneBased"]) == intOf(e->get("DmxAddressOneBased")) ? 11 : 10;
    if (score > bestScore) {
      bestScore = score;
      best = &c;
    }
  }
  // A single shared range that is not a volume scores 1 and is too weak by itself; an equal name
  // scores 2 and is enough.
  if (best && bestScore >= 2) {
    store(intOf(best->dict["ID"]));
    return;
  }

  // A new ident: one above the highest key (keys of 0 or below count as 0).
  int64_t highest = 0;
  // With keys "3", "12" and "0" the highest is 12 and the new ident is 13. The numeric value of
  // the keys counts here, not the ID fields.
  for (const auto& [key, c] : reg->idents) highest = std::max(highest, keyValue(key));
  const int64_t ident = highest + 1;
  // Set before the entry is copied, so the registry copy also carries the repetition index.
  // Without it, a later lookup for the same repetition would reject the copy.
  if (duplicateGroupIndex_ != 0) e->set("DuplicateGroupIndex", duplicateGroupIndex_);
  zelo::Value copy(e->dict);
  copy.set("ID", ident);
  reg->idents[std::to_string(ident)].dict = std::move(copy);
  // Refreshes the name index at once, so the next entry with this name and component can find the
  // new ident.
  updateControlIdents();
  store(ident);
}

// Writes everything the console parameter determines into a library entry and then assigns its
// ident. DmxAddressOneBased must be set beforehand, because it decides how the two channels of a
// library and file pair are told apart. A parameter with a timing channel also creates or
// refreshes a second, hidden entry in the same group.
void ZVProfiles::update(const ZvNodeRef& e, const VProfileParam& q, const zelo::Value& d) {
  // When the caller has set no group, the entry is looked for in the flat tab lists, and the tree
  // group stored in the same slot is used. Insertions must go to the tree group, since a flat list
  // is not written back.
  if (!currentGroup_)
    for (int i = 0; i < kLegacyTabSlots; ++i)
      if (holds(flatGroups_[i], e)) currentGroup_ = groupInProfile_[i];

  const ProfileParamEntry& info = q.Info();
  e->set("VDefault", int(info.mHomeVal));
  if (info.mParamFlags & kParamFlagSnap) e->set("Snap", 1);
  if (auto archive = ArchiveValueRanges(q.valueRanges)) {
    if (auto packed = zelo::compress(*archive)) e->set("valueRanges", zelo::Value(std::move(*packed)));
  } else {
    LibLog(kLogError, "ERROR: value ranges of %@ cannot be archived", q.longLabel);
  }
  // Must come before setControlIdent, which reads the component name from this dictionary.
  e->set("VProfileDict", d);

  const std::string label = q.longLabel;
  const int64_t type = intOf(e->get("Type"));
  const int64_t addr = intOf(e->get("DmxAddressOneBased"));
  // Channel offsets count from 0 and addresses from 1. Offset 4 in a component placed at 40 gives
  // address 45.
  const int64_t own = parentDmxOffset_ + info.mDmxChannelOffset + 1;
  const auto takeLabels = [&] {
    e->set("Name", label);
    e->set("encoderLabel", q.encoderLabel);
    e->set("mEncoderSensitivity", infoBytes(info));
  };
  // Such an entry spans two channels under one address. With the entry at 45, the parameter whose
  // own address is 45 supplies the labels, and the one at 46 only adds ParamInfo2, so the second
  // channel does not rename the entry.
  if (type == kLibParamTypeLibraryFile) {
    if (addr == own) {
      takeLabels();
    } else if (addr == own - 1) {
      e->set("ParamInfo2", infoBytes(info));
    } else {
      LibLog(kLogErrorFlood, "lib/file dmx address mismatch.  FixtureLibrary.plist does not match VProfile");
    }
  } else {
    takeLabels();
    // Only types 0 to 2 are chosen anew from the channel width; a missing type reads 0 and is
    // included. Higher types keep the meaning the library gave them.
    if (type >= 0 && type <= 2)
      e->set("Type", (info.mParamFlags & kParamFlag16Bit) ? kLibParamType16Bit : kLibParamType8Bit);
  }

  const zelo::Value* profileName = d.find("VProfileName");
  const bool notV3 = profileName && !contains(profileName->stringValue(), "ZEloV3");
  bool reserved = false;
  // Outside the "ZEloV3" profiles this parameter is kept as a hidden placeholder. The label moves
  // to LegacyName so that scoring can still connect it with its registry entry, and this must
  // happen before the ident is chosen from the name.
  if (startsWith(label, "Object xFade") && notV3) {
    e->set("LegacyName", label);
    e->set("Name", "Reserved");
    e->set(".Hidden", 1);
    reserved = true;
  }

  setControlIdent(e, &q);

  if (info.mExtraCode != kParamExtraTimingChannel) return;
  if (!currentGroup_) LibLog(kLogError, "Profile group not found for %@", describe(e));
  e->set("Snap", 1);
  std::string timingName = "xFade Time";
  if (startsWith(label, "Obj")) {
    timingName = "Object xFade Time";
    if (notV3) reserved = true;
  }
  // The extra value is the zero-based channel of the fade time within the component: value 7 in a
  // component at 40 gives address 48.
  const int64_t timingAddr = int64_t(info.mExtraValue) + parentDmxOffset_ + 1;

  ZvNodeRef timing;
  if (currentGroup_)
    for (const ZvNodeRef& x : currentGroup_->items)
      if (x->isDict() && x->has("DmxAddressOneBased") && intOf(x->get("DmxAddressOneBased")) == timingAddr) {
        timing = x;
        break;
      }
  // Remembered before the entry is created, because only a new entry has to be inserted at the
  // end. An entry found at this address stays in place and is overwritten, even when its type
  // conflict was logged.
  const bool isNew = !timing;
  if (timing && intOf(timing->get("Type")) != kLibParamTypeTiming)
    LibLog(kLogError, "Profile timing channel conflict.  %@", describe(timing));
  if (!timing) timing = ZvNode::NewDict();
  timing->set("VProfileDict", d);
  timing->set("DmxAddressOneBased", timingAddr);
  timing->set("Type", kLibParamTypeTiming);
  timing->set("mEncoderSensitivity", infoBytes(info));
  timing->set("Name", timingName);
  timing->set(".Hidden", 1);
  if (reserved) {
    timing->set("Name", "Reserved2");
    timing->set("LegacyName", timingName);
  }
  setControlIdent(timing, nullptr);

  if (!isNew) return;
  if (!currentGroup_) {
    LibLog(kLogError, "Profile group not found for %@", describe(timing));
    return;
  }
  auto& items = currentGroup_->items;
  // The time is placed directly before the first entry whose name contains "Fade Type". Without
  // such an entry the search returns the end, and the time is appended.
  auto at = std::find_if(items.begin(), items.end(), [](const ZvNodeRef& x) {
    return x->isDict() && containsNoCase(x->get("Name").stringValue(), "Fade Type");
  });
  items.insert(at, timing);
}

// Without an entry a new one is created and appended to the current group; otherwise the given
// entry is readdressed. The address is set before update runs because update compares against it.
ZvNodeRef ZVProfiles::addVProfileParam(const VProfileParam& q, const zelo::Value& d, ZvNodeRef e) {
  if (!e) {
    e = ZvNode::NewDict();
    if (currentGroup_) currentGroup_->items.push_back(e);
  }
  e->set("DmxAddressOneBased", int64_t(q.Info().mDmxChannelOffset) + parentDmxOffset_ + 1);
  if (!currentGroup_) LibLog(kLogError, "Profile group not found for %@", describe(e));
  update(e, q, d);
  if (matchingZeloV4_ || !currentGroup_) return e;

  // The previous generation keeps a group ordered by ident (by address
  // inside repeated components), opacity first.
  auto& items = currentGroup_->items;
  // Finds the first entry with a larger key and moves the new one in front of it. With idents 5, 9
  // and 14 in the group, ident 12 lands before 14. Opacity entries are skipped, so nothing is
  // sorted ahead of them.
  for (size_t i = 0; i < items.size(); ++i) {
    const ZvNodeRef& x = items[i];
    if (x == e || !x->isDict() || contains(x->get("Name").stringValue(), "pacity")) continue;
    const bool byAddress = intOf(x->get("DuplicateGroupIndex")) != 0;
    const char* key = byAddress ? "DmxAddressOneBased" : "ID";
    if (intOf(e->get(key)) < intOf(x->get(key))) {
      // A copy of the reference is needed: x refers to a slot of the vector, and erasing the entry
      // can shift other nodes through that slot.
      ZvNodeRef anchor = x;
      eraseItem(currentGroup_, e);
      items.insert(std::find(items.begin(), items.end(), anchor), e);
      break;
    }
  }
  // Leaving out the first letter matches both "Opacity" and "opacity".
  if (contains(e->get("Name").stringValue(), "pacity")) {
    eraseItem(currentGroup_, e);
    items.insert(items.begin(), e);
  }
  return e;
}

// Replaces a plain entry with a copy of the library's custom entry of the same name. On a layer,
// "Texture" gets no entry of its own: it updates the existing "Library" entry, which stands for
// both channels. False means nothing was changed, and the caller then falls back to
// addVProfileParam.
bool ZVProfiles::mergeWithCustomParameters(const ZvNodeRef& custom, const VProfileParam& q,
                                           const zelo::Value& d, const ZvNodeRef& e) {
  const std::string name = e->get("Name").stringValue();
  const bool layer = matchingZvFixId_ == kZvFixIdLayer;
  const bool texture = layer && name == "Texture";
  const bool library = layer && name == "Library";
  ZvNodeRef cp;
  if (!findGroupForParam(texture || library ? "Library" : name, custom, &cp) || !cp) return false;
  // Copied so that the custom list keeps its own node, which still has to carry the mark that it
  // was used.
  ZvNodeRef copy = ZvNode::FromValue(cp->ToValue());
  if (e->has(".Hidden")) copy->set(".Hidden", e->get(".Hidden"));
  ZvNodeRef target;
  if (!texture) {
    if (!currentGroup_) return false;
    auto& items = currentGroup_->items;
    items.insert(std::find(items.begin(), items.end(), e), copy);
    copy->set("DmxAddressOneBased", int64_t(q.Info().mDmxChannelOffset) + parentDmxOffset_ + 1);
    target = copy;
  } else {
    if (!currentGroup_) return false;
    for (const ZvNodeRef& x : currentGroup_->items)
      if (x->isDict() && x->get("Name").stringValue() == "Library") {
        target = x;
        break;
      }
    if (!target) return false;
  }
  update(target, q, d);
  eraseItem(currentGroup_, e);
  // The mark goes on the custom original, not on the copy in the profile.
  // finishMergingCustomParameters skips marked entries and treats the others as left over.
  cp->set("sanity_mergeWithCustomParameters", "1");
  return true;
}

// Returns true on failure. A leftover custom entry with a DMX address means the console profile
// lacks that parameter and is an error; one without an address is only for display and is appended
// to the group of the same name. The walk goes on after a failure so that each problem is logged.
bool ZVProfiles::finishMergingCustomParameters(const ZvNodeRef& custom, const ZvNodeRef& groups) {
  bool failed = false;
  std::string groupName;
  bool haveGroupName = false;
  for (size_t i = 0; i < custom->items.size(); ++i) {
    const ZvNodeRef& x = custom->items[i];
    if (x->isDict()) {
      if (x->has("sanity_mergeWithCustomParameters")) continue;
      const std::string name = x->get("Name").stringValue();
      if (x->has("DmxAddressOneBased")) {
        LibLog(kLogFatal, "ERROR: unmatched profile custom parameter '%@'", name);
        failed = true;
      } else {
        currentGroup_ = haveGroupName ? findGroupByName(groupName, groups) : nullptr;
        if (!currentGroup_) {
          LibLog(kLogFatal, "ERROR: no group for custom parameter '%@'", name);
          failed = true;
        } else {
          currentGroup_->items.push_back(x);
        }
      }
    } else if (x->isArray()) {
      failed |= finishMergingCustomParameters(x, groups);
    } else if (x->isText() && i == 0) {
      groupName = x->text;
      haveGroupName = true;
    }
  }
  return failed;
}

// Runs at the start of both matchers. Idents must be unique only within one profile, so a set
// carried over would reject valid ones, and old tab slots would direct entries into the tree of
// the previous profile.
void ZVProfiles::resetForNextProfile() {
  flatGroups_.fill(nullptr);
  groupInProfile_.fill(nullptr);
  currentGroup_ = nullptr;
  currentMatchedIdents_.clear();
  duplicateGroupIndex_ = 0;
}

// --- Current matcher ----------------------------------------------------------

std::optional<zelo::Value> ZVProfiles::matchVProfile(const zelo::Value& p, const std::string& n) {
  resetForNextProfile();
  // The presence of match info shows that the entry was already matched, so it is not processed a
  // second time.
  if (p["VProfileMatchInfo"].isArray()) return std::nullopt;
  zelo::Value r = deepCopy(p);
  zelo::Array mi;

  RefPtr<VConsoleProfiles> s = store();
  std::shared_ptr<VQuickPatch> qp = s ? s->QuickPatchForFixtureID(n) : VQuickPatch::QuickPatch();
  std::shared_ptr<VQuickPatchDevice> device =
      s ? s->QuickPatchDeviceForFixtureID(n) : VQuickPatchDevice::Device();
  if (qp->Empty() || device->Empty()) {
    LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@", n);
    return std::nullopt;
  }

  const std::string type = r["Type"].stringValue();
  // Each element is one slot that a component of the patch has to fill. The repeated "Pro Light"
  // elements are separate slots, told apart by position.
  std::vector<std::string> expected;
  if (startsWith(type, "Zelo Global Master")) {
    matchingZvFixId_ = kZvFixIdGlobalMaster;
    expected = {"Master"};
    if (!contains(n, "Pimsy")) expected.insert(expected.end(), 5, "Pro Light");
  } else if (startsWith(type, "Zelo Master")) {
    matchingZvFixId_ = kZvFixIdOutputMaster;
    expected = {"Camera", "Shutter", "Keystone"};
  } else if (startsWith(type, "Zelo Layer")) {
    matchingZvFixId_ = kZvFixIdLayer;
    expected = {"Texture", "Effects"};
  } else {
    matchingZvFixId_ = 0;
  }

  if (!r["VProfileRoot"].isString()) return std::nullopt;
  const std::string root = r["VProfileRoot"].stringValue();
  ZvNodeRef params = r["Parameters"].isArray() ? ZvNode::FromValue(r["Parameters"]) : ZvNode::NewArray();
  ZvNodeRef custom;
  if (r["CustomParameters"].isArray()) custom = ZvNode::FromValue(r["CustomParameters"]);
  r.remove("CustomParameters");

  std::set<size_t> matched;
  int64_t base = -1;
  size_t processed = 0;
  int64_t channels = 0;
  for (const auto& c : device->components) {
    if (processed == expected.size()) break;
    duplicateGroupIndex_ = 0;
    std::optional<size_t> taken;
    for (size_t k = 0; k < expected.size(); ++k) {
      if (!contains(c->option, expected[k])) continue;
      // Slots already filled with the same text are counted as repetitions. The third "Pro Light"
      // passes two filled slots, gets index 2 and takes the third; once all five are filled, a
      // further one is skipped.
      if (matched.count(k)) {
        ++duplicateGroupIndex_;
        continue;
      }
      taken = k;
      break;
    }
    if (!taken) continue;
    matched.insert(*taken);
    // The component of the first expected slot defines the origin. With "Camera" at 10, a
    // component at 34 gets a parent offset of 24.
    if (std::find(expected.begin(), expected.end(), expected[*taken]) - expected.begin() == 0)
      base = c->dmxOffset;
    const std::string key = root + c->option;
    RefPtr<VProfile> v = findProfile(key);
    ++processed;
    if (!v) {
      LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@ %@", n, key);
      continue;
    }
    parentDmxOffset_ = static_cast<int32_t>(c->dmxOffset - base);
    const int count = channelCount(*v);
    // Uses the furthest end and not a sum, so the order of components and gaps between them do not
    // matter. A component at 24 with 16 channels needs at least 40.
    channels = std::max<int64_t>(channels, parentDmxOffset_ + count);
    const zelo::Value d = matchInfo(key, count, parentDmxOffset_, int(c->channelOffset));

    std::vector<std::shared_ptr<VProfileParam>> pl = paramsOf(*v);
    // Ascending channels make the lower channel of a library and file pair come first, so its
    // entry is already in the group when the other channel is merged into it.
    std::stable_sort(pl.begin(), pl.end(), [](const auto& a, const auto& b) {
      return a->Info().mDmxChannelOffset < b->Info().mDmxChannelOffset;
    });

    ZvNodeRef w;
    const auto& reps = v->DeviceInfo().representations;
    // The layout stored with the profile is preferred, player groups before helmic groups. Without
    // either, a single tab named after the component is built from the parameter labels, so the
    // lookup below finds each parameter.
    if (reps && reps->zeloPlayerGroups) {
      w = ZvNode::FromValue(zelo::Value(*reps->zeloPlayerGroups));
    } else if (reps && reps->helmicGroups) {
      w = ZvNode::FromValue(zelo::Value(*reps->helmicGroups));
    } else {
      w = ZvNode::NewArray();
      ZvNodeRef group = ZvNode::NewArray();
      group->items.push_back(ZvNode::NewText(c->option));
      group->items.push_back(ZvNode::NewText(".Tab"));
      for (const auto& q : pl) {
        ZvNodeRef e = ZvNode::NewDict();
        e->set("Name", q->longLabel);
        group->items.push_back(e);
      }
      w->items.push_back(group);
    }

    // Groups the library already has take the component's entries; the
    // merged entries stay in the working list at its top level.
    const std::vector<ZvNodeRef> snapshot = w->items;
    for (const ZvNodeRef& el : snapshot) {
      if (el->isArray() && !el->items.empty() && el->items[0]->isText()) {
        if (ZvNodeRef x = findGroupByName(el->items[0]->text, params)) {
          for (const ZvNodeRef& sub : el->items)
            if (sub->isArray() || sub->isDict()) {
              x->items.push_back(sub);
              w->items.push_back(sub);
            }
          eraseItem(w, el);
          continue;
        }
      }
      if (el->isText() && el->text.empty()) continue;
      params->items.push_back(el);
    }

    for (const auto& q : pl) {
      const ProfileParamEntry& info = q->Info();
      // Id 0 or a negative offset marks a parameter without a usable channel. It is skipped before
      // the lookup, so its absence from the groups is no error.
      if (info.mDmxChannelOffset < 0 || info.mParamID == 0) continue;
      ZvNodeRef e;
      currentGroup_ = findGroupForParam(q->longLabel, w, &e);
      // One parameter missing from the layout abandons the whole entry, so no partly matched
      // profile reaches the library.
      if (!currentGroup_ || !e) {
        LibLog(kLogErrorFlood, "ERROR: VProfile Param '%@' not found in matching <helmic_groups>, profile %@",
               q->longLabel, key);
        return std::nullopt;
      }
      if (!(custom && mergeWithCustomParameters(custom, *q, d, e))) addVProfileParam(*q, d, e);
      addMatchInfo(mi, d);
      r.set("VProfileMatchInfo", zelo::Value(mi));
    }
  }

  // Has to run before params is converted, since it still appends entries to the groups.
  const bool failed = custom ? finishMergingCustomParameters(custom, params) : false;
  if (matched.size() != expected.size()) return std::nullopt;
  r.set("Parameters", params->ToValue());
  r.set("Channels", channels);
  if (failed) return std::nullopt;
  return r;
}

// --- Legacy matcher -------------------------------------------------------------

int ZVProfiles::profileGroupForLayerParam(const VProfileParam& q) {
  const std::string& l = q.longLabel;
  const auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (containsNoCase(l, w)) return true;
    return false;
  };
  if (any({"pos"})) return 4;
  if (any({"size", "scale", "aspect"})) return 3;
  if (any({"anim"})) return 7;
  if (any({"spin"})) return 9;
  if (any({"obj"})) return 6;
  if (any({"effect", "FX"})) return 5;
  if (any({"rotat"})) return 8;
  if (any({"draw mode", "blend mode", "frame blend", "flowmo blend", "blend"})) return 5;
  if (any({"play mode", "play speed", "xfade", "trans"})) return 1;
  return 0;
}

namespace {

// Binds the address-bound library entries of a flat list to the console
// parameters of a profile: one table slot per parameter id.
struct AddressBinder {
  // Indexed by parameter id; parameters with an id of 60 or more are never bound here and are
  // therefore treated as new. The overlap flag belongs to the caller, so several binders can
  // report into one.
  std::array<ZvNodeRef, 60> byId{};
  bool* overlap;

  // `off` is the zero-based start of the component in the fixture. Entries without an address and
  // those with a FixState are passed over, and a null profile binds nothing.
  void bind(const ZvNodeRef& flat, VProfile* v, int64_t off, const zelo::Value& d) {
    if (!v) return;
    const auto list = paramsOf(*v);
    for (const ZvNodeRef& x : flat->items) {
      if (!x->isDict() || !x->has("DmxAddressOneBased") || x->has("FixState")) continue;
      const int64_t addr = intOf(x->get("DmxAddressOneBased"));
      for (const auto& q : list) {
        const ProfileParamEntry& info = q->Info();
        if (info.mParamID == 0 || info.mParamID >= byId.size() || info.mDmxChannelOffset < 0) continue;
        const int64_t at = info.mDmxChannelOffset + off;
        // Same rule as in update: an entry at address 45 takes the parameter at zero-based channel
        // 44, and a library and file entry also takes the one at channel 45.
        const bool hit = addr == at + 1 || (addr == at && intOf(x->get("Type")) == kLibParamTypeLibraryFile);
        if (!hit) continue;
        // A slot held by a different entry means two library entries claim the same parameter. The
        // first stays bound, and the flag makes the caller discard its work.
        if (ZvNodeRef taken = byId[info.mParamID]) {
          if (taken == x) continue;  // both channels of a library and file pair
          LibLog(kLogFatal, "overlap dmx addr %d %@ %@", int(at), describe(x), describe(taken));
          *overlap = true;
        } else {
          x->set("VProfileDict", d);
          byId[info.mParamID] = x;
        }
      }
    }
  }
  ZvNodeRef bound(const VProfileParam& q) const {
    return q.Info().mParamID < byId.size() ? byId[q.Info().mParamID] : nullptr;
  }
};

bool usable(const VProfileParam& q) {
  return q.Info().mParamID != 0 && q.Info().mDmxChannelOffset >= 0;
}

}  // namespace

// Chooses a legacy matcher by the start of the type. Only the generic one insists on a
// VProfileRoot, since the others have a default root.
std::optional<zelo::Value> ZVProfiles::deprecated_matchVProfile(const zelo::Value& p, const std::string& n) {
  resetForNextProfile();
  if (p["VProfileMatchInfo"].isArray()) return std::nullopt;
  zelo::Value r = deepCopy(p);
  matchingZvFixId_ = 0;
  const std::string type = r["Type"].stringValue();
  if (startsWith(type, "Zelo Master")) {
    matchingZvFixId_ = kZvFixIdOutputMaster;
    return matchMasterProfilesLegacy(std::move(r), n);
  }
  if (startsWith(type, "Zelo Layer")) {
    matchingZvFixId_ = kZvFixIdLayer;
    return matchLayerLegacy(std::move(r), p);
  }
  if (!r["VProfileRoot"].isString()) return std::nullopt;
  return matchGenericLegacy(std::move(r));
}

// Here the root is the complete profile key, and the profile starts at channel 0. One binder
// serves all groups, so a parameter claimed in two different groups is also recognised as an
// overlap.
std::optional<zelo::Value> ZVProfiles::matchGenericLegacy(zelo::Value r) {
  const std::string root = r["VProfileRoot"].stringValue();
  RefPtr<VProfile> v = findProfile(root);
  if (!v) return r;
  parentDmxOffset_ = 0;
  const zelo::Value d = matchInfo(root, channelCount(*v), 0, 0);
  currentGroup_ = nullptr;
  ZvNodeRef params = r["Parameters"].isArray() ? ZvNode::FromValue(r["Parameters"]) : ZvNode::NewArray();
  bool overlap = false;
  AddressBinder binder{{}, &overlap};
  for (const ZvNodeRef& el : params->items) binder.bind(flatList(el), v.get(), 0, d);
  zelo::Array mi;
  for (const auto& q : paramsOf(*v)) {
    if (!usable(*q)) continue;
    parentDmxOffset_ = 0;
    if (ZvNodeRef x = binder.bound(*q))
      update(x, *q, d);
    else
      addVProfileParam(*q, d, nullptr);
    addMatchInfo(mi, d);
  }
  if (overlap) return std::nullopt;
  r.set("Parameters", params->ToValue());
  r.set("VProfileMatchInfo", zelo::Value(std::move(mi)));
  r.set("Channels", int(channelCount(*v)));
  return r;
}

// Combines two console profiles into one layer: texture channels first, object or effect channels
// directly after them. Entries are first bound by address, then missing tabs are created, and only
// then are the parameters written, because new ones need a tab to go into.
std::optional<zelo::Value> ZVProfiles::matchLayerLegacy(zelo::Value r, const zelo::Value&) {
  const std::string root = r["VProfileRoot"].isString() ? r["VProfileRoot"].stringValue() : kLegacyRoot;
  const std::string tkey = startsWith(root, "Tolvane Lighting-ZElo Helmic") ? root : root + "Texture";
  RefPtr<VProfile> tex = findProfile(tkey);
  const bool ardeno = contains(root, "Ardeno");
  const bool ardeno3 = contains(root, "ZEloV3 Ardeno");
  const bool pimsy = contains(root, "Pimsy");
  std::string okey;
  RefPtr<VProfile> obj;
  // These two variants have no separate object profile; obj stays null, adds no channels, and its
  // parameter loop is skipped. For the others a missing object profile abandons the match.
  if (!ardeno && !pimsy) {
    okey = matchingZeloV4_ ? "Tolvane Lighting-ZEloV4-Effects" : "Tolvane Lighting-ZEloV3-Object";
    obj = findProfile(okey);
    if (!obj) {
      LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@", okey);
      return std::nullopt;
    }
  }
  if (!tex) {
    LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@", tkey);
    return r;
  }
  const int tch = channelCount(*tex), och = obj ? channelCount(*obj) : 0;
  r.set("Channels", tch + och);
  const zelo::Value td = matchInfo(tkey, tch, 0, std::nullopt);
  const zelo::Value od = matchInfo(okey, och, tch, std::nullopt);

  ZvNodeRef params = r["Parameters"].isArray() ? ZvNode::FromValue(r["Parameters"]) : ZvNode::NewArray();
  bool overlap = false;
  AddressBinder texBinder{{}, &overlap}, objBinder{{}, &overlap};
  // Position of the "Effects" tab, around which new tabs are placed. Until one is found, the last
  // group stands in for it.
  size_t eff = params->items.empty() ? 0 : params->items.size() - 1;
  const std::vector<ZvNodeRef> groups = params->items;
  for (size_t j = 0; j < groups.size(); ++j) {
    const ZvNodeRef& g = groups[j];
    ZvNodeRef flat = flatList(g);
    auto [name, isTab] = tabName(flat);
    if (isTab) {
      if (name == "Effects") eff = j;
      int slot = -1;
      if (name == "Sync")
        slot = 10;
      else if (name == "Spin")
        slot = 9;
      else if (name == "Rotate")
        slot = 8;
      else if (name == "Animation")
        slot = 7;
      else if (name == "Object")
        slot = 6;
      else if (name == "3D") {
        // Treated as the "Object" tab, with the name exchanged in the flat list only; the text in
        // the profile's own group stays "3D".
        slot = 6;
        auto& it = flat->items;
        it.erase(std::remove_if(it.begin(), it.end(),
                                [](const ZvNodeRef& x) { return x->isText() && x->text == "3D"; }),
                 it.end());
        it.insert(it.begin(), ZvNode::NewText("Object"));
      } else if (name == "Effects")
        slot = 5;
      else if (name == "Size")
        slot = 3;
      else if (name == "Position")
        slot = 4;
      if (slot >= 0) {
        // The flat list is for finding entries and the group for inserting them; both must be
        // stored under the same slot for update to get from one to the other.
        flatGroups_[slot] = flat;
        groupInProfile_[slot] = g;
      }
    } else if (name == "Media") {
      flatGroups_[1] = g;
      groupInProfile_[1] = g;
    }
    for (const ZvNodeRef& x : flat->items) {
      if (!x->isDict() || !x->has("DmxAddressOneBased")) continue;
      // Wrapped in a list of its own so that the entry is offered to one binder only, although a
      // tab can mix texture and object channels.
      ZvNodeRef one = ZvNode::NewArray();
      one->items.push_back(x);
      if (intOf(x->get("DmxAddressOneBased")) < tch)
        texBinder.bind(one, tex.get(), 0, td);
      else
        objBinder.bind(one, obj.get(), tch, od);
    }
  }
  if (overlap) return std::nullopt;

  // The tabs this generation's layout needs.
  const auto make = [&](int slot, ZvNodeRef tab, std::optional<size_t> at, const ZvNodeRef& parent) {
    if (groupInProfile_[slot]) return;
    if (at)
      insertAt(parent, *at, tab);
    else
      parent->items.push_back(tab);
    flatGroups_[slot] = tab;
    groupInProfile_[slot] = tab;
  };
  // With five groups and none of the tabs present, eff is 4: "Geometry" goes to 4, "Effects" to 5
  // and "Object" to 6, while the former last group moves further back each time. "Sync" is
  // appended behind it.
  make(2, groupNamed({"Geometry", ".Tab", ".Summary,0"}), eff, params);
  make(3, groupNamed({"Size", ".Summary,0"}), std::nullopt, groupInProfile_[2]);
  make(4, groupNamed({"Position", ".Summary,1000,1"}), std::nullopt, groupInProfile_[2]);
  make(5, groupNamed({"Effects", ".Tab", ".Summary,0"}), eff + 1, params);
  make(6, groupNamed({"Object", ".Tab"}), eff + 2, params);
  if (!ardeno3 && !pimsy) make(7, groupNamed({"Animation", ".Tab", ".Summary,1000,1001,2"}), eff + 3, params);
  const size_t rotateAt = (ardeno || pimsy) ? eff + 3 : eff + 4;
  make(8, groupNamed({"Rotate", ".Tab", ".Summary,1000,1001,2"}), rotateAt, params);
  if (!ardeno && !pimsy) make(9, groupNamed({"Spin", ".Tab", ".Summary,1000,1001,2"}), rotateAt + 1, params);
  make(10, groupNamed({"Sync", ".Tab"}), std::nullopt, params);

  zelo::Array mi;
  for (const auto& q : paramsOf(*tex)) {
    if (!usable(*q)) continue;
    // Set for bound entries too, since update may add a timing entry to this group. If the slot is
    // empty, update looks the group up from the flat lists, and a new parameter goes to the
    // "Media" group.
    currentGroup_ = groupInProfile_[profileGroupForLayerParam(*q)];
    parentDmxOffset_ = 0;
    if (ZvNodeRef x = texBinder.bound(*q)) {
      update(x, *q, td);
    } else {
      if (!currentGroup_) currentGroup_ = flatGroups_[1];
      addVProfileParam(*q, td, nullptr);
    }
    addMatchInfo(mi, td);
  }
  if (obj)
    for (const auto& q : paramsOf(*obj)) {
      // Object channels follow the texture channels: offset 3 after 40 texture channels becomes
      // address 44.
      parentDmxOffset_ = tch;
      currentGroup_ = groupInProfile_[profileGroupForLayerParam(*q)];
      if (!currentGroup_) currentGroup_ = groupInProfile_[6];
      if (!usable(*q)) continue;
      if (ZvNodeRef x = objBinder.bound(*q))
        update(x, *q, od);
      else
        addVProfileParam(*q, od, nullptr);
      addMatchInfo(mi, od);
    }
  r.set("Parameters", params->ToValue());
  r.set("VProfileMatchInfo", zelo::Value(std::move(mi)));
  return r;
}

// Goes through the components of the quick patch, binds each one's entries in its own tab or
// lighting subgroup, and adds the parameters the library lacks. If the patch is missing or
// addresses overlap, the entry comes back without changes.
std::optional<zelo::Value> ZVProfiles::matchMasterProfilesLegacy(zelo::Value r, const std::string& n) {
  static const char* const kNames[] = {"Camera",   "Pixel",         "Shutter",
                                       "Keystone", "Ambient Light", "Spot Light"};
  RefPtr<VConsoleProfiles> s = store();
  std::shared_ptr<VQuickPatch> qp = s ? s->QuickPatchForFixtureID(n) : VQuickPatch::QuickPatch();
  std::shared_ptr<VQuickPatchDevice> device =
      s ? s->QuickPatchDeviceForFixtureID(n) : VQuickPatchDevice::Device();
  if (qp->Empty() || device->Empty()) {
    LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@", n);
    return r;
  }
  const std::string root = r["VProfileRoot"].isString() ? r["VProfileRoot"].stringValue() : kLegacyRoot;
  ZvNodeRef params = r["Parameters"].isArray() ? ZvNode::FromValue(r["Parameters"]) : ZvNode::NewArray();
  int64_t base = -1;
  int pro = -1;
  std::optional<size_t> ins;
  int64_t channels = 0;
  bool overlap = false;
  zelo::Array mi;
  bool haveMatchInfo = false;
  for (const auto& c : device->components) {
    duplicateGroupIndex_ = 0;
    const char* name = nullptr;
    for (const char* k : kNames)
      if (contains(c->option, k)) {
        name = k;
        break;
      }
    if (!name) continue;
    if (std::string(name) == "Camera") base = c->dmxOffset;
    const std::string key = root + c->option;
    RefPtr<VProfile> v = findProfile(key);
    if (!v) {
      LibLog(kLogErrorFlood, "ERROR: Matching Profile not found for %@ %@", n, key);
      continue;
    }
    parentDmxOffset_ = static_cast<int32_t>(matchingZeloV4_ ? c->dmxOffset - base : c->dmxOffset);
    const int count = channelCount(*v);
    channels = std::max<int64_t>(channels, parentDmxOffset_ + count);
    const zelo::Value d = matchInfo(key, count, parentDmxOffset_, int(c->channelOffset));
    // Groups are inserted before the last one; an empty list takes them at its front.
    if (!ins) ins = params->items.empty() ? 0 : params->items.size() - 1;
    currentGroup_ = nullptr;
    AddressBinder binder{{}, &overlap};

    bool endedEarly = false;
    const std::vector<ZvNodeRef> groups = params->items;
    for (const ZvNodeRef& g : groups) {
      ZvNodeRef flat = flatList(g);
      const std::string tab = tabName(flat).first;
      const bool isTab = tabName(flat).second;
      const auto element = [&](size_t h) -> ZvNodeRef {
        if (!g->isArray() || h >= g->items.size()) {
          LibLog(kLogError, "ERROR: group %@ has no element %d for %@", tab, int(h), c->option);
          return nullptr;
        }
        return g->items[h];
      };
      const std::string option = c->option;
      if (option == "Ambient Light" || option == "Spot Light" || option == "Pro Light") {
        if (tab != "Lighting") continue;
        ZvNodeRef sub;
        if (option == "Ambient Light") {
          sub = element(2);
        } else if (option == "Spot Light") {
          // The subgroup follows from the spot light's channel offset: 4, 8, 12 and 16 lead to
          // elements 3, 4, 5 and 6. For another offset, or a group that is too short, the whole
          // tab is bound and no subgroup is selected.
          int h = -1;
          switch (c->dmxOffset) {
            case 4:
              h = 3;
              break;
            case 8:
              h = 4;
              break;
            case 12:
              h = 5;
              break;
            case 16:
              h = 6;
              break;
            default:
              break;
          }
          if (h >= 0 && size_t(h) < g->items.size()) {
            sub = g->items[h];
          } else {
            binder.bind(flat, v.get(), parentDmxOffset_, d);
            continue;
          }
        } else {
          pro += 1;
          duplicateGroupIndex_ = pro;
          sub = element(size_t(pro + 2));
        }
        if (!sub) continue;  // logged: nothing to bind
        currentGroup_ = sub;
        binder.bind(flatList(sub), v.get(), parentDmxOffset_, d);
        endedEarly = true;
        break;
      }
      if (isTab && tab == option) {
        duplicateGroupIndex_ = 1;
        binder.bind(flat, v.get(), parentDmxOffset_, d);
      }
    }
    // The flag is shared by all components, so after the first overlap nothing more is written,
    // but later components are still bound and their overlaps logged.
    if (overlap) continue;
    for (const auto& q : paramsOf(*v)) {
      if (!usable(*q)) continue;
      if (ZvNodeRef x = binder.bound(*q)) {
        update(x, *q, d);
      } else {
        // Created at the first parameter that has no entry and then kept as the current group, so
        // a component adds at most one tab, and none when all its parameters were bound.
        if (!currentGroup_) {
          currentGroup_ = groupNamed({c->option.c_str(), ".Tab", ".Summary,0"});
          insertAt(params, *ins, currentGroup_);
          if (!endedEarly) ++*ins;
        }
        addVProfileParam(*q, d, nullptr);
      }
      addMatchInfo(mi, d);
      haveMatchInfo = true;
    }
  }
  if (overlap) return r;
  // The results go into a copy taken only after the overlap check, so r is still the unmodified
  // entry when it is returned early.
  zelo::Value m = r;
  m.set("Parameters", params->ToValue());
  if (haveMatchInfo) m.set("VProfileMatchInfo", zelo::Value(std::move(mi)));
  m.set("Channels", channels);
  return m;
}
