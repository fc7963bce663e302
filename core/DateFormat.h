#pragma once
// Local-time text for the date patterns this program uses ("HH:mm:ss",
// "HH:mm:ss.AAA", "MMMdd_hh_mm_ss", "yyyy-MM-dd_HH.mm.ss", "HH:mm:ss z").
//
// Pattern letters: y year, M month (MMM: the English short month name),
// d day, H hour 0-23, h hour 1-12, m minute, s second, S fraction of the
// second, A milliseconds since midnight, a AM/PM, z the time zone's short
// name. A run of a letter gives at least that many digits (yy: two). Text in
// single quotes is literal ('' is a quote); any other character is copied.
#include <chrono>
#include <string>
#include <string_view>

namespace zelo {

std::string FormatLocalTime(std::string_view pattern, std::chrono::system_clock::time_point when);

// The current local time as "HH:mm:ss", "HH:mm:ss.AAA" and in any pattern.
std::string DateText();
std::string DateMsText();
std::string DateWithFormat(std::string_view pattern);

}  // namespace zelo
