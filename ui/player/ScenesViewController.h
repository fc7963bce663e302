#pragma once
// The scene list's controller: the store of the show's scenes in row order,
// their loading and repair, the unique ids of new scenes, the selection
// (the anchor row, the multi-selection and its unique ids), recall and
// advance, the edits in progress, and the per-tick cue step in scene mode.
//
// The rules live here in plain C++; the table widget mirrors the table state
// (TableState) and feeds clicks and keys in through the proposed-selection
// entry. Main thread, except executeCueForTime and timecodeRestarting (the
// play tick, under playthreadLock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "show/LayerProgress.h"
#include "ui/player/SceneEditRules.h"
#include "ui/player/SceneList.h"

class DScene;

class QMimeData;
class QMenu;
class QPainter;
class QPointF;
class QRect;
class QWidget;

namespace zelo {

class PlaySide;
class DScenesView;
class UndoManager;
class UserDefaults;
class VEditableTextField;
class ZeloPlayerController;
class ZeloTimeCodeInput;

// ---- Process-wide clip extension lists (lower case, without the dot) ----
// Built once by the first show load.
void SetupMediaExtensionLists();
const std::set<std::string>& MovieExtensions();
const std::set<std::string>& StillImageExtensions();
const std::set<std::string>& AudioExtensions();
// The lower-case extension of a path ("" for none).
std::string PathExtensionLower(const std::string& path);
// Whether every number and text field of scene show data has its kind (a
// field of the wrong kind is logged, naming `origin`).
bool SceneDataKindsValid(const Value& scene, const std::string& origin);
bool SceneClipIsStillImage(const DScene& scene);

// "12 Intro" -> "12) Intro": a leading cue number followed by one space and
// a word gets a closing parenthesis.
std::string FormatSceneName(const std::string& name);
bool PunctuationFound(const std::string& text);

// The unique-id counter's step: the next id, skipping the twenty reserved
// ids from 1234567890; nothing when the counter wrapped.
std::optional<uint64_t> NextUniqueIDAfter(uint64_t counter);
inline constexpr uint64_t kFirstReservedSceneID = 1234567890;
inline constexpr uint64_t kFirstIDAfterReserved = 1234567910;

class DScenesViewController {
 public:
  static constexpr int64_t kNotFound = INT64_MAX;

  // What the table widget shows; the controller owns it, the widget reads it
  // and reports its visible rows and mouse state back.
  struct TableState {
    std::set<int64_t> selectedRowIndexes;  // the anchor (one row or none)
    std::set<int64_t> sceneSelectedRows;   // the multi-selection
    int64_t flashRow = kNotFound;
    int64_t programRow = kNotFound;
    int64_t takeManualRow = kNotFound;
    bool highlightNone = false;  // no selection highlight while selecting without flash
    int64_t firstVisibleRow = 0;
    int64_t visibleRowCount = 0;
    bool isLeftMouseDownSelecting = false;
    bool isClickingTakeColumn = false;
    // The last row scrolled to two thirds (kNotFound none), for the widget.
    int64_t scrolledToRow = kNotFound;
    uint64_t reloadCount = 0;
    // Rows whose clip or audio file is missing.
    std::set<int64_t> warningRows;
    // Kept by the row heights and the cell edits, for drawing.
    std::set<int64_t> rowsWithSeparators, rowsWithLoop, rowsWithFreeze, rowsWithAudioSidecar;
    bool isChoosingLinkDestination = false;
    int64_t linkDestinationRow = kNotFound;
    // The auto-follow countdown shown in the selected row's preview cell.
    int32_t autoFollowTimeLeft = 0;
    int64_t autoFollowRow = kNotFound;
    // The row whose loop or link slider the mouse drags.
    int64_t trackingSliderRow = kNotFound;
  };

  // The table widget: told what to redraw. Rows are redrawn as their strips
  // (grown by a point above and below for the program and take rows).
  class TableObserver {
   public:
    virtual ~TableObserver() = default;
    virtual void tableReloadData() = 0;
    virtual void tableRowsNeedDisplay(const std::set<int64_t>& rows, bool grown) = 0;
    virtual void tableCellNeedsDisplay(int64_t row, int column) = 0;
    virtual void tableNeedsDisplay() = 0;
    virtual void tableScrollRowToVisible(int64_t row) = 0;
    // The frame a cell of the row being drawn or edited uses.
    virtual Rect2D tableAdjustCellFrame(const Rect2D& frame) = 0;
    // The table has the keyboard (cut, copy and paste need it).
    virtual bool tableHasFocus() const { return false; }
  };

  // A click or key the table proposes a selection for.
  struct SelectionEvent {
    enum Type { kOther, kLeftMouseDown, kLeftMouseUp, kLeftMouseDragged };
    Type type = kOther;
    bool command = false, shift = false;
    // The identifier ("0" ... "12") of the column under the pointer; none
    // outside all columns.
    std::optional<std::string> column;
    int64_t clickedRow = kNotFound;
  };

  // The texts' look of the OSC status field.
  enum class OscStatusLook { kHidden, kFlash, kDefault, kDim };

  static DScenesViewController& instance();

  // ---- Set-up ----
  // The set-up the window's description would give: the edit and follow
  // check boxes from the user defaults, the search defaults stored YES when
  // absent, the OSC status field when OSC is on.
  void awakeFromNib(UserDefaults* defaults, bool oscEnabled);
  bool autoApplyEdits() const { return autoApplyEdits_; }

