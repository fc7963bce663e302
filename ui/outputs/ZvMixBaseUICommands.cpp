// The structural commands of the outputs editors: the edit buttons under
// the row list, the add and edit menus, adding one item, a matrix or a
// multi-mix, copy and paste, deleting a mix with its family, the zoom,
// snap and editor-mode buttons and the warning navigation.
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/Alerts.h"
#include "core/StringFormat.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/EditorDialogs.h"
#include "ui/outputs/MapEditing.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/RowFill.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

// The wait runs twice in a row after an add: once before delayedAddOutputs(), then again before
// delayedUpdateMix_screen_uid(). The display identity is therefore settled about 1000 ms after the
// menu choice.
constexpr int kAddDelayMs = 500;

// These numbers travel as QAction data from menuForSegment() to menuActionTag(). The matrix
// methods compare against a literal 103, so kTagAddSubMatrix cannot be renumbered on its own. The
// archive commands use the literals 777 to 782 and must not collide with these values.
enum MenuTag : int {
  kTagChangeIndex = 1,
  kTagUndo = 5,
  kTagRedo = 6,
  kTagAddOne = 100,
  kTagAddMatrix = 101,
  kTagAddSub = 102,
  kTagAddSubMatrix = 103,
  kTagAddMultiMix = 104,
  kTagCopy = 105,
  kTagPaste = 106,
};

// The tag rides in the action's data, where menuAction() reads it back. The caller still has to
// connect the action.
QAction* AddItem(QMenu& menu, const std::string& title, int tag, bool enabled) {
  QAction* a = menu.addAction(QString::fromStdString(title));
  a->setData(tag);
  a->setEnabled(enabled);
  return a;
}

// Every descendant of the mix, children before their own children.
void CollectFamily(const std::shared_ptr<MixRectangle>& mix, std::set<const MixRectangle*>& seen,
                   std::vector<std::shared_ptr<MixRectangle>>& out) {
  for (const auto& child : mix->children()) {
    // The pointer is recorded before the descent, so a mix reached twice is listed once and a loop
    // in the child links ends. deleteSelected() seeds the set with the mix itself, which keeps it
    // out of its own family.
    if (!seen.insert(child.get()).second) continue;
    out.push_back(child);
    CollectFamily(child, seen, out);
  }
}

}  // namespace

// ===================== Small shared helpers =====================

ZvOutputsMapViewItem* ZvMixBaseUI::itemForMixIndex(int index) const {
  // Items without a row view are passed over, and nullptr comes back when no row carries the
  // index. Callers hand that nullptr straight to setSelectedItem(), which then means no selection.
  for (const auto& item : mapViewItems_)
    if (item->mixItemView() && item->mixItemView()->mixIndex() == index) return item.get();
  return nullptr;
}

// The message is logged as well as shown. Without a widget to sit next to, the overlay is attached
// to the base view. The result may be null, so callers that use it have to check.
OverlayView* ZvMixBaseUI::showOverlayMessage(const std::string& text, QWidget* nextTo) {
  tnLog_->i("%@", text);
  OverlayView* overlay = OverlayView::addOverlayViewWithTitle(text, nextTo ? nextTo : getBaseView());
  if (overlay) overlay->addOkButton();
  return overlay;
}

// The context in str leads and the error follows on a line of its own.
void ZvMixBaseUI::report(const std::string& error, const std::string& str) {
  showOverlayMessage(str + StringWithFormat("\n%@", error), toEditOutputsButtons_);
}

// Ownership leaves the unique_ptr here because popup() returns at once while the menu is still
// open. From then on the menu deletes itself when it closes.
void ZvMixBaseUI::popUp(std::unique_ptr<QMenu> menu, QWidget* over) {
  QMenu* m = menu.release();
  m->setAttribute(Qt::WA_DeleteOnClose);
  if (lastMenu_ && lastMenu_ != m) lastMenu_->deleteLater();
  lastMenu_ = m;
  // With a widget given, the menu opens at its lower left corner in screen coordinates; otherwise
  // it opens at the mouse pointer.
  const QPoint at = over ? over->mapToGlobal(QPoint(0, over->height())) : QCursor::pos();
  m->popup(at);
}

// ===================== The edit buttons =====================

void ZvMixBaseUI::onEditOutputsButtonsClicked(int segment) {
  // The mark is set before the command runs, so it captures the state before a change.
  // deleteSelected() sets no mark of its own and depends on this one.
  markUndo();
  switch (segment) {
    case 0:
    case 3:
      popUp(menuForSegment(segment), toEditOutputsButtons_);
      break;
    case 1:
      deleteSelected();
      break;
    case 2:
      ZvOutputsIFDEFs::performScreenOverlay(QGuiApplication::queryKeyboardModifiers());
      break;
    default:
      break;
  }
}

