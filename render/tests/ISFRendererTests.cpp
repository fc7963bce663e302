// ISF files written here, loaded, set and rendered through the ISF kit on the
// headless GPU into 64 x 36 targets that are read back; the cache and its
// private folder; every failure text of the renderer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>

#include "core/tests/LogTestSupport.h"
#include "media/MediaServices.h"
#include "platform/isf/ISFKit.h"
#include "render/RenderMediaServices.h"
#include "render/objects/ZeloISFRenderer.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
using zelo::isf::KitRegistry;

// Drives ZeloISFRenderer in the order it needs: load a file, set inputs, render into a command
// buffer, and read the pixels once that buffer has completed. The renderer takes its kit classes
// from the shared KitRegistry, while its cache and content generation are static, so this state
// outlives a single renderer and a single test. The fixture therefore clears the cache and
// registers the kit both before and after each test. Failures are checked by return value, by
// lastError or the error argument, and in places by counting the lines printed to stdout.
constexpr int kW = 64, kH = 36;

// Counts matches by searching again one character past the last hit, so overlapping ones count
// too: "aa" is found twice in "aaa". The tests use it to show that a failure printed exactly one
// line.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test a registered kit, an empty cache and its own folders for shader files and for
// the cache.
class ISFRenderer : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    isf::RegisterISFKit();
    // The cache is shared by the whole process, so an entry left by an earlier test could hide a
    // compilation or a missing kit class.
    ZeloISFRenderer::clearISFCacheWithReason("test set-up");
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the cache folder and the variable that
    // leads to it still exist at this point.
    ZeloISFRenderer::clearISFCacheWithReason("test end");
    isf::RegisterISFKit();  // whatever stand-ins a test put in
  }

  std::string write(const std::string& name, const std::string& text) {
    return files.write(name, text).string();
  }

  // Renders into a command buffer of our own, commits, waits and reads back
  // (BGRA, top row first); empty when the render failed.
  std::vector<uint8_t> render(ZeloISFRenderer& r, std::string* error = nullptr, int w = kW, int h = kH) {
    gpu::CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    gpu::TexturePtr out = r.renderMTLTextureSized(w, h, cb, error);
    // The render only encodes work, so the texture has its pixels after the commit and the wait.
    // Both also run when no texture came back; the error text is already filled in by then.
    cb->commit();
    cb->waitUntilCompleted();
    if (!out) return {};
    EXPECT_EQ(out->width(), w);
    EXPECT_EQ(out->height(), h);
    return rendertest::readBack(out);
  }

  testkit::TempDir runtime;  // $XDG_RUNTIME_DIR: the cache folder goes here
  // Must stay below runtime: members are built in order of declaration, and this one reads the
  // path of the folder above. On destruction the variable goes first and the folder after it.
  testkit::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  testkit::TempDir files;
};

// Several tests use this as the file that is sure to load. The first of them relies on there being
// two inputs with tint in front.
constexpr const char* kColourGenerator = R"(/*{
  "DESCRIPTION": "a flat colour, red in the top half when split is on",
  "INPUTS": [
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [0, 0, 0, 1]},
    {"NAME": "split", "TYPE": "bool", "DEFAULT": false}
  ]
}*/
void main() {
  if (split && isf_FragNormCoord.y > 0.5) gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
  else gl_FragColor = tint;
}
)";

