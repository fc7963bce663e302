// The ISF shaders of the media folder in the running program: the start-up
// scan prewarms every shader a texture effect names, the broken one is
// reported and the good one lands in the user's private ISF cache folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"

namespace {

using namespace mainroad;

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(MainRoad, TheStartUpScanPrewarmsTheMediaFoldersISFShaders) {
  const fs::path effects = work / "Demo/Media/003.Effects";
  Put(effects / "good.fs", R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.5}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * amount; }
)");
  Put(effects / "broken.fs", "this is no ISF file\n");
  for (const auto& [file, shader] :
       {std::pair<const char*, const char*>{"001.Good.txfx", "good.fs"}, {"002.Broken.txfx", "broken.fs"}})
    ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"ISFShaderFile", shader}}),
                                            effects / file, zelo::PlistFormat::Xml));

  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  // The program finds the media folder through the resources' "Plugins".
  const fs::path scanned = resources() / "Plugins/003.Effects";
  const std::string good = (scanned / "good.fs").string(), broken = (scanned / "broken.fs").string();
  ASSERT_TRUE(p->waitForLog("Media Scan ISF: found shader txfx='" + (scanned / "001.Good.txfx").string()))
      << p->log();
  ASSERT_TRUE(p->waitForLog("ISF prewarm parse failed for " + broken)) << p->log();
  const std::string log = p->log();
  EXPECT_EQ(log.find("ISF prewarm parse failed for " + good), std::string::npos) << log;
  EXPECT_EQ(log.find("ISF prewarm compiler error"), std::string::npos) << log;

  // The cache: this user's folder in the runtime folder, holding the good file's entry.
  const fs::path cache = home() / "ZeloISFCache";
  struct stat st {};
  ASSERT_EQ(lstat(cache.c_str(), &st), 0) << log;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string entries;
  for (const auto& e : fs::directory_iterator(cache))
    if (e.path().extension() == ".json") entries += testkit::readFile(e.path());
  EXPECT_NE(entries.find(good), std::string::npos) << entries;
  EXPECT_EQ(entries.find(broken), std::string::npos);
  quitCleanly(*p);
}

}  // namespace
