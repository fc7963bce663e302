#include "ui/outputs/ZvOutputsIFDEFs.h"

#include "show/ZvUndoManager.h"

#include <atomic>
#include <mutex>

#include "app/ScreenIndexOverlays.h"
#include "ui/outputs/SettingsArchive.h"

#include "app/AppServices.h"
#include "control/DmxProfiles.h"
#include "control/ZeloObject.h"
#include "control/ServerNetworkSettings.h"
#include "core/Prefs.h"
#include "outputs/model/MixRectangle.h"

namespace zelo {

namespace {

// The status counter the graphics environment check raises.
constexpr int kGraphicsEnvironmentCounter = 10;

std::atomic<uint64_t> gLastScreenIncrement{0};

std::mutex gAppHooksMutex;
OutputsEditorAppHooks gAppHooks;
std::function<ArchiveFolders()> gArchiveFolders;

OutputsEditorAppHooks AppHooks() {
  std::lock_guard lock(gAppHooksMutex);
  return gAppHooks;
}

ArchiveFolders Folders() {
  std::function<ArchiveFolders()> provider;
  {
    std::lock_guard lock(gAppHooksMutex);
    provider = gArchiveFolders;
  }
  if (provider) return provider();
  return {GetContentRootPath(), ArchiveZeloSettingsFolder(), ArchiveAllSettingsFolder()};
}

std::optional<std::vector<std::string>> Listing(const std::string& folder, std::string* out) {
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

void ZvOutputsIFDEFs::set_win_scale(int percent) { SetIntPref("win_scale", percent); }

bool ZvOutputsIFDEFs::isFullScreen() {
  const OutputsEditorAppHooks hooks = AppHooks();
  return hooks.isFullScreen && hooks.isFullScreen();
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
  if (const OutputsEditorAppHooks hooks = AppHooks(); hooks.beginRestoreAllSettings) hooks.beginRestoreAllSettings();
}

void ZvOutputsIFDEFs::finishRestoreAllSettings() {
  if (const OutputsEditorAppHooks hooks = AppHooks(); hooks.finishRestoreAllSettings) hooks.finishRestoreAllSettings();
}

std::shared_ptr<ZeloObject> ZvOutputsIFDEFs::zelo() {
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

std::optional<std::string> ZvOutputsIFDEFs::hideIfNeeded(QWidget*, QWidget*, QWidget*, QWidget*) {
  return std::nullopt;
}

int ZvOutputsIFDEFs::masterCount() { return DmxOutputMasterCount(); }

int ZvOutputsIFDEFs::win_scale() { return GetIntPref("win_scale"); }

Value ZvOutputsIFDEFs::fetchGraphicsEnvironment(bool) { return MixRectangles::shared().graphicsEnvironment(); }

Value ZvOutputsIFDEFs::fetchDecklinkInterfaces(bool) { return MixRectangles::shared().decklinkOutputInterfaces(); }

void ZvOutputsIFDEFs::checkGraphicsEnvironment() {
  const uint64_t increment = MixRectangles::shared().screenIncrement();
  if (gLastScreenIncrement.exchange(increment) == increment) return;
  IncrementStatusCounter(kGraphicsEnvironmentCounter, true);
}

uint64_t ZvOutputsIFDEFs::lastScreenIncrement() { return gLastScreenIncrement.load(); }

UndoManager* ZvOutputsIFDEFs::undoManager() { return ZvUndoManager::applicationUndoManager(); }

void ZvOutputsIFDEFs::remoteUpdate() {}

}  // namespace zelo
