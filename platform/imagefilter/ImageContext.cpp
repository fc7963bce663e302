#include "platform/imagefilter/ImageContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/imagefilter/GLObjects.h"
#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

namespace {
constexpr int kMaxSamplers = 8;
constexpr std::size_t kMaxIdleTextures = 8;  // per size and format
constexpr double kMaxIntermediate = 16384;   // pixels a side
// A source-over top covering at most 1 / kSmallTopShare of a draw is blended
// over the drawn bottom instead of read with it everywhere.
constexpr double kSmallTopShare = 4;

// Column-major mat3 of an affine map.
void toMat3(const Affine& m, float out[9]) {
  const float v[9] = {float(m.a), float(m.b), 0, float(m.c), float(m.d), 0, float(m.tx), float(m.ty), 1};
  std::memcpy(out, v, sizeof v);
}

const void* currentContext() {
  return currentGLContext();
}

// A source over a whole texture holding the working-space rectangle r.
template <class Source>
Source overTexture(unsigned texture, const Rect& r, const Rect& extent) {
  Source s;
  s.texture = texture;
  s.clamp = r;
  s.extent = extent;
  s.toUV = Affine::translation(-r.x, -r.y).then(Affine::scale(1.0 / r.width, 1.0 / r.height));
  s.texelX = r.x;
  s.texelY = r.y;
  s.texelsWide = int(r.width);
  s.texelsHigh = int(r.height);
  return s;
}

// The colour matching a node is (1 working to sRGB, 2 sRGB to working), or 0:
// an application of a matching kernel to one picture.
int conversionOf(const ImageNode& node) {
  if (node.kind != ImageNode::Kind::Apply || node.args.size() != 1 || !node.kernel) return 0;
  const auto* s = std::get_if<SamplerArg>(&node.args[0]);
  if (!s || !s->image || s->clampToEdge) return 0;
  if (node.kernel == builtinKernel(BuiltinKernel::WorkingToSRGB)) return 1;
  if (node.kernel == builtinKernel(BuiltinKernel::SRGBToWorking)) return 2;
  return 0;
}
}  // namespace

struct ImageContext::Source {
  unsigned texture = 0;
  Affine toLocal;  // working space -> the image's own space
  Rect clamp;      // in the image's own space; empty: transparent everywhere
  Affine toUV;     // own space -> texture coordinates
  Rect extent;     // working space, for samplerExtent()
  // When the texture is read plainly (toUV only scales to texels), own-space
  // point (x, y) lies in texel (x - texelX, y - texelY) of a texture of
  // texelsWide x texelsHigh texels; texelsWide 0 otherwise.
  double texelX = 0, texelY = 0;
  int texelsWide = 0, texelsHigh = 0;
  // Colour matching applied as the texture is sampled (Kernel.cpp).
  int convert = 0;
  // The texture holds byte-swapped 16-bit A R G B samples as they were in
  // memory: only kernels built to put them in order may read it. Its size.
  bool swapped = false;
  int textureWidth = 0, textureHeight = 0;
};

namespace {
// Target pixel (x, y) takes the texel at (x, y) + offset, as it is.
constexpr const char* kTexelCopyFragment = R"(#version 450 core
layout(binding = 0) uniform sampler2D zf_source;
uniform ivec2 zf_offset;
layout(location = 0) out vec4 zf_out;
void main() { zf_out = texelFetch(zf_source, ivec2(gl_FragCoord.xy) + zf_offset, 0); }
)";
constexpr double kMaxTexelOffset = 1 << 24;
}  // namespace

std::unique_ptr<ImageContext> ImageContext::createForCurrentContext() {
  const void* ctx = epoxy_has_egl() ? currentContext() : nullptr;
  if (!ctx) {
    logLine("imagefilter: no GL context is current; cannot make an image context");
    return nullptr;
  }
  collectGLGarbage();
  std::unique_ptr<ImageContext> c(new ImageContext());
  c->glContext_ = ctx;
  c->label_ = newGLLabel();
  glGenVertexArrays(1, &c->vertexArray_);
  glBindVertexArray(c->vertexArray_);
  glBindVertexArray(0);
  labelGLObject(GLObjectKind::VertexArray, c->vertexArray_, c->label_);
  return c;
}

