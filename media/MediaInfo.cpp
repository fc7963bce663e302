/*
 * Keeps the library's process-wide preferences and two property-list tables, media info and model
 * info, both keyed by "folder.file" text. LoadMediaLibraryPrefs supplies the default timecode that
 * SetMediaTimecode falls back on, so it should run before records get their timecodes.
 * LoadMediaLibraryInfo fills the tables, UpdateModelInfo changes model entries in place and
 * informs the renderer, and SaveMediaLibraryInfo writes a table only when its flag asks for it.
 * Model entries are shared with media records, so their contents are changed and copied out under
 * ModelInfoLock.
 */
#include "media/MediaInfo.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/TnLog.h"
#include "media/MediaReport.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Hours, minutes, seconds and frames, then the frame rate as a fraction: 01:00:00:00 at 30/1.
Timecode gDefaultTimecode{1, 0, 0, 0, 30, 1};
bool gAutoSidecar = false;
bool gModelsFixed = false;
std::string gSequenceFps = "30";

Value gMediaInfo = Value(Dictionary{});
// True while the media table still has to be written to its file, not merely while it is empty.
bool gMediaInfoNew = true;
// Shared pointers, because media records hold the same entries; clearing the map does not destroy
// an entry a record still uses.
std::map<std::string, std::shared_ptr<Value>> gModelInfo;
bool gModelInfoExists = false;
bool gModelInfoDirty = false;

const char* kTimecodeListName = "Media/MediaTimeCodes.plist";

}  // namespace

// Reads "h:m:s:f/rate". Fields are stored as they are read, even when the result is false, so a
// caller that must keep its old value has to parse into a copy.
bool ParseTimecodeText(const std::string& text, Timecode& tc) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  int rate = 0;
  const int n = std::sscanf(text.c_str(), "%u:%u:%u:%u/%d", &h, &m, &s, &f, &rate);
  if (n >= 1) tc.hours = h;
  if (n >= 2) tc.minutes = m;
  if (n >= 3) tc.seconds = s;
  if (n >= 4) tc.frames = f;
  if (n < 4) return false;
  // A text without a rate means 30.
  if (n < 5) rate = 30;
  switch (rate) {
    case 23:
      // 23 and 29 stand for the fractional rates 24000/1001 and 30000/1001, kept as fractions so
      // that long times do not drift.
      tc.numerator = 24000, tc.denominator = 1001;
      break;
    case 24:
      tc.numerator = 24, tc.denominator = 1;
      break;
    case 25:
      tc.numerator = 25, tc.denominator = 1;
      break;
    case 29:
      tc.numerator = 30000, tc.denominator = 1001;
      break;
    case 30:
      tc.numerator = 30, tc.denominator = 1;
      break;
    default:
      return false;
  }
  return h <= 23 && m <= 59 && s <= 59 && f < 30;
}

// 01:00:00:15 at 30/1 gives 3600 + 15 * 1 / 30 = 3600.5 seconds. A zero time is returned as a
// millionth of a second, so the result is never 0.
double TimecodeSeconds(const Timecode& tc) {
  const double num = tc.numerator > 0 ? tc.numerator : 30, den = tc.denominator > 0 ? tc.denominator : 1;
  const double s = tc.hours * 3600.0 + tc.minutes * 60.0 + tc.seconds + tc.frames * den / num;
  return s == 0 ? 0.000001 : s;
}

// The same sum in whole nanoseconds: 3600.5 s gives 3600500000000. An exact zero is replaced by
// kTcStartOfZero, so it stays distinct from a plain 0.
int64_t TimecodeStartNs(const Timecode& tc) {
  const double s =
      tc.hours * 3600.0 + tc.minutes * 60.0 + tc.seconds +
      tc.frames * double(tc.denominator > 0 ? tc.denominator : 1) / (tc.numerator > 0 ? tc.numerator : 30);
  const int64_t ns = static_cast<int64_t>(std::llround(s * 1e9));
  return ns == 0 ? kTcStartOfZero : ns;
}

