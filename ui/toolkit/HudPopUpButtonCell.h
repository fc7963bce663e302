#pragma once
// The pop-up button cell of the themed control set and the pop-up (combo
// box) that draws through it: a rounded body with a darker band under the
// arrows, the arrows, the title embossed in the theme's text colours and an
// optional image. The body and arrows of a pop-up outside tables are drawn
// once per look (bordered, size, enabled, background style, height) into the
// process-wide pop-up image cache and stretched afterwards (caps 8 and 30);
// the look record also says whether the arrows are a pull-down's.
//
// A set `attributedColor` colours the title whatever the state; the arrows
// keep the state colours. Menus, items and tracking are Qt's. Main thread.
#include <QComboBox>
#include <QImage>
#include <optional>
#include <string>

#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/ControlConveniences.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTheme.h"

class QPainter;

namespace zelo {

// Posted on the default notification centre by every themed pop-up just
// before its menu opens (object: the pop-up), so that an editor can refresh
// what the menus list first.
inline constexpr const char* kPopUpButtonWillPopUpNotification = "HudPopUpButtonWillPopUpNotification";

struct PopUpDrawTrace {
  bool cached = false;
  bool drewImage = false;  // the cached image was drawn now
  Rect2D bodyRect;
  int arrows = 0;          // arrows drawn now (none when the cached picture is reused)
  ColorRef arrowColor;
  bool titleDrawn = false;
  std::string titleText;
  ColorRef titleColor;
  Rect2D titleRect;
  double titleLimit = 0;
  bool titleShortened = false;
  bool imageDrawn = false;
  Rect2D imageRect;
};

class HudPopUpButtonCell {
 public:
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  const std::string& layerKey() const { return layerKey_; }
  void setLayerKey(std::string key) { layerKey_ = std::move(key); }
  HudThemeRef cellTheme() const;

  const ColorRef& attributedColor() const { return attributedColor_; }
  // True when the colour changed (the control must redraw).
  bool setAttributedColor(const ColorRef& color);

  // Platform state the pop-up hands over.
  bool bordered = true;
  int controlSize = kControlSizeRegular;
  bool enabled = true;
  int backgroundStyle = 0;  // 3 lowered
  bool highlighted = false;
  bool pullsDown = false;
  bool selectedItemEnabled = true;
  bool keyWindow = true;
  bool rightAligned = false;
  int imagePosition = kImageLeft;
  int showsStateBy = 0;
  int highlightsBy = kContentsCellMask;
  int state = 0;
  std::string title;
  std::optional<FontSpec> font;
  QImage image, alternateImage;
  // The cell's own height (cellSize).
  double cellHeight = 26;

  void drawWithFrame(QPainter& painter, const Rect2D& frame, CellViewKind view);
  void drawArrowsInRect(QPainter& painter, const Rect2D& body);
  void drawImage(QPainter& painter, const QImage& image, const Rect2D& frame);

  PopUpState keyFor(int height) const;
  const PopUpDrawTrace& lastDraw() const { return trace_; }

 private:
  void drawBody(QPainter& painter, const Rect2D& frame, Rect2D& body);
  ColorRef stateColor(bool forTitle) const;

  std::string themeKey_ = "gradientTheme";
  std::string layerKey_;
  ColorRef attributedColor_;
  PopUpDrawTrace trace_;
};

class HudPopUpButton : public QComboBox, public AttributedColorReceiver {
  Q_OBJECT
 public:
  explicit HudPopUpButton(QWidget* parent = nullptr);
  HudPopUpButtonCell& cell() { return cell_; }
  void setPullsDown(bool on) {
    cell_.pullsDown = on;
    update();
  }
  void setAttributedColor(const std::optional<QColor>& color) override;
  void showPopup() override;
  void hidePopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HudPopUpButtonCell cell_;
  bool open_ = false;
};

}  // namespace zelo
