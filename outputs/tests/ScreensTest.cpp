// The output screens on Qt's offscreen platform: a display table of our own
// (two 1920 x 1080 displays unless a test says otherwise), the process-wide
// mixes model, real windows and real display-link threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTimer>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/PrefStore.h"
#include "app/ScreenInventory.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/screens/CursorManager.h"
#include "outputs/screens/IdentificationCard.h"
#include "outputs/screens/ZeloScreen.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "platform/capturecard/StandInCard.h"
#include "platform/NotificationCenter.h"
#include "platform/imagefilter/ImageContext.h"
#include "render/OutputScreens.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/RenderTestSupport.h"
#include "render/windows/OutputWindow.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using logtest::CaptureStdout;

// Drives the output screens from configuration to teardown: display links, sync screen choice,
// rebuilds, output frames, menu, cursor, card screens, overlay and player window. Tests configure
// the shared mixes model, whose notification rebuilds the screens before the call returns, and
// then look the screens up by mix number. Display-link threads call the gate while the test thread
// works, so what they record is atomic. Window scale, hooks and full-screen state are static and
// outlive a test, so a test that changes them has to put them back unless the fixture does.
std::vector<DisplayInfo> displays(int n) {
  std::vector<DisplayInfo> out;
  for (int i = 0; i < n; ++i) {
    DisplayInfo d;
    d.name = "Display " + std::to_string(i + 1);
    d.x = 1920.0 * i;
    d.width = 1920;
    d.height = 1080;
    d.pixelWidth = 1920;
    d.pixelHeight = 1080;
    d.refreshHz = 60;
    d.serial = "SN" + std::to_string(i + 1);
    out.push_back(d);
  }
  return out;
}

// Screen numbers count from 1, in the order of the display table; one beyond it makes a screen
// with a missing display.
Value output(const char* rect, int screen, bool sync = false) {
  return Value::dictionary({{"rect", rect},
                            {"is_output", "1"},
                            {"screen_index", std::to_string(screen)},
                            {"sync_screen", sync ? "1" : "0"}});
}

// Written by CountingGate on display-link threads and read by the tests. Only gGateCalls is reset
// by the fixture, so a test that uses the gap or the rebuild count has to reset it first.
std::atomic<int> gGateCalls{0};
std::atomic<uint64_t> gGateLast{0}, gGatePeriod{0};
std::atomic<int> gGateCallsInRebuild{0};
std::atomic<uint64_t> gGateLastCallNs{0}, gGateMaxGapNs{0};
// Stands in for the render gate. Besides counting, it keeps the longest pause between two calls
// and notes calls that arrive while a rebuild is running with no sync display.
void CountingGate(const DisplayLinkTiming& t) {
  gGateCalls.fetch_add(1);
  // The exchange returns the time of the previous call; 0 means there was none, and then no gap is
  // counted.
  const uint64_t now = HostTimeNs(), last = gGateLastCallNs.exchange(now);
  if (last != 0 && now - last > gGateMaxGapNs.load()) gGateMaxGapNs.store(now - last);
  if (ZeloScreen::isUpdatingConfiguration() && ZeloScreen::syncDisplay() == 0)
    gGateCallsInRebuild.fetch_add(1);
  gGateLast.store(t.hostTimeNs);
  gGatePeriod.store(t.periodNs);
}

class ScreensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testkit::TempHome;
    InstallZeloScreens();
  }
  void SetUp() override {
    SetPrefsProvider(&prefs_);
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
    // The directories do not exist, so no graphics card of the test machine enters the inventory.
    ScanForScreens(displays(2), "/nonexistent", "/nonexistent");
    ZeloScreen::prepareZeloScreens();
    gGateCalls.store(0);
  }
  void TearDown() override {
    // Screens and windows go while the preferences are still there; the provider points at a
    // member of the fixture and is cleared before that member is destroyed.
    ZeloScreen::shutdownAll();
    ZeloScreen::goFullscreenOnAllDisplays(false);  // the next test starts windowed
    ZeloDestroyAllOutputWindows();
    SetPrefsProvider(nullptr);
  }
  // Configures the process-wide model; its notification rebuilds the screens.
  void configure(Value mixes) { MixRectangles::shared().configureWithDictionary(mixes); }
  // Searches the current screens, so after a rebuild it returns the new object; null when the mix
  // has none.
  ZeloScreenPtr screenFor(int mix) {
    for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens())
      if (s->mixIndex() == mix) return s;
    return nullptr;
  }

  static testkit::TempHome* home_;
  PrefStore prefs_;
};
testkit::TempHome* ScreensTest::home_ = nullptr;

// ---- Display links ----

TEST(DisplayLinkTest, StatsCountTicksSinceThePreviousRead) {
  ZeloDisplayLink link;
  DisplayTimeStamp stamp{1000, 1'000'000'000, 16'666'667, 0};
  EXPECT_EQ(link.screenStats()->framecount, 0u);
  for (int i = 0; i < 5; ++i) ZeloScreen::displayLinkCallback(link, stamp, *link.contextData());
  const ScreenStatus* s = link.screenStats();
  EXPECT_EQ(s->framecount, 5u);
  // A period of 16'666'667 ns against a clock of 1'000'000'000 a second gives 60 Hz.
  EXPECT_NEAR(s->refresh_freq, 60.0, 1e-3);
  EXPECT_EQ(link.screenStats()->framecount, 0u);
  // A period of 0 reports 42 Hz.
  stamp.videoRefreshPeriod = 0;
  ZeloScreen::displayLinkCallback(link, stamp, *link.contextData());
  EXPECT_DOUBLE_EQ(link.screenStats()->refresh_freq, 42.0);
}

// The writer derives each field from one number k, so a record put together from two ticks would
// break at least one of the equations checked by the reader.
TEST(DisplayLinkTest, AReadRacingTheWriterNeverMixesTwoTicks) {
  ZeloDisplayLink link;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t k = 1; !stop.load(); ++k) {
      // The writer fills the live record field by field; readers should see it only after
      // publishStats.
      ScreenStatus& s = link.liveStats();
      s.hw_framecount = k;
      s.hw_time = uint64_t{k} * 1000;
      s.refresh_freq = k;
      s.last_hw_time = uint64_t{k} * 7;
      link.publishStats();
    }
  });
  uint32_t seen = 0;
  for (int i = 0; i < 200'000; ++i) {
    const ScreenStatus* s = link.screenStats();
    ASSERT_EQ(s->hw_time, uint64_t{s->hw_framecount} * 1000);
    ASSERT_EQ(s->last_hw_time, uint64_t{s->hw_framecount} * 7);
    ASSERT_EQ(s->refresh_freq, static_cast<double>(s->hw_framecount));
    seen = s->hw_framecount;
  }
  stop.store(true);
  writer.join();
  // Shows that the loop read records the writer had published, and not just the initial one.
  EXPECT_GT(seen, 0u);
}

