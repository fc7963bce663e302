/*
 * Turns kernel functions written in GLSL with kind words into GL programs, and records their use
 * as image nodes. Kernel::fromLibrary parses the library text once and generates a vertex and a
 * fragment source; sourceFor then puts a draw's Variant in front as #defines, and
 * programForCurrentContext compiles the result once per GL context and variant, keeping it in a
 * map under a mutex. The apply methods make no GL calls: they check the kernel's kind and
 * arguments and wrap them in a node. Built-in kernels go through the same path, made on first use.
 * Samplers are passed through the generated code as texture unit numbers, so parsing, shader text
 * and argument order must agree on how units are counted.
 */
#include "platform/imagefilter/Kernel.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <regex>

namespace zelo::ifx {

namespace {

// The shader preludes declare their uniform arrays with a literal 8, and Variant::key and
// sourceFor give each sampler mask 8 bits, so this number can't change without all of them.
constexpr int kMaxSamplers = 8;

// Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence clip corners (-1,-1), (3,-1) and
// (-1,3): one triangle that covers the whole target and needs no vertex buffer.
const char* const kVertexShader = R"(#version 450 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Sampling helpers every kernel sees. A sampler is an index into the bound
// textures; its position maps working space into the image's own space (where
// the clamp rectangle lives) and from there into texture coordinates.
//
// What is the same at every pixel of a draw reaches the fragments through
// the vertex stage wherever it can: the pixel's working-space position
// interpolated, the positions of samplers read where the pixel is drawn
// interpolated, the kernel's other arguments flat. A software rasteriser
// reads a uniform in a fragment program as a gather of every lane, at each
// group of pixels; an input comes from the triangle's set-up.
const char* const kPrelude = R"(#version 450 core
#define Sampler int
#define Sample vec4
uniform sampler2D zf_tex[8];
uniform mat3 zf_toLocal[8];
uniform vec4 zf_clamp[8];
uniform mat3 zf_toUV[8];
uniform vec4 zf_extent[8];
layout(location = 0) out vec4 zf_out;
noperspective in vec2 zf_vDest;
vec2 destCoord() { return zf_vDest; }
vec4 samplerExtent(Sampler s) { return zf_extent[s]; }
vec4 zf_converted(vec4 s, int how) {
  if (how == 0) return s;
  if (s.a <= 0.0) return vec4(0.0);
  vec3 c = s.rgb / s.a;
  c = how == 1 ? mix(c * 12.92, 1.055 * pow(max(c, 0.0), vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c))
               : mix(c / 12.92, pow(max((c + 0.055) / 1.055, 0.0), vec3(2.4)), step(vec3(0.04045), c));
  return vec4(c * s.a, s.a);
}
// What the draw says of each sampler is compiled into its program (see
// Kernel::Variant), not read from uniforms: a uniform test costs a software
// rasteriser both of its branches at every pixel.
#ifndef ZF_SWAPPED_SAMPLERS
#define ZF_SWAPPED_SAMPLERS 0
#endif
// Bit s: sampler s's texel centres fall on the pixel centres it is sampled
// at, so it reads one texel unfiltered (a software rasteriser's filtering
// costs several fetches where this is one; the texel is what filtering at
// its centre gives).
#ifndef ZF_EXACT_SAMPLERS
#define ZF_EXACT_SAMPLERS 0
#endif
// Bit s: the same of sampler s's reads at the pixel drawn alone, where it is
// read elsewhere as well.
#ifndef ZF_EXACT_WHERE_DRAWN
#define ZF_EXACT_WHERE_DRAWN 0
#endif
// Bit s: sampler s's maps have no cross terms (they scale and move only).
#ifndef ZF_ALIGNED_SAMPLERS
#define ZF_ALIGNED_SAMPLERS 0
#endif
// Bit s: sampler s clamps to its edge (else transparent outside).
#ifndef ZF_EDGE_SAMPLERS
#define ZF_EDGE_SAMPLERS 0
#endif
// Colour matching folded into a draw: 0 none, 1 working to sRGB, 2 sRGB to
// working; two bits a sampler as each is sampled, and of what the kernel
// returns.
#ifndef ZF_CONVERT_SAMPLERS
#define ZF_CONVERT_SAMPLERS 0
#endif
#ifndef ZF_OUT_CONVERT
#define ZF_OUT_CONVERT 0
#endif
int zf_convertOf(Sampler s) { return (ZF_CONVERT_SAMPLERS >> (2 * s)) & 3; }
// A texel of 16-bit A R G B samples stored big-endian, read as little-endian
// R G B A: each value's bytes swapped, the channels moved along by one. In
// signed integers, which the software rasteriser converts to and from floats
// in one instruction each (unsigned ones take several).
vec4 zf_unswapTexel(vec4 t) {
  ivec4 v = ivec4(t * 65535.0 + 0.5);
  v = ((v & 0xFF) << 8) | (v >> 8);
  return vec4(v.gbar) / 65535.0;
}
// Linear filtering over the texels once they are in order.
vec4 zf_sampleSwapped(Sampler s, vec2 uv) {
  ivec2 size = textureSize(zf_tex[s], 0);
  vec2 t = uv * vec2(size) - 0.5;
  vec2 f = t - floor(t);
  ivec2 i0 = clamp(ivec2(floor(t)), ivec2(0), size - 1);
  ivec2 i1 = clamp(ivec2(floor(t)) + 1, ivec2(0), size - 1);
  vec4 a = zf_unswapTexel(texelFetch(zf_tex[s], i0, 0));
  vec4 b = zf_unswapTexel(texelFetch(zf_tex[s], ivec2(i1.x, i0.y), 0));
  vec4 c = zf_unswapTexel(texelFetch(zf_tex[s], ivec2(i0.x, i1.y), 0));
  vec4 d = zf_unswapTexel(texelFetch(zf_tex[s], i1, 0));
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
// The texel at texture coordinates uv, unfiltered, colour-matched as the
// draw says.
vec4 zf_texelAt(Sampler s, vec2 uv) {
  vec4 t = texelFetch(zf_tex[s], ivec2(floor(uv * vec2(textureSize(zf_tex[s], 0)))), 0);
  return zf_converted(((ZF_SWAPPED_SAMPLERS >> s) & 1) != 0 ? zf_unswapTexel(t) : t, zf_convertOf(s));
}
// The sample at texture coordinates uv, colour-matched as the draw says.
vec4 zf_sampleTexture(Sampler s, vec2 uv) {
  // The sampler is a constant of each call: the tests fold away.
  const bool exact = ((ZF_EXACT_SAMPLERS >> s) & 1) != 0, swapped = ((ZF_SWAPPED_SAMPLERS >> s) & 1) != 0;
  if (exact) return zf_texelAt(s, uv);
  if (swapped) return zf_converted(zf_sampleSwapped(s, uv), zf_convertOf(s));
  return zf_converted(textureLod(zf_tex[s], uv, 0.0), zf_convertOf(s));
}
// A sampler's maps and clamp rectangle: q = toLocal.xy * p.x + toLocal.zw *
// p.y + shift.xy into the image's own space, uv = toUV.xy * q.x + toUV.zw *
// q.y + shift.zw from there into texture coordinates. Each program defines
// it after its inputs: flat from the vertex stage where the varyings allow,
// else from the uniforms.
void zf_maps(Sampler s, out vec4 toLocal, out vec4 toUV, out vec4 shift, out vec4 clampRect);
// sampleImage(s, destCoord() + offset) + sampleImage(s, destCoord() - offset),
// defined with each program.
vec4 sampleImagePair(Sampler s, vec2 offset);
// The maps are affine (their last rows are 0 0 1), so each is four products;
// outside the valid region the fetch is masked rather than branched round,
// which keeps every pixel of a block on one path.
vec4 sampleImage(Sampler s, vec2 p) {
  vec4 m, u, t, c;
  zf_maps(s, m, u, t, c);
  const bool aligned = ((ZF_ALIGNED_SAMPLERS >> s) & 1) != 0;
  vec2 q = aligned ? m.xw * p + t.xy : m.xy * p.x + m.zw * p.y + t.xy;
  if (((ZF_EDGE_SAMPLERS >> s) & 1) != 0) q = clamp(q, c.xy + 0.5, c.zw - 0.5);
  float inside = float(q.x >= c.x && q.y >= c.y && q.x < c.z && q.y < c.w);
  vec2 uv = aligned ? u.xw * q + t.zw : u.xy * q.x + u.zw * q.y + t.zw;
  return zf_sampleTexture(s, uv) * inside;
}
)";

// The vertex stage of a kernel's program: one triangle over the whole
// target, its corners' working-space positions (the target's pixel (x, y)
// has its centre at (x + 0.5, y + 0.5) + zf_destOrigin), and at each corner
// the own-space and texture positions of the samplers the kernel reads where
// it draws, which interpolate to those of each pixel's centre: the maps are
// affine. The kernel's other arguments are handed on unchanged. zf_clipUpper
// is set while the context's clip origin is the upper left (the GPU device
// keeps it so), where clip y runs down the target.
const char* const kVertexPrelude = R"(#version 450 core
uniform vec2 zf_destOrigin;
uniform vec2 zf_targetSize;
uniform int zf_clipUpper;
uniform mat3 zf_toLocal[8];
uniform vec4 zf_clamp[8];
uniform mat3 zf_toUV[8];
noperspective out vec2 zf_vDest;
vec4 zf_positions(int s, vec2 d) {
  mat3 m = zf_toLocal[s];
  vec2 q = m[0].xy * d.x + m[1].xy * d.y + m[2].xy;
  mat3 u = zf_toUV[s];
  return vec4(q, u[0].xy * q.x + u[1].xy * q.y + u[2].xy);
}
)";

// Varying locations a kernel's program may use: the least a GL 4.5 context
// offers (15 vectors), so that a program that builds here builds anywhere.
constexpr int kVaryingBudget = 15;

// Image parameters are int in GLSL because the kernel is handed a texture unit number, not a
// sampler object; the prelude defines Sampler as int for the same reason.
const char* glslType(Kernel::Param::Type t) {
  switch (t) {
    case Kernel::Param::Sampler:
    case Kernel::Param::Sample:
      return "int";
    case Kernel::Param::Float:
      return "float";
    case Kernel::Param::Vec2:
      return "vec2";
    case Kernel::Param::Vec3:
      return "vec3";
    case Kernel::Param::Vec4:
      return "vec4";
    case Kernel::Param::Mat4:
      return "mat4";
  }
  return "float";
}

// Matches the whole word and its case. *out is left untouched when the word is no kernel type, so
// callers must test the result first.
bool parseType(const std::string& word, Kernel::Param::Type* out) {
  static const std::pair<const char*, Kernel::Param::Type> kTypes[] = {
      {"Sampler", Kernel::Param::Sampler}, {"Sample", Kernel::Param::Sample}, {"float", Kernel::Param::Float},
      {"vec2", Kernel::Param::Vec2},       {"vec3", Kernel::Param::Vec3},     {"vec4", Kernel::Param::Vec4},
      {"mat4", Kernel::Param::Mat4}};
  for (auto& [name, type] : kTypes) {
    if (word == name) {
      *out = type;
      return true;
    }
  }
  return false;
}

// The handle of the current EGL context, used as an identity to key compiled programs. Null when
// EGL is absent or no EGL context is current on the calling thread, which callers take as "nothing
// can be compiled here".
const void* currentContext() {
  if (!epoxy_has_egl()) return nullptr;
  EGLContext c = eglGetCurrentContext();
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

}  // namespace

// Adds the newline itself, so formats are passed without one, and flushes at once so that the line
// is out even if the process ends abruptly afterwards.
void logLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const char* kernelKindName(KernelKind kind) {
  switch (kind) {
    case KernelKind::General:
      return "kernel";
    case KernelKind::Colour:
      return "color_kernel";
    case KernelKind::Warp:
      return "warp_kernel";
  }
  return "kernel";
}

std::string_view kernelVertexShader() {
  return kVertexShader;
}

// Returns a linked program the caller owns, or 0 with the reason in *log; log may be null. Shaders
// and a program that fail are deleted on the way out, so a failure leaves no GL object behind. A
// context must be current, and on success no program is left bound.
unsigned compileProgram(std::string_view vertex, std::string_view fragment, std::string* log) {
  if (!currentContext()) {
    if (log) *log = "no GL context is current on this thread";
    return 0;
  }
  auto stage = [&](GLenum type, std::string_view src, std::string* err) -> GLuint {
    GLuint s = glCreateShader(type);
    const char* p = src.data();
    // The length is passed explicitly because a string_view need not end in a NUL.
    GLint n = GLint(src.size());
    glShaderSource(s, 1, &p, &n);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      GLint len = 0;
      glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
      // The length GL reports counts the terminating NUL and is 0 when there is no log; at least
      // one character keeps the buffer valid then. Assigning from c_str() below drops the
      // terminator.
      std::string text(std::max(len, 1), '\0');
      glGetShaderInfoLog(s, len, nullptr, text.data());
      if (err) *err = text.c_str();
      glDeleteShader(s);
      return 0;
    }
    return s;
  };
  GLuint vs = stage(GL_VERTEX_SHADER, vertex, log);
  if (!vs) return 0;
  GLuint fs = stage(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // Deleting an attached shader only marks it: GL frees it once the program goes. Doing it before
  // the link check covers both outcomes.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
    std::string text(std::max(len, 1), '\0');
    glGetProgramInfoLog(prog, len, nullptr, text.data());
    if (log) *log = text.c_str();
    glDeleteProgram(prog);
    return 0;
  }
  // Texture units are fixed: sampler slot i reads unit i.
  glUseProgram(prog);
  for (int i = 0; i < kMaxSamplers; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "zf_tex[%d]", i);
    // The location is -1 for an element the linker dropped because the kernel never reads it; such
    // slots are skipped. The others need setting only once, since a sampler uniform's value stays
    // with its program.
    GLint loc = glGetUniformLocation(prog, name);
    if (loc >= 0) glUniform1i(loc, i);
  }
  // Unbinds rather than restoring what was bound before, so a caller in the middle of a draw must
  // bind its own program again.
  glUseProgram(0);
  return prog;
}

