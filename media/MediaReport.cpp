/*
 * Sorts scanned files by media number into a tree and writes the scan's text report. During a scan
 * EnterMediaTreeRecord gives a number to one file and files its rivals as conflicts or versions.
 * CompleteMediaReport walks the mapped records against that tree, prints through ReportPrintf and
 * closes the file; PublishMediaTree turns the tree into value nodes for clients. The report file
 * and the tree are statics shared by these functions without a lock of their own. ResetMediaTree
 * has to come before the records of a new scan, or the old holders would still claim their
 * numbers.
 */
#include "media/MediaReport.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <tuple>

#include "app/AppServices.h"
#include "control/ZeloValueNode.h"
#include "core/LogPrintf.h"
#include "media/MediaScan.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/NaturalCompare.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Null while no report is open; ReportPrintf then drops its text, so callers need not test.
FILE* gReport = nullptr;
MediaTree gTree;

constexpr const char* kReportPermissionMessage =
    "The current user does not have permission to make changes in the /Applications/Zelo folder or to some "
    "of its "
    "contents! This permission is required for Zelo to operate.";

std::string lastComponent(const std::string& p) {
  return fs::path(p).filename().string();
}

// Takes the text between the first and second dot of the stem: "001.Clip_v2.mov" gives "Clip_v2",
// and "001.002.Clip.mov" gives "002". A stem without a dot is returned whole.
std::string shortName(const std::string& fileName) {
  const std::string stem = fs::path(fileName).stem().string();
  const size_t dot = stem.find('.');
  if (dot == std::string::npos) return stem;
  const size_t next = stem.find('.', dot + 1);
  return stem.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
}

// Returns what follows the first "_v": "Clip_v12" gives "12", while "Clip" gives an empty text,
// which stands for no version.
std::string versionText(const std::string& shortNameText) {
  const size_t v = shortNameText.find("_v");
  return v == std::string::npos ? std::string() : shortNameText.substr(v + 2);
}

// The subscripts create missing levels, so a mere lookup adds an empty node. The node's address is
// kept in gTree.index, so the containers must not move their elements.
MediaTreeFile& nodeFor(MediaTree& tree, const std::string& category, MediaNumber n) {
  return tree.categories[category][static_cast<int>(MediaGroup(n))][static_cast<int>(MediaFolder(n))]
                        [static_cast<int>(MediaFile(n))];
}

// The result is either a literal or points into scratch, so the caller must keep scratch alive and
// unchanged while it uses the label.
const char* listingLabel(const MediaRec& rec, std::string& scratch) {
  const MediaNumber n = rec.number;
  const uint32_t kind = (n >> 24) & 0x0F;
  if (kind == 0) {
    // The top four bits are left out of kind, so 0x10000000 also arrives as kind 0; here it gets
    // the name of its effect image folder, or "Mask" when that is empty.
    if ((n >> 28) != 0) {
      scratch = EffectImageFolderName(n & 0xF0000000);
      return scratch.empty() ? "Mask" : scratch.c_str();
    }
    switch (rec.type) {
      case 1:
      case 7:
        return "Video";
      case 2:
      case 6:
        return "Still";
      case 3:
      case 4:
        return "Camera";
      case 5:
        return "Zero Alpha";
      case 8:
        return "Texture Animation";
      case 9:
      case 10:
        return "Relay";
      case 11:
        return "Alias";
      case 13:
        return "Syphon";
      case 19:
        return rec.aux >= 256 && rec.aux <= 511 ? "NDI" : "Other";
      default:
        return "Other";
    }
  }
  switch (kind) {
    case 1:
      return "Object";
    case 2:
      return "Audio";
    case 3:
      return "Effect";
    case 4:
      return "Transition";
    case 5:
      return "3D Effect";
    case 6:
      return "3D Transition";
    case 7:
      return "Projection Settings";
    case 8:
      return "Pixel Mapping";
    case 9:
      return "Script";
    case 12:
      return "Cubemap";
    case 15:
      return MediaFolder(n) == 0 ? "Grayscale Image" : MediaFolder(n) == 1 ? "Mask Image" : "Plugin Image";
    default:
      return "?????";
  }
}

