/*
 * Walks the numbered content folders under a root and turns what it keeps into references whose
 * 32-bit number normally holds the file in bits 0-7, the folder in 8-15, the group in 16-23 and
 * the kind in 24-31. RawMediaScanOf clears the process-wide lists, then the walk collects
 * references through withPath, which fills the type and the low three bytes. The kind is written
 * only after the walk, so that the sort compares final numbers and brings equal ones side by side
 * for the last pass. The folder indexes and active walks are globals without a lock, so two scans
 * must not overlap.
 */
#include "media/MediaFileRef.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "media/ImageSequence.h"
#include "media/MediaServices.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Process-wide lists of one raw scan (not reentrant, like the scan itself).
std::vector<std::string> gFolderIndexList;
// Maps a folder path to its position in gFolderIndexList. The two grow and are cleared together,
// so an index has meaning only within the scan that gave it.
std::unordered_map<std::string, int32_t> gFolderIndexOf;
// Paths of shaders already found in this scan, so that several plists naming one shader cause a
// single prewarm.
std::set<std::string> gPrewarmedShaders;
// Not reset by a new scan, unlike the lists above: the failure is logged once per process.
bool gLoggedAliasStatus = false;

// Lowers A-Z only, without the locale, so the bytes of UTF-8 names pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Numbers folders in the order they are first seen. refLess sorts folder references by this index,
// so the order of calls shows in the scan's result.
int32_t folderIndexOf(const std::string& folder) {
  auto it = gFolderIndexOf.find(folder);
  if (it != gFolderIndexOf.end()) return it->second;
  const int32_t index = static_cast<int32_t>(gFolderIndexList.size());
  gFolderIndexList.push_back(folder);
  gFolderIndexOf.emplace(folder, index);
  return index;
}

// A name without a dot, or with its only dot in front (".hidden"), has no extension; "a.b.mov"
// gives "mov".
std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// Codes are compared with their padding, so a three-letter extension needs the trailing space that
// ExtensionCode adds.
bool isStillCode(uint32_t code) {
  for (uint32_t c : {FourCC("jpeg"), FourCC("jpg "), FourCC("png "), FourCC("gif "), FourCC("tga "),
                     FourCC("tif "), FourCC("tiff")})
    if (code == c) return true;
  return false;
}

// Gives fixed numbers to plists recognised by name in any letter case. The last two names share
// one number, so if both are present the scan marks them as conflicts.
uint32_t knownPlistNumber(std::string_view file) {
  static const std::pair<const char*, uint32_t> kKnown[] = {
      {"zelov4playersettings.plist", 0x0F000000},
      {"zelov4playeraddress.plist", 0x0F000001},
      {"mediainfo.plist", 0x0F000002},
      {"modelinfo.plist", 0x0F000003},
      {"mediatimecodes.plist", 0x0F000004},
      {"multiscreendata.plist", 0x0F000005},
      {"citp_additions.plist", 0x0F000006},
      {"citpinfo.plist", 0x0F000006},
  };
  const std::string name = lower(file);
  for (auto& [n, v] : kKnown)
    if (name == n) return v;
  return kUnfiledNumber;
}

