// One frame of 256 textured immediate quads into a 1920 x 1080 BGRA image:
// through the mgl layer (open, draw, commit, wait) and with direct GL calls
// and a fence on the same device context.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gpu/GLHeaders.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

using namespace zelo::gpu;

namespace {

// Draws the same 16 x 16 grid of quads in both benchmarks and waits for the GPU inside each
// iteration, so the figures cover the whole frame and not just its submission.
// ZeloInitRenderContext comes first, ahead of the test for a device and of any texture. The mgl
// side records into an image's context, while the direct side hands closures to the GPU thread:
// one creates its objects, one draws each frame and one deletes the objects.
constexpr int kWidth = 1920, kHeight = 1080, kQuads = 256;

TexturePtr sourceTexture() {
  TexturePtr t = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, 64, 64, kUsageShaderRead});
  std::vector<uint8_t> px(64 * 64 * 4, 200);
  t->replaceRegion(0, 0, 64, 64, px.data(), 64 * 4);
  return t;
}

// state.range(0): 1 draws every quad with its own begin and end, 0 all in one.
void BM_MglImmediateQuads(benchmark::State& state) {
  const bool perQuad = state.range(0) != 0;
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  ZeloMTLImage image;
  image.kind = 1;
  ZeloMTLImage::setupWithSize(&image, kWidth, kHeight, 0);
  TexturePtr tex = sourceTexture();
  for (auto _ : state) {
    mglContext* cx = mglSetImageContext(&image);
    mglMatrixMode(kMglProjection, cx);
    mglPixelMatrix(kWidth, -kHeight, cx);
    mglSetTexture(tex, 0, cx);
    if (!perQuad) mglBegin(7, cx);
    for (int q = 0; q < kQuads; ++q) {
      // Quad 17 lands at 120, 67. The last, 255, starts at 1800, 1005 and ends at 1900, 1065,
      // inside the image. The steps leave gaps of 20 and 7, so no quads overlap.
      const float x = static_cast<float>((q % 16) * 120), y = static_cast<float>((q / 16) * 67);
      if (perQuad) mglBegin(7, cx);
      // Set ahead of its vertex, which takes the current value. The coordinates are in texels, so
      // 64 is the full width of the source.
      mglTexCoord2f(cx, 0, 0);
      mglVertex2f(cx, x, y);
      mglTexCoord2f(cx, 64, 0);
      mglVertex2f(cx, x + 100, y);
      mglTexCoord2f(cx, 64, 64);
      mglVertex2f(cx, x + 100, y + 60);
      mglTexCoord2f(cx, 0, 64);
      mglVertex2f(cx, x, y + 60);
      if (perQuad) mglEnd(cx);
    }
    if (!perQuad) mglEnd(cx);
    // Taken while the context is open, because cx is not touched after mglEndContext and the wait
    // still needs the buffer.
    CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
  }
  mglDeleteContext(&image);
  ReleaseZeloMTLImage(&image);
}
BENCHMARK(BM_MglImmediateQuads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

constexpr const char* kVertex = R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texCoord;
uniform mat4 mvp;
out vec2 uv;
void main() { gl_Position = mvp * position; uv = texCoord; }
)";
// uv arrives in texels but texture() wants 0 to 1, so it is divided by the texture's size: 64 / 64
// is the far edge.
constexpr const char* kFragment = R"(#version 450 core
in vec2 uv;
out vec4 colour;
layout(binding = 0) uniform sampler2D tex;
uniform vec4 multiply;
void main() { colour = texture(tex, uv / vec2(textureSize(tex, 0))) * multiply; }
)";

GLuint compile(GLenum stage, const char* src) {
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  return s;
}

void BM_DirectGLQuads(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  TexturePtr target = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kWidth, kHeight, kUsageRenderTarget});
  TexturePtr tex = sourceTexture();
  GLuint fbo = 0, program = 0, vao = 0, vbo = 0;
  GLint mvpAt = -1, mulAt = -1;
  // Names and locations are written through references to locals that later closures read, so this
  // relies on runOnGPUThread returning only when the closure has run.
  ZeloMetalDevice->runOnGPUThread([&] {
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target->name(), 0);
    program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, kVertex));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragment));
    glLinkProgram(program);
    mvpAt = glGetUniformLocation(program, "mvp");
    mulAt = glGetUniformLocation(program, "multiply");
    glCreateVertexArrays(1, &vao);
    glCreateBuffers(1, &vbo);
    // 24 bytes a vertex and four vertices a quad make 24,576 bytes. This storage is immutable, and
    // glNamedBufferSubData may write to it only with the dynamic bit.
    glNamedBufferStorage(vbo, kQuads * 4 * 24, nullptr, GL_DYNAMIC_STORAGE_BIT);
    glVertexArrayVertexBuffer(vao, 0, vbo, 0, 24);
    glEnableVertexArrayAttrib(vao, 0);
    glEnableVertexArrayAttrib(vao, 1);
    glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribFormat(vao, 1, 2, GL_FLOAT, GL_FALSE, 16);
    glVertexArrayAttribBinding(vao, 0, 0);
    glVertexArrayAttribBinding(vao, 1, 0);
  });
  // Listed column by column. x = 960 maps to 0, y = 0 to 1 and y = 1080 to -1, so pixel rows run
  // down from the top.
  const float mvp[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 0, 0, -1, 1, 0, 1};
  for (auto _ : state) {
    ZeloMetalDevice->runOnGPUThread([&] {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
      glViewport(0, 0, kWidth, kHeight);
      const float clear[4] = {0, 0, 0, 0};
      glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
      glUseProgram(program);
      glUniformMatrix4fv(mvpAt, 1, GL_FALSE, mvp);
      glBindTextureUnit(0, tex->name());
      glBindVertexArray(vao);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      for (int q = 0; q < kQuads; ++q) {
        const float x = static_cast<float>((q % 16) * 120), y = static_cast<float>((q / 16) * 67);
        // A strip needs top left, top right, bottom left, bottom right; the mgl loop's order round
        // the edge would not fill the rectangle here.
        const float v[4][6] = {{x, y, 0, 1, 0, 0},
                               {x + 100, y, 0, 1, 64, 0},
                               {x, y + 60, 0, 1, 0, 64},
                               {x + 100, y + 60, 0, 1, 64, 64}};
        // Each quad has its own 96 bytes, so writing one leaves the data of earlier draws alone:
        // quad 1 fills bytes 96 to 191 and is drawn from vertex 4.
        glNamedBufferSubData(vbo, q * 96, sizeof v, v);
        glUniform4f(mulAt, 1, 1, 1, 1);
        glDrawArrays(GL_TRIANGLE_STRIP, q * 4, 4);
      }
      GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      // The flush bit makes sure the fence reaches the GPU, so the wait can see it signalled. The
      // limit is in nanoseconds, 10 seconds here.
      glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
      glDeleteSync(fence);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    });
  }
  ZeloMetalDevice->runOnGPUThread([&] {
    glDeleteFramebuffers(1, &fbo);
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);
  });
}
BENCHMARK(BM_DirectGLQuads)->Unit(benchmark::kMillisecond);

}  // namespace
