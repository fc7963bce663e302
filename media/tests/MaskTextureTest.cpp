// Mask textures: edge profiles, the default vignette and the cache, masks
// from library stills, vignette descriptions and animated masks.
#include "media/MaskTexture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "core/PropertyList.h"
#include "media/MediaServices.h"
#include "media/tests/MediaTestLibrary.h"
#include "media/tests/MediaTestSupport.h"
#include "media/tests/SequenceTestImages.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using decktest::TestLibrary;

// Repeats one byte in all four bytes of a profile entry, the form the mask gives a grey level:
// 0x63 becomes 0x63636363 and 255 becomes 0xFFFFFFFF.
uint32_t Entry(uint8_t b) {
  return b * 0x01010101u;
}

// Installs deck services whose globalControl reports the given channel with a second value of 0.
// The destructor puts empty services in place, not the ones that were there before, so two of
// these must not be nested.
struct ScopedControlChannel {
  explicit ScopedControlChannel(int channel) {
    MediaDeckServices s;
    // The channel is captured by value because the callback runs long after the constructor's
    // parameter is gone.
    s.globalControl = [channel] { return std::pair<int, int>{channel, 0}; };
    SetMediaDeckServices(std::move(s));
  }
  ~ScopedControlChannel() { SetMediaDeckServices({}); }
};

// The cache is static and shared by every test in the program, so it is emptied before the test
// relies on what a key holds. Both values of the second lookup argument must lead to the same
// cached object for "0.0".
TEST(MaskTexture, DefaultVignetteIsCachedUnderTheZeroKey) {
  MaskTexture::clearMaskList();
  TestLibrary lib;
  auto mask = LookupMediaMask("0.0", 0x00050000);
  ASSERT_TRUE(mask);
  EXPECT_EQ(MaskTexture::maskForKey("00000000"), mask);
  EXPECT_EQ(LookupMediaMask("0.0", 0), mask);
  EXPECT_TRUE(mask->x_y_mode());
  ASSERT_EQ(mask->xProfile().size(), 256u);
  ASSERT_EQ(mask->yProfile().size(), 256u);
  // The exponent comes from the edge's power of 0.5: 1 / (0.5 * 2 + 1.2) = 1 / 2.2, about 0.4545.
  const double k = 1 / (0.5 * 2 + 1.2);
  for (int id : {kEdgeTop, kEdgeLeft, kEdgeBottom, kEdgeRight}) {
    // Amounts are stored as a fraction of the profile length, here 8 / 256 = 0.03125, not as a
    // count of entries.
    EXPECT_FLOAT_EQ(mask->edge(id).amount, 8.0f / 256) << id;
    EXPECT_EQ(mask->edge(id).curve, 1);
    EXPECT_FLOAT_EQ(mask->edge(id).power, 0.5f);
  }
  // A power ramp over the first 8 entries from each end.
  const double step = 1 / (8.0 / 256 * 255);
  for (int i = 0; i < 8; ++i) {
    // The step is 1 / 7.96875, about 0.1255. Entry 0 is therefore black, entry 1 gives 0.1255 to
    // the power 0.4545, about 0.389, and so byte 99. Entry 8 would already exceed 1, which is why
    // the loop ends at 7.
    const uint8_t b = static_cast<uint8_t>(std::pow(i * step, k) * 255 + 0.5);
    EXPECT_EQ(mask->xProfile()[i], Entry(b)) << i;
    EXPECT_EQ(mask->xProfile()[255 - i], Entry(b)) << i;
  }
  // The middle lies past the ramps from both ends and so stays fully white.
  EXPECT_EQ(mask->xProfile()[128], 0xFFFFFFFFu);
  // A key without a dot and a key whose second part is no number give null, as does a well-formed
  // key with no record behind it.
  EXPECT_EQ(LookupMediaMask("1", 0), nullptr);
  EXPECT_EQ(LookupMediaMask("1.x", 0), nullptr);
  EXPECT_EQ(LookupMediaMask("3.4", 0), nullptr);  // no such record
}

