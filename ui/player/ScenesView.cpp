/*
 * Draws the scene table and turns mouse, keys, drops and cell editors into controller calls. The
 * selection is the controller's, not Qt's: a click or an arrow key proposes a row there, and
 * painting reads the resulting table state back as fills, frames and strips. In the other
 * direction the controller calls the view as its table observer for reloads, redraws and
 * scrolling. View and delegate share one row status, which is filled for a row before a cell is
 * painted or an editor placed, and cleared afterwards. Row heights differ by scene, so they are
 * applied again after each model reset, and the visible range is reported to the controller as it
 * changes.
 */
#include "ui/player/ScenesView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QHeaderView>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "ui/player/SceneKeys.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/ContextualMenuCursor.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "ui/player/ScenesMenus.h"

namespace zelo {

namespace {

using Fill = SceneRowFill;

// Takes the amount off both sides, so the size shrinks by twice as much: {0, 0, 200, 18} inset by
// 0 and 5 is {0, 5, 200, 8}.
Rect2D Inset(const Rect2D& r, double dx, double dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

// Column widths (the identifiers' columns, in identifier order).
constexpr int kColumnWidths[kSceneColumnCount] = {64, 44, 160, 120, 76, 26, 52, 64, 26, 26, 52, 64, 48};
constexpr int kHeaderTitleInsets = 10;  // the header cell's 4 either side, and its border

bool IsCheckColumn(int c) { return c == kColumnLoop || c == kColumnFreeze || c == kColumnLink; }
bool IsSliderColumn(int c) { return c == kColumnLoopSlider || c == kColumnLinkSlider; }

// Each colour channel is scaled by 0.6 and the alpha is kept, so 0.5 becomes 0.3.
const ColorRef& WarningSelectedColour() {
  // The highlight blended 40% toward black, made once.
  static const ColorRef c = [] {
    const QColor h = ToQColor(TableSelectionHighlightColor());
    return Color::colorWithCalibratedRed(h.redF() * 0.6, h.greenF() * 0.6, h.blueF() * 0.6, h.alphaF());
  }();
  return c;
}

int64_t FirstOf(const std::set<int64_t>& rows) {
  return rows.empty() ? DScenesViewController::kNotFound : *rows.begin();
}

}  // namespace

// Returns the fills in painting order, later ones over earlier ones, so the order of the push_back
// calls matters. The branches rank the states: warning, program, selected, take, and the stripe
// only for a row with none of them.
std::vector<SceneRowFill> SceneRowBackground(int64_t i, const Rect2D& q, const DScenesViewController::TableState& s,
                                             bool alternating) {
  std::vector<SceneRowFill> out;
  const bool selected = s.selectedRowIndexes.count(i) != 0;
  const bool take = i == s.takeManualRow;
  // A warning hides the program and take states of its row; a selection still shows, by the darker
  // inner fill.
  if (s.warningRows.count(i)) {
    out.push_back({Fill::kWarningFrame, q});
    out.push_back({selected ? Fill::kWarningFillSelected : Fill::kWarningFill, Inset(q, 2, 2)});
  } else if (i == s.programRow) {
    // The inner fill leaves 2 points of the program colour at the top and bottom: a selected
    // program row 18 high shows 14 of preview between them. When the row is both selected and
    // taken, the selection wins.
    out.push_back({Fill::kProgram, q});
    if (selected)
      out.push_back({Fill::kPreview, Inset(q, 0, 2)});
    else if (take)
      out.push_back({Fill::kTake, Inset(q, 0, 2)});
  } else if (selected) {
    // Here the take bands are 5 points high, so a row of 18 keeps 8 of preview in the middle and
    // both states can be seen.
    if (take) {
      out.push_back({Fill::kTake, q});
      out.push_back({Fill::kPreview, Inset(q, 0, 5)});
    } else {
      out.push_back({Fill::kPreview, q});
    }
  } else if (take) {
    out.push_back({Fill::kTake, q});
  } else if (alternating) {
    out.push_back({i % 2 == 0 ? Fill::kStripe0 : Fill::kStripe1, q});
  }
  return out;
}

// ---- Cells ----

DScenesItemDelegate::DScenesItemDelegate(DScenesView* view) : HudTableItemDelegate(view), view_(view) {
  // The delegate's cells are shared by all rows. What is the same for each row is set once here;
  // state, value and highlight are set in paint() just before a cell is drawn.
  linkCell_.setIsLinkCell(true);
  for (LoopFreezeLinkCell* c : {&checkCell_, &linkCell_}) c->controlSize = kControlSizeSmall;
  sliderCell_.controlSize = kControlSizeSmall;
  // The same limits turn the mouse position into a value in setSliderValueAt(). Were they to
  // differ, the drawn knob would no longer stand under the pointer.
  sliderCell_.minValue = DScenesView::kSliderMinimum;
  sliderCell_.maxValue = DScenesView::kSliderMaximum;
  sliderCell_.inTable = true;
  sliderCell_.setHomeVal(0);
  // The take column's push-in button.
  takeCell_.setTitle("take");
  takeCell_.bordered = true;
  takeCell_.setButtonType(kMomentaryPushInButton);
  takeCell_.imagePosition = kNoImage;
}

void DScenesItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int64_t row = index.row();
  // Has to come first: the frame adjustments and the cells below take the separator, audio and
  // loop flags of this row from the shared status.
  view_->fillRowStatus(row);
  DScenesDrawingRowStatus& status = view_->rowStatus();
  const double h = view_->baseRowHeight();
  const Rect2D r = ToRect2D(QRectF(option.rect));
  const bool selected = view_->controller().table().selectedRowIndexes.count(row) != 0;
  CellView cellView;
  cellView.kind = CellViewKind::kTable;
  // The cell view gets the bounds of the whole viewport, not those of the single cell.
  cellView.bounds = ToRect2D(QRectF(view_->viewport()->rect()));
  p->save();
  switch (index.column()) {
    case kColumnPreview: {
      const QVariant v = index.data(kScenePreviewRole);
      const DScenePreview preview = v.isValid() ? v.value<DScenePreview>() : DScenePreview{};
      // Null means the scene has nothing to report; a value without pictures is passed as a
      // pointer to an empty preview.
      previewCell_.drawInteriorWithFrame(*p, r, v.isValid() ? &preview : nullptr, status, h, selected);
      break;
    }
    case kColumnLoop:
    case kColumnFreeze:
    case kColumnLink: {
      LoopFreezeLinkCell& cell = index.column() == kColumnLink ? linkCell_ : checkCell_;
      cell.state = index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? 1 : 0;
      cell.drawWithFrame(*p, AdjustCellFrame(r, status, h), cellView, &status);
      break;
    }
    case kColumnLoopSlider:
    case kColumnLinkSlider: {
      sliderCell_.value = index.data(Qt::EditRole).toInt();
      sliderCell_.highlighted = view_->isTrackingSliderAtRow(row);
      sliderCell_.drawWithFrame(*p, AdjustCellFrame(r, status, h));
      break;
    }
    case kColumnTake:
      takeCell_.drawWithFrame(*p, AdjustCellFrame(r, status, h), cellView);
      break;
    default: {
      const QString text = index.data(Qt::DisplayRole).toString();
      if (text.isEmpty()) break;
      const QVariant fg = index.data(Qt::ForegroundRole);
      const QColor colour = fg.isValid() ? fg.value<QBrush>().color() : ToQColor(Color::defaultTextColor());
      const QRectF f = ToQRectF(AdjustCellFrame(r, status, h)).adjusted(3, 0, -3, 0);
      // The search text found in the cell sits on a dark blue background.
      if (const QVariant found = index.data(kSceneSearchHighlightRole); found.isValid()) {
        static const ColorRef kFoundBackground = Color::colorWithCalibratedRed(0, 0, double(0x7777) / 0xFFFF, 1);
        const QPoint range = found.toPoint();
        const QFontMetrics& fm = option.fontMetrics;
        // The background is placed by measuring the text: for "Sunset" and the range (3, 3) it
        // starts after the width of "Sun" and is as wide as "set".
        const double x = f.left() + fm.horizontalAdvance(text.left(range.x()));
        const QRectF back(x, f.center().y() - fm.height() / 2.0, fm.horizontalAdvance(text.mid(range.x(), range.y())),
                          fm.height());
        // The range is measured on the full text, while the text drawn below may be elided, so the
        // background is cut to the cell's frame.
        FillRect(*p, back.intersected(f), kFoundBackground);
      }
      p->setPen(colour);
      p->setFont(option.font);
      p->drawText(f, Qt::AlignVCenter | Qt::AlignLeft,
                  option.fontMetrics.elidedText(text, Qt::ElideRight, int(f.width())));
      break;
    }
  }
  p->restore();
  // Clears the shared status, so no flags of this row are left for code that runs between two
  // cells.
  view_->fillRowStatus(DScenesViewController::kNotFound);
}

bool DScenesItemDelegate::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    using Command = DScenesViewController::TextCommand;
    const int key = static_cast<QKeyEvent*>(event)->key();
    Command command = Command::kOther;
    if (key == Qt::Key_Down) command = Command::kMoveDown;
    if (key == Qt::Key_Up) command = Command::kMoveUp;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) command = Command::kReturn;
    if (key == Qt::Key_Escape) command = Command::kEscape;
    auto* editor = qobject_cast<QWidget*>(object);
    // The controller sees these keys before Qt's delegate does. When it answers true the event
    // ends here, and the default commit, close or cursor movement does not happen.
    if (editor && command != Command::kOther && view_->controller().controlDoCommand(editor, command)) return true;
  }
  return HudTableItemDelegate::eventFilter(object, event);
}

void DScenesItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
  // The editor has to cover the same part of the row as the drawn text, so the row's status is
  // filled around the frame adjustment just as in paint().
  view_->fillRowStatus(index.row());
  editor->setGeometry(ToQRectF(view_->adjustCellFrame(ToRect2D(QRectF(option.rect)))).toRect());
  view_->fillRowStatus(DScenesViewController::kNotFound);
}

// ---- The view ----

DScenesView::DScenesView(DScenesViewController& controller, QWidget* parent)
    : DTableView(parent), controller_(controller) {
  model_ = new DScenesTableModel(controller_, this);
  setModel(model_);
  delegate_ = new DScenesItemDelegate(this);
  setItemDelegate(delegate_);
  // Qt's own selection stays off, because the selected rows live in the controller's table state.
  // With it on, there would be two selections to keep in step.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  setShowGrid(false);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setUsesAlternatingRowColors(true);
  setWordWrap(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(baseRowHeight_);
  // A column is at least as wide as its title in the header's font, with the
  // header cell's insets; the duration's as its longest time in the cells'.
  const QFontMetrics header = horizontalHeader()->fontMetrics();
  for (int c = 0; c < kSceneColumnCount; ++c) {
    const QString title = model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    // A title 70 wide needs 80 with the insets, so it would widen a column of 76 and leave one of
    // 120 as it is.
    int width = std::max(kColumnWidths[c], header.horizontalAdvance(title) + kHeaderTitleInsets);
    if (c == kColumnDuration) width = std::max(width, fontMetrics().horizontalAdvance("00:00:00:00") + kHeaderTitleInsets);
    setColumnWidth(c, width);
  }
  // From here on the controller may call back into this view, so the model and delegate are set
  // before it.
  controller_.setTableObserver(this);
  applyRowHeights();
  // A resized column redraws the table.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { viewport()->update(); });
  // Scrolling, a changed number of rows and a changed row height each move the visible range; a
  // resized viewport is handled in resizeEvent().
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { noteVisibleRows(); });
  connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, [this] { noteVisibleRows(); });
  connect(verticalHeader(), &QHeaderView::sectionResized, this, [this] { noteVisibleRows(); });
}