// Prints the claims numbered from 1, by file name alone. Video and object headings show group,
// folder and file; the others show the file number, and "plugin" is printed as "mask/grayscale".
void writeClaims(const MediaRec& rec, const std::string& category,
                 const std::vector<MediaTreeFile::Claim>& claims, bool versions) {
  if (claims.empty()) return;
  const MediaNumber n = rec.number;
  const int count = static_cast<int>(claims.size());
  const char* what = versions ? "prior version(s)" : "conflict(s)";
  if (category == "video" || category == "object") {
    ReportPrintf("  [%03d:%03d:%03d] %s has %i %s:\n", MediaGroup(n), MediaFolder(n), MediaFile(n), rec.name,
                 count, what);
  } else if (category == "cubemap") {
    if (!versions) ReportPrintf("  [cubemap %03d] %s has %i conflict(s):\n", MediaFile(n), rec.name, count);
  } else {
    const char* label = category == "plugin" ? "mask/grayscale" : category.c_str();
    ReportPrintf("  [%s %03d] %s has %i %s:\n", label, MediaFile(n), rec.name, count, what);
  }
  int i = 1;
  for (const auto& c : claims)
    ReportPrintf(versions ? "    Version %i: %s\n" : "    Conflict %i: %s\n", i++,
                 lastComponent(c.originalPath).c_str());
}

}  // namespace

// An empty result keeps the record out of the tree and the conflict listing. The first test wants
// the whole top byte to be 0: 0x10000000 has kind bits 0 but is not "video" and ends in the
// default.
std::string MediaTreeCategory(MediaNumber n) {
  if (n < 0x01000000) return "video";
  switch ((n >> 24) & 0x0F) {
    case 0x01:
      return "object";
    case 0x08:
      return "pixmap";
    case 0x09:
      return "script";
    case 0x0C:
      return "cubemap";
    case 0x0F:
      return "plugin";
    default:
      return {};
  }
}

bool OpenMediaReport() {
  if (gReport) std::fclose(gReport);
  gReport = std::fopen(SupportFilePath(kMediaReportName).c_str(), "w");
  if (!gReport) ShowPermissionAlert(kReportPermissionMessage);
  return gReport != nullptr;
}

bool MediaReportOpen() {
  return gReport != nullptr;
}

std::string ReportText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The C1 controls in UTF-8 (NEL among them) end a line for some readers too.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += text[i];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c1) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// One conversion of a printf format: "%" with its flags, width and
// precision; its length modifier; its type.
struct Conversion {
  std::string head;
  std::string length;
  char type = 0;
};

// A '*' width or precision takes its number from the arguments.
Conversion nextConversion(const char*& p, va_list* args) {
  // p is left behind the conversion, and args is a pointer so that a '*' advances the caller's own
  // list. "%-*lld" with 8 gives head "%-8", length "ll" and type 'd'.
  Conversion c;
  c.head += *p++;  // the '%'
  while (*p && std::strchr("-+ #0", *p)) c.head += *p++;
  while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == '*')) {
    if (*p == '*')
      c.head += std::to_string(va_arg(*args, int));
    else
      c.head += *p;
    ++p;
  }
  while (*p && std::strchr("hlLqjzt", *p)) c.length += *p++;
  if (*p) c.type = *p++;
  return c;
}

template <typename T>
void appendFormatted(std::string& out, const std::string& spec, T value) {
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return;
  // snprintf returns the full length even when it cut the text: 127 characters fit buf with the
  // terminator, 128 need the second pass with 129 bytes.
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

// Every text argument goes through ReportText: file names are outside
// input, and one with a line break would split its line or forge others.
void ReportPrintf(const char* format, ...) {
  if (!gReport) return;
  va_list args;
  va_start(args, format);
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const Conversion c = nextConversion(p, &args);
    // Integers are read at their width and written as long long.
    const bool wide = c.length.find_first_of("lqjzt") != std::string::npos;
    const std::string spec = c.head + c.type;
    switch (c.type) {
      case '%':
        out += '%';
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // Width and precision count the escaped text, in which a line break is two characters. The
        // temporary string lives until the call returns.
        appendFormatted(out, spec, ReportText(text ? text : "(null)").c_str());
        break;
      }
      case 'c':
        appendFormatted(out, spec, va_arg(args, int));
        break;
      case 'd':
      case 'i':
        // Both branches of the choice become long long, which matches the added "ll": "%03d" with
        // 7 is formatted as "%03lld" and gives "007".
        appendFormatted(out, c.head + "ll" + c.type, wide ? va_arg(args, long long) : va_arg(args, int));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        appendFormatted(out, c.head + "ll" + c.type,
                        wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.length == "L")
          appendFormatted(out, c.head + "L" + c.type, va_arg(args, long double));
        else
          appendFormatted(out, spec, va_arg(args, double));
        break;
      case 'p':
        appendFormatted(out, spec, va_arg(args, void*));
        break;
      default:
        out += c.head + c.length + c.type;  // not a conversion the report uses
        break;
    }
  }
  va_end(args);
  std::fwrite(out.data(), 1, out.size(), gReport);
}

