/*
 * Converts times of day between seconds, the packed word and text, and keeps the one frame-rate
 * setting that decides how frames are counted. Seconds are rounded to whole 1/256 s units and
 * split into the packed word; display text comes from splitting that word into fields, and typed
 * text is checked and turned back into a time. Code that needs the setting copies gFps under
 * gFpsMutex and then works without the lock. At start-up ReadFpsSetting puts the stored rate into
 * gFps before ApplyFpsSetting looks at the name, because a custom setting is built from that rate
 * when no built-in name matches.
 */
#include "inputs/timecode/TCVal.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/ConsoleLogSink.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"

namespace {

constexpr double kPulledDownRate = 30000.0 / 1001.0;
constexpr double kPulledDownPeriod = 1.001 / 30.0;
// Units of 1/256 s that 256 hours would need: no longer fits bits 31-24.
constexpr double kUnpackableUnits = 256.0 * 921600.0;
// Console log kind of a debug line.
constexpr int kConsoleDebugKind = 128;

constexpr FpsSetting MakeRow(double rate, double actual, double period, uint8_t pulled, uint8_t drop,
                             const char* name) {
  FpsSetting s{};
  s.rate = rate;
  s.actualRate = actual;
  s.framePeriod = period;
  s.pulledDown = pulled;
  s.dropFrame = drop;
  // The copy ends with the terminator, and the bytes behind it keep the text of the default member
  // value. Names must therefore be compared as strings, as nameView() allows, and not as whole
  // arrays.
  for (size_t i = 0; i < kFpsNameCapacity; ++i) {
    s.name[i] = name[i];
    if (!name[i]) break;
  }
  return s;
}

// ApplyFpsSetting compares these names exactly with the stored one, so editing a name makes
// preferences saved under the old text miss their row. Row 0 is the fallback throughout and has to
// stay first.
const FpsSetting kRows[kBuiltInFpsSettingCount] = {
    MakeRow(30, 30, 1.0 / 30, 0, 0, "30 fps non-drop"),
    MakeRow(30, kPulledDownRate, kPulledDownPeriod, 1, 1, "29.97 drop frame"),
    MakeRow(25, 25, 0.04, 0, 0, "25 fps"),
    MakeRow(24, 24, 1.0 / 24, 0, 0, "24 fps"),
    MakeRow(30, 30, 1.0 / 30, 0, 1, "(too fast!) 30 fps drop frame"),
    MakeRow(30, kPulledDownRate, kPulledDownPeriod, 1, 0, "(too slow!) 29.97 fps non-drop"),
};

// Written on the main thread, read from the render, play and audio threads:
// the lock is held only to copy the record (no allocation inside).
std::mutex gFpsMutex;
// Has to stay below kRows: objects of one source file are initialised in the order they are
// defined.
FpsSetting gFps = kRows[0];
std::atomic<SaveFpsSettingHook> gSaveHook{nullptr};

// Two decimal digits in two nibbles, for 0 to 99 only: 59 gives 5 * 16 + 9 = 0x59.
uint32_t Bcd(uint32_t n) {
  return (n / 10) * 16 + n % 10;
}

// Packs whole 1/256 s units (already known to fit).
uint32_t PackUnits(uint64_t units) {
  // 3723.5 s is 953216 units: 1 hour (921600 units), 62 whole minutes of which 2 are left after
  // the hour, 3 seconds and a fraction of 128, giving 0x01020380.
  const uint64_t hours = units / 921600;
  const uint64_t totalMinutes = units / 15360;
  const uint64_t minutes = totalMinutes - 60 * hours;
  const uint64_t secs = units / 256 - 60 * totalMinutes;
  const uint64_t fraction = units % 256;
  return static_cast<uint32_t>(hours << 24 | Bcd(static_cast<uint32_t>(minutes)) << 16 |
                               Bcd(static_cast<uint32_t>(secs)) << 8 | fraction);
}

// The units of a time, or nothing for a time that cannot be packed.
std::optional<uint64_t> UnitsOf(double seconds) {
  const double units = seconds * 256 + 0.5;
  // Written as a negated comparison so that NaN, which fails every comparison, is turned away too.
  // The upper limit also keeps the cast to an integer in range.
  if (!(units >= 0) || units >= kUnpackableUnits) return std::nullopt;
  return static_cast<uint64_t>(units);
}

// Both fields are tested because they can disagree near midnight: 86399.999 s is below a day, yet
// it rounds up to 24:00:00 (0x18000000) and is refused. The invalid value fails on its packed
// part.
bool IsValidTimeOfDay(const TCVal& tc) {
  return tc.packed <= kTCValLastOfDayPacked && tc.seconds >= 0 && tc.seconds < kSecondsPerDay;
}

void CopyName(FpsSetting& s, const char* name) {
  std::snprintf(s.name, sizeof s.name, "%s", name);
}

}  // namespace

