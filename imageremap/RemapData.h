#pragma once
// The image-remap data: one tree of dictionaries per server, kept in
// "MultiScreenData.plist" of the support folder. The top level holds
// "configurations" (each with its "screens", each screen with its
// "controls"), "universes" and three gains. Configurations, screens and
// controls are addressed by position.
//
// Values are mostly stored as text ("%i", "%f", "{%i, %i}", ...), and the
// readers here take a string or a number alike, so either kind is valid
// wherever a number is expected; a missing or wrong-kind value reads as 0
// (false, an empty size). Everything here is plain data: no drawing, no
// file access, callable from any thread on its own values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Value.h"

namespace zelo {

inline constexpr const char* kRemapFileName = "MultiScreenData.plist";

// ---- Reading the textual forms ----

// The integer value of a string ("12abc" gives 12, leading blanks and a
// sign allowed, out-of-range values clamp) or of a number; 0 otherwise.
int32_t RemapInt(const Value& v);
// The real value of a string ("1.5e2", "7x" gives 7) or of a number; 0 for
// anything else and for values that are not finite.
double RemapReal(const Value& v);
// A string is true when its first character after blanks, a sign and
// leading zeros is one of "YyTt" or a digit 1-9; a number when it is not 0.
bool RemapBool(const Value& v);

// The numbers found in a text, in order, at most max of them: "{{1, 2},
// {3, 4}}" gives 1, 2, 3, 4; "720,480" gives 720, 480.
std::vector<double> RemapNumbersIn(std::string_view text, size_t max);

// A position key "c,s" as "%d,%d" reads it; -1, -1 when it does not read.
std::pair<int, int> RemapKeyNumbers(std::string_view key);

struct RemapSize {
  double width = 0, height = 0;
};
struct RemapPoint {
  double x = 0, y = 0;
};
struct RemapRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// Missing numbers read 0; a value that is no string gives all 0.
RemapSize RemapSizeOf(const Value& v);
RemapPoint RemapPointOf(const Value& v);
RemapRect RemapRectOf(const Value& v);

// A vertex string scanned as "{%f,%f,%f,%f,%f}" would be: the count of
// numbers matched (0 to 5), the matched ones in xyzuv. 5: x, y, z, u, v;
// 3: x, y, z with u = x, v = y; 2: x, y with z = 0, u = x, v = y. Any other
// count makes the vertex unusable (usable() false).
struct RemapVertexSpec {
  int count = 0;
  double x = 0, y = 0, z = 0, u = 0, v = 0;
  bool usable() const { return count == 2 || count == 3 || count == 5; }
};
RemapVertexSpec RemapVertexOf(const Value& v);

// ---- Writing them, as the editor stores values ----
std::string RemapIntText(int value);                                     // "%i"
std::string RemapRealText(double value);                                 // "%f"
std::string RemapSizeText(int width, int height);                        // "{%i, %i}"
std::string RemapRectText(int x, int y, int width, int height);          // "{{%i, %i}, {%i, %i}}"
std::string RemapPointText(double x, double y);                          // "{%g, %g}"
std::string RemapVertexText(double x, double y, double z, double u, double v);  // "{%f,%f,%f,%f,%f}"

// ---- The code tables ----

// How a control's channels become its raw value.
enum RemapFormat : int32_t {
  kRemapFormat32Signed = 0,    // "32_s": 4 channels, signed 32-bit
  kRemapFormat16Offset = 1,    // "16_o": 2 channels, unsigned 16-bit - 32768
  kRemapFormat8Unsigned = 2,   // "8_u": 1 channel
  kRemapFormat8Minus128 = 3,   // "8_128"
  kRemapFormat8Minus127 = 4,   // "8_127"
  kRemapFormat16Unsigned = 5,  // "16_u": 2 channels, 0 to 65535
};
inline constexpr int kRemapFormatCount = 6;
// The channels a format reads (0 for a code without a format).
int RemapFormatChannels(int32_t format);
// The raw value of a control whose universe has no data (0 for a code
// without a format).
int32_t RemapFormatNoDataValue(int32_t format);

// What a control's value drives (its "parameter").
enum RemapParameter : int32_t {
  kRemapTextureX = 0,
  kRemapTextureY = 1,
  kRemapPositionX = 2,
  kRemapPositionY = 3,
  kRemapDimmer = 4,
  kRemapOpacity = 5,
  kRemapRotate90 = 10,
  kRemapFlip = 11,
  kRemapEnable = 12,
  kRemapAbort = 14,
  kRemapTextureGain = 16,
  kRemapPositionGain = 17,
  kRemapTextureRotate = 18,
  kRemapRotateX = 19,
  kRemapRotateY = 20,
  kRemapRotateZ = 21,
  kRemapTextureScale = 22,
  kRemapRepeatCount = 24,
  kRemapRepeatX = 25,
  kRemapRepeatY = 26,
  kRemapRepeatTextureX = 27,
  kRemapRepeatTextureY = 28,
  kRemapRepeatXTextureX = 29,
  kRemapRepeatYTextureY = 30,
  kRemapRed = 31,
  kRemapGreen = 32,
  kRemapBlue = 33,
  kRemapRGBW = 34,
  kRemapRGB = 35,
  kRemapGlobalOpacity = 40,
  kRemapOriginX = 41,
  kRemapOriginY = 42,
  kRemapExpand = 43,
};
inline constexpr int kRemapParameterCount = 44;

// ---- The key and option lists the editor publishes (built once, shared) ----
// The screen keys the CSV export writes.
const std::vector<std::string>& ImageRemapScreenDictKeys();
// The column names of a screens CSV file, in header order.
const std::vector<std::string>& ImageRemapScreenImportKeys();
const std::vector<std::string>& ImageRemapControlDictKeys();
// The column names of a controls CSV file, in header order.
const std::vector<std::string>& ImageRemapControlImportKeys();
// Index = format code.
const std::vector<std::string>& ImageRemapFormatOptions();
// 44 names, index = parameter number, "" where no parameter is assigned.
const std::vector<std::string>& ImageRemapParameterOptions();

// ---- UIDs ----
// Gives every configuration, screen and control the "UID" of its position:
// "[c]", "[c.s]", "[c.s.k]" (zero-based). True when any UID changed.
bool AssignRemapUIDs(Value& data);

// ---- Defaults ----
// What the data source writes when the file gives no dictionary: the three
// gains 1.0, "universes" ["0"] and one configuration "No Name" of 720 x 480
// without screens.
Value DefaultRemapData();
// The editor's new data: the same gains and universes, no configurations.
Value NewRemapEditorData();

// ---- Shape ----
// The structure the drawing and the editor rely on: the top level a
// dictionary; "configurations", "screens" and "controls" arrays of
// dictionaries; "universes" and "vertices" arrays. False (and why) for the
// first place that breaks it.
bool CheckRemapData(const Value& data, std::string* why);
bool CheckRemapConfiguration(const Value& configuration, std::string* why);
bool CheckRemapScreen(const Value& screen, std::string* why);
// Whether key may take value in a dictionary of that level (a key without a
// shape of its own takes anything).
enum class RemapLevel { kTop, kConfiguration, kScreen, kControl };
bool CheckRemapEntry(RemapLevel level, std::string_view key, const Value& value, std::string* why);

}  // namespace zelo
