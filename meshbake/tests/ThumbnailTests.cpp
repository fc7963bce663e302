// The JPEG thumbnail, rendered on the headless GL device and read back.
#include <gtest/gtest.h>

#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "meshbake/FallbackShape.h"
#include "meshbake/Thumbnail.h"
#include "meshbake/VertexArrayFile.h"
#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

struct Jpeg {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  int grey(int x, int y) const {
    size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return (rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3;
  }
};

Jpeg readJpeg(const std::filesystem::path& path) {
  Jpeg j;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &j.width, &j.height, &channels, 3);
  if (!data) return j;
  j.rgb.assign(data, data + size_t(j.width) * j.height * 3);
  stbi_image_free(data);
  return j;
}

// Compiles a model with -m and -j and decodes the thumbnail.
Jpeg thumbnailOf(const std::string& source, const char* type, std::vector<std::string> options) {
  testkit::TempDir dir;
  auto in = dir.write("model", source);
  auto jpg = dir / "thumb.jpg";
  std::vector<std::string> args = options;
  for (std::string a :
       {std::string("-m"), std::string("0"), std::string("-j"), jpg.string(), std::string("-t"),
        std::string(type), std::string("-o"), (dir / "out").string(), in.string()})
    args.push_back(a);
  test::Outcome o = test::runInProcess(args);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_FALSE(test::contains(o.out, "no GL context")) << o.out;
  return readJpeg(jpg);
}

constexpr int kBackgroundGrey = 26;  // 0.1 of 255
constexpr int kFlatGrey = 242;       // 0.95 of 255

TEST(MeshbakeThumbnail, FlatShapeIsLightGreyOnTheBackground) {
  Jpeg j =
      thumbnailOf("<svg viewBox=\"0 0 200 100\">\n<circle cx=\"100\" cy=\"50\" r=\"40\"/>\n", "svg", {"-n"});
  ASSERT_EQ(j.width, kThumbnailWidth);
  ASSERT_EQ(j.height, kThumbnailHeight);
  EXPECT_NEAR(j.grey(120, 90), kFlatGrey, 6);
  EXPECT_NEAR(j.grey(2, 2), kBackgroundGrey, 6);
  EXPECT_NEAR(j.grey(120, 40), kBackgroundGrey, 6);  // radius 0.39 x 0.8 of the half height: ~28 rows
  EXPECT_NEAR(j.grey(120, 68), kFlatGrey, 6);
}

TEST(MeshbakeThumbnail, FlatShapeRowsRunTopDown) {
  // A triangle whose wide side is at the top of the drawing (SVG y grows down,
  // the compiler flips it): the JPEG's upper rows hold the wide side.
  Jpeg j = thumbnailOf("<svg>\n<path d=\"M -1 -1 L 1 -1 L 0 1 Z\"/>\n", "svg", {"-s", "1"});
  auto widthOfRow = [&](int y) {
    int n = 0;
    for (int x = 0; x < j.width; ++x) n += j.grey(x, y) > 128;
    return n;
  };
  EXPECT_GT(widthOfRow(30), widthOfRow(150));
  EXPECT_GT(widthOfRow(30), 100);
}

TEST(MeshbakeThumbnail, LitModelAndSourceOutput) {
  const char* cube =
      "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
      "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  Jpeg j = thumbnailOf(cube, "obj", {"-f", "-n"});
  // Top face lit by the overhead light, the two side faces darker, corners background.
  int top = j.grey(120, 30), left = j.grey(80, 110), right = j.grey(165, 110);
  EXPECT_GT(top, 230);
  EXPECT_GT(left, 60);
  EXPECT_GT(right, 60);
  EXPECT_LT(left, top);
  EXPECT_NE(left, right);
  EXPECT_NEAR(j.grey(2, 178), kBackgroundGrey, 6);

  // A C-source file has no magic at offset 4: only the background.
  j = thumbnailOf(cube, "obj", {"-f", "-n", "-C", "cube"});
  ASSERT_EQ(j.width, kThumbnailWidth);
  int lo = 255, hi = 0;
  for (size_t i = 0; i < j.rgb.size(); ++i)
    lo = std::min<int>(lo, j.rgb[i]), hi = std::max<int>(hi, j.rgb[i]);
  EXPECT_NEAR(lo, kBackgroundGrey, 4);
  EXPECT_NEAR(hi, kBackgroundGrey, 4);
}

TEST(MeshbakeThumbnail, FitShrinksWideModelsOnly) {
  ParsedImage wide;
  wide.xMin = -10, wide.xMax = 10, wide.yMin = -1, wide.yMax = 1;
  ThumbnailFit f = thumbnailFit(wide);
  EXPECT_FLOAT_EQ(f.scale, 2.0f / 15.0f);
  ParsedImage small;
  small.xMin = 1, small.xMax = 2, small.yMin = 3, small.yMax = 4;
  f = thumbnailFit(small);
  EXPECT_FLOAT_EQ(f.scale, 1.0f);
  EXPECT_FLOAT_EQ(f.translateX, -1.5f);
  EXPECT_FLOAT_EQ(f.translateY, -3.5f);
}

TEST(MeshbakeThumbnail, DamagedImagesDrawNothingBeyondTheirBytes) {
  std::span<const uint32_t> shape = fallbackShapeWords();
  std::vector<uint32_t> words(shape.begin(), shape.end());
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  // The stand-in shape renders; cut short or with a wild index it still
  // renders what lies in the bytes, and never reads past them.
  auto full = renderThumbnailGL(bytes);
  ASSERT_TRUE(full.has_value());
  for (size_t cut : {size_t(3), size_t(8), size_t(40), size_t(900), bytes.size() - 9}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_TRUE(renderThumbnailGL(part).has_value()) << cut;
  }
  words[2 + 9 + 200 + 5] = 5000000;     // first index of the first list
  words[2 + 9 + 200 + 2] = 0x7fffffff;  // and its count
  std::memcpy(bytes.data(), words.data(), bytes.size());
  EXPECT_TRUE(renderThumbnailGL(bytes).has_value());
}

}  // namespace
}  // namespace meshbake
