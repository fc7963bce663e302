/*
 * Builds and paints the editor row of a mix, and draws the split view's divider and the zoom
 * slider's track and label. MakeMixItemView creates the controls as named direct children, and the
 * accessors find them again by that name. Presses on the row, its fields and its colour well are
 * reported to the delegate, which holds the selection; the row asks it back when painting. The
 * background comes from one of two cached images, or is drawn directly while the row is in
 * multi-mix edit mode or is a multi-mix member.
 */
#include "ui/outputs/MixItemView.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSplitterHandle>
#include <cmath>

#include "core/StringFormat.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/UIDrawThrottle.h"

namespace zelo {

namespace {

constexpr double kShapeInset = 4;
constexpr double kShapeRadius = 4;
constexpr double kWellRadius = 4;

// The inset of 4 leaves room inside the bounds for the shadow, which reaches 2 points past the
// shape, and for the outer half of the stroke. A 100 x 50 row gets a 92 x 42 shape.
QPainterPath RoundedShape(const Rect2D& bounds) {
  QPainterPath path;
  path.addRoundedRect(QRectF(bounds.x + kShapeInset, bounds.y + kShapeInset, bounds.width - 2 * kShapeInset,
                             bounds.height - 2 * kShapeInset),
                      kShapeRadius, kShapeRadius);
  return path;
}

void Stroke(QPainter& p, const QPainterPath& path, const ColorRef& color, double width,
            const QVector<qreal>& dashes = {}) {
  QPen pen(ToQColor(color));
  pen.setWidthF(width);
  if (!dashes.isEmpty()) pen.setDashPattern(dashes);
  p.setPen(pen);
  // drawPath also fills with the current brush, so the brush is cleared to leave just the outline.
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// The shadow under a selectable or unselected row: white 90/255, no blur,
// two points right and two down (the list is top-down).
void FillWithShadow(QPainter& p, const QPainterPath& shape) {
  // The shadow goes first; the shape then covers all of it but the strip at the right and bottom.
  p.fillPath(shape.translated(2, 2), ToQColor(Color::colorWithCalibratedWhite(90 / 255.0, 1)));
  p.fillPath(shape, ToQColor(Color::boxFillColor()));
}

// ---- The row's description ----

struct ControlFrame {
  // Must equal the object name given in MakeMixItemView, or the control is not placed.
  const char* key;
  int x, y, w, h;
};

// The plain row, top-down. The multi-mix row moves its own controls onto the
// offsets' line.
constexpr ControlFrame kRowFrames[] = {
    {"toColorWell", 8, 6, 44, 22},
    {"toName", 58, 7, 212, 20},
    {"toOutputPopup", 276, 5, 200, 22},
    {"toOutputWarning", 480, 7, 22, 20},
    {"toGearButton", 508, 5, 26, 22},
    {"toOriginX", 58, 33, 58, 20},
    {"toOriginY", 120, 33, 58, 20},
    {"toWidth", 184, 33, 58, 20},
    {"toHeight", 246, 33, 58, 20},
    {"toRotation", 310, 33, 60, 20},
    {"toOrientation", 376, 32, 80, 22},
    {"toOffsetLabel", 8, 59, 150, 18},
    {"toOffsetX", 160, 58, 58, 20},
    {"toOffsetY", 222, 58, 58, 20},
    {"toOffsetLabel2", 284, 59, 60, 18},
    {"toFlipLabel", 376, 59, 40, 18},
    {"toFlip", 420, 58, 24, 20},
    {"toMixHideCheckbox", 448, 58, 48, 20},
    {"toMasteringPopup", 8, 84, 230, 22},
    {"toMasteringStatus", 244, 84, 248, 30},
    {"toBMDGenlockCheckbox", 8, 118, 150, 20},
    {"toBMDGenlockLockCheckbox", 164, 118, 150, 20},
    {"toGenlockSyncGroupPopup", 320, 117, 120, 22},
    {"toMultiMixEditButton", 58, 58, 60, 22},
    {"toMultiMixList", 122, 58, 250, 20},
    // Under the button it speaks of: its texts run to two lines.
    {"toMultiMixLabel", 58, 84, 436, 32},
};

// The parent owns the new widget, and the object name is what control() later searches for.
// Renaming a key means changing it here, in kRowFrames and in the accessor together.
template <class T>
T* Named(QWidget* parent, const char* key) {
  T* w = new T(parent);
  w->setObjectName(key);
  return w;
}

// A numeric field gets both arithmetic input and the on-demand formatter; the name and the
// multi-mix list are plain text and get neither.
MixItemField* Field(MixItemView* row, const char* key, bool numeric) {
  auto* f = Named<MixItemField>(row, key);
  f->usesArithmetic = numeric;
  f->usesOnDemandFormatter = numeric;
  return f;
}

HudLabel* Label(MixItemView* row, const char* key, const char* text) {
  auto* l = new HudLabel(text, row);
  l->setObjectName(key);
  return l;
}

HudPopUpButton* PopUp(MixItemView* row, const char* key, std::initializer_list<const char*> items) {
  auto* p = Named<HudPopUpButton>(row, key);
  for (const char* item : items) p->addItem(item);
  return p;
}

HudCheckBox* Check(MixItemView* row, const char* key, const char* title) {
  auto* c = Named<HudCheckBox>(row, key);
  c->setText(title);
  return c;
}

}  // namespace

// ---- MixItemField ----

MixItemField::MixItemField(QWidget* parent) : VEditableTextField(parent) {}

// The row is told first, so the selection has been requested by the time the base class handles
// the press. This needs the row as the direct parent; under another parent the field just behaves
// as its base class.
void MixItemField::mousePressEvent(QMouseEvent* event) {
  if (auto* row = qobject_cast<MixItemView*>(parentWidget())) row->mouseDownInSubview(this);
  VEditableTextField::mousePressEvent(event);
}

// ---- MixItemColorWell ----

MixItemColorWell::MixItemColorWell(QWidget* parent) : QWidget(parent) {}

void MixItemColorWell::setMixIndex(int index) {
  mixIndex_ = index;
  update();
}

void MixItemColorWell::setCanEditMixIndex(bool on) {
  canEditMixIndex_ = on;
  update();
}

void MixItemColorWell::setColor(const QColor& color) {
  color_ = color;
  update();
}

// Padded to three digits, so 7 shows as 007; a longer number is shown whole.
std::string MixItemColorWell::indexText() const { return StringWithFormat("%03d", mixIndex_); }

void MixItemColorWell::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps the press from travelling on to the row, which would select itself a second
  // time.
  event->accept();
  // Read before mouseDownInSubview, which can change the selection. If nothing was selected, or
  // another row was, the comparison below fails and the click only selects.
  ZvOutputsMapViewItem* before = delegate_ ? delegate_->selectedItem(nullptr) : nullptr;
  if (auto* row = qobject_cast<MixItemView*>(parentWidget())) row->mouseDownInSubview(this);
  // Only a click on the row already selected asks for the index dialog.
  if (delegate_ && before && delegate_->selectedItem(nullptr) == before) delegate_->editMixIndexDialog();
}

void MixItemColorWell::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF b = QRectF(rect());
  const auto theme = ZeloHudTheme::instance();
  if (const GradientRef g = isActive() ? theme->highlightGradient() : theme->normalGradient())
    DrawGradient(p, *g, b, 270);
  QPainterPath shape;
  shape.addRoundedRect(b, kWellRadius, kWellRadius);
  // An opaque colour leaves the gradient visible only in the corners outside the rounding; a
  // translucent one lets it show through.
  p.fillPath(shape, color_);
  const QString text = QString::fromStdString(indexText());
  const QFontMetricsF metrics(font());
  const Rect2D at = CenterSizeInRect(metrics.horizontalAdvance(text), metrics.height(), ToRect2D(b));
  const QRectF textRect(at.x, at.y, at.width, at.height);
  // Embossed: a light copy one point lower first.
  p.setPen(ToQColor(Color::colorWithCalibratedWhite(1, 0.3)));
  p.drawText(textRect.translated(0, 1), Qt::AlignCenter, text);
  p.setPen(ToQColor(canEditMixIndex_ ? Color::defaultTextColor() : Color::veryDimTextColor()));
  p.drawText(textRect, Qt::AlignCenter, text);
  Stroke(p, shape, Color::darkStrokeColor(), 1);
}

