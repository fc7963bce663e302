/*
 * Forwards what the editing fields and tables ask for to the application object that can answer
 * it, keeping no state of its own, so the frame rate and the undo stack are looked up afresh on
 * every call.
 */
#include "app/AppEditingServices.h"

#include <QApplication>
#include <cmath>
#include <filesystem>

#include "app/Alerts.h"
#include "app/EventCatcher.h"
#include "app/StatusLine.h"
#include "app/ZvOController.h"
#include "inputs/timecode/TCVal.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

void AppEditingServices::showStatusText(const std::string& text, const ColorRef& color) {
  ShowStatusText(StatusText::colored(QString::fromStdString(text), ToQColor(color)));
}

int AppEditingServices::timingFrameRate() {
  // Rounds to whole frames, so 29.97 gives 30 and 23.976 gives 24; a rate that rounds to zero or
  // below gives 30.
  const long rate = std::lround(::CurrentFpsSetting().rate);
  return rate > 0 ? int(rate) : 30;
}

bool AppEditingServices::isSafeToDraw() { return ZvOController::isSafeToDraw(); }

void AppEditingServices::escKeyCancellingTextEdit() { EventCatcher::escKeyCancellingTextEdit(); }

std::optional<std::string> AppEditingServices::runSavePanel(const std::string& folder, const std::string& extension) {
  (void)folder;
  std::optional<std::string> path = CurrentAlertPresenter().runSavePanel("Export");
  // The extension comes without its dot and is added, not swapped: with "json", "show.txt" becomes
  // "show.txt.json". The comparison is case-sensitive. An empty optional passes through unchanged.
  if (path && !extension.empty() && std::filesystem::path(*path).extension() != "." + extension)
    *path += "." + extension;
  return path;
}

void AppEditingServices::beep() { QApplication::beep(); }

void AppEditingServices::beginUndoGrouping() {
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->beginUndoGrouping();
}

void AppEditingServices::endUndoGrouping() {
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->endUndoGrouping();
}

int AppEditingServices::undoGroupingLevel() {
  const UndoManager* undo = ZvUndoManager::applicationUndoManager();
  return undo ? undo->groupingLevel() : 0;
}

}  // namespace zelo
