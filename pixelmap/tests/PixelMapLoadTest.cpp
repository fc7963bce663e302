// Loading pixel-map files: the forms, the file-level keys, the groups, the
// mapper indexes and the refusals.
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

using zelo::ZeloPixelMapper;

// The smallest map that loads: one context with one fixture on Art-Net universe 0, sent to
// loopback. Tests below change single keys of it, so that a refusal can be put down to that key.
Value OneContextMap() {
  return PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "127.0.0.1"));
}

class PixelMapLoad : public PixmapTest {};

// Each form is judged by the mapper count alone: one where it loads, none where it is refused. The
// bad files further down each need a loaded map in place first, since an empty list would
// otherwise prove nothing.
TEST_F(PixelMapLoad, EveryFileFormLoadsAndShortOrOnceCompressedFilesAreRefused) {
  struct Case {
    Form form;
    bool loads;
  } cases[] = {{Form::Xml, true}, {Form::Binary, true}, {Form::TwiceCompressed, true}, {Form::OnceCompressed, false}};
  for (const Case& c : cases) {
    load(OneContextMap(), c.form);
    EXPECT_EQ(ZeloPixelMapper::pixelMappers().size(), c.loads ? 1u : 0u) << int(c.form);
    zelo::ClearAllPixelMappers();
  }
  // 28 bytes or less: refused in every form, leaving the state cleared.
  load(OneContextMap());
  ASSERT_EQ(ZeloPixelMapper::pixelMappers().size(), 1u);
  const std::string shortXml = "<?xml version=\"1.0\" encoding";  // 28 bytes
  const std::string path = WriteBytes(dir_ / "short.pmap", Bytes(shortXml.begin(), shortXml.end())).string();
  ZeloPixelMapper::initWithFileAtPath(&path);
  EXPECT_TRUE(ZeloPixelMapper::pixelMappers().empty());
  EXPECT_TRUE(zelo::PixelMapUniverses().empty());
  // A malformed plist behind a valid head: refused, cleared.
  const std::string broken = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict><key>a";
  // The head is whole and the text is longer than 28 bytes, so the length rule lets it through and
  // the refusal comes from the unclosed key.
  const std::string brokenPath = WriteBytes(dir_ / "broken.pmap", Bytes(broken.begin(), broken.end())).string();
  load(OneContextMap());
  ZeloPixelMapper::initWithFileAtPath(&brokenPath);
  EXPECT_TRUE(ZeloPixelMapper::pixelMappers().empty());
}

// Identity tells the cases apart, because both loads read the same bytes and would give equal
// contents. The second call must leave the first mapper in place; after forgetCurrentFile() the
// same path must give another one.
TEST_F(PixelMapLoad, TheSameFileIsNotReloadedUntilForgotten) {
  const std::string path = WriteBytes(dir_ / "same.pmap", Encode(OneContextMap(), Form::Xml)).string();
  ZeloPixelMapper::initWithFileAtPath(&path);
  auto first = mapper();
  ASSERT_TRUE(first);
  testing::internal::CaptureStdout();
  ZeloPixelMapper::initWithFileAtPath(&path);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("  file is the same, not reloading\n"), std::string::npos) << log;
  EXPECT_EQ(mapper(), first);
  ZeloPixelMapper::forgetCurrentFile();
  ZeloPixelMapper::initWithFileAtPath(&path);
  ASSERT_TRUE(mapper());
  EXPECT_NE(mapper(), first);
}

TEST_F(PixelMapLoad, NothingLoadsWhilePixelMappingIsOff) {
  zelo::GetAppMirrors().pixmapEnable.store(0);
  load(OneContextMap());
  EXPECT_TRUE(ZeloPixelMapper::pixelMappers().empty());
}

// The first load leaves one mapper, so the empty list after the second shows that an incompatible
// file also drops the map loaded before it, rather than leaving that one running.
TEST_F(PixelMapLoad, VersionAboveTheFormatIsIncompatible) {
  Value f = OneContextMap();
  load(f);
  EXPECT_EQ(ZeloPixelMapper::pixelMappers().size(), 1u);
  f.set("pmap_version", Value(3951));
  testing::internal::CaptureStdout();
  load(f);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("  pixel map file incompatible pmap_version 3951\n\n"), std::string::npos);
  EXPECT_TRUE(ZeloPixelMapper::pixelMappers().empty());
  EXPECT_TRUE(zelo::PixelMapIncompatible());
  EXPECT_EQ(zelo::PixelMapStatusText(), "ERROR: Pixel Mapping incompatible version");
}

