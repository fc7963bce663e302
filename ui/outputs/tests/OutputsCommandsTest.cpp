// The outputs editors' commands in real editors offscreen over the real
// mixes model and the show's undo stack: the tab monitor, the add and edit
// menus, the matrix dialog, copy, paste and delete, the row fields,
// destinations and their identity updates, the option menu and the surface
// options, the index dialog, the archives over folders in a temporary
// directory, the warning search, the snap and reset buttons, and the
// main-menu nudges on the real maps. Alerts are scripted; the file viewer
// is a recorder.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <thread>

#include "app/Alerts.h"
#include "app/AppServices.h"
#include "app/PrefStore.h"
#include "core/PropertyList.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "platform/WorkQueue.h"
#include "render/gpu/RenderContext.h"
#include "show/ZvUndoManager.h"
#include "testkit/TempDir.h"
#include "ui/outputs/EditorDialogs.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/MapEditing.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/SettingsArchive.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/tests/OutputsTestSupport.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/toolkit/DesktopService.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/OverlayView.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

using outputstest::ScriptedAlerts;

// SetUp installs it as the desktop service, so no real file viewer opens. Each call appends its
// whole path list as one entry: the size of revealed counts the calls, and revealed[0] holds the
// paths of the first one.
class RecordingViewer : public DesktopService {
 public:
  void revealInFileViewer(const std::vector<std::string>& paths) override { revealed.push_back(paths); }
  std::vector<std::vector<std::string>> revealed;
};

// The global surface, which the configurations here enter under the key "000". It becomes mix 0,
// and its 3840 by 2160 pixels are what the bounds and surface size tests work against.
Value Surface() { return Value::dictionary({{"rect", "0,0,3840,2160"}, {"name", "global surface"}}); }

// A mix with is_output set and its screen index stored as text. The extra entries go in last, so a
// test can replace a base key as well as add one. Screen 100 is the first capture card in these
// tests, and -1 is no display at all.
Value Output(const char* rect, int screen, const char* name, Dictionary extra = {}) {
  Dictionary d{{"rect", rect}, {"name", name}, {"is_output", "1"}, {"screen_index", std::to_string(screen)}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// Like Output but with neither is_output nor screen_index, which is what makes it a plain mix.
// These usually get keys from "033" up, because a new mix takes its index from 33 on while outputs
// take the lower ones.
Value Mix(const char* rect, const char* name, Dictionary extra = {}) {
  Dictionary d{{"rect", rect}, {"name", name}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// A capture card description with two modes. Their order matters: a card output whose stored
// format matches neither mode is expected to take the first, 1080p25 with code Hp25, and its 1920
// by 1080 size.
Value Card(uint64_t uid) {
  const auto mode = [](const char* name, const char* code, int w, int h) {
    return Value::dictionary({{"name", name}, {"mode", code}, {"deckLinkWidth", w}, {"deckLinkHeight", h}});
  };
  // The identity goes in as a signed 64-bit integer, while the outputs' own decklink_uid is given
  // as text. Both must name the same number, 77 in most tests, for an output to be matched with
  // its card.
  return Value::dictionary({{"device_name", "Card"},
                            {"output_index", 0},
                            {"DeckLinkUID", int64_t(uid)},
                            {"display_modes", Value::array({mode("1080p25", "Hp25", 1920, 1080),
                                                            mode("720p50", "hp50", 1280, 720)})}});
}

// Runs the Qt loop until done holds (deadline 30 s).
bool Until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The condition is asked once more after the deadline, so a state reached in the very last
    // round still counts as success rather than as a timeout.
    if (std::chrono::steady_clock::now() > end) return done();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Some of the awaited work comes from Qt timers and some from the main queue. Both are served
    // in each round, otherwise a condition that depends on the other one would run into the 30
    // seconds.
    MainQueue::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The message texts of the callouts now open.
std::vector<std::string> Callouts() {
  std::vector<std::string> out;
  // Callouts are looked up below the top-level windows because a test holds no pointer to them.
  // Windows that are not visible are passed over, so leftovers in hidden ones do not count.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (OverlayView* o : top->findChildren<OverlayView*>())
      if (top->isVisible()) out.push_back(o->messageText());
  return out;
}

// Matches the start of the text only. A test can therefore give the fixed first line, such as
// "Failed to Save" with its line break, without knowing the reason that follows.
bool HasCallout(const std::string& prefix) {
  for (const std::string& c : Callouts())
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

// Depth-first search for the exact title. An action is compared before its own submenu is entered,
// and that submenu is searched before the next sibling, so the first hit in menu order wins. A
// null menu or an unknown title gives null.
QAction* FindAction(QMenu* menu, const std::string& title) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text().toStdString() == title) return a;
    if (QAction* inner = a->menu() ? FindAction(a->menu(), title) : nullptr) return inner;
  }
  return nullptr;
}

// The editors work through process-wide services and shared models, so the fixture installs its
// own in SetUp and takes them out again in TearDown. A test normally calls configure first, then
// makeOutputs or makeMixes, and then drives the editor through select, choose and edit. The helper
// steps tells how many undo steps resulted.
class OutputsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::setMainThread();
    SetPrefsProvider(&prefs);
    // The function toggles, so it is called only while the flag is off. An unconditional call
    // would switch flooding off again in a later test of the same process, and several tests look
    // for particular log lines.
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
    SetAlertPresenter(&alerts);
    SetDesktopService(&viewer);
    // These statics outlive a single test. Without the reset, an alert already given, a suppressed
    // callout, a monitor bound to an earlier tab view or a cached card list would change what the
    // next test sees.
    ZvMixBaseUI::resetMissingMarkAlertForTesting();
    OverlayView::resetSuppressionTable();
    ZvOutputsLightweightMonitor::destroyInstance();
    ZvOutputsLightweightMonitor::caches() = OutputsEditorCaches{};
    MixRectangles::shared().setScreenClassHooks({});
    // Both snap choices start as "0". The snap button test counts on this, as its first click must
    // store "1".
    UserDefaults::standard().set(kSnapOutputsKey, Value("0"));
    UserDefaults::standard().set(kSnapOrthoKey, Value("0"));
    ZvUndoManager::setApplicationUndoManager(undo);
    // The order fixes the indices the tests use: 0 is General, 1 is Outputs and 2 is Mixes. The
    // monitor test reads the label at index 1, and the menu test leaves the editor by going to
    // index 0.
    tabs.addTab(new QWidget, "General");
    tabs.addTab(outputsPage, "Outputs");
    tabs.addTab(mixesPage, "Mixes");
    // The tabs inside a window, as in the main window.
    tabs.setParent(&host);
    host.resize(1200, 800);
    tabs.resize(1200, 800);
    host.show();
  }
  void TearDown() override {
    // The editors go first, while the services they were built with are still installed. The
    // presenter, viewer and preferences set in SetUp are members of this fixture, so their global
    // pointers are cleared below before the members die.
    outputs.reset();
    mixes.reset();
    ZvOutputsLightweightMonitor::destroyInstance();
    SetArchiveFoldersProvider({});
    SetOutputsEditorAppHooks({});
    SetDeckLinkInputInUseHook({});
    MixRectangles::shared().setScreenClassHooks({});
    ZvUndoManager::setApplicationUndoManager(nullptr);
    SetDesktopService(nullptr);
    SetAlertPresenter(nullptr);
    SetPrefsProvider(nullptr);
  }

  // Loads the shared model from a dictionary keyed by three-digit mix indices. Call it before an
  // editor is made, so that the editor finds its rows. The companion mix(i) gives null for an
  // index that is not present, which the tests use to see that a mix is gone.
  static void configure(const Value& mixesDict) { MixRectangles::shared().configureWithDictionary(mixesDict); }
  static std::shared_ptr<MixRectangle> mix(int i) { return MixRectangles::shared().mixRectangleAtIndex(i); }
  static void present(Value displays, Value cards = Value::array()) { outputstest::Present(displays, cards); }

  // The page is made the current tab before show, since the editor's menu and updates depend on
  // its tab being the one in front. The returned reference is good until TearDown or until the
  // next call replaces the editor.
  ZvOutputsUI& makeOutputs() {
    tabs.setCurrentWidget(outputsPage);
    outputs = std::make_unique<ZvOutputsUI>();
    outputs->show(&tabs, outputsPage);
    return *outputs;
  }
  ZvMixUI& makeMixes() {
    tabs.setCurrentWidget(mixesPage);
    mixes = std::make_unique<ZvMixUI>();
    mixes->show(&tabs, mixesPage);
    return *mixes;
  }
  // The window takes the keyboard, as when the user undoes there (offscreen,
  // a dialog closed last stays the active window, or none is).
  void activate() {
    // Called before undo in the tests that undo. A modal dialog or a mere offscreen show may leave
    // another window active or none, and the undo is meant to run with this one active.
    host.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  // Finds the row by mix index. Map items without a row view are skipped, and null means the
  // editor shows no row for that mix. Fetch it anew after an edit instead of holding on to it, as
  // the helper edit does.
  static MixItemView* row(ZvMixBaseUI& e, int mixIndex) {
    for (const auto& item : e.mapViewItems())
      if (item->mixItemView() && item->mixItemView()->mixIndex() == mixIndex) return item->mixItemView();
    return nullptr;
  }
  // An index without a row leaves the selection as it was and reports nothing, so make sure that
  // the editor in use lists the mix.
  static void select(ZvMixBaseUI& e, int mixIndex) {
    for (const auto& item : e.mapViewItems())
      if (item->mixItemView() && item->mixItemView()->mixIndex() == mixIndex) e.setSelectedItem(item.get());
  }
  // Gives 0 when nothing is selected, which is also the index of the global surface. The two cases
  // cannot be told apart here.
  static int selectedIndex(ZvMixBaseUI& e) {
    std::shared_ptr<MixRectangle> m;
    e.selectedItem(&m);
    return m ? m->mixIndex() : 0;
  }
  // The edit buttons' segment, then the item of that title.
  static void choose(ZvMixBaseUI& e, int segment, const std::string& title) {
    // The click builds the menu afresh from the current selection, so select must come before
    // choose. Triggering a disabled action does nothing in Qt, hence the check that it is enabled:
    // the test then fails here and not at some later comparison. A failed assertion leaves only
    // this helper, not the calling test.
    e.onEditOutputsButtonsClicked(segment);
    QAction* a = FindAction(e.lastPoppedMenu(), title);
    ASSERT_TRUE(a) << title;
    ASSERT_TRUE(a->isEnabled()) << title;
    a->trigger();
  }
  size_t steps() {
    // Undo registrations collect in an open group until it is ended. Closing it first makes the
    // latest edit count, and it also separates that edit from the next one. Two edits with no call
    // in between may therefore show up as a single step.
    undo->endEventGroup();
    return undo->undoCount();
  }
  // Edits a row field as the operator does: a new text, then its action.
  static void edit(ZvMixBaseUI& e, int mixIndex, VEditableTextField* (MixItemView::*field)() const, const char* text) {
    // The field is passed as a pointer to the row's getter, so one helper serves width, name,
    // rotation and the rest. The row is looked up at each call and the field itself is handed to
    // the editor as the sender, which is how the editor knows which mix and value are meant.
    MixItemView* r = row(e, mixIndex);
    ASSERT_TRUE(r);
    (r->*field)()->setText(text);
    e.onEditMixField((r->*field)());
  }

  // Declared first, so it is set up before the preferences store and the other members and is
  // removed after all of them.
  testkit::TempHome home;
  PrefStore prefs;
  ScriptedAlerts alerts;
  RecordingViewer viewer;
  std::shared_ptr<ZvUndoManager> undo = ZvUndoManager::make();
  // Must stay declared before tabs. SetUp makes the tab view a child of this window, and members
  // are destroyed in reverse order, so tabs detaches itself first. The other way round, the window
  // would delete a child that is not on the heap.
  QWidget host;
  HudTabView tabs;
  QWidget* outputsPage = new QWidget;
  QWidget* mixesPage = new QWidget;
  std::unique_ptr<ZvOutputsUI> outputs;
  std::unique_ptr<ZvMixUI> mixes;
};

// ---- The tab monitor ----

TEST_F(OutputsCommands, TheMonitorLabelsTheOutputsTabByTheProblemsItCounts) {
  // The only entry besides the surface is a plain mix, so the model has no output at all, which is
  // the one problem expected below.
  configure(Value::dictionary({{"000", Surface()}, {"033", Mix("0,0,100,100", "Mix")}}));
  ZvOutputsUI::updateVisible(&tabs);
  ZvOutputsLightweightMonitor* monitor = ZvOutputsLightweightMonitor::instance();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->tabPage(), outputsPage);
  // No screen mix: one problem, 0.5 s later.
  ASSERT_TRUE(Until([&] { return tabs.tabText(1) == QString::fromUtf8("Outputs\u26A0\uFE0F"); }));
  EXPECT_EQ(tabs.item(1)->label(), QString::fromUtf8("Outputs\u26A0\uFE0F"));
  EXPECT_EQ(monitor->outputListErrorCount(), 1);
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  // Called directly instead of waiting for the half second to pass, so the count and the label can
  // be compared on the next lines.
  monitor->delayedUpdate();
  EXPECT_EQ(monitor->outputListErrorCount(), 0);
  EXPECT_EQ(tabs.tabText(1), "Outputs");
  // A top-level capture-card output whose card is also a video input counts
  // one problem; the same card on its child counts none.
  present(Value::array(), Value::array({Card(77)}));
  SetDeckLinkInputInUseHook([](uint64_t uid) { return uid == 77; });
  // Both outputs use these same card settings, and the child differs only by its parent key. A
  // count of 1 therefore shows that the top-level output is counted and the child is not.
  const Dictionary card{{"screen_type", "1"}, {"decklink_uid", "77"}};
  Dictionary child = card;
  child["parent"] = "1";
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 100, "Card", card)},
                               {"002", Output("0,0,960,540", 100, "Card child", child)}}));
  monitor->delayedUpdate();
  EXPECT_EQ(monitor->outputListErrorCount(), 1);
  EXPECT_EQ(tabs.tabText(1), QString::fromUtf8("Outputs\u26A0\uFE0F"));
  // With the hook gone nothing else in the model has changed, so the count falling to 0 shows that
  // the card being in use as an input was the sole problem.
  SetDeckLinkInputInUseHook({});
  monitor->delayedUpdate();
  EXPECT_EQ(monitor->outputListErrorCount(), 0);
}

