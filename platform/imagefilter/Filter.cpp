#include "platform/imagefilter/Filter.h"

#include <array>
#include <cmath>

#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

AttributeDict numericAttribute(double min, double sliderMin, double sliderMax, double def, double identity,
                               const std::string& displayName, const char* type) {
  return {{kAttributeMin, min},
          {kAttributeSliderMin, sliderMin},
          {kAttributeSliderMax, sliderMax},
          {kAttributeDefault, def},
          {kAttributeIdentity, identity},
          {kAttributeDisplayName, displayName},
          {kAttributeType, std::string(type)}};
}

void Filter::setValue(const std::string& key, FilterValue value) {
  if (std::holds_alternative<std::monostate>(value))
    inputs_.erase(key);
  else
    inputs_[key] = std::move(value);
}

const FilterValue& Filter::value(const std::string& key) const {
  static const FilterValue kUnset;
  auto it = inputs_.find(key);
  return it == inputs_.end() ? kUnset : it->second;
}

Image Filter::imageValue(const std::string& key) const {
  if (auto* image = std::get_if<Image>(&value(key))) return *image;
  return {};
}

std::optional<double> Filter::numberValue(const std::string& key) const {
  if (auto* d = std::get_if<double>(&value(key))) return *d;
  return std::nullopt;
}

Attributes Filter::attributes() const {
  Attributes all = customAttributes();
  AttributeDict cls;
  for (auto& [k, v] : classAttributes_) cls[k] = v;
  all[""] = cls;  // the class attributes sit under the empty key
  return all;
}

void Filter::setDefaults() {
  for (auto& [key, dict] : customAttributes()) {
    auto it = dict.find(kAttributeDefault);
    if (it == dict.end()) continue;
    if (auto* d = std::get_if<double>(&it->second))
      setValue(key, *d);
    else if (auto* c = std::get_if<Colour>(&it->second))
      setValue(key, *c);
    else if (auto* s = std::get_if<std::string>(&it->second))
      setValue(key, *s);
  }
}

namespace {

struct Entry {
  FilterConstructor constructor;
  std::map<std::string, AttributeValue> classAttributes;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

Registry& registry();

// "CISourceOverCompositing": inputImage over inputBackgroundImage.
class SourceOverFilter : public Filter {
 public:
  Image outputImage() override {
    Image top = imageValue("inputImage"), bottom = imageValue("inputBackgroundImage");
    if (!top || !bottom) return top ? top : bottom;
    return top.composited(bottom);
  }
};

// "CICrop": inputImage cropped to inputRectangle (x, y, width, height).
class CropFilter : public Filter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    auto* r = std::get_if<Vec>(&value("inputRectangle"));
    if (!in || !r || r->v.size() != 4) return in;
    return in.cropped({r->v[0], r->v[1], r->v[2], r->v[3]});
  }
};

// Kernels of the built-in filters below. Colours arrive straight (not
// premultiplied), as filter colour inputs are; the results are premultiplied.
const char* const kBuiltinFilterLibrary = R"(
vec4 zf_premultiplied(vec4 c) { return vec4(c.rgb * c.a, c.a); }
kernel vec4 zf_radialGradient(vec2 centre, float radius0, float radius1, vec4 colour0, vec4 colour1) {
  float d = distance(destCoord(), centre);
  float t = radius1 == radius0 ? step(radius0, d) : clamp((d - radius0) / (radius1 - radius0), 0.0, 1.0);
  return mix(zf_premultiplied(colour0), zf_premultiplied(colour1), t);
}
kernel vec4 zf_smoothLinearGradient(vec2 point0, vec2 point1, vec4 colour0, vec4 colour1) {
  vec2 d = point1 - point0;
  float len2 = dot(d, d);
  float t = len2 > 0.0 ? clamp(dot(destCoord() - point0, d) / len2, 0.0, 1.0) : 0.0;
  return mix(zf_premultiplied(colour0), zf_premultiplied(colour1), smoothstep(0.0, 1.0, t));
}
// m[0], m[1], m[2] hold the rows of the map from the destination to the source.
warp_kernel vec2 zf_perspective(mat4 m) {
  vec3 p = vec3(destCoord(), 1.0);
  vec3 q = vec3(dot(m[0].xyz, p), dot(m[1].xyz, p), dot(m[2].xyz, p));
  // Behind the horizon nothing maps: sample far outside every image.
  return q.z > 0.0 ? q.xy / q.z : vec2(-1.0e30);
}
)";

enum class FilterKernel { RadialGradient, SmoothLinearGradient, Perspective };

std::shared_ptr<const Kernel> filterKernel(FilterKernel which) {
  static std::mutex mutex;
  static std::shared_ptr<Kernel> kernels[3];
  static const char* const kNames[3] = {"zf_radialGradient", "zf_smoothLinearGradient", "zf_perspective"};
  int i = int(which);
  std::lock_guard lock(mutex);
  if (!kernels[i]) {
    std::string error;
    kernels[i] = Kernel::fromLibrary(kBuiltinFilterLibrary, kNames[i], &error);
    if (!kernels[i]) logLine("imagefilter: built-in kernel '%s' failed: %s", kNames[i], error.c_str());
  }
  return kernels[i];
}

