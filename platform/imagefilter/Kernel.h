#pragma once
// Kernels: per-pixel GLSL functions compiled at run time on the GL device.
//
// A kernel library is GLSL text holding any number of functions; each kernel
// function declares its kind in front of its return type:
//
//   kernel       vec4 name(Sampler src, float amount)  general: samples where it likes
//   color_kernel vec4 name(Sample s, vec3 gain)        colour: one input colour per pixel
//   warp_kernel  vec2 name(vec2 centre)                warp: where to sample its one input
//
// Parameter types: Sampler (an image argument), Sample (colour kernels: the
// input's colour at this pixel), float, vec2, vec3, vec4 (a vector or a
// colour) and mat4 (16 components; m[i] holds components 4i to 4i + 3).
// Inside a function:
//   vec2 destCoord()                  working-space position of this pixel's centre
//   vec4 sampleImage(Sampler, vec2)   the input at a working-space position
//   vec4 sampleImagePair(Sampler s, vec2 offset)
//                                     sampleImage(s, destCoord() + offset) +
//                                     sampleImage(s, destCoord() - offset): the
//                                     taps of a symmetric blur, cheaper where
//                                     the kernel function itself calls it
//   vec4 samplerExtent(Sampler)       (x, y, width, height) of the input's extent
//
// Building a kernel compiles it on the GL context current on the calling
// thread, so that a broken function is reported where it is loaded; it is
// compiled again, lazily, for any other context that draws it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/imagefilter/Image.h"

namespace zelo::ifx {

enum class KernelKind { General, Colour, Warp };
const char* kernelKindName(KernelKind kind);

class Kernel : public std::enable_shared_from_this<Kernel> {
 public:
  struct Param {
    enum Type { Sampler, Sample, Float, Vec2, Vec3, Vec4, Mat4 } type;
    std::string name;
  };

  // The function `name` of the library. Null on failure, with the reason
  // (for a compile failure the GLSL log) in *error.
  static std::shared_ptr<Kernel> fromLibrary(std::string_view library, std::string_view name,
                                             std::string* error);

  KernelKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::vector<Param>& params() const { return params_; }

  // A general kernel over extent; roi null means the destination rectangle.
  Image apply(const Rect& extent, RoiCallback roi, std::vector<KernelArg> args) const;
  // A colour kernel; its images are fetched over the destination, or over
  // what roi asks for.
  Image apply(const Rect& extent, std::vector<KernelArg> args) const;
  Image apply(const Rect& extent, std::vector<KernelArg> args, RoiCallback roi) const;
  // A warp kernel sampling input at the positions it returns.
  Image applyWarp(const Rect& extent, RoiCallback roi, const Image& input, std::vector<KernelArg> args) const;

  // What a draw says of the kernel's samplers, built into the program it
  // draws with (bit i or field i: sampler unit i).
  struct Variant {
    // The sampler is bound to a texture of byte-swapped 16-bit A R G B
    // samples (MemoryFormat::ARGB16BE): the program puts them in order as it
    // samples them.
    unsigned swapped = 0;
    // The sampler's texel centres fall on the pixel centres the kernel
    // samples it at, so it reads one texel, unfiltered.
    unsigned exact = 0;
    // The sampler's texel centres fall on the pixel centres, and the kernel
    // reads it there (besides wherever else): those reads take one texel.
    unsigned exactWhereDrawn = 0;
    // The sampler's maps neither turn nor shear (both have no cross terms):
    // the program leaves those products out.
    unsigned aligned = 0;
    // The sampler clamps to its edge (SamplerArg::clampToEdge).
    unsigned edge = 0;
    // Two bits a sampler: the colour matching done as it is sampled (0 none,
    // 1 working to sRGB, 2 sRGB to working).
    unsigned convert = 0;
    // The same, of what the kernel returns.
    int outConvert = 0;
    std::uint64_t key() const;
  };
  // The program of this kernel and variant on the current GL context (0,
  // logged, when it cannot be built there). For the render context.
  unsigned programForCurrentContext(const Variant& variant) const;
  unsigned programForCurrentContext() const;  // the plain variant
  // Whether the kernel reads sampler unit i only at the pixel it draws
  // (sampleImage(s, destCoord()): colour kernels' samples, and general
  // kernels whose code reads the sampler that way alone).
  bool samplesAtDestination(int unit) const {
    return unit >= 0 && unit < static_cast<int>(atDestination_.size()) &&
           atDestination_[static_cast<size_t>(unit)];
  }
  // Whether the program reads sampler unit i at the pixel it draws through
  // that pixel's interpolated position (whatever else it reads of it).
  bool readsWhereDrawn(int unit) const {
    return unit >= 0 && unit < static_cast<int>(whereDrawn_.size()) && whereDrawn_[static_cast<size_t>(unit)];
  }

 private:
  Kernel() = default;
  bool argumentsMatch(const std::vector<KernelArg>& args) const;
  Image makeNode(const Rect& extent, RoiCallback roi, std::vector<KernelArg> args) const;
  // The fragment stage of the variant with this key.
  std::string sourceFor(std::uint64_t key) const;

  KernelKind kind_ = KernelKind::General;
  std::string name_;
  std::vector<Param> params_;
  std::string fragmentSource_;
  std::string vertexSource_;
  std::vector<bool> atDestination_;  // per sampler unit
  std::vector<bool> whereDrawn_;     // per sampler unit
  std::string body_;                 // while the kernel is parsed
  mutable std::mutex programsMutex_;
  // Per GL context and variant key.
  mutable std::map<std::pair<const void*, std::uint64_t>, unsigned> programs_;
};

// Kernels the framework itself uses.
enum class BuiltinKernel { Copy, SourceOver, WorkingToSRGB, SRGBToWorking };
std::shared_ptr<const Kernel> builtinKernel(BuiltinKernel which);

// Compiles a program from the two stages on the current context. 0 on failure
// with the GLSL log in *log.
unsigned compileProgram(std::string_view vertex, std::string_view fragment, std::string* log);
// A plain vertex stage: one triangle over the whole target, no outputs (for
// programs of the context's own; each kernel builds the vertex stage of its
// program, which hands its fragments their positions and arguments).
std::string_view kernelVertexShader();

// Writes a line of the framework's own to standard output (the program
// redirects it into its log).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zelo::ifx
