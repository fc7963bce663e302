/*
 * Builds and runs the panel that the Outputs and Mixes editors share, with a flag choosing what
 * differs. The constructor only lays out controls; awakeFromNib, called by the derived
 * constructors, connects them and adds the maps, overlays and observers. updateOutputList then
 * makes one row and one map item per mix, and rereadMixes refreshes those in place. Rows, map
 * items and the mix list are matched by position, so a change to the list needs updateOutputList
 * before the next reread. The selection is such a position too.
 */
#include "ui/outputs/ZvMixBaseUI.h"

#include "ui/outputs/OutputsMapGeometry.h"

#include <QAbstractButton>
#include <algorithm>
#include <cstdlib>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/DestinationPopups.h"
#include "ui/outputs/EditorDialogs.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixIdentityColors.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/RowFill.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/HudBox.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/SeparablePanelGeometry.h"
#include "ui/toolkit/StringImages.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

// Guards the view factory and the capture-card hook. Users copy the callable out under the lock
// and call it after release, so a hook that sets a hook itself does not deadlock. The menu bar
// pointer is not covered by it.
std::mutex gHooksMutex;
OutputsEditorViewFactory gViewFactory;
QPointer<QMenuBar> gMainMenuBar;
std::function<bool(uint64_t)> gCardInputInUse;

// Taken from the row template's pop-up each time updateOutputList runs; an empty rectangle until
// then.
Rect2D gDefaultDestinationPopupFrame;
// True only while rereadMixes calls itself after giving out new colour identities. It ends the
// inner call early and so keeps the recursion to one level.
bool gRenumberingColorIds = false;
// The nesting depth of the mix-list walk, one for both editors.
int gChildrenDepth = 0;

// The panel's description, top-down, in points.
constexpr int kTopBarHeight = 58;
constexpr int kListWidth = MixItemView::kRowWidth + 20;
constexpr int kMapOverlayMargin = 3;

// A view that lays its children out itself whenever it is resized (no
// layout: the editor never raises the main window's least size).
class ResizingView : public HudView {
 public:
  // The layout function is optional and runs after the base class has handled the resize, with the
  // new size. It must place the children itself, as no Qt layout does it.
  explicit ResizingView(QWidget* parent = nullptr) : HudView(parent) {}
  std::function<void(QSize)> layout;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    HudView::resizeEvent(event);
    if (layout) layout(event->size());
  }
};

template <class T>
T* Make(QWidget* parent, const char* name, QRect frame) {
  return MakeNamedControl<T>(parent, name, frame);
}

HudLabel* MakeLabel(QWidget* parent, const char* text, QRect frame) {
  auto* l = new HudLabel(text, parent);
  l->setGeometry(frame);
  return l;
}

HudButton* MakeButton(QWidget* parent, const char* name, const char* title, QRect frame) {
  auto* b = Make<HudButton>(parent, name, frame);
  b->setText(title);
  return b;
}

QComboBox* MakeScaleCombo(QWidget* parent, const char* name, QRect frame) {
  auto* c = Make<QComboBox>(parent, name, frame);
  // Editable, so that percentages missing from the list, such as "33.30", can be typed and shown.
  c->setEditable(true);
  c->addItems({"25", "50", "75", "100", "150", "200"});
  return c;
}

void RecolourLabels(QWidget* parent) {
  if (!parent) return;
  // Direct children only: labels inside nested boxes keep their colour unless their own parent is
  // passed.
  for (HudLabel* l : parent->findChildren<HudLabel*>(QString(), Qt::FindDirectChildrenOnly))
    l->setTextColor(Color::veryDimTextColor());
}

}  // namespace

void SetOutputsEditorViewFactory(OutputsEditorViewFactory factory) {
  std::lock_guard lock(gHooksMutex);
  gViewFactory = std::move(factory);
}

void SetOutputsEditorMainMenuBar(QMenuBar* bar) { gMainMenuBar = bar; }

void SetDeckLinkInputInUseHook(std::function<bool(uint64_t uid)> hook) {
  std::lock_guard lock(gHooksMutex);
  gCardInputInUse = std::move(hook);
}

// Answers false while no hook is set, so a card then counts as not in use.
bool DeckLinkInputInUse(uint64_t uid) {
  std::function<bool(uint64_t)> hook;
  {
    std::lock_guard lock(gHooksMutex);
    hook = gCardInputInUse;
  }
  return hook && hook(uid);
}

// ===================== Set-up =====================

namespace {
// The live editors, one of each kind at most (the process's).
ZvMixBaseUI* gEditors[2] = {nullptr, nullptr};
}  // namespace

// Slot 1 holds the Outputs editor and slot 0 the Mixes editor; null before the editor is made and
// after it is destroyed.
ZvMixBaseUI* ZvMixBaseUI::existingEditor(bool outputs) { return gEditors[outputs ? 1 : 0]; }

// The slot is filled before the panel is described, so existingEditor already finds this object
// while the rest of its construction runs.
ZvMixBaseUI::ZvMixBaseUI(bool outputsUI) : isOutputsUI_(outputsUI), panel_(VSeparableController::create()) {
  gEditors[outputsUI ? 1 : 0] = this;
  describePanel();
}

ZvMixBaseUI::~ZvMixBaseUI() {
  // The slot is cleared only when it still names this object, so a second editor of the same kind
  // that took it over stays registered.
  if (gEditors[isOutputsUI_ ? 1 : 0] == this) gEditors[isOutputsUI_ ? 1 : 0] = nullptr;
  // Undo steps that would restore into this editor go with it.
  if (UndoManager* manager = undoManager()) manager->removeAllActionsWithTarget(this);
  // The observer number is valid only for the manager it was obtained from, so it is removed only
  // when that is still the current manager.
  if (observedUndo_ && observedUndo_ == undoManager() && undoObserver_ >= 0) observedUndo_->removeObserver(undoObserver_);
  // Observers end before the map items and widgets go, so no notification reaches a half-destroyed
  // editor.
  observers_.clear();
  mapViewItems_.clear();
  if (toMainMenuItem_) delete toMainMenuItem_.data();
  if (lastMenu_) delete lastMenu_.data();
  if (matrix_ && matrix_->window) delete matrix_->window.data();
  if (indexDialog_ && indexDialog_->window) delete indexDialog_->window.data();
  // An overlay with a parent widget is deleted by that parent. Only one without a parent is
  // deleted here; the guarded pointers read null if it has already gone.
  for (QPointer<QWidget>* overlay : {&glOverlayView_, &glOverlayViewWarp_})
    if (*overlay && !(*overlay)->parentWidget()) delete overlay->data();
}

