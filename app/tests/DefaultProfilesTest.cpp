// The application core's profile steps over the process-wide library: reset
// stores the bundled fixture library in the show and leaves a pending match,
// commit moves it into the show, loading a show takes its libraries.
#include "app/DefaultProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/ZvOController.h"
#include "core/PropertyList.h"
#include "profiles/ZVProfiles.h"

namespace {

using zelo::Value;

TEST(DefaultProfiles, ResetCommitAndLoad) {
  Value show = Value::dictionary();
  zelo::PatchHooks hooks;
  zelo::AddProfileLibraryHooks(hooks, [&show] { return &show; });
  ZVProfiles& library = ZVProfiles::instance();

  hooks.resetDefaultProfiles();
  const auto bundled = zelo::readPropertyListFile(std::filesystem::path(std::getenv("ZELO_RESOURCES_DIR")) /
                                                  "FixtureLibrary.plist");
  ASSERT_TRUE(bundled);
  EXPECT_EQ(show["FixtureLibrary"], *bundled);
  const Value pending = hooks.tempUpdatedProfiles();
  ASSERT_TRUE(pending.isDictionary());
  EXPECT_EQ(pending.size(), bundled->size() + 1);  // the derived dual-output master
  EXPECT_TRUE(pending.contains("Zelo Master Sweepra Dual"));

  hooks.commitProfilesIfNeeded();
  EXPECT_EQ(show["FixtureLibraryWithVProfiles"], pending);
  EXPECT_FALSE(library.tempUpdatedProfiles());
  ASSERT_TRUE(library.showVProfiles());
  EXPECT_EQ(*library.showVProfiles(), pending);
  // Nothing pending: committing again changes nothing.
  show.remove("FixtureLibraryWithVProfiles");
  hooks.commitProfilesIfNeeded();
  EXPECT_FALSE(show.contains("FixtureLibraryWithVProfiles"));

  // A loaded show's libraries replace the library's, unless a match is pending.
  const Value loaded = Value::dictionary({{"FixtureLibrary", Value::dictionary({{"A", 1}})},
                                          {"FixtureLibraryWithVProfiles", Value::dictionary({{"B", 2}})}});
  zelo::LoadShowProfiles(loaded);
  EXPECT_EQ((*library.fixtureLibrary())["A"].intValue(), 1);
  EXPECT_EQ((*library.showVProfiles())["B"].intValue(), 2);
  hooks.resetDefaultProfiles();
  zelo::LoadShowProfiles(Value::dictionary({{"FixtureLibraryWithVProfiles", Value::dictionary({{"C", 3}})}}));
  EXPECT_FALSE(library.fixtureLibrary());
  EXPECT_EQ((*library.showVProfiles())["B"].intValue(), 2);
  // Asking for the profiles to be reloaded drops the pending match.
  hooks.updateConsoleProfiles(false);
  EXPECT_FALSE(library.tempUpdatedProfiles());
}

}  // namespace