const Vec* vecInput(const Filter& f, const char* key, std::size_t size) {
  auto* v = std::get_if<Vec>(&f.value(key));
  return v && v->v.size() == size ? v : nullptr;
}

std::array<double, 2> pointInput(const Filter& f, const char* key, std::array<double, 2> fallback) {
  const Vec* v = vecInput(f, key, 2);
  return v ? std::array<double, 2>{v->v[0], v->v[1]} : fallback;
}

Colour colourInput(const Filter& f, const char* key, Colour fallback) {
  auto* c = std::get_if<Colour>(&f.value(key));
  return c ? *c : fallback;
}

constexpr Colour kOpaqueWhite{1, 1, 1, 1}, kOpaqueBlack{0, 0, 0, 1};

// "CIRadialGradient": inputColor0 within inputRadius0 of inputCenter,
// inputColor1 beyond inputRadius1, linear between; infinite.
class RadialGradientFilter : public Filter {
 public:
  Image outputImage() override {
    auto k = filterKernel(FilterKernel::RadialGradient);
    if (!k) return {};
    auto c = pointInput(*this, "inputCenter", {150, 150});
    return k->apply(
        Rect::infinite(), nullptr,
        {Vec{float(c[0]), float(c[1])}, float(numberValue("inputRadius0").value_or(5)),
         float(numberValue("inputRadius1").value_or(100)), colourInput(*this, "inputColor0", kOpaqueWhite),
         colourInput(*this, "inputColor1", kOpaqueBlack)});
  }
};

// "CISmoothLinearGradient": inputColor0 before inputPoint0, inputColor1
// past inputPoint1, an S-curve between; infinite. Equal points: inputColor0.
class SmoothLinearGradientFilter : public Filter {
 public:
  Image outputImage() override {
    auto k = filterKernel(FilterKernel::SmoothLinearGradient);
    if (!k) return {};
    auto p0 = pointInput(*this, "inputPoint0", {0, 0}), p1 = pointInput(*this, "inputPoint1", {200, 200});
    return k->apply(
        Rect::infinite(), nullptr,
        {Vec{float(p0[0]), float(p0[1])}, Vec{float(p1[0]), float(p1[1])},
         colourInput(*this, "inputColor0", kOpaqueWhite), colourInput(*this, "inputColor1", kOpaqueBlack)});
  }
};

// "CIPerspectiveTransformWithExtent": maps the rectangle inputExtent of the
// image onto the four corners (x, y vectors); a corner left unset stays where
// it is. A parallelogram is an affine transform of the image; any other
// quadrilateral is warped.
class PerspectiveFilter : public Filter {
 public:
  using Mat3 = std::array<double, 9>;  // row major

  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    Rect e = in.extent();
    if (const Vec* v = vecInput(*this, "inputExtent", 4)) e = {v->v[0], v->v[1], v->v[2], v->v[3]};
    if (e.isEmpty() || e.isInfinite()) return in;
    auto bl = pointInput(*this, "inputBottomLeft", {e.x, e.y});
    auto br = pointInput(*this, "inputBottomRight", {e.maxX(), e.y});
    auto tl = pointInput(*this, "inputTopLeft", {e.x, e.maxY()});
    auto tr = pointInput(*this, "inputTopRight", {e.maxX(), e.maxY()});
    // The unit square onto the corners: (0,0) bl, (1,0) br, (1,1) tr, (0,1) tl.
    double dx1 = br[0] - tr[0], dx2 = tl[0] - tr[0], dx3 = bl[0] - br[0] + tr[0] - tl[0];
    double dy1 = br[1] - tr[1], dy2 = tl[1] - tr[1], dy3 = bl[1] - br[1] + tr[1] - tl[1];
    double g = 0, h = 0;
    if (dx3 != 0 || dy3 != 0) {
      double det = dx1 * dy2 - dx2 * dy1;
      if (det == 0) return Image::empty();
      g = (dx3 * dy2 - dx2 * dy3) / det;
      h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    Mat3 square{br[0] - bl[0] + g * br[0],
                tl[0] - bl[0] + h * tl[0],
                bl[0],
                br[1] - bl[1] + g * br[1],
                tl[1] - bl[1] + h * tl[1],
                bl[1],
                g,
                h,
                1};
    // The source rectangle onto the unit square, then onto the corners.
    Mat3 toUnit{1 / e.width, 0, -e.x / e.width, 0, 1 / e.height, -e.y / e.height, 0, 0, 1};
    Mat3 forward = multiply(square, toUnit);
    if (g == 0 && h == 0)
      return in.transformed({forward[0], forward[3], forward[1], forward[4], forward[2], forward[5]});
    auto inverse = inverted(forward);
    auto k = filterKernel(FilterKernel::Perspective);
    if (!inverse || !k) return k ? Image::empty() : Image();
    Rect out = boundsOf({bl, br, tl, tr});
    Rect source = in.extent();
    Mat3 back = *inverse;
    RoiCallback roi = [back, source](int, const Rect& dest) {
      std::array<std::array<double, 2>, 4> mapped;
      const std::array<std::array<double, 2>, 4> corners{
          {{dest.x, dest.y}, {dest.maxX(), dest.y}, {dest.x, dest.maxY()}, {dest.maxX(), dest.maxY()}}};
      for (std::size_t i = 0; i < 4; ++i) {
        double x = corners[i][0], y = corners[i][1], w = back[6] * x + back[7] * y + back[8];
        if (!(w > 0)) return source;  // the region reaches past the horizon
        mapped[i] = {(back[0] * x + back[1] * y + back[2]) / w, (back[3] * x + back[4] * y + back[5]) / w};
      }
      Rect r = boundsOf(mapped);
      // A pixel more on each side for the linear sampling at the edge.
      return Rect{r.x - 1, r.y - 1, r.width + 2, r.height + 2}.intersect(source);
    };
    std::vector<float> m(16, 0.0f);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        m[std::size_t(row * 4 + col)] = float(back[std::size_t(row * 3 + col)]);
    return k->applyWarp(out, roi, in, {Vec(m)});
  }