// The menu is built afresh for each click, so titles and enabled states follow the present
// selection, copied mix and undo stack. Segments other than 0 and 3 give an empty menu.
std::unique_ptr<QMenu> ZvMixBaseUI::menuForSegment(int segment) {
  auto menu = std::make_unique<QMenu>("Mix Menu");
  menu->setObjectName("Mix Menu");
  std::shared_ptr<MixRectangle> sel;
  selectedItem(&sel);
  const bool out = isOutputsUI_;
  if (segment == 0) {
    AddItem(*menu, out ? "Add One Output" : "Add One Mix", kTagAddOne, true);
    AddItem(*menu, out ? "Copy Output" : "Copy Mix", kTagCopy, sel != nullptr);
    AddItem(*menu, out ? "Paste Output" : "Paste Mix", kTagPaste, copyPasteMix() != nullptr);
    AddItem(*menu, out ? "Add Matrix of Outputs..." : "Add Matrix of Mixes...", kTagAddMatrix, true);
    // Outputs nest one level deep: an output that already has a parent cannot take sub-outputs.
    // Mixes have no such limit. menuActionTag() repeats this test instead of relying on the greyed
    // entry.
    const bool refused = out && sel && sel->parent() != 0;
    std::string one, matrix;
    if (refused) {
      one = "Cannot Add Sub-Output to Sub-Output";
      matrix = "Cannot Add Matrix of Sub-Outputs to Sub-Output";
    } else if (sel) {
      // The index is padded to three digits, so mix 7 reads "Add One Sub-Output to 007".
      one = StringWithFormat(out ? "Add One Sub-Output to %03d" : "Add One Sub-Mix to %03d", sel->mixIndex());
      matrix = StringWithFormat(out ? "Add Matrix of Sub-Outputs to %03d..." : "Add Matrix of Sub-Mixes to %03d...",
                                sel->mixIndex());
    } else {
      one = out ? "Add One Sub-Output to Selected Output" : "Add One Sub-Mix to Selected Mix";
      matrix = out ? "Add Matrix of Sub-Outputs to Selected Output" : "Add Matrix of Sub-Mixes to Selected Mix...";
    }
    // Both sub entries need a selected parent that may take children. Without one they stay
    // visible but greyed, with the title giving the reason or the general wording.
    AddItem(*menu, one, kTagAddSub, sel && !refused);
    AddItem(*menu, matrix, kTagAddSubMatrix, sel && !refused);
    if (!out) AddItem(*menu, "Add Multi-Mix", kTagAddMultiMix, true);
  } else if (segment == 3) {
    // The global surface keeps its fixed index, so the entry is left out for it.
    // editMixIndexDialog() refuses it as well.
    if (sel && sel->mixIndex() != kGlobalSurfaceMix)
      AddItem(*menu, StringWithFormat("Change Mix Index %03d...", sel->mixIndex()), kTagChangeIndex, true);
    menu->addSeparator();
    // There may be no undo manager. In that case both entries appear disabled and without an
    // action name.
    UndoManager* undo = undoManager();
    QAction* u = AddItem(*menu, StringWithFormat("Undo %@", undo ? undo->undoActionName() : std::string()), kTagUndo,
                         undo && undo->canUndo());
    u->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction* r = AddItem(*menu, StringWithFormat("Redo %@", undo ? undo->redoActionName() : std::string()), kTagRedo,
                         undo && undo->canRedo());
    r->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    menu->addSeparator();
    // Both archives are this program's own: the remote forms never show.
    const bool local = ZvOutputsIFDEFs::isZeloApp();
    std::string folder;
    // The listing has two empty forms: no value at all, and a list with no names. Both grey the
    // Reveal entry, but addRestore below treats them differently.
    const auto snapshots = ZvOutputsIFDEFs::getArchiveZeloSettingsFiles(&folder);
    AddItem(*menu, local ? "Save to Archive" : "Save To Archive (not available from Remote)", 777, local);
    AddItem(*menu, "Reveal Outputs & Mixes Archive In Finder...", 778, snapshots && !snapshots->empty());
    // With no listing the submenu is left out altogether; with an empty listing it is shown
    // greyed. Its entries all share one tag, so the file is told apart by the entry's text alone.
    const auto addRestore = [&](const char* title, const char* subTitle, int tag,
                                const std::optional<std::vector<std::string>>& listing) {
      if (!listing) return;
      QMenu* sub = menu->addMenu(title);
      sub->setTitle(title);
      sub->setObjectName(subTitle);
      sub->menuAction()->setEnabled(!listing->empty());
      for (const std::string& name : *listing) {
        // Finder bookkeeping files such as .DS_Store are not archives and are kept out of the
        // list.
        if (name.rfind(".DS", 0) == 0) continue;
        QAction* a = AddItem(*sub, name, tag, true);
        // Submenu entries are connected here, because the loop at the end of this method walks the
        // top level only. The text of the entry reaches archiveAction() as the title.
        connect(a, &QAction::triggered, this, [this, a] { menuAction(a); });
      }
    };
    addRestore("Restore Outputs & Mixes From Archive", "Restore Outputs", 779, snapshots);
    menu->addSeparator();
    const auto archives = ZvOutputsIFDEFs::getArchiveAllSettingsFiles(&folder);
    AddItem(*menu, local ? "Save ALL Settings to Archive" : "Save ALL Settings To Archive (not available from Remote)",
            780, local);
    AddItem(*menu, "Reveal ALL Settings Archive In Finder...", 782, archives && !archives->empty());
    addRestore("Restore ALL Settings From Archive (and relaunch)", "Restore ALL Settings", 781, archives);
  }
  // Submenu headers and separators are skipped, as they carry no command. Passing this as the
  // context drops the connections when the editor goes away.
  for (QAction* a : menu->actions())
    if (!a->menu() && !a->isSeparator()) connect(a, &QAction::triggered, this, [this, a] { menuAction(a); });
  return menu;
}