std::string TimecodeText30(double seconds) {
  // Written as a negation so that NaN becomes 0 as well as negative times.
  if (!(seconds >= 0)) seconds = 0;
  const auto whole = static_cast<long long>(seconds);
  // The fraction is cut, not rounded, so the frame never reaches 30: 3661.5 gives
  // "01:01:01:15/30". Hours wrap at 100.
  const int frames = static_cast<int>((seconds - static_cast<double>(whole)) * 30);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d/30", static_cast<int>(whole / 3600 % 100),
                static_cast<int>(whole % 3600 / 60), static_cast<int>(whole % 60), frames);
  return buf;
}

void LoadMediaLibraryPrefs() {
  int g1 = GetIntPref("content_group");
  if (g1 >= 256 || g1 < 0) g1 = 0;
  int g2 = GetIntPref("content_group2");
  // The second group must differ from the first, and 0 counts as not set: with both preferences at
  // 3, the second becomes 4.
  if (g2 > 255 || g2 <= 0 || g2 == g1) g2 = g1 + 1;
  SetContentGroups(g1, g2);
  gAutoSidecar = GetIntPref("auto_sidecar") != 0;
  gModelsFixed = GetIntPref("models_fixed") != 0;
  const std::string fps = GetPrefString("image_sequence_fps");
  gSequenceFps = fps.empty() ? std::string("30") : fps;
  const std::string tcText = GetPrefString("tc_start_time");
  Timecode tc;
  // Parsed into a local, so a faulty text cannot leave the default half changed.
  if (!tcText.empty() && ParseTimecodeText(tcText, tc)) {
    gDefaultTimecode = tc;
    LogPrintf("  tc_start_time %s\n", tcText.c_str());
  } else {
    // Set again explicitly because a previous call may have stored another value.
    gDefaultTimecode = Timecode{1, 0, 0, 0, 30, 1};
  }
  TnLog::log(kLogInfo, "Time Code default value %0.2fs", TimecodeSeconds(gDefaultTimecode));
}

bool AutoSidecarEnabled() {
  return gAutoSidecar;
}
const Timecode& DefaultTimecode() {
  return gDefaultTimecode;
}
std::string ImageSequenceFps() {
  return gSequenceFps;
}
bool ModelsFixed() {
  return gModelsFixed;
}

// The group is not part of the key, so files with the same folder and file number in different
// groups share one entry: folder 5, file 12 is "005.012".
std::string MediaInfoKey(MediaNumber number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d.%03d", MediaFolder(number), MediaFile(number));
  return buf;
}

void LoadMediaLibraryInfo() {
  gMediaInfo = Value(Dictionary{});
  gMediaInfoNew = true;
  if (const std::string path = MediaInfoPlistPath(); !path.empty() && fs::exists(path)) {
    if (auto info = readPropertyListFile(path); info && info->isDictionary()) {
      gMediaInfo = std::move(*info);
      gMediaInfoNew = false;
      TnLog::log(kLogInfo, "Found MediaInfo at '%s'", path);
      ReportPrintf("Found MediaInfo at '%s'\n", path.c_str());
    }
  }
  // Without a readable media info file, the table is seeded from the timecode list, which maps
  // each key straight to its start time.
  if (gMediaInfoNew) {
    const std::string listPath = SupportFilePath(kTimecodeListName);
    std::error_code ec;
    if (fs::exists(listPath, ec)) {
      auto list = readPropertyListFile(listPath);
      if (list && list->isDictionary()) {
        for (const auto& [key, value] : *list->asDictionary()) {
          Value* entry = gMediaInfo.find(key);
          if (!entry || !entry->isDictionary()) {
            gMediaInfo.set(key, Value(Dictionary{}));
            // Looked up again, because the earlier pointer was null or led to the value just
            // replaced.
            entry = gMediaInfo.find(key);
          }
          // A start time already in the entry wins over the list.
          if (!entry->contains("tc_start")) entry->set("tc_start", value);
        }
      } else {
        LogPrintf("### Timecode list '%s' is not a dictionary, ignored\n", listPath.c_str());
      }
    }
  }
  // Must stay ahead of the clearing below: it writes unsaved model changes to the file that is
  // read back next. It also stores the newly seeded media table.
  SaveMediaLibraryInfo();
  gModelInfo.clear();
  gModelInfoExists = false;
  gModelInfoDirty = false;
  if (const std::string path = ModelInfoPlistPath(); !path.empty() && fs::exists(path)) {
    if (auto info = readPropertyListFile(path); info && info->isDictionary()) {
      for (const auto& [key, value] : *info->asDictionary())
        if (value.isDictionary()) gModelInfo[key] = std::make_shared<Value>(value);
      gModelInfoExists = true;
      TnLog::log(kLogInfo, "Found ModelInfo at '%s'", path);
      ReportPrintf("Found ModelInfo at '%s'\n", path.c_str());
    }
  }
}

