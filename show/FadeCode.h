#pragma once
// Fade codes: one DMX channel's worth of fade or transition time. Code 0 is
// no fade, 1-4 short fades, 5-53 one to ten seconds in fifths, 54-250 whole
// seconds up to five minutes, 251-254 310 s and 255 one hundredth.
#include <cstdint>

using FadeCode = uint8_t;

inline constexpr FadeCode kFadeCodeNone = 0;
inline constexpr FadeCode kFadeCodeLongest = 254;  // 310 s
inline constexpr FadeCode kFadeCodeSnap = 255;     // 0.01 s

// The time of a code in hundredths of a second.
float FadeCodeHundredths(FadeCode code);
// 0 for no time (or not a number), 255 below 0.05 s, else the first code
// whose time reaches the given one (less half a hundredth), 254 beyond.
FadeCode SecondsToFadeCode(float seconds);
// The code's time rounded down to a sixtieth of a second, the resolution of
// cue fades.
float FadeCodeToSeconds(FadeCode code);
// The code of a whole number of hundredths.
FadeCode HundredthsToFadeCode(uint16_t hundredths);
