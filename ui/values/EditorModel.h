#pragma once
// The value editor without its widgets: how an editor binds to its
// parameter's value controller (which controls it gets, where, with which
// tags, ranges, formatters and tool tips), how it presents the value (units,
// formatter, symbol label, slider title), and how it follows the controller
// and the other selected fixtures on every refresh (value text, selection
// fonts, edit and source marks, status word, fade time, in and out frames),
// with its summary line, effect list order and tool tips.
//
// The model keeps the editor's fields and decides; the widget (ValueEditor)
// implements EditorView and does what the model asks of its controls. A
// model without a view decides all the same, which is what the tests use.
// Main thread; the controller's live fields are read relaxed.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"
#include "show/CueValueController.h"
#include "show/LayerProgress.h"
#include "show/StatusArray.h"
#include "ui/values/ValueEditorFormatter.h"
#include "ui/values/ValuePanelServices.h"

namespace zelo {
class FixtureCell;
}

namespace zelo::values {


// ---- Texts ----
inline constexpr const char* kDragDropToolTip =
    "Drag/drop parameters (or entire Tabs) to Clips table to selectively store into other clips";
inline constexpr const char* kSliderToolTip = "Slider for rough control.  Drag *NUMERIC* field for fine control";
inline constexpr const char* kTimeFieldToolTip =
    "Time in seconds to execute fade from previous value to goal. 'E' indicates ease in/ease out.";
inline constexpr const char* kValueEntryToolTip = "Value entry";
inline constexpr const char* kEditorClearToolTip = "Clear to default value. White '\xE2\x80\xA2' indicates value not at default.";
inline constexpr const char* kMediaPickerToolTip = "Media Picker.  Use to choose Media and/or show status changes.";
inline constexpr const char* kNoClipToolTip =
    "In Frame / Out Frame must be entered as 0-65535 when no movie time feedback available";
inline constexpr const char* kSortAlphabetically = "<sort alphabetically>";
inline constexpr const char* kSortAlphabeticallyMarked = "\xE2\x9C\x93 <sort alphabetically>";
inline constexpr const char* kSortEffectsDefault = "SortEffectsAlphabetically";
inline constexpr const char* kPercentSign = "\xEF\xB9\xAA";  // U+FE6A small percent sign
inline constexpr const char* kDegreeSign = "\xC2\xB0";       // U+00B0

// Control tags of an editor.
enum EditorTag : int {
  kTagPopUp = 101,
  kTagValue = 102,
  kTagLibrary = 103,
  kTagFile = 104,
  kTagSlider = 105,
  kTagTime = 106,
  kTagClear = 107,
  kTagYesNo = 110,
  kTagBumpLeft = 112,
  kTagBumpRight = 113,
  kTagBumpLeftLibrary = 114,
  kTagBumpRightLibrary = 115,
  kTagMediaPicker = 116,
};

// ---- Layout metrics shared by every editor (recomputed at each binding) ----
struct GlobalLayoutInfo {
  int valueColumnWidth = 0, labelColumnEnd = 0, bumperWidth = 12, bumperHeight = 25, numericColumnWidth = 70;
};
const GlobalLayoutInfo& EditorLayoutInfo();
// The size of the bump images (from the left "up" picture).
void SetBumperSize(int width, int height);

Rect2D ClearButtonRect();                    // {EditorInset + 42, 2, 25, 23}
Rect2D TextRect(double x, double width);     // {x, 5, width, 18}

// ---- Binding rules ----
// Step 7's shortening of a title for the label (" Position" dropped, the
// long names shortened), before the effect renames.
std::string ShortenedLabelTitle(std::string title);
// The home value a bound effect control gets (221, 21, 25 or 127).
std::optional<int> EffectHomeValue(const std::string& shortened);
// "FX1 Ctrl a" becomes "Left" and so on.
std::string RenamedEffectControl(std::string title);
// The condensing of a label text of that many characters that is that wide
// in a label of that width; none: not condensed.
std::optional<double> LabelExpansion(size_t characters, double textWidth, double labelWidth);
// The field width of a value type (step 4).
int FieldWidthForType(int valueType);
// The numeric field's width with and without units (Unit display).
int UnitFieldWidth(int valueType, bool withUnits);
// The formatter of the numeric field (getNumericFormatter). True when the
// panel should refresh its layer progress (frames with units).
bool ConfigureNumericFormatter(ValueEditorFormatter& f, int valueType, bool snaps, bool isPercent, int scaleKind,
                               double minimum, double maximum);
// The time field's formatter (step 16).
void ConfigureTimeFormatter(ValueEditorFormatter& f, int valueType);
// The symbol label's text with units shown; none hides it. dim: in the dim
// text colour, condensed.
struct SymbolLabel {
  std::optional<std::string> text;
  bool dim = false;
};
SymbolLabel SymbolLabelFor(int scaleKind, bool withUnits, bool clipValid);

// ---- Refresh rules ----
// The fade timing a field stores: a timing channel's time or delay from
// 0.009 up to 0.018 becomes 0.01.
FadeTiming StoredFadeTiming(int valueType, FadeTiming t);
// The fade-time field's tool tip for a stored time and delay; `base` is the
// field's tool tip (the default one when empty).
std::string FadeTimeToolTip(const std::string& base, double time, double delay);
// DMX steps per second of clip for an in/out-frame field of n frames.
double InOutFrameFactor(int64_t frames, double fps);
// An editor's tool tip for its status word.
std::string EditorToolTip(DValueStatus status, const std::optional<std::string>& text);
// The summary line of an editor (getSummaryDetail:).
struct SummaryInput {
  std::string rawTitle;
  std::optional<std::string> activeSetLabel;
  int valueType = 0;
  std::string currentValue;  // the value last put into the editor
  std::optional<std::string> popUpTitle;
  bool isInteger = true;
  FadeTiming stored;
  DValueStatus status = 0;
};
std::optional<std::string> SummaryDetail(const SummaryInput& in, bool onlyIfTimed);
// The items of an effect pop-up after sorting: the first two first (tag
// 0), then the others by title or by tag.
struct PopUpItem {
  std::string title;
  int tag = 0;
};
std::vector<PopUpItem> SortedEffectItems(const std::vector<PopUpItem>& items, bool alphabetically);
// The sort generation of effect lists (the sort action advances it).
namespace detail {
inline std::atomic<int> gEffectSortGeneration{1};
}
inline int EffectSortGeneration() {
  return detail::gEffectSortGeneration.load(std::memory_order_relaxed);
}
void AdvanceEffectSortGeneration();

// One refresh of a panel: the scene list is asked once, at its start,
// whether exactly one scene is selected (edit marks show only then). The
// pass has an epoch that stays the same from pass to pass while that
// answer, the status table's generation and the effect lists' sort
// generation stay the same and the panel's selection holds no leaf with a
// status plane (0 otherwise: no editor skips its refresh). Nothing changes
// these during a refresh (main thread). Without a pass an editor asks the
// scene list itself and refreshes in full. Passes nest (the outer one
// answers).
class RefreshPass {
 public:
  explicit RefreshPass(const DSelection* selection = nullptr);
  ~RefreshPass();
  RefreshPass(const RefreshPass&) = delete;
  RefreshPass& operator=(const RefreshPass&) = delete;