// A row outside the table gives row 0. The reference points into a constant table, so it stays
// usable for the whole run.
const FpsSetting& BuiltInFpsSetting(int row) {
  return kRows[(row >= 0 && row < kBuiltInFpsSettingCount) ? row : 0];
}

TCVal TCValFromSeconds(double seconds) {
  if (seconds == kTCValInvalidSeconds || seconds == 2147483647.0) return kTCValInvalid;
  const auto units = UnitsOf(seconds);
  if (!units) return kTCValInvalid;
  return TCVal{seconds, PackUnits(*units)};
}

// 5e9 still comes out as invalid here, because it lies far beyond the 256-hour limit in UnitsOf.
uint32_t TCValFromSecondsUnchecked(double seconds) {
  const auto units = UnitsOf(seconds);
  return units ? PackUnits(*units) : kTCValInvalidPacked;
}

TCVal TCValFromPacked(uint32_t packed) {
  if (packed == kTCValInvalidPacked) return kTCValInvalid;
  return TCVal{SecondsFromTCValPacked(packed), packed};
}

// The inverse of PackUnits: 0x01020380 gives 3600 + 2 * 60 + 3 + 128 / 256 = 3723.5. Digits are
// not checked, so callers with outside input test them first.
double SecondsFromTCValPacked(uint32_t p) {
  const uint32_t hours = p >> 24;
  const uint32_t mt = (p >> 20) & 0xF, mu = (p >> 16) & 0xF;
  const uint32_t st = (p >> 12) & 0xF, su = (p >> 8) & 0xF;
  return hours * 3600.0 + mt * 600.0 + mu * 60.0 + st * 10.0 + su + (p & 0xFF) / 256.0;
}

TCVal TCValFromDictionary(const zelo::Value& dictionary, std::string_view key) {
  if (!dictionary.isDictionary()) return kTCValInvalid;
  const zelo::Value* v = dictionary.find(key);
  if (!v || !v->isNumber()) return kTCValInvalid;
  return TCValFromSeconds(v->doubleValue(kTCValInvalidSeconds));
}

// The fraction 0xF7 shows as the last frame of the second without a carry: at 30 fps, 247 * 30 /
// 256 + 0.4 is 29.3, so frame 29. With 0xFF the sum would be 30.3 and the display would roll over
// to midnight.
TCVal TCValMaxOfDay() {
  return TCVal{86399, 0x175959F7};
}

TCVal TCValSnapToFrame(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return kTCValInvalid;
  const FpsSetting fps = CurrentFpsSetting();
  const double whole = std::floor(seconds);
  const double f = seconds - whole;
  double result;
  // A pulled-down second holds no whole number of frames, so frames are counted from the start of
  // the ten-minute block. 60.07 s is 1800.3 periods, which snaps to frame 1800 at 60.06 s.
  if (fps.pulledDown) {
    const double hourStart = std::floor(whole / 3600) * 3600;
    const double blockStart = std::floor((whole - hourStart) / 600) * 600;
    const double s = whole - hourStart - blockStart;
    // 1.1/256 of a frame keeps the packed fraction inside the frame.
    result = hourStart + blockStart +
             (std::floor((s + f) / fps.framePeriod + 0.5) + 0.004296875) * fps.framePeriod;
  } else {
    // At 25 fps, 1.03 s has 0.75 of a frame after the second and moves to 1.04 s; 1.99 s rounds to
    // 25 frames and so becomes 2.0 s.
    result = whole + std::floor(f * fps.rate + 0.5) * fps.framePeriod;
  }
  return TCValFromSeconds(result);
}

