// The Patch tab in a main window offscreen: its controller over a real
// preference store and user defaults, the flat profiles of the resources,
// and the DMX input receiver on free 127.0.0.1 ports fed ArtDmx frames.
#include "ui/player/ZvPatchUI.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>

#include "app/AppController.h"
#include "app/PrefStore.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/DmxTestSupport.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "show/ZvPatchCommon.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"
#include "ui/player/PatchState.h"
#include "ui/player/PatchViews.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTableView.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextField.h"

using namespace zelo;

namespace {

// The answer given by the full-screen query that SetUp installs. A test flips it and calls tick()
// to make the tab notice. It is a global and outlives each fixture, so SetUp puts it back to
// false.
bool gFullScreen = false;

Value ResourceFlatProfiles() {
  return readPropertyListFile(ApplicationResourcesPath() + "/ZvPatchProfilesFlat.plist").value_or(Value());
}

// The resource with a global master that fills its universe: its last
// parameter sits on channel 512.
Value FlatWithFullUniverseMaster() {
  // The changes are written back from the inside out: the parameter list into the master, then the
  // master into the dictionary. The returned value therefore carries the new parameter without
  // relying on Value sharing its storage.
  Value flat = ResourceFlatProfiles();
  Value master = flat["Zelo Global Master V4 Player"];
  master.set("Channels", 512);
  Value params = master["Parameters"];
  // Appended last on purpose: the live value test finds this parameter at paramCount - 1. Its
  // one-based address 512 becomes the zero-based dmxOffset 511, the last byte of the universe.
  params.append(Value::dictionary({{"Name", "Last Channel"}, {"Type", 1}, {"Snap", 0}, {"VDefault", 0},
                                   {".Hidden", 0}, {"DmxAddressOneBased", 512}}));
  master.set("Parameters", params);
  flat.set("Zelo Global Master V4 Player", master);
  return flat;
}

// The tick's copy of the input slots: read once per tick, slots outside 0
// to 8 never asked for.
TEST(PatchInput, SlotsAreCopiedOncePerTickAndOnlyInsideTheirRange) {
  PatchInputSnapshot snapshot;
  std::vector<int> asked;
  // The reader logs each slot it is asked for and fills the buffer with the slot number, so byte
  // 511 of slot 8 reading 8 shows that the whole universe was copied. It fills the buffer for slot
  // 3 as well, so the null pointer there follows from its false result and not from the data.
  snapshot.setReader([&](int slot, uint8_t* out) {
    asked.push_back(slot);
    std::fill(out, out + kPatchUniverseChannels, static_cast<uint8_t>(slot));
    return slot != 3;
  });
  snapshot.beginTick();
  EXPECT_EQ(snapshot.slot(-1), nullptr);
  EXPECT_EQ(snapshot.slot(9), nullptr);
  ASSERT_NE(snapshot.slot(8), nullptr);
  EXPECT_EQ(snapshot.slot(8)[511], 8);
  EXPECT_EQ(snapshot.slot(3), nullptr);  // no fresh input
  EXPECT_EQ(snapshot.slot(3), nullptr);
  // Slots -1 and 9 were turned away before the reader was called, and the repeated calls for 8 and
  // 3 were answered from the snapshot. A failed read is thus remembered for the rest of the tick,
  // just like a good one.
  EXPECT_EQ(asked, (std::vector<int>{8, 3}));
  snapshot.beginTick();
  EXPECT_NE(snapshot.slot(8), nullptr);
  EXPECT_EQ(asked, (std::vector<int>{8, 3, 8}));
}

// Fixture that points process-wide state (preference provider, profile loader, DMX input settings,
// the ZvPatchUI instance) at its own members and detaches it again in TearDown. A test normally
// calls wake() to create the controller, showTab() to put it in a window, then tick(), since the
// views follow preferences and input on a tick.
class PatchTab : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<UserDefaults>(home_.config() / "ZeloPlayer/ZeloPlayer.plist");
    prefs_.setUserDefaults(defaults_.get());
    SetPrefsProvider(&prefs_);
    // The profile menu takes its titles and tags from this schema entry, and a stored profile is
    // checked against it, so it has to be in place before wake() builds the controller.
    prefs_.setSchemaEntry("DMX_Profile", AppController::BuiltInSchema()["DMX_Profile"]);
    ZvPatchCommon::reset();
    ZvPatchCommon::setFlatProfilesLoader(ResourceFlatProfiles);
    ZvPatchUI::setUserDefaults(defaults_.get());
    // The settings are handed over before StartDmxInput() so that the receiver starts on these
    // ports. The Art-Net port is the one sendArtDmx() targets, and the loopback address with no
    // multicast interfaces keeps the traffic on this machine.
    DmxInputSettings settings;
    settings.artNetPort = artPort_;
    settings.sacnPort = controltest::FreeUdpPort();
    settings.bindAddress = "127.0.0.1";
    settings.multicastInterfaces = {};
    SetDmxInputSettings(settings);
    StartDmxInput();
    // Starting point the tests count on: profile 23, which allows three layers, with all three in
    // use and one master.
    SetIntPref("DMX_Profile", 23);
    SetIntPref("layercount", 3);
    SetIntPref("DMX_MasterCount", 1);
    SetFullScreenModeQuery([] { return gFullScreen; });
    gFullScreen = false;
  }
  void TearDown() override {
    // The controller goes first, while the window, preferences and profile loader it works with
    // still exist. The global pointers are cleared afterwards because defaults_ and prefs_ die
    // with the fixture.
    ZvPatchUI::destroyInstance();
    window_.reset();
    StopDmxInput();
    SetFullScreenModeQuery(nullptr);
    ZvPatchCommon::reset();
    ZvPatchCommon::setFlatProfilesLoader({});
    ZvPatchUI::setUserDefaults(nullptr);
    SetPrefsProvider(nullptr);
    OverlayView::resetSuppressionTable();
  }

  // Start-up with this machine's settings (none: not set).
  ZvPatchUI& wake(std::optional<int> protocol = 0, std::optional<int> universe = 0) {
    // Both keys are removed first so that an empty optional really means "not set". Start-up
    // writes the values it settled on back to the defaults, so an earlier wake() in the same test
    // would otherwise leave them behind.
    defaults_->remove("DMX_Protocol");
    defaults_->remove("DMX_Univ");
    if (protocol) defaults_->set("DMX_Protocol", Value(*protocol));
    if (universe) defaults_->set("DMX_Univ", Value(*universe));
    ZvPatchUI::initPatchPrefs();
    return ZvPatchUI::instance();
  }

  // The tab in a main window, shown and selected.
  void showTab(ZvPatchUI& ui) {
    window_ = std::make_unique<ControllerWindow>();
    page_ = new QWidget;
    window_->addTab(page_, "Patch", 5);
    ui.show(window_->tabs(), page_);
    QTabWidget* tabs = window_->tabs();
    // The controller learns about tab switches through this call. Without it, selecting the page
    // below or another tab later would not reach updateVisible().
    QObject::connect(tabs, &QTabWidget::currentChanged, [tabs] { ZvPatchUI::updateVisible(tabs); });
    // Tall enough for every row of the default patch.
    window_->resize(1100, 2900);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    tabs->setCurrentWidget(page_);
    // A failed ASSERT in a void helper leaves only the helper. The calling test carries on, so its
    // later failures may just be consequences of this one.
    ASSERT_TRUE(ui.isVisible());
  }
  // Relies on index 0 holding a tab other than the Patch page.
  void selectOtherTab() { window_->tabs()->setCurrentIndex(0); }
  QString tabLabel() const { return window_->tabs()->tabText(window_->tabs()->indexOf(page_)); }

  // Runs ticks, drawing what they asked for, until done holds.
  template <typename Done>
  bool tickUntil(ZvPatchUI& ui, Done done) {
    // Each poll ticks first and then processes events, so that redraws requested by the tick are
    // painted before done() looks at the result. The return value is false if the condition never
    // held before the deadline.
    return testkit::WaitFor([&] {
      ui.tick();
      QApplication::processEvents();
      return done();
    });
  }
  static void settle() {
    // Handling one event can post another, such as a repaint after a layout, so a single pass
    // might stop short.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  void sendArtDmx(int universe, const std::vector<uint8_t>& channels) {
    const std::vector<uint8_t> packet = controltest::ArtDmx(universe, channels);
    ASSERT_TRUE(sender_.sendTo(artPort_, packet.data(), packet.size()));
  }
  // Sends until the input store holds the frame's first channels.
  void deliverArtDmx(int universe, const std::vector<uint8_t>& channels) {
    // A UDP frame may be lost or not yet received, so it is sent again every 20 ms until it can be
    // read back. The store is indexed relative to the base universe: with base 5, universe 5 is
    // slot 0. Only the channels passed in are compared, and got is read only after the copy
    // succeeded.
    ASSERT_TRUE(testkit::WaitFor(
        [&] {
          sendArtDmx(universe, channels);
          uint8_t got[512];
          return CopyDmxInputSlotData(universe - DmxBaseUniverse(), got) && std::equal(channels.begin(), channels.end(), got);
        },
        testkit::kWaitDeadline, std::chrono::milliseconds(20)));
  }

  static ZvPatchDetailView* detailRow(ZvPatchUI& ui, size_t group) {
    // The result is null when the row has no view yet or a view of another type, so callers check
    // it before use. Detail rows hang off a group's subItem, while groupRow() looks up the group
    // item itself.
    return qobject_cast<ZvPatchDetailView*>(ui.rowViewForItem(ui.dataSource().at(group)->subItem.get()));
  }
  static ZvTableRowView* groupRow(ZvPatchUI& ui, size_t group) {
    return qobject_cast<ZvTableRowView*>(ui.rowViewForItem(ui.dataSource().at(group).get()));
  }
  static HudPopUpButton* menu(ZvPatchUI& ui, const char* name) { return qobject_cast<HudPopUpButton*>(ui.view(name)); }
  static void choose(HudPopUpButton* menu, int index) {
    // Setting the index from code does not emit activated(), which Qt reserves for a choice by the
    // user, so the signal is emitted by hand to reach the controller.
    menu->setCurrentIndex(index);
    emit menu->activated(index);
  }
  // Types into the universe field and presses Return.
  static void typeUniverse(ZvPatchUI& ui, const QString& text) {
    VEditableTextField* field = ui.universeField();
    // The click gives the field focus, and selecting everything makes the typed text replace the
    // old number instead of being added to it.
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // Declaration order matters. The defaults file lives inside home_, and prefs_ keeps a raw
  // pointer to defaults_. Members are destroyed in reverse, so each one goes before what it
  // depends on.
  testkit::TempHome home_;
  std::unique_ptr<UserDefaults> defaults_;
  PrefStore prefs_;
  uint16_t artPort_ = controltest::FreeUdpPort();
  testkit::UdpPeer sender_;
  std::unique_ptr<ControllerWindow> window_;
  QWidget* page_ = nullptr;
};