QWidget* ZvMixBaseUI::getBaseView() const { return panel_ ? static_cast<QWidget*>(panel_->getBaseView()) : nullptr; }

// Without a registered factory the scroll view comes back empty. The map pointers read from it are
// then null, which is why callers test toMapView and toSelectedOutputMapView before use.
QScrollArea* ZvMixBaseUI::makeMapScrollView(QWidget* parent, const char* name) {
  auto* scroll = new HudScrollView(parent);
  scroll->setObjectName(name);
  scroll->setWidgetResizable(true);
  OutputsMapViewOps* map = nullptr;
  {
    std::function<OutputsMapViewOps*()> make;
    {
      std::lock_guard lock(gHooksMutex);
      make = gViewFactory.makeMapView;
    }
    if (make) map = make();
  }
  if (map && map->widget()) scroll->setWidget(map->widget());
  return scroll;
}

// Runs once, from the constructor, and leaves every control unconnected. Positions are fixed
// points inside each parent; only the split view follows the panel's size.
void ZvMixBaseUI::describePanel() {
  auto* content = new ResizingView;
  content->setObjectName("toOutputsEditorContent");
  content_ = content;

  // Add, remove and the gear.
  toEditOutputsButtons_ = Make<HudSegmentedControl>(content, "toEditOutputsButtons", {4, 4, 120, 24});
  // The order is fixed by use elsewhere: awakeFromNib puts the gear image on index 3, and the
  // clicked index is passed straight to onEditOutputsButtonsClicked.
  toEditOutputsButtons_->setSegments({"+", "-", "", ""});

  MakeLabel(content, "surface", {130, 8, 50, 18});
  toSurfaceWidth_ = Make<VEditableTextField>(content, "toSurfaceWidth", {180, 6, 60, 20});
  MakeLabel(content, "x", {242, 8, 10, 18});
  toSurfaceHeight_ = Make<VEditableTextField>(content, "toSurfaceHeight", {252, 6, 60, 20});
  toAutoResizeSurface_ = Make<HudCheckBox>(content, "toAutoResizeSurface", {318, 6, 110, 20});
  toAutoResizeSurface_->setText("auto-resize");

  toWindowModeBox_ = Make<HudBox>(content, "toWindowModeBox", {432, 0, 430, 30});
  MakeLabel(toWindowModeBox_, "window scale %", {6, 8, 104, 18});
  toWindowScalePercent_default_ = MakeScaleCombo(toWindowModeBox_, "toWindowScalePercent_default", {110, 4, 64, 22});
  toSurfaceWindow_ = Make<HudCheckBox>(toWindowModeBox_, "toSurfaceWindow", {180, 6, 124, 20});
  toSurfaceWindow_->setText("surface window");
  toWindowScalePercent_surface_ = MakeScaleCombo(toWindowModeBox_, "toWindowScalePercent_surface", {306, 4, 64, 22});
  toWindowScaleLabel2_ = MakeLabel(toWindowModeBox_, "", {372, 8, 56, 18});
  toWindowScaleLabel2_->setObjectName("toWindowScaleLabel2");

  toOutputListPrevError_ = MakeButton(content, "toOutputListPrevError", "<", {4, 32, 24, 22});
  toOutputListError_ = MakeButton(content, "toOutputListError", "warnings", {30, 32, 80, 22});
  toOutputListNextError_ = MakeButton(content, "toOutputListNextError", ">", {112, 32, 24, 22});
  toOutputListErrorLabel_ = Make<HudTextField>(content, "toOutputListErrorLabel", {140, 34, 120, 20});
  toOutputListErrorLabel_->setReadOnly(true);
  toOutputListErrorLabel_->setDrawsBackground(false);

  // The list of rows beside the maps.
  toSplitView_ = Make<ZvSplitView>(content, "toSplitView", {0, kTopBarHeight, 900, 400});
  toSplitView_->setOrientation(Qt::Horizontal);
  auto* listScroll = new HudScrollView(toSplitView_);
  listScroll->setObjectName("toOutputListScrollView");
  outputListScrollView_ = listScroll;
  toOutputList_ = new HudView;
  toOutputList_->setObjectName("toOutputList");
  toOutputList_->resize(kListWidth, 0);
  listScroll->setWidget(toOutputList_);
  listScroll->setWidgetResizable(false);
  auto* maps = new QSplitter(Qt::Vertical, toSplitView_);
  maps->setObjectName("toMapsSplit");
  mapScrollView_ = makeMapScrollView(maps, "toMapScrollView");
  selectedMapScrollView_ = makeMapScrollView(maps, "toSelectedOutputMapScrollView");
  toSplitView_->addWidget(listScroll);
  toSplitView_->addWidget(maps);
  toSplitView_->setSizes({kListWidth, 380});
  // Both maps are kept as plain widgets in guarded pointers; the accessors cast them to the map
  // interface on each call.
  if (mapScrollView_) toMapView_ = mapScrollView_->widget();
  if (selectedMapScrollView_) toSelectedOutputMapView_ = selectedMapScrollView_->widget();

  // The templates stay out of sight; rows are made like them.
  templates_ = new QWidget(content);
  templates_->setObjectName("toTemplates");
  templates_->hide();
  toOutputTemplate_ = MakeMixItemView(false, templates_);
  toOutputTemplate_->setObjectName("toOutputTemplate");
  toMultiMixTemplate_ = MakeMixItemView(true, templates_);
  toMultiMixTemplate_->setObjectName("toMultiMixTemplate");

  // The controls the overlays show over the maps.
  // Each button as wide as its title; the first one's title has two lines.
  toOverlayControls_ = Make<QWidget>(content, "toOverlayControls", {0, 0, 232, 32});
  toZoomToSurface_ = MakeButton(toOverlayControls_, "toZoomToSurface", "surface", {0, 0, 62, 32});
  toZoomToSelection_ = MakeButton(toOverlayControls_, "toZoomToSelection", "selection", {64, 0, 70, 32});
  toSnapButton_ = MakeButton(toOverlayControls_, "toSnapButton", "snap", {136, 0, 46, 32});
  toSnapOrtho_ = MakeButton(toOverlayControls_, "toSnapOrtho", "ortho", {184, 0, 48, 32});
  toOverlayControls_->hide();
  toOverlayControlsWarp_ = Make<QWidget>(content, "toOverlayControlsWarp", {0, 0, 384, 26});
  toEditors_ = Make<HudTextField>(toOverlayControlsWarp_, "toEditors", {0, 3, 60, 20});
  toEditors_->setReadOnly(true);
  toEditLayoutButton_ = MakeButton(toOverlayControlsWarp_, "toEditLayoutButton", "layout", {62, 0, 58, 26});
  toEditKeystoneButton_ = MakeButton(toOverlayControlsWarp_, "toEditKeystoneButton", "keystone", {122, 0, 72, 26});
  toEditWarpButton_ = MakeButton(toOverlayControlsWarp_, "toEditWarpButton", "warp", {196, 0, 46, 26});
  toReset_ = MakeButton(toOverlayControlsWarp_, "toReset", "reset", {244, 0, 46, 26});
  toSelectedVertexX_ = Make<VEditableTextField>(toOverlayControlsWarp_, "toSelectedVertexX", {292, 3, 45, 20});
  toSelectedVertexY_ = Make<VEditableTextField>(toOverlayControlsWarp_, "toSelectedVertexY", {339, 3, 45, 20});
  toOverlayControlsWarp_->hide();

  content->layout = [this](QSize size) {
    // A panel 400 high leaves 342 below the 58-point bar. The lower limit of 0 matters when the
    // panel is shorter than the bar.
    if (toSplitView_) toSplitView_->setGeometry(0, kTopBarHeight, size.width(), std::max(0, size.height() - kTopBarHeight));
  };
  content->setProperty("zeloAutoresizingMask", uint32_t(kViewWidthSizable | kViewHeightSizable));
  panel_->addContentView(content);
  toMainMenuItem_ = new QMenu(isOutputsUI_ ? "Outputs" : "Mixes");
  toMainMenuItem_->setObjectName("toMainMenuItem");
  makeMainMenuEntries();
  panel_->setHeaderTitleString(isOutputsUI_ ? "Outputs" : "Mixes");
}

