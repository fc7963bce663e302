// ISF effects and transitions in effect slots: our own shaders (an effect, a
// generator, a transition and one that does not compile) loaded from media
// descriptions, rendered on the headless device and read back.
#include <gtest/gtest.h>

#include <functional>

#include "core/Json.h"
#include "core/tests/LogTestSupport.h"
#include "layerfx/tests/ISFTestSupport.h"

namespace {

using namespace layerfxtest;
using zelo::EffectSlot;
using zelo::ZeloISFRenderer;

// Runs the function with standard output redirected and returns what it printed, which is where
// the log lines checked below arrive.
std::string Captured(const std::function<void()>& f) {
  logtest::CaptureStdout capture;
  f();
  return capture.take();
}

// The search resumes one character after each hit, so overlapping matches count separately.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The media scan keeps descriptions that name a filter; the shader wins.
Value ISF(const std::string& shader, std::initializer_list<std::pair<const std::string, Value>> more = {}) {
  Value d = Value::dictionary(more);
  // Set after the extra entries are in, so these two keys win over the same keys passed in more.
  d.set("ISFShaderFile", shader);
  d.set("Filter Name", "ISF");
  return d;
}

// Red over the top half, blue below: which way up a picture went.
Image TopRedBottomBlue(double w, double h) {
  // Heights grow upwards: the red half is moved up by h / 2 and laid over a blue picture of full
  // size.
  return Flat(1, 0, 0, w, h / 2).translated(0, h / 2).composited(Flat(0, 0, 1, w, h));
}

TEST(ISFDescriptions, FlipModes) {
  const struct {
    Value value;
    // Text is trimmed and compared in any case. As numbers only 1 and 2 have a meaning, yes and
    // no, and others are auto. A boolean true is not taken for the number 1, so it is auto as
    // well.
    int mode;
  } cases[] = {{Value(" YES \n"), zelo::kISFFlipYes}, {Value("on"), zelo::kISFFlipYes},
               {Value(1), zelo::kISFFlipYes},       {Value("\tNo"), zelo::kISFFlipNo},
               {Value("0"), zelo::kISFFlipNo},      {Value(2), zelo::kISFFlipNo},
               {Value("auto"), zelo::kISFFlipAuto}, {Value(7), zelo::kISFFlipAuto},
               {Value(true), zelo::kISFFlipAuto},   {Value(""), zelo::kISFFlipAuto}};
  for (const auto& c : cases) {
    EXPECT_EQ(zelo::ISFFlipModeOf(Value::dictionary({{"ISFOutputFlipY", c.value}})), c.mode)
        << zelo::writeJson(c.value);
  }
  EXPECT_EQ(zelo::ISFFlipModeOf(Value::dictionary({{"isfOutputFlipY", "true"}})), zelo::kISFFlipYes);
  // When both spellings of the key are present, the one beginning with capitals decides.
  EXPECT_EQ(zelo::ISFFlipModeOf(Value::dictionary({{"ISFOutputFlipY", 2}, {"isfOutputFlipY", 1}})), zelo::kISFFlipNo);
  EXPECT_EQ(zelo::TruncateForDisplay("abcdef", 4), "abcd...");
  EXPECT_EQ(zelo::TruncateForDisplay("", 4), "");
}

TEST_F(ISFSlotTest, ShaderPathsResolveInTheSupportFolderThenAmongTheResources) {
  shader("fx/pass.fs", kPassShader);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything loads it.
  std::ofstream(env.resources / "bundled.fs") << kPassShader;
  describe(1, ISF("fx/pass.fs"));
  // No such folder exists under the support root; the file is found in the resources by its last
  // path component alone.
  env.effect(2, ISF("elsewhere/bundled.fs"));
  env.effect(3, ISF("fx/missing.fs"));
  env.effect(4, ISF(env.support().string()));  // a folder, not a file
  // The descriptions added through env.effect are picked up by this scan, so it must follow the
  // last of them.
  env.scan();

  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EXPECT_EQ(Backend(slot)->isfShaderPath(), (env.support() / "fx/pass.fs").string());
  EXPECT_STREQ(slot.DisplayName(), "pass.fs");
  ASSERT_TRUE(slot.SelectEffect(2, false));
  EXPECT_EQ(Backend(slot)->isfShaderPath(), (env.resources / "bundled.fs").string());

  // The slot still holds effect 2 at this point. A path that cannot be resolved makes the
  // selection fail and also empties the slot, as the last check shows.
  const std::string log = Captured([&] {
    EXPECT_FALSE(slot.SelectEffect(3, false));
    EXPECT_FALSE(slot.SelectEffect(4, false));
  });
  EXPECT_NE(log.find("TnEffect ISF: shader path missing 'fx/missing.fs' triedRoot='" +
                     (env.support() / "fx/missing.fs").string() + "'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TnEffect ISF: failed to resolve ISFShaderFile 'fx/missing.fs'"), std::string::npos);
  EXPECT_NE(log.find("TnEffect ISF: absolute shader path missing"), std::string::npos);
  EXPECT_FALSE(slot.loaded());
}

TEST_F(ISFSlotTest, AnEffectRendersThePictureTheRightWayUpAndFlipsWhenAsked) {
  shader("pass.fs", kPassShader);
  describe(1, ISF("pass.fs", {{"UserVisibleName", "Pass"}}));
  env.effect(2, ISF("pass.fs", {{"ISFOutputFlipY", " YES "}}));
  env.effect(3, ISF("pass.fs", {{"ISFOutputFlipY", "auto"}}));
  env.scan();
  // The picture does not start at the origin, so a result placed at 0,0 would fail the extent
  // check. Draw is given the same offset, and its pixels count from that corner: row 12 is in the
  // upper, red half.
  const Image picture = TopRedBottomBlue(16, 16).translated(4, 2);

  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EXPECT_STREQ(slot.DisplayName(), "Pass");
  EXPECT_TRUE(Backend(slot)->isfTakesInputImage());
  Image out = slot.ProcessImage(picture);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.extent(), picture.extent());
  Picture p = Draw(out, 16, 16, 4, 2);
  ExpectColour(p.rgba(8, 12), 255, 0, 0);
  ExpectColour(p.rgba(8, 3), 0, 0, 255);
  EXPECT_FALSE(Backend(slot)->isfLatchOpen());  // a render closes it

