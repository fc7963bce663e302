#include "core/ConsoleLogSink.h"

#include <atomic>

#include "core/Clocks.h"
#include "core/TnLog.h"
#include "core/VLogFrontEnds.h"

namespace {

// One debug-level line of the program log, without tag or source and
// without that log's own flood check (the console filter has had its say).
// A null text is noted in the system log.
void writeConsoleLine(const char* text) {
  LogWriteLine(nullptr, nullptr, false, kLogDebug, text);
}

void defaultSink(int kind, const char* text) {
  if (!text) {
    writeConsoleLine(nullptr);
    return;
  }
  if (!*text || VLogCheckFlood(kind, text, ConsoleLogNowMilliseconds())) return;
  writeConsoleLine(text);
}

std::atomic<ConsoleLogSink> gSink{nullptr};
std::atomic<ConsoleLogClock> gClock{nullptr};

}  // namespace

void SetConsoleLogSink(ConsoleLogSink sink) {
  gSink.store(sink);
}

void ConsoleLog(int kind, const char* text) {
  ConsoleLogSink sink = gSink.load();
  (sink ? sink : defaultSink)(kind, text);
}

void SetConsoleLogClock(ConsoleLogClock clock) {
  gClock.store(clock);
}

uint64_t ConsoleLogNowMilliseconds() {
  ConsoleLogClock clock = gClock.load();
  return clock ? clock() : GetUptimeMilliseconds();
}
