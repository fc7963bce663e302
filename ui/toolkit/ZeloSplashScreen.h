#pragma once
// The start-up splash: a frameless, transparent window drawing a background
// picture ("bgImage"), the version in small grey text at the bottom right
// and, optionally, a large white message on a dark red band. The content
// given to the window is placed inside its own splash view, which stays
// when the content is replaced.
//
// The Part's frames are bottom-up; here a frame (x, y, w, h) of a window of
// height H sits at Qt's (x, H - y - h). Helvetica comes through fontconfig.
// Main thread only.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <string>

class QLabel;

namespace zelo {

class ZeloSplashView : public QWidget {
  Q_OBJECT
 public:
  explicit ZeloSplashView(QWidget* parent = nullptr);
  const QImage& backgroundImage() const { return background_; }
  void setBackgroundImage(const QImage& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage background_;
};

class ZeloSplashScreen : public QWidget {
  Q_OBJECT
 public:
  // The version shown ("Version <text>"), the main bundle's short version.
  static void setBundleShortVersionString(const std::string& version);
  static const std::string& bundleShortVersionString();

  // Always frameless; the content rectangle's size (its origin on screen).
  explicit ZeloSplashScreen(const QRect& contentRect = QRect(0, 0, 600, 360));

  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }
  bool isRestorable() const { return false; }

  // Places the view in the splash view; the same view again changes nothing.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return child_; }
  ZeloSplashView* splashView() const { return splashView_; }
  void setBackgroundImage(const QImage& image);
  // The version line, as wide as the view is (the window passes itself).
  void setVersionText(QWidget* view);
  void removeVersionText();
  // A new message band over the earlier ones.
  void setMessage(const std::string& text);
  QLabel* versionText() const { return versionText_; }
  QLabel* messageText() const { return messageText_; }

  // The Part's bottom-up frame in this window, as Qt's.
  QRect frameFromBottomUp(int x, int y, int w, int h) const { return QRect(x, height() - y - h, w, h); }

 private:
  QPointer<QWidget> child_;
  ZeloSplashView* splashView_ = nullptr;
  QLabel* versionText_ = nullptr;
  QLabel* messageText_ = nullptr;
};

}  // namespace zelo
