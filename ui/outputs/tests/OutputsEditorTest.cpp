// The outputs editors as real widgets offscreen over the real mixes model
// (MixRectangles::shared()): the rows and their order, the colour identity
// repair, the destination pop-ups with displays and capture cards injected
// through the output screens' hooks, the row fill of a family, the window
// scale fields, the mastering line over the real DMX patch and input store
// (an Art-Net frame from 127.0.0.1), the Mixes editor, the set-up, the
// rows' clicks, the map items' hit test and the maps through the factory.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "app/PrefStore.h"
#include "app/ScreenIndexOverlays.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "testkit/TempDir.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/tests/OutputsTestSupport.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

// Overlapping matches count, because the search resumes one character after the last hit: "aa" is
// found twice in "aaa". The tests use it to prove that a log line came exactly once, which a plain
// find cannot show.
int Count(const std::string& text, const std::string& phrase) {
  int n = 0;
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) ++n;
  return n;
}

// The entry for index 000. The extra keys are written after the defaults, so a test can replace
// the rect or name as well as add keys such as screen_wscale.
Value Surface(Dictionary extra = {}) {
  Dictionary d{{"rect", "0,0,3840,1080"}, {"name", "global surface"}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// The screen index is stored as a string, and the extras are applied last. A test can therefore
// override the screen given here: the capture card test passes screen_index 100 for mix 003, which
// replaces its 2.
Value Output(const char* rect, int screen, const char* name, Dictionary extra = {}) {
  Dictionary d{{"rect", rect}, {"name", name}, {"is_output", "1"}, {"screen_index", std::to_string(screen)}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// Outputs 001 (with its child 002) and 003.
Value Family(Dictionary one = {}, Dictionary two = {}, Dictionary three = {}) {
  // The parent link goes in first, so the caller's keys for 002 may replace it. The rect of 002 is
  // in the same coordinates as its parent's: with 001 at 0,0 the rect 100,50 gives an offset of
  // 100 and 50 in the child's row.
  Dictionary child{{"parent", "1"}};
  for (auto& [k, v] : two) child[k] = v;
  return Value::dictionary({{"000", Surface()},
                            {"001", Output("0,0,1920,1080", 1, "Left", one)},
                            {"002", Output("100,50,960,540", 0, "Left inset", child)},
                            {"003", Output("1920,0,1920,1080", 2, "Right", three)}});
}

// The index here is a number, while the mixes hold theirs as strings. The bounds and the refresh
// supply the tail of the pop-up text, so index 1 named Stage reads "1: Stage ( 1920 x 1080 ) @
// 60.00 Hz".
Value Display(int index, const char* name) {
  return Value::dictionary({{"screen_index", index},
                            {"display_name", name},
                            {"display_bounds", "{{0, 0}, {1920, 1080}}"},
                            {"display_refresh", "60.00"}});
}

// The output index counts from zero, but the pop-up shows it from one and stores it offset by 100:
// index 0 becomes "1: DeckLink Duo (1)" with the item data 100. A mix picks a display mode by its
// mode code, Hp30, and the pop-up shows the name, 1080p30.
Value Card(const char* name, int outputIndex, const char* uid) {
  return Value::dictionary({{"device_name", name},
                            {"output_index", outputIndex},
                            {"DeckLinkUID", uid},
                            {"display_modes", Value::array({Value::dictionary({{"name", "1080p25"}, {"mode", "Hp25"}}),
                                                            Value::dictionary({{"name", "1080p30"}, {"mode", "Hp30"}})})}});
}

// An ArtDmx frame of a universe, 512 channels.
std::vector<uint8_t> ArtDmx(uint16_t universe) {
  // The 18 header bytes come before the channel data. Starting from zeros matters: the bytes not
  // written below, such as the low half of the length, are meant to be 0, and so are the 512
  // channels.
  std::vector<uint8_t> b(18 + 512, 0);
  // Eight bytes are copied from a seven-letter string, so the terminating zero goes along; it is
  // part of the packet's identifier.
  std::memcpy(b.data(), "Art-Net", 8);
  b[9] = 0x50;   // OpDmx, little-endian
  b[11] = 14;    // protocol version
  // The universe is split low byte first, unlike the length below: universe 0x0102 would give 0x02
  // here and 0x01 in the next byte.
  b[14] = uint8_t(universe & 0xFF);
  b[15] = uint8_t(universe >> 8);
  b[16] = 0x02;  // 512, big-endian
  return b;
}

// Each test gets a fresh temporary home and preference store, but the mixes model, the editor
// caches and the hooks are process-wide. SetUp and TearDown reset the hooks and caches; the mixes
// stay from the test before until a test calls configure.
class OutputsEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrefsProvider(&prefs);
    // The call flips the setting, so it is made only while flooding is off; calling it each time
    // would switch it off again for every second test. TearDown leaves it on.
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
    // The caches are static and would otherwise carry the displays and cards of an earlier test
    // into this one.
    ZvOutputsLightweightMonitor::caches() = OutputsEditorCaches{};
    MixRectangles::shared().setScreenClassHooks({});
  }
  // Everything cleared here is global and may point into the finished test: hooks and factories
  // can capture its locals, and the preference provider is a member of this fixture, destroyed
  // right after this call.
  void TearDown() override {
    MixRectangles::shared().setScreenClassHooks({});
    SetDeckLinkInputInUseHook({});
    SetOutputsEditorViewFactory({});
    SetPrefsProvider(nullptr);
  }

  // This replaces the contents of the shared model and leaves an existing editor's rows alone. A
  // test must then call updateOutputList to rebuild them or rereadMixes to refresh them in place.
  static void configure(const Value& mixes) { MixRectangles::shared().configureWithDictionary(mixes); }
  static std::shared_ptr<MixRectangle> mix(int index) { return MixRectangles::shared().mixRectangleAtIndex(index); }
  // The screens' class describes these displays and cards.
  static void present(Value displays, Value cards = Value::array()) { outputstest::Present(displays, cards); }
  // The bounds-checked at() throws on a missing row, which ends the test with a failure instead of
  // reading past the list. Fetch the row again after updateOutputList, which builds the list anew;
  // rereadMixes keeps the widgets.
  static MixItemView* row(ZvMixBaseUI& editor, size_t i) { return editor.mapViewItems().at(i)->mixItemView(); }

  // Declared before the preference store, so the temporary home exists when the store is
  // constructed and is removed after the store is gone.
  testkit::TempHome home;
  PrefStore prefs;
};

TEST_F(OutputsEditor, RowsFollowTheListOrderAndAnEmptyListWarns) {
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  ASSERT_EQ(editor.mapViewItems().size(), 3u);
  // The surface, index 000, has no row, so three rows come from four entries and the first row
  // shows mix 1.
  const int indices[] = {1, 2, 3};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    MixItemView* r = row(editor, i);
    EXPECT_EQ(r->mixIndex(), indices[i]);
    EXPECT_EQ(r->listViewIdx(), int(i));
    EXPECT_EQ(r->parentWidget(), editor.toOutputList());
  }
  EXPECT_EQ(row(editor, 0)->toName()->text().toStdString(), mix(1)->name());
  EXPECT_EQ(row(editor, 1)->toColorWell()->indexText(), "002");
  // Stacked in order; the child indented 20 and 20 narrower.
  EXPECT_EQ(row(editor, 0)->y(), 0);
  // Each row starts where the one above ends, so y is checked as a running sum of the heights
  // rather than against fixed numbers.
  EXPECT_EQ(row(editor, 1)->y(), row(editor, 0)->height());
  EXPECT_EQ(row(editor, 2)->y(), row(editor, 0)->height() + row(editor, 1)->height());
  EXPECT_EQ(row(editor, 1)->x(), 20);
  EXPECT_EQ(row(editor, 1)->width(), row(editor, 0)->width() - 20);
  // The list's height comes from the template row, three of them plus a margin of 25, and not from
  // the heights of the rows built.
  EXPECT_EQ(editor.toOutputList()->height(), editor.toOutputTemplate()->height() * 3 + 25);
  EXPECT_FALSE(editor.outputListScrollView()->isHidden());
  EXPECT_EQ(editor.outputListErrorCount(), 0);
  EXPECT_EQ(editor.toOutputListError()->text(), QString::fromUtf8("\u26A0"));
  EXPECT_FALSE(editor.toOutputListError()->isEnabled());
  EXPECT_FALSE(editor.toOutputListPrevError()->isEnabled());
  EXPECT_FALSE(editor.toOutputListNextError()->isEnabled());
  EXPECT_EQ(editor.toOutputListErrorLabel()->text(), "no warnings");

  // With the surface alone there is nothing to list. That state counts as one warning by itself:
  // the scroll view hides, the label shows the count, and the button for the next warning becomes
  // enabled.
  configure(Value::dictionary({{"000", Surface()}}));
  editor.updateOutputList();
  EXPECT_TRUE(editor.mapViewItems().empty());
  EXPECT_TRUE(editor.outputListScrollView()->isHidden());
  EXPECT_EQ(editor.outputListErrorCount(), 1);
  EXPECT_EQ(editor.toOutputListError()->text(), "warnings");
  EXPECT_TRUE(editor.toOutputListNextError()->isEnabled());
  EXPECT_EQ(editor.toOutputListErrorLabel()->text(), "1");
  EXPECT_EQ(editor.toOutputListErrorLabel()->palette().color(QPalette::Text), ToQColor(Color::yellowColor()));
}

TEST_F(OutputsEditor, ASharedIdentityIsLoggedOnceAndEveryMixRenumbered) {
  // Mixes 001 and 003 share the id 3, while 002 has an id of its own. The repair still renumbers
  // 002, since new ids are given to the whole model and not just to the clashing pair.
  configure(Family({{"unique_ui_color_id", "3"}}, {{"unique_ui_color_id", "7"}}, {{"unique_ui_color_id", "3"}}));
  ZvOutputsUI editor;
  logtest::CaptureStdout out;
  editor.updateOutputList();
  // The capture must begin before updateOutputList and be taken after it, because the repair and
  // its log line happen during that pass.
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "ERROR!  duplicate unique id 3"), 1) << log;
  EXPECT_EQ(Count(log, "ERROR!  duplicate unique id"), 1) << log;
  // The new id is the index plus one, so the surface takes 1 and mixes 001 to 003 take 2 to 4. The
  // first row is mix 001, which is why its item carries 2 in the next check.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(mix(i)->settings().unique_ui_color_id, i + 1) << i;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(editor.mapViewItems()[i]->unique_ui_color_id, int(i) + 2);

  // The tab number is the position in the Mixes editor's list (001, 002, 003).
  int tab = -1;
  // The argument is matched against the colour id, not the mix index: id 4 belongs to mix 003, the
  // third in the list, so the tab is 3. The tab pointer may be null when just the colour is
  // wanted.
  EXPECT_EQ(ZvMixBaseUI::colorForMix(4, &tab), ZvMixBaseUI::colorForMix(4, nullptr));
  EXPECT_EQ(tab, 3);
  logtest::CaptureStdout missing;
  // An id nobody holds is logged, and the tab is set to 0; it held 3 from the call before, so the
  // check shows that it is really written.
  ZvMixBaseUI::colorForMix(99, &tab);
  EXPECT_EQ(tab, 0);
  EXPECT_NE(missing.take().find("ERROR: not found UI color for output mix 99"), std::string::npos);
}

