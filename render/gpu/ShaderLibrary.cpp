#include "render/gpu/ShaderLibrary.h"

#include "render/gpu/ComputePasses.h"
#include "render/gpu/HapImage.h"

using zelo::gpu::ShaderFunction;
using zelo::gpu::VertexAttribute;

namespace {

// The uniform block, as MglUniforms lays it out.
constexpr const char* kHeader = R"(#version 450 core
layout(std140, binding = 1) uniform MglUniforms {
  mat4 mvp;
  mat4 texMatrix;
  vec4 normalMatrix[3];
  vec4 lights[15];
  int lightFlag;
  vec4 colourMultiply;
  vec4 colourAdd;
  vec4 clipRect;
  vec2 colourExtra;
  vec2 textCell;
  float globalLevel;
  int drawFlag;
  int flipFlag;
  int vignettesOn;
  vec4 clipCorners01;
  vec2 clipCorners2;
  int clipCornersOn;
  float alphaThreshold;
};
// Set per draw: 1 when the sampler on that unit takes pixel coordinates.
uniform int zeloPixelCoords[8];
vec4 sampleUnit(sampler2D s, int unit, vec2 uv) {
  if (zeloPixelCoords[unit] != 0) uv /= vec2(textureSize(s, 0));
  return texture(s, uv);
}
)";

// The block's values the mgl fragment functions read, handed to them flat by
// the vertex functions they are drawn with: a software rasteriser reads a
// uniform in a fragment program as a gather of every lane at each group of
// pixels, an input from the primitive's set-up.
constexpr const char* kMglFlatOutputs = R"(
flat out vec4 zeloFlatMultiply;
flat out vec4 zeloFlatAdd;
flat out vec4 zeloFlatClip;
flat out vec4 zeloFlatCorners01;
flat out vec4 zeloFlatExtra;  // colourExtra, clipCorners2
flat out vec2 zeloFlatLevels;  // globalLevel, alphaThreshold
flat out ivec3 zeloFlatSwitches;  // clipCornersOn, vignettesOn, zeloPixelCoords[0]
void zeloPassFlats() {
  zeloFlatMultiply = colourMultiply;
  zeloFlatAdd = colourAdd;
  zeloFlatClip = clipRect;
  zeloFlatCorners01 = clipCorners01;
  zeloFlatExtra = vec4(colourExtra, clipCorners2);
  zeloFlatLevels = vec2(globalLevel, alphaThreshold);
  zeloFlatSwitches = ivec3(clipCornersOn, vignettesOn, zeloPixelCoords[0]);
}
)";

// 32-byte vertices: position (4 floats), texture coordinate, vignette
// coordinate; read as attributes of the buffer at index 2.
constexpr const char* kMglVertex = R"(
layout(location = 0) in vec4 zeloPosition;
layout(location = 1) in vec2 zeloTexCoord;
layout(location = 2) in vec2 zeloVignette;
out vec2 uv;
out vec2 vuv;
void main() {
  gl_Position = mvp * vec4(zeloPosition.xyz, 1.0);
  uv = (texMatrix * vec4(zeloTexCoord, 0.0, 1.0)).xy;
  vuv = zeloVignette;
  zeloPassFlats();
}
)";
const std::vector<VertexAttribute> kMglAttributes = {{0, 4, 0}, {1, 2, 16}, {2, 2, 24}};
constexpr uint32_t kMglVertexBytes = 32;

// 16-byte vertices: x, y, s, t.
constexpr const char* kV2T2Vertex = R"(
layout(location = 0) in vec2 zeloPosition;
layout(location = 1) in vec2 zeloTexCoord;
out vec2 uv;
out vec2 vuv;
void main() {
  gl_Position = mvp * vec4(zeloPosition, 0.0, 1.0);
  uv = zeloTexCoord;
  vuv = zeloTexCoord;
  zeloPassFlats();
}
)";
const std::vector<VertexAttribute> kV2T2Attributes = {{0, 2, 0}, {1, 2, 8}};
constexpr uint32_t kV2T2VertexBytes = 16;

