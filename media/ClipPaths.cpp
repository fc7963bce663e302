/*
 * Fills media records from file paths and file references, taking a record's type, aux value,
 * audio flags and start time largely from the file's name. SetMediaRecPaths handles a clip's movie
 * together with its audio twin and queues image sequences, which TakeImageSequenceRequests later
 * hands over. StartAutoSidecars sends movies that have audio but no twin for extraction, and each
 * result comes back through the main queue to AutoSidecarCallback, which links it to its owner.
 * DaemonMediaUpdate goes through UpdateMediaRecFromFileRef instead, which reads the extension by
 * its own rules.
 */
#include "media/ClipPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/AppServices.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "media/ImageSequence.h"
#include "media/MediaFileRef.h"
#include "media/MediaInfo.h"
#include "media/MediaScan.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "platform/WorkQueue.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Records of extracted sidecars; they outlive rescans (the owners are
// linked to them again by each scan).
std::map<size_t, std::unique_ptr<MediaRec>> gSidecars;
// Requests gather here until TakeImageSequenceRequests moves them out or
// ClearImageSequenceRequests drops them.
Array gSequenceRequests;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Only s is lowered, so part must already be in lower case to match.
bool containsNoCase(const std::string& s, const char* part) {
  return lower(s).find(part) != std::string::npos;
}

// Compares down to the nanosecond. A file that can't be read counts as different, which makes the
// caller build the copy again.
bool sameModTime(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}

// If either call fails the dates stay different, so the next sameModTime check asks for a new
// copy.
void copyModTime(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
}

// The code of a clip's extension: first four characters, "_" skipped,
// lower case, padded.
uint32_t clipCode(const std::string& path) {
  return ExtensionCode(fs::path(path).filename().string());
}

}  // namespace

// On an unknown code type and aux keep the values the caller gave them.
bool ClipTypeForCode(uint32_t code, uint32_t& type, uint32_t& aux) {
  struct Row {
    const char* code;
    uint32_t type, aux;
  };
  static const Row kRows[] = {
      {"tga ", 2, 0},           {"tif ", 2, 0},           {"tiff", 2, 0}, {"gif ", 2, 0},
      {"jpeg", 2, 1},           {"jpg ", 2, 1},           {"png ", 2, 2}, {"rtf ", 2, 3},
      {"null", 5, 0},           {"vid ", 1, 1},           {"mov ", 1, 0}, {"mp4 ", 7, kAuxMovCode},
      {"m4v ", 7, kAuxMovCode}, {"dv  ", 7, kAuxMovCode},
  };
  for (const Row& r : kRows) {
    // Packs the four characters with the first in the highest byte, so "mov " with its padding
    // space becomes 0x6D6F7620.
    const uint32_t c = uint32_t(uint8_t(r.code[0])) << 24 | uint32_t(uint8_t(r.code[1])) << 16 |
                       uint32_t(uint8_t(r.code[2])) << 8 | uint32_t(uint8_t(r.code[3]));
    if (c == code) {
      type = r.type;
      aux = r.aux;
      return true;
    }
  }
  return false;
}

// The frame rate is read when the request is queued, not when it is taken. Without media info the
// "mediainfo" key is left out rather than set to null.
void AddImageSequenceRequest(const std::string& path, const Value& mediaInfo) {
  Value req = Value::dictionary({{"path", path}, {"fps", ImageSequenceFps()}});
  if (!mediaInfo.isNull()) req.set("mediainfo", mediaInfo);
  gSequenceRequests.push_back(std::move(req));
}
// The exchange leaves an empty queue behind, so a request is handed out once.
Array TakeImageSequenceRequests() {
  return std::exchange(gSequenceRequests, Array{});
}
void ClearImageSequenceRequests() {
  gSequenceRequests.clear();
}