 private:
  bool outer_ = false;
};
namespace detail {
inline int gRefreshPassOneScene = -1;  // -1 outside a pass, else 0 or 1
// The pass's selection and epoch while its editors may skip their refresh;
// nullptr and 0 outside a pass and for a selection with planes. (One
// record: an editor's shortcut finds both at one address.)
struct RefreshPassSkip {
  const DSelection* selection = nullptr;
  uint32_t epoch = 0;
};
inline RefreshPassSkip gRefreshPassSkip;
}  // namespace detail
namespace detail {
bool AskSceneListForOneScene();
}
// Whether exactly one scene is selected in the scene list (inside a pass,
// the pass's answer).
inline bool OnlyOneSceneSelected() {
  if (detail::gRefreshPassOneScene >= 0) return detail::gRefreshPassOneScene > 0;
  return detail::AskSceneListForOneScene();
}

// ---- The view ----
enum class FieldFont { kRegular, kSmall, kItalic };

class EditorView {
 public:
  virtual ~EditorView() = default;
  // The label's text width in its font.
  virtual double labelTextWidth(const std::string& text) = 0;
  // Puts a value text into the editor's controls (field, slider, pop-up).
  virtual void showValue(const std::string& text, double value) = 0;
  virtual void setCustomValue(const std::string& text) = 0;
  virtual void setLabelText(const std::string& text, std::optional<double> expansion) = 0;
  virtual void setFieldFonts(FieldFont numeric, FieldFont library, bool clearItalic) = 0;
  virtual void setPreEditFlags(int flags) = 0;
  virtual void setSubmasterInfo(uint8_t source) = 0;
  virtual void updateClearButton(DValueStatus status) = 0;
  // None: the default text colour.
  virtual void setLabelColor(const ColorRef& color) = 0;
  virtual void setToolTip(const std::string& text) = 0;
  virtual void showFadeTime(const std::string& text, const std::string& toolTip, bool timeFormatLinear) = 0;
  virtual void setSliderTitle(const std::optional<std::string>& text, const ColorRef& color,
                              const std::optional<std::string>& toolTip, double xOffset, bool italic) = 0;
  virtual void setNumericToolTip(const std::string& text) = 0;
  virtual void showTitleOnly(bool shown) = 0;
  virtual void unitsChanged() = 0;  // re-lay the numeric field and symbol label
  virtual void sortPopUp(const std::vector<PopUpItem>& items, bool alphabetically) = 0;
  virtual std::vector<PopUpItem> popUpItems() = 0;
  virtual std::optional<std::string> selectedPopUpTitle() = 0;
};

// ---- The model ----
class EditorModel {
 public:
  EditorModel() = default;
  EditorModel(const EditorModel&) = delete;
  EditorModel& operator=(const EditorModel&) = delete;

