#pragma once
// The small marks of a clear button that summarise a parameter's status
// (the same on the clear buttons of groups, tabs and panels): which marks a
// status word shows and where (plain), and the 22 x 20 picture of each mark
// mask, composed once per mask for the life of the process from the glyph
// "ZLXDR_clear_button_alpha.png" (Qt). Main thread.
#include <QImage>
#include <array>

#include "core/RectHelpers.h"
#include "show/CueValueController.h"

namespace zelo {
class HudButton;
}

namespace zelo::values {

inline constexpr int kClearButtonImageWidth = 22;
inline constexpr int kClearButtonImageHeight = 20;

// Fills the eight mark rectangles (zero where absent) and answers the mask
// of the present ones: 0 the base (only without a button), 1 preset value,
// 2 preset timing, 3 the preset number's top bit, 4 hidden, 5 delay, 6 not
// at home, 7 fade time.
int StatusSubRects(std::array<Rect2D, 8>& rects, bool hasButton, DValueStatus status);

// The picture of a mask; null for masks 0 and 1 (nothing to show).
QImage ClearButtonImageForMask(int mask);
// The picture for a status word with or without a button; null when there
// is nothing to show.
QImage ClearButtonImage(bool hasButton, DValueStatus status);
// Puts the status picture on the button (none: no picture) and answers it.
QImage UpdateClearButton(HudButton* button, DValueStatus status);
// Pictures composed so far in this process (each mask at most once).
int ClearButtonImagesComposed();

}  // namespace zelo::values
