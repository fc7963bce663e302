/*
 * Wraps GL textures, framebuffers and shader programs in move-only owners whose destructors delete
 * the GL object, and adds drawing and pixel read-back on top. The usual path is to create a
 * texture, build a framebuffer over it, compile a program, bind and clear the framebuffer, draw,
 * then read the pixels back. Creation reports failure by logging and returning an empty object
 * with id 0, which the other calls test for. Everything acts on the context current on the calling
 * thread, so one must be current first, and still be current when the objects die.
 */
#include "platform/gpu/GLResources.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "core/LogPrintf.h"
#include "platform/gpu/GLDevice.h"

namespace zelo::gpu {

namespace {

const char* glErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW:
      return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW:
      return "GL_STACK_OVERFLOW";
    default:
      return "unknown GL error";
  }
}

// Asks EGL rather than GLDevice, so an EGL context made current by other code counts too. The
// reset() methods use it to decide between deleting and noteLeak().
bool hasCurrentContext() {
  return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

// Objects dropped on a thread without a context: logged on the first and
// then at every tenfold, so a leak in a frame loop does not flood the log.
void noteLeak(const char* kind) {
  // Shared by all threads and all kinds of object, hence atomic; the value taken by the increment
  // is the one tested and printed, so two threads cannot report the same count.
  static std::atomic<unsigned long> leaks{0};
  const unsigned long n = ++leaks;
  bool report = true;
  // Passes only powers of ten: 100 goes to 10 and then 1 and is reported, while 20 goes to 2,
  // which leaves a remainder, and stays silent. A count of 1 skips the loop and is reported.
  for (unsigned long k = n; k > 1; k /= 10) {
    if (k % 10 != 0) {
      report = false;
      break;
    }
  }
  if (report) {
    LogPrintf("GL resources: %s released with no GL context current; %lu GL object(s) leaked so far\n", kind,
              n);
  }
}

// The sized format given to texture storage, paired with the component type upload() must name for
// client pixels in that same layout.
struct FormatInfo {
  GLenum internalFormat;
  GLenum type;
};

FormatInfo formatInfo(TextureFormat format) {
  switch (format) {
    case TextureFormat::RGBA16F:
      return {GL_RGBA16F, GL_HALF_FLOAT};
    case TextureFormat::RGBA8:
      // RGBA8 shares the return below the switch, which also gives a value outside the enum a
      // defined result.
      break;
  }
  return {GL_RGBA8, GL_UNSIGNED_BYTE};
}

GLenum glPrimitive(Primitive primitive) {
  switch (primitive) {
    case Primitive::Points:
      return GL_POINTS;
    case Primitive::Lines:
      return GL_LINES;
    case Primitive::LineStrip:
      return GL_LINE_STRIP;
    case Primitive::Triangles:
      return GL_TRIANGLES;
    case Primitive::TriangleStrip:
      return GL_TRIANGLE_STRIP;
    case Primitive::TriangleFan:
      return GL_TRIANGLE_FAN;
  }
  return GL_TRIANGLES;
}

// Returns the shader, or 0 with the compiler's log logged.
GLuint compileShader(const char* label, GLenum stage, std::string_view source) {
  const char* stageName = stage == GL_VERTEX_SHADER ? "vertex" : "fragment";
  GLuint shader = glCreateShader(stage);
  const GLchar* text = source.data();
  // A string_view need not end in a NUL, so the length is passed explicitly and GL reads no
  // further.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;

  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  // GL's log length includes the terminating NUL. At least one byte is kept so that an empty log
  // still has room for it, and the resize after the call trims the string to its text.
  std::string log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  LogPrintf("GL program \"%s\": %s shader does not compile: %s\n", label, stageName, log.c_str());
  glDeleteShader(shader);
  return 0;
}

}  // namespace

size_t bytesPerPixel(TextureFormat format) {
  // Four channels of two bytes make 8, four of one byte make 4. Must agree with formatInfo(),
  // since upload() sizes its checks from this and its GL call from that.
  return format == TextureFormat::RGBA16F ? 8 : 4;
}
size_t bytesPerPixel(ReadFormat format) {
  return format == ReadFormat::RGBA32F ? 16 : 4;
}

