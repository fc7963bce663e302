// The scene list's autofollow box, separators and their editor, link
// choosing, the link and loop drawing, the cell editor's keys and the store
// into a submaster's scenes: the controller joined to the play side, the
// scene-list engine and the generator as at start-up, over cells that note
// their recalls and stores; the widgets offscreen, their drawing read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"
#include "show/tests/QuietPlayFixture.h"
#include "testkit/TempDir.h"
#include "ui/player/SceneLinkRules.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/VEditableTextField.h"

using namespace zelo;

// ---- Rules ----

TEST(SceneLinkRulesTest, SeparatorsLinksAndTheCellEditorsMoves) {
  // The toggle looks at whether the optional holds a value, not at its text. No value becomes a
  // star and a value becomes none, so a typed title such as "Act 2" is not carried over to the
  // next toggle.
  EXPECT_EQ(ToggledSeparator(std::nullopt), std::optional<std::string>("*"));
  EXPECT_EQ(ToggledSeparator(std::string("Act 2")), std::nullopt);
  EXPECT_EQ(ToggledSeparator(std::string("")), std::nullopt) << "an empty separator is one too";

  // The first argument is the linking scene's id, the second the id of the scene in the chosen
  // row. The number 0 serves both as "no scene" on the way in and "no link" on the way out, so no
  // scene may have the id 0.
  EXPECT_EQ(LinkForDestination(601, 605), 605u);
  EXPECT_EQ(LinkForDestination(601, 601), 0u) << "its own row clears the link";
  EXPECT_EQ(LinkForDestination(601, 0), 0u) << "a row without a scene";

  struct Move {
    int64_t row, rows;
    bool down;
    std::optional<int64_t> to;
  };
  // The two directions end differently on purpose. Down from the last row answers that same row,
  // so the editor commits and opens there again, while Up from row 0 answers nothing, so the edit
  // stays open. A row outside 0 to rows - 1, such as 8 of 8 or -1, has no move either way.
  for (const Move& m : std::vector<Move>{{2, 8, true, 3},
                                         {7, 8, true, 7},  // the last row keeps its own
                                         {0, 1, true, 0},
                                         {3, 8, false, 2},
                                         {0, 8, false, std::nullopt},
                                         {8, 8, true, std::nullopt},
                                         {-1, 8, false, std::nullopt}})
    EXPECT_EQ(CellEditorMoveRow(m.row, m.rows, m.down), m.to) << m.row << " of " << m.rows << " down " << m.down;

  // A loop count of 0 means endless, so it is shown as the infinity sign and not as a digit.
  EXPECT_EQ(LoopCountText(0), "\u221E");
  EXPECT_EQ(LoopCountText(3), "3");
  EXPECT_EQ(LastPathComponent("/media/001.Audio/001.Song.wav"), "001.Song.wav");
  EXPECT_EQ(LastPathComponent("Song.wav"), "Song.wav");
}

TEST(SceneLinkRulesTest, EditorBoxesAndSeparatorLines) {
  const Rect2D visible{0, 0, 900, 400};
  // The box keeps 60 points free on both sides: it starts at x 60 and is 900 - 2 * 60 = 780 wide.
  // Top and height are passed through.
  EXPECT_EQ(SeparatorEditorBox(visible, 44, 22), (Rect2D{60, 44, 780, 22}));
  // The loop boxes of a linked row: 800 ... 900 and 750 ... 850.
  EXPECT_TRUE(InLoopCountBoxes(visible, 44, 22, 899, 50));
  // The two boxes overlap, so together they take every x from 750 to the right edge. The band's
  // own top, y 44, counts as inside, whereas 44 + 22 = 66 is the first y past it.
  EXPECT_TRUE(InLoopCountBoxes(visible, 44, 22, 750, 44));
  EXPECT_FALSE(InLoopCountBoxes(visible, 44, 22, 749, 50));
  EXPECT_FALSE(InLoopCountBoxes(visible, 44, 22, 850, 66)) << "below the first band";

  // A text at 400 ... 460: each line breaks from 397 to 463.
  const std::vector<SeparatorLine> lines = SeparatorLines({0, 100, 900, 22}, {400, 101, 60, 20});
  // Each line gives a left and a right piece as {from, to, y}. The lines start 12, 30 and 48 in
  // and end as far from the right edge, at 888, 870 and 852, and lie 3, 6 and 9 below the strip's
  // top of 100. The vectors are compared in order, so left before right and top before bottom is
  // part of the result.
  const std::vector<SeparatorLine> expected = {{12, 397, 103}, {463, 888, 103}, {30, 397, 106},
                                               {463, 870, 106}, {48, 397, 109}, {463, 852, 109}};
  EXPECT_EQ(lines, expected);
  // A text wider than the inner lines: those lose the part it covers.
  const std::vector<SeparatorLine> wide = SeparatorLines({0, 0, 200, 22}, {20, 1, 160, 20});
  // The text spans 20 to 180, so the gap is 17 to 183. The first line keeps 12 to 17 and 183 to
  // 188. The second would run from 30 to 170 and the third from 48 to 152, both wholly inside the
  // gap, so they yield no pieces instead of pieces of negative length.
  EXPECT_EQ(wide, (std::vector<SeparatorLine>{{12, 17, 3}, {183, 188, 3}}));
}

