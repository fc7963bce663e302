/*
 * Runs the player's GL context on a thread of its own: with a factory installed, the thread
 * decodes a Hap frame into a texture that the test's own context then reads back; without one,
 * makeCurrent fails and logs a single line. The factory is set before the thread starts, and
 * results come back through captured locals that are read after join, so they need no lock.
 */
#include "media/PlayerGLContext.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/tests/LogTestSupport.h"
#include "media/HapFrameBuffer.h"
#include "media/tests/HapTestMovies.h"
#include "testkit/GLFixture.h"
#include "testkit/TempDir.h"

using namespace zelo;
using namespace zelo::media;
using hap_test::Bytes;

namespace {

class MediaPlayerGL : public testkit::GLFixture {};

// A player thread decodes and uploads a Hap frame in its own context; the
// render side, on another context of the share group, waits on the fence and
// reads the texture back as ffmpeg decodes the frame.
TEST_F(MediaPlayerGL, HapFramesUploadOnThePlayerThread) {
  testkit::TempDir dir;
  const auto movie = dir / "hap.mov";
  ASSERT_TRUE(hap_test::makeHapMovie(movie, "hap", "snappy", 4, 128, 64));
  const Bytes frame = hap_test::firstPacket(movie);
  const Bytes reference = hap_test::referenceRGBA(movie);
  ASSERT_EQ(reference.size(), size_t(128 * 64 * 4));

  SetPlayerContextFactory([] { return device().createShared(); });
  auto buffer = HapFrameBuffer::initWithHapType(kHapCodecRGB, 128, 64);
  ASSERT_TRUE(buffer);
  int result = -1;
  bool current = false;
  std::thread player([&] {
    PlayerGLContext context;
    current = context.makeCurrent() && context.isCurrent();
    result = DecodeHapFrameIntoBuffer(frame.data(), frame.size(), buffer.get());
  });
  player.join();
  SetPlayerContextFactory(nullptr);
  ASSERT_TRUE(current);
  ASSERT_EQ(result, kHapResultNoError);
  ASSERT_TRUE(buffer->colourTexture());
  // join orders the two threads but not the GPU work of two contexts, so the upload's fence is
  // waited on before the texture is read.
  buffer->waitForUpload();
  Bytes pixels(reference.size());
  glGetTextureImage(buffer->colourTexture()->name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()),
                    pixels.data());
  // Alpha is left out of the comparison; a colour channel may differ by 2 of 255 levels.
  int worst = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(pixels[i + c]) - int(reference[i + c])));
  EXPECT_LE(worst, 2);
}

TEST_F(MediaPlayerGL, WithoutAFactoryThereIsNoContext) {
  SetPlayerContextFactory(nullptr);
  bool made = true;
  std::string log;
  std::thread player([&] {
    logtest::CaptureStdout out;
    PlayerGLContext context;
    made = context.makeCurrent();
    made = made || context.makeCurrent();  // logged once
    log = out.take();
  });
  player.join();
  EXPECT_FALSE(made);
  // Equal first and last positions mean at most one match, but they also hold for no match, which
  // the next check rules out.
  EXPECT_EQ(log.find("no GL context"), log.rfind("no GL context"));
  EXPECT_NE(log.find("no GL context"), std::string::npos);
}

}  // namespace
