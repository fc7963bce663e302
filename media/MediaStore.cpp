/*
 * Keeps the media records and finds them by number. An Alloc call gives a cleared record in the
 * scan list or the extra list, a Count call makes it part of the list, and the number map points
 * at records of either list. FindMediaRec tries the content groups in turn and resolves an alias
 * on its first lookup; GetMediaRec also makes a 3D model's object when it is first fetched.
 * Resetting a list keeps its memory, so record pointers stay usable. The rest turns numbers into
 * texts and folder paths and back.
 */
#include "media/MediaStore.h"
#include "media/ModelInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "media/MediaInfo.h"
#include "media/MediaServices.h"
#include "media/NaturalCompare.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Records in blocks of kBlock. Growing adds a block and moves just the block pointers, so a
// MediaRec pointer handed out earlier stays good. With blocks of 100, index 250 is entry 50 of
// block 2.
template <int kBlock>
struct BlockList {
  std::vector<std::unique_ptr<MediaRec[]>> blocks;
  int count = 0;
  int capacity() const { return static_cast<int>(blocks.size()) * kBlock; }
  // Checked against the capacity, not the count: AllocScanRec and the end marker need the entry
  // just past the last record.
  MediaRec* at(int i) {
    if (i < 0 || i >= capacity()) return nullptr;
    return &blocks[static_cast<size_t>(i / kBlock)][static_cast<size_t>(i % kBlock)];
  }
  bool grow() {
    auto block = std::unique_ptr<MediaRec[]>(new (std::nothrow) MediaRec[kBlock]);
    if (!block) return false;
    blocks.push_back(std::move(block));
    return true;
  }
};

