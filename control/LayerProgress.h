#pragma once
// A remote (or the own) layer's status as one flat progress record, and the
// conversions between status time (1/256 s), frames, 16-bit DMX playhead
// values and timecode texts. The clip player reads its own layers through
// the service table registered at start-up (InstallLayerStatusServices).
#include <cstdint>
#include <string>

#include "app/PlayerLayerStatus.h"
#include "control/LayerStatus.h"

namespace zelo::control {

// State flags of a progress record beyond the entry's own flags byte.
inline constexpr int32_t kProgressLevelOn = 0x100;
inline constexpr int32_t kProgressLoading = 0x10;  // tex_error_code bit 0x10
inline constexpr int32_t kProgressError = 0x40;    // tex_error_code 1 or 2
inline constexpr int32_t kProgressInvalid = 0x80;  // set by the sender: never valid

// Fills the record from a layer's entry (or none) and detail, the server's
// running flag as given. Without an entry the allegiance is left as it was.
void DecodeLayerStatus(LayerProgressInfo* out, const LayerMediaStatus* entry, const LayerDetail& detail,
                       bool running);
// The frame rate a file rate (8.8) stands for: the usual broadcast rates by
// their 8.8 codes, else r / 256.
float FrameRateForFileRate(uint16_t rate88);

// Whole frames in a status time: 0 when fps <= 0; one unit is added before
// converting and a fraction above 0.99 counts as a whole frame. A negative
// time (a difference of two times) gives the negative of its magnitude's.
int32_t FramesFromStatusTime(int64_t time256, float fps);
// Frames as status time, truncated; 0 when fps <= 0.
uint32_t StatusTimeFromFrames(int64_t frames, float fps);
// The DMX playhead of a frame, 0 ... 65535; 0 without valid timing or fps < 1.
uint16_t PlayheadToDmx16(int64_t frame, const LayerProgressInfo& info);
// The frame of a DMX playhead value; 0 without valid timing, fps < 1 or a
// clip of one frame.
int32_t PlayheadFromDmx16(int32_t dmx, const LayerProgressInfo& info);

// "hh:mm:ss:ff" (fps 0 counts as 30), "-" in front when negative is set or
// the time is negative.
std::string FormatStatusTimecode(int64_t time256, bool negative, float fps);
// Frames as "%08d" while the frame display is on and the rate is known, else
// the timecode.
std::string FormatLayerTime(int64_t time256, const LayerProgressInfo& info, bool negative);
void SetFrameDisplay(bool on);
bool GetFrameDisplay();
// A signed DMX playhead over a clip of frameCount frames as timecode;
// "00:00:00:00" for no frames or fps <= 0.
std::string FormatPlayheadTimecode(int32_t dmx, int32_t frameCount, float fps);
std::string FormatLayerPlayheadTimecode(int32_t dmx, const LayerProgressInfo& info);

// Hands the decoders to the clip player.
void InstallLayerStatusServices();

}  // namespace zelo::control