// A reread refreshes existing rows and neither adds nor removes any. It needs the model's list to
// match the rows in count and in index at each position; otherwise it logs the mismatch. A changed
// set of mixes calls for updateOutputList.
TEST_F(OutputsEditor, AMismatchedListLeavesTheRows) {
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  Value four = Family();
  four.set("004", Output("0,0,640,480", 3, "Extra"));
  configure(four);
  {
    logtest::CaptureStdout out;
    editor.rereadMixes();
    const std::string log = out.take();
    EXPECT_NE(log.find("ERROR!  mismatched mix list count 4 vs. 3"), std::string::npos) << log;
  }
  // Here the count still agrees, three against three, so the comparison gets as far as the indices
  // and fails at the third position: 5 in the model, 3 in the row.
  Value swapped = Family();
  swapped.remove("003");
  swapped.set("005", Output("1920,0,1920,1080", 2, "Moved"));
  configure(swapped);
  logtest::CaptureStdout out;
  editor.rereadMixes();
  const std::string log = out.take();
  EXPECT_NE(log.find("ERROR!  mismatched mix list index 5 vs. 3"), std::string::npos) << log;
  ASSERT_EQ(editor.mapViewItems().size(), 3u);
  EXPECT_EQ(row(editor, 2)->mixIndex(), 3);
  EXPECT_TRUE(row(editor, 2)->toName()->text().startsWith("Right"));
}

TEST_F(OutputsEditor, DestinationsOfThePresentDisplays) {
  configure(Family());
  // Only display 1 exists, while mix 003 asks for screen 2. The pop-up therefore needs an entry
  // for a screen that is not there, and the set of known screens checked below holds 1 alone.
  present(Value::array({Display(1, "Stage")}));
  ZvOutputsUI editor;
  editor.updateOutputList();
  HudPopUpButton* top = row(editor, 0)->toOutputPopup();
  EXPECT_EQ(top->currentText(), "1: Stage ( 1920 x 1080 ) @ 60.00 Hz");
  EXPECT_EQ(top->itemText(0), "<no display>");
  // The item data carries the screen index that a choice stands for, so code should read the data
  // and not the position: -1 is no display, 0 is the parent's, and 99 is NDI.
  EXPECT_EQ(top->itemData(0).toInt(), -1);
  EXPECT_EQ(top->itemData(0, Qt::ForegroundRole).value<QColor>(), ToQColor(Color::grayColor()));
  EXPECT_EQ(top->itemText(2), "2: <unknown display>");
  EXPECT_EQ(top->itemText(top->count() - 1), "NDI Output");
  EXPECT_EQ(top->itemData(top->count() - 1).toInt(), 99);
  HudPopUpButton* child = row(editor, 1)->toOutputPopup();
  // The child's screen index is 0, so it goes where its parent goes, and the entry names the
  // parent's display to show where that is.
  EXPECT_EQ(child->currentText(), "<use parent> Stage");
  EXPECT_EQ(child->currentData().toInt(), 0);
  // The child's row is itself 20 further right, so a pop-up 20 further left inside it lines up
  // with the one in the row above.
  EXPECT_EQ(child->geometry().x(), top->geometry().x() - 20);
  EXPECT_EQ(editor.screen_uidIndexSet(), (std::set<int>{1}));
  // With no capture card present the mode pop-up is not created at all, so callers must expect a
  // null here.
  EXPECT_EQ(row(editor, 0)->toOutputDecklinkPopup(), nullptr);
}

