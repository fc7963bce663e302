#pragma once
// The plain-socket OSC 1.0 encoder and sender of the once-a-second heartbeat.
// The control protocols' OSC endpoints use their own socket layer.
#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelo {

inline constexpr size_t kOscTextBytes = 1024;  // text field of an argument, NUL included
inline constexpr size_t kOscMaxTextLength = kOscTextBytes - 1;
inline constexpr uint16_t kOscHeartbeatDefaultPort = 8001;
inline constexpr const char* kOscHeartbeatDefaultAddress = "127.0.0.1";
inline constexpr const char* kOscHeartbeatPattern = "/zelo/heartbeat";

enum OscArgumentType : int32_t { kOscInt = 0, kOscFloat = 1, kOscString = 2 };

struct OscArgument {
  int32_t type = kOscInt;
  uint64_t size = 0;  // encoded size, written by the encoder
  int32_t intValue = 0;
  float floatValue = 0;
  char text[kOscTextBytes] = {};
};

// The process's broadcast-capable UDP socket, made on first use and kept;
// -1 when it cannot be made (the failure is logged and forgotten, so the
// next call tries again).
int OpenOscHeartbeatSocket();
// Closes the kept socket, if any, and forgets it.
void CloseOscHeartbeatSocket();

// An IPv4 socket address from a port and an address, both in host order.
sockaddr_in MakeSocketAddressIPv4(uint16_t port, uint32_t address);
// True for dotted IPv4 text that inet_pton accepts ("1.2.3.4").
bool IsValidIPv4Text(const char* text);

// The encoded length of a text with its NUL padded to a multiple of 4.
// Texts are read up to their NUL or kOscMaxTextLength bytes, whichever
// comes first; a longer text is cut there.
size_t OscPaddedLength(const char* text);
std::vector<uint8_t> CopyOscPaddedString(const char* text);

// One OSC message: the padded pattern, the type tags, the arguments. Writes
// each argument's encoded size. An argument of an unknown type is left out
// (logged).
std::vector<uint8_t> EncodeOscMessage(const char* pattern, std::span<OscArgument> args);
// Encodes and sends the message as one datagram; false when the send fails.
bool SendOscMessage(int socket, const sockaddr_in& to, const char* pattern, int count, OscArgument* args);

// The heartbeat: pattern "/zelo/heartbeat", the server's name (the
// computer's host name when empty), the local time as "HH:mm:ss z", and 1.
bool SendOscHeartbeat(int socket, const sockaddr_in& to, const std::string& serverName);

}  // namespace zelo
