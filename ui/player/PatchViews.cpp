/*
 * Paints the Patch tab: group rows with one coloured line of text, detail rows with a grid of live
 * DMX values, the header box and the scroll view's status. A detail row keeps its fixed parts in a
 * background picture and draws the value cells over it, with numbers taken from a shared store of
 * small pictures. Changed cells are gathered by addDirtyIndex and requested by displayDirtyCells;
 * the paint that follows reaches drawDetail, which draws just those cells or the whole row. Each
 * paint empties the set of changed cells, and drawing a readable cell records its value in the
 * item's cache.
 */
#include "ui/player/PatchViews.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "core/StringFormat.h"
#include "ui/player/PatchState.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {
namespace {

namespace L = patch_layout;

constexpr double kDetailFontSize = 11;
constexpr double kRemainderLayerWidth = 32;
// Pictures exist for 0 to 999. A larger value is put together from two of them, its thousands and
// its three-digit remainder.
constexpr int kCachedNumbers = 1000;
constexpr double kStatusFontSize = 20;
constexpr double kStatusPlainFontSize = 13;
constexpr double kStatusMargin = 20;
constexpr double kStatusRadius = 8;
constexpr double kTitleFontSize = 18;

std::shared_ptr<ZeloHudTheme> Theme() { return ZeloHudTheme::instance(); }

QColor SoftGreen() {
  static const QColor c = ToQColor(Color::colorWithCalibratedRed(0, 1, 0, 1)->blendedColorWithFraction(0.7, Color::dimTextColor()));
  return c;
}
// Set 0 is for values equal to the parameter's default, set 1 for all others; the number pictures
// are kept apart by the same index.
QColor ValueColor(int set) { return set == 0 ? SoftGreen() : ToQColor(Color::yellowColor()); }

QFont FontOfSize(double size) {
  QFont f = ToQFont(SystemFontOfSize(size));
  // A pixel size keeps the text independent of the screen's logical DPI, as the fixed 13-point
  // line pitch requires. The cast drops a fraction of the size.
  f.setPixelSize(static_cast<int>(size));
  return f;
}

void DrawText(QPainter& p, const QRectF& r, const QString& text, const QColor& color, int flags, const QFont& font) {
  p.setFont(font);
  p.setPen(color);
  p.drawText(r, flags, text);
}

// Two centred lines, each in its colour.
void DrawTwoLines(QPainter& p, const QRectF& r, const QString& first, const QColor& firstColor, const QString& second,
                  const QColor& secondColor, const QFont& font) {
  const double lh = QFontMetricsF(font).height();
  const double top = r.y() + (r.height() - 2 * lh) / 2;
  DrawText(p, QRectF(r.x(), top, r.width(), lh), first, firstColor, Qt::AlignHCenter | Qt::AlignTop, font);
  DrawText(p, QRectF(r.x(), top + lh, r.width(), lh), second, secondColor, Qt::AlignHCenter | Qt::AlignTop, font);
}

// Cells are 16 high at a 13-point pitch: their pictures take the pitch, so
// that a cell drawn again leaves the top of the next line alone.
constexpr double kLayerHeight = std::min(L::kCellHeight, L::kLinePitch);

QImage MakeLayer(double width, double height, qreal ratio) {
  // The size in device pixels is rounded up, so a 62 by 13 picture at ratio 1.5 gets 93 by 20
  // pixels and no edge is cut off.
  QImage image(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // The fill is the row's own background colour, so a picture drawn over an older number replaces
  // it without a separate erase, as long as that colour is opaque.
  image.fill(ToQColor(Theme()->sliderTrackColor()));
  return image;
}

void DrawColumns(QPainter& p, double height, int fixtures) {
  const ColorRef stroke = Color::darkStrokeColor();
  FillRect(p, QRectF(L::kNameDividerX, 0, 2, height), stroke);
  // One divider more than there are fixtures, to close the last column: two fixtures give dividers
  // at x 172, 242 and 312.
  for (int i = 0; i <= fixtures; ++i) FillRect(p, QRectF(L::ColumnDividerX(i), 0, 2, height), stroke);
}

const GradientRef& HeaderGradient() {
  static const GradientRef g = std::make_shared<const Gradient>(std::vector<GradientStop>{
      {Color::colorWithContrastWhite(0.2235, 1), 0}, {Color::colorWithContrastWhite(0.1961, 1), 0.4},
      {Color::colorWithContrastWhite(0.1686, 1), 1}});
  return g;
}

// The row's 34-point header: the item's name for its parameters, the
// offset column's title, and per fixture its suffix over universe.address.
void DrawDetailHeader(QPainter& p, double width, const PatchItem& item, int fixtures, int baseUniverse) {
  DrawGradient(p, *HeaderGradient(), QRectF(0, 0, width, L::kHeaderHeight), 90);
  const QFont font = PatchDetailFont();
  const QColor dim = ToQColor(Color::dimTextColor());
  DrawText(p, QRectF(24, 7, L::kNameWidth, L::kLineHeight), QString::fromStdString(item.subFixtureName), dim,
           Qt::AlignLeft | Qt::AlignTop, font);
  DrawColumns(p, L::kHeaderHeight, fixtures);
  DrawTwoLines(p, QRectF(L::kOffsetX, 0, L::kOffsetHeaderWidth, L::kHeaderHeight), "address", dim, "offset", dim,
               font);
  if (!item.fixtures) return;
  // The column count comes from the cache and is checked against the item's own list as well, so
  // no heading reads past its end.
  for (int i = 0; i < fixtures && i < static_cast<int>(item.fixtures->size()); ++i) {
    const auto [suffix, place] = PatchColumnHeading((*item.fixtures)[static_cast<size_t>(i)], baseUniverse);
    DrawTwoLines(p, QRectF(L::kFirstColumnX + L::kColumnWidth * i, 0, L::kColumnWidth, L::kHeaderHeight),
                 QString::fromStdString(suffix), ToQColor(Color::veryDimTextColor()), QString::fromStdString(place),
                 dim, font);
  }
}

}  // namespace

// ---- Drawing ----

QFont PatchDetailFont() {
  // Built once and never changed. The number pictures and the cached number widths both depend on
  // this font, and nothing here would renew the widths if it changed.
  static const QFont f = FontOfSize(kDetailFontSize);
  return f;
}

PatchNameFit FitPatchName(const QString& name, const QFont& font) {
  constexpr double kLeftmost = 2;
  PatchNameFit fit{L::kNameX, L::kNameWidth, font};
  const double advance = QFontMetricsF(font).horizontalAdvance(name);
  // A name up to 92 wide stays at x 20. A longer one starts at x 2 with 110 to fill, so the right
  // edge remains at 112 and right-aligned names still line up; its font is then fitted to those
  // 110.
  if (advance <= L::kNameWidth) return fit;
  fit.x = kLeftmost;
  fit.width = L::kNameX + L::kNameWidth - kLeftmost;
  fit.font = FitFontToWidth(font, name, fit.width);
  return fit;
}

PatchNumberImages& PatchNumberImages::shared() {
  static PatchNumberImages images;
  return images;
}

void PatchNumberImages::setDevicePixelRatio(qreal ratio) {
  if (ratio == ratio_) return;
  ratio_ = ratio;
  // Pictures are made for one pixel ratio and have to be dropped with it, which also ends the life
  // of references that layer() returned earlier. The widths stay, being in logical points.
  for (auto& l : layers_) l.clear();
  notAvailable_ = QImage();
}

const QImage& PatchNumberImages::layer(int set, int part, int n) {
  set = std::clamp(set, 0, 1);
  part = std::clamp(part, 0, 1);
  n = std::clamp(n, 0, kCachedNumbers - 1);
  // Four lists, two parts for each set: set 1 with part 0 is list 2. A list gets its full 1000
  // slots on first use and is not resized again until the ratio changes, so returned references
  // stay valid until then.
  std::vector<QImage>& list = layers_[static_cast<size_t>(set * 2 + part)];
  if (list.empty()) list.resize(kCachedNumbers);
  QImage& image = list[static_cast<size_t>(n)];
  if (image.isNull()) {
    image = MakeLayer(part == 0 ? L::kCellWidth : kRemainderLayerWidth, kLayerHeight, ratio_);
    // Part 1 follows the thousands and needs its leading zeros: 7 is drawn as "007" there, but as
    // "7" in part 0.
    const QString text = part == 0 ? QString::number(n) : QString::asprintf("%03d", n);
    QPainter p(&image);
    DrawText(p, QRectF(0, 0, image.width() / ratio_, image.height() / ratio_), text, ValueColor(set),
             Qt::AlignLeft | Qt::AlignTop, PatchDetailFont());
    ++made_;
  }
  return image;
}

int PatchNumberImages::wholeWidth(int set, int n) {
  set = std::clamp(set, 0, 1);
  n = std::clamp(n, 0, kCachedNumbers - 1);
  std::vector<int>& list = widths_[static_cast<size_t>(set)];
  if (list.empty()) list.assign(kCachedNumbers, -1);
  int& w = list[static_cast<size_t>(n)];
  // -1 marks a width not measured yet. Rounding up keeps the remainder's picture, which has a
  // filled background, from covering the last digit of the thousands.
  if (w < 0) w = static_cast<int>(std::ceil(QFontMetricsF(PatchDetailFont()).horizontalAdvance(QString::number(n))));
  return w;
}

const QImage& PatchNumberImages::notAvailable() {
  if (notAvailable_.isNull()) {
    notAvailable_ = MakeLayer(L::kCellWidth, kLayerHeight, ratio_);
    QPainter p(&notAvailable_);
    DrawText(p, QRectF(0, 0, L::kCellWidth, kLayerHeight), "N/A", ToQColor(Color::redColor()),
             Qt::AlignLeft | Qt::AlignTop, PatchDetailFont());
  }
  return notAvailable_;
}

void DrawPatchValueCell(QPainter& p, const PatchParam& cell, uint32_t value, bool natural) {
  // Compared in 64 bits, so a negative default never matches a large unsigned value: 4294967295 is
  // not taken for -1.
  const int set = static_cast<int64_t>(value) == cell.defaultValue ? 0 : 1;
  const QRectF r = ToQRectF(cell.rect);
  if (natural) {
    if (std::optional<std::string> text = PatchNaturalValueText(cell, value)) {
      // Cells 16 high overlap the next line by 3 points. The fill runs from 3 to 13 below the
      // cell's top, so it ends where the next cell begins. A value without a natural form goes on
      // to the number pictures below.
      FillRect(p, QRectF(r.x(), r.y() + 3, r.width(), r.height() - 6), Theme()->sliderTrackColor());
      DrawText(p, r, QString::fromStdString(*text), ValueColor(set), Qt::AlignLeft | Qt::AlignTop, PatchDetailFont());
      return;
    }
  }
  PatchNumberImages& images = PatchNumberImages::shared();
  if (value < static_cast<uint32_t>(kCachedNumbers)) {
    p.drawImage(r.topLeft(), images.layer(set, 0, static_cast<int>(value)));
    return;
  }
  // 65535 becomes the picture of "65" followed by "535", and 1007 becomes "1" followed by "007".
  const int thousands = static_cast<int>(std::min<uint32_t>(value / 1000, kCachedNumbers - 1));
  // The thousands go first: their picture is as wide as the cell and clears the old number, and
  // would wipe out the remainder if it were drawn second.
  p.drawImage(r.topLeft(), images.layer(set, 0, thousands));
  p.drawImage(QPointF(r.x() + images.wholeWidth(set, thousands), r.y()),
              images.layer(set, 1, static_cast<int>(value % 1000)));
}

void DrawPatchNotAvailableCell(QPainter& p, const PatchParam& cell) {
  // A cell without an area has no place in the row and is skipped.
  if (cell.rect.width <= 0 || cell.rect.height <= 0) return;
  p.drawImage(QPointF(cell.rect.x, cell.rect.y), PatchNumberImages::shared().notAvailable());
}

QImage MakePatchDetailBackground(QSize size, qreal ratio, const PatchItem& item, const PatchParamCache& c,
                                 int baseUniverse) {
  QImage image(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  QPainter p(&image);
  const double width = size.width();
  // A new QImage holds undefined pixels. Source mode overwrites them instead of blending with
  // them.
  FillRect(p, QRectF(0, 0, width, size.height()), Theme()->sliderTrackColor(), QPainter::CompositionMode_Source);
  DrawDetailHeader(p, width, item, c.fixtureCount, baseUniverse);
  FillRect(p, QRectF(0, L::kHeaderHeight - 1, width, 2), Theme()->darkerStrokeColor());
  const QFont font = PatchDetailFont();
  const QColor dim = ToQColor(Color::dimTextColor());
  const Array* params = item.profile ? (*item.profile)["Parameters"].asArray() : nullptr;
  for (int k = 0; k < c.paramCount && params && k < static_cast<int>(params->size()); ++k) {
    const Value& param = (*params)[static_cast<size_t>(k)];
    const double y = L::kFirstLineY + L::kLinePitch * k;
    const std::string name = param["Name"].stringValue();
    if (c.sectionStart[static_cast<size_t>(k)]) FillRect(p, QRectF(0, y, width, 2), Theme()->textFillColor());
    const bool hidden = param[".Hidden"].intValue() != 0;
    const QString shown = QString::fromStdString(hidden ? "Reserved" : name);
    const PatchNameFit fit = FitPatchName(shown, font);
    DrawText(p, QRectF(fit.x, y, fit.width, L::kLineHeight), shown, dim, Qt::AlignRight | Qt::AlignTop, fit.font);
    // The profile counts channels from 1 and the column shows offsets from 0, so address 1 appears
    // as 0.
    DrawText(p, QRectF(L::kOffsetX, y, L::kOffsetWidth, L::kLineHeight),
             QString::number(param["DmxAddressOneBased"].intValue() - 1), dim, Qt::AlignRight | Qt::AlignTop, font);
    // The title is looked up by the real name, even when the line itself is labelled "Reserved".
    if (std::optional<std::string> title = PatchSectionTitle(name)) {
      const QString t = QString::fromStdString(*title);
      const double x = PatchSectionTitleX(c.fixtureCount);
      DrawText(p, QRectF(x, y, QFontMetricsF(font).horizontalAdvance(t) + 1, L::kCellHeight), t, dim,
               Qt::AlignLeft | Qt::AlignTop, font);
    }
  }
  // Drawn last, so the dividers run unbroken across the section lines.
  DrawColumns(p, size.height(), c.fixtureCount);
  return image;
}

void DrawPatchDetailCells(QPainter& p, PatchParamCache& c, const uint8_t* data, bool natural,
                          const std::set<int>* only) {
  const auto drawCell = [&](int j, int k) {
    if (j < 0 || j >= c.fixtureCount || k < 0 || k >= c.paramCount) return;
    PatchParam& cell = c.params[static_cast<size_t>(j)][static_cast<size_t>(k)];
    uint32_t v = 0;
    // Fails for an unreadable cell and whenever there is no input, so a null data pointer turns
    // every drawn cell into "N/A". The stored value is then left as it was.
    if (PatchCellValue(cell, data, &v)) {
      // Remembers what is now on screen, which is what the next scan compares new input against.
      cell.value = v;
      DrawPatchValueCell(p, cell, v, natural);
    } else {
      DrawPatchNotAvailableCell(p, cell);
    }
    // The section line lies in the top 2 points of the cell, where the picture has just painted
    // over it, so it is drawn again after each cell.
    if (c.sectionStart[static_cast<size_t>(k)])
      FillRect(p, QRectF(cell.rect.x, cell.rect.y, cell.rect.width, 2), Theme()->textFillColor());
  };
  if (only) {
    // Undoes the j * 256 + k of addDirtyIndex: 785 is fixture 3, parameter 17. This works because
    // parameters stay below 200; drawCell ignores an index outside the present cache.
    for (int index : *only) drawCell((index % 65536) / 256, index % 256);
    return;
  }
  for (int k = 0; k < c.paramCount; ++k)
    for (int j = 0; j < c.fixtureCount; ++j) drawCell(j, k);
}

// ---- ZvTableRowView ----

ZvTableRowView::ZvTableRowView(QWidget* parent) : QWidget(parent) {
  // Qt then does not erase the widget before a paint, so each paint has to cover what it was asked
  // for. The detail row relies on this when it redraws single cells and leaves the rest standing.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  name_ = new HudLabel(QString(), this);
  name_->setObjectName("MyView");
  name_->setFont(FontOfSize(kStatusPlainFontSize));
  name_->setTextColor(Color::defaultTextColor());
  name_->move(6, 1);
  name_->hide();
}

void ZvTableRowView::setUniv(int univ, uint32_t sourceIP, int addrMin, int addrMax) {
  univ_ = univ;
  sourceIP_ = sourceIP;
  addrMin_ = addrMin;
  addrMax_ = addrMax;
  update();
}

void ZvTableRowView::setStatusString(std::optional<std::string> status) {
  status_ = std::move(status);
  update();
}

void ZvTableRowView::setName(const QString& name) {
  name_->setText(name);
  name_->adjustSize();
  // An empty name hides the label, which is also its state after construction.
  name_->setVisible(!name.isEmpty());
}

std::vector<PatchTextPiece> ZvTableRowView::line() const {
  return PatchGroupRowLine(univ_, sourceIP_, addrMin_, addrMax_, status_);
}

void ZvTableRowView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  ++redraws_;
  QPainter p(this);
  drawBackground(p, event->rect());
}

void ZvTableRowView::drawBackground(QPainter& p, const QRect& dirty) {
  const QRectF bounds(rect());
  const QRectF strip(0, bounds.height() - L::kBottomStrip, bounds.width(), L::kBottomStrip);
  const QRectF rest(0, 0, bounds.width(), bounds.height() - L::kBottomStrip);
  // Without the group style a row is just background and bottom strip; its universe, address and
  // status are not drawn.
  if (!groupRowStyle_) {
    FillRect(p, QRectF(dirty), Theme()->sliderTrackColor());
    FillRect(p, strip, Theme()->darkerStrokeColor());
    return;
  }
  FillRect(p, rest, Theme()->tableBackgroundColor());
  FillRect(p, strip, Theme()->darkerStrokeColor());
  const std::vector<PatchTextPiece> pieces = line();
  QString text;
  QList<QTextLayout::FormatRange> formats;
  // The pieces are joined into one string so that tab stops are measured from the start of the
  // whole line; each piece keeps its colour through a range. "Univ: " takes start 0 and length 6,
  // and the universe after it starts at 6.
  for (const PatchTextPiece& piece : pieces) {
    const QString t = QString::fromStdString(piece.text);
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(text.size());
    range.length = static_cast<int>(t.size());
    const ColorRef color = piece.role == PatchTextPiece::kLabel   ? Color::dimTextColor()
                           : piece.role == PatchTextPiece::kValue ? Color::defaultTextColor()
                                                                  : Color::redColor();
    range.format.setForeground(ToQColor(color));
    formats.push_back(range);
    text += t;
  }
  static const QTextOption option = [] {
    QTextOption o;
    QList<QTextOption::Tab> tabs;
    for (double stop : kTabStops) tabs.push_back(QTextOption::Tab(stop, QTextOption::LeftTab));
    o.setTabs(tabs);
    o.setWrapMode(QTextOption::NoWrap);
    return o;
  }();
  QTextLayout layout(text, FontOfSize(kStatusPlainFontSize));
  layout.setTextOption(option);
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine l = layout.createLine();
  // A row narrower than the indent would give a negative width, so at least 1 is used.
  if (l.isValid()) l.setLineWidth(std::max(1.0, rest.width() - kLineIndent));
  layout.endLayout();
  if (!l.isValid()) return;
  layout.draw(&p, QPointF(kLineIndent, (rest.height() - l.height()) / 2));
}

// ---- ZvPatchDetailView ----

ZvPatchDetailView::ZvPatchDetailView(PatchItemRef item, QWidget* parent)
    : ZvTableRowView(parent), item_(std::move(item)) {}

void ZvPatchDetailView::setNeedsDisplay(bool on) {
  if (!on) return;
  // A full redraw includes every changed cell, so the cells gathered so far can be forgotten.
  needsFullRedraw_ = true;
  dirty_.clear();
  pending_ = QRegion();
  update();
}

QRectF ZvPatchDetailView::addDirtyIndex(int j, int k, const PatchParam& cell, const QRectF& visible) {
  // The index is kept even for a cell scrolled out of sight, while only its visible part joins the
  // region to repaint. The returned rectangle is that visible part and may be empty.
  dirty_.insert(j * 256 + k);
  const QRectF r = visible.intersected(ToQRectF(cell.rect));
  if (r.width() > 0) pending_ += r.toAlignedRect();
  return r;
}

void ZvPatchDetailView::displayDirtyCells() {
  if (pending_.isEmpty()) return;
  if (auto* window = qobject_cast<ZeloHudWindow*>(this->window())) {
    // In a HUD window the region stays in pending_ until drawDirtyRects takes it. Elsewhere Qt
    // schedules the paint and the region is cleared at once.
    window->addViewNeedingDisplay(this);
    return;
  }
  update(pending_);
  pending_ = QRegion();
}

bool ZvPatchDetailView::drawDirtyRects() {
  if (!pending_.isEmpty()) {
    const QRegion region = pending_;
    // Cleared before the repaint, because repaint() paints before it returns and cells added
    // meanwhile must not be lost.
    pending_ = QRegion();
    repaint(region);
  }
  return false;
}

void ZvPatchDetailView::drawBackground(QPainter& p, const QRect& dirty) {
  drawDetail(p, QRegion(dirty));
  // Follows the detail drawing, since the background picture covers the full height and would hide
  // the strip.
  FillRect(p, QRectF(0, height() - L::kBottomStrip, width(), L::kBottomStrip), Theme()->darkerStrokeColor());
}

void ZvPatchDetailView::drawDetail(QPainter& p, const QRegion& region) {
  if (width() <= 0 || height() <= 0 || !item_) return;
  const qreal ratio = devicePixelRatioF();
  // Has to come before any cell is drawn, or pictures made for another screen's ratio would be
  // used.
  PatchNumberImages::shared().setDevicePixelRatio(ratio);
  const QSize size = this->size();
  if (item_->cache && bgImage_.size() == size * ratio) {
    // A paint with no changed cells listed was not caused by new values, for example when the row
    // is uncovered, so everything is drawn.
    if (!needsFullRedraw_ && dirty_.empty()) needsFullRedraw_ = true;
  } else {
    // A new size: the cells and the table are laid out again.
    item_->freeCache();
    item_->makeCache(log_);
    // Needs the new cache: the fixture count, parameter count and section starts are read from it.
    bgImage_ = MakePatchDetailBackground(size, ratio, *item_, *item_->cache, GetDmxUniverse());
    needsFullRedraw_ = true;
  }
  PatchParamCache& c = *item_->cache;
  const uint8_t* data = input_ ? input_(c.univOffset) : nullptr;
  const bool natural = natural_ && natural_();
  // The dirty path only while Qt asks for no more than the dirty cells.
  QRegion cells;
  // The indices may date from an earlier cache, so each is checked against the present counts
  // before its rectangle is read.
  for (int index : dirty_) {
    const int j = (index % 65536) / 256, k = index % 256;
    if (j < c.fixtureCount && k < c.paramCount)
      cells += ToQRectF(c.params[static_cast<size_t>(j)][static_cast<size_t>(k)].rect).toAlignedRect();
  }
  // The region is the bounding rectangle of the paint event. Changed cells in two different
  // columns therefore enclose the divider between them, and the row takes the full path; two
  // neighbouring lines of one column can still take the short one.
  if (!needsFullRedraw_ && region.subtracted(cells).isEmpty()) {
    DrawPatchDetailCells(p, c, data, natural, &dirty_);
    ++dirtyDraws_;
  } else {
    p.drawImage(QPointF(0, 0), bgImage_);
    DrawPatchDetailCells(p, c, data, natural, nullptr);
    ++fullDraws_;
  }
  // Both marks are reset after either path, so a later paint with no new indices is a full one.
  dirty_.clear();
  needsFullRedraw_ = false;
}

// ---- ZvPatchHeaderView ----

ZvPatchHeaderView::ZvPatchHeaderView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void ZvPatchHeaderView::setDrawHeaderOnly(bool on) {
  drawHeaderOnly_ = on;
  update();
}

void ZvPatchHeaderView::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  // The title is part of the kept picture, so the picture has to be made again.
  backgroundImg_ = QImage();
  update();
}