// Finds the named function, works out how each image parameter is read, and generates both shader
// stages around the library's text. Null with *error set on a bad declaration, an unsupported
// parameter or, when a context is current, a failed build. Without a context only the sources are
// made, and compile errors show at the first request for a program.
std::shared_ptr<Kernel> Kernel::fromLibrary(std::string_view library, std::string_view name,
                                            std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<Kernel> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (name.empty()) return fail("empty kernel name");
  std::string text(library);
  // The parameter list is taken as everything up to the first closing bracket, so it can't hold
  // brackets itself. Functions without a kind word don't match and stay in the library as plain
  // helpers.
  static const std::regex kDecl(R"(\b(kernel|color_kernel|warp_kernel)\s+(vec4|vec2)\s+(\w+)\s*\(([^)]*)\))");
  std::shared_ptr<Kernel> k(new Kernel());
  bool found = false;
  // The edited copy: text must stay unchanged while the iterator and its matches point into it.
  // Kind words are replaced by as many spaces, so offsets found in text, such as bodyOpen and
  // bodyEnd, hold in body too.
  std::string body = text;
  size_t bodyOpen = std::string::npos, bodyEnd = std::string::npos;  // of the kernel's function, in text
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kDecl); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    // Blank out the kind word so that the library is plain GLSL.
    body.replace(size_t(m.position(1)), size_t(m.length(1)), std::string(size_t(m.length(1)), ' '));
    // The test comes after the blanking, so the other kernels of the library also lose their kind
    // word; left in, it would stop the GLSL from compiling.
    if (m[3].str() != name) continue;
    found = true;
    std::string kindWord = m[1].str(), ret = m[2].str();
    k->kind_ = kindWord == "kernel"         ? KernelKind::General
               : kindWord == "color_kernel" ? KernelKind::Colour
                                            : KernelKind::Warp;
    if ((k->kind_ == KernelKind::Warp) != (ret == "vec2"))
      return fail(std::string(name) + ": a warp kernel returns vec2, the others vec4");
    // The function's body, for where it reads its samplers.
    {
      size_t open = text.find('{', size_t(m.position(0) + m.length(0)));
      // Counts braces from the opening one, so nested blocks don't end the body early: "{ if (a) {
      // b; } }" goes 1, 2, 1, 0. The scan starts on a brace, so depth is at least 1 before any
      // closing brace and the unsigned count can't wrap.
      size_t depth = 0, end = open;
      for (size_t i = open; open != std::string::npos && i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) {
          end = i;
          break;
        }
      }
      if (open != std::string::npos && end > open) {
        k->body_ = text.substr(open, end - open + 1);
        bodyOpen = open;
        bodyEnd = end;
      }
    }
    std::string params = m[4].str();
    // Exactly a type and a name: "in vec2 c" or "float w[4]" is refused with an error rather than
    // half understood.
    static const std::regex kParam(R"(^\s*(\w+)\s+(\w+)\s*$)");
    size_t start = 0;
    // A list of nothing but white space gives no parameters. start may equal the size, so a
    // trailing comma, as in "vec2 a,", yields an empty last piece that the pattern refuses instead
    // of being passed over.
    while (params.find_first_not_of(" \t\r\n") != std::string::npos && start <= params.size()) {
      size_t comma = params.find(',', start);
      std::string one = params.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::smatch pm;
      Param p;
      if (!std::regex_match(one, pm, kParam) || !parseType(pm[1].str(), &p.type))
        return fail(std::string(name) + ": parameter '" + one + "' has no kernel type");
      if (p.type == Param::Sample && k->kind_ != KernelKind::Colour)
        return fail(std::string(name) + ": only colour kernels take Sample parameters");
      if (p.type == Param::Sampler && k->kind_ != KernelKind::General)
        return fail(std::string(name) + ": only general kernels take Sampler parameters");
      p.name = pm[2].str();
      k->params_.push_back(p);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (!found) return fail("no kernel function '" + std::string(name) + "' in the library");
  int samplers = 0;
  // Both kinds of image parameter take a texture unit, so they share the limit of eight.
  for (auto& p : k->params_) samplers += (p.type == Param::Sampler || p.type == Param::Sample);
  if (samplers > kMaxSamplers || (k->kind_ == KernelKind::Warp && samplers > 0))
    return fail(std::string(name) + ": too many image parameters");
  k->name_ = std::string(name);
  // Samplers read only at the pixel drawn: every use of the name is
  // sampleImage(name, destCoord()) or samplerExtent(name), and one reads it.
  if (k->kind_ == KernelKind::Warp) k->atDestination_.push_back(false);
  // atDestination_ gets one entry per image in unit order. A warp's input comes first and is
  // false, as it is read at the position the kernel returns; a Sample is always true, as main
  // samples it at the pixel before the call.
  for (const Param& p : k->params_) {
    if (p.type == Param::Sample) {
      k->atDestination_.push_back(true);
    } else if (p.type == Param::Sampler) {
      // Names consist of word characters only, so they need no escaping in a pattern. The word
      // boundaries keep "src" from matching inside "src2".
      const std::regex word("\\b" + p.name + "\\b");
      const std::regex atDest("sampleImage\\s*\\(\\s*" + p.name + "\\s*,\\s*destCoord\\s*\\(\\s*\\)\\s*\\)");
      const std::regex extent("samplerExtent\\s*\\(\\s*" + p.name + "\\s*\\)");
      auto count = [&](const std::regex& r) {
        return std::distance(std::sregex_iterator(k->body_.begin(), k->body_.end(), r), std::sregex_iterator());
      };
      // With sampleImage(src, destCoord()) and samplerExtent(src).x the name occurs twice, once in
      // each pattern, so the answer is true. One more sampleImage(src, p) makes three uses against
      // two explained, and the answer is false.
      const auto plain = count(atDest);
      k->atDestination_.push_back(plain > 0 && count(word) == plain + count(extent));
    }
  }
  k->body_.clear();
  // A warp kernel's input image travels as a hidden leading sampler, zf_arg0.
  const size_t first = k->kind_ == KernelKind::Warp ? 1 : 0;
  // The context binds a kernel's images to texture units in the order of its
  // image parameters, so each one's unit is known here: a constant index
  // lets the compiler pick the sampler and its uniforms statically, where a
  // uniform index would have every fragment choose among all eight.
  std::vector<int> unitOf(k->params_.size(), -1);
  {
    int unit = int(first);
    // Parameters that are no images keep -1 and take no unit: (Sampler a, vec2 d, Sampler b) gives
    // 0, -1, 1.
    for (size_t i = 0; i < k->params_.size(); ++i)
      if (k->params_[i].type == Param::Sampler || k->params_[i].type == Param::Sample) unitOf[i] = unit++;
  }
  // The samplers read where the pixel is drawn get their positions from the
  // vertex stage, and the other arguments come flat, as far as the varyings
  // go: arguments first give way to uniforms, then the last samplers to
  // positions worked out in the fragment.
  auto atDestUse = [](const std::string& name) {
    return std::regex("sampleImage\\s*\\(\\s*" + name + "\\s*,\\s*destCoord\\s*\\(\\s*\\)\\s*\\)");
  };
  // Units whose position at the pixel comes interpolated, in rising order. Unlike atDestination_,
  // one such read is enough here, even if the sampler is read elsewhere too.
  std::vector<int> fastUnits;
  // Only the kernel's own function is searched and rewritten; helper functions in the library keep
  // their text and go through sampleImage.
  std::string kernelBody = bodyOpen != std::string::npos ? body.substr(bodyOpen, bodyEnd - bodyOpen + 1) : "";
  // A pair of taps either side of the pixel starts from the pixel's own
  // positions too.
  auto pairUse = [](const std::string& name) {
    return std::regex("sampleImagePair\\s*\\(\\s*" + name + "\\s*,");
  };
  for (size_t i = 0; i < k->params_.size(); ++i) {
    if (k->params_[i].type == Param::Sample ||
        (k->params_[i].type == Param::Sampler && (std::regex_search(kernelBody, atDestUse(k->params_[i].name)) ||
                                                  std::regex_search(kernelBody, pairUse(k->params_[i].name)))))
      fastUnits.push_back(unitOf[i]);
  }
  // Counts interpolator vectors: a mat4 takes four locations, any other argument one, a lone float
  // included.
  int argLocations = 0;
  for (const Param& p : k->params_) {
    if (p.type == Param::Sampler || p.type == Param::Sample) continue;
    argLocations += p.type == Param::Mat4 ? 4 : 1;
  }
  // One location goes to zf_vDest and two to each fast sampler (zf_vAt and zf_vClamp). Two
  // samplers with a mat4 and a vec2 need 1 + 4 + 5 = 10 and fit; six samplers with three floats
  // need 1 + 12 + 3 = 16, so the floats become uniforms of the fragment stage.
  bool flatArgs = 1 + 2 * int(fastUnits.size()) + argLocations <= kVaryingBudget;
  // Reached only when the samplers alone are too many: eight would need 17 locations, so seven
  // stay, which is exactly 15, and the last is sampled through sampleImage.
  if (!flatArgs && 1 + 2 * int(fastUnits.size()) > kVaryingBudget) fastUnits.resize((kVaryingBudget - 1) / 2);
  auto fast = [&](int unit) {
    return std::find(fastUnits.begin(), fastUnits.end(), unit) != fastUnits.end();
  };
  // Indexed by unit, though sized by parameters: every image is a parameter or the warp's input,
  // so each unit fits and the entries past the last one stay false.
  k->whereDrawn_.assign(first + k->params_.size(), false);
  for (int unit : fastUnits) k->whereDrawn_[size_t(unit)] = true;
  for (size_t i = 0; i < k->params_.size(); ++i) {
    if (k->params_[i].type != Param::Sampler || !fast(unitOf[i])) continue;
    // Each read at the pixel becomes a call such as zf_atDest0(), which no longer contains the
    // parameter's name. The count for mapUnits below relies on that: whatever still names the
    // sampler reads it at some other position, apart from samplerExtent.
    kernelBody = std::regex_replace(kernelBody, atDestUse(k->params_[i].name),
                                    "zf_atDest" + std::to_string(unitOf[i]) + "()");
  }
  // The rewritten function may differ in length, so bodyOpen and bodyEnd are not valid in body
  // after this.
  if (bodyOpen != std::string::npos) body.replace(bodyOpen, bodyEnd - bodyOpen + 1, kernelBody);
  // The samplers read at positions of the kernel's own (a warp's input, and
  // whatever a general kernel does more with a sampler than read it where
  // the pixel is drawn) get their maps flat too, with what the varyings have
  // left: where a kernel takes several samples, their uniforms would be read
  // at each one.
  std::vector<int> mapUnits;
  {
    int used = 1 + 2 * int(fastUnits.size()) + (flatArgs ? argLocations : 0);
    auto add = [&](int unit) {
      const int need = fast(unit) ? 3 : 4;  // a fast sampler has its clamp rectangle flat already
      // A sampler that doesn't fit is passed over and zf_maps serves it from the uniforms. With 12
      // locations used, a fast one makes 15 and fits, while one needing 4 would make 16. A later
      // sampler may still fit where an earlier one didn't.
      if (used + need > kVaryingBudget) return;
      used += need;
      mapUnits.push_back(unit);
    };
    if (first) add(0);
    for (size_t i = 0; i < k->params_.size(); ++i) {
      if (k->params_[i].type != Param::Sampler) continue;
      const std::regex word("\\b" + k->params_[i].name + "\\b");
      const std::regex extent("samplerExtent\\s*\\(\\s*" + k->params_[i].name + "\\s*\\)");
      auto count = [&](const std::regex& r) {
        return std::distance(std::sregex_iterator(kernelBody.begin(), kernelBody.end(), r),
                             std::sregex_iterator());
      };
      // True for any use left besides samplerExtent, which needs no maps; handing the sampler to a
      // helper function or to sampleImagePair counts as well.
      if (count(word) > count(extent)) add(unitOf[i]);
    }
  }

  // The two stages and the body of the vertex main grow side by side. Each "in" added to src needs
  // an "out" of the same name, type and interpolation in vs and an assignment in vsMain, or the
  // program won't link.
  std::string src = kPrelude;
  std::string vs = kVertexPrelude;
  std::string vsMain =
      "void main() {\n"
      "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
      "  if (zf_clipUpper != 0) gl_Position.y = -gl_Position.y;\n"
      "  vec2 d = p * zf_targetSize + zf_destOrigin;\n"
      "  zf_vDest = d;\n";
  // Emits the inputs and the zf_atDest function of each fast sampler, ahead of the library text
  // that calls it. A sampler clamped to its edge goes through sampleImage instead, because the
  // interpolated texture position was worked out without the clamp.
  for (int unit : fastUnits) {
    const std::string u = std::to_string(unit);
    src += "noperspective in vec4 zf_vAt" + u + ";\nflat in vec4 zf_vClamp" + u + ";\nvec4 zf_atDest" + u +
           "() {\n  if (((ZF_EDGE_SAMPLERS >> " + u + ") & 1) != 0) return sampleImage(" + u +
           ", zf_vDest);\n  vec4 v = zf_vAt" + u + ", c = zf_vClamp" + u +
           ";\n  float inside = float(v.x >= c.x && v.y >= c.y && v.x < c.z && v.y < c.w);\n"
           "  if (((ZF_EXACT_WHERE_DRAWN >> " +
           u + ") & 1) != 0) return zf_texelAt(" + u + ", v.zw) * inside;\n  return zf_sampleTexture(" + u +
           ", v.zw) * inside;\n}\n";
    vs += "noperspective out vec4 zf_vAt" + u + ";\nflat out vec4 zf_vClamp" + u + ";\n";
    vsMain +=
        "  zf_vAt" + u + " = zf_positions(" + u + ", d);\n  zf_vClamp" + u + " = zf_clamp[" + u + "];\n";
  }
  std::string maps =
      "void zf_maps(Sampler s, out vec4 toLocal, out vec4 toUV, out vec4 shift, out vec4 clampRect) {\n";
  // One early return per unit with flat maps, then the uniforms for the rest. The same string
  // declares the names in both stages, so they can't drift apart.
  for (int unit : mapUnits) {
    const std::string u = std::to_string(unit);
    const std::string flat = "zf_vLocal" + u + ", zf_vUV" + u + ", zf_vShift" + u + ";\n";
    src += "flat in vec4 " + flat;
    vs += "flat out vec4 " + flat;
    vsMain += "  zf_vLocal" + u + " = vec4(zf_toLocal[" + u + "][0].xy, zf_toLocal[" + u + "][1].xy);\n  zf_vUV" +
              u + " = vec4(zf_toUV[" + u + "][0].xy, zf_toUV[" + u + "][1].xy);\n  zf_vShift" + u +
              " = vec4(zf_toLocal[" + u + "][2].xy, zf_toUV[" + u + "][2].xy);\n";
    // A fast sampler already declared its zf_vClamp above; a second declaration would not compile.
    if (!fast(unit)) {
      src += "flat in vec4 zf_vClamp" + u + ";\n";
      vs += "flat out vec4 zf_vClamp" + u + ";\n";
      vsMain += "  zf_vClamp" + u + " = zf_clamp[" + u + "];\n";
    }
    maps += "  if (s == " + u + ") {\n    toLocal = zf_vLocal" + u + ";\n    toUV = zf_vUV" + u +
            ";\n    shift = zf_vShift" + u + ";\n    clampRect = zf_vClamp" + u + ";\n    return;\n  }\n";
  }
  maps +=
      "  mat3 m = zf_toLocal[s], u = zf_toUV[s];\n"
      "  toLocal = vec4(m[0].xy, m[1].xy);\n  toUV = vec4(u[0].xy, u[1].xy);\n"
      "  shift = vec4(m[2].xy, u[2].xy);\n  clampRect = zf_clamp[s];\n}\n";
  src += maps;
  // Pairs of taps: from the pixel's own positions, moved either way by the
  // offset through the maps' linear parts, where the sampler has both flat
  // (and is not held to its edge, which needs the whole maps).
  std::string pair = "vec4 sampleImagePair(Sampler s, vec2 offset) {\n";
  for (int unit : mapUnits) {
    // Needs the interpolated position as well as the flat maps; other samplers take the general
    // path at the end of the function.
    if (!fast(unit)) continue;
    const std::string u = std::to_string(unit);
    // The maps are affine, so an offset moves the position by their linear part alone and the
    // shift drops out. With a scale of 2, an offset of (1, 0) and the pixel at own-space x = 10,
    // the taps fall at 12 and 8. The result is the sum of both taps, not their mean.
    pair += "  if (s == " + u + " && ((ZF_EDGE_SAMPLERS >> " + u + ") & 1) == 0) {\n    vec4 m = zf_vLocal" + u +
            ", t = zf_vUV" + u + ", at = zf_vAt" + u + ", c = zf_vClamp" + u +
            ";\n    const bool aligned = ((ZF_ALIGNED_SAMPLERS >> " + u +
            ") & 1) != 0;\n"
            "    vec2 dq = aligned ? m.xw * offset : m.xy * offset.x + m.zw * offset.y;\n"
            "    vec2 duv = aligned ? t.xw * dq : t.xy * dq.x + t.zw * dq.y;\n"
            "    vec2 a = at.xy + dq, b = at.xy - dq, uvA = at.zw + duv, uvB = at.zw - duv;\n"
            "    bvec2 inA = bvec2(a.x >= c.x && a.x < c.z, a.y >= c.y && a.y < c.w);\n"
            "    bvec2 inB = bvec2(b.x >= c.x && b.x < c.z, b.y >= c.y && b.y < c.w);\n"
            // Along an axis of maps that neither turn nor shear, the other
            // coordinate stays the pixel's own.
            "    bvec2 inHere = bvec2(at.x >= c.x && at.x < c.z, at.y >= c.y && at.y < c.w);\n"
            "    if (aligned && offset.y == 0.0) {\n"
            "      inA.y = inHere.y, inB.y = inHere.y, uvA.y = at.w, uvB.y = at.w;\n"
            "    } else if (aligned && offset.x == 0.0) {\n"
            "      inA.x = inHere.x, inB.x = inHere.x, uvA.x = at.z, uvB.x = at.z;\n"
            "    }\n"
            "    return (all(inA) ? zf_sampleTexture(" +
            u + ", uvA) : vec4(0.0)) + (all(inB) ? zf_sampleTexture(" + u + ", uvB) : vec4(0.0));\n  }\n";
  }
  // Serves samplers without flat inputs and those clamped to their edge, for which sampleImage
  // clamps each tap on its own.
  pair += "  return sampleImage(s, zf_vDest + offset) + sampleImage(s, zf_vDest - offset);\n}\n";
  src += pair;
  // Restarts line numbering so that compiler messages count from the library's first line, not
  // from the generated text before it.
  src += "#line 1\n" + body + "\n";
  if (first) src += "const int zf_arg0 = 0;\n";
  for (size_t i = 0; i < k->params_.size(); ++i) {
    // Numbered by place in the argument list, the warp's input included, and not by unit: (Sampler
    // a, vec2 d, Sampler b) gives zf_arg0 = 0, the vec2 zf_arg1 and zf_arg2 = 1.
    const std::string arg = "zf_arg" + std::to_string(i + first);
    const Param::Type t = k->params_[i].type;
    if (t == Param::Sampler || t == Param::Sample) {
      src += "const int " + arg + " = " + std::to_string(unitOf[i]) + ";\n";
    } else if (flatArgs) {
      // The uniform moves to the vertex stage but keeps its zf_arg name, so code that sets it by
      // name needn't know which of the two ways was taken.
      const std::string flat = "zf_flat" + std::to_string(i + first);
      src += "flat in " + std::string(glslType(t)) + " " + flat + ";\n";
      vs += "uniform " + std::string(glslType(t)) + " " + arg + ";\nflat out " + glslType(t) + " " + flat +
            ";\n";
      vsMain += "  " + flat + " = " + arg + ";\n";
    } else {
      src += "uniform " + std::string(glslType(t)) + " " + arg + ";\n";
    }
  }
  // Builds the call in the declared order of parameters. A colour kernel f(Sample s, vec2 d)
  // becomes f(zf_atDest0(), zf_flat1) when everything fits the varyings.
  std::string call = k->name_ + "(";
  for (size_t i = 0; i < k->params_.size(); ++i) {
    const Param::Type t = k->params_[i].type;
    if (i) call += ", ";
    if (t == Param::Sample)
      call += fast(unitOf[i]) ? "zf_atDest" + std::to_string(unitOf[i]) + "()"
                              : "sampleImage(zf_arg" + std::to_string(i + first) + ", destCoord())";
    else if (t == Param::Sampler || !flatArgs)
      call += "zf_arg" + std::to_string(i + first);
    else
      call += "zf_flat" + std::to_string(i + first);
  }
  call += ")";
  // A warp returns a position, at which its input is then sampled; the other kinds return the
  // colour itself.
  if (first)
    src += "void main() { zf_out = zf_converted(sampleImage(zf_arg0, " + call + "), ZF_OUT_CONVERT); }\n";
  else
    src += "void main() { zf_out = zf_converted(" + call + ", ZF_OUT_CONVERT); }\n";
  k->fragmentSource_ = std::move(src);
  k->vertexSource_ = vs + vsMain + "}\n";
  if (const void* ctx = currentContext()) {
    // Built as most draws take it, its samplers' maps neither turning nor
    // shearing, so that a first draw seldom waits for a build.
    Variant likely;
    // One bit per image, the warp's input included: three samplers give binary 111. A kernel
    // without images gives 0 and builds the plain source.
    likely.aligned = (1u << (first + size_t(samplers))) - 1;
    std::string log;
    unsigned prog = compileProgram(k->vertexSource_, k->sourceFor(likely.key()), &log);
    if (!prog) return fail(log);
    // No lock is taken, as nobody else holds the kernel yet.
    k->programs_[std::make_pair(ctx, likely.key())] = prog;
  }
  return k;
}

