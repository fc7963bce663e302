/*
 * Holds the rules and the state behind one parameter editor in the values panel. Binding turns a
 * fixture's controller into a plan of control frames, ranges, labels and menu items. Refreshing
 * then compares the live controller with what was last shown and passes only differences to the
 * view, which may be absent. The free functions hold rules that need no editor, such as label
 * shortening, units, tooltips and the summary line. Bound editors share one global layout record,
 * and a refresh pass shares the single-scene answer and the grounds for skipping between editors.
 */
#include "ui/values/EditorModel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "console/VLog.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "core/ValueNumbers.h"
#include "inputs/timecode/TCVal.h"
#include "show/FixtureCell.h"
#include "show/ParamScale.h"
#include "show/ZvPatchCommon.h"
#include "ui/toolkit/Color.h"
#include "ui/values/PanelLayout.h"

namespace zelo::values {

namespace {

// Replaced as a whole by SetValuePanelServices. Single services may be unset, so code here tests
// each one before calling it.
ValuePanelServices gServices;
// Shared by all editors: bind writes its column numbers here, so they describe the editor bound
// last.
GlobalLayoutInfo gLayout;
// Keeps updateToolTip from starting another slider update while one it started is still running.
bool gInToolTipUpdate = false;

constexpr int kVLogErrorKind = 130;

// An empty search text would match at every position without end, so it is refused. The search
// goes on behind the inserted text, so a replacement that contains the search text is not replaced
// again.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool startsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

// Bytes with the top bit set count as letters, so UTF-8 characters at either end are not cut
// apart. A title of nothing but punctuation comes back empty.
std::string trimNonAlnum(const std::string& t) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; };
  size_t b = 0, e = t.size();
  while (b < e && !alnum(t[b])) ++b;
  while (e > b && !alnum(t[e - 1])) --e;
  return t.substr(b, e - b);
}

std::string fixed(double v, int digits) {
  return LocalizedFixed(v, digits);
}

// Whether the controller still holds only what it was built with: no
// recall (or only the cell's return to defaults, mode 6, which also leaves
// the edit marks at 0xFF), no edit, no preset link, its value its home value.
bool holdsNoValueYet(const CueValueController& c) {
  // Read once, so that both comparisons below judge the same byte.
  const uint8_t marks = c.EditMarks();
  return (c.lastRecallMode == 0 || c.lastRecallMode == (kPbEdit | kPbSnap)) && (marks == 0 || marks == 0xFF) &&
         c.PresetLink() == 0 && c.CurrentValue() == static_cast<int32_t>(c.defaultValue);
}

}  // namespace

void SetValuePanelServices(ValuePanelServices services) {
  gServices = std::move(services);
}
const ValuePanelServices& GetValuePanelServices() {
  return gServices;
}

const GlobalLayoutInfo& EditorLayoutInfo() {
  return gLayout;
}

// The 46 is the room between the two bump buttons; bind places the right one at x + 46 and repeats
// this sum. A width of 18 gives 2 * 18 + 46 = 82.
void SetBumperSize(int width, int height) {
  gLayout.bumperWidth = width;
  gLayout.bumperHeight = height;
  gLayout.numericColumnWidth = 2 * width + 46;
}

// This is the usual place; bind moves the button to the right when a long label would run into it.
Rect2D ClearButtonRect() {
  return {static_cast<double>(LayoutMetrics().editorInset + 42), 2, 25, 23};
}

Rect2D TextRect(double x, double width) {
  return {x, 5, width, 18};
}

// ---- Binding rules ----

std::string ShortenedLabelTitle(std::string t) {
  replaceAll(t, " Position", "");
  static const std::pair<const char*, const char*> kShort[] = {
      {"Layer Volume", "Volume"}, {"In Frame", "In"},    {"Out Frame", "Out"},    {"Play Speed", "PlaySpd"},
      {"xFade Type", "xFade"},    {"Brightness", "Bright"}, {"Saturation", "Sat"}, {"Value", "Val"}};
  // Replaces inside longer titles as well, so "Value 2" becomes "Val 2". Entries apply in table
  // order, each to the result of those before it.
  for (const auto& [from, to] : kShort) replaceAll(t, from, to);
  return t;
}

// Works on the shortened title before the control renames. After them "FX2 Ctrl a" reads "Red" and
// would no longer be recognised here.
std::optional<int> EffectHomeValue(const std::string& t) {
  if (t == "Effect 1") return 221;
  if (t == "Effect 2") return 21;
  if (t == "Effect 3") return 25;
  if (startsWith(t, "FX2 Ctrl ") || startsWith(t, "FX3 Ctrl ")) return 127;
  return std::nullopt;
}

// For the label only; rawTitle keeps the unrenamed name, which other rules compare against. A
// control letter without an entry stays as it is.
std::string RenamedEffectControl(std::string t) {
  static const std::pair<const char*, const char*> kRenames[] = {
      {"FX1 Ctrl a", "Left"}, {"FX1 Ctrl b", "Right"},  {"FX1 Ctrl c", "Bottom"},   {"FX1 Ctrl d", "Top"},
      {"FX2 Ctrl a", "Red"},  {"FX2 Ctrl b", "Green"},  {"FX2 Ctrl c", "Blue"},     {"FX2 Ctrl d", "Bright"},
      {"FX2 Ctrl e", "Contrast"}, {"FX3 Ctrl a", "Hue"}, {"FX3 Ctrl b", "Sat"}};
  for (const auto& [from, to] : kRenames) replaceAll(t, from, to);
  return t;
}

// Gives the tightening for a label that nearly fills its space. In a label 40 wide the limit is
// 36: seven characters measuring 38 get -0.4, and the same seven measuring 30 get none. Titles
// under five characters are left alone.
std::optional<double> LabelExpansion(size_t characters, double textWidth, double labelWidth) {
  if (characters < 5 || textWidth < 0.9 * labelWidth) return std::nullopt;
  if (characters >= 9) return -0.5;
  if (characters >= 7) return -0.4;
  return -0.22;
}

