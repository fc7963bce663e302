#pragma once
// Styled text of the themed controls: a text with runs of attributes
// (colour, background, font, paragraph style, expansion, shadow), the
// conveniences that colour titles red, white or in a given colour, and the
// formulas that condense (and trim) a title to a width.
//
// Immutable texts are shared as AttributedStringRef; a MutableAttributedString
// can be changed in place, and the conveniences change a mutable text in
// place where they copy an immutable one. Offsets are bytes of the UTF-8 text.
// Measuring and drawing are in TextDrawing.h (Qt).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/Gradient.h"

namespace zelo {

// A font by family and size. The families name the design's fonts; the font
// service substitutes what the machine has (DejaVu Sans here).
struct FontSpec {
  std::string family;
  double pointSize = 0;
  bool bold = false;
  bool operator==(const FontSpec&) const = default;
};

inline constexpr const char* kSystemFontFamily = "Lucida Grande";
inline constexpr double kSystemFontSize = 13;  // the regular control size
inline constexpr double kLabelFontSize = 10;

FontSpec SystemFontOfSize(double size);
FontSpec BoldSystemFontOfSize(double size);
FontSpec LabelFontOfSize(double size);
FontSpec MenuFontOfSize(double size);

enum LineBreakMode : int {
  kLineBreakByWordWrapping = 0,
  kLineBreakByCharWrapping = 1,
  kLineBreakByClipping = 2,
  kLineBreakByTruncatingHead = 3,
  kLineBreakByTruncatingTail = 4,
  kLineBreakByTruncatingMiddle = 5,
};

struct ParagraphStyle {
  int lineBreakMode = kLineBreakByWordWrapping;
};
using ParagraphStyleRef = std::shared_ptr<const ParagraphStyle>;
// One shared style per mode.
ParagraphStyleRef ParagraphStyleWithLineBreakMode(int mode);

struct TextAttributes {
  ColorRef foreground;
  ColorRef background;
  std::optional<FontSpec> font;
  ParagraphStyleRef paragraph;
  // The logarithm of the horizontal expansion factor; negative condenses.
  std::optional<double> expansion;
  ShadowRef shadow;

  // Sets every attribute that `over` holds.
  void merge(const TextAttributes& over);
};

struct TextRange {
  size_t location = 0, length = 0;
  bool operator==(const TextRange&) const = default;
};

class AttributedString;
class MutableAttributedString;
using AttributedStringRef = std::shared_ptr<const AttributedString>;
using MutableAttributedStringRef = std::shared_ptr<MutableAttributedString>;

class AttributedString {
 public:
  struct Run {
    size_t start = 0, length = 0;
    TextAttributes attributes;
  };

  explicit AttributedString(std::string text = {}, const TextAttributes& attributes = {});
  virtual ~AttributedString() = default;

  const std::string& string() const { return text_; }
  size_t length() const { return text_.size(); }
  TextRange fullRange() const { return {0, text_.size()}; }
  const std::vector<Run>& runs() const { return runs_; }
  // The attributes at a byte offset (those of the first run for an empty text).
  const TextAttributes& attributesAt(size_t offset) const;
  // The font of the first character; none for an empty text or no font.
  std::optional<FontSpec> font() const;
  // The foreground colour at index 0; none for an empty text or no colour.
  ColorRef color() const;

  MutableAttributedStringRef mutableCopy() const;

  // ---- Shared attributes ----
  static const TextAttributes& redAttr();
  static const TextAttributes& whiteAttr();
  static const TextAttributes& blackBackgroundAttr();
  // The system font at the regular control size.
  static const FontSpec& titleFont();
  // The middle-truncation style of the titles.
  static const ParagraphStyleRef& middleTruncation();

  // ---- Conveniences: a plain text becomes a new mutable text, an immutable
  // one is copied, a mutable one is changed in place and returned ----
  static MutableAttributedStringRef redString(std::string_view text);
  static MutableAttributedStringRef redString(const AttributedStringRef& text);
  static MutableAttributedStringRef redString(const MutableAttributedStringRef& text);
  static MutableAttributedStringRef whiteString(std::string_view text);
  static MutableAttributedStringRef whiteString(const AttributedStringRef& text);
  static MutableAttributedStringRef whiteString(const MutableAttributedStringRef& text);
  static MutableAttributedStringRef whiteOnBlackString(std::string_view text);
  static MutableAttributedStringRef whiteOnBlackString(const AttributedStringRef& text);

  // The title text of the themed controls: whiteString of the text, then the
  // title font, middle truncation and the colour over the whole range.
  static MutableAttributedStringRef attrStringWithColor(std::string_view text, const ColorRef& color);
  static MutableAttributedStringRef attrStringWithColor(std::string_view text, const ColorRef& color,
                                                        double fontSize);
  // The same from this text, which keeps its other attributes.
  MutableAttributedStringRef attrStringWithColor(const ColorRef& color) const;
  MutableAttributedStringRef attrStringWithColor(const ColorRef& color, double fontSize) const;
  static MutableAttributedStringRef attrStringWithAttributes(std::string_view text, const TextAttributes& a);
  // This text's plain characters with only the given attributes.
  MutableAttributedStringRef attrStringWithAttributes(const TextAttributes& a) const;

  // The existing part of the path in the colour (unstyled without one),
  // then the missing rest in the title style with the missing-path colour.
  static MutableAttributedStringRef redPathNotFoundString(const std::string& path, const ColorRef& validColor);
  static const ColorRef& missingPathColor();
  static const ColorRef& embossColor();
  static const ColorRef& engraveColor();

 protected:
  std::string text_;
  std::vector<Run> runs_;  // cover the text; one run for an empty text
};

class MutableAttributedString : public AttributedString {
 public:
  using AttributedString::AttributedString;

  // Each over the whole range.
  void setColor(const ColorRef& color);
  void setBackgroundColor(const ColorRef& color);
  // None removes the font.
  void setFont(const std::optional<FontSpec>& font);
  // The system font of the size truncated to a whole number when that is
  // 1 to 99; any other size removes the font.
  void setFontSize(double size);
  void setLineBreakModeMiddle();
  void setLineBreakMode(int mode);
  void setExpansion(double expansion);
  void setShadow(const ShadowRef& shadow);
  void addAttributes(const TextAttributes& attributes);

  void setString(std::string text);
  void append(std::string_view text, const TextAttributes& attributes);
  void append(const AttributedString& text);
};

// ---- Condensing a title to a width ----

// The expansion `shrinkToWidth:initialSize:` gives for width W and initial
// size S (S.width the text's own width when it was 0): none while
// r = W / S.width is at least 1.08 (the text stays as it is), else
// max(limit, r - 1.08) with limit -0.2 below 20 points of height, -0.4 above.
std::optional<double> ShrinkExpansion(double width, Size2D size);

// `shrinkAndTrimToWidth:initialSize:`: e = r - 1.08, limited to -0.22 below
// 20 points (-0.27 < e < -0.22 becomes -0.22), -0.4 above. Under the limit
// the text is trimmed to keepFraction (max(0.7, 1 + e)) of its length and
// the expansion is worked out again from the trimmed width.
struct ShrinkAndTrimPlan {
  bool unchanged = false;  // r >= 1.08
  double expansion = 0;
  double limit = 0;
  bool trim = false;
  double keepFraction = 1;
};
ShrinkAndTrimPlan PlanShrinkAndTrim(double width, Size2D size);
// The expansion once the trimmed text is `trimmedWidth` wide.
double ExpansionAfterTrim(double width, double trimmedWidth, double limit);

}  // namespace zelo
