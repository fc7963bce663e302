// Fixture cells built from fixture-table entries and profiles: the parameter
// table and tree, names and lookups, the engine fixtures and console
// channels, cue recalls, the per-tick run into the location's frame, fades,
// backups and renames.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "console/KelmFixture.h"
#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "core/tests/LogTestSupport.h"
#include "show/FixtureCell.h"

namespace {

using zelo::Array;
using zelo::Data;
using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

// One parameter of a profile: control ident, value type and, when patched,
// the engine parameter id and its channel in the engine fixture.
Value param(int ident, const char* name, int type = 1, int paramId = 0, int channel = 0, int parentOffset = 0,
            int address = 0) {
  Dictionary d{{"ID", ident}, {"Name", name}, {"Type", type}};
  // With paramId left at 0 the entry carries none of the engine keys, so a test gets a parameter
  // that exists only in the cell's own table.
  if (paramId > 0) {
    ProfileParamEntry e{};
    e.mParamID = static_cast<uint8_t>(paramId);
    e.mDmxChannelOffset = static_cast<int8_t>(channel);
    e.mEncoderMaxVal = 255;
    e.mExtraDMXAddressOffset = -1;
    // The entry travels as the raw bytes of the struct, sized by sizeof, so the blob has to be
    // read back with the same struct layout.
    Data bytes(sizeof e);
    std::memcpy(bytes.data(), &e, sizeof e);
    d["mEncoderSensitivity"] = Value(bytes);
    d["VProfileDict"] = Value(Dictionary{{"parentDmxOffset", parentOffset}, {"dmxChannelCount", 8}});
    // The channel counts from 0 and the address from 1, so channel 1 becomes address 2. Pass an
    // address when the parameter sits in a later block: parentOffset 10 with channel 0 goes with
    // address 11.
    d["DmxAddressOneBased"] = address > 0 ? address : channel + 1;
  }
  return Value(std::move(d));
}

Value profile(int fixId, Array parameters) {
  return Value(Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 8}, {"Parameters", Value(std::move(parameters))}});
}

// Addresses count from 1, while the tests index dmxData from 0: a cell at address 21 writes its
// first channel to dmxData[20].
Value artNet(int address, int universe = 1) {
  return Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", universe}, {"DmxAddressOneBased", address}});
}