void DScenesView::resizeEvent(QResizeEvent* event) {
  DTableView::resizeEvent(event);
  noteVisibleRows();
}

void DScenesView::noteVisibleRows() {
  DScenesViewController::TableState& t = controller_.mutableTable();
  // rowAt() is negative where there is no row. At the top that means an empty table, reported as
  // row 0 with a count of 0; at the bottom it means the rows end earlier, and the last row is
  // taken. Rows 3 to 12 give a count of 10.
  const int first = rowAt(0);
  t.firstVisibleRow = first < 0 ? 0 : first;
  int last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  t.visibleRowCount = first < 0 ? 0 : last - first + 1;
}

// The controller is held by reference and has to outlive the view. Without this call it would keep
// a pointer to a destroyed observer.
DScenesView::~DScenesView() { controller_.setTableObserver(nullptr); }

// The lowest selected row, since the set is ordered: {4, 9} gives 4, an empty set kNotFound. It
// reads selectedRowIndexes; the multi-selection is kept apart in sceneSelectedRows.
int64_t DScenesView::anchorRow() const { return FirstOf(controller_.table().selectedRowIndexes); }

void DScenesView::fillRowStatus(int64_t row) {
  rowStatus_ = {};
  if (row == DScenesViewController::kNotFound) return;
  const DScenesViewController::TableState& t = controller_.table();
  rowStatus_.drawingRowWithSeparator = t.rowsWithSeparators.count(row) != 0;
  rowStatus_.drawingRowWithLoop = t.rowsWithLoop.count(row) != 0;
  rowStatus_.drawingRowWithFreeze = t.rowsWithFreeze.count(row) != 0;
  rowStatus_.drawingRowWithAudioSidecar = t.rowsWithAudioSidecar.count(row) != 0;
  // Only the anchor row carries the countdown; the others get 0.
  rowStatus_.drawingAutoFollowTimeLeft = row == anchorRow() ? t.autoFollowTimeLeft : 0;
  rowStatus_.rowHeight = baseRowHeight_;
}

bool DScenesView::isTrackingSliderAtRow(int64_t row) const {
  // The buttons are asked as well, so a tracking row that is still set while no button is down is
  // not drawn highlighted.
  return row == controller_.table().trackingSliderRow && QGuiApplication::mouseButtons() != Qt::NoButton;
}

// The strip spans the full viewport width, also right of the last column. Grown adds a pixel above
// and below: a row at 36 with height 18 gives 35 and 20. A row out of range gives an empty
// rectangle, which callers test for.
QRect DScenesView::stripOfRow(int64_t row, bool grown) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  QRect r(0, rowViewportPosition(int(row)), viewport()->width(), rowHeight(int(row)));
  if (grown) r.adjust(0, -1, 0, 1);
  return r;
}

std::optional<int> DScenesView::columnAt(int x) const {
  const int c = horizontalHeader()->logicalIndexAt(x);
  if (c < 0) return std::nullopt;
  return c;
}

std::vector<int64_t> DScenesView::takeRedrawnRows() {
  std::vector<int64_t> out;
  // The swap empties the list, so each recorded redraw is handed out once.
  out.swap(redrawn_);
  return out;
}

void DScenesView::applyRowHeights() {
  const int rows = model_->rowCount();
  for (int row = 0; row < rows; ++row) {
    const int height = controller_.heightOfRow(row, baseRowHeight_);
    // Only a changed height is set, since each change emits sectionResized and so runs
    // noteVisibleRows() again.
    if (rowHeight(row) != height) setRowHeight(row, height);
  }
}

