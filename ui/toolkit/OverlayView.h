#pragma once
// The least of the callout overlay that themed windows need: its view
// class, the content of an overlay child window (a top-level widget parented
// to the window it belongs to). The window closes overlays on Esc before
// anything else (WindowAdditions.h).
#include <QWidget>

namespace zelo {

class OverlayView : public QWidget {
  Q_OBJECT
 public:
  explicit OverlayView(QWidget* parent = nullptr);
};

// Opens a child window of the window holding the overlay as its content and
// returns it; the window owns it.
QWidget* OpenOverlayChildWindow(QWidget* window, OverlayView* overlay);

}  // namespace zelo