// The extra pairs are written after Name and Location, so an extra with one of those keys replaces
// it.
Value entry(const char* name, Value location, std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
  Dictionary d{{"Name", name}, {"Location", std::move(location)}};
  for (const auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// A cue record of 8-bit values without timing: {ident, value} pairs.
Data cue(uint16_t fixId, std::initializer_list<std::pair<int, int>> values) {
  // The first two bytes hold the length of the whole record and stay 0 until the end, when the
  // size is known; the next two are the profile's FixID, low byte first.
  Data d = {0, 0, static_cast<uint8_t>(fixId & 0xFF), static_cast<uint8_t>(fixId >> 8)};
  for (auto [ident, value] : values) {
    // Each value is one item of five 16-bit words, and the leading 10 is the item's own size in
    // bytes. The ident sits above the low five bits: ident 12 gives 12 * 32 + 1 = 385.
    const uint16_t w[5] = {10, static_cast<uint16_t>(ident << 5 | 1), 0, 0, static_cast<uint16_t>(value)};
    for (uint16_t x : w) {
      d.push_back(static_cast<uint8_t>(x & 0xFF));
      d.push_back(static_cast<uint8_t>(x >> 8));
    }
  }
  d.insert(d.end(), {0, 0, 0, 0});
  // The length counts the header and the four closing zeros too, so it is filled in last. One
  // value gives 4 + 10 + 4 = 18 bytes, two give 28.
  d[0] = static_cast<uint8_t>(d.size() & 0xFF);
  d[1] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// A cue record of one 8-bit value linked to a stored preset.
Data linkedCue(uint16_t fixId, int ident, int value, int preset) {
  Data d = {0, 0, static_cast<uint8_t>(fixId & 0xFF), static_cast<uint8_t>(fixId >> 8)};
  // The link adds two words to the plain item, which makes it 7 * 2 = 14 bytes. The cue's own
  // value stays in the fifth word, which is what a recall with the preset fallback reads.
  const uint16_t w[7] = {14, static_cast<uint16_t>(ident << 5 | 1), 0, 0, static_cast<uint16_t>(value),
                         kCueExtraPreset, static_cast<uint16_t>(preset)};
  for (uint16_t x : w) {
    d.push_back(static_cast<uint8_t>(x & 0xFF));
    d.push_back(static_cast<uint8_t>(x >> 8));
  }
  d.insert(d.end(), {0, 0, 0, 0});
  d[0] = static_cast<uint8_t>(d.size() & 0xFF);
  d[1] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// Builds cells that share one location list and one lock, and finds them by name for the cue
// model. The hook installed in SetUp captures this fixture, so it must be gone before the fixture
// is destroyed.
struct Cells : ::testing::Test {
  DmxLocationList locations;
  std::recursive_mutex lock;
  // Keeps the cells alive and answers the name hook. The key is the name at creation; a later
  // rename does not move it.
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;
  // The cells hold raw pointers to their entries. Each entry has its own allocation, so these
  // pointers survive when the vector grows.
  std::vector<std::unique_ptr<Value>> entries;

  // This state is global to the process, so it is set up anew for each test; a recall state left
  // by one test would otherwise change which parameters the next one may set.
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetVLogFlood();
    SetPlayTickMilliseconds(16);
    zelo::gCueRecall = zelo::CueRecallState{};
    zelo::CueModelHooks hooks;
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      auto it = byName.find(n);
      // An unknown name answers null and adds nothing to the map, which operator[] would do.
      return it == byName.end() ? nullptr : it->second.get();
    };
    zelo::SetCueModelHooks(hooks);
  }
  // Replaces the hooks with an empty set, since the name lookup would otherwise keep pointing at a
  // destroyed fixture.
  void TearDown() override { zelo::SetCueModelHooks({}); }

  // Stores the entry first, because the cell takes its address, and registers the cell only once
  // it is built. A name lookup during construction therefore finds only cells made earlier, so
  // make a server before its layers and a primary before its backup.
  std::shared_ptr<FixtureCell> make(Value e, const Value& p, const std::optional<std::string>& primary = {}) {
    entries.push_back(std::make_unique<Value>(std::move(e)));
    auto cell = std::make_shared<FixtureCell>(entries.back().get(), p, &locations, &lock, primary);
    byName[cell->fixtureName()] = cell;
    return cell;
  }
};

// Of five parameters, idents 2048 and -1 are refused and the second 7 is a duplicate. That leaves
// 7 and 300 in the control list, with 300 as the highest index.
TEST_F(Cells, ParameterTableAndItsErrors) {
  logtest::CaptureStdout out;
  auto cell = make(entry("Foo Layer 1", artNet(1)),
                   profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 1, 0), param(300, "Wide"), param(2048, "Bad"),
                                               param(-1, "Worse"), param(7, "Again")}));
  const std::string log = out.take();
  EXPECT_NE(log.find("ERROR: 'Foo Layer 1' ID error (2048, Bad)"), std::string::npos);
  EXPECT_NE(log.find("ERROR: 'Foo Layer 1' ID error (-1, Worse)"), std::string::npos);
  EXPECT_NE(log.find("'Foo Layer 1' duplicate ID (7, Again)"), std::string::npos);
  EXPECT_EQ(cell->controllersMaxIndex(), 300);
  ASSERT_EQ(cell->controlList().size(), 2u);
  // The first parameter with an ident wins; the later one named Again is logged and does not
  // replace it.
  EXPECT_EQ(cell->getController(7)->profileName, "Opacity");
  EXPECT_TRUE(cell->defaultFF().Test(7));
  // 300 % 256 is 44. The default filter must not wrap a large ident round to a small one, or ident
  // 300 would let parameter 44 through.
  EXPECT_FALSE(cell->defaultFF().Test(300 % 256));
  EXPECT_EQ(cell->paramInfo().ChildCount(), 3) << "the tree lists what the profile lists";

  // A profile without a Parameters key is valid: the cell is built, and -1 as highest index marks
  // the empty table.
  auto empty = make(entry("Bare", artNet(9)), Value(Dictionary{{"FixID", 5}}));
  EXPECT_EQ(empty->controllersMaxIndex(), -1);
  EXPECT_TRUE(empty->controlList().empty());

  // Bad idents are logged for the first 20 asks only.
  logtest::CaptureStdout asks;
  // 25 asks go past the logging limit of 20; the answer stays null whether or not the ask is
  // logged.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(cell->getController(2048), nullptr);
  const std::string asked = asks.take();
  size_t n = 0;
  for (size_t at = asked.find("asking for controller"); at != std::string::npos;
       at = asked.find("asking for controller", at + 1))
    ++n;
  // Only a range is checked: at least one line must appear, and no more than 20 for the 25 asks.
  EXPECT_LE(n, 20u);
  EXPECT_GE(n, 1u);
}

