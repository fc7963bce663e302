/*
 * Builds a small resources folder in a temporary directory, opens the profile library over it and
 * checks how fixture library entries are completed from console profiles. A test first adds
 * profiles, quick patches and idents to Library and then calls open(), which writes the
 * registries, loads the store and reads the idents. Matching runs through setupTempProfiles, or
 * directly through the current or the legacy matcher. New idents stay in the library's registry,
 * so an earlier match affects later ones. One test uses the bundled resources instead.
 */
#include "profiles/ZVProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "console/tests/ConsoleLogRecorder.h"
#include "core/DataCompression.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "profiles/VConsoleProfiles.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileParam.h"
#include "profiles/tests/ProfileTestSupport.h"

namespace fs = std::filesystem;
using zelo::Value;

namespace {

// One param element; `extra` holds further attributes or children.
std::string param(const std::string& name, int channel, const std::string& label,
                  const std::string& extra = "", const std::string& body = "") {
  return "<param param_name=\"" + name + "\" dmx_channel=\"" + std::to_string(channel) + "\" label=\"" +
         label + "\" " + extra + ">" + body + "</param>";
}

std::string profileXML(const std::string& option, const std::string& params, int channels,
                       const std::string& groups = "", const std::string& fixture = "ZEloV4") {
  // Without groups the representations section is left out entirely, which is what makes the
  // matcher lay the component out in a default tab.
  return "<?xml version=\"1.0\"?>\n<profile manufacturer=\"Tolvane Lighting\" name=\"" + fixture +
         "\" option=\"" + option +
         "\" format=\"0.7\" mod_date=\"2020-01-01T00:00:00+00:00\"><mappings><number_of_dmx_channels>" +
         std::to_string(channels) + "</number_of_dmx_channels>" + params + "</mappings>" +
         (groups.empty() ? ""
                         : "<representations><zelo_player_groups>" + groups +
                               "</zelo_player_groups></representations>") +
         "</profile>\n";
}

// A resources folder with "Console Profiles", ident plists, a store over it
// and a library on both.
struct Library {
  testkit::TempHome home;
  // Declared before the members built from it: builtIn and defaults take their paths from dir as
  // they are initialised. Destruction runs in reverse, so the library and the store are gone
  // before the folder is.
  testkit::TempDir dir;
  fs::path builtIn = dir / "Console Profiles";
  zelo::UserDefaults defaults{dir / "defaults.plist"};
  RefPtr<VPatchProfiles> patch{new VPatchProfiles};
  RefPtr<VConsoleProfiles> store;
  std::unique_ptr<ZVProfiles> lib;
  Value layerIdents = Value::dictionary(), masterIdents = Value::dictionary();
  int files = 0;