// Key 0 returns the source as it is, with the prelude's #ifndef defaults in force. The shifts and
// widths given to field must mirror the layout in Variant::key, otherwise a program is compiled
// for another draw than the one it is filed under.
std::string Kernel::sourceFor(std::uint64_t key) const {
  std::string source = fragmentSource_;
  if (key != 0) {
    // Right after the #version line, ahead of the prelude that reads them.
    auto field = [key](int shift, int bits) { return std::to_string((key >> shift) & ((1ull << bits) - 1)); };
    // GLSL wants #version before anything else, so the defines go in at the start of the second
    // line.
    const size_t line = source.find('\n') + 1;
    source.insert(line, "#define ZF_SWAPPED_SAMPLERS " + field(0, 8) + "\n#define ZF_EXACT_SAMPLERS " +
                            field(8, 8) + "\n#define ZF_EDGE_SAMPLERS " + field(16, 8) +
                            "\n#define ZF_CONVERT_SAMPLERS " + field(24, 16) + "\n#define ZF_OUT_CONVERT " +
                            field(40, 2) + "\n#define ZF_EXACT_WHERE_DRAWN " + field(42, 8) +
                            "\n#define ZF_ALIGNED_SAMPLERS " + field(50, 8) + "\n");
  }
  return source;
}