  // ---- Scenes ----
  // The show's "ScenesMain" dictionary (key -> scene show data).
  void setScenes(const Value& scenes, std::recursive_mutex* lock);
  const std::vector<std::shared_ptr<DScene>>& scenes() { return list_.sortedScenes(); }
  DSceneList& sceneList() { return list_; }
  size_t rowCount() const { return list_.count(); }
  std::shared_ptr<DScene> sceneAtRow(int64_t row);
  std::shared_ptr<DScene> sceneForKey(const std::string& key) const { return list_.objectForKey(key); }
  int64_t rowOfScene(const std::string& key) const;
  // The scenes as the show stores them: each listed scene's show data in
  // its present state; entries the load did not take stay as they came.
  Value sceneShowDataForSave();
  // The scenes' cue data checked against the preview cell after a load.
  // True when a scene's cue data was mended.
  bool repairSceneData();
  uint64_t nextUniqueID();
  // Whether the preview cell's cue of the scene names the scene's file
  // number; a mismatch is logged.
  bool validateScene(const std::string& key);
  uint64_t nextUniqueIDCounter() const { return nextUniqueID_; }
  void setNextUniqueIDCounter(uint64_t v) { nextUniqueID_ = v; }
  const std::set<int32_t>& folderFileIndices() const { return folderFileIndices_; }

  // ---- Table selection ----
  void setSelectedRows(std::vector<int64_t> rows);
  std::vector<int64_t> selectedRows() const;
  std::shared_ptr<DScene> firstAndOnlySelectedSceneInTable();
  const TableState& table() const { return table_; }
  TableState& mutableTable() { return table_; }
  void setTableObserver(TableObserver* observer) { observer_ = observer; }
  // The table's adjustCellFrame (the frame itself without a table).
  Rect2D adjustCellFrame(const Rect2D& frame) { return observer_ ? observer_->tableAdjustCellFrame(frame) : frame; }
  // The table's row setters: each redraws the strips of the old and the new
  // rows (or of the rows that left or joined a set), nothing when unchanged.
  void setProgramRow(int64_t row);
  void setTakeManualRow(int64_t row);
  void setTableFlashRow(int64_t row);
  void setLinkDestinationRow(int64_t row);
  void setIsChoosingLinkDestination(bool on);
  void setWarningRows(std::set<int64_t> rows);
  void setTableSceneSelectedRows(std::set<int64_t> rows);
  void setAnchorRows(std::set<int64_t> rows);
  void setAutoFollowTimeLeft(int32_t seconds);
  void setTrackingSliderRow(int64_t row) { table_.trackingSliderRow = row; }
  // Link destinations are chosen by clicking a row; a key ends the choice.
  void finishChoosingLinkDestination(int64_t row);
  void resetChoosingLinkDestination();
  const std::set<uint64_t>& sceneSelectedUniqueIDs() const { return sceneSelectedUniqueIDs_; }
  void selectRow(int64_t row, float flashSeconds, bool alwaysScroll, bool recall);
  // Nothing for an unknown key; false then.
  bool selectSceneWithKey(const std::string& key, bool recall = false);
  void setSceneSelectedRows(std::set<int64_t> rows);
  void deselectRow();
  void saveSelectionState();
  void restoreSelectionState();
  std::set<int64_t> selectionIndexesForProposedSelection(const std::set<int64_t>& proposed,
                                                         const SelectionEvent& event);
  bool checkForLoopOrLink(const SelectionEvent& event, const std::set<int64_t>& current);
  int64_t clickNonSelectedRow() const { return clickNonSelectedRow_; }
  void prepareForTakeColumnClick(int64_t row);
  // A scene-triggered message: selects the triggered scene, or clears the
  // selection when a take emptied the preview. A message the playback has
  // moved on from selects the playback's current preview instead, or
  // nothing when that preview was chosen here.
  void handleSceneTriggeredNotification(const Value& event);
  void updateTakeManualRow();
  int64_t takeManualRow() const { return table_.takeManualRow; }
  bool unsavedChanges() const { return unsavedChanges_; }
  // Unsaved manual edits while the edit buttons are on.
  bool unsavedChangesWithEditButtons() const { return unsavedChanges_ && editButtonsEnabled_; }
  void setUnsavedChanges(bool on) { unsavedChanges_ = on; }
  bool editButtonsEnabled() const { return editButtonsEnabled_; }
  void enableEditButtons(bool on) { editButtonsEnabled_ = on; }

  // ---- Recall and advance ----
  void recallSceneAtRow(int64_t row);
  void recallScene(const DScene& scene);
  void advance(bool forward);
  void nextScene() { advance(true); }
  void previousScene() { advance(false); }
  void resetLastRecalledRow() { tempLastRecalledRow_ = kNotFound; }
  int64_t tempLastRecalledRow() const { return tempLastRecalledRow_; }
  void setFlashRow(int64_t row, float seconds);
  void endFlash();
  // Where setFlashRow schedules endFlash (a single-shot Qt timer unless set).
  void setFlashScheduler(std::function<void(float seconds, std::function<void()> fire)> scheduler) {
    flashScheduler_ = std::move(scheduler);
  }
  std::shared_ptr<DScene> previewScene() const;
  std::shared_ptr<DScene> programScene() const;

