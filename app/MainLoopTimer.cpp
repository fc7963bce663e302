/*
 * Keeps each running timer in a map under the id its caller received; starting adds the entry and
 * stopping destroys it. The map owns the QTimer and has no lock, which is why both calls belong on
 * the main thread.
 */
#include "app/MainLoopTimer.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <memory>

#include "core/LogPrintf.h"

namespace zelo {

namespace {
std::map<MainLoopTimerId, std::unique_ptr<QTimer>>& Timers() {
  static std::map<MainLoopTimerId, std::unique_ptr<QTimer>> timers;
  return timers;
}
MainLoopTimerId gNextId = 1;
}  // namespace

MainLoopTimerId StartRepeatingMainLoopTimer(double seconds, std::function<void()> tick) {
  if (!QCoreApplication::instance()) {
    LogLine("### no application to run a main-loop timer, none started");
    return 0;
  }
  auto timer = std::make_unique<QTimer>();
  // Truncated to whole milliseconds: 0.5 gives 500.
  timer->setInterval(static_cast<int>(seconds * 1000));
  QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
  timer->start();
  const MainLoopTimerId id = gNextId++;
  Timers()[id] = std::move(timer);
  return id;
}

void StopMainLoopTimer(MainLoopTimerId id) {
  auto& timers = Timers();
  auto it = timers.find(id);
  if (it == timers.end()) return;
  it->second->stop();
  timers.erase(it);
}

}  // namespace zelo