// Packs the variant into 58 bits, each field masked so that stray bits can't spill into its
// neighbour. If sampler 1 converts with mode 2, convert is 2 << 2 = 8, which sets bit 27 of the
// key. An outConvert outside 0 to 3 counts as 0.
std::uint64_t Kernel::Variant::key() const {
  constexpr unsigned kMask = (1u << kMaxSamplers) - 1;
  const unsigned s = swapped & kMask, e = exact & kMask, edges = edge & kMask;
  const std::uint64_t c = convert & ((1u << (2 * kMaxSamplers)) - 1);
  const std::uint64_t out = outConvert >= 0 && outConvert <= 3 ? unsigned(outConvert) : 0u;
  const std::uint64_t drawn = exactWhereDrawn & kMask, straight = aligned & kMask;
  return std::uint64_t(s) | std::uint64_t(e) << 8 | std::uint64_t(edges) << 16 | c << 24 | out << 40 |
         drawn << 42 | straight << 50;
}

unsigned Kernel::programForCurrentContext() const {
  return programForCurrentContext(Variant());
}

// The program stays the kernel's: callers use it but don't delete it. 0 means that no context is
// current or that the build failed.
unsigned Kernel::programForCurrentContext(const Variant& variant) const {
  const void* ctx = currentContext();
  if (!ctx) return 0;
  const std::uint64_t k = variant.key();
  // Held through the compile as well, so threads asking for the same variant don't build it twice;
  // the price is that they wait for one another, whichever variant they want.
  std::lock_guard lock(programsMutex_);
  const auto key = std::make_pair(ctx, k);
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second;
  std::string log;
  unsigned prog = compileProgram(vertexSource_, sourceFor(k), &log);
  if (!prog)
    logLine("imagefilter: kernel '%s' does not build on this context: %s", name_.c_str(), log.c_str());
  // A failure is stored too, as 0, so a kernel that can't build is tried and logged once per
  // context and variant rather than at every draw.
  programs_[key] = prog;
  return prog;
}

