// The demo show kept in resources/Demo (written by tools/make_demo_show.py)
// against the program's own rules: the patch the program makes for a new
// "Player" server, cue records its readers walk, scenes keyed by their
// unique ids, and a media folder the media scan numbers as the cues expect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "show/CueRecord.h"
#include "show/ZvPatchCommon.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zelo::Value;

constexpr int kPlayerSubProfile = 23;
constexpr int kLayerIdentLibrary = 6, kLayerIdentOpacity = 7, kLayerIdentFile = 8;
constexpr int kLayerFixId = 9187;

// Location fields are numbers or their decimal texts, as the show readers
// take them.
long Number(const Value& v) {
  if (const std::string* text = v.asString()) return std::stol(*text);
  return long(v.intValue(-1));
}

fs::path Resources() {
  const char* r = std::getenv("ZELO_RESOURCES_DIR");
  return r ? r : "resources";
}

class DemoShow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<Value> top = zelo::readPropertyListFile(Resources() / "Demo/Demo.zeloplayer");
    ASSERT_TRUE(top && (*top)["Data"].isDictionary()) << "the show lies under \"Data\"";
    show = (*top)["Data"];
  }
  Value show;
};

TEST_F(DemoShow, PatchIsTheDefaultPlayerServerAsTheProgramMakesIt) {
  EXPECT_EQ(show["kZvProfilesVersion"].intValue(), 4033);
  EXPECT_EQ(show["kZvShowMode"].stringValue(), "kZvShowSceneMode");
  const Value& table = show["DataByFixtureName"];
  const Value& server = table["Player"];
  ASSERT_TRUE(server.isDictionary());
  EXPECT_EQ(server["FixtureLibraryWithVProfilesRef"].stringValue(), ".Zelo with Layers");
  EXPECT_EQ(server["ZeloProfileType"].intValue(), kPlayerSubProfile);
  EXPECT_EQ(server["Location"]["Protocol"].stringValue(), "ArtNet");
  EXPECT_EQ(server["Location"]["IP_addr"].stringValue(), "127.0.0.1");
  EXPECT_EQ(Number(server["Location"]["Universe"]), 0);
  EXPECT_EQ(Number(server["Location"]["DmxAddressOneBased"]), 1);

  // Its parts where the program's own blueprints put them.
  const std::optional<Value> flat = zelo::readPropertyListFile(Resources() / "ZvPatchProfilesFlat.plist");
  ASSERT_TRUE(flat);
  const std::optional<Value> set = zelo::ZvPatchCommon::createBlueprints(1, 3, *flat, kPlayerSubProfile);
  ASSERT_TRUE(set);
  const zelo::Array& blueprints = *(*set)["kZvPatchKeyBlueprints"].asArray();
  EXPECT_EQ(table.size(), blueprints.size() + 1);
  for (const Value& b : blueprints) {
    const std::string name = "Player " + b["suffix"].stringValue();
    const Value& part = table[name];
    ASSERT_TRUE(part.isDictionary()) << name;
    EXPECT_EQ(part["FixtureLibraryWithVProfilesRef"], b["Type"]) << name;
    EXPECT_EQ(part["Sibling"], b["Sibling"]) << name;
    EXPECT_EQ(part["Parent"].stringValue(), "Player") << name;
    EXPECT_EQ(part["Location"]["DmxAddressOneBased"], b["DmxAddressOneBased"]) << name;
    EXPECT_EQ(part["Location"]["UniverseOffsetV4"], b["UniverseOffsetV4"]) << name;
  }
}

