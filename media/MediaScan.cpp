/*
 * Builds the list of media records from the files under a media root and answers later lookups of
 * what the scan loaded. ScanMediaLibraryAt drives it: it clears the state of the last scan, hands
 * each raw file reference to AddScannedFile, adds the built-in sources through AddListRec, indexes
 * the records by number and then pairs audio files with their media. The effect and transition
 * tables are shared by the scan, which refills them, and the lookup functions, which read them by
 * slot. The order matters: media info and empty tables come before the files, the built-ins before
 * the index, and the index before the audio pairing.
 */
#include "media/MediaScan.h"
#include "media/MaskTexture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/TnLog.h"
#include "media/ClipPaths.h"
#include "media/ImageSequence.h"
#include "media/MediaFileRef.h"
#include "media/MediaInfo.h"
#include "media/MediaLoads.h"
#include "media/MediaReport.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/ModelCache.h"
#include "platform/WorkQueue.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

using Description = std::shared_ptr<const Value>;
// Slots are the low byte of a media number. The previous tables hold the last scan's descriptions
// so that loadDescription can hand out the same object again when a file has not changed.
std::array<Description, 256> gTextureEffects, gTextureEffectsPrevious;
std::array<Description, 256> gTextureTransitions, gTextureTransitionsPrevious;
// Routines by slot, emptied and refilled by each scan. A null entry means that nothing supplied a
// routine for that slot.
std::array<void*, 256> gObjectEffects{};
std::array<void*, 256> g3DTransitions{};
// The lower-cased folder name is the key, so spellings that differ only in case share one base
// number.
std::map<std::string, uint32_t> gEffectImageFolders;
std::string gPluginRoot;  // canonical media root of the scan in progress

// Changes ASCII letters only. Other bytes, such as those of a UTF-8 name, pass through as they
// are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
// Only the searched text is lowered, so the part must be given in lower case or it cannot match.
bool containsNoCase(const std::string& s, const char* part) {
  return lower(s).find(part) != std::string::npos;
}

void logUnknown(const zeloMediaFileRef& r) {
  const uint32_t n = r.medianum;
  LogPrintf("Unknown file type %08x [%03d]%03d.%03d '%s'\n", static_cast<uint32_t>(r.fourCC), MediaGroup(n),
            MediaFolder(n), MediaFile(n), r.file.c_str());
}

// Every "ImageFile" dictionary's "FolderName" below the description's "Parameters".
void registerImageFolders(const Value& v) {
  if (const Dictionary* d = v.asDictionary()) {
    // The dictionary is tested for its own "ImageFile" entry before its children are walked, so
    // entries at any depth of nested dictionaries and arrays are found.
    if (const Value* image = v.find("ImageFile"); image && image->isDictionary()) {
      if (const Value* folder = image->find("FolderName"); folder && folder->isString())
        RegisterEffectImageFolder(folder->stringValue());
    }
    for (const auto& [key, child] : *d) registerImageFolders(child);
  } else if (const Array* a = v.asArray()) {
    for (const Value& child : *a) registerImageFolders(child);
  }
}

// A description file of a texture effect or transition: the dictionary in
// use (the previous scan's when equal), or none.
Description loadDescription(const zeloMediaFileRef& r, bool transition) {
  auto plist = readPropertyListFile(r.path);
  if (!plist || !plist->isDictionary()) {
    LogPrintf("### '%s' is not a description dictionary, skipped\n", r.path.c_str());
    return nullptr;
  }
  const std::string visible = (*plist)["UserVisibleName"].stringValue();
  const std::string filter = (*plist)["Filter Name"].stringValue();
  // A transition must have a "Filter Name"; an effect gets by with either name. A description with
  // only "UserVisibleName" therefore loads as an effect but is skipped as a transition.
  if (transition ? filter.empty() : (visible.empty() && filter.empty())) {
    LogPrintf("### '%s' names no filter, skipped\n", r.path.c_str());
    return nullptr;
  }
  const int index = static_cast<int>(MediaFile(r.medianum));
  auto& table = transition ? gTextureTransitions : gTextureEffects;
  const auto& previous = transition ? gTextureTransitionsPrevious : gTextureEffectsPrevious;
  // The comparison is by content. An unchanged file gives back the previous pointer, so the
  // description keeps its identity across scans; the new value is moved from only when that
  // comparison fails.
  Description inUse = previous[index] && *previous[index] == *plist
                          ? previous[index]
                          : std::make_shared<const Value>(std::move(*plist));
  // The tables were emptied when the scan began, so a filled slot means two files of this scan
  // share a number. The later one wins, and the report says so.
  if (table[index]) {
    ReportPrintf(
        transition ? " ## Texture Transition %03d replaced by:\n" : " ## Texture Effect %03d replaced by:\n",
        index);
    ReportPrintf("    \"%s\"\n\n", r.path.c_str());
  }
  table[index] = inUse;
  return inUse;
}

