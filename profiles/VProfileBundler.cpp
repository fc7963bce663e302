/*
 * Packs folders of profiles into bundle files and lists, unpacks or imports such files. Packing
 * turns a folder into one dictionary of relative paths and file bytes, plus reserved keys for
 * attributes, folders and a bill of materials, then archives, compresses and writes it as tagged
 * blocks behind a fixed header. Reading finds one block by its tag and reverses those steps, so
 * the bill can be read without unpacking the files. Unbundling passes the stored keys through
 * PathBelow before it writes, while import builds its file names from the fixture ID or template
 * name. The option fields steer overwriting, dates, exclusions and messages.
 */
#include "profiles/VProfileBundler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/DataCompression.h"
#include "core/DateFormat.h"
#include "core/KeyedArchive.h"
#include "core/LogPrintf.h"
#include "core/StringPaths.h"
#include "core/SystemLog.h"
#include "core/VBlob.h"
#include "profiles/ProfileBlob.h"
#include "profiles/VProfileQLGenerator.h"
#include "profiles/VProfileXMLPeek.h"
#include "profiles/VQuickPatch.h"

namespace fs = std::filesystem;
using zelo::Data;
using zelo::Date;
using zelo::Dictionary;
using zelo::Value;

namespace {

constexpr char kMagic[4] = {'P', 'r', 'f', 'B'};
constexpr uint32_t kBundleVersion = 1;
// Magic and version take 8 bytes and zeros fill the rest. The first block starts at offset 16, on
// which bundleBytes and findBlock must agree.
constexpr size_t kHeaderBytes = 16;
// These are Foundation's names for file attributes, used as dictionary keys. AttributesOf writes
// them, and ApplyAttributes and the listing look them up.
constexpr const char* kModDateAttribute = "NSFileModificationDate";
constexpr const char* kSizeAttribute = "NSFileSize";
constexpr const char* kPermissionsAttribute = "NSFilePosixPermissions";

// Expands "~" and "~/x" alone; a form such as "~name/x" is returned unchanged.
std::string ExpandTilde(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + path.substr(1);
}

// The reserved entries share one dictionary with the file paths, so loops over the files have to
// skip them.
bool IsReservedKey(const std::string& key) {
  return key == VProfileBundler::kFileAttributesKey || key == VProfileBundler::kSubdirectoriesKey ||
         key == VProfileBundler::kBomKey;
}

// Writes the low byte first whatever the byte order of the machine: 1 becomes 01 00 00 00.
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t LE32(const uint8_t* b) {
  // The bytes are widened before shifting, since a top byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

Date DateOf(const struct timespec& t) {
  return Date::fromUnixTime(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

// The attributes a bundle keeps of a file or folder.
Dictionary AttributesOf(const struct stat& st) {
  Dictionary a;
  a[kModDateAttribute] = Value(DateOf(st.st_mtim));
  a[kSizeAttribute] = Value(static_cast<int64_t>(st.st_size));
  // The mask drops the file type bits and keeps the permission, set-ID and sticky bits.
  a[kPermissionsAttribute] = Value(static_cast<int64_t>(st.st_mode & 07777));
  return a;
}

std::string FormatDate(const Date& d, const char* pattern) {
  using namespace std::chrono;
  const auto when =
      system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(d.unixTime())));
  return zelo::FormatLocalTime(pattern, when);
}

// Answers null both for an absent key and for a value of another type; callers that care about the
// difference ask contains() as well.
const Dictionary* DictionaryIn(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.asDictionary();
}

// A key of the bundle as a path below target: nothing (logged) for an empty
// or absolute key, a ".." component, or an existing link on the way, which
// could lead outside the target.
std::optional<fs::path> PathBelow(const fs::path& target, const std::string& key) {
  auto refuse = [&](const char* why) {
    LogPrintf("Bundle entry \"%s\" refused: %s\n", key.c_str(), why);
    return std::nullopt;
  };
  if (key.empty()) return refuse("empty path");
  if (key[0] == '/') return refuse("absolute path");
  // A string can hold a NUL, but system calls stop at it, so the path on disk would differ from
  // the key.
  if (key.find('\0') != std::string::npos) return refuse("NUL in the path");
  fs::path path = target;
  for (const fs::path& part : fs::path(key)) {
    const std::string s = part.string();
    if (s == "..") return refuse("it climbs out of the folder");
    // Empty and "." components add nothing: "a/./b/" leads to a/b below the target.
    if (s.empty() || s == ".") continue;
    path /= part;
    struct stat st {};
    // Tested after each added component, so a link in the last place is refused as well as one in
    // the middle. A component that does not exist yet makes lstat fail and passes.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("a symbolic link is on its way");
  }
  // A key such as "." passes the loop without adding a component and would name the target folder.
  if (path == target) return refuse("it names the folder itself");
  return path;
}

// Only the modification date and the permission bits of the stored ones.
void ApplyAttributes(const fs::path& path, const Dictionary* attributes, bool touch) {
  struct timespec times[2];
  // Access time is left alone throughout; the modification time stays omitted too unless a branch
  // below fills it. With UTIME_OMIT the seconds field is ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  const Value* date = nullptr;
  if (attributes)
    if (auto it = attributes->find(kModDateAttribute); it != attributes->end()) date = &it->second;
  // Touching takes precedence over the stored date.
  if (touch) {
    times[1].tv_nsec = UTIME_NOW;
  } else if (date && date->isDate()) {
    const double t = date->dateValue()->unixTime();
    // Rounding down keeps the nanoseconds from going negative for dates before 1970: -0.25 becomes
    // -1 second and 750000000 nanoseconds.
    times[1].tv_sec = static_cast<time_t>(std::floor(t));
    times[1].tv_nsec = static_cast<long>((t - std::floor(t)) * 1e9);
  }
  if (times[1].tv_nsec != UTIME_OMIT) utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (!attributes) return;
  // Set-ID and sticky bits are stored in a bundle but not restored: 04755 is applied as 0755. A
  // mode that is no integer is ignored.
  const auto perms = attributes->find(kPermissionsAttribute);
  if (perms != attributes->end() && perms->second.isInteger())
    chmod(path.c_str(), static_cast<mode_t>(perms->second.intValue() & 0777));
}

// Archives first and compresses second; Unpacked has to undo the two in the opposite order.
// Nothing is answered when the value cannot be archived.
std::optional<std::vector<uint8_t>> Packed(const Value& root) {
  const auto archive = zelo::ArchivedDataFromObject(root);
  if (!archive) return std::nullopt;
  return zelo::compress(*archive);
}

std::optional<Dictionary> Unpacked(const std::vector<uint8_t>& block, const std::string& bundle,
                                   const char* what) {
  // findBlock gives an empty block for a missing file, a wrong magic and an absent tag alike, so
  // the message names just what was wanted.
  if (block.empty()) {
    LogPrintf("Profile bundle %s: no %s\n", bundle.c_str(), what);
    return std::nullopt;
  }
  const auto bytes = zelo::decompress(block);
  if (!bytes) {
    LogPrintf("Profile bundle %s: the %s does not unpack\n", bundle.c_str(), what);
    return std::nullopt;
  }
  // Built-in classes only: a bundle names no class of ours.
  const auto root = zelo::UnarchivedObjectFromData(*bytes, zelo::ArchiveClassRegistry());
  if (!root || !root->asDictionary()) {
    LogPrintf("Profile bundle %s: the %s is no readable dictionary\n", bundle.c_str(), what);
    return std::nullopt;
  }
  return *root->asDictionary();
}

// Drops the root and empty parts, so "A/B/C" and "/A/B/C/" both give three components.
std::vector<std::string> FixtureIDComponents(const std::string& id) {
  std::vector<std::string> parts;
  for (const fs::path& p : fs::path(id))
    if (!p.empty() && p != "/") parts.push_back(p.string());
  return parts;
}

}  // namespace

// Matches the whole text, with ? for one character and * for any run, slashes included, so a
// pattern reaches across folder levels. When a character fails, the search returns to the latest
// star and lets it take one more. For "*.tmp" and "a.b.tmp" the star first stops at "a", fails at
// "b", then grows to "a.b" and matches.
bool ProfileBundlerPatternMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts by matching nothing; mark remembers where its run would grow.
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Going back to the latest star is enough, because an earlier one taking more would gain
      // nothing that this one cannot cover.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the pattern matches if nothing but stars was left of it.
  return p == pattern.size();
}

