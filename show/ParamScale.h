#pragma once
// Natural units for layer, master and effect parameters: which scale a
// parameter reads in (from its name and DMX default), the display text of a
// DMX value in that scale, and the DMX value of a typed number.
//
// Display texts follow the user's number locale (LC_NUMERIC).
#include <optional>
#include <string>
#include <string_view>

enum ParamScaleKind : int {
  kScaleNone = 0,
  kScalePercent = 1,      // proportional: the editor shows percent
  kScaleAxis = 2,         // "X Scale", "Y Scale", "Z Scale"
  kScaleUniform = 3,      // "Scale" (16-bit)
  kScaleOutput = 4,       // "Output Scale"
  kScalePlaySpeed = 5,    // "Play Speed" (8-bit)
  kScaleRotation = 6,     // 16-bit rotations, -360..360 degrees
  kScaleKeyRotation = 7,  // 8-bit "... Key Rotate", -180..180 degrees
  kScaleOrbit = 8,        // "Orbit ...", -300..300 degrees
  kScaleDolly = 9,        // "Dolly", centre detent at 4.57
  kScaleFieldOfView8 = 10,
  kScaleAspect = 11,
  kScaleFrames = 12,  // "In Frame", "Out Frame": the player shows frames
  kScaleFieldOfView16 = 13,
  kScaleDoubledVolume = 14,  // "Layer Volume" while "volume_doubled" is set
};

// The DMX defaults that tell the width of a parameter.
inline constexpr int kScaleDefault16Bit = 32767;
inline constexpr int kScaleDefault8Bit = 127;

// proportional: the parameter is of type 1 or 2 and does not snap.
int ParamScaleKindForName(std::string_view name, int defaultDmx, bool proportional);

// The display text of a DMX value; nothing for kinds without a display.
// hint (when given) receives the hint of kinds 5-8.
std::optional<std::string> FormatParamValueForScaleKind(int kind, bool withUnit, bool asWords,
                                                        std::string* hint, int dmx);

// The DMX value (not yet rounded) of a typed value, held to the kind's DMX
// range; a typed value that is not a number gives 0.
double ParamValueToDmxForScaleKind(int kind, double currentDmx, std::string_view name, double typed);

// Around a bump-button step the scale kinds 3 and 4 keep a small value from
// jumping to the bottom of their range.
void SetScaledValueBumpMode(bool on);
bool ScaledValueBumpMode();

// The linear scales of the family: 16-bit (0..65535) and 8-bit (0..255) DMX
// to a range and back.
double Dmx16ToRange(double v, double low, double high);
double RangeToDmx16(double x, double low, double high);
double Dmx8ToRange(double v, double low, double high);
double RangeToDmx8(double x, double low, double high);
// The 16-bit curve with a centre detent (32767 and 32768 give centre): square
// arms from low up to centre and from centre up to high.
double Dmx16ToDetentCurve(double v, double low, double centre, double high);
double DetentCurveToDmx16(double x, double low, double centre, double high);
