// The window-side start-up: everything that is not the show document, in a
// fixed order, once, on the main thread before the first timer tick.
#include <unistd.h>
#include <uuid/uuid.h>
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/Dmx2OscConfig.h"
#include "app/OscHeartbeat.h"
#include "app/PrefStore.h"
#include "app/ProcessLifecycle.h"
#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogFolders.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "core/ValueNumbers.h"
#include "ui/toolkit/ImageTransforms.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

// Sixteen zero bytes until makeProcessIdentity copies the parsed or newly generated UUID in, near
// step 27 of startUp. ProcessUuid hands out whatever is here, so a caller that runs earlier gets
// the zeros.
std::array<uint8_t, 16> gProcessUuid{};

// One row of the integer table: assertControllerDefaults passes the four fields to AssertIntPref
// in this order. A row whose min and max are equal, such as DMX_MasterCount with 1, 1, 1, pins the
// preference to that single value.
struct IntDefault {
  const char* key;
  int min, max, dflt;
};
// Text rows carry no range, only the fallback text for AssertStringPref.
struct TextDefault {
  const char* key;
  const char* dflt;
};

// The controller's preference defaults: a value outside its range, or a
// missing one, is replaced by the default.
constexpr IntDefault kIntDefaults[] = {
    {"layercount", 1, 3, 3},
    {"DMX_MasterCount", 1, 1, 1},
    {"still_image_buffer_size", 36, 140, 50},
    {"showDiagnostics", 0, 1, 0},
    {"tx_delay", 0, 10000, 100},
    {"frame_div", 0, 8, 1},
    {"daemon_archive", 0, 100, 10},
    {"pixmap_tx_delay", 0, 1000, 100},
    {"win_scale", 0, 100, 100},
    {"pixmap_artPoll_disable", 0, 1, 1},
    {"audio_multi_channel", 2, 24, 2},
    {"mix_hud_lineweight", 1, 10, 4},
    {"auto_reset_cameras", 0, 1, 1},
    {"auto_format_disable", 0, 1, 1},
    {"hold_dropped_ndi", 0, 1, 0},
    {"absolute_inout_frames", 0, 1, 0},
    {"image_sequence_fps", 10, 100, 30},
    {"useDeepColor", 0, 1, 1},
    {"osc2dmx_log_enable", 0, 1, 0},
    {"ndi_output_format", 0, 1, 0},
    {"ndi_output_rate", 0, 8, 0},
    {"ndi_audio_output", 0, 1, 0},
    {"color_control_mode", 0, 2, 0},
    {"bmdgenlock_preroll", 3, 5, 4},
};
// Bounds for "position_scale", kept apart from the integer table because that preference is a
// float and goes through AssertFloatPref, with 1.0 as its default.
constexpr float kPositionScaleMin = 0.1f;
constexpr float kPositionScaleMax = 100.0f;
// Applied after the integer rows and before readMirrors, which reads "osc_heartbeat_dest" from the
// live preferences.
constexpr TextDefault kTextDefaults[] = {
    {"daemon_interface", "Local"},        {"cam_interface", "Local"},
    {"ndi_discovery_server_ip", ""},      {"tc_start_time", "01:00:00:00"},
    {"pixmap_rgba_whiteVal", "0,63,255"}, {"pixmap_rgbw2_whiteVal", "0,0,0"},
    {"pixmap_rgbl_whiteVal", "63,0,255"},
    {"pixmap_qx_destination", "10.67.255.255"}, {"osc_heartbeat_dest", "127.0.0.1:8001"},
    {"playback_ease_vals", "0.5,10,1"},
    // Where the image remap keeps its dated backups.
    {"image_remap_backup_folder", "/Applications/Zelo/archive/Image Remap Backups"},
};

// The lowest type in the menu below. A stored profile under 16, for example 3, is replaced by
// kDmxProfileDefault, while 16 itself is kept.
constexpr int kDmxProfileOldest = 16;
constexpr int kDmxProfileDefault = 19;
// Pairs of stored type and menu title. The row order is the menu order and does not follow the
// numbers: 24 stands fourth, before 22. A row can therefore be moved freely, but changing its
// number changes which profile a stored preference selects.
constexpr std::pair<int, const char*> kDmxProfileMenu[] = {
    {19, "Zelo Formist v5.x"}, {20, "Zelo Ardeno v5.x"}, {21, "Zelo Pimsy v5.x"},
    {24, "Zelo Player v5.x"},  {22, "Zelo Embedded"},    {16, "Zelo Formist v4.x"},
    {17, "Zelo Ardeno v4.x"},  {18, "Zelo Pimsy v4.x"},  {23, "Zelo Player v4.x"},
};
// The position handed to addTab for the Image Remap tab.
constexpr int kTabImageRemap = 9;
constexpr int kShowTabsDelayMs = 10;
// The splash size when the picture cannot be loaded; otherwise the picture's own size is used.
constexpr int kSplashWidth = 600;
constexpr int kSplashHeight = 360;

// Any non-zero integer counts as true, so 2 and -1 read the same as 1.
bool TruthOf(const char* key) {
  return GetIntPref(key) != 0;
}

