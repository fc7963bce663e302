#pragma once
// OSC feedback of parameter values: the addresses of a fixture's controls
// and the encoded prefixes kept in its feedback cache entries
// (show/OscFeedbackCache.h), so a value change costs one float write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "show/OscFeedbackCache.h"

namespace zelo {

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
