#pragma once
// The white points of the amber and lime pixel types and the white tuning of
// the white-extracting RGBW types: "r,g,b" texts (0..255 each) turned into
// gains 255 / (255 - v) and fractions (255 - v) / 255.
//
// The three global setters run on the thread that applies a preference
// change (and once at start-up); the sampling reads the gains without a
// lock, so a change during a run may mix old and new components in it.
#include <string>

class TnLog;

namespace zelo {

// Gains 0..2, then fractions 3..5.
struct WhitePointArray {
  float v[6] = {0, 0, 0, 0, 0, 0};
  const float* gains() const { return v; }
  const float* fractions() const { return v + 3; }
};

const WhitePointArray& AmberWhitePoint();    // "pixmap_rgba_whiteVal"
const WhitePointArray& Rgbw2WhiteTuning();   // "pixmap_rgbw2_whiteVal"
const WhitePointArray& LimeWhitePoint();     // "pixmap_rgbl_whiteVal"

void SetAmberWhitePoint(const std::string* text);
void SetRgbw2WhiteTuning(const std::string* text);
void SetLimeWhitePoint(const std::string* text);

// The per-fixture parser: the fractions of the text, or 1, 1, 1 for a text
// that is not three parts. Nothing is logged.
void ParseWhiteTuningFractions(const std::string& text, float out[3]);

// The pixel mapper's own log object, tag "PixMap".
TnLog& PixelMapLog();

}  // namespace zelo