// Writes the kind of a reference into bits 24-31 of its number.
void assignMediaKind(zeloMediaFileRef& ref) {
  const uint32_t n = ref.medianum & 0x00FFFFFF;
  auto kind = [&](uint32_t k) { ref.medianum = n | (k << 24); };
  switch (ref.type) {
    case kRefFolder:
    // Folders keep number 0, which the duplicate pass leaves alone, and sequence frames already
    // got their full number in walkSequenceFolder.
    case kRefSequenceFrame:
      break;
    case kRefMedia: {
      // Stills of the effects' "masks" and "grayscale" folders are effect
      // images: folder byte 1 for masks, 0 for grayscale.
      const std::string parent = lower(ref.parent);
      // Tested before parentValid, because "masks" has no leading number and does not parse as a
      // content folder. "masks/012.a.png" arrives here as 0x0000000C and leaves as 0x0800010C;
      // under "grayscale" it would be 0x0800000C.
      if (isStillCode(static_cast<uint32_t>(ref.fourCC)) && (parent == "masks" || parent == "grayscale")) {
        ref.medianum = (kRefKindEffectImage << 24) | (parent == "masks" ? 0x100u : 0u) | (n & 0xFF);
      } else {
        // With a parsed folder name, "[2] 5.Clips/012.a.mov" goes from 0x0002050C to 0x0102050C.
        ref.medianum = ref.parentValid ? n | (kRefKindMedia << 24) : kUnfiledNumber;
      }
      break;
    }
    case kRefModel:
      ref.medianum = ref.parentValid ? n | (kRefKindModel << 24) : kUnfiledNumber;
      break;
    case kRefAudio:
      // Audio files pair with the media of their number, so they are filed
      // like media files.
      ref.medianum = ref.parentValid ? n | (kRefKindAudio << 24) : kUnfiledNumber;
      break;
    case kRefTextureEffect:
      // Unlike media and models, the effect kinds do not ask for a valid parent: in a folder
      // without a number the file byte alone identifies the effect.
      kind(kRefKindTextureEffect);
      break;
    case kRefObjectEffect:
      kind(kRefKindObjectEffect);
      break;
    case kRefTextureTransition:
      kind(kRefKindTextureTransition);
      break;
    case kRef3DTransition:
      kind(kRefKind3DTransition);
      break;
    case kRefScript:
      kind(kRefKindScript);
      break;
    case kRefProjection:
      kind(kRefKindProjection);
      break;
    case kRefPixelMap:
      kind(kRefKindPixelMap);
      break;
    case kRefCubemap:
      kind(kRefKindCubemap);
      break;
    case kRefPlist:
      ref.medianum = knownPlistNumber(ref.file);
      break;
    default:
      ref.medianum = kUnfiledNumber;
      break;
  }
}

// Side-effect free: equal references are handled after the sort.
bool refLess(const zeloMediaFileRef& a, const zeloMediaFileRef& b) {
  // Both are folders here. The index goes first and the phase second; references still equal keep
  // their walk order through the stable sort.
  if (a.medianum == 0 && b.medianum == 0) {
    if (a.folderIndex != b.folderIndex)
      return static_cast<uint32_t>(a.folderIndex) < static_cast<uint32_t>(b.folderIndex);
    return static_cast<uint32_t>(a.phase) < static_cast<uint32_t>(b.phase);
  }
  if (a.medianum != b.medianum) return a.medianum < b.medianum;
  // The frames of one sequence share a number, so this puts them in frame order.
  return a.fileIndex < b.fileIndex;
}

void checkIsfShaderReference(const zeloMediaFileRef& ref) {
  // Only these two kinds of file are read as plists that may name an ISF shader; other files cost
  // no read here.
  if (ref.type != kRefTextureEffect && ref.type != kRefTextureTransition) return;
  std::error_code ec;
  auto plist = readPropertyListFile(ref.path);
  if (!plist || !plist->isDictionary()) return;
  const std::string shader = (*plist)["ISFShaderFile"].stringValue();
  if (shader.empty()) return;
  std::string found;
  // A relative shader path is tried beside the plist first, then by its bare file name in the
  // resources folder. The first regular file wins.
  if (shader[0] != '/') {
    const std::string relative = (fs::path(ref.path).parent_path() / shader).string();
    const std::string resources = GetResourcePath();
    const std::string bundle =
        resources.empty() ? std::string() : (fs::path(resources) / fs::path(shader).filename()).string();
    if (fs::is_regular_file(relative, ec))
      found = relative;
    else if (!bundle.empty() && fs::is_regular_file(bundle, ec))
      found = bundle;
    else {
      LogPrintf(
          "Media Scan ISF: plist references missing shader plist='%s' shader='%s' triedRelative='%s' "
          "triedBundle='%s'\n",
          ref.path.c_str(), shader.c_str(), relative.c_str(), bundle.empty() ? "(nil)" : bundle.c_str());
      return;
    }
  } else {
    if (!fs::is_regular_file(shader, ec)) {
      LogPrintf("Media Scan ISF: absolute shader path missing plist='%s' shader='%s'\n", ref.path.c_str(),
                shader.c_str());
      return;
    }
    found = shader;
  }
  // Inserted before the hook is called, so a shader whose prewarm fails is not tried again in the
  // same scan.
  if (!gPrewarmedShaders.insert(found).second) return;
  LogPrintf("Media Scan ISF: found shader txfx='%s' shader='%s'\n", ref.path.c_str(), found.c_str());
  const auto render = RenderServices();
  // The hook may be unset, in which case the shader is only checked for and logged.
  if (!render.prewarmISF) return;
  std::string error;
  if (!render.prewarmISF(found, &error))
    LogPrintf("Media Scan ISF: prewarm failed shader='%s': %s\n", found.c_str(),
              error.empty() ? "(nil)" : error.c_str());
}

