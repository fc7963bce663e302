#pragma once
// The slider cell of the themed control set and the slider that draws
// through it: a thin rounded track, a knob shaped by the tick marks, tick
// marks as thin frames. Horizontal tracks and knobs are drawn once per look
// into the process-wide slider image cache and stretched afterwards (caps 8
// and 30). `barYoffset` moves the track down and the knob 6 down;
// `thumbOffsetX` moves the cached knob right. A circular slider draws
// neither track nor knob.
//
// Tick mark position 1 is above (horizontal) or left (vertical), 0 below or
// right. Main thread only.
#include <QSlider>
#include <string>

#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/HudTheme.h"

class QPainter;

namespace zelo {

enum SliderType : int { kLinearSlider = 0, kCircularSlider = 1 };

struct SliderDrawTrace {
  bool trackDrawn = false;
  bool trackCached = false;
  bool trackDirect = false;
  Rect2D barRect;
  Rect2D trackShape;  // the rounded track's rectangle
  ColorRef trackFill;
  bool knobDrawn = false;
  bool knobCached = false;
  Rect2D knobRect;       // where the knob went
  Rect2D knobShape;      // the knob body's rectangle (direct or in the image)
  std::string knobForm;  // "pointer", "rounded", "oval"
  int ticksDrawn = 0;
};

class HudSliderCell {
 public:
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  const std::string& layerKey() const { return layerKey_; }
  void setLayerKey(std::string key) { layerKey_ = std::move(key); }
  HudThemeRef cellTheme() const;

  int barYoffset = 0;
  double thumbOffsetX = 0;

  // Platform state the slider hands over.
  bool vertical = false;
  int sliderType = kLinearSlider;
  int controlSize = kControlSizeRegular;
  bool enabled = true;
  bool highlighted = false;
  int focusRingType = 0;
  int tickMarkPosition = 0;
  int numberOfTickMarks = 0;
  double minValue = 0, maxValue = 1, value = 0;
  bool inTable = false;
  Rect2D bounds;  // the control view's

  // The rectangles the drawing uses.
  Rect2D barRect() const;
  Rect2D knobRect() const;
  // The platform's tick rectangle of an index.
  Rect2D rectOfTickMark(int index) const;

  void drawBarInside(QPainter& painter, const Rect2D& bar);
  void drawKnob(QPainter& painter, const Rect2D& knob);
  void drawTickMarks(QPainter& painter);
  // The whole cell: ticks, track, knob.
  void draw(QPainter& painter);

  void drawHorizontalBarInFrame(QPainter& painter, const Rect2D& frame);
  void drawVerticalBarInFrame(QPainter& painter, const Rect2D& frame);
  void drawHorizontalKnobInFrame(QPainter& painter, const Rect2D& frame);
  void drawVerticalKnobInFrame(QPainter& painter, const Rect2D& frame);

  HorizSliderState keyFor(double frameHeight) const;
  const SliderDrawTrace& lastDraw() const { return trace_; }

 private:
  std::string themeKey_ = "gradientTheme";
  std::string layerKey_;
  SliderDrawTrace trace_;
};

class HudSlider : public QSlider {
  Q_OBJECT
 public:
  explicit HudSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
  HudSliderCell& cell() { return cell_; }
  void setSliderType(int type) {
    cell_.sliderType = type;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HudSliderCell cell_;
};

// The cell's state from the slider.
void SyncSliderCell(HudSliderCell& cell, const QSlider& slider);

}  // namespace zelo
