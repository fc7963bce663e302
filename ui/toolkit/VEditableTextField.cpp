/*
 * Implements a line edit that behaves as a label until editing is switched on, then takes the
 * keyboard focus, draws a focus frame and can be cancelled back to its earlier text. The flag
 * isEditing_ drives this: it selects the focus policy, lets focusInEvent accept the focus and
 * picks the branch in paintEvent. A press therefore has to set the flag before it asks for focus.
 * Numbers live in the text itself, so reading a value means parsing the text with the current
 * locale, and sending an action first rewrites the text as plain digits where the settings ask for
 * it.
 */
#include "ui/toolkit/VEditableTextField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>

#include "core/LogPrintf.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

std::optional<long> ScrollWheelValue(double deltaY, bool ctrl, bool momentum, bool preciseDeltas, bool shift, bool alt,
                                     double visibleWidth, long current) {
  // A non-finite delta is refused here as well, since the arithmetic below could not turn it into
  // a whole number.
  if (deltaY == 0 || !ctrl || momentum || !preciseDeltas || !std::isfinite(deltaY)) return std::nullopt;
  // Shift is tested first, so it wins when Alt is held too.
  const double divisor = shift ? 2.5 : alt ? 40 : 10;
  // The step grows with the visible width, and the sum is cut toward zero. With deltaY 3, width
  // 55, no modifier and current 7, 165 / 10 + 7 is 23.5, which gives 23.
  const double v = std::trunc(deltaY * visibleWidth / divisor + double(current));
  return long(std::clamp(v, -1e15, 1e15));
}

// Reduces the locale's separators to single ASCII characters, which is what NumberLocale holds
// here. A separator that is longer or outside ASCII falls back: the decimal point to '.', the
// grouping to a plain space. A locale that groups with a no-break space (code 160) thus reports '
// '.
NumberLocale CurrentNumberLocale() {
  const QLocale locale;
  NumberLocale n;
  n.name = locale.name().toStdString();
  const QString point = locale.decimalPoint(), group = locale.groupSeparator();
  n.decimalPoint = point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
  n.groupingSeparator = group.size() == 1 && group[0].unicode() < 128 ? char(group[0].unicode()) : ' ';
  return n;
}

// Passes the grouping style on to the arithmetic code. Anything but a comma or full stop counts as
// kOther, including the space that CurrentNumberLocale falls back to.
void VEditableTextField::grokLocale() {
  const NumberLocale n = CurrentNumberLocale();
  SetArithmeticGrouping(n.groupingSeparator == ','   ? DigitGrouping::kComma
                        : n.groupingSeparator == '.' ? DigitGrouping::kFullStop
                                                     : DigitGrouping::kOther);
}

namespace {
bool gLocaleProbed = false;
// Shared by the fields of the process: it stops a myCustomFormatText that changes the selection
// from being called again by its own selectionChanged signal.
bool gInSelectionHook = false;
}  // namespace

VEditableTextField::VEditableTextField(QWidget* parent) : HudTextField(parent) {
  editingAlignmentRect_ = {0, 0, double(width()), double(height())};
  setReadOnly(false);
  updateFocusPolicy();
  connect(this, &QLineEdit::editingFinished, this, [this] {
    // The edit ends: its undo stack goes, and the editing state unless a
    // click is setting the editor up.
    delete textEditUndoManager_;
    // Nulling the pointer lets undoManagerForEdit build a fresh stack for the next edit and keeps
    // abortEditing from deleting this one twice.
    textEditUndoManager_ = nullptr;
    if (!isSettingUpFieldEditor_) setIsEditing(false);
  });
  connect(this, &QLineEdit::selectionChanged, this, [this] {
    if (isEditing_ && isSettingUpFieldEditor_ && !gInSelectionHook) {
      gInSelectionHook = true;
      myCustomFormatText();
      gInSelectionHook = false;
    }
  });
}

void VEditableTextField::setDrawsBorder(bool on) {
  drawsBorder_ = on;
  update();
}

void VEditableTextField::setEditingAlignmentRect(const Rect2D& r) {
  editingAlignmentRect_ = r;
  // From here on resizeEvent leaves the rectangle alone; until a caller sets one, it follows the
  // widget's size.
  editingRectSet_ = true;
  update();
}

void VEditableTextField::resizeEvent(QResizeEvent* event) {
  HudTextField::resizeEvent(event);
  if (!editingRectSet_) editingAlignmentRect_ = {0, 0, double(width()), double(height())};
}

