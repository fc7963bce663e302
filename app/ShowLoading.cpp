// Show loading: the working copy becomes the running patch and scene list.
// The profile version the show was saved with decides whether it is loaded
// as it stands, converted from older software, or refused as the work of
// newer software. Also the show menu commands, scene mode, the frame-rate
// setting, the timeline range, the record of the last saved show and the
// offer to start the newer software that saved the show. Main thread.
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/Alerts.h"
#include "app/AppServices.h"
#include "app/DefaultProfiles.h"
#include "app/ProcessLifecycle.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/AtomicFile.h"
#include "core/LogPrintf.h"
#include "core/ProcessArguments.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/SystemLog.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "profiles/ZVProfiles.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/ZvDocument.h"

extern char** environ;

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr int kVLogError = 2;
constexpr int kVLogInfo = 4;
constexpr int kVLogDebug = 8;
constexpr int kLastOlderVersion = 4032;
constexpr const char* kLayeredCollection = ".Zelo with Layers";
// The name old shows carry. Step 15 of the load gives it to servers without a usable profile name,
// and step 16 replaces "Zelo Ostrel" in it with "Zelo", which yields kLayeredCollection.
constexpr const char* kOldCollection = ".Zelo Ostrel with Layers";
constexpr uint8_t kDefaultServerType = 23;

// True from the start of a conversion until the load ends or gives up; isSafeToDraw is false
// meanwhile.
std::atomic<bool> gUpdatingShowProfiles{false};
// Set by performSave when a quit is under way and cleared by documentDidSave, whether or not the
// save worked.
std::atomic<bool> gExitSavePending{false};

// A version key: numbers only; anything else is read as missing (logged).
int VersionKey(const Value& show, const char* key) {
  const Value* v = show.find(key);
  if (!v) return 0;
  if (!v->isNumber()) {
    LogPrintf("## show key %s is not a number, read as missing\n", key);
    return 0;
  }
  // A plain cast would wrap a huge number: 4294967297 would become 1 and pass for an old show.
  // Clamped, it stays the largest int and is refused as newer.
  return static_cast<int>(std::clamp<int64_t>(v->intValue(), INT32_MIN, INT32_MAX));
}

// Copies the names so that the loading steps can add entries to the table while they walk it.
// Anything but a dictionary gives an empty list.
std::vector<std::string> SortedNames(const Value& table) {
  std::vector<std::string> names;
  if (const Dictionary* d = table.asDictionary())
    for (const auto& [k, v] : *d) names.push_back(k);  // std::map: already in compare: order
  return names;
}

Value DefaultServerLocation() {
  return Value::dictionary({{"DisableArtnet", "0"},
                            {"DmxAddressOneBased", "1"},
                            {"IP_addr", "127.0.0.1"},
                            {"Protocol", "ArtNet"},
                            {"Universe", "0"},
                            {"enablePassthroughArtnet", false},
                            {"enablePassthroughSACN", false},
                            {"passthroughArtnetUniv", false}});
}

// "-noprompt <path>" on the command line: the path, when it follows.
std::optional<std::string> NoPromptPath() {
  // Stopping one short of the end means that a trailing -noprompt without a path counts as not
  // given.
  const std::vector<std::string> args = ProcessArguments();
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-noprompt") return args[i + 1];
  return std::nullopt;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Starts a program with the given arguments, no shell.
bool SpawnProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  // The pointers lead into the strings of argv, so that vector must not grow or change until the
  // spawn call has returned.
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, ptrs.data(), environ);
  if (rc != 0) LogPrintf("ERROR: could not start %s (%d)\n", program.c_str(), rc);
  return rc == 0;
}

}  // namespace

bool ZvOController::isSafeToDraw() {
  return !UpdatingShowProfiles() && !ExitSavePending() && ZvDocument::zvDocState() == 0;
}

bool ZvOController::UpdatingShowProfiles() {
  return gUpdatingShowProfiles.load();
}

bool ZvOController::ExitSavePending() {
  return gExitSavePending.load();
}

