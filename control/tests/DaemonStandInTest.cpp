// A server's daemon link and the daemon stand-in beside it, seen from the
// status service of another server (the fake server address 127.0.0.2 of
// the test's namespace): the stand-in announces what the link leaves it,
// answers status requests with the live status and its mix pictures, and
// serves the server's media to the server object's content operations.
#include <fcntl.h>

#include <chrono>

#include "app/AppServices.h"
#include "control/DaemonLink.h"
#include "control/DaemonState.h"
#include "control/tests/StatusServiceFixture.h"
#include "core/ImageLoading.h"
#include "platform/NotificationCenter.h"
#include "show/Scene.h"
#include "testkit/Spawn.h"

namespace {

using namespace statustest;

// Both ports go to the daemon on its command line, and the tests then address it there.
constexpr uint16_t kDaemonPort = 24810;
constexpr uint16_t kContentPort = 4830;
const std::string kName = "Zelo on Stand";

// Seconds since the epoch as a fraction, the time handed to the link's tick.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Four bytes a pixel, row after row: 64 x 36 gives 9216 bytes.
Bytes SolidRgba(int w, int h, std::array<uint8_t, 4> colour) {
  Bytes rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return rgba;
}

// Allows some distance from the 230, 20, 20 that was drawn, because JPEG does not keep exact
// values. Pixel (32, 18) of a picture 64 wide starts at byte (18 * 64 + 32) * 4 = 4736.
bool NearRed(const zelo::RgbaImage& image, int x, int y) {
  const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
  return p[0] > 200 && p[1] < 50 && p[2] < 50;
}

// One entry of a status reply, its body without the four bytes of length and type.
struct Entry {
  uint16_t type = 0;
  Bytes body;
};

// The entries of a status reply (opcode 11), as a receiver reads them.
std::vector<Entry> Entries(const Bytes& reply) {
  std::vector<Entry> out;
  // Entries start after the 14-byte header. The length counts its own four bytes of head, so a
  // body of 456 has length 460 and the next entry begins at 474.
  for (size_t at = 14; at + 4 <= reply.size();) {
    const uint16_t length = StatusBE16(reply.data() + at);
    // A length below 4 could keep the loop on the same spot, and one past the end would read
    // outside the reply; either ends the parsing with what was read so far.
    if (length < 4 || at + length > reply.size()) break;
    out.push_back({StatusBE16(reply.data() + at + 2),
                   Bytes(reply.begin() + long(at) + 4, reply.begin() + long(at) + length)});
    at += length;
  }
  return out;
}

// What the notifications of the content operations posted, by name.
class Posted {
 public:
  // Create it before the fetch whose result it is to catch. The callbacks hold this, so the object
  // has to stay where it is.
  Posted() {
    for (const char* name : {kZeloThumbnailDataNotification, kZeloDatabaseEntryNotification,
                             kZeloDatabaseFolderEntryNotification, kZeloSyncCleanUpNotification})
      observers_.push_back(std::make_unique<ScopedObserver>(
          NotificationCenter::defaultCenter(),
          NotificationCenter::defaultCenter().addObserver(name, [this, name](const Notification& n) {
            seen_[name].push_back(std::any_cast<Value>(n.userInfo));
          })));
  }
  // Asking for a name not seen yet gives an empty list, so a wait can test it from its first
  // round.
  const std::vector<Value>& operator[](const char* name) { return seen_[name]; }

