#pragma once
// The zoomable map of the Outputs and Mixes editors. The widget is the
// document view of its scroll area, as large as the zoomed map; it draws only
// the visible part, into a texture of that size through the render core
// (OutputsMapRenderer), and shows the picture read back. The arithmetic
// (layout, zoom, glide, wheel, cursor) is in OutputsMapGeometry, what is
// drawn in OutputsMapDrawList.
//
// Map types: 0 the Outputs editor's main map, 1 its selected-output map (no
// zoom), 2 the Mixes editor's map. The delegate is the editor controller.
// Main thread only; the paint event hands the frame to the GPU and waits for
// it. The global and item lists are rebuilt only on a full redraw (or, for
// the surface, a change of the shown rectangle).
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/OutputsMapGeometry.h"
#include "ui/outputs/ZvMixBaseUI.h"

class QScrollArea;
class QSlider;

namespace zelo {

namespace outputsmap {
class OutputsMapRenderer;
}

class ZvOutputsMapView : public QWidget, public OutputsMapViewOps {
  Q_OBJECT
 public:
  explicit ZvOutputsMapView(QWidget* parent = nullptr);
  ~ZvOutputsMapView() override;

  // ---- OutputsMapViewOps ----
  QWidget* widget() override { return this; }
  void setMapType(int type) override;
  void setDelegate(ZvMixBaseUI* controller) override { delegate_ = controller; }
  void setOverlayViewMargin(int margin) override { geometry_.overlayViewMargin = margin; }
  void setNeedsFullRedraw() override { needsFullRedraw_ = true; }
  void contextSizeChanged() override;
  void setNeedsDisplay(bool needs) override;
  void updateContext() override;
  void calculateDrawableRects() override;
  bool isHandlingMouseDown() const override { return isHandlingMouseDown_; }
  double zoomFactor() const override { return geometry_.zoomFactor; }
  double realSourceZoomFactor() const override { return geometry_.realSourceZoomFactor; }
  void setRealSourceZoomFactor(double factor) override;
  void savePersistentFocusPt(Point2D point) override;
  Size2D scrollContentSize() const override;
  int mapType() const override { return mapType_; }
  void setSnapLines(std::vector<std::string> snap, std::vector<std::string> parent,
                    std::vector<std::string> orange) override;
  void clearSnapLines() override;
  int animatingNudgeCountDown() const override { return animatingNudgeCountDown_; }
  void setEditKeystoneWarpMode(int mode) override { editKeystoneWarpMode_ = mode; }
  Rect2D visibleBounds() const override { return documentVisibleRect(); }
  void setDragCursor(bool allowed) override;
  void invalidateCursorRects() override;

  ZvMixBaseUI* delegate() const { return delegate_; }

  // ---- Navigation ----
  void zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt) override;
  Point2D focusPt();
  Point2D persistentFocusPt() const { return persistentFocusPt_; }
  void focusOnMiniMap(Point2D documentPoint);
  void setAllowAnimate(bool on) override;
  bool allowAnimate() const { return allowAnimate_; }
  // The document's visible rectangle.
  Rect2D documentVisibleRect() const;
  void scrollToRect(const Rect2D& r) override;
  void setZoomSlider(QSlider* slider);
  void updateZoomSlider();
  void onSliderZoom();
  void magnify(double magnification);

  // ---- Drawing ----
  void startAnimatingNudgeCountDown() override;
  void setSnapLines(std::vector<std::string> lines) { snapLines_ = std::move(lines); }
  void setSnapParentLines(std::vector<std::string> lines) { snapParentLines_ = std::move(lines); }
  void setSnapOrangeLines(std::vector<std::string> lines) { snapOrangeLines_ = std::move(lines); }
  const std::vector<std::string>& snapLines() const { return snapLines_; }
  const std::vector<std::string>& snapParentLines() const { return snapParentLines_; }
  const std::vector<std::string>& snapOrangeLines() const { return snapOrangeLines_; }
  int editKeystoneWarpMode() const { return editKeystoneWarpMode_; }
  // Draws a frame now (what the paint event does) and returns its picture.
  QImage drawFrame();
  // Lays out and draws one frame even while the editor's page is not shown,
  // so that the lists and labels are ready for its first showing.
  void prepareFirstFrame();
  const outputsmap::MapFrame& lastFrame() const { return frame_; }
  const QImage& lastImage() const { return image_; }
  int framesDrawn() const { return framesDrawn_; }
  int listRecordings() const { return listRecordings_; }

  // ---- Cursor and mouse ----
  const outputsmap::MapGeometry& geometry() const { return geometry_; }
  const outputsmap::CursorChoice& lastCursor() const { return cursor_; }
  bool showingSnapLines() const { return showingSnapLines_; }
  void flagsChanged(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
  void resetMouseInfo() { miniMapMouseDown_ = false; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  // The scroll area's viewport: a new size lays the map out again.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QScrollArea* scrollArea() const;
  void chooseCursor(Point2D p, bool mouseMoved);
  void animateTick();
  void ensureTimer();
  std::vector<outputsmap::MapDrawItem> drawItems(int* selected);
  void endTracking();

  int mapType_ = 0;
  QPointer<ZvMixBaseUI> delegate_;
  outputsmap::MapGeometry geometry_;
  outputsmap::VisRectAnimator animator_;
  Point2D mouseFocusPt_, persistentFocusPt_, miniMapMouseCurrPt_;
  bool tempForcePersistentFocusPt_ = false;
  bool allowAnimate_ = false;
  bool needsFullRedraw_ = true;
  bool isHandlingMouseDown_ = false;
  bool trackingDrag_ = false;  // the delegate tracks a drag of this press
  bool miniMapMouseDown_ = false;
  bool showingSnapLines_ = false;
  int animatingNudgeCountDown_ = 0;
  int editKeystoneWarpMode_ = 0;
  std::vector<std::string> snapLines_, snapParentLines_, snapOrangeLines_;
  QPointer<QSlider> zoomSlider_;
  QTimer* animateTimer_ = nullptr;
  std::unique_ptr<outputsmap::OutputsMapRenderer> renderer_;
  outputsmap::MapFrame frame_;
  std::optional<Rect2D> lastShown_;
  Rect2D animatedVisRect_;
  QImage image_;
  int framesDrawn_ = 0, listRecordings_ = 0;
  bool preparing_ = false;
  QPointer<QWidget> watchedViewport_;
  outputsmap::CursorChoice cursor_;
};

}  // namespace zelo