  void setView(EditorView* view) { view_ = view; }

  // ---- Binding (connectToValue:source:fixtureController:) ----
  // The controls the binding gives; frames in the editor's coordinates.
  struct Control {
    int tag = 0;
    Rect2D frame;
    std::string toolTip;
    bool present = false;
  };
  struct Plan {
    bool bound = false;
    Rect2D labelRect, fileLabelRect;
    Control clear, popUp, slider, titleOnly, library, bumpLeft, bumpRight, time, symbol, value, customText,
        bumpLeftLibrary, bumpRightLibrary, mediaPicker;
    std::vector<PopUpItem> popUpItems;
    double sliderMin = 0, sliderMax = 0, sliderHome = -1;
    double valueMin = 0, valueMax = 0, valueHome = 0;
    double normalDragSpeed = 0;  // 0: the default speeds
    bool hasFileRow = false;
  };
  // Binds to the parameter of the source cell; `labelOnRoot`: the editor
  // lies directly in the panel's root view (label on textFillColor).
  const Plan& bind(const Value& parameter, FixtureCell* source, bool isOnTimeline, double editorWidth);
  const Plan& plan() const { return plan_; }

  // ---- What an unchanged refresh reads, side by side ----
  CueValueController* controller = nullptr;

 private:
  // The shortcut's record of the last full refresh: the pass epoch it ran
  // in, while the editor's shown state (a value, a time, passthrough, a
  // change marked) has not changed since; 0: the next refresh is in full.
  uint32_t seenPassEpoch_ = 0;
  // Refreshes the shortcut may still answer before a full one.
  uint32_t shortcutsLeft_ = 0;
  bool changed_ = false;  // something visible changed in this refresh
  bool enablePassthroughArtnet_ = false;
  void shownStateChanged() { seenPassEpoch_ = 0; }

 public:
  // Something visible changed outside a refresh: the next refresh answers
  // YES, and runs in full.
  void markChanged() {
    changed_ = true;
    shownStateChanged();
  }
  // Passthrough offered for the panel (value commands 0 and 1).
  bool enablePassthroughArtnet() const { return enablePassthroughArtnet_; }
  void setEnablePassthroughArtnet(bool on) {
    if (on != enablePassthroughArtnet_) shownStateChanged();
    enablePassthroughArtnet_ = on;
  }

