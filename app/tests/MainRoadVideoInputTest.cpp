// A live video input in the running program: ZeloPlayer started with
// "VideoInput241" naming the test-pattern device (the camera stand-in every
// machine has) and its "ShowSubstitute" on; "/zp/go/7" takes the demo's
// scene that puts live input 241 (255.241) on layer 1, and the show output
// read from this process shows the pattern's colour bars. Removing the
// device's presence file unplugs it: the output then shows the input's
// substitute picture, blue. On an X display the preference tab's row of
// the input previews the pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "platform/SharedTextures.h"

namespace {

using namespace mainroad;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The output's pixel at a fraction of its width and height.
Rgb At(const zelo::SharedTextureFrame& f, double x, double y) {
  const auto p = f.pixel(static_cast<int>(f.width * x), static_cast<int>(f.height * y));
  return {p[2], p[1], p[0]};
}

std::string Text(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The pattern's bars at 75 %: bar 0 white, bar 4 magenta, bar 6 blue (of 8).
bool ShowsBars(const zelo::SharedTextureFrame& f) {
  const Rgb white = At(f, 0.5 / 8, 0.4), magenta = At(f, 4.5 / 8, 0.4), blue = At(f, 6.5 / 8, 0.4);
  auto near = [](int v, int want) { return std::abs(v - want) <= 35; };
  return near(white.r, 191) && near(white.g, 191) && near(white.b, 191) && near(magenta.r, 191) &&
         magenta.g < 45 && near(magenta.b, 191) && blue.r < 45 && blue.g < 45 && near(blue.b, 191);
}

// The substitute: blue well away from its border, diagonals and texts.
bool ShowsSubstitute(const zelo::SharedTextureFrame& f) {
  const Rgb c = At(f, 0.5, 0.12);
  return c.b > 200 && c.r < 50 && c.g < 50;
}

std::string Where(const zelo::SharedTextureFrame& f) {
  return "white bar " + Text(At(f, 0.5 / 8, 0.4)) + ", magenta bar " + Text(At(f, 4.5 / 8, 0.4)) + ", blue bar " +
         Text(At(f, 6.5 / 8, 0.4)) + ", top middle " + Text(At(f, 0.5, 0.12));
}

class MainRoadVideoInput : public MainRoad {
 protected:
  void SetUp() override {
    MainRoad::SetUp();
    if (IsSkipped()) return;
    // The same demo, with its live-input scene.
    const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
    ASSERT_EQ(RunCommand({"python3", source + "/tools/make_demo_show.py", (work / "Demo").string(), "--camera"}), 0);
    presence_ = work.write("camera-present", "");
    prefs_ = work.write("launch-prefs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>VideoInput241</key>
  <dict>
    <key>SourceType</key><string>AVFoundation</string>
    <key>AVFoundationSource</key><string>Zelo Test Pattern:zelo-test-pattern-0</string>
    <key>ShowSubstitute</key><string>1</string>
  </dict>
</dict>
</plist>
)");
  }

  std::vector<std::string> env() const {
    return {"ZELO_PREFERENCES=" + prefs_.string(),
            "ZELO_TEST_PATTERN=size=640x360,fps=30,4k=0,present=" + presence_.string()};
  }

  // On an X display of its own: the preference tab's "Video Input 1" row
  // shows the camera set-up panel, whose Preview button opens the pop-over
  // with input 0's live picture; it shows the bars.
  void expectTheRowPreviewsTheBars(const std::vector<std::string>& programEnvironment);

  fs::path presence_, prefs_;
};

TEST_F(MainRoadVideoInput, TestPatternOnLayerOneThenTheSubstituteWhenUnplugged) {
  auto p = start({show().string()}, env());
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("gCameraSyncSource 0\n")) << p->log();
  EXPECT_TRUE(p->waitForLog("launch preferences '" + prefs_.string() + "': 1 set")) << p->log();
  Udp tx;
  const auto take = [&](uint8_t seq) {
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/7"));
  };
  auto bars = until(*p, take, ShowsBars);
  ASSERT_TRUE(bars) << "no frame from the output\n" << p->log();
  ASSERT_TRUE(ShowsBars(*bars)) << Where(*bars) << "\n" << p->log();

  fs::remove(presence_);
  EXPECT_TRUE(p->waitForLog("capture device 'Zelo Test Pattern' disconnected")) << p->log();
  auto substitute = until(*p, [](uint8_t) {}, ShowsSubstitute);
  ASSERT_TRUE(substitute) << "no frame from the output\n" << p->log();
  EXPECT_TRUE(ShowsSubstitute(*substitute)) << Where(*substitute) << "\n" << p->log();
  quitCleanly(*p);
}

// The same input on the stand-in capture card: "VideoInput241" names its
// second device ("SourceID" 1) in 720p50, in 8-bit YUV ("ColorFormat" 0) or
// 10-bit RGB (1, converted by the card's converter); the card's colour bars
// reach the output, and on an X display the row's preview shows them.
class MainRoadCaptureCardInput : public MainRoadVideoInput, public ::testing::WithParamInterface<const char*> {
 protected:
  fs::path cardPrefs() {
    return work.write("card-prefs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>VideoInput241</key>
  <dict>
    <key>SourceType</key><string>Blackmagic</string>
    <key>SourceID</key><string>1</string>
    <key>DeckLinkUID</key><string>0</string>
    <key>SourceFormat</key><string>hp50</string>
    <key>ColorFormat</key><string>)" + std::string(GetParam()) + R"(</string>
  </dict>
</dict>
</plist>
)");
  }
};

TEST_P(MainRoadCaptureCardInput, ShowsTheCardsBarsOnTheOutput) {
  const fs::path prefs = cardPrefs();
  auto p = start({show().string()}, {"ZELO_PREFERENCES=" + prefs.string(), "ZELO_CAPTURE_CARD=stand-in"});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("launch preferences '" + prefs.string() + "': 1 set")) << p->log();
  Udp tx;
  const auto take = [&](uint8_t seq) {
    if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/7"));
  };
  auto bars = until(*p, take, ShowsBars);
  ASSERT_TRUE(bars) << "no frame from the output\n" << p->log();
  ASSERT_TRUE(ShowsBars(*bars)) << Where(*bars) << "\n" << p->log();
  EXPECT_EQ(p->log().find("### Blackmagic input setup failed"), std::string::npos) << p->log();
  EXPECT_EQ(p->log().find("RGB10 conversion failed"), std::string::npos) << p->log();
  quitCleanly(*p);
}