// The map's reader-writer lock: lookups run on the render thread every
// frame, so a shared hold is one atomic add and one subtract. A writer sets
// the top bit (new readers then wait), waits for the readers inside to
// leave, and is alone until it clears the bit. Not recursive.
class MapLock {
 public:
  void lock_shared() {
    for (;;) {
      uint32_t s = state_.load(std::memory_order_relaxed);
      if (!(s & kWriter) && state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return;
      std::this_thread::yield();
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }
  // Setting the bit first stops new readers, so a steady stream of lookups can't starve the
  // writer. With three readers inside, the state falls from 0x80000003 to 0x80000000 before lock
  // returns.
  void lock() {
    for (;;) {
      uint32_t s = state_.load(std::memory_order_relaxed);
      if (!(s & kWriter) && state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire)) break;
      std::this_thread::yield();
    }
    while (state_.load(std::memory_order_acquire) != kWriter) std::this_thread::yield();
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 0x80000000u;
  std::atomic<uint32_t> state_{0};
};

// Both lists change shape only under the exclusive map lock; their records
// never move.
BlockList<kScanListBlock> gScan;
BlockList<kExtraListBlock> gExtra;
// The alias flag lives in the map so a lookup reads no record to know it.
struct MapEntry {
  MediaRec* rec;
  bool alias;
};
std::map<MediaNumber, MapEntry> gMap;
MapLock gMapLock;
// The model steps of GetMediaRec, which call into the render core: a lock
// of their own, so lookups go on meanwhile.
std::recursive_mutex gModelStepLock;
std::atomic<int> gContentGroups[2] = {0, 0};
std::atomic<int> gMediaErrors{0};

std::string lastComponent(const std::string& path) {
  return fs::path(path).filename().string();
}

MediaRec* searchExtra(MediaNumber key) {
  for (int i = 0; i < gExtra.count; ++i) {
    MediaRec* r = gExtra.at(i);
    if (r->number == key) return r;
  }
  return nullptr;
}

// The alias takes over what its target plays; once.
void resolveAlias(MediaRec* alias) {
  std::unique_lock lock(gMapLock);
  // Checked again under the exclusive lock: two lookups may both have seen the flag, and the
  // second must not copy over a resolved record.
  if (alias->type != kTypeAlias) return;
  auto self = gMap.find(alias->number);
  // The flag goes even when the target is not found, so a broken alias costs the exclusive lock
  // once and not at each lookup.
  if (self != gMap.end() && self->second.rec == alias) self->second.alias = false;
  auto it = gMap.find(alias->aux);
  if (it == gMap.end() || it->second.rec == alias) return;
  const MediaRec* target = it->second.rec;
  alias->type = target->type;
  alias->aux = target->aux;
  alias->hasAudio = target->hasAudio;
  alias->noRateAdjust = target->noRateAdjust;
  alias->fileRef = target->fileRef;
  alias->scannedFileRef = target->scannedFileRef;
}

}  // namespace

// ---- File references ----

int MakeFileRef(const std::string& path, FileRef& out) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return path.empty() ? -ENOENT : -errno;
  out = FileRef{};
  out.path = path;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

// Existence of the path is the whole test; device and inode are not compared.
std::string FileRefPath(const FileRef& ref) {
  struct stat st {};
  if (ref.path.empty() || ref.path.size() >= 1024 || stat(ref.path.c_str(), &st) != 0) return {};
  return ref.path;
}

// Records are reused after a list reset, and their old objects are let go here, not at the reset.
// A field added to MediaRec needs its line here, or the next record in that slot inherits its
// value.
void MediaRec::clear() {
  number = type = dataReady = drawFlags = 0;
  audioTwin = nullptr;
  hasAudio = noRateAdjust = tcFlags = 0;
  tcStart = 0;
  dataSize = 0;
  data = nullptr;
  dataDict.reset();
  hasOwnTimecode = 0;
  modelInfo.reset();
  mediaInfo = Value();
  subModels.clear();
  sourcePath.clear();
  fullPath.clear();
  extraObject.reset();
  model.reset();
  mask.reset();
  texture.reset();
  modelInfoBuffer.clear();
  modelInfoObject.reset();
  aux = 0;
  std::memset(name, 0, sizeof name);
  fourCC = 0;
  scanIndex = 0;
  loadFlags.store(0);
  loadState.store(0);
  loadSlot = nullptr;
  fileRefValid = 0;
  fileRef = FileRef{};
  scannedFileRef = FileRef{};
  versionKey.clear();
}

void MediaRec::setName(std::string_view text) {
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text.data(), std::min(text.size(), kMediaNameCapacity - 1));
}

// ---- Scan list ----

bool EnsureScanList() {
  std::unique_lock lock(gMapLock);
  if (!gScan.blocks.empty()) return true;
  gScan.blocks.reserve(256);
  return gScan.grow();
}
bool ScanListExists() {
  return !gScan.blocks.empty();
}

MediaRec* AllocScanRec() {
  // The record is not counted yet: a second call before CountScanRec clears and returns the same
  // one. Null before EnsureScanList.
  MediaRec* r = gScan.at(gScan.count);
  if (r) r->clear();
  return r;
}

void CountScanRec() {
  std::unique_lock lock(gMapLock);
  ++gScan.count;
  // Keep the entry after the last record: it holds the end marker.
  if (gScan.count >= gScan.capacity() - 1 && !gScan.grow()) {
    LogLine("media_lib scanForMedia - can't allocate memory!");
    // The record just filled is given up and the next AllocScanRec takes its slot, so the end
    // marker still has a place.
    --gScan.count;
  }
}
int ScanRecCount() {
  return gScan.count;
}
void ResetScanCount() {
  std::unique_lock lock(gMapLock);
  gScan.count = 0;
}
MediaRec* ScanRecAt(int index) {
  // index == count is allowed and gives the end marker's entry; at refuses a negative index.
  return index <= gScan.count ? gScan.at(index) : nullptr;
}
int ScanListCapacity() {
  return gScan.capacity();
}

// ---- Extra list ----