TEST_F(PatchTab, WakeAppliesTheMachinesProtocolAndUniverse) {
  struct Case {
    const char* what;
    std::optional<int> protocol, universe;
    int wantProtocol, wantUniverse;
  } cases[] = {
      {"nothing set: sACN, universe 1", std::nullopt, std::nullopt, 1, 1},
      {"Art-Net with universe 0", 0, 0, 0, 0},
      {"a protocol above 1 is Art-Net", 5, 3, 0, 3},
      {"a protocol below 0 is Art-Net", -1, 3, 0, 3},
      {"the machine's sACN universe", 1, 7, 1, 7},
      {"Art-Net clamps to 32767 before any patch exists", 0, 40000, 0, 32767},
      {"sACN takes at least 1", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // Every case starts with no controller and no patch. That is why 40000 is clamped to the full
    // 32767 here: once profile 23 has built its patch, the limit is 32766, as the universe field
    // test shows.
    ZvPatchUI::destroyInstance();
    ZvPatchCommon::reset();
    ZvPatchUI& ui = wake(c.protocol, c.universe);
    // The fallback -9 matches no expected value, so a key that was never written fails the check.
    EXPECT_EQ(defaults_->intValue("DMX_Protocol", -9), c.wantProtocol) << c.what;
    EXPECT_EQ(defaults_->intValue("DMX_Univ", -9), c.wantUniverse) << c.what;
    EXPECT_EQ(GetIntPref("DMX_Protocol"), c.wantProtocol) << c.what;  // the shared copies
    EXPECT_EQ(GetIntPref("DMX_Univ"), c.wantUniverse) << c.what;
    EXPECT_EQ(GetDmxUniverse(), c.wantUniverse) << c.what;
    EXPECT_EQ(DmxInputProtocol(), c.wantProtocol) << c.what;
    EXPECT_EQ(DmxBaseUniverse(), c.wantUniverse) << c.what;
    EXPECT_EQ(ui.universeField()->text(), QString::number(c.wantUniverse)) << c.what;
    EXPECT_EQ(menu(ui, "toControlProtocol")->currentIndex(), c.wantProtocol) << c.what;
  }
}

TEST_F(PatchTab, ProfileMenuListsTheControlProfilesAndFallsBackTo19) {
  ZvPatchUI& ui = wake();
  HudPopUpButton* profiles = menu(ui, "toDMXProfile");
  const Value description = GetPrefSchema()["DMX_Profile"];
  const Array& titles = *description["_list"].asArray();
  // The one row beyond the titles is the separator, which the loop expects directly before a "v4."
  // title. Because of it, rows and list positions drift apart, so profiles are looked up by their
  // tag with findData() and not by row.
  ASSERT_EQ(profiles->count(), static_cast<int>(titles.size()) + 1);
  int separators = 0, firstOld = -1;
  for (int i = 0; i < profiles->count(); ++i) {
    if (profiles->itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator") {
      ++separators;
      EXPECT_TRUE(profiles->itemText(i + 1).contains("v4.")) << i;
    } else if (firstOld < 0 && profiles->itemText(i).contains("v4.")) {
      firstOld = i;
    }
  }
  EXPECT_EQ(separators, 1);
  EXPECT_GT(firstOld, 0);
  EXPECT_EQ(profiles->itemText(profiles->findData(24)), "Zelo Player v5.x");
  EXPECT_EQ(profiles->currentData().toInt(), 23);
  EXPECT_EQ(GetPrefSchema()["DMX_ProfileName"]["_list"], description["_list"]);

  // Tag 30 is not in the list, so the choice becomes 19 in the DMX layer, the stored preference
  // and the menu alike.
  ui.selectDMXProfile(30);
  EXPECT_EQ(GetDmxProfile(), 19);
  EXPECT_EQ(GetIntPref("DMX_Profile"), 19);
  EXPECT_EQ(profiles->currentData().toInt(), 19);
  // The schema keeps a stored profile it lists and replaces any other.
  EXPECT_EQ(SetPrefFromString("DMX_Profile", "24", false), 0);
  EXPECT_EQ(GetIntPref("DMX_Profile"), 24);
  SetPrefFromString("DMX_Profile", "30", false);
  EXPECT_EQ(GetIntPref("DMX_Profile"), 19);

  Value uneven = description;
  // Two tags no longer pair up with the titles. Rebuilding must log the mismatch, and the count of
  // 2 also shows that the old rows were replaced and not added to.
  uneven.set("_list_tags", Value::array({19, 20}));
  prefs_.setSchemaEntry("DMX_Profile", uneven);
  controltest::CaptureLog log;
  ui.setupDMXProfileMenu();
  EXPECT_TRUE(log.contains("### Error: PrefDirectory Profile _list and _list_tags don't match!"));
  EXPECT_EQ(profiles->count(), 2);
}

TEST_F(PatchTab, LayerAndMasterCountsFollowTheProfile) {
  ZvPatchUI& ui = wake();
  showTab(ui);
  ui.tick();
  HudPopUpButton* layers = menu(ui, "toLayerCount");
  ASSERT_EQ(layers->count(), 6);
  auto* items = qobject_cast<QStandardItemModel*>(layers->model());
  // The menu offers six counts whatever the profile allows, with those above the limit disabled.
  // Rows count from zero, so three layers is index 2.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(items->item(i)->isEnabled(), i < 3) << i;
  EXPECT_EQ(layers->itemText(0), "1");
  EXPECT_EQ(layers->currentIndex(), 2);

  // Asking for more layers than the profile allows bumps the preference
  // generation once more than a count within the limit does (both store
  // "layercount", which counts as a change of its own).
  const auto generationSteps = [](const std::function<void()>& change) {
    // Gives a known start, after which the count in the low six bits is taken to be 1. If the
    // change moves it to 3, the result is 2 steps. The mask drops the upper two bits of the
    // generation.
    BumpPrefsGeneration(1, kPrefsOriginLocal);
    change();
    return (GetPrefsGeneration() & 0x3F) - 1;
  };
  const int within = generationSteps([&] { ui.setNumLayers(2); });
  EXPECT_EQ(GetDmxLayerCount(), 2);
  const int over = generationSteps([&] { ui.setNumLayers(5); });
  EXPECT_EQ(GetDmxLayerCount(), 3) << "held to the limit";
  EXPECT_EQ(over, within + 1);

  HudPopUpButton* profiles = menu(ui, "toDMXProfile");
  // Choosing a profile rewrites the layer count: 3 becomes 4 under profile 22 and returns to 3
  // under 19. Profile 22 has no fixture patch to list, so the outline is hidden and the header
  // shows the notice instead. The views change only after the tick.
  choose(profiles, profiles->findData(22));
  EXPECT_EQ(GetDmxLayerCount(), 4);
  EXPECT_EQ(GetIntPref("layercount"), 4);
  ui.tick();
  EXPECT_TRUE(ui.scrollView()->isHidden());
  EXPECT_EQ(ui.headerView()->title(), ZvPatchUI::kNoPatchTitle);
  EXPECT_FALSE(ui.headerView()->drawHeaderOnly());
  EXPECT_TRUE(ui.dataSource().empty());
  choose(profiles, profiles->findData(19));
  EXPECT_EQ(GetDmxLayerCount(), 3);
  ui.tick();
  EXPECT_FALSE(ui.scrollView()->isHidden());
  EXPECT_EQ(ui.headerView()->title(), "Fixture Patch");
  EXPECT_TRUE(ui.headerView()->drawHeaderOnly());
  EXPECT_EQ(ui.dataSource().size(), 3u);

  // The master count stays 1, whatever is chosen, and the menu keeps the choice.
  HudPopUpButton* masters = menu(ui, "toDMX_MasterCount");
  ASSERT_EQ(masters->count(), 8);
  choose(masters, 2);
  EXPECT_EQ(GetIntPref("DMX_MasterCount"), 1);
  EXPECT_EQ(GetDmxMasterCount(), 1);
  EXPECT_EQ(masters->count(), 8);
  EXPECT_EQ(masters->currentIndex(), 2);
}

TEST_F(PatchTab, UniverseFieldClampsChecksAndWarns) {
  ZvPatchUI& ui = wake(0, 0);
  showTab(ui);
  ui.tick();  // the blueprints of profile 23: the layers one universe up
  VEditableTextField* field = ui.universeField();

  typeUniverse(ui, "40000");
  // The layers sit one universe above the base, so the highest base that still fits them below
  // 32767 is 32766. Without the tick above there would be no patch yet and the limit would be
  // 32767.
  EXPECT_EQ(GetDmxUniverse(), 32766);
  EXPECT_EQ(defaults_->intValue("DMX_Univ"), 32766);
  EXPECT_EQ(field->text(), "32766");
  EXPECT_EQ(field->palette().color(QPalette::Text), ToQColor(Color::redColor()));
  EXPECT_TRUE(field->toolTip().startsWith("DMX Universe out of range."));
  bool overlaid = false;
  for (OverlayView* o : window_->findChildren<OverlayView*>())
    overlaid = overlaid || o->messageText().starts_with("DMX Universe out of range.");
  EXPECT_TRUE(overlaid);

  // Arithmetic; Return commits and moves the focus on.
  typeUniverse(ui, "2*5");
  EXPECT_EQ(GetDmxUniverse(), 10);
  EXPECT_FALSE(field->hasFocus());
  EXPECT_NE(field->palette().color(QPalette::Text), ToQColor(Color::redColor()));
  EXPECT_EQ(field->toolTip(), "Enter Art-Net universe 0 to 32767");
  // Text that is no number changes nothing: the universe stays 10 and the field goes back to
  // showing it.
  typeUniverse(ui, "twelve");
  EXPECT_EQ(GetDmxUniverse(), 10);
  EXPECT_EQ(field->text(), "10");

  choose(menu(ui, "toControlProtocol"), 1);
  EXPECT_EQ(defaults_->intValue("DMX_Protocol"), 1);
  typeUniverse(ui, "0");
  EXPECT_EQ(GetDmxUniverse(), 1);

  // A profile change that leaves the universe too large keeps it and warns
  // on the tab until the universe is set again.
  choose(menu(ui, "toControlProtocol"), 0);
  HudPopUpButton* profiles = menu(ui, "toDMXProfile");
  choose(profiles, profiles->findData(22));
  ui.tick();
  // 32767 is accepted here because profile 22 has no layers in a further universe. Going back to
  // profile 23 needs universe 32768 for them, which is out of range, hence the mark on the tab.
  ui.setUniverse(32767);
  ui.tick();
  EXPECT_EQ(tabLabel(), "Patch");
  choose(profiles, profiles->findData(23));
  ui.tick();
  EXPECT_EQ(GetDmxUniverse(), 32767);
  EXPECT_EQ(tabLabel(), QString::fromUtf8("Patch\u26A0\uFE0F"));
  ui.setUniverse(100);
  ui.tick();
  EXPECT_EQ(tabLabel(), "Patch");
}

TEST_F(PatchTab, OutlineRebuildsOnlyWhenThePreferencesChanged) {
  ZvPatchUI& ui = wake();
  showTab(ui);
  ui.tick();
  const int rebuilds = ui.outlineRebuilds();
  const uint8_t generation = GetPrefsGeneration();
  ui.tick();
  ui.tick();
  EXPECT_EQ(ui.outlineRebuilds(), rebuilds);
  EXPECT_EQ(GetPrefsGeneration(), generation);
  // A preference the tab does not use still causes a rebuild, because the trigger is the
  // generation and not the key. Two ticks must give just one rebuild, and the rebuild must not
  // bump the generation itself, or every tick would start another.
  SetIntPref("some_other_preference", 1);
  const uint8_t changed = GetPrefsGeneration();
  ui.tick();
  ui.tick();
  EXPECT_EQ(ui.outlineRebuilds(), rebuilds + 1);
  EXPECT_EQ(GetPrefsGeneration(), changed);  // nothing bumped

  ASSERT_EQ(ui.dataSource().size(), 3u);
  EXPECT_EQ(ui.dataSource()[0]->name, "Global Master");
  EXPECT_EQ(ui.dataSource()[1]->name, "Outputs 1");
  EXPECT_EQ(ui.dataSource()[2]->name, "Layers 1-3");
  settle();
  ZvPatchDetailView* detail = detailRow(ui, 2);
  ASSERT_TRUE(detail);
  // Each parameter takes a 13 pixel line, plus 34 pixels of fixed space: ten parameters would make
  // 164.
  EXPECT_EQ(detail->height(), 13 * detail->patchItem()->paramCount() + 34);
  ZvTableRowView* group = groupRow(ui, 2);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->nameLabel()->text(), "Layers 1-3");
  // Neither kind of row may become selected. The group view is clicked directly, the detail row
  // through the outline's viewport at the centre of the row's geometry.
  QTest::mouseClick(group, Qt::LeftButton);
  QTest::mouseClick(ui.outline()->viewport(), Qt::LeftButton, {}, detail->geometry().center());
  EXPECT_TRUE(ui.outline()->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(PatchTab, SendersShowOnTheRowsAndAreAnnounced) {
  ZvPatchUI& ui = wake(0, 5);
  SelectDmxProfile(nullptr, 23);  // the DMX layer's output master on the base universe
  showTab(ui);
  ui.tick();
  ZvTableRowView* master = groupRow(ui, 0);
  ASSERT_TRUE(master);
  EXPECT_NE(JoinPatchTextPieces(master->line()).find("Source IP: N/A"), std::string::npos);
  const QLabel* source = qobject_cast<QLabel*>(ui.view("toControlSourceIP"));
  EXPECT_EQ(source->text(), "N/A");

  int announced = 0;
  const void* object = nullptr;
  // Delivery on the posting thread runs the callback inside tick(), so the count can be checked
  // right after it without processing events.
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              ZvPatchUI::kOutputDmxSourceIpChangedNotification,
                              [&](const Notification& n) {
                                ++announced;
                                object = n.object;
                              },
                              Delivery::PostingThread));
  // With another tab in front, the announcement, the log line and the source label must still
  // follow the sender. The group row is checked only after the tab is selected again and ticked.
  selectOtherTab();
  // The line may repeat the start of lines earlier tests of this process
  // logged a moment ago: the log's flood filter would drop it.
  const bool floodAllowed = TnLog::allowFlood();
  if (!floodAllowed) TnLog::toggleAllowFlood();
  controltest::CaptureLog log;
  deliverArtDmx(5, controltest::Channels(512, 1));
  ui.tick();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(object, &ui);
  EXPECT_EQ(source->text(), "127.0.0.1");
  EXPECT_TRUE(log.contains("Control Input source changed to 127.0.0.1"));
  if (!floodAllowed) TnLog::toggleAllowFlood();
  // The same sender on a further tick is no change, so nothing is announced again.
  ui.tick();
  EXPECT_EQ(announced, 1);

  window_->tabs()->setCurrentWidget(page_);
  ui.tick();
  // The address is held with its first octet in the highest byte: 0x7F is 127, giving 127.0.0.1.
  EXPECT_EQ(master->sourceIP(), 0x7F000001u);
  EXPECT_NE(JoinPatchTextPieces(master->line()).find("Source IP: 127.0.0.1 (Local)"), std::string::npos);
}