namespace {

// A quiet cell under its own name that notes recalls and stores, and owns
// the parameters of its mask for one scene's submaster.
class Cell final : public QuietPlayFixture {
 public:
  explicit Cell(std::string name) : name_(std::move(name)) {}
  std::string fixtureName() const override { return name_; }
  void recallScene(const std::string& key, uint32_t mode) override { recalls.push_back({key, mode}); }
  // Only the scene's key and the kind of store are noted; the value and the flag are ignored.
  // Tests therefore tell one sort of store from another by the kind alone.
  void updateScene(const DScene& scene, int32_t kind, const Value&, bool) override {
    stores.push_back({scene.key(), kind});
  }
  // The mask is handed out only for the scene id in ownedBy. The check for 0 matters because
  // ownedBy starts at 0: without it a question about "no scene" would match every cell that was
  // never set up.
  ParamIdentSet preCheckUpdateSubmaster(uint64_t id) const override {
    return id != 0 && id == ownedBy ? owned : ParamIdentSet{};
  }

  // Both lists grow in call order and are not emptied between steps. A test that compares a whole
  // list clears it first, and one that looks at the last recall uses back().
  std::vector<std::pair<std::string, int32_t>> stores;
  std::vector<std::pair<std::string, uint32_t>> recalls;
  uint64_t ownedBy = 0;
  ParamIdentSet owned{};

 private:
  std::string name_;
};

using Recall = std::pair<std::string, uint32_t>;
using Store = std::pair<std::string, int32_t>;

// The controller and the playback engine are single instances for the whole process, while the
// cells, generator, play side and undo manager are made anew for each test. SetUp and TearDown
// therefore both reset the two shared ones; a scene, hook or submaster selection left behind would
// show up in the next test.
class ScenesLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
    side.setUp(&generator);
    InstallSceneListController(side, &generator);
    // The server holds the two layers. Of the lists given to the play side, the first names the
    // server alone and the second all three cells. Most tests read the preview layer's notes to
    // see what was recalled or stored.
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    undo = ZvUndoManager::make();
    // Undo steps are grouped by hand here. A test puts beginUndoGrouping and endUndoGrouping
    // around an edit, so undoCount tells whether that edit made exactly one step or, when nothing
    // changed, none.
    undo->setGroupsByEvent(false);
    ZvUndoManager::setApplicationUndoManager(undo);
    // Scenes 601 ... 608 in rows 0 ... 7; 601 follows on after 2 s.
    Value scenes = Value::dictionary();
    // The tests rely on this numbering: row r holds scene id 601 + r, cue r + 1 and the name
    // "Scene r + 1". Row 2, for example, is scene 603 named "Scene 3". No scene gets a comment,
    // separator or link here.
    for (int i = 0; i < 8; ++i) {
      Value s = Value::dictionary();
      s.set("uniqueID", Value(std::to_string(601 + i)));
      s.set("sortIndex", Value(std::to_string(i)));
      s.set("cueNum", Value(std::to_string(i + 1)));
      s.set("name", Value("Scene " + std::to_string(i + 1)));
      if (i == 0) s.set("autoFollowTime", Value(std::string("2")));
      scenes.set(std::to_string(601 + i), s);
    }
    table.setScenes(scenes, &PlaythreadLock());
    side.runPlayThread(true);
    // The scheduler notes the seconds and drops the callback, so no flash ends by itself during a
    // test. Where the end matters, the test calls endFlash.
    table.setFlashScheduler([this](float seconds, std::function<void()>) { flashes.push_back(seconds); });
  }
  // The view goes first, while the controller it was built on still has its scenes, and the play
  // side is taken down before the engine and the controller are reset. The application's undo
  // manager is cleared because the one set belongs to this fixture.
  void TearDown() override {
    view.reset();
    side.tearDown();
    ZvUndoManager::setApplicationUndoManager(nullptr);
    DScenesPlaythread::instance().setHooks({});
    DScenesPlaythread::instance().reset();
    table.reset();
  }
  // The lookup is dereferenced unchecked, so the id must be one that is still in the table. The
  // reference allows a scene to be changed directly; such a change makes no undo step and does not
  // by itself rebuild the table's list of separator rows.
  DScene& scene(uint64_t id) { return *table.sceneForKey(std::to_string(id)); }
  void showTable() {
    view = std::make_unique<DScenesView>(table);
    // The width of 900 is the one the rule tests use, so their numbers hold here too: the
    // separator editor at 60 with a width of 780, and the loop boxes at the right edge.
    view->resize(900, 400);
    view->show();
    view->activateWindow();
    // Keyboard focus is only given to widgets of the active window, so the later hasFocus checks
    // and the commit on losing focus need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }
  // The point is in the viewport's coordinates, which is why the clicks are sent to
  // view->viewport() and not to the view.
  QPoint at(int row, int column) { return view->visualRect(view->sceneModel()->index(row, column)).center(); }
  // The viewport as drawn now.
  QImage drawnTable() {
    view->repaint();
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    view->viewport()->render(&image);
    return image;
  }
  // A row's drawing by one of the controller's drawing calls, on black.
  template <typename Draw>
  QImage drawnOnBlack(Draw draw) {
    // The image has the viewport's size, so row and column positions read from the view can be
    // used on it unchanged. On the black ground, whatever is not black was drawn by the one call
    // under test.
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    draw(p);
    return image;
  }
  // Pixels of the rectangle that pass the test.
  template <typename Test>
  int pixels(const QImage& image, const Rect2D& r, Test test) {
    int n = 0;
    // The bounds are cut to whole pixels and the right and bottom edges are left out. Points
    // outside the image are skipped, so a rectangle reaching over the edge simply counts fewer
    // pixels.
    for (int y = int(r.y); y < int(r.maxY()); ++y)
      for (int x = int(r.x); x < int(r.maxX()); ++x)
        if (image.rect().contains(x, y) && test(image.pixelColor(x, y))) ++n;
    return n;
  }
  // The two other channels must be low as well as the wanted one high. White text, with all three
  // at 255, therefore counts neither as red nor as green, and faint blended edges of the glyphs
  // drop out too.
  static bool Red(const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
  static bool Green(const QColor& c) { return c.green() > 180 && c.red() < 90 && c.blue() < 90; }
  std::optional<DScenesViewController::DrawnText> drawn(const std::string& text) {
    // The controller's list describes its latest drawing, so look a text up before the next
    // drawing call. The result is a copy and stays usable afterwards. When a text was drawn twice,
    // the first one is returned.
    for (const auto& d : table.lastDrawnTexts())
      if (d.text == text) return d;
    return std::nullopt;
  }

  DScenesViewController& table = DScenesViewController::instance();
  ZeloTimeCodeInput generator;
  PlaySide side;
  std::shared_ptr<Cell> server = std::make_shared<Cell>("Server"), preview = std::make_shared<Cell>("Layer 1"),
                        program = std::make_shared<Cell>("Layer 2");
  std::shared_ptr<ZvUndoManager> undo;
  std::vector<float> flashes;
  testkit::TempDir dir;
  // It has to stand after dir, because members are initialised in the order of their declaration
  // and the path is built from that directory.
  UserDefaults defaults{dir / "defaults.plist"};
  std::unique_ptr<DScenesView> view;
};

}  // namespace