MediaRec* AllocExtraRec() {
  std::unique_lock lock(gMapLock);
  if (gExtra.blocks.empty()) gExtra.blocks.reserve(1024);
  if (gExtra.count >= gExtra.capacity() && !gExtra.grow()) return nullptr;
  MediaRec* r = gExtra.at(gExtra.count);
  r->clear();
  return r;
}
void CountExtraRec() {
  std::unique_lock lock(gMapLock);
  if (gExtra.count < gExtra.capacity()) ++gExtra.count;
}
int ExtraRecCount() {
  return gExtra.count;
}
MediaRec* ExtraRecAt(int index) {
  return index < gExtra.count ? gExtra.at(index) : nullptr;
}
void ResetExtraList() {
  std::unique_lock lock(gMapLock);
  gExtra.count = 0;
}
bool ExtraListExists() {
  return !gExtra.blocks.empty();
}
int ExtraListCapacity() {
  return gExtra.capacity();
}

// ---- Number map ----

void ClearMediaMap() {
  std::unique_lock lock(gMapLock);
  gMap.clear();
}

void IndexMediaRec(MediaRec* rec) {
  if (!rec) return;
  std::unique_lock lock(gMapLock);
  // emplace leaves an existing entry alone, so "it" is then the earlier holder of the number.
  // Indexing the same record twice is no duplicate.
  auto [it, inserted] = gMap.emplace(rec->number, MapEntry{rec, rec->type == kTypeAlias});
  if (inserted || it->second.rec == rec) return;
  MediaRec* taken = it->second.rec;
  MediaVersionKey(*taken);
  MediaVersionKey(*rec);
  const int byVersion = NaturalCompare(rec->versionKey, taken->versionKey);
  // The higher version key wins, then the file name that sorts earlier; if the names are equal
  // too, the earlier holder stays. The loser remains in its list but not in the map.
  const bool newWins =
      byVersion > 0 || (byVersion == 0 &&
                        NaturalCompare(lastComponent(taken->sourcePath), lastComponent(rec->sourcePath)) > 0);
  if (newWins) it->second = MapEntry{rec, rec->type == kTypeAlias};
  const MediaNumber n = rec->number;
  LogPrintf("\nduplicate media item: %02x[%03d]%03d.%03d\n   curr:'%s'\n    new:'%s'\n    use:'%s'\n",
            MediaKind(n), MediaGroup(n), MediaFolder(n), MediaFile(n), taken->sourcePath.c_str(),
            rec->sourcePath.c_str(), (newWins ? rec : taken)->sourcePath.c_str());
  CountMediaError();
}

size_t MediaMapSize() {
  std::shared_lock lock(gMapLock);
  return gMap.size();
}

// A copy in number order, so the caller walks it without the lock and may index records meanwhile.
std::vector<std::pair<MediaNumber, MediaRec*>> MappedRecs() {
  std::shared_lock lock(gMapLock);
  std::vector<std::pair<MediaNumber, MediaRec*>> out;
  out.reserve(gMap.size());
  for (const auto& [n, e] : gMap) out.emplace_back(n, e.rec);
  return out;
}

// Exact number in the map alone: no group fallback, no extra list, and an alias that FindMediaRec
// has not resolved comes back as an alias.
MediaRec* FindMediaRecInMap(MediaNumber number, int32_t* scanIndex) {
  std::shared_lock lock(gMapLock);
  auto it = gMap.find(number);
  if (it == gMap.end()) return nullptr;
  if (scanIndex) *scanIndex = it->second.rec->scanIndex;
  return it->second.rec;
}