  Library() {
    InitConsoleLibrary();
    fs::create_directories(builtIn);
  }
  void profile(const std::string& xml) {
    // The counter is shared with quickPatch, so files written by one test get different numbers.
    // Profiles have to be added before open(), which loads the folder.
    const std::string name = "p" + std::to_string(files++);
    profiletest::BlobRef blob(profiletest::PackProfile(dir, xml, name + ".VCtrl"));
    std::ofstream(builtIn / (name + ".VPBin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.get()->Data()), blob.get()->Length());
  }
  // A quick patch of fixture "ZEloV4" (or another) with one device.
  void quickPatch(const std::string& device, const std::string& components,
                  const std::string& fixture = "ZEloV4") {
    // The running number lets two patches of one fixture stand side by side. They are looked up by
    // the manufacturer, fixture and device names inside the XML, not by the file name.
    std::ofstream(builtIn / (fixture + std::to_string(files++) + ".VQpat"))
        << "<quick_patch manufacturer=\"Tolvane Lighting\" name=\"" << fixture << "\" format=\"0.7\">"
        << "<compound_device name=\"" << device << "\">" << components << "</compound_device></quick_patch>";
  }
  static std::string component(const std::string& option, int dmx) {
    return "<device option=\"" + option + "\" dmx_offset=\"" + std::to_string(dmx) + "\"/>";
  }
  static Value ident(int id, const std::string& name, const std::string& component, int dup = 0) {
    // The shape of an entry in the ident plists. A zero duplicate index is left out, which the
    // matcher reads the same as a stored 0, as the repeated lights show.
    Value e = Value::dictionary(
        {{"ID", id},
         {"Name", name},
         {"VProfileDict", Value::dictionary({{"VProfileName", "Tolvane Lighting-ZEloV4-" + component}})}});
    if (dup) e.set("DuplicateGroupIndex", dup);
    return e;
  }
  ZVProfiles& open() {
    // The order matters: the plists have to be on disk before updateControlIdents reads them, and
    // the store has to be loaded before anything is matched against it.
    zelo::writePropertyListFile(layerIdents, dir / "LayerControlIdents.plist", zelo::PlistFormat::Xml);
    zelo::writePropertyListFile(masterIdents, dir / "MasterControlIdents.plist", zelo::PlistFormat::Xml);
    store = RefPtr<VConsoleProfiles>(new VConsoleProfiles(patch.get()));
    store->Reload(false, builtIn, std::nullopt, defaults);
    lib = std::make_unique<ZVProfiles>(dir.path(), store);
    lib->updateControlIdents();
    return *lib;
  }
};

Value entry(const std::string& type, const std::string& quickPatch) {
  // The parameter list is empty, so whatever a match returns in it was put there from the console
  // profiles, unless a test sets entries of its own.
  return Value::dictionary({{"Type", type},
                            {"DefaultQuickPatchName", quickPatch},
                            {"VProfileRoot", "Tolvane Lighting-ZEloV4-"},
                            {"Parameters", Value::array()}});
}

// Every parameter dictionary of a group structure, depth first.
void collect(const Value& v, std::vector<Value>& out) {
  // A dictionary is taken as a whole and not searched inside; arrays alone are descended into, as
  // groups can be nested.
  if (v.isDictionary()) out.push_back(v);
  if (const zelo::Array* a = v.asArray())
    for (const Value& e : *a) collect(e, out);
}
// Returns the first hit in depth-first order, or a null value if there is none. Where several
// parameters share a name, as the repeated lights do, the full list from collect has to be used
// instead.
Value byName(const Value& matched, const std::string& name) {
  std::vector<Value> all;
  collect(matched["Parameters"], all);
  for (const Value& d : all)
    if (d["Name"].stringValue() == name) return d;
  return Value();
}

// A layer of two components: texture (opacity, a 16-bit in frame) and
// effects (volume), each laid out by its own groups.
void addLayer(Library& l) {
  // Opacity is on channel 1, and the 16-bit frame takes 2 for its coarse and 3 for its fine byte,
  // which makes three channels.
  l.profile(profileXML(
      "V5 Texture",
      param("Intensity", 1, "Opacity", "", "<linear_range id=\"opacity.full\"/>") +
          param("In_Frame", 2, "In Frame", "bits=\"16\" fine_16_bit_dmx_channel=\"3\" home_value=\"32767\""),
      3,
      "<helmic_group label=\"Media\"><helmic_tab/><param label=\"Opacity\"/><param label=\"In "
      "Frame\"/></helmic_group>"));
  l.profile(profileXML("V5 Effects", param("Misc_1", 2, "Layer Volume"), 2));
  // The first component starts at 10 and not at 0, to show that offsets count from the first
  // component: the second one lies at 13 - 10 = 3.
  l.quickPatch("Zelo Layer V5", Library::component("V5 Texture", 10) + Library::component("V5 Effects", 13));
  l.layerIdents.set("7", Library::ident(7, "Opacity", "Texture"));
}

}  // namespace

TEST(ZVProfiles, CurrentMatcherFillsEntriesFromTheComponents) {
  Library l;
  addLayer(l);
  ZVProfiles& lib = l.open();
  // Tests that call a matcher directly set the generation themselves; those that go through
  // setupTempProfiles leave the choice to it.
  lib.setMatchingZeloV4(true);
  auto matched = lib.matchVProfile(entry("Zelo Layer V5", "X"), "Tolvane Lighting/ZEloV4/Zelo Layer V5");
  ASSERT_TRUE(matched);
  ASSERT_EQ((*matched)["VProfileMatchInfo"].size(), 2u);
  EXPECT_EQ((*matched)["VProfileMatchInfo"][1]["parentDmxOffset"].intValue(), 3);
  // The second component starts at 3 and has two channels, so the layer ends at 3 + 2 = 5.
  EXPECT_EQ((*matched)["Channels"].intValue(), 5);

  const Value opacity = byName(*matched, "Opacity");
  EXPECT_EQ(opacity["ID"].intValue(), 7);
  EXPECT_EQ(opacity["DmxAddressOneBased"].intValue(), 1);
  EXPECT_EQ(opacity["Type"].intValue(), 1);
  RefPtr<VProfile> texture = l.store->ProfileForFixtureID("Tolvane Lighting-ZEloV4-V5 Texture", 1);
  // The entry keeps the first 28 bytes of the parameter's Info as raw data. Changing the fields at
  // the start of that struct therefore changes what the entries contain.
  const ProfileParamEntry& info = texture->DeviceInfo().params.at("Intensity")->Info();
  ASSERT_EQ(opacity["mEncoderSensitivity"].asData()->size(), 28u);
  EXPECT_EQ(std::memcmp(opacity["mEncoderSensitivity"].asData()->data(), &info, 28), 0);
  auto ranges = ZVProfiles::decodedValueRanges(*opacity.asDictionary());
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_EQ((*ranges)[0]->globalID, "opacity.full");

  const Value inFrame = byName(*matched, "In Frame");
  // A plain channel has type 1, and one with a fine channel has type 2. The default comes from
  // home_value.
  EXPECT_EQ(inFrame["Type"].intValue(), 2);
  EXPECT_EQ(inFrame["VDefault"].intValue(), 32767);
  EXPECT_EQ(inFrame["ID"].intValue(), 8);  // new: one above the highest ident

  // The effects component had no groups: a default tab named by its option.
  const Value volume = byName(*matched, "Layer Volume");
  // Its own channel 2 plus the component's offset 3. Its ident 9 follows the 8 just given to "In
  // Frame", so new idents depend on the order of matching.
  EXPECT_EQ(volume["DmxAddressOneBased"].intValue(), 5);
  EXPECT_EQ(volume["ID"].intValue(), 9);
  EXPECT_EQ(lib.maxControlIdent(), 9);
  ASSERT_TRUE(lib.nameForControlIdent(9, kZvFixIdLayer));
  EXPECT_EQ(*lib.nameForControlIdent(9, kZvFixIdLayer), "Layer Volume");

  // Matching the library again makes no new ident.
  lib.setupTempProfiles(Value::dictionary(
      {{"Zelo Layer V5", entry("Zelo Layer V5", "Tolvane Lighting/ZEloV4/Zelo Layer V5")}}));
  EXPECT_EQ(lib.maxControlIdent(), 9);
  EXPECT_EQ(byName((*lib.tempUpdatedProfiles())["Zelo Layer V5"], "Layer Volume")["ID"].intValue(), 9);
}

TEST(ZVProfiles, SetupDispatchesByQuickPatchGeneration) {
  Library l;
  addLayer(l);
  ZVProfiles& lib = l.open();
  // A type of no server kind: the current matcher answers a copy with 0
  // channels; the legacy one matches its root profile by address.
  Value other = entry("Other", "");
  other.set("VProfileRoot", "Tolvane Lighting-ZEloV4-V5 Effects");
  const auto with = [&](const std::string& q) {
    Value e = other;
    e.set("DefaultQuickPatchName", q);
    return e;
  };
  Value done = with("Tolvane Lighting/ZEloV4/Zelo Layer V5");
  // The presence of match info marks an entry as finished. It comes back unchanged, although its
  // quick patch would otherwise be matched.
  done.set("VProfileMatchInfo", Value::array());
  // The generation is read from the fixture part of the quick patch name. The first entry goes to
  // the current matcher, and the next two, of the previous generation and of no known one, go to
  // the legacy matcher. A value that is no dictionary is passed through.
  lib.setupTempProfiles(Value::dictionary({{"v5", with("Tolvane Lighting/ZEloV5/Zelo Layer V5")},
                                           {"v3", with("Tolvane Lighting/ZEloV3/Zelo Layer V5")},
                                           {"none", with("Tolvane Lighting/Other/Zelo Layer V5")},
                                           {"done", done},
                                           {"text", "not an entry"}}));
  const Value& out = *lib.tempUpdatedProfiles();
  EXPECT_EQ(out["v5"]["Channels"].intValue(), 0);
  EXPECT_EQ(out["v5"]["VProfileMatchInfo"].size(), 0u);
  // The root profile has two channels, which shows that the legacy matcher really used it and
  // didn't just copy the entry.
  EXPECT_EQ(out["v3"]["Channels"].intValue(), 2);
  EXPECT_EQ(out["none"]["Channels"].intValue(), 2);
  EXPECT_EQ(out["done"], done);
  EXPECT_EQ(out["text"].stringValue(), "not an entry");
  // No "Zelo Master": nothing is derived.
  EXPECT_FALSE(out.contains("Zelo Master Sweepra Dual"));
}

TEST(ZVProfiles, RegistryKeyOrderAndNewIdents) {
  Library l;
  l.profile(profileXML("Texture", param("Intensity", 1, "Level") + param("Misc_1", 2, "Fresh"), 2));
  l.quickPatch("L", Library::component("Texture", 0) + Library::component("Effects", 2));
  // "Level" of another component in four keys: each scores 2 on its name;
  // the first in key order (3, 10, then 0 and -1) wins.
  for (const char* key : {"-1", "0", "10", "3"})
    l.layerIdents.set(key, Library::ident(std::atoi(key), "Level", "Other"));
  Value bad = Library::ident(3, "Level", "Other");
  // Bytes that don't decode to ranges. The entry must still take part in scoring by name and win
  // with ident 3.
  bad.set("valueRanges", Value(zelo::Data{1, 2, 3, 4, 5, 6}));
  l.layerIdents.set("3", bad);
  ZVProfiles& lib = l.open();
  EXPECT_EQ(lib.maxControlIdent(), 10);
  EXPECT_FALSE(ZVProfiles::decodedValueRanges(*lib.registry(kZvFixIdLayer)["3"].asDictionary()));

  lib.setMatchingZeloV4(true);
  // The effects component has no profile: logged and skipped, the texture
  // still matches.
  auto matched = lib.matchVProfile(entry("Zelo Layer", ""), "Tolvane Lighting/ZEloV4/L");
  ASSERT_TRUE(matched);
  EXPECT_EQ(byName(*matched, "Level")["ID"].intValue(), 3);
  // No entry carries this name, so it gets one above the highest ident, 10 + 1.
  EXPECT_EQ(byName(*matched, "Fresh")["ID"].intValue(), 11);
  EXPECT_EQ(lib.maxControlIdent(), 11);
}

TEST(ZVProfiles, EmptyRegistryStartsAtOne) {
  Library l;
  ZVProfiles& lib = l.open();
  // setControlIdent works on state that a matcher normally prepares: the per-profile data is
  // cleared and the fixture kind, which picks the registry, is set. Calling it alone means doing
  // both first.
  lib.resetForNextProfile();
  lib.setMatchingZvFixId(kZvFixIdOutputMaster);
  ZvNodeRef e = ZvNode::NewDict();
  e->set("Name", "Anything");
  // Without a console parameter there is nothing but the entry itself to score, and with an empty
  // registry the new ident is 0 + 1.
  lib.setControlIdent(e, nullptr);
  EXPECT_EQ(e->get("ID").intValue(), 1);
  EXPECT_EQ(lib.maxControlIdent(), 1);
}

TEST(ZVProfiles, IdentScoring) {
  Library l;
  // A console parameter with two ranges to score against.
  profiletest::XMLProfile p(
      "<mappings>" +
      param("Misc_1", 1, "Speed", "", "<linear_range id=\"a.one\"/><linear_range id=\"b.two\"/>") +
      "</mappings>");
  const VProfileParam& q = *p->DeviceInfo().params.at("Misc_1");
  const auto ranges = [&](std::initializer_list<const char*> ids) {
    VProfileValueRanges list;
    for (const char* id : ids) {
      auto r = std::make_shared<VProfileValueRange>();
      r->globalID = id;
      list.push_back(r);
    }
    // The registry holds ranges as a compressed archive, so the lists are packed the same way
    // here; unpacked bytes would not decode and would add nothing to a score.
    return Value(*zelo::compress(*ArchiveValueRanges(list)));
  };
  Value nameOnly = Library::ident(20, "Speed", "Far");
  Value oneRange = Library::ident(30, "Other", "Far");
  oneRange.set("valueRanges", ranges({"a.one"}));
  // This entry has another name but shares the component, the address and one range with the
  // parameter under test.
  Value sameComponent = Library::ident(40, "Other", "V5 Texture");
  sameComponent.set("valueRanges", ranges({"b.two"}));
  sameComponent.set("DmxAddressOneBased", 4);
  struct Case {
    const char* what;
    Value registry;
    std::string component;
    int64_t expected;
  };
  // A score of 2 is enough to reuse an ident and a score of 1 is not, so a lone shared range leads
  // to 30 + 1 = 31. With both candidates present, 11 beats 2 and gives 40. A spot light skips the
  // scoring, and its address 4 becomes the ident.
  const Case cases[] = {
      {"name only (2) is taken", Value::dictionary({{"20", nameOnly}}), "V5 Texture", 20},
      {"one shared range (1) makes a new ident", Value::dictionary({{"30", oneRange}}), "V5 Texture", 31},
      {"the same component scores 11 over a name",
       Value::dictionary({{"20", nameOnly}, {"40", sameComponent}}), "V5 Texture", 40},
      {"spot lights take their address", Value::dictionary({{"20", nameOnly}}), "Spot Light", 4},
  };
  for (const Case& c : cases) {
    // A new library for each case, because setControlIdent can add to the registry and that would
    // change the scores of the next one.
    Library one;
    one.masterIdents = c.registry;
    ZVProfiles& lib = one.open();
    lib.resetForNextProfile();
    lib.setMatchingZvFixId(kZvFixIdGlobalMaster);
    ZvNodeRef e = ZvNode::NewDict();
    e->set("Name", "Speed");
    e->set("DmxAddressOneBased", 4);
    e->set("VProfileDict", Value::dictionary({{"VProfileName", "Tolvane Lighting-ZEloV4-" + c.component}}));
    lib.setControlIdent(e, &q);
    EXPECT_EQ(e->get("ID").intValue(), c.expected) << c.what;
  }
}

TEST(ZVProfiles, TimingChannelsAndReservedEntries) {
  ConsoleLogRecorder log;
  Library l;
  ZVProfiles& lib = l.open();
  // The first two parameters name the same timing channel, so they have to share a single timing
  // entry.
  profiletest::XMLProfile p("<mappings>" + param("Misc_1", 1, "Object xFade", "timing_channel=\"4\"") +
                            param("Misc_2", 2, "Transition", "timing_channel=\"4\"") +
                            param("Misc_3", 3, "Lib") + "</mappings>");
  const auto& params = p->DeviceInfo().params;
  lib.resetForNextProfile();
  lib.setMatchingZvFixId(kZvFixIdLayer);
  lib.setMatchingZeloV4(true);
  // The current group receives the new entries. It starts with its title string and one
  // dictionary, which the timing entry has to be placed in front of.
  ZvNodeRef group = ZvNode::FromValue(Value::array({"Media", Value::dictionary({{"Name", "Fade Type"}})}));
  lib.setCurrentGroup(group);
  const Value d = Value::dictionary({{"VProfileName", "Tolvane Lighting-ZEloV4-Texture"}});
  ZvNodeRef a = lib.addVProfileParam(*params.at("Misc_1"), d, nullptr);
  ZvNodeRef b = lib.addVProfileParam(*params.at("Misc_2"), d, nullptr);
  // One timing entry for the shared channel, before "Fade Type".
  ASSERT_EQ(group->items.size(), 5u);
  const ZvNode& timing = *group->items[1];
  EXPECT_EQ(timing.get("Type").intValue(), kLibParamTypeTiming);
  EXPECT_EQ(timing.get("DmxAddressOneBased").intValue(), 4);
  EXPECT_EQ(timing.get(".Hidden").intValue(), 1);
  EXPECT_EQ(timing.get("Name").stringValue(), "xFade Time");  // the second overwrote the first's name
  EXPECT_EQ(group->items[2]->get("Name").stringValue(), "Fade Type");
  // The object fade is shown as "Reserved" and keeps its label under "LegacyName". "Transition",
  // on the same timing channel, isn't renamed.
  EXPECT_EQ(a->get("Name").stringValue(), "Reserved");
  EXPECT_EQ(a->get("LegacyName").stringValue(), "Object xFade");
  EXPECT_EQ(a->get("Snap").intValue(), 1);
  EXPECT_EQ(b->get("Name").stringValue(), "Transition");

  // The reserved object fade of its own gives a "Reserved2" timing entry.
  ZvNodeRef alone = ZvNode::FromValue(Value::array({"Object"}));
  lib.setCurrentGroup(alone);
  lib.addVProfileParam(*params.at("Misc_1"), d, nullptr);
  // The title, the parameter and its timing entry. With no "Fade Type" to go in front of, the
  // timing entry comes last.
  ASSERT_EQ(alone->items.size(), 3u);
  EXPECT_EQ(alone->items[2]->get("Name").stringValue(), "Reserved2");
  EXPECT_EQ(alone->items[2]->get("LegacyName").stringValue(), "Object xFade Time");
  // Of a previous-generation profile it keeps its name.
  ZvNodeRef v3 = ZvNode::NewArray();
  lib.setCurrentGroup(v3);
  // The generation is taken from the profile name in this dictionary, not from the flag set
  // earlier, which still says current.
  ZvNodeRef kept = lib.addVProfileParam(
      *params.at("Misc_1"), Value::dictionary({{"VProfileName", "Tolvane Lighting-ZEloV3-Object"}}), nullptr);
  EXPECT_EQ(kept->get("Name").stringValue(), "Object xFade");

  // A library-and-file entry at neither channel of the pair.
  ZvNodeRef pair = ZvNode::NewDict();
  pair->set("Type", kLibParamTypeLibraryFile);
  // The parameter is on channel 3 and the entry at 9, which is neither of the two channels it may
  // stand for. The mismatch is logged, and the entry keeps its name.
  pair->set("DmxAddressOneBased", 9);
  pair->set("Name", "Library");
  lib.update(pair, *params.at("Misc_3"), d);
  EXPECT_EQ(log.count("lib/file dmx address mismatch.  FixtureLibrary.plist does not match VProfile"), 1);
  EXPECT_EQ(pair->get("Name").stringValue(), "Library");
}

TEST(ZVProfiles, GlobalMasterRepeatsAndPimsy) {
  Library l;
  l.profile(profileXML("V5 Master", param("Intensity", 1, "Master Level"), 5));
  // The second parameter has channel 0, which means it occupies none, and must not lead to an
  // entry or an ident.
  l.profile(profileXML("V5 Pro Light",
                       param("Intensity", 1, "Light Intensity") + param("Misc_1", 0, "Nothing"), 9));
  std::string lights;
  // The master takes the first five channels and each light nine more, so the lights begin at 5,
  // 14, 23, 32 and 41.
  for (int i = 0; i < 5; ++i) lights += Library::component("V5 Pro Light", 5 + 9 * i);
  l.quickPatch("Zelo Global Master V5", Library::component("V5 Master", 0) + lights);
  l.quickPatch("Zelo Global Master V5 Pimsy", Library::component("V5 Master", 0), "ZEloV4x");
  l.masterIdents.set("1", Library::ident(1, "Master Level", "Master"));
  // The five lights have the same name and component. Only the duplicate index tells their idents
  // apart, so it has to follow the order of the lights in the quick patch.
  for (int i = 0; i < 5; ++i)
    l.masterIdents.set(std::to_string(10 + i), Library::ident(10 + i, "Light Intensity", "Pro Light", i));
  ZVProfiles& lib = l.open();
  lib.setMatchingZeloV4(true);
  auto matched =
      lib.matchVProfile(entry("Zelo Global Master V5", ""), "Tolvane Lighting/ZEloV4/Zelo Global Master V5");
  ASSERT_TRUE(matched);
  // Five channels for the master and 5 * 9 = 45 for the lights.
  EXPECT_EQ((*matched)["Channels"].intValue(), 50);
  std::vector<Value> all;
  collect((*matched)["Parameters"], all);
  std::vector<int64_t> ids, dups, addresses;
  for (const Value& d : all) {
    if (!d.contains("ID")) continue;
    ids.push_back(d["ID"].intValue());
    dups.push_back(d["DuplicateGroupIndex"].intValue());
    addresses.push_back(d["DmxAddressOneBased"].intValue());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 10, 11, 12, 13, 14}));
  EXPECT_EQ(dups, (std::vector<int64_t>{0, 0, 1, 2, 3, 4}));
  // Channel 1 of each component, counted from one: the offsets 0, 5, 14, 23, 32 and 41 plus 1.
  EXPECT_EQ(addresses, (std::vector<int64_t>{1, 6, 15, 24, 33, 42}));
  EXPECT_EQ(lib.maxControlIdent(), 14);  // the channel-less parameter made no entry

