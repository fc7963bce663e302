// The editor's rules without a server: limits, universes, links, DMX test
// values, centres, the 2D/3D switches, conversions, vertex texts and the
// clipboard. Edits are checked as the session queues them.
#include <gtest/gtest.h>

#include "app/Alerts.h"
#include "core/DataCompression.h"
#include "core/PropertyList.h"
#include "imageremap/RemapData.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "testkit/TempDir.h"
#include "ui/imageremap/MultiScreenCore.h"
#include "ui/imageremap/tests/EditorTestSupport.h"

namespace {

using namespace zelo;
using namespace remaptest;
using editortest::ScriptedPresenter;

// A link that keeps what the core sends; the session's queue is drained by
// ticks with the clock moving on.
class KeptLink : public RemapServerLink {
 public:
  std::string name() const override { return "App"; }
  bool isRunning() const override { return true; }
  // Set messages carry their plist in the third field and are kept parsed; requests keep just the
  // key from the second. Nothing is answered from here, so the fixture must hand each reply to
  // core->receive() itself.
  void sendContentEditorMessage(const std::string& text, bool set) override {
    const std::vector<std::string> parts = SplitMultiscreenText(text);
    if (!set) {
      if (parts.size() >= 2) requests.push_back(parts[1]);
      return;
    }
    if (parts.size() >= 3)
      if (std::optional<Value> v = readPropertyList(parts[2])) edits.push_back(*v);
  }
  void sendRemoteCommand(uint32_t command) override { commands.push_back(command); }
  std::vector<Value> edits;
  std::vector<std::string> requests;
  std::vector<uint32_t> commands;
};

// Starts from configuration 0 with two screens, the first of which has two controls, and an empty
// configuration 1. Selections are paths that begin with the kind: {1, c} is a configuration, {2,
// c, s} a screen and {3, c, s, k} a control.
class EditorRules : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAlertPresenter(&presenter);
    // The core asks the fixture's clock through this lambda, so adding to the member is how time
    // passes for it.
    core = std::make_unique<MultiScreenCore>(link, [this] { return clock; });
    // The last two arguments of Control matter to the tests below: the first control has address 4
    // on universe index 0, the second address 0 on universe index 1.
    Value data = Tree({Configuration({RectScreen("{{10, 20}, {100, 50}}", "{{0, 0}, {30, 40}}",
                                                 {Control(2, 1, 0, 2, 4, 0), Control(3, 1, 0, 2, 0, 1)}),
                                      RectScreen("{{0, 0}, {8, 8}}")}),
                       Configuration({})},
                      {"1", "2"});
    AssignRemapUIDs(data);
    retrieve(data);
  }
  // The editor retrieves the data through its session, answered by the
  // server's own retrieval answers.
  void retrieve(const Value& data) {
    ZeloMultiscreenDataSource source;
    source.setDict(std::make_shared<Value>(data));
    ZeloMultiscreenDataSource::setShared(&source);
    core->update();
    // One round moves the clock, ticks, and answers the key that the tick sent, which lets the
    // core ask for its next part. The bound of 100 turns a retrieval that never completes into a
    // failed assertion below instead of a hang.
    for (int i = 0; i < 100 && !core->dictLoaded(); ++i) {
      clock += 0.6;
      const size_t asked = link->requests.size();
      core->tick();
      // A tick that asked nothing leaves an old key at the back of the list; without this check
      // that key would be answered a second time.
      if (link->requests.size() == asked) continue;
      const std::string key = link->requests.back();
      const std::optional<Data> xml = writePropertyList(RemapInfoForKey(key), PlistFormat::Xml);
      ASSERT_TRUE(xml);
      core->receive("multiscreen\v" + key + "\v" + std::string(xml->begin(), xml->end()));
    }
    // The source is a local of this function, so the shared pointer must let go of it before it
    // goes out of scope.
    ZeloMultiscreenDataSource::setShared(nullptr);
    ASSERT_TRUE(core->dictLoaded());
    // Anything the loading queued leaves here, so that a test's first drain() answers just the
    // test's own edits.
    drain();
  }
  // The presenter is a member of the fixture and dies with it; the global pointer must not outlast
  // it.
  void TearDown() override { SetAlertPresenter(nullptr); }
  // Lets the queue out (every edit acknowledged at once) and answers what
  // went.
  std::vector<Value> drain() {
    // Clearing first means the result holds what was sent during this call, not what earlier calls
    // sent.
    link->edits.clear();
    for (int i = 0; i < 100; ++i) {
      clock += 0.01;
      core->tick();
      // The reply repeats the edit_number of the last edit sent and ends with a fourth field,
      // "ack". Replying in the same round frees the queue for the next edit.
      if (!link->edits.empty() && core->editInFlight())
        core->receive("multiscreen\v0,0\v"
                      "<?xml version=\"1.0\"?><plist><dict><key>edit_number</key><string>" +
                      link->edits.back()["edit_number"].stringValue() + "</string></dict></plist>\vack");
    }
    return link->edits;
  }
  std::vector<std::string> keys(const std::vector<Value>& edits) {
    std::vector<std::string> out;
    for (const Value& e : edits) out.push_back(e["itemkey"].stringValue());
    return out;
  }
  // Indexes count places as they are now: after a paste, a move or a deletion the same index can
  // name another item.
  const Value& config(int c) { return core->multidict()["configurations"][c]; }
  const Value& screen(int c, int s) { return config(c)["screens"][s]; }
  const Value& control(int c, int s, int k) { return screen(c, s)["controls"][k]; }

  ScriptedPresenter presenter;
  std::shared_ptr<KeptLink> link = std::make_shared<KeptLink>();
  std::unique_ptr<MultiScreenCore> core;
  // Moves on by 0.6 a round in retrieve() and by 0.01 in drain(), so no test waits in real time.
  double clock = 1000;
};

