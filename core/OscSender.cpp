/*
 * Builds OSC messages as byte vectors and sends each one as a single UDP datagram.
 * SendOscHeartbeat fills three arguments and goes through SendOscMessage to EncodeOscMessage,
 * which lays out pattern, type tags and values on 4-byte boundaries. The senders take their socket
 * as a parameter and do not open the kept one, so a caller gets it from OpenOscHeartbeatSocket
 * first and passes it on.
 */
#include "core/OscSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/DateFormat.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {
constexpr int kNoSocket = -1;
// Set only once a socket has both options, so any value other than kNoSocket is ready for
// broadcast. There is no lock, hence the single-thread rule.
int gHeartbeatSocket = kNoSocket;  // main thread only

size_t boundedLength(const char* text) {
  return text ? strnlen(text, kOscMaxTextLength) : 0;
}

// The text must not be null, since its address goes straight into the insert; callers replace null
// by "".
void appendPadded(std::vector<uint8_t>& out, const char* text) {
  const size_t len = boundedLength(text);
  // Adding 4 before rounding down leaves room for at least one NUL: 3 bytes take 4, 4 bytes take
  // 8, an empty text takes 4.
  const size_t padded = (len + 4) & ~size_t{3};
  out.insert(out.end(), text, text + len);
  out.insert(out.end(), padded - len, 0);
}

// Shifts instead of copying memory, so the result is the same on hosts of either byte order.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}
}  // namespace

int OpenOscHeartbeatSocket() {
  if (gHeartbeatSocket != kNoSocket) return gHeartbeatSocket;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(stderr, "OSC Heartbeat socket failed: %s\n", std::strerror(errno));
    return kNoSocket;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    // The error is printed before the close, which could change errno.
    std::fprintf(stderr, "OSC Heartbeat setsockopt failed: %s\n", std::strerror(errno));
    ::close(fd);
    return kNoSocket;
  }
  gHeartbeatSocket = fd;
  LogPrintf("OSC Heartbeat created socket %d\n", fd);
  return fd;
}

void CloseOscHeartbeatSocket() {
  if (gHeartbeatSocket == kNoSocket) return;
  ::close(gHeartbeatSocket);
  gHeartbeatSocket = kNoSocket;
}

sockaddr_in MakeSocketAddressIPv4(uint16_t port, uint32_t address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

bool IsValidIPv4Text(const char* text) {
  if (!text) return false;
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1;
}

size_t OscPaddedLength(const char* text) {
  return (boundedLength(text) + 4) & ~size_t{3};
}

std::vector<uint8_t> CopyOscPaddedString(const char* text) {
  std::vector<uint8_t> out;
  // A null text encodes like an empty one, as four zero bytes, which matches what OscPaddedLength
  // answers for null.
  appendPadded(out, text ? text : "");
  return out;
}

// Makes two passes because the tag string stands before the first value and must be complete by
// then. Both switches have to treat the same types as known: a tag without its bytes, or bytes
// without a tag, would shift what a receiver reads for the arguments after it.
std::vector<uint8_t> EncodeOscMessage(const char* pattern, std::span<OscArgument> args) {
  std::string tags = ",";
  for (auto& a : args) {
    switch (a.type) {
      case kOscInt:
        tags += 'i';
        break;
      case kOscFloat:
        tags += 'f';
        break;
      case kOscString:
        tags += 's';
        break;
      default:
        LogPrintf("OSC message %s: argument type %d unknown, left out\n", pattern ? pattern : "", a.type);
    }
  }
  std::vector<uint8_t> out;
  appendPadded(out, pattern ? pattern : "");
  appendPadded(out, tags.c_str());
  for (auto& a : args) {
    switch (a.type) {
      case kOscInt:
        a.size = 4;
        appendBigEndian(out, static_cast<uint32_t>(a.intValue));
        break;
      case kOscFloat: {
        a.size = 4;
        uint32_t bits;
        // Copies the bit pattern rather than converting the number: 1.0f goes out as 3F 80 00 00.
        std::memcpy(&bits, &a.floatValue, 4);
        appendBigEndian(out, bits);
        break;
      }
      case kOscString:
        // The text field is never read past its last byte, NUL or not.
        a.size = OscPaddedLength(a.text);
        appendPadded(out, a.text);
        break;
      default:
        a.size = 0;
    }
  }
  return out;
}

bool SendOscMessage(int socket, const sockaddr_in& to, const char* pattern, int count, OscArgument* args) {
  if (socket < 0) return false;
  // A null array or a count below 1 gives an empty span, so the message still goes out with the
  // tag string "," alone.
  const auto bytes = EncodeOscMessage(pattern, std::span<OscArgument>(args, args && count > 0 ? count : 0));
  return ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

bool SendOscHeartbeat(int socket, const sockaddr_in& to, const std::string& serverName) {
  OscArgument args[3];
  std::string name = serverName;
  if (name.empty()) {
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero stays as terminator even if the
    // name is cut. If the call fails, the name stays empty and the heartbeat is sent all the same.
    if (gethostname(host, sizeof host - 1) == 0) name = host;
  }
  args[0].type = kOscString;
  std::snprintf(args[0].text, sizeof args[0].text, "%s", name.c_str());
  args[1].type = kOscString;
  std::snprintf(args[1].text, sizeof args[1].text, "%s", DateWithFormat("HH:mm:ss z").c_str());
  args[2].type = kOscInt;
  args[2].intValue = 1;
  return SendOscMessage(socket, to, kOscHeartbeatPattern, 3, args);
}

}  // namespace zelo
