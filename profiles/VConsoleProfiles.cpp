/*
 * Keeps the console's store of fixture profiles, filled from a folder of packed blobs and a folder
 * of raw XML, and finds them by ID, key, legacy name or index. Reload empties the store, then
 * walks the built-in folder and after it the raw one, so that a raw profile can replace a built-in
 * one with the same ID. The fixture IDs, keys, blobs and profile objects lie in parallel vectors
 * that share one index and must grow and shrink together. A VProfile is made from its blob only
 * when it is first asked for. Quick patches and legacy names have maps of their own.
 */
#include "profiles/VConsoleProfiles.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "console/VCDesc.h"
#include "console/VElementTree.h"
#include "console/VLog.h"
#include "core/LogPrintf.h"
#include "core/MacRoman.h"
#include "core/StringPaths.h"
#include "core/UserDefaults.h"
#include "core/VBlob.h"
#include "profiles/ProfileBlob.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfileConversion.h"
#include "profiles/VProfileXMLPeek.h"

namespace fs = std::filesystem;

namespace {

// Raw files are known in the stored dates by their path from this name on. Changing it would
// orphan the dates already stored.
constexpr const char* kRawFolderName = "Raw-Profiles";
constexpr const char* kProfileDatesKey = "profileDates";
constexpr uint32_t kMaxDescKey = 65535;

RefPtr<VPatchProfiles>& sharedPatch() {
  static RefPtr<VPatchProfiles> p;
  return p;
}
RefPtr<VConsoleProfiles>& sharedStore() {
  static RefPtr<VConsoleProfiles> s;
  return s;
}

// Splits like pathComponents in ProfileBlob.cpp, empty parts dropped. The two have to agree,
// because IDs packed there are counted and joined into keys here.
std::vector<std::string> components(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= id.size()) {
    size_t slash = id.find('/', start);
    std::string part = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Always in UTC and whole seconds, so Unix time 0 gives "1970-01-01 00:00:00 +0000". walk compares
// this text with the stored one, so a change of format would make each raw file with a stored date
// look updated.
std::string dateText(const zelo::Date& d) {
  const std::time_t t = static_cast<std::time_t>(d.unixTime());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// Found without regard to case, as console strings compare.
bool containsNoCase(const std::string& text, const char* pattern) {
  const VStr255 s(text.c_str());
  return s.Find(pattern, int(std::strlen(pattern))) > 0;
}

std::optional<std::vector<uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

RefPtr<VConsoleProfiles> VConsoleProfiles::Shared() {
  if (!sharedStore()) CreateShared();
  return sharedStore();
}

void VConsoleProfiles::CreateShared() {
  // The patch profiles come first because the store's constructor takes a pointer to them.
  sharedPatch() = RefPtr<VPatchProfiles>(new VPatchProfiles);
  sharedStore() = RefPtr<VConsoleProfiles>(new VConsoleProfiles(sharedPatch().get()));
}

RefPtr<VPatchProfiles> VConsoleProfiles::SharedPatchProfiles() {
  // Does not create anything: the pointer is empty until Shared or CreateShared has run.
  return sharedPatch();
}

VConsoleProfiles::VConsoleProfiles(VPatchProfiles* patch) : patch_(patch) {
  // Constructing a store already scans the folders on disk.
  Reload(false);
}

VConsoleProfiles::~VConsoleProfiles() {
  clear();
}

void VConsoleProfiles::clear() {
  legacyNameTable_.clear();
  fixtureIDs_.clear();
  quickPatches_.clear();
  fixtureKeys_.clear();
  updatedProfileDates_.clear();
  // Gives back the reference that append or LoadRawProfile took on each blob. This must happen
  // before the vector is emptied, since the raw pointers do not release themselves.
  for (VBlob* b : blobs_) b->Release();
  blobs_.clear();
  profiles_.clear();
}

void VConsoleProfiles::Reload(bool force) {
  std::optional<fs::path> builtIn, raw;
  if (auto p = zelo::PathFromFolderID(zelo::kFolderBuiltInProfiles, std::nullopt, false, false)) builtIn = *p;
  if (auto p = zelo::PathFromFolderID(zelo::kFolderRawProfiles, std::nullopt, false, false)) raw = *p;
  Reload(force, builtIn, raw, zelo::UserDefaults::standard());
}

void VConsoleProfiles::Reload(bool force, const std::optional<fs::path>& builtInFolder,
                              const std::optional<fs::path>& rawFolder, zelo::UserDefaults& defaults) {
  clear();
  std::error_code ec;
  // Goes first so that its IDs are present when raw profiles are compared with them. Stored dates
  // are read for raw files only, hence the empty value here.
  if (builtInFolder && fs::is_directory(*builtInFolder, ec))
    walk(*builtInFolder, false, force, zelo::Value());
  if (rawFolder && fs::is_directory(*rawFolder, ec))
    walk(*rawFolder, true, force, defaults.value(kProfileDatesKey));
}

void VConsoleProfiles::walk(const fs::path& folder, bool raw, bool force, const zelo::Value& profileDates) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  // Calls in the body also write to ec, but increment sets it anew before the test, so only a
  // failed step ends the walk.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string relative = fs::relative(path, folder, ec).string();
    if (!zelo::IsNormalFileOrFolder(relative)) {
      // Without this the walk would still descend into the rejected folder; continue skips just
      // the folder's own entry.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    const std::string extension = path.extension().string();
    if (!raw) {
      if (extension == ".VPBin")
        LoadBlobFile(path);
      else if (extension == ".VQpat")
        LoadQuickPatchFile(path);
      continue;
    }
    if (extension != ".VCtrl" && extension != ".VQpat") continue;
    bool changed = false;
    const std::string full = path.string();
    const size_t at = full.find(kRawFolderName);
    if (at != std::string::npos) {
      // For "/x/Raw-Profiles/A/b.VCtrl" the key is "Raw-Profiles/A/b.VCtrl", so stored dates stay
      // valid when the parent folder moves.
      const std::string key = full.substr(at);
      std::string date;
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0)
        date = dateText(zelo::Date::fromUnixTime(double(st.st_mtim.tv_sec)));
      const zelo::Value* stored = profileDates.find(key);
      // A file with no stored date counts as changed. One whose stat fails has an empty date and
      // does not.
      if (!date.empty() && (!stored || stored->stringValue() != date)) {
        // The first change copies all stored dates, so the map ends up as a complete set and not
        // just the differences. It stays empty when nothing changed. The walk itself writes
        // nothing to the defaults.
        if (updatedProfileDates_.empty() && profileDates.isDictionary())
          for (const auto& [k, v] : *profileDates.asDictionary()) updatedProfileDates_[k] = v.stringValue();
        updatedProfileDates_[key] = date;
        LogPrintf("Profile Updated for file %s, date %s\n", key.c_str(), date.c_str());
        changed = true;
      }
    }
    if (extension == ".VCtrl")
      LoadRawProfile(path, force || changed);
    else
      LoadQuickPatchFile(path);
  }
}

int VConsoleProfiles::indexOfID(const std::string& id) const {
  for (size_t i = 0; i < fixtureIDs_.size(); ++i)
    if (fixtureIDs_[i] == id) return int(i);
  return -1;
}

void VConsoleProfiles::append(const std::string& id, const std::string& key, VBlob* blob) {
  // Matched by the Release in clear, or in LoadRawProfile when the blob is replaced.
  blob->Retain();
  fixtureKeys_.push_back(key);
  blobs_.push_back(blob);
  // An empty slot keeps the indexes aligned; ProfileAtIndex fills it on demand.
  profiles_.emplace_back();
  fixtureIDs_.push_back(id);
}

void VConsoleProfiles::LoadBlobFile(const fs::path& path) {
  auto bytes = readFile(path);
  if (!bytes || bytes->size() <= kVBlobHeaderBytes) return;
  const std::string name = path.string();
  VBlobHeader header;
  // Copied out, so the fields can be read without relying on the alignment of the byte vector.
  std::memcpy(&header, bytes->data(), sizeof header);
  // A header that does not fit its file, or a damaged stream, would make
  // every later reader run past the block.
  if (header.classID != kProfileBlobClass || header.subID != kProfileBlobSubID ||
      header.version != kProfileBlobVersion || header.length != bytes->size() ||
      VCDescValidate(bytes->data() + kVBlobHeaderBytes, header.length - kVBlobHeaderBytes, kMaxDescKey,
                     false) != 0) {
    LogPrintf("Error loading a Console Profile Blob From File: %s\n", name.c_str());
    return;
  }
  const std::string id = GetProfileBlobFixtureID(*bytes);
  const auto parts = components(id);
  // The builder leaves out components that are not ASCII, so a packed profile can arrive here with
  // fewer than three parts. Such a profile has no usable key.
  if (parts.size() != 3) {
    LogPrintf("Error loading a Console Profile Blob From File: %s Bad Fixture ID: %s\n", name.c_str(),
              id.c_str());
    return;
  }
  // Among packed files the first one loaded wins, unlike raw profiles, which may replace an entry.
  if (indexOfID(id) >= 0) {
    LogPrintf("Error loading a Console Profile Blob From File: %s Duplicate Fixture\n", name.c_str());
    return;
  }
  // The blob needs a malloc'd block of its own, as the builder also produces; the vector's memory
  // cannot be handed over.
  auto* block = static_cast<uint8_t*>(std::malloc(bytes->size()));
  if (!block) return;
  std::memcpy(block, bytes->data(), bytes->size());
  auto* blob = new VBlob(block, bytes->size());
  append(id, parts[0] + "-" + parts[1] + "-" + parts[2], blob);
  for (const std::string& legacy : GetProfileBlobLegacyNames(*bytes)) legacyNameTable_[legacy] = id;
}

void VConsoleProfiles::LoadQuickPatchFile(const fs::path& path) {
  auto q = VQuickPatch::QuickPatchFromPath(path);
  // QuickPatchFor looks for "manufacturer-fixture", so only a patch whose name has that form is
  // found. A later file with the same name replaces the earlier one, which lets raw patches
  // override built-in ones.
  quickPatches_[q->Name()] = q;
}

void VConsoleProfiles::LoadRawProfile(const fs::path& path, bool force) {
  VProfileXMLPeek peek{path};
  peek.Parse();
  if (!peek.IsProfile()) return;
  const int existing = indexOfID(peek.fixtureID);
  if (existing >= 0 && !force) {
    VBlob* stored = blobs_[existing];
    const zelo::Date storedDate = GetProfileBlobModDate({stored->Data(), stored->Length()});
    const zelo::Date peekDate = peek.modDate.value_or(zelo::Date{});
    // Compared in whole seconds since 1904, the form the blob stores, so a fraction in the XML's
    // date does not count. The test is for equality: a raw profile with an older date also
    // replaces the stored one.
    if (uint32_t(storedDate.unixTime() - double(kProfileDateEpochUnix)) ==
        uint32_t(peekDate.unixTime() - double(kProfileDateEpochUnix)))
      return;  // the stored profile is current
    LogPrintf("Raw Profile: %s  force %s mod Date: %s  replacing console Profile: %s  mod Date: %s\n",
              peek.fixtureID.c_str(), "false;", dateText(peekDate).c_str(),
              GetProfileBlobFixtureID({stored->Data(), stored->Length()}).c_str(),
              dateText(storedDate).c_str());
  }
  const auto parts = components(peek.fixtureID);
  // More than three components are accepted: the entry keeps the full ID, while its key uses the
  // first three.
  if (parts.size() < 3) return;
  uint8_t* block = nullptr;
  try {
    // Never null here, since only a bundle source can give no block. If the builder throws, an
    // entry already stored under this ID stays in use.
    block = BuildProfileBlobFromXML(path, peek);
  } catch (int) {
    LogPrintf("Raw Profile %s could not be packed\n", path.c_str());
    return;
  }
  auto* blob = new VBlob(block, reinterpret_cast<const VBlobHeader*>(block)->length);
  if (existing >= 0) {
    blob->Retain();
    blobs_[existing]->Release();
    blobs_[existing] = blob;
    // Drops the profile made from the old blob, so the next ProfileAtIndex builds one from the new
    // blob. ID, key and index stay as they were.
    profiles_[existing] = RefPtr<VProfile>();
  } else {
    append(peek.fixtureID, parts[0] + "-" + parts[1] + "-" + parts[2], blob);
  }
  // Names are only added or redirected. Those that came with a replaced blob stay in the table and
  // still lead to the same ID.
  for (const std::string& legacy : peek.legacyNames) legacyNameTable_[legacy] = peek.fixtureID;
}

RefPtr<VProfile> VConsoleProfiles::ProfileAtIndex(uint32_t index) {
  // The empty result past the end is also what stops the loop in DumpProfiles.
  if (index >= blobs_.size()) return {};
  // If the constructor throws, the slot stays empty and the next call tries again.
  if (!profiles_[index]) profiles_[index] = RefPtr<VProfile>(new VProfile(blobs_[index]));
  return profiles_[index];
}

RefPtr<VProfile> VConsoleProfiles::ProfileForFixtureID(std::string_view id, int mode) {
  if (mode == kAskPatchFirst && patch_)
    if (auto p = patch_->FindByName(id)) return p;
  const std::string text(id);
  int index = indexOfID(text);
  // Keys are tried only after no ID has matched. When two profiles share a key, the one loaded
  // first is returned.
  if (index < 0)
    for (size_t i = 0; i < fixtureKeys_.size() && index < 0; ++i)
      if (fixtureKeys_[i] == text) index = int(i);
  return index < 0 ? RefPtr<VProfile>() : ProfileAtIndex(uint32_t(index));
}

RefPtr<VProfile> VConsoleProfiles::ProfileForFixtureIDString(const VStr255& id, int mode) {
  // Console strings are Mac Roman while the stored IDs are UTF-8, so the text is converted before
  // it is compared.
  return ProfileForFixtureID(MacRomanToUtf8(id.View()), mode);
}

RefPtr<VProfile> VConsoleProfiles::ProfileForLegacyName(const std::string& name) {
  auto it = legacyNameTable_.find(name);
  return it == legacyNameTable_.end() ? RefPtr<VProfile>() : ProfileForFixtureID(it->second, kAskPatchFirst);
}

std::string VConsoleProfiles::FixtureIDAtIndex(uint32_t index) const {
  return index < fixtureIDs_.size() ? fixtureIDs_[index] : "";
}

VStr255 VConsoleProfiles::FixtureKeyAtIndex(uint32_t index) const {
  return index < fixtureKeys_.size() ? VStr255(AsciiText(fixtureKeys_[index]).c_str()) : VStr255();
}

std::shared_ptr<VQuickPatch> VConsoleProfiles::QuickPatchFor(const std::string& manufacturer,
                                                             const std::string& fixture) const {
  auto it = quickPatches_.find(manufacturer + "-" + fixture);
  // An unknown name gets the default patch object instead of an empty pointer;
  // QuickPatchDeviceForFixtureID calls Empty() on the result without a null test.
  return it == quickPatches_.end() ? VQuickPatch::QuickPatch() : it->second;
}

std::shared_ptr<VQuickPatch> VConsoleProfiles::QuickPatchForFixtureID(const std::string& id) const {
  const auto parts = components(id);
  if (parts.size() != 3) return VQuickPatch::QuickPatch();
  return QuickPatchFor(parts[0], parts[1]);
}

std::shared_ptr<VQuickPatchDevice> VConsoleProfiles::QuickPatchDeviceForFixtureID(
    const std::string& id) const {
  const auto parts = components(id);
  if (parts.size() != 3) return VQuickPatchDevice::Device();
  auto q = QuickPatchFor(parts[0], parts[1]);
  // The ID "A/B/C" looks up the quick patch "A-B" and in it the device "C".
  return q->Empty() ? VQuickPatchDevice::Device() : q->DeviceWithName(parts[2]);
}

void VConsoleProfiles::DumpProfiles(const char* title, bool withConversions) {
  VLog(0, title ? title : "");
  for (uint32_t i = 0;; ++i) {
    RefPtr<VProfile> p;
    try {
      p = ProfileAtIndex(i);
    } catch (const VProfileError&) {
      // Goes on with the next index, so one unreadable profile does not end the listing. The loop
      // still ends, because an index past the last blob returns empty and builds nothing.
      continue;
    }
    if (!p) break;
    const std::string line =
        "\xE2\x80\xA2 Profile with mod date: " + std::string(p->GetModDateString().View()) +
        "  Name: " + std::string(p->GetFixtureKey().View());
    VLog(0, line.c_str());
    if (withConversions && containsNoCase(line, "Conventional")) tryConversions(i, p.get());
  }
}

void VConsoleProfiles::tryConversions(uint32_t destination, VProfile* dest) {
  for (uint32_t j = 1; j < ProfileCount(); ++j) {
    if (j == destination) continue;
    RefPtr<VProfile> source;
    try {
      source = ProfileAtIndex(j);
    } catch (const VProfileError&) {
      continue;
    }
    // Only profiles with "Smoke" in their key serve as sources. Looking for them builds and keeps
    // the VProfile of each index visited.
    if (!source || !containsNoCase(std::string(source->GetFixtureKey().View()), "Smoke")) continue;
    VProfileConversionSpec spec(source.get(), dest);
  }
}

int VConsoleProfiles::LoadCompoundDevice(const VStr255& name) const {
  (void)GetCompoundDeviceProfiles(name);
  return 0;
}
