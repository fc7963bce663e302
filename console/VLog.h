#pragma once
// The console library's log sink. Every console log text (the core
// front-ends VLogPrintf, VLogValue, ... end here once InitConsoleLibrary has
// registered it) becomes a line of the application log with a level tag,
// a line of the system log, and for warnings, errors and the first fatal error
// a text on the application's status line.
//
// Kinds: low six bits 2 is an error; else low five bits 3 is quiet
// information (system log only while an exception is pending), 6 a fatal
// error; else information when any of the bits 0x17 is set, debug when none
// is. Bit 0x80 passes the text through the repeat filter. A text beginning
// with "Warning:" is a warning whatever its kind.
//
// The user default "sSuppressVLog" (read once, at the first message) keeps
// warnings and errors off the status line; the first fatal error still shows.
//
// Callable from any thread.
#include <string>

#include "core/StringFormat.h"

class DmxChannelSet;

// The sink. A null text writes "!!NULL log string!!" to the system log; an
// empty one writes nothing. Text that is not UTF-8 is read as Mac OS Roman.
void VLog(int kind, const char* text);

// Formats ("%@" allowed) and hands the UTF-8 text to VLog. Outside text
// (file and profile names) goes in as an argument, never as the format.
template <typename... Args>
void VLogFormat(int kind, const char* format, const Args&... args) {
  const std::string text = StringWithFormat(format, args...);
  VLog(kind, text.c_str());
}

// Logs the set's channels as 1-based ranges after the prefix.
void VLogDmxChannelSet(const char* prefix, const DmxChannelSet& set, int kind);

// The application's status line. Called from any thread: the application
// hands the text on to its main thread. Null clears it.
using StatusTextHook = void (*)(const char* text);
void SetStatusTextHook(StatusTextHook hook);