// Each case varies the left edge alone and looks at the horizontal profile. The text holds amount,
// curve and power; its curve counts from 0 while the curve numbers in the comments below count
// from 1, so "64,3,1" is curve 4.
TEST(MaskTexture, EdgeCurves) {
  MaskTexture::clearMaskList();
  struct Case {
    const char* left;
    // The checks return void because ASSERT_EQ needs that. A failing ASSERT_EQ leaves just the
    // lambda, so one wrong entry is reported instead of up to 256 and the next case still runs.
    std::function<void(const std::vector<uint32_t>&)> check;
  } cases[] = {
      {"0,0,1",
       [](const std::vector<uint32_t>& p) {
         for (uint32_t e : p) ASSERT_EQ(e, 0xFFFFFFFFu);
       }},
      {"64,3,1",
       [](const std::vector<uint32_t>& p) {  // curve 4
         for (uint32_t e : p) ASSERT_EQ(e, 0xFFFFFFFFu);
       }},
      {"64,2,1",
       [](const std::vector<uint32_t>& p) {  // curve 3: the first quarter stays black
         // With 64 of 256 entries the step is 1 / 63.75, so i * step stays below 0.25 for entries
         // 0 to 15. Entry 40 is at about 0.63 of the ramp and must be above black, and entry 200
         // is well past it.
         const double step = 1 / (64.0 / 256 * 255);
         for (int i = 0; i * step < 0.25; ++i) EXPECT_EQ(p[i], 0u) << i;
         EXPECT_GT(p[40] & 0xFF, 0u);
         EXPECT_EQ(p[200], 0xFFFFFFFFu);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The scale sets the profile length, and an amount such as 64 is measured against it: 64 / 256
    // is a quarter of the profile.
    const Value dict = Value::dictionary({{"scale", Value("256,256")}, {"left", Value(c.left)}});
    // A separate key for each case builds a new mask instead of rebuilding the one from the case
    // before.
    auto mask = MaskTexture::maskWithDictionary(dict, "edges" + std::to_string(n++));
    ASSERT_EQ(mask->xProfile().size(), 256u) << c.left;
    c.check(mask->xProfile());
  }
}

// Without a scale the profiles are 1024 entries long. An edge shapes just its own axis: "top"
// leaves the x profile white and darkens the start of the y profile, whose far end stays white
// because no bottom edge is given.
TEST(MaskTexture, TopAloneMakesFullLengthProfiles) {
  const Value dict = Value::dictionary({{"top", Value("0.25,0,1")}});
  auto mask = MaskTexture::maskWithDictionary(dict, "top-only");
  ASSERT_EQ(mask->xProfile().size(), 1024u);
  for (uint32_t e : mask->xProfile()) ASSERT_EQ(e, 0xFFFFFFFFu);
  ASSERT_EQ(mask->yProfile().size(), 1024u);
  EXPECT_EQ(mask->yProfile()[0], 0u);
  EXPECT_EQ(mask->yProfile()[1023], 0xFFFFFFFFu);
  // The same dictionary gives the same mask; another one rebuilds it.
  EXPECT_EQ(MaskTexture::maskWithDictionary(dict, "top-only"), mask);
  const Value other = Value::dictionary({{"left", Value("0.5,0,1")}});
  // A rebuild happens inside the existing object. Whoever already holds the pointer therefore sees
  // the new description and profiles without another lookup.
  EXPECT_EQ(MaskTexture::maskWithDictionary(other, "top-only"), mask);
  EXPECT_EQ(mask->vignDict(), other);
  EXPECT_EQ(mask->xProfile()[0], 0u);
}

TEST(MaskTexture, BoundaryMarkersStayInsideTheirProfile) {
  // The channel must be set before the mask is built, since the markers are written into the
  // profiles themselves.
  ScopedControlChannel boundaries(kShowBoundariesChannel);
  // Amount 1 puts the outer marker at the profile's length: it is left out.
  const Value dict = Value::dictionary({{"scale", Value("64,64")},
                                        {"top", Value("64,0,1")},
                                        {"bottom", Value("0.01,0,1")},
                                        {"left", Value("16,0,1")}});
  auto mask = MaskTexture::maskWithDictionary(dict, "markers");
  ASSERT_EQ(mask->xProfile().size(), 64u);
  // The left edge covers 16 of 64 entries: its outer marker is the 0 at entry 16, just past the
  // ramp, and its middle marker is at 16 / 2 = 8. The top edge covers all 64, so its middle marker
  // is at 32.
  EXPECT_EQ(mask->xProfile()[16], 0u);
  EXPECT_EQ(mask->xProfile()[8], 0x00FF0000u);
  EXPECT_EQ(mask->yProfile()[32], 0x00FF0000u);
  // Drops the mask that has markers in its profiles, so that no later test finds it in the cache.
  MaskTexture::clearMaskList();
}

// Follows a still from library record to cached mask, then a movie that cannot serve as one.
// Record number 0x0102 is folder 1, file 2; it is looked up as "1.2" and cached under the eight
// hex digits "00000102".
TEST(MaskTexture, LibraryStills) {
  MaskTexture::clearMaskList();
  testkit::TempDir dir;
  mediatest::writePng(dir / "mask.png", 4, 2, false, 200, 100, 50, 128);
  TestLibrary lib;
  MediaRec* png = lib.add(0x0102, kTypeStill, 0, (dir / "mask.png").string(), "mask.png");
  MediaRec* movie = lib.add(0x0103, kTypeMovie, 0, "/nowhere.mov", "movie.mov");
  auto mask = LookupMediaMask("1.2", 0);
  ASSERT_TRUE(mask);
  // The record holds the same mask as the cache, not a second copy.
  EXPECT_EQ(png->mask, mask);
  EXPECT_EQ(MaskTexture::maskForKey("00000102"), mask);
  EXPECT_FALSE(mask->x_y_mode());
  ASSERT_EQ(mask->pixels().size(), 4u * 2 * 4);
  for (size_t i = 0; i < mask->pixels().size(); i += 4) {
    EXPECT_EQ(mask->pixels()[i], 128) << i;  // red takes the alpha
    // Green is multiplied by the alpha in whole numbers: (100 * 128 + 127) / 255 = 12927 / 255,
    // which gives 50.
    EXPECT_EQ(mask->pixels()[i + 1], (100 * 128 + 127) / 255) << i;
    EXPECT_EQ(mask->pixels()[i + 3], 128) << i;
  }
  // An unsuitable medium does not give null. The lookup returns a mask, caches it and leaves its
  // valid flag off, so callers have to test the flag as well as the pointer.
  const std::string log = mediatest::CapturedLog([&] { EXPECT_TRUE(LookupMediaMask("1.3", 0)); });
  EXPECT_NE(log.find("MaskTexture - media 'movie.mov' not suitable for mask\n"), std::string::npos) << log;
  EXPECT_FALSE(MaskTexture::maskForKey("00000103")->isValidFlag());
  (void)movie;
  MaskTexture::clearMaskList();
  EXPECT_EQ(MaskTexture::maskForKey("00000102"), nullptr);
}

// A property list stored as a still with aux 4 is drawn into an image mask of the size it names.
// The left ramp covers 0.25 * 64 = 16 pixels.
TEST(MaskTexture, VignetteDescriptions) {
  MaskTexture::clearMaskList();
  testkit::TempDir dir;
  const Value desc = Value::dictionary({{"size", Value("64,16")}, {"left", Value("0.25,0,1,0")}});
  ASSERT_TRUE(writePropertyListFile(desc, dir / "v.plist", PlistFormat::Xml));
  TestLibrary lib;
  lib.add(0x0104, kTypeStill, 4, (dir / "v.plist").string(), "v.plist");
  auto mask = LookupMediaMask("1.4", 0);
  ASSERT_TRUE(mask && mask->isValidFlag());
  EXPECT_EQ(mask->size().width, 64);
  EXPECT_EQ(mask->size().height, 16);
  const auto& px = mask->pixels();
  // Picks the green byte of a pixel: rows are 64 pixels wide with 4 bytes each, so (4, 8) is byte
  // (8 * 64 + 4) * 4 + 1 = 2065.
  auto green = [&](int x, int y) { return px[(static_cast<size_t>(y) * 64 + x) * 4 + 1]; };
  EXPECT_LT(green(0, 8), 16);    // the outer end is black
  EXPECT_EQ(green(63, 8), 255);  // beyond the ramp white
  // Both points lie inside the 16 pixel ramp, so the mask must brighten from x = 4 to x = 12.
  EXPECT_LT(green(4, 8), green(12, 8));
  MaskTexture::clearMaskList();
}

// Builds an animated mask from library shapes and DMX controls, checks its geometry and colour
// indexes, and then turns the same cached object back into an edge mask.
TEST(MaskTexture, AnimatedMasksAndTheirColourTable) {
  constexpr int kUniverse = 21;
  std::vector<uint8_t> channels(512);
  // The values wrap at 256, so channel n, counted from 1, holds (n - 1) % 256: channel 5 holds 4
  // and channel 512 holds 255.
  for (int i = 0; i < 512; ++i) channels[i] = static_cast<uint8_t>(i);
  const auto frame = controltest::ArtDmx(kUniverse, channels);
  // The universe has a reader (the masks below) before its frame arrives.
  ASSERT_TRUE(SubscribeDmxInputUniverse(kDmxReaderDirect, kDmxProtocolArtNet, kUniverse));
  ASSERT_TRUE(StoreDmxDatagram(frame.data(), frame.size(), controltest::Loopback(), HostTimeNs()));

  const Value square = Value::dictionary(
      {{"vertices", Value::array({Value("0,0"), Value("1,0"), Value("1,1"), Value("0,1")})},
       {"flare", Value::array({Value("-1,-1"), Value("2,-1"), Value("2,2"), Value("-1,2")})}});
  // This shape has three vertices but a single flare point; it is dropped and the log names it.
  const Value thin =
      Value::dictionary({{"vertices", Value::array({Value("0,0"), Value("1,0"), Value("1,1")})},
                         {"flare", Value::array({Value("0,0")})}});
  auto object = [](const char* lib, const char* control) {
    return Value::dictionary(
        {{"libname", Value(lib)}, {"control", Value(control)}, {"position", Value("10,20")}});
  };
  const Value dict =
      Value::dictionary({{"library", Value::dictionary({{"square", square}, {"thin", thin}})},
                         {"objects", Value::array({object("square", "21.512"), object("square", "21.513"),
                                                   object("square", "70000.1"), object("thin", "21.5"),
                                                   object("square", "21.5")})}});
  std::shared_ptr<MaskTexture> mask;
  const std::string log =
      mediatest::CapturedLog([&] { mask = MaskTexture::maskWithDictionary(dict, "anim"); });
  EXPECT_NE(log.find("shape 'thin'"), std::string::npos) << log;
  ASSERT_TRUE(mask->isAnimated());
  // A control's key is channel | universe << 12, and indexes are given in order of first use.
  // Channel 513 and universe 70000 are out of range: they get no entry, use up no index, and their
  // squares are still drawn.
  EXPECT_EQ(mask->colourMap(),
            (std::map<uint32_t, uint32_t>{{0, 0}, {512 | 21 << 12, 1}, {5 | 21 << 12, 2}}));
  // Four squares drawn (the thin shape is dropped): 8 vertices and 3n + 6 indexes each.
  EXPECT_EQ(mask->vertices().size(), 4u * 8 * 4);
  // Four vertices make 3 * 4 + 6 = 18 indexes for each square, 72 in all.
  EXPECT_EQ(mask->indexes().size(), 4u * (3 * 4 + 6));
  // The object's position is added to the shape's first vertex: (0,0) at "10,20" becomes (10,20).
  EXPECT_FLOAT_EQ(mask->vertices()[0], 10);
  EXPECT_FLOAT_EQ(mask->vertices()[1], 20);
  EXPECT_FLOAT_EQ(mask->vertices()[3], 1.5f);  // the first square's inner polygon: index 1 + 0.5
  // Each vertex is four floats and the flare polygon follows the four inner vertices. It carries
  // the plain index 1.0, so the missing half tells it from the inner polygon.
  EXPECT_FLOAT_EQ(mask->vertices()[4 * 4 + 3], 1.0f);

  // Reads the stored DMX frame into the table; the frame therefore has to be stored before this
  // call.
  mask->refreshColourTable();
  ASSERT_EQ(mask->colourTable().size(), static_cast<size_t>(kColourTableEntries));
  EXPECT_EQ(mask->colourTable()[1],
            255u | 0u << 8 | 0u << 16 | 0xFFu << 24);  // channel 512: bytes past the end read 0
  // Three channels in a row fill the low three bytes: channels 5, 6 and 7 hold 4, 5 and 6. The top
  // byte is 0xFF.
  EXPECT_EQ(mask->colourTable()[2], 4u | 5u << 8 | 6u << 16 | 0xFFu << 24);

  // Rebuilt from a description without shapes, the cached mask is an edge mask again.
  const Value edges = Value::dictionary({{"top", "0.25, 0, 1"}});
  EXPECT_EQ(MaskTexture::maskWithDictionary(edges, "anim"), mask);
  EXPECT_FALSE(mask->isAnimated());
  EXPECT_TRUE(mask->valid());
  EXPECT_TRUE(mask->x_y_mode());
  MaskTexture::clearMaskList();
}

}  // namespace