TEST_F(DemoShow, EveryScenePutsReadableCueRecordsOnTheLayers) {
  const zelo::Dictionary* scenes = show["ScenesMain"].asDictionary();
  ASSERT_TRUE(scenes && scenes->size() >= 3);
  std::set<std::string> cues;
  for (const auto& [key, scene] : *scenes) {
    EXPECT_EQ(scene["uniqueID"].stringValue(), key);
    cues.insert(scene["cueNum"].stringValue());
  }
  EXPECT_EQ(cues.size(), scenes->size()) << "cue numbers are unique";

  for (int layer = 1; layer <= 3; ++layer) {
    const Value& cell = show["DataByFixtureName"]["Player Layer " + std::to_string(layer)];
    const zelo::Dictionary* data = cell["ScenesMain"].asDictionary();
    ASSERT_TRUE(data) << layer;
    EXPECT_EQ(data->size(), scenes->size()) << "one record per scene and layer";
    for (const auto& [key, record] : *data) {
      EXPECT_TRUE(scenes->contains(key)) << key;
      const zelo::Data* bytes = record.asData();
      ASSERT_TRUE(bytes && bytes->size() >= kCueHeaderBytes) << key;
      EXPECT_EQ((*bytes)[2] | (*bytes)[3] << 8, kLayerFixId) << "header fixture id";
      std::set<int> idents;
      EXPECT_EQ(WalkCueRecord(*bytes,
                              [&](std::span<const uint8_t> r) {
                                idents.insert(CueRecordControlIdent(r));
                                return true;
                              }),
                0)
          << key;
      EXPECT_TRUE(idents.contains(kLayerIdentOpacity) && idents.contains(kLayerIdentLibrary) &&
                  idents.contains(kLayerIdentFile))
          << key;
    }
  }
}

TEST_F(DemoShow, SceneOnePutsStillOneOneOnLayerOneAtFull) {
  const Value& record = show["DataByFixtureName"]["Player Layer 1"]["ScenesMain"]["1001"];
  ASSERT_NE(record.asData(), nullptr);
  std::map<int, int> values;
  WalkCueRecord(*record.asData(), [&](std::span<const uint8_t> r) {
    values[CueRecordControlIdent(r)] = CueWord(r, 4);
    return true;
  });
  EXPECT_EQ(values[kLayerIdentOpacity], 255);
  EXPECT_EQ(values[kLayerIdentLibrary], 1);
  EXPECT_EQ(values[kLayerIdentFile], 1);
  EXPECT_EQ(show["ScenesMain"]["1001"]["cueNum"].stringValue(), "1");

  // The media folder holds that still as folder 1, file 1.
  EXPECT_TRUE(fs::exists(Resources() / "Demo/Media/001.Stills/001.Red.png"));
  EXPECT_TRUE(fs::exists(Resources() / "Demo/Media/002.Movies/001.Countdown.mov"));
  // The OSC settings of the show: on, 9000 in, 8000 feedback.
  const Value& osc = show["kOscPrefsKey"];
  EXPECT_TRUE(osc["kOscEnabledKey"].boolValue());
  EXPECT_EQ(osc["kOscInputPortKey"].intValue(), 9000);
  EXPECT_EQ(osc["kOscOutputPortKey"].intValue(), 8000);
}

// The committed demo is what tools/make_demo_show.py writes today, so a
// change of the script reaches the demo (scripts/run.sh runs the script
// before every start, and it rewrites only what differs). The movie is
// ffmpeg's and stays out of the comparison.
TEST(DemoShowFiles, AreWhatTheDemoScriptWrites) {
  const fs::path source = mainroad::EnvOr("ZELO_SOURCE_DIR", ".");
  testkit::TempDir out;
  ASSERT_EQ(mainroad::RunCommand({"python3", (source / "tools/make_demo_show.py").string(),
                                  out.path().string(), "--no-movie"}),
            0);
  for (const char* file : {"Demo.zeloplayer", "dmx2osc.json", "Media/001.Stills/001.Red.png",
                           "Media/001.Stills/002.Green.png", "Media/001.Stills/003.Blue.png"}) {
    const std::string made = testkit::readFile(out / file);
    ASSERT_FALSE(made.empty()) << file;
    EXPECT_TRUE(made == testkit::readFile(source / "resources/Demo" / file))
        << "resources/Demo/" << file
        << " is older than tools/make_demo_show.py: run the script on resources/Demo";
  }
}

}  // namespace
