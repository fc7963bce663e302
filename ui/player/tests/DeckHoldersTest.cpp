// The decks' control panels in the player window's holders, offscreen: the
// real panels of the decks' cells in the real window, at the window's least
// size and taller ones. A holder shows its whole panel with the clip's
// thumbnail above it once the window is tall enough, and scrolls, keeping
// the panel's top in view, while it is lower than that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>

#include "app/ZeloPlayerController.h"
#include "console/tests/KelmRig.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/player/PlayerWindowLogic.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "ui/player/tests/DeckCells.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/values/FixtureController.h"
#include "ui/values/FixtureControllerView.h"
#include "ui/values/PanelLayout.h"

using namespace zelo;
using namespace zelo::values;

namespace {

class DeckHolders : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetLayoutMetricsForTesting();
    HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
    player = std::make_unique<ZeloPlayerController>();
    controller = std::make_unique<PlayerWindowController>(*player, PlayerWindowServices{});
    window = std::make_unique<ZeloPlayerWindow>(*controller);
    // As a show load attaches them: the panels go into the holders, which
    // stay hidden until their decks get scenes.
    for (bool preview : {true, false})
      (preview ? cells.preview : cells.program)->showFixtureController(false, window->fixtureHolder(preview));
    window->finishLoadingShowData();
    window->show();
    window->setDeckShown(true, true);
    window->setDeckShown(false, true);
  }
  void TearDown() override {
    window.reset();
    controller.reset();
    player.reset();
  }
  void resize(int height) {
    window->resize(ZeloPlayerWindow::kMinWidth, height);
    QApplication::processEvents();
    window->updateOpenGLViewFrame();
    QApplication::processEvents();
  }
  FixtureControllerView* panel(bool preview) {
    FixtureController* c = FixtureControllerOf(*(preview ? cells.preview : cells.program));
    return c ? c->getFixtureControllerView() : nullptr;
  }
  // The part of a view inside its holder's visible area, in the holder's
  // viewport coordinates.
  QRect shown(bool preview, const QWidget* view) {
    QWidget* viewport = window->fixtureHolderArea(preview)->viewport();
    const QRect r(view->mapTo(viewport, QPoint(0, 0)), view->size());
    return r.intersected(viewport->rect());
  }

  DeckCells cells;
  std::unique_ptr<ZeloPlayerController> player;
  std::unique_ptr<PlayerWindowController> controller;
  std::unique_ptr<ZeloPlayerWindow> window;
};

TEST_F(DeckHolders, ATallWindowShowsTheWholePanelAndTheThumbnail) {
  resize(1600);
  RgbaImage thumbnail;
  thumbnail.width = 300;
  thumbnail.height = 169;
  thumbnail.pixels.assign(300 * 169 * 4, 0xC0);
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview deck" : "program deck");
    QScrollArea* holder = window->fixtureHolderArea(preview);
    ASSERT_TRUE(holder && holder->isVisible());
    EXPECT_GE(holder->viewport()->height(), kDeckHolderContentHeight);
    EXPECT_EQ(holder->verticalScrollBar()->maximum(), 0) << "nothing to scroll";
    FixtureControllerView* root = panel(preview);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->height(), kDeckPanelHeight);
    EXPECT_EQ(root->y() + root->height(), window->fixtureHolder(preview)->height())
        << "at the holder's bottom";
    EXPECT_EQ(shown(preview, root), QRect(root->mapTo(holder->viewport(), QPoint(0, 0)), root->size()))
        << "the whole panel in view";
    root->setThumbImage(&thumbnail);
    QLabel* thumb = root->thumbView();
    ASSERT_NE(thumb, nullptr);
    EXPECT_GE(thumb->height(), thumbnail.height);
    EXPECT_GE(thumb->width(), thumbnail.width);
    // The picture, centred in its view, is all in sight above the panel.
    const QRect picture(thumb->mapTo(holder->viewport(), QPoint((thumb->width() - thumbnail.width) / 2,
                                                                (thumb->height() - thumbnail.height) / 2)),
                        QSize(thumbnail.width, thumbnail.height));
    EXPECT_TRUE(holder->viewport()->rect().contains(picture)) << "thumbnail at " << picture.y();
    EXPECT_LE(picture.bottom(), root->mapTo(holder->viewport(), QPoint(0, 0)).y());
  }
  EXPECT_GE(window->sceneListArea()->height(), window->contentView()->height() / 3);
}

