#pragma once
// The controller behind the two editor tabs of the main window, "Outputs"
// (ZvOutputsUI) and "Mixes" (ZvMixUI). It edits the mixes-and-outputs model
// (MixRectangles::shared(): mix 000 is the global surface, below it mixes,
// below a mix its outputs) through a vertical list of rows (MixItemView, one
// per mix) and the outputs maps, which draw one map item
// (ZvOutputsMapViewItem) per row.
//
// The panel is described in code (a VSeparableController's base view holding
// the surface fields, the warning buttons, the list and the maps). The maps
// and their overlays are views that implement OutputsMapViewOps and
// GLOverlayViewOps, made through the factory registered with
// SetOutputsEditorViewFactory; without one no map is drawn. The editor's
// main-menu item goes into the menu bar given to SetOutputsEditorMainMenuBar.
//
// updateOutputList rebuilds rows and items from the model, rereadMixes
// refreshes them in place; the row fill, the mastering line and the
// destination pass are in ZvMixBaseUIFill.cpp. Notification-driven refreshes
// are deferred 0.5 s on the Qt loop. Main thread only.
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <memory>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/TnLog.h"
#include "core/Value.h"
#include "platform/NotificationCenter.h"
#include "render/objects/RenderMixes.h"
#include "ui/outputs/MixItemView.h"
#include "ui/toolkit/HudBox.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/VEditableTextField.h"

class QMenuBar;
class QTabWidget;
class QWidget;

namespace zelo {

class MixRectangle;
class OverlayView;
class UndoManager;
class ZvServerStatusView;
class VSeparableController;
class ZvOutputsMapViewItem;

inline constexpr const char* kZeloDeckLinkOutputNotification = "kZeloDeckLinkOutputNotification";
inline constexpr const char* kZeloPatchChangedNotification = "kZeloPatchChangedNotification";
inline constexpr const char* kZeloOutputDmxSourceIpChangedNotification = "kZeloOutputDmxSourceIpChangedNotification";

inline constexpr const char* kSnapOutputsKey = "kSnap_Outputs";
inline constexpr const char* kSnapOrthoKey = "kSnap_Ortho";

// Deferred refreshes after a notification, in milliseconds.
inline constexpr int kDeferredRefreshMs = 500;
// The list's extra height in the Outputs editor; the Mixes editor's rows
// take half the template's height each. Either list grows to hold its rows
// when their fill makes them taller (multi-mix and capture-card rows).
inline constexpr int kOutputsListExtraHeight = 25;
// What the map may show, whatever the mixes: a square 32768 wide round 0.
inline constexpr double kMapLimitOrigin = -8192;
inline constexpr double kMapLimitSize = 32768;

class ZvMixBaseUI;

// What the editor asks of a map view (the view is a widget that implements
// these).
class OutputsMapViewOps {
 public:
  virtual ~OutputsMapViewOps() = default;
  virtual QWidget* widget() = 0;
  virtual void setMapType(int type) = 0;
  virtual void setDelegate(ZvMixBaseUI* controller) = 0;
  virtual void setOverlayViewMargin(int margin) = 0;
  virtual void setNeedsFullRedraw() = 0;
  virtual void contextSizeChanged() = 0;
  virtual void setNeedsDisplay(bool needs) = 0;
  virtual void updateContext() = 0;
  virtual void calculateDrawableRects() = 0;
  // Navigation the selection uses (a map without them answers neutrally).
  virtual bool isHandlingMouseDown() const { return false; }
  virtual double zoomFactor() const { return 1; }
  virtual double realSourceZoomFactor() const { return 1; }
  virtual void setRealSourceZoomFactor(double factor) { (void)factor; }
  virtual void savePersistentFocusPt(Point2D point) { (void)point; }
  // The content size of the map's scroll view.
  virtual Size2D scrollContentSize() const { return {}; }
  // What the editing asks of a map.
  virtual int mapType() const { return 0; }
  virtual void setSnapLines(std::vector<std::string> snap, std::vector<std::string> parent,
                            std::vector<std::string> orange) {
    (void)snap, (void)parent, (void)orange;
  }
  virtual void clearSnapLines() {}
  virtual int animatingNudgeCountDown() const { return 0; }
  virtual void setEditKeystoneWarpMode(int mode) { (void)mode; }
  // The part of the map in view, in the coordinates presses come in.
  virtual Rect2D visibleBounds() const { return {}; }
  // The cursor of a drag: the closed hand, or the not-allowed cursor.
  virtual void setDragCursor(bool allowed) { (void)allowed; }
  // The cursor is chosen afresh (the map's cursor rectangles).
  virtual void invalidateCursorRects() {}
  // Navigation the zoom buttons and the nudges use.
  virtual void zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt) {
    (void)value, (void)isSlider, (void)isAbsolute, (void)useMousePt;
  }
  virtual void setAllowAnimate(bool on) { (void)on; }
  virtual void scrollToRect(const Rect2D& r) { (void)r; }
  virtual void startAnimatingNudgeCountDown() {}
};