// Compares arguments with the declared parameters by position and logs the first mismatch. An
// image argument must hold a non-null image. For a warp this has to run before its input is put in
// front, since params_ doesn't list that one.
bool Kernel::argumentsMatch(const std::vector<KernelArg>& args) const {
  if (args.size() != params_.size()) {
    logLine("imagefilter: kernel '%s' takes %zu arguments, given %zu", name_.c_str(), params_.size(),
            args.size());
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const KernelArg& a = args[i];
    bool ok = false;
    switch (params_[i].type) {
      case Param::Sampler:
      case Param::Sample:
        ok = std::holds_alternative<SamplerArg>(a) && bool(std::get<SamplerArg>(a).image);
        break;
      case Param::Float:
        ok = std::holds_alternative<float>(a);
        break;
      case Param::Vec2:
        ok = std::holds_alternative<Vec>(a) && std::get<Vec>(a).v.size() == 2;
        break;
      case Param::Vec3:
        ok = std::holds_alternative<Vec>(a) && std::get<Vec>(a).v.size() == 3;
        break;
      // A vec4 may come as a Colour or as four plain numbers; the smaller vectors and the matrix
      // only as a Vec of the exact length.
      case Param::Vec4:
        ok = std::holds_alternative<Colour>(a) ||
             (std::holds_alternative<Vec>(a) && std::get<Vec>(a).v.size() == 4);
        break;
      case Param::Mat4:
        ok = std::holds_alternative<Vec>(a) && std::get<Vec>(a).v.size() == 16;
        break;
    }
    if (!ok) {
      logLine("imagefilter: kernel '%s' argument %zu ('%s') is missing or of the wrong type", name_.c_str(),
              i, params_[i].name.c_str());
      return false;
    }
  }
  return true;
}

