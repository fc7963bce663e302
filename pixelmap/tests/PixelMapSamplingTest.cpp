// The sampling of a captured region, over surface memory made here: levels,
// slew, refresh, blackouts, group controls, parking, highlights, tracking,
// merges and the universes' change stamps.
#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

using zelo::PixelRecord;

// These must agree with the "{8, 4}" size text in loadOne. A row of the surface is kW * 8 bytes,
// four channels of two bytes each.
constexpr int kW = 8, kH = 4;

// A 16-bit RGBA surface of kW x kH filled with one colour (8-bit values).
struct Surface {
  std::vector<uint16_t> px = std::vector<uint16_t>(kW * kH * 4, 0);
  void fill(int r, int g, int b) {
    for (int i = 0; i < kW * kH; ++i) {
      // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes exactly
      // 65535.
      px[size_t(i) * 4] = uint16_t(r * 257), px[size_t(i) * 4 + 1] = uint16_t(g * 257);
      px[size_t(i) * 4 + 2] = uint16_t(b * 257), px[size_t(i) * 4 + 3] = 65535;
    }
  }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(px.data()); }
};

// An 18-byte header and 512 channels make the 530 bytes. The length's high byte at 16 is 2, which
// reads as 512. Only the universe's low byte is written, and channels must hold at most 512 values
// or the copy runs past the packet.
Bytes ArtDmx(int universe, const Bytes& channels) {
  Bytes b(530, 0);
  std::memcpy(b.data(), "Art-Net", 8);
  b[9] = 0x50, b[11] = 14, b[14] = uint8_t(universe), b[16] = 2;
  std::copy(channels.begin(), channels.end(), b.begin() + 18);
  return b;
}

// Channels that are not given go in as zeros. A failed assertion here leaves only this helper; the
// calling test carries on.
void StoreInput(int universe, const Bytes& channels) {
  Bytes padded = channels;
  padded.resize(512, 0);
  const Bytes packet = ArtDmx(universe, padded);
  ASSERT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), htonl(0x7F000001), HostTimeNs()));
}

// Tests call loadOne first, since m_ is null until then, and change the surface, records or inputs
// between calls of sample. The results are read straight from the universe's channel buffer, so no
// network output is involved.
class PixelMapSampling : public PixmapTest {
 protected:
  // One context of kW x kH with the fixtures, Art-Net universe 0.
  void loadOne(const std::vector<Value>& fixtures, const Value& groups = Value()) {
    Value f = PixelMap({Context(fixtures, "{8, 4}")}, Destinations("Art-Net", "0", "127.0.0.1"));
    if (!groups.isNull()) f.set("groups", groups);
    load(f);
    m_ = mapper();
    ASSERT_TRUE(m_);
  }
  // A runTime of 0 takes the next number from run_, starting at 1001; an explicit time leaves run_
  // alone. Groups, tracking and merge sources are refreshed before the pixels, so input stored
  // just before the call already counts in this run.
  void sample(uint64_t runTime = 0) {
    zelo::PM().runStartNs.store(runTime ? runTime : ++run_);
    zelo::UpdateGroupsAndTracking();
    zelo::RefreshMergeSources();
    m_->processPixelData(surface_.bytes(), kW * 8, kW, kH);
  }
  // The index counts from 0 while the fixtures' addresses count from 1, so out(0, 3) is a fixture
  // at address 1.
  std::vector<int> out(int from, int count) const {
    const uint8_t* d = zelo::PixelMapUniverse("Art-Net.0")->dmx();
    return std::vector<int>(d + from, d + from + count);
  }
  PixelRecord& record(int i) { return m_->pixbuf()[i]; }
  // These settings live outside the test object. Without the reset, a blackout left on by one test
  // would darken the pixels of the next.
  void TearDown() override {
    zelo::SetPixMapDisable(false);
    zelo::PM().runBlackout.store(false);
    zelo::SetNoCmyOutput(false);
    zelo::AutoPlaceBlackoutClear();
    zelo::PM().elapsedStepMs.store(33);
    PixmapTest::TearDown();
  }
  std::shared_ptr<zelo::ZeloPixelMapper> m_;
  Surface surface_;
  uint64_t run_ = 1000;
};

TEST_F(PixelMapSampling, VideoLevelsAndDisabledMappings) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("fix_level", Value(0.5));
  loadOne({f});
  surface_.fill(255, 100, 0);
  sample();
  // 255 at level 0.5 is 127.5, and the fraction is cut off rather than rounded.
  EXPECT_EQ(out(0, 3), (std::vector<int>{127, 50, 0}));
  // A disabled mapping writes zeros at once, whatever the slew.
  record(0).slew = 1;
  // At a slew of 1 the first channel could only go from 127 to 126 in one run, so reading 0 shows
  // that the limit is bypassed.
  m_->setDisabled(true);
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{0, 0, 0}));
}

