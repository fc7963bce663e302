#pragma once
// The views of the Patch tab: the group row of the patch outline (universe,
// address range, DMX sender, set-up warning), the detail row (a table of
// the group's parameters with the live DMX value each fixture receives),
// the titled header boxes, and the outline's scroll view that shows a
// status message over the outline and wakes the tab when clicked.
//
// The detail row draws its static table once per size into a picture and
// its values from cached pictures of the numbers 0 to 999, so that a
// refresh lays out no text. A tick marks the cells whose values changed
// (addDirtyIndex) and hands the row to its window's draw throttle, which
// redraws only those cells. Main thread.
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/player/PatchItems.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/PseudoViews.h"

class QPainter;

namespace zelo {

class HudLabel;

// ---- Drawing, without widgets ----

// The pictures of the value cells: for each attribute set (the default
// value's soft green, a changed value's yellow), the numbers 0 to 999 as a
// whole number ("%d", as wide as a cell) and as a three-digit remainder
// ("%03d", 32 wide), each made on first use; and the red "N/A". Process-wide.
class PatchNumberImages {
 public:
  static PatchNumberImages& shared();
  // set 0 default, 1 changed; part 0 "%d", 1 "%03d"; n 0 to 999.
  const QImage& layer(int set, int part, int n);
  // The drawn width of the "%d" text of n, rounded up to a whole point.
  int wholeWidth(int set, int n);
  const QImage& notAvailable();
  // Pictures are made for this pixel ratio; a change drops them.
  void setDevicePixelRatio(qreal ratio);
  size_t layersMade() const { return made_; }

 private:
  qreal ratio_ = 1;
  std::array<std::vector<QImage>, 4> layers_;
  std::array<std::vector<int>, 2> widths_;
  QImage notAvailable_;
  size_t made_ = 0;
};

// The 11-point text of the detail rows (the design's points are pixels here).
QFont PatchDetailFont();

// Where a parameter's name is drawn in a detail row: right-aligned on the
// name column's right edge; a name wider than the column takes the blank
// margin left of it, and one wider still a font scaled down to fit there.
struct PatchNameFit {
  double x = 0, width = 0;
  QFont font;
};
PatchNameFit FitPatchName(const QString& name, const QFont& font);

// One value cell: its natural form when asked and it has one, else the
// number from the cached pictures (a value of 1000 or more as the
// thousands followed by the three-digit rest).
void DrawPatchValueCell(QPainter& painter, const PatchParam& cell, uint32_t value, bool naturalValues);
void DrawPatchNotAvailableCell(QPainter& painter, const PatchParam& cell);
// The static table of a detail row at its size: header, parameter names and
// offsets, section lines and titles, column lines.
QImage MakePatchDetailBackground(QSize size, qreal ratio, const PatchItem& item, const PatchParamCache& cache,
                                 int baseUniverse);
// Every value cell of the cache, or only those of `only` (fixture × 256 +
// parameter): each readable cell's value is taken from data (512 bytes) and
// drawn; without data, or for an unreadable cell, "N/A".
void DrawPatchDetailCells(QPainter& painter, PatchParamCache& cache, const uint8_t* data, bool naturalValues,
                          const std::set<int>* only);

// ---- Views ----

// The row of a group (and the base of the detail row).
class ZvTableRowView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kTabStops[3] = {88, 200, 312};
  static constexpr double kLineIndent = 130;