// Splits the action into tag and title. The title matters for two groups of commands: the matrix
// uses it as the undo name, and the archive commands receive it as their argument.
void ZvMixBaseUI::menuAction(QAction* item) {
  if (!item) return;
  menuActionTag(item->data().toInt(), item->text().toStdString());
}

// The selection is read again here, and the conditions behind the greyed entries are tested again.
// A call therefore holds its rules even when it does not come from a freshly built menu.
void ZvMixBaseUI::menuActionTag(int tag, const std::string& title) {
  MixRectangles& model = MixRectangles::shared();
  std::shared_ptr<MixRectangle> sel;
  selectedItem(&sel);
  switch (tag) {
    case kTagChangeIndex:
      editMixIndexDialog();
      return;
    case kTagUndo:
      if (UndoManager* undo = undoManager(); undo && undo->canUndo()) undo->undo();
      return;
    case kTagRedo:
      if (UndoManager* undo = undoManager(); undo && undo->canRedo()) undo->redo();
      return;
    case kTagAddOne:
    case kTagAddSub: {
      // A null parent means a top-level item. For kTagAddSub a missing selection, or an output
      // that is itself a sub-output, ends the command before anything is added.
      std::shared_ptr<MixRectangle> parent = tag == kTagAddSub ? sel : nullptr;
      if (tag == kTagAddSub && (!parent || (isOutputsUI_ && parent->parent() != 0))) return;
      // The count is taken before the add, so reaching kMaxScreenMixes already refuses the next
      // output. The mix editor has no such limit here.
      if (isOutputsUI_ && int(model.screenMixes().size()) >= editorcmd::kMaxScreenMixes) {
        showOverlayMessage(editorcmd::kOutputLimitMessage, toEditOutputsButtons_);
        return;
      }
      // A top-level item starts at the standard size, while a sub item starts with its parent's
      // world size.
      MixPoint size{editorcmd::kNewItemWidth, editorcmd::kNewItemHeight};
      if (parent) size = {parent->worldrect().width, parent->worldrect().height};
      const int index = addNewMixWithParent(parent ? parent->mixIndex() : 0, size, 1, 0);
      // The lambda carries the index and not the mix, so a mix deleted during the wait is simply
      // not found later. An index below 1 from a failed add is passed on too; delayedAddOutputs()
      // stops before selecting in that case.
      QTimer::singleShot(kAddDelayMs, this, [this, index] { delayedAddOutputs(index); });
      return;
    }
    case kTagAddMultiMix: {
      if (isOutputsUI_) return;
      const int index = addNewMixWithParent(0, {0, 0}, 1, 0);
      // The list is set straight away, ahead of the delayed selection. zoomToSelection() asks for
      // multiMix() and leaves the map where it is for such a mix.
      if (const auto m = index >= 1 ? model.mixRectangleAtIndex(index) : nullptr) m->setMulti_mix(Value::array({}));
      QTimer::singleShot(kAddDelayMs, this, [this, index] { delayedAddOutputs(index); });
      return;
    }
    case kTagCopy:
      if (sel && sel->mixIndex() != kGlobalSurfaceMix) setCopyPasteMix(sel->mixIndex());
      return;
    case kTagPaste:
      // pasteMix() gives 0 when nothing is copied or the model returns no mix. No delayed step and
      // no undo entry follow then.
      if (const int index = pasteMix(); index >= 1)
        QTimer::singleShot(kAddDelayMs, this, [this, index] { delayedAddOutputs(index); });
      return;
    case kTagAddMatrix:
    case kTagAddSubMatrix:
      if (tag == kTagAddSubMatrix && (!sel || (isOutputsUI_ && sel->parent() != 0))) return;
      addSubOutputsDialog(tag, title);
      return;
    default:
      // The range keeps unknown tags from reaching archiveAction().
      if (tag >= 777 && tag <= 782) archiveAction(tag, title);
      return;
  }
}

// ===================== Delete =====================

