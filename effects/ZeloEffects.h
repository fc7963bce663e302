#pragma once
// The ZeloEffects image-filter library: public interface.

extern "C" {
// Library version, 1.0.
extern const double ZeloEffectsVersionNumber;
// "@(#)PROGRAM:ZeloEffects  PROJECT:ZeloV5-1" and a newline.
extern const char ZeloEffectsVersionString[];
}
