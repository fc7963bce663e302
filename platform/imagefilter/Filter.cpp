/*
 * Stores a filter's inputs by key, builds lazy output images from them, and makes filters by name
 * from a registry that lasts as long as the process. A caller asks the registry for a filter,
 * optionally applies its defaults, sets inputs, then asks for the output image; a built-in filter
 * reads its inputs at that moment, so later changes need a new request. The built-ins that compute
 * colours or a warp take their kernel from one shared source text, compiled on first use and
 * shared between filters. Missing or mistyped inputs fall back to a default, to the unchanged
 * picture or to a null image, depending on the filter. One lock guards the registry entries and
 * another the kernel table, while a filter's own inputs have no lock.
 */
#include "platform/imagefilter/Filter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

// The numbers go in as doubles, the form in which setDefaults() finds a numeric default. The type
// text is copied into a string, so the dictionary does not depend on the caller's pointer.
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

// Setting std::monostate removes the key, so inputs_ never holds an empty value and "unset" has a
// single form. Keys are not checked against customAttributes(): an unknown one is stored and
// simply not read.
void Filter::setValue(const std::string& key, FilterValue value) {
  if (std::holds_alternative<std::monostate>(value))
    inputs_.erase(key);
  else
    inputs_[key] = std::move(value);
}

// Looks up without inserting, so reading an unset key leaves inputs_ as it was. The result is a
// reference into the map, good only until that key is set again or erased; copy it if it must last
// longer.
const FilterValue& Filter::value(const std::string& key) const {
  // Static because the function returns a reference: a local value would be gone on return.
  static const FilterValue kUnset;
  auto it = inputs_.find(key);
  return it == inputs_.end() ? kUnset : it->second;
}

Image Filter::imageValue(const std::string& key) const {
  if (auto* image = std::get_if<Image>(&value(key))) return *image;
  return {};
}

// No conversion takes place: a string "5" under the key gives nullopt, just as an unset key does.
std::optional<double> Filter::numberValue(const std::string& key) const {
  if (auto* d = std::get_if<double>(&value(key))) return *d;
  return std::nullopt;
}

// The class attributes are written last, so an entry that customAttributes() itself puts under the
// empty key is replaced.
Attributes Filter::attributes() const {
  Attributes all = customAttributes();
  AttributeDict cls;
  for (auto& [k, v] : classAttributes_) cls[k] = v;
  all[""] = cls;  // the class attributes sit under the empty key
  return all;
}

// Defaults go through setValue() and overwrite whatever the key held, so call this before setting
// inputs of your own. An input whose dictionary has no default keeps its present value.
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

// What one name stands for. filterWithName() copies it whole, so that it can be used after the
// lock is released.
struct Entry {
  FilterConstructor constructor;
  std::map<std::string, AttributeValue> classAttributes;
};

// The mutex must be held for any access to entries once registry() has returned. The map is
// ordered, which is why filterNames() comes out sorted.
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
    // With one picture missing the other passes through alone; with both missing the result is
    // null.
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
    // A rectangle that is unset, not a vector or not of four numbers leaves the picture uncropped
    // rather than giving none.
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
// m[0], m[1], m[2] hold the rows of a colour matrix; premultiplied colours
// take it as they are, since it is linear.
color_kernel vec4 zf_colourMatrix(Sample s, mat4 m) {
  return vec4(dot(m[0].xyz, s.rgb), dot(m[1].xyz, s.rgb), dot(m[2].xyz, s.rgb), s.a);
}
// Turned by `angle` radians about the grey axis (Rodrigues' rotation).
color_kernel vec4 zf_hueAdjust(Sample s, float angle) {
  vec3 k = vec3(0.5773502691896258);
  vec3 c = s.rgb;
  return vec4(c * cos(angle) + cross(k, c) * sin(angle) + k * dot(k, c) * (1.0 - cos(angle)), s.a);
}
color_kernel vec4 zf_colourControls(Sample s, float saturation, float brightness, float contrast) {
  if (s.a <= 0.0) return vec4(0.0);
  vec3 c = s.rgb / s.a;
  c = mix(vec3(dot(c, vec3(0.2126, 0.7152, 0.0722))), c, saturation) + brightness;
  c = (c - 0.5) * contrast + 0.5;
  return vec4(c * s.a, s.a);
}
// The cube is laid out as n slices of n x n side by side (x = red + n x
// blue, y = green); between two blue slices the two bilinear samples mix.
kernel vec4 zf_colourCube(Sampler src, Sampler cube, float n) {
  vec4 s = sampleImage(src, destCoord());
  if (s.a <= 0.0) return vec4(0.0);
  vec3 c = clamp(s.rgb / s.a, 0.0, 1.0) * (n - 1.0);
  float b0 = floor(c.b);
  float b1 = min(b0 + 1.0, n - 1.0);
  vec2 rg = c.rg + 0.5;
  vec4 m = mix(sampleImage(cube, vec2(rg.x + b0 * n, rg.y)), sampleImage(cube, vec2(rg.x + b1 * n, rg.y)),
               c.b - b0);
  float a = m.a * s.a;
  return vec4(m.rgb * a, a);
}
// m[0], m[1], m[2] hold the rows of the map from the destination to the source.
warp_kernel vec2 zf_perspective(mat4 m) {
  vec3 p = vec3(destCoord(), 1.0);
  vec3 q = vec3(dot(m[0].xyz, p), dot(m[1].xyz, p), dot(m[2].xyz, p));
  // Behind the horizon nothing maps: sample far outside every image.
  return q.z > 0.0 ? q.xy / q.z : vec2(-1.0e30);
}
)";

