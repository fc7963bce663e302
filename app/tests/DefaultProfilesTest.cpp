// The application core's profile steps over the process-wide library: reset
// stores the bundled fixture library in the show and leaves a pending match,
// commit moves it into the show, loading a show takes its libraries.
#include "app/DefaultProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ZvOController.h"
#include "console/ConsoleLibrary.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/ZVProfiles.h"
#include "show/FixtureCell.h"
#include "testkit/TempDir.h"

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

namespace {

// The fixture cells of one server built from the bundled library as the
// profile library matched it: each takes every matched parameter as a
// controller of its ident and builds its engine fixtures.
TEST(DefaultProfiles, BundledMatchedEntriesBuildFixtureCells) {
  namespace fs = std::filesystem;
  InitConsoleLibrary();  // the parameter names of the profiles
  testkit::TempHome home;
  testkit::TempDir dir;
  zelo::UserDefaults defaults{dir / "defaults.plist"};
  RefPtr<VPatchProfiles> patch(new VPatchProfiles);
  RefPtr<VConsoleProfiles> store(new VConsoleProfiles(patch.get()));
  store->Reload(false, fs::path(std::getenv("ZELO_BIN_DIR")) / "resources" / "Console Profiles", std::nullopt,
                defaults);
  const fs::path resources = std::getenv("ZELO_RESOURCES_DIR");
  ZVProfiles library(resources, store);
  library.setupTempProfiles(*zelo::readPropertyListFile(resources / "FixtureLibrary.plist"));
  const Value& matched = *library.tempUpdatedProfiles();

  DmxLocationList locations;
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Value>> entries;
  int address = 1;
  for (const char* type : {"Zelo Global Master V5", "Zelo Master V5", "Zelo Layer V5"}) {
    const Value& profile = matched[type];
    entries.push_back(std::make_unique<Value>(zelo::Dictionary{
        {"Name", type},
        {"Location", Value(zelo::Dictionary{
                         {"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", address}})}}));
    zelo::FixtureCell cell(entries.back().get(), profile, &locations, &lock, std::nullopt);
    address += int(profile["Channels"].intValue());
    std::vector<int64_t> idents;
    std::function<void(const Value&)> walk = [&](const Value& v) {
      if (v.isDictionary() && v.contains("ID")) idents.push_back(v["ID"].intValue());
      if (const zelo::Array* a = v.asArray())
        for (const Value& e : *a) walk(e);
    };
    walk(profile["Parameters"]);
    ASSERT_FALSE(idents.empty()) << type;
    EXPECT_EQ(cell.controlList().size(), idents.size()) << type;
    for (int64_t ident : idents)
      EXPECT_NE(cell.getController(int32_t(ident)), nullptr) << type << " " << ident;
    EXPECT_EQ(cell.controllersMaxIndex(), *std::max_element(idents.begin(), idents.end())) << type;
    EXPECT_NE(cell.engineFixture(0), nullptr) << type;
  }
}

}  // namespace
