// The console profiles in the running program: the store loads the profile
// blobs and quick patches of "Console Profiles" in the resources at start-up
// and the default show's fixture cells are built from them.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"
#include "profiles/VProfileBundler.h"

namespace {

using namespace mainroad;

// The bundled profiles make the default "Player" show: every fixture patched,
// the show loaded, no error line.
TEST_F(MainRoad, BundledConsoleProfilesMakeTheDefaultShow) {
  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  ASSERT_TRUE(p->waitForLog("[Patch] Adding fixture 'Player Layer 3'", std::chrono::seconds(60))) << p->log();
  EXPECT_NE(p->log().find("[Patch] Adding fixture 'Player Master'"), std::string::npos);
  quitCleanly(*p);
}

// Profiles that arrive as a bundle: the bundled profile sources are packed
// into a profile bundle, and the bundle imported into a copy of the
// resources whose "Console Profiles" holds nothing else. The program loads
// the imported blobs and templates and makes the default show from them.
TEST_F(MainRoad, ImportedProfileBundleMakesTheDefaultShow) {
  const fs::path sources = fs::path(EnvOr("ZELO_SOURCE_DIR", ".")) / "resources/Console Profiles";
  const fs::path bundle = work / "Player Profiles.VProf";
  VProfileBundler bundler;
  ASSERT_TRUE(bundler.bundleDirectory(sources.string(), bundle.string()));
  const fs::path profiles = resources() / "Console Profiles";
  fs::remove(profiles);  // the link to the built ones
  fs::create_directories(profiles);
  ASSERT_TRUE(bundler.importProfileBundle(bundle.string(), profiles.string()));
  size_t blobs = 0, templates = 0;
  for (const auto& e : fs::directory_iterator(profiles)) {
    blobs += e.path().extension() == ".VPBin";
    templates += e.path().extension() == ".VQpat";
  }
  size_t sourceFiles = 0;
  for (const auto& e : fs::directory_iterator(sources)) sourceFiles += e.path().extension() == ".VCtrl";
  ASSERT_EQ(blobs, sourceFiles);
  ASSERT_GE(templates, 1u);

  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  ASSERT_TRUE(p->waitForLog("[Patch] Adding fixture 'Player Layer 3'", std::chrono::seconds(60))) << p->log();
  EXPECT_NE(p->log().find("[Patch] Adding fixture 'Player Master'"), std::string::npos);
  quitCleanly(*p);
}

}  // namespace