bool ImageContext::isCurrent() const {
  return currentContext() == glContext_;
}

ImageContext::~ImageContext() {
  if (currentContext() != glContext_) {
    // Dropped elsewhere (a filter's own context, released on another thread):
    // its objects go the next time its GL context is current here.
    auto later = [&](GLObjectKind kind, unsigned name) {
      if (name) deleteLaterLabelled(glContext_, kind, name, label_);
    };
    for (auto& [key, names] : idle_)
      for (unsigned t : names) later(GLObjectKind::Texture, t);
    later(GLObjectKind::Program, texelCopyProgram_);
    later(GLObjectKind::VertexArray, vertexArray_);
    later(GLObjectKind::Framebuffer, targetFramebuffer_);
    return;
  }
  for (auto& [key, names] : idle_) glDeleteTextures(GLsizei(names.size()), names.data());
  if (texelCopyProgram_) glDeleteProgram(texelCopyProgram_);
  glDeleteVertexArrays(1, &vertexArray_);
  if (targetFramebuffer_) glDeleteFramebuffers(1, &targetFramebuffer_);
}

unsigned ImageContext::takeTexture(int width, int height, unsigned internalFormat) {
  auto key = std::make_tuple(width, height, internalFormat);
  GLuint tex = 0;
  auto& idle = idle_[key];
  if (!idle.empty()) {
    tex = idle.back();
    idle.pop_back();
  } else {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    labelGLObject(GLObjectKind::Texture, tex, label_);
  }
  // Packed YUV must not blend neighbouring chroma and luma pairs.
  GLint filter = internalFormat == GL_RG8 ? GL_NEAREST : GL_LINEAR;
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  inUse_.emplace_back(width, height, internalFormat, tex);
  return tex;
}

void ImageContext::returnTextures() {
  kept_.clear();
  for (auto& [w, h, f, tex] : inUse_) {
    auto& idle = idle_[std::make_tuple(w, h, f)];
    if (idle.size() < kMaxIdleTextures) {
      idle.push_back(tex);
    } else {
      GLuint t = tex;
      glDeleteTextures(1, &t);
    }
  }
  inUse_.clear();
}

ImageContext::Source ImageContext::intermediate(const std::shared_ptr<const ImageNode>& node,
                                                const Rect& roi) {
  Source s;
  Rect r = roi.intersect(node->extent).integral();
  if (r.isEmpty()) return s;
  if (r.width > kMaxIntermediate || r.height > kMaxIntermediate) {
    logLine("imagefilter: intermediate of %.0f x %.0f pixels is too large", r.width, r.height);
    failed_ = true;
    return s;
  }
  int w = int(r.width), h = int(r.height);
  // A marked image keeps its intermediate in a texture of its own; it is
  // drawn here as an unmarked copy, which looks for no kept rendering.
  std::shared_ptr<PooledTexture> kept;
  std::shared_ptr<const ImageNode> drawn = node;
  if (node->cacheIntermediate && node->rendered) {
    kept = PooledTexture::take(w, h, GL_RGBA16F);
    auto plain = std::make_shared<ImageNode>(*node);
    plain->cacheIntermediate = false;
    plain->rendered = nullptr;
    drawn = std::move(plain);
  }
  GLuint tex = kept ? kept->name() : takeTexture(w, h, GL_RGBA16F);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  bool ok = drawNode(drawn, r, DrawTarget{fbo, tex, w, h, Rect{}});
  if (!ok) failed_ = true;
  glDeleteFramebuffers(1, &fbo);
  if (kept && ok) {
    auto rendering = std::make_shared<Rendering>();
    rendering->texture = tex;
    rendering->width = w, rendering->height = h;
    rendering->rect = r;
    rendering->glContext = glContext_;
    rendering->owner = kept;
    node->rendered->set(rendering);
  }
  if (kept) kept_.push_back(kept);  // alive until this render ends, whatever the slot does meanwhile
  // Only r was drawn, but the kernel reading it asks for the picture's own
  // extent (samplerExtent), not the part it needed.
  return overTexture<Source>(tex, r, node->extent);
}