  // ---- Fields (Part's order) ----
  int preEditFlags = 0;  // what the label shows
  uint32_t hasDifferentValuesForSelection = 0;
  int sortEffectsIncrement = 0;
  bool isOnTimeline = false;
  bool needsUpdateToolTip = false;
  std::string rawTitle;  // the identity within the panel
  std::string fullTitleString;
  std::string labelText;
  bool hasSlottedValues = false;
  std::string currentValue;
  int valueType = 0;
  FadeTiming fadeTimeToStore;
  FixtureCell* fixture = nullptr;
  bool isInteger = false;
  bool snaps = false;
  bool isPercent = false;
  int formula = 0;
  bool isCustomValue = false;
  float encoderRemainder = 0;
  uint32_t statusIncrement = 0;
  DValueStatus valueStatus = 0;
  bool hasActiveSetMods = false;
  bool isActiveSetTarget = false;
  bool hasSpecialSliderString = false;
  int abortEditingIncrement = 0;
  int fieldWidth = 0;
  double labelWidth = 40;
  std::optional<int> effectHome;
  bool effectDefaultSent = false;
  std::optional<std::string> customEditorClass;
  uint8_t submasterInfo = 0;
  std::string labelShown;   // the label's text now

  ValueEditorFormatter& numericFormatter() { return *numericFormatter_; }
  ValueEditorFormatter& timeFormatter() { return timeFormatter_; }
  bool hasNumericFormatter() const { return numericFormatter_ != nullptr; }

  // ---- Presentation ----
  double height(bool hidden) const;
  // The value as the editor shows it (setNewValue: without sending).
  void showValue(double value);
  // updateValueIsPercent: true when the display changed.
  bool updateValueIsPercent();
  void setFormula(int kind);
  // The slider title for a value (applyFormula:).
  void applyFormula(double value);
  void updateSliderAndSummaryString();
  void setCustomTitleOnly(const std::string& text);

  // ---- Refresh ----
  // YES when anything visible changed. An editor whose controller has not
  // raised its change flag since the last refresh, whose own shown state
  // and passthrough setting are as that refresh left them, and whose status
  // table, selection, sort generation and scene selection show nothing new
  // answers at once (unchangedFor), without a call. Every 32nd refresh of
  // an editor is a full one all the same.
  bool update(const DSelection& selection) {
    if (unchangedFor(selection) && --shortcutsLeft_ != 0) [[likely]]
      return false;
    return refreshInFull(selection);
  }
  static constexpr uint32_t kFullRefreshEvery = 32;
  // The refresh without the shortcut (takes the controller's flag).
  bool refreshInFull(const DSelection& selection);
  inline bool unchangedFor(const DSelection& selection) const;
  void setFadeTimeToStore(const FadeTiming& timing);
  void setInOrOutFrame(LayerProgress progress, bool valid, EditorModel* outFrame, EditorModel* inFrame,
                       uint32_t expectedLengthInFrames);
  std::optional<std::string> getSummaryDetail(bool onlyIfTimed);
  void sortEffects();
  void updateToolTip(const std::optional<std::string>& text);
  std::string numericToolTip;                   // the numeric field's tool tip
  std::string timeToolTip = kTimeFieldToolTip;  // the time field's

 private:
  void makeFormatter();
  void setFonts();
  // The refresh's comparisons and work alone.
  bool refresh(const DSelection& selection);

  EditorView* view_ = nullptr;
  // currentValue read back as a number, so a refresh compares without
  // parsing the text again.
  double shownValue_ = 0;
  Plan plan_;
  std::unique_ptr<ValueEditorFormatter> numericFormatter_;
  ValueEditorFormatter timeFormatter_;
};

inline bool EditorModel::unchangedFor(const DSelection& selection) const {
  // The same pass epoch: the same scene answer, status table, sort
  // generation, and a selection without other planes to compare; nothing
  // shown changed since. (A record is only kept with a controller, and a
  // pass that lets no editor skip has no selection.)
  const detail::RefreshPassSkip& pass = detail::gRefreshPassSkip;
  if (seenPassEpoch_ != pass.epoch || &selection != pass.selection) return false;
  const CueValueController& c = *controller;
  return c.displayReader == this && !c.DisplayChangePending();
}

// The value editors' class-wide registry of custom editors: none is built
// into the program.
bool IsKnownCustomValueEditor(const std::string& className);

}  // namespace zelo::values