TEST_F(OutputsEditor, ACaptureCardRowHasItsModes) {
  // The mix finds its card by the unique id 7001, and its format selects the entry in the mode
  // pop-up. Its screen index of 100 equals the item data of the card's first output.
  configure(Family({}, {}, {{"screen_index", "100"}, {"screen_type", "1"}, {"decklink_uid", "7001"},
                            {"decklink_format", "Hp30"}}));
  present(Value::array(), Value::array({Card("DeckLink Duo (1)", 0, "7001")}));
  // Reporting this card as a video input while a mix sends to it produces the prefix in the pop-up
  // text, the warning sign and the single warning counted below.
  SetDeckLinkInputInUseHook([](uint64_t uid) { return uid == 7001; });
  ZvOutputsUI editor;
  editor.updateOutputList();
  MixItemView* card = row(editor, 2);
  HudPopUpButton* destination = card->toOutputPopup();
  HudPopUpButton* modes = card->toOutputDecklinkPopup();
  ASSERT_NE(modes, nullptr);
  const Rect2D template_ = ZvMixBaseUI::defaultDestinationPopupFrame();
  // The destination pop-up gives up 84 of the template's width: 80 for the mode pop-up and 4 for
  // the gap. Together the two still end where the single pop-up would.
  EXPECT_EQ(destination->geometry(), QRect(int(template_.x), int(template_.y) + 3, int(template_.width) - 84,
                                           int(template_.height)));
  // QRect::right() is the last pixel inside, x + width - 1, so the 1 reaches the true edge and the
  // 4 is the gap.
  EXPECT_EQ(modes->geometry(), QRect(destination->geometry().right() + 1 + 4, destination->y(), 80,
                                     destination->height()));
  // The editor is never shown in this test, so isVisible() would be false for every widget.
  // isVisibleTo() asks whether the widget would appear if the row did, which is what the layout
  // decides.
  EXPECT_TRUE(modes->isVisibleTo(card));
  EXPECT_EQ(modes->currentText(), "1080p30");
  EXPECT_EQ(destination->currentText(), "(USED AS Video Input!) 1: DeckLink Duo (1)");
  EXPECT_EQ(destination->currentData().toInt(), 100);
  const int header = destination->findText("Blackmagic Outputs");
  ASSERT_GE(header, 0);
  auto* model = qobject_cast<QStandardItemModel*>(destination->model());
  // The header is an ordinary item in the model, disabled so that it cannot be chosen as a
  // destination.
  EXPECT_FALSE(model->item(header)->isEnabled());
  EXPECT_TRUE(card->toOutputWarning()->isVisibleTo(card));
  EXPECT_TRUE(card->toOutputWarning()->toolTip().startsWith("Warning: Some Blackmagic interfaces"));
  EXPECT_EQ(editor.outputListErrorCount(), 1);
  // The other rows have a mode pop-up too, hidden.
  ASSERT_NE(row(editor, 0)->toOutputDecklinkPopup(), nullptr);
  EXPECT_FALSE(row(editor, 0)->toOutputDecklinkPopup()->isVisibleTo(row(editor, 0)));

  // The card gone: the disabled marker is selected, the sign says what is
  // missing.
  present(Value::array(), Value::array());
  // A reread reuses the widgets, so the pointers taken above stay valid and show the new state.
  // The warnings are counted afresh: the missing card replaces the earlier conflict, and the count
  // stays 1 instead of growing to 2.
  editor.rereadMixes();
  EXPECT_EQ(destination->currentText(), "<Blackmagic device not found, expecting UID 7001>");
  EXPECT_FALSE(model->item(destination->currentIndex())->isEnabled());
  EXPECT_EQ(card->toOutputWarning()->toolTip(), "Warning: Blackmagic device not found, expecting UID 7001>");
  EXPECT_EQ(editor.outputListErrorCount(), 1);
}

TEST_F(OutputsEditor, TheRowsOfARotatedFamily) {
  // The parent and child share a rotation of 30, so the child counts as turning with its parent
  // and its rotation field is locked. The fractional origin is there to show the rounding of a
  // rotated mix's origin.
  configure(Family({{"mix_rotation", "30"}, {"rect", "100.25,50.25,1920,1080"}}, {{"mix_rotation", "30"}}, {}));
  ZvOutputsUI editor;
  editor.updateOutputList();
  // A rotated mix shows whole pixels; an unrotated one tenths.
  EXPECT_FALSE(row(editor, 0)->toOriginX()->text().contains('.')) << row(editor, 0)->toOriginX()->text().toStdString();
  EXPECT_EQ(row(editor, 2)->toOriginX()->text(), "1920");
  EXPECT_EQ(row(editor, 0)->toWidth()->text(), "1920");
  VEditableTextField* rotation = row(editor, 1)->toRotation();
  EXPECT_EQ(rotation->text(), QString::fromUtf8("30.00\u00B0"));
  EXPECT_FALSE(rotation->isEnabled());
  EXPECT_EQ(row(editor, 1)->toOffsetLabel()->text(), "offset from parent 001:");
  EXPECT_TRUE(row(editor, 1)->toOffsetX()->isVisibleTo(row(editor, 1)));
  EXPECT_FALSE(row(editor, 0)->toOffsetX()->isVisibleTo(row(editor, 0)));

  // The child now has 45 against the parent's 30, so it has a rotation of its own: the field is
  // enabled and turns yellow to mark the difference. The parent also returns to 0,0, which makes
  // the offsets exactly the child's 100 and 50.
  configure(Family({{"mix_rotation", "30"}}, {{"mix_rotation", "45"}}, {}));
  editor.updateOutputList();
  // updateOutputList built the rows again, so the field is fetched anew rather than used through
  // the earlier pointer.
  rotation = row(editor, 1)->toRotation();
  EXPECT_EQ(rotation->text(), QString::fromUtf8("45.00\u00B0"));
  EXPECT_TRUE(rotation->isEnabled());
  EXPECT_EQ(rotation->palette().color(QPalette::Text), ToQColor(Color::yellowColor()));
  EXPECT_EQ(row(editor, 1)->toOffsetX()->text(), "100.0");
  EXPECT_EQ(row(editor, 1)->toOffsetY()->text(), "50.0");
}

TEST_F(OutputsEditor, TheWindowScaleFields) {
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  EXPECT_EQ(editor.toWindowScalePercent_default()->currentText(), "100");
  EXPECT_EQ(editor.toWindowScalePercent_surface()->currentText(), "100");
  EXPECT_EQ(editor.toWindowScaleLabel2()->text(), "=100%");
  EXPECT_FALSE(editor.toSurfaceWindow()->isChecked());
  EXPECT_EQ(editor.toSurfaceWidth()->text(), "3840");

  // The general scale comes from a preference and the surface's own from the mix; the label shows
  // their product. 50 percent of 0.5 gives 25 percent. Both are read when the mixes are reread, so
  // they are set before that call.
  SetIntPref("win_scale", 50);
  Value mixes = Family();
  mixes.set("000", Surface({{"screen_wscale", "0.5"}, {"screen_index", "3"}}));
  configure(mixes);
  editor.rereadMixes();
  EXPECT_EQ(editor.toWindowScalePercent_default()->currentText(), "50");
  EXPECT_EQ(editor.toWindowScalePercent_surface()->currentText(), "50");
  EXPECT_EQ(editor.toWindowScaleLabel2()->text(), "=25%");
  EXPECT_TRUE(editor.toSurfaceWindow()->isChecked());
}

