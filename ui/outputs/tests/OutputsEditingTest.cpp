// Editing on the outputs maps in real editors offscreen, with the real map
// views, the real mixes model and the show's undo stack: presses that
// select or drag, the drag's modifiers and its end, the Mixes editor's
// read-only outputs, snapping and its buttons, the key-stone corner drag on
// the selected-output map, and the undo rules with the scripted alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "app/Alerts.h"
#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "render/gpu/RenderContext.h"
#include "show/ZvUndoManager.h"
#include "testkit/TempDir.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/outputs/tests/OutputsTestSupport.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace {

using namespace zelo;

using Alerts = outputstest::ScriptedAlerts;

Value Rect(const char* rect, const char* name, Dictionary extra = {}) {
  Dictionary d{{"rect", rect}, {"name", name}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

Value Outputs(Dictionary one = {}, Dictionary three = {}) {
  Dictionary o1{{"is_output", "1"}, {"screen_index", "1"}};
  for (auto& [k, v] : one) o1[k] = v;
  Dictionary o3{{"is_output", "1"}, {"screen_index", "2"}};
  for (auto& [k, v] : three) o3[k] = v;
  return Value::dictionary({{"000", Rect("0,0,3840,1080", "global surface")},
                            {"001", Rect("0,0,1920,1080", "Left", o1)},
                            {"003", Rect("1920,0,1920,1080", "Right", o3)}});
}

template <class Editor>
class EditingRig {
 public:
  EditingRig(QTabWidget& tabs, QWidget* page) {
    editor = std::make_unique<Editor>();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(editor->getBaseView());
    tabs.setCurrentWidget(page);
    editor->setShownInTab(&tabs, page);
    editor->updateOutputList();
    QApplication::processEvents();
    map = dynamic_cast<ZvOutputsMapView*>(editor->toMapView());
    selectedMap = dynamic_cast<ZvOutputsMapView*>(editor->toSelectedOutputMapView());
    for (ZvOutputsMapView* m : {map, selectedMap}) {
      if (!m) continue;
      m->updateContext();
      m->calculateDrawableRects();
      m->drawFrame();
    }
  }
  std::unique_ptr<Editor> editor;
  ZvOutputsMapView* map = nullptr;
  ZvOutputsMapView* selectedMap = nullptr;
};

class OutputsEditing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZeloInitRenderContext(); }
  void SetUp() override {
    SetPrefsProvider(&prefs);
    SetAlertPresenter(&alerts);
    ZvMixBaseUI::resetMissingMarkAlertForTesting();
    SetOutputsEditorViewFactory(MakeOutputsEditorViewFactory());
    // Snapping off unless a test turns it on.
    UserDefaults::standard().set(kSnapOutputsKey, Value("0"));
    UserDefaults::standard().set(kSnapOrthoKey, Value("0"));
    // The layout mode unless a test picks another.
    UserDefaults::standard().remove("kEditKeystoneWarp_Key");
    ZvUndoManager::setApplicationUndoManager(undo);
    tabs.addTab(new QWidget, "General");
    tabs.addTab(mixesPage, "Mixes");
    tabs.resize(1200, 800);
    tabs.show();
    // The editors' undo wants their window active (offscreen, the last
    // window shown is).
    tabs.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&tabs));
  }
  void TearDown() override {
    outputs.reset();
    mixes.reset();
    ZvUndoManager::setApplicationUndoManager(nullptr);
    SetOutputsEditorViewFactory({});
    SetAlertPresenter(nullptr);
    SetPrefsProvider(nullptr);
  }

  static void configure(const Value& v) { MixRectangles::shared().configureWithDictionary(v); }
  static std::shared_ptr<MixRectangle> mix(int i) { return MixRectangles::shared().mixRectangleAtIndex(i); }
  static MixRect rectOf(int i) { return mix(i)->rect(); }

  // A fresh page each time (a page keeps the layout it was given).
  EditingRig<ZvOutputsUI>& makeOutputs() {
    page = new QWidget;
    tabs.addTab(page, "Outputs & Mixes");
    outputs = std::make_unique<EditingRig<ZvOutputsUI>>(tabs, page);
    return *outputs;
  }
  EditingRig<ZvMixUI>& makeMixes() {
    mixes = std::make_unique<EditingRig<ZvMixUI>>(tabs, mixesPage);
    return *mixes;
  }

  static QPoint centre(ZvOutputsMapViewItem* item, int mapType) {
    const Rect2D b = mapType == kSelectedOutputMapType ? item->drawable_mix_worldrect(mapType) : item->drawableBounds(mapType);
    return QPoint(int(b.x + b.width / 2), int(b.y + b.height / 2));
  }
  static void press(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
  }
  static void drag(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
  }
  static void release(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &e);
  }
  static void key(QWidget* w, int k, bool down, Qt::KeyboardModifiers mods) {
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(w, &e);
  }

  testkit::TempHome home;
  PrefStore prefs;
  Alerts alerts;
  std::shared_ptr<ZvUndoManager> undo = ZvUndoManager::make();
  QTabWidget tabs;
  QWidget* page = nullptr;
  QWidget* mixesPage = new QWidget;
  std::unique_ptr<EditingRig<ZvOutputsUI>> outputs;
  std::unique_ptr<EditingRig<ZvMixUI>> mixes;
};

