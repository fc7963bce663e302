// Fixtures and pixels: addressing across universes, positions, park texts,
// tracking, merges, and the faults of long or lying fixtures.
#include <cmath>

#include "pixelmap/WhitePoints.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

using zelo::PixelRecord;
using zelo::ZeloPixelMapper;

// The tests build fixtures as property values, load them and inspect the resulting pixel records.
// Addressing is checked by comparing each record's output pointer with the start of a universe's
// DMX buffer, so an expected offset is the DMX address minus one.
class PixelMapFixtures : public PixmapTest {
 protected:
  // Loads one context of the fixtures, Art-Net universes 0..3 on 127.0.0.1.
  std::shared_ptr<ZeloPixelMapper> loadFixtures(const std::vector<Value>& fixtures, const std::string& size = "{16, 16}") {
    Value dest(zelo::Dictionary{});
    Value list(zelo::Dictionary{});
    for (int u = 0; u < 4; ++u) list.set(std::to_string(u), Value("127.0.0.1"));
    dest.set("Art-Net", list);
    load(PixelMap({Context(fixtures, size)}, dest));
    return mapper();
  }
  uint8_t* universe(int n) { return zelo::PixelMapUniverse("Art-Net." + std::to_string(n))->dmx(); }
  // The record list holds one end record per fixture besides the pixels, hence the sum in the loop
  // bound. Indexes into the result therefore count real pixels only and differ from indexes into
  // pixels(). The pointers lead into the mapper's own records, so fetch them again after another
  // load.
  static std::vector<const PixelRecord*> pixelsOf(const ZeloPixelMapper& m) {
    std::vector<const PixelRecord*> out;
    for (int i = 0; i < m.pixelCount() + m.fixtureCount(); ++i)
      if (m.pixels()[size_t(i)].pixelType != zelo::kPixelEndRecordType) out.push_back(&m.pixels()[size_t(i)]);
    return out;
  }
};

TEST_F(PixelMapFixtures, PixelsNeverStraddleAUniverseBoundary) {
  // 3-channel pixels at 511: the first moves to 513, the later ones keep the shift.
  auto m = loadFixtures({Fixture(511, "0", "Art-Net", {{1, 1}, {1, 4}, {1, 7}}, 9)});
  // Worked through: the first pixel would cover 511 to 513, so it moves up by two to 513, offset 0
  // of universe 1. The second would start at 514 and keeps the shift: 516, offset 3. The third
  // lands on 519, offset 6.
  ASSERT_TRUE(m);
  auto p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]->dmxOut, universe(1) + 0);
  EXPECT_EQ(p[1]->dmxOut, universe(1) + 3);
  EXPECT_EQ(p[2]->dmxOut, universe(1) + 6);
  EXPECT_EQ(zelo::PixelMapUniverse("Art-Net.1")->fixtureCount(), 1);
  // "pix_cnt" 3 at 510 stays in the first universe.
  m = loadFixtures({Fixture(510, "0", "Art-Net", {{1, 1}})});
  p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 1u);
  // Channels 510 to 512 just fit, so there is no shift and the offset is 509.
  EXPECT_EQ(p[0]->dmxOut, universe(0) + 509);
}

