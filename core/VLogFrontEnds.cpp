/*
 * Turns strings, numbers, printf arguments and channel sets into text and hands each finished line
 * to ConsoleLog. The printf-style front-ends cut overlong text at the size of a local buffer,
 * while the channel listing breaks it into several lines. Separately, VLogCheckFlood tells whether
 * a text is a repeat, using one process-wide state behind a mutex that ResetVLogFlood also takes;
 * the front-ends do not ask it themselves. AbbreviateName stands apart and shortens a name within
 * the caller's buffer.
 */
#include "core/VLogFrontEnds.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/ChannelSet.h"
#include "core/ConsoleLogSink.h"

namespace {

constexpr size_t kShortTextBytes = 100;    // VLogStrings, VLogValue, VLogTwoValues
constexpr size_t kPrintfTextBytes = 1023;  // VLogPrintf
constexpr size_t kChannelLineBreak = 96;   // characters per VLogChannelSet line
constexpr const char* kChannelLineIndent = "   ";

void format(char* buffer, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void format(char* buffer, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, size, fmt, args);
  va_end(args);
}

}  // namespace

void VLogStrings(int kind, const char* a, const char* b) {
  char text[kShortTextBytes];
  format(text, sizeof text, "%s %s", a ? a : "", b ? b : "");
  ConsoleLog(kind, text);
}

void VLogValue(int kind, const char* label, uint32_t value) {
  if (!label) label = "";
  char text[kShortTextBytes];
  const char* d = std::strstr(label, "%d");
  const char* x = std::strstr(label, "%x");
  // The earlier conversion wins: in "%x of %d" the value goes to "%x" and "%d" is copied as plain
  // text. With neither present, conv stays null.
  const char* conv = d && (!x || d < x) ? d : x;
  if (conv) {
    // The label is the format of the one value. It is expanded here rather
    // than handed to printf, so a stray conversion in a label reads nothing.
    std::string out;
    bool done = false;
    for (const char* p = label; *p; ++p) {
      if (*p == '%' && p[1] == '%') {
        out += '%';
        ++p;
      } else if (p == conv && !done) {
        char number[16];
        format(number, sizeof number, conv == d ? "%d" : "%x", conv == d ? static_cast<int>(value) : value);
        out += number;
        done = true;
        ++p;
      } else {
        out += *p;
      }
    }
    format(text, sizeof text, "%s", out.c_str());
  } else if (label[0] == 'x') {
    // "xFlags" with 255 gives "Flags 000000FF".
    format(text, sizeof text, "%s %08X", label + 1, value);
  } else {
    format(text, sizeof text, "%s %d", label, static_cast<int>(value));
  }
  ConsoleLog(kind, text);
}

void VLogTwoValues(int kind, const char* a, int m, const char* b, int n) {
  char text[kShortTextBytes];
  format(text, sizeof text, "%s %d %s %d", a ? a : "", m, b ? b : "", n);
  ConsoleLog(kind, text);
}

static void vlogV(int kind, const char* fmt, va_list args) {
  char text[kPrintfTextBytes];
  vsnprintf(text, sizeof text, fmt, args);
  ConsoleLog(kind, text);
}

void VLogPrintf(int kind, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vlogV(kind, fmt, args);
  va_end(args);
}

void VLogErrorPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vlogV(2, fmt, args);
  va_end(args);
}

void VLogChannelSet(const char* prefix, const ConsoleChannelSet& set, int kind) {
  int i = set.FirstChannel();
  if (i < 0) return;
  std::string line = prefix ? prefix : "";
  bool first = true;
  // Channels count from 0 in the set and from 1 in the text: 0, 1, 2 and 6 are walked as two runs
  // and add "1-3, 7" to the prefix.
  while (i >= 0) {
    int end = i;
    while (end + 1 < ConsoleChannelSet::kChannels && set.Test(end + 1)) ++end;
    if (!first) {
      // Tested before a run is added, so a line may end somewhat past the limit but no run is
      // split. The break replaces the comma.
      if (line.size() >= kChannelLineBreak) {
        ConsoleLog(kind, line.c_str());
        line = kChannelLineIndent;
      } else {
        line += ", ";
      }
    }
    first = false;
    line += std::to_string(i + 1);
    if (end > i) line += "-" + std::to_string(end + 1);
    i = end + 1 < ConsoleChannelSet::kChannels ? set.NextChannel(end) : -1;
  }
  ConsoleLog(kind, line.c_str());
}

// ---- Repeat filter -------------------------------------------------------