// The pass reads the patch from the preferences and the DMX settings, and the sender from the
// input store. Both are therefore filled before updateOutputList runs.
TEST_F(OutputsEditor, TheMasteringLineHearsTheControlUniverse) {
  SetIntPref("DMX_MasterCount", 4);
  SetIntPref("layercount", 3);
  SetDmxInputProtocol(0);
  SetDmxBaseUniverse(0);
  SelectDmxProfile(nullptr, 19);
  // With four masters patched, number 1 on mix 001 is valid and number 5 on mix 003 lies outside
  // the patch. Mix 002 names none and follows its parent.
  configure(Family({{"master_num", "1"}, {"screen_uid", "17"}}, {}, {{"master_num", "5"}}));
  // The mix remembers screen 17 while the real one is 42; that difference makes this warning.
  mix(1)->setScreen_real_uid(42);  // the screen changed: a warning of the pass
  ZvOutputsUI editor;
  const std::vector<uint8_t> frame = ArtDmx(0);
  // The address is passed in network byte order, hence the htonl. The frame is for universe 0, the
  // base universe set above, so its sender becomes the control source shown in the row.
  ASSERT_TRUE(StoreDmxDatagram(frame.data(), frame.size(), htonl(INADDR_LOOPBACK), HostTimeNs()));
  editor.updateOutputList();

  MixItemView* first = row(editor, 0);
  EXPECT_EQ(first->toMasteringPopup()->currentText(), "Output Master 1: universe 0 addr 51");
  EXPECT_EQ(first->toMasteringPopup()->itemText(0), "<no mastering>");
  // Five entries: the four patched masters and the one for no mastering.
  EXPECT_EQ(first->toMasteringPopup()->count(), 5);
  EXPECT_EQ(first->toMasteringStatus()->text(), "control source IP 127.0.0.1");
  EXPECT_EQ(row(editor, 1)->toMasteringPopup()->itemText(0), "<mastering uses parent>");
  MixItemView* third = row(editor, 2);
  // A number outside the patch gets an entry of its own whose data is still 5. The pop-up thus
  // shows the stored value instead of silently moving the mix to another master.
  EXPECT_EQ(third->toMasteringPopup()->currentText(), "-1: <Output 5 not patched!>");
  EXPECT_EQ(third->toMasteringPopup()->currentData().toInt(), 5);
  EXPECT_EQ(third->toMasteringStatus()->text(), "DMX Output Master 5\nnot patched! ( only 4 master(s) )");
  EXPECT_EQ(third->toMasteringStatus()->textColor(), Color::yellowColor());
  // The changed screen and the unpatched master.
  EXPECT_EQ(editor.outputListErrorCount(), 2);
  EXPECT_TRUE(first->toOutputWarning()->isVisibleTo(first));

  // Five seconds later the universe counts as silent. Refreshing the
  // mastering alone keeps the pass's warnings: its sign and its count.
  const std::vector<uint8_t> old = ArtDmx(0);
  // The time stamp lies 6 seconds in the past, more than the five seconds of silence allowed, so
  // the test need not wait. The newer frame stored before it does not keep the universe alive.
  ASSERT_TRUE(StoreDmxDatagram(old.data(), old.size(), htonl(INADDR_LOOPBACK), HostTimeNs() - 6'000'000'000ULL));
  editor.sourceIPChanged();
  EXPECT_TRUE(editor.needsMasteringUpdate());  // the tab is not shown: only marked
  // Called directly, the update runs even though the tab is hidden, and it clears the mark that
  // sourceIPChanged left.
  editor.updateMastering();
  EXPECT_FALSE(editor.needsMasteringUpdate());
  EXPECT_EQ(first->toMasteringStatus()->text(), "control universe not received");
  EXPECT_EQ(first->toMasteringStatus()->textColor(), Color::dimTextColor());
  EXPECT_TRUE(first->toOutputWarning()->isVisibleTo(first));
  // Still one changed screen and one unpatched master. A mastering refresh must neither drop the
  // screen warning, which it does not examine, nor count the unpatched master a second time.
  EXPECT_EQ(editor.outputListErrorCount(), 2);
}

// The same base editor serves both lists. Here outputs and other mixes appear together, but the
// rows of outputs are locked, since their settings belong to the Outputs editor.
TEST_F(OutputsEditor, TheMixesEditorListsMixesAndKeepsOutputsReadOnly) {
  Value mixes = Family();
  mixes.set("033", Value::dictionary({{"rect", "0,0,800,600"}, {"name", "Mix 033"}}));
  configure(mixes);
  ZvMixUI editor;
  EXPECT_EQ(editor.tnLog().loggingTag(), "Mixes");
  EXPECT_EQ(editor.panel()->headerTitleText(), "Mixes");
  EXPECT_EQ(editor.toMainMenuItem()->title(), "Mixes");
  // This editor has one map, so code shared with the Outputs editor must cope with a null second
  // map; mirroring of the selection is off as well.
  EXPECT_EQ(editor.toSelectedOutputMapView(), nullptr);
  EXPECT_EQ(editor.getBaseView()->findChild<QWidget*>("toSelectedOutputMapScrollView"), nullptr);
  EXPECT_FALSE(editor.allowMirrorSelection());
  editor.updateOutputList();
  ASSERT_EQ(editor.mapViewItems().size(), 4u);
  EXPECT_EQ(row(editor, 3)->mixIndex(), 33);
  // Half a template row each, but the child output's row runs to its offset
  // line: the list grows to end with the last row.
  const int lastBottom = row(editor, 3)->geometry().bottom() + 1;
  // Four half rows would be the plain height. The child output's extra offset line makes its row
  // taller and pushes the last row past that height, so a list sized by the template alone would
  // cut it off.
  EXPECT_GT(lastBottom, int(editor.toOutputTemplate()->height() * 0.5 * 4));
  EXPECT_EQ(editor.toOutputList()->height(), lastBottom);
  MixItemView* output = row(editor, 0);
  EXPECT_FALSE(output->toName()->isEnabled());
  EXPECT_FALSE(output->toMasteringPopup()->isVisibleTo(output));
  EXPECT_FALSE(output->toOutputPopup()->isVisibleTo(output));
  EXPECT_FALSE(output->toMixHideCheckbox()->isVisibleTo(output));
  EXPECT_FALSE(output->toColorWell()->canEditMixIndex());
  // The row ends below its size fields and still holds the output's flip
  // box and label; a mix's row shows neither.
  for (QWidget* flip : {static_cast<QWidget*>(output->toFlip()), static_cast<QWidget*>(output->toFlipLabel())}) {
    EXPECT_TRUE(flip->isVisibleTo(output)) << flip->objectName().toStdString();
    EXPECT_TRUE(output->rect().contains(flip->geometry())) << flip->objectName().toStdString();
  }
  MixItemView* plain = row(editor, 3);
  EXPECT_TRUE(plain->toName()->isEnabled());
  EXPECT_TRUE(plain->toMixHideCheckbox()->isVisibleTo(plain));
  EXPECT_TRUE(plain->toColorWell()->canEditMixIndex());
  EXPECT_FALSE(plain->toFlip()->isVisibleTo(plain));
  EXPECT_FALSE(plain->toFlipLabel()->isVisibleTo(plain));
  // The row ends 8 below its size fields; the hide box sits on the line above.
  const QRect width = plain->toWidth()->geometry();
  // QRect::bottom() is the last pixel inside, so adding 1 gives the real lower edge; the row ends
  // 8 beyond it.
  EXPECT_EQ(plain->height(), width.bottom() + 1 + 8);
  EXPECT_EQ(plain->toMixHideCheckbox()->geometry().bottom() + 1, width.bottom() + 1 - 22);
}

// Constructing an editor fills in missing defaults and keeps those present. Outputs snapping
// starts as "1" and orthogonal snapping as "0"; the preset "1" for the latter must survive the
// first construction.
TEST_F(OutputsEditor, TheSetUpStoresTheSnapDefaultsOnce) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.remove(kSnapOutputsKey);
  defaults.set(kSnapOrthoKey, Value("1"));
  configure(Family());
  {
    ZvOutputsUI editor;
    EXPECT_EQ(defaults.value(kSnapOutputsKey), Value("1"));
    EXPECT_TRUE(editor.permanentSnapPref());
    EXPECT_TRUE(editor.permanentSnapOrtho());
    EXPECT_EQ(editor.tnLog().loggingTag(), "Outputs");
    EXPECT_TRUE(editor.allowMirrorSelection());
  }
  defaults.remove(kSnapOrthoKey);
  ZvOutputsUI editor;
  EXPECT_EQ(defaults.value(kSnapOrthoKey), Value("0"));
  EXPECT_FALSE(editor.permanentSnapOrtho());
}

// ---- Rows and clicks ----

class CountingEditor : public ZvOutputsUI {
 public:
  int indexDialogs = 0;
  void editMixIndexDialog() override { ++indexDialogs; }
};

// The editor in a shown window's tab.
struct ShownEditor {
  QTabWidget tabs;
  QWidget* page = new QWidget;
  explicit ShownEditor(ZvMixBaseUI& editor) {
    tabs.addTab(new QWidget, "General");
    tabs.addTab(page, "Outputs & Mixes");
    auto* layout = new QVBoxLayout(page);
    // Adding the views hands over ownership: the tab widget becomes the parent of the page, and
    // the page the parent of the editor's base view.
    layout->addWidget(editor.getBaseView());
    tabs.resize(1200, 800);
    tabs.setCurrentWidget(page);
    tabs.show();
    editor.setShownInTab(&tabs, page);
  }
};

// The controls are looked up by object name among the row's direct children, so renaming one or
// nesting it in a container breaks this test.
TEST_F(OutputsEditor, AFactoryRowHasEveryKeyedControl) {
  std::unique_ptr<MixItemView> r(MakeMixItemView(false));
  for (const char* key : {"toColorWell", "toName", "toOriginX", "toOriginY", "toHeight", "toWidth", "toOffsetLabel",
                          "toOffsetLabel2", "toOffsetX", "toOffsetY", "toFlipLabel", "toFlip", "toOrientation",
                          "toRotation", "toGearButton", "toOutputPopup", "toOutputWarning", "toMasteringPopup",
                          "toMasteringStatus", "toMultiMixEditButton", "toMultiMixLabel", "toMultiMixList",
                          "toMixHideCheckbox", "toBMDGenlockCheckbox", "toBMDGenlockLockCheckbox",
                          "toGenlockSyncGroupPopup"})
    EXPECT_NE(r->findChild<QWidget*>(key, Qt::FindDirectChildrenOnly), nullptr) << key;
  EXPECT_NE(r->toBMDGenlockSourceCheckbox(), nullptr);
  EXPECT_NE(r->toBMDGenlockSyncGroupPopup(), nullptr);
  // A new row has no mode pop-up for capture cards; the editor adds one during a pass in which a
  // card is present.
  EXPECT_EQ(r->toOutputDecklinkPopup(), nullptr);
  EXPECT_EQ(r->findChild<QWidget*>("toOutputDecklinkPopup"), nullptr);
  std::unique_ptr<MixItemView> multi(MakeMixItemView(true));
  EXPECT_TRUE(multi->toMultiMixList()->isVisibleTo(multi.get()));
  EXPECT_FALSE(r->toMultiMixList()->isVisibleTo(r.get()));
}

TEST_F(OutputsEditor, ClicksOnARowSelectAndExplain) {
  // Equal rotations on parent and child put the child's rotation field in its locked state, which
  // the clicks below rely on.
  configure(Family({{"mix_rotation", "30"}}, {{"mix_rotation", "30"}}, {}));
  CountingEditor editor;
  ShownEditor shown(editor);
  editor.updateOutputList();
  // The well: a first click selects the row, a second asks for the index.
  MixItemView* child = row(editor, 1);
  QTest::mouseClick(child->toColorWell(), Qt::LeftButton);
  EXPECT_EQ(editor.selectedMapViewItemIdx(), 1);
  EXPECT_TRUE(child->isSelected());
  EXPECT_EQ(editor.indexDialogs, 0);
  QTest::mouseClick(child->toColorWell(), Qt::LeftButton);
  EXPECT_EQ(editor.indexDialogs, 1);

  // Dismissed overlays are deleted later through the event loop, so pending deletions are
  // delivered first; otherwise a note already on its way out would still be counted.
  const auto overlays = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<OverlayView*>(w) ? 1 : 0;
    return n;
  };
  OverlayView::resetSuppressionTable();
  // The child turns with its parent: its field is disabled and says why.
  ASSERT_FALSE(child->toRotation()->isEnabled());
  // A disabled field does not handle the press itself, so the click is sent to the row at the
  // field's centre, and the row works out which field lies there.
  QTest::mouseClick(child, Qt::LeftButton, {}, child->toRotation()->geometry().center());
  ASSERT_EQ(overlays(), 1);
  OverlayView* note = nullptr;
  // The loop keeps the last overlay it meets, which is unambiguous because exactly one was
  // asserted just before.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* found = qobject_cast<OverlayView*>(w)) note = found;
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->messageText(), kRotationInheritsNote);
  ASSERT_EQ(note->buttons().size(), 1u);
  note->dismiss();
  QApplication::processEvents();

  // The parent with children of its rotation: nothing to say. Once a child
  // differs, the note.
  MixItemView* parent = row(editor, 0);
  // Selecting the parent first separates the two effects: the clicks that follow cannot change the
  // selection, so a new overlay can come only from the rotation field.
  QTest::mouseClick(parent->toColorWell(), Qt::LeftButton);
  ASSERT_EQ(editor.selectedMapViewItemIdx(), 0);
  // Comparing with the present count, not with zero, keeps the check independent of whether the
  // first note has already gone.
  const int before = overlays();
  QTest::mouseClick(parent->toRotation(), Qt::LeftButton);
  EXPECT_EQ(overlays(), before);
  // Just the model changes, to 10 for the child against 30 for the parent, with no new pass. The
  // note still appears, so the click must compare the present rotations rather than what the rows
  // showed at the last pass.
  mix(2)->setMix_rotation(10);
  QTest::mouseClick(parent->toRotation(), Qt::LeftButton);
  EXPECT_EQ(overlays(), before + 1);
}