// ---- MixItemView ----

MixItemView::MixItemView(QWidget* parent) : QWidget(parent) {}

MixItemView::~MixItemView() = default;

// Searches by name on each call, so no pointer can go stale when a control is deleted. The result
// is null if no direct child has both the name and the type T. Grandchildren are left out, so a
// widget inside a control can't be picked up by mistake.
template <class T>
T* MixItemView::control(const char* key) const {
  return findChild<T*>(QString::fromLatin1(key), Qt::FindDirectChildrenOnly);
}

MixItemColorWell* MixItemView::toColorWell() const { return control<MixItemColorWell>("toColorWell"); }
// The fields are created as MixItemField and found through their base class, since findChild also
// matches derived types. The button accessors rely on the same rule for check boxes and push
// buttons.
VEditableTextField* MixItemView::toName() const { return control<VEditableTextField>("toName"); }
VEditableTextField* MixItemView::toOriginX() const { return control<VEditableTextField>("toOriginX"); }
VEditableTextField* MixItemView::toOriginY() const { return control<VEditableTextField>("toOriginY"); }
VEditableTextField* MixItemView::toHeight() const { return control<VEditableTextField>("toHeight"); }
VEditableTextField* MixItemView::toWidth() const { return control<VEditableTextField>("toWidth"); }
HudLabel* MixItemView::toFlipLabel() const { return control<HudLabel>("toFlipLabel"); }
QAbstractButton* MixItemView::toFlip() const { return control<QAbstractButton>("toFlip"); }
HudPopUpButton* MixItemView::toOrientation() const { return control<HudPopUpButton>("toOrientation"); }
VEditableTextField* MixItemView::toRotation() const { return control<VEditableTextField>("toRotation"); }
HudLabel* MixItemView::toOffsetLabel() const { return control<HudLabel>("toOffsetLabel"); }
HudLabel* MixItemView::toOffsetLabel2() const { return control<HudLabel>("toOffsetLabel2"); }
VEditableTextField* MixItemView::toOffsetX() const { return control<VEditableTextField>("toOffsetX"); }
VEditableTextField* MixItemView::toOffsetY() const { return control<VEditableTextField>("toOffsetY"); }
HudPopUpButton* MixItemView::toOutputPopup() const { return control<HudPopUpButton>("toOutputPopup"); }
QLineEdit* MixItemView::toOutputWarning() const { return control<QLineEdit>("toOutputWarning"); }
HudPopUpButton* MixItemView::toMasteringPopup() const { return control<HudPopUpButton>("toMasteringPopup"); }
HudLabel* MixItemView::toMasteringStatus() const { return control<HudLabel>("toMasteringStatus"); }
QAbstractButton* MixItemView::toGearButton() const { return control<QAbstractButton>("toGearButton"); }
QAbstractButton* MixItemView::toMultiMixEditButton() const { return control<QAbstractButton>("toMultiMixEditButton"); }
HudLabel* MixItemView::toMultiMixLabel() const { return control<HudLabel>("toMultiMixLabel"); }
VEditableTextField* MixItemView::toMultiMixList() const { return control<VEditableTextField>("toMultiMixList"); }
QAbstractButton* MixItemView::toMixHideCheckbox() const { return control<QAbstractButton>("toMixHideCheckbox"); }
// The key differs from the method's name; it has to stay the one used at creation.
QAbstractButton* MixItemView::toBMDGenlockSourceCheckbox() const {
  return control<QAbstractButton>("toBMDGenlockCheckbox");
}
QAbstractButton* MixItemView::toBMDGenlockLockCheckbox() const {
  return control<QAbstractButton>("toBMDGenlockLockCheckbox");
}
HudPopUpButton* MixItemView::toBMDGenlockSyncGroupPopup() const {
  return control<HudPopUpButton>("toGenlockSyncGroupPopup");
}

