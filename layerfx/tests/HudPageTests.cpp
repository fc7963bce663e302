// The heads-up pages: the factory, the base's title and table helpers, and
// each page's grid read cell by cell for screens and stores of the test's
// own (fake screens, the real DMX input store, the real statistics block).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/AppServices.h"
#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "layerfx/HudPages.h"
#include "media/PlayerStatistics.h"
#include "outputs/screens/HudScreen.h"
#include "render/tests/RenderTestSupport.h"

namespace {

using zelo::HudSize;
using zelo::OutputHUDStats;
using zelo::ScreenStatus;

// One object serves as both the output screen and the source of screen facts. The rendering half
// is stubbed out, and most of the other half returns the plain members below, so a test changes
// what a page reads by assigning a member between two renders.
struct FakeScreen : ::ZeloOutputScreen, zelo::ZeloHudScreenInfo {
  bool isUpdating() override { return true; }
  void beginOutput(ZeloRenderingPass*) override {}
  void endOutput(mglContextProgress*) override {}
  mglContext* mgl_context() override { return nullptr; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return nullptr; }
  bool screenIsTearingDown() override { return false; }

  std::string mixName() const override { return name; }
  int32_t mixScreenIndex() const override { return display; }
  HudSize mixSize() const override { return mix; }
  int32_t mixIndex() const override { return index; }
  HudSize bounds() const override { return size; }
  int32_t fitMode() const override { return fit; }
  int32_t screenType() const override { return type; }
  bool isNDI() const override { return ndi; }
  HudSize screenActualOutputSize() const override { return actual; }
  double deckLinkOutputRefresh() const override { return cardRate; }
  double ndiOutputRefresh() const override { return ndiRate; }
  bool isSyncScreen() const override { return syncChosen; }
  bool sync_screen() const override { return syncSetting; }
  bool decklinkOutputActive() const override { return cardActive; }
  bool isBmdGenlockMaster() const override { return genlockMaster; }
  bool isBmdGenlockAttemptLockToMaster() const override { return attempt; }
  bool isBmdGenlockRateCompatible() const override { return true; }
  bool isBmdGenlockActivelyLocked() const override { return false; }
  bool isBmdHardwareReferenceLocked() const override { return true; }
  std::optional<ScreenStatus> screenStatus() const override { return status; }
  OutputHUDStats outputHUDStats() const override { return stats; }
  zelo::OutputTimingHUDStats outputTimingHUDStats() const override { return timing; }

