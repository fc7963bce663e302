#pragma once
// The button cell of the themed control set and the buttons that draw
// through it: push buttons, check boxes, radio buttons, toggles, symbol
// buttons, image and title-image buttons.
//
// HudButtonCell holds what a platform button cell holds (bezel style,
// highlight and state masks, image position, title, images, state) plus the
// program's own kinds (`hudButtonType`, CellLooks.h), and draws into a
// painter in its control's top-down coordinates: the bezel from the theme,
// the title in the theme's text colours, tinted images, the check and radio
// indicators and the symbols. Bezels are pre-drawn once per look into the
// process-wide ButtonImage cache and stretched afterwards.
//
// HudButton (QPushButton), HudCheckBox (QCheckBox) and HudRadioButton
// (QRadioButton) keep a cell, hand it their Qt state on every paint (after
// the UI draw throttle) and forward hover. Option is Alt, Command is Ctrl.
// Main thread only.
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <optional>
#include <string>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/ControlConveniences.h"
#include "ui/toolkit/HudTheme.h"

class QPainter;

namespace zelo {

// What a cell knows of the view it is drawn in.
enum class CellViewKind { kNone, kButton, kMatrix, kTable, kOther };
struct CellView {
  CellViewKind kind = CellViewKind::kButton;
  Rect2D bounds;
  bool inPanel = false;
  bool keyWindow = true;
  int matrixRows = 1;
  double matrixIntercellHeight = 0;
  bool isMatrixOrTable() const { return kind == CellViewKind::kMatrix || kind == CellViewKind::kTable; }
};

// Where a check or radio indicator sits for the view it is drawn in (none:
// no control view).
IndicatorPlacement IndicatorPlacementFor(const CellView* view);

// Platform button types (setButtonType).
enum PlatformButtonType : int {
  kMomentaryLightButton = 0,
  kPushOnPushOffButton = 1,
  kToggleButton = 2,
  kSwitchButton = 3,
  kRadioButton = 4,
  kMomentaryChangeButton = 5,
  kOnOffButton = 6,
  kMomentaryPushInButton = 7,
};
// Bits of highlightsBy and showsStateBy.
enum CellStyleMask : int { kContentsCellMask = 1, kPushInCellMask = 2, kChangeGrayCellMask = 4, kChangeBackgroundCellMask = 8 };
// Image scaling.
enum ImageScaling : int { kScaleProportionallyDown = 0, kScaleAxesIndependently = 1, kScaleNone = 2 };
// Compositing operations the cell names.
inline constexpr int kCompositeSourceOver = 2;
inline constexpr int kCompositePlusLighter = 13;

// What the last drawing of a cell did: for checks of the look.
struct ButtonDrawTrace {
  enum Path { kNothing, kSymbol, kTitleImage, kImageOnly, kBezel };
  Path path = kNothing;
  int bezel = -1;  // the style whose bezel operation ran
  bool cached = false;
  bool drewCacheImage = false;  // the cached image was drawn now
  bool bezelShown = false;      // a bezel reached the frame
  bool outlineOnly = false;
  std::string fill;  // the accessor the fill came from
  std::string outline;
  Rect2D bezelFrame;
  bool titleDrawn = false;
  bool symbolTitle = false;
  std::string titleText;
  ColorRef titleColor;
  Rect2D titleRect;
  bool imageDrawn = false;
  int imageOp = -1;
  double imageFraction = 1;
  Rect2D imageRect;
  bool indicator = false;
  bool indicatorRadio = false;
  Rect2D indicatorBox;
  std::string mark;  // "check", "dot", "mixed" or ""
  double markWidth = 0;
  ColorRef markColor;
  ColorRef ringColor;
  bool circleMode = false;
  Rect2D ovalRect;
  Rect2D circleTitleFrame;
  std::string shape;  // symbol buttons: "square", "diamond", "circle" or ""
  ColorRef shapeFill;
  bool bar = false;
  bool badgeCircle = false;
  Rect2D badgeRect;
  Rect2D badgeTextRect;
};

class HudButtonCell {
 public:
  HudButtonCell();
  virtual ~HudButtonCell() = default;

  // ---- Theme ----
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  const std::string& layerKey() const { return layerKey_; }
  void setLayerKey(std::string key) { layerKey_ = std::move(key); }
  // The theme registered under the key.
  HudThemeRef cellTheme() const;

  // ---- The program's kinds ----
  uint32_t hudButtonType() const { return hudButtonType_; }
  void setHudButtonType(uint32_t type);
  void setPushOnPushOffButton();
  // Platform type: switch and radio also set the kind.
  void setButtonType(int type);
  int buttonType() const { return buttonType_; }

  // ---- Platform settings ----
  int bezelStyle = 11;
  int highlightsBy = kPushInCellMask | kChangeGrayCellMask;
  int showsStateBy = 0;
  int imagePosition = kNoImage;
  int imageScaling = kScaleProportionallyDown;
  int controlSize = kControlSizeRegular;
  bool bordered = true;
  bool enabled = true;
  bool highlighted = false;
  int state = 0;  // 0 off, 1 on, -1 mixed
  // 0 left, 1 right, 2 centred.
  int alignment = 2;
  std::optional<FontSpec> font;
  // The cell's own height (cellSize); frames taller are cut to it in a
  // matrix or table. 0: no cut.
  double cellHeight = 0;
  std::string alternateTitle;
  ColorRef backgroundColor;
  ColorRef outlineColor;