TEST_F(PatchTab, LiveValuesReachTheDetailCellsAndLapseToNotAvailable) {
  // Installed before wake() and the first tick, so that the patch is built from the fuller master
  // from the start.
  ZvPatchCommon::setFlatProfilesLoader(FlatWithFullUniverseMaster);
  ZvPatchUI& ui = wake(0, 0);
  showTab(ui);
  ui.tick();
  settle();
  ZvPatchDetailView* master = detailRow(ui, 0);
  ZvPatchDetailView* layers = detailRow(ui, 2);
  ASSERT_TRUE(master && layers);
  ASSERT_TRUE(layers->patchItem()->cache && master->patchItem()->cache);
  PatchParamCache& mc = *master->patchItem()->cache;
  PatchParamCache& lc = *layers->patchItem()->cache;
  const int last = mc.paramCount - 1;
  ASSERT_EQ(mc.params[0][last].dmxOffset, 511);
  ASSERT_TRUE(mc.params[0][last].readable);
  // X Position is found by its width and offset, not by name: the 16-bit parameter at zero-based
  // offset 24, which takes bytes 24 and 25 of the layer universe.
  int xPosition = -1;
  for (int k = 0; k < lc.paramCount; ++k)
    if (lc.params[0][k].is16Bit && lc.params[0][k].dmxOffset == 24) xPosition = k;
  ASSERT_GE(xPosition, 0);
  ASSERT_EQ(lc.univOffset, 2);  // the output master fills universe 1

  std::vector<uint8_t> global(512, 0), layer(512, 0);
  global[511] = 200;
  layer[24] = 0xFF;
  layer[25] = 0xFF;
  deliverArtDmx(0, global);
  deliverArtDmx(lc.univOffset, layer);
  ui.tick();  // one tick
  settle();
  EXPECT_EQ(mc.params[0][last].value, 200u);
  EXPECT_EQ(lc.params[0][xPosition].value, 65535u);

  // A change of one value redraws its cell alone.
  const int fullDraws = layers->fullDraws();
  const int dirtyDraws = layers->dirtyDraws();
  // The high byte comes first, so 0x12 and 0x34 read as 0x1234, or 4660.
  layer[24] = 0x12;
  layer[25] = 0x34;
  deliverArtDmx(lc.univOffset, layer);
  ui.tick();
  settle();
  EXPECT_EQ(lc.params[0][xPosition].value, 0x1234u);
  EXPECT_EQ(layers->fullDraws(), fullDraws);
  EXPECT_GT(layers->dirtyDraws(), dirtyDraws);

  // Five seconds without input: one full redraw showing "N/A"; input again:
  // one more.
  const int before = layers->fullDraws();
  // Once the input has lapsed, further ticks must not ask for more full redraws: the count rises
  // by one for the change to "N/A" and then stays put.
  ASSERT_TRUE(tickUntil(ui, [&] { return lc.noInput; }));
  settle();
  ui.tick();
  ui.tick();
  settle();
  EXPECT_EQ(layers->fullDraws(), before + 1);
  // The cell after X Position (no section line over it) reads "N/A".
  const Rect2D r = lc.params[0][xPosition + 1].rect;
  const QRect cell(int(r.x), int(r.y), int(r.width), 13);  // its line
  // The expected cell is rebuilt from the row's own background with the "N/A" image drawn at its
  // corner. Both images are converted to the same pixel format so that the comparison is about the
  // pixels alone.
  QImage want = layers->bgImage().copy(cell).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&want);
    p.drawImage(QPointF(0, 0), PatchNumberImages::shared().notAvailable());
  }
  const QImage shown = layers->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(shown.copy(cell), want);
  // Read after grab(), because grabbing renders the view and can itself raise the draw count.
  const int grabbed = layers->fullDraws();
  deliverArtDmx(lc.univOffset, layer);
  ui.tick();
  settle();
  EXPECT_EQ(layers->fullDraws(), grabbed + 1);
  EXPECT_FALSE(lc.noInput);
}