TEST_F(EditorRules, SizesAboveTheLimitAreStoredAndSentLimitedWithTheSheet) {
  core->select({1, 0});
  // The width is above 16384 and gets cut; the height of 100 is not touched, which gives {16384,
  // 100}.
  core->fields.configWidth = "20000";
  core->actionProc(12);
  EXPECT_EQ(config(0)["texSize"].stringValue(), "{16384, 100}");
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "The value you entered is too large!");
  EXPECT_EQ(presenter.alerts[0].style, AlertStyle::Critical);
  EXPECT_EQ(core->fields.configWidth, "16384.0") << "the sheet's end shows the limited value";
  const std::vector<Value> edits = drain();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["itemkey"].stringValue(), "texSize");
  EXPECT_EQ(edits[0]["value"].stringValue(), "{16384, 100}");
  // The msgkey is the path of the edited item, here configuration 0 as {1, 0}; edits of the
  // universe list use "0,0" instead.
  EXPECT_EQ(edits[0]["msgkey"].stringValue(), "1,0");
  // A stored 20000 x 100 shows limited.
  core->mutableMultidict().find("configurations")->asArray()->at(0).set("texSize", "{20000, 100}");
  // Selecting fills the fields from the tree again, so this checks the limit on display, apart
  // from the limit on entry above.
  core->select({1, 0});
  EXPECT_EQ(core->fields.configWidth, "16384.0");
  EXPECT_EQ(core->fields.configHeight, "100.0");
  // Both sides are limited on their own, and a value just half above the limit is cut as well.
  EXPECT_EQ(ClampTextureSize(20000, 16384.5).width, 16384);
  EXPECT_EQ(ClampTextureSize(20000, 16384.5).height, 16384);
}

TEST_F(EditorRules, TheLinkDecidesWhetherTheTextureRectangleFollows) {
  core->select({2, 0, 0});
  core->fields.act[2] = "120";  // width
  core->actionProc(4);
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"activeRect"}));
  EXPECT_EQ(screen(0, 0)["activeRect"].stringValue(), "{{10, 20}, {120, 50}}");
  EXPECT_EQ(screen(0, 0)["texRect"].stringValue(), "{{0, 0}, {30, 40}}");
  core->fields.link = true;
  core->fields.act[3] = "70";  // height
  // With the link on, the edited side alone is carried over: the texture height goes from 40 to
  // 70, while its width stays 30 although the active width is now 120.
  core->actionProc(5);
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"texRect", "activeRect"}));
  EXPECT_EQ(screen(0, 0)["texRect"].stringValue(), "{{0, 0}, {30, 70}}");
  EXPECT_EQ(core->fields.tex[3], "70");
}

