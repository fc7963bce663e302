#pragma once
// The live picture of one video input in the camera pop-over of the
// preference list: a 600 x 338 view over the input's preview record
// (media/VideoPreviewViewController.h) with three content views, one of
// them shown: the capture session's pictures, the capture card's screen
// preview, or a message when there is no picture. Main thread.
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <memory>

#include "media/VideoPreviewViewController.h"
#include "platform/SharedSurface.h"
#include "platform/capturecard/CaptureCard.h"

namespace zelo {

// A packed frame (32-bit RGB orders or 8-bit 4:2:2) as a picture; null for
// other formats or a surface that will not lock.
QImage PreviewImageFromSurface(const SharedSurfaceRef& surface);
// The same for a capture card's frame, which may also be the card's 10-bit
// RGB ('r210'); null for a frame whose memory cannot be read.
QImage PreviewImageFromCardFrame(const card::VideoFramePtr& frame);

// One content view: its latest picture, scaled to fit keeping its aspect.
class PreviewPictureView : public QWidget {
 public:
  explicit PreviewPictureView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setPicture(QImage picture);
  const QImage& picture() const { return picture_; }
  int picturesShown() const { return pictures_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  int pictures_ = 0;
};

class VideoPreviewView : public QWidget {
 public:
  static constexpr int kWidth = 600, kHeight = 338;
  explicit VideoPreviewView(std::shared_ptr<media::VideoPreviewViewController> controller,
                            QWidget* parent = nullptr);
  ~VideoPreviewView() override;

  const std::shared_ptr<media::VideoPreviewViewController>& controller() const { return controller_; }
  // Hides the three content views.
  void hideAllViews();
  void reconfigureWithAVFSession();
  void reconfigureWithBlackmagicPointer();
  void reconfigureAsError();
  // The view the record asks for: the capture session's or the card's when
  // the input is valid, else the message.
  void reconfigure();

  PreviewPictureView* avfPreviewView() const { return avf_; }
  PreviewPictureView* decklinkView() const { return decklink_; }
  QWidget* errorView() const { return error_; }
  QLabel* errorLabel() const { return errorLabel_; }
  // The capture card's screen preview, drawing into decklinkView.
  std::shared_ptr<card::ScreenPreviewCallback> screenPreview();

 private:
  void updateErrorText();

  std::shared_ptr<media::VideoPreviewViewController> controller_;
  PreviewPictureView* avf_;
  PreviewPictureView* decklink_;
  QWidget* error_;
  QLabel* errorLabel_;
  std::shared_ptr<card::ScreenPreviewCallback> screenPreview_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "NO INPUT SOURCE" for no or an empty status, else the status in upper case.
std::string PreviewErrorText(const std::optional<std::string>& status);

}  // namespace zelo
