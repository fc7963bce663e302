#pragma once
// The document-side controller's show file: the loaded show (gShowData),
// the writer and reader of show files, the working copy that survives a
// quit, stamped autosaves before risky operations, the list of recent
// autosaves and the show-data store other subsystems keep their settings in.
// Main thread only.
//
// Show file: a binary property list whose top level holds the show under
// "Data"; files of the older layout, whose top level is the show itself
// (recognised by "DataByFixtureName"), are still read.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <deque>
#include <mutex>

#include "app/ZvOLifecycle.h"
#include "core/Value.h"
#include "show/FixtureNode.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {

class UserDefaults;

inline constexpr const char* kShowFileExtension = "zeloplayer";
inline constexpr const char* kWorkingCopyName = "autosaveTemp";
inline constexpr int kProfilesVersionCurrent = 4033;
inline constexpr size_t kMaxRecentAutosaves = 10;

// Calls towards the play side, the loader and the menus, registered at
// start-up; an unset one does nothing.
struct ShowFileHooks {
  // Closes (false) or opens the play gate; answers the gate's old state.
  std::function<bool(bool run)> runPlayThread;
  // Gives the scene list an empty scene dictionary (with playthreadLock).
  std::function<void()> clearScenes;
  // The clip player takes playthreadLock once a show has loaded.
  std::function<void()> finishLoadingShowData;
  // The "Save As..." action.
  std::function<void()> saveAs;
  // An open panel for show files with the message; the chosen path or none.
  std::function<std::optional<std::string>(const std::string& message, const std::string& startFolder)>
      runOpenPanel;
  // Whether the play gate is open (unset: closed, there is no play side).
  std::function<bool()> playthreadCanRun;
  // Opens a show file as the document.
  std::function<bool(const std::string& path, bool isMenuAction)> openZvDocument;
  std::function<void(const std::string& title)> setMainWindowTitle;
  // The wall clock of autosave stamps.
  std::function<std::chrono::system_clock::time_point()> now;
};

// The result of the patch conflict check.
struct ZvPatchConflicts {
  uint64_t flags = 0;
  std::optional<std::string> message;
};
enum PatchConflictFlag : uint64_t {
  kConflictBadAddress = 0x1,
  kConflictBadUniverse = 0x2,
  kConflictBadDmxAddress = 0x4,
  kConflictWithEntry = 0x8,
  kConflictLoopback = 0x20,
  kConflictSameAddress = 0x40,
  kConflictAddressKind = 0x80,
  kConflictSelfAssigned = 0x200,
  kConflictSameSacnUniverse = 0x400,
};

// Calls towards the fixture cells, the profile library and the scene list,
// registered at start-up; an unset one does nothing (or gives nothing).
struct PatchHooks {
  // Builds the cell of a fixture-table entry (none when it cannot be built).
  std::function<std::shared_ptr<FixtureNode>(const Value& entry, const Value& profile,
                                             const std::string& primaryServerName)>
      makeCell;
  // The profile library's temporary (updated) profiles; null when none.
  std::function<Value()> tempUpdatedProfiles;
  std::function<void(bool rebuild)> updateConsoleProfiles;
  std::function<void()> resetDefaultProfiles;
  std::function<void()> commitProfilesIfNeeded;
  std::function<void()> forceFullDmxOutput;
  // The cell of an existing entry took a new profile.
  std::function<void(FixtureNode& cell, const Value& profile)> updateCueDataWithNewProfile;
  // The open action (a restore from an autosave).
  std::function<void()> openShowAction;
  // The root cells went to the status array and the channel set.
  std::function<void(const std::vector<std::shared_ptr<FixtureNode>>& roots)> rootsChanged;
  // The flat patch profiles of the blueprints.
  std::function<Value()> flatProfiles;
};

