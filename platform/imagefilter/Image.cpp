/*
 * Builds the recipe graph behind images and does the rectangle and transform arithmetic it needs;
 * no pixel is drawn here. Each operation wraps the current node in a new one, or copies it with a
 * field changed, so handles given out earlier are unaffected. Extents are worked out as the graph
 * is built, and properties are carried through crops, transforms and colour matching. Compositing
 * and colour matching go through built-in kernels, with shortcuts where a matching pass would
 * change nothing. A null image generally passes through as null, so a chain of calls needs a
 * single check at its end.
 */
#include "platform/imagefilter/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

namespace {
// With the size below, this spans -1e9 to 1e9 on both axes.
constexpr double kInfiniteOrigin = -1.0e9;  // GL cannot draw wider than this anyway
constexpr double kInfiniteSize = 2.0e9;
constexpr int kMaxImageDimension = 32768;
}  // namespace

Rect Rect::infinite() {
  return {kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize};
}
bool Rect::isInfinite() const {
  // Judged by size alone, wherever the origin lies; both sides must reach the limit.
  return width >= kInfiniteSize && height >= kInfiniteSize;
}

Rect Rect::intersect(const Rect& o) const {
  double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // Rectangles that merely touch do not meet: 0 to 10 and 10 to 20 give the empty rectangle.
  if (isEmpty() || o.isEmpty() || x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unite(const Rect& o) const {
  // An empty rectangle adds nothing, so its position must not stretch the union.
  if (isEmpty()) return o;
  if (o.isEmpty()) return *this;
  double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
  return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

Rect Rect::integral() const {
  if (isEmpty()) return {};
  // The tolerance keeps rounding noise from adding a pixel: a left edge of 2.9999999 becomes 3,
  // not 2, and a right edge of 10.0000001 becomes 10, not 11.
  double x0 = std::floor(x + 1e-6), y0 = std::floor(y + 1e-6);
  double x1 = std::ceil(maxX() - 1e-6), y1 = std::ceil(maxY() - 1e-6);
  return {x0, y0, x1 - x0, y1 - y0};
}

Affine Affine::then(const Affine& n) const {
  // Order matters: scaling by 2 and then moving by 3 takes x = 1 to 5, while moving first and then
  // scaling takes it to 8.
  return {n.a * a + n.c * b, n.b * a + n.d * b,          n.a * c + n.c * d,
          n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

std::optional<Affine> Affine::inverted() const {
  double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  Affine r{d / det, -b / det, -c / det, a / det, 0, 0};
  // The offset is undone through the inverted linear part: for a scale of 2 with tx = 6, r.a is
  // 0.5 and r.tx is -3.
  r.tx = -(r.a * tx + r.c * ty);
  r.ty = -(r.b * tx + r.d * ty);
  return r;
}

Rect Affine::apply(const Rect& r) const {
  if (r.isEmpty()) return {};
  // Returned unmapped, since a scale of 0.5 would otherwise shrink it below the size that
  // isInfinite() tests.
  if (r.isInfinite()) return r;
  // All four corners are mapped because a rotation can make any of them the extreme: a quarter
  // turn (a = 0, b = 1, c = -1, d = 0) of a 4 x 2 rectangle at the origin gives x from -2 to 0 and
  // y from 0 to 4.
  double xs[4] = {r.x, r.maxX(), r.x, r.maxX()}, ys[4] = {r.y, r.y, r.maxY(), r.maxY()};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int i = 0; i < 4; ++i) {
    double px = a * xs[i] + c * ys[i] + tx, py = b * xs[i] + d * ys[i] + ty;
    x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<double> numberProperty(const Properties& p, const std::string& key) {
  auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return double(*i);
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> integerProperty(const Properties& p, const std::string& key) {
  auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&it->second)) {
    // The bound stays below 2^63, as converting a double out of range is undefined. Fractions are
    // cut toward zero, so 2.9 reads as 2.
    if (std::isfinite(*d) && std::fabs(*d) < 9.0e18) return std::int64_t(*d);
  }
  return std::nullopt;
}

bool boolProperty(const Properties& p, const std::string& key) {
  // Read as an integer first, so a double of 0.5 counts as false, and so does a string.
  auto v = integerProperty(p, key);
  return v && *v != 0;
}

std::size_t bytesPerPixel(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::UYVY422:
      return 2;
    case MemoryFormat::RGBA16:
    case MemoryFormat::ARGB16BE:
      return 8;
    case MemoryFormat::RGBAF32:
      return 16;
    // Covers the 8-bit four-channel formats; a new format of another size needs its own case.
    default:
      return 4;
  }
}

// Nodes become const here, so later changes are made on a copy.
static Image make(ImageNode node) {
  return Image(std::make_shared<const ImageNode>(std::move(node)));
}

Image Image::fromTexture(unsigned texture, int width, int height, std::shared_ptr<const void> keepAlive,
                         ColourSpace space) {
  return textureImage(texture, width, height, std::move(keepAlive), nullptr, space);
}

Image Image::textureImage(unsigned texture, int width, int height, std::shared_ptr<const void> keepAlive,
                          const std::type_info* keepAliveType, ColourSpace space) {
  if (texture == 0 || width <= 0 || height <= 0 || width > kMaxImageDimension ||
      height > kMaxImageDimension) {
    std::printf("imagefilter: texture image %u of %d x %d refused\n", texture, width, height);
    return {};
  }
  ImageNode n;
  n.kind = ImageNode::Kind::Texture;
  n.texture = texture;
  n.width = width, n.height = height;
  n.extent = {0, 0, double(width), double(height)};
  // Must come before the next line, which moves keepAlive out and leaves it null.
  n.keepAliveType = keepAlive ? keepAliveType : nullptr;
  n.keepAlive = std::move(keepAlive);
  n.space = space;
  Image image = make(std::move(n));
  // Kernels work in the working space: sRGB-encoded texels are decoded on the way in.
  return space == ColourSpace::SRGB ? image.colourMatched(ColourSpace::SRGB, ColourSpace::Working) : image;
}

Image Image::fromMemory(const void* data, int width, int height, std::size_t rowBytes, MemoryFormat format,
                        std::shared_ptr<const void> keepAlive) {
  // A row must hold the width and be a whole number of pixels: at 4 bytes a pixel and a width of
  // 100, 400 and 404 bytes pass and 402 does not.
  if (!data || width <= 0 || height <= 0 || width > kMaxImageDimension || height > kMaxImageDimension ||
      rowBytes < std::size_t(width) * bytesPerPixel(format) || rowBytes % bytesPerPixel(format) != 0) {
    std::printf("imagefilter: memory image of %d x %d, %zu bytes a row, refused\n", width, height, rowBytes);
    return {};
  }
  ImageNode n;
  n.kind = ImageNode::Kind::Memory;
  n.data = data;
  n.width = width, n.height = height, n.rowBytes = rowBytes, n.format = format;
  n.extent = {0, 0, double(width), double(height)};
  n.keepAlive = std::move(keepAlive);
  return make(std::move(n));
}

Image Image::solid(Colour colour) {
  ImageNode n;
  n.kind = ImageNode::Kind::Solid;
  n.colour = colour;
  n.extent = Rect::infinite();
  return make(std::move(n));
}

Image Image::empty() {
  ImageNode n;
  n.kind = ImageNode::Kind::Empty;
  return make(std::move(n));
}

Image Image::deferred(const Rect& extent, std::function<Image()> make) {
  if (!make) return {};
  ImageNode n;
  n.kind = ImageNode::Kind::Deferred;
  n.extent = extent;
  n.deferred = std::make_shared<DeferredRecipe>(std::move(make));
  // Qualified because the parameter make hides the helper of that name.
  return zelo::ifx::make(std::move(n));
}

Image DeferredRecipe::get() {
  // Held while the recipe runs, so a second thread waits for the result. The recipe must not call
  // get() on itself, which would lock the same mutex again.
  std::lock_guard lock(mutex_);
  if (!done_) {
    // Set before the call, so a recipe that throws is not run again and later calls return a null
    // image.
    done_ = true;
    auto make = std::move(make_);
    make_ = nullptr;  // what it captured goes now
    made_ = make().node();
  }
  return Image(made_);
}

bool DeferredRecipe::made() {
  std::lock_guard lock(mutex_);
  return done_;
}

Rect Image::extent() const {
  return node_ ? node_->extent : Rect{};
}

const Properties& Image::properties() const {
  // Static, so the returned reference stays valid for a null image.
  static const Properties kNone;
  return node_ ? node_->properties : kNone;
}

Image Image::cropped(const Rect& rect) const {
  if (!node_) return {};
  ImageNode n;
  n.kind = ImageNode::Kind::Crop;
  n.input = node_;
  n.crop = rect;
  n.extent = node_->extent.intersect(rect);
  n.properties = node_->properties;
  return make(std::move(n));
}

Image Image::transformed(const Affine& t) const {
  if (!node_) return {};
  if (t.isIdentity()) return *this;
  // A transform without an inverse, such as a scale of 0 in x, flattens the picture to nothing.
  if (!t.inverted()) return empty();
  ImageNode n;
  n.kind = ImageNode::Kind::Transform;
  n.input = node_;
  n.transform = t;
  n.extent = t.apply(node_->extent);
  n.properties = node_->properties;
  return make(std::move(n));
}

Image Image::withProperties(Properties properties) const {
  if (!node_) return {};
  // A shallow copy: the input, the texture owner and any rendering slot are shared, so a rendering
  // stored through one node also serves the other.
  auto copy = std::make_shared<ImageNode>(*node_);
  copy->properties = std::move(properties);
  return Image(std::move(copy));
}

Image Image::insertingIntermediate() const {
  if (!node_) return {};
  switch (node_->kind) {
    case ImageNode::Kind::Texture:
    case ImageNode::Kind::Memory:
    case ImageNode::Kind::Solid:
    case ImageNode::Kind::Empty:
    case ImageNode::Kind::Deferred:
      return *this;  // already pixels of their own, or made only at the draw
    default:
      break;
  }
  if (node_->cacheIntermediate) return *this;
  auto copy = std::make_shared<ImageNode>(*node_);
  copy->cacheIntermediate = true;
  // An existing slot is kept, along with any rendering already in it.
  if (!copy->rendered) copy->rendered = std::make_shared<RenderingSlot>();
  return Image(std::move(copy));
}

Image Image::drawnAs(const Image& equivalent) const {
  if (!node_ || !equivalent) return *this;
  auto copy = std::make_shared<ImageNode>(*node_);
  // Just the drawing is redirected; extent, properties and kind remain those of this image.
  copy->drawnAs = equivalent.node();
  return Image(std::move(copy));
}

Image Image::composited(const Image& background) const {
  if (!node_) return background;
  if (!background) return *this;
  auto kernel = builtinKernel(BuiltinKernel::SourceOver);
  if (!kernel) return {};
  // The argument order counts: this image is sampler 0 and the background sampler 1. The union
  // keeps the parts where just one of them has pixels.
  return kernel->apply(extent().unite(background.extent()), nullptr, {sampler(*this), sampler(background)});
}

Image Image::colourMatched(ColourSpace from, ColourSpace to) const {
  // None makes no claim about encoding, so there is nothing to convert.
  if (!node_ || from == to || from == ColourSpace::None || to == ColourSpace::None) return *this;
  auto kernel =
      builtinKernel(to == ColourSpace::SRGB ? BuiltinKernel::WorkingToSRGB : BuiltinKernel::SRGBToWorking);
  if (!kernel) return {};
  // Matching back what was just matched the other way gives the picture it
  // came from: no pass is spent (and nothing lost) on the round trip.
  auto back =
      builtinKernel(to == ColourSpace::SRGB ? BuiltinKernel::SRGBToWorking : BuiltinKernel::WorkingToSRGB);
  // Kernels are compared by address, and the single-argument test makes sure the node is a plain
  // match over one image.
  if (node_->kind == ImageNode::Kind::Apply && back && node_->kernel == back && node_->args.size() == 1) {
    if (const auto* s = std::get_if<SamplerArg>(&node_->args[0]); s && s->image) return s->image;
  }
  // A picture over sRGB-encoded texels or memory, matched to sRGB, is those
  // values as they are: no decode and encode pass for the same numbers.
  if (to == ColourSpace::SRGB && (node_->kind == ImageNode::Kind::Texture || node_->kind == ImageNode::Kind::Memory) &&
      node_->space == ColourSpace::SRGB) {
    // The copy is marked None so that its values are taken as they stand; the original node keeps
    // its SRGB mark for its other users.
    auto raw = std::make_shared<ImageNode>(*node_);
    raw->space = ColourSpace::None;
    return Image(std::move(raw));
  }
  Image out = kernel->apply(extent(), {sampler(*this)});
  // The kernel application is a new node, so the properties are put back on it.
  return out.withProperties(properties());
}

}  // namespace zelo::ifx
