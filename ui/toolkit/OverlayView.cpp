#include "ui/toolkit/OverlayView.h"

#include <QVBoxLayout>

#include "ui/toolkit/WindowAdditions.h"

namespace zelo {

OverlayView::OverlayView(QWidget* parent) : QWidget(parent) {}

QWidget* OpenOverlayChildWindow(QWidget* window, OverlayView* overlay) {
  if (!window || !overlay) return nullptr;
  auto* child = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint);
  auto* layout = new QVBoxLayout(child);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(overlay);
  SetContentView(child, overlay);
  child->show();
  return child;
}

}  // namespace zelo
