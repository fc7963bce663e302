// GLSL sources of the compute kernels and of the v210 unpack shader.
#include "render/gpu/ComputePasses.h"
#include "render/gpu/ShaderLibrary.h"

using zelo::gpu::ShaderFunction;

namespace {

// Parameter blocks are 112 bytes at uniform binding 0, read as vec4 rows.
// Work groups are wide: a software rasteriser pays per group far more than
// per invocation, and every kernel checks its bounds anyway.
constexpr const char* kHead = R"(#version 450 core
layout(local_size_x = 256, local_size_y = 4) in;
uniform uvec3 zeloThreadsPerGrid;
)";

// Sampling: origin and step (ivec4 a), scale (vec4 b), mode (ivec4 c.x).
// Each destination texel averages the step x step box its scaled position
// starts; rows outside the source read as clear.
constexpr const char* kSampling = R"(
layout(std140, binding = 0) uniform Params { ivec4 a; vec4 b; ivec4 c; };
layout(binding = 0) uniform sampler2D src;
layout(rgba8, binding = 1) writeonly uniform image2D dst;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(dst);
  if (p.x >= size.x || p.y >= size.y) return;
  ivec2 srcSize = textureSize(src, 0);
  ivec2 step = max(a.zw, ivec2(1));
  // Unflipped, row p reads the step rows from origin + p * scale; flipped
  // (negative y scale) it reads their mirror, the step rows just below
  // origin - p * scale, so row 0 is the rectangle's last row of the source.
  ivec2 offset = ivec2(floor(vec2(p) * abs(b.xy)));
  ivec2 base = ivec2(a.x + offset.x, b.y < 0.0 ? a.y - offset.y - step.y : a.y + offset.y);
  vec4 sum = vec4(0.0);
  float n = 0.0;
  for (int j = 0; j < step.y; ++j)
    for (int i = 0; i < step.x; ++i) {
      ivec2 q = base + ivec2(i, j);
      if (q.x < 0 || q.y < 0 || q.x >= srcSize.x || q.y >= srcSize.y) continue;
      sum += texelFetch(src, q, 0);
      n += 1.0;
    }
  imageStore(dst, p, n > 0.0 ? sum / n : vec4(0.0));
}
)";

// Read-back: matrix rows m[0..3], (., ., width, height) in d.
constexpr const char* kReadbackRGBA = R"(
layout(std140, binding = 0) uniform Params { mat4 m; uvec4 d; uvec4 e; uvec4 f; };
layout(binding = 0) uniform sampler2D src;
layout(rgba8, binding = 1) writeonly uniform image2D dst;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(d.z) || p.y >= int(d.w)) return;
  ivec2 size = imageSize(dst);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 c = texelFetch(src, p, 0);
  vec3 rgb = vec3(dot(m[0], vec4(c.rgb, 1.0)), dot(m[1], vec4(c.rgb, 1.0)), dot(m[2], vec4(c.rgb, 1.0)));
#ifdef PASS_ALPHA
  imageStore(dst, p, vec4(rgb, c.a));
#else
  imageStore(dst, p, vec4(rgb, 1.0));
#endif
}
)";

