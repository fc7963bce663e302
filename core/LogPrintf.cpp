#include "core/LogPrintf.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

constexpr int kLogPrintfBufferBytes = 5000;

void timeOfDay(int& h, int& m, int& s, int& ms) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  h = local.tm_hour;
  m = local.tm_min;
  s = local.tm_sec;
  ms = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace

int LogPrintf(const char* format, ...) {
  char text[kLogPrintfBufferBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  int h, m, s, ms;
  timeOfDay(h, m, s, ms);
  std::printf("%02d:%02d:%02d.%03d %s", h, m, s, ms, text);
  std::fflush(stdout);
  return 0;
}

int LogLine(const char* text) {
  if (!text) return 0;
  int h, m, s, ms;
  timeOfDay(h, m, s, ms);
  std::printf("%02d:%02d:%02d.%03d %s\n", h, m, s, ms, text);
  std::fflush(stdout);
  return 0;
}
