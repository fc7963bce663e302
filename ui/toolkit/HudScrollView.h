#pragma once
// The themed scroll view and clip view of the scrolling content (overlays,
// value tabs): a background that blends with the surrounding panel when
// they draw none of their own, draws through the UI draw throttle, an
// optional themed focus ring, and an event delegate that may take presses
// and drops. The scrollers are themed too.
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>

#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ViewHelpers.h"

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMouseEvent;

namespace zelo {

// An event delegate that takes the presses of a scroll view.
class MouseDownDelegate {
 public:
  virtual ~MouseDownDelegate() = default;
  virtual void mouseDown(QMouseEvent* event) = 0;
};

// An event delegate that takes the drops of a scroll view.
class DragDestinationDelegate {
 public:
  virtual ~DragDestinationDelegate() = default;
  virtual Qt::DropAction draggingEntered(QDragEnterEvent* event) = 0;
  virtual bool prepareForDragOperation(QDropEvent* event) = 0;
  virtual bool performDragOperation(QDropEvent* event) = 0;
  virtual void draggingExited(QDragLeaveEvent* event) { (void)event; }
};

// The scroller of the themed control set: drawn from the theme's scroller
// colours, those of "flatTheme" when its window is a panel, else those of
// its scroll view's theme key.
class HudScroller : public QScrollBar {
  Q_OBJECT
 public:
  explicit HudScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
  HudThemeRef theme() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HudClipView : public ClipView {
  Q_OBJECT
 public:
  explicit HudClipView(QWidget* parent = nullptr);
  bool isOpaque() const override { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HudScrollView : public QScrollArea, public BackgroundColorProtocol {
  Q_OBJECT
  Q_PROPERTY(QString themeKey READ themeKey WRITE setThemeKey)

 public:
  // A plain clip view as content view and themed scrollers both ways.
  explicit HudScrollView(QWidget* parent = nullptr);
  ~HudScrollView() override;

  QString themeKey() const { return themeKey_; }
  void setThemeKey(const QString& key) { themeKey_ = key; }
  QString layerKey() const { return layerKey_; }
  void setLayerKey(const QString& key) { layerKey_ = key; }
  void setEnableDrawFocusRing(bool on);
  void setFocusRingAlwaysDark(bool on);
  bool shouldDrawFocusRing() const { return shouldDrawFocusRing_; }
  // The colour the focus ring is drawn in now; none while it is not drawn.
  ColorRef focusRingColor() const;
  QObject* eventDelegate() const { return eventDelegate_; }
  void setEventDelegate(QObject* delegate) { eventDelegate_ = delegate; }
  QString description() const;

  ColorRef backgroundColor() const override { return background_; }
  void setBackgroundColor(const ColorRef& color) override;
  bool drawsBackground() const override { return drawsBackground_; }
  void setDrawsBackground(bool draws) override;

  // The focus check: whether the ring follows the first responder.
  bool checkFocusRing();

 protected:
  bool event(QEvent* event) override;
  // The clip view paints itself; its other events are the scroll view's.
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void paintOwn(QPaintEvent* event);

  QString themeKey_ = "gradientTheme";
  QString layerKey_;
  bool enableDrawFocusRing_ = false;
  bool shouldDrawFocusRing_ = false;
  bool focusRingAlwaysDark_ = false;
  QPointer<QWidget> lastResp_;
  bool hadLastResp_ = false;
  QPointer<QObject> eventDelegate_;
  ColorRef background_;
  bool drawsBackground_ = false;
};

}  // namespace zelo
