// The main road's pixels from outside the process: DMX into the real
// ZeloPlayer on 127.0.0.1, and the show output read back by a shared-texture
// client in this test process, as another application on the machine would.
//
// The show output is the output mix numbered 2 ("Show Output" of the seeded
// mixes), published as the shared-texture server "Output" of the program's
// process. The demo media: still 001.001 is red inside a white frame, movie
// 002.001 is a moving test pattern.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "platform/SharedTextures.h"

namespace {

using namespace mainroad;

// A layer block of DMX profile 19 is 84 channels; layer n starts at 84 (n - 1).
constexpr size_t kLayerChannels = 84;
// Still 001.001 of the demo, as R, G, B.
constexpr uint8_t kRed[3] = {230, 20, 20};

// Layer 1 with library/file at level1, layer 2 with library/file at level2.
Bytes LayersUniverse(uint8_t level1, uint8_t lib1, uint8_t file1, uint8_t level2, uint8_t lib2,
                     uint8_t file2) {
  Bytes u = LayerUniverse(level1, lib1, file1);
  const Bytes second = LayerUniverse(level2, lib2, file2);
  std::copy(second.begin(), second.begin() + kLayerChannels, u.begin() + kLayerChannels);
  return u;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb Centre(const zelo::SharedTextureFrame& f) {
  const auto p = f.pixel(f.width / 2, f.height / 2);
  return {p[2], p[1], p[0]};
}

bool Near(const Rgb& c, const uint8_t want[3], int tolerance = 12) {
  return std::abs(c.r - want[0]) <= tolerance && std::abs(c.g - want[1]) <= tolerance &&
         std::abs(c.b - want[2]) <= tolerance;
}

std::string Text(const Rgb& c) {
  std::ostringstream s;
  s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  return s.str();
}

class MainRoadPixels : public MainRoad {
 protected:
  // The program's "Output" server, once it is listed.
  std::unique_ptr<zelo::SharedTextureClient> connectOutput(const Program& p) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      if (auto c = zelo::SharedTextureClient::connect("Output", p.pid())) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

  // Sends universes (1: masters, 2: layers) with `send` every 25 ms until the
  // output's centre passes `done`, at most `limit`; the last frame read.
  std::optional<zelo::SharedTextureFrame> driveUntil(
      zelo::SharedTextureClient& client, const std::function<void(uint8_t seq)>& send,
      const std::function<bool(const zelo::SharedTextureFrame&)>& done,
      std::chrono::seconds limit = std::chrono::seconds(15)) {
    std::optional<zelo::SharedTextureFrame> last;
    const auto end = Clock::now() + limit;
    for (uint8_t seq = 0; Clock::now() < end; ++seq) {
      send(seq);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (auto f = client.readFrame()) {
        last = std::move(f);
        if (done(*last)) return last;
      }
    }
    return last;
  }

  // Drives the output with `send` until its centre shows the red still, then
  // stops sending: a second later the layer still shows it.
  void expectStillShownAndHeld(const Program& p, zelo::SharedTextureClient& client,
                               const std::function<void(uint8_t seq)>& send) {
    auto red = driveUntil(client, send, [](const auto& f) { return Near(Centre(f), kRed); });
    ASSERT_TRUE(red) << "no frame from the output\n" << p.log();
    EXPECT_TRUE(Near(Centre(*red), kRed)) << Text(Centre(*red)) << "\n" << p.log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto held = nextFrame(client, red->frameNumber);
    ASSERT_TRUE(held);
    EXPECT_TRUE(Near(Centre(*held), kRed)) << Text(Centre(*held));
  }

  // A frame newer than `after`, read within a second.
  std::optional<zelo::SharedTextureFrame> nextFrame(zelo::SharedTextureClient& client, uint64_t after) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      if (auto f = client.readFrame(); f && f->frameNumber > after) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
};

// The show output reaches a client in another process: the program's
// "Output" server is listed, its frames are the output's size and keep
// coming while the client reads, and the server goes with the program.
TEST_F(MainRoadPixels, ShowOutputIsPublishedToAClientInAnotherProcess) {
  auto p = start();
  ASSERT_TRUE(p->alive()) << p->log();
  // The default show's load rebuilds the screens, and the server with them:
  // connect once it is patched and the screens have settled.
  ASSERT_TRUE(p->waitForLog("[Patch] Adding fixture 'Player Layer 3'", std::chrono::seconds(60)))
      << p->log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto client = connectOutput(*p);
  ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();
  auto first = nextFrame(*client, 0);
  ASSERT_TRUE(first) << p->log();
  EXPECT_EQ(first->width, 1920u);
  EXPECT_EQ(first->height, 1080u);
  // (Row order: the output's screen texture once its screen is made, the
  // mix's part of the global surface before that; the flag tells which.)
  // Nothing drives the layers: the output is black.
  const Rgb centre = Centre(*first);
  EXPECT_TRUE(centre.r == 0 && centre.g == 0 && centre.b == 0) << Text(centre);
  auto later = nextFrame(*client, first->frameNumber);
  ASSERT_TRUE(later);
  EXPECT_GT(later->frameNumber, first->frameNumber);
  quitCleanly(*p);
  for (const auto& info : zelo::ListSharedTextureServers()) EXPECT_NE(info.pid, p->pid());
}

// One request end to end from OSC: "/zp/go/1" takes the demo's scene 1,
// whose cue puts still 001.001 on layer 1 at full, and within a few frames
// the show output read from this process shows that still.
// The take lands on a program layer, which draws into mix 031 over the
// show output.
TEST_F(MainRoadPixels, OscGoPutsTheScenesStillOnTheOutput) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  std::optional<zelo::SharedTextureFrame> red;
  for (int attempt = 0; attempt < 5 && !(red && Near(Centre(*red), kRed)); ++attempt) {
    // The show's load rebuilds the screens, and with them the server: a
    // fresh connection each round follows it.
    auto client = connectOutput(*p);
    ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();
    tx.send(kOscPort, OscMessage("/zp/go/1"));
    red = driveUntil(
        *client, [](uint8_t) {}, [](const auto& f) { return Near(Centre(f), kRed); },
        std::chrono::seconds(3));
  }
  ASSERT_TRUE(red) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(Near(Centre(*red), kRed)) << Text(Centre(*red)) << "\n" << p->log();
  quitCleanly(*p);
}

// The DMX input does not reach the layers yet: in the Player the clip
// player's play tick hands the scene the whole layer block every control
// update, which replaces the records the DMX input decoded. These two runs
// are the proof for when the input is merged into the clip player's layers.
// sACN (the machine default): still 001.001 at full on layer 1 shows red on
// the output; the layer holds it once sending stops; then the Hap movie on
// layer 2 plays: the output's pixels change from frame to frame.
TEST_F(MainRoadPixels, DISABLED_SacnPutsTheStillOnTheOutputAndTheMoviePlays) {
  auto p = start();
  ASSERT_TRUE(p->alive()) << p->log();
  auto client = connectOutput(*p);
  ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();

  Udp tx;
  const auto redOn = [&](uint8_t seq) {
    tx.send(kSacnPort, SacnPacket(1, seq, MasterUniverse()));
    tx.send(kSacnPort, SacnPacket(2, seq, LayersUniverse(255, 1, 1, 0, 0, 0)));
  };
  expectStillShownAndHeld(*p, *client, redOn);

  // Layer 1 down, the movie 002.001 on layer 2 at full.
  const auto movieOn = [&](uint8_t seq) {
    tx.send(kSacnPort, SacnPacket(1, seq, MasterUniverse()));
    tx.send(kSacnPort, SacnPacket(2, seq, LayersUniverse(0, 1, 1, 255, 2, 1)));
  };
  auto movie = driveUntil(*client, movieOn, [](const auto& f) { return !Near(Centre(f), kRed, 40); });
  ASSERT_TRUE(movie);
  ASSERT_FALSE(Near(Centre(*movie), kRed, 40)) << "the movie never replaced the still\n" << p->log();
  // Frames a few hundred milliseconds apart differ while the movie plays.
  int changes = 0;
  std::vector<uint8_t> previous = movie->pixels;
  uint64_t number = movie->frameNumber;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto f = nextFrame(*client, number);
    ASSERT_TRUE(f);
    if (f->pixels != previous) ++changes;
    previous = f->pixels;
    number = f->frameNumber;
  }
  EXPECT_GE(changes, 3) << "the movie's frames do not move";

  quitCleanly(*p);
  // Stopped at quit: the server is gone with the program.
  for (const auto& info : zelo::ListSharedTextureServers()) EXPECT_NE(info.pid, p->pid());
}

// With the machine on Art-Net ("DMX_Protocol" 0) ArtDmx does the same, and
// the still stays once the packets stop.
TEST_F(MainRoadPixels, DISABLED_ArtNetPutsTheStillOnTheOutput) {
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"DMX_Protocol", 0}, {"DMX_Univ", 1}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  auto p = start();
  ASSERT_TRUE(p->alive()) << p->log();
  auto client = connectOutput(*p);
  ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();
  Udp tx;
  const auto redOn = [&](uint8_t seq) {
    tx.send(kArtNetPort, ArtDmxPacket(1, seq, MasterUniverse()));
    tx.send(kArtNetPort, ArtDmxPacket(2, seq, LayersUniverse(255, 1, 1, 0, 0, 0)));
  };
  expectStillShownAndHeld(*p, *client, redOn);
  quitCleanly(*p);
}

}  // namespace
