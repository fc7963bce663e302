// A 1920 x 1080 UYVY frame to RGBA through ZeloYUVEffect and the image
// context, against drawing the very same GL program by hand into the same
// target: what the framework adds to a frame (goal: at most 1.25 times).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "layerfx/builtin/BuiltinFilters.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/imagefilter/ImageContext.h"

namespace {

// Both benchmarks share one Setup, built on first use: a device, a source texture uploaded once,
// and an RGBA8 target with its framebuffer. One renders through the effect and the image context;
// the other takes the program out of a kernel and sets its uniforms and bindings itself. Setup
// leaves its context released, so each run calls makeCurrent() first and doneCurrent() last. Each
// iteration ends in glFinish(), so its time covers the finished drawing and not just the
// submission.
constexpr int kWidth = 1920, kHeight = 1080;

struct Setup {
  std::unique_ptr<zelo::gpu::GLDevice> device;
  GLuint frame = 0;  // RG8: chroma, luma
  zelo::gpu::Texture target;
  zelo::gpu::Framebuffer fbo;
  bool ok = false;
};

// The lambda runs once, on the first call. Without a usable device it returns early with ok still
// false, which both benchmarks test before they use the GL objects.
Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.device = zelo::gpu::GLDevice::create();
    if (!s.device || !s.device->makeCurrent()) return s;
    std::vector<uint8_t> uyvy(size_t(kWidth) * kHeight * 2);
    // Even bytes are chroma at the neutral 128; odd bytes are luma that climbs from 16 to 234 and
    // starts again. Byte 437 gives 16 + 218 = 234, byte 439 gives 16 + 219 % 219 = 16.
    for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(i % 2 ? 16 + (i / 2) % 219 : 128);
    glGenTextures(1, &s.frame);
    glBindTexture(GL_TEXTURE_2D, s.frame);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG8, kWidth, kHeight);
    // Neighbouring texels carry different chroma components, Cb in one and Cr in the next, so
    // linear filtering would mix the two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RG, GL_UNSIGNED_BYTE, uyvy.data());
    s.target = zelo::gpu::Texture::create(kWidth, kHeight, zelo::gpu::TextureFormat::RGBA8);
    s.fbo = zelo::gpu::Framebuffer::create(s.target);
    s.ok = s.frame && s.target && s.fbo;
    s.device->doneCurrent();
    return s;
  }();
  return s;
}

void BM_YuvThroughFramework(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok || !s.device->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  {
    // Context, effect and image live in this block so that they are gone before the GL context is
    // released.
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    zelo::builtin::ZeloYUVEffect yuv;
    auto frame = zelo::ifx::Image::fromTexture(s.frame, kWidth, kHeight, nullptr);
    for (auto _ : state) {
      // The filter runs every frame, as the deck pipeline calls it.
      if (!ctx->render(yuv.processImage_YUVtoRGB(frame), {s.target.id(), kWidth, kHeight})) {
        state.SkipWithError("render failed");
        break;
      }
      glFinish();
    }
  }
  s.device->doneCurrent();
}
BENCHMARK(BM_YuvThroughFramework)->Unit(benchmark::kMillisecond);

void BM_YuvDirectDraw(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok || !s.device->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  {
    std::ifstream in(zelo::builtin::kernelLibraryPath());
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto kernel = zelo::ifx::Kernel::fromLibrary(text.str(), "zeloyuveffect_RG", &error);
    GLuint prog = kernel ? kernel->programForCurrentContext() : 0;
    if (!prog) {
      state.SkipWithError(("no kernel: " + error).c_str());
      // This path skips the doneCurrent() at the end, so it has to release the context itself.
      s.device->doneCurrent();
      return;
    }
    auto a = zelo::builtin::yuvArguments({});
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Scales pixels to texture coordinates from 0 to 1: x = 960 becomes 960 / 1920 = 0.5. The
    // matrix is diagonal, so row and column order read the same.
    const float toUV[9] = {1.f / kWidth, 0, 0, 0, 1.f / kHeight, 0, 0, 0, 1};
    for (auto _ : state) {
      s.fbo.bind();
      glUseProgram(prog);
      // Locations are looked up by name every frame, so that cost is part of the baseline. A name
      // the program lacks gives -1, which GL ignores without an error.
      glUniform2f(glGetUniformLocation(prog, "zf_destOrigin"), 0, 0);
      glUniform2f(glGetUniformLocation(prog, "zf_targetSize"), kWidth, kHeight);
      glUniformMatrix3fv(glGetUniformLocation(prog, "zf_toLocal[0]"), 1, GL_FALSE, identity);
      glUniformMatrix3fv(glGetUniformLocation(prog, "zf_toUV[0]"), 1, GL_FALSE, toUV);
      glUniform4f(glGetUniformLocation(prog, "zf_clamp[0]"), 0, 0, kWidth, kHeight);
      glUniform4f(glGetUniformLocation(prog, "zf_extent[0]"), 0, 0, kWidth, kHeight);
      // Texture unit 0, the unit s.frame is bound to below.
      glUniform1i(glGetUniformLocation(prog, "zf_arg0"), 0);
      glUniform4fv(glGetUniformLocation(prog, "zf_arg1"), 1, a.magnitudes.v.data());
      glUniform4fv(glGetUniformLocation(prog, "zf_arg2"), 1, a.rangeGammaCentre.v.data());
      glUniform4fv(glGetUniformLocation(prog, "zf_arg3"), 1, a.deinterlaceFlip.v.data());
      glUniform3fv(glGetUniformLocation(prog, "zf_arg4"), 1, a.scale.v.data());
      glUniform3fv(glGetUniformLocation(prog, "zf_arg5"), 1, a.cb.v.data());
      glUniform3fv(glGetUniformLocation(prog, "zf_arg6"), 1, a.cr.v.data());
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, s.frame);
      glBindVertexArray(s.device->emptyVertexArray());
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glFinish();
    }
  }
  s.device->doneCurrent();
}
BENCHMARK(BM_YuvDirectDraw)->Unit(benchmark::kMillisecond);

}  // namespace
