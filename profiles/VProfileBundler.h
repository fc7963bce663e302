#pragma once
// Profile bundles ("VProf"): one file carrying a folder tree of profile
// sources (profile XML "VCtrl", quick-patch templates "VQpat", configuration
// files, images, models) with their file attributes, a bill of materials and
// an XHTML preview header. The bundler packs folder trees into bundles,
// unpacks and lists them, and imports them as the console profile blobs
// ("VPBin") and templates the profile store loads.
//
// File layout, all 32-bit fields little-endian: "PrfB", 1, 8 zero bytes,
// then blocks of tag, length and bytes: 100 the preview (UTF-8), 102 the
// bill of materials and 101 the file dictionary (keyed archives packed with
// core's compress), then tag 0. Bundles are outside input: blocks are
// bounded by the file, archives are read with the built-in classes only,
// and unpacking writes nothing outside its target folder.
//
// A service on its caller's thread; a bundler keeps only its options and the
// last bundle path. Command-line messages go to the log file (when it
// exists) and, when verbose or for errors, standard output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

class VProfileXMLPeek;

class VProfileBundler {
 public:
  static constexpr const char* kFileAttributesKey = "com.tolvane.profilebundler.fileattributes";
  static constexpr const char* kSubdirectoriesKey = "com.tolvane.profilebundler.subdirectories";
  static constexpr const char* kBomKey = "com.tolvane.profilebundler.bom";
  static constexpr const char* kProfilePathDictionaryKey = "com.tolvane.profilebundler.profilePathDictionary";
  static constexpr const char* kProfileModDateKey = "com.tolvane.profilebundler.profileModDate";
  static constexpr uint32_t kPreviewTag = 100;
  static constexpr uint32_t kFilesTag = 101;
  static constexpr uint32_t kBomTag = 102;

  // ---- class operations: a new bundler with the options for each call
  static bool bundlePath(const std::string& source, const std::string& destination,
                         const zelo::Value& options);
  static bool unbundlePath(const std::string& bundle, const std::string& destination,
                           const zelo::Value& options);
  static std::optional<zelo::Dictionary> dictionaryFromBundle(const std::string& bundle);
  static std::optional<zelo::Dictionary> bomFromBundle(const std::string& bundle);

  VProfileBundler() = default;
  // Options: "exclude" (array of patterns), "comment", "user", "name", "log",
  // "verbose", "update", "non-recursive", "command-line", "touch".
  explicit VProfileBundler(const zelo::Value& options) { setOptions(options); }
  void setOptions(const zelo::Value& options);
  void setUpdate(bool update) { update_ = update; }
  const std::string& getDestinationPath() const { return destinationPath_; }

  // ---- bundling
  // Every folder below source that holds a profile XML becomes one bundle in
  // destination (created when missing); a folder with one is packed whole.
  bool bundleDirectories(const std::string& source, const std::string& destination = {});
  // One folder (or file) into one bundle; true when the bundle was written.
  bool bundleDirectory(const std::string& source, const std::string& destination = {});
  // The file dictionary of a folder tree, or of a single file; nothing when
  // the path is neither.
  std::optional<zelo::Dictionary> fileDictionaryFromPath(const std::string& path);
  // The bundle's bytes written atomically; false (an earlier bundle kept)
  // when they cannot be.
  bool writeBundleWithData(const std::string& path, const std::string& name, const zelo::Dictionary& files,
                           const std::vector<uint8_t>& packedFiles);
  // The bytes of a bundle file from the file dictionary.
  std::optional<std::vector<uint8_t>> bundleBytes(const std::string& name, const zelo::Dictionary& files,
                                                  const std::vector<uint8_t>& packedFiles) const;
  // Where bundling source puts its bundle.
  std::string createDestinationPath(const std::string& destination, const std::string& source) const;
  // name.ext -> name_1.ext, name_9.ext -> name_10.ext, until no file is there.
  static std::string appendNumberToFilename(const std::string& path);
  static zelo::Dictionary setModDateToCurrent(const zelo::Dictionary& attributes);

  // ---- reading
  // The bytes of block 101 or 102; empty when the file is no bundle or lacks it.
  static std::vector<uint8_t> findDictionary(const std::string& bundle) {
    return findBlock(bundle, kFilesTag);
  }
  static std::vector<uint8_t> findBomDictionary(const std::string& bundle) {
    return findBlock(bundle, kBomTag);
  }
  static std::vector<uint8_t> findBlock(const std::string& bundle, uint32_t tag);
  // Blocks unpacked and unarchived; nothing (logged) when that fails.
  static std::optional<zelo::Dictionary> fileDictionaryFromArchive(const std::string& bundle);
  static std::optional<zelo::Dictionary> bomDictionaryFromArchive(const std::string& bundle);

  // ---- unpacking and listing
  // Into destination + the bundle's name (beside the bundle without one).
  bool unbundleDirectory(const std::string& bundle, const std::string& destination = {});
  // Files and folders of the dictionary below folder; keys that would leave
  // it are logged and skipped.
  void writeFileDictionary(const zelo::Dictionary& files, const std::string& folder);
  std::string listBundleContents(const std::string& bundle);

  // ---- import into the profile store's files
  // Every bundle below source into destination (created when missing).
  bool importProfileBundles(const std::string& source, const std::string& destination);
  // False when the bundle cannot be read or there is no destination.
  bool importProfileBundle(const std::string& bundle, const std::string& destination);
  // False when the bytes under key are no usable profile; true otherwise,
  // whether or not a blob file was written.
  bool writeBinaryProfileAt(const std::string& destination, const std::string& key,
                            const zelo::Dictionary& files);
  // The console profile blob of the profile under key (free() it), or null.
  uint8_t* buildBlobFromBundleKey(const std::string& key, VProfileXMLPeek& peek,
                                  const zelo::Dictionary& files);

  // Appends the message (format with text for its "%@") to the log file,
  // when one exists at the "log" option's path.
  void log(const std::string& format, const std::string& text = {}) const;

 private:
  // Command-line messages: the log file always, standard output when verbose or error.
  void message(const char* format, const std::string& path, bool error = false) const;
  bool isExcluded(const std::string& relativePath) const;

  std::vector<std::string> excludedFileTypes_;
  std::string comment_, user_, name_, logFilePath_;
  std::string destinationPath_;
  bool verbose_ = false, update_ = false, nonRecursive_ = false, commandLineMode_ = false, touch_ = false;
};

// "LIKE" matching of a whole text: "*" any run of characters ("/" too), "?"
// one character, everything else literal; case counts.
bool ProfileBundlerPatternMatches(const std::string& pattern, const std::string& text);