// Places the overlay at the scroll view's corner in the size of its controls, then moves the
// controls into it. Returns null without a factory. With no scroll view, as for the Mixes editor's
// warp controls, the controls stay hidden in the panel where describePanel put them.
GLOverlayViewOps* ZvMixBaseUI::makeOverlay(QScrollArea* relativeTo, QWidget* controls) {
  std::function<GLOverlayViewOps*(QWidget*, QRect, int, bool)> make;
  {
    std::lock_guard lock(gHooksMutex);
    make = gViewFactory.makeOverlayView;
  }
  if (!make) return nullptr;
  const QRect frame(relativeTo ? relativeTo->pos() : QPoint(), controls ? controls->size() : QSize());
  GLOverlayViewOps* overlay = make(relativeTo, frame, kMapOverlayMargin, false);
  if (!overlay) return nullptr;
  if (controls && relativeTo && overlay->contentView()) {
    controls->setParent(overlay->contentView());
    controls->move(0, 0);
    controls->show();
  }
  return overlay;
}

void ZvMixBaseUI::observe() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto add = [&](const char* name, std::function<void()> handler, Delivery delivery) {
    // The handler captures the raw editor pointer, so this guarded copy is tested first; a
    // delivery that comes after the editor's end does nothing.
    QPointer<ZvMixBaseUI> self(this);
    observers_.emplace_back(center, center.addObserver(
                                        name,
                                        [self, handler](const Notification&) {
                                          if (self) handler();
                                        },
                                        delivery));
  };
  add(kZeloScreenCheckConfigurationsNotification, [this] { screensUpdated(); }, Delivery::MainThread);
  add(kZeloDeckLinkOutputNotification, [this] { screensUpdated(); }, Delivery::MainThread);
  // The remaining three concern the destination pop-ups and DMX mastering, which only the Outputs
  // editor follows.
  if (!isOutputsUI_) return;
  // Synchronous: the pass runs before the pop-up's menu opens.
  add(kPopUpButtonWillPopUpNotification, [this] { popupWillPopUp(); }, Delivery::PostingThread);
  add(kZeloPatchChangedNotification, [this] { patchChanged(); }, Delivery::MainThread);
  add(kZeloOutputDmxSourceIpChangedNotification, [this] { sourceIPChanged(); }, Delivery::MainThread);
}