// The flag switches paintEvent between cached and direct drawing and thickens the member outline,
// so a change needs a repaint. Setting the same value again costs nothing.
void MixItemView::setIsMultiMixEditMode(bool on) {
  if (isMultiMixEditMode_ == on) return;
  isMultiMixEditMode_ = on;
  update();
}

// Read only by direct drawing, after selection and membership. It therefore shows only in edit
// mode, on a row that is neither selected nor a member.
void MixItemView::setIsMultiMixSelectable(bool on) {
  if (isMultiMixSelectable_ == on) return;
  isMultiMixSelectable_ = on;
  update();
}

void MixItemView::setIsMultiMixMember(bool on) {
  if (isMultiMixMember_ == on) return;
  isMultiMixMember_ = on;
  update();
}

// The row keeps no selected flag of its own, so it can't disagree with the delegate. Without a
// delegate it counts as unselected.
bool MixItemView::isSelected() const {
  if (!delegate_) return false;
  ZvOutputsMapViewItem* item = delegate_->selectedItem(nullptr);
  return item && item->mixItemView() == this;
}

// Selects the row for a press on one of its controls. A press on the rotation field may also show
// a note over the field, depending on the mix's children and on whether the field is enabled.
void MixItemView::mouseDownInSubview(QWidget* view) {
  if (!delegate_) return;
  delegate_->setSelectedMixItemView(this);
  VEditableTextField* rotation = toRotation();
  if (!view || view != rotation) return;
  std::shared_ptr<MixRectangle> mix;
  ZvOutputsMapViewItem* item = delegate_->selectedItem(&mix);
  // The delegate decides what is selected, so the note goes on only if this row really became the
  // selection and its mix was supplied.
  if (!item || item->mixItemView() != this || !mix) return;
  const char* message = kRotationInheritsNote;
  // A disabled field keeps the inherits note. An enabled one gets the differs note only if the mix
  // has children whose rotations are not all the same; with no children, or equal rotations,
  // nothing is shown.
  if (rotation->isEnabled()) {
    if (mix->children().empty() || mix->allChildrenHaveSameRotation()) return;
    message = kRotationDiffersNote;
  }
  if (OverlayView* overlay = OverlayView::addOverlayViewWithTitle(std::string(message), rotation))
    overlay->addOkButton();
}

