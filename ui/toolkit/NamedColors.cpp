// The named colours of the interface and the palette records. Every colour
// is built on its first request and the same object is returned afterwards;
// the contrast whites therefore follow the contrast settings read at the
// first contrast request of the process.
#include <mutex>

#include "ui/toolkit/Color.h"

namespace zelo {

namespace {

// Levels are given from 0 to 1. The callers divide by 255.0 because 59 / 255 in integers would be
// 0.
ColorRef ContrastWhite(double white, double alpha = 1) { return Color::colorWithContrastWhite(white, alpha); }

// The platform colour of a generic-RGB CG colour.
ColorRef CGRgb(double r, double g, double b) {
  return Color::colorWithCGColor(CGColorCreateGenericRGB(r, g, b, 1));
}

ColorRef Calibrated(double r, double g, double b, double a = 1) { return Color::colorWithCalibratedRed(r, g, b, a); }

// Components are 16-bit, with 0xFFFF as full: 0x9999 is 39321, or 0.6 of 65535.
ColorRef Rgb16(uint16_t r, uint16_t g, uint16_t b) { return Color::colorWithRGBColor({r, g, b}); }

}  // namespace

// Each entry becomes a static member function holding a function-local static, which C++
// initialises once even when threads race. The expression is evaluated inside the member, so it
// can call other named colours without the Color:: prefix. Such a call builds the other colour
// first, so entries must not refer to each other in a circle.
#define ZELO_NAMED_COLOR(name, expr) \
  const ColorRef& Color::name() {    \
    static const ColorRef c = expr;  \
    return c;                        \
  }

// Entries with equal numbers, such as tempHideColor and soloColor, are built separately, so
// changing one leaves the other. Entries that name another colour, such as
// defaultWindowBackgroundColor, take over what that one holds at their first request.
ZELO_NAMED_COLOR(textFillColor, ContrastWhite(59 / 255.0))
ZELO_NAMED_COLOR(boxFillColor, ContrastWhite(50 / 255.0))
ZELO_NAMED_COLOR(normalSolidFill, ContrastWhite(52 / 255.0))
ZELO_NAMED_COLOR(headerFillColor, ContrastWhite(43 / 255.0))
ZELO_NAMED_COLOR(defaultWindowBackgroundColor, headerFillColor())
ZELO_NAMED_COLOR(timelineCursFillColor, ContrastWhite(0.1, 0.7))
ZELO_NAMED_COLOR(floatingWindowColor, ContrastWhite(14 / 255.0))
ZELO_NAMED_COLOR(darkStrokeColor, ContrastWhite(30 / 255.0))
ZELO_NAMED_COLOR(darkerStrokeColor, ContrastWhite(20 / 255.0))
ZELO_NAMED_COLOR(dimTextColor, colorWithCalibratedWhite(154 / 255.0, 1))
ZELO_NAMED_COLOR(veryDimTextColor, colorWithCalibratedWhite(114 / 255.0, 1))
ZELO_NAMED_COLOR(tempHideColor, CGRgb(0.94, 0.9, 0.18))
ZELO_NAMED_COLOR(soloColor, CGRgb(0.94, 0.9, 0.18))
ZELO_NAMED_COLOR(presetColor, CGRgb(37 / 255.0, 41 / 255.0, 70 / 255.0))
ZELO_NAMED_COLOR(overrideColor, Calibrated(0.65, 0, 1))
ZELO_NAMED_COLOR(defaultTextColor, ContrastWhite(217 / 255.0))
ZELO_NAMED_COLOR(toolTipColor, Calibrated(254 / 255.0, 254 / 255.0, 150 / 255.0))
ZELO_NAMED_COLOR(blueValChangedColor, Rgb16(0, 0x9999, 0xFFFF))
ZELO_NAMED_COLOR(greenIntensityDownColor, Rgb16(0, 0xBFFF, 0))
ZELO_NAMED_COLOR(purpleValTrackedColor, Rgb16(0xFFFF, 0, 0xFFFF))
ZELO_NAMED_COLOR(submasterTextColor, Calibrated(0.8, 0.8, 0.8))
ZELO_NAMED_COLOR(manualControlTextColor, yellowColor())
ZELO_NAMED_COLOR(brownOtherConsoleColor, Calibrated(0.5, 0.4, 0.3))
ZELO_NAMED_COLOR(brownPassthroughArtnetAllColor, Calibrated(0.5, 0.4, 0.3))
ZELO_NAMED_COLOR(brownPassthroughArtnetAnyColor,
                 brownOtherConsoleColor()->blendedColorWithFraction(0.4, defaultTextColor()))
ZELO_NAMED_COLOR(darkBlueIndependentColor, Rgb16(0, 0, 0x7777))
ZELO_NAMED_COLOR(darkBlueSearchColor, Rgb16(0, 0, 0x2710))
ZELO_NAMED_COLOR(darkBlueSearchSelColor, Rgb16(0, 0, 0x4E20))
ZELO_NAMED_COLOR(corvelHighlight, CGRgb(1.0, 37333 / 65535.0, 828 / 65535.0))
ZELO_NAMED_COLOR(corvelDimHighlight, Calibrated(1.0, 0.79, 0.49))
ZELO_NAMED_COLOR(corvelStatusHighlight, Calibrated(0.6, 0, 0.6))
ZELO_NAMED_COLOR(corvelConflict, Calibrated(1, 0, 0))
ZELO_NAMED_COLOR(grabHighlight, Calibrated(0.024, 0.271, 0.071))

#undef ZELO_NAMED_COLOR

// ---- Palette ----

namespace {

// These records are writable, because the accessors below hand out pointers to them. The colour
// objects copy the components when they are built and do not follow later writes.
PaletteRGBA gDarkGray{57 / 255.f, 57 / 255.f, 57 / 255.f, 1.0f};
PaletteRGBA gSelectionRed{128 / 255.f, 2 / 255.f, 6 / 255.f, 1.0f};
PaletteRGBA gShade{0.1f, 0.1f, 0.1f, 0.2f};
PaletteRGBA gLightGray{189 / 255.f, 189 / 255.f, 189 / 255.f, 1.0f};
PaletteRGBA gMidGray{104 / 255.f, 104 / 255.f, 104 / 255.f, 1.0f};
// Uses the same components as corvelHighlight, about 1.0, 0.57 and 0.013, but as a separate copy:
// a change here does not reach that colour.
PaletteRGBA gTimelineSelection{1.0f, 37333 / 65535.f, 828 / 65535.f, 1.0f};

// The mutex guards both colours, which, unlike the named ones, can be replaced while the program
// runs.
struct TimelineColors {
  std::mutex mutex;
  ColorRef selection, overlay;
};

// Built on first use, so it is ready even when another file's static initialiser asks for a
// colour.
TimelineColors& Timeline() {
  static TimelineColors colors;
  return colors;
}

// The caller must hold the mutex. Both colours are built together so that they come from the same
// state of the record.
void BuildTimelineColors(TimelineColors& t) {
  const PaletteRGBA& c = gTimelineSelection;
  t.selection = Color::colorWithCalibratedRed(c.red, c.green, c.blue, 1.0);
  // The overlay has the selection's colour at a fixed alpha of 0.4; the alpha in the record is
  // used for neither.
  t.overlay = Color::colorWithCalibratedRed(c.red, c.green, c.blue, 0.4);
}

}  // namespace

PaletteRGBA* PaletteDarkGrayRGBA() { return &gDarkGray; }
PaletteRGBA* PaletteSelectionRedRGBA() { return &gSelectionRed; }
PaletteRGBA* PaletteShadeRGBA() { return &gShade; }
PaletteRGBA* PaletteLightGrayRGBA() { return &gLightGray; }
PaletteRGBA* PaletteMidGrayRGBA() { return &gMidGray; }
// After a write through this pointer, call recomputeTimelineSelectionColor; once the two colours
// are built, nothing else refreshes them.
PaletteRGBA* TimelineSelectionRGBA() { return &gTimelineSelection; }

ColorRef PaletteColorFromRGBA(const PaletteRGBA& rgba) {
  return Color::colorWithCGColor(CGColorCreateGenericRGB(rgba.red, rgba.green, rgba.blue, rgba.alpha));
}

// The record is read at the first request only. A write to it before then shows in the colour, a
// later one does not; the four accessors below work the same way.
const ColorRef& PaletteDarkGrayColor() {
  static const ColorRef c = PaletteColorFromRGBA(gDarkGray);
  return c;
}
const ColorRef& PaletteSelectionRedColor() {
  static const ColorRef c = PaletteColorFromRGBA(gSelectionRed);
  return c;
}
const ColorRef& PaletteShadeColor() {
  static const ColorRef c = PaletteColorFromRGBA(gShade);
  return c;
}
const ColorRef& PaletteLightGrayColor() {
  static const ColorRef c = PaletteColorFromRGBA(gLightGray);
  return c;
}
const ColorRef& PaletteMidGrayColor() {
  static const ColorRef c = PaletteColorFromRGBA(gMidGray);
  return c;
}

// Blended once from two colours that are themselves fixed at their first request, so it does not
// follow the timeline selection.
const ColorRef& TableSelectionHighlightColor() {
  static const ColorRef c = PaletteSelectionRedColor()->blendedColorWithFraction(0.35, Color::corvelHighlight());
  return c;
}

// Returns by value: the copy is made while the lock is held, so a recompute on another thread
// cannot replace the member during the read.
ColorRef Color::timelineSelectionColor() {
  TimelineColors& t = Timeline();
  std::lock_guard lock(t.mutex);
  if (!t.selection) BuildTimelineColors(t);
  return t.selection;
}

// Whichever of the two getters runs first builds both colours.
ColorRef Color::timelineSelectionOverlayColor() {
  TimelineColors& t = Timeline();
  std::lock_guard lock(t.mutex);
  if (!t.overlay) BuildTimelineColors(t);
  return t.overlay;
}

// Colours handed out earlier keep their old value, so callers must fetch them again.
void Color::recomputeTimelineSelectionColor() {
  TimelineColors& t = Timeline();
  std::lock_guard lock(t.mutex);
  BuildTimelineColors(t);
}

}  // namespace zelo
