// Undo of the outputs editors' edits: a snapshot of the whole mixes
// configuration and the selection is taken before a change (markUndo) and
// registered with the application's undo stack after it (addUndo); undoing
// restores the snapshot and registers the state it replaced, so that redo
// works the same way. Each snapshot lives only in the action this editor
// registered.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/Alerts.h"
#include "core/StringFormat.h"
#include "core/UndoManager.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

bool gMissingMarkAlertShown = false;

constexpr const char* kMissingMarkInformative =
    "No worries, except I forgot to make the latest edit undoable.  The latest change will not be undoable "
    "(I forgot to call markUndo: before making change).  Please report this problem to the developers of this "
    "program, with what you did just before.  This warning will not be shown again.";

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

void ZvMixBaseUI::resetMissingMarkAlertForTesting() { gMissingMarkAlertShown = false; }

UndoManager* ZvMixBaseUI::undoManager() const { return ZvOutputsIFDEFs::undoManager(); }

// The tab is the selected one and its window shows and has the keyboard
// (the active window). The map overlays are windows of their own, attached
// to the editor's window, that never take the keyboard: one of them active
// (a platform may activate every window it shows) leaves the keyboard with
// the editor's window.
bool ZvMixBaseUI::hasFocus() const {
  if (!isTabVisible()) return false;
  const QWidget* window = tabView_->window();
  if (!window) return false;
  if (window->isActiveWindow()) return true;
  const QWidget* active = QApplication::activeWindow();
  return active && active->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) && active->parentWidget() &&
         active->parentWidget()->window() == window;
}

Value ZvMixBaseUI::buildUndoDict() {
  return Value::dictionary({{"mixes", MixRectangles::shared().rebuildDict()},
                            {"selectedMapViewItemIdx", Value(int64_t(selectedMapViewItemIdx_))}});
}

void ZvMixBaseUI::markUndo() {
  ++markUndoIncrement_;
  markUndo_ = buildUndoDict();
}

void ZvMixBaseUI::addUndo(const std::string& name, QObject* sender) {
  // 1.
  const Value now = buildUndoDict();
  if (now == markUndo_) return;
  // 2.
  if (markUndoIncrement_ == addUndoIncrement_) {
    if (!gMissingMarkAlertShown) {
      gMissingMarkAlertShown = true;
      AlertRequest alert;
      alert.message = "Don't panic!";
      alert.informative = kMissingMarkInformative;
      alert.buttons = {"OK"};
      alert.style = AlertStyle::Critical;
      CurrentAlertPresenter().runAlert(alert);
    }
    return;
  }
  // 3.
  addUndoIncrement_ = markUndoIncrement_;
  UndoManager* manager = undoManager();
  if (manager) {
    if (observedUndo_ != manager) {
      if (observedUndo_ && undoObserver_ >= 0) observedUndo_->removeObserver(undoObserver_);
      observedUndo_ = manager;
      // The name of the step being undone or redone, before it leaves its
      // stack.
      undoObserver_ = manager->addObserver([this](UndoManager& m, UndoManager::Event e) {
        if (e == UndoManager::Event::WillUndo) replayingName_ = m.undoActionName();
        if (e == UndoManager::Event::WillRedo) replayingName_ = m.redoActionName();
      });
    }
    const Value snapshot = markUndo_;
    manager->registerUndo(this, "undo:", [this, snapshot] { undo(snapshot); });
  }
  // 4.
  if (!name.empty()) {
    std::string shown = name;
    if (!isOutputsUI_) {
      ReplaceAll(shown, "Outputs", "Mixes");
      ReplaceAll(shown, "Output", "Mix");
    }
    if (manager) manager->setActionName(shown);
    if (!qobject_cast<QLineEdit*>(sender) && !qobject_cast<QComboBox*>(sender)) updateOutputList();
    MixRectangles::shared().saveToDisk(false);
  }
  // 5.
  refreshAfterUndo();
  ZvOutputsIFDEFs::remoteUpdate();
}

void ZvMixBaseUI::refreshAfterUndo() {
  if (OutputsMapViewOps* main = toMapView()) {
    main->contextSizeChanged();
    main->setNeedsFullRedraw();
    main->setNeedsDisplay(true);
  }
  if (OutputsMapViewOps* selected = toSelectedOutputMapView()) {
    if (shouldMirrorItem()) {
      selected->contextSizeChanged();
      mirrorItem(selectedItem(nullptr));
    }
    selected->updateContext();
    selected->calculateDrawableRects();
    selected->setNeedsFullRedraw();
    selected->setNeedsDisplay(true);
  }
  if (QWidget* base = getBaseView())
    if (QWidget* window = base->window(); window && window->isVisible()) window->raise();
}

void ZvMixBaseUI::undo(const Value& snapshot) {
  // 1.
  if (!hasFocus()) {
    ZvMixBaseUI* other = isOutputsUI_ ? existingEditor(false) : existingEditor(true);
    if (other && other->hasFocus() && tabView_ && tabPage_) {
      tabView_->setCurrentWidget(tabPage_);
    } else {
      tnLog_->errorDev("should not normally happen... ignoring undo called while Outputs/Mixes tab invisible?");
      return;
    }
  }
  const Value* mixesDict = snapshot.find("mixes");
  if (!mixesDict || !mixesDict->isDictionary()) {
    tnLog_->errorDev("ERROR: undo snapshot without mixes, ignored");
    return;
  }
  // 2. and 3.
  markUndo();
  UndoManager* manager = undoManager();
  if (manager && manager->isUndoing()) tnLog_->i("Undo %@", replayingName_);
  if (manager && manager->isRedoing()) tnLog_->i("Redo %@", replayingName_);
  // 4.
  MixRectangles& model = MixRectangles::shared();
  model.configureWithDictionary(*mixesDict);
  updateOutputList();
  model.performAutoresizeGlobalSurfaceIfNeeded();
  model.saveToDisk(false);
  // 5.
  const Value* index = snapshot.find("selectedMapViewItemIdx");
  const int64_t i = index ? index->intValue() : -1;
  if (i >= 0 && i < int64_t(mapViewItems_.size())) setSelectedItem(mapViewItems_[size_t(i)].get());
  // 6.
  addUndo("", nullptr);
}

}  // namespace zelo