Value MediaInfoEntry(const std::string& key) {
  const Value* v = gMediaInfo.find(key);
  return v ? *v : Value();
}

// markNew decides whether the next SaveMediaLibraryInfo writes the table. Anything but a
// dictionary is replaced by an empty one.
void SetMediaInfo(Value info, bool markNew) {
  gMediaInfo = info.isDictionary() ? std::move(info) : Value(Dictionary{});
  gMediaInfoNew = markNew;
}

// A "tc_start" string marks the record as having its own timecode, even if the text has an error,
// which is then logged. Without one the record takes the default and is flagged accordingly.
void SetMediaTimecode(MediaRec& rec, const std::string& key) {
  const Value entry = MediaInfoEntry(key);
  Timecode tc;
  if (const Value* text = entry.find("tc_start"); text && text->isString()) {
    if (ParseTimecodeText(text->stringValue(), tc)) {
      LogPrintf("  Timecode for %03d.%03d '%s' is: %02d:%02d:%02d:%02d\n", MediaFolder(rec.number),
                MediaFile(rec.number), rec.name, tc.hours, tc.minutes, tc.seconds, tc.frames);
    } else {
      ReportPrintf(" ### Timecode value error in '%s'\n", rec.name);
      LogPrintf("  ### Timecode value error in '%s'\n", rec.name);
    }
    rec.hasOwnTimecode = 1;
    rec.tcFlags = 0;
  } else {
    tc = gDefaultTimecode;
    rec.tcFlags = kTcFlagDefault;
  }
  rec.tcStart = TimecodeStartNs(tc);
}

std::shared_ptr<Value> ModelInfoForKey(const std::string& key) {
  auto it = gModelInfo.find(key);
  return it == gModelInfo.end() ? nullptr : it->second;
}
std::shared_ptr<Value> ModelInfoForNumber(MediaNumber number) {
  return ModelInfoForKey(MediaInfoKey(number));
}

