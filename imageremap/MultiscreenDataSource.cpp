/*
 * Keeps the remap configurations as one property-list tree, loaded on first demand or built from
 * defaults. Edits are queued with addEdit(); finalise() applies them in order, then saves the file
 * and now and then a backup. Trees already handed out stay unchanged, because mutableDict() copies
 * a tree that someone else still holds, and a rising version number tells readers of changes.
 * prepareForMediaScan() flushes the edits and drops the tree, so the next configurations() reads
 * the file again. Nothing here takes a lock, so callers have to keep these calls from overlapping.
 */
#include "imageremap/MultiscreenDataSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/AppMirrors.h"
#include "core/AtomicFile.h"
#include "core/DataCompression.h"
#include "core/DateFormat.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/TnLog.h"
#include "imageremap/RemapData.h"
#include "render/scene/MixOutput.h"

namespace zelo {

namespace fs = std::filesystem;

namespace {

// Borrowed, not owned: whoever registers a source keeps it alive, and its destructor clears this
// pointer.
ZeloMultiscreenDataSource* gShared = nullptr;
// The time of the last save backup (seconds since 2001), none at start.
std::optional<double> gLastBackup;

constexpr size_t kDescriptionChars = 600;

// "c,s" of a key value; -1, -1 for a missing or unreadable key.
std::pair<int, int> KeyNumbers(const Value* key) {
  const std::string* text = key ? key->asString() : nullptr;
  return text ? RemapKeyNumbers(*text) : std::pair<int, int>{-1, -1};
}

std::string Describe(const Value& v) {
  std::string text = writeJson(v);
  if (text.size() > kDescriptionChars) text = text.substr(0, kDescriptionChars) + "...";
  return text;
}

// Null when the entry is missing or no array. The pointer leads into the tree, so it must be
// fetched again after the entry is set anew or the tree is copied.
Array* ArrayAt(Value& dict, std::string_view key) {
  Value* v = dict.find(key);
  return v ? v->asArray() : nullptr;
}

const Array* ArrayAt(const Value& dict, std::string_view key) {
  const Value* v = dict.find(key);
  return v ? v->asArray() : nullptr;
}

// The creation time of a file (its birth time where the file system keeps
// one, else its modification time), seconds since 1970; none when unreadable.
std::optional<double> CreationTime(const fs::path& path) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0)
    return std::nullopt;
  // The mask tells whether the file system really supplied a birth time. Without the test an
  // unfilled field could pass for a very old date and get the wrong backup deleted.
  const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Counts from 1970 like CreationTime(), unlike the data source's now(), which counts from 2001;
// the two must not be compared directly.
double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Creates the backup folder with its parents when it does not exist.
bool EnsureBackupFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    LogLine("Error creating Image Remap Backups folder");
    return false;
  }
  return true;
}

// Deletes the entry of earliest creation when the folder holds more than
// the kept number; entries made from now on are never chosen.
void PruneBackups(const fs::path& folder) {
  std::error_code ec;
  size_t entries = 0;
  std::optional<fs::path> oldest;
  double oldestTime = 0;
  const double now = UnixNow();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Subfolders and foreign files count towards the limit too, but only regular files can be
    // chosen for deletion.
    ++entries;
    if (!it->is_regular_file(ec)) continue;
    const std::optional<double> t = CreationTime(it->path());
    if (!t || *t >= now) continue;
    if (!oldest || *t < oldestTime) {
      oldest = it->path();
      oldestTime = *t;
    }
  }
  // At most one file goes per call, which balances the one backup written just before it.
  if (entries <= kRemapBackupsKept || !oldest) return;
  if (!fs::remove(*oldest, ec))
    LogPrintf("### could not delete the image remap backup %s: %s\n", oldest->c_str(), ec.message().c_str());
}

bool WriteXml(const Value& data, const fs::path& path) {
  if (writePropertyListFile(data, path, PlistFormat::Xml)) return true;
  LogPrintf("### image remapping data not written to %s\n", path.c_str());
  return false;
}

}  // namespace

std::string RemapBackupFolder() {
  // Asked for at each backup, and an empty preference means the default folder.
  const std::string folder = GetPrefString(kRemapBackupFolderPref);
  return folder.empty() ? kRemapDefaultBackupFolder : folder;
}