TEST_F(ISFRenderer, AGeneratorRendersItsColourInputTheRightWayUp) {
  ZeloISFRenderer r;
  const std::string path = write("colour.fs", kColourGenerator);
  ASSERT_TRUE(r.loadISFAtURL(path)) << r.lastError();
  EXPECT_EQ(r.url(), path);
  ASSERT_TRUE(r.inputs());
  ASSERT_EQ(r.inputs()->size(), 2u);
  EXPECT_EQ((*r.inputs())[0].type, isf::InputType::Color);

  ASSERT_TRUE(r.setColorWithRed(0.25f, 0.5f, 0.75f, 1.0f, "tint")) << r.lastError();
  std::vector<uint8_t> px = render(r);
  ASSERT_FALSE(px.empty()) << r.lastError();
  const rendertest::Bgra p = rendertest::pixel(px, kW, 10, 20);
  // The read-back is B, G, R, A, so index 2 is red: 0.25 * 255 = 63.75, which rounds to 64. Green
  // is 127.5 and blue 191.25.
  EXPECT_NEAR(p[2], 64, 1);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_NEAR(p[0], 191, 1);
  EXPECT_EQ(p[3], 255);

  // ISF's y grows upwards: its upper half is the picture's top rows.
  ASSERT_TRUE(r.setBool(true, "split"));
  px = render(r);
  ASSERT_FALSE(px.empty());
  // Row 2 lies at y = 1 - 2.5 / 36, about 0.93, and turns red. Row 33 lies at about 0.07 and still
  // shows the blue of tint, so the colour set before the first render has lasted into the second.
  EXPECT_EQ(rendertest::pixel(px, kW, 5, 2)[2], 255);
  EXPECT_EQ(rendertest::pixel(px, kW, 5, 2)[0], 0);
  EXPECT_NEAR(rendertest::pixel(px, kW, 5, kH - 3)[0], 191, 1);
}

// isf_FragNormCoord is the fragment's position (isf_FragCoord) over the
// render size, y up, in the output as in a smaller pass: red and blue carry
// the two x, green the y.
TEST_F(ISFRenderer, TheNormalisedCoordinateIsThePositionOverTheRenderSize) {
  ZeloISFRenderer r;
  // Pass 0 draws its coordinates into a 32 x 18 target. The last pass draws its own in the left
  // half of the output and copies the small target pixel for pixel into the right half, starting
  // at the bottom left.
  const std::string text = R"x(/*{"PASSES": [{"TARGET": "quarter", "WIDTH": "$WIDTH / 2", "HEIGHT": "$HEIGHT / 2"}, {}]}*/
void main() {
  vec4 here = vec4(isf_FragNormCoord.x, isf_FragNormCoord.y, isf_FragCoord.x / RENDERSIZE.x, 1.0);
  if (PASSINDEX == 0) gl_FragColor = here;
  else gl_FragColor = isf_FragCoord.x < RENDERSIZE.x / 2.0 ? here : IMG_PIXEL(quarter, isf_FragCoord.xy - vec2(RENDERSIZE.x / 2.0, 0.0));
}
)x";
  ASSERT_TRUE(r.loadISFAtURL(write("coords.fs", text))) << r.lastError();
  const std::vector<uint8_t> px = render(r);
  ASSERT_FALSE(px.empty()) << r.lastError();
  // Pixel centres sit at half steps and rows count downwards, so row 2 has y = 1 - 2.5 / 36. In
  // the last case column 52 is column 20 of the small pass, and row 26 is the tenth from the
  // bottom, giving 20.5 / 32 and 9.5 / 18.
  const struct {
    int x, row;        // in the read-back, top row first
    double nx, ny;     // the coordinate drawn there
  } cases[] = {{10, 2, 10.5 / kW, 1 - 2.5 / kH}, {30, kH - 1, 30.5 / kW, 0.5 / kH},
               // The right half shows the quarter pass (32 x 18) from its bottom left.
               {kW / 2 + 5, kH - 1, 5.5 / (kW / 2), 0.5 / (kH / 2)}, {kW / 2 + 20, kH - 10, 20.5 / (kW / 2), 9.5 / (kH / 2)}};
  for (const auto& c : cases) {
    const rendertest::Bgra p = rendertest::pixel(px, kW, c.x, c.row);
    EXPECT_NEAR(p[2], c.nx * 255, 1.5) << c.x << "," << c.row;
    EXPECT_NEAR(p[0], c.nx * 255, 1.5) << c.x << "," << c.row;
    EXPECT_NEAR(p[1], c.ny * 255, 1.5) << c.x << "," << c.row;
  }
}

TEST_F(ISFRenderer, AnEffectRendersItsImageInput) {
  ZeloISFRenderer r;
  // The output equals the source only if both ways of reading the image hit the same pixel and the
  // gain, which the test does not set, takes its default of 1.
  const std::string path = write("pass.fs", R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "gain", "TYPE": "float", "DEFAULT": 1.0}]}*/