// The values index the tables in filterKernel(), so their order must match kNames there, and a new
// kernel needs both tables enlarged. ColourCube, for instance, is 6 and picks "zf_colourCube".
enum class FilterKernel {
  RadialGradient,
  SmoothLinearGradient,
  Perspective,
  ColourMatrix,
  ColourControls,
  HueAdjust,
  ColourCube
};

// Builds the kernel on its first request and hands out the same one afterwards. The lock is held
// while compiling, so two threads cannot build the same kernel twice, though a request for another
// kernel waits too. A failed build leaves the slot null: the caller gets null, and the next
// request tries, and logs, again.
std::shared_ptr<const Kernel> filterKernel(FilterKernel which) {
  static std::mutex mutex;
  static std::shared_ptr<Kernel> kernels[7];
  static const char* const kNames[7] = {"zf_radialGradient", "zf_smoothLinearGradient", "zf_perspective",
                                        "zf_colourMatrix",   "zf_colourControls",       "zf_hueAdjust",
                                        "zf_colourCube"};
  int i = int(which);
  std::lock_guard lock(mutex);
  if (!kernels[i]) {
    std::string error;
    kernels[i] = Kernel::fromLibrary(kBuiltinFilterLibrary, kNames[i], &error);
    if (!kernels[i]) logLine("imagefilter: built-in kernel '%s' failed: %s", kNames[i], error.c_str());
  }
  return kernels[i];
}

// Gives null for an unset input, another type or the wrong number of components, so callers may
// index up to size without further checks. The pointer leads into the filter's own inputs and
// lasts only until that key changes.
const Vec* vecInput(const Filter& f, const char* key, std::size_t size) {
  auto* v = std::get_if<Vec>(&f.value(key));
  return v && v->v.size() == size ? v : nullptr;
}