TEST_F(PixelMapFixtures, AShortPixelCountStillShiftsByThePixelsChannels) {
  // "pix_cnt" 0 at 511 for a 3-channel pixel: without the shift it would
  // write 511..513, past the universe.
  Value f = Fixture(511, "0", "Art-Net", {{1, 1}, {1, 4}}, 9);
  zelo::Array pixels = *f["pixels"].asArray();
  // The declared count is now smaller than what the pixel type writes, so the boundary check has
  // to go by the type's channels.
  for (Value& px : pixels) px.set("pix_cnt", Value(0));
  f.set("pixels", Value(pixels));
  auto m = loadFixtures({f});
  auto p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]->dmxOut, universe(1));
  // A pixel in a universe the fixture's channel count never took ends the
  // fixture's pixels.
  m = loadFixtures({Fixture(500, "0", "Art-Net", {{1, 1}, {1, 40}}, 3)});
  // Three channels from 500 end at 502, while pixel channel 40 would be address 539, in universe
  // 1. The second pixel is dropped and the first stays.
  p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]->dmxOut, universe(0) + 499);
  // Every pixel of every fixture writes inside its universe's 512 bytes.
  m = loadFixtures({Fixture(2040, "0", "Art-Net", {{1, 1}, {1, 4}, {1, 7}, {61, 10}}, 30)});
  // Address 2040 is slot 504 of universe 3, the last one with a destination. The first three
  // pixels fill 504 to 512 exactly; the fourth would start at 2049, beyond it, and must not leave
  // a record pointing outside the four buffers.
  for (const PixelRecord* r : pixelsOf(*m)) {
    bool inside = false;
    for (int u = 0; u < 4; ++u)
      inside |= r->dmxOut >= universe(u) && r->dmxOut + zelo::PixelTypeChannels(r->pixelType) <= universe(u) + 512;
    EXPECT_TRUE(inside);
  }
}

TEST_F(PixelMapFixtures, PositionsAreClampedRotatedAndBounded) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}, {1, 7}, {1, 10}});
  zelo::Array px = *f["pixels"].asArray();
  // In a context 16 wide, -0.3 is pulled to column 0 and 15.3 to column 15, the last one. 16.0 is
  // too far out: that pixel is logged and gets no record.
  px[0].set("pix_x", Value(-0.3));
  px[1].set("pix_x", Value(16 - 0.7));
  px[2].set("pix_x", Value(16.0));  // outside
  px[3].set("pix_x", Value(2.5));
  px[3].set("pix_y", Value(3.25));
  f.set("pixels", Value(px));
  testing::internal::CaptureStdout();
  auto m = loadFixtures({f});
  const std::string log = testing::internal::GetCapturedStdout();
  auto p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0]->x, 0);
  EXPECT_FLOAT_EQ(p[1]->x, 15);
  EXPECT_NE(log.find("### pixmap error: pixel outside context at (16,0)\n"), std::string::npos) << log;
  EXPECT_EQ(p[2]->x0, 2);
  EXPECT_EQ(p[2]->y0, 3);
  EXPECT_EQ(p[2]->interpolate, 1);
  // The four blend weights are packed a byte each and add up to 256. At (2.5, 3.25) the two texels
  // of row 3 get 0.5 x 0.75 x 256 = 96 each, those of row 4 get 0.5 x 0.25 x 256 = 32 each.
  EXPECT_EQ(p[2]->weights, (96u << 24) | (96u << 16) | (32u << 8) | 32u);
  // The outside pixel's record went to the next pixel.
  EXPECT_EQ(p[2]->dmxOut, universe(0) + 9);
  // The index still counts the dropped pixel, so it refers to the fixture's own list and not to
  // the position among the records.
  EXPECT_EQ(p[2]->pixelIndex, 3u);

  Value r = Fixture(1, "0", "Art-Net", {{1, 1}});
  zelo::Array one = *r["pixels"].asArray();
  one[0].set("pix_x", Value(1.0));
  r.set("pixels", Value(one));
  r.set("fix_rotation", Value(90.0));
  r.set("fix_xpos", Value(4.0));
  r.set("fix_ypos", Value(4.0));
  m = loadFixtures({r});
  p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 1u);
  // The pixel's offset (1, 0) turned by 90 degrees becomes (0, 1); the fixture position (4, 4) is
  // added after the turn, giving (4, 5).
  EXPECT_FLOAT_EQ(p[0]->x, 4.0f);
  EXPECT_FLOAT_EQ(p[0]->y, 5.0f);
}

