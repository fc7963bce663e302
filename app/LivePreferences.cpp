// The live dispatcher: a preference changed while the application runs takes
// effect at once, through the mirror that hot code reads or the component
// that owns the setting.
#include <cstring>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/MainThread.h"
#include "app/MediaKeyStore.h"
#include "app/OscHeartbeat.h"
#include "app/PrefStore.h"
#include "app/RenderGate.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/VTaskManager.h"
#include "platform/NotificationCenter.h"

namespace zelo {
namespace {

// A change to one of these reloads the player preferences as a whole; the hook is not told which
// key changed.
constexpr const char* kPlayerPrefKeys[] = {
    "discrete_audio", "show_sound_info", "show_video_info",         "play_out_points",
    "tc_30_is_2997",  "new_qt_player",   "network_timecode_source", "arttimecode_rate_comp"};
constexpr const char* kMediaKeyPlaceholder = "____";

// Calls a hook if it is set and otherwise does nothing. The arguments are evaluated either way, so
// a preference read in the call happens even without a hook.
template <typename F, typename... A>
void Call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

}  // namespace

void AppController::setLivePreference(const std::string& key, const std::string& text) {
  // Rows run on the main thread only. A call from another thread queues itself and returns before
  // the change has taken effect; key and text are captured by value because the caller's strings
  // may be gone by then. The controller must still exist when the queued call runs.
  if (!IsMainThread()) {
    PostToMainThread([this, key, text] { setLivePreference(key, text); });
    return;
  }
  NotePrefsChanged();
  applyLiveRow(key, text);
}

// The rows in their order; the first that matches acts. False for a key in
// no row (it only counted as a change).
bool AppController::applyLiveRow(const std::string& key, const std::string& text) {
  AppMirrors& m = GetAppMirrors();
  // The text is read once in each form a row may want. b and lowByte differ for values whose low
  // eight bits are zero: 256 gives b true and lowByte false, 257 gives true for both.
  const int v = TextIntValue(text);
  const bool b = v != 0;
  const float f = static_cast<float>(TextDoubleValue(text));
  const bool lowByte = (v & 0xFF) != 0;

  if (key == "sync_flywheel") {
    m.syncFlywheel.store(v);
  } else if (key == "cam_sync") {
    m.cameraSyncSource.store(v);
    // Only a source above zero counts as configured; 0 and negative values switch it off.
    SetCameraSyncConfigured(v > 0);
  } else if (key == "audio_multi_channel") {
    Call(hooks_.setAudioOutputChannelCount, v);
  } else if (key == "death_to_the_white_square") {
    Call(hooks_.setDeathToTheWhite, v);
  } else if (key == "frame_div") {
    setFrameDivision();
  } else if (key == "auto_format_disable") {
    Call(hooks_.setAutoFormatDisable, b);
  } else if (key == "auto_reset_cameras") {
    Call(hooks_.setAutoResetCameras, b);
  } else if (key == "mix_hud_lineweight") {
    m.mixHudLineWeight.store(v);
    // The new weight is stored first, so a recalculation that reads the mirror finds it.
    Call(hooks_.recalculateMixes);
  } else if (key == "right_sync_off") {
    setRHScreenSync(b);
  } else if (key == "position_scale") {
    setPositionScaling();
  } else if (key == "sadi_delay") {
    m.sadiDelay.store(f);
  } else if (key == "audioOutputUID") {
    Call(hooks_.selectAudioOutput, text);
    const std::string name = hooks_.audioDeviceNameForUID ? hooks_.audioDeviceNameForUID(text, true) : "";
    // The name is saved beside the identifier only if the lookup finds a real one; an empty result
    // or "None" leaves the last known name in place.
    if (!name.empty() && name != "None") SetPrefString("audioOutputName", name);
  } else if (key == "showDiagnostics") {
    prefs_.setCachedUserPrefs(v, GetUserPrefById(2));
  } else if (key == "pixmap_enable") {
    // The old value has to be read before the store. The map is loaded only on the step from off
    // to on: 0 to 1 loads it, 1 to 2 does not.
    const bool wasOff = m.pixmapEnable.load() == 0;
    m.pixmapEnable.store(v);
    if (wasOff && v != 0) Call(hooks_.loadPixelMap);
  } else if (key == "pixmap_artPoll_disable") {
    m.pixmapArtPollDisable.store(b);
  } else if (key == "pixmap_constant_update") {
    m.pixmapConstantUpdate.store(v);
  } else if (std::find(std::begin(kPlayerPrefKeys), std::end(kPlayerPrefKeys), key) !=
             std::end(kPlayerPrefKeys)) {
    Call(hooks_.loadPlayerPrefs);
  } else if (key == "syphon_inputs") {
    // The list is taken from the stored preference and not from text, so the preference must be
    // written before this row runs. The same holds for NDI_sources and the video inputs. The
    // changed flag goes up after the new list has been handed over.
    Call(hooks_.initSyphonSystem, GetPrefObject("syphon_inputs"));
    m.syphonChanged.store(true);
  } else if (key == "NDI_sources") {
    Call(hooks_.setNdiSources, GetPrefObject("NDI_sources"));
  } else if (key == "content_group" || key == "content_group2") {
    Call(hooks_.loadMediaLibraryPrefs);
    Call(hooks_.setRecordResetCountdown, 2);
  } else if (key == "pixmap_file_index") {
    Call(hooks_.loadPixelMap);
  } else if (key == "DMX_Profile") {
    Call(hooks_.selectDmxProfile, v);
  } else if (key == "DMX_Univ") {
    Call(hooks_.setUniverse, v);
  } else if (key == "DMX_Protocol") {
    Call(hooks_.setDmxProtocol, v);
  } else if (key == "layercount") {
    // A count of 0 is ignored and the present number of layers stands; the master count below is
    // treated the same way.
    if (v != 0) Call(hooks_.setNumLayers, v);
  } else if (key == "DMX_MasterCount") {
    if (v != 0) Call(hooks_.setDmxMasterCount, v);
  } else if (key == "serialize") {
    m.serialize.store(b);
  } else if (key == "screen_orientation") {
    m.screenOrientation.store(v);
  } else if (key == "cam_interface") {
    // The interface menus read the preference when they are built.
  } else if (key == "zelotime_source") {
    m.zelotimeSource.store(v);
  } else if (key == "MrClicky") {
    Call(hooks_.setClickTrackMode, v);
  } else if (key == "audio_offset") {
    m.audioOffset.store(f);
  } else if (key == "double_buffer_gs") {
    Call(hooks_.setDoubleBuffered, lowByte);
  } else if (key == "dmx_panic_opens_dimmer") {
    Call(hooks_.dmxPanicOpensDimmer, lowByte);
  } else if (key == "hide_cursor") {
    Call(hooks_.setHideCursorEvenWhenInactive, lowByte);
  } else if (key == "alias") {
    // A longer alias is cut to kStatusAliasLength bytes; a shorter one goes through whole.
    SetServerAlias(text.substr(0, kStatusAliasLength));
  } else if (key.starts_with("VideoInput")) {
    // Video inputs change between frames: the value goes with the key to the
    // render thread, in the order of the changes.
    const Value value = GetPrefObject(key);
    // The block carries its own copies of the hook, key and value, so the render thread touches
    // neither the controller nor its hooks_. The preference was already read on the main thread,
    // so each block applies the value as it was when queued.
    auto apply = hooks_.applyVideoInputPref;
    QueueRenderThreadBlock([apply, key, value] {
      if (apply) apply(key, value);
    });
  } else if (key == "zelo_is_backup") {
    m.isBackup.store(b);
    setWindowTitle();
  } else if (key == "models_fixed") {
    m.modelsFixed.store(b);
  } else if (key == "models_no_depth") {
    m.modelsNoDepth.store(b);
  } else if (key == "models_emissive") {
    m.modelsEmissive.store(b);
  } else if (key == "syphon_self") {
    m.syphonSelf.store(b);
    // Raised after syphonSelf is stored, so whoever acts on the flag finds the new setting.
    m.syphonChanged.store(true);
  } else if (key == "show_bmdgenlock_info") {
    m.showBmdGenlockInfo.store(b);
  } else if (key == "osc2dmx_log_enable") {
    m.osc2dmxLogEnable.store(b);
  } else if (key == "ndi_output_format") {
    m.ndiOutputFormat.store(v);
    // Posted after the store, so an observer that reads the mirror gets the new format; the rate
    // below keeps the same order.
    NotificationCenter::defaultCenter().post("ZeloScreenCheckConfigurationsNotification");
  } else if (key == "ndi_output_rate") {
    m.ndiOutputRate.store(v);
    NotificationCenter::defaultCenter().post("ZeloScreenCheckConfigurationsNotification");
  } else if (key == "ndi_audio_output") {
    m.ndiAudioOutput.store(v != 0);
  } else if (key == "color_control_mode") {
    m.colorControlMode.store(v);
  } else if (key == "osc_heartbeat_enable") {
    // The heartbeat gets its new state before the timer is set up or torn down, and the
    // destination row does the same.
    heartbeat_->setEnabled(b);
    setupOrTeardownOscHeartbeatTimer();
  } else if (key == "osc_heartbeat_dest") {
    heartbeat_->setDestination(text);
    setupOrTeardownOscHeartbeatTimer();
  } else if (key == "image_remap_autobckup_enable") {
    m.imageRemapAutoBackup.store(b);
  } else if (key == "mixes") {
    remoteUpdateMixes();
  } else if (key == "win_scale") {
    // The preference is a percentage: 50 becomes a scale of 0.5.
    Call(hooks_.setDefaultWindowScale, v * 0.01);
  } else if (key == "pixmap_rgba_whiteVal") {
    Call(hooks_.setAmberWhitePoint, text);
  } else if (key == "pixmap_rgbw2_whiteVal") {
    Call(hooks_.setRgbw2WhiteTuning, text);
  } else if (key == "pixmap_rgbl_whiteVal") {
    Call(hooks_.setLimeWhitePoint, text);
  } else if (key == "hold_dropped_ndi") {
    m.holdDroppedNdi.store(v);
  } else if (key == "playback_ease_vals") {
    Call(hooks_.setPlaybackEaseValues, text);
  } else if (key == "media_key") {
    // A secret: it goes to its own store and leaves the shared preferences.
    if (text.empty()) return true;
    // Splits at the colons: "a:b:c" stores a with b and drops c, "a:" stores a with an empty
    // second part, and "a" alone stores a with the placeholder.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    std::string second = kMediaKeyPlaceholder;
    if (colon != std::string::npos) {
      const size_t end = text.find(':', colon + 1);
      second = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    }
    mediaKeys().store(name, second);
    // Cleared only after the key is in its own store. Should the clearing come back through this
    // row as an empty text, the check at the top of the row keeps it from overwriting the stored
    // key.
    prefs_.setPrefObject("media_key", Value());
  } else if (key == "absolute_inout_frames") {
    m.absoluteInOutFrames.store(b);
  } else if (key == "remap_protocol") {
    m.remapProtocol.store(v);
  } else if (key == "pixmap_merge_protocol") {
    m.pixmapMergeProtocol.store(v);
  } else {
    // False means only that no row knows the key. A row whose hook is unset, or which ignores the
    // value, still ends in true.
    return false;
  }
  return true;
}

}  // namespace zelo
