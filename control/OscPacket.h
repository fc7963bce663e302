#pragma once
// Reading OSC packets from the network and building the feedback messages.
// Packets come from anyone: every read is bounded by the datagram, and a
// parse error ends the packet (messages already handed on stay handed on).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

// Only the first ten arguments of a message are kept; the rest are read
// past so the packet stays in step.
inline constexpr size_t kOscMaxKeptValues = 10;
inline constexpr const char* kOscInvalidStringStatus = "invalid OSC string length";

struct OscMessage {
  std::string path;
  // Numbers for integer and float tags, text for string tags; absent when the
  // message has no type-tag string.
  std::optional<Array> values;
  bool hasFloatVal = false;
  std::optional<std::string> client;  // the sender's address, from the network only

  // The first value as a number; a missing value counts as 0.
  double firstValue() const;
};

struct OscParseOutcome {
  bool complete = false;  // the whole packet was read
  // Set for the errors the operator sees as status ("invalid OSC string
  // length", "Unspecified tag: x found in OSC packet").
  std::optional<std::string> status;
  // Messages read past maxMessages and not handed on.
  size_t dropped = 0;
};

// Parses one packet (a message, messages back to back, or a bundle) and
// calls process for the first maxMessages messages found, in order; the
// rest are read and counted as dropped.
OscParseOutcome ParseOscPacket(std::span<const uint8_t> packet, const std::optional<std::string>& client,
                               const std::function<void(const OscMessage&)>& process,
                               size_t maxMessages = SIZE_MAX);

// The path NUL-padded to a multiple of 4 (at least one NUL), then ",f" and
// the big-endian float, or "," alone without a number.
std::vector<uint8_t> OscMessageForPath(const std::string& path, std::optional<float> number);
// The same with ",s" and the padded text, or "," alone without a text.
std::vector<uint8_t> OscStringMessageForPath(const std::string& path, const std::optional<std::string>& text);

}  // namespace zelo
