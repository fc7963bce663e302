#pragma once
// The clip player window's rules without widgets: the decks' progress texts
// and end-of-clip warning, the scrub slider's track mapping and handle
// boxes, the preview box layout, the titles of the take, kill, override and
// play-speed sliders, the end mode a program scene brings, typed clip
// numbers, the manual-take guard against automatic link takes, the audio
// meter and the key table. Plain C++, main thread.
#include <cstdint>
#include <optional>
#include <string>

#include "app/ZeloPlayerController.h"
#include "core/RectHelpers.h"

class DScene;

namespace zelo {

// ---- Progress texts (updateProgressTimes) ----

inline constexpr int32_t kStateMediaError = 0x40;
inline constexpr int32_t kStateAudioError = 0x44;  // both bits

struct DeckProgressTexts {
  std::string left;   // time since the in frame
  std::string right;  // time until the out frame
  bool checkFileExists = false;  // a media error: the scene list checks the clip's file
  bool moveSlider = false;       // the deck's shown frame moved
};

// One deck's texts from its decoded status. Moves the deck's shown frame
// and clears its park mode as the status says (lock held by the caller);
// *gotoSucceeded (program deck, else null) is the tick's go-to result, used
// once and cleared. holdsStill: the deck's scene is a still with no
// side-car audio to give it a length; it holds till the next take, so it
// has no time until an out frame (the layer runs it on a stand-in length of
// 65535 frames) and its right text is the zero time.
DeckProgressTexts ComputeDeckProgress(const LayerProgressInfo& progress, DeckTransport& deck, int64_t sceneMedia,
                                      int32_t* gotoSucceeded, bool holdsStill = false);

// The program's end-of-clip warning of the right text.
struct EndOfClipWarning {
  bool active = false;        // the warning applies at all
  bool flash = false;         // the whole text in the warning style (first tenth of a second)
  bool underlineSeconds = false;  // characters 7 and 8 of a 12-character time
  bool shortText = false;     // shorter than 12 characters (logged)
};
// warnIndex: the "eoc_warntime" pop-up index (warn below index x 10 + 10.1 s).
EndOfClipWarning ComputeEndOfClipWarning(float remaining, int warnIndex, size_t textLength);

// ---- Scrub slider track ----

inline constexpr int32_t kDmx16Max = 65535;
inline constexpr double kHandleWidth = 7, kHandleHeight = 15, kHandleHitSlop = 10, kOutHandleShift = 5;

// t0, t1: the x of the track's two tick marks. A zero span puts every value
// at t0 and maps every x to 0.
double SliderDmxToX(double t0, double t1, int32_t dmx);
int32_t SliderXToDmx(double t0, double t1, double x);
// The handles' boxes in the bottom strip: the in handle's right edge and
// the out handle's left edge sit on their mapped positions (the out handle
// 5 points left of it).
Rect2D InFrameHandleRect(double t0, double t1, int32_t inDmx);
Rect2D OutFrameHandleRect(double t0, double t1, int32_t outDmx);
// The hit boxes: the in handle widened 10 to the left, the out handle 10 to
// the right.
Rect2D InFrameHitRect(const Rect2D& handle);
Rect2D OutFrameHitRect(const Rect2D& handle);

// ---- Preview box layout (updateOpenGLViewFrame) ----

inline constexpr float kPreviewAspect = 3.6f;

struct PreviewLayout {
  int previewWidth = 0;
  float previewHeight = 0;
  int boxHeight = 0;
  int middleHeight = 0;  // the deck area's new height
};
// middleHeight: the deck area's height; topMargin: from the previs box's top
// to the area's top; boxWidth: the previs box's width.
PreviewLayout ComputePreviewLayout(int middleHeight, int topMargin, int boxWidth);

// ---- Deck row and fixture panel holders ----

// A deck's fixture panel stands at the bottom of its holder, 310 points
// high, with the clip's thumbnail (at most 300 x 200) above it.
inline constexpr int kDeckPanelHeight = 310;
inline constexpr int kDeckThumbnailRoom = 200;
inline constexpr int kDeckHolderContentHeight = kDeckPanelHeight + kDeckThumbnailRoom;
// The least of a panel a deck shows: its tab strip and first editors.
inline constexpr int kDeckPanelLeastHeight = 100;
// The least previs box: a preview of the mixes still worth watching.
inline constexpr int kLeastPrevisBoxHeight = 60;

// The window's rows from the top: the scene list, the rows between it and
// the decks, the deck row, the previs box and a margin below it.
struct PlayerRows {
  int sceneList = 0;
  int deckRow = 0;
  int boxWidth = 0, boxHeight = 0;  // the previs box, centred under the decks
};
// contentWidth x contentHeight: the window's base view; naturalBoxWidth:
// the previs box's width when the height allows it; fixedHeight: the rows
// between the scene list and the deck row and the margin under the box;
// deckHeader: a deck's rows above its panel holder.
// The scene list keeps the top third. The deck row takes what is left
// above the box, up to the panels whole with their thumbnails, the rest
// going to the scene list; it never gets less than its header and the top
// of its panel (kDeckPanelLeastHeight): the previs box is then lower, and
// narrower by as much, keeping its shape.
PlayerRows ComputePlayerRows(int contentWidth, int contentHeight, int naturalBoxWidth, int fixedHeight,
                             int deckHeader);

// ---- Slider titles ----

// "crossfade" (negative), "cut" (0) or "delay" (positive).
const char* TransitionKind(int32_t value);
// "<word> <kind> <seconds>s" with the fade code of the magnitude's low 8 bits.
std::string TransitionTitle(const std::string& word, int32_t value);
std::string FadeOutTitle(const char* word, float seconds);  // "take fade out 1.00s"
// "temp speed <speed>"; hint receives the range hint.
std::string PlaySpeedTitle(int32_t dmx, std::string* hint);

// ---- End modes (override group) ----

inline constexpr int32_t kOverrideNone = -1, kOverrideLoop = 0, kOverrideFreeze = 1, kOverrideLink = 2;

struct SceneEndMode {
  int32_t mode = kOverrideNone;  // loop beats freeze, freeze beats link
  int32_t loopDmx = 0, linkDmx = 0;
  bool loopSet = false, linkSet = false;  // the values came from the scene
};
SceneEndMode EndModeOfScene(bool linkEnable, int32_t linkTime, bool freeze, bool loopEnable, int32_t loopTime);
inline int32_t EffectiveEndMode(int32_t overrideMode, int32_t sceneMode) {
  return overrideMode == kOverrideNone ? sceneMode : overrideMode;
}

// The deck title of a scene: "<cue number> <name>".
std::string DeckSceneTitle(const DScene& scene);

// ---- Typed clip numbers ----

inline constexpr int kFirstHotkeyTag = 31, kLastHotkeyTag = 41, kPointHotkeyTag = 41;

class NumericHotkeys {
 public:
  static constexpr int kPlaces = 7;
  static constexpr double kRecallDelaySeconds = 1.0;
  // Tags 31-40 are '0'-'9', 41 '.'; false when all places are used.
  bool add(int tag, double now);
  std::string text() const;
  bool pending() const { return timestamp_ != 0; }
  double timestamp() const { return timestamp_; }
  // Due once a second has passed since the last character.
  bool due(double now) const { return pending() && now - timestamp_ > kRecallDelaySeconds; }
  void reset();

