/*
 * Checks how the controller patches fixtures and keeps its tree of cells in step with the show.
 * The patch table holds entries by name as plain values, and the tree holds cells built from them
 * through a hook, so a test can fill the table without building cells. An add takes channel counts
 * from the profiles, is checked against the table and on refusal shows an alert, which the tests
 * record. The tree tests then call updateFixtureConnections, which orders and numbers the servers
 * and takes out parts whose server is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Alerts.h"
#include "app/ZvOController.h"
#include "app/tests/AppTestSupport.h"
#include "core/AtomicFile.h"
#include "core/UserDefaults.h"
#include "show/tests/SystemLogLines.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// Takes the place of the alert windows: it keeps the request and answers at once, with the first
// button unless answerIndex is changed, so no test waits for a user. The save panel answers as if
// it had been cancelled.
class RecordingPresenter : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& request) override {
    alerts.push_back(request);
    return {kAlertFirstButton + answerIndex, false};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  // The title must match exactly, the informative text just contain the part. An empty part is
  // found in every text, so leaving it out checks the title alone.
  bool saw(const std::string& message, const std::string& part = "") const {
    for (const AlertRequest& a : alerts)
      if (a.message == message && a.informative.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<AlertRequest> alerts;
  int answerIndex = 0;
};

uint32_t Ip(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// A cell standing in for the fixture cell: it reads its entry.
class TestCell : public FixtureNode {
 public:
  explicit TestCell(const Value& entry) : entry_(entry) {}
  std::string fixtureName() const override { return entry_["Name"].stringValue(); }
  std::string fixtureNamePrefix() const override { return entry_["fixtureNamePrefix"].stringValue(); }
  std::string parentName() const override { return entry_["Parent"].stringValue(); }
  std::string primaryServerName() const override { return entry_["primaryServerName"].stringValue(); }
  int zvFixId() const override { return static_cast<int>(entry_["FixID"].intValue()); }
  uint32_t ipAddr() const override { return Ip(entry_["Location"]["IP_addr"].stringValue()); }
  int64_t universe() const override { return entry_["Location"]["Universe"].intValue(); }
  int patchedZeloProfileType() const override {
    return static_cast<int>(entry_["ZeloProfileType"].intValue());
  }
  void cleanup() override { cleanedUp = true; }
  bool cleanedUp = false;

 private:
  Value entry_;
};

// A profile cut down to its channel count, from which the addresses and overlaps in these tests
// are worked out.
Value Profile(int channels) {
  return Value::dictionary({{"Channels", channels}});
}

Value Loc(const std::string& protocol, const std::string& ip, int64_t universe, int64_t address) {
  return Value::dictionary(
      {{"Protocol", protocol}, {"IP_addr", ip}, {"Universe", universe}, {"DmxAddressOneBased", address}});
}

// The ref is a key into the profiles dictionary; a ref that is not there is how the tests make a
// missing profile.
Value Entry(const std::string& name, const std::string& ref, const Value& loc) {
  return Value::dictionary({{"Name", name}, {"FixtureLibraryWithVProfilesRef", ref}, {"Location", loc}});
}

// Shared set-up for the patch and tree tests. The presenter is registered globally and the hooks
// refer to this object, so a test changes what the controller sees by changing profiles or flat,
// even after the hooks are set.
class PatchTest : public ::testing::Test {
 protected:
  PatchTest() : defaults(home.config() / "ZeloPlayer.plist") {
    SetAlertPresenter(&presenter);
    // The ".Player" server has no channels of its own; its parts carry them. The global master
    // takes 50, an output 93 and a layer 81.
    profiles = Value::dictionary({{"P100", Profile(100)},
                                  {"P512", Profile(512)},
                                  {".Player", Profile(0)},
                                  {"Zelo Global Master V4 Player", Profile(50)},
                                  {"Zelo Master V4 Player", Profile(93)},
                                  {"Zelo Layer V4 Player", Profile(81)}});
    PatchHooks hooks;
    hooks.makeCell = [](const Value& entry, const Value&, const std::string&) {
      return std::make_shared<TestCell>(entry);
    };
    hooks.tempUpdatedProfiles = [this] { return profiles; };
    // While flat is null both hooks hand out the same profiles. A test that sets it can give the
    // layout of the parts other channel counts than the size check uses.
    hooks.flatProfiles = [this] { return flat.isNull() ? profiles : flat; };
    controller.setPatchHooks(hooks);
    controller.setShowData(Value::dictionary({{"DataByFixtureName", Value::dictionary()}}));
  }
  // The presenter is a member, so the global pointer to it must not outlive the fixture.
  ~PatchTest() override { SetAlertPresenter(nullptr); }

  // Writes straight to the table: no conflict check, no alert and no cell. That lets a test set up
  // clashes and broken entries that a normal add would refuse.
  void put(const Value& entry) { controller.fixtureTable().set(entry["Name"].stringValue(), entry); }
  // Names in the order of the tree, each server followed by its parts, so comparing the list
  // checks order and membership together.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : controller.fixtures()) out.push_back(f->fixtureName());
    return out;
  }

  // The order of these members matters: defaults takes its path from home, and controller takes
  // defaults and document, so they must be built before it.
  testkit::TempHome home;
  UserDefaults defaults;
  ZvDocument document;
  RecordingPresenter presenter;
  ZvOController controller{defaults, document};
  Value profiles;
  Value flat;
};

TEST_F(PatchTest, ConflictRules) {
  struct Case {
    const char* what;
    Value other;  // already in the table, or null
    Value entry;
    int32_t count;
    // A set of bits compared as a whole, so an extra bit fails the case too. A clash is 0x8. Two
    // equal addresses make it 0xc8, loopback on both adds 0x20 for 0xe8, and equal addresses on
    // sACN add 0x400 for 0x4c8.
    uint64_t flags;
    const char* fragment;  // "" for no message
  };
  // In the overlap cases B covers channels 50 to 149 and A covers 1 to 100, so they share 50 to
  // 100, which is 51 channels. The absurd universe is 2 to the power 62, whose low 32 bits are 0:
  // cut to an int it would pass as universe 0, which Art-Net accepts. The OSC cases show that the
  // octet and self-assigned checks do not apply there.
  const std::vector<Case> cases = {
      {"bad octet on Art-Net",
       {},
       Entry("A", "P100", Loc("ArtNet", "10.0.0.300", 0, 1)),
       100,
       0x1,
       "Artnet Universe 0 (valid range 1 to 32767)"},
      {"bad octet on OSC", {}, Entry("A", "P100", Loc("OSC", "10.0.0.300", 0, 1)), 0, 0, ""},
      {"too few numbers",
       {},
       Entry("A", "P100", Loc("ArtNet", "10.0.0", 0, 1)),
       0,
       0x1,
       "Invalid IP Address format"},
      {"not UTF-8", {}, Entry("A", "P100", Loc("ArtNet", "10.\xff.0.1", 0, 1)), 0, 0x1, "Out of range value"},
      {"sACN universe 0",
       {},
       Entry("A", "P100", Loc("sACN", "10.0.0.1", 0, 1)),
       0,
       0x2,
       "sACN universe of 0 is invalid"},
      {"absurd universe",
       {},
       Entry("A", "P100", Loc("ArtNet", "10.0.0.1", int64_t{1} << 62, 1)),
       0,
       0x2,
       "Artnet Universe"},
      {"address 0", {}, Entry("A", "P100", Loc("ArtNet", "10.0.0.1", 1, 0)), 0, 0x4, "Channel 0"},
      {"self-assigned on Art-Net",
       {},
       Entry("A", "P100", Loc("ArtNet", "169.254.1.2", 1, 1)),
       0,
       0x200,
       "self-assigned"},
      {"self-assigned on OSC", {}, Entry("A", "P100", Loc("OSC", "169.254.1.2", 1, 1)), 0, 0, ""},
      {"full universe 0", {}, Entry("A", "P512", Loc("ArtNet", "10.0.0.1", 0, 1)), 512, 0, ""},
      {"same address overlap", Entry("B", "P100", Loc("ArtNet", "10.0.0.5", 1, 50)),
       Entry("A", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)), 100, 0xc8,
       "are the same!  (Overlap at Artnet Universe 1, channel 50, length 51)."},
      {"different addresses", Entry("B", "P100", Loc("ArtNet", "10.0.0.6", 1, 50)),
       Entry("A", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)), 100, 0, ""},
      {"broadcast overlap", Entry("B", "P100", Loc("ArtNet", "10.0.0.5", 1, 50)),
       Entry("A", "P100", Loc("ArtNet", "10.0.0.255", 1, 1)), 100, 0x8, "will command the same Zelo"},
      {"broadcast without overlap", Entry("B", "P100", Loc("ArtNet", "10.0.0.5", 2, 50)),
       Entry("A", "P100", Loc("ArtNet", "10.0.0.255", 1, 1)), 100, 0, "Broadcast IP addresses 10.0.0.255"},
      {"both loopback", Entry("B", "P100", Loc("ArtNet", "127.0.0.1", 1, 50)),
       Entry("A", "P100", Loc("ArtNet", "127.0.0.1", 1, 1)), 100, 0xe8, "are the same!"},
      {"sACN two addresses", Entry("B", "P100", Loc("sACN", "10.0.0.6", 5, 50)),
       Entry("A", "P100", Loc("sACN", "10.0.0.5", 5, 1)), 100, 0x408, "Zeloes use same sACN Universe 5"},
      {"sACN one address", Entry("B", "P100", Loc("sACN", "10.0.0.5", 5, 50)),
       Entry("A", "P100", Loc("sACN", "10.0.0.5", 5, 1)), 100, 0x4c8, "are the same!"},
      {"second show controller", Entry("B", "P100", Loc("ShowControl", "10.0.0.9", 0, 1)),
       Entry("A", "P100", Loc("ShowControl", "10.0.0.9", 0, 1)), 0, 0x8,
       "There can only be one Show Controller patched!"},
      {"OSC same port", Entry("B", "P100", Loc("OSC", "10.0.0.9", 0, 1)),
       Entry("A", "P100", Loc("OSC", "10.0.0.9", 0, 1)), 0, 0x8, "Duplicate IP address 10.0.0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty table for each case, so the flags can come only from the entry itself and the one
    // other entry.
    controller.fixtureTable() = Value::dictionary();
    if (!c.other.isNull()) put(c.other);
    const ZvPatchConflicts r = controller.wouldCauseConflict(c.entry, "", std::nullopt, c.count);
    EXPECT_EQ(r.flags, c.flags);
    if (*c.fragment) {
      ASSERT_TRUE(r.message);
      EXPECT_NE(r.message->find(c.fragment), std::string::npos) << *r.message;
    } else {
      // The message is read only when the expectation fails, which is when there is one, so an
      // empty optional is not dereferenced.
      EXPECT_FALSE(r.message) << *r.message;
    }
  }
  // Entries of the wrong kind from a damaged show are passed over.
  controller.fixtureTable() =
      Value::dictionary({{"Junk", 5}, {"NoLoc", Value::dictionary({{"Location", "x"}})}});
  EXPECT_EQ(
      controller
          .wouldCauseConflict(Entry("A", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)), "", std::nullopt, 100)
          .flags,
      0u);
  // The new entry can be damaged as well: a number where the location should be gives no flags.
  EXPECT_EQ(controller.wouldCauseConflict(Entry("A", "P100", Value(7)), "", std::nullopt, 100).flags, 0u);

  // A renamed entry does not meet itself.
  controller.fixtureTable() = Value::dictionary();
  put(Entry("Old", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)));
  // The old name tells the check which table row to leave out. Without it, as in the next call,
  // the same entry clashes with its own former row and gives 0xc8.
  EXPECT_EQ(
      controller.wouldCauseConflict(Entry("New", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)), "", "Old", 100)
          .flags,
      0u);
  EXPECT_EQ(
      controller
          .wouldCauseConflict(Entry("New", "P100", Loc("ArtNet", "10.0.0.5", 1, 1)), "", std::nullopt, 100)
          .flags,
      0xc8u);
}

// Follows one server from the add to the table, the log and the tree. The layers go to the
// universe after the base, so with base 0 they are in universe 1. Layer 1 starts at address 1 and
// takes 81 channels, so layer 2 starts at 82.
TEST_F(PatchTest, DefaultPlayerServerGetsItsPartsAndLogsThem) {
  apptest::CaptureStdout out;
  Value bp;
  const Value loc = Loc("ArtNet", "127.0.0.1", 0, 1);
  controller.addFixtureCollection("Player", ".Player", profiles[".Player"], loc, "3", 1, profiles, 23,
                                  std::nullopt, &bp);
  const std::string log = out.take();
  const Value& table = controller.fixtureTable();
  for (const char* n :
       {"Player", "Player Master", "Player Output 1", "Player Layer 1", "Player Layer 2", "Player Layer 3"})
    EXPECT_TRUE(table.contains(n)) << n;
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table["Player Layer 2"]["Parent"].stringValue(), "Player");
  EXPECT_EQ(table["Player Layer 2"]["Location"]["DmxAddressOneBased"].intValue(), 82);
  EXPECT_EQ(table["Player"]["ZeloProfileType"].intValue(), 23);
  EXPECT_NE(log.find("[Patch] Adding fixture 'Player Layer 2'\tuniv base+offset 0+1 = 1, addr 82"),
            std::string::npos)
      << log;
  // The returned blueprints describe the five parts; the server itself is the sixth table entry
  // and is not among them.
  EXPECT_EQ(bp.size(), 5u);
  // The parts were added as master, output, layers 1 to 3, and the tree shows them in reverse
  // under their server.
  EXPECT_EQ(names(), (std::vector<std::string>{"Player", "Player Layer 3", "Player Layer 2", "Player Layer 1",
                                               "Player Output 1", "Player Master"}));
  EXPECT_FALSE(presenter.saw("Conflict"));
}

TEST_F(PatchTest, PartBeyondTheUniverseEndIsRefusedOrMovedOn) {
  // A 399-channel master puts output 1 at address 400.
  flat = Value::dictionary({{"Zelo Global Master V4 Player", Profile(399)},
                            {"Zelo Master V4 Player", Profile(93)},
                            {"Zelo Layer V4 Player", Profile(81)}});
  const Value loc = Loc("ArtNet", "10.0.0.5", 0, 1);
  profiles.set("Zelo Master V4 Player", Profile(113));
  // The output's start comes from flat, 1 + 399 = 400, and its length from profiles, 113. The
  // server and its master would fit, but one refused part drops the whole add, so neither table
  // nor tree keeps anything.
  controller.addFixtureCollection("S", ".Player", Value(), loc, "1", 1, profiles, 23, std::nullopt, nullptr);
  EXPECT_TRUE(presenter.saw("Conflict", "DMX address 400+113=513 is greater than 512"));
  EXPECT_EQ(controller.fixtureTable().size(), 0u);
  EXPECT_TRUE(controller.fixtures().empty());

  profiles.set("Zelo Master V4 Player", Profile(112));
  // One channel fewer gives 400 + 112 = 512, which is not greater than 512, so the same add goes
  // through.
  controller.addFixtureCollection("S", ".Player", Value(), loc, "1", 1, profiles, 23, std::nullopt, nullptr);
  EXPECT_EQ(controller.fixtureTable()["S Output 1"]["Location"]["DmxAddressOneBased"].intValue(), 400);

  // The legacy layout moves such a part to the next universe instead.
  profiles.set("GM399", Profile(399));
  profiles.set("L113", Profile(113));
  profiles.set(".Legacy", Profile(0));
  // Here the server's profile lists its own parts: a key that holds a dictionary names the part,
  // and its "Type" names the part's profile.
  const Value legacy =
      Value::dictionary({{"Type", "x"},
                         {"Master", Value::dictionary({{"Type", "GM399"}, {"Sibling", 0}})},
                         {"Layer 1", Value::dictionary({{"Type", "L113"}, {"Sibling", 1}})}});
  // The master fills channels 1 to 399 of universe 3. The layer would start at 400 and 400 + 113 =
  // 513 is too much, so it goes to universe 4 at address 1, while the master stays where it was.
  controller.addFixtureCollection("V", ".Legacy", legacy, Loc("ArtNet", "10.0.0.7", 3, 1), "1", 0, profiles,
                                  5, std::nullopt, nullptr);
  const Value& part = controller.fixtureTable()["V Layer 1"];
  EXPECT_EQ(part["Location"]["Universe"].intValue(), 4);
  EXPECT_EQ(part["Location"]["DmxAddressOneBased"].intValue(), 1);
  EXPECT_EQ(controller.fixtureTable()["V Master"]["Location"]["DmxAddressOneBased"].intValue(), 1);
}

TEST_F(PatchTest, RefusedAddsChangeNothing) {
  // B covers channels 50 to 149 of universe 1. The server below has base universe 0, so its layer
  // 1 lands in universe 1 on channels 1 to 81 and meets B from 50 on.
  put(Entry("B", "P100", Loc("ArtNet", "10.0.0.5", 1, 50)));
  profiles.set(".Player", Profile(0));
  // A whole server whose layer would overlap B: nothing of it is added.
  controller.addFixtureCollection("S", ".Player", Value(), Loc("ArtNet", "10.0.0.5", 0, 1), "3", 1, profiles,
                                  23, std::nullopt, nullptr);
  EXPECT_TRUE(presenter.saw("ERROR adding fixture", "are the same!"));
  EXPECT_TRUE(presenter.saw("Conflict Resolution Help"));
  // Just B is left: the server and the parts that did not clash were not kept either.
  EXPECT_EQ(controller.fixtureTable().size(), 1u);

  // Types 22 and 25 have no blueprints.
  presenter.alerts.clear();
  controller.addFixtureCollection("S", ".Player", Value(), Loc("ArtNet", "10.0.0.8", 0, 1), "3", 1, profiles,
                                  25, std::nullopt, nullptr);
  // The earlier alerts were cleared, so this one must come from the add of type 25.
  EXPECT_TRUE(presenter.saw("Bad Profile Type"));

  // A single fixture of an unknown profile is logged and skipped.
  SystemLogLines log;
  controller.addFixture("X", "Nope", Loc("ArtNet", "10.0.0.9", 0, 1));
  // An unknown profile in a single add goes to the system log and not to an alert.
  EXPECT_EQ(log.count("Error - fixture 'Nope' not found"), 1);
  EXPECT_EQ(controller.fixtureTable().size(), 1u);
}

TEST_F(PatchTest, EntryWithMissingProfileBuildsNoCell) {
  SystemLogLines log;
  put(Entry("Ghost", "Gone", Loc("ArtNet", "10.0.0.5", 1, 1)));
  // The cell is built from an entry already in the table, looked up by name. With no profile for
  // it the result is null.
  EXPECT_EQ(controller.addFixtureWithName("Ghost", profiles), nullptr);
  EXPECT_EQ(log.count("Error - fixture 'Ghost' or profile 'Gone' not found"), 1);
  // The entry stays even though it has no cell, so a show opened without one of its profiles does
  // not lose that fixture.
  EXPECT_TRUE(controller.fixtureTable().contains("Ghost"));
  EXPECT_TRUE(controller.fixtures().empty());
  // The single add puts a cell in the tree.
  controller.addFixture("One", "P100", Loc("ArtNet", "10.0.0.6", 1, 1));
  EXPECT_EQ(names(), (std::vector<std::string>{"One"}));
}

// The dialog wraps the same add in the steps that a user's edit needs: an autosave, a pause of the
// play thread and a mark on the document.
TEST_F(PatchTest, DialogAddClosesTheGateAutosavesAndMarksTheShow) {
  testkit::TempDir dir;
  defaults.set("AutosaveDirectory", (dir / "auto").string());
  std::vector<bool> gate;
  ShowFileHooks hooks;
  hooks.runPlayThread = [&](bool run) {
    gate.push_back(run);
    return true;
  };
  controller.setShowFileHooks(hooks);
  controller.addFixtureFromDialog("Player", Loc("ArtNet", "127.0.0.1", 0, 1), "3", 1, profiles, 23, ".Player",
                                  std::nullopt);
  // The play thread is stopped before the change and started again after it, once for the whole
  // collection and not once per part.
  EXPECT_EQ(gate, (std::vector<bool>{false, true}));
  EXPECT_EQ(controller.fixtures().size(), 6u);
  // Six fixtures count as one change, because they came from one dialog.
  EXPECT_EQ(document.changeCount(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "auto"), fs::directory_iterator{}),
            1);  // before the add
  EXPECT_TRUE(controller.isFixtureNameUnique("Other"));
  // No fixture is called "Play", but it is the beginning of "Player", and that is enough to refuse
  // it.
  EXPECT_FALSE(controller.isFixtureNameUnique("Play"));
}

// ---- The tree ----

class TreeTest : public PatchTest {
 protected:
  // The entry must be in the table first, because addFixtureWithName finds it there by name.
  void add(Value entry) {
    put(entry);
    ASSERT_TRUE(controller.addFixtureWithName(entry["Name"].stringValue(), profiles));
  }
  Value server(const std::string& name, const std::string& ip, int universe, int type = 23) {
    Value e = Entry(name, "P100", Loc("ArtNet", ip, universe, 1));
    e.set("ZeloProfileType", type);
    return e;
  }
  // A part belongs to its server by the name in "Parent", not by its address. These parts share
  // one address, which is possible because put makes no conflict check.
  Value part(const std::string& server, const std::string& suffix) {
    Value e = Entry(server + " " + suffix, "P100", Loc("ArtNet", "10.0.0.1", 1, 1));
    e.set("Parent", server);
    return e;
  }
};

// The show controller is added first to prove that its place at the end comes from the sort and
// not from the order of adding.
TEST_F(TreeTest, ServersAreNumberedWithChildrenInReverseAndShowControllerLast) {
  Value sc = Entry("Show", "P100", Loc("ShowControl", "10.0.0.9", 0, 1));
  sc.set("FixID", FixtureNode::kShowControllerFixId);
  add(sc);
  add(server("S", "10.0.0.1", 1));
  for (const char* l : {"L1", "L2", "L3"}) add(part("S", l));
  add(server("T", "10.0.0.2", 1));
  controller.updateFixtureConnections();
  EXPECT_EQ(names(), (std::vector<std::string>{"S", "S L3", "S L2", "S L1", "T", "Show"}));
  const auto roots = controller.rootFixtures();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots.back()->fixtureName(), "Show");
  // Numbers start at 1 and count servers only: S is 1, T is 2 and Show is 3, while the three
  // layers of S take none.
  EXPECT_EQ(roots.back()->fixIndex(), 3);
  EXPECT_EQ(controller.fixtureWithIndexOneBased(2)->fixtureName(), "T");
  // 42 is the number behind kShowControllerFixId, written out so that a change of the constant
  // fails here.
  EXPECT_EQ(controller.fixtureWithZvFixId(42)->fixtureName(), "Show");
  EXPECT_EQ(controller.fixtureWithIpAddress(Ip("10.0.0.2"))->fixtureName(), "T");
  // Text that is no address turns into 0 in the Ip helper, so a lookup of 0 must find nothing.
  EXPECT_EQ(controller.fixtureWithIpAddress(0), nullptr);
  EXPECT_EQ(controller.fixtureWithName("nobody"), nullptr);
}

TEST_F(TreeTest, CompanionServersFollowByUniverseAndBackupsLink) {
  add(server("C3", "10.0.0.4", 3, 7));
  add(server("C1", "10.0.0.4", 1, 7));
  Value backup = server("B", "10.0.0.5", 1);
  // A backup points to its primary by name, and findBackupServers goes the other way, from the
  // primary to its backups.
  backup.set("primaryServerName", "C1");
  add(backup);
  controller.updateFixtureConnections();
  EXPECT_EQ(names(), (std::vector<std::string>{"C1", "C3", "B"}));
  const auto c1 = controller.fixtureWithName("C1");
  const auto found = controller.findBackupServers(c1.get());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front()->fixtureName(), "B");
  // A server without backups gives an empty optional and not an empty list, and so does a null
  // server.
  EXPECT_FALSE(controller.findBackupServers(controller.fixtureWithName("C3").get()));
  EXPECT_FALSE(controller.findBackupServers(nullptr));
}

// A part whose server is gone is removed in memory and in the working copy;
// the show file is left as it was (saving it is the operator's choice), the
// show is marked edited and the log names the kept copy of the broken show.
TEST_F(TreeTest, OrphanedPartIsRemovedInMemoryAndTheShowFileIsLeftAlone) {
  // Both rounds use the same controller, document and defaults, so the loop body has to put them
  // back to a known state itself.
  for (const bool autosaveWritable : {true, false}) {
    SCOPED_TRACE(autosaveWritable ? "the broken show kept in an autosave" : "no autosave could be written");
    testkit::TempDir dir;
    const fs::path file = dir / "Show.zeloplayer";
    const fs::path autosaves = dir / "auto";
    document.setFilePath(file.string());
    // Clears the edited mark, so that finding it set later shows that the repair set it.
    document.updateChangeCount(ZvDocument::Change::Cleared);
    // A file in the way of the folder makes every autosave fail.
    defaults.set("AutosaveDirectory",
                 (autosaveWritable ? autosaves : dir.write("blocker", "x") / "auto").string());
    // Drops the cells of the round before; the new show data then brings an empty table and one
    // scene, which the repair must carry along.
    controller.releaseFixtures();
    controller.setShowData(Value::dictionary({{"DataByFixtureName", Value::dictionary()},
                                              {"ScenesMain", Value::dictionary({{"7", "kept scene"}})}}));
    add(server("S", "10.0.0.1", 1));
    // No entry named "Lost" exists, so the parent of this part leads nowhere.
    add(part("Lost", "Layer 1"));
    Value show = controller.showData();
    // Saved with the orphan still in it. The bytes read back next are the measure for the file
    // being untouched after the repair.
    ASSERT_TRUE(controller.saveShowData(file.string(), true, show));
    const std::string before = testkit::readFile(file);
    SystemLogLines log;
    controller.updateFixtureConnections();
    EXPECT_EQ(names(), (std::vector<std::string>{"S"}));
    EXPECT_FALSE(controller.fixtureTable().contains("Lost Layer 1"));
    EXPECT_EQ(testkit::readFile(file), before) << "the show file is untouched";
    EXPECT_TRUE(document.isDocumentEdited());
    // The mark is kept in the defaults too, beside the document's own state.
    EXPECT_TRUE(defaults.boolValue("isDocumentEdited"));

    if (!autosaveWritable) {
      EXPECT_EQ(
          log.count(
              "the show file is left as it was. Removed the parts whose server is gone ('Lost Layer 1')"),
          1);
      // The part was still removed from memory and the log says so, but without an autosave folder
      // there are no copies to look at.
      continue;
    }
    // The working copy holds the repaired show, scenes and all.
    std::optional<Data> working = readFileBytes(autosaves / "autosaveTemp.zeloplayer");
    // An assertion, because the next line reads the value and a missing working copy would leave
    // nothing to decode.
    ASSERT_TRUE(working);
    const Value repaired = controller.dictFromShowData(*working).value();
    EXPECT_TRUE(repaired["DataByFixtureName"].contains("S"));
    EXPECT_FALSE(repaired["DataByFixtureName"].contains("Lost Layer 1"));
    EXPECT_EQ(repaired["ScenesMain"]["7"].stringValue(), "kept scene");
    // The stamped "corrupt" autosave holds the show as it was.
    int corrupt = 0;
    for (const auto& e : fs::directory_iterator(autosaves)) {
      // The working copy lies in the same folder, so the stamped copy is picked out by the
      // beginning of its name.
      if (!e.path().filename().string().starts_with("Show.corrupt")) continue;
      ++corrupt;
      std::optional<Data> bytes = readFileBytes(e.path());
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(controller.dictFromShowData(*bytes).value()["DataByFixtureName"].contains("Lost Layer 1"));
      EXPECT_EQ(
          log.count("Show repaired: removed the parts whose server is gone ('Lost Layer 1'); the show as "
                    "it was is kept in " +
                    e.path().string() + "; the show file " + file.string() +
                    " is left as it was until the show is saved"),
          1);
    }
    // Without this count the checks inside the loop would pass unseen if no copy had been written.
    EXPECT_EQ(corrupt, 1);
  }
}

}  // namespace