TEST(DisplayLinkTest, TicksFollowTheRefreshPeriod) {
  ZeloDisplayLink link;
  link.contextData()->display_id = 7;
  // Replaces the callback by one that only notes the period it is given, so the test needs neither
  // screens nor a gate.
  link.setOutputCallback([](ZeloDisplayLink&, const DisplayTimeStamp& st, DisplayLinkContext& cx) {
    cx.frame_period.store(st.videoRefreshPeriod);
    return true;
  });
  link.start(0, "test link");
  const bool ticked = testkit::WaitFor([&] { return link.ticks() >= 3; });
  // Stopped before the assertion, which may leave the function, so the thread is not left running
  // on a link that is being destroyed.
  link.stop();
  ASSERT_TRUE(ticked) << link.ticks() << " ticks";
  EXPECT_EQ(link.contextData()->frame_period.load(), kHeadlessRefreshPeriodNs);
}

// ---- Configuration ----

TEST_F(ScreensTest, DefaultConfigurationMakesOneScreenOnDisplayOne) {
  // Set before configure(), as the window gets its size when the screen is built: 1920 x 1080 at
  // 0.25 is 480 x 270.
  ZeloScreen::setDefaultWindowScale(0.25f);
  configure(MixRectangles::defaultConfiguration());
  ASSERT_EQ(ZeloScreen::zeloScreens().size(), 1u);
  ZeloScreenPtr s = screenFor(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fsDisplayID(), CurrentScreenInventory().displays[0].displayId);
  // The screen number counts from 0, while the screen_index in the mix counts from 1.
  EXPECT_EQ(s->screen_number(), 0u);
  ASSERT_NE(s->metalWindow(), nullptr);
  EXPECT_EQ(s->metalWindow()->autosaveName(), "zelo_metal_window_001");
  EXPECT_EQ(s->metalWindow()->Size(), QSize(480, 270));
  EXPECT_NE(s->windowTitle().find("(1920 x 1080)"), std::string::npos) << s->windowTitle();
  EXPECT_TRUE(s->isSyncScreen());
  EXPECT_EQ(ZeloScreen::syncDisplay(), s->fsDisplayID());
}

TEST_F(ScreensTest, MissingDisplayTakesTheMissingDisplayRoad) {
  // Display 5 of 2. The mix still gets a screen, but one with display id 0 and an error noted in
  // the mix's settings.
  configure(Value::dictionary({{"001", output("0,0,1280,720", 5)}}));
  ZeloScreenPtr s = screenFor(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(MixRectangles::shared().mixRectangleAtIndex(1)->settings().screen_errors, -1);
  EXPECT_TRUE(s->not_connected());
  EXPECT_EQ(s->fsDisplayID(), 0u);
  EXPECT_EQ(s->displayName(), "Missing Display [-1]");
  // No candidate: the main display's link drives the gate.
  EXPECT_FALSE(s->isSyncScreen());
  ASSERT_NE(ZeloScreen::fallbackDisplayLink(), nullptr);
  EXPECT_EQ(ZeloScreen::syncDisplay(), CurrentScreenInventory().displays[0].displayId);
}

TEST_F(ScreensTest, SurfacesOfSizeZeroOrTooLargeMakeNoImage) {
  CaptureStdout out;
  // The first mix is too wide at 20000, though its height is fine. It must fail alone, without
  // harm to the second.
  configure(Value::dictionary({{"001", output("0,0,20000,100", 1)}, {"002", output("0,0,1920,1080", 2)}}));
  const std::string log = out.take();
  ZeloScreenPtr big = screenFor(1);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width(), 0u);
  EXPECT_NE(log.find("[Outputs] mix 1"), std::string::npos);
  EXPECT_EQ(screenFor(2)->width(), 1920u);
  // The mix says 20000 and the screen 0, yet this does not count as a size change to be rebuilt
  // for.
  EXPECT_FALSE(big->needsReconfiguration());
}

// Mixes 2, 3 and 5 carry the sync flag; mix 5 asks for display 9, which does not exist. The cases
// differ in which screens are made and in what order.
TEST_F(ScreensTest, SyncScreenChoice) {
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)},
                               {"002", output("0,0,100,100", 2, true)},
                               {"003", output("0,0,100,100", 1, true)},
                               {"004", output("0,0,100,100", 2)},
                               {"005", output("0,0,100,100", 9, true)}}));
  MixRectangles& model = MixRectangles::shared();
  struct Case {
    std::vector<int> created;
    int chosen;
  };
  // Of the flagged 3 and 2 the lower mix wins, though made later; without a flag 1 goes before 4;
  // a flag puts 3 before 1; and 5 loses to the unflagged 4 because its display is missing.
  const Case cases[] = {{{3, 1, 2}, 2}, {{4, 1}, 1}, {{4, 2}, 2}, {{5, 4}, 4}, {{1, 3}, 3}};
  for (const Case& c : cases) {
    std::vector<ZeloScreenPtr> all = ZeloScreen::zeloScreens();
    // Removes the screens that the configuration or the previous case made, so that each case has
    // just its own, made in the order listed.
    ZeloScreen::killScreens(all);
    for (int m : c.created) ZeloScreen::create()->setupWithMixRectangle(model.mixRectangleAtIndex(m));
    ZeloScreen::selectSyncScreen();
    ZeloScreenPtr chosen = screenFor(c.chosen);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->isSyncScreen()) << c.chosen;
    EXPECT_EQ(ZeloScreen::syncDisplay(), chosen->fsDisplayID());
  }
}

TEST_F(ScreensTest, TwoScreensOnOneDisplayGiveOneGateCallATick) {
  // Set before configure() so that the gate is in place when the links start.
  ZeloScreen::setCallback(CountingGate, 1, nullptr);
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)}, {"002", output("0,0,100,100", 1)}}));
  ASSERT_EQ(ZeloScreen::zeloScreens().size(), 2u);
  ZeloDisplayLink* link = ZeloScreen::displayLinkForDisplay(screenFor(1)->fsDisplayID());
  ASSERT_NE(link, nullptr);
  // Both screens hold the same link, which is why one tick must not become two gate calls.
  EXPECT_EQ(screenFor(2)->zeloDisplayLink(), link);
  const uint64_t ticks0 = link->ticks();
  const int calls0 = gGateCalls.load();
  testkit::WaitFor([&] { return link->ticks() - ticks0 > 5; });
  const uint64_t ticks = link->ticks() - ticks0;
  const int calls = gGateCalls.load() - calls0;
  EXPECT_GT(ticks, 5u);
  // The two counters are read one after the other while the link keeps ticking, so they may differ
  // by one.
  EXPECT_LE(std::abs(calls - static_cast<int>(ticks)), 1);
  EXPECT_EQ(gGatePeriod.load(), kHeadlessRefreshPeriodNs);
}