// ---- Autofollow ----

TEST_F(ScenesLinksTest, TheAutofollowBoxIsTheOperatorsOnlyWhileTimecodeIsStopped) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  table.awakeFromNib(&defaults, false);
  table.selectRow(0, 0.2f, false, true);  // scene 601 follows on after 2 s
  EXPECT_EQ(engine.autoFollowTimeLeft(1), 0) << "the box is off";

  generator.play(true);
  // The box itself is still off: playing timecode is enough to make autofollow count as enabled
  // and the box show as on. Once timecode stops, the box's own setting decides again, as the check
  // after play(false) shows.
  EXPECT_TRUE(table.isAutoFollowEnabled());
  table.autoFollowCheckboxClicked(false);
  EXPECT_EQ(table.autoFollowState(), 1) << "while timecode plays a click changes nothing";
  EXPECT_EQ(table.autoFollowTitle(), "AF Play");
  // The refused click must not reach the stored default either, or the setting would change at the
  // next start although the operator saw nothing happen.
  EXPECT_FALSE(defaults.contains("AutoFollowCheckbox"));
  generator.play(false);
  EXPECT_FALSE(table.isAutoFollowEnabled());

  table.autoFollowCheckboxClicked(true);
  EXPECT_EQ(defaults.value("AutoFollowCheckbox").stringValue(), "YES");
  EXPECT_EQ(table.autoFollowTitle(), "AF");
  EXPECT_EQ(table.autoFollowState(), 1);
  EXPECT_TRUE(table.isAutoFollowEnabled());
  EXPECT_TRUE(engine.autofollowCheckboxEnabled()) << "the playback hears it";
  // Switching the box on starts the countdown of the scene that is already selected; it needs no
  // new recall. Scene 601 has 2 seconds, so time is left right away.
  EXPECT_GT(engine.autoFollowTimeLeft(1), 0) << "the selected scene's autofollow runs from its map entry";

  table.autoFollowCheckboxClicked(false);
  EXPECT_EQ(defaults.value("AutoFollowCheckbox").stringValue(), "NO");
  EXPECT_EQ(table.autoFollowState(), 0);
  EXPECT_FALSE(engine.autofollowCheckboxEnabled());

  // A selected scene without an autofollow time starts nothing.
  table.selectRow(1, 0.2f, false, true);
  table.autoFollowCheckboxClicked(true);
  EXPECT_EQ(engine.autoFollowTimeLeft(1), 0);
}

// ---- Separators ----

TEST_F(ScenesLinksTest, TheSeparatorButtonTogglesAStarAsOneEditStep) {
  EXPECT_FALSE(table.separatorButtons().itemsEnabled);
  table.insertSeparatorItem();
  EXPECT_EQ(undo->undoCount(), 0u) << "nothing selected: nothing to do";

  table.selectRow(1, 0.2f, false, true);
  undo->beginUndoGrouping();
  table.insertSeparatorItem();
  undo->endUndoGrouping();
  EXPECT_EQ(scene(602).text(DScene::kSeparator), std::optional<std::string>("*"));
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Scene 2'");
  // The two buttons follow different things. The menu button is enabled while some row has a
  // separator, and the insert button's tip turns to "Remove" because the selected row now has one.
  EXPECT_TRUE(table.separatorButtons().itemsEnabled);
  EXPECT_EQ(table.separatorButtons().insertToolTip, "Remove Separator");

  undo->beginUndoGrouping();
  table.insertSeparatorItem();
  undo->endUndoGrouping();
  EXPECT_FALSE(scene(602).text(DScene::kSeparator));
  EXPECT_EQ(undo->undoCount(), 2u);
  EXPECT_FALSE(table.separatorButtons().itemsEnabled);
  // Each toggle was a group of its own, so one undo takes back the removal only and the star
  // returns.
  undo->undo();
  EXPECT_EQ(scene(602).text(DScene::kSeparator), std::optional<std::string>("*"));
}

TEST_F(ScenesLinksTest, TheSeparatorMenuListsRowsInOrderAndRecalls) {
  // The later scene gets its separator first, so the order found in the menu can only come from
  // the rows. Each action carries its row as data, 1 for scene 602 and 4 for scene 605, and
  // triggering it selects that row and recalls its scene.
  scene(605).setText(DScene::kSeparator, std::string("Act 2"));
  scene(602).setText(DScene::kSeparator, std::string("Rock & Roll"));
  const std::unique_ptr<QMenu> menu = table.separatorMenu();
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "Rock && Roll") << "shown as typed, no mnemonic";
  EXPECT_EQ(items[0]->data().toLongLong(), 1);
  EXPECT_EQ(items[1]->text(), "Act 2");
  EXPECT_EQ(items[1]->data().toLongLong(), 4);
  EXPECT_TRUE(items[1]->shortcut().isEmpty());
  items[1]->trigger();
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{4});
  ASSERT_FALSE(preview->recalls.empty());
  EXPECT_EQ(preview->recalls.back(), Recall("605", kSceneListRecall));
}

