#pragma once
// The map items: one ZvOutputsMapViewItem per row of an editor, holding its
// mix's geometry (world pixels, y down), its colour identity and its row,
// and per map type a MapTypeDrawable with the view-space geometry the map
// lays out and draws, and the mix's name label. Map type 1 (the Outputs
// editor's selected-output map) has a drawable of its own; the other types
// share one. The item owns its row and both drawables; a drawable owns its
// label.
//
// Main thread; the map views write the drawables' geometry when they lay
// out, and didDraw when they draw.
#include <QPointer>
#include <array>
#include <memory>
#include <string>

#include "core/RectHelpers.h"
#include "render/objects/RenderMixes.h"
#include "ui/toolkit/Color.h"

namespace zelo {

class GLStringUnscaled;
class MixItemView;

inline constexpr int kMainMapType = 0;
inline constexpr int kSelectedOutputMapType = 1;
inline constexpr int kMixesMapType = 2;

using MixCorners = std::array<MixPoint, 4>;

class MapTypeDrawable {
 public:
  MapTypeDrawable();
  ~MapTypeDrawable();

  int didDraw = 0;
  Size2D zoomedPixelSize;
  Rect2D drawable_mix_worldrect;
  Rect2D drawableBounds;
  MixCorners drawable_worldVerts{};
  GLStringUnscaled* nameGLString() const { return nameGLString_.get(); }
  GLStringUnscaled& ensureNameGLString();

 private:
  std::unique_ptr<GLStringUnscaled> nameGLString_;
};

class ZvOutputsMapViewItem {
 public:
  ZvOutputsMapViewItem();
  ~ZvOutputsMapViewItem();
  ZvOutputsMapViewItem(const ZvOutputsMapViewItem&) = delete;
  ZvOutputsMapViewItem& operator=(const ZvOutputsMapViewItem&) = delete;

  // ---- The mix ----
  MixRect mix_rect;
  MixRect mix_worldrect;
  MixRect mix_parent_worldrect;
  MixRect mix_world_bounds;
  MixPoint mix_offset;
  MixCorners mix_worldVerts{};
  bool mix_flip_screen = false;
  int mix_orientation = 0;
  int unique_ui_color_id = 0;
  ColorRef customColor;
  bool customColorEnable = false;
  bool isOutput = false;

  // ---- Per map type ----
  // Type 1: the selected-output drawable; any other: the shared one. Made
  // on first request.
  MapTypeDrawable& drawable(int mapType);
  const MixCorners& drawable_worldVerts(int mapType) { return drawable(mapType).drawable_worldVerts; }
  void setDrawable_worldVerts(const MixCorners& verts, int mapType) { drawable(mapType).drawable_worldVerts = verts; }
  Rect2D drawableBounds(int mapType) { return drawable(mapType).drawableBounds; }
  void setDrawableBounds(const Rect2D& r, int mapType) { drawable(mapType).drawableBounds = r; }
  Rect2D drawable_mix_worldrect(int mapType) { return drawable(mapType).drawable_mix_worldrect; }
  void setDrawable_mix_worldrect(const Rect2D& r, int mapType) { drawable(mapType).drawable_mix_worldrect = r; }
  int didDraw(int mapType) { return drawable(mapType).didDraw; }
  void setDidDraw(int on, int mapType) { drawable(mapType).didDraw = on; }
  Size2D basePixelSize() const { return basePixelSize_; }
  Size2D zoomedPixelSize(int mapType) { return drawable(mapType).zoomedPixelSize; }
  // basePixelSize = size; the drawable's zoomed size = size x zoom.
  void setPixelSizes(Size2D size, double zoom, int mapType);
  GLStringUnscaled* nameGLString(int mapType) { return drawable(mapType).nameGLString(); }

  // Rebuilds both labels from the row's name: the main map's turned by the
  // rotation, the selected-output map's upright.
  void updateStrings(const ColorRef& background, float rotation);

  // The hit test of a view point of the map of that type: whether it is
  // inside (in the bounds and the polygon, and drawn in the last pass), and
  // the point in pixels of the mix from its first corner along its own
  // axes. An axis whose zoomed pixel size is 0 (not laid out yet) gives 0.
  Point2D pixelForMousePt(Point2D point, bool* isInside, int mapType);

  // ---- The row ----
  MixItemView* mixItemView() const { return mixItemView_; }
  // The item owns the row from now on (and drops the one it held).
  void setMixItemView(MixItemView* row);

  std::string description() const;

 private:
  Size2D basePixelSize_;
  std::unique_ptr<MapTypeDrawable> drawable_, drawableSelOutput_;
  QPointer<MixItemView> mixItemView_;
};

}  // namespace zelo
