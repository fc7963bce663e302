// Widgets render without a display: Qt's offscreen platform draws them into
// images, which is how the interface is tested and how a headless run works.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace {

TEST(OffscreenWidget, GrabsIntoAnImageOfItsSizeAndColour) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));

  QWidget widget;
  widget.setFixedSize(320, 180);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, QColor(12, 200, 34));
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
  widget.show();
  QApplication::processEvents();

  const QImage image = widget.grab().toImage();
  // At a device pixel ratio of 1 (offscreen's), image pixels are widget pixels.
  EXPECT_EQ(image.size(), QSize(320, 180) * widget.devicePixelRatio());
  EXPECT_EQ(image.pixelColor(0, 0), QColor(12, 200, 34));
  EXPECT_EQ(image.pixelColor(319, 179), QColor(12, 200, 34));
}

}  // namespace
