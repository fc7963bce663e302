// The video outputs of the running program: the headless ZeloPlayer with
// the stand-in card selected shows its capture-card mix on the card (read
// here from the card's shared frames), with the loopback network-video
// runtime selected its network mix reaches a receiver in this process on
// 127.0.0.1, and with nothing selected both stay missing.
//
// The machine settings choose the outputs as the player's preferences do:
// "blackmagic_output_device", "blackmagic_output_uid" and
// "blackmagic_output_mode" give the seeded mix 004 its card and mode,
// "ndi_output_enable" the network mix 003, which the player window's
// start-up layout sizes from "ndi_output_width" and "ndi_output_height".
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/NetVideoReceiverSupport.h"
#include "platform/capturecard/StandInCard.h"
#include "platform/netvideo/NdiLibrary.h"

namespace {

using namespace mainroad;
using zelo::card::StandInSharedFrame;

constexpr uint64_t kCardId = zelo::card::kStandInPersistentIdBase + 1;
constexpr const char* kPorts = "5960-5969";

// The demo's still 001.001 (red inside a white frame) in video range 4:2:2.
bool RedAt(const StandInSharedFrame& f, uint32_t x, uint32_t y) {
  if (f.pixelFormat != zelo::card::kPixelFormat2vuy || x >= f.width || y >= f.height) return false;
  const uint8_t* p = f.bytes.data() + static_cast<size_t>(y) * f.rowBytes + (x / 2) * 4;
  return std::abs(p[1] - 72) < 20 && p[2] > 190 && p[0] < 125;  // Y, Cr, Cb of (230, 20, 20)
}

class MainRoadVideoOutputs : public MainRoad {
 protected:
  void machineSettings(const zelo::Value& settings) {
    fs::create_directories(home() / "config/ZeloPlayer");
    ASSERT_TRUE(zelo::writePropertyListFile(settings, home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  }
  static zelo::Value CardSettings() {
    return zelo::Value::dictionary({{"blackmagic_output_device", "Zelo Stand-in Card (1)"},
                                    {"blackmagic_output_uid", std::to_string(kCardId)},
                                    {"blackmagic_output_mode", "Hp30"}});
  }
};

TEST_F(MainRoadVideoOutputs, TheCardShowsTheShowOutputAtItsModesRate) {
  machineSettings(CardSettings());
  auto p = start({show().string()}, {"ZELO_CAPTURE_CARD=stand-in"});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  std::optional<StandInSharedFrame> red;
  const auto end = Clock::now() + std::chrono::seconds(120);
  auto nextGo = Clock::now();
  while (Clock::now() < end && p->alive()) {
    if (Clock::now() >= nextGo) {
      tx.send(kOscPort, OscMessage("/zp/go/1"));
      nextGo = Clock::now() + std::chrono::seconds(2);
    }
    if (auto f = zelo::card::ReadStandInSharedFrame(p->pid(), kCardId); f && RedAt(*f, f->width / 2, f->height / 2)) {
      red = std::move(f);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(red) << "the card never showed the still\n" << p->log();
  EXPECT_EQ(red->width, 1920u);
  EXPECT_EQ(red->height, 1080u);
  EXPECT_GE(red->rowBytes, 3840u);
  EXPECT_EQ(red->mode, zelo::card::FourCC("Hp30"));
  // Frames keep coming (a loaded machine may take a while for the next),
  // never faster than 30 a second.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto later = zelo::card::ReadStandInSharedFrame(p->pid(), kCardId);
  for (const auto until = Clock::now() + std::chrono::seconds(30);
       later && later->frameCount <= red->frameCount && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    later = zelo::card::ReadStandInSharedFrame(p->pid(), kCardId);
  }
  ASSERT_TRUE(later);
  EXPECT_GT(later->frameCount, red->frameCount);
  ASSERT_GE(later->shownNs.size(), 2u);
  const uint64_t span = later->shownNs.back() - later->shownNs.front();
  const uint64_t frames = later->shownNs.size() - 1;
  EXPECT_GE(span / frames, 30'000'000u) << frames << " frames in " << span << " ns";
  quitCleanly(*p);
  // The card's frames go with the program.
  EXPECT_FALSE(zelo::card::ReadStandInSharedFrame(p->pid(), kCardId));
}

TEST_F(MainRoadVideoOutputs, TheNetworkMixReachesALoopbackReceiver) {
  machineSettings(zelo::Value::dictionary(
      {{"ndi_output_enable", 1}, {"ndi_output_width", 640}, {"ndi_output_height", 360}}));
  setenv("ZELO_NETVIDEO_PORTS", kPorts, 1);
  auto p = start({show().string()}, {"ZELO_NETWORK_VIDEO=loopback", std::string("ZELO_NETVIDEO_PORTS=") + kPorts});
  // The network mix's sender as the layout leaves it.
  ASSERT_TRUE(p->waitForLog("player window: default mix layout", std::chrono::seconds(60))) << p->log();
  LoopbackReceiver net;
  ASSERT_TRUE(net.connect(EnvOr("ZELO_BIN_DIR", "bin") + "/resources/" + zelo::kNdiLibraryFileName,
                          std::chrono::seconds(90)))
      << (net.lib ? "no sender found\n" : "no runtime\n") << p->log();
  const NdiLib* lib = net.lib;
  void* receiver = net.receiver;

  // The mix's picture at the settings' size, as UYVY; once the scene's
  // still is up, red in it.
  Udp tx;
  bool formatSeen = false, redSeen = false;
  auto nextGo = Clock::now();
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (!redSeen && Clock::now() < until && p->alive()) {
    if (Clock::now() >= nextGo) {
      tx.send(kOscPort, OscMessage("/zp/go/1"));
      nextGo = Clock::now() + std::chrono::seconds(2);
    }
    NdiVideoFrame f{};
    if (lib->recv_capture(receiver, &f, nullptr, 100) != kNdiFrameVideo) continue;
    formatSeen = f.xres == 640 && f.yres == 360 && f.fourCC == kNdiFourCCUYVY && f.lineStrideBytes >= 1280;
    EXPECT_TRUE(formatSeen) << f.xres << " x " << f.yres << " " << f.fourCC;
    for (int y = 0; y < f.yres && !redSeen; y += 4)
      for (int x = 0; x + 3 < f.xres * 2 && !redSeen; x += 4) {
        const uint8_t* q = f.data + static_cast<size_t>(y) * f.lineStrideBytes + x;
        redSeen = q[2] > 190 && q[0] < 125;
      }
    lib->recv_free_video(receiver, &f);
    if (!formatSeen) break;
  }
  EXPECT_TRUE(formatSeen) << p->log();
  EXPECT_TRUE(redSeen) << "the still never reached the receiver\n" << p->log();
  quitCleanly(*p);
}

TEST_F(MainRoadVideoOutputs, WithNothingSelectedTheOutputsStayMissing) {
  zelo::Value settings = CardSettings();
  settings.set("ndi_output_enable", zelo::Value(1));
  machineSettings(settings);
  auto p = start();
  ASSERT_TRUE(p->waitForLog("    decklink_uid " + std::to_string(kCardId) + " device not found\n")) << p->log();
  EXPECT_TRUE(p->waitForLog("no network-video runtime, stream '")) << p->log();
  EXPECT_FALSE(zelo::card::ReadStandInSharedFrame(p->pid(), kCardId));
  quitCleanly(*p);
}

}  // namespace
