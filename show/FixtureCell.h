#pragma once
// A patched fixture as the show model sees it. Every server of the show,
// this one included, is a fixture: a server cell with its global master,
// output masters and layers as child cells. A cell is a block of DMX
// channels on a location, a table of parameter controllers built from its
// profile, and the show data recorded for it (scenes, presets, a time-keyed
// cue list), all as cue records. A backup server's cell holds no parameters
// or show data of its own: most operations forward to its primary or do
// nothing, and every tick the primary's DMX is copied into its locations.
//
// Threads: built, linked and renamed on the main thread; recalled and run on
// the play tick (render thread) under playthreadLock. The tick reads only the
// play thread's copy of the scene data; writes to that copy and to the
// presets take the lock.
#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/ImageLoading.h"
#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "show/CueRecord.h"
#include "show/CueValueController.h"
#include "show/CellServices.h"
#include "show/CueValueGroup.h"
#include "show/DmxLocation.h"
#include "show/FixtureNode.h"
#include "show/SceneIDs.h"
#include "show/LayerProgress.h"
#include "show/OscFeedbackCache.h"
#include "show/PlayFixture.h"

namespace kelm {
class DmxFixture;
struct FixtureBuildInfo;
struct GenericProfileTable;
}  // namespace kelm

namespace zelo {

// Fixture ids with a fixed role.
enum : uint16_t {
  kFixIdServer = 9185,
  kFixIdOutputMaster = 9186,
  kFixIdLayer = 9187,
  kFixIdGlobalMaster = 9188,
  kFixIdShowControl = 42,
};

// Control idents of the layer's fade parameters.
inline constexpr int kOpacityIdent = 7;
inline constexpr int kVolumeIdent = 97;

// Engine fixtures of one cell.
inline constexpr int kMaxEngineFixtures = 20;

// Undo kinds of the cell's show data ("undoAction").
enum CueUndoKind : int {
  kUndoPresetStored = 1,
  kUndoPresetDeleted = 2,
  kUndoPresetChanged = 4,
  kUndoSceneStored = 11,
  kUndoSceneDeleted = 12,
  kUndoSceneChanged = 14,
};

// Drag types of scene and preset updates.
enum CueDragType : int {
  kDragCueData = 1,
  kDragMultipleCues = 2,
  kDragPaletteItem = 4,
  kDragStoreCurrent = 20,
  kDragDeleteScene = 21,
  kDragStoreCurrentToo = 22,
  kDragStoreEdits = 23,
  kDragStoreWithPresets = 24,
  kDragStoreEditsWithPresets = 25,
  kDragCueDataToo = 30,
  kDragClearFilter = 31,
  kDragAllParams = 32,
  kDragFilterBytes = 33,
};

// The pasteboard type of dragged cue data.
inline constexpr const char* kCueDragPasteboardType = "ZvOConsoleCueData";
// The property of a cue drag's source object that names the cell the values
// come from (the drag's source is known only inside the program: a drop
// from elsewhere names none).
inline constexpr const char* kCueDragSourceProperty = "zeloCueDragSourceFixture";

class FixtureCell final : public FixtureNode, public PlayFixture {
 public:
  // entry is the fixture's dictionary in the show's fixture table: the cell
  // writes its changes straight into it, so it must outlive the cell.
  FixtureCell(Value* entry, const Value& profile, DmxLocationList* locations, std::recursive_mutex* playthreadLock,
              const std::optional<std::string>& primaryServerName);
  ~FixtureCell() override;
  FixtureCell(const FixtureCell&) = delete;
  FixtureCell& operator=(const FixtureCell&) = delete;

  // ---- FixtureNode ----
  std::string fixtureName() const override { return fixName_; }
  std::string fixtureNamePrefix() const override { return prefix_; }
  std::string parentName() const override { return parentName_; }
  std::string primaryServerName() const override { return primaryServerName_.value_or(""); }
  int zvFixId() const override { return zvFixId_; }
  uint32_t ipAddr() const override;
  int64_t universe() const override;
  int patchedZeloProfileType() const override { return patchedZeloProfileType_; }
  void cleanup() override;
  void incrementStatus() override { ++statusIncrement; }

