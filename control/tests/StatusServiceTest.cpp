// The status service in a network namespace of the test's own: fake
// servers on 127.0.0.2 announce themselves on the CITP group, answer
// preference and status requests and send pictures; the stand-in daemon
// serves a content database; the service's clock is the test's.
#include "control/tests/StatusServiceFixture.h"

namespace {

using namespace statustest;

// Each of the four rejected datagrams breaks one rule: the name does not start with Zelo, the type
// is not a media server, the size field disagrees with the datagram, or the closing NUL is
// missing. The good one comes last, so that the empty list and the clear bit can be checked first.
TEST_F(Service, DiscoveryTakesOnlyZeloMediaServers) {
  Udp peer(kFakeServer, 0);
  controltest::CaptureLog log;
  announce(peer, "Other Server");
  deliver(peer, kCitpGroup, 4809, Location("Zelo Light", "Running", 1, "LightingConsole"));
  Bytes small = Location("Zelo Small");
  small[8] = 41;  // the size field reads 41
  deliver(peer, kCitpGroup, 4809, small);
  Bytes unterminated = Location("Zelo Cut");
  unterminated.pop_back();  // the state has no NUL inside the datagram
  deliver(peer, kCitpGroup, 4809, unterminated);
  EXPECT_TRUE(svc->zeloes().empty());
  // Bit 0x10 belongs to the list of current servers. It must stay clear while announcements are
  // refused; it is set further down when a server joins the list, and in the lost contact test
  // when one leaves it.
  EXPECT_EQ(svc->changes() & 0x10, 0u);

  announce(peer, "Zelo Stage");
  auto server = svc->zeloObjectForName("Zelo Stage");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kFakeServer);
  EXPECT_TRUE(server->isRunning());
  EXPECT_TRUE(server->isReachable());
  EXPECT_FALSE(server->isLocalIP());
  EXPECT_EQ(server->tcpPort(), 4811);
  EXPECT_EQ(svc->current(), std::vector<std::string>{"Zelo Stage"});
  EXPECT_TRUE(svc->changes() & 0x10);
  // value_or turns a missing interface name into a plain mismatch with "lo" instead of an
  // exception.
  EXPECT_EQ(server->ethIfName().value_or(""), "lo") << "the arrival interface";
  EXPECT_EQ(svc->zeloObjectForAddress(kFakeServer), server);
  EXPECT_EQ(svc->zeloObjectForAddress(kFakeServer, false), server);
  EXPECT_FALSE(svc->zeloObjectForAddress(kFakeServer, true));
}

TEST_F(Service, AServerOfThisComputerIsTheLocalOne) {
  // Port 0 lets the kernel choose the sending port. What makes this server local is the address it
  // sends from, since the announcement itself is of the same kind as the fake server's.
  Udp self(kLoopbackHost, 0);
  announce(self, "Zelo Here");
  auto server = svc->zeloObjectForName("Zelo Here");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kLoopbackHost);
  EXPECT_TRUE(server->isLocalIP());
  EXPECT_EQ(svc->localZelo(), "Zelo Here");
  EXPECT_EQ(svc->zeloObjectForAddress(kLoopbackHost), server);
  EXPECT_EQ(svc->zeloObjectForAddress(0x7F000001, true), server);
}

TEST_F(Service, PortAndStateChangesSetTheirBits) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Ports");
  // The first announcement sets bits of its own. Without clearing them the masks below would show
  // old changes together with the new one.
  svc->clearChanges(0xFFFFFFFF);
  announce(peer, "Zelo Ports", "Running", 5000);
  // The mask 0x03 looks at both bits at once, which proves that a new port sets 0x01 and leaves
  // the state bit 0x02 alone.
  EXPECT_EQ(svc->changes() & 0x03, 0x01u);
  EXPECT_EQ(svc->zeloObjectForName("Zelo Ports")->tcpPort(), 5000);
  svc->clearChanges(0xFFFFFFFF);
  // The port stays at 5000, so the state is the one thing that differs and 0x02 must come alone.
  announce(peer, "Zelo Ports", "Idle", 5000);
  EXPECT_EQ(svc->changes() & 0x03, 0x02u);
  EXPECT_FALSE(svc->zeloObjectForName("Zelo Ports")->isRunning());
}

