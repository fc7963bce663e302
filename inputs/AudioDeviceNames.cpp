/*
 * Builds the display texts of audio devices from their name, UID and manufacturer.
 * DecorateAudioDeviceName splits the UID at its colons; the first part, the number of parts and
 * the manufacturer decide which suffix is appended, and a USB location goes through
 * ReadHexLocation and DescribeUSBLocation on the way. The functions share no state, and a UID of
 * an unrecognized shape leaves the name as it was.
 */
#include "inputs/AudioDeviceNames.h"

#include <cstdio>
#include <cstdlib>

namespace zelo {

namespace {

// Empty parts are kept, so there is one part more than there are colons: "a::b" gives "a", "" and
// "b", and an empty text gives one empty part. Positions can be indexed once the count is checked.
std::vector<std::string> SplitAtColons(const std::string& uid) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = uid.find(':', begin);
    parts.push_back(uid.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string LettersAndDigits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (IsAsciiAlnum(c)) out.push_back(c);
  return out;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A location of hexadecimal digits only that fits 32 bits.
std::optional<uint32_t> ReadHexLocation(const std::string& text) {
  // Eight hex digits fill 32 bits exactly, so the shift below cannot push a digit out.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return std::nullopt;
    const uint32_t d = c <= '9'   ? uint32_t(c - '0')
                       : c <= 'F' ? uint32_t(c - 'A' + 10)
                                  : uint32_t(c - 'a' + 10);
    v = v << 4 | d;
  }
  return v;
}

}  // namespace

std::string DescribeUSBLocation(uint32_t location) {
  const unsigned bus = (location >> 24) & 0x0F;
  std::string ports;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned port = (location >> shift) & 0x0F;
    if (port == 0) continue;
    if (!ports.empty()) ports += "-";
    ports += std::to_string(port);
  }
  // Six port nibbles at most: "Bus 15 Port 15-15-15-15-15-15", the longest text, fits easily.
  char text[64];
  if (ports.empty())
    std::snprintf(text, sizeof text, "Bus %u", bus);
  else
    std::snprintf(text, sizeof text, "Bus %u Port %s", bus, ports.c_str());
  return text;
}

std::string AudioDeviceManufacturer(const std::optional<std::string>& reported, const std::string& name) {
  if (reported) return *reported;
  return name.rfind("Blackmagic", 0) == 0 ? "Blackmagic" : "????";
}

std::string DecorateAudioDeviceName(const std::string& name, const std::string& uid,
                                    const std::string& manufacturer) {
  std::string out = name;
  const std::vector<std::string> parts = SplitAtColons(uid);
  const size_t n = parts.size();
  // A USB interface: its location is the part before the last.
  if (n >= 5 && parts[0] == "AppleUSBAudioEngine") {
    // Counted from the end, so extra colons in the middle parts do not shift the location.
    const std::string& location = parts[n - 2];
    if (const std::optional<uint32_t> id = ReadHexLocation(location))
      out += " (" + DescribeUSBLocation(*id) + ")";
    else if (!location.empty())
      out += " {" + location + "}";
  }
  // A display's audio: the display's part of the UID.
  if (n >= 4 && (parts[0] == "AppleGFXHDAEngineOutputDP" || parts[0] == "AppleHDAEngineOutputDP"))
    out += " {" + LettersAndDigits(parts[n - 1]) + "}";
  if (manufacturer.rfind("Blackmagic", 0) == 0 && n >= 2) out += " {" + parts[1] + "}";
  // A serial-number UID: its last 12 hexadecimal characters.
  if (n == 1 && name != "NDI Audio") {
    std::string serial = LettersAndDigits(uid);
    // Cut after the separators are gone, so "00-11-22-33-44-55" counts as twelve characters and is
    // kept whole.
    if (serial.size() > 12) serial = serial.substr(serial.size() - 12);
    const bool hex = !serial.empty() && serial.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    if (hex) out += " {" + serial + "}";
  }
  return out;
}

}  // namespace zelo