void ZvMixBaseUI::deleteSelected() {
  MixRectangles& model = MixRectangles::shared();
  std::shared_ptr<MixRectangle> mix;
  selectedItem(&mix);
  // The global surface cannot be deleted, and neither can an empty selection.
  if (!mix || mix->mixIndex() == kGlobalSurfaceMix) return;
  std::set<int32_t> doomed;
  // The model does not delete a family: every descendant is listed and
  // goes with the mix.
  std::set<const MixRectangle*> seen{mix.get()};
  std::vector<std::shared_ptr<MixRectangle>> family;
  CollectFamily(mix, seen, family);
  // The question is asked only when descendants would go too; a mix without children is deleted at
  // once. The text names each descendant with its index.
  if (!family.empty()) {
    AlertRequest alert;
    alert.message = "Delete sub-outputs/sub-mixes?";
    alert.informative = "Selected mix has sub-mixes/outputs.\nWill delete sub-outputs/sub-mixes also:\n";
    for (const auto& f : family)
      alert.informative +=
          StringWithFormat(f->isOutput() ? " sub-output %d '%@'\n" : " sub-mix %d '%@'\n", f->mixIndex(), f->name());
    alert.buttons = {"OK", "Cancel"};
    alert.escapeButton = 1;
    // Leaving here is harmless, since the model and the selection have not been touched yet. The
    // same holds for the Escape key, which is mapped to button 1, Cancel.
    if (CurrentAlertPresenter().runAlert(alert).response != kAlertFirstButton) return;
    for (const auto& f : family) doomed.insert(f->mixIndex());
  }
  std::shared_ptr<MixRectangle> parent;
  // The parent is fetched before the delete, because its child list has to be rebuilt afterwards.
  if (mix->parent() != 0) parent = model.mixRectangleAtIndex(int32_t(mix->parent()));
  doomed.insert(mix->mixIndex());
  // Paste remembers its source by index. Forgetting a deleted source keeps Paste from picking up a
  // later mix that is given the same number.
  if (doomed.count(copyPasteMixIndex_)) copyPasteMixIndex_ = 0;
  // The selection is cleared before the model deletes, so code that reacts to the deletion does
  // not find the old item still selected.
  selectedMapViewItemIdx_ = -1;
  model.deleteMixes(doomed);
  if (parent) {
    // Without another child output the parent stops rendering children.
    parent->findChildren();
    parent->recalculate();
    parent->forceUpdate();
  }
  addUndo("Delete Output", nullptr);
}

// ===================== Adding =====================

int ZvMixBaseUI::addNewMixWithParent(int parentIndex, MixPoint size, int screenGroup, int startAt) {
  // Returns the new index, or a value below 1 when the parent is missing or the model adds
  // nothing. No undo step is recorded here; the callers do that, which lets buildMatrix() put many
  // adds into one step.
  MixRectangles& model = MixRectangles::shared();
  int index = 0;
  if (parentIndex > 0) {
    const auto parent = model.mixRectangleAtIndex(parentIndex);
    if (!parent) return 0;
    // The screen argument is 0 for a child, because it has no display of its own and belongs to
    // its parent.
    index = model.addNewMix(size.x, size.y, 0, isOutputsUI_, screenGroup, startAt);
    if (index < 1) return index;
    const auto mix = model.mixRectangleAtIndex(index);
    // The order matters: the link to the parent is set first, so that findChildren() can pick up
    // the new mix, and the geometry is worked out after that. The rotation is copied so the child
    // starts in line with its parent.
    mix->setParent(uint32_t(parentIndex));
    if (isOutputsUI_) mix->setIsOutput(true);
    mix->setMix_rotation(parent->mixRotation());
    parent->findChildren();
    mix->recalculate();
    parent->forceUpdate();
  } else {
    int screen = 0;
    if (isOutputsUI_) {
      // A new top-level output gets the lowest display number not in use. With 1, 2 and 4 taken it
      // gets 3. Values of 0 and below mean no display and are ignored.
      std::set<int> used;
      for (const auto& m : model.screenMixes())
        if (m->screen_index() > 0) used.insert(m->screen_index());
      screen = 1;
      while (used.count(screen)) ++screen;
    }
    index = model.addNewMix(size.x, size.y, screen, isOutputsUI_, screenGroup, startAt);
    if (index < 1) return index;
  }
  // Runs after both branches, so a child and a top-level mix alike take part in the colour
  // numbering.
  updateUnique_ui_color_ids();
  return index;
}

void ZvMixBaseUI::setCopyPasteMix(int index) {
  // An index without a mix is stored as 0, which copyPasteMix() reads as nothing copied.
  copyPasteMixIndex_ = MixRectangles::shared().mixRectangleAtIndex(index) ? index : 0;
}

std::shared_ptr<MixRectangle> ZvMixBaseUI::copyPasteMix() const {
  // The source is looked up at each call, so a paste copies the mix as it is now and not as it was
  // when Copy was chosen.
  return copyPasteMixIndex_ > 0 ? MixRectangles::shared().mixRectangleAtIndex(copyPasteMixIndex_) : nullptr;
}

int ZvMixBaseUI::pasteMix() {
  const auto source = copyPasteMix();
  if (!source) return 0;
  const auto pasted = MixRectangles::shared().pasteMix(*source, isOutputsUI_);
  if (!pasted) return 0;
  updateUnique_ui_color_ids();
  return pasted->mixIndex();
}

// Second half of an add. The wait gives the editor time to build the row and map item for the new
// mix, which the selection below needs.
void ZvMixBaseUI::delayedAddOutputs(int index) {
  MixRectangles::shared().updateConfiguration();
  // Equal counters mean that the last mark has already been used up by an undo step, for example
  // by another edit during the wait. A new mark is then set so that addUndo() has one to work
  // with.
  if (addUndoIncrement_ == markUndoIncrement_) markUndo();
  addUndo("Add Output(s)", nullptr);
  // After a failed add there is nothing to select, but the configuration has still been brought up
  // to date.
  if (index < 1) return;
  setSelectedItem(itemForMixIndex(index));
  zoomToSelection(false);
  // The display identity is compared in a further delayed step, after the configuration update
  // above.
  QTimer::singleShot(kAddDelayMs, this, [this, index] { delayedUpdateMix_screen_uid(index); });
}

