#pragma once
// What the clip player reads back about its three layers: the raw layer
// detail the render side writes every frame (192 bytes, big-endian, the
// server's status layout), the layer's 24-byte media info, and the decoded
// progress record. The decoding belongs to the control layer, which
// registers it at start-up (app/ may not include control/); until then every
// progress reads as "no clip".
#include <cstddef>
#include <cstdint>

#include "show/LayerProgress.h"

namespace zelo {

inline constexpr size_t kLayerDetailBytes = 192;
inline constexpr size_t kLayerMediaInfoBytes = 24;
// Byte of the media info holding the layer's playback flags.
inline constexpr size_t kMediaInfoFlagsByte = 6;
inline constexpr uint32_t kPlaybackFlagLoading = 0x10;  // a file is still being loaded

// Offsets the player reads directly from a layer detail.
namespace layer_detail {
inline constexpr size_t kLibrary = 1;
inline constexpr size_t kFile = 2;
inline constexpr size_t kCodec = 18;       // four characters
inline constexpr size_t kClipLength = 24;  // big-endian u32, 1/256 s
inline constexpr size_t kPlayhead = 28;
inline constexpr size_t kInPoint = 32;
inline constexpr size_t kOutPoint = 36;
inline constexpr size_t kFileFps = 44;  // big-endian u16, 8.8 fixed point
}  // namespace layer_detail

// A layer's progress, decoded from its detail: the fixture cells' 199-byte
// progress record (times are 1/256 s in host order; fileFPS is 8.8 fixed
// point, fileFPS_float the frame rate; validProgTimes says a clip shows).
using LayerProgressInfo = LayerProgress;

// The decoders, registered by the control layer.
struct LayerStatusServices {
  // Fills a progress from a layer's 24-byte entry (or none) and its 192-byte
  // detail, with the server's running flag.
  void (*decodeLayerStatus)(LayerProgressInfo* out, const uint8_t* entry, const uint8_t* detail,
                            bool running) = nullptr;
  // Whole frames in a time of 1/256 s (0 when fps <= 0).
  int32_t (*framesFromStatusTime)(int64_t time256, float fps) = nullptr;
  // The 16-bit DMX playhead value of a frame, 0 without a clip or fps < 1.
  uint16_t (*playheadToDmx16)(int64_t frame, const LayerProgressInfo& progress) = nullptr;
};

void SetLayerStatusServices(const LayerStatusServices& services);
const LayerStatusServices& GetLayerStatusServices();

// Through the registered services; without them: no clip, 0 frames, 0. The
// clip player decodes its own layers: no entry, running.
void DecodePlayerLayerStatus(LayerProgressInfo* out, const uint8_t* detail);
int32_t PlayerFramesFromStatusTime(int64_t time256, float fps);
uint16_t PlayerPlayheadToDmx16(int64_t frame, const LayerProgressInfo& progress);

}  // namespace zelo