TEST_F(OutputsCommands, TheMonitorTakesTheLastOutputsTabAndSkipsOneCardRefreshAfterAGenlockChange) {
  HudTabView other;
  // Both titles begin with Outputs. A search that stopped at the first such tab would return the
  // old page.
  other.addTab(new QWidget, "Outputs (old)");
  QWidget* later = new QWidget;
  other.addTab(later, "Outputs");
  ZvOutputsUI::updateVisible(&other);
  ASSERT_TRUE(ZvOutputsLightweightMonitor::instance());
  EXPECT_EQ(ZvOutputsLightweightMonitor::instance()->tabPage(), later);

  OutputsEditorCaches& c = ZvOutputsLightweightMonitor::caches();
  present(Value::array(), Value::array({Card(1), Card(2)}));
  // Two cards are present but the cache is seeded with one. Its size then tells what happened: 1
  // means the cache was left alone, 2 means the cards were read again.
  c.sharedDeckLinkInterfaces = Array{Card(1)};
  logtest::CaptureStdout out;
  NotificationCenter::defaultCenter().post(kZeloGenlockRuntimeConfigChangedNotification);
  // The flag is not set within the post itself, so the test waits for it. It must be up before the
  // check below, or that check would refresh the cache.
  ASSERT_TRUE(Until([&] { return c.suppressNextDeckLinkRefresh; }));
  EXPECT_NE(out.take().find("[BMD Genlock] Runtime config change notification received; suppressing next DeckLink "
                            "interface refresh"),
            std::string::npos);
  // Only the card rescan is requested, which keeps the graphics part out of the two checks that
  // follow.
  c.rescanGraphicsEnvironment = false;
  c.rescanDeckLinkInterfaces = true;
  ZvOutputsLightweightMonitor::checkGraphicsEnvironment(true);
  EXPECT_EQ(c.sharedDeckLinkInterfaces->size(), 1u);  // skipped once
  // The rescan is requested a second time, because the suppression covers a single check. This one
  // goes through and the cache grows from 1 card to 2.
  c.rescanDeckLinkInterfaces = true;
  ZvOutputsLightweightMonitor::checkGraphicsEnvironment(true);
  EXPECT_EQ(c.sharedDeckLinkInterfaces->size(), 2u);
  // The signature: one group per screen mix.
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 100, "Card", {{"decklink_uid", "77"}})},
                               {"003", Output("0,0,1920,1080", 2, "Display")}}));
  mix(1)->setBmd_genlock_master(true);
  mix(1)->setBmd_sync_group(2);
  mix(3)->setBmd_genlock_lock_to_master(true);
  // Each group holds the mix index, the card identity, the master flag, the lock-to-master flag
  // and the sync group. Mix 1 has card 77, is master and is in group 2, which gives 1:77:1:0:2.
  // Mix 3 has no card and only the lock flag, which gives 3:0:0:1:0. The surface contributes
  // nothing.
  EXPECT_EQ(MixGenlockSignature(), "1:77:1:0:2;3:0:0:1:0;");
}

