// The scene list's autofollow box, separators (the button, the menu and the
// in-place editor over a row's separator strip), link choosing by clicking
// a row, the loop-count field, the text controls' keys, the drawings the
// table asks for (separator and audio strips, the link line, the overlays)
// and the store of edits into the scenes of a submaster.
#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <mutex>

#include "app/PlaySide.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "ui/player/SceneLinkRules.h"
#include "ui/player/ScenesTableModel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

namespace {

// The row a loop field edits (the separator field keeps its scene's key).
constexpr const char* kFieldRowProperty = "sceneRow";

ZeloTimeCodeInput* TimecodeInput() { return ZeloTimeCodeInput::instance(); }
bool TimecodePlays() {
  const ZeloTimeCodeInput* tc = TimecodeInput();
  return tc && tc->isPlaying();
}

const ColorRef& GreenColour() {
  static const ColorRef c = Color::colorWithCalibratedRed(0, 1, 0, 1);
  return c;
}
const ColorRef& EmbossWhite() {
  static const ColorRef c = Color::colorWithCalibratedWhite(1, 0.7);
  return c;
}

// Origin at 0, 0: the hit tests and the drawing below work in viewport coordinates.
Rect2D ViewportRect(const DScenesView& table) {
  return {0, 0, double(table.viewport()->width()), double(table.viewport()->height())};
}

}  // namespace

// The in-place fields and their keys, the search field's Return and the
// drawing trace.
struct DScenesViewController::LinkEditing {
  // Routes the separator field's keys and focus to the controller.
  class FieldEvents : public QObject {
   public:
    explicit FieldEvents(DScenesViewController& c) : controller(c) {}
    // True stops the event, and that happens just when controlDoCommand took a Return, Enter or
    // Escape. Other keys and the focus events go on to the field.
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* field = qobject_cast<QWidget*>(watched);
      if (!field) return false;
      if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        TextCommand command = TextCommand::kOther;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) command = TextCommand::kReturn;
        if (key == Qt::Key_Escape) command = TextCommand::kEscape;
        return command != TextCommand::kOther && controller.controlDoCommand(field, command);
      }
      // The cast is valid for focus events alone, so other types get a neutral reason and are
      // dropped by the type test below.
      const Qt::FocusReason reason =
          event->type() == QEvent::FocusOut ? static_cast<QFocusEvent*>(event)->reason() : Qt::OtherFocusReason;
      if (event->type() == QEvent::FocusOut && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
        // The keyboard went elsewhere in the window: the edit ends there (a
        // menu or another window only pause it).
        controller.controlIsValidObject(field);
        // The text has to be stored before this hides the field, since controlIsValidObject skips
        // a hidden one and the typing would be lost.
        controller.controlTextDidEndEditing(field);
      }
      return false;
    }
    DScenesViewController& controller;
  };

  explicit LinkEditing(DScenesViewController& c) : events(c) {}

  bool linkingWasPlaying = false;
  int32_t uiAutoFollowTimeLeft = 0;
  // The field is a child of the table's viewport and goes with it; the guarded pointer then reads
  // null instead of dangling.
  QPointer<VEditableTextField> separatorField;
  std::string separatorSceneKey;  // the scene the separator field edits
  QPointer<VEditableTextField> loopField;  // no code opens one
  // Set while the code itself hides a field or aborts its edit. The focus loss this causes comes
  // back through the event filter, and the flag keeps it from storing text or closing the field a
  // second time.
  bool removingField = false;
  QPointer<QWidget> searchField;
  std::function<void()> searchReturn;
  // What the latest drawing call put on screen: each of them clears it first, so it holds one
  // strip or one overlay pass, not the whole table.
  std::vector<DrawnText> drawn;
  FieldEvents events;
};

DScenesViewController::LinkEditing& DScenesViewController::links() {
  // Made on first use. The const accessors test the pointer instead and answer as if nothing were
  // being edited.
  if (!links_) links_ = std::make_shared<LinkEditing>(*this);
  return *links_;
}

bool DScenesViewController::linkingWasPlaying() const { return links_ && links_->linkingWasPlaying; }

const std::vector<DScenesViewController::DrawnText>& DScenesViewController::lastDrawnTexts() const {
  static const std::vector<DrawnText> none;
  return links_ ? links_->drawn : none;
}

// ---- Autofollow ----