// 200 is the top of the range and is taken as given, 201 is one past it. Loading 200 first
// matters: the 100 seen afterwards is then the default, neither the nearest limit nor the value
// left from the load before.
TEST_F(PixelMapLoad, SacnPriorityAboveTheRangeFallsBack) {
  Value f = OneContextMap();
  f.set("sACN_priority", Value(200));
  load(f);
  EXPECT_EQ(zelo::PM().sacnPriority, 200);
  f.set("sACN_priority", Value(201));
  testing::internal::CaptureStdout();
  load(f);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("## Warning: sACN_priority 201 is out of range\n"), std::string::npos);
  EXPECT_NE(log.find("    using default value: 100\n"), std::string::npos);
  EXPECT_EQ(zelo::PM().sacnPriority, 100);
}

// Keys in "groups" count from 1 and the records from 0, so "7" lands in g[6]. A control takes six
// channels: the default fills 505 to 510 of universe 3, the next would need 511 to 516 and so
// starts at channel 1 of universe 4, followed by 7, 13 and so on.
TEST_F(PixelMapLoad, GroupControlsAreLaidOutFromTheDefault) {
  Value f = OneContextMap();
  Value groups(zelo::Dictionary{});
  groups.set("default", Value::dictionary({{"univ", 3}, {"address", 505}}));
  groups.set("7", Value::dictionary({{"univ", 9}, {"address", 100}}));
  groups.set("8", Value::dictionary({{"univ", 9}, {"address", 600}}));  // too large: ignored
  f.set("groups", groups);
  f.set("max_group_number", Value(50));
  load(f);
  // 50 is raised to 2000, whereas the 2500 set further down is kept, so 2000 acts as a floor.
  ASSERT_EQ(zelo::PixelMapGroupCount(), 2000);
  const auto& g = zelo::PixelMapGroups();
  ASSERT_GE(g.size(), 2001u);
  EXPECT_EQ(g[0].controlUniverse, 3);
  EXPECT_EQ(g[0].controlAddress, 505);
  EXPECT_EQ(g[1].controlUniverse, 4);
  EXPECT_EQ(g[1].controlAddress, 1);
  EXPECT_EQ(g[2].controlAddress, 7);
  EXPECT_EQ(g[6].controlUniverse, 9);
  EXPECT_EQ(g[6].controlAddress, 100);
  EXPECT_EQ(g[7].controlUniverse, 9);  // its universe is taken, its address is not
  // The automatic layout goes on counting as if group 7 had no entry of its own: g[1] is at 1, so
  // g[7] is six steps of six channels further, at 37.
  EXPECT_EQ(g[7].controlAddress, 1 + 6 * 6);
  f.set("max_group_number", Value(2500));
  load(f);
  EXPECT_EQ(zelo::PixelMapGroupCount(), 2500);
}

