#pragma once
// Gradients and shadows as the themes hand them out: immutable, shared, and
// drawn by the Qt side (GraphicsContext.h).
#include <memory>
#include <vector>

#include "ui/toolkit/Color.h"

namespace zelo {

struct GradientStop {
  ColorRef color;
  double location = 0;  // 0..1
};

class Gradient {
 public:
  // Stops are kept in the order given; locations should rise.
  explicit Gradient(std::vector<GradientStop> stops) : stops_(std::move(stops)) {}
  // The first colour at 0, the last at 1.
  static std::shared_ptr<const Gradient> withColors(ColorRef first, ColorRef last);
  // One colour over the whole range.
  static std::shared_ptr<const Gradient> withColor(ColorRef color);

  const std::vector<GradientStop>& stops() const { return stops_; }
  int numberOfColorStops() const { return int(stops_.size()); }
  // The colour between the two stops around the location (calibrated RGB);
  // the end colours beyond the ends; none without stops.
  ColorRef interpolatedColorAtLocation(double location) const;

 private:
  std::vector<GradientStop> stops_;
};
using GradientRef = std::shared_ptr<const Gradient>;

// A drop shadow. Offsets follow the y-up convention of the design (a
// negative y falls below the shape); drawing flips it for top-down painters.
struct Shadow {
  ColorRef color;
  double blurRadius = 0;
  double offsetX = 0, offsetY = 0;
};
using ShadowRef = std::shared_ptr<const Shadow>;

inline ShadowRef MakeShadow(ColorRef color, double blurRadius, double offsetX, double offsetY) {
  return std::make_shared<const Shadow>(Shadow{std::move(color), blurRadius, offsetX, offsetY});
}

}  // namespace zelo