// The prefix is the name without its role, so Foo Master gives Foo. Stage has no such ending; it
// is used whole and the miss is logged.
TEST_F(Cells, NamesTreeAndLookups) {
  logtest::CaptureStdout out;
  auto server = make(entry("Foo Master", artNet(1), {{"Index", 1}}), profile(zelo::kFixIdServer, {}));
  EXPECT_EQ(server->fixtureNamePrefix(), "Foo");
  auto odd = make(entry("Stage", artNet(300)), profile(36, {}));
  EXPECT_EQ(odd->fixtureNamePrefix(), "Stage");
  EXPECT_NE(out.take().find("couldn't grok fixtureNamePrefix for Stage"), std::string::npos);

  // Sibling places the child under its server: 0 is the global master, 1 the first output, 3 the
  // first layer and 4 the second.
  auto gm = make(entry("Foo Global", artNet(1), {{"Parent", "Foo Master"}, {"Sibling", 0}}),
                 profile(zelo::kFixIdGlobalMaster, {}));
  auto om = make(entry("Foo Output 1", artNet(11), {{"Parent", "Foo Master"}, {"Sibling", 1}}),
                 profile(zelo::kFixIdOutputMaster, {}));
  auto l2 = make(entry("Foo Layer 2", artNet(51), {{"Parent", "Foo Master"}, {"Sibling", 4}}),
                 profile(zelo::kFixIdLayer, {}));
  auto l1 = make(entry("Foo Layer 1", artNet(41), {{"Parent", "Foo Master"}, {"Sibling", 3}}),
                 profile(zelo::kFixIdLayer, {}));
  // The children are added out of order on purpose, so the lookups below cannot pass by relying on
  // the order of insertion.
  for (auto& c : {l2, gm, l1, om}) server->addChildFixture(c, server);
  // Introduced once all children are added; the lookups and the layer's link to its global master
  // are checked only after this step.
  server->introduceChildrenToParent(server);
  server->setFixIndex(1);
  EXPECT_EQ(l1->fixtureNameSuffix(), "Layer 1");
  // The two lookups count differently: outputs from 0, so 0 is Foo Output 1, but layers from 1, so
  // 1 is Foo Layer 1.
  EXPECT_EQ(server->outputMasterForNum(0), om.get());
  EXPECT_EQ(server->layerCellForNum(1), l1.get());
  EXPECT_EQ(l2->layerNumOneBased(), 2);
  // A spec is server index, output place and layer place, with -1 for a part that is not used.
  // Layers count from 0 here, so {1, -1, 0} is Foo Layer 1 and {1, -1, 1} is Foo Layer 2.
  EXPECT_EQ(server->childForChannelSpec({1, -1, 0}), l1.get());
  EXPECT_EQ(server->childForChannelSpec({1, -1, -1}), nullptr);
  // Output place 0 is the global master, and it decides even though a layer place of 7 is given as
  // well.
  EXPECT_EQ(server->childForChannelSpec({1, 0, 7}), gm.get());
  EXPECT_EQ(l2->channelSpec(), (zelo::DChannelSpec{1, -1, 1}));
  EXPECT_EQ(om->channelSpec(), (zelo::DChannelSpec{1, 1, -1}));
  EXPECT_EQ(l1->globalMaster(), gm.get());
  logtest::CaptureStdout bad;
  // A negative number must be caught before it is used as an index; it gives null and a log line.
  EXPECT_EQ(server->outputMasterForNum(-1), nullptr);
  EXPECT_NE(bad.take().find("bad outputMasterForNum: call -1"), std::string::npos);
}

