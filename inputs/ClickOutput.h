#pragma once
// The audio devices of the click track: PortAudio's default output, and a
// null device without hardware that pulls 512-frame buffers at the pace of
// a 48 kHz device on a thread of its own (tests, machines without sound).
#include <memory>
#include <string>

#include "media/MrClicky.h"

namespace zelo::inputs {

inline constexpr const char* kNullClickDevice = "null";
inline constexpr double kClickSampleRate = 48000.0;
inline constexpr unsigned kClickBufferFrames = 512;

// Stereo float output on the system's default device. start() is false
// (logged) when there is none or it cannot start.
std::unique_ptr<media::ClickAudioOutput> MakePortAudioClickOutput();
std::unique_ptr<media::ClickAudioOutput> MakeNullClickOutput();

// At start-up: the click track plays on device ("Default", or "null" for the
// null device).
void RegisterClickAudioOutput(const std::string& device = "Default");

}  // namespace zelo::inputs
