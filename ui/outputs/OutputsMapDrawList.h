#pragma once
// What the outputs map draws, as a list of plain drawing operations: the
// frame of a map (background, global surface, items in their order with
// their fills, stencil clips, dashed outlines, out-of-bounds bands and
// labels, the snap lines and their legend, the title, the nudge frame and
// the mini-map) built from plain item records, the selection and the view's
// geometry. The renderer (OutputsMapRenderer) plays the list through the
// render core; tests read it directly.
//
// The global surface and the items are recorded once into their own lists
// (the view's cached "display lists") and replayed by reference, also by the
// mini-map; a frame rebuilds them only when told.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "ui/outputs/OutputsMapGeometry.h"

namespace zelo::outputsmap {

using Rgba = std::array<float, 4>;
using Corners = std::array<Point2D, 4>;

inline constexpr Rgba kBackgroundColour{0.15f, 0.15f, 0.15f, 1};
inline constexpr Rgba kSurfaceFill{0, 0, 0, 1};
inline constexpr Rgba kSurfaceOutline{0, 0, 1, 1};
inline constexpr Rgba kMiniMapBackground{0.1f, 0.1f, 0.1f, 1};
inline constexpr Rgba kMiniMapFrame{1, 1, 1, 1};
inline constexpr Rgba kMiniMapVisible{1, 0.56965f, 0.012634f, 1};
inline constexpr Rgba kOutOfBoundsColour{0.8f, 0, 0, 0.5f};
inline constexpr Rgba kSnapGreen{0, 1, 0, 0.8f};
inline constexpr Rgba kSnapBlue{0.3f, 0.7f, 1, 1};
inline constexpr Rgba kSnapOrange{1, 0.5f, 0.1f, 0.8f};
inline constexpr Rgba kNudgeFrame{0.33f, 0.33f, 0.33f, 1};
// The wire frame of a key-stone's mesh over the selected output.
inline constexpr Rgba kKeystoneMeshColour{0.5f, 0.25f, 1, 1};
inline constexpr uint16_t kSnapStippleSnapped = 0x3333;
inline constexpr uint16_t kSnapStippleNear = 0x7777;
// The pattern of an item outline ("hasDashedLine").
inline constexpr uint16_t kDashedOutline = 0x0F0F;

struct DrawOp {
  enum Kind {
    Viewport,        // rect: viewport in pixels of the target, origin bottom-left
    Ortho,           // rect: projection over it, y down
    Transform,       // translate (tx, ty) then scale (scale)
    Quad,            // pts, colour
    LineLoop,        // pts, colour, stipple (0: solid)
    Segment,         // pts[0..1], colour, stipple
    StencilClear,    // clears the stencil to 0
    StencilWrite,    // pts: a quad that sets the stencil to 1 (no colour)
    StencilEqual,    // later drawing only where the stencil is 1
    StencilNotEqual, // only where it is not 1
    StencilOff,
    Label,           // text in rect (current coordinates), colour, background
    ReplayGlobal,    // the recorded global surface list
    ReplayItems,     // the recorded items list
  } kind = Quad;
  std::vector<Point2D> pts;
  Rect2D rect;
  Rgba colour{1, 1, 1, 1};
  Rgba background{0, 0, 0, 0};
  uint16_t stipple = 0;
  double tx = 0, ty = 0, scale = 1;
  std::string text;
  int fontSize = 10;
  float rotation = 0;
  bool operator==(const DrawOp&) const = default;
};
using DrawList = std::vector<DrawOp>;

// One map item as the drawing sees it (taken from the map item, its row and
// the model mix).
struct MapDrawItem {
  int mixIndex = 0;
  bool isOutput = false, isMultiMix = false, hidden = false;
  bool hasChildOutputs = false, allChildOutputsHaveSameRotation = true;
  bool isMultiMixMember = false;
  int parentMix = 0;
  std::vector<int> children;        // mix indexes of the mix's children
  std::vector<int> parentChildren;  // of its parent's children (when it has a parent)
  Rect2D worldrect, worldBounds, parentWorldrect;
  Corners worldVerts{};
  Size2D zoomedPixelSize;
  double drawableHeight = 0;  // height of the item's drawable rectangle, view points
  Rgba colour{1, 1, 1, 1};
  int colourId = 0;
  std::string name;
  int orientation = 0;
  float labelRotation = 0;
};

// The draw order and the draw state of every item: indexes into the list,
// the selection last, on the Mixes map its multi-mix's members after it and
// on the selected-output map its children after it. drawState: 0 not drawn,
// 1 drawn, 2 drawn as context (dimmed).
struct ItemPlan {
  std::vector<int> order;
  std::vector<int> drawState;  // by item index
};
ItemPlan PlanItems(const std::vector<MapDrawItem>& items, int selected, int mapType);

// The look of one item.
struct ItemStyle {
  Rgba fill{};
  bool hasLabelMultiplier = false;
  Rgba labelMultiplier{1, 1, 1, 1};
  Rgba outline{};
};
struct ItemStyleInput {
  bool chosen = false, selected = false, context = false, dimmedOutput = false;
  bool multiMixMember = false, multiMixEditMode = false;
  Size2D zoomedPixelSize;
  double zoomedSizeWidth = 0;
  int nudgeCountDown = 0;
};
ItemStyle StyleItem(const Rgba& colour, const ItemStyleInput& in);

// Corners moved outward by grow on each side of reference where the extent
// comes within grow of it (the red band past an edge).
Corners GrowOutOfBounds(const Corners& corners, const Rect2D& reference, const Rect2D& extent, double grow);

// Snap lines: the parsed rectangles ("{{x, y}, {w, h}}"; malformed entries
// are dropped) and the merge of overlapping lines.
std::vector<Rect2D> ParseSnapLines(const std::vector<std::string>& lines);
std::vector<Rect2D> MergeSnapLines(std::vector<Rect2D> lines);
// The segments of a line list, truncated to integers.
void AppendSnapLines(DrawList& out, const std::vector<Rect2D>& lines, const Rgba& colour, bool isGreen);

struct MapFrameInput {
  int mapType = 0;
  const MapGeometry* geometry = nullptr;
  Rect2D visible;  // the document's visible rectangle
  Rect2D shown;    // the rectangle shown this frame (the glide's)
  Rect2D worldRect;  // the global surface
  std::vector<MapDrawItem> items;
  int selected = -1;
  bool multiMixEditMode = false;
  std::vector<std::string> snapLines, snapParentLines, snapOrangeLines;
  int nudgeCountDown = 0;
  // The selected item's key-stone handles (map type 1, mode 2 only), on the
  // corners the mix's key-stone moved, when it has one.
  int editKeystoneWarpMode = 0;
  std::optional<Corners> keystoneCorners;
  // The mesh the key-stone bends the output into, drawn as a wire frame
  // under the handles: its grid points row by row, keystoneMeshColumns + 1
  // to a row, in world coordinates (empty: none).
  std::vector<Point2D> keystoneMesh;
  int keystoneMeshColumns = 0;
};

struct MapFrame {
  DrawList frame;       // the whole frame, with Replay ops
  DrawList globalList;  // recorded surface
  DrawList itemsList;   // recorded items and snap lines
  std::vector<int> didDraw;  // by item index
  bool stoppedEarly = false;  // map type 1 without a selection
  double scale = 0;
  bool drewKeystoneHandles = false;
  // Identities of the two recorded lists: a new recording gets new ones, a
  // kept list keeps its own (the renderer caches its buffers by them).
  uint64_t globalListId = 0, itemsListId = 0;
};

inline constexpr const char* kGlobalSurfaceTitle = "\u2B06 global surface \u2B06";
inline constexpr const char* kSelectedOutputTitle = "\u2B07 selected output \u2B07";
inline constexpr const char* kSnapLegend1 = "snapped:\t   parent:";
inline constexpr const char* kSnapLegend2 = "not snapped:";
// The size of a label's text at a font size (a measure shared with the
// renderer, so that tests and drawing agree): the font's own metrics of the
// text (tabs expanded, lines broken) with a margin, once a GUI application
// runs; a per-character estimate without one.
Size2D LabelSize(const std::string& text, int fontSize);
// An item's name label as it fits `width` screen points: the text at
// `fontSize`, else at the mini size, else shortened with an ellipsis at the
// mini size; none (an empty text) when not even that fits.
struct FittedLabel {
  std::string text;
  int fontSize = 0;
  Size2D size;
};
FittedLabel FitItemLabel(const std::string& text, int fontSize, double width);
// The key-stone corner handle's label size (0 until a handle was drawn).
Size2D KeystoneHandleSize();

// Builds the frame. The item and surface lists are always recorded; the
// view keeps the previous ones when it needs no full redraw.
MapFrame BuildMapFrame(const MapFrameInput& in);

}  // namespace zelo::outputsmap
