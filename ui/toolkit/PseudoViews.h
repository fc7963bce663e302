#pragma once
// The least of the pseudo-view mechanism that themed windows need: its
// switch and the protocol of views that draw their own dirty rectangles in
// a window's display pass.
namespace zelo {

// On only for systems older than 10.14; the OS test answers 10.14 or later
// here, so it stays off.
extern bool PseudoViewsActive;
void UpdatePseudoViewsActive();

// A view that draws its dirty rectangles itself when the window's display
// pass reaches it.
class DirtyRectProtocol {
 public:
  virtual ~DirtyRectProtocol() = default;
  // False while it cannot draw yet; it stays queued.
  virtual bool canDraw() const = 0;
  // Draws; true while more is left to draw (it stays queued).
  virtual bool drawDirtyRects() = 0;
  // Views under a pseudo root view are queued at the front.
  virtual bool hasSuperPseudoRootView() const = 0;
};

}  // namespace zelo
