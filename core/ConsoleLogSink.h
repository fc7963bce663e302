#pragma once
// Where the console log texts go. The console library registers its `VLog`
// entry here at start-up; until then (and after SetConsoleLogSink(nullptr))
// every text passes the console repeat filter and is written as one
// debug-level line of the program log (LogWriteLine, no tag, no source).

#include <cstdint>

using ConsoleLogSink = void (*)(int kind, const char* text);

// Thread-safe; nullptr restores the default line writer.
void SetConsoleLogSink(ConsoleLogSink sink);

// Hands one finished text to the registered sink, as it stands (the sink
// deals with null and empty texts; the default one notes a null text and
// drops an empty one).
void ConsoleLog(int kind, const char* text);

// Milliseconds of the uptime clock (GetUptimeMilliseconds), the time base
// of the default sink's repeat filter. Replaceable (nullptr restores it).
using ConsoleLogClock = uint64_t (*)();
void SetConsoleLogClock(ConsoleLogClock clock);
uint64_t ConsoleLogNowMilliseconds();