void MixItemView::mousePressEvent(QMouseEvent* event) {
  // A disabled control passes its click to the row: the rotation field of a
  // child that turns with its parent still explains itself.
  if (auto* field = qobject_cast<MixItemField*>(childAt(event->position().toPoint()));
      field && !field->isEnabled()) {
    mouseDownInSubview(field);
    event->accept();
    return;
  }
  // Reached for the bare row and for disabled controls other than a MixItemField.
  if (delegate_) delegate_->setSelectedMixItemView(this);
  // In edit mode the press ends here. Otherwise the base class ignores it, and Qt passes it on to
  // the parent widget.
  if (isMultiMixEditMode_) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MixItemView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The warning sign and the gear stay at the right end of the row.
  const int shift = width() - designWidth_;
  // The shift is measured from the width the two controls are currently placed for, not from a
  // fixed one. Growing from 500 to 560 moves them by 60, and shrinking back moves them by -60.
  if (shift != 0) {
    for (QWidget* w : {static_cast<QWidget*>(toOutputWarning()), static_cast<QWidget*>(toGearButton())})
      if (w) w->move(w->x() + shift, w->y());
    // Must follow the move; without it the next resize would add the same shift again.
    designWidth_ = width();
  }
}

// Reports the image for the current selection state. It is zero until that state has been painted
// through the cache, which direct drawing never fills.
Size2D MixItemView::cachedImageSize() const {
  const StretchImage* img = isSelected() ? selectedBackgroundImg_.get() : backgroundImg_.get();
  return img ? Size2D{img->width(), img->height()} : Size2D{};
}

