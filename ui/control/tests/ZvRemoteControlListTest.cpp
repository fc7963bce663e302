// The preference list editor as real widgets on the offscreen platform,
// over a real preference store: selection, refusals in overlays, sending,
// the universe check, the string-list panel, drawing, reset, sleeping and
// the live input preview.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <set>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "media/VideoPreviewViewController.h"
#include "platform/WorkQueue.h"
#include "show/ZvPatchCommon.h"
#include "ui/control/CameraSettingsPanel.h"
#include "ui/control/VideoPreviewView.h"
#include "ui/control/ZvRemoteControlList.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextField.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

using namespace zelo;

namespace {

// Lets a schema entry be written as a braced list of keys and values. A value may itself be a
// dictionary or an array, as the empty array that is the default of "names".
Value E(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dictionary(items);
}

// Every shown overlay's message.
std::vector<std::string> OverlayMessages() {
  // The search for children goes through every level, and a window with a parent is a top-level
  // widget as well, so the same overlay can be found twice. The set keeps it from being counted
  // twice.
  std::set<OverlayView*> seen;
  std::vector<std::string> out;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (OverlayView* o : top->findChildren<OverlayView*>())
      if (o->window()->isVisible() && seen.insert(o).second) out.push_back(o->messageText());
  return out;
}

// The shown overlays' messages, each with whether it offers an OK button.
std::vector<std::pair<std::string, bool>> OverlaysWithOk() {
  std::set<OverlayView*> seen;
  std::vector<std::pair<std::string, bool>> out;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (OverlayView* o : top->findChildren<OverlayView*>()) {
      // The visibility test comes first, so an overlay in a hidden window is passed over before it
      // is entered in the set.
      if (!o->window()->isVisible() || !seen.insert(o).second) continue;
      bool ok = false;
      for (HudButton* b : o->buttons()) ok = ok || b->text() == "OK";
      out.emplace_back(o->messageText(), ok);
    }
  return out;
}

// Keeps one case's messages from being counted in the next. The events are processed so that what
// dismissing has queued is done before the caller goes on.
void CloseOverlays() {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (OverlayView* o : top->findChildren<OverlayView*>()) o->dismiss();
  QApplication::processEvents();
}

// Gives each test its own store with a small schema and one shown list over it. Tests change
// values either through the list or behind its back with the global preference calls, then call
// updateValues() to see what the list makes of it. The store is a member, so it is still there
// while TearDown destroys the lists.
class PrefList : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::setMainThread();
    // The global calls such as SetPrefString() and GetPrefSchema() are given no store, so the
    // provider has to be in place before the first entry() writes a value.
    SetPrefsProvider(&store);
    PrefStoreHooks hooks;
    // Records what is passed on as a live change, as "key=text". Tests compare the whole vector
    // with one "frame_div=2", so the starting value 1 written below must not turn up in it.
    hooks.setLivePreference = [this](const std::string& k, const std::string& t) { live.push_back(k + "=" + t); };
    store.setHooks(hooks);
    ZvPatchCommon::reset();
    // Stored equal to its default, so this row has no reset button. Its _idx of 1 puts it directly
    // below the "Network" heading.
    entry("port", E({{"_type", "int"}, {"_rng", "{1, 65535}"}, {"_dflt", "6437"}, {"_group", "Network"},
                     {"_alias", "Network: Status Port"}, {"_idx", 1}}),
          "6437");
    // "small" and "large" hold the same text, 12, and differ in the range: 500 against 5000. A
    // difference in the width of their value cells therefore comes from the range.
    entry("small", E({{"_type", "int"}, {"_rng", "{0, 500}"}, {"_group", "Network"}, {"_alias", "Small"}, {"_idx", 2}}),
          "12");
    entry("large", E({{"_type", "int"}, {"_rng", "{0, 5000}"}, {"_group", "Network"}, {"_alias", "Large"}, {"_idx", 3}}),
          "12");
    entry("frame_div", E({{"_type", "int"}, {"_rng", "{1, 4}"}, {"_live", 1}, {"_group", "Core"}, {"_alias", "Frame Div"}}),
          "1");
    // The stored 1 differs from the default 0, which is what makes the row show its reset button.
    entry("flag", E({{"_type", "bool"}, {"_dflt", "0"}, {"_group", "Core"}, {"_alias", "Flag"}}), "1");
    entry("names", E({{"_type", "s_array"}, {"_group", "Misc"}, {"_alias", "Names"}, {"_dflt", Value::array({})}}),
          "");
    // 40000 is accepted under protocol 1, stored below, but is too high for protocol 0. Changing
    // only the protocol is thus enough to make this universe wrong.
    entry("DMX_Univ", E({{"_type", "int"}, {"_rng", "{0, 63999}"}, {"_group", "Patch"}, {"_alias", "Universe"}}),
          "40000");
    entry("DMX_Protocol", E({{"_type", "int"}, {"_rng", "{0, 1}"}, {"_group", "Patch"}, {"_alias", "Protocol"}}), "1");
    entry("osc_heartbeat_dest", E({{"_type", "str"}, {"_rng", "{0, 0}"}, {"_group", "Misc"}, {"_alias", "Heartbeat"}}),
          "10.0.0.5:8000");
    entry("playback_ease_vals",
          E({{"_type", "str"}, {"_rng", "{0, 100}"}, {"_group", "Misc"}, {"_alias", "Ease"}}), "1,10,5");
    entry("gain", E({{"_type", "float"}, {"_rng", "{0, 2}"}, {"_group", "Misc"}, {"_alias", "Gain"}}), "1.000");
    SetPrefObject("names", Value::array({"a", "b"}));
    // What the list asks about its surroundings is answered here, so no result depends on the
    // computer running the test. The name "testbox", for example, becomes the title "Zelo on
    // testbox". fullScreen is read anew at each call, so a test can switch it between updates.
    RemoteControlListServices services;
    services.fullScreen = [this] { return fullScreen; };
    services.computerName = [] { return std::string("testbox"); };
    services.ports = [] { return std::vector<TroublePort>{}; };
    services.isLocalAddress = [](uint32_t) { return false; };
    ZvRemoteControlList::setServices(services);
    list = ZvRemoteControlList::create();
    // The list reads the time from the test's own number, so the flashing of the commit button can
    // be stepped on without waiting.
    list->setClockForTesting([this] { return now; });
    list->baseView()->resize(1000, 600);
    // The window has to be shown: the overlay helpers count only visible windows, and several
    // tests ask isVisible() of controls inside it.
    list->baseView()->show();
    // First the schema, which gives the rows, then the values to fill them.
    list->setLocalZeloAppPrefs(GetPrefSchema());
    list->updateValues();
  }
  // The lists go first, while the store and the services they use are still in place. The services
  // must be cleared too, since their functions hold a pointer to this fixture and would outlive
  // it.
  void TearDown() override {
    CloseOverlays();
    ZvRemoteControlList::destroyAll();
    ZvRemoteControlList::setServices({});
    SetPrefsProvider(nullptr);
    QApplication::processEvents();
  }
  void entry(const std::string& key, Value e, const std::string& value) {
    store.setSchemaEntry(key, std::move(e));
    // With an empty value only the schema entry is stored. A preference whose value is not text is
    // then set on its own, as SetUp does for "names".
    if (!value.empty()) SetPrefString(key, value);
  }
  // Reads the list's dictionary, not the store, so a test can tell a value the list has taken up
  // from one that is merely stored.
  const Value& shown(const std::string& key) { return (*list->dictionary())[key]; }
  // The black value cell's width on a row's middle line of a grab.
  int valueCellWidth(const std::string& key) {
    const QImage grab = list->view()->grab().toImage();
    // 12 pixels below the row's top. Only exactly black pixels are counted, so light text crossing
    // this line makes the count a little smaller than the cell.
    const int y = list->rowTop(key) + 12;
    int black = 0;
    for (int x = 0; x < grab.width(); ++x)
      if (QColor(grab.pixel(x, y)) == QColor(Qt::black)) ++black;
    return black;
  }

  PrefStore store;
  std::vector<std::string> live;
  bool fullScreen = false;
  double now = 1000;
  ZvRemoteControlList* list = nullptr;
};