void WriteMediaReportHeader() {
  if (!gReport) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[128];
  std::strftime(date, sizeof date, "%B %d, %Y - %H:%M:%S %z", &local);
  ReportPrintf("## Zelo Media Scan Report - %s\n\n", date);
}

void CloseMediaReport() {
  if (gReport) std::fclose(gReport);
  gReport = nullptr;
}

MediaTree& CurrentMediaTree() {
  return gTree;
}
void ResetMediaTree() {
  gTree = MediaTree{};
}

void EnterMediaTreeRecord(const MediaRec& rec) {
  const MediaNumber n = rec.number;
  const std::string category = MediaTreeCategory(n);
  if (category.empty()) return;
  MediaTreeFile& node = nodeFor(gTree, category, n);
  if (node.actualPath.empty()) {
    node.actualPath = rec.fullPath;
    node.originalPath = rec.sourcePath;
    gTree.index[n] = &node;
    return;
  }
  // Objects are compared by the name of their source path, other categories by that of the full
  // path.
  const bool object = category == "object";
  const std::string mine = lastComponent(object ? rec.sourcePath : rec.fullPath);
  const std::string holder = lastComponent(object ? node.originalPath : node.actualPath);
  const std::string myVersion = versionText(shortName(mine));
  const std::string holderVersion = versionText(shortName(holder));
  MediaTreeFile::Claim claim;
  bool takeOver = false;
  // The higher version wins: when "001.Clip_v3.mov" meets the holder "001.Clip_v2.mov" and
  // NaturalCompare ranks 3 above 2, the newcomer takes the node and the old holder goes to
  // versions.
  const int byVersion = NaturalCompare(myVersion, holderVersion);
  // Taken from the holder as it was before a swap: a rival of a file without "_v" is a conflict,
  // whichever of the two wins.
  bool toConflicts = holderVersion.empty();
  if (byVersion > 0) {
    takeOver = true;
  } else if (byVersion == 0) {
    // The arguments are turned round here, so a positive result means the new name sorts first and
    // takes over: with no versions, "001.A.mov" displaces "001.B.mov". The winner of such a tie
    // then does not depend on which file came first. Equal names leave the holder in place and
    // count as a conflict.
    const int byName = NaturalCompare(holder, mine);
    if (byName > 0) takeOver = true;
    if (byName == 0) toConflicts = true;
  }
  if (takeOver) {
    claim = {node.actualPath, node.originalPath};
    node.actualPath = rec.fullPath;
    node.originalPath = rec.sourcePath;
    gTree.index[n] = &node;
  } else {
    claim = {rec.fullPath, rec.sourcePath};
  }
  (toConflicts ? node.conflicts : node.versions).push_back(std::move(claim));
}

