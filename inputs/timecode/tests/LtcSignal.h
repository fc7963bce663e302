/*
 * Runs the libltc encoder one timecode frame at a time from a start label and adds its output to
 * the caller's buffer, so several calls can build one signal with a jump between labels.
 */
#pragma once
// Linear-timecode test signals made with libltc's encoder, as float samples.
#include <ltc.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ltctest {

struct SignalParams {
  double fps = 25;
  LTC_TV_STANDARD standard = LTC_TV_625_50;
  int hours = 0, minutes = 0, seconds = 0, frame = 0;
  double durationSeconds = 2;
  double sampleRate = 48000;
  float dcOffset = 0;
};

// Appends whole frames starting at the given label until the duration is
// reached.
inline void AppendLtcSignal(const SignalParams& params, std::vector<float>& out) {
  LTCEncoder* e = ltc_encoder_create(params.sampleRate, params.fps, params.standard, 0);
  SMPTETimecode st;
  std::memset(&st, 0, sizeof st);
  std::strcpy(st.timezone, "+0000");
  st.years = 26;
  st.months = 1;
  st.days = 1;
  st.hours = static_cast<unsigned char>(params.hours);
  st.mins = static_cast<unsigned char>(params.minutes);
  st.secs = static_cast<unsigned char>(params.seconds);
  st.frame = static_cast<unsigned char>(params.frame);
  ltc_encoder_set_timecode(e, &st);
  // Counts from what the buffer already holds. At the defaults 2 s is 96000 samples, or 50 frames
  // of 1920; a length that is no multiple of a frame runs over by less than one.
  const size_t wanted = out.size() + static_cast<size_t>(params.durationSeconds * params.sampleRate);
  while (out.size() < wanted) {
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
    // libltc's samples are unsigned bytes centred on 128, so 128 becomes 0 and 0 becomes -1 before
    // the offset.
    for (int i = 0; i < n; ++i)
      out.push_back((static_cast<float>(buf[i]) - 128.0f) / 128.0f + params.dcOffset);
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
}

inline std::vector<float> MakeLtcSignal(const SignalParams& params) {
  std::vector<float> out;
  AppendLtcSignal(params, out);
  return out;
}

}  // namespace ltctest
