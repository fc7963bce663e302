/*
 * Forwards the editor's requests to the shared mixes model, the preferences, the archive listing
 * and callbacks registered by the application. The callbacks and the archive folder provider sit
 * behind one mutex; they are copied under it and called after it is released. Where a callback is
 * missing, a built-in answer or no action takes its place. Configuration changes pass through the
 * full-screen test, which decides whether the model applies them now or notes them for later.
 */
#include "ui/outputs/ZvOutputsIFDEFs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/AppServices.h"
#include "app/ScreenIndexOverlays.h"
#include "control/DmxProfiles.h"
#include "control/ServerNetworkSettings.h"
#include "control/ZeloObject.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "outputs/model/MixRectangle.h"
#include "platform/NotificationCenter.h"
#include "show/ZvUndoManager.h"
#include "ui/outputs/SettingsArchive.h"
#include "ui/outputs/ZvMixBaseUI.h"

namespace zelo {

namespace {

// The status counter the graphics environment check raises.
constexpr int kGraphicsEnvironmentCounter = 10;

// Starts at 0, so a model whose increment is still 0 raises nothing on the first check.
std::atomic<uint64_t> gLastScreenIncrement{0};

// Guards both the hooks and the folder provider below.
std::mutex gAppHooksMutex;
OutputsEditorAppHooks gAppHooks;
std::function<ArchiveFolders()> gArchiveFolders;

// Returns a copy, so a hook runs without the lock held and may itself register new hooks without a
// deadlock.
OutputsEditorAppHooks AppHooks() {
  std::lock_guard lock(gAppHooksMutex);
  return gAppHooks;
}

ArchiveFolders Folders() {
  std::function<ArchiveFolders()> provider;
  {
    // The inner block ends the lock before the provider is called, for the same reason as in
    // AppHooks().
    std::lock_guard lock(gAppHooksMutex);
    provider = gArchiveFolders;
  }
  if (provider) return provider();
  return {GetContentRootPath(), ArchiveZeloSettingsFolder(), ArchiveAllSettingsFolder()};
}

std::optional<std::vector<std::string>> Listing(const std::string& folder, std::string* out) {
  // The folder is reported even when the listing comes back empty or absent.
  if (out) *out = folder;
  return settingsarchive::ListNewestFirst(folder);
}

}  // namespace

void SetOutputsEditorAppHooks(OutputsEditorAppHooks hooks) {
  std::lock_guard lock(gAppHooksMutex);
  gAppHooks = std::move(hooks);
}

void SetArchiveFoldersProvider(std::function<ArchiveFolders()> provider) {
  std::lock_guard lock(gAppHooksMutex);
  gArchiveFolders = std::move(provider);
}

bool ZvOutputsIFDEFs::isFullScreen() {
  const OutputsEditorAppHooks hooks = AppHooks();
  // Without a hook the application's own full-screen state decides.
  return hooks.isFullScreen ? hooks.isFullScreen() : IsFullScreenMode();
}

void ZvOutputsIFDEFs::updateConfiguration(bool wanted) {
  if (!wanted) return;
  MixRectangles& model = MixRectangles::shared();
  if (isFullScreen()) {
    model.noteConfigurationChangePending();
  } else {
    model.updateConfiguration();
  }
}

void ZvOutputsIFDEFs::performScreenOverlay(Qt::KeyboardModifiers modifiers) {
  ScreenIndexOverlays::performScreenOverlay(modifiers);
}

std::string ZvOutputsIFDEFs::getRootPath() { return Folders().root; }

std::optional<std::vector<std::string>> ZvOutputsIFDEFs::getArchiveZeloSettingsFiles(std::string* folder) {
  return Listing(Folders().outputsArchive, folder);
}

std::optional<std::vector<std::string>> ZvOutputsIFDEFs::getArchiveAllSettingsFiles(std::string* folder) {
  return Listing(Folders().allSettingsArchive, folder);
}

void ZvOutputsIFDEFs::beginRestoreAllSettings() {
  // The copied hooks live through the call, so replacing them meanwhile cannot destroy the running
  // function.
  if (const OutputsEditorAppHooks hooks = AppHooks(); hooks.beginRestoreAllSettings) hooks.beginRestoreAllSettings();
}

void ZvOutputsIFDEFs::finishRestoreAllSettings() {
  if (const OutputsEditorAppHooks hooks = AppHooks(); hooks.finishRestoreAllSettings) hooks.finishRestoreAllSettings();
}

std::shared_ptr<ZeloObject> ZvOutputsIFDEFs::zelo() {
  // A static initialised by the lambda: the object is set up once, even with concurrent first
  // calls, and callers share the same instance.
  static const std::shared_ptr<ZeloObject> app = [] {
    auto server = std::make_shared<ZeloObject>("App");
    server->setAddress(kLoopbackHost, kLoopbackHost);
    server->setIsRunning(true);
    server->setIsLocalIP(true);
    server->setIsReachable(true);
    server->setActive(true);
    return server;
  }();
  return app;
}

// Gives no reason to hide, so the editors' visibility pass goes on to refresh the output list.
std::optional<std::string> ZvOutputsIFDEFs::hideIfNeeded(QWidget*, QWidget*, QWidget*, QWidget*) {
  return std::nullopt;
}

int ZvOutputsIFDEFs::masterCount() { return DmxOutputMasterCount(); }

int ZvOutputsIFDEFs::win_scale() { return GetIntPref("win_scale"); }

Value ZvOutputsIFDEFs::fetchGraphicsEnvironment(bool) { return MixRectangles::shared().graphicsEnvironment(); }

Value ZvOutputsIFDEFs::fetchDecklinkInterfaces(bool) { return MixRectangles::shared().decklinkOutputInterfaces(); }

void ZvOutputsIFDEFs::checkGraphicsEnvironment() {
  const uint64_t increment = MixRectangles::shared().screenIncrement();
  // Storing and comparing are one atomic step, so one change is reported once. With 3 stored and
  // the model at 5, this call stores 5 and raises the counter; the next finds 5 and returns.
  if (gLastScreenIncrement.exchange(increment) == increment) return;
  IncrementStatusCounter(kGraphicsEnvironmentCounter, true);
}

uint64_t ZvOutputsIFDEFs::lastScreenIncrement() { return gLastScreenIncrement.load(); }

UndoManager* ZvOutputsIFDEFs::undoManager() { return ZvUndoManager::applicationUndoManager(); }

void ZvOutputsIFDEFs::remoteUpdate() {}

void ZvOutputsIFDEFs::set_win_scale(int percent) {
  // An unchanged value is not written again.
  if (percent == win_scale()) return;
  SetIntPref("win_scale", percent);
}

void ZvOutputsIFDEFs::setPref(const Value& value, const std::string& key) {
  std::string text;
  // The type decides the text: true becomes "1", the integer 50 becomes "50" and 0.5 becomes
  // "0.5".
  if (value.isString()) {
    text = value.stringValue();
  } else if (value.isBool()) {
    text = value.boolValue() ? "1" : "0";
  } else if (value.isInteger()) {
    text = std::to_string(value.intValue());
  } else if (value.isNumber()) {
    char buffer[64];
    // %g keeps six significant digits, so 1234567.0 is written as "1.23457e+06".
    std::snprintf(buffer, sizeof buffer, "%g", value.doubleValue());
    text = buffer;
  } else {
    return;  // no text form
  }
  SetPrefFromString(key.c_str(), text.c_str(), true);
}

std::optional<std::string> ZvOutputsIFDEFs::getPrefValueForKey(const std::string& key) {
  return GetPrefDescription(key.c_str());
}

bool ZvOutputsIFDEFs::graphicsEnvironmentZeloChanged() {
  // True in practice, as zelo() creates its object on demand.
  return zelo() != nullptr;
}

bool ZvOutputsIFDEFs::mixesAvailable() {
  return !MixRectangles::shared().sortedMixRectangles().empty();
}

void ZvOutputsIFDEFs::updateConfiguration() { updateConfiguration(true); }

void ZvOutputsIFDEFs::notifyPatchChanged() {
  NotificationCenter::defaultCenter().post(kZeloPatchChangedNotification);
}

std::optional<std::string> ZvOutputsIFDEFs::urlForContentSubPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return "file://" + path;
  const std::string root = getRootPath();
  if (root.empty() || path.empty()) return std::nullopt;
  return "file://" + (std::filesystem::path(root) / path).string();
}

}  // namespace zelo
