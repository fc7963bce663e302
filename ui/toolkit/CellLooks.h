#pragma once
// The look records and look caches of the themed cells, and the geometry
// their drawing follows.
//
// Each themed cell (button, slider, pop-up, segmented control) draws every
// distinct look once into a stretch image and afterwards only stretches it.
// A look is a packed record of what changes the picture; the caches are
// process-wide lists of entries keyed by those records, searched front to
// back, appended to on a miss and never pruned.
//
// The geometry is plain arithmetic on rectangles in the control's top-down
// coordinates, so tests reach it without a display. Main thread only; the
// caches are not locked.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/RectHelpers.h"

class QPainter;

namespace zelo {

class StretchImage;

// ---- The button kinds (hudButtonType) ----
enum HudButtonKind : uint32_t {
  HudButtonCheckBox = 0x2,
  HudButtonRadio = 0x4,
  HudButtonTintDefault = 0x8,
  HudButtonTintRed = 0x10,
  HudButtonTitleImage = 0x20,
  HudButtonSymbol = 0x40,
  HudButtonSymbolSquare = 0x80,
  HudButtonSymbolDiamond = 0x100,
  HudButtonSymbolCircle = 0x200,
  HudButtonDark = 0x400,
  HudButtonImagesTinted = 0x800,
  HudButtonFlat = 0x1000,
  HudButtonPushOnPushOff = 0x2000,
};
inline constexpr uint32_t kHudButtonTintingKinds = HudButtonTintDefault | HudButtonTintRed | HudButtonDark;
inline constexpr uint32_t kHudButtonSymbolKinds =
    HudButtonSymbol | HudButtonSymbolSquare | HudButtonSymbolDiamond | HudButtonSymbolCircle;

// Control sizes of the cells.
enum ControlSize : int { kControlSizeRegular = 0, kControlSizeSmall = 1, kControlSizeMini = 2, kControlSizeLarge = 3 };

// Image positions of the button cells.
enum ImagePosition : int {
  kNoImage = 0,
  kImageOnly = 1,
  kImageLeft = 2,
  kImageRight = 3,
  kImageBelow = 4,
  kImageAbove = 5,
  kImageOverlaps = 6,
};

// ---- A process-wide look cache ----
//
// Keys are compared with their == (the packed records byte for byte).
// Entries keep their address for the life of the process.
template <typename Key, typename Entry>
class LookCache {
 public:
  // The first entry whose key equals the key, else a new one appended.
  Entry& entryFor(const Key& key) {
    if (const ptrdiff_t at = indexOf(key); at >= 0) return *entries_[size_t(at)];
    keys_.push_back(key);
    entries_.push_back(std::make_unique<Entry>());
    entries_.back()->bstate = key;
    return *entries_.back();
  }
  const Entry* find(const Key& key) const {
    const ptrdiff_t at = indexOf(key);
    return at >= 0 ? entries_[size_t(at)].get() : nullptr;
  }
  size_t size() const { return keys_.size(); }
  // Test programs start from an empty cache with this; the program never
  // empties a cache.
  void clearForTesting() {
    keys_.clear();
    entries_.clear();
  }

 private:
  // A linear scan in the order of insertion. Records whose every byte is
  // part of their value are compared by their first eight bytes first and
  // then byte for byte, so a scan costs little more than one of integers.
  ptrdiff_t indexOf(const Key& key) const {
    const size_t n = keys_.size();
    if constexpr (std::has_unique_object_representations_v<Key> && sizeof(Key) >= 8) {
      uint64_t head;
      std::memcpy(&head, &key, 8);
      const Key* k = keys_.data();
      for (size_t i = 0; i < n; ++i) {
        uint64_t h;
        std::memcpy(&h, &k[i], 8);
        if (h == head && std::memcmp(&k[i], &key, sizeof(Key)) == 0) return ptrdiff_t(i);
      }
    } else {
      for (size_t i = 0; i < n; ++i)
        if (keys_[i] == key) return ptrdiff_t(i);
    }
    return -1;
  }

