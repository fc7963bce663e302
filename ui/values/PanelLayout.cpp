/*
 * Turns a parameter list into a tree of items with frames, then re-lays it when the root size
 * changes. A recursive builder reads the list in order, makes the items through the layout that
 * owns them and stacks them downwards by height. Tabs stand outside that stack and share one tab
 * view. SizesChanged then places the top-level members again. The metrics and remembered tab
 * titles are process-wide, so the metrics have to be chosen before a panel is built.
 */
#include "ui/values/PanelLayout.h"

#include <algorithm>
#include <cctype>

#include "core/ValueNumbers.h"
#include "show/ZvPatchCommon.h"

namespace zelo::values {

namespace {

EditorLayoutMetrics gMetrics;
bool gEmbedded = false;

struct TabMemory {
  std::string last, layer, globalMaster, outputMaster;
};
TabMemory gTabs;

bool startsWithDot(const std::string& s) {
  return !s.empty() && s[0] == '.';
}

// The raw title of a parameter: the trimmed title with every character that
// is not a letter or digit taken off both ends.
std::string rawTitleOf(const Value& parameter) {
  const Value* name = parameter.find("Name");
  std::string title = ZvPatchCommon::trimParameterTitle(name && name->isString() ? name->stringValue() : "noname");
  // Bytes with the high bit set count as letters, so UTF-8 characters at the ends survive. The
  // cast is needed because isalnum is undefined for negative values.
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; };
  size_t b = 0, e = title.size();
  while (b < e && !alnum(title[b])) ++b;
  while (e > b && !alnum(title[e - 1])) --e;
  return title.substr(b, e - b);
}

// The markers and title of a container.
struct ContainerInfo {
  bool tab = false, hidden = false;
  std::string title;
};
// Runs before the item is made, because the title and ".Tab" decide what to make and where. Only
// strings at this level count, and the last of several titles wins.
ContainerInfo scanContainer(const Array& list) {
  ContainerInfo info;
  for (const Value& v : list) {
    if (!v.isString()) continue;
    const std::string s = v.stringValue();
    if (s == ".Tab") info.tab = true;
    if (s == ".Hidden") info.hidden = true;
    if (!startsWithDot(s)) info.title = s;
  }
  return info;
}

struct Builder {
  PanelLayout& layout;
  const PanelFixtureKind& kind;
  const std::function<int(const Value&)>& valueTypeOf;

  // view: the item being filled (null: the root view); out: its array.
  void build(const Array& list, PanelItem* view, std::vector<PanelItem*>& out) {
    const EditorLayoutMetrics& m = gMetrics;
    double y = kFirstMemberY;
    const bool inTab = view && view->kind == PanelItem::Kind::kTab;
    // With the default metrics this is 2 x 6 + 376 = 388, with the embedded ones 298. Members of a
    // group are moved to x 0 afterwards by setVerticalPosition.
    const double editorX = inTab ? -4 : 2 * m.editorInset + m.editorColumnWidth;
    for (const Value& element : list) {
      if (element.isDictionary()) {
        PanelItem* e = layout.make(PanelItem::Kind::kEditor);
        e->parameter = element;
        e->title = rawTitleOf(element);
        const int dictType = ValueInt32(element["Type"]);
        e->frame = {editorX, y, static_cast<double>(m.editorColumnWidth), dictType == 10 ? 50.0 : 25.0};
        // The frame above takes its height from the dictionary's type, while height(), and so the
        // running y, uses this one.
        e->valueType = valueTypeOf ? valueTypeOf(element) : dictType;
        addTo(view, e, out);
        if (ValueInt32(element[".Hidden"]) != 0)
          e->hidden = true;
        else
          y += e->height() + 1;
      } else if (element.isArray()) {
        const Array& items = *element.asArray();
        const ContainerInfo info = scanContainer(items);
        if (info.tab)
          buildTab(items, info, out);
        else
          y = buildGroup(items, info, view, out, editorX, y);
      } else if (element.isString()) {
        const std::string s = element.stringValue();
        if (s == ".Hidden") {
          if (view) view->hidden = true;
        } else if (s.rfind(".Summary", 0) == 0) {
          if (view && view->kind == PanelItem::Kind::kGroup) view->summary = s;
        } else if (!startsWithDot(s)) {
          if (view && view->kind != PanelItem::Kind::kRow) view->setGroupTitle(s);
        }
      }
    }
  }