TEST_F(OutputsEditor, InMultiMixEditModeARowClickOnlySelects) {
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  // Installed on the list, the parent of the rows, this sees a press only when a row lets it
  // through. Returning false leaves the event to its normal handling, so counting does not alter
  // the behaviour under test.
  struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++presses;
      return false;
    }
  } counter;
  editor.toOutputList()->installEventFilter(&counter);
  MixItemView* r = row(editor, 2);
  const QPoint empty(r->width() - 4, r->height() - 4);  // the row's own background
  QTest::mouseClick(r, Qt::LeftButton, {}, empty);
  EXPECT_EQ(editor.selectedMapViewItemIdx(), 2);
  EXPECT_EQ(counter.presses, 1);  // passed on
  r = row(editor, 0);
  QTest::mouseClick(r, Qt::LeftButton, {}, empty);
  EXPECT_EQ(editor.selectedMapViewItemIdx(), 0);
  EXPECT_EQ(counter.presses, 2);
  // A selection change sets the rows' edit mode from the editor's; on the
  // selected row it stays as set.
  r->setIsMultiMixEditMode(true);
  QTest::mouseClick(r, Qt::LeftButton, {}, empty);
  EXPECT_EQ(editor.selectedMapViewItemIdx(), 0);
  EXPECT_EQ(counter.presses, 2);
}