void VEditableTextField::updateFocusPolicy() { setFocusPolicy(isEditing_ ? Qt::StrongFocus : Qt::NoFocus); }

void VEditableTextField::setIsEditing(bool editing) {
  // The text is saved only on the change from not editing to editing. Repeated calls with true
  // during one edit keep the first snapshot, which cancelEditing restores.
  if (editing && !isEditing_) textBeforeEditing_ = text();
  isEditing_ = editing;
  updateFocusPolicy();
  update();
}

// Switching on also starts editing. Switching off selects the text but leaves the field in its
// edit.
void VEditableTextField::setIsSettingUpFieldEditor(bool on) {
  isSettingUpFieldEditor_ = on;
  if (on)
    setIsEditing(true);
  else
    selectAll();
}

// Ends the edit and keeps the text as it stands. The flag is cleared and the undo stack dropped
// before the focus goes, because losing focus can make QLineEdit emit editingFinished, whose
// handler then finds a null pointer and nothing left to do.
void VEditableTextField::abortEditing() {
  const bool wasSettingUp = isSettingUpFieldEditor_;
  setIsEditing(false);
  delete textEditUndoManager_;
  textEditUndoManager_ = nullptr;
  if (hasFocus()) clearFocus();
  if (!wasSettingUp)
    if (auto* d = dynamic_cast<EditableFieldDelegate*>(delegate_.data())) d->keyFocusEnding(this);
}

void VEditableTextField::cancelEditing() {
  // The text must go back before abortEditing, which clears the isEditing_ flag tested here.
  if (isEditing_ && text() != textBeforeEditing_) setText(textBeforeEditing_);
  abortEditing();
}

QUndoStack* VEditableTextField::undoManagerForEdit() {
  // The field is the stack's parent, so a stack still open when the field is destroyed goes with
  // it.
  if (!textEditUndoManager_) textEditUndoManager_ = new QUndoStack(this);
  return textEditUndoManager_;
}

void VEditableTextField::mousePressEvent(QMouseEvent* event) {
  if (isEditing_ || copyToClipboardOnly()) {
    HudTextField::mousePressEvent(event);
    return;
  }
  // The flag covers the whole press, so selection changes made by the base class reach
  // myCustomFormatText and an editingFinished in between does not end the new edit.
  isSettingUpFieldEditor_ = true;
  setIsEditing(true);
  setFocus(Qt::MouseFocusReason);
  HudTextField::mousePressEvent(event);
  isSettingUpFieldEditor_ = false;
}

void VEditableTextField::focusInEvent(QFocusEvent* event) {
  if (!isEditing_) {
    // Not editing: the field refuses the focus.
    clearFocus();
    return;
  }
  HudTextField::focusInEvent(event);
  if (auto* d = dynamic_cast<EditableFieldDelegate*>(delegate_.data())) d->rememberKeyFocus(this);
}

void VEditableTextField::focusOutEvent(QFocusEvent* event) { HudTextField::focusOutEvent(event); }

void VEditableTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    cancelEditing();
    return;
  }
  HudTextField::keyPressEvent(event);
}

void VEditableTextField::textViewArithmetic() {
  if (!gLocaleProbed) {
    gLocaleProbed = true;
    grokLocale();
  }
  const std::string typed = text().toStdString();
  std::string result = ApplyArithmetic(typed);
  // Text that arithmetic leaves unchanged returns here, so the fixed number of decimals applies to
  // computed results, not to a number typed plainly.
  if (result == typed) return;
  if (arithmeticPrecisionDigits != 0) result = FixedDecimals(std::strtod(result.c_str(), nullptr), arithmeticPrecisionDigits);
  setText(QString::fromStdString(result));
}

// Rewrites the text in stages before the owner sees it, so an action that reads the field gets the
// final number. Arithmetic is skipped when there is no action, and the on-demand reading when the
// field has its own formatter. The signal actionSent goes out even without an action.
bool VEditableTextField::sendAction() {
  if (action_ && usesArithmetic) textViewArithmetic();
  if (usesOnDemandFormatter && !formatter) {
    const NumberLocale locale = CurrentNumberLocale();
    const std::optional<double> v = ParseOnDemand(text().toStdString(), locale);
    if (v) {
      const QString plain = QString::fromStdString(PlainNumberText(*v));
      if (plain != text()) setText(plain);
    } else {
      onDemandFormatterFailed_ = true;
      LogPrintf("VEditableTextField usesOnDemandFormatter returned nil, locale is %s\n", locale.name.c_str());
    }
  }
  const bool sent = bool(action_);
  if (action_) action_(this);
  emit actionSent();
  // The failure flag is readable just while the action and the directly connected actionSent slots
  // run.
  onDemandFormatterFailed_ = false;
  return sent;
}

