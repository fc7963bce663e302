#pragma once
// The program's answers to what the editing fields and tables ask of the
// layers above them (ui/toolkit/EditingServices.h): the status line, the
// timing rate, whether the show may be drawn, the Escape flag, the save
// panel, the beep, and the show's undo grouping, which is that of the
// application's undo stack (ZvUndoManager::applicationUndoManager, the show
// document's once it is made). The scene list's drag bookkeeping keeps the
// defaults until the scene list offers it. Main thread.
#include "ui/toolkit/EditingServices.h"

namespace zelo {

class AppEditingServices : public EditingServices {
 public:
  void showStatusText(const std::string& text, const ColorRef& color) override;
  int timingFrameRate() override;
  bool isSafeToDraw() override;
  void escKeyCancellingTextEdit() override;
  std::optional<std::string> runSavePanel(const std::string& folder, const std::string& extension) override;
  void beep() override;

  // Without an application undo stack nothing is grouped (level 0).
  void beginUndoGrouping() override;
  void endUndoGrouping() override;
  int undoGroupingLevel() override;
};

}  // namespace zelo
