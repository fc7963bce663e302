/*
 * Applies the global DMX block to the whole program and opens the global surface for each frame.
 * processDMX sets the dimmer, volume and custom lights, then hands the control byte to
 * processControlChannel, a small state machine that remembers the held value and when it began.
 * Queued commands go out when that value returns to zero, while mix recalculation, the audio
 * offset and the mode flags act during the hold. beginOutput is independent of that state and
 * leaves its context in surfaceContext_ and in the pass.
 */
#include "render/scene/GlobalMaster.h"
#include "render/scene/SceneFrameHooks.h"

#include <cstring>

#include "app/AppCommandRing.h"
#include "app/AppController.h"
#include "app/RenderDebugState.h"
#include "control/Dmx2Osc.h"
#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/CustomLights.h"
#include "render/scene/RenderingPass.h"

std::atomic<uint16_t> ZeloMasterVolume{0};

float ZeloAudioOffset() {
  return zelo::GetAppMirrors().audioOffset.load();
}

namespace {
std::atomic<void (*)(bool)> gPauseHook{zelo::Dmx2OscSetPaused};
}  // namespace

// A null hook restores the default, so the stored pointer is never null and the release code calls
// it unchecked.
void ZeloSetDmx2OscPauseHook(void (*hook)(bool)) {
  gPauseHook.store(hook ? hook : zelo::Dmx2OscSetPaused);
}

namespace {

constexpr double kByteToLevel = 0.00392156862745098;  // 1 / 255
constexpr double kAudioOffsetStep = 0.02;             // seconds per parameter step
constexpr int kAudioOffsetCentre = 127;

// Commands of values held more than 3 s, then released.
int holdCommand(int value) {
  switch (value) {
    case 240:
      return zelo::kCmdRescanMedia;
    case 250:
      return zelo::kCmdQuit;
    case 251:
      return zelo::kCmdShutDownMachine;
    case 252:
      return zelo::kCmdRestartMachine;
    case 253:
      return zelo::kCmdRelaunch;
    case 254:
      return zelo::kCmdNothing56;
    default:
      return 0;
  }
}

// Commands of released values, whatever the hold; 0 for none.
int releaseCommand(int value, int parameter) {
  switch (value) {
    case 201:
      return zelo::kCmdRunScript;
    case 202:
      return zelo::kCmdPixmapFileIndex;
    case 206:
      return zelo::kCmdArtTimecodeStream;
    case 207:
      return 71;
    case 208:
      return 72;
    case 220:
      return zelo::kCmdClearKeyDebug;
    case 234:
      // The parameter is packed above the low byte: parameter 3 adds 768 to the command number.
      return zelo::kCmdBackupRoleOn + parameter * 256;
    case 235:
      return zelo::kCmdBackupRoleOff + parameter * 256;
    case 236:
      return zelo::kCmdArtNetCapture;
    case 244:
    case 245:
    case 246:
    case 247:
      return 64 + (value - 244);
    case 248:
      return zelo::kCmdWhiteSquareOff;
    case 249:
      return zelo::kCmdWhiteSquareOn;
    default:
      return 0;
  }
}

// These values act once on arrival, not on release.
bool recalculatesMixes(int value) {
  return (value >= 214 && value <= 219) || (value >= 224 && value <= 226);
}

void recalculateAllMixes() {
  for (const auto& mix : zelo::RenderAllMixes())
    if (mix) mix->recalculate();
}

}  // namespace

// Each call stores the preferences over whatever setDoubleBuffered or DMXPanicOpensDimmer set at
// run time, so it is more than a plain getter.
ZeloV4GlobalMaster* ZeloV4GlobalMaster::globalMaster() {
  static ZeloV4GlobalMaster* master = new ZeloV4GlobalMaster;  // lives for the process
  const float offset = static_cast<float>(GetFloatPref("audio_offset"));
  zelo::GetAppMirrors().audioOffset.store(offset);
  master->doubleBuffered_.store(GetIntPref("double_buffer_gs") != 0);
  master->panicOpensDimmer_.store(GetIntPref("dmx_panic_opens_dimmer") != 0);
  if (offset != 0) LogPrintf("### Restoring audio_offset value of %0.3f\n", offset);
  return master;
}

bool ZeloV4GlobalMaster::dmxFresh() {
  uint64_t received = 0;
  zelo::DmxInputUniverse(0, zelo::kDmxReadCurrentWithBase, &received, nullptr, nullptr);
  const uint64_t now = HostTimeNs();
  // A time of zero counts as nothing received, and a time ahead of now counts as stale.
  return received != 0 && now >= received && now - received <= kDmxFreshNs;
}

bool ZeloV4GlobalMaster::modeFlag(int value) const {
  switch (value) {
    case 221:
      return mode221_;
    case 222:
      return mode222_;
    case 227:
      return mode227_;
    default:
      return false;
  }
}

// Forgets a held value without releasing it, so no command is queued.
void ZeloV4GlobalMaster::resetControlState() {
  controlValue_ = controlParameter_ = 0;
  controlTime_ = 0;
  mode221_ = mode222_ = mode227_ = false;
}

