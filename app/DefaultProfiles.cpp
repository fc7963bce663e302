/*
 * Moves fixture profiles between the show and the shared profile library in two stages. A reset
 * matches the bundled library into temporary profiles, and a commit later turns these into the
 * show's matched library and clears them. While temporary profiles exist they count as a pending
 * match, which loading a show leaves in place.
 */
#include "app/DefaultProfiles.h"

#include "app/ZvOController.h"

#include <exception>
#include <filesystem>

#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "profiles/ZVProfiles.h"

namespace zelo {

bool ResetDefaultProfiles(Value* show) {
  ZVProfiles& library = ZVProfiles::instance();
  const std::filesystem::path path =
      std::filesystem::path(ApplicationResourcesPath()) / "FixtureLibrary.plist";
  std::optional<Value> fixtureLibrary = readPropertyListFile(path);
  if (!fixtureLibrary || !fixtureLibrary->isDictionary()) {
    LogPrintf("ERROR: fixture library %s missing or unreadable\n", path.c_str());
    // Clearing an earlier pending match keeps a later commit from storing it after this failed
    // reset.
    library.setTempUpdatedProfiles(std::nullopt);
    return false;
  }
  // Stored before the matching, so the show has the plain library even when the matching throws.
  if (show) show->set("FixtureLibrary", *fixtureLibrary);
  try {
    library.setupTempProfiles(*fixtureLibrary);
  } catch (const std::exception& e) {
    LogPrintf("ERROR: fixture library %s: %s\n", path.c_str(), e.what());
    library.setTempUpdatedProfiles(std::nullopt);
    return false;
  }
  int matched = 0;
  for (const auto& [name, entry] : *library.tempUpdatedProfiles()->asDictionary())
    if (entry["VProfileMatchInfo"].isArray()) ++matched;
  LogPrintf("Profiles: %d fixture types matched, highest control ident %d\n", matched,
            int(library.maxControlIdent()));
  return true;
}

void CommitProfilesIfNeeded(Value* show) {
  ZVProfiles& library = ZVProfiles::instance();
  if (!library.tempUpdatedProfiles()) return;
  library.setShowVProfiles(library.tempUpdatedProfiles());
  if (show) show->set("FixtureLibraryWithVProfiles", *library.tempUpdatedProfiles());
  // Must come last, since both steps above read the pending result.
  library.setTempUpdatedProfiles(std::nullopt);
}

void LoadShowProfiles(const Value& show) {
  ZVProfiles& library = ZVProfiles::instance();
  const Value* plain = show.find("FixtureLibrary");
  library.setFixtureLibrary(plain && plain->isDictionary() ? std::optional<Value>(*plain) : std::nullopt);
  // The plain library above is replaced in either case; a pending match holds back just the
  // matched one, which the commit will set.
  if (library.tempUpdatedProfiles()) return;
  const Value* matched = show.find("FixtureLibraryWithVProfiles");
  library.setShowVProfiles(matched && matched->isDictionary() ? std::optional<Value>(*matched)
                                                              : std::nullopt);
}

void AddProfileLibraryHooks(PatchHooks& hooks, std::function<Value*()> show) {
  hooks.tempUpdatedProfiles = [] { return ZVProfiles::instance().tempUpdatedProfiles().value_or(Value()); };
  hooks.updateConsoleProfiles = [](bool reload) { ZVProfiles::instance().updateConsoleProfiles(reload); };
  // The show is asked for at each call, not when the hooks are set up, so a show opened later is
  // the one changed.
  hooks.resetDefaultProfiles = [show] { ResetDefaultProfiles(show ? show() : nullptr); };
  hooks.commitProfilesIfNeeded = [show] { CommitProfilesIfNeeded(show ? show() : nullptr); };
}

}  // namespace zelo
