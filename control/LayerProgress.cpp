/*
 * Decodes a layer's status records into playback information and converts positions between
 * 1/256-second units, frames, 16-bit DMX values and timecode text. DecodeLayerStatus has to run
 * first, because the DMX and layer formatting functions rely on the length, file rate and validity
 * it stores. FramesFromStatusTime is the shared step from time to frames. The only state kept here
 * is an atomic switch between frame numbers and timecode. InstallLayerStatusServices hands three
 * of the functions to the rest of the program as callbacks.
 */
#include "control/LayerProgress.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelo::control {

namespace {

constexpr int64_t kUnitsPerSecond = 256;
constexpr float kWholeFrameFraction = 0.99f;
constexpr double kDmxSteps = 65536.0;
constexpr int32_t kDmxMax = 65535;
constexpr float kDefaultTimecodeFps = 30;
constexpr int64_t kTimecodeRounding = 4;  // 4/256 s
constexpr const char* kZeroTimecode = "00:00:00:00";

std::atomic<bool> gFrameDisplay{false};

// Keeps at most 63 characters, so the result is terminated even when the source fills its whole
// array. The clearing also removes leftovers of a longer earlier name.
void CopyName(char (&to)[64], const char (&from)[64]) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from, strnlen(from, sizeof to - 1));
}

// The sign is passed separately because 0 seconds cannot carry one. Hours do not wrap at 24; 3661
// seconds and 5 frames give 01:01:01:05.
std::string Timecode(bool negative, int64_t seconds, int64_t frames) {
  const int64_t s = std::llabs(seconds);
  char text[64];
  std::snprintf(text, sizeof text, negative ? "-%02d:%02d:%02d:%02d" : "%02d:%02d:%02d:%02d",
                static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60),
                static_cast<int>(frames));
  return text;
}

}  // namespace

// The raw rate is in 1/256 frames per second. The listed cases replace quotients that miss the
// nominal rate, such as 0x1DF8, which is 29.96875 and becomes 29.97; an unlisted 0x1900 simply
// gives 25.
float FrameRateForFileRate(uint16_t r) {
  switch (r) {
    case 0x0F00: return 15.0f;
    case 0x17F9: return 23.976f;
    case 0x180C: return 24.0f;
    case 0x1DF8: return 29.97f;
    case 0x1E00: return 30.0f;
    case 0x3BF0: return 59.94f;
    case 0x3C00: return 60.0f;
    default: return static_cast<float>(r) / 256.0f;
  }
}