// The four-character code classification of media files (record kind 0).
bool classifyMedia(const zeloMediaFileRef& r, MediaRec& rec, uint32_t& type, uint32_t& aux) {
  const auto code = static_cast<uint32_t>(r.fourCC);
  // Fetched before the switch because the movie branch below reads "audio" from it. The caller
  // must have set the record's number by then.
  rec.mediaInfo = MediaInfoEntry(MediaInfoKey(rec.number));
  switch (code) {
    case FourCC("gif "):
    case FourCC("tif "):
    case FourCC("tiff"):
    case FourCC("tga "):
      type = 2, aux = 0;
      return true;
    case FourCC("jpeg"):
    case FourCC("jpg "):
      type = 2, aux = 1;
      return true;
    case FourCC("png "):
      type = 2, aux = 2;
      return true;
    case FourCC("rtf "):
      type = 2, aux = 3;
      return true;
    case FourCC("vign"):
      type = 2, aux = 4;
      return true;
    case FourCC("null"):
      type = 5, aux = 0;
      return true;
    case FourCC("antx"): {
      bool noRoutine = false;
      void* routine = LoadPluginRoutine(r.path, kAnimationDispatchSymbol, &noRoutine);
      if (!routine) {
        // The flag tells a library that opened but lacks the symbol from one that was refused or
        // failed to open. LoadPluginRoutine has already logged the latter, so only the former gets
        // this message.
        if (noRoutine)
          LogPrintf("  ERROR: Animation file: %s is incompatible with this version of Zelo Ostrel\n",
                    r.file.c_str());
        logUnknown(r);
        return false;
      }
      rec.data = routine;
      type = kTypeTextureAnimation, aux = 0;
      return true;
    }
    case FourCC("zvlk"): {
      uint32_t target = 0;
      if (ParseAliasName(r.path, &target) != 0) {
        logUnknown(r);
        return false;
      }
      // For an alias, aux carries the number it points to, packed as folder * 256 + file, instead
      // of a format code.
      type = kTypeAlias, aux = target;
      return true;
    }
    // Leaves no record and, unlike the other rejected codes, no log line.
    case FourCC("txlk"):
      return false;
    default:
      break;
  }
  const bool movie = code == FourCC("mov ") || code == FourCC("vid ") || code == FourCC("mp4 ") ||
                     code == FourCC("m4v ") || code == FourCC("dv  ") || code == FourCC("sequ");
  // Everything that is not a movie leaves here, so the final else below is reached only by "mp4 ",
  // "m4v " and "dv  ".
  if (!movie) {
    LogPrintf("###  unknown image file extension '%.4s'\n", FourCCText(code).c_str());
    logUnknown(r);
    return false;
  }
  if (code == FourCC("mov "))
    type = kTypeMovie, aux = 0;
  else if (code == FourCC("vid "))
    type = kTypeMovie, aux = 1;
  else if (code == FourCC("sequ")) {
    type = kTypeOtherMovie, aux = 0;
    // The request is only collected here; the frames are prepared on a queue once the scan is
    // over. The full path is turned to the cache folder, while sourcePath still names the
    // original.
    AddImageSequenceRequest(r.path, rec.mediaInfo);
    rec.fullPath = SequenceCacheFolder(r.path);
  } else
    type = kTypeOtherMovie, aux = kAuxMovCode;
  SetMediaTimecode(rec, MediaInfoKey(rec.number));
  // Sound is declared by the media info or by the file name. It changes the type but leaves aux
  // alone: "a.audio.mov" with code "mov " ends as kTypeOtherMovie with aux 0.
  if (rec.mediaInfo["audio"].boolValue() || containsNoCase(r.file, ".audio.")) {
    rec.hasAudio = 1;
    type = kTypeOtherMovie;
  }
  // The sense is inverted: rate adjustment is off unless the name asks for it with ".rateadj.".
  rec.noRateAdjust = containsNoCase(r.file, ".rateadj.") ? 0 : 1;
  return true;
}

