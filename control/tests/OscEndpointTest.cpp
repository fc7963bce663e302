// The OSC endpoint over real UDP sockets on 127.0.0.1: receipt, feedback
// clients, the output queue and its passes, the own echo, the announcement.
#include <cstdlib>
#include <cstring>
#include <regex>

#include "control/tests/CaptureLog.h"
#include "control/tests/OscTestSupport.h"

using namespace zelo;
using osctest::intArg;
using osctest::LoopbackSocket;
using osctest::message;

namespace {

// The tests share one manager, reached through OscPlaythreadMgr::instance(), and compare its
// running totals with a value taken beforehand instead of with zero.
class OscEndpoint : public osctest::OscFixture {
 protected:
  // Takes a free input port per call, so endpoints don't compete for one port. The check is an
  // EXPECT, so a failed bind marks the test as failed but still returns the device.
  std::shared_ptr<OscDevice> listen(int outputPort) {
    auto dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, osctest::freePort(), outputPort));
    EXPECT_TRUE(dev->isListening());
    return dev;
  }
};

TEST_F(OscEndpoint, ReceivedCommandsRunOnTheMainThread) {
  auto dev = listen(8000);
  LoopbackSocket peer;
  peer.sendTo(dev->listeningPort(), message("/zp/take", {intArg(1)}));
  // A received command runs when the main thread drains the inbox, so the test has to pump here;
  // reading commands straight after the send would find nothing.
  ASSERT_TRUE(drainUntil([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<std::string>{"take"});
  EXPECT_EQ(dev->packetsReceived(), 1u);
  EXPECT_EQ(dev->clients(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(OscPlaythreadMgr::instance().device(), dev);
}

TEST_F(OscEndpoint, OscsendAsAPeer) {
  auto dev = listen(8000);
  const std::string port = std::to_string(dev->listeningPort());
  ASSERT_EQ(std::system(("oscsend 127.0.0.1 " + port + " /zp/take i 1").c_str()), 0);
  ASSERT_TRUE(drainUntil([&] { return commands.size() == 1; }));
  ASSERT_EQ(std::system(("oscsend 127.0.0.1 " + port + " /zp/take i 0").c_str()), 0);
  // The argument 0 arrives as a packet but adds no command, so the wait is on the packet count.
  // Waiting for a second command would run into the timeout.
  ASSERT_TRUE(drainUntil([&] { return dev->packetsReceived() == 2; }));
  EXPECT_EQ(commands, std::vector<std::string>{"take"});
}

TEST_F(OscEndpoint, FeedbackGoesToEveryClientInPassesOfAHundred) {
  LoopbackSocket desk;
  auto dev = listen(desk.port());
  dev->addFeedbackClient("127.0.0.1");
  dev->addFeedbackClient("0.0.0.0");  // counted, never sent to
  EXPECT_TRUE(dev->isOutputtingFeedback());
  const uint64_t before = OscPlaythreadMgr::totalOscPacketsSent();
  const std::vector<uint8_t> first = message("/zh/a");
  dev->sendCommand(&first);
  EXPECT_EQ(OscPlaythreadMgr::totalOscPacketsSent() - before, 2u);
  auto got = desk.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, message("/zh/a"));
  // Gives the burst below a full budget; otherwise the packet just sent would already have used
  // part of the hundred.
  dev->resetPacketsSentThisCycle();

  // This address is already a client. The total of 500 at the end shows that it isn't entered
  // twice.
  dev->addFeedbackClient("127.0.0.1");
  const std::vector<uint8_t> p = message("/zh/b");
  for (int i = 0; i < 250; ++i) dev->sendCommand(&p);
  // The budget counts packets, not sends per client: 100 of the 250 go out at once to both clients
  // and 150 wait.
  EXPECT_EQ(dev->queuedPackets(), 150u);
  auto& mgr = OscPlaythreadMgr::instance();
  mgr.periodicUpdatePlaythread();  // nothing left in this cycle's budget
  EXPECT_EQ(dev->queuedPackets(), 150u);
  // The pass before sent nothing but renewed the budget, so this one takes 100 of the 150 and the
  // next one the last 50.
  mgr.periodicUpdatePlaythread();
  EXPECT_EQ(dev->queuedPackets(), 50u);
  mgr.periodicUpdatePlaythread();
  EXPECT_EQ(dev->queuedPackets(), 0u);
  // The burst adds 250 packets times two clients, 500 sends, to the 2 counted for the first
  // packet.
  EXPECT_EQ(OscPlaythreadMgr::totalOscPacketsSent() - before, 2u + 500u);
}

TEST_F(OscEndpoint, QueueLimitAndOutputPortZero) {
  LoopbackSocket desk;
  auto dev = listen(desk.port());
  const std::vector<uint8_t> p = message("/zh/c");
  // The first pass takes 100; the queue then grows to one past the limit.
  for (size_t i = 0; i < kOscPacketsPerCycle + kOscMaxQueuedPackets + 1; ++i) dev->sendCommand(&p);
  // Going over the limit discards a block of kOscQueueDropCount packets, not just the one in
  // excess.
  EXPECT_EQ(dev->queuedPackets(), kOscMaxQueuedPackets + 1 - kOscQueueDropCount);
  // The input port stays the same and the output port becomes 0, which turns feedback off. After a
  // call without a packet the backlog is gone too.
  dev->setConfigDict(settings(true, dev->listeningPort(), 0));
  dev->sendCommand(nullptr);
  EXPECT_EQ(dev->queuedPackets(), 0u);
  EXPECT_FALSE(dev->isOutputtingFeedback());
}

TEST_F(OscEndpoint, OwnEchoIsNotParsed) {
  auto& mgr = OscPlaythreadMgr::instance();
  const uint16_t port = osctest::freePort();
  // Feedback to this machine's own input port: it comes straight back.
  auto dev = mgr.deviceForInfo(settings(true, port, port + 1));
  dev->setConfigDict(
      Value::dictionary({{"kOscEnabledKey", true}, {"kOscInputPortKey", port}, {"kOscOutputPortKey", port}}));
  dev->addFeedbackClient("127.0.0.1");
  const std::vector<uint8_t> take = message("/zp/take", {intArg(1)});
  // If the endpoint parsed its own packet, "take" would turn up in commands beside "kill".
  dev->sendCommand(&take);
  LoopbackSocket other;
  other.sendTo(port, message("/zp/kill", {intArg(1)}));
  ASSERT_TRUE(drainUntil([&] { return !commands.empty(); }));
  // The predicate never holds, so draining goes on for the whole wait and a late echo would still
  // be caught by the checks below.
  drainUntil([] { return false; }, 200);
  EXPECT_EQ(commands, std::vector<std::string>{"kill"});
  EXPECT_EQ(dev->packetsReceived(), 1u);
}

TEST_F(OscEndpoint, ReconnectsOnlyWhenTheInputChanges) {
  auto dev = listen(8000);
  const uint16_t port = dev->listeningPort();
  const int configBefore = OscPlaythreadMgr::outputConfigIncrement();
  // Just the output port differs, 8100 instead of 8000. The same device comes back with its socket
  // still open, while the output configuration counter moves on.
  auto same = OscPlaythreadMgr::instance().deviceForInfo(settings(true, port, 8100));
  EXPECT_EQ(same, dev);
  EXPECT_TRUE(dev->isListening());
  EXPECT_EQ(dev->listeningPort(), port);
  EXPECT_GT(OscPlaythreadMgr::outputConfigIncrement(), configBefore);
  // Switching OSC off closes the input and also withdraws the announced service.
  OscPlaythreadMgr::instance().deviceForInfo(settings(false, port, 8100));
  EXPECT_FALSE(dev->isListening());
  EXPECT_TRUE(StandInAnnouncedServices().empty());
}

TEST_F(OscEndpoint, AnnouncesAndReportsABindFailure) {
  std::vector<bool> published;
  // Set before listen, because the outcome is reported while the endpoint starts. The hook holds a
  // reference to the local vector, so it is cleared again right afterwards.
  SetOscServicePublishedHook([&](bool ok) { published.push_back(ok); });
  auto dev = listen(8000);
  SetOscServicePublishedHook({});
  EXPECT_EQ(published, std::vector<bool>{true}) << "the announcement's outcome is told once";
  const auto services = StandInAnnouncedServices();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].type, "_osc._udp");
  EXPECT_EQ(services[0].name,
            OscComputerName() + ":" + std::to_string(dev->listeningPort()) + " (ZeloPlayer)");

  // This socket keeps its port occupied, so the device's bind to the same port has to fail.
  LoopbackSocket taken;
  auto other = OscDevice::make();
  other->connect(settings(true, taken.port(), 8000));
  EXPECT_FALSE(other->isListening());
  EXPECT_EQ(other->shortStatus(), "cannot\nlisten");
}

// A flood the main thread does not keep up with: datagrams wait in an inbox
// bounded in datagrams (small ones) or bytes (large ones); the rest are
// counted and dropped, logged at most once a second, and what was kept is
// handled in the order it came.
TEST_F(OscEndpoint, AFloodWaitsInABoundedInboxInItsOrder) {
  struct Case {
    const char* name;
    size_t padding;  // bytes of text argument per datagram
  };
  for (const Case c : {Case{"small", 0}, Case{"large", 1400}}) {
    SCOPED_TRACE(c.name);
    auto dev = listen(8000);
    controltest::CaptureLog log;
    const uint64_t droppedBefore = OscDevice::droppedDatagrams();
    LoopbackSocket peer;
    auto datagram = [&](int n) {
      std::vector<zelo::OscArgument> args = {intArg(n)};
      if (c.padding) {
        zelo::OscArgument text;
        text.type = zelo::kOscString;
        std::memset(text.text, 'x', sizeof text.text - 1);
        text.text[sizeof text.text - 1] = 0;
        // The padding consists of whole text arguments, each filled to its last byte before the
        // terminator, so the size is rounded down to a multiple of that length.
        for (size_t i = 0; i < c.padding / (sizeof text.text - 1); ++i) args.push_back(text);
      }
      return message("/zp/cue", args);
    };
    const size_t size = datagram(0).size();
    // An int argument has a fixed width, so datagram 0 is as large as the later ones. The smaller
    // bound decides: the datagram count for small ones, the bytes for large ones.
    const size_t cap = std::min(kOscMaxInboxDatagrams, kOscMaxInboxBytes / size);
    // The flood goes on for 1.5 s after the inbox filled; nothing is drained.
    int sent = 0;
    std::optional<std::chrono::steady_clock::time_point> full;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 50; ++i) peer.sendTo(dev->listeningPort(), datagram(sent++));
      // Reaching the cap isn't enough; a drop must have been counted as well, which shows that the
      // full inbox turned a datagram away.
      if (!full && dev->inboxDatagrams() == cap && OscDevice::droppedDatagrams() > droppedBefore)
        full = std::chrono::steady_clock::now();
      if (full && std::chrono::steady_clock::now() - *full > std::chrono::milliseconds(1500)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(full) << "inbox " << dev->inboxDatagrams() << " of " << cap;
    EXPECT_EQ(dev->inboxDatagrams(), cap);
    EXPECT_LE(dev->inboxBytes(), kOscMaxInboxBytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = log.text();
    const std::regex dropLine("OSC input: dropped a datagram");
    const auto lines =
        std::distance(std::sregex_iterator(text.begin(), text.end(), dropLine), std::sregex_iterator());
    EXPECT_GE(lines, 1) << text;
    // At one line a second, a run of 2.5 s can log at 0, 1 and 2 s: three lines, within 3.5.
    EXPECT_LE(double(lines), seconds + 1) << text;
    EXPECT_NE(text.find("dropped so far)"), std::string::npos) << text;
    // Drained: every kept datagram, in order, the first one among them.
    scenes.clear();
    ASSERT_TRUE(drainUntil([&] { return dev->inboxDatagrams() == 0; }));
    // At least the cap, not exactly: datagrams still in the socket's buffer can enter once
    // draining makes room.
    ASSERT_GE(scenes.size(), cap);
    // Datagram 0 survives because a full inbox refuses newcomers instead of pushing out the
    // oldest.
    EXPECT_EQ(scenes.front(), "0.00");
    // Strictly rising numbers allow gaps from drops, but neither a swap nor a duplicate.
    for (size_t i = 1; i < scenes.size(); ++i)
      ASSERT_LT(std::stod(scenes[i - 1]), std::stod(scenes[i])) << "at " << i;
    OscPlaythreadMgr::instance().reset();
  }
}

// A bundle of 3,000 messages: the first 128 run, the rest are counted.
TEST_F(OscEndpoint, ABundleRunsAtMostItsBoundOfMessages) {
  auto dev = listen(8000);
  controltest::CaptureLog log;
  std::vector<std::vector<uint8_t>> elements;
  for (int i = 0; i < 3000; ++i) elements.push_back(message("/zp/cue", {intArg(i)}));
  const std::vector<uint8_t> packet = osctest::bundle(elements);
  // 65507 bytes is the largest UDP payload over IPv4. A message takes 16 bytes plus 4 for its
  // size, so 3000 of them and the 16-byte bundle header make 60016.
  ASSERT_LT(packet.size(), size_t(65507));
  const uint64_t before = OscDevice::droppedMessages();
  LoopbackSocket peer;
  peer.sendTo(dev->listeningPort(), packet);
  // A second packet shows that the endpoint carries on after cutting a bundle short; 5000 lies
  // outside the bundle's 0 to 2999.
  peer.sendTo(dev->listeningPort(), message("/zp/cue", {intArg(5000)}));
  // An empty inbox alone would also hold before anything had arrived, so the packet count is
  // checked with it.
  ASSERT_TRUE(drainUntil([&] { return dev->packetsReceived() == 2 && dev->inboxDatagrams() == 0; }, 20000));
  ASSERT_EQ(scenes.size(), kOscMaxMessagesPerPacket + 1);
  for (size_t i = 0; i < kOscMaxMessagesPerPacket; ++i) EXPECT_EQ(std::stoi(scenes[i]), int(i));
  EXPECT_EQ(scenes.back(), "5000.00");
  // With 128 messages run, 3000 - 128 = 2872 are counted as dropped.
  EXPECT_EQ(OscDevice::droppedMessages() - before, 3000 - kOscMaxMessagesPerPacket);
}

TEST_F(OscEndpoint, KeepsTheMostRecentlyHeardClients) {
  auto dev = OscDevice::make();
  for (int i = 0; i < 40; ++i) {
    dev->addFeedbackClient("10.0.0." + std::to_string(i));  // addresses only, nothing is sent
    // The pause sets the clients' times apart, so that it is clear which were heard longest ago
    // and have to give way.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  auto clients = dev->clients();
  EXPECT_EQ(clients.size(), kOscMaxFeedbackClients);
  EXPECT_EQ(std::count(clients.begin(), clients.end(), "10.0.0.0"), 0);
  EXPECT_EQ(std::count(clients.begin(), clients.end(), "10.0.0.39"), 1);
  // Returns false for a client that is already listed, and for an empty address.
  EXPECT_FALSE(dev->addFeedbackClient("10.0.0.39"));
  EXPECT_FALSE(dev->addFeedbackClient(""));
}

TEST_F(OscEndpoint, SettingsReachTheEndpointThroughThePlayThread) {
  std::vector<std::pair<Value*, std::vector<uint8_t>*>> posted;
  OscHooks hooks = OscPlaythreadMgr::instance().hooks();
  // Catches what would go to the play thread, so the test decides when it is handled. The other
  // hooks stay as they were, since the struct is a copy of the current ones.
  hooks.postToPlaythread = [&](Value* s, std::vector<uint8_t>* p) { posted.push_back({s, p}); };
  OscPlaythreadMgr::instance().setHooks(hooks);
  Value stored = settings(true, osctest::freePort(), 0);
  OscPrefs::setShowDataHooks({[&](const std::string&) { return stored; }, nullptr, nullptr});
  EXPECT_TRUE(OscPrefs::isOscEnabled());
  ASSERT_EQ(posted.size(), 1u);
  // The settings are posted but not yet handled, so no device exists until the loop below delivers
  // them.
  EXPECT_FALSE(OscPlaythreadMgr::instance().device());
  for (auto& [s, p] : posted)
    OscPlaythreadMgr::instance().handleMsgInPlaythread(kOscPlaythreadMessageKind, s, p);
  auto dev = OscPlaythreadMgr::instance().device();
  ASSERT_TRUE(dev);
  // The stored output port is 0, so listening doesn't depend on feedback being configured.
  EXPECT_TRUE(dev->isListening());
}

}  // namespace