TEST_F(OutputsCommands, NoScreensConfiguredFlashesTheCalloutTenTimes) {
  // No editor is made in this test. Only the tab monitor exists when the notification is posted,
  // so the callout must come without an open editor.
  ZvOutputsUI::updateVisible(&tabs);
  NotificationCenter::defaultCenter().post(kZeloNoScreensConfigured);
  OverlayView* found = nullptr;
  ASSERT_TRUE(Until([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (OverlayView* o : top->findChildren<OverlayView*>())
        if (o->messageText() == kNoOutputsConfiguredMessage) found = o;
    return found != nullptr;
  }));
  EXPECT_EQ(found->flashCount(), 10);
  EXPECT_EQ(std::string(kNoOutputsConfiguredMessage),
            "No Outputs are configured/found for Full Screen mode.\nTo assign displays to Outputs, select a display "
            "from the popup in the Outputs tab.");
}

// ---- Adding ----

TEST_F(OutputsCommands, ThirtyTwoScreenMixesRefuseAnotherOutputButNotAMix) {
  // Fills the keys "001" to "032" with outputs, which uses up the whole limit. A new mix is
  // numbered after them, so it is still accepted and gets index 33.
  Value m = Value::dictionary({{"000", Surface()}});
  for (int i = 1; i <= 32; ++i)
    m.set(StringWithFormat("%03d", i), Output("0,0,100,100", i, "Out"));
  configure(m);
  ZvOutputsUI& e = makeOutputs();
  // Taken before the refused command. The callout alone would not show that the model was left
  // unchanged.
  const size_t before = MixRectangles::shared().mixRectangles().size();
  choose(e, 0, "Add One Output");
  EXPECT_TRUE(HasCallout("Zelo has a limit of 32 outputs total.\nCannot add outputs."));
  EXPECT_EQ(MixRectangles::shared().mixRectangles().size(), before);
  ZvMixUI& x = makeMixes();
  choose(x, 0, "Add One Mix");
  EXPECT_TRUE(mix(33));
}

TEST_F(OutputsCommands, ANewOutputTakesTheLowestFreeDisplayAndIsOneStepSelectedHalfASecondLater) {
  // Indices 1 and 3 and displays 1 and 3 are taken, so 2 is the lowest free number for both. The
  // new output is expected as mix 2 on display 2.
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 1, "Left")},
                               {"003", Output("1920,0,1920,1080", 3, "Right")}}));
  ZvOutputsUI& e = makeOutputs();
  choose(e, 0, "Add One Output");
  const auto added = mix(2);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->screen_index(), 2);
  EXPECT_EQ(added->rect(), (MixRect{0, 0, 1920, 1080}));
  EXPECT_EQ(added->settings().screen_group, 1);
  EXPECT_TRUE(added->isOutput());
  // The selection follows on a timer, so it is awaited. The step count is read only afterwards,
  // which also shows that selecting the new row adds no step of its own.
  ASSERT_TRUE(Until([&] { return selectedIndex(e) == 2; }));
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Add Output(s)");

  // A multi-mix: no size, no members.
  ZvMixUI& x = makeMixes();
  choose(x, 0, "Add Multi-Mix");
  const auto multi = mix(33);
  ASSERT_TRUE(multi);
  EXPECT_TRUE(multi->multiMix());
  EXPECT_EQ(multi->rect(), (MixRect{0, 0, 0, 0}));
  // An empty list is not the same as no list: the presence of the key marks the mix as a
  // multi-mix, even before it has members.
  EXPECT_EQ(multi->settings().multi_mix, Value::array({}));
}

// ---- The matrix ----

TEST_F(OutputsCommands, AMatrixUnderAParentIsCentredByItsOverlap) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Wall")}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 1);
  // The dialog is modal, so choose does not return until it is closed. The timer is set beforehand
  // and fires inside the dialog's own event loop, where it fills the fields and presses the
  // button. The other dialog tests work the same way.
  QTimer::singleShot(0, &e, [&e] {
    auto* d = e.matrixDialog();
    d->toAddSubGridWidth->setCurrentIndex(2);   // 3 columns
    d->toAddSubGridHeight->setCurrentIndex(1);  // 2 rows
    d->toAddSubWidth->setText("640");
    d->toAddSubHeight->setText("360");
    d->toAddSubOverlapH->setText("10");
    d->toAddSubGrid->click();
  });
  choose(e, 0, "Add Matrix of Sub-Outputs to 001...");
  const std::vector<std::shared_ptr<MixRectangle>> cells = mix(1)->children();
  ASSERT_EQ(cells.size(), 6u);
  // The overlap moves the picture offset and not the rectangles. With 3 columns and an overlap of
  // 10 the offsets are spread round the middle column: 10 for column 0, 0 for column 1 and -10 for
  // column 2. The rectangles stay at multiples of 640, and the rows at 0 and 360 by the integer
  // division i / 3. No vertical overlap is entered, so the y offset is 0.
  const double xs[] = {0, 640, 1280}, offsets[] = {10, 0, -10};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i]->rect(), (MixRect{xs[i % 3], double(i / 3) * 360, 640, 360}));
    EXPECT_EQ(cells[i]->settings().mix_offset, (MixPoint{offsets[i % 3], 0}));
    EXPECT_TRUE(cells[i]->isOutput());
  }
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Add Matrix of Sub-Outputs to 001...");
  // Of the six new cells the last one ends up selected.
  EXPECT_EQ(selectedIndex(e), cells.back()->mixIndex());
}

TEST_F(OutputsCommands, AMatrixUnderATurnedParentIsBuiltStraightAndTurnedBackInOneGroup) {
  configure(Value::dictionary(
      {{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Wall", {{"mix_rotation", "30"}})}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 1);
  QTimer::singleShot(0, &e, [&e] {
    auto* d = e.matrixDialog();
    // The pop-up counts from 0, so entry 1 is 2 columns. The rows keep the dialog's initial
    // choice, which is one row given the 2 children expected below.
    d->toAddSubGridWidth->setCurrentIndex(1);
    d->toAddSubWidth->setText("960");
    d->toAddSubHeight->setText("1080");
    d->toAddSubGrid->click();
  });
  choose(e, 0, "Add Matrix of Sub-Outputs to 001...");
  ASSERT_EQ(mix(1)->children().size(), 2u);
  EXPECT_FLOAT_EQ(mix(1)->mixRotation(), 30);
  // The cells are laid out while the parent is straight. When it is turned back to 30 degrees they
  // turn with it, so they carry the same angle.
  for (const auto& c : mix(1)->children()) EXPECT_FLOAT_EQ(c->mixRotation(), 30);
  EXPECT_EQ(steps(), 1u);  // the two steps form one group
  activate();
  undo->undo();
  // One undo must take back both the cells and the turning. Were they separate steps, either the
  // children would remain or the parent would be left at another angle.
  EXPECT_TRUE(mix(1)->children().empty());
  EXPECT_FLOAT_EQ(mix(1)->mixRotation(), 30);
}

TEST_F(OutputsCommands, TheMatrixDialogClampsItsFieldsAndCancelAddsNothing) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Wall")}}));
  ZvOutputsUI& e = makeOutputs();
  std::vector<std::string> seen;
  QTimer::singleShot(0, &e, [&] {
    auto* d = e.matrixDialog();
    // Puts in a text, runs the field's action and records what the field shows afterwards, that
    // is, the value after clamping.
    const auto enter = [&](VEditableTextField* f, const char* text) {
      f->setText(text);
      e.addSubOutputs(f);
      seen.push_back(f->text().toStdString());
    };
    enter(d->toAddSubWidth, "0");
    enter(d->toAddSubWidth, "20000");
    enter(d->toAddSubWidth, "640");
    // The overlap is limited by the cell width, so it depends on the 640 entered just before: 700
    // becomes 640. The widths themselves are kept within 1 and 16384, which turns 0 into 1 and
    // 20000 into 16384.
    enter(d->toAddSubOverlapH, "700");
    enter(d->toAddSubStartIndex, "1");  // taken: the next free one, with an alert
    d->toAddSubCancel->click();
  });
  const size_t before = MixRectangles::shared().mixRectangles().size();
  choose(e, 0, "Add Matrix of Outputs...");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "16384", "640", "640", "2"}));
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Mix index 1 is not available");
  EXPECT_EQ(alerts.shown[0].informative, "The next available index (2) has been selected");
  EXPECT_EQ(MixRectangles::shared().mixRectangles().size(), before);
  EXPECT_EQ(steps(), 0u);
}

// ---- Copy, paste, delete ----