// Returns 1 when the entry changed and 0 when dict is no dictionary or equals what is stored.
int UpdateModelInfo(const Value& dict, const std::string& key) {
  if (!dict.isDictionary()) return 0;
  if (!gModelInfoExists) {
    LogLine("# Creating modelinfo");
    gModelInfoExists = true;
  }
  std::shared_ptr<Value>& entry = gModelInfo[key];
  Value wanted = dict;
  // "dirty" is bookkeeping, so it is taken out of both sides; otherwise it would make equal
  // dictionaries compare as different.
  wanted.remove("dirty");
  if (!entry) {
    // The placeholder makes a new entry differ from an empty dictionary, so even empty info is
    // stored and reported as a change.
    entry = std::make_shared<Value>(Value::dictionary({{"new model info", "1"}}));
  } else {
    std::lock_guard lock(ModelInfoLock());
    entry->remove("dirty");
  }
  {
    std::lock_guard lock(ModelInfoLock());
    // Assigning to the existing object, rather than replacing the pointer, lets every holder of
    // the entry see the new contents.
    if (*entry == wanted) return 0;
    *entry = wanted;
    entry->set("dirty", "1");
  }
  gModelInfoDirty = true;
  int folder = 0, file = 0;
  MediaNumber number = 0;
  // Reverses MediaInfoKey: "005.012" gives 5 * 256 + 12 = 0x050C.
  if (std::sscanf(key.c_str(), "%d.%d", &folder, &file) == 2 && folder >= 0 && folder <= 255 && file >= 0 &&
      file <= 255)
    number = static_cast<MediaNumber>(folder * 256 + file);
  else
    number = static_cast<MediaNumber>(file & 0xFF);
  const auto render = RenderServices();
  // The key names no group, so the object record of this number is looked up in all 256 groups.
  for (uint32_t g = 0; g < 256; ++g) {
    MediaRec* rec = FindMediaRecInMap((kKindObject << 24) | (g << 16) | number);
    if (!rec) continue;
    if (!rec->modelInfo) rec->modelInfo = entry;
    // Only a record with a loaded model has anything to refresh, and the hook may be unset.
    if (rec->model && render.modelInfoChanged) render.modelInfoChanged(rec->model, entry);
  }
  return 1;
}

void ClearModelInfo() {
  gModelInfo.clear();
  gModelInfoExists = false;
  gModelInfoDirty = false;
}
bool ModelInfoDirty() {
  return gModelInfoDirty;
}

void SaveMediaLibraryInfo() {
  if (gModelInfoDirty) {
    const std::string path = ModelInfoPlistPath();
    gModelInfoDirty = false;
    if (!path.empty()) {
      LogPrintf("updating modelling info at '%s'\n", path.c_str());
      Dictionary all;
      {
        // The entries are copied under the lock and written after it is released, so file output
        // does not hold up other users of the model info.
        std::lock_guard lock(ModelInfoLock());
        for (auto& [key, entry] : gModelInfo) all[key] = *entry;
      }
      writePropertyListFile(Value(std::move(all)), path, PlistFormat::Xml);
    }
  }
  if (gMediaInfoNew) {
    const std::string path = MediaInfoPlistPath();
    if (!path.empty()) {
      LogPrintf("updating media info at '%s'\n", path.c_str());
      writePropertyListFile(gMediaInfo, path, PlistFormat::Xml);
      // Cleared only after a write was made with a known path; until then a later call tries
      // again.
      gMediaInfoNew = false;
    }
  }
}

std::optional<Value> PlistFromString(const std::string& text) {
  std::string error;
  auto v = parsePropertyList(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
  if (!v) {
    // Empty text is treated as having no plist and gives nullopt without a log entry.
    if (!text.empty()) {
      LogPrintf("\n### Error: can't create plist from:\n%s\n", text.c_str());
      LogPrintf("  error: %s\n\n", error.c_str());
    }
    return std::nullopt;
  }
  return v;
}

// Copies over an existing destination. A null result does not mean failure when openForAppend is
// false, and a non-null one does not prove the copy worked, since mode "a" creates a file that is
// not there. The caller must close the returned file.
FILE* CopyResourceFile(const std::string& destination, const std::string& name, bool openForAppend) {
  const std::string resources = GetResourcePath();
  if (resources.empty()) return nullptr;
  std::error_code ec;
  // A plain file copy: names reach no shell.
  fs::copy_file(fs::path(resources) / name, destination, fs::copy_options::overwrite_existing, ec);
  if (ec)
    LogPrintf("### can't copy resource '%s' to '%s': %s\n", name.c_str(), destination.c_str(),
              ec.message().c_str());
  return openForAppend ? std::fopen(destination.c_str(), "a") : nullptr;
}

}  // namespace zelo
