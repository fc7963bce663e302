/*
 * Computes sizes and positions for overlay messages, their buttons and their origin beside a
 * control or tab, and steps the flash counter. The layout functions depend only on their arguments
 * and the shared constants; OverlayFlash alone keeps state between calls.
 */
#include "ui/toolkit/OverlayLayout.h"

#include <algorithm>
#include <cmath>

namespace zelo {

OverlayMessageGeometry LayoutOverlayMessage(Size2D textSize, size_t characters) {
  OverlayMessageGeometry g;
  g.field = textSize;
  if (characters > kOverlayWideMessageChars && g.field.width < kOverlayWideMessageWidth)
    g.field.width = kOverlayWideMessageWidth;
  g.content = g.field;
  if (g.field.height > kOverlayScrollHeight) {
    g.scrolls = true;
    g.content = {g.field.width + kOverlayScrollExtraWidth, kOverlayScrollHeight};
  }
  g.overlay = {g.content.width + 24, g.content.height + 72};
  return g;
}

Size2D OverlayButtonSize(Size2D fitted) {
  return {std::max(fitted.width, kOverlayButtonMinSide), std::max(fitted.height, kOverlayButtonMinSide)};
}

OverlayButtonRow LayoutOverlayButtons(const std::vector<Size2D>& sizes, double overlayWidth) {
  OverlayButtonRow row;
  row.overlayWidth = overlayWidth;
  if (sizes.empty()) return row;
  double widest = 0;
  for (const Size2D& s : sizes) widest = std::max(widest, s.width);
  const double count = static_cast<double>(sizes.size());
  const double needed = widest * count + 24 + kOverlayButtonGap * (count - 1);
  double gap = 0;
  if (needed > overlayWidth) {
    row.overlayWidth = needed;
    row.widened = true;
  } else if (needed < overlayWidth) {
    // Spare width is split into whole units before, between and after the buttons: 50 left over
    // with 4 buttons gives 50 / 5 = 10 each.
    gap = std::trunc((overlayWidth - needed) / (count + 1));
  }
  double x = 12;
  for (const Size2D& s : sizes) {
    x += gap;
    row.frames.push_back({x, kOverlayButtonY, widest, s.height});
    x += widest + kOverlayButtonGap;
  }
  return row;
}

Point2D OverlayOriginNextTo(const OverlayAnchor& a) {
  const double x = a.control.x + std::trunc(a.control.width / 2);
  // A control that almost fills the window leaves no room beyond its edge, so the origin goes 25
  // inside it.
  const bool nearlyFills = a.control.height > a.window.height - 50 && a.control.width > a.window.width - 10;
  if (nearlyFills) return {x, a.control.y + 25};
  return {x, a.control.y + (a.hidden ? a.control.height : a.visibleHeight)};
}

Point2D OverlayOriginAtTab(const Rect2D& tabView, const Rect2D& window, double labelMidX, double labelHeight) {
  const bool nearlyFills = tabView.height > window.height - 50 && tabView.width > window.width - 10;
  const double top = nearlyFills ? tabView.y + 25 : tabView.maxY();
  return {labelMidX, top + labelHeight + 10};
}

bool OverlayFlash::tick() {
  // Tests the count before lowering it: from 3, the calls return true, true, false.
  if (count_-- <= 1) {
    count_ = 0;
    return false;
  }
  return true;
}

double OverlayFlash::frameAlpha() const {
  // Odd counts are dimmed, so successive ticks alternate; zero rests at 0.8.
  return count_ != 0 && (count_ % 2) != 0 ? 0.5 : 0.8;
}

}  // namespace zelo