TEST_F(PixelMapFixtures, ParkTexts) {
  // Each row gives the text, the pixel type, the expected number of values and the three 16-bit
  // park levels. Whole numbers up to 255 are scaled by 257, so 10 becomes 2570. For type 1 a
  // larger one makes a list raw, while a lone 1000 splits into its bytes 3 and 232. Type 2 reads
  // 255,1 as 255 x 256 + 1 = 65281. A decimal point switches to luminance and chromaticity.
  struct Case {
    const char* text;
    int type;
    int count;
    int a, b, c;
    int tolerance;
  } cases[] = {
      {"255", 1, 1, 65535, 65535, 65535, 0},
      {"50", 1, 1, 50 * 257, 50 * 257, 50 * 257, 0},
      {"10,20,30", 1, 3, 2570, 5140, 7710, 0},
      {"300,20,30", 1, 3, 300, 20, 30, 0},
      {"1000", 1, 1, 3, 232, 232, 0},
      {"1000", 2, 1, 1000, 1000, 1000, 0},
      {"12,34", 1, 2, 12 * 257, 34 * 257, 34 * 257, 0},
      {"255,1", 2, 2, 65281, 65281, 65281, 0},  // coarse and fine
      {"300,1", 2, 2, 300, 300, 300, 0},
      {"100,0.3127,0.3290", 1, 3, 65535, 65535, 65535, 400},
      {"50.0", 1, 3, 48000, 48000, 48000, 1500},  // half luminance at the white point, sRGB-encoded
      {"0.3127,0.0", 1, 3, 0, 0, 0, 0},           // y 0 is black
  };
  for (const Case& c : cases) {
    Value f = Fixture(1, "0", "Art-Net", {{c.type, 1}});
    f.set("pix_park", Value(c.text));
    f.set("fix_cie_linearFunc", Value(1));
    auto p = pixelsOf(*loadFixtures({f}));
    ASSERT_EQ(p.size(), 1u) << c.text;
    EXPECT_EQ(p[0]->parkCount, c.count) << c.text;
    EXPECT_NEAR(p[0]->park1, c.a, c.tolerance) << c.text;
    EXPECT_NEAR(p[0]->park2, c.b, c.tolerance) << c.text;
    EXPECT_NEAR(p[0]->park3, c.c, c.tolerance) << c.text;
  }
  // A pixel's own "park_key" names a fixture value.
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("park_key", Value("my_park"));
  f.set("pixels", Value(px));
  f.set("my_park", Value("1,2,3"));
  // The general park value is set as well, to show that the pixel's own key wins: 1 x 257 = 257,
  // where 255 would give 65535.
  f.set("pix_park", Value("255"));
  auto p = pixelsOf(*loadFixtures({f}));
  EXPECT_EQ(p[0]->park1, 257);
}

TEST_F(PixelMapFixtures, TrackingInputs) {
  Value planar = Fixture(1, "0", "Art-Net", {{1, 1}});
  planar.set("fix_track_type", Value(1));
  planar.set("fix_track_scale", Value("4"));
  planar.set("fix_track_min", Value(0));
  planar.set("fix_track_max", Value(255));
  planar.set("fix_track_univ", Value(7));
  planar.set("fix_track_addr", Value(10.2));
  // Starts from the planar fixture and changes the type, scale and address, so both tracks share
  // the range and the universe.
  Value linear = planar;
  linear.set("fix_track_type", Value(2));
  linear.set("fix_track_scale", Value("3,4"));
  linear.set("fix_track_addr", Value(12));
  Value outside = planar;
  outside.set("fix_xpos", Value(8.0));  // not inside the 8 x 8 tile
  Value entry = Context({planar, linear, outside}, "{16, 16}");
  Value ctx = entry["context"];
  ctx.set("context_tile_size", Value("{8, 8}"));
  entry.set("context", ctx);
  load(PixelMap({entry}, Destinations("Art-Net", "0", "127.0.0.1")));
  const auto& t = zelo::PixelMapTracks();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].trackType, 1);
  // Three transitions share the range 0 to 255, which leaves 255 / 3 = 85 counts for each.
  EXPECT_EQ(t[0].transitions, 3);
  EXPECT_EQ(t[0].slopeCounts, 85);
  EXPECT_FLOAT_EQ(t[0].blendSlope, 1.0f);
  // A 16 x 16 context cut into 8 x 8 tiles has two tiles each way.
  EXPECT_EQ(t[0].tilesAcross, 2);
  EXPECT_EQ(t[0].tilesDown, 2);
  // The address 10.2 splits into channel 10, stored from zero as 9, and the digit after the point,
  // kept as fine. The plain 12 of the second track has fine 0.
  EXPECT_EQ(t[0].address, 9);
  EXPECT_EQ(t[0].fine, 2);
  EXPECT_EQ(t[1].trackType, 2);
  EXPECT_DOUBLE_EQ(t[1].scaleX, 3);
  EXPECT_DOUBLE_EQ(t[1].scaleY, 4);
  EXPECT_EQ(t[1].fine, 0);
  // Each fixture takes two records, its pixel and its end record, so the three pixels sit at 0, 2
  // and 4. The last fixture lies outside the tile and gets no track, marked by -1.
  EXPECT_EQ(mapper()->pixels()[0].trackIndex, 0);
  EXPECT_EQ(mapper()->pixels()[2].trackIndex, 1);
  EXPECT_EQ(mapper()->pixels()[4].trackIndex, -1);
}

