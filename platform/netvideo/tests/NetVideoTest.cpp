// Loading the network-video runtime (missing, without its entry, refusing
// to initialise), and the loopback runtime itself: a
// sender on 127.0.0.1 found by a finder, its video and audio received
// through the function table, and datagrams that are not ours ignored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/tests/LogTestSupport.h"
#include "platform/netvideo/NdiLibrary.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using logtest::CaptureStdout;

// Without ZELO_BIN_DIR the fallback is relative, so the loads then depend on the directory the
// test is started from.
std::string BinDir() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return bin ? bin : "bin";
}

bool PortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A range of four free ports on 127.0.0.1 for this test's runtime.
uint16_t UseFreePortRange() {
  // Seeding with the process id sends test processes running side by side to different bases,
  // while repeated calls in one process try the same bases in the same order.
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The base lies in 20000 to 39999, so base + 3 is at most 40002 and fits uint16_t. A base of
    // 20000 gives the range "20000-20003".
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 20000);
    if (PortFree(base) && PortFree(base + 1) && PortFree(base + 2) && PortFree(base + 3)) {
      const std::string range = std::to_string(base) + "-" + std::to_string(base + 3);
      setenv("ZELO_NETVIDEO_PORTS", range.c_str(), 1);
      return base;
    }
  }
  // 0 is never a valid base, so it stands for 200 failed attempts; the fixture asserts on it.
  return 0;
}

TEST(NdiLibrary, LoadFailuresAreLogged) {
  CaptureStdout out;
  EXPECT_EQ(LoadNdiLibrary("/nonexistent/libndi.so"), nullptr);
  // A shared object without the entry.
  EXPECT_EQ(LoadNdiLibrary(BinDir() + "/libZeloDecoders.so"), nullptr);
  const std::string log = out.take();
  // Both loads write into one capture, so each message is looked for anywhere in the log.
  EXPECT_NE(log.find("NDI library not found"), std::string::npos) << log;
  EXPECT_NE(log.find("NDI library failed to initialise"), std::string::npos) << log;
}

// A runtime whose initialise answers false cannot run here: no table, and
// it says so (once a load), never that it loaded.
TEST(NdiLibrary, ARuntimeThatRefusesToInitialiseCannotRun) {
  CaptureStdout out;
  EXPECT_EQ(LoadNdiLibrary(BinDir() + "/libZeloNetVideoRefusing.so"), nullptr);
  const std::string log = out.take();
  const std::string refused = "Cannot run NDI on this system\n";
  const size_t at = log.find(refused);
  EXPECT_NE(at, std::string::npos) << log;
  // Searching from at + 1 finds a second occurrence. If the first search failed, npos + 1 wraps to
  // 0 and this search also finds nothing, so only the check above fails.
  EXPECT_EQ(log.find(refused, at + 1), std::string::npos) << log;  // once
  EXPECT_EQ(log.find("NDI library failed to initialise"), std::string::npos) << log;
  EXPECT_EQ(log.find("NDI Lib: "), std::string::npos) << log;
}

// Gives each test a loaded function table and the first port of its range. The port range is put
// in the environment before the library is loaded, and a fatal failure in SetUp keeps the test
// body from running, so the tests use lib_ and base_ unchecked. Each test destroys the handles it
// creates.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = UseFreePortRange();
    ASSERT_NE(base_, 0);
    CaptureStdout out;
    lib_ = LoadNdiLibrary(BinDir() + "/resources/" + kNdiLibraryFileName);
    const std::string log = out.take();
    ASSERT_TRUE(lib_) << log;
    EXPECT_NE(log.find("NDI Lib: "), std::string::npos);
    EXPECT_NE(log.find("NDI Version: "), std::string::npos);
  }
  const NdiLib* lib_ = nullptr;
  uint16_t base_ = 0;
};

