/*
 * Keeps a fixture panel's root view in step with its container, its layer and the pointer. New
 * progress only schedules a repaint; the in and out frame editors are then brought up to date at
 * the start of painting, from the cell's current record and the state kept in strip_. Resizes of
 * the container arrive through an event filter and place both the panel and the thumbnail above
 * it. Presses that travel far enough become drags, which the panel carries out. The editors must
 * exist before createCellArray looks them up by title, since the strip does nothing without the
 * in-frame editor.
 */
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
#include "ui/values/ValueTab.h"
#include "ui/values/PanelMenus.h"
#include "ui/toolkit/ContextualMenuCursor.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/TextDrawing.h"
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabBar>
#include <algorithm>

namespace zelo::values {

// The fill in paintEvent covers the whole exposed area, as the opaque attribute demands. Mouse
// tracking delivers moves with no button held, which the pointer shapes need. The parent given
// here is watched at once, because event() of this class cannot be reached while the base is being
// built.
FixtureControllerView::FixtureControllerView(QWidget* parent) : PseudoRootView(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setMouseTracking(true);
  watchSuperview();
}

// ---- Thumbnail and the superview's size ----

void FixtureControllerView::watchSuperview() {
  // Moves the event filter from the former parent to the present one. The guarded pointer turns
  // null when a watched parent is destroyed, so no filter is removed from a dead widget.
  if (watchedSuperview_ == parentWidget()) return;
  if (watchedSuperview_) watchedSuperview_->removeEventFilter(this);
  watchedSuperview_ = parentWidget();
  if (watchedSuperview_) watchedSuperview_->installEventFilter(this);
}

bool FixtureControllerView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) watchSuperview();
  return PseudoRootView::event(event);
}

bool FixtureControllerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedSuperview_ && event->type() == QEvent::Resize) {
    // Only a real change of size: the first layout of a shown window
    // reports no old size.
    const auto* r = static_cast<QResizeEvent*>(event);
    // Qt reports a missing old size as an invalid one, so a first layout is skipped while a change
    // from 800x600 to 800x700 re-lays the panel. Returning false below lets the superview handle
    // its own resize as well.
    if (r->oldSize().isValid() && r->oldSize() != r->size()) resizeWithOldSuperviewSize();
    return false;
  }
  return PseudoRootView::eventFilter(watched, event);
}

void FixtureControllerView::resizeWithOldSuperviewSize() {
  QWidget* superview = parentWidget();
  if (!superview) return;
  const int h = superview->height();
  // On the container's bottom edge, but never above its top: in a container
  // lower than the panel the editors (at the panel's top) stay in sight.
  const int top = std::max(0, h - kStripPanelHeight);
  // With a container 480 high, top is 170: the panel spans 170 to 480 and the thumbnail 0 to 170.
  // With one 200 high, top is 0, the panel reaches 110 past the bottom and the thumbnail gets no
  // height.
  setGeometry(x(), top, width(), kStripPanelHeight);
  if (!thumbView_) {
    // The first label directly inside the superview is adopted as the thumbnail; one is created
    // only when there is none. Another label placed earlier among the superview's children would
    // be taken instead.
    for (QObject* o : superview->children())
      if (auto* label = qobject_cast<QLabel*>(o)) {
        thumbView_ = label;
        break;
      }
    if (!thumbView_) {
      thumbView_ = new QLabel(superview);
      thumbView_->setScaledContents(false);
      thumbView_->setAlignment(Qt::AlignCenter);
      thumbView_->show();
    }
  }
  thumbView_->setGeometry(x(), 0, width(), top);
  if (panel_) panel_->sizesChanged(false);
  update();
}