// Finishes the set-up, and has to run after the constructor has made the panel. Map types and
// delegates are set before the observers are added, so a notification finds the maps configured.
void ZvMixBaseUI::awakeFromNib() {
  // 1.
  if (!tnLog_) tnLog_ = std::make_unique<TnLog>();
  copyPasteMixIndex_ = 0;
  OutputsMapViewOps* mainMap = toMapView();
  // 2. and 3.
  if (!isOutputsUI_) {
    tnLog_->setLoggingTag("Mixes");
    panel_->setHeaderTitleString("Mixes");
    if (mainMap) {
      mainMap->setMapType(kMixesMapType);
      mainMap->setDelegate(this);
    }
    // The Mixes editor has a single map. Deleting the scroll view deletes the map inside it, and
    // from then on toSelectedOutputMapView answers null, which turns the mirroring code into a
    // no-op for this editor.
    if (selectedMapScrollView_) delete selectedMapScrollView_.data();
    toSelectedOutputMapView_ = nullptr;
    toMainMenuItem_->setTitle("Mixes");
  } else {
    tnLog_->setLoggingTag("Outputs");
    if (mainMap) {
      mainMap->setMapType(kMainMapType);
      mainMap->setDelegate(this);
    }
    if (OutputsMapViewOps* selected = toSelectedOutputMapView()) {
      selected->setMapType(kSelectedOutputMapType);
      selected->setDelegate(this);
    }
    allowMirrorSelection_ = true;
  }
  // 4. The editor's menu stands just before "Window"; it shows while the
  // editor does.
  if (QMenuBar* bar = gMainMenuBar.data()) {
    QAction* before = nullptr;
    for (QAction* a : bar->actions())
      if (a->text() == "Window") before = a;
    // When the bar has no "Window" menu, before stays null and Qt appends the menu at the end.
    bar->insertMenu(before, toMainMenuItem_);
    toMainMenuItem_->menuAction()->setVisible(false);
  }
  // 5. and the Outputs editor's own observers.
  observe();
  // 6.
  if (mapScrollView_) {
    if (auto* scroll = qobject_cast<HudScrollView*>(mapScrollView_.data()))
      scroll->setBackgroundColor(Color::darkStrokeColor());
  }
  selectedMapViewItemIdx_ = -1;
  selectedVertices_.clear();
  // 7.
  if (GLOverlayViewOps* overlay = makeOverlay(mapScrollView_, toOverlayControls_)) glOverlayView_ = overlay->widget();
  // The margin keeps the map's content clear of the controls: 32 high plus 2 gives 34 here, and 26
  // plus 2 gives 28 for the warp controls.
  if (mainMap && toOverlayControls_) mainMap->setOverlayViewMargin(int(toOverlayControls_->height() + 2));
  // 8.
  toZoomToSurface_->setText("zoom to\nsurface");
  toZoomToSurface_->cell().backgroundColor = Color::boxFillColor();
  toZoomToSelection_->cell().backgroundColor = Color::boxFillColor();
  connect(toZoomToSurface_, &QAbstractButton::clicked, this, [this] { onZoomToSurface(); });
  connect(toZoomToSelection_, &QAbstractButton::clicked, this, [this] { onZoomToSelection(); });
  for (HudButton* b : {toSnapButton_.data(), toSnapOrtho_.data()})
    connect(b, &QAbstractButton::clicked, this, [this, b] { onSnapClicked(b); });
  // 9.
  UserDefaults& defaults = UserDefaults::standard();
  const auto snapSetting = [&defaults](const char* key, const char* fallback) {
    // On first use the fallback is stored as well as returned, so later readers of the key find
    // the same value: snapping starts on and ortho starts off.
    if (!defaults.contains(key)) {
      defaults.set(key, Value(fallback));
      defaults.synchronize();
    }
    return defaults.intValue(key) != 0;
  };
  permanentSnapPref_ = snapSetting(kSnapOutputsKey, "1");
  permanentSnapOrtho_ = snapSetting(kSnapOrthoKey, "0");
  updateSnapButton(permanentSnapPref_, permanentSnapOrtho_);
  // 10.
  if (GLOverlayViewOps* overlay =
          makeOverlay(isOutputsUI_ ? selectedMapScrollView_.data() : nullptr, toOverlayControlsWarp_))
    glOverlayViewWarp_ = overlay->widget();
  if (OutputsMapViewOps* selected = toSelectedOutputMapView(); selected && toOverlayControlsWarp_)
    selected->setOverlayViewMargin(int(toOverlayControlsWarp_->height() + 2));
  // 11.
  for (HudButton* b : {toEditLayoutButton_.data(), toEditKeystoneButton_.data(), toEditWarpButton_.data(), toReset_.data()}) {
    b->cell().backgroundColor = Color::boxFillColor();
    connect(b, &QAbstractButton::clicked, this, [this, b] { onEditorsButtonClicked(b); });
  }
  updateKeystoneWarpMode();
  // 12.
  {
    HudSegmentedCell& cell = toEditOutputsButtons_->cell();
    // The count is tested first because the gear needs index 3 to exist.
    if (cell.segmentCount() > 3) {
      const StretchImage& gear = GearWithDownArrow(Rect2D{0, 0, 24, 18});
      // The image comes in two forms; the second serves when the first is null.
      cell.segments[3].image = gear.nsImage().isNull() ? gear.cgImageRef() : gear.nsImage();
      cell.segments[3].imageScaling = kScaleNone;
    }
    connect(toEditOutputsButtons_, &HudSegmentedControl::segmentSelected, this,
            [this](int segment) { onEditOutputsButtonsClicked(segment); });
  }
  // 13.
  for (VEditableTextField* f : {toSurfaceWidth_.data(), toSurfaceHeight_.data()})
    VEditableTextDelegate::editableField(f, [this](VEditableTextField* field) { onEditSurface(field); });
  // The clicked signal comes from the user and not from setChecked, so rereadMixes can set the
  // surface window box without triggering onSurfaceOption. The same holds for the combo boxes
  // below: activated is not sent by setEditText.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(toAutoResizeSurface_), static_cast<QAbstractButton*>(toSurfaceWindow_)})
    connect(b, &QAbstractButton::clicked, this, [this, b] { onSurfaceOption(b); });
  for (QComboBox* c : {toWindowScalePercent_default_.data(), toWindowScalePercent_surface_.data()})
    connect(c, &QComboBox::activated, this, [this, c] { onSurfaceOption(c); });
  // 14.
  for (HudButton* b : {toOutputListPrevError_.data(), toOutputListError_.data(), toOutputListNextError_.data()}) {
    b->cell().setShowsBorderOnlyWhileMouseInside(true);
    connect(b, &QAbstractButton::clicked, this, [this, b] { outputListNextErrorClicked(b); });
  }
  // 15.
  RecolourLabels(toWindowScalePercent_default_->parentWidget());
  RecolourLabels(toAutoResizeSurface_->parentWidget());
}

void ZvMixBaseUI::setShownInTab(QTabWidget* tabView, QWidget* page) {
  tabView_ = tabView;
  tabPage_ = page;
}

// Being the current page is not enough, as the window itself may be hidden. Until setShownInTab
// has run, and after the tab view or page is deleted, the answer is false.
bool ZvMixBaseUI::isTabVisible() const {
  if (!tabView_ || !tabPage_ || tabView_->currentWidget() != tabPage_) return false;
  const QWidget* window = tabView_->window();
  return window && window->isVisible();
}

