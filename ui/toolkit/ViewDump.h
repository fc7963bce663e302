#pragma once
// The diagnostic text dump of a view tree, over a plain description of each
// view (ViewHelpers.h makes it from widgets).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"

namespace zelo {

struct ViewDumpNode {
  std::string className;
  Rect2D frame;
  bool needsDisplay = false;
  bool hidden = false;
  bool flipped = true;  // Qt views are top-down
  // When it differs from the bounds.
  std::optional<Rect2D> visibleRect;
  // A text field showing a string: dumped as its text, without children.
  std::optional<std::string> text;
  bool isButton = false;
  std::string title;
  std::optional<std::string> imageName;
  Size2D imageSize;
  int state = 0;
  std::vector<ViewDumpNode> children;
};

// "{{x, y}, {w, h}} maxXY %0.1f,%0.1f".
std::string DumpRectText(const Rect2D& r);

// The dump of the view with at most limit - 1 children per view (none at
// limit 0), each line starting with the indent; every overlapping pair of
// visible siblings is reported in both orders ("SIBLING OVERLAP RECT").
// A missing view gives "!!! attempt to dump nil layer\n".
std::string DoDumpViews(const ViewDumpNode* view, uint32_t limit, const std::string& indent);

}  // namespace zelo