TEST_F(PrefList, ShowsTheLocalServerWithHeadingsInGroupOrder) {
  EXPECT_EQ(list->fixtureName(), "Zelo on testbox");
  const auto keys = list->sortedKeys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0], "Network");
  EXPECT_EQ(keys[1], "port");
  // Values are held as text even where the type is int, so the comparison is with "6437" and not
  // with a number.
  EXPECT_EQ(shown("port")["_value"], Value("6437"));
  // A heading is never selected.
  list->selectPref(std::string("Network"));
  EXPECT_FALSE(list->selectedPrefName());
}

TEST_F(PrefList, SelectionSurvivesTheSameValuesAndIsReappliedOnAChange) {
  list->selectPref(std::string("names"));
  QWidget* panel = list->selectedPrefControlView();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isVisible());
  // Controls inside an editor panel are found by number. In the string-list panel 1000 is the item
  // selector, 1001 the text of the chosen item, 1002 the commit button and 1003 the pair of remove
  // and add buttons.
  auto* item = qobject_cast<QLineEdit*>(ZvRemoteControlList::controlInView(panel, 1001));
  ASSERT_TRUE(item);
  item->setText("edited");  // an uncommitted edit in the editor
  // Handing the list its own dictionary is a refresh in which no value differs, so the selection
  // must not be applied again: that would load the stored text over "edited".
  list->setDictionary(list->dictionary(), nullptr);
  EXPECT_EQ(list->selectedPrefControlView(), panel);
  EXPECT_EQ(item->text(), "edited") << "the editor is untouched";
  // A changed value made elsewhere re-applies the selection.
  SetPrefFromString("names", "[\"x\"]", true);
  list->updateValues();
  // The new array has a single item, so the editor's text becomes "x" and the uncommitted "edited"
  // is gone.
  EXPECT_EQ(list->selectedPrefValues(), Value::array({"x"}));
  EXPECT_EQ(item->text(), "x");
}

// One text entered for one preference, with the message expected if it is refused.
struct Refusal {
  const char* key;
  const char* text;
  const char* message;  // nullptr: taken
};

TEST_F(PrefList, RefusedValuesShowAnOverlayWithOkAndKeepTheStoredValue) {
  // The refused texts lie just past a limit or have the wrong form: port 2000 is one below the
  // least allowed, 2001, a host name is not an IP address, and 0.05 is under the least exponent,
  // 0.1. The last two cases show that the same preferences do take a good value.
  const Refusal cases[] = {
      {"port", "70000", "New value 70000 out of range.\nMinimum is 1, Maximum is 65535"},
      {"osc_heartbeat_dest", "10.0.0.5:2000",
       "Invalid value.\nRequires a valid, correctly formatted IP address and port number 2001 - 65535"},
      {"osc_heartbeat_dest", "console.local:8000",
       "Invalid value.\nRequires a valid, correctly formatted IP address and port number 2001 - 65535"},
      {"playback_ease_vals", "0.05,10,5", "New value out of range.\nexp 0.1-2.0, percent 1-25, minSpd 0.5-100"},
      {"gain", "2.5", "New value 2.500 out of range.\nMinimum is 0.000, Maximum is 2.000"},
      {"osc_heartbeat_dest", "10.0.0.6:8000", nullptr},
      {"gain", "1.5", nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.text);
    list->selectPref(std::string(c.key));
    // Read anew for each case, because a value taken by one case is the starting point of the
    // next. It is dereferenced below, so each key used here needs a stored text.
    const std::optional<std::string> before = GetPrefString(c.key);
    const bool taken = list->setNewPrefValue(Value(c.text), c.key);
    const auto overlays = OverlaysWithOk();
    if (c.message) {
      EXPECT_FALSE(taken);
      EXPECT_EQ(GetPrefString(c.key), before);
      // After a refusal the row must show the stored value as well, not the text that was turned
      // down.
      EXPECT_EQ(shown(c.key)["_value"], Value(*before));
      ASSERT_EQ(overlays.size(), 1u);
      EXPECT_EQ(overlays[0].first, c.message);
      EXPECT_TRUE(overlays[0].second) << "the message offers OK";
    } else {
      EXPECT_TRUE(taken);
      // A taken text is stored as it was entered: 1.5 stays "1.5", although the refusal message
      // writes the same preference with three decimals.
      EXPECT_EQ(GetPrefString(c.key), std::string(c.text));
      EXPECT_TRUE(overlays.empty());
    }
    CloseOverlays();
  }
}

TEST_F(PrefList, ALeftChangeReachesTheStoreMarkedAsTheListsOwn) {
  list->selectPref(std::string("frame_div"));
  ASSERT_TRUE(list->liveTextField()->isVisible());
  list->liveTextField()->setText("2");
  // setText() alone changes only what the field shows. The action is what hands the text to the
  // list, as Return does when someone types.
  list->actionProc(list->liveTextField());
  EXPECT_EQ(GetPrefString("frame_div"), "2");
  // The bits under the mask 0xC0 tell who made the latest change. This mark is how a later update
  // can tell the list's own change from one made elsewhere.
  EXPECT_EQ(GetPrefsGeneration() & 0xC0, kPrefsOriginListEditor);
  EXPECT_EQ(live, (std::vector<std::string>{"frame_div=2"}));
  // A change made elsewhere reaches the visible rows at the next update.
  SetPrefFromString("small", "99", true);
  // The store has held 99 since the line above, but the list's dictionary takes it up only in
  // updateValues().
  list->updateValues();
  EXPECT_EQ(shown("small")["_value"], Value("99"));
}

