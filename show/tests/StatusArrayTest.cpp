// The channel status table and the channel sets: addressing and its error
// lines, rebuilds that keep what the parameters hold, and the bit walks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "core/tests/LogTestSupport.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"

namespace {

using zelo::ChannelSetFirstSpec;
using zelo::ChannelSetNextSpec;
using zelo::DChannelBits;
using zelo::DChannelSpec;
using zelo::Dictionary;
using zelo::DStatusArray;
using zelo::FixtureCell;
using zelo::Value;

// The log checks look for a fragment only, so text that the logger puts before or after a line
// does not matter to these tests.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A server "Foo Master" at index 1 with a global master and two layers, each
// layer with an unpatched "Opacity" (ident 7).
struct Server {
  // Each cell is built with the addresses of this list and of the lock below, so both must outlive
  // the cells. Members are destroyed in reverse order, which drops the cell pointers first and
  // these two last.
  DmxLocationList locations;
  std::recursive_mutex lock;
  // Cells hold a raw pointer to their entry. Each Value sits in its own allocation, so growing the
  // vector while further fixtures are made does not move an entry that a cell already uses.
  std::vector<std::unique_ptr<Value>> entries;
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;
  std::shared_ptr<FixtureCell> server, master, layer1, layer2, output2;

  // Builds the patch entry and the profile for one fixture and registers the cell by name for the
  // lookup hook. A null parent leaves out "Parent" and "Sibling" and so makes a root. The sibling
  // number decides the slot under the parent: 3 and 4 become layers 0 and 1, and 2 becomes output
  // master 2.
  std::shared_ptr<FixtureCell> make(const char* name, int fixId, int address, const char* parent,
                                    int sibling) {
    Dictionary e{
        {"Name", name},
        {"Location",
         Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", address}})}};
    if (parent) {
      e["Parent"] = parent;
      e["Sibling"] = sibling;
    }
    zelo::Array params;
    // Servers and global masters get an empty parameter list, so the plane of a global master
    // becomes valid without a controller bound in it.
    if (fixId == zelo::kFixIdLayer || fixId == zelo::kFixIdOutputMaster) {
      params.push_back(Value(Dictionary{{"ID", 7}, {"Name", "Opacity"}, {"Type", 1}}));
      // Ident 9 gives a 16-bit controller, which the byte comparison test relies on, while ident 7
      // stays 8-bit.
      params.push_back(Value(Dictionary{{"ID", 9}, {"Name", "X Rotate"}, {"Type", 2}}));
    }
    const Value p(
        Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 8}, {"Parameters", Value(params)}});
    entries.push_back(std::make_unique<Value>(Value(std::move(e))));
    auto cell = std::make_shared<FixtureCell>(entries.back().get(), p, &locations, &lock, std::nullopt);
    byName[name] = cell;
    return cell;
  }
  // extraMaster adds output master 2, whose spec {1, 2, -1} has no plane.
  explicit Server(bool extraMaster = false) {
    zelo::CueModelHooks hooks;
    // The hook captures this Server and there is one set of hooks for the process. Making a second
    // Server replaces the lookup of the first, and a name that is not in byName yields null.
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      auto it = byName.find(n);
      return it == byName.end() ? nullptr : it->second.get();
    };
    zelo::SetCueModelHooks(hooks);
    server = make("Foo Master", zelo::kFixIdServer, 1, nullptr, 0);
    master = make("Foo Global", zelo::kFixIdGlobalMaster, 1, "Foo Master", 0);
    layer1 = make("Foo Layer 1", zelo::kFixIdLayer, 21, "Foo Master", 3);
    layer2 = make("Foo Layer 2", zelo::kFixIdLayer, 41, "Foo Master", 4);
    for (auto& c : {master, layer1, layer2}) server->addChildFixture(c, server);
    if (extraMaster) {
      output2 = make("Foo Output 2", zelo::kFixIdOutputMaster, 61, "Foo Master", 2);
      server->addChildFixture(output2, server);
    }
    // The children must all be attached before they are introduced, the optional output master
    // included. The index set next becomes the parentID of the channel specs, so this server is
    // addressed as {1, ...}.
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
  }
  // The installed lambda points into this object, so the hooks have to be emptied before the
  // object is gone.
  ~Server() { zelo::SetCueModelHooks({}); }
};