// One item of the "Recent Items" menu: tag is the index in "AutosaveFiles",
// -1 for "Clear Menu"; a separator has an empty title and tag 0.
struct RecentMenuItem {
  std::string title;
  int tag = 0;
  bool separator = false;
};

class ZvOController {
 public:
  ZvOController(UserDefaults& defaults, ZvDocument& document, ShowFileHooks hooks = {});
  ZvOController(const ZvOController&) = delete;
  ZvOController& operator=(const ZvOController&) = delete;
  ~ZvOController();

  void setShowFileHooks(ShowFileHooks hooks) { hooks_ = std::move(hooks); }

  // gShowData: null from cleanupAndLoadShowData until the next load.
  Value& showData() { return showData_; }
  void setShowData(Value show) { showData_ = std::move(show); }

  // ---- Writer ----
  // Saves gShowData to a path; with none it only refreshes the working copy.
  bool saveShowData(const std::optional<std::string>& path);
  bool saveShowData(const std::optional<std::string>& path, bool isAutosave, Value& show);
  // A stamped autosave (tag name, "" for none) or, with "autosaveTemp", the
  // working copy; answers the stamped file's path or none.
  std::optional<std::string> autosaveShow(const std::optional<std::string>& name, bool force, Value* show);

  // The binary property list of a show file: the show under "Data". The
  // show is moved into the file's dictionary and back, never copied.
  static std::optional<Data> ShowFileBytes(Value& show, std::string* error);

  // ---- Reader ----
  std::optional<Value> dictFromShowData(const Data& bytes);
  // The document read a file: load it unless the document is reopening.
  bool readShowDataIfWanted(Value show);
  void cleanupAndLoadShowData();

  // ---- Working copy ----
  std::string autosaveFolder(bool force) const;
  std::string tempAutosavePath() const;
  std::optional<Value> readTemporaryShowData();
  void saveTemporaryShowData(Value& show);
  void deleteTemporaryShowData();
  // Writes a copy of the show kept by the program (the working copy, the
  // operator's spare copy) atomically, unless the file holds exactly these
  // bytes already: it was written or read by this controller since, and its
  // size, identity and time stamp are as they were then. skipped says which.
  bool writeKeptShowCopy(const std::string& path, const Data& bytes, std::string* error, bool* skipped);
  // True, with the show left unloaded and nothing saved at quit, when a quit
  // signal came in: a long show load stops between its steps (where says
  // which) rather than keep the quit waiting.
  bool stopLoadingForQuit(const char* where);

  // ---- Recent autosaves ----
  void setupRecentItemsMenu(const std::optional<std::string>& path, bool isAutosave);
  const std::vector<RecentMenuItem>& recentItemsMenu() const { return recentMenu_; }
  void openAutosaved(int tag);

  // ---- Show-data store ----
  void setShowDataDict(const Value& dict, const std::string& key, bool alsoUserDefaults);
  Value showDataDictForKey(const std::string& key, bool alsoUserDefaults);

  std::optional<Value> importShowData(const std::string& message);
  Value mediaLibraryAddr() const { return showData_["LibraryAddr"]; }
  std::string windowTitle() const;
  void setWindowTitle();