// "{x, y}" (blanks allowed).
bool ParsePointText(const std::string& text, double& x, double& y) {
  // Both numbers must convert, so "{960, 40}" is accepted and "{960}" is not. The finite check is
  // needed because %lf also reads "nan" and "inf", which could not be turned into window
  // coordinates later.
  return std::sscanf(text.c_str(), " { %lf , %lf }", &x, &y) == 2 && std::isfinite(x) && std::isfinite(y);
}

}  // namespace

// Prefers the content root and falls back to the default folder. With a root of "/show", the
// result is "/show/Logs/ZeloPlayer" if "/show/Logs/" is a directory. The error_code form of
// is_directory makes an unreadable path count as "not a directory" instead of throwing.
std::string WindowSideLogFolder() {
  const std::string root = GetContentRootPath();
  std::error_code ec;
  if (!root.empty() && fs::is_directory(root + "/Logs/", ec)) return root + "/Logs/ZeloPlayer";
  return DefaultLogFolder();
}

// Returns a copy by value, so a caller cannot alter the stored identity.
std::array<uint8_t, 16> ProcessUuid() {
  return gProcessUuid;
}

// Builds a fresh dictionary of preference key to entry on every call and touches no controller
// state. startUp copies the entries one by one into prefs_ before the seeding and before
// initDevPrefs walks the schema. Most entry values are text, numbers included, so "_dflt" and
// "_rng" are strings even for entries of type int.
Value AppController::BuiltInSchema() {
  auto entry = [](std::initializer_list<std::pair<const std::string, Value>> items) {
    return Value::dictionary(items);
  };
  Value schema(Dictionary{});
  schema.set("audioOutputUID", entry({{"_alias", "Audio Output"},
                                      {"_group", "Audio"},
                                      {"_dflt", "None"},
                                      {"_live", "1"},
                                      {"_type", "list"}}));
  schema.set("frame_div", entry({{"_alias", "Rendering FPS"},
                                 {"_group", "Output"},
                                 {"_dflt", "1"},
                                 {"_live", "1"},
                                 {"_rng", "{1,2}"},
                                 {"_type", "int"}}));
  schema.set("mixes", entry({{"_alias", "Outputs & Mixes"},
                             {"_group", "Output"},
                             {"_dflt", "None"},
                             {"_live", "1"},
                             {"_type", "dict"},
                             {"_direct_summary", "?"}}));
  schema.set("win_scale", entry({{"_alias", "Window Mode Scale %"},
                                 {"_group", "Output"},
                                 {"_dflt", "100"},
                                 {"_live", "1"},
                                 {"_rng", "{1,100}"},
                                 {"_type", "int"}}));
  // The eight video inputs: live dictionaries whose text is the camera
  // settings of their input ("_local" 4), edited in the preference list's
  // camera set-up panel and summed up by their source.
  for (int input = 241; input <= 248; ++input)
    schema.set("VideoInput" + std::to_string(input),
               entry({{"_alias", "Video Input " + std::to_string(input - 240)},
                      {"_group", "Video Inputs"},
                      {"_dflt", "{}"},
                      {"_live", "1"},
                      {"_local", "4"},
                      {"_ident", std::to_string(input)},
                      {"_editor", "camera_settings"},
                      {"_summary", Value::array({Value("SourceDescription")})},
                      {"_type", "dict"}}));
  // The reserved live sources: shared-texture servers by name for slots 201
  // on, network-video streams by name for sources 101 on; the choices are
  // the servers and streams seen (updateSyphonPrefs, refreshNdiSourcesPref).
  schema.set("syphon_inputs", entry({{"_alias", "Syphon Inputs"},
                                     {"_group", "Video Inputs"},
                                     {"_dflt", "()"},
                                     {"_live", "1"},
                                     {"_type", "s_array"}}));
  schema.set("NDI_sources", entry({{"_alias", "NDI Sources"},
                                   {"_group", "Video Inputs"},
                                   {"_dflt", "()"},
                                   {"_live", "1"},
                                   {"_type", "s_array"}}));
  // The DMX control profiles, newest first: the Patch tab's profile menu
  // lists these titles, tagged with their types, and a stored type that is
  // none of them falls back to the default.
  {
    // Two parallel arrays: position i of one belongs to position i of the other, so both must be
    // filled in the same pass. The fourth title, "Zelo Player v5.x", has the fourth tag, 24.
    Array titles, tags;
    for (const auto& [type, title] : kDmxProfileMenu) {
      titles.push_back(Value(title));
      tags.push_back(Value(type));
    }
    schema.set("DMX_Profile", entry({{"_alias", "DMX Profile"},
                                     {"_group", "DMX"},
                                     {"_dflt", std::to_string(kDmxProfileDefault)},
                                     {"_live", "1"},
                                     {"_type", "int"},
                                     {"_list", Value(std::move(titles))},
                                     {"_list_tags", Value(std::move(tags))}}));
  }
  schema.set("ndi_output_rate", entry({{"_alias", "NDI Output Rate (fps)"},
                                       {"_group", "Output"},
                                       {"_dflt", "0"},
                                       {"_live", "1"},
                                       {"_rng", "{0,8}"},
                                       {"_type", "int"}}));
  return schema;
}