// ===================== The matrix =====================

void ZvMixBaseUI::addSubOutputsDialog(int tag, const std::string& title) {
  MixRectangles& model = MixRectangles::shared();
  // 1.
  currentAddTag_ = tag;
  // Kept because the dialog finishes in other methods: buildMatrix() uses the title as its undo
  // name, and the tag decides there whether the selection is the parent.
  currentAddTitle_ = title;
  std::shared_ptr<MixRectangle> sel;
  selectedItem(&sel);
  // Only the sub-matrix command takes the selection as parent. For a plain matrix the selection
  // still counts in step 8, where the search for a free index starts just after it.
  const std::shared_ptr<MixRectangle> parent = tag == 103 ? sel : nullptr;
  // 2. and 3.
  if (!matrix_) makeMatrixDialog();
  MatrixDialog& d = *matrix_;
  // 4.
  d.toAddSubWindowGroup->clear();
  // The item data holds the group number, 0 for Off and 1 to 8 for the groups; buildMatrix() reads
  // the data and not the text. Position 1 is preselected, which is group 1. The list is cleared
  // first because the dialog is reused.
  d.toAddSubWindowGroup->addItem("Off", 0);
  for (int g = 1; g <= 8; ++g) d.toAddSubWindowGroup->addItem(QString::number(g), g);
  d.toAddSubWindowGroup->setCurrentIndex(1);
  // 5.
  if (QWidget* base = getBaseView(); base && base->window() && outputListScrollView_) {
    // The dialog's lower edge is lined up with the lower edge of the row list. With the window at
    // y 100, the list ending at 700 inside it and a dialog 300 high, the top lands at 500. The
    // max() keeps the title bar on the screen.
    const QPoint origin = outputListScrollView_->mapTo(base->window(), QPoint(0, outputListScrollView_->height()));
    const QPoint w = base->window()->geometry().topLeft();
    d.window->move(w.x() + origin.x(), std::max(0, w.y() + origin.y() - d.window->height()));
  }
  // 6.
  const char* word = isOutputsUI_ ? "Outputs" : "Mixes";
  d.window->setWindowTitle(QString::fromStdString(
      parent ? StringWithFormat("Add %@ to Mix %03d", word, parent->mixIndex()) : StringWithFormat("Add %@", word)));
  d.toNumOutputsLabel->setText(
      QString::fromStdString(StringWithFormat("number of %@ in matrix:", isOutputsUI_ ? "outputs" : "mixes")));
  if (parent) {
    d.toAddSubParentLabel->setText(QString::fromStdString(StringWithFormat("parent %03d size:", parent->mixIndex())));
    // The size is cut to whole pixels for display only; buildMatrix() takes the parent's size from
    // the model.
    d.toAddSubParentWidth->setText(QString::number(int(parent->worldrect().width)));
    d.toAddSubParentHeight->setText(QString::number(int(parent->worldrect().height)));
  } else {
    d.toAddSubParentLabel->setText("global surface size:");
    d.toAddSubParentWidth->setText(toSurfaceWidth_->text());
    d.toAddSubParentHeight->setText(toSurfaceHeight_->text());
  }
  // 7.
  d.toAddSubWindowGroup->setVisible(isOutputsUI_);
  d.toAddSubWindowGroupLabel->setVisible(isOutputsUI_);
  // 8.
  d.toAddSubStartIndex->setText(
      QString::number(model.nextAvailableMixIndex(isOutputsUI_, sel ? sel->mixIndex() + 1 : 0)));
  // 9.
  d.window->exec();
}

