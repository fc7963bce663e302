/*
 * Converts a date text to a Date by way of one strict fixed-width parser. A text whose first 'T'
 * is at index 10 is rewritten into the plain form, and everything else goes to that parser as it
 * stands, so field and range checks live in one place.
 */
#include "core/XmlDateString.h"

#include <chrono>
#include <string>

namespace zelo {

namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "yyyy-MM-dd HH:mm:ss +hhmm", exactly.
std::optional<Date> parsePlain(std::string_view s) {
  if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
      s[19] != ' ' || (s[20] != '+' && s[20] != '-'))
    return std::nullopt;
  int y, mo, d, h, mi, se, zh, zm;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || !digits(s, 21, 2, zh) || !digits(s, 23, 2, zm))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() refuses days the month lacks, such as 2010-02-30; a seconds field of 60 is refused as
  // well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59 || zh > 23 || zm > 59) return std::nullopt;
  long long offset = (zh * 3600LL + zm * 60LL) * (s[20] == '-' ? -1 : 1);
  // The offset is subtracted to reach UTC: 12:34:56 +0100 is 11:34:56 UTC.
  long long unix = sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + se - offset;
  return Date::fromUnixTime(double(unix));
}

}  // namespace

std::optional<Date> DateWithXMLDateString(std::string_view text) {
  if (text.find('T') != 10) return parsePlain(text);
  if (text.size() < 19) return std::nullopt;
  std::string t(text);
  for (char& c : t)
    if (c == 'T') c = ' ';
  if (t.size() < 6) return std::nullopt;
  std::string dateTime = t.size() > 19 && t[19] == '.' ? t.substr(0, 19) : t.substr(0, t.size() - 6);
  // Takes sign and hours, then the last two digits, stepping over the colon: "+01:00" becomes
  // "+0100".
  std::string zone = t.substr(t.size() - 6, 3) + t.substr(t.size() - 2);
  return parsePlain(dateTime + " " + zone);
}

}  // namespace zelo
