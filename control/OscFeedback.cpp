/*
 * Turns a parameter change into OSC bytes by copying a stored prefix and appending four float
 * bytes. An address from OscFeedbackAddress goes to InitOscControlIdent, which encodes the value
 * prefix and, for controls with text values, the label prefix into a cache entry.
 * BuildParamFeedback reads that entry later, so the setup has to come first; a value prefix length
 * of 0 marks an entry without it. The DMX prefix is encoded by the first send.
 */
#include "control/OscFeedback.h"

#include <cctype>
#include <cstring>

#include "control/OscPacket.h"
#include "core/Clocks.h"
#include "core/TnLog.h"

namespace zelo {

namespace {

// OSC numbers travel big-endian, so the high byte goes first: 1.0f becomes 3F 80 00 00.
void appendFloat(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint8_t b[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
  out.insert(out.end(), b, b + 4);
}

// The prefix of a message without its argument, into a fixed slot; false
// when it does not fit in the slot (or in its one-byte length).
bool buildPrefix(const std::string& address, const char* tags, std::array<uint8_t, kOscPrefixBytes>& slot,
                 uint8_t& length) {
  std::vector<uint8_t> bytes =
      tags[1] == 's' ? OscStringMessageForPath(address, std::string()) : OscMessageForPath(address, 0.0f);
  // Both builders end in a four-byte argument here, the float or an empty text padded to four
  // NULs. Without it, /zh/server1/layer1/dim leaves 28 bytes: 24 of padded path and 4 of tags.
  bytes.resize(bytes.size() - 4);  // the placeholder argument
  if (bytes.size() > 255) {
    LogAtLevel(kLogError, "ERROR: OSC address too long %@", address);
    return false;
  }
  std::memcpy(slot.data(), bytes.data(), bytes.size());
  length = uint8_t(bytes.size());
  return true;
}

}  // namespace

std::string OscParameterName(const std::string& parameterName) {
  std::string out;
  // The unsigned type keeps bytes above 127 from reaching isalnum as negative numbers, which is
  // undefined. Slashes and spaces drop out, so the name stays one path segment: "Pan / Tilt" gives
  // "pantilt".
  for (const unsigned char c : parameterName) {
    if (std::isalnum(c) || c == '+' || c == '-') out += char(std::tolower(c));
  }
  return out;
}

std::optional<std::string> OscFeedbackAddress(const OscChannelSpec& spec, bool selected,
                                              const std::string& parameterName) {
  const std::string name = OscParameterName(parameterName);
  if (selected) return "/zh/selected/" + name;
  char text[64];
  if (spec.part == 0) {
    std::snprintf(text, sizeof text, "/zh/server%d/master/", spec.server);
  } else if (spec.part == -1) {
    std::snprintf(text, sizeof text, "/zh/server%d/layer%d/", spec.server, spec.layer + 1);
  } else if (spec.part > 0) {
    std::snprintf(text, sizeof text, "/zh/server%d/outputmaster%d/", spec.server, spec.part);
  } else {
    LogAtLevel(kLogError, "ERROR: unrecognized OSC channelSpec");
    return std::nullopt;
  }
  return std::string(text) + name;
}

bool SetupOscPrefix(const std::string& address, OscFeedbackEntry& entry) {
  if (!buildPrefix(address, ",f", entry.valuePrefix, entry.valuePrefixLength)) return false;
  entry.address = address;
  // Makes the next send encode the DMX prefix again, as an earlier one would carry the former
  // address.
  entry.dmxPrefixLength = 0;
  return true;
}

bool InitOscControlIdent(int ident, const std::string& address, bool hasTextValue, OscFeedbackCache& cache) {
  OscFeedbackEntry* e = cache.entry(ident);
  if (!e) return false;
  cache.stamp(ident)->controlIdent = ident;
  if (!SetupOscPrefix(address, *e)) return false;
  if (hasTextValue) buildPrefix(address + "/label", ",s", e->labelPrefix, e->labelPrefixLength);
  return true;
}

OscFeedbackMessages BuildParamFeedback(OscFeedbackEntry& entry, float value, float dmxValue) {
  OscFeedbackMessages out;
  if (entry.valuePrefixLength == 0) return out;
  entry.lastSendMs = GetUptimeMilliseconds();
  out.value.assign(entry.valuePrefix.begin(), entry.valuePrefix.begin() + entry.valuePrefixLength);
  appendFloat(out.value, value);
  // Runs until the prefix is stored once; if it can't be built, the value message still goes out
  // alone.
  if (entry.dmxPrefixLength == 0 &&
      !buildPrefix(entry.address + "/dmx", ",f", entry.dmxPrefix, entry.dmxPrefixLength)) {
    return out;
  }
  out.dmx.assign(entry.dmxPrefix.begin(), entry.dmxPrefix.begin() + entry.dmxPrefixLength);
  appendFloat(out.dmx, dmxValue);
  return out;
}

}  // namespace zelo