// The tenth mapper shares index 1 with the first, so an index does not identify a mapper; its
// place in the list does.
TEST_F(PixelMapLoad, AutomaticIndexesWrapAfterNine) {
  std::vector<Value> contexts;
  for (int i = 0; i < 10; ++i) contexts.push_back(Context({Fixture(1, "0", "Art-Net", {{1, 1}})}));
  load(PixelMap(contexts, Destinations("Art-Net", "0", "127.0.0.1")));
  const auto all = ZeloPixelMapper::pixelMappers();
  ASSERT_EQ(all.size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(all[size_t(i)]->index(), i + 1);
  EXPECT_EQ(all[9]->index(), 1);
  // A context with index 9 makes the next automatic one 1.
  Value ctx = Context({Fixture(1, "0", "Art-Net", {{1, 1}})});
  Value c = ctx["context"];
  c.set("previs_index", Value(9));
  ctx.set("context", c);
  load(PixelMap({ctx, Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "127.0.0.1")));
  EXPECT_EQ(mapper(1)->index(), 1);
}

// The two halves differ in reach: without "profiles" the file gives no mapper at all, while a
// context without "fixtures" is dropped by itself and its neighbour still loads.
TEST_F(PixelMapLoad, AContextWithoutAnyProfilesMakesNoMapper) {
  Value f = OneContextMap();
  f.remove("profiles");
  load(f);
  EXPECT_TRUE(ZeloPixelMapper::pixelMappers().empty());
  // Missing "context" or "fixtures": skipped, the others load.
  Value g = OneContextMap();
  zelo::Array contexts = *g["contexts"].asArray();
  Value noFixtures = contexts[0];
  noFixtures.remove("fixtures");
  contexts.push_back(noFixtures);
  g.set("contexts", Value(contexts));
  load(g);
  EXPECT_EQ(ZeloPixelMapper::pixelMappers().size(), 1u);
}

// The profile offers pixels at 1 and 4, and the fixture names only 4, with an x of its own. The
// one record left takes type and level from the profile and x from the fixture.
TEST_F(PixelMapLoad, ProfilesExpandFixturesAndMissingOnesAreReported) {
  Value profile(zelo::Dictionary{});
  profile.set("profile_name", Value("Bar"));
  Value base = Fixture(1, "0", "Art-Net", {{1, 1}, {1, 4}});
  profile.set("pixels", base["pixels"]);
  profile.set("fix_level", Value(0.5));
  Value f = OneContextMap();
  f.set("profiles", Value(zelo::Array{profile}));
  Value fixture(zelo::Dictionary{});
  fixture.set("fix_reference", Value("Bar"));
  fixture.set("fix_addr", Value(10));
  fixture.set("fix_univ", Value("0"));
  fixture.set("fix_cnt", Value(6));
  // Only the profile pixel whose address the fixture names stays, with the
  // fixture's keys laid over it.
  fixture.set("pixels", Value(zelo::Array{Value::dictionary({{"pix_addr", 4}, {"pix_x", 5.0}})}));
  Value missing = fixture;
  missing.set("fix_reference", Value("Nothing"));
  Value ctx = Context({fixture, missing});
  f.set("contexts", Value(zelo::Array{ctx}));
  load(f);
  auto m = mapper();
  ASSERT_TRUE(m);
  const zelo::PixelRecord& p = m->pixels()[0];
  EXPECT_EQ(p.pixelType, 1u);
  EXPECT_FLOAT_EQ(p.x, 5.0f);
  EXPECT_FLOAT_EQ(p.level, 0.5f);
  // Both addresses count from 1: fixture address 10 and pixel address 4 give channel 13, which is
  // offset 12 in the universe's buffer.
  EXPECT_EQ(p.dmxOut, zelo::PixelMapUniverse("Art-Net.0")->dmx() + 12);
  // An end record in second place proves that the profile's pixel at 1 was left out and that the
  // fixture without a profile added none.
  EXPECT_EQ(m->pixels()[1].pixelType, zelo::kPixelEndRecordType);
  const auto errors = ZeloPixelMapper::errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Fixture profile not found for 'Nothing'");
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// Keys of the wrong type, an unknown protocol and bad addresses: each leaves
// its own feature off, the rest of the map loads, nothing reads past a
// buffer (under the sanitizers) and a send puts out only what is whole.
TEST_F(PixelMapLoad, WrongTypesUnknownProtocolsAndBadAddressesLeaveTheirFeatureOff) {
  // spoil changes a map of two contexts that is built anew for each case, so damage does not add
  // up. Only an unusable "contexts" costs the mappers; the other cases keep both.
  struct Case {
    const char* what;
    std::function<void(Value&)> spoil;
    size_t mappers;
  } cases[] = {
      {"contexts not an array", [](Value& f) { f.set("contexts", Value("many")); }, 0},
      {"pmap_version a text", [](Value& f) { f.set("pmap_version", Value("new")); }, 2},
      {"groups an array", [](Value& f) { f.set("groups", Value::array({Value(1)})); }, 2},
      {"destinations a number", [](Value& f) { f.set("destinations", Value(7)); }, 2},
      {"unknown protocol",
       [](Value& f) {
         zelo::Array c = *f["contexts"].asArray();
         Value fx = Fixture(1, "0", "DMX512", {{1, 1}});
         c[1].set("fixtures", Value::array({fx}));
         f.set("contexts", Value(c));
       },
       2},
      {"bad address",
       [](Value& f) { f.set("destinations", Destinations("Art-Net", "0", "300.1.2.3.4+bad")); }, 2},
      {"address a dictionary",
       [](Value& f) {
         f.set("destinations", Value::dictionary({{"Art-Net", Value::dictionary({{"0", Value(zelo::Dictionary{})}})}}));
       },
       2},
      {"context_size unreadable",
       [](Value& f) {
         zelo::Array c = *f["contexts"].asArray();
         Value ctx = c[0]["context"];
         ctx.set("context_size", Value("{wide, tall}"));
         c[0].set("context", ctx);
         f.set("contexts", Value(c));
       },
       2},
      {"pixels not an array",
       [](Value& f) {
         zelo::Array c = *f["contexts"].asArray();
         Value fx = Fixture(1, "0", "Art-Net", {{1, 1}});
         fx.set("pixels", Value("lots"));
         c[1].set("fixtures", Value::array({fx}));
         f.set("contexts", Value(c));
       },
       2},
  };
  for (const Case& c : cases) {
    Value f = PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})}), Context({Fixture(4, "0", "Art-Net", {{1, 1}})})},
                       Destinations("Art-Net", "0", "127.0.0.1"));
    c.spoil(f);
    load(f);
    EXPECT_EQ(ZeloPixelMapper::pixelMappers().size(), c.mappers) << c.what;
    sendAll();
    // 530 is the 18-byte ArtDmx header plus 512 channels. The loop also passes when nothing
    // arrives, as some cases leave nothing to send, but a cut-off packet fails it.
    for (const auto& p : rx_.drain()) EXPECT_EQ(p.bytes.size(), 530u) << c.what;
    zelo::ClearAllPixelMappers();
  }
}

}  // namespace
}  // namespace pmtest