void main() {
  vec4 a = IMG_THIS_PIXEL(inputImage);
  vec4 b = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord);
  gl_FragColor = (a + b) * 0.5 * gain;
}
)");
  ASSERT_TRUE(r.loadISFAtURL(path)) << r.lastError();
  // Source: the top 12 rows green, the rest blue; column 0 white.
  std::vector<uint8_t> src(kW * kH * 4);
  // The pattern differs from top to bottom and from left to right, so an image that is flipped
  // either way differs from the source by 255 in many bytes.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &src[(y * kW + x) * 4];  // B G R A
      if (x == 0)
        p[0] = p[1] = p[2] = 255;
      else if (y < 12)
        p[1] = 255;
      else
        p[0] = 255;
      p[3] = 255;
    }
  gpu::TexturePtr texture =
      ZeloMetalDevice->newTexture({gpu::kPixelFormatBGRA8, kW, kH, gpu::kUsageShaderRead});
  ASSERT_TRUE(texture);
  ASSERT_TRUE(texture->replaceRegion(0, 0, kW, kH, src.data(), kW * 4));
  ASSERT_TRUE(r.setMTLTexture(texture, "inputImage")) << r.lastError();
  const std::vector<uint8_t> px = render(r);
  ASSERT_EQ(px.size(), src.size()) << r.lastError();
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(px[i]) - int(src[i])));
  EXPECT_LE(worst, 1);

  // The scene still holds a good texture at this point, so these two failures come from the
  // arguments alone.
  EXPECT_FALSE(r.setMTLTexture(nullptr, "inputImage"));
  EXPECT_EQ(r.lastError(), "Texture is nil");
  EXPECT_FALSE(r.setMTLTexture(texture, ""));
  EXPECT_EQ(r.lastError(), "Input name is nil/empty");
}

TEST_F(ISFRenderer, APersistentTargetAccumulatesAcrossFrames) {
  struct Case {
    const char* name;
    const char* pass;  // the first pass's description
    double step;
  } cases[] = {
      {"bytes.fs", R"({"TARGET": "acc", "PERSISTENT": true})", 0.25},
      // A float target at half the size: 0.1 a frame stays exact enough to add up.
      {"float.fs",
       R"x({"TARGET": "acc", "PERSISTENT": true, "FLOAT": true, "WIDTH": "$WIDTH / 2", "HEIGHT": "floor($HEIGHT/2)"})x",
       0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeloISFRenderer r;
    // Pass 0 reads the target it is writing to and adds step to red and alpha; the second pass
    // shows the result. This adds up only if the target keeps its content from one frame to the
    // next.
    const std::string text =
        std::string("/*{\"INPUTS\": [{\"NAME\": \"step\", \"TYPE\": \"float\"}], \"PASSES\": [") + c.pass +
        ", {}]}*/\n" + R"(
void main() {
  if (PASSINDEX == 0) gl_FragColor = IMG_NORM_PIXEL(acc, isf_FragNormCoord) + vec4(step, 0.0, 0.0, step);
  else gl_FragColor = IMG_NORM_PIXEL(acc, isf_FragNormCoord);
}
)";
    ASSERT_TRUE(r.loadISFAtURL(write(c.name, text))) << r.lastError();
    ASSERT_TRUE(r.setFloat(static_cast<float>(c.step), "step"));
    std::vector<uint8_t> px;
    // One renderer draws all three frames, each in a new command buffer. For a step of 0.25 red
    // must be about 64, 128 and 191; the first value also shows that the target starts at zero.
    for (int frame = 1; frame <= 3; ++frame) {
      px = render(r);
      ASSERT_FALSE(px.empty()) << r.lastError();
      EXPECT_NEAR(rendertest::pixel(px, kW, 20, 20)[2], std::min(1.0, frame * c.step) * 255, 2) << frame;
    }
  }
}

