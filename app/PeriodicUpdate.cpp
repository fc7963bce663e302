// The document side's main-thread heartbeat, 60 times a second: it guards
// against fatal exceptions and unfinished start-up, runs the console events
// other threads and windows queued (deletions, reconfigurations, profile
// reloads, transport jumps, scene triggers) and refreshes the fixture
// displays, the scene list and the info bar.
#include <exception>
#include <mutex>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/StartupKeys.h"
#include "app/StatusLine.h"
#include "app/ZvOController.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/VTaskManager.h"
#include "profiles/ZVProfiles.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace {

// At 60 updates a second, the displays refresh 15 times a second while the user drags.
constexpr int kTrackingDivider = 4;
// Counted in updates, so the window is marked for redisplay at most 7.5 times a second.
constexpr int kWindowRedisplayDivider = 8;
const char* const kReconfigured = "Helmic's configuration of Server was changed.";
const char* const kReconfigButton = "Finish reconfiguring Helmic (Relaunch)";

std::string WithAutosave(const std::string& text, const std::optional<std::string>& copy) {
  return copy ? StringWithFormat("%@\nA copy of the show file was auto-saved:\n%@", text, *copy) : text;
}

// An event whose keys are missing or of the wrong kind.
struct BadEvent : std::exception {
  const char* what() const noexcept override { return "malformed console event"; }
};

// Missing, non-text and empty names are all refused by throwing BadEvent, which update() handles
// apart from other exceptions: the event is logged and dropped, with no alert.
std::string RequiredName(const Value& event) {
  const Value& name = event["FixtureName"];
  if (!name.isString() || name.stringValue().empty()) throw BadEvent();
  return name.stringValue();
}

}  // namespace

// The early returns come in order of urgency: relaunch offer, quitting, modal window, fatal
// exception, unfinished start-up. Only an update that passes them all advances the count and
// reaches the queued events.
void ZvOController::update() {
  // A finished reconfiguration that needs a relaunch keeps drawing off until
  // it is offered; handled here, before the drawing check would end the update.
  if (reconfigRelaunchPending_ && gWantsToQuit.load() == 0) {
    // The copy is saved before the offer is shown, so that the message can name it.
    const std::optional<std::string> copy = autosaveShow("", false, nullptr);
    clearReconfigRelaunchPending();
    relaunchButtonText(WithAutosave(kReconfigured, copy), kReconfigButton);
  }
  // A lambda and not a stored result, because the events run below can start a quit or leave a
  // relaunch pending; it is asked again after the queue is drained.
  const auto safeToDraw = [this] { return gWantsToQuit.load() == 0 && !reconfigRelaunchPending_; };
  if (!safeToDraw()) return;
  // Queued events stay where they are until the modal window has closed.
  if (life_.hasModalWindow && life_.hasModalWindow()) return;
  if (VTaskManager::instance().checkForFatalException()) {
    if (shouldExit("Error", true,
                   std::string("Zelo Helmic encountered an exception.\nPlease restart at your earliest "
                               "convenience.\nSee Details in system log (using "
                               "/Applications/Utilities/Console.app).\nFor recovery options, hold down " +
                               StartupOptionKeysText() + " while restarting the app.")))
      relaunch();
    return;
  }
  if (!continueStartupIfNeeded()) return;
  // A requested reset makes the count 0, which passes every divider test below, so this update
  // refreshes everything that is otherwise thinned out.
  updateCount_ = resetUpdateCount_ ? 0 : updateCount_ + 1;
  resetUpdateCount_ = false;

  if (life_.isEventTracking && life_.isEventTracking()) {
    if (updateCount_ % kTrackingDivider == 0) {
      updateFixtureDisplays();
      if (life_.updateInfoBar) life_.updateInfoBar();
    }
    // During tracking the events stay queued unless updates were expressly allowed. That
    // permission ends with the first update outside tracking.
    if (!allowUpdatesWhileTracking_) return;
  } else {
    allowUpdatesWhileTracking_ = false;
  }

  // Console events, in arrival order. The queue's lock is held only to look
  // at and remove the first event, never while one runs.
  while (true) {
    Value event;
    {
      std::lock_guard lock(consoleEventsLock_);
      if (consoleEvents_.empty()) break;
      // Copied and not yet removed: the event stays at the front of the queue while it runs and is
      // taken off afterwards, whether it succeeded or failed.
      event = consoleEvents_.front();
    }
    const int64_t type = event["NotificationType"].intValue();
    bool fatal = false;
    try {
      executeConsoleEvent(event);
    } catch (const BadEvent& e) {
      LogPrintf("## console event dropped (%s): %s\n", e.what(), writeJson(event).c_str());
    } catch (const std::exception& e) {
      VTaskManager::instance().printStackTrace(&e);
      // A failed deletion or reconfiguration is shown at once, and the loop then goes on with the
      // next event. Other failures end this update.
      if (type == kEventDeleteFixture || type == kEventReconfigure) {
        RunCriticalShowAlert(type == kEventDeleteFixture
                                 ? "An unrecoverable error occurred while deleting a fixture."
                                 : "An unrecoverable error occurred while changing configuration.",
                             "ERROR", "", kCriticalOptionReset | kCriticalOptionQuit);
      } else {
        // Left queued it would fail again on every update: it goes, and the
        // next update reports the failure.
        LogPrintf("ERROR: console event of type %d failed (%s) and was dropped\n", static_cast<int>(type),
                  e.what());
        VTaskManager::instance().reportCaughtException(e);
        fatal = true;
      }
    }
    {
      std::lock_guard lock(consoleEventsLock_);
      // The queue may have been emptied while the event ran and the lock was free.
      if (!consoleEvents_.empty()) consoleEvents_.pop_front();
    }
    // The remaining events wait, so the failure is dealt with before any of them runs.
    if (fatal) return;
  }

  if (!safeToDraw()) return;
  if (life_.pixelMapStatusText) {
    std::string text = life_.pixelMapStatusText();
    // The status text is shown only when it changes, so an unchanged text does not keep
    // overwriting other messages.
    if (text != pixelMapStatus_) {
      pixelMapStatus_ = std::move(text);
      ShowStatusText(pixelMapStatus_);
    }
  }
  if (life_.safeReadPlayHeadTime) {
    const TCVal head = life_.safeReadPlayHeadTime();
    if (head.packed != cueTime_.packed) cueTime_ = head;
  }
  const bool throttled = life_.uiThrottled && life_.uiThrottled();
  // When throttled, only even counts refresh, which halves the rate to 30 a second.
  if (!throttled || updateCount_ % 2 == 0) {
    updateFixtureDisplays();
    if (life_.updateInfoBar) life_.updateInfoBar();
  }
}