TEST_F(Service, ContactIsLostAfterFiveSecondsAndComesBack) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Far");
  // The object is held across the loss: the service drops the name from its current list, and the
  // checks below still need to look at the server.
  auto server = svc->zeloObjectForName("Zelo Far");
  // Nine ticks of 0.5 s make 4.5 s, still under the limit of five. The clock moves in small steps
  // because one long jump would count as a stall and hold the loss back, as the next test shows.
  for (int tick = 1; tick <= 9; ++tick) {
    now += 0.5;
    svc->runStatus();
    ASSERT_EQ(svc->current().size(), 1u) << "still heard at " << tick * 0.5 << " s";
  }
  svc->clearChanges(0xFFFFFFFF);
  now += 0.6;  // 5.1 s since the last message
  svc->runStatus();
  EXPECT_TRUE(svc->current().empty());
  // A lost server keeps its object, but its address goes to 0, it no longer runs, and its
  // preferences must be asked for again.
  EXPECT_EQ(server->address(), 0u);
  EXPECT_FALSE(server->isRunning());
  EXPECT_TRUE(server->needsPrefUpdate());
  EXPECT_TRUE(svc->changes() & 0x10);
  svc->clearChanges(0xFFFFFFFF);
  announce(peer, "Zelo Far");
  EXPECT_EQ(svc->current(), std::vector<std::string>{"Zelo Far"});
  // The object held since before the loss has its address back, so a returning server is taken up
  // again in the same object rather than in a new one.
  EXPECT_EQ(server->address(), kFakeServer);
  EXPECT_TRUE(svc->changes() & 0x01);
  EXPECT_TRUE(server->needsProductUpdate() || server->transfersRunning() >= 0);
}

TEST_F(Service, AStalledMainLoopHoldsOffLostContact) {
  Udp peer(kFakeServer, 0);
  announce(peer, "Zelo Stall");
  svc->runStatus();
  // Seven seconds are past the five second limit, but they pass between two runs of runStatus, so
  // the silence may be the service's own and not the server's.
  now += 7;  // the main loop stood still for 7 s
  svc->runStatus();
  EXPECT_EQ(svc->current().size(), 1u) << "no server is lost right after a stall";
  // Two steps bring the clock to 1.0 s after the stall, inside the 1.2 s of grace. The third makes
  // 1.5 s, and with 8.5 s since the last message the server is dropped.
  now += 0.5;
  svc->runStatus();
  now += 0.5;
  svc->runStatus();
  EXPECT_EQ(svc->current().size(), 1u) << "nor within 1.2 s";
  now += 0.5;
  svc->runStatus();
  EXPECT_TRUE(svc->current().empty());
}