TEST_F(ScenesLinksTest, TheInPlaceEditorAppliesOnReturnAndEmptyRemovesTheSeparator) {
  scene(603).setText(DScene::kSeparator, std::string("Act 2"));
  scene(606).setText(DScene::kSeparator, std::string("Act 3"));
  // The separators were written straight into the scenes, so the table has to work out again which
  // rows are taller before it is shown.
  table.forceReloadAndRedraw();
  table.updateSeparatorButtons(true);
  showTable();
  // A first click selects the row, a second one on its separator strip opens
  // the editor there.
  const int top = view->rowViewportPosition(2);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(2, kColumnName));
  EXPECT_FALSE(table.isEditingSeparator());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(450, top + 5));
  ASSERT_TRUE(table.isEditingSeparator());
  VEditableTextField* field = table.separatorField();
  EXPECT_EQ(field->text(), "Act 2");
  EXPECT_EQ(field->geometry(), QRect(60, top, 780, view->baseRowHeight()));
  EXPECT_TRUE(field->hasFocus());

  field->setText("Finale");
  undo->beginUndoGrouping();
  QTest::keyClick(field, Qt::Key_Return);
  undo->endUndoGrouping();
  EXPECT_EQ(scene(603).text(DScene::kSeparator), std::optional<std::string>("Finale"));
  EXPECT_FALSE(table.isEditingSeparator());
  EXPECT_TRUE(view->hasFocus()) << "the table takes the keyboard back";
  EXPECT_EQ(undo->undoCount(), 1u);

  // Emptied, the separator goes and the separator buttons follow.
  ASSERT_TRUE(table.checkEditingSeparatorForRow(*view, 2, QPointF(450, top + 5)));
  // Empty text has to become "no separator" and not an empty string, because an empty separator
  // still counts as one: the row would stay tall and the menu button enabled.
  field->setText("");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(scene(603).text(DScene::kSeparator));
  EXPECT_FALSE(table.table().rowsWithSeparators.count(2));
  EXPECT_EQ(view->rowHeight(2), view->baseRowHeight());
  EXPECT_TRUE(table.separatorButtons().itemsEnabled) << "row 5 keeps its separator";
  // The position is asked for only now, since row 2 has just lost its strip and the rows below it
  // have moved up.
  const int top5 = view->rowViewportPosition(5);
  ASSERT_TRUE(table.checkEditingSeparatorForRow(*view, 5, QPointF(450, top5 + 5)));
  table.separatorField()->setText("");
  QTest::keyClick(table.separatorField(), Qt::Key_Return);
  EXPECT_FALSE(table.separatorButtons().itemsEnabled) << "no separator left";
}

TEST_F(ScenesLinksTest, TheInPlaceEditorsEscapeAndClicksBesideIt) {
  scene(603).setText(DScene::kSeparator, std::string("Act 2"));
  table.forceReloadAndRedraw();
  showTable();
  table.selectRow(2, 0.2f, false, false);
  const int top = view->rowViewportPosition(2);
  EXPECT_FALSE(table.checkEditingSeparatorForRow(*view, 2, QPointF(30, top + 5))) << "left of the box";
  ASSERT_TRUE(table.checkEditingSeparatorForRow(*view, 2, QPointF(450, top + 5)));
  VEditableTextField* field = table.separatorField();
  field->setText("Typed");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(scene(603).text(DScene::kSeparator), std::optional<std::string>("Act 2")) << "Escape keeps it";
  EXPECT_FALSE(table.isEditingSeparator());
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(undo->undoCount(), 0u);

  // A click beside the open editor takes it away, the next one does not
  // count as an editor's.
  ASSERT_TRUE(table.checkEditingSeparatorForRow(*view, 2, QPointF(450, top + 5)));
  // True means the click was used up. With the editor open, the click closes it even though x 30
  // lies left of the box; with no editor open the same point answers false and the click is free
  // for the table.
  EXPECT_TRUE(table.checkEditingSeparatorForRow(*view, 2, QPointF(30, top + 5)));
  EXPECT_FALSE(table.isEditingSeparator());
  EXPECT_FALSE(table.checkEditingSeparatorForRow(*view, 2, QPointF(30, top + 5)));
  // A row without a separator opens nothing.
  EXPECT_FALSE(table.checkEditingSeparatorForRow(*view, 3, QPointF(450, view->rowViewportPosition(3) + 5)));

  // The edit ends when the keyboard goes elsewhere: the text applies.
  ASSERT_TRUE(table.checkEditingSeparatorForRow(*view, 2, QPointF(450, top + 5)));
  // The pointer from the first opening is still good, because the controller opens the same field
  // again and does not make one for each edit.
  field->setText("Elsewhere");
  view->setFocus();
  EXPECT_EQ(scene(603).text(DScene::kSeparator), std::optional<std::string>("Elsewhere"));
  EXPECT_FALSE(table.isEditingSeparator());
}