void TCValAddSecondsClamped(TCVal& tc, double delta) {
  // The negated test also refuses a NaN delta. A delta has no lower limit, since any negative sum
  // ends at 0.
  if (!IsValidTimeOfDay(tc) || !(delta <= 86399)) return;
  double s = tc.seconds + delta;
  if (s < 0) s = 0;
  if (s > 86399) s = 86399;
  tc = TCVal{s, TCValFromSecondsUnchecked(s)};
}

void TCValAddSecondsWrapped(TCVal& tc, double delta) {
  if (!IsValidTimeOfDay(tc) || !(delta <= 86399)) return;
  double s = tc.seconds + delta;
  // 86000 + 1000 becomes 600. A sum between 86399 and 86400 turns negative here and is then set to
  // 0, so the last fraction of the day counts as midnight.
  if (s > 86399) s -= kSecondsPerDay;
  if (s > 86399) s = 0;
  if (s < 0) s = 0;
  tc = TCVal{s, TCValFromSecondsUnchecked(s)};
}

// Splits a packed time into display digits. Pulled-down and drop-frame settings count frames from
// the start of the ten-minute block and rebuild minutes and seconds from that count; the others
// keep the packed digits and derive just the frame from the fraction.
TimecodeFields TimecodeFieldsFromTCVal(uint32_t p, const FpsSetting& fps) {
  TimecodeFields t;
  t.hours = static_cast<int32_t>(p >> 24);
  t.minuteTens = (p >> 20) & 0xF;
  t.minuteUnits = (p >> 16) & 0xF;
  int32_t secTens = (p >> 12) & 0xF;
  int32_t secUnits = (p >> 8) & 0xF;
  const uint32_t fraction = p & 0xFF;
  const double fractionalFrames = fraction * fps.rate / 256;
  if (fps.pulledDown || fps.dropFrame) {
    // Packing can move a time by up to 1/512 s, about 0.06 of a frame at 30 fps. The added 0.1
    // stops a frame packed slightly early from showing as the one before.
    double count = (t.minuteUnits * 60 + secTens * 10 + secUnits + fraction / 256.0) / fps.framePeriod + 0.1;
    const int64_t c = static_cast<int64_t>(60 * fps.rate);
    // Puts back the labels that drop-frame numbering skips: two at the first minute of the block,
    // then two more for every further 1798 real frames. 60.06 s packs to a count of 1800.06,
    // becomes 1802.06 and shows as minute 1, second 0, frame 2.
    if (fps.dropFrame && count >= c && c > 2) {
      count += 2 * ((static_cast<int64_t>(count) - c) / (c - 2)) + 2;
    }
    t.framesInBlock = count;
    const int64_t s = static_cast<int64_t>(count / fps.rate);
    t.frames = static_cast<int32_t>((count / fps.rate - s) * fps.rate);
    t.minuteUnits = static_cast<int32_t>(s / 60);
    t.seconds = static_cast<int32_t>(s % 60);
    // Minute 10 of a block does not fit the single units digit, so it carries into the tens, and
    // from there into the hours.
    if (s >= 600 && s <= 659) {
      t.minuteUnits = 0;
      t.minuteTens += 1;
    }
    if (t.minuteTens > 5) {
      t.minuteTens = 0;
      t.hours += 1;
    }
    if (t.hours > 23) t.hours = 0;
    t.minutes = t.minuteTens * 10 + t.minuteUnits;
    return t;
  }
  // The packed fraction may have been cut down, and 0.4 makes up for it: frame 7 at 30 fps is
  // stored as 59, which reads back as 6.91 and still gives 7.
  t.frames = static_cast<int32_t>(fractionalFrames + 0.4);
  // Late fractions can reach the next second: 255 at 25 fps gives 25.3, so frame 0 and a carry
  // that may run up to the hour.
  if (t.frames >= fps.rate) {
    t.frames = 0;
    if (++secUnits > 9) {
      secUnits = 0;
      ++secTens;
    }
    if (secTens >= 6) {
      secTens = 0;
      ++t.minuteUnits;
    }
    if (t.minuteUnits >= 10) {
      t.minuteUnits = 0;
      ++t.minuteTens;
    }
    if (t.minuteTens >= 6) {
      t.minuteTens = 0;
      ++t.hours;
    }
    if (t.hours >= 24) t.hours = 0;
  }
  t.minutes = t.minuteTens * 10 + t.minuteUnits;
  t.seconds = secTens * 10 + secUnits;
  return t;
}