// Placed in a panel, the list takes the panel's size and follows it.
TEST_F(PrefList, TheListFollowsThePanelItIsPlacedIn) {
  std::unique_ptr<VSeparableController> panel = VSeparableController::create();
  ASSERT_TRUE(panel && panel->getBaseView());
  QWidget* base = panel->getBaseView();
  base->resize(1100, 700);
  base->show();
  panel->addContentView(list->baseView());
  // The sizes settle while events are processed, so the height is read only afterwards, here and
  // after the second resize.
  QApplication::processEvents();
  const int before = list->scrollView()->height();
  base->resize(1100, 1400);
  QApplication::processEvents();
  // The panel grows by 700, from 700 to 1400. The list must take up at least 600 of that, which
  // leaves room for small differences in the layout.
  EXPECT_GE(list->scrollView()->height(), before + 600);
  // A Qt parent deletes its children. Taken out before the panel goes out of scope, the base view
  // is still there when TearDown destroys the lists.
  list->baseView()->setParent(nullptr);  // the list's own again
}

// The operator's way: a click on the selected row's value, typing and
// Return set the preference.
TEST_F(PrefList, TypingIntoTheSelectedRowsValueSetsThePreference) {
  list->selectPref(std::string("frame_div"));
  VEditableTextField* field = list->liveTextField();
  ASSERT_TRUE(field->isVisible());
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->width() / 2, field->height() / 2));
  ASSERT_TRUE(field->isEditing());
  // The click was in the middle of the field, so the cursor's place is not certain. End and
  // Backspace remove the single character "1", and typing then leaves exactly "2".
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "2");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(GetPrefString("frame_div"), "2");
  EXPECT_EQ(live, (std::vector<std::string>{"frame_div=2"}));
}

// The selected row keeps its live control through a refresh of its value,
// and a click on the value starts editing it even when the click reaches
// the list rather than the control.
TEST_F(PrefList, TheSelectedRowsValueStaysEditableThroughARefresh) {
  list->selectPref(std::string("frame_div"));
  VEditableTextField* field = list->liveTextField();
  list->refreshPref(std::string("frame_div"));
  ASSERT_TRUE(field->isVisible());
  // A widget has the keyboard focus only while its window is the active one, so the hasFocus()
  // check below needs this.
  QApplication::setActiveWindow(list->baseView());
  // With the field hidden the click has to be handled by the list. The field keeps its geometry
  // while hidden, which gives the point to click.
  field->hide();
  list->mouseDown(QRectF(field->geometry()).center(), Qt::LeftButton);
  ASSERT_TRUE(field->isVisible());
  EXPECT_TRUE(field->isEditing());
  EXPECT_TRUE(field->hasFocus());
}

// Changes made elsewhere meanwhile (a value, the schema read again, the
// next refresh re-applying the selection) keep what is being typed.
TEST_F(PrefList, TypingSurvivesARefreshOfTheRow) {
  list->selectPref(std::string("frame_div"));
  VEditableTextField* field = list->liveTextField();
  QApplication::setActiveWindow(list->baseView());
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->width() / 2, field->height() / 2));
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "2");
  // Three disturbances come one after another while "2" is typed but not yet committed: another
  // preference changes, the schema is set again, and the values are refreshed.
  SetPrefFromString("small", "99", true);
  list->setLocalZeloAppPrefs(GetPrefSchema());
  list->updateValues();
  EXPECT_EQ(shown("small")["_value"], Value("99"));
  ASSERT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "2");
  // Return still stores the text under "frame_div", so the field has kept not only its text but
  // also its tie to the row.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(GetPrefString("frame_div"), "2");
}

// The list's own change does not force a refresh of every row (which would
// re-apply the selection and lose an uncommitted edit); a change made
// elsewhere does.
TEST_F(PrefList, OnlyAChangeMadeElsewhereForcesAFullRefresh) {
  list->selectPref(std::string("names"));
  auto* item = qobject_cast<QLineEdit*>(ZvRemoteControlList::controlInView(list->selectedPrefControlView(), 1001));
  ASSERT_TRUE(item);
  item->setText("edited");
  // This change goes through the list and bears its mark, so the update that follows leaves the
  // panel and its edited text alone.
  EXPECT_TRUE(list->setNewPrefValue(Value("13"), "small"));
  list->updateValues();
  EXPECT_EQ(item->text(), "edited");
  SetPrefFromString("large", "14", true);
  list->updateValues();
  EXPECT_EQ(shown("large")["_value"], Value("14"));
  // Applying the selection again loads the stored array, whose first item is "a", over the edited
  // text. That loss is how the test sees that the full refresh took place.
  EXPECT_EQ(item->text(), "a") << "the selection was applied again";
}

// The search field: with nothing selected the walk starts at row 1 and
// stops at the first matching preference; Return again moves on, passing
// over the matching heading, and wraps.
TEST_F(PrefList, TheSearchFieldSelectsMatchesInTurnButNeverAHeading) {
  list->searchField()->setText("core");
  QTest::keyClick(list->searchField(), Qt::Key_Return);
  // In this preference's entry only the group holds the searched word, and with a capital letter.
  // The search therefore looks at the group too and does not mind the case.
  EXPECT_EQ(list->selectedPrefName(), std::string("flag"));
  const auto keys = list->sortedKeys();
  const int heading = static_cast<int>(std::find(keys.begin(), keys.end(), "Core") - keys.begin());
  const auto& rows = list->searchMatchRows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), heading), rows.end()) << "the heading matches";
  QTest::keyClick(list->searchField(), Qt::Key_Return);
  EXPECT_EQ(list->selectedPrefName(), std::string("frame_div"));
  // "frame_div" was the last match, so the walk starts again from the top. It passes the "Core"
  // heading, which matches too, and lands on "flag".
  QTest::keyClick(list->searchField(), Qt::Key_Return);
  EXPECT_EQ(list->selectedPrefName(), std::string("flag"));
  // "Find..." gives the field the keyboard with the last search selected:
  // typing replaces it.
  list->find();
  EXPECT_EQ(list->searchField()->selectedText(), "core");
  // The search field's menu lists the searches made, newest first.
  list->searchField()->setText("flag");
  QTest::keyClick(list->searchField(), Qt::Key_Return);
  QMenu* menu = list->searchMenu();
  ASSERT_TRUE(menu);
  // Raising the signal by hand lets the menu bring its items up to date without being opened.
  QMetaObject::invokeMethod(menu, "aboutToShow");
  std::vector<std::string> items;
  for (QAction* a : menu->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  // "core" was searched three times but is listed once.
  EXPECT_EQ(items, (std::vector<std::string>{"Recent Searches", "flag", "core", "-", "Clear"}));
  // The last action is "Clear", and triggering it must empty the list's own record of searches,
  // not just the menu.
  menu->actions().back()->trigger();
  EXPECT_TRUE(list->recentSearches().empty());
  list->searchField()->clear();
  list->search("");
  EXPECT_TRUE(list->searchMatchRows().empty());
}

