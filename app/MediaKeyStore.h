#pragma once
// The media keys that open protected media, by name. They are secrets: kept
// only in a property list of their own under "<XDG config home>/ZeloPlayer/"
// (folder 0700, file 0600, replaced atomically), never in the user defaults,
// a log line or a remote write.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zelo {

class MediaKeyStore {
 public:
  static constexpr const char* kFileName = "MediaKeys.plist";

  // The store of the user's configuration folder.
  static MediaKeyStore& standard();
  explicit MediaKeyStore(std::filesystem::path file);

  // Records key under name; false (logged without the key) when it could not
  // be written, the store's earlier contents then stay as they were.
  bool store(const std::string& name, const std::string& key);
  std::optional<std::string> key(const std::string& name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace zelo
