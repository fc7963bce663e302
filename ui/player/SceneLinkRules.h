#pragma once
// Rules of the scene list's separators, links and loops that need no list
// or widget: what the separator button leaves on a scene, the link a chosen
// destination row gives, where the table's cell editor moves with the arrow
// keys, the boxes a click on a row opens an editor in, the separator's
// lines, and the texts the link and loop drawing show. Plain C++.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"

namespace zelo {

// The separator the separator button leaves: "*" on a scene without one,
// none on a scene that has one.
std::optional<std::string> ToggledSeparator(const std::optional<std::string>& current);

// The link a chosen destination gives the source scene: the destination's
// unique id, or 0 (no link) when the destination is the source itself or
// the chosen row has no scene (destination id 0).
uint64_t LinkForDestination(uint64_t sourceID, uint64_t destinationID);

// The row the scene table's cell editor moves to: down the next row (the
// last row keeps its own), up the previous one (none above row 0).
std::optional<int64_t> CellEditorMoveRow(int64_t row, int64_t rowCount, bool down);

// The separator's in-place editor: 60 points in from both ends of the
// visible rectangle, over the row's first band (one base row high).
Rect2D SeparatorEditorBox(const Rect2D& visible, double rowTop, double rowHeight);
// The loop-count boxes of a linked row: the 100 points that end at the
// visible right edge and the 100 points 50 further left, over the row's
// first band.
bool InLoopCountBoxes(const Rect2D& visible, double rowTop, double rowHeight, double x, double y);
bool RectContainsPoint(const Rect2D& r, double x, double y);

// One horizontal line of the separator drawing, from x0 to x1 at y.
struct SeparatorLine {
  double x0 = 0, x1 = 0, y = 0;
  bool operator==(const SeparatorLine&) const = default;
};
// The three lines 3, 6 and 9 points below the top of r, inset from r's ends
// by 12, 30 and 48 points, each broken from 3 points before the text's
// rectangle to 3 points after it (a part left without length is dropped).
std::vector<SeparatorLine> SeparatorLines(const Rect2D& r, const Rect2D& text);

// The loop count as the link drawing shows it: the infinity sign for 0
// (endless), else the number.
std::string LoopCountText(uint64_t count);
// The last component of a path ("" for none).
std::string LastPathComponent(const std::string& path);

inline constexpr const char* kBrokenLinkText = "<Broken link>";
inline constexpr const char* kChooseLinkText = "Select scene to link to...";

}  // namespace zelo
