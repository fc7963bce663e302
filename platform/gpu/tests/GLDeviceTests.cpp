// The device across threads: made on one thread and drawn with on another,
// shared contexts, the GL thread, and what happens when EGL cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "platform/gpu/GLThread.h"

extern char** environ;

namespace zelo::gpu {
namespace {

using ::testing::HasSubstr;
using Pixel = std::array<uint8_t, 4>;

// Reads the bottom-left pixel. A failed read gives four zeros, which no test here expects, so the
// comparison fails instead of the index running past the data.
Pixel firstPixel(const Framebuffer& fb) {
  const std::vector<uint8_t> rows = readPixelsTopDown(fb, {0, 0, 1, 1});
  if (rows.size() != 4) return {};
  return {rows[0], rows[1], rows[2], rows[3]};
}

TEST(GLDevice, ContextMadeOnOneThreadDrawsOnAnother) {
  std::unique_ptr<GLDevice> device = GLDevice::create();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->platform(), DisplayPlatform::Surfaceless);
  EXPECT_FALSE(device->isCurrent());  // create() leaves nothing current

  // Declared outside the thread, so the objects drawn there survive it and can be read again from
  // this thread.
  Texture tex;
  Framebuffer fb;
  // The two promises fix the order: holding says that the render thread has taken the context and
  // drawn, release lets it go on to doneCurrent() once this thread has tried and failed to take
  // the context.
  std::promise<void> holding, release;
  std::future<void> released = release.get_future();
  Pixel seenThere{};
  bool currentThere = false;
  std::thread render([&] {
    // The result is only recorded here and asserted after the join. A fatal assertion returns from
    // the enclosing function, which here would skip set_value() and leave the main thread waiting.
    currentThere = device->makeCurrent();
    if (currentThere) {
      tex = Texture::create(8, 8, TextureFormat::RGBA8);
      fb = Framebuffer::create(tex);
      fb.clear({1.0f, 0.0f, 1.0f, 1.0f});
      seenThere = firstPixel(fb);
    }
    holding.set_value();
    released.wait();
    device->doneCurrent();
  });
  holding.get_future().wait();

  // While the render thread holds the context, this thread cannot take it.
  testing::internal::CaptureStdout();
  // Checks stay non-fatal until the join: an early return would destroy a joinable std::thread,
  // which terminates the program.
  EXPECT_FALSE(device->makeCurrent());
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("current on another thread"));
  release.set_value();
  render.join();

  ASSERT_TRUE(currentThere);
  EXPECT_EQ(seenThere, (Pixel{255, 0, 255, 255}));
  // Released there, the same context and its objects now serve this thread.
  ASSERT_TRUE(device->makeCurrent());
  EXPECT_EQ(GLDevice::current(), device.get());
  EXPECT_EQ(firstPixel(fb), (Pixel{255, 0, 255, 255}));
  // Deleting GL objects needs a current context, so both go before doneCurrent().
  fb.reset();
  tex.reset();
  device->doneCurrent();
  EXPECT_EQ(GLDevice::current(), nullptr);
}

TEST(GLDevice, SharedContextSeesTheFirstContextsTextures) {
  std::unique_ptr<GLDevice> first = GLDevice::create();
  ASSERT_NE(first, nullptr);
  std::unique_ptr<GLDevice> second = first->createShared();
  ASSERT_NE(second, nullptr);

  ASSERT_TRUE(first->makeCurrent());
  Texture tex = Texture::create(4, 4, TextureFormat::RGBA8);
  {
    // The inner scope deletes this framebuffer while its own context is still current; only the
    // texture is carried over.
    Framebuffer fb = Framebuffer::create(tex);
    fb.clear({0.0f, 1.0f, 0.0f, 1.0f});
  }
  glFinish();  // the other context reads it next

  // Framebuffers are per context; the texture is shared.
  ASSERT_TRUE(second->makeCurrent());
  EXPECT_FALSE(first->isCurrent());
  {
    Framebuffer fb = Framebuffer::create(tex);
    ASSERT_TRUE(fb);
    EXPECT_EQ(firstPixel(fb), (Pixel{0, 255, 0, 255}));
  }
  // The first device goes first; the shared one keeps the display alive.
  ASSERT_TRUE(first->makeCurrent());
  tex.reset();
  first.reset();
  ASSERT_TRUE(second->makeCurrent());
  Texture other = Texture::create(2, 2, TextureFormat::RGBA8);
  EXPECT_TRUE(other);
  other.reset();
  second->doneCurrent();
}