int FieldWidthForType(int valueType) {
  switch (valueType) {
    case kCueValue16Bit:
      return 46;
    // Yes/no values have no numeric field; bind gives them a pop-up.
    case kCueValueYesNo:
      return 0;
    case kCueValueText:
      return 20;
    default:
      return 30;
  }
}

int UnitFieldWidth(int valueType, bool withUnits) {
  if (valueType == kCueValue16Bit) return withUnits ? 55 : 46;
  return withUnits ? 46 : 30;
}

// Sets up the numeric field for raw or unit display. A plain percentage uses a multiplier, the
// other scales hand their kind to the formatter as a formula. The result is true only for frame
// scales shown with units.
bool ConfigureNumericFormatter(ValueEditorFormatter& f, int valueType, bool snaps, bool isPercent, int kind,
                               double minimum, double maximum) {
  // Limits are cut toward zero, so a fractional limit does not widen a positive range.
  f.minimum = std::trunc(minimum);
  f.maximum = std::trunc(maximum);
  f.multiplier.reset();
  f.formula = 0;
  bool refresh = false;
  // Snapping values and types other than 8 and 16 bit are shown raw even when percent is asked
  // for.
  const bool units = isPercent && !snaps && (valueType == kCueValue8Bit || valueType == kCueValue16Bit);
  if (units) {
    f.allowsFractions = kind != kScaleFrames;
    if (kind == kScaleFrames) refresh = true;
    std::string pattern;
    if (valueType == kCueValue16Bit) {
      if (kind > kScalePercent)
        f.formula = kind;
      else
        f.multiplier = 100.0 / 65535;
      pattern = "##0.000";
    } else {
      if (kind == kScaleDoubledVolume) {
        // Full level reads 200 here: 255 gives 200.0 and 127 gives about 99.6. This kind is tested
        // before the general formula case because it needs the multiplier as well as the formula.
        f.multiplier = 200.0 / 255;
        f.formula = kScaleDoubledVolume;
      } else if (kind > kScalePercent) {
        f.formula = kind;
      } else {
        // 255 reads as 100.0 and 128 as about 50.2.
        f.multiplier = 100.0 / 255;
      }
      pattern = "##0.0";
    }
    // Frame scales with units set no pattern here, so the formatter keeps the one it has.
    if (f.allowsFractions) f.setFormat(pattern);
  } else {
    f.allowsFractions = false;
    f.setFormat(valueType == kCueValue16Bit ? "####0" : "##0");
  }
  return refresh;
}

void ConfigureTimeFormatter(ValueEditorFormatter& f, int valueType) {
  f.setFormat("###0.00");
  f.minimum = 0;
  f.maximum = valueType == kCueValueTime ? 310 : 8191;
  f.isTiming = true;
  // Zero appears as a bare "0" instead of "0.00".
  f.zeroSymbol = "0";
  f.allowsFractions = true;
}

SymbolLabel SymbolLabelFor(int kind, bool withUnits, bool clipValid) {
  if (!withUnits) return {};
  switch (kind) {
    case kScaleNone:
    case kScalePercent:
    case kScaleDoubledVolume:
      return {kPercentSign, true};
    case kScaleRotation:
    case kScaleKeyRotation:
    case kScaleOrbit:
    case kScaleFieldOfView8:
    case kScaleFieldOfView16:
      return {kDegreeSign, false};
    case kScaleFrames:
      // Without a valid clip there is no frame rate to count in, so no unit is shown.
      if (!clipValid) return {};
      return {"f", false};
    default:
      return {"x", false};
  }
}

// ---- Refresh rules ----

FadeTiming StoredFadeTiming(int valueType, FadeTiming t) {
  // Short fades of time channels settle on one value: 0.012 is stored as 0.01, while 0.008 and
  // 0.018 stay. Time and delay are treated separately, and other value types pass through
  // unchanged.
  if (valueType == kCueValueTime) {
    // Compared as the floats they are stored in: 0.018 itself stays.
    if (t.time >= 0.009f && t.time < 0.018f) t.time = 0.01f;
    if (t.delay >= 0.009f && t.delay < 0.018f) t.delay = 0.01f;
  }
  return t;
}

std::string FadeTimeToolTip(const std::string& base, double time, double delay) {
  const std::string b = base.empty() ? kTimeFieldToolTip : base;
  // Written as a negated comparison so that a NaN also ends here with the plain tip.
  if (!(time + delay >= 0.01)) return b;
  const std::string tail = ". 'E' indicates ease in/ease out.";
  std::string timecode;
  long frames = 0;
  // The range that StoredFadeTiming pulls to 0.01 is named as exactly one frame, whatever the
  // timecode rate; longer times are converted.
  if (static_cast<float>(time) >= 0.009f && static_cast<float>(time) < 0.018f) {
    timecode = "00:00:00:01";
    frames = 1;
  } else {
    timecode = TimecodeStringFromTCVal(TCValFromSeconds(time).packed);
    const double period = CurrentTimecodeFramePeriod();
    // A period of zero or less yields 0 frames instead of a division.
    frames = period > 0 ? static_cast<long>(SaturatingInteger(time / period)) : 0;
  }
  std::string tip = StringWithFormat("%@ %@ seconds = %@ = %d raw frames%@", std::string("Timing value "),
                                     fixed(time, 2), timecode, frames, tail);
  // The sum is added only when both parts exist; with one of them zero it would only repeat the
  // other.
  if (time > 0 && delay > 0)
    tip = StringWithFormat("%@\nTotal delay + time: %@ seconds", tip, fixed(time + delay, 2));
  return tip;
}

// Turns a clip's frame count and rate into the factor for the in and out fields. 300 frames at 30
// fps give 30 * 65536 / 300 = 6553.6. With more than 65536 frames the sum uses 65535 and n - 1.
// One frame or none gives 0.
double InOutFrameFactor(int64_t n, double fps) {
  if (n <= 1) return 0;
  if (n <= 65536) return fps * 65536.0 / static_cast<double>(n);
  return fps * 65535.0 / static_cast<double>(n - 1);
}

