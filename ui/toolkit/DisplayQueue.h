#pragma once
// The queue of views a themed window draws in its display pass, and the
// rules of one pass, over opaque view keys (the window's widgets).
//
// Views of the dirty-rectangle kind draw themselves (drawDirtyRects) and
// stay queued while they cannot draw yet or have more to draw: at the front
// when they sit under a pseudo root view, else at the end. Other views are
// redrawn in their visible rectangle. Views queued while the pass runs are
// drawn in the same pass; whatever stays queued asks for another pass.
#include <deque>
#include <functional>

namespace zelo {

using ViewKey = const void*;

// What a pass asks of a queued view.
struct DisplayPassOps {
  std::function<bool(ViewKey)> isDirtyRectView;
  std::function<bool(ViewKey)> hasSuperPseudoRootView;
  // The view is one of the pass's window and neither it nor an ancestor is hidden.
  std::function<bool(ViewKey)> drawsInWindow;
  std::function<bool(ViewKey)> canDraw;
  // Draws the dirty rectangles; true while more is left to draw.
  std::function<bool(ViewKey)> drawDirtyRects;
  std::function<bool(ViewKey)> hasVisibleWidth;
  // Redraws the visible rectangle of a view of the other kind.
  std::function<void(ViewKey)> display;
  // The toolkit's own painting of the window, between the two rounds.
  std::function<void()> platformPass;
};

class ViewsNeedingDisplay {
 public:
  // Queues the view unless it is queued: at the front when `front`, else at
  // the end. True when it was added.
  bool add(ViewKey view, bool front);
  bool contains(ViewKey view) const;
  void remove(ViewKey view);
  bool empty() const { return views_.empty(); }
  const std::deque<ViewKey>& views() const { return views_; }

  // One display pass: the queued views, the platform pass, then the views
  // queued meanwhile. True when views stay queued (another pass is due).
  bool runPass(const DisplayPassOps& ops);

 private:
  void requeue(ViewKey view, const DisplayPassOps& ops);
  std::deque<ViewKey> views_;
};

}  // namespace zelo
