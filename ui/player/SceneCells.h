#pragma once
// The scene table's own cells: the per-row drawing status the table fills
// for the row it draws, the check box of the loop, freeze and link columns
// (LoopFreezeLinkCell), the slider whose drag ends once its edit was
// cancelled (ClipListSlider, ClipListSliderCell), and the preview column's
// value and cell (DScenePreview, DScenePreviewCell) with the thumbnail, the
// missing-file warnings, the update button and the auto-follow countdown.
//
// Geometry is plain functions; the cells draw into a painter in the table's
// top-down coordinates and keep a trace of what they drew. Main thread.
#include <QImage>
#include <QSlider>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudSliderCell.h"

class QPainter;

namespace zelo {

// The status of the row the table draws or edits; zero between rows.
struct DScenesDrawingRowStatus {
  bool drawingRowWithSeparator = false;
  bool drawingRowWithLoop = false;
  bool drawingRowWithFreeze = false;
  bool drawingRowWithAudioSidecar = false;
  int32_t drawingAutoFollowTimeLeft = 0;  // seconds, 0 for none
  int32_t drawingSubmasterFlags = 0;
  int32_t drawingSubmasterSelectedFlags = 0;
  double rowHeight = 0;  // the table's base row height
};

// The frame a cell of the row draws and edits in: below the separator strip
// (one base height lower and shorter) and above the audio strip (one more
// base height shorter). A status without a row height takes the base height
// first.
Rect2D AdjustCellFrame(const Rect2D& frame, DScenesDrawingRowStatus& status, double baseHeight);

// ---- Loop, freeze and link check boxes ----

// Whether a check box of the row shows the override look: the link cell's
// when the row freezes, else (and for the others) when the row loops.
bool LoopFreezeLinkOverride(bool isLinkCell, const DScenesDrawingRowStatus& status);

class LoopFreezeLinkCell : public HudButtonCell {
 public:
  LoopFreezeLinkCell();
  bool isLinkCell() const { return isLinkCell_; }
  void setIsLinkCell(bool on) { isLinkCell_ = on; }
  const DScenesDrawingRowStatus& rowStatus() const { return rowStatus_; }

  // Copies the view's row status (zeros without one), then draws the box.
  void drawWithFrame(QPainter& painter, Rect2D frame, const CellView& view, const DScenesDrawingRowStatus* status);
  void drawCheckInFrame(QPainter& painter, const Rect2D& frame, bool isRadio, const CellView* view);

  struct CheckTrace {
    Rect2D box;
    bool override = false;
    std::string fill;  // "disabledNormalGradient", "highlightGradient", "controlGradient"
    ColorRef border;
    bool stroked = false;  // the outer shadowed stroke (enabled and bordered)
    std::string mark;      // "check", "dot", "mixed", ""
    ColorRef markColor;
  };
  const CheckTrace& lastCheck() const { return check_; }

 private:
  bool isLinkCell_ = false;
  DScenesDrawingRowStatus rowStatus_;
  CheckTrace check_;
};

// ---- Loop and link time sliders ----

// The knob and bar of the clip list's slider in a knob frame K or bar
// frame B, by control size and tick marks (position 1 above, 0 below).
Rect2D ClipListKnobRect(const Rect2D& knobFrame, int controlSize, bool hasTickMarks, bool marksAbove);
Rect2D ClipListBarRect(const Rect2D& barFrame, int controlSize, bool hasTickMarks, bool marksAbove);

class ClipListSliderCell : public HudSliderCell {
 public:
  ClipListSliderCell() { doInit(); }
  void doInit() { homeVal_ = -1; }
  int64_t homeVal() const { return homeVal_; }
  // Any home value but -1 also gives three tick marks.
  void setHomeVal(int64_t value);
  const std::vector<double>& tickMarks() const { return tickMarks_; }
  void setTickMarks(std::vector<double> marks) { tickMarks_ = std::move(marks); }