bool DScenesViewController::isAutoFollowEnabled() const { return TimecodePlays() || autoFollowState() == 1; }

void DScenesViewController::startAutofollowIfNeeded() {
  links().uiAutoFollowTimeLeft = 0;
  const std::shared_ptr<DScene> s = firstAndOnlySelectedSceneInTable();
  // Needs exactly one selected scene with a time that is set and not empty.
  if (!s || !s->autoFollowTime() || s->autoFollowTime()->empty()) return;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // Held across the lookup and the use: the entry is a pointer into the engine's data, which the
  // play thread must not change in between.
  std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
  if (const DSceneMapEntry* entry = engine.sceneMapEntry(*s)) engine.setupAutoFollow(*entry, 1);
}

void DScenesViewController::autoFollowCheckboxClicked(bool on) {
  // While timecode plays the box shows the play and is not the operator's.
  if (TimecodePlays()) return;
  afOn_ = on;
  autoFollowState_ = on ? 1 : 0;
  if (afEnabled_) DScenesPlaythread::instance().setAutofollowCheckboxEnabled(on);
  // Kept as the text YES or NO; resetChoosingLinkDestination compares with YES to decide whether
  // the box comes back on.
  if (defaults_) defaults_->set("AutoFollowCheckbox", Value(std::string(on ? "YES" : "NO")));
  if (on) {
    afTitle_ = "AF";
    startAutofollowIfNeeded();
  }
}

// ---- Separators ----

void DScenesViewController::insertSeparatorItem() {
  const std::shared_ptr<DScene> s = firstAndOnlySelectedSceneInTable();
  if (!s) return;
  // Archived before the change, because addSceneUndo archives the scene itself and would otherwise
  // compare two equal states and register nothing.
  const Dictionary orig = s->encodeKeys();
  s->setText(DScene::kSeparator, ToggledSeparator(s->text(DScene::kSeparator)));
  addSceneUndo(14, s, orig);
  DScenesPlaythread::instance().update(nullptr, list_.sortedScenes());
  cleanupMultiSelection();
  updateSeparatorButtons(true);
  // The row grows or shrinks by its separator strip.
  reloadTable();
}

// Offers one entry for each scene that has a separator, in row order. The caller owns the menu,
// and an empty one means there are no separators.
std::unique_ptr<QMenu> DScenesViewController::separatorMenu(QWidget* parent) {
  auto menu = std::make_unique<QMenu>(parent);
  const auto& scenes = list_.sortedScenes();
  for (size_t row = 0; row < scenes.size(); ++row) {
    const std::optional<std::string>& separator = scenes[row]->text(DScene::kSeparator);
    if (!separator) continue;
    // An ampersand of the text is shown, not taken as a mnemonic.
    QAction* item = menu->addAction(QString::fromStdString(*separator).replace("&", "&&"));
    item->setData(QVariant::fromValue<qlonglong>(qlonglong(row)));
    // The row is fixed when the menu is built, so a menu should not be kept across changes of the
    // list. With the menu as the connection's context, the connection ends when the menu is
    // deleted.
    const int64_t tag = int64_t(row);
    QObject::connect(item, &QAction::triggered, menu.get(), [this, tag] { separatorItemChosen(tag); });
  }
  return menu;
}

void DScenesViewController::chooseSeparatorItem(QWidget* table) {
  (void)table;  // the menu opens at the pointer, which is over the table
  const std::unique_ptr<QMenu> menu = separatorMenu(nullptr);
  if (menu->isEmpty()) return;
  // Blocks until the menu closes; the menu is deleted after that, when the function returns.
  menu->exec(QCursor::pos());
}

void DScenesViewController::separatorItemChosen(int64_t row) {
  if (const std::shared_ptr<DScene> s = sceneAtRow(row)) recallScene(*s);
}

VEditableTextField* DScenesViewController::separatorField() const {
  return links_ ? links_->separatorField.data() : nullptr;
}

// The field is hidden between edits and used again, so its existence alone does not mean that an
// edit is going on.
bool DScenesViewController::isEditingSeparator() const {
  const VEditableTextField* f = separatorField();
  return f && !f->isHidden();
}

