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
  EXPECT_GT(window->sceneListArea()->height(), 1600 / 3 - ZeloHudWindow::kTitleStripHeight);
}

// A window of about a display's height holds the whole panel, the
// thumbnail above it out of view; at the least size the holder scrolls,
// with the panel's tabs and first editors in view. The scroll area always
// holds the panel and the thumbnail whole, and the scene list keeps a part.
TEST_F(DeckHolders, LowerWindowsScrollToThePanel) {
  struct Case {
    int height;
    bool panelWhole;
  } cases[] = {{1000, true}, {ZeloPlayerWindow::kMinHeight, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.height) + " high");
    resize(c.height);
    EXPECT_EQ(window->previsBox()->height(), 274);
    EXPECT_GT(window->sceneListArea()->height(), 0);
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
  // At the least size the deck row takes what the scene list's least
  // height leaves, short of the whole panel.
  EXPECT_GE(window->deckRowHeight(), ZeloPlayerWindow::kDeckRowHeight);
  EXPECT_LT(window->deckRowHeight(), window->deckHeaderHeight() + kDeckPanelHeight);
  EXPECT_GE(window->sceneListArea()->height(), kSceneListMinHeight - ZeloHudWindow::kTitleStripHeight);
}

// The deck row: the least row until the panels fit whole (the scene list
// keeping its least height), then the panels whole, then the thumbnails
// too once the scene list keeps a third.
TEST(DeckRow, GrowsForThePanelsThenTheirThumbnails) {
  const int fixed = 36 + 278, header = 170, least = 330;
  const int whole = header + kDeckPanelHeight, all = header + kDeckHolderContentHeight;
  EXPECT_EQ(DeckRowHeight(728, fixed, header, least), least);
  EXPECT_EQ(DeckRowHeight(fixed + least + kSceneListMinHeight + 50, fixed, header, least), least + 50);
  EXPECT_EQ(DeckRowHeight(1000, fixed, header, least), whole);
  const int tall = 3 * (fixed + all) / 2;  // the scene list's third leaves exactly all
  EXPECT_EQ(DeckRowHeight(tall, fixed, header, least), all);
  EXPECT_EQ(DeckRowHeight(tall - 30, fixed, header, least), all - 20) << "a third of 30 for the scene list";
  EXPECT_EQ(DeckRowHeight(200, fixed, header, least), least) << "never below the least row";
}

}  // namespace