// Drains GL's queued errors and returns true when there were none. Calling it before an operation
// logs and discards older errors, so that the check afterwards judges only that operation.
bool checkGLErrors(const char* where) {
  bool clean = true;
  // Bounded: a lost context may report errors for ever.
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    LogPrintf("GL error %s (0x%04x) in %s\n", glErrorName(error), error, where);
    clean = false;
  }
  return clean;
}

// --- Texture ---

Texture Texture::create(int width, int height, TextureFormat format) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
    LogPrintf("GL resources: texture size %d x %d is outside 1..%d\n", width, height, maxSize);
    return {};
  }
  checkGLErrors("before texture creation");
  Texture t;
  glCreateTextures(GL_TEXTURE_2D, 1, &t.id_);
  // Allocates immutable storage: size and format are fixed for the life of the texture, and only
  // its contents can change. The direct state access calls here leave the caller's texture
  // bindings alone.
  glTextureStorage2D(t.id_, 1, formatInfo(format).internalFormat, width, height);
  // One level and no mipmaps: filter linearly between texels.
  glTextureParameteri(t.id_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(t.id_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(t.id_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(t.id_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  t.width_ = width;
  t.height_ = height;
  t.format_ = format;
  // Returning an empty texture also destroys t, whose destructor deletes the half-made GL object.
  if (!checkGLErrors("texture creation")) return {};
  return t;
}

Texture::~Texture() {
  reset();
}

Texture::Texture(Texture&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(other.format_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  // Without this test a self-move would delete the texture it is meant to keep. For two different
  // objects, the old texture has to be released before its id is overwritten.
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = other.format_;
  }
  return *this;
}

void Texture::reset() {
  if (id_ == 0) return;
  if (hasCurrentContext()) {
    glDeleteTextures(1, &id_);
  } else {
    noteLeak("texture");
  }
  // Cleared even when nothing could be deleted, so a second reset() or the destructor neither
  // deletes nor counts the same object again.
  id_ = 0;
  width_ = height_ = 0;
}

// Replaces the whole image. The first row in memory becomes GL's row 0, the bottom one. A rowBytes
// of 0 means tightly packed rows; a larger value lets the source carry padding.
bool Texture::upload(const void* pixels, size_t bytes, size_t rowBytes) {
  if (id_ == 0 || !pixels) {
    LogPrintf("GL resources: upload into %s\n", id_ == 0 ? "an invalid texture" : "a texture from no data");
    return false;
  }
  const size_t pixelBytes = bytesPerPixel(format_);
  const size_t packedRow = pixelBytes * static_cast<size_t>(width_);
  if (rowBytes == 0) rowBytes = packedRow;
  // GL takes the row stride in whole pixels, so a stride that is not a multiple of the pixel size
  // cannot be expressed.
  if (rowBytes < packedRow || rowBytes % pixelBytes != 0) {
    LogPrintf("GL resources: upload row of %zu bytes does not fit a %d-pixel row of %zu-byte pixels\n",
              rowBytes, width_, pixelBytes);
    return false;
  }
  // The last row needs no padding after it. For a 10 x 3 RGBA8 texture with 48-byte rows this is
  // 48 * 2 + 40 = 136 bytes, not 144.
  const size_t needed = rowBytes * static_cast<size_t>(height_ - 1) + packedRow;
  if (bytes < needed) {
    LogPrintf("GL resources: upload of %zu bytes, a %d x %d texture needs %zu\n", bytes, width_, height_,
              needed);
    return false;
  }
  // With an unpack buffer bound, GL would take pixels as an offset into that buffer instead of a
  // client address.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowBytes / pixelBytes));
  glTextureSubImage2D(id_, 0, 0, 0, width_, height_, GL_RGBA, formatInfo(format_).type, pixels);
  // Row length is context state; left set, it would skew later uploads that expect packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return checkGLErrors("texture upload");
}

// --- Framebuffer ---

Framebuffer Framebuffer::create(const Texture& colour, bool withDepthStencil) {
  if (!colour) {
    LogPrintf("GL resources: framebuffer over an invalid texture\n");
    return {};
  }
  checkGLErrors("before framebuffer creation");
  Framebuffer f;
  f.width_ = colour.width();
  f.height_ = colour.height();
  glCreateFramebuffers(1, &f.id_);
  glNamedFramebufferTexture(f.id_, GL_COLOR_ATTACHMENT0, colour.id(), 0);
  if (withDepthStencil) {
    glCreateRenderbuffers(1, &f.depthStencil_);
    glNamedRenderbufferStorage(f.depthStencil_, GL_DEPTH24_STENCIL8, f.width_, f.height_);
    glNamedFramebufferRenderbuffer(f.id_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, f.depthStencil_);
  }
  // Completeness depends on the driver as well as the formats, so it is tested here rather than
  // found out at the first draw. On failure f's destructor deletes both objects.
  const GLenum status = glCheckNamedFramebufferStatus(f.id_, GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    LogPrintf("GL resources: framebuffer %d x %d incomplete (status 0x%04x)\n", f.width_, f.height_, status);
    return {};
  }
  if (!checkGLErrors("framebuffer creation")) return {};
  return f;
}

Framebuffer::~Framebuffer() {
  reset();
}

Framebuffer::Framebuffer(Framebuffer&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      depthStencil_(std::exchange(other.depthStencil_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
    depthStencil_ = std::exchange(other.depthStencil_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

// Framebuffer names belong to a single context and are not shared, so the context that created
// this one should be current here.
void Framebuffer::reset() {
  if (id_ == 0 && depthStencil_ == 0) return;
  if (hasCurrentContext()) {
    if (id_) glDeleteFramebuffers(1, &id_);
    if (depthStencil_) glDeleteRenderbuffers(1, &depthStencil_);
  } else {
    noteLeak("framebuffer");
  }
  id_ = depthStencil_ = 0;
  width_ = height_ = 0;
}

// Sets the viewport too, because GL does not adjust it when the target changes. An empty
// Framebuffer has id 0 and so selects the default framebuffer, with a 0 x 0 viewport.
void Framebuffer::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, id_);
  glViewport(0, 0, width_, height_);
}

void Framebuffer::clear(Colour colour, float depth, int stencil) const {
  if (id_ == 0) return;
  const GLfloat rgba[4] = {colour.r, colour.g, colour.b, colour.a};
  // Clears by name, so the framebuffer need not be bound. The scissor box and write masks still
  // apply, as for any GL clear.
  glClearNamedFramebufferfv(id_, GL_COLOR, 0, rgba);
  if (depthStencil_) glClearNamedFramebufferfi(id_, GL_DEPTH_STENCIL, 0, depth, stencil);
}

// --- Program ---

Program Program::compile(const char* label, std::string_view vertexSource, std::string_view fragmentSource) {
  if (!label) label = "";
  checkGLErrors("before program compilation");
  const GLuint vertex = compileShader(label, GL_VERTEX_SHADER, vertexSource);
  // The fragment stage is compiled only if the vertex stage succeeded, so a failure logs one
  // compiler message and leaves at most the vertex shader to delete.
  const GLuint fragment = vertex ? compileShader(label, GL_FRAGMENT_SHADER, fragmentSource) : 0;
  if (!vertex || !fragment) {
    if (vertex) glDeleteShader(vertex);
    return {};
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Linked programs keep their code; the shader objects are no longer needed.
  glDetachShader(program, vertex);
  glDetachShader(program, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);

  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    LogPrintf("GL program \"%s\": does not link: %s\n", label, log.c_str());
    glDeleteProgram(program);
    return {};
  }
  Program p;
  p.id_ = program;
  return p;
}

Program::~Program() {
  reset();
}

Program::Program(Program&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Program::reset() {
  if (id_ == 0) return;
  if (hasCurrentContext()) {
    glDeleteProgram(id_);
  } else {
    noteLeak("program");
  }
  id_ = 0;
}

// An empty program has id 0, which leaves no program in use.
void Program::use() const {
  glUseProgram(id_);
}

int Program::uniformLocation(const char* name) const {
  return id_ ? glGetUniformLocation(id_, name) : -1;
}

// Writes straight into the program, so use() is not needed first. An unknown name, or a uniform
// the linker removed, gives location -1, which GL silently ignores.
void Program::setUniform(const char* name, float x) const {
  if (id_) glProgramUniform1f(id_, glGetUniformLocation(id_, name), x);
}

void Program::setUniform(const char* name, float x, float y, float z, float w) const {
  if (id_) glProgramUniform4f(id_, glGetUniformLocation(id_, name), x, y, z, w);
}

// The argument's type picks the overload and must match the shader: 1 reaches an int or sampler
// uniform, 1.0f a float. A mismatch is a GL error and leaves the uniform unchanged.
void Program::setUniform(const char* name, int x) const {
  if (id_) glProgramUniform1i(id_, glGetUniformLocation(id_, name), x);
}

// --- Drawing and read-back ---

void drawGenerated(const Program& program, Primitive primitive, int count) {
  GLDevice* device = GLDevice::current();
  if (!program || !device || count <= 0) {
    LogPrintf("GL resources: draw skipped (%s)\n", !program  ? "invalid program"
                                                   : !device ? "no GL device current"
                                                             : "no vertices");
    return;
  }
  // A core context refuses to draw without a vertex array bound, even when no attributes are read.
  // Vertex arrays are not shared between contexts, so it comes from the device current on this
  // thread.
  glBindVertexArray(device->emptyVertexArray());
  program.use();
  glDrawArrays(glPrimitive(primitive), 0, count);
  glBindVertexArray(0);
}

// Copies rect into dst as tightly packed RGBA rows, bottom row first, with rect.y counted from the
// bottom edge. Returns false with the reason logged; the argument checks fail before dst is
// touched.
bool readPixels(const Framebuffer& framebuffer, PixelRect rect, ReadFormat format, void* dst,
                size_t dstBytes) {
  if (!framebuffer || !dst) {
    LogPrintf("GL resources: read-back from %s\n",
              !framebuffer ? "an invalid framebuffer" : "into no buffer");
    return false;
  }
  if (rect.width < 1 || rect.height < 1 || rect.x < 0 || rect.y < 0 ||
      rect.x > framebuffer.width() - rect.width || rect.y > framebuffer.height() - rect.height) {
    LogPrintf("GL resources: read-back of %d x %d at (%d, %d) leaves the %d x %d framebuffer\n", rect.width,
              rect.height, rect.x, rect.y, framebuffer.width(), framebuffer.height());
    return false;
  }
  const size_t needed =
      bytesPerPixel(format) * static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
  if (dstBytes < needed) {
    LogPrintf("GL resources: read-back of %d x %d needs %zu bytes, the buffer has %zu\n", rect.width,
              rect.height, needed, dstBytes);
    return false;
  }
  checkGLErrors("before read-back");
  // The caller's read binding is put back after the copy; the draw binding is never touched, so a
  // read-back can sit between draws.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.id());
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // A bound pack buffer would turn dst into an offset into it.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadnPixels(rect.x, rect.y, rect.width, rect.height, GL_RGBA,
                format == ReadFormat::RGBA32F ? GL_FLOAT : GL_UNSIGNED_BYTE, static_cast<GLsizei>(needed),
                dst);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return checkGLErrors("read-back");
}

std::vector<uint8_t> readPixelsTopDown(const Framebuffer& framebuffer) {
  return readPixelsTopDown(framebuffer, {0, 0, framebuffer.width(), framebuffer.height()});
}

std::vector<uint8_t> readPixelsTopDown(const Framebuffer& framebuffer, PixelRect rect) {
  // Tested before the sizes are computed, since a negative width or height cast to size_t would
  // ask for an enormous vector.
  if (rect.width < 1 || rect.height < 1) {
    LogPrintf("GL resources: read-back of an empty %d x %d rectangle\n", rect.width, rect.height);
    return {};
  }
  const size_t row = 4 * static_cast<size_t>(rect.width);
  std::vector<uint8_t> bottomUp(row * static_cast<size_t>(rect.height));
  if (!readPixels(framebuffer, rect, ReadFormat::RGBA8, bottomUp.data(), bottomUp.size())) return {};
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t rows = static_cast<size_t>(rect.height);
  // Reverses the order of rows, not the pixels within them: with 3 rows, output row 0 comes from
  // GL row 2. The rect itself is still placed from the bottom edge.
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(topDown.data() + r * row, bottomUp.data() + (rows - 1 - r) * row, row);
  }
  return topDown;
}

}  // namespace zelo::gpu
