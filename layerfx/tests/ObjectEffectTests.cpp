// Object effects and the plug-in tables: the built-in entries the media scan
// registers, the dispatch operations, and the visual work of the built-in
// effects before their plug-in is asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>

#include "layerfx/EffectPlugins.h"
#include "layerfx/tests/LayerFxTestSupport.h"
#include "media/MediaServices.h"
#include "render/objects/TnBackground.h"

namespace {

using namespace layerfxtest;

TEST(ObjectEffects, ShutterTrimsAndMirrorScales) {
  struct Case {
    std::array<int32_t, 4> p;
    zelo::ScissorRect expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 1920, 1080}},
      {{128, 128, 0, 0}, {960, 0, 0, 1080}},
      {{0, 0, 64, 32}, {0, 270, 1920, 675}},
      {{255, 255, 255, 255}, {1912, 1075, 0, 0}},  // never below 0
  };
  for (const Case& c : cases) {
    const int32_t p[10] = {c.p[0], c.p[1], c.p[2], c.p[3]};
    EXPECT_EQ(zelo::ShutterScissor(0, 0, 1920, 1080, 1080, p), c.expected) << c.p[0] << " " << c.p[2];
  }
  // A mix in the lower half of a 1920 x 2160 world (y down in the scissor).
  const int32_t none[10] = {};
  EXPECT_EQ(zelo::ShutterScissor(100, 1080, 1920, 1080, 2160, none), (zelo::ScissorRect{100, 0, 1920, 1080}));

  struct Mirror {
    int32_t p0;
    std::array<float, 3> scale;
  };
  for (const Mirror& m : {Mirror{0, {-1, 1, 1}}, Mirror{0x20, {1, 1, 1}}, Mirror{0xC0, {-1, -1, -1}}}) {
    float s[3];
    zelo::MirrorScale(m.p0, s);
    EXPECT_EQ((std::array<float, 3>{s[0], s[1], s[2]}), m.scale) << m.p0;
  }
}

TEST(ObjectEffects, SpinHoldsAndRunsOut) {
  struct Wrap {
    double angle, step, expected;
  };
  const Wrap wraps[] = {{0, 5, 0},       {350, 20, 0},   {100, 0, 0}, {750, 10, 40},
                        {-370, -5, -15}, {-355, -10, 0}, {10, 5, 15}};
  for (const Wrap& w : wraps) EXPECT_DOUBLE_EQ(zelo::WrapSpinAngle(w.angle, w.step), w.expected) << w.angle;

  ZvoObjectEffectState state{};
  int32_t p[10] = {200, 127, 100};
  zelo::SpinStep(p, &state, 10.0);  // the first call starts at rest
  EXPECT_EQ(state.angles[0], 0);
  zelo::SpinStep(p, &state, 10.1);
  const double step = 0.1 * 0.2 * 73 * 73;
  EXPECT_NEAR(state.angles[0], step, 1e-9);
  EXPECT_EQ(state.angles[1], 0);
  EXPECT_NEAR(state.angles[2], -0.1 * 0.2 * 27 * 27, 1e-9);  // below 127 the other way
  // 127: the angle holds.
  p[0] = 127;
  zelo::SpinStep(p, &state, 10.2);
  EXPECT_NEAR(state.angles[0], step, 1e-9);
  // 0 after spinning: the angle runs on at its last step to the end of the turn.
  p[0] = 200;
  zelo::SpinStep(p, &state, 10.3);
  p[0] = 0;
  double last = state.angles[0];
  int frames = 0;
  while (state.angles[0] != 0 && frames < 1000) {
    zelo::SpinStep(p, &state, 10.3 + 0.1 * ++frames);
    if (state.angles[0] != 0) {
      EXPECT_NEAR(state.angles[0] - last, step, 1e-6);
    }
    last = state.angles[0];
  }
  EXPECT_EQ(state.angles[0], 0);
  EXPECT_EQ(frames, int(std::ceil((360 - 2 * step) / step)));
}

TEST(ObjectEffects, StrobeHidesThenShows) {
  const int32_t p[10] = {6, 12};
  ZvoObjectEffectState state{};
  // 600 looks a second: the answer's runs, starting hidden.
  std::vector<std::pair<int, double>> runs;
  for (int i = 0; i <= 720; ++i) {
    const double t = 50.0 + i / 600.0;
    const int answer = zelo::StrobeAnswer(p, &state, t);
    if (runs.empty() || runs.back().first != answer) runs.push_back({answer, t});
  }
  ASSERT_GE(runs.size(), 5u);
  EXPECT_EQ(runs[0].first, 1);
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    const double length = runs[i + 1].second - runs[i].second;
    EXPECT_NEAR(length, runs[i].first == 1 ? 0.1 : 0.2, 2.0 / 600) << i;
  }
  const int32_t off[10] = {0, 12};
  ZvoObjectEffectState other{};
  EXPECT_EQ(zelo::StrobeAnswer(off, &other, 1.0), 0);
}

