/*
 * Turns a snapshot of a map's items and geometry into lists of drawing operations; it draws
 * nothing itself. BuildMapFrame runs a Builder once: PlanItems gives the drawing order and what to
 * leave out, StyleItem the colours, FitItemLabel the names that fit. The surface and the items go
 * into lists of their own, and the frame list refers to both twice, for the main view and for the
 * mini-map. Order carries meaning, because viewport, projection, transform and stencil operations
 * apply to what comes after them. Between calls there remain only the label measurements, the last
 * keystone handle size and the counter for list ids.
 */
#include "ui/outputs/OutputsMapDrawList.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

namespace zelo::outputsmap {

namespace {

// Written when keystone handles are laid out and read by KeystoneHandleSize; both stay 0 until the
// first handles are.
std::atomic<double> gKeystoneHandleW{0}, gKeystoneHandleH{0};

bool Contains(const Rect2D& outer, const Rect2D& inner) {
  // An empty rectangle is inside every rectangle.
  if (inner.isEmpty()) return true;
  // Shared edges count as inside, so an item that exactly fills the surface is not treated as
  // clipped.
  return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

// Goes round the perimeter from (x, maxY), so the same points serve as a filled quad and as a
// closed loop: {0, 0, 4, 2} gives (0,2), (0,0), (4,0), (4,2).
std::vector<Point2D> RectQuad(const Rect2D& r) {
  return {{r.x, r.y + r.height}, {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}};
}

// Starts at (x, y) and runs the other way round from RectQuad. drawItem puts these points in place
// of an item's worldVerts.
std::vector<Point2D> RectCorners(const Rect2D& r) {
  return {{r.x, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}};
}

Rect2D Inset(const Rect2D& r, double d) { return {r.x + d, r.y + d, r.width - 2 * d, r.height - 2 * d}; }

DrawOp Op(DrawOp::Kind kind) {
  DrawOp op;
  op.kind = kind;
  return op;
}

void AddQuad(DrawList& out, std::vector<Point2D> pts, const Rgba& colour) {
  DrawOp op = Op(DrawOp::Quad);
  op.pts = std::move(pts);
  op.colour = colour;
  out.push_back(std::move(op));
}

void AddLoop(DrawList& out, std::vector<Point2D> pts, const Rgba& colour, uint16_t stipple) {
  DrawOp op = Op(DrawOp::LineLoop);
  op.pts = std::move(pts);
  op.colour = colour;
  op.stipple = stipple;
  out.push_back(std::move(op));
}

void AddOrtho(DrawList& out, const Rect2D& r) {
  DrawOp op = Op(DrawOp::Ortho);
  op.rect = r;
  out.push_back(op);
}

// Viewports are cut to whole numbers towards zero: 10.7 becomes 10 and -10.7 becomes -10.
void AddViewport(DrawList& out, const Rect2D& r) {
  DrawOp op = Op(DrawOp::Viewport);
  op.rect = {std::trunc(r.x), std::trunc(r.y), std::trunc(r.width), std::trunc(r.height)};
  out.push_back(op);
}

void AddLabel(DrawList& out, const std::string& text, const Rect2D& r, const Rgba& colour, const Rgba& background,
              int fontSize, float rotation = 0) {
  DrawOp op = Op(DrawOp::Label);
  op.text = text;
  op.rect = r;
  op.colour = colour;
  op.background = background;
  op.fontSize = fontSize;
  op.rotation = rotation;
  out.push_back(std::move(op));
}

// The upright box round four corners that may be turned. It starts from the first corner rather
// than from 0, so items wholly at negative coordinates come out right.
Rect2D BoundsOf(const Corners& c) {
  double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Point2D& p : c) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool HasIndex(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

}  // namespace

// Tries the whole text at the wanted size, then at the mini size, then cuts characters off the end
// and adds an ellipsis until it fits. The width must be in the same units as LabelSize, which are
// not world units.
FittedLabel FitItemLabel(const std::string& text, int fontSize, double width) {
  constexpr int kMini = 9;  // the mini control size's font
  for (const int size : {fontSize, kMini}) {
    const Size2D s = LabelSize(text, size);
    if (s.width <= width) return {text, size, s};
  }
  // Shortened from its end, a character at a time.
  QString shown = QString::fromStdString(text);
  while (!shown.isEmpty()) {
    // A character outside the basic plane takes two UTF-16 units; removing just one would leave
    // half a pair, which has no valid UTF-8 form.
    shown.chop(shown.size() >= 2 && shown.back().isLowSurrogate() ? 2 : 1);
    // Stops here so that a lone ellipsis is never offered as a name.
    if (shown.isEmpty()) break;
    const std::string candidate = (shown + QChar(0x2026)).toStdString();
    const Size2D s = LabelSize(candidate, kMini);
    if (s.width <= width) return {candidate, kMini, s};
  }
  // Empty text tells the caller that nothing fits and no label should be added.
  return {};
}

// With a GUI application running, the size comes from real font metrics; without one, fonts can't
// be used and it is estimated from character and line counts. The estimate for "Flip" at size 10
// is ceil(0.62 * 10 * 4) + 4 = 29 wide and 13 + 2 = 15 high.
Size2D LabelSize(const std::string& text, int fontSize) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Measured once per text and size: the maps lay their labels out on
    // every frame (main thread only, as fonts are).
    thread_local std::unordered_map<std::string, Size2D> measured;
    // The size comes first and holds no bar, so a text that contains "|" can't collide with
    // another key.
    const std::string key = std::to_string(fontSize) + "|" + text;
    if (const auto found = measured.find(key); found != measured.end()) return found->second;
    QFont font;
    // Qt rejects a pixel size of 0 or less, hence the floor of 1.
    font.setPixelSize(std::max(1, fontSize));
    const QFontMetricsF metrics(font);
    // The rectangle is far larger than any label, so only the text's own line breaks shape the
    // result.
    const QRectF r = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs,
                                          QString::fromStdString(text));
    const Size2D size{std::ceil(r.width()) + 4, std::ceil(r.height()) + 2};
    // Names can be edited without end, so the cache is emptied once it has passed 4096 entries.
    // This happens before the new entry goes in, which therefore survives.
    if (measured.size() > 4096) measured.clear();
    measured.emplace(key, size);
    return size;
  }
  size_t longest = 0, current = 0, lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
      longest = std::max(longest, current);
      current = 0;
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes are skipped by the test above, so a two-byte letter counts once;
      // a tab counts as four characters.
      current += c == '\t' ? 4 : 1;
    }
  }
  // The last line has no newline to close it, so it is compared here.
  longest = std::max(longest, current);
  return {std::ceil(0.62 * fontSize * double(longest)) + 4, std::ceil(1.3 * fontSize * double(lines)) + 2};
}

