#include "ui/outputs/ZvOutputsIFDEFs.h"

#include "show/ZvUndoManager.h"

#include <atomic>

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

}  // namespace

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
