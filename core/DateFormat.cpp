/*
 * Writes a point in time as local-time text by walking a pattern from left to right.
 * FormatLocalTime splits the instant into whole seconds, which localtime_r turns into calendar
 * fields, and a millisecond part; each run of one letter then becomes one field. The other
 * functions supply the current time and, for two of them, a fixed pattern.
 */
#include "core/DateFormat.h"

#include <time.h>

#include <cstdio>

namespace zelo {

namespace {
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// minDigits is a minimum: 7 with two digits gives "07", while 2024 with one digit stays "2024".
void appendNumber(std::string& out, long long value, size_t minDigits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(minDigits), value);
  out += buf;
}

bool isPatternLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string FormatLocalTime(std::string_view pattern, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto sinceEpoch = when.time_since_epoch();
  // Rounds down rather than towards zero, so times before 1970 keep a non-negative millisecond
  // part: -1.25 s is second -2 plus 750 ms.
  const time_t seconds = static_cast<time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
  const long long msInSecond =
      (duration_cast<milliseconds>(sinceEpoch) - floor<std::chrono::seconds>(sinceEpoch)).count();
  tm local{};
  localtime_r(&seconds, &local);

  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      size_t end = pattern.find('\'', i + 1);
      // An unclosed quote makes the rest of the pattern literal.
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (!isPatternLetter(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    switch (c) {
      case 'y': {
        const long long year = local.tm_year + 1900LL;
        // The remainder is taken only for "yy": 2024 gives "24".
        appendNumber(out, n == 2 ? year % 100 : year, n);
        break;
      }
      case 'M':
        if (n >= 3)
          out += kShortMonths[local.tm_mon];
        else
          appendNumber(out, local.tm_mon + 1, n);
        break;
      case 'd':
        appendNumber(out, local.tm_mday, n);
        break;
      case 'H':
        appendNumber(out, local.tm_hour, n);
        break;
      case 'h':
        // Hours 0 and 12 both show as 12; 13 shows as 1.
        appendNumber(out, local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, n);
        break;
      case 'm':
        appendNumber(out, local.tm_min, n);
        break;
      case 's':
        appendNumber(out, local.tm_sec, n);
        break;
      // Padding to three digits comes before the cut: 45 ms is "045", so "SS" gives "04"; "SSSS"
      // adds a zero on the right and gives "0450".
      case 'S': {
        // Fraction digits of the second, truncated.
        std::string ms;
        appendNumber(ms, msInSecond, 3);
        while (ms.size() < n) ms += '0';
        out += ms.substr(0, n);
        break;
      }
      case 'A': {
        // 01:02:03.004 gives 3723004. The run length is only a minimum, so "AAA" can yield up to
        // eight digits.
        const long long msOfDay =
            ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + msInSecond;
        appendNumber(out, msOfDay, n);
        break;
      }
      case 'a':
        out += local.tm_hour < 12 ? "AM" : "PM";
        break;
      case 'z':
        out += local.tm_zone ? local.tm_zone : "UTC";
        break;
      default:
        // Letters without a meaning here are copied as the whole run.
        out.append(n, c);
        break;
    }
  }
  return out;
}

std::string DateText() {
  return DateWithFormat("HH:mm:ss");
}
std::string DateMsText() {
  return DateWithFormat("HH:mm:ss.AAA");
}
std::string DateWithFormat(std::string_view pattern) {
  return FormatLocalTime(pattern, std::chrono::system_clock::now());
}

}  // namespace zelo
