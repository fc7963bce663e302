// Content transfers against a loopback peer: replies too large to take,
// peers that say nothing and replies cut short end the transfer, and the
// fetches post what came.
#include <gtest/gtest.h>

#include <cstring>

#include "control/ServerNetworkSettings.h"
#include "control/ZeloObject.h"
#include "control/tests/CaptureLog.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "testkit/LoopbackPeer.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;

// Each test starts a transfer on the server object and plays the daemon's side by hand through the
// loopback peer. The peer is declared first, so it exists before the server and outlives it.
class ContentSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own thread counts as the main thread, so posted work runs only when a test drains
    // the queue.
    MainQueue::setMainThread();
    ServerNetworkSettings s;
    // Both limits are small so that the tests reach them quickly.
    s.transferTimeoutMs = 500;
    s.contentReplyMaxBytes = 1000;
    SetServerNetworkSettings(s);
    server->setAddress(kLoopbackHost, kLoopbackHost);
    server->setIsReachable(true);
    server->setMftpTcpPort(daemon.port());
    server->setContentTimeStamp("T1");
  }
  void TearDown() override {
    // Transfers have to end first, or one could run on under the restored settings and queue work
    // after the drain.
    testkit::WaitFor([&] { return server->transfersRunning() == 0; });
    SetServerNetworkSettings(ServerNetworkSettings{});
    MainQueue::drain();
  }
  // Sends only the 16-byte header: "ZvOC", four zeros, the code and the length with its high byte
  // first, so 100 becomes 0, 0, 0, 100. The body is left to the test, which can then send less
  // than was announced.
  void reply(const char* code, uint32_t length) {
    uint8_t header[16] = {'Z', 'v', 'O', 'C', 0, 0, 0, 0};
    std::memcpy(header + 8, code, 4);
    header[12] = uint8_t(length >> 24);
    header[13] = uint8_t(length >> 16);
    header[14] = uint8_t(length >> 8);
    header[15] = uint8_t(length);
    daemon.send(header, sizeof header);
  }
  testkit::TcpPeer daemon;
  std::shared_ptr<ZeloObject> server = std::make_shared<ZeloObject>("Zelo Content");
};

TEST_F(ContentSync, AReplyAboveTheCapEndsTheTransfer) {
  controltest::CaptureLog log;
  server->updateContentDatabase();
  ASSERT_GE(daemon.accept(std::chrono::seconds(10)), 0);
  EXPECT_EQ(daemon.receive(20).size(), 20u);
  // 0xFFFFFFF0 is 4294967280, far above the cap of 1000. No body follows, so the refusal has to
  // come from the header alone.
  reply("DATA", 0xFFFFFFF0u);
  ASSERT_TRUE(testkit::WaitFor([&] { return server->transfersRunning() == 0; }));
  EXPECT_FALSE(server->isUpdating());
  EXPECT_TRUE(log.contains("### content reply of 4294967280 bytes from 127.0.0.1 refused (at most 1000)"));
  EXPECT_TRUE(server->contentDatabase().isNull());
}

TEST_F(ContentSync, APeerThatSaysNothingTimesOut) {
  server->updateContentDatabase();
  EXPECT_TRUE(server->isUpdating());
  EXPECT_FALSE(server->needsContentUpdate()) << "not while a transfer runs";
  server->updateContentDatabase();  // one transfer at a time
  ASSERT_GE(daemon.accept(std::chrono::seconds(10)), 0);
  // The limit is 500 ms; the ten seconds only allow for a slow machine.
  EXPECT_TRUE(testkit::WaitFor([&] { return !server->isUpdating(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server->transfersRunning(), 0);
}

TEST_F(ContentSync, ATransferThatStopsHalfWayKeepsThePreviousDatabase) {
  const Value previous = Value::dictionary({{"DatabaseTimestamp", "T0"}, {".ZeloFolderPath", "/Media"}});
  server->setContentDatabase(previous);
  controltest::CaptureLog log;
  server->updateContentDatabase();
  ASSERT_GE(daemon.accept(std::chrono::seconds(10)), 0);
  EXPECT_EQ(daemon.receive(20).size(), 20u);
  reply("DATA", 100);
  // 13 of the 100 announced bytes, then the connection closes.
  daemon.send("<?xml version", 13);
  daemon.closeConnection();
  ASSERT_TRUE(testkit::WaitFor([&] { return server->transfersRunning() == 0; }));
  // Runs whatever the transfer queued for the main thread, so the comparison below sees the final
  // state.
  MainQueue::drain();
  EXPECT_TRUE(log.contains("### content reply from 127.0.0.1 ended before its 100 bytes, dropped"));
  EXPECT_FALSE(server->isUpdating());
  EXPECT_EQ(server->contentDatabase(), previous);
  // The kept database is stamped "T0" while the server announces "T1".
  EXPECT_TRUE(server->needsContentUpdate()) << "asked again later";
}

TEST_F(ContentSync, AThumbnailIsPostedWithItsIdentifier) {
  // Declared before the observer, whose callback writes into it, so that it is destroyed after it.
  std::vector<Value> posted;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              kZeloThumbnailDataNotification,
                              [&](const Notification& n) { posted.push_back(std::any_cast<Value>(n.userInfo)); }));
  server->fetchThumbnailData(1, 2, 3);
  ASSERT_GE(daemon.accept(std::chrono::seconds(10)), 0);
  const std::vector<uint8_t> request = daemon.receive(20);
  ASSERT_EQ(request.size(), 20u);
  EXPECT_EQ(std::string(request.begin() + 8, request.begin() + 12), "GtTh");
  // The arguments 1, 2, 3 travel as 1, 0, 2, 3.
  EXPECT_EQ(std::vector<uint8_t>(request.begin() + 12, request.begin() + 16), (std::vector<uint8_t>{1, 0, 2, 3}));
  reply("DATA", 3);
  daemon.send("abc", 3);
  ASSERT_TRUE(testkit::WaitFor([&] {
    // The notification arrives through the main queue, so waiting without draining would never see
    // it.
    MainQueue::drain(std::chrono::milliseconds(10));
    return !posted.empty();
  }));
  EXPECT_EQ(posted[0]["notificationName"].stringValue(), kZeloThumbnailDataNotification);
  EXPECT_EQ(*posted[0]["data"].asData(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(posted[0]["file"].asData()->size(), 8u);
}

}  // namespace
