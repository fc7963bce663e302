#pragma once
// The small preview of a screen layout that the image-remap quick builder
// shows: a graphics view of a scene of the layout. Its one rule of its own:
// it never takes keyboard focus (neither it nor its viewport accepts focus
// by click, tab or wheel), so key strokes stay with the editor's fields.
// Main thread only.
#include <QGraphicsView>

namespace zelo {

class ScreenPreviewView : public QGraphicsView {
  Q_OBJECT
 public:
  explicit ScreenPreviewView(QWidget* parent = nullptr);
  bool canBecomeFirstResponder() const { return false; }
};

}  // namespace zelo
