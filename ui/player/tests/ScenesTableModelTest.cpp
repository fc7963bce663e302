// The scene table's data source: the column texts and their dimming, the
// row heights, the countdown and update-button rules, the editing
// permission, and the model a QTableView shows (offscreen), whose edits go
// to the controller.
#include "ui/player/ScenesTableModel.h"

#include <gtest/gtest.h>

#include <QTableView>
#include <cstdio>

#include "app/PlaythreadLock.h"
#include "show/FadeCode.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

using namespace zelo;

namespace {

std::string Seconds(const char* format, int code) {
  char b[32];
  std::snprintf(b, sizeof b, format, FadeCodeToSeconds(static_cast<FadeCode>(code)));
  return b;
}

}  // namespace

TEST(ScenesTableRules, SignedFadeTimesAndTheirDimming) {
  EXPECT_EQ(SignedFadeText(0), "");
  EXPECT_EQ(SignedFadeText(-12), Seconds("-%0.2f", 12));
  EXPECT_EQ(SignedFadeText(40), Seconds("+%0.2f", 40));
  EXPECT_EQ(SignedFadeText(-(256 + 12)), Seconds("-%0.2f", 12)) << "only the low 8 bits are looked up";

  DScene s;
  s.setLoopTime(-12);
  s.setLinkTime(30);
  auto loop = SceneCellValue(s, kColumnLoopTime);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->text, Seconds("-%0.2f", 12));
  EXPECT_TRUE(loop->dimmed) << "the loop is off";
  s.setLoopEnable(true);
  EXPECT_FALSE(SceneCellValue(s, kColumnLoopTime)->dimmed);

  // The link time is plain only while the link acts.
  struct Case {
    bool link, loop, freeze, dimmed;
  };
  for (const Case& c : {Case{true, false, false, false}, Case{true, true, false, true}, Case{true, false, true, true},
                        Case{false, false, false, true}}) {
    s.setLinkEnable(c.link);
    s.setLoopEnable(c.loop);
    s.setFreeze(c.freeze);
    EXPECT_EQ(SceneCellValue(s, kColumnLinkTime)->dimmed, c.dimmed) << c.link << c.loop << c.freeze;
  }
  EXPECT_TRUE(SceneCellValue(s, kColumnLink)->isCheckBox);
  EXPECT_FALSE(SceneCellValue(s, kColumnPreview));
  EXPECT_FALSE(SceneCellValue(s, kColumnTake));
}

TEST(ScenesTableRules, DurationNeedsARateAndFrames) {
  DScene s;
  s.setClipLengthFrames(300);
  EXPECT_FALSE(SceneCellValue(s, kColumnDuration)) << "no frame rate";
  s.setFileFPS_float(30);
  s.setClipLengthFrames(0);
  EXPECT_FALSE(SceneCellValue(s, kColumnDuration)) << "no frames";
  s.setClipLengthFrames(300);
  s.setOutFrameDmx(0xFFFF);
  auto d = SceneCellValue(s, kColumnDuration);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->text.empty());

  // A still holds till the next take: the player's stand-in length of
  // 65535 frames is no duration of it, unless side-car audio gives one.
  DScene still;
  still.setText(DScene::kClip, std::string("/media/Red.png"));
  still.setFileFPS_float(30);
  still.setClipLengthFrames(65535);
  still.setOutFrameDmx(0xFFFF);
  EXPECT_FALSE(SceneCellValue(still, kColumnDuration));
  still.setUseAudioDuration(true);
  still.setClipLengthFrames(75);
  EXPECT_TRUE(SceneCellValue(still, kColumnDuration));
}

TEST(ScenesTableRules, RowHeightsCountSideFilesAndSeparators) {
  DScene s;
  EXPECT_EQ(SceneRowHeight(s, 18), 18);
  s.setText(DScene::kAudioPath, std::string("/a/song.wav"));
  EXPECT_EQ(SceneRowHeight(s, 18), 18) << "an audio path without a clip";
  s.setText(DScene::kClip, std::string("/a/still.png"));
  EXPECT_EQ(SceneRowHeight(s, 18), 36);
  s.setText(DScene::kSeparator, std::string("Act 2"));
  EXPECT_EQ(SceneRowHeight(s, 18), 54);
}

