/*
 * Paints the row backgrounds of the tables and the outline before Qt draws the cells over them.
 * Each paintEvent collects the rows in the clip as bands, paintBackground turns them into a list
 * of coloured rectangles and fills those, and the Qt base class then paints on top. This depends
 * on setUpLook having made Qt's own base, stripe and highlight colours transparent. The table
 * delegate colours the cell editors and takes over the navigation keys while one is open.
 */
#include "ui/toolkit/HudTableView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/VEditableTextDelegate.h"

namespace zelo {

// The fills are in paint order. Without stripes the clip-wide background comes first and
// unselected rows add nothing; with stripes each row brings its own fill, and selection takes the
// place of the stripe. Example with stripes: rows 0 and 1, each 20 high at y 0 and 20, a clip from
// 0 to 100 and rowHeight 20 give one fill per row, then empty strips of 22 at 40, 62 and 84, the
// last running past the clip.
std::vector<TableFill> TableBackgroundFills(const std::vector<TableRowBand>& rows, const Rect2D& clip,
                                            bool alternating, double rowHeight, double width) {
  std::vector<TableFill> fills;
  if (!alternating) fills.push_back({TableFill::kBackground, clip});
  double bottom = 0;
  for (const TableRowBand& r : rows) {
    const Rect2D band{0, r.y, width, r.height};
    if (r.selected)
      fills.push_back({TableFill::kSelected, band});
    else if (alternating)
      fills.push_back({r.row % 2 == 0 ? TableFill::kStripe0 : TableFill::kStripe1, band});
    bottom = std::trunc(r.y + r.height);
  }
  if (alternating) {
    // A strip of 0 or less would never move y forward, so the loop below runs only for a positive
    // one.
    const double strip = std::trunc(rowHeight + 2);
    if (strip > 0)
      for (double y = std::trunc(std::max(clip.y, bottom)); y < clip.maxY(); y += strip)
        fills.push_back({TableFill::kEmpty, {clip.x, y, clip.width, strip}});
  }
  return fills;
}

namespace {

// The stripe pair and the empty-area colour, read from the application
// theme once per process.
const std::vector<ColorRef>& RowColours() {
  static const std::vector<ColorRef> colours = ZeloHudTheme::instance()->cellAlternatingRowColors();
  return colours;
}
const ColorRef& EmptyColour() {
  static const ColorRef colour = ZeloHudTheme::instance()->emptyTableColor();
  return colour;
}

}  // namespace

// The palette is a snapshot of the theme. A later change of themeKey_ reaches the background at
// the next paint, but the text colours only when this runs again.
void HudTableLook::setUpLook(QAbstractItemView* view) {
  const HudThemeRef t = HudThemeManager::keyedManager().theme(themeKey_);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::AlternateBase, Qt::transparent);
  pal.setColor(QPalette::Highlight, Qt::transparent);
  pal.setColor(QPalette::Text, ToQColor(t->textColor()));
  pal.setColor(QPalette::HighlightedText, ToQColor(t->cellSelectedTextColor()));
  view->setPalette(pal);
  view->viewport()->setAutoFillBackground(false);
  // Qt's striping stays off because paintBackground draws the stripes itself, following
  // alternating_.
  view->setAlternatingRowColors(false);
  view->setFrameShape(QFrame::NoFrame);
}

void HudTableLook::paintBackground(QAbstractItemView* view, const QRect& clip, const std::vector<TableRowBand>& rows,
                                   double rowHeight) {
  ThrottleUIDraw();
  const HudThemeRef t = HudThemeManager::keyedManager().theme(themeKey_);
  lastFills_ = TableBackgroundFills(rows, ToRect2D(QRectF(clip)), alternating_, rowHeight, view->viewport()->width());
  // The painter is local, so it has ended before the caller goes on to Qt's paintEvent, which
  // opens its own on the same viewport.
  QPainter p(view->viewport());
  const std::vector<ColorRef>& stripes = RowColours();
  for (const TableFill& f : lastFills_) {
    ColorRef c;
    switch (f.kind) {
      case TableFill::kBackground:
        c = t->tableBackgroundColor();
        break;
      case TableFill::kSelected:
        // The highlight, like the stripes and the empty area, comes from the application theme,
        // not from the theme under themeKey_.
        c = ZeloHudTheme::instance()->cellHighlightColor();
        break;
      case TableFill::kStripe0:
        // With fewer than two stripe colours in the list, the missing one is passed on as null
        // instead of being read past the end.
        c = stripes.size() > 0 ? stripes[0] : nullptr;
        break;
      case TableFill::kStripe1:
        c = stripes.size() > 1 ? stripes[1] : nullptr;
        break;
      case TableFill::kEmpty:
        c = EmptyColour();
        break;
    }
    // Source mode replaces the pixels instead of blending, so a translucent highlight does not mix
    // with the background filled before it.
    FillRect(p, ToQRectF(f.rect), c, QPainter::CompositionMode_Source);
  }
}

