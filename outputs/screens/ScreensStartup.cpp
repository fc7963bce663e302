#include "outputs/screens/ScreensStartup.h"

#include <QGuiApplication>
#include <QWindow>

#include "app/AppController.h"
#include "app/EventCatcher.h"
#include "app/MainThread.h"
#include "app/RenderGate.h"
#include "app/ScreenInventory.h"
#include "outputs/screens/CursorManager.h"
#include "outputs/screens/ZeloScreen.h"
#include "render/FrameDivision.h"
#include "render/windows/OutputWindow.h"

namespace zelo {

void WireZeloScreens(AppHooks& hooks, AppController& controller) {
  InstallZeloScreens();
  ZeloInstallFrameDivisionGate();

  ZeloScreenAppHooks app;
  app.requestReconfiguration = [&controller](uint64_t t) {
    // From the render thread: the timer's state belongs to the main thread.
    PostToMainThread([&controller, t] { controller.requestScreenRescan(t); });
  };
  app.isInFullScreenMode = [&controller] { return controller.isInFullScreenMode(); };
  app.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  app.mainWindowTitle = [&controller] { return controller.window().windowTitle().toStdString(); };
  app.menuBar = [&controller] { return controller.window().menuBar(); };
  SetZeloScreenAppHooks(app);

  hooks.prepareScreens = ZeloScreen::prepareZeloScreens;
  hooks.installDisplayLinkCallback = [] { ZeloScreen::setCallback(DisplayLinkRenderTick, 1, nullptr); };
  hooks.setHideCursorEvenWhenInactive = ZeloScreenCursorMgr::setPrefHideCursor_EVEN_WHEN_INACTIVE;
  hooks.setDefaultWindowScale = [](double s) { ZeloScreen::setDefaultWindowScale(static_cast<float>(s)); };
  hooks.savePlayerWindowPosition = ZeloScreen::SavePlayerWindowPosition;
  hooks.rescanWindowsMenu = ZeloScreenMasterClass::rescanWindowsMenu;
  hooks.goFullscreenOnAllDisplays = ZeloScreen::goFullscreenOnAllDisplays;
  hooks.displayCount = [] { return static_cast<int>(CurrentScreenInventory().displays.size()); };
  hooks.updateCursorEvenWhenInactive = ZeloScreenCursorMgr::updateCursor_EVEN_WHEN_INACTIVE;
  hooks.setRenderFrameDivision = ZeloSetFrameDivision;
  hooks.setFrameDivisionTimeSync = ZeloSetFrameDivisionTimeSync;
}

void WireZeloScreenCursor(EventCatcherHooks& catcher) {
  catcher.fullScreenCursorManagement = [] { ZeloScreenCursorMgr::fullScreenCursorManagement(false); };
}

void ShutdownZeloScreens() {
  ZeloScreenCursorMgr::stopWatcher();
  ZeloScreen::shutdownAll();
  ZeloDestroyAllOutputWindows();
}

}  // namespace zelo