// Answers whether the click was taken: true when it opened the editor on a separator strip or
// closed one that was open, false when it is left to the row.
bool DScenesViewController::checkEditingSeparatorForRow(DScenesView& table, int64_t row, QPointF point) {
  LinkEditing& l = links();
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (s && s->text(DScene::kSeparator)) {
    const Rect2D box = SeparatorEditorBox(ViewportRect(table), table.rowViewportPosition(int(row)),
                                          table.baseRowHeight());
    if (RectContainsPoint(box, point.x(), point.y())) {
      VEditableTextField* field = l.separatorField;
      // The field is reused while it sits in this table's viewport. For another table it is built
      // anew, and deleting a null pointer the first time does nothing.
      if (!field || field->parentWidget() != table.viewport()) {
        delete field;
        field = new VEditableTextField(table.viewport());
        field->setObjectName("editSeparatorField");
        field->setDrawsBackground(true);
        field->setBackgroundColor(Color::blackColor());
        field->setAlignment(Qt::AlignCenter);
        field->setAction([this](VEditableTextField* f) { editSeparatorField(f); });
        field->installEventFilter(&l.events);
        l.separatorField = field;
      }
      field->setGeometry(ToQRectF(box).toRect());
      // In the field's own coordinates, so it starts at 0, 0 although the box itself lies
      // somewhere down the viewport.
      field->setEditingAlignmentRect({0, 0, box.width, box.height});
      // Kept by key, as the scene's row may change while the field is open; editSeparatorField
      // looks the scene up by it.
      l.separatorSceneKey = s->key();
      field->setProperty(kFieldRowProperty, QVariant::fromValue<qlonglong>(qlonglong(row)));
      field->setText(QString::fromStdString(*s->text(DScene::kSeparator)));
      field->show();
      field->raise();
      // The click starts the edit: the field takes the keyboard with its
      // text selected.
      field->setIsSettingUpFieldEditor(true);
      field->setFocus(Qt::MouseFocusReason);
      field->setIsSettingUpFieldEditor(false);
      return true;
    }
  }
  if (isEditingSeparator()) {
    removeSeparatorField(false);
    return true;
  }
  return false;
}

// Closes the field without storing its text, so callers that want the text call editSeparatorField
// first. The keyboard goes to the table just when asked.
void DScenesViewController::removeSeparatorField(bool focusTable) {
  LinkEditing& l = links();
  VEditableTextField* field = l.separatorField;
  if (field && !field->isHidden()) {
    // Hiding a focused field makes it lose the focus, which would store the text through
    // controlIsValidObject. With the flag up, Escape really drops what was typed.
    l.removingField = true;
    field->setIsEditing(false);
    // The field's parent is the viewport, and the viewport's parent is the table.
    QWidget* table = field->parentWidget() ? field->parentWidget()->parentWidget() : nullptr;
    field->hide();
    if (focusTable && table) table->setFocus(Qt::OtherFocusReason);
    l.removingField = false;
  } else if (focusTable) {
    if (auto* table = dynamic_cast<QWidget*>(observer_)) table->setFocus(Qt::OtherFocusReason);
  }
}

// Stores the field's text in its scene as one undoable edit. A field other than the current one,
// or a scene no longer in the list, is ignored.
void DScenesViewController::editSeparatorField(VEditableTextField* field) {
  if (!field || field != separatorField()) return;
  // The scene the field was opened on, wherever its row is now.
  const std::shared_ptr<DScene> s = list_.objectForKey(links().separatorSceneKey);
  if (!s) return;
  const std::string text = field->text().toStdString();
  const std::optional<std::string>& current = s->text(DScene::kSeparator);
  // Return and a later loss of focus may both arrive here; the second finds the text already
  // stored and makes no further record. No separator and an empty text count as equal.
  if (current.value_or("") == text) return;
  const Dictionary orig = s->encodeKeys();
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (!text.empty()) {
    s->setText(DScene::kSeparator, text);
    addSceneUndo(14, s, orig);
    engine.update(s.get(), list_.sortedScenes());
    cleanupMultiSelection();
    return;
  }
  // Clearing the text removes the separator altogether instead of keeping an empty one, which
  // would still claim a strip.
  s->setText(DScene::kSeparator, std::nullopt);
  addSceneUndo(14, s, orig);
  engine.update(nullptr, list_.sortedScenes());
  cleanupMultiSelection();
  updateSeparatorButtons(true);
  // Without its separator the row loses its strip.
  reloadTable();
}

// ---- Loops ----