  // "Pimsy" expects the master alone.
  Value pimsy = entry("Zelo Global Master V5 Pimsy", "");
  auto small = lib.matchVProfile(pimsy, "Tolvane Lighting/ZEloV4x/Zelo Global Master V5 Pimsy");
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)["Channels"].intValue(), 5);
}

TEST(ZVProfiles, FailedMatchesKeepTheEntry) {
  ConsoleLogRecorder log;
  Library l;
  addLayer(l);
  ZVProfiles& lib = l.open();
  lib.setMatchingZeloV4(true);
  const std::string qp = "Tolvane Lighting/ZEloV4/Zelo Layer V5";
  // Unknown quick patch; no root.
  EXPECT_FALSE(lib.matchVProfile(entry("Zelo Layer V5", ""), "Tolvane Lighting/ZEloV4/Nothing"));
  EXPECT_EQ(log.count("ERROR: Matching Profile not found for Tolvane Lighting/ZEloV4/Nothing"), 1);
  Value rootless = entry("Zelo Layer V5", "");
  // The current matcher needs a root and gives no result without one. The legacy matcher accepts
  // layers and masters that have none.
  rootless.remove("VProfileRoot");
  EXPECT_FALSE(lib.matchVProfile(rootless, qp));

  // A custom parameter with an address that no console parameter replaced.
  Value custom = entry("Zelo Layer V5", "");
  custom.set("CustomParameters",
             Value::array({"Custom", Value::dictionary({{"Name", "Ghost"}, {"DmxAddressOneBased", 40}})}));
  // One leftover custom parameter refuses the whole entry, even though the rest of the layer would
  // have matched.
  EXPECT_FALSE(lib.matchVProfile(custom, qp));
  EXPECT_EQ(log.count("ERROR: unmatched profile custom parameter 'Ghost'"), 1);

  // One that replaces a parameter by name is taken.
  Value replaced = entry("Zelo Layer V5", "");
  replaced.set("CustomParameters",
               Value::array({"Custom", Value::dictionary({{"Name", "In Frame"}, {"Mine", 1}})}));
  // The custom dictionary takes the place of the console parameter of the same name. Its own keys
  // survive, and what it lacks, such as the address 2, is filled in from the profile. The separate
  // list is then removed from the result.
  auto ok = lib.matchVProfile(replaced, qp);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->contains("CustomParameters"));
  EXPECT_EQ(byName(*ok, "In Frame")["Mine"].intValue(), 1);
  EXPECT_EQ(byName(*ok, "In Frame")["DmxAddressOneBased"].intValue(), 2);
}

