// The live session against a server in the test process on 127.0.0.1:
// retrieval, the edit queue with its acknowledgements and re-sending, the
// kitchen sink, an edit too large for the transport; file mode and Save As.
#include <random>

#include "control/StatusMessages.h"
#include "testkit/LoopbackPeer.h"
#include "ui/imageremap/tests/EditorTestSupport.h"

namespace {

using namespace zelo;
using namespace editortest;
using remaptest::Count;
using remaptest::LogCapture;

TEST_F(LiveServer, RetrievesConfigurationsPieceByPieceAndShowsThem) {
  start(TwoConfigurations());
  retrieve();
  EXPECT_EQ(link->requests(), (std::vector<std::string>{"0,0", "1,0", "1,1", "2,0"}));
  EXPECT_EQ(core->childCount({}), 2);
  EXPECT_EQ(core->childCount({1, 0}), 1);
  EXPECT_EQ(core->childCount({1, 1}), 0);
  EXPECT_EQ(core->childCount({2, 0, 0}), 1);
  EXPECT_EQ(core->outlineText({1, 0}), "[001] conf {200, 100}");
  EXPECT_EQ(core->outlineText({2, 0, 0}), "[0] screen {{0, 0}, {100, 50}}");
  EXPECT_EQ(core->outlineText({3, 0, 0, 0}), "[0] c U=0 A=1 P=2");
  EXPECT_EQ(core->multidict()["configurations"][0]["screens"][0]["controls"][0]["UID"].stringValue(), "[0.0.0]");
  // The UIDs were there already: nothing is sent back.
  for (int i = 0; i < 5; ++i) pump();
  EXPECT_TRUE(link->edits().empty());
}

TEST_F(LiveServer, AnEmptyFirstAnswerIsRetriedAndAnUnansweredRequestIsSentAgain) {
  LogCapture log;
  start(TwoConfigurations(), /*withDataSource=*/false);
  core->update();
  // Nothing goes out before half a second has passed.
  pump();
  EXPECT_TRUE(link->requests().empty());
  clock += 0.6;
  // The server has no data source yet: its answer is empty.
  ASSERT_TRUE(pumpUntil([&] { return ZeloMultiscreenDataSource::shared() != nullptr; }));
  for (int i = 0; i < 20; ++i) pump();
  EXPECT_EQ(link->requests(), (std::vector<std::string>{"0,0"}));
  EXPECT_FALSE(core->dictLoaded());
  // Held back: the next request goes nowhere, and is asked again.
  link->holdRequests = true;
  clock += 0.6;
  pump();
  EXPECT_EQ(link->requests().size(), 2u);
  link->holdRequests = false;
  clock += 0.6;
  ASSERT_TRUE(pumpUntil([&] { return core->dictLoaded(); }));
  EXPECT_EQ(link->requests(), (std::vector<std::string>{"0,0", "0,0", "0,0", "1,0", "1,1", "2,0"}));
  EXPECT_EQ(Count(log.take(), "will retry MultiScreenEditor retrieval"), 1);
}

TEST_F(LiveServer, ControlEditsGoOneAtATimeEachAfterTheAckOfTheOneBefore) {
  start(TwoConfigurations());
  retrieve();
  core->select({3, 0, 0, 0});
  core->fields.offset = "5";
  core->actionProc(29);
  core->fields.offset = "6";
  core->actionProc(29);
  ASSERT_TRUE(settle());
  EXPECT_EQ(link->events, (std::vector<std::string>{"send 1", "ack 1", "send 2", "ack 2"}));
  const std::vector<Value> edits = link->edits();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0]["itemkey"].stringValue(), "controls");
  EXPECT_EQ(edits[0]["msgkey"].stringValue(), "1,1");
  EXPECT_EQ(edits[0]["operation"].stringValue(), "update");
  ASSERT_TRUE(edits[0]["value"].isArray());
  EXPECT_EQ(RemapReal(edits[0]["value"][0]["offset"]), 5);
  EXPECT_EQ(RemapReal(edits[1]["value"][0]["offset"]), 6);
  // The server applied both.
  ASSERT_TRUE(pumpUntil([&] {
    return RemapReal(serverData()["configurations"][0]["screens"][0]["controls"][0]["offset"]) == 6;
  }));
}

// A preference notice within 5 s of an edit sent is that edit's echo; a
// later one reloads, one from another server never does.
TEST_F(LiveServer, APreferenceNoticeReloadsUnlessItIsTheEchoOfAnEdit) {
  start(TwoConfigurations());
  retrieve();
  core->fields.textureGain = "2";
  core->actionProc(33);
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->edits().size(), 1u);
  clock += 4.9;
  core->prefChanged(false);
  EXPECT_FALSE(core->needsUpdate()) << "the echo";
  clock += 0.2;
  core->prefChanged(true);
  EXPECT_FALSE(core->needsUpdate()) << "another server's";
  core->prefChanged(false);
  EXPECT_TRUE(core->needsUpdate());
  pump();
  EXPECT_FALSE(core->needsUpdate()) << "taken by the next tick";
}