TEST_F(ScenesLinksTest, SeparatorAndAudioStripsAreDrawnInTheirRows) {
  scene(603).setText(DScene::kSeparator, std::string("Act 2"));
  scene(605).setText(DScene::kClip, std::string("/media/001.Stills/001.Red.png"));
  scene(605).setText(DScene::kAudioPath, std::string("/media/001.Audio/001.Song.wav"));
  table.forceReloadAndRedraw();
  showTable();
  const QImage image = drawnTable();
  const int top = view->rowViewportPosition(2);
  auto white = [&](int x, int y) { return image.pixelColor(x, y) == QColor(Qt::white); };
  // Three white lines 3, 6 and 9 below the row's top, from 12, 30 and 48 in.
  EXPECT_TRUE(white(12, top + 3));
  EXPECT_FALSE(white(11, top + 3));
  EXPECT_FALSE(white(20, top + 6));
  EXPECT_TRUE(white(30, top + 6));
  EXPECT_TRUE(white(48, top + 9));
  // The right end is exclusive: the first line ends at 900 - 12 = 888, so 887 is its last white
  // pixel.
  EXPECT_TRUE(white(887, top + 3));
  EXPECT_FALSE(white(888, top + 3));
  // The text in the middle of the strip, the lines broken around it.
  const QImage strip = drawnOnBlack([&](QPainter& p) {
    table.drawSeparatorForRow(p, *view, 2, view->stripOfRow(2, false));
  });
  const auto text = drawn("Act 2");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->colour, "default");
  EXPECT_NEAR(text->rect.x + text->rect.width / 2, 450, 1);
  EXPECT_GE(text->rect.y, top);
  EXPECT_LE(text->rect.maxY(), top + view->baseRowHeight());
  EXPECT_GT(pixels(strip, text->rect, [](const QColor& c) { return c.lightness() > 60; }), 10);
  // This repeats the 3 points of air the line rule leaves beside the text. For a text starting at
  // 400, pixel 396 is the last white one and 397 the first black one; rounding up allows for a
  // text that starts at a fraction.
  const int gapLeft = int(std::ceil(text->rect.x)) - 3;
  EXPECT_EQ(strip.pixelColor(gapLeft - 1, top + 3), QColor(Qt::white));
  EXPECT_EQ(strip.pixelColor(gapLeft, top + 9), QColor(Qt::black));

  // The audio strip: the notes and the file's name on the row's last line.
  QImage audio = drawnOnBlack([&](QPainter& p) {
    table.drawAudioSidecarForRow(p, *view, 4, view->stripOfRow(4, false));
  });
  const auto note = drawn("\u266B");
  const auto name = drawn("001.Song.wav");
  ASSERT_TRUE(note && name);
  // The audio line is the lowest band of the row, so it is measured from the row's bottom. With a
  // base height of 22 and a row of 44 it starts 22 below the row's top.
  const int lastLine = view->rowViewportPosition(4) + view->rowHeight(4) - view->baseRowHeight();
  EXPECT_GE(note->rect.y, lastLine);
  EXPECT_EQ(note->rect.x, view->columnViewportPosition(kColumnName) + 5);
  EXPECT_EQ(name->rect.x, note->rect.maxX());
  EXPECT_GT(pixels(audio, note->rect, [](const QColor& c) { return c.lightness() > 120; }), 0);
}

// ---- Links ----

TEST_F(ScenesLinksTest, ChoosingALinkPausesTimecodeAndAnotherRowBecomesTheLink) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  generator.play(true);
  table.beginChoosingLinkDestination(table.sceneForKey("603"));
  EXPECT_FALSE(generator.isPlaying()) << "timecode pauses";
  EXPECT_TRUE(table.linkingWasPlaying());
  EXPECT_EQ(table.autoFollowState(), 0);
  EXPECT_FALSE(table.autoFollowCheckboxOn());
  EXPECT_FALSE(engine.autofollowCheckboxEnabled());
  EXPECT_TRUE(table.table().isChoosingLinkDestination);

  undo->beginUndoGrouping();
  // The argument is a row, not a scene id: row 5 holds scene 606. Finishing also undoes what
  // beginning did, so timecode runs again only because it was running before.
  table.finishChoosingLinkDestination(5);
  undo->endUndoGrouping();
  EXPECT_EQ(scene(603).linkUniqueID(), 606u);
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(flashes, std::vector<float>{0.2f});
  EXPECT_TRUE(generator.isPlaying()) << "timecode plays on";
  EXPECT_FALSE(table.table().isChoosingLinkDestination);
  EXPECT_EQ(table.linkingFromSceneUniqueID(), 0u);

  // The same destination again: no undo step. Its own row: no link.
  generator.play(false);
  table.beginChoosingLinkDestination(table.sceneForKey("603"));
  table.finishChoosingLinkDestination(5);
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_FALSE(generator.isPlaying()) << "it was not playing";
  table.beginChoosingLinkDestination(table.sceneForKey("603"));
  table.finishChoosingLinkDestination(2);
  EXPECT_EQ(scene(603).linkUniqueID(), 0u);
  // Removing a link (no destination).
  scene(604).setLinkUniqueID(601);
  // Here choosing was never begun; setting the source id is enough. With kNotFound as the row
  // there is no destination scene, and the link becomes 0.
  table.setLinkingFromSceneUniqueID(604);
  table.finishChoosingLinkDestination(DScenesViewController::kNotFound);
  EXPECT_EQ(scene(604).linkUniqueID(), 0u);
}

TEST_F(ScenesLinksTest, AfterChoosingAutofollowComesBackOnlyWhenItsDefaultIsYes) {
  for (const char* stored : {"YES", "NO"}) {
    defaults.set("AutoFollowCheckbox", Value(std::string(stored)));
    table.awakeFromNib(&defaults, false);
    // Beginning to choose switches the box off without writing the stored default. That is what
    // lets the reset afterwards read the default and bring the box back only for "YES"; the last
    // check in the loop guards this.
    table.beginChoosingLinkDestination(table.sceneForKey("602"));
    EXPECT_EQ(table.autoFollowState(), 0) << stored;
    table.resetChoosingLinkDestination();
    const bool yes = std::string(stored) == "YES";
    EXPECT_EQ(table.autoFollowState(), yes ? 1 : 0) << stored;
    EXPECT_EQ(table.autoFollowCheckboxOn(), yes) << stored;
    EXPECT_EQ(DScenesPlaythread::instance().autofollowCheckboxEnabled(), yes) << stored;
    EXPECT_EQ(defaults.value("AutoFollowCheckbox").stringValue(), stored);
  }
}

