/*
 * Checks how device info answers lookups between channels, parameter IDs, value ranges and
 * embedded files, and how ID synonyms are read from XML. Most tests build a whole profile, from an
 * XML string or a hand-written blob, and query its DeviceInfo(); the colour test fills a bare
 * VProfileDeviceInfo through addRanges instead. The synonym tests work on files in temporary
 * folders, and the last one does so in a child process.
 */
#include "profiles/VProfileDeviceInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/TextUtil.h"
#include "profiles/VProfileParam.h"
#include "profiles/tests/ProfileTestSupport.h"

using profiletest::Element;
using profiletest::MakeBlob;
using profiletest::ProfileRef;
using profiletest::XMLProfile;

namespace fs = std::filesystem;

namespace {

// Keeps the order of the ranges as given, so comparing the result with a list checks sorting as
// well as membership.
std::vector<std::string> ids(const VProfileValueRanges& ranges) {
  std::vector<std::string> out;
  for (const auto& r : ranges) out.push_back(r->globalID);
  return out;
}

// Wraps one slotted_range per word in a parent element and imports them together. The result is
// read from info, which the import fills.
void addRanges(VProfileDeviceInfo& info, const std::string& rangeIDs) {
  std::string xml = "<p>";
  for (const std::string& id : zelo::WordArray(rangeIDs))
    xml += "<slotted_range param_name=\"color_1\" id=\"" + id + "\"/>";
  Element e(xml + "</p>");
  VProfileValueRange::ImportWithInfo(info, e.root, nullptr);
}

TEST(VProfileDeviceInfo, ChannelsAndParametersOfTheProfile) {
  XMLProfile p(
      "<mappings><param param_name=\"pan\" dmx_channel=\"1\"><linear_range id=\"pan_range\"/></param>"
      "<param param_name=\"zoom\" dmx_channel=\"4\"/></mappings>");
  VProfileDeviceInfo& info = p->DeviceInfo();
  // Pan is ID 2, tilt 3 and zoom 12. Channels come back as the XML writes them, counting from 1,
  // which leaves 0 free to mean that the profile lacks the parameter.
  EXPECT_EQ(info.DmxChannelFromParamID(2), 1);
  EXPECT_EQ(info.DmxChannelFromParamID(12), 4);
  EXPECT_EQ(info.DmxChannelFromParamID(3), 0);
  EXPECT_EQ(info.ParamForName("zoom"), 12);
  EXPECT_EQ(info.ParamForName("tilt"), 0);
  // A range ID leads to the parameter that holds the range. An unknown ID gives 0, just as an
  // unknown name does.
  EXPECT_EQ(info.ParamForID("pan_range"), 2);
  EXPECT_EQ(info.ParamForID("nothing"), 0);
  ASSERT_TRUE(info.ProfileParamForParam(12));
  EXPECT_EQ(info.ProfileParamForParam(12)->name, "zoom");
  // Zoom has no ranges, so it gets no key at all rather than an empty list.
  EXPECT_EQ(info.ParamValueRangeIDs(), (std::map<uint16_t, std::vector<std::string>>{{2, {"pan_range"}}}));
}

TEST(VProfileDeviceInfo, ColourRanges) {
  VProfileDeviceInfo wheels;
  addRanges(wheels, "yellow_wheel_choice Wheel2_gobo other wheel1_color cyan_mix");
  // Sorting ignores case: by plain byte order Wheel2_gobo would come before wheel1_color. The word
  // wheel also counts in any case and in mid-ID, as in yellow_wheel_choice.
  EXPECT_EQ(ids(wheels.WheelRanges()),
            (std::vector<std::string>{"wheel1_color", "Wheel2_gobo", "yellow_wheel_choice"}));
  // The colour list holds the wheels plus cyan_mix; the ID "other" lands in neither list.
  EXPECT_EQ(ids(wheels.ColorRanges()),
            (std::vector<std::string>{"cyan_mix", "wheel1_color", "Wheel2_gobo", "yellow_wheel_choice"}));
  EXPECT_TRUE(wheels.CanSplitColor());
  EXPECT_TRUE(wheels.IsSubtractiveMixer());

  VProfileDeviceInfo additive;
  addRanges(additive, "red_mix green_mix blue_mix");
  EXPECT_FALSE(additive.IsSubtractiveMixer());
  EXPECT_FALSE(additive.CanSplitColor());
  VProfileDeviceInfo none;
  // With no ranges at all the answer is subtractive, so it takes ranges such as red, green and
  // blue to turn it off.
  EXPECT_TRUE(none.IsSubtractiveMixer());
}

TEST(VProfileDeviceInfo, DependencyCheckRunsOnSanity) {
  XMLProfile plain("<mappings><param param_name=\"zoom\"><linear_range id=\"z\"/></param></mappings>");
  EXPECT_FALSE(plain->DeviceInfo().DependenciesCorrupt());
  VProfileDeviceInfo fresh;
  // The flag starts out true and a check has to clear it, so the false above also shows that
  // loading a profile ran the check.
  EXPECT_TRUE(fresh.DependenciesCorrupt());

  // Range z is active while f is, and f while z is, so following the dependencies never ends.
  XMLProfile looped(
      "<mappings><param param_name=\"zoom\"><linear_range id=\"z\"><while_active "
      "value_id=\"f\"/></linear_range>"
      "</param><param param_name=\"frost\"><linear_range id=\"f\"><while_active "
      "value_id=\"z\"/></linear_range>"
      "</param></mappings>");
  EXPECT_TRUE(looped->DeviceInfo().DependenciesCorrupt());
}

TEST(VProfileDeviceInfo, EmbeddedFilesAndTheDefaultConfiguration) {
  // Writes one file entry as an unnamed record with role, path and compressed bytes. Each
  // BeginDesc needs its own EndDesc, or later entries would nest inside this one.
  auto putFile = [](VCDescStream& w, const char* path, const std::string& bytes) {
    w.BeginDesc(0);
    w.PutString(kProfileKeyFileRole, "gobo_image");
    w.PutString(kProfileKeyFilePath, path);
    w.PutCompressed(kProfileKeyFileData, reinterpret_cast<const uint8_t*>(bytes.data()),
                    uint32_t(bytes.size()));
    w.EndDesc(false);
  };
  const std::string config =
      "<configuration><changes><slotted_range param_name=\"gobo_wheel\" value_id=\"gw\">"
      "<value label=\"Dots\" select=\"9\"/></slotted_range></changes></configuration>";
  ProfileRef p(MakeBlob([&](VCDescStream& w) {
    w.BeginDesc(kProfileKeyExtraFiles);
    putFile(w, "gobo.png", "PROFILE");
    putFile(w, "dots.png", "PROFILE DOTS");
    w.EndDesc(false);
    w.BeginDesc(kProfileKeyConfiguration);
    w.PutCompressed(kProfileKeyConfigurationXML, reinterpret_cast<const uint8_t*>(config.data()),
                    uint32_t(config.size()));
    // The configuration carries its own file list under the same key. Its gobo.png is empty on
    // purpose, to test the fallback to the profile's copy.
    w.BeginDesc(kProfileKeyExtraFiles);
    putFile(w, "gobo.png", "");
    putFile(w, "dots.png", "CONFIG DOTS");
    w.EndDesc(false);
    w.EndDesc(false);
  }));
  ASSERT_TRUE(p.get());
  const VProfileDeviceInfo& info = p->DeviceInfo();
  auto text = [](const zelo::Data& d) { return std::string(d.begin(), d.end()); };
  EXPECT_EQ(info.paths,
            (std::map<std::string, std::string>{{"dots.png", "gobo_image"}, {"gobo.png", "gobo_image"}}));
  // Passing the configuration makes its files win, but only where they hold bytes: dots.png comes
  // from the configuration, gobo.png still from the profile.
  EXPECT_EQ(text(info.DataForPath("gobo.png")), "PROFILE");
  EXPECT_EQ(text(info.DataForPath("gobo.png", info.wheelConfig.get())), "PROFILE");
  EXPECT_EQ(text(info.DataForPath("dots.png", info.wheelConfig.get())), "CONFIG DOTS");
  EXPECT_TRUE(info.DataForPath("missing.png").empty());
  EXPECT_TRUE(info.DataForPath("").empty());

  auto range = info.wheelConfig->ValueRangeForID("gw");
  ASSERT_EQ(range->values.size(), 1u);
  EXPECT_EQ(range->values[0]->label, "Dots");
  EXPECT_EQ(range->paramID, 14);
  // An unknown ID yields a range without values, not a null pointer.
  EXPECT_TRUE(info.wheelConfig->ValueRangeForID("other")->values.empty());
}

TEST(VProfileIDSynonyms, ReadsSynonymTexts) {
  testkit::TempDir dir;
  auto path = dir.write("s.xml",
                        "<list><synonyms value_id=\"short\">ab</synonyms>"
                        "<synonyms value_id=\"gap\">a  b</synonyms>"
                        "<synonyms value_id=\"gap2\">x y</synonyms>"
                        "<synonyms value_id=\"gap2\">replaced one</synonyms>"
                        "<synonyms>no id here</synonyms>"
                        "<group value_id=\"g\">not synonyms</group>"
                        "<synonyms value_id=\"cut\">before dam<age</synonyms></list>");
  // The single word "ab", the element without value_id and the group element leave no entry. Two
  // spaces in a row give an empty word between them, and for gap2 the later text is the one kept.
  auto table = VProfileIDSynonyms::InitWithPath(path).Synonyms();
  // The damaged end keeps what came before the damage.
  EXPECT_EQ(table, (VProfileIDSynonyms::Table{
                       {"cut", {"before", "dam"}}, {"gap", {"a", "", "b"}}, {"gap2", {"replaced", "one"}}}));
  EXPECT_TRUE(VProfileIDSynonyms::InitWithPath(dir / "absent.xml").Synonyms().empty());
}

TEST(VProfileIDSynonyms, TheSharedTableComesFromTheLibraryFolder) {
  // The shared table is read once per process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The file must exist before the first GetIDSynonyms() call in the child. The stream is a
  // temporary, so it is flushed and closed by then. The child reports through its exit code, 0 for
  // a match, because a failed expectation there would not reach the parent.
  EXPECT_EXIT(
      {
        testkit::TempHome home;
        fs::path resources = home.home() / ".local/share/ZeloPlayer/Library/resources";
        fs::create_directories(resources);
        std::ofstream(resources / "id_synonyms.xml")
            << "<s><synonyms value_id=\"open\">open white</synonyms></s>";
        const auto& table = VProfileDeviceInfo::GetIDSynonyms().Synonyms();
        auto it = table.find("open");
        std::exit(it != table.end() && it->second == std::vector<std::string>{"open", "white"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