TEST_F(Loopback, AFrameSentIsFoundAndReceived) {
  const NdiSendCreate settings{"Stage Left", nullptr, true, true};
  void* sender = lib_->send_create(&settings);
  ASSERT_TRUE(sender);
  EXPECT_EQ(lib_->send_get_no_connections(sender, 0), 0);

  const NdiFindCreate find{true, nullptr, nullptr};
  void* finder = lib_->find_create(&find);
  ASSERT_TRUE(finder);
  std::string name, url;
  // Discovery takes time, so the finder's list is polled until the name turns up. Name and url are
  // copied into strings because they are used again, after the poll, to connect the receiver.
  ASSERT_TRUE(testkit::WaitFor([&] {
    uint32_t n = 0;
    const NdiSource* s = lib_->find_get_current_sources(finder, &n);
    for (uint32_t i = 0; i < n; ++i)
      if (std::string(s[i].name) == "Stage Left") name = s[i].name, url = s[i].url;
    return !name.empty();
  }));
  // The sender is expected on the first port of the range; the junk datagrams of the next test
  // rely on this too.
  EXPECT_EQ(url, "127.0.0.1:" + std::to_string(base_));

  NdiRecvCreate rc{};
  rc.colourFormat = kNdiRecvUYVYorBGRA;
  rc.bandwidth = kNdiRecvBandwidthHighest;
  void* receiver = lib_->recv_create(&rc);
  ASSERT_TRUE(receiver);
  const NdiSource source{name.c_str(), url.c_str()};
  lib_->recv_connect(receiver, &source);
  // Frames are sent only once the sender counts the receiver.
  ASSERT_EQ(lib_->send_get_no_connections(sender, 20000), 1);

  // A picture larger than one datagram, with its rows padded.
  constexpr int kW = 320, kH = 120, kStride = kW * 2 + 64;
  std::vector<uint8_t> picture(static_cast<size_t>(kStride) * kH);
  // i * 7 alone repeats every 256 bytes. The i / 997 term shifts the pattern as it goes (byte 0 is
  // 0, byte 1024 is 1), so pieces put together in the wrong order show up in the comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 997);
  NdiVideoFrame f{};
  f.xres = kW, f.yres = kH, f.fourCC = kNdiFourCCUYVY, f.frameRateN = 60000, f.frameRateD = 1001;
  f.frameFormatType = kNdiFrameProgressive, f.timecode = kNdiTimecodeSynthesize;
  f.data = picture.data(), f.lineStrideBytes = kStride;
  NdiVideoFrame got{};
  bool received = false;
  // UDP may drop datagrams, so the same frame is sent again until one arrives whole. The inner
  // loop passes over other frame types and returns to sending when nothing is waiting.
  for (int attempt = 0; attempt < 200 && !received; ++attempt) {
    lib_->send_send_video_v2(sender, &f);
    for (;;) {
      const int32_t type = lib_->recv_capture(receiver, &got, nullptr, 100);
      if (type == kNdiFrameVideo) {
        received = true;
        break;
      }
      if (type == kNdiFrameNone) break;
    }
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(got.xres, kW);
  EXPECT_EQ(got.yres, kH);
  EXPECT_EQ(got.fourCC, kNdiFourCCUYVY);
  EXPECT_EQ(got.frameRateN, 60000);
  EXPECT_EQ(got.frameRateD, 1001);
  EXPECT_EQ(got.lineStrideBytes, kStride);
  // Compares all 84480 bytes, the 64 padding bytes of each row included. It has to come before the
  // frame is given back.
  EXPECT_EQ(std::memcmp(got.data, picture.data(), picture.size()), 0);
  lib_->recv_free_video(receiver, &got);

  // Planar float audio, two channels.
  std::vector<float> planar(2 * 512);
  // Values run from 0 to 1023/1024, all exact in a float and all different. The second channel
  // starts at 0.5, so swapped or shifted planes fail the comparison.
  for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<float>(i) / 1024.0f;
  NdiAudioFrame a{};
  a.sampleRate = 48000, a.channels = 2, a.samples = 512, a.fourCC = kNdiFourCCFLTp;
  a.data = reinterpret_cast<uint8_t*>(planar.data()), a.channelStrideBytes = 512 * 4;
  NdiAudioFrame heard{};
  bool audio = false;
  for (int attempt = 0; attempt < 200 && !audio; ++attempt) {
    lib_->send_send_audio_v3(sender, &a);
    NdiVideoFrame ignored{};
    for (;;) {
      const int32_t type = lib_->recv_capture(receiver, &ignored, &heard, 100);
      // Pictures left over from the repeated sends can come before the audio; each is freed and
      // the loop reads on.
      if (type == kNdiFrameVideo) lib_->recv_free_video(receiver, &ignored);
      if (type == kNdiFrameAudio) {
        audio = true;
        break;
      }
      if (type == kNdiFrameNone) break;
    }
  }
  ASSERT_TRUE(audio);
  EXPECT_EQ(heard.sampleRate, 48000);
  EXPECT_EQ(heard.samples, 512);
  EXPECT_EQ(heard.channelStrideBytes, 2048);
  EXPECT_EQ(std::memcmp(heard.data, planar.data(), planar.size() * 4), 0);
  lib_->recv_free_audio(receiver, &heard);

  lib_->recv_destroy(receiver);
  lib_->find_destroy(finder);
  lib_->send_destroy(sender);
}

TEST_F(Loopback, DatagramsThatAreNotOursAreIgnored) {
  const NdiSendCreate settings{"Quiet", nullptr, true, true};
  void* sender = lib_->send_create(&settings);
  ASSERT_TRUE(sender);
  // Truncated, oversized and foreign datagrams at the sender's port: none of
  // them makes a receiver.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(base_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t subscribeLike[12] = {'Z', 'V', 'N', '1', 3, 0, 0, 0, 1, 2, 3, 4};
  // Runs from an empty datagram, which UDP still delivers, to one of 9000 bytes.
  const std::vector<std::vector<uint8_t>> junk = {
      {}, {'Z'}, {'Z', 'V', 'N'}, {'Z', 'V', 'N', '1', 3}, {'X', 'V', 'N', '1', 3, 0, 0, 0},
      std::vector<uint8_t>(subscribeLike, subscribeLike + 12), std::vector<uint8_t>(9000, 0xFF)};
  for (const auto& j : junk)
    sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  EXPECT_EQ(lib_->send_get_no_connections(sender, 1500), 0);
  // Frames no runtime can carry are not sent (nobody would receive them).
  NdiVideoFrame bad{};
  // A stride of 8 cannot hold a row of 100000 pixels, and only one byte stands behind data.
  // Nothing is asserted here: the test passes if the call returns without reading the picture and
  // the sender can still be destroyed.
  bad.xres = 100000, bad.yres = 1, bad.lineStrideBytes = 8;
  uint8_t byte = 0;
  bad.data = &byte;
  lib_->send_send_video_v2(sender, &bad);
  lib_->send_destroy(sender);
}

}  // namespace
