// Editing through a real fixture panel offscreen: two layers of one server
// built from a small profile (8 and 16 bits, a timing channel, a yes/no
// value, a "Color" group of half-range components, a "Media" tab with a
// library/file pair and in/out frames), both selected, every edit going
// through the scene list's guard and the undo bracket into the cells'
// value controllers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <map>
#include <memory>

#include "console/tests/KelmRig.h"
#include "core/DataCompression.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileValueRange.h"
#include "core/XmlDocument.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "platform/NotificationCenter.h"
#include "show/FadeCode.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/StatusArray.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/ContextualMenuCursor.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/VNumericTextField.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "ui/values/tests/CellRig.h"
#include "ui/values/FixtureController.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/PanelRules.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueGroup.h"
#include "ui/values/ValueTab.h"


namespace {

using namespace zelo;
using namespace zelo::values;

using paneltest::Param;

// Process-wide hooks are pointed at this object for as long as it lives, so a test sees what the
// code under test asked of its surroundings as plain counters and lists. A test builds one at the
// top of its body and sets controller values with Snap. It then drives the panel's widgets and
// reads back the controllers, undoNames and status. The lambdas hold this, which is why the
// destructor has to take them out again.
struct Rig : paneltest::CellRig {
  // The server is the parent and the two layers are its children. The panel under test belongs to
  // layer, while layer2 is there to show whether an edit reaches the rest of the selection.
  std::shared_ptr<FixtureCell> server, layer, layer2;
  // What the brackets saw.
  int appPrepares = 0, appApplies = 0, transactionPrepares = 0;
  // One entry is added when an edit transaction is applied, holding the custom action name the
  // undo manager has at that moment. An empty list therefore means that no edit got through, and
  // the size counts the undo steps.
  std::vector<std::optional<std::string>> undoNames;
  std::vector<std::string> status;
  std::shared_ptr<DScene> selectedScene;
  bool selectBoth = true;

  // A nested array is a container: a plain first string is a group's title, while ".Tab" followed
  // by a string makes a tab with that title. In Param the first number is the ident used with
  // getController. The third picks the kind: 1 holds 0 to 255, 2 holds 0 to 65535, 10 is a
  // library/file pair, 11 a timing channel and 14 a yes/no value.
  static Array Profile() {
    // These entries make 127 the home value of the three colour components and limit them to half
    // of the byte. The colour test relies on this when it expects full red to arrive as 127, and
    // the group menu test when a cleared red returns to 127.
    Dictionary half{{"Default", 127}, {"DmxAddressOneBased", 1}};
    Array color{Value("Color"), Param(20, "Red", 1, half), Param(21, "Green", 1, half),
                Param(22, "Blue", 1, half)};
    Array media{Value(".Tab"),          Value("Media"),           Param(10, "Library", 10),
                Param(12, "In Frame", 2), Param(13, "Out Frame", 2)};
    Array extra{Value(".Tab"), Value("Extra"), Param(30, "Speed", 1)};
    return {Param(1, "Opacity", 1),     Param(2, "X Rotate", 2), Param(3, "Fade Time", 11),
            Param(4, "Loop", 14),       Value(color),            Value(media),
            Value(extra)};
  }

  // The order here is hooks and editors first, then the cells, then their tree, and the status
  // arrays last, because those start from the finished tree's root. Changing the tree after that
  // call would leave the layers outside what was set up.
  Rig() {
    CueModelHooks hooks;
    hooks.fixtureWithName = [this](const std::string& n) { return find(n); };
    hooks.prepareForApplyEdits = [this] { ++appPrepares; };
    hooks.applyEdits = [this](const std::optional<std::string>&) { ++appApplies; };
    hooks.showStatusText = [this](const std::string& text, const std::string&) { status.push_back(text); };
    hooks.firstAndOnlySelectedSceneInTable = [this] { return selectedScene; };
    SetCueModelHooks(hooks);
    InstallValueEditors({});
    ZvUndoManager::resetForTesting();
    // The second function runs when a transaction is applied and reads the name from the undo
    // manager itself. It has to do so there, while the name of the finished edit is still in
    // place.
    ZvUndoManager::setEditTransaction({[this] { ++transactionPrepares; }, [this](const std::optional<std::string>&) {
                                         undoNames.push_back(ZvUndoManager::customUndoActionName());
                                       }});
    server = make("Foo Master", kFixIdServer, 1, nullptr, 0, {});
    layer = make("Foo Layer 1", kFixIdLayer, 21, "Foo Master", 3, Profile());
    // This layer has Opacity alone. An edit of X Rotate, Library or another parameter therefore
    // changes just the first layer, even while both are selected.
    layer2 = make("Foo Layer 2", kFixIdLayer, 61, "Foo Master", 4, {Param(1, "Opacity", 1)});
    server->addChildFixture(layer, server);
    server->addChildFixture(layer2, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    DStatusArray::initWithRootFixtures({server.get()});
    SetPanelEditHooks({});
    // The hooks were emptied just before, so apart from the selection the panel runs on its
    // defaults. Tests add their own through EditPanelEditHooks too, which hands over the current
    // set and so keeps this function; SetPanelEditHooks would replace it.
    EditPanelEditHooks([this](PanelEditHooks& h) {
      // The flag is read at the time of the call, so a test can change the selection between two
      // edits without installing the hook again.
      h.selectedFixtureCells = [this](FixtureCell& cell) -> std::vector<FixtureCell*> {
        if (!selectBoth) return {&cell};
        return {layer.get(), layer2.get()};
      };
    });
  }
  // The hooks captured this, so they are emptied before the members go; a later test would
  // otherwise call into a destroyed rig. The cells give up their status arrays first, while the
  // whole tree is still there.
  ~Rig() {
    for (auto& [name, cell] : byName) cell->releaseStatusArray();
    SetPanelEditHooks({});
    ZvUndoManager::resetForTesting();
    SetCueModelHooks({});
  }

  // Builds the panel on the first call and returns the same one afterwards. With no window given
  // it sits in a holder that is not shown, which is enough for edits through the fields but not
  // for the periodic refresh.
  FixtureController* panel() {
    if (!FixtureControllerOf(*layer)) layer->showFixtureController(true, nullptr);
    return FixtureControllerOf(*layer);
  }
  // The layer's panel in a shown 500 x 500 window.
  FixtureController* shownPanel(QWidget& window) {
    // The size is set before the panel goes in because the panel places itself against its
    // container's height. The thumbnail test calculates with these 500 points.
    window.resize(500, 500);
    layer->showFixtureController(true, &window);
    window.show();
    return panel();
  }
  // Null is returned both for an unknown title and for one that belongs to something other than a
  // ValueEditor, such as the "Media" tab. The call builds the panel if there is none yet, so it
  // can come first in a test.
  ValueEditor* editor(const std::string& title) {
    return dynamic_cast<ValueEditor*>(panel()->findValueEditorByName(title));
  }
  // The open undo brackets are all closed again.
  bool bracketsClosed() const { return ZvUndoManager::editNesting() == 0 && appPrepares == appApplies; }
};

// SetUp runs before the test body builds its Rig, so cells and panels start from fresh engine
// globals, layout metrics and tab memory. The theme is set here as well because the panel's views
// are laid out and drawn with it.
class PanelEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetLayoutMetricsForTesting();
    ResetTabMemoryForTesting();
    HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  }
};

// Puts a value straight into a controller with no fade, past the panel, the scene list's guard and
// the undo bracket. It therefore adds nothing to undoNames, and an editor does not show the value
// until it is updated or told.
void Snap(CueValueController* c, float v) {
  c->SetValue(kPbSnap, v, FadeTiming{});
}

// The layer plays clip 513 of its Library value at 25 fps, fully up, and
// the strip has drawn it.
LayerProgress PlayTheLibraryClip(Rig& rig) {
  // 513 is 2 * 256 + 1, library 2 and file 1. The progress record below carries the same number
  // because the strip treats a record whose media differs from the Library value as invalid.
  Snap(rig.layer->getController(10), 513);
  LayerProgress p{};
  p.validProgTimes = 1;
  p.media = 513;
  p.fileFPS = 25 * 256;
  p.fileFPS_float = 25;
  p.opacity = 255;
  rig.layer->layerProg = p;
  // The strip takes its state from layerProg when it prepares to draw. Calling that step directly
  // makes the new state readable at once, without waiting for a paint event.
  if (FixtureController* panel = FixtureControllerOf(*rig.layer)) panel->getFixtureControllerView()->viewWillDrawCore();
  return p;
}

