/*
 * Layers child widgets inside one splash view: the view paints the background, the caller's
 * content lies at the bottom of the stack, and the text labels are raised above it. The first
 * setContentView() with a view creates the splash view, loads its picture and adds the version
 * line; before that, setBackgroundImage() and setVersionText() do nothing. Positions come from the
 * window's size at the moment a widget is placed. The version string is shared by the whole
 * process.
 */
#include "ui/toolkit/ZeloSplashScreen.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {

// The label gets a copy when setVersionText() runs, so a version set later shows only after
// another call.
std::string& Version() {
  static std::string version;
  return version;
}

QLabel* MakeTextView(QWidget* parent, int pointSize, Qt::Alignment alignment, const QColor& text,
                     const QColor& background) {
  auto* label = new QLabel(parent);
  QFont font("Helvetica");
  font.setPointSizeF(QtPointSize(pointSize));
  label->setFont(font);
  label->setAlignment(alignment);
  label->setTextInteractionFlags(Qt::NoTextInteraction);  // neither editable nor selectable
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Window, background);
  label->setPalette(p);
  // A fully transparent background is left unfilled, so the picture stays visible behind the
  // version line.
  label->setAutoFillBackground(background.alpha() != 0);
  return label;
}

}  // namespace

// ---- The splash view ----

ZeloSplashView::ZeloSplashView(QWidget* parent) : QWidget(parent) { setObjectName("splashView"); }

void ZeloSplashView::setBackgroundImage(const QImage& image) {
  background_ = image;
  update();
}

void ZeloSplashView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect r = event->rect();
  // Source mode replaces pixels instead of blending, so the dirty area is really cleared and the
  // picture's own alpha is kept.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(r, Qt::transparent);
  if (!background_.isNull()) {
    // The whole picture scaled to the view; the dirty part of it.
    const QImage scaled = background_.size() == size()
                              ? background_
                              : background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(r, scaled, r);
  } else {
    p.fillRect(r, QApplication::palette().color(QPalette::Base));
  }
}

// ---- The splash window ----

void ZeloSplashScreen::setBundleShortVersionString(const std::string& version) { Version() = version; }
const std::string& ZeloSplashScreen::bundleShortVersionString() { return Version(); }

ZeloSplashScreen::ZeloSplashScreen(const QRect& contentRect)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setGeometry(contentRect);
}

void ZeloSplashScreen::setContentView(QWidget* view) {
  if (view == child_) return;
  const QRect r(0, 0, width(), height());
  if (!splashView_) {
    splashView_ = new ZeloSplashView(this);
    splashView_->setGeometry(r);
    splashView_->show();
    setBackgroundImage(ImageNamed("bgImage"));
    setVersionText(this);
  }
  // Detaching hides the old view but does not delete it, so it no longer dies with the splash.
  if (child_) child_->setParent(nullptr);
  child_ = view;
  if (!view) return;
  view->setParent(splashView_);
  view->setGeometry(r);
  view->show();
  // Above the background, under the version line and the messages.
  view->lower();
}

void ZeloSplashScreen::setBackgroundImage(const QImage& image) {
  if (splashView_) splashView_->setBackgroundImage(image);
}

void ZeloSplashScreen::setVersionText(QWidget* view) {
  if (!splashView_ || !view) return;
  if (!versionText_)
    versionText_ = MakeTextView(splashView_, 14, Qt::AlignRight | Qt::AlignVCenter, QColor(Qt::lightGray),
                                QColor(Qt::transparent));
  versionText_->setObjectName("splashVersion");
  // In a 600 by 360 window that passes itself, x is 290 and the top is 360 - 13 - 17 = 330,
  // leaving 10 free at the right.
  versionText_->setGeometry(frameFromBottomUp(view->width() - 310, 13, 300, 17));
  versionText_->setText(QString::fromStdString("Version " + Version()));
  versionText_->show();
  versionText_->raise();
}

void ZeloSplashScreen::removeVersionText() {
  // Kept rather than deleted, so setVersionText() can show the same label again.
  if (versionText_) versionText_->hide();
}

void ZeloSplashScreen::setMessage(const std::string& text) {
  if (!splashView_) setContentView(nullptr);
  QLabel* band = MakeTextView(splashView_, 36, Qt::AlignCenter, QColor(Qt::white), QColor::fromRgbF(0.5, 0, 0, 1));
  band->setObjectName("splashMessage");
  // At 600 by 360 the band is 560 wide and its top is 360 - 64 - 48 = 248.
  band->setGeometry(frameFromBottomUp(20, 64, width() - 40, 48));
  band->setText(QString::fromStdString(text));
  band->show();
  band->raise();
  messageText_ = band;
}

}  // namespace zelo
