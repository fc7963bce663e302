#pragma once
// The user defaults: device, output and window settings that outlive a run.
//
// Each domain is one binary property list, a dictionary, at
//   $XDG_CONFIG_HOME/ZeloPlayer/<domain>.plist
// ($HOME/.config when XDG_CONFIG_HOME is unset or not absolute). Tests point
// XDG_CONFIG_HOME at a temporary folder, or make a store on an explicit path.
//
// The file is read once when the store is made (and on reload()); changes
// live in memory until synchronize() writes the whole dictionary atomically.
// When the file cannot be read or is not a dictionary property list, the
// store logs it, keeps what it held before (nothing, at start), and at the
// next synchronize() first moves the unreadable file aside to
// "<name>.unreadable" so it is never lost.
//
// Every member is safe to call from any thread (one mutex).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Value.h"

namespace zelo {

class UserDefaults {
 public:
  static constexpr std::string_view kStandardDomain = "ZeloPlayer";

  // The store of kStandardDomain, made on first use.
  static UserDefaults& standard();
  // "$XDG_CONFIG_HOME/ZeloPlayer", else "$HOME/.config/ZeloPlayer".
  static std::filesystem::path configFolder();
  static std::filesystem::path pathForDomain(std::string_view domain);

  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A copy of the value for key; null when there is none.
  Value value(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Sets key; a null value removes it.
  void set(std::string_view key, Value value);
  void remove(std::string_view key);
  Dictionary snapshot() const;

  // Typed reads. Numbers convert among themselves (Value's rules) and a
  // string is parsed as a number ("1", "2.5") or a boolean ("YES", "true",
  // "1"); anything else gives the fallback.
  bool boolValue(std::string_view key, bool fallback = false) const;
  std::int64_t intValue(std::string_view key, std::int64_t fallback = 0) const;
  double doubleValue(std::string_view key, double fallback = 0) const;
  // Strings only.
  std::string stringValue(std::string_view key, std::string_view fallback = {}) const;
  // Empty when missing or of another type.
  Data dataValue(std::string_view key) const;
  Dictionary dictionaryValue(std::string_view key) const;
  Array arrayValue(std::string_view key) const;

  // Writes the defaults when they changed since the last read or write.
  // False (logged) when writing failed; the changes stay in memory.
  bool synchronize();
  // Reads the file again, dropping unsaved changes; on failure keeps the
  // values held and returns false (logged).
  bool reload();

 private:
  bool loadLocked();
  const Value* findLocked(std::string_view key) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  Value values_{Dictionary{}};
  bool dirty_ = false;
  // The file on disk could not be read; keep it aside before replacing it.
  bool fileUnreadable_ = false;
};

}  // namespace zelo
