/*
 * Paints a tab bar whose labels come from item objects, and keeps those items lined up with Qt's
 * tabs. addItem parks the item in pending_ and calls addTab; Qt then calls tabInserted, which
 * moves the parked item, or a plain one made on the spot, into items_ at the tab's index. The bar
 * looks items up by that index to size and paint its tabs. Both steps take their text from
 * labelText, so the measured and the drawn label agree.
 */
#include "ui/toolkit/HudTabView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionTab>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

// ---- HudTabViewItem ----

HudTabViewItem::HudTabViewItem(QVariant identifier, QString label)
    : identifier_(std::move(identifier)), label_(std::move(label)) {}

// A label supplied by the colour identifier is edited in place; otherwise a new string is built
// from label_. A null answer from the identifier also falls back to the plain label, and `styled`
// reports which case it was.
MutableAttributedStringRef HudTabViewItem::labelText(const std::optional<FontSpec>& tabFont, bool* styled) {
  MutableAttributedStringRef text;
  if (colorIdentifier_) text = colorIdentifier_->attributedLabel(this);
  if (styled) *styled = text != nullptr;
  if (!text) {
    text = AttributedString::attrStringWithColor(label_.toStdString(), Color::defaultTextColor());
    if (tabFont) text->setFont(*tabFont);
  } else {
    if (tabFont) text->setFont(*tabFont);
    const std::string& s = text->string();
    // The four underscores come off a styled label only: "Net____" is measured and drawn as "Net".
    // The size test also keeps the subtraction from wrapping on shorter labels.
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "____") == 0) text->setString(s.substr(0, s.size() - 4));
  }
  return text;
}

double HudTabViewItem::labelWidth(const std::optional<FontSpec>& tabFont) {
  const MutableAttributedStringRef text = labelText(tabFont);
  double width = text && text->length() > 0 ? SizeOfText(*text).width : 0;
  if (colorIdentifier_) {
    const QImage image = colorIdentifier_->tabImage(this);
    // Pixels are divided by the device pixel ratio, then a gap of 2 is added: a 32-pixel image at
    // ratio 2 adds 16 + 2 = 18.
    if (!image.isNull()) width += image.width() / (image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1) + 2;
  }
  return width;
}

void HudTabViewItem::drawLabel(QPainter& p, bool shorten, const Rect2D& rect, const std::optional<FontSpec>& tabFont) {
  (void)shorten;
  lastKnownLabelRect_ = rect;
  // Reset first, so a draw without an image does not keep the image rectangle of the draw before.
  trace_ = {};
  MutableAttributedStringRef text = labelText(tabFont, &trace_.styled);
  trace_.text = text->string();
  if (!rect.isEmpty() && text->length() > 0) {
    const Size2D size = SizeOfText(*text);
    // Centres the text vertically: 14 high in a rectangle 20 high starts 3 below its top. The
    // image is aligned to the top instead.
    const double y = rect.y + (rect.height - size.height) / 2;
    DrawAttributedString(p, *text, QRectF(rect.x, y, rect.width, size.height));
  }
  if (!colorIdentifier_) return;
  const QImage image = colorIdentifier_->tabImage(this);
  if (image.isNull()) return;
  const double dpr = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
  trace_.imageRect = {TabImageX(rect, image.width() / dpr), rect.y, image.width() / dpr, image.height() / dpr};
  trace_.imageDrawn = true;
  p.drawImage(ToQRectF(trace_.imageRect), image);
}

// ---- HudTabBar ----

HudTabBar::HudTabBar(HudTabView* view) : QTabBar(view), view_(view) { setDrawBase(false); }