// Records the application without drawing anything. Callers have checked the arguments by now;
// nothing is checked here.
Image Kernel::makeNode(const Rect& extent, RoiCallback roi, std::vector<KernelArg> args) const {
  ImageNode n;
  n.kind = ImageNode::Kind::Apply;
  // Brings every empty rectangle to the same default value, so that later code sees a single form
  // of "nothing".
  n.extent = extent.isEmpty() ? Rect{} : extent;
  // The node keeps the kernel alive for as long as it exists. This needs a kernel already held by
  // a shared_ptr, as fromLibrary makes them.
  n.kernel = shared_from_this();
  n.args = std::move(args);
  n.roi = std::move(roi);
  // Each node starts with a slot of its own, so two applications of the same kernel don't share a
  // rendering.
  n.rendered = std::make_shared<RenderingSlot>();
  return Image(std::make_shared<const ImageNode>(std::move(n)));
}

// For general kernels, with the region callback ahead of the arguments; the colour overload takes
// it after them. The order of the parameters thus picks the overload, and a kernel of another kind
// is logged and gives an empty image.
Image Kernel::apply(const Rect& extent, RoiCallback roi, std::vector<KernelArg> args) const {
  if (kind_ != KernelKind::General) {
    logLine("imagefilter: '%s' is a %s, not applied as a general kernel", name_.c_str(),
            kernelKindName(kind_));
    return {};
  }
  if (!argumentsMatch(args)) return {};
  return makeNode(extent, std::move(roi), std::move(args));
}

