// The remote access server on loopback TCP: reads, writes and their
// broadcasts, the preference notices, clients that send half a message or
// the wrong magic, peers not allowed, and the shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "control/RemoteAccessServer.h"
#include "control/ServerNetworkSettings.h"
#include "control/tests/CaptureLog.h"
#include "testkit/WaitFor.h"

namespace {

using zelo::ServerNetworkSettings;
using Bytes = std::vector<uint8_t>;

// Talks to the server over loopback sockets as remote programs would. Request packs a message into
// bytes, Client sends them and cuts the answers back out of the TCP stream into Message values,
// and the fixture starts a server on a free port before each test and stops it after. A finished
// connect does not mean the server has counted the client, so tests that depend on who is
// connected wait in clientsAre first. Checks that look into the shared value tree hold a
// ValueTreeLock. The last two tests use no fixture: they call the message class and the local
// write directly.
struct Message {
  std::string type;
  // Bytes after the 12-byte header, with the separators and the closing NUL counted.
  uint32_t bodyLength = 0;
  std::vector<std::string> fields;
};

// Lays out the magic, a type of exactly four characters, the body length in big-endian order, then
// the fields joined by vertical tabs and closed by one NUL. {"status"} under "Read" gives a body
// of 7 bytes and a message of 19. With no fields there is not even a NUL, so the message is the
// bare 12-byte header.
Bytes Request(const char* type, const std::vector<std::string>& fields) {
  Bytes body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) body.push_back('\v');
    body.insert(body.end(), fields[i].begin(), fields[i].end());
  }
  if (!fields.empty()) body.push_back(0);
  Bytes m = {'Z', 'v', 'R', 'q'};
  m.insert(m.end(), type, type + 4);
  const auto n = static_cast<uint32_t>(body.size());
  m.insert(m.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A client on 127.0.0.1 (or bound to another loopback address).
class Client {
 public:
  // from is an address in host byte order; 0 leaves the choice of source address to the kernel.
  explicit Client(uint16_t port, uint32_t from = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(from);
      // The local port stays 0, so the kernel picks one and only the address is fixed.
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a write to a connection the server has closed from killing the test process
  // with SIGPIPE.
  void send(const Bytes& b) const { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  // One whole message, or nothing when none came (or the server closed).
  std::optional<Message> receive(int ms = 5000) {
    // bodyLength is 0 until the header is whole, so the first test guards the second. Bytes of an
    // unfinished message stay in buffer_ when a call times out, and the next call goes on from
    // there.
    while (buffer_.size() < 12 || buffer_.size() < 12 + bodyLength()) {
      pollfd p{fd_, POLLIN, 0};
      // The time limit starts anew for each wait, so a message that trickles in can take longer
      // than ms altogether.
      if (poll(&p, 1, ms) <= 0) return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // An orderly close and a receive error such as a reset both count as closed.
        closed_ = true;
        return std::nullopt;
      }
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    Message m;
    m.type.assign(buffer_.begin() + 4, buffer_.begin() + 8);
    m.bodyLength = bodyLength();
    std::string field;
    // Each tab or NUL ends a field, so two tabs in a row give an empty one. The NUL also ends the
    // scan, while the erase below still removes the whole declared body.
    for (uint32_t i = 0; i < m.bodyLength; ++i) {
      const char c = static_cast<char>(buffer_[12 + i]);
      if (c == '\v' || c == 0) {
        m.fields.push_back(field);
        field.clear();
        if (c == 0) break;
      } else {
        field += c;
      }
    }
    // One recv may bring several messages; what follows this one is kept for the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + 12 + m.bodyLength);
    return m;
  }
  // Whether the server closed this connection within the time.
  bool closedBy(int ms) {
    // Waits in slices of 100 ms and throws away the messages that arrive meanwhile, so use it only
    // when no more answers are wanted from this client.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!closed_ && std::chrono::steady_clock::now() < end) receive(100);
    return closed_;
  }

 private:
  uint32_t bodyLength() const {
    return buffer_.size() < 12 ? 0
                               : uint32_t(buffer_[8]) << 24 | uint32_t(buffer_[9]) << 16 | uint32_t(buffer_[10]) << 8 |
                                     buffer_[11];
  }
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  Bytes buffer_;
};

// The 1-second message time-out decides when a half-sent header is given up, and the 64 KiB limit
// which bodies are refused. Both are set before the server starts.
class RemoteAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerNetworkSettings s;
    s.remoteAccessPort = 0;  // any free port, on 127.0.0.1
    s.remoteAccessMessageTimeoutMs = 1000;
    s.remoteAccessMaxBody = 64 * 1024;
    zelo::SetServerNetworkSettings(s);
    {
      ValueTreeLock tree;
      ZeloValueTreeFind("status/layers", true)->SetNumber(3);
    }
    ASSERT_TRUE(StartRemoteAccessServer());
    port = RemoteAccessServer()->Port();
    ASSERT_NE(port, 0);
  }
  // Also runs after a test that has shut the server down itself. The default settings go back so
  // that later tests do not inherit these.
  void TearDown() override {
    RemoteAccessShutdown();
    zelo::SetServerNetworkSettings(ServerNetworkSettings{});
  }
  // The number of clients the status text counts.
  bool clientsAre(int n) {
    return testkit::WaitFor([&] {
      ValueTreeLock tree;
      // The comma in the search text keeps a count of 1 from matching 10 or 12.
      return RemoteAccessStatusText(RemoteAccessServer()).find("\"num_clients\": " + std::to_string(n) + ",") !=
             std::string::npos;
    });
  }
  uint16_t port = 0;
};

TEST_F(RemoteAccess, PingAndReads) {
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send(Request("ping", {}));
  auto pong = c.receive();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
  EXPECT_EQ(pong->bodyLength, 0u);

  uint32_t count;
  {
    ValueTreeLock tree;
    count = static_cast<uint32_t>(ZeloValueTreeFind("status", false)->ChangeCount());
  }
  struct Case {
    std::string path;
    std::vector<std::string> reply;
  };
  // One path read three ways: a trailing ? asks for the change count, a trailing dot lists the
  // children, and a plain path gives the value.
  const Case cases[] = {
      {"status?", {"status", std::to_string(count)}},
      {"status.", {"status", "[layers]"}},
      {"status/layers", {"status/layers", "3"}},
  };
  for (const Case& k : cases) {
    c.send(Request("Read", {k.path}));
    auto reply = c.receive();
    ASSERT_TRUE(reply) << k.path;
    EXPECT_EQ(reply->type, "Ack ");
    EXPECT_EQ(reply->fields, k.reply) << k.path;
  }
  c.send(Request("Read", {}));
  auto root = c.receive();
  ASSERT_TRUE(root);
  ASSERT_FALSE(root->fields.empty());
  EXPECT_EQ(root->fields[0], "/") << "an empty body reads the root";
  c.send(Request("Keys", {"status"}));
  EXPECT_EQ(c.receive()->fields, (std::vector<std::string>{"status", "[layers]"}));
  c.send(Request("Read", {"remote_server"}));
  auto self = c.receive();
  ASSERT_TRUE(self);
  ASSERT_EQ(self->fields.size(), 2u);
  EXPECT_NE(self->fields[1].find("\"status\": \"ZeloRemoteAccess server\""), std::string::npos);
  EXPECT_NE(self->fields[1].find("\"num_clients\": 1,"), std::string::npos);
  EXPECT_NE(self->fields[1].find("\"127.0.0.1:"), std::string::npos);
  // A type the server does not know is answered with Nack, and the connection stays open for it.
  c.send(Request("Frob", {"status"}));
  EXPECT_EQ(c.receive()->type, "Nack");
}

TEST_F(RemoteAccess, WritesAreBroadcastAndRefusedOutsideTheirPlaces) {
  Client a(port), b(port);
  ASSERT_TRUE(a.connected() && b.connected());
  ASSERT_TRUE(clientsAre(2));
  std::vector<std::string> changed;
  SetRemoteAccessChangeCallback([&](const std::string& text) { changed.push_back(text); });
  a.send(Request("Writ", {"preferences/show/speed", "2"}));
  for (Client* c : {&a, &b}) {
    auto m = c->receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, "pChg");
    EXPECT_EQ(m->fields, (std::vector<std::string>{"preferences/show/speed", "2"}));
  }
  EXPECT_EQ(changed, std::vector<std::string>{"preferences/show/speed\v2"});
  // The callback holds a reference to a local vector, so it is taken out before the test can end.
  SetRemoteAccessChangeCallback({});
  a.send(Request("Writ", {"preferences/show/speed", "2"}));
  auto again = a.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, "Ack ") << "nothing changed";

  CreateProgramControl("brightness", true);
  a.send(Request("Writ", {"program/brightness", "0.5"}));
  // Messages arrive in order, so this also shows that the Ack for the repeated write went to a
  // alone. Program controls are announced as cChg, preferences as pChg.
  EXPECT_EQ(b.receive()->type, "cChg");
  EXPECT_EQ(a.receive()->fields, (std::vector<std::string>{"program/brightness", "0.5"}));

  struct Case {
    std::string path;
    std::string type;
    std::string reason;
  };
  // A place that exists but takes no writes gives Ack with a reason; a path that leads nowhere
  // gives Nack.
  const Case refused[] = {
      {"status", "Ack ", "Can't write to that location"},
      {"status/layers", "Ack ", "Can't write to that location"},
      {"program/missing", "Nack", "Can't access specified location"},
      {"nowhere/at/all", "Nack", "Can't access specified location"},
  };
  for (const Case& k : refused) {
    a.send(Request("Writ", {k.path, "1"}));
    auto m = a.receive();
    ASSERT_TRUE(m) << k.path;
    EXPECT_EQ(m->type, k.type) << k.path;
    EXPECT_EQ(m->fields, (std::vector<std::string>{k.path, k.reason})) << k.path;
  }
  EXPECT_FALSE(b.receive(300)) << "refusals go only to their client";
}

