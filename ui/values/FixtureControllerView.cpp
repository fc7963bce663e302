#include "ui/values/FixtureControllerView.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/values/FixtureController.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/ValueEditor.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/TextDrawing.h"
#include <QMouseEvent>
#include <QTabBar>
#include <algorithm>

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
    placeMonitorOnlyNote();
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
  strip_.inFrameStatus = strip_.outFrameStatus = 0;
}

bool FixtureControllerView::isProgramFixture() {
  if (!isProgramFixture_) isProgramFixture_ = panel_ && IsProgramFixture(panel_->getFixtureCell());
  return *isProgramFixture_;
}

namespace {

int32_t inOutIncrement(bool program) {
  const PanelEditHooks& h = GetPanelEditHooks();
  return h.inOutFrameIncrement ? h.inOutFrameIncrement(program) : 0;
}

uint16_t dmxValueOf(ValueEditor* e) {
  CueValueController* c = e ? e->cueValueController() : nullptr;
  return c ? static_cast<uint16_t>(std::clamp(c->CurrentValue(), 0, 65535)) : 0;
}

}  // namespace

void FixtureControllerView::viewWillDrawCore() {
  if (!inFrame_ || !panel_ || !panel_->getFixtureCell()) return;
  const LayerProgress record = panel_->getFixtureCell()->layerProg;
  const bool valid = record.validProgTimes != 0;
  const std::string name = BoundedName(record.texname);
  if (valid != strip_.validProgTimes || (valid && record.fileFPS != strip_.fileFPS) || name != libFileString_) {
    if (libFile_) libFile_->setCustomTitleOnly(LibraryTitleFor(record));
    libFileString_ = name;
  }
  const int32_t inc = inOutIncrement(isProgramFixture());
  const uint16_t lib = dmxValueOf(libFile_);
  EditorModel* out = outFrame_ ? &outFrame_->model() : nullptr;
  EditorModel* in = &inFrame_->model();
  switch (DecideInOutFrames(strip_, record, lib, inc)) {
    case InOutFrameAction::kNone:
      return;
    case InOutFrameAction::kExpected:
      if (ExpectedLengthApplies(strip_, lib)) {
        if (!strip_.usingExpectedMovieLength) {
          strip_.usingExpectedMovieLength = true;
          LayerProgress copy = record;
          copy.fileFPS_float = strip_.expectedFileFPS_float;
          if (out) out->setInOrOutFrame(copy, strip_.validProgTimes, out, in, strip_.expectedLengthInFrames);
          in->setInOrOutFrame(copy, strip_.validProgTimes, out, in, strip_.expectedLengthInFrames);
        }
      } else {
        strip_.usingExpectedMovieLength = false;
      }
      return;
    case InOutFrameAction::kFollow: {
      const bool match = valid && record.media == static_cast<int32_t>(lib);
      strip_.usingExpectedMovieLength = false;
      strip_.validProgTimes = match;
      if (out) out->setInOrOutFrame(record, match, out, in, 0);
      in->setInOrOutFrame(record, match, out, in, 0);
      if (match) {
        strip_.outFrameStatus = record.outPoint;
        strip_.inFrameStatus = record.inPoint;
        strip_.fileFPS = record.fileFPS;
        strip_.lengthStatus = record.length;
      } else {
        strip_.fileFPS = 0;
        strip_.inFrameStatus = strip_.outFrameStatus = 0;
      }
      strip_.previousInOutFrameIncrement = inc;
      return;
    }
  }
}

bool FixtureControllerView::updateLayerProgress(const LayerProgress& now, const LayerProgress& old) {
  const bool changed = LayerProgressChanged(strip_, now, old, inOutIncrement(isProgramFixture()));
  if (changed) update();
  return changed;
}

void FixtureControllerView::refreshLayerProgress() {
  strip_.validProgTimes = strip_.isRunning = false;
  strip_.fileFPS = 0;
  strip_.inFrameStatus = strip_.outFrameStatus = 0;
  update();
}

