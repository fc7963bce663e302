/*
 * Turns a decoded Hap frame into an image by drawing its planes as textures on one quad. The codec
 * selects a shader row, and that row joined with the target format is the key of the pipeline. The
 * pipeline, planes, quad and target are settled before any command is encoded, so those failures
 * leave the caller's command buffer untouched. The target stays with the frame buffer between
 * calls, so a later draw overwrites what an earlier image of it shows.
 */
#include "render/gpu/HapImage.h"

#include <cstring>
#include <mutex>

#include "core/LogPrintf.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"
#include "render/mgl/MglContext.h"

using zelo::gpu::ShaderFunction;

namespace {

// The planes are sampled where each pixel of the same-sized target is a
// texel centre: nearest filtering gives the same texels for less work.
constexpr const char* kHapHead = R"(#version 450 core
layout(binding = 0) uniform sampler2D colourPlane;
layout(binding = 1) uniform sampler2D alphaPlane;
in vec2 uv;
layout(location = 0) out vec4 colour;
vec4 fromScaledYCoCg(vec4 c) {
  c += vec4(-0.50196078431373, -0.50196078431373, 0.0, 0.0);
  float scale = c.z * (255.0 / 8.0) + 1.0;
  float co = c.x / scale, cg = c.y / scale, y = c.w;
  return vec4(y + co - cg, y + cg, y - co - cg, 1.0);
}
)";

// 'Hap1' and 'Hap5' planes are sRGB textures: the sampler hands back linear
// values, which the BGRA target would store as such. Encoding them again
// gives the bytes the movie holds.
constexpr const char* kHap15Source = R"(
vec3 toSRGB(vec3 l) {
  l = clamp(l, 0.0, 1.0);
  return mix(l * 12.92, 1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), l));
}
void main() {
  vec4 t = texture(colourPlane, uv);
  colour = vec4(toSRGB(t.rgb) * t.a, t.a);
}
)";

// A chroma byte of 128 reads as 128/255 = 0.50196, which the shared head shifts to zero, leaving
// grey at y. The clamp is needed because the sums can leave the range: y = 1 with co = 0.25 and cg
// = 0 gives red 1.25.
constexpr const char* kHapYSource = R"(
void main() { colour = clamp(fromScaledYCoCg(texture(colourPlane, uv)), 0.0, 1.0); }
)";

// Colour is clamped before it is multiplied by alpha, so no channel can exceed the coverage.
constexpr const char* kHapMSource = R"(
void main() {
  vec3 c = clamp(fromScaledYCoCg(texture(colourPlane, uv)).rgb, 0.0, 1.0);
  float a = texture(alphaPlane, uv).r;
  colour = vec4(c * a, a);
}
)";

// Alpha only: white at the plane's coverage.
constexpr const char* kHapASource = R"(
void main() { float a = texture(colourPlane, uv).r; colour = vec4(a); }
)";