// The null in last place selects the colour overload, with no region callback.
Image Kernel::apply(const Rect& extent, std::vector<KernelArg> args) const {
  return apply(extent, std::move(args), nullptr);
}

Image Kernel::apply(const Rect& extent, std::vector<KernelArg> args, RoiCallback roi) const {
  if (kind_ != KernelKind::Colour) {
    logLine("imagefilter: '%s' is a %s, not applied as a colour kernel", name_.c_str(),
            kernelKindName(kind_));
    return {};
  }
  if (!argumentsMatch(args)) return {};
  return makeNode(extent, std::move(roi), std::move(args));
}

Image Kernel::applyWarp(const Rect& extent, RoiCallback roi, const Image& input,
                        std::vector<KernelArg> args) const {
  if (kind_ != KernelKind::Warp) {
    logLine("imagefilter: '%s' is a %s, not applied as a warp kernel", name_.c_str(), kernelKindName(kind_));
    return {};
  }
  // A null input gives an empty image without a log line, while mismatched arguments are logged by
  // the check. Once the input is inserted, an argument's index equals the number in its zf_arg
  // name.
  if (!input || !argumentsMatch(args)) return {};
  // The input travels as a leading sampler that the generated main reads.
  args.insert(args.begin(), sampler(input));
  return makeNode(extent, std::move(roi), std::move(args));
}