void addBuiltinMedia() {
  auto add = [](const std::string& name, MediaNumber n, uint32_t type, uint32_t aux) {
    AddListRec(nullptr, nullptr, name, n, type, aux, nullptr);
  };
  char name[64];
  add("DMX Patch Info Sheet", 0xFF00, kTypeGenerated, 0);
  static const char* kColours[] = {"Black", "White",   "Red",    "Green", "Blue",
                                   "Cyan",  "Magenta", "Yellow", "Amber", "Lime"};
  // The ten colours take 0xFFE7 to 0xFFF0 with aux 2 to 11, ending just below the first "Video In"
  // at 0xFFF1. Another colour would collide with it.
  for (int i = 0; i < 10; ++i) add(std::string("CG Color ") + kColours[i], 0xFFE7 + i, kTypeGenerated, 2 + i);
  add("CG 100/0/75/0 Color Bars", 0xFFFE, kTypeGenerated, 1);
  add("Built-in Null Image", 0xFFFF, kTypeNull, 0);
  // Numbered built-in sources: name pattern, first number, type, first aux, count.
  struct NumberedBuiltin {
    const char* format;
    MediaNumber first;
    uint32_t type;
    int firstAux;
    int count;
  };
  // Number and aux both rise by one with each source, so first + count must stay below the next
  // range in use. For example, the 24 "FX+" layers fill 0xFF01 to 0xFF18 and the "Raw" ones start
  // at 0xFF1F.
  static const NumberedBuiltin kNumbered[] = {
      {"NDI Source %d", 0xFF65, kTypeNdi, 0x100, 12},
      {"Syphon Source %d", 0xFFC9, kTypeSyphon, 0, 12},
      {"Copy Layer %d FX+", 0xFF01, kTypeLayerCopy, 0x100, 24},
      {"Copy Layer %d Raw", 0xFF1F, kTypeLayerCopy, 0x300, 24},
      {"Copy Output %d Alpha", 0xFF79, kTypeOutputCopy, 0, 32},
      {"Copy Output %d Opaque", 0xFFA1, kTypeOutputCopy, 0x300, 32},
      {"Video In %d", 0xFFF1, kTypeVideoInput, 0, 8},
  };
  for (const NumberedBuiltin& b : kNumbered) {
    for (int i = 0; i < b.count; ++i) {
      // Names count from one while numbers and aux values count from zero: "Video In 3" is 0xFFF3
      // with aux 2.
      std::snprintf(name, sizeof name, b.format, i + 1);
      add(name, b.first + i, b.type, b.firstAux + i);
    }
  }
  struct Builtin {
    MediaNumber number;
    const char* name;
    uint32_t type;
    // Must equal the low byte of the number, because scanned plug-ins index the same tables by
    // that byte: 0xE4 is 228.
    int slot;
  };
  static const Builtin kEffects[] = {
      {0x050000E4, "Motion Damping", kTypeObjectEffect, 228},
      {0x050000E5, "Rotation Damping", kTypeObjectEffect, 229},
      {0x050000DD, "L/R/B/T Shutters", kTypeObjectEffect, 221},
      {0x050000DE, "ReCenter", kTypeObjectEffect, 222},
      {0x050000DF, "Shake", kTypeObjectEffect, 223},
      {0x050000E0, "Strobe", kTypeObjectEffect, 224},
      {0x050000E6, "Mirror", kTypeObjectEffect, 230},
      {0x050000E7, "Spin", kTypeObjectEffect, 231},
      {0x06000001, "Implode", kType3DTransition, 1},
  };
  const auto effects = EffectServices();
  for (const Builtin& b : kEffects) {
    void* routine = nullptr;
    if (b.type == kTypeObjectEffect) {
      // When the service is not provided the routine is null, yet the record is still added, so
      // the effect keeps its number and name in the list.
      routine = effects.builtinObjectEffect ? effects.builtinObjectEffect(b.slot) : nullptr;
      gObjectEffects[static_cast<size_t>(b.slot)] = routine;
    } else {
      routine = effects.builtin3DTransition ? effects.builtin3DTransition(b.slot) : nullptr;
      g3DTransitions[static_cast<size_t>(b.slot)] = routine;
    }
    AddListRec(nullptr, routine, b.name, b.number, b.type, 0, nullptr);
  }
}