TEST_F(OutputsCommands, PasteTakesTheEditedSourceAndIsGoneWithIt) {
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 1, "Left")},
                               {"003", Output("1920,0,1920,1080", 3, "Right")}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 1);
  // The copy holds on to the mix itself and not to its values at this moment. The name and
  // rectangle changed below therefore appear in the pasted output, and deleting the source leaves
  // nothing to paste.
  choose(e, 0, "Copy Output");
  mix(1)->setName("Edited");
  mix(1)->setRect({10, 20, 1000, 500});
  choose(e, 0, "Paste Output");
  const auto pasted = mix(2);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->name(), std::string("Edited (copy)") + kNoDmxMasterSuffix);
  EXPECT_EQ(pasted->rect(), (MixRect{10, 20, 1000, 500}));
  // The held mix deleted: nothing left to paste.
  ASSERT_TRUE(Until([&] { return selectedIndex(e) == 2; }));
  select(e, 1);
  e.onEditOutputsButtonsClicked(1);
  EXPECT_FALSE(mix(1));
  EXPECT_FALSE(e.copyPasteMix());
  // The menu is released from its owner because a temporary one would be destroyed at the end of
  // this statement, and the action found in it too. It is freed at the end of the test through the
  // action's parent.
  QAction* paste = FindAction(e.menuForSegment(0).release(), "Paste Output");
  ASSERT_TRUE(paste);
  EXPECT_FALSE(paste->isEnabled());
  delete paste->parent();
}

TEST_F(OutputsCommands, DeletingAMixTakesItsWholeFamilyAfterAskingAndCancelKeepsIt) {
  configure(Value::dictionary({{"000", Surface()},
                               {"033", Mix("0,0,1920,1080", "Top")},
                               {"034", Mix("0,0,960,540", "Child", {{"parent", "33"}})},
                               {"035", Mix("0,0,480,270", "Grandchild", {{"parent", "34"}})},
                               {"040", Mix("0,0,100,100", "Other")}}));
  ZvMixUI& e = makeMixes();
  select(e, 33);
  // A single answer is scripted, for the first question. The second delete goes through with the
  // script used up.
  alerts.answers = {kAlertFirstButton + 1};  // Cancel
  e.onEditOutputsButtonsClicked(1);
  EXPECT_TRUE(mix(33) && mix(34) && mix(35));
  EXPECT_EQ(steps(), 0u);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Delete sub-outputs/sub-mixes?");
  // The list goes down the whole tree and not only to the direct children: 34 belongs to 33, and
  // 35 belongs to 34. Mix 40 has no parent and is not named.
  EXPECT_EQ(alerts.shown[0].informative,
            "Selected mix has sub-mixes/outputs.\nWill delete sub-outputs/sub-mixes also:\n sub-mix 34 'Child'\n "
            "sub-mix 35 'Grandchild'\n");
  e.onEditOutputsButtonsClicked(1);  // OK
  EXPECT_FALSE(mix(33) || mix(34) || mix(35));
  EXPECT_TRUE(mix(40));
  // Three mixes vanish, yet they form one step, so the single undo below brings the whole family
  // back.
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Delete Mix");
  activate();
  undo->undo();
  EXPECT_TRUE(mix(33) && mix(34) && mix(35));
}

TEST_F(OutputsCommands, DeletingTheLastChildOutputStopsTheParentsChildRendering) {
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 1, "Wall")},
                               {"002", Output("0,0,960,540", 0, "Inset", {{"parent", "1"}})},
                               {"004", Mix("0,0,100,100", "Inner mix", {{"parent", "1"}})}}));
  ZvOutputsUI& e = makeOutputs();
  // Checked before the delete, so that the change to false below is really due to it. The parent
  // renders its children here because it has a child output.
  ASSERT_TRUE(mix(1)->renderChildren());
  select(e, 2);
  e.onEditOutputsButtonsClicked(1);
  EXPECT_FALSE(mix(2));
  EXPECT_TRUE(mix(4));
  // Mix 4 is still a child, but it is not an output. Only child outputs keep the parent's child
  // rendering on.
  EXPECT_FALSE(mix(1)->renderChildren());
}

// ---- The fields of a row ----

TEST_F(OutputsCommands, NumbersAreKeptToTenthsAndRefusedTextChangesNothing) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 1);
  // Tenths in the model; the stored form (and with it the undo step) has
  // whole pixels.
  edit(e, 1, &MixItemView::toWidth, "1280.06");
  // The entry 1280.06 is rounded to one decimal, which gives 1280.1.
  EXPECT_DOUBLE_EQ(mix(1)->rect().width, 1280.1);
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Change Output");
  // The edit menu names it.
  std::unique_ptr<QMenu> menu = e.menuForSegment(3);
  EXPECT_TRUE(FindAction(menu.get(), "Undo Change Output"));
  // The words nan and inf are valid numbers to the usual C and C++ conversions, so they need a
  // refusal of their own beside plain text and an empty field. After each one the row shows the
  // model's value again.
  for (const char* bad : {"abc", "nan", "inf", ""}) {
    edit(e, 1, &MixItemView::toWidth, bad);
    EXPECT_DOUBLE_EQ(mix(1)->rect().width, 1280.1) << bad;
    EXPECT_EQ(row(e, 1)->toWidth()->text(), "1280.1") << bad;
  }
  // A size far outside the surface is refused with the callout.
  edit(e, 1, &MixItemView::toWidth, "90000");
  EXPECT_TRUE(HasCallout("Bounds are too far outside the global surface.  Try increasing your global surface size or "
                         "moving the mix first."));
  EXPECT_DOUBLE_EQ(mix(1)->rect().width, 1280.1);
  // An empty name is refused.
  edit(e, 1, &MixItemView::toName, "");
  EXPECT_EQ(mix(1)->name(), std::string("Left") + kNoDmxMasterSuffix);
  EXPECT_EQ(row(e, 1)->toName()->text().toStdString(), mix(1)->name());
  // The refused widths, the oversized one and the empty name have registered nothing, so the count
  // is still the 1 from the first width edit.
  EXPECT_EQ(steps(), 1u);
  // Rotation: clamped, and an equal angle is no step.
  edit(e, 1, &MixItemView::toRotation, "400");
  // The entry 400 is cut to 360 and not wrapped to 40. Since 360 is then the present angle,
  // entering it again changes nothing and adds no step.
  EXPECT_FLOAT_EQ(mix(1)->mixRotation(), 360);
  EXPECT_EQ(steps(), 2u);
  edit(e, 1, &MixItemView::toRotation, "360");
  EXPECT_EQ(steps(), 2u);
}

TEST_F(OutputsCommands, APositionEditMovesTheEditedRowsMixNotTheSelectedOne) {
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 1, "Left")},
                               {"003", Output("1920,0,1280,720", 2, "Right")}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 1);  // another row is selected
  edit(e, 3, &MixItemView::toOriginX, "2000.4");
  // The position is kept in whole pixels, so 2000.4 becomes 2000, whereas a width keeps its
  // tenths. The size must come through a position edit unchanged.
  EXPECT_EQ(mix(3)->rect(), (MixRect{2000, 0, 1280, 720}));
  EXPECT_EQ(mix(1)->rect(), (MixRect{0, 0, 1920, 1080}));
  EXPECT_EQ(steps(), 1u);
  edit(e, 3, &MixItemView::toOriginY, "100");
  EXPECT_EQ(mix(3)->rect(), (MixRect{2000, 100, 1280, 720}));
  EXPECT_EQ(steps(), 2u);
}

TEST_F(OutputsCommands, TurningAParentCarriesItsChildAQuarterTurnRoundItsCentre) {
  // The child's rectangle lies in the parent's own coordinates. Its centre is at 600, 500 and the
  // parent's is at 500, 500, so the child sits 100 to the right of the centre. The first two
  // assertions confirm this start in surface coordinates.
  configure(Value::dictionary({{"000", Surface()},
                               {"033", Mix("1000,1000,1000,1000", "Parent")},
                               {"034", Mix("595,495,10,10", "Child", {{"parent", "33"}})}}));
  ZvMixUI& e = makeMixes();
  const auto centre = [](const MixRect& r) { return MixPoint{r.x + r.width / 2, r.y + r.height / 2}; };
  const MixPoint c = centre(mix(33)->worldrect());
  const MixPoint before = centre(mix(34)->mixWorldBounds());
  ASSERT_NEAR(before.x - c.x, 100, 0.5);
  ASSERT_NEAR(before.y - c.y, 0, 0.5);
  select(e, 33);
  edit(e, 33, &MixItemView::toRotation, "90");
  EXPECT_FLOAT_EQ(mix(33)->mixRotation(), 90);
  EXPECT_FLOAT_EQ(mix(34)->mixRotation(), 90);
  const MixPoint after = centre(mix(34)->mixWorldBounds());
  // A turn round the parent's centre keeps the distance at 100 and brings the horizontal part from
  // 100 to 0. The check holds for either sense of rotation, and the margin of 1.5 leaves room for
  // rounding of the child's position.
  EXPECT_NEAR(std::hypot(after.x - c.x, after.y - c.y), 100, 1.5);
  EXPECT_NEAR(after.x - c.x, 0, 1.5);  // a quarter turn
}