void ZvPatchHeaderView::drawHeader(QPainter& p) {
  const QRectF bounds(rect());
  HudTheme::drawInsetBoxInRect(p, bounds, true, Theme()->boxFillColor(), false, false);
  // The title band lies over the top of the box and is cut to the widget's height when that is
  // smaller.
  HudTheme::drawInsetBoxInRect(p, QRectF(0, 0, bounds.width(), std::min<double>(kHeaderInset, bounds.height())), true,
                               Theme()->textFillColor(), true, false);
  DrawText(p, QRectF(10, 5, std::max(0.0, bounds.width() - 10), kHeaderInset), title_,
           ToQColor(Color::defaultTextColor()), Qt::AlignLeft | Qt::AlignTop, FontOfSize(kTitleFontSize));
}

void ZvPatchHeaderView::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  QPainter p(this);
  if (drawHeaderOnly_) {
    drawHeader(p);
    return;
  }
  const QRect inside = rect().adjusted(4, kHeaderInset + 4, -4, -4);
  // An update wholly inside the box, 4 points from its edges and the title band, needs only the
  // plain fill and leaves the picture alone.
  if (inside.contains(event->rect())) {
    FillRect(p, QRectF(event->rect()), Theme()->boxFillColor(), QPainter::CompositionMode_Source);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // Compared in device pixels, so a resize and a move to a screen with another ratio both discard
  // the picture.
  if (!backgroundImg_.isNull() && backgroundImg_.size() != size() * ratio) backgroundImg_ = QImage();
  if (backgroundImg_.isNull()) {
    backgroundImg_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    backgroundImg_.setDevicePixelRatio(ratio);
    // Clears the undefined pixels of the new image, as the header drawing may not reach all of
    // them.
    backgroundImg_.fill(Qt::transparent);
    QPainter ip(&backgroundImg_);
    drawHeader(ip);
  }
  p.drawImage(QPointF(0, 0), backgroundImg_);
}

