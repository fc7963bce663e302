#pragma once
// The themed bar atop separable panels and the fixture panel: filled with
// the header colour and framed with a dark line, it starts a drag of what
// the panel stands for once the mouse has moved 8 points, asks its delegate
// for a context menu (showing the contextual-menu cursor while one is
// offered), and shows an info-bar tool tip in its window while the mouse is
// over it. Clicks on its non-editable labels are the header's.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/ViewHelpers.h"

class QContextMenuEvent;
class QMenu;
class QMouseEvent;

namespace zelo {

class HudHeaderView;

// A delegate that drags what the header stands for.
class DragFromProtocol {
 public:
  virtual ~DragFromProtocol() = default;
  virtual void dragFromView(HudHeaderView* view, const QPointF& fromPoint, QMouseEvent* event) = 0;
};

// A delegate that offers a context menu; none for no menu.
class RightClickMenuProtocol {
 public:
  virtual ~RightClickMenuProtocol() = default;
  virtual QMenu* menuForEvent(QContextMenuEvent* event, HudHeaderView* sender) = 0;
};

// A delegate that takes the header's menu actions.
class MenuActionDelegate {
 public:
  virtual ~MenuActionDelegate() = default;
  virtual void menuAction(QObject* sender) = 0;
};

class HudHeaderView : public QWidget, public BackgroundColorProtocol {
  Q_OBJECT
 public:
  static constexpr float kDragStartDistance = 8;  // points, |dx| + |dy|

  explicit HudHeaderView(QWidget* parent = nullptr);

  QObject* delegate() const { return delegate_; }
  void setDelegate(QObject* delegate);
  bool isBorderless() const { return borderless_; }
  void setIsBorderless(bool on);
  bool isZeroOpacity() const { return zeroOpacity_; }
  void setIsZeroOpacity(bool on);
  void setInfoBarToolTip(const std::optional<QString>& text) { infoBarToolTip_ = text; }

  // The fill: the theme's headerFillColor once drawn without one.
  ColorRef backgroundColor() const override { return background_; }
  void setBackgroundColor(const ColorRef& color) override;
  bool drawsBackground() const override { return true; }
  void setDrawsBackground(bool) override {}

  bool mouseDragged() const { return mouseDragged_; }
  QPointF startPoint() const { return startPt_; }
  // The view a press at the point reaches: a non-editable label child is
  // the header itself; none outside.
  QWidget* hitTest(const QPoint& point);
  // The delegate's menu; none without a menu delegate.
  QMenu* menuForEvent(QContextMenuEvent* event);
  void menuAction(QObject* sender);
  // The frame line's colour: darkerStrokeColor in a panel, else darkStrokeColor.
  ColorRef frameColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  RightClickMenuProtocol* menuDelegate() const;
  void passLabelsThrough();

  QPointer<QObject> delegate_;
  bool mouseDragged_ = false;
  QPointF startPt_;
  std::optional<QString> infoBarToolTip_;
  bool borderless_ = false;
  ColorRef background_;
  bool zeroOpacity_ = false;
};

}  // namespace zelo