TEST_F(LiveServer, AnUnacknowledgedEditIsResentEveryHalfSecondUntilAcknowledged) {
  LogCapture log;
  start(TwoConfigurations());
  retrieve();
  link->holdEdits = true;
  core->fields.textureGain = "2";
  core->actionProc(33);
  pump();
  ASSERT_EQ(link->edits().size(), 1u);
  pump();
  EXPECT_EQ(link->edits().size(), 1u) << "not before half a second";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    clock += 0.6;
    pump();
    EXPECT_EQ(core->fields.resendText, "re-sending, attempt #" + std::to_string(attempt));
    EXPECT_EQ(core->fields.resendColour, RemapLabelColour::Yellow);
  }
  link->holdEdits = false;
  clock += 0.6;
  ASSERT_TRUE(settle());
  pump();
  EXPECT_EQ(core->fields.resendText, "");
  EXPECT_EQ(core->resendAttempt(), 0);
  const std::vector<Value> edits = link->edits();
  ASSERT_EQ(edits.size(), 4u);
  for (const Value& e : edits) EXPECT_EQ(e["edit_number"].stringValue(), "1");
  EXPECT_EQ(edits[0]["msgkey"].stringValue(), "0,0");
  EXPECT_EQ(edits[0]["itemkey"].stringValue(), "texGain");
  EXPECT_EQ(Count(log.take(), "re-sending {"), 3);
  ASSERT_TRUE(pumpUntil([&] { return RemapReal(serverData()["texGain"]) == 2; }));
}

TEST_F(LiveServer, AKitchenSinkTakesThePlaceOfTheEditsQueuedBeforeIt) {
  start(TwoConfigurations());
  retrieve();
  link->holdEdits = true;
  core->select({3, 0, 0, 0});
  for (const char* offset : {"1", "2", "3"}) {
    core->fields.offset = offset;
    core->actionProc(29);
  }
  pump();  // the first goes out and waits for its ack
  EXPECT_EQ(core->queuedEdits(), 2u);
  // Deleting the texture centre queues the whole data, nothing of its own.
  core->select({2, 0, 0});
  EXPECT_EQ(core->fields.texCntrY, "6.0");
  core->fields.texCntrX = "nil";
  core->actionProc(52);
  EXPECT_EQ(core->fields.texCntrY, "nil");
  EXPECT_EQ(core->queuedEdits(), 1u);
  EXPECT_FALSE(core->multidict()["configurations"][0]["screens"][0].contains("tcentre"));
  link->holdEdits = false;
  clock += 0.6;
  ASSERT_TRUE(settle());
  const std::vector<Value> edits = link->edits();
  ASSERT_GE(edits.size(), 2u);
  const Value& sink = edits.back();
  EXPECT_EQ(sink["itemkey"].stringValue(), "__compressed_kitchen_sink");
  EXPECT_EQ(sink["operation"].stringValue(), "__compressed_kitchen_sink");
  EXPECT_EQ(sink["msgkey"].stringValue(), "0,0");
  EXPECT_EQ(sink["edit_number"].stringValue(), "4");
  const std::optional<Value> unpacked = UnpackKitchenSink(sink);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(*unpacked, core->multidict());
  ASSERT_TRUE(pumpUntil([&] {
    return !serverData()["configurations"][0]["screens"][0].contains("tcentre") &&
           RemapReal(serverData()["configurations"][0]["screens"][0]["controls"][0]["offset"]) == 3;
  }));
}

TEST_F(LiveServer, AnEditTooLargeToSendIsDroppedWithARedNoteAndLaterEditsStillGo) {
  LogCapture log;
  start(TwoConfigurations());
  retrieve();
  // Screens whose names do not compress.
  std::mt19937 random(7);
  Array& screens = *core->mutableMultidict().find("configurations")->asArray()->at(1).find("screens")->asArray();
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (int j = 0; j < 64; ++j) name += "0123456789abcdef"[random() % 16];
    screens.push_back(Value::dictionary({{"name", name}, {"activeRect", "{{0, 0}, {1, 1}}"}}));
  }
  // Numbered already, so that the gain's edit does not send the whole again.
  AssignRemapUIDs(core->mutableMultidict());
  ASSERT_TRUE(core->sendCompressedKitchenSink());
  core->fields.textureGain = "3";
  core->actionProc(33);
  ASSERT_TRUE(settle());
  EXPECT_EQ(core->fields.resendColour, RemapLabelColour::Red);
  EXPECT_EQ(core->fields.resendText.rfind("edit too large to send (", 0), 0u) << core->fields.resendText;
  const std::string text = log.take();
  EXPECT_NE(text.find("edit too large to send ("), std::string::npos);
  EXPECT_EQ(Count(text, "re-sending"), 0);
  ASSERT_TRUE(pumpUntil([&] { return RemapReal(serverData()["texGain"]) == 3; }));
  EXPECT_EQ(serverData()["configurations"][1]["screens"].size(), 0u);
  // The data is kept, to be saved.
  EXPECT_EQ(core->multidict()["configurations"][1]["screens"].size(), 3000u);
  testkit::TempDir dir;
  presenter.savePath = (dir.path() / "big.plist").string();
  ASSERT_TRUE(core->saveFileAs());
  std::optional<Value> saved = readPropertyListFile(*presenter.savePath);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["configurations"][1]["screens"].size(), 3000u);
}

