/*
 * Records short time-stamped messages in a fixed ring and writes them to a text file on request.
 * Add stores the time since the start in microseconds and overwrites the oldest record once the
 * ring is full. Dump writes the records oldest first and then empties the ring. One mutex shared
 * by all buffers covers the record access in both.
 */
#include "core/TraceBuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/TnLog.h"

namespace {

std::mutex& traceMutex() {
  static std::mutex* m = new std::mutex;  // shared by every trace buffer, never destroyed
  return *m;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dateText() {
  WallClockTime now;
  if (!ReadWallClock(now)) now = WallClockTime{};
  const time_t secs = static_cast<time_t>(now.seconds);
  std::tm t{};
  localtime_r(&secs, &t);
  char text[64];
  // Fields are padded with blanks, not zeros, as in "2024 Mar  5  9: 7: 3".
  std::snprintf(text, sizeof text, "%d %s %2d %2d:%2d:%2d", t.tm_year + 1900, kMonths[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

TraceBuffer::TraceBuffer(const char* name, int capacity, bool enabled) {
  traceMutex();
  if (name) std::strncpy(name_, name, sizeof name_ - 1);
  if (capacity > 0) {
    // Without a positive capacity no records are allocated, and Add returns at once.
    capacity_ = capacity;
    records_ = std::make_unique<Record[]>(capacity);
  }
  enabled_ = enabled;
  startTime_ = HostTimeNs();
}

TraceBuffer::~TraceBuffer() = default;

void TraceBuffer::Start() {
  // Starting a running buffer changes nothing; a real start moves the time base, so new records
  // count from zero again.
  if (enabled_) return;
  enabled_ = true;
  startTime_ = HostTimeNs();
}

void TraceBuffer::Stop() {
  enabled_ = false;
}

void TraceBuffer::Add(int32_t value, const char* text) {
  if (!records_ || !enabled_) return;
  const uint64_t now = HostTimeNs();
  std::lock_guard<std::mutex> lock(traceMutex());
  Record& r = records_[position_];
  // Nanoseconds become microseconds; a start later than now gives 0 instead of a huge unsigned
  // difference.
  r.time = (now > startTime_ ? now - startTime_ : 0) / 1000;
  r.value = value;
  std::memset(r.text, 0, sizeof r.text);
  if (text) std::strncpy(r.text, text, sizeof r.text - 1);
  r.pad = 0;
  if (++position_ >= capacity_) {
    position_ = 0;
    wrapped_ = true;
  }
}

// Returns the name of the file written, or an empty string when there is nothing to dump or the
// file cannot be opened. In the latter case the records are kept.
std::string TraceBuffer::Dump() {
  // A ring that wrapped exactly back to 0 still holds records worth writing.
  if (position_ == 0 && !wrapped_ && !enabled_) return {};
  const std::string date = dateText();
  const std::string fileName = "Trace Dump  " + date;
  std::FILE* f = std::fopen(fileName.c_str(), "w");
  if (!f) {
    LogAtLevel(kLogError, "TraceBuffer '%s': can't write '%s' (%s)\n", name_, fileName, std::strerror(errno));
    return {};
  }
  std::fprintf(f, "%s      time format = sss:mmm:uuu\r", date.c_str());
  std::fprintf(f, "\r");
  std::fprintf(f, "%11s%14s%8s   Message\r", "Abs Time", "Delta Time", "Value");
  {
    std::lock_guard<std::mutex> lock(traceMutex());
    const int count = wrapped_ ? capacity_ : position_;
    // Once wrapped, the next write position is the oldest record: with capacity 4 and 6 adds it is
    // 2, and slots 2, 3, 0, 1 hold adds 3 to 6.
    const int first = wrapped_ ? position_ : 0;
    uint64_t previous = 0;
    for (int k = 0; k < count && records_; ++k) {
      const Record& r = records_[(first + k) % capacity_];
      const long long t = static_cast<long long>(r.time);
      // The first record's delta is its own time, as previous starts at 0. A restart can make
      // times fall, which shows as 0.
      const long long delta = static_cast<long long>(r.time >= previous ? r.time - previous : 0);
      previous = r.time;
      char abs[40];
      char rel[40];
      // 2500 microseconds print as "000:002:500".
      std::snprintf(abs, sizeof abs, "%03lld:%03lld:%03lld", t / 1000000, (t / 1000) % 1000, t % 1000);
      std::snprintf(rel, sizeof rel, "%7lld:%03lld", delta / 1000, delta % 1000);
      char value[24];
      if (r.value != 0) {
        std::snprintf(value, sizeof value, "%15d", r.value);
      } else {
        std::snprintf(value, sizeof value, "        ");
      }
      std::fprintf(f, "%20s%20s%s   %s\r", abs, rel, value, r.text);
    }
    position_ = 0;
    wrapped_ = false;
  }
  std::fprintf(f, "\r");
  std::fclose(f);
  return fileName;
}
