// The window-side start-up: its order, the values it seeds and corrects, the
// process identity, the window placement and the DMX-to-OSC configuration.
#include <QGuiApplication>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/AppServices.h"
#include "app/Dmx2OscConfig.h"
#include "app/tests/ControllerFixture.h"
#include "core/Json.h"
#include "core/LogFolders.h"

namespace {

using namespace zelo;
using apptest::CaptureStdout;
using apptest::Count;

class WindowStartupTest : public apptest::ControllerFixture {};

std::set<std::string> MixKeys() {
  std::set<std::string> keys;
  const Value mixes = GetPrefObject("mixes");
  if (const Dictionary* d = mixes.asDictionary())
    for (const auto& [k, v] : *d) keys.insert(k);
  return keys;
}

TEST_F(WindowStartupTest, StepsRunInOrderAndNothingDrawsBeforeTheDisplayObject) {
  for (const char* step : {"saveDeviceSourcesAsync", "refreshAVFoundationInputs", "startDeviceMonitor"}) {
    std::function<void()> record = [this, step] { calls.push_back(step); };
    if (std::string(step) == "saveDeviceSourcesAsync") hooks.saveDeviceSourcesAsync = record;
    if (std::string(step) == "refreshAVFoundationInputs") hooks.refreshAVFoundationInputs = record;
    if (std::string(step) == "startDeviceMonitor") hooks.startDeviceMonitor = record;
  }
  applyHooks();
  CaptureStdout out;
  controller.startUp();
  const std::string log = out.take();
  const size_t cores = log.find("System has ");
  const size_t uuid = log.find("Process UUID is ");
  ASSERT_NE(cores, std::string::npos) << log;
  ASSERT_NE(uuid, std::string::npos) << log;
  EXPECT_LT(cores, uuid);
  // The render thread waits from the start; its first frame source comes
  // only after the display object exists.
  const auto at = [&](const std::string& what) { return std::find(calls.begin(), calls.end(), what); };
  ASSERT_TRUE(called("startRenderThread") && called("constructDisplayObject") &&
              called("installDisplayLinkCallback"));
  EXPECT_LT(at("startRenderThread"), at("constructDisplayObject"));
  EXPECT_LT(at("constructDisplayObject"), at("installDisplayLinkCallback"));
  EXPECT_TRUE(called("configureMixes"));
  // The camera list is saved (queued) before the inputs re-apply their
  // cameras and the device monitor takes its first inventory.
  ASSERT_TRUE(called("saveDeviceSourcesAsync") && called("refreshAVFoundationInputs") && called("startDeviceMonitor"));
  EXPECT_LT(at("saveDeviceSourcesAsync"), at("refreshAVFoundationInputs"));
  EXPECT_LT(at("refreshAVFoundationInputs"), at("startDeviceMonitor"));
  // The relaunch command is an argument vector, never a shell text.
  const std::vector<std::string>& argv = controller.relaunchCommand();
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], GetResourcePath() + "/relauncher");
  EXPECT_EQ((std::vector<std::string>{argv[1], argv[2], argv[3], argv[4]}),
            (std::vector<std::string>{"-d", "5", "-p", GetBundlePath()}));
  EXPECT_EQ(defaults.stringValue("last_launch_path"), GetBundlePath());
}

TEST_F(WindowStartupTest, SeedMixesFollowTheWantedOutputs) {
  struct Case {
    int networkVideo;
    const char* card;  // nullptr: no user default
    bool has003, has004;
  } cases[] = {
      {0, nullptr, false, false},
      {1, nullptr, true, false},
      {0, "DeckLink Mini Monitor", false, true},
      {0, "None (disabled)", false, false},
  };
  for (const Case& c : cases) {
    UserDefaults d(home.home() / ("defaults" + std::to_string(&c - cases) + ".plist"));
    d.set("ndi_output_enable", Value(c.networkVideo));
    if (c.card) d.set("blackmagic_output_device", Value(c.card));
    PrefStore store;
    store.setUserDefaults(&d);
    SetPrefsProvider(&store);
    AppController other(store);
    other.startUp();
    std::set<std::string> want = {"000", "001", "002", "030", "031", "032", "033", "042"};
    if (c.has003) want.insert("003");
    if (c.has004) want.insert("004");
    EXPECT_EQ(MixKeys(), want) << c.networkVideo << " " << (c.card ? c.card : "-");
    SetPrefsProvider(&prefs);
  }
}