TEST_F(Cells, EngineFixturesConsoleChannelsAndTheTick) {
  auto server = make(entry("Foo Master", artNet(1)), profile(zelo::kFixIdServer, {param(1, "Level", 1, 1, 0)}));
  auto second = make(entry("Bar Master", artNet(101)), profile(zelo::kFixIdServer, {param(1, "Level", 1, 1, 0)}));
  // Blocks of 50 from channel 1, handed out in order for the whole run.
  EXPECT_EQ(server->consoleChannelBase() % 50, 1);
  // Remainder and distance are checked, not fixed numbers, so the test holds wherever the run of
  // blocks has got to.
  EXPECT_EQ(second->consoleChannelBase(), server->consoleChannelBase() + 50);

  // Two parameters on one engine fixture, none of them the intensity.
  auto layer = make(entry("Foo Layer 1", artNet(21), {{"Parent", "Foo Master"}, {"Sibling", 3}}),
                    profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 8, 0), param(8, "Hue", 1, 9, 1)}));
  ASSERT_NE(layer->engineFixture(0), nullptr);
  EXPECT_EQ(layer->engineFixture(1), nullptr) << "one parentDmxOffset, one engine fixture";
  const kelm::GenericProfileTable* table = layer->engineFixture(0)->GetGenericProfile();
  ASSERT_NE(table, nullptr);
  // Two parameters come from the profile, with engine ids 8 and 9. Neither is id 1, so an
  // intensity entry is added in front with channel offset -1, which makes three.
  ASSERT_EQ(table->entryCount, 3u);
  EXPECT_EQ(table->entries[0].mParamID, 1) << "the default intensity comes first";
  EXPECT_EQ(table->entries[0].mDmxChannelOffset, -1);

  zelo::CueValueController* opacity = layer->getController(7);
  ASSERT_NE(opacity->param, nullptr);
  opacity->SetValue(zelo::kPbSnap, 200, FadeTiming{});
  // Counted after SetValue and before the run, so the rise below belongs to runFixture, the step
  // that carries a set value into the frame.
  const int32_t before = layer->location()->writeCount;
  layer->runFixture(0x10);
  EXPECT_EQ(layer->location()->dmxData[20], 200) << "the value lands at the cell's address";
  EXPECT_GT(layer->location()->writeCount, before);
  const int32_t after = layer->location()->writeCount;
  // Runs again with nothing set in between: the write count must stand still, so an idle cell does
  // not mark its frame as changed on every tick.
  layer->runFixture(0x10);
  EXPECT_EQ(layer->location()->writeCount, after) << "no change, no new frame";
}

TEST_F(Cells, LayerConsoleChannelsFollowTheirServerBlock) {
  auto first = make(entry("A Master", artNet(1)), profile(zelo::kFixIdServer, {}));
  auto foo = make(entry("Foo Master", artNet(101)), profile(zelo::kFixIdServer, {}));
  // The first server takes up a block, so Foo's channels do not start at the first block of this
  // test and an offset from the wrong server would show.
  ASSERT_EQ(foo->consoleChannelBase(), first->consoleChannelBase() + 50);
  const int base = foo->consoleChannelBase();
  // Two different parentDmxOffset values, 0 and 10, give this layer two engine fixtures, each with
  // its own console channel.
  auto layer7 = make(entry("Foo Layer 7", artNet(201), {{"Parent", "Foo Master"}, {"Sibling", 7}}),
                     profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 8, 0), param(9, "Far", 1, 9, 0, 10, 11)}));
  for (int i = 1; i <= 6; ++i) {
    auto l = make(entry(("Foo Layer " + std::to_string(i)).c_str(), artNet(101 + i * 10),
                        {{"Parent", "Foo Master"}, {"Sibling", i}}),
                  profile(zelo::kFixIdLayer, {}));
    foo->addChildFixture(l, foo);
  }
  foo->addChildFixture(layer7, foo);
  foo->introduceChildrenToParent(foo);
  // Layer 7 was built before its siblings existed and before it was joined to the server, so it is
  // patched again now that the tree is complete.
  layer7->reconfigureVParams();
  ASSERT_NE(layer7->engineFixture(0), nullptr);
  ASSERT_NE(layer7->engineFixture(1), nullptr);
  EXPECT_EQ(layer7->engineFixture(0)->consoleNumber, base + 30) << "81 for the server at 51";
  EXPECT_EQ(layer7->engineFixture(1)->consoleNumber, base + 40) << "91 for the server at 51";
}

TEST_F(Cells, AddressesOutsideTheUniverseSendNothing) {
  logtest::CaptureStdout out;
  // A universe has 512 slots, so address 600 has no place in a frame and dmxBytes is null.
  auto far = make(entry("Far Layer 1", artNet(600)), profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 1, 0)}));
  EXPECT_EQ(far->dmxBytes(), nullptr);
  EXPECT_NE(out.take().find("is outside its universe"), std::string::npos);
  // There is no buffer to look at here; the point is that setting, running and forcing output all
  // return normally without one.
  far->getController(7)->SetValue(zelo::kPbSnap, 200, FadeTiming{});
  far->runFixture(0x10);
  far->forceDmxOutput();

  // A parameter whose engine block starts past slot 512 stays unpatched; the
  // others of the cell are patched.
  auto edge = make(entry("Edge Layer 1", artNet(500)),
                   profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 1, 0), param(8, "Hue", 1, 2, 0, 20)}));
  ASSERT_NE(edge->dmxBytes(), nullptr);
  // The cell starts at slot 500. Opacity's block has offset 0 and its 8 channels fit, while Hue's
  // block would start at 520, past 512.
  EXPECT_NE(edge->getController(7)->param, nullptr);
  EXPECT_EQ(edge->getController(8)->param, nullptr);
  edge->getController(7)->SetValue(zelo::kPbSnap, 99, FadeTiming{});
  edge->runFixture(0x10);
  EXPECT_EQ(edge->location()->dmxData[499], 99);
}