// Paints the row's background in either mode. With direct false the multi-mix flags are not
// consulted, because the result is kept and reused for as long as the size fits. With direct true
// the first match wins: selected, member, selectable, plain.
void MixItemView::drawShape(QPainter& p, const Rect2D& bounds, bool selected, bool direct) {
  const QPainterPath shape = RoundedShape(bounds);
  // Covers the whole rectangle first, so the margin and the corners outside the rounded shape are
  // painted too.
  p.fillRect(ToQRectF(bounds), ToQColor(Color::normalSolidFill()));
  if (direct) {
    p.fillPath(shape, ToQColor(Color::boxFillColor()));
    if (selected) {
      Stroke(p, shape, Color::defaultTextColor(), 2);
    } else if (isMultiMixMember_) {
      const ColorRef green = Color::colorWithCalibratedRed(0, 1, 0, isMultiMixEditMode_ ? 1 : 0.7);
      // Dashes of 8 on, 4 off, in points (Qt counts them in pen widths).
      const double width = isMultiMixEditMode_ ? 2 : 1;
      // At width 2 the pattern becomes 4 and 2, at width 1 it is 8 and 4; on screen both have the
      // same length.
      Stroke(p, shape, green, width, {8 / width, 4 / width});
    } else if (isMultiMixSelectable_) {
      FillWithShadow(p, shape);
      Stroke(p, shape, Color::darkStrokeColor(), 1);
    } else {
      Stroke(p, shape, Color::blackColor(), 2);
    }
    return;
  }
  if (selected) {
    p.fillPath(shape, ToQColor(Color::boxFillColor()));
    Stroke(p, shape, Color::defaultTextColor(), 2);
  } else {
    FillWithShadow(p, shape);
    Stroke(p, shape, Color::darkStrokeColor(), 1);
  }
}

void MixItemView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  const Rect2D bounds{0, 0, double(width()), double(height())};
  const bool selected = isSelected();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // These states bypass the cache, which is told apart only by selection and size and would show
  // an outdated outline.
  if (isMultiMixEditMode_ || isMultiMixMember_) {
    drawShape(p, bounds, selected, true);
    lastDraw_ = "direct";
    return;
  }
  // A reference to the member itself, so the reset and the new image below take effect in the row.
  std::unique_ptr<StretchImage>& cached = selected ? selectedBackgroundImg_ : backgroundImg_;
  // A mismatch drops both images, as the other one may date from the old size too. It is built
  // again when its state is next painted.
  if (cached && (cached->width() != bounds.width || cached->height() != bounds.height)) {
    backgroundImg_.reset();
    selectedBackgroundImg_.reset();
  }
  if (!cached) {
    cached = std::make_unique<StretchImage>(0, 0, int(bounds.width), int(bounds.height));
    if (QPainter* canvas = cached->lockFocusAndClear()) drawShape(*canvas, bounds, selected, false);
    cached->unlockFocusAndDraw(false);
  }
  const QRectF dirty = QRectF(event->rect());
  const QImage& image = cached->nsImage().isNull() ? cached->cgImageRef() : cached->nsImage();
  if (dirty == ToQRectF(bounds)) {
    p.drawImage(ToQRectF(bounds), image);
  } else {
    // The dirty rectangle is both target and source, which relies on image and row coordinates
    // agreeing one to one.
    p.drawImage(dirty, image, dirty);
  }
  lastDraw_ = "cached";
}