// An overlay of controls over a map (a widget that implements these).
class GLOverlayViewOps {
 public:
  virtual ~GLOverlayViewOps() = default;
  virtual QWidget* widget() = 0;
  // Where the overlay's controls go.
  virtual QWidget* contentView() = 0;
  virtual void updateVisible(bool visible, bool force) = 0;
};

struct OutputsEditorViewFactory {
  std::function<OutputsMapViewOps*()> makeMapView;
  // relativeTo: the map's scroll view (none in the Mixes editor's second
  // overlay); frame: the scroll view's origin, the controls' size.
  std::function<GLOverlayViewOps*(QWidget* relativeTo, QRect frame, int margin, bool parentModal)> makeOverlayView;
};
void SetOutputsEditorViewFactory(OutputsEditorViewFactory factory);
// The application's main menu bar (none: the editor's menu is not inserted).
void SetOutputsEditorMainMenuBar(QMenuBar* bar);
// The main window's "Outputs" and "Mixes" tabs: each editor is shown in its
// page, and both are brought up to date when the selected tab or the
// window's visibility changes.
void InstallOutputsEditorTabs(QTabWidget* tabView, QWidget* outputsPage, QWidget* mixesPage);
// Whether a capture card (by UID) is configured as a video input; the live
// inputs register it (none: never).
void SetDeckLinkInputInUseHook(std::function<bool(uint64_t uid)> hook);
bool DeckLinkInputInUse(uint64_t uid);

class ZvMixBaseUI : public QObject {
  Q_OBJECT
 public:
  ~ZvMixBaseUI() override;

  // ---- The panel ----
  QWidget* getBaseView() const;
  VSeparableController* panel() const { return panel_.get(); }
  bool isOutputsUI() const { return isOutputsUI_; }
  TnLog& tnLog() { return *tnLog_; }
  // The tab that shows the editor and its window (the editor's tab item).
  void setShownInTab(QTabWidget* tabView, QWidget* page);
  // This editor's tab is the selected tab and its window is visible.
  bool isTabVisible() const;

  // ---- The mix list (one row and one map item per mix, in this order) ----
  // Outputs editor: the top-level outputs of the screen mixes; Mixes
  // editor: every top-level mix but the global surface, by mix index. Each
  // is followed by its children and grandchildren.
  std::vector<std::shared_ptr<MixRectangle>> mixes() const;
  static std::vector<std::shared_ptr<MixRectangle>> mixList(bool outputsUI);
  static void addChildrenInline(const std::shared_ptr<MixRectangle>& mix, bool outputsUI,
                                std::vector<std::shared_ptr<MixRectangle>>& list);

  // ---- Rebuilding and refreshing ----
  void updateOutputList();
  void addItem(std::unique_ptr<ZvOutputsMapViewItem> item, MixItemView* row, const std::shared_ptr<MixRectangle>& mix);
  void reflowMixViewFrames();
  // The world rectangle a map of that type must be able to show.
  MixRect metaUnionRect(int mapType) const;
  void rereadMixes();
  const std::vector<std::unique_ptr<ZvOutputsMapViewItem>>& mapViewItems() const { return mapViewItems_; }

  // ---- Notifications ----
  void screensUpdated();
  void patchChanged();
  void sourceIPChanged();
  void popupWillPopUp();

