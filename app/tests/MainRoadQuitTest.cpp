// Quitting an edited show on an X display of the test's own (Xvfb, no
// window manager): SIGTERM, a service stop nobody can answer, quits at once
// with the edit kept in the working copy and the show file as it was; the
// menu's Quit still asks "Quit?", and the question stays on top of the
// program's windows, also when another window opens after it.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "core/UserDefaults.h"
#include "testkit/WaitFor.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"

namespace {

using namespace mainroad;

constexpr const char* kMarker = "edited in the working copy";
constexpr const char* kMenuQuit = "/zp/menu/quitzeloplayer";

class MainRoadQuit : public MainRoad {
 protected:
  fs::path defaultsFile() const { return home() / "config/ZeloPlayer/ZeloPlayer.plist"; }

  // A first run (headless) opens the demo show; then its working copy gets
  // an edit and the user defaults say the show was left edited, as after a
  // quit that kept unsaved changes. The windows open apart on the X screen.
  void leaveAnEditedShow() {
    ASSERT_NO_FATAL_FAILURE(runTheShowAndEditItsWorkingCopy(kMarker));
    zelo::UserDefaults d(defaultsFile());
    d.set("isDocumentEdited", zelo::Value(true));
    d.set("zelo_metal_window_001", zelo::Value("{{0, 1100}, {3860, 1080}}"));
    d.set("zelo_metal_window_002", zelo::Value("{{0, 0}, {1920, 1080}}"));
    d.set("zelo_player_window_position", zelo::Value("{{1940, 30}, {1180, 750}}"));
    ASSERT_TRUE(d.synchronize());
    showBytes_ = testkit::readFile(show());
    ASSERT_FALSE(showBytes_.empty());
  }

  // The show file byte for byte as it was, the edit in the working copy
  // and still marked unsaved.
  void expectEditKeptAndShowFileUntouched() {
    EXPECT_TRUE(testkit::readFile(show()) == showBytes_) << "the show file was written";
    const zelo::Value working = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
    EXPECT_EQ(working["Data"]["DocumentTestMarker"].stringValue(), kMarker);
    zelo::UserDefaults d(defaultsFile());
    EXPECT_TRUE(d.boolValue("isDocumentEdited"));
  }

  // The program on the X server, its windows up: the player window shows
  // the preview.
  std::unique_ptr<Program> startOnX(const testkit::XServer& x) {
    auto p =
        std::make_unique<Program>(home(), resources(), std::vector<std::string>{}, XProgramEnvironment(x));
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(p->waitForLog("_osc._udp port 9000", kXStartLimit)) << p->log();
    EXPECT_TRUE(p->waitForLog("closing splashScreen", kXStartLimit)) << p->log();
    EXPECT_TRUE(p->waitForLog("player window: preview attached", kXStartLimit)) << p->log();
    return p;
  }

  std::string showBytes_;
};

TEST_F(MainRoadQuit, OnAnXDisplayTerminateQuitsWithoutAskingAndKeepsTheEdit) {
  ASSERT_NO_FATAL_FAILURE(leaveAnEditedShow());
  {
    testkit::XServer x(kXScreen, kXStartLimit);
    if (!x.ready()) TESTKIT_SKIP_OR_FAIL(x.why());
    auto p = startOnX(x);
    // Nobody answers anything on this display: a question would hold the
    // quit until the deadline.
    EXPECT_EQ(p->terminate(), 0) << p->log();
    const std::string log = p->log();
    ExpectInOrder(log, {"ZeloPlayer - received SIGTERM signal",
                        "## quit without asking: the show is kept in the working copy",
                        "ZeloPlayer shutdown complete"});
    EXPECT_EQ(ErrorLines(log), "");
  }
  expectEditKeptAndShowFileUntouched();

  // The next launch opens the edit: the show is edited, so the menu's Quit
  // asks (answered headless with its first button, "Quit").
  auto p = start();
  Udp tx;
  EXPECT_TRUE(MenuUntilLogged(*p, tx, kMenuQuit, "Alert (no display): 'Quit?' 'There is unsaved show data."))
      << p->log();
  EXPECT_EQ(p->terminate(), 0) << p->log();
  EXPECT_NE(p->log().find("['Quit', 'Save & Quit', 'Discard & Quit', 'Cancel'] answered 'Quit'"),
            std::string::npos)
      << p->log();
  expectEditKeptAndShowFileUntouched();
}

// The alert: a top-level window of the program that was not there before,
// of a dialog's size.
std::optional<testkit::XWindow> NewDialog(testkit::XClient& x, const std::set<uint32_t>& before) {
  for (const testkit::XWindow& w : x.windows())
    if (!before.contains(w.id) && w.width >= 300 && w.height >= 100 && w.width < 1000 && w.height < 600)
      return w;
  return std::nullopt;
}

// Where the window stands in the X stacking, 0 at the bottom; -1 when it
// is not mapped.
int StackIndex(testkit::XClient& x, uint32_t id) {
  const std::vector<testkit::XWindow> all = x.windows();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].id == id) return int(i);
  return -1;
}