TEST_F(ScreensTest, ASizeChangeIsNoticedAndRebuildsEveryScreen) {
  uint64_t requested = 0;
  ZeloScreenAppHooks hooks;
  // Captures a local by reference, so the hooks are cleared at the end of the test.
  hooks.requestReconfiguration = [&requested](uint64_t t) { requested = t; };
  SetZeloScreenAppHooks(hooks);
  ZeloScreen::setCallback(CountingGate, 1, nullptr);
  configure(Value::dictionary({{"001", output("0,0,640,480", 1)}, {"002", output("0,0,640,480", 2)}}));
  // Holding the old screen keeps its address from being used again, so the later comparison really
  // tells old from new.
  ZeloScreenPtr before = screenFor(2);
  // Changes the model directly; the difference to the screen's 640 x 480 surface is found by the
  // check below.
  MixRectangles::shared().mixRectangleAtIndex(1)->setRect({0, 0, 800, 600});
  CaptureStdout out;
  ZeloScreen::checkScreenConfigurations();
  ZeloScreen::checkScreenConfigurations();  // pending: nothing more
  const std::string log = out.take();
  size_t lines = 0;
  for (size_t at = log.find("### Output '"); at != std::string::npos; at = log.find("### Output '", at + 1))
    ++lines;
  // Two checks, one line: once a rebuild is pending, the second check reports nothing more.
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("needs reconfiguring!"), std::string::npos);
  ASSERT_NE(requested, 0u);
  // The requested time lies back by the lead, which shortens the wait until the timer acts on it.
  EXPECT_LE(requested, HostTimeNs() - kReconfigureLeadNs);
  // The timer's notification: every screen is rebuilt, no gate tick meanwhile.
  const int ticking = gGateCalls.load() + 2;
  ASSERT_TRUE(testkit::WaitFor([&] { return gGateCalls.load() >= ticking; }));
  gGateCallsInRebuild.store(0);
  gGateMaxGapNs.store(0);
  const int callsBefore = gGateCalls.load();
  NotificationCenter::defaultCenter().post(kZeloScreenCheckConfigurationsNotification);
  EXPECT_EQ(gGateCallsInRebuild.load(), 0);
  // The rebuild took at least its 250 ms settle time without a tick; the
  // ticks come back after it.
  testkit::WaitFor([&] { return gGateCalls.load() > callsBefore; });
  EXPECT_GT(gGateCalls.load(), callsBefore);
  // The pause runs from the last call before the rebuild to the first one after it, so it includes
  // the settle time.
  EXPECT_GE(gGateMaxGapNs.load(), kRebuildSettleNs);
  EXPECT_EQ(screenFor(1)->width(), 800u);
  EXPECT_NE(screenFor(2), before);
  EXPECT_EQ(ZeloScreen::pendingReconfigurationTime(), 0u);
  SetZeloScreenAppHooks({});
}

// A rebuild asked for while the screens shut down waits until they have
// gone (closing a window runs none of the program's other events), then
// builds them again; every window closes once.
TEST_F(ScreensTest, ARebuildAskedForDuringShutdownRunsOnceTheScreensHaveGone) {
  // Two screens, so that the first window closes while the other is still open.
  configure(Value::dictionary({{"001", output("0,0,640,480", 1)}, {"002", output("0,0,640,480", 2)}}));
  ASSERT_EQ(ZeloScreen::zeloScreens().size(), 2u);
  // Queued, so the post happens at the next event processing and not here. If closing a window ran
  // the pending events, the rebuild would start in the middle of the shutdown.
  QMetaObject::invokeMethod(
      qApp, [] { NotificationCenter::defaultCenter().post(kZeloScreenCheckConfigurationsNotification); },
      Qt::QueuedConnection);
  CaptureStdout out;
  ZeloScreen::shutdownAll();
  const std::string log = out.take();
  EXPECT_TRUE(ZeloScreen::zeloScreens().empty());
  EXPECT_EQ(log.find("creating screen for mix"), std::string::npos) << log;
  size_t closes = 0;
  for (size_t at = log.find("ZeloOutputWindowMetal - close()"); at != std::string::npos;
       at = log.find("ZeloOutputWindowMetal - close()", at + 1))
    ++closes;
  EXPECT_EQ(closes, 2u) << log;
  EXPECT_FALSE(ZeloScreen::isUpdatingConfiguration());
  // Now the queued post is delivered, and both screens are built from the unchanged model.
  QCoreApplication::processEvents();
  EXPECT_EQ(ZeloScreen::zeloScreens().size(), 2u);
}

// An output-context lock that is not recursive, as an owner of the output
// render may register: a second lock from the thread holding it is counted
// (it would deadlock) instead of waited for.
struct SingleEntryLock {
  std::mutex mutex;
  // Atomic because threads that do not hold the mutex compare it with their own id. It can equal a
  // thread's id only if that thread set it, so the answer is reliable without the lock.
  std::atomic<std::thread::id> owner{};
  // Touched only by the thread holding the mutex, so it needs no protection of its own.
  int depth = 0;
  std::atomic<int> reentered{0};
  void lock() {
    if (owner.load() == std::this_thread::get_id()) {
      reentered.fetch_add(1);
      ++depth;
      return;
    }
    mutex.lock();
    // Set only after the mutex is held, as the field describes the holder.
    owner.store(std::this_thread::get_id());
    depth = 1;
  }
  void unlock() {
    // Undoes a counted second lock without releasing the mutex, which the outer lock still needs.
    if (--depth > 0) return;
    // Cleared before the mutex is released; afterwards the next holder may have entered its own
    // id, which this would wipe out.
    owner.store(std::thread::id());
    mutex.unlock();
  }
};

// A rebuild closes windows under gScreenLock and the output-context lock:
// a 1 ms timer that takes that lock, due before the rebuild starts, fires
// once the rebuild has returned, not inside it.
TEST_F(ScreensTest, ATimerDueDuringARebuildFiresAfterItReturns) {
  configure(Value::dictionary({{"001", output("0,0,320,180", 1)}, {"002", output("0,0,320,180", 2)}}));
  ASSERT_EQ(ZeloScreen::zeloScreens().size(), 2u);
  SingleEntryLock contexts;
  // From here on the output-context lock is the test's own, so a nested lock is counted and the
  // test goes on to report it.
  SetOutputContextLockHooks({[&contexts] { contexts.lock(); }, [&contexts] { contexts.unlock(); }});
  std::atomic<bool> rebuilding{false};
  int fired = 0, firedInside = 0;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (rebuilding.load()) ++firedInside;
    ZeloLockOutputContexts();
    ZeloUnlockOutputContexts();
    ++fired;
  });
  timer.start();
  // Sleeping runs no event loop, so the timer becomes overdue without firing. Any event processing
  // inside the rebuild would then set it off.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // due from here on
  CaptureStdout out;
  rebuilding.store(true);
  NotificationCenter::defaultCenter().post(kZeloScreenCheckConfigurationsNotification);
  rebuilding.store(false);
  const std::string log = out.take();
  EXPECT_NE(log.find("ZeloOutputWindowMetal - close()"), std::string::npos) << log;
  // The post has returned and the timer has still not fired; it fires in the loop below, where
  // events are processed.
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(testkit::WaitFor([&] {
    QCoreApplication::processEvents();
    return fired == 1;
  }));
  EXPECT_EQ(firedInside, 0);
  EXPECT_EQ(contexts.reentered.load(), 0);
  EXPECT_EQ(ZeloScreen::zeloScreens().size(), 2u);
  // The hooks refer to a local lock and must not outlive it.
  SetOutputContextLockHooks({});
}

