#include "ui/toolkit/ScreenPreviewView.h"

namespace zelo {

ScreenPreviewView::ScreenPreviewView(QWidget* parent) : QGraphicsView(parent) {
  setFocusPolicy(Qt::NoFocus);
  // The viewport is what a click lands on.
  viewport()->setFocusPolicy(Qt::NoFocus);
}

}  // namespace zelo