QAbstractButton* ZvMixBaseUI::toSurfaceWindow() const { return toSurfaceWindow_; }
QAbstractButton* ZvMixBaseUI::toAutoResizeSurface() const { return toAutoResizeSurface_; }

// Null when the widget has been deleted, was never made or does not implement the map interface.
// The three accessors after it work the same way.
OutputsMapViewOps* ZvMixBaseUI::toMapView() const { return dynamic_cast<OutputsMapViewOps*>(toMapView_.data()); }

OutputsMapViewOps* ZvMixBaseUI::toSelectedOutputMapView() const {
  return dynamic_cast<OutputsMapViewOps*>(toSelectedOutputMapView_.data());
}

GLOverlayViewOps* ZvMixBaseUI::glOverlayView() const { return dynamic_cast<GLOverlayViewOps*>(glOverlayView_.data()); }

GLOverlayViewOps* ZvMixBaseUI::glOverlayViewWarp() const {
  return dynamic_cast<GLOverlayViewOps*>(glOverlayViewWarp_.data());
}

Rect2D ZvMixBaseUI::defaultDestinationPopupFrame() { return gDefaultDestinationPopupFrame; }

std::string ZvMixBaseUI::windowScaleString(float factor) { return WindowScaleString(factor); }

// ===================== The mix list =====================

std::vector<std::shared_ptr<MixRectangle>> ZvMixBaseUI::mixes() const { return mixList(isOutputsUI_); }

// Lists top-level mixes in the model's order, each followed at once by its descendants: with 1 and
// 2 on top and 3 a child of 1, the order is 1, 3, 2. Rows, map items and the selection index all
// rely on this order.
std::vector<std::shared_ptr<MixRectangle>> ZvMixBaseUI::mixList(bool outputsUI) {
  MixRectangles& model = MixRectangles::shared();
  const std::vector<std::shared_ptr<MixRectangle>> from = outputsUI ? model.screenMixes() : model.sortedMixRectangles();
  std::vector<std::shared_ptr<MixRectangle>> list;
  for (const auto& mix : from) {
    // A mix with a parent is skipped here because addChildrenInline adds it right after that
    // parent; otherwise it would appear twice. The global surface has no row.
    if (!mix || mix->parent() != 0 || mix->mixIndex() == kGlobalSurfaceMix) continue;
    if (outputsUI && !mix->isOutput()) continue;
    list.push_back(mix);
    addChildrenInline(mix, outputsUI, list);
  }
  return list;
}

// Adds children at depth 1 and their children at depth 2. Anything below is logged and left out of
// the list, so it gets no row either.
void ZvMixBaseUI::addChildrenInline(const std::shared_ptr<MixRectangle>& mix, bool outputsUI,
                                    std::vector<std::shared_ptr<MixRectangle>>& list) {
  ++gChildrenDepth;
  for (const auto& child : mix->children()) {
    // Skipping a child skips its whole branch: an output below a mix that is not an output is not
    // listed.
    if (outputsUI && !child->isOutput()) continue;
    list.push_back(child);
    if (gChildrenDepth == 1) {
      addChildrenInline(child, outputsUI, list);
    } else if (!child->children().empty()) {
      LogAtLevel(kLogError, "nested mix children too deep, mix %d", child->mixIndex());
    }
  }
  // The counter is shared, so each path must come down here; an early return from the loop would
  // make later walks stop too soon.
  --gChildrenDepth;
}

// ===================== Rebuilding =====================

