/*
 * Moves shows between memory and disk. Saves end in one writer, which refreshes the working copy,
 * writes the chosen file and raises an alert on failure; what is read is unwrapped and checked
 * before it is handed on. An opened show reaches the running program by way of the working copy:
 * it is written there, the show in memory is emptied and the loader reads it back. These paths
 * share the show data, the user defaults and the notes on copies known to be on disk, and the play
 * thread has to stop before the show is replaced.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/Alerts.h"
#include "app/AppServices.h"
#include "app/ProcessLifecycle.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/AtomicFile.h"
#include "core/Clocks.h"
#include "core/DateFormat.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace fs = std::filesystem;

namespace {
constexpr int kLogError = 2;
constexpr int kLogInfo = 4;
constexpr int kLogDebug = 8;
constexpr int kProfilesVersionNewer = 4034;
constexpr int kProfilesVersionLastOlder = 4032;
constexpr const char* kUntitled = "Untitled";

std::string Stem(const std::string& path) {
  return fs::path(path).stem().string();
}

// A show's fixture table and scene list must be dictionaries when present;
// anything else is a file from another program or a damaged one.
bool HasShowShape(const Value& show) {
  if (!show.isDictionary()) return false;
  for (const char* key : {"DataByFixtureName", "ScenesMain", "FixtureLibraryWithVProfiles"}) {
    const Value* v = show.find(key);
    if (v && !v->isDictionary()) return false;
  }
  return true;
}
}  // namespace

namespace {
// The controller whose calls the show document makes.
ZvOController* gDocumentIoOwner = nullptr;
}  // namespace

ZvOController::ZvOController(UserDefaults& defaults, ZvDocument& document, ShowFileHooks hooks)
    : defaults_(defaults), document_(document), hooks_(std::move(hooks)) {
  // One document-side controller runs at a time: the show document calls it.
  gDocumentIoOwner = this;
  ZvDocument::setIo(documentIo());
}

ZvOController::~ZvOController() {
  // When a later controller has taken over the document's calls, the end of an earlier one must
  // not cut them off.
  if (gDocumentIoOwner != this) return;
  gDocumentIoOwner = nullptr;
  ZvDocument::setIo({});
}

std::string ZvOController::lastSavePath() const {
  return document_.filePath();
}

// ---- Writer ----

bool ZvOController::saveShowData(const std::optional<std::string>& path) {
  // Without a loaded show an empty dictionary is written, because ShowFileBytes refuses null.
  // Passing showData_ itself matters: the other overload compares addresses to decide whether the
  // scene list's edits belong to this show.
  if (!showData_.isDictionary()) showData_ = Value(Dictionary{});
  return saveShowData(path, false, showData_);
}

// Writes the show to a path, or with no path only to the working copy. An ordinary save reaches
// the working copy through autosaveShow, which calls back here with isAutosave set, so the nesting
// stops after one level. False comes after an alert and, when there was a path, a call of the
// saveAs hook.
bool ZvOController::saveShowData(const std::optional<std::string>& path, bool isAutosave, Value& show) {
  std::string message;
  std::optional<std::string> errorText;
  // The current show takes the scene list's edits of its scenes.
  if (&show == &showData_ && sceneListHoldsShow_ && life_.sceneShowData)
    show.set("ScenesMain", life_.sceneShowData());
  try {
    // A show of newer software saved by this one: note the version it goes back to.
    if (show["kZvProfilesVersion"].intValue() >= kProfilesVersionNewer &&
        show["kZvProfilesVersionRevertedAndModified"].intValue() <= kProfilesVersionLastOlder)
      show.set("kZvProfilesVersionReverted", kProfilesVersionCurrent);
    // The working copy first, so a failed show save leaves it current.
    if (!isAutosave) saveTemporaryShowData(show);
    defaults_.synchronize();
    if (!path) return true;
    const char* kind = isAutosave ? "autosave" : "show";
    VLogFormat(kLogDebug, "Saving show to %@ file %@", kind, *path);
    std::string error;
    const std::optional<Data> bytes = ShowFileBytes(show, &error);
    if (!bytes) {
      errorText = error;
    } else {
      VLogFormat(kLogDebug, "Success creating binary plist data for show.");
      const uint64_t start = GetUptimeMilliseconds();
      bool skipped = false;
      const bool written = isAutosave && *path == tempAutosavePath()
                               ? writeKeptShowCopy(*path, *bytes, &error, &skipped)
                               : writeFileAtomically(*path, *bytes, &error);
      if (skipped)
        VLogFormat(kLogDebug, "The %@ file %@ holds this show already: not written again.", kind, *path);
      else if (written)
        VLogFormat(kLogInfo, "Success writing to %@ file %@, %0.2f seconds.", kind, *path,
                   static_cast<double>(GetUptimeMilliseconds() - start) / 1000.0);
      else
        errorText = error;
    }
    // A failed save leaves the edited flag set, in the defaults as well as in the document, so the
    // changes still count as unsaved after a restart.
    if (!isAutosave) {
      if (errorText) {
        message = StringWithFormat("Error Saving %@ file to disk:\n%@\nerror: %@", kind, *path, *errorText);
      } else if (document_.isDocumentEdited()) {
        defaults_.set("isDocumentEdited", false);
        defaults_.synchronize();
        document_.updateChangeCount(ZvDocument::Change::Cleared);
      }
    } else if (errorText) {
      VLogFormat(kLogError, "Error during autosave: %@", *errorText);
      message = *errorText;
    } else {
      setupRecentItemsMenu(*path, true);
    }
  } catch (const std::exception& e) {
    message = path ? StringWithFormat("Exception saving show file to disk.\n%@.\nFile %@.", e.what(), *path)
                   : StringWithFormat("Exception saving temporary show data to disk.\n%@.", e.what());
  }
  if (message.empty()) return true;
  AlertWithSuppression("Error Saving Show", message);
  if (path && hooks_.saveAs) hooks_.saveAs();
  return false;
}

std::optional<Data> ZvOController::ShowFileBytes(Value& show, std::string* error) {
  // A large show would cost a deep copy; it lends itself to the file's
  // dictionary instead and comes back however the write ends.
  if (show.isNull()) {
    if (error) *error = "null value at 'Data'";
    return std::nullopt;
  }
  Value file(Dictionary{});
  file.set("Data", std::move(show));
  struct GiveBack {
    Value& file;
    Value& show;
    // The destructor runs after the bytes are made or when an exception leaves, so the caller's
    // show is whole again in both cases. In between, show is moved-from and must not be read.
    ~GiveBack() { show = std::move(*file.find("Data")); }
  } giveBack{file, show};
  return serializePropertyList(file, PlistFormat::Binary, error);
}

// An empty result means that no folder is configured; autosaveShow takes it as a reason to write
// nothing. With force the support folder stands in, which the working copy relies on.
std::string ZvOController::autosaveFolder(bool force) const {
  std::string folder = defaults_.stringValue("AutosaveDirectory");
  if (folder.empty() && force) folder = StringWithFormat("%@/Autosaves", GetSupportFolder());
  return folder;
}

std::string ZvOController::tempAutosavePath() const {
  return autosaveFolder(true) + "/" + StringWithFormat("%@.%@", kWorkingCopyName, kShowFileExtension);
}

std::string ZvOController::AutosaveStamp(std::chrono::system_clock::time_point when) {
  // A 24-hour clock, so the autosave of the evening does not take the name of
  // the morning's.
  return FormatLocalTime("MMMdd_HH_mm_ss", when);
}

// Opening Gala.Mar09_18_05_07 and autosaving it on 12 March searches for ".Ma", found at position
// 4, and leaves Gala; without the cut the name would gain one more stamp with each round.
std::string ZvOController::AutosaveBase(const std::string& fileName, const std::string& stamp) {
  // An opened autosave of this month carries a stamp already: keep it out.
  const size_t cut = fileName.find("." + stamp.substr(0, 2));
  return cut == std::string::npos ? fileName : fileName.substr(0, cut);
}

// Writes a named autosave and returns its path. The name kWorkingCopyName selects the working copy
// instead, where a show replaces the file and a null show removes it; that branch returns nullopt
// even when it worked, so its result says nothing about success.
std::optional<std::string> ZvOController::autosaveShow(const std::optional<std::string>& name, bool force,
                                                       Value* show) {
  const std::string tag = name.value_or("");
  const std::string folder = autosaveFolder(force);
  if (folder.empty()) return std::nullopt;  // only a configured folder gets plain autosaves
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
      VLogFormat(kLogError, "Could not create autosave folder %@: %@", folder, ec.message());
      return std::nullopt;
    }
  }
  if (tag == kWorkingCopyName) {
    const std::string temp = tempAutosavePath();
    if (show) {
      saveShowData(temp, true, *show);
    } else if (fs::exists(temp, ec) && !fs::remove(temp, ec)) {
      VLogFormat(kLogError, "Could not remove the working copy %@: %@", temp, ec.message());
    }
    return std::nullopt;
  }
  std::string base = kUntitled;
  if (const std::string file = lastSavePath(); !file.empty()) base = Stem(file);
  const std::string stamp = AutosaveStamp(hooks_.now ? hooks_.now() : std::chrono::system_clock::now());
  base = AutosaveBase(base, stamp);
  // Never replace an autosave already there.
  std::string path = folder + "/" + StringWithFormat("%@.%@%@.%@", base, tag, stamp, kShowFileExtension);
  // The first file has no number, so counting starts at 2: a second autosave within the same
  // second ends in _2 before the extension.
  for (int n = 2; fs::exists(path, ec); ++n)
    path = folder + "/" + StringWithFormat("%@.%@%@_%d.%@", base, tag, stamp, n, kShowFileExtension);
  Value empty(Dictionary{});
  Value& data = show ? *show : (showData_.isDictionary() ? showData_ : empty);
  if (!saveShowData(path, true, data)) return std::nullopt;
  return path;
}

// ---- Reader ----

std::optional<Value> ZvOController::dictFromShowData(const Data& bytes) {
  try {
    std::string error;
    std::optional<Value> top = parsePropertyList(bytes, &error);
    if (!top) {
      if (error.empty()) error = "not a property list";
      VLogFormat(kLogError, "Unreadable Show File. %@", error);
      RunAppAlert("Unreadable Show File", error, {"OK"});
      return std::nullopt;
    }
    // Two layouts are accepted: the show under "Data", or a bare show recognised by its fixture
    // table. Either is moved out of the parsed tree, which spares a copy of a large show.
    std::optional<Value> show;
    if (Value* data = top->find("Data"))
      show = std::move(*data);
    else if (top->contains("DataByFixtureName"))
      show = std::move(*top);
    if (!show) {
      VLogFormat(kLogError, "Unreadable Show File. No key 'Data' in show file dictionary");
      RunAppAlert("Unreadable Show File", "No 'Data' in show file dictionary", {"OK"});
      return std::nullopt;
    }
    if (!HasShowShape(*show)) {
      VLogFormat(kLogError, "Unreadable Show File. The show is not a dictionary of show data");
      RunAppAlert("Unreadable Show File", "The show file holds no show dictionary", {"OK"});
      return std::nullopt;
    }
    return show;
  } catch (const std::exception& e) {
    AlertWithSuppression("Error While Reading Show File",
                         StringWithFormat("Exception occurred: %@", e.what()));
    return std::nullopt;
  }
}

bool ZvOController::readShowDataIfWanted(Value show) {
  finishWakingIfNeeded();
  const int state = ZvDocument::zvDocState();
  // While loadShowData binds the document to its path, the working copy is the show to load;
  // acting on the file read here would replace it. True only says that the read did not fail.
  if (show.isNull() || state == ZvDocument::kStateReopeningWorkingCopy) return true;
  const bool launched = isFinishedLaunching() & kStartupLaunchFinished;
  if (state != ZvDocument::kStateReverting && state != ZvDocument::kStateSwitchingShow && !launched)
    return true;
  // The play thread stops first; then the show goes to disk as the working copy, because
  // cleanupAndLoadShowData empties memory and the loader starts from that file.
  if (hooks_.runPlayThread) hooks_.runPlayThread(false);
  saveTemporaryShowData(show);
  defaults_.set("isDocumentEdited", false);
  // The document is bound to the file just read: the load keeps its path
  // (a first load would otherwise bind it to the last saved file).
  documentBound_ = true;
  // A quit signalled while the working copy was written: the load stops here.
  if (stopLoadingForQuit("once the opened show's working copy was saved")) return true;
  cleanupAndLoadShowData();
  return true;
}

void ZvOController::cleanupAndLoadShowData() {
  if (hooks_.runPlayThread) hooks_.runPlayThread(false);
  if (hooks_.clearScenes) hooks_.clearScenes();
  // The cells point into the fixture table: they go before the show does.
  releaseFixtures();
  if (life_.cleanupFixtures) life_.cleanupFixtures();
  // loadShowData returns at once while showData_ holds a dictionary, so without this line the old
  // show would stay.
  showData_ = Value();
  finishLoadingShowData();
}

// ---- Working copy ----

std::optional<Value> ZvOController::readTemporaryShowData() {
  bool missing = false;
  const std::string path = tempAutosavePath();
  std::optional<Data> bytes = readFileBytes(path, nullptr, &missing);
  if (!bytes) return std::nullopt;
  noteKeptCopy(path, *bytes);
  return dictFromShowData(*bytes);
}

namespace {
uint64_t BytesHash(const Data& bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
bool StatFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005, and two writes
// within one second can still be told apart.
int64_t ModifiedNs(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
}  // namespace

// Remembers what a path holds. When the size on disk differs, the file is no longer the one these
// bytes belong to, and the note is dropped so that the next save writes.
void ZvOController::noteKeptCopy(const std::string& path, const Data& bytes) {
  struct stat st {};
  if (!StatFile(path, st) || uint64_t(st.st_size) != bytes.size()) {
    keptCopies_.erase(path);
    return;
  }
  keptCopies_[path] =
      KeptCopy{bytes.size(), BytesHash(bytes), uint64_t(st.st_dev), uint64_t(st.st_ino), ModifiedNs(st)};
}

// Skips the write only when the file is still the one noted and the new bytes match it. Size,
// device, inode and modification time are compared before the hash, so the whole data is hashed
// only when the cheap tests agree.
bool ZvOController::writeKeptShowCopy(const std::string& path, const Data& bytes, std::string* error,
                                      bool* skipped) {
  if (skipped) *skipped = false;
  const auto it = keptCopies_.find(path);
  struct stat st {};
  if (it != keptCopies_.end() && StatFile(path, st) && it->second.size == bytes.size() &&
      uint64_t(st.st_size) == bytes.size() && it->second.device == uint64_t(st.st_dev) &&
      it->second.inode == uint64_t(st.st_ino) && it->second.modifiedNs == ModifiedNs(st) &&
      it->second.hash == BytesHash(bytes)) {
    if (skipped) *skipped = true;
    return true;
  }
  // The note goes before the write: after a failure nothing claims to know the file's content.
  keptCopies_.erase(path);
  if (!writeFileAtomically(path, bytes, error)) return false;
  noteKeptCopy(path, bytes);
  return true;
}

// True tells the caller to return at once. The added kQuitNoSave turns the save commands off, so a
// half-loaded show does not replace the files.
bool ZvOController::stopLoadingForQuit(const char* where) {
  if (!QuitSignalPending()) return false;
  LogPrintf(
      "## quit signalled %s: the show load stops here, the show file and the working copy stay as they "
      "are\n",
      where);
  gWantsToQuit.fetch_or(kQuitNoSave);
  return true;
}

void ZvOController::saveTemporaryShowData(Value& show) {
  autosaveShow(kWorkingCopyName, true, &show);
}

// A null show is how autosaveShow is told to remove the working copy.
void ZvOController::deleteTemporaryShowData() {
  autosaveShow(kWorkingCopyName, true, nullptr);
}

// ---- Recent autosaves ----

void ZvOController::setupRecentItemsMenu(const std::optional<std::string>& path, bool isAutosave) {
  Array list;
  for (const Value& v : defaults_.arrayValue("AutosaveFiles"))
    if (v.isString()) list.push_back(v);
  if (isAutosave && path) {
    // Moves a path already listed to the front instead of listing it twice: with A, B, C stored,
    // saving B gives B, A, C.
    std::erase(list, Value(*path));
    list.insert(list.begin(), Value(*path));
  }
  if (list.size() > kMaxRecentAutosaves) list.resize(kMaxRecentAutosaves);
  defaults_.set("AutosaveFiles", Value(list));
  recentMenu_.clear();
  // The tag is the index into the stored list, which openAutosaved uses to look the path up again;
  // -1 stands for the clear command.
  for (size_t i = 0; i < list.size(); ++i)
    recentMenu_.push_back({Stem(list[i].stringValue()), static_cast<int>(i), false});
  if (!list.empty()) recentMenu_.push_back({"", 0, true});
  recentMenu_.push_back({"Clear Menu", -1, false});
}

void ZvOController::openAutosaved(int tag) {
  if (tag < 0) {
    defaults_.remove("AutosaveFiles");
    setupRecentItemsMenu(std::nullopt, false);
    return;
  }
  const Value path = defaults_.arrayValue("AutosaveFiles").size() > static_cast<size_t>(tag)
                         ? defaults_.arrayValue("AutosaveFiles")[static_cast<size_t>(tag)]
                         : Value();
  if (path.isString()) openZvDocument(path.stringValue(), true);
}

// ---- Show-data store ----

void ZvOController::setShowDataDict(const Value& dict, const std::string& key, bool alsoUserDefaults) {
  if (alsoUserDefaults) defaults_.set(key, dict);
  // No show is loaded (between two shows, or a load that ends in a relaunch):
  // a show made of this one key would replace the working copy at quit.
  if (!showData_.isDictionary()) {
    LogPrintf("## show data '%s' not stored: no show is loaded\n", key.c_str());
    return;
  }
  const Value* held = showData_.find(key);
  if (!held || !(*held == dict)) document_.updateChangeCount(ZvDocument::Change::Done);
  showData_.set(key, dict);
}

// Reading can change the show: a missing key is created, from the defaults when asked and
// otherwise as an empty dictionary, and the document counts as edited.
Value ZvOController::showDataDictForKey(const std::string& key, bool alsoUserDefaults) {
  if (const Value* held = showData_.find(key)) return *held;
  Value dict;
  if (alsoUserDefaults) dict = defaults_.value(key);
  if (!dict.isDictionary()) dict = Value(Dictionary{});
  // Without a loaded show the read changes nothing (see setShowDataDict).
  if (!showData_.isDictionary()) return dict;
  // A new key is always a change of the show.
  document_.updateChangeCount(ZvDocument::Change::Done);
  showData_.set(key, dict);
  if (alsoUserDefaults) defaults_.set(key, dict);
  return dict;
}

// Hands the chosen show to the caller and leaves the loaded one alone. A cancelled panel returns
// nullopt without an alert.
std::optional<Value> ZvOController::importShowData(const std::string& message) {
  if (!hooks_.runOpenPanel) return std::nullopt;
  const std::string file = lastSavePath();
  const std::optional<std::string> chosen =
      hooks_.runOpenPanel(message, file.empty() ? std::string() : fs::path(file).parent_path().string());
  if (!chosen) return std::nullopt;
  std::string error;
  std::optional<Data> bytes = readFileBytes(*chosen, &error);
  if (!bytes) {
    VLogFormat(kLogError, "Unreadable Show File. %@", error);
    RunAppAlert("Unreadable Show File", error, {"OK"});
    return std::nullopt;
  }
  return dictFromShowData(*bytes);
}

std::string ZvOController::windowTitle() const {
  const std::string file = lastSavePath();
  return (file.empty() ? std::string(kUntitled) : Stem(file)) + "   \u2015   v" + ShortVersionString();
}

void ZvOController::setWindowTitle() {
  if (hooks_.setMainWindowTitle) hooks_.setMainWindowTitle(windowTitle());
}

// Empties the undo history, if a stack is installed, so that no older step can be undone on top of
// this change; the document is marked edited in either case.
void ZvOController::recordNSChangeDoneAndDiscardUndoBuffer() {
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->removeAllActions();
  document_.updateChangeCount(ZvDocument::Change::Done);
}

}  // namespace zelo