TEST_F(PatchTab, ValueCellsComposeCachedNumbersInTheirColours) {
  PatchParam cell;
  cell.rect = {0, 0, 62, 16};
  cell.is16Bit = true;
  cell.defaultValue = 32767;
  const auto drawn = [&](uint32_t value, bool natural) {
    QImage image(62, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    DrawPatchValueCell(p, cell, value, natural);
    return image;
  };
  PatchNumberImages& images = PatchNumberImages::shared();
  QImage want(62, 16, QImage::Format_ARGB32_Premultiplied);
  want.fill(Qt::black);
  {
    QPainter p(&want);
    // A value is put together from two cached images: 65535 splits into 65 and 535, and the second
    // starts where the width of the first ends.
    p.drawImage(QPointF(0, 0), images.layer(1, 0, 65));
    p.drawImage(QPointF(images.wholeWidth(1, 65), 0), images.layer(1, 1, 535));
  }
  EXPECT_EQ(drawn(65535, false), want);
  EXPECT_GT(images.wholeWidth(1, 65), 0);
  // The default value in soft green (green above red), another in yellow.
  const auto brightest = [](const QImage& image) {
    // Smoothed glyph edges blend into the black background, so the pixel with the most red plus
    // green stands for the text colour. If nothing is drawn the result stays black and the checks
    // below fail.
    QColor best(0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() + c.green() > best.red() + best.green()) best = c;
      }
    return best;
  };
  const QColor atDefault = brightest(drawn(32767, false));
  EXPECT_GT(atDefault.green(), atDefault.red() + 30);
  const QColor changed = brightest(drawn(100, false));
  EXPECT_GT(changed.red(), 150);
  EXPECT_GT(changed.green(), 150);
  EXPECT_LT(changed.blue(), 100);
}

