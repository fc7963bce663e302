#pragma once
// Lazy images of the image-filter framework.
//
// An image is a recipe, not pixels: a source (a GL texture, pixel memory or a
// solid colour) with crops, affine transforms and kernel applications stacked
// on it. Nothing is drawn until an ImageContext renders it. Images are
// immutable values; copying one copies a reference to the same recipe, and
// sameObject() tells whether two handles are the very same image.
//
// Coordinates: the working space has its origin at the bottom left, one unit
// per pixel. An image over a texture puts texel row 0 at y = 0; pixel memory
// is stored top row first, as bitmaps are, so memory row 0 is the top
// (y = height - 1). Rendering writes y = 0 to texel row 0 of the target.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace zelo::ifx {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  static Rect infinite();
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool isInfinite() const;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  Rect intersect(const Rect& o) const;  // empty (all zero) when they do not meet
  Rect unite(const Rect& o) const;
  Rect integral() const;  // smallest whole-pixel rectangle holding this one
  bool operator==(const Rect& o) const = default;
};

// p' = (a x + c y + tx, b x + d y + ty).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  Affine then(const Affine& next) const;  // this, then next
  std::optional<Affine> inverted() const;
  Rect apply(const Rect& r) const;  // bounding box of the mapped rectangle
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Colour& o) const = default;
};

// Colour spaces the framework knows. The working space is linear light with
// the sRGB primaries; images over sRGB-encoded data say so and are matched.
enum class ColourSpace { None, Working, SRGB };

// Image properties: what the producer of an image says about it (the media
// pipeline's "cspace", "gamma" ...). Readers that find the wrong type treat
// the key as absent.
using PropertyValue = std::variant<bool, std::int64_t, double, std::string>;
using Properties = std::map<std::string, PropertyValue>;
std::optional<double> numberProperty(const Properties& p, const std::string& key);
std::optional<std::int64_t> integerProperty(const Properties& p, const std::string& key);
bool boolProperty(const Properties& p, const std::string& key);  // false when absent

// Layouts of pixel memory an image can be made over.
enum class MemoryFormat {
  BGRA8,    // bytes B G R A, premultiplied
  ARGB8,    // bytes A R G B, premultiplied
  RGBA8,    // bytes R G B A, premultiplied
  UYVY422,  // bytes Cb Y0 Cr Y1; seen by kernels as two channels per pixel (R = chroma, G = luma)
  RGBA16,   // 16-bit little-endian R G B A, premultiplied (deep-colour frames); read only
  RGBAF32,  // 32-bit float R G B A, premultiplied (audio images); read only
  // 16-bit big-endian A R G B, premultiplied ('b64a' frames); read only. Its
  // bytes go up unchanged and the kernels sampling it put the samples in
  // order as they read them, so drawing one costs no pass of its own.
  ARGB16BE,
};
std::size_t bytesPerPixel(MemoryFormat format);

struct ImageNode;
class Kernel;

class Image {
 public:
  Image() = default;  // the null image

  // Over a GL texture name of the share group the rendering context uses;
  // keepAlive holds whatever owns the texture for as long as the image lives.
  // A texture of sRGB-encoded values (space SRGB) is decoded into the working
  // space; None and Working are taken as they are.
  static Image fromTexture(unsigned texture, int width, int height, std::shared_ptr<const void> keepAlive,
                           ColourSpace space = ColourSpace::None);
  // The same, kept alive by the texture object of the caller's own type
  // that the name belongs to, which textureOwner<T>() gives back.
  template <class T>
  static Image fromTexture(unsigned texture, int width, int height, std::shared_ptr<T> owner,
                           ColourSpace space = ColourSpace::None);
  // Over memory laid out top row first. keepAlive owns the bytes. Null,
  // logged, when the size or row length cannot describe the memory.
  static Image fromMemory(const void* data, int width, int height, std::size_t rowBytes, MemoryFormat format,
                          std::shared_ptr<const void> keepAlive);
  // An infinite image of one colour.
  static Image solid(Colour colour);
  // The empty image: nothing anywhere.
  static Image empty();
  // An image of `extent` whose recipe is made when it is first drawn, by
  // `make` on the drawing thread with the drawing GL context current: state
  // a filter keeps on the GPU (a frame copy, a trail) is then used where the
  // picture is drawn, when the filter's output is built with no GL context
  // current. `make` runs once, whichever draw comes first; every draw takes
  // what it made (a null result draws as nothing).
  static Image deferred(const Rect& extent, std::function<Image()> make);

  explicit operator bool() const { return node_ != nullptr; }
  bool sameObject(const Image& other) const { return node_ == other.node_; }
  Rect extent() const;
  const Properties& properties() const;