  ASSERT_TRUE(slot.SelectEffect(2, false));
  // The same shader with the flip asked for: the colours of the two rows change places. The spaces
  // around YES must not matter.
  p = Draw(slot.ProcessImage(picture), 16, 16, 4, 2);
  ExpectColour(p.rgba(8, 12), 0, 0, 255);
  ExpectColour(p.rgba(8, 3), 255, 0, 0);

  ASSERT_TRUE(slot.SelectEffect(3, false));  // auto: an effect is not flipped
  p = Draw(slot.ProcessImage(picture), 16, 16, 4, 2);
  ExpectColour(p.rgba(8, 12), 255, 0, 0);
}

TEST_F(ISFSlotTest, AGeneratorFlipsInAnEffectSlotButNotAsATransition) {
  shader("split.fs", kSplitGenerator);
  describe(1, ISF("split.fs"));
  // Effects and transitions are numbered separately, so both can use 1 for the same shader.
  describe(1, ISF("split.fs"), true);
  TnEffect effect, transition;
  ASSERT_TRUE(effect.SelectEffect(1, false));
  EXPECT_FALSE(Backend(effect)->isfTakesInputImage());
  // The green input must not appear anywhere: a shader without an input image replaces the
  // picture, and green would mean that it had been passed through.
  Picture p = Draw(effect.ProcessImage(Flat(0, 1, 0, 16, 16)), 16, 16);
  ExpectColour(p.rgba(8, 12), 255, 0, 0);
  ExpectColour(p.rgba(8, 3), 0, 0, 255);

  ASSERT_TRUE(transition.SelectTransition(1, false));
  // The same two rows have changed colours, because only the effect slot turns a generator's
  // output over.
  p = Draw(transition.ProcessTransition(Flat(0, 1, 0, 16, 16), Flat(0, 1, 0, 16, 16), 0.5f), 16, 16);
  ExpectColour(p.rgba(8, 12), 0, 0, 255);
  ExpectColour(p.rgba(8, 3), 255, 0, 0);
}