// ---- The last saved show ----

std::optional<std::string> ZvOController::lastSaveURL() {
  // Returns the stored path only if a regular file is there now. No entry is quiet, because a new
  // show has none; an entry that cannot be used is logged.
  const Value stored = defaults_.value("LastSaveBookmark");
  if (stored.isNull()) return std::nullopt;
  std::string path;
  std::string reason;
  if (stored.isString()) {
    path = stored.stringValue();
  } else if (const Data* d = stored.asData()) {
    path.assign(d->begin(), d->end());
  } else {
    reason = "the stored bookmark is not a path";
  }
  std::error_code ec;
  if (reason.empty() && (path.empty() || !fs::is_regular_file(path, ec))) reason = "The file doesn't exist.";
  if (!reason.empty()) {
    VLogFormat(kVLogError, "ERROR resolving original show file.  Use 'Save As...' to recover.  (reason: %@)",
               reason);
    return std::nullopt;
  }
  return path;
}

void ZvOController::recordLastSaveURL() {
  if (document_.filePath().empty())
    defaults_.remove("LastSaveBookmark");
  else
    defaults_.set("LastSaveBookmark", document_.filePath());
  setupRecentItemsMenu(std::nullopt, false);
  defaults_.synchronize();
  closeAllOtherDocuments();
}

void ZvOController::suggestLastLaunchPath(const std::string& path) {
  if (suggestedLaunch_) return;
  suggestedLaunch_ = true;
  const std::optional<std::string> last = lastSaveURL();
  const std::string launch = defaults_.stringValue("lastLaunchPath");
  const std::string self = life_.bundlePath ? life_.bundlePath() : GetBundlePath();
  // The offer needs the refused show to be the last saved one and a recorded program other than
  // this one. loadShowData records its own path only after the checks for newer shows, so a
  // refused show does not overwrite the record.
  if (!last || *last != path || launch.empty() || launch == self) return;
  // Only a program file is started, never text from the defaults as a command.
  if (!IsExecutableFile(launch)) {
    LogPrintf("## lastLaunchPath %s is not an executable file\n", launch.c_str());
    return;
  }
  std::optional<Value> working = readTemporaryShowData();
  if (!working || VersionKey(*working, "kZvProfilesVersion") < kProfilesVersionFirstNewer) return;
  std::vector<std::string> args = ProcessArguments();
  if (!args.empty()) args.erase(args.begin());
  if (ProcessArgumentsContain("-noprompt")) {
    // In place, with the same arguments: whoever started this server (a
    // supervisor) keeps the one it switches to.
    LogPrintf("noprompt auto switching to %s\n", launch.c_str());
    std::string error;
    // Returns only if the switch failed; otherwise the other program already runs in this process.
    ExecProgramInPlace(launch, &error);
    LogPrintf("ERROR: could not switch to %s: %s\n", launch.c_str(), error.c_str());
    return;
  }
  // The operands work from left to right: nothing is started unless the first button was chosen,
  // and this process exits only if the start worked. Otherwise the caller goes on to its own
  // alert.
  if (RunAppAlert("Running Old Software Version",
                  StringWithFormat("Launch newer version?\n\nYou previously launched this newer version:\n%@",
                                   launch),
                  {"Launch newer version", "Continue Anyway"}) == kAlertFirstButton &&
      SpawnProgram(launch, args))
    exitProcess(0);
}

// ---- Loading ----