TEST_F(Cells, TheFortyFirstServerHasNoChannels) {
  logtest::CaptureStdout out;
  // Each server takes 50 console channels, so 40 of them use up the 2000 and the 41st finds none
  // left. They may share address 1, as console channels are handed out per server.
  for (int i = 0; i < 41; ++i) make(entry(("S" + std::to_string(i) + " Master").c_str(), artNet(1)), profile(zelo::kFixIdServer, {}));
  EXPECT_NE(out.take().find("2000 channel max"), std::string::npos);
}

TEST_F(Cells, RecallsApplyFilterAndFollowPresets) {
  const uint16_t id = zelo::kFixIdLayer;
  auto cell = make(entry("Foo Layer 1", artNet(1)),
                   profile(id, {param(1, "One", 1, 1, 0), param(2, "Two", 1, 2, 1), param(3, "Three", 1, 3, 2),
                                param(9, "Nine", 1, 4, 3), param(12, "Twelve", 1, 5, 4)}));
  // Home is made 5 instead of 0, so a parameter that went home can be told from one that was
  // merely cleared.
  for (auto* c : cell->controlList()) c->defaultValue = 5;
  cell->goToDefaultState();
  // Reads the target, not the current value, so the checks need no tick in between.
  auto value = [&](int ident) { return cell->getController(ident)->targetValue; };

  ZvCueData other(cue(id + 1, {{1, 50}}).data(), cue(id + 1, {{1, 50}}).size());
  EXPECT_EQ(cell->executeCueEvent(&other, kTCValInvalid, 0, 32), kCueDataForWrongProfileErr);
  Data wrong = cue(id, {{1, 50}});
  // The header now claims 20 bytes while the buffer has 18. The mismatch rejects the whole record,
  // and nothing from either refused cue may reach parameter 1.
  wrong[0] += 2;
  ZvCueData bad(wrong.data(), wrong.size());
  EXPECT_EQ(cell->executeCueEvent(&bad, kTCValInvalid, 0, 32), kCueStreamLengthMismatch);
  EXPECT_EQ(value(1), 5);

  logtest::CaptureStdout out;
  // For a repeated ident the first value counts: 12 gets 40, not 90. The duplicate is only logged;
  // the recall returns 0 and the item after it still sets parameter 2.
  Data twice = cue(id, {{12, 40}, {12, 90}, {2, 60}});
  ZvCueData dup(twice.data(), twice.size());
  EXPECT_EQ(cell->executeCueEvent(&dup, kTCValInvalid, 0, 0), 0);
  EXPECT_NE(out.take().find("duplicate ident 12 in cue data!"), std::string::npos);
  EXPECT_EQ(value(12), 40);
  EXPECT_EQ(value(2), 60);

  // A full recall of nothing returns everything home; flags 0 change nothing.
  cell->recallScene("777", 0);
  EXPECT_EQ(value(2), 60);
  // No scene is stored under 777, so with flag 32 each parameter is missing from the recall and
  // goes to its default, 5.
  cell->recallScene("777", 32);
  EXPECT_EQ(value(2), 5);

  // Through submaster 1 with the filter {1, 2, 3}.
  cell->getController(9)->SetValue(zelo::kPbSnap, 77, FadeTiming{});
  // Both start away from 5, so it shows afterwards which of them the recall sent home.
  cell->getController(2)->SetValue(zelo::kPbSnap, 66, FadeTiming{});
  cell->submasterFilters[1].Clear();
  for (int i : {1, 2, 3}) cell->submasterFilters[1].Set(i);
  // Selects submaster 1's filter for the recall that follows. This is global, so it has to go back
  // to 0 before the later recalls in this test, which expect no filter.
  zelo::gCueRecall.recallPlayback = 1;
  Data sub = cue(id, {{1, 11}, {9, 99}});
  ZvCueData subCue(sub.data(), sub.size());
  // The flags contain 0x20, the 32 of the full recall above. Parameter 2 passes the filter but is
  // not in the cue, so it goes home; 9 is in the cue but does not pass.
  cell->executeCueEvent(&subCue, kTCValInvalid, 0, 0x1000020);
  zelo::gCueRecall.recallPlayback = 0;
  EXPECT_EQ(value(1), 11);
  EXPECT_EQ(value(2), 5) << "in the filter, not in the cue: home";
  EXPECT_NE(value(9), 99) << "outside the filter: released, never set";
  EXPECT_EQ(value(12), 5) << "outside the filter: untouched";

  // A value linked to preset 5 takes the preset's value; a preset without
  // the parameter leaves it missing, unless the recall falls back to the
  // cue's own value (0x200000).
  cell->entry()->set("Presets", Value(Dictionary{{"5", Value(cue(id, {{3, 44}}))}}));
  // Preset 5 holds only parameter 3, with 44. The first cue finds its value there, and the second,
  // for parameter 12, does not. Their own values, 10 and 20, differ from the preset's, so each
  // result shows its source.
  const Data linked3 = linkedCue(id, 3, 10, 5), linked12 = linkedCue(id, 12, 20, 5);
  ZvCueData viaPreset(linked3.data(), linked3.size());
  EXPECT_EQ(cell->executeCueEvent(&viaPreset, kTCValInvalid, 0, 0), 0);
  EXPECT_EQ(value(3), 44);
  ZvCueData missing(linked12.data(), linked12.size());
  // 7 is neither the default 5 nor the cue's own 20, so an unchanged value cannot be mistaken for
  // a return home or a fallback.
  cell->getController(12)->SetValue(zelo::kPbSnap, 7, FadeTiming{});
  EXPECT_EQ(cell->executeCueEvent(&missing, kTCValInvalid, 0, 0), 0);
  EXPECT_EQ(value(12), 7) << "missing preset value: not applied";
  EXPECT_EQ(cell->executeCueEvent(&missing, kTCValInvalid, 0, 0x200000), 0);
  EXPECT_EQ(value(12), 20) << "falls back to the cue's own value";
}