TEST(ZVProfiles, ParamInfoOfAnotherLength) {
  ConsoleLogRecorder log;
  ProfileParamEntry out;
  // A pattern that is neither 7 nor 0, so a byte that the call left untouched would show up in the
  // loop below.
  std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
  zelo::Data twenty(20, 7);
  ZVProfiles::getVParamInfo(&out, zelo::Dictionary{{"mEncoderSensitivity", Value(twenty)}});
  EXPECT_EQ(log.count("bad ParamInfo length in profile!"), 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
  // Short data is copied as far as it goes and the rest is cleared: bytes 0 to 19 are 7, and 20 to
  // 27 are 0.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(bytes[i], i < 20 ? 7 : 0) << i;
  // A value that isn't data clears the start as well, so nothing of the previous call is left
  // there.
  ZVProfiles::getVParamInfo(&out, zelo::Dictionary{{"mEncoderSensitivity", Value("text")}});
  EXPECT_EQ(bytes[0], 0);
}

// The bundled resources: the packed console profiles of the build, the
// quick patches, ident registries and fixture library of the tree.
TEST(ZVProfiles, BundledLibraryMatchesWithoutNewIdents) {
  ConsoleLogRecorder log;
  testkit::TempHome home;
  testkit::TempDir dir;
  // Both environment variables have to be set for this test, as a path can't be made from a null
  // pointer.
  const fs::path resources = std::getenv("ZELO_RESOURCES_DIR");
  const fs::path packed = fs::path(std::getenv("ZELO_BIN_DIR")) / "resources" / "Console Profiles";
  zelo::UserDefaults defaults{dir / "defaults.plist"};
  RefPtr<VPatchProfiles> patch(new VPatchProfiles);
  RefPtr<VConsoleProfiles> store(new VConsoleProfiles(patch.get()));
  store->Reload(false, packed, std::nullopt, defaults);
  // Tied to the bundled files: adding or removing a console profile means changing this count, and
  // the same goes for the channel totals below.
  EXPECT_EQ(store->ProfileCount(), 32u);
  ZVProfiles lib(resources, store);
  lib.updateControlIdents();
  // The highest ident and the registry sizes are taken before matching. If they are the same
  // afterwards, each bundled parameter found its ident in the plists.
  const int32_t highest = lib.maxControlIdent();
  const auto before = lib.registry(kZvFixIdLayer).size() + lib.registry(kZvFixIdOutputMaster).size();
  EXPECT_EQ(lib.registry(kZvFixIdLayer)["7"]["Name"].stringValue(), "Opacity");
  EXPECT_EQ(lib.registry(kZvFixIdLayer)["97"]["Name"].stringValue(), "Layer Volume");

  auto library = zelo::readPropertyListFile(resources / "FixtureLibrary.plist");
  ASSERT_TRUE(library);
  // Messages from loading are dropped, so what the loop below reports comes from matching. Any
  // message counts as a failure there, not just an error.
  log.clear();
  lib.setupTempProfiles(*library);
  EXPECT_EQ(log.count("ERROR"), 0);
  for (const auto& [kind, text] : log.entries()) ADD_FAILURE() << text;
  EXPECT_EQ(lib.maxControlIdent(), highest);
  EXPECT_EQ(lib.registry(kZvFixIdLayer).size() + lib.registry(kZvFixIdOutputMaster).size(), before);

  const Value& out = *lib.tempUpdatedProfiles();
  for (const auto& [name, e] : *out.asDictionary()) {
    // This entry is exempt, so it may come through without match info.
    if (name == ".Zelo with Layers") continue;
    EXPECT_TRUE(e["VProfileMatchInfo"].isArray()) << name;
  }
  // An entry derived from "Zelo Master" during setup; the dispatch test shows that it is absent
  // when that one is.
  ASSERT_TRUE(out.contains("Zelo Master Sweepra Dual"));
  EXPECT_EQ(out["Zelo Master Sweepra Dual"]["Channels"].intValue(), 93);
  auto flat = zelo::readPropertyListFile(resources / "ZvPatchProfilesFlat.plist");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->size(), 24u);
  // The flat plist serves as an independent reference for the channel totals of its 24 fixtures.
  for (const auto& [name, e] : *flat->asDictionary())
    EXPECT_EQ(out[name]["Channels"].intValue(), e["Channels"].intValue()) << name;
  EXPECT_EQ(out["Zelo Layer V4 Player"]["Channels"].intValue(), 81);
  EXPECT_EQ(out["Zelo Master V5"]["Channels"].intValue(), 98);
  EXPECT_EQ(out["Zelo Global Master V4 Pimsy"]["Channels"].intValue(), 5);

  for (const char* layer : {"Zelo Layer V4", "Zelo Layer V5"}) {
    const Value opacity = byName(out[layer], "Opacity");
    EXPECT_EQ(opacity["ID"].intValue(), 7) << layer;
    EXPECT_EQ(opacity["DmxAddressOneBased"].intValue(), 1) << layer;
    EXPECT_EQ(opacity["Type"].intValue(), 1) << layer;
    EXPECT_TRUE(opacity.contains("VDefault") && opacity.contains("VProfileDict")) << layer;
    // The ident stays 97 across both generations although the address moves from 77 to 80. What is
    // stored by ident therefore still refers to the same control.
    EXPECT_EQ(byName(out[layer], "Layer Volume")["ID"].intValue(), 97) << layer;
  }
  EXPECT_EQ(byName(out["Zelo Layer V4"], "Layer Volume")["DmxAddressOneBased"].intValue(), 77);
  EXPECT_EQ(byName(out["Zelo Layer V5"], "Layer Volume")["DmxAddressOneBased"].intValue(), 80);
  EXPECT_EQ(byName(out["Zelo Layer V5"], "In Frame")["Type"].intValue(), 2);
  // Every matched parameter carries its console entry and an ident in 1..255.
  std::vector<Value> all;
  collect(out["Zelo Layer V5"]["Parameters"], all);
  for (const Value& d : all) {
    ASSERT_TRUE(d["mEncoderSensitivity"].isData()) << d["Name"].stringValue();
    EXPECT_EQ(d["mEncoderSensitivity"].asData()->size(), 28u);
    EXPECT_GE(d["ID"].intValue(), 1);
    EXPECT_LE(d["ID"].intValue(), 255);
    EXPECT_TRUE(ZVProfiles::decodedValueRanges(*d.asDictionary()));
  }
}

