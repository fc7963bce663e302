// Two servers on one network: two network namespaces ("servera" 10.77.0.1
// and "serverb" 10.77.0.2, each a host of its own) joined by a bridge, a
// daemon stand-in and a ZeloPlayer in each. Server A runs on the X display
// with the operator at its preference list; server B runs offscreen with
// the demo's red still on its show output. Each lists the other with its
// name, version and status; A's compare shows what the network gives it of
// B's preferences; B's daemon sends pictures of B's mixes and serves B's
// media to A's server object; when B and its daemon stop, A loses it
// within the lost-contact time and the compare says so.
#include <fstream>

#include "app/AppServices.h"
#include "app/program/tests/OperatorFixture.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "platform/NotificationCenter.h"
#include "testkit/Spawn.h"
#include "ui/control/ZvRemoteControlList.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"

namespace {

using namespace operatorrun;

constexpr uint32_t kAddressA = 0x0A4D0001;  // 10.77.0.1
constexpr uint32_t kAddressB = 0x0A4D0002;  // 10.77.0.2
constexpr uint16_t kDaemonPort = 4810;
const std::string kNameA = "Zelo on servera";
const std::string kNameB = "Zelo on serverb";
constexpr int kShowOutputMix = 2;

// The daemon stand-in beside a server, announcing from its address, its
// lines in a file.
pid_t StartDaemon(const std::string& address, const fs::path& home, const fs::path& out) {
  return testkit::SpawnWithOutput(
      {mainroad::EnvOr("ZELO_BIN_DIR", "bin") + "/resources/ZeloDaemon", "--bind", "0.0.0.0", "--interface",
       address, "--content-port", "4811", "--state", (home / "ZeloDaemon").string()},
      out.string());
}

// The calling thread on a host name of its own, for its time.
class HostName {
 public:
  explicit HostName(const std::string& name) {
    original_ = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && unshare(CLONE_NEWUTS) == 0 && sethostname(name.data(), name.size()) == 0;
  }
  ~HostName() {
    if (original_ >= 0) {
      setns(original_, CLONE_NEWUTS);
      close(original_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

// A server as the status service of the program lists it: name, address,
// version and status, or why not.
std::string Listing(const std::string& name, uint32_t address) {
  zelo::ZvO_Control_Status* svc = zelo::ZvO_Control_Status::existing();
  if (!svc) return "no status service";
  const auto& current = svc->current();
  if (std::find(current.begin(), current.end(), name) == current.end()) return "not listed";
  std::shared_ptr<zelo::ZeloObject> s = svc->zeloObjectForName(name);
  int major = 0, minor = 0, ours = 0, oursMinor = 0;
  s->getVersion(&major, &minor);
  zelo::GetAppVersion(ours, oursMinor);
  std::ostringstream out;
  if (s->address() != address) out << "address " << std::hex << s->address() << std::dec << "; ";
  if (major < 4 || major != ours || minor != oursMinor) out << "version " << major << "." << minor << "; ";
  if (!s->isRunning()) out << "not running; ";
  if (s->generalStatusArrived() == 0) out << "no status; ";
  if (s->isLocalIP()) out << "taken for this computer; ";
  return out.str();
}

// The status reply of a server's daemon (opcode 11), asked for from here.
Bytes AskForStatus(uint32_t address) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Bytes request(14, 0);
  request[1] = 14;
  std::memcpy(&request[2], "ZvOStat", 8);
  request[11] = 10;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDaemonPort);
  to.sin_addr.s_addr = htonl(address);
  sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  Bytes reply;
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, 2000) == 1) {
    reply.resize(65536);
    const ssize_t n = recv(s, reply.data(), reply.size(), 0);
    reply.resize(n > 14 && std::memcmp(&reply[2], "ZvOStat", 8) == 0 && reply[11] == 11 ? size_t(n) : 0);
  }
  close(s);
  return reply;
}

// The picture of a mix in a status reply (entry type 0x2000 | mix: width,
// height, source width and height, length, then the image), decoded.
QImage MixPicture(const Bytes& reply, int mix) {
  for (size_t at = 14; at + 4 <= reply.size();) {
    const size_t length = size_t(reply[at]) << 8 | reply[at + 1];
    const unsigned type = unsigned(reply[at + 2]) << 8 | reply[at + 3];
    if (length < 4 || at + length > reply.size()) break;
    if (type == (0x2000u | unsigned(mix)) && length >= 14) {
      const size_t data = size_t(reply[at + 12]) << 8 | reply[at + 13];
      if (14 + data <= length)
        return QImage::fromData(reinterpret_cast<const uchar*>(&reply[at + 14]), int(data), "JPG");
    }
    at += length;
  }
  return QImage();
}

bool NearRed(const QColor& c) {
  return c.red() > 180 && c.green() < 70 && c.blue() < 70;
}

zelo::ZvRemoteControlList* LeftList() {
  return zelo::ZvRemoteControlList::leftList();
}
std::string RightStatus() {
  zelo::ZvRemoteControlList* left = LeftList();
  zelo::ZvRemoteControlList* right = left ? left->otherSide() : nullptr;
  return right && right->serverStatus() ? *right->serverStatus() : std::string();
}
QStringList CompareItems() {
  QStringList items;
  zelo::ZvRemoteControlList* left = LeftList();
  if (left && left->comparePopUp()->isEnabled())
    for (int i = 0; i < left->comparePopUp()->count(); ++i) items << left->comparePopUp()->itemText(i);
  return items;
}
// Whether a status text shows over the right list: yellow letters in the
// right half of the preference list.
bool YellowTextIn(const QImage& image) {
  int yellow = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = image.width() / 2; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      yellow += c.red() > 180 && c.green() > 180 && c.blue() < 90;
    }
  return yellow > 20;
}
// The preference list as the operator sees it, saved into the artifacts
// (main thread).
QImage GrabPreferenceList(const Operator& op, const std::string& name) {
  QWidget* base = Operator::child("toPrefsListBaseView");
  op.savePng(base, name);
  return base && base->isVisible() ? base->grab().toImage() : QImage();
}