size_t DistinctColours(const testkit::XImage& image) {
  return std::set<uint32_t>(image.pixels.begin(), image.pixels.end()).size();
}

void SaveForReview(const testkit::XImage& image, const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder =
      fs::weakly_canonical(fs::path(EnvOr("ZELO_BIN_DIR", "bin")) / ".." / "x-display-run" /
                           (std::string(info->test_suite_name()) + "." + info->name()));
  fs::create_directories(folder);
  QImage q(image.width, image.height, QImage::Format_RGB32);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) q.setPixel(x, y, 0xFF000000u | image.at(x, y));
  q.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
  std::printf("screenshot for review: %s\n", (folder / (name + ".png")).c_str());
}

TEST_F(MainRoadQuit, OnAnXDisplayTheQuitQuestionStaysAboveThePlayerWindow) {
  ASSERT_NO_FATAL_FAILURE(leaveAnEditedShow());
  testkit::XServer server(kXScreen, kXStartLimit);
  if (!server.ready()) TESTKIT_SKIP_OR_FAIL(server.why());
  auto p = startOnX(server);
  testkit::XClient x(server.display());
  ASSERT_TRUE(x.ready()) << x.why();
  const std::optional<testkit::XWindow> player = WaitForXWindow(x, "Zelo Player");
  ASSERT_TRUE(player) << p->log();
  std::set<uint32_t> before;
  for (const testkit::XWindow& w : x.windows()) before.insert(w.id);

  // The menu's Quit asks; once, since a second Quit would ask again.
  Udp tx;
  std::optional<testkit::XWindow> alert;
  for (int attempt = 0; attempt < 2 && !alert; ++attempt) {
    tx.send(kOscPort, OscMessage(kMenuQuit));
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!(alert = NewDialog(x, before)) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(alert) << "no \"Quit?\" window\n" << p->log();
  EXPECT_GT(StackIndex(x, alert->id), StackIndex(x, player->id));
  EXPECT_EQ(StackIndex(x, alert->id), int(x.windows().size()) - 1) << "the question is the top window";
  // What a person sees at its place: the question, drawn (its text and
  // buttons, not an empty box).
  const std::optional<testkit::XImage> shown = x.settledCapture(*alert);
  ASSERT_TRUE(shown);
  SaveForReview(*shown, "quit-question");
  EXPECT_GT(DistinctColours(*shown), 8u);

  // A window opened while it is up (the preferences window)
  // leaves the question on top and in view.
  std::set<uint32_t> withAlert;
  for (const testkit::XWindow& w : x.windows()) withAlert.insert(w.id);
  EXPECT_TRUE(MenuUntilLogged(*p, tx, "/zp/menu/preferences", "preferences window shown")) << p->log();
  EXPECT_TRUE(testkit::WaitFor([&] {
    return std::ranges::any_of(x.windows(),
                               [&](const testkit::XWindow& w) { return !withAlert.contains(w.id); });
  })) << "the main window did not open";
  EXPECT_TRUE(testkit::WaitFor([&] { return StackIndex(x, alert->id) == int(x.windows().size()) - 1; }))
      << "a later window covers the question";
  const std::optional<testkit::XImage> after = x.settledCapture(*alert);
  ASSERT_TRUE(after);
  SaveForReview(*after, "quit-question-after-a-window-opened");
  EXPECT_TRUE(after->pixels == shown->pixels) << "the question's place on the screen shows something else";

  // A service stop while the question waits: the quit goes through, as
  // "Quit" would.
  EXPECT_EQ(p->terminate(), 0) << p->log();
  EXPECT_NE(p->log().find("## quit without asking"), std::string::npos) << p->log();
  expectEditKeptAndShowFileUntouched();
}

}  // namespace