  bool isAutoApplyingEdits() const { return true; }
  // Who asked for an apply: the apply button (or a menu), which first looks
  // whether a submaster owns live parameters, or anything else.
  enum class ApplySender { kAutomatic, kButton };
  // Stores the preview's edits into the selected scenes (the manual-change
  // scene when none is selected) and releases the edit locks.
  void applyEdits(const std::optional<std::string>& actionName, ApplySender sender = ApplySender::kAutomatic);
  // The apply button: the edit protocol's prepare, then the apply.
  void applyEditsFromButton();
  // The value editors' edit of the program deck goes straight into the
  // program scene (and the multi-selection it belongs to).
  void applyEditToProgramScene(const Value& edit);
  void setNeedsToRetakeProgram() { needsToRetakeProgram_ = true; }
  bool needsToRetakeProgram() const { return needsToRetakeProgram_; }
  // Unsaved manual edits are dropped, with their record.
  void discardManualEdits();
  // The auto-apply box: its state kept in the user defaults.
  void autoApplyEditsChanged(bool on);
  // The blind snapshot: on stores the current values into the blind scene;
  // off recalls it and then the selected scene.
  void setBlind(bool on);
  const std::optional<std::string>& blindSceneKey() const { return blindSceneKey_; }
  // Stores into the scene's cue through the preview cell; the scene's
  // duration text. Every kind but 20 then updates the clip fields.
  std::string updateScene(const std::shared_ptr<DScene>& scene, int32_t kind, const Value& dict, bool createNew);
  // The clip fields (play speed, in and out frame, duration) read back from
  // the stored cue; a still image's in frame is reset to 0. Unchanged values
  // change nothing unless forced.
  // `record`: register the change for undo and hand it to the playback (a
  // load's check does neither: it is no edit of the operator's, a freshly
  // loaded show stays unedited, and the playback is updated once after it).
  void updateSceneFrames(const std::shared_ptr<DScene>& scene, std::optional<Dictionary> orig,
                         const std::string& maxTime, bool force, bool record = true);
  // The submasters other than the main list that own live parameters, by
  // "%d" of their number (nothing when none or only the main list).
  std::optional<Value> preCheckUpdateSubmasters();
  bool applyEditsDataChanged() const { return applyEditsDataChanged_; }
  void setApplyEditsDataChanged() { applyEditsDataChanged_ = true; }

  void setLastRecalledSceneKey(uint64_t id);
  uint64_t lastRecalledSceneKey() const;

  // ---- Edits in progress ----
  void captureScenesToBeEdited(bool isPreview);
  // False (and the edit cancelled) when the scenes changed since the capture.
  bool prepareForApplyEdits(bool isPreview);
  int32_t abortEditingIncrement() const { return abortEditingIncrement_; }
  const std::optional<std::set<uint64_t>>& scenesToBeEdited() const { return scenesToBeEdited_; }
  std::vector<std::shared_ptr<DScene>> selectedScenesToModify(const std::shared_ptr<DScene>& scene);
  void setFadeTime(int32_t fadeCode, bool isFadeOutTime, bool isPreview,
                   const std::shared_ptr<DScene>& dragDropScene);
  void beginEditingSceneNameAtRow(int64_t row);
  // A cell edit of the table (column "1" ... "11"; a null value clears a
  // loop or link time). False when nothing changed hands: no scene, or a
  // column that is not edited.
  bool setCellValue(int64_t row, int column, const Value& value);
  bool appliedEditToProgramScene() const { return appliedEditToProgramScene_; }