  // ---- Tree ----
  void addChildFixture(const std::shared_ptr<FixtureNode>& child, const std::shared_ptr<FixtureNode>& self) override;
  // Sorts and classifies the children and hands them the parent's details.
  void introduceChildrenToParent(const std::shared_ptr<FixtureNode>& self) override;
  void getParentInformation(const FixtureCell& parent);
  void removeAllChildren() override;
  void updateSiblingNumber();
  void setFixIndex(int index) override;
  const DChannelSpec& channelSpec() const { return channelSpec_; }
  void setChannelSpec(const DChannelSpec& spec) { channelSpec_ = spec; }
  // Binds every parameter to its slot in the channel status table (a parent
  // hands the call to its children; a backup does nothing).
  void initStatusArray();
  // Takes every parameter's record back into the parameter before the table
  // is cleared, so that a rebuild keeps the live state.
  void releaseStatusArray();

  // ---- Lookups (null when nothing matches) ----
  FixtureCell* cellChild(int n) const;
  FixtureCell* parentCell() const;
  FixtureCell* globalMaster() const;
  FixtureCell* outputMasterForNum(int n) const;
  FixtureCell* layerCellForNum(int n) const;
  FixtureCell* childForChannelSpec(const DChannelSpec& spec) const;
  int32_t firstLayerSibling() const;
  int32_t layerNumOneBased();
  int32_t outputMasterOneBased();
  CueValueController* getController(int32_t ident) const;
  CueValueController* getControllerByName(const std::string& name, std::string* errorText) const;

  // ---- Accessors ----
  bool isBackup() const { return primaryServerName_.has_value(); }
  bool isGlobalMaster() const { return zvFixId_ == kFixIdGlobalMaster; }
  bool isOutputMaster() const { return zvFixId_ == kFixIdOutputMaster; }
  bool isLayer() const { return zvFixId_ == kFixIdLayer; }
  bool isDeprecatedZEloV3() const { return isDeprecatedZEloV3_; }
  int32_t sibling() const { return siblingNumber_; }
  int32_t numCellChildren() const { return static_cast<int32_t>(nodeChildren().size()); }
  int32_t numOutputMasterChildren() const { return static_cast<int32_t>(outputMasters_.size()); }
  int32_t numLayerChildren() const { return static_cast<int32_t>(layers_.size()); }
  int32_t numChannels() const { return channels_; }
  const std::string& fixtureType() const { return fixType_; }
  const std::string& fixtureNameSuffix() const { return suffix_; }
  void setFixtureName(const std::string& name) { fixName_ = name; }
  void setFixtureNamePrefix(const std::string& p) { prefix_ = p; }
  void setFixtureNameSuffix(const std::string& s) { suffix_ = s; }
  void setParentName(const std::string& p) { parentName_ = p; }
  const DFuncFilter& defaultFF() const { return defaultFF_; }
  std::string nameForControl(int32_t ident) const;
  std::string shortName() const;
  int32_t controllersMaxIndex() const { return controllersMaxIndex_; }
  const std::vector<CueValueController*>& controlList() const { return controlList_; }
  CueValueGroup& paramInfo() { return paramInfo_; }
  const Value& profile() const { return profileRef_; }
  Value* entry() const { return fixdata_; }
  // The lock the play tick runs under (null for a cell made without one).
  std::recursive_mutex* playthreadLock() const { return playthreadLock_; }
  uint8_t* dmxBytes() const { return dmxBuffer_; }
  NetworkLocation* location() const { return netLocation_; }
  int32_t dmxOffset() const { return dmxOffset_; }