// 48-byte vertices of the image remap: colour (premultiplied), position,
// texture coordinate (centred texture pixels, through the texture matrix to
// texels of unit 0).
constexpr const char* kMultiScreenVertex = R"(
layout(location = 0) in vec4 zeloColour;
layout(location = 1) in vec4 zeloPosition;
layout(location = 2) in vec2 zeloTexCoord;
out vec2 uv;
out vec4 colour;
void main() {
  gl_Position = mvp * vec4(zeloPosition.xyz, 1.0);
  uv = (texMatrix * vec4(zeloTexCoord, 0.0, 1.0)).xy;
  colour = zeloColour;
}
)";
const std::vector<VertexAttribute> kMultiScreenAttributes = {{0, 4, 0}, {1, 4, 16}, {2, 2, 32}};
constexpr uint32_t kMultiScreenVertexBytes = 48;

// The texel times the vertex colour, inside the clip rectangle.
constexpr const char* kMultiScreenFragment = R"(
in vec2 uv;
in vec4 colour;
out vec4 fragColour;
layout(binding = 0) uniform sampler2D tex;
void main() {
  vec2 p = gl_FragCoord.xy;
  if (p.x < clipRect.x || p.y < clipRect.y || p.x >= clipRect.z || p.y >= clipRect.w) discard;
  fragColour = sampleUnit(tex, 0, uv) * colour;
}
)";

// Clipping and textures shared by the mgl fragment functions: texture 0 is
// the source (sampler 0), 1 and 2 the vignettes (sampler 1), sampled at the
// vertices' vignette coordinates.
constexpr const char* kMglFragmentCommon = R"(
flat in vec4 zeloFlatMultiply;
flat in vec4 zeloFlatAdd;
flat in vec4 zeloFlatClip;
flat in vec4 zeloFlatCorners01;
flat in vec4 zeloFlatExtra;
flat in vec2 zeloFlatLevels;
flat in ivec3 zeloFlatSwitches;
#define colourMultiply zeloFlatMultiply
#define colourAdd zeloFlatAdd
#define clipRect zeloFlatClip
#define clipCorners01 zeloFlatCorners01
#define colourExtra zeloFlatExtra.xy
#define clipCorners2 zeloFlatExtra.zw
#define globalLevel zeloFlatLevels.x
#define alphaThreshold zeloFlatLevels.y
#define clipCornersOn zeloFlatSwitches.x
#define vignettesOn zeloFlatSwitches.y
in vec2 uv;
in vec2 vuv;
out vec4 fragColour;
layout(binding = 0) uniform sampler2D tex;
layout(binding = 1) uniform sampler2D vign;
layout(binding = 2) uniform sampler2D vignY;
float edgeSide(vec2 a, vec2 b, vec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }
bool clipped() {
#ifdef ZELO_LEAN
  return false;  // drawn only where nothing is clipped
#endif
  vec2 p = gl_FragCoord.xy;
  if (p.x < clipRect.x || p.y < clipRect.y || p.x >= clipRect.z || p.y >= clipRect.w) return true;
  if (clipCornersOn != 0) {
    // The parallelogram spanned by three corners of a rotated mix.
    vec2 a = clipCorners01.xy, b = clipCorners01.zw, c = clipCorners2;
    vec2 d = a + (c - b);
    float s0 = edgeSide(a, b, p), s1 = edgeSide(b, c, p), s2 = edgeSide(c, d, p), s3 = edgeSide(d, a, p);
    bool inside = (s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0 && s3 >= 0.0) || (s0 <= 0.0 && s1 <= 0.0 && s2 <= 0.0 && s3 <= 0.0);
    if (!inside) return true;
  }
  return false;
}
vec4 source() {
  vec4 c = texture(tex, zeloFlatSwitches.z != 0 ? uv / vec2(textureSize(tex, 0)) : uv);
#ifndef ZELO_LEAN
  if (vignettesOn != 0) c *= texture(vign, vuv).r * texture(vignY, vuv).r;
#endif
  return c;
}
// Brightness and contrast on straight colour, then back to premultiplied.
vec4 finish(vec3 rgb, float a) {
  float bri = colourExtra.x, cst = colourExtra.y;
  rgb = clamp((rgb - 0.5) * cst + 0.5 + bri, 0.0, 1.0);
  return vec4(rgb * a, a) * globalLevel;
}
)";

constexpr const char* kMglFragment = R"(
void main() {
  if (clipped()) discard;
  vec4 c = source() * colourMultiply + colourAdd;
#ifndef ZELO_LEAN
  if (c.a < alphaThreshold) discard;
#endif
  fragColour = c;
}
)";