namespace {

// The top-level group names of a matched entry, in order.
std::vector<std::string> groupNames(const Value& matched) {
  std::vector<std::string> names;
  for (const Value& g : *matched["Parameters"].asArray())
    if (g.isArray()) {
      // The first string in a group is its title; later ones, such as ".Tab", are markers. A group
      // without a string adds no name.
      for (const Value& e : *g.asArray())
        if (e.isString()) {
          names.push_back(e.stringValue());
          break;
        }
    }
  return names;
}

// The top-level group of that name.
Value group(const Value& matched, const std::string& name) {
  const std::vector<std::string> names = groupNames(matched);
  // The position in the name list is used as the position in "Parameters", which is right as long
  // as each top-level item is a group with a title.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return matched["Parameters"][i];
  return Value();
}

Value libEntry(const std::string& name, int address) {
  return Value::dictionary({{"Name", name}, {"DmxAddressOneBased", address}});
}

}  // namespace

TEST(ZVProfiles, LegacyLayerTabs) {
  Library l;
  // A Pimsy texture: no object profile, no Animation or Spin tab.
  l.profile(profileXML("V3 Pimsy Texture",
                       param("Intensity", 1, "Opacity") + param("Misc_1", 2, "X Position") +
                           param("Misc_2", 3, "Z Rotate") + param("Misc_3", 4, "Blend") +
                           param("Play_Mode", 5, "Play Mode"),
                       5));
  // A full layer of the previous generation: texture and object profiles.
  l.profile(profileXML("Texture", param("Intensity", 1, "Opacity"), 2, "", "ZEloV3"));
  l.profile(
      profileXML("Object", param("Misc_1", 1, "Object X") + param("Misc_2", 2, "Object Y"), 2, "", "ZEloV3"));
  ZVProfiles& lib = l.open();
  lib.setMatchingZeloV4(false);

  Value pimsy = entry("Zelo Layer V3 Pimsy", "");
  // The root ends in a blank because the component name is appended to it: "V3 Pimsy " and
  // "Texture" give the option of the profile above.
  pimsy.set("VProfileRoot", "Tolvane Lighting-ZEloV4-V3 Pimsy ");
  pimsy.set("Parameters",
            Value::array({Value::array({"Media", libEntry("Mode", 5)}), Value::array({"Effects", ".Tab"})}));
  auto p = lib.deprecated_matchVProfile(pimsy, "Tolvane Lighting/ZEloV3/Layer");
  ASSERT_TRUE(p);
  // "Media" and "Effects" were in the entry, and the other four tabs are made around them in a
  // fixed order. An "Object" tab appears even without an object profile.
  EXPECT_EQ(groupNames(*p),
            (std::vector<std::string>{"Media", "Geometry", "Effects", "Object", "Rotate", "Sync"}));
  EXPECT_EQ((*p)["Channels"].intValue(), 5);
  ASSERT_EQ((*p)["VProfileMatchInfo"].size(), 1u);
  // The library called this entry "Mode". It was found by its address 5, and took over the label
  // of the console parameter.
  const Value mode = byName(*p, "Play Mode");
  EXPECT_EQ(mode["DmxAddressOneBased"].intValue(), 5);  // the library's entry, bound by address
  EXPECT_EQ(mode["VProfileDict"]["VProfileName"].stringValue(), "Tolvane Lighting-ZEloV4-V3 Pimsy Texture");
  // Labels pick the tabs: the rotation went to Rotate, the position into Geometry.
  const Value& rotate = (*p)["Parameters"][4];
  EXPECT_EQ(rotate[3]["Name"].stringValue(), "Z Rotate");
  // The position sits one level deeper than the rotation, in a group nested inside the tab, hence
  // the second index.
  EXPECT_EQ(group(*p, "Geometry")[4][2]["Name"].stringValue(), "X Position");

  // A "3D" tab serves as the object tab: no Object tab is made, and object
  // parameters without an entry land in it.
  Value full = entry("Zelo Layer", "");
  // Without a root the legacy matcher falls back to the previous generation's texture and object
  // profiles.
  full.remove("VProfileRoot");
  // Address 3 is the object's first channel, since the texture before it takes two. The entry is
  // thus bound to "Object X", while "Object Y" has none and is added.
  full.set("Parameters", Value::array({Value::array({"3D", ".Tab", libEntry("Obj X", 3)})}));
  auto f = lib.deprecated_matchVProfile(full, "Layer");
  ASSERT_TRUE(f);
  const std::vector<std::string> names = groupNames(*f);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Object"), 0);
  EXPECT_EQ((*f)["Channels"].intValue(), 4);
  std::vector<std::string> in3D;
  const Value threeD = group(*f, "3D");
  for (const Value& e : *threeD.asArray())
    if (e.isDictionary()) in3D.push_back(e["Name"].stringValue());
  EXPECT_EQ(in3D, (std::vector<std::string>{"Object X", "Object Y"}));
  EXPECT_EQ(byName(*f, "Object X")["DmxAddressOneBased"].intValue(), 3);

  // Without the object profile nothing is matched.
  Library none;
  // The texture alone isn't enough: a full layer is refused when one of its two profiles is
  // missing.
  none.profile(profileXML("Texture", param("Intensity", 1, "Opacity"), 2, "", "ZEloV3"));
  ConsoleLogRecorder log;
  EXPECT_FALSE(none.open().deprecated_matchVProfile(full, "Layer"));
  EXPECT_EQ(log.count("ERROR: Matching Profile not found for Tolvane Lighting-ZEloV3-Object"), 1);
}