// Two source pixels per texel: (Cb, Y0, Cr, Y1), chroma from their mean.
// Shaped for a software rasteriser, where a frame's conversion costs
// per-lane texel fetches and stores and little else once the rest is out
// of the way: eight lanes walk each row (adjacent texels, so a fetch reads
// one cache line, two fetched before the stores that follow), the matrix is
// read before any branch (then it is loaded once for all lanes instead of
// lane by lane) and nothing returns early. The rasteriser hands each of its
// threads an equal share of the work groups up front and a frame waits for
// its slowest thread, so the few groups claim bands of four rows from a
// counter (d.x: the most bands a group may take, keeping an invocation well
// below the 65535 loop iterations a rasteriser allows) until none is left;
// a thread that starts late finds the frame done. The last group out sets
// the counter back for the next frame.
constexpr const char* kReadback2yuv = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 1) in;
layout(std140, binding = 0) uniform Params { mat4 m; uvec4 d; uvec4 e; uvec4 f; };
layout(std430, binding = 2) coherent buffer Bands { uint next; uint done; };
layout(binding = 0) uniform sampler2D src;
layout(rgba8, binding = 1) writeonly uniform image2D dst;
shared uint claimed;
void main() {
  vec4 my = m[0], mb = m[1], mr = m[2];
  ivec2 size = min(ivec2(d.zw), imageSize(dst));
  ivec2 last = textureSize(src, 0) - 1;
  uint bands = uint(size.y + 3) / 4u;
  for (uint n = 0u; n < d.x; ++n) {
    if (gl_LocalInvocationIndex == 0u) claimed = atomicAdd(next, 1u);
    barrier();
    uint band = claimed;
    barrier();
    if (band >= bands) break;
    int y1 = min(int(band) * 4 + 4, size.y);
    for (int y = int(band) * 4; y < y1; ++y) {
      int sy = min(y, last.y);
      for (int x = int(gl_LocalInvocationID.x); x < size.x; x += 16) {
        vec4 a0 = vec4(texelFetch(src, ivec2(min(2 * x, last.x), sy), 0).rgb, 1.0);
        vec4 a1 = vec4(texelFetch(src, ivec2(min(2 * x + 1, last.x), sy), 0).rgb, 1.0);
        vec4 b0 = vec4(texelFetch(src, ivec2(min(2 * x + 16, last.x), sy), 0).rgb, 1.0);
        vec4 b1 = vec4(texelFetch(src, ivec2(min(2 * x + 17, last.x), sy), 0).rgb, 1.0);
        vec4 mean = vec4(0.5 * (a0.rgb + a1.rgb), 1.0);
        imageStore(dst, ivec2(x, y), vec4(dot(mb, mean), dot(my, a0), dot(mr, mean), dot(my, a1)));
        mean = vec4(0.5 * (b0.rgb + b1.rgb), 1.0);
        imageStore(dst, ivec2(x + 8 < size.x ? x + 8 : -1, y), vec4(dot(mb, mean), dot(my, b0), dot(mr, mean), dot(my, b1)));
      }
    }
  }
  if (gl_LocalInvocationIndex == 0u && atomicAdd(done, 1u) + 1u == gl_NumWorkGroups.y) {
    next = 0u;
    done = 0u;
  }
}
)";

// Peek: one thread per texel of the rectangle at r.
constexpr const char* kCopyOrigin = R"(#version 450 core
layout(local_size_x = 1, local_size_y = 1) in;
layout(std140, binding = 0) uniform Params { vec4 m[4]; ivec4 r; };
layout(binding = 0) uniform sampler2D src;
layout(FORMAT, binding = 1) writeonly uniform image2D dst;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= r.z || p.y >= r.w) return;
  imageStore(dst, p, texelFetch(src, r.xy + p, 0));
}
)";

// Region copy: (., ., width, height) in d, (cos, sin, origin x, origin y) in g.
constexpr const char* kCopyRegion = R"(
layout(std140, binding = 0) uniform Params { mat4 m; ivec4 d; vec4 g; };
layout(binding = 0) uniform sampler2D src;
layout(FORMAT, binding = 1) writeonly uniform image2D dst;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= d.z || p.y >= d.w) return;
  vec2 o = vec2(p) + 0.5;
  vec2 s = g.zw + vec2(g.x * o.x - g.y * o.y, g.y * o.x + g.x * o.y);
  ivec2 q = ivec2(floor(s));
  ivec2 srcSize = textureSize(src, 0);
  vec4 c = (q.x < 0 || q.y < 0 || q.x >= srcSize.x || q.y >= srcSize.y) ? vec4(0.0) : texelFetch(src, q, 0);
  imageStore(dst, p, c);
}
)";

constexpr const char* kDepthFill = R"(
layout(std140, binding = 0) uniform Params { vec4 v; };
layout(r32f, binding = 1) writeonly uniform image2D dst;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(dst);
  if (p.x >= size.x || p.y >= size.y) return;
  imageStore(dst, p, vec4(v.x));
}
)";