TEST_F(PixelMapSampling, SlewLimitsTheStepOfEachChannel) {
  loadOne({Fixture(1, "0", "Art-Net", {{8, 1}})});
  record(0).slew = 10;
  // Slew steps from the value the universe already holds: 100 moves towards 200 as 110, then 120.
  // The later target of 115 is only 5 away, less than the step, so it is reached exactly.
  zelo::PixelMapUniverse("Art-Net.0")->dmx()[0] = 100;
  surface_.fill(200, 0, 0);
  sample();
  EXPECT_EQ(out(0, 1)[0], 110);
  sample();
  EXPECT_EQ(out(0, 1)[0], 120);
  surface_.fill(115, 0, 0);
  sample();
  EXPECT_EQ(out(0, 1)[0], 115);
}

TEST_F(PixelMapSampling, RefreshPeriodWritesEveryFourthRunUnlessBlackedOut) {
  Value f = Fixture(1, "0", "Art-Net", {{8, 1}});
  f.set("fix_refresh", Value(10));  // 100 ms
  loadOne({f});
  ASSERT_EQ(record(0).refreshPeriod, 100);
  std::vector<int> written;
  for (int run = 1; run <= 9; ++run) {
    // Every run has its own colour, so the channel equals run * 10 only if that very run wrote it;
    // a skipped run leaves the older value. At 33 ms a run, three runs make 99 ms, just short of
    // the 100 ms period, so the fourth is due.
    surface_.fill(run * 10, 0, 0);
    sample();
    if (out(0, 1)[0] == run * 10) written.push_back(run);
  }
  EXPECT_EQ(written, (std::vector<int>{1, 5, 9}));
  zelo::PM().runBlackout.store(true);
  for (int run = 0; run < 3; ++run) {
    // The 9 makes a skipped write visible. Run 9 was the last one due and 13 would be next, so
    // these three zeros come from the blackout alone.
    zelo::PixelMapUniverse("Art-Net.0")->dmx()[0] = 9;
    sample();
    EXPECT_EQ(out(0, 1)[0], 0) << run;
  }
}

TEST_F(PixelMapSampling, GroupControlValues) {
  Value groups(zelo::Dictionary{});
  groups.set("default", Value::dictionary({{"univ", 12}, {"address", 1}}));
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("fix_group", Value(1));
  loadOne({f}, groups);
  surface_.fill(20, 40, 60);
  struct Case {
    int value;
    // Mode 2 shows the group's own colour, 255 * 127 / 255 = 127. Mode 1 multiplies the video by
    // it: red is 20 * 127 / 255 = 9.96, cut to 9, and green and blue are multiplied by 0. Mode 255
    // is black, while 0 and the unassigned 9 leave the video as it is.
    std::vector<int> out;
  } cases[] = {{2, {127, 0, 0}}, {255, {0, 0, 0}}, {0, {20, 40, 60}}, {9, {20, 40, 60}}, {1, {9, 0, 0}}};
  for (const Case& c : cases) {
    // Mode, intensity 0.5, red full, green and blue off, white off.
    StoreInput(12, {uint8_t(c.value), 127, 255, 0, 0, 0});
    sample();
    EXPECT_EQ(out(0, 3), c.out) << c.value;
  }
}

// The order checked is highlight over auto-place blackout, blackout over parking, and parking over
// video.
TEST_F(PixelMapSampling, ParkingAutoPlaceBlackoutAndHighlightsTakePrecedence) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("pix_park", Value("10,20,30"));
  loadOne({f});
  surface_.fill(200, 200, 200);
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{10, 20, 30}));  // parked, not video
  zelo::AutoPlaceBlackoutEnable(0, true);
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{0, 0, 0}));  // not parked under auto-place blackout
  record(0).highlightCount = zelo::kHighlightOn;
  record(0).highlightRed = 255, record(0).highlightGreen = 1, record(0).highlightBlue = 2;
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{255, 1, 2}));  // the highlight colour shows through
  zelo::AutoPlaceBlackoutClear();
  // Parking has to end here, or the last step would show 10, 20, 30 instead of video once the
  // highlight is gone.
  record(0).parkCount = 0;
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{255, 1, 2}));
  record(0).highlightCount = 0;
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{200, 200, 200}));
}

TEST_F(PixelMapSampling, TrackingLeftOfTheTileSamplesBlack) {
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("fix_track_type", Value(2));
  // Input 0 gives no shift and input 255 the full -10. That is more than the surface's 8 columns,
  // so the pixel ends up left of it wherever it started.
  f.set("fix_track_scale", Value("-10,0"));
  f.set("fix_track_min", Value(0));
  f.set("fix_track_max", Value(255));
  f.set("fix_track_univ", Value(14));
  f.set("fix_track_addr", Value(1));
  loadOne({f});
  surface_.fill(90, 90, 90);
  StoreInput(14, {0});
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{90, 90, 90}));
  StoreInput(14, {255});
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(zelo::PixelMapTracks()[0].state, 3);
}