INSTANTIATE_TEST_SUITE_P(ColourFormats, MainRoadCaptureCardInput, ::testing::Values("0", "1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "1" ? "TenBitRgb" : "EightBitYuv";
                         });

void MainRoadVideoInput::expectTheRowPreviewsTheBars(const std::vector<std::string>& programEnvironment) {
  ASSERT_TRUE(PlaceOutputWindowsBeside(home()));
  testkit::XServer x(kPrefsXScreen, kXStartLimit);
  if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
  std::vector<std::string> environment = programEnvironment;
  for (const std::string& e : XProgramEnvironment(x)) environment.push_back(e);
  Program p(home(), resources(), {show().string()}, environment);
  ASSERT_TRUE(p.started());
  testkit::XClient operatorAt(x.display());
  ASSERT_TRUE(operatorAt.ready()) << operatorAt.why();
  Udp tx;
  // Each step's time goes to the test's error output at once, so that a run
  // stopped by ctest's limit still says how far it came.
  const auto began = Clock::now();
  auto step = [&](const char* what) {
    std::fprintf(stderr, "%6.1f s: %s\n", std::chrono::duration<double>(Clock::now() - began).count(), what);
  };
  const std::optional<testkit::XWindow> main = ShowPreferenceTab(p, tx, operatorAt);
  step("preference tab shown");
  ASSERT_TRUE(main) << "no preference tab on the X display\n" << p.log();
  std::optional<testkit::XBox> row = FindPreferenceRow(operatorAt, *main, tx, "video input 1");
  step("row searched");
  ASSERT_TRUE(row) << "the search selected no row\n" << p.log();

  // The panel stands at the row's right end, 3 below its top; its Preview
  // button at (8, 150), 90 x 22, in it. The pop-over closes by itself after
  // a while: on a slow machine it is opened again. A click that opened
  // nothing may have come before the panel was drawn and selected another
  // row below: the row is searched for again before the next click.
  std::set<uint32_t> before;
  for (const testkit::XWindow& w : operatorAt.windows()) before.insert(w.id);
  auto previewAt = [&] {
    return std::pair{main->x + row->right - 360 + 8 + 45, main->y + row->top + 3 + 150 + 11};
  };
  std::optional<testkit::XWindow> popover;
  std::optional<testkit::XImage> picture;
  auto bars = [](const testkit::XImage& i) {
    auto at = [&](double fx, double fy) { return i.at(int(i.width * fx), int(i.height * fy)); };
    auto near = [](uint32_t c, int r, int g, int b) {
      return std::abs(int(c >> 16 & 0xFF) - r) <= 35 && std::abs(int(c >> 8 & 0xFF) - g) <= 35 &&
             std::abs(int(c & 0xFF) - b) <= 35;
    };
    return near(at(0.5 / 8, 0.4), 191, 191, 191) && near(at(4.5 / 8, 0.4), 191, 0, 191) &&
           near(at(6.5 / 8, 0.4), 0, 0, 191);
  };
  // The panel slides out of the row: the first click waits for it to settle.
  operatorAt.settledCapture(*main);
  std::string clicks;
  int clicked = 0;
  auto lastClick = Clock::now() - std::chrono::seconds(60);
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end && !(picture && bars(*picture))) {
    std::optional<testkit::XWindow> open;
    for (const testkit::XWindow& w : operatorAt.windows())
      if (!before.count(w.id) && w.width >= 300 && w.height >= 150) open = w;
    if (open) {
      popover = open;
      picture = operatorAt.capture(*popover);
    } else if (Clock::now() - lastClick > std::chrono::seconds(10)) {
      if (clicked > 0) {
        if (const auto again = FindPreferenceRow(operatorAt, *main, tx, "video input 1")) row = again;
        operatorAt.settledCapture(*main);
      }
      const auto [x, y] = previewAt();
      clicks += " (" + std::to_string(row->left) + ".." + std::to_string(row->right) + ", " +
                std::to_string(row->top) + ".." + std::to_string(row->bottom) + ") -> (" + std::to_string(x) + ", " +
                std::to_string(y) + ")";
      operatorAt.focus(*main);
      operatorAt.click(x, y);
      ++clicked;
      lastClick = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  step("pop-over looked for");
  ASSERT_TRUE(popover) << "no preview pop-over; row bands and clicks:" << clicks << "\n" << p.log();
  ASSERT_TRUE(picture);
  EXPECT_TRUE(bars(*picture)) << p.log();
  EXPECT_EQ(p.terminate(), 0) << p.log();
  step("ended");
}

// The card row previews the card's bars through the card input's screen
// preview, in 8-bit YUV and in 10-bit RGB.
TEST_P(MainRoadCaptureCardInput, OnAnXDisplayTheVideoInputRowPreviewsTheCardsBars) {
  expectTheRowPreviewsTheBars({"ZELO_PREFERENCES=" + cardPrefs().string(), "ZELO_CAPTURE_CARD=stand-in"});
}

// On an X display of its own: the preference tab's "Video Input 1" row
// shows the camera set-up panel, whose Preview button opens the pop-over
// with input 0's live picture, the pattern's bars.
TEST_F(MainRoadVideoInput, OnAnXDisplayTheVideoInputRowPreviewsThePattern) { expectTheRowPreviewsTheBars(env()); }

}  // namespace
