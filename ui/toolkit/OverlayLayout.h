#pragma once
// The callout overlay's geometry as plain numbers: the message field and
// the overlay's size, the row of buttons, where the overlay window opens
// next to its control or under a tab, and the flash count's steps.
//
// Sizes and the button row are in the overlay's own coordinates with y
// growing upwards from its bottom edge (buttons sit 8 points above it, the
// message 56 points above it); OverlayView turns them into Qt's top-down
// frames. Window positions are Qt screen coordinates (y down).
#include <cstddef>
#include <vector>

#include "core/RectHelpers.h"

namespace zelo {

inline constexpr double kOverlayMessageX = 12;
inline constexpr double kOverlayMessageY = 56;  // above the bottom edge
inline constexpr double kOverlayWideMessageChars = 80;
inline constexpr double kOverlayWideMessageWidth = 500;
inline constexpr double kOverlayScrollHeight = 200;
inline constexpr double kOverlayScrollExtraWidth = 50;
inline constexpr double kOverlayButtonY = 8;
inline constexpr double kOverlayButtonMinSide = 40;
inline constexpr double kOverlayButtonGap = 20;
inline constexpr double kOverlayFlashSeconds = 0.2;

// The message field and the overlay around it.
struct OverlayMessageGeometry {
  Size2D field;         // the message field (500 wide for a long message)
  bool scrolls = false; // taller than 200: shown in a scroll view
  Size2D content;       // the field, or the scroll view (field width + 50, 200)
  Size2D overlay;       // content + (24, 72)
};
// textSize: the message's own size on one line; characters: its length.
OverlayMessageGeometry LayoutOverlayMessage(Size2D textSize, size_t characters);

// The buttons, in their order (the suppression button first): every one as
// wide as the widest, spread over the overlay with equal gaps, or packed
// 20 apart in an overlay widened to hold them.
struct OverlayButtonRow {
  double overlayWidth = 0;  // the overlay's width after the layout
  bool widened = false;
  std::vector<Rect2D> frames;  // y up from the bottom edge
};
// sizes: each button's own size, already at least 40 x 40.
OverlayButtonRow LayoutOverlayButtons(const std::vector<Size2D>& sizes, double overlayWidth);
// A button's size after sizing to fit: at least 40 wide and 40 high.
Size2D OverlayButtonSize(Size2D fitted);

// The overlay window's top-left on screen, next to its control: the left
// edge at the control's horizontal middle and the top edge under the
// control's visible part (the whole control while it is hidden), or, for a
// control that nearly fills its window (within 50 of its height and 10 of
// its width), 25 below the control's top.
struct OverlayAnchor {
  Rect2D control;        // the control's frame on screen
  Rect2D window;         // its window's frame on screen
  bool hidden = false;
  double visibleHeight = 0;  // the height of its visible part
};
Point2D OverlayOriginNextTo(const OverlayAnchor& anchor);

// The overlay window's top-left under a tab: x at the middle of the tab's
// label (labelMidX, on screen), the top under the tab view (25 below its
// top when it nearly fills its window) and then the label's height + 10
// further down.
Point2D OverlayOriginAtTab(const Rect2D& tabView, const Rect2D& window, double labelMidX, double labelHeight);

// The flash: a count of half-periods of 0.2 s. The frame is dim (white 0.5)
// while the count is odd, bright (white 0.8) otherwise.
class OverlayFlash {
 public:
  void setCount(int count) { count_ = count; }
  int count() const { return count_; }
  bool flashing() const { return count_ != 0; }
  // One timer tick; false once the flashing has ended (the timer stops).
  bool tick();
  double frameAlpha() const;

 private:
  int count_ = 0;
};

}  // namespace zelo