  // subviews holds what is placed in the item, out what the list gave it. The Media rows go into
  // subviews alone, so a tab's height() leaves them out.
  void addTo(PanelItem* view, PanelItem* item, std::vector<PanelItem*>& out) {
    if (view) view->subviews.push_back(item);
    out.push_back(item);
  }

  void buildTab(const Array& items, const ContainerInfo& info, std::vector<PanelItem*>& out) {
    const EditorLayoutMetrics& m = gMetrics;
    if (!layout.hasTabView) {
      layout.tabViewHeight = kTabViewHeight;
      layout.hasTabView = true;
      layout.tabViewFrame = {m.editorInset == 2 ? -4.0 : 0.0, static_cast<double>(kTabViewOriginY),
                             static_cast<double>(TabViewWidth()), layout.tabViewHeight};
    }
    const Rect2D content = TabContentRect(layout.tabViewFrame);
    PanelItem* tab = layout.make(PanelItem::Kind::kTab);
    tab->title = info.title;
    tab->tabLabel = info.title + "____";
    tab->frame = {0, 0, content.width, content.height};
    tab->inTabView = !info.hidden;
    tab->hidden = info.hidden;
    layout.tabs.push_back(tab);
    out.push_back(tab);
    const double width = tab->frame.width;
    // The fade row goes in before the members are built, so it is the first subview: sizesChanged
    // puts it on top and takes its x 0 for the others. At width 410 each half is 205 wide and the
    // sliders are 169 and 165.
    if (info.title == "Media") {
      double bottom = 0;
      for (const PanelItem* s : tab->subviews) bottom = std::max(bottom, s->frame.maxY());
      PanelItem* row = layout.make(PanelItem::Kind::kRow);
      row->title = "Media fade row";
      row->frame = {0, 1 + bottom, width, 25};
      const double h = width / 2;
      row->controls = {
          {RowControl::Kind::kLabel, "FadeIn", "Clip Fade In Time", {0, 0, 36, 25}, 0},
          {RowControl::Kind::kSlider, "", "Clip Fade In Time", {36, 0, h - 36, 25}, 141, 0, 50, 0},
          {RowControl::Kind::kLabel, "FadeOut", "Clip Fade Out Time", {h, 0, 40, 25}, 0},
          {RowControl::Kind::kSlider, "", "Clip Fade Out Time", {h + 40, 0, width - (h + 40), 25}, 142, 0, 50, 0},
      };
      tab->subviews.push_back(row);
      layout.fadeRow = row;
    }
    build(items, tab, tab->members);
    if (info.title == "Media") {
      PanelItem* row = layout.make(PanelItem::Kind::kRow);
      row->title = "set in/out frame row";
      row->frame = {0, tab->frame.height - 25 - 32 - 4, width, 25};
      row->controls = {
          {RowControl::Kind::kButton, "set in frame", "", {0, 0, 110, 25}, 143},
          {RowControl::Kind::kButton, "set out frame", "", {116, 0, 110, 25}, 144},
      };
      tab->subviews.push_back(row);
      layout.setInOutRow = row;
    }
    tab->hidden = info.hidden;
  }

  double buildGroup(const Array& items, const ContainerInfo& info, PanelItem* view, std::vector<PanelItem*>& out,
                    double editorX, double y) {
    const EditorLayoutMetrics& m = gMetrics;
    Rect2D frame{editorX, y, static_cast<double>(m.editorColumnWidth), 25};
    bool leftColumn = false;
    if (!view) {
      const bool colour = info.title == "Colour" || info.title == "Color";
      // Only a top-level colour group goes to the left, and for an output master only when
      // deprecatedV3 is set.
      if (colour && !(kind.isOutputMaster() && !kind.deprecatedV3)) {
        frame.x = m.editorInset;
        frame.y = 0;
        leftColumn = true;
      } else if (info.title == "Media" && !out.empty()) {
        frame.y = out.front()->frame.maxY() + 1;
      }
    }
    PanelItem* g = layout.make(PanelItem::Kind::kGroup);
    g->title = info.title;
    g->frame = frame;
    g->hidden = info.hidden;
    addTo(view, g, out);
    build(items, g, g->members);
    g->expanded = true;
    // Needs the finished members: it stacks them from 25 down and stores the group's height in its
    // frame.
    g->setVerticalPosition(frame.y, frame.x);
    if (leftColumn) {
      layout.colorGroupOnLeft = g;
      layout.tabViewHeight = kTabViewHeight;
    }
    if (!view && info.title == "Media") layout.tabViewHeight = kTabViewHeight;
    // Counts from the y passed in, not from frame.y, so a colour or Media group placed elsewhere
    // still advances the caller's y. Two visible 25-high editors make a group 33 + 26 + 26 = 85
    // high.
    return y + g->height();
  }
};

}  // namespace