std::string EditorToolTip(DValueStatus status, const std::optional<std::string>& text) {
  // Passthrough clears the tip even when the caller supplies a text.
  if (status & (kStatusPassthroughAll | kStatusPassthroughAny)) return {};
  return text ? *text : std::string(kDragDropToolTip);
}

// Builds the one-line description of a value. With onlyIfTimed a value away from its home also
// gets a line, not just one with a time or delay.
std::optional<std::string> SummaryDetail(const SummaryInput& in, bool onlyIfTimed) {
  if (onlyIfTimed && !(in.status & (kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay))) return std::nullopt;
  std::string name = in.rawTitle;
  // With a set label the name is packed first: "FX2 Ctrl a" becomes "FX2a", and the label follows
  // after a space.
  if (in.activeSetLabel) {
    replaceAll(name, "Ctrl", "");
    replaceAll(name, " ", "");
    name += " " + *in.activeSetLabel;
  }
  replaceAll(name, "Effect ", "FX");
  std::string line;
  const int v = FieldTextIntValue(in.currentValue);
  if (in.valueType == kCueValueLibraryFile) {
    // Both numbers sit in one value, the library in the high byte: 773 is 3 * 256 + 5 and reads
    // "Library: 3 File: 5".
    line = StringWithFormat("Library: %d File: %d", (v >> 8) & 0xFF, v & 0xFF);
  } else {
    std::string text;
    // The menu title wins over the number, because in an editor with a menu the title is what the
    // user chose.
    if (in.popUpTitle)
      text = *in.popUpTitle;
    else if (in.valueType == kCueValueTime)
      text = fixed(in.stored.time, 2);
    else if (in.isInteger)
      text = std::to_string(v);
    else
      text = in.currentValue;
    line = StringWithFormat("%@: %@", name, text);
  }
  // A delay of 1.5 and a curved time of 2 add ", D1.5s, E2.0s"; without a curve the second part
  // starts with 't'. Zero parts are left out.
  if (in.stored.delay > 0) line += ", D" + fixed(in.stored.delay, 1) + "s";
  if (in.stored.time > 0) line += (in.stored.curve != 0 ? ", E" : ", t") + fixed(in.stored.time, 1) + "s";
  return line;
}

// Orders the effects menu. The first two entries are its fixed head and keep their place with tag
// 0; the rest is rebuilt by name or by tag.
std::vector<PopUpItem> SortedEffectItems(const std::vector<PopUpItem>& items, bool alphabetically) {
  std::vector<PopUpItem> out;
  for (size_t i = 0; i < items.size() && i < 2; ++i) out.push_back({items[i].title, 0});
  std::vector<PopUpItem> rest(items.begin() + static_cast<long>(std::min<size_t>(2, items.size())), items.end());
  if (alphabetically) {
    std::vector<std::string> titles;
    for (const PopUpItem& it : rest)
      if (it.tag != 0 && !it.title.empty() && std::find(titles.begin(), titles.end(), it.title) == titles.end())
        titles.push_back(it.title);
    std::sort(titles.begin(), titles.end());
    for (const std::string& t : titles) {
      const auto first = std::find_if(rest.begin(), rest.end(), [&](const PopUpItem& it) { return it.title == t; });
      out.push_back({t, first->tag});
    }
  } else {
    // Picks the first entry for each tag from 1 to 255; entries with other tags do not make it
    // into the result.
    for (int tag = 1; tag <= 255; ++tag) {
      const auto first = std::find_if(rest.begin(), rest.end(), [&](const PopUpItem& it) { return it.tag == tag; });
      if (first != rest.end()) out.push_back(*first);
    }
  }
  return out;
}

bool detail::AskSceneListForOneScene() {
  const CueModelHooks& hooks = GetCueModelHooks();
  // Without the hook the answer is no, the same as when several scenes are selected.
  return hooks.firstAndOnlySelectedSceneInTable && hooks.firstAndOnlySelectedSceneInTable() != nullptr;
}

// Opens a pass over many editors. Only the outermost one sets the shared state: the value -1 means
// no pass is running, and a nested pass returns at once and leaves everything to the outer one.
RefreshPass::RefreshPass(const DSelection* selection) {
  if (detail::gRefreshPassOneScene >= 0) return;
  outer_ = true;
  // Asked before the shared answer is set, then kept for the whole pass.
  const bool one = OnlyOneSceneSelected();
  detail::gRefreshPassOneScene = one ? 1 : 0;
  // What every editor's refresh depends on besides its controller.
  struct Inputs {
    bool oneScene = false;
    uint32_t statusGeneration = 0;
    int sortGeneration = 0;
    bool operator==(const Inputs&) const = default;
  };
  // Kept between passes. The epoch moves on only when one of the inputs differs, so an editor that
  // remembers the current epoch knows they have not changed since its full refresh.
  static Inputs last;
  static uint32_t epoch = 0;
  const Inputs now{one, DStatusArray::generation(), EffectSortGeneration()};
  if (!(now == last) || epoch == 0) {
    last = now;
    // 0 is reserved for "no epoch", so the counter goes from its largest value to 1.
    if (++epoch == 0) epoch = 1;
  }
  // No selection is treated like one that reaches other planes: no editor may skip in this pass.
  const bool otherPlanes = !selection || DStatusArray::setReachesAnyPlane(selection->bits);
  detail::gRefreshPassSkip = otherPlanes ? detail::RefreshPassSkip{} : detail::RefreshPassSkip{selection, epoch};
}

RefreshPass::~RefreshPass() {
  // A nested pass must not end the outer one, whose editors may still be refreshing.
  if (!outer_) return;
  detail::gRefreshPassOneScene = -1;
  detail::gRefreshPassSkip = {};
}

