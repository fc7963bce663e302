#pragma once
// The number field of the value editors: hold the mouse on it and drag left
// or right to change the number (Shift fast, Alt slow), click without
// dragging to type (with arithmetic), step it with an encoder, or enter
// nothing to return it to its home value. The field changes its own value
// (held to its range, then its action) or hands every change to a delegate
// (VNumericTextFieldDelegate). A drag is one undo group of the show's undo
// manager, and the scene list hears that a drag is under way.
//
// The drag arithmetic, the default speeds, the encoder steps and the help
// text are plain C++ below. Main thread.
#include <QImage>
#include <QPointF>
#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

class VNumericTextField;

inline constexpr int kNumericDragMode = 0x4000;
inline constexpr double kNumericDeadZone = 8;
// The drag's slow and fast modifiers, and the hint that names them:
// "HOLD & drag left/right to adjust.  Alt-drag (slow) , Shift-drag (fast)".
inline constexpr Qt::KeyboardModifier kSlowDragModifier = Qt::AltModifier;
inline constexpr Qt::KeyboardModifier kFastDragModifier = Qt::ShiftModifier;
std::string NumericDragHint();

class VNumericTextFieldDelegate {
 public:
  virtual ~VNumericTextFieldDelegate() = default;
  virtual void numericFieldApplyDelta(VNumericTextField* field, float delta, float origValue, int pbmode) = 0;
  virtual int abortEditingIncrement() = 0;
  virtual void captureScenesToBeEdited() = 0;
  virtual void updateTextColorForField(VNumericTextField* field) = 0;
  // A non-empty text replaces the field's own info-bar text.
  virtual std::string customInfobarToolTip(VNumericTextField* field, ColorRef* color) = 0;
};

struct DragSpeeds {
  double normal = 1, fast = 10, slow = 0.1;
  bool operator==(const DragSpeeds&) const = default;
};
enum DragSpeedKind : int { kDragNormal = 0, kDragFast = 1, kDragSlow = 2 };

// The drag arithmetic: horizontal positions only, an 8-point dead zone,
// every change relative to the value before the drag; at a speed change the
// change so far carries into the new segment.
class NumericDragMachine {
 public:
  struct Host {
    std::function<double()> value;                                   // the field's value now
    std::function<void(double change, double base, int mode)> apply;  // applyDelta:toValue:pbmode:
    std::function<void()> beginDrag;
    std::function<void()> endDrag;
  };
  explicit NumericDragMachine(Host host) : host_(std::move(host)) {}

  DragSpeeds speeds;
  void press(double x);
  // One drag event at x with the speed its keys ask for. False while inside
  // the dead zone before the drag started.
  bool drag(double x, int speed);
  // Ends an open drag (its undo group and the scene list's record).
  void endDrag();
  bool dragged() const { return dragged_; }
  double preDragValue() const { return preDragValue_; }
  double origStartX() const { return origStartX_; }

 private:
  Host host_;
  double origStartX_ = 0, currStartX_ = 0, endX_ = 0;
  bool dragged_ = false;
  double preDragValue_ = 0;
  int dragSpeed_ = kDragNormal;
  bool dragSpeedChanged_ = false;
  double speedChangeDelta_ = 0, prevDelta_ = 0;
};

// The speeds a field's range and formatter call for (setupDefaultDragSpeeds).
struct DefaultSpeedsResult {
  DragSpeeds speeds;
  bool isTiming = false, isNormalTiming = false, isCrossfadeTiming = false;
  std::optional<double> maxVal;  // a timing field's new maximum
};
DefaultSpeedsResult DefaultDragSpeeds(double minVal, double maxVal, std::optional<double> formatterMaximum, int fps,
                                      DragSpeeds current);

// One encoder step: the change to apply (0: nothing), the fractional rest
// kept in `remainder` (not for timing fields).
double EncoderChange(double raw, int source, bool ctrl, bool isTiming, double maxVal, double& remainder);

// A help text with the drag hint.
std::string WithDragHint(const std::string& text);

class VNumericTextField : public VEditableTextField, public InfobarToolTipProtocol, public EncoderTargetOwner {
  Q_OBJECT
 public:
  explicit VNumericTextField(QWidget* parent = nullptr);
  ~VNumericTextField() override;

  double minVal = 0, maxVal = 1e12, homeVal = 0;
  bool hasSymbolLabel = false;
  bool isTiming() const { return isTiming_; }
  DragSpeeds& dragSpeeds() { return drag_.speeds; }
  void setupDefaultDragSpeeds();

  void setNumericDelegate(VNumericTextFieldDelegate* delegate) { numericDelegate_ = delegate; }
  VNumericTextFieldDelegate* numericDelegate() const { return numericDelegate_; }

  // Held to the range, shown (through the formatter) and the action sent;
  // false when the formatter gives no text.
  bool changeNumericValue(double value);
  void applyDelta(double change, double base, int mode);
  // Typed text; true when a value was applied.
  bool validateString(const std::string& text);
  void handleEncoderEvent(double raw, int source, bool ctrl);
  bool isEncoderTarget() const { return isEncoderTarget_; }
  void cancelEncoderTarget() override;
  bool dragged() const { return drag_.dragged(); }
  void endDragAndUndoGrouping();

  // The help text of the info bar.
  void setInfobarToolTip(const std::string& text);
  std::string infobarToolTip(ColorRef* color) const;
  std::optional<QString> infobarToolTipText(ColorRef* color) const override {
    return QString::fromStdString(infobarToolTip(color));
  }
  void setBackgroundImage(const QImage& image, const ColorRef& color);

  // Where the cursor went back to after the last drag (screen), if it did.
  std::optional<QPoint> lastWarp() const { return lastWarp_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A value shown wider than the field (not being edited) is drawn in its
  // font fitted to the room, never scrolled to show its end only: "1.000000"
  // stays whole, not "000000". Editing shows the field's own font.
  void fitShownText();
  bool delegateAborts() const;
  void beginDragAndUndoGrouping();

  NumericDragMachine drag_;
  VNumericTextFieldDelegate* numericDelegate_ = nullptr;
  bool isTiming_ = false, isNormalTiming_ = false, isCrossfadeTiming_ = false;
  double encoderRemainder_ = 0;
  bool isEncoderTarget_ = false;
  bool pressed_ = false;
  bool undoGroupOpen_ = false;
  std::string infobarToolTip_;
  QImage backgroundImage_;
  std::optional<QFont> unfittedFont_;  // the field's own font, while a fitted one shows
  bool fitting_ = false;
  std::optional<QPoint> lastWarp_;
  QPointF pressPoint_;
};

}  // namespace zelo
