/*
 * Keeps the process-wide side of the players: one engine record, one table of optional service
 * callbacks and the decoder library. The first RegisterPlayerHandle runs the set-up exactly once,
 * and each handle then joins a list headed in the engine. TickMediaEngine walks that list and
 * turns the state of live sources into the handles' counters and flags, while
 * UpdatePlayerFrameTime stores the time that the position code reads. Audio services and a decoder
 * path take part in the set-up only if they were given before the first registration.
 */
#include "media/PlayerEngine.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "control/NetworkTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringPaths.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "media/MrClicky.h"
#include "media/PlayerMovie.h"
#include "media/PlayerSync.h"

namespace zelo::media {

namespace {

constexpr int kVideoInputCount = 8;
constexpr uint64_t kMiB = 1024 * 1024;
// Used twice: as the starting values when no preference is stored, and one by one in place of a
// preference entry that is out of range.
constexpr int kDefaultJumpPoints[5] = {5, 10, 15, 20, 30};
// The same three values stand as separate strings, and in the log text, in SetPlaybackEaseValues;
// change them together.
constexpr const char* kDefaultEaseValues = "0.5,10,1";

PlayerServices gServices;
std::unique_ptr<decoders::DecoderLibrary> gLibrary;
bool gSessionProbe = false;
std::string gDecoderPath;
std::once_flag gSetUpOnce;

}  // namespace

void LoadDecoderLibrary() {
  gLibrary = gDecoderPath.empty() ? decoders::DecoderLibrary::openBesideProgram()
                                  : decoders::DecoderLibrary::open(gDecoderPath);
  constexpr uint32_t kJpeg = 0x6A706567;  // "jpeg"
  gSessionProbe = gLibrary && gLibrary->canDecode(kJpeg, 720, 480);
  bool available = false;
  // The result is only compared with null to choose the word in the log line; it is not kept for
  // the players.
  if (gLibrary && gLibrary->hasService()) available = gLibrary->createDecompressionService() != nullptr;
  LogPrintf("### VideoToolbox decompression %s available\n", available ? "is" : "not");
}

// Null until LoadDecoderLibrary has run, and also when no library could be opened. The pointer
// stays owned here, and loading again replaces the library behind it.
const decoders::DecoderLibrary* PlayerDecoderLibrary() {
  return gLibrary.get();
}

namespace {

void globalSetUp() {
  PlayerEngine& e = Engine();
  LogLine("Setting up QuickTime...");
  if (gServices.ensureAudioOutput) gServices.ensureAudioOutput();
  e.libraryConfiguration.store(1);
  e.blackFrame = PixelBuffer::create(PixelFormat::BGRA32, 128, 128);
  LoadDecoderLibrary();
  e.setUpMark.store(1);
  // From now on received timecode records count as live for the freshness
  // window; before, nothing reads them.
  SetTimecodeReceiveEnabled(true);
  e.stillBufferSize = StillBufferSizeForPref(GetIntPref("still_image_buffer_size"));
  LogPrintf("  still image buffer: %0.2f MB\n", double(e.stillBufferSize) / 1e6);
  StartPlayerFileThread();
  // These must be in place before LoadPlayerPrefs below, which compares the preference with them
  // and writes them out when no preference string exists.
  for (int i = 0; i < 5; ++i) e.jumpPoints[i].store(kDefaultJumpPoints[i]);
  // The sync socket's player-sync and network-time datagrams have been
  // dropped until now.
  InstallPlayerSyncReceivers();
  LoadPlayerPrefs();
}

}  // namespace

PlayerEngine& Engine() {
  static PlayerEngine engine;
  return engine;
}

// Replaces the whole table, so a call made after one of the partial setters below drops the
// callbacks that setter installed.
void SetPlayerServices(PlayerServices services) {
  gServices = std::move(services);
}
// Overwrites just these four entries. An empty member clears its entry, and the callers in this
// code test an entry before using it.
void SetPlayerLayerServices(PlayerLayerServices layer) {
  gServices.requestFile = std::move(layer.requestFile);
  gServices.setModeFadeLevel = std::move(layer.setModeFadeLevel);
  gServices.modeFadeLevel = std::move(layer.modeFadeLevel);
  gServices.transitionSeconds = std::move(layer.transitionSeconds);
}
void SetPlayerVideoInputServices(PlayerVideoInputServices inputs) {
  gServices.videoInputsEnabled = std::move(inputs.videoInputsEnabled);
  gServices.checkVideoInputState = std::move(inputs.checkVideoInputState);
  gServices.prepareVideoInputForQuit = std::move(inputs.prepareVideoInputForQuit);
  gServices.videoInputTick = std::move(inputs.videoInputTick);
  gServices.videoInputFrame = std::move(inputs.videoInputFrame);
}
// Takes the same struct as SetPlayerNdiServices but reads other members of it, so the two can be
// installed separately without clearing each other.
void SetPlayerSyphonServices(PlayerLiveSourceServices live) {
  gServices.syphonSlotTick = std::move(live.syphonSlotTick);
  gServices.syphonFrame = std::move(live.syphonFrame);
}
void SetPlayerNdiServices(PlayerLiveSourceServices live) {
  gServices.ndiSlotValid = std::move(live.ndiSlotValid);
  gServices.ndiFrame = std::move(live.ndiFrame);
}
void SetPlayerAudioServices(PlayerAudioServices audio) {
  gServices.ensureAudioOutput = std::move(audio.ensureAudioOutput);
  gServices.playFile = std::move(audio.playFile);
  gServices.stopPlayback = std::move(audio.stopPlayback);
  gServices.updateControls = std::move(audio.updateControls);
  gServices.playbackOwner = std::move(audio.playbackOwner);
  gServices.playbackFailed = std::move(audio.playbackFailed);
  gServices.setMasterVolume = std::move(audio.setMasterVolume);
  gServices.masterVolume = std::move(audio.masterVolume);
  gServices.setShowSoundInfo = std::move(audio.setShowSoundInfo);
  gServices.selectAudioOutput = std::move(audio.selectAudioOutput);
  gServices.prepareAudioForQuit = std::move(audio.prepareAudioForQuit);
  gServices.killAudioZombies = std::move(audio.killAudioZombies);
}
// A reference to the live table, not a snapshot: later setter calls show through it.
const PlayerServices& GetPlayerServices() {
  return gServices;
}

// Read only when LoadDecoderLibrary runs; an empty path selects the library beside the program.
void SetDecoderLibraryPath(const std::string& path) {
  gDecoderPath = path;
}

// Limits the preference to 36..140 and adds one, giving 37 to 141 MiB. A preference of 0 becomes
// 36 and then 37 MiB, 38,797,312 bytes, which the set-up logs as 38.80 MB because it divides by
// 1e6.
uint64_t StillBufferSizeForPref(int v) {
  if (v < 37) v = 36;
  if (v > 140) v = 140;
  return uint64_t(v + 1) * kMiB;
}

int64_t PlayerDisplayTime() {
  return static_cast<int64_t>(CurrentFrameTimeNs() + FramePeriodNs());
}

void RegisterPlayerHandle(PlayerHandle* h) {
  if (!h) return;
  // A second thread registering meanwhile waits here until the set-up is done. The set-up itself
  // must not register a handle, as it would re-enter the same once-flag.
  std::call_once(gSetUpOnce, globalSetUp);
  PlayerEngine& e = Engine();
  h->number = e.handleCount.fetch_add(1) + 1;
  h->fileRequest.store(0);
  h->audioFadeLevel.store(0);
  h->open.store(0);
  // The link is filled before the handle becomes the head, so a walk that starts at the new head
  // finds the older handles behind it. The list runs from newest to oldest.
  h->next = e.handles.load();
  e.handles.store(h);
}

void LoadPlayerPrefs() {
  PlayerEngine& e = Engine();
  e.tc30Is2997.store(GetIntPref("tc_30_is_2997"));
  e.networkTimecodeSource.store(GetIntPref("network_timecode_source"));
  e.arttimecodeRateComp.store(GetIntPref("arttimecode_rate_comp"));
  e.showVideoInfo.store(GetIntPref("show_video_info"));
  e.showSoundInfo.store(GetIntPref("show_sound_info"));
  e.showTcInfo.store(GetIntPref("show_TC_info"));
  // Inverted on purpose of the switch: catch-up is on exactly when new_qt_player is 0.
  e.catchUp.store(GetIntPref("new_qt_player") == 0 ? 1 : 0);
  if (gServices.setShowSoundInfo) gServices.setShowSoundInfo(static_cast<uint8_t>(e.showSoundInfo.load()));

  const Value pref = GetPrefObject("play_out_points");
  bool store = !pref.isString();
  if (pref.isString()) {
    int v[5] = {};
    const int n =
        std::sscanf(pref.stringValue().c_str(), "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
    // An entry that differs from the current point is taken if it is 1..299, else the default for
    // its place is used. From the defaults, "5,10,400,20,30" puts 15 back in third place and
    // rewrites the preference as "5,10,15,20,30". Entries that sscanf did not reach keep their
    // current points; for an empty string it answers a negative count and the loop does not run.
    for (int i = 0; i < n && i < 5; ++i) {
      if (v[i] == e.jumpPoints[i].load()) continue;
      e.jumpPoints[i].store(v[i] >= 1 && v[i] <= 299 ? v[i] : kDefaultJumpPoints[i]);
      store = true;
    }
  }
  if (store) {
    char text[80];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", e.jumpPoints[0].load(), e.jumpPoints[1].load(),
                  e.jumpPoints[2].load(), e.jumpPoints[3].load(), e.jumpPoints[4].load());
    SetPrefString("play_out_points", text);
    LogPrintf("  jump points %s\n", text);
  }
  if (e.showVideoInfo.load()) LogLine("  show_video_info enabled");
  if (e.showSoundInfo.load()) LogLine("  show_sound_info enabled");
}

// Expects exponent, percentage and minimum speed, separated by commas. Empty text leaves the
// current values alone. A wrong number of parts resets the stored preference too, while a value
// out of range is replaced only in the engine.
void SetPlaybackEaseValues(const std::string& text) {
  if (text.empty()) return;
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (parts.size() != 3) {
    LogPrintf("ease_values elements != 3: (%i). Force to 0.5,10,1.\n", static_cast<int>(parts.size()));
    SetPrefString("playback_ease_vals", kDefaultEaseValues);
    parts = {"0.5", "10", "1"};
  }
  double exponent = std::atof(parts[0].c_str());
  double percentage = std::atof(parts[1].c_str());
  double floor = std::atof(parts[2].c_str());
  // atof gives 0 for text that is not a number, which lies below all three ranges, so such a part
  // gets the fallback as well. With "0.5,10," the empty third part makes the minimum speed 1. The
  // fallbacks for the first two differ from the defaults used for a wrong part count.
  if (exponent < 0.1 || exponent > 2) {
    exponent = 0.25;
    LogLine("playback ease exponent set to: 0.25");
  }
  if (percentage < 1 || percentage > 25) {
    percentage = 5;
    LogLine("playback ease percentage set to: 5");
  }
  if (floor < 0.5 || floor > 100) {
    floor = 1;
    LogLine("playback ease minimum speed set to: 1");
  }
  PlayerEngine& e = Engine();
  e.easeExponent.store(exponent);
  e.easePercentage.store(percentage);
  e.easeSpeedFloor.store(floor);
  LogPrintf("-i [QTplyr] ease values set to: %0.2f, %0.2f, %0.2f\n", exponent, percentage, floor);
}

void SelectAudioOutput(const std::string& name) {
  if (gServices.selectAudioOutput) gServices.selectAudioOutput(name);
}

// Polls the handle's live source once per engine tick. A live player with a shared-texture slot is
// handled first and returns; otherwise a video input is polled if one is set.
void LiveSourceTick(PlayerHandle* h) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  PlayerEngine& e = Engine();
  const uint64_t displayTime = CurrentFrameTimeNs();
  if (p->state.load() == kStateLive && p->syphonSlot >= 0 && gServices.syphonSlotTick) {
    const auto slot = gServices.syphonSlotTick(p->syphonSlot);
    const bool source = slot.exists && slot.hasServer;
    // noSource remembers the previous tick, so the error is recorded once when the server goes
    // away, not on each tick without it. awaitingFrame then stays set until a new frame with a
    // texture arrives.
    if (!source && p->noSource == 0) {
      p->errorKind.store(kErrorUnplayable);
      p->stateBeforeError.store(p->state.load());
      h->awaitingFrame.store(1);
    }
    if (source && slot.newFrame && slot.hasTexture) {
      h->produced.fetch_add(1);
      h->newFrame.store(1);
      h->frameState.store(2);
      h->lastFrameTime.store(displayTime);
      h->awaitingFrame.store(0);
    }
    p->noSource = source ? 0 : 1;
    return;
  }
  if (p->liveInput < 0 || !gServices.videoInputTick) return;
  const auto in = gServices.videoInputTick(p->liveInput, e.videoInputTick.load());
  if (in.hasSignal) {
    // decodedFrames holds the input's last seen counter here. An unchanged counter means no new
    // picture; a step from 41 to 45 still counts as one produced frame.
    if (in.frameCounter != p->decodedFrames.load()) {
      p->statusFlags.fetch_and(~kStatusError);
      h->lastFrameTime.store(displayTime);
      p->decodedFrames.store(in.frameCounter);
      h->produced.fetch_add(1);
      h->newFrame.store(1);
      h->frameState.store(2);
    }
    h->awaitingFrame.store(0);
  } else if (p->state.load() == kStateLive || p->state.load() == kStateWalkingAtoms) {
    // Without a signal this repeats on each tick: produced grows and newFrame is set although no
    // picture came. The state before the error is recorded as live even if the player is still in
    // kStateWalkingAtoms.
    p->errorKind.store(kErrorNotPlayable);
    p->stateBeforeError.store(kStateLive);
    p->statusFlags.fetch_or(kStatusError);
    h->awaitingFrame.store(1);
    h->lastFrameTime.store(displayTime);
    h->newFrame.store(1);
    h->frameState.store(2);
    h->produced.fetch_add(1);
  }
}