void VEditableTextField::performAction() {
  if (action_) action_(this);
  emit actionSent();
}

float VEditableTextField::onDemandFloatValue() const {
  const std::optional<double> v = ParseOnDemand(text().toStdString(), CurrentNumberLocale());
  return v ? float(*v) : 0.f;
}

long VEditableTextField::intValue() const {
  if (usesOnDemandFormatter) {
    const float f = onDemandFloatValue();
    return std::isfinite(f) ? long(std::clamp(double(f), -1e15, 1e15)) : 0;
  }
  return long(std::clamp(std::trunc(doubleValue()), -1e15, 1e15));
}

double VEditableTextField::doubleValue() const {
  const std::optional<double> v = ParseLocaleNumber(text().toStdString(), CurrentNumberLocale(), true);
  if (v) return *v;
  // When the locale reading yields nothing, strtod takes a leading number, or gives 0 if there is
  // none.
  return std::strtod(text().toStdString().c_str(), nullptr);
}

void VEditableTextField::wheelEvent(QWheelEvent* event) {
  if (!allowsCustomValueScrolling) {
    HudTextField::wheelEvent(event);
    return;
  }
  update();
  const Qt::KeyboardModifiers m = event->modifiers();
  const std::optional<long> v =
      ScrollWheelValue(event->pixelDelta().y(), m & Qt::ControlModifier, event->phase() == Qt::ScrollMomentum,
                       !event->pixelDelta().isNull(), m & Qt::ShiftModifier, m & Qt::AltModifier,
                       visibleRegion().boundingRect().width(), intValue());
  if (!v) return;
  event->accept();
  setText(QString::number(*v));
  if (action_) action_(this);
  emit actionSent();
}

void VEditableTextField::enterEvent(QEnterEvent* event) {
  if (isEnabled()) {
    if (allowsCustomValueScrolling)
      setCursor(NorthSouthArrowsCursor());
    else
      setCursor(Qt::IBeamCursor);
  }
  HudTextField::enterEvent(event);
}

// The frame spans the full width and reaches 2 beyond the alignment rectangle above and below: y 4
// and height 16 become y 2 and height 20.
Rect2D VEditableTextField::focusFrameRect() const {
  return {0, editingAlignmentRect_.y - 2, double(width()), editingAlignmentRect_.height + 4};
}

void VEditableTextField::drawFocusFrame(QPainter& p, bool fillBackground) {
  const Rect2D r = focusFrameRect();
  p.save();
  QRectF clip = ToQRectF(r).adjusted(-1, -2, 1, 2);
  // The parent's rectangle is mapped into the field's coordinates, so the frame does not extend
  // past the parent's edges.
  if (parentWidget()) clip = clip.intersected(QRectF(mapFromParent(parentWidget()->rect().topLeft()), parentWidget()->size()));
  p.setClipRect(clip);
  if (fillBackground && drawsBackground() && backgroundColor()) FillRect(p, ToQRectF(r), backgroundColor());
  QPainterPath path;
  path.addRoundedRect(QRectF(r.x, r.y, r.width - 0.5, r.height), 3, 3);
  StrokePath(p, path, Color::colorWithCalibratedRed(1, 1, 0, 0.6), 1);
  p.restore();
}

void VEditableTextField::paintEvent(QPaintEvent* event) {
  if (!drawsBorder_) {
    HudTextField::paintEvent(event);
    return;
  }
  if (isEditing_ && hasFocus()) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawFocusFrame(p, true);
    // The base class paints the text on this same widget, so this painter must be closed first;
    // the inner block further down does the same.
    p.end();
    HudTextField::paintEvent(event);  // the editor's text
    return;
  }
  // Editing without focus is stale. The flag is set directly because setIsEditing would request
  // another repaint from inside this one.
  if (isEditing_ && !hasFocus()) isEditing_ = false;
  ThrottleUIDraw();
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (drawsBackground() && backgroundColor()) FillRect(p, QRectF(event->rect()), backgroundColor());
    HudTheme::drawTimelineControl(p, QRectF(rect()), ToQRectF(editingAlignmentRect_), 0);
  }
  HudTextField::paintEvent(event);
}

}  // namespace zelo