// The seeded card mix takes the device and mode of the machine settings,
// and the mode's size from the card's output list (480 x 270 when the list
// does not hold it).
TEST_F(WindowStartupTest, TheSeededCardMixTakesTheChosenDeviceAndMode) {
  for (const char* mode : {"Hp25", "Hp60"}) {
    UserDefaults d(home.home() / (std::string("card-") + mode + ".plist"));
    d.set("blackmagic_output_device", Value("Card (1)"));
    d.set("blackmagic_output_uid", Value("6504349958208716801"));
    d.set("blackmagic_output_mode", Value(mode));
    PrefStore store;
    store.setUserDefaults(&d);
    SetPrefsProvider(&store);
    AppController other(store);
    AppHooks hooks;
    hooks.decklinkOutputInterfaces = [] {
      return Value::array({Value::dictionary(
          {{"device_name", "Card (1)"},
           {"display_modes", Value::array({Value::dictionary({{"mode", "Hp25"},
                                                               {"deckLinkWidth", 1920},
                                                               {"deckLinkHeight", 1080}}),
                                           Value(7)})}})});
    };
    other.setHooks(hooks);
    other.startUp();
    const Value card = GetPrefObject("mixes")["004"];
    EXPECT_EQ(card["decklink_uid"].stringValue(), "6504349958208716801");
    EXPECT_EQ(card["decklink_format"].stringValue(), mode);
    EXPECT_EQ(card["rect"].stringValue(), std::string(mode) == "Hp25" ? "1920,0,1920,1080" : "1920,0,480,270");
    SetPrefsProvider(&prefs);
  }
}

TEST_F(WindowStartupTest, StartUpCorrectsProductAndFrameDivision) {
  struct Case {
    int storedProfile;
    int wantProfile;
  } cases[] = {{15, 19}, {16, 16}, {0, 19}};
  for (const Case& c : cases) {
    PrefStore store;
    UserDefaults d(home.home() / ("p" + std::to_string(c.storedProfile) + ".plist"));
    store.setUserDefaults(&d);
    SetPrefsProvider(&store);
    SetIntPref("DMX_Profile", c.storedProfile);
    SetIntPref("position_scale", 500);  // out of range
    AppController other(store);
    other.startUp();
    EXPECT_EQ(GetIntPref("DMX_Profile"), c.wantProfile);
    // No "frame_div" user default: seeded 0, which its range allows, then
    // the division step replaces it by 2.
    EXPECT_EQ(GetIntPref("frame_div"), 2);
    EXPECT_DOUBLE_EQ(GetFloatPref("position_scale"), 1.0);
    EXPECT_EQ(GetPrefString("osc_heartbeat_dest"), "127.0.0.1:8001");
    EXPECT_TRUE(GetPrefObject("media_index").isDictionary());
    SetPrefsProvider(&prefs);
  }
  // A stored division in range is kept and reaches the render core.
  defaults.set("frame_div", Value(1));
  controller.startUp();
  EXPECT_EQ(GetIntPref("frame_div"), 1);
  EXPECT_TRUE(called("frameDivision 1"));
}