// ---- options and messages

void VProfileBundler::setOptions(const Value& o) {
  // Emptied first, so setting options again replaces the patterns instead of adding to them.
  excludedFileTypes_.clear();
  if (const zelo::Array* patterns = o["exclude"].asArray())
    for (const Value& v : *patterns)
      if (v.isString()) excludedFileTypes_.push_back(v.stringValue());
  comment_ = o["comment"].stringValue();
  user_ = o["user"].stringValue();
  name_ = o["name"].stringValue();
  logFilePath_ = o["log"].stringValue();
  verbose_ = o["verbose"].boolValue();
  update_ = o["update"].boolValue();
  nonRecursive_ = o["non-recursive"].boolValue();
  commandLineMode_ = o["command-line"].boolValue();
  touch_ = o["touch"].boolValue();
}

// Adds a line to an existing log file and does not create one. The whole file is read and written
// again for each line, so the cost grows with the log.
void VProfileBundler::log(const std::string& format, const std::string& text) const {
  if (logFilePath_.empty()) return;
  const fs::path file = ExpandTilde(logFilePath_);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  std::string line = format;
  // Replaces the first placeholder with the text as it is; a "%@" inside the text stays.
  if (const size_t at = line.find("%@"); at != std::string::npos) line.replace(at, 2, text);
  auto bytes = zelo::readFileBytes(file).value_or(std::vector<uint8_t>{});
  bytes.insert(bytes.end(), line.begin(), line.end());
  zelo::writeFileAtomically(file, bytes);
}