// Processed uploads: a full-target strip whose texture coordinates are
// pixels; vertices (x, y, s, t) as bytes at index 2.
constexpr const char* kTextureVertex = R"(#version 450 core
layout(location = 0) in vec2 zeloPosition;
layout(location = 1) in vec2 zeloTexCoord;
out vec2 uv;
void main() {
  gl_Position = vec4(zeloPosition, 0.0, 1.0);
  uv = zeloTexCoord;
}
)";

// v210: six pixels in four 32-bit words, each word one RG16 texel of the
// raw texture: Cb0 Y0 Cr0 | Y1 Cb2 Y2 | Cr2 Y3 Cb4 | Y4 Cr4 Y5, ten bits
// each, BT.709 video range.
constexpr const char* kV210Fragment = R"(#version 450 core
layout(binding = 0) uniform sampler2D raw;
in vec2 uv;
layout(location = 0) out vec4 colour;
uint word(int x, int y) {
  vec2 t = texelFetch(raw, ivec2(x, y), 0).rg;
  uvec2 h = uvec2(round(t * 65535.0));
  return h.x | (h.y << 16);
}
float comp(uint w, int i) { return float((w >> (10 * i)) & 1023u); }
void main() {
  int x = int(floor(uv.x));
  int y = int(floor(uv.y));
  int g = x / 6, k = x - 6 * (x / 6);
  uint w0 = word(4 * g, y), w1 = word(4 * g + 1, y), w2 = word(4 * g + 2, y), w3 = word(4 * g + 3, y);
  float Y, Cb, Cr;
  if (k == 0) { Y = comp(w0, 1); Cb = comp(w0, 0); Cr = comp(w0, 2); }
  else if (k == 1) { Y = comp(w1, 0); Cb = comp(w0, 0); Cr = comp(w0, 2); }
  else if (k == 2) { Y = comp(w1, 2); Cb = comp(w1, 1); Cr = comp(w2, 0); }
  else if (k == 3) { Y = comp(w2, 1); Cb = comp(w1, 1); Cr = comp(w2, 0); }
  else if (k == 4) { Y = comp(w3, 0); Cb = comp(w2, 2); Cr = comp(w3, 1); }
  else { Y = comp(w3, 2); Cb = comp(w2, 2); Cr = comp(w3, 1); }
  float yy = (Y - 64.0) / 876.0, cb = (Cb - 512.0) / 896.0, cr = (Cr - 512.0) / 896.0;
  vec3 rgb = vec3(yy + 1.5748 * cr, yy - 0.1873 * cb - 0.4681 * cr, yy + 1.8556 * cb);
  colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

std::string withFormat(const char* src, const char* format) {
  std::string s = src;
  const size_t at = s.find("FORMAT");
  if (at != std::string::npos) s.replace(at, 6, format);
  return s;
}

}  // namespace

void ZeloAddComputeFunctions(ZeloShaderLibrary& l) {
  auto add = [&l](std::string name, std::string src) {
    ShaderFunction f(name, std::move(src));
    l.functions.emplace(f.name, std::move(f));
  };
  add("rgba_to_rgba", std::string(kHead) + kReadbackRGBA);
  add("rgba_to_rgba_pass_alpha", std::string(kHead) + "#define PASS_ALPHA 1\n" + kReadbackRGBA);
  add("rgba_to_2yuv", kReadback2yuv);
  add("rgba_copy_origin", withFormat(kCopyOrigin, "rgba8"));
  add("rgba_copy_origin_16", withFormat(kCopyOrigin, "rgba16"));
  add("pixmap_sampling", std::string(kHead) + kSampling);
  add("status_sampling", std::string(kHead) + kSampling);
  add("tex_copy_region", std::string(kHead) + withFormat(kCopyRegion, "rgba8"));
  add("tex_copy_region_16", std::string(kHead) + withFormat(kCopyRegion, "rgba16"));
  add("depth_fill", std::string(kHead) + kDepthFill);
  l.functions.emplace("textureVertexShader",
                      ShaderFunction("textureVertexShader", kTextureVertex, {}, {{0, 2, 0}, {1, 2, 8}}, 16));
  l.functions.emplace("v210_FragmentShader", ShaderFunction("v210_FragmentShader", kV210Fragment, {0}));
}