// One handler serves all the controls of the dialog, and S tells which one was used. The steps are
// separate tests, so a changed width passes through both step 2 and step 3.
void ZvMixBaseUI::addSubOutputs(QObject* S) {
  if (!matrix_) return;
  MatrixDialog& d = *matrix_;
  std::shared_ptr<MixRectangle> sel;
  selectedItem(&sel);
  // Text that is not a number reads as 0, and fractions are cut towards zero, so "12.9" gives 12.
  const auto intOf = [](const QLineEdit* f) { return f ? int64_t(std::trunc(f->text().toDouble())) : 0; };
  // 1.
  double refW = double(intOf(toSurfaceWidth_)), refH = double(intOf(toSurfaceHeight_));
  if (currentAddTag_ == 103 && sel) {
    refW = sel->rect().width;
    refH = sel->rect().height;
  }
  // A missing choice reads as 0; raising it to 1 keeps the divisions below valid.
  const int columns = std::max(1, d.toAddSubGridWidth->currentData().toInt());
  const int rows = std::max(1, d.toAddSubGridHeight->currentData().toInt());
  // The cell size that fills the reference area without overlap. A surface of 1920 x 1080 with 3
  // columns and 2 rows gives 640 x 540.
  const int fitW = int(std::trunc(refW / columns)), fitH = int(std::trunc(refH / rows));
  // 2.
  if (S == d.toAddSubGridWidth || S == d.toAddSubGridHeight || S == d.toAddSubWidth || S == d.toAddSubHeight) {
    if (fitW != intOf(d.toAddSubWidth) || fitH != intOf(d.toAddSubHeight))
      d.toAddSubSizeToFit->setAttributedColor(QColor(Qt::green));
  }
  // 3.
  if (S == d.toAddSubWidth || S == d.toAddSubHeight) {
    // The cast is valid because S has just been compared with these two fields.
    auto* f = static_cast<VEditableTextField*>(S);
    f->setText(QString::number(editorcmd::ClampCellSize(intOf(f))));
  } else if (S == d.toAddSubOverlapH) {
    // The overlap is bounded by the cell width entered at this moment. A later change of the width
    // does not come back here, so buildMatrix() clamps the overlap again.
    d.toAddSubOverlapH->setText(
        QString::number(editorcmd::ClampOverlap(intOf(d.toAddSubOverlapH), int(intOf(d.toAddSubWidth)))));
  } else if (S == d.toAddSubOverlapV) {
    d.toAddSubOverlapV->setText(
        QString::number(editorcmd::ClampOverlap(intOf(d.toAddSubOverlapV), int(intOf(d.toAddSubHeight)))));
  }
  // 4.
  if (S == d.toAddSubSizeToFit) {
    d.toAddSubSizeToFit->setAttributedColor(std::nullopt);
    d.toAddSubWidth->setText(QString::number(fitW));
    d.toAddSubHeight->setText(QString::number(fitH));
  }
  // 5.
  if (S == d.toAddSubStartIndex) {
    const int entered = int(intOf(d.toAddSubStartIndex));
    // The entry stands if the model returns the same number. Otherwise the user is told and the
    // field takes the number returned: with 5 entered and 8 returned, the field shows 8.
    const int next = MixRectangles::shared().nextAvailableMixIndex(isOutputsUI_, entered);
    if (next != entered) {
      AlertRequest alert;
      alert.message = StringWithFormat("Mix index %d is not available", entered);
      alert.informative = StringWithFormat("The next available index (%d) has been selected", next);
      alert.buttons = {"OK"};
      CurrentAlertPresenter().runAlert(alert);
      d.toAddSubStartIndex->setText(QString::number(next));
    }
  }
  // 6.
  if (S == d.toAddSubCancel) {
    d.window->done(QDialog::Rejected);
  } else if (S == d.toAddSubGrid) {
    // The dialog is closed before the build, so a limit message appears over the editor. matrix_
    // itself stays, and buildMatrix() still reads the entries from it.
    d.window->done(QDialog::Accepted);
    buildMatrix();
  }
}

void ZvMixBaseUI::buildMatrix() {
  MixRectangles& model = MixRectangles::shared();
  MatrixDialog& d = *matrix_;
  // 1.
  markUndo();
  const auto intOf = [](const QLineEdit* f) { return f ? int64_t(std::trunc(f->text().toDouble())) : 0; };
  // The values are clamped once more, so the build does not depend on each field having passed
  // through addSubOutputs() after its last edit.
  const int W = editorcmd::ClampCellSize(intOf(d.toAddSubWidth)), H = editorcmd::ClampCellSize(intOf(d.toAddSubHeight));
  const int C = std::max(1, d.toAddSubGridWidth->currentData().toInt());
  const int R = std::max(1, d.toAddSubGridHeight->currentData().toInt());
  const int OH = editorcmd::ClampOverlap(intOf(d.toAddSubOverlapH), W);
  const int OV = editorcmd::ClampOverlap(intOf(d.toAddSubOverlapV), H);
  std::shared_ptr<MixRectangle> P;
  if (currentAddTag_ == 103) selectedItem(&P);
  // 2.
  if (isOutputsUI_ && C * R + int(model.screenMixes().size()) > editorcmd::kMaxScreenMixes) {
    // The whole matrix is counted before the first cell is made, so it is added completely or not
    // at all. A 4 x 3 matrix beside 6 outputs is tested as 18. This return also comes before the
    // undo group is opened, so no group is left open.
    showOverlayMessage(editorcmd::kOutputLimitMessage, toEditOutputsButtons_);
    return;
  }
  // 3.
  UndoManager* undo = undoManager();
  // The cells and the turning back of the parent are recorded as two steps; the group makes them a
  // single Undo for the user.
  if (undo) undo->beginUndoGrouping();
  markUndo();
  // 4.
  const float rotation = P ? P->mixRotation() : 0;
  if (P && rotation != 0) {
    // The layout works on an upright parent. A turned one is set to 0 first and turned back in
    // step 8, together with the new children.
    rotateAndPreserveChildren(0, P, nullptr);
    P->recalculate();
  }
  // 5. and 6.
  editorcmd::MatrixRequest request{double(W), double(H), C, R, double(OH), double(OV), std::nullopt};
  // The world size is used here. Without a parent the size stays unset, and the layout is made
  // without one.
  if (P) request.parentSize = MixPoint{P->worldrect().width, P->worldrect().height};
  const int start = int(intOf(d.toAddSubStartIndex));
  const int group = d.toAddSubWindowGroup->currentData().toInt();
  int last = 0;
  for (const editorcmd::MatrixCell& cell : editorcmd::MatrixLayout(request)) {
    last = addNewMixWithParent(P ? P->mixIndex() : 0, {double(W), double(H)}, group, start);
    // A cell that could not be added is skipped and the loop goes on. Since last holds the result
    // of the latest call, a failure in the final cell means nothing is selected at the end.
    if (last < 1) continue;
    const auto m = model.mixRectangleAtIndex(last);
    // Adding takes a size only, so position and offset are set afterwards and the geometry is
    // worked out again.
    m->setRect(cell.rect);
    m->setMix_offset(cell.offset);
    m->recalculate();
  }
  // 7.
  model.updateConfiguration();
  addUndo(currentAddTitle_, nullptr);
  // 8.
  if (P && rotation != 0) {
    markUndo();
    // The child list is refreshed before the turn, so that the new cells turn with their parent.
    P->findChildren();
    rotateAndPreserveChildren(rotation, P, nullptr);
    model.updateConfiguration();
    addUndo(currentAddTitle_, nullptr);
  }
  // 9.
  if (undo) undo->endUndoGrouping();
  // The selection follows after the group is closed, which keeps it apart from the recorded steps.
  if (last >= 1) {
    setSelectedItem(itemForMixIndex(last));
    zoomToSelection(false);
  }
}