// Works out both paths first, compares them with the stored records, and only then writes: the
// twin before the clip, because the clip's record points to the twin's.
void SetMediaRecPaths(int handle, MediaNumber n, const Value& paths, uint32_t type) {
  std::optional<std::string> p, a;
  if (paths["path"].isString() && !paths["path"].stringValue().empty()) p = paths["path"].stringValue();
  if (paths["audioPath"].isString() && !paths["audioPath"].stringValue().empty())
    a = paths["audioPath"].stringValue();
  // The clip is looked up by its low 16 bits but stored under the full number when it has a movie
  // path: 0x00010203 is looked up as 0x0203.
  const MediaNumber clipNumber = n & 0xFFFF;
  const MediaNumber twinNumber = WithKind(n, kKindAudioTwin);
  MediaRec* c = GetMediaRec(handle, clipNumber, 0);
  MediaRec* w = GetMediaRec(handle, twinNumber, 0);
  // The movie's name decides the rate flag, and the audio's name only when there is no movie.
  // "walk.rateadj.mov" gives 0, "walk.mov" gives 1.
  const std::string* ratePath = p ? &*p : a ? &*a : nullptr;
  const uint32_t rate = ratePath && containsNoCase(*ratePath, ".rateadj.") ? 0 : 1;

  // A QuickTime movie with linear PCM audio plays it from an uncompressed
  // copy beside it, remade when the movie's date changes. Worked out before
  // the change test, so setting the same paths again changes nothing.
  bool pcm = false;
  if (p && !a && lower(fs::path(*p).extension().string()) == ".mov") {
    const auto inputs = InputServices();
    if (inputs.mediaFileAudioFormat && inputs.mediaFileAudioFormat(*p) == kAudioFormatLPCM) {
      a = fs::path(*p).replace_extension("caf").string();
      std::error_code ec;
      if (!fs::exists(*a, ec) || !sameModTime(*a, *p)) {
        LogPrintf("Updating sidecar file: %s\n", a->c_str());
        // Dated as the movie only once the copy is whole: a failed one must
        // not count as current.
        if (inputs.copyAudioFileLPCM && inputs.copyAudioFileLPCM(*p, *a)) copyModTime(*p, *a);
      }
      pcm = true;
    }
  }

  // Audio counts as changed when it was dropped, when it is new, or when the twin holds another
  // path.
  const bool audioChanged = (!a && w) || (a && !w) || (w && a && (w->fullPath.empty() || w->fullPath != *a));
  const bool pathChanged =
      (p && (!c || c->fullPath.empty() || c->fullPath != *p)) || (!p && c && !c->fullPath.empty());
  const bool rateChanged = (c && c->noRateAdjust != rate) || (w && w->noRateAdjust != rate);
  if (c && c->number == n && !audioChanged && !pathChanged && !rateChanged) return;

  if (a) {
    if (!w || audioChanged) {
      if (w)
        UpdateRecForPath(*w, *a);
      else
        w = AddExtraRecForPath(*a);
      // Looked up again because the twin's record was just updated or added, so the pointer taken
      // earlier is not relied on.
      c = GetMediaRec(handle, clipNumber, 0);
    }
    // w is null when no record could be added. The clip is then set up without a twin.
    if (w) {
      w->fileRefValid = 1;
      w->hasAudio = 1;
      w->fullPath = *a;
      w->number = twinNumber;
      w->noRateAdjust = rate;
      w->type = kTypeNull;
      w->aux = 0;
    }
  } else if (w) {
    // The twin's record is emptied, not removed, and w is nulled so that the clip doesn't link to
    // it below.
    w->clear();
    w = nullptr;
  }

  if (p) {
    if (c)
      UpdateRecForPath(*c, *p);
    else
      c = AddExtraRecForPath(*p);
    if (!c) return;
    c->fullPath = *p;
    c->number = n;
    c->audioTwin = w;
    c->noRateAdjust = rate;
  } else {
    // Without an audio path w is null by now, so this catches a call that names neither file.
    if (!a && !w) {
      LogLine("ERROR: no file path or audio path");
      return;
    }
    // An audio-only clip still needs a record of its own, with no path, to carry the link to its
    // twin.
    if (!c) {
      c = AllocExtraRec();
      if (!c) return;
      CountExtraRec();
    }
    c->clear();
    c->fileRefValid = 1;
    c->audioTwin = w;
    c->number = clipNumber;
    c->noRateAdjust = rate;
  }
  c->type = type;
  c->hasAudio = pcm || c->audioTwin ? 1 : 0;
  c->aux = 0;

  // An audio-only clip keeps the caller's type, as there is no movie extension to read.
  if (!p) return;
  const uint32_t code = clipCode(*p);
  uint32_t t = 0, x = 0;
  // A known extension overrides the caller's type: "title.png" becomes type 2 with aux 2.
  if (ClipTypeForCode(code, t, x)) {
    c->type = t;
    if (x) c->aux = x;
  } else if (code == FourCC("sequ")) {
    // The record points at the sequence's cache folder, while the request keeps the original path
    // as the source to prepare.
    c->type = kTypeOtherMovie;
    AddImageSequenceRequest(*p, MediaInfoEntry(MediaInfoKey(n)));
    c->fullPath = SequenceCacheFolder(*p);
  } else if (code == FourCC("zvlk")) {
    uint32_t target = 0;
    // If the name doesn't parse as an alias, the caller's type stays and aux remains 0.
    if (ParseAliasName(*p, &target) == 0) {
      c->type = kTypeAlias;
      c->aux = target;
    }
  } else {
    LogPrintf("###  unknown image file extension '%.4s'\n", FourCCText(code).c_str());
  }
}