// Fills out in steps that build on each other: the flags must be complete before validity is
// judged, and the rate known before frames are counted. Without an entry, allegiance keeps the
// value the caller had in it.
void DecodeLayerStatus(LayerProgressInfo* out, const LayerMediaStatus* entry, const LayerDetail& d, bool running) {
  if (!out) return;
  LayerProgressInfo& p = *out;
  // 1. The entry's view of the layer, else the detail's.
  if (entry) {
    p.flags = entry->flags | (entry->level != 0 ? kProgressLevelOn : 0);
    p.allegiance = entry->allegiance;
    // The folder goes above the low byte, so folder 2 with file 5 becomes 517.
    p.media = int32_t(entry->media_folder) << 8 | entry->media_file;
    p.object = int32_t(entry->object_folder) << 8 | entry->object_file;
    p.opacity = static_cast<float>(entry->level) / 255.0f;
  } else {
    p.flags = d.level != 0 ? kProgressLevelOn : 0;
    p.media = int32_t(d.texlib) << 8 | d.texnum;
    p.object = int32_t(d.objlib) << 8 | d.objnum;
    p.opacity = static_cast<float>(d.level) / 255.0f;
  }
  // 2. What the detail says of the clip.
  std::memcpy(p.codec, d.codec, sizeof p.codec);
  CopyName(p.texname, d.texname);
  CopyName(p.objname, d.objname);
  p.fileFPS = GetStatusBE16(d.file_fps);
  p.currFPS = GetStatusBE16(d.play_fps);
  p.trustFileFPS = 1;
  p.length = GetStatusBE32(d.length);
  p.inPoint = GetStatusBE32(d.in_pt);
  p.outPoint = GetStatusBE32(d.out_pt);
  p.playHead = GetStatusBE32(d.posn);
  // 3. Error states.
  if (d.tex_error_code & 0x10) p.flags |= kProgressLoading;
  if (d.tex_error_code == 1 || d.tex_error_code == 2) p.flags |= kProgressError;
  p.fileFPS_float = 0;
  // Zeroed first so that a clip without valid timing does not keep frame numbers from an earlier
  // decode.
  p.fileFrameCount = p.fileInFrame = p.fileOutFrame = p.filePlayHead = 0;
  // 4. Timing.
  const bool valid = (p.flags & (kProgressError | kProgressInvalid)) == 0 && (p.fileFPS != 0 || p.currFPS != 0) &&
                     d.level != 0;
  // Valid timing needs no error or invalid flag, at least one nonzero rate and a nonzero level in
  // the detail, even when the entry supplied the opacity. With only the play rate known it is
  // still valid, but the file rate and frame fields stay 0.
  p.validProgTimes = valid ? 1 : 0;
  p.isRunning = running ? 1 : 0;
  if (valid && p.fileFPS != 0) {
    p.fileFPS_float = FrameRateForFileRate(p.fileFPS);
    const float fps = p.fileFPS_float;
    p.fileFrameCount = static_cast<uint32_t>(FramesFromStatusTime(p.length, fps));
    p.fileInFrame = static_cast<uint32_t>(FramesFromStatusTime(p.inPoint, fps));
    p.fileOutFrame = static_cast<uint32_t>(FramesFromStatusTime(p.outPoint, fps));
    p.filePlayHead = static_cast<uint32_t>(FramesFromStatusTime(p.playHead, fps));
  }
  // 5. The picture size.
  p.width = GetStatusBE16(d.width);
  p.height = GetStatusBE16(d.height);
}

// Adding one unit makes up for the truncation in StatusTimeFromFrames. Frame 1 at 30 fps is stored
// as 8 units; 9 * 30 / 256 is 1.05 and gives frame 1 again, whereas 8 units would give 0.94 and
// frame 0. Negative times mirror positive ones, and a zero, negative or non-finite rate gives 0.
int32_t FramesFromStatusTime(int64_t t, float fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return 0;
  if (t < 0) return -FramesFromStatusTime(-t, fps);
  const int64_t u = t + 1;  // 64 bits: the largest status time does not wrap
  const float part = static_cast<float>(static_cast<double>(u % kUnitsPerSecond) * fps / kUnitsPerSecond);
  const double x = static_cast<double>(u / kUnitsPerSecond) * fps + part;
  const double whole = std::floor(x);
  const float fraction = static_cast<float>(x - whole);
  // A fraction above 0.99 counts as the next frame, so float rounding just below a whole number
  // does not lose one.
  const double frames = whole + (fraction > kWholeFrameFraction ? 1 : 0);
  return frames >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(frames);
}

