// Filters of the effects library in the running program, read back by a
// shared-texture client of the show output "Output": a mirror over a still
// split red and green, the edges of that still, and a freeze over the
// looping countdown movie, each a texture effect of the test's media folder
// picked by a scene's "Effect 4" (layer ident 57), the freeze driven by
// "Effect 4 Param 1" (58). (Effects 1 to 3 hold the values a show load
// mends: 221, 21 and 0 or 25.)
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"

namespace {

using namespace mainroad;
using zelo::Value;

constexpr int kEffect1 = 57;  // "Effect 4"
constexpr int kEffect1Param1 = 58;
constexpr int kTransition = 17;  // "Transition"
constexpr int kTransitionTime = 18;
constexpr int kTwoSeconds = 10;  // the time code of 2 s

struct Rgb {
  int r, g, b;
};

Rgb At(const zelo::SharedTextureFrame& f, uint32_t x, uint32_t y) {
  const auto p = f.pixel(x, y);
  return {p[2], p[1], p[0]};
}

bool Near(const Rgb& c, const Rgb& want, int tolerance = 16) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}

// The colours at the middle of the left and the right half.
std::pair<Rgb, Rgb> Quarters(const zelo::SharedTextureFrame& f) {
  return {At(f, f.width / 4, f.height / 2), At(f, f.width * 3 / 4, f.height / 2)};
}

std::string Text(const Rgb& c) {
  std::ostringstream s;
  s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  return s.str();
}