// Adds one reference per numbered still or other media file at any depth of a sequence folder. The
// number passed in is that of the sequence, before its kind is assigned.
void walkSequenceFolder(std::vector<zeloMediaFileRef>& out, const std::string& folder, uint32_t number) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    // An entry whose relative path starts with a dot is passed over, and if it is a folder the
    // iterator is told not to enter it.
    if (rel.empty() || rel[0] == '.') {
      it.disable_recursion_pending();
      continue;
    }
    zeloMediaFileRef ref = zeloMediaFileRef::withPath(it->path().string(), kPhaseSequenceFrame, false);
    if (ref.type != kRefMedia) continue;
    const int n = ImageFrameNumber(rel);
    // A negative frame number means the name gives no usable frame, so the file is left out.
    if (n < 0) continue;
    ref.type = kRefSequenceFrame;
    ref.fileIndex = static_cast<uint32_t>(n);
    // Frames take the sequence's group, folder and file bytes under a kind byte of their own:
    // sequence 0x0000050C gives frames 0x0C00050C, told apart by fileIndex.
    ref.medianum = (number & 0x00FFFFFF) | 0x0C000000;
    out.push_back(std::move(ref));
  }
}

// Falls back to the path as given when it cannot be resolved, so the loop check still has
// something to compare.
std::string canonicalOf(const std::string& path) {
  std::error_code ec;
  auto c = fs::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

// The slash test keeps siblings apart: "/m/5.Clips2" starts with "/m/5.Clips" but does not lie
// inside it.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

// The folders whose walk is in progress, canonical: an alias that leads back
// into one of them would walk it without end.
std::vector<std::string> gActiveWalks;

void walkContentFolder(std::vector<zeloMediaFileRef>& out, const std::string& root, int32_t phase);

// One folder of a content walk, depth first and in the folder's listing
// order, each entry before its contents. readdir gives each entry's kind and
// file number, so a plain file costs no stat of its own.
void walkContentEntries(std::vector<zeloMediaFileRef>& out, const std::string& root,
                        const std::string& relDir, int32_t phase) {
  const std::string dirPath = relDir.empty() ? root : root + "/" + relDir;
  DIR* dir = opendir(dirPath.c_str());
  // A folder that cannot be opened adds nothing and does not stop the rest of the walk.
  if (!dir) return;
  struct stat dirStat {};
  // One fstat of the open folder supplies the device for all its plain files; 0 if it fails.
  const uint64_t device = fstat(dirfd(dir), &dirStat) == 0 ? static_cast<uint64_t>(dirStat.st_dev) : 0;
  while (const dirent* e = readdir(dir)) {
    const std::string last = e->d_name;
    if (last.empty() || last[0] == '.') continue;  // ".", ".." and hidden names
    std::string rel = relDir.empty() ? last : relDir + "/" + last;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    unsigned char kind = e->d_type;
    // Some file systems do not report the kind in the listing. lstat rather than stat is used so
    // that a link is still seen as a link.
    if (kind == DT_UNKNOWN) {
      struct stat st {};
      if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
      kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const bool entryIsDir = kind == DT_DIR;
    // The added slash makes the archive folder itself match, so its whole subtree is skipped
    // without being opened.
    if ((rel + (entryIsDir ? "/" : "")).find("Zelo/archive/AllSettings/") != std::string::npos) {
      LogPrintf("Media Scan: skipping archived settings content path: %s\n", rel.c_str());
      continue;
    }
    if (last.rfind("Icon\r", 0) == 0) continue;
    std::string path = root + "/" + rel;
    bool fromAlias = false;
    // Only names ending in "alias" are resolved. One that is not a link comes back with alias =
    // false and is treated like any other entry.
    if (endsWith(last, "alias")) {
      bool alias = false;
      const std::string resolved = ResolveAliasPath(path, &alias);
      if (alias) {
        // A dead alias is dropped without a reference.
        if (resolved.empty()) continue;
        // From here on the target's path counts, so the number and folder name are read from the
        // target and not from the alias.
        path = resolved;
        fromAlias = true;
      }
    }
    std::error_code ec;
    // Links (and resolved aliases) are followed with a stat; other entries
    // are known from the listing.
    const bool isDir = fromAlias || kind == DT_LNK ? fs::is_directory(path, ec) : entryIsDir;
    if (isDir) {
      zeloMediaFileRef ref = zeloMediaFileRef::withPath(path, phase, true);
      const bool sequence = ref.fourCC == FourCC("sequ");
      const bool seqData = ref.fourCC == FourCC("seqd");
      // A sequence folder is handled like a file: its frames are collected here, and neither it
      // nor a "seqdata" folder is walked as content.
      if (sequence) walkSequenceFolder(out, path, ref.medianum);
      out.push_back(ref);
      // An alias to a folder is entered after the loop check, and a real subfolder directly. A
      // link to a folder whose name does not end in "alias" gets a reference but is not entered.
      if (fromAlias && !sequence && !seqData) {
        const std::string target = canonicalOf(path);
        const std::string here = canonicalOf(dirPath);
        // Two cases would recurse: the target contains the folder now being listed, or it contains
        // the root of a walk still in progress further up.
        const bool loops = isSameOrInside(here, target) ||
                           std::any_of(gActiveWalks.begin(), gActiveWalks.end(),
                                       [&](const std::string& a) { return isSameOrInside(a, target); });
        if (loops) {
          LogPrintf("Media Scan: skipping alias to a folder already being walked: %s -> %s\n", rel.c_str(),
                    target.c_str());
        } else {
          // The target becomes a root of its own, so paths relative to the root start afresh below
          // it.
          walkContentFolder(out, path, phase);
        }
      } else if (entryIsDir && !sequence && !seqData) {
        walkContentEntries(out, root, rel, phase);
      }
      continue;
    }
    if (fromAlias) continue;  // an alias must lead to a folder
    zeloMediaFileRef ref = zeloMediaFileRef::withPath(path, phase, false);
    // For a link, the listing gives the inode of the link and not of the file behind it, so the
    // identity stays 0.
    if (kind != DT_LNK) {
      ref.device = device;
      ref.inode = static_cast<uint64_t>(e->d_ino);
    }
    checkIsfShaderReference(ref);
    out.push_back(std::move(ref));
  }
  closedir(dir);
}

// The root stays on the list for exactly as long as its entries are walked; every push needs its
// pop, or later aliases would be refused as loops.
void walkContentFolder(std::vector<zeloMediaFileRef>& out, const std::string& root, int32_t phase) {
  gActiveWalks.push_back(canonicalOf(root));
  walkContentEntries(out, root, std::string(), phase);
  gActiveWalks.pop_back();
}

}  // namespace

// Reads the low 32 bits from the top byte down, showing zero bytes as spaces: 0x6D6F7620 gives
// "mov " and code 0 gives four spaces.
std::string FourCCText(uint64_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    s[i] = c ? c : ' ';
  }
  return s;
}