// Covers three ways an entry is spread over the selection: a signed entry moves each cell from its
// own value, a plain entry gives both cells the same value, and a selection of one cell leaves the
// other alone.
TEST_F(PanelEditing, TypedRelativeChangeGoesToEverySelectedCell) {
  Rig rig;
  ValueEditor* opacity = rig.editor("Opacity");
  ASSERT_NE(opacity, nullptr);
  CueValueController* mine = rig.layer->getController(1);
  CueValueController* other = rig.layer2->getController(1);
  Snap(mine, 100);
  Snap(other, 10);
  // The sign makes the entry relative, and the step is in raw units: 100 + 5 is 105 and 10 + 5 is
  // 15. The plain entries further down are read as percent instead.
  opacity->numericField()->setText("+5");
  QTest::keyClick(opacity->numericField(), Qt::Key_Return);
  // One relative event each, in mode 0x6006 (relative, from the drag's
  // start): each cell steps from its own value.
  EXPECT_EQ(mine->CurrentValue(), 105);
  EXPECT_EQ(other->CurrentValue(), 15);
  EXPECT_EQ(mine->lastRecallMode, 0x6006u);
  EXPECT_EQ(other->lastRecallMode, 0x6006u);
  EXPECT_EQ(FieldTextFloatValue(opacity->model().currentValue), 105) << "the controller's new value is shown";
  ASSERT_FALSE(rig.undoNames.empty());
  EXPECT_EQ(rig.undoNames.back(), "Manual Change 'Opacity'");
  EXPECT_TRUE(rig.bracketsClosed());

  // Typed absolute (the field shows percent): sent as mode 6 to both.
  opacity->numericField()->setText("40");
  QTest::keyClick(opacity->numericField(), Qt::Key_Return);
  // 40 percent of 255 is 102. Both cells land there although they started from 105 and 15.
  EXPECT_EQ(mine->CurrentValue(), 102);
  EXPECT_EQ(other->CurrentValue(), 102);
  EXPECT_EQ(mine->lastRecallMode, 6u);

  // The selection without this cell: the cell alone.
  rig.selectBoth = false;
  opacity->numericField()->setText("7");
  QTest::keyClick(opacity->numericField(), Qt::Key_Return);
  // 7 percent of 255 is 17.85, which is rounded to 18; cutting it off would give 17. The second
  // layer keeps the 102 of the previous edit.
  EXPECT_EQ(mine->CurrentValue(), 18);
  EXPECT_EQ(other->CurrentValue(), 102);
}

// Typed as an operator types: a click opens the field, the keys replace
// its text and Return ends the edit. Text the field cannot read is
// discarded (the old value shown, nothing sent, no undo step), and so is
// a value beyond the formatter's range; a relative entry still steps.
TEST_F(PanelEditing, TypedTextTheFieldCannotReadChangesNothing) {
  Rig rig;
  rig.selectBoth = false;
  // The panel needs a shown window here because the edit starts with a real mouse click on the
  // field, unlike the other tests, which set the text directly.
  QWidget window;
  rig.shownPanel(window);
  ValueEditor* opacity = rig.editor("Opacity");
  ASSERT_NE(opacity, nullptr);
  CueValueController* mine = rig.layer->getController(1);
  Snap(mine, 100);
  // Snap went past the editor, so the editor is told the value by hand. Without this the text
  // saved in shown would not belong to the controller's 100, and the comparison after a discarded
  // entry would prove little.
  opacity->model().showValue(100);
  VNumericTextField* field = opacity->numericField();
  // Select-all before typing makes the keys replace the old text. Otherwise "abc" would be added
  // to the number already there and the test would check a different string.
  auto type = [&](const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  };
  const QString shown = field->text();
  // "5x" and "x5" make sure that a number is not picked out of mixed text. "500" reads well but is
  // more than 100 percent, so it stands for the range check.
  for (const char* bad : {"abc", "5x", "x5", "500"}) {
    SCOPED_TRACE(bad);
    type(bad);
    EXPECT_EQ(mine->CurrentValue(), 100);
    EXPECT_TRUE(rig.undoNames.empty());
    EXPECT_EQ(field->text(), shown) << "the typed text is discarded";
    EXPECT_FALSE(field->isEditing());
  }
  // This comes after four discarded entries. The single undo step counted below shows both that
  // the field still works and that none of the four left a step behind.
  type("+5");
  EXPECT_EQ(mine->CurrentValue(), 105);
  EXPECT_EQ(rig.undoNames.size(), 1u);
  EXPECT_TRUE(rig.bracketsClosed());
}

