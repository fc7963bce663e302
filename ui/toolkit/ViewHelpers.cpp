/*
 * Answers questions about widgets by walking the parent chain or the direct children: colours are
 * searched upwards, while shifts and dumps go downwards. For a dump, the widget tree is first
 * copied into ViewDumpNode values, which DoDumpViews then formats. The child limit is one variable
 * for the whole process, without a lock. ClipView paints the colour that UseSuperviewColor may
 * hand to it.
 */
#include "ui/toolkit/ViewHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace zelo {

namespace {

uint32_t gDumpChildLimit = 1;

ColorRef OwnColor(const QWidget* w) {
  const auto* b = dynamic_cast<const BackgroundColorProtocol*>(w);
  return b ? b->backgroundColor() : nullptr;
}

ColorRef AncestorColor(const QWidget* view) {
  // The search starts at the parent, so the view's own colour doesn't count, and it goes on past
  // window borders. An ancestor that has the protocol but no colour yet is passed over.
  for (const QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
    if (ColorRef c = OwnColor(w)) return c;
  return nullptr;
}

Rect2D RectOf(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

bool IsMouseInside(const QWidget* view) {
  if (!view) return false;
  const QPoint global = QCursor::pos();
  // Another window of the application lying over the view at this point makes the answer false.
  if (QApplication::topLevelAt(global) != view->window()) return false;
  return view->visibleRegion().contains(view->mapFromGlobal(global));
}

ColorRef GetSuperviewColor(const QWidget* view) {
  if (ColorRef c = AncestorColor(view)) return c;
  return ZeloHudTheme::instance()->headerFillColor();
}

ColorRef UseSuperviewColor(QWidget* view) {
  ColorRef c = AncestorColor(view);
  if (!c) c = ZeloHudTheme::instance()->normalSolidFill();
  if (auto* own = dynamic_cast<BackgroundColorProtocol*>(view)) {
    own->setBackgroundColor(c);
    own->setDrawsBackground(true);
  }
  if (auto* scroll = qobject_cast<QAbstractScrollArea*>(view)) {
    ClipView* clip = qobject_cast<ClipView*>(scroll->viewport());
    // qobject_cast also accepts subclasses, so the exact class is compared: a subclass keeps the
    // colour it has.
    if (clip && clip->metaObject() == &ClipView::staticMetaObject) {
      clip->setBackgroundColor(c);
      clip->setDrawsBackground(true);
    }
  }
  return c;
}

void AdjustYpositionRecursively(QWidget* view, int32_t delta) {
  if (!view) return;
  // Child windows are skipped because their positions are in screen coordinates, not relative to
  // this view.
  for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) child->move(child->x(), child->y() + delta);
}

ViewDumpNode DumpNodeOf(const QWidget* view) {
  ViewDumpNode n;
  n.className = view->metaObject()->className();
  n.frame = RectOf(view->geometry());
  n.hidden = view->isHidden();
  // A view with no visible part has an empty region, so a zero rectangle is recorded for it.
  const QRect visible = view->visibleRegion().boundingRect();
  if (visible != view->rect()) n.visibleRect = RectOf(visible);
  if (const auto* edit = qobject_cast<const QLineEdit*>(view)) n.text = edit->text().toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(view)) n.text = label->text().toStdString();
  if (const auto* button = qobject_cast<const QAbstractButton*>(view)) {
    n.isButton = true;
    n.title = button->text().toStdString();
    if (!button->icon().isNull()) {
      n.imageName = button->icon().name().toStdString();
      n.imageSize = {double(button->iconSize().width()), double(button->iconSize().height())};
    }
    n.state = button->isChecked() ? 1 : 0;
  }
  for (const QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) n.children.push_back(DumpNodeOf(child));
  return n;
}

std::string DoDump(const QWidget* view, uint32_t limit, const std::string& indent) {
  if (!view) return DoDumpViews(nullptr, limit, indent);
  const ViewDumpNode node = DumpNodeOf(view);
  return DoDumpViews(&node, limit, indent);
}

std::string RecursiveDumpViews(const QWidget* view) { return DoDump(view, gDumpChildLimit, "   "); }
void SetRecursiveDumpChildLimit(uint32_t limit) { gDumpChildLimit = limit; }

// ---- ClipView ----

ClipView::ClipView(QWidget* parent) : QWidget(parent) {}

void ClipView::setBackgroundColor(const ColorRef& color) {
  background_ = color;
  update();
}

void ClipView::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  // isOpaque() reads drawsBackground_, so the field must be set first. The attribute tells Qt not
  // to erase the area before paintEvent.
  setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
  update();
}

void ClipView::paintEvent(QPaintEvent* event) {
  if (!drawsBackground_ || !background_) return;
  QPainter p(this);
  // Source mode replaces the old pixels, alpha included, instead of blending a translucent colour
  // over them.
  for (const QRect& r : event->region()) FillRect(p, r, background_, QPainter::CompositionMode_Source);
}

}  // namespace zelo