  // ---- The row fill and the mastering line ----
  void setupMapViewItem(ZvOutputsMapViewItem& item, MixItemView& row, const std::shared_ptr<MixRectangle>& mix);
  void updateMasteringForItem(ZvOutputsMapViewItem* item, MixItemView& row, const std::shared_ptr<MixRectangle>& mix);
  void updateMastering();
  static std::string windowScaleString(float factor);

  // ---- The destination pop-ups and the warning count ----
  void setupDisplayPopups(const std::vector<std::shared_ptr<MixRectangle>>& mixes);
  void setupDisplayPopup(MixItemView& row, const std::shared_ptr<MixRectangle>& mix,
                         const std::shared_ptr<MixRectangle>& parentMix);
  int outputListErrorCount() const { return outputListErrorCount_; }
  // The frame of the template row's destination pop-up.
  static Rect2D defaultDestinationPopupFrame();

  // ---- Colour identities ----
  void updateUnique_ui_color_ids();
  // The colour of an identity; tabNum, when given, gets the 1-based position
  // of its mix in the Mixes editor's list (0 and a logged error when none).
  static QColor colorForMix(int identity, int* tabNum);

  // ---- Selection (the rows' clicks) ----
  // The selected item and, when asked, its mix; none for no selection.
  ZvOutputsMapViewItem* selectedItem(std::shared_ptr<MixRectangle>* mix);
  int selectedMapViewItemIdx() const { return selectedMapViewItemIdx_; }
  void setSelectedItem(ZvOutputsMapViewItem* item);
  void setSelectedMixItemView(MixItemView* row);
  bool multiMixEditMode() const { return multiMixEditMode_; }
  int multiMixSelected() const { return multiMixSelected_; }

  // ---- Operations of the editor's other parts (menus, fields, maps) ----
  virtual void editMixIndexDialog();
  void updateMultiMixState();
  // Mirroring the selection into the selected-output map: due with a
  // selection while no map handles a press, or while mirror-now is set (a
  // press on the main map that changes the selection sets it).
  bool shouldMirrorItem();
  void mirrorItem(ZvOutputsMapViewItem* item);
  static void setMirrorNow(bool on);
  static bool mirrorNow();
  // Adds the mix to the selected multi-mix or removes it, one undo step.
  void multiMixToggleClickedMix(const std::shared_ptr<MixRectangle>& mix);
  // What the maps tell their delegate: a hand zoom of the selected-output
  // map stops the mirroring.
  virtual void doNotAllowMirrorSelection();
  // Brings the selected item into view (fit: zoomed to fit it).
  void zoomToSelection(bool fit);
  // The main map at zoom 1 (the flag has no effect).
  void zoomToSurface(bool animate);
  void onZoomToSurface();
  void onZoomToSelection();
  // The snap and ortho buttons invert their choice and store it.
  void onSnapClicked(QObject* sender);
  // The layout, key-stone and warp buttons store their mode; reset puts
  // the selected corners (or the whole key-stone) back.
  void onEditorsButtonClicked(QObject* sender);
  // The next or previous output with a problem (the three warning buttons).
  void outputListNextErrorClicked(QObject* sender);
  static Value defaultKeystoneDict();

  // ---- Adding, deleting and copying (ZvMixBaseUICommands.cpp) ----
  // Segment 0 the add menu, 1 delete, 2 the display numbers, 3 the gear menu.
  void onEditOutputsButtonsClicked(int segment);
  // The add (segment 0) or edit (segment 3) menu, "Mix Menu"; empty for
  // another segment. Item data: the tag.
  std::unique_ptr<QMenu> menuForSegment(int segment);
  void menuAction(QAction* item);
  void menuActionTag(int tag, const std::string& title);
  // Deletes the selected mix with its whole family (asked first).
  void deleteSelected();
  // A new mix or output: the new index, below 1 on failure.
  int addNewMixWithParent(int parentIndex, MixPoint size, int screenGroup, int startAt);
  // The held mix (by index; none after that mix is deleted).
  void setCopyPasteMix(int index);
  std::shared_ptr<MixRectangle> copyPasteMix() const;
  int pasteMix();
  void delayedAddOutputs(int index);
  // The matrix dialog (modal): tag 101 or 103.
  void addSubOutputsDialog(int tag, const std::string& title);
  void addSubOutputs(QObject* sender);
  QDialog* addSubOutputsWindow() const { return toAddSubOutputsWindow_; }
  struct MatrixDialog;
  MatrixDialog* matrixDialog() const { return matrix_.get(); }
  // The menu popped up last (tests read it).
  QMenu* lastPoppedMenu() const { return lastMenu_; }
  // A callout next to the view with an OK button (none without a window).
  OverlayView* showOverlayMessage(const std::string& text, QWidget* nextTo);
  void report(const std::string& error, const std::string& str);

