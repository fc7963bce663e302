/*
 * Holds a text together with consecutive runs of attributes and restyles it by merging into, or
 * overwriting, the attributes of its runs. The colour conveniences first obtain a mutable text, by
 * creating, copying or reusing one, and then merge shared attribute sets into it; the title
 * functions add font, truncation and colour on top. The runs must follow the text in order without
 * gaps, and there is at least one even for an empty text, which lookups and setString rely on. The
 * last functions are plain arithmetic: a plan is made from the measured size, and after a trim the
 * expansion is worked out again.
 */
#include "ui/toolkit/AttributedString.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/StringPaths.h"

namespace zelo {

FontSpec SystemFontOfSize(double size) { return {kSystemFontFamily, size}; }
FontSpec BoldSystemFontOfSize(double size) { return {kSystemFontFamily, size, true}; }
FontSpec LabelFontOfSize(double size) { return {kSystemFontFamily, size}; }
FontSpec MenuFontOfSize(double size) { return {kSystemFontFamily, size}; }

ParagraphStyleRef ParagraphStyleWithLineBreakMode(int mode) {
  static std::mutex mutex;
  static std::map<int, ParagraphStyleRef> styles;
  // The lock covers both the lookup and the creation, so two threads asking for the same mode get
  // the same style object.
  std::lock_guard lock(mutex);
  ParagraphStyleRef& style = styles[mode];
  if (!style) style = std::make_shared<const ParagraphStyle>(ParagraphStyle{mode});
  return style;
}

// An unset field in over leaves the present value alone, so merging can add or replace an
// attribute but not remove one. An expansion of 0 counts as set, because the test is for presence
// and not for the value.
void TextAttributes::merge(const TextAttributes& over) {
  if (over.foreground) foreground = over.foreground;
  if (over.background) background = over.background;
  if (over.font) font = over.font;
  if (over.paragraph) paragraph = over.paragraph;
  if (over.expansion) expansion = over.expansion;
  if (over.shadow) shadow = over.shadow;
}

// ---- AttributedString ----

AttributedString::AttributedString(std::string text, const TextAttributes& attributes) : text_(std::move(text)) {
  // An empty text still gets a run, of length 0, so that the first and last run can be read
  // without a check.
  runs_.push_back({0, text_.size(), attributes});
}

const TextAttributes& AttributedString::attributesAt(size_t offset) const {
  // Runs are in order, so the first one ending past the offset holds it. With runs of 3 and 2
  // bytes, offset 2 is in the first and offset 3 in the second; offset 5 or more falls through to
  // the last run.
  for (const Run& run : runs_)
    if (offset < run.start + run.length) return run.attributes;
  return runs_.back().attributes;
}

std::optional<FontSpec> AttributedString::font() const {
  if (text_.empty()) return std::nullopt;
  return attributesAt(0).font;
}

ColorRef AttributedString::color() const {
  if (text_.empty()) return nullptr;
  return attributesAt(0).foreground;
}

MutableAttributedStringRef AttributedString::mutableCopy() const {
  auto copy = std::make_shared<MutableAttributedString>();
  // The run list is duplicated, so restyling the copy leaves this text alone; colours, paragraph
  // styles and shadows are still shared through their pointers.
  copy->text_ = text_;
  copy->runs_ = runs_;
  return copy;
}

const TextAttributes& AttributedString::redAttr() {
  static const TextAttributes a = [] {
    TextAttributes t;
    t.foreground = Color::redColor();
    return t;
  }();
  return a;
}

const TextAttributes& AttributedString::whiteAttr() {
  static const TextAttributes a = [] {
    TextAttributes t;
    t.foreground = Color::whiteColor();
    return t;
  }();
  return a;
}

const TextAttributes& AttributedString::blackBackgroundAttr() {
  static const TextAttributes a = [] {
    TextAttributes t;
    t.background = Color::blackColor();
    return t;
  }();
  return a;
}

const FontSpec& AttributedString::titleFont() {
  static const FontSpec f = SystemFontOfSize(kSystemFontSize);
  return f;
}

const ParagraphStyleRef& AttributedString::middleTruncation() {
  static const ParagraphStyleRef p = ParagraphStyleWithLineBreakMode(kLineBreakByTruncatingMiddle);
  return p;
}

const ColorRef& AttributedString::missingPathColor() {
  static const ColorRef c = Color::colorWithCalibratedRed(0.8, 0.25, 0.25, 1);
  return c;
}

const ColorRef& AttributedString::embossColor() {
  static const ColorRef c = Color::colorWithCalibratedWhite(25 / 255.0, 0.8);
  return c;
}

const ColorRef& AttributedString::engraveColor() {
  static const ColorRef c = Color::colorWithCalibratedWhite(0, 0.8);
  return c;
}

namespace {

// A null text passes through as null, so the conveniences taking a text pointer return null for
// null.
MutableAttributedStringRef WithAttributes(const MutableAttributedStringRef& s, const TextAttributes& a) {
  if (s) s->addAttributes(a);
  return s;
}

MutableAttributedStringRef NewText(std::string_view text) {
  return std::make_shared<MutableAttributedString>(std::string(text));
}

MutableAttributedStringRef Copy(const AttributedStringRef& text) { return text ? text->mutableCopy() : nullptr; }

}  // namespace

MutableAttributedStringRef AttributedString::redString(std::string_view text) {
  return WithAttributes(NewText(text), redAttr());
}
MutableAttributedStringRef AttributedString::redString(const AttributedStringRef& text) {
  return WithAttributes(Copy(text), redAttr());
}
MutableAttributedStringRef AttributedString::redString(const MutableAttributedStringRef& text) {
  // No copy here: the caller's own object turns red, and the returned pointer is the same one.
  return WithAttributes(text, redAttr());
}
MutableAttributedStringRef AttributedString::whiteString(std::string_view text) {
  return WithAttributes(NewText(text), whiteAttr());
}
MutableAttributedStringRef AttributedString::whiteString(const AttributedStringRef& text) {
  return WithAttributes(Copy(text), whiteAttr());
}
MutableAttributedStringRef AttributedString::whiteString(const MutableAttributedStringRef& text) {
  return WithAttributes(text, whiteAttr());
}
MutableAttributedStringRef AttributedString::whiteOnBlackString(std::string_view text) {
  return WithAttributes(whiteString(text), blackBackgroundAttr());
}
MutableAttributedStringRef AttributedString::whiteOnBlackString(const AttributedStringRef& text) {
  // whiteString has already made a copy, so adding the background in place does not touch the
  // caller's text.
  return WithAttributes(whiteString(text), blackBackgroundAttr());
}

namespace {

// Merges the title look over every run. A null colour is skipped by the merge, so the text keeps
// the colour it had, which is white for the callers below because they apply white first.
MutableAttributedStringRef TitleStyle(const MutableAttributedStringRef& s, const ColorRef& color) {
  if (!s) return s;
  TextAttributes a;
  a.font = AttributedString::titleFont();
  a.paragraph = AttributedString::middleTruncation();
  a.foreground = color;
  s->addAttributes(a);
  return s;
}

}  // namespace

MutableAttributedStringRef AttributedString::attrStringWithColor(std::string_view text, const ColorRef& color) {
  return TitleStyle(whiteString(text), color);
}

MutableAttributedStringRef AttributedString::attrStringWithColor(std::string_view text, const ColorRef& color,
                                                                 double fontSize) {
  auto s = attrStringWithColor(text, color);
  // Has to follow the title style, which would otherwise put the regular size back. A size outside
  // the accepted range leaves the title without a font.
  s->setFontSize(fontSize);
  return s;
}

MutableAttributedStringRef AttributedString::attrStringWithColor(const ColorRef& color) const {
  auto s = mutableCopy();
  s->addAttributes(whiteAttr());
  return TitleStyle(s, color);
}

MutableAttributedStringRef AttributedString::attrStringWithColor(const ColorRef& color, double fontSize) const {
  auto s = attrStringWithColor(color);
  s->setFontSize(fontSize);
  return s;
}

MutableAttributedStringRef AttributedString::attrStringWithAttributes(std::string_view text,
                                                                      const TextAttributes& a) {
  return std::make_shared<MutableAttributedString>(std::string(text), a);
}

MutableAttributedStringRef AttributedString::attrStringWithAttributes(const TextAttributes& a) const {
  // Starts from the characters alone, so the present runs and their styles are dropped and the
  // result has a single run.
  return std::make_shared<MutableAttributedString>(text_, a);
}

MutableAttributedStringRef AttributedString::redPathNotFoundString(const std::string& path,
                                                                   const ColorRef& validColor) {
  const std::string valid = ValidSubPath(path);
  TextAttributes validStyle;
  validStyle.foreground = validColor;
  auto result = std::make_shared<MutableAttributedString>(valid, validStyle);
  // The rest is added only if the valid part is a true prefix of the path. For "/a/b/c" with
  // "/a/b" valid, "/c" is appended in the missing-path colour. With an empty valid part the whole
  // path is appended, and its run replaces the empty one.
  if (valid.size() < path.size() && path.compare(0, valid.size(), valid) == 0) {
    const auto missing = attrStringWithColor(std::string_view(path).substr(valid.size()), missingPathColor());
    result->append(*missing);
  }
  return result;
}

// ---- MutableAttributedString ----

void MutableAttributedString::addAttributes(const TextAttributes& attributes) {
  for (Run& run : runs_) run.attributes.merge(attributes);
}

void MutableAttributedString::setColor(const ColorRef& color) {
  // Assigns instead of merging, so a null colour removes the present one, which addAttributes
  // cannot do. The other setters overwrite in the same way.
  for (Run& run : runs_) run.attributes.foreground = color;
}

void MutableAttributedString::setBackgroundColor(const ColorRef& color) {
  for (Run& run : runs_) run.attributes.background = color;
}

void MutableAttributedString::setFont(const std::optional<FontSpec>& font) {
  for (Run& run : runs_) run.attributes.font = font;
}

void MutableAttributedString::setFontSize(double size) {
  // 12.9 becomes 12 and 99.9 becomes 99, while 0.5 becomes 0 and removes the font. Infinity and
  // NaN are turned into 0 and so remove it too. An accepted size also replaces the family and any
  // bold setting.
  const double whole = std::isfinite(size) ? std::trunc(size) : 0;
  if (whole >= 1 && whole <= 99)
    setFont(SystemFontOfSize(whole));
  else
    setFont(std::nullopt);
}

void MutableAttributedString::setLineBreakModeMiddle() {
  for (Run& run : runs_) run.attributes.paragraph = middleTruncation();
}

void MutableAttributedString::setLineBreakMode(int mode) {
  const ParagraphStyleRef style = ParagraphStyleWithLineBreakMode(mode);
  for (Run& run : runs_) run.attributes.paragraph = style;
}

void MutableAttributedString::setExpansion(double expansion) {
  for (Run& run : runs_) run.attributes.expansion = expansion;
}

void MutableAttributedString::setShadow(const ShadowRef& shadow) {
  for (Run& run : runs_) run.attributes.shadow = shadow;
}

void MutableAttributedString::setString(std::string text) {
  // Taken by value before the runs are replaced. The whole new text gets the look of the old first
  // run; the styles of later runs are lost.
  const TextAttributes first = runs_.front().attributes;
  text_ = std::move(text);
  runs_ = {{0, text_.size(), first}};
}

void MutableAttributedString::append(std::string_view text, const TextAttributes& attributes) {
  if (text.empty()) return;
  // The zero-length run of an empty text is replaced instead of kept in front, so its attributes
  // do not carry over to the added text.
  if (text_.empty()) {
    text_ = std::string(text);
    runs_ = {{0, text_.size(), attributes}};
    return;
  }
  // The run must be added before the text grows, since its start is the old length: appending "cd"
  // to "ab" gives start 2, length 2.
  runs_.push_back({text_.size(), text.size(), attributes});
  text_ += text;
}

void MutableAttributedString::append(const AttributedString& text) {
  for (const Run& run : text.runs()) append(std::string_view(text.string()).substr(run.start, run.length), run.attributes);
}

// ---- Condensing ----

namespace {
constexpr double kShrinkSlack = 1.08;  // a text this much wider than needed stays as it is
constexpr double kTallTitle = 20;      // points: titles at least this high condense further
}  // namespace

std::optional<double> ShrinkExpansion(double width, Size2D size) {
  if (!(size.width > 0)) return std::nullopt;  // nothing to fit
  const double r = width / size.width;
  // Also catches an infinite or NaN width. For a text 100 wide and 14 high, a width of 100 gives 1
  // - 1.08 = -0.08, and a width of 80 gives -0.28, which is held at -0.2.
  if (!std::isfinite(r) || r >= kShrinkSlack) return std::nullopt;
  const double limit = size.height < kTallTitle ? -0.2 : -0.4;
  return std::max(limit, r - kShrinkSlack);
}

ShrinkAndTrimPlan PlanShrinkAndTrim(double width, Size2D size) {
  ShrinkAndTrimPlan plan;
  // A text without width takes the slack value itself, so the next test reports it as unchanged
  // and nothing is divided by zero.
  const double r = size.width > 0 ? width / size.width : kShrinkSlack;
  if (!std::isfinite(r) || r >= kShrinkSlack) {
    plan.unchanged = true;
    return plan;
  }
  const bool small = size.height < kTallTitle;
  double e = r - kShrinkSlack;
  plan.limit = small ? -0.22 : -0.4;
  // A small title just past its limit is condensed to the limit instead of losing characters.
  // Width 85 for a 100 wide text gives -0.23, which becomes -0.22, and the strict comparison below
  // then does not trim.
  if (small && e > -0.27 && e < -0.22) e = -0.22;
  if (e < plan.limit) {
    plan.trim = true;
    // Small title, 100 wide: width 80 gives e = -0.28 and keeps 0.72 of the text; width 70 gives
    // -0.38 and keeps the minimum of 0.7. Tall titles trim only below -0.4, so they always keep
    // exactly 0.7.
    plan.keepFraction = std::max(0.7, 1 + e);
  }
  // When trim is set this value lies below the limit and is provisional; ExpansionAfterTrim gives
  // the one that fits the trimmed text.
  plan.expansion = e;
  return plan;
}

double ExpansionAfterTrim(double width, double trimmedWidth, double limit) {
  if (!(trimmedWidth > 0)) return limit;
  // Same formula with the new width: 70 for a trimmed text 80 wide gives 0.875 - 1.08 = -0.205,
  // inside the small limit of -0.22. A trimmed text without width gets the limit itself.
  return std::max(limit, width / trimmedWidth - kShrinkSlack);
}

}  // namespace zelo
