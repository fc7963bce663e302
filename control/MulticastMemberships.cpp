/*
 * Joins multicast groups on as many sockets as the per-socket limit asks for. A join goes to the
 * first socket with room, or to a new one, and where_ keeps that socket's index so that leave can
 * drop the group on the same descriptor. Sockets are closed only all together, which keeps the
 * indexes valid. One mutex guards the whole state.
 */
#include "control/MulticastMemberships.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace zelo {

int IgmpMaxMemberships(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text)) return kDefaultIgmpMaxMemberships;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // The whole line must be the number: "20" is taken, while "20x", "0" or an empty line gives the
  // default.
  if (r.ec != std::errc() || r.ptr != end || value < 1) return kDefaultIgmpMaxMemberships;
  return value;
}

bool ReceiveAllJoinedGroups(int fd) {
  const int on = 1;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &on, sizeof on) == 0;
}

MulticastMemberships::~MulticastMemberships() {
  closeAll();
}

// Call with lock_ held. The value read is kept, so later changes to the system setting go
// unnoticed.
int MulticastMemberships::limitLocked() {
  if (limit_ <= 0) limit_ = IgmpMaxMemberships();
  return limit_;
}

bool MulticastMemberships::join(uint32_t group, uint32_t interfaceAddress) {
  std::lock_guard lock(lock_);
  const std::pair<uint32_t, uint32_t> key{group, interfaceAddress};
  if (where_.count(key)) return true;
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(interfaceAddress);
  const int limit = limitLocked();
  // Each pass returns or marks one socket full, so the loop ends. With a limit of 20, 45 joins
  // fill sockets with 20, 20 and 5.
  for (;;) {
    size_t at = 0;
    while (at < sockets_.size() && (sockets_[at].full || sockets_[at].count >= limit)) ++at;
    if (at == sockets_.size()) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;  // errno: the descriptor limit, most likely
      sockets_.push_back({fd, 0, false});
    }
    // Taken only after the push_back, which may move the elements.
    Holder& holder = sockets_[at];
    if (setsockopt(holder.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) {
      ++holder.count;
      where_[key] = at;
      return true;
    }
    // The system's limit is lower than the one read: this socket is full.
    if (errno != ENOBUFS || holder.count == 0) return false;
    holder.full = true;
  }
}

void MulticastMemberships::leave(uint32_t group, uint32_t interfaceAddress) {
  std::lock_guard lock(lock_);
  const auto it = where_.find({group, interfaceAddress});
  if (it == where_.end()) return;
  Holder& holder = sockets_[it->second];
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(interfaceAddress);
  setsockopt(holder.fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
  --holder.count;
  // A place is free again, so the next join may try this socket. It stays open even at count 0.
  holder.full = false;
  where_.erase(it);
}

bool MulticastMemberships::joined(uint32_t group, uint32_t interfaceAddress) const {
  std::lock_guard lock(lock_);
  return where_.count({group, interfaceAddress}) != 0;
}

std::vector<std::pair<uint32_t, uint32_t>> MulticastMemberships::memberships() const {
  std::lock_guard lock(lock_);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& [key, at] : where_) out.push_back(key);
  return out;
}

void MulticastMemberships::closeAll() {
  std::lock_guard lock(lock_);
  // Closing a socket makes the system drop its memberships. Both containers are cleared together,
  // as where_ holds indexes into sockets_.
  for (const Holder& holder : sockets_) close(holder.fd);
  sockets_.clear();
  where_.clear();
}

size_t MulticastMemberships::socketCount() const {
  std::lock_guard lock(lock_);
  return sockets_.size();
}

}  // namespace zelo