// The size before division by the map scale, as keystoneHandles last measured it.
Size2D KeystoneHandleSize() { return {gKeystoneHandleW.load(), gKeystoneHandleH.load()}; }

// Unselected items keep their list order and the selected one follows, so it is drawn over them.
// On map type 2 the members of a selected multi-mix, and on map type 1 the selected item's
// children, then move after it. With four items, item 1 selected and item 3 its child on type 1,
// the order goes from 0, 2, 3, 1 to 0, 2, 1, 3.
ItemPlan PlanItems(const std::vector<MapDrawItem>& items, int selected, int mapType) {
  ItemPlan plan;
  const int n = static_cast<int>(items.size());
  plan.drawState.assign(items.size(), 0);
  const bool hasSel = selected >= 0 && selected < n;
  for (int i = 0; i < n; ++i)
    if (i != selected) plan.order.push_back(i);
  if (hasSel) {
    plan.order.push_back(selected);
    const MapDrawItem& sel = items[size_t(selected)];
    // Despite the name, these items end up after the selected one in the order and so are drawn
    // over it.
    std::vector<int> behind;
    if (mapType == 2 && sel.isMultiMix) {
      for (int i : plan.order)
        if (i != selected && items[size_t(i)].isMultiMixMember) behind.push_back(i);
    } else if (mapType == 1) {
      // Children are taken in the order the selected item lists them. The HasIndex test keeps an
      // item from being appended, and so drawn, twice when a child is listed twice.
      for (int child : sel.children)
        for (int i : plan.order)
          if (i != selected && items[size_t(i)].mixIndex == child && !HasIndex(behind, i)) behind.push_back(i);
    }
    if (!behind.empty()) {
      std::erase_if(plan.order, [&](int i) { return HasIndex(behind, i); });
      plan.order.insert(plan.order.end(), behind.begin(), behind.end());
    }
  }
  for (int i : plan.order) {
    const MapDrawItem& item = items[size_t(i)];
    // 0 leaves the item out, 1 draws it, 2 draws it as faint context.
    int state = 1;
    if (mapType == 0) {
      // An item with child outputs is shown on this map only while they all share one rotation.
      if (item.hasChildOutputs) state = item.allChildOutputsHaveSameRotation ? 1 : 0;
    } else if (mapType == 1) {
      state = i == selected ? 1 : 0;
      if (hasSel && i != selected) {
        const MapDrawItem& sel = items[size_t(selected)];
        // Without a parent (parentMix 0) the context is the selected item's own children. With
        // one, the parent is drawn with state 1 and the parent's other children become the
        // context.
        const std::vector<int>* reference = &sel.children;
        if (sel.parentMix != 0) {
          if (item.mixIndex == sel.parentMix) state = 1;
          reference = &sel.parentChildren;
        }
        if (state == 0 && HasIndex(*reference, item.mixIndex)) state = 2;
      }
    }
    // Comes last so that it overrides every rule above, even for the selected item.
    if (item.isMultiMix || item.hidden) state = 0;
    plan.drawState[size_t(i)] = state;
  }
  return plan;
}

