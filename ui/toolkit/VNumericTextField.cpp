/*
 * Implements a number field whose value can be dragged, typed or stepped by an encoder.
 * NumericDragMachine turns mouse positions into a change relative to the value before the drag and
 * reports through callbacks that the field supplies. Drag and encoder changes go through
 * applyDelta, which hands them to the numeric delegate if there is one and otherwise lets the
 * field clamp, show and send the value itself; typed text follows the same split in
 * validateString. An open drag holds an undo group, so release, abort, hide and destruction each
 * close it.
 */
#include "ui/toolkit/VNumericTextField.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/KeyNames.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

// ---- The drag machine ----

void NumericDragMachine::press(double x) {
  // Equal start positions mark the first segment of a drag; drag() relies on that to decide
  // whether the dead zone is subtracted. An open drag is not ended here, so the caller must do
  // that first.
  origStartX_ = currStartX_ = endX_ = x;
}

// Computes the total change since the press, not a step since the last event. Press at 100 with
// normal speed 1 and move to 112: 12 less the dead zone of 8 gives 4. Switching to fast (10) at
// 112 stores that 4 and restarts the distance there, so moving on to 115 gives 3 * 10 + 4 = 34.
bool NumericDragMachine::drag(double x, int s) {
  endX_ = x;
  int mode = 0;
  if (!dragged_) {
    // A distance of exactly 8 is still inside the dead zone.
    if (std::fabs(origStartX_ - endX_) <= kNumericDeadZone) return false;
    preDragValue_ = host_.value ? host_.value() : 0;
    dragged_ = true;
    // The host opens its undo group before the first apply, so that the first change is part of
    // it.
    if (host_.beginDrag) host_.beginDrag();
    dragSpeed_ = s;
    dragSpeedChanged_ = false;
    speedChangeDelta_ = prevDelta_ = 0;
    mode = kNumericDragMode;
  }
  if (s == dragSpeed_) {
    // Returning near the press point restores the value only while the speed has stayed the same.
    // After a speed change, distances count from a new start and this zone no longer applies.
    if (!dragSpeedChanged_ && std::fabs(origStartX_ - endX_) <= kNumericDeadZone) {
      // Back inside the dead zone: the value returns to where it was.
      if (host_.apply) host_.apply(0, preDragValue_, kNumericDragMode);
      prevDelta_ = 0;
      return true;
    }
  } else {
    // Carrying the last change over keeps the value from jumping when a modifier is pressed or let
    // go.
    speedChangeDelta_ = prevDelta_;
    currStartX_ = endX_;
    dragSpeedChanged_ = true;
    dragSpeed_ = s;
  }
  double distance = std::fabs(currStartX_ - endX_);
  // Taking off the dead zone makes the value start moving from 0 instead of leaping by 8 points'
  // worth.
  if (origStartX_ == currStartX_) distance -= kNumericDeadZone;
  const double speed = dragSpeed_ == kDragSlow ? speeds.slow : dragSpeed_ == kDragFast ? speeds.fast : speeds.normal;
  const double change = distance * speed * (endX_ < currStartX_ ? -1 : 1) + speedChangeDelta_;
  if (host_.apply) host_.apply(change, preDragValue_, mode);
  prevDelta_ = change;
  return true;
}

void NumericDragMachine::endDrag() {
  if (!dragged_) return;
  // Cleared before the callback, so a second call, even one made from inside it, does nothing.
  dragged_ = false;
  if (host_.endDrag) host_.endDrag();
}

// Ranges of 255 or less keep the current speeds. A formatter maximum that truncates to 8191 or 310
// marks a timing field, whose fast and slow speeds depend on the frame rate: at 25 fps normal is
// 0.1, fast 0.4 and slow 0.04. Other ranges up to 65535 get fixed faster speeds, and wider ones
// keep the current ones.
DefaultSpeedsResult DefaultDragSpeeds(double minVal, double maxVal, std::optional<double> formatterMaximum, int fps,
                                      DragSpeeds current) {
  DefaultSpeedsResult r;
  r.speeds = current;
  if (!(maxVal - minVal > 255)) return r;
  if (formatterMaximum) {
    const long m = long(*formatterMaximum);
    r.isNormalTiming = m == 8191;
    r.isCrossfadeTiming = m == 310;
    r.isTiming = r.isNormalTiming || r.isCrossfadeTiming;
  }
  if (r.isTiming) {
    // A frame rate of zero or below counts as 30, which also avoids a division by zero.
    const double f = fps > 0 ? fps : 30;
    r.maxVal = formatterMaximum;
    r.speeds = {0.1, 10 / f, 1 / f};
    return r;
  }
  if (maxVal - minVal <= 65535) r.speeds = {50, 128, 0.5};
  return r;
}

