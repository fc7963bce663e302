// The preferences window filled from the machine settings, its controls
// sending the settings action, the OSC tab set up once.
#include <gtest/gtest.h>

#include <QTest>

#include "app/Alerts.h"
#include "app/PreferencesWindow.h"
#include "app/ZvOController.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;

// Describes one output card the way the hook reports it. In each mode pair the first text is the
// name shown in the list, the second the code kept in the settings.
Value Card(const char* name, std::initializer_list<std::pair<const char*, const char*>> modes) {
  Array list;
  for (auto [n, m] : modes) list.push_back(Value::dictionary({{"name", Value(n)}, {"mode", Value(m)}}));
  return Value::dictionary({{"device_name", Value(name)}, {"DeckLinkUID", Value(std::string("uid-") + name)},
                            {"display_modes", Value(std::move(list))}});
}

class PreferencesWindowTest : public ::testing::Test {
 protected:
  PreferencesWindowTest() : defaults(home.config() / "ZeloPlayer/ZeloPlayer.plist") {}
  void SetUp() override {
    VTaskManager::instance();
    LifecycleHooks& life = controller.lifecycleHooks();
    // Reads the member at each call, so a test can connect a card between two shows by assigning
    // to it.
    life.decklinkOutputInterfaces = [this] { return cards; };
    life.audioOutputDevices = [] {
      return Value::array({Value::dictionary({{"deviceName", Value("Desk")}, {"deviceUID", Value("d1")}})});
    };
    PreferencesWindowHooks h;
    h.setupOscPrefsTab = [this](QTabWidget* tabs) {
      ++oscSetups;
      tabs->addTab(new QWidget, "OSC");
    };
    SetPreferencesWindowHooks(h);
  }
  void TearDown() override {
    // The window goes while the controller and the counters still exist. The hooks are then
    // emptied because they capture this fixture.
    DestroyPreferencesWindow();
    SetPreferencesWindowHooks({});
  }
  PreferencesWindow& show() {
    // Each call fills the controls again from the settings, so tests change a setting and then
    // call this.
    controller.showPreferences();
    return *GetPreferencesWindow();
  }
  // Needs a window, so show() has to come first.
  QComboBox* combo(int tag) { return GetPreferencesWindow()->control(tag)->combo(); }

  // The order of these members matters: the defaults file lies in the temporary home, the
  // controller refers to the defaults and the document, and s refers into the controller.
  testkit::TempHome home;
  UserDefaults defaults;
  ZvDocument document;
  ZvOController controller{defaults, document};
  MachineSettings& s = controller.machineSettings();
  Value cards = Value::array({});
  int oscSetups = 0;
};

TEST_F(PreferencesWindowTest, SyncGroupFrameDivisionAndScaleAreShownAsStored) {
  s.syncGroup = "_";
  s.playerFrameDiv = 0;
  s.playerWindowScale = 5;
  PreferencesWindow& w = show();
  ASSERT_TRUE(w.window()->isVisible());
  EXPECT_EQ(combo(kSettingSyncGroup)->currentText(), "None");
  // Filling the window also writes back: a division of 0 becomes 1 and a scale of 5 becomes 100 in
  // the settings themselves, not only in the controls.
  EXPECT_EQ(s.playerFrameDiv, 1);
  EXPECT_EQ(combo(kSettingFrameDivision)->currentIndex(), 0);
  EXPECT_DOUBLE_EQ(s.playerWindowScale, 100.0);
  EXPECT_EQ(combo(kSettingWindowScale)->currentIndex(), 9);
  s.syncGroup = "";
  show();
  EXPECT_EQ(s.syncGroup, "A");
  EXPECT_EQ(combo(kSettingSyncGroup)->currentText(), "A");
  EXPECT_EQ(combo(kSettingSyncGroup)->count(), 9);  // emptied before each fill
  EXPECT_TRUE(w.netTimerRunning());
}

TEST_F(PreferencesWindowTest, ARememberedCardIsSelectedWhenConnectedElseMissing) {
  s.blackmagicOutputDeviceName = "Card 1";
  s.blackmagicMode = "Hp30";
  show();
  EXPECT_EQ(combo(kSettingCardDevice)->currentText(), "Card 1 - Missing");
  EXPECT_EQ(combo(kSettingCardFormat)->currentText(), "N/A");
  EXPECT_FALSE(combo(kSettingCardFormat)->isEnabled());

  // The remembered name and mode are not set again, so the show without a card must have left both
  // in the settings.
  cards = Value::array({Card("Card 0", {{"720p60", "hp60"}}), Card("Card 1", {{"720p60", "hp60"}, {"1080p30", "Hp30"}})});
  show();
  QComboBox* device = combo(kSettingCardDevice);
  EXPECT_EQ(device->currentText(), "Card 1");
  EXPECT_EQ(device->findText("Card 1 - Missing"), -1);
  // Selected through the code Hp30, not through the name that is displayed.
  EXPECT_EQ(combo(kSettingCardFormat)->currentText(), "1080p30");
  EXPECT_TRUE(combo(kSettingCardFormat)->isEnabled());

  // Modes that lack the remembered one: listed, none selected, enabled.
  s.blackmagicMode = "Hp25";
  show();
  EXPECT_EQ(combo(kSettingCardFormat)->count(), 2);
  EXPECT_EQ(combo(kSettingCardFormat)->currentIndex(), -1);
  EXPECT_TRUE(combo(kSettingCardFormat)->isEnabled());
  // An audio device the list lacks selects none.
  s.audioOutputDeviceName = "Gone";
  show();
  EXPECT_EQ(combo(kSettingAudioDevice)->currentIndex(), -1);
  // The hook reports one device, so the list has two entries of its own.
  EXPECT_EQ(combo(kSettingAudioDevice)->count(), 3);
}