TEST_F(OutputsEditing, AWholeDragIsOneUndoStepThatRestoresTheMixesAndTheSelection) {
  configure(Outputs());
  auto& rig = makeOutputs();
  ASSERT_TRUE(rig.map);
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(left);
  const QPoint c = centre(left, kMainMapType);
  // Command (Qt's Ctrl) moves half a world pixel a view point at any zoom.
  press(rig.map, c);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  drag(rig.map, c + QPoint(10, 0), Qt::ControlModifier);
  EXPECT_EQ(rectOf(1).x, 5);
  drag(rig.map, c + QPoint(20, 0), Qt::ControlModifier);
  EXPECT_EQ(rectOf(1).x, 10);
  EXPECT_EQ(rectOf(1).y, 0);
  release(rig.map, c + QPoint(20, 0));
  EXPECT_FALSE(rig.editor->isTrackingDrag());
  EXPECT_FALSE(rig.map->isHandlingMouseDown());
  undo->endEventGroup();
  ASSERT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Change Output Origin");
  // Undo: the mixes and the selection as they were at the press.
  rig.editor->setSelectedItem(nullptr);
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  undo->undo();
  EXPECT_EQ(rectOf(1).x, 0);
  EXPECT_EQ(rig.editor->selectedMapViewItemIdx(), 0);
  undo->redo();
  EXPECT_EQ(rectOf(1).x, 10);
  const std::string log = out.take();
  EXPECT_NE(log.find("Undo Change Output Origin"), std::string::npos) << log;
  EXPECT_NE(log.find("Redo Change Output Origin"), std::string::npos) << log;
}

TEST_F(OutputsEditing, APressSelectsTheTopmostItemAndDragsTheSelectedOneEvenUnderAnother) {
  // 003 overlaps 001 on x 960 ... 1920 and is later in the list: on top.
  configure(Outputs({}, {{"rect", "960,0,1920,1080"}}));
  auto& rig = makeOutputs();
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  ZvOutputsMapViewItem* right = rig.editor->mapViewItems()[1].get();
  const Rect2D lb = left->drawableBounds(kMainMapType);
  const QPoint overlap(int(lb.x + lb.width * 0.75), int(lb.y + lb.height / 2));
  press(rig.map, overlap);
  EXPECT_FALSE(rig.editor->isTrackingDrag());
  EXPECT_EQ(rig.editor->selectedMapViewItemIdx(), 1);  // the topmost
  release(rig.map, overlap);
  rig.editor->setSelectedItem(left);
  rig.map->drawFrame();
  press(rig.map, overlap);
  EXPECT_TRUE(rig.editor->isTrackingDrag());  // the selected one, under 003
  drag(rig.map, overlap + QPoint(0, 4), Qt::ControlModifier);
  release(rig.map, overlap + QPoint(0, 4));
  EXPECT_EQ(rectOf(1).y, 2);
  EXPECT_EQ(rectOf(3).y, 0);
  (void)right;
  // A press on empty space clears the selection on the main map.
  press(rig.map, QPoint(2, rig.map->height() - 2));
  release(rig.map, QPoint(2, rig.map->height() - 2));
  EXPECT_EQ(rig.editor->selectedMapViewItemIdx(), -1);
}

