#pragma once
// Network-video outputs: the sender's stream name and frame period, the
// frame rate a period is sent as, the runtime the program selected, and the
// process-wide senders that every network-video output sends through and
// the application's audio goes to.
//
// Senders live in one dictionary by stream name, made by the first video
// output ever created and kept for the process: an output set up again
// under the same name finds its sender, so receivers keep seeing one
// source. Entries are only added, on the thread that sets up the output
// screens; the audio thread walks a copy taken under the dictionary's
// mutex. Send instances are never destroyed.
//
// Without a runtime registered (a plain run) a network-video screen makes
// no sender and its window keeps the mix size.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/netvideo/NetVideoApi.h"

namespace zelo {

inline constexpr size_t kMaxNdiStreamNameLength = 25;
inline constexpr double kNdiFallbackRateHz = 30;
inline constexpr double kNdiMaxDisplayRateHz = 60;
inline constexpr uint32_t kNdiAudioBlockFrames = 2048;

// The runtime's function table (null when network video is unavailable),
// registered at start-up when a runtime is selected.
void SetNetworkVideoRuntimeHook(std::function<const NdiLib*()> runtime);
const NdiLib* NetworkVideoRuntime();
bool NetworkVideoRuntimeAvailable();

// "Zelo Player " and the computer's name.
std::string ZeloNdiSenderBaseName();
// The base name with every character outside letters, digits, " -_." left
// out, cut to 25 characters.
std::string NdiStreamName(const std::string& baseName);
// The sender's frame period in ns: the display's refresh (30 when it reports
// none, halved above 60 Hz), or one of the eight rates of the output-rate
// setting 1 to 8; multiplied by the render frame division above 30 Hz.
uint64_t NdiFramePeriodNs(double displayRefreshHz, int outputRatePref, int frameDivision);

// The rate a frame period goes out as: f = 10^12 / period (frames in
// 1000 s); 60000/1000, 60000/1001, 30000/1000 and 30000/1001 in bands round
// those rates, else round(f)/1000.
struct NdiFrameRate {
  int32_t numerator = 0, denominator = 1000;
};
NdiFrameRate NdiFrameRateForPeriod(uint64_t periodNs);

// ---- Senders ----
// Made by the first video output (any kind).
void EnsureNdiSenderDictionary();
bool NdiSenderDictionaryExists();
// The send instance of the name, made when missing; null (logged) when the
// runtime cannot make one.
void* NdiSenderForName(const std::string& name);
size_t NdiSenderCount();

// Sends a block of interleaved stereo float frames (at most 2048 of them
// are sent) to every sender, as planar 32-bit float. Ignored without a
// runtime, before any video output was made, for no frames or a rate not
// above 0.
void SendNdiAudioToSenders(const float* frames, uint32_t count, double sampleRate);

}  // namespace zelo
