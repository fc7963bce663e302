#pragma once
// The group box of the themed control set: a rounded, shadowed panel under
// a title at or below its top edge, or a plain fill for the other title
// positions, the title in the theme's text colour. The at-top panel is drawn
// once per size into a background image; partial redraws copy only the
// dirty part of it.
//
// Title positions: 0 none, 1 above top, 2 at top (the default), 3 below top,
// 4 to 6 at the bottom. The appearance properties (borders, shadows,
// colours) are kept and offered but the drawing does not use them. Main
// thread only.
#include <QGroupBox>
#include <memory>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/Gradient.h"

namespace zelo {

class StretchImage;

class HudBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit HudBox(QWidget* parent = nullptr);
  HudBox(const QString& title, QWidget* parent = nullptr);
  ~HudBox() override;

  int titlePosition() const { return titlePosition_; }
  void setTitlePosition(int position);
  bool isOpaque() const { return titlePosition_ != 3; }

  // The panel rectangle of the bounds, in top-down coordinates.
  Rect2D panelRect() const;
  // The panel's colour: darkerStrokeColor in a panel window, else boxFillColor.
  ColorRef panelColor() const;
  // The title's rectangle (grown for a long title, kept inside the bounds).
  Rect2D titleRectForDrawing() const;
  // The at-top background image; none before the first drawing.
  const StretchImage* backgroundImage() const { return backgroundImg_.get(); }
  int backgroundImagesMade() const { return backgroundImagesMade_; }

  // ---- Kept appearance properties ----
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  bool useTheme() const { return true; }
  bool flipGradient = false;
  bool drawTopBorder = false, drawBottomBorder = false, drawLeftBorder = false, drawRightBorder = false;
  bool drawTopShadow = false, drawBottomShadow = false, drawLeftShadow = false, drawRightShadow = false;
  ColorRef borderColor, shadowColor, color1, color2;
  GradientRef customGradient;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void drawPanel(QPainter& painter, const QRectF& panel, bool flippedShadow) const;

  int titlePosition_ = 2;
  std::string themeKey_ = "gradientTheme";
  std::unique_ptr<StretchImage> backgroundImg_;
  int backgroundImagesMade_ = 0;
};

}  // namespace zelo
