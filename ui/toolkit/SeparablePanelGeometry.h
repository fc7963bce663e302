#pragma once
// The separable panel's sizes as plain numbers: the least height and width
// of a panel view and where a content view lands in the panel's container.
#include <cstdint>
#include <optional>

#include "core/RectHelpers.h"

namespace zelo {

// A panel view's height: at least its header's height + 40 (40 without a
// header), and at least minHeight when that is set (non-zero).
double SeparableViewHeight(double requested, std::optional<double> headerHeight, double minHeight);
// Its width: at least minWidth when that is set.
double SeparableViewWidth(double requested, double minWidth);

// Autoresizing bits of a view (the platform's values).
enum AutoresizingMask : uint32_t {
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,  // the bottom margin
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,  // the top margin
};

// The frame of a content view added to a container (top-down, the
// container's bounds at the origin): it starts as the bounds; the view keeps
// its own width unless width-sizable, its own height unless height-sizable,
// its own x unless its right margin is flexible, and its own y unless its
// bottom margin is flexible (then it stands on the container's bottom).
Rect2D ContentFrameInContainer(Size2D container, const Rect2D& view, uint32_t mask);

}  // namespace zelo
