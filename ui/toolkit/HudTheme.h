#pragma once
// The themes of the themed controls. A control never holds colours of its
// own: while drawing it asks a theme for each fill, gradient, stroke, shadow
// and alpha. HudTheme is the vocabulary with base values and the drawing
// helpers of recurring pieces; ZeloHudTheme is the application's gradient
// look (every grey through the contrast rule), ZeloHudPanelTheme the same
// with the scrollers of panels.
//
// Themes are found through the keyed registry (HudThemeManager) by a
// control's theme key, or through theme(), which answers the default theme:
// the one registered last. The process registers "flatTheme" then
// "gradientTheme" at start-up (PrepareProcess), so theme() is ZeloHudTheme.
//
// Accessors are Qt-free; the drawing helpers take a QPainter.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/Gradient.h"

class QObject;
class QPainter;
class QPainterPath;
class QRectF;
class QSizeF;
class QWidget;

namespace zelo {

// What the control helpers read of a control.
struct ControlState {
  bool enabled = true;
  int controlSize = 0;  // 0 regular, 1 small, 2 mini
};
// Enabled state and the "controlSize" property of a widget.
ControlState ControlStateOf(const QWidget* control);

// Objects that name their theme key. No class of the program declares it:
// themed cells keep a key of their own and ask the registry with it.
class HudThemeKeyProtocol {
 public:
  virtual ~HudThemeKeyProtocol() = default;
  virtual std::string themeKey() const = 0;
};

class HudTheme;
using HudThemeRef = std::shared_ptr<HudTheme>;

class HudTheme {
 public:
  virtual ~HudTheme() = default;
  virtual std::string name() const { return "HudTheme"; }

  // ---- The vocabulary (base values: Part of the design's base theme) ----
  virtual GradientRef defaultGradient() const { return nullptr; }
  virtual ColorRef headerFillColor() const { return nullptr; }
  virtual ShadowRef sliderTrackShadow() const { return nullptr; }
  virtual ShadowRef darkerShadow() const { return nullptr; }
  virtual ColorRef boxFillColor() const { return nullptr; }
  virtual GradientRef controlGradient() const;
  virtual GradientRef darkControlGradient() const;
  virtual GradientRef blackControlGradient() const;
  // Not overridden by the themes: c blended toward the control greys.
  GradientRef gradientWithColor(const ColorRef& c) const;
  virtual ColorRef scrollerStroke() const;
  virtual ColorRef strokeColor() const;
  virtual ColorRef disabledStrokeColor() const;
  virtual GradientRef scrollerKnobGradient() const;
  virtual GradientRef scrollerTrackGradient() const;
  virtual GradientRef scrollerArrowNormalGradient() const;
  virtual GradientRef scrollerArrowPushedGradient() const;
  virtual float scrollerAlphaValue() const { return 0.5f; }
  virtual ColorRef sliderTrackColor() const;
  virtual ColorRef disabledSliderTrackColor() const;
  virtual GradientRef knobColor() const;
  virtual GradientRef disabledKnobColor() const;
  virtual GradientRef tableHeaderCellNormalFill() const;
  virtual GradientRef highlightKnobColor() const;
  virtual GradientRef tableHeaderCellPushedFill() const;
  virtual GradientRef tableHeaderCellSelectedFill() const;
  virtual ColorRef textFillColor() const;
  virtual ColorRef selectionHighlightActiveColor() const;
  virtual ColorRef selectionHighlightInActiveColor() const;
  virtual ColorRef selectionTextActiveColor() const;
  virtual ColorRef selectionTextInActiveColor() const;
  virtual ColorRef textColor() const;
  virtual ColorRef placeholderTextColor() const;
  virtual ColorRef cellSelectedTextColor() const;
  virtual GradientRef progressTrackGradient() const;
  virtual ColorRef grayCellHighlightColor() const;
  virtual ColorRef cellHighlightColor() const;
  virtual ColorRef alternatingRowColor(int odd) const;
  virtual std::vector<ColorRef> cellAlternatingRowColors() const;
  virtual ColorRef emptyTableColor() const;
  virtual ColorRef rowOutlineColor() const;
  virtual ColorRef cellEditingFillColor() const;
  virtual ColorRef normalSolidFill() const;
  virtual ColorRef disabledNormalSolidFill() const;
  virtual ColorRef pushedSolidFill() const;
  virtual ColorRef highlightSolidFill() const;
  virtual ColorRef tableBackgroundColor() const;
  virtual ColorRef tableHeaderCellBorderColor() const;
  virtual GradientRef normalGradient() const;
  virtual GradientRef disabledNormalGradient() const;
  virtual GradientRef pushedGradient() const;
  virtual GradientRef highlightGradient() const;
  virtual GradientRef pressureGradient() const;
  virtual GradientRef normalComplexGradient() const;
  virtual GradientRef disabledNormalComplexGradient() const;
  virtual GradientRef pushedComplexGradient() const;
  virtual GradientRef highlightComplexGradient() const;
  virtual ColorRef darkStrokeColor() const;
  virtual ColorRef darkerStrokeColor() const;
  virtual ColorRef disabledTextColor() const;
  virtual ShadowRef dropShadow() const;
  virtual ShadowRef miniDropShadow() const;
  virtual ShadowRef focusRing() const;
  virtual float alphaValue() const { return 0.6f; }
  virtual float disabledAlphaValue() const { return 0.2f; }