// Creates the full set of controls for both kinds of row and hides those that don't apply, so the
// accessors find them either way. A given parent owns the row;
// ZvOutputsMapViewItem::setMixItemView also lets the item delete it, and its QPointer copes with
// the parent going first.
MixItemView* MakeMixItemView(bool multiMix, QWidget* parent) {
  auto* row = new MixItemView(parent);
  row->resize(MixItemView::kRowWidth, multiMix ? MixItemView::kMultiMixRowHeight : MixItemView::kRowHeight);
  Named<MixItemColorWell>(row, "toColorWell");
  Field(row, "toName", false);
  for (const char* key : {"toOriginX", "toOriginY", "toWidth", "toHeight", "toRotation", "toOffsetX", "toOffsetY"})
    Field(row, key, true);
  Field(row, "toMultiMixList", false);
  PopUp(row, "toOutputPopup", {});
  // The order gives each item its index: 0 is normal and 3 is rotate 270.
  PopUp(row, "toOrientation", {"normal", "rotate 90", "rotate 180", "rotate 270"});
  PopUp(row, "toMasteringPopup", {});
  PopUp(row, "toGenlockSyncGroupPopup", {"no sync group", "group 1", "group 2", "group 3", "group 4"});
  auto* warning = Named<QLineEdit>(row, "toOutputWarning");
  warning->setText(QString::fromUtf8("\u26A0"));
  warning->setReadOnly(true);
  warning->setFrame(false);
  warning->hide();
  Named<HudButton>(row, "toGearButton");
  Named<HudButton>(row, "toMultiMixEditButton")->setText("edit");
  Check(row, "toFlip", "");
  Check(row, "toMixHideCheckbox", "hide");
  Check(row, "toBMDGenlockCheckbox", "genlock source");
  Check(row, "toBMDGenlockLockCheckbox", "lock to source");
  Label(row, "toFlipLabel", "flip");
  Label(row, "toOffsetLabel", "offset:");
  Label(row, "toOffsetLabel2", "x / y");
  Label(row, "toMasteringStatus", "")->setWordWrap(true);
  Label(row, "toMultiMixLabel", "mixes:");
  // Runs after all controls exist, as it finds them by name. An entry without a matching child is
  // skipped, while the loops below use the result directly, so their keys must name controls
  // created above.
  for (const ControlFrame& f : kRowFrames)
    if (QWidget* w = row->findChild<QWidget*>(f.key, Qt::FindDirectChildrenOnly)) w->setGeometry(f.x, f.y, f.w, f.h);
  // The two sets share a line and can't both show: the edit button spans x 58 to 118, inside the
  // offset label's 8 to 158.
  for (const char* key : {"toMultiMixEditButton", "toMultiMixLabel", "toMultiMixList"})
    row->findChild<QWidget*>(key, Qt::FindDirectChildrenOnly)->setVisible(multiMix);
  if (multiMix)
    for (const char* key : {"toOffsetLabel", "toOffsetX", "toOffsetY", "toOffsetLabel2", "toFlipLabel", "toFlip"})
      row->findChild<QWidget*>(key, Qt::FindDirectChildrenOnly)->hide();
  return row;
}

// ---- ZvSplitView ----

namespace {

// Replaces the style's handle painting with the shared divider drawing, which is static and so
// needs no access to the splitter.
class ZvSplitterHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    ZvSplitView::drawDividerInRect(p, ToRect2D(QRectF(rect())));
  }
};

QColor Contrast(double white) { return ToQColor(Color::colorWithContrastWhite(white, 1)); }

}  // namespace

ZvSplitView::ZvSplitView(QWidget* parent, Qt::Orientation orientation) : QSplitter(orientation, parent) {
  setHandleWidth(kDividerThickness);
}

ColorRef ZvSplitView::dividerColor() { return Color::darkerStrokeColor(); }

// QSplitter calls this when a widget is inserted; the handle becomes a child of the splitter,
// which deletes it.
QSplitterHandle* ZvSplitView::createHandle() { return new ZvSplitterHandle(orientation(), this); }

