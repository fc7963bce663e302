// The network-video receivers on the loopback runtime: senders of this
// process on 127.0.0.1 found, the program's own output ignored, reserved
// streams activated when they appear, frames and their colour spaces,
// fetches before the first frame, the source lists, and a lost sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "control/ZeloValueNode.h"
#include "inputs/NdiReceivers.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "platform/netvideo/NdiLibrary.h"

namespace {

using namespace zelo;
using namespace vinputtest;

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

// Four free ports on 127.0.0.1 for this test's runtime.
bool UseFreePortRange() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 7u);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 20000);
    if (PortFree(base) && PortFree(base + 1) && PortFree(base + 2) && PortFree(base + 3)) {
      const std::string range = std::to_string(base) + "-" + std::to_string(base + 3);
      setenv("ZELO_NETVIDEO_PORTS", range.c_str(), 1);
      return true;
    }
  }
  return false;
}

std::vector<std::string> TreeList() {
  ValueTreeLock lock;
  std::vector<std::string> out;
  if (ZeloValueNode* node = ZeloValueTreeFind("sources/NDI", false))
    for (const ZeloValueNode* e : node->Elements()) out.push_back(e->Text());
  return out;
}

class NdiReceivers : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(UseFreePortRange());
    lib_ = LoadNdiLibrary(BinDir() + "/resources/" + kNdiLibraryFileName);
    ASSERT_TRUE(lib_);
    NdiReceiverHooks hooks;
    const NdiLib* lib = lib_;
    hooks.library = [lib] { return lib; };
    hooks.baseName = "Zelo Player test/host";
    hooks.storeNdiSources = [this](const Value& v) { stored_ = v; };
    SetNdiReceiverHooks(hooks);
  }
  void TearDown() override {
    ShutdownNdiReceivers();
    for (void* s : senders_) lib_->send_destroy(s);
    SetNdiReceiverHooks({});
  }
  void* sender(const char* name) {
    const NdiSendCreate settings{name, nullptr, false, false};
    void* s = lib_->send_create(&settings);
    senders_.push_back(s);
    return s;
  }
  void send(void* s, int w, int h) {
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i + 3 < picture.size(); i += 4) picture[i] = 128, picture[i + 1] = 180, picture[i + 2] = 128, picture[i + 3] = 180;
    NdiVideoFrame f{};
    f.xres = w, f.yres = h, f.fourCC = kNdiFourCCUYVY, f.frameRateN = 30000, f.frameRateD = 1001;
    f.frameFormatType = kNdiFrameProgressive, f.timecode = kNdiTimecodeSynthesize;
    f.data = picture.data(), f.lineStrideBytes = w * 2;
    lib_->send_send_video_v2(s, &f);
  }
  // Sends frames of that size until slot 0 shows one.
  std::shared_ptr<video_texture> frameOf(void* s, int w, int h) {
    std::shared_ptr<video_texture> got;
    testkit::WaitFor([&] {
      send(s, w, h);
      got = GetNdiReceiverImage(0);
      return got && got != GetZeroVideoTexture() && got->width == static_cast<uint32_t>(w);
    });
    return got;
  }

  const NdiLib* lib_ = nullptr;
  std::vector<void*> senders_;
  Value stored_;
};

