#pragma once
// How a fixture panel is built from its profile's "Parameters" list and laid
// out, as plain data the panel's views follow: the editor layout metrics
// (the embedded player panels are narrower), the item tree of editors,
// groups, tabs and the Media tab's two rows, their frames and heights, the
// one- or two-column layout of the top-level members, and the process-wide
// tab memory. No widgets: the panel (FixtureController) makes one view per
// item and gives it the item's frame.
//
// The list is read as the profiles write it: a dictionary is a parameter, an
// array a container (".Tab", ".Hidden" and its title among its strings),
// a string ".Hidden" or ".Summary..." or a title for the view being filled;
// anything else is ignored, and so are values of the wrong kind.
// Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "core/Value.h"

namespace zelo::values {

// ---- Layout metrics (process-wide) ----
struct EditorLayoutMetrics {
  int editorColumnWidth = 376;
  int editorInset = 6;
  int panelSideMargin = 20;
};
const EditorLayoutMetrics& LayoutMetrics();
// The metrics of a panel embedded in the player window; taken once, at the
// first embedded show.
void UseEmbeddedLayoutMetrics();
void ResetLayoutMetricsForTesting();
int PanelWidth();    // side margin + 2 x inset + column width + 2
int TabViewWidth();  // 2 x inset + column width + 22
inline constexpr int kTabViewHeight = 360;
inline constexpr int kTabViewOriginY = 0;
inline constexpr int kPanelHeight = 360;
inline constexpr double kFirstMemberY = 25;

// The height of a value editor of that value type.
double EditorHeightForType(int valueType, bool hidden);

// ---- Items ----
// The controls of the Media tab's rows (fade times, set in/out frame).
struct RowControl {
  enum class Kind { kLabel, kSlider, kButton };
  Kind kind = Kind::kLabel;
  std::string text;
  std::string toolTip;
  Rect2D frame;
  int tag = 0;
  double minValue = 0, maxValue = 0, homeValue = 0;
};

struct PanelItem {
  enum class Kind { kEditor, kGroup, kTab, kRow };
  Kind kind = Kind::kEditor;
  // An editor: its parameter dictionary. A group or tab: its title.
  Value parameter;
  std::string title;
  std::string summary;  // the ".Summary..." string handed to the item
  Rect2D frame;
  bool hidden = false;
  int valueType = 0;  // editors: the dictionary's "Type" until bound
  bool expanded = true;
  bool inTabView = false;  // tabs: shown by an item of the tab view
  std::string tabLabel;    // tabs: title + "____"
  std::vector<PanelItem*> members;   // groupArray, in creation order
  std::vector<PanelItem*> subviews;  // what was added to the item, in order
  std::vector<RowControl> controls;  // rows

  // 0 hidden; an editor 25 (50 for type 10); a group 25 collapsed, else 33
  // plus each member's height + 1 (hidden members measured as shown); a tab
  // 33 plus each member's height + 1; a row its frame height.
  double height() const;
  // Moves the item's origin; a group also places its members from 25 down.
  void setVerticalPosition(double y, double x);
  // A tab's layout of its members (from y 0), its height at least the
  // height of the scroll area it fills.
  void sizesChanged(double visibleHeight);
  void setGroupTitle(const std::string& text) { title = text; }
};

// Which kind of fixture the panel shows.
struct PanelFixtureKind {
  int typeId = 0;  // zvFixId
  bool deprecatedV3 = false;
  bool isLayer() const { return typeId == 9187; }
  bool isGlobalMaster() const { return typeId == 9188; }
  bool isOutputMaster() const { return typeId == 9186; }
};

struct PanelLayout {
  std::vector<std::unique_ptr<PanelItem>> items;  // every item, owned
  std::vector<PanelItem*> members;                // the top-level members
  std::vector<PanelItem*> tabs;                   // every tab, in order
  PanelItem* colorGroupOnLeft = nullptr;
  PanelItem* fadeRow = nullptr;
  PanelItem* setInOutRow = nullptr;
  bool hasTabView = false;
  Rect2D tabViewFrame;
  double tabViewHeight = kTabViewHeight;
  Rect2D rootFrame;  // the panel's root view

  PanelItem* make(PanelItem::Kind kind);
  // Every item in build order (members before their containers' followers).
  std::vector<PanelItem*> allEditors() const;
  PanelItem* findByTitle(const std::string& rawTitle) const;
};

// The layout of a "Parameters" list (anything but an array builds nothing).
// `valueTypeOf` gives the value type an editor of that dictionary has once
// bound (0 when it has no controller); without it the dictionary's "Type".
// Editors' frames are {x, y, EditorColumnWidth, 25 or 50}.
PanelLayout BuildPanelLayout(const Value& parameters, const PanelFixtureKind& kind,
                             const std::function<int(const Value& parameter)>& valueTypeOf = {});
// The same items as made, before the first SizesChanged re-lays the
// top-level members (BuildPanelLayout is this followed by SizesChanged).
PanelLayout BuildPanelItems(const Value& parameters, const PanelFixtureKind& kind,
                            const std::function<int(const Value& parameter)>& valueTypeOf = {});
// Re-lays the top-level members into the root frame: the tab view stretched
// to the root's bottom (never below 360), the Media tab's set-in/out row at
// the foot, the other members in one column from y 25, wrapping once into a
// second column when they do not fit.
void SizesChanged(PanelLayout& layout, const Rect2D& rootFrame);

// The tab view's content area of a tab view frame.
Rect2D TabContentRect(const Rect2D& tabViewFrame);

// ---- Tab memory (process-wide) ----
void RememberSelectedTab(const std::string& title, const PanelFixtureKind& kind);
// The index of the tab to select among the tab titles, or none.
std::optional<size_t> MatchingTabIndex(const std::vector<std::string>& titles, const PanelFixtureKind& kind);
void ResetTabMemoryForTesting();

}  // namespace zelo::values