 private:
  std::vector<std::unique_ptr<ScopedObserver>> observers_;
  std::map<std::string, std::vector<Value>> seen_;
};

class DaemonStandIn : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // A skip or a fatal failure in the base only leaves the base's SetUp, so it has to be checked
    // before going on without its service.
    if (IsSkipped() || HasFatalFailure()) return;
    // The server's media: a red still and a movie.
    fs::create_directories(dir.path() / "Media/001.Stills");
    const Bytes png = controltest::MakePng(320, 180, SolidRgba(320, 180, {230, 20, 20, 255}));
    std::ofstream(dir.path() / "Media/001.Stills/001.Red.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // The movie "002" is listed without a file on disk, because the tests only ask for its
    // thumbnail, which a movie lacks.
    database = Value::dictionary(
        {{".ZeloFolderPath", (dir.path() / "Media").string()},
         {"Folders",
          Value::dictionary(
              {{"001", Value::dictionary(
                           {{"name", "001.Stills"},
                            {"Files",
                             Value::dictionary({{"001", Value::dictionary({{"name", "Red"},
                                                                           {"path", "001.Stills/001.Red.png"},
                                                                           {"type", 2}})},
                                                {"002", Value::dictionary({{"name", "Clip"},
                                                                           {"path", "001.Stills/clip.mov"},
                                                                           {"type", 1}})}})}})}})}});
    zelo::RgbaImage mix{64, 36, std::vector<uint8_t>(SolidRgba(64, 36, {230, 20, 20, 255}))};
    // A failed encoding becomes an empty picture, which the next check reports.
    mixJpeg = EncodeJpeg(mix, 80).value_or(Data{});
    ASSERT_FALSE(mixJpeg.empty());

    DaemonLinkHooks hooks;
    hooks.daemonPresent = [] { return true; };
    hooks.name = [] { return kName; };
    hooks.product = [] { return std::string("Zelo Test Product"); };
    hooks.contentCollection = [] { return 7; };
    // Only the first layer is filled in; the tests look for its 200 in the object and in the raw
    // reply.
    hooks.layers = [](LayerDetail details[3], LayerMediaStatus entries[3]) {
      details[0].level = 200;
      details[0].texlib = 1;
      details[0].texnum = 1;
      entries[0].level = 200;
      entries[0].media_folder = 1;
      entries[0].media_file = 1;
    };
    // The picture's own 64 x 36 comes before the 1920 x 1080; the reply keeps that order.
    hooks.mixImages = [this] { return std::vector<DaemonMixImage>{{1, 64, 36, 1920, 1080, mixJpeg}}; };
    hooks.contentGeneration = [this] { return generation; };
    hooks.contentDatabase = [this] { return database; };
    link = std::make_unique<DaemonLink>((dir.path() / "state").string(), std::move(hooks));
    // The first tick has to write the state file before the daemon starts; the check below makes
    // sure that it did.
    link->tick(WallNow());
    ASSERT_TRUE(fs::exists(dir.path() / "state" / daemonstate::kStateFile));
    // The daemon's output goes to a file, which the tests search for its messages and print when a
    // wait fails.
    daemon =
        testkit::SpawnWithOutput({DaemonPath(), "--bind", "127.0.0.2", "--port", std::to_string(kDaemonPort),
                                  "--interface", "127.0.0.2", "--content-port", std::to_string(kContentPort),
                                  "--state", (dir.path() / "state").string()},
                                 daemonLog());
    ASSERT_GT(daemon, 0);
  }
  void TearDown() override {
    Stop(daemon);
    Service::TearDown();
  }
  fs::path daemonLog() const { return dir.path() / "daemon.txt"; }
  // Waits, the server's link ticking as it does in the program.
  template <typename Done>
  bool ticking(Done&& done) {
    // Once a test has reset the link, this only waits, which is how the tests let the server fall
    // silent.
    return until([&] {
      if (link) link->tick(WallNow());
      return done();
    });
  }
  // Waits until the entry is complete: running, with a general status, a content port and a
  // content stamp. The service is asked anew in each round. ASSERT cannot be used in a function
  // that returns a value, so callers check the pointer themselves.
  std::shared_ptr<ZeloObject> listed() {
    std::shared_ptr<ZeloObject> server;
    EXPECT_TRUE(ticking([&] {
      server = svc->zeloObjectForName(kName);
      return server && server->isRunning() && server->generalStatusArrived() != 0 &&
             server->mftpTcpPort() != 0 && !server->contentTimeStamp().empty();
    })) << testkit::readFile(daemonLog());
    return server;
  }