  // ---- Server patch ----
  void setPatchHooks(PatchHooks hooks) { patch_ = std::move(hooks); }
  // gDataByFixtureName; made when missing.
  Value& fixtureTable();
  ZvPatchConflicts wouldCauseConflict(const Value& entry, const std::string& name,
                                      const std::optional<std::string>& oldName, int32_t dmxChannelCount);
  void reportConflicts(const std::string& title, const ZvPatchConflicts& conflicts);
  bool isFixtureNameUnique(const std::string& name) const;
  void logPatch(const Value& entry, const std::string& name);
  void addFixture(const std::string& name, const std::string& profileName, const Value& location);
  bool addFixtureCollection(const std::string& name, const std::string& profileName, const Value& collection,
                            const Value& location, const std::optional<std::string>& maxLayers, int outputs,
                            const Value& profiles, uint8_t type, const std::optional<std::string>& primary,
                            Value* outBlueprints);
  bool oldZEloV3_addFixtureCollection(const std::string& name, const std::string& profileName,
                                      const Value& collection, const Value& location,
                                      const std::optional<std::string>& maxLayers, const Value& profiles,
                                      uint8_t type, const std::optional<std::string>& primary);
  std::shared_ptr<FixtureNode> addFixtureWithName(const std::string& name, const Value& profiles);
  void addFixtureFromDialog(const std::string& name, const Value& location,
                            const std::optional<std::string>& maxLayers, int outputs, const Value& profiles,
                            uint8_t type, const std::string& profileName,
                            const std::optional<std::string>& primary);
  bool reconfigRelaunchPending() const { return reconfigRelaunchPending_; }
  void clearReconfigRelaunchPending() { reconfigRelaunchPending_ = false; }

  // ---- Fixture tree ----
  // fixtures: every cell in play order; the play tick reads it under
  // playthreadLock, so it is swapped in whole under that lock.
  const std::vector<std::shared_ptr<FixtureNode>>& fixtures() const { return fixtures_; }
  std::vector<std::shared_ptr<FixtureNode>> rootFixtures() const { return rootFixtures_; }
  void releaseFixtures();
  void updateFixtureConnections();
  void updateBackupConnections();
  std::optional<std::vector<std::shared_ptr<FixtureNode>>> findBackupServers(
      const FixtureNode* primary) const;
  std::shared_ptr<FixtureNode> fixtureWithName(const std::string& name) const;
  std::shared_ptr<FixtureNode> fixtureWithIpAddress(uint32_t address) const;
  std::shared_ptr<FixtureNode> fixtureWithZvFixId(int32_t id) const;
  std::shared_ptr<FixtureNode> fixtureWithIndexOneBased(int32_t index) const;
  void zeloServersChanged(bool isSafeToDraw);

  // ---- Lifecycle: start-up, show open, quit ----
  void setLifecycleHooks(LifecycleHooks hooks) { life_ = std::move(hooks); }
  LifecycleHooks& lifecycleHooks() { return life_; }
  // The DMX location list of the play side (the cells' NetworkController).
  void setLocations(DmxLocationList* list) { locations_ = list; }
  DmxLocationList* locations() const { return locations_; }
  void awakeFromNib();
  void applicationWillFinishLaunching();
  void zvDocumentInitCalled();
  void applicationWillUpdate();
  void finishWakingIfNeeded();
  bool continueStartupIfNeeded();
  void finishLoadingShowData();
  uint32_t isFinishedLaunching() const { return startupFlags_; }
  bool applicationShouldOpenUntitledFile();
  bool applicationOpenFile(const std::string& path);
  // Opens a show file as the document, asking about unsaved changes (the
  // show document's rules); an edited show is autosaved before a switch.
  bool openZvDocument(const std::string& path, bool isMenuAction);
  // Opens a show file through the document controller: the document reads
  // it and the show loads (callers set the document state). False when it
  // could not be read (nothing changed).
  bool openShowFile(const std::string& path);
  // Reopens the document from the working copy (else its own file) and
  // loads the show from the working copy.
  void finishOpeningTempAutosaveURL();
  // The show document and the calls it makes of this controller.
  ZvDocument* document() const { return &document_; }
  ZvDocument::Io documentIo();
  // The show's undo stack: the document's own undo manager (none before the
  // document is made). The first time it is handed out the document starts
  // watching its groups (registerForUndoGrouping).
  std::shared_ptr<UndoManager> undoManager();
  // How many shows were loaded (finishLoadingShowData).
  uint64_t loadCount() const { return loadCount_; }
  bool applicationShouldTerminate();
  bool windowShouldClose(bool isMainWindow);
  // The main window's close button: the quit question, and when it allows
  // quitting the terminate path. False keeps the window open.
  bool mainWindowCloseRequested();
  bool shouldExit(const std::string& title, bool relaunch, const std::optional<std::string>& msg);
  // A quit nobody is there to answer (a service stop's SIGTERM): the quit
  // question's first answer, "Quit", taken without asking. The show stays
  // in the working copy, the show file as it was; the quit that follows
  // goes through at once (a refusal while timecode runs included).
  void quitKeepingShow();
  void promptForRelaunch();
  void applicationWillTerminate();
  void savePreferencesAndState();
  // Relaunch: the window side's relaunch flag, then the normal terminate.
  void relaunch();
  // Offers the relaunch of a finished reconfiguration or deletion.
  void relaunchButtonText(const std::string& title, const std::string& button);
  // Console notifications, from any thread.
  void handleNotification(const Value& userInfo, const Value& source);
  size_t queuedConsoleEvents() const;
  bool isInSceneMode() const { return isInSceneMode_; }
  const std::string& currentShowMode() const { return currentShowMode_; }
  static bool FastRelaunchFlag();
  static void BeforeAwakeFromNib(UserDefaults& defaults);