// Looks the chosen device and mode up in the list the hook reports, to learn the raster size that
// SeedMixes writes into the output's rectangle. Without the hook, or when no device and mode
// match, width and height keep the initial values of SeedCardOutput while uid and mode still come
// from the user defaults.
SeedCardOutput AppController::seedCardOutput() const {
  SeedCardOutput card;
  const UserDefaults& defaults = prefs_.userDefaults();
  const std::string device = defaults.stringValue("blackmagic_output_device");
  card.uid = ValueUInt64(defaults.value("blackmagic_output_uid"));
  card.mode = defaults.stringValue("blackmagic_output_mode", "Hp30");
  const Value devices = hooks_.decklinkOutputInterfaces ? hooks_.decklinkOutputInterfaces() : Value();
  if (const Array* list = devices.asArray())
    for (const Value& d : *list) {
      // A device is matched by its name, and one without a list of display modes is passed over
      // even if the name fits.
      if (d["device_name"].stringValue() != device || !d["display_modes"].isArray()) continue;
      for (const Value& m : *d["display_modes"].asArray())
        if (m["mode"].stringValue() == card.mode && m["deckLinkWidth"].intValue() > 0 &&
            m["deckLinkHeight"].intValue() > 0) {
          // Reached only when both sizes are positive, so an incomplete mode record cannot
          // overwrite the size. The search does not stop here; if several records match, the last
          // one decides.
          card.width = static_cast<double>(m["deckLinkWidth"].intValue());
          card.height = static_cast<double>(m["deckLinkHeight"].intValue());
        }
    }
  return card;
}

// Works from its arguments alone, so the same flags and card give the same layout. The keys are
// three-digit texts; "003" and "004" exist only when their output is enabled, and the other
// numbers do not move up to fill the gap.
Value AppController::SeedMixes(bool networkVideoOutput, bool captureCardOutput, const SeedCardOutput& card) {
  using V = Value;
  Value mixes(Dictionary{});
  // The surface is 3860 wide because it holds two 1920 rasters with a 20 pixel divider between
  // them: 1920 + 20 + 1920. That is why "002" and "031" start at x 1940, and why "042" is 20 wide
  // at x 1920. Changing one of these numbers means changing the others.
  mixes.set(
      "000",
      V::dictionary({{"rect", "0,0,3860,1080"}, {"name", "global surface"}, {"ui_autoresize_raster", "1"}}));
  mixes.set("001", V::dictionary({{"rect", "0,0,3860,1080"},
                                  {"name", "Preview Window"},
                                  {"is_output", "1"},
                                  {"screen_index", "-1"},
                                  {"screen_update_fs", "1"},
                                  {"player_window", "1"}}));
  mixes.set("002", V::dictionary({{"rect", "1940,0,1920,1080"},
                                  {"name", "Show Output"},
                                  {"is_output", "1"},
                                  {"sync_screen", "1"},
                                  {"screen_index", "-1"},
                                  {"fit_mode", "3"},
                                  {"show_hud", "1"}}));
  if (networkVideoOutput)
    mixes.set("003", V::dictionary({{"rect", "1920,0,480,270"},
                                    {"name", "NDI Output"},
                                    {"is_output", "1"},
                                    {"screen_index", "99"},
                                    {"screen_type", "2"},
                                    {"screen_update_fs", "1"},
                                    {"fit_mode", "0"}}));
  if (captureCardOutput) {
    // The chosen device and mode, as the player's first layout writes them:
    // with no player window, the seed is where they take effect.
    Value output = V::dictionary({{"rect", StringWithFormat("1920,0,%.0f,%.0f", card.width, card.height)},
                                  {"name", "Blackmagic Output"},
                                  {"is_output", "1"},
                                  {"screen_index", "98"},
                                  {"screen_type", "1"},
                                  {"screen_update_fs", "1"},
                                  {"fit_mode", "0"}});
    // A uid of 0 means no card is identified, so neither the uid nor the format is written. The
    // two keys appear together or not at all.
    if (card.uid != 0) {
      output.set("decklink_uid", std::to_string(card.uid));
      output.set("decklink_format", card.mode);
    }
    mixes.set("004", std::move(output));
  }
  mixes.set("030", V::dictionary({{"rect", "0,0,1920,1080"}, {"name", "Preview Mix"}}));
  mixes.set("031", V::dictionary({{"rect", "1940,0,1920,1080"}, {"name", "Prog+Output MultiMix"}}));
  mixes.set("032", V::dictionary({{"rect", "0,270,1920,1080"}, {"name", "Output Mix"}}));
  mixes.set("033", V::dictionary({{"rect", "490,0,480,270"}, {"name", "Prog Mix"}}));
  mixes.set("042", V::dictionary({{"rect", "1920,0,20,1080"}, {"name", "Divider Mix"}}));
  return mixes;
}