void AdvanceEffectSortGeneration() {
  // Relaxed order is enough, because editors only compare the number with the one they sorted for
  // and sort again when it differs.
  detail::gEffectSortGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool IsKnownCustomValueEditor(const std::string&) {
  return false;
}

// ---- The model: binding ----

const EditorModel::Plan& EditorModel::bind(const Value& dict, FixtureCell* source, bool onTimeline,
                                           double editorWidth) {
  // Starts from an empty plan so that no control of the previous controller stays behind. The
  // reference returned at the end is to this member, and the next bind overwrites it.
  plan_ = Plan{};
  fixture = source;
  isOnTimeline = onTimeline;
  shownStateChanged();  // no shortcut until a refresh with the new controller
  // 2. The controller.
  controller = source ? source->getController(ValueInt32(dict["ID"])) : nullptr;
  // Without a source, or when it has no controller for the ID, the plan goes back empty, though
  // fixture and isOnTimeline are already the new ones.
  if (!controller) return plan_;
  plan_.bound = true;
  CueValueController& c = *controller;
  // This editor now reads the controller's change flag (an editor bound
  // before it always refreshes in full).
  c.displayReader = this;
  const EditorLayoutMetrics& m = LayoutMetrics();
  const int bw = gLayout.bumperWidth, bh = gLayout.bumperHeight;
  gLayout.numericColumnWidth = 2 * bw + 46;
  // 4. Value type and field width.
  valueType = c.valueType;
  isInteger = true;
  isCustomValue = false;
  markChanged();
  valueStatus = 0;
  snaps = c.snaps;
  fieldWidth = FieldWidthForType(valueType);
  if (valueType == kCueValueYesNo) isInteger = false;
  if (valueType == kCueValueText) {
    isInteger = false;
    isCustomValue = true;
  }
  // 5. Titles.
  const Value* name = dict.find("Name");
  fullTitleString = name && name->isString() ? name->stringValue() : std::string();
  std::string title = ZvPatchCommon::trimParameterTitle(fullTitleString.empty() ? "noname" : fullTitleString);
  labelWidth = 40;
  // A yes/no title of 13 characters gets a label 104 wide instead of 40; the steps below then
  // shift the clear button and the columns.
  if (valueType == kCueValueYesNo && title.size() >= 13) labelWidth = 8.0 * static_cast<double>(title.size());
  // 6. Scale kind.
  const bool proportional = !snaps && (valueType == kCueValue8Bit || valueType == kCueValue16Bit);
  // Looks the scale up by the trimmed title, not by the shortened label.
  formula = ParamScaleKindForName(title, static_cast<int>(c.defaultValue), proportional);
  // Taken before shortening, since later checks compare it with full names such as "In Frame" and
  // "Layer Volume".
  rawTitle = trimNonAlnum(title);
  // 7. The label's text, the effect defaults and renames.
  std::string shortened = ShortenedLabelTitle(title);
  // Must be asked before the renames a few lines down, which remove the names it looks for.
  effectHome = EffectHomeValue(shortened);
  if (effectHome) {
    // Seeing the panel changes no show data: the home value is the
    // controller's own, and only a controller still without a value of its
    // own gets it, as a live default.
    const bool empty = holdsNoValueYet(c) && c.CurrentValue() != *effectHome;
    // The emptiness test above comes before this call, so it judges the controller as it was
    // found.
    c.SetSentValue(*effectHome);
    if (empty) {
      std::unique_lock<std::recursive_mutex> lock;
      // The lock is taken only if the fixture has one, and it is held to the end of this block so
      // that SetValue runs under it.
      if (source->playthreadLock()) lock = std::unique_lock(*source->playthreadLock());
      c.SetValue(kPbEdit | kPbSnap, static_cast<float>(*effectHome), FadeTiming{});
      effectDefaultSent = true;
    }
  }
  labelText = RenamedEffectControl(shortened);
  // 8. The label.
  plan_.labelRect = {2, 4, labelWidth + m.editorInset - 2, 19};
  // Without a view the width counts as 0, and no label is tightened.
  const double textWidth = view_ ? view_->labelTextWidth(labelText) : 0;
  labelShown = labelText;
  if (view_) view_->setLabelText(labelText, LabelExpansion(labelText.size(), textWidth, plan_.labelRect.width));
  // 9. The clear button.
  plan_.clear = {kTagClear, ClearButtonRect(), kEditorClearToolTip, true};
  // With a label width of 40 the label ends at inset + 40, left of the button at inset + 42. At
  // 104 it would cover the button, which then moves to inset + 105.
  if (plan_.clear.frame.x < plan_.labelRect.maxX()) plan_.clear.frame.x = plan_.labelRect.maxX() + 1;
  // 10. Column metrics.
  const int lc = static_cast<int>(25 + 2 + labelWidth + 2 + m.editorInset);
  // Each column starts from what the ones before it used: a label width of 40 gives 69 plus the
  // inset, and the value column takes what the label and numeric columns leave.
  gLayout.labelColumnEnd = lc;
  gLayout.valueColumnWidth = m.editorColumnWidth - lc - gLayout.numericColumnWidth;
  const double vw = gLayout.valueColumnWidth;
  (void)editorWidth;
  // 11. Value ranges.
  hasSlottedValues = hasActiveSetMods = isActiveSetTarget = false;
  for (const auto& range : c.valueRanges) {
    if (!range) continue;
    if (range->HasActiveSetMods()) hasActiveSetMods = true;
    if (range->forActiveSetTarget) isActiveSetTarget = true;
    if (range->type == kRangeTypeSlotted) {
      ValueControlMenu menu;
      // The items of all slotted ranges end up in the one pop-up, without their separators.
      range->AddPopupMenuItems(menu);
      for (const PopupMenuItem& item : menu.items)
        if (!item.isSeparator) plan_.popUpItems.push_back({item.title, item.tag});
      plan_.popUp = {kTagPopUp, {static_cast<double>(lc), 2, vw, 25}, "slotted values", true};
      hasSlottedValues = true;
    }
  }
  if (plan_.popUp.present &&
      (labelText.find("ffect") != std::string::npos || labelText.find("FX") != std::string::npos)) {
    sortEffectsIncrement = 1;
    // Puts the sort command in second place, or first if the menu is empty. SortedEffectItems
    // keeps the first two entries in front, so the command survives each later sort.
    plan_.popUpItems.insert(plan_.popUpItems.begin() + static_cast<long>(std::min<size_t>(1, plan_.popUpItems.size())),
                            PopUpItem{kSortAlphabetically, 0});
    sortEffects();
  }
  // 12. Yes or no.
  if (valueType == kCueValueYesNo && !plan_.popUp.present) {
    // Only when no slotted range has supplied a menu already.
    plan_.popUp = {kTagYesNo, {static_cast<double>(lc), 2, vw, 25}, "slotted values", true};
    plan_.popUpItems = {{"No", 0}, {"Yes", 1}};
    hasSlottedValues = true;
  }
  // 13, 14. Slider, library field, title-only slider.
  auto titleOnly = [&] {
    plan_.titleOnly = {0, {static_cast<double>(lc), valueType == kCueValueLibraryFile ? 25.0 : -4.0, vw - 6, 25}, "",
                       true};
  };
  // A slider is planned only where a plain number can be dragged; menus, custom values, library
  // files and times do without.
  if (!plan_.popUp.present && !isCustomValue && valueType != kCueValueLibraryFile && valueType != kCueValueTime) {
    plan_.slider = {kTagSlider, {static_cast<double>(lc), 0, vw - 6, 25}, kSliderToolTip, true};
    plan_.sliderMin = c.minValue;
    plan_.sliderMax = c.maxValue;
    plan_.sliderHome = c.defaultValue;
    // On the doubled volume scale 127 reads about 100 percent, so it takes the place of 255 as
    // home.
    if (rawTitle == "Layer Volume") plan_.sliderHome = UserDefaults::standard().boolValue("volume_doubled") ? 127 : 255;
  } else if (!plan_.popUp.present && valueType == kCueValueLibraryFile) {
    plan_.library = {kTagLibrary, {static_cast<double>(lc), 3, static_cast<double>(fieldWidth), 19},
                     kValueEntryToolTip, true};
    titleOnly();
  }
  if (valueType == kCueValueTime) titleOnly();
  // 15. Left bump button.
  plan_.bumpLeft = {kTagBumpLeft, {lc + vw, 0, static_cast<double>(bw), static_cast<double>(bh)},
                    valueType == kCueValueTime ? "Decrement to previous timing channel time" : "Decrement", true};
  // 16, 17. Time field and symbol label.
  const double x = lc + vw + bw;
  // x is the right edge of the left bump button. The time field takes 38 and the symbol 8, which
  // fills the 46 up to the right bump button.
  plan_.time = {kTagTime, {x, 0, 38, static_cast<double>(bh)}, kTimeFieldToolTip, true};
  ConfigureTimeFormatter(timeFormatter_, valueType);
  plan_.symbol = {0, {x + 38, 0, 8, static_cast<double>(bh)}, "", true};
  setFadeTimeToStore(c.LiveFadeTiming());
  // 18. The value field, or the custom value.
  if (isInteger) {
    // The value field ends at x + 46, so a width of 30 starts at x + 16. In a library editor it
    // holds the file number only, hence the limits 0 and 255 below.
    plan_.value = {valueType == kCueValueLibraryFile ? kTagFile : kTagValue,
                   {x + 46 - fieldWidth, 0, static_cast<double>(fieldWidth), static_cast<double>(bh)},
                   kValueEntryToolTip, true};
    if (valueType == kCueValueLibraryFile) {
      plan_.valueMin = 0;
      plan_.valueMax = 255;
    } else {
      plan_.valueMin = c.minValue;
      plan_.valueMax = c.maxValue;
    }
    plan_.valueHome = c.defaultValue;
    // The formatter has to exist before the units are decided, because updateValueIsPercent
    // switches them off without one. If the units do change there, it builds a second formatter
    // that fits.
    makeFormatter();
    updateValueIsPercent();
    if (plan_.valueMax <= 255 && plan_.popUp.present) plan_.normalDragSpeed = 0.15;
  } else if (isCustomValue) {
    // A named editor class gets no text field in the plan; without one a plain field takes all the
    // space right of the label.
    if (const Value* cls = dict.find("CustomValueEditor")) {
      customEditorClass = cls->stringValue();
      if (!IsKnownCustomValueEditor(*customEditorClass))
        VLogFormat(kVLogErrorKind, "ERROR: invalid CustomValueEditor %@", *customEditorClass);
    } else {
      plan_.customText = {kTagValue, {static_cast<double>(lc), 0, m.editorColumnWidth - static_cast<double>(lc),
                                      static_cast<double>(bh)}, "", true};
    }
  }
  // 19. Right bump button.
  plan_.bumpRight = {kTagBumpRight, {x + 46, 0, static_cast<double>(bw), static_cast<double>(bh)},
                     valueType == kCueValueTime ? "Increment to next timing channel time" : "Increment", true};
  // 21. The library/file editor's second row, then the rows swapped.
  if (valueType == kCueValueLibraryFile) {
    // The second row is copied 25 below the first, then the rows change places, so the library
    // controls end up on top. The copies must be made before the swap.
    plan_.hasFileRow = true;
    plan_.bumpLeftLibrary = plan_.bumpLeft;
    plan_.bumpLeftLibrary.tag = kTagBumpLeftLibrary;
    plan_.bumpLeftLibrary.frame.y += 25;
    plan_.bumpRightLibrary = plan_.bumpRight;
    plan_.bumpRightLibrary.tag = kTagBumpRightLibrary;
    plan_.bumpRightLibrary.frame.y += 25;
    plan_.mediaPicker = {kTagMediaPicker, {lc + vw - 27, 27, 27, 23}, kMediaPickerToolTip, true};
    if (plan_.library.present) plan_.library.frame = {plan_.value.frame.x, plan_.value.frame.y + 25,
                                                      plan_.library.frame.width, plan_.library.frame.height};
    plan_.fileLabelRect = plan_.labelRect;
    plan_.labelRect.y += 25;
    // A control at 25 or lower moves up by 25, others move down: the left bump button goes from 0
    // to 25 and its library copy from 25 to 0.
    auto swap = [](Rect2D& r) { r.y += r.y >= 25 ? -25 : 25; };
    for (Control* ctl : {&plan_.clear, &plan_.popUp, &plan_.slider, &plan_.library, &plan_.bumpLeft, &plan_.bumpRight,
                         &plan_.time, &plan_.symbol, &plan_.value, &plan_.customText, &plan_.bumpLeftLibrary,
                         &plan_.bumpRightLibrary, &plan_.mediaPicker})
      if (ctl->present) swap(ctl->frame);
    swap(plan_.labelRect);
    swap(plan_.fileLabelRect);
    // The title-only slider is not in the list above and gets its place directly.
    plan_.titleOnly.frame.y = -6;
  }
  // 20. The current value.
  if (isCustomValue) {
    currentValue.clear();
    shownValue_ = 0;
    if (view_) view_->setCustomValue("");
  } else {
    showValue(RelaxedLoad(c.targetValue));
  }
  // Comes after the value is set, because it also redraws the slider text from currentValue.
  updateToolTip(std::nullopt);
  return plan_;
}

void EditorModel::makeFormatter() {
  // Reads its limits from the plan, so these must be set first. The old formatter is destroyed:
  // references to it and a frame factor set on it are gone afterwards.
  numericFormatter_ = std::make_unique<ValueEditorFormatter>();
  if (ConfigureNumericFormatter(*numericFormatter_, valueType, snaps, isPercent, formula, plan_.valueMin,
                                plan_.valueMax)) {
    // frames with units: the panel refreshes the layer progress (its strip)
  }
}

double EditorModel::height(bool hidden) const {
  return EditorHeightForType(valueType, hidden);
}

// ---- Presentation ----

void EditorModel::showValue(double value) {
  shownStateChanged();
  currentValue = StringWithFormat("%f", value);
  // Read back from the text, so refresh compares with what the field really holds. The text has
  // six decimals, well within the 0.001 that refresh allows.
  shownValue_ = FieldTextFloatValue(currentValue);
  if (view_) view_->showValue(currentValue, value);
  updateSliderAndSummaryString();
}

// Returns whether the display changed between raw and units, not whether units are shown.
bool EditorModel::updateValueIsPercent() {
  if (snaps || !(valueType == kCueValue8Bit || valueType == kCueValue16Bit)) {
    isPercent = false;
    return false;
  }
  const bool state = true;  // every title shows units
  if (!numericFormatter_) {
    const bool differed = isPercent != false;
    isPercent = false;
    return differed;
  }
  if (state == isPercent) return false;
  isPercent = state;
  // Pattern and multiplier depend on isPercent, so the formatter is rebuilt before the view hears
  // of the change.
  makeFormatter();
  if (view_) view_->unitsChanged();
  return true;
}

void EditorModel::setFormula(int kind) {
  formula = kind;
  // Before there is a formatter it is enough to store the kind, which makeFormatter reads later.
  if (numericFormatter_) makeFormatter();
}

void EditorModel::applyFormula(double value) {
  // A special text on the slider, such as a playhead time or a custom title, must not be
  // overwritten by the scale's own text.
  if (hasSpecialSliderString || !view_) return;
  const bool italic = (hasDifferentValuesForSelection & 1) != 0;
  if (formula == kScaleNone || formula == kScalePercent || formula == kScaleDoubledVolume) {
    view_->setSliderTitle(std::nullopt, nullptr, std::nullopt, 16, italic);
  } else if (formula != kScaleFrames) {
    // Frame scales are skipped by the condition above, because setInOrOutFrame writes their text.
    std::string hint;
    // Clamped first, since converting a double outside the range of int is undefined.
    const int dmx = static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
    std::optional<std::string> text = FormatParamValueForScaleKind(formula, true, true, &hint, dmx);
    view_->setSliderTitle(text, Color::whiteColor(), hint.empty() ? std::nullopt : std::optional(hint), 16, italic);
  }
}

void EditorModel::updateSliderAndSummaryString() {
  // With a pop-up the chosen title already tells the value, so no slider text is needed.
  if (plan_.popUp.present) return;
  if (plan_.slider.present) {
    applyFormula(FieldTextFloatValue(currentValue));
  } else if (hasSpecialSliderString && view_) {
    view_->showTitleOnly(true);
  }
}

void EditorModel::setCustomTitleOnly(const std::string& text) {
  // Raising this flag keeps applyFormula from replacing the text at the next value change.
  hasSpecialSliderString = true;
  if (view_) {
    view_->showTitleOnly(true);
    view_->setSliderTitle(text, Color::whiteColor(), std::nullopt, 1, false);
  }
}

// ---- Refresh ----

void EditorModel::setFonts() {
  if (!view_) return;
  const bool frames = rawTitle == "In Frame" || rawTitle == "Out Frame";
  const uint32_t d = hasDifferentValuesForSelection;
  // Bit 0 says that the selection differs at all. For library files 0x200 marks the first field
  // and 0x100 the second: with 0x101 only the second turns italic.
  if (d & 1) {
    if (valueType == kCueValueLibraryFile)
      view_->setFieldFonts((d & 0x200) ? FieldFont::kItalic : (frames ? FieldFont::kSmall : FieldFont::kRegular),
                           (d & 0x100) ? FieldFont::kItalic : FieldFont::kRegular, true);
    else
      view_->setFieldFonts(FieldFont::kItalic, FieldFont::kRegular, true);
  } else {
    view_->setFieldFonts(frames ? FieldFont::kSmall : FieldFont::kRegular, FieldFont::kRegular, false);
  }
}

bool EditorModel::refreshInFull(const DSelection& selection) {
  if (!controller) return false;
  // Taken before anything is read: a change from now on raises it again.
  if (controller->displayReader == this) controller->TakeDisplayChanged();
  const bool answer = refresh(selection);
  // What the refresh itself showed is no change since it (the pass's
  // inputs do not move during it).
  const detail::RefreshPassSkip& pass = detail::gRefreshPassSkip;
  // Set after refresh, because showValue and setFadeTimeToStore report a changed display on the
  // way. For a selection other than the pass's own, 0 is stored, which matches no epoch.
  seenPassEpoch_ = &selection == pass.selection ? pass.epoch : 0;
  shortcutsLeft_ = kFullRefreshEvery;
  return answer;
}

// Compares the controller with the last shown state piece by piece and updates only what differs.
// The result tells whether anything changed, including a change noted in changed_ before this
// call.
bool EditorModel::refresh(const DSelection& selection) {
  if (!controller) return false;
  CueValueController& c = *controller;
  // Read first and stored at the very end: a change that arrives in between leaves the stored
  // count behind, and the next refresh shows it.
  const uint32_t n = c.LiveChangeCount();
  if (isCustomValue) {
    if (n != statusIncrement) {
      if (view_) view_->setCustomValue("");
      changed_ = true;
    }
  } else {
    const double v = c.CurrentValue();
    // The count also catches a change that ends on the same number, which the value comparison
    // alone would miss.
    if (std::fabs(v - shownValue_) > 0.001 || n != statusIncrement) {
      showValue(v);
      if (isActiveSetTarget) {
        const std::string label = c.activeSetLabel.isString() ? c.activeSetLabel.stringValue() : std::string();
        // Cut to 15 bytes to fit the label; with no set label the raw title comes back.
        std::string shown = label.empty() ? rawTitle : label.substr(0, 15);
        if (shown != labelShown) {
          labelShown = shown;
          std::optional<double> expansion;
          if (!label.empty() && shown.size() > 4 && view_)
            expansion = LabelExpansion(shown.size(), view_->labelTextWidth(shown), plan_.labelRect.width);
          if (view_) view_->setLabelText(shown, expansion);
        }
      }
      changed_ = true;
    }
  }
  // Zero means that the menu is not an effects menu; otherwise a moved sort generation calls for a
  // new sort.
  if (sortEffectsIncrement != 0 && sortEffectsIncrement != EffectSortGeneration()) {
    sortEffects();
    changed_ = true;
  }
  const FadeTiming timing = c.LiveFadeTiming();
  if (!(timing == fadeTimeToStore)) {
    if (timing.curve == 0) timeFormatter_.setFormat("###0.00");
    setFadeTimeToStore(timing);
    changed_ = true;
  }
  // The pass that lets editors skip has found that its selection reaches no
  // plane: no other fixture to compare.
  const uint32_t differences =
      &selection == detail::gRefreshPassSkip.selection ? 0 : c.CollectChannelStatus(selection.bits);
  if (differences != hasDifferentValuesForSelection) {
    hasDifferentValuesForSelection = differences;
    setFonts();
    changed_ = true;
  }
  const uint8_t marks = RelaxedLoad(c.paramData->editMarks);
  // Edit marks are shown only when exactly one scene is selected; otherwise they read as 0.
  const int flags = marks != 0 && OnlyOneSceneSelected() ? marks : 0;
  if (flags != preEditFlags) {
    preEditFlags = flags;
    if (view_) view_->setPreEditFlags(flags);
    changed_ = true;
  }
  const uint8_t source = RelaxedLoad(c.paramData->source.source);
  if (source != submasterInfo) {
    submasterInfo = source;
    if (view_) view_->setSubmasterInfo(source);
    changed_ = true;
  }
  DValueStatus w = c.LiveStatusFlags();
  // With passthrough display off the bits are removed before the comparison, so neither the clear
  // button nor the label reacts to them.
  if (!enablePassthroughArtnet_) w &= ~DValueStatus(kStatusPassthroughAll | kStatusPassthroughAny);
  const DValueStatus before = valueStatus;
  valueStatus = w;
  if (w != before) {
    if (view_) view_->updateClearButton(w);
    changed_ = true;
    // The exclusive or leaves just the bits that changed, so colour and tip are not touched by
    // other status changes. With neither passthrough bit set the colour is null.
    if ((w ^ before) & kStatusPassthroughMask) {
      ColorRef colour = (w & kStatusPassthroughAll)   ? Color::brownPassthroughArtnetAllColor()
                        : (w & kStatusPassthroughAny) ? Color::brownPassthroughArtnetAnyColor()
                                                      : nullptr;
      if (view_) view_->setLabelColor(colour);
      updateToolTip(std::nullopt);
      changed_ = true;
    }
  }
  const bool answer = changed_;
  changed_ = false;
  statusIncrement = n;
  return answer;
}

void EditorModel::setFadeTimeToStore(const FadeTiming& given) {
  shownStateChanged();
  const FadeTiming t = StoredFadeTiming(valueType, given);
  // The tip is rebuilt only for a move of at least 0.009 in time or delay; the shown time itself
  // is passed on in any case.
  const bool moved =
      std::fabs(t.time - fadeTimeToStore.time) >= 0.009 || std::fabs(t.delay - fadeTimeToStore.delay) >= 0.009;
  fadeTimeToStore = t;
  if (moved) timeToolTip = FadeTimeToolTip(kTimeFieldToolTip, t.time, t.delay);
  if (view_) view_->showFadeTime(fixed(t.time, 2), timeToolTip, t.curve == 0);
}

// Sets the text, tip and factor of an in or out frame editor. p is a copy, so filling in its
// length and points leaves the caller's untouched. n is the clip's frame count, with 0 meaning
// that it is worked out from the length.
void EditorModel::setInOrOutFrame(LayerProgress p, bool valid, EditorModel* outFrame, EditorModel* inFrame,
                                  uint32_t n) {
  const ValuePanelServices& s = gServices;
  if (valid != hasSpecialSliderString) {
    hasSpecialSliderString = valid;
    // Turning percent off first makes updateValueIsPercent see a change, so it rebuilds the
    // formatter and tells the view that the units changed.
    if (isPercent) {
      isPercent = false;
      updateValueIsPercent();
    }
  }
  hasSpecialSliderString = valid;
  if (!numericFormatter_) return;
  // Taken only now, because the unit switch above may have replaced the formatter object.
  ValueEditorFormatter& f = *numericFormatter_;
  f.fileFPS_float = 0;
  std::string tip;
  if (!valid) {
    if (view_) view_->setSliderTitle(std::nullopt, nullptr, std::nullopt, 16, false);
    f.setInFrameOutFrameFactor(0);
    tip = kNoClipToolTip;
  } else {
    // A rate of less than 1 fps, or none a clip can have (a remote
    // server's garbage), is no rate.
    constexpr float kMostFps = 1000;
    double fps = 30;
    if (p.fileFPS_float >= 1 && p.fileFPS_float <= kMostFps) {
      fps = p.fileFPS_float;
      f.fileFPS_float = p.fileFPS_float;
    }
    const int32_t in = inFrame && inFrame->controller ? inFrame->controller->CurrentValue() : 0;
    const int32_t out = outFrame && outFrame->controller ? outFrame->controller->CurrentValue() : 0;
    int64_t frames = n;
    if (n > 0) {
      if (fps >= 1) p.validProgTimes = 1;
      // Both services are needed: the in and out values become frames first and then times.
      if (s.statusTimeFromFrames && s.playheadFromDmx16) {
        p.length = s.statusTimeFromFrames(n, static_cast<float>(fps));
        p.inPoint = s.statusTimeFromFrames(s.playheadFromDmx16(in, p), static_cast<float>(fps));
        p.outPoint = s.statusTimeFromFrames(s.playheadFromDmx16(out, p), static_cast<float>(fps));
      }
    } else if (s.framesFromStatusTime) {
      frames = s.framesFromStatusTime(p.length, static_cast<float>(fps));
    }
    f.setInFrameOutFrameFactor(InOutFrameFactor(frames, fps));
    const bool isIn = this == inFrame;
    // An out point before the in point is shown at the in point: with in 30000 and out 20000 the
    // out editor works with 30000.
    const int32_t dmx = isIn ? in : (out < in ? in : out);
    const int32_t frame = s.playheadFromDmx16 ? s.playheadFromDmx16(dmx, p) : 0;
    std::string text = s.formatLayerPlayheadTimecode ? s.formatLayerPlayheadTimecode(dmx, p) : std::string();
    std::string detail;
    // The frame number is added only for a reported, finite rate; frame 42 appears as " = 00042".
    if (p.fileFPS_float != 0 && std::isfinite(p.fileFPS_float)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " = %05d", frame);
      text += buf;
      detail = StringWithFormat(" = %d file frames @ %@ FPS", frame, fixed(p.fileFPS_float, 2));
    }
    // Yellow warns that at most one unit lies between the two points, or that the out value is not
    // above the in value.
    const bool warn = p.outPoint <= p.inPoint + 1 || out <= in;
    tip = StringWithFormat(
        "%@ %@%@.\nEdit field entry examples: '200f' = 200 frames, '1m5s' = 1minute 5secs", rawTitle, text,
        detail);
    if (view_)
      view_->setSliderTitle(text, warn ? Color::yellowColor() : Color::defaultTextColor(), tip, 0, false);
  }
  numericToolTip = tip;
  if (view_) view_->setNumericToolTip(tip);
  // The new factor makes the same raw value read differently, so it has to be shown again even
  // though the controller has not changed.
  if (isPercent && controller) {
    markChanged();
    showValue(controller->CurrentValue());
  }
}

