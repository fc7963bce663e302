#pragma once
// The arithmetic of the value widgets, without widgets: the value slider's
// home detent and tick values, its tick rectangles (one tick marks the home
// value), where its title goes, and the value label's submaster glyph.
#include <cstdint>
#include <functional>
#include <string>

#include "core/RectHelpers.h"

namespace zelo::values {

inline constexpr int64_t kNoHomeValue = -1;

// The tick value nearest to v among n ticks from low to high (v itself
// without ticks).
double PlatformClosestTickValue(double v, double low, double high, int ticks);
// closestTickMarkValueToValue: the 16-bit centre detent (home 32767, v
// strictly between 32267 and 33267), then, restricted to ticks, the
// platform's nearest tick x: 127 when its integer part is 127, else x
// rounded.
double ClosestTickValue(double v, int64_t home, bool restrictedToTicks, double platformClosest);

// rectOfTickMarkAtIndex: platform(i) is the platform's rectangle of tick i.
Rect2D TickMarkRect(int index, int64_t home, int ticks, double low, double high, bool vertical,
                    const std::function<Rect2D(int)>& platform);

// Where a custom title of that size goes in bounds B (flipped): width
// min(B, size), x the offset or centred, y the offset (taking the frame's
// height) or B's bottom less 10.
Rect2D SliderTitleRect(const Rect2D& bounds, const Rect2D& frame, Size2D titleSize, int64_t xOffset,
                       int64_t yOffset);

// The circled-number glyph of a submaster (U+245F + n) as UTF-8.
std::string CircledNumberGlyph(int n);

}  // namespace zelo::values
