/*
 * Checks image size detection, decoding and tinting, then number parsing and the file writers. The
 * images are made during the run, JPEG by the cjpeg program and PNG by stb_image_write, so no
 * sample files are needed. Unreadable images give an empty result, except that GetJpegImageSize
 * falls back to 120 by 90. Files go into a temporary folder or a temporary home.
 */
#include "core/ImageLoading.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "core/AtomicFile.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "testkit/TempDir.h"

using namespace zelo;

namespace {
std::vector<uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// A w x h JPEG made by cjpeg from a gradient PPM.
std::vector<uint8_t> makeJpeg(const testkit::TempDir& dir, int w, int h, bool progressive) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  // Red grows to the right and green downwards; x * 255 / w stays below 255, so each sample fits
  // one byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ppm += {char(x * 255 / w), char(y * 255 / h), char(128)};
  auto in = dir.write("in.ppm", ppm);
  auto out = dir / (progressive ? "p.jpg" : "b.jpg");
  std::string cmd = std::string("cjpeg ") + (progressive ? "-progressive " : "-baseline ") + "-outfile '" +
                    out.string() + "' '" + in.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return bytesOf(testkit::readFile(out));
}

std::vector<uint8_t> makePng(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 1] = 100;
    px[i + 2] = 50;
    px[i + 3] = alpha;
  }
  std::vector<uint8_t> out;
  // stb hands over the encoded file in pieces, so the callback appends. It is passed as a plain
  // function pointer and cannot capture, which is why the vector travels through ctx.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 4, px.data(), w * 4);
  return out;
}
}  // namespace

TEST(ImageLoading, JpegFrameSize) {
  testkit::TempDir dir;
  auto baseline = makeJpeg(dir, 640, 480, false);
  EXPECT_EQ(GetJpegImageSize(baseline), (std::pair<double, double>{640, 480}));
  // The size is read from baseline files; a progressive JPEG gives the default, just as a PNG
  // does.
  EXPECT_EQ(GetJpegImageSize(makeJpeg(dir, 64, 48, true)), (std::pair<double, double>{120, 90}));
  EXPECT_EQ(GetJpegImageSize(makePng(4, 4, 255)), (std::pair<double, double>{120, 90}));

  // A segment length running past the end, and every truncation, give the default.
  std::vector<uint8_t> header(baseline.begin(), baseline.begin() + 20);
  // Bytes 4 and 5 are the length of the first segment after the start marker. 0xFFFF claims 65,535
  // bytes in a 20-byte buffer.
  header[4] = 0xFF;
  header[5] = 0xFF;
  EXPECT_EQ(GetJpegImageSize(header), (std::pair<double, double>{120, 90}));
  for (size_t n = 0; n < 200; ++n) {
    // A cut may fall before or after the frame header, so either size is right, but a half-read
    // one is not.
    auto size = GetJpegImageSize(std::span(baseline).first(n));
    ASSERT_TRUE(size == (std::pair<double, double>{120, 90}) ||
                size == (std::pair<double, double>{640, 480}));
  }
}