TEST_F(OutputsEditing, AModifierChangeAloneMovesNothingAndLeavingTheMapEndsTheDrag) {
  configure(Outputs());
  auto& rig = makeOutputs();
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(left);
  const QPoint c = centre(left, kMainMapType);
  press(rig.map, c);
  key(rig.map, Qt::Key_Shift, true, Qt::ShiftModifier);
  EXPECT_EQ(rig.editor->orthoButtonState(), -1);  // Shift inverts the preference
  EXPECT_EQ(rectOf(1), (MixRect{0, 0, 1920, 1080}));
  // Orthogonal now: the larger axis wins and the button says which.
  drag(rig.map, c + QPoint(10, 4), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(rectOf(1).x, 5);
  EXPECT_EQ(rectOf(1).y, 0);
  EXPECT_EQ(rig.editor->toSnapOrtho()->text(), "X");
  key(rig.map, Qt::Key_Shift, false, {});
  EXPECT_EQ(rig.editor->toSnapOrtho()->text(), "orth");
  // Out of the map: the drag ends with the not-allowed cursor and keeps what
  // moved; later moves move nothing.
  drag(rig.map, QPoint(-50, c.y()), {});
  EXPECT_FALSE(rig.editor->isTrackingDrag());
  EXPECT_EQ(rig.map->cursor().shape(), Qt::ForbiddenCursor);
  drag(rig.map, c + QPoint(40, 0), Qt::ControlModifier);
  EXPECT_EQ(rectOf(1).x, 5);
  undo->endEventGroup();
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(rig.editor->orthoButtonState(), 0);  // back to the preference
}

TEST_F(OutputsEditing, TheMixesEditorNeverDragsAnOutputAndNamesItsSteps) {
  configure(Value::dictionary({{"000", Rect("0,0,3840,1080", "global surface")},
                               {"033", Rect("0,0,1920,1080", "Mix")},
                               {"001", Rect("100,100,400,300", "Out", {{"is_output", "1"}, {"parent", "33"}})}}));
  auto& rig = makeMixes();
  ASSERT_TRUE(rig.map);
  ASSERT_EQ(rig.editor->mapViewItems().size(), 2u);
  ZvOutputsMapViewItem* out = rig.editor->mapViewItems()[1].get();
  rig.editor->setSelectedItem(out);
  rig.map->drawFrame();
  const QPoint c = centre(out, kMixesMapType);
  press(rig.map, c);
  EXPECT_FALSE(rig.editor->isTrackingDrag());
  release(rig.map, c);
  // The mix drags, and its step is named for the Mixes editor.
  ZvOutputsMapViewItem* m = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(m);
  rig.map->drawFrame();
  const Rect2D mb = m->drawableBounds(kMixesMapType);
  const QPoint inMix(int(mb.x + 5), int(mb.y + 5));
  press(rig.map, inMix);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  drag(rig.map, inMix + QPoint(6, 0), Qt::ControlModifier);
  release(rig.map, inMix + QPoint(6, 0));
  EXPECT_EQ(rectOf(33).x, 3);
  undo->endEventGroup();
  EXPECT_EQ(undo->undoActionName(), "Change Mix Origin");
}

TEST_F(OutputsEditing, OnTheSelectedOutputMapALoneTopLevelOutputIsNotDragged) {
  configure(Outputs());
  auto& rig = makeOutputs();
  ASSERT_TRUE(rig.selectedMap);
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(left);
  rig.selectedMap->updateContext();
  rig.selectedMap->calculateDrawableRects();
  rig.selectedMap->drawFrame();
  const QPoint c = centre(left, kSelectedOutputMapType);
  press(rig.selectedMap, c);
  EXPECT_FALSE(rig.editor->isTrackingDrag());
  // Empty space on this map leaves the selection.
  const Rect2D r = left->drawable_mix_worldrect(kSelectedOutputMapType);
  const QPoint empty(int(r.x + r.width / 2), int(r.maxY() + 3));
  ASSERT_LT(empty.y(), rig.selectedMap->height());
  press(rig.selectedMap, empty);
  release(rig.selectedMap, empty);
  EXPECT_EQ(rig.editor->selectedMapViewItemIdx(), 0);
}

TEST_F(OutputsEditing, ControlInvertsSnappingAndTheButtonsReturnToThePreferences) {
  // The left edge 10 from the surface's; a drag of 2 pixels leaves it 8
  // away, within the snap distance.
  for (const bool preference : {false, true}) {
    UserDefaults::standard().set(kSnapOutputsKey, Value(preference ? "1" : "0"));
    outputs.reset();
    configure(Outputs({{"rect", "10,0,1900,1080"}}));
    auto& rig = makeOutputs();
    ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
    rig.editor->setSelectedItem(left);
    const QPoint c = centre(left, kMainMapType);
    press(rig.map, c);
    // Control (Qt's Meta) inverts the preference; the button shows mixed.
    drag(rig.map, c + QPoint(-4, 0), Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(rig.editor->snapButtonState(), -1);
    EXPECT_EQ(rectOf(1).x, preference ? 8 : 0) << preference;
    drag(rig.map, c + QPoint(-4, 0), Qt::ControlModifier);
    EXPECT_EQ(rectOf(1).x, preference ? 0 : 8) << preference;
    // The lines of the moved mix show during the drag, and go at its end.
    EXPECT_FALSE(rig.map->snapParentLines().empty() && rig.map->snapLines().empty() &&
                 rig.map->snapOrangeLines().empty());
    release(rig.map, c + QPoint(-4, 0));
    EXPECT_EQ(rig.editor->snapButtonState(), preference ? 1 : 0);
    EXPECT_TRUE(rig.map->snapParentLines().empty());
  }
}

TEST_F(OutputsEditing, AKeystoneCornerDragOnTheSelectedOutputMap) {
  // A mix with a differently turned child output, so that the map shows it.
  configure(Outputs());
  auto& rig = makeOutputs();
  // Only the layout button is lit without a stored mode.
  EXPECT_EQ(rig.editor->editKeystoneWarpMode(), 0);
  const auto lit = [](HudButton* b) {
    return ToQColor(b->cell().backgroundColor) == ToQColor(ZeloHudTheme::instance()->selectionHighlightActiveColor());
  };
  EXPECT_TRUE(lit(rig.editor->toEditLayoutButton()));
  EXPECT_FALSE(lit(rig.editor->toEditKeystoneButton()));
  EXPECT_FALSE(lit(rig.editor->toEditWarpButton()));
  rig.editor->onEditorsButtonClicked(rig.editor->toEditWarpButton());
  EXPECT_TRUE(lit(rig.editor->toEditWarpButton()));
  EXPECT_FALSE(lit(rig.editor->toEditLayoutButton()));
  rig.editor->onEditorsButtonClicked(rig.editor->toEditKeystoneButton());
  EXPECT_EQ(rig.editor->editKeystoneWarpMode(), 2);
  EXPECT_EQ(UserDefaults::standard().intValue("kEditKeystoneWarp_Key"), 2);
  EXPECT_EQ(rig.selectedMap->editKeystoneWarpMode(), 2);
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(left);
  rig.selectedMap->updateContext();
  rig.selectedMap->calculateDrawableRects();
  rig.selectedMap->drawFrame();
  ASSERT_TRUE(rig.selectedMap->lastFrame().drewKeystoneHandles);
  ASSERT_GT(outputsmap::KeystoneHandleSize().width, 0);
  // The upper-left handle.
  const Rect2D r = left->drawable_mix_worldrect(kSelectedOutputMapType);
  const QPoint corner(int(r.x + 1), int(r.y + 1));
  bool inside = false;
  EXPECT_EQ(rig.editor->keystoneMeshVertexForMousePt({r.x + 1, r.y + 1}, &inside, left, kSelectedOutputMapType), 1u);
  EXPECT_TRUE(inside);
  // Not on the main map.
  EXPECT_EQ(rig.editor->keystoneMeshVertexForMousePt({r.x + 1, r.y + 1}, nullptr, left, kMainMapType), 0u);
  press(rig.selectedMap, corner);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  const double zoom = rig.selectedMap->realSourceZoomFactor();
  drag(rig.selectedMap, corner + QPoint(int(std::lround(96 * zoom)), 0), {});
  release(rig.selectedMap, corner + QPoint(int(std::lround(96 * zoom)), 0));
  const Value warp = mix(1)->projectionDictionary()["warp"];
  ASSERT_TRUE(warp.isDictionary());
  EXPECT_EQ(warp["fivepoint"].stringValue(), "1");
  const std::string cell = warp["000.002"].stringValue();
  EXPECT_EQ(cell.substr(cell.find(',')), ",0.0000") << cell;
  EXPECT_NEAR(std::atof(cell.c_str()), 2.0 * std::lround(96 * zoom) / zoom / 1920, 0.002) << cell;
  undo->endEventGroup();
  EXPECT_EQ(undo->undoCount(), 1u);
  // The map draws the key-stone's mesh: its outline runs through the moved
  // corners, where the handles sit, and its top edge stays straight.
  left = rig.editor->mapViewItems()[0].get();
  rig.selectedMap->setNeedsFullRedraw();
  rig.selectedMap->calculateDrawableRects();
  rig.selectedMap->drawFrame();
  std::vector<outputsmap::DrawOp> mesh;
  for (const outputsmap::DrawOp& op : rig.selectedMap->lastFrame().itemsList)
    if (op.kind == outputsmap::DrawOp::Segment && op.colour == outputsmap::kKeystoneMeshColour) mesh.push_back(op);
  ASSERT_EQ(mesh.size(), 2u * 12 * 13);
  const MixRect w = left->mix_worldrect;
  const double moved = w.x + std::atof(cell.c_str()) / 2 * w.width;
  EXPECT_NEAR(mesh.front().pts[0].x, moved, 0.5);
  EXPECT_NEAR(mesh.front().pts[0].y, w.y, 0.5);
  EXPECT_NEAR(mesh[11].pts[1].x, w.x + w.width, 0.5);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(mesh[size_t(i)].pts[0].y, w.y, 1e-3) << i;
  // A press inside the output but on no handle drags no corner: no change,
  // no step. (The step rebuilt the list.)
  left = rig.editor->mapViewItems()[0].get();
  rig.selectedMap->calculateDrawableRects();
  rig.selectedMap->drawFrame();
  const QPoint middle = centre(left, kSelectedOutputMapType);
  press(rig.selectedMap, middle);
  drag(rig.selectedMap, middle + QPoint(20, 20), {});
  release(rig.selectedMap, middle + QPoint(20, 20));
  undo->endEventGroup();
  EXPECT_EQ(mix(1)->projectionDictionary()["warp"], warp);
  EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(OutputsEditing, OrthogonalDragsOfATurnedMixFollowItsAxesUnlessSnapping) {
  UserDefaults::standard().set(kSnapOrthoKey, Value("1"));
  configure(Outputs({{"mix_rotation", "30"}}));
  auto& rig = makeOutputs();
  ZvOutputsMapViewItem* left = rig.editor->mapViewItems()[0].get();
  rig.editor->setSelectedItem(left);
  rig.map->drawFrame();
  const QPoint c = centre(left, kMainMapType);
  // Along the mix's own x axis (30 degrees, y down): both coordinates move.
  press(rig.map, c);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  drag(rig.map, c + QPoint(40, 23), Qt::ControlModifier);
  release(rig.map, c + QPoint(40, 23));
  EXPECT_GT(rectOf(1).x, 15);
  EXPECT_GT(rectOf(1).y, 8);
  // With snapping (Control held) the world axes: the larger one only.
  const MixRect before = rectOf(1);
  rig.editor->setSelectedItem(rig.editor->mapViewItems()[0].get());
  rig.map->drawFrame();
  ZvOutputsMapViewItem* again = rig.editor->mapViewItems()[0].get();
  const QPoint c2 = centre(again, kMainMapType);
  press(rig.map, c2);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  drag(rig.map, c2 + QPoint(40, 23), Qt::ControlModifier | Qt::MetaModifier);
  release(rig.map, c2 + QPoint(40, 23));
  EXPECT_NE(rectOf(1).x, before.x);
  EXPECT_EQ(rectOf(1).y, before.y);
}

TEST_F(OutputsEditing, AChildOutputMovesThroughItsOffsetWithinItsLimit) {
  configure(Outputs({}, {{"rect", "2000,0,960,540"}, {"parent", "1"}, {"screen_index", "0"}}));
  auto& rig = makeOutputs();
  ASSERT_EQ(rig.editor->mapViewItems().size(), 2u);
  ZvOutputsMapViewItem* child = rig.editor->mapViewItems()[1].get();
  ASSERT_EQ(child->mixItemView()->mixIndex(), 3);
  rig.editor->setSelectedItem(child);
  rig.map->drawFrame();
  const MixRect before = rectOf(3);
  const MixRect boundsBefore = mix(3)->mixWorldBounds();
  const QPoint c = centre(child, kMainMapType);
  press(rig.map, c);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  drag(rig.map, c + QPoint(0, 8), Qt::ControlModifier);
  release(rig.map, c + QPoint(0, 8));
  // The rectangle stays; the offset carries the drawn output along.
  EXPECT_EQ(rectOf(3), before);
  EXPECT_EQ(mix(3)->settings().mix_offset.y, 4);
  EXPECT_EQ(mix(3)->mixWorldBounds().y, boundsBefore.y + 4);
  // An offset asked far beyond the usable area is held at its limit.
  rig.editor->mixAdjustOffset(mix(3), {0, 0}, {1e7, -1e7}, false);
  const MixRect bounds = mix(3)->mixWorldBounds();
  const MixRect usable = MixRectangles::shared().uiMaxRect();
  EXPECT_EQ(mix(3)->settings().mix_offset.x, std::trunc(bounds.width + usable.width + 2));
  EXPECT_EQ(mix(3)->settings().mix_offset.y, -std::trunc(bounds.height + usable.height + 2));
}

TEST_F(OutputsEditing, AnUndoWhileTheOtherEditorIsShownSelectsThisEditorsTabFirst) {
  configure(Outputs());
  auto& rig = makeOutputs();
  auto& other = makeMixes();
  ASSERT_TRUE(other.editor->hasFocus());
  rig.editor->markUndo();
  mix(1)->setRect({4, 0, 1920, 1080});
  rig.editor->addUndo("Output Nudge", nullptr);
  undo->endEventGroup();
  ASSERT_FALSE(rig.editor->hasFocus());
  undo->undo();
  EXPECT_EQ(tabs.currentWidget(), page);
  EXPECT_EQ(rectOf(1).x, 0);
}

TEST_F(OutputsEditing, AnUndoWhileTheEditorsWindowIsNotActiveIsIgnored) {
  configure(Outputs());
  auto& rig = makeOutputs();
  rig.editor->markUndo();
  mix(1)->setRect({4, 0, 1920, 1080});
  rig.editor->addUndo("Output Nudge", nullptr);
  undo->endEventGroup();
  ASSERT_TRUE(rig.editor->hasFocus());
  // Another window takes the keyboard: the tab still shows, but the editor
  // has lost the focus, and so has the Mixes editor.
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_TRUE(rig.editor->isTabVisible());
  EXPECT_FALSE(rig.editor->hasFocus());
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  undo->undo();
  EXPECT_NE(out.take().find("should not normally happen... ignoring undo called while Outputs/Mixes tab invisible?"),
            std::string::npos);
  EXPECT_EQ(rectOf(1).x, 4);
  // Back in front, the editor has the focus again.
  tabs.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tabs));
  EXPECT_TRUE(rig.editor->hasFocus());
}

TEST_F(OutputsEditing, AStepWhoseRectangleIsRefusedIsLoggedAndChangesNothing) {
  // The constraints bring every finite step within the limit; a step that
  // is not a number is what the validity check is left to refuse.
  configure(Outputs());
  auto& rig = makeOutputs();
  const auto left = mix(1);
  const MixRect before = left->rect();
  const MixPoint offset = left->settings().mix_offset;
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  rig.editor->applyDeltasToMix(left, {std::nan(""), 3}, 0, left->worldrect(), left->mixWorldBounds(), offset,
                               left->worldVerts(), rig.editor->toMapView(), kMainMapType);
  const std::string log = out.take();
  EXPECT_NE(log.find("-e [Outputs] "), std::string::npos) << log;
  EXPECT_NE(log.find("does not fit within bounds"), std::string::npos) << log;
  EXPECT_EQ(left->rect(), before);
  EXPECT_EQ(left->settings().mix_offset.x, offset.x);
  EXPECT_EQ(left->settings().mix_offset.y, offset.y);
}

TEST_F(OutputsEditing, OnTheSelectedOutputMapAChildMovesByItsRectangleAndItsOffsetMovesBack) {
  configure(Outputs({}, {{"rect", "100,100,960,540"}, {"parent", "1"}, {"screen_index", "0"}}));
  auto& rig = makeOutputs();
  ASSERT_TRUE(rig.selectedMap);
  ASSERT_EQ(rig.editor->mapViewItems().size(), 2u);
  ZvOutputsMapViewItem* child = rig.editor->mapViewItems()[1].get();
  ASSERT_EQ(child->mixItemView()->mixIndex(), 3);
  rig.editor->setSelectedItem(child);
  rig.selectedMap->updateContext();
  rig.selectedMap->calculateDrawableRects();
  rig.selectedMap->drawFrame();
  const MixRect before = rectOf(3);
  const MixPoint offsetBefore = mix(3)->settings().mix_offset;
  const QPoint c = centre(child, kSelectedOutputMapType);
  press(rig.selectedMap, c);
  ASSERT_TRUE(rig.editor->isTrackingDrag());
  // Command: half a world pixel a view point.
  drag(rig.selectedMap, c + QPoint(12, 8), Qt::ControlModifier);
  release(rig.selectedMap, c + QPoint(12, 8));
  EXPECT_EQ(rectOf(3), (MixRect{before.x + 6, before.y + 4, before.width, before.height}));
  EXPECT_EQ(mix(3)->settings().mix_offset.x, offsetBefore.x - 6);
  EXPECT_EQ(mix(3)->settings().mix_offset.y, offsetBefore.y - 4);
  undo->endEventGroup();
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Change Output Origin");
}

TEST_F(OutputsEditing, InMultiMixEditModeAMapPressTogglesTheMixUnderItAndEndsThere) {
  // The multi-mix apart from its members, so that presses on them are
  // outside the selected item.
  Dictionary multi{{"rect", "2000,0,400,300"}, {"name", "Both"}, {"multi_mix", Value::array({Value("31")})}};
  configure(Value::dictionary({{"000", Rect("0,0,3840,1080", "global surface")},
                               {"030", Value(std::move(multi))},
                               {"031", Rect("0,0,960,1080", "A")},
                               {"032", Rect("960,0,960,1080", "B")}}));
  auto& rig = makeMixes();
  ASSERT_TRUE(rig.map);
  ASSERT_EQ(rig.editor->mapViewItems().size(), 3u);
  ZvOutputsMapViewItem* own = rig.editor->mapViewItems()[0].get();
  ASSERT_EQ(own->mixItemView()->mixIndex(), 30);
  rig.editor->setSelectedItem(own);
  own->mixItemView()->toMultiMixEditButton()->click();
  ASSERT_TRUE(rig.editor->multiMixEditMode());
  ASSERT_EQ(rig.editor->multiMixSelected(), 30);
  const auto members = [&] {
    std::vector<int64_t> out;
    const Value stored = mix(30)->settings().multi_mix;
    if (const Array* list = stored.asArray())
      for (const Value& v : *list) out.push_back(v.isString() ? std::atoll(v.stringValue().c_str()) : v.intValue());
    return out;
  };
  const auto pressOn = [&](int mixIndex) {
    rig.map->updateContext();
    rig.map->calculateDrawableRects();
    rig.map->drawFrame();
    for (const auto& item : rig.editor->mapViewItems())
      if (item->mixItemView()->mixIndex() == mixIndex) {
        const QPoint at = centre(item.get(), kMixesMapType);
        press(rig.map, at);
        EXPECT_FALSE(rig.editor->isTrackingDrag());
        release(rig.map, at);
        undo->endEventGroup();
        return;
      }
    ADD_FAILURE() << "no item of mix " << mixIndex;
  };
  pressOn(32);  // a selectable non-member: added
  EXPECT_EQ(members(), (std::vector<int64_t>{31, 32}));
  pressOn(31);  // a member: removed
  EXPECT_EQ(members(), (std::vector<int64_t>{32}));
  // The multi-mix stays selected, its edit mode on; each toggle its step.
  EXPECT_EQ(rig.editor->selectedMapViewItemIdx(), 0);
  EXPECT_TRUE(rig.editor->multiMixEditMode());
  EXPECT_EQ(rectOf(31), (MixRect{0, 0, 960, 1080}));
  EXPECT_EQ(rectOf(32), (MixRect{960, 0, 960, 1080}));
  EXPECT_EQ(undo->undoCount(), 2u);
  EXPECT_EQ(undo->undoActionName(), "Edit Multi Mix");
}

TEST_F(OutputsEditing, OnTheSelectedOutputMapOnlyTheParentAndItsChildrenAreCandidates) {
  // The child's left edge is 3 from the surface's right neighbour 003 and
  // from its parent's left edge: on the selected-output map only the parent
  // counts.
  configure(Outputs({}, {{"rect", "103,0,960,540"}, {"parent", "1"}, {"screen_index", "0"}}));
  auto& rig = makeOutputs();
  const auto child = mix(3);
  const auto parent = mix(1);
  const MixRect w = child->worldrect();
  rig.editor->coreSnapOp(0, child, parent, {MixPoint{w.x, w.y}, {w.x, w.maxY()}, {w.maxX(), w.maxY()}, {w.maxX(), w.y}},
                         w, rig.editor->toSelectedOutputMapView());
  // Only parent lines: the top edges line up with the parent's.
  EXPECT_FALSE(rig.selectedMap->snapParentLines().empty());
  for (const std::string& line : rig.selectedMap->snapParentLines())
    EXPECT_EQ(line.find("3840"), std::string::npos) << line;  // never the surface
  // Without a parent on that map there is nothing to snap to.
  const MixRect moved{1, 1, 100, 100};
  EXPECT_EQ(rig.editor->snapMix(child, nullptr, {MixPoint{1, 1}, {1, 101}, {101, 101}, {101, 1}}, moved,
                                rig.editor->toSelectedOutputMapView()),
            moved);
}

TEST_F(OutputsEditing, TheUndoRules) {
  configure(Outputs());
  auto& rig = makeOutputs();
  ZvOutputsUI& editor = *rig.editor;
  // A mark and a registration without a change: nothing.
  editor.markUndo();
  editor.addUndo("Nothing", nullptr);
  undo->endEventGroup();
  EXPECT_EQ(undo->undoCount(), 0u);
  EXPECT_NE(editor.markUndoIncrement(), editor.addUndoIncrement());
  // The next marked change registers normally; two marks take the second.
  // A named step saves the mixes (not into the archive).
  std::vector<bool> saves;
  MainQueue::drain();  // saves asked for earlier
  NotificationCenter& center = NotificationCenter::defaultCenter();
  ScopedObserver saved(center, center.addObserver(
                                   kZeloSaveMixesNotification,
                                   [&saves](const Notification& n) {
                                     if (const auto* info = std::any_cast<Value>(&n.userInfo))
                                       saves.push_back((*info)["archive"].boolValue());
                                   },
                                   Delivery::PostingThread));
  editor.markUndo();
  mix(1)->setRect({1, 0, 1920, 1080});
  editor.markUndo();
  mix(1)->setRect({2, 0, 1920, 1080});
  editor.addUndo("Output Nudge", nullptr);
  MainQueue::drain();  // the save is posted from the main queue
  undo->endEventGroup();
  ASSERT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(saves, (std::vector<bool>{false}));
  undo->undo();
  EXPECT_EQ(rectOf(1).x, 1);
  // A change without a mark: the alert once, nothing to undo.
  mix(1)->setRect({7, 0, 1920, 1080});
  editor.addUndo("Unmarked", nullptr);
  mix(1)->setRect({8, 0, 1920, 1080});
  editor.addUndo("Unmarked", nullptr);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Don't panic!");
  EXPECT_EQ(alerts.shown[0].style, AlertStyle::Critical);
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"OK"}));
  EXPECT_EQ(alerts.shown[0].informative.rfind("No worries, except I forgot to make the latest edit undoable.", 0), 0u);
  undo->endEventGroup();
  EXPECT_FALSE(undo->canUndo());
  // An undo while the editor's tab is not shown is ignored.
  editor.markUndo();
  mix(1)->setRect({9, 0, 1920, 1080});
  editor.addUndo("Output Nudge", nullptr);
  undo->endEventGroup();
  tabs.setCurrentIndex(0);
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  undo->undo();
  EXPECT_NE(out.take().find("should not normally happen... ignoring undo called while Outputs/Mixes tab invisible?"),
            std::string::npos);
  EXPECT_EQ(rectOf(1).x, 9);
}

}  // namespace