TEST_F(EditorRules, FormatsSetTheTestValueAndTheSliderRange) {
  core->select({3, 0, 0, 0});  // universe index 0 ("1"), address 4
  core->fields.format = kRemapFormat8Minus128;
  core->actionProc(23);
  // 128 is the value at which this format yields zero, so choosing the format puts the control at
  // rest.
  EXPECT_EQ(core->fields.sliderValue, 128);
  EXPECT_EQ(core->fields.sliderMax, 255);
  // Blocks are keyed by the universe's number padded to five digits, not by its index: index 0
  // holds universe "1".
  EXPECT_EQ(core->universeBlocks().at("00001")[4], 128);
  core->fields.format = kRemapFormat16Offset;
  core->actionProc(23);
  EXPECT_EQ(core->fields.sliderValue, 32768);
  EXPECT_EQ(core->fields.sliderMax, 65535);
  EXPECT_EQ(core->fields.maxLabel, "65535");
  // A 16-bit format takes two channels, high byte first: 32768 is 0x8000, so address 4 gets 0x80
  // and address 5 gets 0x00.
  EXPECT_EQ(core->universeBlocks().at("00001")[4], 0x80);
  EXPECT_EQ(core->universeBlocks().at("00001")[5], 0x00);
  EXPECT_EQ(RemapInt(control(0, 0, 0)["format"]), kRemapFormat16Offset);
  // The slider writes its value; a control whose universe is out of range
  // has no block.
  core->fields.sliderValue = 0x1234;
  core->actionProc(46);
  EXPECT_EQ(core->universeBlocks().at("00001")[4], 0x12);
  EXPECT_EQ(core->fields.sliderLabel, "Control Test Value: 4660");
  // Controls store an index into the universe list. With two universes 5 points past the end, so
  // the field shows -1 and the slider's 99 has no block to go to.
  core->mutableMultidict().find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0).find(
      "controls")->asArray()->at(1).set("universe", "5");
  core->select({3, 0, 0, 1});
  EXPECT_EQ(core->fields.universe, -1);
  EXPECT_EQ(core->fields.universeTitles.back(), "No Universe");
  core->fields.sliderValue = 99;
  core->actionProc(46);
  EXPECT_EQ(core->getDMXvalue(), 0);
}

TEST_F(EditorRules, AddingAndRemovingUniverses) {
  // "1", "2": with no row selected the next is one above the largest.
  core->mutableMultidict().set("universes", Value::array({"1", "7"}));
  core->updateUniverses();
  core->fields.universeRow = -1;
  // The largest number is 7, so 8 is appended at index 2.
  core->actionProc(21);
  EXPECT_EQ(core->universeText(2), "8");
  core->fields.universeRow = 0;
  core->actionProc(21);
  // With row 0 selected the count goes on from that row's "1"; 2 is free and is used, but it still
  // goes to the end of the list.
  EXPECT_EQ(core->universeText(3), "2");
  const std::vector<Value> edits = drain();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[1]["itemkey"].stringValue(), "universes");
  EXPECT_EQ(edits[1]["msgkey"].stringValue(), "0,0");
  // Adding a universe sends the full list, so the second edit holds all four entries.
  EXPECT_EQ(edits[1]["value"].size(), 4u);

  core->mutableMultidict().set("universes", Value::array({"1", "2"}));
  core->updateUniverses();
  core->fields.universeRow = 0;
  core->actionProc(22);
  EXPECT_EQ(core->universeCount(), 1);
  // Indexes must follow the removal: the control on the removed index 0 gets -1, and the one on
  // index 1 moves down to 0 so that it still means universe "2".
  EXPECT_EQ(control(0, 0, 0)["universe"].stringValue(), "-1");
  EXPECT_EQ(control(0, 0, 1)["universe"].stringValue(), "0");
  EXPECT_EQ(core->fields.universeTitles, (std::vector<std::string>{"(0) Universe 2", "No Universe"}));
}