void CompleteMediaReport(int scanCount, int errorCount) {
  if (!gReport) return;
  ReportPrintf("\n  %d items found\n\n", scanCount);
  const auto mapped = MappedRecs();
  if (errorCount != 0) {
    ReportPrintf("### %i file conflict(s) or revision(s) found...\n", errorCount);
    for (bool versions : {false, true}) {
      for (const auto& [n, rec] : mapped) {
        // The number 0xFFFFFFFF ends the walk; records that come after it are not listed.
        if (n == 0xFFFFFFFF) break;
        const std::string category = MediaTreeCategory(n);
        if (category.empty()) continue;
        const MediaTreeFile& node = nodeFor(gTree, category, n);
        writeClaims(*rec, category, versions ? node.versions : node.conflicts, versions);
      }
    }
  }
  ReportPrintf("\n### Timecode files listing...\n");
  for (const auto& [n, rec] : mapped) {
    if (n == 0xFFFFFFFF) break;
    if (!rec->hasOwnTimecode) continue;
    const double t = static_cast<double>(rec->tcStart) * 1e-9;
    const auto s = static_cast<long long>(t);
    // 0.017 s is about half a frame at 30 per second, so cutting to int rounds to the nearest
    // frame. A start of 61.1 s gives 61 whole seconds and (0.1 + 0.017) * 30 = 3.51, printed as
    // 00:01:01:03; without it a fraction held as slightly under 0.1 would show frame 2.
    const int frames = static_cast<int>((t - static_cast<double>(s) + 0.017) * 30);
    ReportPrintf("  TC: %02d:%02d:%02d:%02d for [%03d:%03d] '%s'\n", static_cast<int>(s / 3600),
                 static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60), frames, MediaFolder(n),
                 MediaFile(n), rec->name);
  }
  ReportPrintf("\n### Media listing...\n");
  std::string scratch;
  for (const auto& [n, rec] : mapped) {
    if (n == 0xFFFFFFFF) break;
    std::string tag;
    if (MediaGroup(n) != 0) {
      char g[16];
      std::snprintf(g, sizeof g, "[%03d]", MediaGroup(n));
      tag = g;
    }
    if (rec->hasAudio) tag += "(A)";
    ReportPrintf("  [%03d:%03d]%s %s: %s\n", MediaFolder(n), MediaFile(n), tag.c_str(),
                 listingLabel(*rec, scratch), rec->name);
  }
  ReportPrintf("### End of Zelo Media Report\n\n");
  CloseMediaReport();
}

namespace {

std::string threeDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", n & 0xFF);
  return buf;
}

void setPaths(ZeloValueNode* node, const std::string& actual, const std::string& original) {
  node->Child("actual_path", true)->SetString(actual);
  node->Child("original_path", true)->SetString(original);
}

void appendClaims(ZeloValueNode* array, const std::vector<MediaTreeFile::Claim>& claims) {
  for (const auto& c : claims) {
    auto* element = new ZeloValueNode();
    setPaths(element, c.actualPath, c.originalPath);
    // Append takes over the element on success; one it refuses still belongs here and has to be
    // released.
    if (!array->Append(element)) element->Release();
  }
}

}  // namespace

void PublishMediaTree() {
  // Built off the tree: clients see the old tree or the new one, never a part.
  auto* media = new ZeloValueNode("media");
  media->Child(std::string(), false);
  for (const auto& [category, groups] : gTree.categories) {
    ZeloValueNode* c = media->Child(category, true);
    for (const auto& [group, folders] : groups) {
      ZeloValueNode* g = c->Child(threeDigits(group), true);
      for (const auto& [folder, files] : folders) {
        ZeloValueNode* f = g->Child(threeDigits(folder), true);
        for (const auto& [file, entry] : files) {
          ZeloValueNode* node = f->Child(threeDigits(file), true);
          if (entry.actualPath.empty() && entry.originalPath.empty()) continue;  // made by the report walk
          setPaths(node, entry.actualPath, entry.originalPath);
          // A number with a single claimant gets no arrays; with a rival in either list both are
          // made, even if one stays empty.
          if (entry.conflicts.empty() && entry.versions.empty()) continue;
          auto* conflicts = new ZeloValueNode();
          auto* versions = new ZeloValueNode();
          for (auto [name, array, claims] : {std::tuple{"conflicts", conflicts, &entry.conflicts},
                                             std::tuple{"versions", versions, &entry.versions}}) {
            array->Append(nullptr);  // appends nothing, but makes the node an array even when empty
            appendClaims(array, *claims);
            if (!node->SetChild(name, array)) array->Release();
          }
        }
      }
    }
  }
  // Taken after the nodes are built, so the tree is locked just for the exchange of the "media"
  // child.
  ValueTreeLock lock;
  if (!ZeloValueTreeRoot()->SetChild("media", media)) media->Release();
}

}  // namespace zelo