// A closing window draws nothing and is out of the Window menu at once.
TEST_F(ScreensTest, AClosingWindowDrawsNothingAndLeavesTheWindowMenu) {
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalDevice);
  // Made without a screen, so the closing of the window is tested on its own.
  ZeloOutputWindowMetal* win = ZeloCreateOutputWindowMetal(7);
  win->SetContentSize(64, 36, 1.0);
  win->Show();
  // Exposure arrives as an event and may take several rounds; the count keeps a platform that
  // never exposes the window from hanging the test.
  for (int i = 0; i < 20 && !win->Window()->isExposed(); ++i) QCoreApplication::processEvents();
  gpu::TextureDescriptor d;
  d.width = 64;
  d.height = 36;
  d.usage = gpu::kUsageShaderRead | gpu::kUsageRenderTarget;
  const gpu::TexturePtr frame = ZeloMetalDevice->newTexture(d);
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 0);
  // A frame handed over while the window leaves the screen is not drawn.
  QWindow* qwin = win->Window();
  const uint64_t before = win->delegate()->framesPresented();
  // The last two start with the failing answer, so they turn false only if the handler below has
  // run and found it so.
  bool hidden = false, drew = true, listed = true;
  // The context object of the connection: when it is destroyed, the handler that captures these
  // locals is disconnected.
  QObject probe;
  QObject::connect(qwin, &QWindow::visibleChanged, &probe, [&](bool visible) {
    // Only the first hide is examined; a later one must not overwrite the result.
    if (visible || hidden) return;
    hidden = true;
    listed = !ZeloWindowExcludedFromWindowsMenu(qwin);
    // Acquiring the record makes the pass busy. Draw has to give it back even though it draws
    // nothing, which the check of busy() at the end confirms.
    mglContextProgress* r = ZeloRenderingPass::AcquireScreen(&pass, 7);
    r->ident = 7;
    r->texture = frame;
    win->SetContextProgress(r);
    win->Draw();
    drew = win->delegate()->framesPresented() != before;
  });
  CaptureStdout out;
  win->Close();
  EXPECT_NE(out.take().find("ZeloOutputWindowMetal - close()"), std::string::npos);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(drew);
  EXPECT_FALSE(listed);
  EXPECT_FALSE(pass.busy());  // the frame it did not draw was let go
  EXPECT_EQ(ZeloOutputWindowForIndex(7), nullptr);
}

// ---- Output frames ----

TEST_F(ScreensTest, OutputFramesShareStartAndCountAndSampleTheirLinks) {
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse);
  configure(Value::dictionary({{"001", output("0,0,64,64", 1)}, {"002", output("0,0,64,64", 2)}}));
  ZeloScreenPtr a = screenFor(1), b = screenFor(2);
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 0);
  a->beginOutput(&pass);
  // Makes the clock move on, so the equal start times below can only come from a start shared by
  // the pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  b->beginOutput(&pass);
  EXPECT_EQ(a->outputTimingFrameStartHW(), b->outputTimingFrameStartHW());
  // Only the pass is filled in; both screens end the same pass and so share its frame count.
  mglContextProgress done{};
  done.pass = &pass;
  a->endOutput(&done);
  b->endOutput(&done);
  EXPECT_EQ(a->lastOutputFrameInfo().outputFrameCount, b->lastOutputFrameInfo().outputFrameCount);
  EXPECT_EQ(a->lastOutputFrameInfo().frameIdentity, &pass);
  EXPECT_EQ(a->outputTimingRenderCompleteCount(), 1u);
  for (ZeloScreenPtr s : {a, b}) s->metalWindow()->SetHidden(true);  // the records wait, then go at close

  // An end without a begin: only the completion time moves.
  a->setOutputTimingRenderBeginHW(0);
  const uint64_t before = a->outputTimingRenderCompleteHW();
  ZeloRenderingPass next;
  ZeloRenderingPass::Init(&next, 1);
  done.pass = &next;
  a->endOutput(&done);
  EXPECT_GT(a->outputTimingRenderCompleteHW(), before);
  EXPECT_EQ(a->outputTimingRenderCompleteCount(), 1u);
  // The frame count follows the pass: the new one takes the next number even though no render was
  // counted as complete.
  EXPECT_EQ(a->lastOutputFrameInfo().outputFrameCount, b->lastOutputFrameInfo().outputFrameCount + 1);

  // A sample after ticks: the period of the ticks; "No Refresh" without a rate.
  ZeloDisplayLink link;
  // The link is local, so the screen has to let go of it before this function ends. It is never
  // started; its ticks are made by hand.
  a->setZeloDisplayLink(&link);
  // Takes the starting state, so the next sample counts just the three ticks made below.
  a->sampleStatus();
  DisplayTimeStamp stamp{0, 1'000'000'000, 16'666'667, 0};
  for (int i = 1; i <= 3; ++i) {
    // Ticks one period apart, beginning at 1'016'666'667.
    stamp.hostTime = 1'000'000'000ull + i * 16'666'667ull;
    ZeloScreen::displayLinkCallback(link, stamp, *link.contextData());
  }
  a->sampleStatus();
  EXPECT_EQ(a->screenStatus().framecount, 3u);
  EXPECT_EQ(a->outputHUDStats().statusText, "OK");
  a->sampleStatus();
  // No tick since the last sample, so the period is the one that stands for no status.
  EXPECT_EQ(a->screenStatus().hw_period, kNoStatusPeriodNs);
  a->setZeloDisplayLink(nullptr);
  ZeloDisplayLink silent;
  b->setZeloDisplayLink(&silent);
  b->sampleStatus();
  EXPECT_EQ(b->outputHUDStats().statusText, "No Refresh");
  EXPECT_EQ(b->outputHUDStats().statusCode, 1);
  b->setZeloDisplayLink(nullptr);
  // The screens go before the passes: the records still waiting are released.
  a.reset();
  b.reset();
  // Run here and not left to the fixture, because the passes are locals and would be gone by then.
  ZeloScreen::shutdownAll();
  EXPECT_FALSE(pass.busy());
  EXPECT_FALSE(next.busy());
}