TEST_F(ISFSlotTest, AShaderThatFailsToCompileLoadsAndShowsItsCardOnlyWithDiagnostics) {
  shader("broken.fs", kBrokenShader);
  describe(12, ISF("broken.fs"));
  TnEffect slot;
  // Layers count from 0 here and from 1 on the card, so 2 is shown as Layer: 3; the effect number
  // is padded to three digits.
  slot.setLayerIndex(2);
  // A shader that does not compile still counts as selected, unlike a missing file, and keeps its
  // error for the card.
  std::string log = Captured([&] { EXPECT_TRUE(slot.SelectEffect(12, false)); });
  EXPECT_EQ(Count(log, "TnEffect ISF: load failed '" + (env.support() / "broken.fs").string() + "'"), 1u) << log;
  EffectSlot* b = Backend(slot);
  EXPECT_TRUE(b->isfLoadFailed());
  EXPECT_EQ(b->isfErrorTitle(), "Load failed");
  EXPECT_NE(b->isfErrorText().find("compiler error"), std::string::npos) << b->isfErrorText();

  const Image picture = Flat(0, 1, 0, 32, 24);
  // Without diagnostics the very same image object comes back and the render adds nothing to the
  // log.
  diagnostics(false);
  log = Captured([&] {
    EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
    EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
  });
  EXPECT_EQ(Count(log, "TnEffect ISF"), 0u) << log;

  diagnostics(true);
  const zelo::ISFErrorCardText t = b->ISFErrorCardTexts();
  EXPECT_EQ(t.heading, "ISF EFFECT ERROR");
  EXPECT_EQ(t.context, "Layer: 3    Effect: 012");
  EXPECT_EQ(t.name, "broken.fs");
  EXPECT_EQ(t.shader, "broken.fs");
  EXPECT_EQ(t.title, "Load failed");
  const Image card = slot.ProcessImage(picture);
  ASSERT_FALSE(card.sameObject(picture));
  EXPECT_EQ(card.extent(), picture.extent());
  ExpectColour(Draw(card, 32, 24).rgba(2, 2), 41, 0, 0, 4);  // the card's dark red
  // A second picture of the same size reuses the finished card, so the count stays at 1; the width
  // of 40 below forces a new one.
  slot.ProcessImage(picture);
  EXPECT_EQ(b->isfErrorCardsDrawn(), 1u);  // once per distinct text and size
  slot.ProcessImage(Flat(0, 1, 0, 40, 24));
  EXPECT_EQ(b->isfErrorCardsDrawn(), 2u);
}

// Shader files from media folders others fill: each loads, says why once,
// and the picture passes through.
TEST_F(ISFSlotTest, ShaderFilesThatAreNoShadersLoadAndPassThePictureThrough) {
  // In turn: no header, inputs that are not a list, a name and a type of the wrong kind, a header
  // cut off in the middle, and a sound header with code that does not compile.
  const char* files[] = {"no header at all", R"(/*{"INPUTS": "many"}*/ void main() {})",
                         R"(/*{"INPUTS": [{"NAME": 5, "TYPE": ["image"]}]}*/ void main() {})",
                         "/*{\"INPUTS\": [", kBrokenShader};
  int n = 1;
  for (const char* text : files) {
    shader("bad" + std::to_string(n) + ".fs", text);
    env.effect(n, ISF("bad" + std::to_string(n) + ".fs"));
    ++n;
  }
  env.scan();
  const Image picture = Flat(0, 1, 0, 8, 8);
  // A new slot for each file, with selection and render captured together, so the count of 1 also
  // proves that the render does not report the failure again.
  for (int i = 1; i < n; ++i) {
    TnEffect slot;
    const std::string log = Captured([&] {
      EXPECT_TRUE(slot.SelectEffect(i, false)) << i;
      EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture)) << i;
    });
    EXPECT_EQ(Count(log, "TnEffect ISF: load failed"), 1u) << i << "\n" << log;
    EXPECT_FALSE(Backend(slot)->isfErrorText().empty()) << i;
  }
}