constexpr const char* kRgbbcFragment = R"(
void main() {
  if (clipped()) discard;
  vec4 s = source();
  float a = s.a * colourMultiply.a;
  vec3 rgb = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  rgb = rgb * colourMultiply.rgb + colourAdd.rgb;
  fragColour = finish(rgb, a);
}
)";

constexpr const char* kHsvFragment = R"(
vec3 rgb2hsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  float e = 1.0e-10;
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}
vec3 hsv2rgb(vec3 c) {
  vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
void main() {
  if (clipped()) discard;
  vec4 s = source();
  float a = s.a * colourMultiply.a;
  vec3 hsv = rgb2hsv(s.a > 0.0 ? s.rgb / s.a : vec3(0.0));
  hsv.x = fract(hsv.x * colourMultiply.x + colourAdd.x);
  hsv.y = clamp(hsv.y * colourMultiply.y + colourAdd.y, 0.0, 1.0);
  hsv.z = max(hsv.z * colourMultiply.z + colourAdd.z, 0.0);
  fragColour = finish(hsv2rgb(hsv), a);
}
)";

constexpr const char* kYxyFragment = R"(
const mat3 toXYZ = mat3(0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505);
void main() {
  if (clipped()) discard;
  vec4 s = source();
  float a = s.a * colourMultiply.a;
  vec3 xyz = toXYZ * (s.a > 0.0 ? s.rgb / s.a : vec3(0.0));
  float sum = xyz.x + xyz.y + xyz.z;
  vec3 Yxy = sum > 0.0 ? vec3(xyz.y, xyz.x / sum, xyz.y / sum) : vec3(0.0, 0.3127, 0.3290);
  Yxy = Yxy * colourMultiply.xyz + colourAdd.xyz;
  Yxy.yz = clamp(Yxy.yz, 1.0e-4, 1.0);
  vec3 back = vec3(Yxy.x * Yxy.y / Yxy.z, Yxy.x, Yxy.x * (1.0 - Yxy.y - Yxy.z) / Yxy.z);
  fragColour = finish(inverse(toXYZ) * back, a);
}
)";

constexpr const char* kBlendModesFragment = R"(
void main() { fragColour = source() * colourMultiply + colourAdd; }
)";

constexpr const char* kRedFragment = R"(
void main() {
  if (clipped()) discard;
  fragColour = vec4(1.0, 0.0, 0.0, 1.0) * colourMultiply;
}
)";

// The window: the output window's quad, four corners of (x, y, u, v) in
// the first four light slots of the uniform block (the window draws no
// lights), through mvp; texture 0 by sampler 0.
constexpr const char* kWindowVertex = R"(
out vec2 uv;
void main() {
  vec4 corner = lights[gl_VertexID];
  uv = corner.zw;
  gl_Position = mvp * vec4(corner.xy, 0.0, 1.0);
}
)";
constexpr const char* kWindowFragment = R"(
in vec2 uv;
out vec4 fragColour;
layout(binding = 0) uniform sampler2D tex;
void main() { fragColour = sampleUnit(tex, 0, uv); }
)";

// Heads-up text: one instance per cell of the grid, the cells (16 bits each,
// two to a word) in the storage buffer at binding 2. clipRect holds the
// grid's columns and rows and the cell size on the target in pixels,
// colourExtra the grid's top-left corner in pixels; mvp maps pixels to clip.
constexpr const char* kTextVertex = R"(
layout(std430, binding = 2) readonly buffer Cells { uint words[]; };
out vec2 uv;
flat out uint cell;
flat out int rowIndex;
void main() {
  int columns = int(clipRect.x), rows = int(clipRect.y);
  int index = gl_InstanceID;
  int col = columns > 0 ? index % columns : 0;
  int row = columns > 0 ? index / columns : 0;
  uint w = uint(index) / 2u;
  cell = w < uint(words.length()) && row < rows ? (words[w] >> ((uint(index) & 1u) * 16u)) & 0xFFFFu : 0u;
  rowIndex = row;
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  int drawRow = flipFlag != 0 ? rows - 1 - row : row;
  vec2 pixel = colourExtra + (vec2(col, drawRow) + corner) * clipRect.zw;
  uint code = cell & 0x7Fu;
  uv = (vec2(float(code % 16u), float(code / 16u)) + corner) * textCell;
  gl_Position = mvp * vec4(pixel, 0.0, 1.0);
}
)";
constexpr const char* kTextFragment = R"(
in vec2 uv;
flat in uint cell;
flat in int rowIndex;
out vec4 fragColour;
layout(binding = 0) uniform sampler2D glyphs;
void main() {
  vec3 colour = vec3(float((cell >> 13) & 7u), float((cell >> 10) & 7u), float((cell >> 7) & 7u)) / 7.0;
  float g = sampleUnit(glyphs, 0, uv).a;
  vec4 back = vec4(0.0, 0.0, 0.0, colourAdd.a);
  if (drawFlag != 0 && (rowIndex & 1) == 1) back.a = min(1.0, back.a + 0.15);
  fragColour = vec4(colour * g, g) + back * (1.0 - g);
}
)";

