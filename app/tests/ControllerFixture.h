/*
 * Wires a controller to process-wide services for the length of one test. SetUp installs the
 * fixture's preference store and alert presenter, empties the command ring, resets the render gate
 * and registers the hooks; TearDown detaches the store and the presenter and resets the gate
 * again. Most hooks append a line of text to one shared list, so a test can check both that
 * something was asked and in what order. Main-thread work that a call leaves queued runs when the
 * test pumps the event loop.
 */
#pragma once
// A window-side controller over a preference store and user defaults in a
// temporary home, with hooks that record what the controller asks of the
// layers above.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/Alerts.h"
#include "app/AppCommandRing.h"
#include "app/AppController.h"
#include "app/MediaKeyStore.h"
#include "app/PrefStore.h"
#include "app/RenderGate.h"
#include "app/tests/AppTestSupport.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"

namespace apptest {

// Answers alerts from a script and records them.
class ScriptedAlerts final : public zelo::AlertPresenter {
 public:
  zelo::AlertAnswer runAlert(const zelo::AlertRequest& r) override {
    shown.push_back(r);
    // The same answer goes to every alert until the test changes it.
    return answer;
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<zelo::AlertRequest> shown;
  zelo::AlertAnswer answer;
};

class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    prefs.setUserDefaults(&defaults);
    SetPrefsProvider(&prefs);
    zelo::ResetRenderGate();
    zelo::GetAppCommandRing().clear();
    zelo::SetAlertPresenter(&alerts);
    controller.setMediaKeyStore(&keys);
    hooks.terminate = [this] { calls.push_back("terminate"); };
    hooks.startRenderThread = [this] { calls.push_back("startRenderThread"); };
    // The comma expression records the call and then yields true, the hook's result.
    hooks.constructDisplayObject = [this] { return calls.push_back("constructDisplayObject"), true; };
    hooks.installDisplayLinkCallback = [this] { calls.push_back("installDisplayLinkCallback"); };
    hooks.setRenderFrameDivision = [this](int n) { calls.push_back("frameDivision " + std::to_string(n)); };
    hooks.setNumLayers = [this](int n) { calls.push_back("setNumLayers " + std::to_string(n)); };
    hooks.dmx2oscStart = [this](const std::string& lines, const std::string& iface) {
      // Recorded as interface, bar, lines, which is the order opposite to the parameters.
      calls.push_back("dmx2oscStart " + iface + "|" + lines);
    };
    hooks.configureMixes = [this](const zelo::Value&) { calls.push_back("configureMixes"); };
    hooks.keyboardModifiers = [this] { return modifiers; };
    controller.setHooks(hooks);
  }
  void TearDown() override {
    // Both globals point at members of this object, so they are cleared before the members are
    // destroyed.
    zelo::SetAlertPresenter(nullptr);
    SetPrefsProvider(nullptr);
    zelo::ResetRenderGate();
  }
  // Re-registers the hooks after a test changed them.
  void applyHooks() { controller.setHooks(hooks); }
  bool called(const std::string& what) const {
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }
  // Runs the main thread's queued work for a while.
  static void pump(std::chrono::milliseconds span = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + span;
    // The body runs before the time is checked, so even a zero span processes events once.
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
  }

  // Declaration order matters: the paths below are worked out after the temporary home exists, and
  // the controller is built from prefs and destroyed before it.
  testkit::TempHome home;
  zelo::UserDefaults defaults{zelo::UserDefaults::pathForDomain(zelo::UserDefaults::kStandardDomain)};
  zelo::MediaKeyStore keys{home.config() / "ZeloPlayer" / zelo::MediaKeyStore::kFileName};
  zelo::PrefStore prefs;
  zelo::AppController controller{prefs};
  zelo::AppHooks hooks;
  ScriptedAlerts alerts;
  Qt::KeyboardModifiers modifiers;
  std::vector<std::string> calls;
};

}  // namespace apptest
