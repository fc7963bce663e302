#pragma once
// The small controls of the value editors: the value slider with its home
// tick, centre detent and title, the name label that circles its text for a
// parameter marked in the selected scene and shows a submaster's circled
// number, the flipped view that shows the splash picture faintly while it is
// empty, and the scene list's text cell on its dark background. Their
// arithmetic is WidgetMath.h. Main thread.
#include <QImage>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/RectHelpers.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/HudSliderCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"
#include "ui/values/WidgetMath.h"

namespace zelo::values {

// What a slider asks of its target (the value editor or the panel).
class SliderTarget {
 public:
  virtual ~SliderTarget() = default;
  // Before a gesture: the scenes the edit may change.
  virtual void captureScenesToBeEdited() = 0;
  // The target's count at the last refused edit; equal to the scene list's
  // while the current gesture's edit was refused.
  virtual int abortEditingIncrement() = 0;
};

class ValueEditorSliderCell : public HudSliderCell {
 public:
  ValueEditorSliderCell() = default;

  int64_t homeVal() const { return homeVal_; }
  // Any home but -1 gives the slider three tick marks.
  void setHomeVal(int64_t home);
  bool restrictedToTicks = false;
  MutableAttributedStringRef customTitle;
  int64_t customTitleXoffset = 0;
  int64_t customTitleYoffset = 0;
  bool showsCustomTitleOnly = false;

  double closestTickMarkValueToValue(double v) const;
  Rect2D rectOfTickMarkAtIndex(int index) const;
  // The slider (unless title only), its home tick and the title over it.
  void drawWithFrame(QPainter& painter, const Rect2D& frame);

 private:
  int64_t homeVal_ = kNoHomeValue;
};

class ValueEditorSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ValueEditorSlider(QWidget* parent = nullptr);
  ValueEditorSliderCell& cell() { return cell_; }
  const ValueEditorSliderCell& cell() const { return cell_; }
  void setTarget(SliderTarget* target) { target_ = target; }
  SliderTarget* target() const { return target_; }
  int tag = 0;
  void setHomeVal(int64_t home);
  // The title over (or instead of) the slider.
  void setCustomTitle(const MutableAttributedStringRef& title, int64_t xOffset);
  // The scene list's abort counter (unset: never equal).
  static void setSceneListAbortIncrement(std::function<int()> counter);

  // True while a press is tracked.
  bool tracking() const { return tracking_; }

 signals:
  void valueAction(ValueEditorSlider* slider);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool continueTracking();
  ValueEditorSliderCell cell_;
  SliderTarget* target_ = nullptr;
  bool tracking_ = false;
};

// The name label of a value editor.
class ValueTextField : public HudTextField {
  Q_OBJECT
 public:
  explicit ValueTextField(QWidget* parent = nullptr);
  int preEditFlags() const { return preEditFlags_; }
  void setPreEditFlags(int flags);
  uint8_t submasterInfo() const { return submasterInfo_; }
  void setSubmasterInfo(uint8_t info);
  Rect2D submasterRect() const;
  bool snaps() const { return snaps_; }
  void setSnaps(bool snaps) { snaps_ = snaps; }
  // These drop the circled picture first.
  void setStringValue(const QString& text);
  void setAttributedStringValue(const MutableAttributedStringRef& value);
  void setTextColor(const ColorRef& color);
  const ColorRef& textColor() const { return textColor_; }
  // Whether the text shows circled (pre-edit flags without the snap bit).
  bool drawsCircled() const;
  bool hasCircledPicture() const { return !circled_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int preEditFlags_ = 0;
  uint8_t submasterInfo_ = 0;
  QImage circled_;
  bool snaps_ = false;
  ColorRef textColor_;
};

// A flipped themed view; while it has no subviews it shows the splash
// picture, recoloured faint, in its middle.
class FlipView : public HudView {
  Q_OBJECT
 public:
  explicit FlipView(QWidget* parent = nullptr);
  void setGroupTitle(const std::string&) {}
  std::optional<std::string> groupTitle() const { return std::nullopt; }
  QString description() const;
  // The shared faint splash picture (made on first use).
  static const QImage& splashPicture(const ColorRef& background);
  bool drewSplash() const { return drewSplash_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool drewSplash_ = false;
};

// The scene list's text cell: vertically centred, on the dark background
// style; its frame is the table's adjusted frame (an empty frame without a
// control view).
class DScenesTextCell : public HudTextFieldCell {
 public:
  DScenesTextCell() { doInit(); }
  void doInit() { verticallyCentered_ = true; }
  bool isVerticallyCentered() const { return verticallyCentered_; }
  // 1: the dark style, so text draws in its light variant.
  int backgroundStyle() const { return 1; }
  int interiorBackgroundStyle() const { return 1; }
  // The frame drawing, selecting and editing use: the scene table's
  // adjustCellFrame: (a cue-model hook), the frame itself when none is
  // registered, an empty frame without a control view.
  Rect2D adjustedFrame(const Rect2D& frame, bool hasControlView) const;

 private:
  bool verticallyCentered_ = false;
};

}  // namespace zelo::values