// Outside command-line mode this does nothing, so failures that must be reported there need
// LogPrintf. In that mode the log file gets the message even when verbose is off, while the
// printed output is limited to errors.
void VProfileBundler::message(const char* format, const std::string& path, bool error) const {
  if (!commandLineMode_) return;
  log(format, path);
  if (!verbose_ && !error) return;
  std::string line = format;
  if (const size_t at = line.find("%@"); at != std::string::npos) line.replace(at, 2, path);
  // The line goes in as an argument, not as the format, because a path may contain percent signs.
  LogPrintf("%s", line.c_str());
}

// Patterns are compared with the path relative to the bundled folder, such as "Library/a.tmp", not
// with the bare file name.
bool VProfileBundler::isExcluded(const std::string& relative) const {
  for (const std::string& pattern : excludedFileTypes_)
    if (ProfileBundlerPatternMatches(pattern, relative)) return true;
  return false;
}

// ---- class operations

bool VProfileBundler::bundlePath(const std::string& source, const std::string& destination,
                                 const Value& options) {
  VProfileBundler(options).bundleDirectories(source, destination);
  return true;
}

bool VProfileBundler::unbundlePath(const std::string& bundle, const std::string& destination,
                                   const Value& options) {
  return VProfileBundler(options).unbundleDirectory(bundle, destination);
}

std::optional<Dictionary> VProfileBundler::dictionaryFromBundle(const std::string& bundle) {
  return fileDictionaryFromArchive(bundle);
}

std::optional<Dictionary> VProfileBundler::bomFromBundle(const std::string& bundle) {
  return bomDictionaryFromArchive(bundle);
}

// ---- bundling