ZeloMultiscreenDataSource::ZeloMultiscreenDataSource() = default;

ZeloMultiscreenDataSource::~ZeloMultiscreenDataSource() {
  if (gShared == this) gShared = nullptr;
}

ZeloMultiscreenDataSource* ZeloMultiscreenDataSource::shared() {
  return gShared;
}

void ZeloMultiscreenDataSource::setShared(ZeloMultiscreenDataSource* source) {
  gShared = source;
}

void ZeloMultiscreenDataSource::forgetLastBackupForTesting() {
  // The time belongs to the whole process and not to one source, so a newly made source goes on
  // with the running interval unless this is called.
  gLastBackup.reset();
}

double ZeloMultiscreenDataSource::now() const {
  // Seconds since 2001. dirty_ takes its value from here and uses 0 for "nothing to save", so a
  // replacement clock should not return 0.
  return clock_ ? clock_() : Date::now().sinceReference;
}

void ZeloMultiscreenDataSource::setPathToFile(std::optional<std::string> path) {
  // Without a path the source works in memory alone: configurations() gives the defaults and
  // save() writes nothing.
  pathValid_ = path.has_value();
  path_ = path.value_or(std::string());
}

void ZeloMultiscreenDataSource::setDict(std::shared_ptr<Value> dict) {
  dict_ = std::move(dict);
}

// Every change goes through here. A tree held only by this source is changed in place; one that a
// draw request still holds has a use count of 2 or more and is copied first. Pointers into the
// earlier tree do not lead into the result, so look arrays up again from the returned root.
Value& ZeloMultiscreenDataSource::mutableDict() {
  // A reader keeps the tree it loaded: change a copy of it instead.
  if (!dict_) {
    dict_ = std::make_shared<Value>(Value::dictionary());
  } else if (dict_.use_count() > 1) {
    dict_ = std::make_shared<Value>(*dict_);
  }
  return *dict_;
}

std::shared_ptr<const Value> ZeloMultiscreenDataSource::configurations() {
  if (dict_) return dict_;
  if (pathValid_) {
    std::string error;
    bool missing = false;
    // The missing flag separates a first start without a file, which is normal, from a file that
    // exists but cannot be used; only the second is moved aside.
    std::optional<std::vector<uint8_t>> bytes = readFileBytes(path_, &error, &missing);
    std::optional<Value> parsed;
    if (bytes) parsed = parsePropertyList(*bytes, &error);
    if (parsed && parsed->isDictionary()) {
      dict_ = std::make_shared<Value>(std::move(*parsed));
    } else if (!missing) {
      // Kept beside, so the default data written next loses nothing.
      if (parsed) error = "no dictionary";
      const std::string aside = path_ + ".unreadable";
      std::error_code ec;
      fs::rename(path_, aside, ec);
      LogPrintf("### image remapping data %s unreadable (%s), kept as %s\n", path_.c_str(), error.c_str(),
                ec ? "it was" : aside.c_str());
    }
  }
  // Reached with no path, no file or an unusable one, so the function never returns null.
  if (!dict_) {
    dict_ = std::make_shared<Value>(DefaultRemapData());
    LogAtLevel(kLogInfo, "saving default image remapping data\n");
    if (pathValid_) WriteXml(*dict_, path_);
    setPathToFile(pathValid_ ? std::optional<std::string>(path_) : std::nullopt);
  }
  // Raised by each load and not only by edits, so a tree read again after a media scan also counts
  // as new.
  ++dictVersion_;
  return dict_;
}

void ZeloMultiscreenDataSource::addEdit(Value edit) {
  edits_.push_back(std::move(edit));
  dirty_ = now();
}

