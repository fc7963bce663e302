// Layer effects in the running program, read back by a shared-texture
// client of the show output "Output": texture effects of the media folder
// selected by a scene's "Effect 4" (layer ident 57) and driven by its
// "Effect 4 Param 1" (58), taken over OSC. (Effects 1 to 3 hold the values
// a show load mends: 221, 21 and 0 or 25.)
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

struct Rgb {
  int r, g, b;
};

Rgb Centre(const zelo::SharedTextureFrame& f) {
  const auto p = f.pixel(static_cast<int>(f.width) / 2, static_cast<int>(f.height) / 2);
  return {p[2], p[1], p[0]};
}

bool Near(const Rgb& c, const Rgb& want, int tolerance = 16) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}

std::string Text(const Rgb& c) {
  std::ostringstream s;
  s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  return s.str();
}

class MainRoadLayerEffects : public MainRoad {
 protected:
  // The demo with a further red scene 7 and layer 1's effect values per scene.
  void writeShow(const std::vector<std::array<int, 3>>& layer1Values) {
    std::vector<std::string> args = {"python3", EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                                     (work / "Demo").string(), "--red-scene", "7"};
    for (const auto& [cue, ident, value] : layer1Values) {
      args.insert(args.end(),
                  {"--layer1-value", std::to_string(cue), std::to_string(ident), std::to_string(value)});
    }
    ASSERT_EQ(RunCommand(args), 0);
  }
  // Texture effect n of the media folder.
  void writeEffect(int n, const Value& description) {
    const fs::path folder = work / "Demo/Media/005.Effects";
    fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "%03d.Effect.txfx", n);
    auto data = zelo::writePropertyList(description, zelo::PlistFormat::Xml);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
  }

  // Sends the take every second until the centre passes `done`; the last centre.
  std::optional<Rgb> take(const Program& p, const std::string& path,
                          const std::function<bool(const Rgb&)>& done) {
    Udp tx;
    std::optional<Rgb> last;
    const auto end = Clock::now() + std::chrono::seconds(60);
    int round = 0;
    while (Clock::now() < end) {
      auto client = ConnectOutput(p);
      if (!client) continue;
      const auto until = std::min(end, Clock::now() + std::chrono::seconds(3));
      while (Clock::now() < until) {
        if (round++ % 40 == 0) tx.send(kOscPort, OscMessage(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (auto f = client->readFrame()) {
          last = Centre(*f);
          if (done(*last)) return last;
        }
      }
    }
    return last;
  }
};

Value Dict(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

// Texture effect 5, the colour-cube filter with its cube picked by the
// first parameter: cube 7 maps every colour to green.
TEST_F(MainRoadLayerEffects, AColourCubePickedByTheEffectParameterTurnsTheLayerGreen) {
  writeShow({{1, kEffect1, 5}, {1, kEffect1Param1, 7}, {7, kEffect1, 0}});
  writeEffect(5,
              Dict({{"Filter Name", "CIColorCube"},
                    {"Parameters",
                     Dict({{"inputImage", Dict({{"ImageIn", 0}})},
                           {"inputCubeData", Dict({{"ImageCubeMapFile", Dict({{"FileSelector", 0}})}})}})}}));
  const fs::path cubes = home() / "data/Zelo/plugins/cubemaps";
  fs::create_directories(cubes);
  std::ofstream cube(cubes / "7.cube");
  cube << "TITLE \"all green\"\nLUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) cube << "0 1 0\n";
  cube.close();

  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  const auto green = take(*p, "/zp/go/1", [](const Rgb& c) { return Near(c, {0, 255, 0}); });
  ASSERT_TRUE(green) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(Near(*green, {0, 255, 0})) << Text(*green) << "\n" << p->log();
  EXPECT_NE(p->log().find("Processing CubeMap file (2): '7.cube'"), std::string::npos);
  // Scene 7: the red still with no texture effect.
  const auto red = take(*p, "/zp/go/7", [](const Rgb& c) { return Near(c, {230, 20, 20}); });
  ASSERT_TRUE(red);
  EXPECT_TRUE(Near(*red, {230, 20, 20})) << Text(*red) << "\n" << p->log();
  quitCleanly(*p);
}

// A filter of the effects library: "ZEColorSwitch" swapping red and blue
// ("to_bgr", mode 1, at full mix).
TEST_F(MainRoadLayerEffects, AnEffectsLibraryFilterSwapsTheChannels) {
  writeShow({{1, kEffect1, 4}, {7, kEffect1, 0}});
  writeEffect(4, Dict({{"Filter Name", "ZEColorSwitch"},
                       {"Parameters", Dict({{"inputImage", Dict({{"ImageIn", 0}})},
                                            {"inputMode", Dict({{"Value", 1}})},
                                            {"inputMixer", Dict({{"Value", 1}})}})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  const auto swapped = take(*p, "/zp/go/1", [](const Rgb& c) { return Near(c, {20, 20, 230}); });
  ASSERT_TRUE(swapped) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(Near(*swapped, {20, 20, 230})) << Text(*swapped) << "\n" << p->log();
  const auto red = take(*p, "/zp/go/7", [](const Rgb& c) { return Near(c, {230, 20, 20}); });
  ASSERT_TRUE(red);
  EXPECT_TRUE(Near(*red, {230, 20, 20})) << Text(*red) << "\n" << p->log();
  quitCleanly(*p);
}

// An ISF shader in the support folder named by texture effect 6: the first
// effect parameter (255) drives its "amount" through a modifier mapping,
// swapping red and blue all the way.
TEST_F(MainRoadLayerEffects, AnISFShaderDrivenByTheEffectParameterSwapsTheChannels) {
  writeShow({{1, kEffect1, 6}, {1, kEffect1Param1, 255}, {7, kEffect1, 0}});
  fs::create_directories(home() / "data/Zelo");
  std::ofstream(home() / "data/Zelo/swap.fs") << R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.0}]}*/
void main() {
  vec4 c = IMG_THIS_PIXEL(inputImage);
  gl_FragColor = mix(c, vec4(c.b, c.g, c.r, c.a), amount);
}
)";
  writeEffect(6, Dict({{"Filter Name", "ISF"},
                       {"ISFShaderFile", "swap.fs"},
                       {"ISFInputMappings", Value::array({Dict({{"InputName", "amount"}, {"Modifier", 0}})})}}));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  const auto swapped = take(*p, "/zp/go/1", [](const Rgb& c) { return Near(c, {20, 20, 230}); });
  ASSERT_TRUE(swapped) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(Near(*swapped, {20, 20, 230})) << Text(*swapped) << "\n" << p->log();
  EXPECT_EQ(p->log().find("TnEffect ISF"), std::string::npos) << p->log();
  const auto red = take(*p, "/zp/go/7", [](const Rgb& c) { return Near(c, {230, 20, 20}); });
  ASSERT_TRUE(red);
  EXPECT_TRUE(Near(*red, {230, 20, 20})) << Text(*red) << "\n" << p->log();
  quitCleanly(*p);
}

}  // namespace
