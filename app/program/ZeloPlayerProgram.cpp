// The ZeloPlayer program: the process is prepared, the log opened, then the
// application object, the preference store and the window-side controller,
// whose start-up brings up the render thread, the frame source, the devices
// and the timers. SIGINT and SIGTERM quit through the same terminate path as
// the Quit command; SIGTERM, a service stop, asks no question. The
// executable's entry (main.cpp) runs it, and so do the tests that run the
// whole program in their own process.
#include "app/program/ZeloPlayerProgram.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QAction>
#include <QFileDialog>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Alerts.h"
#include "app/AppController.h"
#include "app/AppEditingServices.h"
#include "app/AppServices.h"
#include "app/DebugMenu.h"
#include "app/EventCatcher.h"
#include "app/PlaySide.h"
#include "app/ShowEditUndo.h"
#include "app/StartupKeys.h"
#include "show/ZvUndoManager.h"
#include "app/PrefStore.h"
#include "app/ProcessSetup.h"
#include "app/RenderGate.h"
#include "app/StatusLine.h"
#include "app/TimeCodePanel.h"
#include "app/WindowMenu.h"
#include "app/ZeloPlayerController.h"
#include "app/MainThread.h"
#include "app/program/ServerDaemonLink.h"
#include "control/LayerProgress.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/TnScene.h"
#include "console/ConsoleLibrary.h"
#include "console/VLog.h"
#include "app/DocumentPlumbing.h"
#include "app/HelpText.h"
#include "app/PreferencesWindow.h"
#include "app/ZvPrefsUI.h"
#include "app/ScreenIndexOverlays.h"
#include "control/DisplayObject.h"
#include "control/OscDevice.h"
#include "control/ZvHotkeyMgr.h"
#include "control/Dmx2Osc.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxProfiles.h"
#include "control/NetworkInterfaceManager.h"
#include "control/ParamRamp.h"
#include "control/OscPlaythreadMgr.h"
#include "control/OscWiring.h"
#include "control/ScenePlaybackOsc.h"
#include "control/SyncSocket.h"
#include "core/LogPrintf.h"
#include "core/ProcessArguments.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "effects/ZeloEffects.h"
#include "imageremap/ImageRemapWiring.h"
#include "inputs/AudioDevices.h"
#include "inputs/AudioPlayerServices.h"
#include "inputs/ZeloAudioOutput.h"
#include "app/AppCommandRing.h"
#include "inputs/devices/DeviceMonitor.h"
#include "ui/inputs/ScreenDisplayList.h"
#include "ui/inputs/ZeloCameraSetupView.h"
#include "inputs/MediaFileAudio.h"
#include "inputs/TimecodeReader.h"
#include "core/Prefs.h"
#include "inputs/NdiReceivers.h"
#include "inputs/SharedTextureInputs.h"
#include "inputs/VideoInput.h"
#include "inputs/VideoInputWiring.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "inputs/timecode/TCVal.h"
#include "inputs/AudioInput.h"
#include "layerfx/AudioImageProvider.h"
#include "layerfx/LayerEffectMediaServices.h"
#include "layerfx/LayerEffects.h"
#include "media/ImageSequence.h"
#include "media/MediaInfo.h"
#include "media/MediaLibrary.h"
#include "media/MediaServices.h"
#include "media/ModelCache.h"
#include "inputs/ClickOutput.h"
#include "media/MrClicky.h"
#include "media/PlayerEngineApi.h"
#include "outputs/model/MixRectangle.h"
#include "outputs/screens/ScreensStartup.h"
#include "outputs/screens/ZeloScreen.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/NetworkVideoOutputs.h"
#include "platform/NetworkAddresses.h"
#include "platform/capturecard/CardQueries.h"
#include "platform/capturecard/StandInCard.h"
#include "platform/netvideo/NdiLibrary.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "platform/isf/ISFKit.h"
#include "render/RenderMediaServices.h"
#include "render/objects/ProjectionSurface.h"
#include "render/objects/TrackingLocation.h"
#include "render/gpu/RenderContext.h"
#include "render/windows/OutputWindow.h"
#include "render/scene/SceneStartup.h"
#include "render/scene/MasterStartup.h"
#include "render/scene/SceneFrameWiring.h"
#include "outputs/screens/RenderScreenBridge.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapUniverse.h"
#include "pixelmap/PixelMapWiring.h"
#include "show/ZeloTimeCodeInput.h"
#include "ui/imageremap/MultiScreenEditor.h"
#include "ui/control/MenuBarTree.h"
#include "ui/control/NetworkPopUp.h"
#include "ui/control/OscPrefsTab.h"
#include "inputs/DeckLinkInput.h"
#include "ui/control/PrefListWiring.h"
#include "ui/control/ZvRemoteControlList.h"
#include "ui/control/OscKeyboardMacrosTab.h"
#include "ui/player/PatchState.h"
#include "ui/player/ZvPatchUI.h"
#include "show/ZvPatchCommon.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "ui/outputs/PointInPolygon.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/GLStringUnscaled.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "app/DefaultProfiles.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesMenus.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesViewController.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "show/ScenesPlaythread.h"
#include "control/OscPrefs.h"
#include "inputs/AudioFileReader.h"
#include "control/NetworkTime.h"
#include "media/PlayerSync.h"
#include "render/scene/LayerPlayerServices.h"
#include "render/scene/TnNetworkStatus.h"
#include "render/scene/SharedTextureOutputs.h"
#include "ui/player/SynchronizedCommands.h"
#include "ui/outputs/GLOverlayView.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "app/FixtureCells.h"
#include "app/PlaythreadLock.h"
#include "app/ProcessLifecycle.h"
#include "app/ZvOController.h"
#include "control/CitpBeacon.h"
#include "control/RemoteAccessServer.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusListener.h"
#include "control/ZeloObject.h"
#include "ui/toolkit/ZvDocument.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/ValuePanelServices.h"
#include <QGuiApplication>

namespace {

// The audio images' capture: a stream of the live inputs' audio input.
class SmpteAudioImageCapture : public zelo::AudioImageCapture {
 public:
  int initialize(const std::string& uid, zelo::AudioSampleSink sink, void* user, double* sampleRate) override {
    unit_.setDevice(uid == "Default" ? std::nullopt : std::optional<std::string>(uid));
    unit_.setSampleSink(sink, user);
    const int err = unit_.setUp();
    if (sampleRate) *sampleRate = unit_.sampleRate();
    return err;
  }
  int start() override { return unit_.start(); }
  void stop() override { unit_.stop(); }

 private:
  SmpteInputUnit unit_;
};

// Without a display the program runs headless: Qt's offscreen platform and
// EGL's surfaceless platform.
void chooseHeadlessPlatformIfNeeded() {
  const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!hasDisplay && !std::getenv("EGL_PLATFORM")) setenv("EGL_PLATFORM", "surfaceless", 1);
}

// The main window's tab of the outputs editor.
constexpr int kOutputsTabIdentifier = 3;
// An identifier of its own: the Preferences tab's (4) would make the
// preference list's wiring take the Mixes page for its own.
constexpr int kMixesTabIdentifier = 10;

// The main log, open until termination releases it.
TnLog* gMainLog = nullptr;
zelo::AppController* gController = nullptr;
zelo::PrefStore* gPrefs = nullptr;
std::atomic<uint64_t> gFrames{0};

// The log comes first: everything after it (Qt included) writes into the
// per-run file. The main thread is recorded before any other thread exists.
void startLogging(int argc, char** argv) {
  SetProcessArguments(argc, argv);
  VTaskManager::instance();
  zelo::MainQueue::setMainThread();
  // No main menu yet: the main window registers its menu bar when it exists.
  InstallDebugMenuHook(nullptr);
  gMainLog = new TnLog;
  gMainLog->initWithPath(zelo::WindowSideLogFolder(), "%s %s r%s [%d] starting up...\n", zelo::BundleName(),
                         zelo::ShortVersionString(), zelo::BuildVersionString(), static_cast<int>(getpid()));
  TnLog::setLogLevel(kLogVerbose);
  gMainLog->setLoggingTag("Zelo");
  VTaskManager::instance().installExceptionLogger();
}

bool isFullScreen() {
  return gController && gController->isInFullScreenMode();
}

// A custom timecode rate was made: the rate and its name are kept for the
// next launch.
void saveFpsSetting() {
  const FpsSetting setting = CurrentFpsSetting();
  SetPrefString("FPS_Type", setting.nameView());
  SetFloatPref("FPS_Setting", setting.rate);
  if (!gPrefs) return;
  zelo::UserDefaults& defaults = gPrefs->userDefaults();
  defaults.set("FPS_Type", zelo::Value(std::string(setting.nameView())));
  defaults.set("FPS_Setting", zelo::Value(setting.rate));
  defaults.synchronize();
}

}  // namespace