// Follows the modifier keys of the two bump buttons on a 16-bit value. Qt reports the Command key
// of macOS as ControlModifier, hence that name next to messages that speak of Command.
TEST_F(PanelEditing, BumpsAddThroughTheFieldClamped) {
  Rig rig;
  ValueEditor* rotate = rig.editor("X Rotate");
  ASSERT_NE(rotate, nullptr);
  ASSERT_NE(rotate->bumpRight(), nullptr);
  CueValueController* c = rig.layer->getController(2);
  Snap(c, 1000);
  QTest::mouseClick(rotate->bumpRight(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(c->CurrentValue(), 1300) << "Shift+Command steps 300";
  EXPECT_EQ(rig.undoNames.back(), "Manual Change 'X Rotate' increment");
  // Starts from the 1300 of the click before, so 1300 - 30 gives 1270. The bumps work from the
  // controller's present value and not from the one set at the beginning.
  QTest::mouseClick(rotate->bumpLeft(), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(c->CurrentValue(), 1270) << "Command steps 30";
  Snap(c, 65500);
  // 65500 + 300 would be 65800, which does not fit in 16 bits. The result has to stop at 65535; a
  // wrapped sum would come out as 264.
  QTest::mouseClick(rotate->bumpRight(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(c->CurrentValue(), 65535) << "held to the field's range";
  EXPECT_TRUE(rig.bracketsClosed());
}

// Takes the editors that are not a single number through their edits. One parameter holds the
// library in its high byte and the file in its low byte, a pop-up stands for yes and no, and a
// control with an unknown tag must end in a log line instead of an edit.
TEST_F(PanelEditing, LibraryFilePairsYesNoAndUnknownTags) {
  logtest::FloodFilterOff flood;
  Rig rig;
  ValueEditor* library = rig.editor("Library");
  ASSERT_NE(library, nullptr);
  ASSERT_NE(library->libraryField(), nullptr);
  ASSERT_NE(library->fileField(), nullptr);
  library->libraryField()->setText("2");
  library->fileField()->setText("7");
  // Return is pressed in the library field first, so just the high byte is checked after it. The
  // whole pair, 2 * 256 + 7 = 519, is checked once the file field has been committed as well.
  QTest::keyClick(library->libraryField(), Qt::Key_Return);
  EXPECT_EQ(rig.layer->getController(10)->CurrentValue() >> 8, 2) << "the library byte";
  QTest::keyClick(library->fileField(), Qt::Key_Return);
  EXPECT_EQ(rig.layer->getController(10)->CurrentValue(), 2 * 256 + 7);
  EXPECT_EQ(rig.layer->getController(10)->lastRecallMode, 0x4006u) << "the pair goes out in mode 0x4006";
  EXPECT_EQ(rig.undoNames.back(), "Manual Change 'File'");

  ValueEditor* loop = rig.editor("Loop");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->popUp(), nullptr);
  // In Qt, choosing an index from code does not count as the user activating an item. The test
  // therefore calls actionProc itself, with the pop-up as the sender.
  loop->popUp()->setCurrentIndex(1);
  loop->actionProc(loop->popUp());
  EXPECT_EQ(rig.layer->getController(4)->CurrentValue(), 1);
  loop->popUp()->setCurrentIndex(0);
  loop->actionProc(loop->popUp());
  EXPECT_EQ(rig.layer->getController(4)->CurrentValue(), 0);

  QWidget stray;
  // actionProc tells its senders apart by the "tag" property. No control of the editor uses 99, so
  // the call falls through to the branch that logs the tag.
  stray.setProperty("tag", 99);
  std::string log;
  {
    logtest::CaptureStdout out;
    loop->actionProc(&stray);
    log = out.take();
  }
  EXPECT_NE(log.find("actionProc 99"), std::string::npos) << log;
  EXPECT_TRUE(rig.bracketsClosed());
}

// The button lies on a tab's page inside the panel, so one press can be noticed at more than one
// level of the view tree. The count shows that the scenes are captured once for a click, and again
// for the next click.
TEST_F(PanelEditing, AClickOnAControlOfATabCapturesTheScenesToEdit) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  int captures = 0;
  EditPanelEditHooks([&](PanelEditHooks& h) { h.captureScenesToBeEdited = [&](bool) { ++captures; }; });
  QPushButton* setIn = nullptr;
  // The in and out buttons share a parent and are told apart by their tag; 143 is the one that
  // sets the in frame.
  for (auto* b : panel->setInOutFrameButtonParent()->findChildren<QPushButton*>())
    if (b->property("tag").toInt() == 143) setIn = b;
  ASSERT_NE(setIn, nullptr);
  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  ASSERT_NE(media, nullptr);
  // The page has to be the current one, since the button is clicked with the mouse and cannot be
  // reached on a page behind another.
  panel->tabView()->setCurrentWidget(media->scrollView());
  QTest::mouseClick(setIn, Qt::LeftButton);
  EXPECT_EQ(captures, 1) << "the page's control: once";
  QTest::mouseClick(setIn, Qt::LeftButton);
  EXPECT_EQ(captures, 2) << "each click";
  window.hide();
}

// prepareSceneEdits is the guard asked before an edit. When it answers false, neither the
// controller nor the undo list may change, whether the edit comes from the text field or from the
// slider.
TEST_F(PanelEditing, RefusedEditsAreDropped) {
  Rig rig;
  int counter = 17;
  EditPanelEditHooks([&](PanelEditHooks& h) {
    h.prepareSceneEdits = [](bool) { return false; };
    // The editor passes this number through unchanged. 17 is an arbitrary value that could not
    // come from a count starting at zero.
    h.abortEditingIncrement = [&] { return counter; };
  });
  ValueEditor* opacity = rig.editor("Opacity");
  Snap(rig.layer->getController(1), 50);
  opacity->numericField()->setText("90");
  QTest::keyClick(opacity->numericField(), Qt::Key_Return);
  EXPECT_EQ(rig.layer->getController(1)->CurrentValue(), 50);
  EXPECT_EQ(opacity->abortEditingIncrement(), 17) << "the slider's tracking ends on the scene list's count";
  EXPECT_TRUE(rig.undoNames.empty());
  // A slider move after the refusal changes nothing either.
  opacity->slider()->setValue(200);
  EXPECT_EQ(rig.layer->getController(1)->CurrentValue(), 50);
}

// Code 255 is the shortest time and sits between 0 and code 1, so the order of the steps is 0,
// 255, 1, 2 and not the numeric one. The test walks up three steps and down four, the last of them
// at the lower end.
TEST_F(PanelEditing, TimingChannelWalksFadeCodes) {
  Rig rig;
  ValueEditor* fade = rig.editor("Fade Time");
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->timeField(), nullptr);
  auto time = [&] { return fade->model().fadeTimeToStore.time; };
  // A timing channel keeps its shortest time (code 255) as 0.01 s.
  const double shortest = 0.01;
  fade->bumpDelta(1, true);
  EXPECT_NEAR(time(), shortest, 1e-6) << "0 up: code 255";
  fade->bumpDelta(1, true);
  // The tolerance is half of a hundredth of a second. The stored time went through the field,
  // which shows hundredths, so it can differ by that much from the exact time of the code.
  EXPECT_NEAR(time(), FadeCodeToSeconds(1), 0.005);
  fade->bumpDelta(1, true);
  EXPECT_NEAR(time(), FadeCodeToSeconds(2), 0.005) << "as the field shows it";
  fade->bumpDelta(-1, true);
  fade->bumpDelta(-1, true);
  EXPECT_NEAR(time(), shortest, 1e-6) << "down from 1: code 255";
  fade->bumpDelta(-1, true);
  EXPECT_FLOAT_EQ(time(), 0) << "down from 255";
  fade->bumpDelta(-1, true);
  EXPECT_FLOAT_EQ(time(), 0) << "0 stays";
  // Three bumps up and four down make seven. The last one counts too, although the time was
  // already 0 and did not change.
  EXPECT_EQ(rig.undoNames.size(), 7u) << "each bump is one edit of the time field";
  EXPECT_TRUE(rig.bracketsClosed());
}

// Goes through the clear button's three modes, which depend on the keys held. Shift and no key
// both end at the home value here, while Command leaves the value and removes its timing.
TEST_F(PanelEditing, ClearModes) {
  Rig rig;
  ValueEditor* opacity = rig.editor("Opacity");
  CueValueController* mine = rig.layer->getController(1);
  CueValueController* other = rig.layer2->getController(1);
  // The value gets a timing that is not zero, so that a later clear has something to remove. The
  // same line is repeated before the Command click because the first clear has already reset the
  // controller.
  mine->SetValue(kPbSnap, 200, FadeTiming{0, 3, 1});
  Snap(other, 150);
  // Both keys are held, and Shift decides: the value goes home. With Command alone, as in the next
  // click, 200 stays.
  QTest::mouseClick(opacity->clearButton(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(mine->CurrentValue(), static_cast<int>(mine->defaultValue)) << "Shift: the home value";
  EXPECT_EQ(other->CurrentValue(), static_cast<int>(other->defaultValue));
  EXPECT_EQ(rig.undoNames.back(), "Manual Change 'Opacity' clear");

  mine->SetValue(kPbSnap, 200, FadeTiming{0, 3, 1});
  QTest::mouseClick(opacity->clearButton(), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(mine->CurrentValue(), 200) << "Command: timing only";
  EXPECT_EQ(mine->LiveFadeTiming().time, 0);
  EXPECT_EQ(mine->LiveFadeTiming().delay, 0);

  Snap(mine, 200);
  Snap(other, 150);
  QTest::mouseClick(opacity->clearButton(), Qt::LeftButton);
  EXPECT_EQ(mine->CurrentValue(), static_cast<int>(mine->defaultValue)) << "plain: the parameter is cleared";
  EXPECT_EQ(other->CurrentValue(), static_cast<int>(other->defaultValue)) << "on every selected cell";
  EXPECT_EQ(FieldTextFloatValue(opacity->model().currentValue), mine->CurrentValue());
  EXPECT_TRUE(rig.bracketsClosed());
}

// Marking a parameter for update needs a selected scene, and it needs auto apply to be off. The
// test meets the conditions one after the other and reads the warning that belongs to the one
// still missing.
TEST_F(PanelEditing, CommandClickMarksForUpdate) {
  Rig rig;
  ValueEditor* opacity = rig.editor("Opacity");
  for (auto* cell : {rig.layer.get(), rig.layer2.get()}) cell->getController(1)->BeginEdit();
  EXPECT_FALSE(opacity->processCommandClick());
  EXPECT_EQ(rig.status.back(), "Warning: Select a scene before selecting a parameter for update");
  rig.selectedScene = std::make_shared<DScene>();
  // No hook for auto apply is installed yet, and the panel takes that as switched on. This is why
  // the second attempt fails although a scene is selected by now.
  EXPECT_FALSE(opacity->processCommandClick());
  EXPECT_EQ(rig.status.back(),
            "Warning: 'auto apply edits' is enabled.  Selecting a parameter for update has no effect.");
  EditPanelEditHooks([](PanelEditHooks& h) { h.isAutoApplyingEdits = [] { return false; }; });
  EXPECT_TRUE(opacity->processCommandClick());
  // 63 is 1 + 2 + 4 + 8 + 16 + 32, the six low bits all set. One click sets them on both selected
  // cells.
  EXPECT_EQ(rig.layer->preEditFlagsForControlIdent(1), 63);
  EXPECT_EQ(rig.layer2->preEditFlagsForControlIdent(1), 63);
  EXPECT_EQ(rig.undoNames.back(), "Manual Change 'Opacity' toggle select for update");
  EXPECT_TRUE(opacity->processCommandClick());
  EXPECT_EQ(rig.layer->preEditFlagsForControlIdent(1), 0) << "marked anywhere: unmarked everywhere";
  EXPECT_EQ(rig.layer2->preEditFlagsForControlIdent(1), 0);
  EXPECT_TRUE(rig.bracketsClosed());
}

// The second argument of doCommand is the key: 3 is Tab, 2 is Shift-Tab and 4 is Escape. The test
// moves within one editor that has two fields, and then from the end of the panel's key loop back
// to its start.
TEST_F(PanelEditing, KeyboardMovesBetweenFields) {
  Rig rig;
  FixtureController* panel = rig.panel();
  ValueEditor* library = rig.editor("Library");
  ASSERT_NE(library, nullptr);
  int focusEnded = 0;
  // The observer is removed when watch goes out of scope. That matters because the handler counts
  // into a local variable and the notification center outlives the test.
  ScopedObserver watch(NotificationCenter::defaultCenter(),
                       NotificationCenter::defaultCenter().addObserver(
                           "kValueEditorKeyboardFocus", [&](const Notification&) { ++focusEnded; }));
  library->libraryField()->setIsEditing(true);
  EXPECT_TRUE(library->doCommand(library->libraryField(), 3));
  EXPECT_TRUE(library->fileField()->isEditing()) << "Tab from the library field: the file field";
  EXPECT_TRUE(library->doCommand(library->fileField(), 2));
  EXPECT_TRUE(library->libraryField()->isEditing()) << "Shift-Tab back";
  // Escape abandons the edit.
  EXPECT_TRUE(library->doCommand(library->libraryField(), 4));
  EXPECT_FALSE(library->libraryField()->isEditing());

  // Tab from the last editor of the loop wraps to the first with a field.
  const std::vector<ValueEditor*> loop = panel->calculateKeyViewLoopForView(rig.editor("Opacity"));
  ASSERT_GE(loop.size(), 2u);
  ValueEditor* last = nullptr;
  // getEditField(3) gives the field that Tab would enter, or null for an editor without one. Such
  // editors are passed over, so last and first are the outermost editors that can really take the
  // focus.
  for (ValueEditor* e : loop)
    if (e->getEditField(3)) last = e;
  ValueEditor* first = nullptr;
  for (ValueEditor* e : loop)
    if (e->getEditField(3) && !first) first = e;
  // The two must differ, or a wrap from last to first would look the same as a field that just
  // kept its focus.
  ASSERT_TRUE(last && first && last != first);
  VEditableTextField* from = last->getEditField(3);
  from->setIsEditing(true);
  EXPECT_TRUE(last->doCommand(from, 3));
  EXPECT_TRUE(first->getEditField(3)->isEditing());
  // Ending an edit of a parameter posts the keyboard-focus notification.
  const int before = focusEnded;
  rig.editor("Opacity")->keyFocusEnding();
  EXPECT_EQ(focusEnded, before + 1);
}

// The panel's status has two sources: bits taken over from the fixture, and the non-home bit
// worked out from its own members. The test first brings the members home to get a clean start,
// then raises Opacity and watches on which ticks the panel notices.
TEST_F(PanelEditing, PanelRefreshMergesAndWaits) {
  Rig rig;
  FixtureController* panel = rig.panel();
  // In the holder, which is never shown: no refresh.
  Snap(rig.layer->getController(1), 200);
  panel->updateValues(0);
  // Opacity is at 200, so a refresh would have set the non-home bit. A status of 0 shows that the
  // refresh did not run at all.
  EXPECT_EQ(panel->valueStatus(), 0u);
  QWidget window;
  rig.shownPanel(window);
  rig.layer->setValueStatus(kStatusTempHide);
  rig.layer->setValueStatusBits(kStatusNonHomeVal);  // the fixture's own value bit is not the panel's
  Snap(rig.layer->getController(1), 0);
  for (const char* t : {"X Rotate", "Fade Time", "Loop", "Red", "Green", "Blue", "Library", "In Frame",
                        "Out Frame"}) {
    // Members without a controller are skipped. The others are put at their own defaults, because
    // a single member away from home would set the bit that the next check expects to be clear.
    if (ValueEditor* e = rig.editor(t); e && e->cueValueController())
      Snap(e->cueValueController(), e->cueValueController()->defaultValue);
  }
  // The argument is a tick count, and the panel refreshes when it is a multiple of eight. That is
  // why the test uses 8, 16 and 24 for ticks that may refresh and 7 for one that may not.
  rig.layer->updateDisplay(8);
  EXPECT_TRUE(panel->valueStatus() & kStatusTempHide);
  EXPECT_FALSE(panel->valueStatus() & kStatusNonHomeVal) << "every member at home";
  Snap(rig.layer->getController(1), 200);
  rig.layer->updateDisplay(7);
  EXPECT_FALSE(panel->valueStatus() & kStatusNonHomeVal) << "only every eighth tick";
  // While a control is tracked (an open pop-up here): no refresh.
  QMenu popup;
  popup.addAction("item");
  popup.popup(QPoint(0, 0));
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  // 16 is a tick that would refresh, so the open pop-up is the one reason left for the status to
  // stay. The change is not lost: tick 24, after the pop-up has closed, finds Opacity still at
  // 200.
  rig.layer->updateDisplay(16);
  EXPECT_FALSE(panel->valueStatus() & kStatusNonHomeVal);
  popup.close();
  rig.layer->updateDisplay(24);
  EXPECT_TRUE(panel->valueStatus() & kStatusNonHomeVal);
  window.hide();
}

// A window with an info bar.
struct InfoBarWindow : QWidget, ToolTipWindowProtocol {
  // Empty until a text has been set for the first time, which lets a test tell "nothing shown yet"
  // from an empty text.
  std::optional<QString> text;
  int shown = 0;
  void setToolTipInfo(const std::optional<QString>& t, const ColorRef&) override {
    text = t;
    ++shown;
  }
  // Gives back the last text and leaves the colour behind the pointer untouched, since the tests
  // look at the text alone.
  std::optional<QString> toolTipInfo(ColorRef*) const override { return text; }
};

TEST_F(PanelEditing, TheRefreshKeepsTheHoveredFieldsHelpTextInTheInfoBar) {
  Rig rig;
  InfoBarWindow window;
  FixtureController* panel = rig.shownPanel(window);
  ValueEditor* opacity = rig.editor("Opacity");
  VNumericTextField* field = opacity->numericField();
  ASSERT_NE(field, nullptr);
  // Stands in for the pointer resting on the field. The text is then changed without any mouse
  // movement, so a new text in the bar can come just from the refresh.
  panel->getFixtureControllerView()->setHoverView(field);
  field->setInfobarToolTip("Opacity 40%");
  rig.layer->updateDisplay(8);
  ASSERT_TRUE(window.text);
  // The comparison covers the beginning of the text because the panel may add something of its own
  // after the field's text.
  EXPECT_TRUE(window.text->startsWith("Opacity 40%")) << window.text->toStdString();
  field->setInfobarToolTip("Opacity 41%");
  rig.layer->updateDisplay(16);
  EXPECT_TRUE(window.text->startsWith("Opacity 41%")) << "each refresh";
  window.hide();
}

// Three controls of the panel as a whole, and each reaches a different place: the clear button
// writes to the members' controllers, the fade sliders report to the scene list, and the set-in
// button writes the playhead position into the In Frame value.
TEST_F(PanelEditing, PanelClearFadeSlidersAndSetInFrame) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  std::vector<std::tuple<int, bool, bool>> fades;
  int retakes = 0;
  EditPanelEditHooks([&](PanelEditHooks& h) {
    // out tells the two sliders apart: false for fade in and true for fade out. The code arrives
    // unchanged, and the time in seconds is worked out for the title alone.
    h.setFadeTime = [&](int code, bool out, bool preview) { fades.emplace_back(code, out, preview); };
    h.setNeedsToRetakeProgram = [&] { ++retakes; };
  });
  // The panel's clear with Shift: home values on every member.
  CueValueController* opacity = rig.layer->getController(1);
  Snap(opacity, 222);
  QTest::mouseClick(panel->clearButton(), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(opacity->CurrentValue(), static_cast<int>(opacity->defaultValue));
  EXPECT_EQ(rig.appPrepares, rig.appApplies);

  // Fade sliders: the code goes to the scene list and the title shows it.
  ASSERT_NE(panel->fadeInSlider(), nullptr);
  panel->fadeInSlider()->setValue(20);
  ASSERT_FALSE(fades.empty());
  EXPECT_EQ(fades.back(), std::make_tuple(20, false, false));
  EXPECT_EQ(rig.undoNames.back(), "Edit Fade In Time");
  ASSERT_TRUE(panel->fadeInSlider()->cell().customTitle);
  EXPECT_EQ(panel->fadeInSlider()->cell().customTitle->string(),
            StringWithFormat("%0.2fs", static_cast<double>(FadeCodeToSeconds(20))));
  panel->fadeOutSlider()->setValue(7);
  EXPECT_EQ(fades.back(), std::make_tuple(7, true, false));

  // Set in frame: nothing before a valid layer progress.
  CueValueController* in = rig.layer->getController(12);
  Snap(in, 5);
  QPushButton* setIn = nullptr;
  for (auto* b : panel->setInOutFrameButtonParent()->findChildren<QPushButton*>())
    if (b->property("tag").toInt() == 143) setIn = b;
  ASSERT_NE(setIn, nullptr);
  // click() works on a button whose page is not in front, so no tab has to be selected as it is
  // for a mouse click. Without a valid progress the playhead position is -1, and the in frame
  // keeps its 5.
  setIn->click();
  EXPECT_EQ(in->CurrentValue(), 5);
  EXPECT_EQ(panel->playheadDmx(), -1);
  ValuePanelServices services;
  // These two functions use simple arithmetic so that the result can be followed by hand. 1024 *
  // 25 / 256 gives frame 100, and 100 * 10 gives the value 1000.
  services.framesFromStatusTime = [](int64_t t, float fps) { return static_cast<int32_t>(t * fps / 256); };
  services.playheadToDmx16 = [](int64_t frame, const LayerProgress&) { return static_cast<uint16_t>(frame * 10); };
  SetValuePanelServices(services);
  LayerProgress p{};
  p.validProgTimes = 1;
  p.fileFPS_float = 25;
  p.playHead = 256 * 4;  // 4 s: frame 100
  rig.layer->updateLayerProgress(p);
  EXPECT_EQ(panel->playheadDmx(), 1000);
  setIn->click();
  EXPECT_EQ(in->CurrentValue(), 1000);
  // The earlier click, which had no playhead to use, did not ask for a retake. The count of 1
  // therefore belongs to the second click.
  EXPECT_EQ(retakes, 1) << "not the preview fixture: the programme is taken again";
  // The services are process-wide, so they are put back to empty before the next test runs.
  SetValuePanelServices({});
  window.hide();
}

// The layer as the programme deck: an edit folds into the scene on the
// programme, and an in/out-frame edit asks for the programme to be taken
// again; as the preview deck neither.
TEST_F(PanelEditing, ProgrammeEditsFoldIntoTheProgrammeScene) {
  Rig rig;
  std::vector<Value> folded;
  int retakes = 0;
  bool programme = true;
  EditPanelEditHooks([&](PanelEditHooks& h) {
    // The two deck hooks read one flag, so switching programme swaps both at once and the same
    // layer becomes the preview deck without new hooks.
    h.programFixture = [&]() -> FixtureCell* { return programme ? rig.layer.get() : rig.layer2.get(); };
    h.previewFixture = [&]() -> FixtureCell* { return programme ? rig.layer2.get() : rig.layer.get(); };
    h.applyEditToProgramScene = [&](const Value& d) { folded.push_back(d); };
    h.setNeedsToRetakeProgram = [&] { ++retakes; };
  });
  ValueEditor* opacity = rig.editor("Opacity");
  opacity->numericField()->setText("50");
  QTest::keyClick(opacity->numericField(), Qt::Key_Return);
  // The edit went to both selected cells but is folded in once, for the programme deck's cell.
  ASSERT_EQ(folded.size(), 1u);
  // This refers into folded, which can move its elements when it grows. It is read before the next
  // edit and not after it.
  const Value& d = folded.back();
  EXPECT_TRUE(d.contains("SingleCueData"));
  EXPECT_EQ(d["ZvDragDataType"].intValue(), 1);
  // The record names both decks: FixID is the programme cell that was edited, while Source and the
  // index list point to the preview cell.
  EXPECT_EQ(d["FixID"].intValue(), rig.layer->zvFixId());
  EXPECT_EQ(d["Source"].stringValue(), "Foo Layer 2") << "the preview deck's cell";
  ASSERT_TRUE(d["dragSourceFixtureIndexes"].isArray());
  EXPECT_EQ(d["dragSourceFixtureIndexes"][0].intValue(), rig.layer2->sibling());
  EXPECT_EQ(retakes, 0);
  ValueEditor* in = rig.editor("In Frame");
  in->numericField()->setText("300");
  QTest::keyClick(in->numericField(), Qt::Key_Return);
  EXPECT_EQ(retakes, 1) << "an in-frame edit on the programme";

  programme = false;
  // Taken here because the in-frame edit on the programme may have added a scene of its own. From
  // now on the number must not change.
  const size_t before = folded.size();
  in->numericField()->setText("400");
  QTest::keyClick(in->numericField(), Qt::Key_Return);
  EXPECT_EQ(folded.size(), before);
  EXPECT_EQ(retakes, 1);
  EXPECT_TRUE(rig.bracketsClosed());
}

// What is dragged depends on where the drag starts: one fade slider gives its time alone, a tab
// header gives both times and the values of its editors, and empty space gives the values of the
// whole panel.
TEST_F(PanelEditing, DragsOfTheFadeRowAndTheMediaTab) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  std::vector<Data> drags;
  EditCueModelHooks([&](CueModelHooks& h) {
    // Takes the place of the platform's drag, which would wait for the mouse. It keeps the packed
    // data and checks that a picture came with it.
    h.startCueDrag = [&](FixtureCell&, const Data& d, const RgbaImage& image, double, double) {
      EXPECT_GT(image.width, 0);
      drags.push_back(d);
    };
  });
  ASSERT_NE(panel->fadeInSlider(), nullptr);
  // With its signals blocked the slider moves without sending a fade edit. The drag reads the
  // slider's position, so 12 still ends up in the record.
  panel->fadeInSlider()->blockSignals(true);
  panel->fadeInSlider()->setValue(12);
  panel->fadeOutSlider()->setValue(30);
  panel->fadeInSlider()->blockSignals(false);
  QWidget* row = panel->fadeInSlider()->parentWidget();
  const QPoint left = panel->fadeInSlider()->geometry().center();
  std::optional<Value> d = panel->dragFromView(row, left.x(), left.y());
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["FadeInTime"].intValue(), 12);
  EXPECT_FALSE(d->contains("FadeOutTime"));
  EXPECT_FALSE(d->contains("SingleCueData"));
  EXPECT_EQ((*d)["CueDescription"].stringValue(), "Fade In");
  EXPECT_EQ((*d)["ZvDragDataType"].intValue(), 30);
  ASSERT_EQ(drags.size(), 1u) << "the cell started the drag";
  // Unpacks what was handed to the drag, so the check covers the packed form that a receiver gets
  // and not just the value returned by dragFromView.
  std::optional<Value> onBoard = FixtureCell::cueDragFromPasteboard(drags.back());
  ASSERT_TRUE(onBoard);
  EXPECT_EQ((*onBoard)["Title"].stringValue(), "Fade In");

  // The Media tab: both times and its editors' values.
  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  ASSERT_NE(media, nullptr);
  FixtureTabView* tabs = panel->tabView();
  const int index = tabs->indexOf(media->scrollView());
  ASSERT_GE(index, 0);
  // tabRect is in the tab bar's coordinates while dragFromView expects those of the view it is
  // given, hence the mapping.
  const QPoint header = tabs->tabBar()->mapTo(tabs, tabs->tabBar()->tabRect(index).center());
  d = panel->dragFromView(tabs, header.x(), header.y());
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["FadeInTime"].intValue(), 12);
  EXPECT_EQ((*d)["FadeOutTime"].intValue(), 30);
  EXPECT_TRUE(d->contains("SingleCueData"));

  // The whole panel from empty space: a drag too, with the fixture's name
  // as its picture.
  const size_t before = drags.size();
  // The point must hit no editor, group or tab. It depends on the panel's layout and has to move
  // if something is placed there.
  d = panel->dragFromView(panel->getFixtureControllerView(), 1, 355);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->contains("SingleCueData"));
  EXPECT_EQ(drags.size(), before + 1);
  window.hide();
}

// The dragged values never outgrow the record's 16-bit length: an editor
// whose value would not fit is left out and logged.
TEST_F(PanelEditing, ValuesThatWouldOverflowTheDraggedRecordAreLeftOut) {
  logtest::FloodFilterOff flood;
  Rig rig;
  ValueEditor* opacity = rig.editor("Opacity");
  ASSERT_NE(opacity, nullptr);
  uint8_t one[kCuePackBufferBytes];
  // One packed Opacity takes n bytes. Using the same editor many times gives values of equal size,
  // so the number that fits can be calculated exactly.
  const size_t n = opacity->cueValueController()->PackCueValue(one, sizeof one, 0);
  ASSERT_GT(n, 0u);
  // Header and terminator take their share of the record first, and the division rounds down.
  // Three more editors than fit are passed, so three have to be left out.
  const size_t fit = (kMaxCueRecordBytes - kCueHeaderBytes - kCueTerminatorBytes) / n;
  const std::vector<ValueEditor*> editors(fit + 3, opacity);
  std::shared_ptr<ZvCueData> data;
  std::string log;
  {
    // Three identical lines have to be counted, which is why the log's flood filter is switched
    // off for this test.
    logtest::CaptureStdout out;
    data = rig.panel()->getCueStoreData(0, editors, nullptr);
    log = out.take();
  }
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length(), kCueHeaderBytes + fit * n + kCueTerminatorBytes);
  ASSERT_GE(data->length(), 2u);
  // The length is stored low byte first. A length of 1000, for example, is the bytes 232 and 3,
  // because 3 * 256 + 232 is 1000. It covers the whole record, header and terminator included.
  EXPECT_EQ(data->bytes()[0] | data->bytes()[1] << 8, static_cast<int>(data->length())) << "the length word";
  const std::string line = "ERROR: 'Opacity' left out of the dragged values: the record is full\n";
  size_t logged = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++logged;
  EXPECT_EQ(logged, 3u) << log.substr(0, 400);
}

