/*
 * Holds one status string and paints it centred across the widget near its bottom; setting it
 * stores the text and schedules a repaint, and the paint measures the text, places it and lays the
 * panel beneath.
 */
#include "ui/outputs/ZvServerStatusView.h"

#include <QPainter>
#include <QPainterPath>

namespace zelo {

ZvServerStatusView::ZvServerStatusView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void ZvServerStatusView::setServerStatus(const std::string& status) {
  status_ = status;
  update();
}

QRectF ZvServerStatusView::textRect(const QRectF& bounds, const QSizeF& text) {
  // In bounds 801 wide, a text 300 wide gets 250.5, cut to 250 below; one 900 wide starts at the
  // left edge.
  const double x = text.width() < bounds.width() ? bounds.x() + (bounds.width() - text.width()) / 2 : bounds.x();
  return QRectF(static_cast<int>(x), bounds.y() + bounds.height() - 100, text.width(), text.height());
}

void ZvServerStatusView::paintEvent(QPaintEvent*) {
  if (status_.empty()) return;  // no status, nothing shown
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QString text = QString::fromStdString(status_);
  const QSizeF size = p.fontMetrics().size(Qt::AlignCenter, text);
  const QRectF t = textRect(rect(), size);
  QPainterPath panel;
  panel.addRoundedRect(boxRect(t), 8, 8);
  p.fillPath(panel, QColor::fromRgbF(0, 0, 0, 0.8f));
  p.setPen(Qt::yellow);
  p.drawText(t, Qt::AlignCenter, text);
}

}  // namespace zelo