// While the item selector's menu is open its titles show the items' texts;
// they are plain again a moment after it closed.
TEST_F(PrefList, TheItemSelectorShowsTheItemsWhileOpen) {
  list->selectPref(std::string("names"));
  auto* selector = qobject_cast<QComboBox*>(ZvRemoteControlList::controlInView(list->selectedPrefControlView(), 1000));
  ASSERT_TRUE(selector);
  // Items are counted from 0, so "Item 1" is the second one, "b".
  EXPECT_EQ(selector->itemText(1), "Item 1");
  selector->showPopup();
  EXPECT_EQ(selector->itemText(0), "Item 0 : a");
  EXPECT_EQ(selector->itemText(1), "Item 1 : b");
  selector->hidePopup();
  EXPECT_TRUE(QTest::qWaitFor([&] { return selector->itemText(1) == "Item 1"; }, 5000));
}

TEST_F(PrefList, TheUniverseIsCorrectedNowOrAtTheNextUpdate) {
  list->selectPref(std::string("DMX_Univ"));
  // 70000 is beyond the entry's range of 63999, yet it is not refused as a bad port would be: the
  // call returns true and a corrected universe is stored.
  EXPECT_TRUE(list->setNewPrefValue(Value("70000"), "DMX_Univ"));
  // The expected number comes from the same range check, called with protocol 1. The test thus
  // holds the list to that function's answer, not to a limit written down here.
  const std::string corrected = std::to_string(ZvPatchCommon::rangeCheckUniverse(70000, 1, 0, nullptr));
  EXPECT_EQ(GetPrefString("DMX_Univ"), corrected);
  ASSERT_EQ(OverlayMessages().size(), 1u);
  EXPECT_NE(OverlayMessages()[0].find("DMX Universe out of range."), std::string::npos);
  CloseOverlays();
  // Back to a universe that suits protocol 1. The update makes the list take it up before the
  // protocol is changed.
  SetPrefString("DMX_Univ", "40000");
  list->updateValues();
  // Art-Net's last universe is below 40000: the protocol is stored at once,
  // the universe at the next update.
  EXPECT_TRUE(list->setNewPrefValue(Value("0"), "DMX_Protocol"));
  EXPECT_EQ(GetPrefString("DMX_Protocol"), "0");
  EXPECT_EQ(GetPrefString("DMX_Univ"), "40000");
  EXPECT_TRUE(OverlayMessages().empty());
  // The correction waits for this update, and so does its message: there was no overlay right
  // after the protocol was stored.
  list->updateValues();
  EXPECT_EQ(GetPrefString("DMX_Univ"), std::to_string(ZvPatchCommon::rangeCheckUniverse(40000, 0, 0, nullptr)));
  EXPECT_EQ(OverlayMessages().size(), 1u);
}

TEST_F(PrefList, StringListEditsFlashTheCommitButtonUntilCommitted) {
  list->selectPref(std::string("names"));
  QWidget* panel = list->selectedPrefControlView();
  auto* selector = qobject_cast<QComboBox*>(ZvRemoteControlList::controlInView(panel, 1000));
  QWidget* segments = ZvRemoteControlList::controlInView(panel, 1003);
  // Children are found in the order they were added, which puts the remove button first and the
  // add button second.
  const auto buttons = segments->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  QPushButton* remove = buttons[0];
  QPushButton* add = buttons[1];
  // "names" holds "a" and "b", so the new item is the third, at index 2. So far it exists only in
  // the panel, and the flashing button says so.
  add->click();
  EXPECT_EQ(selector->count(), 3);
  EXPECT_EQ(selector->currentIndex(), 2) << "adding selects the new last item";
  EXPECT_TRUE(list->commitFlashing());
  // The colour is noted, not assumed, since only the change matters. Each step of 0.6 on the
  // test's clock, followed by an update, must turn it once, so two steps bring it back.
  const bool first = list->commitGreen();
  now += 0.6;
  list->updateValues();
  EXPECT_NE(list->commitGreen(), first);
  now += 0.6;
  list->updateValues();
  EXPECT_EQ(list->commitGreen(), first);
  // Three clicks take away the added item and both stored ones.
  for (int i = 0; i < 3; ++i) remove->click();
  EXPECT_EQ(selector->count(), 0);
  EXPECT_EQ(selector->currentIndex(), -1) << "removing the last item selects nothing";
  qobject_cast<QPushButton*>(ZvRemoteControlList::controlInView(panel, 1002))->click();
  EXPECT_FALSE(list->commitFlashing());
  // Committing the emptied panel stores an empty array; the preference is not left at its old
  // value.
  EXPECT_EQ(GetPrefObject("names"), Value::array({}));
}

// An uncommitted edit in a panel survives a refresh after a change made
// elsewhere (the schema read again); a change of its own value elsewhere
// applies the selection again.
TEST_F(PrefList, AnUncommittedPanelEditSurvivesARefresh) {
  list->selectPref(std::string("names"));
  QWidget* panel = list->selectedPrefControlView();
  auto* selector = qobject_cast<QComboBox*>(ZvRemoteControlList::controlInView(panel, 1000));
  QPushButton* add = ZvRemoteControlList::controlInView(panel, 1003)->findChildren<QPushButton*>()[1];
  add->click();
  ASSERT_EQ(selector->count(), 3);
  // "small" has nothing to do with the open panel, yet a change made elsewhere calls for a full
  // refresh. The uncommitted item has to come through that.
  SetPrefFromString("small", "99", true);
  list->setLocalZeloAppPrefs(GetPrefSchema());
  list->updateValues();
  EXPECT_EQ(list->selectedPrefControlView(), panel);
  EXPECT_EQ(selector->count(), 3) << "the added item is still there";
  EXPECT_TRUE(list->commitFlashing());
  SetPrefFromString("names", "[\"x\"]", true);
  list->updateValues();
  // The stored value now has the one item "x", and the added item is dropped with the old ones.
  EXPECT_EQ(selector->count(), 1) << "its own value changed: applied again";
}

