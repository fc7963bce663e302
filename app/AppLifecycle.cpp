// The window side's share of the lifecycle: the mixes in the preferences,
// the capture-card driver check before launch finishes, the preparation for
// quitting, termination and the relaunch.
#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "app/Alerts.h"
#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/MainThread.h"
#include "app/OscHeartbeat.h"
#include "app/PrefStore.h"
#include "app/ProcessLifecycle.h"
#include "app/RenderGate.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"

namespace zelo {
namespace {

// Packed into one integer so that versions compare with a plain "<". The text below is what the
// log and the alert show, so the two must be changed together.
constexpr uint64_t kRequiredCardVersion = PackCaptureCardVersion(14, 3, 0, 0);
constexpr const char* kRequiredCardVersionText = "14.3";
constexpr auto kQuitSettleTime = std::chrono::milliseconds(250);

// Hooks are optional: an empty one is skipped, and a result is discarded. Hooks whose result
// matters are tested and called directly instead.
template <typename F, typename... A>
void Call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

// Reads the entry, changes one key and writes the whole entry back, so its other keys survive. An
// entry that is not a dictionary is replaced by a new one holding just this key.
void SetSchemaKey(PrefStore& prefs, const char* entryKey, const char* key, Value value) {
  Value entry = prefs.schemaEntry(entryKey);
  if (!entry.isDictionary()) entry = Value(Dictionary{});
  entry.set(key, std::move(value));
  prefs.setSchemaEntry(entryKey, std::move(entry));
}

}  // namespace

Value AppController::DefaultMixes() {
  return Value::dictionary({{"001", Value::dictionary({{"rect", "0,0,1920,1080"},
                                                       {"name", "Output 001"},
                                                       {"is_output", true},
                                                       {"screen_index", 1},
                                                       {"master_num", 1}})}});
}

void AppController::saveMixes(const Value& info) {
  // The lambda holds its own copy of info, since the caller does not wait and may be gone when the
  // main thread runs it. On another thread, a return therefore does not mean that the mixes are
  // stored.
  if (!IsMainThread()) {
    PostToMainThread([this, info] { saveMixes(info); });
    return;
  }
  if (!info.isDictionary()) {
    LogLine("### mixes save without a dictionary, ignored");
    return;
  }
  // Checked before anything is written, so a malformed request changes neither the schema nor the
  // stored mixes.
  const Value* mixes = info.find("mixes");
  if (!mixes || !mixes->isDictionary()) {
    LogLine("### mixes save without a mixes dictionary, ignored");
    return;
  }
  if (const Value* summary = info.find("_direct_summary"))
    SetSchemaKey(prefs_, "mixes", "_direct_summary", *summary);
  if (info["archive"].boolValue()) {
    ArchivePrefsFile();
    // Stored without scheduling the delayed save: the archive is the save.
    prefs_.storeWithoutSave("mixes", *mixes);
    // The generation moves on after the new mixes are stored and before the file is written. The
    // archive calls stand on both sides of the change: one before the store, one after the save.
    prefs_.bumpGeneration(0, kPrefsOriginLocal);
    SavePrefsFile();
    ArchivePrefsFile();
  } else {
    SetPrefObject("mixes", *mixes);
  }
}

void AppController::readMixes() {
  Value mixes = GetPrefObject("mixes");
  const Value dflt = DefaultMixes();
  // A missing or damaged preference is replaced and also stored, so later readers of "mixes" find
  // the same dictionary that is configured below.
  if (!mixes.isDictionary()) {
    mixes = dflt;
    SetPrefObject("mixes", mixes);
  }
  SetSchemaKey(prefs_, "mixes", "_dflt", Value(writeJson(dflt)));
  Call(hooks_.configureMixes, mixes);
  // Asked for only after configureMixes has run, so that the summary can reflect the mixes just
  // applied.
  if (hooks_.mixesDirectSummary)
    SetSchemaKey(prefs_, "mixes", "_direct_summary", Value(hooks_.mixesDirectSummary()));
  prefs_.bumpGeneration(0, kPrefsOriginLocal);
}

void AppController::remoteUpdateMixes() {
  // A change marked as coming from the remote mixes goes to its own hook with the stored value; a
  // change of other origin takes the full path, including the default and the schema.
  if (prefs_.changeOrigin() == kPrefsOriginRemoteMixes) {
    Call(hooks_.applyRemoteMixChanges, GetPrefObject("mixes"));
  } else {
    readMixes();
  }
}

void AppController::applicationWillFinishLaunching() {
  const std::string version = ShortVersionString();
  // The version is part of the key, so suppressing the alert lasts for this version and the next
  // one asks again.
  const std::string suppressKey = "suppress_bmd_alert_" + version;
  UserDefaults& defaults = prefs_.userDefaults();
  const bool suppressed = defaults.boolValue(suppressKey);
  const std::optional<CaptureCardVersion> card =
      hooks_.captureCardVersion ? hooks_.captureCardVersion() : std::nullopt;
  if (card) {
    LogPrintf("BMD firmware: %s (0x%08llx)\n", card->text.c_str(),
              static_cast<unsigned long long>(card->packed));
    LogPrintf("BMD SDK: %s (0x%08llx)\n", kRequiredCardVersionText,
              static_cast<unsigned long long>(kRequiredCardVersion));
    // Suppression is tested before the version, so this line is logged even when the card's
    // version is recent enough. Without a reported version the whole check is skipped.
    if (suppressed) {
      LogPrintf("BMD SDK: SDK/Firmware alert suppressed for Zelo %s\n", version.c_str());
    } else if (card->packed < kRequiredCardVersion) {
      AlertRequest r;
      r.message = "Blackmagic Desktop Video Version Mismatch";
      r.informative = StringWithFormat(
          "The current Blackmagic Desktop Video version (%s) is older than the version that Zelo requires. "
          "Blackmagic devices may fail to work. To ensure compatibility, please install Blackmagic Desktop "
          "Video version %s or higher.",
          card->text, kRequiredCardVersionText);
      r.buttons = {"Ignore", "Quit Now"};
      r.suppressionTitle = "Don't show this alert again\nfor this version of Zelo";
      window_->raise();
      // The key is captured by value because the answer may come after this method has returned
      // and its locals are gone.
      BeginAlertSheet(r, window_, [this, suppressKey](const AlertAnswer& a) {
        // The checkbox counts whichever button was pressed, and is written out before a possible
        // quit below.
        if (a.suppressed) {
          prefs_.userDefaults().set(suppressKey, Value(true));
          prefs_.userDefaults().synchronize();
        }
        // Answers are numbered from kAlertFirstButton in the order of r.buttons, so the second one
        // is "Quit Now".
        if (a.response == kAlertFirstButton + 1) terminate();
      });
    }
  }
  const Qt::KeyboardModifiers mods =
      hooks_.keyboardModifiers ? hooks_.keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
  // Control, Shift and Meta must all be held. Pending events are then processed for up to 100 ms,
  // so the splash can disappear from the screen before launching goes on.
  if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && (mods & Qt::MetaModifier)) {
    splash_->hide();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
}

// The order matters: state is saved while the hooks' owners still run, then the quitting flag is
// raised, and what remains is shut down after a pause. The preferences come last so that they
// include what the earlier steps changed.
void AppController::prepareForQuit() {
  UserDefaults& defaults = prefs_.userDefaults();
  // 1. What the next launch starts from.
  defaults.set("pref_updates", Value(static_cast<int64_t>(GetPrefsGeneration())));
  const QRect frame = window_->geometry();
  // Stores the middle of the top edge, not the corner: a window at x 100, y 50 and 1280 wide gives
  // "{740, 50}".
  defaults.set("window_tdc", Value(StringWithFormat("{%g, %g}", frame.x() + frame.width() / 2.0,
                                                    static_cast<double>(frame.y()))));
  // 2-4.
  Call(hooks_.saveMixesIfModified);
  Call(hooks_.saveMediaLibraryInfo);
  Call(hooks_.stopImageSequencePreparation);
  Call(hooks_.shutdownMediaEngine);
  Call(hooks_.killCaptureCardScreens);
  // 5. The render thread and the network threads end on the flag.
  SetQuitting(true);
  outputsActive_ = false;
  // A fixed wait, not a join: it blocks this thread for 250 ms so that the others can notice the
  // flag before the receivers and outputs below are shut down.
  std::this_thread::sleep_for(kQuitSettleTime);
  // 6.
  Call(hooks_.shutdownNdiReceivers);
  Call(hooks_.stopSharedTextureOutputs);
  Call(hooks_.savePlayerWindowPosition);
  Call(hooks_.playerPrepareForQuit);
  // 7.
  for (const QMetaObject::Connection& c : displayConnections_) disconnect(c);
  // Emptied so that a repeated call has no old connections to disconnect.
  displayConnections_.clear();
  // 8.
  if (prefs_.saveMark() != 0) SavePrefsFile();
  defaults.synchronize();
}

// First half of a restore: the quit work is done now, while the process stays alive for the
// restore itself. finishRestoreAllSettings must follow to end and relaunch the program.
void AppController::beginRestoreAllSettings() {
  LogLine("### preparing Restore ALL Settings From Archive.");
  prepareForQuit();
  // Makes applicationWillTerminate skip its own prepareForQuit, which would otherwise save the
  // running program's settings again after the restore.
  quitPrepared_ = true;
  Call(hooks_.prepareMediaScan);
}

void AppController::finishRestoreAllSettings() {
  LogLine("### finished Restore ALL Settings From Archive.  Relaunching app now.");
  // Set before terminate(), because applicationWillTerminate reads it to decide on the relaunch.
  relaunch_ = true;
  terminate();
}

void AppController::applicationWillTerminate() {
  // Lets the shutdown run once, however many times termination is announced.
  if (terminated_) return;
  terminated_ = true;
  if (!quitPrepared_) prepareForQuit();
  if (relaunch_) {
    LogLine("### Relaunching app now.");
    // The new run replaces this process once the shutdown below is done:
    // same process id, so whoever started the program keeps it.
    RequestRelaunchInPlace(relaunchArgv_);
  }
  Call(hooks_.dmx2oscStop);
  Call(hooks_.remoteAccessShutdown);
  Call(hooks_.prepareMediaScan);
  UserDefaults& defaults = prefs_.userDefaults();
  defaults.remove("launch_time_array");
  defaults.synchronize();
  heartbeat_->setEnabled(false);
  heartbeat_->setupOrTeardown();
  LogPrintf("%s shutdown complete (%s)\n", BundleName().c_str(), DateDescription().c_str());
  // A null argument flushes every open output stream, so the line above is written out before the
  // log is released.
  std::fflush(nullptr);
  Call(hooks_.releaseLog);
}

// Unlike sigTermQuit, this leaves out quitWithoutAsking and does not force a modal event loop to
// end.
void AppController::sigIntQuit() {
  LogPrintf("%s - quitting\n", BundleName().c_str());
  terminate();
}

void AppController::sigTermQuit() {
  LogPrintf("%s - quitting\n", BundleName().c_str());
  // Must come before terminate(), so that the request to quit already finds the hook's effect in
  // place.
  Call(hooks_.quitWithoutAsking);
  terminate();
  // A modal alert's own event loop ignores a quit; every loop ends now.
  if (QApplication::activeModalWidget()) QCoreApplication::exit(0);
}

void AppController::setupOrTeardownOscHeartbeatTimer() {
  heartbeat_->setupOrTeardown();
}

}  // namespace zelo