TEST_F(Cells, ProgramFadesAndSmartFadeOut) {
  auto cell = make(entry("Foo Layer 1", artNet(1)),
                   profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 1, 0), param(97, "Volume", 1, 2, 1)}));
  auto* o = cell->getController(7);
  auto* v = cell->getController(97);
  v->SetValue(zelo::kPbSnap, 120, FadeTiming{});
  o->SetValue(zelo::kPbSnap, 10, FadeTiming{});
  // A fade time of 0 ends at full at once, so opacity goes from 10 to 255 without a tick. Volume
  // has to keep its 120.
  cell->snapToZeroThenFadeIn(0);
  EXPECT_EQ(o->currentValue, 255);
  EXPECT_EQ(v->currentValue, 120);

  cell->fadeOut(2);
  EXPECT_TRUE(cell->isFadingOut());
  // Restoring full opacity must also end the running fade; otherwise the next ticks would go on
  // pulling the value down.
  cell->fullOpacityAndVolumeIfNeeded();
  EXPECT_EQ(o->currentValue, 255);
  EXPECT_FALSE(o->IsFading());

  // The smart fade-out only answers for the submaster's own scene.
  uint64_t sceneOfRow = 0;
  // The hooks are set as a whole, so the current set is copied and extended; a fresh one would
  // drop the name lookup from SetUp.
  zelo::CueModelHooks hooks = zelo::GetCueModelHooks();
  // Captures the variable by reference, so the test changes the row's scene simply by assigning
  // sceneOfRow.
  hooks.submasterSceneID = [&](int) { return sceneOfRow; };
  zelo::SetCueModelHooks(hooks);
  // The main playback holds the layer at 0; submaster 2 plays above it.
  gSubmasterTable[1].layerIndex = 1;
  gSubmasterTable[2].layerIndex = 3;
  // The selected playback and scene apply to the SetValue calls that follow, which is why each
  // value is set between two selections and the selection is put back to 0 at the end.
  zelo::SelectPlaybackForRecall(1, 1);
  o->SetValue(zelo::kPbPlaybackLayer | zelo::kPbSnap, 0, FadeTiming{});
  zelo::SelectPlaybackForRecall(2, 555);
  // Without kPbSnap the value fades, so after one tick only something above 0 is expected, not
  // 200. The 1.5 is the time that the smart fade-out reports below.
  o->SetValue(zelo::kPbPlaybackLayer, 200, FadeTiming{0, 1.5, 0});
  zelo::SelectPlaybackForRecall(0, 0);
  // The playback layers are merged in the run: layer 3 lies above the 0 held on layer 1, and the
  // controller then names scene 555 as its source.
  cell->runFixture(0);
  ASSERT_GT(o->currentValue, 0) << o->SourceSceneID();
  EXPECT_EQ(o->SourceSceneID(), 555u);
  sceneOfRow = 554;
  // The row now plays scene 554 but the value came from 555, so the submaster no longer owns it
  // and 0 says there is nothing to fade.
  EXPECT_EQ(cell->smartFadeOutIfNeeded(2), 0.0f);
  sceneOfRow = 555;
  zelo::SelectPlaybackForRecall(2, 555);
  EXPECT_FLOAT_EQ(cell->smartFadeOutIfNeeded(2), 1.5f);
  zelo::SelectPlaybackForRecall(0, 0);
}