// groupStart is the highest content group index to try: 1 tries both, 0 the first, -1 neither, and
// group 0 always comes last. With groups 2 and 5, number 3.4 and groupStart 1 it looks for [5]
// 003.004, [2] 003.004, then 003.004. A number already in the second group starts there.
MediaRec* FindMediaRec(MediaNumber number, int groupStart) {
  if (groupStart < -1) return nullptr;
  const int groups[2] = {gContentGroups[0].load(std::memory_order_relaxed),
                         gContentGroups[1].load(std::memory_order_relaxed)};
  int start = std::min(groupStart, 1);
  if (groups[1] != 0 && static_cast<int>(MediaGroup(number)) == groups[1]) start = 1;
  MediaRec* hit = nullptr;
  bool alias = false;
  {
    std::shared_lock lock(gMapLock);
    auto lookup = [&](MediaNumber key) -> bool {
      // The extra list comes before the map for each group tried, so an extra record hides a
      // scanned one of the same number.
      if (gExtra.count) {
        if ((hit = searchExtra(key))) return true;
      }
      auto it = gMap.find(key);
      if (it == gMap.end()) return false;
      hit = it->second.rec;
      alias = it->second.alias;
      return true;
    };
    bool found = false;
    for (int i = start; i >= 0 && !found; --i)
      if (groups[i] != 0) found = lookup(WithGroup(number, static_cast<uint32_t>(groups[i])));
    if (!found) lookup(WithGroup(number, 0));
  }
  // Outside the shared hold: resolveAlias takes the lock exclusively and would wait forever for
  // this thread's own shared hold to end.
  if (alias) resolveAlias(hit);
  return hit;
}

MediaRec* GetMediaRec(int /*handle*/, MediaNumber number, int groupStart) {
  MediaRec* rec = FindMediaRec(number, groupStart);
  if (!rec || !(rec->type & kType3DModelBit) || rec->dataReady != 0 || rec->loadState.load() != 0) return rec;
  std::lock_guard lock(gModelStepLock);
  // Each step below tests its own result, so a thread that waited for the lock skips what is done,
  // and a step that gave nothing is tried again at the next call.
  if (rec->fileRefValid == 0) {
    FileRef ref;
    if (MakeFileRef(rec->fullPath, ref) != 0) {
      LogPrintf(" ## (%03d.%03d) not ready: '%s'\n", MediaFolder(rec->number), MediaFile(rec->number),
                rec->name);
      return nullptr;
    }
    rec->fileRef = ref;
    rec->fileRefValid = 1;
  }
  const auto render = RenderServices();
  if (!rec->model && render.makeModel) {
    Value options;
    if (auto info = ModelInfoForNumber(rec->number)) {
      // The entry's content is read under its lock, which is released before makeModel calls into
      // the render core.
      std::lock_guard infoLock(ModelInfoLock());
      options = Value::dictionary({{"modelinfo", *info}});
    }
    rec->model = render.makeModel(rec->fullPath, rec->number, options);
  }
  if (rec->modelInfo && !rec->modelInfoObject) ParseModelInfo(*rec);
  return rec;
}

// ---- Content groups and errors ----

void SetContentGroups(int group1, int group2) {
  gContentGroups[0].store(group1);
  gContentGroups[1].store(group2);
}
// "which" counts from 1 here and from 0 in ContentGroupAt; other values give 0, the same as an
// unset group.
int GetContentGroup(int which) {
  return which == 1 ? gContentGroups[0].load() : which == 2 ? gContentGroups[1].load() : 0;
}
int ContentGroupAt(int index) {
  return index == 0 || index == 1 ? gContentGroups[index].load() : 0;
}
void ResetMediaErrors() {
  gMediaErrors.store(0);
}
void CountMediaError() {
  gMediaErrors.fetch_add(1);
}
int MediaErrorCount() {
  return gMediaErrors.load();
}

// ---- Record helpers ----

void MediaVersionKey(MediaRec& rec) {
  // The key is the text after the first "_v" of the stem: "001.Loop_v12.mov" gives "12". Once
  // found it is kept, so a changed sourcePath needs versionKey cleared.
  if (!rec.versionKey.empty()) return;
  const std::string base = fs::path(rec.sourcePath).stem().string();
  const size_t v = base.find("_v");
  rec.versionKey = v == std::string::npos ? std::string() : base.substr(v + 2);
}

