/*
 * Works out stream names, frame periods and frame rates for NDI, and holds the process-wide map of
 * senders. One mutex guards the runtime hook, another the map and its made flag; the runtime is
 * fetched before the sender lock is taken, so the two are not nested here. Audio copies the
 * instance pointers under the lock and sends after releasing it.
 */
#include "outputs/streams/NetworkVideoOutputs.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/LogPrintf.h"
#include "platform/NetworkAddresses.h"

namespace zelo {
namespace {

std::mutex gRuntimeMutex;
std::function<const NdiLib*()> gRuntime;

constexpr std::string_view kStreamNameCharacters =
    " 1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.";

// The output-rate setting's rates, 1 to 8.
constexpr double kOutputRates[8] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// One sender a stream name.
struct NdiSenderRef {
  void* instance = nullptr;
};
std::mutex gSendersMutex;
bool gSendersMade = false;
std::map<std::string, NdiSenderRef> gSenders;
std::atomic<bool> gAudioCountLogged{false};

}  // namespace

void SetNetworkVideoRuntimeHook(std::function<const NdiLib*()> runtime) {
  std::lock_guard l(gRuntimeMutex);
  gRuntime = std::move(runtime);
}

const NdiLib* NetworkVideoRuntime() {
  // The hook is copied under the lock and called outside it, so a hook that itself registers
  // another one does not deadlock.
  std::function<const NdiLib*()> runtime;
  {
    std::lock_guard l(gRuntimeMutex);
    runtime = gRuntime;
  }
  return runtime ? runtime() : nullptr;
}

bool NetworkVideoRuntimeAvailable() {
  return NetworkVideoRuntime() != nullptr;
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
  // A 120 Hz display without a rate setting is first halved to 60; a division of 2 then doubles
  // 16,666,666.7 ns, and the result is cut to 33,333,333. At 30 Hz or below the division is
  // ignored.
  if (rate > 30 && frameDivision > 1) period *= frameDivision;
  return static_cast<uint64_t>(period);
}

NdiFrameRate NdiFrameRateForPeriod(uint64_t periodNs) {
  if (periodNs == 0) return {30000, 1000};
  // 33,333,333 ns gives about 30000.0003, inside the 30 Hz band; 40,000,000 ns gives 25000, which
  // reaches the last line and goes out as 25000/1000.
  const double f = 1e12 / static_cast<double>(periodNs);
  if (f >= 59990 && f < 60010) return {60000, 1000};
  // 59.94 Hz is f = 59940: the band reaches down past it.
  if (f > 59910 && f < 59990) return {60000, 1001};
  if (f >= 29985 && f < 30015) return {30000, 1000};
  if (f > 29955 && f < 29985) return {30000, 1001};
  return {static_cast<int32_t>(f + 0.5), 1000};
}

void EnsureNdiSenderDictionary() {
  std::lock_guard l(gSendersMutex);
  gSendersMade = true;
}

bool NdiSenderDictionaryExists() {
  std::lock_guard l(gSendersMutex);
  return gSendersMade;
}

void* NdiSenderForName(const std::string& name) {
  const NdiLib* lib = NetworkVideoRuntime();
  std::lock_guard l(gSendersMutex);
  gSendersMade = true;
  auto it = gSenders.find(name);
  if (it != gSenders.end() && it->second.instance) return it->second.instance;
  void* instance = nullptr;
  if (lib && lib->send_create) {
    NdiSendCreate settings{name.c_str(), nullptr, true, true};
    instance = lib->send_create(&settings);
  }
  // A failed creation adds no entry, so the next call with this name tries again.
  if (!instance) {
    LogPrintf("### NDI send instance for %s could not be created!\n", name.c_str());
    return nullptr;
  }
  gSenders[name].instance = instance;
  return instance;
}

size_t NdiSenderCount() {
  std::lock_guard l(gSendersMutex);
  return gSenders.size();
}

void SendNdiAudioToSenders(const float* frames, uint32_t count, double sampleRate) {
  // The negated comparisons also turn away NaN, and the upper limit keeps the cast to int32_t in
  // range.
  if (!frames || count == 0 || !(sampleRate > 0) || !(sampleRate < 2147483648.0)) return;
  const NdiLib* lib = NetworkVideoRuntime();
  if (!lib) return;
  std::vector<void*> senders;
  size_t entries = 0;
  {
    std::lock_guard l(gSendersMutex);
    if (!gSendersMade) return;
    entries = gSenders.size();
    for (const auto& [name, ref] : gSenders)
      if (ref.instance) senders.push_back(ref.instance);
  }
  const uint32_t n = std::min(count, kNdiAudioBlockFrames);
  float planar[2 * kNdiAudioBlockFrames];
  // The right channel starts at index n, not at the full block size, to agree with the stride of 4
  // * n bytes: for 512 frames it begins 2048 bytes in.
  for (uint32_t i = 0; i < n; ++i) {
    planar[i] = frames[2 * i];
    planar[n + i] = frames[2 * i + 1];
  }
  NdiAudioFrame frame{};
  frame.sampleRate = static_cast<int32_t>(sampleRate);
  frame.channels = 2;
  frame.samples = static_cast<int32_t>(n);
  frame.timecode = kNdiTimecodeSynthesize;
  frame.fourCC = kNdiFourCCFLTp;
  frame.data = reinterpret_cast<uint8_t*>(planar);
  frame.channelStrideBytes = static_cast<int32_t>(4 * n);
  frame.metadata = nullptr;
  frame.timestamp = 0;
  // The exchange lets one caller through, so the line is logged once a process.
  if (!gAudioCountLogged.exchange(true)) LogPrintf("NDI audio: sending to %lu NDI sender(s)\n", static_cast<unsigned long>(entries));
  if (!lib->send_send_audio_v3) return;
  for (void* s : senders) lib->send_send_audio_v3(s, &frame);
}

}  // namespace zelo
