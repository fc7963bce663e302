// GL programs from the "shaders" table on a context of the device's share
// group, and the texture recycle notice they post.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "core/Value.h"
#include "core/tests/LogTestSupport.h"
#include "platform/NotificationCenter.h"
#include "render/gpu/ShaderProgram.h"
#include "render/tests/RenderTestSupport.h"

namespace {

using namespace zelo;

// Checks shader programs built by key, and the notice that hands a texture name back, with a
// second GL context current on the test's thread. Each test gets a fresh context from SetUp, which
// has to be current before any GL call in the body. The first test draws through a built program
// and reads pixels back, the second makes the fragment stage fail, and the third needs the context
// only as a pointer to send.
class ShaderProgram : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    context_ = ZeloMetalDevice->createSharedContext();
    ASSERT_TRUE(context_);
    ASSERT_TRUE(context_->makeCurrent());
  }
  // Runs even when an assertion in SetUp has failed, so context_ may still be null here.
  void TearDown() override {
    if (context_) context_->doneCurrent();
  }
  std::unique_ptr<gpu::GLDevice> context_;
};

TEST_F(ShaderProgram, TheMaskShaderBuildsAndDrawsItsColourTable) {
  ZeloShaderProgram p;
  logtest::CaptureStdout out;
  ZeloBuildShaderProgram(&p, "mask_vert", "mask_frag", "mask shader");
  const std::string log = out.take();
  ASSERT_EQ(p.status, 1) << log;
  EXPECT_NE(log.find("### 'mask shader' program created ok\n"), std::string::npos) << log;
  EXPECT_STREQ(p.name, "mask shader");
  EXPECT_NE(p.vertexShader, 0u);
  // A location of -1 would mean the linked program has no active col_map, and the table could not
  // be bound to it.
  ASSERT_GE(glGetUniformLocation(p.program, "col_map"), 0);

  // A 16 x 8 mask: the left half is an inner polygon of entry 5 (w 5.5), the
  // right half a ring fading to entry 5's outer edge (w 5.0) at x = 16.
  constexpr int W = 16, H = 8;
  GLuint table = 0, target = 0, fbo = 0, vao = 0, vbo = 0;
  // Every entry but 5 stays transparent black, so a look-up in the wrong column shows up as a
  // missing colour.
  std::vector<uint32_t> colours(1024, 0);
  colours[5] = 0xFF2080C0;  // bytes R=C0 G=80 B=20 A=FF
  glCreateTextures(GL_TEXTURE_2D, 1, &table);
  glTextureStorage2D(table, 1, GL_RGBA8, 1024, 1);
  glTextureSubImage2D(table, 0, 0, 0, 1024, 1, GL_RGBA, GL_UNSIGNED_BYTE, colours.data());
  glCreateTextures(GL_TEXTURE_2D, 1, &target);
  glTextureStorage2D(target, 1, GL_RGBA8, W, H);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
  // Two strips of four vertices, each x, y, 0, w. They meet at x = 8 with the same w, and w varies
  // only with x, so every row of the target is alike.
  const float v[] = {0, 0, 0, 5.5f, 8,  0, 0, 5.5f, 0, 8, 0, 5.5f, 8,  8, 0, 5.5f,
                     8, 0, 0, 5.5f, 16, 0, 0, 5.0f, 8, 8, 0, 5.5f, 16, 8, 0, 5.0f};
  glCreateBuffers(1, &vbo);
  glNamedBufferData(vbo, sizeof v, v, GL_STATIC_DRAW);
  glCreateVertexArrays(1, &vao);
  glVertexArrayVertexBuffer(vao, 0, vbo, 0, 16);
  glEnableVertexArrayAttrib(vao, 0);
  glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(vao, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, W, H);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // glUniform calls act on the program in use, so this comes before them.
  glUseProgram(p.program);
  glUniform1i(glGetUniformLocation(p.program, "col_map"), 0);
  glUniform2f(glGetUniformLocation(p.program, "maskSize"), W, H);
  glBindTextureUnit(0, table);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // A separate draw from vertex 4, so no triangles join the two strips.
  glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
  std::vector<uint8_t> px(W * H * 4);
  glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Channel c of pixel x in row 3, an arbitrary row clear of the top and bottom edges.
  auto at = [&](int x, int c) { return int(px[(3 * W + x) * 4 + c]); };
  EXPECT_EQ(at(2, 0), 0xC0);
  EXPECT_EQ(at(2, 1), 0x80);
  EXPECT_EQ(at(2, 3), 0xFF);
  // Pixel 12 is sampled at x = 12.5: 5.5 - 0.5 * 4.5 / 8 = 5.219, and 0.4375 * 192 = 84.
  EXPECT_NEAR(at(12, 0), 84, 3);  // w 5.219 at its centre: 0.4375 of the colour
  // At x = 15.5 w is 5.031, which leaves about 0.0625 of the alpha, near 16.
  EXPECT_LT(at(15, 3), 0x30);     // nearly faded at its outer edge
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glDeleteTextures(1, &table);
  glDeleteProgram(p.program);
  glDeleteShader(p.vertexShader);
  glDeleteShader(p.fragmentShader);
}

TEST_F(ShaderProgram, AFragmentSourceThatFailsStopsBeforeTheVertexShader) {
  // An unknown key comes back as its own source text, which is not valid GLSL, so the compile
  // below is certain to fail.
  EXPECT_EQ(ZeloShaderSource("no_such_frag"), "no_such_frag");  // the key itself
  ZeloShaderProgram p;
  logtest::CaptureStdout out;
  ZeloBuildShaderProgram(&p, "mask_vert", "no_such_frag", "broken");
  const std::string log = out.take();
  EXPECT_EQ(p.status, -1);
  // Still zero because the fragment stage is compiled first and its failure ends the build.
  EXPECT_EQ(p.vertexShader, 0u);
  EXPECT_NE(log.find("no_such_frag error: 0 log: "), std::string::npos) << log;
  EXPECT_NE(log.find("broken error: 0 log: "), std::string::npos) << log;
  // The shader's own error is logged ahead of the program's.
  EXPECT_LT(log.find("no_such_frag error"), log.find("broken error"));
  EXPECT_EQ(log.find("program created ok"), std::string::npos);
  glDeleteProgram(p.program);
  glDeleteShader(p.fragmentShader);
}

TEST_F(ShaderProgram, TheRecycleNoticeCarriesTheNameAndTheContext) {
  Value seen;
  auto& center = NotificationCenter::defaultCenter();
  ScopedObserver observer(center,
                          center.addObserver("ZeloRecycleTextureNotification", [&](const Notification& n) {
                            // The pointer form of any_cast gives null for another payload type
                            // instead of throwing; seen then stays empty and the checks below
                            // fail.
                            if (const Value* v = std::any_cast<Value>(&n.userInfo)) seen = *v;
                          }));
  ZeloPostRecycleTexture(42, context_.get());
  // Read straight after the post with no wait, so the observer must have run before the post
  // returned.
  EXPECT_EQ(seen["texname"].intValue(), 42);
  EXPECT_EQ(static_cast<uintptr_t>(seen["context"].intValue()), reinterpret_cast<uintptr_t>(context_.get()));
}

}  // namespace