Value Dict(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kGreen{20, 200, 40};

class MainRoadLibraryEffects : public MainRoad {
 protected:
  void writeShow(std::vector<std::string> extra) {
    std::vector<std::string> args = {"python3", EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                                     (work / "Demo").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunCommand(args), 0);
  }
  static std::vector<std::string> layer1Value(int cue, int ident, int value) {
    return {"--layer1-value", std::to_string(cue), std::to_string(ident), std::to_string(value)};
  }
  // Texture effect n of the media folder.
  void writeEffect(int n, const Value& description) {
    writeDescription("005.Effects", n, "Effect.txfx", description);
  }
  // Texture transition n of the media folder.
  void writeTransition(int n, const Value& description) {
    writeDescription("006.Transitions", n, "Transition.txtx", description);
  }
  void writeDescription(const char* folderName, int n, const char* fileName, const Value& description) {
    const fs::path folder = work / "Demo/Media" / folderName;
    fs::create_directories(folder);
    char name[48];
    std::snprintf(name, sizeof name, "%03d.%s", n, fileName);
    auto data = zelo::writePropertyList(description, zelo::PlistFormat::Xml);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
  }

  // The still of its own, left half red and right half green, replacing
  // the demo's red one (001.001).
  void writeSplitStill() {
    ASSERT_EQ(RunCommand({"python3", "-c",
                          "import struct, sys, zlib\n"
                          "w, h = 320, 180\n"
                          "row = b'\\0' + bytes([230, 20, 20]) * (w // 2) + bytes([20, 200, 40]) * (w // 2)\n"
                          "def chunk(k, d):\n"
                          "    return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
                          "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
                          "png += chunk(b'IDAT', zlib.compress(row * h)) + chunk(b'IEND', b'')\n"
                          "open(sys.argv[1], 'wb').write(png)\n",
                          (work / "Demo/Media/001.Stills/001.Red.png").string()}),
              0);
  }

  // Sends the take every second until a frame passes `done`; the last frame.
  std::optional<zelo::SharedTextureFrame> take(
      const Program& p, const std::string& path,
      const std::function<bool(const zelo::SharedTextureFrame&)>& done) {
    Udp tx;
    std::optional<zelo::SharedTextureFrame> last;
    const auto end = Clock::now() + std::chrono::seconds(90);
    int round = 0;
    while (Clock::now() < end) {
      auto client = ConnectOutput(p);
      if (!client) continue;
      const auto until = std::min(end, Clock::now() + std::chrono::seconds(3));
      while (Clock::now() < until) {
        if (round++ % 40 == 0) tx.send(kOscPort, OscMessage(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (auto f = client->readFrame()) {
          last = std::move(f);
          if (done(*last)) return last;
        }
      }
    }
    return last;
  }
};

// Texture effect 6 mirrors the left half of layer 1 over its right half
// ("ZEMirrors", mode 3). The still of scene 1 is red on the left, green on
// the right; scene 7 shows it without the effect.
TEST_F(MainRoadLibraryEffects, AMirrorShowsTheLeftHalfOfTheStillOnBothSides) {
  {
    std::vector<std::string> args = {"--red-scene", "7"};
    auto first = layer1Value(1, kEffect1, 6);
    args.insert(args.end(), first.begin(), first.end());
    auto more = layer1Value(7, kEffect1, 0);
    args.insert(args.end(), more.begin(), more.end());
    writeShow(args);
  }
  writeSplitStill();
  writeEffect(6, Dict({{"Filter Name", "ZEMirrors"},
                       {"Parameters", Dict({{"inputImage", Dict({{"ImageIn", 0}})},
                                            {"inputMode", Dict({{"Value", 3}})}})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();

  // Without the effect the still is split.
  const auto plain = take(*p, "/zp/go/7", [&](const zelo::SharedTextureFrame& f) {
    const auto [l, r] = Quarters(f);
    return Near(l, kRed) && Near(r, kGreen);
  });
  ASSERT_TRUE(plain) << "no frame from the output\n" << p->log();
  {
    const auto [l, r] = Quarters(*plain);
    ASSERT_TRUE(Near(l, kRed) && Near(r, kGreen)) << Text(l) << " " << Text(r) << "\n" << p->log();
  }
  const auto mirrored = take(*p, "/zp/go/1", [&](const zelo::SharedTextureFrame& f) {
    const auto [l, r] = Quarters(f);
    return Near(l, kRed) && Near(r, kRed);
  });
  ASSERT_TRUE(mirrored);
  const auto [l, r] = Quarters(*mirrored);
  EXPECT_TRUE(Near(l, kRed)) << Text(l) << "\n" << p->log();
  EXPECT_TRUE(Near(r, kRed)) << Text(r) << "\n" << p->log();
  quitCleanly(*p);
}

// Texture transition 7 ("ZEXFWipes", one bar wiping across from the left)
// brings scenes 1 (red) and 3 (green) in over a 2 s "Transition Time": from
// scene 1 to scene 3 the program layer changes its clip and runs the wipe,
// so a frame during the change shows red and green at once; the last one
// shows green alone.
TEST_F(MainRoadLibraryEffects, ASceneTransitionWipesTheGreenStillInOverTheRed) {
  {
    std::vector<std::string> args;
    for (int cue : {1, 3})
      for (auto v : {layer1Value(cue, kTransition, 7), layer1Value(cue, kTransitionTime, kTwoSeconds)})
        args.insert(args.end(), v.begin(), v.end());
    writeShow(args);
  }
  writeTransition(7, Dict({{"Filter Name", "ZEXFWipes"},
                           {"Parameters", Dict({{"inputImage", Dict({{"ImageIn", 0}})},
                                                {"inputTargetImage", Dict({{"ImageIn", 1}})},
                                                {"inputFadeStatus", Dict({{"FadeStatus", 1}})},
                                                {"inputMode", Dict({{"Value", 0}})},
                                                {"inputDivisions", Dict({{"Value", 1}})}})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();

  // Red and green points along the middle row, inside the stills' frame.
  auto count = [](const zelo::SharedTextureFrame& f) {
    int red = 0, green = 0;
    for (int i = 1; i < 10; ++i) {
      const Rgb c = At(f, f.width * i / 10, f.height / 2);
      red += Near(c, kRed);
      green += Near(c, kGreen);
    }
    return std::pair{red, green};
  };
  // Scene 1, then one take of scene 3 (again after 10 s while the red still
  // stays up) and every frame until green alone. On a loaded machine the
  // still may take so long to load that the wipe is cut short to half a
  // second and falls between the frames drawn: then once more from red.
  bool mixed = false;
  std::optional<zelo::SharedTextureFrame> last;
  for (int round = 0; round < 4 && !mixed; ++round) {
    const auto up =
        take(*p, "/zp/go/1", [&](const zelo::SharedTextureFrame& f) { return count(f).first == 9; });
    ASSERT_TRUE(up && count(*up).first == 9) << "the red still never came up\n" << p->log();
    Udp tx;
    bool redUp = true;
    auto sent = Clock::now() - std::chrono::seconds(11);
    last = until(
        *p,
        [&](uint8_t) {
          if (redUp && Clock::now() - sent > std::chrono::seconds(10)) {
            tx.send(kOscPort, OscMessage("/zp/go/3"));
            sent = Clock::now();
          }
        },
        [&](const zelo::SharedTextureFrame& f) {
          const auto [red, green] = count(f);
          redUp = red == 9;
          mixed |= red > 0 && green > 0;
          return green == 9;
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(last && count(*last).second == 9) << "the green still never came up\n" << p->log();
  }
  ASSERT_TRUE(last) << p->log();
  EXPECT_TRUE(mixed) << "no frame showed red and green at once\n" << p->log();
  const auto [red, green] = count(*last);
  EXPECT_EQ(red, 0) << p->log();
  EXPECT_EQ(green, 9) << p->log();
  quitCleanly(*p);
}

// Texture effect 9 draws the edges of layer 1 ("ZEEdgeDetect2", its
// defaults): away from the edge the still's own colours, dimmed by half. The
// layer builds its pictures with no GL context current, so the copy of the
// frame is made where the layer draws it; were it passed through, the halves
// would stay as bright as without the effect (scene 7).
TEST_F(MainRoadLibraryEffects, EdgesOfTheStillDimItsHalvesOnALayer) {
  {
    std::vector<std::string> args = {"--red-scene", "7"};
    for (auto v : {layer1Value(1, kEffect1, 9), layer1Value(7, kEffect1, 0)}) args.insert(args.end(), v.begin(), v.end());
    writeShow(args);
  }
  writeSplitStill();
  writeEffect(9, Dict({{"Filter Name", "ZEEdgeDetect2"},
                       {"Parameters", Dict({{"inputImage", Dict({{"ImageIn", 0}})}})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  const auto plain = take(*p, "/zp/go/7", [&](const zelo::SharedTextureFrame& f) {
    const auto [l, r] = Quarters(f);
    return Near(l, kRed) && Near(r, kGreen);
  });
  ASSERT_TRUE(plain) << "no frame from the output\n" << p->log();
  const auto [pl, pr] = Quarters(*plain);
  ASSERT_TRUE(Near(pl, kRed) && Near(pr, kGreen)) << Text(pl) << " " << Text(pr) << "\n" << p->log();
  auto dimmed = [&](const Rgb& c, const Rgb& bright, bool red) {
    const int v = red ? c.r : c.g, full = red ? bright.r : bright.g;
    return v > 40 && v < full - 30 && (red ? c.r > c.g : c.g > c.r);
  };
  const auto edges = take(*p, "/zp/go/1", [&](const zelo::SharedTextureFrame& f) {
    const auto [l, r] = Quarters(f);
    return dimmed(l, pl, true) && dimmed(r, pr, false);
  });
  ASSERT_TRUE(edges);
  const auto [l, r] = Quarters(*edges);
  EXPECT_TRUE(dimmed(l, pl, true)) << Text(l) << " against " << Text(pl) << "\n" << p->log();
  EXPECT_TRUE(dimmed(r, pr, false)) << Text(r) << " against " << Text(pr) << "\n" << p->log();
  quitCleanly(*p);
}

// Texture effect 8 freezes layer 1 ("ZEFreeze") while "Effect 4 Param 1" is
// at full: scene 2 plays the countdown with it at full, scene 8 the same
// with it at 0.
TEST_F(MainRoadLibraryEffects, AFreezeHoldsTheMovieAtFullAndReleasesItAtZero) {
  {
    std::vector<std::string> args = {"--movie-scene", "8"};
    for (auto v : {layer1Value(2, kEffect1, 8), layer1Value(2, kEffect1Param1, 255), layer1Value(8, kEffect1, 8),
                   layer1Value(8, kEffect1Param1, 0)})
      args.insert(args.end(), v.begin(), v.end());
    writeShow(args);
  }
  if (!fs::exists(work / "Demo/Media/002.Movies/001.Countdown.mov"))
    TESTKIT_SKIP_OR_FAIL("no Hap movie (ffmpeg with its Hap encoder is needed)");
  writeEffect(8, Dict({{"Filter Name", "ZEFreeze"},
                       {"Parameters", Dict({{"inputImage", Dict({{"ImageIn", 0}})},
                                            {"inputFreeze", Dict({{"Channel", Dict({{"Number", 0}, {"Max", 1}})}})}})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();

  // Whether the output changes over a second once the scene is up: the first
  // frame that is not black, three seconds for the take to settle, then two
  // frames a second apart.
  auto changesOverASecond = [&](const std::string& scene) -> std::optional<bool> {
    const auto up = take(*p, scene, [](const zelo::SharedTextureFrame& f) {
      const Rgb c = At(f, f.width / 2, f.height / 2);
      return c.r + c.g + c.b > 60;
    });
    if (!up) return std::nullopt;
    auto client = ConnectOutput(*p);
    if (!client) return std::nullopt;
    auto frameAfter = [&](uint64_t number) -> std::optional<zelo::SharedTextureFrame> {
      const auto end = Clock::now() + std::chrono::seconds(30);
      while (Clock::now() < end) {
        if (auto f = client->readFrame(); f && f->frameNumber > number) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return std::nullopt;
    };
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto first = frameAfter(up->frameNumber);
    if (!first) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = frameAfter(first->frameNumber);
    if (!second) return std::nullopt;
    return second->pixels != first->pixels;
  };
  // At full the picture stands still.
  const auto frozen = changesOverASecond("/zp/go/2");
  ASSERT_TRUE(frozen) << p->log();
  EXPECT_FALSE(*frozen) << "two frames a second apart differ with the freeze at full\n" << p->log();
  // At 0 the movie runs again once the take is through (the frozen picture
  // stays up until the other scene's first frames are drawn).
  bool released = false;
  for (int i = 0; i < 10 && !released; ++i) {
    const auto changed = changesOverASecond("/zp/go/8");
    ASSERT_TRUE(changed) << p->log();
    released = *changed;
  }
  EXPECT_TRUE(released) << "the movie does not run with the freeze at 0\n" << p->log();
  quitCleanly(*p);
}

}  // namespace