TEST(StatusArray, LookupsBeforeAndAfterTheFirstRebuild) {
  kelmtest::ResetEngineGlobals();
  logtest::CaptureStdout none;
  // Without a table a reader still gets a plane it can look at, the shared fallback entry, while a
  // writer gets null. A caller that wants to write therefore has to check the result.
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, 0, -1}), DStatusArray::fallbackEntry());
  EXPECT_EQ(DStatusArray::mutableStatusForChannelSpec({1, 0, -1}), nullptr);
  EXPECT_TRUE(Contains(none.take(), "ERROR: uninitialized fixture status sRootStatus!"));

  // No root fixtures: one root's planes exist, but no spec addresses them.
  DStatusArray::initWithRootFixtures({});
  EXPECT_EQ(DStatusArray::maxID(), 0);
  logtest::CaptureStdout empty;
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, 0, -1}), DStatusArray::fallbackEntry());
  EXPECT_EQ(DStatusArray::mutableStatusForChannelSpec({1, 0, -1}), nullptr);
  // The message counts roots from zero: parentID 1 is printed as parentIdx 0, and that is already
  // out of range when maxID is 0.
  EXPECT_TRUE(Contains(empty.take(), "ERROR: invalid status fixture parentIdx 0 maxID 0!"));
}

TEST(StatusArray, CellsBindTheirPlanesAndKeepTheirRecordsAcrossRebuilds) {
  // The status table is static and outlives a test, so the globals are reset here before anything
  // is built on them.
  kelmtest::ResetEngineGlobals();
  Server s;
  zelo::CueValueController* opacity = s.layer2->getController(7);
  ASSERT_NE(opacity, nullptr);
  // The value is set before any rebuild, so it lives in a record outside the table. The rebuild
  // has to carry it over when it binds the controller to its plane.
  opacity->SetValue(zelo::kPbSnap, 120, FadeTiming{});
  opacity->paramData->timeCode = 0x4005;  // live timing the controller reads back

  DStatusArray::initWithRootFixtures({s.server.get()});
  EXPECT_EQ(DStatusArray::maxID(), 1);
  // In a spec the unused index is -1: {1, -1, 1} is layer 1 of root 1, {1, 0, -1} its global
  // master and {1, 1, -1} its output master 1.
  const zelo::StatusPlane* plane = DStatusArray::statusForChannelSpec({1, -1, 1});
  ASSERT_NE(plane, DStatusArray::fallbackEntry());
  EXPECT_EQ(plane->valid, 1);
  EXPECT_EQ(plane->typeId, zelo::kFixIdLayer);
  EXPECT_EQ(plane->spec, (DChannelSpec{1, -1, 1}));
  // The parameter ident is the index into the entries of a plane, so ident 7 must land in
  // entries[7]. The controller then writes straight into the table.
  EXPECT_EQ(opacity->paramData, &plane->entries[7]);
  EXPECT_EQ(plane->entries[7].flags & 1, 1);
  EXPECT_EQ(plane->entries[7].value, 120);
  EXPECT_EQ(plane->entries[7].timeCode, 0x4005);
  const uint32_t counted = plane->entries[7].changeCount;  // packed: read by value
  EXPECT_EQ(counted, static_cast<uint32_t>(opacity->changeCount));
  EXPECT_EQ(plane->entries[8].flags, 0) << "no parameter, no binding";
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, 0, -1})->typeId, zelo::kFixIdGlobalMaster);
  // The plane for output master 1 exists for every root in range, so the lookup does not fall
  // back; only the valid field tells that no fixture is bound to it.
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, 1, -1})->valid, 0) << "no output master patched";

  // Specs outside the planes: silent for readers, logged for writers.
  struct Case {
    DChannelSpec spec;
    const char* line;
  };
  // Each root has master indexes 0 and 1 and layer indexes 0 to 2, five planes in all. The cases
  // go one past each limit, leave both indexes unset, and name root 2 while the table holds one.
  for (const Case& c : {Case{{1, 2, -1}, "ERROR: invalid status fixture master index 2 (limit is 1)!"},
                        Case{{1, -1, 3}, "ERROR: invalid status fixture layer index 3 (limit is 2)!"},
                        Case{{1, -1, -1}, "ERROR: invalid status fixture index uninitialized -1/-1"},
                        Case{{2, 0, -1}, "ERROR: invalid status fixture parentIdx 1 maxID 1!"}}) {
    EXPECT_EQ(DStatusArray::statusForChannelSpec(c.spec), DStatusArray::fallbackEntry()) << c.line;
    logtest::CaptureStdout out;
    // The same spec that a reader resolves to the fallback gives a writer null and a log line, so
    // a bad address never leads to a write into the shared entry.
    EXPECT_EQ(DStatusArray::mutableStatusForChannelSpec(c.spec), nullptr);
    EXPECT_TRUE(Contains(out.take(), c.line)) << c.line;
  }

  // A second rebuild moves each record with its controller.
  DStatusArray::initWithRootFixtures({s.server.get()});
  // The controller already points into the plane that is being rebuilt. Its record has to survive
  // the clearing of that plane, or the time code and the value checked next would be lost.
  EXPECT_EQ(opacity->paramData, &plane->entries[7]) << "planes do not move";
  EXPECT_EQ(plane->entries[7].timeCode, 0x4005);
  EXPECT_EQ(plane->entries[7].value, 120);

  // Without the server the plane stays addressable but cleared.
  DStatusArray::initWithRootFixtures({});
  // The table does not shrink when it is rebuilt with fewer roots, so a plane pointer taken
  // earlier still points at the same plane. Holders must look at valid again after a rebuild.
  EXPECT_EQ(DStatusArray::maxID(), 1);
  EXPECT_EQ(DStatusArray::statusForChannelSpec({1, -1, 1}), plane);
  EXPECT_EQ(plane->valid, 0);
  EXPECT_EQ(plane->entries[7].flags, 0);
}