// Covers the playhead strip and the layer menu. The strip accepts a progress record just while its
// clip is the one named by the Library value, and the menu finds its actions by their titles.
TEST_F(PanelEditing, LayerStripAndMenu) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  FixtureControllerView* root = panel->getFixtureControllerView();
  EXPECT_EQ(root->playheadRect(), (Rect2D{static_cast<double>(LayoutMetrics().editorInset), 159, 274, 10}));
  ASSERT_NE(root->inFrameForLayer(), nullptr);

  // A still image: the note replaces the In Frame editor's controls.
  rig.layer->sceneSelected(nullptr, false, true);
  // The third argument of sceneSelected says that the scene is a still image. isVisibleTo asks
  // whether the note would show within its editor, so it does not matter whether the Media tab is
  // in front.
  ASSERT_NE(root->stillImageLabel(), nullptr);
  EXPECT_TRUE(root->stillImageLabel()->isVisibleTo(root->inFrameForLayer()));
  auto* note = dynamic_cast<HudTextField*>(root->stillImageLabel());
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text().toStdString(), "Still Image.   Out Frame is clip length.");
  rig.layer->sceneSelected(nullptr, false, false);
  EXPECT_FALSE(root->stillImageLabel()->isVisibleTo(root->inFrameForLayer()));

  // Progress of another clip than the Library value: an invalid record.
  Snap(rig.layer->getController(10), 513);
  LayerProgress p{};
  p.validProgTimes = 1;
  p.media = 513;
  p.fileFPS = 25 * 256;
  p.fileFPS_float = 25;
  p.inPoint = 10;
  p.outPoint = 90;
  p.opacity = 255;
  std::strcpy(p.texname, "clip.mov");
  rig.layer->layerProg = p;
  root->viewWillDrawCore();
  EXPECT_TRUE(root->stripState().validProgTimes);
  EXPECT_EQ(root->stripState().outFrameStatus, 90u);
  EXPECT_EQ(root->libFileString(), "clip.mov");
  // The Library value is still 513, so the record now tells of a different clip. The strip drops
  // it and reports an out frame of 0 instead of the 90 in the record.
  rig.layer->layerProg.media = 700;
  root->viewWillDrawCore();
  EXPECT_FALSE(root->stripState().validProgTimes);
  EXPECT_EQ(root->stripState().outFrameStatus, 0u);

  // The menu: Full sets Opacity on a layer; Edit selects a tab.
  Snap(rig.layer->getController(1), 0);
  panel->layerMenuAction("Full Intensity or Opacity");
  EXPECT_EQ(rig.layer->getController(1)->CurrentValue(), 255);
  panel->layerMenuAction("Out Intensity or Opacity");
  EXPECT_EQ(rig.layer->getController(1)->CurrentValue(), 0);
  EXPECT_TRUE(panel->layerMenuAction("Edit Media"));
  ASSERT_NE(panel->tabView(), nullptr);
  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  EXPECT_EQ(panel->tabView()->currentWidget(), media->scrollView());
  // The text after "Edit " is looked up among the tabs. If there is none with that title the
  // action reports false.
  EXPECT_FALSE(panel->layerMenuAction("Edit Nothing Here"));
  window.hide();
}