TEST_F(OutputsCommands, AMultiMixListKeepsPresentMembersOnce) {
  configure(Value::dictionary({{"000", Surface()},
                               {"034", Mix("0,0,100,100", "A")},
                               {"035", Mix("100,0,100,100", "B")},
                               {"040", Mix("0,0,200,100", "Both", {{"multi_mix", Value::array({})}})}}));
  ZvMixUI& e = makeMixes();
  select(e, 40);
  // Covers a duplicate and an unknown index in one entry. The second 34 is dropped, 999 names no
  // mix and is dropped too, and the rest keeps its order. The field is then rewritten with
  // three-digit indices.
  edit(e, 40, &MixItemView::toMultiMixList, "34,34,999,35");
  EXPECT_EQ(mix(40)->settings().multi_mix, Value::array({int64_t(34), int64_t(35)}));
  EXPECT_EQ(row(e, 40)->toMultiMixList()->text(), "034,035");
  EXPECT_TRUE(mix(40)->multiMix());
}

// ---- Destinations ----

TEST_F(OutputsCommands, TakingAnotherOutputsDisplaySwapsThemAndUpdatesBothIdentitiesFirstFirst) {
  const auto display = [](int index) {
    return Value::dictionary({{"screen_index", index},
                              {"display_name", "D"},
                              {"display_bounds", "{{0, 0}, {1920, 1080}}"}});
  };
  // The displays must be present before the editor is made, because the destination pop-up is
  // filled from them and display 2 is looked up in it by its number.
  present(Value::array({display(1), display(2)}));
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", -1, "Left")},
                               {"003", Output("1920,0,1920,1080", 2, "Right", {{"screen_uid", "222"}})}}));
  ZvOutputsUI& e = makeOutputs();
  // The alert is answered at once by the script, so once it has been recorded the swap is already
  // done. Output 3 receives what output 1 had, which is no display, hence -1.
  alerts.answers = {kAlertFirstButton};  // "Swap Displays"
  logtest::CaptureStdout out;
  // The row's destination pop-up: display 2, applied 0.2 s later.
  HudPopUpButton* popup = row(e, 1)->toOutputPopup();
  ASSERT_GE(popup->findData(2), 0);
  popup->setCurrentIndex(popup->findData(2));
  e.onEditMixField(popup);
  ASSERT_TRUE(Until([&] { return !alerts.shown.empty(); }));
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Swap Displays?");
  EXPECT_EQ(alerts.shown[0].informative,
            "Another output 'Right - NO DMX Master' (003) is already assigned to display #2");
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Swap Displays", "Cancel"}));
  EXPECT_EQ(mix(3)->screen_index(), -1);
  EXPECT_EQ(mix(1)->screen_index(), 2);
  // The displays' identities as the screens report them now.
  mix(1)->setScreen_real_uid(222);
  mix(3)->setScreen_real_uid(0);
  // The stored identities are updated some time after the swap. The wait ends only when both agree
  // with the values reported above: 222 has moved to mix 1, and mix 3 has none.
  ASSERT_TRUE(Until([&] { return mix(3)->screen_uid() == 0 && mix(1)->screen_uid() == 222; }))
      << mix(1)->screen_uid() << " " << mix(3)->screen_uid() << " real " << mix(1)->settings().screen_real_uid << " "
      << mix(3)->settings().screen_real_uid << out.take();
  const std::string log = out.take();
  // The final values would be the same in either order, so the order is taken from the log: the
  // mix that was edited is updated before the one it swapped with.
  const size_t first = log.find("updating mix 1 screen_uid to 222");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_LT(first, log.find("updating mix 3 screen_uid to 0"));
  EXPECT_EQ(mix(1)->screen_uid(), 222u);
  EXPECT_EQ(mix(3)->screen_uid(), 0u);
}

TEST_F(OutputsCommands, AnAbsentDisplayKeepsItsIdentityAndACardTakesItsFirstMode) {
  present(Value::array(), Value::array({Card(77)}));
  configure(Value::dictionary(
      {{"000", Surface()},
       {"001", Output("0,0,640,480", 1, "Left", {{"screen_uid", "111"}})},
       {"002", Output("640,0,640,480", -1, "Card out", {{"decklink_format", "zzzz"}})}}));
  ZvOutputsUI& e = makeOutputs();
  mix(1)->setScreen_real_uid(0);  // display 1 is not there
  logtest::CaptureStdout out;
  // The stored identity is 111 and the display now reports 0. The identity is kept so that the
  // output can be matched again when the display returns, and only a log line tells of it.
  e.delayedUpdateMix_screen_uid(1);
  EXPECT_NE(out.take().find("mix 1 screen_uid 111 not found"), std::string::npos);
  EXPECT_EQ(mix(1)->screen_uid(), 111u);

  // Screen index 100 stands for the first card, so the output becomes a capture-card output with
  // identity 77. Its old format fits neither mode, so the first one is taken. The size follows the
  // mode, from 640 by 480 to 1920 by 1080, while the origin stays at 640, 0.
  e.delayedConfigureMix_screen_uid(
      Value::dictionary({{"mixIndex", int64_t(2)}, {"screen_index", int64_t(100)}, {"screen_uuid", "no uuid"}}));
  const MixSettings s = mix(2)->settings();
  EXPECT_EQ(s.screen_type, kScreenTypeCaptureCard);
  EXPECT_EQ(s.decklink_uid, 77u);
  EXPECT_EQ(s.decklink_format, FourCCFromString(std::string("Hp25")));
  EXPECT_EQ(mix(2)->rect(), (MixRect{640, 0, 1920, 1080}));
}

TEST_F(OutputsCommands, ChoosingTheSameCardModeAgainIsNoStep) {
  present(Value::array(), Value::array({Card(77)}));
  configure(Value::dictionary(
      {{"000", Surface()},
       {"001", Output("0,0,1920,1080", 100, "Card",
                      {{"screen_type", "1"}, {"decklink_uid", "77"}, {"decklink_format", "Hp25"}})}}));
  ZvOutputsUI& e = makeOutputs();
  MixItemView* r = row(e, 1);
  ASSERT_TRUE(r && r->toOutputDecklinkPopup());
  HudPopUpButton* modes = r->toOutputDecklinkPopup();
  // This is the mode the output already has, so the edit leads to no change and no step. The
  // second choice is the control: it changes the format and the size, and it counts as one step.
  modes->setCurrentIndex(modes->findText("1080p25"));
  e.onEditMixField(modes);
  EXPECT_EQ(steps(), 0u);
  modes->setCurrentIndex(modes->findText("720p50"));
  e.onEditMixField(modes);
  EXPECT_EQ(mix(1)->settings().decklink_format, FourCCFromString(std::string("hp50")));
  EXPECT_EQ(mix(1)->rect(), (MixRect{0, 0, 1280, 720}));
  EXPECT_EQ(steps(), 1u);
}

// ---- Options, surface, index ----