  // ---- The default theme ----
  static void setDefaultTheme(HudThemeRef theme);
  static HudThemeRef defaultTheme();

  // ---- Drawing helpers, in the painter's (top-down) coordinates ----
  //
  // A band 20 high of the gradient theme's defaultGradient at the top of the
  // bounds (the view's, else r), the rest filled with its headerFillColor
  // (limited to r), the bounds framed in its darkStrokeColor.
  static void drawDefaultGradient(QPainter& painter, const QRectF& r, const QWidget* view);
  // The same with a gradient in a rounded band; the rest reaches the corner
  // height into the band and takes the gradient's last colour.
  static void drawGradient(QPainter& painter, const GradientRef& gradient, const QRectF& r, const QSizeF& corner,
                           const QWidget* view);
  static void drawControl(QPainter& painter, const ControlState& control, const QPainterPath& path,
                          const HudTheme& theme);
  static void drawDarkerControl(QPainter& painter, const ControlState& control, const QPainterPath& path,
                                const HudTheme& theme);
  static void drawMiniControl(QPainter& painter, const ControlState& control, const QPainterPath& path,
                              const HudTheme& theme);
  static void drawInsetBoxInRect(QPainter& painter, const QRectF& r, bool flipped);
  static void drawInsetBoxInRect(QPainter& painter, const QRectF& r, bool flipped, const ColorRef& background,
                                 bool squareBottom, bool drawShadow);
  // The rounded field of the editable text fields: drawn directly when small
  // (under 10 high or 18 wide), else once into a stretch image that later
  // frames stretch (options as StretchImage::drawCGImageInFrame's flags).
  static void drawTimelineControl(QPainter& painter, const QRectF& r, const QRectF& subRect, uint32_t options);
  static void drawUnderline(QPainter& painter, const QRectF& r, const QRectF& dirty);
  // Edge bits: 1 left, 2 right, 4 bottom, 8 top (bottom and top by the
  // flipped flag); nothing for a rectangle of zero width.
  static void frameRect(QPainter& painter, const QRectF& r, uint32_t edges, bool flipped, double width,
                        const ColorRef& color);
  // Colours a field editor (a line edit or text edit) of a themed object: the
  // object has a "themeKey" property (or a cell that does).
  static void setupFieldEditorColors(const HudTheme& theme, QWidget* editor, QWidget* window, QObject* object);
};

// The application's gradient theme.
class ZeloHudTheme : public HudTheme {
 public:
  static std::shared_ptr<ZeloHudTheme> instance();
  ZeloHudTheme();
  std::string name() const override { return "ZeloHudTheme"; }

  // ---- Fields set at creation ----
  const std::string& cs() const { return cs_; }  // the generic RGB colour space
  const CGColorRef& textCol() const { return textCol_; }
  const CGColorRef& litCol() const { return litCol_; }
  const CGColorRef& drkCol() const { return drkCol_; }
  const CGColorRef& angCol() const { return angCol_; }
  const CGColorRef& bgCol() const { return bgCol_; }
  const CGColorRef& progCol() const { return progCol_; }
  const CGColorRef& playheadCol() const { return playheadCol_; }
  const TextAttributes& smallTextFont() const { return smallTextFont_; }
  const TextAttributes& mediumTextFont() const { return mediumTextFont_; }
  const TextAttributes& menuTextFont() const { return menuTextFont_; }
  const char* fontName() const { return "LucidaGrande"; }
  int mediumFontSize() const { return 12; }
  int smallFontSize() const { return 10; }