 private:
  static Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          r[std::size_t(i * 3 + j)] += a[std::size_t(i * 3 + k)] * b[std::size_t(k * 3 + j)];
    return r;
  }
  static std::optional<Mat3> inverted(const Mat3& m) {
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    double det = a * A + b * B + c * C;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    Mat3 r{A, -(b * i - c * h), b * f - c * e, B, a * i - c * g, -(a * f - c * d),
           C, -(a * h - b * g), a * e - b * d};
    for (double& x : r) x /= det;
    return r;
  }
  static Rect boundsOf(const std::array<std::array<double, 2>, 4>& corners) {
    double x0 = corners[0][0], x1 = x0, y0 = corners[0][1], y1 = y0;
    for (auto& c : corners) {
      x0 = std::min(x0, c[0]), x1 = std::max(x1, c[0]);
      y0 = std::min(y0, c[1]), y1 = std::max(y1, c[1]);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }
};

// "CIColorMatchingWorkingToSRGB" / "CIColorMatchingSRGBToWorking".
class MatchFilter : public Filter {
 public:
  MatchFilter(ColourSpace from, ColourSpace to) : from_(from), to_(to) {}
  Image outputImage() override { return imageValue("inputImage").colourMatched(from_, to_); }

 private:
  ColourSpace from_, to_;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry();  // lives as long as the process: filters may outlive static destruction
    auto builtin = [&](const char* name, FilterConstructor c) {
      reg->entries[name] =
          Entry{std::move(c),
                {{kAttributeFilterDisplayName, std::string(name)},
                 {kAttributeFilterCategories, std::vector<std::string>{"CICategoryBuiltIn"}}}};
    };
    builtin("CISourceOverCompositing",
            [](const std::string&) { return std::make_shared<SourceOverFilter>(); });
    builtin("CICrop", [](const std::string&) { return std::make_shared<CropFilter>(); });
    builtin("CIPerspectiveTransformWithExtent",
            [](const std::string&) { return std::make_shared<PerspectiveFilter>(); });
    builtin("CIRadialGradient", [](const std::string&) { return std::make_shared<RadialGradientFilter>(); });
    builtin("CISmoothLinearGradient",
            [](const std::string&) { return std::make_shared<SmoothLinearGradientFilter>(); });
    builtin("CIColorMatchingWorkingToSRGB", [](const std::string&) {
      return std::make_shared<MatchFilter>(ColourSpace::Working, ColourSpace::SRGB);
    });
    builtin("CIColorMatchingSRGBToWorking", [](const std::string&) {
      return std::make_shared<MatchFilter>(ColourSpace::SRGB, ColourSpace::Working);
    });
    return reg;
  }();
  return *r;
}

}  // namespace

void FilterRegistry::registerFilterName(const std::string& name, FilterConstructor constructor,
                                        std::map<std::string, AttributeValue> classAttributes) {
  if (name.empty() || !constructor) {
    logLine("imagefilter: registration without a name or constructor ignored");
    return;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries[name] = Entry{std::move(constructor), std::move(classAttributes)};
}

FilterRef FilterRegistry::filterWithName(const std::string& name) {
  Entry entry;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(name);
    if (it == r.entries.end()) return nullptr;
    entry = it->second;
  }
  // The constructor runs unlocked: it may load kernels or ask the registry.
  FilterRef f = entry.constructor(name);
  if (f) {
    f->name_ = name;
    f->classAttributes_ = entry.classAttributes;
  }
  return f;
}

std::vector<std::string> FilterRegistry::filterNames() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (auto& [k, v] : r.entries) names.push_back(k);
  return names;
}

std::optional<std::map<std::string, AttributeValue>> FilterRegistry::classAttributes(
    const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return std::nullopt;
  return it->second.classAttributes;
}

}  // namespace zelo::ifx