// ===================== Zoom =====================

void ZvMixBaseUI::zoomToSelection(bool fit) {
  // With fit the map zooms until the item fills the view. Without it the zoom stays as it is, and
  // the map scrolls only if part of the item is out of sight.
  OutputsMapViewOps* map = toMapView();
  std::shared_ptr<MixRectangle> mix;
  ZvOutputsMapViewItem* item = selectedItem(&mix);
  // 1.
  if (!item) {
    allowMirrorSelection_ = true;
    if (map) map->zoom(1.0, false, true, false);
    // With nothing selected the second map takes over the zoom factor of the main one, which has
    // just been set back to 1.0.
    if (OutputsMapViewOps* selected = toSelectedOutputMapView(); selected && map)
      selected->setRealSourceZoomFactor(map->realSourceZoomFactor());
    return;
  }
  // 2.
  if (mix && mix->multiMix()) return;
  if (!map) return;
  // 3.
  const Rect2D V = map->visibleBounds();
  Rect2D B = item->drawableBounds(map->mapType());
  // 4. and 5.
  if (fit) {
    allowMirrorSelection_ = true;
    // Margins of 90 and 50 are kept free around the item. A view of 1090 x 650 and an item of 500
    // x 200 give 1000 / 500 = 2 and 600 / 200 = 3; the smaller, 2, is used so that both sides fit.
    const double fx = (V.width - 90) / B.width, fy = (V.height - 50) / B.height;
    // The centre of the item is stored before the zoom, so that it serves as the focus point.
    map->savePersistentFocusPt({B.x + B.width / 2, B.y + B.height / 2});
    const double f = std::isnan(fy) ? fx : std::min(fx, fy);
    // The bounds were measured at the present zoom, so the factor is multiplied onto it. An item
    // without size gives an infinite factor and a view smaller than the margins a negative one;
    // the zoom is left alone in both cases.
    if (std::isfinite(f) && f > 0) map->zoom(map->zoomFactor() * f, false, true, false);
  } else {
    const bool inside = B.x >= V.x && B.y >= V.y && B.maxX() <= V.maxX() && B.maxY() <= V.maxY();
    // An item that is wholly visible is not scrolled, which avoids a jump on each selection; only
    // the mirror follows.
    if (inside) {
      mirrorItem(item);
      return;
    }
  }
  // 6.
  B = item->drawableBounds(map->mapType());
  // The bounds have been read again just above, since a zoom in the fit branch changes them.
  map->savePersistentFocusPt({B.x + B.width / 2, B.y + B.height / 2});
  map->setAllowAnimate(true);
  // The target is larger than the item: 25 on the left and right, 80 on the low side of y and 5 on
  // the high side, hence the 85 added to the height.
  map->scrollToRect({B.x - 25, B.y - 80, B.width + 50, B.height + 85});
  mirrorItem(item);
}

void ZvMixBaseUI::zoomToSurface(bool) {
  if (OutputsMapViewOps* map = toMapView()) map->zoom(1.0, false, true, false);
}

void ZvMixBaseUI::onZoomToSelection() {
  // The button colour stands for the mirror state: this colour while the map follows the
  // selection, and the one set in doNotAllowMirrorSelection() when it no longer does.
  if (toZoomToSelection_) toZoomToSelection_->cell().backgroundColor = Color::boxFillColor();
  zoomToSelection(true);
}

void ZvMixBaseUI::onZoomToSurface() {
  allowMirrorSelection_ = true;
  zoomToSurface(true);
}

// Counterpart of zoomToSelection(true) and onZoomToSurface(), which switch the mirroring on again.
void ZvMixBaseUI::doNotAllowMirrorSelection() {
  allowMirrorSelection_ = false;
  if (toZoomToSelection_) {
    toZoomToSelection_->cell().backgroundColor = Color::textFillColor();
    toZoomToSelection_->update();
  }
}

// ===================== Snap and editor-mode buttons =====================

