#include "ui/values/FixtureControllerView.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/values/FixtureController.h"
#include "ui/values/ValueEditor.h"

namespace zelo::values {

FixtureControllerView::FixtureControllerView(QWidget* parent) : PseudoRootView(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void FixtureControllerView::setLayerProgRect(const Rect2D& r) {
  layerProgRect_ = r;
  playheadRect_ = {r.x, r.y + r.height - 16 - 5, r.width, 10};
}

void FixtureControllerView::addTempHideSolo(QWidget* button) {
  if (button) {
    const QRect f = button->geometry();
    soloRect_ = {std::trunc(f.x() - 24.0), static_cast<double>(f.y()), 20, static_cast<double>(f.height())};
    tempHideRect_ = soloRect_;
    tempHideRect_.x -= 28;
  }
  createCellArray();
}

void FixtureControllerView::createCellArray() {
  auto find = [this](const char* title) -> ValueEditor* {
    return panel_ ? dynamic_cast<ValueEditor*>(panel_->findValueEditorByName(title)) : nullptr;
  };
  inFrame_ = find("In Frame");
  outFrame_ = find("Out Frame");
  playMode_ = find("Play Mode");
  libFile_ = find("Library");
  inFrameStatus_ = outFrameStatus_ = 0;
}

void FixtureControllerView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  QPainter p(this);
  FillRect(p, QRectF(event->rect()), Color::textFillColor());
}

FixtureTabView::FixtureTabView(QWidget* parent) : HudTabView(parent) {}

void FixtureTabView::setFixtureController(FixtureController* panel) {
  panel_ = panel;
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    if (panel_) panel_->tabViewDidSelectTab(index);
  });
}

}  // namespace zelo::values