  // ---- Data source ----
  // The row's height in base heights (audio side file 2, separator +1),
  // keeping the table's separator, side-file, loop and freeze rows.
  int heightOfRow(int64_t row, int baseHeight);
  // The preview column's editing answer (always no) with its effect: a
  // click on the selected row outside the update button recalls it again,
  // unless this click has just recalled it.
  void previewColumnClicked(int64_t row, double pointX, double columnX);
  // The hover report of the table: the update button's highlight and tool
  // tip over the selected row's preview cell, the timecode warnings.
  struct HoverInfo {
    std::optional<std::string> toolTip;
    bool yellow = false;
    bool contextualCursor = false;
    bool highlightPreviewButton = false;
  };
  // row/column: under the point (kNotFound outside); column the identifier.
  HoverInfo showMouseHoverInfo(int64_t row, std::optional<int> column, double pointX, double columnX);
  void resetMouseHoverInfo();
  const HoverInfo& hoverInfo() const { return hover_; }
  bool safeToDraw() const { return safeToDraw_; }
  void setSafeToDraw(bool on) { safeToDraw_ = on; }
  // The separator buttons under the table.
  struct SeparatorButtons {
    bool insertEnabled = false;
    bool insertRemoves = false;  // the selected scene has a separator
    std::string insertToolTip = "Insert Separator";
    bool itemsEnabled = false;
  };
  void updateSeparatorButtons(bool recount);
  const SeparatorButtons& separatorButtons() const { return separatorButtons_; }
  bool anySeparators() const { return anySeparators_; }
  // Retries the media paths of a deck's scene at the next display update.
  void checkFileExists(bool isPreview);
  // The playback and the table re-read every scene.
  void forceReloadAndRedraw();
  std::string nameOfScene(const std::string& key) const;
  // ---- Thumbnails, warnings and audio lengths ----
  // The preview cell's update button: the selected scene's thumbnail is
  // made again (and that delivery can be undone).
  void updatePreview() { updatePreviewForScene(nullptr); }
  void updatePreviewForScene(std::shared_ptr<DScene> target);
  // A rendered thumbnail {"filenum", "data"}: every scene of that 16-bit
  // file number takes it.
  void playerSetImageData(const Value& delivery);
  // An audio clip gets the note picture, any other clip asks the renderer
  // for its first frame; the audio length follows.
  void updateImageDataAndAudio(const std::shared_ptr<DScene>& scene);
  // "File\nMissing" / "Audio\nMissing" for unreadable clip or audio paths,
  // and the warning rows.
  void updateClipWarning(const std::shared_ptr<DScene>& scene);
  // An audio clip, or a still with an audio side file, runs for the
  // audio's length at 30 frames a second.
  void updateAudioDuration(const std::shared_ptr<DScene>& scene);
  // ---- Media library ----
  // A clip's number: -1 picks the first free one from 56320; the library is
  // told the paths under it. Returns the number used.
  int32_t addMediaLibPath(const std::optional<std::string>& clip, const std::optional<std::string>& audio,
                          int32_t filenum, const std::shared_ptr<DScene>& scene);
  int32_t updateMediaLibPath(const std::optional<std::string>& clip, std::optional<std::string> audio,
                             int32_t filenum, const std::shared_ptr<DScene>& scene);
  // Every scene with a clip is registered again (scenes without a clip path
  // play what the library's scan found under their number).
  void addAllMediaLibPaths();
  // ---- New scenes ----
  // A scene for a clip file (or a copy of `templateScene` with a new id and
  // number), placed after the insertion anchor or the selected row, stored
  // from the preview's current values, selected and recalled.
  std::shared_ptr<DScene> addSceneForFilePath(const std::string& path, const std::shared_ptr<DScene>& templateScene);
  void setSceneInsertAnchor(int64_t row) { sceneInsertAnchor_ = row; }
  // ---- Clipboard ----
  // The selected scenes with the cue data every patched fixture holds for
  // them; cut deletes them after (only once they are on the clipboard);
  // paste recreates them after the selection.
  void copyScenes();
  void cutScenes();
  void pasteScenes();
  // ---- Drag and drop ----
  // "ZvDragDataType" of a drag: cue values of a fixture's value view, its
  // other drag, a scene row of this table, an unused kind, the fixture
  // controller's cue data.
  enum DragType : int64_t {
    kDragTypeCueValues = 1,
    kDragTypeOtherValues = 2,
    kDragTypeScene = 10,
    kDragTypeUnused = 11,
    kDragTypeFixtureController = 30,
  };
  // A drop on a row or above it (the row may be the row count: below the
  // last row).
  enum class DropOperation { kOnRow = 0, kAboveRow = 1 };
  // The drag of the first row's scene; nothing from the loop, link or take
  // column (`column` the identifier under the press) or without a scene.
  std::unique_ptr<QMimeData> writeRowsForDrag(const std::set<int64_t>& rows, std::optional<int> column);
  // The drag dictionary, read back admitting only the kinds a drag holds;
  // nothing for other data. "Source" names the cell the drag came from
  // (`source`, the preview for the program; none for a drag from outside the
  // program): only that cell stores the dragged values.
  std::optional<Value> draggedDict(const QMimeData& data, const std::string& source = {});
  // The dropped local, readable files with a clip extension, in order.
  std::vector<std::string> droppedMediaFiles(const QMimeData& data);
  bool validateDrop(const QMimeData& data, int64_t row, DropOperation op);
  // True when the drop was taken; `source` as for draggedDict.
  bool acceptDrop(const QMimeData& data, int64_t row, DropOperation op, const std::string& source = {});
  // Files dropped on a row replace the clips of the multi-selection it
  // belongs to, or of the rows from it on, asking for each.
  void replaceClipsByFileDrop(const std::vector<std::string>& files, int64_t row);
  // The show changed in a way no undo record tells (a delivered thumbnail).
  void setShowChangedHook(std::function<void()> hook) { showChanged_ = std::move(hook); }

  // ---- List operations ----
  // The scene goes into the list under its key, its show data into the
  // show's scenes.
  void setSceneInShowData(const std::shared_ptr<DScene>& scene);
  // Inserts the scene at its sortIndex (clamped to the rows); a scene whose
  // key is in the list already is logged and refused.
  bool insertScene(const std::shared_ptr<DScene>& scene);
  // Moves the listed scene of that key to the position above `row` (the
  // end past the last row); registers the move. A key without a row is
  // logged and refused.
  bool moveScene(const DScene& scene, int64_t row);
  // Takes the listed scene of that key out of the list, the show data and
  // the preview cell's cues; registers the delete.
  bool performDeleteScene(const DScene& scene, bool rescan);
  // The delete command over the multi-selection; `key` is the key that
  // asked (none for a menu or a button).
  void deleteScenes(const std::optional<SceneDeleteKey>& key);
  SceneDeleteAnswer showSceneDeleteAlert(const std::optional<SceneDeleteKey>& key);
  // The cue number a scene added now takes (after the only selected one).
  uint32_t cueNumberForNewScene();

