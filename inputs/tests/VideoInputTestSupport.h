#pragma once
// What the video-input tests share: the render context on the headless GPU,
// standard output read while it is captured (the log lines), frames of a
// known picture handed to PushFrame, texture read-back, and clocks the tests
// set by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inputs/AVKitCaptureModule.h"
#include "inputs/LiveInputs.h"
#include "inputs/VideoInput.h"
#include "platform/WorkQueue.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace vinputtest {

// Standard output goes to a file that the test reads as it goes.
class CaptureStdout {
 public:
  CaptureStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CaptureStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  std::string text() const {
    std::fflush(stdout);
    return testkit::readFile(dir_ / "stdout.txt");
  }
  int count(const std::string& fragment) const {
    const std::string t = text();
    int n = 0;
    for (size_t at = t.find(fragment); at != std::string::npos; at = t.find(fragment, at + fragment.size())) ++n;
    return n;
  }
  bool waitFor(const std::string& fragment) const {
    return testkit::WaitFor([&] { return text().find(fragment) != std::string::npos; });
  }

 private:
  testkit::TempDir dir_;
  int saved_ = -1;
};

// Hand-set clocks for the inputs (render frame time, host time, wall time).
struct ManualClocks {
  static inline std::atomic<uint64_t> render{0};
  static inline std::atomic<uint64_t> host{0};
  static inline std::atomic<double> wall{700'000'000};
  ManualClocks() {
    render = 1'000'000'000'000ull;
    host = 1'000'000'000'000ull;
    zelo::SetVideoInputClocksForTesting({[] { return render.load(); }, [] { return host.load(); },
                                         [] { return wall.load(); }});
  }
  ~ManualClocks() { zelo::SetVideoInputClocksForTesting({}); }
  // Both clocks a step on.
  static void advance(uint64_t ns) {
    render += ns;
    host += ns;
  }
};

// A '2vuy' frame of width x height whose every pair is (cb, y, cr, y), or a
// 'BGRA' frame of one colour.
struct Frame {
  std::vector<uint8_t> bytes;
  zelo::InputFrameDesc desc;
  static Frame uyvy(int width, int height, uint8_t cb, uint8_t y, uint8_t cr) {
    Frame f;
    f.bytes.resize(static_cast<size_t>(width) * height * 2);
    for (size_t i = 0; i + 3 < f.bytes.size(); i += 4) {
      f.bytes[i] = cb;
      f.bytes[i + 1] = y;
      f.bytes[i + 2] = cr;
      f.bytes[i + 3] = y;
    }
    f.describe(width, height, width * 2, 0x32767579);
    return f;
  }
  static Frame bgra(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    Frame f;
    f.bytes.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < f.bytes.size(); i += 4) f.bytes[i] = b, f.bytes[i + 1] = g, f.bytes[i + 2] = r, f.bytes[i + 3] = 255;
    f.describe(width, height, width * 4, 0x42475241);
    return f;
  }
  void describe(int width, int height, int rowBytes, uint32_t format) {
    desc.pixels = bytes.data();
    desc.srcRowBytes = rowBytes;
    desc.width = width;
    desc.height = height;
    desc.pixelFormat = format;
    desc.hdColour = width > 1024;
    desc.ready = 1;
    desc.dataBytes = bytes.size();
  }
};

// The texture's first texels, as bytes.
inline std::vector<uint8_t> ReadTexels(const video_texture& vt, int count) {
  std::vector<uint8_t> out;
  if (!vt.texture) return out;
  const int bytes = static_cast<int>(zelo::gpu::pixelFormatBytes(vt.texture->pixelFormat()));
  std::vector<uint8_t> row(static_cast<size_t>(vt.texture->width()) * bytes);
  vt.texture->getBytes(row.data(), row.size(), 0, 0, vt.texture->width(), 1);
  out.assign(row.begin(), row.begin() + std::min<size_t>(row.size(), static_cast<size_t>(count) * bytes));
  return out;
}

// The render context, once per process.
class GpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override { ASSERT_TRUE(ZeloMetalInUse) << "no EGL device: the render context is off"; }
};

// The program's inputs live for the process; a test's input, when it goes,
// first lets go of its source and runs the main-queue closures it queued
// (they name the input).
struct InputDeleter {
  void operator()(zelo::videoInput* in) const {
    // A frame its camera is handing over keeps the source until PushFrame
    // returns.
    std::weak_ptr<zelo::AVKitCaptureModule> source = in->captureModule;
    in->dropCaptureModule();
    testkit::WaitFor([&] { return source.expired(); });
    while (zelo::MainQueue::drain() > 0) {
    }
    delete in;
  }
};
using InputPtr = std::unique_ptr<zelo::videoInput, InputDeleter>;

// An input of its own, alive and numbered, with no source.
inline InputPtr MakeInput(int number = zelo::kFirstVideoInput) {
  InputPtr in(new zelo::videoInput);
  in->SetInputNumber(number);
  return in;
}

// Runs main-queue closures until done holds.
template <class Done>
bool DrainUntil(Done&& done, std::chrono::milliseconds deadline = testkit::kWaitDeadline) {
  return testkit::WaitFor(
      [&] {
        zelo::MainQueue::drain(std::chrono::milliseconds(5));
        return done();
      },
      deadline);
}

}  // namespace vinputtest