uint32_t ExtensionCode(std::string_view fileName) {
  std::string ext;
  for (char c : extensionOf(fileName)) {
    // An underscore is skipped before the count of four, so "m_p4" still gives "mp4 ".
    if (c == '_') continue;
    ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (ext.size() == 4) break;
  }
  // No extension, or one of underscores alone, gives 0, which TypeForCode reports as kRefUnknown.
  if (ext.empty()) return 0;
  ext.resize(4, ' ');
  return uint32_t(uint8_t(ext[0])) << 24 | uint32_t(uint8_t(ext[1])) << 16 | uint32_t(uint8_t(ext[2])) << 8 |
         uint32_t(uint8_t(ext[3]));
}

// Codes come from at most four letters, so the table holds cut forms: "plis" stands for "plist"
// and "sequ" for "sequence". "seqd" is not listed and gives kRefUnknown.
int32_t TypeForCode(uint32_t code) {
  struct Row {
    int32_t type;
    std::initializer_list<const char*> codes;
  };
  static const Row kTable[] = {
      {kRefMedia,
       {"jpeg", "jpg ", "png ", "gif ", "tga ", "tif ", "tiff", "mov ", "mp4 ", "m4v ", "dv  ", "vid ",
        "vign", "rtf ", "sequ", "antx", "zvlk", "txlk"}},
      {kRefModel, {"obj ", "oblk", "dgob", "csv ", "svg ", "svge", "kme ", "vtxa", "topo"}},
      {kRefTextureEffect, {"txfx"}},
      {kRefObjectEffect, {"zvfx"}},
      {kRefTextureTransition, {"txtx"}},
      {kRef3DTransition, {"zvtx"}},
      {kRefScript, {"comm", "scpt", "sh  "}},
      {kRefProjection, {"prjn"}},
      {kRefPixelMap, {"pmap"}},
      {kRefPlist, {"plis"}},
      {kRefAudio, {"aac ", "aif ", "aifc", "aiff", "m4a ", "mp3 ", "wav "}},
      {kRefCubemap, {"cube"}},
  };
  for (const Row& row : kTable)
    for (const char* c : row.codes)
      if (code == (uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                   uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]))))
        return row.type;
  return kRefUnknown;
}