TEST_F(OutputsCommands, WindowScalesAutoResizeAndTheFullScreenHideOption) {
  configure(Value::dictionary(
      {{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left", {{"hide_in_fullscreen", "1"}})}}));
  ZvOutputsUI& e = makeOutputs();
  const auto enter = [&](QComboBox* c, const char* text) {
    c->setEditText(text);
    e.onSurfaceOption(c);
  };
  enter(e.toWindowScalePercent_default(), "0");
  // The scales are percentages with an upper limit of 100. Here 0 becomes 50 and 250 becomes 100.
  // The window default is stored as a percentage, whereas the surface keeps a fraction, so its
  // entry of 50 is stored as 0.5.
  EXPECT_EQ(GetIntPref("win_scale"), 50);
  enter(e.toWindowScalePercent_default(), "250");
  EXPECT_EQ(GetIntPref("win_scale"), 100);
  enter(e.toWindowScalePercent_surface(), "150");
  EXPECT_FLOAT_EQ(mix(0)->settings().screen_wscale, 1.0f);
  enter(e.toWindowScalePercent_surface(), "50");
  EXPECT_FLOAT_EQ(mix(0)->settings().screen_wscale, 0.5f);
  // The automatic resize is the model's before its update runs.
  const bool was = MixRectangles::shared().uiAutoresizeSurface();
  e.toAutoResizeSurface()->click();
  EXPECT_EQ(MixRectangles::shared().uiAutoresizeSurface(), !was);
  // On a display output the full-screen hide is off (and its item disabled).
  e.onEditMixField(row(e, 1)->toGearButton());
  EXPECT_EQ(e.gearMenuMixIndex(), 1);
  QAction* hide = FindAction(e.lastPoppedMenu(), "Hide Output in Fullscreen Mode");
  ASSERT_TRUE(hide);
  EXPECT_FALSE(hide->isEnabled());
  EXPECT_TRUE(hide->isChecked());
  // The handler is called directly because triggering the disabled item would do nothing. The item
  // is shown checked from the configuration, and the call clears the option for this display
  // output.
  e.onMixGearMenu(hide);
  EXPECT_FALSE(mix(1)->settings().hide_in_fullscreen);
  QAction* group = FindAction(e.lastPoppedMenu(), "Window Group 3");
  ASSERT_TRUE(group);
  group->trigger();
  EXPECT_EQ(mix(1)->settings().screen_group, 3);
}

TEST_F(OutputsCommands, TheSurfaceSizeIsConstrainedAndOneStep) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  const auto enter = [&](VEditableTextField* f, const char* text) {
    f->setText(text);
    e.onEditSurface(f);
  };
  enter(e.toSurfaceWidth(), "5000");
  EXPECT_EQ(MixRectangles::shared().worldRect().width, 5000);
  // Besides counting, this closes the group of the width edit. The height edit below thus becomes
  // a second step, which is why the total at the end is 2 and not 1.
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Change Global Surface Size");
  // The height is limited to 16384. The refused text after it leaves the width at 5000, puts that
  // number back into the field and registers no step.
  enter(e.toSurfaceHeight(), "99999");
  EXPECT_EQ(MixRectangles::shared().worldRect().height, 16384);
  enter(e.toSurfaceWidth(), "wide");
  EXPECT_EQ(MixRectangles::shared().worldRect().width, 5000);
  EXPECT_EQ(e.toSurfaceWidth()->text(), "5000");
  EXPECT_EQ(steps(), 2u);
}

TEST_F(OutputsCommands, TheIndexDialogSavesTheSameIndexAndRefusesATakenOne) {
  configure(Value::dictionary({{"000", Surface()},
                               {"001", Output("0,0,1920,1080", 1, "Left")},
                               {"034", Mix("0,0,100,100", "Mix")}}));
  ZvMixUI& e = makeMixes();
  select(e, 34);
  // The edit menu offers it for a mix.
  std::unique_ptr<QMenu> menu = e.menuForSegment(3);
  EXPECT_TRUE(FindAction(menu.get(), "Change Mix Index 034..."));
  int saves = 0;
  // Counts the save notifications. Delivery on the posting thread means that the counter has
  // already changed when the post returns.
  ScopedObserver saved(NotificationCenter::defaultCenter(),
                       NotificationCenter::defaultCenter().addObserver(
                           kZeloSaveMixesNotification, [&](const Notification&) { ++saves; }, Delivery::PostingThread));
  // Its own index, or one below the first, only saves.
  for (const char* same : {"34", "0"}) {
    QTimer::singleShot(0, &e, [&e, same] {
      auto* d = e.indexDialog();
      d->toNewMixIndex->setText(same);
      d->toOKChangeMixIndex->click();
    });
    e.editMixIndexDialog();
  }
  // Work still waiting on the main queue is run before the saves are counted. Without this the
  // count could be read too early.
  MainQueue::drain();
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(mix(34));
  EXPECT_EQ(steps(), 0u);
  // The custom colour: at once, and no step.
  QTimer::singleShot(0, &e, [&e] {
    auto* d = e.indexDialog();
    d->toCustomColorEnableCheckbox->click();
    d->toCustomColorWell->setColor(QColor::fromRgbF(1, 0, 0, 1));
    e.customColorAction(d->toCustomColorWell);
    // The dialog is rejected, yet the colour stays. It takes effect as soon as the well's action
    // runs, unlike the index, which waits for the OK button.
    d->window->reject();
  });
  e.editMixIndexDialog();
  EXPECT_TRUE(mix(34)->settings().customColorEnable);
  EXPECT_EQ(mix(34)->settings().customColor, (MixColor{1, 0, 0, 1}));
  EXPECT_EQ(steps(), 0u);
  std::string fieldAfter;
  QTimer::singleShot(0, &e, [&e, &fieldAfter] {
    auto* d = e.indexDialog();
    // Three attempts in one dialog. Index 1 is taken and 1000 is out of range, and both give the
    // same kind of alert and leave the dialog open. Index 36 is free, so it is accepted and closes
    // the dialog. Only this last attempt adds a step.
    d->toNewMixIndex->setText("1");
    d->toOKChangeMixIndex->click();  // refused: the dialog stays
    fieldAfter = d->toNewMixIndex->text().toStdString();
    d->toNewMixIndex->setText("1000");  // beyond the indices: refused alike
    d->toOKChangeMixIndex->click();
    d->toNewMixIndex->setText("36");
    d->toOKChangeMixIndex->click();
  });
  e.editMixIndexDialog();
  ASSERT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(alerts.shown[1].informative, "Cannot change mix index. Mix 1000 already exists");
  EXPECT_EQ(alerts.shown[0].message, "Mix Already Exists");
  EXPECT_EQ(alerts.shown[0].informative, "Cannot change mix index. Mix 001 already exists");
  // After the refusal the field shows the mix's present index again, so the operator does not
  // start the next try from the rejected number.
  EXPECT_EQ(fieldAfter, "34");
  EXPECT_FALSE(mix(34));
  EXPECT_TRUE(mix(36));
  // The selection follows the mix to its new index instead of being lost with the old one.
  EXPECT_EQ(selectedIndex(e), 36);
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Change Mix Index");
}

// ---- Menus and buttons ----

TEST_F(OutputsCommands, TheEditorsMenuShowsOnlyWhileItsTabDoes) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  EXPECT_TRUE(e.toMainMenuItem()->menuAction()->isVisible());
  tabs.setCurrentIndex(0);
  // Changing the tab alone is not relied upon here: updateVisible is what brings the menu into
  // line with the tab now in front.
  ZvOutputsUI::updateVisible(&tabs);
  EXPECT_FALSE(e.toMainMenuItem()->menuAction()->isVisible());
  // The menu is only hidden. Its four entries remain for when the tab is shown again.
  EXPECT_EQ(e.toMainMenuItem()->actions().size(), 4);
}

TEST_F(OutputsCommands, TheAddMenuRefusesSubOutputsOfASubOutput) {
  // Output 5 is the child of output 2. Only one level of sub-outputs is allowed, so with 5
  // selected the two add items appear under a refusing title and disabled, while with 2 selected
  // they are offered.
  configure(Value::dictionary({{"000", Surface()},
                               {"002", Output("0,0,1920,1080", 1, "Wall")},
                               {"005", Output("0,0,960,540", 0, "Inset", {{"parent", "2"}})}}));
  ZvOutputsUI& e = makeOutputs();
  select(e, 5);
  std::unique_ptr<QMenu> menu = e.menuForSegment(0);
  EXPECT_EQ(menu->title(), "Mix Menu");
  for (const char* title : {"Cannot Add Sub-Output to Sub-Output", "Cannot Add Matrix of Sub-Outputs to Sub-Output"}) {
    QAction* a = FindAction(menu.get(), title);
    ASSERT_TRUE(a) << title;
    EXPECT_FALSE(a->isEnabled());
  }
  select(e, 2);
  menu = e.menuForSegment(0);
  ASSERT_TRUE(FindAction(menu.get(), "Add One Sub-Output to 002"));
  EXPECT_TRUE(FindAction(menu.get(), "Add One Sub-Output to 002")->isEnabled());
  // Nothing selected: no index item in the edit menu.
  e.setSelectedItem(nullptr);
  menu = e.menuForSegment(3);
  // The item's title ends with the index of the mix, so only its first 16 characters, the length
  // of the fixed words, are compared.
  for (QAction* a : menu->actions()) EXPECT_NE(a->text().left(16), "Change Mix Index");
}

TEST_F(OutputsCommands, TheWarningButtonsWalkTheOutputsWithProblems) {
  // Outputs 3 and 9 carry the stored display identity 123, which counts as a problem here, and
  // output 7 has none. The walk skips the good one and wraps at both ends: from 7 to 9, from 9 on
  // to 3, and backwards from 3 to 9.
  Value m = Value::dictionary({{"000", Surface()}});
  for (int i : {3, 7, 9})
    m.set(StringWithFormat("%03d", i),
          Output("0,0,100,100", i, "Out", i == 7 ? Dictionary{} : Dictionary{{"screen_uid", "123"}}));
  configure(m);
  ZvOutputsUI& e = makeOutputs();
  select(e, 7);
  e.outputListNextErrorClicked(e.toOutputListNextError());
  EXPECT_EQ(selectedIndex(e), 9);
  e.outputListNextErrorClicked(e.toOutputListNextError());
  EXPECT_EQ(selectedIndex(e), 3);
  // The same handler serves both directions. The button passed as the sender decides which way the
  // search goes.
  e.outputListNextErrorClicked(e.toOutputListPrevError());
  EXPECT_EQ(selectedIndex(e), 9);
}

TEST_F(OutputsCommands, SnapButtonsStoreTheirChoiceAndResetPutsSelectedCellsBack) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  e.toSnapButton()->click();
  EXPECT_EQ(UserDefaults::standard().stringValue(kSnapOutputsKey), "1");
  e.toSnapButton()->click();
  EXPECT_EQ(UserDefaults::standard().stringValue(kSnapOutputsKey), "0");
  e.toSnapOrtho()->click();
  EXPECT_EQ(UserDefaults::standard().stringValue(kSnapOrthoKey), "1");

  Value keystone = mapedit::DefaultKeystoneDict();
  // Every cell gets a vertical offset of its own, 0.05 for cell 1 up to 0.45 for cell 9, on top of
  // the common 0.1 across. A reset that mixed up two cells would therefore show.
  for (int cell = 1; cell <= 9; ++cell) {
    const Point2D at = mapedit::DefaultPositionForCell(cell);
    mapedit::SetPointForCell(keystone, {at.x + 0.1, at.y + 0.05 * cell}, cell);
  }
  // Without the five-point rule only the selected cells go back; the
  // others (the edge midpoints among them) keep their offsets.
  Value free = keystone;
  free.remove("fivepoint");
  mix(1)->setProjection(Value::dictionary({{"warp", free}}));
  select(e, 1);
  e.setSelectedVertices({1, 3});
  e.onEditorsButtonClicked(e.toReset());
  Value expected = free;
  // A cell at its default place has no entry in the dictionary, so resetting means removing the
  // key and not writing a default value.
  for (int cell : {1, 3}) expected.remove(*mapedit::KeystoneKeyForCell(cell));
  EXPECT_EQ(mix(1)->projectionDictionary()["warp"], expected);
  EXPECT_EQ(steps(), 1u);
  // With it (a fresh key-stone carries it) the lower corners go back and
  // the edges between the corners follow: each midpoint half way between
  // its corners, the centre between the side midpoints.
  mix(1)->setProjection(Value::dictionary({{"warp", keystone}}));
  e.setSelectedVertices({1, 3});
  e.onEditorsButtonClicked(e.toReset());
  Value warp = mix(1)->projectionDictionary()["warp"];
  EXPECT_FALSE(warp.find(*mapedit::KeystoneKeyForCell(1)));
  EXPECT_FALSE(warp.find(*mapedit::KeystoneKeyForCell(3)));
  // Corner 7 was not selected and must be unchanged. Only the cells derived from the corners may
  // move along with a reset.
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(7)], keystone[*mapedit::KeystoneKeyForCell(7)]);
  // Midpoints are stored as text with three decimals, so they can differ slightly from the exact
  // half. The tolerance of 0.002 covers that rounding.
  const auto halfWay = [](const Value& k, int mid, int a, int b) {
    const Point2D m = mapedit::PointForCell(k, mid), p = mapedit::PointForCell(k, a), q = mapedit::PointForCell(k, b);
    return std::abs(m.x - (p.x + q.x) / 2) < 2e-3 && std::abs(m.y - (p.y + q.y) / 2) < 2e-3;
  };
  // Each triple is a cell followed by the two it lies between. The centre 5 is compared with 4 and
  // 6, which are midpoints themselves, so an error in the side edges would carry over to it.
  for (const auto& [mid, a, b] : {std::tuple{2, 1, 3}, {8, 7, 9}, {4, 1, 7}, {6, 3, 9}, {5, 4, 6}})
    EXPECT_TRUE(halfWay(warp, mid, a, b)) << mid << " " << zelo::PrefObjectDescription(warp);
  EXPECT_EQ(steps(), 2u);
  // A key-stone drag after the reset moves the dragged corner and the
  // edges it spans.
  e.setSelectedVertices({});
  mix(1)->setProjection(Value::dictionary({{"warp", mapedit::DefaultKeystoneDict()}}));
  // A move of 10 over a width of 100 shifts corner 7 by 0.2. The midpoints next to it, 8 and 4,
  // follow by half, 0.1, and the centre by half of that, 0.05. Midpoint 2 lies between corners 1
  // and 3, which have not moved, so it stays at 0.
  e.applyDeltasToKeystone(mix(1), {10, 0}, 1, MixRect{0, 0, 100, 50});
  warp = mix(1)->projectionDictionary()["warp"];
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(7)].stringValue(), "0.2000,0.0000");
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(8)].stringValue(), "0.100,0.000");
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(4)].stringValue(), "0.100,0.000");
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(5)].stringValue(), "0.050,0.000");
  EXPECT_EQ(warp[*mapedit::KeystoneKeyForCell(2)].stringValue(), "0.000,0.000");
  // Nothing selected: the whole key-stone back to its default.
  e.setSelectedVertices({});
  e.onEditorsButtonClicked(e.toReset());
  EXPECT_EQ(mix(1)->projectionDictionary()["warp"], Value::dictionary({{"fivepoint", "1"}}));
}