void FixtureControllerView::setThumbImage(const RgbaImage* image) {
  // The thumbnail view is made on demand by the layout call. Without a superview there is still
  // none afterwards, and the picture is dropped without being remembered.
  if (!thumbView_) resizeWithOldSuperviewSize();
  if (!thumbView_) return;
  // Compares size and pixels with the copy last shown, so handing over an equal picture from
  // another buffer costs no new pixmap. No picture after no picture counts as the same too.
  const bool same = image ? prevImage_ && prevImage_->width == image->width && prevImage_->height == image->height &&
                                prevImage_->pixels == image->pixels
                          : !prevImage_;
  if (same) return;
  // A picture with no area or too few bytes is treated as none: 100x50 needs 20000 bytes at four
  // per pixel. Without this test the QImage below would read past the end of the buffer.
  if (!image || image->width <= 0 || image->height <= 0 ||
      image->pixels.size() < static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4) {
    prevImage_.reset();
    thumbView_->clear();
    return;
  }
  prevImage_ = *image;
  // This QImage only wraps the bytes of prevImage_, so the copy must be stored first and stay
  // unchanged until the pixmap has been made.
  const QImage picture(prevImage_->pixels.data(), prevImage_->width, prevImage_->height, prevImage_->width * 4,
                       QImage::Format_RGBA8888);
  thumbView_->setPixmap(QPixmap::fromImage(picture.copy()));
  ++thumbImagesShown_;
}

void FixtureControllerView::setLayerProgRect(const Rect2D& r) {
  layerProgRect_ = r;
  // For a progress rectangle at y 100 and 60 high the play-head strip starts at 139 and ends at
  // 149, 11 above the lower edge. pointerMoved tests the pointer against this strip.
  playheadRect_ = {r.x, r.y + r.height - 16 - 5, r.width, 10};
}

void FixtureControllerView::addTempHideSolo(QWidget* button) {
  if (button) {
    const QRect f = button->geometry();
    // With the clear button at x 200 the solo place covers 176 to 196 and the hide place 148 to
    // 168. Both take the button's top and height, so the button must be laid out before this call.
    soloRect_ = {std::trunc(f.x() - 24.0), static_cast<double>(f.y()), 20, static_cast<double>(f.height())};
    tempHideRect_ = soloRect_;
    tempHideRect_.x -= 28;
    placeMonitorOnlyNote();
  }
  createCellArray();
}

// The editors are held as plain pointers, found by exact title; a title that is missing or belongs
// to something other than a ValueEditor gives null. Call it again whenever the panel's editors are
// replaced.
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
  // The first answer is kept for the life of the view, even the false given while no panel is set.
  // Ask only once the panel and its cell are in place.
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
  // Clamping comes before the narrowing cast: 70000 becomes 65535, where the cast alone would give
  // 4464. A missing editor or controller counts as 0.
  return c ? static_cast<uint16_t>(std::clamp(c->CurrentValue(), 0, 65535)) : 0;
}

}  // namespace