  Rect2D rectOfTickMarkAtIndex(int index) const;
  // Draws the knob 3 points lower and remembers where.
  void drawKnob(QPainter& painter, const Rect2D& knob);
  void drawHorizontalKnobInFrame(QPainter& painter, const Rect2D& frame);
  void drawHorizontalBarInFrame(QPainter& painter, const Rect2D& frame);
  // The whole cell in a frame 5 points narrower.
  void drawWithFrame(QPainter& painter, const Rect2D& frame);
  const Rect2D& lastKnobRect() const { return mKnobRect_; }

  struct ShapeTrace {
    Rect2D knobOuter, knobInner, bar;
    ColorRef knobFill, innerFill, barFill, barStroke;
    bool focusShadow = false;
  };
  const ShapeTrace& lastShapes() const { return shapes_; }

 private:
  std::vector<double> tickMarks_;
  int64_t homeVal_ = -1;
  Rect2D mKnobRect_;
  ShapeTrace shapes_;
};

// What a slider's target may answer: the value editors capture the scenes
// their edit applies to and record the scene list's edit counter when the
// edit is cancelled.
class ClipListSliderTarget {
 public:
  virtual ~ClipListSliderTarget() = default;
  virtual void captureScenesToBeEdited() {}
  // Nothing when the target keeps no counter.
  virtual std::optional<int32_t> abortEditingIncrement() const { return std::nullopt; }
};

// A drag goes on unless the target recorded the scene list's edit counter
// when its edit was cancelled and that counter has not moved since.
bool ClipListSliderContinuesTracking(std::optional<int32_t> targetRecordedIncrement, int32_t controllerIncrement);

class ClipListSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ClipListSlider(QWidget* parent = nullptr);
  ClipListSliderCell& cell() { return cell_; }
  void setTarget(ClipListSliderTarget* target) { target_ = target; }
  // The scene list's current edit counter (unset: the drag never stops).
  void setControllerIncrement(std::function<int32_t()> increment) { increment_ = std::move(increment); }
  bool trackingStopped() const { return stopped_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool continueTracking() const;

  ClipListSliderCell cell_;
  ClipListSliderTarget* target_ = nullptr;
  std::function<int32_t()> increment_;
  bool stopped_ = false;
};

// ---- The preview column ----

// The value of a preview cell: the thumbnail and the two warning pictures
// (null when absent); shared, not copied.
struct DScenePreview {
  QImage imageRef, warnImageRef, audioWarnImageRef;
  bool hasAnyImage() const { return !imageRef.isNull() || !warnImageRef.isNull() || !audioWarnImageRef.isNull(); }
};

// The update button: strictly between 20 and 40 points right of the
// column's left edge.
bool IsMouseOverUpdateButton(double pointX, double columnX);
// The countdown: "59" up to 59 s (negative values too), "1m" ... "60m" below
// 3660 s, then "2h" ...
std::string AutoFollowCountdownText(int32_t seconds);
// The update button's picture (a camera, 20 x 20 points).
const QImage& CameraButtonPicture();

class DScenePreviewCell {
 public:
  static void setHighlightingButton(bool on);
  static bool highlightingButton();
  static bool isMouseOverUpdateButton(double pointX, const Rect2D& columnRect) {
    return IsMouseOverUpdateButton(pointX, columnRect.x);
  }

  struct Trace {
    Rect2D frame;  // the adjusted frame
    std::optional<Rect2D> thumbnail, clipWarning, audioWarning, button;
    double buttonOpacity = 0;
    std::string countdown;
    Rect2D countdownRect;
  };
  // Draws the value in the cell frame R of a row whose status is given;
  // `highlighted`: the row is selected.
  void drawInteriorWithFrame(QPainter& painter, const Rect2D& frame, const DScenePreview* value,
                             DScenesDrawingRowStatus& status, double baseHeight, bool highlighted);
  const Trace& lastDraw() const { return trace_; }

 private:
  Trace trace_;
};

}  // namespace zelo