TEST_F(RemoteAccess, ALongBodyArrivesUnchanged) {
  Client c(port);
  const std::string text(20000, 'w');
  // The body is 15 + 1 + 20002 + 1 = 20019 bytes, under the fixture's limit of 65536.
  c.send(Request("Writ", {"local_prefs/big", "\"" + text + "\""}));
  auto m = c.receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "pChg");
  ASSERT_EQ(m->fields.size(), 2u);
  EXPECT_EQ(m->fields[1], "\"" + text + "\"");
}

TEST_F(RemoteAccess, PreferenceNoticesGoToEveryClient) {
  Client a(port), b(port);
  // A client not yet counted could miss the notices, which are sent once.
  ASSERT_TRUE(clientsAre(2));
  // This form joins place and name with a slash; the next takes path and value already joined by a
  // tab.
  RemoteAccessSendWrite("prefs", "speed", "3");
  RemoteAccessSendWriteText("local_prefs/alias\vStage");
  for (Client* c : {&a, &b}) {
    auto m = c->receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, "Writ");
    EXPECT_EQ(m->fields, (std::vector<std::string>{"prefs/speed", "3"}));
    EXPECT_EQ(c->receive()->fields, (std::vector<std::string>{"local_prefs/alias", "Stage"}));
  }
}