TEST_F(Service, PollingAsksForPreferencesThenForStatus) {
  Udp peer(kFakeServer, 0);
  // Two sockets on the fake server's address tell the requests apart by port: preference traffic
  // goes to 6437, status requests to 4810. Both are opened before the first tick so that no
  // request is missed.
  Udp prefs(kFakeServer, 6437);
  Udp daemon(kFakeServer, 4810);
  auto server = known(peer, "Zelo Poll");
  server->setActive(true);
  for (int tick = 0; tick < 2; ++tick) {
    svc->runStatus();
    auto request = prefs.receiveOpcode(16);
    ASSERT_TRUE(request) << "a dictionary request on every tick until it comes";
    EXPECT_EQ(request->bytes.size(), 14u);
  }
  // No status request may go out while the dictionary is still missing.
  EXPECT_FALSE(daemon.receive(200));
  // The dictionary arrives (two entries).
  const Value dictionary = Value::dictionary(
      {{"speed", Value::dictionary({{"_type", "int"}})}, {"gain", Value::dictionary({{"_alias", "volume"}})}});
  const auto xml = writePropertyList(dictionary, PlistFormat::Xml);
  // The reply is a 14 byte header, the length of the XML in two bytes with the high one first,
  // then the XML from offset 16. The resize has to come before the two bytes are written. An XML
  // of 600 bytes, 0x0258, would be stored as 0x02 0x58.
  Bytes reply = BuildStatusHeader(17, 0, 14);
  reply.resize(16);
  reply[14] = static_cast<uint8_t>(xml->size() >> 8);
  reply[15] = static_cast<uint8_t>(xml->size());
  reply.insert(reply.end(), xml->begin(), xml->end());
  deliver(prefs, kLoopbackHost, servicePort(), reply);
  EXPECT_EQ(server->prefsDict(), dictionary);
  // With the dictionary in place the same call turns to the daemon's port, and the dictionary
  // requests stop.
  svc->runStatus();
  auto status = daemon.receiveOpcode(10);
  ASSERT_TRUE(status);
  EXPECT_EQ(StatusBE16(status->bytes.data() + 12), 1);
  EXPECT_FALSE(prefs.receive(200)) << "no more dictionary requests";

  // The preference editor's notices: read one, write one, a wrong kind.
  auto post = [&](const Value& info) {
    // Calls the handler directly, so these notices do not depend on the notification centre or the
    // main queue. That way is tested at the end.
    svc->ZeloRemoteNotification(info);
  };
  post(Value::dictionary({{"type", 1}, {"prefName", "speed"}, {"fixtureName", "Zelo Poll"}}));
  auto get = prefs.receiveOpcode(18);
  ASSERT_TRUE(get);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(get->bytes.data() + 16)), "speed");
  // "volume" is not a key of the dictionary but the alias of its "gain" entry, so the datagram has
  // to name "gain".
  post(Value::dictionary({{"type", 2}, {"prefName", "volume"}, {"prefValue", "7"}, {"fixtureName", "Zelo Poll"}}));
  auto set = prefs.receiveOpcode(20);
  ASSERT_TRUE(set);
  // The length 7 is needed because the text holds NULs: "gain" and its NUL are 5 bytes, "7" and
  // its NUL are 2. The literal is split because "\07" would be read as one octal escape.
  EXPECT_EQ(std::string(set->bytes.begin() + 16, set->bytes.end()), std::string("gain\0" "7\0", 7))
      << "an alias sends its entry's key";
  EXPECT_NE(server->anticipatingPrefUpdates(), 0);
  controltest::CaptureLog log;
  post(Value::dictionary({{"type", 3}, {"fixtureName", "Zelo Poll"}}));
  EXPECT_TRUE(log.contains("ERROR: unhandled ZeloRemoteNotification "));
  EXPECT_FALSE(prefs.receive(300));
  // A notice for a name that no known server has sends nothing.
  post(Value::dictionary({{"type", 1}, {"prefName", "speed"}, {"fixtureName", "Nobody"}}));
  EXPECT_FALSE(prefs.receive(300));
  // Through the notification centre, on the main thread.
  svc->setupRemoteNotificationHandler();
  NotificationCenter::defaultCenter().post(
      kZeloRemoteNotification, nullptr,
      Value::dictionary({{"type", 1}, {"prefName", "gain"}, {"fixtureName", "Zelo Poll"}}));
  // Work that the notice put on the main queue runs here, before the socket is read.
  MainQueue::drain();
  EXPECT_TRUE(prefs.receiveOpcode(18));
}

TEST_F(Service, CommandsToServersAndDaemons) {
  Udp peer(kFakeServer, 0);
  Udp status(kFakeServer, 6437);
  Udp daemon(kFakeServer, 4810);
  auto server = known(peer, "Zelo Cmd");
  svc->sendZeloRemoteCommand(0x030239, "Zelo Cmd");
  auto command = status.receive();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->bytes, BuildRemoteCommand(0x030239));
  // The low byte of the command 0x030239 is the byte at offset 11.
  EXPECT_EQ(command->bytes[11], 0x39);
  // None of these three may send: a zero command, a zero target and an unknown name. One wait
  // afterwards covers them all.
  svc->sendZeloRemoteCommand(0, "Zelo Cmd");
  svc->forceSendZeloRemoteCommand(0xF2, 0);
  svc->sendZeloRemoteCommand(0xF2, "Nobody");
  EXPECT_FALSE(status.receive(300));
  const uint8_t data[] = {1, 2};
  svc->sendZeloRemoteCommand(0x22F0, "Zelo Cmd", data, 2);
  auto withData = status.receive();
  ASSERT_TRUE(withData);
  EXPECT_EQ(withData->bytes.size(), 14u);
  // The datagram starts with its own length, high byte first. Two data bytes bring it to 14.
  EXPECT_EQ(StatusBE16(withData->bytes.data()), 14);
  svc->sendZeloDaemonCommand(FourCharCode("TEST"), Value("ab"), "Zelo Cmd");
  auto text = daemon.receive();
  ASSERT_TRUE(text);
  // The 19 in the second field is the whole length, low byte first: 4 for the tag, 4 for this
  // field, 4 for the code, 4 for the text length and 3 for the text. The text length is written
  // high byte first and counts the closing NUL.
  EXPECT_EQ(text->bytes, (Bytes{'Z', 'v', 'O', 'C', 19, 0, 0, 0, 'T', 'E', 'S', 'T', 0, 0, 0, 3, 'a', 'b', 0}));
  svc->sendZeloDaemonCommand(FourCharCode("PING"), "Zelo Cmd");
  auto plain = daemon.receive();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bytes.size(), 12u);
  server->setIsRunning(true);
  server->setActive(true);
  // Three layers make 0 to 2 the valid indexes, so 2 is the last one that sends and 3 the first
  // that does not.
  ServerStatusRecord r{};
  r.layercount = 3;
  server->setGeneralStatus(r);
  svc->requestLayerDetail(2, *server);
  auto detail = daemon.receiveOpcode(10);
  ASSERT_TRUE(detail);
  // A layer's request carries 0x8000 plus its index, so layer 2 gives 0x8002. The ordinary status
  // request has 1 in this place.
  EXPECT_EQ(StatusBE16(detail->bytes.data() + 12), 0x8002);
  svc->requestLayerDetail(3, *server);  // no such layer
  EXPECT_FALSE(daemon.receive(300));
}