TEST(ZVProfiles, LegacyMastersAndOverlaps) {
  ConsoleLogRecorder log;
  Library l;
  l.profile(profileXML("Camera", param("Intensity", 1, "Output Level"), 4, "", "ZEloV3"));
  l.profile(profileXML("Spot Light", param("Intensity", 1, "Spot Level") + param("Misc_1", 2, "Spot Red"), 4,
                       "", "ZEloV3"));
  l.profile(profileXML("Ambient Light", param("Intensity", 1, "Ambient Level"), 4, "", "ZEloV3"));
  // The components lie at 0, 8 and 12 with four channels each. The total is the end of the last
  // one, 12 + 4 = 16, so the gap from 4 to 7 counts as well.
  l.quickPatch("Dual",
               Library::component("Camera", 0) + Library::component("Spot Light", 8) +
                   Library::component("Ambient Light", 12),
               "ZEloV3");
  ZVProfiles& lib = l.open();
  lib.setMatchingZeloV4(false);
  Value master = entry("Zelo Master", "");
  master.remove("VProfileRoot");
  // The spot light at offset 8 binds element 4 of "Lighting", the ambient
  // light element 2.
  master.set(
      "Parameters",
      Value::array({Value::array({"Lighting", ".Tab", Value::array({"Ambient"}), Value::array({"Spot 1"}),
                                  Value::array({"Spot 2", libEntry("Spot", 9)})})}));
  auto m = lib.deprecated_matchVProfile(master, "Tolvane Lighting/ZEloV3/Dual");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["Channels"].intValue(), 16);
  const Value lighting = group(*m, "Lighting");
  const Value& spot = lighting[4];
  // The title, the library's entry and one addition. The entry at 9 is the light's channel 1 at
  // offset 8, and channel 2 had no entry and was appended.
  ASSERT_EQ(spot.size(), 3u);
  EXPECT_EQ(spot[1]["Name"].stringValue(), "Spot Level");
  EXPECT_EQ(spot[1]["ID"].intValue(), 9);  // spot lights are numbered by address
  EXPECT_EQ(spot[2]["Name"].stringValue(), "Spot Red");
  EXPECT_EQ(spot[2]["ID"].intValue(), 10);
  // The ambient light took element 2; the camera got a tab of its own.
  EXPECT_EQ(lighting[2][1]["Name"].stringValue(), "Ambient Level");
  EXPECT_EQ(groupNames(*m), (std::vector<std::string>{"Camera", "Lighting"}));
  EXPECT_EQ((*m)["VProfileMatchInfo"].size(), 3u);

  // A "Lighting" group without the element a light asks for binds nothing.
  master.set("Parameters", Value::array({Value::array({"Lighting", ".Tab"})}));
  auto shortGroup = lib.deprecated_matchVProfile(master, "Tolvane Lighting/ZEloV3/Dual");
  ASSERT_TRUE(shortGroup);
  EXPECT_GE(log.count("has no element 2 for Ambient Light"), 1);
  // Nothing is lost when an element is missing: the lights get tabs of their own, in the order of
  // the components and in front of the untouched "Lighting" group.
  EXPECT_EQ(groupNames(*shortGroup),
            (std::vector<std::string>{"Camera", "Spot Light", "Ambient Light", "Lighting"}));

  // Two library entries on one console parameter: logged, the input comes back.
  Value generic = entry("Other", "");
  generic.set("VProfileRoot", "Tolvane Lighting-ZEloV3-Camera");
  generic.set("Parameters", Value::array({Value::array({"A", libEntry("One", 1), libEntry("Two", 1)})}));
  EXPECT_FALSE(lib.deprecated_matchVProfile(generic, "Tolvane Lighting/Other/X"));
  // The message counts addresses from zero, so the shared address 1 is reported as 0.
  EXPECT_EQ(log.count("overlap dmx addr 0"), 1);
  // The same entry with one of the two removed matches, so the refusal above came from the overlap
  // and not from the profile.
  generic.set("Parameters", Value::array({Value::array({"A", libEntry("One", 1)})}));
  auto g = lib.deprecated_matchVProfile(generic, "Tolvane Lighting/Other/X");
  ASSERT_TRUE(g);
  EXPECT_EQ(byName(*g, "Output Level")["DmxAddressOneBased"].intValue(), 1);
  EXPECT_EQ((*g)["Channels"].intValue(), 4);
}