// Each kind checks the keys it requires before it changes anything, so a BadEvent leaves the show
// as it was.
void ZvOController::executeConsoleEvent(const Value& event) {
  const Value& typeValue = event["NotificationType"];
  if (!typeValue.isNumber()) throw BadEvent();
  const int64_t type = typeValue.intValue();
  switch (type) {
    case kEventDeleteFixture: {
      const std::string name = RequiredName(event);
      // Saved before the deletion, so the copy still holds the fixture.
      autosaveShow("preDeleteFixture", true, nullptr);
      deleteFixture(name, false);
      return;
    }
    case kEventReconfigure: {
      RequiredName(event);
      // The gate is closed while fixtures are rebuilt. The earlier state is kept and put back at
      // the end, so a gate that was already closed is not opened here.
      const bool was = setGate(false);
      const std::shared_ptr<FixtureNode> f = reconfigureFixture(event);
      document_.updateChangeCount(ZvDocument::Change::Done);
      savePreferencesAndState();
      saveShowData(std::nullopt);
      if (deferReconfig_) {
        const std::optional<std::string> copy = autosaveShow("", false, nullptr);
        relaunchButtonText(WithAutosave(kReconfigured, copy), kReconfigButton);
        if (f && f->numChildren() > 0 && fixtureTable().contains(f->fixtureName())) {
          // The server and its backups are built again from their entries.
          std::vector<std::string> servers = {f->fixtureName()};
          for (const std::string& b : f->backupServerNames()) servers.push_back(b);
          // Entries of the server, its backups and their children are copied before the deletions,
          // because the rebuild below sets them into the table again.
          Dictionary kept;
          for (const std::string& s : servers) {
            std::shared_ptr<FixtureNode> server = fixtureWithName(s);
            if (!server) continue;
            if (const Value* e = fixtureTable().find(s)) kept[s] = *e;
            for (size_t i = 0; i < server->numChildren(); ++i)
              if (auto c = server->child(i))
                if (const Value* e = fixtureTable().find(c->fixtureName())) kept[c->fixtureName()] = *e;
          }
          // All servers go before any is added back, so the rebuilt fixtures do not meet their old
          // namesakes.
          for (const std::string& s : servers) deleteFixture(s, true);
          updateFixtureConnections();
          const Value profiles = ZVProfiles::instance().showVProfiles().value_or(Value(Dictionary{}));
          for (const auto& [name, entry] : kept) {
            // The entry has to be in the table before the fixture is added by name.
            fixtureTable().set(name, entry);
            addFixtureWithName(name, profiles);
          }
        }
        updateFixtureConnections();
        setCurrentSequenceAndScenes(currentShowSeqName_);
        deferReconfig_ = false;
      }
      setGate(was);
      return;
    }
    case kEventReloadProfile:
      RequiredName(event);
      // The copy is made before the profiles are refreshed, so it shows the state ahead of the
      // reload.
      autosaveShow("preReloadProfile", true, nullptr);
      ZVProfiles::instance().updateConsoleProfiles(true);
      ResetDefaultProfiles(&showData_);
      reloadFixtureProfile(event);
      return;
    case kEventGoToTime: {
      const Value& time = event["Time"];
      if (!time.isNumber()) throw BadEvent();
      // Once quitting has begun the jump is dropped silently; it still counts as handled and
      // leaves the queue.
      if (gWantsToQuit.load() != 0) return;
      if (life_.goToTime) life_.goToTime(TCValFromPacked(static_cast<uint32_t>(time.intValue())), false, 9);
      return;
    }
    case kEventNothing:
      return;
    case kEventSceneTriggered:
      if (gWantsToQuit.load() != 0) return;
      if (life_.handleSceneTriggered) life_.handleSceneTriggered(event);
      return;
    case kEventSunsetChanged:
      if (life_.sunsetChanged) life_.sunsetChanged();
      return;
    default:
      // An unknown type is only logged. As nothing is thrown, update() removes it like a handled
      // event.
      LogPrintf("Notification type:%d dict:\n%s\n", static_cast<int>(type), writeJson(event).c_str());
  }
}

// Called from both the tracking and the normal path of update(). The window redisplay is left out
// during tracking; the OSC and scene updates are not.
void ZvOController::updateFixtureDisplays() {
  if (life_.updatePreviewProgramDisplays) life_.updatePreviewProgramDisplays(updateCount_);
  if (updateCount_ % kWindowRedisplayDivider == 0 && !(life_.isEventTracking && life_.isEventTracking()) &&
      life_.markWindowNeedsDisplay)
    life_.markWindowNeedsDisplay();
  if (life_.oscPeriodicUpdate) life_.oscPeriodicUpdate();
  if (isInSceneMode_ && life_.updateSceneDisplay) life_.updateSceneDisplay();
}

}  // namespace zelo