void ZeloV4GlobalMaster::processDMX(const uint8_t* b, uint64_t timeNs) {
  if (!b) return;
  // Freshness is looked up only when one of the three conditions below holds; otherwise the level
  // follows byte 0 even when the input is old.
  bool fresh = true;
  if (panicOpensDimmer_.load() || zelo::KeyDebugValue() != 0 || zelo::ZeloKeyboardTestModes().any())
    fresh = dmxFresh();
  // A dark desk cannot black the outputs once its DMX has stopped.
  float level = forceDimmer_.load() ? 1.0f : static_cast<float>(b[0] * kByteToLevel);
  if (!fresh) level = 1.0f;
  ZeloGlobalMasterLevel = level;
  ZeloMasterVolume.store(b[4]);
  UpdateCustomLights(b + 5);
  // Stored before the control byte is processed, so a release command carries the parameter of the
  // block that releases it.
  controlParameter_ = b[2];
  processControlChannel(b[1], timeNs);
  if (const auto& control = GetSceneFrameHooks().globalControlValue) control(b[1]);
}

void ZeloV4GlobalMaster::processControlChannel(int v, uint64_t t) {
  if (v != controlValue_) {
    if (v == 0) {
      const int held = controlValue_;
      // A shorter hold of 240 or 250 to 254 queues nothing, because releaseCommand has no entry
      // for them. The two tables share no value, so one release queues at most one command.
      if (t - controlTime_ > kControlHoldNs) {
        if (const int cmd = holdCommand(held)) zelo::QueueAppCommand(cmd);
      }
      if (held == 204 || held == 205) {
        gPauseHook.load()(held == 204);
      } else if (const int cmd = releaseCommand(held, controlParameter_)) {
        zelo::QueueAppCommand(cmd);
      }
      controlValue_ = 0;
      mode221_ = mode222_ = mode227_ = false;
      controlTime_ = t;
    } else {
      // Going from one non-zero value to another drops the first without its command and restarts
      // the hold time: 250, then 251, then 0 can only issue the command of 251.
      controlValue_ = v;
      controlTime_ = t;
      if (recalculatesMixes(v)) recalculateAllMixes();
    }
  }
  // Runs on every call while 241 is held, so the parameter can be adjusted live: 177 gives (177 -
  // 127) x 0.02 = 1.0 s. The preference is written only when the offset differs from the stored
  // one.
  if (controlValue_ == 241) {
    const float offset = static_cast<float>((controlParameter_ - kAudioOffsetCentre) * kAudioOffsetStep);
    auto& stored = zelo::GetAppMirrors().audioOffset;
    if (offset != stored.load()) {
      stored.store(offset);
      SetPrefString("audio_offset", StringWithFormat("%0.3f", offset));
    }
  }
  mode221_ = controlValue_ == 221;
  mode222_ = controlValue_ == 222;
  mode227_ = controlValue_ == 227;
}

void ZeloV4GlobalMaster::beginOutput(ZeloRenderingPass* pass) {
  const zelo::MixRect world = zelo::RenderWorldRect();
  // Double buffering alternates between surfaces 0 and 1; without it surface 0 is used every
  // frame.
  currentSurface_ = doubleBuffered_.load() ? !currentSurface_ : 0;
  const uint64_t generation = zelo::RenderGlobalSurfaceGeneration();
  if (generation != worldChanges_) {
    if (auto globalMix = zelo::RenderMixAtIndex(0)) globalMix->recalculate();
    worldChanges_ = generation;
  }
  size_[0] = world.width;
  size_[1] = world.height;
  ZeloMTLImage* image = &surfaces_[currentSurface_];
  // An empty label marks a surface that has not been configured yet, so useDeepColor is read at
  // that point and not every frame.
  if (image->label.empty()) {
    image->kind = 3;
    image->hasDepth = true;
    image->deepColour = GetIntPref("useDeepColor") > 0;
    ZeloMTLImage::setLabel(image, "GlobalSurface");
  }
  const zelo::ClearColour& clear = zelo::ZeloClearColour();
  image->clearColour[0] = clear.r.load();
  image->clearColour[1] = clear.g.load();
  image->clearColour[2] = clear.b.load();
  image->clearColour[3] = 0;
  const int w = static_cast<int>(size_[0]), h = static_cast<int>(size_[1]);
  if (w <= 0 || h <= 0) {
    LogPrintf("### ZeloV4GlobalMaster: the world is %d x %d, no global surface this frame\n", w, h);
    // Cleared so that globalSurfaceContext does not hand out the context of an earlier frame.
    surfaceContext_ = nullptr;
    return;
  }
  // When setupWithSize returns true, the image's context is deleted before mglSetImageContext is
  // asked for one.
  if (ZeloMTLImage::setupWithSize(image, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0))
    mglDeleteContext(image);
  mglContext* cx = mglSetImageContext(image);
  surfaceContext_ = cx;
  if (pass) {
    pass->globalContext = cx;
    pass->ownProgress.context = cx;
    pass->globalTexture = image->texture;
  }
  if (!cx) return;
  // Halving rounds down and the other side takes the remainder, so an odd width keeps its full
  // extent: 1921 spans -960 to 961.
  const int hw = w >> 1, hh = h >> 1;
  mglOrtho(cx, static_cast<float>(-hw), static_cast<float>(w - hw), static_cast<float>(h - hh),
           static_cast<float>(-hh), 0, 1);
  // The context was just opened, so no matrix is selected and a plain get
  // would copy nothing: select the projection first, so the backgrounds
  // draw with this frame's surface projection.
  mglMatrixMode(kMglProjection, cx);
  mglGetMatrix(kMglProjection, ZeloGlobalProjectionMatrix(), cx);
  if (verbose_)
    LogPrintf("ZeloV4GlobalMaster - beginOutput (Metal) %p: %p, %d x %d\n", static_cast<void*>(cx),
              static_cast<void*>(image), w, h);
}