double EncoderChange(double r, int source, bool ctrl, bool isTiming, double maxVal, double& remainder) {
  const double d = source == 2 ? -r : r;
  if (d == 0 || !std::isfinite(d)) return 0;
  const double a = std::fabs(r);
  // Timing fields take fractional changes directly, so the remainder is neither used nor altered.
  if (isTiming) return source == 1 && a > 1 && a <= 3 ? d / 30 : d;
  double c;
  if (maxVal > 255 && maxVal <= 65535 && a > 0.1) {
    if (source != 1) {
      c = a < 0.2 ? d * 10 : a < 10 ? d * 100 : d * 300;
    } else if (ctrl) {
      c = d * 300;
    } else {
      const double u = a > 1 && a <= 3 ? d / 30 : d;
      const double au = std::fabs(u);
      c = au < 0.2 ? u * 10 : au < 10 ? u * 100 : u * 300;
    }
  } else if (source == 1 && ctrl) {
    c = d * 300;
  } else if (source == 1 && a > 0.01 && a <= 3) {
    c = d / a;  // one whole step in its direction
  } else {
    c = d;
  }
  remainder += c;
  // Cutting toward zero leaves a rest with the sign of the movement, so both directions need the
  // same travel for a step.
  const double step = std::trunc(remainder);
  remainder -= step;
  return step;
}

std::string NumericDragHint() {
  return "HOLD & drag left/right to adjust.  " + ModifierText(kSlowDragModifier).toStdString() + "-drag (slow) , " +
         ModifierText(kFastDragModifier).toStdString() + "-drag (fast)";
}

// Adding the hint twice has no effect, because text that already ends with it is returned as it
// is. "Level" gains a full stop and two spaces before the hint, "Level." just one space.
std::string WithDragHint(const std::string& text) {
  const std::string hint = NumericDragHint();
  if (text.size() >= hint.size() && text.compare(text.size() - hint.size(), hint.size(), hint) == 0) return text;
  if (text.empty()) return hint;
  if (text.back() == '.') return text + " " + hint;
  return text + ".  " + hint;
}

// ---- The field ----

VNumericTextField::VNumericTextField(QWidget* parent)
    : VEditableTextField(parent),
      drag_(NumericDragMachine::Host{
          [this] { return doubleValue(); },
          [this](double change, double base, int mode) { applyDelta(change, base, mode); },
          [this] { beginDragAndUndoGrouping(); },
          [this] {
            // Undoes beginDragAndUndoGrouping in reverse order: the dragging record ends first,
            // then the undo group.
            Editing().endDraggingNumericField();
            // Only the group this drag opened is closed; an end that finds
            // it gone is logged and closes nothing.
            if (undoGroupOpen_ && Editing().undoGroupingLevel() > 0)
              Editing().endUndoGrouping();
            else if (undoGroupOpen_)
              LogLine("### VNumericTextField: the drag's undo group was already closed");
            undoGroupOpen_ = false;
          }}) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // An empty text leaves the drag hint alone as the help text of an enabled field.
  setInfobarToolTip("");
  connect(this, &QLineEdit::textChanged, this, [this] { fitShownText(); });
}

void VNumericTextField::fitShownText() {
  // The setFont below raises a FontChange event, and changeEvent would otherwise take the fitted
  // font for one given from outside.
  if (fitting_) return;
  // Fitting starts from the field's own font, not the one showing, so repeated fits do not shrink
  // the text further and a shorter text can grow back.
  const QFont own = unfittedFont_ ? *unfittedFont_ : font();
  QFont shown = own;
  if (!hasFocus() && !text().isEmpty()) {
    // The room QLineEdit draws its text in: its contents less its margins.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins m = textMargins();
    shown = FitFontToWidth(own, text(), contents.width() - m.left() - m.right() - 2 * kLineEditSideMargin);
  }
  if (shown == font()) return;
  unfittedFont_ = own;
  fitting_ = true;
  setFont(shown);
  fitting_ = false;
}