// A vector of the wrong length counts as unset. The components are widened to double for the
// geometry that follows.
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
  // Uses no image, so there is no region to ask for and the callback is null. With the default
  // radii 5 and 100, a point 52.5 away from the centre has t = (52.5 - 5) / 95 = 0.5, an even mix
  // of the two colours. Equal radii make the kernel switch to a hard edge instead of dividing by
  // zero.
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
  // The kernel projects each point onto the line from inputPoint0 to inputPoint1. With the default
  // points (0, 0) and (200, 200), the point (50, 50) gives t = 20000 / 80000 = 0.25, which the
  // S-curve turns into 0.15625.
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

  // Works out the matrix that carries source points to the corners, then either hands it to the
  // image as an affine transform or inverts it, since a warp kernel asks for each destination
  // point where to read in the source.
  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    Rect e = in.extent();
    if (const Vec* v = vecInput(*this, "inputExtent", 4)) e = {v->v[0], v->v[1], v->v[2], v->v[3]};
    // The extent's width and height are divisors below, and an infinite rectangle has no corners
    // to move, so both cases return the picture as it is.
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
      // The edges meeting at the top right corner are parallel, so br, tr and tl lie on one line
      // and the system for g and h has no unique solution.
      if (det == 0) return Image::empty();
      g = (dx3 * dy2 - dx2 * dy3) / det;
      h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    // For the corners bl (0, 0), br (4, 0), tr (3, 2), tl (1, 2): dx3 = -2, dy3 = 0, det = -4, so
    // g = 0 and h = 1. The rows become (4, 2, 0), (0, 4, 0), (0, 1, 1). The unit corner (1, 1)
    // maps to (6, 4, 2), and dividing by the last number gives (3, 2), which is tr.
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
    // The right-hand matrix acts first: picture coordinates become 0..1 within the extent, then
    // land on the corners. Swapping the two would give a different map.
    Mat3 forward = multiply(square, toUnit);
    // The last row is then (0, 0, 1), so the six remaining numbers are enough. They are passed
    // column by column, x axis, y axis, then offset, whereas forward is stored by rows.
    if (g == 0 && h == 0)
      return in.transformed({forward[0], forward[3], forward[1], forward[4], forward[2], forward[5]});
    auto inverse = inverted(forward);
    auto k = filterKernel(FilterKernel::Perspective);
    // A flat quadrilateral gives an empty image, while a kernel that could not be built gives a
    // null one, as in the other filters.
    if (!inverse || !k) return k ? Image::empty() : Image();
    Rect out = boundsOf({bl, br, tl, tr});
    Rect source = in.extent();
    Mat3 back = *inverse;
    // Tells which part of the source a destination region needs, by mapping its four corners back.
    // While w is positive at all four it is positive across the whole region, and straight lines
    // stay straight, so the box around the mapped corners covers every point between them. The
    // matrix and extent are captured by value because the image is lazy and the callback may run
    // after outputImage() has returned.
    RoiCallback roi = [back, source](int, const Rect& dest) {
      std::array<std::array<double, 2>, 4> mapped;
      const std::array<std::array<double, 2>, 4> corners{
          {{dest.x, dest.y}, {dest.maxX(), dest.y}, {dest.x, dest.maxY()}, {dest.maxX(), dest.maxY()}}};
      for (std::size_t i = 0; i < 4; ++i) {
        double x = corners[i][0], y = corners[i][1], w = back[6] * x + back[7] * y + back[8];
        // Written as a negation so that a NaN also ends here. Past the horizon the mapped corners
        // no longer bound the region, so the whole source is requested.
        if (!(w > 0)) return source;  // the region reaches past the horizon
        mapped[i] = {(back[0] * x + back[1] * y + back[2]) / w, (back[3] * x + back[4] * y + back[5]) / w};
      }
      Rect r = boundsOf(mapped);
      // A pixel more on each side for the linear sampling at the edge.
      return Rect{r.x - 1, r.y - 1, r.width + 2, r.height + 2}.intersect(source);
    };
    // The kernel reads m[0], m[1] and m[2] as rows, each being four consecutive floats, so a row
    // starts every 4 places and its fourth float stays 0. For example back[5], row 1 and column 2,
    // goes to m[6].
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
  // Inverts by cofactors. Gives nullopt when the determinant is zero or not finite, which covers
  // NaN corners too.
  static std::optional<Mat3> inverted(const Mat3& m) {
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    double det = a * A + b * B + c * C;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    Mat3 r{A, -(b * i - c * h), b * f - c * e, B, a * i - c * g, -(a * f - c * d),
           C, -(a * h - b * g), a * e - b * d};
    // The division matters beyond scale: a projective map ignores a common factor, but the kernel
    // and the region callback both test the sign of the third coordinate. Left undivided, a
    // negative determinant would put the whole picture behind the horizon.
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

using Matrix3 = std::array<double, 9>;  // row major

// Row-major product a x b; applied to a colour, b acts first.
Matrix3 times(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        r[std::size_t(i * 3 + j)] += a[std::size_t(i * 3 + k)] * b[std::size_t(k * 3 + j)];
  return r;
}

// Cofactor inverse; nullopt for a determinant that is zero or not finite.
std::optional<Matrix3> inverse(const Matrix3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  Matrix3 r{A, -(b * i - c * h), b * f - c * e, B, a * i - c * g, -(a * f - c * d),
            C, -(a * h - b * g), a * e - b * d};
  for (double& x : r) x /= det;
  return r;
}

// The picture through a colour matrix; the picture itself for the identity.
Image throughMatrix(const Image& in, const Matrix3& m) {
  // The comparison is exact, so a matrix that is only nearly the identity after rounding still
  // goes through the kernel.
  if (m == Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}) return in;
  auto k = filterKernel(FilterKernel::ColourMatrix);
  if (!k) return {};
  // Same layout as the kernel expects elsewhere: four floats a row, the fourth unused. Alpha is
  // carried over by the kernel and not by the matrix.
  std::vector<float> v(16, 0.0f);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) v[std::size_t(row * 4 + col)] = float(m[std::size_t(row * 3 + col)]);
  return k->apply(in.extent(), {sampler(in), Vec(v)});
}