std::optional<std::string> EditorModel::getSummaryDetail(bool onlyIfTimed) {
  SummaryInput in;
  in.rawTitle = rawTitle;
  if (controller && controller->activeSetLabel.isString() && !controller->activeSetLabel.stringValue().empty())
    in.activeSetLabel = controller->activeSetLabel.stringValue();
  in.valueType = valueType;
  in.currentValue = currentValue;
  // Only the view knows which entry is chosen; without one the line falls back to the number or
  // time.
  if (plan_.popUp.present && view_) in.popUpTitle = view_->selectedPopUpTitle();
  in.isInteger = isInteger;
  in.stored = fadeTimeToStore;
  in.status = valueStatus;
  return SummaryDetail(in, onlyIfTimed);
}

void EditorModel::sortEffects() {
  // Noted before sorting, so a generation that moves on meanwhile makes the next refresh sort
  // again.
  sortEffectsIncrement = EffectSortGeneration();
  const bool on = UserDefaults::standard().boolValue(kSortEffectsDefault);
  // The view's current items are preferred; during binding, or without a view, the plan's items
  // are used.
  std::vector<PopUpItem> items = view_ ? view_->popUpItems() : std::vector<PopUpItem>{};
  if (items.empty()) items = plan_.popUpItems;
  // The title of the command itself carries the mark, so both forms must be recognised here.
  for (PopUpItem& it : items)
    if (it.title == kSortAlphabetically || it.title == kSortAlphabeticallyMarked)
      it.title = on ? kSortAlphabeticallyMarked : kSortAlphabetically;
  plan_.popUpItems = SortedEffectItems(items, on);
  if (view_) view_->sortPopUp(plan_.popUpItems, on);
}

void EditorModel::updateToolTip(const std::optional<std::string>& text) {
  const std::string tip = EditorToolTip(valueStatus, text);
  if (view_) view_->setToolTip(tip);
  // A call that comes back while the slider is being updated still sets its tip above, but starts
  // no further update.
  if (gInToolTipUpdate) return;
  gInToolTipUpdate = true;
  updateSliderAndSummaryString();
  gInToolTipUpdate = false;
}

}  // namespace zelo::values
