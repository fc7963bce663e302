/*
 * Adds hover, key, double-click, context-menu and flash-row behaviour to HudTableView and reports
 * to one delegate object, whose protocols are looked up afresh at each event. Flash and hover
 * changes pass through markRow, which requests a repaint of the row's band; painting runs the base
 * class first and lays the outline over it. A press records the selected rows before the base
 * class changes them, and a following double click reads that record to tell one row from a
 * multiple selection.
 */
#include "ui/toolkit/DTableView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

namespace {
int gDrawCount = 1;  // grows at the start of every DTableView drawing
}

DTableView::DTableView(QWidget* parent) : HudTableView(parent) {
  // Without tracking, moves arrive only while a button is held. The viewport is the widget under
  // the pointer, so it needs the setting too.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  // Only the item delegate present during construction is connected; one installed later brings no
  // undo stack unless it is connected as well.
  auto* delegate = qobject_cast<HudTableItemDelegate*>(itemDelegate());
  if (delegate) {
    // Every in-place edit has its own undo history, apart from the show's.
    connect(delegate, &HudTableItemDelegate::editorOpened, this, [this] {
      // An editor may open before the previous one reported its closing, so any old stack goes
      // first. Pointers obtained from textEditUndoManager() do not outlive the edit.
      delete textEditUndoManager_;
      textEditUndoManager_ = new QUndoStack(this);
    });
    connect(delegate, &HudTableItemDelegate::editorClosed, this, [this] {
      delete textEditUndoManager_;
      textEditUndoManager_ = nullptr;
    });
  }
}

QRect DTableView::bandOfRow(int row) const {
  return QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
}

void DTableView::markRow(int row) {
  // Dropping rows outside the model here lets callers pass -1 or kNoTableRow without a test.
  if (!model() || row < 0 || row >= model()->rowCount(rootIndex())) return;
  marked_.push_back(row);
  viewport()->update(bandOfRow(row));
}

std::vector<int> DTableView::takeMarkedRows() {
  std::vector<int> out;
  out.swap(marked_);
  return out;
}

void DTableView::setFlashRow(int row) {
  // The old band is marked as well, or its outline would stay on screen.
  markRow(flashRow_);
  flashRow_ = row;
  markRow(flashRow_);
}

void DTableView::paintEvent(QPaintEvent* event) {
  ++gDrawCount;
  HudTableView::paintEvent(event);
  // Opened only after the base class has finished, because a widget takes one active painter at a
  // time and the outline must lie on top.
  QPainter p(viewport());
  customDrawFlashRow(p, event->rect());
}

void DTableView::customDrawFlashRow(QPainter& p, const QRect& dirty) {
  lastFlashColor_ = nullptr;
  if (flashRow_ == kNoTableRow || !model() || flashRow_ < 0 || flashRow_ >= model()->rowCount(rootIndex())) return;
  // Column 0 is enough, as only the top and height of the cell are used.
  const QRect cell = visualRect(model()->index(flashRow_, 0, rootIndex()));
  // A repaint that misses the row leaves before the toggle below, so the colour steps only when
  // the outline is drawn.
  if (!cell.intersects(dirty)) return;
  ColorRef colour = Color::whiteColor();
  // Type 1 alternates at each drawing, starting with white; other types stay white.
  if (flashType_ == 1) {
    colour = flashToggle_ ? Color::yellowColor() : Color::whiteColor();
    flashToggle_ = !flashToggle_;
  }
  lastFlashColor_ = colour;
  FrameRectWithWidth(p, QRectF(dirty.x(), cell.y(), dirty.width(), cell.height()), 1, colour);
}

void DTableView::hoverAt(QPointF point) {
  const QModelIndex i = indexAt(point.toPoint());
  // -1 means the pointer is inside the table but on no cell, while kNoTableRow means it has left
  // or never entered.
  const int row = i.isValid() ? i.row() : -1, column = i.isValid() ? i.column() : -1;
  if (row != hoverRow_ || column != hoverColumn_) {
    // A move between columns of one row marks that row once, through the call below.
    if (row != hoverRow_) markRow(hoverRow_);
    hoverRow_ = row;
    hoverColumn_ = column;
    markRow(hoverRow_);
  }
  // Called on each move, even within one cell, because the point itself has changed.
  if (auto* d = dynamic_cast<MouseHoverProtocol*>(delegate_.data())) d->showMouseHoverInfo(this, point);
}

void DTableView::hoverExited() {
  // Must come before the reset, which forgets the row to repaint.
  markRow(hoverRow_);
  hoverRow_ = hoverColumn_ = kNoTableRow;
  if (auto* d = dynamic_cast<MouseHoverProtocol*>(delegate_.data())) d->resetMouseHoverInfo(this);
}

