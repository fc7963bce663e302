#pragma once
// The root view of a fixture panel, and the panel's tab view. The root view
// hosts the panel's editors, groups and tab view; it keeps the layer strip's
// areas (the progress rectangle and its play-head strip, the hide and solo
// places left of the clear button) and the strip's editors. What the panel's
// set-up needs of them; the layer strip's behaviour (in and out frames
// following the layer, thumbnail, gestures) completes them later.
// Main thread.
#include <QPointer>
#include <optional>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/values/PanelRules.h"

namespace zelo::values {

inline constexpr const char* kMonitorOnlyText = "Monitor Only\n(Blind Editing)";

class FixtureController;
class ValueEditor;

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  FixtureController* panel_ = nullptr;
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

 private:
  FixtureController* panel_ = nullptr;
  QPointF startPt_;
  bool mouseDragged_ = false;
  int mouseDownItem_ = -1;
};

}  // namespace zelo::values