namespace {
std::string FormatFields(uint32_t packed, const FpsSetting& fps) {
  if (TCValPackedIsInvalid(packed)) return "--:--:--:--";
  const TimecodeFields t = TimecodeFieldsFromTCVal(packed, fps);
  char text[64];
  std::snprintf(text, sizeof text, fps.dropFrame ? "%02d:%02d:%02d;%02d" : "%02d:%02d:%02d:%02d", t.hours,
                t.minutes, t.seconds, t.frames);
  return text;
}
}  // namespace

std::string TimecodeStringFromTCVal(uint32_t packed) {
  return FormatFields(packed, CurrentFpsSetting());
}

std::string TimecodeStringWithRate(uint32_t packed) {
  // One copy serves both the digits and the rate suffix, so a change from another thread cannot
  // make them disagree.
  const FpsSetting fps = CurrentFpsSetting();
  char rate[64];
  std::snprintf(rate, sizeof rate, "/%02f", static_cast<double>(static_cast<float>(fps.actualRate)));
  return FormatFields(packed, fps) + rate;
}

std::optional<std::string> HexStringFromTCVal(uint32_t packed) {
  if (TCValPackedIsInvalid(packed)) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", packed);
  return std::string(text);
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One hexadecimal number at the start of the text, as "%x" reads it: leading
// white space, an optional "0x"; the rest of the text is not looked at.
// Nothing when there is no digit or the number needs more than 32 bits.
std::optional<uint32_t> ReadHex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // The prefix is skipped only when a digit follows. In "0xg" the number is the leading 0 alone.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0)
    i += 2;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
    value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is, while
    // leading zeros cost nothing.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A whole field of digits in the given base (a leading sign allowed for
// base 10); nothing for an empty field, another character or an overflow.
std::optional<int64_t> ReadWholeField(std::string_view f, int base) {
  bool negative = false;
  size_t i = 0;
  if (base == 10 && !f.empty() && (f[0] == '-' || f[0] == '+')) {
    negative = f[0] == '-';
    i = 1;
  }
  if (i >= f.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < f.size(); ++i) {
    const int d = HexDigit(f[i]);
    // HexDigit also accepts letters, so the comparison with the base is what refuses them in a
    // decimal field.
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFll) return std::nullopt;
  }
  return negative ? -v : v;
}
}  // namespace

TCVal TCValFromHexString(std::string_view text) {
  if (text.empty()) return kTCValInvalid;
  const auto value = ReadHex(text);
  if (!value) return kTCValInvalid;
  const uint32_t p = *value;
  if (((p >> 16) & 0xFF) > 0x59 || ((p >> 8) & 0xFF) > 0x59 || p == kTCValInvalidPacked) return kTCValInvalid;
  return TCVal{SecondsFromTCValPacked(p), p};
}