void VNumericTextField::focusInEvent(QFocusEvent* event) {
  VEditableTextField::focusInEvent(event);
  fitShownText();
}

void VNumericTextField::focusOutEvent(QFocusEvent* event) {
  VEditableTextField::focusOutEvent(event);
  fitShownText();
}

void VNumericTextField::resizeEvent(QResizeEvent* event) {
  VEditableTextField::resizeEvent(event);
  fitShownText();
}

void VNumericTextField::changeEvent(QEvent* event) {
  VEditableTextField::changeEvent(event);
  if (event->type() == QEvent::FontChange && !fitting_) {
    // A font given from outside is the field's own from now on.
    unfittedFont_.reset();
    fitShownText();
  }
}

VNumericTextField::~VNumericTextField() {
  // The drag machine does not end a drag when it is destroyed, so without this call the undo group
  // would stay open.
  if (drag_.dragged()) endDragAndUndoGrouping();
}

// Needs minVal, maxVal and the formatter to be set beforehand. A range of 255 or less changes
// nothing, the timing flags included. For a timing field, maxVal is replaced by the formatter's
// maximum.
void VNumericTextField::setupDefaultDragSpeeds() {
  const std::optional<double> fmax = formatter && formatter->maximum ? formatter->maximum : std::nullopt;
  const DefaultSpeedsResult r = DefaultDragSpeeds(minVal, maxVal, fmax, Editing().timingFrameRate(), drag_.speeds);
  if (!(maxVal - minVal > 255)) return;
  isTiming_ = r.isTiming;
  isNormalTiming_ = r.isNormalTiming;
  isCrossfadeTiming_ = r.isCrossfadeTiming;
  drag_.speeds = r.speeds;
  if (r.maxVal) maxVal = *r.maxVal;
}

// Clamps first and formats afterwards; a non-finite value or an empty formatted text returns false
// with the field untouched. Without a formatter the fraction is cut, so 3.9 shows as 3.
bool VNumericTextField::changeNumericValue(double value) {
  if (!std::isfinite(value)) return false;
  if (value > maxVal)
    value = maxVal;
  else if (value < minVal)
    value = minVal;
  QString shown;
  if (formatter) {
    shown = QString::fromStdString(formatter->format(value));
    if (shown.isEmpty()) return false;
  } else {
    shown = QString::number(long(std::clamp(std::trunc(value), -1e15, 1e15)));
  }
  setText(shown);
  // The text is set first because the action may read the value back from it. Calling
  // performAction rather than sendAction skips the arithmetic and on-demand parsing, which a
  // finished number does not need.
  performAction();
  return true;
}

// With a delegate the field leaves its own text alone and passes the change on. Otherwise the
// change is added to the base, which during a drag is the value before it, so fractions cut from
// the display do not add up.
void VNumericTextField::applyDelta(double change, double base, int mode) {
  if (numericDelegate_) {
    numericDelegate_->numericFieldApplyDelta(this, float(change), float(base), mode);
    return;
  }
  changeNumericValue(base + change);
}

bool VNumericTextField::validateString(const std::string& typed) {
  // Read before the edit ends, since cancelEditing may put the old text back. The delegate
  // receives this as the base, with the delta that leads from it to the new value.
  const double before = doubleValue();
  std::string text = QString::fromStdString(typed).trimmed().toStdString();
  auto apply = [&](double v) {
    if (numericDelegate_)
      numericDelegate_->numericFieldApplyDelta(this, float(v - before), float(before), 0);
    else
      changeNumericValue(v);
  };
  bool applied = false;
  if (text.empty()) {
    abortEditing();
    apply(homeVal);
    applied = true;
  } else if (formatter) {
    std::string error;
    const std::optional<double> v = formatter->parse(text, CurrentNumberLocale(), &error);
    // A value that comes with an error message is refused too, apart from the timing case below.
    if (!v || !error.empty()) {
      cancelEditing();  // the typed text is discarded
      // A timing field above its formatter's maximum takes the maximum.
      if (v && isTiming_ && formatter->maximum && *v > *formatter->maximum) {
        apply(*formatter->maximum);
        applied = true;
      }
    } else {
      abortEditing();
      apply(*v);
      applied = true;
    }
  } else {
    if (usesArithmetic) {
      const std::string result = ApplyArithmetic(text);
      if (result != text) text = result;
    }
    const std::optional<double> v = ParseLocaleNumber(text, CurrentNumberLocale(), true);
    if (v && std::isfinite(*v)) {
      // The edit is closed before the value is applied, so the delegate or action meets a field
      // that is no longer editing.
      abortEditing();
      setText(QString::fromStdString(text));
      apply(*v);
      applied = true;
    } else {
      cancelEditing();  // unreadable: the old value stays, nothing is sent
    }
  }
  setIsEditing(false);
  return applied;
}

