/*
 * Turns a tree of view descriptions into indented text. The dump recurses depth first: a view's
 * own line, then reports on its overlapping children, then the children themselves. It keeps no
 * state between calls; the growing indent string carries the depth.
 */
#include "ui/toolkit/ViewDump.h"

#include "core/StringFormat.h"

namespace zelo {

namespace {

std::string Number(double v) { return StringWithFormat("%g", v); }

std::string SizeText(const Size2D& s) { return "{" + Number(s.width) + ", " + Number(s.height) + "}"; }

}  // namespace

std::string DumpRectText(const Rect2D& r) {
  return "{{" + Number(r.x) + ", " + Number(r.y) + "}, " + SizeText(r.size()) + "}" +
         StringWithFormat(" maxXY %0.1f,%0.1f", r.maxX(), r.maxY());
}

std::string DoDumpViews(const ViewDumpNode* v, uint32_t limit, const std::string& indent) {
  if (!v) return "!!! attempt to dump nil layer\n";
  std::string out = indent;
  out += "class: '" + v->className + "' ";
  out += "frame: " + DumpRectText(v->frame) + " ";
  if (v->needsDisplay) out += " needsDisplay ";
  if (v->hidden)
    out += " HIDDEN ";
  else if (v->visibleRect)
    out += " visRect " + DumpRectText(*v->visibleRect) + " ";
  if (v->flipped) out += " flip 1 ";
  // Shown text ends the dump of this view, so button details, overlaps and children are left out.
  if (v->text) return out + "text: '" + *v->text + "' \n";
  if (v->isButton) {
    if (!v->title.empty()) out += "title: '" + v->title + "' ";
    if (v->imageName) out += "img: '" + *v->imageName + "' " + SizeText(v->imageSize) + " ";
    out += StringWithFormat("state: %d ", v->state);
  }
  out += "\n";
  // Limit 0 also skips the overlap search, which is why the sibling reports below pass 0: they
  // print one line each.
  if (limit == 0 || v->children.empty()) return out;
  const auto& kids = v->children;
  for (size_t a = 0; a < kids.size(); ++a) {
    for (size_t b = 0; b < kids.size(); ++b) {
      if (a == b || kids[a].hidden || kids[b].hidden) continue;
      const Rect2D overlap = IntersectRects(kids[a].frame, kids[b].frame);
      if (overlap.isEmpty()) continue;
      out += indent + " SIBLING OVERLAP RECT " + DumpRectText(overlap) + "\n";
      out += DoDumpViews(&kids[a], 0, indent + " SIBLING1 OVERLAP: ");
      out += DoDumpViews(&kids[b], 0, indent + " SIBLING2 OVERLAP: ");
    }
  }
  uint32_t count = 0;
  for (const ViewDumpNode& child : kids) {
    // The count rises before the test: limit 3 prints two children, limit 1 none, though overlaps
    // are still reported.
    if (++count >= limit) break;
    out += DoDumpViews(&child, limit, indent + " - ");
  }
  return out;
}

}  // namespace zelo
