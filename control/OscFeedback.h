#pragma once
// OSC feedback of parameter values: per-control entries that keep the
// encoded message prefix, so a value change costs one float write.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelo {

inline constexpr size_t kOscPrefixBytes = 256;

struct OscFeedbackEntry {
  int32_t controlIdent = 0;
  uint64_t lastSendMs = 0;  // GetUptimeMilliseconds of the last send
  std::array<uint8_t, kOscPrefixBytes> valuePrefix{};
  uint8_t valuePrefixLength = 0;  // 0 = not set up
  std::array<uint8_t, kOscPrefixBytes> labelPrefix{};
  uint8_t labelPrefixLength = 0;
  std::array<uint8_t, kOscPrefixBytes> dmxPrefix{};
  uint8_t dmxPrefixLength = 0;  // 0 = not built yet
  std::string address;          // the OSC address the prefixes were built from
};

// One fixture's entries, indexed by control ident (0 ... highest ident + 1).
class OscFeedbackCache {
 public:
  explicit OscFeedbackCache(int highestControlIdent);
  // Nothing for an ident outside the cache.
  OscFeedbackEntry* entry(int ident);
  size_t size() const { return entries_.size(); }

 private:
  std::vector<OscFeedbackEntry> entries_;
};

// Where a fixture sits: server number, part (0 global master, -1 layer,
// n output master n) and layer index from 0.
struct OscChannelSpec {
  int server = 0;
  int part = -1;
  int layer = 0;
};

// The parameter's OSC name: digits, letters, "+" and "-", lower-cased.
std::string OscParameterName(const std::string& parameterName);
// "/zh/selected/<name>", "/zh/server%d/master/<name>",
// "/zh/server%d/layer%d/<name>" (layer from 1) or
// "/zh/server%d/outputmaster%d/<name>". Nothing for an unknown part
// (logged "ERROR: unrecognized OSC channelSpec").
std::optional<std::string> OscFeedbackAddress(const OscChannelSpec& spec, bool selected,
                                              const std::string& parameterName);

// Builds the value prefix (address, ",f"); false, logged at error level
// ("ERROR: OSC address too long %@"), when the prefix would not fit, which
// leaves the entry unset.
bool SetupOscPrefix(const std::string& address, OscFeedbackEntry& entry);
// Sets up the entry of ident in the cache: the value prefix, and the label
// prefix ("<address>/label", ",s") when the control carries text values.
// An ident outside the cache does nothing.
bool InitOscControlIdent(int ident, const std::string& address, bool hasTextValue, OscFeedbackCache& cache);

// The value message (prefix + 4 bytes) and the DMX message
// ("<address>/dmx", built on first use); either is empty when the entry is
// not set up.
struct OscFeedbackMessages {
  std::vector<uint8_t> value;
  std::vector<uint8_t> dmx;
};
OscFeedbackMessages BuildParamFeedback(OscFeedbackEntry& entry, float value, float dmxValue);

}  // namespace zelo