bool VProfileBundler::bundleDirectories(const std::string& sourceIn, const std::string& destinationIn) {
  // A folder that directly holds a .VCtrl file becomes one bundle with everything eligible below
  // it. Otherwise its visible subfolders are tried in the same way, so a tree of profile folders
  // gives one bundle per profile folder.
  const std::string source = ExpandTilde(sourceIn), destination = ExpandTilde(destinationIn);
  std::error_code ec;
  // Made before any bundle is named: createDestinationPath puts bundles inside an existing folder,
  // but would treat a missing one as the bundle's own name, giving several profile folders the
  // same path.
  if (!destination.empty() && !fs::exists(destination, ec)) fs::create_directories(destination, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  // Directory order is unspecified; sorting makes the order of the bundles repeatable.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& e : entries)
    if (e.extension() == ".VCtrl") return bundleDirectory(source, destination);
  for (const fs::path& e : entries) {
    if (e.filename().string().starts_with(".")) continue;
    // Folders only, never through a link.
    if (!fs::is_directory(fs::symlink_status(e, ec))) continue;
    // An empty destination is passed down unchanged, so those bundles land beside their source
    // folders.
    bundleDirectories(e.string(), destination);
  }
  return true;
}

std::string VProfileBundler::createDestinationPath(const std::string& destination,
                                                   const std::string& source) const {
  fs::path src(source);
  while (src.has_relative_path() && src.filename().empty()) src = src.parent_path();  // "a/b/" -> "a/b"
  // For the source "/s/Spot", no destination gives "/s/Spot.VProf", the existing folder "/out"
  // gives "/out/Spot.VProf", and the unused name "/out/New" gives "/out/New.VProf".
  if (destination.empty()) return src.string() + ".VProf";
  std::error_code ec;
  const fs::path dest(destination);
  // A folder whose own name ends in .VProf is taken as the bundle's name, not as a place to put
  // bundles.
  if (fs::is_directory(dest, ec) && dest.extension() != ".VProf")
    return (dest / (src.filename().string() + ".VProf")).string();
  return dest.extension() == ".VProf" ? dest.string() : dest.string() + ".VProf";
}

// Changes the name at least once, so callers first check that the original is taken. "Spot.VProf"
// becomes "Spot_1.VProf", and if that exists too, "Spot_2.VProf".
std::string VProfileBundler::appendNumberToFilename(const std::string& pathIn) {
  fs::path path(pathIn);
  std::error_code ec;
  do {
    const fs::path folder = path.parent_path();
    const std::string extension = path.extension().string();
    std::string base = path.stem().string();
    const size_t underscore = base.rfind('_');
    // Digits must follow the last underscore to the end of the stem. At most nine are accepted,
    // which keeps the number within 32 bits; "a_1234567890" therefore becomes "a_1234567890_1".
    const bool numbered = underscore != std::string::npos && underscore + 1 < base.size() &&
                          base.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
                          base.size() - underscore - 1 <= 9;
    if (numbered) {
      // Leading zeros are lost: "a_007" becomes "a_8".
      const unsigned long n = std::strtoul(base.c_str() + underscore + 1, nullptr, 10);
      base = base.substr(0, underscore + 1) + std::to_string(n + 1);
    } else {
      base += "_1";
    }
    path = folder / (base + extension);
  } while (fs::exists(fs::symlink_status(path, ec)));
  return path.string();
}

// Works on a copy, so the attributes passed in keep their real date.
Dictionary VProfileBundler::setModDateToCurrent(const Dictionary& attributes) {
  Dictionary a = attributes;
  a[kModDateAttribute] = Value(Date::now());
  return a;
}

std::optional<Dictionary> VProfileBundler::fileDictionaryFromPath(const std::string& pathIn) {
  const fs::path root = ExpandTilde(pathIn);
  struct stat st {};
  // Because lstat does not follow links, a root that is itself a link is neither file nor folder
  // here and gives nothing.
  if (lstat(root.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) {
    const auto bytes = zelo::readFileBytes(root);
    if (!bytes) return std::nullopt;
    Dictionary d;
    d[root.filename().string()] = Value(Data(bytes->begin(), bytes->end()));
    const Dictionary attributes = AttributesOf(st);
    d[kFileAttributesKey] = Value(touch_ ? setModDateToCurrent(attributes) : attributes);
    return d;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;

  // Every path below, relative, depth first; links are never followed.
  std::vector<std::string> subpaths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    subpaths.push_back(it->path().lexically_relative(root).generic_string());
  // A parent sorts ahead of its children, and the order decides which profile stays in the bill
  // when two share a fixture ID: the later path.
  std::sort(subpaths.begin(), subpaths.end());

  Dictionary files, attributes, folders, bom;
  for (const std::string& rel : subpaths) {
    // Excluded, inside a hidden folder or hidden at any level.
    if (isExcluded(rel) || rel.find("/.") != std::string::npos || rel.starts_with(".")) continue;
    const fs::path full = root / rel;
    struct stat sub {};
    // Skips an entry that disappeared after the listing was made.
    if (lstat(full.c_str(), &sub) != 0) continue;
    if (S_ISDIR(sub.st_mode)) {
      // Folders are recorded on their own so that empty ones can be made again when unpacking.
      folders[rel] = Value(AttributesOf(sub));
      continue;
    }
    if (!S_ISREG(sub.st_mode)) continue;  // links and devices stay out
    message("File: %@  -Added\n", full.string());
    const auto bytes = zelo::readFileBytes(full);
    if (!bytes) continue;
    files[rel] = Value(Data(bytes->begin(), bytes->end()));
    const Dictionary a = AttributesOf(sub);
    attributes[rel] = Value(touch_ ? setModDateToCurrent(a) : a);
    const std::string extension = fs::path(rel).extension().string();
    if (extension == ".VCtrl") {
      VProfileXMLPeek peek{std::span<const uint8_t>(*bytes)};
      peek.Parse();
      if (peek.IsProfile()) {
        // The bill lists a profile by its fixture ID, with the file paths it names, their roles
        // and its date. It is a separate block, so these can be read without the files.
        Dictionary paths;
        for (const auto& [written, role] : peek.paths) paths[written] = Value(role);
        bom[peek.fixtureID] = Value::dictionary({{kProfilePathDictionaryKey, Value(std::move(paths))},
                                                 {kProfileModDateKey, Value(*peek.modDate)},
                                                 {"Profile", "Profile"}});
      }
    } else if (extension == ".VQpat") {
      const auto template_ = VQuickPatch::QuickPatchFromData(*bytes);
      // Templates are listed by name; one without a date gets the current time.
      bom[template_->Name()] = Value::dictionary(
          {{kProfileModDateKey, Value(template_->modDate.value_or(Date::now()))}, {"QuickPatch", "Profile"}});
    }
  }
  files[kFileAttributesKey] = Value(std::move(attributes));
  files[kSubdirectoriesKey] = Value(std::move(folders));
  files[kBomKey] = Value(std::move(bom));
  return files;
}

// Lays out the 16-byte header, then the preview, bill and files blocks, each as a tag, a length
// and its bytes. With a preview of 100 bytes, the bill's tag stands at 16 + 8 + 100 = 124. Nothing
// is answered when the bill cannot be packed or a block is too long for its length field.
std::optional<std::vector<uint8_t>> VProfileBundler::bundleBytes(
    const std::string& name, const Dictionary& files, const std::vector<uint8_t>& packedFiles) const {
  const std::vector<uint8_t> preview =
      VProfileQLGenerator::buildHeaderFromFiles(files, name, comment_, user_);
  const auto bom = files.find(kBomKey);
  // Without a bill an empty dictionary is packed, so the block is still there for the reader.
  const auto packedBom = Packed(bom != files.end() ? bom->second : Value(Dictionary{}));
  if (!packedBom) return std::nullopt;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutLE32(out, kBundleVersion);
  // Pads from 8 bytes to 16 with zeros; the blocks must not start earlier.
  out.resize(kHeaderBytes, 0);
  for (const auto& [tag, data] : {std::pair<uint32_t, const std::vector<uint8_t>*>{kPreviewTag, &preview},
                                  {kBomTag, &*packedBom},
                                  {kFilesTag, &packedFiles}}) {
    if (data->size() > UINT32_MAX) return std::nullopt;
    PutLE32(out, tag);
    PutLE32(out, static_cast<uint32_t>(data->size()));
    out.insert(out.end(), data->begin(), data->end());
  }
  // A zero tag closes the file, so a real block cannot use 0 as its tag. It has no length after
  // it, leaving fewer than the eight bytes findBlock needs for another block.
  PutLE32(out, 0);
  return out;
}

bool VProfileBundler::writeBundleWithData(const std::string& path, const std::string& name,
                                          const Dictionary& files, const std::vector<uint8_t>& packedFiles) {
  const auto bytes = bundleBytes(name, files, packedFiles);
  std::string why;
  if (!bytes || !zelo::writeFileAtomically(path, *bytes, &why)) {
    // The failure goes to one of two places, because message says nothing outside command-line
    // mode.
    if (commandLineMode_)
      message("Error: bundle %@ not written \n", path, true);
    else
      LogPrintf("Profile bundle %s not written: %s\n", path.c_str(),
                bytes ? why.c_str() : "it cannot be packed");
    return false;
  }
  message("Bundle: %@  -Written \n", path);
  return true;
}

bool VProfileBundler::bundleDirectory(const std::string& sourceIn, const std::string& destinationIn) {
  const std::string source = ExpandTilde(sourceIn), destination = ExpandTilde(destinationIn);
  auto files = fileDictionaryFromPath(source);
  if (!files) return false;
  std::string path = createDestinationPath(destination, source);
  std::error_code ec;
  // Looks at the link itself, so a link to a missing target also counts as a taken name.
  if (fs::exists(fs::symlink_status(path, ec))) {
    if (update_) {
      // Replaced by the atomic write only once the new bundle is complete.
      if (verbose_ && commandLineMode_) log("Attempting to overwrite file: %@ \n", path);
    } else {
      // Without the update option an existing bundle is kept and the new one gets the next free
      // number.
      path = appendNumberToFilename(path);
    }
  }
  // Set before packing and writing, so it holds the chosen path even when one of those fails.
  destinationPath_ = path;
  const auto packed = Packed(Value(*files));
  if (!packed) {
    message("Error: bundle %@ not written \n", path, true);
    return false;
  }
  // Without a name option the bundle is named after its final path, number included:
  // "Spot_1.VProf" gives "Spot_1".
  const std::string name = !name_.empty() ? name_ : fs::path(path).stem().string();
  return writeBundleWithData(path, name, *files, *packed);
}

// ---- reading

std::vector<uint8_t> VProfileBundler::findBlock(const std::string& bundle, uint32_t wanted) {
  // Steps from one block head to the next and reads the contents of the wanted block alone, so
  // large blocks before it cost a seek. Failures are answered with an empty vector, which a block
  // of length zero also gives.
  std::ifstream in(ExpandTilde(bundle), std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  // A failed tellg gives -1, which is raised to 0 and then refused as too short for the magic.
  const uint64_t size = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  char magic[4] = {};
  if (size < 4 || !in.read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return {};
  uint64_t at = kHeaderBytes;
  while (at + 8 <= size) {
    uint8_t head[8];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head), 8)) return {};
    const uint32_t tag = LE32(head), length = LE32(head + 4);
    if (tag == 0) return {};
    // Cannot wrap, because the loop condition guarantees that the 8-byte head fits.
    const uint64_t left = size - at - 8;
    // Checked before the buffer is allocated, so a damaged length cannot ask for up to 4 GB of
    // memory.
    if (length > left) {
      LogPrintf("Profile bundle %s: block %u claims %u bytes, %llu are left\n", bundle.c_str(), tag, length,
                static_cast<unsigned long long>(left));
      return {};
    }
    if (tag == wanted) {
      std::vector<uint8_t> bytes(length);
      if (length && !in.read(reinterpret_cast<char*>(bytes.data()), length)) return {};
      return bytes;
    }
    // Added in 64 bits, so a length near the 32-bit limit does not wrap back to an earlier block.
    // Even an empty block moves on by 8, which makes the loop end.
    at += 8 + uint64_t(length);
  }
  return {};
}

std::optional<Dictionary> VProfileBundler::fileDictionaryFromArchive(const std::string& bundle) {
  return Unpacked(findDictionary(bundle), bundle, "file dictionary");
}

std::optional<Dictionary> VProfileBundler::bomDictionaryFromArchive(const std::string& bundle) {
  return Unpacked(findBomDictionary(bundle), bundle, "bill of materials");
}

// ---- unpacking and listing

bool VProfileBundler::unbundleDirectory(const std::string& bundleIn, const std::string& destinationIn) {
  const std::string bundle = ExpandTilde(bundleIn), destination = ExpandTilde(destinationIn);
  const fs::path b(bundle);
  // "Spot.VProf" unpacks to a folder "Spot", inside the destination or, without one, beside the
  // bundle.
  const fs::path target = destination.empty() ? b.parent_path() / b.stem() : fs::path(destination) / b.stem();
  const auto files = fileDictionaryFromArchive(bundle);
  // Leaves before any folder is made, so an unreadable bundle leaves nothing behind.
  if (!files) return false;
  writeFileDictionary(*files, target.string());
  return true;
}

// Makes the target, then the listed folders, then the files, and sets the folders' attributes
// last. A refused or failed entry is skipped and the rest still written; failing to make the
// target itself ends the work.
void VProfileBundler::writeFileDictionary(const Dictionary& files, const std::string& folderIn) {
  fs::path target = ExpandTilde(folderIn);
  std::error_code ec;
  // Without the update option the contents go to a new numbered folder and are not mixed into the
  // existing one.
  if (fs::exists(fs::symlink_status(target, ec)) && !update_)
    target = appendNumberToFilename(target.string());
  if (!fs::is_directory(target, ec)) {
    fs::create_directories(target, ec);
    if (ec) {
      LogPrintf("Profile bundle: folder %s cannot be made: %s\n", target.c_str(), ec.message().c_str());
      return;
    }
    message("Directory: %@  -Created\n", target.string());
  }
  const Dictionary* attributes = DictionaryIn(files, kFileAttributesKey);
  const Dictionary* folders = DictionaryIn(files, kSubdirectoriesKey);
  // An absent entry is accepted silently; one of the wrong type is reported.
  if (files.contains(kFileAttributesKey) && !attributes)
    LogPrintf("Profile bundle: the file attributes are no dictionary; ignored\n");
  if (files.contains(kSubdirectoriesKey) && !folders)
    LogPrintf("Profile bundle: the folder list is no dictionary; ignored\n");

  // Folders first (parents sort before their children); their dates and
  // modes are set once everything inside them is written.
  std::vector<std::pair<fs::path, const Dictionary*>> madeFolders;
  if (folders) {
    for (const auto& [key, value] : *folders) {
      const auto path = PathBelow(target, key);
      if (!path) continue;
      // A folder that was there before is not added to madeFolders, so it keeps its own date and
      // mode.
      if (fs::exists(fs::symlink_status(*path, ec))) continue;
      fs::create_directories(*path, ec);
      if (ec) {
        LogPrintf("Profile bundle: folder %s cannot be made: %s\n", path->c_str(), ec.message().c_str());
        continue;
      }
      const Dictionary* a = value.asDictionary();
      // Points into the dictionary passed in, which outlives this list.
      madeFolders.emplace_back(*path, a);
      message("Directory: %@  -Created\n", path->string());
    }
  }
  for (const auto& [key, value] : files) {
    if (IsReservedKey(key)) continue;
    const Data* bytes = value.asData();
    if (!bytes) {
      LogPrintf("Profile bundle: entry \"%s\" holds no file data; skipped\n", key.c_str());
      continue;
    }
    const auto path = PathBelow(target, key);
    if (!path) continue;
    const bool present = fs::exists(fs::symlink_status(*path, ec));
    // Without the update option the target folder is new, so this meets keys that lead to one
    // path, such as "./a" and "a"; the first one written stays.
    if (present && !update_) {
      message("Error: File  %@  already exists, use -u to overwrite \n", path->string(), true);
      continue;
    }
    // Stays null for a file without stored attributes, which then keeps the mode from writing and,
    // unless touched, the date from writing.
    const Dictionary* a = nullptr;
    if (attributes) {
      const auto it = attributes->find(key);
      if (it != attributes->end()) a = it->second.asDictionary();
    }
    // Covers files whose folder is missing from the folder list; such a folder gets no stored
    // attributes.
    if (!fs::is_directory(path->parent_path(), ec)) fs::create_directories(path->parent_path(), ec);
    std::string why;
    if (!zelo::writeFileAtomically(*path, *bytes, &why)) {
      LogPrintf("Profile bundle: file %s not written: %s\n", path->c_str(), why.c_str());
      continue;
    }
    // Has to follow the write, which would otherwise set a new modification date.
    ApplyAttributes(*path, a, touch_);
    message("File: %@  -Written\n", path->string());
  }
  // Goes backwards so that children come before their parents: a parent whose stored mode lacks
  // search permission could block the way to its children.
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
    ApplyAttributes(it->first, it->second, touch_);
}

// Sizes and dates come from the stored attributes, not from the file data. An entry without them
// is listed with size 0 and no date, and an unreadable bundle gives the heading alone.
std::string VProfileBundler::listBundleContents(const std::string& bundle) {
  std::string text = "Contents of bundle at path " + bundle + "\n\n";
  const auto files = fileDictionaryFromArchive(bundle);
  if (!files) return text;
  const Dictionary* attributes = DictionaryIn(*files, kFileAttributesKey);
  for (const auto& [key, value] : *files) {
    if (IsReservedKey(key)) continue;
    const Dictionary* a = nullptr;
    if (attributes)
      if (auto it = attributes->find(key); it != attributes->end()) a = it->second.asDictionary();
    uint64_t size = 0;
    std::string date;
    if (a) {
      if (auto s = a->find(kSizeAttribute); s != a->end()) size = s->second.uintValue();
      if (auto d = a->find(kModDateAttribute); d != a->end() && d->second.isDate())
        date = FormatDate(*d->second.dateValue(), "MM-dd-yyyy HH:mm");
    }
    char head[32];
    // The largest 64-bit number has 20 digits, so with two spaces and the closing zero it fits in
    // 32 bytes.
    std::snprintf(head, sizeof head, "%6llu  ", static_cast<unsigned long long>(size));
    text += head + date + "  " + key + "\n";
  }
  return text;
}

// ---- import

bool VProfileBundler::importProfileBundles(const std::string& sourceIn, const std::string& destinationIn) {
  const fs::path source = ExpandTilde(sourceIn), destination = ExpandTilde(destinationIn);
  std::error_code ec;
  if (!destination.empty() && !fs::exists(destination, ec)) fs::create_directories(destination, ec);
  for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!zelo::IsNormalFileOrFolder(name)) {
      // Keeps the walk out of a folder whose name was rejected; continue alone would skip the
      // folder but still visit its contents.
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    // Bundles are found at any depth, and one that cannot be imported does not stop the walk.
    if (it->path().extension() == ".VProf" && it->is_regular_file(ec))
      importProfileBundle(it->path().string(), destination.string());
  }
  return true;
}

// Turns .VCtrl entries into binary profile files and copies .VQpat templates byte for byte under
// their own names. Other entries are not written by themselves.
bool VProfileBundler::importProfileBundle(const std::string& bundleIn, const std::string& destinationIn) {
  const std::string bundle = ExpandTilde(bundleIn), destination = ExpandTilde(destinationIn);
  const auto files = fileDictionaryFromArchive(bundle);
  const auto bom = bomDictionaryFromArchive(bundle);
  // The bill's contents are not used below, but a bundle whose bill cannot be read is refused.
  if (!files || !bom || destination.empty()) return false;
  for (const auto& [key, value] : *files) {
    if (IsReservedKey(key)) continue;
    const std::string extension = fs::path(key).extension().string();
    if (extension == ".VCtrl") {
      // The whole dictionary goes along, not just this entry, because building the profile takes
      // the bundle's other files as well.
      writeBinaryProfileAt(destination, key, *files);
    } else if (extension == ".VQpat") {
      const Data* bytes = value.asData();
      if (!bytes) {
        LogPrintf("Profile bundle %s: template \"%s\" holds no file data; skipped\n", bundle.c_str(),
                  key.c_str());
        continue;
      }
      const auto template_ = VQuickPatch::QuickPatchFromData(*bytes);
      if (template_->Empty()) continue;
      const std::string name = template_->Name();
      // The name comes from inside the template and becomes a file name: a slash would lead to
      // another folder, and a NUL would cut the path short.
      if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        LogPrintf("Profile bundle %s: template name \"%s\" is no file name; not written\n", bundle.c_str(),
                  name.c_str());
        continue;
      }
      std::string why;
      const fs::path file = fs::path(destination) / (name + ".VQpat");
      if (!zelo::writeFileAtomically(file, *bytes, &why))
        LogPrintf("Profile bundle: template %s not written: %s\n", file.c_str(), why.c_str());
    }
  }
  return true;
}

