// The editor in its tab of the main window: placing it, the overlays and
// the split view kept in shape, the editable fields' delegate calls, and
// the editor's main-menu item with its four nudge entries, which move the
// selected mix under the mouse by a pixel (ten with Shift, a tenth with
// Option).
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvServerStatusView.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

// The tag ties an entry to its action: it is stored as the action's data, found again by
// nudgeEntry() and turned into a step by editorcmd::NudgeStepFor(). Each tag must therefore be
// unique in the table and known to that function.
struct NudgeEntry {
  int tag;
  const char* title;
  Qt::Key key;
};
constexpr NudgeEntry kNudges[] = {
    {305, "Nudge Left", Qt::Key_Left},
    {306, "Nudge Right", Qt::Key_Right},
    {307, "Nudge Up", Qt::Key_Up},
    {308, "Nudge Down", Qt::Key_Down},
};

// The part of w's rectangle inside all its ancestors, in w's coordinates:
// what scrolling or a smaller window leaves in sight. (Its visible region
// would leave out its own children too, all but a divider's handle.)
QRect UnclippedRect(const QWidget* w) {
  QRect r = w->rect();
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    // The ancestor's rectangle is moved into w's coordinates before the intersection. With w 200
    // high and placed at y = -30 in a parent 100 high, the parent's origin maps to y = 30, so rows
    // 30 to 129 remain and the height is 100.
    r &= QRect(w->mapFrom(p, QPoint(0, 0)), p->size());
    if (p->isWindow()) break;
  }
  return r;
}

}  // namespace

// Needs toMainMenuItem_ to exist, and must run once per editor, as a second call would add the
// entries and the connections again.
void ZvMixBaseUI::makeMainMenuEntries() {
  for (const NudgeEntry& n : kNudges) {
    QAction* a = toMainMenuItem_->addAction(n.title);
    a->setData(n.tag);
    // One editor owns the keys, or neither would get them.
    if (isOutputsUI_)
      a->setShortcuts({QKeySequence(Qt::CTRL | n.key), QKeySequence(Qt::CTRL | Qt::SHIFT | n.key),
                       QKeySequence(Qt::CTRL | Qt::ALT | n.key)});
    // The key sequences of an entry all trigger this one action, so the handler reads the
    // modifiers itself to choose the step.
    connect(a, &QAction::triggered, this, [this, a] { mainMenuAction(a); });
  }
  connect(toMainMenuItem_, &QMenu::aboutToShow, this, [this] { mainMenuNeedsUpdate(); });
  // The divider between the maps keeps both in sight.
  if (auto* maps = content_ ? content_->findChild<QSplitter*>("toMapsSplit") : nullptr) {
    connect(maps, &QSplitter::splitterMoved, this, [maps](int pos, int index) {
      // Handle 1 is the one between the first and the second map.
      if (index != 1) return;
      const double visible = UnclippedRect(maps).height();
      // The order decides which limit wins: the maximum is applied after the minimum, so it
      // prevails when the visible height is too small for both, and the last line turns a negative
      // result into 0.
      double limited = editorcmd::SplitMinCoordinate(pos);
      limited = editorcmd::SplitMaxCoordinate(limited, visible);
      limited = std::max(limited, 0.0);
      if (int(limited) == pos) return;
      // The sizes share the height without the handle. A splitter 405 high with a handle of 5 and
      // a limit of 100 gets 100 and 300.
      const int total = maps->height() - maps->handleWidth();
      maps->setSizes({int(limited), std::max(0, total - int(limited))});
    });
  }
}

// Null without a menu or a match. An action without data reads as 0, which is no nudge tag.
QAction* ZvMixBaseUI::nudgeEntry(int tag) const {
  if (!toMainMenuItem_) return nullptr;
  for (QAction* a : toMainMenuItem_->actions())
    if (a->data().toInt() == tag) return a;
  return nullptr;
}

// ===================== Showing the editor =====================

void ZvMixBaseUI::show(QTabWidget* tabView, QWidget* page) {
  QWidget* base = getBaseView();
  // 1.
  if (page && base && base->parentWidget() != page) {
    // Runs on the first show and when the page changes. An existing vertical layout of the page is
    // reused, and adding the base view to it also reparents the view.
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    if (!layout) {
      layout = new QVBoxLayout(page);
      layout->setContentsMargins(4, 0, 0, 0);
    }
    layout->addWidget(base);
    setShownInTab(tabView, page);
    QPalette p = base->palette();
    p.setColor(QPalette::Window, ToQColor(Color::headerFillColor()));
    base->setPalette(p);
    base->setAutoFillBackground(true);
  }
  // 2.
  UserDefaults& defaults = UserDefaults::standard();
  // Read again on each show, so that a preference changed meanwhile reaches both the fields and
  // the button.
  permanentSnapPref_ = defaults.intValue(kSnapOutputsKey) != 0;
  permanentSnapOrtho_ = defaults.intValue(kSnapOrthoKey) != 0;
  updateSnapButton(permanentSnapPref_, permanentSnapOrtho_);
  // 3.
  if (isOutputsUI_) {
    ZvOutputsUI::updateVisible(tabView);
  } else {
    ZvMixUI::updateVisible();
  }
  // 4.
  screensUpdated();
  // A focused field inside the editor gives up the keyboard; focus elsewhere in the window is left
  // alone.
  if (base && base->window())
    if (QWidget* focus = base->window()->focusWidget(); focus && base->isAncestorOf(focus)) focus->clearFocus();
}