bool DScenesViewController::checkEditingLoopCountForRow(DScenesView& table, int64_t row, QPointF point) {
  LinkEditing& l = links();
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (s && s->linkUniqueID() != 0) {
    // A click there is the loop field's only when there is a field to take
    // it; nothing opens one, so the click goes on to the row's cells.
    if (l.loopField && InLoopCountBoxes(ViewportRect(table), table.rowViewportPosition(int(row)),
                                        table.baseRowHeight(), point.x(), point.y()))
      return true;
    return false;
  }
  if (l.loopField && !l.loopField->isHidden()) {
    l.loopField->hide();
    return true;
  }
  return false;
}

void DScenesViewController::editLoopField(VEditableTextField* field) {
  if (!field) return;
  // The loop field is tied to a row, not to a key. Without the property there is no scene to edit.
  const QVariant tag = field->property(kFieldRowProperty);
  const std::shared_ptr<DScene> s = tag.isValid() ? sceneAtRow(tag.toLongLong()) : nullptr;
  if (!s) return;
  const long count = field->intValue();
  // The count is stored unsigned, where -1 would turn into 18446744073709551615 loops.
  if (count < 0) {
    LogAtLevel(kLogError, "loop count %d refused: a loop count is 0 (endless) or more", int(count));
    return;
  }
  if (s->loopCount() == uint64_t(count)) return;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // Reached just when the count really changes, so entering the same number does not restart the
  // loops already counted.
  engine.resetLoopCounter(1);
  const Dictionary orig = s->encodeKeys();
  s->setLoopCount(uint64_t(count));
  addSceneUndo(14, s, orig);
  engine.update(s.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

// ---- Links ----

void DScenesViewController::beginChoosingLinkDestination(const std::shared_ptr<DScene>& source) {
  // Starts a choice that finishChoosingLinkDestination completes. What would move the show on is
  // stopped here and put back by resetChoosingLinkDestination, so a choice once begun has to pass
  // through that method.
  if (!source) return;
  LinkEditing& l = links();
  l.linkingWasPlaying = false;
  // Remembered by ID, so the source is still found if rows move before the destination is clicked.
  linkingFromSceneUniqueID_ = source->uniqueID();
  if (ZeloTimeCodeInput* tc = TimecodeInput(); tc && tc->isPlaying()) {
    tc->play(false);
    l.linkingWasPlaying = true;
  }
  // Nothing follows on by itself while a destination is chosen.
  afOn_ = false;
  // Set directly and not through autoFollowCheckboxClicked, which would store NO as the preference
  // and leave the reset nothing to restore from.
  autoFollowState_ = 0;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  engine.setAutofollowCheckboxEnabled(false);
  engine.resetAutoFollow(1);
  setIsChoosingLinkDestination(true);
}

// Ends the choice with the clicked row. kNotFound stands for no destination and passes the ID 0 on
// to the link rule.
void DScenesViewController::finishChoosingLinkDestination(int64_t row) {
  const std::optional<std::string> key = DScene::keyFromUniqueID(linkingFromSceneUniqueID_);
  const std::shared_ptr<DScene> source = key ? list_.objectForKey(*key) : nullptr;
  if (source) {
    const std::shared_ptr<DScene> destination = row == kNotFound ? nullptr : sceneAtRow(row);
    const uint64_t link = LinkForDestination(source->uniqueID(), destination ? destination->uniqueID() : 0);
    // Choosing the link the scene already has makes no undo record and no engine update, but the
    // choice still ends below.
    if (link != source->linkUniqueID()) {
      const Dictionary orig = source->encodeKeys();
      source->setLinkUniqueID(link);
      addSceneUndo(14, source, orig);
      DScenesPlaythread::instance().update(source.get(), list_.sortedScenes());
      cleanupMultiSelection();
      if (row != kNotFound) setFlashRow(row, 0.2f);
      reloadTable();
    }
  }
  linkingFromSceneUniqueID_ = 0;
  resetChoosingLinkDestination();
}

// Finishes or abandons a choice. If timecode was playing it is started again; otherwise the
// autofollow box comes back on when the stored preference says YES.
void DScenesViewController::resetChoosingLinkDestination() {
  LinkEditing& l = links();
  linkingFromSceneUniqueID_ = 0;
  setLinkDestinationRow(kNotFound);
  if (l.linkingWasPlaying) {
    if (ZeloTimeCodeInput* tc = TimecodeInput()) tc->play(true);
  } else if (defaults_ && defaults_->value("AutoFollowCheckbox").stringValue() == "YES" && !afOn_) {
    afOn_ = true;
    autoFollowState_ = 1;
    DScenesPlaythread::instance().setAutofollowCheckboxEnabled(true);
    // Beyond the flags just set, this restores the title and starts autofollow for the selected
    // scene.
    autoFollowCheckboxClicked(true);
  }
  // Cleared once it has been used, so that a further reset without a new choice does not start
  // timecode again.
  l.linkingWasPlaying = false;
  // The choice is over, however it ended.
  setIsChoosingLinkDestination(false);
}

// ---- The text controls' keys ----

void DScenesViewController::setSearchFieldReturn(QWidget* field, std::function<void()> onReturn) {
  LinkEditing& l = links();
  l.searchField = field;
  l.searchReturn = std::move(onReturn);
}

// Carries out a key for whichever text control it came from. True tells the caller that the key is
// used up; false leaves it to the control.
bool DScenesViewController::controlDoCommand(QWidget* control, TextCommand command) {
  // The null test has to come first: a field that does not exist is null as well and would match a
  // null control below.
  if (!control || command == TextCommand::kOther) return false;
  LinkEditing& l = links();
  const bool isSeparator = control == l.separatorField.data();
  const bool isLoop = control == l.loopField.data();
  // A cell editor of the scene table sits in the table's viewport.
  DScenesView* cellTable = nullptr;
  if (!isSeparator && !isLoop && control->parentWidget())
    cellTable = qobject_cast<DScenesView*>(control->parentWidget()->parentWidget());
  // Prefers the table that holds the cell editor; for the other controls the observer gets the
  // keyboard if it is a widget.
  auto focusTable = [&] {
    if (cellTable)
      cellTable->setFocus(Qt::OtherFocusReason);
    else if (auto* table = dynamic_cast<QWidget*>(observer_))
      table->setFocus(Qt::OtherFocusReason);
  };
  switch (command) {
    case TextCommand::kMoveDown:
    case TextCommand::kMoveUp: {
      if (!cellTable) return false;
      const QModelIndex current = cellTable->currentIndex();
      const std::optional<int64_t> target =
          CellEditorMoveRow(current.row(), cellTable->sceneModel()->rowCount(), command == TextCommand::kMoveDown);
      // Above row 0 the edit stays where it is.
      if (!target) return true;
      // Read before the edit ends and the selection moves, as both can change the current index.
      // The new editor opens in the same column one row on.
      const int column = current.column();
      cellTable->endCellEdit(control, true);
      selectRow(*target, 0.2f, false, true);
      // The recall just made does not keep the cell from editing.
      resetLastRecalledRow();
      cellTable->editCell(*target, column);
      return true;
    }
    case TextCommand::kReturn:
      if (isLoop) {
        l.loopField->hide();
        focusTable();
        return true;
      }
      if (isSeparator) {
        // Stored before the field is removed, since the removal discards the text.
        editSeparatorField(l.separatorField);
        removeSeparatorField(true);
        return true;
      }
      if (control == l.searchField.data()) {
        if (l.searchReturn) l.searchReturn();
        return true;
      }
      // Return in a cell editor is left to the editor itself.
      return false;
    case TextCommand::kEscape:
      if (cellTable) {
        cellTable->endCellEdit(control, false);
      } else if (auto* field = qobject_cast<VEditableTextField*>(control)) {
        // Guards the abort as in removeSeparatorField: a focus change it sets off must not store
        // the abandoned text.
        l.removingField = true;
        field->abortEditing();
        l.removingField = false;
      }
      // No focus request here, because focusTable runs next for each kind of control.
      if (isSeparator) removeSeparatorField(false);
      if (isLoop) l.loopField->hide();
      focusTable();
      return true;
    case TextCommand::kOther:
      break;
  }
  return false;
}

// Used as the moment to store, not as a check: it returns true in every case, so it does not hold
// the operator in the field.
bool DScenesViewController::controlIsValidObject(QWidget* control) {
  LinkEditing& l = links();
  if (l.removingField) return true;
  if (control == l.loopField.data() && l.loopField->isEditing()) l.loopField->hide();
  if (control == l.separatorField.data() && l.separatorField->isEditing() && !l.separatorField->isHidden())
    editSeparatorField(l.separatorField);
  return true;
}

// Closes the field after an edit. The set-up test lets a field survive the focus events of its own
// opening.
void DScenesViewController::controlTextDidEndEditing(QWidget* control) {
  LinkEditing& l = links();
  if (l.removingField) return;
  if (control == l.loopField.data() && !l.loopField->isSettingUpFieldEditor()) l.loopField->hide();
  if (control == l.separatorField.data() && !l.separatorField->isSettingUpFieldEditor()) removeSeparatorField(false);
}

// ---- Drawing ----

namespace {

struct LineText {
  MutableAttributedStringRef text;
  Size2D size;
};
LineText MakeText(const std::string& text, const ColorRef& colour) {
  LineText t{AttributedString::attrStringWithColor(text, colour), {}};
  t.size = SizeOfText(*t.text);
  return t;
}

// The rectangle of a text of that size starting at x, centred in the line.
Rect2D OnLine(double x, const Size2D& size, double lineTop, double lineHeight) {
  // The offset is cut to whole units: a text 17 high in a line of 22 leaves 5, half of that is
  // 2.5, and the text starts 2 below the top.
  return {x, lineTop + std::trunc((lineHeight - size.height) / 2), size.width, size.height};
}

}  // namespace

// Draws in the top base-height part of the row, with the text centred and a line on either side.
// The other two strips use the bottom part, so the separator does not run into them.
void DScenesViewController::drawSeparatorForRow(QPainter& p, DScenesView& table, int64_t row, const QRect& clip) {
  LinkEditing& l = links();
  l.drawn.clear();
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  // The list may hold more rows than the model reports at this moment; such a row has no valid
  // place in the table yet.
  if (!s || !s->text(DScene::kSeparator) || row >= table.sceneModel()->rowCount()) return;
  const double h = table.baseRowHeight();
  const Rect2D r{double(clip.x()), double(table.rowViewportPosition(int(row))), double(clip.width()), h};
  const LineText t = MakeText(*s->text(DScene::kSeparator), Color::defaultTextColor());
  const Rect2D at = CenterSizeInRect(t.size.width, t.size.height, r);
  p.save();
  DrawAttributedString(p, *t.text, ToQRectF(at));
  l.drawn.push_back({t.text->string(), "default", at});
  QPen pen(ToQColor(Color::whiteColor()), 1);
  // Without a flat cap the pen would run half its width past each end, into the gap beside the
  // text.
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  // The half moves a line one unit wide onto the pixel centres: a line for y 10 is drawn at 10.5
  // and fills that pixel row instead of straddling two.
  for (const SeparatorLine& line : SeparatorLines(r, at))
    p.drawLine(QPointF(line.x0, line.y + 0.5), QPointF(line.x1, line.y + 0.5));
  p.restore();
}

void DScenesViewController::drawAudioSidecarForRow(QPainter& p, DScenesView& table, int64_t row, const QRect&) {
  LinkEditing& l = links();
  l.drawn.clear();
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (!s || !s->audioPath() || row >= table.sceneModel()->rowCount()) return;
  const double h = table.baseRowHeight();
  const QRect cell = table.visualRect(table.sceneModel()->index(int(row), kColumnName));
  // The top of the row's last base-height line. A row at 100 that is 44 high, with a base of 22,
  // gives 122; a row without extra strips gives its own top.
  const double lineTop = table.rowViewportPosition(int(row)) + table.rowHeight(int(row)) - h;
  // The name column can be scrolled off to the left, and the text then starts at the visible edge.
  const double x = std::max(0.0, double(cell.x()) + 5);
  const LineText note = MakeText("\u266B", EmbossWhite());
  const Rect2D noteAt = OnLine(x, note.size, lineTop, h);
  const LineText name = MakeText(LastPathComponent(*s->audioPath()), Color::defaultTextColor());
  const double right = table.viewport()->width();
  // The name gets what is left up to the visible right edge, and a width of 0 rather than a
  // negative one if the note already reaches past it. The x of 0 given to OnLine is not used, just
  // the y.
  const Rect2D nameAt{noteAt.maxX(), OnLine(0, name.size, lineTop, h).y, std::max(0.0, right - noteAt.maxX()),
                      name.size.height};
  p.save();
  DrawInRectEmbossed(p, *note.text, ToQRectF(noteAt));
  DrawAttributedString(p, *name.text, ToQRectF(nameAt));
  p.restore();
  l.drawn.push_back({note.text->string(), "white", noteAt});
  l.drawn.push_back({name.text->string(), "default", nameAt});
}

void DScenesViewController::drawSceneLinkForRow(QPainter& p, DScenesView& table, int64_t row, const QRect&) {
  LinkEditing& l = links();
  l.drawn.clear();
  const std::shared_ptr<DScene> s = sceneAtRow(row);
  if (!s || row >= table.sceneModel()->rowCount()) return;
  const double h = table.baseRowHeight();
  const double lineTop = table.rowViewportPosition(int(row)) + table.rowHeight(int(row)) - h;
  p.save();
  if (s->linkUniqueID() != 0) {
    const QRect cell = table.visualRect(table.sceneModel()->index(int(row), kColumnName));
    const double x = std::max(0.0, double(cell.x()) - 30);
    const LineText label = MakeText("link to: ", EmbossWhite());
    const Rect2D labelAt = OnLine(x, label.size, lineTop, h);
    DrawInRectEmbossed(p, *label.text, ToQRectF(labelAt));
    l.drawn.push_back({label.text->string(), "white", labelAt});
    // The link is kept as an ID, so a deleted target simply is not found and the broken-link text
    // appears in red. Nothing is changed in the scene, and undoing the deletion mends the link.
    const std::optional<std::string> key = DScene::keyFromUniqueID(s->linkUniqueID());
    const std::shared_ptr<DScene> target = key ? list_.objectForKey(*key) : nullptr;
    const LineText name = target ? MakeText(target->name().value_or(""), Color::defaultTextColor())
                                 : MakeText(kBrokenLinkText, Color::redColor());
    const Rect2D nameAt = OnLine(labelAt.maxX(), name.size, lineTop, h);
    DrawAttributedString(p, *name.text, ToQRectF(nameAt));
    l.drawn.push_back({name.text->string(), target ? "default" : "red", nameAt});
  }
  // A selected row shows its loop count even without a link; a linked row shows it whether
  // selected or not.
  const bool selected = table_.selectedRowIndexes.count(row) != 0;
  if (selected || s->linkUniqueID() != 0) {
    // The loop count in the 100 points before the visible right edge.
    const double right = table.viewport()->width();
    const Rect2D cellRect{right - 100, lineTop, 100, h};
    const LineText count = MakeText(LoopCountText(s->loopCount()), Color::defaultTextColor());
    const Rect2D countAt = CenterSizeInRect(count.size.width, count.size.height, cellRect);
    DrawAttributedString(p, *count.text, ToQRectF(countAt));
    l.drawn.push_back({count.text->string(), "default", countAt});
    const LineText label = MakeText("loops: ", EmbossWhite());
    // Placed to end where the count's area begins. With a viewport 800 wide and a label 40 wide,
    // the area starts at 700 and the label at 660.
    const Rect2D labelAt = OnLine(cellRect.x - label.size.width, label.size, lineTop, h);
    DrawInRectEmbossed(p, *label.text, ToQRectF(labelAt));
    l.drawn.push_back({label.text->string(), "white", labelAt});
  }
  p.restore();
}

void DScenesViewController::drawTableOverlays(QPainter& p, DScenesView& table, bool choosingLink) {
  LinkEditing& l = links();
  l.drawn.clear();
  const Rect2D v = ViewportRect(table);
  p.save();
  if (choosingLink) {
    const LineText t = MakeText(kChooseLinkText, GreenColour());
    const Rect2D at = CenterSizeInRect(t.size.width, t.size.height, v);
    QPainterPath box;
    // The box is 20 wider than the text on each side: a text of 200 by 20 at 300, 190 gets a box
    // of 240 by 60 at 280, 170.
    box.addRoundedRect(QRectF(at.x - 20, at.y - 20, at.width + 40, at.height + 40), 8, 8);
    p.fillPath(box, QColor(0, 0, 0, 128));
    DrawAttributedString(p, *t.text, ToQRectF(at));
    l.drawn.push_back({t.text->string(), "green", at});
    FrameRectWithWidth(p, ToQRectF(v), 1, GreenColour());
    const int64_t source = rowForUniqueID(linkingFromSceneUniqueID_);
    if (source != kNotFound && source < table.sceneModel()->rowCount()) {
      const QRectF strip(v.x, table.rowViewportPosition(int(source)), v.width, table.rowHeight(int(source)));
      // This mode tints what is already painted and keeps its coverage. It is set back right
      // after, as the blind mark below is drawn with the same painter.
      p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
      p.fillRect(strip, QColor(0, 255, 0, 51));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
  }
  // A blind snapshot: its scene's first cell says so.
  if (blindSceneKey_) {
    const int64_t row = rowOfScene(*blindSceneKey_);
    if (row != kNotFound && row < table.sceneModel()->rowCount()) {
      const QRect cell = table.visualRect(table.sceneModel()->index(int(row), kColumnPreview));
      // A cell scrolled out of view is skipped, and so is its entry in the drawing trace.
      if (cell.intersects(table.viewport()->rect())) {
        // Built and measured once, on the first blind mark drawn, since its text and colours do
        // not change.
        static const LineText blind = [] {
          LineText t = MakeText("blind", Color::yellowColor());
          t.text->setBackgroundColor(Color::colorWithCalibratedWhite(0, 0.5));
          return t;
        }();
        const Rect2D at = CenterSizeInRect(blind.size.width, blind.size.height, ToRect2D(QRectF(cell)));
        DrawAttributedString(p, *blind.text, ToQRectF(at));
        l.drawn.push_back({"blind", "yellow", at});
      }
    }
  }
  p.restore();
}

// ---- Submasters ----

void DScenesViewController::updateSubmaster(int32_t n, bool withPresets) {
  // The check's result is keyed by the submaster's number as text. No result or no entry for this
  // one means that there is nothing to store.
  const std::optional<Value> check = preCheckUpdateSubmasters();
  const Value* entry = check ? check->find(std::to_string(n)) : nullptr;
  if (!entry) return;
  std::vector<std::shared_ptr<DScene>> scenes;
  std::shared_ptr<DScene> first;
  // Number 1 stands for the selected scene, which comes first, followed by the others of the
  // multi-selection. Any other number means the one scene that submaster holds, which must still
  // be in the list.
  if (n == 1) {
    first = firstAndOnlySelectedSceneInTable();
    if (!first) return;
    scenes.push_back(first);
    for (std::shared_ptr<DScene>& s : multiSelectedScenes(first->uniqueID())) scenes.push_back(std::move(s));
  } else {
    const DSubmaster* sub = DScenesPlaythread::sub(n);
    const std::optional<std::string> key = sub ? DScene::keyFromUniqueID(sub->sceneUniqueID()) : std::nullopt;
    first = key ? list_.objectForKey(*key) : nullptr;
    if (!first) return;
    scenes.push_back(first);
  }
  // Only the parameters the submaster owns are stored (the dictionary's
  // masks), keeping preset references when asked.
  const int32_t presets = withPresets ? 2 : 0;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // Cleared once before the loop and not for each scene, so after the loop it tells whether any of
  // them changed.
  applyEditsDataChanged_ = false;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const std::shared_ptr<DScene>& s = scenes[i];
    const std::string text = updateScene(s, (i == 0 ? 22 : 23) + presets, *entry, false);
    if (applyEditsDataChanged_) manualUndoRefSceneKey_ = 0;
    // updateScene returns a text for the scene's maxtime. If it matches the stored one, a change
    // is recorded as a selection record on the first scene; if not, the text is stored as an edit
    // of its own.
    if (text == s->maxtime().value_or("")) {
      if (applyEditsDataChanged_) addSceneUndo(15, first, std::nullopt);
    } else {
      applyEditsDataChanged_ = true;
      const Dictionary archive = s->encodeKeys();
      s->setText(DScene::kMaxtime, text);
      addSceneUndo(14, s, archive);
      engine.update(s.get(), list_.sortedScenes());
    }
  }
  // With nothing changed, the selection is not touched and the submaster is not run again.
  if (!applyEditsDataChanged_) return;
  cleanupMultiSelection();
  if (n == 1)
    selectRow(first->sortIndex(), 0.5f, false, true);
  else
    engine.submasterGo(n, 0);
}

// Tells whether there are unsaved changes that a submaster update could take, and lights the
// button just in that case.
bool DScenesViewController::highlightUpdateButton() {
  if (!unsavedChanges_ || !preCheckUpdateSubmasters()) return false;
  // What lights the apply button in this list.
  setUnsavedChanges(true);
  return true;
}

}  // namespace zelo