bool ImageContext::cachedSource(const std::shared_ptr<const ImageNode>& node, const Rect& needed,
                                Source* out) {
  if (!node->rendered) return false;
  std::shared_ptr<const Rendering> r = node->rendered->get();
  if (!r || r->glContext != glContext_ || r->rect.width != r->width || r->rect.height != r->height)
    return false;
  const Rect n = needed.intersect(node->extent).integral();
  if (n.isEmpty() || !(n.intersect(r->rect) == n)) return false;
  *out = overTexture<Source>(r->texture, r->rect, node->extent);
  kept_.push_back(r);
  return true;
}

ImageContext::Source ImageContext::realise(const std::shared_ptr<const ImageNode>& node, const Rect& roi) {
  Source s;
  // A kept rendering is the picture, whatever recipe it would be drawn as.
  if (cachedSource(node, roi, &s)) return s;
  if (node->drawnAs) {
    Source in = realise(node->drawnAs, roi);
    in.extent = node->extent;
    return in;
  }
  if (node->cacheIntermediate && node->kind != ImageNode::Kind::Apply) return intermediate(node, roi);
  s.extent = node->extent;
  switch (node->kind) {
    case ImageNode::Kind::Empty:
      return s;
    case ImageNode::Kind::Deferred: {
      const Image made = node->deferred ? node->deferred->get() : Image();
      if (!made) return s;
      Source in = realise(made.node(), roi.intersect(node->extent));
      in.extent = node->extent;
      return in;
    }
    case ImageNode::Kind::Texture:
      s.texture = node->texture;
      s.clamp = node->extent;
      s.toUV = Affine::scale(1.0 / node->width, 1.0 / node->height);
      s.texelsWide = node->width;
      s.texelsHigh = node->height;
      return s;
    case ImageNode::Kind::Memory: {
      // Only the pixels the draw needs go up: a small part of a large
      // picture (a box drawn on a canvas of a frame's size) is cheap.
      Rect r = roi.intersect(node->extent).integral();
      if (r.isEmpty()) return s;
      // A pixel more each way for linear sampling at the region's edge.
      r = Rect{r.x - 1, r.y - 1, r.width + 2, r.height + 2}.intersect(node->extent);
      const int x0 = int(r.x - node->extent.x), w = int(r.width), h = int(r.height);
      const int top = int(node->extent.maxY() - r.maxY());  // memory row of r's top row
      const bool deep = node->format == MemoryFormat::RGBA16 || node->format == MemoryFormat::ARGB16BE;
      GLenum internal = node->format == MemoryFormat::UYVY422   ? GL_RG8
                        : deep                                  ? GL_RGBA16
                        : node->format == MemoryFormat::RGBAF32 ? GL_RGBA32F
                                                                : GL_RGBA8;
      GLuint tex = takeTexture(w, h, internal);
      glBindTexture(GL_TEXTURE_2D, tex);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(node->rowBytes / bytesPerPixel(node->format)));
      const void* first = static_cast<const std::uint8_t*>(node->data) + std::size_t(top) * node->rowBytes +
                          std::size_t(x0) * bytesPerPixel(node->format);
      switch (node->format) {
        case MemoryFormat::BGRA8:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, first);
          break;
        case MemoryFormat::ARGB8:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, first);
          break;
        case MemoryFormat::RGBA8:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, first);
          break;
        case MemoryFormat::UYVY422:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RG, GL_UNSIGNED_BYTE, first);
          break;
        case MemoryFormat::RGBA16:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_SHORT, first);
          break;
        case MemoryFormat::RGBAF32:
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, first);
          break;
        case MemoryFormat::ARGB16BE:
          // Unchanged, as fast as the little-endian frames: the sampling
          // kernel swaps the bytes and moves the channels.
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_SHORT, first);
          s.swapped = true;
          s.textureWidth = w;
          s.textureHeight = h;
          break;
      }
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      s.texture = tex;
      s.clamp = r;
      // Memory rows run top first: texture row 0 is r's top row.
      s.toUV = Affine::translation(-r.x, -r.y)
                   .then(Affine::scale(1.0 / w, -1.0 / h))
                   .then(Affine::translation(0, 1));
      return s;
    }
    case ImageNode::Kind::Solid: {
      GLuint tex = takeTexture(1, 1, GL_RGBA32F);
      const float c[4] = {node->colour.r, node->colour.g, node->colour.b, node->colour.a};
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, c);
      s.texture = tex;
      s.clamp = Rect::infinite();
      s.toUV = Affine{0, 0, 0, 0, 0.5, 0.5};
      return s;
    }
    case ImageNode::Kind::Crop: {
      const Rect wanted = roi.intersect(node->crop);
      Source in = realise(node->input, wanted);
      const Affine& m = in.toLocal;
      if (m.b == 0 && m.c == 0) {
        // An axis-aligned map takes the crop into the input's own space.
        in.clamp = in.clamp.intersect(m.apply(node->crop));
      } else {
        // Turned: the input drawn flat first, then cropped there.
        in = intermediate(node->input, wanted);
        in.clamp = in.clamp.intersect(node->crop);
      }
      in.extent = node->extent;
      return in;
    }
    case ImageNode::Kind::Transform: {
      auto inv = node->transform.inverted();
      if (!inv) return s;
      Source in = realise(node->input, inv->apply(roi));
      in.toLocal = inv->then(in.toLocal);
      in.extent = node->extent;
      return in;
    }
    case ImageNode::Kind::Apply:
      // A matching of a picture that needs no pass of its own is done as the
      // picture is sampled.
      if (const int how = conversionOf(*node)) {
        const auto& input = std::get<SamplerArg>(node->args[0]).image;
        if (input.node()->kind != ImageNode::Kind::Apply) {
          Source in = realise(input.node(), roi);
          if (in.convert == 0) {
            in.convert = how;
            in.extent = node->extent;
            return in;
          }
        }
      }
      return intermediate(node, roi);
  }
  return s;
}