  // Colour texts by accessor name ("57", "61,1,0,255"). A colour is read
  // from it once, at the accessor's first request.
  std::map<std::string, std::string> userPrefsDict() const;
  void setUserPrefsDict(std::map<std::string, std::string> dict);
  // The colour of the key's text; none when missing or malformed.
  ColorRef getUserPref(const std::string& key) const;
  static std::map<std::string, std::string> defaultUserPrefsDict();

  // Shadows of the four flipped forms answer their flipped copy while on.
  // Process-wide, shared by both themes.
  static void setFlipShadow(bool on);
  static bool flipShadow();

  // ---- The vocabulary ----
  GradientRef defaultGradient() const override;
  ColorRef headerFillColor() const override;
  ShadowRef sliderTrackShadow() const override;
  ShadowRef darkerShadow() const override;
  ColorRef boxFillColor() const override;
  GradientRef controlGradient() const override;
  GradientRef darkControlGradient() const override;
  GradientRef blackControlGradient() const override;
  ColorRef scrollerStroke() const override;
  ColorRef strokeColor() const override;
  ColorRef disabledStrokeColor() const override;
  GradientRef scrollerKnobGradient() const override;
  GradientRef scrollerTrackGradient() const override;
  GradientRef scrollerArrowNormalGradient() const override;
  GradientRef scrollerArrowPushedGradient() const override;
  float scrollerAlphaValue() const override { return 1.0f; }
  ColorRef sliderTrackColor() const override;
  ColorRef disabledSliderTrackColor() const override;
  GradientRef knobColor() const override;
  GradientRef disabledKnobColor() const override;
  GradientRef tableHeaderCellNormalFill() const override;
  GradientRef highlightKnobColor() const override;
  GradientRef tableHeaderCellPushedFill() const override;
  GradientRef tableHeaderCellSelectedFill() const override;
  ColorRef textFillColor() const override;
  ColorRef selectionHighlightActiveColor() const override;
  ColorRef selectionHighlightInActiveColor() const override;
  ColorRef selectionTextActiveColor() const override;
  ColorRef selectionTextInActiveColor() const override;
  ColorRef textColor() const override;
  ColorRef placeholderTextColor() const override;
  ColorRef cellSelectedTextColor() const override;
  GradientRef progressTrackGradient() const override;
  ColorRef grayCellHighlightColor() const override;
  ColorRef cellHighlightColor() const override;
  ColorRef alternatingRowColor(int odd) const override;
  std::vector<ColorRef> cellAlternatingRowColors() const override;
  ColorRef emptyTableColor() const override;
  ColorRef rowOutlineColor() const override;
  ColorRef cellEditingFillColor() const override;
  ColorRef normalSolidFill() const override;
  ColorRef disabledNormalSolidFill() const override;
  ColorRef pushedSolidFill() const override;
  ColorRef highlightSolidFill() const override;
  ColorRef tableBackgroundColor() const override;
  ColorRef tableHeaderCellBorderColor() const override;
  GradientRef normalGradient() const override;
  GradientRef disabledNormalGradient() const override;
  GradientRef pushedGradient() const override;
  GradientRef highlightGradient() const override;
  GradientRef pressureGradient() const override;
  GradientRef normalComplexGradient() const override;
  GradientRef disabledNormalComplexGradient() const override;
  GradientRef pushedComplexGradient() const override;
  GradientRef highlightComplexGradient() const override;
  ColorRef darkStrokeColor() const override;
  ColorRef darkerStrokeColor() const override;
  ColorRef disabledTextColor() const override;
  ShadowRef dropShadow() const override;
  ShadowRef miniDropShadow() const override;
  ShadowRef focusRing() const override;
  float alphaValue() const override { return 1.0f; }
  float disabledAlphaValue() const override { return 0.2f; }