  // ---- Undo ----
  // A scene-list undo record: kind 11 stored (added), 12 deleted, 13 moved,
  // 14 edited, 15 several scenes applied, 16 manual edits discarded; the
  // scene's new and earlier states as archives.
  struct SceneUndoRecord {
    int32_t kind = 0;
    std::optional<Dictionary> firstScene, secondScene;
    std::optional<std::set<int64_t>> sceneSelectedRows;
  };
  // Registers the record of a kind when its condition holds (an edit only
  // when the two archives differ), named "Edit Clip 'name'" and the like.
  void addSceneUndo(int32_t kind, const std::shared_ptr<DScene>& scene, const std::optional<Dictionary>& orig);
  // Performs a record (the undo manager's replay).
  void undoScene(const SceneUndoRecord& record);
  // Rapid edits of one scene: the state before the first is kept, and one
  // edit record per scene is registered when the turn of the main loop
  // ends (or when a numeric field's drag ends).
  void addCoalescedUndo(const std::shared_ptr<DScene>& scene, const Dictionary& orig);
  void deferredCoalesceUndo();
  // The application's undo stack: each undo and redo holds the play-thread
  // lock from its start to its end and then takes again the preview or
  // program scene it touched; each group it opens schedules the flush of
  // the coalesced edits.
  void observeUndoManager(UndoManager* manager);
  void beginUndo(UndoManager& manager);
  void endUndo(UndoManager& manager);
  bool isUndoPlaythreadLocked() const { return isUndoPlaythreadLocked_; }
  // Runs `turn` (a turn of the main loop inside an undo or redo, such as a
  // media rescan's hand-shake) with the undo's hold on the play-thread lock
  // let go: the rescan is carried out by the render thread's frames and the
  // main loop's timers, and a frame waits for its play tick under the
  // render lock, so the loop must not turn while the tick cannot run.
  void runWithUndoHoldReleased(const std::function<void()>& turn);
  void startDraggingVNumericTextField() { draggingVNumericTextField_ = true; }
  void endDraggingVNumericTextField();
  // Where the flush is scheduled (the main queue unless set).
  void setEndOfTurnScheduler(std::function<void(std::function<void()>)> scheduler) {
    endOfTurnScheduler_ = std::move(scheduler);
  }
  // The scene to take again when the undo ends; the manual-change and blind
  // pseudo scenes are ignored.
  void setSceneToRecall(const std::shared_ptr<DScene>& scene);
  const std::shared_ptr<DScene>& sceneToRecall() const { return sceneToRecall_; }
  // The scene the manual-change scene's undo refers to (0 none).
  uint64_t manualUndoRefSceneKey() const { return manualUndoRefSceneKey_; }
  void setManualUndoRefSceneKey(uint64_t id) { manualUndoRefSceneKey_ = id; }
  // The undo and redo buttons follow the application's undo stack.
  void updateUndoButtons();
  bool undoButtonEnabled() const { return undoEnabled_; }
  bool redoButtonEnabled() const { return redoEnabled_; }
  // Raised while a scene-list undo (or a cell's update by parameter values)
  // runs.
  void setUndoInProgress(bool raised) { undoInProgress_ = raised; }
  bool undoInProgress() const { return undoInProgress_; }

  // ---- Auto-follow and the tick ----
  // Timecode plays: the check box reads "AF Play", is on and disabled, and
  // submaster 1 arms from the preview; paused: "AF\nPaused", enabled, off.
  void setIsPlaying(bool playing);
  void setAutoFollowCheckbox(bool on);
  const std::string& autoFollowTitle() const { return afTitle_; }
  bool autoFollowCheckboxOn() const { return afOn_; }
  bool autoFollowCheckboxEnabled() const { return afEnabled_; }
  uint8_t autoFollowState() const { return autoFollowState_.load(std::memory_order_relaxed); }

  void executeCueForTime(const TCVal& time, uint32_t pbmode, bool isPlaying);
  void timecodeRestarting(double seconds);
  TCVal minTCVal() const;
  TCVal maxTCVal() const;

  // ---- Periodic display (main thread, scene mode) ----
  // The program row follows the clip player's program scene, the take row
  // its take clip, the submaster rows the submasters' change count; the OSC
  // status flash fades.
  void updateDisplay();
  int64_t programRow() const { return table_.programRow; }
  struct SubmasterRow {
    bool selected = false;
    int64_t row = kNotFound;
  };
  // Submasters 2 to 8.
  SubmasterRow submasterRow(int sub) const;
  // The player's measurements of a deck's clip.
  void updateSceneStats(const LayerProgress& progress, bool isPreview);
  void setAudioDurationSource(std::function<double(const std::string& path)> source) {
    audioDuration_ = std::move(source);
  }

  // ---- OSC status ----
  // "OSC status: <text>" in white, fading as the display update says;
  // nothing hides the line.
  void setOscStatus(const std::optional<std::string>& text);
  const std::string& oscStatusText() const { return oscStatusText_; }
  OscStatusLook oscStatusLook() const { return oscLook_; }
  double oscStatusFlash() const { return oscStatusFlash_; }
  // Seconds since the reference date (the wall clock unless set).
  void setClock(std::function<double()> now) { now_ = std::move(now); }

  void setPlaySide(PlaySide* side) { side_ = side; }
  // Back to an empty list (tests, a new show).
  void reset();