  bool showsBorderOnlyWhileMouseInside() const { return showsBorderOnlyWhileMouseInside_; }
  void setShowsBorderOnlyWhileMouseInside(bool on);
  bool mouseInside() const { return mouseInside_; }
  void setMouseInside(bool inside) { mouseInside_ = inside; }
  // Hover: true when the control must redraw.
  bool mouseEntered();
  bool mouseExited();

  // ---- Title ----
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // The styled title; made from the plain title while none was set.
  AttributedStringRef attributedTitle() const;
  void setAttributedTitle(MutableAttributedStringRef title) { attributedTitle_ = std::move(title); }
  // The title in that colour (none: the default), with the cell's font.
  void setAttributedColor(const ColorRef& color);

  // ---- Images ----
  const QImage& image() const { return image_; }
  const QImage& alternateImage() const { return alternateImage_; }
  // Tinted first for the tinting kinds.
  void setImage(const QImage& image);
  void setAlternateImage(const QImage& image);
  // Whether the title's colour is a default the theme's text colour replaces.
  bool needDefaultTextColor(const AttributedString& title) const;
  // The image and operation of this state.
  QImage imageToDraw(int* op);

  // ---- Drawing ----
  void drawWithFrame(QPainter& painter, Rect2D frame, const CellView& view);
  Rect2D drawTitle(QPainter& painter, const AttributedStringRef& title, const Rect2D& frame, const CellView& view);
  void drawImage(QPainter& painter, const QImage& image, const Rect2D& frame, const CellView* view, int op);
  void drawImageHighlighted(QPainter& painter, const QImage& image, const Rect2D& frame, const CellView& view);
  void drawTexturedRoundedButtonInFrame(QPainter& painter, const Rect2D& frame, bool cache, bool isMatrix,
                                        const CellView& view);
  void drawRoundRectButtonInFrame(QPainter& painter, const Rect2D& frame, const CellView& view);
  void drawRoundedButtonInFrame(QPainter& painter, const Rect2D& frame, const CellView& view);
  void drawSmallSquareButtonInFrame(QPainter& painter, const Rect2D& frame, const CellView& view);
  void drawCheckInFrame(QPainter& painter, const Rect2D& frame, bool isRadio, const CellView* view);
  void drawSymbolInFrame(QPainter& painter, const Rect2D& frame, const CellView& view);
  // Title-image buttons: the title drawn once into the image.
  void initImages(const Rect2D& frame);
  QImage drawStringAsImage(const AttributedStringRef& text, const Rect2D& frame);

  Rect2D titleRectForBounds(const Rect2D& bounds) const;
  Rect2D imageRectForBounds(const Rect2D& bounds) const;

  const ButtonDrawTrace& lastDraw() const { return trace_; }

 private:
  ButtonState keyFor(bool cache, bool isMatrix) const;
  void texturedBody(QPainter& painter, const Rect2D& frame, bool isMatrix, bool inTable, double* titleOffset);
  void drawPlainTitle(QPainter& painter, const AttributedString& title, const Rect2D& rect);
  void drawSymbolBody(QPainter& painter, double width, double height, uint16_t symbolChar);
  bool alternateLook() const;
  QImage tinted(const QImage& image) const;

  std::string themeKey_ = "gradientTheme";
  std::string layerKey_;
  uint32_t hudButtonType_ = 0;
  int buttonType_ = kMomentaryPushInButton;
  bool showsBorderOnlyWhileMouseInside_ = false;
  bool mouseInside_ = false;
  std::string title_;
  std::u16string title16_;
  MutableAttributedStringRef attributedTitle_;
  mutable AttributedStringRef plainTitle_;
  mutable FontSpec plainTitleFont_;
  QImage originalImage_, originalAlternateImage_;
  QImage image_, alternateImage_;
  ButtonDrawTrace trace_;
};

// The view of a widget as cells see it.
CellView CellViewOf(const QWidget* widget, CellViewKind kind = CellViewKind::kButton);

// The Qt state a button hands its cell before drawing.
void SyncButtonCell(HudButtonCell& cell, const QAbstractButton& button);

class HudButton : public QPushButton, public AttributedColorReceiver {
  Q_OBJECT
 public:
  explicit HudButton(QWidget* parent = nullptr);
  HudButton(const QString& title, QWidget* parent = nullptr);

  HudButtonCell& cell() { return cell_; }
  const HudButtonCell& cell() const { return cell_; }
  void setHudButtonType(uint32_t type);
  uint32_t hudButtonType() const { return cell_.hudButtonType(); }
  void setPushOnPushOffButton();
  void setAttributedColor(const std::optional<QColor>& color) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  HudButtonCell cell_;
};

class HudCheckBox : public QCheckBox, public AttributedColorReceiver {
  Q_OBJECT
 public:
  explicit HudCheckBox(QWidget* parent = nullptr);
  HudCheckBox(const QString& title, QWidget* parent = nullptr);
  HudButtonCell& cell() { return cell_; }
  void setAttributedColor(const std::optional<QColor>& color) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  static constexpr double kTitleSlack = 4;  // around the title, so that its last pixels are not clipped
  HudButtonCell cell_;
};

class HudRadioButton : public QRadioButton, public AttributedColorReceiver {
  Q_OBJECT
 public:
  explicit HudRadioButton(QWidget* parent = nullptr);
  HudRadioButton(const QString& title, QWidget* parent = nullptr);
  HudButtonCell& cell() { return cell_; }
  void setAttributedColor(const std::optional<QColor>& color) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  HudButtonCell cell_;
};

}  // namespace zelo
