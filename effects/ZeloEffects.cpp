#include "effects/ZeloEffects.h"

extern "C" {
__attribute__((visibility("default"))) const double ZeloEffectsVersionNumber = 1.0;
__attribute__((visibility("default"))) const char ZeloEffectsVersionString[] =
    "@(#)PROGRAM:ZeloEffects  PROJECT:ZeloV5-1\n";
}
