#include "control/LayerProgress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelo::control {

namespace {

constexpr double kStatusTimeUnits = 256.0;  // status times count 1/256 s
constexpr double kFrameEpsilon = 1e-6;      // keeps exact frame boundaries whole
constexpr int64_t kDmxPlayheadSteps = 65536;
constexpr int32_t kNoMedia = 0xFFFF;

uint16_t be16(const uint8_t (&f)[2]) {
  return static_cast<uint16_t>(f[0] << 8 | f[1]);
}

}  // namespace

void DecodeLayerStatus(LayerProgressInfo* out, const LayerDetail& d) {
  if (!out) return;
  *out = LayerProgressInfo{};
  out->media = int32_t(d.texlib) << 8 | d.texnum;
  out->length = GetStatusBE32(d.length);
  out->playHead = GetStatusBE32(d.posn);
  out->inPoint = GetStatusBE32(d.in_pt);
  out->outPoint = GetStatusBE32(d.out_pt);
  out->validProgTimes = out->media != 0 && out->media != kNoMedia;
  if (out->validProgTimes) {
    out->fileFPS = be16(d.file_fps);
    out->fileFPS_float = static_cast<float>(out->fileFPS / kStatusTimeUnits);
  }
}

int32_t FramesFromStatusTime(int64_t time256, float fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return 0;
  const double frames = static_cast<double>(time256) * fps / kStatusTimeUnits;
  const double whole = std::trunc(frames + (frames >= 0 ? kFrameEpsilon : -kFrameEpsilon));
  return static_cast<int32_t>(std::clamp(whole, -2147483648.0, 2147483647.0));
}

uint16_t PlayheadToDmx16(int64_t frame, const LayerProgressInfo& p) {
  if (!p.validProgTimes || !(p.fileFPS_float >= 1)) return 0;
  const int32_t frames = FramesFromStatusTime(p.length, p.fileFPS_float);
  if (frames <= 0 || frame <= 0) return 0;
  const int64_t v = frame * kDmxPlayheadSteps / frames;
  return static_cast<uint16_t>(std::min<int64_t>(v, kDmxPlayheadSteps - 1));
}

void InstallLayerStatusServices() {
  LayerStatusServices s;
  s.decodeLayerStatus = [](LayerProgressInfo* out, const uint8_t* detail) {
    LayerDetail d;
    std::memcpy(&d, detail, sizeof d);
    DecodeLayerStatus(out, d);
  };
  s.framesFromStatusTime = FramesFromStatusTime;
  s.playheadToDmx16 = PlayheadToDmx16;
  SetLayerStatusServices(s);
}

}  // namespace zelo::control