void VNumericTextField::handleEncoderEvent(double raw, int source, bool ctrl) {
  const double d = source == 2 ? -raw : raw;
  if (d == 0) return;
  // The cursor changes even for a movement too small to complete a step; the field becomes the
  // encoder target only once a change is applied.
  setCursor(EastWestResizeCursor());
  const double change = EncoderChange(raw, source, ctrl, isTiming_, maxVal, encoderRemainder_);
  if (change == 0) return;
  applyDelta(change, doubleValue(), kNumericDragMode);
  isEncoderTarget_ = true;
  update();
}

void VNumericTextField::cancelEncoderTarget() {
  if (!isEncoderTarget_) return;
  isEncoderTarget_ = false;
  update();
}

void VNumericTextField::beginDragAndUndoGrouping() {
  Editing().beginUndoGrouping();
  undoGroupOpen_ = true;
  Editing().startDraggingNumericField();
}

void VNumericTextField::endDragAndUndoGrouping() { drag_.endDrag(); }

// True when the scene list reports an increment equal to the delegate's own. With no delegate, or
// no increment reported, nothing aborts.
bool VNumericTextField::delegateAborts() const {
  if (!numericDelegate_) return false;
  const std::optional<int> scenes = Editing().sceneListAbortEditingIncrement();
  return scenes && *scenes == numericDelegate_->abortEditingIncrement();
}

void VNumericTextField::setInfobarToolTip(const std::string& text) {
  // Widget state such as isEnabled belongs to the main thread, so a call from another thread is
  // dropped.
  if (QThread::currentThread() != qApp->thread()) return;
  infobarToolTip_ = isEnabled() ? WithDragHint(text) : text;
}

std::string VNumericTextField::infobarToolTip(ColorRef* color) const {
  // Reset first, so the caller gets a null colour unless the delegate sets one.
  if (color) *color = nullptr;
  if (numericDelegate_) {
    const std::string custom = numericDelegate_->customInfobarToolTip(const_cast<VNumericTextField*>(this), color);
    if (!custom.empty()) return custom;
  }
  return infobarToolTip_;
}

void VNumericTextField::setBackgroundImage(const QImage& image, const ColorRef& color) {
  backgroundImage_ = image;
  setBackgroundColor(color);
  // A null colour turns the background off, and paintEvent then draws the themed control unless
  // there is an image.
  setDrawsBackground(color != nullptr);
}

void VNumericTextField::mousePressEvent(QMouseEvent* event) {
  if (numericDelegate_) numericDelegate_->captureScenesToBeEdited();
  if (!isEnabled()) return;
  if (isEditing_) {
    HudTextField::mousePressEvent(event);
    return;
  }
  pressPoint_ = event->position();
  // press() does not clear the dragged state; a drag left open would skip the dead zone and go on
  // from its old starting value.
  if (drag_.dragged()) endDragAndUndoGrouping();
  drag_.press(event->position().x());
  pressed_ = false;
  if (event->button() == Qt::RightButton ||
      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
    LogLine("VNumericTextField - right click");
    // Leaving pressed_ false keeps the following moves and release from dragging or opening the
    // editor.
    return;
  }
  pressed_ = event->button() == Qt::LeftButton;
  // No editing starts on the press: a release without a drag starts it.
}

void VNumericTextField::mouseDoubleClickEvent(QMouseEvent* event) {
  if (numericDelegate_) numericDelegate_->captureScenesToBeEdited();
  if (!isEnabled()) return;
  // Outside an edit the double click is swallowed. During one, the base class handles it as text
  // selection.
  if (isEditing_) HudTextField::mouseDoubleClickEvent(event);
}

