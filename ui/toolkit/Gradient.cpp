/*
 * Builds immutable shared gradients of one or two stops and finds the colour at a location by
 * blending the two stops around it.
 */
#include "ui/toolkit/Gradient.h"

namespace zelo {

std::shared_ptr<const Gradient> Gradient::withColors(ColorRef first, ColorRef last) {
  return std::make_shared<const Gradient>(std::vector<GradientStop>{{std::move(first), 0}, {std::move(last), 1}});
}

std::shared_ptr<const Gradient> Gradient::withColor(ColorRef color) {
  return std::make_shared<const Gradient>(std::vector<GradientStop>{{std::move(color), 0}});
}

ColorRef Gradient::interpolatedColorAtLocation(double location) const {
  if (stops_.empty()) return nullptr;
  if (location <= stops_.front().location || stops_.size() == 1) return stops_.front().color;
  // With stops at 0, 0.25 and 1, location 0.4 falls in the second pair and blends (0.4 - 0.25) /
  // 0.75 = 0.2 of the way.
  for (size_t k = 1; k < stops_.size(); ++k) {
    const GradientStop& a = stops_[k - 1];
    const GradientStop& b = stops_[k];
    if (location <= b.location) {
      const double span = b.location - a.location;
      if (!(span > 0)) return b.color;
      if (!a.color) return b.color;
      return a.color->blendedColorWithFraction((location - a.location) / span, b.color);
    }
  }
  return stops_.back().color;
}

}  // namespace zelo
