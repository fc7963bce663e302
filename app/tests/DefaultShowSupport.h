#pragma once
// Shared by the tests that launch the document side on the default "Player"
// show with real cells: the packed console profiles, a presenter that takes
// every alert's first button, the lifecycle hooks a test needs, and the
// launch as the program runs it.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/Alerts.h"
#include "app/ZvOController.h"
#include "console/ConsoleLibrary.h"
#include "core/UserDefaults.h"
#include "profiles/VConsoleProfiles.h"

namespace defaultshow {

class FirstButton final : public zelo::AlertPresenter {
 public:
  zelo::AlertAnswer runAlert(const zelo::AlertRequest&) override { return zelo::AlertAnswer{}; }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
};

// The bundled console profiles as the build packs them beside the programs
// (ZELO_BIN_DIR), so that the show's entries match and its cells get their
// parameters.
inline void LoadPackedConsoleProfiles(zelo::UserDefaults& defaults) {
  InitConsoleLibrary();
  VConsoleProfiles::Shared()->Reload(
      false, std::filesystem::path(std::getenv("ZELO_BIN_DIR")) / "resources" / "Console Profiles",
      std::nullopt, defaults);
}

// Nothing runs later, a fixed bundle path, and the product check the
// program makes between DMX profile types.
inline zelo::LifecycleHooks TestLifecycleHooks() {
  zelo::LifecycleHooks lh;
  lh.runLater = [](int, std::function<void()>) {};
  lh.bundlePath = [] { return std::string("/opt/zelo/ZeloPlayer"); };
  lh.profileIsCompatible = [](int a, int b) { return (a >= 16) == (b >= 16) ? 1 : 0; };
  return lh;
}

// The launch steps the application runs, up to the first periodic update,
// which builds the default show when no show file is opened.
inline void Launch(zelo::ZvOController& controller) {
  // A program starts wanting no quit; the quit word is the process's, and an
  // earlier test may have left it set.
  zelo::gWantsToQuit.store(0);
  controller.awakeFromNib();
  controller.applicationWillFinishLaunching();
  controller.zvDocumentInitCalled();
  controller.applicationWillUpdate();
  controller.update();
}

}  // namespace defaultshow
