// Styled text: the colouring conveniences, whole-range setters, the
// condensing formulas and their Qt measurements, and the font fallback.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <filesystem>

#include "core/NameTrimmer.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/TextDrawing.h"

namespace {

using namespace zelo;

// Checks styled strings at two levels: the string object with its runs of attributes, and the
// functions that fit such a string or a font into a given width. The condensing arithmetic is
// first tested on bare numbers, then through real Qt measurements, where each room is a fraction
// of the text's own measured width, so the expectations do not depend on exact glyph sizes.
// Several checks compare pointers, because callers can rely on getting the same object back when
// nothing had to change.
TEST(AttributedString, RedStringCopiesImmutableAndChangesMutableInPlace) {
  TextAttributes bold;
  bold.font = SystemFontOfSize(20);
  const AttributedStringRef fixed = std::make_shared<AttributedString>("Cue 1", bold);
  const MutableAttributedStringRef red = AttributedString::redString(fixed);
  EXPECT_NE(red.get(), fixed.get());
  EXPECT_EQ(fixed->color(), nullptr);
  EXPECT_EQ(red->color(), Color::redColor());
  EXPECT_EQ(red->font(), SystemFontOfSize(20));  // other attributes kept

  // A mutable string is coloured where it stands and handed back, so whoever else holds it sees
  // the red too.
  const MutableAttributedStringRef changing = std::make_shared<MutableAttributedString>("Cue 2");
  EXPECT_EQ(AttributedString::redString(changing), changing);
  EXPECT_EQ(changing->color(), Color::redColor());
  EXPECT_EQ(AttributedString::redString("plain")->string(), "plain");

  const auto title = AttributedString::attrStringWithColor("Go", Color::yellowColor());
  EXPECT_EQ(title->color(), Color::yellowColor());
  EXPECT_EQ(title->font(), AttributedString::titleFont());
  EXPECT_EQ(title->attributesAt(0).paragraph->lineBreakMode, kLineBreakByTruncatingMiddle);
  const auto onBlack = AttributedString::whiteOnBlackString("x");
  EXPECT_EQ(onBlack->attributesAt(0).background, Color::blackColor());
  EXPECT_EQ(onBlack->color(), Color::whiteColor());
}

TEST(AttributedString, WholeRangeSetters) {
  MutableAttributedString s("Layer 1");
  s.append(" master", TextAttributes{});
  // Sizes are cut to whole points, so 12.7 gives 12 and 99.9 gives 99. 0, 100 and NaN leave no
  // font at all. The cases run on one string in this order: the 0 follows a set font, which shows
  // that the old font is removed and not kept.
  const struct {
    double size;
    std::optional<FontSpec> font;
  } sizes[] = {{12.7, SystemFontOfSize(12)}, {0, std::nullopt}, {100, std::nullopt}, {1, SystemFontOfSize(1)},
               {99.9, SystemFontOfSize(99)}, {NAN, std::nullopt}};
  for (const auto& c : sizes) {
    s.setFontSize(c.size);
    // The setter has to cover the whole text, so each run is looked at and not just the first.
    for (const auto& run : s.runs()) EXPECT_EQ(run.attributes.font, c.font) << c.size;
  }
  // The second setter must not reach into the first string: paragraph settings shared between
  // strings would turn a's clipping into b's tail truncation.
  MutableAttributedString a("a"), b("b");
  a.setLineBreakMode(kLineBreakByClipping);
  b.setLineBreakMode(kLineBreakByTruncatingTail);
  EXPECT_EQ(a.attributesAt(0).paragraph->lineBreakMode, kLineBreakByClipping);
  EXPECT_EQ(b.attributesAt(0).paragraph->lineBreakMode, kLineBreakByTruncatingTail);
  // An empty string has no run to read from, so the getters must answer none here.
  const AttributedString empty;
  EXPECT_FALSE(empty.font());
  EXPECT_EQ(empty.color(), nullptr);
}

TEST(AttributedString, ShrinkFormulas) {
  // The expansion is room divided by own width, less 1.08: 0.91 gives -0.17. At height 17 it stops
  // at -0.2, so 0.7 does not reach -0.38, while height 30 lets it through. From 1.08 upwards there
  // is nothing to condense and the answer is none.
  const struct {
    double r, height;
    std::optional<double> shrink;
  } shrink[] = {{0.91, 17, -0.17}, {0.7, 17, -0.2}, {0.7, 30, -0.38}, {1.08, 17, std::nullopt}, {2, 30, std::nullopt}};
  for (const auto& c : shrink) {
    const auto e = ShrinkExpansion(c.r * 100, {100, c.height});
    ASSERT_EQ(e.has_value(), c.shrink.has_value()) << c.r;
    if (e) {
      EXPECT_NEAR(*e, *c.shrink, 1e-9) << c.r << " " << c.height;
    }
  }
  // Room equal to the width still condenses slightly, 1 - 1.08 = -0.08, and keeps the text whole.
  // At 0.6 of the width condensing is not enough and the plan asks for trimming to 0.7 of the
  // text.
  const ShrinkAndTrimPlan untrimmed = PlanShrinkAndTrim(100, {100, 17});
  EXPECT_FALSE(untrimmed.trim);
  EXPECT_NEAR(untrimmed.expansion, -0.08, 1e-9);
  const ShrinkAndTrimPlan trimmed = PlanShrinkAndTrim(60, {100, 17});
  EXPECT_TRUE(trimmed.trim);
  EXPECT_DOUBLE_EQ(trimmed.keepFraction, 0.7);
  EXPECT_NEAR(PlanShrinkAndTrim(83, {100, 17}).expansion, -0.22, 1e-9);  // -0.25 lifted to the limit
  EXPECT_FALSE(PlanShrinkAndTrim(83, {100, 17}).trim);
  // After trimming, the expansion is worked out again from the new width: 60 / 55 - 1.08 is about
  // 0.011. A width of 70 would need -0.223, beyond the limit, so the passed -0.22 stands. Width 0
  // also returns it, without a division.
  EXPECT_NEAR(ExpansionAfterTrim(60, 55, -0.22), 60 / 55.0 - 1.08, 1e-9);
  EXPECT_EQ(ExpansionAfterTrim(60, 70, -0.22), -0.22);
  EXPECT_EQ(ExpansionAfterTrim(60, 0, -0.22), -0.22);
  EXPECT_FALSE(ShrinkExpansion(50, {0, 17}));
}

TEST(TextDrawing, MeasuredShrinkAndTrim) {
  const AttributedStringRef text = AttributedString::attrStringWithColor("Output master twelve", Color::whiteColor());
  const Size2D own = SizeOfText(*text);
  // The rooms below are fractions of this width, so a zero would make them meaningless.
  ASSERT_GT(own.width, 0);
  // Fits: the same object.
  EXPECT_EQ(ShrinkToWidth(text, own.width * 2, {0, 17}), text);
  // The same 0.91 as in the formula test, now from measured widths, hence the wider tolerance.
  const AttributedStringRef condensed = ShrinkToWidth(text, own.width * 0.91, {0, 17});
  ASSERT_NE(condensed, text);
  EXPECT_NEAR(*condensed->attributesAt(0).expansion, -0.17, 1e-6);
  EXPECT_EQ(condensed->string(), text->string());
  const AttributedStringRef cut = ShrinkAndTrimToWidth(text, own.width * 0.6, {0, 17});
  // 70 % of the 20 characters go to the name trimmer, which shortens what its rules allow.
  EXPECT_EQ(cut->string(), TrimToLength(text->string(), 14));
  EXPECT_LT(cut->string().size(), text->string().size());
  EXPECT_LT(SizeOfText(*AttributedString::attrStringWithAttributes(cut->string(), text->attributesAt(0))).width,
            own.width);
  EXPECT_GE(*cut->attributesAt(0).expansion, -0.22);
  // At exactly its own width the text is condensed by 0.08 but not cut, so the strings are
  // compared and not the objects.
  EXPECT_EQ(ShrinkAndTrimToWidth(text, own.width, {0, 17})->string(), text->string());
}

// A text too wide for its room is condensed before it is made smaller, so a
// label a little too long keeps its height; a far longer one is made
// smaller too; every fitted text fits.
TEST(TextDrawing, FittedFontsCondenseBeforeTheyShrink) {
  const QFont font = ToQFont(SystemFontOfSize(12));
  const QString text = "Masking Mode";
  const double own = QFontMetricsF(font).horizontalAdvance(text);
  EXPECT_EQ(FitFontToWidth(font, text, own + 1), font);
  // At 0.85 of the width the horizontal stretch alone makes up the difference; 100 is Qt's
  // unstretched value.
  const QFont slightly = FitFontToWidth(font, text, own * 0.85);
  EXPECT_EQ(slightly.pointSizeF(), font.pointSizeF()) << "the height stays";
  EXPECT_LT(slightly.stretch(), 100);
  EXPECT_LE(QFontMetricsF(slightly).horizontalAdvance(text), own * 0.85);
  const QFont far = FitFontToWidth(font, text, own * 0.5);
  EXPECT_LT(far.pointSizeF(), font.pointSizeF());
  EXPECT_LE(QFontMetricsF(far).horizontalAdvance(text), own * 0.5);
}

TEST(TextDrawing, HeightsAndTheFontFallback) {
  TextAttributes a;
  a.font = SystemFontOfSize(13);
  const double one = HeightForWidth("Cue", a, 500);
  EXPECT_GT(one, 10);
  EXPECT_LT(one, 25);
  // At 40 points wide the text must wrap to more than two lines, which shows that the width takes
  // part in the height.
  EXPECT_GT(HeightForWidth("Cue list one two three four five six seven", a, 40), one * 2);
  // QFontInfo reports the font Qt really found, where QFont would only repeat the requested name.
  // The check needs DejaVu Sans on the machine.
  EXPECT_EQ(QFontInfo(ToQFont(SystemFontOfSize(13))).family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(ToQFont(FontSpec{"LucidaGrande", 9})).family(), "DejaVu Sans");
}

TEST(AttributedString, PathNotFoundShowsTheMissingRest) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "Media");
  const std::string existing = (dir / "Media").string();
  const auto whole = AttributedString::redPathNotFoundString(existing, Color::whiteColor());
  EXPECT_EQ(whole->string(), existing);
  EXPECT_EQ(whole->runs().size(), 1u);
  EXPECT_EQ(whole->color(), Color::whiteColor());
  // Only the beginning of this path exists, so the text splits into two runs: the existing part in
  // the given colour, here none, and the missing rest in its own colour.
  const std::string missing = existing + "/Folder 3/clip.mov";
  const auto part = AttributedString::redPathNotFoundString(missing, nullptr);
  EXPECT_EQ(part->string(), missing);
  ASSERT_EQ(part->runs().size(), 2u);
  EXPECT_EQ(part->color(), nullptr);
  EXPECT_EQ(part->runs()[1].attributes.foreground, AttributedString::missingPathColor());
  EXPECT_EQ(part->string().substr(part->runs()[1].start), missing.substr(part->runs()[1].start));
  // Searching with find leaves open whether the separating slash belongs to the coloured run.
  EXPECT_NE(part->string().substr(part->runs()[1].start).find("Folder 3/clip.mov"), std::string::npos);
}

}  // namespace