TEST(ImageLoading, DecodesByKindAndRefusesHugeHeaders) {
  testkit::TempDir dir;
  auto jpeg = makeJpeg(dir, 32, 16, false);
  auto png = makePng(3, 2, 255);
  auto img = CreateImageFromJPEGData(jpeg, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 32);
  EXPECT_EQ(img->height, 16);
  EXPECT_EQ(img->pixels.size(), 32u * 16 * 4);
  EXPECT_FALSE(img->interpolate);
  // Each decoder accepts its own format, so valid PNG data is refused here.
  EXPECT_FALSE(CreateImageFromJPEGData(png, true));
  auto p = CreateImageFromPNGData(png, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixels[0], 200);
  EXPECT_FALSE(CreateImageFromPNGData(std::span(png).first(png.size() / 2), true));

  // A PNG header claiming 2^15 x 2^14 pixels (over 2^28) is never decoded.
  std::vector<uint8_t> huge = png;
  // These sides make 2^29 pixels, or 2 GiB at four bytes each.
  const uint32_t w = 1u << 15, h = 1u << 14;
  for (int i = 0; i < 4; ++i) {
    // In a PNG the width starts at byte 16 and the height at byte 20, both with the highest byte
    // first.
    huge[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    huge[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  EXPECT_FALSE(CreateImageFromPNGData(huge, true));

  std::ofstream(dir / "a.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  std::ofstream(dir / "a.jpeg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  EXPECT_TRUE(CreateImageFromFile((dir / "a.jpg").string(), true));
  // The bytes are the same as in a.jpg; the .jpeg extension alone causes the refusal.
  EXPECT_FALSE(CreateImageFromFile((dir / "a.jpeg").string(), true));
  EXPECT_FALSE(CreateImageFromFile((dir / "missing.png").string(), true));
}

TEST(ImageLoading, TintedCopy) {
  auto src = CreateImageFromPNGData(makePng(4, 4, 255), true);
  ASSERT_TRUE(src);
  // Without a tint the copy is just rescaled, and the proportions need not be kept: 4 by 4 becomes
  // 8 by 2.
  auto plain = CreateTintedImage(*src, 8, 2, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 8);
  EXPECT_EQ(std::vector<uint8_t>(plain->pixels.begin(), plain->pixels.begin() + 4),
            (std::vector<uint8_t>{200, 100, 50, 255}));
  auto white = CreateTintedImage(*src, 8, 2, RgbaColor{1, 1, 1, 1});
  EXPECT_EQ(white->pixels, plain->pixels);
  // The tint multiplies each component: 200 * 1, 100 * 0 and 50 * 0.5 give 200, 0 and 25.
  auto red = CreateTintedImage(*src, 2, 2, RgbaColor{1, 0, 0.5f, 1});
  EXPECT_EQ(std::vector<uint8_t>(red->pixels.begin(), red->pixels.begin() + 4),
            (std::vector<uint8_t>{200, 0, 25, 255}));
  auto half = CreateImageFromPNGData(makePng(2, 2, 128), true);
  auto ground = CreateTintedImage(*half, 2, 2, std::nullopt);
  // 200 * 128 / 255 is about 100.
  EXPECT_EQ(ground->pixels[0], 100);  // over black
  EXPECT_FALSE(CreateTintedImage(*src, 0, 5, std::nullopt));
}

TEST(NumberParsing, FieldsAndNumberedNames) {
  // C number parsing takes the decimal point from the locale, so it is fixed here.
  std::setlocale(LC_NUMERIC, "C");
  // The quote separates feet and inches: 5 ' 6 is 5 + 6/12 = 5.5. The sign covers both parts, and
  // 14 inches, more than a foot, are ignored.
  const std::pair<const char*, double> fields[] = {{"5 ' 6", 5.5}, {"-5 ' 6", -5.5}, {"5 ' 14", 5},
                                                   {"3 * 4", 12},  {"1 / 4", 0.25},  {"1,234.5", 1234.5},
                                                   {"abc", 0},     {"", 0},          {"2.5", 2.5}};
  for (const auto& [text, value] : fields) EXPECT_DOUBLE_EQ(ParseNumberField(text), value) << text;
  EXPECT_TRUE(std::isinf(ParseNumberField("1 / 0")));

  // The group comes from leading brackets or from a "group" suffix. A refused name gives number 0,
  // but its group may still be filled in, as with 256.
  struct Case {
    const char* name;
    bool ok;
    int number, group;
  } cases[] = {{"[2] 14. Intro", true, 14, 2},  {"[3]7.Loop", true, 7, 3},   {"300 Clip", false, 0, 0},
               {"7 Loop.group 3", true, 7, 3},  {"", false, 0, 0},           {"Clip", false, 0, 0},
               {"[256] 1. Big", false, 0, 256}, {"12 Walk.mov", true, 12, 0}};
  for (const auto& c : cases) {
    // Starting at -1 shows that both outputs are written even when parsing fails.
    int number = -1, group = -1;
    EXPECT_EQ(ParseNumberedName(c.name, &number, &group), c.ok) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(group, c.group) << c.name;
  }
}

TEST(FileWriters, WritesAtomicallyWithTilde) {
  // The tilde resolves to this temporary home, so the real one is not touched.
  testkit::TempHome home;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(WriteBytesToFile(bytes, "~/raw.bin"));
  EXPECT_EQ(testkit::readFile(home.home() / "raw.bin"), std::string("\x01\x02\x03"));
  // A string is written as bare text, while the dictionary below becomes an XML property list.
  ASSERT_TRUE(WriteObjectToFile(Value("text"), "~/t.txt"));
  EXPECT_EQ(testkit::readFile(home.home() / "t.txt"), "text");
  Value dict = Value::dictionary({{"a", 1}});
  ASSERT_TRUE(WriteObjectToFile(dict, "~/d.plist"));
  EXPECT_NE(testkit::readFile(home.home() / "d.plist").find("<plist"), std::string::npos);
  ASSERT_TRUE(WritePropertyListToFile(dict, "~/b.plist"));
  EXPECT_EQ(readPropertyListFile(home.home() / "b.plist"), dict);
  // An empty Value cannot be stored in a property list, so the write reports failure.
  EXPECT_FALSE(WritePropertyListToFile(Value::array({Value()}), "~/bad.plist"));
  EXPECT_FALSE(WriteBytesToFile(bytes, "/no-such-folder/x"));
}
