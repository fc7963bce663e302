#pragma once
// What the document-side controller's lifecycle needs of the layers around
// it: the timecode input, the scene list, the displays, the application
// object, the sync listener and the device settings. Everything here is
// registered at start-up; an unset call does nothing (or answers nothing).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/SettingsActions.h"
#include "core/Value.h"
#include "inputs/timecode/TCVal.h"

class DmxLocationList;

namespace zelo {

// StartupFlags: the steps of the launch, each done once.
enum StartupFlag : uint32_t {
  kStartupWillFinishLaunching = 0x1,
  kStartupWakingStarted = 0x2,
  kStartupWakingDone = 0x4,
  kStartupDocumentInitCalled = 0x8,
  kStartupShowLoaded = 0x10,
  kStartupLaunchFinished = 0x20,
};

// gWantsToQuit bits (the word lives with the alerts).
enum QuitBit : int {
  kQuitRelaunch = 0x1,    // at termination "FastRelaunch" is stored
  kQuitNoSave = 0x2,      // the show must not be saved again
  kQuitWanted = 0x4,      // quit
  kQuitSwitchShow = 0x8,  // relaunch into another show file
};

// Show menu action tags.
enum ShowActionTag : int64_t {
  kActionSave = 7,
  kActionSaveAs = 8,
  kActionOpen = 9,
  kActionNewShow = 10,
  kActionSceneMenu1 = 145,
  kActionSceneMenu2 = 147,
  kActionAddScene = 148,
  kActionDeleteScenes = 149,
};

// Console notification types the periodic update executes.
enum ConsoleEventType : int64_t {
  kEventDeleteFixture = 1,
  kEventReconfigure = 2,
  kEventReloadProfile = 3,
  kEventShowControl = 4,  // acts at once, never queued
  kEventGoToTime = 7,
  kEventNothing = 8,
  kEventSceneTriggered = 12,
  kEventSunsetChanged = 18,
};

// A number of a location or fixture entry: shows store them as numbers or as
// decimal text ("Universe": "0"); anything else counts as 0.
inline int64_t LocationNumber(const Value& v) {
  if (v.isNumber()) return v.intValue();
  const std::string* s = v.asString();
  if (!s || s->empty()) return 0;
  int64_t n = 0;
  size_t i = (*s)[0] == '-' ? 1 : 0;
  if (i == s->size()) return 0;
  for (; i < s->size(); ++i) {
    if ((*s)[i] < '0' || (*s)[i] > '9') return 0;
    if (n < (int64_t{1} << 40)) n = n * 10 + ((*s)[i] - '0');
  }
  return (*s)[0] == '-' ? -n : n;
}

inline constexpr const char* kConsoleNotification = "TolvaneConsoleFixtureControllerNotification";
inline constexpr int kProfilesVersionUnreadable = 4201;
inline constexpr int kProfilesVersionFirstNewer = 4034;

struct LifecycleHooks {
  // ---- Timecode input ----
  std::function<bool()> timecodeEngaged;
  std::function<int()> timeCodeSource;
  std::function<void(const TCVal& time, bool override, int kind)> goToTime;
  std::function<void(const TCVal& from, const TCVal& to)> allowChasing;
  std::function<TCVal()> safeReadPlayHeadTime;
  // ---- Play side ----
  std::function<bool()> cleanupFixtures;
  // ---- Pixel mapper: its status-line text ----
  std::function<std::string()> pixelMapStatusText;
  // ---- Scene list ----
  std::function<void(const Value& scenes)> setScenes;
  // The scene list's scenes as the show stores them ("ScenesMain"), taken
  // into the show data whenever it is saved (unset: the show data's own).
  std::function<Value()> sceneShowData;
  std::function<TCVal()> sceneMinTCVal;  // unset: invalid
  std::function<TCVal()> sceneMaxTCVal;
  // True when it mended a scene's cue data (the working copy then keeps it).
  std::function<bool()> repairSceneData;
  std::function<void()> updateSceneDisplay;
  std::function<void()> sunsetChanged;
  std::function<void()> addScene;
  std::function<void()> deleteScenes;
  std::function<void()> forceReloadAndRedraw;
  std::function<void(int64_t tag)> sceneMenuAction;
  std::function<void(const Value& event)> handleSceneTriggered;
  // ---- Displays ----
  std::function<void(int64_t updateCount)> updatePreviewProgramDisplays;
  std::function<void()> oscPeriodicUpdate;
  std::function<void()> updateInfoBar;
  std::function<void()> markWindowNeedsDisplay;
  std::function<bool()> uiThrottled;
  // ---- Application object ----
  std::function<bool()> hasModalWindow;
  std::function<bool()> isEventTracking;
  std::function<bool()> shiftCommandHeld;
  std::function<void()> addDebugMenuIfNeeded;
  // Installs the File menu in the main window's menu bar (once, when waking).
  std::function<void()> installFileMenu;
  // Brings the main window to the front and makes it key.
  std::function<void()> showMainWindow;
  // The relaunch flag of the window side (its terminate path then starts
  // the relauncher), and the normal terminate path.
  std::function<void()> setRelaunchWanted;
  std::function<void()> terminate;
  std::function<void(int status)> exitProcess;  // unset: std::exit
  // Places the conversion notice beside the document icon.
  std::function<void(const std::string& text)> showConversionNotice;
  // Runs a closure on the main thread after a delay.
  std::function<void(int milliseconds, std::function<void()> job)> runLater;
  // The running program (the "lastLaunchPath" of newer software).
  std::function<std::string()> bundlePath;
  // The server model's compatibility of two DMX profile types (0: none).
  std::function<int(int type1, int type2)> profileIsCompatible;
  // ---- Sync and discovery ----
  std::function<void()> startTimecodeSyncListener;
  std::function<uint32_t(const std::string& interfaceName)> interfaceAddress;
  std::function<void(uint32_t address)> restartCitpBeacon;
  // ---- Devices ----
  std::function<void(char group)> setPlayerSyncGroup;
  std::function<void(const std::string& uid)> selectAudioOutput;
  std::function<std::string()> defaultAudioOutputUID;
  std::function<Value()> decklinkOutputInterfaces;
  std::function<double()> audioOffset;
  // ---- Settings actions ----
  // The "Layer Volume" value editor of the preview (true) or program
  // fixture's control panel: display formula and slider home value.
  std::function<void(bool preview, int formula, int home)> setLayerVolumeEditor;
  // The audio output devices: dictionaries with "deviceName", "deviceUID".
  std::function<Value()> audioOutputDevices;
  // True when the machine's interfaces changed (they are rescanned then).
  std::function<bool()> checkForInterfaceChanges;
  // Refills the network pop-up: "Local" on top, then "<name>: <address>",
  // the named interface selected.
  std::function<void(SettingsControl& popUp, const std::string& select)> loadNetworkPopUp;
  // The clip player rebuilds its mixes and outputs (the window scale).
  std::function<void()> delayedUpdateConfiguration;
};

// The machine settings kept in the user defaults (output, sync, audio).
struct MachineSettings {
  std::string syncGroup = "A";
  std::string syncInterface = "Local";
  int64_t playerFrameDiv = 1;
  double playerWindowScale = 100.0;
  uint32_t syncDelay = 0;
  bool volumeDoubled = false;
  int32_t endOfClipWarnTime = 0;
  int32_t ndiOutputEnable = 0;
  int32_t ndiOutputFormat = 0;
  int64_t ndiOutputWidth = 1920;
  int64_t ndiOutputHeight = 1080;
  double playerNdiOutputRate = 0;
  std::string audioOutputDeviceName = "OS Default";
  std::string audioOutputDeviceUID;
  std::string blackmagicOutputDeviceName = "None";
  std::string blackmagicOutputDeviceUID;
  std::string blackmagicFormatName = "1080p30";
  std::string blackmagicMode = "Hp30";
  Value blackmagicDevices{Array{}};
  Value blackmagicModes{Array{}};
  std::array<float, 3> clearColor{0, 0, 0};
  std::string clearColorText = "0.0, 0.0, 0.0";  // as the preferences field shows it
  double takeTraceTime = 0;
};

}  // namespace zelo