// Routines of the tests, put in the tables as the scan's built-ins.
std::vector<std::string> gCalls;
intptr_t RecordingTransition(int32_t query, ...) {
  gCalls.push_back("transition " + std::to_string(query));
  return query == zelo::kPluginQueryAmount ? 250 : 0;
}
intptr_t LongName(int32_t query, ...) {
  static const std::string name(80, 'n');
  return query == zelo::kPluginQueryName ? reinterpret_cast<intptr_t>(name.c_str()) : 7;
}
intptr_t NullName(int32_t query, ...) {
  return query == zelo::kPluginQueryName ? 0 : 0;
}

class PluginTables : public ::testing::Test {
 protected:
  void TearDown() override { zelo::InstallLayerEffects(); }
  EffectEnv env;
};

TEST_F(PluginTables, TheBuiltInsTheScanRegisters) {
  env.scan();
  EXPECT_EQ(zelo::GetObjectEffectName(0), "???");
  EXPECT_EQ(zelo::GetObjectEffectName(100), "???");
  EXPECT_EQ(zelo::GetObjectEffectName(221), "L/R/B/T Shutters");
  EXPECT_EQ(zelo::GetObjectEffectName(224), "Strobe");
  EXPECT_EQ(zelo::GetObjectEffectName(229), "Rotation Damping");
  int32_t p[10] = {};
  ZvoObjectEffectState state{};
  EXPECT_EQ(zelo::UpdateObjectEffect(221, nullptr, p, &state), 2);
  EXPECT_EQ(zelo::UpdateObjectEffect(228, nullptr, p, &state), -1);
  EXPECT_EQ(zelo::UpdateObjectEffect(100, nullptr, p, &state), 0);
  EXPECT_EQ(zelo::DrawObjectEffect(221, nullptr, p, &state, nullptr), 0);
  EXPECT_EQ(zelo::DrawObjectEffect(222, nullptr, p, &state, nullptr), -1);
  // Transition 1 ("Implode") fades linearly; a type without a plug-in: 1.
  EXPECT_NEAR(GetTransitionAmount(1, true, 0.3f), 0.3f, 1e-6);
  EXPECT_NEAR(GetTransitionAmount(1, false, 0.3f), 0.7f, 1e-6);
  EXPECT_EQ(GetTransitionAmount(100, true, 0.3f), 1.0f);
  EXPECT_NEAR(GetTransitionAmount(252, true, 0.2f), 0.8f, 1e-6);
  EXPECT_EQ(GetTransitionAmount(252, true, 0.3f), 1.0f);
  EXPECT_EQ(GetTransitionAmount(250, false, 0.0f), 1.0f);
  EXPECT_EQ(GetTransitionAmount(250, false, 1.0f), 0.0f);
  EXPECT_EQ(GetTransitionAmount(254, false, 0.0f), 1.0f);
}

TEST_F(PluginTables, DispatchAndAnswersFromOutside) {
  zelo::MediaEffectServices services = zelo::EffectServices();
  services.builtin3DTransition = [](int slot) -> void* {
    return slot == 1 ? reinterpret_cast<void*>(&RecordingTransition) : nullptr;
  };
  services.builtinObjectEffect = [](int slot) -> void* {
    if (slot == 222) return reinterpret_cast<void*>(&LongName);
    if (slot == 223) return reinterpret_cast<void*>(&NullName);
    return zelo::BuiltinObjectEffectRoutine(slot);
  };
  zelo::SetMediaEffectServices(services);
  env.scan();
  gCalls.clear();
  // Types outside 1..255 or without an entry draw through plug-in 1.
  zelo::DrawTransitionPlugin(300, 0, nullptr, true, nullptr);
  zelo::DrawTransitionPlugin(40, 0, nullptr, true, nullptr);
  TnDrawTransitionPlugin(0, 0, nullptr, false, nullptr);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"transition 4", "transition 4", "transition 4"}));
  EXPECT_NEAR(GetTransitionAmount(1, true, 0.9f), 0.25f, 1e-6);  // the plug-in's answer x 0.001
  // Names: cut at 63 characters, none for a null answer.
  EXPECT_EQ(zelo::GetObjectEffectName(222), std::string(63, 'n'));
  EXPECT_EQ(zelo::GetObjectEffectName(223), "");
}

TEST_F(PluginTables, ABackgroundStrobesThroughItsObjectEffectSlot) {
  env.effect(224, Value::dictionary({{"UserVisibleName", "Strobe"}, {"Effect3D", true}}));
  env.effect(12, Value::dictionary({{"Filter Name", "LayerFxProbe"}}));
  env.scan();
  TnBackground background;
  const uint8_t strobe[6] = {224, 6, 12, 0, 0, 0};
  background.SetEffect(strobe, 0);
  ASSERT_TRUE(background.effects[0].is3DOnly());
  EXPECT_FALSE(background.effects[0].loaded());
  EXPECT_STREQ(background.effects[0].DisplayName(), "Strobe");
  EXPECT_EQ(background.Apply3DEffects(), 1);  // starting hidden
  // A filter in an object slot is not an object effect: it runs nothing.
  const uint8_t filter[6] = {12, 0, 0, 0, 0, 0};
  background.SetEffect(filter, 1);
  EXPECT_FALSE(background.effects[1].is3DOnly());
  EXPECT_EQ(background.effects[1].Apply3DEffect(&background, 1.0f), 0);
}

}  // namespace