// Applies the queued edits in order, then saves. An edit carrying the same number as the one
// before is dropped: 7, 7, 8 applies the first 7 and the 8. When apply() ends the pass, the save
// is skipped too and dirty_ stays set, so the next call carries on with the rest of the queue.
void ZeloMultiscreenDataSource::finalise() {
  if (dirty_ == 0) return;
  const size_t n = edits_.size();
  for (size_t i = 0; i < n && !edits_.empty(); ++i) {
    const Value& first = edits_.front();
    const int32_t number = RemapInt(first["edit_number"]);
    if (number != lastEdit_) {
      lastEdit_ = number;
      // The message stays first: the next pass drops it, its number being
      // the last one seen.
      if (apply(first) == Applied::kEndPass) return;
    }
    // Erased only after apply(), because "first" refers to this very element.
    edits_.erase(edits_.begin());
  }
  save();
}

// Applies one edit. The meaning of the key "c,s" depends on the operation: "update" counts
// configurations and screens from 1, with 0 for the level above; "__insert_screen" counts the
// configuration from 1 but the screen position from 0; the other insert and the deletes count from
// 0. New values are checked before mutableDict() is called, so a refused one changes nothing and
// costs no copy.
ZeloMultiscreenDataSource::Applied ZeloMultiscreenDataSource::apply(const Value& edit) {
  if (!dict_) configurations();  // an edit never lands on no data
  const auto [c, s] = KeyNumbers(edit.find("msgkey"));
  const Value* itemkey = edit.find("itemkey");
  const Value* value = edit.find("value");
  const std::string operation = edit["operation"].stringValue();
  std::string why;
  auto refuse = [&](const char* what) {
    LogPrintf("### image remap edit %d (%s) refused: %s\n", RemapInt(edit["edit_number"]), what, why.c_str());
  };
  // These refer to the tree as it is before the edit. Once mutableDict() has run they may belong
  // to the old copy, so each branch finds its arrays again from the new root.
  const Value& top = *dict_;
  const Array* configs = ArrayAt(top, "configurations");
  const int count = configs ? static_cast<int>(configs->size()) : 0;

  if (operation == "update") {
    if (c < 0 || s < 0) return Applied::kDone;
    // -1: the top level; else the configuration's position.
    const int ci = (c == 0 || c > count) ? -1 : c - 1;
    int si = -1;
    if (s > 0) {
      const Value& target = ci < 0 ? top : (*configs)[static_cast<size_t>(ci)];
      const Array* screens = ArrayAt(target, "screens");
      if (!screens || s > static_cast<int>(screens->size())) return Applied::kDone;
      si = s - 1;
    }
    if (!itemkey || !itemkey->asString() || !value) return Applied::kDone;
    // The same item key may be valid at one level and not at another, so the check is told where
    // the entry will go.
    const RemapLevel level = si >= 0 ? RemapLevel::kScreen : ci >= 0 ? RemapLevel::kConfiguration : RemapLevel::kTop;
    if (!CheckRemapEntry(level, *itemkey->asString(), *value, &why)) {
      refuse("update");
      return Applied::kDone;
    }
    Value& root = mutableDict();
    // The indexes checked above still hold, as a copied tree has the same contents.
    Value* target = ci < 0 ? &root : &(*ArrayAt(root, "configurations"))[static_cast<size_t>(ci)];
    if (si >= 0) target = &(*ArrayAt(*target, "screens"))[static_cast<size_t>(si)];
    target->set(*itemkey->asString(), *value);
    ++dictVersion_;
    return Applied::kDone;
  }

  if (operation == "__compressed_kitchen_sink") {
    const Data* packed = value ? value->asData() : nullptr;
    std::optional<std::vector<uint8_t>> once;
    if (packed) once = decompress(*packed);
    std::optional<std::vector<uint8_t>> twice;
    // The data is packed twice, and each layer must unpack to at least the minimum size; a shorter
    // first result is not unpacked further.
    if (once && once->size() >= kKitchenSinkMinBytes) twice = decompress(*once);
    if (!twice || twice->size() < kKitchenSinkMinBytes) {
      LogPrintf("### image remap kitchen sink %d does not unpack: the edit pass ends here\n",
                RemapInt(edit["edit_number"]));
      // Ends the pass, so edits queued behind this one wait for the next finalise(). Data that
      // unpacks but is no property list, or fails the check, costs only this edit.
      return Applied::kEndPass;
    }
    std::string error;
    std::optional<Value> sink = parsePropertyList(*twice, &error);
    if (!sink) {
      LogPrintf("### image remap kitchen sink %d is no property list: %s\n", RemapInt(edit["edit_number"]),
                error.c_str());
      return Applied::kDone;
    }
    if (!CheckRemapData(*sink, &why)) {
      refuse("kitchen sink");
      return Applied::kDone;
    }
    // A new tree replaces the pointer, so readers of the old one keep it intact.
    dict_ = std::make_shared<Value>(std::move(*sink));
    ++dictVersion_;
    return Applied::kDone;
  }

  if (operation == "__insert_screen") {
    if (c <= 0) return Applied::kDone;
    if (s >= 0 && (!value || !CheckRemapScreen(*value, &why))) {
      if (!value) why = "no value";
      refuse("insert screen");
      return Applied::kDone;
    }
    Value& root = mutableDict();
    // As with "update", a configuration number past the end means the top level, which can have
    // screens of its own.
    Value* target = c > count ? &root : &(*ArrayAt(root, "configurations"))[static_cast<size_t>(c - 1)];
    ++dictVersion_;
    if (s >= 0) {
      Array* screens = ArrayAt(*target, "screens");
      if (!screens || screens->empty()) {
        target->set("screens", Value::array());
        // Looked up again because set() has just put a new array in place.
        screens = ArrayAt(*target, "screens");
      }
      // With two screens, position 0 inserts before the first, 1 between them, and 2 or more
      // appends.
      if (s < static_cast<int>(screens->size())) {
        screens->insert(screens->begin() + s, *value);
      } else {
        screens->push_back(*value);
      }
      ++dictVersion_;
    }
    return Applied::kDone;
  }

  if (operation == "__insert_config") {
    if (c < 0) return Applied::kDone;
    if (!value || !CheckRemapConfiguration(*value, &why)) {
      if (!value) why = "no value";
      refuse("insert configuration");
      return Applied::kDone;
    }
    Value& root = mutableDict();
    Array* list = ArrayAt(root, "configurations");
    if (!list || list->empty()) {
      root.set("configurations", Value::array());
      list = ArrayAt(root, "configurations");
    }
    // Position 0 makes the new configuration the first; a position at or past the end appends it.
    if (c < static_cast<int>(list->size())) {
      list->insert(list->begin() + c, *value);
    } else {
      list->push_back(*value);
    }
    ++dictVersion_;
    return Applied::kDone;
  }

  if (operation == "__delete_config") {
    // The screen part must be 0 and the configuration counts from 0, so "0,0" deletes the first
    // configuration here, whereas for "update" it names the top level.
    if (c < 0 || s != 0 || !configs) return Applied::kDone;
    Value& root = mutableDict();
    Array* list = ArrayAt(root, "configurations");
    if (c < static_cast<int>(list->size())) list->erase(list->begin() + c);
    ++dictVersion_;
    return Applied::kDone;
  }

  if (operation == "__delete_screen") {
    // Both parts count from 0: "1,0" removes the first screen of the second configuration. A
    // number past the end is dropped here and does not fall back to the top level.
    if (c < 0 || c >= count || s < 0) return Applied::kDone;
    Value& root = mutableDict();
    Value& configuration = (*ArrayAt(root, "configurations"))[static_cast<size_t>(c)];
    Array* screens = ArrayAt(configuration, "screens");
    if (screens && s < static_cast<int>(screens->size())) screens->erase(screens->begin() + s);
    ++dictVersion_;
    return Applied::kDone;
  }

  // An unknown operation is logged and counts as done, so it leaves the queue and does not block
  // the edits behind it.
  LogPrintf("Edit:(] %s\n", Describe(edit).c_str());
  return Applied::kDone;
}