namespace {

// Whether the pixel centres of a draw at dest fall exactly on texel centres
// of the source, one texel a pixel (turned over or not): sampling there
// needs no filtering.
bool texelExact(const ImageContext::Source& s, const Rect& dest, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const Affine m = s.toLocal.then(s.toUV).then(Affine::scale(width, height));
  constexpr double kSlack = 1e-6;  // of a texel: what the double products leave
  auto whole = [](double v) { return std::fabs(v - std::round(v)) < kSlack; };
  if (std::fabs(m.b) > kSlack || std::fabs(m.c) > kSlack || std::fabs(std::fabs(m.a) - 1) > kSlack ||
      std::fabs(std::fabs(m.d) - 1) > kSlack)
    return false;
  return whole(m.a * (dest.x + 0.5) + m.tx - 0.5) && whole(m.d * (dest.y + 0.5) + m.ty - 0.5);
}

// Formats whose texels a draw reads and writes back unchanged: no sRGB
// coding, no compression, no depth.
bool plainColourFormat(GLint format) {
  switch (format) {
    case GL_R8:
    case GL_RG8:
    case GL_RGBA8:
    case GL_R16:
    case GL_RG16:
    case GL_RGBA16:
    case GL_RGBA16F:
      return true;
    default:
      return false;
  }
}

// Copies the texels of region (in target pixels) from source, starting at
// texel (x, y), when the copy gives exactly what drawing them would: both
// textures of one plain format, the source unswizzled, every channel written.
bool copyImage(unsigned source, unsigned target, int x, int y, const Rect& region) {
  if (!target) return false;
  GLint from = 0, to = 0;
  glGetTextureLevelParameteriv(source, 0, GL_TEXTURE_INTERNAL_FORMAT, &from);
  glGetTextureLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &to);
  if (from != to || !plainColourFormat(from)) return false;
  GLint swizzle[4] = {0, 0, 0, 0};
  glGetTextureParameteriv(source, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  if (swizzle[0] != GL_RED || swizzle[1] != GL_GREEN || swizzle[2] != GL_BLUE || swizzle[3] != GL_ALPHA)
    return false;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
  glCopyImageSubData(source, GL_TEXTURE_2D, 0, x, y, 0, target, GL_TEXTURE_2D, 0, GLint(region.x),
                     GLint(region.y), 0, GLsizei(region.width), GLsizei(region.height), 1);
  return true;
}

// Draws go to the target's frame buffer, whole or within its scissor.
template <class Target>
void bindDrawTarget(const Target& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  glViewport(0, 0, target.width, target.height);
  if (target.scissor.isEmpty()) {
    glDisable(GL_SCISSOR_TEST);
  } else {
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(target.scissor.x), GLint(target.scissor.y), GLsizei(target.scissor.width),
              GLsizei(target.scissor.height));
  }
}