void TickMediaEngine() {
  PlayerEngine& e = Engine();
  if (gServices.setMasterVolume && gServices.masterVolume)
    gServices.setMasterVolume(gServices.masterVolume());
  if (gServices.videoInputsEnabled && gServices.videoInputsEnabled()) {
    // Advanced once, before the handles are walked, so every handle polled in this round passes
    // the same tick number to the input service.
    e.videoInputTick.fetch_add(1);
    if (gServices.checkVideoInputState)
      for (int i = 0; i < kVideoInputCount; ++i) gServices.checkVideoInputState(i);
  }
  RefreshTimecodeSourceStates();
  if (gServices.killAudioZombies) gServices.killAudioZombies();
  for (PlayerHandle* h = e.handles.load(); h; h = h->next) LiveSourceTick(h);
  ZeloTimeFromLocal(static_cast<int64_t>(FrameMidTimeNs()));
  // The local shared_ptr keeps the click track alive for this block, even if it is replaced
  // elsewhere meanwhile.
  if (std::shared_ptr<MrClicky> click = ClickTrack()) {
    // The sync source's clock offset (0 until a sync source is followed).
    if (click->clickMode() == kClickModeSecond) click->setZeloTimeOffset(SyncSourceOffset());
    if (click->clickMode() == kClickModeFrame) click->setClickTime(CurrentFrameTimeNs());
  }
}

// Stores the frame time that a resume command uses as its last update time. The clock scale is
// multiplied by 1e-6, so 1,000,000 becomes 1.0; 0 stands for a clock that is not synced.
double UpdatePlayerFrameTime() {
  PlayerEngine& e = Engine();
  e.playerFrameTime.store(static_cast<int64_t>(FrameMidTimeNs()));
  const double scale = ZeloTimeIsSynced() ? ZeloTimeScale() * 1e-6 : 0.0;
  e.networkClockScale.store(scale);
  return scale;
}

// Goes through all eight input numbers without asking whether video inputs are enabled.
void ShutdownMediaEngine() {
  if (gServices.prepareVideoInputForQuit)
    for (int i = 0; i < kVideoInputCount; ++i) gServices.prepareVideoInputForQuit(i);
  ZeloTimeSaveScale();
  if (gServices.prepareAudioForQuit) gServices.prepareAudioForQuit();
}

}  // namespace zelo::media