  // The link is declared after the directory and the values its hooks read, so it is destroyed
  // before them.
  testkit::TempDir dir;
  Value database;
  int64_t generation = 1;
  Data mixJpeg;
  std::unique_ptr<DaemonLink> link;
  pid_t daemon = -1;
};

TEST_F(DaemonStandIn, AnnouncesTheServerWithItsLiveStatusUntilItQuits) {
  std::shared_ptr<ZeloObject> server = listed();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address(), kFakeServer);
  EXPECT_NE(server->tcpPort(), 0);
  int major = 0, minor = 0, ourMajor = 0, ourMinor = 0;
  server->getVersion(&major, &minor);
  GetAppVersion(ourMajor, ourMinor);
  EXPECT_GE(major, 4);
  EXPECT_EQ(std::make_pair(major, minor), std::make_pair(ourMajor, ourMinor));
  EXPECT_EQ(server->daemonVersion(), 0x04000000u);
  EXPECT_EQ(server->collectionID(), 7);
  // A /8 network has eight leading one bits, hence 0xFF000000.
  EXPECT_EQ(server->otherSideSubnetMask(), 0xFF000000u) << "lo's 127.0.0.0/8";
  EXPECT_EQ(server->mftpTcpPort(), kContentPort);
  EXPECT_EQ(server->layerDetail(0).level, 200);
  EXPECT_EQ(server->layerDetail(0).texnum, 1);
  // Not among the things listed() waits for, so it gets a wait of its own.
  ASSERT_TRUE(ticking([&] { return server->productName() == "Zelo Test Product"; })) << server->productName();

  // Asked directly, the daemon answers with the general status, the three
  // layers and the mix picture, in that order.
  Udp asker(kLoopbackHost, 0);
  const auto request = BuildStatusHeader(10, 0, 14);
  std::optional<Datagram> reply;
  // Asks again in each round, since a datagram may be lost.
  ASSERT_TRUE(ticking([&] {
    asker.send(kFakeServer, kDaemonPort, Bytes(request.begin(), request.end()));
    reply = asker.receiveOpcode(11, 500);
    return reply.has_value();
  }));
  const std::vector<Entry> entries = Entries(reply->bytes);
  // One general status, three layers and one mix picture.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].type, 0x0001);
  EXPECT_EQ(entries[0].body.size(), 456u);
  EXPECT_EQ(entries[0].body[28], ourMajor);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[1 + i].type, 0x0003 + i);
    EXPECT_EQ(entries[1 + i].body.size(), 192u);
  }
  // The first byte is the level that the layers hook set.
  EXPECT_EQ(entries[1].body[0], 200);
  ASSERT_EQ(entries[4].type, 0x2001) << "mix 1";
  // The body starts with five 16-bit numbers, high byte first: picture width and height, the
  // larger size, and the JPEG's length. The JPEG follows at byte 10 and has to fill the rest
  // exactly.
  const Bytes& image = entries[4].body;
  ASSERT_GE(image.size(), 10u);
  EXPECT_EQ(StatusBE16(image.data()), 64);
  EXPECT_EQ(StatusBE16(image.data() + 2), 36);
  EXPECT_EQ(StatusBE16(image.data() + 4), 1920);
  EXPECT_EQ(StatusBE16(image.data() + 6), 1080);
  ASSERT_EQ(StatusBE16(image.data() + 8), image.size() - 10);
  auto picture =
      CreateImageFromJPEGData(std::span<const uint8_t>(image.data() + 10, image.size() - 10), false);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 64);
  EXPECT_TRUE(NearRed(*picture, 32, 18));

  // The server quits: the daemon announces it idle and answers nothing.
  link.reset();
  ASSERT_TRUE(ticking([&] { return !server->isRunning(); })) << testkit::readFile(daemonLog());
  asker.send(kFakeServer, kDaemonPort, Bytes(request.begin(), request.end()));
  EXPECT_FALSE(asker.receiveOpcode(11, 500));
  // The daemon stops too: contact is lost after five seconds.
  Stop(daemon);
  // Marks the daemon as gone, so TearDown does not get the old process number.
  daemon = -1;
  // Eleven steps of half a second move the test's clock by 5.5 seconds, past the five-second limit
  // without waiting for real.
  for (int tick = 0; tick < 11; ++tick) {
    now += 0.5;
    svc->runStatus();
  }
  EXPECT_TRUE(svc->current().empty());
  EXPECT_EQ(server->address(), 0u);
  const std::string lines = testkit::readFile(daemonLog());
  EXPECT_NE(lines.find("announcing 'Zelo on Stand' as Running"), std::string::npos) << lines;
  // The link lives in the test's own process, so the daemon reports that process number.
  EXPECT_NE(lines.find("server 'Zelo on Stand' (process " + std::to_string(getpid()) + ") quit"),
            std::string::npos);
}