// For a mix number this high the sample ignores the link: the ticks say 16'666'667 ns, but the
// screen reports 42 Hz, which is 1'000'000'000 / 42 = 23'809'524 ns.
TEST_F(ScreensTest, MixAbove255SamplesTheNoRefreshPeriod) {
  configure(Value::dictionary({{"300", output("0,0,64,64", 1)}}));
  ZeloScreenPtr s = screenFor(300);
  ASSERT_TRUE(s);
  ZeloDisplayLink link;
  s->setZeloDisplayLink(&link);
  DisplayTimeStamp stamp{5'000'000, 1'000'000'000, 16'666'667, 0};
  for (int i = 0; i < 2; ++i) {
    ZeloScreen::displayLinkCallback(link, stamp, *link.contextData());
    s->sampleStatus();
    EXPECT_EQ(s->screenStatus().hw_period, 23'809'524u);
  }
  s->setZeloDisplayLink(nullptr);
}

// ---- Arrangement, menu, cursor ----

TEST_F(ScreensTest, FullScreenNeedsTwoDisplays) {
  configure(Value::dictionary({{"001", output("0,0,640,480", 1)}}));
  // The screens were built with two displays; the scan then leaves one, and it is this current
  // number that decides.
  ScanForScreens(displays(1), "/nonexistent", "/nonexistent");
  CaptureStdout out;
  ZeloScreen::goFullscreenOnAllDisplays(true);
  EXPECT_NE(out.take().find("Zelo Player only has 1 display, cannot enter fullscreen!"), std::string::npos);
  EXPECT_FALSE(screenFor(1)->fullScreen());
  EXPECT_FALSE(ZeloScreen::allFullScreen());
}

TEST_F(ScreensTest, MovingAWindowLaysOutItsGroupOnly) {
  // Adds the group to an ordinary output. Mixes 1 and 2 share group 2, mix 3 is alone in group 1.
  auto grouped = [](const char* rect, int screen, int group) {
    Value v = output(rect, screen);
    v.set("screen_group", Value(std::to_string(group)));
    return v;
  };
  configure(Value::dictionary({{"001", grouped("0,0,400,400", 1, 2)},
                               {"002", grouped("400,0,400,400", 1, 2)},
                               {"003", grouped("800,0,400,400", 1, 1)}}));
  ZeloScreenPtr a = screenFor(1), b = screenFor(2), c = screenFor(3);
  // Away from the display's edge, which the platform keeps window frames off.
  ZeloScreen::arrangeScreensWithTopLeftOrigin(-1, 100, 100);
  // Lets the moves made by the arrangement arrive before the positions are noted; otherwise they
  // would be mixed up with the move under test.
  QCoreApplication::processEvents();
  const QPoint b0 = b->metalWindow()->Window()->position(), c0 = c->metalWindow()->Window()->position();
  QWindow* win = a->metalWindow()->Window();
  win->setPosition(win->position() + QPoint(40, 30));
  QCoreApplication::processEvents();
  EXPECT_EQ(b->metalWindow()->Window()->position(), b0 + QPoint(40, 30));
  EXPECT_EQ(c->metalWindow()->Window()->position(), c0);
}

TEST_F(ScreensTest, KeysReachTheKeyDelegateFirst) {
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)}}));
  int seen = 0;
  // Returning true tells the screen that the key has been dealt with.
  ZeloScreen::setKeyDelegate([&seen](int key, Qt::KeyboardModifiers) {
    seen = key;
    return true;
  });
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  // sendEvent delivers at once, so the result can be read on the next line.
  QCoreApplication::sendEvent(screenFor(1)->metalWindow()->Window(), &press);
  EXPECT_EQ(seen, Qt::Key_F5);
  ZeloScreen::setKeyDelegate({});
}

TEST_F(ScreensTest, WindowMenuNumbersMainWindowAndOutputsInScreenOrder) {
  QMenuBar bar;
  ZeloScreenAppHooks hooks;
  hooks.mainWindowTitle = [] { return std::string("Zelo Ostrel"); };
  hooks.menuBar = [&bar] { return &bar; };
  SetZeloScreenAppHooks(hooks);
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)},
                               {"002", output("0,0,100,100", 2)},
                               {"003", output("0,0,100,100", 1)},
                               {"004", output("0,0,100,100", 2)}}));
  // Excluded before the rescan, which leaves the main window and three outputs for the menu.
  ZeloSetWindowExcludedFromWindowsMenu(screenFor(2)->metalWindow()->Window(), true);
  ZeloScreenMasterClass::rescanWindowsMenu();
  QMenu* menu = nullptr;
  for (QAction* a : bar.actions())
    if (a->text() == "Window") menu = a->menu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Zelo Ostrel");
  EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
  // Mix 2 is the excluded one. The shortcuts follow the position in the menu and not the mix
  // number, so mix 3 has Ctrl+2.
  const int mixes[] = {1, 3, 4};
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(items[i]->text().toStdString(), screenFor(mixes[i - 1])->windowTitle());
    EXPECT_EQ(items[i]->shortcut(), QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + i)));
  }
  // The hook hands out a pointer to the local menu bar, so it goes before the bar does.
  SetZeloScreenAppHooks({});
}

// The counter belongs to the process and has grown through earlier tests, so only its increase is
// compared.
TEST_F(ScreensTest, MixesUpdateGivesOneRecheck) {
  const uint64_t checks = ZeloScreenMasterClass::instance().checks();
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)}}));
  EXPECT_EQ(ZeloScreenMasterClass::instance().checks(), checks + 1);
}

TEST_F(ScreensTest, CursorIsBlankOverFullScreenOutputsOnly) {
  // The setting is static; switching it off first gives a known start with no watcher running.
  ZeloScreenCursorMgr::setPrefHideCursor_EVEN_WHEN_INACTIVE(false);
  EXPECT_FALSE(ZeloScreenCursorMgr::watcherRunning());
  configure(Value::dictionary({{"001", output("0,0,640,480", 1)}, {"002", output("0,0,640,480", 2)}}));
  ZeloScreen::goFullscreenOnAllDisplays(true);
  ZeloScreenCursorMgr::fullScreenCursorManagement(false);
  for (int m : {1, 2}) {
    ASSERT_TRUE(screenFor(m)->fullScreen());
    EXPECT_EQ(screenFor(m)->metalWindow()->Window()->cursor().shape(), Qt::BlankCursor);
  }
  ZeloScreen::goFullscreenOnAllDisplays(false);
  EXPECT_EQ(screenFor(1)->metalWindow()->Window()->cursor().shape(), Qt::ArrowCursor);

  // With the setting on, a main thread that stops stamping is reported.
  ZeloScreen::goFullscreenOnAllDisplays(true);
  CaptureStdout out;
  const uint64_t reportsBefore = ZeloScreenCursorMgr::hungReports();
  ZeloScreenCursorMgr::setPrefHideCursor_EVEN_WHEN_INACTIVE(true);
  EXPECT_TRUE(ZeloScreenCursorMgr::watcherRunning());
  // No events are processed here during the wait, so the main thread looks hung to the watcher.
  testkit::WaitFor([&] { return ZeloScreenCursorMgr::hungReports() > reportsBefore; });
  ZeloScreenCursorMgr::stopWatcher();
  EXPECT_NE(out.take().find("main thread hung.  Attempt to hide beachball cursor"), std::string::npos);
  EXPECT_GT(ZeloScreenCursorMgr::hungReports(), reportsBefore);
}

// ---- Capture-card and network-video screens ----

constexpr uint32_t kHp30 = 0x48703330, kHp60 = 0x48703630;

// The default uid is the id of the device that testCard makes; whether it is found depends on the
// backend installed.
Value cardOutput(const char* rect, const char* format, uint64_t uid = 77) {
  return Value::dictionary({{"rect", rect},
                            {"is_output", "1"},
                            {"screen_type", "1"},
                            {"screen_index", "1"},
                            {"decklink_uid", std::to_string(uid)},
                            {"decklink_format", format}});
}

