// The image-remap editor's dialogs as the core sees them (the windows are
// the view's), and the live SVG import.
#include <filesystem>

#include "app/Alerts.h"
#include "core/AtomicFile.h"
#include "core/LogPrintf.h"
#include "imageremap/RemapData.h"
#include "imageremap/RemapSvg.h"
#include "outputs/model/MixRectangle.h"
#include "ui/imageremap/MultiScreenCore.h"

namespace zelo {

namespace {

// Gives the last write time as nanoseconds on the filesystem clock's own epoch, so the number is
// fit for comparing with another from here, not as a calendar date. The error_code overload keeps
// a missing file from throwing; the result is then nullopt.
std::optional<int64_t> ModificationTime(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// True when at least one character is neither CR nor LF: "\r\n\n" and an empty text fail, a single
// space passes.
bool HasLines(const std::string& text) {
  return text.find_first_not_of("\r\n") != std::string::npos;
}

}  // namespace

bool MultiScreenCore::runImageRemapControlsRenumberDialog() {
  Value* it = editType() ? item(editItem_) : nullptr;
  Array* controls = it && it->find("controls") ? it->find("controls")->asArray() : nullptr;
  // A missing or non-array "controls", or fewer than two entries, ends here before a window opens.
  // The array passed on is the one inside the selected item, so the dialog works on the document
  // itself.
  if (!controls || controls->size() < 2 || !view_.runRenumber) return false;
  return view_.runRenumber(*controls, multidict_["universes"]);
}

bool MultiScreenCore::runImageRemapQuickBuilderDialog() {
  Array* configurations =
      multidict_.find("configurations") ? multidict_.find("configurations")->asArray() : nullptr;
  if (!configurations) {
    AlertRequest r;
    r.message = "Image Remap Quickbuilder Error";
    r.informative = "The current Image Remapping file has no configurations array";
    r.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(r);
    return false;
  }
  // The size is the selected item's displaySize, else the first configuration's, else this
  // default. A selected screen without the key therefore takes the first configuration's size,
  // whichever configuration it sits in.
  std::string gsSize = "{1920, 1080}";
  const Value* it = editType() ? item(editItem_) : nullptr;
  if (it && it->find("displaySize"))
    gsSize = (*it)["displaySize"].stringValue();
  else if (!configurations->empty() && configurations->front().find("displaySize"))
    gsSize = configurations->front()["displaySize"].stringValue();
  std::vector<RemapBuilderMix> mixes;
  for (const std::shared_ptr<MixRectangle>& m : MixRectangles::shared().sortedMixRectangles()) {
    const MixRect r = m->rect();
    mixes.push_back({m->mixIndex(), m->name(), r.x, r.y, r.width, r.height});
  }
  if (!view_.runQuickBuilder) return false;
  return view_.runQuickBuilder(*configurations, gsSize, mixes, multidict_["universes"]);
}

std::string MultiScreenCore::runImageRemapImportExportDialog() {
  RemapImportTarget target;
  target.data = &multidict_;
  Value* it = editType() ? item(editItem_) : nullptr;
  // The kind is judged by the keys the item holds, not by editType(), and the configuration keys
  // are tried first. An item with none of the five keys leaves the target's defaults.
  if (it && (it->find("displaySize") || it->find("screens") || it->find("texSize"))) {
    target.selectionType = 1;
    target.selected = it;
    target.selectedIndex = editItem_.c;
  } else if (it && (it->find("activeRect") || it->find("vertices"))) {
    target.selectionType = 2;
    target.selected = it;
    // The screen's configuration: where a new one would follow.
    target.selectedIndex = editItem_.c;
  }
  if (!view_.runImportExport) return "Cancel";
  return view_.runImportExport(target);
}

// ---- Live SVG import ----

std::string MultiScreenCore::importSvgConstantPeriodicUpdate() {
  // Picks and checks the file and starts the timer; the import itself is done by
  // performPeriodicSvgImport() on the ticks. The returned text is the outcome for the caller to
  // show.
  const std::optional<std::string> path = CurrentAlertPresenter().runOpenPanel(
      "Select .svg file for Image Remap Live Import.\nThe data in this file will be checked at one-second "
      "intervals, and if it has been modified, the data will be imported.",
      {"svg"});
  // The first check imports.
  liveImportFileModDate_ = std::numeric_limits<int64_t>::min();
  if (!path) return "Cancel";
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = readFileBytes(*path, &error);
  if (!bytes) return " Error:" + error;
  if (!HasLines(std::string(bytes->begin(), bytes->end()))) return "Empty File or Formatting Issue";
  const int index = editItem_.c;
  // childCount({}) counts the configurations. The index is stored with the path below, so
  // selecting another item later does not move the import's target.
  if (index < 0 || index >= childCount({})) return "Invalid index for Image Remap config update";
  if (liveImport_) return "Success!";
  liveImport_ = LiveImport{*path, index};
  if (view_.liveImportTimer) view_.liveImportTimer(true);
  AlertRequest r;
  r.message = "Image Remap Live .svg Import";
  r.informative =
      "\nWhile this alert is visible, .svg live import is active.\n\nLive import is using the file:\n\n " + *path +
      "\n\nIf this file is deleted, moved, or renamed while the live import is active, the import will fail.";
  r.buttons = {"Stop Live Import"};
  r.style = AlertStyle::Informational;
  // Whatever the answer, closing the alert ends the import. The callback holds this, so the core
  // must outlive the sheet.
  CurrentAlertPresenter().beginSheet(r, nullptr, [this](const AlertAnswer&) { stopLiveImport(); });
  return "Success!";
}

// May be called when no import runs. The record goes before the timer stops, so a tick still to
// come finds nothing to do.
void MultiScreenCore::stopLiveImport() {
  if (!liveImport_) return;
  liveImport_.reset();
  if (view_.liveImportTimer) view_.liveImportTimer(false);
}

void MultiScreenCore::performPeriodicSvgImport() {
  if (!liveImport_ || liveImport_->path.empty()) return;
  const std::string path = liveImport_->path;
  if (const std::optional<int64_t> modified = ModificationTime(path)) {
    // Only a strictly later time imports. The time is stored before the file is read, so contents
    // rejected below are not tried again until the file is written anew. When the time can't be
    // read, the check is skipped and the read reports the error.
    if (liveImportFileModDate_ && *modified <= *liveImportFileModDate_) return;
    liveImportFileModDate_ = modified;
  }
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = readFileBytes(path, &error);
  if (!bytes) {
    LogPrintf(" Error: %s\n", error.c_str());
    return;
  }
  const std::string text(bytes->begin(), bytes->end());
  if (text.empty()) return;
  if (!HasLines(text)) {
    LogLine(" Empty File or Formatting Issue");
    return;
  }
  const RemapSvgScan scan = ScanRemapSvg(text);
  for (const std::string& line : scan.log) LogPrintf("%s", line.c_str());
  if (scan.screens.empty()) return;
  // The configuration is built from nothing, so keys of the old one that the scan doesn't supply
  // are not carried over. With a texSize, the name is the file's stem: "wall.svg" gives "wall".
  Value configuration = Value::dictionary({{"screens", Value(scan.screens)}});
  if (scan.texSize) {
    configuration.set("name", std::filesystem::path(path).stem().string());
    configuration.set("texSize", *scan.texSize);
  }
  Array* configurations =
      multidict_.find("configurations") ? multidict_.find("configurations")->asArray() : nullptr;
  // Checked again here because configurations may have been removed since the import began.
  const int index = liveImport_->index;
  if (!configurations || index < 0 || index >= static_cast<int>(configurations->size())) {
    LogPrintf("configIndex out of bounds: %i, could not replace screens\n", editItem_.c);
    return;
  }
  (*configurations)[static_cast<size_t>(index)] = std::move(configuration);
  // Pointers into the replaced configuration are dead from here on; the selection is made again
  // from the indices in editItem_.
  showDirty();
  if (view_.reloadOutline) view_.reloadOutline();
  showDirty();
  select(editItem_);
  sendCompressedKitchenSink();
}

}  // namespace zelo