ItemStyle StyleItem(const Rgba& colour, const ItemStyleInput& in) {
  ItemStyle s;
  s.fill = colour;
  if (in.chosen) {
    if (in.dimmedOutput)
      s.fill[3] = 0.6f;
    else if (in.zoomedPixelSize.width > 40 && in.zoomedPixelSize.height > 40 && in.zoomedSizeWidth > 4)
      s.fill[3] = 0.82f;
    else
      s.fill[3] = 0.94f;
  } else {
    s.fill[3] = in.context || in.dimmedOutput ? 0.1f : 0.35f;
  }
  if (!in.chosen || in.dimmedOutput) {
    s.hasLabelMultiplier = true;
    s.labelMultiplier = {0.7f, 0.7f, 0.7f, 0.7f};
    // A dimmed output keeps a readable name only while it is itself selected; with no selection it
    // is chosen and still drops to 0.1.
    if (in.context || (in.dimmedOutput && !in.selected)) s.labelMultiplier[3] = 0.1f;
  }
  // Membership of a multi-mix outranks being chosen: the outline is green either way, brighter in
  // edit mode.
  if (in.multiMixMember)
    s.outline = in.multiMixEditMode ? Rgba{0, 1, 0, 1} : Rgba{0, 0.6667f, 0, 1};
  else if (in.chosen)
    s.outline = {0.85098f, 0.85098f, 0.85098f, 1};
  else if (in.context)
    s.outline = {0.35f, 0.35f, 0.35f, 0.1f};
  else
    s.outline = {0.35f, 0.35f, 0.35f, 0.35f};
  // Replaces whichever outline was picked above while a nudge is counting down: white at exactly
  // 10, grey at other non-zero counts.
  if (in.selected && in.nudgeCountDown != 0)
    s.outline = in.nudgeCountDown == 10 ? Rgba{1, 1, 1, 1} : Rgba{0.6667f, 0.6667f, 0.6667f, 1};
  return s;
}

// Widens a thin overhang so that it can be seen. If r starts at 0, b at -1 and grow is 3, corners
// left of 0 move from -1 to -4. An overhang of grow or more is left as it is, corners on or inside
// r never move, and a grow of 0 changes nothing.
Corners GrowOutOfBounds(const Corners& corners, const Rect2D& r, const Rect2D& b, double grow) {
  Corners out = corners;
  if (std::fabs(r.x - b.x) < grow)
    for (Point2D& p : out)
      if (p.x < r.x) p.x -= grow;
  if (std::fabs(r.maxX() - b.maxX()) < grow)
    for (Point2D& p : out)
      if (p.x > r.maxX()) p.x += grow;
  if (std::fabs(r.y - b.y) < grow)
    for (Point2D& p : out)
      if (p.y < r.y) p.y -= grow;
  if (std::fabs(r.maxY() - b.maxY()) < grow)
    for (Point2D& p : out)
      if (p.y > r.maxY()) p.y += grow;
  return out;
}