TEST_F(ISFRenderer, SettersReadTheValueInTheMakersDeclaredType) {
  ZeloISFRenderer r;
  // Nothing is loaded yet, so the setter has no scene to pass the value to and must say so.
  EXPECT_FALSE(r.setFloat(1, "level"));
  EXPECT_EQ(r.lastError(), "No ISF scene loaded");
  ASSERT_TRUE(r.loadISFAtURL(write("typed.fs", R"(/*{"INPUTS": [
    {"NAME": "level", "TYPE": "float"}, {"NAME": "count", "TYPE": "long"},
    {"NAME": "on", "TYPE": "bool"}, {"NAME": "where", "TYPE": "point2D"}]}*/
void main() { gl_FragColor = vec4(level, float(count), on ? 1.0 : 0.0, where.x); }
)"))) << r.lastError();
  // Reads the value back from the scene itself, so it shows what arrived there and not what the
  // setter was given. It needs a loaded scene.
  auto value = [&](const char* name) { return r.scene()->valueForInputNamed(name); };

  // The kit's own makers: float widened to double, long as 64 bits.
  ASSERT_TRUE(r.setFloat(0.1f, "level"));
  // Compared with the widened float and not with 0.1, because 0.1f becomes about 0.1000000015 as a
  // double.
  EXPECT_EQ(value("level")->components()[0], static_cast<double>(0.1f));
  // The number needs 33 bits; a setter that cut it to 32 would store 5.
  ASSERT_TRUE(r.setLong(0x100000005ll, "count"));
  EXPECT_EQ(value("count")->longValue(), 0x100000005ll);
  ASSERT_TRUE(r.setPoint2DWithX(0.5f, 0.25f, "where"));
  EXPECT_EQ(value("where")->components()[1], 0.25);

  // Makers of another kit: a 32-bit long takes the low 32 bits, a 64-bit bool
  // only the setter's four bytes, a float maker the float as it is.
  auto other = std::make_shared<isf::SceneValueClass>();
  other->setMaker("valueWithLong:", {isf::kTypeInt32, [](const void* a) {
                                       int32_t v;
                                       std::memcpy(&v, a, 4);
                                       return isf::SceneValue::number(isf::SceneValue::Kind::Long, v);
                                     }});
  // This maker reads eight bytes where the setter has four. The other four must be zero, or the
  // number checked below would not be 1.0.
  other->setMaker("valueWithBool:", {isf::kTypeInt64, [](const void* a) {
                                       int64_t v;
                                       std::memcpy(&v, a, 8);
                                       return isf::SceneValue::number(isf::SceneValue::Kind::Bool, double(v));
                                     }});
  other->setMaker("valueWithFloat:", {isf::kTypeFloat, [](const void* a) {
                                        float v;
                                        std::memcpy(&v, a, 4);
                                        return isf::SceneValue::number(isf::SceneValue::Kind::Float, v);
                                      }});
  // A point has two components and cannot be passed as one double, so the setter must fail and
  // name the type 'd'.
  other->setMaker("valueWithPoint:", {isf::kTypeDouble, [](const void*) { return nullptr; }});
  // The registry shares this object, so the makers changed or removed on it further down take
  // effect without registering it again.
  KitRegistry::shared().registerClass(other);
  // The low half is 5 and the high half is 0x7FFFFFFF, so clamping to the 32-bit range would give
  // a different number from taking the low bits.
  ASSERT_TRUE(r.setLong(0x7FFFFFFF00000005ll, "count"));
  EXPECT_EQ(value("count")->longValue(), 5);
  ASSERT_TRUE(r.setBool(true, "on"));
  EXPECT_EQ(value("on")->asNumber(), 1.0);
  ASSERT_TRUE(r.setFloat(0.5f, "level"));
  EXPECT_EQ(value("level")->components()[0], 0.5);
  EXPECT_FALSE(r.setPoint2DWithX(1, 2, "where"));
  EXPECT_NE(r.lastError().find("'d'"), std::string::npos) << r.lastError();

  // A type the setter has no conversion for: the text must name both the maker and the type, and
  // be printed once.
  other->setMaker("valueWithLong:", {"s", [](const void*) { return nullptr; }});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.setLong(1, "count"));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(r.lastError().find("valueWithLong:"), std::string::npos);
  EXPECT_NE(r.lastError().find("'s'"), std::string::npos) << r.lastError();
  EXPECT_EQ(Count(log, "ZeloISFRenderer: "), 1u) << log;
  other->removeMaker("valueWithFloat:");
  EXPECT_FALSE(r.setFloat(1, "level"));
  EXPECT_NE(r.lastError().find("valueWithFloat:"), std::string::npos) << r.lastError();
  // The kit's own makers return first, so the next failure is about the empty name and not about
  // the maker just removed.
  isf::RegisterISFKit();

  // An empty name changes nothing.
  EXPECT_FALSE(r.setFloat(0.75f, ""));
  EXPECT_EQ(r.lastError(), "Input name is nil/empty");
  // Still the 0.5 from the last call that succeeded; neither the failed setFloat(1) nor the one
  // with an empty name reached the scene.
  EXPECT_EQ(value("level")->components()[0], 0.5);

  std::string error;
  // The missing command buffer is reported through the error argument and through lastError with
  // the same text.
  EXPECT_FALSE(r.renderMTLTextureSized(kW, kH, nullptr, &error));
  EXPECT_EQ(error, "Command buffer is nil");
  EXPECT_EQ(r.lastError(), "Command buffer is nil");
}

