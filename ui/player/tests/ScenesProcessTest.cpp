// The scene list in the running program: after a show loads, scenes whose
// layer-1 cue disagrees with what the effect slots must hold are mended and
// logged; the mended show goes into the working copy, so a second start on
// that copy has nothing left to mend.
#include <gtest/gtest.h>

#include <regex>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"

namespace {

using namespace mainroad;

constexpr int kEffect1 = 39, kEffect2 = 45, kEffect3 = 51;

long Count(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class MainRoadScenes : public MainRoad {
 protected:
  // Scene 1 ("Red still") has its effect slots at 0; scenes 2 to 4 hold the
  // demo's "Effect 1" 221 and "Effect 2" 21, scene 3 with "Effect 3" at 3,
  // scene 4 at 25.
  void writeShow() {
    std::vector<std::string> args = {"python3", EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                                     (work / "Demo").string()};
    const int values[][3] = {{1, kEffect1, 0}, {1, kEffect2, 0}, {3, kEffect3, 3}, {4, kEffect3, 25}};
    for (const auto& v : values)
      args.insert(args.end(),
                  {"--layer1-value", std::to_string(v[0]), std::to_string(v[1]), std::to_string(v[2])});
    ASSERT_EQ(RunCommand(args), 0);
  }
};

TEST_F(MainRoadScenes, BadSceneDataIsMendedOnceAfterTheLoad) {
  writeShow();
  {
    auto p = start({show().string()});
    ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
    const std::string log = p->log();
    EXPECT_NE(log.find("PATCHING SOFTWARE BUG: repair 'Effect 1' 0 should be 221 scene DScene Red still"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("PATCHING SOFTWARE BUG: repair 'Effect 2' 0 should be 21 scene DScene Red still"),
              std::string::npos);
    EXPECT_NE(log.find("PATCHING SOFTWARE BUG: repair 'Effect 3' 3 should be 25 scene DScene Green still"),
              std::string::npos);
    EXPECT_EQ(Count(log, "PATCHING SOFTWARE BUG"), 3) << "the scenes that hold the right values stay";
    EXPECT_EQ(log.find("mismatched filenum"), std::string::npos) << "library and file make the media number";
    quitCleanly(*p);
  }
  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  EXPECT_EQ(p->log().find("PATCHING SOFTWARE BUG"), std::string::npos) << p->log();
  quitCleanly(*p);
}

// A recalled scene without a picture gets the thumbnail the renderer makes
// of its first frame (the preview deck follows the recall and shows it),
// and the working copy keeps it.
TEST_F(MainRoad, ARecalledSceneGetsItsThumbnail) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  tx.send(kOscPort, OscMessage("/zp/clip/1"));
  ASSERT_TRUE(p->waitForLog("thumbnail of file", std::chrono::seconds(60))) << p->log();
  std::smatch size;
  const std::string log = p->log();
  ASSERT_TRUE(std::regex_search(log, size, std::regex("thumbnail of file \\d+: (\\d+) x (\\d+)")));
  EXPECT_LE(std::stoi(size[1]), 300);
  EXPECT_LE(std::stoi(size[2]), 200);
  EXPECT_EQ(p->terminate(), 0) << p->log();
  const zelo::Value working = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  const zelo::Value& scene = working["Data"]["ScenesMain"]["1001"];
  ASSERT_TRUE(scene.isDictionary()) << p->log();
  const zelo::Data* image = scene["image"].asData();
  ASSERT_TRUE(image && image->size() > 4) << "no thumbnail kept";
  EXPECT_EQ((*image)[0], 0xFF);
  EXPECT_EQ((*image)[1], 0xD8);
  EXPECT_EQ(ErrorLines(p->log()), "");
}

}  // namespace