TEST_F(WindowStartupTest, GenerationAndProcessIdentitySurviveBadDefaults) {
  defaults.set("pref_updates", Value(0));
  defaults.set("process_uuid", Value("not-a-uuid"));
  defaults.set("decklinkHistory",
               Value::array({Value::dictionary({{"name", "card"}, {"online", "1"}}), Value(7)}));
  controller.startUp();
  const int generation = GetPrefsGeneration() & 0x3F;
  EXPECT_GE(generation, 1);
  EXPECT_LE(generation, 62);
  const std::string made = defaults.stringValue("process_uuid");
  EXPECT_EQ(made, controller.processUuidText());
  EXPECT_EQ(made.size(), 36u);
  // The history keeps its card records, each offline; other entries go.
  const Array cards = defaults.arrayValue("decklinkHistory");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["online"].stringValue(), "0");
  EXPECT_EQ(cards[0]["name"].stringValue(), "card");
  // The next launch reads the same identity from the saved defaults.
  UserDefaults again(defaults.path());
  PrefStore store;
  store.setUserDefaults(&again);
  SetPrefsProvider(&store);
  AppController next(store);
  next.startUp();
  EXPECT_EQ(next.processUuidText(), made);
  SetPrefsProvider(&prefs);
}

TEST_F(WindowStartupTest, TheTimecodeRateAndTheLayersHooksAreReachedWhenRegistered) {
  std::string fps;
  hooks.readFpsSetting = [&](double rate, const std::string& name) {
    fps = std::to_string(rate) + " " + name;
  };
  applyHooks();
  defaults.set("FPS_Setting", Value(25.0));
  defaults.set("FPS_Type", Value("25 fps"));
  // Nothing registered above: no scene, no renderer, nothing re-applied.
  SetDisplaySceneHook({});
  SetReselectDmxProfileHook({});
  SetNetworkStatusHook({});
  EXPECT_EQ(GetDisplayScene(), nullptr);
  EXPECT_EQ(GetNetworkStatus(), nullptr);
  int reselected = 0;
  SetReselectDmxProfileHook([&] { ++reselected; });
  controller.startUp();
  EXPECT_EQ(fps, "25.000000 25 fps");
  EXPECT_EQ(reselected, 1);  // once the display object exists
  int scene = 0;
  SetDisplaySceneHook([&]() -> void* { return &scene; });
  EXPECT_EQ(GetDisplayScene(), &scene);
  SetDisplaySceneHook({});
  SetReselectDmxProfileHook({});
}

TEST_F(WindowStartupTest, HoldingCommandAndControlKeepsTheWindowOutOfFullScreen) {
  SetIntPref("fullscreen_at_launch", 1);
  modifiers = Qt::ControlModifier | Qt::MetaModifier;
  CaptureStdout out;
  controller.startUp();
  EXPECT_NE(out.take().find("Command-Control keys are down"), std::string::npos);
  EXPECT_FALSE(controller.fullScreenWanted());
}

TEST_F(WindowStartupTest, TopCentrePointPlacesTheWindowOnlyOnAScreen) {
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080)};
  ControllerWindow& w = controller.window();
  struct Case {
    const char* point;
    bool moves;
  } cases[] = {{"{0, 500}", false},
               {"{800, 0.5}", false},
               {"{9000, 9000}", false},
               {"garbage", false},
               {"{800, 300}", true}};
  for (const Case& c : cases) {
    w.setGeometry(100, 100, 660, 384);
    defaults.set("window_tdc", Value(c.point));
    controller.placeWindowFromTopCentre(screens);
    const QRect want = c.moves ? QRect(800 - 330, 300, 660, 384) : QRect(100, 100, 660, 384);
    EXPECT_EQ(w.geometry(), want) << c.point;
  }
}

TEST_F(WindowStartupTest, ResizeKeepsTopEdgeAndCentreAndTheMinimumWidth) {
  ControllerWindow& w = controller.window();
  w.setGeometry(60, 50, 700, 424);  // 40 more than the window description in each direction
  controller.placeWindowFromTopCentre({});
  EXPECT_EQ(controller.windowExtraSize(), QSizeF(40, 40));
  SetPrefObject("MainScreenSettings", Value::dictionary({{"window_w", "400"}, {"window_h", "300"}}));
  controller.resizeWindow();
  EXPECT_EQ(w.geometry(), QRect(60 + (700 - 724) / 2, 50, 724, 340));
  // At the display's left edge the widened window stays on the display
  // rather than centring past it.
  w.setGeometry(0, 50, 700, 424);
  controller.resizeWindow();
  EXPECT_EQ(w.geometry(), QRect(0, 50, 724, 340));
  // Without settings the window keeps its size (at least the minimum width).
  SetPrefObject("MainScreenSettings", Value());
  w.setGeometry(10, 50, 750, 500);
  controller.resizeWindow();
  EXPECT_EQ(w.geometry(), QRect(10, 50, 750, 500));
}