// "CIHueAdjust": the hue turned by inputAngle radians about the grey axis.
class HueAdjustFilter : public Filter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    const double a = numberValue("inputAngle").value_or(0);
    // An angle that is NaN or infinite leaves the picture unchanged, since its sine and cosine
    // would spoil every pixel. A full turn is not recognised as zero and still runs the kernel.
    if (a == 0 || !std::isfinite(a)) return in;
    auto k = filterKernel(FilterKernel::HueAdjust);
    if (!k) return {};
    return k->apply(in.extent(), {sampler(in), float(a)});
  }
};

// "CIColorControls": saturation about the luma, brightness added, contrast
// about mid-grey; 1, 0 and 1 change nothing.
class ColorControlsFilter : public Filter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    const double saturation = numberValue("inputSaturation").value_or(1);
    const double brightness = numberValue("inputBrightness").value_or(0);
    const double contrast = numberValue("inputContrast").value_or(1);
    if (saturation == 1 && brightness == 0 && contrast == 1) return in;
    auto k = filterKernel(FilterKernel::ColourControls);
    if (!k) return {};
    // The kernel divides by alpha first, because adding brightness and pivoting contrast about 0.5
    // are only right on straight colours. Brightness comes before contrast and is scaled by it: a
    // grey of 0.5 with brightness 0.1 and contrast 2 becomes 0.6, then (0.6 - 0.5) x 2 + 0.5 =
    // 0.7.
    return k->apply(in.extent(), {sampler(in), float(saturation), float(brightness), float(contrast)});
  }
};

