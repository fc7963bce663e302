#pragma once
// The identification card of a capture-card output: a coloured card with the
// output's number, its device name and its mode, drawn into the screen's
// overlay so that an operator can tell which physical output is which.
#include <string>

#include "platform/imagefilter/Canvas.h"

namespace zelo {

inline constexpr const char* kIdentificationFont = "Helvetica Neue";
inline constexpr float kCardAlpha = 0.5f;
inline constexpr double kCardNumberScale = 0.8;  // of the card's smaller side
inline constexpr double kCardSmallTextRatio = 1.0 / 6;
inline constexpr double kCardTextMargin = 20;
inline constexpr double kCardShadowOffset = 20;
inline constexpr int kCardShadowBlurRadius = 10;

// The colour of card n (0 red, 1 green, 2 blue, 3 yellow, …; grey from 10).
ifx::Colour IdentificationCardColour(int n);

// Clears the canvas and draws card n: the number n + 1 centred, the device
// name (centred, near the top) and the mode line (centred, near the bottom),
// white with a blurred black shadow.
void DrawIdentificationCard(ifx::Canvas& canvas, int n, const std::string& deviceName,
                            const std::string& modeLine);

}  // namespace zelo