void DTableView::mouseMoveEvent(QMouseEvent* event) {
  hoverAt(event->position());
  HudTableView::mouseMoveEvent(event);
}

void DTableView::leaveEvent(QEvent* event) {
  hoverExited();
  unsetCursor();
  HudTableView::leaveEvent(event);
}

void DTableView::keyPressEvent(QKeyEvent* event) {
  // Arrows and other keys without text go straight to Qt. Delete and Backspace are tested by key
  // code because they need not carry text.
  if (event->text().isEmpty() && event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace) {
    HudTableView::keyPressEvent(event);
    return;
  }
  if (event->key() == Qt::Key_Space) return;  // nothing, not even Qt's
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    if (auto* d = dynamic_cast<DeleteKeyDelegate*>(delegate_.data())) {
      const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
      // Reports one row even for a multiple selection, the first in the selection model's order,
      // or -1 when no row is selected. Without a matching delegate the key goes on to the base
      // class.
      d->deleteKeyPressed(this, rows.isEmpty() ? -1 : rows.front().row());
      return;
    }
  }
  HudTableView::keyPressEvent(event);
}

void DTableView::mousePressEvent(QMouseEvent* event) {
  // Which rows were selected before Qt changes the selection: a double
  // click inside a multiple selection is reported as such.
  // (The second press of a double click keeps the first one's record.)
  const bool secondOfDouble =
      lastPressTime_ && event->timestamp() - *lastPressTime_ <= ulong(QApplication::doubleClickInterval());
  lastPressTime_ = event->timestamp();
  if (!secondOfDouble) {
    selectionAtPress_.clear();
    if (selectionModel())
      for (const QModelIndex& i : selectionModel()->selectedRows()) selectionAtPress_.push_back(i.row());
  }
  HudTableView::mousePressEvent(event);
}

void DTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The selection as it was before this double click's first press (when
  // no press came first, as it is now, before Qt changes it).
  std::vector<int> before = selectionAtPress_;
  const bool pressedFirst = lastPressTime_ && event->timestamp() >= *lastPressTime_ &&
                            event->timestamp() - *lastPressTime_ <= ulong(QApplication::doubleClickInterval());
  if (!pressedFirst) {
    before.clear();
    if (selectionModel())
      for (const QModelIndex& i : selectionModel()->selectedRows()) before.push_back(i.row());
  }
  // The base class may change the selection or open an editor here, so before is filled earlier,
  // and the delegate and index are looked up only afterwards.
  HudTableView::mouseDoubleClickEvent(event);
  auto* d = dynamic_cast<DoubleClickTableDelegate*>(delegate_.data());
  if (!d || !model()) return;
  const QModelIndex i = indexAt(event->position().toPoint());
  if (!i.isValid() || i.row() < 0 || i.column() < 0 || i.column() >= model()->columnCount(rootIndex())) return;
  // With rows 2, 3 and 5 selected, a double click on 3 is reported as multiple and one on 7 as
  // single.
  const bool inMultiple = before.size() > 1 && std::find(before.begin(), before.end(), i.row()) != before.end();
  if (inMultiple)
    d->doubleClickMultiRows(this, i.column(), i.row());
  else
    d->doubleClickSingleRow(this, i.column(), i.row());
}

void DTableView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex i = indexAt(event->pos());
  auto* sel = dynamic_cast<TableSelectionDelegate*>(delegate_.data());
  if (i.isValid() && selectionModel()) {
    std::vector<int> rows{i.row()};
    bool select = true;
    if (sel) {
      // A proposed list wins and shouldSelectRow is then not asked. With neither answer the
      // clicked row alone is selected.
      if (auto proposed = sel->selectionIndexesForProposedSelection(this, i.row()))
        rows = *proposed;
      else if (auto should = sel->shouldSelectRow(this, i.row()))
        select = *should;
    }
    if (select) {
      // Cleared once up front because the loop adds row by row; an empty proposed list therefore
      // leaves nothing selected.
      selectionModel()->clearSelection();
      for (int r : rows)
        selectionModel()->select(model()->index(r, 0, rootIndex()),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Asked after the selection has changed, so the delegate sees the new one. This also happens for
  // a click on no row, with -1, and when selecting was refused.
  if (sel)
    if (QMenu* menu = sel->menuForRow(this, i.isValid() ? i.row() : -1)) {
      // The menu deletes itself on closing, so menuForRow must return a heap-allocated menu that
      // nobody else deletes. popup returns at once, which rules out deleting it here.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(event->globalPos());
    }
}

}  // namespace zelo