  // ---- Its own accessors ----
  ColorRef textColour() const { return textColor(); }
  ColorRef drkColour() const { return boxFillColor(); }
  ColorRef textBgColour() const;
  ColorRef textFieldColour() const;
  ColorRef bgColour() const;
  ColorRef redStateColour() const;
  ColorRef yellowStateColour() const;
  ColorRef greenStateColour() const;
  ColorRef blueStateColour() const;
  ColorRef brightGreenColour() const;
  ColorRef zeloPlayerPreviewColor() const;
  ColorRef zeloPlayerTakeColor() const;
  ColorRef zeloPlayerProgramColor() const { return cellHighlightColor(); }
  ShadowRef yellowFocusRing() const;
  ShadowRef greenTimingFocusRing() const;

 private:
  // A value built once, on first request.
  template <typename T>
  struct Once {
    std::once_flag flag;
    T value{};
    template <typename F>
    const T& get(F make) {
      std::call_once(flag, [&] { value = make(); });
      return value;
    }
  };
  // A colour read from the dictionary once, else the built-in value.
  ColorRef dictionaryColor(Once<ColorRef>& slot, const char* key, ColorRef (*fallback)(const ZeloHudTheme&)) const;
  // The shadow, or its flipped copy while the flip-shadow flag is on.
  struct FlippableShadow {
    Once<ShadowRef> normal, flipped;
  };
  ShadowRef flippable(FlippableShadow& slot, ShadowRef (*make)()) const;

  std::string cs_;
  CGColorRef textCol_, litCol_, drkCol_, angCol_, bgCol_, progCol_, playheadCol_;
  TextAttributes smallTextFont_, mediumTextFont_, menuTextFont_;
  mutable std::mutex dictMutex_;
  std::map<std::string, std::string> userPrefsDict_;

  mutable Once<ColorRef> scrollerStroke_, sliderTrackColor_, disabledSliderTrackColor_,
      selectionHighlightActiveColor_, selectionHighlightInActiveColor_, selectionTextActiveColor_,
      selectionTextInActiveColor_, placeholderTextColor_, cellHighlightColor_, cellSelectedTextColor_,
      cellEditingFillColor_;
  mutable Once<ColorRef> textBgColour_, textFieldColour_, bgColour_, rowOutlineColor_, emptyTableColor_,
      grayCellHighlightColor_, altRow0_, altRow1_, redState_, yellowState_, greenState_, blueState_, brightGreen_,
      preview_, take_;
  mutable Once<std::vector<ColorRef>> cellAlternatingRowColors_;
  mutable Once<GradientRef> defaultGradient_, controlGradient_, darkControlGradient_, blackControlGradient_,
      tableHeaderCellNormalFill_, tableHeaderCellSelectedFill_, normalGradient_, disabledNormalGradient_,
      pushedGradient_, pressureGradient_, highlightGradient_;
  mutable FlippableShadow sliderTrackShadow_, dropShadow_, miniDropShadow_, darkerShadow_;
  mutable Once<ShadowRef> focusRing_, yellowFocusRing_, greenTimingFocusRing_;
};

// The look of panels: ZeloHudTheme with its own scrollers.
class ZeloHudPanelTheme : public ZeloHudTheme {
 public:
  static std::shared_ptr<ZeloHudPanelTheme> instance();
  std::string name() const override { return "ZeloHudPanelTheme"; }
  ColorRef scrollerStroke() const override;
  GradientRef scrollerKnobGradient() const override;
  GradientRef scrollerTrackGradient() const override;
  GradientRef scrollerArrowNormalGradient() const override;
  GradientRef scrollerArrowPushedGradient() const override;
};

// The keyed theme registry. It starts with a base HudTheme under "flatTheme"
// and "gradientTheme"; every setTheme also makes its theme the default.
class HudThemeManager {
 public:
  static HudThemeManager& keyedManager();
  void setTheme(HudThemeRef theme, const std::string& key);
  // The theme under the key, else the one under "gradientTheme".
  HudThemeRef theme(const std::string& key) const;

 private:
  HudThemeManager();
  mutable std::mutex mutex_;
  std::map<std::string, HudThemeRef> themes_;
};

// The theme every object answers: the default theme once one is set, else
// the registry's "gradientTheme".
HudThemeRef theme();
// The same for an object that names its key: the default theme still wins.
HudThemeRef theme(const HudThemeKeyProtocol& object);

}  // namespace zelo