// Tries four colon-separated fields first, then plain digits. Text with colons but another number
// of fields falls through and is refused there for not being all digits. Both forms leave hours as
// a plain number and minutes and seconds as BCD, so the range checks and the conversion are
// shared.
TCVal TCValFromUserString(std::string_view input) {
  if (input.empty()) {
    ConsoleLog(kConsoleDebugKind, "NULL Timecode string (in TCValFromUserString)");
    return kTCValInvalid;
  }
  std::string text(input);
  for (char& c : text)
    if (c == ';') c = ':';

  int64_t hours = 0, minutes = 0, secs = 0;
  double frames = 0;
  bool parsed = false;
  // "h:mm:ss:ff": minutes and seconds read as hexadecimal, so the typed
  // digits land as BCD.
  {
    std::string_view fields[4];
    size_t start = 0;
    int n = 0;
    bool tooMany = false;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ':') {
        if (n == 4) {
          tooMany = true;
          break;
        }
        fields[n++] = std::string_view(text).substr(start, i - start);
        start = i + 1;
      }
    }
    if (n == 4 && !tooMany) {
      const auto h = ReadWholeField(fields[0], 10);
      const auto m = ReadWholeField(fields[1], 16);
      const auto s = ReadWholeField(fields[2], 16);
      char* end = nullptr;
      const std::string ff(fields[3]);
      const double f = std::strtod(ff.c_str(), &end);
      // The frames field must be used up completely by strtod, so trailing characters make the
      // whole input invalid.
      if (h && m && s && !ff.empty() && end && *end == '\0' && std::isfinite(f)) {
        hours = *h;
        minutes = *m;
        secs = *s;
        frames = f;
        parsed = true;
      } else {
        return kTCValInvalid;
      }
    }
  }
  if (!parsed) {
    // Digits only, aligned to the right.
    const size_t len = text.size();
    auto digit = [&](size_t i) { return text[i] - '0'; };
    if (len == 1) {
      // A single digit means hours, and "0" is refused.
      if (text[0] < '1' || text[0] > '9') return kTCValInvalid;
      hours = digit(0);
    } else {
      if (len < 2 || len > 8) return kTCValInvalid;
      for (char c : text)
        if (c < '0' || c > '9') return kTCValInvalid;
      // "1020304" has seven digits: the last two give frame 4, the pairs before them second 0x03
      // and minute 0x02, and the digit left over gives hour 1.
      frames = digit(len - 2) * 10 + digit(len - 1);
      if (len == 3) secs = digit(0);
      if (len >= 4) secs = digit(len - 4) * 16 + digit(len - 3);
      if (len == 5) minutes = digit(0);
      if (len >= 6) minutes = digit(len - 6) * 16 + digit(len - 5);
      if (len == 7) hours = digit(0);
      if (len == 8) hours = digit(0) * 10 + digit(1);
    }
  }

  const FpsSetting fps = CurrentFpsSetting();
  if (hours < 0 || hours > 23) return kTCValInvalid;
  // The nibble test catches what the range test lets through, such as "1a" read as 0x1A.
  if (minutes < 0 || minutes > 0x59 || (minutes & 0xF) > 9) return kTCValInvalid;
  if (secs < 0 || secs > 0x59 || (secs & 0xF) > 9) return kTCValInvalid;
  if (!(frames >= 0) || !(frames < fps.rate)) return kTCValInvalid;

  const int64_t mt = minutes >> 4, mu = minutes & 0xF, st = secs >> 4, su = secs & 0xF;
  if (fps.pulledDown || fps.dropFrame) {
    // Nominal frames since the start of the ten-minute block. For 01:01:00;02 that is 1802, less
    // the 2 labels skipped at minute 1, so 1800 frames or 60.06 s after the hour. Tens of minutes
    // need no correction, as no labels are skipped at those minutes.
    double count = (mu * 60 + st * 10 + su) * fps.rate + std::floor(frames);
    if (fps.dropFrame) count -= 2 * mu;
    return TCValFromSeconds(hours * 3600.0 + mt * 600.0 + count * fps.framePeriod);
  }
  // Frame 12 at 25 fps gives 122.88, stored as 122; TimecodeFieldsFromTCVal reads that back as 12.
  const uint32_t packed = static_cast<uint32_t>(hours << 24 | minutes << 16 | secs << 8) |
                          static_cast<uint32_t>(frames * 256 / fps.rate);
  return TCVal{SecondsFromTCValPacked(packed), packed};
}