  // ---- Show data ----
  void loadShowData();
  // The play thread's copy of a scene's cue record, or null.
  std::shared_ptr<const CueBytes> sceneDataForKey(const std::string& key) const override;
  std::set<int> presetsDefined() const { return presetsDefined_; }
  void updatePresetsDefined();
  DFuncFilter submasterFilters[9];

  // ---- Running and recalling (play tick) ----
  // 0, kCueStreamFixtureMismatch (-3) or kCueStreamLengthMismatch (-10).
  int executeCueEvent(const ZvCueData* cue, const TCVal& time, uint16_t presetID, uint32_t pbmode);
  void recallScene(const std::string& key, uint32_t pbmode) override;
  void executeData(const ZvCueData* data, uint32_t pbmode);
  void executeCueAtPlayhead(const TCVal& time, uint32_t pbmode) override;
  void runFixture(uint32_t pbmode);
  void goToDefaultState();
  void clearControlIdent(int32_t ident);
  void executeProgramScene(int fadeInOption, const ZvCueData* data, uint32_t pbmode, float seconds);
  void fadeIn(double seconds);
  void fadeOut(double seconds);
  void snapToZeroThenFadeIn(float seconds) override;
  void fullOpacityAndVolumeIfNeeded() override;
  bool isFadingOut() const;
  bool isFadingOutAndNotAtFull() const;
  float smartFadeOutIfNeeded(int row) override;
  void stackSubmDeselect(bool finishedSmartFadeOut);
  TCVal getSceneDuration(const std::string& sceneKey) const override;
  int32_t lastExecuteCueAtPlayheadPbMode() const { return lastExecuteCueAtPlayheadPbMode_; }
  // The time-keyed cue list has no index here.
  int cacheKeyframe(uint32_t, bool) { return 0; }
  int32_t cueIndexForTime(const TCVal&) const { return -1; }
  void buildCueIndex() { updatePresetsDefined(); }
  void cueListUpdated() { buildCueIndex(); }
  // The values of every parameter as one cue record.
  std::shared_ptr<ZvCueData> getCueStoreData(uint32_t flags) const;

  // ---- Locations, backups, passthrough, names ----
  void setFixtureLocation(const Value& location, DmxLocationList* list, const std::optional<std::string>& primary);
  void changeFixtureLocation(const Value& location, DmxLocationList* list, const std::optional<std::string>& primary,
                             bool deferReconfig);
  void copyArtnetFromPrimary(FixtureCell* primary);
  void forceDmxOutput() override;
  std::vector<FixtureCell*> backupCells() const;
  FixtureCell* primaryServerCell() const;
  bool isDisableArtnet() const;
  void setSACNinterfaceFound(bool found);
  bool sacnInterfaceFound() const { return sacnInterfaceFound_; }
  // Renames a server (and its children) in the patch dictionary too.
  void changeFixtureNamePrefix(const std::string& prefix, Value& patch);
  std::string lastKnownServerName() const;
  void setLastKnownServerName(const std::optional<std::string>& name);

  // ---- The play side's view ----
  void runFixture(const TCVal& /*playHead*/, uint32_t pbmode) override { runFixture(pbmode); }
  std::span<const uint8_t> dmxBuffer() const override;
  std::vector<std::shared_ptr<PlayFixture>> backupServerCells() const override;
  void copyArtnetFromPrimary(PlayFixture& primary) override;
  std::shared_ptr<PlayFixture> layerForNum(int n) const override;
  void executeProgramScene(int32_t option, const std::shared_ptr<ZvCueData>& data, uint32_t pbmode,
                           float seconds) override {
    executeProgramScene(option, data.get(), pbmode, seconds);
  }
  void executeData(const std::shared_ptr<ZvCueData>& data, bool, uint32_t pbmode) override {
    executeData(data.get(), pbmode);
  }
  void stackSubmDeselect(int, bool finished) override { stackSubmDeselect(finished); }
  std::shared_ptr<ZvCueData> autoreleasedCopyScene(const std::string& key) const override;
  bool hasManualUndo() const override;
  ParamIdentSet preCheckUpdateSubmaster(uint64_t sceneUniqueID) const override;
  void cleanupForRemoval() override;