// Carries user defaults into the live preferences and writes fixed start values over the rest.
// Values are taken over here mostly as stored; assertControllerDefaults runs later and repairs
// those out of range, so the two must keep this order. The mixes are replaced at every launch,
// whereas "media_index" is created only when it is absent.
void AppController::seedPreferences() {
  UserDefaults& defaults = prefs_.userDefaults();
  // 14.
  if (GetPrefObject("media_index").isNull()) SetPrefObject("media_index", Value(Dictionary{}));
  // 15.
  const int ndiEnable = static_cast<int>(defaults.intValue("ndi_output_enable"));
  SetIntPref("ndi_output_enable", ndiEnable);
  const int ndiFormat = static_cast<int>(defaults.intValue("ndi_output_format"));
  // A provisional value. If the stored format is out of range, say 5, the range 0 to 1 turns the
  // preference into 0 in assertControllerDefaults, and readMirrors then stores that 0 here.
  GetAppMirrors().ndiOutputFormat.store(ndiFormat);
  SetIntPref("ndi_output_format", ndiFormat);
  const Value card = defaults.value("blackmagic_output_device");
  // The card counts as chosen only if the default is a string that does not begin with "None"; a
  // missing value or one of another type adds no card output.
  const bool cardOutput = card.isString() && !card.asString()->starts_with("None");
  // 16.
  SetPrefObject("mixes", SeedMixes(ndiEnable != 0, cardOutput, cardOutput ? seedCardOutput() : SeedCardOutput{}));
  // 17.
  SetIntPref("layercount", 3);
  SetIntPref("DMX_Univ", 0);
  SetIntPref("pixmap_enable", 0);
  SetIntPref("death_to_the_white_square", 1);
  SetIntPref("frame_div", static_cast<int>(defaults.intValue("frame_div")));
  SetIntPref("still_image_buffer_size", 50);
  // Stored as text with three decimals, so 0.12345 becomes "0.123". readMirrors later reads it
  // back as a float.
  SetPrefString("audio_offset", StringWithFormat("%0.3f", defaults.doubleValue("audio_offset")));
  const double scale = defaults.doubleValue("win_scale");
  // The guard comes before the cast because converting a NaN or a double too large for int is
  // undefined in C++. 82.7 becomes 82; a NaN becomes 0, which the range 0 to 100 accepts and
  // startUp treats as 100 when it sets the window scale.
  SetIntPref("win_scale", std::isfinite(scale) && std::fabs(scale) < 1e9 ? static_cast<int>(scale) : 0);
}

// Decides which schema entries marked "_dev" stay. With "development_prefs" on, all of them stay
// and the hidden menu item appears. Otherwise they are removed, except for a bool or int whose
// current value differs from its default. It needs the schema installed and the preferences
// seeded, since it compares live values.
void AppController::initDevPrefs() {
  devPrefs_ = TruthOf("development_prefs");
  if (devPrefs_)
    if (QAction* item = window_->findChild<QAction*>("toTest_Dev_Only_Command_T_Menuitem")) {
      item->setVisible(true);
      item->setEnabled(true);
    }
  // Held in a local while the loop below writes to the schema inside prefs_.
  const Value schema = prefs_.schema();
  const Dictionary* entries = schema.asDictionary();
  if (!entries) return;
  for (const auto& [key, entry] : *entries) {
    if (!entry.contains("_dev") || devPrefs_) continue;
    const std::string type = entry["_type"].stringValue();
    if (entry.contains("_alias") && entry.contains("_dflt") && (type == "bool" || type == "int")) {
      const int value = GetIntPref(key);
      // A changed developer setting still has an effect, so it is logged and left in the schema.
      // With "_dflt" of "0" and a value of 1 the entry stays; with a value of 0 it falls through
      // to the removal.
      if (value != PrefObjectIntValue(entry["_dflt"])) {
        LogPrintf("-!!!- NOTE: _dev pref '%s' = %d", entry["_alias"].stringValue().c_str(), value);
        continue;
      }
    }
    // A null value takes the place of the entry.
    prefs_.setSchemaEntry(key, Value());
  }
}

// Brings the live preferences into range, then hands the first results to their users. It must run
// after seedPreferences, whose values it checks, and before readMirrors, which copies the checked
// values for other code.
void AppController::assertControllerDefaults() {
  // 20: the product preferences.
  if (GetIntPref("DMX_Profile") < kDmxProfileOldest) SetIntPref("DMX_Profile", kDmxProfileDefault);
  // 21.
  for (const IntDefault& d : kIntDefaults) AssertIntPref(d.key, d.min, d.max, d.dflt);
  AssertFloatPref("position_scale", kPositionScaleMin, kPositionScaleMax, 1.0);
  for (const TextDefault& d : kTextDefaults) AssertStringPref(d.key, Value(d.dflt));
  if (hooks_.setAutoResetCameras) hooks_.setAutoResetCameras(TruthOf("auto_reset_cameras"));
  if (hooks_.setAutoFormatDisable) hooks_.setAutoFormatDisable(TruthOf("auto_format_disable"));
  const Value alias = GetPrefObject("alias");
  // The cut counts bytes, not characters, and a shorter alias passes unchanged. When the
  // preference is absent, SetServerAlias is not called at all.
  if (!alias.isNull()) SetServerAlias(alias.stringValue().substr(0, kStatusAliasLength));
  setFrameDivision();
  // Replaces the release time startUp set when it showed the splash. The seconds count from this
  // moment, not from when the splash appeared, and a missing preference leaves the earlier time
  // alone.
  if (!GetPrefObject("splash_time").isNull()) splashRelease_ = wallSeconds() + GetFloatPref("splash_time");
  if (hooks_.initPatchPrefs) hooks_.initPatchPrefs();
}

