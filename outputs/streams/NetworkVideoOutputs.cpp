#include "outputs/streams/NetworkVideoOutputs.h"

#include <mutex>
#include <string_view>

#include "platform/NetworkAddresses.h"

namespace zelo {
namespace {

std::mutex gRuntimeMutex;
std::function<bool()> gRuntime;

constexpr std::string_view kStreamNameCharacters =
    " 1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.";

// The output-rate setting's rates, 1 to 8.
constexpr double kOutputRates[8] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

}  // namespace

void SetNetworkVideoRuntimeHook(std::function<bool()> available) {
  std::lock_guard l(gRuntimeMutex);
  gRuntime = std::move(available);
}

bool NetworkVideoRuntimeAvailable() {
  std::lock_guard l(gRuntimeMutex);
  return gRuntime && gRuntime();
}

std::string ZeloNdiSenderBaseName() {
  return "Zelo Player " + ReadHostName();
}

std::string NdiStreamName(const std::string& baseName) {
  std::string out;
  for (char c : baseName)
    if (kStreamNameCharacters.find(c) != std::string_view::npos) out.push_back(c);
  if (out.size() > kMaxNdiStreamNameLength) out.resize(kMaxNdiStreamNameLength);
  return out;
}

uint64_t NdiFramePeriodNs(double displayRefreshHz, int outputRatePref, int frameDivision) {
  double rate = displayRefreshHz > 0 ? displayRefreshHz : kNdiFallbackRateHz;
  if (rate > kNdiMaxDisplayRateHz) rate /= 2;
  if (outputRatePref >= 1 && outputRatePref <= 8) rate = kOutputRates[outputRatePref - 1];
  double period = 1e9 / rate;
  if (rate > 30 && frameDivision > 1) period *= frameDivision;
  return static_cast<uint64_t>(period);
}

}  // namespace zelo
