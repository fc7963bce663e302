#pragma once
// Times of day as timecode, and the process-wide frame-rate setting that
// turns them into hours, minutes, seconds and frames.
//
// A TCVal carries the seconds since midnight and the same time packed for
// display and transport: hours in bits 31-24 (a plain number), BCD minutes in
// 23-16, BCD seconds in 15-8 and 1/256 s in 7-0. Packing rounds to 1/256 s
// while the seconds field keeps the input, so the two need not agree to the
// last 1/256 s.
//
// The functions are pure except for reading the current frame-rate setting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Value.h"

struct TCVal {
  double seconds = 0;
  uint32_t packed = 0;
  bool operator==(const TCVal&) const = default;
};

inline constexpr uint32_t kTCValInvalidPacked = 0x7FFFFFFF;
inline constexpr double kTCValInvalidSeconds = 5e9;
inline constexpr TCVal kTCValInvalid{kTCValInvalidSeconds, kTCValInvalidPacked};
// 23:59:59 and 255/256 s: the last packed time of a day.
inline constexpr uint32_t kTCValLastOfDayPacked = 0x175959FF;
inline constexpr double kSecondsPerDay = 86400;

// Shown as invalid: 0x7FFFFFFF or any value with bit 31 set.
inline bool TCValPackedIsInvalid(uint32_t packed) {
  return packed > 0x7FFFFFFE;
}

// Packs seconds. Exactly 5e9 or 2147483647.0, NaN, a negative time or 256
// hours and more give the invalid value.
TCVal TCValFromSeconds(double seconds);
// The same packing without the 5e9 test (hours are not reduced modulo 24);
// times that cannot be packed at all give kTCValInvalidPacked.
uint32_t TCValFromSecondsUnchecked(double seconds);
TCVal TCValFromPacked(uint32_t packed);
double SecondsFromTCValPacked(uint32_t packed);
// The number under key through TCValFromSeconds; a missing or non-numeric
// value (or a value that is not a dictionary) gives the invalid value.
TCVal TCValFromDictionary(const zelo::Value& dictionary, std::string_view key);
TCVal TCValMaxOfDay();
// The time moved to a whole frame of the current setting, then packed.
TCVal TCValSnapToFrame(double seconds);
// Add in place and repack; nothing changes for a time that is not a valid
// time of day or a delta above 86399 s. The clamped adder keeps the result
// in 0 ... 86399 s; the wrapped adder wraps past midnight (86400 s becomes 0)
// and turns a negative result into 0.
void TCValAddSecondsClamped(TCVal& tc, double delta);
void TCValAddSecondsWrapped(TCVal& tc, double delta);

// "HH:MM:SS:FF" at the current setting (";" before the frames for drop-frame
// numbering), "--:--:--:--" for an invalid value.
std::string TimecodeStringFromTCVal(uint32_t packed);
// The text above and "/<actual rate>", e.g. "01:02:03;07/29.970030".
std::string TimecodeStringWithRate(uint32_t packed);
// Eight lower-case hexadecimal digits; nullopt for an invalid value.
std::optional<std::string> HexStringFromTCVal(uint32_t packed);
TCVal TCValFromHexString(std::string_view text);
// What an operator types: "h:mm:ss:ff" (";" allowed, fractional frames
// allowed) or up to eight digits aligned to the right ("1020304" is
// 01:02:03:04, "5" is 05:00:00:00).
TCVal TCValFromUserString(std::string_view text);
// Diagnostic: " h:m:s:ff.ff " of a frame count at the current rate.
void LogFrameCountAsTime(double frames);

// The working record of the text functions.
struct TimecodeFields {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  int32_t minuteTens = 0;
  int32_t minuteUnits = 0;
  double framesInBlock = 0;  // frames within the ten-minute block (29.97 path)
};

inline constexpr size_t kFpsNameCapacity = 48;

struct FpsSetting {
  double rate = 30;               // nominal frames per second for frame arithmetic
  double actualRate = 30;         // frames per second of real time
  double framePeriod = 1.0 / 30;  // seconds per frame
  uint8_t pulledDown = 0;         // frames run at 30000/1001 per second
  uint8_t dropFrame = 0;          // drop-frame numbering and the ";" separator
  char name[kFpsNameCapacity] = "30 fps non-drop";
  std::string_view nameView() const { return name; }
};

inline constexpr int kBuiltInFpsSettingCount = 6;
const FpsSetting& BuiltInFpsSetting(int row);

TimecodeFields TimecodeFieldsFromTCVal(uint32_t packed, const FpsSetting& setting);

// A consistent copy of the current setting (callable from any thread).
FpsSetting CurrentFpsSetting();
double CurrentTimecodeFramePeriod();
double CurrentTimecodeFrameRate();
// Selects the setting by name: the built-in row of that name, or when none
// matches and the current rate is not row 0's, a "%d fps" setting of that
// rate, which is then saved through the save hook.
void ApplyFpsSetting(std::string_view name);
// What start-up does with the stored preferences: the rate ("FPS_Setting",
// rounded to the nearest integer) goes into the setting, then the name
// ("FPS_Type") is applied. A rate that rounds below 1, above 1000 or is NaN
// keeps row 0 (logged).
void ReadFpsSetting(double storedRate, std::string_view name);
// Row 0, as at program start (for start-up and tests).
void ResetFpsSetting();

// Called by ApplyFpsSetting when a custom rate was made: the application
// controller saves the name and rate. Null (the start) saves nothing.
using SaveFpsSettingHook = void (*)();
void SetSaveFpsSettingHook(SaveFpsSettingHook hook);
