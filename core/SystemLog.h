#pragma once
// The system log: syslog(3) plus standard error. For lines that must be seen
// even when the application log cannot be written.
#include <functional>
#include <string_view>

#include "core/StringFormat.h"

// Writes one line (a trailing newline is optional) to syslog and stderr.
void SystemLogWrite(std::string_view text);

// Formatted like StringWithFormat ("%@" allowed).
template <typename... Args>
void SystemLog(const char* format, const Args&... args) {
  SystemLogWrite(StringWithFormat(format, args...));
}

// Every system-log line is also handed to the capture, when one is set
// (nullptr clears it). Lets tests check what went to the system log.
using SystemLogCapture = std::function<void(std::string_view line)>;
void SetSystemLogCapture(SystemLogCapture capture);