// ---- Metrics ----

const EditorLayoutMetrics& LayoutMetrics() {
  return gMetrics;
}

// The flag makes repeated calls do nothing. PanelWidth falls from 410 to 312 and TabViewWidth from
// 410 to 320; layouts already built keep their frames.
void UseEmbeddedLayoutMetrics() {
  if (gEmbedded) return;
  gEmbedded = true;
  gMetrics = EditorLayoutMetrics{294, 2, 12};
}

void ResetLayoutMetricsForTesting() {
  gEmbedded = false;
  gMetrics = EditorLayoutMetrics{};
}

int PanelWidth() {
  return gMetrics.panelSideMargin + 2 * gMetrics.editorInset + gMetrics.editorColumnWidth + 2;
}

int TabViewWidth() {
  return 2 * gMetrics.editorInset + gMetrics.editorColumnWidth + 22;
}

double EditorHeightForType(int valueType, bool hidden) {
  if (hidden) return 0;
  return valueType == 10 ? 50 : 25;
}

// The result is in the tab view's own coordinates: a height of 360 leaves 336, and one below 24
// gives 0.
Rect2D TabContentRect(const Rect2D& tabViewFrame) {
  // The tab bar takes the top 24 points.
  constexpr double kTabBarHeight = 24;
  return {0, 0, tabViewFrame.width, std::max(0.0, tabViewFrame.height - kTabBarHeight)};
}

// ---- Items ----

double PanelItem::height() const {
  switch (kind) {
    case Kind::kEditor:
      return EditorHeightForType(valueType, hidden);
    case Kind::kRow:
      return hidden ? 0 : frame.height;
    case Kind::kGroup: {
      if (hidden) return 0;
      if (!expanded) return 25;
      double h = 33;
      for (const PanelItem* m : members) {
        // A hidden member is measured through a copy with the flag cleared, so it still reserves
        // room: one hidden 25-high editor makes the group 33 + 26 = 59.
        if (m->hidden) {
          PanelItem shown = *m;
          shown.hidden = false;
          h += shown.height() + 1;
        } else {
          h += m->height() + 1;
        }
      }
      return h;
    }
    case Kind::kTab: {
      if (hidden) return 0;
      double h = 33;
      for (const PanelItem* m : members) h += m->height() + 1;
      return h;
    }
  }
  return 0;
}

void PanelItem::setVerticalPosition(double y, double x) {
  if (kind == Kind::kTab) return;
  if (kind == Kind::kGroup) {
    double at = kFirstMemberY;
    // Here a hidden member counts as height 0, so the ones after it close up to a gap of 1 while
    // the group keeps its full height.
    for (PanelItem* m : members) {
      m->setVerticalPosition(at, 0);
      at += m->height() + 1;
    }
    frame.y = y;
    frame.x = x;
    frame.height = height();
    return;
  }
  frame.y = y;
  frame.x = x;
}

// The subviews all take the first one's x. With 336 visible, a stack of 200 gives a tab height of
// 336 and a stack of 500 gives 500.
void PanelItem::sizesChanged(double visibleHeight) {
  if (kind != Kind::kTab) return;
  double y = 0;
  std::optional<double> x;
  for (PanelItem* s : subviews) {
    if (!x) x = s->frame.x;
    s->setVerticalPosition(y, *x);
    y += s->height() + 1;
  }
  const double h = std::max(y, visibleHeight);
  if (h != frame.height) frame.height = h;
}

// ---- The panel ----

PanelItem* PanelLayout::make(PanelItem::Kind kind) {
  // Each item has its own allocation, so the raw pointers in members, tabs and subviews stay valid
  // when this vector grows or the layout is moved.
  items.push_back(std::make_unique<PanelItem>());
  items.back()->kind = kind;
  return items.back().get();
}

std::vector<PanelItem*> PanelLayout::allEditors() const {
  std::vector<PanelItem*> out;
  for (const auto& i : items)
    if (i->kind == PanelItem::Kind::kEditor) out.push_back(i.get());
  return out;
}