void ZvMixBaseUI::wireRow(MixItemView& row) {
  // Only the row's own children are wired. Fields, buttons and pop-ups all end in onEditMixField,
  // which receives the control that was changed.
  for (QWidget* w : row.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (auto* field = qobject_cast<VEditableTextField*>(w)) {
      VEditableTextDelegate::editableField(field, [this](VEditableTextField* f) { onEditMixField(f); });
      if (field == row.toName() || field == row.toMultiMixList()) {
        // A name or a list of members is text, so the arithmetic and the number formatter of the
        // other fields are switched off for these two.
        field->usesArithmetic = false;
        field->usesOnDemandFormatter = false;
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      connect(button, &QAbstractButton::clicked, this, [this, button] { onEditMixField(button); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      connect(combo, &QComboBox::activated, this, [this, combo] { onEditMixField(combo); });
    } else if (auto* label = qobject_cast<HudLabel*>(w)) {
      label->setTextColor(Color::veryDimTextColor());
    }
  }
}

// Throws all rows and map items away and makes new ones, so pointers to either are invalid
// afterwards. The selection survives only as an index, which selectedItem checks against the new
// count.
void ZvMixBaseUI::updateOutputList() {
  // 1. and 2.
  mapViewItems_.clear();
  // The items refer to the rows and were cleared first. findChildren returns a list of its own, so
  // deleting rows inside the loop does not disturb it.
  for (QWidget* w : toOutputList_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  // 3. to 5.
  const QSize templateSize = toOutputTemplate_->size();
  const double count = static_cast<double>(list.size());
  // The Mixes editor counts half the template's height for each row: with a template of 100 and
  // four mixes the list is 200 high. The Outputs editor adds a fixed extra to full heights.
  const int height = isOutputsUI_ ? int(templateSize.height() * count + kOutputsListExtraHeight)
                                  : int(templateSize.height() * 0.5 * count);
  if (outputListScrollView_) outputListScrollView_->setVisible(!list.empty());
  if (HudPopUpButton* popup = toOutputTemplate_->toOutputPopup())
    gDefaultDestinationPopupFrame = ToRect2D(QRectF(popup->geometry()));
  toOutputList_->resize(toOutputList_->width(), height);
  // 6.
  if (!screenIndexSetMade_) {
    // Indices 0 to 8 are entered once per editor. Later builds only add positive indices in use,
    // so an index stays in the set even when no mix uses it any more.
    for (int i = 0; i <= 8; ++i) screenIndexSet_.insert(i);
    screenIndexSetMade_ = true;
  }
  screen_uidIndexSet_.clear();
  for (const auto& mix : list)
    if (const int index = mix->screen_index(); index > 0) screenIndexSet_.insert(index);
  // 7.
  int y = 0;
  for (const auto& mix : list) {
    MixItemView* row = MakeMixItemView(mix->multiMix(), toOutputList_);
    const bool child = mix->parent() != 0;
    // A child row moves right and narrows by the same amount, so its right edge stays in line with
    // its parent's.
    row->setGeometry(child ? int(kChildRowIndent) : 0, y,
                     templateSize.width() - (child ? int(kChildRowIndent) : 0),
                     mix->multiMix() ? toMultiMixTemplate_->height() : templateSize.height());
    wireRow(*row);
    row->show();
    addItem(std::make_unique<ZvOutputsMapViewItem>(), row, mix);
    // The height is read after addItem has filled the row, so a change made while filling moves
    // the next row correctly.
    y += row->height();
  }
  // 8.
  rereadMixes();
  updateMultiMixState();
}

void ZvMixBaseUI::addItem(std::unique_ptr<ZvOutputsMapViewItem> item, MixItemView* row,
                          const std::shared_ptr<MixRectangle>& mix) {
  // The reference stays valid after the move below, because only the owning pointer moves and not
  // the object.
  ZvOutputsMapViewItem& added = *item;
  added.setMixItemView(row);
  mapViewItems_.push_back(std::move(item));
  row->setDelegate(this);
  // The row's index is its item's position, so it can be computed only after the item has been
  // added.
  row->setListViewIdx(static_cast<int>(mapViewItems_.size() - 1));
  setupMapViewItem(added, *row, mix);
}

void ZvMixBaseUI::reflowMixViewFrames() {
  int y = 0;
  for (const auto& item : mapViewItems_) {
    MixItemView* row = item->mixItemView();
    if (!row) continue;
    // Only the vertical position changes; keeping x preserves the indent of child rows. Items
    // without a row take no space.
    row->move(row->x(), y);
    y += row->height();
  }
}

// Grows the world rectangle by every listed mix, so the map also covers mixes that lie outside the
// surface. The selected output's map uses the mixes' own rectangles and the others their bounds;
// the result is then held within the model's least size and the map limits.
MixRect ZvMixBaseUI::metaUnionRect(int mapType) const {
  MixRect r = MixRectangles::shared().worldRect();
  for (const auto& item : mapViewItems_)
    r = r.unionWith(mapType == kSelectedOutputMapType ? item->mix_worldrect : item->mix_world_bounds);
  return MixRectangles::constrainRectSize(r, MixRectangles::minSize(),
                                          {kMapLimitOrigin, kMapLimitOrigin, kMapLimitSize, kMapLimitSize});
}

// Refreshes every row and map item from the model without making or deleting any. The rows must
// already match the mix list in count and order; on a mismatch it logs and stops, and the rest of
// the panel keeps its old state.
void ZvMixBaseUI::rereadMixes() {
  // 1. The window shows the refreshed list at once, not row by row.
  QWidget* base = getBaseView();
  const bool updatesWere = base && base->updatesEnabled();
  if (base) base->setUpdatesEnabled(false);
  // The destructor restores drawing on each of the early returns below. It puts back the earlier
  // state instead of switching drawing on, so the nested call for new colour identities does not
  // show a half-finished list.
  struct Restore {
    QWidget* base;
    bool on;
    ~Restore() {
      if (base) base->setUpdatesEnabled(on);
    }
  } restore{base, updatesWere};

  MixRectangles& model = MixRectangles::shared();
  // 2.
  const MixRect world = model.worldRect();
  toSurfaceWidth_->setText(QString::fromStdString(TenthsText(world.width)));
  toSurfaceHeight_->setText(QString::fromStdString(TenthsText(world.height)));
  // 3.
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  if (list.size() != mapViewItems_.size()) {
    tnLog_->errorDev("ERROR!  mismatched mix list count %d vs. %d", list.size(), mapViewItems_.size());
    return;
  }
  // 4.
  std::set<int> identities;
  bool duplicate = false;
  for (size_t i = 0; i < list.size(); ++i) {
    ZvOutputsMapViewItem& item = *mapViewItems_[i];
    MixItemView* row = item.mixItemView();
    // A missing row counts as -1, which fails the comparison for a mix index of 0 or more, so the
    // method returns before row is dereferenced.
    const int rowIndex = row ? row->mixIndex() : -1;
    if (list[i]->mixIndex() != rowIndex) {
      tnLog_->errorDev("ERROR!  mismatched mix list index %d vs. %d", list[i]->mixIndex(), rowIndex);
      return;
    }
    setupMapViewItem(item, *row, list[i]);
    // The set refuses an identity it already holds, which marks a duplicate. The loop still goes
    // on, so every row is filled before the identities are given out anew.
    if (!identities.insert(item.unique_ui_color_id).second) {
      if (!gRenumberingColorIds) tnLog_->errorDev("ERROR!  duplicate unique id %d", item.unique_ui_color_id);
      duplicate = true;
    }
  }
  // 5.
  if (!applyingDeltasOnly_) setupDisplayPopups(list);
  // 6.
  if (gRenumberingColorIds) return;
  // 7.
  if (duplicate) {
    // All mixes of the model are renumbered, not only those in this list, since identities are
    // shared by both editors. Identities 3, 3, 5 become three consecutive numbers from
    // kFirstColorIdentity. The flag must be set before the nested call, which refreshes the rows
    // and returns at step 6.
    gRenumberingColorIds = true;
    int identity = kFirstColorIdentity;
    for (const auto& mix : model.sortedMixRectangles()) mix->setUnique_ui_color_id(identity++);
    rereadMixes();
    gRenumberingColorIds = false;
  }
  // 8.
  updateMultiMixState();
  if (OutputsMapViewOps* map = toMapView()) {
    map->setNeedsFullRedraw();
    map->contextSizeChanged();
    map->setNeedsDisplay(true);
  }
  if (OutputsMapViewOps* selected = toSelectedOutputMapView()) {
    // The focus is set before the drawing calls below, so the redraw already uses it.
    if (shouldMirrorItem()) {
      selected->contextSizeChanged();
      mirrorItem(selectedItem(nullptr));
    }
    selected->updateContext();
    selected->calculateDrawableRects();
    selected->setNeedsFullRedraw();
    selected->setNeedsDisplay(true);
  }
  // 9.
  const std::shared_ptr<MixRectangle> surface = model.mixRectangleAtIndex(kGlobalSurfaceMix);
  const MixSettings surfaceSettings = surface ? surface->settings() : MixSettings{};
  toSurfaceWindow_->setChecked(surface && surfaceSettings.screen_index != 0);
  // A stored factor of 0 means unset and counts as 1, as does a default scale of 0 below.
  const float s = surfaceSettings.screen_wscale == 0 ? 1.0f : surfaceSettings.screen_wscale;
  float d = static_cast<float>(ZvOutputsIFDEFs::win_scale()) / 100.0f;
  if (d == 0) d = 1;
  toWindowScalePercent_surface_->setEditText(QString::fromStdString(WindowScaleString(s)));
  toWindowScalePercent_default_->setEditText(QString::fromStdString(WindowScaleString(d)));
  // The label shows the product of both scales: a default of 50 % and a surface factor of 1.5 read
  // "=75%".
  toWindowScaleLabel2_->setText(QString::fromStdString(StringWithFormat("=%@%%", WindowScaleString(d * s))));
}

// ===================== Notifications =====================

void ZvMixBaseUI::screensUpdated() {
  // Flagged even when the tab is hidden, so the next refresh of the caches picks the change up.
  // Only a visible editor goes on to update its rows.
  ZvOutputsLightweightMonitor::caches().rescanGraphicsEnvironment = true;
  if (!isTabVisible() || MixRectangles::shared().updateInProgress()) return;
  // With the editor as context the timer is dropped if the editor is destroyed before it fires.
  QTimer::singleShot(kDeferredRefreshMs, this, [this] { delayedUpdateMix_screen_uid(); });
}

void ZvMixBaseUI::patchChanged() {
  // The rows come first and then the monitor's recount, since a patch change can make an output
  // master unpatched or patched again.
  rereadMixes();
  if (ZvOutputsLightweightMonitor* monitor = ZvOutputsLightweightMonitor::instance()) monitor->delayedUpdate();
}

void ZvMixBaseUI::sourceIPChanged() {
  // Noted even while the tab is hidden; the mastering lines themselves are brought up to date at
  // once only when they can be seen.
  needsMasteringUpdate_ = true;
  if (isTabVisible()) updateMastering();
}

void ZvMixBaseUI::popupWillPopUp() {
  if (!isTabVisible()) return;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  if (list.size() != mapViewItems_.size()) {
    tnLog_->errorDev("ERROR!  mismatched mix list count %d vs. %d", list.size(), mapViewItems_.size());
    return;
  }
  OutputsEditorCaches& caches = ZvOutputsLightweightMonitor::caches();
  // Both flags are set on each opening, so the menus are filled from a new scan and show a display
  // or card connected since the last one.
  caches.rescanGraphicsEnvironment = true;
  caches.rescanDeckLinkInterfaces = true;
  setupDisplayPopups(list);
}

// ===================== Colour identities =====================

void ZvMixBaseUI::updateUnique_ui_color_ids() { UpdateUniqueUiColorIds(MixRectangles::shared()); }

// The colour depends on the identity alone. With tabNum given, it receives the 1-based place in
// the Mixes editor's list, so a match on the third mix gives 3, and 0 together with a logged error
// when no mix has the identity.
QColor ZvMixBaseUI::colorForMix(int identity, int* tabNum) {
  const QColor color = MixIdentityColor(identity);
  if (!tabNum) return color;
  *tabNum = 0;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixList(false);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->settings().unique_ui_color_id != identity) continue;
    *tabNum = static_cast<int>(i + 1);
    return color;
  }
  LogAtLevel(kLogError, "[Mixes] ERROR: not found UI color for output mix %d", identity);
  return color;
}

// ===================== Selection =====================

ZvOutputsMapViewItem* ZvMixBaseUI::selectedItem(std::shared_ptr<MixRectangle>* mix) {
  if (mix) mix->reset();
  // The index can be -1 for no selection, or lie past the end after the list was rebuilt with
  // fewer rows.
  if (selectedMapViewItemIdx_ < 0 || selectedMapViewItemIdx_ >= static_cast<int>(mapViewItems_.size())) return nullptr;
  ZvOutputsMapViewItem* item = mapViewItems_[static_cast<size_t>(selectedMapViewItemIdx_)].get();
  if (!mix) return item;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  // A caller that asks for the mix gets both or nothing: if the model's list is already shorter
  // than the rows, the answer is null.
  if (list.size() <= static_cast<size_t>(selectedMapViewItemIdx_)) return nullptr;
  *mix = list[static_cast<size_t>(selectedMapViewItemIdx_)];
  return item;
}

void ZvMixBaseUI::setSelectedItem(ZvOutputsMapViewItem* item) {
  // Null, or an item that is not in the list, leaves -1 and so clears the selection.
  int index = -1;
  for (size_t i = 0; i < mapViewItems_.size(); ++i)
    if (mapViewItems_[i].get() == item) index = static_cast<int>(i);
  // Selecting the same item again changes nothing, which keeps its selected vertices.
  if (index == selectedMapViewItemIdx_) return;
  const int old = selectedMapViewItemIdx_;
  selectedMapViewItemIdx_ = index;
  selectedVertices_.clear();
  for (const auto& each : mapViewItems_) {
    MixItemView* row = each->mixItemView();
    // Only the row that loses the selection and the row that gains it are repainted; the latter is
    // also scrolled into view.
    if (!row || (row->listViewIdx() != old && row->listViewIdx() != index)) continue;
    row->update();
    if (row->listViewIdx() == index)
      if (auto* scroll = qobject_cast<QScrollArea*>(outputListScrollView_.data())) scroll->ensureWidgetVisible(row, 0, 0);
  }
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()}) {
    if (!map) continue;
    map->setNeedsFullRedraw();
    map->setNeedsDisplay(true);
  }
  multiMixSelected_ = 0;
  std::shared_ptr<MixRectangle> mix;
  if (index < 0) {
    multiMixEditMode_ = false;
  } else if (selectedItem(&mix); mix) {
    // Selecting a multi mix records its index, which a later click in edit mode uses to find the
    // mix whose members change.
    if (mix->multiMix()) multiMixSelected_ = mix->mixIndex();
    mirrorItem(mapViewItems_[static_cast<size_t>(index)].get());
  }
  updateMultiMixState();
}