// A stand-in card with one device of id 77 and the output modes given; the
// modes listed in `unsupported` are answered as not supported.
std::shared_ptr<card::StandInCard> testCard(std::vector<DeckLinkDisplayMode> modes,
                                            std::vector<uint32_t> unsupported = {}) {
  card::StandInDeviceSpec d;
  // Differs from the model name by its "(1)", so the name shown by a screen tells which of the two
  // it uses.
  d.displayName = "Test Card 4K (1)";
  d.modelName = "Test Card 4K";
  d.persistentId = 77;
  d.outputModes = std::move(modes);
  d.unsupportedOutputModes = std::move(unsupported);
  card::StandInCardSpec spec;
  spec.devices = {d};
  return card::StandInCard::create(spec);
}

TEST_F(ScreensTest, CaptureCardScreenWithoutItsDevice) {
  ZeloScreen::setDefaultWindowScale(0.25f);
  CaptureStdout out;
  // No backend is installed, so device 77 cannot be found. The ordinary first screen is there to
  // be chosen as the sync screen.
  configure(Value::dictionary({{"001", output("0,0,640,480", 1)}, {"002", cardOutput("0,0,640,360", "Hp30")}}));
  const std::string log = out.take();
  ZeloScreenPtr card = screenFor(2);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isDecklink());
  EXPECT_FALSE(card->decklinkOutputActive());
  // The mode's standard size, the missing-device period and errors.
  EXPECT_EQ(card->metalWindow()->Size(), QSize(480, 270));
  EXPECT_EQ(card->deckLinkMachPeriod(), kMissingDeckLinkPeriodNs);
  EXPECT_EQ(MixRectangles::shared().mixRectangleAtIndex(2)->settings().screen_errors, -1);
  EXPECT_NE(log.find("Error in Blackmagic setup: decklink_uid 77, decklink_format 'Hp30' not found"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("    decklink_uid 77 device not found"), std::string::npos);
  EXPECT_EQ(card->deckLinkName(), "DeckLink [002]");
  EXPECT_TRUE(card->windowTitle().ends_with(" - Device Missing")) << card->windowTitle();
  // The key ends in the device id in hexadecimal: 77 is 4d.
  EXPECT_EQ(card->display_key(), "zelo_decklink_window_4d");
  // Never the sync screen; its refresh is unknown.
  EXPECT_TRUE(screenFor(1)->isSyncScreen());
  EXPECT_EQ(card->outputHUDStats().statusText, "No Refresh");
}

TEST_F(ScreensTest, CaptureCardScreenOnACard) {
  // The first mode is listed by the card and yet answered as unsupported. That must only give a
  // log line: the output is still made and the mix gets no error.
  auto card = testCard({{kHp30, "1080p29.97", 1920, 1080, 1001, 30000}, {0x48703235, "1080p25", 1920, 1080, 1000, 25000}},
                       {kHp30});
  SetDeckLinkBackend({card});
  ZeloScreen::setDefaultWindowScale(0.25f);
  CaptureStdout out;
  configure(Value::dictionary({{"001", cardOutput("0,0,640,360", "Hp30")}, {"002", cardOutput("0,0,64,36", "Hp60")}}));
  const std::string log = out.take();
  ZeloScreenPtr on = screenFor(1), wrongMode = screenFor(2);
  ASSERT_TRUE(on && wrongMode);
  EXPECT_TRUE(on->decklinkOutputActive());
  EXPECT_EQ(on->deckLinkName(), "Test Card 4K");
  EXPECT_EQ(on->screenActualOutputSize(), QSizeF(1920, 1080));
  // 1001/30000 of a second, cut to whole nanoseconds.
  EXPECT_EQ(on->deckLinkMachPeriod(), 33'366'666u);
  EXPECT_NEAR(on->deckLinkOutputRefresh(), 29.97, 0.01);
  EXPECT_NEAR(on->outputHUDStats().refreshHz, 29.97, 0.01);
  // Stays true with a working card output, so it does not tell whether the device is there; the
  // title does.
  EXPECT_TRUE(on->not_connected());
  EXPECT_EQ(on->windowTitle().find("Device Missing"), std::string::npos) << on->windowTitle();
  EXPECT_NE(log.find("[Outputs] Blackmagic video mode is not supported"), std::string::npos) << log;
  EXPECT_EQ(MixRectangles::shared().mixRectangleAtIndex(1)->settings().screen_errors, 0);
  // A mode the card does not list: the format line, not the device line.
  EXPECT_FALSE(wrongMode->decklinkOutputActive());
  EXPECT_NE(log.find("    decklink_format 'Hp60' not valid"), std::string::npos);
  EXPECT_EQ(log.find("device not found"), std::string::npos);
  EXPECT_EQ(MixRectangles::shared().mixRectangleAtIndex(2)->settings().screen_errors, -1);
  // Its output stream is on the card; the teardown stops the card's output.
  EXPECT_TRUE(on->decklinkOutput());
  EXPECT_TRUE(card->outputState(0).enabled);
  ZeloScreen::shutdownAll();
  EXPECT_FALSE(card->outputState(0).enabled);
  EXPECT_GE(card->outputState(0).stops, 2u);
  // The fixture does not reset the backend, so the test does it for those that expect no device.
  SetDeckLinkBackend({});
}

TEST_F(ScreensTest, NetworkVideoScreenWithoutARuntimeKeepsTheMixSize) {
  // The window is half of the mix's 320 x 200. A network-video screen has no display or card mode
  // to take a size from.
  ZeloScreen::setDefaultWindowScale(0.5f);
  CaptureStdout out;
  configure(Value::dictionary({{"003", Value::dictionary({{"rect", "0,0,320,200"},
                                                          {"is_output", "1"},
                                                          {"screen_type", "2"},
                                                          {"screen_index", "1"}})}}));
  ZeloScreenPtr s = screenFor(3);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isNDI());
  EXPECT_EQ(s->fsDisplayID(), 0u);
  EXPECT_EQ(s->metalWindow()->Size(), QSize(160, 100));
  EXPECT_EQ(s->displayName(), "NDI Output [003]");
  EXPECT_NE(out.take().find("no network-video runtime"), std::string::npos);
  // The scale is static and the fixture leaves it alone, so later tests would otherwise get
  // windows of another size.
  ZeloScreen::setDefaultWindowScale(0.25f);
}

// ---- Identification cards and the overlay ----

// BGRA, premultiplied, top row first.
rendertest::Bgra overlayPixel(const ZeloScreen& s, int x, int y) {
  const ifx::PixelBufferRef& b = s.overlayBuffer();
  // Rows are stepped by the buffer's own stride, which may be larger than four bytes times the
  // width.
  const uint8_t* p = b->baseAddress() + static_cast<size_t>(y) * b->bytesPerRow() + static_cast<size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Pixels of rows [y0, y1) that are white text, and that are dark shadow.
std::pair<int, int> textAndShadow(const ZeloScreen& s, int y0, int y1) {
  // The half-transparent background of the card, with an alpha of 128, falls under neither limit,
  // so only the text and the dense part of its shadow are counted.
  int white = 0, dark = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < static_cast<int>(s.width()); ++x) {
      const rendertest::Bgra c = overlayPixel(s, x, y);
      if (c[0] > 240 && c[1] > 240 && c[2] > 240 && c[3] > 240) ++white;
      if (c[3] > 200 && c[0] < 60 && c[1] < 60 && c[2] < 60) ++dark;
    }
  return {white, dark};
}

