#pragma once
// The clip player window's small widgets: the scrub slider with its in and
// out frame handles (PlayerSlider), the hover frame of the take, kill and
// override groups (PlayerHighlightView), the program audio meter
// (PlayerAudioLevelView), a button that acts on its mouse-down
// (ActionOnMouseDownButton) and a small square button with a hover outline
// (PlayerSquareButton). Main thread.
#include <QColor>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudSliderCell.h"

namespace zelo {

class ZeloHudTheme;

// A colour of the application theme, the fallback without one.
QColor PlayerThemeColor(ColorRef (ZeloHudTheme::*get)() const, const QColor& fallback);

// What a scrub slider asks of the window while a handle is dragged.
struct PlayerSliderDelegate {
  // The drag's edit; false when the deck changed scene (the drag ends).
  std::function<bool(bool isPreview, bool isInFrame, int32_t dmx, uint64_t sceneUniqueID)> scrubInOrOutFrame;
  std::function<void()> endScrubbing;
  std::function<uint64_t(bool isPreview)> deckSceneUniqueID;
  // The status line ("" clears it), in yellow.
  std::function<void(const std::string& text)> warningStatus;
};

class PlayerSlider : public HudSlider {
  Q_OBJECT
 public:
  static constexpr int kStripHeight = 15;
  static constexpr const char* kOutBeforeInWarning = "Warning: out frame is less than in frame";

  explicit PlayerSlider(QWidget* parent = nullptr);

  void setIsPreview(bool preview) { isPreview_ = preview; }
  bool isPreview() const { return isPreview_; }
  void setDelegate(PlayerSliderDelegate delegate) { delegate_ = std::move(delegate); }
  void hideInFrame(bool hide);
  bool inFrameHidden() const { return hideInFrame_; }
  int32_t inFrameDMX() const { return inFrameDMX_; }
  int32_t outFrameDMX() const { return outFrameDMX_; }
  // True (and a redraw) only when the value changed.
  bool setInFrameDMX(int32_t dmx);
  bool setOutFrameDMX(int32_t dmx);

  // The track's ends (the x of its two tick marks) and the handle boxes of
  // the last drawing, in widget coordinates with the strip at the bottom.
  double trackStart() const;
  double trackEnd() const;
  Rect2D inFrameIconRect() const;
  Rect2D outFrameIconRect() const;
  bool isScrubbing() const { return scrubbingInFrame_ || scrubbingOutFrame_; }
  bool isMouseInsideInFrame() const { return insideIn_; }
  bool isMouseInsideOutFrame() const { return insideOut_; }
  bool showingStatusText() const { return showingStatusText_; }
  uint64_t sceneUniqueID() const { return sceneUniqueID_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void hover(const QPointF& p);
  void finishScrubbing();
  bool inStrip(const QPointF& p) const { return p.y() >= height() - kStripHeight; }
  Rect2D toStrip(const Rect2D& r) const { return {r.x, height() - kStripHeight + r.y, r.width, r.height}; }

  PlayerSliderDelegate delegate_;
  bool hideInFrame_ = false;
  int32_t inFrameDMX_ = 0, outFrameDMX_ = 65535;
  bool insideIn_ = false, insideOut_ = false;
  bool scrubbingInFrame_ = false, scrubbingOutFrame_ = false, dragCancelled_ = false, knobTracking_ = false;
  bool showingStatusText_ = false;
  bool isPreview_ = false;
  uint64_t sceneUniqueID_ = 0;
};

class PlayerHighlightView : public QWidget {
  Q_OBJECT
 public:
  explicit PlayerHighlightView(QWidget* parent = nullptr);
  QWidget* segmentedControl() const { return segmented_; }
  void setSegmentedControl(QWidget* control) { segmented_ = control; }
  QColor mouseInsideHighlightColor() const { return highlight_; }
  void setMouseInsideHighlightColor(const QColor& color) { highlight_ = color; }
  bool isMouseInside() const { return inside_; }
  void setMouseInside(bool inside);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> segmented_;
  QColor highlight_;
  bool inside_ = false;
};

class PlayerAudioLevelView : public QWidget {
  Q_OBJECT
 public:
  explicit PlayerAudioLevelView(QWidget* parent = nullptr);
  float level() const { return level_; }
  void setLevel(float db);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float level_ = -120;
};

class ActionOnMouseDownButton : public HudButton {
  Q_OBJECT
 public:
  explicit ActionOnMouseDownButton(QWidget* parent = nullptr);

 signals:
  // Sent on the left mouse-down, before the ordinary click tracking.
  void actedOnMouseDown();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class PlayerSquareButton : public HudButton {
  Q_OBJECT
 public:
  explicit PlayerSquareButton(QWidget* parent = nullptr);
  void setOutlineColor(const QColor& color) { outline_ = color; }
  QColor outlineColor() const { return outline_; }
  // White when no outline colour is set.
  QColor hoverOutlineColor() const { return outline_.isValid() ? outline_ : QColor(Qt::white); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor outline_;
};

}  // namespace zelo
