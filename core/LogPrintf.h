#pragma once
// Time-stamped diagnostic lines on standard output (the per-run log file once
// the application log has redirected standard output into it).

// Formats into a 5000-byte buffer and writes "HH:MM:SS.mmm text". No newline
// is added: end the format with "\n". Returns 0.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "HH:MM:SS.mmm text\n"; a null text writes nothing. Returns 0.
int LogLine(const char* text);
