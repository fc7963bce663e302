/*
 * Represents one patched fixture, a server or one of its children, as controllers indexed by
 * control ident and backed by the fixture's entry in the show data. Construction reads profile and
 * entry, resolves the DMX location and makes the controllers and their groups; children are sorted
 * and told about their parent later. Recalling a scene takes its bytes from the play-thread copy,
 * decodes them into the controllers and then executes those. A cell built as a backup stops before
 * making controllers and forwards lookups to its primary. Changes to the play-thread copy take the
 * play-thread lock when one was given.
 */
#include "show/FixtureCell.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/LogPrintf.h"
#include "core/OscPattern.h"
#include "core/TextUtil.h"
#include "core/VLogFrontEnds.h"
#include "core/ValueNumbers.h"
#include "show/StatusArray.h"

namespace zelo {

namespace {

// Support-log levels.
constexpr int kLogError = 2;
constexpr int kLogInfo = 6;
constexpr int kLogDebug = 8;

// The consistency reports of all cells stop after this many in a run.
int gDebugReports = 0;
constexpr int kMaxDebugReports = 20;

void debugReport(const char* format, int value = 0) {
  if (gDebugReports >= kMaxDebugReports) return;
  ++gDebugReports;
  LogPrintf(format, value);
}

// The bytes of a stored cue record: data, or a cue object.
std::optional<std::span<const uint8_t>> cueSpan(const Value* v) {
  // Null and values of other kinds give no span. The span borrows the bytes held by the value, so
  // it must not be used after that value is replaced or erased.
  if (!v) return std::nullopt;
  if (const Data* d = v->asData()) return std::span<const uint8_t>(d->data(), d->size());
  if (auto object = std::dynamic_pointer_cast<const ZvCueData>(v->objectValue())) return object->span();
  return std::nullopt;
}

// Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. A read that would pass the end gives 0,
// so callers can test short records without checking the size beforehand.
uint16_t word(std::span<const uint8_t> bytes, size_t at) {
  return at + 1 < bytes.size() ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

std::string sceneKey(uint64_t id) { return std::to_string(id); }

FixtureCell* asCell(const std::shared_ptr<FixtureNode>& n) { return dynamic_cast<FixtureCell*>(n.get()); }

// The value record of ident in a cue record, if any.
std::optional<std::span<const uint8_t>> findIdentRecord(std::span<const uint8_t> cue, int ident) {
  std::optional<std::span<const uint8_t>> found;
  WalkCueRecord(cue, [&](std::span<const uint8_t> record) {
    // The upper 11 bits of the word at offset 2 hold the ident: 0x0105 >> 5 is 8. Returning false
    // ends the walk, so the first matching record wins.
    if ((word(record, 2) >> 5) == ident) {
      found = record;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

// ---- Construction ----

FixtureCell::FixtureCell(Value* entry, const Value& profile, DmxLocationList* locations,
                         std::recursive_mutex* playthreadLock, const std::optional<std::string>& primaryServerName)
    : fixdata_(entry), profileRef_(profile), netCtl_(locations), playthreadLock_(playthreadLock) {
  // Stands in when there is no entry, so the rest of the class can use fixdata_ without a null
  // check. It is static because the pointer is kept beyond the constructor; cells without an entry
  // share it.
  static Value emptyEntry;
  if (!fixdata_) {
    emptyEntry = Value(Dictionary{});
    fixdata_ = &emptyEntry;
  }
  if (primaryServerName) primaryServerName_ = *primaryServerName;
  controllers_.resize(kMaxControllers);

  fixType_ = profileRef_["Type"].stringValue();
  zvFixId_ = static_cast<uint16_t>(ValueInt32(profileRef_["FixID"]));
  isDeprecatedZEloV3_ = profileRef_["VProfileRoot"].stringValue().find("ZEloV3") != std::string::npos;

  const Value& e = *fixdata_;
  setFixIndex(ValueInt32(e["Index"]));
  fixName_ = e["Name"].stringValue();
  parentName_ = e["Parent"].stringValue();
  siblingNumber_ = ValueInt32(e["Sibling"]);
  prefix_ = e["fixtureNamePrefix"].stringValue();
  derivePrefix();

  // A show control fixture ignores its patched location and gets this fixed one. Since
  // FindOrCreateDmxLocation makes locations for Art-Net only, no frame is created for it.
  Value location = e["Location"];
  if (zvFixId_ == kFixIdShowControl) {
    location = Value(Dictionary{{"IP_addr", "0.0.0.0"},
                                {"Universe", "255"},
                                {"DmxAddressOneBased", "1"},
                                {"Protocol", "ShowControl"}});
  }
  setFixtureLocation(location, netCtl_, primaryServerName_);

  const Value* profileType = e.find("ZeloProfileType");
  patchedZeloProfileType_ = static_cast<uint8_t>(profileType ? ValueInt32(*profileType) : 8);
  if (!isBackup() && !e.contains("CueLists")) fixdata_->set("CueLists", Value(Dictionary{}));
  channels_ = ValueInt32(profileRef_["Channels"]);
  // A backup has no controllers of its own; getController asks the primary instead. Everything
  // below needs controllers.
  if (isBackup()) return;

  if (const Value* parameters = profileRef_.find("Parameters")) {
    // The controllers have to exist before the groups are built, because the lookup handed to
    // paramInfo_ finds them by ident and the group leaves out a parameter it can't find.
    defaultFF_.Clear();
    addParametersFromArray(*parameters, "");
    paramInfo_.initWithPropertyList(*parameters, [this](int32_t ident) { return getController(ident); }, false);
  }
  // Must come before goToDefaultState, which walks controlList_ and would otherwise reset nothing
  // and store a default cue from untouched controllers.
  buildControlList();
  goToDefaultState();
  vCollectionBaseChannel_ = 0;
  reconfigureVParams();
}

// cleanupForRemoval makes the same three calls, so for a cell removed that way they run a second
// time here. Each must therefore tolerate being repeated.
FixtureCell::~FixtureCell() {
  cleanup();
  destroyEngineFixtures();
  removeAllChildren();
}

// Uses the stored prefix if there is one, else cuts the parent's name, or the own name without a
// parent, before its last " Master". "Stage A Master" gives prefix "Stage A" and suffix "Master";
// its child "Stage A Layer 1" gives the same prefix and suffix "Layer 1". If nothing can be cut,
// the whole name becomes the prefix.
void FixtureCell::derivePrefix() {
  if (prefix_.empty()) {
    const std::string& base = isChild() || !parentName_.empty() ? parentName_ : fixName_;
    const size_t p = base.rfind(" Master");
    if (p != std::string::npos && p > 0 && p < base.size()) {
      prefix_ = base.substr(0, p);
      if (!parentName_.empty() && fixName_.compare(0, p, base, 0, p) != 0) {
        const size_t layer = base.rfind(" Layer");
        if (layer != std::string::npos) prefix_ = base.substr(0, layer);
      }
    }
  }
  if (prefix_.empty()) {
    VLogPrintf(0x80, "couldn't grok fixtureNamePrefix for %s", fixName_.c_str());
    prefix_ = fixName_;
  }
  // One character after the prefix, the separator, is skipped. When nothing follows it, suffix_
  // stays as it was.
  const size_t at = fixName_.find(prefix_);
  if (at != std::string::npos && at + prefix_.size() + 1 < fixName_.size()) {
    suffix_ = fixName_.substr(at + prefix_.size() + 1);
  }
}

// Walks the nested list in one of two modes. Normally each parameter dictionary becomes a
// controller; while tempUpdateProfileArray_ exists, the dictionaries are only filed there by ID
// and the controllers stay untouched. Nested arrays are walked in the same mode, so grouping has
// no effect on the result.
void FixtureCell::addParametersFromArray(const Value& list, const std::string& keyPath) {
  const Array* items = list.asArray();
  if (!items) return;
  std::string path = keyPath;
  for (const Value& item : *items) {
    if (item.isDictionary()) {
      if (tempUpdateProfileArray_) {
        const int32_t id = ValueInt32(item["ID"], -1);
        // An ID outside the array or one already filed is reported and skipped, so the first
        // dictionary with an ID stands, as it does in addCueValueController.
        if (id < 0 || id >= kMaxControllers || !(*tempUpdateProfileArray_)[static_cast<size_t>(id)].isNull()) {
          debugReport("error updating profile\n");
          continue;
        }
        defaultFF_.Set(static_cast<uint32_t>(id));
        (*tempUpdateProfileArray_)[static_cast<size_t>(id)] = item;
      } else {
        addCueValueController(item);
      }
    } else if (item.isArray()) {
      addParametersFromArray(item, path);
    } else if (const std::string* s = item.asString(); s && (s->empty() || (*s)[0] != '.')) {
      if (!keyPath.empty()) {
        path = keyPath + *s + ":";
      } else if (!s->empty()) {
        path = *s + ":";
      }
    }
  }
}

void FixtureCell::addCueValueController(const Value& dict) {
  const int32_t id = ValueInt32(dict["ID"], -1);
  const std::string name = dict["Name"].stringValue();
  if (id < 0 || id >= kMaxControllers) {
    VLogPrintf(kLogInfo, "ERROR: '%s' ID error (%d, %s)\n", fixName_.c_str(), id, name.c_str());
    return;
  }
  if (controllers_[static_cast<size_t>(id)]) {
    VLogPrintf(kLogInfo, "'%s' duplicate ID (%d, %s)\n", fixName_.c_str(), id, name.c_str());
    return;
  }
  defaultFF_.Set(static_cast<uint32_t>(id));
  // The highest ident in use bounds lookups and recall loops. Gaps below it are null entries, so
  // readers have to test for null even inside the bound.
  controllersMaxIndex_ = std::max(controllersMaxIndex_, id);
  auto c = std::make_unique<CueValueController>();
  c->InitFromDictionary(dict, fixName_);
  if (c->controlIdent != id) {
    VLogPrintf(kLogInfo, "ERROR: '%s' controlIdent error (%d, %s)\n", fixName_.c_str(), id, name.c_str());
  }
  controllers_[static_cast<size_t>(id)] = std::move(c);
}

// Lists the existing controllers in rising ident order, with controlIdents_ running parallel. The
// pointers are borrowed from controllers_, so this has to run again whenever a controller is added
// or replaced.
void FixtureCell::buildControlList() {
  controlList_.clear();
  controlIdents_.clear();
  for (const auto& c : controllers_) {
    if (c) controlList_.push_back(c.get()), controlIdents_.push_back(c->controlIdent);
  }
}

// ---- Tree ----

void FixtureCell::addChildFixture(const std::shared_ptr<FixtureNode>& child, const std::shared_ptr<FixtureNode>& self) {
  FixtureNode::addChildFixture(child, self);
  if (FixtureCell* c = asCell(child)) c->updateSiblingNumber();
}

void FixtureCell::introduceChildrenToParent(const std::shared_ptr<FixtureNode>& self) {
  auto& kids = nodeChildren();
  // Sorted by sibling number because the layer and output master lists built below take this
  // order, and lookups by number index straight into them. The sort is stable: equal numbers keep
  // their order and are merely logged.
  std::stable_sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) {
    const FixtureCell* x = asCell(a);
    const FixtureCell* y = asCell(b);
    return (x ? x->siblingNumber_ : 0) < (y ? y->siblingNumber_ : 0);
  });
  for (size_t i = 1; i < kids.size(); ++i) {
    const FixtureCell* x = asCell(kids[i - 1]);
    const FixtureCell* y = asCell(kids[i]);
    if (x && y && x->siblingNumber_ == y->siblingNumber_) {
      LogPrintf("ERROR: dupicate sibling #'s %d vs. %d!\n", x->siblingNumber_, y->siblingNumber_);
    }
  }
  FixtureNode::introduceChildrenToParent(self);
  globalMasters_.clear();
  outputMasters_.clear();
  layers_.clear();
  for (const auto& k : kids) {
    FixtureCell* c = asCell(k);
    if (!c) continue;
    if (c->zvFixId_ == kFixIdLayer) {
      layers_.push_back(c);
    } else if (c->zvFixId_ == kFixIdOutputMaster) {
      if (!isDeprecatedZEloV3_) outputMasters_.push_back(c);
    } else if (c->zvFixId_ == kFixIdGlobalMaster) {
      globalMasters_.push_back(c);
    }
  }
  // Comes after the lists are filled: a layer works out its number from the sibling number of the
  // first layer, which it asks its parent for.
  for (const auto& k : kids) {
    if (FixtureCell* c = asCell(k)) c->getParentInformation(*this);
  }
}

void FixtureCell::getParentInformation(const FixtureCell& parent) {
  patchedZeloProfileType_ = parent.patchedZeloProfileType_;
  // Called for their side effect: both store the computed number in the cell, and the results are
  // dropped.
  layerNumOneBased();
  outputMasterOneBased();
}

void FixtureCell::removeAllChildren() {
  FixtureNode::removeAllChildren();
  // These lists hold plain pointers to the children just released, so they have to be emptied
  // together with them.
  globalMasters_.clear();
  outputMasters_.clear();
  layers_.clear();
}

void FixtureCell::updateSiblingNumber() { siblingNumber_ = ValueInt32((*fixdata_)["Sibling"]); }

void FixtureCell::setFixIndex(int index) {
  FixtureNode::setFixIndex(index);
  if (fixdata_->isDictionary()) fixdata_->set("Index", Value(index));
  channelSpec_ = {static_cast<uint32_t>(index), 0, -1};
  // Layers get a zero-based position counted from the first layer. With layers at siblings 3, 4
  // and 5, sibling 4 gets layer index 1. Before the children have been introduced the layer list
  // is empty and the first sibling counts as 0.
  const int32_t first = firstLayerSibling();
  for (const auto& k : nodeChildren()) {
    FixtureCell* c = asCell(k);
    if (!c) continue;
    if (c->isLayer()) {
      c->channelSpec_ = {static_cast<uint32_t>(index), -1, c->siblingNumber_ - first};
    } else {
      c->channelSpec_ = {static_cast<uint32_t>(index), c->siblingNumber_, -1};
    }
  }
}

// ---- Lookups ----

FixtureCell* FixtureCell::cellChild(int n) const {
  // Tested before the cast, which would turn a negative number into a huge index.
  if (n < 0) return nullptr;
  return asCell(child(static_cast<size_t>(n)));
}

FixtureCell* FixtureCell::parentCell() const {
  if (parentName_.empty()) return nullptr;
  // Looked up by name at each call rather than kept as a pointer, so a renamed or replaced parent
  // is found as long as parentName_ is up to date. Callers must handle null.
  const auto& lookup = GetCueModelHooks().fixtureWithName;
  FixtureCell* p = lookup ? lookup(parentName_) : nullptr;
  if (!p) VLogPrintf(kLogInfo, "error: Fixture parent not setup properly");
  return p;
}

FixtureCell* FixtureCell::globalMaster() const {
  // Called on a child, the question goes up to the parent, since the lists of masters and layers
  // are filled on the cell that has the children. The lookups by number below work the same way.
  if (!parentName_.empty()) {
    FixtureCell* p = parentCell();
    return p ? p->globalMaster() : nullptr;
  }
  if (isDeprecatedZEloV3_) return cellChild(0);
  return globalMasters_.empty() ? nullptr : globalMasters_.front();
}

FixtureCell* FixtureCell::outputMasterForNum(int n) const {
  // Numbers are one-based and 0 is taken as 1. With the older profile the first child serves as
  // the output master, so numbers up to 1 give that child and higher ones give null.
  if (n == 0) n = 1;
  if (isDeprecatedZEloV3_) return n <= 1 ? cellChild(0) : nullptr;
  if (n < 0) {
    VLogPrintf(kLogInfo, "bad outputMasterForNum: call %d", n);
    return nullptr;
  }
  if (!parentName_.empty()) {
    FixtureCell* p = parentCell();
    return p ? p->outputMasterForNum(n) : nullptr;
  }
  return n <= numOutputMasterChildren() ? outputMasters_[static_cast<size_t>(n - 1)] : nullptr;
}

FixtureCell* FixtureCell::layerCellForNum(int n) const {
  if (n <= 0) {
    VLogPrintf(kLogInfo, "bad layerForNum: call %d", n);
    return nullptr;
  }
  if (!parentName_.empty()) {
    FixtureCell* p = parentCell();
    return p ? p->layerCellForNum(n) : nullptr;
  }
  return n <= numLayerChildren() ? layers_[static_cast<size_t>(n - 1)] : nullptr;
}

// A negative masterIdx means a layer, and layerIdx is zero-based: index 1 asks for layer number 2.
// Master 0 is the global master, and higher values are output master numbers. With both indexes
// negative there is no child to name.
FixtureCell* FixtureCell::childForChannelSpec(const DChannelSpec& spec) const {
  if (spec.masterIdx < 0) return spec.layerIdx < 0 ? nullptr : layerCellForNum(spec.layerIdx + 1);
  if (spec.masterIdx == 0) return globalMaster();
  return outputMasterForNum(spec.masterIdx);
}

int32_t FixtureCell::firstLayerSibling() const {
  if (!parentName_.empty()) {
    FixtureCell* p = parentCell();
    return p ? p->firstLayerSibling() : 0;
  }
  return layers_.empty() ? 0 : layers_.front()->siblingNumber_;
}

int32_t FixtureCell::layerNumOneBased() {
  // For a layer at sibling 4 whose first layer is sibling 3, this gives 4 - 3 + 1 = 2. Cells that
  // are not layers get 0.
  layerNumOneBased_ = isLayer() ? siblingNumber_ - firstLayerSibling() + 1 : 0;
  return layerNumOneBased_;
}

int32_t FixtureCell::outputMasterOneBased() {
  outputMasterOneBased_ = isOutputMaster() ? (isDeprecatedZEloV3_ ? 1 : siblingNumber_) : 0;
  return outputMasterOneBased_;
}

CueValueController* FixtureCell::getController(int32_t ident) const {
  if (isBackup()) {
    // For a child, primaryServerCell answers a cell found through the primary server, which it has
    // not tested itself. The tests here keep a chain of backups, or a cell that finds itself, from
    // recursing without end.
    FixtureCell* primary = primaryServerCell();
    return primary && primary != this && !primary->isBackup() ? primary->getController(ident) : nullptr;
  }
  if (ident >= 0 && ident <= controllersMaxIndex_) return controllers_[static_cast<size_t>(ident)].get();
  debugReport("ERROR: asking for controller %d\n", ident);
  return nullptr;
}

CueValueController* FixtureCell::getControllerByName(const std::string& name, std::string* errorText) const {
  if (errorText) errorText->clear();
  if (isBackup()) {
    FixtureCell* primary = primaryServerCell();
    return primary && primary != this && !primary->isBackup() ? primary->getControllerByName(name, errorText)
                                                             : nullptr;
  }
  if (name.empty()) return nullptr;
  // Exact names come first, with the profile name used only by controllers that have no name. Then
  // the name is tried as an OSC pattern, on the MIDI control directory before the controllers. A
  // malformed pattern skips both of those and ends in the failure note.
  for (CueValueController* c : controlList_) {
    if (c->name == name || (c->name.empty() && c->profileName == name)) return c;
  }
  const std::string pattern = OscRegexString(name);
  if (OscPatternIsWellFormed(pattern)) {
    for (const auto& [key, target] : midiControlsDirectory_) {
      if (OscPatternMatches(pattern, OscLowercaseString(key))) {
        if (CueValueController* c = getController(ValueInt32(target["Param"], -1))) return c;
      }
    }
    for (CueValueController* c : controlList_) {
      const std::string form = OscLowercaseString(c->name.empty() ? c->profileName : c->name);
      if (!form.empty() && OscPatternMatches(pattern, form)) return c;
    }
  }
  char text[512];
  std::snprintf(text, sizeof text, "Note: %s does not have a parameter named '%s'.  Cannot use value.",
                fixName_.c_str(), name.c_str());
  // The note goes to the caller if it supplied a text. Without one it is logged for layers only,
  // so asking a master for a parameter it lacks stays quiet.
  if (errorText) {
    *errorText = text;
  } else if (isLayer()) {
    VLogPrintf(kLogError, "%s", text);
  }
  return nullptr;
}

std::string FixtureCell::nameForControl(int32_t ident) const {
  // Reads the table directly instead of calling getController, so an unknown ident gives an empty
  // name without a log entry, and a backup is not forwarded to its primary.
  if (isBackup() || ident < 0 || ident > controllersMaxIndex_) return {};
  const CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
  return c ? (c->name.empty() ? c->profileName : c->name) : std::string();
}

std::string FixtureCell::shortName() const { return parentName_.empty() ? prefix_ : suffix_; }

// ---- Show data ----

void FixtureCell::loadShowData() {
  if (isBackup() || !fixdata_->isDictionary()) return;
  if (!fixdata_->contains("ScenesMain")) fixdata_->set("ScenesMain", Value(Dictionary{}));
  Dictionary* scenes = fixdata_->find("ScenesMain")->asDictionary();
  // Anything that is not a dictionary is replaced by an empty one. The pointer has to be fetched
  // again, as it was null for the old value.
  if (!scenes) {
    fixdata_->set("ScenesMain", Value(Dictionary{}));
    scenes = fixdata_->find("ScenesMain")->asDictionary();
  }
  // Dropped before the copy below is taken, so neither the show data nor the play-thread copy
  // starts with these scenes.
  for (uint64_t id : {kManualChangeSceneID, kReservedSceneID2, kReservedSceneID1}) scenes->erase(sceneKey(id));
  {
    std::unique_lock<std::recursive_mutex> lock;
    // The lock covers the copy and also the repair of "Presets", which executeCueEvent reads
    // directly from the entry. Without a mutex the lock object stays empty and the code runs
    // unlocked.
    if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
    fixscenesPlaythread_ = *scenes;
    fixscenesPlaythread_.erase(sceneKey(kManualChangeSceneID));
    scenes->erase(sceneKey(kManualChangeSceneID));
    const Value* presets = fixdata_->find("Presets");
    if (!presets || !presets->isDictionary()) fixdata_->set("Presets", Value(Dictionary{}));
  }
  updatePresetsDefined();
}

std::shared_ptr<const CueBytes> FixtureCell::sceneDataForKey(const std::string& key) const {
  auto it = fixscenesPlaythread_.find(key);
  if (it == fixscenesPlaythread_.end()) return nullptr;
  // The bytes are copied into an object of their own, so the result stays valid when the scene is
  // later replaced or erased.
  auto bytes = cueSpan(&it->second);
  return bytes ? std::make_shared<const CueBytes>(bytes->begin(), bytes->end()) : nullptr;
}

void FixtureCell::updatePresetsDefined() {
  presetsDefined_.clear();
  const Value* presets = fixdata_->find("Presets");
  const Dictionary* d = presets ? presets->asDictionary() : nullptr;
  if (!d) return;
  for (const auto& [key, value] : *d) {
    // Preset keys are decimal numbers from 1 to 4094: "12" is taken, while "0", "4095" and other
    // text are passed over.
    const std::optional<uint32_t> n = TextWholeNumber(key);
    if (n && *n >= 1 && *n <= 4094) presetsDefined_.insert(static_cast<int>(*n));
  }
}

TCVal FixtureCell::getSceneDuration(const std::string& key) const {
  auto data = sceneDataForKey(key);
  if (!data) return TCValFromSeconds(0);
  return CueDataDuration(data.get());
}

// ---- Recall ----

int FixtureCell::executeCueEvent(const ZvCueData* cue, const TCVal& time, uint16_t presetID, uint32_t pbmode) {
  if (isBackup()) return 0;
  const DFuncFilter* filter = nullptr;
  // With this flag and a playback number below 9, the recall is limited to that submaster's
  // idents. Otherwise filter stays null and lets all idents through.
  if ((pbmode & 0x1000000) && gCueRecall.recallPlayback < 9) filter = &submasterFilters[gCueRecall.recallPlayback];
  DFuncFilter seen;
  std::optional<std::span<const uint8_t>> data;
  if (cue) data = cue->span();

  if (data) {
    const std::span<const uint8_t> bytes = *data;
    // A cue without a first record returns here and changes nothing, unlike a null cue, which goes
    // on to the default handling below.
    if (bytes.size() < kCueHeaderBytes + 2 || word(bytes, kCueHeaderBytes) == 0) return 0;
    // The header's first word must equal the byte count and the second must be this fixture's
    // profile id; both are checked before the records are walked.
    if (word(bytes, 0) != bytes.size()) return kCueStreamLengthMismatch;
    if (word(bytes, 2) != zvFixId_) return kCueDataForWrongProfileErr;
    const Value* presets = fixdata_->find("Presets");
    // Handed over by reference: a recall on the play tick allocates nothing.
    const auto visit = [&](std::span<const uint8_t> record) {
      const int ident = word(record, 2) >> 5;
      if (ident > controllersMaxIndex_) return true;
      CueValueController* c = controllers_[static_cast<size_t>(ident)].get();
      // The filter covers idents 0 to 255, so higher ones count as filtered out. A controller
      // outside the filter is released from its submaster instead of being decoded.
      if (filter && (ident > 255 || !filter->Test(static_cast<uint32_t>(ident)))) {
        if (c) c->ReleaseSubmaster(false);
        return true;
      }
      if (!c) return true;
      // Duplicates are refused before decoding: the first record must stand,
      // and decoding the second would overwrite what the first decoded.
      if (ident <= 255 && seen.Test(static_cast<uint32_t>(ident))) {
        VLogPrintf(0x80, "duplicate ident %d in cue data!", ident);
        return true;
      }
      CueRecordCursor cursor{record, time.seconds, pbmode, 0, 0, static_cast<int16_t>(presetID)};
      UnpackedCue* slot = c->DecodeCueValue(cursor);
      // A record that fails to decode is not marked as seen, so later its controller is treated as
      // if the cue did not mention it.
      if (!slot || slot->status < 0) return true;
      // The value links to a preset, and the cue is not itself being recalled as one. If the
      // preset has a record for this ident, that is decoded in place of the cue's own value. If
      // not, flag 0x200000 decodes the cue's record again with the link removed; without the flag
      // the value stays and the link is marked as broken.
      if (presetID == 0 && !(pbmode & 0x400000) && slot->preset > 0) {
        const int16_t link = slot->preset;
        const Value* preset = presets ? presets->find(std::to_string(link)) : nullptr;
        auto presetBytes = cueSpan(preset);
        std::optional<std::span<const uint8_t>> presetRecord;
        if (presetBytes && presetBytes->size() > kCueHeaderBytes) presetRecord = findIdentRecord(*presetBytes, ident);
        if (presetRecord) {
          CueRecordCursor viaPreset{*presetRecord, time.seconds, pbmode | kCueCursorSecondValue, 0, 0, link};
          slot = c->DecodeCueValue(viaPreset);
          if (slot) slot->preset = link;
        } else if (pbmode & 0x200000) {
          CueRecordCursor own{record, time.seconds, pbmode, 0, 0, 0};
          slot = c->DecodeCueValue(own);
          if (slot) slot->preset = 0;
        } else {
          // Setting the top bit makes the stored number negative while keeping the link: preset 12
          // becomes 0x800C, or -32756. The test for a positive preset above is then false for it.
          slot->preset = static_cast<int16_t>(link | 0x8000);
        }
        if (!slot) return true;
      }
      if (ident <= 255) seen.Set(static_cast<uint32_t>(ident));
      return true;
    };
    WalkCueRecord(bytes, std::cref(visit));
  }

  // seen is marked for idents up to 255 only, so this loop need not look further.
  const int bound = std::min(controllersMaxIndex_ + 1, 256);
  const double seconds = time.seconds;
  // An invalid time, as recallScene passes, becomes the largest 32-bit number instead of whatever
  // seconds such a value carries.
  const double cueTime = TCValPackedIsInvalid(time.packed) ? 2147483647.0 : seconds;
  const auto& sceneModeHook = GetCueModelHooks().isInSceneMode;
  const bool sceneMode = sceneModeHook ? sceneModeHook() : true;
  for (int i = 0; i < bound; ++i) {
    if (!seen.Test(static_cast<uint32_t>(i))) continue;
    if (CueValueController* c = controllers_[static_cast<size_t>(i)].get()) c->ExecuteCueValue(pbmode | 0x20000, cueTime);
  }
  for (int i = 0; i <= controllersMaxIndex_; ++i) {
    CueValueController* c = controllers_[static_cast<size_t>(i)].get();
    if (!c) continue;
    const bool wasSeen = i <= 255 && seen.Test(static_cast<uint32_t>(i));
    if (wasSeen) {
      // Runs a second time without flag 0x20000, after the first loop has executed every seen
      // controller. The linked time controller, if the cue contains it, has its new value by then.
      if (c->linkedTimeController) c->ExecuteCueValue(pbmode, cueTime);
    } else if (sceneMode && (pbmode & 0x20)) {
      if (!filter || (i <= 255 && filter->Test(static_cast<uint32_t>(i)))) c->GoToDefault(pbmode);
    }
  }
  return 0;
}

void FixtureCell::recallScene(const std::string& key, uint32_t pbmode) {
  auto it = fixscenesPlaythread_.find(key);
  std::optional<std::span<const uint8_t>> bytes;
  if (it != fixscenesPlaythread_.end()) bytes = cueSpan(&it->second);
  // With flag 0x80000, a manual-change scene that is not stored is replaced by the cue data kept
  // from before editing, if there is any.
  if ((pbmode & 0x80000) && !bytes && preEditCueData_ && key == sceneKey(kManualChangeSceneID)) {
    executeCueEvent(preEditCueData_.get(), kTCValInvalid, 0, pbmode);
    return;
  }
  if (!bytes) {
    // A missing scene is executed as a null cue rather than ignored, so the default handling in
    // executeCueEvent still takes place.
    executeCueEvent(nullptr, kTCValInvalid, 0, pbmode);
    return;
  }
  // The record is read in place: the play thread's copy does not change
  // during the tick.
  ZvCueData view(bytes->data(), bytes->size());
  executeCueEvent(&view, kTCValInvalid, 0, pbmode);
}

void FixtureCell::executeData(const ZvCueData* data, uint32_t pbmode) {
  executeCueEvent(data, kTCValInvalid, 0, pbmode);
}

void FixtureCell::executeCueAtPlayhead(const TCVal& time, uint32_t pbmode) {
  if (TCValPackedIsInvalid(time.packed)) return;
  lastExecuteCueAtPlayheadPbMode_ = static_cast<int32_t>(pbmode);
}

void FixtureCell::goToDefaultState() {
  for (CueValueController* c : controlList_) c->GoToDefault(6);
  // Captured after the loop, since getCueStoreData is meant to see the defaults; taken earlier it
  // would describe the values held before. Cue data kept from before an edit no longer applies and
  // is dropped.
  defaultCueData_ = getCueStoreData(0);
  preEditCueData_.reset();
}

void FixtureCell::clearControlIdent(int32_t ident) {
  if (ident < 0 || ident >= kMaxControllers) return;
  if (CueValueController* c = controllers_[static_cast<size_t>(ident)].get()) c->GoToDefault(2);
}

// ---- Fades ----

void FixtureCell::setFadeValue(CueValueController* c, uint32_t pbmode, float value, double seconds) {
  // A null controller is accepted, so callers can pass the result of getController for fixtures
  // without opacity or volume.
  if (c) c->SetValue(pbmode, value, FadeTiming{0, seconds, 0});
}

void FixtureCell::fadeIn(double t) {
  CueValueController* o = getController(kOpacityIdent);
  CueValueController* v = getController(kVolumeIdent);
  setFadeValue(o, 0x2000020, 255, t);
  // Opacity has a fixed full level of 255, while volume goes to the level the controller reports.
  // That read is why v has to be tested here and o does not.
  if (v) setFadeValue(v, 0x2000020, static_cast<float>(v->CurrentValue()), t);
}

void FixtureCell::fadeOut(double t) {
  setFadeValue(getController(kOpacityIdent), 0xa000020, 0, t);
  setFadeValue(getController(kVolumeIdent), 0xa000020, 0, t);
}

void FixtureCell::snapToZeroThenFadeIn(float t) {
  CueValueController* o = getController(kOpacityIdent);
  CueValueController* v = getController(kVolumeIdent);
  // Without a fade time opacity goes straight to 255 and volume is left alone.
  if (t == 0) {
    setFadeValue(o, 0x6000020, 255, 0);
    return;
  }
  // Both levels are set to 0 with no duration before the fades are started, so that the fades rise
  // from zero and not from the present level.
  setFadeValue(o, 0xa000020, 0, 0);
  setFadeValue(v, 0xa000020, 0, 0);
  setFadeValue(o, 0x6000020, 255, t);
  if (v) setFadeValue(v, 0x6000020, static_cast<float>(v->CurrentValue()), t);
}

void FixtureCell::fullOpacityAndVolumeIfNeeded() {
  CueValueController* o = getController(kOpacityIdent);
  CueValueController* v = getController(kVolumeIdent);
  // Opacity decides: if it is not fading, nothing is done, even when volume is. Setting a value
  // with no duration replaces the running fade.
  if (!o || !o->IsFading()) return;
  setFadeValue(o, 0x6000020, 255, 0);
  if (v) setFadeValue(v, 0x6000020, static_cast<float>(v->CurrentValue()), 0);
}

bool FixtureCell::isFadingOut() const {
  const CueValueController* o = getController(kOpacityIdent);
  const CueValueController* v = getController(kVolumeIdent);
  // Only the fact of a fade is asked for; the direction is not tested here. One of the two
  // controllers fading is enough.
  return (o && o->IsFading()) || (v && v->IsFading());
}

bool FixtureCell::isFadingOutAndNotAtFull() const {
  const CueValueController* o = getController(kOpacityIdent);
  const CueValueController* v = getController(kVolumeIdent);
  return (o && o->IsFadingAndNotAtFull()) || (v && v->IsFadingAndNotAtFull());
}

// Executes a cue and fades the result in over t seconds. The old opacity and volume are noted
// before the cue runs, because executeData overwrites them and option 1 starts from them. Option 0
// starts both from zero, and other options start from where the cue left them.
void FixtureCell::executeProgramScene(int option, const ZvCueData* data, uint32_t f, float t) {
  CueValueController* o = getController(kOpacityIdent);
  CueValueController* v = getController(kVolumeIdent);
  const int notedOpacity = o ? static_cast<int>(o->currentValue) : 0;
  const int notedVolume = v ? static_cast<int>(v->currentValue) : 0;
  executeData(data, f);
  if (t <= 0) {
    // Without a fade time opacity is put to full at once and volume stays as the cue set it.
    setFadeValue(o, f, 255, 0);
    return;
  }
  // The cue's volume is read before the steps below lower it, as it is the level the last fade has
  // to reach.
  const float volumeLevel = v ? static_cast<float>(v->CurrentValue()) : 0;
  if (option == 0) {
    setFadeValue(o, f | 0x8000000, 0, 0);
    setFadeValue(v, f | 0x8000000, 0, 0);
  } else if (option == 1) {
    setFadeValue(o, f, static_cast<float>(notedOpacity), 0);
    // Volume is pulled back only if the cue raised it. From 80 to a cue level of 200 it starts at
    // 80 and fades up to 200; a cue level of 50 stays at 50.
    if (v && static_cast<int>(v->currentValue) > notedVolume) setFadeValue(v, f, static_cast<float>(notedVolume), 0);
  }
  setFadeValue(o, f, 255, t);
  setFadeValue(v, f, volumeLevel, t);
}

float FixtureCell::smartFadeOutIfNeeded(int row) {
  if (!isLayer()) return 0;
  CueValueController* o = getControllerByName("Opacity", nullptr);
  if (!o || o->currentValue <= 0) return 0;
  const auto& sceneOf = GetCueModelHooks().submasterSceneID;
  const uint64_t id = sceneOf ? sceneOf(row) : 0;
  // Fades only if this layer's opacity still comes from the scene in the given submaster row, so a
  // layer that another scene has taken over is left running. Scene 0 means there is none.
  if (id == 0 || id != o->SourceSceneID()) return 0;
  return static_cast<float>(o->SmartFadeOut());
}

void FixtureCell::initStatusArray() {
  if (isBackup()) return;
  // A cell with children binds nothing itself and passes the call down; the status planes belong
  // to the cells without children.
  if (numCellChildren() > 0) {
    for (int k = 0; k < numCellChildren(); ++k)
      if (FixtureCell* c = cellChild(k)) c->initStatusArray();
    return;
  }
  StatusPlane* plane = DStatusArray::mutableStatusForChannelSpec(channelSpec_);
  if (!plane) {
    // No plane for this spec (logged): bind into a plane of our own.
    if (!scratchStatusPlane_) scratchStatusPlane_ = std::make_unique<StatusPlane>();
    plane = scratchStatusPlane_.get();
  }
  // Plane entries are indexed like the controllers, by ident. The shorter of the two sets the
  // bound, and controllers beyond it keep their present slot.
  for (size_t i = 0; i < controllers_.size() && i < plane->entries.size(); ++i)
    if (controllers_[i]) controllers_[i]->BindStatusSlot(&plane->entries[i]);
  plane->typeId = zvFixId_;
  plane->spec = channelSpec_;
  plane->valid = 1;
}

void FixtureCell::releaseStatusArray() {
  for (int k = 0; k < numCellChildren(); ++k)
    if (FixtureCell* c = cellChild(k)) c->releaseStatusArray();
  // Each controller goes back to the slot it carries itself, so none still points into a shared
  // plane. Unlike the binding, this handles a cell's own controllers as well as its children.
  for (const auto& c : controllers_)
    if (c) c->BindStatusSlot(&c->ownParamData);
}

void FixtureCell::stackSubmDeselect(bool finished) {
  if (isBackup()) return;
  // Only a layer whose fade has finished looks up its opacity controller, and that one is released
  // with true, the others with false. When it is null it equals no list entry, so all are released
  // with false.
  CueValueController* opacity = isLayer() && finished ? getControllerByName("Opacity", nullptr) : nullptr;
  for (CueValueController* c : controlList_) c->ReleaseSubmaster(c == opacity);
}

// ---- Locations, backups, passthrough, names ----

uint32_t FixtureCell::ipAddr() const {
  if (!netLocation_ || zvFixId_ == kFixIdShowControl) return 0;
  return netLocation_->record.address;
}

int64_t FixtureCell::universe() const {
  if (!netLocation_) return 0;
  const bool reports = (zvFixId_ >= kFixIdServer && zvFixId_ <= kFixIdGlobalMaster) || zvFixId_ == 36;
  return reports ? netLocation_->record.universe : 0;
}

bool FixtureCell::isDisableArtnet() const { return netLocation_ && netLocation_->record.disableArtnet; }

void FixtureCell::resetServerDisplay() {
  thumbIncrement = 0;
  statusIncrement = 0;
  imageRequest = ZvReqV4{};
  std::memset(&layerProg, 0, sizeof layerProg);
  const auto& image = GetCueModelHooks().resourceImage;
  thumbnail = image ? image(kLocalCameraImage) : nullptr;
}

void FixtureCell::setFixtureLocation(const Value& location, DmxLocationList* list,
                                     const std::optional<std::string>& primary) {
  if (primary) {
    // Only a cell without a parent stores the primary's name in the show data; its children keep
    // it in memory. The branch below removes a stored name from whichever cell has one.
    if (parentName_.empty() && fixdata_->isDictionary()) fixdata_->set("primaryServerName", Value(*primary));
    primaryServerName_ = *primary;
  } else {
    primaryServerName_.reset();
    if (fixdata_->isDictionary() && fixdata_->contains("primaryServerName")) {
      VLogPrintf(0x84, "No longer Backup server (setFixtureLocation)");
      fixdata_->asDictionary()->erase("primaryServerName");
    }
  }
  const int32_t address = ValueInt32(location["DmxAddressOneBased"]);
  // The stored address is one-based: 101 gives offset 100. A missing, zero or negative address
  // gives offset 0.
  dmxOffset_ = address > 0 ? address - 1 : 0;
  netLocation_ = list ? FindOrCreateDmxLocation(*list, location) : nullptr;
  // Cleared first, so a failed lookup or an offset past the end leaves no pointer into the former
  // frame. With 512 slots, address 512 is offset 511 and fits, while 513 is refused.
  dmxBuffer_ = nullptr;
  if (netLocation_ && netLocation_->dmxData) {
    if (dmxOffset_ < netLocation_->dataLength) {
      dmxBuffer_ = netLocation_->dmxData + dmxOffset_;
    } else {
      LogPrintf("### '%s': DMX address %d is outside its universe; the cell sends nothing\n", fixName_.c_str(),
                address);
    }
  }
  resetServerDisplay();
}

void FixtureCell::changeFixtureLocation(const Value& location, DmxLocationList* list,
                                        const std::optional<std::string>& primary, bool deferReconfig) {
  const int32_t universe = ValueInt32(location["Universe"]);
  const int32_t address = ValueInt32(location["DmxAddressOneBased"]);
  if (const Value* offset = location.find("UniverseOffsetV4")) {
    const int32_t o = ValueInt32(*offset);
    LogPrintf("[Patch] update '%s'\tuniv base+offset %d+%d = %d, addr %d (changeFixtureLocation)\n", fixName_.c_str(),
              universe, o, universe + o, address);
  } else {
    LogPrintf("[Patch] update '%s' univ %d addr %d (changeFixtureLocation)\n", fixName_.c_str(), universe, address);
  }
  if (fixdata_->isDictionary()) fixdata_->set("Location", location);
  // Noted before setFixtureLocation, which forgets the primary when none is given. A cell that
  // just stopped being a backup therefore still returns early below, and if it was built as one it
  // has no controllers to resend.
  const bool backup = primary.has_value() || primaryServerName_.has_value();
  setFixtureLocation(location, list, primary);
  clearValueStatusBits(DValueStatus(kStatusPassthroughAll | kStatusPassthroughAny));
  ++statusIncrement;
  if (FixtureCell* p = parentName_.empty() ? nullptr : parentCell()) p->incrementStatus();
  // With deferReconfig set, the new frame does not yet hold this cell's values; the caller has to
  // see to that afterwards.
  if (deferReconfig || backup) return;
  if (netLocation_ && netLocation_->dataLength == kDmxLocationSlots && netLocation_->dmxData) reconfigureVParams();
  // A newly made frame starts with zeros, so the present values have to be written into it. The
  // raised write count marks the location as written.
  for (CueValueController* c : controlList_) c->ResendValue();
  if (netLocation_) ++netLocation_->writeCount;
}

namespace {

void copyLocation(NetworkLocation* to, const NetworkLocation* from) {
  // A shared location is skipped, since memcpy must not be given overlapping memory. The shorter
  // of the two lengths limits the copy.
  if (!to || !from || to == from || !to->dmxData || !from->dmxData) return;
  const int32_t n = std::min(from->dataLength, to->dataLength);
  if (n > 0) std::memcpy(to->dmxData, from->dmxData, static_cast<size_t>(n));
  // The counters and flags go along with the data, so the target shows the same write state as the
  // source.
  to->writeCount = from->writeCount;
  to->changed = from->changed;
  to->pending = from->pending;
}

}  // namespace

void FixtureCell::copyArtnetFromPrimary(FixtureCell* primary) {
  if (!primary) return;
  copyLocation(netLocation_, primary->netLocation_);
  NetworkLocation* previous = netLocation_;
  NetworkLocation* source = primary->netLocation_;
  for (const auto& k : nodeChildren()) {
    FixtureCell* c = asCell(k);
    // Neighbouring children often share a universe, so one that has the location just handled is
    // skipped. With the server and layers 1 to 4 in one universe and layer 5 in another, the
    // frames are copied twice, not six times.
    if (!c || c->netLocation_ == previous) continue;
    if (c->siblingNumber_ >= 0 && c->siblingNumber_ < primary->numCellChildren()) {
      // The sibling number is used as an index into the primary's children, which relies on their
      // sorted order and on numbers that run from 0 without gaps. When that child has no location,
      // the last source stays in use.
      if (FixtureCell* from = primary->cellChild(c->siblingNumber_); from && from->netLocation_) {
        source = from->netLocation_;
      }
      copyLocation(c->netLocation_, source);
    }
    previous = c->netLocation_;
  }
}

void FixtureCell::refreshPassthroughStatus() {
  if (controlList_.empty() || numCellChildren() > 0 || !netLocation_) return;
  // Passthrough counts as live once a receive buffer exists. The tree walk hands this to the
  // parameters and reports back how many follow it: all, some or none.
  const bool live = netLocation_->passthrough && netLocation_->passthrough->univBuffer;
  bool any = false;
  const bool all = paramInfo_.PassthroughSummary(live, &any);
  setPassthroughBits(all, any, live);
}

void FixtureCell::setPassthroughBits(bool all, bool any, bool live) {
  DValueStatus bits = 0;
  if (all) bits |= kStatusPassthroughAll;
  if (any) bits |= kStatusPassthroughAny;
  if (live) bits |= kStatusPassthroughLive;
  // Only bits that are no longer wanted are cleared, so a bit that stays on does not drop out for
  // a moment between the two calls.
  clearValueStatusBits(DValueStatus(kStatusPassthroughMask) & ~bits);
  setValueStatusBits(bits);
}

void FixtureCell::forceDmxOutput() {
  clearValueStatusBits(kStatusPassthroughMask);
  ++statusIncrement;
  if (isBackup() || !netLocation_ || !netLocation_->mergeFrame) return;
  // The merge sources are set before the values are resent, so the merge frame already refers to
  // the current buffers when the controllers write. Without received data both passthrough sources
  // are null.
  const auto& pass = netLocation_->passthrough;
  if (pass && pass->univBuffer) {
    netLocation_->mergeFrame->SetSources(netLocation_->dmxData, pass->univBuffer, pass->mergedBuffer);
  } else {
    netLocation_->mergeFrame->SetSources(netLocation_->dmxData, nullptr, nullptr);
  }
  const Value* selection = fixdata_->find("passthroughArtnet");
  for (CueValueController* c : controlList_) {
    if (c->hasDmxAddress) {
      const std::string& n = c->name.empty() ? c->profileName : c->name;
      // A parameter passes through if the stored selection has its name and the value there is not
      // false. A value that can't be read as a boolean counts as true, a missing name as false.
      c->ApplyPassthrough(selection && selection->find(n) && ValueBool(*selection->find(n), true));
    }
    c->ResendValue();
    ++netLocation_->writeCount;
  }
  refreshPassthroughStatus();
  if (FixtureCell* p = parentName_.empty() ? nullptr : parentCell()) p->incrementStatus();
}

std::vector<FixtureCell*> FixtureCell::backupCells() const {
  std::vector<FixtureCell*> cells;
  const auto& lookup = GetCueModelHooks().fixtureWithName;
  for (const std::string& n : backupServerNames()) {
    FixtureCell* c = lookup ? lookup(n) : nullptr;
    if (!c) {
      VLogPrintf(kLogInfo, "error: Fixture backupServerName not setup properly");
      // Unknown names are logged and left out, so the result can be shorter than the name list and
      // must not be matched to it by position.
      continue;
    }
    cells.push_back(c);
  }
  return cells;
}

FixtureCell* FixtureCell::primaryServerCell() const {
  if (!primaryServerName_) return nullptr;
  const auto& lookup = GetCueModelHooks().fixtureWithName;
  FixtureCell* primary = lookup ? lookup(*primaryServerName_) : nullptr;
  // A primary that is itself, or itself a backup, forwards no further.
  if (!primary || primary == this || primary->isBackup()) {
    VLogPrintf(kLogInfo, "error: Fixture primaryServerName not setup properly");
    return nullptr;
  }
  // The primary's name refers to a server. A server gets that cell, while a child gets the cell in
  // the same master or layer position below it.
  if (parentName_.empty()) return primary;
  return primary->childForChannelSpec(channelSpec_);
}

void FixtureCell::setSACNinterfaceFound(bool found) {
  sacnInterfaceFound_ = found;
  if (FixtureCell* p = parentName_.empty() ? nullptr : parentCell()) p->setSACNinterfaceFound(found);
}

std::string FixtureCell::lastKnownServerName() const { return (*fixdata_)["LastKnownServerName"].stringValue(); }

void FixtureCell::setLastKnownServerName(const std::optional<std::string>& name) {
  // Without a name the stored one is kept, so the last known name is not lost.
  if (name && fixdata_->isDictionary()) fixdata_->set("LastKnownServerName", Value(*name));
}

void FixtureCell::changeFixtureNamePrefix(const std::string& n, Value& patch) {
  Dictionary* d = patch.asDictionary();
  const std::string oldName = fixName_;
  Value* mine = d ? patch.find(oldName) : nullptr;
  // The entry found under the old name must be the very object fixdata_ points to. The end of this
  // method moves that entry, which would be wrong for one that merely has the same name.
  if (!mine || mine != fixdata_) {
    debugReport("sanity check failed: error changing fixture name in show data\n");
    return;
  }
  switch (zvFixId_) {
    case 36:
    case 43:
      VLogPrintf(kLogDebug, "changing fixtureName from %s to %s", oldName.c_str(), n.c_str());
      fixdata_->set("fixtureNamePrefix", Value(n));
      fixdata_->set("Name", Value(n));
      fixName_ = n;
      break;
    case kFixIdServer: {
      VLogPrintf(kLogDebug, "changing fixtureName from %s to %s", oldName.c_str(), n.c_str());
      // Backups refer to their primary by name, so their entries are changed too; otherwise their
      // next lookup would look for a name that is gone.
      for (auto& [key, entry] : *d) {
        if (entry.isDictionary() && entry["primaryServerName"].stringValue() == oldName) {
          entry.set("primaryServerName", Value(n));
        }
      }
      fixdata_->set("fixtureNamePrefix", Value(n));
      fixdata_->set("Name", Value(n));
      fixName_ = n;
      prefix_ = n;
      for (const auto& k : nodeChildren()) {
        if (FixtureCell* c = asCell(k)) c->changeFixtureNamePrefix(n, patch);
      }
      // The children's entries moved; ours is looked up again.
      mine = patch.find(oldName);
      break;
    }
    case kFixIdOutputMaster:
    case kFixIdLayer:
    case kFixIdGlobalMaster: {
      std::string renamed = oldName;
      // Only the prefix part is exchanged: "Stage A Layer 1" with prefix "Stage A" and new name
      // "Hall" becomes "Hall Layer 1", with "Hall" as its parent. A name without the prefix stays,
      // and its entry is not moved.
      if (const size_t at = renamed.find(prefix_); at != std::string::npos && !prefix_.empty()) {
        renamed.replace(at, prefix_.size(), n);
      }
      fixdata_->set("fixtureNamePrefix", Value(n));
      fixdata_->set("Name", Value(renamed));
      fixdata_->set("Parent", Value(n));
      parentName_ = n;
      prefix_ = n;
      fixName_ = renamed;
      break;
    }
    default:
      return;
  }
  if (fixName_ == oldName || !mine) return;
  // The entry is taken out before its old key is erased, then stored under the new one, replacing
  // an entry already there. Its address changes, so fixdata_ has to be looked up again at the end.
  Value moved = std::move(*mine);
  d->erase(oldName);
  (*d)[fixName_] = std::move(moved);
  fixdata_ = patch.find(fixName_);
}

// ---- Profile replacement ----

void FixtureCell::updateCueDataWithNewProfile(const Value& q) {
  if (!fixdata_->isDictionary()) return;
  // A cue record carries its profile id and executeCueEvent refuses a different one, so for
  // another profile the stored cues are emptied, the play-thread copy included. Backups are
  // emptied in the same way and stop there.
  if (ValueInt32(q["FixID"]) != zvFixId_ || isBackup()) {
    std::unique_lock<std::recursive_mutex> lock;
    if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
    fixdata_->set("ScenesMain", Value(Dictionary{}));
    fixdata_->set("CueLists", Value(Dictionary{}));
    fixdata_->set("Presets", Value(Dictionary{}));
    fixscenesPlaythread_.clear();
    presetsDefined_.clear();
    if (isBackup()) return;
  }
  // The existence of this array switches addParametersFromArray to collecting, and the idents it
  // holds decide which cue records are kept. It has to be reset at the end, or later calls would
  // go on collecting instead of making controllers.
  tempUpdateProfileArray_ = std::make_unique<std::array<Value, kMaxControllers>>();
  defaultFF_.Clear();
  addParametersFromArray(q["Parameters"], "");
  for (const char* key : {"ScenesMain", "CueLists", "Presets"}) {
    if (Value* records = fixdata_->find(key)) updateCueListWithNewProfile(*records, std::strcmp(key, "ScenesMain") == 0);
  }
  tempUpdateProfileArray_.reset();
}

void FixtureCell::updateCueListWithNewProfile(Value& records, bool scenes) {
  Dictionary* d = records.asDictionary();
  if (isBackup() || !d || !tempUpdateProfileArray_) return;
  std::vector<std::string> emptied;
  for (auto& [key, value] : *d) {
    auto bytes = cueSpan(&value);
    // Values that are not cue data, are too short, or disagree with their own length word are left
    // as they are, since their records can't be walked reliably.
    if (!bytes || bytes->size() < kCueHeaderBytes || word(*bytes, 0) != bytes->size()) continue;
    auto kept = std::make_shared<ZvCueData>();
    kept->appendBytes(bytes->data(), kCueHeaderBytes);
    uint8_t* header = kept->mutableBytes();
    // The profile id goes into bytes 2 and 3, low byte first: 0x1234 is stored as 0x34 0x12.
    // executeCueEvent compares this word before it accepts a cue.
    header[2] = static_cast<uint8_t>(zvFixId_ & 0xFF);
    header[3] = static_cast<uint8_t>(zvFixId_ >> 8);
    bool dropped = false;
    bool anyKept = false;
    WalkCueRecord(*bytes, [&](std::span<const uint8_t> record) {
      const int ident = word(record, 2) >> 5;
      if (ident < kMaxControllers && !(*tempUpdateProfileArray_)[static_cast<size_t>(ident)].isNull()) {
        kept->appendBytes(record.data(), record.size());
        anyKept = true;
      } else {
        dropped = true;
      }
      return true;
    });
    // If no record was dropped, the stored value stays untouched and the rebuilt copy is thrown
    // away.
    if (!dropped) continue;
    if (!anyKept) {
      // The key is only noted here, because erasing an entry inside the loop over the same
      // dictionary would break the iteration. The erasing follows below.
      emptied.push_back(key);
      continue;
    }
    uint16_t length = static_cast<uint16_t>(kept->length());
    kept->terminate(&length);
    value = Value(Data(kept->bytes(), kept->bytes() + kept->length()));
    // Only scenes have a play-thread copy. It is replaced under the lock, one scene at a time, so
    // the lock is held briefly.
    if (scenes) {
      std::unique_lock<std::recursive_mutex> lock;
      if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
      fixscenesPlaythread_[key] = value;
    }
  }
  for (const std::string& key : emptied) {
    d->erase(key);
    if (scenes) {
      std::unique_lock<std::recursive_mutex> lock;
      if (playthreadLock_) lock = std::unique_lock(*playthreadLock_);
      fixscenesPlaythread_.erase(key);
    }
  }
}

// ---- The play side's view ----

std::span<const uint8_t> FixtureCell::dmxBuffer() const {
  if (!dmxBuffer_ || !netLocation_ || dmxOffset_ >= netLocation_->dataLength) return {};
  // The span runs from the cell's first channel to the end of the universe, not to the end of the
  // fixture: offset 100 of 512 slots gives 412 bytes.
  return {dmxBuffer_, static_cast<size_t>(netLocation_->dataLength - dmxOffset_)};
}

std::vector<std::shared_ptr<PlayFixture>> FixtureCell::backupServerCells() const {
  std::vector<std::shared_ptr<PlayFixture>> out;
  const auto& lookup = GetCueModelHooks().fixtureCellWithName;
  if (!lookup) return out;
  for (const std::string& n : backupServerNames()) {
    // Names that can't be found are left out without a log entry, unlike in backupCells.
    if (auto c = lookup(n)) out.push_back(c);
  }
  return out;
}

void FixtureCell::copyArtnetFromPrimary(PlayFixture& primary) {
  // For another kind of PlayFixture the cast gives null, and the called overload then returns
  // without copying.
  copyArtnetFromPrimary(dynamic_cast<FixtureCell*>(&primary));
}

std::shared_ptr<PlayFixture> FixtureCell::layerForNum(int n) const {
  // The layer is found as a plain pointer first and then looked up by its name, because the caller
  // needs a shared pointer that keeps it alive.
  FixtureCell* layer = layerCellForNum(n);
  if (!layer) return nullptr;
  const auto& lookup = GetCueModelHooks().fixtureCellWithName;
  return lookup ? lookup(layer->fixtureName()) : nullptr;
}

std::shared_ptr<ZvCueData> FixtureCell::autoreleasedCopyScene(const std::string& key) const {
  // Reads the scene from the show data, not from the play-thread copy, and returns a copy of the
  // bytes that the caller may change freely.
  const Value* scenes = fixdata_->find("ScenesMain");
  auto bytes = cueSpan(scenes ? scenes->find(key) : nullptr);
  return bytes ? std::make_shared<ZvCueData>(bytes->data(), bytes->size()) : nullptr;
}

bool FixtureCell::hasManualUndo() const {
  const Value* scenes = fixdata_->find("ScenesMain");
  return scenes && scenes->contains(sceneKey(kManualChangeSceneID));
}

ParamIdentSet FixtureCell::preCheckUpdateSubmaster(uint64_t sceneUniqueID) const {
  ParamIdentSet set{};
  for (const CueValueController* c : controlList_) {
    if (c->controlIdent < 0 || c->controlIdent > 255) continue;
    // Only the low 32 bits of the scene id are compared, as that is what the cast leaves.
    if (c->SourceSceneID() != static_cast<uint32_t>(sceneUniqueID)) continue;
    // One bit per ident, eight to a byte: ident 19 sets bit 3 of byte 2. Idents above 255 were
    // skipped earlier because the set has no room for them.
    set[static_cast<size_t>(c->controlIdent / 8)] |= static_cast<uint8_t>(1u << (c->controlIdent % 8));
  }
  return set;
}

void FixtureCell::cleanupForRemoval() {
  cleanup();
  destroyEngineFixtures();
  removeAllChildren();
}

}  // namespace zelo