TEST_F(PanelEditing, TabsSelectOnReleaseOverThePressedTab) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  FixtureTabView* tabs = panel->tabView();
  ASSERT_NE(tabs, nullptr);
  ASSERT_GE(tabs->count(), 2) << "the profile has the Media and Extra tabs";
  const int start = tabs->currentIndex();
  // The tab selected at the start is not taken for granted; the test uses whichever of the first
  // two is not in front, so that a change can be seen.
  const int other = start == 0 ? 1 : 0;
  const QPoint on = tabs->tabBar()->tabRect(other).center();
  // A release without its press changes nothing.
  QTest::mouseRelease(tabs->tabBar(), Qt::LeftButton, {}, on);
  EXPECT_EQ(tabs->currentIndex(), start);
  // Nor does a command-release over an editor without a press: no mark.
  rig.selectedScene = std::make_shared<DScene>();
  // With a selected scene and auto apply off, a command click would be allowed to mark the
  // parameter. The missing press is then the one thing left that can prevent it.
  EditPanelEditHooks([](PanelEditHooks& h) { h.isAutoApplyingEdits = [] { return false; }; });
  ValueEditor* opacity = rig.editor("Opacity");
  FixtureControllerView* root = panel->getFixtureControllerView();
  const auto marks = rig.layer->preEditFlagsForControlIdent(1);
  const size_t undoSteps = rig.undoNames.size();
  QTest::mouseRelease(root, Qt::LeftButton, Qt::ControlModifier, opacity->mapTo(root, QPoint(3, 3)));
  EXPECT_EQ(rig.layer->preEditFlagsForControlIdent(1), marks);
  EXPECT_EQ(rig.undoNames.size(), undoSteps);
  QTest::mousePress(tabs->tabBar(), Qt::LeftButton, {}, on);
  EXPECT_EQ(tabs->currentIndex(), start) << "not on the press";
  QTest::mouseRelease(tabs->tabBar(), Qt::LeftButton, {}, on);
  EXPECT_EQ(tabs->currentIndex(), other);
  window.hide();
}

