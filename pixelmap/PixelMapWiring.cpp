/*
 * Connects the pixel mapper to the rest of the program by handing callbacks to the application,
 * the DMX receiver, the scene's frame hooks and the notification centre. After that, control comes
 * in through those callbacks: each frame refreshes the rate estimate and then runs the mappers,
 * while loading takes the render lock and swaps the map.
 */
#include "pixelmap/PixelMapWiring.h"

#include <mutex>

#include "app/AppController.h"
#include "app/RenderGate.h"
#include "control/DmxInputReceiver.h"
#include "control/NetworkInterfaceManager.h"
#include "control/StatusInfoHooks.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/MediaStore.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/PixelMapUniverse.h"
#include "pixelmap/WhitePoints.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "platform/NotificationCenter.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneFrameHooks.h"

namespace zelo {
namespace {

constexpr int kFirstHighlightOpcode = 234;
constexpr int kLastHighlightOpcode = 236;
constexpr double kNsPerSecond = 1e9;

// The runs per second the frame rate and the minimum update interval give,
// forwarded when it changes (render thread).
void TrackUpdateRate(ZeloRenderingPass* pass) {
  // Function statics without a lock, so this may be called from one thread only.
  static uint64_t lastFrame = 0;
  static int lastRate = 0;
  const uint64_t t = pass && pass->frameDisplayTime ? pass->frameDisplayTime : 0;
  if (t == 0) return;
  if (lastFrame != 0 && t > lastFrame) {
    const double fps = kNsPerSecond / double(t - lastFrame);
    const double maxRuns = kNsPerSecond / double(std::max<uint64_t>(PM().minUpdateIntervalNs, 1));
    // Rounds to the nearest whole run. Frames 16,666,667 ns apart give about 60 fps, but a minimum
    // interval of 25,000,000 ns caps the runs at 40, so 40 is forwarded.
    const int rate = static_cast<int>(std::min(fps, maxRuns) + 0.5);
    if (rate > 0 && rate != lastRate) {
      lastRate = rate;
      SetPixelMapUpdateRate(rate, static_cast<float>(fps));
    }
  }
  // Stored even when time went backwards, so the next interval is measured from the new clock
  // position.
  lastFrame = t;
}

}  // namespace

void LoadSelectedPixelMap() {
  // The load itself runs the one-time set-up, then does nothing while
  // "pixmap_enable" is 0.
  const std::optional<std::string> path = PixelMapFilePath(GetIntPref("pixmap_file_index"));
  // Held across both the load and finalise, so no other holder of the lock meets a map whose copy
  // universes are not linked yet.
  std::lock_guard lock(RenderLock());
  if (path) {
    ZeloPixelMapper::initWithFileAtPath(&*path);
  } else {
    ZeloPixelMapper::initWithFileAtPath(nullptr);
  }
  ZeloPixelMapper::finalise();
}

void InstallPixelMapper(AppHooks& hooks) {
  hooks.setAmberWhitePoint = [](const std::string& text) { SetAmberWhitePoint(&text); };
  hooks.setRgbw2WhiteTuning = [](const std::string& text) { SetRgbw2WhiteTuning(&text); };
  hooks.setLimeWhitePoint = [](const std::string& text) { SetLimeWhitePoint(&text); };
  hooks.loadPixelMap = LoadSelectedPixelMap;
  SetArtPollReplyHook(ProcessArtPollReply);
  AddStatusInfoHandler(kFirstHighlightOpcode, kLastHighlightOpcode,
                       [](const uint8_t* message, size_t length, uint32_t) {
                         ZeloPixelMapper::highlightMessage(message, length);
                       });
  // Changes two members of the current hooks and writes the set back, which keeps hooks installed
  // earlier.
  SceneFrameHooks frame = GetSceneFrameHooks();
  frame.runPixelMappers = [](ZeloRenderingPass* pass) {
    static std::once_flag first;
    std::call_once(first, [] { LogPrintf("pixmap frame cycle: first frame\n"); });
    TrackUpdateRate(pass);
    RunPixelMappers(pass);
  };
  frame.globalControlValue = SetPixelMapMasterControl;
  SetSceneFrameHooks(std::move(frame));
  NotificationCenter::defaultCenter().addObserver(
      kPortsHaveChangedNotification, [](const Notification&) { PixelMapCheckNetworkChanges(); },
      Delivery::MainThread);
}

}  // namespace zelo
