#pragma once
// Colour spaces by name: our own constant RGB-to-XYZ matrices and transfer
// curves, cached by lower-cased name for the life of the process.
#include <string>

struct ZeloColorSpace {
  std::string systemName;  // one of the nine names below
  float rgbToXyz[9];       // row by row, linear RGB to CIE XYZ
  float gamma;             // 1 for linear spaces; -1: the sRGB curve
};

// The system colour spaces we know, by the names ZeloColorSpaceNamed passes
// on: "GenericRGBLinear", "GenericRGB", "sRGB", "AdobeRGB1998", "ITUR_709",
// "ITUR_2020", "DisplayP3", "ACEScgLinear", "ROMMRGB". Null for others.
const ZeloColorSpace* ZeloSystemColorSpace(const std::string& systemName);

// The cached colour space of a name (null means "srgb"); an unknown name
// resolves to sRGB. Thread-safe; the result lives for the whole process.
const ZeloColorSpace* ZeloColorSpaceNamed(const char* name);
const ZeloColorSpace* ZeloGlobalColorSpace();