TEST_F(EditorRules, UniverseTableEntriesAreCheckedForRangeAndDuplicates) {
  // A number out of range is dropped without an alert, while a duplicate of another row raises
  // one.
  core->setUniverseText(0, "64000");
  EXPECT_EQ(core->universeText(0), "1");
  EXPECT_TRUE(presenter.alerts.empty());
  core->setUniverseText(0, "2");
  EXPECT_EQ(core->universeText(0), "1");
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "The universe entered already exists!");
  core->setUniverseText(0, "12");
  EXPECT_EQ(core->universeText(0), "12");
  // The two refused entries queued nothing; the accepted "12" is the sole edit.
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"universes"}));
}

TEST_F(EditorRules, CentresTakeNilAndTheSwitchesKeepOneOn) {
  core->select({2, 0, 0});
  EXPECT_EQ(core->fields.texCntrX, "nil");
  core->fields.texCntrX = "7";
  core->fields.texCntrY = "8";
  core->actionProc(52);
  EXPECT_EQ(screen(0, 0)["tcentre"].stringValue(), "{7, 8}");
  EXPECT_EQ(core->fields.texCntrX3D, "7.0");
  core->fields.texCntrX = "nil";
  // One "nil" is enough to remove the centre as a whole, so the Y field turns to "nil" too. No
  // tick has run since the first centre was set, so that edit is still waiting when the sink is
  // queued.
  core->actionProc(52);
  EXPECT_FALSE(screen(0, 0).contains("tcentre"));
  EXPECT_EQ(core->fields.texCntrY, "nil");
  const std::vector<Value> edits = drain();
  EXPECT_EQ(keys(edits), (std::vector<std::string>{"__compressed_kitchen_sink"}))
      << "the sink replaced the queued centre";

  core->fields.show3D = false;
  core->actionProc(41);
  EXPECT_EQ(core->previewMode(), 1);
  core->fields.show2D = false;
  // Turning off the last view that is on turns the other one on: mode 1 is 2D alone, mode 2 is 3D
  // alone.
  core->actionProc(40);
  EXPECT_TRUE(core->fields.show3D);
  EXPECT_EQ(core->previewMode(), 2);
}

TEST_F(EditorRules, ConvertingAScreenWithoutTextureRectangleUsesThePositions) {
  core->select({2, 0, 1});  // texRect width 0
  EXPECT_EQ(core->fields.addMenu,
            (std::vector<std::string>{"Add Screen", "Add Control", "Convert to Strip", "Convert to Fan"}));
  core->fields.addTitle = "Convert to Strip";
  core->actionProc(16);
  const Value& s = screen(0, 1);
  EXPECT_FALSE(s.contains("activeRect"));
  EXPECT_EQ(s["tmode"].stringValue(), "0");
  ASSERT_EQ(s["vertices"].size(), 4u);
  // Two numbers suffice because the texture coordinates equal the position, here from the active
  // rectangle {{0, 0}, {8, 8}}.
  EXPECT_EQ(s["vertices"][0].stringValue(), "{0,0}");
  EXPECT_EQ(s["vertices"][3].stringValue(), "{8,8}");
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // The fan around the centre, texture from the texture rectangle.
  core->select({2, 0, 0});
  core->fields.addTitle = "Convert to Fan";
  core->actionProc(16);
  ASSERT_EQ(screen(0, 0)["vertices"].size(), 6u);
  // The centre of {{10, 20}, {100, 50}} is 10 + 50 = 60 and 20 + 25 = 45; that of the texture
  // rectangle {{0, 0}, {30, 40}} is 15 and 20.
  EXPECT_EQ(screen(0, 0)["vertices"][0].stringValue(), "{60,45,0,15,20}");
  EXPECT_EQ(screen(0, 0)["tmode"].stringValue(), "1");
  // The vertex table's z with the link on changes z only.
  core->select({2, 0, 1});
  core->fields.link = true;
  core->setVertexValue(1, 2, 5);
  EXPECT_EQ(screen(0, 1)["vertices"][1].stringValue(), "{8,0,5}");
  // Linked, u follows x to 9, which keeps the three-number form; had u stayed at 8, the text would
  // need all five numbers.
  core->setVertexValue(1, 0, 9);
  EXPECT_EQ(screen(0, 1)["vertices"][1].stringValue(), "{9,0,5}");
}

