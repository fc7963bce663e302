#pragma once
// Decoding a layer's status detail into the progress record the clip
// player reads, and the conversions between status times, frames and 16-bit
// DMX playhead values. Registered with the clip player at start-up.
#include <cstdint>

#include "app/PlayerLayerStatus.h"
#include "control/LayerStatus.h"

namespace zelo::control {

// Fills a progress from one layer detail: media number, clip length, in and
// out points and playhead (host order, 1/256 s), the file frame rate (8.8)
// and the frame rate. Valid when the layer shows a clip (media neither 0 nor
// 65535); without one the rates read 0.
void DecodeLayerStatus(LayerProgressInfo* out, const LayerDetail& detail);
// Whole frames in a time of 1/256 s, toward zero; 0 when fps <= 0.
int32_t FramesFromStatusTime(int64_t time256, float fps);
// The DMX playhead of a frame: 65536 steps over the clip's frames, at most
// 65535; 0 when there is no clip or fps < 1.
uint16_t PlayheadToDmx16(int64_t frame, const LayerProgressInfo& progress);

// Hands the three to the clip player.
void InstallLayerStatusServices();

}  // namespace zelo::control
