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

void ZvServerStatusView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  p.fillPath(panel, QColor(0, 0, 0, 178));
  p.setPen(Qt::yellow);
  p.drawText(rect().adjusted(12, 8, -12, -8), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(status_));
}

}  // namespace zelo