// Runs at the start of each paint and brings the strip's editors in line with the cell's progress
// record. It works on one copy of the record, so every decision in a pass rests on the same
// values.
void FixtureControllerView::viewWillDrawCore() {
  if (!inFrame_ || !panel_ || !panel_->getFixtureCell()) return;
  const LayerProgress record = panel_->getFixtureCell()->layerProg;
  const bool valid = record.validProgTimes != 0;
  const std::string name = BoundedName(record.texname);
  // The library title is rebuilt only when validity, the frame rate of a valid clip or the texture
  // name differs from what was last noted, not on every paint.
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
        // The expected length is written to the editors once, on entering this state; later paints
        // leave them alone. Once it no longer applies the flag drops, so the next time it does the
        // editors are set again.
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
      // The record counts only when it reports the clip the library editor asks for. If the editor
      // says 5 while the layer still plays 4, match is false and the stored in and out frames and
      // frame rate go back to 0.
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
  // Only asks for a repaint; the editors themselves change in viewWillDrawCore when that paint
  // comes.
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
  // The expectation is stored even when no in-frame editor has been found, so viewWillDrawCore can
  // use it later. The rest only switches the in-frame editor between its controls and the
  // still-image note.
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
  // The note is created at the first still image and reused. It is a child of the in-frame editor,
  // which owns it, and the children() helper leaves it out so that it is not hidden or shown with
  // the controls.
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
  // The geometry is set on each call, so the note covers the editor at its present size.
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

bool FixtureControllerView::playheadMouseHover() const {
  return playheadMouseHover_;
}

void FixtureControllerView::pointerMoved(const QPoint& at) {
  playheadMouseHover_ = false;
  using P = PointerShape;
  const P now = pointer_;
  // An open hand is left alone here; leaveEvent is what turns it back into an arrow.
  if (now != P::kArrow && now != P::kContextualMenu && now != P::kPointingHand) return;
  P want = now;
  QWidget* hit = childAt(at);
  // Climbs from the deepest child under the pointer to the clear button, which is recognised by
  // its tag and by being a direct child of this view. The loop ends at null or at this view when
  // the pointer is elsewhere.
  while (hit && hit != this && !(hit->property("tag").toInt() == kTagClear && hit->parentWidget() == this))
    hit = hit->parentWidget();
  const bool overClear = hit && hit != this;
  FixtureTabView* tabs = panel_ ? panel_->tabView() : nullptr;
  const bool overTabItem =
      tabs && tabs->tabBar()->tabAt(tabs->tabBar()->mapFrom(this, at)) >= 0 &&
      tabs->tabBar()->rect().contains(tabs->tabBar()->mapFrom(this, at));
  if (overClear) {
    if (now == P::kArrow) want = P::kContextualMenu;
  } else if (now == P::kContextualMenu) {
    want = P::kArrow;
  } else if (overTabItem && now == P::kArrow) {
    want = P::kOpenHand;
  }
  // The play-head strip is tested last and wins over the shapes chosen above, provided the clip is
  // valid. Off the strip a pointing hand falls back to the arrow, and a further move can then
  // choose the clear button's or a tab's shape.
  if (ToQRectF(playheadRect_).contains(at) && strip_.validProgTimes) {
    playheadMouseHover_ = true;
    want = P::kPointingHand;
  } else if (want == P::kPointingHand) {
    want = P::kArrow;
  }
  setPointer(want);
}

void FixtureControllerView::setPointer(PointerShape shape) {
  if (shape == pointer_) return;
  pointer_ = shape;
  switch (shape) {
    case PointerShape::kArrow:
      // The arrow is the absence of an own cursor, so the view then shows whatever its parent
      // uses.
      unsetCursor();
      return;
    case PointerShape::kContextualMenu:
      setCursor(ContextualMenuCursor());
      return;
    case PointerShape::kPointingHand:
      setCursor(Qt::PointingHandCursor);
      return;
    case PointerShape::kOpenHand:
      setCursor(Qt::OpenHandCursor);
      return;
  }
}

void FixtureControllerView::leaveEvent(QEvent* event) {
  if (pointer_ == PointerShape::kOpenHand) setPointer(PointerShape::kArrow);
  PseudoRootView::leaveEvent(event);
}

void FixtureControllerView::contextMenuEvent(QContextMenuEvent* event) {
  if (panel_) PopUpMenu(panel_->menuForEvent(event->pos()), event->globalPos());
  event->accept();
}

void FixtureControllerView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) pointerMoved(event->position().toPoint());
  // One press starts at most one drag, because mouseDragged_ is set before the panel is called.
  // The panel gets the point of the press, not the current one, so the control first pressed is
  // the one dragged.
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
  // A click with the modifier counts only if no drag began. The search climbs from the child under
  // the pointer to the nearest editor; if that editor handles the click, the base class does not
  // see the release.
  if (wasDown && !mouseDragged_ && (event->modifiers() & Qt::ControlModifier)) {
    QWidget* hit = childAt(event->position().toPoint());
    while (hit && hit != this && !dynamic_cast<ValueEditor*>(hit)) hit = hit->parentWidget();
    if (auto* editor = dynamic_cast<ValueEditor*>(hit); editor && editor->processCommandClick()) return;
  }
  PseudoRootView::mouseReleaseEvent(event);
}