TEST(ZVProfiles, AProfileTheStoreCannotBuildCountsAsMissing) {
  ConsoleLogRecorder log;
  Library l;
  addLayer(l);
  // The effects blob is well formed, but its physical section announces
  // more modes than a profile may have.
  std::vector<uint8_t> physical;
  const auto be = [&](uint64_t v, int bytes) {
    // Writes the lowest bytes of the number with the most significant first, as the section is
    // stored; be(3, 2) appends 0 and 3.
    for (int i = bytes - 1; i >= 0; --i) physical.push_back(uint8_t(v >> (8 * i)));
  };
  be(3, 2);
  for (int i = 0; i < 7; ++i) be(0x3F800000, 4);  // 1.0f
  be(3, 4);
  be(1, 4), be(0, 2), be(2, 2), be(0, 1), be(1, 4);
  for (int i = 1; i <= 6; ++i) be(i, 1);
  be(1, 4), be(1, 2), be(2, 2), be(0, 4);
  for (int i = 0; i < 4; ++i) be(0, 4);
  be(60, 4);
  profiletest::BlobRef broken(profiletest::MakeBlob([&](VCDescStream& w) {
    // The identifying part is complete, so the store can list the profile and the quick patch can
    // refer to it. The failure comes only when the physical section is read.
    w.BeginDesc(kProfileKeyFixtureID);
    w.PutString(kProfileKeyManufacturer, "Tolvane Lighting");
    w.PutString(kProfileKeyFixtureName, "ZEloV4");
    w.PutString(kProfileKeyOption, "V5 Broken Effects");
    w.EndDesc(false);
    w.PutData(kProfileKeyPhysicalSection, kVCDescData, physical.data(), uint32_t(physical.size()));
  }));
  std::ofstream(l.builtIn / "broken.VPBin", std::ios::binary)
      .write(reinterpret_cast<const char*>(broken.get()->Data()), broken.get()->Length());
  l.quickPatch("Broken", Library::component("V5 Texture", 0) + Library::component("V5 Broken Effects", 3),
               "ZEloV4b");
  ZVProfiles& lib = l.open();
  // The two layer profiles and the broken one. Loading the folder doesn't build a profile, so the
  // broken one is counted like the others.
  ASSERT_EQ(l.store->ProfileCount(), 3u);
  lib.setMatchingZeloV4(true);
  auto matched = lib.matchVProfile(entry("Zelo Layer V5", ""), "Tolvane Lighting/ZEloV4b/Broken");
  ASSERT_TRUE(matched);  // the texture still matched
  EXPECT_EQ((*matched)["VProfileMatchInfo"].size(), 1u);
  // The failure is logged twice, each time once: by the store with the error code, and by the
  // matcher as a profile that wasn't found.
  EXPECT_EQ(log.count("cannot be built (error -32009)"), 1);
  EXPECT_EQ(log.count("ERROR: Matching Profile not found for Tolvane Lighting/ZEloV4b/Broken "
                      "Tolvane Lighting-ZEloV4-V5 Broken Effects"),
            1);
}