std::vector<TableRowBand> VisibleRowBands(const QTableView* table, const QRect& clip) {
  std::vector<TableRowBand> rows;
  if (!table->model()) return rows;
  const int count = table->model()->rowCount(table->rootIndex());
  int first = table->rowAt(clip.top());
  // rowAt gives -1 where there is no row. If row 0 starts at or below the clip's top, the scan
  // begins there; otherwise the clip lies past the last row, and starting at count yields no
  // bands.
  if (first < 0) first = count > 0 && table->rowViewportPosition(0) >= clip.top() ? 0 : count;
  for (int r = first; r < count; ++r) {
    if (table->isRowHidden(r)) continue;
    const int y = table->rowViewportPosition(r);
    if (y > clip.bottom()) break;
    // True only when the whole row is selected; a single selected cell gets no highlight band.
    const bool selected = table->selectionModel() && table->selectionModel()->isRowSelected(r, table->rootIndex());
    rows.push_back({r, double(y), double(table->rowHeight(r)), selected});
  }
  return rows;
}

// ---- The item delegate ----

HudTableItemDelegate::HudTableItemDelegate(QTableView* table) : QStyledItemDelegate(table), table_(table) {}

QWidget* HudTableItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (editor) {
    // The table's own base is see-through (it paints its rows itself): the
    // editor covers the cell's text with the theme's field colour, so the
    // text being typed is not drawn over the old one.
    const auto* look = dynamic_cast<const HudTableLook*>(table_);
    // HudTableLook is a second base beside QTableView, so it takes a dynamic_cast to reach it. A
    // table without that base gets the default key.
    const HudThemeRef t = HudThemeManager::keyedManager().theme(look ? look->themeKey() : "gradientTheme");
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Base, ToQColor(t->textFillColor()));
    pal.setColor(QPalette::Window, ToQColor(t->textFillColor()));
    pal.setColor(QPalette::Text, ToQColor(t->textColor()));
    editor->setPalette(pal);
    editor->setAutoFillBackground(true);
  }
  emit editorOpened();
  return editor;
}

void HudTableItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  QStyledItemDelegate::destroyEditor(editor, index);
  emit editorClosed();
}

// Qt installs the delegate as event filter on its editors, so these keys arrive here before the
// editor sees them.
bool HudTableItemDelegate::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* editor = qobject_cast<QWidget*>(object);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    if (editor && (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Tab || k == Qt::Key_Backtab)) {
      // The order matters: the commit writes the text to the model while the editor is still open,
      // NoHint keeps Qt from opening a neighbouring cell itself, and only then does the table
      // command run. Returning true stops Qt's own Tab handling from acting on the same key.
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      VEditableTextDelegate::doCommandForTable(table_, k, key->modifiers());
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

// ---- The tables ----

namespace {
template <typename T>
void SetUpTable(T* table, HudTableLook* look) {
  // setItemDelegate does not take ownership; the delegate is deleted by the table, its parent.
  table->setItemDelegate(new HudTableItemDelegate(table));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // CurrentChanged opens a cell for editing as soon as it becomes the current one, also when it is
  // reached by keyboard.
  table->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                         QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  table->setHorizontalHeader(new HudTableHeaderView(Qt::Horizontal, table));
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  (void)look;
}
}  // namespace

HudTableView::HudTableView(QWidget* parent) : QTableView(parent) {
  SetUpTable(this, this);
  setUpLook(this);
}

void HudTableView::paintEvent(QPaintEvent* event) {
  // The default section size sets the height of the empty strips, where there is no row to
  // measure.
  paintBackground(this, event->rect(), VisibleRowBands(this, event->rect()), verticalHeader()->defaultSectionSize());
  QTableView::paintEvent(event);
}

HudTableWidget::HudTableWidget(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {
  SetUpTable(this, this);
  setUpLook(this);
}

// The fills must come before the base call, or they would cover the cell text.
void HudTableWidget::paintEvent(QPaintEvent* event) {
  paintBackground(this, event->rect(), VisibleRowBands(this, event->rect()), verticalHeader()->defaultSectionSize());
  QTableWidget::paintEvent(event);
}

// SetUpTable is not used here, so the delegate, edit triggers and scroll mode stay Qt's defaults.
HudOutlineView::HudOutlineView(QWidget* parent) : QTreeView(parent) {
  setUpLook(this);
  setHeader(new HudTableHeaderView(Qt::Horizontal, this));
}

void HudOutlineView::paintEvent(QPaintEvent* event) {
  std::vector<TableRowBand> rows;
  int row = 0;
  // Walks down from the item at the clip's top. indexBelow also enters expanded children, and the
  // walk ends after the last item or at the first one below the clip.
  for (QModelIndex i = indexAt(QPoint(0, event->rect().top())); i.isValid(); i = indexBelow(i), ++row) {
    const QRect r = visualRect(i);
    if (r.top() > event->rect().bottom()) break;
    const bool selected = selectionModel() && selectionModel()->isSelected(i);
    rows.push_back({row, double(r.top()), double(r.height()), selected});
  }
  // The first visible row gives the height for the empty strips. Without rows the font does: a
  // font height of 16 gives 20, hence strips of 22.
  const double rowHeight = rows.empty() ? fontMetrics().height() + 4 : rows.front().height;
  paintBackground(this, event->rect(), rows, rowHeight);
  QTreeView::paintEvent(event);
}

}  // namespace zelo