// "CITemperatureAndTint": adapts the picture from the white point of
// inputNeutral (kelvin, tint) to that of inputTargetNeutral, by the Bradford
// transform in the working space (linear, sRGB primaries). A tint moves the
// white point off the daylight locus, positive towards magenta.
class TemperatureAndTintFilter : public Filter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    auto neutral = pointInput(*this, "inputNeutral", {6500, 0});
    auto target = pointInput(*this, "inputTargetNeutral", {6500, 0});
    if (neutral == target) return in;
    const auto from = whitePoint(neutral), to = whitePoint(target);
    // A white point that cannot be computed leaves the picture unchanged.
    if (!from || !to) return in;
    // Linear RGB with sRGB primaries to CIE XYZ, by rows. Together with the Bradford matrix it
    // fixes the space the scaling happens in; both inverses are computed from these tables, so
    // each pair stays consistent.
    static const Matrix3 kToXYZ{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                0.0721750, 0.0193339, 0.1191920, 0.9503041};
    static const Matrix3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    auto fromXYZ = inverse(kToXYZ), fromCone = inverse(kBradford);
    if (!fromXYZ || !fromCone) return in;
    auto cone = [](const Matrix3& m, const std::array<double, 3>& xyz) {
      return std::array<double, 3>{m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2],
                                   m[3] * xyz[0] + m[4] * xyz[1] + m[5] * xyz[2],
                                   m[6] * xyz[0] + m[7] * xyz[1] + m[8] * xyz[2]};
    };
    auto a = cone(kBradford, *from), b = cone(kBradford, *to);
    // In cone space the adaptation is one factor for each channel, target over neutral, so a
    // colour equal to the neutral white lands exactly on the target white.
    const Matrix3 scale{b[0] / a[0], 0, 0, 0, b[1] / a[1], 0, 0, 0, b[2] / a[2]};
    // Read from right to left: RGB to XYZ, to cones, scale, back to XYZ, back to RGB. Folding it
    // all into one matrix leaves a single kernel pass per picture.
    return throughMatrix(in, times(*fromXYZ, times(*fromCone, times(scale, times(kBradford, kToXYZ)))));
  }

 private:
  // XYZ (Y = 1) of a correlated colour temperature with a tint.
  static std::optional<std::array<double, 3>> whitePoint(std::array<double, 2> neutral) {
    if (!std::isfinite(neutral[0]) || !std::isfinite(neutral[1])) return std::nullopt;
    // Holds the temperature to the range the cubic fits are meant for: 1000 is treated as 1667.
    // The finite check comes first, so an infinite temperature is refused rather than clamped.
    const double t = std::clamp(neutral[0], 1667.0, 25000.0);
    auto onLocus = [](double k) {
      // The daylight locus in CIE 1960 (u, v), by Kang et al.'s cubic fits.
      const double k2 = k * k, k3 = k2 * k;
      // Chromaticity x from powers of 1/k, then y from x, in pieces that split at 2222 and 4000.
      // For k = 6500 this gives x of about 0.3135 and y of about 0.3237.
      const double x = k <= 4000 ? -0.2661239e9 / k3 - 0.2343589e6 / k2 + 0.8776956e3 / k + 0.179910
                                 : -3.0258469e9 / k3 + 2.1070379e6 / k2 + 0.2226347e3 / k + 0.240390;
      const double x2 = x * x, x3 = x2 * x;
      const double y = k <= 2222   ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
                       : k <= 4000 ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                                   : 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
      // Converts CIE 1931 (x, y) to CIE 1960 (u, v), where the tint offset is measured.
      const double d = -2 * x + 12 * y + 3;
      return std::array<double, 2>{4 * x / d, 6 * y / d};
    };
    auto uv = onLocus(t), before = onLocus(t - 1), after = onLocus(t + 1);
    // The normal to the locus on its magenta side (towards lower v).
    double nu = after[1] - before[1], nv = before[0] - after[0];
    const double len = std::hypot(nu, nv);
    if (len > 0) nu /= len, nv /= len;
    // A normal has two directions; this picks the one with falling v, so a positive tint has the
    // same sense at every temperature.
    if (nv > 0) nu = -nu, nv = -nv;
    constexpr double kUvPerTint = 1.0 / 6000;
    // Moves along the unit normal in proportion to the tint: 60 shifts the point by 60 / 6000 =
    // 0.01 in (u, v).
    const double u = uv[0] + nu * neutral[1] * kUvPerTint, v = uv[1] + nv * neutral[1] * kUvPerTint;
    // The inverse of the conversion in onLocus, back to (x, y).
    const double d = 2 * u - 8 * v + 4;
    const double x = 3 * u / d, y = 2 * v / d;
    // An extreme tint can push y to zero or below, and y is the divisor in the next step. The
    // negated test catches NaN as well.
    if (!(y > 0)) return std::nullopt;
    return std::array<double, 3>{x / y, 1, (1 - x - y) / y};
  }
};

// "CIColorCube": each colour looked up in a cube of inputCubeDimension (n,
// 2..128) samples a side; inputCubeData holds n^3 samples of four floats
// (red, green, blue, alpha), red changing fastest, then green, then blue.
// Without data the picture passes unchanged (the identity cube); data of the
// wrong size gives no image.
class ColorCubeFilter : public Filter {
 public:
  static constexpr int kMaxDimension = 128;

  Attributes customAttributes() const override {
    return {
        {"inputCubeDimension", numericAttribute(2, 2, 64, 2, 2, "Cube Dimension", "CIAttributeTypeCount")}};
  }