void ZvOController::loadShowData() {
  if (showData_.isDictionary()) return;
  VLogFormat(kVLogDebug, "Begin Loading Show.");
  // Until step 19 the scene list is empty: a save on the way (a repair, a
  // conversion's autosave) keeps the scenes read.
  sceneListHoldsShow_ = false;
  // The play side stays shut out until step 20 opens the gate. A return before that leaves it
  // closed, with the show absent or only partly built.
  closeGate();
  // The working copy is what gets loaded, so unsaved edits survive a restart; the last saved file
  // only supplies the document's path.
  std::optional<Value> working = readTemporaryShowData();
  const std::optional<std::string> last = lastSaveURL();

  // 2. The document.
  if (!(startupFlags_ & kStartupShowLoaded) && !showSwitched_) {
    if (const std::optional<std::string> target = NoPromptPath()) {
      std::error_code ec;
      // Comparing canonical paths sees through links and "..", so a show that is already the last
      // saved one needs no switch and relaunch. The flag is set before the attempt, so a switch
      // that fails is not tried again.
      if (fs::is_regular_file(*target, ec) && target->ends_with(kShowFileExtension) &&
          (!last || fs::weakly_canonical(*target, ec) != fs::weakly_canonical(*last, ec))) {
        showSwitched_ = true;
        VLogFormat(kVLogInfo, "loadShowData switching %@", *target);
        // The working copy is replaced: an edited one is kept first.
        if (working && defaults_.boolValue("isDocumentEdited")) autosaveShow("", true, &*working);
        ZvDocument::setZvDocState(ZvDocument::kStateSwitchingShow);
        const bool opened = copyShowFileToWorkingCopy(*target);
        ZvDocument::setZvDocState(ZvDocument::kStateIdle);
        if (opened && stopLoadingForQuit("while switching to the show")) {
          recordLastSaveURL();  // a relaunch now would lose the quit
          return;
        }
        if (opened) {
          recordLastSaveURL();
          gWantsToQuit.fetch_or(kQuitRelaunch | kQuitSwitchShow);
          SystemLog("gWantsToQuit %d", gWantsToQuit.load());
          relaunch();
          return;
        }
      }
    }
  }
  if (stopLoadingForQuit("after reading the working copy")) return;
  if (working) {
    // A copy the operator can open by hand when the working copy is lost.
    std::string error;
    // The show is lent to the writer and given back, so it can still be moved into showData_
    // below. A failure here is logged and the load goes on, as this copy is a spare.
    const std::optional<Data> bytes = ShowFileBytes(*working, &error);
    if (!bytes || !writeKeptShowCopy(SupportFilePath("UserPrefs.zeloplayer"), *bytes, &error, nullptr))
      LogPrintf("## could not write UserPrefs.zeloplayer: %s\n", error.c_str());
    if (stopLoadingForQuit("after writing the spare copy of the working copy")) return;
    // An opened file or an earlier load may have bound the document already. Otherwise the state
    // around setFilePath tells readShowDataIfWanted that no other show is to be loaded.
    if (!documentBound_) {
      VLogFormat(kVLogInfo, "Open Show File: %@", last ? *last : std::string("Untitled"));
      ZvDocument::setZvDocState(ZvDocument::kStateReopeningWorkingCopy);
      document_.setFilePath(last.value_or(""));
      ZvDocument::setZvDocState(ZvDocument::kStateIdle);
    }
    showData_ = std::move(*working);
    // The defaults carry the edited mark over a restart, so a working copy with unsaved changes is
    // marked as edited again.
    document_.updateChangeCount(defaults_.boolValue("isDocumentEdited") ? ZvDocument::Change::Done
                                                                        : ZvDocument::Change::Cleared);
  } else {
    if (!documentBound_) {
      VLogFormat(kVLogInfo, "Open Show File: Untitled");
      document_.setFilePath("");
    }
    // A new show starts with its version alone; steps 10 to 13 add the libraries, the default
    // server and the show mode. The current version here means that it needs no conversion.
    showData_ = Value::dictionary({{"kZvProfilesVersion", kProfilesVersionCurrent}});
    saveTemporaryShowData(showData_);
    defaults_.set("isDocumentEdited", false);
    defaults_.synchronize();
    document_.updateChangeCount(ZvDocument::Change::Cleared);
  }
  documentBound_ = true;
  if (BootstrapSaveAs()) return;

  // 6. Versions.
  ZVProfiles& library = ZVProfiles::instance();
  // The four versions are read once, before any step changes their keys; the tests further down
  // rely on the values as loaded. A missing key counts as 0.
  const int v = VersionKey(showData_, "kZvProfilesVersion");
  const int rv = VersionKey(showData_, "kZvProfilesVersionReverted");
  const int rm = VersionKey(showData_, "kZvProfilesVersionRevertedAndModified");
  const int ur = VersionKey(showData_, "kZvProfilesVersionUn_Reverted");
  if (rv != 0 || ur != 0)
    VLogFormat(kVLogDebug, "Profile Version: v%d, revert %d, revert_mod %d, un_revert %d", v, rv, rm, ur);

  // 7. Newer software. A refused show is left exactly as read: loading stops
  // and nothing may save it again on the way out.
  const auto refuse = [&](const std::string& text, const std::string& title, int options) {
    // The newer program is offered first: if it takes over, the critical alert does not appear.
    suggestLastLaunchPath(last.value_or(""));
    RunCriticalShowAlert(text, title, "", options);
    LogPrintf("### %s: quitting without loading or saving the show, which was saved by newer software (profile "
              "version %d; this software writes %d)\n",
              title.c_str(), v, kProfilesVersionCurrent);
    gWantsToQuit.fetch_or(kQuitNoSave);
    if (life_.terminate) life_.terminate();
  };
  if (v >= kProfilesVersionUnreadable) {
    refuse(
        "The show data being loaded was created with a newer version of software.  Cannot read the newer "
        "show data.",
        "Show Data Cannot Be Read", 0);
    return;
  }
  if (v >= kProfilesVersionFirstNewer) {
    VLogFormat(kVLogInfo, "Warning: The show data being loaded was created with a newer version of software.");
    // A revert mark of this version means that this software has saved the newer show before. The
    // user is then asked, unless the third key says that the question was answered already;
    // without the mark the show is refused.
    if (rv == kProfilesVersionCurrent && rm != kProfilesVersionCurrent) {
      if (RunAppAlert("Running Old Software Version",
                      "Warning: The show data being loaded was created with a newer version of software.  You "
                      "risk corrupting the show file if you continue anyway!",
                      {"Quit", "Continue Anyway"}) == kAlertFirstButton) {
        LogPrintf("### Running Old Software Version: quitting at once without saving the show, which was saved "
                  "by newer software (profile version %d; this software writes %d)\n",
                  v, kProfilesVersionCurrent);
        gWantsToQuit.fetch_or(kQuitNoSave);
        exitProcess(0);
        return;
      }
      // Continuing is recorded in the show: with 0 stored, which is below 4032, the key takes the
      // current version, and once that is saved the next load passes without a question.
      if (rm <= kLastOlderVersion) showData_.set("kZvProfilesVersionRevertedAndModified", kProfilesVersionCurrent);
    } else if (rv != kProfilesVersionCurrent) {
      refuse(
          "Warning: The show data being loaded was created with a newer version of software.\nAt the risk of "
          "corrupting show data, you can attempt to 'Save As...' & Relaunch.",
          "Running Old Software Version", kCriticalOptionReset | kCriticalOptionQuit);
      return;
    }
  }

  // 8. Conversion.
  const bool clearRevert = rv != 0 && rv < kProfilesVersionCurrent;
  // Older shows are converted, and so are shows whose revert mark is older than this version,
  // because older software has saved them in between.
  bool converting = v < kProfilesVersionCurrent || clearRevert;
  if (!converting) {
    // A show of the current version is converted too if the profile library stored in it differs
    // from the updated profiles held here; a show without a stored library is not.
    ResetDefaultProfiles(nullptr);
    const Value* shown = showData_.find("FixtureLibraryWithVProfiles");
    converting = shown && (!library.tempUpdatedProfiles() || !(*shown == *library.tempUpdatedProfiles()));
  }
  const bool hadTable = showData_["DataByFixtureName"].isDictionary();
  if (converting) {
    gUpdatingShowProfiles = true;
    // Puts the unconverted show aside as an autosave before its old library is replaced.
    if (showData_.contains("FixtureLibrary")) autosaveShow("", true, &showData_);
    library.updateConsoleProfiles(false);
    ResetDefaultProfiles(&showData_);
  }
  // 9.
  if (v <= kProfilesVersionCurrent)
    defaults_.set("lastLaunchPath", life_.bundlePath ? life_.bundlePath() : GetBundlePath());
  // 10. The show's libraries.
  if (!showData_["FixtureLibrary"].isDictionary()) {
    showData_.remove("FixtureLibrary");
    if (!library.tempUpdatedProfiles()) ResetDefaultProfiles(&showData_);
    else if (library.fixtureLibrary()) showData_.set("FixtureLibrary", *library.fixtureLibrary());
  }
  LoadShowProfiles(showData_);
  const Value temp = library.tempUpdatedProfiles().value_or(Value(Dictionary{}));

  // 12. Every old cell goes (before the default server's are made, so
  // those are built once).
  releaseFixtures();
  if (life_.cleanupFixtures) life_.cleanupFixtures();
  // 11. The fixture table; a show without one gets the default server.
  if (!showData_["DataByFixtureName"].isDictionary()) {
    showData_.set("DataByFixtureName", Value(Dictionary{}));
    addFixtureCollection("Player", kLayeredCollection, temp[kLayeredCollection], DefaultServerLocation(), "3", 1,
                         temp, kDefaultServerType, std::nullopt, nullptr);
  }

  // 13. Show mode.
  const Value* mode = showData_.find("kZvShowMode");
  currentShowMode_ = mode && mode->isString() ? mode->stringValue() : "kZvShowSceneMode";
  showData_.set("kZvShowMode", currentShowMode_);
  isInSceneMode_ = currentShowMode_ == "kZvShowSceneMode";

  Value& table = fixtureTable();
  // 14. Old servers whose master carried the children.
  for (const std::string& name : SortedNames(table)) {
    Value* entry = table.find(name);
    if (!entry || !entry->isDictionary()) {
      LogPrintf("## fixture entry %s is not a dictionary, skipped\n", name.c_str());
      continue;
    }
    if (!entry->contains("Children")) continue;
    const Value& type = (*entry)["Type"];
    if (type.isString() && type.stringValue().starts_with("Zelo Ostrel Master")) {
      // Splits an old master into a server and a child. An entry M with prefix Left and name Main
      // becomes a child of a new server Left, which takes its location and index; entries whose
      // parent was Main move to Left.
      const std::string prefix = (*entry)["fixtureNamePrefix"].stringValue();
      const std::string oldName = (*entry)["Name"].stringValue();
      // Without a prefix there is no name for the server, and a prefix equal to the entry's own
      // name would make the new server overwrite it.
      if (prefix.empty() || prefix == name) continue;
      Value server = Value::dictionary({{"fixtureNamePrefix", prefix}, {"Name", prefix}, {"Type", "Zelo Ostrel"}});
      for (const char* k : {"Location", "Index", "LastKnownServerName"})
        if (const Value* x = entry->find(k)) server.set(k, *x);
      for (const char* k : {"Children", "SupportFile", "Index", "LastKnownServerName"}) entry->remove(k);
      entry->set("Parent", prefix);
      for (const std::string& other : SortedNames(table)) {
        Value* o = table.find(other);
        if (o && o->isDictionary() && other != name && (*o)["Parent"].isString() &&
            (*o)["Parent"].stringValue() == oldName)
          o->set("Parent", prefix);
      }
      table.set(prefix, server);
    } else if (!entry->contains("Type")) {
      entry->set("Type", "Zelo Ostrel");
    }
  }
  // 15. Profile references.
  for (const std::string& name : SortedNames(table)) {
    Value* entry = table.find(name);
    if (!entry || !entry->isDictionary()) continue;
    if (const Value* type = entry->find("Type")) {
      // The profile is now looked up by name, so the copies of its data in the entry go. The
      // reference is stored before the type is removed.
      entry->set("FixtureLibraryWithVProfilesRef", *type);
      for (const char* k : {"Type", "Channels", "DefaultQuickPatchName", "FixID", "Parameters", "VProfileMatchInfo",
                            "Children", "SupportFile"})
        entry->remove(k);
    }
    const Value& ref = (*entry)["FixtureLibraryWithVProfilesRef"];
    std::string profile = ref.isString() ? ref.stringValue() : "";
    // Empty and generic names all mean the old server collection. It keeps its old name here,
    // because the fixture ID test below compares with that name; step 16 renames it.
    if (profile.empty() || profile == "Zelo Ostrel" || profile == ".Collection") {
      profile = kOldCollection;
      entry->set("FixtureLibraryWithVProfilesRef", profile);
    }
    if (!temp.contains(profile) &&
        (profile.find("Ardeno v3_6") != std::string::npos || profile.find("ArdenoV3") != std::string::npos)) {
      LogPrintf("## fixture %s uses the retired profile %s: starting a new show\n", name.c_str(), profile.c_str());
      // kQuitNoSave also spares the user newShow's question about unsaved data. The updating flag
      // is cleared and this load returns, because newShow replaces the show and its table.
      gWantsToQuit.fetch_or(kQuitRelaunch | kQuitNoSave);
      gUpdatingShowProfiles = false;
      performActionWithTag(kActionNewShow);
      return;
    }
    if (profile == kOldCollection && !entry->contains("FixID")) entry->set("FixID", static_cast<int>(kFixIdServer));
  }
  // 16.
  for (const std::string& name : SortedNames(table)) {
    Value* entry = table.find(name);
    if (!entry || !entry->isDictionary()) continue;
    std::string profile = (*entry)["FixtureLibraryWithVProfilesRef"].stringValue();
    if (const size_t at = profile.find("Zelo Ostrel"); at != std::string::npos) {
      profile.replace(at, std::string("Zelo Ostrel").size(), "Zelo");
      entry->set("FixtureLibraryWithVProfilesRef", profile);
    }
    if (!temp.contains(profile))
      VLogFormat(kVLogError, "fixture profile %@ for %@ not found!", profile, name);
  }
  // 17. The cells.
  for (const std::string& name : SortedNames(table)) {
    // A cell may exist already, for example the default server's, and must not be built twice.
    if (!table[name].isDictionary() || fixtureWithName(name)) continue;
    if (converting)
      reloadFixture(name);
    else
      addFixtureWithName(name, temp);
  }
  // 18.
  readFPS_Setting();
  updateFixtureConnections();
  if (converting)
    for (const auto& root : std::vector(rootFixtures_))
      if (root->zvFixId() == kFixIdServer)
        if (const Value* entry = fixtureTable().find(root->fixtureName()))
          finishUpdateProfileLocation(*entry, root, nullptr);
  // 19. Scenes.
  if (!showData_["ScenesMain"].isDictionary()) showData_.set("ScenesMain", Value(Dictionary{}));
  if (life_.setScenes) life_.setScenes(showData_["ScenesMain"]);
  // From here on saveShowData takes ScenesMain from the scene list, so the flag must not be set
  // before the list has received the scenes.
  sceneListHoldsShow_ = true;
  // Needs the cells and the scenes: it has the cells load their show data while the gate is closed
  // and works out the timeline from the scenes.
  if (isInSceneMode_) chooseSceneMode();
  if (converting)
    for (const auto& f : std::vector(fixtures_))
      if (auto cell = std::dynamic_pointer_cast<FixtureCell>(f)) {
        const Value* entry = fixtureTable().find(cell->fixtureName());
        const Value* profile = entry ? temp.find((*entry)["FixtureLibraryWithVProfilesRef"].stringValue()) : nullptr;
        if (profile && profile->isDictionary()) cell->updateCueDataWithNewProfile(*profile);
      }
  // 20.
  setGate(true);
  cueTime_ = kTCValInvalid;
  // Mended cue data goes into the working copy at once.
  if (life_.repairSceneData && life_.repairSceneData()) saveTemporaryShowData(showData_);
  CommitProfilesIfNeeded(&showData_);
  // 21.
  if (converting) {
    // Marks the converted show as unsaved. The notice appears only if there is a file to save, at
    // least one fixture, and a table that came with the show.
    const bool hasFile = !document_.filePath().empty();
    if (hasFile || !fixtures_.empty()) {
      defaults_.set("isDocumentEdited", true);
      document_.updateChangeCount(ZvDocument::Change::Done);
    }
    if (hasFile && !fixtures_.empty() && hadTable && life_.showConversionNotice)
      life_.showConversionNotice(
          "Zelo Player automatically updated the current show to the latest software version.\nUse File menu "
          "'Save Show' to commit,\nor use 'Save Show As...' if you want to preserve the ability to use the "
          "previous software version.");
    // The version is raised last: if the load breaks off earlier, the working copy still has the
    // old number and is converted again at the next start.
    showData_.set("kZvProfilesVersion", kProfilesVersionCurrent);
  }
  // 22.
  if (clearRevert) {
    // Moves the old revert mark to the record key and drops the pair. A set clearRevert implies
    // converting, so the save below stores this.
    showData_.set("kZvProfilesVersionUn_Reverted", rv);
    showData_.remove("kZvProfilesVersionRevertedAndModified");
    showData_.remove("kZvProfilesVersionReverted");
  }
  if (converting) {
    saveTemporaryShowData(showData_);
    defaults_.synchronize();
  }
  gUpdatingShowProfiles = false;
}

