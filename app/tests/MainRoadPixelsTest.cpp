// The main road's pixels from outside the process: DMX into the real
// ZeloPlayer on 127.0.0.1, and the show output read back by a shared-texture
// client in this test process, as another application on the machine would.
//
// The show output is the output mix numbered 2 ("Show Output" of the seeded
// mixes), published as the shared-texture server "Output" of the program's
// process. The demo media: still 001.001 is red inside a white frame, movie
// 002.001 is a moving test pattern.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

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

  // Frames a few hundred milliseconds apart differ while a movie plays, and
  // their numbers advance.
  void ExpectMoving(zelo::SharedTextureClient& client, const zelo::SharedTextureFrame& from) {
    int changes = 0;
    std::vector<uint8_t> previous = from.pixels;
    uint64_t number = from.frameNumber;
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto f = nextFrame(client, number);
      ASSERT_TRUE(f);
      EXPECT_GT(f->frameNumber, number);
      if (f->pixels != previous) ++changes;
      previous = f->pixels;
      number = f->frameNumber;
    }
    EXPECT_GE(changes, 3) << "the movie's frames do not move";
  }

  // Two frames in a row from one connection to the "Output" server. The
  // show's load rebuilds the screens and the server with them, later on a
  // loaded machine: a connection that stops delivering is made again, until
  // a deadline.
  struct Reading {
    std::unique_ptr<zelo::SharedTextureClient> client;
    zelo::SharedTextureFrame first, later;
  };
  std::optional<Reading> readOutput(const Program& p) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end && p.alive()) {
      auto client = ConnectOutput(p);
      if (!client) continue;
      auto first = nextFrame(*client, 0);
      if (!first) continue;
      if (auto later = nextFrame(*client, first->frameNumber))
        return Reading{std::move(client), std::move(*first), std::move(*later)};
    }
    return std::nullopt;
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
  // The default show's load rebuilds the screens, and the server with them.
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(90))) << p->log();
  auto reading = readOutput(*p);
  ASSERT_TRUE(reading) << "no frames from a shared-texture server \"Output\"\n" << p->log();
  const zelo::SharedTextureFrame* first = &reading->first;
  EXPECT_EQ(first->width, 1920u);
  EXPECT_EQ(first->height, 1080u);
  // (Row order: the output's screen texture once its screen is made, the
  // mix's part of the global surface before that; the flag tells which.)
  // Nothing drives the layers: the output is black.
  const Rgb centre = Centre(*first);
  EXPECT_TRUE(centre.r == 0 && centre.g == 0 && centre.b == 0) << Text(centre);
  EXPECT_GT(reading->later.frameNumber, first->frameNumber);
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
    auto client = ConnectOutput(*p);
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

// A Hap movie plays: "/zp/go/2" takes the scene that puts the movie 002.001
// on layer 1 at full; the take lands on a program layer, and the output's
// pixels then change from frame to frame while the frame numbers advance.
TEST_F(MainRoadPixels, OscGoPlaysTheHapMovieOnTheOutput) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  std::optional<zelo::SharedTextureFrame> movie;
  std::unique_ptr<zelo::SharedTextureClient> client;
  const auto playing = [](const zelo::SharedTextureFrame& f) {
    const Rgb c = Centre(f);
    return !(c.r == 0 && c.g == 0 && c.b == 0) && !Near(c, kRed, 40);
  };
  for (int attempt = 0; attempt < 5 && !(movie && playing(*movie)); ++attempt) {
    client = ConnectOutput(*p);
    ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();
    tx.send(kOscPort, OscMessage("/zp/go/2"));
    movie = driveUntil(*client, [](uint8_t) {}, playing, std::chrono::seconds(3));
  }
  ASSERT_TRUE(movie) << "no frame from the output\n" << p->log();
  ASSERT_TRUE(playing(*movie)) << "the movie never showed: " << Text(Centre(*movie)) << "\n" << p->log();
  ExpectMoving(*client, *movie);
  quitCleanly(*p);
}

// DMX from a desk, the way the program takes it: the demo's DMX-to-OSC
// tasks ("dmx2osc.json" in the support folder) turn channel n of sACN
// universe 20 or of Art-Net universe 5 into a "/zp/go/n" trigger. sACN
// channel 1 at full shows the red still, then Art-Net channel 3 at full the
// green one, and the layer holds it once the desk stops sending.
TEST_F(MainRoadPixels, DeskChannelsThroughTheConverterTakeTheScenes) {
  fs::create_directories(home() / "data/Zelo");
  fs::copy_file(work / "Demo/dmx2osc.json", home() / "data/Zelo/dmx2osc.json");
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("dmx2osc param: ArtNet 5.4, /zp/go/4", std::chrono::seconds(30))) << p->log();
  Udp tx;
  const auto desk = [&](bool artNet, size_t channel) {
    return [&tx, artNet, channel](uint8_t seq) {
      Bytes u(kDmxChannels, 0);
      u[channel - 1] = 255;
      if (artNet)
        tx.send(kArtNetPort, ArtDmxPacket(5, seq, u));
      else
        tx.send(kSacnPort, SacnPacket(20, seq, u));
    };
  };
  constexpr uint8_t kGreen[3] = {20, 200, 40};
  for (const auto& [artNet, channel, want] : {std::tuple{false, size_t(1), kRed}, std::tuple{true, size_t(3), kGreen}}) {
    std::optional<zelo::SharedTextureFrame> shown;
    for (int attempt = 0; attempt < 5 && !(shown && Near(Centre(*shown), want)); ++attempt) {
      // A fresh connection each round follows the server through a rebuild.
      auto client = ConnectOutput(*p);
      ASSERT_TRUE(client) << "no shared-texture server \"Output\"\n" << p->log();
      shown = driveUntil(*client, desk(artNet, channel), [&](const auto& f) { return Near(Centre(f), want); },
                         std::chrono::seconds(3));
    }
    ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
    EXPECT_TRUE(Near(Centre(*shown), want)) << Text(Centre(*shown)) << "\n" << p->log();
  }
  // The desk goes quiet: the green still stays.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto client = ConnectOutput(*p);
  ASSERT_TRUE(client);
  auto held = nextFrame(*client, 0);
  ASSERT_TRUE(held);
  EXPECT_TRUE(Near(Centre(*held), kGreen)) << Text(Centre(*held));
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
  auto client = ConnectOutput(*p);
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
  ExpectMoving(*client, *movie);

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
  auto client = ConnectOutput(*p);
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