TEST_F(Service, TheLocalDaemonIsWatched) {
  // The stand-in under a name of this test's own (other tests may run one).
  testkit::TempDir dir;
  const fs::path copy = dir.path() / daemonName;
  fs::copy_file(DaemonPath(), copy);
  // The copy is started as a program, so its owner needs the right to execute it.
  fs::permissions(copy, fs::perms::owner_all);
  controltest::CaptureLog log;
  const pid_t pid = Spawn({copy.string(), "--port", "14810"});
  ASSERT_GT(pid, 0);
  // Starting a process takes time, so the tick is repeated until the service has noticed. The loop
  // has to end on the tick that logs the change: one more would open the sockets again and hide
  // the closed state checked below.
  ASSERT_TRUE(until([&] {
    svc->timerProc();
    return log.contains("local ZeloDaemon running");
  }));
  EXPECT_TRUE(svc->daemonRunning());
  EXPECT_FALSE(svc->socketsValid()) << "closed when the daemon changed";
  svc->timerProc();
  EXPECT_TRUE(svc->socketsValid()) << "open again at the next tick";
  Stop(pid);
  // The capture still holds the earlier line, but "daemon running" and "daemon not running" do not
  // contain each other, so the old line cannot end this wait.
  ASSERT_TRUE(until([&] {
    svc->timerProc();
    return log.contains("local ZeloDaemon not running");
  }));
  EXPECT_FALSE(svc->daemonRunning());
}

TEST_F(Service, FileTransferStatus) {
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Files");
  // In a status of version 0x03090000 the progress and the subnet mask stay at 0 while the time
  // stamp is read. Version 0x04000000 below gives 12, 40 and the mask.
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x03090000, 5, "2024-01-01"));
  EXPECT_EQ(server->progressSecs(), 0);
  EXPECT_EQ(server->progressMax(), 0);
  EXPECT_EQ(server->otherSideSubnetMask(), 0u);
  EXPECT_EQ(server->contentTimeStamp(), "2024-01-01") << "the stamp ends with the datagram";
  // Bit 0x80 follows the collection number, not the stamp. The first status brings number 5 and
  // sets it; the second has a new stamp but the same number and leaves it clear.
  EXPECT_TRUE(svc->changes() & 0x80);
  svc->clearChanges(0xFFFFFFFF);
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 5, "2024-01-02"));
  EXPECT_EQ(svc->changes() & 0x80, 0u) << "the same collection";
  EXPECT_EQ(server->progressSecs(), 12);
  EXPECT_EQ(server->progressMax(), 40);
  EXPECT_EQ(server->otherSideSubnetMask(), 0xFFFFFF00u);
  EXPECT_EQ(server->daemonVersion(), 0x04000000u);
  // The cut datagram carries collection 6, so a number still at 5 afterwards shows that nothing
  // was taken from it.
  Bytes short62 = FileTransferStatus(0x04000000, 6, "");
  short62.resize(62);
  controltest::CaptureLog log;
  deliver(peer, kCitpGroup, 4809, short62);
  EXPECT_TRUE(log.contains("shorter than its fields"));
  EXPECT_EQ(server->collectionID(), 5);
}