bool UpdateRecForPath(MediaRec& rec, const std::string& path, bool logError) {
  FileRef ref;
  const int status = MakeFileRef(path, ref);
  if (status != 0) {
    if (logError)
      TnLog::log(kLogError, "ERROR: updatePlayerMediaRefForPath FSPathMakeRef %d %@\n", status, path);
    return false;
  }
  rec.fileRef = ref;
  rec.setName(lastComponent(path));
  rec.fileRefValid = 1;
  return true;
}

static MediaRec* extraRecForPath(const std::string& path, bool logError) {
  MediaRec* rec = AllocExtraRec();
  if (!rec) return nullptr;
  // The result is not tested: a missing file still gives a counted record, with fileRefValid 0.
  // The number is 0 and nothing is indexed yet.
  UpdateRecForPath(*rec, path, logError);
  CountExtraRec();
  return rec;
}
MediaRec* AddExtraRecForPath(const std::string& path) {
  return extraRecForPath(path, true);
}
MediaRec* NewExtraRecForPath(const std::string& path) {
  return extraRecForPath(path, false);
}

// Number, type, name and file reference stay, so the map entry remains right. data is released
// with free, so it has to come from malloc.
void ReleaseMediaRecResources(MediaRec& rec) {
  if (!(rec.type & kType3DModelBit)) return;
  std::free(rec.data);
  rec.data = nullptr;
  rec.dataSize = 0;
  rec.model.reset();
  rec.sourcePath.clear();
  rec.fullPath.clear();
  rec.extraObject.reset();
  rec.modelInfoObject.reset();
  rec.modelInfoBuffer.clear();
  rec.mask.reset();
  rec.dataReady = 0;
  rec.loadState.store(0);
  rec.versionKey.clear();
  rec.audioTwin = nullptr;
  rec.hasAudio = 0;
  rec.noRateAdjust = 0;
}

std::string GetMediaRecName(const MediaRec* rec) {
  return rec ? std::string(rec->name) : std::string();
}

uint32_t GetMediaRecFileRef(MediaNumber number, FileRef* out) {
  MediaRec* rec = FindMediaRecInMap(number);
  if (!rec) return 0;
  if (out) *out = rec->fileRef;
  return rec->type;
}

std::optional<std::string> GetMediaFilePath(MediaNumber number, int groupStart) {
  if (MediaRec* rec = GetMediaRec(0, number, groupStart)) return rec->sourcePath;
  // Called for its side effect: it creates the PixelMapping folder if there is none. The path is
  // dropped.
  ContentFolderPath(7, 0, ".dummyFileName");
  return std::nullopt;
}

std::optional<std::string> PixelMapFilePath(int index) {
  if (index < 0 || index > 255) return std::nullopt;
  return GetMediaFilePath((kKindPixelMap << 24) | static_cast<uint32_t>(index), 0);
}

std::shared_ptr<Value> ModelInfoOfRec(const MediaRec* rec) {
  return rec ? rec->modelInfo : nullptr;
}

void RegisterImageSequenceData(const Value& info) {
  const fs::path p(info["seq_data_path"].stringValue());
  int folder = -1, file = -1;
  const std::string f = p.parent_path().filename().string(), n = p.filename().string();
  // The digits must be followed by a dot: ".../012.Runs/034.Walk.dat" gives folder 12 and file 34,
  // so number 12 * 256 + 34 = 3106. 0.0 is refused; the text parsers answer 0 for unreadable text.
  char dot = 0;
  if (std::sscanf(f.c_str(), "%d%c", &folder, &dot) != 2 || dot != '.') return;
  if (std::sscanf(n.c_str(), "%d%c", &file, &dot) != 2 || dot != '.') return;
  if (folder < 0 || folder > 255 || file < 0 || file > 255 || (folder == 0 && file == 0)) return;
  const MediaNumber number = static_cast<MediaNumber>(folder * 256 + file);
  MediaRec* rec = FindMediaRecInMap(number);
  if (!rec) {
    rec = AllocExtraRec();
    if (!rec) return;
    rec->fileRefValid = 1;
    CountExtraRec();
  }
  rec->number = number;
  rec->type = kTypeOtherMovie;
  rec->aux = kAuxImageSequence;
  rec->dataDict = std::make_shared<const Value>(info);
  // For a record that was already mapped this returns at once, without counting a duplicate.
  IndexMediaRec(rec);
}