TEST(StatusArray, ChannelStatusComparesTheSameParameterOfOtherFixtures) {
  kelmtest::ResetEngineGlobals();
  Server s;
  DStatusArray::initWithRootFixtures({s.server.get()});
  zelo::CueValueController* one = s.layer1->getController(7);
  zelo::CueValueController* two = s.layer2->getController(7);
  DChannelBits both;
  // A bit number is (parentID - 1) * 128 plus a slot: slot 0 is the global master, 1 is output
  // master 1, and layers start at 2. Bits 2 and 3 are therefore layers 0 and 1 of root 1.
  for (int bit : {2, 3, 1}) both.Set(bit, true);  // layers 0 and 1, an empty output master 1
  one->SetValue(zelo::kPbSnap, 40, FadeTiming{});
  two->SetValue(zelo::kPbSnap, 40, FadeTiming{});
  EXPECT_EQ(one->CollectChannelStatus(both), 0u) << "itself and an empty plane count for nothing";
  two->SetValue(zelo::kPbSnap, 90, FadeTiming{});
  // Bit 0 of the result says that a value differs. An 8-bit parameter stops there, as it has no
  // second byte to tell apart.
  EXPECT_EQ(one->CollectChannelStatus(both), 1u) << "8-bit: no byte bits";
  two->paramData->timeCode = 0x4010;
  two->paramData->delayCode = 0x4001;
  // Different time and delay codes add the bits 2 and 4 to the value bit 1, which makes 7.
  EXPECT_EQ(one->CollectChannelStatus(both), 7u);
  EXPECT_EQ(one->CollectChannelStatus(DChannelBits{}), 0u);

  // A 16-bit value tells which byte differs, whatever its value type.
  zelo::CueValueController* wideOne = s.layer1->getController(9);
  zelo::CueValueController* wideTwo = s.layer2->getController(9);
  ASSERT_TRUE(wideOne && wideTwo);
  ASSERT_EQ(wideOne->valueType, kCueValue16Bit);
  struct Case {
    int mine, theirs;
    uint32_t bits;
  };
  // Bit 0x100 marks a different high byte and 0x200 a different low byte, always together with bit
  // 0. For 0x1234 against 0x1235 only the low byte differs, giving 0x201; against 0x4321 both do,
  // giving 0x301.
  for (const Case& c : {Case{0x1234, 0x1234, 0}, Case{0x1234, 0x1235, 0x201}, Case{0x1234, 0x1334, 0x101},
                        Case{0x1234, 0x4321, 0x301}}) {
    wideOne->SetValue(zelo::kPbSnap, float(c.mine), FadeTiming{});
    wideTwo->SetValue(zelo::kPbSnap, float(c.theirs), FadeTiming{});
    EXPECT_EQ(wideOne->CollectChannelStatus(both), c.bits) << std::hex << c.mine << " " << c.theirs;
  }
}