void ZvMixBaseUI::setSelectedMixItemView(MixItemView* row) {
  ZvOutputsMapViewItem* found = nullptr;
  for (const auto& item : mapViewItems_)
    if (row && item->mixItemView() == row) found = item.get();
  // In multi-mix edit mode a click on a row adds or removes a member, and the selection stays on
  // the multi mix.
  if (multiMixSelected_ != 0 && multiMixEditMode_) {
    multiMixToggleClickedMix(row ? MixRectangles::shared().mixRectangleAtIndex(row->mixIndex()) : nullptr);
    return;
  }
  // Read before the selection changes, so that a second click on the same row does not zoom again.
  // At zoom factor 1 the map does not move either.
  ZvOutputsMapViewItem* previous = selectedItem(nullptr);
  setSelectedItem(found);
  OutputsMapViewOps* map = toMapView();
  if (found && found != previous && map && map->zoomFactor() != 1) zoomToSelection(false);
}

namespace {
// One switch for both editors; shouldMirrorItem reads it along with the selection and the mouse
// state.
bool gMirrorNow = false;
}  // namespace

void ZvMixBaseUI::setMirrorNow(bool on) { gMirrorNow = on; }
bool ZvMixBaseUI::mirrorNow() { return gMirrorNow; }

bool ZvMixBaseUI::shouldMirrorItem() {
  bool pressed = false;
  // A press in either map counts, since a drag in one of them changes what the other shows.
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map && map->isHandlingMouseDown()) pressed = true;
  return outputsmap::ShouldMirror(selectedItem(nullptr) != nullptr, gMirrorNow, pressed);
}