TEST_F(ISFRenderer, AShaderErrorLoadsWithItsCompilerLog) {
  const std::string broken =
      write("broken.fs", "/*{\"INPUTS\": []}*/\nvoid main() {\n  gl_FragColor = undeclared;\n}\n");
  ZeloISFRenderer r;
  std::string error;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.loadISFAtURL(broken, &error));
  std::string log = testing::internal::GetCapturedStdout();
  // A reverse search from position 0 can match only at the very start, so this tests for a prefix.
  // The checks further down use the same form.
  EXPECT_EQ(error.rfind("ISF compiler error: ", 0), 0u) << error;
  EXPECT_NE(error.find("undeclared"), std::string::npos) << error;
  EXPECT_NE(error.find("3"), std::string::npos) << error;  // the file's own line
  EXPECT_EQ(r.lastError(), error);
  EXPECT_EQ(Count(log, "ZeloISFRenderer: compiler error = "), 1u) << log;
  EXPECT_EQ(Count(log, "ZeloISFRenderer: "), 1u) << log;
  EXPECT_TRUE(r.scene());  // the scene stays loaded
  // The path is recorded only for a load that succeeded, even though the scene itself is kept.
  EXPECT_TRUE(r.url().empty());

  // Rendering the scene that was kept fails as well, and its text brings up the compiler error
  // again.
  EXPECT_TRUE(render(r, &error).empty());
  EXPECT_EQ(error.rfind("ISF render returned nil, compilerError: ", 0), 0u) << error;

  EXPECT_FALSE(ZeloISFRenderer::prewarmISFAtURL(broken, &error));
  EXPECT_EQ(error.rfind("ISF prewarm compiler error for " + broken + ": ", 0), 0u) << error;
  // Without the JSON header the file fails in parsing, before any shader is compiled, so it gets a
  // different text from the broken shader above.
  const std::string plain = write("plain.fs", "void main() { gl_FragColor = vec4(1.0); }\n");
  EXPECT_FALSE(ZeloISFRenderer::prewarmISFAtURL(plain, &error));
  EXPECT_EQ(error.rfind("ISF prewarm parse failed for " + plain, 0), 0u) << error;
  EXPECT_FALSE(ZeloISFRenderer::prewarmISFAtURL("", &error));
  EXPECT_EQ(error, "ISF prewarm URL is nil");

  // The slot still works with a good file.
  ASSERT_TRUE(r.loadISFAtURL(write("colour.fs", kColourGenerator))) << r.lastError();
  // A successful load clears the error left by the failures before it.
  EXPECT_TRUE(r.lastError().empty());
  EXPECT_FALSE(render(r).empty());
}