void LogFrameCountAsTime(double frames) {
  const double rate = CurrentFpsSetting().rate;
  const double wholeSeconds = std::floor(frames / rate);
  // Keeps the cast to int below within range; larger or non-finite counts are logged as plain
  // frames.
  if (!std::isfinite(wholeSeconds) || std::fabs(wholeSeconds) > 2e9) {
    LogPrintf(" %f frames ", frames);
    return;
  }
  const int s = static_cast<int>(wholeSeconds);
  const double rest = frames - s * rate;
  const int hours = s / 3600;
  const int minutes = (s - hours * 3600) / 60;
  const int seconds = (s - hours * 3600) % 60;
  LogPrintf(" %d:%d:%d:%02.2f ", hours, minutes, seconds, static_cast<double>(static_cast<float>(rest)));
}

FpsSetting CurrentFpsSetting() {
  std::lock_guard lock(gFpsMutex);
  return gFps;
}

double CurrentTimecodeFramePeriod() {
  return CurrentFpsSetting().framePeriod;
}
double CurrentTimecodeFrameRate() {
  return CurrentFpsSetting().rate;
}

void ApplyFpsSetting(std::string_view name) {
  bool save = false;
  {
    std::lock_guard lock(gFpsMutex);
    if (gFps.rate == 0) {
      gFps = kRows[0];
      return;
    }
    for (const FpsSetting& row : kRows) {
      if (row.nameView() == name) {
        gFps = row;
        return;
      }
    }
    // Taken before the reset on the next line, which overwrites the only copy of the rate.
    const int r = static_cast<int>(gFps.rate);  // the rate always comes from a checked setting
    gFps = kRows[0];
    // An unknown name at 30 fps ends as row 0 and nothing is saved. At 60 a setting named "60 fps"
    // with a period of 1/60 s is made instead.
    if (kRows[0].rate == r) return;
    char custom[kFpsNameCapacity];
    std::snprintf(custom, sizeof custom, "%d fps", r);
    CopyName(gFps, custom);
    gFps.rate = gFps.actualRate = r;
    gFps.framePeriod = 1.0 / r;
    gFps.pulledDown = gFps.dropFrame = 0;
    save = true;
  }
  // Outside the lock: the controller reads the setting back while saving.
  if (save) {
    // gFpsMutex is not recursive, so a hook that called CurrentFpsSetting while it was held would
    // deadlock.
    if (SaveFpsSettingHook hook = gSaveHook.load()) hook();
  }
}

void ReadFpsSetting(double storedRate, std::string_view name) {
  const double rounded = std::round(storedRate);
  if (storedRate == 0) {  // nothing stored yet
    ResetFpsSetting();
    return;
  }
  // NaN fails the first test. The limits also keep the later cast to int and the division 1.0 / r
  // well defined.
  if (!(rounded >= 1) || rounded > 1000) {
    LogPrintf("Timecode: stored frame rate %g is not usable, keeping %s\n", storedRate, kRows[0].name);
    std::lock_guard lock(gFpsMutex);
    gFps = kRows[0];
    return;
  }
  {
    std::lock_guard lock(gFpsMutex);
    gFps.rate = rounded;
  }
  // Called after the block above has released the lock, because ApplyFpsSetting takes it again.
  ApplyFpsSetting(name);
}

void ResetFpsSetting() {
  std::lock_guard lock(gFpsMutex);
  gFps = kRows[0];
}

void SetSaveFpsSettingHook(SaveFpsSettingHook hook) {
  gSaveHook.store(hook);
}