TEST_F(ISFSlotTest, ARescanReloadsTheShaderAndReopensTheLatch) {
  shader("fx.fs", kBrokenShader);
  describe(1, ISF("fx.fs"));
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EffectSlot* b = Backend(slot);
  const Image picture = Flat(0, 1, 0, 8, 8);
  EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));

  // Fixed on disk: nothing changes until the content is rescanned.
  shader("fx.fs", kPassShader);
  EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
  ZeloISFRenderer::beginISFContentRescanWithReason("test");
  // One diagnostic line per load: the reload opened the latch, the first
  // line closes it.
  std::string log = Captured([&] {
    // An empty image has no usable extent and would be reported each time, which makes it a probe
    // for the latch: two tries and one line mean that it was open and is now closed.
    slot.ProcessImage(Image{});
    slot.ProcessImage(Image{});
  });
  EXPECT_EQ(Count(log, "TnEffect ISF effect: layer=0 invalid input extent"), 1u) << log;
  const Image out = slot.ProcessImage(picture);
  ASSERT_FALSE(out.sameObject(picture));
  ExpectColour(Draw(out, 8, 8).rgba(4, 4), 0, 255, 0);
  // A reload that succeeds must also clear the error left by the failed load.
  EXPECT_FALSE(b->isfLoadFailed());
  EXPECT_TRUE(b->isfErrorTitle().empty());
  // A render closes the latch too; the next rescan opens it again.
  log = Captured([&] { slot.ProcessImage(Image{}); });
  EXPECT_EQ(Count(log, "invalid input extent"), 0u) << log;
  ZeloISFRenderer::beginISFContentRescanWithReason("test");
  log = Captured([&] {
    slot.ProcessImage(Image{});
    slot.ProcessImage(Image{});
  });
  EXPECT_EQ(Count(log, "invalid input extent"), 1u) << log;

  // A reload that fails says so once and shows the error from then on.
  shader("fx.fs", kBrokenShader);
  ZeloISFRenderer::beginISFContentRescanWithReason("test");
  log = Captured([&] {
    // The shader that worked until now is not kept in use: after the failed reload the picture
    // passes through unchanged.
    EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
    EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
  });
  EXPECT_EQ(Count(log, "TnEffect ISF: reload failed"), 1u) << log;
  EXPECT_EQ(b->isfErrorTitle(), "Reload failed");
}

TEST_F(ISFSlotTest, InputTexturesAreReusedPerNameSizeAndFormat) {
  shader("pass.fs", kPassShader);
  describe(1, ISF("pass.fs"));
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EffectSlot* b = Backend(slot);
  // The second round asks for the same four widths again, so four keys rather than eight show that
  // the textures were reused.
  for (int round = 0; round < 2; ++round)
    for (int w : {8, 9, 10, 11}) ASSERT_TRUE(slot.ProcessImage(Flat(1, 1, 1, w, 4)));
  std::vector<std::string> keys = b->isfInputTextureKeys();
  ASSERT_EQ(keys.size(), 4u);
  // A key is name, size and pixel format; the last number is the format's value, 80 for the 8-bit
  // one and 125 for the float one further down.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "inputImage:8x4:80"), keys.end());
  // A fifth size makes room by letting one go.
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 1, 1, 12, 4)));
  keys = b->isfInputTextureKeys();
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "inputImage:12x4:80"), keys.end());

  // Audio data needs float texels. This name is new, so it again takes the place of an older
  // texture, and the total stays at 4.
  const auto fft = b->ReusableInputTexture(*ZeloMetalDevice, 8, 2, "inputAudioFFT");
  ASSERT_TRUE(fft);
  EXPECT_EQ(fft->pixelFormat(), zelo::gpu::kPixelFormatRGBA32F);
  EXPECT_EQ(fft->label(), "Zelo ISF Input Texture inputAudioFFT");
  EXPECT_EQ(b->ReusableInputTexture(*ZeloMetalDevice, 8, 2, "inputAudioFFT"), fft);
  keys = b->isfInputTextureKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "inputAudioFFT:8x2:125"), keys.end());
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(b->ReusableInputTexture(*ZeloMetalDevice, 8, 2, "inputAudioWaveform")->pixelFormat(),
            zelo::gpu::kPixelFormatRGBA32F);
  // The float format goes by exact name: inputAudioLevel begins like the two audio inputs but
  // still gets 8 bits.
  for (const char* name : {"other", "inputAudioLevel"})
    EXPECT_EQ(b->ReusableInputTexture(*ZeloMetalDevice, 8, 2, name)->pixelFormat(), zelo::gpu::kPixelFormatBGRA8)
        << name;
  EXPECT_EQ(b->isfInputTextureKeys().size(), 4u);
}