// ---- The archives ----

class OutputsArchives : public OutputsCommands {
 protected:
  // The base SetUp runs first and installs the common services. Then come the two archive folders,
  // a settings file to be archived, and hooks that only note their calls, so that a restore does
  // not relaunch anything. The base TearDown clears the provider and the hooks, which both hold a
  // pointer to this fixture.
  void SetUp() override {
    OutputsCommands::SetUp();
    fs::create_directories(snapshots());
    fs::create_directories(all());
    // The text has 8 letters, and the report of the saving test expects exactly these 8 bytes as
    // its total size.
    Write(root() / "com.zelo.ZeloPlayer.plist", "settings");
    SetArchiveFoldersProvider([this] { return ArchiveFolders{root().string(), snapshots().string(), all().string()}; });
    OutputsEditorAppHooks hooks;
    hooks.beginRestoreAllSettings = [this] { calls.push_back("begin"); };
    hooks.finishRestoreAllSettings = [this] { calls.push_back("finish"); };
    SetOutputsEditorAppHooks(hooks);
  }
  // Creates the parent folders as needed and replaces what the file held. The stream is a
  // temporary, so the file is written out and closed when the function returns.
  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path root() const { return dir.path() / "root"; }
  fs::path snapshots() const { return dir.path() / "snapshots"; }
  fs::path all() const { return dir.path() / "all"; }
  testkit::TempDir dir;
  std::vector<std::string> calls;
};

