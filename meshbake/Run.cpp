/*
 * Prints the run's messages and hands out the input line by line. The error reports use the line
 * counter that readLine advances, so they name the line read last, and each one adds to the error
 * count.
 */
#include "meshbake/Run.h"

#include <cstdarg>

namespace meshbake {

void Run::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Run::info(const char* format, ...) {
  if (settings.quiet) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

// The line is a view into the input bytes, so it is valid only as long as they are. The counter
// also advances on the failing call at the end. "a\r\nb" reads as "a", "" and "b".
bool Run::readLine(std::string_view& line) {
  ++lineNumber_;
  const char* data = reinterpret_cast<const char*>(input_.data());
  size_t size = input_.size();
  if (readPos_ >= size) {
    currentLine_ = {};
    line = {};
    return false;
  }
  size_t start = readPos_;
  size_t pos = start;
  while (pos < size && data[pos] != '\r' && data[pos] != '\n') ++pos;
  size_t stored = pos - start;
  if (stored > kMaxLineChars) stored = kMaxLineChars;
  readPos_ = pos < size ? pos + 1 : pos;  // one CR or LF ends the line
  currentLine_ = line = std::string_view(data + start, stored);
  return true;
}

void Run::reportInputError(const char* message) {
  print("### meshbake: File:\"%s\" line %d, %s\n", settings.inputPath.c_str(), lineNumber_, message);
  ++errors;
}

void Run::reportNoGeometry(const char* what) {
  print("### meshbake: File:\"%s\" has no %s\n", settings.inputPath.c_str(), what);
  ++errors;
}

void Run::reportModeChange(const char* message, uint32_t newMode, uint32_t currentMode, int kind) {
  print("### meshbake: File:\"%s\" line %d, %s\n", settings.inputPath.c_str(), lineNumber_, message);
  print("  new mode %x (%x) args:%d\n", newMode, currentMode, kind);
  ++errors;
}

}  // namespace meshbake