  Image cropped(const Rect& rect) const;
  Image transformed(const Affine& transform) const;
  Image translated(double x, double y) const { return transformed(Affine::translation(x, y)); }
  Image withProperties(Properties properties) const;
  Image composited(const Image& background) const;  // this over background (source over)
  // From one colour space to another (working <-> sRGB).
  Image colourMatched(ColourSpace from, ColourSpace to) const;
  // The same image, marked so that an image context keeps what it renders
  // of it as an intermediate and draws that again, for as long as the image
  // lives, instead of running its kernel once more.
  Image insertingIntermediate() const;
  // The same recipe, drawn by an image context as `equivalent` instead: a
  // cheaper recipe of the same picture (one pass of a composed transform in
  // place of several resamplings, say). Graph walkers still see this one.
  Image drawnAs(const Image& equivalent) const;

  // The owner of an image that is a texture as it stands (no crop,
  // transform or kernel over it), when made over a T (fromTexture); else null.
  template <class T>
  std::shared_ptr<T> textureOwner() const;

  const std::shared_ptr<const ImageNode>& node() const { return node_; }
  explicit Image(std::shared_ptr<const ImageNode> node) : node_(std::move(node)) {}

 private:
  static Image textureImage(unsigned texture, int width, int height, std::shared_ptr<const void> keepAlive,
                            const std::type_info* keepAliveType, ColourSpace space);
  std::shared_ptr<const ImageNode> node_;
};

// What kernels take as arguments.
struct Vec {
  std::vector<float> v;  // 1 to 16 components
  Vec() = default;
  Vec(std::initializer_list<float> values) : v(values) {}
  explicit Vec(std::vector<float> values) : v(std::move(values)) {}
  bool operator==(const Vec& o) const = default;
};
struct SamplerArg {
  Image image;
  bool clampToEdge = false;  // false: transparent outside the image's extent
};
using KernelArg = std::variant<SamplerArg, float, Vec, Colour>;
inline KernelArg sampler(const Image& image) {
  return SamplerArg{image, false};
}

// The region of interest of sampler argument `index` when `dest` is drawn.
using RoiCallback = std::function<Rect(int index, const Rect& dest)>;

// A finished rendering of an image: the pixels of `rect` (working space, whole
// pixels) in a texture of one GL context, kept alive by `owner`.
struct Rendering {
  std::shared_ptr<const void> owner;
  unsigned texture = 0;
  int width = 0, height = 0;
  Rect rect;
  const void* glContext = nullptr;
};
// Where a kernel image keeps its rendering once something has made one (an
// image context for a marked intermediate, an accumulator that stored it).
// Several threads may draw one image: the slot is locked.
struct RenderingSlot {
  std::mutex mutex;
  std::shared_ptr<const Rendering> rendering;
  std::shared_ptr<const Rendering> get() {
    std::lock_guard lock(mutex);
    return rendering;
  }
  void set(std::shared_ptr<const Rendering> r) {
    std::lock_guard lock(mutex);
    rendering = std::move(r);
  }
};

// The recipe of a deferred image, made once (Image::deferred).
class DeferredRecipe {
 public:
  explicit DeferredRecipe(std::function<Image()> make) : make_(std::move(make)) {}
  Image get();
  bool made();  // whether get() has run
 private:
  std::mutex mutex_;
  std::function<Image()> make_;
  std::shared_ptr<const ImageNode> made_;
  bool done_ = false;
};

// Internal graph node; public so that the render context can walk it.
struct ImageNode {
  enum class Kind { Texture, Memory, Solid, Empty, Crop, Transform, Apply, Deferred };
  Kind kind = Kind::Empty;
  Rect extent;
  Properties properties;
  // Texture / Memory
  unsigned texture = 0;
  int width = 0, height = 0;
  const void* data = nullptr;
  std::size_t rowBytes = 0;
  MemoryFormat format = MemoryFormat::BGRA8;
  ColourSpace space = ColourSpace::None;
  std::shared_ptr<const void> keepAlive;
  const std::type_info* keepAliveType = nullptr;  // set when keepAlive's type is known
  Colour colour;
  // Crop / Transform / Apply
  std::shared_ptr<const ImageNode> input;
  Rect crop;
  Affine transform;
  std::shared_ptr<const Kernel> kernel;
  std::vector<KernelArg> args;
  RoiCallback roi;
  // Deferred
  std::shared_ptr<DeferredRecipe> deferred;
  // What an image context draws in this node's place (Image::drawnAs).
  std::shared_ptr<const ImageNode> drawnAs;
  // Kernel images: the slot for a rendering of this node, and the caching
  // mark (insertingIntermediate).
  std::shared_ptr<RenderingSlot> rendered;
  bool cacheIntermediate = false;
};

template <class T>
Image Image::fromTexture(unsigned texture, int width, int height, std::shared_ptr<T> owner, ColourSpace space) {
  const std::type_info* type = owner ? &typeid(T) : nullptr;
  return textureImage(texture, width, height, std::shared_ptr<const void>(std::move(owner)), type, space);
}

template <class T>
std::shared_ptr<T> Image::textureOwner() const {
  if (!node_ || node_->kind != ImageNode::Kind::Texture || !node_->keepAliveType || *node_->keepAliveType != typeid(T))
    return nullptr;
  return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(node_->keepAlive));
}

}  // namespace zelo::ifx