void FixtureControllerView::setExpectedMovieLength(uint32_t frames, float fps, uint32_t file, bool still) {
  strip_.expectedLengthInFrames = frames;
  strip_.expectedFileFPS_float = fps;
  strip_.expectedFileNum = file;
  if (!inFrame_) return;
  auto children = [this] {
    std::vector<QWidget*> out;
    for (QObject* c : inFrame_->children())
      if (auto* w = qobject_cast<QWidget*>(c); w && w != stillImageLabel_) out.push_back(w);
    return out;
  };
  if (!still) {
    for (QWidget* w : children()) w->show();
    if (stillImageLabel_) stillImageLabel_->hide();
    return;
  }
  if (!stillImageLabel_) {
    auto* label = new HudTextField(inFrame_);
    label->setEditable(false);
    label->setFrame(false);
    label->setText(QString::fromUtf8("Still Image.   Out Frame is clip length."));
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Base, ToQColor(Color::textFillColor()));
    pal.setColor(QPalette::Window, ToQColor(Color::textFillColor()));
    label->setPalette(pal);
    stillImageLabel_ = label;
  }
  stillImageLabel_->setGeometry(0, 0, inFrame_->width(), inFrame_->height());
  for (QWidget* w : children()) w->hide();
  stillImageLabel_->show();
  stillImageLabel_->raise();
}

void FixtureControllerView::mousePressEvent(QMouseEvent* event) {
  startPt_ = event->position();
  mouseDown_ = true;
  mouseDragged_ = false;
  PseudoRootView::mousePressEvent(event);
}

void FixtureControllerView::mouseMoveEvent(QMouseEvent* event) {
  if (mouseDown_ && !mouseDragged_ && panel_ &&
      DragThresholdReached(startPt_.x(), startPt_.y(), event->position().x(), event->position().y())) {
    mouseDragged_ = true;
    panel_->dragFromView(this, startPt_.x(), startPt_.y());
    return;
  }
  PseudoRootView::mouseMoveEvent(event);
}

void FixtureControllerView::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasDown = mouseDown_;
  mouseDown_ = false;
  if (wasDown && !mouseDragged_ && (event->modifiers() & Qt::ControlModifier)) {
    QWidget* hit = childAt(event->position().toPoint());
    while (hit && hit != this && !dynamic_cast<ValueEditor*>(hit)) hit = hit->parentWidget();
    if (auto* editor = dynamic_cast<ValueEditor*>(hit); editor && editor->processCommandClick()) return;
  }
  PseudoRootView::mouseReleaseEvent(event);
}

void FixtureControllerView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  viewWillDrawCore();
  QPainter p(this);
  FillRect(p, QRectF(event->rect()), Color::textFillColor());
}

namespace {

// The blind-editing note over the panel's controls: drawn only while the
// fixture's output is disabled; never takes the mouse.
class MonitorOnlyNote : public QWidget {
 public:
  MonitorOnlyNote(FixtureControllerView* root) : QWidget(root), root_(root) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    FixtureController* panel = root_->fixtureController();
    FixtureCell* cell = panel ? panel->getFixtureCell() : nullptr;
    if (!cell || !cell->isDisableArtnet()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 128));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(QColor(0, 255, 0));
    p.setFont(ToQFont(SystemFontOfSize(12)));
    p.drawText(QRectF(rect()).adjusted(20, 20, -20, -20), Qt::AlignCenter, QString::fromUtf8(kMonitorOnlyText));
  }

 private:
  FixtureControllerView* root_;
};

}  // namespace

void FixtureControllerView::placeMonitorOnlyNote() {
  // From the left of the hide area to the right of the solo area, 100 high,
  // grown by 20 on every side.
  if (!monitorNote_) monitorNote_ = new MonitorOnlyNote(this);
  const QRectF text(tempHideRect_.x, 0, soloRect_.x + soloRect_.width - tempHideRect_.x, 100);
  monitorNote_->setGeometry(text.adjusted(-20, -20, 20, 20).toAlignedRect());
  monitorNote_->show();
  monitorNote_->raise();
}

FixtureTabView::FixtureTabView(QWidget* parent) : HudTabView(parent) {
  tabBar()->installEventFilter(this);
}

void FixtureTabView::setFixtureController(FixtureController* panel) {
  panel_ = panel;
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    if (panel_) panel_->tabViewDidSelectTab(index);
  });
}

bool FixtureTabView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tabBar()) return HudTabView::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      startPt_ = m->position();
      mouseDownItem_ = tabBar()->tabAt(m->position().toPoint());
      mouseDragged_ = false;
      return true;  // selected on release, over the same tab
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (mouseDownItem_ < 0 || mouseDragged_ || !panel_) return false;
      if (!DragThresholdReached(startPt_.x(), startPt_.y(), m->position().x(), m->position().y())) return true;
      mouseDragged_ = true;
      const QPoint at = tabBar()->mapTo(this, startPt_.toPoint());
      panel_->dragFromView(this, at.x(), at.y());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      if (!mouseDragged_ && mouseDownItem_ >= 0 && tabBar()->tabAt(m->position().toPoint()) == mouseDownItem_)
        setCurrentIndex(mouseDownItem_);
      mouseDownItem_ = -1;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zelo::values