// Packs the first character highest: "Hap1" becomes 0x48617031. Going through uint8_t keeps a
// negative char from spreading its sign into the higher bytes.
constexpr uint32_t Code(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kHap1 = Code("Hap1"), kHap5 = Code("Hap5"), kHapY = Code("HapY"), kHapM = Code("HapM"),
                   kHapA = Code("HapA");

struct CodecText {
  char s[5];
};
// Undoes Code for the log. The array is returned by value, so its text lasts until the LogPrintf
// call that uses it has ended.
CodecText TextOf(uint32_t c) {
  return {{char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0}};
}

// The full-target quad (x, y, s, t) as a strip, made once: t = 0 is the top.
const zelo::gpu::BufferPtr& QuadVertices() {
  static zelo::gpu::BufferPtr quad;
  static std::once_flag once;
  // Runs once even with concurrent callers. If the buffer can't be made, quad stays null and later
  // calls don't try again.
  std::call_once(once, [] {
    constexpr float v[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
    quad = ZeloMetalDevice->newBuffer(sizeof v);
    if (quad) std::memcpy(quad->contents(), v, sizeof v);
  });
  return quad;
}

}  // namespace

void ZeloAddHapFunctions(ZeloShaderLibrary& l) {
  // The head has to come first, because GLSL wants #version ahead of any other statement.
  auto add = [&l](const char* name, const char* body) {
    l.functions.emplace(name, ShaderFunction(name, std::string(kHapHead) + body, {0, 0}));
  };
  add("hap_1_5_FragmentShader", kHap15Source);
  add("hapY_FragmentShader", kHapYSource);
  add("hapM_FragmentShader", kHapMSource);
  add("hapA_FragmentShader", kHapASource);
}

namespace zelo {

// These numbers must match the rows of the pipeline table.
int HapShaderIndex(uint32_t codec) {
  if (codec == kHap1) return 16;
  if (codec == kHap5) return 17;
  if (codec == kHapY) return 18;
  if (codec == kHapM) return 19;
  if (codec == kHapA) return 20;
  return -1;
}

ifx::Image HapToCIImage(media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& commandBuffer) {
  using namespace gpu;
  if (!hap) return {};
  const int index = HapShaderIndex(hap->codec());
  // The row fills the bits from 16 up, so 'Hap1' gives 16 << 16 = 0x100000 combined with the
  // format. The test for a negative index keeps -1 from being shifted into a bogus key.
  RenderPipelinePtr pipeline =
      index < 0 ? nullptr : getPipelineState(static_cast<uint32_t>(index) << 16 | kPixelFormatBGRA8);
  if (!pipeline) {
    LogPrintf("HapToCIImage: unknown Hap type '%.4s'\n", TextOf(hap->codec()).s);
    return {};
  }
  const media::CompressedTexture* colour = hap->colourTexture();
  const media::CompressedTexture* alpha = hap->alphaTexture();
  // Only the 'HapM' shader samples the alpha plane, so the other codecs may come without one.
  if (hap->codec() == kHapM && !alpha) {
    LogPrintf("HapToCIImage: Hap type '%.4s' needs alphaTexture\n", TextOf(hap->codec()).s);
    return {};
  }
  if (!colour) {
    LogPrintf("HapToCIImage: Hap type '%.4s' needs colourTexture\n", TextOf(hap->codec()).s);
    return {};
  }
  const BufferPtr& quad = QuadVertices();
  if (!quad) return {};
  const int w = static_cast<int>(hap->width()), h = static_cast<int>(hap->height());
  TexturePtr final = hap->finalTexture();
  // A frame buffer whose size has changed gets a new target; otherwise the old one is drawn over.
  if (!final || final->width() != w || final->height() != h) {
    final = ZeloMetalDevice->newTexture(
        {kPixelFormatBGRA8, w, h, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
    if (!final) return {};
    hap->setFinalTexture(final);
  }

  CommandBufferPtr cb = commandBuffer;
  if (!cb) cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "HapToCIImage");
  if (!cb) return {};
  // The player's upload fence: the GPU waits for it before the planes are read.
  cb->encodeCustom([hap] { hap->waitForUpload(); });
  RenderPassDescriptor pass;
  pass.colour = final;
  pass.colourLoad = LoadAction::Clear;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  if (!e) return {};
  e->setPipeline(pipeline);
  e->setFragmentTextureName(colour->name(), 0);
  if (alpha) e->setFragmentTextureName(alpha->name(), 1);
  e->setFragmentSampler(ZeloSamplerEdgeNearest, 0);
  e->setVertexBuffer(quad, 0, 2);
  e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  e->endEncoding();
  // With the caller's buffer, the texture holds this picture only after that buffer has been
  // committed and run.
  if (!commandBuffer) {
    cb->commit();
    cb->waitUntilCompleted();
  }
  // The last argument hands the image a share of the texture, so the name stays valid if the frame
  // buffer replaces its target.
  return ifx::Image::fromTexture(final->name(), w, h, final);
}

}  // namespace zelo