// ---- Show commands ----

void ZvOController::performActionWithTag(int64_t tag) {
  try {
    switch (tag) {
      case kActionSave:
      case kActionSaveAs:
        // A show refused as newer must not be written by either save command; the title is
        // refreshed all the same.
        if (!(gWantsToQuit.load() & kQuitNoSave)) performSave(tag);
        setWindowTitle();
        return;
      case kActionOpen: {
        // The document controller's open panel, for show files only.
        const std::optional<std::string> path =
            ZvDocumentController::shared().runModalOpenPanel({kShowFileExtension});
        if (path) openZvDocument(*path, true);
        return;
      }
      case kActionNewShow:
        newShow();
        return;
      case kActionSceneMenu1:
      case kActionSceneMenu2:
        if (life_.sceneMenuAction) life_.sceneMenuAction(tag);
        return;
      case kActionAddScene:
        if (life_.addScene) life_.addScene();
        return;
      case kActionDeleteScenes:
        if (life_.deleteScenes) life_.deleteScenes();
        return;
      default:
        LogPrintf("menuHandler %d\n", static_cast<int>(tag));
    }
  } catch (const std::exception& e) {
    AlertWithSuppression("Unknown Error While Performing Action", StringWithFormat("Exception occurred: %@", e.what()));
  }
}