TEST_F(ScenesLinksTest, WhileChoosingTheTableSaysSoInGreenAndAClickPicks) {
  showTable();
  table.beginChoosingLinkDestination(table.sceneForKey("602"));
  const QImage image = drawnTable();
  const auto text = drawn(kChooseLinkText);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->colour, "green");
  EXPECT_NEAR(text->rect.x + text->rect.width / 2, view->viewport()->width() / 2.0, 1);
  EXPECT_GT(pixels(image, text->rect, Green), 20) << "the text in green";
  // Its box is black at half opacity over the rows; the frame is green.
  const QColor box = image.pixelColor(int(text->rect.x) - 10, int(text->rect.y) - 10);
  EXPECT_LT(box.lightness(), 80);
  EXPECT_TRUE(Green(image.pixelColor(0, view->viewport()->height() / 2)));
  // The source row is tinted green.
  const QColor source = image.pixelColor(view->columnViewportPosition(kColumnComment) + 60,
                                         view->rowViewportPosition(1) + 11);
  // The sampled point is in the comment column, which is empty in this row, so no glyph can
  // disturb the colour. Green is compared with red because the tint lies over the row's own
  // background.
  EXPECT_GT(source.green(), source.red() + 20);

  // While choosing, a click in the table picks the link's target: row 6 is scene 607.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(6, kColumnName));
  EXPECT_EQ(scene(602).linkUniqueID(), 607u);
  EXPECT_FALSE(table.table().isChoosingLinkDestination);
  const QImage after = drawnTable();
  EXPECT_EQ(pixels(after, text->rect, Green), 0) << "the overlay is gone";
}

TEST_F(ScenesLinksTest, TheLinkLineNamesTheTargetABrokenLinkInRedAndEndlessLoops) {
  showTable();
  scene(603).setLinkUniqueID(606);
  scene(603).setLoopCount(3);
  drawnOnBlack([&](QPainter& p) { table.drawSceneLinkForRow(p, *view, 2, view->stripOfRow(2, false)); });
  ASSERT_TRUE(drawn("link to: "));
  ASSERT_TRUE(drawn("Scene 6"));
  EXPECT_EQ(drawn("Scene 6")->colour, "default");
  EXPECT_EQ(drawn("link to: ")->rect.x, view->columnViewportPosition(kColumnName) - 30);
  ASSERT_TRUE(drawn("3"));
  EXPECT_TRUE(drawn("loops: "));
  // The count lies within the last 100 points of the width, the same area as the right one of the
  // two loop boxes.
  EXPECT_GE(drawn("3")->rect.x, view->viewport()->width() - 100);

  // The target is deleted: the link is broken, in red.
  table.performDeleteScene(scene(606), false);
  scene(603).setLoopCount(0);
  const QImage broken =
      drawnOnBlack([&](QPainter& p) { table.drawSceneLinkForRow(p, *view, 2, view->stripOfRow(2, false)); });
  const auto text = drawn(kBrokenLinkText);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->colour, "red");
  EXPECT_GT(pixels(broken, text->rect, Red), 20);
  // Loop count 0 is endless: the infinity sign, as that text draws.
  const auto endless = drawn("\u221E");
  ASSERT_TRUE(endless);
  // The sign has no simple colour to count, so it is drawn a second time by the toolkit in the
  // same rectangle, and the two areas are compared pixel by pixel. Size, format and black ground
  // have to match for that.
  QImage reference(broken.size(), broken.format());
  reference.fill(Qt::black);
  {
    QPainter p(&reference);
    DrawAttributedString(p, *AttributedString::attrStringWithColor("\u221E", Color::defaultTextColor()),
                         ToQRectF(endless->rect));
  }
  // The rectangle is widened to whole pixels, so partly covered pixels at the glyph's edge are
  // compared as well.
  const QRect cell = ToQRectF(endless->rect).toAlignedRect();
  EXPECT_EQ(broken.copy(cell), reference.copy(cell));
  EXPECT_GT(pixels(broken, endless->rect, [](const QColor& c) { return c.lightness() > 60; }), 3);

  // An unlinked row that is not selected draws nothing; selected, its loops.
  drawnOnBlack([&](QPainter& p) { table.drawSceneLinkForRow(p, *view, 4, view->stripOfRow(4, false)); });
  EXPECT_TRUE(table.lastDrawnTexts().empty());
  table.selectRow(4, 0.2f, false, false);
  drawnOnBlack([&](QPainter& p) { table.drawSceneLinkForRow(p, *view, 4, view->stripOfRow(4, false)); });
  EXPECT_TRUE(drawn("\u221E"));
  EXPECT_FALSE(drawn("link to: "));
}

TEST_F(ScenesLinksTest, TheLoopFieldStoresItsRowsLoopCount) {
  VEditableTextField field;
  // The field carries its row as a property, and the edit goes to that row's scene whatever is
  // selected. Row 3 is scene 604.
  field.setProperty("sceneRow", QVariant::fromValue<qlonglong>(3));
  field.setText("4");
  undo->beginUndoGrouping();
  table.editLoopField(&field);
  undo->endUndoGrouping();
  EXPECT_EQ(scene(604).loopCount(), 4u);
  EXPECT_EQ(undo->undoCount(), 1u);
  table.editLoopField(&field);
  EXPECT_EQ(undo->undoCount(), 1u) << "the same count changes nothing";
  field.setText("-2");
  table.editLoopField(&field);
  EXPECT_EQ(scene(604).loopCount(), 4u) << "a negative count is refused";
  field.setProperty("sceneRow", QVariant::fromValue<qlonglong>(40));
  field.setText("1");
  table.editLoopField(&field);
  EXPECT_EQ(undo->undoCount(), 1u) << "a row without a scene";
  // A linked row's loop boxes take no click while no loop field is open.
  showTable();
  scene(604).setLinkUniqueID(601);
  EXPECT_FALSE(table.checkEditingLoopCountForRow(*view, 3, QPointF(880, view->rowViewportPosition(3) + 5)));
}

