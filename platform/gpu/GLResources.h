#pragma once
// Small owning wrappers over GL objects and the few operations the tests,
// meshbake and the render layer's bring-up need: a texture, a framebuffer
// over it, a GLSL program, an attribute-less draw and a pixel read-back.
//
// Every call here needs a context current on the calling thread (see
// GLDevice). An object is deleted by its destructor, which must then run with
// a context of the same share group current; without any context current the
// name is leaked and that is logged (GL names cannot be freed otherwise).
//
// Coordinates are GL's: the origin is the bottom-left pixel and row 0 of
// uploaded or read-back data is the bottom row, except where a function says
// "top-down".
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelo::gpu {

enum class TextureFormat { RGBA8, RGBA16F };
// Bytes of one pixel as uploaded: 4 for RGBA8, 8 (four half floats) for RGBA16F.
size_t bytesPerPixel(TextureFormat format);

// A rectangle in pixels, origin bottom-left.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
};

// Drains the GL error queue, logging each error with where; true when there
// was none.
bool checkGLErrors(const char* where);

class Texture {
 public:
  Texture() = default;
  // An immutable-storage 2D texture with linear filtering, clamped to its
  // edge, contents undefined. Invalid (logged) for a size outside
  // 1..GL_MAX_TEXTURE_SIZE.
  static Texture create(int width, int height, TextureFormat format);

  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  explicit operator bool() const { return id_ != 0; }
  unsigned id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  TextureFormat format() const { return format_; }

  // Replaces the whole image. pixels holds height rows, bottom row first, of
  // width pixels in the texture's format; rowBytes 0 means tightly packed.
  // False (logged, texture unchanged) when bytes cannot hold the image or
  // rowBytes is not a whole number of pixels at least one row wide.
  bool upload(const void* pixels, size_t bytes, size_t rowBytes = 0);

  void reset();

 private:
  unsigned id_ = 0;
  int width_ = 0;
  int height_ = 0;
  TextureFormat format_ = TextureFormat::RGBA8;
};

class Framebuffer {
 public:
  Framebuffer() = default;
  // A framebuffer drawing into colour (which must outlive it), with a
  // depth24-stencil8 renderbuffer of the same size when asked. Invalid
  // (logged) when colour is invalid or the framebuffer is incomplete.
  static Framebuffer create(const Texture& colour, bool withDepthStencil = false);

  ~Framebuffer();
  Framebuffer(Framebuffer&& other) noexcept;
  Framebuffer& operator=(Framebuffer&& other) noexcept;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  explicit operator bool() const { return id_ != 0; }
  unsigned id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool hasDepthStencil() const { return depthStencil_ != 0; }

  // Binds it for drawing and sets the viewport to the whole target.
  void bind() const;
  // Clears colour (and depth and stencil when attached). Subject to the
  // current scissor and write masks, like any GL clear.
  void clear(Colour colour, float depth = 1.0f, int stencil = 0) const;

  void reset();

 private:
  unsigned id_ = 0;
  unsigned depthStencil_ = 0;
  int width_ = 0;
  int height_ = 0;
};

class Program {
 public:
  Program() = default;
  // Compiles and links a vertex and a fragment shader. Invalid when either
  // fails, with the driver's message logged under label.
  static Program compile(const char* label, std::string_view vertexSource, std::string_view fragmentSource);

  ~Program();
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  explicit operator bool() const { return id_ != 0; }
  unsigned id() const { return id_; }

  void use() const;
  // -1 when the program has no active uniform of that name.
  int uniformLocation(const char* name) const;
  // Set a uniform of this program; a name it lacks is ignored, as GL does.
  void setUniform(const char* name, float x) const;
  void setUniform(const char* name, float x, float y, float z, float w) const;
  void setUniform(const char* name, int x) const;

  void reset();

 private:
  unsigned id_ = 0;
};

enum class Primitive { Points, Lines, LineStrip, Triangles, TriangleStrip, TriangleFan };

// Draws count vertices that the program's vertex shader makes from
// gl_VertexID, with the current device's empty vertex array bound. Into
// whatever framebuffer and viewport are bound.
void drawGenerated(const Program& program, Primitive primitive, int count);

enum class ReadFormat { RGBA8, RGBA32F };
size_t bytesPerPixel(ReadFormat format);

// Reads rect of the framebuffer's colour into dst: rows bottom-up, tightly
// packed. False (logged, dst untouched) when rect is empty or leaves the
// framebuffer, or dstBytes is too small.
bool readPixels(const Framebuffer& framebuffer, PixelRect rect, ReadFormat format, void* dst,
                size_t dstBytes);

// The whole framebuffer (or rect of it) as RGBA8 rows top-down, the order
// images are stored in. Empty on failure.
std::vector<uint8_t> readPixelsTopDown(const Framebuffer& framebuffer);
std::vector<uint8_t> readPixelsTopDown(const Framebuffer& framebuffer, PixelRect rect);

}  // namespace zelo::gpu