// One triangle over the whole target with the bound program, unblended or
// over what the target holds (premultiplied source over), then the blend,
// scissor, vertex array and program let go.
void drawCoveringTriangle(GLuint vertexArray, bool blendOver = false) {
  glBindVertexArray(vertexArray);
  if (blendOver) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  glDisable(GL_DEPTH_TEST);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace

bool ImageContext::copyTexels(const Source& s, const Rect& dest, const DrawTarget& target) {
  if (!s.texture || s.convert != 0 || s.swapped || s.texelsWide <= 0 || s.texelsHigh <= 0 || texelCopyFailed_)
    return false;
  const Affine& m = s.toLocal;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1) return false;
  // Target pixel (i, j) samples working point (dest.x + i + 0.5, dest.y + j
  // + 0.5): a texel centre exactly when this offset is whole.
  const double ox = dest.x + m.tx - s.texelX, oy = dest.y + m.ty - s.texelY;
  if (ox != std::floor(ox) || oy != std::floor(oy) || std::fabs(ox) > kMaxTexelOffset ||
      std::fabs(oy) > kMaxTexelOffset)
    return false;
  const Rect drawn =
      target.scissor.isEmpty() ? Rect{0, 0, double(target.width), double(target.height)} : target.scissor;
  // Every pixel drawn must read inside the source's valid region (outside it
  // the copy kernel gives transparency or the edge) and inside its texture.
  const Rect own{drawn.x + dest.x + m.tx, drawn.y + dest.y + m.ty, drawn.width, drawn.height};
  if (!(own.intersect(s.clamp) == own)) return false;
  const Rect texels{drawn.x + ox, drawn.y + oy, drawn.width, drawn.height};
  if (texels.x < 0 || texels.y < 0 || texels.maxX() > s.texelsWide || texels.maxY() > s.texelsHigh)
    return false;
  GLint width = 0, height = 0;
  glGetTextureLevelParameteriv(s.texture, 0, GL_TEXTURE_WIDTH, &width);
  glGetTextureLevelParameteriv(s.texture, 0, GL_TEXTURE_HEIGHT, &height);
  if (width != s.texelsWide || height != s.texelsHigh) return false;
  if (copyImage(s.texture, target.texture, int(texels.x), int(texels.y), drawn)) return true;
  if (!texelCopyProgram_) {
    std::string log;
    texelCopyProgram_ = compileProgram(kernelVertexShader(), kTexelCopyFragment, &log);
    if (!texelCopyProgram_) {
      logLine("imagefilter: the texel copy does not build, copies go through the copy kernel: %s",
              log.c_str());
      texelCopyFailed_ = true;
      return false;
    }
    texelCopyOffset_ = glGetUniformLocation(texelCopyProgram_, "zf_offset");
    labelGLObject(GLObjectKind::Program, texelCopyProgram_, label_);
  }
  bindDrawTarget(target);
  glUseProgram(texelCopyProgram_);
  glUniform2i(texelCopyOffset_, GLint(ox), GLint(oy));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.texture);
  drawCoveringTriangle(vertexArray_);
  return true;
}

bool ImageContext::drawSmallTopOver(const std::shared_ptr<const ImageNode>& node, const Rect& dest,
                                    const DrawTarget& target, bool* ok) {
  if (node->kind != ImageNode::Kind::Apply || node->args.size() != 2 ||
      node->kernel != builtinKernel(BuiltinKernel::SourceOver))
    return false;
  const auto* top = std::get_if<SamplerArg>(&node->args[0]);
  const auto* bottom = std::get_if<SamplerArg>(&node->args[1]);
  if (!top || !bottom || top->clampToEdge || bottom->clampToEdge || !top->image || !bottom->image)
    return false;
  const Rect drawn =
      target.scissor.isEmpty() ? Rect{0, 0, double(target.width), double(target.height)} : target.scissor;
  const Rect needed{dest.x + drawn.x, dest.y + drawn.y, drawn.width, drawn.height};
  Source kept;
  if (cachedSource(node, needed, &kept)) return false;  // its rendering is copied
  const Rect over = top->image.extent().intersect(needed);
  if (over.width * over.height * kSmallTopShare > needed.width * needed.height) return false;
  *ok = drawNode(bottom->image.node(), dest, target);
  const Rect pixels =
      Rect{over.x - dest.x, over.y - dest.y, over.width, over.height}.integral().intersect(drawn);
  if (*ok && !pixels.isEmpty())
    *ok = drawNode(top->image.node(), dest,
                   DrawTarget{target.fbo, target.texture, target.width, target.height, pixels}, 0, true);
  return true;
}