  Image outputImage() override {
    Image in = imageValue("inputImage");
    if (!in) return {};
    const auto* data = std::get_if<Bytes>(&value("inputCubeData"));
    if (!data) return in;
    const double d = numberValue("inputCubeDimension").value_or(2);
    // The negated range test rejects NaN, and the floor test rejects fractions such as 2.5, so the
    // conversion to int below is exact.
    if (!(d >= 2 && d <= kMaxDimension) || d != std::floor(d)) return {};
    const int n = int(d);
    const std::size_t samples = std::size_t(n) * n * n;
    // Sixteen bytes are four 32-bit floats: n = 2 needs 8 samples, 128 bytes. The largest cube, n
    // = 128, has 2097152 samples and 33554432 bytes.
    if (data->size() != samples * 16) return {};
    // The cube image is kept between calls and rebuilt only when the dimension or the bytes
    // differ. The test compares contents, so setting equal data again costs a comparison but no
    // rebuild.
    if (!cube_ || cubeDimension_ != n || !held_ || *held_ != *data) {
      // Slices side by side: memory row (n - 1 - green) holds y = green.
      held_ = std::make_shared<Bytes>(*data);
      // A fresh table for each rebuild, so an image made earlier from the old cube does not have
      // its pixels changed underneath it.
      auto table = std::make_shared<std::vector<float>>(samples * 4);
      const float* src = reinterpret_cast<const float*>(held_->data());
      for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
          for (int r = 0; r < n; ++r) {
            const std::size_t from = (std::size_t(r) + std::size_t(n) * g + std::size_t(n) * n * b) * 4;
            // The table is n x n wide and n high, with its first row in memory at the top, hence
            // the flipped green. For n = 2 and red 1, green 0, blue 1, the sample comes from float
            // (1 + 0 + 4) x 4 = 20 and goes to (4 + 1 + 2) x 4 = 28: second row, last column.
            const std::size_t to = (std::size_t(n - 1 - g) * n * n + std::size_t(r) + std::size_t(n) * b) * 4;
            for (int c = 0; c < 4; ++c) (*table)[to + std::size_t(c)] = src[from + std::size_t(c)];
          }
      // The shared table is passed along with the raw pointer to its pixels, because the local
      // owner goes away at the end of this block.
      cube_ =
          Image::fromMemory(table->data(), n * n, n, std::size_t(n) * n * 16, MemoryFormat::RGBAF32, table);
      cubeDimension_ = n;
    }
    auto k = filterKernel(FilterKernel::ColourCube);
    if (!k || !cube_) return {};
    const Rect cubeExtent = cube_.extent();
    // Argument 1 is the cube. Where it is read depends on the pixel's colour and not its position,
    // so any destination needs all of it; the picture is read at the destination point itself.
    RoiCallback roi = [cubeExtent](int index, const Rect& dest) { return index == 1 ? cubeExtent : dest; };
    return k->apply(in.extent(), roi, {sampler(in), sampler(cube_), float(n)});
  }

 private:
  std::shared_ptr<Bytes> held_;  // the data the cube image was made from
  Image cube_;
  // Zero is below the smallest accepted dimension, so the first call with data builds the cube.
  int cubeDimension_ = 0;
};

// "CIColorMatchingWorkingToSRGB" / "CIColorMatchingSRGBToWorking".
class MatchFilter : public Filter {
 public:
  // One class serves both directions; the registered name decides which pair of spaces is passed
  // in.
  MatchFilter(ColourSpace from, ColourSpace to) : from_(from), to_(to) {}
  Image outputImage() override { return imageValue("inputImage").colourMatched(from_, to_); }

 private:
  ColourSpace from_, to_;
};

Registry& registry() {
  // Initialisation of a local static runs once, even with several threads arriving together, so
  // the built-ins are entered without the lock. They go straight into reg: calling
  // registerFilterName() here would enter registry() again during its own initialisation.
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
    builtin("CIColorCube", [](const std::string&) { return std::make_shared<ColorCubeFilter>(); });
    builtin("CIPerspectiveTransformWithExtent",
            [](const std::string&) { return std::make_shared<PerspectiveFilter>(); });
    builtin("CIRadialGradient", [](const std::string&) { return std::make_shared<RadialGradientFilter>(); });
    builtin("CIHueAdjust", [](const std::string&) { return std::make_shared<HueAdjustFilter>(); });
    builtin("CIColorControls", [](const std::string&) { return std::make_shared<ColorControlsFilter>(); });
    builtin("CITemperatureAndTint",
            [](const std::string&) { return std::make_shared<TemperatureAndTintFilter>(); });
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

// Filters already made keep the class attributes they were given; only later calls to
// filterWithName() see the new entry. A built-in name can be replaced in the same way.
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

// Every call makes a new filter through the constructor. Null means an unknown name or a
// constructor that declined.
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
    // Set only after the constructor returns, so name() and classAttributes() are still empty
    // inside it; a constructor that needs the name must use its argument.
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

// Returns a copy taken under the lock. An unknown name gives nullopt, whereas a name registered
// without attributes gives an empty map.
std::optional<std::map<std::string, AttributeValue>> FilterRegistry::classAttributes(
    const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return std::nullopt;
  return it->second.classAttributes;
}

}  // namespace zelo::ifx