// A parameter's name keeps its right edge on the name column's; one wider
// than the column ("Output Brightness" in the detail font) borrows the
// margin left of it rather than losing its first letters, and one wider
// still is drawn smaller, whole.
TEST_F(PatchTab, ParameterNamesAreDrawnWhole) {
  namespace L = patch_layout;
  const QFont font = PatchDetailFont();
  for (const QString& name : {QString("Red"), QString("Output Brightness"), QString("Effect 1 Param 1 Extra Long Name")}) {
    const PatchNameFit fit = FitPatchName(name, font);
    // The right edge is the same for all three names. Only the left edge and the font may give
    // way, the left edge never past zero, and the name must fit the width measured in the font it
    // ends up with.
    EXPECT_DOUBLE_EQ(fit.x + fit.width, L::kNameX + L::kNameWidth) << name.toStdString();
    EXPECT_GE(fit.x, 0) << name.toStdString();
    EXPECT_LE(QFontMetricsF(fit.font).horizontalAdvance(name), fit.width) << name.toStdString();
  }
  EXPECT_EQ(FitPatchName("Red", font).x, L::kNameX);
  EXPECT_EQ(FitPatchName("Red", font).font, font);
}

TEST_F(PatchTab, NaturalValuesAreKeptAndRedrawEveryDetailRow) {
  ZvPatchUI& ui = wake();
  showTab(ui);
  ui.tick();
  settle();
  auto* box = qobject_cast<QCheckBox*>(ui.view("toShowNaturalValue"));
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->isChecked());
  std::vector<int> draws;
  // Draw counts are recorded per row before the click, so each row has to show its own redraw. The
  // flag is checked before settle(), since painting uses up the request.
  for (size_t g = 0; g < ui.dataSource().size(); ++g) draws.push_back(detailRow(ui, g)->fullDraws());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(ui.showNaturalValue());
  EXPECT_TRUE(defaults_->boolValue("showNaturalValue"));
  for (size_t g = 0; g < ui.dataSource().size(); ++g) EXPECT_TRUE(detailRow(ui, g)->needsFullRedraw()) << g;
  settle();
  for (size_t g = 0; g < ui.dataSource().size(); ++g) EXPECT_GT(detailRow(ui, g)->fullDraws(), draws[g]) << g;

  // A new controller has to pick the setting up from the user defaults. wake() removes only the
  // protocol and universe keys, so the stored choice survives.
  ZvPatchUI::destroyInstance();
  window_.reset();
  ZvPatchUI& again = wake();
  EXPECT_TRUE(again.showNaturalValue());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(again.view("toShowNaturalValue"))->isChecked());
}