 private:
  uint8_t tags_[kPlaces] = {};
  double timestamp_ = 0;
};

// ---- The manual take guard ----

enum class ManualTakeGuard { kProceed, kIgnore, kProceedSurprised };
inline constexpr double kHumanReactionSeconds = 0.7;
// A take not from a click, within 0.7 s of an automatic link take, is
// ignored unless the operator clicked, used the arrows, Return or a menu
// key since that take.
ManualTakeGuard CheckManualTake(double now, bool fromClick, const ClipHistory& autoLinkTaken,
                                const ClipHistory& userClick, const ClipHistory& arrowKey,
                                const ClipHistory& enterKey, const ClipHistory& menuHotKey);

// ---- Audio meter ----

inline constexpr float kSilenceDb = -120;
// ((db + 120) / 120)^4: 0 at silence, 1 at 0 dB.
float MeterFraction(float db);

// ---- Keys (handleKeyDown) ----

enum class PlayerKey {
  kNone,
  kTake,         // Return, Enter
  kKill,         // Escape
  kGoto10, kGoto20, kGoto30,  // Option-1, -2, -3
  kGotoIn,       // i
  kToggleLoop,   // l
  kAudioReport,  // Command-t
  kAdvanceUp, kAdvanceDown,  // arrows
  kDeselect,     // left arrow
};
inline constexpr int kCharReturn = 13, kCharEnter = 3, kCharEscape = 27;
inline constexpr int kCharUpArrow = 0xF700, kCharDownArrow = 0xF701, kCharLeftArrow = 0xF702,
                     kCharRightArrow = 0xF703;
PlayerKey ClassifyPlayerKey(int character, bool option, bool command);

}  // namespace zelo