void FixtureControllerView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  // Must come before the fill, as it may change the editors drawn on top of this view.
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
    // Tested at each paint, so the note widget can stay shown all the time and simply draws
    // nothing while output is enabled. Its missing system background then lets the controls below
    // show through.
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
  // With the hide place at 148 and the solo place ending at 196, the text area is 48 wide and the
  // note runs from 128 to 216 and from -20 to 120. The note's own painting takes the 20 off again
  // for its text.
  const QRectF text(tempHideRect_.x, 0, soloRect_.x + soloRect_.width - tempHideRect_.x, 100);
  monitorNote_->setGeometry(text.adjusted(-20, -20, 20, 20).toAlignedRect());
  monitorNote_->show();
  monitorNote_->raise();
}

FixtureTabView::FixtureTabView(QWidget* parent) : HudTabView(parent) {
  // Mouse events over the tabs go to the tab bar, a separate widget, so they are caught with a
  // filter.
  tabBar()->installEventFilter(this);
}

void FixtureTabView::setFixtureController(FixtureController* panel) {
  panel_ = panel;
  // The panel is read when the signal comes, so a later null silences it. Each call adds a
  // connection; a second call on the same view would report each selection twice.
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    if (panel_) panel_->tabViewDidSelectTab(index);
  });
}

QMenu* FixtureTabView::menuForTab(int index) {
  if (index < 0 || index >= count()) return nullptr;
  // A page is either a tab wrapped in a scroll area or the tab itself; both are accepted. An index
  // of -1, which tabAt gives beside the tabs, has already been turned away.
  auto* scroll = qobject_cast<QScrollArea*>(widget(index));
  auto* tab = dynamic_cast<ValueTab*>(scroll ? scroll->widget() : widget(index));
  // Asked from the header, away from every member: the tab's own menu.
  return tab ? tab->menuForEvent(QPoint(-1, -1)) : nullptr;
}

bool FixtureTabView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tabBar()) return HudTabView::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ContextMenu: {
      auto* c = static_cast<QContextMenuEvent*>(event);
      mouseDownItem_ = tabBar()->tabAt(c->pos());
      PopUpMenu(menuForTab(mouseDownItem_), c->globalPos());
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      startPt_ = m->position();
      mouseDownItem_ = tabBar()->tabAt(m->position().toPoint());
      mouseDragged_ = false;
      tabBar()->setCursor(Qt::ClosedHandCursor);
      return true;  // selected on release, over the same tab
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(event);
      // Moves without a pressed tab pass on to the tab bar. Before the threshold they are
      // swallowed, so the bar does not act on them itself.
      if (mouseDownItem_ < 0 || mouseDragged_ || !panel_) return false;
      if (!DragThresholdReached(startPt_.x(), startPt_.y(), m->position().x(), m->position().y())) return true;
      mouseDragged_ = true;
      // dragFromView expects points of the tab view and maps them back to the bar, so the press
      // point is converted here.
      const QPoint at = tabBar()->mapTo(this, startPt_.toPoint());
      panel_->dragFromView(this, at.x(), at.y());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      // A tab is selected only if the release falls on the tab that was pressed and no drag began,
      // so dragging a tab leaves the current page in place.
      if (!mouseDragged_ && mouseDownItem_ >= 0 && tabBar()->tabAt(m->position().toPoint()) == mouseDownItem_)
        setCurrentIndex(mouseDownItem_);
      mouseDownItem_ = -1;
      if (tabBar()->cursor().shape() == Qt::ClosedHandCursor) tabBar()->setCursor(Qt::OpenHandCursor);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zelo::values