  explicit ZvTableRowView(QWidget* parent = nullptr);
  bool groupRowStyle() const { return groupRowStyle_; }
  void setGroupRowStyle(bool on) { groupRowStyle_ = on; }
  void setUniv(int univ, uint32_t sourceIP, int addrMin, int addrMax);
  void setStatusString(std::optional<std::string> status);
  // The group's name, shown at the row's left (the outline's cell).
  void setName(const QString& name);
  HudLabel* nameLabel() const { return name_; }
  int univ() const { return univ_; }
  uint32_t sourceIP() const { return sourceIP_; }
  const std::optional<std::string>& statusString() const { return status_; }
  // The pieces of the line the row draws.
  std::vector<PatchTextPiece> line() const;
  int redraws() const { return redraws_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void drawBackground(QPainter& painter, const QRect& dirty);

  int redraws_ = 0;

 private:
  bool groupRowStyle_ = false;
  int univ_ = 0;
  uint32_t sourceIP_ = 0;
  int addrMin_ = 0, addrMax_ = 0;
  std::optional<std::string> status_;
  HudLabel* name_ = nullptr;
};

// The detail row of a group. Its input comes from the tab's per-tick copy
// of the DMX input slots.
class ZvPatchDetailView : public ZvTableRowView, public DirtyRectProtocol {
  Q_OBJECT
 public:
  using InputSource = std::function<const uint8_t*(int slot)>;
  explicit ZvPatchDetailView(PatchItemRef item, QWidget* parent = nullptr);

  const PatchItemRef& patchItem() const { return item_; }
  void setInputSource(InputSource source) { input_ = std::move(source); }
  void setNaturalValues(std::function<bool()> natural) { natural_ = std::move(natural); }
  // Where a fixture outside its universe is reported when the cache is made.
  void setLog(TnLog* log) { log_ = log; }
  bool needsFullRedraw() const { return needsFullRedraw_; }
  void setNeedsFullRedraw(bool on) { needsFullRedraw_ = on; }
  // Marks the whole row for drawing: every cell, from the full path.
  void setNeedsDisplay(bool on);
  const QImage& bgImage() const { return bgImage_; }
  const std::set<int>& dirtyParams() const { return dirty_; }
  // Marks cell (fixture j, parameter k) for the next draw and answers the
  // part of it inside the visible rectangle, which is queued for redrawing
  // without asking for a full redraw.
  QRectF addDirtyIndex(int j, int k, const PatchParam& cell, const QRectF& visible);
  // Redraws what addDirtyIndex queued: through the window's draw throttle
  // when it has one, else at Qt's next paint.
  void displayDirtyCells();
  int fullDraws() const { return fullDraws_; }
  int dirtyDraws() const { return dirtyDraws_; }

  // DirtyRectProtocol
  bool canDraw() const override { return true; }
  bool drawDirtyRects() override;
  bool hasSuperPseudoRootView() const override { return false; }

 protected:
  void drawBackground(QPainter& painter, const QRect& dirty) override;

 private:
  void drawDetail(QPainter& painter, const QRegion& region);

  PatchItemRef item_;
  InputSource input_;
  std::function<bool()> natural_;
  TnLog* log_ = nullptr;
  bool needsFullRedraw_ = true;
  QImage bgImage_;
  std::set<int> dirty_;
  QRegion pending_;
  int fullDraws_ = 0, dirtyDraws_ = 0;
};

// The titled box of the settings and the header over the outline.
class ZvPatchHeaderView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeaderInset = 32;
  explicit ZvPatchHeaderView(QWidget* parent = nullptr);
  bool drawHeaderOnly() const { return drawHeaderOnly_; }
  void setDrawHeaderOnly(bool on);
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  const QImage& backgroundImg() const { return backgroundImg_; }
  void drawHeader(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool drawHeaderOnly_ = false;
  QString title_;
  QImage backgroundImg_;
};

// The outline's scroll view: a status message over it (the outline hidden
// behind), and a click that wakes the tab.
class LightweightScrollView : public HudScrollView {
  Q_OBJECT
 public:
  explicit LightweightScrollView(QWidget* parent = nullptr);
  const std::optional<QString>& serverStatus() const { return status_; }
  void setServerStatus(std::optional<QString> status);
  // Runs on a mouse-down in the view (not passed on).
  void setWakeHandler(std::function<void()> wake) { wake_ = std::move(wake); }
  void drawStatus(QPainter& painter, QWidget* on);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::optional<QString> status_;
  std::function<void()> wake_;
};

}  // namespace zelo
