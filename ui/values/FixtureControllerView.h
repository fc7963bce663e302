#pragma once
// The root view of a fixture panel, and the panel's tab view. The root view
// hosts the panel's editors, groups and tab view; it keeps the layer strip's
// areas (the progress rectangle and its play-head strip, the hide and solo
// places left of the clear button) and the strip's editors. What the panel's
// set-up needs of them; the layer strip's behaviour (in and out frames
// following the layer, thumbnail, gestures) completes them later.
// Main thread.
#include <QLabel>
#include <QPointer>
#include <optional>
#include <string>

#include "core/ImageLoading.h"
#include "core/RectHelpers.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/values/PanelRules.h"

namespace zelo::values {

inline constexpr const char* kMonitorOnlyText = "Monitor Only\n(Blind Editing)";

class FixtureController;
class ValueEditor;

// The pointer shapes the root view chooses.
enum class PointerShape { kArrow, kContextualMenu, kPointingHand, kOpenHand };
inline constexpr int kStripPanelHeight = 310;  // the panel's height beside a thumbnail

class FixtureControllerView : public PseudoRootView {
  Q_OBJECT
 public:
  explicit FixtureControllerView(QWidget* parent = nullptr);

  FixtureController* fixtureController() const { return panel_; }
  void setFixtureController(FixtureController* panel) { panel_ = panel; }
  const Rect2D& layerProgRect() const { return layerProgRect_; }
  // Also the play-head strip: {x, y + height - 21, width, 10}.
  void setLayerProgRect(const Rect2D& r);
  const Rect2D& playheadRect() const { return playheadRect_; }
  // The hide and solo places left of the clear button; then the strip's
  // editors are looked up.
  void addTempHideSolo(QWidget* clearButton);
  const Rect2D& soloRect() const { return soloRect_; }
  const Rect2D& tempHideRect() const { return tempHideRect_; }
  void createCellArray();
  ValueEditor* inFrameForLayer() const { return inFrame_; }
  ValueEditor* outFrameForLayer() const { return outFrame_; }
  ValueEditor* playModeForLayer() const { return playMode_; }
  ValueEditor* libFileForLayer() const { return libFile_; }

  // ---- Layer strip ----
  // The in and out frames follow the layer's progress (before drawing).
  void viewWillDrawCore();
  // True when the strip needs redrawing.
  bool updateLayerProgress(const LayerProgress& now, const LayerProgress& old);
  void refreshLayerProgress();
  void setExpectedMovieLength(uint32_t frames, float fileFps, uint32_t fileNumber, bool isStillImage);
  const LayerStripState& stripState() const { return strip_; }
  QWidget* stillImageLabel() const { return stillImageLabel_; }
  const std::string& libFileString() const { return libFileString_; }
  bool isProgramFixture();
  QWidget* monitorOnlyNote() const { return monitorNote_; }

  // ---- Thumbnail ----
  // The superview changed size: the panel takes its bottom 310 points, the
  // clip thumbnail beside it the rest above; then the panel re-lays.
  void resizeWithOldSuperviewSize();
  // Shows a clip's thumbnail (none clears it); the same picture again does
  // nothing.
  void setThumbImage(const RgbaImage* image);
  QLabel* thumbView() const { return thumbView_; }
  // How often a new picture was put into the thumbnail view.
  int thumbImagesShown() const { return thumbImagesShown_; }

  // ---- Pointer ----
  PointerShape pointer() const { return pointer_; }
  // The pointer is over the play-head strip of a valid clip.
  bool playheadMouseHover() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void pointerMoved(const QPoint& at);
  void setPointer(PointerShape shape);
  PointerShape pointer_ = PointerShape::kArrow;
  void watchSuperview();
  FixtureController* panel_ = nullptr;
  QPointer<QWidget> watchedSuperview_;
  QPointer<QLabel> thumbView_;
  std::optional<RgbaImage> prevImage_;
  int thumbImagesShown_ = 0;
  bool playheadMouseHover_ = false;
  Rect2D layerProgRect_, playheadRect_, soloRect_, tempHideRect_;
  ValueEditor* inFrame_ = nullptr;
  ValueEditor* outFrame_ = nullptr;
  ValueEditor* playMode_ = nullptr;
  ValueEditor* libFile_ = nullptr;
  LayerStripState strip_;
  std::string libFileString_;
  QWidget* stillImageLabel_ = nullptr;
  QWidget* monitorNote_ = nullptr;
  void placeMonitorOnlyNote();
  std::optional<bool> isProgramFixture_;
  QPointF startPt_;
  bool mouseDown_ = false, mouseDragged_ = false;
};

class FixtureTabView : public HudTabView {
  Q_OBJECT
 public:
  explicit FixtureTabView(QWidget* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Also makes the panel the tab view's delegate (told of selections).
  void setFixtureController(FixtureController* panel);
  FixtureController* fixtureController() const { return panel_; }
  // The menu of a tab item's page (its clear-all menu); none without a page.
  QMenu* menuForTab(int index);

 private:
  FixtureController* panel_ = nullptr;
  QPointF startPt_;
  bool mouseDragged_ = false;
  int mouseDownItem_ = -1;
};

}  // namespace zelo::values
