/*
 * Shows live video from one of two sources, or an error text, in a view of fixed size. Three child
 * widgets lie on top of each other, and reconfigure() picks the one to show from the controller's
 * source and validity. Capture session surfaces arrive through a sink set in the constructor, card
 * frames through the callback object from screenPreview(). Both are converted to a QImage that
 * owns its pixels, so the source buffer can be released before the picture is painted.
 */
#include "ui/control/VideoPreviewView.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cctype>

#include "platform/PixelFormat.h"

namespace zelo {

namespace {

uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Video-range 4:2:2 to RGB (Rec. 709).
void Yuv422ToRgb(const uint8_t* src, int rowBytes, int width, int height, bool chromaFirst, QImage& out) {
  out = QImage(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x + 1 < width; x += 2, s += 4) {
      const int cb = (chromaFirst ? s[0] : s[1]) - 128, cr = (chromaFirst ? s[2] : s[3]) - 128;
      const int ys[2] = {chromaFirst ? s[1] : s[0], chromaFirst ? s[3] : s[2]};
      for (int i = 0; i < 2; ++i) {
        const int c = (ys[i] - 16) * 298;
        d[x + i] = qRgb(Clamp8((c + 459 * cr + 128) >> 8), Clamp8((c - 55 * cb - 136 * cr + 128) >> 8),
                        Clamp8((c + 541 * cb + 128) >> 8));
      }
    }
  }
}

// The capture card's 10-bit RGB: one big-endian word a pixel, red in bits
// 29-20, green 19-10, blue 9-0, video levels (64 black, 940 white).
void R210ToRgb(const uint8_t* src, int rowBytes, int width, int height, QImage& out) {
  // Built once, on the first call. The 876 steps from 64 to 940 are spread over 0 to 255, and 438,
  // half of 876, rounds: 502 gives 438 * 256 / 876 = 128. Values outside the video levels are
  // clamped before the division.
  static const std::array<uint8_t, 1024> k8 = [] {
    std::array<uint8_t, 1024> t{};
    for (int v = 0; v < 1024; ++v)
      t[static_cast<size_t>(v)] = static_cast<uint8_t>(std::clamp((v - 64) * 255 + 438, 0, 255 * 876) / 876);
    return t;
  }();
  out = QImage(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x, s += 4) {
      const uint32_t w = static_cast<uint32_t>(s[0]) << 24 | static_cast<uint32_t>(s[1]) << 16 |
                         static_cast<uint32_t>(s[2]) << 8 | s[3];
      d[x] = qRgb(k8[(w >> 20) & 0x3FF], k8[(w >> 10) & 0x3FF], k8[w & 0x3FF]);
    }
  }
}

// Returns a null image for missing bytes, an empty size, rows shorter than the pixels need, or an
// unknown format. The result never refers to the caller's memory.
QImage PackedImage(const uint8_t* bytes, int width, int height, int rowBytes, uint32_t format) {
  if (!bytes || width <= 0 || height <= 0) return {};
  QImage out;
  if (format == card::kPixelFormatR210) {
    if (rowBytes < width * 4) return {};
    R210ToRgb(bytes, rowBytes, width, height, out);
    return out;
  }
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::BGRA32:
      if (rowBytes < width * 4) return {};
      // A QImage built on foreign bytes only borrows them; copy() is needed because callers end
      // their buffer access right after this returns.
      return QImage(bytes, width, height, rowBytes, QImage::Format_ARGB32).copy();  // B G R A in memory
    case PixelFormat::RGBA32:
      if (rowBytes < width * 4) return {};
      return QImage(bytes, width, height, rowBytes, QImage::Format_RGBA8888).copy();
    case PixelFormat::ARGB32: {
      if (rowBytes < width * 4) return {};
      out = QImage(width, height, QImage::Format_ARGB32);
      for (int y = 0; y < height; ++y) {
        const uint8_t* s = bytes + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Memory order is A R G B, while qRgba takes red, green, blue, alpha.
        for (int x = 0; x < width; ++x, s += 4) d[x] = qRgba(s[1], s[2], s[3], s[0]);
      }
      return out;
    }
    case PixelFormat::UYVY422:
    case PixelFormat::YUYV422:
      if (rowBytes < width * 2) return {};
      Yuv422ToRgb(bytes, rowBytes, width, height, static_cast<PixelFormat>(format) == PixelFormat::UYVY422, out);
      return out;
    default:
      return {};
  }
}

// The capture card's screen preview: each frame becomes a picture that the
// main thread hands to the card view, at most one waiting at a time.
class CardScreenPreview final : public card::ScreenPreviewCallback,
                                public std::enable_shared_from_this<CardScreenPreview> {
 public:
  explicit CardScreenPreview(PreviewPictureView* view) : view_(view) {}
  card::Result drawFrame(const card::VideoFramePtr& frame) override {
    // A frame that comes while a picture is still waiting is dropped and reported as success, so a
    // slow main thread builds up no queue.
    if (pending_.exchange(true)) return card::kOk;
    QImage picture = PreviewImageFromCardFrame(frame);
    QMetaObject::invokeMethod(
        qApp,
        [self = shared_from_this(), view = view_, picture = std::move(picture)]() mutable {
          if (view) view->setPicture(std::move(picture));
          self->pending_.store(false);
        },
        Qt::QueuedConnection);
    return card::kOk;
  }

 private:
  const QPointer<PreviewPictureView> view_;  // read on the main thread only
  std::atomic<bool> pending_{false};
};

}  // namespace