TEST(ScenesTableRules, CountdownAndUpdateButton) {
  const std::pair<int, const char*> cases[] = {{59, "59"},    {60, "1m"},     {3599, "59m"}, {3600, "60m"},
                                               {3659, "60m"}, {3660, "1h"},   {-5, "-5"},    {7200, "2h"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(AutoFollowCountdownText(t), text) << t;
  EXPECT_FALSE(IsMouseOverUpdateButton(120, 100));
  EXPECT_TRUE(IsMouseOverUpdateButton(121, 100));
  EXPECT_TRUE(IsMouseOverUpdateButton(139.5, 100));
  EXPECT_FALSE(IsMouseOverUpdateButton(140, 100));
}

TEST(ScenesTableRules, ASliderDragStopsOnceItsEditWasCancelled) {
  EXPECT_TRUE(ClipListSliderContinuesTracking(std::nullopt, 7)) << "a target without the counter";
  EXPECT_TRUE(ClipListSliderContinuesTracking(5, 7)) << "the list moved on since";
  EXPECT_FALSE(ClipListSliderContinuesTracking(7, 7));
}

TEST(ScenesTableRules, EditingStartsOnDoubleClicksOnly) {
  EditRequest returnKey;
  returnKey.keyDown = true;
  returnKey.key = 13;
  EXPECT_FALSE(ShouldEditColumn(kColumnName, returnKey));
  returnKey.tableEditing = true;
  EXPECT_TRUE(ShouldEditColumn(kColumnName, returnKey)) << "Return inside an edit";
  EditRequest up;
  up.leftMouseUp = true;
  EXPECT_FALSE(ShouldEditColumn(kColumnName, up));
  up.clickCount = 2;
  EXPECT_TRUE(ShouldEditColumn(kColumnName, up));
  EXPECT_FALSE(ShouldEditColumn(kColumnTake, up));
  EXPECT_FALSE(ShouldEditColumn(kColumnPreview, up));
  EXPECT_EQ(SceneColumnForIdentifier("10"), std::optional<SceneColumn>(kColumnLinkTime));
  EXPECT_EQ(SceneColumnForIdentifier("13"), std::nullopt);
  EXPECT_EQ(SceneColumnForIdentifier("x"), std::nullopt);
}

class ScenesTableModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    Value scenes = Value::dictionary();
    for (int i = 0; i < 3; ++i) {
      Value s = Value::dictionary();
      s.set("uniqueID", Value(std::to_string(900 + i)));
      s.set("sortIndex", Value(std::to_string(2 - i)));  // stored out of order
      s.set("cueNum", Value(std::to_string(i + 1)));
      s.set("name", Value("Scene " + std::to_string(i + 1)));
      s.set("loopTime", Value(std::string("-12")));
      scenes.set(std::to_string(900 + i), s);
    }
    table.setScenes(scenes, &PlaythreadLock());
  }
  void TearDown() override {
    ZvUndoManager::setApplicationUndoManager(nullptr);
    table.reset();
    DScenesPlaythread::instance().reset();
  }
  DScenesViewController& table = DScenesViewController::instance();
};

TEST_F(ScenesTableModelTest, ATableViewShowsTheScenesAndEditsReachThem) {
  DScenesTableModel model(table);
  QTableView view;
  view.setModel(&model);
  view.resize(800, 300);
  view.show();
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), kSceneColumnCount);
  EXPECT_EQ(model.data(model.index(0, kColumnName), Qt::DisplayRole).toString(), "Scene 3") << "sortIndex order";
  EXPECT_EQ(model.data(model.index(0, kColumnCue), Qt::DisplayRole).toString(), "3");
  EXPECT_TRUE(model.data(model.index(0, kColumnLoopTime), Qt::ForegroundRole).isValid()) << "dimmed";
  EXPECT_EQ(model.data(model.index(0, kColumnTake), Qt::DisplayRole).toString(), "take");

  auto undo = ZvUndoManager::make();
  undo->setGroupsByEvent(false);
  ZvUndoManager::setApplicationUndoManager(undo);
  undo->beginUndoGrouping();
  EXPECT_TRUE(model.setData(model.index(0, kColumnLoop), Qt::Checked, Qt::CheckStateRole));
  undo->endUndoGrouping();
  EXPECT_TRUE(table.sceneForKey("902")->loopEnable());
  EXPECT_FALSE(model.data(model.index(0, kColumnLoopTime), Qt::ForegroundRole).isValid()) << "no longer dimmed";
  EXPECT_TRUE(DScenesPlaythread::instance().entryForRow(0)->has(DSceneMapEntry::kLoopEnable));
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Scene 3'");

  // Names are formatted; an Option-click's null value clears a time.
  EXPECT_TRUE(model.setData(model.index(1, kColumnName), QString("12 Intro"), Qt::EditRole));
  EXPECT_EQ(table.sceneForKey("901")->name(), std::optional<std::string>("12) Intro"));
  EXPECT_TRUE(model.setData(model.index(1, kColumnLoopTime), QVariant(), Qt::EditRole));
  EXPECT_EQ(table.sceneForKey("901")->loopTime(), 0);
  EXPECT_FALSE(model.setData(model.index(1, kColumnDuration), QString("1"), Qt::EditRole));
  EXPECT_FALSE(model.setData(model.index(1, kColumnTake), QString("1"), Qt::EditRole));
}