TEST_F(ISFRenderer, MalformedFilesEndInOneLineAndTheSlotKeepsWorking) {
  // The same picture is put in both folders. "../red.png" therefore names a file that exists, and
  // its refusal can only come from the rule about the folder.
  fs::create_directories(files.path() / "inner");
  unsigned char pixel[4] = {255, 0, 0, 255};
  stbi_write_png((files.path() / "red.png").c_str(), 1, 1, 4, pixel, 4);
  stbi_write_png((files.path() / "inner/red.png").c_str(), 1, 1, 4, pixel, 4);
  struct Case {
    const char* name;
    const char* header;
    const char* failure;  // part of the text
  } cases[] = {
      {"json.fs", R"({"INPUTS": [})", "not a JSON object"},
      {"type.fs", R"({"INPUTS": [{"NAME": "a", "TYPE": "audioFFT"}]})", "unknown TYPE 'audioFFT'"},
      {"mistyped.fs", R"({"INPUTS": [{"NAME": 7, "TYPE": "float"}]})", "NAME is not a text"},
      {"default.fs", R"({"INPUTS": [{"NAME": "c", "TYPE": "color", "DEFAULT": "red"}]})", "DEFAULT is not"},
      {"passes.fs", R"({"PASSES": {"TARGET": "a"}})", "PASSES is not an array"},
      {"size.fs", R"({"PASSES": [{"TARGET": "a", "WIDTH": "$WIDTH * (2"}, {}]})", "does not evaluate"},
      {"sizevar.fs", R"({"PASSES": [{"TARGET": "a", "WIDTH": "$DEPTH"}, {}]})", "unknown variable $DEPTH"},
      {"target.fs", R"({"PERSISTENT_BUFFERS": ["ghost"], "PASSES": [{}]})", "no pass targets"},
      {"outside.fs", R"({"IMPORTED": {"pic": {"PATH": "../red.png"}}})", "outside the file's folder"},
      {"absolute.fs", R"({"IMPORTED": {"pic": {"PATH": "/etc/hostname"}}})", "outside the file's folder"},
  };
  // One renderer goes through all the cases, so each load starts from the slot that the previous
  // failure left, and so does the good file at the end.
  ZeloISFRenderer r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (fs::path("inner") / c.name).string();
    // The shader body is the same valid one each time, so a failure can come only from the header.
    const std::string full =
        write(path, std::string("/*") + c.header + "*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r.loadISFAtURL(full, &error));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find(c.failure), std::string::npos) << error;
    EXPECT_NE(error.find(full), std::string::npos) << error;
    EXPECT_EQ(Count(log, "ZeloISFRenderer: "), 1u) << log;
    // The same header must also fail in a prewarm, where the text carries its own prefix in front
    // of the path.
    EXPECT_FALSE(ZeloISFRenderer::prewarmISFAtURL(full, &error));
    EXPECT_EQ(error.rfind("ISF prewarm parse failed for " + full, 0), 0u) << error;
  }
  // An image beside the file imports; sizes clamp to at least one pixel.
  ASSERT_TRUE(r.loadISFAtURL(write("inner/good.fs", R"(/*{"IMPORTED": {"pic": {"PATH": "red.png"}},
  "PASSES": [{"TARGET": "tiny", "WIDTH": "$WIDTH * 0", "HEIGHT": "-4"}, {}]}*/
void main() { gl_FragColor = PASSINDEX == 0 ? vec4(0.0) : IMG_NORM_PIXEL(pic, vec2(0.5)) + IMG_NORM_PIXEL(tiny, vec2(0.5)); }
)"))) << r.lastError();
  const std::vector<uint8_t> px = render(r);
  ASSERT_FALSE(px.empty()) << r.lastError();
  // The picture gives full red, and the tiny target, clamped to 1 x 1, adds zeros. Red 255 and
  // green 0 thus show that the import worked and that the odd sizes were accepted.
  EXPECT_EQ(rendertest::pixel(px, kW, 30, 30)[2], 255);
  EXPECT_EQ(rendertest::pixel(px, kW, 30, 30)[1], 0);
}

TEST_F(ISFRenderer, AMissingKitOrAThrowingKitIsAFailureText) {
  const std::string path = write("colour.fs", kColourGenerator);
  // This relies on the cache being cleared in SetUp: support that has already been made does not
  // look for its classes again, as the next test shows.
  for (const char* name : {isf::kRenderPropertiesClass, isf::kTexturePoolClass, isf::kShaderCacheClass,
                           isf::kDocumentClass, isf::kSceneClass, isf::kSceneValueClass})
    KitRegistry::shared().removeClass(name);
  ZeloISFRenderer r;
  std::string error;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.loadISFAtURL(path, &error));
  EXPECT_FALSE(ZeloISFRenderer::initializeISFSupportWithError(nullptr));
  const std::string log = testing::internal::GetCapturedStdout();
  // All six classes are gone but one is named, which shows that the lookup stops at the first
  // missing one.
  EXPECT_EQ(error, "Missing class ISFRenderProperties");
  EXPECT_NE(log.find("ZeloISFRenderer: missing class ISFRenderProperties\n"), std::string::npos) << log;

  // A scene class whose scene making throws.
  struct ThrowingScenes : isf::SceneClass {
    // Only scene making is replaced and the rest of the kit is real, so the exception comes up in
    // the middle of a load. The renderer must catch it and turn it into a text of the form "name -
    // reason".
    std::shared_ptr<isf::Scene> sceneWithDevice(const gpu::DevicePtr&) const override {
      throw isf::KitException("ISFSceneException", "no scene today");
    }
  };
  // Registering the kit puts its own scene class back, so it has to come before the throwing one
  // is registered.
  isf::RegisterISFKit();
  KitRegistry::shared().registerClass(std::make_shared<ThrowingScenes>());
  EXPECT_FALSE(r.loadISFAtURL(path, &error));
  EXPECT_EQ(error, "ISF load exception for '" + path + "': ISFSceneException - no scene today");
  EXPECT_FALSE(ZeloISFRenderer::prewarmISFAtURL(path, &error));
  EXPECT_EQ(error, "ISF prewarm exception for '" + path + "': ISFSceneException - no scene today");
}

TEST_F(ISFRenderer, SupportIsMadeOnceInAPrivateFolderAndARescanDropsIt) {
  ASSERT_TRUE(ZeloISFRenderer::initializeISFSupportWithError(nullptr));
  const std::string folder = ZeloISFRenderer::cacheFolderPath();
  EXPECT_EQ(folder, (runtime.path() / "ZeloISFCache").string());
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory would fail the check below.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Exactly 0700: the owner has full access, the group and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Once made, the kit is not asked again.
  KitRegistry::shared().removeClass(isf::kRenderPropertiesClass);
  EXPECT_TRUE(ZeloISFRenderer::initializeISFSupportWithError(nullptr));
  isf::RegisterISFKit();

  const uint32_t before = ZeloISFRenderer::isfContentGeneration();
  testing::internal::CaptureStdout();
  ZeloISFRenderer::beginISFContentRescanWithReason(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(folder));
  // The generation goes from 0xFFFFFFFF to 1 and skips 0. The lines below force that wrap by
  // setting the highest value first.
  EXPECT_EQ(ZeloISFRenderer::isfContentGeneration(), before == 0xFFFFFFFFu ? 1u : before + 1);
  ZeloISFRenderer::setISFContentGenerationForTesting(0xFFFFFFFFu);
  zelo::InstallRenderMediaServices();
  zelo::RenderServices().beginISFContentRescan("media scan");  // the scan's road in
  EXPECT_EQ(ZeloISFRenderer::isfContentGeneration(), 1u);
}

TEST_F(ISFRenderer, APrewarmedFileLoadsWithoutCompilingUntilARescan) {
  const std::string path = write("colour.fs", kColourGenerator);
  zelo::InstallRenderMediaServices();
  std::string error;
  ASSERT_TRUE(zelo::RenderServices().prewarmISF(path, &error)) << error;
  const std::string folder = ZeloISFRenderer::cacheFolderPath();
  size_t entries = 0;
  // One file was prewarmed, so the folder must hold one .json entry; files with other extensions
  // are not counted.
  for (const auto& e : fs::directory_iterator(folder)) entries += e.path().extension() == ".json";
  EXPECT_EQ(entries, 1u);

  // The counter covers the whole process, so only its change from here on means anything.
  const uint64_t compiled = isf::CompileCount();
  ZeloISFRenderer r;
  ASSERT_TRUE(r.loadISFAtURL(path)) << r.lastError();
  EXPECT_EQ(isf::CompileCount(), compiled);
  EXPECT_FALSE(render(r).empty());

  ZeloISFRenderer::beginISFContentRescanWithReason("media scan");
  EXPECT_FALSE(fs::exists(folder));
  // The same renderer has loaded this path before, yet it must compile again, because the rescan
  // dropped what was cached. The load also makes the folder anew.
  ASSERT_TRUE(r.loadISFAtURL(path)) << r.lastError();
  EXPECT_GT(isf::CompileCount(), compiled);
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