bool ImageContext::drawNode(const std::shared_ptr<const ImageNode>& node, const Rect& dest,
                            const DrawTarget& target, int outConvert, bool blendOver) {
  // What the draw needs of the image, in working space.
  const Rect drawn =
      target.scissor.isEmpty() ? Rect{0, 0, double(target.width), double(target.height)} : target.scissor;
  const Rect needed{dest.x + drawn.x, dest.y + drawn.y, drawn.width, drawn.height};
  Source plain;
  // A kept rendering (an accumulator's stored picture) is copied rather
  // than drawn again, whatever recipe the image would be drawn as.
  const bool cached = node->kind == ImageNode::Kind::Apply && cachedSource(node, needed, &plain);
  if (node->drawnAs && !cached) return drawNode(node->drawnAs, dest, target, outConvert, blendOver);
  // A deferred image draws as what it makes here, on this context.
  if (node->kind == ImageNode::Kind::Deferred) {
    const Image made = node->deferred ? node->deferred->get() : Image();
    if (made) return drawNode(made.node(), dest, target, outConvert, blendOver);
    return drawNode(Image::empty().node(), dest, target, outConvert, blendOver);
  }
  // The matching of a kernel's result is done by the kernel's own pass.
  if (outConvert == 0) {
    if (const int how = conversionOf(*node)) {
      const auto& input = std::get<SamplerArg>(node->args[0]).image;
      if (input.node()->kind == ImageNode::Kind::Apply && conversionOf(*input.node()) == 0 &&
          input.extent() == node->extent)
        return drawNode(input.node(), dest, target, how, blendOver);
    }
    // A small picture over a large one: no pass over everything reading both.
    bool ok = false;
    if (!blendOver && drawSmallTopOver(node, dest, target, &ok)) return ok;
  }
  std::shared_ptr<const ImageNode> applied = node;
  std::vector<KernelArg> copyArgs;
  const Kernel* kernel = nullptr;
  const std::vector<KernelArg>* args = nullptr;
  if (node->kind == ImageNode::Kind::Apply && !cached) {
    kernel = node->kernel.get();
    args = &node->args;
  } else {
    // A source that needs no kernel of its own (or one already rendered): a
    // copy, texel for texel where it can be.
    if (!cached) plain = realise(node, dest);
    // A copy of the texels would drop a matching folded into this draw.
    if (!blendOver && outConvert == 0 && copyTexels(plain, dest, target)) return true;
    auto copy = builtinKernel(BuiltinKernel::Copy);
    if (!copy) return failed_ = true, false;
    kernel = copy.get();
    copyArgs.push_back(sampler(Image(node)));
    args = &copyArgs;
  }
  // Realise the inputs first: that may draw intermediates and change bindings.
  std::vector<Source> sources;
  std::vector<int> samplerOf(args->size(), -1);
  for (size_t i = 0; i < args->size(); ++i) {
    auto* sa = std::get_if<SamplerArg>(&(*args)[i]);
    if (!sa) continue;
    int index = int(sources.size());
    if (index >= kMaxSamplers) return failed_ = true, false;
    Rect roi = dest;
    if (args == &node->args && node->roi) roi = node->roi(index, dest);
    if (args == &copyArgs)
      sources.push_back(plain);
    else
      sources.push_back(realise(sa->image.node(), roi));
    samplerOf[i] = index;
  }
  Kernel::Variant variant;
  variant.outConvert = outConvert;
  for (size_t i = 0; i < args->size(); ++i)
    if (auto* sa = std::get_if<SamplerArg>(&(*args)[i]); sa && sa->clampToEdge && samplerOf[i] >= 0)
      variant.edge |= 1u << samplerOf[i];
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    const unsigned bit = 1u << i;
    variant.convert |= unsigned(s.convert & 3) << (2 * i);
    if (s.swapped) variant.swapped |= bit;
    // As the program reads the maps: in single precision.
    if (float(s.toLocal.b) == 0 && float(s.toLocal.c) == 0 && float(s.toUV.b) == 0 && float(s.toUV.c) == 0)
      variant.aligned |= bit;
    const bool everyRead = kernel->samplesAtDestination(int(i)), whereDrawn = kernel->readsWhereDrawn(int(i));
    if (!(everyRead || whereDrawn) || !s.texture) continue;
    GLint width = s.textureWidth, height = s.textureHeight;
    if (width <= 0 || height <= 0) {
      glGetTextureLevelParameteriv(s.texture, 0, GL_TEXTURE_WIDTH, &width);
      glGetTextureLevelParameteriv(s.texture, 0, GL_TEXTURE_HEIGHT, &height);
    }
    if (!texelExact(s, dest, width, height)) continue;
    // An edge clamp may hold a position off a texel centre, where filtering
    // blends: a plain sampler clamped to its edge keeps its filtering.
    if (s.swapped || !(variant.edge & bit)) {
      if (everyRead) variant.exact |= bit;
      if (whereDrawn) variant.exactWhereDrawn |= bit;
    }
  }
  GLuint prog = kernel->programForCurrentContext(variant);
  if (!prog) return failed_ = true, false;
  // Realising may have drawn intermediates: take our target back.
  bindDrawTarget(target);
  glUseProgram(prog);
  glUniform2f(glGetUniformLocation(prog, "zf_destOrigin"), float(dest.x), float(dest.y));
  glUniform2f(glGetUniformLocation(prog, "zf_targetSize"), float(target.width), float(target.height));
  GLint clipOrigin = GL_LOWER_LEFT;
  glGetIntegerv(GL_CLIP_ORIGIN, &clipOrigin);
  glUniform1i(glGetUniformLocation(prog, "zf_clipUpper"), clipOrigin == GL_UPPER_LEFT ? 1 : 0);
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    char name[48];
    float m[9];
    glActiveTexture(GLenum(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, s.texture);
    std::snprintf(name, sizeof name, "zf_toLocal[%zu]", i);
    toMat3(s.toLocal, m);
    glUniformMatrix3fv(glGetUniformLocation(prog, name), 1, GL_FALSE, m);
    std::snprintf(name, sizeof name, "zf_toUV[%zu]", i);
    toMat3(s.toUV, m);
    glUniformMatrix3fv(glGetUniformLocation(prog, name), 1, GL_FALSE, m);
    std::snprintf(name, sizeof name, "zf_clamp[%zu]", i);
    if (s.clamp.isEmpty())
      glUniform4f(glGetUniformLocation(prog, name), 1, 1, 0, 0);
    else
      glUniform4f(glGetUniformLocation(prog, name), float(s.clamp.x), float(s.clamp.y), float(s.clamp.maxX()),
                  float(s.clamp.maxY()));
    std::snprintf(name, sizeof name, "zf_extent[%zu]", i);
    glUniform4f(glGetUniformLocation(prog, name), float(s.extent.x), float(s.extent.y), float(s.extent.width),
                float(s.extent.height));
  }
  for (size_t i = 0; i < args->size(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "zf_arg%zu", i);
    GLint loc = glGetUniformLocation(prog, name);
    const KernelArg& a = (*args)[i];
    if (std::holds_alternative<SamplerArg>(a)) {
      // The kernel names its unit as a constant and its edge mode is built
      // into the program (Kernel.cpp): nothing travels as a uniform.
    } else if (auto* f = std::get_if<float>(&a)) {
      glUniform1f(loc, *f);
    } else if (auto* c = std::get_if<Colour>(&a)) {
      glUniform4f(loc, c->r, c->g, c->b, c->a);
    } else if (auto* v = std::get_if<Vec>(&a)) {
      switch (v->v.size()) {
        case 1:
          glUniform1f(loc, v->v[0]);
          break;
        case 2:
          glUniform2fv(loc, 1, v->v.data());
          break;
        case 3:
          glUniform3fv(loc, 1, v->v.data());
          break;
        case 4:
          glUniform4fv(loc, 1, v->v.data());
          break;
        case 16:
          glUniformMatrix4fv(loc, 1, GL_FALSE, v->v.data());
          break;
        default:
          break;
      }
    }
  }
  drawCoveringTriangle(vertexArray_, blendOver);
  glActiveTexture(GL_TEXTURE0);
  return true;
}