TEST_F(EditorRules, ScaleModesShowCountsAndZero) {
  core->select({3, 0, 0, 0});
  core->fields.scale = "0.25";
  core->actionProc(27);
  core->fields.scaleMode = 1;
  // Mode 1 shows the inverse of the stored scale: 1 / 0.25 = 4.
  core->actionProc(32);
  EXPECT_EQ(core->fields.scale, "4.0");
  // Zero has no inverse and is stored as 0 in the count mode too.
  core->fields.scale = "0";
  core->actionProc(27);
  EXPECT_EQ(RemapReal(control(0, 0, 0)["scale"]), 0);
  core->select({3, 0, 0, 0});
  EXPECT_EQ(core->fields.scale, "0.0");
}

TEST_F(EditorRules, ReloadAsksTheServerForCommand242) {
  core->actionProc(18);
  EXPECT_EQ(link->commands, (std::vector<uint32_t>{242}));
  // The data is dropped at once, before any answer from the server.
  EXPECT_FALSE(core->hasData());
}

// Missing numbers have defaults: z is 0, and u and v take x and y. Writing leaves out what these
// defaults would restore, so five numbers can come back as two.
TEST(RemapVertexText, ReadsAndWritesTheShortestForm) {
  struct Case {
    std::string text;
    int count;
    RemapEditVertex v;
    std::string written;
  };
  const Case cases[] = {
      {"{10,20}", 2, {10, 20, 0, 10, 20}, "{10,20}"},
      {"{10, 20}", 2, {10, 20, 0, 10, 20}, "{10,20}"},
      {"{1,2,3}", 3, {1, 2, 3, 1, 2}, "{1,2,3}"},
      {"{1,2,0,4,5}", 5, {1, 2, 0, 4, 5}, "{1,2,0,4,5}"},
      {"{1.5,2,0,1.5,2}", 5, {1.5f, 2, 0, 1.5f, 2}, "{1.5,2}"},
  };
  for (const Case& c : cases) {
    RemapEditVertex v{};
    EXPECT_EQ(ParseRemapVertex(c.text, v), c.count) << c.text;
    EXPECT_EQ(v.x, c.v.x);
    EXPECT_EQ(v.y, c.v.y);
    EXPECT_EQ(v.z, c.v.z);
    EXPECT_EQ(v.u, c.v.u);
    EXPECT_EQ(v.v, c.v.v);
    EXPECT_EQ(RemapVertexDescription(v), c.written) << c.text;
  }
  // Four numbers: the fifth keeps what it was.
  RemapEditVertex v{9, 9, 9, 9, 9};
  EXPECT_EQ(ParseRemapVertex("{1,2,3,4}", v), 4);
  EXPECT_EQ(v.v, 9);
}