void ZvOController::newShow() {
  // The question comes before anything is touched, so Cancel leaves the show as it was.
  if (!(gWantsToQuit.load() & kQuitNoSave) && document_.isDocumentEdited() &&
      RunAppAlert("Creating New Show...", "There is unsaved show data.", {"Continue Anyway", "Cancel"}) !=
          kAlertFirstButton)
    return;
  closeGate();
  // The working copy is deleted below: keep the abandoned show first.
  if (showData_.isDictionary() && (document_.isDocumentEdited() || !fixtureTable().asDictionary()->empty()))
    autosaveShow("", true, &showData_);
  deleteTemporaryShowData();
  const auto forget = [this] {
    defaults_.set("isDocumentEdited", false);
    document_.updateChangeCount(ZvDocument::Change::Cleared);
    for (const char* k : {"LastSaveFile", "LastSaveURL", "LastSaveBookmark"}) defaults_.remove(k);
  };
  forget();
  // loadShowData does not clear the path itself once the document is bound, so it is done here.
  document_.setFilePath("");
  cleanupAndLoadShowData();
  // Repeated because the load can mark the document as edited again.
  forget();
  defaults_.synchronize();
}

void ZvOController::performSave(int64_t tag) {
  // Any pending quit, relaunch included, counts as a save on exit and holds drawing back. Both
  // ways out below pass through documentDidSave, which lifts it.
  if (gWantsToQuit.load() != 0) gExitSavePending = true;
  // Saving goes through the document: a failed write leaves it edited
  // (the writer has logged and alerted), one that works makes it clean.
  const std::string file = document_.filePath();
  if (tag == kActionSave && !file.empty()) {
    documentDidSave(document_.saveToFile(file));
    return;
  }
  std::optional<std::string> path = CurrentAlertPresenter().runSavePanel("Save Show As...");
  if (path && !path->ends_with(std::string(".") + kShowFileExtension)) *path += std::string(".") + kShowFileExtension;
  documentDidSave(path && document_.saveToFile(*path));
}