bool ImageContext::renderInto(const Image& image, unsigned fbo, unsigned texture, int width, int height,
                              double originX, double originY) {
  failed_ = false;
  Rect dest{originX, originY, double(width), double(height)};
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width, height);
  Rect covered = image.extent().intersect(dest);
  bool clipped = !(covered == dest);
  if (clipped) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!covered.isEmpty()) {
    Rect scissor;
    if (clipped)
      scissor = Rect{covered.x - originX, covered.y - originY, covered.width, covered.height}.integral();
    if (!drawNode(image.node(), dest, DrawTarget{fbo, texture, width, height, scissor})) failed_ = true;
  }
  returnTextures();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLenum err = glGetError();
  while (glGetError() != GL_NO_ERROR) {
  }
  if (err != GL_NO_ERROR) {
    logLine("imagefilter: GL error 0x%04x while rendering", err);
    return false;
  }
  return !failed_;
}

bool ImageContext::checkThread(const Image& image) const {
  if (currentContext() != glContext_) {
    logLine("imagefilter: render called without the image context's GL context current");
    return false;
  }
  if (!image) {
    logLine("imagefilter: render of a null image");
    return false;
  }
  return true;
}

bool ImageContext::render(const Image& image, const TextureTarget& target, double originX, double originY) {
  if (!checkThread(image)) return false;
  collectGLGarbage();
  if (target.texture == 0 || target.width <= 0 || target.height <= 0) {
    logLine("imagefilter: render into an invalid texture target");
    return false;
  }
  // One framebuffer of our own, attached for this render and detached after
  // it, so that it never holds on to a texture the caller deletes.
  if (!targetFramebuffer_) {
    glGenFramebuffers(1, &targetFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer_);
    labelGLObject(GLObjectKind::Framebuffer, targetFramebuffer_, label_);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!ok)
    logLine("imagefilter: texture %u cannot be drawn into", target.texture);
  else
    ok = renderInto(image, targetFramebuffer_, target.texture, target.width, target.height, originX, originY);
  glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return ok;
}