// "[2] 5.Clips" gives group 2, folder 5; "005.ZeloMedia.group 003", the form ContentFolderPath
// makes, gives folder 5, group 3. Outputs are written only for 0 to 255. The answer depends on the
// folder alone: a group out of range leaves *group as it was.
bool ParseMediaFolderName(const std::string& name, int* folder, int* group) {
  int f = 0, g = 0;
  bool ok = false;
  if (std::sscanf(name.c_str(), "[%d] %d.", &g, &f) == 2 ||
      std::sscanf(name.c_str(), "[%d]%d.", &g, &f) == 2 ||
      std::sscanf(name.c_str(), "[%d].%d.", &g, &f) == 2) {
    ok = true;
  } else if (std::sscanf(name.c_str(), "%d", &f) == 1) {
    ok = true;
    g = 0;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) std::sscanf(name.c_str() + dot + 1, "group %d", &g);
  }
  if (!ok) return false;
  if (folder && f >= 0 && f < 256) *folder = f;
  if (group && g >= 0 && g < 256) *group = g;
  return f >= 0 && f < 256;
}

// Follows one link, not a chain, and does not check that the target exists. A relative target is
// joined to the link's own folder: /m/a/x.mov pointing to ../b/y.mov gives /m/b/y.mov.
std::string ResolveBookmarkPath(const std::string& path, bool* resolved) {
  if (resolved) *resolved = false;
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  auto target = fs::read_symlink(path, ec);
  if (ec) return path;
  if (target.is_relative()) target = fs::path(path).parent_path() / target;
  if (resolved) *resolved = true;
  return target.lexically_normal().string();
}

// ---- Text forms ----

std::string MediaNumberText(MediaNumber n) {
  char buf[32];
  if (MediaGroup(n) == 0)
    std::snprintf(buf, sizeof buf, "%03d.%03d", MediaFolder(n), MediaFile(n));
  else
    std::snprintf(buf, sizeof buf, "[%d] %03d.%03d", MediaGroup(n), MediaFolder(n), MediaFile(n));
  return buf;
}

MediaNumber MediaNumberFromText(const std::string& text) {
  int g = 0, f = 0, n = 0;
  // The bracketed form goes first, as "%d" stops at "[". "[2] 003.005" gives 0x020305; parts above
  // 255 keep their low byte.
  if (std::sscanf(text.c_str(), "[%d] %d.%d", &g, &f, &n) == 3)
    return ((g & 0xFF) << 16) | ((f & 0xFF) << 8) | (n & 0xFF);
  if (std::sscanf(text.c_str(), "%d.%d", &f, &n) == 2) return ((f & 0xFF) << 8) | (n & 0xFF);
  return 0;
}

// With base 0x020300 and no bits, "7" and ".7" give 0x020307 and "4.7" gives 0x020407: the group
// comes from base, and so does the folder unless the text has one.
MediaNumber ParseMediaNumber(MediaNumber base, uint32_t bits, const std::string& text) {
  int f = 0, n = 0;
  uint32_t folder = MediaFolder(base);
  if (std::sscanf(text.c_str(), "%d.%d", &f, &n) == 2) {
    folder = static_cast<uint32_t>(f & 0xFF);
  } else if (std::sscanf(text.c_str(), ".%d", &n) != 1 && std::sscanf(text.c_str(), "%d", &n) != 1) {
    return 0;
  }
  return bits | (base & 0x00FF0000) | (folder << 8) | static_cast<uint32_t>(n & 0xFF);
}