TEST_F(LiveServer, FileModeSendsNothingAndSaveAsWritesTheFileItReloads) {
  start(TwoConfigurations());
  retrieve();
  testkit::TempDir dir;
  presenter.savePath = (dir.path() / "remap.plist").string();
  ASSERT_TRUE(core->saveFileAs());
  EXPECT_TRUE(core->fileMode());
  EXPECT_EQ(core->fields.segment, 0);
  ASSERT_TRUE(core->filepath());
  EXPECT_EQ(*core->filepath(), *presenter.savePath);
  EXPECT_EQ(core->fields.pathText, *presenter.savePath);
  std::optional<Value> saved = readPropertyListFile(*presenter.savePath);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, core->multidict());
  // Edits in file mode stay here.
  const size_t sent = link->sent.size();
  core->select({2, 0, 0});
  core->fields.objectName = "renamed";
  core->actionProc(1);
  for (int i = 0; i < 5; ++i) {
    clock += 0.6;
    pump();
  }
  EXPECT_EQ(link->sent.size(), sent);
  // Save writes the same file; reading it again shows the same tree.
  core->actionProc(17);
  const Value edited = core->multidict();
  ASSERT_TRUE(core->loadFileFromPath(*presenter.savePath, std::nullopt));
  EXPECT_EQ(core->multidict(), edited);
  EXPECT_EQ(core->outlineText({2, 0, 0}), "[0] renamed {{0, 0}, {100, 50}}");
  // Live again? "Cancel" keeps file mode.
  presenter.answer = kAlertFirstButton + 2;
  core->buttonProc(1);
  ASSERT_FALSE(presenter.alerts.empty());
  EXPECT_EQ(presenter.alerts.back().message, "Switching from file to live session.\nCopy file to Zelo?");
  EXPECT_EQ(presenter.alerts.back().buttons,
            (std::vector<std::string>{"Yes (Copy to Zelo)", "No (Reread from Zelo)", "Cancel"}));
  EXPECT_TRUE(core->fileMode());
  EXPECT_EQ(core->fields.segment, 0);
  // "Yes" copies the file to the server as a whole.
  presenter.answer = kAlertFirstButton;
  core->buttonProc(1);
  EXPECT_FALSE(core->fileMode());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(pumpUntil([&] { return serverData()["configurations"][0]["screens"][0]["name"].stringValue() == "renamed"; }));
}

TEST_F(LiveServer, ReloadFromFileSendsCommand242ToTheServerAndRetrievesAgain) {
  start(TwoConfigurations());
  retrieve();
  // The server's management port, here a peer of the test's on 127.0.0.1.
  testkit::UdpPeer peer;
  ServerNetworkSettings s = GetServerNetworkSettings();
  s.statusPort = peer.port();
  SetServerNetworkSettings(s);
  core->actionProc(18);
  const std::optional<testkit::Datagram> got = peer.receive(std::chrono::seconds(10));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 14u);
  const StatusBytes expected = BuildRemoteCommand(242);
  EXPECT_EQ(got->bytes, expected);
  EXPECT_FALSE(core->hasData());
  EXPECT_FALSE(core->dictLoaded());
  EXPECT_EQ(core->currKey(), "0,0");
}

TEST_F(LiveServer, AFileOfTheWrongShapeChangesNothing) {
  start(TwoConfigurations());
  retrieve();
  testkit::TempDir dir;
  const std::string path = (dir.path() / "bad.plist").string();
  ASSERT_TRUE(writePropertyListFile(Value::dictionary({{"configurations", "no list"}}), path, PlistFormat::Xml));
  const Value before = core->multidict();
  EXPECT_FALSE(core->loadFileFromPath(path, std::nullopt));
  EXPECT_EQ(core->multidict(), before);
  // A reply that does not parse, or answers another key, is ignored.
  LogCapture log;
  core->receive("multiscreen\v0,0\v<plist><dict><key>x</key>\vack");
  core->receive("multiscreen\v7,7\v<?xml version=\"1.0\"?><plist><dict/></plist>");
  EXPECT_EQ(core->multidict(), before);
  EXPECT_NE(log.take().find("### Error: can't create plist from:"), std::string::npos);
  // An acknowledgement of another edit leaves the one in flight waiting.
  link->holdEdits = true;
  core->fields.textureGain = "4";
  core->actionProc(33);
  pump();
  ASSERT_TRUE(core->editInFlight());
  core->receive("multiscreen\v0,0\v<?xml version=\"1.0\"?><plist><dict><key>edit_number</key>"
                "<string>99</string></dict></plist>\vack");
  EXPECT_TRUE(core->editInFlight());
}

}  // namespace
