/*
 * Keeps an ordered queue of distinct views and drains it in two rounds around the platform's
 * painting. A pass works on a copy and empties the queue first, so callbacks can queue views while
 * it runs without disturbing the loop. What they add is drawn in the second round or waits for the
 * next pass.
 */
#include "ui/toolkit/DisplayQueue.h"

#include <algorithm>
#include <vector>

namespace zelo {

bool ViewsNeedingDisplay::add(ViewKey view, bool front) {
  if (!view || contains(view)) return false;
  if (front)
    views_.push_front(view);
  else
    views_.push_back(view);
  return true;
}

bool ViewsNeedingDisplay::contains(ViewKey view) const {
  return std::find(views_.begin(), views_.end(), view) != views_.end();
}

void ViewsNeedingDisplay::remove(ViewKey view) { views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end()); }

void ViewsNeedingDisplay::requeue(ViewKey view, const DisplayPassOps& ops) {
  add(view, ops.hasSuperPseudoRootView(view));
}

bool ViewsNeedingDisplay::runPass(const DisplayPassOps& ops) {
  const std::vector<ViewKey> copy(views_.begin(), views_.end());
  views_.clear();
  for (ViewKey v : copy) {
    if (ops.isDirtyRectView(v)) {
      // A view outside the window or hidden leaves the queue here and is not requeued.
      if (!ops.drawsInWindow(v)) continue;
      if (!ops.canDraw(v) || ops.drawDirtyRects(v)) requeue(v, ops);
    } else if (ops.hasVisibleWidth(v)) {
      ops.display(v);
    }
  }
  if (ops.platformPass) ops.platformPass();
  // Views queued meanwhile that were not in this pass are drawn now.
  std::vector<ViewKey> newcomers;
  // Views of the first round that were queued again are left for the next pass, so a view that
  // always has more to draw cannot hold this one up.
  for (ViewKey v : views_)
    if (std::find(copy.begin(), copy.end(), v) == copy.end()) newcomers.push_back(v);
  for (ViewKey v : newcomers) remove(v);
  for (ViewKey v : newcomers) {
    if (!ops.drawsInWindow(v)) continue;
    if (!ops.isDirtyRectView(v)) {
      if (ops.hasVisibleWidth(v)) ops.display(v);
    } else if (ops.canDraw(v)) {
      ops.drawDirtyRects(v);
    } else {
      requeue(v, ops);
    }
  }
  return !views_.empty();
}

}  // namespace zelo