  // ---- Autofollow, separators, loops and links; the submaster update
  // (ScenesViewControllerLinks.cpp) ----
  // Autofollow runs while timecode plays, else as the check box says.
  bool isAutoFollowEnabled() const;
  // The only selected scene's autofollow time starts submaster 1's countdown.
  void startAutofollowIfNeeded();
  // The operator's click on the autofollow box (its new state); ignored while
  // timecode plays. The state is kept in "AutoFollowCheckbox".
  void autoFollowCheckboxClicked(bool on);
  // The separator button: "*" on the only selected scene, or its separator
  // removed; one edit step.
  void insertSeparatorItem();
  // The separators in row order, each item's data its row; choosing one
  // recalls that scene.
  std::unique_ptr<QMenu> separatorMenu(QWidget* parent = nullptr);
  // The separator menu button: the menu pops up at the pointer over `table`.
  void chooseSeparatorItem(QWidget* table);
  void separatorItemChosen(int64_t row);
  // Link choosing: timecode play pauses and autofollow goes off until the
  // choice ends (finishChoosingLinkDestination, resetChoosingLinkDestination
  // above). A destination of kNotFound removes the source's link.
  void beginChoosingLinkDestination(const std::shared_ptr<DScene>& source);
  uint64_t linkingFromSceneUniqueID() const { return linkingFromSceneUniqueID_; }
  void setLinkingFromSceneUniqueID(uint64_t id) { linkingFromSceneUniqueID_ = id; }
  bool linkingWasPlaying() const;
  // A click on the selected row (viewport point): opens the separator's
  // in-place editor over the row's separator strip, or takes the open editor
  // away; true when the click was handled.
  bool checkEditingSeparatorForRow(DScenesView& table, int64_t row, QPointF point);
  bool checkEditingLoopCountForRow(DScenesView& table, int64_t row, QPointF point);
  // The separator field's edit of its scene (an empty text removes the
  // separator); the loop field's of its row's loop count.
  void editSeparatorField(VEditableTextField* field);
  void editLoopField(VEditableTextField* field);
  // The separator field (none before its first use) and whether it is up.
  VEditableTextField* separatorField() const;
  bool isEditingSeparator() const;
  // The text controls' keys: the table's cell editor, the separator and
  // loop fields, the search field. True when the command was handled.
  enum class TextCommand { kOther, kReturn, kEscape, kMoveUp, kMoveDown };
  bool controlDoCommand(QWidget* control, TextCommand command);
  // The end of a field's edit (its focus left): the separator field applies.
  bool controlIsValidObject(QWidget* control);
  void controlTextDidEndEditing(QWidget* control);
  // The search field and what its Return does (the search's own).
  void setSearchFieldReturn(QWidget* field, std::function<void()> onReturn);
  // The table's drawing: the separator strip, the audio strip and the link
  // line of a row (clip: the row's visible width), and the overlays of link
  // choosing and blind.
  void drawSeparatorForRow(QPainter& painter, DScenesView& table, int64_t row, const QRect& clip);
  void drawAudioSidecarForRow(QPainter& painter, DScenesView& table, int64_t row, const QRect& clip);
  void drawSceneLinkForRow(QPainter& painter, DScenesView& table, int64_t row, const QRect& clip);
  void drawTableOverlays(QPainter& painter, DScenesView& table, bool choosingLink);
  // What the drawing above drew last (text, colour, rectangle), for checks.
  struct DrawnText {
    std::string text;
    std::string colour;  // "default", "white", "red", "green", "yellow"
    Rect2D rect;
  };
  const std::vector<DrawnText>& lastDrawnTexts() const;
  // Stores the edits into the scenes of submaster `sub` (the selection for
  // 1), touching only the parameters that submaster owns, then plays that
  // submaster's scene again.
  void updateSubmaster(int32_t sub, bool withPresets);
  // The apply button stays lit while a submaster owns unsaved edits; true
  // when it is lit for that.
  bool highlightUpdateButton();
  void performUpdateSubmaster() {}

  // ==== Menus, search, locating clips (ScenesViewControllerMenus.cpp,
  // ScenesViewControllerSearch.cpp) ====
  // The command tags of the scene list's menu items: 145 to 160 in the
  // context menu, 201 to 302 in the "Scene" menu.
  enum MenuTag : int {
    kTagDuplicateClip = 145,
    kTagRevealInFileViewer = 146,
    kTagLocateClip = 147,
    kTagAddScene = 148,
    kTagDeleteScenes = 149,
    kTagSetSidecarAudio = 150,
    kTagRemoveSidecarAudio = 151,
    kTagShowOscPrefs = 160,
    kTagClearThumbnail = 201,
    kTagDeleteAndRescan = 203,
    kTagUpdatePreview = 210,
    kTagChooseLink = 211,
    kTagRemoveLink = 212,
    kTagPrintTable = 220,
    kTagRecallPreviousOnRestart = 221,
    kTagSelectAndRecall = 302,
  };
  // What the commands need of the widgets and the application; unset ones
  // do nothing.
  struct SceneMenuHooks {
    std::function<void(const std::string& text)> gearButtonNote;  // a callout at the gear button
    std::function<void()> printTable;
    std::function<void()> showOscPrefsTab;  // the preferences window, its OSC tab in front
    // Runs a job after that many seconds (a single-shot Qt timer unless set).
    std::function<void(double seconds, std::function<void()> job)> later;
  };
  void setSceneMenuHooks(SceneMenuHooks hooks) { menuHooks_ = std::move(hooks); }
  SceneMenuHooks& sceneMenuHooks() { return menuHooks_; }

  // -- The target of a command --
  // A key naming a listed scene marks its row as the right-click target;
  // anything else clears both.
  void setRightClickedSceneKey(const std::optional<std::string>& key);
  const std::optional<std::string>& rightClickedSceneKey() const { return rightClickedSceneKey_; }
  int64_t rightClickTargetRow() const { return rightClickTargetRow_; }
  // The right-clicked scene, else the only selected one, else none.
  std::shared_ptr<DScene> targetScene();
  // Opening the context menu: from a table row (kNotFound: an empty area),
  // from the gear button (the only selected scene), or from elsewhere (no
  // scene). Answers the target; a warned target's media are looked up again.
  enum class MenuSource { kTable, kGearButton, kOther };
  std::shared_ptr<DScene> beginContextMenu(MenuSource source, int64_t row);
  // Before a menu opens: whether its tagged items are enabled (the target
  // is in the playback's map; 220 is enabled in any case). The "Scene" menu
  // first forgets the right-clicked scene.
  bool menuNeedsUpdate(bool isSceneMenu);
  // A context-menu item; a "Scene" menu item (acts on the selection).
  void menuAction(int tag);
  void mainMenuAction(int tag);
  // The command of a tag on a scene (none: only 160, 210, 220 and 221 act).
  void privateMenuAction(int tag, const std::shared_ptr<DScene>& scene);
  // The take button of the take column: the player's take.
  void takeColumnClicked();
  // The OSC preferences (ignored while already opening).
  void showOscPrefs();

