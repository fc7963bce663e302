// The desktop service's reveal over a session bus of the test's own (a
// dbus-daemon started here): a file manager stand-in on that bus receives
// ShowItems with the items as file URLs; without a file manager, or when it
// answers an error, the first item's folder is opened instead (noted here).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include "testkit/Environment.h"
#include "ui/toolkit/DesktopService.h"

namespace {

using namespace zelo;

class FileManagerStandIn final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells Qt the message was not handled, so the caller gets an error reply and
    // the call is not counted.
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
    // Noted before the answer is chosen, so a refused call is counted too; the refusing test
    // relies on that.
    calls.push_back(message.arguments());
    connection.send(refuse ? message.createErrorReply("org.freedesktop.DBus.Error.Failed", "no window")
                           : message.createReply());
    return true;
  }
  // One entry per ShowItems call, holding its whole argument list; argument 0 is the list of URLs.
  std::vector<QList<QVariant>> calls;
  bool refuse = false;
};

// The default service with its fallback noted instead of opened.
class FolderRecorder final : public DesktopService {
 public:
  std::vector<std::string> opened;

 protected:
  void openFolder(const std::string& folder) override { opened.push_back(folder); }
};

// A session bus of the test's own, named in DBUS_SESSION_BUS_ADDRESS while
// the object lives.
class PrivateBus {
 public:
  // On a failure the constructor returns early with address empty and the environment untouched,
  // so a test must assert on address before using the bus.
  PrivateBus() : before_(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) return;
    // With --nofork the daemon stays this object's child, so kill() reaches it; --print-address=1
    // writes the bus address to standard output, where readLine() picks it up.
    process_.start(daemon, {"--session", "--nofork", "--print-address=1"});
    if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) return;
    address = QString::fromUtf8(process_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  }
  // Puts the variable back first; an empty earlier value counts as unset. The connection named
  // after this address is dropped while the daemon still runs, and waiting for the exit keeps
  // QProcess from being destroyed with a live child.
  ~PrivateBus() {
    if (before_.isEmpty())
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      qputenv("DBUS_SESSION_BUS_ADDRESS", before_);
    QDBusConnection::disconnectFromBus(QStringLiteral("zelo-desktop ") + address);
    process_.kill();
    process_.waitForFinished(5000);
  }
  QString address;

 private:
  QByteArray before_;
  QProcess process_;
};

TEST(DesktopServiceTest, TheFileManagerIsAskedToShowTheItemsAsFileUrls) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) TESTKIT_SKIP_OR_FAIL("dbus-daemon is not installed");
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  FileManagerStandIn standIn;
  {
    QDBusConnection fm = QDBusConnection::connectToBus(bus.address, "file manager stand-in");
    ASSERT_TRUE(fm.isConnected());
    // The object goes on the connection before the service name is claimed, so whoever sees the
    // name also finds the object.
    ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &standIn));
    ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
  }
  FolderRecorder service;
  service.revealInFileViewer({"/media/show one/clip#1.mov", "/media/show one/voice.wav"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !standIn.calls.empty(); }, 5000));
  QTest::qWait(50);  // any error reply in
  ASSERT_EQ(standIn.calls.size(), 1u);
  const QStringList urls = standIn.calls[0].value(0).toStringList();
  // A bare # would start a URL fragment and cut the path short, hence %23; the round trip through
  // toLocalFile() gives the path back.
  EXPECT_EQ(urls, QStringList({"file:///media/show one/clip%231.mov", "file:///media/show one/voice.wav"}));
  EXPECT_EQ(QUrl(urls[0]).toLocalFile(), "/media/show one/clip#1.mov");
  EXPECT_TRUE(service.opened.empty()) << "the file manager showed them";
  QDBusConnection::disconnectFromBus("file manager stand-in");
}

TEST(DesktopServiceTest, WithoutAFileManagerOrWhenItFailsTheFolderIsOpened) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) TESTKIT_SKIP_OR_FAIL("dbus-daemon is not installed");
  FolderRecorder service;
  {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    service.revealInFileViewer({"/media/show one/clip#1.mov"});
    // Checked without running the event loop: with no file manager on the bus the folder is
    // already open when the call returns.
    ASSERT_EQ(service.opened.size(), 1u) << "nothing on the bus answers ShowItems";
    EXPECT_EQ(service.opened[0], "/media/show one");
  }
  {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    FileManagerStandIn standIn;
    standIn.refuse = true;
    QDBusConnection fm = QDBusConnection::connectToBus(bus.address, "refusing file manager");
    ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &standIn));
    ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
    // The items lie in two folders, and the single new entry has to be the first item's,
    // /media/other.
    service.revealInFileViewer({"/media/other/voice.wav", "/media/show one/clip#1.mov"});
    // Here the fallback depends on the error reply, which arrives through the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.opened.size() == 2; }, 5000));
    EXPECT_EQ(standIn.calls.size(), 1u);
    ASSERT_EQ(service.opened.size(), 2u);
    EXPECT_EQ(service.opened[1], "/media/other");
    QDBusConnection::disconnectFromBus("refusing file manager");
  }
  // No session bus announced: straight to the folder.
  const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  service.revealInFileViewer({"/media/third/a.mov"});
  // Restored before the assertions, since a failed ASSERT leaves the test at once and would leave
  // the variable unset for later tests.
  if (!before.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", before);
  ASSERT_EQ(service.opened.size(), 3u);
  EXPECT_EQ(service.opened[2], "/media/third");
}

}  // namespace