TEST_F(OutputsEditor, ARowRedrawsItsBackgroundAtItsNewSize) {
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  MixItemView* r = row(editor, 0);
  // grab() paints the widget into a pixmap without a visible window, which forces the drawing
  // whose traces are read next.
  r->grab();
  EXPECT_EQ(r->lastDraw(), "cached");
  EXPECT_EQ(r->cachedImageSize(), (Size2D{double(r->width()), double(r->height())}));
  // The width shrinks by 40 while the height stays. The cached image must be made again at the new
  // size, not reused, or the background would no longer fit the row.
  r->resize(r->width() - 40, r->height());
  r->grab();
  EXPECT_EQ(r->cachedImageSize(), (Size2D{double(r->width()), double(r->height())}));
  // A member of a multi-mix is painted directly, bypassing the cached image.
  r->setIsMultiMixMember(true);
  r->grab();
  EXPECT_EQ(r->lastDraw(), "direct");
}

// ---- Map items ----

// The edit buttons' third segment puts every display's index over it, for
// 5 s; with Shift held it arranges the output screens instead.
TEST_F(OutputsEditor, TheDisplayNumbersSegmentShowsTheScreenIndexOverlays) {
  configure(Family());
  ScreenIndexOverlays& overlays = ScreenIndexOverlays::shared();
  // The overlays are a shared object, so any left by earlier code are hidden first; the window
  // count below must come from this click alone.
  overlays.hideScreenOverlays();
  int arranged = 0;
  ScreenOverlayHooks hooks;
  hooks.displays = [] {
    return Value::array({Value::dictionary({{"screen_index", 1},
                                            {"display_index", 0},
                                            {"display_bounds", "{{0, 0}, {1920, 1080}}"},
                                            {"display_name", "Stage"}})});
  };
  // The hook holds a reference to the local counter, which is why the hooks are cleared at the end
  // before the counter goes out of scope.
  hooks.arrangeScreensWithTopLeftOrigin = [&](int32_t, double, double) { ++arranged; };
  overlays.setHooks(hooks);
  ZvOutputsUI editor;
  auto* buttons = editor.getBaseView()->findChild<HudSegmentedControl*>("toEditOutputsButtons");
  ASSERT_TRUE(buttons);
  // The segment's position depends on the layout, so the test walks from the left, one pixel at a
  // time, until the cell's own hit test reports index 2. If none does, x ends at the full width
  // and the assertion fails.
  int x = 0;
  while (x < buttons->width() && buttons->cell().segmentAt(x, ToRect2D(QRectF(buttons->rect()))) != 2) ++x;
  ASSERT_LT(x, buttons->width()) << "no third segment";
  QTest::mouseClick(buttons, Qt::LeftButton, Qt::NoModifier, QPoint(x + 2, buttons->height() / 2));
  EXPECT_EQ(overlays.windowCount(), 1u);
  EXPECT_TRUE(overlays.timed());
  // Hiding the first click's overlays also clears their timer state, so the later check shows that
  // the Shift click did not start it again.
  overlays.hideScreenOverlays();
  QTest::mouseClick(buttons, Qt::LeftButton, Qt::ShiftModifier, QPoint(x + 2, buttons->height() / 2));
  EXPECT_EQ(arranged, 1);
  EXPECT_FALSE(overlays.timed());
  overlays.hideScreenOverlays();
  overlays.setHooks({});
}

TEST(MapItems, TheHitTest) {
  ZvOutputsMapViewItem item;
  // Type 0: an item 100 x 50 at (10, 10) whose first edge runs down its left side.
  item.setDrawableBounds({10, 10, 100, 50}, kMainMapType);
  // The order of the corners sets the axes: the edge from the first to the second gives the
  // vertical direction, and the last corner the horizontal one. Another starting corner would turn
  // the pixel result.
  item.setDrawable_worldVerts({MixPoint{10, 10}, {10, 60}, {110, 60}, {110, 10}}, kMainMapType);
  bool inside = true;
  // Not laid out: inside the polygon but not drawn, and no pixel size yet.
  Point2D p = item.pixelForMousePt({30, 20}, &inside, kMainMapType);
  EXPECT_FALSE(inside);
  EXPECT_EQ(p, (Point2D{0, 0}));
  // The item scales at 2 points a pixel. The mouse at (30, 20) is 20 across and 10 down from the
  // corner at (10, 10), which gives pixel (10, 5).
  item.setPixelSizes({1, 1}, 2, kMainMapType);
  item.setDidDraw(1, kMainMapType);
  p = item.pixelForMousePt({30, 20}, &inside, kMainMapType);
  EXPECT_TRUE(inside);
  EXPECT_NEAR(p.x, 10, 1e-4);  // 20 points across, 2 points a pixel
  EXPECT_NEAR(p.y, 5, 1e-4);
  // An item that was not drawn cannot be hit, yet its pixel is still computed. Callers must look
  // at the inside flag and not at the returned point.
  item.setDidDraw(0, kMainMapType);
  p = item.pixelForMousePt({30, 20}, &inside, kMainMapType);
  EXPECT_FALSE(inside);
  EXPECT_NEAR(p.x, 10, 1e-4);
  EXPECT_FALSE((item.pixelForMousePt({200, 20}, &inside, kMainMapType), inside));

  // Type 1: the unrotated rectangle is the polygon, even for a rotated mix
  // whose corners are elsewhere; its drawable is its own.
  item.setDrawable_mix_worldrect({0, 0, 100, 50}, kSelectedOutputMapType);
  item.setDidDraw(1, kSelectedOutputMapType);
  // The point lies close to the top right corner of the 100 by 50 rectangle, a spot that a rotated
  // outline could leave out.
  item.pixelForMousePt({97, 2}, &inside, kSelectedOutputMapType);
  EXPECT_TRUE(inside);
  // Pixel sizes are kept per map type: they were set for the main map, so this type still reports
  // zero.
  EXPECT_EQ(item.zoomedPixelSize(kSelectedOutputMapType), (Size2D{0, 0}));
  EXPECT_EQ(item.drawableBounds(kMixesMapType), (Rect2D{10, 10, 100, 50}));  // types 0 and 2 share one
  EXPECT_EQ(ZvOutputsMapViewItem().drawableBounds(kMixesMapType), Rect2D{});
}

// ---- The maps and the pop-up pass ----