TEST_F(DaemonStandIn, ServesTheServersMediaToTheServerObject) {
  std::shared_ptr<ZeloObject> server = listed();
  ASSERT_TRUE(server);
  // Observing starts before the first fetch, so no result can be missed.
  Posted posted;
  // The database the "MFTT" status stamped.
  EXPECT_TRUE(server->needsContentUpdate());
  server->updateContentDatabase();
  ASSERT_TRUE(ticking([&] { return server->contentDatabaseValid(); }));
  const Value db = server->contentDatabase();
  EXPECT_EQ(db["Folders"]["001"]["Files"]["001"]["name"].stringValue(), "Red");
  // The hook's database has no such key; the stamp was added on its way here and has to equal the
  // announced one.
  EXPECT_EQ(db["DatabaseTimestamp"].stringValue(), server->contentTimeStamp());
  // The folder path from the fetched database is put in front of the relative one.
  EXPECT_EQ(server->fullPathToFile("001.Stills/001.Red.png"),
            (dir.path() / "Media/001.Stills/001.Red.png").string());

  // "GtTh": a still's thumbnail fits 160 x 120; a movie has none.
  server->fetchThumbnailData(0, 1, 1);
  ASSERT_TRUE(ticking([&] { return !posted[kZeloThumbnailDataNotification].empty(); }));
  const Data* jpeg = posted[kZeloThumbnailDataNotification][0]["data"].asData();
  ASSERT_TRUE(jpeg);
  auto thumbnail = CreateImageFromJPEGData(std::span<const uint8_t>(*jpeg), false);
  ASSERT_TRUE(thumbnail);
  // 320 x 180 is limited by its width: a factor of 160 / 320 = 0.5 gives 160 x 90, within the
  // height of 120.
  EXPECT_EQ(std::make_pair(thumbnail->width, thumbnail->height), std::make_pair(160, 90));
  EXPECT_TRUE(NearRed(*thumbnail, 80, 45));
  server->fetchThumbnailData(0, 1, 2);
  // A missing thumbnail is still posted, with empty data, so waiting for the second notification
  // is enough.
  ASSERT_TRUE(ticking([&] { return posted[kZeloThumbnailDataNotification].size() == 2; }));
  EXPECT_TRUE(posted[kZeloThumbnailDataNotification][1]["data"].asData()->empty());

  // "GtFD", "GtLD" and "CLNP".
  server->fetchDatabaseEntry({0, 0, 1, 1, 0, 0, 0, 0});
  server->fetchDatabaseFolderEntry({0, 0, 1, 0, 0, 0, 0, 0});
  server->cleanUpAfterSync();
  // Waits for all three together, since nothing here fixes the order in which they finish.
  ASSERT_TRUE(ticking([&] {
    return !posted[kZeloDatabaseEntryNotification].empty() &&
           !posted[kZeloDatabaseFolderEntryNotification].empty() &&
           !posted[kZeloSyncCleanUpNotification].empty();
  }));
  EXPECT_EQ(posted[kZeloDatabaseEntryNotification][0]["data"]["name"].stringValue(), "Red");
  EXPECT_EQ(posted[kZeloDatabaseFolderEntryNotification][0]["data"]["name"].stringValue(), "001.Stills");

  // The media changes: a new stamp, and the new database is fetched.
  const std::string before = server->contentTimeStamp();
  // Value and generation change together; the ticks inside the wait below carry them to the
  // daemon.
  database.set(".ZeloFolderPath", "/Elsewhere");
  ++generation;
  ASSERT_TRUE(ticking([&] { return server->contentTimeStamp() != before; }));
  // The database already fetched carries the old stamp, so it no longer counts as current.
  EXPECT_TRUE(server->needsContentUpdate());
  server->updateContentDatabase();
  ASSERT_TRUE(ticking([&] { return server->contentDatabaseValid(); }));
  EXPECT_EQ(server->contentDatabase()[".ZeloFolderPath"].stringValue(), "/Elsewhere");
}

