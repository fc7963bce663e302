#pragma once
// Network-video outputs as the output screens see them: the sender's stream
// name and frame period, and whether a network-video runtime is present.
//
// This machine has no network-video runtime: unless one is registered, a
// network-video screen makes no sender and its window keeps the mix size.
#include <cstdint>
#include <functional>
#include <string>

namespace zelo {

inline constexpr size_t kMaxNdiStreamNameLength = 25;
inline constexpr double kNdiFallbackRateHz = 30;
inline constexpr double kNdiMaxDisplayRateHz = 60;

// Whether the runtime loads (false without a registered one).
void SetNetworkVideoRuntimeHook(std::function<bool()> available);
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

}  // namespace zelo