// Returns the first match in creation order. A container is made before its contents, so it wins
// over a member with the same title.
PanelItem* PanelLayout::findByTitle(const std::string& rawTitle) const {
  for (const auto& i : items)
    if (i->kind != PanelItem::Kind::kRow && i->title == rawTitle) return i.get();
  return nullptr;
}

PanelLayout BuildPanelItems(const Value& parameters, const PanelFixtureKind& kind,
                            const std::function<int(const Value& parameter)>& valueTypeOf) {
  PanelLayout layout;
  layout.rootFrame = {0, 0, static_cast<double>(PanelWidth()), static_cast<double>(kPanelHeight)};
  if (!parameters.isArray()) return layout;
  Builder b{layout, kind, valueTypeOf};
  b.build(*parameters.asArray(), nullptr, layout.members);
  return layout;
}

PanelLayout BuildPanelLayout(const Value& parameters, const PanelFixtureKind& kind,
                             const std::function<int(const Value& parameter)>& valueTypeOf) {
  PanelLayout layout = BuildPanelItems(parameters, kind, valueTypeOf);
  if (parameters.isArray()) SizesChanged(layout, layout.rootFrame);
  return layout;
}

void SizesChanged(PanelLayout& layout, const Rect2D& root) {
  layout.rootFrame = root;
  layout.tabViewHeight = kTabViewHeight;
  if (layout.hasTabView && layout.tabViewFrame.maxY() != root.maxY()) {
    // With the tab view at y 0, a root bottom of 500 gives height 500, and one of 200 gives 360.
    const double h = std::max(root.maxY() - layout.tabViewFrame.y, layout.tabViewHeight);
    if (h != layout.tabViewFrame.height) layout.tabViewFrame.height = h;
  }
  double x = -1, y = kFirstMemberY;
  bool wrapped = false;
  for (PanelItem* m : layout.members) {
    if (m->kind == PanelItem::Kind::kTab) {
      m->sizesChanged(TabContentRect(layout.tabViewFrame).height);
      // Has to follow sizesChanged, which has just stacked this row with the other subviews; this
      // moves it to the foot, y 299 for a root height of 360.
      if (m->title == "Media" && layout.setInOutRow) layout.setInOutRow->setVerticalPosition(root.height - 25 - 32 - 4, 0);
      continue;
    }
    if (m == layout.colorGroupOnLeft) continue;
    const double h = m->height();
    // The first member sets the column's x. With the default metrics a column at x 6 wraps to 6 +
    // 376 + 6 = 388, while one already at 388 does not wrap. In a root 360 high, a 25-high member
    // due at y 340 wraps, since 366 > 360. The second column starts at y 0 and may run past the
    // bottom.
    if (x == -1) {
      x = m->frame.x;
    } else if (!wrapped && y + h + 1 > root.height && x <= 6) {
      x += gMetrics.editorColumnWidth + gMetrics.editorInset;
      y = 0;
      wrapped = true;
    }
    m->setVerticalPosition(y, x);
    y += h + 1;
  }
}

// ---- Tab memory ----

void RememberSelectedTab(const std::string& title, const PanelFixtureKind& kind) {
  gTabs.last = title;
  if (kind.isLayer()) gTabs.layer = title;
  if (kind.isGlobalMaster()) gTabs.globalMaster = title;
  if (kind.isOutputMaster()) gTabs.outputMaster = title;
}

std::optional<size_t> MatchingTabIndex(const std::vector<std::string>& titles, const PanelFixtureKind& kind) {
  std::optional<std::string> kindTitle;
  if (kind.isLayer())
    kindTitle = gTabs.layer;
  else if (kind.isOutputMaster())
    kindTitle = gTabs.outputMaster;
  else if (kind.isGlobalMaster())
    kindTitle = gTabs.globalMaster;
  std::optional<size_t> kindMatch;
  for (size_t i = 0; i < titles.size(); ++i) {
    // The last title wins over the kind's own, even if the kind's match came earlier: for Media,
    // Colour with last Colour and layer Media, a layer gets 1. If the last title is absent, the
    // highest index matching the kind's title is returned.
    if (!gTabs.last.empty() && titles[i] == gTabs.last) return i;
    if (kindTitle && !kindTitle->empty() && titles[i] == *kindTitle) kindMatch = i;
  }
  return kindMatch;
}

void ResetTabMemoryForTesting() {
  gTabs = TabMemory{};
}

}  // namespace zelo::values
