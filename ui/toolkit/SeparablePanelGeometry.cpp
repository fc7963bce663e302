#include "ui/toolkit/SeparablePanelGeometry.h"

#include <algorithm>

namespace zelo {

double SeparableViewHeight(double requested, std::optional<double> headerHeight, double minHeight) {
  double h = std::max(requested, headerHeight.value_or(0) + 40);
  if (minHeight != 0) h = std::max(h, minHeight);
  return h;
}

double SeparableViewWidth(double requested, double minWidth) {
  return minWidth != 0 ? std::max(requested, minWidth) : requested;
}

Rect2D ContentFrameInContainer(Size2D container, const Rect2D& view, uint32_t mask) {
  Rect2D f{0, 0, container.width, container.height};
  if (!(mask & kViewWidthSizable)) f.width = view.width;
  if (!(mask & kViewHeightSizable)) f.height = view.height;
  if (!(mask & kViewMaxXMargin)) f.x = view.x;
  // The platform's y runs up from the bottom: a flexible bottom margin puts
  // the view at y 0 there, which is on the container's bottom here.
  f.y = (mask & kViewMinYMargin) ? container.height - f.height : view.y;
  return f;
}

}  // namespace zelo
