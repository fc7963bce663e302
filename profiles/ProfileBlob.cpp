/*
 * Packs a profile's XML, its legacy names and the files it refers to into one memory block, and
 * reads the ID, date and names back out. BuildProfileBlob takes its bytes through a
 * ProfileFileSource, so disk and bundle share one writing path, and adds them part by part to a
 * descriptor stream whose length is filled in last. The Get functions go through topLevel, which
 * checks the block before a descriptor is followed. Legacy names travel as a keyed archive inside
 * the block.
 */
#include "profiles/ProfileBlob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "console/BufferStream.h"
#include "console/VCDesc.h"
#include "console/VCDescStream.h"
#include "core/KeyedArchive.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/VBlob.h"
#include "profiles/ProfileArchive.h"
#include "profiles/VProfileXMLPeek.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFirstBufferBytes = 1024;
// Larger files could not be read back: readers refuse to inflate more.
constexpr uint64_t kMaxEmbeddedFileBytes = kVCDescMaxInflatedBytes;

// The classes a legacy-name archive may name.
const ArchiveClassAllowList kLegacyNameClasses = {"NSArray", "NSMutableArray", "NSString", "NSMutableString"};

std::optional<std::vector<uint8_t>> readWholeFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // Tested before the read, so an oversized file is never loaded. A file of exactly the limit
  // still goes in.
  if (size > kMaxEmbeddedFileBytes) {
    LogPrintf("%s is %llu bytes, too large to keep in a profile; left out\n", path.c_str(),
              static_cast<unsigned long long>(size));
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::vector<std::string> pathComponents(std::string_view id) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are dropped, so "A//B/" gives A and B. The test is <= because a trailing slash
  // leaves start equal to the size, where substr still yields an empty part.
  while (start <= id.size()) {
    size_t slash = id.find('/', start);
    std::string_view part =
        id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The file a side-file path names: inside the shared library folder for a
// leading "/", else next to the profile. Nothing when the base is missing
// or the resolved path (links followed) leaves the base folder.
std::optional<fs::path> resolveSideFile(const std::string& written, const fs::path& profileFolder) {
  fs::path base;
  std::string relative = written;
  if (!written.empty() && written[0] == '/') {
    auto library = zelo::PathFromFolderID(zelo::kFolderLibrary, std::nullopt, false, false);
    if (!library) return std::nullopt;
    base = *library;
    // All leading slashes have to go, since joining a folder with an absolute path discards the
    // folder. "//a/b" becomes "a/b"; slashes alone leave an empty path, which resolves to the base
    // folder and is refused below.
    relative =
        written.substr(written.find_first_not_of('/') == std::string::npos ? written.size()
                                                                           : written.find_first_not_of('/'));
  } else {
    base = profileFolder;
  }
  std::error_code ec;
  fs::path canonicalBase = fs::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(canonicalBase / relative, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters: with the base /a/b, the path /a/bc/x stops
  // matching at bc and is refused, while /a/b/c/x runs through the whole base. Both paths have to
  // be resolved first, or a ".." or a link could still lead out after the test.
  auto [baseEnd, _] =
      std::mismatch(canonicalBase.begin(), canonicalBase.end(), resolved.begin(), resolved.end());
  if (baseEnd != canonicalBase.end() || resolved == canonicalBase) {
    LogPrintf("Profile side file \"%s\" lies outside %s; left out of the profile\n", written.c_str(),
              canonicalBase.c_str());
    return std::nullopt;
  }
  return resolved;
}

void putFileEntry(VCDescStream& w, const std::string& role, const std::string& written,
                  const std::vector<uint8_t>& bytes) {
  if (!w.BeginDesc(0)) return;
  w.PutString(kProfileKeyFileRole, role);
  w.PutString(kProfileKeyFilePath, written);
  w.PutCompressed(kProfileKeyFileData, bytes);
  w.EndDesc(false);
}

// The top-level descriptor of a blob, checked, or nothing.
std::optional<VCDesc> topLevel(std::span<const uint8_t> blob) {
  // Room for the header and the two-byte end marker. Without this test the subtraction below would
  // wrap around for a short block.
  if (blob.size() < kProfileBlobHeaderBytes + 2) return std::nullopt;
  const uint8_t* desc = blob.data() + kProfileBlobHeaderBytes;
  uint32_t length = uint32_t(blob.size() - kProfileBlobHeaderBytes);
  // Leftover bytes after the stream are tolerated here, but another error bit rejects the blob.
  // VCDescBegin gets a bare pointer without a length, so the lookups that follow depend on this
  // check.
  if (VCDescValidate(desc, length, 65535, false) & ~uint32_t(kVCDescErrLeftover)) {
    LogPrintf("Ignoring a damaged profile blob of %zu bytes\n", blob.size());
    return std::nullopt;
  }
  return VCDescBegin(desc);
}

}  // namespace

std::optional<std::vector<uint8_t>> DiskProfileFiles::profileXML() const {
  return readWholeFile(xmlPath_);
}

std::optional<std::vector<uint8_t>> DiskProfileFiles::sideFile(const std::string& written) const {
  auto file = resolveSideFile(written, xmlPath_.parent_path());
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  return readWholeFile(*file);
}

std::optional<std::vector<uint8_t>> BundleProfileFiles::bytesOf(const std::string& key) const {
  const auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  const zelo::Data* data = it->second.asData();
  if (!data) {
    // An absent key returns silently above; only an entry of the wrong type is worth a log line.
    LogPrintf("Bundle entry \"%s\" holds no file data; left out\n", key.c_str());
    return std::nullopt;
  }
  return std::vector<uint8_t>(data->begin(), data->end());
}

std::optional<std::vector<uint8_t>> BundleProfileFiles::profileXML() const {
  return bytesOf(xmlKey_);
}

std::optional<std::vector<uint8_t>> BundleProfileFiles::sideFile(const std::string& written) const {
  if (written.empty() || written[0] == '/') return std::nullopt;
  const fs::path folder = fs::path(xmlKey_).parent_path();
  // The path is normalised as text to match the dictionary's keys: with the XML under "a/b/p.xml",
  // "../img/x.png" looks up "a/img/x.png".
  return bytesOf((folder / written).lexically_normal().generic_string());
}

uint8_t* BuildProfileBlobFromXML(const fs::path& xmlPath, VProfileXMLPeek& peek) {
  return BuildProfileBlob(DiskProfileFiles(xmlPath), peek);
}

uint8_t* BuildProfileBlob(const ProfileFileSource& files, VProfileXMLPeek& peek) {
  const bool bundle = files.fromBundle();
  // On disk a missing XML is no failure: the blob is still built, without key 4.
  std::optional<std::vector<uint8_t>> xml = files.profileXML();
  // A bundle's profile without its bytes makes no blob at all.
  if (bundle && (!xml || xml->empty())) return nullptr;
  // The stream owns its buffer until it is detached; a throw frees it.
  struct StreamRef {
    VOBufferStream* s;
    StreamRef() : s(new VOBufferStream(kFirstBufferBytes)) { s->AddRef(); }
    ~StreamRef() { s->Release(); }
  } stream;
  VOBufferStream& out = *stream.s;
  out.SetSwap(false);
  // Failed writes throw from here on, which is why the Put calls below are not tested one by one.
  out.SetThrowOnFail(true);
  out.WriteBlobHeader(kProfileBlobClass, kProfileBlobSubID, kProfileBlobVersion, 0);
  VCDescStream w(&out, false);

  // 1: the fixture ID.
  w.BeginDesc(kProfileKeyFixtureID);
  std::vector<std::string> parts = pathComponents(peek.fixtureID);
  // An ID of fewer than three components stores no strings, and components past the third are
  // dropped. A component with a non-ASCII character is left out by itself, so "A/B/C" with such a
  // C reads back as "A/B".
  if (parts.size() > 2) {
    const uint16_t keys[3] = {kProfileKeyManufacturer, kProfileKeyFixtureName, kProfileKeyOption};
    for (int i = 0; i < 3; ++i)
      if (isAscii(parts[i])) w.PutString(keys[i], parts[i]);
  }
  w.EndDesc(false);

  // 2: the modification date.
  uint32_t seconds = 0;
  if (peek.modDate) {
    // Subtracting the negative epoch adds 2082844800, so the Unix time 0 is stored as 2082844800.
    // Fractions of a second are cut off.
    double since1904 = std::trunc(peek.modDate->unixTime() - double(kProfileDateEpochUnix));
    // The detour through int64_t matters because converting a negative double straight to an
    // unsigned type is undefined. Values outside 32 bits wrap: Unix time 2212122496 is stored as
    // 0, the same as a profile without a date.
    seconds = uint32_t(uint64_t(int64_t(since1904)));
  }
  w.PutInt32(kProfileKeyModDate, seconds);

  // 4: the XML itself.
  if (xml) w.PutCompressed(kProfileKeyXML, *xml);

  // 30: the legacy names.
  w.PutCompressed(kProfileKeyLegacyNames, ArchiveLegacyNames(peek.legacyNames));

  // 12: the side files.
  std::optional<std::string> configuration;
  w.BeginDesc(kProfileKeyExtraFiles);
  for (const auto& [written, role] : peek.paths) {
    // Held back for key 17, where it is stored together with its own images. If several paths have
    // this role, the last one counts.
    if (role == "default_configuration") {
      configuration = written;
      continue;
    }
    if (!bundle && role == "icon") continue;
    auto bytes = files.sideFile(written);
    if (!bytes || (bundle && bytes->empty())) continue;
    putFileEntry(w, role, written, *bytes);
  }
  w.EndDesc(true);

  // 17: the default configuration and its images.
  if (configuration) {
    if (auto configXML = files.sideFile(*configuration)) {
      VProfileConfigXMLPeek config{std::span<const uint8_t>(*configXML)};
      if (config.IsConfiguration()) {
        w.BeginDesc(kProfileKeyConfiguration);
        w.PutCompressed(kProfileKeyConfigurationXML, *configXML);
        w.BeginDesc(kProfileKeyExtraFiles);
        for (const auto& [written, role] : config.paths) {
          // These paths go through the same source as the profile's own, so a relative one starts
          // at the profile's folder, not at the configuration's.
          auto bytes = files.sideFile(written);
          if (!bytes || (bundle && bytes->empty())) continue;
          putFileEntry(w, role, written, *bytes);
        }
        w.EndDesc(true);
        w.EndDesc(true);
      }
    }
  }

  const uint8_t end[2] = {0, 0};
  out.Write(end, 2);
  // Taken before Detach, which hands the block over and ends the stream's ownership of it.
  const uint32_t length = out.Length();
  uint8_t* block = out.Detach();
  if (!block) throw kBufferStreamAllocFailed;
  auto* header = reinterpret_cast<VBlobHeader*>(block);
  // The length is known only after the last write. LoadRawProfile sizes its VBlob from this field,
  // and LoadBlobFile compares it with the size of the file.
  header->length = length;
  StampVBlobHeader(header, length);
  return block;
}

std::string GetProfileBlobFixtureID(std::span<const uint8_t> blob) {
  auto top = topLevel(blob);
  if (!top) return "";
  VCDesc key = VCDescFindKey(*top, kProfileKeyFixtureID);
  if (!VCDescIsList(key)) return "";
  std::string id;
  for (uint16_t k : {kProfileKeyManufacturer, kProfileKeyFixtureName, kProfileKeyOption}) {
    std::string part = VCDescStdString(VCDescFindChild(key, k));
    // A component the builder left out is skipped, so the ID can have fewer than three parts;
    // callers have to count them.
    if (part.empty()) continue;
    if (!id.empty()) id += '/';
    id += part;
  }
  return id;
}

zelo::Date GetProfileBlobModDate(std::span<const uint8_t> blob) {
  auto top = topLevel(blob);
  if (!top) return zelo::Date::now();
  VCDesc key = VCDescFindKey(*top, kProfileKeyModDate);
  if (VCDescIsEnd(key)) return zelo::Date::now();
  return zelo::Date::fromUnixTime(double(kProfileDateEpochUnix) + double(VCDescInteger(key)));
}

std::vector<std::string> GetProfileBlobLegacyNames(std::span<const uint8_t> blob) {
  auto top = topLevel(blob);
  if (!top) return {};
  VCDesc key = VCDescFindKey(*top, kProfileKeyLegacyNames);
  if (VCDescIsEnd(key)) return {};
  VCDescCFDataView data = VCDescCFData(key);
  auto names = UnarchiveLegacyNames(data.Bytes());
  // A refused archive gives an empty list, which callers cannot tell from a profile without legacy
  // names.
  return names ? *names : std::vector<std::string>{};
}

std::vector<uint8_t> ArchiveLegacyNames(const std::vector<std::string>& names) {
  zelo::Array array;
  for (const std::string& n : names) array.emplace_back(n);
  auto archive = zelo::ArchivedDataFromObject(zelo::Value(std::move(array)));
  return archive ? *archive : std::vector<uint8_t>{};
}

std::optional<std::vector<std::string>> UnarchiveLegacyNames(std::span<const uint8_t> archive) {
  // Has to come before the decoding call, which would otherwise meet class names that nothing has
  // checked.
  if (!ArchiveNamesOnlyClasses(archive, kLegacyNameClasses, "Legacy names")) return std::nullopt;
  auto root = zelo::UnarchivedObjectFromData(archive);
  if (!root || !root->asArray()) {
    LogPrintf("Legacy names archive holds no array\n");
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const zelo::Value& v : *root->asArray()) {
    const std::string* s = v.asString();
    // One element that is no string discards the whole list, whereas ArchivedStrings just drops
    // such elements.
    if (!s) {
      LogPrintf("Legacy names archive holds something besides strings\n");
      return std::nullopt;
    }
    names.push_back(*s);
  }
  return names;
}

VStr255 GetFixtureKey(std::string_view fixtureID) {
  std::vector<std::string> parts = pathComponents(fixtureID);
  if (parts.size() < 3) return VStr255();
  // The joined form cannot be split again: "A-B/C/D" and "A/B-C/D" both give "A-B-C-D". Use the ID
  // where profiles must be told apart.
  std::string key = parts[0] + "-" + parts[1] + "-" + parts[2];
  return VStr255(key.c_str());
}