TEST_F(PixelMapSampling, MergeSourcesScaleTheColourAndOffsetsPastTheUniversesMergeNothing) {
  Value groups(zelo::Dictionary{});
  groups.set("default", Value::dictionary({{"univ", 12}, {"address", 1}}));
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  f.set("fix_group", Value(1));
  f.set("fix_merge_type", Value(1));
  f.set("fix_merge_univ", Value(16));
  f.set("fix_merge_addr", Value(5));
  loadOne({f}, groups);
  StoreInput(12, {4, 255, 255, 255, 255, 255});  // merge enabled
  // Merge address 5 is the fifth value here, so the factors are 255, 0 and 128. Blue becomes 200 *
  // 128 / 255 = 100.4, cut to 100.
  StoreInput(16, {0, 0, 0, 0, 255, 0, 128});
  surface_.fill(200, 200, 200);
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{200, 0, 100}));
  // With an offset past the universes the colour stays unscaled; it is not multiplied by zero.
  record(0).mergeOffset = 2048;
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{200, 200, 200}));
}

TEST_F(PixelMapSampling, EndRecordsStampTheirUniverseOnlyWhenSomethingChanged) {
  loadOne({Fixture(1, "0", "Art-Net", {{1, 1}})});
  uint64_t* stamp = zelo::PixelMapUniverse("Art-Net.0")->timeStampPtr();
  surface_.fill(1, 2, 3);
  sample(5000);
  EXPECT_EQ(*stamp, 5000u);
  // The same colour writes the same channel values, so the stamp keeps 5000 although a run took
  // place at 6000.
  sample(6000);
  EXPECT_EQ(*stamp, 5000u);
  surface_.fill(4, 5, 6);
  sample(7000);
  EXPECT_EQ(*stamp, 7000u);
}

TEST_F(PixelMapSampling, PositionsAtTheEdgeReadInsideTheSurface) {
  // A pixel at the last column and row with a fraction: its neighbours are
  // the same column and row, never past the surface.
  Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
  // The pixel list is copied, edited and set back into the fixture.
  zelo::Array px = *f["pixels"].asArray();
  px[0].set("pix_x", Value(7.5));
  px[0].set("pix_y", Value(3.5));
  f.set("pixels", Value(px));
  loadOne({f});
  surface_.fill(40, 80, 120);
  sample();
  EXPECT_EQ(out(0, 3), (std::vector<int>{40, 80, 120}));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// RGB video pixels take a short way through the sampling; it writes what the
// general way writes, for levels above, below and inside 0..1, master levels,
// colour multipliers other than 1, sample values at the truncation steps and
// positions between pixels.
TEST_F(PixelMapSampling, PlainVideoPixelsWriteWhatTheGeneralWayWrites) {
  const float levels[] = {1.0f, 0.5f, 0.999f, 1.7f, -0.25f, 0.0f, 0.33f, 2.0f};
  std::vector<Value> fixtures;
  for (int i = 0; i < 8; ++i) {
    // Three channels per fixture put the addresses at 1, 4, up to 22, which together fill the 24
    // channels compared below.
    Value f = Fixture(1 + i * 3, "0", "Art-Net", {{1, 1}});
    f.set("fix_level", Value(double(levels[i])));
    zelo::Array px = *f["pixels"].asArray();
    // The positions stay on the surface: x runs from 0.5 to 6.1 and y reaches at most 3.25.
    px[0].set("pix_x", Value(0.5 + i * 0.8));  // some between pixels
    px[0].set("pix_y", Value(double(i % 4) + (i % 3) * 0.25));
    f.set("pixels", Value(px));
    fixtures.push_back(f);
  }
  loadOne(fixtures);
  for (size_t i = 0; i < surface_.px.size(); ++i)
    surface_.px[i] = uint16_t(std::array<int, 6>{65535, 256, 255, 32896, 511, 40000}[i % 6] + int(i / 6) * 7);
  struct Case {
    float master;
    std::array<float, 3> colour;
  } cases[] = {{1, {1, 1, 1}}, {200 / 255.0f, {1, 1, 1}}, {1, {0.5f, 1, 0.75f}}, {0.3f, {0.9f, 0.1f, 1}}};
  for (const Case& c : cases) {
    zelo::PM().masterLevel.store(c.master);
    std::copy(c.colour.begin(), c.colour.end(), m_->sourceColour);
    // If loading had not marked these records, both passes would go the general way and the
    // comparison would prove nothing. The fixtures' pixel records lie two apart.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(record(i * 2).plainVideo) << i;
    // Both passes start from the same 77s, so a channel that only one of them leaves unwritten
    // shows up as a difference.
    std::fill_n(zelo::PixelMapUniverse("Art-Net.0")->dmx(), 512, uint8_t(77));
    sample();
    const std::vector<int> shortWay = out(0, 24);
    for (int i = 0; i < 8; ++i) record(i * 2).plainVideo = 0;
    std::fill_n(zelo::PixelMapUniverse("Art-Net.0")->dmx(), 512, uint8_t(77));
    sample();
    EXPECT_EQ(out(0, 24), shortWay) << c.master << " " << c.colour[0];
    // The mark is put back so that the next case starts on the short way again.
    for (int i = 0; i < 8; ++i) record(i * 2).plainVideo = 1;
  }
  // TearDown above does not reset the master level, so the test restores it here.
  zelo::PM().masterLevel.store(1);
}

}  // namespace
}  // namespace pmtest
