#pragma once
// Loopback peers for protocol tests. They bind to 127.0.0.1 only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct Datagram {
  std::vector<uint8_t> bytes;
  uint16_t fromPort = 0;
};

class UdpPeer {
 public:
  // Port 0 picks a free port.
  explicit UdpPeer(uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  bool sendTo(uint16_t port, const void* data, size_t size);
  bool sendTo(uint16_t port, const std::string& text) { return sendTo(port, text.data(), text.size()); }
  std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A TCP listener on 127.0.0.1 that accepts one connection at a time.
class TcpPeer {
 public:
  explicit TcpPeer(uint16_t port = 0);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t port() const { return port_; }
  // Waits for a connection; returns its descriptor (owned by the peer) or -1.
  int accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  bool send(const void* data, size_t size);
  // Closes the accepted connection (a peer that stops half way).
  void closeConnection();
  // Reads up to `size` bytes from the accepted connection, waiting up to timeout.
  std::vector<uint8_t> receive(size_t size, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // Connects a client socket to 127.0.0.1:port; returns the descriptor or -1.
  static int connectTo(uint16_t port);

 private:
  int listenFd_ = -1;
  int connFd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testkit