bool ImageContext::render(const Image& image, void* memory, std::size_t rowBytes, MemoryFormat format,
                          const Rect& bounds) {
  if (!checkThread(image)) return false;
  collectGLGarbage();
  Rect b = bounds.integral();
  if (!memory || b.isEmpty() || b.width > kMaxIntermediate || b.height > kMaxIntermediate ||
      format == MemoryFormat::UYVY422 || format == MemoryFormat::RGBA16 || format == MemoryFormat::ARGB16BE ||
      format == MemoryFormat::RGBAF32 || rowBytes < std::size_t(b.width) * 4) {
    logLine("imagefilter: render into memory refused (%.0f x %.0f, %zu bytes a row)", b.width, b.height,
            rowBytes);
    return false;
  }
  int w = int(b.width), h = int(b.height);
  GLuint tex = takeTexture(w, h, GL_RGBA8);
  inUse_.pop_back();  // kept out of this render's intermediates until read back
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  bool ok = renderInto(image, fbo, tex, w, h, b.x, b.y);
  if (ok) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowBytes / 4));
    // GL reads the bottom row first; memory holds the top row first.
    auto* base = static_cast<unsigned char*>(memory);
    for (int row = 0; row < h; ++row) {
      void* dst = base + std::size_t(h - 1 - row) * rowBytes;
      switch (format) {
        case MemoryFormat::BGRA8:
          glReadPixels(0, row, w, 1, GL_BGRA, GL_UNSIGNED_BYTE, dst);
          break;
        case MemoryFormat::ARGB8:
          glReadPixels(0, row, w, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, dst);
          break;
        default:
          glReadPixels(0, row, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, dst);
          break;
      }
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  inUse_.emplace_back(w, h, GL_RGBA8, tex);
  returnTextures();
  return ok;
}

}  // namespace zelo::ifx
