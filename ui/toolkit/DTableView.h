#pragma once
// The application's own table (the scene list's): the themed table plus an
// outlined flash row a controller points at, hover reports of the row and
// column under the pointer, delete-key and double-click reports, selection
// of the clicked row before a context menu opens, and a private undo stack
// for each in-place edit. The delegate's protocols are found by
// dynamic_cast. Main thread.
#include <QPointer>
#include <QUndoStack>
#include <climits>
#include <functional>
#include <optional>
#include <vector>

#include "ui/toolkit/HudTableView.h"

class QMenu;

namespace zelo {

class DTableView;

inline constexpr int kNoTableRow = INT_MAX;

class MouseHoverProtocol {
 public:
  virtual ~MouseHoverProtocol() = default;
  virtual void showMouseHoverInfo(DTableView* table, QPointF point) = 0;
  virtual void resetMouseHoverInfo(DTableView* table) = 0;
};
class DeleteKeyDelegate {
 public:
  virtual ~DeleteKeyDelegate() = default;
  virtual void deleteKeyPressed(DTableView* table, int row) = 0;
};
class DoubleClickTableDelegate {
 public:
  virtual ~DoubleClickTableDelegate() = default;
  virtual void doubleClickMultiRows(DTableView* table, int column, int row) = 0;
  virtual void doubleClickSingleRow(DTableView* table, int column, int row) = 0;
};
// The optional selection answers of a table delegate, asked before a
// context menu opens.
class TableSelectionDelegate {
 public:
  virtual ~TableSelectionDelegate() = default;
  // The rows to select for a proposed row; none leaves the question to
  // shouldSelectRow.
  virtual std::optional<std::vector<int>> selectionIndexesForProposedSelection(DTableView*, int row) {
    (void)row;
    return std::nullopt;
  }
  virtual std::optional<bool> shouldSelectRow(DTableView*, int row) {
    (void)row;
    return std::nullopt;
  }
  // The menu of the row (none: no menu).
  virtual QMenu* menuForRow(DTableView*, int row) {
    (void)row;
    return nullptr;
  }
};

class DTableView : public HudTableView {
  Q_OBJECT
 public:
  explicit DTableView(QWidget* parent = nullptr);

  void setTableDelegate(QObject* delegate) { delegate_ = delegate; }
  QObject* tableDelegate() const { return delegate_; }

  int flashRow() const { return flashRow_; }
  void setFlashRow(int row);
  int flashType() const { return flashType_; }
  void setFlashType(int type) { flashType_ = type; }
  // The colour of the last flash outline (none when none was drawn).
  const ColorRef& lastFlashColor() const { return lastFlashColor_; }

  int mouseHoverRow() const { return hoverRow_; }
  int mouseHoverColumn() const { return hoverColumn_; }
  // The bands marked for redisplay since asked last (for checks).
  std::vector<int> takeMarkedRows();

  // The undo stack of the in-place edit under way; none between edits.
  QUndoStack* textEditUndoManager() const { return textEditUndoManager_; }
  // The band of a row: the visible width, the row's height.
  QRect bandOfRow(int row) const;
  // Hover at a point of the viewport (mouse moves call it).
  void hoverAt(QPointF point);
  void hoverExited();

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void customDrawFlashRow(QPainter& painter, const QRect& dirty);
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void markRow(int row);

  QPointer<QObject> delegate_;
  int flashRow_ = kNoTableRow;
  int flashType_ = 0;
  bool flashToggle_ = false;
  ColorRef lastFlashColor_;
  // The hover starts at none, not at the top-left cell.
  int hoverRow_ = kNoTableRow, hoverColumn_ = kNoTableRow;
  std::vector<int> marked_;
  QUndoStack* textEditUndoManager_ = nullptr;
  std::vector<int> selectionAtPress_;
  std::optional<ulong> lastPressTime_;
};

}  // namespace zelo