  // ---- Show commands, scene mode, frame rate ----
  void performActionWithTag(int64_t tag);
  void performSave(int64_t tag);
  void documentDidSave(bool saved);
  // The show changed in a way undo cannot follow: every undo step goes and
  // the document counts a change.
  void recordNSChangeDoneAndDiscardUndoBuffer();
  void chooseSceneMode();
  void readFPS_Setting();
  void saveFPS_Setting();
  void calculateTimingRange();
  // After a patch change: on the main thread with the play gate closed every
  // fixture re-reads its show data; in scene mode the sequence name is
  // cleared and (main thread) the timing range recalculated. The sequence
  // argument is not used.
  void setCurrentSequenceAndScenes(const std::string& sequence);
  TCVal minTimelineValue() const { return minTimeline_; }
  TCVal maxTimelineValue() const { return maxTimeline_; }
  TCVal cueTime() const { return cueTime_; }
  static bool ExitSavePending();

  // ---- Settings ----
  void restoreMachineSettings();
  void storeMachineSettings();
  const MachineSettings& machineSettings() const { return settings_; }
  MachineSettings& machineSettings() { return settings_; }
  void startSyncListener();
  uint32_t syncInterfaceAddress();
  // The action of every machine-settings control (by the sender's tag).
  void actionProc(SettingsControl& sender);
  // The preferences window's network and capture-card format pop-ups, which
  // the interface check and the device choice refill (nullptr: none).
  void setSettingsPopUps(SettingsControl* network, SettingsControl* cardFormat) {
    networkPopUp_ = network;
    cardFormatPopUp_ = cardFormat;
  }
  // The two-second interface check of the preferences window's timer.
  void netUpdate();
  // The preferences window: filled from the settings in force and shown;
  // its device pop-ups again when devices come or go.
  void showPreferences();
  void updatePreferences();

  // ---- Show loading ----
  void loadShowData();
  std::optional<std::string> lastSaveURL();
  void recordLastSaveURL();
  void closeAllOtherDocuments() {}
  // Offers the newer software that saved the working copy (once a run).
  void suggestLastLaunchPath(const std::string& path);
  static bool UpdatingShowProfiles();
  // False while the show's profiles update, an exit save is pending or the
  // show document is being restored, reverted or switched: the pseudo views
  // leave their hover alone then.
  static bool isSafeToDraw();

  // ---- Reconfiguration, reload, deletion ----
  std::shared_ptr<FixtureNode> reconfigureFixture(const Value& request);
  void finishReconfig(const Value& request, const std::shared_ptr<FixtureNode>& server, bool profileChanged,
                      uint8_t newProfile);
  void finishUpdateProfileLocation(const Value& entry, const std::shared_ptr<FixtureNode>& server,
                                   const Value* blueprints);
  void oldZEloV3_finishUpdateProfileLocation(const Value& entry, const std::shared_ptr<FixtureNode>& server);
  void deleteFixture(const std::string& name, bool deferReboot);
  void reloadFixture(const std::string& name);
  void reloadFixtureProfile(const Value& request);
  bool deferReconfig() const { return deferReconfig_; }