// An output master with index 2 is past the planes of its root, yet its controllers need somewhere
// to write. If the rebuild bound them to the shared fallback entry, every failed lookup would read
// that fixture's values.
TEST(StatusArray, AFixtureWithoutAPlaneBindsIntoAScratchPlaneNotTheFallback) {
  kelmtest::ResetEngineGlobals();
  Server s(/*extraMaster=*/true);
  ASSERT_EQ(s.output2->channelSpec(), (DChannelSpec{1, 2, -1}));
  zelo::CueValueController* stray = s.output2->getController(7);
  ASSERT_NE(stray, nullptr);
  stray->SetValue(zelo::kPbSnap, 200, FadeTiming{});
  logtest::CaptureStdout out;
  DStatusArray::initWithRootFixtures({s.server.get()});
  EXPECT_TRUE(Contains(out.take(), "ERROR: invalid status fixture master index 2 (limit is 1)!"));

  // The fixture writes into a plane of its own...
  const zelo::StatusPlane* fallback = DStatusArray::fallbackEntry();
  ASSERT_NE(stray->paramData, nullptr);
  // The two pointers have different types, so they are compared as plain addresses.
  EXPECT_NE(reinterpret_cast<const void*>(stray->paramData), reinterpret_cast<const void*>(&fallback->entries[7]));
  EXPECT_EQ(stray->paramData->value, 200);
  stray->SetValue(zelo::kPbSnap, 100, FadeTiming{});
  EXPECT_EQ(stray->paramData->value, 100);
  // ...so every lookup without a plane still reads zero and invalid.
  for (const DChannelSpec& spec : {DChannelSpec{1, 2, -1}, DChannelSpec{1, -1, 3}, DChannelSpec{9, 0, -1}}) {
    const zelo::StatusPlane* plane = DStatusArray::statusForChannelSpec(spec);
    ASSERT_EQ(plane, fallback);
    EXPECT_EQ(plane->valid, 0);
    EXPECT_EQ(plane->typeId, 0);
    EXPECT_EQ(plane->spec, (DChannelSpec{0, 0, 0}));
  }
  static const zelo::StatusPlane zero{};
  // The whole plane is compared byte by byte, so a stray write into any entry would show, not just
  // one at ident 7.
  EXPECT_EQ(std::memcmp(fallback, &zero, sizeof zero), 0);
  // Nobody compares against it: the layers see no difference from it.
  DChannelBits all = zelo::PatchedChannelSet();
  all.Set(5, true);  // layer 3: no plane, so the fallback entry
  EXPECT_EQ(s.layer1->getController(7)->CollectChannelStatus(all), 0u);

  // A rebuild keeps the fixture in the same scratch plane with its value.
  zelo::ParamData* scratch = stray->paramData;
  DStatusArray::initWithRootFixtures({s.server.get()});
  // The scratch plane belongs to the fixture across rebuilds. The pointer stays the same and the
  // record is not reset.
  EXPECT_EQ(stray->paramData, scratch);
  EXPECT_EQ(stray->paramData->value, 100);
}

TEST(StatusArray, SelectionLayoutAndAnEmptyWalk) {
  zelo::DSelection sel;
  EXPECT_EQ(sel.bits.Count(), 0);
  EXPECT_EQ(sel.mode, 0);
  EXPECT_EQ(sel.spec, zelo::kEmptyChannelSpec);
  EXPECT_EQ(sel.word, 0);
  EXPECT_EQ(sel.flag, 0);
  logtest::CaptureStdout out;
  int walked = 0;
  // The end of a walk is the empty spec, whose parentID is 0. The loop tests that before it asks
  // for the next spec, so an empty set never passes an invalid spec on.
  for (DChannelSpec spec = ChannelSetFirstSpec(sel.bits); spec.parentID != 0; spec = ChannelSetNextSpec(sel.bits, spec))
    ++walked;
  EXPECT_EQ(walked, 0);
  EXPECT_EQ(out.take(), "") << "an empty walk reports nothing";
}