// The group turns three half-range values into one colour and back, and its title colour tells how
// many of them are passed through. The second half deals with the underscores in a tab's label,
// which hold room for the status picture.
TEST_F(PanelEditing, ColorGroupAndTabLabels) {
  Rig rig;
  FixtureController* panel = rig.panel();
  ValueGroup* color = nullptr;
  for (ValueGroup* g : panel->getFixtureControllerView()->findChildren<ValueGroup*>())
    if (g->rawTitle() == "Color") color = g;
  ASSERT_NE(color, nullptr);
  ASSERT_NE(color->colorWell(), nullptr);
  Snap(rig.layer->getController(20), 127);
  Snap(rig.layer->getController(21), 0);
  Snap(rig.layer->getController(22), 200);
  color->update(DSelection{});
  // 127 is the top of the half range and is shown as 255. 200 lies above that range and is held to
  // 255 as well, and 0 stays 0.
  EXPECT_EQ(color->shownColor(), (RGB8{255, 0, 255})) << "half-range components shown full";
  color->setPickedColorForTesting(Color::colorWithCalibratedRed(1, 0, 0, 1));
  EXPECT_EQ(rig.layer->getController(20)->CurrentValue(), 127) << "full red sends 127";
  EXPECT_EQ(rig.layer->getController(21)->CurrentValue(), 0);

  // Passthrough colours of the title: all three, one of three, disabled.
  color->valueCommand(0);
  // The flag is written directly, so the controller is marked as changed by hand for the group's
  // next update to take notice.
  auto passthrough = [&](int id, bool on) {
    CueValueController* c = rig.layer->getController(id);
    c->passthroughEnabled = on;  // as ApplyPassthrough does with an output
    c->MarkDisplayChanged();
  };
  auto titleColour = [&] { return color->label()->palette().color(QPalette::Text); };
  for (int id : {20, 21, 22}) passthrough(id, true);
  color->update(DSelection{});
  EXPECT_TRUE(color->valueStatus() & kStatusPassthroughAll);
  EXPECT_EQ(titleColour(), ToQColor(Color::brownPassthroughArtnetAllColor()));
  // Red, ident 20, stays on. One of three is enough for the "any" status and its colour, and the
  // "all" status goes away.
  for (int id : {21, 22}) passthrough(id, false);
  color->update(DSelection{});
  EXPECT_FALSE(color->valueStatus() & kStatusPassthroughAll);
  EXPECT_TRUE(color->valueStatus() & kStatusPassthroughAny);
  EXPECT_EQ(titleColour(), ToQColor(Color::brownPassthroughArtnetAnyColor()));
  // Command 1 switches the passthrough off again for the members. The red that was still on is
  // cleared by it, and the title returns to its normal colour.
  color->valueCommand(1);
  color->update(DSelection{});
  EXPECT_FALSE(color->valueStatus() & (kStatusPassthroughAll | kStatusPassthroughAny));
  EXPECT_EQ(titleColour(), ToQColor(Color::defaultTextColor()));

  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->tabLabel(), "Media____");
  {
    // A panel built a moment ago, before its first refresh, already draws
    // its tabs' titles without the room kept for the status picture.
    Rig fresh;
    // This inner rig takes over the process-wide hooks and empties them when the block ends. The
    // outer panel is therefore not edited any more after it, just updated and read.
    FixtureTabView* tabs = fresh.panel()->tabView();
    ASSERT_NE(tabs, nullptr);
    // grab() makes the tab bar paint itself without being shown. The items note what they drew,
    // and that note is read below.
    tabs->tabBar()->grab();
    for (int i = 0; i < tabs->count(); ++i) {
      ASSERT_NE(tabs->item(i), nullptr);
      EXPECT_EQ(tabs->item(i)->lastDraw().text.find("____"), std::string::npos) << tabs->item(i)->lastDraw().text;
      EXPECT_FALSE(tabs->item(i)->lastDraw().text.empty());
    }
  }
  media->update(DSelection{});
  const int index = panel->tabView()->indexOf(media->scrollView());
  ASSERT_GE(index, 0);
  EXPECT_EQ(panel->tabView()->tabText(index).toStdString(), "Media____");
}

TEST_F(PanelEditing, MonitorOnlyFixturesSayBlindEditing) {
  Rig rig;
  FixtureControllerView* root = rig.panel()->getFixtureControllerView();
  // Counts the strongly green pixels of the drawn panel. The limits leave room for softened text
  // edges, and the count of 0 before the change shows that nothing else in the panel passes them.
  auto greenPixels = [&] {
    const QImage image = root->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60) ++n;
      }
    return n;
  };
  EXPECT_EQ(greenPixels(), 0);
  ASSERT_NE(rig.layer->location(), nullptr);
  // Just this one flag of the layer's location changes between the two pictures, so the green
  // pixels must come from it.
  rig.layer->location()->record.disableArtnet = true;
  EXPECT_GT(greenPixels(), 20) << "the green note over the strip";
}

// An effect parameter whose named values are "Mirror", "Zoom" and "Blur", in
// that order of their values.
Value EffectParam(int id, const char* name) {
  VProfileDeviceInfo info;
  const std::optional<XmlDocument> doc = XmlDocument::parse(
      "<p><slotted_range id=\"fx\" param_name=\"fx\"><value label=\"Mirror\" l_lim=\"0\" h_lim=\"9\"/>"
      "<value label=\"Zoom\" l_lim=\"10\" h_lim=\"19\"/><value label=\"Blur\" l_lim=\"20\" h_lim=\"29\"/>"
      "</slotted_range></p>",
      "test");
  EXPECT_TRUE(doc);
  if (!doc) return Value();
  const VProfileValueRanges ranges = VProfileValueRange::ImportWithInfo(info, doc->root(), nullptr);
  const std::optional<Data> archive = ArchiveValueRanges(ranges);
  EXPECT_TRUE(archive);
  // The steps use EXPECT and go on with empty data, because ASSERT cannot be used in a function
  // that returns a value. A failure is reported here and the test goes on with a parameter without
  // usable ranges.
  const auto packed = compress(archive ? std::span<const uint8_t>(*archive) : std::span<const uint8_t>());
  EXPECT_TRUE(packed);
  return Param(id, name, 1, {{"valueRanges", Value(Data(packed ? *packed : std::vector<uint8_t>()))}});
}