  // ---- Fields of a row (ZvMixBaseUIFields.cpp) ----
  void onEditMixField(QObject* sender);
  void rotateAndPreserveChildren(float angle, const std::shared_ptr<MixRectangle>& mix, QObject* sender);
  void rotateChild(float angle, const std::shared_ptr<MixRectangle>& mix, QObject* sender);

  // ---- Destinations, options, surface, index (ZvMixBaseUIDestinations.cpp) ----
  // {"mixIndex", "screen_index", "screen_uuid"}
  void delayedConfigureMix_screen_uid(const Value& request);
  void delayedUpdateMix_screen_uid(std::optional<int> index = std::nullopt);
  void setSizeForDecklinkFormat(const std::shared_ptr<MixRectangle>& mix);
  std::unique_ptr<QMenu> gearMenu();
  void onMixGearMenu(QAction* item);
  void onEditSurface(QObject* sender);
  void onSurfaceOption(QObject* sender);
  void editMixIndex(QObject* sender);
  void customColorAction(QObject* sender);
  struct IndexDialog;
  IndexDialog* indexDialog() const { return indexDialog_.get(); }
  int gearMenuMixIndex() const { return gearMenuMixIndex_; }
  static int pendingScreenUidMix();
  static int pendingScreenUidSwapMix();

  // ---- Settings archive (ZvMixBaseUIArchive.cpp) ----
  void archiveAction(int tag, const std::string& title);

  // ---- Tab, main menu, nudge (ZvMixBaseUITab.cpp) ----
  // Places the editor into the tab and refreshes it.
  void show(QTabWidget* tabView, QWidget* page);
  void windowDidResize();
  // The map under the mouse, or none.
  OutputsMapViewOps* mainMenuTargetView();
  // Enables the nudge entries (a selection and the mouse over a map).
  void mainMenuNeedsUpdate();
  void mainMenuAction(QAction* entry);
  QAction* nudgeEntry(int tag) const;
  // The mouse position the nudges read, global (the live cursor when none).
  void setCurrentMouseLocation(std::optional<QPoint> global) { mouseLocation_ = global; }
  ZvServerStatusView* serverStatusView();
  // The text fields' delegate calls.
  bool controlIsValidObject(VEditableTextField* field);
  bool controlDoCommand(VEditableTextField* field, int command);
  void editableField(VEditableTextField* field, std::function<void()> action);

  // ---- Undo (ZvMixBaseUIUndo.cpp) ----
  // The whole mixes configuration and the selected index.
  Value buildUndoDict();
  // Takes the snapshot before a change.
  virtual void markUndo();
  // Registers the change since the last markUndo as one undo step named
  // name (none: keep the group's name); nothing when nothing changed.
  virtual void addUndo(const std::string& name, QObject* sender);
  // The undo and redo action: restores a snapshot this editor recorded.
  void undo(const Value& snapshot);
  // The application's undo stack, or none.
  UndoManager* undoManager() const;
  // This editor's tab is the selected one and its window shows and is the
  // active window.
  bool hasFocus() const;
  uint64_t markUndoIncrement() const { return markUndoIncrement_; }
  uint64_t addUndoIncrement() const { return addUndoIncrement_; }
  // The live editor of each kind, or none.
  static ZvMixBaseUI* existingEditor(bool outputs);
  // The "Don't panic!" alert shows once per run (tests start a new run).
  static void resetMissingMarkAlertForTesting();

