#pragma once
// The image-remap editor's preview without its widget: zoom, fit, pan and
// the wheel over the canvas, the description line, the highlight marker's
// place, the measuring grid's lines and labels, the universe blocks the
// remap drawing reads, and the background picture loaded from a file.
//
// Coordinates are the view's drawing coordinates: points, origin at the
// bottom left, y upward; `origin` is where the canvas's bottom-left corner
// lies. The widget turns its mouse points into these (y from the bottom).
//
// Every size and zoom is checked before it is used: a size that is not a
// positive finite number counts as none and the zoom stays within
// kRemapPreviewLeastZoom to kRemapPreviewMostZoom.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"

namespace zelo {

inline constexpr double kRemapPreviewLeastZoom = 0.05;
inline constexpr double kRemapPreviewMostZoom = 10;
// How much of a panned canvas stays in the view, points.
inline constexpr double kRemapPreviewKeepVisible = 20;
inline constexpr int kRemapUniverseBytes = 512;
// Pictures larger than this per side are refused.
inline constexpr int kRemapTextureMostSide = 16384;

// A wheel event as the preview reads it.
struct RemapPreviewWheel {
  double dx = 0, dy = 0, dz = 0;
  bool optionOrCommand = false, shift = false;
  bool momentum = false;
  bool precise = false;  // trackpad deltas
  std::optional<Point2D> mouse;  // view coordinates, when inside the view
};

class RemapPreviewState {
 public:
  // ---- What the editor sets ----
  Size2D canvas{256, 256};
  Size2D preload{0, 0};  // 0 x 0: none
  Size2D viewSize;       // the view's bounds

  // ---- Navigation ----
  Point2D origin;
  double zoomFactor = 1;
  bool fitted = false;
  Point2D startPt;
  Point2D persistentFocusPt;  // divided by the zoom
  Point2D mouseFocusPt;
  bool touchActive = false;

  // Fits the canvas (or the preload size) into the view (setView: 0).
  void fit();
  // A fitted canvas fitted again to the view's new size (the view laid out
  // or resized after the fit); nothing when it is not fitted.
  void refit();
  // The zoom buttons by tag (none counts as 4): 0 zoom 1 and fit, 4 fit,
  // 1 in by 1.1, 2 out by 0.9, 3 zoom 1.
  void setScale(std::optional<int> tag);
  // Zooms about the view centre.
  void adjustScale(double zoom);
  // Keeps 20 points of the canvas in the view on every side.
  void boundsCheck();
  void zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt, std::optional<Point2D> mouse);
  void savePersistentFocusPt(Point2D p);
  // The focus: the mouse when it is used and inside the view (then kept),
  // else the stored point.
  Point2D focusPt(std::optional<Point2D> mouse, bool useMouse);
  void mouseDown(Point2D p) { startPt = {p.x - origin.x, p.y - origin.y}; }
  void mouseDragged(Point2D p) { origin = {p.x - startPt.x, p.y - startPt.y}; }
  void scrollWheel(const RemapPreviewWheel& e);
  void magnify(double delta);
  // The configuration's zoom: factor / realSourceZoomFactor x zoom, where
  // realSourceZoomFactor is never set and reads as 1.
  void setRealSourceZoomFactor(double factor);
  double realSourceZoomFactor() const { return 1; }

 private:
  static double clampZoom(double z);
  bool inView(Point2D p) const;
};

// The highlight the remap drawing reported: its flags, the highlighted
// screen's reference point, its texture point (picture pixels) and the
// selected vertex (-99999 for none).
struct RemapPreviewHighlight {
  uint64_t flags = 0;
  Point2D screen, texture;
  Point2D selected{-99999, -99999};
};
// The description line under the preview.
std::string RemapPreviewDescription(double zoom, const std::optional<RemapPreviewHighlight>& highlight);
// The report's screen point and selected vertex in canvas units, measured
// from the canvas top: the world rectangle over the canvas size; with flags
// bit 0 the points were relative to the centre and half the canvas is
// added. A selected vertex of -99999 stays as it is (none).
RemapPreviewHighlight HighlightInCanvas(RemapPreviewHighlight report, Rect2D world, Size2D canvas);

// ---- The measuring grid ----
struct RemapGridLine {
  Rect2D rect;  // a 1-point bar, grid coordinates (y up)
  bool major = false;
};
struct RemapGridLabel {
  std::string text;
  Point2D at;  // baseline start, grid coordinates (y up)
};
struct RemapGrid {
  std::vector<RemapGridLine> lines;
  std::vector<RemapGridLabel> labels;
};
// Lines every 10 points and every 100 points with "x =%d" / "y =%d" at the
// 100-point crossings; nothing for a size without area.
RemapGrid BuildRemapGrid(int width, int height);
inline constexpr std::array<float, 4> kRemapGridBackground{0.9f, 1, 0.9f, 1};
inline constexpr std::array<float, 4> kRemapGridMinor{0.7f, 0.9f, 0.7f, 1};
inline constexpr std::array<float, 4> kRemapGridMajor{0.5f, 0.6f, 0.5f, 1};
inline constexpr std::array<float, 4> kRemapGridText{0, 0.5f, 1, 1};

// ---- Universe blocks ----
// The editor's blocks by "%05d" of the universe number, each made exactly
// 512 bytes (shorter ones zero-padded, extra bytes dropped); entries that
// are not data are skipped.
std::map<std::string, std::vector<uint8_t>> RemapUniverseBlocks(const Value& blocks);
std::map<std::string, std::vector<uint8_t>> RemapUniverseBlocks(
    const std::map<std::string, std::vector<uint8_t>>& blocks);
// The 512 bytes of a universe, or none.
const uint8_t* RemapUniverseData(const std::map<std::string, std::vector<uint8_t>>& blocks, int32_t universe);

// ---- The background picture ----
struct RemapPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // premultiplied, row 0 the bottom row
};
// Reads a PNG or JPEG; none (with a logged error) for a file that does not
// read or a picture above 16384 on a side. Sizes are computed in 64 bits.
std::optional<RemapPicture> LoadRemapPicture(const std::string& path);

}  // namespace zelo
