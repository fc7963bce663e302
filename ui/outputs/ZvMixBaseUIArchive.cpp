// The gear menu's two archives: snapshots of the mixes configuration (saved
// by the model, restored here as one undo step) and the all-settings
// archive of the content root (SettingsArchive.h), whose restore ends in a
// relaunch. The folders come from ZvOutputsIFDEFs; without them the items
// do nothing.
#include <ctime>
#include <filesystem>

#include "app/AppServices.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/SettingsArchive.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/DesktopService.h"

namespace zelo {

namespace {

namespace fs = std::filesystem;

// The restore's summary is stored under this key just before the relaunch, so the text outlives
// the process that wrote it.
constexpr const char* kRestoredSettingsKey = "RestoredSettingsFromArchive";

// Selects the first entry of the listing inside its folder. A missing or empty listing, or an
// empty folder path, does nothing.
void Reveal(const std::optional<std::vector<std::string>>& listing, const std::string& folder) {
  if (!listing || listing->empty() || folder.empty()) return;
  CurrentDesktopService().revealInFileViewer({(fs::path(folder) / listing->front()).string()});
}

}  // namespace

// The tag picks the action. The title matters only to the two restores, 779 and 781, where it
// names the archive to read.
void ZvMixBaseUI::archiveAction(int tag, const std::string& title) {
  MixRectangles& model = MixRectangles::shared();
  std::string folder;
  switch (tag) {
    case 777:
      // The model re-reads its own form, then writes the snapshot.
      model.configureWithDictionary(model.rebuildDict());
      // True is passed when an archive is wanted; the restore under 779 passes false for its plain
      // save.
      model.saveToDisk(true);
      return;
    case 778:
      // The folder is bound by reference and read only inside Reveal, after the listing call has
      // filled it, so the order in which the arguments are evaluated does not matter.
      Reveal(ZvOutputsIFDEFs::getArchiveZeloSettingsFiles(&folder), folder);
      return;
    case 782:
      Reveal(ZvOutputsIFDEFs::getArchiveAllSettingsFiles(&folder), folder);
      return;
    case 779: {
      const auto listing = ZvOutputsIFDEFs::getArchiveZeloSettingsFiles(&folder);
      bool restored = false;
      if (listing) {
        for (const std::string& entry : *listing) {
          // Only an exact match with a listed name is read, so a title that is not in the listing
          // never becomes a path.
          if (entry != title) continue;
          const std::optional<Value> snapshot = readPropertyListFile(fs::path(folder) / entry);
          const Value* mixesDict = snapshot && snapshot->isDictionary() ? snapshot->find("mixes") : nullptr;
          if (!mixesDict || !mixesDict->isDictionary()) continue;
          // The undo snapshot must be taken before the model changes, and addUndo must come after,
          // since it registers the difference between the two.
          markUndo();
          model.configureWithDictionary(*mixesDict);
          updateOutputList();
          model.saveToDisk(false);
          addUndo("", nullptr);
          restored = true;
        }
      }
      if (!restored) LogAtLevel(kLogWarning, "Could not restore mixes from archive file %s", title);
      return;
    }
    case 780: {
      const std::string root = ZvOutputsIFDEFs::getRootPath();
      // Called only for the folder it writes; the entries are not needed to make a new archive.
      const auto listing = ZvOutputsIFDEFs::getArchiveAllSettingsFiles(&folder);
      (void)listing;
      if (root.empty() || folder.empty()) return;
      const std::string name =
          editorcmd::AllSettingsFolderName(ShortVersionString(), settingsarchive::ArchiveStamp(std::time(nullptr)));
      const settingsarchive::ArchiveResult r = settingsarchive::MakeAllSettingsArchive(root, folder, name);
      // This failure left nothing behind, so the error is all there is to show. With a folder or
      // some copies made, the code goes on, lists what was copied and reports the error last.
      if (r.error && r.copied.empty() && r.folder.empty()) {
        report(*r.error, "Failed to Save");
        return;
      }
      if (r.subListError) report(*r.subListError, "Failed to Save");
      std::string list;
      // Each path brings its own leading newline: a and b give "\na\nb", which after the format's
      // newline leaves a blank line below the total size.
      for (const fs::path& d : r.copied) list += "\n" + d.string();
      if (!list.empty())
        showOverlayMessage(
            "Archived Files & Folders:" + StringWithFormat("\ntotal size %@\n%@", settingsarchive::ByteCountText(r.totalBytes), list),
            toEditOutputsButtons_);
      if (r.error) report(*r.error, "Failed to Save");
      return;
    }
    case 781: {
      const std::string root = ZvOutputsIFDEFs::getRootPath();
      const auto listing = ZvOutputsIFDEFs::getArchiveAllSettingsFiles(&folder);
      if (!listing || root.empty()) return;
      const settingsarchive::RestoreResult r =
          settingsarchive::RestoreAllSettings(folder, title, root, [] { ZvOutputsIFDEFs::beginRestoreAllSettings(); });
      // Nothing was begun, so the program keeps running and no summary is stored.
      if (!r.started) {
        report("No archive of that name could be read.", "Failed to Restore");
        LogAtLevel(kLogWarning, "Could not restore ALL settings from archive %s", title);
        return;
      }
      // Once the restore began the program always relaunches.
      LogAtLevel(r.error ? kLogError : kLogInfo, "%@", r.summary);
      UserDefaults& defaults = UserDefaults::standard();
      // Stored and synchronized before the finishing call, even when the restore ended with an
      // error.
      defaults.set(kRestoredSettingsKey, Value(r.summary));
      defaults.synchronize();
      ZvOutputsIFDEFs::finishRestoreAllSettings();
      return;
    }
    default:
      return;
  }
}

}  // namespace zelo