TEST_F(RemoteAccess, BadClientsAreClosedAlone) {
  Client good(port), wrong(port), half(port), big(port);
  ASSERT_TRUE(clientsAre(4));
  controltest::CaptureLog log;
  // The length field is a valid zero, so only the magic is wrong.
  wrong.send({'N', 'o', 'p', 'e', 'p', 'i', 'n', 'g', 0, 0, 0, 0});
  EXPECT_TRUE(wrong.closedBy(5000));
  half.send({'Z', 'v', 'R', 'q', 'p', 'i'});  // half a header, then silence
  Bytes huge = Request("Writ", {"preferences/x", std::string(100, 'x')});
  // Byte 8 is the top byte of the length: 115 becomes 0x7F000073, over two billion. Just 115 body
  // bytes follow, so the close must come from the header alone.
  huge[8] = 0x7F;  // a body far above the limit
  big.send(huge);
  EXPECT_TRUE(big.closedBy(5000));
  // The one with half a header holds up nobody.
  good.send(Request("ping", {}));
  auto pong = good.receive();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");
  EXPECT_TRUE(half.closedBy(10000)) << "closed once its message is late";
  EXPECT_TRUE(log.contains("closing connection "));
  ASSERT_TRUE(clientsAre(1));
  good.send(Request("ping", {}));
  EXPECT_TRUE(good.receive());
}

