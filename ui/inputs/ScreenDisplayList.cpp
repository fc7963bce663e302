/*
 * Keeps a mutex-guarded copy of the window system's screens for the device inventory. Qt's screen
 * signals replace the copy, and the installed hook hands it out, so a reader on another thread
 * never touches a QScreen.
 */
#include "ui/inputs/ScreenDisplayList.h"

#include <QGuiApplication>
#include <mutex>

namespace zelo {
namespace {

std::mutex gScreensMutex;
std::vector<DisplayEntry> gScreens;

// A display ID that stays with the connector: FNV-1a of its name.
uint32_t ConnectorID(const QString& connector) {
  uint32_t h = 0x811c9dc5u;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise be sign-extended
  // and flip the upper bits of the hash.
  for (const char c : connector.toUtf8()) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x01000193u;
  }
  return h;
}

bool IsBuiltInConnector(const QString& connector) {
  for (const char* kind : {"eDP", "LVDS", "DSI"})
    if (connector.startsWith(kind)) return true;
  return false;
}

void TakeScreens() {
  // The screens are read before the lock is taken, so a reader waits only for the move.
  std::vector<DisplayEntry> screens = CurrentScreenDisplays();
  std::lock_guard lock(gScreensMutex);
  gScreens = std::move(screens);
}

}  // namespace

DisplayEntry DisplayEntryForScreen(const QScreen& screen, bool primary) {
  DisplayEntry d;
  const QString connector = screen.name();
  d.displayID = ConnectorID(connector);
  d.name = (screen.model().isEmpty() ? connector : screen.model()).toStdString();
  d.serialNumber = screen.serialNumber().toStdString();
  d.builtIn = IsBuiltInConnector(connector);
  d.isMain = primary;
  return d;
}

std::vector<DisplayEntry> CurrentScreenDisplays() {
  std::vector<DisplayEntry> out;
  if (!qGuiApp) return out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* s : QGuiApplication::screens()) out.push_back(DisplayEntryForScreen(*s, s == primary));
  return out;
}

void InstallScreenDisplayList() {
  if (!qGuiApp) return;
  // The first reading comes before the hook, so the inventory's first call already finds the
  // screens.
  TakeScreens();
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp, [](QScreen*) { TakeScreens(); });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp, [](QScreen*) { TakeScreens(); });
  QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, qGuiApp, [](QScreen*) { TakeScreens(); });
  SetDisplayListHook([] {
    std::lock_guard lock(gScreensMutex);
    // Returns a copy, made while the lock is held.
    return gScreens;
  });
}

}  // namespace zelo
