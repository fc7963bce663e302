#pragma once
// What the ISF slot tests share: the render context's device with the ISF
// kit, a private cache folder, a media folder whose descriptions name
// shaders written into the support folder, and read-backs of pictures
// through the render context's image context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layerfx/tests/LayerFxTestSupport.h"
#include "platform/isf/ISFKit.h"
#include "render/gpu/RenderContext.h"
#include "render/objects/ZeloISFRenderer.h"
#include "render/tests/RenderTestSupport.h"

namespace layerfxtest {

constexpr const char* kPassShader = R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "gain", "TYPE": "float", "DEFAULT": 1.0}]}*/
void main() {
  vec4 c = IMG_THIS_PIXEL(inputImage);
  gl_FragColor = vec4(c.rgb * gain, c.a);
}
)";

// Red in its upper half (ISF's y grows upwards), blue below.
constexpr const char* kSplitGenerator = R"(/*{"INPUTS": []}*/
void main() {
  gl_FragColor = isf_FragNormCoord.y > 0.5 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0);
}
)";

constexpr const char* kMixTransition = R"(/*{"INPUTS": [{"NAME": "startImage", "TYPE": "image"},
  {"NAME": "endImage", "TYPE": "image"}, {"NAME": "progress", "TYPE": "float"}]}*/
void main() {
  gl_FragColor = mix(IMG_THIS_PIXEL(startImage), IMG_THIS_PIXEL(endImage), progress);
}
)";

constexpr const char* kBrokenShader = R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"}]}*/
void main() {
  gl_FragColor = vec4(noSuchThing);
}
)";

class ISFSlotTest : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    zelo::isf::RegisterISFKit();
    zelo::ZeloISFRenderer::clearISFCacheWithReason("test set-up");
  }
  void TearDown() override { zelo::ZeloISFRenderer::clearISFCacheWithReason("test end"); }

  // A shader file in the support folder; its relative name.
  std::string shader(const std::string& name, const std::string& text) {
    const fs::path p = env.support() / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return name;
  }
  // Effect n (transition when asked) of a description naming the shader.
  void describe(int n, Value description, bool transition = false) {
    if (transition)
      env.transition(n, description);
    else
      env.effect(n, description);
    env.scan();
  }
  void diagnostics(bool on) { env.prefs.setCachedUserPrefs(on ? 1 : 0, 0); }

  testkit::TempDir runtime;
  testkit::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  EffectEnv env;
};

// A picture drawn into w x h BGRA texels (sRGB) from (x0, y0), read back:
// pixel (x, y) with y growing upwards.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  std::array<int, 4> rgba(int x, int y) const {
    const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
    if (x < 0 || y < 0 || x >= w || y >= h || at + 4 > px.size()) {
      ADD_FAILURE() << "no pixel " << x << "," << y;
      return {-1, -1, -1, -1};
    }
    return {px[at + 2], px[at + 1], px[at], px[at + 3]};
  }
};

inline Picture Draw(const Image& image, int w, int h, double x0 = 0, double y0 = 0) {
  Picture p{w, h, {}};
  zelo::gpu::TexturePtr t = ZeloMetalDevice->newTexture(
      {zelo::gpu::kPixelFormatBGRA8, w, h, zelo::gpu::kUsageShaderRead | zelo::gpu::kUsageRenderTarget});
  EXPECT_TRUE(t);
  if (!t || !image) return p;
  const Image srgb = image.colourMatched(zelo::ifx::ColourSpace::Working, zelo::ifx::ColourSpace::SRGB);
  zelo::gpu::CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
  cb->encodeCustom([srgb, t, x0, y0] { ZeloGlobalCIContext->render(srgb, {t->name(), t->width(), t->height()}, x0, y0); },
                   {t});
  cb->commit();
  cb->waitUntilCompleted();
  p.px = rendertest::readBack(t);
  return p;
}

inline void ExpectColour(const std::array<int, 4>& got, int r, int g, int b, int tolerance = 3) {
  EXPECT_NEAR(got[0], r, tolerance);
  EXPECT_NEAR(got[1], g, tolerance);
  EXPECT_NEAR(got[2], b, tolerance);
}

}  // namespace layerfxtest