// ---- LightweightScrollView ----

namespace {

// The scroll view's clip view, which draws the scroll view's status.
class StatusClipView : public ClipView {
 public:
  explicit StatusClipView(LightweightScrollView* owner) : owner_(owner) { setAttribute(Qt::WA_OpaquePaintEvent, true); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, so that the status lies over its background.
    ClipView::paintEvent(event);
    QPainter p(this);
    owner_->drawStatus(p, this);
  }

 private:
  LightweightScrollView* owner_;
};

}  // namespace

LightweightScrollView::LightweightScrollView(QWidget* parent) : HudScrollView(parent) {
  // The scroll view takes ownership of the clip view, so the clip view's plain pointer back to it
  // needs no deletion.
  setViewport(new StatusClipView(this));
  setWidgetResizable(true);
}

void LightweightScrollView::setServerStatus(std::optional<QString> status) {
  status_ = std::move(status);
  // The status is painted by the viewport, a widget of its own that needs its own update.
  viewport()->update();
  update();
}

void LightweightScrollView::drawStatus(QPainter& p, QWidget* on) {
  const QRectF bounds(on->rect());
  FrameRectWithWidth(p, bounds, 1, Theme()->darkerStrokeColor());
  // The frame is drawn with or without a status; the fill and the text box only with one.
  if (!status_) return;
  FillRect(p, bounds.adjusted(1, 1, -1, -1), Theme()->boxFillColor());
  const QFont font = FontOfSize(status_->contains("Full Screen Mode") ? kStatusFontSize : kStatusPlainFontSize);
  // Measured in a 10000-point square, so the view's size does not limit the text and its own line
  // breaks count.
  const QSizeF size = QFontMetricsF(font).boundingRect(QRectF(0, 0, 1e4, 1e4), Qt::AlignCenter, *status_).size();
  const Rect2D placed = CenterSizeInRect(size.width(), size.height(), ToRect2D(bounds));
  const QRectF text(placed.x, placed.y, size.width(), size.height());
  QPainterPath box;
  // The box extends 20 points beyond the text on each side: text of 200 by 30 gets a box of 240 by
  // 70.
  box.addRoundedRect(text.adjusted(-kStatusMargin, -kStatusMargin, kStatusMargin, kStatusMargin), kStatusRadius,
                     kStatusRadius);
  // Keeps antialiasing to the rounded box; the painter returns to its former state before the
  // text.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(box, QColor(0, 0, 0, 204));
  p.restore();
  DrawText(p, text, *status_, ToQColor(Color::yellowColor()), Qt::AlignCenter, font);
}

void LightweightScrollView::mousePressEvent(QMouseEvent* event) {
  if (wake_) wake_();
  // Accepting the press keeps it from travelling on to the parent widget, whether or not a wake
  // callback is set.
  event->accept();
}

}  // namespace zelo