TEST_F(NdiReceivers, AReservedStreamActivatesWhenItAppearsAndItsFramesReachItsSlot) {
  EXPECT_EQ(CleanNdiOwnName("Zelo Player test/host"), "Zelo Player testhost");
  EXPECT_EQ(CleanNdiOwnName("Zelo Player a-very-long-computer-name"), "Zelo Player a-very-long-c");
  CaptureStdout log;
  SetNdiSources(Value(Array{Value("Stage Left"), Value("Later")}));
  EXPECT_TRUE(log.waitFor("  reserved 101: (missing) 'Stage Left'\n"));
  EXPECT_TRUE(log.waitFor("  reserved 102: (missing) 'Later'\n"));
  EXPECT_TRUE(IsNdiReceiverSlotValid(1));
  EXPECT_FALSE(IsNdiReceiverSlotValid(2));
  EXPECT_EQ(GetNdiReceiverImage(0), GetZeroVideoTexture());  // never started
  EXPECT_EQ(GetNdiReceiverImage(2), nullptr);

  void* stage = sender("Stage Left");
  sender("Zelo Player testhost (Output)");
  ASSERT_TRUE(testkit::WaitFor([&] {
    CheckNdiSources();
    return log.text().find("activateNDIStream 'Stage Left' ident") != std::string::npos &&
           log.text().find("  ignoring Zelo NDI Output: Zelo Player testhost (Output)\n") != std::string::npos;
  })) << log.text();
  EXPECT_EQ(GetNdiReceiverState(0), 2);
  EXPECT_EQ(GetNdiReceiverState(1), 0);
  // Receiving, no frame yet: none, not the zero texture.
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);
  EXPECT_EQ(GetNdiReceiverImage(1), GetZeroVideoTexture());

  struct Case {
    int w, h;
    uint32_t colourSpace;
  };
  for (const Case& c : {Case{720, 576, kColourSpaceRec601}, Case{1920, 1080, kColourSpaceRec709},
                        Case{1922, 2, kColourSpaceRec2020}}) {
    std::shared_ptr<video_texture> vt = frameOf(stage, c.w, c.h);
    ASSERT_TRUE(vt) << c.w;
    EXPECT_EQ(vt->height, static_cast<uint32_t>(c.h));
    EXPECT_EQ(vt->colourSpace, c.colourSpace) << c.w << " x " << c.h;
    EXPECT_TRUE(vt->isNDI);
    EXPECT_GT(vt->serial, 0);
  }
  EXPECT_NE(log.text().find("NDI stream 101 format change to 'UYVY', 1920 x 1080\n"), std::string::npos);

  const std::vector<std::string> names = ListNdiSourceNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "-");
  EXPECT_NE(std::find(names.begin(), names.end(), "Stage Left"), names.end());
  for (const std::string& n : names) EXPECT_EQ(n.find("Zelo"), std::string::npos) << n;
  const std::vector<std::string> tree = TreeList();
  EXPECT_NE(std::find(tree.begin(), tree.end(), "Later"), tree.end());
  EXPECT_NE(std::find(tree.begin(), tree.end(), "Stage Left"), tree.end());
  EXPECT_TRUE(stored_.isNull());  // the reservation is what was asked

  // Nobody fetches: the thread stops capturing.
  EXPECT_TRUE(log.waitFor("stopping NDI 101\n"));

  // The sender goes: lost, then deactivated two frame times later.
  lib_->send_destroy(stage);
  senders_.erase(std::find(senders_.begin(), senders_.end(), stage));
  ASSERT_TRUE(testkit::WaitFor([&] {
    CheckNdiSources();
    return log.text().find("deactivateNDIStream 'Stage Left'") != std::string::npos;
  })) << log.text();
  EXPECT_NE(log.text().find("  lost NDI src: Stage Left\n"), std::string::npos);
  EXPECT_TRUE(log.waitFor("End NDI 101 Stage Left\n"));
  EXPECT_EQ(GetNdiReceiverState(0), 1);
  EXPECT_EQ(GetNdiReceiverImage(0), GetZeroVideoTexture());  // its frames dropped
}

TEST(NdiReceiversWithoutRuntime, AnswerNothing) {
  SetNdiReceiverHooks({});
  CheckNdiSources();
  EXPECT_FALSE(IsNdiReceiverSlotValid(0));
  EXPECT_EQ(GetNdiReceiverState(0), 0);
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);
  EXPECT_EQ(ListNdiSourceNames(), std::vector<std::string>{"-"});
  ShutdownNdiReceivers();
}

}  // namespace
