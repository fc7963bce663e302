#pragma once
// The themed tables and outline of the application's lists: the theme's
// table background, the highlight colour behind selected rows, alternating
// stripes with the empty-table colour in strips below the last row, themed
// header sections, and the text colour of each cell from the theme. The rest
// (models, columns, editing, drag and drop) is Qt's.
//
// HudTableView is a QTableView, HudTableWidget the same over Qt's item
// table, HudOutlineView a QTreeView. Cell editors are the table item
// delegate's: the arrows, Tab and Shift-Tab move the edit through the
// editable text delegate. The stripe layout is plain C++. Main thread.
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"

namespace zelo {

// A visible row as the background pass sees it.
struct TableRowBand {
  int row = 0;
  double y = 0, height = 0;
  bool selected = false;
};
struct TableFill {
  enum Kind { kBackground, kSelected, kStripe0, kStripe1, kEmpty };
  Kind kind;
  Rect2D rect;
};
// What the background pass fills: without alternating colours the clip in
// the background colour and the selected rows; with them every row (the
// selected ones in the highlight colour) and, from the bottom of the last
// row (0 without rows) or the clip's top, strips of row height + 2 in the
// empty-table colour to the bottom of the clip.
std::vector<TableFill> TableBackgroundFills(const std::vector<TableRowBand>& rows, const Rect2D& clip,
                                            bool alternating, double rowHeight, double width);

// The look shared by the table classes: the theme key, the stripes flag,
// the last fills drawn.
class HudTableLook {
 public:
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  const std::string& layerKey() const { return layerKey_; }
  void setLayerKey(std::string key) { layerKey_ = std::move(key); }
  bool usesAlternatingRowColors() const { return alternating_; }
  void setUsesAlternatingRowColors(bool on) { alternating_ = on; }
  const std::vector<TableFill>& lastFills() const { return lastFills_; }
  int dropRow = -1;
  int dropOperation = 0;

 protected:
  void setUpLook(QAbstractItemView* view);
  void paintBackground(QAbstractItemView* view, const QRect& clip, const std::vector<TableRowBand>& rows,
                       double rowHeight);

  std::string themeKey_ = "gradientTheme";
  std::string layerKey_;
  bool alternating_ = false;
  std::vector<TableFill> lastFills_;
};

// The cell editors' item delegate: themed colours, and the navigation keys
// handed to the editable text delegate.
class HudTableItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit HudTableItemDelegate(QTableView* table);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 signals:
  void editorOpened() const;
  void editorClosed() const;

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override;

 private:
  QTableView* table_;
};

class HudTableView : public QTableView, public HudTableLook {
  Q_OBJECT
 public:
  explicit HudTableView(QWidget* parent = nullptr);
  void setAllowsCustomValueScrolling(bool on) { allowsCustomValueScrolling_ = on; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool allowsCustomValueScrolling_ = false;
};

class HudTableWidget : public QTableWidget, public HudTableLook {
  Q_OBJECT
 public:
  explicit HudTableWidget(int rows, int columns, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HudOutlineView : public QTreeView, public HudTableLook {
  Q_OBJECT
 public:
  explicit HudOutlineView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The visible rows of a table in the clip.
std::vector<TableRowBand> VisibleRowBands(const QTableView* table, const QRect& clip);

}  // namespace zelo
