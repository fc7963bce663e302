#pragma once
// The outputs editor's one door to the application: class operations that
// answer from the local mixes model (MixRectangles::shared()), the local
// preferences and the DMX patch. The player window and the image-remap
// editor use it too. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Qt>

#include "core/Value.h"

class QWidget;

namespace zelo {

// What the editor asks of the application core; app/main.cpp registers
// them. Without them the editor runs alone: never in full screen, no
// restore path.
struct OutputsEditorAppHooks {
  std::function<bool()> isFullScreen;
  // Logs the restore's first line and prepares the quit (the quit then
  // saves nothing over the restored files).
  std::function<void()> beginRestoreAllSettings;
  // Logs the last line and quits so that the program is relaunched.
  std::function<void()> finishRestoreAllSettings;
};
void SetOutputsEditorAppHooks(OutputsEditorAppHooks hooks);

// The folders of the settings archives; the application has none (every
// text empty), which leaves the archive items inert.
struct ArchiveFolders {
  std::string root;                 // the content root
  std::string outputsArchive;       // snapshots of the mixes configuration
  std::string allSettingsArchive;   // dated copies of the settings files
};
// none: the application's folders.
void SetArchiveFoldersProvider(std::function<ArchiveFolders()> provider);

class UndoManager;
class ZeloObject;

class ZvOutputsIFDEFs {
 public:
  ZvOutputsIFDEFs() = delete;

  // The output masters of the DMX patch: "DMX_MasterCount" as applied when
  // the DMX profile was last selected.
  static int masterCount();
  // The "win_scale" preference (the default window scale in percent); 0
  // when unset.
  static int win_scale();
  // Stores the "win_scale" preference when it differs.
  static void set_win_scale(int percent);
  // A preference through the schema (checked and clamped; the value's text),
  // with notification; and a preference's text (none for an unknown key).
  static void setPref(const Value& value, const std::string& key);
  static std::optional<std::string> getPrefValueForKey(const std::string& key);
  // The server object exists (always, zelo() makes it) and knows its mixes.
  static bool graphicsEnvironmentZeloChanged();
  static bool mixesAvailable();
  // While the main window is full screen the change waits (the model notes
  // it), else the model applies it to the screens: updateConfiguration(true).
  static void updateConfiguration();
  static void notifyPatchChanged();
  // A file URL for an absolute path; a relative path needs the root folder.
  static std::optional<std::string> urlForContentSubPath(const std::string& path);

  // The present displays ({"displays": [...], "GPUs": [...]}); null without
  // the output screens' class.
  static Value fetchGraphicsEnvironment(bool synchronously);
  // The capture-card output interfaces; null without the screens' class.
  static Value fetchDecklinkInterfaces(bool synchronously);
  // When the model's screen increment moved since the last call: remembers
  // it and raises status counter 10 with a notification.
  static void checkGraphicsEnvironment();

  // The current server: the local "App" at 127.0.0.1, running, local and
  // reachable; made on first use and kept for the process.
  static std::shared_ptr<ZeloObject> zelo();
  // Why the current server cannot be edited live (shown over the
  // container); nothing for the local server.
  static std::optional<std::string> hideIfNeeded(QWidget* container, QWidget* overlay, QWidget* overlayWarp,
                                                 QWidget* serverStatus);

  // The application's undo stack of edits (the show's), or none.
  static UndoManager* undoManager();
  // Hands a changed mixes configuration to a remote server: nothing in the
  // application, whose mixes are the local model.
  static void remoteUpdate();

  // The server is this program (always: the editor edits the local model).
  static bool isZeloApp() { return true; }
  // Applies the model: pending while the application is in full screen
  // (the next exit applies it), immediate otherwise, when wanted.
  static void updateConfiguration(bool wanted);
  static bool isFullScreen();
  // Shows each display's index over it (the modifiers choose the kind).
  static void performScreenOverlay(Qt::KeyboardModifiers modifiers);

  // ---- The settings archives ----
  // The content root folder ("" in this application).
  static std::string getRootPath();
  // The entry names of the archive, newest first (entries without a
  // modification date left out), and its folder; none without a folder.
  static std::optional<std::vector<std::string>> getArchiveZeloSettingsFiles(std::string* folder);
  static std::optional<std::vector<std::string>> getArchiveAllSettingsFiles(std::string* folder);
  static void beginRestoreAllSettings();
  static void finishRestoreAllSettings();

  // For tests: the increment seen last (0 at start).
  static uint64_t lastScreenIncrement();
};

}  // namespace zelo