void ZvMixBaseUI::windowDidResize() {
  // Either overlay may be absent: the cast of a null pointer gives null, and that overlay is
  // skipped.
  for (QWidget* w : {glOverlayView_.data(), glOverlayViewWarp_.data()})
    if (auto* overlay = dynamic_cast<GLOverlayView*>(w)) overlay->parentWindowResized();
}

// Made on first request, hidden, and sized to the base view as it is at that moment.
// UpdateEditorVisible() asks for it on each pass, so the first pass creates it.
ZvServerStatusView* ZvMixBaseUI::serverStatusView() {
  if (!serverStatusView_) {
    QWidget* base = getBaseView();
    serverStatusView_ = new ZvServerStatusView(base);
    serverStatusView_->setGeometry(base ? base->rect() : QRect());
    serverStatusView_->hide();
  }
  return serverStatusView_;
}

// ===================== Visibility =====================

namespace {

// The common pass for both editors. It takes the tab's visibility once and applies it to the
// overlays and the menu, so these cannot disagree within a pass.
void UpdateEditorVisible(ZvMixBaseUI* editor) {
  const bool visible = editor->isTabVisible();
  for (GLOverlayViewOps* overlay : {editor->glOverlayView(), editor->glOverlayViewWarp()})
    if (overlay) overlay->updateVisible(visible, false);
  if (QMenu* menu = editor->toMainMenuItem()) menu->menuAction()->setVisible(visible);
  if (visible && editor->isOutputsUI()) editor->updateMastering();
  // A hidden editor hands over null in place of its overlays.
  const auto widgetOf = [visible](GLOverlayViewOps* o) { return visible && o ? o->widget() : nullptr; };
  // The result is a reason for hiding, or nothing. The output list is rebuilt when there is no
  // reason, even while the tab is hidden.
  if (!ZvOutputsIFDEFs::hideIfNeeded(editor->getBaseView(), widgetOf(editor->glOverlayView()),
                                     widgetOf(editor->glOverlayViewWarp()), editor->serverStatusView()))
    editor->updateOutputList();
}

}  // namespace

void ZvOutputsUI::updateVisible(QTabWidget* tabView) {
  // 1. The monitor labels the last tab whose label begins "Outputs".
  if (!ZvOutputsLightweightMonitor::instance()) {
    QWidget* page = nullptr;
    for (int i = 0; tabView && i < tabView->count(); ++i)
      if (tabView->tabText(i).startsWith("Outputs")) page = tabView->widget(i);
    ZvOutputsLightweightMonitor::make(tabView, page);
  }
  // 2. to 6.
  if (ZvMixBaseUI* editor = existingEditor(true)) UpdateEditorVisible(editor);
}

void ZvMixUI::updateVisible() {
  if (ZvMixBaseUI* editor = existingEditor(false)) UpdateEditorVisible(editor);
}

namespace {

// Shows and hides of the main window reach both editors.
class EditorVisibilityWatch : public QObject {
 public:
  EditorVisibilityWatch(QTabWidget* tabView, QObject* parent) : QObject(parent), tabView_(tabView) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A resize is passed on at once, unlike a show or hide, which waits for the event loop.
    if (event->type() == QEvent::Resize)
      for (bool outputs : {true, false})
        if (ZvMixBaseUI* editor = ZvMixBaseUI::existingEditor(outputs)) editor->windowDidResize();
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
      QPointer<QTabWidget> tabs = tabView_;
      // The filter sees the event before the window has handled it, so visibility is read one turn
      // of the event loop later. The guarded pointer covers a tab view destroyed in between.
      QTimer::singleShot(0, this, [tabs] {
        if (!tabs) return;
        ZvOutputsUI::updateVisible(tabs);
        ZvMixUI::updateVisible();
      });
    }
    // The event is only observed; the window still receives it.
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QTabWidget> tabView_;
};

}  // namespace

// Meant to run once per tab view: a second call would add another connection and another event
// filter.
void InstallOutputsEditorTabs(QTabWidget* tabView, QWidget* outputsPage, QWidget* mixesPage) {
  if (!tabView) return;
  // The label is set before show(), because show() leads to the search for a tab beginning
  // "Outputs" when the monitor is made. A page that is not in the tab view gives -1 and is not
  // labelled.
  if (const int i = tabView->indexOf(outputsPage); i >= 0) {
    tabView->setTabText(i, kOutputsTabLabel);
    if (auto* hud = qobject_cast<HudTabView*>(tabView))
      if (HudTabViewItem* item = hud->item(i)) item->setLabel(kOutputsTabLabel);
  }
  if (outputsPage) ZvOutputsUI::instance()->show(tabView, outputsPage);
  if (mixesPage) ZvMixUI::instance()->show(tabView, mixesPage);
  QObject::connect(tabView, &QTabWidget::currentChanged, tabView, [tabView] {
    ZvOutputsUI::updateVisible(tabView);
    ZvMixUI::updateVisible();
  });
  // The window is looked up now, so the tab view must already sit in its main window. The watch is
  // a child of the tab view and is destroyed with it.
  if (QWidget* window = tabView->window()) window->installEventFilter(new EditorVisibilityWatch(tabView, tabView));
}