// An editor that is null or has no pop-up gives an empty list, so a comparison fails with a
// readable message and the test does not crash.
std::vector<std::string> PopUpTitles(ValueEditor* e) {
  std::vector<std::string> out;
  for (int i = 0; e && e->popUp() && i < e->popUp()->count(); ++i) out.push_back(e->popUp()->itemText(i).toStdString());
  return out;
}

// The sort setting is one user default shared by the effect lists, but a list is built anew just
// when it is touched or refreshed. The test uses two editors to show the difference, and switches
// the setting on and off again.
TEST(EffectLists, ChoosingSortAlphabeticallySortsThisListAtOnceAndTheOthersAtTheirRefresh) {
  kelmtest::ResetEngineGlobals();
  ResetLayoutMetricsForTesting();
  HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  // The defaults are shared by the whole process, so the test states its starting point. It also
  // ends with the setting off.
  UserDefaults::standard().set(kSortEffectsDefault, Value(false));
  paneltest::CellRig rig;
  CueModelHooks hooks;
  hooks.fixtureWithName = [&rig](const std::string& n) { return rig.find(n); };
  SetCueModelHooks(hooks);
  InstallValueEditors({});
  SetPanelEditHooks({});
  ZvUndoManager::resetForTesting();
  std::vector<std::optional<std::string>> undoNames;
  ZvUndoManager::setEditTransaction({[] {}, [&](const std::optional<std::string>&) {
                                       undoNames.push_back(ZvUndoManager::customUndoActionName());
                                     }});
  auto server = rig.make("Foo Master", kFixIdServer, 1, nullptr, 0, {});
  auto layer = rig.make("Foo Layer 1", kFixIdLayer, 21, "Foo Master", 3,
                        {EffectParam(1, "Effect 1"), EffectParam(2, "Effect 2")});
  server->addChildFixture(layer, server);
  server->introduceChildrenToParent(server);
  server->setFixIndex(1);
  DStatusArray::initWithRootFixtures({server.get()});
  layer->showFixtureController(true, nullptr);
  FixtureController* panel = FixtureControllerOf(*layer);
  ASSERT_NE(panel, nullptr);
  auto* first = dynamic_cast<ValueEditor*>(panel->findValueEditorByName("Effect 1"));
  auto* second = dynamic_cast<ValueEditor*>(panel->findValueEditorByName("Effect 2"));
  ASSERT_TRUE(first && second);
  // Named values make the pop-up, tag 101.
  ASSERT_NE(first->popUp(), nullptr);
  EXPECT_EQ(first->controlWithTag(kTagPopUp), first->popUp());
  const std::vector<std::string> byValue = PopUpTitles(first);
  // The sort item goes in at index 1; the two first items stay first.
  EXPECT_EQ(byValue, (std::vector<std::string>{"Mirror", kSortAlphabetically, "Zoom", "Blur"}));
  CueValueController* c = first->cueValueController();
  // 15 lies in the range of "Zoom". It is third in the list by value and fourth in the sorted one,
  // so a value taken from the list position would change when the list is sorted.
  c->SetValue(kPbSnap, 15, FadeTiming{});

  // Index 1 is the sort item and not an effect. Choosing it must switch the setting and leave the
  // parameter's value as it is.
  first->popUp()->setCurrentIndex(1);
  first->actionProc(first->popUp());
  EXPECT_TRUE(UserDefaults::standard().boolValue(kSortEffectsDefault));
  EXPECT_EQ(PopUpTitles(first), (std::vector<std::string>{"Mirror", kSortAlphabeticallyMarked, "Blur", "Zoom"}))
      << "sorted at once";
  EXPECT_EQ(c->CurrentValue(), 15);
  ASSERT_EQ(undoNames.size(), 1u) << "its value sent again, as one edit";
  EXPECT_EQ(undoNames.back(), "Manual Change 'Effect 1'");
  EXPECT_EQ(PopUpTitles(second)[2], "Zoom") << "the other list waits for its refresh";
  second->update(DSelection{});
  EXPECT_EQ(PopUpTitles(second), (std::vector<std::string>{"Mirror", kSortAlphabeticallyMarked, "Blur", "Zoom"}));
  // And back.
  first->popUp()->setCurrentIndex(1);
  first->actionProc(first->popUp());
  EXPECT_FALSE(UserDefaults::standard().boolValue(kSortEffectsDefault));
  EXPECT_EQ(PopUpTitles(first), (std::vector<std::string>{"Mirror", kSortAlphabetically, "Zoom", "Blur"}));

  layer->releaseStatusArray();
  server->releaseStatusArray();
  // This test has no Rig to clean up for it. The hooks hold references to local variables and have
  // to go before those do.
  SetCueModelHooks({});
  ZvUndoManager::resetForTesting();
}

// The one item of a clear-all menu.
QAction* ClearAllItem(QMenu* menu) {
  if (!menu || menu->actions().size() != 1) return nullptr;
  return menu->actions().front();
}

// Members can be cleared through the menu of their group or tab. The test also follows how the
// panel decides whose menu belongs to a point, with none given over an editor.
TEST_F(PanelEditing, GroupAndTabMenusClearTheirMembers) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  ValueGroup* color = nullptr;
  for (ValueGroup* g : panel->getFixtureControllerView()->findChildren<ValueGroup*>())
    if (g->rawTitle() == "Color") color = g;
  ASSERT_NE(color, nullptr);
  QAction* item = ClearAllItem(color->menuForEvent({}));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(color->menuForEvent({})->title().toStdString(), "Value Tab Menu");
  EXPECT_EQ(item->text().toStdString(), "Clear All in 'Color' group");
  EXPECT_EQ(item->property("tag").toInt(), 107);
  CueValueController* red = rig.layer->getController(20);
  Snap(red, 200);
  // Red was at 200 and goes to 127, the default from the profile, and not to 0.
  item->trigger();
  EXPECT_EQ(red->CurrentValue(), 127) << "the group's members go home";
  EXPECT_TRUE(rig.bracketsClosed());

  // The root view asks the member under the pointer: the group over its
  // title, nothing over an editor or empty space.
  FixtureControllerView* root = panel->getFixtureControllerView();
  color->raise();  // over the tab view, which spans the left column too
  const QPoint title = color->label()->mapTo(root, color->label()->rect().center());
  // The pointers are compared, so the group must hand out the same menu object again. The item
  // kept from the first call stays usable for the same reason.
  EXPECT_EQ(panel->menuForEvent(title), color->menuForEvent({}));
  ValueEditor* opacity = rig.editor("Opacity");
  EXPECT_EQ(panel->menuForEvent(opacity->mapTo(root, QPoint(2, 2))), nullptr);
  EXPECT_EQ(panel->menuForEvent(QPoint(root->width() - 1, root->height() - 1)), nullptr);

  // A tab's page and its header give the tab's own menu.
  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  ASSERT_NE(media, nullptr);
  item = ClearAllItem(media->menuForEvent(QPoint(-1, -1)));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().toStdString(), "Clear All in 'Media' group");
  CueValueController* in = rig.layer->getController(12);
  Snap(in, 900);
  item->trigger();
  EXPECT_EQ(in->CurrentValue(), static_cast<int>(in->defaultValue));
  EXPECT_EQ(media->menuForEvent(rig.editor("In Frame")->mapTo(media, QPoint(2, 2))), nullptr) << "an editor's: none";
  FixtureTabView* tabs = panel->tabView();
  const int index = tabs->indexOf(media->scrollView());
  item = ClearAllItem(tabs->menuForTab(index));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().toStdString(), "Clear All in 'Media' group");
  // A right click on the header opens it.
  const QPoint header = tabs->tabBar()->tabRect(index).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, header, tabs->tabBar()->mapToGlobal(header));
  // The event goes straight to the tab bar and the test continues afterwards, so the menu must
  // open without waiting for a choice. A menu run in its own loop would stop the test here.
  QApplication::sendEvent(tabs->tabBar(), &click);
  QMenu* open = nullptr;
  for (QMenu* m : media->findChildren<QMenu*>())
    if (m->isVisible()) open = m;
  ASSERT_NE(open, nullptr);
  open->close();
  EXPECT_TRUE(rig.bracketsClosed());
  window.hide();
}

