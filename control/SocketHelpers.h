#pragma once
// The small socket helpers of the server network: TCP listen, accept,
// connect and whole reads and writes, one-datagram UDP sends and receives,
// the UDP and multicast-sender sockets, and the dotted text of an address.
// Addresses and ports are in host order.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelo {

struct PeerAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

// A stream socket; with a port, bound to it on bindAddress (all addresses
// by default) and listening with a backlog of 5. -1 on failure (logged).
int createSocketTCP(uint16_t port, uint32_t bindAddress = 0);
// One connection: its descriptor (close-on-exec) and the peer, or -1.
int SocketAccept(int listening, uint32_t* address, uint16_t* port);
// Connects; with a time-out (ms, -1 none) the connect gives up after it.
// 0 on success, -1 on failure.
int SocketConnect(int socket, const PeerAddress& peer, int timeoutMs = -1);
// Both directions of the socket give up after ms (0 or less: never).
void SetSocketTimeouts(int socket, int ms);
// Reads until size bytes arrived or the peer closed: the count read, -1 on
// an error other than an interrupted call (a time-out among them).
long ReadFully(int fd, void* buffer, size_t size);
long SocketRead(int socket, void* buffer, size_t size);
// Writes every byte, retrying after interrupted calls: size, or -1. A closed
// peer is an error, never a signal.
long WriteFully(int fd, const void* bytes, size_t size);
long SocketWrite(int socket, const void* bytes, size_t size);
void SocketClose(int fd);
long SocketReceiveFrom(int socket, void* buffer, size_t size, PeerAddress* from);
long SocketSendTo(int socket, const void* bytes, size_t size, const PeerAddress& to);
// A datagram socket bound to the port (0: any) on every address; receive
// buffer 262144 bytes, with largeSendBuffer the send buffer too. With a
// multicast group, joined on the interface; with an interface, that is the
// multicast sending interface. -1 on failure.
int CreateUdpSocket(uint16_t port, bool largeSendBuffer, uint32_t group, uint32_t interfaceAddress);
// Binds the socket to the interface address (system port) and makes it the
// multicast sending interface; the socket or -1 (then closed).
int BindMulticastSenderSocket(int socket, uint32_t interfaceAddress);
std::string FormatIPv4(uint32_t address);
bool IsMulticastAddress(uint32_t address);

}  // namespace zelo