TEST_F(RemoteAccess, OnlyAllowedPeersStay) {
  controltest::CaptureLog log;
  Client other(port, 0x7F000002);  // from 127.0.0.2
  EXPECT_TRUE(other.closedBy(5000));
  EXPECT_TRUE(log.contains("### remote access from 127.0.0.2:"));
  // The server is restarted under the new list of allowed peers. Its port setting is still 0, so
  // the port is asked for again below.
  RemoteAccessShutdown();
  ServerNetworkSettings s = zelo::GetServerNetworkSettings();
  s.remoteAccessClients = {0x7F000002};
  zelo::SetServerNetworkSettings(s);
  ASSERT_TRUE(StartRemoteAccessServer());
  Client allowed(RemoteAccessServer()->Port(), 0x7F000002);
  allowed.send(Request("ping", {}));
  EXPECT_TRUE(allowed.receive());
}

TEST_F(RemoteAccess, ShutdownIsPromptEvenWithHalfAHeaderPending) {
  Client half(port);
  half.send({'Z', 'v', 'R'});
  ASSERT_TRUE(clientsAre(1));
  controltest::CaptureLog log;
  const auto t0 = std::chrono::steady_clock::now();
  RemoteAccessShutdown();
  // Well under the 1000 ms message time-out, so a shutdown that waited for the rest of the header
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_TRUE(log.contains("stopped ZeloRemoteAccessServer\n"));
  EXPECT_TRUE(half.closedBy(2000));
  ValueTreeLock tree;
  EXPECT_NE(RemoteAccessStatusText(RemoteAccessServer()).find("\"num_clients\": 0,\n   \"clients\": [\n   ]\n}\n"),
            std::string::npos);
}

TEST(RemoteAccessMessage, FieldsAndTheGrowthBoundary) {
  auto* m = new ZeloRemoteAccessMessage("Ack ");
  EXPECT_EQ(m->Length(), 12u);
  EXPECT_EQ(m->BodyLength(), 0u);
  m->AppendField(std::string("a"));
  // A tab inside a field is not escaped, so one append reads back as two fields.
  m->AppendField(std::string("b\vc"));
  EXPECT_EQ(m->BodyLength(), 6u) << "a, tab, b, tab, c, NUL";
  EXPECT_EQ(m->Fields(), (std::vector<std::string>{"a", "b", "c"}));
  m->Release();
  // A field that ends exactly at the 4096-byte boundary keeps its NUL inside.
  for (uint32_t n : {4096u - 12 - 1, 4096u - 12, 4096u - 12 + 1, 4096u - 12 - 2}) {
    // With the 12-byte header and the NUL, 4083 characters make exactly 4096 bytes; the other
    // lengths fall one below and one and two above. Each time a zero byte must also lie just past
    // the message.
    auto* edge = new ZeloRemoteAccessMessage("Writ");
    const std::string field(n, 'e');
    ASSERT_TRUE(edge->AppendField(field));
    EXPECT_GE(edge->Capacity(), edge->Length() + 1) << n;
    EXPECT_EQ(edge->Bytes()[edge->Length()], 0) << n;
    EXPECT_EQ(edge->BodyLength(), n + 1);
    ASSERT_TRUE(edge->AppendField(std::string("x")));
    EXPECT_EQ(edge->Fields().back(), "x");
    edge->Release();
  }
  auto* full = new ZeloRemoteAccessMessage("Writ");
  full->SetCapacityLimitForTesting(256);
  controltest::CaptureLog log;
  // A field that does not fit is refused whole: the error flag is set and the body stays empty.
  EXPECT_FALSE(full->AppendField(std::string(300, 'f')));
  EXPECT_TRUE(full->Error());
  EXPECT_TRUE(log.contains("ZeloRemoteAccessMessage: cannot expand message, while adding 300\n"));
  EXPECT_EQ(full->BodyLength(), 0u);
  full->Release();
}

TEST(RemoteAccessRequests, LocalWritesAndTheQueueWithoutAServer) {
  // The value is read back at once, so the write must be done when the call returns, and the text
  // "5" must have become a number.
  RemoteAccessLocalWrite("preferences/local/a", "5");
  ValueTreeLock tree;
  EXPECT_EQ(ZeloValueTreeFind("preferences/local/a", false)->Number(), 5);
}

}  // namespace