// Sends one move with the given buttons held, independent of the real pointer. Qt drops a move
// without a held button on a widget that does not track the mouse, so the calls with no button
// also depend on tracking being on.
void MoveTo(QWidget* w, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

TEST_F(PanelEditing, PointerShapesOverTheStripTabsAndGroups) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  FixtureControllerView* root = panel->getFixtureControllerView();
  // The panel's clear button sits right of the panel's width, in the
  // editors' column: widen the view so that the pointer can reach it.
  root->resize(root->width() + 100, root->height());
  EXPECT_EQ(root->pointer(), PointerShape::kArrow);
  MoveTo(root, panel->clearButton()->geometry().center());
  EXPECT_EQ(root->pointer(), PointerShape::kContextualMenu) << "over the clear button";
  EXPECT_EQ(root->cursor().shape(), ContextualMenuCursor().shape());
  const Rect2D strip = root->playheadRect();
  // The strip is 10 points high, so adding 5 lands in its middle.
  const QPoint onStrip(static_cast<int>(strip.x + strip.width / 2), static_cast<int>(strip.y + 5));
  MoveTo(root, onStrip);
  EXPECT_EQ(root->pointer(), PointerShape::kArrow) << "no valid clip: the strip is not a handle";
  EXPECT_FALSE(root->playheadMouseHover());
  // A valid clip of the Library value: the pointing hand over the strip.
  PlayTheLibraryClip(rig);
  // The pointer has not left this place, but the shape is chosen on a move. The same point is
  // therefore sent again after the clip has become valid.
  MoveTo(root, onStrip);
  EXPECT_EQ(root->pointer(), PointerShape::kPointingHand);
  EXPECT_TRUE(root->playheadMouseHover());
  // The same move gave the contextual menu shape earlier, when the pointer came from an arrow.
  // Coming from the pointing hand, it takes a further move to get there.
  MoveTo(root, panel->clearButton()->geometry().center());
  EXPECT_EQ(root->pointer(), PointerShape::kArrow) << "a pointing hand becomes the arrow first";

  // The tab headers: a closed hand while pressed, then the open hand.
  FixtureTabView* tabs = panel->tabView();
  const QPoint header = tabs->tabBar()->tabRect(0).center();
  QTest::mousePress(tabs->tabBar(), Qt::LeftButton, {}, header);
  EXPECT_EQ(tabs->tabBar()->cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseRelease(tabs->tabBar(), Qt::LeftButton, {}, header);
  EXPECT_EQ(tabs->tabBar()->cursor().shape(), Qt::OpenHandCursor);

  // A group's title is its handle.
  ValueGroup* color = nullptr;
  for (ValueGroup* g : root->findChildren<ValueGroup*>())
    if (g->rawTitle() == "Color") color = g;
  ASSERT_NE(color, nullptr);
  MoveTo(color, color->label()->geometry().center());
  EXPECT_EQ(color->cursor().shape(), Qt::OpenHandCursor);
  MoveTo(color, color->label()->geometry().center(), Qt::LeftButton);
  EXPECT_EQ(color->cursor().shape(), Qt::ClosedHandCursor);
  MoveTo(color, QPoint(color->label()->geometry().right() + 20, 5));
  EXPECT_EQ(color->cursor().shape(), Qt::ArrowCursor);
  window.hide();
}

// Follows a selected scene through the panel: its fade codes go to the sliders, its picture to the
// thumbnail above the panel, and its clip length to the in and out frames once the layer no longer
// plays that clip.
TEST_F(PanelEditing, ASelectedSceneShowsItsClipFadesAndThumbnail) {
  Rig rig;
  QWidget window;
  FixtureController* panel = rig.shownPanel(window);
  FixtureControllerView* root = panel->getFixtureControllerView();
  SetValuePanelServices(paneltest::FrameServices());

  DScene scene;
  scene.setFadeInTime(12);
  scene.setFadeOutTime(30);
  scene.setClipLengthFrames(250);
  scene.setFileFPS_float(25);
  scene.setFilenum(513);
  RgbaImage picture;
  picture.width = 4;
  picture.height = 2;
  picture.pixels.assign(4 * 2 * 4, 0);
  // Four bytes make a pixel. Setting the first and the fourth to 255 gives opaque red, so the
  // picture is not an empty one.
  for (size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i] = picture.pixels[i + 3] = 255;
  scene.setCgImage(picture);
  rig.layer->sceneSelected(&scene, false, false);
  EXPECT_EQ(panel->fadeInSlider()->value(), 12);
  EXPECT_EQ(panel->fadeOutSlider()->value(), 30);
  ASSERT_TRUE(panel->fadeOutSlider()->cell().customTitle);
  EXPECT_EQ(panel->fadeOutSlider()->cell().customTitle->string(),
            StringWithFormat("%0.2fs", static_cast<double>(FadeCodeToSeconds(30))));
  // The thumbnail above the panel, which takes the bottom 310 points.
  ASSERT_NE(root->thumbView(), nullptr);
  EXPECT_FALSE(root->thumbView()->pixmap().isNull());
  EXPECT_EQ(root->thumbImagesShown(), 1);
  // The container is 500 high, so the panel starts at 190 and the thumbnail gets the 190 points
  // above it. At 600 the panel moves to 290; at 150 it would start at -160 and is held at 0.
  EXPECT_EQ(root->geometry(), QRect(root->x(), 500 - 310, root->width(), 310));
  EXPECT_EQ(root->thumbView()->geometry(), QRect(root->x(), 0, root->width(), 500 - 310));
  rig.layer->sceneSelected(&scene, false, false);
  // The counter tells how often a picture was put in, so selecting the same scene again must not
  // raise it.
  EXPECT_EQ(root->thumbImagesShown(), 1) << "the picture already shown";
  window.resize(500, 600);
  EXPECT_EQ(root->y(), 600 - 310) << "the panel follows its container's size";
  window.resize(500, 150);
  EXPECT_EQ(root->y(), 0) << "a container lower than the panel shows the panel's top, with its editors";
  EXPECT_EQ(root->thumbView()->height(), 0);

  // The layer played the selected clip, now shows another one, faded out:
  // the in and out frames take the scene's clip length, once.
  PlayTheLibraryClip(rig);
  ASSERT_TRUE(root->stripState().validProgTimes);
  rig.layer->layerProg.media = 700;
  // Both changes are needed: another clip makes the record useless for the selected scene, and an
  // opacity of nearly 0 says that the layer is faded out.
  rig.layer->layerProg.opacity = 1;
  root->viewWillDrawCore();
  EXPECT_TRUE(root->stripState().usingExpectedMovieLength);
  ValueEditor* in = rig.editor("In Frame");
  ASSERT_TRUE(in->model().hasNumericFormatter());
  // One second is 25 of the 250 frames, a tenth of the clip, and a tenth of the 65536 steps is
  // 6553.6. That is the factor between seconds and the 16-bit value.
  EXPECT_DOUBLE_EQ(in->model().numericFormatter().inFrameOutFrameFactor(), 25.0 * 65536 / 250);
  // A scene without a clip length: the editors are left as they are.
  DScene still;
  rig.layer->sceneSelected(&still, false, true);
  root->viewWillDrawCore();
  EXPECT_FALSE(root->stripState().usingExpectedMovieLength);
  EXPECT_TRUE(root->thumbView()->pixmap().isNull()) << "no picture: the thumbnail is cleared";
  SetValuePanelServices({});
  window.hide();
}

// A tab can be laid out just when its scroll view has a parent to take the size from. Until then
// the request is remembered, and it is carried out when a parent arrives.
TEST(ValueTabLayout, WaitsForItsScrollViewToBeInAView) {
  HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  PanelItem item;
  item.kind = PanelItem::Kind::kTab;
  item.title = "Media";
  item.frame = {0, 0, 300, 100};
  PanelItem row;
  row.kind = PanelItem::Kind::kRow;
  row.frame = {0, 0, 300, 60};
  // The item holds plain pointers to row, so row has to outlive it and stays in the same scope.
  item.members = {&row};
  item.subviews = {&row};
  auto* tab = new ValueTab(&item, nullptr);
  // The tab lives inside its scroll view and goes with it, so the scroll view is what the test
  // owns.
  std::unique_ptr<QWidget> scroll(tab->scrollView());
  tab->sizesChanged();
  EXPECT_TRUE(tab->resizeDeferred()) << "no view holds the scroll view yet";
  QWidget area;
  area.resize(300, 200);
  // Nothing else is called here: the change of parent alone must start the waiting layout.
  scroll->setParent(&area);  // moved into a view: the waiting layout runs
  EXPECT_FALSE(tab->resizeDeferred());
  EXPECT_EQ(scroll->height(), 200) << "the scroll view fills the tab view's area";
  EXPECT_GE(tab->QWidget::height(), 200) << "a page shorter than its scroll view is stretched";
  // This brings back the state without a view and also settles the ownership. area is destroyed
  // before scroll and would delete a child it still had, which the unique_ptr would then delete
  // again.
  scroll->setParent(nullptr);
  tab->sizesChanged();
  EXPECT_TRUE(tab->resizeDeferred());
  // Setting a frame is another way to ask for a layout. It must not clear the waiting state while
  // there is still no parent.
  tab->setFrame(QRect(0, 0, 300, 100));
  EXPECT_TRUE(tab->resizeDeferred()) << "still in no view";
}

}  // namespace