// Truncates, so 1 frame at 30 fps gives 8 and 30 frames give 256. Results beyond 32 bits stop at
// the maximum instead of wrapping.
uint32_t StatusTimeFromFrames(int64_t frames, float fps) {
  if (!(fps > 0) || !std::isfinite(fps) || frames <= 0) return 0;
  const double t = std::trunc(static_cast<double>(frames) * kUnitsPerSecond / fps);
  return t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

// Maps a frame to its share of 65536 steps. Clips of one frame or less give 0, as does a file rate
// below 1.
uint16_t PlayheadToDmx16(int64_t frame, const LayerProgressInfo& info) {
  const float fps = info.fileFPS_float;
  if (!info.validProgTimes || !(fps >= 1)) return 0;
  const int32_t n = FramesFromStatusTime(info.length, fps);
  const double scale = n > 1 ? fps * kDmxSteps / n : 0;
  const int64_t f = frame < 0 ? 0 : (frame > n ? n : frame);
  double v = static_cast<double>(f) * scale / fps;
  // The extra step lets PlayheadFromDmx16 truncate back to the same frame. Frame 33 of 100 is
  // 21626.88 and is sent as 21627, which returns 33; 21626 would return 32.
  if (v > 0.5) v += 1;
  const double whole = std::trunc(v);
  // The last position, frame n, comes to 65537 here and must be capped, or the 16-bit cast could
  // not hold it.
  return static_cast<uint16_t>(whole > kDmxMax ? kDmxMax : whole);
}

int32_t PlayheadFromDmx16(int32_t dmx, const LayerProgressInfo& info) {
  const float fps = info.fileFPS_float;
  if (!info.validProgTimes || !(fps >= 1)) return 0;
  const int32_t n = FramesFromStatusTime(info.length, fps);
  if (n <= 1) return 0;
  // Above 65536 frames a step spans more than one frame, so the scale is chosen to put 65535 at
  // the last frame, n - 1.
  const double scale = n <= 65536 ? kDmxSteps * fps / n : 65535.0 * fps / (n - 1);
  return static_cast<int32_t>(std::trunc(dmx / scale * fps));
}

// The four added units lift truncated times over the frame boundary: 8 units at 30 fps become 12,
// or 1.4 frames, and show as frame 1. A rate of 0 is shown at 30 fps.
std::string FormatStatusTimecode(int64_t t, bool negative, float fps) {
  if (fps == 0) fps = kDefaultTimecodeFps;
  const int64_t u = t + kTimecodeRounding;
  const int64_t seconds = u >> 8;  // arithmetic shift: whole seconds toward minus infinity
  const int64_t rest = u & 0xFF;
  const auto frames = static_cast<int64_t>(std::trunc(static_cast<double>(rest) * fps / kUnitsPerSecond));
  return Timecode(negative || seconds < 0, seconds, frames);
}

// Frame numbers need a file rate, so without one the timecode is used even in frame display. The
// negative flag affects only the timecode.
std::string FormatLayerTime(int64_t t, const LayerProgressInfo& info, bool negative) {
  if (gFrameDisplay.load() && info.fileFPS_float != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%08d", FramesFromStatusTime(t, info.fileFPS_float));
    return text;
  }
  return FormatStatusTimecode(t, negative, info.fileFPS_float);
}

void SetFrameDisplay(bool on) {
  gFrameDisplay.store(on);
}

bool GetFrameDisplay() {
  return gFrameDisplay.load();
}

std::string FormatPlayheadTimecode(int32_t dmx, int32_t frameCount, float fps) {
  // A direct call may bring no rate: nothing to divide by.
  if (frameCount < 1 || !(fps > 0) || !std::isfinite(fps)) return kZeroTimecode;
  const double a = std::abs(static_cast<double>(dmx));
  // The rate cancels out, leaving dmx * frameCount / 65535 rounded to the nearest frame. Value
  // 32768 of 100 frames at 25 fps is frame 50, shown as 00:00:02:00.
  const double frame = std::trunc(a * fps / (fps * 65535.0 / frameCount) + 0.5);
  const double seconds = std::trunc(frame / fps);
  const auto ff = static_cast<int64_t>(std::trunc(frame - seconds * fps));
  return Timecode(dmx < 0, static_cast<int64_t>(seconds), ff);
}

std::string FormatLayerPlayheadTimecode(int32_t dmx, const LayerProgressInfo& info) {
  const int32_t n = FramesFromStatusTime(info.length, info.fileFPS_float);
  // A missing rate or an empty clip yields no frames and so the zero timecode.
  if (n < 1) return kZeroTimecode;
  return FormatPlayheadTimecode(dmx, n, info.fileFPS_float);
}

void InstallLayerStatusServices() {
  LayerStatusServices s;
  // The callback receives raw bytes, which are copied into local structs because the pointers need
  // not be aligned for them. The detail must point to a full LayerDetail; only the entry may be
  // null.
  s.decodeLayerStatus = [](LayerProgressInfo* out, const uint8_t* entry, const uint8_t* detail, bool running) {
    LayerDetail d;
    std::memcpy(&d, detail, sizeof d);
    if (!entry) {
      DecodeLayerStatus(out, nullptr, d, running);
      return;
    }
    LayerMediaStatus e;
    std::memcpy(&e, entry, sizeof e);
    DecodeLayerStatus(out, &e, d, running);
  };
  s.framesFromStatusTime = FramesFromStatusTime;
  s.playheadToDmx16 = PlayheadToDmx16;
  SetLayerStatusServices(s);
}

}  // namespace zelo::control
