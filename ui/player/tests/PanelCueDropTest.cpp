// Cue values dragged out of a deck's control panel and dropped on a scene of
// the scene list: what the panel's drag writes is what the list's drop
// reads. Real cells, the real panel (offscreen) and the real scene list;
// only the drag's start is caught, where Qt would take over the pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QObject>
#include <QTabBar>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "console/tests/KelmRig.h"
#include "core/KeyedArchive.h"
#include "core/Value.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/StatusArray.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/player/tests/DeckCells.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/values/FixtureController.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/ValueTab.h"
#include "ui/values/tests/CellRig.h"

using namespace zelo;
using namespace zelo::values;

namespace {

using Op = DScenesViewController::DropOperation;

// The note a scene made of dropped values gives, answered at once.
class NotedAlerts : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& request) override {
    asked.push_back(request.message);
    return {kAlertFirstButton, false};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<std::string> asked;
};

class PanelCueDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetLayoutMetricsForTesting();
    HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    side.setUp(&generator);
    InstallSceneListController(side, &generator);
    side.setFixtures({cells.server}, {cells.server, cells.preview, cells.program});
    Value scenes = Value::dictionary();
    for (int i = 0; i < 6; ++i) {
      Value s = Value::dictionary();
      s.set("uniqueID", Value(std::to_string(701 + i)));
      s.set("sortIndex", Value(std::to_string(i)));
      s.set("cueNum", Value(std::to_string(i + 1)));
      s.set("name", Value("Scene " + std::to_string(i + 1)));
      scenes.set(std::to_string(701 + i), s);
    }
    table.setScenes(scenes, &PlaythreadLock());
    SetAlertPresenter(&alerts);
  }
  void TearDown() override {
    SetAlertPresenter(nullptr);
    window.hide();
    side.tearDown();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
  }
  // The preview deck's panel, shown, with opacity 200 and fade codes 12/30.
  FixtureController* shownPreviewPanel() {
    window.resize(500, 500);
    cells.preview->showFixtureController(true, &window);
    window.show();
    FixtureController* panel = FixtureControllerOf(*cells.preview);
    if (!panel) return nullptr;
    cells.preview->getController(1)->SetValue(kPbSnap, 200, FadeTiming{});
    cells.preview->updateDisplay(8);
    panel->fadeInSlider()->blockSignals(true);
    panel->fadeOutSlider()->blockSignals(true);
    panel->fadeInSlider()->setValue(12);
    panel->fadeOutSlider()->setValue(30);
    panel->fadeInSlider()->blockSignals(false);
    panel->fadeOutSlider()->blockSignals(false);
    return panel;
  }
  std::optional<int> storedOpacity(int64_t row) {
    return cells.preview->storedDmxValueForScene("Opacity", *table.sceneAtRow(row));
  }

  DeckCells cells;
  DScenesViewController& table = DScenesViewController::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  QWidget window;
  NotedAlerts alerts;
};