TEST_F(PrefList, DrawsNarrowerFieldsForSmallerRangesAndTheResetButton) {
  QApplication::processEvents();
  const int small = valueCellWidth("small"), large = valueCellWidth("large");
  // The lower bound makes sure a cell was found at all; otherwise a count of 0 would pass the
  // comparison below.
  EXPECT_GT(small, 20);
  EXPECT_LT(small, large);
  // "flag" (1, default 0) shows the reset bullet; "port" (equal to its
  // default) does not.
  auto bulletShown = [&](const std::string& key) {
    const QImage grab = list->view()->grab().toImage();
    const int top = list->rowTop(key);
    // Column 23 lies just right of the strip searched for the bullet, columns 2 to 19. Taking the
    // background from the row itself makes the check independent of how that row is coloured.
    const QRgb background = grab.pixel(23, top + 12);
    for (int y = top + 6; y < top + 24; ++y)
      for (int x = 2; x < 20; ++x)
        if (grab.pixel(x, y) != background) return true;
    return false;
  };
  EXPECT_TRUE(bulletShown("flag"));
  EXPECT_FALSE(bulletShown("port"));
  // The bullet's hover help, then its menu.
  const QPoint bullet(10, list->rowTop("flag") + 12);
  QTest::mouseMove(list->view(), bullet);
  // The list's handler is also called directly, so the help text does not hang on whether the
  // simulated move is delivered.
  list->mouseMoved(bullet);
  EXPECT_EQ(list->helpText()->text().toStdString(),
            "reset preference to default value\ndefault:\t'0'\ncurrent:\t'1'");
  list->mouseDown(bullet, Qt::LeftButton);
  ASSERT_TRUE(list->resetMenu());
  QAction* reset = nullptr;
  for (QAction* a : list->resetMenu()->actions())
    if (a->text() == "Reset to default") reset = a;
  ASSERT_TRUE(reset);
  // Triggering the action chooses it without a click into the open menu.
  reset->trigger();
  EXPECT_EQ(GetPrefString("flag"), "0");
  list->resetMenu()->hide();
  // A row equal to its default has no button: its column shows no help.
  list->mouseMoved(QPoint(200, 5));
  list->mouseMoved(bullet);
  EXPECT_TRUE(list->helpText()->text().isEmpty());
}

TEST_F(PrefList, FullScreenSleepsUntilAClickAndAgainOnlyAfterLeaving) {
  list->selectPref(std::string("port"));
  fullScreen = true;
  list->update();
  EXPECT_TRUE(list->isSleeping());
  // The selection is gone only while the list sleeps. It is remembered, and waking brings "port"
  // back.
  EXPECT_FALSE(list->selectedPrefName());
  EXPECT_EQ(list->serverStatus(), std::string(ZvRemoteControlList::kSleepingStatus));
  list->mouseDown(QPointF(200, list->rowTop("small") + 5), Qt::LeftButton);  // wakes, selects nothing new
  EXPECT_FALSE(list->isSleeping());
  EXPECT_EQ(list->selectedPrefName(), std::string("port"));
  list->update();
  EXPECT_FALSE(list->isSleeping()) << "still full screen, awake";
  fullScreen = false;
  // The list learns of full screen only when it is updated. Without this update it would not see
  // that full screen was left, and going back would not send it to sleep.
  list->update();
  fullScreen = true;
  list->update();
  EXPECT_TRUE(list->isSleeping());
}

TEST_F(PrefList, AVideoInputRowAsksForItsPreview) {
  entry("VideoInput241", E({{"_type", "dict"}, {"_editor", "camera_settings"}, {"_group", "Video Input"},
                            {"_local", 4}, {"_alias", "Input 1"}}),
        "");
  // The entry was added after SetUp handed over the schema, so the list has to be given it again
  // before the row can be selected.
  list->setLocalZeloAppPrefs(GetPrefSchema());
  std::vector<std::string> asked;
  // The observer's function refers to "asked", which is declared before it and so is destroyed
  // after it.
  ScopedObserver request(NotificationCenter::defaultCenter(),
                         NotificationCenter::defaultCenter().addObserver(
                             kZvRemoteControlListToZeloOstrel,
                             [&](const Notification& n) {
                               // Given a pointer, any_cast returns null for content of another
                               // type instead of throwing, so other notifications under this name
                               // are passed over.
                               if (auto* key = std::any_cast<std::string>(&n.userInfo)) asked.push_back(*key);
                             }));
  list->selectPref(std::string("VideoInput241"));
  EXPECT_EQ(asked, (std::vector<std::string>{"VideoInput241"}));
  EXPECT_EQ(list->selectedPrefControlView()->property("tag").toInt(), CameraSettingsPanel::kTag);
  // The reply: an input without a picture shows the message view.
  auto record = std::make_shared<media::VideoPreviewViewController>();
  record->statusString = "no signal";
  // The record goes along twice: as a plain pointer, and as a shared pointer to void that still
  // shares its ownership and so keeps it alive for whoever holds it.
  NotificationCenter::defaultCenter().post(kZeloOstrelToZvRemoteControlList, record.get(),
                                           std::shared_ptr<void>(record));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Waiting alone handles only Qt's events. Draining here runs the work queued for the main
        // thread each time the condition is looked at.
        MainQueue::drain();
        return list->previewView() != nullptr;
      },
      5000));
  EXPECT_TRUE(list->previewView()->errorView()->isVisibleTo(list->previewView()));
  // The record's status text "no signal" is shown in capitals.
  EXPECT_EQ(list->previewView()->errorLabel()->text(), "NO SIGNAL");
  // A closed pop-over hands the preview to the camera panel, whose tree may
  // go before the lists do (as at quit).
  list->previewView()->setParent(list->selectedPrefControlView());
  // The preview now hangs below the camera panel, so it may be destroyed before the list that
  // shows it. destroyAll() has to cope with that, and with being called once more in TearDown.
  // "list" must not be used after this.
  delete list->baseView();
  ZvRemoteControlList::destroyAll();
}

