// The splash window offscreen (its version line, message band, content and
// background) and the screen preview, which never takes the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/ScreenPreviewView.h"
#include "ui/toolkit/ZeloSplashScreen.h"

namespace {

using namespace zelo;

TEST(ZeloSplashScreen, VersionLineAndMessageSitWhereTheDesignPutsThem) {
  // The version is static and shared by every splash screen, so it is set before this one builds
  // its text.
  ZeloSplashScreen::setBundleShortVersionString("1.2.3");
  ZeloSplashScreen splash(QRect(0, 0, 600, 400));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash.canBecomeKeyWindow());
  EXPECT_FALSE(splash.isRestorable());
  // The content is made without a parent; setContentView puts it into the splash view and
  // stretches it over the whole 600 x 400 frame.
  auto* content = new QWidget;
  splash.setContentView(content);
  ASSERT_TRUE(splash.splashView());
  EXPECT_EQ(splash.contentView(), content);
  EXPECT_EQ(content->parentWidget(), splash.splashView());
  EXPECT_EQ(content->geometry(), QRect(0, 0, 600, 400));
  QLabel* version = splash.versionText();
  ASSERT_TRUE(version);
  // (290, 13, 300, 17) from the bottom: Qt's y = 400 - 13 - 17.
  EXPECT_EQ(version->geometry(), QRect(290, 370, 300, 17));
  EXPECT_EQ(version->text(), "Version 1.2.3");
  EXPECT_TRUE(version->alignment() & Qt::AlignRight);
  EXPECT_NEAR(InterfacePoints(version->font()), 14, 1e-6);
  EXPECT_EQ(version->font().family(), "Helvetica");
  EXPECT_EQ(version->textInteractionFlags(), Qt::NoTextInteraction);

  splash.setMessage("Restoring settings");
  QLabel* message = splash.messageText();
  ASSERT_TRUE(message);
  // The band is inset by 20 on both sides (600 - 40 = 560) and sits 64 above the bottom, so with
  // its height of 48 its top is at y = 288.
  EXPECT_EQ(message->geometry(), QRect(20, 400 - 64 - 48, 560, 48));
  EXPECT_EQ(message->text(), "Restoring settings");
  EXPECT_NEAR(InterfacePoints(message->font()), 36, 1e-6);
  EXPECT_TRUE(message->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(message->palette().color(QPalette::Window), QColor::fromRgbF(0.5, 0, 0, 1));
  EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor(Qt::white));
  splash.setMessage("Second");
  EXPECT_NE(splash.messageText(), message) << "each message is a new band";
  // The first label remains in place under the second. isVisibleTo is used because the splash was
  // not shown, so isVisible would be false for everything.
  EXPECT_TRUE(message->isVisibleTo(&splash));

  // Removing the version text hides its label. The pointer is read again afterwards, so the label
  // must outlive the call.
  splash.removeVersionText();
  EXPECT_FALSE(version->isVisibleTo(&splash));
}

TEST(ZeloSplashScreen, TheSameContentTwiceChangesNothingAndANewOneReplacesOnlyIt) {
  ZeloSplashScreen splash(QRect(0, 0, 600, 360));
  auto* first = new QWidget;
  splash.setContentView(first);
  ZeloSplashView* view = splash.splashView();
  QLabel* version = splash.versionText();
  // The content is moved out of its place on purpose: if the second call laid it out again, this
  // geometry would be lost.
  first->setGeometry(10, 10, 50, 50);
  splash.setContentView(first);
  EXPECT_EQ(first->geometry(), QRect(10, 10, 50, 50));
  EXPECT_EQ(splash.splashView(), view);
  // One label means that the version line was not built a second time.
  EXPECT_EQ(view->findChildren<QLabel*>().size(), 1);
  auto* second = new QWidget;
  splash.setContentView(second);
  EXPECT_EQ(splash.splashView(), view);
  EXPECT_EQ(splash.versionText(), version);
  // The replaced content is released without a parent, so the caller owns it and deletes it here.
  // The splash must hold no pointer to it afterwards.
  EXPECT_EQ(first->parentWidget(), nullptr);
  delete first;
  EXPECT_EQ(splash.contentView(), second);
}

TEST(ZeloSplashScreen, DrawsItsBackgroundPictureOrTheControlBackground) {
  ZeloSplashScreen splash(QRect(0, 0, 600, 360));
  splash.setContentView(new QWidget);
  const QImage bg = ImageNamed("bgImage");
  // A missing picture would make the pixel comparison below meaningless, so the test stops here.
  ASSERT_FALSE(bg.isNull()) << "resources/bgImage.png";
  EXPECT_EQ(splash.splashView()->backgroundImage().size(), QSize(600, 360));
  QImage drawn = splash.splashView()->grab().toImage();
  // The background is as large as the view, 600 x 360, so a view pixel and the picture pixel at
  // the same position match without scaling.
  EXPECT_EQ(drawn.pixelColor(300, 180).rgb(), bg.pixelColor(300, 180).rgb());
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0) << "clear outside the rounded corner";
  // A null picture selects the fallback, which fills with the palette's Base colour.
  splash.setBackgroundImage(QImage());
  drawn = splash.splashView()->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(300, 180), QApplication::palette().color(QPalette::Base));
}

TEST(ScreenPreviewView, AClickLeavesTheFocusWhereItWas) {
  QWidget w;
  auto* layout = new QVBoxLayout(&w);
  auto* field = new QLineEdit;
  auto* preview = new ScreenPreviewView;
  QGraphicsScene scene;
  scene.addRect(0, 0, 100, 60);
  preview->setScene(&scene);
  layout->addWidget(field);
  layout->addWidget(preview);
  w.resize(300, 240);
  w.show();
  // Focus can be given only in a shown, active window. The assertion below makes sure that there
  // is a focus to lose.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.activateWindow();
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  // Clicks over the scene arrive at the viewport, a separate child widget. The view itself is
  // clicked as well, so neither of the two may take the focus.
  QTest::mouseClick(preview->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_FALSE(preview->canBecomeFirstResponder());
  EXPECT_EQ(preview->focusPolicy(), Qt::NoFocus);
}

}  // namespace
