// The theme registry, the application themes' accessors and the theme
// drawing helpers, drawn into pictures and read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QWidget>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/tests/FreshProcess.h"

namespace {

using namespace zelo;
using toolkit_test::RegisterScenario;
using toolkit_test::RunScenario;

// Carries a key for theme(...), so a lookup can be made for an object that asks for one theme by
// name.
struct Keyed : HudThemeKeyProtocol {
  explicit Keyed(std::string k) : key(std::move(k)) {}
  std::string themeKey() const override { return key; }
  std::string key;
};

// The order counts: the theme stored last becomes the default, so after this theme() gives
// ZeloHudTheme's shared instance.
void RegisterThemes() {
  auto& themes = HudThemeManager::keyedManager();
  themes.setTheme(ZeloHudPanelTheme::instance(), "flatTheme");
  themes.setTheme(ZeloHudTheme::instance(), "gradientTheme");
}

// Its first checks need a registry nobody has stored into, which RegisterThemes() in the drawing
// tests would spoil if it ran earlier in the same process.
const RegisterScenario kRegistry("theme-registry", [] {
  auto& m = HudThemeManager::keyedManager();
  // Nothing is stored yet, so both keys and theme() must give one and the same built-in object,
  // and not null.
  const HudThemeRef base = m.theme("gradientTheme");
  SCENARIO_CHECK(base && base == m.theme("flatTheme") && base->name() == "HudTheme");
  SCENARIO_CHECK(theme() == base);
  const HudThemeRef panel = ZeloHudPanelTheme::instance();
  const HudThemeRef zelo = ZeloHudTheme::instance();
  m.setTheme(panel, "flatTheme");
  SCENARIO_CHECK(theme() == panel);  // the theme stored last is the default
  m.setTheme(zelo, "gradientTheme");
  SCENARIO_CHECK(theme() == zelo);
  // The object asks for the flat theme and still gets the default, while the same key put to the
  // manager finds the panel theme.
  SCENARIO_CHECK(theme(Keyed("flatTheme")) == zelo);
  SCENARIO_CHECK(m.theme("flatTheme") == panel);
  SCENARIO_CHECK(m.theme("noSuchTheme") == zelo);
  return 0;
});

TEST(ThemeRegistry, TheLastRegisteredThemeAnswersEverywhere) {
  const auto r = RunScenario("theme-registry");
  EXPECT_EQ(r.status, 0) << r.output;
}

// Comparing two references tells whether they are one object, not whether the colours look alike.
// ZeloHudTheme hands out the same stroke object on both calls; the panel theme builds a new one
// per call.
TEST(ZeloHudTheme, OnceValuesAndPanelScrollers) {
  const auto zelo = ZeloHudTheme::instance();
  const auto panel = ZeloHudPanelTheme::instance();
  EXPECT_EQ(zelo->scrollerStroke(), zelo->scrollerStroke());
  EXPECT_NE(panel->scrollerStroke(), panel->scrollerStroke());
  EXPECT_DOUBLE_EQ(panel->scrollerStroke()->whiteComponent(), 57 / 255.0);
  EXPECT_EQ(zelo->knobColor(), zelo->controlGradient());
  EXPECT_NE(panel->scrollerKnobGradient(), panel->controlGradient());
  EXPECT_EQ(zelo->strokeColor(), Color::defaultTextColor());
  EXPECT_EQ(zelo->headerFillColor(), Color::headerFillColor());
  EXPECT_EQ(zelo->textCol()->space, kGenericRGBColorSpace);
  EXPECT_DOUBLE_EQ(zelo->litCol()->components[0], 217 / 255.0);
  ASSERT_TRUE(zelo->mediumTextFont().font);
  EXPECT_EQ(zelo->mediumTextFont().font->pointSize, 13);
}

// Entries are numbers from 0 to 255, divided by 255: one number makes a grey, four make red,
// green, blue and alpha. An entry that cannot be read this way gives way to the colour's built-in
// value.
TEST(ZeloHudTheme, DictionaryColoursAndTheirFallbacks) {
  {
    ZeloHudTheme t;  // the dictionary made at creation
    EXPECT_EQ(t.disabledSliderTrackColor()->alphaComponent(), 1.0);
    EXPECT_DOUBLE_EQ(t.disabledSliderTrackColor()->whiteComponent(), 40 / 255.0);
    EXPECT_DOUBLE_EQ(t.cellHighlightColor()->redComponent(), 61 / 255.0);
  }
  ZeloHudTheme t;
  // " 80 " is read despite its blanks, "1,2" has the wrong count and gives 38, "1,2,,4" counts the
  // gap as 0, "1,2,3," ends in nothing and gives 17, and 256 is out of range and gives 240.
  t.setUserPrefsDict({{"scrollerStroke", " 80 "},
                      {"sliderTrackColor", "1,2"},
                      {"cellHighlightColor", "1,2,,4"},
                      {"cellEditingFillColor", "1,2,3,"},
                      {"cellSelectedTextColor", "256"}});
  EXPECT_DOUBLE_EQ(t.scrollerStroke()->whiteComponent(), 80 / 255.0);
  EXPECT_DOUBLE_EQ(t.sliderTrackColor()->whiteComponent(), 38 / 255.0);
  const ColorRef h = t.cellHighlightColor();
  EXPECT_DOUBLE_EQ(h->redComponent(), 1 / 255.0);
  EXPECT_DOUBLE_EQ(h->greenComponent(), 2 / 255.0);
  EXPECT_EQ(h->blueComponent(), 0);
  EXPECT_DOUBLE_EQ(h->alphaComponent(), 4 / 255.0);
  EXPECT_DOUBLE_EQ(t.cellEditingFillColor()->whiteComponent(), 17 / 255.0);
  EXPECT_DOUBLE_EQ(t.cellSelectedTextColor()->whiteComponent(), 240 / 255.0);
  EXPECT_EQ(t.cellSelectedTextColor()->alphaComponent(), 1.0);
  // Fixed at the first request: a later dictionary reaches only colours not asked yet.
  t.setUserPrefsDict({{"scrollerStroke", "10"}, {"placeholderTextColor", "10"}});
  EXPECT_DOUBLE_EQ(t.scrollerStroke()->whiteComponent(), 80 / 255.0);
  EXPECT_DOUBLE_EQ(t.placeholderTextColor()->whiteComponent(), 10 / 255.0);
  ZeloHudTheme none;
  // With an empty dictionary these two colours come back null, so a caller has to be ready for
  // that.
  none.setUserPrefsDict({});
  EXPECT_EQ(none.cellHighlightColor(), nullptr);
  EXPECT_EQ(none.zeloPlayerProgramColor(), nullptr);
}

// The flag belongs to the class, not to one theme object. Left on, it would turn the shadows of
// themes used by later tests.
TEST(ZeloHudTheme, FlippedShadowsWhileTheFlagIsOn) {
  ZeloHudTheme t;
  const ShadowRef normal = t.dropShadow();
  EXPECT_EQ(normal->offsetX, 1.5);
  EXPECT_EQ(normal->offsetY, -1.5);
  ZeloHudTheme::setFlipShadow(true);
  const ShadowRef flipped = t.dropShadow();
  EXPECT_EQ(flipped->offsetY, 1.5);
  // The flipped shadow is kept beside the normal one: a second request gives the same object, and
  // with the flag off the first object returns.
  EXPECT_EQ(t.dropShadow(), flipped);
  EXPECT_EQ(t.sliderTrackShadow()->offsetY, 2);
  EXPECT_EQ(t.focusRing()->offsetY, 0);  // no flipped form
  ZeloHudTheme::setFlipShadow(false);
  EXPECT_EQ(t.dropShadow(), normal);
}

// ---- Drawing helpers ----

QColor Px(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// The tolerance covers the colour channels only; alpha must be exactly 255, so a partly covered
// pixel fails even if its grey is right.
void ExpectGrey(const QColor& c, int v, int tolerance, const char* what) {
  EXPECT_NEAR(c.red(), v, tolerance) << what;
  EXPECT_NEAR(c.green(), v, tolerance) << what;
  EXPECT_NEAR(c.blue(), v, tolerance) << what;
  EXPECT_EQ(c.alpha(), 255) << what;
}

TEST(ThemeDrawing, DefaultGradientBandFillAndFrame) {
  RegisterThemes();
  QImage low = MakeCanvas(40, 40);
  {
    QPainter p(&low);
    HudTheme::drawDefaultGradient(p, QRectF(0, 0, 40, 20), nullptr);
  }
  ExpectGrey(Px(low, 20, 10), 50, 2, "gradient");
  ExpectGrey(Px(low, 0, 10), 30, 1, "frame");
  EXPECT_EQ(Px(low, 20, 30).alpha(), 0) << "no fill below a band 20 high";

  QImage tall = MakeCanvas(40, 40);
  {
    QPainter p(&tall);
    // Twice as high as before: row 30, clear in the first picture, now lies below the gradient
    // band and holds the header fill.
    HudTheme::drawDefaultGradient(p, QRectF(0, 0, 40, 40), nullptr);
  }
  ExpectGrey(Px(tall, 20, 30), 43, 1, "header fill");
  ExpectGrey(Px(tall, 39, 30), 30, 1, "frame");
}

// The mask picks the edges: 15 is all four, 4 the bottom one. With the flipped flag y grows
// downwards, so the bottom is row 19; without it, row 0.
TEST(ThemeDrawing, FrameRectEdges) {
  const ColorRef red = Color::colorWithCalibratedRed(1, 0, 0, 1);
  auto draw = [&](QRectF r, uint32_t mask, bool flipped) {
    QImage img = MakeCanvas(20, 20);
    QPainter p(&img);
    HudTheme::frameRect(p, r, mask, flipped, 2, red);
    return img;
  };
  const QImage all = draw({0, 0, 20, 20}, 15, true);
  for (auto [x, y] : {std::pair{0, 10}, {1, 10}, {19, 10}, {10, 0}, {10, 19}})
    EXPECT_EQ(Px(all, x, y), QColor(Qt::red)) << x << "," << y;
  EXPECT_EQ(Px(all, 10, 10).alpha(), 0);
  // The frame is 2 thick, so columns 0 and 1 are red and column 2 is already clear.
  EXPECT_EQ(Px(all, 2, 10).alpha(), 0);
  const QImage bottomFlipped = draw({0, 0, 20, 20}, 4, true);
  EXPECT_EQ(Px(bottomFlipped, 10, 19), QColor(Qt::red));
  EXPECT_EQ(Px(bottomFlipped, 10, 0).alpha(), 0);
  const QImage bottomUnflipped = draw({0, 0, 20, 20}, 4, false);
  EXPECT_EQ(Px(bottomUnflipped, 10, 0), QColor(Qt::red));
  // A rectangle without width draws nothing, not even the two edges that would be 10 long.
  const QImage none = draw({5, 5, 0, 10}, 15, true);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Px(none, x, y).alpha(), 0);
}

// A theme whose control colours are told apart at a glance.
struct MarkedTheme : HudTheme {
  ColorRef c(double r, double g, double b) const { return Color::colorWithCalibratedRed(r, g, b, 1); }
  GradientRef controlGradient() const override { return Gradient::withColor(c(1, 0, 0)); }
  GradientRef disabledNormalGradient() const override { return Gradient::withColor(c(0, 1, 0)); }
  ColorRef darkStrokeColor() const override { return c(0, 0, 0); }
  ColorRef disabledStrokeColor() const override { return c(0, 0, 1); }
  ShadowRef dropShadow() const override { return nullptr; }
};

TEST(ThemeDrawing, ADisabledControlTakesTheDisabledGradientAndStroke) {
  MarkedTheme t;
  QPainterPath path;
  // A line one wide centred on 4.5 covers the column from 4 to 5 completely, so pixel 4 shows the
  // stroke colour unmixed.
  path.addRect(QRectF(4.5, 4.5, 30, 12));
  for (bool enabled : {true, false}) {
    QImage img = MakeCanvas(40, 24);
    QPainter p(&img);
    HudTheme::drawControl(p, {enabled, 0}, path, t);
    p.end();
    EXPECT_EQ(Px(img, 20, 10), enabled ? QColor(Qt::red) : QColor(Qt::green)) << enabled;
    EXPECT_EQ(Px(img, 4, 10), enabled ? QColor(Qt::black) : QColor(Qt::blue)) << enabled;
  }
}

// The calls depend on their order: the large field leaves behind the cached picture that the last,
// small one draws from.
TEST(ThemeDrawing, TimelineFieldSmallDirectLargeStretched) {
  RegisterThemes();
  QImage img = MakeCanvas(200, 80);
  QPainter p(&img);
  // 9 high: drawn directly, at x 0.5 of the painter, whatever the sub-rectangle's x.
  HudTheme::drawTimelineControl(p, QRectF(50, 5, 40, 9), QRectF(50, 5, 40, 9), 0);
  EXPECT_GT(Px(img, 0, 9).alpha(), 0);
  ExpectGrey(Px(img, 20, 9), 59, 2, "field fill");
  // Inside the requested rectangle (x 50 to 90) yet clear, because the 40 wide field went to 0.5
  // to 40.5.
  EXPECT_EQ(Px(img, 60, 9).alpha(), 0);
  // The first large field makes the cached picture; later ones stretch it.
  HudTheme::drawTimelineControl(p, QRectF(0, 30, 120, 16), QRectF(0, 30, 120, 16), 0);
  ExpectGrey(Px(img, 100, 38), 59, 2, "stretched fill");
  // Small with options and a cached picture: the picture's left end, at r.x.
  HudTheme::drawTimelineControl(p, QRectF(150, 60, 10, 9), QRectF(150, 60, 10, 9), 2);
  EXPECT_GT(Px(img, 153, 64).alpha(), 0);
  EXPECT_EQ(Px(img, 1, 64).alpha(), 0);
}

// A line edit gets margin and colours when its object has a themeKey property, and the margin
// alone when it has none. A slider stays as it was even for a themed object.
TEST(ThemeDrawing, FieldEditorColoursForThemedObjects) {
  RegisterThemes();
  const auto t = ZeloHudTheme::instance();
  QWidget window;
  QLineEdit edit(&window);
  QObject themed;
  themed.setProperty("themeKey", "gradientTheme");
  HudTheme::setupFieldEditorColors(*t, &edit, &window, &themed);
  EXPECT_EQ(edit.textMargins().left(), 2);
  EXPECT_EQ(edit.palette().color(QPalette::Inactive, QPalette::Base), ToQColor(t->cellEditingFillColor()));
  EXPECT_EQ(edit.palette().color(QPalette::Inactive, QPalette::Text), ToQColor(t->textColor()));
  EXPECT_EQ(edit.palette().color(QPalette::Inactive, QPalette::Highlight),
            ToQColor(t->selectionHighlightInActiveColor()));
  EXPECT_TRUE(edit.autoFillBackground());

  QLineEdit plain(&window);
  const QColor base = plain.palette().color(QPalette::Base);
  QObject unthemed;
  HudTheme::setupFieldEditorColors(*t, &plain, &window, &unthemed);
  EXPECT_EQ(plain.textMargins().left(), 2);
  EXPECT_EQ(plain.palette().color(QPalette::Base), base);
  QSlider slider(&window);
  const QPalette before = slider.palette();
  HudTheme::setupFieldEditorColors(*t, &slider, &window, &themed);
  EXPECT_EQ(slider.palette(), before);
}

}  // namespace