void StartAutoSidecars() {
  Array entries;
  const std::string folder = SupportFilePath("/auto_sidecar");
  for (const auto& [n, rec] : MappedRecs()) {
    // Stopping here instead of skipping relies on the records coming in ascending number order.
    if (n > 0x00FFFFFF) break;
    if (!rec->hasAudio || rec->audioTwin) continue;
    struct stat st {};
    if (stat(rec->fullPath.c_str(), &st) != 0) continue;
    // The inode is part of the name, so a different file under the same number gets a sidecar of
    // its own, such as "/003.012.4711.caf" for folder 3, file 12.
    char name[96];
    std::snprintf(name, sizeof name, "/%03d.%03d.%llu.caf", MediaFolder(n), MediaFile(n),
                  static_cast<unsigned long long>(st.st_ino));
    entries.push_back(Value::dictionary(
        {{"src", rec->fullPath}, {"dst", folder + name}, {"num", static_cast<int64_t>(n)}}));
  }
  if (entries.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto inputs = InputServices();
  if (!inputs.extractAutoSidecars) {
    LogPrintf("AutoSidecar: no audio extraction available for %d files\n", static_cast<int>(entries.size()));
    return;
  }
  // info is captured by value because the queued block can run after the extraction's callback has
  // returned.
  inputs.extractAutoSidecars(
      entries, [](const Value& info) { MainQueue::async([info] { AutoSidecarCallback(info); }); });
}

void AutoSidecarCallback(const Value& info) {
  LogPrintf("AutoSidecarCallback: %s\n", info.isNull() ? "(null)" : writeJson(info).c_str());
  if (info.isNull()) {
    LogPrintf("AutoSidecar: total %d files\n", static_cast<int>(gSidecars.size()));
    return;
  }
  const std::string dst = info["dst"].stringValue();
  const auto number = static_cast<MediaNumber>(info["num"].intValue());
  // The owner is found by number, not by a kept pointer, since its record may have gone while the
  // extraction ran.
  MediaRec* owner = FindMediaRecInMap(number);
  if (!owner) {
    LogPrintf("AutoSidecar: owner not found %s\n", dst.c_str());
    return;
  }
  auto rec = std::make_unique<MediaRec>();
  rec->fullPath = dst;
  // The raw pointer is taken before the move. The record stays where it is on the heap when its
  // ownership passes to the store, so the owner's link remains valid.
  MediaRec* twin = rec.get();
  // Nothing is erased from the store, so its size is the next free key: 0, 1, 2 and so on.
  gSidecars.emplace(gSidecars.size(), std::move(rec));
  owner->audioTwin = twin;
}

size_t SidecarStoreSize() {
  return gSidecars.size();
}

// A plain update sets the number, reference, paths and name and zeroes type and aux. It leaves the
// audio, rate and timecode fields as they were.
void UpdateMediaRecFromFileRef(MediaRec& r, const FileRef& ref, bool plain, MediaNumber n) {
  r.number = n;
  r.fileRef = ref;
  r.sourcePath = r.fullPath = ref.path;
  const std::string name = fs::path(ref.path).filename().string();
  r.setName(name);
  if (plain) {
    r.type = r.aux = 0;
  } else {
    std::string ext;
    for (char c : fs::path(ref.path).extension().string())
      if (c != '_' && c != '.') ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Keeps the last four characters, where the clip paths keep the first four: "xjpeg" is read as
    // "jpeg" here.
    if (ext.size() > 4) ext = ext.substr(ext.size() - 4);
    r.type = r.aux = 0;
    if (ext == "tga" || ext == "tif" || ext == "tiff")
      r.type = 2;
    else if (ext == "jpeg" || ext == "jpg")
      r.type = 2, r.aux = 1;
    else if (ext == "png")
      r.type = 2, r.aux = 2;
    else if (ext == "rtf")
      r.type = 2, r.aux = 3;
    else if (ext == "vign")
      r.type = 2, r.aux = 4;
    else if (ext == "null")
      r.type = 5;
    else if (ext == "vid")
      r.type = 1, r.aux = 1;
    else if (ext == "mov")
      r.type = 1;
    else if (ext == "mp4" || ext == "m4v" || ext == "dv")
      r.type = 7, r.aux = kAuxMovCode;
    r.hasAudio = 0;
    r.noRateAdjust = 1;
    if (r.type == 1 || r.type == 7) {
      // Audio is known from the media info or from ".audio." in the name. It turns a type 1 movie
      // into type 7, so "walk.audio.mov" ends up like an mp4.
      if (MediaInfoEntry(MediaInfoKey(n))["audio"].boolValue() || containsNoCase(name, ".audio.")) {
        r.hasAudio = 1;
        r.type = 7;
        r.aux = kAuxMovCode;
      }
      r.noRateAdjust = containsNoCase(name, ".rateadj.") ? 0 : 1;
    }
    std::string text;
    // A timecode in the name wins over the media info. "show.tc-01-02-03-04.mov" gives
    // "01-02-03-04" after the cut at the dot, then "01:02:03:04".
    if (const size_t at = lower(name).find(".tc-"); at != std::string::npos) {
      text = name.substr(at + 4, 16);
      if (const size_t dot = text.find('.'); dot != std::string::npos) text.resize(dot);
      for (char& ch : text)
        if (ch == '-') ch = ':';
    } else {
      text = MediaInfoEntry(MediaInfoKey(n))["tc_start"].stringValue();
    }
    Timecode tc;
    // Text that doesn't parse is treated like no text: the flag is 0 and the default timecode
    // supplies the start.
    r.hasOwnTimecode = !text.empty() && ParseTimecodeText(text, tc) ? 1 : 0;
    if (!r.hasOwnTimecode) tc = DefaultTimecode();
    r.tcStart = TimecodeStartNs(tc);
  }
  r.fileRefValid = 1;
}

void DaemonMediaUpdate(const DaemonMediaMessage& m) {
  if (m.status != 0) return;
  // Group 1, folder 2, file 3 make 0x010203.
  const MediaNumber n = m.folder * 256u + m.group * 65536u + m.file;
  // Number 0 is not looked up. It takes an extra record, as does a number whose mapped record
  // carries a different one.
  MediaRec* rec = n ? FindMediaRecInMap(n) : nullptr;
  if (!rec || rec->number != n) {
    rec = AllocExtraRec();
    if (!rec) return;
    rec->fileRefValid = 1;
    CountExtraRec();
  }
  UpdateMediaRecFromFileRef(*rec, m.ref, false, n);
  LogPrintf("Daemon update: %08x '%s'\n", n, rec->name);
}

void LogMediaRef(int handle, MediaNumber number) {
  MediaRec* rec = GetMediaRec(handle, number, 0);
  if (!rec)
    LogPrintf("!!!mref %d not found\n", number);
  else if (rec->number == number)
    LogPrintf("   mref %d.%d %s\n", MediaFolder(number), MediaFile(number), rec->fullPath.c_str());
  else
    LogPrintf("!!!mref num mismatch %d vs %d\n", rec->number, number);
}

}  // namespace zelo