// ===================== The main menu =====================

OutputsMapViewOps* ZvMixBaseUI::mainMenuTargetView() {
  // A set mouseLocation_ takes the place of the real cursor position.
  const QPoint global = mouseLocation_.value_or(QCursor::pos());
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()}) {
    if (!map || !map->widget()) continue;
    QWidget* w = map->widget();
    if (!w->isVisible()) continue;
    // The visible region leaves out what the ancestors clip, so a point over a scrolled-away part
    // of a map does not count.
    if (w->visibleRegion().contains(w->mapFromGlobal(global))) return map;
  }
  return nullptr;
}

// Runs just before the menu opens. A shortcut triggers an entry without opening the menu, which is
// why mainMenuAction() tests the mix and the mouse position again.
void ZvMixBaseUI::mainMenuNeedsUpdate() {
  const bool on = selectedItem(nullptr) != nullptr && mainMenuTargetView() != nullptr;
  for (const NudgeEntry& n : kNudges)
    if (QAction* a = nudgeEntry(n.tag)) a->setEnabled(on);
}

void ZvMixBaseUI::mainMenuAction(QAction* entry) {
  if (!entry) return;
  // 1.
  const Qt::KeyboardModifiers mods = modifiers_ ? *modifiers_ : QGuiApplication::queryKeyboardModifiers();
  // Empty for a tag that names no nudge; the action then ends before anything is marked or
  // changed.
  const std::optional<editorcmd::NudgeStep> step =
      editorcmd::NudgeStepFor(entry->data().toInt(), mods & Qt::ShiftModifier, mods & Qt::AltModifier);
  std::shared_ptr<MixRectangle> mix;
  selectedItem(&mix);
  if (!step) return;
  // 2. Said, as a trigger by OSC or a key shows nothing.
  OutputsMapViewOps* view = mix ? mainMenuTargetView() : nullptr;
  // Also null when no mix is selected, so one test covers both cases and the log message tells
  // them apart.
  if (!view) {
    tnLog_->i("%@ ignored: %@", entry->text().toStdString(),
              std::string(mix ? "the mouse is over neither map" : "no mix is selected"));
    return;
  }
  // Must come before the change: addUndo() compares the state after the change with this snapshot
  // and registers the snapshot as the undo step.
  markUndo();
  // 3. and 4.
  snapMode_ = step->snapMode;
  // The step's snap mode is in force for this call and is back to 0 before addUndo() refreshes the
  // maps.
  applyDeltasToMix(mix, {step->dx, step->dy}, 0, mix->worldrect(), mix->mixWorldBounds(), mix->settings().mix_offset,
                   mix->worldVerts(), view, view->mapType());
  // 5.
  snapMode_ = 0;
  // If the nudge changed nothing, addUndo() returns without registering a step. "Output Nudge
  // Left" becomes "Mix Nudge Left" in the mixes editor. As the sender is neither a line edit nor a
  // combo box, the output list is refreshed too.
  addUndo(StringWithFormat("Output %@", entry->text().toStdString()), entry);
  // 6.
  view->startAnimatingNudgeCountDown();
  // A parent of 0 means none, so it is not looked up and the snap lines are drawn with a null
  // parent.
  const std::shared_ptr<MixRectangle> parent =
      mix->parent() != 0 ? MixRectangles::shared().mixRectangleAtIndex(int32_t(mix->parent())) : nullptr;
  showSnapLinesForMix(mix, parent);
}

// ===================== The editable fields =====================

bool ZvMixBaseUI::controlIsValidObject(VEditableTextField* field) { return VEditableTextDelegate::isValidObject(field); }

bool ZvMixBaseUI::controlDoCommand(VEditableTextField* field, int command) {
  // A known key closes the window's callouts first.
  if (command != EditCommandNone)
    if (QWidget* base = getBaseView(); base && base->window())
      for (QWidget* top : QApplication::topLevelWidgets())
        for (OverlayView* overlay : top->findChildren<OverlayView*>())
          if (overlay->parentWindowOf() == base->window()) {
            overlay->dismiss();
            // At most one overlay is dismissed per top-level widget; the outer loop then goes on
            // to the next one.
            break;
          }
  return VEditableTextDelegate::doCommandForField(field, EditCommandType(command));
}

void ZvMixBaseUI::editableField(VEditableTextField* field, std::function<void()> action) {
  if (!field) return;
  // The delegate passes the field to its callback, but the action takes no argument, so it is
  // wrapped. An empty action is allowed and does nothing.
  VEditableTextDelegate::editableField(field, [action](VEditableTextField*) {
    if (action) action();
  });
  field->usesArithmetic = true;
  field->usesOnDemandFormatter = true;
}

}  // namespace zelo