namespace {

constexpr uint64_t kFloodWindowMs = 5000;
constexpr size_t kStartChars = 14;     // compared start of short-filtered texts
constexpr int kStartRepeatLimit = 50;  // same start this often in one window: suppressed
constexpr int kShortEntries = 100;
constexpr size_t kShortEntryChars = 29;
constexpr int kLongEntries = 50;
constexpr size_t kLongEntryChars = 254;

struct ShortEntry {
  int count = 0;
  char text[kShortEntryChars + 1] = {};
};
struct LongEntry {
  int count = 0;
  char text[kLongEntryChars + 1] = {};
};

// The lock guards all fields, so clear and resetIfDue must run with it held. Entries fill from the
// front and are emptied only all together, so the first count of 0 marks the end of the used part.
struct FloodState {
  std::mutex lock;
  uint64_t lastReset = 0;
  char previousStart[kStartChars + 1] = {};
  int repeats = 0;
  ShortEntry shortTable[kShortEntries];
  LongEntry longTable[kLongEntries];

  void clear() {
    previousStart[0] = 0;
    repeats = 0;
    for (auto& e : shortTable) e = ShortEntry{};
    for (auto& e : longTable) e = LongEntry{};
  }
  void resetIfDue(uint64_t now) {
    // A lastReset of 0 means no window has begun. The subtraction is unsigned, so a time before
    // lastReset wraps to a huge difference and also starts a new window.
    if (lastReset == 0 || now - lastReset > kFloodWindowMs) {
      clear();
      lastReset = now;
    }
  }
};

FloodState& floodState() {
  static FloodState state;
  return state;
}

// Equal when both texts agree in their first `limit` characters (the
// shorter one ending there too).
bool sameStart(const char* stored, const char* text, size_t limit) {
  return std::strncmp(stored, text, limit) == 0;
}

void copyStart(char* dest, const char* text, size_t limit) {
  size_t n = strnlen(text, limit);
  std::memcpy(dest, text, n);
  dest[n] = 0;
}

}  // namespace

bool VLogCheckFlood(int kind, const char* text, uint64_t now) {
  if (!text) return false;
  FloodState& s = floodState();
  if (kind & kVLogShortFilter) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.resetIfDue(now);
    bool suppressed = false;
    // Counts matches with the text just before; a different start does not set the count back.
    // "Channel level 1" and "Channel level 2" share 14 characters but differ within 29, so the
    // table below passes both. This count stops such a series: the 51st in a row brings it to 50.
    if (sameStart(s.previousStart, text, kStartChars) && ++s.repeats >= kStartRepeatLimit) suppressed = true;
    copyStart(s.previousStart, text, kStartChars);
    if (suppressed) return true;
    for (auto& e : s.shortTable) {
      if (e.count == 0) {
        copyStart(e.text, text, kShortEntryChars);
        e.count = 1;
        return false;
      }
      if (sameStart(e.text, text, kShortEntryChars)) {
        ++e.count;
        return true;
      }
    }
    // The table is full of other texts, so this one passes unrecorded.
    return false;
  }
  if (text[0] == '\\' && text[1] == 'F') {
    std::lock_guard<std::mutex> guard(s.lock);
    s.resetIfDue(now);
    for (auto& e : s.longTable) {
      if (e.count == 0) {
        copyStart(e.text, text, kLongEntryChars);
        e.count = 1;
        return false;
      }
      if (sameStart(e.text, text, kLongEntryChars)) {
        ++e.count;
        return true;
      }
    }
  }
  return false;
}

void ResetVLogFlood() {
  FloodState& s = floodState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.clear();
}

// ---- Name shortener ------------------------------------------------------

namespace {

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isVowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// Drops characters matching `drop` from the end towards the second until
// the text fits.
template <class Pred>
void dropFromEnd(std::string& s, size_t maxLength, Pred drop) {
  // Runs from the last index down to 1, which spares the first character. Erasing at i shifts only
  // characters already looked at, so none is skipped.
  for (size_t i = s.size(); i-- > 1 && s.size() > maxLength;) {
    if (drop(s[i])) s.erase(i, 1);
  }
}

}  // namespace

void AbbreviateName(char* text, int maxLength) {
  if (!text) return;
  if (maxLength <= 0) {
    text[0] = 0;
    return;
  }
  const size_t n = static_cast<size_t>(maxLength);
  // A name that fits stays as it is, spaces and other signs included.
  if (std::strlen(text) <= n) return;
  std::string s;
  bool afterDropped = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (isLower(c) || isUpper(c) || isDigit(c) || c == '-' || c == '.') {
      if (afterDropped && isLower(c)) c = static_cast<char>(c - 'a' + 'A');
      s += c;
      afterDropped = false;
    } else {
      afterDropped = true;
    }
  }
  // Each pass stops once the text fits. For "dimmer fine" and 8 the loop above leaves "dimmerFine"
  // (10), and this pass alone removes the last "e", then the "i".
  dropFromEnd(s, n, isVowel);
  dropFromEnd(s, n, isLower);
  dropFromEnd(s, n, isUpper);
  // Still too long means that digits, "-" and "." fill the rest. With a limit of 3, "A1234"
  // becomes "A" and "12345" becomes empty.
  if (s.size() > n) s = isDigit(s[0]) ? std::string() : s.substr(0, 1);
  // The result is never longer than the original text.
  std::memcpy(text, s.c_str(), s.size() + 1);
}