ShaderFunction fn(const char* name, std::string body, std::vector<int> samplers = {}) {
  return ShaderFunction{name, std::string(kHeader) + body, std::move(samplers)};
}

// The mgl fragment functions have a lean variant: no clip rectangle or
// corners, no alpha test, no vignettes.
ShaderFunction mglFragmentFn(const char* name, std::string body, std::vector<int> samplers) {
  ShaderFunction f = fn(name, std::move(body), std::move(samplers));
  f.leanVariant = true;
  return f;
}

ShaderFunction vertexFn(const char* name, const char* body, const std::vector<VertexAttribute>& attributes,
                        uint32_t stride) {
  return ShaderFunction{name, std::string(kHeader) + body, {}, attributes, stride};
}

// A vertex function the mgl fragment functions are drawn with.
ShaderFunction mglVertexFn(const char* name, const char* body, const std::vector<VertexAttribute>& attributes,
                           uint32_t stride) {
  return ShaderFunction{name, std::string(kHeader) + kMglFlatOutputs + body, {}, attributes, stride};
}

}  // namespace

const ShaderFunction* ZeloShaderLibrary::function(const std::string& name) const {
  auto it = functions.find(name);
  return it == functions.end() ? nullptr : &it->second;
}

const ZeloShaderLibrary& ZeloShaderLibraryDefault() {
  static const ZeloShaderLibrary lib = [] {
    ZeloShaderLibrary l;
    auto add = [&l](ShaderFunction f) { l.functions.emplace(f.name, std::move(f)); };
    const std::string common = kMglFragmentCommon;
    const std::vector<int> mglSamplers = {0, 1, 1};  // unit 0 by sampler 0, vignettes by sampler 1
    add(fn("windowVertexShader", kWindowVertex));
    add(fn("windowFragmentShader", kWindowFragment, {0}));
    add(mglVertexFn("mglVertexShader", kMglVertex, kMglAttributes, kMglVertexBytes));
    add(mglFragmentFn("mglFragmentShader", common + kMglFragment, mglSamplers));
    add(mglFragmentFn("mglFragmentOutputShaderRGBBC", common + kRgbbcFragment, mglSamplers));
    add(mglFragmentFn("mglFragmentOutputShaderHSV", common + kHsvFragment, mglSamplers));
    add(mglFragmentFn("mglFragmentOutputShaderYxy", common + kYxyFragment, mglSamplers));
    add(mglFragmentFn("mglFragmentShaderBlendModes", common + kBlendModesFragment, mglSamplers));
    add(fn("mglVertexShaderText", kTextVertex));
    add(fn("mglFragmentShaderText", kTextFragment, {0}));
    add(mglVertexFn("mglVertVTXA", kMglVertex, kMglAttributes, kMglVertexBytes));
    add(mglFragmentFn("mglFragVTXA", common + kMglFragment, mglSamplers));
    add(mglVertexFn("mgl_V2_T2_VTXA", kV2T2Vertex, kV2T2Attributes, kV2T2VertexBytes));
    add(mglFragmentFn("mglFragmentRed", common + kRedFragment, mglSamplers));
    add(vertexFn("mglVertMultiScreen", kMultiScreenVertex, kMultiScreenAttributes, kMultiScreenVertexBytes));
    add(fn("mglFragMultiScreen", kMultiScreenFragment, {0}));
    ZeloAddComputeFunctions(l);
    ZeloAddHapFunctions(l);
    return l;
  }();
  return lib;
}