TEST_F(OutputsArchives, ASnapshotRestoreIsOneStepAndABadOneIsSkipped) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  // A usable snapshot has its mixes under the key "mixes". The second file is a valid property
  // list too, but it holds an array, so it can be read and still cannot be restored.
  const Value snapshot = Value::dictionary(
      {{"mixes", Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Restored")}})}});
  ASSERT_TRUE(writePropertyListFile(snapshot, snapshots() / "a.plist", PlistFormat::Xml));
  ASSERT_TRUE(writePropertyListFile(Value::array({1, 2}), snapshots() / "b.plist", PlistFormat::Xml));
  Write(snapshots() / ".DS_Store", "x");
  ZvOutputsUI& e = makeOutputs();
  e.onEditOutputsButtonsClicked(3);
  QMenu* restore = nullptr;
  for (QAction* a : e.lastPoppedMenu()->actions())
    if (a->text() == "Restore Outputs & Mixes From Archive") restore = a->menu();
  ASSERT_TRUE(restore);
  ASSERT_EQ(restore->actions().size(), 2);  // not the hidden file
  FindAction(restore, "a.plist")->trigger();
  EXPECT_EQ(mix(1)->name(), std::string("Restored") + kNoDmxMasterSuffix);
  EXPECT_EQ(steps(), 1u);
  logtest::CaptureStdout out;
  // The edit menu is opened again because it is built at each click. The one from before belongs
  // to the state before the first restore.
  e.onEditOutputsButtonsClicked(3);
  FindAction(e.lastPoppedMenu(), "b.plist")->trigger();
  EXPECT_NE(out.take().find("Could not restore mixes from archive file b.plist"), std::string::npos);
  EXPECT_EQ(mix(1)->name(), std::string("Restored") + kNoDmxMasterSuffix);
  EXPECT_EQ(steps(), 1u);
  // Save: the model re-reads its form and writes a snapshot for the archive.
  std::vector<bool> archived;
  ScopedObserver saved(NotificationCenter::defaultCenter(),
                       NotificationCenter::defaultCenter().addObserver(
                           kZeloSaveMixesNotification,
                           [&](const Notification& n) {
                             // The notification carries its details as a dictionary, and the
                             // archive flag tells a save to the archive from an ordinary save. The
                             // test expects exactly one notification, with the flag set.
                             if (const Value* v = std::any_cast<Value>(&n.userInfo)) archived.push_back(v->find("archive")->boolValue());
                           },
                           Delivery::PostingThread));
  e.archiveAction(777, "Save to Archive");
  MainQueue::drain();
  EXPECT_EQ(archived, (std::vector<bool>{true}));
  // Reveal: the newest entry in the file viewer.
  e.onEditOutputsButtonsClicked(3);
  FindAction(e.lastPoppedMenu(), "Reveal Outputs & Mixes Archive In Finder...")->trigger();
  ASSERT_EQ(viewer.revealed.size(), 1u);
  EXPECT_EQ(fs::path(viewer.revealed[0].at(0)).parent_path(), snapshots());
}

TEST_F(OutputsArchives, SavingAllSettingsNamesTheFolderAndAClashFailsToSave) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  std::string version = ShortVersionString();
  // The folder name is built from the version with underscores in place of spaces, so the test has
  // to form it in the same way to meet the same folder.
  std::replace(version.begin(), version.end(), ' ', '_');
  // The folders of this second and the next two exist already: the copy
  // meets the settings file there.
  const std::time_t now = std::time(nullptr);
  // Three seconds are prepared because the clock may move on between reading it here and saving.
  // Whichever stamp the archive gets, a settings file is already in that folder.
  for (std::time_t t = now; t <= now + 2; ++t)
    Write(all() / ("AllSettings_" + version + "_" + settingsarchive::ArchiveStamp(t)) / "com.zelo.ZeloPlayer.plist", "old");
  e.archiveAction(780, "Save ALL Settings to Archive");
  EXPECT_TRUE(HasCallout("Failed to Save\n"));
  // Later, in a free second: the archive and its report.
  for (const auto& entry : fs::directory_iterator(all())) fs::remove_all(entry.path());
  e.archiveAction(780, "Save ALL Settings to Archive");
  ASSERT_EQ(std::distance(fs::directory_iterator(all()), fs::directory_iterator()), 1);
  const fs::path made = fs::directory_iterator(all())->path();
  EXPECT_EQ(made.filename().string().rfind("AllSettings_" + version + "_", 0), 0u);
  EXPECT_TRUE(fs::exists(made / "com.zelo.ZeloPlayer.plist"));
  EXPECT_TRUE(HasCallout("Archived Files & Folders:\ntotal size 8 bytes\n\n" + (made / "com.zelo.ZeloPlayer.plist").string()));
}

TEST_F(OutputsArchives, RestoringAllSettingsPreparesCopiesStoresAndRelaunches) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("0,0,1920,1080", 1, "Left")}}));
  // The text differs from the one written in SetUp, so the comparison at the end shows that the
  // file was really replaced.
  Write(all() / "AllSettings_1_x" / "com.zelo.ZeloPlayer.plist", "restored");
  ZvOutputsUI& e = makeOutputs();
  logtest::CaptureStdout out;
  e.archiveAction(781, "AllSettings_9_unknown");
  EXPECT_TRUE(HasCallout("Failed to Restore\n"));
  EXPECT_NE(out.take().find("Could not restore ALL settings from archive AllSettings_9_unknown"), std::string::npos);
  // An unknown archive is refused before the begin hook runs, so the running application has not
  // been prepared for a restore that cannot take place.
  EXPECT_TRUE(calls.empty());

  e.onEditOutputsButtonsClicked(3);
  QAction* item = FindAction(e.lastPoppedMenu(), "AllSettings_1_x");
  ASSERT_TRUE(item);
  item->trigger();
  // Both hooks run once each and in this order. The copying lies between them: the first prepares
  // the application and the second finishes the restore.
  EXPECT_EQ(calls, (std::vector<std::string>{"begin", "finish"}));
  std::ifstream in(root() / "com.zelo.ZeloPlayer.plist");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "restored");
  // The report is kept in the user defaults, where it outlasts the relaunch that follows a
  // restore. Only its start is compared, as the file list comes after it.
  const std::string stored = UserDefaults::standard().stringValue("RestoredSettingsFromArchive");
  EXPECT_EQ(stored.rfind("Restored Files from Source Archive Folder:\n" + (all() / "AllSettings_1_x").string(), 0), 0u)
      << stored;
}

// ---- The main-menu nudges on the real maps ----

class OutputsNudge : public OutputsCommands {
 protected:
  // The render context is prepared once for the whole suite, before the first editor creates a map
  // that draws with it.
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    OutputsCommands::SetUp();
    SetOutputsEditorViewFactory(MakeOutputsEditorViewFactory());
  }
  void TearDown() override {
    OutputsCommands::TearDown();
    SetOutputsEditorViewFactory({});
  }
};

TEST_F(OutputsNudge, EntriesMoveUnderTheMouseOnlyEachNudgeOneStep) {
  configure(Value::dictionary({{"000", Surface()}, {"001", Output("100,100,1920,1080", 1, "Left")}}));
  ZvOutputsUI& e = makeOutputs();
  // Lets the pending layout and show events run. The map needs its final geometry before its
  // visible part can be measured.
  QApplication::processEvents();
  select(e, 1);
  QWidget* map = e.toMapView()->widget();
  QAction* right = e.nudgeEntry(306);
  QAction* up = e.nudgeEntry(307);
  ASSERT_TRUE(right && up);
  EXPECT_EQ(right->text(), "Nudge Right");
  // Off both maps: disabled, and a trigger does nothing.
  e.setCurrentMouseLocation(map->mapToGlobal(QPoint(-50, -50)));
  e.mainMenuNeedsUpdate();
  EXPECT_FALSE(right->isEnabled());
  // The action is called directly, past the disabled entry. This shows that the handler checks the
  // mouse position itself and does not rely on the entry being disabled.
  e.mainMenuAction(right);
  EXPECT_EQ(mix(1)->rect().x, 100);
  EXPECT_EQ(steps(), 0u);
  // Over the main map.
  const QRect visible = map->visibleRegion().boundingRect();
  ASSERT_FALSE(visible.isEmpty());
  e.setCurrentMouseLocation(map->mapToGlobal(visible.center()));
  e.mainMenuNeedsUpdate();
  EXPECT_TRUE(right->isEnabled());
  // Shift makes the nudge ten times as large: x goes from 100 to 110. Without it the next nudge
  // moves by one pixel, and since y grows downwards, up takes it from 100 to 99.
  e.setCurrentModifiers(Qt::ShiftModifier);
  e.mainMenuAction(right);
  EXPECT_DOUBLE_EQ(mix(1)->rect().x, 110);
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Output Nudge Right");
  e.setCurrentModifiers(Qt::NoModifier);
  e.mainMenuAction(up);
  EXPECT_DOUBLE_EQ(mix(1)->rect().y, 99);
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(undo->undoActionName(), "Output Nudge Up");
  EXPECT_GT(static_cast<ZvOutputsMapView*>(e.toMapView())->animatingNudgeCountDown(), 0);
  // The divider between the maps, dragged too far either way, stops 120
  // from the top and 180 short of the height in sight (the window holds
  // the whole of it here).
  auto* split = e.getBaseView()->findChild<QSplitter*>("toMapsSplit");
  ASSERT_TRUE(split);
  const int shown = split->height();
  // The limits of 120 at the top and 180 at the bottom add up to 300. With less height than that
  // the two could not both hold, and the checks below would say nothing.
  ASSERT_GT(shown, 300);
  // The signal is raised by hand, as a drag would do it, with the position and the handle's index.
  // A position of 40 is pushed back to 120, and one of 20 short of the full height is pushed back
  // to 180 short of it.
  split->splitterMoved(40, 1);
  EXPECT_EQ(split->sizes().at(0), 120);
  split->splitterMoved(shown - 20, 1);
  EXPECT_EQ(split->sizes().at(0), shown - 180);
  // The zoom buttons: a hand zoom of the selected-output map stops the
  // mirroring, the surface button brings it back at zoom 1.
  e.doNotAllowMirrorSelection();
  EXPECT_FALSE(e.allowMirrorSelection());
  e.onZoomToSurface();
  EXPECT_TRUE(e.allowMirrorSelection());
  EXPECT_DOUBLE_EQ(e.toMapView()->zoomFactor(), 1);
}

}  // namespace