  // ---- Presets and parameter filters (main thread) ----
  // Presets are numbered 1 ... 4094 and stored without preset links; other
  // numbers do nothing.
  bool hasPreset(int n) const { return presetsDefined_.count(n) != 0; }
  std::shared_ptr<ZvCueData> presetDataForPresetID(int n) const;
  // Drag types 1 and 30: data is a dictionary ("CueDataByFixName", or
  // "SingleCueData" from this cell or a backup of it) or cue data. The
  // stored parameters get linked to the preset.
  bool updatePreset(int n, int dragType, const Value& data);
  void recallPreset(int n, uint32_t pbmode, const DFuncFilter* filter);
  void deletePreset(const std::string& key);
  // Removes the filter's parameters from a preset (and the preset with the
  // last of them).
  void deletePresetParams(int n, DFuncFilter filter);
  // With old data only parameters it holds are unlinked, and only from n
  // (n 0: from anything).
  void unlinkFromPreset(int n, DFuncFilter filter, const std::shared_ptr<ZvCueData>& oldData);
  // The scenes' links to the preset become the preset's values.
  void autoUnlinkFromPreset(int n, const std::vector<std::string>& sceneKeys);
  void copyPreset(int from, int to, bool merge);
  bool canUpdateWithPresets(const DFuncFilter& filter) const;
  // Idents 1 ... 255 with a parameter and a value in the cue; empty for an
  // invalid cue or another fixture's.
  DFuncFilter filterForCue(const ZvCueData* cue) const;
  DFuncFilter filterForPreset(int n) const;
  // Idents 0 ... 255 with edit marks.
  DFuncFilter touchedParams() const;
  DFuncFilter submasterFilter(int index) const;
  void updateSubmasterFilter(int index, int dragType, const Value& data);
  // The scan the preset and scene operations share: 0 collects the links
  // into filter, 1 pushes edits into the linked presets, 2 replaces links
  // to preset by plain values (into newData), 3 reads the value of
  // dataMining's "ID" into its "value". 0, or the last error code.
  int processCueData(std::span<const uint8_t> cue, int op, int preset, DFuncFilter* filter,
                     std::shared_ptr<ZvCueData>* newData, Value* dataMining);