// A window of about a display's height holds the whole panel, the
// thumbnail above it out of view; at the least size the holder scrolls,
// with the panel's tabs and first editors in view. The scroll area always
// holds the panel and the thumbnail whole, and the scene list keeps its
// third of the window.
TEST_F(DeckHolders, LowerWindowsScrollToThePanel) {
  struct Case {
    int height;
    bool panelWhole;
  } cases[] = {{1300, true}, {ZeloPlayerWindow::kMinHeight, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.height) + " high");
    resize(c.height);
    const int content = window->contentView()->height();
    EXPECT_GE(window->sceneListArea()->height(), content / 3);
    EXPECT_GE(window->deckRowHeight(), window->deckHeaderHeight() + kDeckPanelLeastHeight);
    for (bool preview : {true, false}) {
      SCOPED_TRACE(preview ? "preview deck" : "program deck");
      QScrollArea* holder = window->fixtureHolderArea(preview);
      FixtureControllerView* root = panel(preview);
      ASSERT_TRUE(holder && root);
      EXPECT_GE(window->fixtureHolder(preview)->height(), kDeckHolderContentHeight) << "room for all of it";
      EXPECT_GT(holder->verticalScrollBar()->maximum(), 0);
      EXPECT_EQ(root->y() + root->height(), window->fixtureHolder(preview)->height());
      const QRect inView = shown(preview, root);
      const QPoint top = root->mapTo(holder->viewport(), QPoint(0, 0));
      EXPECT_EQ(inView.top(), top.y()) << "the panel's top in view";
      if (c.panelWhole)
        EXPECT_EQ(inView.height(), kDeckPanelHeight);
      else
        EXPECT_EQ(top.y(), 0) << "the panel's top at the holder's top";
    }
  }
}

// The window's rows: the scene list keeps its third, the deck row grows up
// to its panels whole with their thumbnails, and where the previs box at
// its full width leaves the deck row less than its header and the top of
// its panels, the box is lower and narrower, keeping its 3.6 : 1 shape.
TEST(PlayerRows, TheSceneListsThirdTheDecksAndThePrevisBox) {
  const int fixed = 40, header = 195;
  const int least = header + kDeckPanelLeastHeight, most = header + kDeckHolderContentHeight;
  struct Case {
    int width, height;
    int deckRow;     // -1: anything from least to most
    bool fullBox;    // the box at its natural width
  } cases[] = {
      {1180, 728, least, false},   // the least window
      {1180, 1600, most, true},    // tall: the panels whole, the rest to the list
      {1180, 1100, -1, true},      // between
      {1900, 1131, least, false},  // wide: the box would leave the decks too little
      {1180, 300, least, false},   // below the least: the box at its least
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const int natural = c.width - 2 * ZeloPlayerWindow::kPrevisMargin;
    const PlayerRows r = ComputePlayerRows(c.width, c.height, natural, fixed, header);
    if (c.deckRow >= 0) EXPECT_EQ(r.deckRow, c.deckRow);
    EXPECT_GE(r.deckRow, least);
    EXPECT_LE(r.deckRow, most);
    EXPECT_EQ(r.sceneList + fixed + r.deckRow + r.boxHeight, std::max(c.height, fixed + r.deckRow + r.boxHeight));
    if (c.height >= ZeloPlayerWindow::kMinHeight - ZeloHudWindow::kTitleStripHeight)
      EXPECT_GE(r.sceneList, c.height / 3);
    EXPECT_EQ(r.boxWidth == natural, c.fullBox) << r.boxWidth;
    EXPECT_EQ(r.boxHeight, ComputePreviewLayout(0, 0, r.boxWidth).boxHeight) << "the box keeps the preview's shape";
    EXPECT_GE(r.boxHeight, c.fullBox ? 0 : kLeastPrevisBoxHeight - 1);
    if (!c.fullBox && r.boxHeight > kLeastPrevisBoxHeight)
      EXPECT_GT(ComputePreviewLayout(0, 0, r.boxWidth + 1).boxHeight, r.boxHeight) << "the widest box of its height";
  }
}

}  // namespace