class FakeMap : public QWidget, public OutputsMapViewOps {
 public:
  // The registry holds living maps: the constructor adds and the destructor removes, so no
  // dangling pointer stays behind once an editor deletes its maps.
  static inline std::vector<FakeMap*> made;
  FakeMap() { made.push_back(this); }
  ~FakeMap() override { std::erase(made, this); }
  QWidget* widget() override { return this; }
  void setMapType(int t) override { type = t; }
  void setDelegate(ZvMixBaseUI* c) override { delegate = c; }
  void setOverlayViewMargin(int m) override { margin = m; }
  void setNeedsFullRedraw() override { ++fullRedraws; }
  void contextSizeChanged() override { ++contextChanges; }
  void setNeedsDisplay(bool) override { ++displays; }
  void updateContext() override { ++contextUpdates; }
  void calculateDrawableRects() override { ++layouts; }
  int type = -1, margin = 0, fullRedraws = 0, contextChanges = 0, displays = 0, contextUpdates = 0, layouts = 0;
  ZvMixBaseUI* delegate = nullptr;
};

// The overlay is its own content view, so controls placed in the content view have this widget as
// their parent.
class FakeOverlay : public QWidget, public GLOverlayViewOps {
 public:
  QWidget* widget() override { return this; }
  QWidget* contentView() override { return this; }
  void updateVisible(bool, bool) override {}
};

TEST_F(OutputsEditor, TheMapsAndOverlaysComeFromTheFactory) {
  OutputsEditorViewFactory factory;
  factory.makeMapView = [] { return new FakeMap; };
  std::vector<QWidget*> relativeViews;
  factory.makeOverlayView = [&relativeViews](QWidget* relativeTo, QRect, int margin, bool parentModal) {
    EXPECT_EQ(margin, 3);
    EXPECT_FALSE(parentModal);
    relativeViews.push_back(relativeTo);
    return new FakeOverlay;
  };
  // The editor asks the factory for its views while it is being constructed, so the factory has to
  // be installed first.
  SetOutputsEditorViewFactory(factory);
  configure(Family());
  FakeMap::made.clear();
  ZvOutputsUI editor;
  ASSERT_EQ(FakeMap::made.size(), 2u);
  FakeMap* main = dynamic_cast<FakeMap*>(editor.toMapView());
  FakeMap* selected = dynamic_cast<FakeMap*>(editor.toSelectedOutputMapView());
  ASSERT_TRUE(main && selected);
  EXPECT_EQ(main->type, kMainMapType);
  EXPECT_EQ(selected->type, kSelectedOutputMapType);
  EXPECT_EQ(main->delegate, &editor);
  // The map keeps a margin as high as its overlay controls plus 2; each map is measured against
  // its own set of controls.
  EXPECT_EQ(main->margin, editor.toOverlayControls()->height() + 2);
  EXPECT_EQ(selected->margin, editor.toOverlayControlsWarp()->height() + 2);
  ASSERT_EQ(relativeViews.size(), 2u);
  EXPECT_NE(relativeViews[0], nullptr);
  ASSERT_NE(editor.glOverlayView(), nullptr);
  EXPECT_EQ(editor.toOverlayControls()->parentWidget(), editor.glOverlayView()->contentView());
  editor.updateOutputList();
  EXPECT_GE(main->fullRedraws, 1);
  EXPECT_GE(main->contextChanges, 1);
  EXPECT_GE(selected->layouts, 1);
  // The map's extent: the surface and every mix's world bounds.
  EXPECT_EQ(editor.metaUnionRect(kMainMapType), (MixRect{0, 0, 3840, 1080}));

  ZvMixUI mixes;
  FakeMap* mixesMap = dynamic_cast<FakeMap*>(mixes.toMapView());
  ASSERT_NE(mixesMap, nullptr);
  EXPECT_EQ(mixesMap->type, kMixesMapType);
  EXPECT_EQ(relativeViews.back(), nullptr);  // the second overlay has nothing to point at
}

// The pop-up's own contents are refreshed as it opens, provided the editor is shown. The pointer
// to it stays valid, so the pass must update the existing rows rather than rebuild them.
TEST_F(OutputsEditor, OpeningAPopUpRefreshesTheDisplaysFirst) {
  configure(Family());
  present(Value::array({Display(1, "Stage")}));
  ZvOutputsUI editor;
  editor.updateOutputList();
  HudPopUpButton* popup = row(editor, 0)->toOutputPopup();
  present(Value::array({Display(1, "Stage"), Display(2, "Side")}));
  // Not shown: the pass waits.
  popup->showPopup();
  popup->hidePopup();
  EXPECT_EQ(popup->itemText(2), "2: <unknown display>");
  // From here the editor counts as shown, so the next opening runs the pass before the list
  // appears, and screen 2 gets its name.
  ShownEditor shown(editor);
  popup->showPopup();
  popup->hidePopup();
  EXPECT_EQ(popup->itemText(2), "2: Side ( 1920 x 1080 ) @ 60.00 Hz");
  EXPECT_EQ(editor.screen_uidIndexSet(), (std::set<int>{1, 2}));
}

// ---- Selection, mirroring and multi-mix toggling ----

class MirrorMap : public FakeMap {
 public:
  bool isHandlingMouseDown() const override { return handling; }
  double realSourceZoomFactor() const override { return 0.25; }
  void setRealSourceZoomFactor(double f) override { zoomAsked = f; }
  void savePersistentFocusPt(Point2D p) override { focus.push_back(p); }
  Size2D scrollContentSize() const override { return {300, 200}; }
  bool handling = false;
  double zoomAsked = 0;
  std::vector<Point2D> focus;
};

TEST_F(OutputsEditor, SelectionMirrorsIntoTheSelectedOutputMap) {
  OutputsEditorViewFactory factory;
  factory.makeMapView = [] { return new MirrorMap; };
  SetOutputsEditorViewFactory(factory);
  configure(Family());
  ZvOutputsUI editor;
  editor.updateOutputList();
  auto* main = dynamic_cast<MirrorMap*>(editor.toMapView());
  auto* selected = dynamic_cast<MirrorMap*>(editor.toSelectedOutputMapView());
  ASSERT_TRUE(main && selected);
  ZvOutputsMapViewItem* item = editor.mapViewItems().at(1).get();
  // The focus is the centre of this rectangle: 200 plus half of 40 is 220, well beyond half the
  // content width of 300.
  item->setDrawable_mix_worldrect({200, 10, 40, 20}, kSelectedOutputMapType);
  editor.setSelectedItem(item);
  ASSERT_EQ(selected->focus.size(), 1u);
  EXPECT_EQ(selected->focus[0].x, 220);
  EXPECT_EQ(selected->zoomAsked, 0.25);  // the main map's zoom
  // Selecting the selected item again redraws nothing.
  const int redraws = main->fullRedraws, displays = main->displays;
  editor.setSelectedItem(item);
  EXPECT_EQ(main->fullRedraws, redraws);
  EXPECT_EQ(main->displays, displays);
  EXPECT_EQ(selected->focus.size(), 1u);

  // The centre would now be 50 + 20 = 70, less than half the content width. The focus is held at
  // 150 so that the map does not scroll past its left edge.
  item->setDrawable_mix_worldrect({50, 10, 40, 20}, kSelectedOutputMapType);
  editor.mirrorItem(item);
  ASSERT_EQ(selected->focus.size(), 2u);
  EXPECT_EQ(selected->focus[1].x, 150);
  // During a press no mirroring, unless mirror-now is set.
  main->handling = true;
  EXPECT_FALSE(editor.shouldMirrorItem());
  // While the press lasts, mirrorItem still updates the selected map's context once but leaves the
  // focus alone.
  const int updates = selected->contextUpdates;
  editor.mirrorItem(item);
  EXPECT_EQ(selected->focus.size(), 2u);
  EXPECT_EQ(selected->contextUpdates, updates + 1);
  ZvMixBaseUI::setMirrorNow(true);
  EXPECT_TRUE(editor.shouldMirrorItem());
  editor.mirrorItem(item);
  EXPECT_EQ(selected->focus.size(), 3u);
  // Mirror-now is static and outlives this editor, and TearDown does not reset it, so it must be
  // switched off here.
  ZvMixBaseUI::setMirrorNow(false);
  editor.setSelectedItem(nullptr);
  EXPECT_FALSE(editor.shouldMirrorItem());
}