TEST(GLThread, RunsClosuresOnItsOwnThreadWithTheContextCurrent) {
  std::unique_ptr<GLDevice> device = GLDevice::create();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->makeCurrent());  // start() must take it from this thread
  std::unique_ptr<GLThread> gl = GLThread::start(std::move(device));
  ASSERT_NE(gl, nullptr);
  EXPECT_FALSE(gl->isGLThread());

  // Both values are taken inside the closure, on the thread that runs it, and come back through
  // the future.
  auto where =
      gl->submit([&] { return std::make_pair(std::this_thread::get_id(), gl->device().isCurrent()); });
  const auto [id, current] = where.get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(current);

  // The texture and framebuffer are locals of the closure, so they are also deleted on the GL
  // thread with its context current.
  auto drawn = gl->submit([] {
    Texture tex = Texture::create(64, 36, TextureFormat::RGBA8);
    Framebuffer fb = Framebuffer::create(tex);
    fb.clear({0.0f, 0.0f, 1.0f, 1.0f});
    return firstPixel(fb);
  });
  EXPECT_EQ(drawn.get(), (Pixel{0, 0, 255, 255}));

  // Waiting on a nested job from the GL thread itself must not deadlock.
  auto nested = gl->submit([&] { return gl->submit([] { return 7; }).get(); });
  // The bounded wait reports a stuck job as a failure before get() could block on it without end.
  ASSERT_EQ(nested.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(nested.get(), 7);

  auto failing = gl->submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(GLThread, StoppingRunsEveryQueuedJobFirst) {
  std::atomic<int> ran{0};
  {
    // The count is read right after gl is destroyed, so it reaches 100 only if destruction drains
    // the queue before it returns. The jobs refer to ran, which is why it lives outside this
    // scope.
    std::unique_ptr<GLThread> gl = GLThread::start(GLDevice::create());
    ASSERT_NE(gl, nullptr);
    for (int i = 0; i < 100; ++i) gl->submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(GLThread, WithoutADeviceItDoesNotStart) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(GLThread::start(nullptr), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("no GL device"));
}

// Runs this test program again with no EGL vendor to load, on one GL test.
TEST(GLFixture, FailsLoudlyWhenEGLCannotStart) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output and error streams share one pipe, so the checks below can search both in
  // one string.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // rfind(prefix, 0) == 0 means "starts with". Every variable with this prefix is dropped, so
    // the one appended below alone decides which vendor files are loaded.
    if (std::string(*e).rfind("__EGL_VENDOR_LIBRARY", 0) != 0) env.emplace_back(*e);
  }
  env.emplace_back("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/no-vendor.json");
  std::vector<char*> envp;
  // The pointers are taken only once env is complete; another emplace_back could move the strings
  // and leave them dangling.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=GLRender.HalfFloatTargetKeepsValuesBeyondOne";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent keeps a write end open, read() would not report the end of the stream and the
  // loop below would hang.
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  std::string output;
  char buf[4096];
  // Reads to the end before waiting: a child that fills the pipe would otherwise block in its
  // write and not exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  // A child killed by a signal fails here, so a crash does not pass for the expected nonzero exit.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_THAT(output, HasSubstr("GL device: "));
  EXPECT_THAT(output, HasSubstr("EGL could not bring up an OpenGL 4.5 core context"));
  EXPECT_THAT(output, HasSubstr("[  FAILED  ] GLRender.HalfFloatTargetKeepsValuesBeyondOne"));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("[  SKIPPED ]")));
}

}  // namespace
}  // namespace zelo::gpu
