// ZeloDaemon: a stand-in for a server's daemon program, for tests and for
// running the program on a machine without the real one. It logs the
// daemon commands ("ZvOC") and status requests it receives on its UDP port
// (4810 unless told), answers a status request with the bytes of a fixture
// file, and serves a content database over TCP. It never restarts or shuts
// down the machine, whatever it is sent.
//
//   ZeloDaemon [--port N] [--bind ADDRESS] [--status-reply FILE]
//              [--content-port N] [--database FILE]
//
// The status reply file holds a whole status message (opcode 11), sent back
// to the requester as it stands. The database file is sent as the data of
// the reply to a "GtDB" request; other content requests get empty data.
// Lines go to standard output. SIGTERM and SIGINT end it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += p[i] >= 32 && p[i] < 127 ? static_cast<char>(p[i]) : '.';
  return s;
}

int OpenSocket(int type, const char* bind_address, uint16_t port) {
  const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_address, &a.sin_addr) != 1 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(s, 4) != 0)) {
    close(s);
    return -1;
  }
  return s;
}

void HandleDatagram(int s, const std::vector<uint8_t>& statusReply) {
  uint8_t d[65536];
  sockaddr_in from{};
  socklen_t n = sizeof from;
  const ssize_t got = recvfrom(s, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &n);
  if (got <= 0) return;
  const size_t length = static_cast<size_t>(got);
  char sender[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  if (length >= 12 && std::memcmp(d, "ZvOC", 4) == 0) {
    const uint32_t total = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    std::printf("ZeloDaemon: command '%s' (%u bytes, %zu received) from %s:%d data '%s'\n",
                Printable(d + 8, 4).c_str(), total, length, sender, ntohs(from.sin_port),
                Printable(d + 12, length - 12).c_str());
  } else if (length >= 14 && std::memcmp(d + 2, "ZvOStat", 8) == 0) {
    const unsigned opcode = d[11], flags = unsigned(d[12]) << 8 | d[13];
    std::printf("ZeloDaemon: status request op %u flags %x from %s:%d\n", opcode, flags, sender, ntohs(from.sin_port));
    if (opcode == 10 && !statusReply.empty())
      sendto(s, statusReply.data(), statusReply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
  } else {
    std::printf("ZeloDaemon: %zu bytes from %s:%d ignored\n", length, sender, ntohs(from.sin_port));
  }
  std::fflush(stdout);
}

void HandleContentClient(int listening, const std::vector<uint8_t>& database) {
  const int c = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  timeval tv{5, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t request[20];
  size_t got = 0;
  while (got < sizeof request) {
    const ssize_t n = read(c, request + got, sizeof request - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof request && std::memcmp(request, "ZvOC", 4) == 0 && BE32(request + 4) == 20) {
    const bool wantsDatabase = std::memcmp(request + 8, "GtDB", 4) == 0;
    std::printf("ZeloDaemon: content request '%s'\n", Printable(request + 8, 4).c_str());
    std::fflush(stdout);
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& data = wantsDatabase ? database : empty;
    uint8_t header[16] = {'Z', 'v', 'O', 'C', 0, 0, 0, 0, 'D', 'A', 'T', 'A'};
    const auto n = static_cast<uint32_t>(data.size());
    header[12] = static_cast<uint8_t>(n >> 24);
    header[13] = static_cast<uint8_t>(n >> 16);
    header[14] = static_cast<uint8_t>(n >> 8);
    header[15] = static_cast<uint8_t>(n);
    send(c, header, sizeof header, MSG_NOSIGNAL);
    if (!data.empty()) send(c, data.data(), data.size(), MSG_NOSIGNAL);
  }
  close(c);
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 4810, contentPort = 0;
  std::string bindAddress = "127.0.0.1";
  std::vector<uint8_t> statusReply, database;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--port") {
      port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (option == "--bind") {
      bindAddress = value;
    } else if (option == "--status-reply") {
      statusReply = ReadFile(value);
    } else if (option == "--content-port") {
      contentPort = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (option == "--database") {
      database = ReadFile(value);
    } else {
      std::fprintf(stderr, "ZeloDaemon: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  const int udp = OpenSocket(SOCK_DGRAM, bindAddress.c_str(), port);
  if (udp < 0) {
    std::fprintf(stderr, "ZeloDaemon: cannot listen on UDP %s:%d\n", bindAddress.c_str(), port);
    return 1;
  }
  const int tcp = contentPort ? OpenSocket(SOCK_STREAM, bindAddress.c_str(), contentPort) : -1;
  std::printf("ZeloDaemon: listening on UDP %s:%d%s\n", bindAddress.c_str(), port, tcp >= 0 ? ", serving content" : "");
  std::fflush(stdout);
  while (!gStop) {
    pollfd fds[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    if (poll(fds, tcp >= 0 ? 2 : 1, 200) <= 0) continue;
    if (fds[0].revents & POLLIN) HandleDatagram(udp, statusReply);
    if (tcp >= 0 && (fds[1].revents & POLLIN)) HandleContentClient(tcp, database);
  }
  close(udp);
  if (tcp >= 0) close(tcp);
  std::printf("ZeloDaemon: stopped\n");
  return 0;
}
