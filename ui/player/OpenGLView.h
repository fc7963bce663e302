#pragma once
// openGLview: the image-remap editor's preview. It renders the selected
// remap configuration (the remap drawing, textured with the chosen picture
// or with a measuring grid) into an off-screen canvas at the
// configuration's size, then shows the canvas zoomed and panned with the
// highlight marker, and writes "Preview Scale ..." into its description
// field.
//
// Everything is drawn through the render core (mgl into MultiScreenFBO
// targets) and read back into a picture that the paint event shows, as the
// outputs map does; the arithmetic is RemapPreviewState's. The grid's labels
// are text pictures drawn with FreeType and fontconfig. Mouse points are
// turned into the state's y-up view coordinates.
//
// Main thread only; without the render context the view shows its grey.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/Value.h"
#include "ui/player/MultiScreenFBO.h"
#include "ui/player/RemapPreview.h"

namespace zelo {

struct RemapInstance;
struct RemapHighlightReport;
struct RemapParameterRow;

class openGLview : public QWidget {
  Q_OBJECT
 public:
  explicit openGLview(QWidget* parent = nullptr);
  ~openGLview() override;

  // ---- What the editor sets ----
  void setDescriptionField(QLabel* field) { toDescription_ = field; }
  QLabel* descriptionField() const { return toDescription_; }
  // The remap data; shared, not copied.
  void setDictionary(std::shared_ptr<const Value> dict);
  void incrementDictVersion() { ++dictVersion_; }
  int32_t dictVersion() const { return dictVersion_; }
  // The configuration to draw; below 0 draws none.
  void setConfig(int index);
  // The canvas size; a size that is not positive and finite counts as 0.
  void setSize(Size2D size);
  void mayNeedPreloadSize(Size2D size);
  // 0 fits the canvas into the view; other values only redraw.
  void setView(int how);
  void setScale(std::optional<int> tag);
  void adjustScale(double zoom);
  void boundsCheck();
  // The background picture, or none for the grid. A file that does not read
  // (or is too large) leaves the grid, with a logged error.
  void setTexturePath(const std::optional<std::string>& path);
  void setTexturePathIfChanged(const std::optional<std::string>& path) {
    if (path != texturePath_) setTexturePath(path);
  }
  // The grid size, each side limited to 16384.
  void setTextureSize(Size2D size);
  void rebuildTexture();
  // The screen dictionary drawn highlighted (inside the data), or none.
  void setHighlight(const Value* screen);
  // Universe blocks by "%05d"; each is kept as exactly 512 bytes.
  void setUniverseData(const std::map<std::string, std::vector<uint8_t>>& blocks);
  void setUniverseData(const Value& blocks);
  void setMode(uint64_t mode);
  void setVertex(int row);
  void setOrbit(double x, double y);
  void update();
  static const RemapParameterRow* getParamDescriptions();
  void zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt);
  double zoomFactor() const { return state_.zoomFactor; }
  double realSourceZoomFactor() const { return state_.realSourceZoomFactor(); }
  void setRealSourceZoomFactor(double factor);
  void savePersistentFocusPt(Point2D p) { state_.savePersistentFocusPt(p); }

  // ---- What tests read ----
  const RemapPreviewState& state() const { return state_; }
  RemapPreviewState& mutableState() { return state_; }
  int configIndex() const { return configIndex_; }
  const QImage& lastFrame() const { return frame_; }
  // Draws a frame now (what the paint event shows).
  QImage drawFrame();
  const MultiScreenFBO* gridBuffer() const { return grid_.get(); }
  const MultiScreenFBO& canvasBuffer() const { return canvasFbo_; }
  bool hasPicture() const { return picture_.has_value(); }
  std::string description() const { return description_; }
  // The answer to the remap drawing's universe question (kind 12).
  const uint8_t* universeData(int32_t universe) const;
  // What the drawing's highlight report (kind 16) left.
  void takeHighlightReport(const RemapHighlightReport& report);
  const std::optional<RemapPreviewHighlight>& highlightReport() const { return highlightReport_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Gpu;
  Point2D viewPoint(QPointF p) const;
  void redraw();
  void freeVars();
  void drawCanvas();
  void drawGridLabels(void* context);

  RemapPreviewState state_;
  QPointer<QLabel> toDescription_;
  std::shared_ptr<const Value> dict_;
  int32_t dictVersion_ = 0;
  int configIndex_ = -1;
  uint64_t mode_ = 0;
  bool sizeChanged_ = true, texSizeChanged_ = false, updated_ = false, configged_ = false;
  Size2D texsz_;
  double orbX_ = 0, orbY_ = 0;
  std::optional<std::string> texturePath_;
  std::optional<RemapPicture> picture_;
  bool pictureUploaded_ = false;
  std::map<std::string, std::vector<uint8_t>> universes_;
  const Value* highlight_ = nullptr;
  std::optional<RemapPreviewHighlight> highlightReport_;
  std::shared_ptr<RemapInstance> vars_;  // the remap drawing's state
  std::unique_ptr<MultiScreenFBO> grid_;
  MultiScreenFBO canvasFbo_;
  MultiScreenFBO viewFbo_;
  std::unique_ptr<Gpu> gpu_;
  QImage frame_;
  std::string description_;
};

}  // namespace zelo