  // ---- Periodic update ----
  void update();
  void allowUpdatesWhileTracking() { allowUpdatesWhileTracking_ = true; }
  void updateFixtureDisplays();
  int64_t updateCount() const { return updateCount_; }
  void requestUpdateCountReset() { resetUpdateCount_ = true; }

  // The show file of the document, "" without one (lastSaveURL).
  std::string lastSavePath() const;

  // The stamp of an autosave name and the base cut before an earlier stamp.
  static std::string AutosaveStamp(std::chrono::system_clock::time_point when);
  static std::string AutosaveBase(const std::string& fileName, const std::string& stamp);

 private:
  UserDefaults& defaults_;
  ZvDocument& document_;
  bool undoManagerHandedOut_ = false;
  ShowFileHooks hooks_;
  Value showData_;
  // The scene list holds the scenes of showData_: false while a load has
  // not handed them over yet, when saves keep the show's own "ScenesMain".
  bool sceneListHoldsShow_ = true;
  std::vector<RecentMenuItem> recentMenu_;
  PatchHooks patch_;
  bool reconfigRelaunchPending_ = false;
  std::vector<std::shared_ptr<FixtureNode>> fixtures_;
  std::vector<std::shared_ptr<FixtureNode>> rootFixtures_;

  // Lifecycle.
  void executeConsoleEvent(const Value& event);
  void closeGate() {
    if (hooks_.runPlayThread) hooks_.runPlayThread(false);
  }
  bool setGate(bool run) { return hooks_.runPlayThread ? hooks_.runPlayThread(run) : true; }
  void exitProcess(int status);
  // Set by quitKeepingShow: the terminate path asks nothing.
  bool quitWithoutAsking_ = false;
  void newShow();
  LifecycleHooks life_;
  DmxLocationList* locations_ = nullptr;
  uint32_t startupFlags_ = 0;
  bool firstUpdate_ = true;
  bool isInSceneMode_ = true;
  std::string currentShowMode_ = "kZvShowSceneMode";
  std::string currentShowSeqName_;
  mutable std::mutex consoleEventsLock_;
  std::deque<Value> consoleEvents_;
  bool allowUpdatesWhileTracking_ = false;
  int64_t updateCount_ = 0;
  bool resetUpdateCount_ = false;
  TCVal showStartTime_ = TCValFromPacked(0x1000000);
  TCVal cueTime_ = kTCValInvalid;
  std::string pixelMapStatus_;  // the pixel mapper's text last shown
  TCVal minTimeline_ = TCValFromPacked(0x1000000);
  TCVal maxTimeline_ = TCValFromPacked(0x1010000);
  MachineSettings settings_;
  SettingsControl* networkPopUp_ = nullptr;
  SettingsControl* cardFormatPopUp_ = nullptr;
  void askRelaunchRequired(const char* informative);
  bool deferReconfig_ = false;
  int deleteNesting_ = 0;
  bool showSwitched_ = false;
  bool documentBound_ = false;
  bool suggestedLaunch_ = false;
  // What this controller last wrote to or read from a kept copy of the show.
  struct KeptCopy {
    uint64_t size = 0;
    uint64_t hash = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
  };
  std::map<std::string, KeptCopy> keptCopies_;
  void noteKeptCopy(const std::string& path, const Data& bytes);
  uint64_t loadCount_ = 0;
  // The show of a file goes to the working copy, the document taking the
  // file, without loading it (the switch before a relaunch).
  bool copyShowFileToWorkingCopy(const std::string& path);
};

}  // namespace zelo