void DScenesView::redrawStrip(int64_t row, bool grown) {
  const QRect strip = stripOfRow(row, grown);
  if (strip.isEmpty()) return;
  redrawn_.push_back(row);
  viewport()->update(strip);
}

void DScenesView::tableReloadData() {
  // Not while the cells are drawn (a found scene recalls from there).
  if (viewport()->paintingActive()) {
    // The retry runs from the event loop once painting is over, as a model reset in the middle
    // would pull the rows away from the painter's loop. It is bound to this view and lapses if the
    // view is destroyed first.
    QTimer::singleShot(0, this, [this] { tableReloadData(); });
    return;
  }
  // The reset comes first: it puts the rows back to their default height, and would undo heights
  // applied before it.
  model_->reload();
  applyRowHeights();
  ++reloads_;
  viewport()->update();
}

void DScenesView::tableRowsNeedDisplay(const std::set<int64_t>& rows, bool grown) {
  for (int64_t row : rows) redrawStrip(row, grown);
}

void DScenesView::tableCellNeedsDisplay(int64_t row, int column) {
  if (row < 0 || row >= model_->rowCount()) return;
  viewport()->update(visualRect(model_->index(int(row), column)));
}

void DScenesView::tableNeedsDisplay() { viewport()->update(); }

void DScenesView::tableScrollRowToVisible(int64_t row) {
  if (row < 0 || row >= model_->rowCount()) return;
  if (viewport()->paintingActive()) {
    QTimer::singleShot(0, this, [this, row] { tableScrollRowToVisible(row); });
    return;
  }
  // Two thirds down the visible area.
  const int target = rowViewportPosition(int(row)) + verticalScrollBar()->value();
  const int offset = target - viewport()->height() * 2 / 3 + rowHeight(int(row)) / 2;
  verticalScrollBar()->setValue(std::clamp(offset, 0, verticalScrollBar()->maximum()));
  noteVisibleRows();
}

// ---- Drawing ----