  // ---- Cue storage and scene editing (main thread) ----
  std::shared_ptr<ZvCueData> getCueStoreData(uint32_t flags, const DFuncFilter& filter) const;
  // Stores data as the type's record (merged over the old one with merge);
  // answers the old record. Foreign data is translated by parameter class.
  std::shared_ptr<ZvCueData> setCueData(const std::shared_ptr<ZvCueData>& data, const std::shared_ptr<ZvCueType>& type,
                                        bool merge);
  // The old records whose ident the new cue lacks, then the new cue's.
  std::shared_ptr<ZvCueData> mergeCueData(const ZvCueData* newer, const ZvCueData* older) const;
  // Mode 1 keeps what is not in the filter, other modes what is; ident 0
  // never. Nothing when nothing is kept.
  std::shared_ptr<ZvCueData> filterCue(const ZvCueData* cue, const DFuncFilter* filter, int mode) const;
  std::shared_ptr<ZvCueData> filterCueUsingCue(const ZvCueData* cue, const ZvCueData* filterCue, int mode) const;
  std::shared_ptr<ZvCueData> filterCueForParam(const std::shared_ptr<ZvCueData>& cue, bool forParam, int mode) const;
  // The filter's edited values over the old cue (or the defaults).
  std::shared_ptr<ZvCueData> applyEditsFrom(const DFuncFilter* filter, const ZvCueData* oldCue);
  bool cueHasDataFor(const ZvCueData* cue, std::span<const uint8_t> valueRecord) const;
  bool canAcceptCue(const ZvCueData* data) const;
  void updateScene(const DScene& scene, int32_t dragType, const Value& dict, bool createNew) override;
  void deleteScene(const DScene& scene);
  static void addEntryForUpdate(Value& dict, int dmxValue, const std::string& paramName);
  int getFilenumForScene(const DScene& scene);
  float getPlayspeedForScene(const DScene& scene);
  int getDmxValueForScene(const std::string& paramName, const DScene& scene);
  // The same, nothing when the parameter or the scene's cue (or the value in
  // it) is missing.
  std::optional<int> storedDmxValueForScene(const std::string& paramName, const DScene& scene);
  int getDmxValueForController(const std::string& paramName) const;
  // -1 for another fixture id or a missing parameter.
  int valueForControlIdent(int ident, int zvFixId) const;
  // Layer cells; tag picks the other layer. Swapping show data asks first
  // and cannot be undone; swapping data is a scene-mode edit.
  bool swapLayerShowData(int tag);
  bool swapLayerData(int tag);
  void recallPaletteItem(const Value& item, const std::string& paramName, uint32_t pbmode);
  std::shared_ptr<ZvCueData> cueDataForRawMediaLibItem(const Value& item, const std::string& paramName);
  // Where a drag starts in its view.
  struct CueDragOrigin {
    double x = 0, y = 0;
    bool flipped = false;
  };
  // Fills the drag dictionary, archives it onto the drag pasteboard
  // (kCueDragPasteboardType; *pasteboard gets the bytes) and, with a view
  // and an image, starts the drag. False without a title, or with a view but
  // no image.
  bool dragCopyOfCue(Value& dict, const std::optional<CueDragOrigin>& view, bool multiTCdrag, const RgbaImage* image,
                     Data* pasteboard = nullptr);
  // The drag dictionary of pasteboard bytes; only cue data objects are read.
  static std::optional<Value> cueDragFromPasteboard(std::span<const uint8_t> bytes);

  // ---- Parameter edits, edit transactions and undo ----
  // False for a backup, another fixture's event or an ident without
  // parameter; applied under the play-thread lock in scene mode.
  bool sendEditEvent(const ValueEditEvent& event);
  void coreSendEditEvent(const ValueEditEvent& event, CueValueController& c);
  void prepareForApplyEdits(bool force, const std::shared_ptr<DScene>& scene, bool mode) override;
  void keyframeApplyEditsDataChanged() override;
  void undoApplyEdits(const Value& undo);
  void discardManualEdits() override;
  // Registers the undo of a store, delete or change of a scene or preset.
  void addCueUndo(int kind, const std::shared_ptr<ZvCueType>& type, const std::shared_ptr<ZvCueData>& oldData,
                  const std::shared_ptr<ZvCueData>& newData);
  void undoFixtureCell(const Value& undo);
  void undoFixtureCellPreset(const Value& undo) { undoFixtureCell(undo); }
  uint8_t preEditFlagsForControlIdent(int ident) const;
  const std::optional<std::vector<uint8_t>>& prepareForApplyEditsState() const { return prepareForApplyEditsState_; }
  const std::optional<std::vector<uint8_t>>& applyEditsState() const { return applyEditsState_; }
  std::shared_ptr<ZvCueData> preEditCueData() const { return preEditCueData_; }