TEST(ChannelBits, WalksAndBadIndexes) {
  DChannelBits set;
  EXPECT_EQ(set.First(), -1);
  EXPECT_EQ(ChannelSetFirstSpec(set), zelo::kEmptyChannelSpec);
  set.Set(129, true);
  set.Set(130, true);
  // Bits 129 and 130 are in byte 129 / 8 = 16 at positions 1 and 2 from the top: 0x40 + 0x20 =
  // 0x60.
  EXPECT_EQ(set.bytes[16], 0x60);  // most significant bit first
  EXPECT_EQ(ChannelSetFirstSpec(set), (DChannelSpec{2, 1, -1}));
  EXPECT_EQ(ChannelSetNextSpec(set, {2, 1, -1}), (DChannelSpec{2, -1, 0}));
  EXPECT_EQ(ChannelSetNextSpec(set, {2, -1, 0}), zelo::kEmptyChannelSpec);
  EXPECT_EQ(set.Count(), 2);
  EXPECT_EQ(set.Last(), 130);
  EXPECT_EQ(set.Previous(130), 129);
  // An index past the end finds nothing; it is not clamped to the last bit, which would have given
  // 130.
  EXPECT_EQ(set.Previous(9000), -1);
  EXPECT_EQ((~set).Count(), zelo::kChannelBitCount - 2);
  DChannelBits other;
  other.Set(130, true);
  other.Set(5000, true);
  DChannelBits both = set;
  // Only bit 130 is in both sets, so 129 and 5000 drop out here; the union below brings 5000 back.
  both &= other;
  EXPECT_EQ(both.First(), 130);
  both |= other;
  EXPECT_EQ(both.Last(), 5000);

  // The count of reported errors is global, so it has to start from zero for the sum further down
  // to come out at 100.
  ResetVLogFlood();
  logtest::CaptureStdout out;
  EXPECT_FALSE(set.Test(8192));
  EXPECT_EQ(ChannelSetNextSpec(set, {65, 0, -1}), zelo::kEmptyChannelSpec) << "no bit: searched from -1";
  std::string text = out.take();
  // The message numbers channels from one: index 8192 is printed as 8193, and the -1 of a spec
  // without a bit as 0.
  EXPECT_TRUE(Contains(text, "BITSERROR: Attempted access of invalid channel 8193")) << text;
  EXPECT_TRUE(Contains(text, "BITSERROR: Attempted access of invalid channel 0")) << text;
  // 100 reports in all, then one note, then silence.
  logtest::CaptureStdout flood;
  // The two reports above and these 98 make 100, which is the point where the closing note
  // appears.
  for (int i = 0; i < 98; ++i) set.Set(-5 - i, true);
  text = flood.take();
  EXPECT_TRUE(Contains(text, "No longer reporting reporting channel errors to prevent flooding.")) << text;
  logtest::CaptureStdout quiet;
  set.Set(9000, true);
  EXPECT_EQ(quiet.take(), "");
}

TEST(ChannelBits, PatchedChannelsFromTheRoots) {
  kelmtest::ResetEngineGlobals();
  Server s;
  // A childless root counts by its position, whatever its own index.
  Server other;
  other.server->removeAllChildren();
  // The list position gives the root number here. The last server is at position 3, so its global
  // master is bit 3 * 128 = 384, although its own index is 1. The null entries contribute no bits.
  zelo::ChannelSetBuildFromFixtures({s.server.get(), nullptr, nullptr, other.server.get()});
  const DChannelBits& patched = zelo::PatchedChannelSet();
  EXPECT_TRUE(patched.Test(0));   // global master
  EXPECT_FALSE(patched.Test(1));  // no output master
  EXPECT_TRUE(patched.Test(2));   // layer 0
  EXPECT_TRUE(patched.Test(3));   // layer 1
  EXPECT_TRUE(patched.Test(384));
  EXPECT_EQ(patched.Count(), 4);

  DChannelBits out;
  // Root 3 is a null entry and has no patched channels, so only its slot 0 comes out, bit 2 * 128
  // = 256. Each call replaces the contents of the set, as the next counts show.
  zelo::ChannelBitsForFixture(out, 3);
  EXPECT_EQ(out.Count(), 1) << "slot 0 always";
  EXPECT_TRUE(out.Test(256));
  zelo::ChannelBitsForFixture(out, 1);
  EXPECT_EQ(out.Count(), 3);
  // With 8192 bits and 128 per root there are 64 roots, so 65 is out of range and leaves the set
  // empty.
  zelo::ChannelBitsForFixture(out, 65);
  EXPECT_EQ(out.Count(), 0);
  // The masks name roots 1 and 3, master slot 1 and layer 2, which is slot 4. Combined they give
  // bits 1 and 4 for root 1, and 256 more for root 3: 257 and 260.
  zelo::ChannelBitsFromMasks(out, 0b101, 0b10, 0b100);
  EXPECT_EQ(out.Count(), 4);
  EXPECT_TRUE(out.Test(1) && out.Test(4) && out.Test(257) && out.Test(260));
}