void ZeloMultiscreenDataSource::writeBackup(const std::string& suffix, bool prune) {
  if (!dict_) return;
  const fs::path folder = RemapBackupFolder();
  if (!EnsureBackupFolder(folder)) return;
  // Moves now() from the 2001 epoch to the 1970 one that system_clock uses. The cast is needed
  // because a duration in double does not convert to the clock's integer ticks by itself.
  const auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(now() + kPlistEpochUnixSeconds)));
  const std::string name = FormatLocalTime("yyyy-MM-dd_HH.mm.ss", when) + suffix + ".MultiScreenData.plist";
  WriteXml(*dict_, folder / name);
  // Pruning follows the writing, so the new file is included in the count.
  if (prune) PruneBackups(folder);
}

void ZeloMultiscreenDataSource::save() {
  if (dirty_ == 0 || !dict_ || !pathValid_) return;
  LogAtLevel(kLogInfo, "saving image remapping data\n");
  WriteXml(*dict_, path_);
  if (GetAppMirrors().imageRemapAutoBackup.load()) {
    const double t = now();
    // The first save of a process always makes a backup, since no earlier time is known; after
    // that, one follows only when more than the interval has passed.
    if (!gLastBackup || t - *gLastBackup > kRemapBackupIntervalSeconds) {
      writeBackup("", true);
      gLastBackup = t;
    }
  }
  // Stays set while edits wait, otherwise finalise() would return at once and never reach them.
  if (edits_.empty()) dirty_ = 0;
}