// Reads texts such as "{{10, 0}, {1, 500}}", which is a vertical line at x 10. Entries that don't
// parse are skipped, so the result can be shorter than the input.
std::vector<Rect2D> ParseSnapLines(const std::vector<std::string>& lines) {
  std::vector<Rect2D> out;
  for (const std::string& text : lines) {
    double x, y, w, h;
    char tail = 0;
    // The fifth conversion takes the last closing brace, so a text cut off before it is refused.
    // The finite tests are needed because %lf also accepts "inf" and "nan".
    if (std::sscanf(text.c_str(), " {{ %lf , %lf } , { %lf , %lf }%c", &x, &y, &w, &h, &tail) == 5 && tail == '}' &&
        std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h))
      out.push_back({x, y, w, h});
  }
  return out;
}

// Lines of the same direction that touch or overlap are stretched to their union, but none is
// removed. Vertical lines over y 0 to 50 and 40 to 100 at the same x both become 0 to 100. A width
// of 1 marks a vertical line, a height of 1 a horizontal one.
std::vector<Rect2D> MergeSnapLines(std::vector<Rect2D> lines) {
  const auto meets = [](const Rect2D& a, const Rect2D& b) {
    return a.x <= b.maxX() && b.x <= a.maxX() && a.y <= b.maxY() && b.y <= a.maxY();
  };
  const auto unite = [](const Rect2D& a, const Rect2D& b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return Rect2D{x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool vertical = lines[i].width == 1;
    for (size_t j = 0; j < lines.size(); ++j) {
      if (j == i) continue;
      if (vertical && lines[j].width == 1 && meets(lines[i], lines[j])) {
        lines[i] = unite(lines[i], lines[j]);
        // Uniting neighbours at x 10 and x 11 gives a width of 2; it is set back to 1 so that the
        // line still counts as vertical here and in AppendSnapLines.
        lines[i].width = 1;
      } else if (!vertical && lines[j].height == 1 && meets(lines[i], lines[j])) {
        lines[i] = unite(lines[i], lines[j]);
        lines[i].height = 1;
      }
    }
  }
  return lines;
}

// Despite its name, isGreen picks only the dash pattern; the colour is passed separately, and the
// blue lines pass true as well.
void AppendSnapLines(DrawList& out, const std::vector<Rect2D>& lines, const Rgba& colour, bool isGreen) {
  for (const Rect2D& l : MergeSnapLines(lines)) {
    DrawOp op = Op(DrawOp::Segment);
    op.colour = colour;
    op.stipple = isGreen ? kSnapStippleSnapped : kSnapStippleNear;
    const double x = std::trunc(l.x), y = std::trunc(l.y), w = std::trunc(l.width), h = std::trunc(l.height);
    if (l.width == 1)
      op.pts = {{x, y + h}, {x, y}};
    else
      op.pts = {{x, y}, {x + w, y}};
    out.push_back(std::move(op));
  }
}

namespace {

// Used for one frame. It holds references to the input, geometry and frame, which must outlive it.
// Methods append to the list they are given, either the frame or the items list.
struct Builder {
  const MapFrameInput& in;
  const MapGeometry& g;
  MapFrame& f;
  // Pixels per world unit. build sets it before any item is drawn; item names and handles are
  // divided by it to keep their size on screen.
  float scale = 1;
  // Where the item names went into the items list.
  std::vector<size_t> names;

  bool anySnapLines() const {
    return !in.snapLines.empty() || !in.snapParentLines.empty() || !in.snapOrangeLines.empty();
  }

  void snapHelp(DrawList& out) {
    if (!anySnapLines()) return;
    const int font = 9;
    const Size2D s1 = LabelSize(kSnapLegend1, font), s2 = LabelSize(kSnapLegend2, font);
    const Rect2D r1{in.shown.x + 4, in.shown.y + (in.mapType == 1 ? 17 : 32), s1.width, s1.height};
    // The gap of 20 leaves room for the 18 long blue sample that follows the first legend.
    const Rect2D r2{r1.x + r1.width + 20, r1.y, s2.width, s2.height};
    const Rgba bg{0.15f, 0.15f, 0.15f, 1};
    AddLabel(out, kSnapLegend1, r1, {1, 1, 1, 1}, bg, font);
    AddLabel(out, kSnapLegend2, r2, {1, 1, 1, 1}, bg, font);
    AddOrtho(out, in.shown);
    const double y = r1.y + r1.height - 4;
    // The samples go through AppendSnapLines so that their dashes match those of the real lines.
    AppendSnapLines(out, {{r1.x + 41, y, 18, 1}}, kSnapGreen, true);
    AppendSnapLines(out, {{r1.x + r1.width, y, 18, 1}}, kSnapBlue, true);
    AppendSnapLines(out, {{r2.x + r2.width, y, 18, 1}}, kSnapOrange, false);
  }

  void title(DrawList& out) {
    // When build stops early this comes straight after the Transform operation, so the title sets
    // its own projection.
    AddOrtho(out, in.shown);
    const bool sel = in.mapType == 1;
    const char* text = sel ? kSelectedOutputTitle : kGlobalSurfaceTitle;
    const Size2D s = LabelSize(text, 12);
    Rect2D r = CenterSizeInRect(s.width, s.height, in.shown);
    // The selected-output map's title goes under the mode bar that lies
    // over the map's top edge, where the bar would hide it.
    const double bar = in.geometry ? std::max(0.0, double(in.geometry->overlayViewMargin)) : 0.0;
    r.y = sel ? in.shown.y + bar : in.shown.y + in.shown.height - s.height;
    AddLabel(out, text, r, sel ? Rgba{1, 1, 1, 1} : Rgba{0.6f, 0.6f, 1, 1},
             sel ? Rgba{0.15f, 0.15f, 0.15f, 0.7f} : Rgba{0.15f, 0.15f, 0.15f, 0.1f}, 12);
  }

  void label(DrawList& out, const MapDrawItem& item, const Corners& corners, const ItemStyle& style,
             const Rgba& multiplier) {
    // An item with a colour id outside 0 to 255 gets no name.
    if (item.colourId < 0 || item.colourId > 255) return;
    const Rect2D r = BoundsOf(corners);
    Rgba colour = multiplier;
    (void)style;
    // The label's size on screen is fixed: in world units it shrinks with
    // the scale. It keeps inside its item (across it when turned a quarter),
    // so that the names of neighbouring items never print over each other.
    const bool across = std::fmod(std::fabs(item.labelRotation) + 45, 180) >= 90;
    // World size times scale gives pixels, the unit FitItemLabel measures in. Rotations of 0 and
    // 180 both give 45 in the test above and use the width; 90 gives 135 and uses the height.
    const double room = (across ? r.height : r.width) * scale;
    const FittedLabel fitted = FitItemLabel(item.name.empty() ? "<no name>" : item.name, 11, room);
    if (fitted.text.empty()) return;
    // Back to world units: at scale 0.5 a text 40 pixels wide takes 80 units.
    const double w = fitted.size.width / scale, h = fitted.size.height / scale;
    AddLabel(out, fitted.text, {r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h}, colour, {0, 0, 0, 0},
             fitted.fontSize, item.labelRotation);
    // Remembered by position for dropFaintNamesUnderOthers, so nothing may be removed from or
    // inserted into the items list before that runs.
    if (&out == &f.itemsList) names.push_back(out.size() - 1);
  }

  // A faint name (an item not chosen, an output on the Mixes map) lying
  // under a plain one, as an output's under its mixes', would print over it:
  // it goes.
  void dropFaintNamesUnderOthers() {
    // StyleItem's multipliers have an alpha of 0.1 or 0.7, so only names at 0.1 count as faint.
    const auto faint = [](const DrawOp& op) { return op.colour[3] < 0.5f; };
    const auto overlap = [](const Rect2D& a, const Rect2D& b) {
      return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
    };
    // Names are marked first and removed afterwards, since removing during the search would shift
    // the positions held in names.
    std::vector<bool> drop(f.itemsList.size(), false);
    for (size_t i : names) {
      if (!faint(f.itemsList[i])) continue;
      for (size_t j : names)
        if (j != i && !faint(f.itemsList[j]) && overlap(f.itemsList[i].rect, f.itemsList[j].rect)) drop[i] = true;
    }
    size_t at = 0;
    // The counter relies on the test being called once per operation, from front to back.
    // Afterwards the positions in names no longer hold.
    std::erase_if(f.itemsList, [&](const DrawOp&) { return drop[at++]; });
  }

  // Draws the fill, name and outline, then marks whatever lies outside the parent or surface. When
  // clipping, fill and outline are limited to the inside by the stencil, and a second pass draws
  // the outside part in its own colour.
  void drawItem(DrawList& out, int index, int state) {
    const MapDrawItem& item = in.items[size_t(index)];
    const bool hasSel = in.selected >= 0 && in.selected < int(in.items.size());
    Corners corners = item.worldVerts;
    // This map shows the item upright, so its rectangle replaces the possibly turned corners.
    if (in.mapType == 1) {
      const std::vector<Point2D> c = RectCorners(item.worldrect);
      std::copy(c.begin(), c.end(), corners.begin());
    }
    ItemStyleInput si;
    si.chosen = !hasSel || index == in.selected;
    si.selected = index == in.selected;
    si.context = !si.chosen && state == 2;
    si.dimmedOutput = item.isOutput && in.mapType == 2;
    si.multiMixMember = item.isMultiMixMember;
    si.multiMixEditMode = in.multiMixEditMode;
    si.zoomedPixelSize = item.zoomedPixelSize;
    si.zoomedSizeWidth = g.zoomedSize.width;
    si.nudgeCountDown = in.nudgeCountDown;
    const ItemStyle style = StyleItem(item.colour, si);
    // A parent rectangle of width 0 stands for no parent. The two clip flags exclude each other,
    // because one needs map type 1 and the other any other type.
    const bool clipParent = in.mapType == 1 && item.parentWorldrect.width != 0 &&
                            !Contains(item.parentWorldrect, item.worldrect);
    const bool clipSurface = in.mapType != 1 && !Contains(in.worldRect, item.worldBounds);
    const bool clip = clipParent || clipSurface;
    const std::vector<Point2D> quad(corners.begin(), corners.end());
    if (clip) {
      // The stencil is cleared first, or the area written for an earlier clipped item would still
      // count as inside.
      out.push_back(Op(DrawOp::StencilClear));
      if (clipSurface) {
        DrawOp op = Op(DrawOp::StencilWrite);
        op.pts = RectQuad(in.worldRect);
        out.push_back(op);
      }
      if (clipParent) {
        DrawOp op = Op(DrawOp::StencilWrite);
        op.pts = RectQuad(item.parentWorldrect);
        out.push_back(op);
      }
      out.push_back(Op(DrawOp::StencilEqual));
    }
    AddQuad(out, quad, style.fill);
    // Off for the name, which is drawn whole; its outside part is drawn over again below.
    if (clip) out.push_back(Op(DrawOp::StencilOff));
    label(out, item, corners, style, style.hasLabelMultiplier ? style.labelMultiplier : Rgba{1, 1, 1, 1});
    if (si.selected && item.drawableHeight > 51) {
      const Size2D s = LabelSize("Flip", 10);
      const Rect2D b = in.mapType == 1 ? item.worldrect : item.worldBounds;
      AddLabel(out, "Flip", {b.x + 4 / scale, b.y + 4 / scale, s.width / scale, s.height / scale}, {1, 1, 1, 1},
               style.fill, 10, item.labelRotation);
    }
    if (clip) out.push_back(Op(DrawOp::StencilEqual));
    AddLoop(out, quad, style.outline, kDashedOutline);
    if (clip) {
      // About three pixels in world units: 6 at zoom 0.5, and trunc(1.5) = 1 at zoom 2. A zoom of
      // 0 gives infinity, which band turns into no growth.
      const double grow = std::trunc(3 / g.realSourceZoomFactor);
      const auto band = [&](const Rect2D& r, const Rect2D& b) {
        const Corners moved = GrowOutOfBounds(corners, r, b, std::isfinite(grow) ? grow : 0);
        out.push_back(Op(DrawOp::StencilNotEqual));
        AddQuad(out, {moved.begin(), moved.end()}, kOutOfBoundsColour);
      };
      if (clipSurface) band(in.worldRect, item.worldBounds);
      if (clipParent) band(item.parentWorldrect, item.worldrect);
      // The stencil still admits only the outside, so this second name reddens just the
      // overhanging letters. An unchosen or dimmed item keeps its own multiplier, with green and
      // blue cut to a fifth: 0.7 becomes 0.14.
      Rgba again{1, 0.2f, 0.2f, 1};
      if (!(si.chosen && !si.dimmedOutput)) {
        again = style.labelMultiplier;
        again[1] *= 0.2f;
        again[2] *= 0.2f;
      }
      label(out, item, corners, style, again);
      out.push_back(Op(DrawOp::StencilOff));
    }
  }

  // The points are a grid stored row by row, columns + 1 to a row. Four columns and 15 points make
  // two rows of cells: 3 * 4 = 12 segments across and 5 * 2 = 10 down.
  void keystoneMesh(DrawList& out) {
    // Clamped before the cast, since a negative count would turn into a huge unsigned one.
    const size_t columns = size_t(std::max(0, in.keystoneMeshColumns));
    const std::vector<Point2D>& m = in.keystoneMesh;
    // Needs at least two full rows of points and no incomplete row; otherwise no mesh is drawn.
    if (columns == 0 || m.size() < 2 * (columns + 1) || m.size() % (columns + 1) != 0) return;
    const size_t rows = m.size() / (columns + 1) - 1;
    const auto line = [&](const Point2D& a, const Point2D& b) {
      DrawOp op = Op(DrawOp::Segment);
      op.pts = {a, b};
      op.colour = kKeystoneMeshColour;
      out.push_back(std::move(op));
    };
    for (size_t j = 0; j <= rows; ++j)
      for (size_t i = 0; i < columns; ++i) line(m[j * (columns + 1) + i], m[j * (columns + 1) + i + 1]);
    for (size_t i = 0; i <= columns; ++i)
      for (size_t j = 0; j < rows; ++j) line(m[j * (columns + 1) + i], m[(j + 1) * (columns + 1) + i]);
  }

  void keystoneHandles(DrawList& out, const MapDrawItem& item) {
    const Rect2D r = in.mapType == 1 ? item.worldrect : item.worldBounds;
    std::vector<Point2D> c = in.mapType == 1 ? RectCorners(r) : std::vector<Point2D>(item.worldVerts.begin(), item.worldVerts.end());
    // Corners supplied with the input take precedence over the item's own.
    if (in.keystoneCorners) c.assign(in.keystoneCorners->begin(), in.keystoneCorners->end());
    const std::string circle = "\u25EF";
    const Size2D s = LabelSize(circle, 40);
    gKeystoneHandleW = s.width;
    gKeystoneHandleH = s.height;
    for (const Point2D& p : c) {
      // Centred on the corner, and divided by the scale so that the circle stays the same size at
      // every zoom.
      const double w = s.width / scale, h = s.height / scale;
      AddLabel(out, circle, {p.x - w / 2, p.y - h / 2, w, h}, {220 / 255.0f, 1, 220 / 255.0f, 1}, {0, 0, 0, 0}, 40);
    }
    f.drewKeystoneHandles = true;
  }

  void build() {
    DrawList& out = f.frame;
    f.didDraw.assign(in.items.size(), 0);
    AddViewport(out, {0, 0, in.visible.width, in.visible.height});
    AddOrtho(out, in.shown);
    AddQuad(out, RectQuad(in.shown), kBackgroundColour);
    snapHelp(out);
    // A union 1500 wide shown across 300 gives 0.2. An empty union or an unusable ratio falls back
    // to 1, because labels and handles divide by this.
    scale = g.metaUnionRect.width > 0 ? float(g.drawableMetaRect.width / g.metaUnionRect.width) : 1.0f;
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    f.scale = scale;
    DrawOp t = Op(DrawOp::Transform);
    t.tx = g.drawableMetaRect.x;
    t.ty = g.drawableMetaRect.y;
    t.scale = scale;
    out.push_back(t);
    const bool hasSel = in.selected >= 0 && in.selected < int(in.items.size());
    // This map has nothing to show without a selection: the frame ends after the title, with no
    // replays and no mini-map, and didDraw stays all 0.
    if (in.mapType == 1 && !hasSel) {
      title(out);
      f.stoppedEarly = true;
      return;
    }
    if (in.mapType != 1) {
      AddQuad(f.globalList,
              {{in.worldRect.x, in.worldRect.y},
               {in.worldRect.x, in.worldRect.maxY()},
               {in.worldRect.maxX(), in.worldRect.maxY()},
               {in.worldRect.maxX(), in.worldRect.y}},
              kSurfaceFill);
      AddLoop(f.globalList,
              {{in.worldRect.x, in.worldRect.y},
               {in.worldRect.x, in.worldRect.maxY()},
               {in.worldRect.maxX(), in.worldRect.maxY()},
               {in.worldRect.maxX(), in.worldRect.y}},
              kSurfaceOutline, 0);
    }
    out.push_back(Op(DrawOp::ReplayGlobal));
    const ItemPlan plan = PlanItems(in.items, in.selected, in.mapType);
    for (int i : plan.order) {
      const int state = plan.drawState[size_t(i)];
      f.didDraw[size_t(i)] = state;
      // The state is recorded in didDraw even when it is 0 and the item is skipped.
      if (state != 0) drawItem(f.itemsList, i, state);
    }
    dropFaintNamesUnderOthers();
    if (hasSel && in.mapType == 1 && in.editKeystoneWarpMode == 2) {
      keystoneMesh(f.itemsList);
      keystoneHandles(f.itemsList, in.items[size_t(in.selected)]);
    }
    AppendSnapLines(f.itemsList, ParseSnapLines(in.snapLines), kSnapGreen, true);
    AppendSnapLines(f.itemsList, ParseSnapLines(in.snapParentLines), kSnapBlue, true);
    AppendSnapLines(f.itemsList, ParseSnapLines(in.snapOrangeLines), kSnapOrange, false);
    out.push_back(Op(DrawOp::ReplayItems));
    // Leaves the item transform, so that the nudge frame and title are placed in the coordinates
    // of the shown rectangle.
    AddOrtho(out, in.shown);
    if (in.nudgeCountDown != 0) {
      const Rect2D r = Inset(in.shown, 2);
      const double x = std::trunc(r.x), y = std::trunc(r.y), w = std::trunc(r.width), h = std::trunc(r.height);
      AddLoop(out, {{x, y + h}, {x, y}, {x + w, y}, {x + w, y + h}}, kNudgeFrame, 0);
    }
    title(out);
    // The mini-map.
    AddViewport(out, g.miniViewPort);
    AddOrtho(out, g.miniExpandedRect);
    AddQuad(out, RectQuad(g.miniExpandedRect), kMiniMapBackground);
    AddViewport(out, g.miniViewPortActual);
    AddOrtho(out, g.miniExpandedRect);
    AddQuad(out, RectQuad(g.adjBounds), {0, 0, 0, 1});
    // The same transform as in the main view, so the replayed lists need no coordinates of their
    // own for the mini-map; the viewport and projection do the shrinking.
    out.push_back(t);
    out.push_back(Op(DrawOp::ReplayGlobal));
    out.push_back(Op(DrawOp::ReplayItems));
    AddOrtho(out, g.adjBounds);
    AddLoop(out, RectQuad(Inset(g.adjBounds, 1)), kMiniMapFrame, 0);
    Rect2D v = in.visible;
    if (v.y < g.adjBounds.y) {
      // Cuts off what lies above the bounds and keeps the lower edge: y -10 with height 100
      // against bounds starting at 0 becomes y 0 with height 90.
      v.height -= g.adjBounds.y - v.y;
      v.y = g.adjBounds.y;
    }
    AddLoop(out, RectQuad(Inset(v, 1)), kMiniMapVisible, 0);
  }
};

}  // namespace

// Each call takes two new ids from an atomic counter, so no two lists built by this process share
// one.
MapFrame BuildMapFrame(const MapFrameInput& in) {
  static std::atomic<uint64_t> nextListId{1};
  MapFrame f;
  f.globalListId = nextListId++;
  f.itemsListId = nextListId++;
  // Stands in when the input has no geometry, so that the builder can always read one.
  static const MapGeometry kNone;
  Builder b{in, in.geometry ? *in.geometry : kNone, f};
  b.build();
  return f;
}

}  // namespace zelo::outputsmap