TEST_F(Cells, BackupsCopyTheirPrimaryAndRenamesFollow) {
  auto primary = make(entry("Foo Master", artNet(1, 1)), profile(zelo::kFixIdServer, {}));
  logtest::CaptureStdout out;
  // The primary passed to the constructor wins over the name stored in the entry: Old is
  // overwritten with Foo Master, so the saved data agrees with the running cell.
  auto backup = make(entry("Bak Master", artNet(1, 2), {{"primaryServerName", "Old"}}), profile(zelo::kFixIdServer, {}),
                     std::string("Foo Master"));
  EXPECT_TRUE(backup->isBackup());
  EXPECT_EQ((*backup->entry())["primaryServerName"].stringValue(), "Foo Master");
  // The two cells sit in universes 1 and 2 and so have separate frames; the 42 can reach the
  // backup only through the copy.
  primary->location()->dmxData[3] = 42;
  backup->copyArtnetFromPrimary(primary.get());
  EXPECT_EQ(backup->location()->dmxData[3], 42);

  // Setting a location without a primary turns the backup into an ordinary server and removes the
  // key from its entry, so it does not come back as a backup from the saved data.
  backup->setFixtureLocation(artNet(1, 2), &locations, std::nullopt);
  EXPECT_FALSE(backup->isBackup());
  EXPECT_FALSE(backup->entry()->contains("primaryServerName"));
  EXPECT_NE(out.take().find("No longer Backup server (setFixtureLocation)"), std::string::npos);

  // A backup of itself, or of another backup, forwards nowhere.
  logtest::CaptureStdout loops;
  // The name lookup does find this cell once it is registered, so it is the check for a backup as
  // primary that has to stop it from forwarding to itself.
  auto self = make(entry("Self Master", artNet(1, 3)), profile(zelo::kFixIdServer, {}), std::string("Self Master"));
  auto chained =
      make(entry("Chain Master", artNet(1, 4)), profile(zelo::kFixIdServer, {}), std::string("Self Master"));
  EXPECT_EQ(self->primaryServerCell(), nullptr);
  EXPECT_EQ(chained->primaryServerCell(), nullptr);
  EXPECT_NE(loops.take().find("error: Fixture primaryServerName not setup properly"), std::string::npos);

  // A server rename re-keys its children and moves backups that named it.
  Value patch(Dictionary{{"Foo Master", Value(Dictionary{{"Name", "Foo Master"}})},
                         {"Foo Layer 1", Value(Dictionary{{"Name", "Foo Layer 1"}, {"Parent", "Foo Master"}, {"Sibling", 1}})},
                         {"Bak", Value(Dictionary{{"Name", "Bak"}, {"primaryServerName", "Foo Master"}})}});
  // Built on entries inside patch and not through make, because the rename moves entries within
  // that table and the cells have to follow their data there.
  auto server = std::make_shared<FixtureCell>(patch.find("Foo Master"), profile(zelo::kFixIdServer, {}), &locations,
                                              &lock, std::nullopt);
  auto child = std::make_shared<FixtureCell>(patch.find("Foo Layer 1"), profile(zelo::kFixIdLayer, {}), &locations,
                                             &lock, std::nullopt);
  server->addChildFixture(child, server);
  server->introduceChildrenToParent(server);
  // The prefix alone becomes the server's new key, Baz, while the child keeps its suffix and
  // becomes Baz Layer 1. Parent and primaryServerName refer to the server by name, so they must
  // change in the same step or the links would break.
  server->changeFixtureNamePrefix("Baz", patch);
  EXPECT_TRUE(patch.contains("Baz"));
  EXPECT_FALSE(patch.contains("Foo Master"));
  ASSERT_TRUE(patch.contains("Baz Layer 1"));
  EXPECT_EQ(patch["Baz Layer 1"]["Parent"].stringValue(), "Baz");
  EXPECT_EQ(patch["Bak"]["primaryServerName"].stringValue(), "Baz");
  EXPECT_EQ(child->fixtureName(), "Baz Layer 1");
}