  // -- Locating missing clips --
  // The open panel of "Locate/Replace Clip" on a scene.
  void beginLocateClips(const std::shared_ptr<DScene>& target);
  // Relinks the scenes to the files (one undo group); run 0.1 s after the
  // panel closed.
  void locateClips(const std::vector<std::string>& files, std::vector<std::shared_ptr<DScene>> targets);

  // -- The find strip --
  // The search field's text and focus, as the widget reports them.
  void setSearchFieldText(const std::string& text) { searchFieldText_ = text; }
  const std::string& searchFieldText() const { return searchFieldText_; }
  void searchFieldFocusChanged(bool focused);
  bool searchFieldHasFocus() const { return searchFieldHasFocus_; }
  // Return in the search field: its time is kept for the recall.
  void searchFieldReturnPressed() { searchCanRecallNow_ = now(); }
  double searchCanRecallNow() const { return searchCanRecallNow_; }
  // Shows the options strip (and wants the field focused) or hides it
  // unless the disclosure button is on; re-entrant calls are ignored.
  void searchIsFirstResponder(bool show);
  void find() { searchIsFirstResponder(true); }
  void findDisclosureClicked(bool on);
  bool findDisclosed() const { return findDisclosed_; }
  bool findDisclosureOn() const { return findDisclosureOn_; }
  // Raised whenever the search field should take the keyboard.
  uint64_t searchFieldFocusRequests() const { return searchFocusRequests_; }
  void searchByCueNumber(bool on);
  void searchRecallsScene(bool on);
  bool searchByCueNumberOn() const;
  bool searchRecallsSceneOn() const;
  // The table's search walk.
  void beginSearch() { searchingForString_ = true; }
  void endSearch() { searchingForString_ = false; }
  bool searchingForString() const { return searchingForString_; }
  void setPlaceholderRow(int64_t row) { placeholderRow_ = row; }
  int64_t placeholderRow() const { return placeholderRow_; }
  // The search position: "virtSearchRow", "virtSearchColumn",
  // "virtSearchString" and "deallocSanityCheck" only; none removes.
  void setSearchValue(const std::string& key, const std::optional<Value>& value);
  std::optional<Value> searchValue(const std::string& key) const;
  // Whether a cell that contains the search text matches (the cue-number
  // rule); `column` is the column's identifier.
  bool customMatchString(const std::string& cell, const std::string& search, int column, int64_t row);
  // The part of a cue-number, name or comment cell to highlight (UTF-16
  // offset and length), none when it does not match; a match within 1 s of
  // Return recalls the found row once.
  struct SearchHighlight {
    int start = 0, length = 0;
  };
  std::optional<SearchHighlight> searchText(const std::string& text, int column, int64_t row);

  // ---- Adding from the open panel; the media library's hand-shake ----
  // The panel's add button: an open panel of clip files; each chosen file
  // becomes a scene after the selection, in the order given (folders and
  // files of other kinds are passed over; no choice changes nothing).
  void addScene();
  static constexpr const char* kAddScenePanelMessage = "Select movie file(s) or image(s) to load";

 private:
  // The selected scenes onto the clipboard (copy's work, once permitted);
  // false when nothing was put there.
  bool putSelectedScenesOnClipboard();
  DScenesViewController() = default;
  // The row of a scene's unique ID; kNotFound for 0 or an unknown one.
  int64_t rowForUniqueID(uint64_t id);
  std::optional<std::set<uint64_t>> scenesOfEdit(bool isPreview) const;
  // The media library's retry of a missing file: the warnings are checked
  // again (the library finds its files by its own scan).
  void retryMediaLibPathForScene(const std::shared_ptr<DScene>& scene);
  void cleanupMultiSelection();
  // The listed scenes of the multi-selection but `except` (ids without a
  // scene are logged and passed over).
  std::vector<std::shared_ptr<DScene>> multiSelectedScenes(uint64_t except = 0) const;
  void previewSceneSelected(const std::shared_ptr<DScene>& scene, bool still);
  void scrollIfNeeded(int64_t row, bool always);
  void showStatusText(const std::string& text);
  double now() const;

  void scrollRowToVisible(int64_t row);
  void scheduleUndoGroupClose();
  // Renumbers the rows from `from` on to their places in sortedKeys.
  void renumberRowsFrom(size_t from);
  void removeSceneAtRow(size_t row);
  void reloadTable();
  void rowsNeedDisplay(const std::set<int64_t>& rows, bool grown);

  // ---- The media library's hand-shake with the player window ----
  // The decks let go of their files (the program deck is cleared too when
  // asked) while the library rescans; nothing without a player window.
  void resetMediaLibAndClearProgram(bool clearProgram);
  // Replacements under way: the decks keep off their files until it ends.
  void setRescanInProgress(bool on);
  // The deck's library file is opened again (the paths under its number
  // changed or its file came back).
  void resetDeckLibFile(bool isPreview);

