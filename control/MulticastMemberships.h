#pragma once
// Multicast joins past one socket's limit. Linux lets a socket join at most
// net.ipv4.igmp_max_memberships groups (20 by default), so the joins are
// spread over as many membership sockets as they need, each up to the limit.
// A membership socket is never bound and never read: the one socket bound to
// the port (with IP_MULTICAST_ALL on, Linux's default) receives every group
// joined on the interface, so no datagram is handed over twice.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelo {

inline constexpr int kDefaultIgmpMaxMemberships = 20;
inline constexpr const char* kIgmpMaxMembershipsPath = "/proc/sys/net/ipv4/igmp_max_memberships";

// The per-socket limit from the file; 20 when it is missing or not a
// positive number.
int IgmpMaxMemberships(const std::string& path = kIgmpMaxMembershipsPath);

// Makes a receiving socket take every group joined on its interfaces.
bool ReceiveAllJoinedGroups(int fd);

class MulticastMemberships {
 public:
  // limit 0: read it from the system at the first join.
  explicit MulticastMemberships(int limit = 0) : limit_(limit) {}
  ~MulticastMemberships();
  MulticastMemberships(const MulticastMemberships&) = delete;
  MulticastMemberships& operator=(const MulticastMemberships&) = delete;

  // Joins a group on an interface (both IPv4, host order). False with errno
  // set when it failed; joining a joined pair again is true. EADDRINUSE
  // (the interface already has the group from this socket) is false too.
  bool join(uint32_t group, uint32_t interfaceAddress);
  // Leaves on the socket that joined it.
  void leave(uint32_t group, uint32_t interfaceAddress);
  bool joined(uint32_t group, uint32_t interfaceAddress) const;
  // The joined (group, interface) pairs, in order.
  std::vector<std::pair<uint32_t, uint32_t>> memberships() const;
  // Closes every membership socket: the groups are left.
  void closeAll();
  size_t socketCount() const;

 private:
  struct Holder {
    int fd = -1;
    int count = 0;
    bool full = false;  // the system refused one more here
  };
  int limitLocked();

  mutable std::mutex lock_;
  int limit_;
  std::vector<Holder> sockets_;
  std::map<std::pair<uint32_t, uint32_t>, size_t> where_;  // (group, interface) -> socket
};

}  // namespace zelo
