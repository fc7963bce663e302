/*
 * Queues the task on the application object, so even a call from the main thread returns before it
 * runs.
 */
#include "app/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "core/LogPrintf.h"

namespace zelo {
void PostToMainThread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    LogLine("### no application to run a main-thread task, dropped");
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
}  // namespace zelo
