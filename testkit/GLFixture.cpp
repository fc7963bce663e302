/*
 * Holds one GL device per test suite in a static member, makes it current before each test and
 * releases it afterwards.
 */
#include "testkit/GLFixture.h"

#include "platform/gpu/GLHeaders.h"

namespace testkit {

std::unique_ptr<zelo::gpu::GLDevice> GLFixture::device_;

void GLFixture::SetUpTestSuite() {
  if (!device_) device_ = zelo::gpu::GLDevice::create();
}

void GLFixture::TearDownTestSuite() {
  device_.reset();
}

void GLFixture::SetUp() {
  ASSERT_NE(device_, nullptr) << "EGL could not bring up an OpenGL 4.5 core context; the log above says why";
  ASSERT_TRUE(device_->makeCurrent()) << "the suite's GL device cannot be made current on the test thread";
  // Errors left by an earlier test must not be blamed on this one.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

void GLFixture::TearDown() {
  // GoogleTest calls this even after a fatal failure in SetUp, so the device may be null.
  if (!device_) return;
  // GL calls need a current context, so the checks are skipped if the test gave it away.
  if (device_->isCurrent()) {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error behind";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
  }
  device_->doneCurrent();
}

}  // namespace testkit