TEST(ZVProfiles, WrongTypedValuesCountAsMissing) {
  Library l;
  addLayer(l);
  // A registry entry whose ident is text scores and counts as ident 0.
  l.layerIdents.set("3", Value::dictionary({{"ID", "three"}, {"Name", 5}}));
  ZVProfiles& lib = l.open();
  lib.setMatchingZeloV4(true);
  Value e = entry("Zelo Layer V5", "");
  // None of the three lists is an array. They have to be ignored: the text under the match info
  // must not look like a finished match, and the empty dictionary must not count as leftover
  // custom parameters.
  e.set("Parameters", "not a list");
  e.set("VProfileMatchInfo", "not a list");
  e.set("CustomParameters", Value::dictionary());
  auto matched = lib.matchVProfile(e, "Tolvane Lighting/ZEloV4/Zelo Layer V5");
  ASSERT_TRUE(matched);
  EXPECT_EQ((*matched)["VProfileMatchInfo"].size(), 2u);
  EXPECT_EQ(byName(*matched, "Opacity")["ID"].intValue(), 7);
  // The idents are the same as with a well-formed registry: the bad entry neither wins a match nor
  // raises the highest ident, so new ones go on from 7 to 8 and 9.
  EXPECT_EQ(byName(*matched, "In Frame")["ID"].intValue(), 8);
  EXPECT_EQ(lib.maxControlIdent(), 9);
}