// Copies preferences into the shared atomics in one go. It reads what is stored without checking
// ranges, so it relies on assertControllerDefaults having run. startUp may still override a mirror
// afterwards, as it does with fullScreenAtLaunch.
void AppController::readMirrors() {
  AppMirrors& m = GetAppMirrors();
  m.isBackup.store(TruthOf("zelo_is_backup"));
  m.modelsFixed.store(TruthOf("models_fixed"));
  m.modelsEmissive.store(TruthOf("models_emissive"));
  m.modelsNoDepth.store(TruthOf("models_no_depth"));
  m.syphonSelf.store(TruthOf("syphon_self"));
  m.showBmdGenlockInfo.store(TruthOf("show_bmdgenlock_info"));
  m.bmdGenlockPreroll.store(GetIntPref("bmdgenlock_preroll"));
  m.osc2dmxLogEnable.store(TruthOf("osc2dmx_log_enable"));
  m.ndiOutputFormat.store(GetIntPref("ndi_output_format"));
  m.ndiOutputRate.store(GetIntPref("ndi_output_rate"));
  m.colorControlMode.store(GetIntPref("color_control_mode"));
  m.ndiInputNoCleanup.store(TruthOf("ndi_input_no_cleanup"));
  m.ndiAudioOutput.store(TruthOf("ndi_audio_output"));
  m.imageRemapAutoBackup.store(TruthOf("image_remap_autobckup_enable"));
  m.fullScreenAtLaunch.store(TruthOf("fullscreen_at_launch"));
  prefs_.setCachedUserPrefs(GetIntPref("showDiagnostics"), GetIntPref("enableHUD"));
  m.pixmapEnable.store(GetIntPref("pixmap_enable"));
  m.pixmapConstantUpdate.store(GetIntPref("pixmap_constant_update"));
  m.pixmapMergeProtocol.store(GetIntPref("pixmap_merge_protocol"));
  m.pixmapArtPollDisable.store(TruthOf("pixmap_artPoll_disable"));
  m.serialize.store(TruthOf("serialize"));
  m.zelotimeSource.store(GetIntPref("zelotime_source"));
  m.mixHudLineWeight.store(GetIntPref("mix_hud_lineweight"));
  m.absoluteInOutFrames.store(TruthOf("absolute_inout_frames"));
  m.remapProtocol.store(GetIntPref("remap_protocol"));
  m.holdDroppedNdi.store(GetIntPref("hold_dropped_ndi"));
  m.audioOffset.store(static_cast<float>(GetFloatPref("audio_offset")));
  // The heartbeat object is configured here, enabled state first and destination second; startUp
  // deals with its timer as the very last step.
  heartbeat_->setEnabled(TruthOf("osc_heartbeat_enable"));
  const Value dest = GetPrefObject("osc_heartbeat_dest");
  if (!dest.isNull()) heartbeat_->setDestination(PrefObjectDescription(dest));
}

// Gives this installation a UUID that survives restarts: the stored text is used if it parses,
// otherwise a new one is generated and saved. It also prepares the relaunch command, which the
// crash handler in step 37 takes, so it has to run before that.
void AppController::makeProcessIdentity() {
  UserDefaults& defaults = prefs_.userDefaults();
  uuid_t uuid{};
  const std::string stored = defaults.stringValue("process_uuid");
  // uuid_parse returns 0 on success. Missing and damaged text are treated alike, and uuid_generate
  // then overwrites all sixteen bytes.
  if (stored.empty() || uuid_parse(stored.c_str(), uuid) != 0) {
    uuid_generate(uuid);
    // 36 characters of UUID text and the terminator.
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    defaults.set("process_uuid", Value(std::string(text)));
    // Written out at once, so that an early exit does not lead to a different identity at the next
    // launch.
    defaults.synchronize();
  }
  char text[37] = {};
  // The text is produced again from the bytes, so a UUID stored in lower case is still logged and
  // kept in upper case.
  uuid_unparse_upper(uuid, text);
  uuidText_ = text;
  std::copy(std::begin(uuid), std::end(uuid), gProcessUuid.begin());
  LogPrintf("Process UUID is %s\n", text);
  relaunchArgv_ = MakeRelaunchCommand(GetResourcePath(), GetBundlePath());
  defaults.set("last_launch_path", Value(GetBundlePath()));
}