TEST_F(OutputsEditor, TheMixListStopsAtGrandchildrenAndTheOutputsEditorAtNonOutputs) {
  const auto m = [](const char* parent, const char* name) {
    return Value::dictionary({{"rect", "0,0,100,100"}, {"name", name}, {"parent", parent}});
  };
  // The chain 33, 34, 35, 36 is one level too deep, so 36 is left out and the log names its
  // parent, 35. Each child follows its parent, and siblings go by index, which gives 33, 34, 35,
  // 37. Output 1 comes last because it waits for its parent, 40.
  configure(Value::dictionary({{"000", Surface()},
                               {"033", m("0", "top")},
                               {"034", m("33", "child")},
                               {"035", m("34", "grandchild")},
                               {"036", m("35", "great-grandchild")},
                               {"037", m("34", "second grandchild")},
                               // A top-level mix (not an output) with an output below it.
                               {"001", Output("0,0,100,100", 1, "Output under a mix", {{"parent", "40"}})},
                               {"040", m("0", "plain mix")}}));
  logtest::CaptureStdout out;
  std::vector<int> listed;
  for (const auto& mix : ZvMixBaseUI::mixList(false)) listed.push_back(mix->mixIndex());
  const std::string log = out.take();
  EXPECT_EQ(listed, (std::vector<int>{33, 34, 35, 37, 40, 1}));
  EXPECT_EQ(Count(log, "nested mix children too deep, mix 35"), 1) << log;
  EXPECT_EQ(Count(log, "nested mix children too deep"), 1) << log;
  // The list for the Outputs editor starts from top-level outputs. The only output here sits below
  // a plain mix, and the walk does not pass through such a mix, so nothing is listed.
  EXPECT_TRUE(ZvMixBaseUI::mixList(true).empty());
}

// Counts the undo marks and names in place of recording real undo steps, so each toggle can be
// checked for exactly one of both.
class UndoCountingMixes : public ZvMixUI {
 public:
  void markUndo() override { ++marks; }
  void addUndo(const std::string& name, QObject*) override { names.push_back(name); }
  int marks = 0;
  std::vector<std::string> names;
};

TEST_F(OutputsEditor, MultiMixEditModeTogglesMembersOneUndoStepEach) {
  Dictionary multi{{"rect", "0,0,1920,1080"}, {"name", "Both"}, {"multi_mix", Value::array({Value("31")})}};
  configure(Value::dictionary({{"000", Surface()},
                               {"030", Value(std::move(multi))},
                               {"031", Value::dictionary({{"rect", "0,0,960,1080"}, {"name", "A"}})},
                               {"032", Value::dictionary({{"rect", "960,0,960,1080"}, {"name", "B"}})}}));
  ASSERT_TRUE(mix(30)->multiMix());
  UndoCountingMixes editor;
  editor.updateOutputList();
  ASSERT_EQ(editor.mapViewItems().size(), 3u);
  MixItemView* own = row(editor, 0);
  MixItemView* member = row(editor, 1);
  MixItemView* other = row(editor, 2);
  ASSERT_EQ(own->mixIndex(), 30);
  editor.setSelectedItem(editor.mapViewItems()[0].get());
  ASSERT_EQ(editor.multiMixSelected(), 30);
  // The click decides by these flags on the row, not by looking at the multi-mix. The test sets
  // them by hand and must adjust them after each toggle.
  member->setIsMultiMixSelectable(true);
  member->setIsMultiMixMember(true);
  other->setIsMultiMixSelectable(true);
  // Editing starts with a first toggle; in edit mode a row click toggles.
  editor.multiMixToggleClickedMix(mix(32));
  EXPECT_TRUE(editor.multiMixEditMode());
  // Entries may be strings, as in the configuration above, or numbers, so both are read. The value
  // is held in a local because the list pointer refers into it.
  const auto members = [&] {
    std::vector<int64_t> out;
    const Value stored = mix(30)->settings().multi_mix;
    if (const Array* list = stored.asArray())
      for (const Value& v : *list) out.push_back(v.isString() ? std::atoll(v.stringValue().c_str()) : v.intValue());
    return out;
  };
  EXPECT_EQ(members(), (std::vector<int64_t>{31, 32}));
  other->setIsMultiMixMember(true);
  editor.setSelectedMixItemView(own);  // the multi-mix's own row: nothing
  EXPECT_EQ(members(), (std::vector<int64_t>{31, 32}));
  // Removing 31 from {31, 32} leaves {32}, and adding it again appends it, giving {32, 31}: the
  // order of the members follows the order of the clicks.
  editor.setSelectedMixItemView(member);  // a member: removed
  EXPECT_EQ(members(), (std::vector<int64_t>{32}));
  EXPECT_EQ(editor.selectedMapViewItemIdx(), 0);  // still the multi-mix
  member->setIsMultiMixMember(false);
  editor.setSelectedMixItemView(member);  // a selectable non-member: added
  EXPECT_EQ(members(), (std::vector<int64_t>{32, 31}));
  // Three toggles count: 32 added, 31 removed, 31 added. The click on the multi-mix's own row left
  // no step.
  EXPECT_EQ(editor.marks, 3);
  EXPECT_EQ(editor.names, (std::vector<std::string>(3, "Edit Multi Mix")));
  // The multi-mix is gone: the edit mode ends and nothing is recorded.
  mix(30)->setMulti_mix(Value());
  editor.setSelectedMixItemView(other);
  EXPECT_FALSE(editor.multiMixEditMode());
  EXPECT_EQ(editor.multiMixSelected(), 0);
  EXPECT_EQ(editor.marks, 3);
}

}  // namespace

namespace {

TEST(ZoomSliderCell, TickMarksSitUnderTheTrack) {
  using zelo::Rect2D;
  using zelo::ZvZoomSliderCell;
  // The control is 30 high, so a tick at y 5 with height 8 ends at 13 and stays put before the
  // shift: 5 + 15 = 20. The tick of index 0 also moves 5 to the right, from 10 to 15.
  const Rect2D control{0, 0, 100, 30};
  // Inside the control: its own y, 15 lower, 4 high; the first moves right.
  EXPECT_EQ(ZvZoomSliderCell::tickMarkRect({10, 5, 2, 8}, 0, control), (Rect2D{15, 20, 2, 4}));
  // A later tick keeps its x of 40. The one at y 26 would end at 34, below 30, so it is first
  // moved up to end at 27, which puts its top at 19; the shift of 15 then gives 34.
  EXPECT_EQ(ZvZoomSliderCell::tickMarkRect({40, 5, 2, 8}, 1, control), (Rect2D{40, 20, 2, 4}));
  // Below the control's bottom: pulled up to 3 above it first.
  EXPECT_EQ(ZvZoomSliderCell::tickMarkRect({40, 26, 2, 8}, 2, control), (Rect2D{40, 34, 2, 4}));
}

}  // namespace
