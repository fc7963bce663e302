// The console profiles in the running program: the store loads the profile
// blobs and quick patches of "Console Profiles" in the resources at start-up
// and the default show's fixture cells are built from them.
#include <gtest/gtest.h>

#include "app/tests/MainRoadFixture.h"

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

}  // namespace