  std::string name = "Main";
  int display = 1, index = 2, fit = 0, type = 0;
  // The actual output size differs from the mix and the bounds on purpose: a page that shows 1280
  // x 720 can only have read the actual size.
  HudSize mix{1920, 1080}, size{1920, 1080}, actual{1280, 720};
  bool ndi = false, syncChosen = false, syncSetting = false, cardActive = false, genlockMaster = false,
       attempt = false;
  double cardRate = 50, ndiRate = 25;
  // Filled by default, so the tests can write through status-> without checking it first.
  std::optional<ScreenStatus> status = ScreenStatus{};
  OutputHUDStats stats;
  zelo::OutputTimingHUDStats timing;
};

// The characters of a row (7 bits: bit 7 of a cell is the colour's).
std::string Row(const ZeloTextBuffer& t, int row) {
  std::string s;
  const uint16_t* cells = t.contents();
  // An absent grid or a row outside it gives an empty string, so a wrong row fails the comparison
  // instead of reading past the cells.
  if (!cells || row < 0 || uint32_t(row) >= t.bounds[1]) return s;
  for (uint32_t c = 0; c < t.bounds[0]; ++c) {
    const char ch = char(cells[size_t(row) * t.bounds[0] + c] & 0x7F);
    // Cells never written hold 0 and become spaces. That keeps string positions equal to grid
    // columns, which the substr and find checks rely on.
    s += ch ? ch : ' ';
  }
  return s;
}

// Keeps bits 7 to 15, the part of a cell that Row masks away. Nothing is checked here: the column
// and row must lie inside a grid that has contents.
uint16_t ColourAt(const ZeloTextBuffer& t, int column, int row) {
  return uint16_t(t.contents()[size_t(row) * t.bounds[0] + size_t(column)] & 0xFF80);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

class HudPages : public rendertest::RenderTest {
 protected:
  // The service hooks are shared by the whole process, so what one test replaces must be put back
  // before the next one runs.
  void TearDown() override { zelo::CurrentHudServices() = zelo::DefaultHudServices(); }

  // A page of the factory on the screen, rendered once.
  std::unique_ptr<ZeloHud> page(int number, int variant = 0) {
    // A number without a page gives null, which is handed back unrendered for the caller to check.
    std::unique_ptr<ZeloHud> p = MakeHudPage(number);
    if (p) render(*p, variant);
    return p;
  }
  // The frame stays 1 unless given, so repeated calls count as the same frame to a page that ages
  // its cells by frame. The page keeps a bare pointer to the fixture's screen, which outlives the
  // pages made inside a test body.
  void render(ZeloHud& p, int variant = 0, uint64_t frame = 1) {
    p.screen = &screen;
    p.subPage = variant;
    p.frameTime = frame;
    // No rendering pass is needed because the tests look only at the text grid the page fills.
    p.Render(nullptr);
  }
  FakeScreen screen;
};

TEST_F(HudPages, TheFactoryMakesTheNumberedPages) {
  EXPECT_TRUE(dynamic_cast<TnScreenStatusHUD*>(MakeHudPage(1).get()));
  EXPECT_TRUE(dynamic_cast<TnFPSHUD*>(MakeHudPage(2).get()));
  EXPECT_TRUE(dynamic_cast<TnVersionHUD*>(MakeHudPage(3).get()));
  EXPECT_TRUE(dynamic_cast<TnOutputTimingHUD*>(MakeHudPage(4).get()));
  EXPECT_TRUE(dynamic_cast<TnDmxHUD*>(MakeHudPage(7).get()));
  EXPECT_TRUE(dynamic_cast<TnActivityHUD*>(MakeHudPage(11).get()));
  for (int n : {-1, 0, 5, 6, 8, 9, 10, 12}) EXPECT_FALSE(MakeHudPage(n)) << n;
  TnLightCamHUD lights;
  EXPECT_EQ(lights.title(), "Lights/Master/Shutter/Keystone");
}

TEST_F(HudPages, TheVersionPageShowsTheNamesAndTheBuild) {
  // The hooks must be replaced before page(), which renders at once.
  zelo::CurrentHudServices().computerName = [] { return std::string("stage-left"); };
  zelo::CurrentHudServices().serverAlias = [] { return std::string("Main"); };
  auto p = page(3);
  const ZeloTextBuffer& g = *p->textBuffer();
  EXPECT_NE(Row(g, 0).find("Version Information"), std::string::npos);
  EXPECT_TRUE(StartsWith(Row(g, 2), " OS Share Name: stage-left "));
  EXPECT_TRUE(StartsWith(Row(g, 3), " User Defined Name: Main "));
  // The build rows are compared with what the build functions return, so the test holds for any
  // build. The space at the end of each expected text proves that the value stops there.
  EXPECT_TRUE(StartsWith(Row(g, 5), " revision: r" + zelo::BuildRevisionString() + " "));
  EXPECT_TRUE(StartsWith(Row(g, 6), "    built: " + zelo::BuildDateString() + " "));
  EXPECT_TRUE(StartsWith(Row(g, 7), "       by: " + zelo::BuildUserString() + " "));
  const std::string version = static_cast<TnVersionHUD*>(p.get())->VersionText();
  EXPECT_TRUE(StartsWith(version, "Zelo v5 r")) << version;
  EXPECT_LE(version.size(), 19u);
}

// A page that draws its bitmap-font text into a list.
struct TablePage : TnHUDWnd {
  // Catches what the base's table helpers would draw, with its position, so that both can be
  // checked without a font.
  void DrawString(int x, int y, const char* text) override { drawn.push_back({x, y, text}); }
  struct Text {
    int x, y;
    std::string text;
  };
  std::vector<Text> drawn;
  void setTitle(const std::string& t) { title_ = t; }
  void setStep(int s) { layerStep_ = s; }
  void grid(uint32_t c, uint32_t r) { EnsureTextBuffer(c, r); }
};

TEST_F(HudPages, TitlesCentreAndTableRowsNumberTheirLayers) {
  auto status = page(1);
  const auto grid = status->textBuffer();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->bounds[0], 64u);
  // The title has 17 characters: (64 - 17) / 2 = 23.5, cut to column 23.
  EXPECT_EQ(Row(*grid, 0).find("Output Statistics"), 23u);

  TablePage t;
  // A title longer than the 10 columns starts at column 0 and loses its end, rather than starting
  // left of the grid.
  t.grid(10, 2);
  t.setTitle("A title wider than the grid");
  t.DrawTitle();
  EXPECT_EQ(Row(*t.textBuffer(), 0), "A title wi");

  // Step 1 with six layers a page begins at 1 x 6 + 1 = 7. The numbers stand 9 columns apart from
  // column 19, so layer 10, at k = 3, starts at 46.
  t.setStep(1);
  const std::string header = t.FormatLayerHeaderRow(6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(header.substr(19 + 9 * k, std::to_string(7 + k).size()), std::to_string(7 + k));
  EXPECT_EQ(header.substr(13, 6), "LAYER ");
  const int addresses[] = {0, 61, 7};
  const int universes[] = {1, 2, -1};
  // Addresses count from 0 and are shown from 1, so 61 reads as 062, while universes are shown as
  // they are. Cells start at columns 13, 22 and 31, which is why the search for a third U below
  // begins at 31.
  const std::string row = t.FormatUniverseAddressRow(addresses, 0, 3, universes);
  EXPECT_TRUE(StartsWith(row, "UNIV.ADDR    U1.001   U2.062   "));
  EXPECT_EQ(row.find('U', 31), std::string::npos);  // a negative universe stays blank

  // A value whose bytes lie past its record draws "N/A".
  HudParamDesc d = LayerEffectParamTable()[28];  // "fram", byte 83
  // The table is indexed by position. Should its order change, this stops the test before the byte
  // offset below is used for another parameter.
  ASSERT_STREQ(d.name, "fram");
  // Byte 83 is the last of 84. Telling the helper that the record has only 83 bytes puts the value
  // just outside it, and 0 is returned along with the text.
  std::vector<uint8_t> record(84, 0);
  record[83] = 42;
  EXPECT_EQ(t.DrawParamValue(record.data(), 84, d, 72, 0), 42);
  EXPECT_EQ(t.drawn.back().text, "042     ");
  EXPECT_EQ(t.drawn.back().x, 72 + 97);
  EXPECT_EQ(t.DrawParamValue(record.data(), 83, d, 0, 0), 0);
  EXPECT_EQ(t.drawn.back().text, "  N/A");
  // The 8-bit cell steps 2 a layer and stays inside its 8 characters.
  t.DrawValue3(7, 0, 0, 1);
  // Layer 1 is indented by 2 x 1 spaces. Layer 5 would need 10, but three digits in 8 characters
  // leave room for only 5.
  EXPECT_EQ(t.drawn.back().text, "  007   ");
  t.DrawValue3(7, 0, 0, 5);
  EXPECT_EQ(t.drawn.back().text, "     007");
  HudParamDesc wide = LayerParamTableA()[1];  // "red", 16-bit at 1
  // The high byte comes first: 0x12, 0x34 is 0x1234, or 4660 in decimal. With a length of 2 only
  // the first half lies inside the record, and a half value is not shown.
  record[1] = 0x12, record[2] = 0x34;
  EXPECT_EQ(t.DrawParamValue(record.data(), 3, wide, 0, 0), 0x1234);
  EXPECT_EQ(t.DrawParamValue(record.data(), 2, wide, 0, 0), 0);
  t.drawn.clear();
  // Labels count channels from 1, so offset 1 is shown as 02, and the plus sign marks a value of
  // two bytes. The next one therefore follows at 04. FormatChannelRow takes the same numbering
  // from 1: channel 2 reads record[1] and record[2].
  t.DrawParamLabels(LayerParamTableA().subspan(0, 3), 1, false, 0);
  ASSERT_EQ(t.drawn.size(), 3u);
  EXPECT_EQ(t.drawn[1].text, "02+ red");
  EXPECT_EQ(t.drawn[2].text, "04+ green");
  EXPECT_EQ(TnHUDWnd::FormatChannelRow("bright", record, 2, true), "02+ bright04660 ");
}

TEST_F(HudPages, OutputStatisticsOfFakeScreens) {
  // The page splits this name: the part before the marker goes on row 2 and the marker on row 3.
  screen.name = "Main - NO DMX Master";
  screen.display = 1;
  // A rate that is not a number must come out as zeros, both as the rate and as the period worked
  // out from it.
  screen.status->refresh_freq = std::numeric_limits<double>::quiet_NaN();
  auto p = page(1);
  // This reference stays good through the later renders because the page keeps its grid while the
  // size is unchanged.
  const ZeloTextBuffer& g = *p->textBuffer();
  EXPECT_TRUE(StartsWith(Row(g, 2), "  Main Display:1 "));
  EXPECT_TRUE(StartsWith(Row(g, 3), "   - NO DMX Master"));
  EXPECT_TRUE(StartsWith(Row(g, 4), "  Mix size: 1920 x 1080 Fit: center"));
  EXPECT_TRUE(StartsWith(Row(g, 5), "  Format: 1920 x 1080 @ 0.00Hz (0.000mS)"));
  EXPECT_TRUE(StartsWith(Row(g, 6), "  Output: -- FPS"));
  EXPECT_TRUE(StartsWith(Row(g, 7), "  Phase:("));

  screen.name = "Side";
  screen.fit = 2;
  screen.syncSetting = true;
  screen.status->refresh_freq = 50;
  screen.stats.counterValid = 1;
  screen.stats.counter = 49;
  screen.stats.secondCounterValid = 1;
  screen.stats.secondCounter = 25;
  screen.stats.label = " NDI Send";
  // A valid second counter takes row 7 for itself and pushes the phase down to row 8. The period
  // is 1000 / 50 = 20 mS, and the star comes with the sync setting.
  render(*p);
  EXPECT_TRUE(StartsWith(Row(g, 3), "   "));
  EXPECT_EQ(Row(g, 3).find_first_not_of(' '), std::string::npos);  // the marker went with the name
  EXPECT_TRUE(StartsWith(Row(g, 4), "  Mix size: 1920 x 1080 Fit: overscan"));
  EXPECT_TRUE(StartsWith(Row(g, 5), "* Format: 1920 x 1080 @ 50.00Hz (20.000mS)"));
  EXPECT_TRUE(StartsWith(Row(g, 6), "  Output: 49 FPS"));
  EXPECT_TRUE(StartsWith(Row(g, 7), " NDI Send: 25 FPS"));
  EXPECT_TRUE(StartsWith(Row(g, 8), "  Phase:("));

  screen.type = 1;
  screen.cardActive = true;
  screen.attempt = true;
  screen.stats = {};
  // With type 1 and an active card the format row changes from the bounds to the actual output
  // size, and the genlock rows follow. Their answers come from the fake: not the master,
  // attempting a lock, not locked.
  render(*p);
  EXPECT_TRUE(StartsWith(Row(g, 5), "* Format: 1280 x 720 @ 50.00Hz (20.000mS)"));
  EXPECT_TRUE(StartsWith(Row(g, 8), "  Host Device is BMD Genlock Master: NO "));
  EXPECT_TRUE(StartsWith(Row(g, 13), "  Output will attempt lock to BMD Genlock Master: YES"));
  EXPECT_TRUE(StartsWith(Row(g, 15), "  Output frame-aligned to BMD Genlock Master: NO "));

  // Without a screen nothing is written.
  auto none = MakeHudPage(1);
  none->Render(nullptr);
  EXPECT_EQ(Row(*none->textBuffer(), 2).find_first_not_of(' '), std::string::npos);
}

TEST_F(HudPages, PerformanceRowsFollowTimeAndTheSecondaryPath) {
  // Static, so that lambdas without captures can read them; assigning them later changes what the
  // next render sees.
  static int64_t base = 0;
  static bool valid = false;
  zelo::CurrentHudServices().networkTime = [] {
    zelo::HudNetworkTime t;
    t.valid = valid;
    t.timeBase = base;
    t.masterAddress = 0x0A000002;
    return t;
  };
  // 12.5 s on this clock less the time base of 2.5 s set further down gives the 10.000 shown. The
  // master's address has its first octet in the high byte, so 0x0A000002 is 10.0.0.2.
  zelo::CurrentHudServices().frameTimeNs = [] { return uint64_t(12'500'000'000); };
  zelo::media::PlayerStatsBlock& stats = zelo::media::GetPlayerStats();
  stats.framesRendered = 59;
  // Timings are in microseconds and shown in milliseconds with one decimal: 12345 becomes 12.3.
  stats.renderTiming[0] = 1000;
  stats.renderTiming[1] = 12345;
  stats.renderTiming[2] = 20000;
  // The statistics block is shared by the process, so the slot is kept here and written back at
  // the end.
  const zelo::media::DecodeStatistics savedSlot = stats.slots[0];
  // The high and low bytes are shown apart, 0x02 and 0x03 as 002.003. The missing sample colours
  // this row, while the row after it stays white.
  stats.slots[0].mediaNumber = 0x0203;
  stats.slots[0].missingSample = 1;

  auto p = page(2, 1);
  // A new size makes a new grid: the page's current one.
  std::shared_ptr<ZeloTextBuffer> grid = p->textBuffer();
  // g goes on naming this first grid after the page has moved to a larger one; the shared pointer
  // above keeps it alive until then.
  ZeloTextBuffer* g0 = grid.get();
  auto& g = *g0;
  EXPECT_EQ(g.bounds[0], 48u);
  EXPECT_EQ(g.bounds[1], 20u);  // three layers, no time
  EXPECT_EQ(g.position, 2);
  EXPECT_NE(Row(g, 0).find("Performance"), std::string::npos);
  EXPECT_TRUE(StartsWith(Row(g, 2), " GS Render Rate Source: DisplayLink"));
  EXPECT_EQ(Row(g, 5).substr(12, 3), "059");
  EXPECT_EQ(Row(g, 5).substr(17, 4), "01.0");
  EXPECT_EQ(Row(g, 5).substr(23, 4), "12.3");
  // The layer table slides down as optional rows appear above it, so its heading is searched for:
  // row 11 at first, 12 with the second counter, 13 with the network time as well.
  auto headerRow = [&] {
    for (uint32_t r = 0; r < g.bounds[1]; ++r)
      if (Row(g, int(r)).find(" L  Media") != std::string::npos) return int(r);
    return -1;
  };
  EXPECT_EQ(headerRow(), 11);
  EXPECT_TRUE(StartsWith(Row(g, 12), "  1 002.003"));
  EXPECT_EQ(ColourAt(g, 3, 12), ZeloTextBuffer::colourFor(1, 0.63f, 0));
  EXPECT_EQ(ColourAt(g, 3, 13), kHudWhite);

  screen.stats.secondCounterValid = 1;
  screen.stats.label = " NDI Send";
  render(*p, 1);
  EXPECT_EQ(headerRow(), 12);

  valid = true;
  base = 2'500'000'000;
  render(*p, 1);
  const std::shared_ptr<ZeloTextBuffer> wider = p->textBuffer();
  // Only the time row changes the grid's size, from 20 to 21 rows, and a changed size replaces the
  // grid instead of resizing it.
  ASSERT_NE(wider, grid);  // the grid a window may still draw stays as it was
  EXPECT_EQ(g.bounds[1], 20u);
  EXPECT_EQ(wider->bounds[1], 21u);
  EXPECT_TRUE(StartsWith(Row(*wider, 7), "  Zelo Time (10.0.0.2): 10.000"));
  EXPECT_TRUE(StartsWith(Row(*wider, 13), "  L  Media"));
  stats.slots[0] = savedSlot;
}

TEST_F(HudPages, TheTimingWindowKeepsItsAveragesWithoutNewFrames) {
  static uint64_t now = 1'000'000'000;
  zelo::CurrentHudServices().nowNs = [] { return now; };
  // The sums belong to the class and not to a page, so frames counted by an earlier test would
  // otherwise enter these averages.
  TnOutputTimingHUD::ResetAccumulators();
  screen.index = 3;
  screen.status->refresh_freq = 50;
  screen.timing.valid = true;
  screen.timing.frameNumber = 1;
  screen.timing.renderDuration = 4'000'000;
  auto p = page(4);
  const ZeloTextBuffer& g = *p->textBuffer();
  auto renderRow = [&] {
    for (uint32_t r = 0; r < g.bounds[1]; ++r)
      if (StartsWith(Row(g, int(r)), " Render Avg:")) return Row(g, int(r));
    return std::string();
  };
  // The first frame is taken in, but no window has ended yet, so the average still reads zero.
  EXPECT_TRUE(StartsWith(renderRow(), " Render Avg:0.000mS"));
  screen.timing.frameNumber = 2;
  screen.timing.renderDuration = 2'000'000;
  // 600 ms later the window ends with two frames, 4 and 2 ms: the average is 3 and the maximum 4.
  now += 600'000'000;
  render(*p);
  EXPECT_TRUE(StartsWith(renderRow(), " Render Avg:3.000mS  Recent Max:4.000mS")) << renderRow();
  now += 600'000'000;  // a window without a new frame
  render(*p);
  EXPECT_TRUE(StartsWith(renderRow(), " Render Avg:3.000mS  Recent Max:4.000mS")) << renderRow();
  EXPECT_TRUE(StartsWith(Row(g, 3), " Type: DisplayLink  Display:1  Sync Group:0"));
  EXPECT_TRUE(StartsWith(Row(g, 4), " Target: 1920 x 1080 @ 50.00Hz  20.000mS"));

  p->screen = nullptr;
  // Unlike the statistics page, this one says that there is no screen, and it also clears the rows
  // left from the last render.
  p->Render(nullptr);
  EXPECT_TRUE(StartsWith(Row(g, 2), " No output screen"));
  EXPECT_EQ(Row(g, 3).find_first_not_of(' '), std::string::npos);
}

TEST_F(HudPages, TheActivityLineShowsTimecodeFramesAtTheCodesRate) {
  static TimecodeInputRecord record;
  zelo::CurrentHudServices().timecode = [] { return record; };
  zelo::CurrentHudServices().frameTimeNs = [] { return uint64_t(0); };
  // This is 1 h 2 min 3.5 s. Half a second at 30 frames counted is frame 15, although the code
  // stands for a drop-frame rate slightly below 30.
  record.time = (3600 + 2 * 60 + 3) * 1'000'000'000ull + 500'000'000;
  record.rateCode = 158;
  record.flags = 0x80;
  auto p = page(11, 2);
  const ZeloTextBuffer& g = *p->textBuffer();
  EXPECT_EQ(g.bounds[0], 24u);
  EXPECT_EQ(g.position, 5);
  EXPECT_EQ(Row(g, 0).substr(1, 16), "01:02:03:15 29DF");
  EXPECT_EQ(ColourAt(g, 1, 0), ZeloTextBuffer::colourFor(1, 0.2f, 0.2f));
  EXPECT_EQ(Row(g, 0).substr(19, 4), " 0dB");
  EXPECT_EQ(Row(g, 0)[0], '#');  // sweep column 0 while the flag is set
  record.flags = 0;
  record.live = 1;
  // The fractions sit on frame edges. 0.96 x 25 is exactly 24. 33333333 ns is a hair under one
  // frame at 30 and still shows 01, yet a hair under a full second stays on the last frame, 23 or
  // 29, and never reaches the frame count itself.
  const struct {
    uint8_t code;
    uint64_t fraction;  // ns into the second
    const char* shown;
  } cases[] = {{25, 960'000'000, ":24 25 "}, {24, 999'999'999, ":23 24 "}, {23, 500'000'000, ":12 23"},
               {30, 33'333'333, ":01 30NDF"}, {159, 999'999'999, ":29 30DF"}};
  for (const auto& c : cases) {
    record.rateCode = c.code;
    record.time = 7'000'000'000ull + c.fraction;
    render(*p, 2);
    EXPECT_EQ(Row(g, 0).substr(9, std::string(c.shown).size()), c.shown) << int(c.code);
  }
  EXPECT_EQ(ColourAt(g, 1, 0), ZeloTextBuffer::colourFor(0, 1, 0.5f));
  EXPECT_NE(Row(g, 0)[0], '#');
}

class HudDmxPage : public HudPages {
 protected:
  static constexpr int kBase = 300;
  void SetUp() override {
    HudPages::SetUp();
    zelo::SetDmxInputProtocol(0);
    zelo::SetDmxBaseUniverse(kBase);
  }
  // Short channel lists are padded with zeros to a full universe of 512. The sender's address has
  // its first octet in the low byte, so 0x0100007F shows as 127.0.0.1.
  void send(int universe, std::vector<uint8_t> channels, uint64_t at) {
    channels.resize(512, 0);
    const auto packet = controltest::ArtDmx(universe, channels);
    ASSERT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), 0x0100007F, at));
  }
};

TEST_F(HudDmxPage, ShowsTheSlotsUniverseWithChangesFading) {
  zelo::DmxInputUniverse(kBase + 1, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);
  send(kBase + 1, {10}, HostTimeNs());
  auto p = page(7, 1);  // "show_hud" 72 or 73
  const ZeloTextBuffer& g = *p->textBuffer();
  EXPECT_EQ(g.bounds[0], 68u);
  EXPECT_TRUE(StartsWith(Row(g, 0), "Control Universe 301 (300+1) - Source: 127.0.0.1"));
  EXPECT_TRUE(StartsWith(Row(g, 2), "ADDR   1   2"));
  EXPECT_TRUE(StartsWith(Row(g, 3), " 001 010 000"));
  // Sixteen channels a row from row 3: row 34 begins at 31 x 16 + 1 = 497. Each value takes 4
  // columns after the address, so channel 1 is tested at column 5 and channel 2 at column 9.
  EXPECT_TRUE(StartsWith(Row(g, 34), " 497 000"));
  EXPECT_EQ(ColourAt(g, 5, 3), 0xBE80);  // new: risen from nothing
  EXPECT_EQ(ColourAt(g, 9, 3), 0xDB00);
  // A change first seen in frame 1 keeps its colour through frame 30 and loses it in 31. The
  // second change, seen in 32, likewise lasts through 61.
  for (uint64_t f = 2; f <= 30; ++f) render(*p, 1, f);
  EXPECT_EQ(ColourAt(g, 5, 3), 0xBE80);
  render(*p, 1, 31);
  EXPECT_EQ(ColourAt(g, 5, 3), 0xDB00);

  send(kBase + 1, {20}, HostTimeNs());
  render(*p, 1, 32);
  EXPECT_EQ(ColourAt(g, 5, 3), 0xBE80);
  for (uint64_t f = 33; f <= 61; ++f) render(*p, 1, f);
  EXPECT_EQ(ColourAt(g, 5, 3), 0xBE80);
  render(*p, 1, 62);
  EXPECT_EQ(ColourAt(g, 5, 3), 0xDB00);
  render(*p, 1, 62);  // the same frame again ages nothing
  send(kBase + 1, {5}, HostTimeNs());
  render(*p, 1, 63);
  // A fall from 20 to 5 has a colour of its own, different from that of a rise.
  EXPECT_EQ(ColourAt(g, 5, 3), 0x1F80);
  EXPECT_TRUE(StartsWith(Row(g, 3), " 001 005"));

  render(*p, 4, 64);  // "show_hud" 78: no slot
  EXPECT_EQ(Row(g, 0).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(Row(g, 3).find_first_not_of(' '), std::string::npos);
}

TEST_F(HudDmxPage, OldDataShowsNoControlData) {
  zelo::DmxInputUniverse(kBase, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);
  send(kBase, {1, 2, 3}, HostTimeNs() - 5'000'000'000ull - 1'000'000);
  auto p = page(7, 0);
  const ZeloTextBuffer& g = *p->textBuffer();
  EXPECT_TRUE(StartsWith(Row(g, 0), "Control Universe 300 (300+0) - Source: 0.0.0.0"));
  for (int r = 3; r <= 34; ++r) {
    EXPECT_EQ(Row(g, r).substr(4, 16), " No Control Data") << r;
    EXPECT_EQ(ColourAt(g, 6, r), 0xA000);
  }
}

}  // namespace