void ZvOController::documentDidSave(bool saved) {
  if (saved) recordLastSaveURL();
  gExitSavePending = false;
}

void ZvOController::chooseSceneMode() {
  // The former gate state is kept and put back, so that during a load, where the gate is closed,
  // this does not open it early.
  const bool was = setGate(false);
  currentShowMode_ = "kZvShowSceneMode";
  isInSceneMode_ = true;
  if (!showData_.isDictionary()) showData_ = Value(Dictionary{});
  showData_.set("kZvShowMode", currentShowMode_);
  setCurrentSequenceAndScenes(currentShowSeqName_);
  setGate(was);
}

void ZvOController::readFPS_Setting() {
  // A number takes part together with the type, a type alone is applied by name, and with neither
  // the running rate stays.
  const Value& rate = showData_["FPS_Setting"];
  const Value& type = showData_["FPS_Type"];
  if (rate.isNumber())
    ReadFpsSetting(rate.doubleValue(), type.stringValue());
  else if (type.isString())
    ApplyFpsSetting(type.stringValue());
}

void ZvOController::saveFPS_Setting() {
  savePreferencesAndState();
  setWindowTitle();
  if (life_.forceReloadAndRedraw) life_.forceReloadAndRedraw();
}

void ZvOController::setCurrentSequenceAndScenes(const std::string&) {
  // The name passed in is not used: scene mode clears the current sequence name and works from the
  // scenes alone.
  const bool mainThread = IsMainThread();
  // The play tick reads the cells' show data: only a closed gate lets the
  // main thread replace it.
  if (mainThread && !(hooks_.playthreadCanRun && hooks_.playthreadCanRun()))
    for (const auto& f : std::vector(fixtures_))
      if (auto cell = std::dynamic_pointer_cast<FixtureCell>(f)) cell->loadShowData();
  if (!isInSceneMode_) return;
  currentShowSeqName_.clear();
  if (mainThread) calculateTimingRange();
}

void ZvOController::calculateTimingRange() {
  TCVal min = TCValFromPacked(0x1000000);
  TCVal max = TCValFromPacked(0x1010000);
  if (isInSceneMode_ && life_.sceneMinTCVal) {
    const TCVal first = life_.sceneMinTCVal();
    if (first.packed <= kTCValLastOfDayPacked && first.seconds >= 0 && first.seconds < kSecondsPerDay) {
      min = first;
      max = life_.sceneMaxTCVal ? life_.sceneMaxTCVal() : kTCValInvalid;
      // A range of no length gets a minute: both ends at 3600 s give 3600 to 3660.
      if (max.seconds == min.seconds) max = TCValFromSeconds(min.seconds + 60);
      // An end outside the day falls back to the start. Both ends at 86380 s would give 86440,
      // past the 86400 of a day, so the range becomes empty at 86380.
      if (max.packed > kTCValLastOfDayPacked || max.seconds < 0 || max.seconds >= kSecondsPerDay) max = min;
    }
  }
  maxTimeline_ = max;
  minTimeline_ = min;
  showStartTime_ = min;
  cueTime_ = kTCValInvalid;
  if (life_.allowChasing) life_.allowChasing(min, max);
}

}  // namespace zelo