TEST(VideoPreview, ExactlyOneContentViewAndTheMessageText) {
  EXPECT_EQ(PreviewErrorText(std::nullopt), "NO INPUT SOURCE");
  EXPECT_EQ(PreviewErrorText(std::string()), "NO INPUT SOURCE");
  EXPECT_EQ(PreviewErrorText(std::string("(No Video Input)")), "(NO VIDEO INPUT)");
  auto record = std::make_shared<media::VideoPreviewViewController>();
  VideoPreviewView view(record);
  EXPECT_EQ(view.size(), QSize(600, 338));
  // Counts the content views that would be seen if the view were shown. The view itself is never
  // shown here, so isVisible() would be false for them and isVisibleTo() is needed.
  auto visible = [&] {
    int n = 0;
    for (QWidget* w : {static_cast<QWidget*>(view.avfPreviewView()), static_cast<QWidget*>(view.decklinkView()),
                       view.errorView()})
      n += w->isVisibleTo(&view) ? 1 : 0;
    return n;
  };
  for (int source : {0, 1, 2}) {
    for (bool valid : {false, true}) {
      record->previewSource = source;
      record->inputIsValid = valid;
      view.reconfigure();
      EXPECT_EQ(visible(), 1) << source << valid;
      // Source 2 has no picture view, so it shows the message even with a valid input. Of the six
      // combinations four show it: the three invalid ones, and source 2 with a valid input.
      EXPECT_EQ(view.errorView()->isVisibleTo(&view), !valid || source == 2);
    }
  }
  // The record is left at source 2 by the loop, and changing to the capture session must still
  // leave just one view visible.
  view.reconfigureWithAVFSession();
  EXPECT_EQ(visible(), 1);
  // The capture session's pictures reach its view through the record.
  const SharedSurfaceRef surface =
      SharedSurface::create(SurfaceProperties::forPixelFormat(PixelFormat::BGRA32, 8, 4));
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->lock(LockMode::ReadWrite));
  auto* px = static_cast<uint8_t*>(surface->baseAddress());
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // A row may take more than its 8 x 4 = 32 bytes, so rows are found with bytesPerRow() and
      // not from the width.
      uint8_t* p = px + y * surface->bytesPerRow() + x * 4;
      // The bytes run blue, green, red, alpha, so the third and fourth at 255 make an opaque red.
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // red
    }
  surface->unlock(LockMode::ReadWrite);
  record->setAvfPreviewContents(surface);
  // No events are processed in between: the picture has reached the view by the time the call
  // returns.
  ASSERT_EQ(view.avfPreviewView()->picturesShown(), 1);
  EXPECT_EQ(QColor(view.avfPreviewView()->picture().pixel(3, 2)), QColor(255, 0, 0));
}

}  // namespace

// ---- Comparison with a fake server on loopback ----

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/AppServices.h"
#include "control/CitpBeacon.h"
#include "control/ServerClock.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusMessages.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "platform/NetworkAddresses.h"
#include "testkit/Environment.h"
#include "testkit/NetworkNamespace.h"