void ZeloMultiscreenDataSource::prepareForMediaScan() {
  if (dirty_ != 0) {
    dirty_ = now() - 20;
    // Applies and saves what is waiting first, because the tree and the queue are both dropped
    // below.
    finalise();
    dirty_ = 0;
  }
  // Has to come before the reset, as writeBackup() does nothing without a tree. This backup
  // neither prunes the folder nor restarts the interval of the ordinary ones.
  if (GetAppMirrors().imageRemapAutoBackup.load()) writeBackup("_rescan", false);
  dict_.reset();
  edits_.clear();
  setPathToFile(pathValid_ ? std::optional<std::string>(path_) : std::nullopt);
}

void AddRemoteRemapEdit(Value edit) {
  // Without a shared source the edit is dropped, not kept for later.
  if (ZeloMultiscreenDataSource* source = ZeloMultiscreenDataSource::shared()) source->addEdit(std::move(edit));
}

// Answers for one level, counting from 1: "0,0" is the top, "2,0" the second configuration, "2,1"
// its first screen. Lists are replaced by their lengths. A bad key or a number past the end gives
// an empty dictionary, unlike "update", which falls back to the top level.
Value RemapInfoForKey(std::string_view key) {
  Value answer = Value::dictionary();
  ZeloMultiscreenDataSource* source = ZeloMultiscreenDataSource::shared();
  if (!source) {
    ZeloRequestRemapDataSource();
    return answer;
  }
  const auto [c, s] = RemapKeyNumbers(key);
  if (c < 0 || s < 0) return answer;
  const std::shared_ptr<const Value> data = source->dict();
  // Before a tree exists the top level still answers, with 0 configurations and an object count of
  // "1".
  const Value& top = data ? *data : Value::null();
  const Array* configs = ArrayAt(top, "configurations");
  const int count = configs ? static_cast<int>(configs->size()) : 0;
  auto copyEntries = [&answer](const Value& dict) {
    if (const Dictionary* d = dict.asDictionary())
      for (const auto& [k, v] : *d) answer.set(k, v);
  };
  if (c == 0) {
    copyEntries(top);
    // Starts at 1 for the top level, then adds each configuration and its screens: two
    // configurations with 3 and 1 screens give 1 + 4 + 2 = 7.
    int pieces = 1;
    for (int i = 0; i < count; ++i) {
      const Array* screens = ArrayAt((*configs)[static_cast<size_t>(i)], "screens");
      pieces += (screens ? static_cast<int>(screens->size()) : 0) + 1;
    }
    // Set after the copying, so the number replaces the copied array of the same key.
    answer.set("configurations", count);
    answer.set("__object_count", std::to_string(pieces));
    return answer;
  }
  if (c > count) return answer;
  const Value& configuration = (*configs)[static_cast<size_t>(c - 1)];
  const Array* screens = ArrayAt(configuration, "screens");
  const int screenCount = screens ? static_cast<int>(screens->size()) : 0;
  if (s < 1) {
    copyEntries(configuration);
    answer.set("screens", screenCount);
    return answer;
  }
  if (s <= screenCount) copyEntries((*screens)[static_cast<size_t>(s - 1)]);
  return answer;
}

}  // namespace zelo