TEST_F(EditorRules, CopyAndPasteAScreenAfterItselfRenumbersAndSendsTheWhole) {
  core->select({2, 0, 0});
  const std::optional<std::string> entry = core->copyText();
  ASSERT_TRUE(entry);
  core->paste(*entry);
  ASSERT_EQ(config(0)["screens"].size(), 3u);
  EXPECT_EQ(screen(0, 1)["name"].stringValue(), "screen (copy)");
  // UIDs are places in the tree, not lasting names: the copy takes [0.1], the screen that was
  // there becomes [0.2], and the controls of the copy are numbered under it.
  EXPECT_EQ(screen(0, 1)["UID"].stringValue(), "[0.1]");
  EXPECT_EQ(screen(0, 2)["UID"].stringValue(), "[0.2]");
  EXPECT_EQ(screen(0, 1)["controls"][1]["UID"].stringValue(), "[0.1.1]");
  const std::vector<Value> edits = drain();
  ASSERT_EQ(keys(edits), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // The sink must hold the tree as it is after the renumbering, or server and editor would
  // disagree on the UIDs.
  EXPECT_EQ(*editortest::UnpackKitchenSink(edits[0]), core->multidict());
}

TEST_F(EditorRules, PasteFollowsTheKindsAndRefusesWhatDoesNotFit) {
  core->select({1, 1});
  const std::string configuration = *core->copyText();
  core->select({3, 0, 0, 1});
  const std::string controlEntry = *core->copyText();
  // A configuration with nothing selected goes first.
  core->select({});
  core->paste(configuration);
  EXPECT_EQ(config(0)["name"].stringValue(), "conf (copy)");
  EXPECT_EQ(config(0)["UID"].stringValue(), "[0]");
  EXPECT_EQ(core->multidict()["configurations"].size(), 3u);
  // A control onto a configuration: nothing, logged.
  const Value before = core->multidict();
  {
    LogCapture log;
    core->select({1, 0});
    core->paste(controlEntry);
    EXPECT_NE(log.take().find("array (null)\ndata "), std::string::npos);
  }
  EXPECT_EQ(core->multidict(), before);
  // Entries of the wrong shape change nothing.
  for (const std::string& bad :
       {std::string("not a plist"), RemapPasteboardText(2, Value::dictionary({{"controls", "x"}})),
        RemapPasteboardText(1, Value::dictionary({{"screens", Value::array({"x"})}})),
        RemapPasteboardText(4, Value::dictionary({}))}) {
    // In turn the entries are no plist at all, controls that are a string, a screen that is a
    // string, and kind 4, which is none of the three kinds. Selecting anew gives them all the same
    // target.
    core->select({1, 1});
    core->paste(bad);
    EXPECT_EQ(core->multidict(), before) << bad;
  }
}

TEST_F(EditorRules, KeysReorderAndDelete) {
  core->select({1, 0});
  int reloads = 0;
  RemapEditorView view;
  view.reloadOutline = [&] { ++reloads; };
  core->setView(view);
  drain();
  // 126 is the up arrow's key code, 125 the down arrow's and 51 that of delete. At the top the
  // item keeps its place, yet the outline is still reloaded.
  EXPECT_EQ(core->keyHandlerReorderItem(126), (RemapItem{1, 0}));
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(drain().empty()) << "the first item does not move";
  // Down moves it and sends the whole.
  EXPECT_EQ(core->keyHandlerReorderItem(125), (RemapItem{1, 1}));
  EXPECT_EQ(config(1)["UID"].stringValue(), "[1]");
  EXPECT_EQ(config(1)["screens"].size(), 2u);
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // Deleting a control sends the screen's controls, then the whole.
  core->select({3, 1, 0, 0});
  core->keyHandlerDeleteItem(51);
  EXPECT_EQ(screen(1, 0)["controls"].size(), 1u);
  // The edit of the controls was still queued when the whole was, so the whole alone goes out.
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}));
}

TEST_F(EditorRules, DeletingTheOnlyConfigurationSendsItsDeletionAlone) {
  // A second retrieval replaces the fixture's tree with one that has a single configuration.
  retrieve(Tree({Configuration({})}));
  core->select({1, 0});
  core->keyHandlerDeleteItem(51);
  EXPECT_EQ(core->multidict()["configurations"].size(), 0u);
  const std::vector<Value> edits = drain();
  // Unlike the deletion of a control, no sink follows; the message names the configuration by its
  // index, "0", in value.
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["itemkey"].stringValue(), "__delete_config");
  EXPECT_EQ(edits[0]["operation"].stringValue(), "__delete_config");
  EXPECT_EQ(edits[0]["value"].stringValue(), "0");
  EXPECT_EQ(edits[0]["msgkey"].stringValue(), "0,0");
}

}  // namespace