TEST_F(PatchTab, FullScreenSleepsTheTabUntilAClickOrItsEnd) {
  ZvPatchUI& ui = wake();
  showTab(ui);
  ui.tick();
  gFullScreen = true;
  ui.tick();
  EXPECT_TRUE(ui.uiSleeping());
  EXPECT_TRUE(ui.outline()->isHidden());
  EXPECT_EQ(ui.scrollView()->serverStatus(), QString(ZvPatchUI::kFullScreenStatus));
  const int rebuilds = ui.outlineRebuilds();
  ui.setNumLayers(2);  // a change while asleep waits
  ui.tick();
  EXPECT_EQ(ui.outlineRebuilds(), rebuilds);

  // The outline is hidden while asleep, so the click goes to the scroll view around it. Waking
  // only brings the outline back; the pending layer change waits for the next tick.
  QTest::mouseClick(ui.scrollView()->viewport(), Qt::LeftButton);
  EXPECT_FALSE(ui.uiSleeping());
  EXPECT_FALSE(ui.outline()->isHidden());
  EXPECT_FALSE(ui.scrollView()->serverStatus());
  EXPECT_EQ(ui.outlineRebuilds(), rebuilds);
  ui.tick();  // still full screen, awake: the change is built now
  EXPECT_EQ(ui.outlineRebuilds(), rebuilds + 1);
  EXPECT_EQ(ui.dataSource().back()->name, "Layers 1-2");

  // The tick in between lets the tab see full screen end. Entering it again then puts the tab back
  // to sleep in spite of the earlier click, and this time leaving full screen wakes it without
  // one.
  gFullScreen = false;
  ui.tick();
  gFullScreen = true;
  ui.tick();
  EXPECT_TRUE(ui.uiSleeping());
  gFullScreen = false;
  ui.tick();
  EXPECT_FALSE(ui.uiSleeping());
  EXPECT_FALSE(ui.outline()->isHidden());
}

}  // namespace