  // ---- Status, server display and effect-control labels (main thread) ----
  void setValueStatus(DValueStatus status);
  void parentSetValueStatus(DValueStatus status, FixtureCell* layerChild);
  void updateParentValueStatus();
  bool updateZeloObject(ServerStatusSource* server);
  void updateImageRequest(ZvReqV4* request, ServerStatusSource* server);
  void updateLayerProgress(const LayerProgress& progress);
  bool isDualImageExpected(bool layer) const;
  bool isDualImageV3() const { return isDualImageExpected(isLayer()); }
  void showFixtureController(bool show, void* superview);
  FixtureControlPanel* fixtureController() const;
  void sceneSelected(DScene* scene, bool isPreview, bool isStillImage);
  void updateDisplay(int counter);
  std::optional<EffectControlLabel> updateActiveSetMods(CueValueController* param, bool send);
  void updateSyncStream() {}
  ServerStatusSource* zeloObject() const { return nullptr; }
  std::string description() const;
  int32_t generalStatusLayerCount = 0;
  int32_t generalStatusDMX_MasterCount = 0;
  uint8_t generalStatusProfile = 0;
  std::shared_ptr<const RgbaImage> thumbnail2;

  // ---- OSC ----
  // Sends the feedback of every parameter whose value moved since the
  // cache's entry last sent it (all of them when forced); entries the OSC
  // layer has not set up, and idents outside the cache, are passed over.
  // Play tick.
  void updateOscFeedbackTasks(OscFeedbackCache& cache, bool forceOutput);
  // The OSC form of the first control name that maps to the ident, or none.
  std::optional<std::string> oscParamString(int32_t ident) const;
  // Enters a parameter ("ID", "Name", optional "DuplicateGroupIndex") in the
  // control-name table under its control name; nothing without ID and Name.
  void addMidiControlDefinition(const Value& param, const std::optional<std::string>& keyPath);
  const Dictionary& midiControlsDirectory() const { return midiControlsDirectory_; }
  // Applies a parsed OSC parameter message ("path", "values", optional
  // "hasFloatVal") to the named parameter (and, for several values, the
  // ones after it); answers what was done or what went wrong.
  std::string oscMessage(const Value& message, const std::string& controlName, OscFeedbackCache& cache,
                         bool isSelected);
  CueValueController* midiFeedbackControl(const std::string& name) const;
  // The cell of a control-name entry's "Target".
  static FixtureCell* targetOfControl(const Value& entry);
  int midiFeedbackVal(const std::string& name) const;
  void resetMidiFeedbackTasks();

  // ---- Engine binding ----
  void reconfigureVParams();
  kelm::DmxFixture* engineFixture(int i) const;
  uint16_t consoleChannelBase() const { return vCollectionBaseChannel_; }
  // Filters the show data for a replaced profile.
  void updateCueDataWithNewProfile(const Value& profile);

  // Written by the main thread (hide and solo bits) and by the play tick
  // (passthrough bits, forceDmxOutput): every access is a relaxed atomic one
  // through the helpers below, and writers change only their own bits.
  alignas(8) DValueStatus valueStatus = 0;
  DValueStatus loadValueStatus() const {
    return std::atomic_ref<DValueStatus>(const_cast<DValueStatus&>(valueStatus)).load(std::memory_order_relaxed);
  }
  void clearValueStatusBits(DValueStatus bits) {
    std::atomic_ref<DValueStatus>(valueStatus).fetch_and(~bits, std::memory_order_relaxed);
  }
  void setValueStatusBits(DValueStatus bits) {
    std::atomic_ref<DValueStatus>(valueStatus).fetch_or(bits, std::memory_order_relaxed);
  }
  int32_t statusIncrement = 0;
  int32_t thumbIncrement = 0;
  ServerChanges serverChanges;
  LayerProgress layerProg{};
  ZvReqV4 imageRequest;
  // The cell's image; the resource "local_cam.jpg" until the server sends one
  // (none when no image source is hooked).
  std::shared_ptr<const RgbaImage> thumbnail;