// Sets of many shapes: empty, full, word and row edges, and random ones of
// every density, for the scans that skip ahead by words or rows.
std::vector<DChannelBits> SampleSets() {
  std::vector<DChannelBits> sets(3);
  sets[1] = ~sets[0];
  // Bits 132 and 133 are slots 4 and 5 of root 2: the last layer that has a plane and the first
  // slot that has none. The others sit on both sides of byte, word and row borders or at the ends.
  for (int bit : {0, 7, 8, 63, 64, 65, 127, 128, 132, 133, 134, 4095, 4096, 8127, 8128, 8191}) sets[2].Set(bit, true);
  // The fixed seed gives the same sets in every run, so a failure can be repeated. Picks may hit
  // the same bit twice, so a density is an upper limit for the count.
  std::mt19937 rng(88);
  for (int density : {1, 4, 40, 500, 4000}) {
    DChannelBits s;
    std::uniform_int_distribution<int> pick(0, zelo::kChannelBitCount - 1);
    for (int i = 0; i < density; ++i) s.Set(pick(rng), true);
    sets.push_back(s);
  }
  return sets;
}

TEST(ChannelBits, WordScansFindWhatABitByBitScanFinds) {
  logtest::CaptureStdout out;
  for (const DChannelBits& set : SampleSets()) {
    std::vector<int> expected, bits, specs;
    for (int i = 0; i < zelo::kChannelBitCount; ++i)
      if (set.Test(i)) expected.push_back(i);
    for (int b = set.First(); b >= 0; b = set.Next(b)) bits.push_back(b);
    for (DChannelSpec spec = ChannelSetFirstSpec(set); spec.parentID != 0; spec = ChannelSetNextSpec(set, spec))
      specs.push_back(zelo::ChannelBitForSpec(spec));
    EXPECT_EQ(bits, expected);
    EXPECT_EQ(specs, expected);
    EXPECT_EQ(set.Next(zelo::kChannelBitCount - 1), -1);
  }
  EXPECT_EQ(out.take(), "") << "no walk reports a bad index";
}

TEST(StatusArray, APlaneScanVisitsThePlanesAWalkFindsValid) {
  kelmtest::ResetEngineGlobals();
  Server one, two(/*extraMaster=*/true);
  // Both servers are built with index 1. The second needs its own, or the two would claim the same
  // planes.
  two.server->setFixIndex(2);
  logtest::CaptureStdout out;  // output master 2 of the second server has no plane
  DStatusArray::initWithRootFixtures({one.server.get(), two.server.get()});
  ASSERT_EQ(DStatusArray::maxID(), 2);
  for (const DChannelBits& set : SampleSets()) {
    std::vector<const zelo::StatusPlane*> walked, scanned;
    for (DChannelSpec spec = ChannelSetFirstSpec(set); spec.parentID != 0; spec = ChannelSetNextSpec(set, spec)) {
      const zelo::StatusPlane* plane = DStatusArray::statusForChannelSpec(spec);
      if (plane->valid) walked.push_back(plane);
    }
    DStatusArray::forEachValidPlaneInSet(set, [&](const zelo::StatusPlane& p) { scanned.push_back(&p); });
    // Comparing the pointer lists checks the order of the visits as well as which planes are
    // visited.
    EXPECT_EQ(scanned, walked);
  }
  // The full set reaches the three bound planes of each root.
  std::vector<const zelo::StatusPlane*> all;
  DStatusArray::forEachValidPlaneInSet(~DChannelBits{}, [&](const zelo::StatusPlane& p) { all.push_back(&p); });
  // The global master and two layers of each root make six. The output master 2 of the second
  // server lives in a scratch plane, which the scan does not reach.
  EXPECT_EQ(all.size(), 6u);
}

}  // namespace
