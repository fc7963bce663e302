#pragma once
// The segmented cell of the themed control set and the segmented control
// that draws through it: a themed body, the pushed gradient (and an optional
// solid colour) behind the selected segment, dark separators between
// segments, each segment's label and image. The body and each segment's
// background are drawn once per look into the process-wide segment image
// cache (caps 8) and stretched afterwards.
//
// Only the rounded (1) and small-square (6) styles are taken. Main thread.
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/HudTheme.h"

class QPainter;

namespace zelo {

struct SegmentDrawTrace {
  bool bodyCached = false;
  bool bodyDrawnNow = false;
  int bodyImageWidth = 0;
  struct Segment {
    bool cached = false;
    bool selected = false;
    SegmentPath path;
    bool separator = false;
    double separatorX = 0;
    ColorRef textColor;
    Rect2D textRect;
    bool imageDrawn = false;
    Rect2D imageRect;
  };
  std::vector<Segment> segments;
};

struct SegmentItem {
  std::string label;
  QImage image;
  int imageScaling = 0;  // 0 proportionally down
  double width = 0;      // 0: an equal share
};

class HudSegmentedCell {
 public:
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  const std::string& layerKey() const { return layerKey_; }
  void setLayerKey(std::string key) { layerKey_ = std::move(key); }
  HudThemeRef cellTheme() const;

  int segmentStyle() const { return segmentStyle_; }
  // Rounded (1) and small square (6) only; others leave the style.
  void setSegmentStyle(int style);

  ColorRef selectedTextColor;
  ColorRef selectedBgColor;
  const std::vector<ColorRef>& segmentTextColors() const { return segmentTextColors_; }
  void setSegmentTextColors(std::vector<ColorRef> colors) { segmentTextColors_ = std::move(colors); }

  std::vector<SegmentItem> segments;
  int selectedSegment = -1;
  bool enabled = true;
  int controlSize = kControlSizeRegular;
  int segmentCount() const { return int(segments.size()); }
  bool hasText() const;

  // The platform's rectangle of a segment in the inner frame.
  Rect2D rectForSegment(int segment, const Rect2D& inner) const;
  // The segment under a point of the frame; -1 for none.
  int segmentAt(double x, const Rect2D& frame) const;

  void drawWithFrame(QPainter& painter, const Rect2D& frame);
  void drawSegment(QPainter& painter, int segment, const Rect2D& inner);
  void drawInteriorForSegment(QPainter& painter, int segment, const Rect2D& rect);

  SegCellState keyFor(int segment) const;
  const SegmentDrawTrace& lastDraw() const { return trace_; }

 private:
  void drawSegmentBackground(QPainter& painter, int segment, const SegmentPath& path, double dx, double dy);

  std::string themeKey_ = "gradientTheme";
  std::string layerKey_;
  int segmentStyle_ = kSegmentStyleRounded;
  std::vector<ColorRef> segmentTextColors_;
  SegmentDrawTrace trace_;
};

class HudSegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit HudSegmentedControl(QWidget* parent = nullptr);
  HudSegmentedCell& cell() { return cell_; }
  void setSegments(const std::vector<std::string>& labels);
  int selectedSegment() const { return cell_.selectedSegment; }
  void setSelectedSegment(int segment);
  // Marks the control for redisplay (setSegmentTextColors always does).
  void setSegmentTextColors(std::vector<ColorRef> colors);
  QSize sizeHint() const override;

 signals:
  void segmentSelected(int segment);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  HudSegmentedCell cell_;
};

}  // namespace zelo