QImage PreviewImageFromSurface(const SharedSurfaceRef& surface) {
  if (!surface || !surface->lock(LockMode::ReadOnly)) return {};
  QImage out = PackedImage(static_cast<const uint8_t*>(surface->baseAddress()), static_cast<int>(surface->width()),
                           static_cast<int>(surface->height()), static_cast<int>(surface->bytesPerRow()),
                           surface->pixelFormat());
  // Must match the lock mode above; the image is already a copy.
  surface->unlock(LockMode::ReadOnly);
  return out;
}

QImage PreviewImageFromCardFrame(const card::VideoFramePtr& frame) {
  if (!frame) return {};
  std::shared_ptr<card::VideoBuffer> buffer = frame->videoBuffer();
  void* bytes = nullptr;
  if (!buffer || buffer->startAccess(card::kBufferAccessRead) != card::kOk) return {};
  QImage out;
  if (buffer->getBytes(&bytes) == card::kOk)
    out = PackedImage(static_cast<const uint8_t*>(bytes), frame->width(), frame->height(), frame->rowBytes(),
                      frame->pixelFormat());
  // Reached also when getBytes() fails, so an access that was started is ended either way.
  buffer->endAccess(card::kBufferAccessRead);
  return out;
}

void PreviewPictureView::setPicture(QImage picture) {
  picture_ = std::move(picture);
  ++pictures_;
  update();
}

void PreviewPictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (picture_.isNull()) return;
  // Fits the whole picture and leaves black bars: 1920 x 1080 in a 640 x 640 widget becomes 640 x
  // 360, placed 140 down.
  QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                     fitted.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture_);
}

std::string PreviewErrorText(const std::optional<std::string>& status) {
  if (!status || status->empty()) return "NO INPUT SOURCE";
  std::string upper = *status;
  // The cast matters: toupper() is undefined for negative values, which bytes beyond ASCII can be
  // where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

VideoPreviewView::VideoPreviewView(std::shared_ptr<media::VideoPreviewViewController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setObjectName("videoPreviewView");
  setFixedSize(kWidth, kHeight);
  avf_ = new PreviewPictureView(this);
  avf_->setObjectName("avfPreviewView");
  decklink_ = new PreviewPictureView(this);
  decklink_->setObjectName("decklinkView");
  error_ = new QWidget(this);
  error_->setObjectName("errorView");
  error_->setAutoFillBackground(true);
  QPalette palette = error_->palette();
  palette.setColor(QPalette::Window, QColor(64, 64, 64));
  palette.setColor(QPalette::WindowText, Qt::white);
  error_->setPalette(palette);
  errorLabel_ = new QLabel(error_);
  QFont font = errorLabel_->font();
  font.setBold(true);
  font.setPointSize(24);
  errorLabel_->setFont(font);
  errorLabel_->setAlignment(Qt::AlignCenter);
  for (QWidget* w : {static_cast<QWidget*>(avf_), static_cast<QWidget*>(decklink_), error_}) {
    w->setGeometry(rect());
    w->hide();
  }
  // Comes after the geometry is set, because centring the label uses the size of error_.
  updateErrorText();
  if (controller_) {
    QPointer<PreviewPictureView> view(avf_);
    std::weak_ptr<bool> alive = alive_;
    // The controller is shared and may outlive this view, so the sink holds weak references and
    // ignores a surface once either has expired.
    controller_->setAvfPreviewSink([view, alive](const SharedSurfaceRef& surface) {
      if (!alive.expired() && view) view->setPicture(PreviewImageFromSurface(surface));
    });
  }
}

VideoPreviewView::~VideoPreviewView() {
  // Expires the sink's token first, then removes the sink from the controller.
  alive_.reset();
  if (controller_) controller_->setAvfPreviewSink({});
}

void VideoPreviewView::updateErrorText() {
  errorLabel_->setText(QString::fromStdString(PreviewErrorText(controller_ ? controller_->statusString : std::nullopt)));
  // The label must take the size of its new text before it is centred.
  errorLabel_->adjustSize();
  errorLabel_->move((error_->width() - errorLabel_->width()) / 2, (error_->height() - errorLabel_->height()) / 2);
}

void VideoPreviewView::hideAllViews() {
  avf_->hide();
  decklink_->hide();
  error_->hide();
}

void VideoPreviewView::reconfigureWithAVFSession() {
  hideAllViews();
  avf_->show();
}

void VideoPreviewView::reconfigureWithBlackmagicPointer() {
  hideAllViews();
  decklink_->show();
}

void VideoPreviewView::reconfigureAsError() {
  hideAllViews();
  updateErrorText();
  error_->show();
}

// Without a controller, with invalid input or with another source, the error view is shown. Call
// it again after the controller's source, validity or status changes, since nothing here watches
// them.
void VideoPreviewView::reconfigure() {
  const int source = controller_ ? controller_->previewSource : media::VideoPreviewViewController::kPreviewNone;
  const bool valid = controller_ && controller_->inputIsValid;
  if (source == media::VideoPreviewViewController::kPreviewCaptureSession && valid) {
    reconfigureWithAVFSession();
    // Shows the latest surface at once if there is one; otherwise the widget keeps its previous
    // picture until the sink delivers.
    if (!controller_->avfPreviewContents()) return;
    avf_->setPicture(PreviewImageFromSurface(controller_->avfPreviewContents()));
  } else if (source == media::VideoPreviewViewController::kPreviewCaptureCard && valid) {
    reconfigureWithBlackmagicPointer();
  } else {
    reconfigureAsError();
  }
}

std::shared_ptr<card::ScreenPreviewCallback> VideoPreviewView::screenPreview() {
  if (!screenPreview_) {
    // Made on first request and then reused, so callers share one pending flag. It has to be owned
    // by a shared_ptr, as drawFrame() calls shared_from_this().
    screenPreview_ = std::make_shared<CardScreenPreview>(decklink_);
  }
  return screenPreview_;
}

}  // namespace zelo