// Joins each audio record to the media record with the same low 16 bits. It works from the number
// index, so IndexMediaWithMap must have run.
void twinPass() {
  for (const auto& [n, audio] : MappedRecs()) {
    if (((n >> 24) & 0x0F) != kKindAudioTwin) continue;
    const uint32_t noRate = containsNoCase(audio->name, ".norate.") ? 1 : 0;
    if (MediaRec* media = GetMediaRec(0, n & 0xFFFF, 0)) {
      media->hasAudio = 1;
      media->audioTwin = audio;
      // Replaces what classifyMedia derived from the media file's name; with a twin, the
      // ".norate." mark in the audio file's name decides.
      media->noRateAdjust = noRate;
      continue;
    }
    // No media has this number, so a null clip from the extra list is made to carry the sound. It
    // must have its number before it is indexed, or lookups would not find it.
    MediaRec* clip = AllocExtraRec();
    if (!clip) continue;
    clip->fileRefValid = 1;
    clip->hasAudio = 1;
    clip->audioTwin = audio;
    clip->noRateAdjust = noRate;
    clip->number = n & 0xFFFF;
    clip->type = kTypeNull;
    clip->aux = 0;
    clip->setName(audio->name);
    CountExtraRec();
    IndexMediaRec(clip);
  }
}

}  // namespace

TnLog& MediaLibraryLog() {
  static TnLog log;
  return log;
}

// Reads the numbers from the end of the name, so dots in the leading title do no harm.
// "Wall.3.17.zvlk" gives folder 3, file 17 and target 3 * 256 + 17 = 785. It returns 0 on success
// and leaves the target untouched on failure.
int ParseAliasName(const std::string& path, uint32_t* target) {
  const std::string name = fs::path(path).filename().string();
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  int code = 0;
  int file = 0, folder = 0;
  // At least a title, folder, file and extension are needed; the check also keeps the indexing
  // from the end in range.
  if (parts.size() < 4) {
    code = 1;
  } else {
    file = std::atoi(parts[parts.size() - 2].c_str());
    folder = std::atoi(parts[parts.size() - 3].c_str());
    // atoi gives 0 for text that is not a number, so such pieces fail the lower bound here. The
    // file is tested first, so code 2 hides a bad folder.
    if (file < 1 || file > 255)
      code = 2;
    else if (folder < 1 || folder > 255)
      code = 3;
  }
  if (code != 0) {
    LogPrintf("Badly formed alias (%d) '%s'\n", code, path.c_str());
    return code;
  }
  if (target) *target = static_cast<uint32_t>(folder * 256 + file);
  return 0;
}