bool ParseFolderName(std::string_view nameView, int* folderOut, int* groupOut) {
  const std::string name(nameView);
  int folder = 0, group = 0;
  bool valid = false;
  if (!name.empty() && name[0] == '[') {
    int g = 0, f = 0;
    // sscanf counts conversions only, so 2 means both numbers were read even if the final dot is
    // absent. "[2] 15.Clips" matches at once; "[2].15.Clips" stops after one number and is read by
    // the third pattern.
    int n = std::sscanf(name.c_str(), "[%d] %d.", &g, &f);
    if (n != 2) n = std::sscanf(name.c_str(), "[%d]%d.", &g, &f);
    if (n != 2) n = std::sscanf(name.c_str(), "[%d].%d.", &g, &f);
    if (n == 2) {
      valid = f >= 0 && f < 256;
      folder = f;
      group = g;
    } else if (n == 1) {
      valid = true;
      folder = 0;
      group = g;
    }
  } else {
    int f = 0;
    const int n = std::sscanf(name.c_str(), "%d", &f);
    // EOF means an empty or blank name, which counts as folder 0. A name starting with letters
    // gives 0 conversions instead and stays invalid.
    if (n == EOF) {
      valid = true;  // nothing to convert
    } else if (n == 1) {
      valid = f >= 0 && f < 256;
      folder = f;
    }
    const std::string ext = extensionOf(name);
    int g = 0;
    // The group sits in the last extension: "12.Clips.group 3" gives folder 12 and group 3.
    if (!ext.empty() && std::sscanf(ext.c_str(), "group %d", &g) == 1) group = g;
  }
  // A group outside 0-255 resets the folder to 0 but leaves the returned validity as it was.
  if (group >= 256 || group < 0) folder = 0;
  if (folderOut) *folderOut = folder;
  if (groupOut) *groupOut = group;
  return valid;
}

zeloMediaFileRef zeloMediaFileRef::withPath(const std::string& path, int32_t phase, bool isFolder) {
  zeloMediaFileRef ref;
  ref.path = path;
  ref.phase = phase;
  const fs::path p(path);
  const std::string last = p.filename().string();
  // A path ending in a slash has no last component; it gets a folder index and otherwise keeps the
  // defaults.
  if (last.empty()) {
    ref.folderIndex = folderIndexOf(p.parent_path().string());
    return ref;
  }
  const std::string ext = lower(extensionOf(last));
  // Folders with these two extensions go down the file branch, so they get a number and a code
  // like a single media file.
  if (isFolder && ext != "sequence" && ext != "seqdata") {
    ref.parent = last;
    ref.type = kRefFolder;
  } else {
    ref.file = last;
    ref.parent = p.has_parent_path() ? p.parent_path().filename().string() : std::string();
    int fileNumber = 0;
    // The number is decimal even with leading zeros, so "012.a.mov" is file 12. A value above 255
    // counts as no number.
    ref.numValid = std::sscanf(last.c_str(), "%d.", &fileNumber) == 1 && fileNumber >= 0 && fileNumber <= 255;
    if (!ref.numValid) fileNumber = 0;
    int folder = 0, group = 0;
    ref.parentValid = ParseFolderName(ref.parent, &folder, &group);
    // "[2] 5.Clips/012.a.mov" gives 12 | 5 << 8 | 2 << 16 = 0x0002050C. If either name is not
    // valid, only the file byte remains.
    ref.medianum = ref.parentValid && ref.numValid
                       ? static_cast<uint32_t>(fileNumber) | (static_cast<uint32_t>(folder & 0xFF) << 8) |
                             (static_cast<uint32_t>(group & 0xFF) << 16)
                       : static_cast<uint32_t>(fileNumber & 0xFF);
    ref.fourCC = ExtensionCode(last);
    ref.type = TypeForCode(static_cast<uint32_t>(ref.fourCC));
  }
  // This is the index of the containing folder, also for a folder's own reference.
  ref.folderIndex = folderIndexOf(p.parent_path().string());
  return ref;
}