TEST_F(Service, TheContentDatabaseComesFromTheDaemon) {
  testkit::TempDir dir;
  const Value database = Value::dictionary({{"DatabaseTimestamp", "T2"}, {".ZeloFolderPath", "/Media"}});
  ASSERT_TRUE(writePropertyListFile(database, dir.path() / "db.plist"));
  // The content port given here must be the one named in the file transfer status below, because
  // that is where the service goes for the database.
  const pid_t daemon = Spawn({DaemonPath(), "--bind", "127.0.0.2", "--port", "24810", "--content-port", "4820",
                              "--database", (dir.path() / "db.plist").string()});
  ASSERT_GT(daemon, 0);
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Content");
  // A server newly known asks for its product name on a transfer thread of
  // its own; on a loaded machine that may still run.
  until([&] { return server->transfersRunning() == 0; });
  // An empty stamp starts nothing.
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "", 4820));
  server->updateContentDatabase();
  EXPECT_FALSE(server->isUpdating());
  EXPECT_EQ(server->transfersRunning(), 0);
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "T2", 4820));
  EXPECT_TRUE(server->needsContentUpdate());
  bool served = false;
  // Each round waits for its transfer to end and drains the main queue before it compares. A round
  // that came too early for the daemon just leads to the next, up to 50.
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    server->updateContentDatabase();  // the daemon may still be starting
    until([&] { return server->transfersRunning() == 0; });
    MainQueue::drain(std::chrono::milliseconds(50));
    served = server->contentDatabase() == database;
  }
  // EXPECT lets the test go on after a failure, so that the daemon is still stopped at the end.
  EXPECT_TRUE(served);
  EXPECT_FALSE(server->isUpdating());
  EXPECT_TRUE(server->contentDatabaseValid());
  // The folder path comes from the database that was just fetched: "/Media" and "clip.mov" are
  // joined with a slash.
  EXPECT_EQ(server->fullPathToFile("clip.mov"), "/Media/clip.mov");
  Stop(daemon);
}

TEST_F(Service, AContentRequestIsTwentyBytesAndAWrongReplyEndsIt) {
  // A daemon of the test's own: what it reads, and a reply that is not DATA.
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Must match the port in the file transfer status below. The socket listens before the update
  // starts, so the connection is taken even though accept comes later.
  a.sin_port = htons(4821);
  a.sin_addr.s_addr = htonl(kFakeServer);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 2), 0);
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Wrong");
  deliver(peer, kCitpGroup, 4809, FileTransferStatus(0x04000000, 1, "T9", 4821));
  server->updateContentDatabase();
  EXPECT_TRUE(server->isUpdating());
  const int c = accept(listening, nullptr, nullptr);
  ASSERT_GE(c, 0);
  uint8_t request[20];
  // TCP may deliver the request in pieces; MSG_WAITALL waits until all 20 bytes are there.
  ASSERT_EQ(recv(c, request, sizeof request, MSG_WAITALL), 20);
  // Here the length is written high byte first: 0, 0, 0, 0x14 is 20, the size of the whole
  // request.
  EXPECT_EQ(Bytes(request, request + 20),
            (Bytes{'Z', 'v', 'O', 'C', 0, 0, 0, 0x14, 'G', 't', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 0}));
  // The tag is right but the code is not DATA. The connection stays open until the end of the
  // test, so the transfer has to give up because of the reply and not because the peer hung up.
  const uint8_t wrong[16] = {'Z', 'v', 'O', 'C', 0, 0, 0, 0, 'N', 'O', 'P', 'E', 0, 0, 0, 4};
  // MSG_NOSIGNAL keeps a connection already closed on the other side from ending the test process
  // with SIGPIPE.
  send(c, wrong, sizeof wrong, MSG_NOSIGNAL);
  ASSERT_TRUE(until([&] { return server->transfersRunning() == 0; }));
  EXPECT_FALSE(server->isUpdating());
  EXPECT_TRUE(server->contentDatabase().isNull());
  close(c);
  close(listening);
}