TEST_F(ScreensTest, IdentificationCardsNumberTheCaptureCardScreens) {
  // Mix 1 has no area and mix 3 is no card screen, so the numbers 0 and 1 go to mixes 2 and 4.
  configure(Value::dictionary({{"001", cardOutput("0,0,0,0", "Hp30")},
                               {"002", cardOutput("0,0,400,240", "Hp30")},
                               {"003", output("0,0,64,64", 1)},
                               {"004", cardOutput("0,0,400,240", "hp59")}}));
  // A screen without a surface has no card and uses no number.
  EXPECT_EQ(screenFor(1)->overlayBuffer(), nullptr);
  EXPECT_EQ(screenFor(3)->overlayBuffer(), nullptr);
  const ZeloScreenPtr first = screenFor(2), second = screenFor(4);
  ASSERT_TRUE(first->overlayBuffer() && second->overlayBuffer());
  // Card 0 red, card 1 green, at half alpha.
  EXPECT_EQ(overlayPixel(*first, 1, 1), (rendertest::Bgra{0, 0, 128, 128}));
  EXPECT_EQ(overlayPixel(*second, 1, 1), (rendertest::Bgra{0, 128, 0, 128}));
  // The number in the middle, the name near the top, the mode near the
  // bottom, each white over a dark shadow.
  const auto middle = textAndShadow(*first, 60, 180);
  EXPECT_GT(middle.first, 200);
  EXPECT_GT(middle.second, 50);
  EXPECT_GT(textAndShadow(*first, 0, 50).first, 10);
  EXPECT_GT(textAndShadow(*first, 190, 240).first, 10);
  EXPECT_EQ(IdentificationCardColour(10), (ifx::Colour{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(ScreensTest, TheOverlayIsBlendedOverTheWindowUntilFullScreen) {
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse);
  // Gives a small window of 96 x 54, one twentieth of the mode's size, which is quick to read
  // back.
  ZeloScreen::setDefaultWindowScale(0.05f);
  configure(Value::dictionary({{"001", output("0,0,64,64", 1)}, {"002", cardOutput("0,0,64,36", "Hp30")}}));
  ZeloScreenPtr s = screenFor(2);
  ZeloOutputWindowMetal* win = s->metalWindow();
  ASSERT_EQ(win->Size(), QSize(96, 54));
  for (int i = 0; i < 20 && !win->Window()->isExposed(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(win->Window()->isExposed());
  // A green frame.
  gpu::TextureDescriptor d;
  d.width = 96;
  d.height = 54;
  d.pixelFormat = gpu::kPixelFormatBGRA8;
  d.usage = gpu::kUsageShaderRead | gpu::kUsageRenderTarget;
  gpu::TexturePtr green = ZeloMetalDevice->newTexture(d);
  std::vector<uint8_t> px(96 * 54 * 4);
  // Sets green and alpha in each BGRA pixel; the rest stays 0.
  for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = px[i + 3] = 255;
  ASSERT_TRUE(green->replaceRegion(0, 0, 96, 54, px.data(), 96 * 4));
  ZeloRenderingPass pass;
  // Shows the green frame once more and returns the window's pixels. The draw has to finish before
  // the drawable is read.
  auto present = [&] {
    ZeloRenderingPass::Init(&pass, 0);
    mglContextProgress* record = ZeloRenderingPass::AcquireScreen(&pass, 2);
    record->ident = 2;
    record->texture = green;
    win->SetContextProgress(record);
    win->Draw();
    win->delegate()->waitForLastDraw();
    return rendertest::readBack(win->delegate()->drawable());
  };
  // The overlay adds its 128 of red and lets through 127/255 of the green beneath.
  const rendertest::Bgra kGreen{0, 255, 0, 255}, kRedOverGreen{0, 127, 128, 255};
  auto near = [](const rendertest::Bgra& a, const rendertest::Bgra& b) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(a[i] - b[i]) > 3) return false;
    return true;
  };
  EXPECT_TRUE(near(rendertest::pixel(present(), 96, 2, 2), kGreen));
  s->showOverlay(true);
  std::vector<uint8_t> shown = present();
  EXPECT_TRUE(near(rendertest::pixel(shown, 96, 2, 2), kRedOverGreen));
  // Near the opposite corner: the overlay has the mix's 64 x 36 pixels and must be stretched over
  // the whole window.
  EXPECT_TRUE(near(rendertest::pixel(shown, 96, 93, 51), kRedOverGreen));
  // The overlay is still switched on, but full screen shows the plain frame.
  ZeloScreen::goFullscreenOnAllDisplays(true);
  EXPECT_TRUE(near(rendertest::pixel(present(), 96, 2, 2), kGreen));
  ZeloScreen::goFullscreenOnAllDisplays(false);
  ZeloScreen::showOverlayOnAllScreens(false);
  EXPECT_TRUE(near(rendertest::pixel(present(), 96, 2, 2), kGreen));
  // Releases the records the window holds while the pass, a local, still exists.
  ZeloScreen::shutdownAll();
  EXPECT_FALSE(pass.busy());
  ZeloScreen::setDefaultWindowScale(0.25f);
}

// ---- Output copies ----

TEST_F(ScreensTest, OutputCopiesAreTheLastFrameTurnedOverAndOpaque) {
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse);
  configure(Value::dictionary({{"001", output("0,0,4,2", 1)}}));
  ZeloScreenPtr s = screenFor(1);
  EXPECT_FALSE(s->outputCopyImageValid());
  // Before the first output frame there is nothing to copy, and the image is empty.
  EXPECT_FALSE(ZeloOutputCopyImage(1, false));
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 0);
  s->beginOutput(&pass);
  ASSERT_TRUE(s->outputCopyImageValid());
  // Row 0 half-transparent red (premultiplied), row 1 opaque blue.
  const uint8_t rows[2 * 4 * 4] = {0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 128, 128,
                                   255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  ASSERT_TRUE(s->curr_mtl_texture()->replaceRegion(0, 0, 4, 2, rows, 16));
  const gpu::TexturePtr raw = s->curr_mtl_texture();
  std::vector<uint8_t> asIs(32), copy(32), opaque(32);
  // The image context is made from the GL context current on the GPU thread, so the rendering has
  // to happen there. The locals it fills are read after the call returns.
  ZeloMetalDevice->runOnGPUThread([&] {
    auto cx = ifx::ImageContext::createForCurrentContext();
    ASSERT_TRUE(cx);
    const ifx::Rect r{0, 0, 4, 2};
    // The frame itself is read the same way as the copies, so the comparison does not depend on
    // which row the reader puts first.
    EXPECT_TRUE(cx->render(ifx::Image::fromTexture(raw->name(), 4, 2, raw), asIs.data(), 16,
                           ifx::MemoryFormat::RGBA8, r));
    EXPECT_TRUE(cx->render(ZeloOutputCopyImage(1, false), copy.data(), 16, ifx::MemoryFormat::RGBA8, r));
    EXPECT_TRUE(cx->render(ZeloOutputCopyImage(1, true), opaque.data(), 16, ifx::MemoryFormat::RGBA8, r));
  });
  // The copy is the frame's rows the other way round.
  EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 16, asIs.begin() + 16));
  EXPECT_TRUE(std::equal(copy.begin() + 16, copy.end(), asIs.begin()));
  // Opaque: alpha 1 everywhere, the colour unpremultiplied.
  for (int row = 0; row < 2; ++row) {
    const uint8_t* c = &copy[row * 16];
    const uint8_t* o = &opaque[row * 16];
    EXPECT_EQ(o[3], 255);
    // An alpha of 128 picks out the red row, wherever it ended up. Dividing by the alpha brings
    // its 128 of red back to about 255.
    if (c[3] == 128) {
      EXPECT_NEAR(o[0], 255, 2);
      EXPECT_EQ(o[2], 0);
    } else {
      EXPECT_EQ(o[2], 255);
    }
  }
  s->metalWindow()->SetHidden(true);
  ZeloScreen::shutdownAll();
  // The screen is still held, but its surface went with the shutdown.
  EXPECT_FALSE(s->outputCopyImageValid());
}

