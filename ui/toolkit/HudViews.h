#pragma once
// The small views of the themed control set that editors name: a plain
// themed view, a label, the table header cell and corner view, and a colour
// well. Each draws from the theme vocabulary after the UI draw throttle.
// Main thread.
#include <QHeaderView>
#include <QLabel>
#include <QWidget>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/HudTheme.h"

class QPainter;

namespace zelo {

// A view filled with the theme's box fill (or a colour of its own).
class HudView : public QWidget {
  Q_OBJECT
 public:
  explicit HudView(QWidget* parent = nullptr);
  const ColorRef& backgroundColor() const { return background_; }
  void setBackgroundColor(const ColorRef& color) {
    background_ = color;
    update();
  }
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string themeKey_ = "gradientTheme";
  ColorRef background_;
};

// A label in the theme's text colour on a clear background.
class HudLabel : public QLabel {
  Q_OBJECT
 public:
  explicit HudLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setTextColor(const ColorRef& color);
  // The colour set, none for the theme's.
  const ColorRef& textColor() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef color_;
};

// The header cell of the themed tables: its fill by state, a border line,
// the title in the theme's text colour.
class HudTableViewHeaderCell {
 public:
  enum State { kNormal, kPushed, kSelected };
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  HudThemeRef cellTheme() const;
  // The gradient accessor of the state.
  static const char* fillName(State state);
  void drawWithFrame(QPainter& painter, const Rect2D& frame, const QString& title, State state, int alignment) const;

 private:
  std::string themeKey_ = "gradientTheme";
};

// The header of the themed tables, drawn through HudTableViewHeaderCell.
class HudTableHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  explicit HudTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);
  HudTableViewHeaderCell& cell() { return cell_; }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  HudTableViewHeaderCell cell_;
};

// The corner between a table's two headers: the header's normal fill.
class HudTableCornerView : public QWidget {
  Q_OBJECT
 public:
  explicit HudTableCornerView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A colour well: the colour framed in the theme's stroke; a click asks for
// a new colour (non-modal) and reports it.
class HudColorWell : public QWidget {
  Q_OBJECT
 public:
  explicit HudColorWell(QWidget* parent = nullptr);
  const ColorRef& color() const { return color_; }
  void setColor(const ColorRef& color);
  QSize sizeHint() const override { return {44, 23}; }

 signals:
  void colorChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ColorRef color_;
};

}  // namespace zelo