TEST_F(PanelCueDrop, ThePanelsDragIsWhatTheSceneListStores) {
  FixtureController* panel = shownPreviewPanel();
  ASSERT_NE(panel, nullptr);

  // The Media tab's header: its values and both fade times.
  FixtureTabView* tabs = panel->tabView();
  auto* media = dynamic_cast<ValueTab*>(panel->findValueEditorByName("Media"));
  ASSERT_TRUE(tabs && media);
  const QPoint header =
      tabs->tabBar()->mapTo(tabs, tabs->tabBar()->tabRect(tabs->indexOf(media->scrollView())).center());
  ASSERT_TRUE(panel->dragFromView(tabs, header.x(), header.y()));
  ASSERT_EQ(cells.drags.size(), 1u);
  EXPECT_EQ(cells.drags[0].first, "Deck Layer 1");
  std::unique_ptr<QMimeData> mime = CueDragMimeData(cells.drags[0].second);
  EXPECT_TRUE(table.validateDrop(*mime, 0, Op::kOnRow));
  EXPECT_FALSE(table.validateDrop(*mime, 0, Op::kAboveRow)) << "cue values go onto a scene";
  ASSERT_TRUE(table.acceptDrop(*mime, 0, Op::kOnRow, cells.drags[0].first));
  EXPECT_EQ(table.sceneAtRow(0)->fadeInTime(), 12);
  EXPECT_EQ(table.sceneAtRow(0)->fadeOutTime(), 30);

  // The whole panel from empty space: every editor's value. Where the drag
  // came from decides whether the preview stores them; the program's panel
  // counts as the preview's, and no data can name its source itself.
  const size_t before = cells.drags.size();
  ASSERT_TRUE(panel->dragFromView(panel->getFixtureControllerView(), 1, 355));
  ASSERT_EQ(cells.drags.size(), before + 1);
  const Data whole = cells.drags.back().second;
  std::optional<Value> forged = FixtureCell::cueDragFromPasteboard(whole);
  ASSERT_TRUE(forged);
  forged->set("Source", Value(std::string("Deck Layer 1")));
  const Data forgedBytes = *ArchivedDataFromObject(*forged);
  struct Case {
    const char* source;
    const Data* bytes;
    bool stored;
  } cases[] = {
      {"Deck Layer 1", &whole, true},  {"Deck Layer 2", &whole, true}, {"", &whole, false},
      {"Deck Master", &whole, false},  {"", &forgedBytes, false},
  };
  int64_t row = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("source '") + c.source + "' row " + std::to_string(row));
    ASSERT_TRUE(table.acceptDrop(*CueDragMimeData(*c.bytes), row, Op::kOnRow, c.source));
    if (c.stored)
      EXPECT_EQ(storedOpacity(row), 200);
    else
      EXPECT_NE(storedOpacity(row), 200);
    ++row;
  }

  // Dropped below the last row: a new scene of the current values.
  const size_t rows = table.rowCount();
  ASSERT_TRUE(table.acceptDrop(*CueDragMimeData(whole), int64_t(rows), Op::kOnRow, "Deck Layer 1"));
  ASSERT_EQ(table.rowCount(), rows + 1);
  EXPECT_EQ(storedOpacity(int64_t(rows)), 200);
  EXPECT_EQ(alerts.asked, std::vector<std::string>{"Inserted Clip"});
}

// Values dragged from the program deck into the preview scene recall that
// scene into the preview deck once more, so the deck shows what was stored;
// from the preview deck, or into another scene, nothing is recalled.
TEST_F(PanelCueDrop, TheProgramDecksValuesStoredInThePreviewSceneAreRecalledIntoThePreview) {
  FixtureController* panel = shownPreviewPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->dragFromView(panel->getFixtureControllerView(), 1, 355));
  const Data whole = cells.drags.back().second;
  table.recallSceneAtRow(0);
  ASSERT_EQ(table.previewScene(), table.sceneAtRow(0));
  struct Case {
    const char* source;
    int64_t row;
    bool recalled;
  } cases[] = {{"Deck Layer 1", 0, false}, {"Deck Layer 2", 1, false}, {"Deck Layer 2", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " onto row " + std::to_string(c.row));
    cells.preview->getController(1)->SetValue(kPbSnap, 50, FadeTiming{});
    ASSERT_TRUE(table.acceptDrop(*CueDragMimeData(whole), c.row, Op::kOnRow, c.source));
    EXPECT_EQ(storedOpacity(c.row), 200);
    EXPECT_EQ(cells.preview->getController(1)->CurrentValue(), c.recalled ? 200 : 50);
    EXPECT_EQ(table.previewScene(), table.sceneAtRow(0));
  }
}

TEST(PanelCueDragSource, TheDropReadsTheCellFromTheDragsSourceObject) {
  QObject origin;
  EXPECT_EQ(DScenesView::dragSourceFixture(&origin), "");
  EXPECT_EQ(DScenesView::dragSourceFixture(nullptr), "") << "a drag from another program";
  origin.setProperty(kCueDragSourceProperty, QString("Deck Layer 1"));
  EXPECT_EQ(DScenesView::dragSourceFixture(&origin), "Deck Layer 1");
}

}  // namespace