// ---- Focus ----

// "Send Window Home" asks where an output window belongs: the display of its
// screen; a full-screen screen's window is at home already; a window no
// screen shows belongs nowhere.
TEST_F(ScreensTest, AnOutputWindowsHomeIsTheDisplayOfItsScreen) {
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)}, {"002", output("0,0,100,100", 2)}}));
  const ZeloScreenPtr s = screenFor(1);
  QScreen* home = ZeloScreen::FindNSScreenForDisplayID(s->fsDisplayID());
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(ZeloScreen::findScreenForOutputWindow(s->metalWindow()->Window()), home);
  QWindow stranger;
  EXPECT_EQ(ZeloScreen::findScreenForOutputWindow(&stranger), nullptr);
  EXPECT_EQ(ZeloScreen::findScreenForOutputWindow(nullptr), nullptr);
  ZeloScreen::goFullscreenOnAllDisplays(true);
  ASSERT_TRUE(screenFor(1)->fullScreen());
  // Null here means there is nowhere to send the window, the same answer as for a window that no
  // screen shows.
  EXPECT_EQ(ZeloScreen::findScreenForOutputWindow(screenFor(1)->metalWindow()->Window()), nullptr);
}

TEST_F(ScreensTest, TheFocusedOutputWindowHasTheFocusAfterARebuild) {
  configure(Value::dictionary({{"001", output("0,0,100,100", 1)}, {"002", output("0,0,100,100", 2)}}));
  QWindow* before = screenFor(2)->metalWindow()->Window();
  before->requestActivate();
  // The focus changes through events, so they are processed until it arrives, for at most 20
  // rounds.
  for (int i = 0; i < 20 && QGuiApplication::focusWindow() != before; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(QGuiApplication::focusWindow(), before);
  NotificationCenter::defaultCenter().post(kZeloScreenCheckConfigurationsNotification);
  // The rebuild made a new window for mix 2; the focus has to pass to it, as the old one is gone.
  QWindow* after = screenFor(2)->metalWindow()->Window();
  for (int i = 0; i < 20 && QGuiApplication::focusWindow() != after; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(QGuiApplication::focusWindow(), after);
}

// ---- The player window ----

TEST_F(ScreensTest, PlayerWindowScreenIsPlacedThenShownInThePreviewBox) {
  // The player's window as its window side would give it.
  QWindow player;
  player.setGeometry(300, 300, 800, 600);
  player.show();
  const QRect box(20, 40, 320, 180);
  QRect handedFrame;
  QWindow* handedView = nullptr;
  int resized = 0, cleaned = 0;
  // The hooks capture locals of this test and are cleared before it ends. They record what the
  // screen hands over and how often it calls back.
  ZeloPlayerWindowHooks hooks;
  hooks.mainWindow = [&player] { return &player; };
  hooks.previewBox = [box] { return box; };
  hooks.setOpenGLView = [&](QWindow* view, QWindow*, const QRect& frame) {
    handedView = view;
    handedFrame = frame;
  };
  hooks.windowDidResize = [&resized] { ++resized; };
  hooks.cleanup = [&cleaned] { ++cleaned; };
  SetZeloPlayerWindowHooks(hooks);
  // Whether the player window was placed is static; the test needs to begin with it not placed.
  ZeloScreen::resetPlayerWindowPlacement();
  // An ordinary output of mix 1 with the player_window flag added.
  auto playerMix = [] {
    Value v = output("0,0,1280,720", 1);
    v.set("player_window", Value("1"));
    return Value::dictionary({{"001", v}});
  };

  // A stored frame outside the primary display keeps its size, moved to the
  // top-left corner of the usable area.
  UserDefaults::standard().set(kPlayerWindowPositionKey, Value("{{-5000, 10}, {700, 500}}"));
  configure(playerMix());
  ZeloScreenPtr s = screenFor(1);
  ASSERT_TRUE(s && s->player_window());
  EXPECT_TRUE(ZeloScreen::playerWindowPlaced());
  EXPECT_EQ(handedView, s->metalWindow()->Window());
  // The stored 700 x 500 replaces the player's current 800 x 600; only the position is corrected.
  EXPECT_EQ(handedFrame.size(), QSize(700, 500));
  const QRect primary = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(handedFrame.topLeft(), primary.topLeft() + QPoint(5, 25));
  ASSERT_NE(s->contentWindow(), nullptr);
  // The player window never goes full screen with the outputs.
  s->enterFullscreen(true);
  EXPECT_FALSE(s->fullScreen());

  // Rebuilt once placed: mix 1 sits in the preview box, scaled to its width.
  configure(playerMix());
  s = screenFor(1);
  QWindow* w = s->metalWindow()->Window();
  EXPECT_EQ(w->parent(), &player);
  EXPECT_EQ(w->position(), box.topLeft());
  // The mix's 1280 x 720 brought to the box's width of 320.
  EXPECT_EQ(s->metalWindow()->Size(), QSize(320, 180));
  EXPECT_TRUE(ZeloWindowExcludedFromWindowsMenu(w));
  // The first screen was torn down by the rebuild, which called the cleanup hook once.
  EXPECT_EQ(cleaned, 1);

  // A resize of the player fills the preview box.
  ZeloScreen::playerWindowDidResize();
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(s->metalWindow()->Size(), box.size());

  // Quit keeps the player's frame.
  ZeloScreen::SavePlayerWindowPosition();
  const std::string text = UserDefaults::standard().stringValue(kPlayerWindowPositionKey);
  EXPECT_EQ(text, StringWithFormat("{{%d, %d}, {%d, %d}}", player.frameGeometry().x(), player.frameGeometry().y(),
                                   player.frameGeometry().width(), player.frameGeometry().height()));
  // Run while the player still exists, since a Qt window deletes its child windows when it is
  // destroyed.
  ZeloScreen::shutdownAll();
  EXPECT_EQ(cleaned, 2);
  SetZeloPlayerWindowHooks({});
  ZeloScreen::resetPlayerWindowPlacement();
}

}  // namespace