TEST_F(DaemonStandIn, BadInputIsLoggedAndTheDaemonServesOn) {
  std::shared_ptr<ZeloObject> server = listed();
  ASSERT_TRUE(server);
  Udp sender(kLoopbackHost, 0);
  // A status request cut short, a command it must not carry out, noise.
  sender.send(kFakeServer, kDaemonPort, Bytes{0, 14, 'Z', 'v', 'O', 'S', 't', 'a', 't', 0, 0, 10});
  sender.send(kFakeServer, kDaemonPort, Bytes{'Z', 'v', 'O', 'C', 12, 0, 0, 0, 'R', 'B', 'O', 'T'});
  // A content request that stops half way.
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kContentPort);
  a.sin_addr.s_addr = htonl(kFakeServer);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The byte 0x14 announces 20 bytes and 10 are sent. The length is given by hand because the text
  // contains zeros.
  ASSERT_EQ(send(c, "ZvOC\0\0\0\x14Gt", 10, 0), 10);
  close(c);
  // A burst of status requests: a hundred a second are answered at most.
  Udp asker(kLoopbackHost, 0);
  const auto request = BuildStatusHeader(10, 0, 14);
  for (int i = 0; i < 300; ++i) asker.send(kFakeServer, kDaemonPort, Bytes(request.begin(), request.end()));
  int replies = 0;
  while (asker.receive(1000)) ++replies;
  EXPECT_GT(replies, 0);
  // The burst may reach into a second counting period, so twice the hundred is allowed.
  EXPECT_LE(replies, 200);
  // A state file that does not read: the last state is kept.
  link.reset();
  std::ofstream(dir.path() / "state" / daemonstate::kStateFile, std::ios::trunc) << "bplist00 not really";
  // The messages are awaited together, because the daemon handles datagrams, connections and the
  // state file in its own time.
  ASSERT_TRUE(until([&] {
    const std::string lines = testkit::readFile(daemonLog());
    return lines.find("command 'RBOT'") != std::string::npos &&
           lines.find("content request cut short or not a request, closed") != std::string::npos &&
           lines.find("12 bytes from 127.0.0.1") != std::string::npos &&
           lines.find("unreadable, the last one kept") != std::string::npos &&
           lines.find("dropped: more than 100 a second") != std::string::npos;
  })) << testkit::readFile(daemonLog());
  EXPECT_NE(testkit::readFile(daemonLog()).find("not carried out"), std::string::npos);
  // It serves on.
  server->updateContentDatabase();
  // The content has to come from the last good state, since the link is gone and the file is
  // unreadable.
  ASSERT_TRUE(until([&] { return server->contentDatabaseValid(); }));
  EXPECT_EQ(server->contentDatabase()["Folders"]["001"]["name"].stringValue(), "001.Stills");
  // With WNOHANG, 0 means that the child has not ended; for an ended one the call would return its
  // process number.
  EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0) << "still running";
}

}  // namespace
