#pragma once
// A GoogleTest fixture with a headless GL device: brought up once per test
// suite and current on the test's thread for every test. When EGL cannot
// start, every test of the suite fails with the reason in the log; it never
// skips quietly, since a machine that cannot render would hide real faults.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gpu/GLDevice.h"

namespace testkit {

class GLFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;

  // The suite's device; current on the test's thread during each test.
  static zelo::gpu::GLDevice& device() { return *device_; }
  // For a test that draws on a thread of its own: release the context here
  // before that thread takes it, and take it back once it has let go.
  static void releaseFromThisThread() { device_->doneCurrent(); }
  static void takeBackOnThisThread() { ASSERT_TRUE(device_->makeCurrent()); }

 private:
  static std::unique_ptr<zelo::gpu::GLDevice> device_;
};

}  // namespace testkit