// False means that the entry holds no data, is not a profile or has a fixture ID without exactly
// three components.
bool VProfileBundler::writeBinaryProfileAt(const std::string& destination, const std::string& key,
                                           const Dictionary& files) {
  const auto it = files.find(key);
  const Data* bytes = it == files.end() ? nullptr : it->second.asData();
  if (!bytes) {
    LogPrintf("Profile bundle: profile \"%s\" holds no file data\n", key.c_str());
    return false;
  }
  VProfileXMLPeek peek{std::span<const uint8_t>(*bytes)};
  peek.Parse();
  if (!peek.IsProfile()) return false;
  const std::vector<std::string> parts = FixtureIDComponents(peek.fixtureID);
  if (parts.size() != 3) return false;
  // The ID "A/B/C" gives "A-B-C.VPBin". The parts were split at slashes, so none of them can add a
  // folder level.
  const fs::path file = fs::path(destination) / (parts[0] + "-" + parts[1] + "-" + parts[2] + ".VPBin");
  // From here on the block belongs to this function and must go back through std::free on the way
  // out.
  uint8_t* blob = buildBlobFromBundleKey(key, peek, files);
  if (!blob) return true;
  uint32_t length = 0;
  // Copied with memcpy because the blob is a plain byte pointer. The length includes the blob's
  // header, so it is the full number of bytes to write.
  std::memcpy(&length, blob + offsetof(VBlobHeader, length), sizeof length);
  const bool written = zelo::writeFileAtomically(file, std::span<const uint8_t>(blob, length));
  std::free(blob);
  if (!written) SystemLog("Error writing Binary Profile: %@", file.string());
  return true;
}

// Answers a block that the caller has to free, or null. The peek must already be parsed, since its
// fixture ID is read here.
uint8_t* VProfileBundler::buildBlobFromBundleKey(const std::string& key, VProfileXMLPeek& peek,
                                                 const Dictionary& files) {
  const std::vector<std::string> parts = FixtureIDComponents(peek.fixtureID);
  // This name check writes a log line and has no effect on the blob.
  if (parts.size() > 1 && parts[1] == "Rough Crane") SystemLogWrite("Rough Crane Bundle Found");
  return BuildProfileBlob(BundleProfileFiles(files, key), peek);
}
