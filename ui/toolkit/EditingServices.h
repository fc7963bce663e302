#pragma once
// What the editing fields and tables ask of the layers above them: the
// status line, the show's timing rate, whether the show may be drawn, the
// Escape flag of the application's event filter, the save panel and the
// beep, the show's undo grouping and the scene list's drag bookkeeping.
//
// The program registers one implementation at start-up (app/main.cpp);
// without one every call does nothing, isSafeToDraw answers true, the rate is
// 30 and no scene list abandons a drag. Main thread.
#include <optional>
#include <string>

#include "ui/toolkit/Color.h"

namespace zelo {

class EditingServices {
 public:
  virtual ~EditingServices() = default;
  virtual void showStatusText(const std::string& text, const ColorRef& color) { (void)text, (void)color; }
  // The timing frame rate, rounded to a whole number.
  virtual int timingFrameRate() { return 30; }
  virtual bool isSafeToDraw() { return true; }
  virtual void escKeyCancellingTextEdit() {}
  // The chosen path, or none when cancelled; starts in the folder.
  virtual std::optional<std::string> runSavePanel(const std::string& folder, const std::string& extension) {
    (void)folder, (void)extension;
    return std::nullopt;
  }
  virtual void beep() {}

  // ---- The show's undo manager ----
  virtual void beginUndoGrouping() {}
  virtual void endUndoGrouping() {}
  virtual int undoGroupingLevel() { return 0; }

  // ---- The scene list ----
  // Its abort counter; none without a scene list.
  virtual std::optional<int> sceneListAbortEditingIncrement() { return std::nullopt; }
  virtual void startDraggingNumericField() {}
  virtual void endDraggingNumericField() {}
};

void SetEditingServices(EditingServices* services);
EditingServices& Editing();

}  // namespace zelo