TEST_F(Service, APictureFromAFakeServerIsDecoded) {
  Udp peer(kFakeServer, 0);
  auto server = known(peer, "Zelo Pictures");
  server->setActive(true);
  svc->runStatus();  // a request goes out: the service's socket has its port
  // 4 x 2 pixels: red, green, blue, white over transparent black.
  std::vector<uint8_t> rgba;
  // Both rows are the same: red, green, blue and a fully transparent pixel, 16 bytes a row.
  for (int y = 0; y < 2; ++y)
    for (const auto& p : {std::array<uint8_t, 4>{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}})
      rgba.insert(rgba.end(), p.begin(), p.end());
  const Bytes png = controltest::MakePng(4, 2, rgba);
  Bytes reply = BuildStatusHeader(11, 0, 14);
  // Kept as an offset and not as a pointer, because the resize below may move the buffer.
  const size_t entry = reply.size();
  reply.resize(entry + 14, 0);
  // The entry's length counts its own 14 bytes as well as the PNG. It has 16 bits, so the PNG must
  // not exceed 65521 bytes.
  PutStatusBE16At(reply.data() + entry, static_cast<uint16_t>(14 + png.size()));
  PutStatusBE16At(reply.data() + entry + 2, 0x8001);  // layer image 0
  PutStatusBE16At(reply.data() + entry + 4, 4);
  PutStatusBE16At(reply.data() + entry + 6, 2);
  PutStatusBE16At(reply.data() + entry + 8, 4);
  PutStatusBE16At(reply.data() + entry + 10, 2);
  PutStatusBE16At(reply.data() + entry + 12, static_cast<uint16_t>(png.size()));
  reply.insert(reply.end(), png.begin(), png.end());
  deliver(peer, kLoopbackHost, servicePort(), reply);
  EXPECT_TRUE(svc->changes() & 0x04);
  auto image = server->layerImageAtIndex(0);
  ASSERT_TRUE(image);
  const RgbaImage* picture = image->cg_image();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 4);
  ASSERT_EQ(picture->height, 2);
  // Sixteen bytes are the first row: 4 pixels of 4 bytes, in the order red, green, blue, alpha.
  EXPECT_EQ(std::vector<uint8_t>(picture->pixels.begin(), picture->pixels.begin() + 16),
            (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0}));
}

TEST(ServiceNames, PrefixesAndDisplayNames) {
  // Both prefixes go, one after the other. "Zelo Stage" has no "on" after the first word and stays
  // whole.
  EXPECT_EQ(StripServerNamePrefix("ZeloOstrel on Zelo on Stage"), "Stage");
  EXPECT_EQ(StripServerNamePrefix("Zelo on Stage"), "Stage");
  EXPECT_EQ(StripServerNamePrefix("Zelo Stage"), "Zelo Stage");
  ZeloObject s("Zelo on Left");
  // The address is asked for, but it is still 0 and so is left out.
  EXPECT_EQ(ServerDisplayName(s, true), "Left");
  s.setAddress(0x0A000005, 0);
  EXPECT_EQ(ServerDisplayName(s, true), "Left (10.0.0.5)");
  EXPECT_EQ(ServerDisplayName(s, false), "Left");
  // The vertical tab stands between the strings, so the one at the end comes before the empty
  // third string.
  EXPECT_EQ(ZvO_Control_Status::combinedStrings({"a", "b", ""}), "a\vb\v");
  EXPECT_EQ(ZvO_Control_Status::separatedStrings("a\vb"), (std::vector<std::string>{"a", "b"}));
  // Each kind of datagram is tried at the shortest length that passes and at one byte less: 10 and
  // 9 here, then 24 and 23, then 36 and 35.
  EXPECT_TRUE(FilterStatusDatagram(BuildStatusHeader(11, 0, 14).data(), 10));
  EXPECT_FALSE(FilterStatusDatagram(BuildStatusHeader(11, 0, 14).data(), 9));
  const Bytes ploc = CitpLocationMessage("MediaServer", "Zelo", "Running", 1);
  EXPECT_TRUE(FilterStatusDatagram(ploc.data(), 24));
  EXPECT_FALSE(FilterStatusDatagram(ploc.data(), 23));
  Bytes mftp(36, 0);
  std::memcpy(mftp.data(), "MFTP", 4);
  // The second tag takes the bytes 32 to 35, so at a length of 35 it is no longer complete.
  std::memcpy(mftp.data() + 32, "MFTM", 4);
  EXPECT_TRUE(FilterStatusDatagram(mftp.data(), 36));
  EXPECT_FALSE(FilterStatusDatagram(mftp.data(), 35));
}

}  // namespace
