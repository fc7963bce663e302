/*
 * Checks the effects library's catalogue, kernel loading, registration, error pictures and small
 * helpers. The catalogue and kernel tests write a manifest and GLSL texts of their own beside a
 * copy of the library, run the probe program on that copy and search the text it prints. They work
 * on text because a separate process hands nothing else back. The other tests call the library in
 * this process, and those that draw run on a fixture with a GL context.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/HostTime.h"
#include "effects/ZeloEffects.h"
#include "platform/imagefilter/ImageContext.h"
#include "testkit/GLFixture.h"
#include "testkit/TempDir.h"

using namespace zelo::ifx;
namespace fs = std::filesystem;

namespace {

// The capture takes the process's whole standard output, so printf from library code is caught as
// well. Google Test allows one capture at a time: fn must not start another.
std::string capture(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// The search resumes one character past the start of a match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// canonical() throws when the file is absent, which fails the test here rather than later inside
// the probe.
fs::path libraryFile() {
  // The resources sit beside the library file.
  return fs::canonical(fs::path(ZeloEffectsResourceDirectory()).parent_path() / "libZeloEffects.so.1");
}

// A copy of the library with resources of our own beside it, loaded by the
// probe program: a separate instance with its own catalogue, as a fresh
// process would have.
struct LibraryCopy {
  testkit::TempDir dir;
  // The keys are file names inside the resource directory, the values their contents. An empty map
  // leaves the directory out altogether, which is how the "no manifest" case is made.
  explicit LibraryCopy(const std::map<std::string, std::string>& resources) {
    fs::copy_file(libraryFile(), dir / "libZeloEffectsCopy.so");
    if (!resources.empty()) fs::create_directories(dir / "ZeloEffects.resources");
    for (auto& [name, text] : resources) dir.write("ZeloEffects.resources/" + name, text);
  }
  // Returns what the probe printed on standard output; standard error is not collected. The args
  // go to the shell unquoted, so spaces separate them and shell characters in them would take
  // effect.
  std::string probe(const std::string& args) {
    // The probe is found beside the running test binary, so the current directory does not matter.
    std::string cmd =
        (fs::read_symlink("/proc/self/exe").parent_path() / "ZeloEffects_probe").string() + " '" + (dir / "libZeloEffectsCopy.so").string() + "' " + args;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the probe and gives a wait status, not the plain exit code: an exit code of
    // 1 shows up as 256. A crash is nonzero too, and the added line makes it visible in the
    // failure output.
    int status = pclose(p);
    if (status != 0) out += "\nPROBE exit " + std::to_string(status);
    return out;
  }
};

// The entries are pasted in unescaped, as the whole content of the top dictionary, so callers pass
// well-formed XML with its key.
std::string manifest(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>";
}
// The first name is the one a caller asks for, the second the class it leads to; the two may
// differ, as with Alias and ZEDummy.
std::string entry(const std::string& filter, const std::string& cls) {
  return "<dict><key>FilterName</key><string>" + filter + "</string><key>ClassName</key><string>" + cls +
         "</string></dict>";
}

TEST(EffectsCatalog, ManifestCases) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> resources;
    const char* names;  // what the probe lists in each of its two rounds
    const char* message;
  } cases[] = {
      {"no manifest", {}, "", "ZeloEffects Manifest: Could not find/open manifest dict!\n"},
      {"not a plist",
       {{"ZeloEffectsManifest.plist", "garbage \x01\x02"}},
       "",
       "ZeloEffects Manifest: Could not find/open manifest dict!\n"},
      {"no entries",
       {{"ZeloEffectsManifest.plist", manifest("<key>Other</key><array/>")}},
       "",
       "ZeloEffects Manifest: Could not open manifest array!\n"},
      {"absent class",
       {{"ZeloEffectsManifest.plist", manifest("<key>Entries</key><array>" + entry("Ghost", "ZEGhost") +
                                               entry("ZEDummy", "ZEDummy") + "</array>")}},
       "PROBE name ZEDummy\n",
       "ZeloEffects Manifest: class not found for Ghost -> ZEGhost\n"},
  };
  for (auto& c : cases) {
    LibraryCopy copy(c.resources);
    // The map is built once: the message comes before the first round only.
    std::string expect = "PROBE round 0\n" + std::string(c.message) + c.names + "PROBE round 1\n" + c.names;
    // Whole-text equality also rejects surplus messages and the exit line that probe() adds on
    // failure.
    EXPECT_EQ(copy.probe("names"), expect) << c.what;
  }
}

// One name is listed twice, first for an absent class and then for a real one; the lookup has to
// end at the real one.
TEST(EffectsCatalog, LaterEntryOfOneNameWins) {
  LibraryCopy copy(
      {{"ZeloEffectsManifest.plist", manifest("<key>Entries</key><array>" + entry("Alias", "ZEGhost") +
                                              entry("Alias", "ZEDummy") + "</array>")}});
  std::string out = copy.probe("class Alias");
  EXPECT_NE(out.find("PROBE class ZEDummy"), std::string::npos) << out;
}

TEST(EffectsKernels, LoadFailuresAndArrays) {
  const char* lib = R"(
kernel vec4 ZE_T_ok(Sampler s) { return sampleImage(s, destCoord()); }
color_kernel vec4 ZE_T_col(Sample s) { return s; }
)";
  // ZE_Bad_x returns an undeclared name, so its library is found but does not compile. That is a
  // different failure from ZEGone, which has no file at all.
  LibraryCopy copy({{"ZE_TFilterKernel.glsl", lib},
                    {"ZE_BadFilterKernel.glsl", "kernel vec4 ZE_Bad_x(Sampler s) { return nonsense; }"}});
  std::string out = copy.probe("kernels");
  // Both tries must report the missing file; a failure that was remembered silently would give a
  // count of 1.
  EXPECT_EQ(count(out, "ERROR: missing ci.metallib resource 'ZE_GoneFilterKernel' for class 'ZEGone'\n"), 2u)
      << out;
  EXPECT_EQ(count(out, "PROBE gone 0\n"), 2u);
  EXPECT_NE(out.find("ERROR: failed to load CIKernel 'ZE_Bad_x' from 'ZE_BadFilterKernel' err="),
            std::string::npos);
  // The wording of a GLSL log depends on the driver, so the test looks just for the offending
  // identifier.
  EXPECT_NE(out.find("nonsense"), std::string::npos) << out;  // the GLSL log
  EXPECT_NE(out.find("PROBE bad 0\nPROBE colour 1\n"), std::string::npos) << out;
  // ZE_T_ok exists but is declared as a general kernel, so asking for it as a colour kernel has to
  // fail.
  EXPECT_NE(out.find("ERROR: failed to load CIColorKernel 'ZE_T_ok' from 'ZE_TFilterKernel' err="),
            std::string::npos);
  // A bad entry does not end the loading of an array: index 1 has an empty name and index 2 an
  // unknown one, yet slot 3 is still filled, hence 1001 below.
  EXPECT_NE(out.find("ERROR: empty kernel name at index 1 for class 'ZET'\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: failed to load kernel 'ZE_T_missing' at index 2 for class 'ZET'\n"),
            std::string::npos);
  // Slot 0 and 3 load (3 with its declared colour kind); filled slots stay.
  EXPECT_NE(out.find("PROBE array 0 slots 1001 colour 1\nPROBE refill 1 same 1\nPROBE zero 0\n"),
            std::string::npos)
      << out;
}

TEST(EffectsKernels, AFilterWithoutItsKernelLibraryGivesNoImage) {
  const char* names[] = {"ZEXFWipes", "ZEXFColorBlend", "ZE_NoiseGenerator", "ZE_CloudGenerator",
                         "ZE_TimecodeBurnin"};
  std::string entries;
  for (const char* n : names) entries += entry(n, n);
  // The manifest is the sole resource, so the classes resolve by name and fail later, when they
  // look for their kernels.
  LibraryCopy copy(
      {{"ZeloEffectsManifest.plist", manifest("<key>Entries</key><array>" + entries + "</array>")}});
  std::string out =
      copy.probe("outputs ZEXFWipes ZEXFColorBlend ZE_NoiseGenerator ZE_CloudGenerator ZE_TimecodeBurnin");
  for (const char* n : names) {
    EXPECT_NE(out.find(std::string("PROBE output ") + n + " null\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("ERROR: missing ci.metallib resource '") + n), std::string::npos) << n;
  }
}

// An animated generator keeps its clock while a kernel it needs is missing:
// the scrolling gradient without its coloured circles (mode 10) gives no
// picture there, yet its phase moves on, and the next mode starts from it.
TEST(EffectsKernels, AGeneratorsClockRunsOnWithoutItsKernel) {
  std::ifstream in(fs::path(ZeloEffectsResourceDirectory()) / "ZE_ScrollingGradientFilterKernel.glsl");
  ASSERT_TRUE(in);
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  // The opening parenthesis is part of the search text, so a longer name with the same beginning
  // cannot match.
  const std::string name = "ZE_ScrollingGradient_coloredCircles(";
  const size_t at = text.find(name);
  ASSERT_NE(at, std::string::npos);
  // Renaming the function keeps the source valid GLSL: the other kernels still load, and index 10
  // alone comes up empty.
  text.replace(at, name.size(), "ZE_ScrollingGradient_coloredCirclesGone(");
  LibraryCopy copy({{"ZeloEffectsManifest.plist",
                     manifest("<key>Entries</key><array>" + entry("ZE_ScrollingGradient", "ZE_ScrollingGradient") +
                              "</array>")},
                    {"ZE_ScrollingGradientFilterKernel.glsl", text}});
  const std::string out = copy.probe("script ZE_ScrollingGradient inputSpeed=0.4 inputMode=10 +1 out inputMode=0 +1 out");
  EXPECT_NE(out.find("ERROR: failed to load kernel 'ZE_ScrollingGradient_coloredCircles' at index 10"),
            std::string::npos)
      << out;
  const size_t none = out.find("PROBE out null\n");
  ASSERT_NE(none, std::string::npos) << out;
  // Starting past the null line finds the second output, the one made in mode 0.
  const size_t next = out.find("PROBE out ", none + 1);
  ASSERT_NE(next, std::string::npos) << out;
  const double phase = std::strtod(out.c_str() + next + std::string("PROBE out ").size(), nullptr);
  // One second at mode 10's rate (-100 per unit of speed) without a
  // picture, then one at mode 0's (300).
  const double kStill = 0.4980392157;
  // The speed acts by its signed square around the still point: 0.4 lies 0.098 below it, which
  // gives a rate of about +0.0096.
  const double rate = -(0.4f - kStill) * std::fabs(0.4f - kStill);
  // The two seconds add up to about -0.961 + 2.884 = 1.922. Had the clock stood still while the
  // kernel was missing, the phase would be 2.884.
  EXPECT_NEAR(phase, rate * -100 + rate * 300, 1e-4) << out;
}

// The frame-keeping, distortion and pattern filters without their kernels:
// nothing, or (where the filter says so) the picture itself.
TEST(EffectsKernels, FiltersOfManyKindsWithoutTheirKernels) {
  // The second text is the word the probe prints for the filter's output.
  const std::pair<const char*, const char*> cases[] = {
      {"ZEDecay", "input"},      {"ZEEdgeDetect2", "null"}, {"ZEWobble", "null"},     {"ZEMirrors", "null"},
      {"ZE_FaceTrack", "input"}, {"ZE_CRT", "null"},        {"ZE_ASCII_Art", "null"}, {"ZE_MetaBalls", "null"},
      {"ZEFreeze", "image"}};
  std::string entries, args;
  // The comma keeps both appends in the loop body, so the manifest and the argument list name the
  // same filters.
  for (auto& [n, result] : cases) entries += entry(n, n), args += std::string(" ") + n;
  LibraryCopy copy(
      {{"ZeloEffectsManifest.plist", manifest("<key>Entries</key><array>" + entries + "</array>")}});
  std::string out = copy.probe("twice" + args);
  for (auto& [n, result] : cases)
    EXPECT_NE(out.find(std::string("PROBE twice ") + n + " " + result + "\n"), std::string::npos) << n << out;
}

// Tests that render need this fixture, since createForCurrentContext() works on the GL context
// that is current.
class Effects : public testkit::GLFixture {};

TEST_F(Effects, RegistrationOnceAndDummyRendersItsInput) {
  // Both entry points are called, and each has to print its line, hence the count of 2. The
  // lookups by name below rely on this registration.
  std::string out = capture([] {
    ZeloEffectsRegistrar::registerAllFilters();
    ZeloEffectsRegisterAllFilters();
  });
  EXPECT_EQ(count(out, "ZeloEffects: registerAllFilters\n"), 2u);
  auto attrs = FilterRegistry::classAttributes("ZEDummy");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(std::get<std::string>((*attrs)[kAttributeFilterDisplayName]), "ZEDummy");
  EXPECT_EQ(std::get<std::vector<std::string>>((*attrs)[kAttributeFilterCategories]),
            std::vector<std::string>{"Zelo Custom Filters"});

  FilterRef dummy = filterWithName("ZEDummy");
  ASSERT_TRUE(dummy);
  EXPECT_TRUE(dummy->customAttributes().empty());
  EXPECT_FALSE(dummy->outputImage());  // no input yet
  std::vector<uint8_t> px(4 * 3 * 4);
  // The values wrap at 256 (i = 24 gives 264, stored as 8) but none repeats among the 48 bytes, so
  // a swapped channel or row would show.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 11);
  // With full alpha, premultiplied and plain colours are the same, so the bytes can come back
  // exactly.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  dummy->setValue("inputImage", Image::fromMemory(px.data(), 4, 3, 16, MemoryFormat::BGRA8, nullptr));
  auto ctx = ImageContext::createForCurrentContext();
  std::vector<uint8_t> back(px.size());
  ASSERT_TRUE(ctx->render(dummy->outputImage(), back.data(), 16, MemoryFormat::BGRA8, {0, 0, 4, 3}));
  EXPECT_EQ(back, px);

  out = capture([] { EXPECT_FALSE(ZeloEffectsFilterConstructor().filterWithName("ZENoSuch")); });
  EXPECT_EQ(out, "ZeloEffects: unknown filter request 'ZENoSuch'\n");
}

class Limited : public ZeloEffectsFilter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    // The limit is an area in pixels. An empty result means the picture fits and the filter
    // carries on.
    if (auto tooBig = tooBigImage(in, 12, "FX 094")) return *tooBig;
    return in;
  }
};

TEST_F(Effects, SizeLimitAndErrorImageTexts) {
  Limited f;
  f.setValue("inputImage", Image::solid({1, 0, 0, 1}).cropped({0, 0, 4, 3}));  // exactly the limit
  Image atLimit = f.outputImage();
  EXPECT_EQ(atLimit.extent(), (Rect{0, 0, 4, 3}));
  // 13 x 1 is 13 pixels, one above the limit, while 4 x 3 = 12 still passes.
  f.setValue("inputImage", Image::solid({1, 0, 0, 1}).cropped({0, 0, 13, 1}));
  Image err = f.outputImage();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.extent(), (Rect{0, 0, 640, 360}));
  // Repeated outputs share one error picture instead of building another for each frame.
  EXPECT_TRUE(f.outputImage().sameObject(err));

  auto ctx = ImageContext::createForCurrentContext();
  auto pixels = [&](const Image& image) {
    std::vector<uint8_t> out(640 * 360 * 4);
    EXPECT_TRUE(ctx->render(image, out.data(), 640 * 4, MemoryFormat::RGBA8, {0, 0, 640, 360}));
    return out;
  };
  // Counts the pixels of a canvas-space band that differ from the plain picture.
  auto changed = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 640; ++x) {
        // The bands count y from the bottom while the read-back starts with the top row: y = 285
        // is memory row 74. One byte per pixel is compared, the red one.
        size_t i = (size_t(359 - y) * 640 + x) * 4;
        n += a[i] != b[i];
      }
    return n;
  };
  // Comparing pictures with no text, both texts and the message alone ties each text to its own
  // band.
  auto plain = pixels(ZeloEffectsCreateErrorImage("FX_error_image", "", ""));
  auto both = pixels(err);
  auto messageOnly = pixels(ZeloEffectsCreateErrorImage("FX_error_image", "", "Image Too Big!"));
  // A lower bound, not an exact count, leaves room for differences in how glyphs are drawn.
  EXPECT_GT(changed(plain, both, 285, 340), 200);  // identification above its baseline
  EXPECT_GT(changed(plain, both, 17, 60), 200);    // message above its baseline
  EXPECT_EQ(changed(plain, both, 100, 250), 0);
  EXPECT_EQ(changed(plain, messageOnly, 285, 340), 0);
  EXPECT_GT(changed(plain, messageOnly, 17, 60), 200);
  // The text is grey 0.15 (38 of 255) at full cover.
  size_t darkest = 255;
  // The minimum runs over the whole picture, so this also needs a background with nothing darker
  // than the text.
  for (size_t i = 0; i < both.size(); i += 4) darkest = std::min<size_t>(darkest, both[i]);
  EXPECT_NEAR(double(darkest), 38, 1);

  std::string out = capture([] { EXPECT_FALSE(ZeloEffectsCreateErrorImage("FX_none", "a", "b")); });
  EXPECT_EQ(out, "### FX: missing error image resource 'FX_none'\n");
}

TEST(EffectsHelpers, BitmapContextAnglesAndClocks) {
  PixelBufferRef buffer;
  PixelBuffer* sentinel = nullptr;
  std::string out = capture([&] { EXPECT_FALSE(ZeloEffectsCreateBitmapContext(0, 10, &buffer, "Probe")); });
  EXPECT_EQ(out, "### FX: create bitmap context 0 x 10 failed 'Probe' (ffffe5fb)\n");
  EXPECT_EQ(buffer.get(), sentinel);
  // Neither an output buffer nor a label is required: a null label prints as empty quotes.
  out = capture([&] { EXPECT_FALSE(ZeloEffectsCreateBitmapContext(10, 1 << 20, nullptr, nullptr)); });
  EXPECT_EQ(out, "### FX: create bitmap context 10 x 1048576 failed '' (ffffe5fb)\n");

  auto canvas = ZeloEffectsCreateBitmapContext(2, 2, &buffer, "ok");
  ASSERT_TRUE(canvas && buffer);
  canvas->fillRect({0, 0, 1, 1}, {1, 0, 0, 1}, BlendMode::Copy);  // bottom-left = last memory row
  // The picture is two rows high, so the second memory row is the bottom one. Rows may be padded,
  // so the step is bytesPerRow(), not 8.
  const uint8_t* row1 = buffer->baseAddress() + buffer->bytesPerRow();
  EXPECT_EQ((std::vector<uint8_t>(row1, row1 + 4)), (std::vector<uint8_t>{255, 255, 0, 0}));  // A R G B
  EXPECT_TRUE(buffer->unlock());

  // The reduction keeps the sign, as fmod does: -1 stays -1 and -7 becomes about -0.717, not a
  // positive angle.
  EXPECT_EQ(ZeloEffectsMod2pi(-1.0), -1.0);
  EXPECT_EQ(ZeloEffectsMod2pi(7.0), 7.0 - 6.283185307179586);
  EXPECT_EQ(ZeloEffectsMod2pi(-7.0), -(7.0 - 6.283185307179586));
  double huge = 1e12;  // far past a 32-bit count of turns
  double r = ZeloEffectsMod2pi(huge);
  // 1e12 is about 1.6e11 turns. Just the range is checked, since the exact remainder depends on
  // how the reduction rounds.
  EXPECT_TRUE(r >= 0 && r < 6.283185307179586);
  EXPECT_EQ(ZeloEffectsDeg2rad(180.0), 3.141592653589793);

  uint64_t before = HostTimeNs();
  // The readings are taken in the order written, and the two outer ones enclose them, so the
  // helpers must share HostTimeNs's unit and starting point. Equal readings are allowed, as two
  // calls may fall on one clock tick.
  uint64_t a = ZeloEffectsGetUptimeInNanoseconds(), b = ZeloEffectsMachAbsoluteTime();
  uint64_t after = HostTimeNs();
  EXPECT_LE(before, a);
  EXPECT_LE(a, b);
  EXPECT_LE(b, after);
}

}  // namespace