QSize HudTabBar::tabSizeHint(int index) const {
  // The label is drawn in the theme's font 6 points in from each side, so
  // the tab is sized for that, not only for Qt's own text.
  QSize s = QTabBar::tabSizeHint(index);
  // The larger of Qt's hint plus 8 and the label plus 20 wins: a hint of 60 and a label of 50.2
  // give max(68, 51 + 20) = 71. Painting takes 0.5 and then 6 off each side, 13 in all, which
  // leaves that label 58. Without an item only Qt's hint counts.
  int width = s.width() + 8;
  if (HudTabViewItem* item = view_->item(index)) {
    std::optional<FontSpec> tabFont;
    // Must stay the same font choice as in paintEvent, or the tab is sized for a different text
    // than it shows.
    if (view_->controlSize() != 0) tabFont = FontSpec{kSystemFontFamily, InterfacePoints(font())};
    width = std::max(width, static_cast<int>(std::ceil(item->labelWidth(tabFont))) + 12 + 8);
  }
  s.setWidth(width);
  return s;
}

void HudTabBar::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  const HudThemeRef t = theme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  GraphicsContext::Scope scope(&p);
  std::optional<FontSpec> tabFont;
  if (view_->controlSize() != 0) tabFont = FontSpec{kSystemFontFamily, InterfacePoints(font())};
  for (int i = 0; i < count(); ++i) {
    // The half-pixel inset puts the centre of the 1-wide outline in the middle of a pixel, so the
    // line does not blur over two.
    const QRectF r = QRectF(tabRect(i)).adjusted(0.5, 1.5, -0.5, -0.5);
    if (r.isEmpty()) continue;
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    const bool selected = i == currentIndex();
    // Disabled is tested before selected, so a disabled current tab shows the disabled gradient.
    const GradientRef g = !isTabEnabled(i) ? t->disabledNormalGradient()
                          : selected        ? t->pushedGradient()
                                            : t->controlGradient();
    if (g) DrawGradient(p, *g, path, 90);
    StrokePath(p, path, t->darkStrokeColor(), 1);
    if (HudTabViewItem* item = view_->item(i)) {
      const Rect2D label = ToRect2D(r.adjusted(6, 0, -6, 0));
      item->drawLabel(p, false, label, tabFont);
    }
  }
}

// ---- HudTabView ----

HudTabView::HudTabView(QWidget* parent) : QTabWidget(parent) { setTabBar(new HudTabBar(this)); }

HudTabView::~HudTabView() = default;

// An unset property counts as 0, the size for which the bar passes no tabFont to the items.
int HudTabView::controlSize() const {
  const QVariant size = property("controlSize");
  return size.isValid() ? size.toInt() : 0;
}

int HudTabView::addItem(QWidget* page, std::unique_ptr<HudTabViewItem> item) {
  const QString label = item ? item->label() : QString();
  // Must be set before addTab, which calls tabInserted before it returns. With a null item the tab
  // gets a plain one with an empty label.
  pending_ = std::move(item);
  return addTab(page, label);
}

HudTabViewItem* HudTabView::item(int index) const {
  return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)].get() : nullptr;
}

// Compares the plain identifier, not the colour identifier. The first match wins; -1 means none.
int HudTabView::indexOfIdentifier(const QVariant& identifier) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->identifier() == identifier) return int(i);
  return -1;
}

void HudTabView::tabInserted(int index) {
  // Moving out of pending_ leaves it null, so a later direct addTab gets an item of its own, with
  // no identifier and the tab's text as label.
  auto item = pending_ ? std::move(pending_) : std::make_unique<HudTabViewItem>(QVariant(), tabText(index));
  items_.insert(items_.begin() + std::clamp<ptrdiff_t>(index, 0, ptrdiff_t(items_.size())), std::move(item));
  QTabWidget::tabInserted(index);
}

void HudTabView::tabRemoved(int index) {
  // Erasing destroys the item, so pointers to it obtained from item() end here. Later items move
  // down one index, as Qt's tabs do.
  if (index >= 0 && size_t(index) < items_.size()) items_.erase(items_.begin() + index);
  QTabWidget::tabRemoved(index);
}

}  // namespace zelo