// A picture that is a whole 8-bit texture (a deck's frame) is read where it
// is; one that must be drawn first goes through the slot's input texture.
TEST_F(ISFSlotTest, APictureThatIsATextureIsReadWithoutACopy) {
  shader("pass.fs", kPassShader);
  describe(1, ISF("pass.fs"));
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EffectSlot* b = Backend(slot);
  std::vector<uint8_t> texels(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)  // texel row 0 is the picture's bottom: blue there, red above
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &texels[size_t(y * 8 + x) * 4];
      // Texels are stored blue, green, red, alpha. Rows 0 to 3 get blue and rows 4 to 7 red, both
      // opaque.
      p[0] = y < 4 ? 255 : 0, p[1] = 0, p[2] = y < 4 ? 0 : 255, p[3] = 255;
    }
  zelo::gpu::TexturePtr t = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, 8, 8,
                                                         zelo::gpu::kUsageShaderRead});
  // 32 is the length of a row in bytes, 8 texels of 4 bytes.
  ASSERT_TRUE(t && t->replaceRegion(0, 0, 8, 8, texels.data(), 32));
  const Image frame = Image::fromTexture(t->name(), 8, 8, t, zelo::ifx::ColourSpace::SRGB);
  Picture p = Draw(slot.ProcessImage(frame), 8, 8);
  ExpectColour(p.rgba(4, 6), 255, 0, 0);
  ExpectColour(p.rgba(4, 1), 0, 0, 255);
  // No key means that no input texture was made, so the shader read the frame's own texture.
  EXPECT_TRUE(b->isfInputTextureKeys().empty());
  // Moved, it is drawn into the input texture first: the same picture.
  p = Draw(slot.ProcessImage(frame.translated(2, 0)), 8, 8, 2, 0);
  ExpectColour(p.rgba(4, 6), 255, 0, 0);
  ExpectColour(p.rgba(4, 1), 0, 0, 255);
  EXPECT_EQ(b->isfInputTextureKeys(), std::vector<std::string>{"inputImage:8x8:80"});
}

TEST_F(ISFSlotTest, TransitionsMixByProgressAndFallBackWithoutACardAtTheEnd) {
  shader("mix.fs", kMixTransition);
  shader("broken.fs", kBrokenShader);
  describe(1, ISF("mix.fs"), true);
  describe(2, ISF("broken.fs"), true);
  const Image red = Flat(1, 0, 0, 16, 16), blue = Flat(0, 0, 1, 16, 16);

  TnEffect slot;
  ASSERT_TRUE(slot.SelectTransition(1, false));
  EXPECT_FALSE(Backend(slot)->isfTakesInputImage());
  // Progress 0 must give the outgoing picture alone and 1 the incoming one, with no trace of the
  // other at either end.
  Image out = slot.ProcessTransition(red, blue, 0.0f);
  ExpectColour(Draw(out, 16, 16).rgba(8, 8), 255, 0, 0);
  out = slot.ProcessTransition(red, blue, 1.0f);
  ExpectColour(Draw(out, 16, 16).rgba(8, 8), 0, 0, 255);
  EXPECT_EQ(Backend(slot)->isfRenderer()->scene()->valueForInputNamed("progress")->components()[0], 1.0);
  // A smaller incoming picture is centred into the larger size.
  out = slot.ProcessTransition(red, Flat(0, 0, 1, 8, 8), 1.0f);
  EXPECT_EQ(out.extent(), red.extent());
  ExpectColour(Draw(out, 16, 16).rgba(8, 8), 0, 0, 255);
  // With one picture missing there is nothing to mix, and the result is an empty image.
  EXPECT_FALSE(slot.ProcessTransition(red, {}, 0.5f));

  diagnostics(true);
  ASSERT_TRUE(slot.SelectTransition(2, false));
  // So close to the end the incoming picture is shown although diagnostics are on, so a broken
  // transition does not finish on its card. At 0.25 the card appears.
  out = slot.ProcessTransition(red, blue, 0.9995f);
  ExpectColour(Draw(out, 16, 16).rgba(8, 8), 0, 0, 255);
  out = slot.ProcessTransition(red, blue, 0.25f);
  ExpectColour(Draw(out, 16, 16).rgba(2, 2), 41, 0, 0, 4);
  EXPECT_EQ(Backend(slot)->ISFErrorCardTexts().heading, "ISF TRANSITION ERROR");
  diagnostics(false);
  // With diagnostics off, the broken transition falls back to the outgoing picture at this early
  // progress, instead of a card or a mix.
  out = slot.ProcessTransition(red, blue, 0.25f);
  ExpectColour(Draw(out, 16, 16).rgba(8, 8), 255, 0, 0);
}

}  // namespace
