#pragma once
// The all-settings archive of a server's content root: which files and
// folders of the root it takes, the dated copy of them into the archive
// folder, the restore of one archive over the root, and the sizes it
// reports (64-bit throughout). Plain file work on the calling thread; the
// editor's menu (ZvMixBaseUI) shows the results.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelo::settingsarchive {

namespace fs = std::filesystem;

// The entry names of a folder, newest modification first; none when there
// is no such folder or it cannot be listed.
std::optional<std::vector<std::string>> ListNewestFirst(const std::string& folder);

// The items of the root an archive takes: settings property lists (not
// "ZeloDaemon_Database.plist"), the "PixelMapping" and "plugins" folders,
// "Media_Report.txt", and the property lists directly inside "Media" and
// "Models" (not "ZeloSettings.plist"). listError: the root could not be
// listed (nothing is answered); subListError: "Media" or "Models" could not
// be listed (the rest is answered).
std::vector<fs::path> CollectSettingsItems(const fs::path& root, std::string* listError, std::string* subListError);

// The bytes below a folder, sub-folders counted down to the sixth level.
uint64_t SizeOfFolder(const fs::path& folder);

// The local time as "yyyy_MM_dd_HH_mm_ss".
std::string ArchiveStamp(std::time_t when);
// A byte count as the file viewer shows it ("512 bytes", "12 KB", "1.2 MB").
std::string ByteCountText(uint64_t bytes);

struct ArchiveResult {
  fs::path folder;
  std::vector<fs::path> copied;  // the destinations, in order
  uint64_t totalBytes = 0;
  // What stopped the archive (the root's listing, the folder, a copy).
  std::optional<std::string> error;
  // "Media" or "Models" could not be listed; the rest was copied.
  std::optional<std::string> subListError;
};
// Copies the collected items of root into archiveFolder/folderName, each at
// its path relative to root; an existing destination file stops the copy.
ArchiveResult MakeAllSettingsArchive(const fs::path& root, const fs::path& archiveFolder,
                                     const std::string& folderName);

struct RestoreResult {
  // The restore began (the begin step ran): the application relaunches.
  bool started = false;
  std::vector<std::string> restored;  // target paths
  std::optional<std::string> error;
  // The text stored for the next launch ("" when nothing was restored).
  std::string summary;
};
// Restores archive entry name of archiveFolder over root through a
// temporary copy; begin runs once the copy is ready, just before the first
// file is replaced.
RestoreResult RestoreAllSettings(const fs::path& archiveFolder, const std::string& name, const fs::path& root,
                                 const std::function<void()>& begin);

}  // namespace zelo::settingsarchive
