#pragma once
// The server's image-remap data for drawing: ZeloMultiscreenDataSource loads
// "MultiScreenData.plist" of the support folder (or writes the default data
// when the file gives none), collects the edits a remote editor sends in an
// edit log, applies them once per frame, saves after edits with dated
// backups, and lets go of the data before a media scan so that it is read
// afresh afterwards.
//
// One shared instance per process, made by the render core on demand (the
// wiring registers it, see ImageRemapWiring.h). It takes no lock: every call,
// AddRemoteRemapEdit and RemapInfoForKey included, runs on the render thread
// or under RenderLock, and the drawing reads the data there between them.
//
// The data is handed out as a shared, read-only tree: a drawing instance
// keeps what it loaded while the source copies the tree before changing it
// (copy on write), so a reader's tree never changes under it.
//
// Edits come from the network. An edit whose result would break the data's
// shape (RemapData.h, CheckRemapEntry) is refused with a log line, the tree
// and the file unchanged; a kitchen sink is unpacked through core's capped
// decompress.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Value.h"

namespace zelo {

inline constexpr const char* kRemapBackupFolderPref = "image_remap_backup_folder";
inline constexpr const char* kRemapDefaultBackupFolder = "/Applications/Zelo/archive/Image Remap Backups";
inline constexpr double kRemapBackupIntervalSeconds = 60;
inline constexpr size_t kRemapBackupsKept = 60;
inline constexpr size_t kKitchenSinkMinBytes = 29;

class ZeloMultiscreenDataSource {
 public:
  ZeloMultiscreenDataSource();
  ~ZeloMultiscreenDataSource();
  ZeloMultiscreenDataSource(const ZeloMultiscreenDataSource&) = delete;
  ZeloMultiscreenDataSource& operator=(const ZeloMultiscreenDataSource&) = delete;

  // The shared instance (null until the render core made one). setShared
  // is the wiring's and the tests'.
  static ZeloMultiscreenDataSource* shared();
  static void setShared(ZeloMultiscreenDataSource* source);

  // A given path makes the path valid, none invalid.
  void setPathToFile(std::optional<std::string> path);
  const std::string& pathToFile() const { return path_; }
  bool pathValid() const { return pathValid_; }

  // The whole top-level data, loading it first when there is none: read
  // from the file, or the default data written to it ("saving default image
  // remapping data\n", level 2) when the file gives no dictionary. Raises
  // the version at every load.
  std::shared_ptr<const Value> configurations();
  int32_t dictVersion() const { return dictVersion_; }
  // Whether there are edits to apply or save.
  bool dirty() const { return dirty_ != 0; }
  // The data as it is (none while not loaded), and its replacement.
  std::shared_ptr<const Value> dict() const { return dict_; }
  void setDict(std::shared_ptr<Value> dict);

  // Appends an edit message to the log and marks the source dirty.
  void addEdit(Value edit);
  // Applies the edit log, then saves.
  void finalise();
  // Writes the data (when dirty, loaded and with a valid path) and, with
  // backups on, a dated backup at most once a minute.
  void save();
  // Applies and saves what is pending, writes a "_rescan" backup, drops the
  // data and the log.
  void prepareForMediaScan();

  int32_t lastEdit() const { return lastEdit_; }
  void setLastEdit(int32_t number) { lastEdit_ = number; }
  size_t pendingEdits() const { return edits_.size(); }

  // Seconds since 2001-01-01 UTC: the edit time, the backup minute and the
  // backup names (tests move it on).
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // The time of the last save backup is process-wide; tests forget it.
  static void forgetLastBackupForTesting();

 private:
  enum class Applied { kDone, kEndPass };
  Applied apply(const Value& edit);
  Value& mutableDict();
  void writeBackup(const std::string& suffix, bool prune);
  double now() const;

  std::shared_ptr<Value> dict_;
  std::vector<Value> edits_;
  std::string path_;
  int32_t dictVersion_ = 0;
  double dirty_ = 0;
  int32_t lastEdit_ = 0;
  bool pathValid_ = false;
  std::function<double()> clock_;
};

// Hands an edit message to the shared instance (nothing without one).
void AddRemoteRemapEdit(Value edit);
// The answer to an editor's retrieval "c,s": "0,0" the top level with
// "configurations" the number of configurations and "__object_count" the
// number of pieces to come; "c,0" configuration c (1-based) with "screens"
// its number of screens; "c,s" screen s of it; otherwise empty. Without a
// shared instance the render core is asked for one and the answer is empty.
Value RemapInfoForKey(std::string_view key);

// The backup folder: the preference "image_remap_backup_folder", else its
// default.
std::string RemapBackupFolder();

}  // namespace zelo