TEST_F(PreferencesWindowTest, ControlsSendTheSettingsActionByTag) {
  PreferencesWindow& w = show();
  QLineEdit* delay = w.control(kSettingSyncDelay)->field();
  delay->setText("10001");
  // QLineEdit::setText does not emit editingFinished, so the test sends it as the end of an edit
  // would.
  emit delay->editingFinished();
  // Whatever the settings make of 10001, the field must show the stored number afterwards.
  EXPECT_EQ(delay->text(), QString::number(s.syncDelay));
  delay->setText("250");
  emit delay->editingFinished();
  EXPECT_EQ(s.syncDelay, 250u);
  QComboBox* group = combo(kSettingSyncGroup);
  group->setCurrentIndex(3);
  // Setting the index in code does not emit activated, which Qt keeps for a choice by the user.
  emit group->activated(3);
  EXPECT_EQ(s.syncGroup, "C");
}

TEST_F(PreferencesWindowTest, TheOscTabIsSetUpOnceAndASecondShowAddsNothing) {
  PreferencesWindow& w = show();
  // Counted while the empty tab is still in place, to show that the set-up swaps it and does not
  // add one.
  const int tabs = w.tabs()->count();
  ZeloHudWindow* window = w.window();
  QWidget* osc = w.showOscPrefsTab();
  EXPECT_EQ(oscSetups, 1);
  EXPECT_TRUE(w.oscPrefsSetUp());
  EXPECT_EQ(w.tabs()->currentWidget(), osc);
  EXPECT_EQ(w.tabs()->count(), tabs);  // the real tab replaced the empty one
  // Leaving the tab and coming back must not run the set-up again.
  w.tabs()->setCurrentIndex(0);
  w.tabs()->setCurrentWidget(osc);
  show();
  EXPECT_EQ(oscSetups, 1);
  EXPECT_EQ(w.tabs()->count(), tabs);
  EXPECT_EQ(w.window(), window);
}

}  // namespace

// ---- The preference list in a tab ----

#include <thread>

#include "app/ZvPrefsUI.h"

namespace {

using namespace zelo;

class PrefsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    // The list is a single shared object; one left over would make the first schema read happen
    // too early.
    ZvPrefsUI::destroy();
    PrefsListEditorHooks h;
    h.setLocalPrefs = [this](const Value&) { ++schemaReads; };
    h.stopComparing = [this] { ++stops; };
    h.update = [this] { ++updates; };
    ZvPrefsUI::setListEditorHooks(h);
    tabs.addTab(new QWidget, "General");
    tabs.addTab(new QWidget, "Preferences");
    // A widget counts as visible only if its parents are, so the tabs must be on screen for the
    // checks of isVisible.
    tabs.show();
  }
  void TearDown() override {
    // Done before the tab widget, a member of this fixture, is destroyed.
    ZvPrefsUI::destroy();
    ZvPrefsUI::setListEditorHooks({});
  }
  QTabWidget tabs;
  int schemaReads = 0, stops = 0, updates = 0;
};

TEST_F(PrefsListTest, TheSchemaIsReadOnlyOnceTheListExists) {
  ZvPrefsUI::readNewPrefsDirectory();
  EXPECT_EQ(schemaReads, 0);
  ZvPrefsUI* ui = ZvPrefsUI::instance();
  ASSERT_TRUE(ui);
  ZvPrefsUI::readNewPrefsDirectory();
  EXPECT_EQ(schemaReads, 1);
  // Another thread's request is done on the main thread.
  std::thread([] { ZvPrefsUI::readNewPrefsDirectory(); }).join();
  // The thread has ended, yet nothing was read: its request waits until this thread processes
  // events.
  EXPECT_EQ(schemaReads, 1);
  // Ends as soon as the second read is seen, and gives up after 50 rounds of at most 50 ms, about
  // 2.5 s.
  for (int i = 0; i < 50 && schemaReads < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(schemaReads, 2);
}

TEST_F(PrefsListTest, HidingTheTabStopsTheComparisonAndTheTimer) {
  ZvPrefsUI* ui = ZvPrefsUI::instance();
  ASSERT_TRUE(ui);
  tabs.setCurrentIndex(1);
  ui->show(&tabs, 1);
  EXPECT_EQ(schemaReads, 1);
  EXPECT_TRUE(ui->isVisible());
  EXPECT_TRUE(ui->timerRunning());
  tabs.setCurrentIndex(0);
  // Compares the current tab with the one holding the list; leaving it stops the timer and calls
  // stopComparing once.
  ZvPrefsUI::updateVisible();
  EXPECT_FALSE(ui->isVisible());
  EXPECT_FALSE(ui->timerRunning());
  EXPECT_EQ(stops, 1);
  tabs.setCurrentIndex(1);
  ui->show(&tabs, 1);
  EXPECT_TRUE(ui->timerRunning());
  EXPECT_EQ(schemaReads, 1);  // placed once per tab
}

}  // namespace
