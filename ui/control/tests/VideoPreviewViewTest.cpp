// The capture-card picture of the live preview: the stand-in card's input
// frames, handed to the view's screen preview as the card input hands them
// on, become the card view's picture (8-bit 4:2:2, BGRA and 10-bit RGB),
// drawn scaled into the view; the 4:2:2 orders through a shared surface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdlib>

#include "platform/capturecard/StandInCard.h"
#include "ui/control/VideoPreviewView.h"

namespace {

using namespace zelo;

constexpr uint32_t kSmall = card::FourCC("Ztst");
constexpr int kWidth = 120, kHeight = 90;  // 4:3, rows of 10-bit RGB padded to 128 pixels

// The card's colour bars at 75 %: white, yellow, cyan, green, magenta, red,
// blue, black.
constexpr int kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

// What the card input does with each frame that has a signal: the screen
// preview draws it (on the card's input thread).
class ToThePreview final : public card::InputCallback {
 public:
  explicit ToThePreview(std::shared_ptr<card::ScreenPreviewCallback> preview) : preview_(std::move(preview)) {}
  card::Result videoInputFormatChanged(uint32_t, const card::DisplayMode&, uint32_t) override { return card::kOk; }
  card::Result videoInputFrameArrived(const card::VideoFramePtr& frame, int64_t, int64_t, int64_t) override {
    if (frame && !(frame->flags() & card::kFrameHasNoInputSource)) preview_->drawFrame(frame);
    return card::kOk;
  }

 private:
  std::shared_ptr<card::ScreenPreviewCallback> preview_;
};

std::string Text(QColor c) {
  return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

bool Near(QColor c, const int (&want)[3], int by) {
  return std::abs(c.red() - want[0]) <= by && std::abs(c.green() - want[1]) <= by && std::abs(c.blue() - want[2]) <= by;
}

TEST(VideoPreviewCard, TheCardsFramesBecomeTheCardViewsPictureInEachFormat) {
  card::StandInCardSpec spec;
  card::StandInDeviceSpec device;
  device.displayName = "Preview";
  device.modelName = "Card Preview";
  device.persistentId = 77;
  device.inputModes = {{kSmall, "90p50", kWidth, kHeight, 1000, 50000}};
  spec.devices = {device};
  const std::shared_ptr<card::StandInCard> standIn = card::StandInCard::create(spec);
  const card::InputPtr input = standIn->device(0)->input();
  ASSERT_TRUE(input);

  auto record = std::make_shared<media::VideoPreviewViewController>();
  record->previewSource = media::VideoPreviewViewController::kPreviewCaptureCard;
  record->inputIsValid = true;
  VideoPreviewView view(record);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.reconfigure();
  ASSERT_TRUE(view.decklinkView()->isVisibleTo(&view));
  ASSERT_EQ(view.screenPreview(), view.screenPreview());  // one preview for the view
  ASSERT_EQ(input->setCallback(std::make_shared<ToThePreview>(view.screenPreview())), card::kOk);

  struct Case {
    uint32_t format;
    int tolerance;  // 4:2:2 loses a little to rounding
  };
  for (const Case c : {Case{card::kPixelFormat2vuy, 3}, Case{card::kPixelFormatBGRA, 0}, Case{card::kPixelFormatR210, 1}}) {
    const std::string name{char(c.format >> 24), char(c.format >> 16), char(c.format >> 8), char(c.format)};
    SCOPED_TRACE(name);
    ASSERT_EQ(input->enableVideoInput(kSmall, c.format, 0), card::kOk);
    const int shown = view.decklinkView()->picturesShown();
    ASSERT_EQ(input->startStreams(), card::kOk);
    // A few frames later the picture is one of this format's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.decklinkView()->picturesShown() >= shown + 3; }, 10000));
    ASSERT_EQ(input->stopStreams(), card::kOk);
    ASSERT_EQ(input->disableVideoInput(), card::kOk);
    QTest::qWait(50);  // the last frame queued reaches the view

    const QImage picture = view.decklinkView()->picture();
    ASSERT_EQ(picture.size(), QSize(kWidth, kHeight));
    for (int bar = 0; bar < 8; ++bar) {
      const QColor got = picture.pixelColor((2 * bar + 1) * kWidth / 16, kHeight / 2);
      EXPECT_TRUE(Near(got, kBars[bar], c.tolerance)) << "bar " << bar << ": " << Text(got);
    }
    // Drawn into the view at its full height, 450 wide in the middle, black
    // beside it.
    const QImage drawn = view.grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(VideoPreviewView::kWidth, VideoPreviewView::kHeight));
    const int left = (VideoPreviewView::kWidth - 450) / 2;
    for (int bar = 0; bar < 8; ++bar) {
      const QColor got = drawn.pixelColor(left + (2 * bar + 1) * 450 / 16, VideoPreviewView::kHeight / 2);
      EXPECT_TRUE(Near(got, kBars[bar], c.tolerance + 3)) << "drawn bar " << bar << ": " << Text(got);
    }
    for (int x : {left / 2, VideoPreviewView::kWidth - left / 2})
      EXPECT_EQ(QColor(drawn.pixel(x, VideoPreviewView::kHeight / 2)), QColor(Qt::black)) << x;
  }
  EXPECT_TRUE(PreviewImageFromCardFrame(nullptr).isNull());
}

// The same frame in either 4:2:2 order, 75 % red then 75 % blue, reads back
// as those colours (video range, BT.709).
TEST(VideoPreviewCard, BothFourTwoTwoOrdersGiveTheSameColours) {
  const uint8_t redCbYCr[3] = {109, 51, 212}, blueCbYCr[3] = {212, 28, 120};
  for (const PixelFormat format : {PixelFormat::UYVY422, PixelFormat::YUYV422}) {
    const bool chromaFirst = format == PixelFormat::UYVY422;
    const SharedSurfaceRef surface = SharedSurface::create(SurfaceProperties::forPixelFormat(format, 4, 2));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->lock(LockMode::ReadWrite));
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t pair = 0; pair < 2; ++pair) {
        const uint8_t* c = pair == 0 ? redCbYCr : blueCbYCr;
        uint8_t* p = static_cast<uint8_t*>(surface->baseAddress()) + y * surface->bytesPerRow() + pair * 4;
        if (chromaFirst)
          p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[1];
        else
          p[0] = c[1], p[1] = c[0], p[2] = c[1], p[3] = c[2];
      }
    surface->unlock(LockMode::ReadWrite);
    const QImage picture = PreviewImageFromSurface(surface);
    ASSERT_EQ(picture.size(), QSize(4, 2));
    const int red[3] = {191, 0, 0}, blue[3] = {0, 0, 191};
    for (int x : {0, 1}) EXPECT_TRUE(Near(picture.pixelColor(x, 1), red, 3)) << chromaFirst << Text(picture.pixelColor(x, 1));
    for (int x : {2, 3}) EXPECT_TRUE(Near(picture.pixelColor(x, 1), blue, 3)) << chromaFirst << Text(picture.pixelColor(x, 1));
  }
}

}  // namespace