// Restores the window from "window_tdc", a point giving the middle of its top edge, and then
// records how far the window exceeds its base size. The move happens only if the result would
// touch one of the given screens; with an empty list the window stays where it is.
void AppController::placeWindowFromTopCentre(const std::vector<QRect>& screens) {
  // Taken before any move, so this is the frame the window had on entry.
  origFrame_ = window_->geometry();
  double x = 0, y = 0;
  const std::string tdc = prefs_.userDefaults().stringValue("window_tdc");
  // A coordinate that truncates to 0 counts as unset, so "{0.9, 40}" is ignored. The limit of 1e7
  // keeps the casts to int below within range.
  if (ParsePointText(tdc, x, y) && std::trunc(x) != 0 && std::trunc(y) != 0 && std::fabs(x) < 1e7 &&
      std::fabs(y) < 1e7) {
    const QRect frame = window_->geometry();
    // Only the x coordinate is shifted, by half the width: for "{960, 40}" and a window 1200 wide,
    // the left edge is 960 - 600 = 360 and the top is 40. The size is unchanged.
    const QRect moved(static_cast<int>(x - frame.width() * 0.5), static_cast<int>(y), frame.width(),
                      frame.height());
    for (const QRect& screen : screens) {
      // Overlapping a screen by any part is enough. This prevents a restore onto a display that is
      // no longer connected.
      if (!screen.intersects(moved)) continue;
      window_->setGeometry(moved);
      break;
    }
  }
  const QRect frame = window_->geometry();
  // May be negative in either direction when the window is smaller than the base size.
  windowExtra_ =
      QSizeF(frame.width() - ControllerWindow::kBaseWidth, frame.height() - ControllerWindow::kBaseHeight);
}

// Passes the JSON file's path, two preferences and an interface lookup to ReadDmx2OscConfig, and
// starts the bridge only if that yields a launch description. The lookup asks the hook first and
// uses the local interfaces only when no hook is set.
void AppController::startDmx2OscFromConfig() {
  const auto lookup = [this](const std::string& name) -> std::optional<uint32_t> {
    if (hooks_.interfaceAddressByName) return hooks_.interfaceAddressByName(name);
    return LocalInterfaceAddress(name);
  };
  std::optional<Dmx2OscLaunch> launch = ReadDmx2OscConfig(
      SupportFilePath("dmx2osc.json"), GetPrefObject("dmx2osc"), GetPrefObject("dmx2osc_if"), lookup);
  if (!launch) return;
  if (hooks_.dmx2oscStart) hooks_.dmx2oscStart(launch->lines, launch->interface);
}