void DScenesView::paintEvent(QPaintEvent* event) {
  // Painting goes in layers: row fills, then Qt's cells, then strips, frames, flash and overlays
  // on top. The first painter sits in its own scope because it has to end before QTableView opens
  // another one on the same viewport.
  const QRect clip = event->rect();
  const DScenesViewController::TableState& t = controller_.table();
  const std::shared_ptr<ZeloHudTheme> theme = ZeloHudTheme::instance();
  static const std::vector<ColorRef> stripes = theme->cellAlternatingRowColors();
  lastFills_.clear();
  {
    QPainter p(viewport());
    const int rows = model_->rowCount();
    int bottom = 0;
    // A clip that starts where no row is gives a negative row; the loop then starts at row 0 and
    // relies on the test against the clip's bottom to stop.
    const int first = std::max(0, rowAt(clip.top()));
    for (int row = first; row < rows; ++row) {
      const int y = rowViewportPosition(row);
      if (y > clip.bottom()) break;
      const Rect2D q{0, double(y), double(viewport()->width()), double(rowHeight(row))};
      bottom = y + rowHeight(row);
      for (const SceneRowFill& f : SceneRowBackground(row, q, t, usesAlternatingRowColors())) {
        lastFills_.push_back(f);
        const QRectF r = ToQRectF(f.rect);
        switch (f.kind) {
          case SceneRowFill::kWarningFrame:
            FrameRectWithWidth(p, r, 2, Color::yellowColor());
            break;
          case SceneRowFill::kWarningFill:
            FillRect(p, r, TableSelectionHighlightColor());
            break;
          case SceneRowFill::kWarningFillSelected:
            FillRect(p, r, WarningSelectedColour());
            break;
          case SceneRowFill::kProgram:
            FillRect(p, r, theme->zeloPlayerProgramColor());
            break;
          case SceneRowFill::kPreview:
            FillRect(p, r, theme->zeloPlayerPreviewColor());
            break;
          case SceneRowFill::kTake:
            FillRect(p, r, theme->zeloPlayerTakeColor());
            break;
          case SceneRowFill::kStripe0:
          case SceneRowFill::kStripe1:
            // A theme with fewer than two stripe colours leaves the rows without stripes.
            if (stripes.size() >= 2) FillRect(p, r, stripes[f.kind == SceneRowFill::kStripe0 ? 0 : 1]);
            break;
        }
      }
    }
    // Fills the space below the last row. With a base height of 18 the bands are 20 high: rows
    // that end at 100 and a clip down to 150 give bands at 100, 120 and 140.
    if (rows == 0 || rowViewportPosition(rows - 1) + rowHeight(rows - 1) < clip.bottom()) {
      if (rows > 0) bottom = rowViewportPosition(rows - 1) + rowHeight(rows - 1);
      if (usesAlternatingRowColors()) {
        const int band = baseRowHeight_ + 2;
        for (int y = std::max(bottom, clip.top()); y <= clip.bottom(); y += band)
          FillRect(p, QRectF(clip.left(), y, clip.width(), band), theme->emptyTableColor());
      }
    }
  }
  // The cells.
  QTableView::paintEvent(event);
  QPainter p(viewport());
  // The strips the cells leave free: the audio side file below, the
  // separator above.
  const int firstRow = rowAt(clip.top());
  // Unlike in the first pass, no row at the clip's top means the rows ended above it, so the loop
  // starts at the row count and draws nothing.
  for (int row = firstRow < 0 ? model_->rowCount() : firstRow; row < model_->rowCount(); ++row) {
    const QRect strip = stripOfRow(row, false);
    if (strip.top() > clip.bottom()) break;
    if (t.rowsWithAudioSidecar.count(row)) controller_.drawAudioSidecarForRow(p, *this, row, strip);
    if (t.rowsWithSeparators.count(row)) controller_.drawSeparatorForRow(p, *this, row, strip);
  }
  // A single selected row is already marked by its fill; the frames appear from two rows on.
  if (t.sceneSelectedRows.size() >= 2) {
    static const ColorRef frame = Color::colorWithCalibratedWhite(1, 0.7);
    for (int64_t row : t.sceneSelectedRows) {
      const QRect strip = stripOfRow(row, false);
      if (!strip.intersects(clip)) continue;
      p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
      FrameRectWithWidth(p, QRectF(strip).adjusted(1, 1, -1, -1), 1, frame, QPainter::CompositionMode_SourceAtop);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  // The row an open context menu acts on.
  if (const int64_t target = controller_.rightClickTargetRow(); target != DScenesViewController::kNotFound) {
    static const ColorRef mark = Color::colorWithCalibratedWhite(1, 0.5);
    const QRect strip = stripOfRow(target, false);
    if (strip.intersects(clip)) FrameRectWithWidth(p, QRectF(strip).adjusted(0.5, 0.5, -0.5, -0.5), 1, mark);
  }
  customDrawFlashRow(p, clip);
  controller_.drawTableOverlays(p, *this, t.isChoosingLinkDestination);
}

// A flash frames the preview cell of its row, unless the row belongs to a multi-selection: then
// each selected row is framed whole. With {2, 5} selected, a flash of 5 frames both rows, a flash
// of 3 only its own preview cell.
void DScenesView::customDrawFlashRow(QPainter& p, const QRect& dirty) {
  const DScenesViewController::TableState& t = controller_.table();
  if (t.flashRow == DScenesViewController::kNotFound || t.flashRow >= model_->rowCount()) return;
  const ColorRef white = Color::whiteColor();
  if (t.sceneSelectedRows.size() < 2 || !t.sceneSelectedRows.count(t.flashRow)) {
    const QRect cell = visualRect(model_->index(int(t.flashRow), kColumnPreview));
    if (cell.intersects(dirty)) FrameRectWithWidth(p, QRectF(cell), 1, white);
  } else {
    for (int64_t row : t.sceneSelectedRows) {
      const QRect strip = stripOfRow(row, false);
      if (!strip.isEmpty()) FrameRectWithWidth(p, QRectF(strip).adjusted(1, 1, -1, -1), 2, white);
    }
  }
}

// ---- Mouse ----

void DScenesView::mousePressEvent(QMouseEvent* event) {
  // A right click opens the context menu of its row and selects nothing.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  controller_.resetLastRecalledRow();
  startPt_ = event->position();
  mouseDragged_ = false;
  rowDragStarted_ = false;
  // The anchor before the click. The selection rules below may move it, and the end of this method
  // compares against it to tell a new selection from a click on the old one.
  const int64_t c = anchorRow();
  const int hit = rowAt(int(startPt_.y()));
  const int64_t r = hit < 0 ? DScenesViewController::kNotFound : hit;
  const std::optional<int> k = columnAt(int(startPt_.x()));
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool left = event->button() == Qt::LeftButton;
  DScenesViewController::SelectionEvent selection;
  selection.type = left ? DScenesViewController::SelectionEvent::kLeftMouseDown
                        : DScenesViewController::SelectionEvent::kOther;
  selection.command = mods & Qt::ControlModifier;
  selection.shift = mods & Qt::ShiftModifier;
  if (k) selection.column = std::to_string(*k);
  selection.clickedRow = r;
  DScenesViewController::TableState& t = controller_.mutableTable();

  // In this mode the click only names the destination, kNotFound when it lands below the rows; it
  // selects nothing and ends the mode.
  if (t.isChoosingLinkDestination) {
    controller_.finishChoosingLinkDestination(r);
    controller_.setIsChoosingLinkDestination(false);
    return;
  }
  bool skipRecall = true;
  if (c != DScenesViewController::kNotFound && c == r) {
    if (t.sceneSelectedRows.size() > 1) {
      // A click on the anchor reduces the multi-selection to it.
      t.isLeftMouseDownSelecting = true;
      const std::set<int64_t> answer = controller_.selectionIndexesForProposedSelection({c}, selection);
      controller_.setSceneSelectedRows(answer);
      t.isLeftMouseDownSelecting = false;
    }
    // A click that opens (or takes away) the loop-count or separator editor.
    if (controller_.checkEditingLoopCountForRow(*this, c, startPt_) ||
        controller_.checkEditingSeparatorForRow(*this, c, startPt_))
      return;
    // Cleared only by a click on the selected row beside the columns, which recalls that row again
    // at the end of this method.
    skipRecall = k.has_value();
  }
  const bool option = mods & Qt::AltModifier;
  if (option && r != DScenesViewController::kNotFound && k && (*k == kColumnLoopTime || *k == kColumnLinkTime)) {
    // Alt-click hands the controller an empty value for the time cell instead of starting an edit;
    // the slider columns do the same below.
    controller_.setCellValue(r, *k, Value());
    viewport()->update();
    return;
  }
  if (k && IsSliderColumn(*k)) {
    // Set before the Alt test, so the release handler redraws this row and clears the tracking in
    // both cases.
    controller_.setTrackingSliderRow(r);
    if (option && r != DScenesViewController::kNotFound) {
      controller_.setCellValue(r, *k, Value());
      viewport()->update();
      return;
    }
  }
  t.isLeftMouseDownSelecting = left;
  t.isClickingTakeColumn = left && k && *k == kColumnTake;
  // Runs before the row is proposed, while the selection from before the click still stands.
  if (t.isClickingTakeColumn && r != DScenesViewController::kNotFound) controller_.prepareForTakeColumnClick(r);

  // The selection: the proposed row goes through the selection rules (a
  // click below the rows proposes none). A click beside the columns on the
  // selected row leaves the selection as it is.
  const bool besideColumns = !k && r != DScenesViewController::kNotFound && r == c;
  if (!besideColumns)
    controller_.selectionIndexesForProposedSelection(
        r == DScenesViewController::kNotFound ? std::set<int64_t>{} : std::set<int64_t>{r}, selection);
  // Qt's handler may call edit(), which reads this request. It is dropped right after, so that a
  // later edit does not act on this click.
  editRequest_ = EditRequest{};
  QTableView::mousePressEvent(event);
  editRequest_.reset();
  t.isLeftMouseDownSelecting = false;
  t.isClickingTakeColumn = false;

  // The cell's own tracking: check boxes toggle, sliders take the click.
  if (left && r != DScenesViewController::kNotFound && k) {
    if (IsCheckColumn(*k)) {
      // The new state is derived from the model, not from the delegate's check cell, which holds
      // the state of whichever row was painted last.
      const QModelIndex i = model_->index(int(r), *k);
      model_->setData(i, i.data(Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                      Qt::CheckStateRole);
    } else if (IsSliderColumn(*k)) {
      setSliderValueAt(r, *k, startPt_.x());
    }
  }

  // A click that moved the anchor is finished here. So the update button answers only on a row
  // that was selected before the click.
  if (anchorRow() != c || mouseDragged_) return;
  if (!skipRecall) controller_.selectRow(c, 0.1f, false, true);
  if (k && *k == kColumnPreview && r == anchorRow() && r != DScenesViewController::kNotFound) {
    const QRect column = visualRect(model_->index(int(r), kColumnPreview));
    if (IsMouseOverUpdateButton(startPt_.x(), column.x())) controller_.updatePreview();
  }
}

void DScenesView::setSliderValueAt(int64_t row, int column, double x) {
  const QRect cell = visualRect(model_->index(int(row), column));
  if (cell.width() <= 0) return;
  // The knob's travel inside the cell (5 points kept free at the right).
  const double travelStart = cell.x() + 3 + 9.5, travel = std::max(1.0, cell.width() - 5 - 6 - 19.0);
  const double fraction = std::clamp((x - travelStart) / travel, 0.0, 1.0);
  const int value = int(std::lround(kSliderMinimum + fraction * (kSliderMaximum - kSliderMinimum)));
  const QModelIndex i = model_->index(int(row), column);
  // An unchanged value is not sent, so small movements within one step cause no further edits.
  if (i.data(Qt::EditRole).toInt() == value) return;
  model_->setData(i, QString::number(value), Qt::EditRole);
  // While dragging, the row redraws at most every 0.1 s.
  if (!lastSliderRedraw_.isValid() || lastSliderRedraw_.elapsed() > 100) {
    lastSliderRedraw_.restart();
    redrawStrip(row, false);
  }
}

void DScenesView::mouseMoveEvent(QMouseEvent* event) {
  showHover(event->position());
  const DScenesViewController::TableState& t = controller_.table();
  if ((event->buttons() & Qt::LeftButton) && t.trackingSliderRow != DScenesViewController::kNotFound) {
    // The column comes from the press, not from the pointer, so a drag that strays into a
    // neighbouring column keeps moving its own slider. The return below also keeps it from turning
    // into a row drag.
    const std::optional<int> k = columnAt(int(startPt_.x()));
    if (k && IsSliderColumn(*k)) setSliderValueAt(t.trackingSliderRow, *k, event->position().x());
    return;
  }
  if ((event->buttons() & Qt::LeftButton) && !rowDragStarted_ &&
      (event->position() - startPt_).manhattanLength() >= QApplication::startDragDistance()) {
    // One scene row at a time is dragged (to move it within the list).
    rowDragStarted_ = true;
    const int hit = rowAt(int(startPt_.y()));
    if (hit >= 0) {
      // Without data the controller allows no drag and the move goes on to the base class. As
      // rowDragStarted_ is already set, it is not asked again before the next press.
      if (std::unique_ptr<QMimeData> mime = controller_.writeRowsForDrag({hit}, columnAt(int(startPt_.x())))) {
        mouseDragged_ = true;
        // The drag takes over the mime data, hence the release(). exec() returns when the drag has
        // ended.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime.release());
        drag->exec(Qt::CopyAction);
        return;
      }
    }
  }
  HudTableView::mouseMoveEvent(event);
}

std::pair<int64_t, DScenesViewController::DropOperation> DScenesView::dropTargetAt(QPoint point) const {
  using Op = DScenesViewController::DropOperation;
  const int64_t count = int64_t(controller_.rowCount());
  const int row = rowAt(point.y());
  // Above the first row the drop goes to the front, below the last one or in an empty table to the
  // end.
  if (row < 0) return {point.y() < 0 && count > 0 ? 0 : count, Op::kAboveRow};
  const QRect r = visualRect(model()->index(row, 0));
  // The outer quarters insert between rows, the middle drops on the row. For a row from 40 to 79
  // the quarter is 10: 40 to 49 is above it, 50 to 68 on it, and from 69 on above the next row.
  const int quarter = std::max(1, r.height() / 4);
  if (point.y() < r.top() + quarter) return {row, Op::kAboveRow};
  if (point.y() >= r.bottom() - quarter) return {row + 1, Op::kAboveRow};
  return {row, Op::kOnRow};
}

void DScenesView::dragEnterEvent(QDragEnterEvent* event) {
  // Only the kind of data is tested on entry; whether it fits the place under the pointer is
  // decided at each move.
  if (event->mimeData() && (event->mimeData()->hasUrls() || controller_.draggedDict(*event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void DScenesView::dragMoveEvent(QDragMoveEvent* event) {
  const auto [row, op] = dropTargetAt(event->position().toPoint());
  if (event->mimeData() && controller_.validateDrop(*event->mimeData(), row, op))
    event->acceptProposedAction();
  else
    event->ignore();
}

bool DScenesView::dropAt(const QMimeData& data, QPoint point, const std::string& source) {
  const auto [row, op] = dropTargetAt(point);
  return controller_.acceptDrop(data, row, op, source);
}

// Qt gives no source object for a drag from another application, and the name is then empty; a
// source without the property gives the same.
std::string DScenesView::dragSourceFixture(const QObject* source) {
  return source ? source->property(kCueDragSourceProperty).toString().toStdString() : std::string();
}

void DScenesView::dropEvent(QDropEvent* event) {
  if (event->mimeData() &&
      dropAt(*event->mimeData(), event->position().toPoint(), dragSourceFixture(event->source())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void DScenesView::mouseReleaseEvent(QMouseEvent* event) {
  const DScenesViewController::TableState& t = controller_.table();
  // The redraw is queued before the tracking row is cleared, since the row is known only until
  // then.
  if (t.trackingSliderRow != DScenesViewController::kNotFound) redrawStrip(t.trackingSliderRow, false);
  controller_.setTrackingSliderRow(DScenesViewController::kNotFound);
  // The preview column answers a click on the selected row: it is recalled
  // again unless this click recalled it or hit the update button.
  const int hit = rowAt(int(event->position().y()));
  const std::optional<int> k = columnAt(int(event->position().x()));
  if (event->button() == Qt::LeftButton && hit >= 0 && k && *k == kColumnPreview) {
    const QRect column = visualRect(model_->index(hit, kColumnPreview));
    controller_.previewColumnClicked(hit, event->position().x(), column.x());
  }
  // The take button of a row: released over the row it was pressed in.
  if (event->button() == Qt::LeftButton && hit >= 0 && k && *k == kColumnTake && hit == rowAt(int(startPt_.y())) &&
      columnAt(int(startPt_.x())) == k)
    controller_.takeColumnClicked();
  // The click count stays at 1, for which ShouldEditColumn() answers false, so a plain release of
  // the left button opens no editor.
  EditRequest up;
  up.leftMouseUp = event->button() == Qt::LeftButton;
  editRequest_ = up;
  QTableView::mouseReleaseEvent(event);
  editRequest_.reset();
}

void DScenesView::showHover(QPointF point) {
  const int hit = rowAt(int(point.y()));
  const std::optional<int> k = columnAt(int(point.x()));
  const int64_t row = hit < 0 ? DScenesViewController::kNotFound : hit;
  double columnX = 0;
  if (k && hit >= 0) columnX = visualRect(model_->index(hit, *k)).x();
  const DScenesViewController::HoverInfo& info = controller_.showMouseHoverInfo(row, k, point.x(), columnX);
  // When the controller reports that drawing is not safe, cursor and tool tip stay as they are.
  if (!controller_.safeToDraw()) return;
  if (info.contextualCursor)
    setCursor(ContextualMenuCursor());
  else
    unsetCursor();
  // Windows without the tool tip protocol are passed over. The tip is cleared only when one is
  // set, which spares the window a call on every mouse move.
  if (auto* w = dynamic_cast<ToolTipWindowProtocol*>(window())) {
    if (info.toolTip)
      w->setToolTipInfo(QString::fromStdString(*info.toolTip),
                        info.yellow ? Color::yellowColor() : Color::toolTipColor());
    else if (w->toolTipInfo())
      w->setToolTipInfo(std::nullopt, nullptr);
  }
}

void DScenesView::contextMenuEvent(QContextMenuEvent* event) {
  if (QMenu* menu = DScenesMenus::instance().menuForTableEvent(this, event->pos())) {
    // popup() returns while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
}

// ---- Keys and editing ----

void DScenesView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == kSceneDeleteKey || key == kSceneWrongDeleteKey) {
    // Forward delete deletes (its modifiers decide how); backspace is the
    // wrong key. Before the cut keys: X11's include Shift+Delete, the
    // delete that asks nothing.
    SceneDeleteKey k;
    k.keyCode = key == kSceneDeleteKey ? kForwardDeleteKeyCode : 51;
    k.command = event->modifiers() & kSceneDeleteNothingModifier;
    k.option = event->modifiers() & kSceneDeletePreviewOnlyModifier;
    k.shift = event->modifiers() & kSceneDeleteAtOnceModifier;
    // Without the focus the key is still consumed, but no scene is deleted.
    if (hasFocus()) controller_.deleteScenes(k);
    return;
  }
  if (event->matches(QKeySequence::Copy)) return controller_.copyScenes();
  if (event->matches(QKeySequence::Cut)) return controller_.cutScenes();
  if (event->matches(QKeySequence::Paste)) return controller_.pasteScenes();
  // A key that gets this far cancels the choice of a link destination and then still does its own
  // work. The paging keys are left out, so the list can be scrolled to a distant row.
  if (controller_.table().isChoosingLinkDestination && key != Qt::Key_PageUp && key != Qt::Key_PageDown) {
    controller_.resetChoosingLinkDestination();
    controller_.setIsChoosingLinkDestination(false);
  }
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    const bool down = key == Qt::Key_Down;
    const int64_t anchor = anchorRow();
    const int64_t program = controller_.table().programRow;
    if (anchor == DScenesViewController::kNotFound) {
      // With nothing selected, the step starts from the program row: it becomes the anchor and the
      // controller advances from it. Without a program row the key does nothing.
      if (program != DScenesViewController::kNotFound) {
        controller_.setAnchorRows({program});
        controller_.advance(down);
      }
      return;
    }
    // The table's own step: the next row is proposed like a click.
    const int64_t next = anchor + (down ? 1 : -1);
    // The step stops at both ends and does not wrap: Up on row 0 proposes -1, which is dropped.
    if (next >= 0 && next < model_->rowCount())
      controller_.selectionIndexesForProposedSelection({next}, DScenesViewController::SelectionEvent{});
    return;
  }
  // Kept while the base class handles the key, because Qt may open an editor from there through
  // edit(). Keys without text carry 0.
  editRequest_ = EditRequest{true, event->text().isEmpty() ? 0 : event->text().at(0).unicode(),
                             state() == QAbstractItemView::EditingState, false, 1};
  if (key == Qt::Key_Return) editRequest_->key = 13;
  if (key == Qt::Key_Enter) editRequest_->key = 3;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Return and Enter never start editing here.
    editRequest_.reset();
    event->accept();
    return;
  }
  DTableView::keyPressEvent(event);
  editRequest_.reset();
}

void DScenesView::endCellEdit(QWidget* editor, bool commit) {
  if (!editor) return;
  // The commit has to come before the close, which gives up the editor and its contents.
  if (commit) commitData(editor);
  closeEditor(editor, commit ? QAbstractItemDelegate::NoHint : QAbstractItemDelegate::RevertModelCache);
}

// Opens an editor from code. The trigger passes the view's own test, but edit() still applies its
// rules, so the answer is false for a check box, a slider or a row just recalled.
bool DScenesView::editCell(int64_t row, int column) {
  if (row < 0 || row >= model_->rowCount() || column < 0 || column >= model_->columnCount()) return false;
  const QModelIndex index = model_->index(int(row), column);
  setCurrentIndex(index);
  return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

bool DScenesView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid()) return false;
  // Triggers that open nothing here go straight to Qt, so the rules below and the notice to the
  // controller apply only when an editor may really open.
  const bool opens = trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger);
  if (!opens) return QTableView::edit(index, trigger, event);
  EditRequest request = editRequest_.value_or(EditRequest{});
  // A double click is turned into a release with two clicks, the form ShouldEditColumn() accepts;
  // it also passes the test for a row just recalled.
  if (event && event->type() == QEvent::MouseButtonDblClick) {
    request.leftMouseUp = true;
    request.clickCount = 2;
  }
  if (!ShouldEditColumn(static_cast<SceneColumn>(index.column()), request)) return false;
  if (IsCheckColumn(index.column()) || IsSliderColumn(index.column())) return false;
  if (index.row() == controller_.tempLastRecalledRow() && request.clickCount < 2) return false;
  // The controller is told before the editor exists, and only after the refusals above.
  if (index.column() == kColumnName) controller_.beginEditingSceneNameAtRow(index.row());
  return QTableView::edit(index, trigger, event);
}

}  // namespace zelo
