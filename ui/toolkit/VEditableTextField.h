#pragma once
// The click-to-edit field of every editor: it looks like a label until it
// is clicked, then edits inside a yellow rounded focus frame. On top of the
// themed text field it has an editing state (the field takes the keyboard
// focus only while editing), arithmetic entry ("12*4" becomes 48 when the
// action is sent), an on-demand reading of localised numbers, and value
// changes with the scroll wheel while Ctrl (Command) is held.
//
// Return, Tab and Escape are the editable text delegate's
// (VEditableTextDelegate.h). Main thread.
#include <QPointer>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/NumberFormatter.h"
#include "ui/toolkit/TextArithmetic.h"

class QWheelEvent;

namespace zelo {

class VEditableTextField;

// What an owner hears of the keyboard focus of its fields.
class EditableFieldDelegate {
 public:
  virtual ~EditableFieldDelegate() = default;
  virtual void rememberKeyFocus(VEditableTextField* field) { (void)field; }
  virtual void keyFocusEnding(VEditableTextField* field) { (void)field; }
};

// The scroll-wheel change: the new whole value, or none when the event is
// not used (no vertical delta, no Ctrl, a momentum event, no pixel deltas).
// The divisor is 2.5 with Shift, 40 with Alt, else 10.
std::optional<long> ScrollWheelValue(double deltaY, bool ctrl, bool momentum, bool preciseDeltas, bool shift, bool alt,
                                     double visibleWidth, long current);

// The locale's numbers as the fields read them (QLocale's default).
NumberLocale CurrentNumberLocale();

class VEditableTextField : public HudTextField {
  Q_OBJECT
 public:
  explicit VEditableTextField(QWidget* parent = nullptr);

  // ---- Settings ----
  bool drawsBorder() const { return drawsBorder_; }
  void setDrawsBorder(bool on);
  Rect2D editingAlignmentRect() const { return editingAlignmentRect_; }
  void setEditingAlignmentRect(const Rect2D& r);
  bool usesArithmetic = false;
  int arithmeticPrecisionDigits = 0;
  bool usesOnDemandFormatter = false;
  bool allowsCustomValueScrolling = false;
  // The field's number formatter; none for a plain field.
  std::shared_ptr<NumberFormat> formatter;

  // The owner's action, sent by sendAction.
  void setAction(std::function<void(VEditableTextField*)> action) { action_ = std::move(action); }
  bool hasAction() const { return bool(action_); }
  // The action itself, without arithmetic or the on-demand number.
  void performAction();
  void setFieldDelegate(QObject* delegate) { delegate_ = delegate; }
  QObject* fieldDelegate() const { return delegate_; }

  // ---- Editing state ----
  bool isEditing() const { return isEditing_; }
  void setIsEditing(bool editing);
  bool isSettingUpFieldEditor() const { return isSettingUpFieldEditor_; }
  void setIsSettingUpFieldEditor(bool on);
  // Ends the edit: the delegate hears keyFocusEnding unless a click is
  // setting the editor up.
  void abortEditing();
  // Ends the edit with the typed text discarded: the field shows again
  // what it showed when the edit began (Escape, a text the field refuses).
  void cancelEditing();
  // What the field showed when its edit began (its text when not editing).
  QString textBeforeEditing() const { return isEditing_ ? textBeforeEditing_ : text(); }
  // The edit's own undo stack, made on first request, dropped when the
  // edit ends.
  QUndoStack* undoManagerForEdit();
  bool hasEditUndoManager() const { return textEditUndoManager_ != nullptr; }

  // ---- Numbers and actions ----
  // Finds how the locale groups digits (process-wide, kept until asked again).
  static void grokLocale();
  // Evaluates the field's text and shows the result.
  void textViewArithmetic();
  // Arithmetic, the on-demand number, then the action. True when an action ran.
  bool sendAction();
  bool onDemandFormatterFailed() const { return onDemandFormatterFailed_; }
  float onDemandFloatValue() const;
  long intValue() const;
  double doubleValue() const;

  // ---- For tests ----
  // The focus frame while editing, in the field's coordinates.
  Rect2D focusFrameRect() const;

 signals:
  void actionSent();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  // The hook of subclasses while a click sets the editor up.
  virtual void myCustomFormatText() {}
  // Where the drawing of a subclass's frame goes.
  void drawFocusFrame(QPainter& painter, bool fillBackground);
  void updateFocusPolicy();

  bool isEditing_ = false;
  bool isSettingUpFieldEditor_ = false;

 private:
  bool drawsBorder_ = false;
  bool editingRectSet_ = false;
  QString textBeforeEditing_;
  Rect2D editingAlignmentRect_;
  bool onDemandFormatterFailed_ = false;
  std::function<void(VEditableTextField*)> action_;
  QPointer<QObject> delegate_;
  QUndoStack* textEditUndoManager_ = nullptr;
};

}  // namespace zelo
