/*
 * Pure functions: each answer depends on the arguments alone, so nothing is shared and the order
 * of calls does not matter. Rectangles are half-open: a point on the left or top edge is inside,
 * one on the right or bottom edge is not, so of two rows that touch only one takes a click.
 */
#include "ui/player/SceneLinkRules.h"

#include <algorithm>

namespace zelo {

std::optional<std::string> ToggledSeparator(const std::optional<std::string>& current) {
  if (current) return std::nullopt;
  return std::string("*");
}

uint64_t LinkForDestination(uint64_t sourceID, uint64_t destinationID) {
  return destinationID == sourceID ? 0 : destinationID;
}

std::optional<int64_t> CellEditorMoveRow(int64_t row, int64_t rowCount, bool down) {
  if (row < 0 || row >= rowCount) return std::nullopt;
  if (down) return std::min(row + 1, rowCount - 1);
  if (row == 0) return std::nullopt;
  return row - 1;
}

Rect2D SeparatorEditorBox(const Rect2D& visible, double rowTop, double rowHeight) {
  return {visible.x + 60, rowTop, std::max(0.0, visible.width - 120), rowHeight};
}

bool RectContainsPoint(const Rect2D& r, double x, double y) {
  return x >= r.x && x < r.maxX() && y >= r.y && y < r.maxY();
}

bool InLoopCountBoxes(const Rect2D& visible, double rowTop, double rowHeight, double x, double y) {
  const Rect2D nearEdge{visible.maxX() - 100, rowTop, 100, rowHeight};
  // The two boxes overlap by 50 points. With the visible right edge at 400 they span 300 to 400
  // and 250 to 350, so together they take x from 250 up to 400.
  const Rect2D further{nearEdge.x - 50, rowTop, 100, rowHeight};
  return RectContainsPoint(nearEdge, x, y) || RectContainsPoint(further, x, y);
}

std::vector<SeparatorLine> SeparatorLines(const Rect2D& r, const Rect2D& text) {
  std::vector<SeparatorLine> lines;
  const double gapStart = text.x - 3, gapEnd = text.maxX() + 3;
  const double insets[] = {12, 30, 48};
  for (int i = 0; i < 3; ++i) {
    const double x0 = r.x + insets[i], x1 = r.maxX() - insets[i], y = r.y + 3 * (i + 1);
    // A rectangle too narrow for an inset loses that line: at 96 points or less the third, inset
    // by 48 at both ends, has no length.
    if (!(x1 > x0)) continue;
    // With r from 0 to 200 and the text from 80 to 120, the gap runs from 77 to 123 and the first
    // line becomes 12 to 77 and 123 to 188. Text wholly beside the line leaves it in one piece.
    const double leftEnd = std::min(x1, gapStart), rightStart = std::max(x0, gapEnd);
    if (leftEnd > x0) lines.push_back({x0, leftEnd, y});
    if (x1 > rightStart) lines.push_back({rightStart, x1, y});
  }
  return lines;
}

std::string LoopCountText(uint64_t count) {
  if (count == 0) return "\u221E";
  return std::to_string(count);
}

std::string LastPathComponent(const std::string& path) {
  // Trailing slashes go first, so "/a/b/" gives "b"; a lone "/" is kept by the loop and then gives
  // "".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace zelo
