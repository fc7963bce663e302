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
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/GraphicsEnvironment.h"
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
  // "Send Window Home": an output window goes back to its own display.
  hooks.screenOfOutputWindow = ZeloScreen::findScreenForOutputWindow;
  // The screen index overlays' Shift arrangement and their overlays.
  hooks.arrangeScreensWithTopLeftOrigin = ZeloScreen::arrangeScreensWithTopLeftOrigin;
  hooks.showOverlayOnAllScreens = ZeloScreen::showOverlayOnAllScreens;

  // The model asks the screens' class for the graphics environment and the
  // capture-card outputs; the start-up seeds its card mix from that list.
  ScreenClassHooks screenClass;
  screenClass.graphicsEnvironment = [&controller] { return GraphicsEnvironment(controller.describeDisplays()); };
  screenClass.decklinkOutputInterfaces = [] { return ListDeckLinkInterfaces(card::kDeckLinkOutputs); };
  MixRectangles::shared().setScreenClassHooks(screenClass);
  hooks.decklinkOutputInterfaces = [] { return MixRectangles::shared().decklinkOutputInterfaces(); };
  // Genlock: a change of the reference's lock reaches every card screen.
  SetGenlockRuntimeStateHook(ZeloScreen::updateGenlockRuntimeState);
  // Cards that come or go have their screens rescanned.
  card::DeckLinkDiscoveryHooks discovery;
  discovery.deviceChanged = ZeloScreen::deckLinkDeviceChanged;
  card::SetDeckLinkDiscoveryHooks(discovery);
}

void WireZeloScreenCursor(EventCatcherHooks& catcher) {
  catcher.fullScreenCursorManagement = [] { ZeloScreenCursorMgr::fullScreenCursorManagement(false); };
}

void ShutdownZeloScreens() {
  ZeloScreenCursorMgr::stopWatcher();
  ZeloScreen::shutdownAll();
  ZeloDestroyAllOutputWindows();
  card::SetDeckLinkDiscoveryHooks({});
  SetGenlockRuntimeStateHook({});
  MixRectangles::shared().setScreenClassHooks({});
}

}  // namespace zelo