void VNumericTextField::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !pressed_) {
    HudTextField::mouseMoveEvent(event);
    return;
  }
  if (!isEnabled()) return;
  if (delegateAborts()) {
    // Ending the drag closes its undo group but does not take back changes already applied.
    if (drag_.dragged()) endDragAndUndoGrouping();
    cancelEncoderTarget();
    return;
  }
  if (isEditing_) {
    HudTextField::mouseMoveEvent(event);
    return;
  }
  update();
  const Qt::KeyboardModifiers m = event->modifiers();
  // Alt is tested first, so slow wins when both modifiers are held.
  const int speed = (m & kSlowDragModifier) ? kDragSlow : (m & kFastDragModifier) ? kDragFast : kDragNormal;
  if (drag_.drag(event->position().x(), speed)) setCursor(EastWestResizeCursor());
}

void VNumericTextField::mouseReleaseEvent(QMouseEvent* event) {
  if (delegateAborts()) {
    if (drag_.dragged()) endDragAndUndoGrouping();
    cancelEncoderTarget();
    return;
  }
  if (!isEnabled()) return;
  if (isEditing_) {
    if (drag_.dragged()) endDragAndUndoGrouping();
    HudTextField::mouseReleaseEvent(event);
    return;
  }
  update();
  const bool wasPressed = pressed_;
  pressed_ = false;
  if (drag_.dragged()) {
    // The mere presence of this setting counts, whatever its value.
    if (UserDefaults::standard().contains("VNumericTextFieldWarpOff")) {
      setCursor(Qt::ArrowCursor);
    } else {
      // Returns the cursor to the point of the press, so the next drag can start over the field
      // again.
      lastWarp_ = mapToGlobal(QPointF(drag_.origStartX(), pressPoint_.y())).toPoint();
      QCursor::setPos(*lastWarp_);
      setCursor(ScrubCursor());
    }
    endDragAndUndoGrouping();
    return;
  }
  if (wasPressed && event->button() == Qt::LeftButton) {
    // A click without a drag opens the field for typing.
    setIsSettingUpFieldEditor(true);
    setFocus(Qt::MouseFocusReason);
    selectAll();
    // Cleared directly because setIsSettingUpFieldEditor(false) would select everything again; the
    // selectAll above runs with the flag still on, so myCustomFormatText can react to it.
    isSettingUpFieldEditor_ = false;
  }
}

void VNumericTextField::keyPressEvent(QKeyEvent* event) {
  if (isEditing_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Return ends here and is not passed on, so typed text is checked before it becomes a value.
    validateString(text().toStdString());
    return;
  }
  VEditableTextField::keyPressEvent(event);
}

void VNumericTextField::leaveEvent(QEvent* event) {
  cancelEncoderTarget();
  VEditableTextField::leaveEvent(event);
}

void VNumericTextField::hideEvent(QHideEvent* event) {
  // The release may not reach a hidden field, so the drag and its undo group are closed now.
  if (drag_.dragged()) endDragAndUndoGrouping();
  cancelEncoderTarget();
  VEditableTextField::hideEvent(event);
}

void VNumericTextField::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    GraphicsContext::Scope scope(&p);
    if (drawsBackground() && backgroundColor()) FillRect(p, QRectF(event->rect()), backgroundColor());
    if (isEditing_ && hasFocus()) {
      drawFocusFrame(p, false);
    } else {
      if (isEditing_) isEditing_ = false;
      ThrottleUIDraw();
      // Called before the base class paints the text, so a colour set by the delegate shows in
      // this same paint.
      if (numericDelegate_) numericDelegate_->updateTextColorForField(this);
      if (!backgroundImage_.isNull()) {
        p.drawImage(QRectF(rect()), backgroundImage_);
      } else if (!drawsBackground()) {
        const Rect2D er = editingAlignmentRect();
        // A width below 16 takes precedence over the symbol label.
        const uint32_t options = er.width < 16 ? 4 : hasSymbolLabel ? 2 : 0;
        HudTheme::drawTimelineControl(p, QRectF(rect()), ToQRectF(er), options);
      }
    }
    if (drag_.dragged() || isEditing_ || isEncoderTarget_) {
      const Rect2D er = editingAlignmentRect();
      FrameRectWithWidth(p, QRectF(0, er.y, width(), er.height), 1, theme()->darkStrokeColor());
    }
  }
  // Goes straight to HudTextField, since the frame and background of
  // VEditableTextField::paintEvent are replaced by the drawing above.
  HudTextField::paintEvent(event);
}

}  // namespace zelo
