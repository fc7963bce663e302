#pragma once
// The console profile blob: one malloc'd block, a 24-byte VBlobHeader
// (class 189, sub ID 0, version 1) and a descriptor stream ended by the end
// marker. Top-level keys, in the order the builder writes them:
//   1  list: 27 manufacturer, 28 fixture name, 29 option (strings)
//   2  UInt32: modification date, seconds since 1904-01-01 00:00:00 UTC
//   4  the profile XML file (compressed, or raw when that is not smaller)
//   30 keyed archive of the legacy names (an array of strings)
//   12 list of unkeyed lists: 16 role, 13 path as written, 14 file bytes
//   17 list: 18 the default configuration XML, 12 its images as above
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/VString.h"
#include "core/Value.h"

class VProfileXMLPeek;

constexpr uint16_t kProfileBlobClass = 189;
constexpr uint16_t kProfileBlobSubID = 0;
constexpr uint16_t kProfileBlobVersion = 1;
constexpr uint32_t kProfileBlobHeaderBytes = 24;
// Unix time of 1904-01-01 00:00:00 UTC, the epoch of stored dates.
constexpr int64_t kProfileDateEpochUnix = -2082844800;

enum : uint16_t {
  kProfileKeyFixtureID = 1,
  kProfileKeyModDate = 2,
  kProfileKeyXML = 4,
  kProfileKeyExtraFiles = 12,
  kProfileKeyFileRole = 16,
  kProfileKeyFilePath = 13,
  kProfileKeyFileData = 14,
  kProfileKeyConfiguration = 17,
  kProfileKeyConfigurationXML = 18,
  kProfileKeyManufacturer = 27,
  kProfileKeyFixtureName = 28,
  kProfileKeyOption = 29,
  kProfileKeyLegacyNames = 30,
  // Keys that only VProfile reads.
  kProfileKeyHeaderSection = 5,
  kProfileKeyPhysicalSection = 6,
  kProfileKeyLabelSection = 7,
  kProfileKeyColorPalettes = 8,
  kProfileKeyBeamPalettes = 9,
  kProfileKeyKeyedPairs = 10,
  kProfileKeyUnusedInShow = 19,
  kProfileKeyLabelSection2 = 25,
  kProfileKeyRawLabelTable = 26,
};

// Where the builder takes a profile's files from: the disk (the profile's
// folder, or the Library folder for a path with a leading "/"), or the file
// dictionary of a profile bundle.
class ProfileFileSource {
 public:
  virtual ~ProfileFileSource() = default;
  // The profile XML itself (key 4); nothing when it cannot be had.
  virtual std::optional<std::vector<uint8_t>> profileXML() const = 0;
  // A side file as the profile (or its configuration) writes its path;
  // nothing when there is no such file.
  virtual std::optional<std::vector<uint8_t>> sideFile(const std::string& written) const = 0;
  // A bundle's files: no blob without the XML, every role kept (icons too),
  // empty files left out. The disk: icons left out.
  virtual bool fromBundle() const = 0;
};

// Files on disk. Side files that are no regular file, cannot be read, or
// whose path (links followed) leaves its base folder are left out.
class DiskProfileFiles : public ProfileFileSource {
 public:
  explicit DiskProfileFiles(std::filesystem::path xmlPath) : xmlPath_(std::move(xmlPath)) {}
  std::optional<std::vector<uint8_t>> profileXML() const override;
  std::optional<std::vector<uint8_t>> sideFile(const std::string& written) const override;
  bool fromBundle() const override { return false; }

 private:
  std::filesystem::path xmlPath_;
};

// The file dictionary of a bundle: the XML is the bytes under xmlKey (a path
// relative to the bundle's root), side files the bytes under xmlKey's folder
// joined with the path as written (normalised); a path with a leading "/"
// names no file of a bundle. Entries that are not data count as missing.
class BundleProfileFiles : public ProfileFileSource {
 public:
  BundleProfileFiles(const zelo::Dictionary& files, std::string xmlKey)
      : files_(files), xmlKey_(std::move(xmlKey)) {}
  std::optional<std::vector<uint8_t>> profileXML() const override;
  std::optional<std::vector<uint8_t>> sideFile(const std::string& written) const override;
  bool fromBundle() const override { return true; }

 private:
  std::optional<std::vector<uint8_t>> bytesOf(const std::string& key) const;
  const zelo::Dictionary& files_;
  std::string xmlKey_;
};

// Builds the blob of a profile from its parsed peek and its files. The
// caller owns the block (free it with free(), or hand it to a VBlob).
// Null only for a bundle source without the XML's bytes. Throws the
// stream's error (1001) when memory runs out.
uint8_t* BuildProfileBlob(const ProfileFileSource& files, VProfileXMLPeek& peek);
// The same over the files on disk.
uint8_t* BuildProfileBlobFromXML(const std::filesystem::path& xmlPath, VProfileXMLPeek& peek);

// The readers look at the top level only, over a blob of `blob.size()`
// bytes that is checked first (a damaged blob reads as the defaults).
// "" when key 1 is absent or not a list.
std::string GetProfileBlobFixtureID(std::span<const uint8_t> blob);
// The stored date; now when key 2 is absent.
zelo::Date GetProfileBlobModDate(std::span<const uint8_t> blob);
// The legacy names; empty when key 30 is absent or is no archive of strings.
std::vector<std::string> GetProfileBlobLegacyNames(std::span<const uint8_t> blob);

// Keyed archives of profile data: the archive of an array of strings, and
// the strings of one (nothing, logged, when it names any class besides the
// array and string classes or its root is not an array of strings).
std::vector<uint8_t> ArchiveLegacyNames(const std::vector<std::string>& names);
std::optional<std::vector<std::string>> UnarchiveLegacyNames(std::span<const uint8_t> archive);

// The fixture key of a fixture ID: its first three components joined by
// "-"; empty when it has fewer than three.
VStr255 GetFixtureKey(std::string_view fixtureID);
