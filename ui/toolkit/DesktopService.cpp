/*
 * Shows files in the desktop's file manager through D-Bus and falls back to opening the first
 * path's folder when there is no session bus, no file manager on it, or an error reply. The bus
 * checks wait for their answers, while the request itself is sent without waiting and its outcome
 * handled in a callback. Callers reach the service through CurrentDesktopService, which
 * SetDesktopService can redirect.
 */
#include "ui/toolkit/DesktopService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <filesystem>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

DesktopService* gService = nullptr;

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// paths must not be empty. "/shows/a.txt" gives "/shows"; a bare name without a folder stands for
// itself.
std::string FolderOfFirst(const std::vector<std::string>& paths) {
  const std::filesystem::path first(paths.front());
  return (first.has_parent_path() ? first.parent_path() : first).string();
}

bool FileManagerOnBus(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString name = QString::fromLatin1(kFileManagerService);
  // A file manager that is not running still counts if the bus can start it on demand, hence the
  // second query.
  if (bus.interface()->isServiceRegistered(name).value()) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(name);
}

}  // namespace

void DesktopService::revealInFileViewer(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Only a session bus the desktop announced (never one started here),
  // one connection for each address seen.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) {
    openFolder(FolderOfFirst(paths));
    return;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("zelo-desktop ") + address);
  if (!FileManagerOnBus(bus)) {
    openFolder(FolderOfFirst(paths));
    return;
  }
  QStringList urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p)).toString();
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                     QStringLiteral("ShowItems"));
  call << urls << QString();
  // The answer comes later: the window never waits for the file manager.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // paths is copied because the caller's list may be gone when the answer comes. The service
  // itself is captured by pointer and must live until then. The watcher has no parent, so the
  // handler deletes it after success and failure alike.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher, paths] {
    const QDBusPendingReply<> reply = *watcher;
    if (reply.isError()) {
      LogPrintf("the file manager did not show the items (%s); opening their folder\n",
                reply.error().message().toStdString().c_str());
      openFolder(FolderOfFirst(paths));
    }
    watcher->deleteLater();
  });
}

void DesktopService::openFolder(const std::string& folder) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
    LogPrintf("could not open the folder '%s' in the file viewer\n", folder.c_str());
}

// The pointer is not owned: the service must stay alive while it is set, and null brings back the
// fallback.
void SetDesktopService(DesktopService* service) { gService = service; }

DesktopService& CurrentDesktopService() {
  static DesktopService fallback;
  return gService ? *gService : fallback;
}

}  // namespace zelo
