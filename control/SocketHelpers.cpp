/*
 * Wraps the IPv4 socket calls so that callers deal in host-order addresses, plain descriptors and
 * -1 for failure. SocketAddress converts the byte order on the way in, and ntohl and ntohs undo it
 * for peers on the way out. The stream helpers loop over interrupted and partial transfers, while
 * the datagram send and receive make a single call each. A socket created here is closed again
 * when a later setup step fails; otherwise the caller owns it.
 */
#include "control/SocketHelpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr int kListenBacklog = 5;
constexpr int kSocketBufferBytes = 262144;

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

}  // namespace

int createSocketTCP(uint16_t port, uint32_t bindAddress) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a port the socket comes back unbound, ready for SocketConnect.
  if (s < 0 || port == 0) return s;
  const int on = 1;
  // SO_REUSEADDR has to be set before bind; it lets a restarted server take its port while old
  // connections linger in TIME_WAIT.
  int rc = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (rc == 0) {
    const sockaddr_in a = SocketAddress(bindAddress, port);
    rc = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc == 0) rc = listen(s, kListenBacklog);
  if (rc != 0) {
    // errno is saved first because logging may change it.
    const int e = errno;
    LogPrintf("### createSocketTCP error: %d errno %d (%s)\n", rc, e, std::strerror(e));
    close(s);
    return -1;
  }
  return s;
}

int SocketAccept(int listening, uint32_t* address, uint16_t* port) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  int fd;
  do {
    fd = accept4(listening, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (address) *address = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

int SocketConnect(int s, const PeerAddress& peer, int timeoutMs) {
  const sockaddr_in a = SocketAddress(peer.address, peer.port);
  if (timeoutMs < 0) {
    int rc;
    do {
      rc = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
  }
  // A connect that may not hang: non-blocking, wait, then blocking again.
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    pollfd p{s, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t n = sizeof error;
    // poll also reports a refused connect as ready, so SO_ERROR decides whether it succeeded. On a
    // time-out ready is 0 and rc stays -1.
    if (ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0) rc = 0;
  }
  // The saved flags return on both outcomes, so later reads and writes block as before. A socket
  // that failed to connect stays open for the caller to close.
  fcntl(s, F_SETFL, flags);
  return rc == 0 ? 0 : -1;
}

void SetSocketTimeouts(int s, int ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000 microseconds.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

long ReadFully(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A count below size therefore tells the caller that the stream ended early; an error after
    // some bytes gives -1 and that count is lost.
    if (n == 0) break;  // the peer closed
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

long SocketRead(int s, void* buffer, size_t size) {
  return ReadFully(s, buffer, size);
}

long WriteFully(int fd, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < size) {
    ssize_t n = send(fd, p + done, size - done, MSG_NOSIGNAL);
    // send works on sockets only; a pipe or file descriptor fails with ENOTSOCK and goes through
    // write instead.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

long SocketWrite(int s, const void* bytes, size_t size) {
  return WriteFully(s, bytes, size);
}

void SocketClose(int fd) {
  if (fd >= 0) close(fd);
}

long SocketReceiveFrom(int s, void* buffer, size_t size, PeerAddress* from) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // Takes one datagram: bytes beyond size are dropped, and a result of 0 is an empty datagram
  // rather than a closed peer.
  const ssize_t got = recvfrom(s, buffer, size, 0, reinterpret_cast<sockaddr*>(&a), &n);
  if (got >= 0 && from) *from = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  return got;
}

long SocketSendTo(int s, const void* bytes, size_t size, const PeerAddress& to) {
  const sockaddr_in a = SocketAddress(to.address, to.port);
  return sendto(s, bytes, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

bool IsMulticastAddress(uint32_t address) {
  return (address >> 28) == 0xE;
}

int CreateUdpSocket(uint16_t port, bool largeSendBuffer, uint32_t group, uint32_t interfaceAddress) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s > 0) {
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  // Starts as a failure, so that without a socket every step below is skipped and the function
  // ends at its last return.
  int rc = -1;
  if (s >= 0) {
    const int size = kSocketBufferBytes;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (largeSendBuffer) setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const sockaddr_in a = SocketAddress(INADDR_ANY, port);
    rc = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc == 0 && group && IsMulticastAddress(group)) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    // An interfaceAddress of 0 leaves the choice of interface to the system.
    m.imr_interface.s_addr = htonl(interfaceAddress);
    rc = setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    if (rc != 0) {
      LogPrintf("      setsockopt(IP_ADD_MEMBERSHIP) returned %d\n", rc);
      LogPrintf("        errno = %d\n", errno);
    }
  }
  if (rc == 0 && interfaceAddress) {
    in_addr i{};
    i.s_addr = htonl(interfaceAddress);
    rc = setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i);
    if (rc != 0) {
      LogPrintf("      setsockopt(IP_MULTICAST_IF) returned %d\n", rc);
      LogPrintf("        errno = %d\n", errno);
    }
  }
  if (rc == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

int BindMulticastSenderSocket(int s, uint32_t interfaceAddress) {
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = SocketAddress(interfaceAddress, 0);
  // Takes errno before logging or close can change it; its -1 becomes the function's result.
  auto fail = [s](const char* format) {
    const int e = errno;
    LogPrintf(format, std::strerror(e), e);
    if (s > 0) close(s);
    return -1;
  };
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return fail("      bind multicast interface error '%s' errno %d\n");
  in_addr i{};
  i.s_addr = htonl(interfaceAddress);
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i) != 0)
    return fail("      setsockopt(IP_MULTICAST_IF) error '%s' errno %dn");
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &n) != 0)
    return fail("      getsockname error '%s' errno %d\n");
  return s;
}

std::string FormatIPv4(uint32_t address) {
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return text;
}

}  // namespace zelo
