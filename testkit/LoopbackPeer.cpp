#include "testkit/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

static sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

static uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

static bool waitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A hangup or socket error also makes poll return a positive count, leaving the read that
  // follows to report it. A timeout and a failed poll both give false.
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

UdpPeer::UdpPeer(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = loopback(port);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("UdpPeer: cannot bind 127.0.0.1");
  port_ = boundPort(fd_);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
}

bool UdpPeer::sendTo(uint16_t port, const void* data, size_t size) {
  auto a = loopback(port);
  return sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(size);
}

std::optional<Datagram> UdpPeer::receive(std::chrono::milliseconds timeout) {
  if (!waitReadable(fd_, timeout)) return std::nullopt;
  Datagram d;
  // An IPv4 UDP payload is at most 65507 bytes, so this buffer cannot cut one short. An empty
  // datagram still returns a value, with no bytes.
  d.bytes.resize(65536);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  d.bytes.resize(static_cast<size_t>(n));
  d.fromPort = ntohs(from.sin_port);
  return d;
}

TcpPeer::TcpPeer(uint16_t port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = loopback(port);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 4) != 0)
    throw std::runtime_error("TcpPeer: cannot listen on 127.0.0.1");
  port_ = boundPort(listenFd_);
}

TcpPeer::~TcpPeer() {
  if (connFd_ >= 0) close(connFd_);
  if (listenFd_ >= 0) close(listenFd_);
}

int TcpPeer::accept(std::chrono::milliseconds timeout) {
  if (!waitReadable(listenFd_, timeout)) return -1;
  // A new connection replaces the previous one, whose descriptor becomes invalid for whoever kept
  // it. A timeout returns earlier and leaves the old one open.
  if (connFd_ >= 0) close(connFd_);
  connFd_ = ::accept(listenFd_, nullptr, nullptr);
  return connFd_;
}

bool TcpPeer::send(const void* data, size_t size) {
  // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
  // would end the test process.
  return connFd_ >= 0 && ::send(connFd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

void TcpPeer::closeConnection() {
  if (connFd_ >= 0) close(connFd_);
  connFd_ = -1;
}

std::vector<uint8_t> TcpPeer::receive(size_t size, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out;
  // One deadline covers all the chunks: with 2000 ms allowed and data after 1500, the next wait
  // gets at most 500.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (connFd_ >= 0 && out.size() < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(connFd_, left)) break;
    uint8_t buf[4096];
    // Bytes beyond the requested size stay in the socket for the next call; 5000 is read as at
    // most 4096, then the rest.
    ssize_t n = recv(connFd_, buf, std::min(sizeof buf, size - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

int TcpPeer::connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(port);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // The caller owns this descriptor and must close it.
  return fd;
}

}  // namespace testkit