  std::vector<Key> keys_;  // kept apart from the entries so a scan stays in few cache lines
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The cache protocol of the cells: an image larger than the frame is dropped
// when `dropLarger` (buttons, segments), an existing image is reused, and an
// empty slot is filled by `draw` on a new stretch image of the frame's whole
// size with the caps given, the application theme's shadows flipped while it
// draws. Returns the image to stretch into the frame, and in `drew` whether
// it was drawn now.
StretchImage& FillCachedLook(std::unique_ptr<StretchImage>& slot, int leftCap, int rightCap, Size2D frame,
                             bool dropLarger, const std::function<void(QPainter&)>& draw, bool* drew = nullptr);

// ---- Buttons ----

struct ButtonState {
  uint32_t hudButtonType = 0;
  uint16_t cache : 1 = 0;
  uint16_t isBordered : 1 = 0;
  uint16_t showsBorderOnlyWhileMouseInside : 1 = 0;
  uint16_t isEnabled : 1 = 0;
  uint16_t isHighlighted : 1 = 0;
  uint16_t mouseInside : 1 = 0;
  uint16_t hasImage : 1 = 0;
  uint16_t isMatrixOrTable : 1 = 0;
  uint16_t state : 2 = 0;  // 0 off, 1 on, 3 mixed
  uint16_t unused : 6 = 0;  // keeps every bit of the record defined
  uint16_t symbolChar = 0;
  int64_t bezelStyle = 0;
  int64_t highlightsBy = 0;
  int64_t showsStateBy = 0;
  const void* customBackgroundColor = nullptr;  // identity, not value
  uint64_t controlSize = 0;
  bool operator==(const ButtonState&) const = default;
};

static_assert(sizeof(ButtonState) == 48);

struct ButtonImage {
  ButtonState bstate;
  std::unique_ptr<StretchImage> img;
};
LookCache<ButtonState, ButtonImage>& ButtonImageCache();
// The lookup of a completed key for a frame: frames narrower than 16 or
// lower than 10 clear `cache` in the key and get none, as does a key that
// does not ask for the cache.
ButtonImage* ButtonImageFor(ButtonState& key, Size2D frame);

// The symbol character of a title: its only character when it has exactly
// one (as UTF-16) and the kind is a symbol kind, else 0.
uint16_t SymbolCharOfTitle(uint32_t hudButtonType, const std::u16string& title);

// Platform state value (0 off, 1 on, -1 mixed) as the key's two bits.
inline uint16_t PackedButtonState(int state) { return uint16_t(state & 3); }

// The textured bezel's layout of a frame.
struct TexturedBezelLayout {
  Rect2D frame;
  double titleOffset = 0;
};
TexturedBezelLayout TexturedBezelFrame(const Rect2D& frame, bool bordered, int controlSize, int bezelStyle,
                                       bool inTable);
// The round rect bezel's capsule frame; the rounded bezel's.
Rect2D RoundRectBezelFrame(const Rect2D& frame, bool bordered, int controlSize);
Rect2D RoundedBezelFrame(const Rect2D& frame, int controlSize);

// Where the check box or radio indicator is drawn.
enum class IndicatorViewKind { kNone, kMatrix, kTable, kOther };
struct IndicatorPlacement {
  IndicatorViewKind view = IndicatorViewKind::kOther;
  double viewBoundsHeight = 0;
  double matrixIntercellHeight = 0;
  int matrixRows = 1;
};
Rect2D CheckIndicatorBox(const Rect2D& frame, bool isRadio, int controlSize, int imagePosition,
                         const IndicatorPlacement& placement);
// The check mark's line width: 1.5 for mini, else 2.
double CheckMarkWidth(int controlSize);
// The three points of the check mark in the box.
std::array<std::array<double, 2>, 3> CheckMarkPoints(const Rect2D& box);
// The inset of the radio dot.
double RadioDotInset(int controlSize);

// The shape box of a symbol button of size W x H with a text rectangle.
Rect2D SymbolShapeBox(double width, double height, const Rect2D& textRect);

// The badge behind a title-image text: a circle for one character, else a
// pill, in an image W x H with the text rectangle.
struct TitleBadge {
  bool circle = true;
  Rect2D rect;
  double radius = 0;
};
TitleBadge TitleImageBadge(const Rect2D& textFrame, const Rect2D& textRect, double imageHeight, bool oneCharacter);

// ---- Sliders ----

struct HorizSliderState {
  uint32_t controlSize = 0;
  uint8_t isEnabled = 0;
  uint8_t isHighlighted = 0;
  int32_t focusRingType = 0;
  uint64_t tickMarkPosition = 0;
  int32_t numberOfTickMarks = 0;
  int32_t barYoffset = 0;
  int32_t imageHeight = 0;
  bool operator==(const HorizSliderState&) const = default;
};
struct HorizSliderImage {
  HorizSliderState bstate;
  std::unique_ptr<StretchImage> sliderTrackImg;
  std::unique_ptr<StretchImage> sliderKnobImg;
};
LookCache<HorizSliderState, HorizSliderImage>& SliderImageCache();

// The track of a horizontal slider in its frame (tick position 1 above, 0
// below); a centred track sits at y + h / 2 - 2.5.
Rect2D HorizontalTrackRect(const Rect2D& frame, int controlSize, int numberOfTickMarks, int tickMarkPosition);
// The same for a vertical slider (x + w / 2 - 2.5, mini x + w / 2 - 2).
Rect2D VerticalTrackRect(const Rect2D& frame, int controlSize, int numberOfTickMarks, int tickMarkPosition);
// The knob body of a horizontal slider.
Rect2D HorizontalKnobRect(const Rect2D& frame, int controlSize, int numberOfTickMarks, int tickMarkPosition);
Rect2D VerticalKnobRect(const Rect2D& frame, int controlSize, int numberOfTickMarks, int tickMarkPosition);
// The outer path's rectangle of a horizontal knob with tick marks below.
Rect2D KnobBodyBelowTicks(const Rect2D& knob);

// ---- Pop-ups ----

#pragma pack(push, 1)
struct PopUpState {
  uint8_t isBordered = 0;
  uint32_t controlSize = 0;
  uint8_t isEnabled = 0;
  int64_t backgroundStyle = 0;
  int32_t height = 0;
  // The arrows are part of the picture: a pull-down (one arrow) and a
  // pop-up (two) of the same look need pictures of their own.
  uint8_t pullsDown = 0;
  bool operator==(const PopUpState& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
#pragma pack(pop)
static_assert(sizeof(PopUpState) == 19);
struct PopUpImage {
  PopUpState bstate;
  std::unique_ptr<StretchImage> backgroundImg;
};
LookCache<PopUpState, PopUpImage>& PopUpImageCache();

// The remembered frame height of the last pop-up drawn and its cell height,
// shared by every pop-up.
struct PopUpHeights {
  int frameHeight = -1;
  int cellHeight = 0;
};
PopUpHeights& LastPopUpHeights();

// The body rectangle of a pop-up.
Rect2D PopUpBodyRect(const Rect2D& frame, int controlSize, double cellHeight, bool inTable, bool os1014);
// The arrow triangles in the body (one for a pull-down, two for a pop-up).
using Triangle = std::array<std::array<double, 2>, 3>;
std::vector<Triangle> PopUpArrows(const Rect2D& body, int controlSize, bool bordered, bool pullsDown);
// The width a title may take.
double PopUpTitleLimit(double frameWidth, int controlSize, bool rightAligned);

// ---- Segmented controls ----

#pragma pack(push, 1)
struct SegCellState {
  int64_t segmentStyle = 0;
  int64_t segment = -1;
  int64_t isSelected = 0;
  int64_t segmentCount = 0;
  uint8_t isEnabled = 0;
  bool operator==(const SegCellState& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
#pragma pack(pop)
static_assert(sizeof(SegCellState) == 33);
struct SegCellImage {
  SegCellState bstate;
  std::unique_ptr<StretchImage> img;
};
LookCache<SegCellState, SegCellImage>& SegCellImageCache();

inline constexpr int kSegmentStyleRounded = 1;
inline constexpr int kSegmentStyleSmallSquare = 6;

// The selected segment's path: the rectangle and which sides are rounded.
struct SegmentPath {
  Rect2D rect;
  bool roundLeft = false;   // the rounded rectangle with its right side squared
  bool roundRight = false;  // the rounded rectangle with its left side squared
};
SegmentPath SelectedSegmentPath(const Rect2D& segment, const Rect2D& inner, int style, int segment_, int count,
                                bool anyText);

// ---- Text badges (circled strings) ----

struct CircledStringLayout {
  int width = 0, height = 0;  // the canvas
  double textX = 0, textY = 0;
  bool circle = true;
  Rect2D outline;  // the circle's box, or the rounded rectangle
  double radius = 0;
};
CircledStringLayout LayOutCircledString(double textWidth, double textHeight, int fontSize, bool oneCharacter,
                                        bool suppressFlip);

// ---- Tab labels ----

// Where a tab image of the width goes in a label rectangle.
inline double TabImageX(const Rect2D& label, double imageWidth) { return label.x + label.width - imageWidth - 2; }

}  // namespace zelo
