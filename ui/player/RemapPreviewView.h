#pragma once
// The image-remap editor's preview (`openGLview`): one configuration of the
// editor's data drawn with the remap drawing's editor path (DrawImageRemap,
// GL flag) through the render core into a canvas at the configuration's
// size, textured with the chosen picture or with a measuring grid, then
// shown fitted and zoomed in the view on a grey (0.4) background, with a
// one-line description of the scale.
//
// The DMX values of the editor's simulated universes reach the drawing as
// 512-byte copies ("%05d" of the universe number; a shorter block is
// padded with zeros). Pictures larger than 16384 per side are refused with a
// log line; the grid stays.
//
// Main thread; the render context must be up (ZeloMetalInUse) for the
// canvas to be drawn, otherwise only the background shows.
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "imageremap/RemapDrawing.h"

class QLabel;

namespace zelo {

class openGLview : public QWidget {
 public:
  explicit openGLview(QWidget* parent = nullptr);
  ~openGLview() override;

  // ---- What the editor sets ----
  // The whole image-remap data (the view keeps it).
  void setDictionary(std::shared_ptr<const Value> data);
  // Bit 1: 2D screens, bit 2: 3D screens.
  void setMode(unsigned mode);
  // 0 or more draws that configuration (the first call after a clear fits
  // the canvas); below 0 draws nothing and frees the drawing's state.
  void setConfig(int index);
  // Fits the canvas into the view.
  void setView();
  void setOrbit(double x, double y);
  // A PNG or JPEG picture textures the screens; none: the grid.
  void setTexturePath(const std::optional<std::string>& path);
  void setUniverseData(std::map<std::string, std::vector<uint8_t>> blocks);
  // The grid's size, each side limited to 16384.
  void setTextureSize(double width, double height);
  // The canvas size.
  void setSize(double width, double height);
  // The screen (configuration, screen positions) drawn highlighted, or none.
  void setHighlight(std::optional<std::pair<int, int>> screen);
  void setVertex(int row);
  void incrementDictVersion();
  // The zoom buttons by tag (0 fit at zoom 1, 1 zoom in, 2 zoom out, 3 zoom
  // 1, none or 4 fit); the zoom stays within 0.05 .. 10.
  void setScale(std::optional<int> tag);
  const RemapParameterRow* getParamDescriptions() const;

  // ---- What it shows ----
  int config() const { return config_; }
  unsigned mode() const { return mode_; }
  double zoom() const { return zoom_; }
  int dictVersion() const { return dictVersion_; }
  double canvasWidth() const { return canvasW_; }
  double canvasHeight() const { return canvasH_; }
  double gridWidth() const { return gridW_; }
  double gridHeight() const { return gridH_; }
  bool hasPicture() const { return !picture_.isNull(); }
  // "Preview Scale %0.2f", with a highlight also where the screen and its
  // texture are.
  std::string description() const;
  const std::optional<RemapHighlightReport>& highlightReport() const { return report_; }
  // Draws the canvas now (what the paint does first); null when there is
  // nothing to draw or no render context.
  QImage renderCanvas();
  // The query-12 answer for a universe number: its 512 bytes, or none.
  const uint8_t* universeBytes(int32_t universe);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Gpu;
  void freeDrawingState();
  void fit();
  void limitZoom();

  std::shared_ptr<const Value> data_;
  unsigned mode_ = 3;
  int config_ = -1;
  bool configged_ = false;
  bool fitted_ = true;
  double zoom_ = 1;
  double originX_ = 0, originY_ = 0;
  double orbitX_ = 0, orbitY_ = 0;
  double canvasW_ = 256, canvasH_ = 256;
  double gridW_ = 0, gridH_ = 0;
  bool gridChanged_ = true;
  int vertex_ = 0;
  int dictVersion_ = 0;
  std::optional<std::pair<int, int>> highlight_;
  std::optional<RemapHighlightReport> report_;
  std::map<std::string, std::vector<uint8_t>> universes_;
  std::map<int32_t, std::vector<uint8_t>> answered_;  // this frame's 512-byte copies
  QImage picture_;  // first row the picture's bottom
  QImage canvas_;
  std::shared_ptr<RemapInstance> instance_;
  std::unique_ptr<Gpu> gpu_;
  QLabel* description_ = nullptr;
};

}  // namespace zelo