TEST_F(Cells, ReplacedProfileFiltersTheShowData) {
  const uint16_t id = zelo::kFixIdLayer;
  Value e = entry("Foo Layer 1", artNet(1));
  // Scene 1 holds parameters 1 and 2 and scene 2 only parameter 2, so dropping parameter 2
  // shortens one and empties the other.
  e.set("ScenesMain", Value(Dictionary{{"1", Value(cue(id, {{1, 10}, {2, 20}}))}, {"2", Value(cue(id, {{2, 30}}))}}));
  e.set("Presets", Value(Dictionary{{"5", Value(cue(id, {{1, 10}}))}}));
  auto cell = make(std::move(e), profile(id, {param(1, "One", 1, 1, 0), param(2, "Two", 1, 2, 1)}));
  // Loaded before the profile changes, so the test can see that a dropped scene leaves the loaded
  // data as well as the entry.
  cell->loadShowData();
  EXPECT_NE(cell->sceneDataForKey("2"), nullptr);

  cell->updateCueDataWithNewProfile(profile(id, {param(1, "One", 1, 1, 0)}));
  const Value& scenes = (*cell->entry())["ScenesMain"];
  EXPECT_TRUE(scenes.contains("1"));
  EXPECT_FALSE(scenes.contains("2")) << "a scene left without values goes";
  EXPECT_EQ(cell->sceneDataForKey("2"), nullptr);
  // Header, one item and the closing zeros make 18 bytes; with parameter 2 the record had 28.
  EXPECT_EQ(scenes["1"].asData()->size(), size_t(4 + 10 + 4));

  // Another FixID means that none of the stored records belong to the profile any more, so scenes
  // and presets are both emptied.
  cell->updateCueDataWithNewProfile(profile(id + 1, {}));
  EXPECT_EQ((*cell->entry())["ScenesMain"].size(), 0u);
  EXPECT_EQ((*cell->entry())["Presets"].size(), 0u);
}

}  // namespace

namespace {

// The panel refresh a deck's fixture asks for: every eighth display tick,
// and on each tick after a scene was selected for the deck up to the next
// of those, so a take shows its values at once.
struct CountingPanel : zelo::FixtureControlPanel {
  int refreshes = 0;
  void show(bool, void*) override {}
  void finishInitWithControls(const Value&, const Value&, FixtureCell&) override {}
  void cleanup() override {}
  void updateLayerProgress(const zelo::LayerProgress&, const zelo::LayerProgress&) override {}
  // Only value updates are counted; the other calls do nothing, so they cannot disturb the number.
  void updateValues(int) override { ++refreshes; }
  void sceneSelected(DScene*, bool, bool) override {}
};

TEST_F(Cells, ADecksPanelRefreshesAtOnceAfterASceneIsSelected) {
  auto panel = std::make_shared<CountingPanel>();
  zelo::CueModelHooks hooks = zelo::GetCueModelHooks();
  // Hands out the test's own panel, so its counter can be read from outside. It has to be
  // installed before showFixtureController asks for a panel.
  hooks.makeFixtureController = [panel](FixtureCell&) { return panel; };
  zelo::SetCueModelHooks(hooks);
  auto cell = make(entry("Foo Layer 1", artNet(1)), profile(zelo::kFixIdLayer, {param(7, "Opacity", 1, 1, 0)}));
  cell->showFixtureController(false, nullptr);
  for (int tick = 1; tick <= 16; ++tick) cell->updateDisplay(tick);
  EXPECT_EQ(panel->refreshes, 2) << "ticks 8 and 16";
  cell->sceneSelected(nullptr, false, false);
  // Eight refreshes on top of the first two make 10. Tick 24 is a multiple of eight and ends the
  // run, so ticks 25 to 32 add just the one at 32.
  for (int tick = 17; tick <= 24; ++tick) cell->updateDisplay(tick);
  EXPECT_EQ(panel->refreshes, 10) << "each of ticks 17 to 24";
  for (int tick = 25; tick <= 32; ++tick) cell->updateDisplay(tick);
  EXPECT_EQ(panel->refreshes, 11) << "back to every eighth";
}

}  // namespace
