/*
 * Sends each line to syslog and stderr, then to an optional capture. The capture and its mutex are
 * function-local statics, built on first use, so static constructors elsewhere can already log.
 */
#include "core/SystemLog.h"

#include <syslog.h>
#include <unistd.h>
#include <mutex>
#include <string>

namespace {

std::mutex& captureMutex() {
  static std::mutex m;
  return m;
}
SystemLogCapture& capture() {
  static SystemLogCapture c;
  return c;
}

}  // namespace

void SystemLogWrite(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  syslog(LOG_USER | LOG_ERR, "%.*s", static_cast<int>(text.size()), text.data());
  // One write so the line stays whole next to other writers of stderr.
  std::string line(text);
  line += '\n';
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::lock_guard<std::mutex> lock(captureMutex());
  // Runs under the lock, so a capture must neither log here nor replace itself.
  if (capture()) capture()(text);
}

void SetSystemLogCapture(SystemLogCapture c) {
  std::lock_guard<std::mutex> lock(captureMutex());
  capture() = std::move(c);
}
