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
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ImageLoading.h"
#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "show/CueRecord.h"
#include "show/CueValueController.h"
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

// Scene ids with a fixed meaning.
inline constexpr uint64_t kReservedSceneID1 = 1234567891;
inline constexpr uint64_t kReservedSceneID2 = 1234567899;

// Control idents of the layer's fade parameters.
inline constexpr int kOpacityIdent = 7;
inline constexpr int kVolumeIdent = 97;

// Engine fixtures of one cell.
inline constexpr int kMaxEngineFixtures = 20;

struct ServerChanges {
  int32_t address = 0, state = 0, image = 0, prefsDict = 0, server = 0, generalStatusMajorChangeIncrement = 0,
          network = 0, name = 0;
  uint8_t waitingForGeneralStatus = 0;
};


struct ZvReqV4 {
  uint16_t type = 0x4000, num = 0, optionBits = 0;
};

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
  std::shared_ptr<ZvCueData> getCueStoreData(uint32_t mode) const;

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
  // Edit transactions keep no edit state here yet.
  void prepareForApplyEdits(bool, const std::shared_ptr<DScene>&, bool) override {}
  void keyframeApplyEditsDataChanged() override {}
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

  // ---- Engine binding ----
  void reconfigureVParams();
  kelm::DmxFixture* engineFixture(int i) const;
  uint16_t consoleChannelBase() const { return vCollectionBaseChannel_; }
  // Filters the show data for a replaced profile.
  void updateCueDataWithNewProfile(const Value& profile);

  DValueStatus valueStatus = 0;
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
  void setFadeValue(CueValueController* c, uint32_t pbmode, float value, double seconds);
  void updateCueListWithNewProfile(Value& records, bool scenes);
  void destroyEngineFixtures();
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

  std::vector<std::unique_ptr<CueValueController>> controllers_;  // by ident, kMaxControllers
  int32_t controllersMaxIndex_ = -1;
  std::vector<CueValueController*> controlList_;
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
};

}  // namespace zelo