namespace {
// Colours here are premultiplied: half-transparent red (0.5, 0, 0, 0.5) over opaque blue gives
// (0.5, 0, 0.5, 1). The two colour conversions divide by alpha before the curve and multiply after
// it, since the curve isn't linear, and return zero where alpha is zero to avoid dividing by it.
const char* const kBuiltinLibrary = R"(
kernel vec4 zf_copy(Sampler src) { return sampleImage(src, destCoord()); }
kernel vec4 zf_sourceOver(Sampler top, Sampler bottom) {
  vec4 a = sampleImage(top, destCoord());
  vec4 b = sampleImage(bottom, destCoord());
  return a + b * (1.0 - a.a);
}
vec3 zf_encode(vec3 c) {
  return mix(c * 12.92, 1.055 * pow(max(c, 0.0), vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
vec3 zf_decode(vec3 c) {
  return mix(c / 12.92, pow(max((c + 0.055) / 1.055, 0.0), vec3(2.4)), step(vec3(0.04045), c));
}
color_kernel vec4 zf_workingToSRGB(Sample s) {
  if (s.a <= 0.0) return vec4(0.0);
  return vec4(zf_encode(s.rgb / s.a) * s.a, s.a);
}
color_kernel vec4 zf_sRGBToWorking(Sample s) {
  if (s.a <= 0.0) return vec4(0.0);
  return vec4(zf_decode(s.rgb / s.a) * s.a, s.a);
}
)";
}  // namespace

// Makes each kernel at its first request and hands out the same one afterwards, under a lock that
// is held while it is built. kNames must follow the order of the BuiltinKernel values, which index
// it directly. A failure returns null and isn't remembered, so the next call tries again.
std::shared_ptr<const Kernel> builtinKernel(BuiltinKernel which) {
  static std::mutex mutex;
  static std::shared_ptr<Kernel> kernels[4];
  static const char* const kNames[4] = {"zf_copy", "zf_sourceOver", "zf_workingToSRGB", "zf_sRGBToWorking"};
  int i = int(which);
  std::lock_guard lock(mutex);
  if (!kernels[i]) {
    std::string error;
    kernels[i] = Kernel::fromLibrary(kBuiltinLibrary, kNames[i], &error);
    if (!kernels[i]) logLine("imagefilter: built-in kernel '%s' failed: %s", kNames[i], error.c_str());
  }
  return kernels[i];
}

}  // namespace zelo::ifx