 private:
  void derivePrefix();
  void addParametersFromArray(const Value& list, const std::string& keyPath);
  void addCueValueController(const Value& dict);
  void buildControlList();
  void resetServerDisplay();
  void refreshPassthroughStatus();
  // The three passthrough bits set as given, the others left alone.
  void setPassthroughBits(bool all, bool any, bool live);
  void setFadeValue(CueValueController* c, uint32_t pbmode, float value, double seconds);
  void updateCueListWithNewProfile(Value& records, bool scenes);
  void destroyEngineFixtures();
  // The stored record of a scene key ("ScenesMain"), or null.
  std::shared_ptr<ZvCueData> storedScene(const std::string& key) const;
  Dictionary* scenesDictionary();
  Dictionary* presetsDictionary();
  std::vector<uint8_t> currentEditFlags() const;
  bool isSmallServer() const { return patchedZeloProfileType_ < 16; }
  int32_t takeServerBlock();
  struct EngineSlot;
  EngineSlot* vFixtureInfo(int32_t parentDmxOffset, const Value& dict);
  void linkDmxFixture(kelm::DmxFixture* fixture, CueValueController* c, const EngineSlot& slot);

  Value* fixdata_;
  Value profileRef_;
  DmxLocationList* netCtl_;
  std::recursive_mutex* playthreadLock_;
  std::optional<std::string> primaryServerName_;

  Dictionary fixscenesPlaythread_;
  std::shared_ptr<ZvCueData> defaultCueData_;
  std::shared_ptr<ZvCueData> preEditCueData_;
  DFuncFilter defaultFF_;
  std::set<int> presetsDefined_;

  std::vector<FixtureCell*> globalMasters_, outputMasters_, layers_;
  uint16_t zvFixId_ = 0;
  bool isDeprecatedZEloV3_ = false;
  std::string fixType_, fixName_, prefix_, suffix_, parentName_;
  DChannelSpec channelSpec_{0, -1, -1};
  int32_t layerNumOneBased_ = 0, outputMasterOneBased_ = 0;
  uint8_t patchedZeloProfileType_ = 8;

  // The plane this leaf binds into when its spec has none in the status
  // table (an output master past the first, a fourth layer): private, so no
  // other fixture reads its values. Declared before the controllers, which
  // point into it.
  std::unique_ptr<StatusPlane> scratchStatusPlane_;
  std::vector<std::unique_ptr<CueValueController>> controllers_;  // by ident, kMaxControllers
  int32_t controllersMaxIndex_ = -1;
  std::vector<CueValueController*> controlList_;
  // The idents of controlList_, in its order: the feedback walk finds its
  // cache entries without waiting for each controller to load.
  std::vector<int32_t> controlIdents_;
  int32_t lastExecuteCueAtPlayheadPbMode_ = 0;
  CueValueGroup paramInfo_;
  Dictionary midiControlsDirectory_;

  int32_t siblingNumber_ = 0;
  int32_t dmxOffset_ = 0;
  int32_t channels_ = 0;
  uint16_t vCollectionBaseChannel_ = 0;
  bool sacnInterfaceFound_ = false;
  uint8_t* dmxBuffer_ = nullptr;
  NetworkLocation* netLocation_ = nullptr;

  // The engine fixtures and the tables they were built from.
  struct EngineSlots;
  struct EngineSlotsDeleter {
    void operator()(EngineSlots* slots) const;
  };
  std::unique_ptr<EngineSlots, EngineSlotsDeleter> engine_;
  std::unique_ptr<std::array<Value, kMaxControllers>> tempUpdateProfileArray_;

  std::optional<std::vector<uint8_t>> prepareForApplyEditsState_, applyEditsState_;
  uint64_t prepareForApplyEditsScene_ = 0;
  bool isUndoing_ = false;
  std::optional<std::string> isUndoingScene_;
  bool statusFromParent_ = false;
  std::shared_ptr<FixtureControlPanel> toFixtureController_;
  // A scene was selected for the cell's deck since the panel's last
  // periodic refresh: the panel refreshes on every display tick till then.
  bool sceneSelectedSinceRefresh_ = false;
  std::vector<int> midiFeedbackTasks_;
  std::unique_ptr<OscFeedbackCache> midiFeedbackCache_;
};

}  // namespace zelo