TEST_F(PixelMapFixtures, GroupsAndMergesOutOfRangeLeaveTheFeatureOff) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("fix_group", Value(2001));
  f.set("fix_merge_type", Value(12));
  f.set("fix_merge_addr", Value(600));
  testing::internal::CaptureStdout();
  auto p = pixelsOf(*loadFixtures({f}));
  const std::string log = testing::internal::GetCapturedStdout();
  // The bad settings cost the fixture its group and merge but not its pixel, and each one is
  // logged on its own.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]->group, nullptr);
  EXPECT_EQ(p[0]->mergeItem, nullptr);
  EXPECT_NE(log.find("Error - group number 2001 out of range!\n"), std::string::npos);
  EXPECT_NE(log.find("Error - fix_merge_univ 0 addr 600 out of range!\n"), std::string::npos);
  EXPECT_NE(log.find("Error - fix_merge_type 12 out of range!\n"), std::string::npos);
  // A valid merge: types 1..6 merge at the source address, 7..9 per pixel.
  Value g = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}});
  g.set("fix_merge_type", Value(7));
  g.set("fix_merge_univ", Value(2));
  g.set("fix_merge_addr", Value(20));
  p = pixelsOf(*loadFixtures({g}));
  ASSERT_EQ(p.size(), 2u);
  ASSERT_NE(p[0]->mergeItem, nullptr);
  EXPECT_EQ(p[0]->mergeItem, p[1]->mergeItem);
  // Address 20 is offset 19 from zero, and the second pixel follows three channels later at 22.
  // Both share one merge item and differ in the offset alone.
  EXPECT_EQ(p[0]->mergeOffset, 19);
  EXPECT_EQ(p[1]->mergeOffset, 22);
  EXPECT_EQ(p[1]->mergeCount, 3);
}

TEST_F(PixelMapFixtures, WhiteTuningOfAFixtureReplacesTheGlobalFractions) {
  const std::string amber = "0,63,255";
  zelo::SetAmberWhitePoint(&amber);
  Value f = Fixture(1, "0", "Art-Net", {{38, 1}});
  Value g = f;
  g.set("fix_amber_whitePointEnable", Value(true));
  g.set("fix_amber_whitePointVal", Value("128,128,128"));
  auto m = loadFixtures({f, g});
  auto p = pixelsOf(*m);
  ASSERT_EQ(p.size(), 2u);
  // The fraction is what the white point leaves of full scale: (255 - 63) / 255 = 0.753 from the
  // global value, (255 - 128) / 255 = 0.498 from the fixture's own. Loading both together shows
  // that the override stays with its fixture.
  EXPECT_NEAR(p[0]->amberWhite[1], 0.7529412f, 1e-6);
  EXPECT_NEAR(p[1]->amberWhite[1], 0.4980392f, 1e-6);
}

}  // namespace
}  // namespace pmtest