class TwoServers : public OperatorRun {
 protected:
  void SetUp() override {
    OperatorRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The demo with a scene 7 that puts the red still on layer 1.
    ASSERT_EQ(
        mainroad::RunCommand({"python3", mainroad::EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                              (home() / "Demo").string(), "--red-scene", "7"}),
        0);
  }
  testkit::TempDir homeB_;
  testkit::TempDir flags_;
};

TEST_F(TwoServers, ListCompareAndSyncAcrossABridgeAndLoseEachOther) {
  HostName hostA("servera");
  ASSERT_TRUE(hostA.ok()) << std::strerror(errno);
  const testkit::HeldNamespace a = testkit::HeldNamespace::adopt();
  testkit::HeldNamespace b("serverb");
  testkit::NetworkBridge bridge;
  if (!b.ready() || !bridge.ready()) TESTKIT_SKIP_OR_FAIL(b.ready() ? bridge.why() : b.why());
  ASSERT_TRUE(bridge.join(a, "eth0", "10.77.0.1/24")) << bridge.why();
  ASSERT_TRUE(bridge.join(b, "eth0", "10.77.0.2/24")) << bridge.why();
  const fs::path daemonLogA = artifacts() / "daemon-a.txt", daemonLogB = artifacts() / "daemon-b.txt";
  const pid_t daemonA = StartDaemon("10.77.0.1", home(), daemonLogA);
  pid_t daemonB = -1;
  b.inside([&] { daemonB = StartDaemon("10.77.0.2", homeB_.path(), daemonLogB); });
  ASSERT_GT(daemonA, 0);
  ASSERT_GT(daemonB, 0);
  const fs::path compared = flags_ / "a-compared";

  // Server B, offscreen in its namespace: the red still on its show
  // output, A listed; it quits once A has compared.
  bool ranB = false;
  std::thread serverB([&] {
    if (!b.enter()) return;
    ranB = runAt(Place{homeB_.path(), true}, {show().string()}, [&](Operator& op) {
      ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
      mainroad::Udp tx;
      OutputReader output;
      std::optional<Rgb> centre;
      for (int attempt = 0; attempt < 20 && !(centre && centre->near(kRed)); ++attempt) {
        tx.send(mainroad::kOscPort, mainroad::OscMessage("/zp/go/7"));
        centre = output.centreUntil([](const Rgb& c) { return c.near(kRed); }, 3s);
      }
      EXPECT_TRUE(centre && centre->near(kRed)) << "B's show output is not red";
      op.onMain([] { zelo::ZvO_Control_Status::instance().startupTimerIfNeeded(); });
      EXPECT_TRUE(op.until([] { return Listing(kNameA, kAddressA).empty(); }, 120s))
          << "B's listing of A: " << op.onMain([] { return Listing(kNameA, kAddressA); });
      EXPECT_TRUE(op.until([&] { return fs::exists(compared); }, 200s)) << "A did not compare";
    });
  });

  // B's child is under way (its thread only waits now) before A's forks.
  if (!testkit::WaitFor(
          [&] {
            return testkit::readFile(artifacts() / "log1.txt").find("starting up") != std::string::npos;
          },
          kStartLimit)) {
    std::ofstream(compared) << "1";
    serverB.join();
    FAIL() << "server B did not start";
  }

  // Server A, at the operator's hands.
  const bool ranA = run({show().string()}, [&](Operator& op) {
    // However A's steps end, B may quit then.
    struct Compared {
      fs::path flag;
      ~Compared() { std::ofstream(flag) << "1"; }
    } whenDone{compared};
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_TRUE(ShowControllerWindow(op));
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Preferences"); }));
    ASSERT_TRUE(op.until([] { return LeftList() != nullptr; }, 30s));
    // "Compare" searches for other servers: B comes into the pop-up, A's
    // own name does not.
    op.onMain([] { Operator::click(Operator::child("toCompareButton")); });
    ASSERT_TRUE(op.until([] { return CompareItems().contains(QString::fromStdString(kNameB)); }, 150s))
        << op.onMain([] { return CompareItems().join(" | ").toStdString(); });
    EXPECT_FALSE(op.onMain([] { return CompareItems().contains(QString::fromStdString(kNameA)); }));
    EXPECT_TRUE(op.until([] { return Listing(kNameB, kAddressB).empty(); }, 60s))
        << "A's listing of B: " << op.onMain([] { return Listing(kNameB, kAddressB); });

    // Comparing: B answers no preference request, and the list says so.
    const int item = op.onMain([] { return int(CompareItems().indexOf(QString::fromStdString(kNameB))); });
    ASSERT_TRUE(op.choose([] { return static_cast<QComboBox*>(LeftList()->comparePopUp()); }, item));
    EXPECT_TRUE(op.until([] { return RightStatus().rfind("Zelo Preferences Unavailable", 0) == 0; }, 30s))
        << "the compare shows '" << op.onMain(RightStatus) << "'";
    EXPECT_TRUE(op.until([&op] { return YellowTextIn(GrabPreferenceList(op, "compare-unavailable")); }, 10s))
        << "no status text on the right list";

    // B's daemon sends pictures of B's mixes: its show output is red.
    QImage picture;
    // B's first pictures may be of its output before the still reached it:
    // a machine busy with other work takes long to start a server.
    const auto end = Clock::now() + 150s;
    while (Clock::now() < end) {
      picture = MixPicture(AskForStatus(kAddressB), kShowOutputMix);
      if (!picture.isNull() && NearRed(picture.pixelColor(picture.width() / 2, picture.height() / 2))) break;
      op.settle(500ms);
    }
    ASSERT_FALSE(picture.isNull()) << "no picture of mix " << kShowOutputMix << " in B's status reply";
    picture.save(QString::fromStdString((artifacts() / "b-mix-picture.png").string()));
    EXPECT_TRUE(NearRed(picture.pixelColor(picture.width() / 2, picture.height() / 2)));
    EXPECT_LE(picture.width(), 160);

    // B's media through A's server object: the database its "MFTT" status
    // stamped, and a thumbnail of the red still.
    std::shared_ptr<std::vector<zelo::Value>> thumbnails = std::make_shared<std::vector<zelo::Value>>();
    auto observer = op.onMain([thumbnails] {
      auto& centre = zelo::NotificationCenter::defaultCenter();
      auto s = zelo::ZvO_Control_Status::existing()->zeloObjectForName(kNameB);
      s->updateContentDatabase();
      return std::make_shared<zelo::ScopedObserver>(
          centre,
          centre.addObserver(zelo::kZeloThumbnailDataNotification, [thumbnails](const zelo::Notification& n) {
            thumbnails->push_back(std::any_cast<zelo::Value>(n.userInfo));
          }));
    });
    EXPECT_TRUE(op.until(
        [] {
          return zelo::ZvO_Control_Status::existing()->zeloObjectForName(kNameB)->contentDatabaseValid();
        },
        60s));
    const std::string red = op.onMain([] {
      const zelo::Value db =
          zelo::ZvO_Control_Status::existing()->zeloObjectForName(kNameB)->contentDatabase();
      return db["Folders"]["001"]["Files"]["001"]["path"].stringValue();
    });
    EXPECT_NE(red.find("Red"), std::string::npos) << "still 001.001 of B's database: '" << red << "'";
    op.onMain(
        [] { zelo::ZvO_Control_Status::existing()->zeloObjectForName(kNameB)->fetchThumbnailData(0, 1, 1); });
    ASSERT_TRUE(op.until([thumbnails] { return !thumbnails->empty(); }, 60s)) << "no thumbnail";
    const zelo::Data* jpeg = (*thumbnails)[0]["data"].asData();
    ASSERT_TRUE(jpeg && !jpeg->empty());
    const QImage thumbnail = QImage::fromData(jpeg->data(), int(jpeg->size()), "JPG");
    thumbnail.save(QString::fromStdString((artifacts() / "b-thumbnail.png").string()));
    EXPECT_EQ(thumbnail.size(), QSize(160, 90));
    EXPECT_TRUE(NearRed(thumbnail.pixelColor(80, 45)));
    op.onMain([&observer] { observer.reset(); });

    // B quits: its daemon announces it idle. Then the daemon stops: A
    // loses B within the lost-contact time, and the compare says so.
    std::ofstream(compared) << "1";
    EXPECT_TRUE(op.until(
        [] {
          auto s = zelo::ZvO_Control_Status::existing()->zeloObjectForName(kNameB);
          return s && !s->isRunning();
        },
        180s))
        << "B still runs for A";
    kill(daemonB, SIGTERM);
    const auto stopped = Clock::now();
    EXPECT_TRUE(op.until(
        [] {
          const auto& current = zelo::ZvO_Control_Status::existing()->current();
          return std::find(current.begin(), current.end(), kNameB) == current.end();
        },
        30s, 50ms));
    const double lost = std::chrono::duration<double>(Clock::now() - stopped).count();
    EXPECT_GE(lost, 4.0) << "lost too soon";
    EXPECT_LE(lost, 9.0)
        << "five seconds without a location message, the half-second tick and a loaded machine";
    EXPECT_TRUE(op.until([] { return RightStatus().rfind("Zelo Server Offline", 0) == 0; }, 30s))
        << "the compare shows '" << op.onMain(RightStatus) << "'";
    EXPECT_TRUE(op.until([&op] { return YellowTextIn(GrabPreferenceList(op, "compare-offline")); }, 10s));
  });
  serverB.join();
  EXPECT_TRUE(ranA);
  EXPECT_TRUE(ranB);
  waitpid(daemonB, nullptr, 0);
  kill(daemonA, SIGTERM);
  waitpid(daemonA, nullptr, 0);
  const std::string linesB = testkit::readFile(daemonLogB);
  EXPECT_NE(linesB.find("announcing '" + kNameB + "' as Running"), std::string::npos) << linesB;
  EXPECT_NE(linesB.find("content request 'GtTh' 001.001"), std::string::npos) << linesB;
}

}  // namespace