std::string ContentGroupText(int index) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d (identity %d)", index + 1, ContentGroupAt(index));
  return buf;
}

std::string OutputNumberText(int n, bool isOutput) {
  char buf[64];
  std::snprintf(buf, sizeof buf, isOutput ? "%d (Output %d)" : "%d (Mix %d)", n, n);
  return buf;
}

// "3 (Mix 3)" splits into "3", "(Mix" and "3)"; atoi stops at the bracket, and both numbers must
// agree. A doubled space makes an empty fourth word, so -1. isMix is set once there are three
// words, even if the numbers differ.
int ParseOutputNumberText(const std::string& text, bool* isMix) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t sp = text.find(' ', start);
    words.push_back(text.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  if (words.size() != 3) return -1;
  if (isMix) *isMix = words[1] == "(Mix";
  const int a = std::atoi(words[0].c_str()), b = std::atoi(words[2].c_str());
  return a == b ? a : -1;
}

void ListMediaNumberTexts(std::vector<std::string>& out, uint32_t type, uint32_t aux) {
  std::vector<std::string> found;
  for (auto& [n, rec] : MappedRecs())
    if (rec->type == type && rec->aux == aux) found.push_back(MediaNumberText(n));
  // In text order "[" sorts after the digits, so numbers with a group follow those without.
  // Entries already in out stay in front.
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

// ---- Content folders ----

std::string MediaFolderOfNumber(MediaNumber number) {
  const MediaNumber base = number & 0xFFFFFF00;
  MediaRec* fallback = nullptr;
  for (uint32_t f = 0; f < 256; ++f) {
    MediaRec* rec = FindMediaRecInMap(base | f);
    if (!rec) continue;
    if (rec->number == number) return fs::path(rec->fileRef.path).parent_path().string();
    if (f == 255) fallback = rec;
  }
  return fallback ? fs::path(fallback->fileRef.path).parent_path().string() : std::string();
}

std::string ContentFolderPath(int kind, MediaNumber number, const std::string& name) {
  const std::string support = GetSupportFolder();
  std::string folder, path;
  char buf[64];
  switch (kind) {
    case 0:
      path = support + "/" + name;
      folder = fs::path(path).parent_path().string();
      break;
    case 3:
    case 4: {
      folder = MediaFolderOfNumber(number);
      // With no folder known for the number, kind 4, number 0x020305 and name "a.mov" give
      // "<support>/Media/003.ZeloMedia.group 002/005.a.mov".
      if (folder.empty()) {
        std::snprintf(buf, sizeof buf, kind == 3 ? "/Models/%03d.ZeloModels" : "/Media/%03d.ZeloMedia",
                      MediaFolder(number));
        folder = support + buf;
        if (MediaGroup(number) != 0) {
          std::snprintf(buf, sizeof buf, ".group %03d", MediaGroup(number));
          folder += buf;
        }
      }
      std::snprintf(buf, sizeof buf, "/%03d.", MediaFile(number));
      path = folder + buf + name;
      break;
    }
    case 5:
      folder = support + "/Models/Projection";
      std::snprintf(buf, sizeof buf, "/%03d.", MediaFile(number));
      path = folder + buf + name;
      break;
    case 7:
      path = support + "/PixelMapping/" + name;
      folder = fs::path(path).parent_path().string();
      break;
    default:
      return {};
  }
  std::error_code ec;
  // The path is returned even when the folder can't be created; the error code is not looked at.
  if (!fs::is_directory(folder, ec)) {
    LogPrintf("# Creating content directory %s\n", folder.c_str());
    fs::create_directories(folder, ec);
  }
  return path;
}

}  // namespace zelo
