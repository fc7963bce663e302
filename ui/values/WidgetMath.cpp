/*
 * Pure arithmetic for the slider and label: values snap to ticks, and rectangles are derived from
 * the platform's tick rectangles or the control's bounds. Nothing is stored between calls.
 */
#include "ui/values/WidgetMath.h"

#include <algorithm>
#include <cmath>

#include "core/TextUtil.h"

namespace zelo::values {

double PlatformClosestTickValue(double v, double low, double high, int ticks) {
  if (ticks <= 0) return v;
  // Keeps the step below from dividing by zero. Three ticks over 0 to 255 are 127.5 apart, so 100
  // gives 127.5.
  if (ticks == 1 || high <= low) return (low + high) / 2;
  const double step = (high - low) / (ticks - 1);
  const double i = std::clamp(std::round((v - low) / step), 0.0, static_cast<double>(ticks - 1));
  return low + i * step;
}

double ClosestTickValue(double v, int64_t home, bool restrictedToTicks, double platformClosest) {
  if (home == 32767 && v > 32267 && v < 33267) v = 32767;
  if (!restrictedToTicks) return v;
  const double x = platformClosest;
  // The middle tick of 0 to 255 is 127.5, which rounding would turn into 128.
  if (std::trunc(x) == 127) return 127;
  return std::trunc(x + 0.5);
}

Rect2D TickMarkRect(int index, int64_t home, int ticks, double low, double high, bool vertical,
                    const std::function<Rect2D(int)>& platform) {
  if (home == kNoHomeValue || ticks != 3) {
    Rect2D r = platform(index);
    r.height = 5;
    r.y += 19;
    const int n = std::max(1, ticks);
    // The shift shrinks to 0 at the last tick: of four ticks, index 1 moves by 3.5.
    r.x += 7.0 * (n - 1 - index) / n;
    if (index == 0 && ticks == 2) r.x += 3;
    return r;
  }
  if (index != 1) return {};
  const Rect2D r0 = platform(0);
  const Rect2D first{r0.x + 5, r0.y + 12, r0.width, 8};
  Rect2D r2 = platform(2);
  r2.y += 10;
  r2.height = 10;
  const double h = static_cast<double>(home);
  // Handles an empty range before the division. Otherwise home 64 in 0 to 255, between x 5 and
  // 105, lands at 30.
  if (h <= low || low >= high) return first;
  if (h >= high) return r2;
  const double f = (h - low) / (high - low);
  Rect2D out = first;
  if (vertical)
    out.y = first.y + std::round(f * (r2.y - first.y));
  else
    out.x = first.x + std::round(f * (r2.x - first.x));
  return out;
}

Rect2D SliderTitleRect(const Rect2D& b, const Rect2D& frame, Size2D size, int64_t xOffset, int64_t yOffset) {
  Rect2D r;
  r.width = std::min(b.width, size.width);
  // An offset of 0 means centred: a title 40 wide in bounds 100 wide starts 30 in.
  r.x = xOffset != 0 ? static_cast<double>(xOffset) : b.x + (b.width - r.width) / 2;
  if (yOffset != 0) {
    r.y = static_cast<double>(yOffset);
    r.height = frame.height;
  } else {
    // Its top 10 points above the control's bottom (the view is flipped),
    // under the track rather than over the knob.
    r.height = std::min(b.height, size.height);
    r.y = b.maxY() - 10;
  }
  return r;
}

std::string CircledNumberGlyph(int n) {
  // 3 gives U+2462; the circled numbers of this block end at 20.
  return EncodeText(std::u32string(1, static_cast<char32_t>(0x245F + n)));
}

}  // namespace zelo::values