void* LoadPluginRoutine(const std::string& path, const char* symbol, bool* noRoutine) {
  if (noRoutine) *noRoutine = false;
  std::error_code ec;
  // Resolves symbolic links, so the tests below apply to the real file and not to a link in the
  // media folder. A path that does not exist comes back empty.
  const fs::path real = fs::canonical(path, ec);
  // The root of the latest scan is used; the configured root stands in until a scan has set one.
  // Both are resolved, since the prefix test compares text.
  const std::string root =
      gPluginRoot.empty() ? fs::weakly_canonical(MediaRootPath(), ec).string() : gPluginRoot;
  auto refuse = [&](const char* why) -> void* {
    LogPrintf("Media Scan: refusing plug-in '%s': %s\n", path.c_str(), why);
    return nullptr;
  };
  if (real.empty() || root.empty()) return refuse("its path does not resolve");
  const std::string r = real.string();
  // The slash after the prefix matters: with root "/m/media", the path "/m/media2/x" shares the
  // prefix but is refused.
  if (r.size() <= root.size() || r.compare(0, root.size(), root) != 0 || r[root.size()] != '/')
    return refuse("it lies outside the local media folder");
  struct stat st {};
  if (stat(r.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("it is not a plain file");
  if (st.st_uid != geteuid()) return refuse("it does not belong to the user running the server");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("it is writable by group or others");
  // RTLD_NOW makes unresolved symbols fail here rather than during a later call. RTLD_LOCAL keeps
  // each library's symbols to itself, which suits plug-ins that export the same dispatch name.
  void* library = dlopen(r.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    LogPrintf("Media Scan: can't open plug-in '%s': %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  void* routine = dlsym(library, symbol);
  // Set only when the library opened without the symbol; refusals and failed opens leave it false.
  if (!routine && noRoutine) *noRoutine = true;
  return routine;  // the library stays loaded: effects keep its routine
}

std::shared_ptr<const Value> GetTextureEffectDescription(int index, int transitionFlag) {
  if (index < 0 || index > 255 || transitionFlag < 0 || transitionFlag > 255) return nullptr;
  return transitionFlag ? gTextureTransitions[static_cast<size_t>(index)]
                        : gTextureEffects[static_cast<size_t>(index)];
}
void* ObjectEffectRoutine(int slot) {
  return slot >= 0 && slot < 256 ? gObjectEffects[static_cast<size_t>(slot)] : nullptr;
}
void* TransitionRoutine(int slot) {
  return slot >= 0 && slot < 256 ? g3DTransitions[static_cast<size_t>(slot)] : nullptr;
}

uint32_t RegisterEffectImageFolder(const std::string& name) {
  const std::string key = lower(name);
  if (auto it = gEffectImageFolders.find(key); it != gEffectImageFolders.end()) return it->second;
  // The base comes from the map's size before the insertion: the first folder gets 0x10000000, the
  // second 0x20000000. The map is cleared for each scan, so a folder's base depends on the order
  // of registration.
  const uint32_t base = (static_cast<uint32_t>(gEffectImageFolders.size()) << 28) + 0x10000000u;
  gEffectImageFolders.emplace(key, base);
  return base;
}
std::string EffectImageFolderName(uint32_t base) {
  // The name comes back in lower case, as it was stored, and empty when no folder has this base.
  for (const auto& [name, b] : gEffectImageFolders)
    if (b == base) return name;
  return {};
}
uint32_t EffectImageFolderNumber(const std::string& folderPath) {
  return lower(fs::path(folderPath).filename().string()) == "masks" ? 0x0F000100 : 0x0F000000;
}
std::string EffectImagePath(MediaNumber number) {
  MediaRec* rec = GetMediaRec(0, number, 0);
  return rec ? rec->fileRef.path : std::string();
}

// Fills a record that needs no file. Without a given record it takes the next one of the scan list
// and counts it; a given record is filled in place, keeps its file reference and is not counted.
// Returns -1 when no record can be had.
int AddListRec(std::shared_ptr<const Value> dataDict, void* routine, const std::string& name,
               MediaNumber number, uint32_t type, uint32_t aux, MediaRec* given) {
  MediaRec* rec = given ? given : AllocScanRec();
  if (!rec) return -1;
  rec->number = number;
  rec->type = type;
  rec->aux = aux;
  rec->data = routine;
  rec->dataDict = std::move(dataDict);
  rec->dataReady = 1;
  rec->loadFlags.store(0);
  // Taken before the count goes up, so it is the record's own position in the list.
  rec->scanIndex = ScanRecCount();
  rec->setName(name);
  if (!given) {
    rec->fileRef = FileRef{};
    rec->fileRef.aux = aux;
  }
  if ((type == 72 || type == 73) && rec->dataDict)
    if (const Value* params = rec->dataDict->find("Parameters")) registerImageFolders(*params);
  rec->mediaInfo = MediaInfoEntry(MediaInfoKey(number));
  if (!given) CountScanRec();
  return 0;
}

// Turns one raw file reference into a record. Each failure returns -1 before CountScanRec, so a
// rejected file does not lengthen the list.
int AddScannedFile(const zeloMediaFileRef& r) {
  // A set top bit marks a number that cannot be used; the kind below is then read from the
  // remaining seven bits.
  if (static_cast<int32_t>(r.medianum) < 0) return -1;
  MediaRec* rec = AllocScanRec();
  if (!rec) return -1;
  rec->setName(r.file);
  rec->sourcePath = rec->fullPath = r.path;
  rec->fourCC = r.fourCC;
  // A non-zero inode means the reference already carries the file's identity, which spares the
  // MakeFileRef call.
  if (r.inode != 0) {
    rec->fileRef = FileRef{};
    rec->fileRef.path = r.path;
    rec->fileRef.device = r.device;
    rec->fileRef.inode = r.inode;
  } else if (const int status = MakeFileRef(r.path, rec->fileRef); status != 0) {
    LogPrintf("FSPathMakeRef %d\n", status);
    return -1;
  }
  // The top byte is the kind of reference and the rest the number within it: 0x05000203 splits
  // into kind 5, base 0x203 and file 3. The record's number gets its own kind in the cases below.
  const uint32_t kind = (r.medianum >> 24) & 0x7F;
  const uint32_t code = static_cast<uint32_t>(r.fourCC);
  const MediaNumber base = r.medianum & 0x00FFFFFF;
  const MediaNumber fileOnly = r.medianum & 0xFF;
  uint32_t type = 0, aux = 0;
  rec->number = base;
  rec->fileRefValid = 1;
  switch (kind) {
    case kRefKindMedia:
      if (!r.numValid) return -1;
      rec->number = base;
      if (!classifyMedia(r, *rec, type, aux)) return -1;
      break;
    case kRefKindModel:
      rec->number = WithKind(base, kKindObject);
      if (code == FourCC("csv ") || code == FourCC("topo")) {
        type = kTypeTopologyModel;
        aux = code == FourCC("csv ") ? 1 : 0;
      } else if (code == FourCC("obj ") || code == FourCC("svg ") || code == FourCC("svge") ||
                 code == FourCC("kme ")) {
        if (!HandleModelFile(*rec, r.path, code, base)) {
          logUnknown(r);
          return -1;
        }
        // HandleModelFile leaves its result in the record. It is copied out because the common
        // code after the switch writes type and aux back from the local variables.
        type = rec->type;
        aux = rec->aux;
      } else {
        logUnknown(r);
        return -1;
      }
      break;
    case kRefKindTextureEffect:
    case kRefKindTextureTransition: {
      const bool transition = kind == kRefKindTextureTransition;
      // The number keeps only the file byte, matching the 256-entry tables. Files in different
      // folders with the same file number therefore compete for one slot.
      rec->number = ((transition ? kKindTextureTransition : kKindTextureEffect) << 24) | fileOnly;
      rec->dataDict = loadDescription(r, transition);
      if (!rec->dataDict) return -1;
      type = transition ? static_cast<uint32_t>(kTypeTextureTransition)
                        : static_cast<uint32_t>(kTypeTextureEffect);
      break;
    }
    case kRefKindObjectEffect: {
      rec->number = (kKindObjectEffect << 24) | fileOnly;
      void* routine =
          code == FourCC("zvfx") ? LoadPluginRoutine(r.path, kEffectDispatchSymbol, nullptr) : nullptr;
      if (!routine) {
        logUnknown(r);
        return -1;
      }
      // As with descriptions, the last plug-in scanned for a slot takes it, and the replacement is
      // reported.
      if (gObjectEffects[fileOnly]) {
        ReportPrintf(" ## Object Effect %03d replaced by:\n", fileOnly);
        ReportPrintf("    \"%s\"\n\n", r.path.c_str());
      }
      gObjectEffects[fileOnly] = routine;
      rec->data = routine;
      type = kTypeObjectEffect;
      break;
    }
    case kRefKind3DTransition:
      rec->number = WithKind(base, kKind3DTransition), type = kType3DTransitionFile;
      break;
    case kRefKindEffectImage:
      rec->number = WithKind(base, kKindEffectImage);
      type = kTypeEffectImage, aux = code == FourCC("png ") ? 2 : 1;
      break;
    case kRefKindPixelMap:
      rec->number = WithKind(base, kKindPixelMap), type = kTypePixelMap;
      break;
    case kRefKindScript:
      rec->number = WithKind(base, kKindScript), type = kTypeScript;
      break;
    case kRefKindProjection:
      rec->number = WithKind(base | 0x100, kKindProjection), type = kTypeProjection;
      break;
    case kRefKindCubemap:
      rec->number = WithKind(base, kKindCubemap), type = kTypeCubemap;
      break;
    case kRefKindKnownPlist:
      rec->number = (kKindKnownPlist << 24) | fileOnly, type = kTypeKnownPlist;
      break;
    case kRefKindAudio:
      rec->number = WithKind(base, kKindAudioTwin), type = kTypeAudio;
      break;
    default:
      logUnknown(r);
      return -1;
  }
  rec->type = type;
  rec->aux = aux;
  // Must follow the assignments above, so that the tree sees the final number, type and aux.
  EnterMediaTreeRecord(*rec);
  rec->loadFlags.store(0);
  rec->scanIndex = ScanRecCount();
  rec->scannedFileRef = rec->fileRef;
  CountScanRec();
  return 0;
}

void IndexMediaWithMap() {
  LogLine("IndexMediaWithMap");
  ClearMediaMap();
  const auto start = std::chrono::steady_clock::now();
  const int count = ScanRecCount();
  // The bracketed figure is the count rounded up to a power of two: 600 entries print 1024.
  LogPrintf("medialist is %d entries (%d)\n", count,
            static_cast<int>(std::bit_ceil(static_cast<unsigned>(std::max(count, 1)))));
  // Marks the slot after the last record, so that the loop stops there and does not index
  // leftovers of a longer earlier scan. If there is no such slot, the null test ends the loop
  // instead.
  if (MediaRec* end = ScanRecAt(count)) end->scanIndex = -1;
  for (int i = 0; i <= count; ++i) {
    MediaRec* rec = ScanRecAt(i);
    if (!rec) break;
    if (rec->scanIndex == -1) {
      LogLine("  end marker found");
      break;
    }
    IndexMediaRec(rec);
  }
  for (auto& [n, rec] : MappedRecs()) rec->versionKey.clear();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  LogPrintf("IndexMediaWithMap done (%0.3f mS)\n", ms);
}

int ScanMediaLibrary(int handle) {
  return ScanMediaLibraryAt(handle, MediaRootPath());
}

int ScanMediaLibraryAt(int, const std::string& root) {
  TnLog& log = MediaLibraryLog();
  // A lookup from another thread during the scan answers none, never a
  // record being rewritten.
  ClearMediaMap();
  log.setLoggingTag("MScan");
  // Must precede the files, since AddScannedFile enters each accepted one in this tree.
  ResetMediaTree();
  ClearImageSequenceRequests();
  const auto start = std::chrono::steady_clock::now();
  log.i("media_lib - scanForMedia");

  std::error_code ec;
  // Resolved in the same way as the plug-in paths, so that LoadPluginRoutine can compare the two
  // as text.
  gPluginRoot = fs::weakly_canonical(root, ec).string();
  const std::vector<zeloMediaFileRef> refs = RawMediaScanOf(root);
  log.i("rawMediaScan found %d files", static_cast<int>(refs.size()));

  LoadMediaLibraryPrefs();
  if (GetContentGroup(1) != 0) LogPrintf("  Content Group is %d\n", GetContentGroup(1));
  ResetMediaErrors();

  // The result can be ignored because report lines are written only while the report is open; the
  // scan goes on without it.
  OpenMediaReport();
  gEffectImageFolders.clear();
  WriteMediaReportHeader();
  OpenModelCommandFile();

  if (!ScanListExists()) {
    if (!EnsureScanList()) {
      LogLine("media_lib scanForMedia - can't allocate memory!");
      return 1;
    }
  } else {
    // No read may still be filling a buffer the release frees.
    CancelMediaFileLoads();
    // Both loops rely on the counts of the last scan, so they must run before ResetExtraList and
    // ResetScanCount.
    for (int i = 0; i < ScanRecCount(); ++i) ReleaseMediaRecResources(*ScanRecAt(i));
    for (int i = 0; i < ExtraRecCount(); ++i) ReleaseMediaRecResources(*ExtraRecAt(i));
  }

  ResetExtraList();
  gObjectEffects.fill(nullptr);
  g3DTransitions.fill(nullptr);
  // Moves the last scan's descriptions aside for comparison and empties the tables, which makes a
  // filled slot mean a duplicate. Descriptions from the scan before that lose their reference
  // here.
  gTextureEffectsPrevious = std::exchange(gTextureEffects, {});
  gTextureTransitionsPrevious = std::exchange(gTextureTransitions, {});
  MaskTexture::clearMaskList();

  // Must come before the files, whose records look up their info entries as they are added.
  LoadMediaLibraryInfo();
  ReportPrintf("\n");

  ResetScanCount();
  // The result is not used: a file that cannot be added is left out and the scan continues.
  for (const auto& r : refs)
    if (r.type != kRefFolder && r.type != kRefSequenceFrame) AddScannedFile(r);

  // Shaders are only listed in the report and get no records. An error while walking the folder
  // ends the listing, not the scan.
  if (const std::string shaders = ShaderFolderPath(); !shaders.empty() && fs::is_directory(shaders, ec)) {
    for (auto it =
             fs::recursive_directory_iterator(shaders, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file(ec) && (ext == ".fs" || ext == ".vs"))
        ReportPrintf("Found ISF shader file: '%s'\n", it->path().c_str());
    }
  }

  addBuiltinMedia();
  CloseAndStartModelCommands();
  IndexMediaWithMap();
  twinPass();
  if (AutoSidecarEnabled()) StartAutoSidecars();

  const int scanCount = ScanRecCount();
  const int errors = MediaErrorCount();
  log.i("End of media scan. %d items found", scanCount);
  if (errors != 0) log.e("%d Media Errors", errors);
  // Closes the report, so anything that writes to it has to come earlier.
  CompleteMediaReport(scanCount, errors);
  log.i("Media scan took %0.2f seconds\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (const auto effects = EffectServices(); effects.rescanCubeMapFiles) effects.rescanCubeMapFiles();

  // Preparation waits until the records are indexed and runs on a serial queue, one sequence after
  // another. The closing log line is queued last and so appears after all of them.
  Array sequences = TakeImageSequenceRequests();
  if (!sequences.empty()) {
    SerialQueue& queue = SerialQueue::named(kImageSequenceQueueName);
    for (Value& request : sequences)
      queue.async([request = std::move(request)] { PrepareImageSequence(request); });
    queue.async([] { LogLine("prepareImageSequencesDone"); });
  }
  LogPrintf("gMediaMap has %d entries\n", static_cast<int>(CurrentMediaTree().index.size()));
  PublishMediaTree();
  return errors;
}

}  // namespace zelo