TEST(ControllerWindowFrame, KeptInsideTheVisibleFrameWhereItFits) {
  const QRect visible(0, 30, 1920, 1050);
  struct Case {
    QRect frame, want;
  } cases[] = {
      {{-32, 100, 770, 384}, {0, 100, 770, 384}},       // off the left edge
      {{1500, 900, 770, 384}, {1150, 696, 770, 384}},   // off the right and bottom edges
      {{100, 0, 770, 384}, {100, 30, 770, 384}},        // under the top bar
      {{200, 200, 770, 384}, {200, 200, 770, 384}},     // inside: unchanged
      {{-50, -50, 2400, 1200}, {0, 30, 2400, 1200}},    // larger: its top left inside
  };
  for (const Case& c : cases) EXPECT_EQ(FrameKeptInside(c.frame, visible), c.want) << c.frame.x() << "," << c.frame.y();
}

TEST(WindowSideLogFolder, ContentRootLogsFolderOrStateHome) {
  testkit::TempHome home;
  testkit::TempDir root;
  {
    testkit::ScopedEnv env("ZELO_CONTENT_ROOT", root.path().c_str());
    EXPECT_EQ(WindowSideLogFolder(), DefaultLogFolder());  // no "Logs" folder there
    std::filesystem::create_directories(root / "Logs");
    EXPECT_EQ(WindowSideLogFolder(), (root / "Logs/ZeloPlayer").string());
  }
  EXPECT_EQ(WindowSideLogFolder(), XdgStateHome() + "/ZeloPlayer");
}

TEST_F(WindowStartupTest, Dmx2OscStartsFromTheJsonFileOrThePreferences) {
  const std::string file = SupportFilePath("dmx2osc.json");
  const std::string task = R"([{"path": "/a", "channel": "1"}])";
  struct Case {
    const char* json;  // nullptr: no file
    const char* prefIf;
    const char* wantStart;  // nullptr: nothing starts
    const char* wantLog;
  } cases[] = {
      {R"({"dmx2osc": [{"path": "/a", "channel": "1"}], "dmx2osc_if": "Local"})", nullptr,
       "dmx2oscStart 127.0.0.1|channel:1 path:/a\n", "loading dmx2osc from JSON dict [Local]"},
      {"[1, 2]", "10.1.2.3", "dmx2oscStart 10.1.2.3|channel:1 path:/a\n", nullptr},
      {"{not json", "Local", "dmx2oscStart 127.0.0.1|channel:1 path:/a\n",
       "JSON error in dmx2osc.json:\n   "},
      {nullptr, "no-such-interface", "dmx2oscStart no-such-interface|channel:1 path:/a\n",
       "dmx2osc couldn't translate interface: 'no-such-interface'\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.json) std::ofstream(file) << c.json;
    SetPrefObject("dmx2osc", *parseJson(task, nullptr));
    if (c.prefIf) SetPrefString("dmx2osc_if", c.prefIf);
    calls.clear();
    CaptureStdout out;
    controller.startDmx2OscFromConfig();
    const std::string log = out.take();
    ASSERT_EQ(calls.size(), 1u) << (c.json ? c.json : "-") << log;
    EXPECT_EQ(calls[0], c.wantStart);
    if (c.wantLog) {
      EXPECT_NE(log.find(c.wantLog), std::string::npos) << log;
    }
  }
  // No configuration anywhere: nothing starts.
  std::filesystem::remove(file);
  SetPrefObject("dmx2osc", Value());
  calls.clear();
  controller.startDmx2OscFromConfig();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