// Runs the numbered steps in order on the calling thread. Most hooks are optional and are skipped
// when unset. Later steps depend on earlier ones: schema, then seeds, range checks, mirrors, and
// only then the window, screens, mixes and timers that use them. Keep that order when adding a
// step.
void AppController::startUp() {
  // A second call does nothing. The flag is set before the work begins, so a call made from within
  // one of the steps also returns at once.
  if (startedUp_) return;
  startedUp_ = true;
  AppMirrors& mirrors = GetAppMirrors();
  UserDefaults& defaults = prefs_.userDefaults();
  // 2. The support folder (made on first use).
  GetSupportFolder();
  // 5.
  if (hooks_.initRenderContext && hooks_.initRenderContext()) LogLine("System has Metal API");
  // 6.
  ReadOSVersion();
  const OSVersion os = CurrentOSVersion();
  if (os.minor >= 16) LogPrintf("### OS minor version (%d) must be less than 16!\n", os.minor);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure; the count then becomes 1, so readers of the mirror find at
  // least one core.
  mirrors.processorCount.store(cores > 0 ? static_cast<int>(cores) : 1);
  LogPrintf("System has %d processor cores\n", mirrors.processorCount.load());
  // 7.
  adjustAppMenu();
  // 8. The splash closes 3 s from now unless "splash_time" says otherwise.
  // The picture "SplashImage", centred in the window and the window on
  // the screen; a missing picture leaves the background and version line.
  {
    const QImage picture = ImageNamed("SplashImage");
    if (picture.isNull()) LogLine("### the splash picture \"SplashImage\" is missing");
    // The size has to be set before the move below, which uses the splash's own centre. On a 1920
    // by 1080 screen at the origin, Qt gives the centre as (959, 539); a 600 by 360 splash has
    // (299, 179), so it goes to (660, 360).
    splash_->resize(picture.isNull() ? QSize(kSplashWidth, kSplashHeight) : picture.size());
    auto* content = new QLabel;
    content->setObjectName("splashContent");
    content->setAlignment(Qt::AlignCenter);
    content->setAttribute(Qt::WA_TranslucentBackground);
    if (!picture.isNull()) content->setPixmap(QPixmap::fromImage(picture));
    splash_->setContentView(content);
  }
  if (qGuiApp && QGuiApplication::primaryScreen())
    splash_->move(QGuiApplication::primaryScreen()->geometry().center() - splash_->rect().center());
  splash_->show();
  // A first value only; assertControllerDefaults may replace it from "splash_time".
  splashRelease_ = wallSeconds() + kSplashSeconds;
  // 9.
  defaults.set("NSAppSleepDisabled", Value(true));
  const Value history = defaults.value("decklinkHistory");
  if (const Array* cards = history.asArray()) {
    // The remembered cards are rebuilt with "online" set to "0", because a state saved by an
    // earlier run says nothing about what is connected now. The other keys are copied unchanged,
    // and list items that are not dictionaries drop out.
    Array offline;
    for (const Value& card : *cards) {
      if (!card.isDictionary()) continue;  // not a card record
      Value copy = card;
      copy.set("online", Value("0"));
      offline.push_back(std::move(copy));
    }
    defaults.set("decklinkHistory", Value(std::move(offline)));
    defaults.synchronize();
  } else if (!history.isNull()) {
    // The odd value is left in the user defaults as it was.
    LogLine("### user default 'decklinkHistory' is not a list, ignored");
  }
  // 11. The render thread waits for its gate from here on.
  std::thread([] { LogLine("Enabling Cocoa multi-threading..."); }).detach();
  if (hooks_.startRenderThread) hooks_.startRenderThread();
  // 12.
  prefs_.clearSaveMark();
  // 13.
  const Value schema = BuiltInSchema();
  // Installed before the seeding and before initDevPrefs, which walks the schema held by prefs_.
  for (const auto& [key, entry] : *schema.asDictionary()) prefs_.setSchemaEntry(key, entry);
  seedPreferences();
  // 18.
  initDevPrefs();
  // 19.
  const int64_t stored = defaults.intValue("pref_updates");
  // The counter is one byte. A stored value from 1 to 255 is passed on; anything else starts from
  // 0. Without the check, 300 would be cut to 44 by the cast.
  prefs_.bumpGeneration(stored > 0 && stored <= 0xFF ? static_cast<uint8_t>(stored) : 0, kPrefsOriginLocal);
  // 20, 21.
  assertControllerDefaults();
  // The pixel mapper's white points hold nothing until their setters run:
  // they take the stored values once here, then each live change.
  if (hooks_.setAmberWhitePoint) hooks_.setAmberWhitePoint(GetPrefString("pixmap_rgba_whiteVal"));
  if (hooks_.setRgbw2WhiteTuning) hooks_.setRgbw2WhiteTuning(GetPrefString("pixmap_rgbw2_whiteVal"));
  if (hooks_.setLimeWhitePoint) hooks_.setLimeWhitePoint(GetPrefString("pixmap_rgbl_whiteVal"));
  // 22.
  readMirrors();
  // Read after the range check, so the channel count lies between 2 and 24.
  if (hooks_.setAudioOutputChannelCount) hooks_.setAudioOutputChannelCount(GetIntPref("audio_multi_channel"));
  exceptionReported_ = false;
  selectedScreen_ = 0;
  // Without a hook, the window system is asked for the keys held at this moment, since the state
  // Qt keeps from events may be out of date this early.
  const Qt::KeyboardModifiers mods =
      hooks_.keyboardModifiers ? hooks_.keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
  // Both modifiers must be down together; one alone changes nothing.
  if (commandControlHeld_ || ((mods & Qt::ControlModifier) && (mods & Qt::MetaModifier))) {
    LogPrintf("Command-Control keys are down 0x%x - don't go fullscreen at launch...\n",
              static_cast<unsigned>(mods.toInt()));
    // Only the mirror is cleared, so the stored preference applies again at the next launch. This
    // must follow readMirrors, which would set the mirror again, and precede step 28, which copies
    // it into fullScreenWanted_.
    mirrors.fullScreenAtLaunch.store(false);
    fullScreenAtLaunchCleared_ = true;
  }
  if (hooks_.setPlaybackEaseValues) hooks_.setPlaybackEaseValues(GetPrefString("playback_ease_vals"));
  window_->version()->setText(QString::fromStdString(ShortVersionString()));
  setRHScreenSync(TruthOf("right_sync_off"));
  // The timecode rate and type the show kept last.
  if (hooks_.readFpsSetting && defaults.contains("FPS_Setting"))
    hooks_.readFpsSetting(defaults.doubleValue("FPS_Setting"), defaults.stringValue("FPS_Type"));
  // 23.
  if (hooks_.createPatchController) hooks_.createPatchController();
  // 24.
  if (hooks_.initMediaLibrary) hooks_.initMediaLibrary();
  // The busy flag is up for the whole scan, which runs on this thread, and drops only after the
  // errors have been shown. Without a scan hook the error count is 0.
  mediaScanBusy_.store(true);
  showMediaErrors(hooks_.scanMediaLibrary ? hooks_.scanMediaLibrary() : 0);
  mediaScanBusy_.store(false);
  // 25.
  if (hooks_.constructDisplayObject) hooks_.constructDisplayObject();
  mirrors.cameraSyncSource.store(GetIntPref("cam_sync"));
  SetCameraSyncConfigured(GetIntPref("cam_sync") > 0);
  ReselectDmxProfile();
  // 26.
  if (hooks_.registerAllFilters) hooks_.registerAllFilters();
  // 27.
  makeProcessIdentity();
  // 28.
  if (hooks_.setNetworkTimecodeMaster) hooks_.setNetworkTimecodeMaster(true);
  // Takes the mirror rather than the preference, so the held keys checked above are respected.
  fullScreenWanted_ = mirrors.fullScreenAtLaunch.load();
  SetQuitting(false);
  relaunch_ = false;
  mirrors.useDeepColor.store(GetIntPref("useDeepColor"));
  mirrors.mustHoldCommandQ.store(GetIntPref("mustHoldCommandQEnabled"));
  // Only the value 1 shows the tick. The menu item is found by its title, so holdToQuitTitle must
  // keep matching the text in the menu.
  if (mirrors.mustHoldCommandQ.load() == 1)
    for (QAction* a : window_->appMenu()->actions())
      if (a->text() == holdToQuitTitle()) {
        a->setCheckable(true);
        a->setChecked(true);
      }
  // 29.
  observeNotifications();
  // 30.
  if (hooks_.startAudioDeviceListMonitoring) hooks_.startAudioDeviceListMonitoring();
  // The lists as built now; later changes come with the notification.
  audioDeviceChanged();
  logCurrentAVCaptureDevices();
  // 31.
  if (hooks_.saveDeviceSourcesAsync) hooks_.saveDeviceSourcesAsync();
  if (hooks_.refreshAVFoundationInputs) hooks_.refreshAVFoundationInputs();
  if (hooks_.startDeviceMonitor) hooks_.startDeviceMonitor();
  // 32.
  std::vector<QRect> screens;
  // Without a GUI application the list stays empty and the window is not moved.
  if (qGuiApp)
    for (QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
  placeWindowFromTopCentre(screens);
  // 33.
  resizeWindow();
  scanForScreens();
  showFullscreenMode();
  // The controller window is the operator's from here on, limited to the
  // selected tab's minimum.
  tabWillSelect(window_->tabs()->currentIndex(), window_->tabs()->currentIndex());
  window_->show();
  // 34.
  if (hooks_.prepareScreens) hooks_.prepareScreens();
  if (hooks_.setHideCursorEvenWhenInactive) hooks_.setHideCursorEvenWhenInactive(TruthOf("hide_cursor"));
  // The preference is a percentage and the hook takes a factor: 50 gives 0.5. A value of 0 means
  // unset here and counts as 100, which avoids a window scaled to nothing.
  double scale = GetFloatPref("win_scale");
  if (scale == 0) scale = 100;
  if (hooks_.setDefaultWindowScale) hooks_.setDefaultWindowScale(scale * 0.01);
  if (hooks_.installDisplayLinkCallback) hooks_.installDisplayLinkCallback();
  // 35.
  readMixes();
  if (hooks_.addMasterControl) hooks_.addMasterControl("1");
  // 36.
  if (qGuiApp) {
    // Used for the screens present now and, copied into the screenAdded handler, for each one that
    // arrives later. Without that second use, a newly attached display would report its arrival
    // but not its later moves. Qt drops these connections when the screen or the controller is
    // destroyed.
    auto watch = [this](QScreen* s) {
      connect(s, &QScreen::geometryChanged, this, [this, s] {
        onDisplayReconfiguration(static_cast<uint32_t>(qHash(s->name())), kDisplayMovedFlag);
      });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    // These two connections belong to the application object, not to a screen, and their handles
    // are kept in displayConnections_.
    displayConnections_.push_back(
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
          watch(s);
          onDisplayReconfiguration(static_cast<uint32_t>(qHash(s->name())), kDisplayAddFlag);
        }));
    displayConnections_.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* s) {
      onDisplayReconfiguration(static_cast<uint32_t>(qHash(s->name())), kDisplayRemoveFlag);
    }));
  }
  // 37.
  const bool bounceBack =
      GetPrefObject("bounce_back").isNull() ? defaults.boolValue("bounce_back") : TruthOf("bounce_back");
  // The live preference decides if it is present, even when it says no; the user default counts
  // only when it is absent.
  if (bounceBack) {
    LogLine("    Enabling Bounce Back...");
    InstallCrashHandler(relaunchArgv_, QCoreApplication::applicationName().toStdString());
  }
  // Any signal the watcher reports other than SIGTERM takes the sigIntQuit path.
  signals_ = std::make_unique<SignalWatcher>(BundleName(), [this](int sig) {
    if (sig == SIGTERM)
      sigTermQuit();
    else
      sigIntQuit();
  });
  // 38.
  setPositionScaling();
  // 39.
  mirrors.syncFlywheel.store(GetIntPref("sync_flywheel"));
  mirrors.sadiDelay.store(static_cast<float>(GetFloatPref("sadi_delay")));
  startAnimationTimer();
  tabManagement();
  // 40.
  if (hooks_.initSyphonSystem) hooks_.initSyphonSystem(GetPrefObject("syphon_inputs"));
  mirrors.syphonChanged.store(true);
  updateSyphonPrefs();
  if (hooks_.setNdiSources) hooks_.setNdiSources(GetPrefObject("NDI_sources"));
  refreshNdiSourcesPref();
  // 41.
  if (hooks_.setClickTrackMode) hooks_.setClickTrackMode(GetIntPref("MrClicky"));
  // 42.
  imageRemapTab_ = new QWidget;
  window_->addTab(imageRemapTab_, "Image Remap", kTabImageRemap);
  if (hooks_.showImageRemapEditor) hooks_.showImageRemapEditor(imageRemapTab_);
  // The tabs stay hidden while the selection changes, and showTabs runs from a timer. The timer
  // needs the event loop, so it fires no sooner than 10 ms from now and not inside this call. The
  // count check keeps index 1 valid.
  window_->tabs()->hide();
  if (window_->tabs()->count() > 1) window_->tabs()->setCurrentIndex(1);
  QTimer::singleShot(kShowTabsDelayMs, this, [this] { showTabs(); });
  // 43.
  startDmx2OscFromConfig();
  // 44.
  setupOrTeardownOscHeartbeatTimer();
}

}  // namespace zelo