  // ---- Editing on the maps (ZvMixBaseUIEditing.cpp) ----
  // A press on a map (document coordinates of that map): selects, toggles
  // a multi-mix member or starts a drag. True while the drag goes on: the
  // map then hands its drags, its release and modifier changes on.
  virtual bool handleMainMapMouseDown(Point2D point, QObject* view);
  // A drag step; false when the drag ended (the mouse left the map).
  bool handleMainMapMouseDragged(Point2D point, Qt::KeyboardModifiers modifiers, QObject* view);
  void handleMainMapMouseUp(QObject* view);
  void handleMainMapModifiersChanged(Qt::KeyboardModifiers modifiers, QObject* view);
  bool isTrackingDrag() const { return press_.tracking; }
  // The corner handle under a point (map type 1 in key-stone mode only).
  uint64_t keystoneMeshVertexForMousePt(Point2D point, bool* isInside, ZvOutputsMapViewItem* item, int mapType);
  void applyDeltasToMix(const std::shared_ptr<MixRectangle>& mix, Point2D delta, uint64_t corner, const MixRect& W,
                        const MixRect& B, const MixPoint& O, const std::array<MixPoint, 4>& V, OutputsMapViewOps* view,
                        int mapType);
  // Rounds, constrains and checks a moved rectangle; the delta becomes the
  // constrained origin - B's origin. The refusal, or none.
  static std::optional<std::string> applyDeltasToRect(MixRect& rect, const MixRect& maxRect, const MixRect& B,
                                                      Point2D& delta);
  void mixAdjustOffset(const std::shared_ptr<MixRectangle>& mix, const MixPoint& offset, Point2D delta, bool inverse);
  void applyDeltasToKeystone(const std::shared_ptr<MixRectangle>& mix, Point2D delta, uint64_t corner,
                             const MixRect& W);
  // ---- Snapping ----
  MixRect snapMix(const std::shared_ptr<MixRectangle>& mix, const std::shared_ptr<MixRectangle>& parent,
                  const std::array<MixPoint, 4>& verts, const MixRect& rect, OutputsMapViewOps* view);
  MixRect coreSnapOp(int op, const std::shared_ptr<MixRectangle>& mix, const std::shared_ptr<MixRectangle>& parent,
                     const std::array<MixPoint, 4>& verts, const MixRect& rect, OutputsMapViewOps* view);
  void showSnapLinesForMix(const std::shared_ptr<MixRectangle>& mix, const std::shared_ptr<MixRectangle>& parent);
  virtual void updateShowSnapLines(bool show, QObject* view);
  // Button states 1 on, 0 off, -1 mixed.
  void updateSnapButton(int snap, int ortho);
  bool updateShouldSnapState(bool permanentOnly, bool forceRedraw);
  int snapButtonState() const { return snapButtonState_; }
  int orthoButtonState() const { return orthoButtonState_; }
  void setSnapMode(int mode) { snapMode_ = mode; }
  // The modifier keys the snap buttons read (the live keys when none).
  void setCurrentModifiers(std::optional<Qt::KeyboardModifiers> modifiers) { modifiers_ = modifiers; }
  // ---- Key-stone ----
  virtual void updateKeystoneWarpMode();
  int editKeystoneWarpMode() const { return editKeystoneWarpMode_; }
  // The selected key-stone cells (1 to 9) a reset puts back.
  const std::set<int>& selectedVertices() const { return selectedVertices_; }
  void setSelectedVertices(std::set<int> cells) { selectedVertices_ = std::move(cells); }
  const Value& keystoneDict() const { return keystoneDict_; }

