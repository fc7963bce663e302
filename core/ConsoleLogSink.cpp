#include "core/ConsoleLogSink.h"

#include <atomic>
#include <chrono>

#include "core/LogPrintf.h"
#include "core/VLogFrontEnds.h"

namespace {

// One debug-level line without a tag: the program log's plain line writer.
// A null text is noted as "!!NULL log string!!".
void writeConsoleLine(const char* text) {
  LogLine(text ? text : "!!NULL log string!!");
}

uint64_t steadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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
  return clock ? clock() : steadyMilliseconds();
}