namespace {

constexpr uint32_t kFakeServer = 0x7F000002;  // 127.0.0.2: not this computer's

// The fake server's status port: the opcodes of what reaches it.
class FakeServerPort {
 public:
  // Takes the status port from the settings in force now, so it must be made after the fixture has
  // set them. A failed bind is only noted, and each test checks bound() before relying on it.
  FakeServerPort() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(GetServerNetworkSettings().statusPort);
    // Bound to this one address and not to every one, the socket gets only what is sent to the
    // fake server and nothing meant for 127.0.0.1.
    a.sin_addr.s_addr = htonl(kFakeServer);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~FakeServerPort() { close(fd_); }
  bool bound() const { return bound_; }
  // The next message of the opcode within a few seconds; its bytes.
  std::optional<std::vector<uint8_t>> receive(int opcode) {
    // Looks at up to 50 messages and waits at most 3 s for each. Those with another opcode are
    // thrown away, so messages must be asked for in the order they were sent.
    for (int i = 0; i < 50; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return std::nullopt;
      // Larger than any UDP datagram can be, so a message is never cut short.
      std::vector<uint8_t> b(65536);
      const ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n <= 0) return std::nullopt;
      b.resize(static_cast<size_t>(n));
      // The length is checked before the opcode byte is read, so a message too short to have one
      // is skipped.
      if (b.size() > kStatusOpcodeByte && b[kStatusOpcodeByte] == opcode) return b;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Adds a status service and a second server to the list of PrefList. The service runs without
// timer or threads, so nothing happens between the steps of a test. The server is a record filled
// in by hand: it has the list's own preferences except for one value, and tests change it to play
// its answers.
class PrefCompare : public PrefList {
 protected:
  void SetUp() override {
    // A socket belongs to the network namespace it was opened in, so this has to come before the
    // service or the fake server opens one.
    ns_ = std::make_unique<testkit::NetworkNamespace>();
    if (!ns_->ready()) TESTKIT_SKIP_OR_FAIL(ns_->why());
    SetInterfaceAddressSource([] { return std::vector<InterfaceAddress>{{"eth0", 1, true, 0x7F000001, 0xFF000000}}; });
    SetServerClockForTesting([this] { return clock; });
    SetServerNetworkSettings(ServerNetworkSettings{});
    ZvO_Control_Status::Options options;
    options.startTimer = false;
    options.startThreads = false;
    svc = std::make_unique<ZvO_Control_Status>(options);
    PrefList::SetUp();
    // Starts from the services PrefList::SetUp has just set and adds to them. Setting a fresh set
    // would lose the full-screen answer and the name "testbox".
    RemoteControlListServices services = ZvRemoteControlList::services();
    services.statusService = [this] { return svc.get(); };
    services.now = [this] { return clock; };
    ZvRemoteControlList::setServices(services);
    svc->timerProc();  // opens the sockets
    ASSERT_TRUE(svc->socketsValid());
    // The other server: this program's version and preferences.
    server = svc->addZeloForName("Zelo on fake");
    server->setAddress(kFakeServer, kFakeServer);
    ServerStatusRecord status{};
    status.vMajor = 5;
    status.vMinor = 2;
    // The list and the server both get 5.2, so the versions give no ground for refusing the
    // comparison.
    list->setVersion(5, 2);
    server->setGeneralStatus(status);
    // The server's silence is measured from here: 5000 on the test's clock.
    server->setGeneralStatusArrived(clock);
    Value prefs = *list->dictionary();
    // The list keeps its sorted order as an entry in the same dictionary. It is not a preference,
    // so it is taken out of the copy that serves as the server's.
    prefs.remove(kSortedKeysKey);
    Value frame = prefs["frame_div"];
    // 3 here against 1 in the local store: the one row on which the two sides differ.
    frame.set("_value", "3");
    prefs.set("frame_div", frame);
    server->setPrefsDict(prefs);
  }
  void TearDown() override {
    // Without a namespace SetUp ended before it reached PrefList::SetUp, so there is nothing to
    // take down.
    if (!ns_ || !ns_->ready()) return;
    PrefList::TearDown();
    // The lists are gone by now, and they were what used the service. The queue is drained after
    // the service has gone, but before the clock function, which points into this fixture, is
    // removed.
    server.reset();
    svc.reset();
    MainQueue::drain();
    SetServerClockForTesting({});
    SetInterfaceAddressSource({});
    // Last, so that the sockets opened in the namespace are closed while it still exists.
    ns_.reset();
  }
  ZvRemoteControlList* right() { return list->otherSide(); }
  // The strip's point of a row's arrow (0 left, 1 right).
  QPointF arrow(const std::string& key, int which) {
    // The strip has its arrows level with the list's rows, so the column comes from the strip and
    // the height from the list.
    const QRect r = which == 0 ? ZvCopyingControls::kCopyToLeftRect : ZvCopyingControls::kCopyToRightRect;
    return QPointF(r.center().x(), list->rowTop(key) + 12);
  }

  std::unique_ptr<testkit::NetworkNamespace> ns_;
  double clock = 5000;
  std::unique_ptr<ZvO_Control_Status> svc;
  std::shared_ptr<ZeloObject> server;
};

TEST_F(PrefCompare, TheSameListsCompareAndARightChangeGoesToTheServer) {
  FakeServerPort port;
  ASSERT_TRUE(port.bound());
  // Opening the compare pop-up starts the search; comparing grows the
  // window to hold both lists.
  list->baseView()->resize(600, 600);
  EXPECT_FALSE(list->searching());
  list->comparePopUp()->showPopup();
  EXPECT_TRUE(list->searching());
  list->comparePopUp()->hidePopup();
  list->startComparing(std::string("Zelo on fake"));
  ASSERT_TRUE(list->comparing());
  EXPECT_GE(list->baseView()->width(), list->metrics().comparisonWidth + 50);
  // No status text means that nothing stands in the way of comparing and editing.
  EXPECT_FALSE(right()->serverStatus()) << right()->serverStatus().value_or("");
  EXPECT_FALSE(right()->cannotCompareOrEdit());
  EXPECT_EQ(right()->sortedKeys(), list->sortedKeys());
  EXPECT_TRUE(right()->setNewPrefValue(Value("2"), "frame_div"));
  // Sending waits in the main queue, so nothing would reach the port without this.
  MainQueue::drain();
  const auto set = port.receive(kOpSetPref);
  ASSERT_TRUE(set) << "no set-preference message reached the server";
  const std::string body(set->begin(), set->end());
  // Only the preference's name is looked for among the message's bytes; how the message is laid
  // out is not tested here.
  EXPECT_NE(body.find("frame_div"), std::string::npos);
}

TEST_F(PrefCompare, CopyArrowsOnlyOnDifferingRowsAndOnlyOnARelease) {
  FakeServerPort port;
  ASSERT_TRUE(port.bound());
  list->startupZvO_Control_Status();
  list->startComparing(std::string("Zelo on fake"));
  ASSERT_FALSE(right()->cannotCompareOrEdit());
  EXPECT_FALSE(list->rowOffersCopying("port")) << "equal values: no arrows";
  EXPECT_TRUE(list->rowOffersCopying("frame_div"));
  // Pressing the left arrow and letting go over the right one copies nothing.
  list->copyStripPressed(arrow("frame_div", 0));
  list->copyStripReleased(arrow("frame_div", 1));
  EXPECT_EQ(GetPrefString("frame_div"), "1");
  // Hovering an arrow names the receiving side on its help line.
  list->copyStripMoved(arrow("frame_div", 1));
  list->copyStripMoved(arrow("frame_div", 1) + QPointF(1, 0));
  EXPECT_EQ(right()->helpText()->text(), ZvRemoteControlList::kCopyHelp);
  EXPECT_TRUE(list->helpText()->text().isEmpty());
  // Copying to the right sends the value and asks for that row again.
  list->copyStripPressed(arrow("frame_div", 1));
  list->copyStripReleased(arrow("frame_div", 1));
  MainQueue::drain();
  // The set message has to be asked for first: receive() throws away what it passes over, so
  // asking for the other one first would lose it.
  EXPECT_TRUE(port.receive(kOpSetPref));
  EXPECT_TRUE(port.receive(kOpGetPref)) << "the row is fetched again";
  // The right list shows the copied value at once, before the server has answered.
  EXPECT_FALSE(list->rowOffersCopying("frame_div")) << "both show 1 now";
  // The server answers with 3 after all: copying to the left sets the
  // local preference.
  server->mutablePrefsDict().find("frame_div")->set("_value", "3");
  ASSERT_TRUE(list->rowOffersCopying("frame_div"));
  list->copyStripPressed(arrow("frame_div", 0));
  list->copyStripReleased(arrow("frame_div", 0));
  EXPECT_EQ(GetPrefString("frame_div"), "3");
}

TEST_F(PrefCompare, AServerOfOtherPreferencesOrSilentIsLockedOrMarked) {
  Value other = server->prefsDict();
  // One preference that the list does not have is enough to lock the whole right side, and the
  // message names it.
  other.set("zzz_extra", Value::dictionary({{"_type", "int"}, {"_value", "1"}}));
  server->setPrefsDict(other);
  list->startupZvO_Control_Status();
  list->startComparing(std::string("Zelo on fake"));
  ASSERT_TRUE(right()->serverStatus());
  EXPECT_NE(right()->serverStatus()->find("(first mismatched ID 'zzz_extra')"), std::string::npos)
      << *right()->serverStatus();
  EXPECT_TRUE(right()->cannotCompareOrEdit());
  ServerStatusRecord old{};
  old.vMajor = 3;
  old.vMinor = 9;
  server->setGeneralStatus(old);
  list->updateRightServerComparison(*server, true);
  // The extra preference is still there, so the version is judged before the preferences: 3.9 is
  // below 4.0 and that is what gets reported.
  EXPECT_EQ(right()->serverStatus(), std::string("Zelo Version 3.9 too old\n(must be at least 4.0)"));
  EXPECT_TRUE(right()->cannotCompareOrEdit());
  // An address of 0 stands for a server that is not on the network. It outweighs both the old
  // version and the differing preferences, which have not been put right.
  server->setAddress(0, 0);
  list->updateRightServerComparison(*server, true);
  EXPECT_EQ(right()->serverStatus(), std::string("Zelo Server Offline"));
  EXPECT_TRUE(right()->cannotCompareOrEdit());
  list->stopComparing();
  EXPECT_FALSE(list->comparing());
  // The right list itself stays after the comparison and can still be asked; it has just lost its
  // dictionary.
  EXPECT_EQ(right()->dictionary(), nullptr);
}

// The least window size follows the comparison; the gear menu carries a
// commands menu when one is given; servers are shown without the name
// prefix.
TEST_F(PrefCompare, LeastSizeGearMenuAndShownNames) {
  EXPECT_EQ(ZvRemoteControlList::minimumSize(), QSize(701, 400));
  list->startupZvO_Control_Status();
  list->startComparing(std::string("Zelo on fake"));
  EXPECT_EQ(ZvRemoteControlList::minimumSize(), QSize(list->metrics().comparisonWidth, 400));
  EXPECT_EQ(list->menuForEvent()->title(), "Prefs Menu");
  // Without a commands menu there is nothing to offer, and the gear menu is empty.
  EXPECT_TRUE(list->menuForEvent()->actions().isEmpty());
  QMenu commands;
  commands.addAction("Restart")->setEnabled(false);
  list->setCommandsMenu(&commands);
  QMenu* gear = list->menuForEvent();
  ASSERT_EQ(gear->actions().size(), 2);
  EXPECT_EQ(gear->actions()[1]->text(), "Send Command");
  EXPECT_EQ(gear->actions()[1]->menu(), &commands);
  // "Restart" was added disabled above, so getting the gear menu is what has enabled it.
  EXPECT_TRUE(commands.actions()[0]->isEnabled());
  // The menu is a local of this test, so the list has to let go of it before it is destroyed.
  list->setCommandsMenu(nullptr);
  EXPECT_EQ(ScreenNameForServerName("Zelo on fake"), "fake");
  EXPECT_EQ(ScreenNameForServer(*server), "fake");
}

// The compare pop-up lists the other server, marked once it has been
// silent for more than 5 s and no trouble-shooting text applies.
TEST_F(PrefCompare, TheComparePopUpMarksASilentServer) {
  // The server announces itself.
  const std::vector<uint8_t> location = CitpLocationMessage("MediaServer", "Zelo on fake", "Running", 4811);
  // Handed straight to the service, with no socket in between.
  svc->handleMessage(location.data(), false, kFakeServer, kFakeServer, "lo", location.size());
  // The announced name is that of the server made in SetUp, so there is one entry and not two.
  ASSERT_EQ(svc->current(), std::vector<std::string>{"Zelo on fake"});
  list->startupZvO_Control_Status();
  auto titles = [&] {
    std::vector<std::string> t;
    for (int i = 0; i < list->comparePopUp()->count(); ++i) t.push_back(list->comparePopUp()->itemText(i).toStdString());
    return t;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Searching for Other Zeloes...", "None (stop searching)", "Zelo on fake"}));
  clock += 6;
  // The last status came at 5000 and the clock now reads 5006, past the limit. The titles change
  // only when the menu is built again.
  list->setupCompareMenu();
  EXPECT_EQ(titles().back(), "Zelo on fake (App Running?)");
}

// The right list shows whatever another server sent: entries that keep
// their place in the order (so the two lists compare and the right one can
// be edited) but whose types, ranges, lists, formats and values are of any
// shape. Drawing, selecting, editing, refreshing and copying pass over them.
TEST_F(PrefCompare, ARightListOfAnyShapeDrawsAndEditsWithoutHarm) {
  const Value mine = server->prefsDict();
  Value odd(Dictionary{});
  int i = 0;
  for (const auto& [key, e] : *mine.asDictionary()) {
    // Group, alias and index are taken over unchanged because they decide a row's place. The rest
    // comes from the variants, which may overwrite anything else.
    Value junk = Value::dictionary({{"_group", e["_group"]}, {"_alias", e["_alias"]}});
    if (e.contains("_idx")) junk.set("_idx", e["_idx"]);
    // Each variant is wrong in its own way: a type that is no text, a range that cannot be read or
    // is upside down, lists holding the wrong kind of item, formats asking for more values than
    // there are, and values that do not fit their type.
    const Value variants[] = {
        Value::dictionary({{"_type", 7}, {"_rng", Value::array({1})}, {"_value", Value::data("\x01\x02", 2)}}),
        Value::dictionary({{"_type", "int"}, {"_rng", "garbage"}, {"_list", "x"}, {"_list_tags", Value::array({})},
                           {"_value", "%s%n"}, {"_dflt", Value::array({})}}),
        Value::dictionary({{"_type", "list"}, {"_list", Value::array({Value::dictionary(), 3})},
                           {"_list_reps", Value::array({"a"})}, {"_list_addr", 5}, {"_value", Value::array({})}}),
        Value::dictionary({{"_type", "s_array"}, {"_format", "%s%s%n"}, {"_1_based", "x"}, {"_s_array_list", 4},
                           {"_value", "not a list"}, {"_editor", 9}}),
        Value::dictionary({{"_type", "dict"}, {"_summary", Value::array({7, "k"})}, {"_local", "3x"},
                           {"_editor", "effect"}, {"_value", Value::dictionary({{"k", Value::array({})}})}}),
        Value::dictionary({{"_type", "str"}, {"_rng", "{1e40, -1e40}"}, {"_editor", "alignment_rects"},
                           {"_value", Value::array({Value(3), Value::dictionary({{"rect", 5}})})}}),
    };
    // The variants are dealt out in turn, so the first key gets variant 0 and the seventh gets it
    // again.
    for (const auto& [k, v] : *variants[i++ % 6].asDictionary()) junk.set(k, v);
    odd.set(key, junk);
  }
  server->setPrefsDict(odd);
  list->startupZvO_Control_Status();
  list->startComparing(std::string("Zelo on fake"));
  // Odd types and values do not lock the right side, as the names and their order still agree. The
  // editing below depends on that.
  ASSERT_FALSE(right()->cannotCompareOrEdit()) << right()->serverStatus().value_or("");
  for (const std::string& key : right()->sortedKeys()) {
    SCOPED_TRACE(key);
    right()->selectPref(key);
    // Grabbing paints at once into a picture, so the drawing code runs for the selected row
    // without waiting for a paint event. The picture itself is not looked at.
    right()->view()->grab();
    list->copyingControls()->grab();
    // The result is left unchecked, since taking or refusing are both fine here. The second value,
    // an array holding a dictionary, is one that hardly any type expects.
    right()->setNewPrefValue(Value("5"), key);
    right()->setNewPrefValue(Value::array({Value::dictionary()}), key);
    right()->refreshPref(key);
    right()->updateValues();
    list->rowOffersCopying(key);
    // Refused values may leave messages open, and these would pile up from key to key.
    CloseOverlays();
  }
  MainQueue::drain();
  // After all the edits the right list must still have its rows in the same order, or the two
  // sides would no longer line up.
  EXPECT_EQ(right()->sortedKeys(), list->sortedKeys());
}

}  // namespace