void ZvMixBaseUI::onSnapClicked(QObject* sender) {
  // Each button flips its own flag. Both flags are shown and saved whichever was clicked, so the
  // buttons and the stored settings stay in step.
  if (sender == toSnapButton_) permanentSnapPref_ = !permanentSnapPref_;
  if (sender == toSnapOrtho_) permanentSnapOrtho_ = !permanentSnapOrtho_;
  updateSnapButton(permanentSnapPref_, permanentSnapOrtho_);
  UserDefaults& defaults = UserDefaults::standard();
  // The settings are stored as the strings "1" and "0", not as booleans.
  defaults.set(kSnapOutputsKey, Value(permanentSnapPref_ ? "1" : "0"));
  defaults.set(kSnapOrthoKey, Value(permanentSnapOrtho_ ? "1" : "0"));
  defaults.synchronize();
}

// A key-stone with no corner entries and the five-point rule switched on. Reset falls back to it
// when no vertex is selected.
Value ZvMixBaseUI::defaultKeystoneDict() { return Value::dictionary({{"fivepoint", "1"}}); }

void ZvMixBaseUI::onEditorsButtonClicked(QObject* sender) {
  // 1.
  if (sender == toEditLayoutButton_) {
    // The mode numbers are 0 for layout, 1 for warp and 2 for key-stone. They are saved to the
    // user defaults below, so changing them would alter the meaning of a stored value. Reset keeps
    // the present mode.
    editKeystoneWarpMode_ = 0;
  } else if (sender == toEditKeystoneButton_) {
    editKeystoneWarpMode_ = 2;
  } else if (sender == toEditWarpButton_) {
    editKeystoneWarpMode_ = 1;
  } else if (sender != toReset_) {
    return;
  }
  // 2.
  UserDefaults& defaults = UserDefaults::standard();
  defaults.set("kEditKeystoneWarp_Key", Value(int64_t(editKeystoneWarpMode_)));
  defaults.synchronize();
  // 3.
  if (sender == toReset_) {
    std::shared_ptr<MixRectangle> mix;
    selectedItem(&mix);
    if (mix) {
      markUndo();
      // Both dictionaries are loaded from the mix again, so the reset starts from its present
      // state and not from what an earlier edit left in these members.
      parentDict_ = mapedit::ProjectionOf(mix->projectionDictionary());
      keystoneDict_ = mapedit::KeystoneOf(mix->projectionDictionary());
      // A corner put back takes the edges it spans with it while the
      // key-stone holds the five-point rule, as a drag of it does.
      const mapedit::FivePointRule rule = mapedit::FivePointRuleOf(keystoneDict_);
      fivePointMode_ = rule.on;
      if (!isCentre_) linearity_ = rule.linearity;
      if (selectedVertices_.empty()) {
        // No selected vertex means that the whole key-stone is reset; otherwise only the selected
        // corners are put back.
        keystoneDict_ = defaultKeystoneDict();
      } else {
        for (int cell : selectedVertices_) {  // lowest first
          // A corner is reset by removing its key, not by writing a default position. Cells that
          // have no key-stone key are left out of the removal.
          if (const auto key = mapedit::KeystoneKeyForCell(cell)) keystoneDict_.remove(*key);
          if (fivePointMode_) mapedit::FivePointAdjust(keystoneDict_, linearity_, isCentre_);
        }
      }
      // The key-stone sits under "warp" inside the projection, so it is put back there and the
      // projection is then set as a whole. Its other entries are kept.
      parentDict_.set("warp", keystoneDict_);
      mix->setProjection(parentDict_);
      mix->forceUpdate();
      addUndo("Reset Keystone", sender);
    }
  }
  // 4.
  updateKeystoneWarpMode();
}

// ===================== Warning navigation =====================

void ZvMixBaseUI::outputListNextErrorClicked(QObject* sender) {
  // The error label and the next button both search forwards; only the previous button searches
  // backwards.
  const bool forward = sender != toOutputListPrevError_;
  if (sender != toOutputListNextError_ && sender != toOutputListError_ && sender != toOutputListPrevError_) return;
  MixRectangles& model = MixRectangles::shared();
  std::shared_ptr<MixRectangle> sel;
  selectedItem(&sel);
  const int masters = ZvOutputsIFDEFs::masterCount();
  const int found = editorcmd::NextWarningIndex(sel ? sel->mixIndex() : 0, forward, [&](int i) {
    const auto m = model.mixRectangleAtIndex(i);
    // Sub-outputs and plain mixes are not stops in this search; only top-level outputs with an
    // item on the map are.
    if (!m || !m->isOutput() || m->parent() != 0) return false;
    ZvOutputsMapViewItem* item = itemForMixIndex(i);
    if (!item) return false;
    const MixSettings s = m->settings();
    const MixItemView* row = item->mixItemView();
    // Three things count as a warning: a stored display identity that differs from the real one, a
    // warning sign visible in the row, or a master that is not patched.
    return s.screen_uid != s.screen_real_uid || (row && row->toOutputWarning() && row->toOutputWarning()->isVisible()) ||
           MixOutputMasterUnpatched(true, s.master_num, masters);
  });
  // 0 stands for no warning found, and the selection stays as it was.
  if (found == 0) return;
  // The selection is dropped first, so the second call is a real change even when the only output
  // with a warning is already selected.
  setSelectedItem(nullptr);
  setSelectedItem(itemForMixIndex(found));
}

}  // namespace zelo
