// Cut, copy and paste of scenes through the general clipboard: one keyed
// archive of the scenes' show data with the cue data of every fixture.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/StatusLine.h"
#include "core/KeyedArchive.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "show/CueRecordBytes.h"
#include "show/CueValueController.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

namespace {

// Copy and paste must use the same format name, as paste reads no other format from the clipboard.
constexpr const char* kScenesPasteboardType = "kDScenesViewPasteboardType";
// Written into each copied payload. Paste compares it for equality, so data from an older and from
// a newer version both raise the question.
constexpr int64_t kScenesDataVersion = 4033;

// Qt has no clipboard without a running GUI application; callers treat the null as a copy that
// failed or as nothing to paste.
QClipboard* Clipboard() { return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr; }

}  // namespace

// Without an observer the table counts as not focused, so the command is refused with a status
// text.
bool DScenesViewController::checkCutCopyPasteAllowed() {
  if (observer_ && observer_->tableHasFocus()) return true;
  ShowStatusText(StatusText::colored("cut/copy/paste is available only for clips TABLE selection",
                                     StatusLine::kWarningColor));
  return false;
}

void DScenesViewController::copyScenes() {
  if (!checkCutCopyPasteAllowed()) return;
  putSelectedScenesOnClipboard();
}

// Returns true only once the archive has been handed to the clipboard; cutScenes relies on this
// before it deletes anything. The set yields rows in ascending order, so the archive keeps the
// order of the list.
bool DScenesViewController::putSelectedScenesOnClipboard() {
  const std::set<int64_t> rows = table_.sceneSelectedRows;
  if (rows.empty()) {
    ShowStatusText("Warning: no clip(s) selected to copy");
    return false;
  }
  Array scenes;
  for (int64_t row : rows) {
    const std::shared_ptr<DScene> s = sceneAtRow(row);
    if (!s) continue;
    Value entry = Value::dictionary();
    entry.set("DScene", *s->becomeShowData());
    if (side_) {
      Value cues = side_->autoreleasedCopyScene(s->key());
      // A scene without cues gets no entry here, which paste later reports as a clip without valid
      // data.
      if (cues.size() > 0) entry.set("Serializable_CueDataByFixName", cues);
    }
    scenes.push_back(std::move(entry));
  }
  const Value payload =
      Value::dictionary({{"orderedSceneIDs", Value(std::move(scenes))}, {"kZvProfilesVersion", kScenesDataVersion}});
  const std::optional<Data> archive = ArchivedDataFromObject(payload);
  QClipboard* clipboard = Clipboard();
  if (!archive || !clipboard) return false;
  // The clipboard takes ownership in setMimeData, so the object is not deleted here.
  auto* mime = new QMimeData;
  mime->setData(kScenesPasteboardType,
                QByteArray(reinterpret_cast<const char*>(archive->data()), qsizetype(archive->size())));
  clipboard->setMimeData(mime);
  setFlashRow(*rows.begin(), 0.5f);
  ShowStatusText("Scene(s) copied to pasteboard");
  return true;
}

// Copies the selected scenes and then deletes them. The question can be turned off with its
// checkbox.
void DScenesViewController::cutScenes() {
  if (!checkCutCopyPasteAllowed()) return;
  if (table_.sceneSelectedRows.empty()) {
    ShowStatusText("Warning: no clip(s) selected to cut");
    return;
  }
  if (cutConfirmationEnabled_) {
    bool suppressed = false;
    const int answer = RunAppAlertWithSuppression("Cut selected Scene(s) from scene list?", "", {"Cut", "Cancel"},
                                                  "Do not show this message again", suppressed);
    // The checkbox counts even if the answer is Cancel: this cut stops, and the next one goes
    // ahead without asking.
    if (suppressed) cutConfirmationEnabled_ = false;
    if (answer != kAlertFirstButton) return;
  }
  // The cut was permitted before the question; the question's window may
  // still hold the keyboard when it has gone, which must not stop the copy.
  // Nothing is deleted that did not reach the clipboard.
  if (!putSelectedScenesOnClipboard()) return;
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  // The group makes all deletions one undo step.
  if (undo) undo->beginUndoGrouping();
  for (const std::shared_ptr<DScene>& s : multiSelectedScenes()) performDeleteScene(*s, true);
  if (undo) undo->endUndoGrouping();
  deselectRow();
}

