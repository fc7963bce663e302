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

#include "platform/gpu/GLResources.h"
#include "platform/gpu/GLThread.h"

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

// The program's own arrangement: the Qt application on the main thread and
// the headless GL device on a render thread of its own.
TEST(OffscreenWidget, GLRenderThreadComesUpBesideTheApplication) {
  using namespace zelo::gpu;
  std::unique_ptr<GLThread> render = GLThread::start(GLDevice::create(), "zelo-render");
  ASSERT_NE(render, nullptr) << "EGL could not bring up the GL device; the log above says why";
  auto pixel = render->submit([] {
    Texture tex = Texture::create(64, 36, TextureFormat::RGBA8);
    Framebuffer fb = Framebuffer::create(tex);
    fb.clear({1.0f, 1.0f, 0.0f, 1.0f});
    return readPixelsTopDown(fb, {63, 35, 1, 1});
  });
  EXPECT_EQ(pixel.get(), (std::vector<uint8_t>{255, 255, 0, 255}));
}

}  // namespace