// When mirroring applies, it moves the selected output's map to the item by storing a focus point
// and returns without asking for a redraw; otherwise it recalculates the map and redraws it where
// it is. It does nothing in the Mixes editor, which has no such map.
void ZvMixBaseUI::mirrorItem(ZvOutputsMapViewItem* item) {
  OutputsMapViewOps* selected = toSelectedOutputMapView();
  if (!selected) return;
  if (shouldMirrorItem() && allowMirrorSelection_) {
    // The main map's zoom is handed over before the rectangles are recalculated, and the item's
    // rectangle is read after that; in another order the focus point would belong to the old zoom.
    if (OutputsMapViewOps* main = toMapView()) selected->setRealSourceZoomFactor(main->realSourceZoomFactor());
    selected->calculateDrawableRects();
    const Rect2D r = item ? item->drawable_mix_worldrect(kSelectedOutputMapType) : Rect2D{};
    selected->savePersistentFocusPt(outputsmap::MirrorFocusPoint(r, selected->scrollContentSize()));
    return;
  }
  selected->updateContext();
  selected->calculateDrawableRects();
  selected->setNeedsFullRedraw();
  selected->setNeedsDisplay(true);
}

// Adds the clicked mix to the selected multi mix or takes it out, then stores the whole list back
// as one undoable edit.
void ZvMixBaseUI::multiMixToggleClickedMix(const std::shared_ptr<MixRectangle>& mix) {
  MixRectangles& model = MixRectangles::shared();
  const std::shared_ptr<MixRectangle> multi = multiMixSelected_ ? model.mixRectangleAtIndex(multiMixSelected_) : nullptr;
  // The multi mix may have been removed or changed its kind since it was selected; edit mode then
  // ends instead of writing to it.
  if (!multi || !multi->multiMix()) {
    multiMixEditMode_ = false;
    multiMixSelected_ = 0;
    updateMultiMixState();
    return;
  }
  // A click on empty space or on the multi mix itself changes nothing, so a mix cannot become its
  // own member.
  if (!mix || mix == multi) return;
  MixItemView* row = nullptr;
  for (const auto& item : mapViewItems_)
    if (item->mixItemView() && item->mixItemView()->mixIndex() == mix->mixIndex()) row = item->mixItemView();
  if (!row) return;
  Array members;
  const Value stored = multi->settings().multi_mix;
  // When the stored value is not an array, the list starts out empty.
  if (const Array* list = stored.asArray()) members = *list;
  // Members are stored as numbers or as texts.
  const auto sameMix = [&](const Value& v) {
    // A stored text "3" and a stored number 3 both match mix 3, so neither form leads to a second
    // entry or escapes removal.
    const int64_t n = v.isString() ? std::atoll(v.stringValue().c_str()) : v.intValue();
    return n == mix->mixIndex();
  };
  // Adding needs a selectable row that is not yet a member; removing needs only a stored entry, so
  // a member whose row is no longer selectable can still be taken out.
  if (row->isMultiMixSelectable() && !row->isMultiMixMember() && std::none_of(members.begin(), members.end(), sameMix)) {
    members.push_back(Value(int64_t(mix->mixIndex())));
  } else if (auto at = std::find_if(members.begin(), members.end(), sameMix); at != members.end()) {
    members.erase(at);
  }
  // Called before the members change, with addUndo after the model has been updated, so the two
  // enclose the whole edit.
  markUndo();
  multi->setMulti_mix(Value(members));
  multi->forceUpdate();
  model.updateConfiguration();
  multiMixEditMode_ = true;
  multiMixSelected_ = multi->mixIndex();
  updateMultiMixState();
  addUndo("Edit Multi Mix", nullptr);
}

// ===================== The two editors =====================

ZvOutputsUI::ZvOutputsUI() : ZvMixBaseUI(true) { awakeFromNib(); }

// The first call makes the editor, and the function's static makes sure that happens once. It is
// not deleted at exit, so its widgets are not torn down during static destruction.
ZvOutputsUI* ZvOutputsUI::instance() {
  static ZvOutputsUI* editor = new ZvOutputsUI;  // lives for the process
  return editor;
}

// The set-up runs here and not in the base constructor, because virtual calls made there would not
// yet reach the derived class. A new kind of editor has to call it from its own constructor too.
ZvMixUI::ZvMixUI() : ZvMixBaseUI(false) { awakeFromNib(); }

ZvMixUI* ZvMixUI::instance() {
  static ZvMixUI* editor = new ZvMixUI;  // lives for the process
  return editor;
}

}  // namespace zelo