// Builds new scenes from the clipboard's archive, below the selection or at the end of the list.
// Each entry is checked, turned into a template scene, inserted, and then given the cues of those
// fixtures that exist here. Bad entries are skipped without stopping the rest.
void DScenesViewController::pasteScenes() {
  if (!checkCutCopyPasteAllowed()) return;
  QClipboard* clipboard = Clipboard();
  const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
  if (!mime || !mime->hasFormat(kScenesPasteboardType)) {
    ShowStatusText("No clip(s) to paste");
    return;
  }
  const QByteArray bytes = mime->data(kScenesPasteboardType);
  // Only plain property-list kinds: anything else counts as no data.
  const ArchiveClassRegistry plainKinds;
  const std::optional<Value> payload = UnarchivedObjectFromData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size())), plainKinds);
  // Stays null both for bytes that cannot be read and for a payload without a scene array, so both
  // end in the same message.
  const Array* scenes = payload ? (*payload)["orderedSceneIDs"].asArray() : nullptr;
  if (!scenes) {
    ShowStatusText("No clip(s) to paste");
    return;
  }
  // A payload without a version reads as 0 and therefore raises the question too.
  if ((*payload)["kZvProfilesVersion"].intValue(0) != kScenesDataVersion &&
      RunAppAlert("Warning",
                  "Warning: the pasted scene(s) are from a different software version.\nPasting may corrupt your "
                  "show.\nProceed at your own risk!",
                  {"Paste Anyway!", "Cancel"}) != kAlertFirstButton)
    return;
  // u is the row the next scene should take. With rows 2 and 5 selected it starts at 6; with no
  // selection in a list of 10 it starts at 10.
  int64_t u = table_.sceneSelectedRows.empty() ? static_cast<int64_t>(list_.count())
                                               : *table_.sceneSelectedRows.rbegin() + 1;
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  if (undo) undo->beginUndoGrouping();
  std::set<int64_t> newRows;
  std::vector<std::string> unpatched;
  int pasted = 0;
  const auto& fixtureWithName = GetCueModelHooks().fixtureWithName;
  for (const Value& entry : *scenes) {
    const Value& data = entry["DScene"];
    // Checked before the template scene is built, since the data comes from outside and the clip
    // path is read from it below.
    if (!data.isDictionary() || !data["clip"].isString() || !SceneDataKindsValid(data, "paste")) {
      LogAtLevel(kLogError, "ERROR: pasted scene data unreadable, skipped");
      continue;
    }
    const auto templateScene = std::make_shared<DScene>(std::make_shared<Value>(data));
    Value filtered = Value::dictionary();
    const Value& cues = entry["Serializable_CueDataByFixName"];
    // The scene is still made after the warning, only with an empty set of cues.
    if (!cues.isDictionary()) {
      RunAppAlert("Paste Warning", "Warning: the pasted clip(s) do not contain valid clip data!", {"OK"});
    } else {
      for (const auto& [name, cue] : *cues.asDictionary()) {
        FixtureCell* fixture = fixtureWithName ? fixtureWithName(name) : nullptr;
        if (!fixture) {
          // Several scenes may name the same missing fixture; it is listed once in the closing
          // warning.
          if (std::find(unpatched.begin(), unpatched.end(), name) == unpatched.end()) unpatched.push_back(name);
          continue;
        }
        const std::shared_ptr<ZvCueData> pastedCue = StoredCueCopy(&cue);
        const std::shared_ptr<ZvCueData> current = fixture->getCueStoreData(0);
        if (!pastedCue || !current) continue;
        // The pasted cue is passed through the fixture together with its current cue, and a null
        // result leaves this fixture out of the store.
        if (const std::shared_ptr<ZvCueData> kept = fixture->filterCueUsingCue(pastedCue.get(), current.get(), 0))
          filtered.set(name, CueAsStoredValue(*kept));
      }
    }
    // The anchor is the row before the wanted one: u = 6 gives 5. Row 0 has none before it and
    // keeps 0.
    setSceneInsertAnchor(u == 0 ? 0 : u - 1);
    const std::shared_ptr<DScene> scene = addSceneForFilePath(data["clip"].stringValue(), templateScene);
    if (!scene) continue;
    Value store = Value::dictionary({{"CueDataByFixName", filtered}});
    // filenum packs two bytes, the library above the file: 0x0203 gives Library 2 and File 3. The
    // number is that of the scene just made.
    FixtureCell::addEntryForUpdate(store, (scene->filenum() >> 8) & 0xFF, "Library");
    FixtureCell::addEntryForUpdate(store, scene->filenum() & 0xFF, "File");
    const std::string text = updateScene(scene, 1, store, false);
    // updateScene has already read the fields back, but does nothing if they are unchanged. The
    // forced call makes sure that undo and playback are handled for every pasted scene.
    updateSceneFrames(scene, std::nullopt, text, true);
    newRows.insert(scene->sortIndex());
    ++pasted;
    // Taken from where the scene really ended up, so the next one follows it and the copied order
    // is kept.
    u = scene->sortIndex() + 1;
  }
  // Runs before the group is closed, so that what it registers belongs to the same undo step as
  // the paste.
  deferredCoalesceUndo();
  if (undo) undo->endUndoGrouping();
  setSceneSelectedRows(newRows);
  if (!newRows.empty()) selectRow(*newRows.begin(), 0.2f, false, true);
  if (!unpatched.empty()) {
    std::string text =
        "Warning: Some data was not pasted!\n(possibly pasting from different show file?)\nIgnored scene data from "
        "these unpatched fixtures:\n";
    for (const std::string& name : unpatched) text += "\t" + name + "\n";
    AlertRequest r;
    r.message = "Warning";
    r.informative = text;
    r.buttons = {"OK"};
    r.style = AlertStyle::Critical;
    CurrentAlertPresenter().runAlert(r);
  }
  // The scenes made, not the entries read (skipped ones are no paste).
  ShowStatusText("Pasted " + std::to_string(pasted) + " scene(s)");
}

}  // namespace zelo