int RunZeloPlayer(int argc, char** argv) {
  chooseHeadlessPlatformIfNeeded();
  zelo::PrepareProcess();
  startLogging(argc, argv);
  // A quit signal during start-up is held for the quit that follows it,
  // rather than ending the process half set up.
  zelo::InstallQuitSignalHandler();
  // Console log texts go through the console library's sink from here on.
  InitConsoleLibrary();

  zelo::ZeloApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(zelo::BundleName()));
  zelo::ApplyDarkAppearance(app);
  // The open-file limit comes after the application object and its look.
  zelo::RaiseOpenFileLimit();
  // The application's cursors, made once from their pictures; a missing
  // picture is reported now and the arrow stands in for it.
  zelo::LoadApplicationCursors();
  // What the editing fields and tables ask of the layers above them; a
  // numeric drag is one group of the application's undo stack. The scene
  // list's drag bookkeeping stays with the defaults until it offers it.
  static zelo::AppEditingServices editing;
  zelo::SetEditingServices(&editing);
  // The unscaled GL labels ask the outputs editor whether a corner lies
  // inside an item.
  zelo::SetPointInPolygonHook(zelo::ZeloPointInPolygon);
  // Closures for the main thread land on the Qt event loop.
  zelo::MainQueue::setDispatcher(
      [&app](zelo::Closure job) { QMetaObject::invokeMethod(&app, std::move(job), Qt::QueuedConnection); });

  zelo::PrefStore prefs;
  gPrefs = &prefs;
  SetPrefsProvider(&prefs);
  zelo::AppController controller(prefs);
  gController = &controller;

  zelo::PrefStoreHooks prefHooks;
  prefHooks.dmxUniverse = zelo::GetDmxUniverse;
  prefHooks.setLivePreference = [&controller](const std::string& key, const std::string& text) {
    controller.setLivePreference(key, text);
  };
  prefHooks.cameraSettings = [&controller](int ident) { return controller.cameraSettings(ident); };
  prefHooks.videoInputDescription = zelo::GetVideoInputDescription;
  prefHooks.productPrefsChanged = zelo::ReselectDmxProfile;
  // Every stored, non-secret change goes to the remote access clients (none
  // while no remote access server runs; nothing starts one).
  prefHooks.remoteWrite = RemoteAccessSendWriteText;
  // The preference list editor re-reads the schema after every change
  // (nothing until its panel exists).
  prefHooks.readNewPrefsDirectory = zelo::ZvPrefsUI::readNewPrefsDirectory;
  prefs.setHooks(prefHooks);

  // OSC menu commands and the hot-key summaries read the main window's menus.
  zelo::InstallMenuBarForHotkeys(controller.window().menuBar());

  zelo::StatusLine statusLine(controller.window().statusText());
  zelo::SetStatusLine(&statusLine);
  // The main window's info-bar tool tip shows on the status line.
  zelo::ControllerWindow& mainWindow = controller.window();
  zelo::ZeloHudWindow::setZvWindow(&mainWindow);
  statusLine.setToolTipSource([&mainWindow]() -> std::optional<zelo::ToolTipInfo> {
    zelo::ColorRef color;
    const std::optional<QString> text = mainWindow.toolTipInfo(&color);
    if (!text) return std::nullopt;
    return zelo::ToolTipInfo{*text, color ? zelo::ToQColor(color) : QColor()};
  });
  zelo::InfoBarDelegateFunction infoBar(
      [&statusLine](zelo::ZeloHudWindow*) { statusLine.updateInfoBar(zelo::StatusLine::Sender::MainWindow); });
  mainWindow.setDelegate(&infoBar);
  // Panels float only while the application is active.
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
    for (zelo::ZeloHudWindow* w : zelo::ZeloHudWindow::allWindows()) {
      if (state == Qt::ApplicationActive)
        w->appActivating();
      else
        w->appDeactivating();
    }
  });
  // Console warnings and errors reach the status line from any thread.
  SetStatusTextHook([](const char* text) { zelo::ShowStatusText(std::string(text)); });
  SetFullScreenModeQuery(isFullScreen);

  zelo::EventCatcherHooks catcherHooks;
  catcherHooks.isInFullScreenMode = isFullScreen;
  // Pointer events drive the output screens' cursor manager.
  zelo::WireZeloScreenCursor(catcherHooks);
  app.catcher().setHooks(catcherHooks);

  zelo::StatusRecordHooks statusHooks;
  statusHooks.dmxUniverse = zelo::GetDmxUniverse;
  statusHooks.dmxProfile = zelo::GetDmxProfile;
  statusHooks.dmxMasterCount = zelo::GetDmxMasterCount;
  statusHooks.isFullScreen = isFullScreen;
  zelo::SetStatusRecordHooks(statusHooks);

  // The render core reads the mixes and their cameras through the model
  // registered here, before the render thread starts.
  zelo::MixRectangles::shared().registerWithRenderer();

  // The render thread waits for its gate: the display link of the sync
  // screen opens it (60 Hz on a headless server).
  zelo::FrameHooks frameHooks;
  frameHooks.applyDmxInputFrame = [] { zelo::ApplyDmxInputFrame(zelo::GetDisplayObject()); };
  frameHooks.runDisplayFrame = [] {
    if (gFrames.fetch_add(1) == 0) LogLine("Render thread drawing frames");
    zelo::RunDisplayFrame(zelo::GetDisplayObject());
  };
  // Shared-texture servers came or went: the input slots take them here,
  // the "syphon_inputs" choices follow on the main thread.
  frameHooks.sharedTextureDirectoryChanged = [&controller] {
    zelo::UpdateSyphonServers(zelo::CurrentSyphonServers());
    zelo::MainQueue::async([&controller] { controller.updateSyphonPrefs(); });
  };
  zelo::SetFrameHooks(frameHooks);
  zelo::RenderThread renderThread;

  // Timecode: the linear timecode reader listens on the chosen audio input
  // ("None" when unset); a custom rate is saved through the controller.
  SetSaveFpsSettingHook(saveFpsSetting);

  zelo::AppHooks hooks;
  hooks.terminate = [] { QApplication::quit(); };
  hooks.releaseLog = [] {
    if (!gMainLog) return;
    gMainLog->flush();
    delete gMainLog;
    gMainLog = nullptr;
  };
  hooks.startRenderThread = [&renderThread] { renderThread.start(); };
  hooks.initRenderContext = [] {
    // The render core's device and shared GPU objects, once, before any
    // screen or layer exists. Without a device rendering stays off. On an X
    // display the device's contexts live on that display's EGL display, so
    // that the output windows present through contexts of its share group.
    zelo::ZeloUseWindowSystemDisplay();
    ZeloInitRenderContext();
    return false;
  };
  hooks.registerAllFilters = [] {
    // Filters are made by name from here on: the effects library registers
    // its names once, on this thread, before any filter exists.
    ZeloEffectsRegistrar::registerAllFilters();
  };
  // The DMX control path: the display object at start-up step 25, the
  // profile (re)selection, and the DMX-to-OSC converter (start-up step 43)
  // reading the DMX input receiver's copy of each datagram, since the
  // receiver is the only reader of the two ports. At termination the
  // converter stops first, then the input.
  zelo::SetDmxInputSettings(zelo::DmxInputSettingsFromEnvironment());
  zelo::InstallDmx2OscInputTap();
  hooks.constructDisplayObject = [] { return zelo::ConstructDisplayObject() != nullptr; };
  hooks.setDisplayStartupCountdown = [](int frames) {
    if (zelo::DisplayObject* display = zelo::GetDisplayObject()) display->startupCountdown = frames;
  };
  hooks.armLayerPeek = [](const float rect[4], uint64_t expiryNs) {
    if (TnScene* scene = TnScene::Current()) scene->ArmLayerPeek(0, rect, expiryNs);
  };
  hooks.showLogInConsole = [] {
    if (gMainLog) gMainLog->showLogInConsole();
  };
  hooks.hotKeySummary = [] { return zelo::ZvHotkeyMgr::instance().hotKeySummary(); };
  zelo::SetReselectDmxProfileHook(zelo::ReselectDisplayDmxProfile);
  hooks.dmx2oscStart = [](const std::string& lines, const std::string& interface) {
    zelo::Dmx2OscStart(lines, interface);
  };
  hooks.dmx2oscStop = [] {
    zelo::Dmx2OscStop();
    zelo::StopDmxInput();
  };
  // The patch tab: its settings read at start-up step 21, its controller
  // woken at step 23 (it applies this machine's protocol and universe), the
  // live preferences handed to it from then on. The blueprints take their
  // channel counts and parameters from the flat profiles resource.
  zelo::ZvPatchCommon::setFlatProfilesLoader([] {
    const std::string path = zelo::ApplicationResourcesPath() + "/ZvPatchProfilesFlat.plist";
    std::optional<zelo::Value> flat = zelo::readPropertyListFile(path);
    if (!flat) LogPrintf("### the flat patch profiles '%s' do not read\n", path.c_str());
    return flat.value_or(zelo::Value());
  });
  zelo::ZvPatchUI::setUserDefaults(&prefs.userDefaults());
  hooks.initPatchPrefs = zelo::ZvPatchUI::initPatchPrefs;
  hooks.createPatchController = [] { zelo::ZvPatchUI::instance(); };
  const auto patchTab = [](auto call) {
    return [call](int v) {
      if (zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance()) (ui->*call)(v);
    };
  };
  hooks.selectDmxProfile = patchTab(&zelo::ZvPatchUI::selectDMXProfile);
  hooks.setUniverse = patchTab(&zelo::ZvPatchUI::setUniverse);
  hooks.setDmxProtocol = patchTab(&zelo::ZvPatchUI::setDMX_Protocol);
  hooks.setNumLayers = patchTab(&zelo::ZvPatchUI::setNumLayers);
  hooks.setDmxMasterCount = patchTab(&zelo::ZvPatchUI::setDMX_MasterCount);
  hooks.setNetworkTimecodeMaster = [](bool master) { SetNetworkTimecodeMaster(master); };
  hooks.readFpsSetting = [](double rate, const std::string& name) { ReadFpsSetting(rate, name); };
  // Devices: the audio device table is followed from start-up step 30 on
  // (its changes reach the audio output, the timecode input and the
  // preference lists through the device-list notification); V4L2 nodes come
  // and go under the monitor's watch on /dev, which also keeps track of where
  // every device is plugged in (the roots move with ZELO_SYSFS_ROOT and
  // ZELO_DEV_ROOT). The capture devices start-up lists are the watch's, from
  // the same folder.
  zelo::DeviceMonitor deviceMonitor;
  // The inventory's displays are the window system's screens.
  zelo::InstallScreenDisplayList();
  hooks.startAudioDeviceListMonitoring = StartAudioDeviceListMonitoring;
  hooks.setAudioOutputChannelCount = zelo::audio::SetAudioOutputChannelCount;
  hooks.listCaptureDevices = [&deviceMonitor] { return deviceMonitor.listCaptureDevices(); };
  hooks.startDeviceMonitor = [&deviceMonitor] { deviceMonitor.startMonitoring(); };
  hooks.checkDeviceChanges = [&deviceMonitor] { deviceMonitor.checkForChanges(); };
  hooks.saveDeviceSources = [&deviceMonitor] { deviceMonitor.saveAVKitDeviceSources(); };
  hooks.saveDeviceSourcesAsync = [&deviceMonitor] { deviceMonitor.saveAVKitDeviceSourcesAsync(); };
  // The eight video inputs: made with the display object, changed live on
  // the render thread, refreshed when capture devices come or go.
  hooks.setAutoResetCameras = [](bool on) { zelo::SetAutoResetCameras(on); };
  hooks.setAutoFormatDisable = [](bool on) { zelo::SetAutoFormatDisable(on); };
  hooks.refreshAVFoundationInputs = zelo::RefreshAVFoundationInputs;
  hooks.videoInputPreview = [](int index) -> std::shared_ptr<void> { return zelo::GetVideoInputPreview(index); };
  hooks.videoInputDescription = zelo::GetVideoInputDescription;
  hooks.applyVideoInputPref = zelo::ApplyVideoInputPref;
  // The preference list edits a video input's settings in the camera setup
  // panel, whose preview pop-over shows the input's live preview.
  zelo::InstallCameraSetupView({.selectPreview = zelo::SelectVideoInputPreview,
                                .releasePreviews = zelo::ReleaseVideoInputPreviews,
                                .decklinkHistory = [] { return zelo::Value(zelo::GetDeckLinkHistory()); }});
  // The shared-texture input slots (sources 201 to 212).
  zelo::InstallSyphonInputs();
  hooks.initSyphonSystem = zelo::InitSyphonSystem;
  hooks.listSyphonSourceNames = []() -> std::optional<std::vector<std::string>> {
    return zelo::ListSyphonSourceNames(zelo::GetAppMirrors().syphonSelf.load());
  };
  // The network-video streams (sources 101 on), on the runtime the
  // program selected below (none unless ZELO_NETWORK_VIDEO=loopback).
  zelo::InstallNdiReceivers();
  hooks.checkNetworkVideoSources = zelo::CheckNdiSources;
  hooks.setNdiSources = zelo::SetNdiSources;
  hooks.listNdiSourceNames = []() -> std::optional<std::vector<std::string>> { return zelo::ListNdiSourceNames(); };
  // At quit: the receivers, then the shared-texture clients.
  hooks.shutdownNdiReceivers = [] {
    zelo::ShutdownNdiReceivers();
    zelo::ShutdownSyphonInputs();
  };
  hooks.queueDeviceMonitorTask = [&deviceMonitor](std::function<void()> task) {
    return deviceMonitor.queueTask(std::move(task));
  };
  hooks.audioDeviceList = [](bool output) { return GetAudioDeviceList(output); };
  hooks.audioDeviceNameForUID = [](const std::string& uid, bool output) {
    return GetAudioDeviceNameForUID(uid, output);
  };
  // The mixes and outputs model.
  zelo::MixRectangles& mixes = zelo::MixRectangles::shared();
  hooks.configureMixes = [&mixes](const zelo::Value& v) { mixes.configureWithDictionary(v); };
  hooks.mixesDirectSummary = [&mixes] { return mixes.directSummary(); };
  hooks.applyRemoteMixChanges = [&mixes](const zelo::Value& v) { mixes.applyRemoteChanges(v); };
  hooks.saveMixesIfModified = [&mixes] { mixes.saveIfModified(); };
  // Other servers' objects hand their "mixes" to the mixes model and read
  // its sorted mixes back; their feedback alert is the application's.
  {
    zelo::ServerModelHooks serverModel;
    serverModel.applyRemoteMixes = [&mixes](const zelo::Value& v) { return mixes.applyRemoteChanges(v) != 0; };
    serverModel.sortedMixRectangles = [&mixes] {
      std::vector<zelo::RemoteMix> out;
      for (const auto& m : mixes.sortedMixRectangles()) out.push_back({m->mixIndex(), m->name()});
      return out;
    };
    serverModel.informationalAlert = [](const std::string& message, const std::string& informative,
                                        const std::string& button) {
      zelo::RunAppAlert(message, informative, {button});
    };
    zelo::SetServerModelHooks(std::move(serverModel));
  }
  hooks.applyPendingMixChanges = [&mixes] { mixes.applyPendingChanges(); };
  hooks.recalculateMixes = [&mixes] { mixes.recalculateAll(); };
  // Media library: set-up and scan (start-up step 24 and command 45), its
  // preferences, the save and stops at quit. A folder it may not write to
  // raises its alert, whose one button quits.
  hooks.initMediaLibrary = [] { zelo::InitMediaLibrary(zelo::MediaLibState()); };
  hooks.scanMediaLibrary = [] { return zelo::RescanMediaLibrary(); };
  hooks.loadMediaLibraryPrefs = zelo::LoadMediaLibraryPrefs;
  hooks.saveMediaLibraryInfo = zelo::SaveMediaLibraryInfo;
  hooks.stopImageSequencePreparation = [] {
    zelo::StopImageSequencePreparation();
    zelo::StopModelCacheRunner();
  };
  zelo::MediaAppServices mediaApp;
  mediaApp.permissionAlert = [](const std::string& message, const std::string& informative) {
    zelo::RunAppAlert(message, informative, {"Quit Zelo"});
    QApplication::quit();
  };
  zelo::SetMediaAppServices(mediaApp);
  zelo::InstallMediaInputServices();
  // Player engine: the decks register their players as layers are made; the
  // live preference rows, the ramp clock's frame time and the quit step
  // reach it here.
  hooks.loadPlayerPrefs = zelo::media::LoadPlayerPrefs;
  hooks.setPlaybackEaseValues = zelo::media::SetPlaybackEaseValues;
  hooks.setClickTrackMode = zelo::media::SetClickTrackMode;
  hooks.selectAudioOutput = zelo::media::SelectAudioOutput;
  hooks.shutdownMediaEngine = zelo::media::ShutdownMediaEngine;
  // The decks' sound: the player engine's audio entries reach the shared
  // audio output (made at the engine's set-up), the master level and audio
  // offset of the global master reach its slots, and the NDI tap reads the
  // "ndi_audio_output" mirror and hands the mix to the network-video
  // senders. A file with more channels than the output shows its warning in
  // yellow.
  zelo::audio::InstallAudioPlayerServices();
  zelo::audio::SetNdiAudioOutputSwitch(&zelo::GetAppMirrors().ndiAudioOutput);
  zelo::audio::SetNdiAudioSender(zelo::SendNdiAudioToSenders);
  zelo::audio::SetAudioWarningTextHook([](const std::string& text) {
    zelo::ShowStatusText(zelo::StatusText::colored(QString::fromStdString(text), zelo::StatusLine::kWarningColor));
  });
  zelo::SetPlayerFrameTimeHook([](uint64_t) { zelo::media::UpdatePlayerFrameTime(); });

  // The scene: the display object's control updates and frames, its start
  // when the splash first closes, the layers' release before a media rescan.
  InstallScene(hooks);
  zelo::InstallVideoInputs();

  // Output masters and the global master: master "1", their live
  // preferences and the control parameter the command ring reads.
  ZeloInstallMasterHooks(hooks);
  // The frame reaches the masters, the output render and the media engine.
  InstallSceneFrameWiring();
  // Output keystones and projections draw through the 3D objects' surfaces.
  zelo::InstallMixProjectionSurfaces();
  // The pixel mapper: white points, ArtPoll replies, the pixel-map load,
  // the run of every frame, highlights, interface changes. Its destination
  // ports are machine settings.
  zelo::SetPixelMapNetSettings(zelo::PixelMapNetSettingsFrom(zelo::UserDefaults::standard()));
  zelo::InstallPixelMapper(hooks);
  // The status listener, the one receiver of the status port: its hooks
  // are filled now (the pixel mapper's highlights), so it opens here. Its
  // ports and the senders whose commands it takes are machine settings.
  zelo::SetServerNetworkSettings(zelo::ServerNetworkSettingsFrom(zelo::UserDefaults::standard()));
  // The image remap: the backgrounds' remap drawing, the data source the
  // scene makes on demand, the remote editor's messages through the status
  // listener (which it starts; a second start does nothing).
  zelo::InstallImageRemap();
  zelo::StartStatusListener();
  hooks.remoteAccessShutdown = RemoteAccessShutdown;

  // ---- Capture cards and network video: the stand-ins, when selected ----
  // ZELO_CAPTURE_CARD=stand-in gives the stand-in card (its output frames in
  // shared memory), ZELO_NETWORK_VIDEO=loopback the loopback runtime of the
  // resources. Without them there are no cards and no runtime.
  std::shared_ptr<zelo::card::StandInCard> standInCard;
  zelo::NdiReceiverHooks networkVideoReceivers;
  networkVideoReceivers.holdDroppedNdi = [] { return zelo::GetAppMirrors().holdDroppedNdi.load() != 0; };
  networkVideoReceivers.storeNdiSources = [](const zelo::Value& names) { SetPrefObject("NDI_sources", names); };
  networkVideoReceivers.refreshNdiSourcesPref = [&controller] { controller.refreshNdiSourcesPref(); };
  networkVideoReceivers.baseName = "Zelo Player " + zelo::ReadHostName();
  if (const char* card = std::getenv("ZELO_CAPTURE_CARD"); card && std::strcmp(card, "stand-in") == 0) {
    standInCard = zelo::card::StandInCard::create(zelo::card::StandInCard::DefaultSpec());
    zelo::SetDeckLinkBackend({standInCard});
    LogPrintf("Capture cards: the stand-in card, %zu devices\n", standInCard->deviceCount());
  }
  if (const char* video = std::getenv("ZELO_NETWORK_VIDEO"); video && std::strcmp(video, "loopback") == 0) {
    zelo::SetNetworkVideoRuntimeHook([] { return zelo::GetNdiLib(); });
    networkVideoReceivers.library = [] { return zelo::GetNdiLib(); };
    LogLine("Network video: the loopback runtime");
  }
  zelo::SetNdiReceiverHooks(std::move(networkVideoReceivers));

  // ---- Output screens: screens, display links, frame division, cursor ----
  zelo::WireZeloScreens(hooks, controller);
  // Cards that come or go: the inputs on a capture card look at their card
  // again on the next frame (CheckSourceState).
  {
    zelo::card::DeckLinkDiscoveryHooks discovery = zelo::card::GetDeckLinkDiscoveryHooks();
    discovery.refreshBlackmagicInputs = [] { zelo::DeckLinkDeviceListGeneration().fetch_add(1); };
    zelo::card::SetDeckLinkDiscoveryHooks(std::move(discovery));
  }
  zelo::InstallRenderScreenBridge();

  // The ISF shader kit the ISF renderer reaches by class name.
  zelo::isf::RegisterISFKit();
  // The render core's 3D objects and ISF renderer, and the colour look-up
  // tables of the layer effects, for the media scan.
  zelo::InstallRenderMediaServices();
  // The click track plays on the default audio output.
  zelo::inputs::RegisterClickAudioOutput();
  zelo::InstallLayerEffectMediaServices();
  // Effect slots, master effects and plug-ins; audio images capture from the
  // audio input.
  zelo::InstallLayerEffects();
  zelo::SetAudioImageCaptureFactory([] { return std::make_unique<SmpteAudioImageCapture>(); });
  // The image-remap editor in its tab from the start, live on this server;
  // a media rescan has it look again whether it shows.
  hooks.showImageRemapEditor = [&controller](QWidget* page) {
    zelo::MultiScreenEditor::setMainMenuBar(controller.window().menuBar());
    zelo::MultiScreenEditor::instance()->show(page);
    QObject::connect(controller.window().tabs(), &QTabWidget::currentChanged,
                     [] { zelo::MultiScreenEditor::updateVisible(); });
  };
  hooks.mediaLibraryChanged = [] { zelo::MultiScreenEditor::updateVisible(); };
  controller.setHooks(hooks);
  // The controller's menu items (OSC reaches them as "/zp/menu/<title>").
  controller.installControllerMenus();
  // The preference list editor in its tab; a capture card's preview goes to
  // the card input of the shown video input.
  zelo::InstallPreferenceListEditor(controller.window(), [](const std::shared_ptr<void>& card,
                                                             std::shared_ptr<void> preview) {
    if (card)
      std::static_pointer_cast<zelo::DeckLinkInput>(card)->SetScreenPreviewCallback(
          std::static_pointer_cast<zelo::card::ScreenPreviewCallback>(preview));
  });
  // The screen index overlays read the display descriptions.
  {
    zelo::ScreenOverlayHooks overlays;
    overlays.displays = [&controller] { return controller.describeDisplays(); };
    overlays.arrangeScreensWithTopLeftOrigin = hooks.arrangeScreensWithTopLeftOrigin;
    overlays.showOverlayOnAllScreens = hooks.showOverlayOnAllScreens;
    zelo::ScreenIndexOverlays::shared().setHooks(std::move(overlays));
  }
  zelo::SetHelpTextMainWindowProvider([&controller]() -> QWidget* { return &controller.window(); });
  zelo::SetAlertMainWindow([&controller]() -> QWidget* { return &controller.window(); });
  // Keys of the output windows reach the controller's key handler.
  zelo::ZeloScreen::setKeyDelegate(
      [&controller](int key, Qt::KeyboardModifiers mods) { return controller.keyDown(key, mods); });
  {
    zelo::EventCatcherHooks h = app.catcher().hooks();
    h.keyDown = [&controller](QKeyEvent* e) { controller.keyDown(e); };
    app.catcher().setHooks(std::move(h));
  }

  controller.startUp();
  // The "Patch" tab, after the tabs start-up keeps: the patch controller's
  // view, told of every tab change.
  {
    constexpr int kPatchTabIdentifier = 5;
    auto* patchPage = new QWidget;
    mainWindow.addTab(patchPage, "Patch", kPatchTabIdentifier);
    zelo::ZvPatchUI::instance().show(mainWindow.tabs(), patchPage);
    QObject::connect(mainWindow.tabs(), &QTabWidget::currentChanged,
                     [&mainWindow] { zelo::ZvPatchUI::updateVisible(mainWindow.tabs()); });
  }
  // Launch settings: this build keeps no preferences between launches, so a
  // show's machine (and the process tests) can name them in a file.
  if (const char* launchPrefs = std::getenv("ZELO_PREFERENCES"); launchPrefs && *launchPrefs)
    zelo::ApplyPreferencesFile(launchPrefs);
  // The outputs editors take the main window's "Outputs & Mixes" page, as
  // the "Outputs" and "Mixes" tabs, once the mixes are configured (the
  // launch preferences' included). Their menu joins the main menu bar; the
  // video inputs say which capture cards they hold.
  zelo::SetDeckLinkInputInUseHook(zelo::IsDeckLinkInputInUse);
  zelo::SetOutputsEditorMainMenuBar(controller.window().menuBar());
  zelo::SetOutputsEditorViewFactory(zelo::MakeOutputsEditorViewFactory());
  zelo::SetOutputsEditorAppHooks({[&controller] { return controller.isInFullScreenMode(); },
                                  [&controller] { controller.beginRestoreAllSettings(); },
                                  [&controller] { controller.finishRestoreAllSettings(); }});
  for (int i = 0; i < controller.window().tabs()->count(); ++i) {
    if (controller.window().tabIdentifier(i) != kOutputsTabIdentifier) continue;
    // The page becomes the "Outputs" tab; the "Mixes" tab joins it.
    QWidget* page = controller.window().tabs()->widget(i);
    auto* mixesPage = new QWidget;
    controller.window().addTab(mixesPage, "Mixes", kMixesTabIdentifier);
    zelo::InstallOutputsEditorTabs(controller.window().tabs(), page, mixesPage);
    zelo::ZvOutputsUI* outputsEditor = zelo::ZvOutputsUI::instance();
    // The maps record their lists and labels once, before the page shows.
    QTimer::singleShot(0, outputsEditor, [outputsEditor] {
      for (zelo::OutputsMapViewOps* map : {outputsEditor->toMapView(), outputsEditor->toSelectedOutputMapView()})
        if (auto* view = dynamic_cast<zelo::ZvOutputsMapView*>(map)) view->prepareFirstFrame();
    });
    break;
  }
  // The selected pixel map (nothing while "pixmap_enable" is 0).
  zelo::LoadSelectedPixelMap();
  StartTimecodeReader(GetPrefString("audioInputUID"));

  // ---- Play side ----
  // The show-control step of every frame: the gate closed, the play-thread
  // queue registered with the DMX location list (generation 1), the internal
  // timecode generator posting into it from its own thread, the scene list
  // and the OSC scene commands joined to it. The clip player's tick calls
  // zelo::PlaythreadTick under the play-thread lock; the gate opens when the
  // first show has loaded. OSC feedback moves onto the play tick
  // (RouteOscThroughPlayTick) once that tick runs every frame.
  zelo::ZeloTimeCodeInput timecodeInput;
  zelo::PlaySide playSide;
  playSide.setUp(&timecodeInput);
  playSide.setUserDefaults(&prefs.userDefaults());
  zelo::PlaySide::setInstance(&playSide);
  zelo::InstallSceneListController(playSide, &timecodeInput);
  // The scene list's own set-up: its check boxes from the user defaults, the
  // OSC status field when OSC is on; audio clips measure their length here.
  zelo::DScenesViewController::instance().awakeFromNib(&prefs.userDefaults(), zelo::OscPrefs::isOscEnabled());
  zelo::DScenesViewController::instance().setAudioDurationSource(
      [](const std::string& path) { return zelo::audio::GetAudioFileDuration(path); });
  zelo::InstallSceneOsc();
  // Show edits: one undo stack for the application, and the edit bracket
  // (ZvUndoManager) on the play side's edit transaction.
  const std::shared_ptr<zelo::ZvUndoManager> showUndo = zelo::InstallShowEditUndo(playSide);

  // ---- Clip player ----
  // The deck core, made with its layer block's defaults. Every control
  // update of the scene runs its tick (RunPlayerControllerTick, under the
  // play-thread lock), which drives the take side of the scene list and the
  // play tick above and maps the decks' DMX into the three layer records.
  // The layer-status decoders come from the control layer.
  zelo::control::InstallLayerStatusServices();
  // The fixture control panels: the cells make them on first show through
  // the cue model's hook; their frame and playhead texts come from the
  // layer-status helpers of the control layer.
  {
    zelo::values::ValuePanelServices panel;
    panel.statusTimeFromFrames = zelo::control::StatusTimeFromFrames;
    panel.framesFromStatusTime = zelo::control::FramesFromStatusTime;
    panel.playheadFromDmx16 = zelo::control::PlayheadFromDmx16;
    panel.playheadToDmx16 = zelo::control::PlayheadToDmx16;
    panel.formatLayerPlayheadTimecode = zelo::control::FormatLayerPlayheadTimecode;
    zelo::values::InstallValueEditors(std::move(panel));
  }
  zelo::ZeloPlayerController playerController;
  zelo::ZeloPlayerController::setInstance(&playerController);
  // The decks' panels: the edits of their value editors know the preview
  // and programme fixtures and the player's in/out-frame counts; the layer
  // strip of a deck's panel follows the layer progress the player reads.
  {
    auto deck = [&playSide](bool isPreview) {
      return isPreview ? playSide.previewFixture() : playSide.programFixture();
    };
    zelo::values::EditPanelEditHooks([&playerController, deck](zelo::values::PanelEditHooks& h) {
      h.previewFixture = [deck] { return zelo::values::DeckCell(deck(true).get()); };
      h.programFixture = [deck] { return zelo::values::DeckCell(deck(false).get()); };
      h.inOutFrameIncrement = [&playerController](bool program) {
        return program ? playerController.getProgramInOutFrameIncrement()
                       : playerController.getPreviewInOutFrameIncrement();
      };
      h.isAutoApplyingEdits = [] { return zelo::DScenesViewController::instance().isAutoApplyingEdits(); };
      // The scene list's edit guards: a gesture captures the scenes it edits,
      // and an edit whose scenes changed since is cancelled.
      h.prepareSceneEdits = [](bool isPreview) {
        return zelo::DScenesViewController::instance().prepareForApplyEdits(isPreview);
      };
      h.captureScenesToBeEdited = [](bool isPreview) {
        zelo::DScenesViewController::instance().captureScenesToBeEdited(isPreview);
      };
      h.abortEditingIncrement = [] { return zelo::DScenesViewController::instance().abortEditingIncrement(); };
      h.setFadeTime = [](int code, bool isFadeOut, bool isPreview) {
        zelo::DScenesViewController::instance().setFadeTime(code, isFadeOut, isPreview, nullptr);
      };
      h.applyEditToProgramScene = [](const zelo::Value& edit) {
        zelo::DScenesViewController::instance().applyEditToProgramScene(edit);
      };
      h.setNeedsToRetakeProgram = [] { zelo::DScenesViewController::instance().setNeedsToRetakeProgram(); };
    });
    zelo::PlayerWindowHooks window;
    window.updateLayerProgress = [deck](bool isPreview, const zelo::LayerProgressInfo& progress) {
      zelo::values::UpdateDeckLayerProgress(deck(isPreview).get(), progress);
    };
    playerController.setWindowHooks(std::move(window));
  }
  zelo::InstallPlayerTakeHooks(playSide, playerController);
  zelo::InstallSceneListPlayerHooks(playerController);
  // The scene list's view (its buttons over the scene table), made for the
  // player window to embed; until it does, it is kept unshown.
  auto* scenesPanel = new zelo::DScenesPanel(zelo::DScenesViewController::instance());
  scenesPanel->setObjectName("toScenesPanel");
  {
    SceneFrameHooks frame = GetSceneFrameHooks();
    frame.playTick = [](uint64_t frameDisplayTimeNs, uint8_t* block, int* size) {
      zelo::RunPlayerControllerTick(frameDisplayTimeNs, size, block);
    };
    SetSceneFrameHooks(std::move(frame));
  }
  // Layer status: every rendered frame ends with the network-status step,
  // which hands layers 1 to 3's details and media infos to the clip player
  // (its write counter brackets the copy for the window reader). The scene
  // list asks for the thumbnail of a recalled scene without one: the JPEG
  // made on the render thread reaches it on the main thread.
  {
    static_assert(zelo::kPlayerLayers == kNetworkStatusLayers && zelo::kLayerDetailBytes == kLayerStatusDetailBytes &&
                  zelo::kLayerMediaInfoBytes == kLayerMediaInfoRecordBytes);
    NetworkStatusHooks status;
    status.layerStatus = [](const LayerStatusRecord* const records[kNetworkStatusLayers],
                            const LayerMediaInfoRecord* const infos[kNetworkStatusLayers]) {
      zelo::NoteDaemonLayerStatus(records, infos);
      zelo::ZeloPlayerController* player = zelo::ZeloPlayerController::instance();
      if (!player) return;
      const uint8_t* details[zelo::kPlayerLayers];
      const uint8_t* media[zelo::kPlayerLayers];
      for (int i = 0; i < zelo::kPlayerLayers; ++i) {
        details[i] = records[i]->data() + kLayerStatusHeaderBytes;
        media[i] = infos[i]->data();
      }
      player->updateLayerStatus(details, media);
    };
    status.pendingThumbnail = [] { return zelo::PendingThumbnailFileNumber(); };
    status.thumbnail = [](zelo::Data jpeg, uint16_t fileNumber) {
      zelo::MainQueue::async([jpeg = std::move(jpeg), fileNumber] {
        zelo::DScenesViewController::instance().playerSetImageData(
            zelo::Value::dictionary({{"filenum", int64_t{fileNumber}}, {"data", zelo::Value(jpeg)}}));
      });
    };
    SetNetworkStatusHooks(std::move(status));
    InstallNetworkStatusStep();
  }
  // The daemon beside this server announces it, answers status requests
  // for it and serves its media from what the link leaves it, while one runs.
  std::unique_ptr<zelo::DaemonLink> daemonLink = zelo::StartDaemonLink();

  // The generator's transport panel: while the generator is engaged the
  // application's event filter passes only its run/stop button and
  // Shift- or Control-R.
  zelo::TimeCodePanel timecodePanel(timecodeInput);
  {
    zelo::EventCatcherHooks h = app.catcher().hooks();
    h.allowEvent = [&timecodePanel](QObject* r, QEvent* e) { return timecodePanel.allowEvent(r, e); };
    app.catcher().setHooks(std::move(h));
  }

  // ---- Player window ----
  // The clip player's window on the main thread: the scene list in its top
  // part, the timecode panel below it, the decks, the take, kill, go-to and
  // override groups and the previs box, over which the player-window output
  // screen (mix 001) shows the mixes. Its controls leave requests in the
  // deck core for the next play tick; every key no view took reaches its
  // key handler; the Playback menu joins the main menu bar.
  zelo::PlayerWindowServices playerServices;
  {
    auto deck = [&playSide](bool isPreview) {
      return isPreview ? playSide.previewFixture() : playSide.programFixture();
    };
    playerServices.editDeckValue = [deck](bool isPreview, const std::string& name, int32_t value) {
      return zelo::values::EditDeckValue(deck(isPreview).get(), name, value);
    };
    playerServices.audioOutputLevel = [] { return zelo::audio::GetAudioOutputLevel(); };
    playerServices.audioReport = [] { zelo::audio::ZeloAudioOutput::shared().report(); };
    playerServices.runLater = [](double seconds, std::function<void()> job) {
      QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, std::move(job));
    };
    playerServices.runOnMain = [](std::function<void()> job) {
      QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    };
    playerServices.isMainThread = [] { return QThread::currentThread() == qApp->thread(); };
    playerServices.rescanMediaIncrement = zelo::RescanMediaIncrement;
    playerServices.queueRescanMedia = [] { zelo::QueueAppCommand(zelo::kCmdRescanMedia); };
    playerServices.endOfClipWarnIndex = [&prefs] {
      return static_cast<int>(prefs.userDefaults().intValue("eoc_warntime", 0));
    };
  }
  zelo::PlayerWindowController playerWindowController(playerController, std::move(playerServices));
  zelo::ZeloPlayerWindow playerWindow(playerWindowController);
  playerWindowController.attachToPlayer(
      [&playerWindow](bool isPreview) -> void* { return playerWindow.fixtureHolder(isPreview); },
      [&playerWindow] { playerWindow.finishLoadingShowData(); });
  playerWindow.embedSceneList(scenesPanel);
  playerWindow.embedTimecodePanel(&timecodePanel);
  playerWindow.installPlaybackMenu(controller.window().menuBar());
  // The player window is the application's main window: it shows the
  // application's menus as well (the controller window, whose bar holds
  // them, is ordered out once the splash closes), the Window menu among
  // them, which brings either window forward. The content keeps its size.
  {
    auto* playerMenus = new QMenuBar(&playerWindow);
    playerMenus->setObjectName("toPlayerMenuBar");
    zelo::MirrorMenuBar(controller.window().menuBar(), playerMenus);
    playerWindow.layout()->setMenuBar(playerMenus);
    const int barHeight = playerMenus->sizeHint().height();
    playerWindow.setMinimumHeight(playerWindow.minimumHeight() + barHeight);
    playerWindow.resize(playerWindow.width(), playerWindow.height() + barHeight);
    zelo::AddWindowMenuWindow(&playerWindow);
  }
  playerWindow.setApplyConfiguration([](bool fullScreen) {
    zelo::MixRectangles::shared().updateConfiguration();
    if (fullScreen) zelo::QueueAppCommand(zelo::kCmdFullScreenOn);
  });
  // A line edit passes Return on after its own action (a search's): the
  // key stays the field's, no take.
  zelo::ZeloHudWindow::setKeyDownHook([&playerWindowController](QKeyEvent* e) {
    if (zelo::IsTextFieldKey(*e)) return;
    playerWindowController.handleKeyDown(zelo::PlayerKeyCharacter(*e), e->modifiers() & Qt::AltModifier,
                                         e->modifiers() & Qt::ControlModifier);
  });
  {
    zelo::ZeloPlayerWindowHooks hooks;
    hooks.mainWindow = [&playerWindow]() -> QWindow* {
      playerWindow.winId();  // makes its platform window
      return playerWindow.windowHandle();
    };
    hooks.previewBox = [&playerWindow] { return playerWindow.previewBoxInWindow(); };
    hooks.setOpenGLView = [&playerWindow](QWindow* view, QWindow* content, const QRect& frame) {
      playerWindow.setOpenGLView(view, content, frame);
    };
    hooks.windowDidResize = [&playerWindow] { playerWindow.updateOpenGLViewFrame(); };
    hooks.cleanup = [&playerWindow] { playerWindow.cleanup(); };
    zelo::SetZeloPlayerWindowHooks(std::move(hooks));
  }

  timecodeInput.awake();
  timecodeInput.setTimeCodeSource(static_cast<int>(prefs.userDefaults().intValue("tc_source", 0)), false);
  timecodeInput.start();

  // ---- OSC control and feedback ----
  // The play tick makes the OSC endpoint from the show's OSC settings (kind
  // 11), writes the feedback each pass and asks whether OSC is on. The
  // settings and keyboard macros live in the user defaults until a show
  // document is connected (zelo::ConnectOscShowData). "/zp/take" and its
  // kin reach the clip player's synchronized commands on the main thread.
  // The announcement of the OSC service is reported in the log.
  zelo::SetOscServicePublishedHook([&controller](bool published) {
    zelo::PostToMainThread([&controller, published] { controller.netServiceDidPublish(published); });
  });
  zelo::InstallOscControl(playSide, prefs.userDefaults());
  zelo::ConnectOscClipPlayer(zelo::ZeloSynchronizedCmdText);
  {
    zelo::OscPlaythreadMgr& osc = zelo::OscPlaythreadMgr::instance();
    zelo::OscHooks oscHooks = osc.hooks();
    oscHooks.warningStatus = [](const std::string& text) {
      zelo::ShowStatusText(
          zelo::StatusText::colored(QString::fromStdString(text), zelo::StatusLine::kWarningColor));
    };
    osc.setHooks(oscHooks);
  }
  // The keyboard macros: a menu of the main window, filled from each loaded
  // show's list at the load below (without one, the user defaults' copy or
  // the ten defaults).
  QMenu* macroMenu = controller.window().menuBar()->addMenu("Keyboard Macros");

  // ---- Document side: the show, the patch of fixture cells, quit, update ----
  // The show document and its controller: the working copy (or a new
  // "Player" show) loads at the first update and opens the play gate; the
  // patch builds real fixture cells that the play side ticks; every quit
  // request is asked of the controller first; the 60 Hz update runs the
  // console events. A show file named on the command line is opened; the
  // show after "-noprompt" is switched to at the first load.
  zelo::ZvOController::BeforeAwakeFromNib(prefs.userDefaults());
  // The document's reading, writing, questions and opening go through the
  // controller (the toolkit's document links nothing above it): the
  // controller fills ZvDocument::Io as it is made.
  zelo::ZvDocument showDocument;
  zelo::ZvOController showController(prefs.userDefaults(), showDocument);
  // A delivered thumbnail is a change of the show (the working copy keeps it).
  zelo::DScenesViewController::instance().setShowChangedHook(
      [&showDocument] { showDocument.updateChangeCount(zelo::ZvDocument::Change::Done); });
  // The playback's console notifications (a scene triggered, the sunset
  // changed) join the controller's console events, which the main thread's
  // update runs in order: the scene list then follows the preview.
  zelo::ScopedObserver consoleNotifications(
      zelo::NotificationCenter::defaultCenter(),
      zelo::NotificationCenter::defaultCenter().addObserver(
          zelo::kConsoleFixtureControllerNotification, [&showController](const zelo::Notification& n) {
            const zelo::Value* info = std::any_cast<zelo::Value>(&n.userInfo);
            showController.handleNotification(info ? *info : zelo::Value(), zelo::Value());
          }));
  // The player window's default mix layout reads the machine's capture-card
  // and network-video outputs.
  playerWindow.setProgramScreenChoices([&showController] {
    const zelo::MachineSettings& m = showController.machineSettings();
    zelo::ProgramScreenChoices c;
    c.captureDeviceName = m.blackmagicOutputDeviceName;
    c.captureModes = m.blackmagicModes;
    c.captureMode = m.blackmagicMode;
    c.captureDeviceUID = std::strtoull(m.blackmagicOutputDeviceUID.c_str(), nullptr, 10);
    c.networkVideoOn = m.ndiOutputEnable != 0;
    c.networkWidth = static_cast<int>(m.ndiOutputWidth);
    c.networkHeight = static_cast<int>(m.ndiOutputHeight);
    return c;
  });
  QAction* revertAction = nullptr;
  {
    zelo::ShowFileHooks showHooks;
    showHooks.runPlayThread = [&playSide](bool run) { return playSide.runPlayThread(run); };
    showHooks.playthreadCanRun = [&playSide] { return playSide.playthreadCanRun(); };
    showHooks.clearScenes = [] {
      zelo::DScenesViewController::instance().setScenes(zelo::Value(zelo::Dictionary{}), &zelo::PlaythreadLock());
    };
    showHooks.saveAs = [&showController] { showController.performActionWithTag(zelo::kActionSaveAs); };
    // The open panel for show files; without a display no one can choose.
    showHooks.runOpenPanel = [&controller](const std::string& message,
                                           const std::string& folder) -> std::optional<std::string> {
      if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        LogPrintf("File panel (no display): '%s' cancelled\n", message.c_str());
        return std::nullopt;
      }
      const QString path =
          QFileDialog::getOpenFileName(&controller.window(), QString::fromStdString(message),
                                       QString::fromStdString(folder), "Zelo Player shows (*.zeloplayer)");
      if (path.isEmpty()) return std::nullopt;
      return path.toStdString();
    };
    showHooks.setMainWindowTitle = [&controller](const std::string& title) {
      controller.window().setWindowTitle(QString::fromStdString(title));
    };
    // finishLoadingShowData: each loaded show hands the clip player the
    // play-thread lock, OSC reads its settings from that show (a load that
    // ends in a relaunch leaves no show: OSC stays on the user defaults), and
    // the macro menu takes the show's macros.
    showHooks.finishLoadingShowData = [&playerController, &showController, &prefs, macroMenu] {
      playerController.finishLoadingShowData(nullptr);
      zelo::ConnectOscShowData(showController.showData().isDictionary() ? &showController : nullptr);
      const zelo::Value* macros = showController.showData().find(zelo::kOscMacrosShowDataKey);
      const zelo::Value list = macros ? *macros : prefs.userDefaults().value(zelo::kOscMacrosShowDataKey);
      zelo::FillKeyboardMacroMenu(macroMenu, zelo::OscKeyboardMacros::fromShowData(list));
    };
    showController.setShowFileHooks(showHooks);
    zelo::PatchHooks patchHooks;
    zelo::AddProfileLibraryHooks(patchHooks, [&showController] { return &showController.showData(); });
    zelo::AddFixtureCellHooks(showController, patchHooks, &playSide);
    patchHooks.forceFullDmxOutput = [&playSide] { playSide.requestForcedDmxOutput(); };
    showController.setPatchHooks(patchHooks);
    showController.setLocations(&playSide.locations());
    playSide.setFixtureTableSource([&showController] { return showController.showData().find("DataByFixtureName"); });
    zelo::RegisterCueModelHooks(showController);

    zelo::LifecycleHooks life;
    life.uiThrottled = [] { return zelo::ThrottleActivePercentage != 0; };
    // Every display tick: the layer details the render side published go to
    // the decks (their panels' layer strips), then the decks' panels refresh
    // (every eighth tick, FixtureCell::updateDisplay).
    life.updatePreviewProgramDisplays = [&playSide, &playerController](int64_t updateCount) {
      playerController.safeReadLayerStats();
      for (const std::shared_ptr<PlayFixture>& deck : {playSide.previewFixture(), playSide.programFixture()})
        zelo::values::UpdateDeckDisplay(deck.get(), updateCount);
    };
    life.timecodeEngaged = [&timecodeInput] { return timecodeInput.engaged(); };
    life.timeCodeSource = [&timecodeInput] { return timecodeInput.timeCodeSource(); };
    life.goToTime = [&timecodeInput](const TCVal& t, bool override, int kind) {
      timecodeInput.goToTime(t, override, kind);
    };
    life.allowChasing = [&timecodeInput](const TCVal& from, const TCVal& to) {
      timecodeInput.allowChasing(false, false, from, to);
    };
    life.safeReadPlayHeadTime = [&playSide] { return playSide.safeReadPlayHeadTime(); };
    life.cleanupFixtures = [&playSide] { return playSide.cleanupFixtures(); };
    life.pixelMapStatusText = zelo::PixelMapStatusText;
    life.setScenes = [](const zelo::Value& scenes) {
      zelo::DScenesViewController::instance().setScenes(scenes, &zelo::PlaythreadLock());
    };
    life.sceneShowData = [] { return zelo::DScenesViewController::instance().sceneShowDataForSave(); };
    // After each load the scenes' cue data is checked and mended.
    life.repairSceneData = [] { return zelo::DScenesViewController::instance().repairSceneData(); };
    life.sceneMinTCVal = [] { return zelo::DScenesViewController::instance().minTCVal(); };
    life.sceneMaxTCVal = [] { return zelo::DScenesViewController::instance().maxTCVal(); };
    // The scene list follows the play side's preview and the player's rows.
    life.handleSceneTriggered = [](const zelo::Value& event) {
      zelo::DScenesViewController::instance().handleSceneTriggeredNotification(event);
    };
    life.updateSceneDisplay = [] { zelo::DScenesViewController::instance().updateDisplay(); };
    // Add Clip... (tag 148) opens the clip files' panel; Delete (149) deletes
    // the selected scenes, asking first.
    life.addScene = [] { zelo::DScenesViewController::instance().addScene(); };
    life.deleteScenes = [] { zelo::DScenesViewController::instance().deleteScenes(std::nullopt); };
    life.hasModalWindow = [] { return QApplication::activeModalWidget() != nullptr; };
    life.shiftCommandHeld = [] { return zelo::StartupOptionKeysHeld(); };
    // The File menu, installed when start-up wakes: Open..., Save, Save
    // As... and Revert to Saved, in the menu bar after the application's
    // menu (OSC reaches them as "/zp/menu/<title>").
    life.installFileMenu = [&controller, &showController, &showDocument, &revertAction] {
      QMenuBar* bar = controller.window().menuBar();
      auto* file = new QMenu("File", bar);
      file->setObjectName("toFileMenu");
      const auto add = [&](const char* title, int64_t tag, QKeySequence key) {
        QAction* a = file->addAction(title);
        a->setData(qlonglong(tag));
        a->setShortcut(key);
        QObject::connect(a, &QAction::triggered, [&showController, tag] { showController.performActionWithTag(tag); });
      };
      add("Open...", zelo::kActionOpen, QKeySequence::Open);
      add("Save", zelo::kActionSave, QKeySequence::Save);
      add("Save As...", zelo::kActionSaveAs, QKeySequence::SaveAs);
      file->addSeparator();
      revertAction = file->addAction("Revert to Saved");
      revertAction->setEnabled(showDocument.validateRevertItem());
      QObject::connect(revertAction, &QAction::triggered, [&showDocument] { showDocument.revertDocumentToSaved(); });
      const QList<QAction*> menus = bar->actions();
      bar->insertMenu(menus.size() > 1 ? menus[1] : nullptr, file);
    };
    life.showMainWindow = [&controller] {
      controller.window().show();
      controller.window().raise();
      controller.window().activateWindow();
    };
    life.setRelaunchWanted = [&controller] { controller.setRelaunchWanted(true); };
    life.terminate = [&controller] { controller.requestTerminate(); };
    life.runLater = [](int ms, std::function<void()> job) { QTimer::singleShot(ms, std::move(job)); };
    life.profileIsCompatible = zelo::ZeloObject::profileIsCompatible;
    life.startTimecodeSyncListener = [] { StartTimecodeSyncListener(); };
    life.interfaceAddress = [](const std::string& name) {
      ZeloNetworkInterface& ports = ZeloNetworkInterface::networkInterface();
      ports.scanForInterfaces();
      return ports.getInterfaceAddress(name);
    };
    life.restartCitpBeacon = zelo::RestartCitpBeacon;
    life.selectAudioOutput = zelo::media::SelectAudioOutput;
    life.defaultAudioOutputUID = GetDefaultAudioOutputDeviceUID;
    life.decklinkOutputInterfaces = [&mixes] { return mixes.decklinkOutputInterfaces(); };
    // Leaving at once ("Quit" on a refused show) ends the process as main
    // does: without static destructors, under which threads still run.
    const auto exitAtOnce = [](int status) {
      std::fflush(nullptr);
      _exit(status);
    };
    life.exitProcess = exitAtOnce;
    showController.setLifecycleHooks(life);

    zelo::CriticalAlertHooks critical;
    critical.hasDocument = [] { return true; };
    critical.exitProcess = exitAtOnce;
    critical.loadShowData = [&showController] { showController.loadShowData(); };
    critical.saveAs = [&showController] { showController.performActionWithTag(zelo::kActionSaveAs); };
    critical.newShow = [&showController] { showController.performActionWithTag(zelo::kActionNewShow); };
    critical.relaunch = [&showController] { showController.relaunch(); };
    zelo::SetCriticalAlertHooks(critical);
    hooks.shouldTerminate = [&showController] { return showController.applicationShouldTerminate(); };
    hooks.quitWithoutAsking = [&showController] { showController.quitKeepingShow(); };
    controller.setHooks(hooks);
  }
  // The main window's close button asks the quit question; a yes quits.
  controller.window().setCloseRequestHandler(
      [&showController] { return showController.mainWindowCloseRequested(); });
  // Before the window side's termination, which closes the log.
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&showController] { showController.applicationWillTerminate(); });
  showController.awakeFromNib();
  showController.applicationWillFinishLaunching();
  // The show document exists from here on (the controller's current one).
  showDocument.init();
  // The document's undo stack is the application's from here on: show
  // edits and the editing fields' groups mark the show edited.
  zelo::ZvUndoManager::setApplicationUndoManager(showController.undoManager());
  // Every undo and redo of that stack holds the play-thread lock for the
  // scene list, so no play tick sees a step half done (a scene back in the
  // list before its cue is, a preview without its media), and the scene it
  // names is recalled again as the step ends.
  zelo::DScenesViewController::instance().observeUndoManager(showController.undoManager().get());
  // The Edit menu: a text field being edited undoes its typing, else the
  // show's stack; its undo and redo show on the status line.
  zelo::InstallEditMenu(controller.window().menuBar(), [&showController] { return showController.undoManager(); });
  zelo::ObserveUndoForStatusLine(showController.undoManager());
  zelo::ForwardActivationToHudWindows();
  // The "Scene" menu beside "Keyboard Macros" (OSC reaches its items as
  // "/zp/menu/<title>"): its add, delete, duplicate and locate items go
  // through the controller's command tags, which hand duplicate and locate
  // (145, 147) back to the scene list. The list's OSC line follows the OSC
  // preferences every display update; its OSC panel item opens their tab.
  {
    zelo::LifecycleHooks& life = showController.lifecycleHooks();
    life.sceneMenuAction = [](int64_t tag) { zelo::DScenesViewController::instance().mainMenuAction(int(tag)); };
    life.oscPeriodicUpdate = [] { zelo::OscPrefs::updateStatusLine(); };
    zelo::InstallSceneMenu(controller.window().menuBar(), macroMenu->menuAction(),
                           [&showController](int tag) { showController.performActionWithTag(tag); });
    zelo::DScenesViewController::instance().sceneMenuHooks().showOscPrefsTab = [&showController] {
      zelo::PreferencesWindowFor(showController).showOscPrefsTab();
    };
  }
  // The preferences window: its OSC tab, its network pop-up and the menu
  // item that opens it.
  {
    zelo::PreferencesWindowHooks prefsWindow;
    prefsWindow.setupOscPrefsTab = [](QTabWidget* tabs) { (new zelo::OscPrefsTab)->setupTab(tabs); };
    prefsWindow.mainWindow = [&controller]() -> QWidget* { return &controller.window(); };
    zelo::SetPreferencesWindowHooks(std::move(prefsWindow));
    zelo::LifecycleHooks& life = showController.lifecycleHooks();
    life.loadNetworkPopUp = [](zelo::SettingsControl& popUp, const std::string& select) {
      if (auto* q = dynamic_cast<zelo::QtSettingsControl*>(&popUp); q && q->combo())
        zelo::LoadNetworkPopUp(q->combo(), &select, {"Local"});
    };
    life.checkForInterfaceChanges = [] {
      ZeloNetworkInterface& ports = ZeloNetworkInterface::networkInterface();
      if (!ports.checkForInterfaceChanges()) return false;
      ports.scanForInterfaces();
      return true;
    };
    life.audioOutputDevices = [&controller] {
      const zelo::AppHooks& app = controller.hooks();
      return app.audioDeviceList ? app.audioDeviceList(true) : zelo::Value();
    };
    // Audio devices that come or go reach the window's pop-ups.
    SetUpdatePreferencesHook([&showController] {
      QMetaObject::invokeMethod(qApp, [&showController] { showController.updatePreferences(); }, Qt::QueuedConnection);
    });
    // So do capture cards that come or go (the discovery queues the call to
    // the main thread).
    zelo::card::DeckLinkDiscoveryHooks discovery = zelo::card::GetDeckLinkDiscoveryHooks();
    discovery.updatePreferences = [&showController] { showController.updatePreferences(); };
    zelo::card::SetDeckLinkDiscoveryHooks(std::move(discovery));
    zelo::AppHooks h = controller.hooks();
    h.showPreferences = [&showController] { showController.showPreferences(); };
    controller.setHooks(std::move(h));
  }
  QTimer showUpdateTimer;
  QObject::connect(&showUpdateTimer, &QTimer::timeout, [&showController, &showDocument, &revertAction] {
    showController.update();
    // "Revert to Saved" is offered while the show is edited.
    if (revertAction) revertAction->setEnabled(showDocument.validateRevertItem());
  });
  showUpdateTimer.start(1000 / 60);
  QTimer::singleShot(0, [&showController] {
    // Shows named on the command line are opened while the program is still
    // starting up (before the first update finishes waking), as a launch
    // with documents does: the document switches to them without asking.
    const std::vector<std::string> args = ProcessArguments();
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "-noprompt") ++i;  // that show is switched to by the first load
      else if (!args[i].starts_with("-") && args[i].ends_with(".zeloplayer"))
        showController.applicationOpenFile(args[i]);
    }
    showController.applicationWillUpdate();
  });

  // The sync socket hands timecode datagrams to the network timecode input;
  // its interface is the machine setting "sync_interface" ("Local" unless
  // chosen). The socket opens 1.0 s after start-up.
  SetTimecodePacketHook(DispatchTimecodePacket);
  // Tracking datagrams (RTTrP, SADI) feed the 3D objects' tracked locations.
  SetTrackingPacketHook(zelo::ZeloTrackingReceiveRTTrP);
  SetSyncInterfaceAddressHook([]() -> uint32_t {
    const std::string name = zelo::UserDefaults::standard().stringValue("sync_interface", kLocalPortName);
    ZeloNetworkInterface& ports = ZeloNetworkInterface::networkInterface();
    ports.scanForInterfaces();
    return ports.getInterfaceAddress(name);
  });
  SetNetworkNoticeHook([](const std::string& heading) { zelo::ShowStatusText(heading); });
  // The listener opens 1.0 s after start-up, from the document side below.

  // ---- Player synchronisation ----
  // The player-sync group is the first character of the machine setting
  // "sync_group" ("A" unless chosen); synchronised commands run "sync_delay"
  // ms after their network time and reach the clip player through
  // SetSynchronizedCmdEntry. The players reach their layers (file requests,
  // mode fades) through the render core. Linear timecode is the network
  // clock's reference while "zelotime_source" is not 0.
  {
    zelo::UserDefaults& machine = zelo::UserDefaults::standard();
    const std::string group = machine.stringValue("sync_group", "A");
    zelo::media::SetPlayerSyncGroup(group.empty() ? 'A' : group[0]);
    zelo::SetSynchronizedCommandDelayMs(machine.intValue("sync_delay", 0));
    zelo::media::SetSynchronizedCommandHook(zelo::ScheduleSynchronizedPlayerCommand);
    zelo::SetSynchronizedCmdEntry([](const zelo::Value& cmd) { zelo::ZeloSynchronizedCmd(cmd); });
    // The receivers need nothing of the engine's set-up: they take the sync
    // socket's player-sync and network-time datagrams from its opening on.
    zelo::media::InstallPlayerSyncReceivers();
    InstallLayerPlayerServices();
    SetLtcTimeSourceHooks([] { return zelo::GetAppMirrors().zelotimeSource.load() != 0; },
                          [](uint64_t remote, uint64_t local) {
                            return static_cast<uint64_t>(
                                ZeloTimeSetReference(static_cast<int64_t>(remote), static_cast<int64_t>(local)));
                          });
  }

  // The terminate path: every quit (command, menu, signal) passes here
  // before the event loop ends.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
    LogPrintf("ZeloPlayer ran %llu frames\n", static_cast<unsigned long long>(gFrames.load()));
    zelo::NotificationCenter::defaultCenter().post(zelo::AppController::kWillTerminateNotification);
  });
  zelo::NotificationCenter::defaultCenter().post(zelo::AppController::kWillFinishLaunchingNotification);

  // The profile library: the start-up profile reset matches the bundled
  // fixture library (its first use loads the bundled console profiles) and
  // commits it as the matched library.
  zelo::ResetDefaultProfiles(nullptr);
  zelo::CommitProfilesIfNeeded(nullptr);

  gMainLog->i("ZeloPlayer starting (effects library %.1f, platform %@)\n", ZeloEffectsVersionNumber,
              QApplication::platformName().toStdString());

  const int rc = app.exec();
  daemonLink.reset();  // the daemon announces the server idle
  zelo::SetOscServicePublishedHook({});
  SetUpdatePreferencesHook({});
  {
    zelo::card::DeckLinkDiscoveryHooks discovery = zelo::card::GetDeckLinkDiscoveryHooks();
    discovery.updatePreferences = nullptr;
    zelo::card::SetDeckLinkDiscoveryHooks(std::move(discovery));
  }
  zelo::DestroyPreferencesWindow();
  zelo::ZvPrefsUI::destroy();
  zelo::ZvPatchUI::destroyInstance();
  zelo::DScenesViewController::instance().setShowChangedHook(nullptr);
  delete scenesPanel;
  zelo::ZvRemoteControlList::destroyAll();
  controller.window().setCloseRequestHandler({});
  zelo::SetAlertMainWindow({});

  // The render thread ends on the quitting flag termination raised; then
  // what the loop served. Nothing logs from here on: the log is closed.
  renderThread.stop();
  {
    zelo::EventCatcherHooks h = app.catcher().hooks();
    h.allowEvent = nullptr;  // the timecode panel goes first
    app.catcher().setHooks(std::move(h));
  }
  // Shared-texture clients see the servers stop while the GPU device lives.
  StopSharedTextureOutputs();
  zelo::ZeloPlayerController::setInstance(nullptr);
  zelo::ShutdownZeloScreens();
  zelo::DScenesViewController::instance().observeUndoManager(nullptr);
  zelo::RemoveShowEditUndo();
  // The stand-in card's shared frames go with it.
  zelo::SetDeckLinkBackend({});
  standInCard.reset();
  playSide.tearDown();
  // The OSC endpoint's thread ends before the main queue loses its loop.
  zelo::OscPlaythreadMgr::instance().reset();
  zelo::Dmx2OscStop();
  zelo::StopStatusListener();
  zelo::StopDmxInput();
  deviceMonitor.shutdown();
  ShutdownTimecodeSyncListener();
  zelo::media::SetSynchronizedCommandHook({});
  zelo::SetSynchronizedCmdEntry({});
  SetLtcTimeSourceHooks(nullptr, nullptr);
  SetNetworkNoticeHook({});
  ShutdownTimecodeReader();
  SetStatusTextHook(nullptr);
  zelo::audio::SetAudioWarningTextHook(nullptr);
  zelo::SetStatusLine(nullptr);
  zelo::MainQueue::setDispatcher({});
  SetFullScreenModeQuery(nullptr);
  SetSaveFpsSettingHook(nullptr);
  gController = nullptr;
  prefs.userDefaults().synchronize();
  SetPrefsProvider(nullptr);
  gPrefs = nullptr;
  return rc;
}