  // ---- Outlets ----
  QWidget* toOutputList() const { return toOutputList_; }
  QScrollArea* outputListScrollView() const { return outputListScrollView_; }
  MixItemView* toOutputTemplate() const { return toOutputTemplate_; }
  MixItemView* toMultiMixTemplate() const { return toMultiMixTemplate_; }
  VEditableTextField* toSurfaceWidth() const { return toSurfaceWidth_; }
  VEditableTextField* toSurfaceHeight() const { return toSurfaceHeight_; }
  QAbstractButton* toSurfaceWindow() const;
  QComboBox* toWindowScalePercent_default() const { return toWindowScalePercent_default_; }
  QComboBox* toWindowScalePercent_surface() const { return toWindowScalePercent_surface_; }
  HudLabel* toWindowScaleLabel2() const { return toWindowScaleLabel2_; }
  HudButton* toOutputListPrevError() const { return toOutputListPrevError_; }
  HudButton* toOutputListError() const { return toOutputListError_; }
  HudButton* toOutputListNextError() const { return toOutputListNextError_; }
  HudButton* toSnapButton() const { return toSnapButton_; }
  HudButton* toSnapOrtho() const { return toSnapOrtho_; }
  HudButton* toEditLayoutButton() const { return toEditLayoutButton_; }
  HudButton* toEditKeystoneButton() const { return toEditKeystoneButton_; }
  HudButton* toEditWarpButton() const { return toEditWarpButton_; }
  HudButton* toReset() const { return toReset_; }
  QAbstractButton* toAutoResizeSurface() const;
  HudSegmentedControl* toEditOutputsButtons() const { return toEditOutputsButtons_; }
  HudTextField* toOutputListErrorLabel() const { return toOutputListErrorLabel_; }
  QMenu* toMainMenuItem() const { return toMainMenuItem_; }
  OutputsMapViewOps* toMapView() const;
  OutputsMapViewOps* toSelectedOutputMapView() const;
  GLOverlayViewOps* glOverlayView() const;
  GLOverlayViewOps* glOverlayViewWarp() const;
  QWidget* toOverlayControls() const { return toOverlayControls_; }
  QWidget* toOverlayControlsWarp() const { return toOverlayControlsWarp_; }
  bool permanentSnapPref() const { return permanentSnapPref_; }
  bool permanentSnapOrtho() const { return permanentSnapOrtho_; }
  bool allowMirrorSelection() const { return allowMirrorSelection_; }
  const std::set<int>& screenIndexSet() const { return screenIndexSet_; }
  const std::set<int>& screen_uidIndexSet() const { return screen_uidIndexSet_; }
  bool needsMasteringUpdate() const { return needsMasteringUpdate_; }
  void setApplyingDeltasOnly(bool on) { applyingDeltasOnly_ = on; }

 protected:
  explicit ZvMixBaseUI(bool outputsUI);
  // The one-time set-up once the panel is described.
  void awakeFromNib();

  // ---- State shared with the editor's other parts ----
  bool isOutputsUI_ = false;
  bool allowMirrorSelection_ = false;
  int copyPasteMixIndex_ = 0;  // 0: none held
  int editOutputsSeg2Width_ = 0;
  int outputListErrorCount_ = 0;
  bool multiMixEditMode_ = false;
  int multiMixSelected_ = 0;
  std::vector<std::unique_ptr<ZvOutputsMapViewItem>> mapViewItems_;
  int selectedMapViewItemIdx_ = -1;
  int snapMode_ = 0;
  Value markUndo_;
  uint64_t markUndoIncrement_ = 0, addUndoIncrement_ = 0;
  bool coalescingNudgeUndos_ = false;
  bool applyingDeltasOnly_ = false;
  int gearMenuMixIndex_ = 0;
  bool needsMasteringUpdate_ = false;
  bool permanentSnapPref_ = false, permanentSnapOrtho_ = false;
  std::set<int> selectedVertices_;
  int editKeystoneWarpMode_ = 0;
  Point2D linearity_;
  bool fivePointMode_ = false, isCentre_ = false;
  Value keystoneDict_, parentDict_;
  int trackingState_ = 0;
  Point2D trackingDelta_;
  std::set<int> screenIndexSet_;
  bool screenIndexSetMade_ = false;
  std::set<int> screen_uidIndexSet_;
  int currentAddTag_ = 0;
  std::string currentAddTitle_;
  std::optional<QString> savedErrorButtonTitle_;
  QPointer<QMenu> lastMenu_;
  QPointer<QDialog> toAddSubOutputsWindow_;
  std::unique_ptr<MatrixDialog> matrix_;
  std::unique_ptr<IndexDialog> indexDialog_;
  std::optional<QPoint> mouseLocation_;
  QPointer<ZvServerStatusView> serverStatusView_;
  int folderSizeDepth_ = 0;
  // The press being tracked on a map.
  struct PressState {
    bool tracking = false;
    Point2D start;
    MixRect W, B;
    MixPoint O;
    std::array<MixPoint, 4> V{};
    uint64_t corner = 0;
    QPointer<QObject> view;
    int mapType = 0;
    std::shared_ptr<MixRectangle> mix;
  } press_;
  std::optional<Qt::KeyboardModifiers> modifiers_;
  int snapButtonState_ = 0, orthoButtonState_ = 0;
  // The undo stack this editor observes (for the replayed step's name).
  UndoManager* observedUndo_ = nullptr;
  int undoObserver_ = -1;
  std::string replayingName_;