// ---- The cell editor ----

TEST_F(ScenesLinksTest, TheCellEditorsArrowsReturnAndEscape) {
  showTable();
  // The editor is looked up afresh at each use, since moving to another row may replace it. The
  // separator field also sits in the viewport, so it is left out.
  auto editor = [&]() -> QLineEdit* {
    for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
      if (e->isVisible() && e != table.separatorField()) return e;
    return nullptr;
  };
  // A click selects the row, a double click edits the cell.
  auto editAt = [&](int row) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(row, kColumnComment));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at(row, kColumnComment));
  };
  editAt(2);
  ASSERT_TRUE(view->isEditing());
  ASSERT_TRUE(editor());
  editor()->setText("two");
  // One key does several things: it commits the text, moves from row 2 to row 3, selects and
  // recalls scene 604, and opens the editor in the same column there.
  QTest::keyClick(editor(), Qt::Key_Down);
  EXPECT_EQ(scene(603).comment(), std::optional<std::string>("two")) << "committed";
  ASSERT_TRUE(view->isEditing()) << "the next row edits";
  EXPECT_EQ(view->currentIndex(), view->sceneModel()->index(3, kColumnComment));
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{3});
  EXPECT_EQ(preview->recalls.back(), Recall("604", kSceneListRecall));

  QTest::keyClick(editor(), Qt::Key_Up);
  EXPECT_EQ(view->currentIndex().row(), 2);
  EXPECT_EQ(preview->recalls.back().first, "603");

  // The last row keeps editing itself.
  QTest::keyClick(editor(), Qt::Key_Escape);
  table.resetLastRecalledRow();
  editAt(7);
  ASSERT_TRUE(view->isEditing());
  editor()->setText("last");
  QTest::keyClick(editor(), Qt::Key_Down);
  EXPECT_TRUE(view->isEditing());
  EXPECT_EQ(view->currentIndex(), view->sceneModel()->index(7, kColumnComment));
  EXPECT_EQ(scene(608).comment(), std::optional<std::string>("last"));

  // Escape drops the edit and the table takes the keyboard.
  editor()->setText("dropped");
  QTest::keyClick(editor(), Qt::Key_Escape);
  EXPECT_FALSE(view->isEditing());
  EXPECT_EQ(scene(608).comment(), std::optional<std::string>("last"));
  EXPECT_TRUE(view->hasFocus());

  // Up in row 0 does nothing: the edit stays open, uncommitted.
  editAt(0);
  ASSERT_TRUE(view->isEditing());
  // The count is taken once the editor is open, so a recall caused by the clicks that opened it
  // does not matter.
  const size_t recalls = preview->recalls.size();
  editor()->setText("zero");
  QTest::keyClick(editor(), Qt::Key_Up);
  EXPECT_TRUE(view->isEditing());
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_EQ(preview->recalls.size(), recalls);
  EXPECT_FALSE(scene(601).comment());
  // Return commits as the table's own (once the editor has taken the key).
  QTest::keyClick(editor(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(view->isEditing());
  EXPECT_EQ(scene(601).comment(), std::optional<std::string>("zero"));
}

TEST_F(ScenesLinksTest, TheSearchFieldsReturnIsTheSearchs) {
  QLineEdit search;
  int returns = 0;
  table.setSearchFieldReturn(&search, [&] { ++returns; });
  // The command is taken only if both the field and the key fit. For another field, or another key
  // in the search field, the answer is false, which leaves the key to the usual handling.
  EXPECT_TRUE(table.controlDoCommand(&search, DScenesViewController::TextCommand::kReturn));
  EXPECT_EQ(returns, 1);
  QLineEdit other;
  EXPECT_FALSE(table.controlDoCommand(&other, DScenesViewController::TextCommand::kReturn));
  EXPECT_FALSE(table.controlDoCommand(&search, DScenesViewController::TextCommand::kOther));
}

// ---- Submasters ----

TEST_F(ScenesLinksTest, OnlyTheMainListOwningStoresIntoTheSelectedScene) {
  table.selectRow(0, 0.2f, false, true);
  preview->ownedBy = 601;
  preview->owned[0] = 0x03;
  // Only the main list's own scene has edits, so there is nothing to choose between submasters and
  // the check answers nothing. The apply button then stores straight into the selected scene.
  EXPECT_FALSE(table.preCheckUpdateSubmasters());
  table.setUnsavedChanges(true);
  table.applyEditsFromButton();
  EXPECT_EQ(preview->stores, std::vector<Store>{Store("601", 22)});
  EXPECT_FALSE(table.highlightUpdateButton());
  // A submaster whose scene is the selected one is not listed.
  DSubmaster& three = *DScenesPlaythread::sub(3);
  // Sub 3 now points at scene 601 too. Listing it would offer the same scene twice.
  three.setSelected(true);
  three.setSceneUniqueID(601);
  EXPECT_FALSE(table.preCheckUpdateSubmasters());
}

TEST_F(ScenesLinksTest, ASubmastersEditsGoIntoItsSceneAlone) {
  table.selectRow(0, 0.2f, false, true);
  DSubmaster& three = *DScenesPlaythread::sub(3);
  three.setSelected(true);
  three.setSceneUniqueID(604);
  preview->ownedBy = 604;
  preview->owned[2] = 0x11;  // two parameters of one fixture
  const std::optional<Value> check = table.preCheckUpdateSubmasters();
  ASSERT_TRUE(check);
  ASSERT_EQ(check->size(), 1u);
  // The result is keyed by the submaster's number as a string. An entry holds one mask for each
  // cell that owns something, under the cell's name, plus the scene's id. Its size of 2 shows that
  // the program layer, which owns nothing, is left out.
  const Value& entry = (*check)["3"];
  ASSERT_TRUE(entry["Layer 1"].isData());
  EXPECT_EQ(*entry["Layer 1"].asData(), Data(preview->owned.begin(), preview->owned.end()));
  EXPECT_EQ(entry["kSubmasterSceneUniqueID"].stringValue(), "604");
  EXPECT_EQ(entry.size(), 2u);

  // The apply button stores nothing and stays lit while edits are unsaved.
  DScenesPanel panel(table);
  table.setUnsavedChanges(true);
  panel.applyEditOneShotButton->click();
  EXPECT_TRUE(preview->stores.empty());
  EXPECT_TRUE(table.unsavedChanges());
  // The wait lets the event loop run, so the highlight has to outlast timers that come due after
  // the click and not just the click itself.
  QTest::qWait(150);
  EXPECT_TRUE(panel.applyEditOneShotButton->cell().highlighted);
  EXPECT_TRUE(table.highlightUpdateButton());
  table.setUnsavedChanges(false);
  EXPECT_FALSE(table.highlightUpdateButton());

  // The submaster update stores into sub 3's scene and plays it again.
  undo->beginUndoGrouping();
  table.updateSubmaster(3, false);
  undo->endUndoGrouping();
  EXPECT_EQ(preview->stores, std::vector<Store>{Store("604", 22)});
  EXPECT_EQ(preview->recalls.back(), Recall("604", kSubmasterSceneRecall));
  EXPECT_EQ(scene(604).maxtime(), std::optional<std::string>("0.0"));
  EXPECT_GE(undo->undoCount(), 1u);
  preview->stores.clear();
  // The flag changes only the kind that is noted, from 22 to 24; the scene stored into stays 604.
  table.updateSubmaster(3, true);
  EXPECT_EQ(preview->stores, std::vector<Store>{Store("604", 24)});
  // A sub the pre-check does not list stores nothing.
  preview->stores.clear();
  table.updateSubmaster(4, false);
  // Number 1 is the main list. No cell owns anything for its selected scene 601 here, so the check
  // does not list it and nothing is stored.
  table.updateSubmaster(1, false);
  EXPECT_TRUE(preview->stores.empty());
}

TEST_F(ScenesLinksTest, TheMainListsUpdateStoresTheSelectionAndRecallsIt) {
  // Sub 3 owns parameters too, so the main list's entry is there to use.
  table.selectRow(1, 0.2f, false, true);
  DSubmaster& three = *DScenesPlaythread::sub(3);
  three.setSelected(true);
  three.setSceneUniqueID(605);
  preview->ownedBy = 602;
  preview->owned[0] = 0x01;
  program->ownedBy = 605;
  program->owned[0] = 0x02;
  const std::optional<Value> check = table.preCheckUpdateSubmasters();
  ASSERT_TRUE(check);
  // Number 1 is listed only because sub 3 has edits as well; alone, the main list makes the check
  // answer nothing. The two cells own parameters for different scenes, so a store into the wrong
  // one would show.
  EXPECT_TRUE((*check)["1"].isDictionary());
  const size_t recalls = preview->recalls.size();
  // The fixture's scheduler never ends a flash, so one left from selecting the row is ended by
  // hand before the update.
  table.endFlash();
  table.updateSubmaster(1, false);
  EXPECT_EQ(preview->stores, std::vector<Store>{Store("602", 22)});
  EXPECT_EQ(preview->recalls.size(), recalls + 1);
  // The main list recalls in the scene list's mode, where the update of sub 3 uses the
  // submaster's.
  EXPECT_EQ(preview->recalls.back(), Recall("602", kSceneListRecall));
  EXPECT_EQ(flashes.back(), 0.5f);
}

// ---- The panel's controls ----

TEST_F(ScenesLinksTest, ThePanelsBoxAndSeparatorButtonsReachTheController) {
  table.awakeFromNib(&defaults, false);
  DScenesPanel panel(table);
  panel.resize(900, 500);
  panel.QWidget::show();
  table.selectRow(2, 0.2f, false, true);
  panel.refresh();
  panel.toAutoFollowCheckbox->click();
  EXPECT_EQ(defaults.value("AutoFollowCheckbox").stringValue(), "YES");
  EXPECT_TRUE(panel.toAutoFollowCheckbox->isChecked());
  EXPECT_EQ(panel.toAutoFollowCheckbox->text(), "AF");
  panel.toAutoFollowCheckbox->click();
  EXPECT_EQ(defaults.value("AutoFollowCheckbox").stringValue(), "NO");

  panel.toInsertSeparatorItem->click();
  EXPECT_EQ(scene(603).text(DScene::kSeparator), std::optional<std::string>("*"));
  EXPECT_TRUE(panel.toSeparatorItems->isEnabled());
  // The separator menu pops up; its first item recalls scene 603.
  QTimer::singleShot(50, [] {
    // This has to be set up before the click, because the click does not return until the menu is
    // closed. If no menu is open the cast gives null, nothing is triggered and the checks below
    // fail.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menu->actions().front()->trigger();
      menu->close();
    }
  });
  // Row 0 is selected first so that finding row 2 selected afterwards can only come from the menu.
  table.selectRow(0, 0.2f, false, false);
  panel.toSeparatorItems->click();
  EXPECT_EQ(table.table().selectedRowIndexes, std::set<int64_t>{2});
  EXPECT_EQ(preview->recalls.back().first, "603");
}