std::string zeloMediaFileRef::description() const {
  char buf[2048];
  if (type == kRefFolder) {
    std::snprintf(buf, sizeof buf, "<zeloMediaFileRef: %d %08x (%d) [%d] '%s'", 0, medianum, phase,
                  folderIndex, parent.c_str());
  } else {
    char frame[16] = "";
    // Only sequence frames show a frame index, as ":0012" for frame 12.
    if (type == kRefSequenceFrame) std::snprintf(frame, sizeof frame, ":%04d", fileIndex);
    std::snprintf(buf, sizeof buf, "<zeloMediaFileRef: %d %08x%s %s %s '%.4s' (%d) [%d] '%s/%s'", type,
                  medianum, frame, parentValid ? "Y" : "N", conflict ? "C" : " ", FourCCText(fourCC).c_str(),
                  phase, folderIndex, parent.c_str(), file.c_str());
  }
  return buf;
}

std::string ResolveAliasPath(const std::string& path, bool* alias) {
  if (alias) *alias = false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (!gLoggedAliasStatus) {
      gLoggedAliasStatus = true;
      LogPrintf("ERROR (only 1st logged): resolve alias bookmarkData %s\n", std::strerror(errno));
    }
    return path;
  }
  if (!S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (alias) *alias = true;
  if (ec) return {};
  if (target.is_relative()) target = fs::path(path).parent_path() / target;
  // exists follows the chain of links, so a link to another dead link is also reported as dead.
  if (!fs::exists(target, ec)) return {};
  return target.lexically_normal().string();
}

std::string MediaRootPath() {
  const std::string resources = GetResourcePath();
  return resources.empty() ? std::string() : (fs::path(resources) / "Plugins").string();
}

std::vector<zeloMediaFileRef> RawMediaScan() {
  return RawMediaScanOf(MediaRootPath());
}

std::vector<zeloMediaFileRef> RawMediaScanOf(const std::string& rootIn) {
  // The renderer is told of the rescan before any shader can be prewarmed, and also when the root
  // turns out not to exist.
  if (const auto render = RenderServices(); render.beginISFContentRescan)
    render.beginISFContentRescan("media scan");
  // All state of the previous scan goes before the walk; old folder indexes or shader names would
  // otherwise leak into this one.
  gFolderIndexList.clear();
  gFolderIndexOf.clear();
  gPrewarmedShaders.clear();
  gActiveWalks.clear();
  std::vector<zeloMediaFileRef> refs;
  std::error_code ec;
  // Trailing slashes are stripped because the walk joins paths as root + "/" + name, and
  // duplicates are recognised by comparing the path text.
  std::string root = rootIn;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || !fs::is_directory(root, ec)) return refs;
  walkContentFolder(refs, root, kPhasePluginWalk);
  // Must come before the sort: files of different kinds share their low bytes, and only the kind
  // byte separates them.
  for (auto& ref : refs) assignMediaKind(ref);
  std::stable_sort(refs.begin(), refs.end(), refLess);
  // Equal neighbours: the same path found twice keeps one reference; other
  // paths under one number all stay, marked as conflicts.
  std::vector<zeloMediaFileRef> result;
  result.reserve(refs.size());
  size_t i = 0;
  while (i < refs.size()) {
    size_t j = i + 1;
    // References with number 0 are folders and are never grouped; each passes through on its own.
    if (refs[i].medianum != 0)
      while (j < refs.size() && refs[j].medianum == refs[i].medianum &&
             refs[j].fileIndex == refs[i].fileIndex)
        ++j;
    if (j == i + 1) {
      result.push_back(std::move(refs[i++]));
      continue;
    }
    // Distinct paths are counted before anything is moved out. One path found twice is no
    // conflict; two paths under one number are.
    std::set<std::string> paths;
    for (size_t k = i; k < j; ++k) paths.insert(refs[k].path);
    const bool conflict = paths.size() > 1;
    std::set<std::string> kept;
    for (size_t k = i; k < j; ++k) {
      // insert fails for a path already kept, which drops the repeat and keeps the first in sort
      // order.
      if (!kept.insert(refs[k].path).second) continue;
      if (conflict) refs[k].conflict = true;
      result.push_back(std::move(refs[k]));
    }
    i = j;
  }
  return result;
}

}  // namespace zelo