  std::unique_ptr<TnLog> tnLog_;
  std::unique_ptr<VSeparableController> panel_;
  QPointer<QTabWidget> tabView_;
  QPointer<QWidget> tabPage_;

  // ---- Outlets (children of the panel) ----
  QPointer<QWidget> content_;
  QPointer<HudSegmentedControl> toEditOutputsButtons_;
  QPointer<VEditableTextField> toSurfaceWidth_, toSurfaceHeight_;
  QPointer<HudCheckBox> toAutoResizeSurface_, toSurfaceWindow_;
  QPointer<HudBox> toWindowModeBox_;
  QPointer<QComboBox> toWindowScalePercent_default_, toWindowScalePercent_surface_;
  QPointer<HudLabel> toWindowScaleLabel2_;
  QPointer<HudButton> toOutputListPrevError_, toOutputListError_, toOutputListNextError_;
  QPointer<HudTextField> toOutputListErrorLabel_;
  QPointer<ZvSplitView> toSplitView_;
  QPointer<QScrollArea> outputListScrollView_;
  QPointer<HudView> toOutputList_;
  // The list's height by the template row's height, set by each rebuild;
  // the list grows beyond it when its filled rows need more.
  int listBaseHeight_ = 0;
  QPointer<QWidget> templates_;
  QPointer<MixItemView> toOutputTemplate_, toMultiMixTemplate_;
  QPointer<QScrollArea> mapScrollView_, selectedMapScrollView_;
  QPointer<QWidget> toMapView_, toSelectedOutputMapView_;
  QPointer<QWidget> glOverlayView_, glOverlayViewWarp_;
  QPointer<QWidget> toOverlayControls_, toOverlayControlsWarp_;
  QPointer<HudButton> toZoomToSurface_, toZoomToSelection_, toSnapButton_, toSnapOrtho_;
  QPointer<HudTextField> toEditors_;
  QPointer<HudButton> toEditLayoutButton_, toEditKeystoneButton_, toEditWarpButton_, toReset_;
  QPointer<VEditableTextField> toSelectedVertexX_, toSelectedVertexY_;
  QPointer<QMenu> toMainMenuItem_;

 private:
  void describePanel();
  void layoutContent();
  void observe();
  QScrollArea* makeMapScrollView(QWidget* parent, const char* name);
  GLOverlayViewOps* makeOverlay(QScrollArea* relativeTo, QWidget* controls);
  void wireRow(MixItemView& row);
  OutputsMapViewOps* mapFor(QObject* view) const;
  void endPress(bool stoppedEarly);
  void finishDrag();
  void setOrthoButtonAxis(const char* title, bool lit);
  void refreshAfterUndo();
  void buildMatrix();
  void makeMatrixDialog();
  void makeIndexDialog();
  void makeMainMenuEntries();
  void numericEdit(MixItemView& row, const std::shared_ptr<MixRectangle>& M, VEditableTextField* S,
                   ZvOutputsMapViewItem* J);
  ZvOutputsMapViewItem* itemForMixIndex(int index) const;
  void popUp(std::unique_ptr<QMenu> menu, QWidget* over);

  std::vector<ScopedObserver> observers_;
};

// The Outputs editor.
class ZvOutputsUI : public ZvMixBaseUI {
  Q_OBJECT
 public:
  ZvOutputsUI();
  // The process's editor, made on first use.
  static ZvOutputsUI* instance();
  // Brings the Outputs tab's editor and the monitor up to date (the
  // monitor is made with the last tab whose label begins "Outputs").
  static void updateVisible(QTabWidget* tabView);
};

// The Mixes editor.
class ZvMixUI : public ZvMixBaseUI {
  Q_OBJECT
 public:
  ZvMixUI();
  static ZvMixUI* instance();
  static void updateVisible();
};

}  // namespace zelo