  PlaySide* side_ = nullptr;
  TableObserver* observer_ = nullptr;
  HoverInfo hover_;
  bool safeToDraw_ = true;
  SeparatorButtons separatorButtons_;
  bool anySeparators_ = false;
  bool checkFileExistsPreview_ = false;
  uint64_t linkingFromSceneUniqueID_ = 0;
  struct CoalescedEdit {
    Dictionary origScene;
    std::shared_ptr<DScene> newScene;
  };
  std::optional<std::map<std::string, CoalescedEdit>> deferredCoalesceUndoBuffer_;
  bool draggingVNumericTextField_ = false;
  bool thumbnailUndoPending_ = false;
  int64_t sceneInsertAnchor_ = kNotFound;
  bool cutConfirmationEnabled_ = true;
  bool checkCutCopyPasteAllowed();
  std::function<void()> showChanged_;
  bool isUndoPlaythreadLocked_ = false, isHandlingEndUndoNotify_ = false;
  UndoManager* observedUndo_ = nullptr;
  int undoObserverToken_ = 0;
  // The delete question until its box is ticked, for the run; wrong keys.
  bool deleteConfirmationEnabled_ = true;
  int wrongDeleteKeyCount_ = 0;
  std::function<void(std::function<void()>)> endOfTurnScheduler_;
  UserDefaults* defaults_ = nullptr;
  DSceneList list_;
  Value sceneShowData_;
  uint64_t nextUniqueID_ = 1;
  std::set<int32_t> folderFileIndices_;
  bool folderFileIndicesMade_ = false;

  TableState table_;
  std::set<uint64_t> sceneSelectedUniqueIDs_;
  bool selectionIsChanging_ = false, extendingSelection_ = false;
  int64_t clickNonSelectedRow_ = kNotFound;
  std::optional<std::set<int64_t>> tempSelectedRows_;
  uint64_t tempSelectedUniqueID_ = 0;
  int64_t tempClickNonSelectedRow_ = kNotFound;
  bool rightClickedSceneInProgress_ = false;
  bool unsavedChanges_ = false, editButtonsEnabled_ = false;
  int64_t tempLastRecalledRow_ = kNotFound;
  std::function<void(float, std::function<void()>)> flashScheduler_;

  bool applyEditsDataChanged_ = false;
  bool autoApplyEdits_ = false;
  bool isPreviewScenesToBeEdited_ = false;
  std::optional<std::set<uint64_t>> scenesToBeEdited_;
  int32_t abortEditingIncrement_ = 1;
  bool appliedEditToProgramScene_ = false;
  bool needsToRetakeProgram_ = false;
  std::optional<std::string> blindSceneKey_;

  std::shared_ptr<DScene> sceneToRecall_;
  uint64_t manualUndoRefSceneKey_ = 0;
  bool undoEnabled_ = false, redoEnabled_ = false, undoInProgress_ = false;
  std::string afTitle_ = "AF\nPaused";
  bool afOn_ = false, afEnabled_ = true;
  // Read by the play tick: an atomic, 1 while auto-follow runs, else 0.
  std::atomic<uint8_t> autoFollowState_{0};
  int32_t programIncrement_ = -1;
  bool checkFileExistsProgram_ = false;
  int32_t takeManualIncrement_ = -1;
  uint64_t submasterIncrement_ = UINT64_MAX;
  SubmasterRow submasterRows_[8];
  std::function<double(const std::string&)> audioDuration_;

  std::string oscStatusText_;
  OscStatusLook oscLook_ = OscStatusLook::kHidden;
  double oscStatusFlash_ = 0;
  bool oscStatusDefault_ = false;
  std::function<double()> now_;
  // Autofollow, separators, loops and links (ScenesViewControllerLinks.cpp).
  struct LinkEditing;
  std::shared_ptr<LinkEditing> links_;
  LinkEditing& links();
  void removeSeparatorField(bool focusTable);


  // ==== Menus, search, locating clips ====
  void refreshMediaLibraryKeepingSelection(bool rightClickedWhileRestoring);
  void relinkScene(const std::shared_ptr<DScene>& scene, const std::optional<std::string>& clip,
                   const std::optional<std::string>& audio, bool& replacedAny);
  void setSidecarAudio(const std::shared_ptr<DScene>& scene);
  void removeSidecarAudio(const std::shared_ptr<DScene>& scene);
  void revealInFileViewer(const std::shared_ptr<DScene>& scene);
  void duplicateScene(const std::shared_ptr<DScene>& scene);
  void runLater(double seconds, std::function<void()> job);
  void resetMenusAndSearch();
  SceneMenuHooks menuHooks_;
  std::optional<std::string> rightClickedSceneKey_;
  int64_t rightClickTargetRow_ = kNotFound;
  bool showingOscPrefs_ = false;
  std::string searchFieldText_;
  bool searchFieldHasFocus_ = false;
  double searchCanRecallNow_ = 0;
  bool findDisclosed_ = false, findDisclosureOn_ = false, inSearchIsFirstResponder_ = false;
  uint64_t searchFocusRequests_ = 0;
  bool searchingForString_ = false;
  int64_t placeholderRow_ = kNotFound;
  std::optional<std::map<std::string, Value>> keyValueDict_;
};

// Start-up: the play side, the scene-list engine and the generator learn the
// scene list; the engine's recalls and questions go to the play side.
void InstallSceneListController(PlaySide& side, ZeloTimeCodeInput* generator);
// The clip player's window side: its deck statistics and next/previous
// commands reach the scene list.
void InstallSceneListPlayerHooks(ZeloPlayerController& player);
// The OSC preferences' status reaches the list's OSC status line.
void InstallSceneListOscStatus();

}  // namespace zelo
