#pragma once
// The scene table: the application's table (DTableView) over the scene
// list's data source, drawing what a plain table cannot: the program,
// preview (selected) and take rows in the player's colours, warning rows,
// the multi-selection's frames, the flash outline, the separator strip above
// a row and the audio strip below it; routing clicks in the loop, link and
// slider columns, the preview cell's update button, link-destination
// choosing and the arrow keys; and keeping the per-row drawing status the
// cells read.
//
// The controller owns the selection and the row sets (TableState); the view
// draws them and redraws only the strips it is told changed. The row fills
// are plain C++ (SceneRowBackground). Main thread.
#include <QElapsedTimer>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ui/player/SceneCells.h"
#include "ui/player/ScenesTableModel.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/DTableView.h"
#include "ui/toolkit/HudTableView.h"

namespace zelo {

// One fill of a row's background, in drawing order.
struct SceneRowFill {
  enum Kind {
    kWarningFrame,         // 2 points wide, yellow
    kWarningFill,          // the table's highlight colour
    kWarningFillSelected,  // the same 40% toward black
    kProgram,
    kPreview,
    kTake,
    kStripe0,
    kStripe1
  };
  Kind kind;
  Rect2D rect;
  bool operator==(const SceneRowFill&) const = default;
};
// The background of row `row` with rectangle q, by precedence: warning,
// program, selected (the preview), take, else the alternating stripes.
std::vector<SceneRowFill> SceneRowBackground(int64_t row, const Rect2D& q,
                                             const DScenesViewController::TableState& state, bool alternating);

class DScenesView;

// Draws each column's cell: the preview cell, the check boxes, the sliders,
// the take button and the text in the row's adjusted frame; edits open in
// that frame.
class DScenesItemDelegate : public HudTableItemDelegate {
  Q_OBJECT
 public:
  explicit DScenesItemDelegate(DScenesView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  // Clicks are the table's: no cell toggles or tracks by itself.
  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    return false;
  }

  LoopFreezeLinkCell& checkCell(bool link) const { return link ? linkCell_ : checkCell_; }
  ClipListSliderCell& sliderCell() const { return sliderCell_; }
  DScenePreviewCell& previewCell() const { return previewCell_; }

 protected:
  // The cell editor's arrows, Return and Escape go to the controller first.
  bool eventFilter(QObject* editor, QEvent* event) override;

 private:
  DScenesView* view_;
  mutable LoopFreezeLinkCell checkCell_, linkCell_;
  mutable ClipListSliderCell sliderCell_;
  mutable DScenePreviewCell previewCell_;
  mutable HudButtonCell takeCell_;
};

class DScenesView : public DTableView, public DScenesViewController::TableObserver {
  Q_OBJECT
 public:
  // Loop and link time sliders span the signed fade codes.
  static constexpr int kSliderMinimum = -255, kSliderMaximum = 255;

  explicit DScenesView(DScenesViewController& controller, QWidget* parent = nullptr);
  ~DScenesView() override;

  DScenesViewController& controller() const { return controller_; }
  DScenesTableModel* sceneModel() const { return model_; }
  // The base row height H.
  int baseRowHeight() const { return baseRowHeight_; }

  // ---- Row status ----
  DScenesDrawingRowStatus& rowStatus() { return rowStatus_; }
  // Fills the status for a row (kNotFound: zeros).
  void fillRowStatus(int64_t row);
  Rect2D adjustCellFrame(const Rect2D& frame) { return AdjustCellFrame(frame, rowStatus_, baseRowHeight_); }
  bool isTrackingSliderAtRow(int64_t row) const;

  // ---- Geometry ----
  // The row's first cell widened to the visible width; grown by a point
  // above and below for the program and take rows.
  QRect stripOfRow(int64_t row, bool grown) const;
  // The column identifier at a viewport x (none outside all columns).
  std::optional<int> columnAt(int x) const;
  // Where a drop at a viewport point goes: on a row, or above it when in
  // the row's top or bottom quarter (above the next row); below the rows,
  // above the row count.
  std::pair<int64_t, DScenesViewController::DropOperation> dropTargetAt(QPoint point) const;
  // A drop of that data at a viewport point (the drop event's work), from
  // the cell named `source` (none: from outside the program); true when it
  // was taken.
  bool dropAt(const QMimeData& data, QPoint point, const std::string& source = {});
  // The cell a drag's source object names (kCueDragSourceProperty); "" for
  // none, as for a drag from another program.
  static std::string dragSourceFixture(const QObject* source);

  // ---- Checks ----
  // The rows whose strips were marked for drawing since asked last.
  std::vector<int64_t> takeRedrawnRows();
  const std::vector<SceneRowFill>& lastRowFills() const { return lastFills_; }
  int reloadCount() const { return reloads_; }
  bool isEditing() const { return state() == QAbstractItemView::EditingState; }

  // ---- Cell editor moves ----
  // Ends the cell editor's edit, committed or reverted.
  void endCellEdit(QWidget* editor, bool commit);
  // Starts editing that cell (when its column edits); true when it opened.
  bool editCell(int64_t row, int column);

  // ---- TableObserver ----
  void tableReloadData() override;
  void tableRowsNeedDisplay(const std::set<int64_t>& rows, bool grown) override;
  void tableCellNeedsDisplay(int64_t row, int column) override;
  void tableNeedsDisplay() override;
  void tableScrollRowToVisible(int64_t row) override;
  Rect2D tableAdjustCellFrame(const Rect2D& frame) override { return adjustCellFrame(frame); }
  bool tableHasFocus() const override { return hasFocus(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void customDrawFlashRow(QPainter& painter, const QRect& dirty) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The scene list's context menu (the selection stays as it is).
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void keyboardSearch(const QString&) override {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyRowHeights();
  // The controller's first visible row and count follow the table's
  // scrolling, size and rows, so a selection knows when to scroll.
  void noteVisibleRows();
  void redrawStrip(int64_t row, bool grown);
  int64_t anchorRow() const;
  void setSliderValueAt(int64_t row, int column, double x);
  void showHover(QPointF point);

  DScenesViewController& controller_;
  DScenesTableModel* model_ = nullptr;
  DScenesItemDelegate* delegate_ = nullptr;
  int baseRowHeight_ = 22;
  DScenesDrawingRowStatus rowStatus_;
  QPointF startPt_;
  bool mouseDragged_ = false;
  bool rowDragStarted_ = false;
  std::vector<int64_t> redrawn_;
  std::vector<SceneRowFill> lastFills_;
  int reloads_ = 0;
  QElapsedTimer lastSliderRedraw_;
  // The click event the edit permission reads (none outside a click).
  std::optional<EditRequest> editRequest_;
};

}  // namespace zelo