// Draws the bar and then a round knob on top. Both lists of colour stops are built at the first
// call and reused, so their colours are fixed from then on.
void ZvSplitView::drawDividerInRect(QPainter& p, const Rect2D& r) {
  // Angle 90 runs across the divider's thickness.
  static const std::vector<std::pair<double, QColor>> kBar = {
      {0, Contrast(76 / 255.0)}, {0.2, Contrast(40 / 255.0)}, {0.8, Contrast(20 / 255.0)}, {1, Contrast(40 / 255.0)}};
  const QRectF box = ToQRectF(r);
  // A box narrower than it is tall is shaded from left to right, any other from top to bottom.
  QLinearGradient bar(box.topLeft(), box.width() < box.height() ? box.topRight() : box.bottomLeft());
  for (const auto& [at, color] : kBar) bar.setColorAt(at, color);
  p.fillRect(box, bar);
  const Rect2D knob = AspectFitRectIntegral(1, 1, r);
  static const std::vector<std::pair<double, QColor>> kKnob = {
      {0, Contrast(0)}, {0.2, Contrast(40 / 255.0)}, {1, ToQColor(Color::dimTextColor())}};
  const QRectF k = ToQRectF(knob);
  // With y pointing down, 70 degrees runs from the top, slightly left, to the bottom, slightly
  // right. For a knob of 8 points the half vector is about (1.37, 3.76).
  const double radians = 70 * M_PI / 180;
  const QPointF centre = k.center();
  const QPointF along(std::cos(radians) * k.width() / 2, std::sin(radians) * k.height() / 2);
  QLinearGradient knobFill(centre - along, centre + along);
  for (const auto& [at, color] : kKnob) knobFill.setColorAt(at, color);
  QPainterPath circle;
  circle.addEllipse(k);
  p.fillPath(circle, knobFill);
}

// ---- ZvZoomSliderCell ----

Rect2D ZvZoomSliderCell::tickMarkRect(Rect2D t, int index, const Rect2D& controlBounds) {
  const double bottom = controlBounds.y + controlBounds.height;
  // The overflow test needs the incoming height, so the fixed height of 4 is set only afterwards.
  // A mark at y 2 with height 8 in a control 30 high fits, and ends up at y 17.
  double y = t.y + t.height > bottom ? bottom - t.height - 3 : t.y;
  t.height = 4;
  t.y = y + 15;
  // Only the first mark is moved right.
  if (index == 0) t.x += 5;
  return t;
}

// Uses the bounds of the moment, which during drawWithFrame are those of the track.
Rect2D ZvZoomSliderCell::rectOfTickMarkAtIndex(int index) const {
  return tickMarkRect(rectOfTickMark(index), index, bounds);
}

void ZvZoomSliderCell::drawWithFrame(QPainter& p, const Rect2D& frame, const Rect2D& viewBounds) {
  Rect2D track = frame;
  track.width = kTrackWidth;
  // draw() takes no rectangle, so the track is passed through the bounds member, and the former
  // value is put back for later callers.
  const Rect2D saved = bounds;
  bounds = track;
  draw(p);
  bounds = saved;
  static const QString kLabel = "zoom";
  QFont font = p.font();
  font.setPointSizeF(QtPointSize(9));  // the small control size's system font
  const QFontMetricsF metrics(font);
  // Limiting the label to the view keeps the centring offset from going negative. In a view 100
  // wide, a label of 24 starts at x 38 and sits on the bottom edge.
  const double w = std::min(metrics.horizontalAdvance(kLabel), viewBounds.width);
  const double h = std::min(metrics.height(), viewBounds.height);
  labelRect_ = {viewBounds.x + (viewBounds.width - w) / 2, viewBounds.y + viewBounds.height - h, w, h};
  p.setFont(font);
  p.setPen(ToQColor(Color::defaultTextColor()));
  p.drawText(ToQRectF(labelRect_), Qt::AlignCenter, kLabel);
}

}  // namespace zelo
