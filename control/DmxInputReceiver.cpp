/*
 * Receives Art-Net and sACN datagrams on two UDP sockets and passes each one to the DMX input
 * store from a single polling thread, which also feeds an optional poll-reply hook and the
 * converter's tap. Starting opens both sockets and then the thread; configuring starts it if
 * needed, reads the preferences, sets the store's subscriptions and brings the multicast groups in
 * line. Start, configuration, tap joins and stop are serialised by one lock, while the thread sees
 * the sockets as atomic descriptors. Daemon commands and status texts leave through the Art-Net
 * socket, so they can be sent only while it is open.
 */
#include "control/DmxInputReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/MulticastMemberships.h"
#include "control/StatusMessages.h"
#include "control/ZeloHelpers.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"

namespace zelo {
namespace {

std::mutex gSettingsLock;
DmxInputSettings gSettings;

// -1 stands for a closed socket. poll() skips negative descriptors, so the thread can run with one
// socket or with none.
std::atomic<int> gArtNetFd{-1};
std::atomic<int> gSacnFd{-1};

// Configuration and the thread's life; the thread itself only reads the
// descriptors.
std::mutex gConfigLock;
std::thread gThread;
std::atomic<bool> gStop{false};
std::atomic<bool> gRunning{false};
// The sACN groups (group, interface), host order, joined on membership
// sockets beside the sACN socket, which reads them all.
MulticastMemberships gMemberships;
// Kept apart from the selection's universes so that a new profile selection does not drop the
// groups the converter still needs.
std::set<std::pair<uint32_t, uint32_t>> gTapGroups;  // wanted by the tap's consumer
// Remembered so that a tap join or release can work out the full set of wanted groups without
// reading the preferences again.
std::vector<int> gSelectedUniverses;                 // of the last profile selection

// The tap: the flag spares the thread the lock while nobody listens.
std::mutex gTapLock;
DmxInputTap gTap;
std::atomic<bool> gTapSet{false};

std::mutex gPollReplyLock;
ArtPollReplyHook gPollReply;
std::atomic<bool> gPollReplySet{false};

std::mutex gListLock;
// Indexed by universe number, nonzero when listed; guarded by gListLock.
uint8_t gSacnList[kSacnTableSize];

// Returns a copy, so callers hold no lock while they open sockets or send.
DmxInputSettings Settings() {
  std::lock_guard lock(gSettingsLock);
  return gSettings;
}

uint32_t ParseIPv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return INADDR_ANY;
  return ntohl(a.s_addr);
}

struct SocketKind {
  const char* prefix;
  bool broadcast;
  bool sendBuffer;
};

// One attempt; returns the descriptor, or -1 with the reason logged.
int OpenAttempt(const SocketKind& kind, int attempt, uint16_t port, uint32_t bindAddress) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  LogPrintf("%sattempt %i: %d\n", kind.prefix, attempt, fd);
  if (fd < 0) return -1;
  const int one = 1;
  const int buffer = kSocketBufferBytes;
  auto option = [&](int name, const void* value, socklen_t size) {
    if (setsockopt(fd, SOL_SOCKET, name, value, size) == 0) return true;
    LogPrintf("%ssetsockopt err: %s\n", kind.prefix, std::strerror(errno));
    return false;
  };
  // Must be set before bind() to have an effect on it; it lets the port be shared with other
  // sockets that set it too.
  if (!option(SO_REUSEADDR, &one, sizeof one)) {
    close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(bindAddress);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    LogPrintf("%sbind err: %s\n", kind.prefix, std::strerror(errno));
    close(fd);
    return -1;
  }
  // The order of the tests means that an option the kind does not ask for is not tried. A failure
  // here gives up the already bound socket, so a returned descriptor has all its options set.
  if ((kind.broadcast && !option(SO_BROADCAST, &one, sizeof one)) ||
      !option(SO_RCVBUF, &buffer, sizeof buffer) ||
      (kind.sendBuffer && !option(SO_SNDBUF, &buffer, sizeof buffer))) {
    close(fd);
    return -1;
  }
  return fd;
}

// The slot is set to -1 before the old socket is closed, so other threads stop picking up that
// descriptor. It gets a new value only once a socket is fully set up and stays -1 when every
// attempt fails. The bind address is read once and holds for all attempts.
int OpenWithRetries(const SocketKind& kind, std::atomic<int>& slot, uint16_t port) {
  const uint32_t bindAddress = ParseIPv4(Settings().bindAddress);
  const int old = slot.exchange(-1);
  if (old >= 0) {
    close(old);
    SleepMilliseconds(kSocketRetryDelayMs);
  }
  int fd = -1;
  int lastErrno = 0;
  for (int attempt = 1; attempt <= kSocketOpenAttempts; ++attempt) {
    if (attempt > 1) SleepMilliseconds(kSocketRetryDelayMs);
    fd = OpenAttempt(kind, attempt, port, bindAddress);
    lastErrno = errno;
    if (fd >= 0) {
      LogPrintf("%screated successfully\n", kind.prefix);
      slot.store(fd);
      return fd;
    }
  }
  LogPrintf("%sfail/error: %d / %s \n", kind.prefix, fd, std::strerror(lastErrno));
  return -1;
}

// Address and port are in host order. True means the system accepted the whole datagram, not that
// anyone received it.
bool SendOnArtNetSocket(const void* bytes, size_t length, uint32_t address, uint16_t port) {
  const int fd = gArtNetFd.load();
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return sendto(fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(length);
}

// The stop flag is looked at between polls, so the thread ends at the latest about one poll
// timeout after the flag is set, plus the time to empty the sockets. The descriptors are loaded
// anew on each pass, which is how a reopened socket is picked up.
void ReceiveLoop() {
  SetCurrentThreadName(kDmxInputThreadName);
  // One byte more than an entry keeps, so an oversized datagram is seen as one.
  uint8_t buffer[kDmxPacketCapacity + 1];
  while (!gStop.load()) {
    pollfd fds[2] = {{gArtNetFd.load(), POLLIN, 0}, {gSacnFd.load(), POLLIN, 0}};
    const int ready = poll(fds, 2, kReceiverPollTimeoutMs);
    // A timeout (0) and an error such as an interrupting signal (-1) both lead back to the stop
    // check.
    if (ready <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLIN)) continue;
      // One wake-up may stand for many queued datagrams, so the socket is read until MSG_DONTWAIT
      // reports that nothing is left.
      for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) break;
        // MSG_TRUNC makes n the datagram's real length even when the buffer held less of it;
        // without the clamp, later code would read past the buffer.
        const size_t size = std::min(static_cast<size_t>(n), sizeof buffer);
        DmxDatagramKind kind = DmxDatagramKind::kNotDmx;
        DmxPacketInfo info;
        // The store gets the sender's address in network order, whereas the poll-reply hook below
        // gets it in host order.
        StoreDmxDatagram(buffer, size, from.sin_addr.s_addr, HostTimeNs(), &kind, &info);
        if (gPollReplySet.load() && p.fd == gArtNetFd.load() && IsArtPollReply(buffer, size)) {
          std::lock_guard replyLock(gPollReplyLock);
          // Tested again under the lock, because the hook may have been cleared after the flag was
          // read.
          if (gPollReply) gPollReply(buffer, size, ntohl(from.sin_addr.s_addr));
        }
        // The converter is handed the checked frames of its own universes only.
        const bool frame = kind == DmxDatagramKind::kArtDmx || kind == DmxDatagramKind::kSacnData;
        // The cheap tests come first; the reader mask then tells whether the converter subscribed
        // to this universe. The tap runs with gTapLock held, so it must not call SetDmxInputTap
        // itself.
        if (frame && gTapSet.load() && (DmxInputReaders(info.protocol, info.universe) & kDmxReaderConverter)) {
          std::lock_guard tapLock(gTapLock);
          if (gTap) gTap(p.fd == gSacnFd.load(), buffer, size);
        }
      }
    }
  }
}

// Joins the wanted groups (the selection's and the tap's) and leaves the
// others; failures are summed into one line. Under gConfigLock.
void UpdateGroups(const std::vector<int>& universes) {
  // Without an sACN socket nothing is joined or left. The tap's groups stay recorded in gTapGroups
  // and are taken up by a later pass.
  if (gSacnFd.load() < 0) return;
  std::set<std::pair<uint32_t, uint32_t>> wanted = gTapGroups;
  for (const std::string& iface : Settings().multicastInterfaces) {
    const uint32_t address = ParseIPv4(iface);
    // Each universe is wanted on each interface: three universes on two interfaces make six pairs.
    // The set absorbs universes that occur twice.
    for (int u : universes) wanted.insert({SacnMulticastGroup(u), address});
  }
  for (const auto& [group, iface] : gMemberships.memberships()) {
    if (!wanted.count({group, iface})) gMemberships.leave(group, iface);
  }
  int failed = 0;
  std::string firstError;
  for (const auto& [group, iface] : wanted) {
    if (gMemberships.join(group, iface)) continue;
    if (errno == EADDRINUSE) {
      // Two settings naming the same interface (any address resolving to
      // loopback): the group is joined there already.
    } else if (failed++ == 0) {
      char g[INET_ADDRSTRLEN] = {}, i[INET_ADDRSTRLEN] = {};
      const in_addr groupAddress{htonl(group)}, ifaceAddress{htonl(iface)};
      inet_ntop(AF_INET, &groupAddress, g, sizeof g);
      inet_ntop(AF_INET, &ifaceAddress, i, sizeof i);
      firstError = std::string(g) + " on " + i + ": " + std::strerror(errno);
    }
  }
  if (failed > 0) {
    LogPrintf("sACN input: could not join %d multicast group(s), first %s\n", failed, firstError.c_str());
  }
}

// Blanks and tabs around the number are allowed, but the rest must be a whole decimal number: " 12
// " gives 12, while "12a" and an empty text fail. The value may have been overwritten even on
// failure, so use it only after true.
bool ParseUniverseNumber(const std::string& text, int* value) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  size_t end = text.find_last_not_of(" \t") + 1;
  const auto r = std::from_chars(text.data() + start, text.data() + end, *value);
  return r.ec == std::errc() && r.ptr == text.data() + end;
}

// Takes one universe or a range whose ends may come in either order: "5" marks 5, and both "1,4"
// and "4,1" mark 1 to 4. The caller holds gListLock.
void MarkUniverses(const std::string& text) {
  const std::vector<std::string> parts = SplitString(text, ",");
  int a = 0, b = 0;
  if (parts.size() == 1 && ParseUniverseNumber(parts[0], &a)) {
    b = a;
  } else if (parts.size() == 2 && ParseUniverseNumber(parts[0], &a) && ParseUniverseNumber(parts[1], &b)) {
    if (b < a) std::swap(a, b);
  } else {
    LogPrintf("sACN_universes: entry '%s' is not a universe or a range, skipped\n", text.c_str());
    return;
  }
  // Clipping to the valid universes also keeps the index inside the table; a range wholly outside
  // them marks nothing.
  for (int u = std::max(a, kSacnMinUniverse); u <= std::min(b, kSacnMaxUniverse); ++u) gSacnList[u] = 1;
}

bool ValidIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// An unset variable leaves the port alone without a message. "0", "70000", "80x" and an empty text
// are logged and leave it alone as well.
void PortFromEnvironment(const char* name, uint16_t* port) {
  const char* text = std::getenv(name);
  if (!text) return;
  int value = 0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr != end || value < 1 || value > 65535) {
    LogPrintf("DMX input: %s '%s' is not a port, %d is used\n", name, text, *port);
    return;
  }
  *port = static_cast<uint16_t>(value);
}

}  // namespace

DmxInputSettings DmxInputSettingsFromEnvironment() {
  DmxInputSettings s;
  if (const char* bind = std::getenv("ZELO_DMX_BIND_ADDRESS")) {
    if (ValidIPv4(bind)) {
      s.bindAddress = bind;
    } else {
      LogPrintf("DMX input: ZELO_DMX_BIND_ADDRESS '%s' is not an IPv4 address, %s is used\n", bind,
                s.bindAddress.c_str());
    }
  }
  // Once set, the variable replaces the default list instead of adding to it. If no part is valid
  // the list ends up empty, and the selected universes are then joined on no interface.
  if (const char* list = std::getenv("ZELO_DMX_INTERFACES")) {
    std::vector<std::string> interfaces;
    for (const std::string& part : SplitString(list, ",")) {
      if (ValidIPv4(part)) {
        interfaces.push_back(part);
      } else {
        LogPrintf("DMX input: interface '%s' of ZELO_DMX_INTERFACES is not an IPv4 address, left out\n",
                  part.c_str());
      }
    }
    s.multicastInterfaces = interfaces;
  }
  PortFromEnvironment("ZELO_ARTNET_PORT", &s.artNetPort);
  PortFromEnvironment("ZELO_SACN_PORT", &s.sacnPort);
  return s;
}

// Only stores the values. The bind address and receiving ports count when a socket is next opened,
// the interfaces at the next group update, and the destination ports at the next send, so call
// this before the input starts.
void SetDmxInputSettings(const DmxInputSettings& settings) {
  std::lock_guard lock(gSettingsLock);
  gSettings = settings;
}

DmxInputSettings GetDmxInputSettings() {
  return Settings();
}

int OpenArtNetSocket() {
  return OpenWithRetries({"Art-Net socket - ", true, true}, gArtNetFd, Settings().artNetPort);
}

int OpenSacnSocket() {
  const int fd = OpenWithRetries({"sACN socket - ", false, false}, gSacnFd, Settings().sacnPort);
  // The groups are joined on the membership sockets: this one reads them all.
  if (fd >= 0) ReceiveAllJoinedGroups(fd);
  return fd;
}

// The exchange hands the descriptor to one caller alone, so two simultaneous closes cannot close
// the same number twice.
void CloseArtNetSocket() {
  const int fd = gArtNetFd.exchange(-1);
  if (fd >= 0) close(fd);
}

void CloseSacnSocket() {
  const int fd = gSacnFd.exchange(-1);
  if (fd >= 0) close(fd);
  gMemberships.closeAll();
}

int ArtNetSocket() {
  return gArtNetFd.load();
}

int SacnSocket() {
  return gSacnFd.load();
}

bool ArtNetSendTo(const uint8_t* packet, size_t length, uint32_t address) {
  return SendOnArtNetSocket(packet, length, address, Settings().artNetPort);
}

// The table is rebuilt from zero, so universes removed from the preference disappear. A preference
// that is missing or not an array leaves none listed.
void LoadSacnUniverseList() {
  std::lock_guard lock(gListLock);
  std::memset(gSacnList, 0, sizeof gSacnList);
  const Value list = GetPrefObject("sACN_universes");
  const Array* elements = list.asArray();
  if (!elements) return;
  for (const Value& element : *elements) {
    if (const std::string* text = element.asString()) {
      MarkUniverses(*text);
    } else if (element.isNumber()) {
      MarkUniverses(std::to_string(element.intValue()));
    } else {
      LogPrintf("sACN_universes: an entry that is not a text was skipped\n");
    }
  }
}

bool SacnUniverseListed(int universe) {
  std::lock_guard lock(gListLock);
  return universe >= kSacnMinUniverse && universe <= kSacnMaxUniverse && gSacnList[universe] != 0;
}

std::vector<int> ListedSacnUniverses() {
  std::lock_guard lock(gListLock);
  std::vector<int> out;
  for (int u = kSacnMinUniverse; u <= kSacnMaxUniverse; ++u) {
    if (gSacnList[u]) out.push_back(u);
  }
  return out;
}

// The group is 239.255.high.low in host order: universe 300 gives 300 / 256 = 1 and 300 % 256 =
// 44, so 239.255.1.44.
uint32_t SacnMulticastGroup(int universe) {
  return (239u << 24) | (255u << 16) | (static_cast<uint32_t>(universe / 256) << 8) |
         static_cast<uint32_t>(universe % 256);
}

namespace {
// The caller holds gConfigLock. The thread starts even if a socket could not be opened.
void StartLocked() {
  if (gRunning.load()) return;
  OpenArtNetSocket();
  OpenSacnSocket();
  // Cleared before the thread exists; a flag left over from an earlier stop would end the new loop
  // at once.
  gStop.store(false);
  gThread = std::thread(ReceiveLoop);
  gRunning.store(true);
}
}  // namespace

void StartDmxInput() {
  std::lock_guard lock(gConfigLock);
  StartLocked();
}

// Starting comes first because UpdateGroups does nothing without the sACN socket. The protocol and
// base universe are set before they are read back below, and the list is loaded before it is
// turned into subscriptions.
void ConfigureDmxInput(int highestSlot) {
  std::lock_guard lock(gConfigLock);
  StartLocked();
  SetDmxInputProtocol(GetIntPref("DMX_Protocol"));
  SetDmxBaseUniverse(GetIntPref("DMX_Univ"));
  LoadSacnUniverseList();
  std::vector<int> universes = ListedSacnUniverses();
  std::vector<DmxUniverseRef> listed;
  for (int u : universes) listed.push_back({kDmxProtocolSacn, u});
  // Subscribes the patch reader to the listed universes only; those added from the base universe
  // below affect just the multicast joins.
  SetDmxInputSubscriptions(kDmxReaderPatch, listed);
  if (DmxInputProtocol() == kDmxProtocolSacn) {
    const int base = DmxBaseUniverse();
    // Slots count up from the base universe: base 10 with highest slot 3 adds 10 to 13. A negative
    // slot counts as 0, so the base itself is still included.
    for (int u = base; u <= base + std::clamp(highestSlot, 0, kMaxDmxSlot); ++u) {
      if (u >= kSacnMinUniverse && u <= kSacnMaxUniverse) universes.push_back(u);
    }
  }
  gSelectedUniverses = universes;
  UpdateGroups(universes);
}

// Taking the lock waits for a tap call in progress, so once this returns the previous tap is no
// longer called. An empty function turns the tap off.
void SetDmxInputTap(DmxInputTap tap) {
  std::lock_guard lock(gTapLock);
  gTap = std::move(tap);
  gTapSet.store(static_cast<bool>(gTap));
}

void SetArtPollReplyHook(ArtPollReplyHook hook) {
  std::lock_guard lock(gPollReplyLock);
  gPollReply = std::move(hook);
  gPollReplySet.store(static_cast<bool>(gPollReply));
}

// Ten bytes are the least that can be judged: the eight of the identifier, including its NUL, and
// the two of the opcode.
bool IsArtPollReply(const uint8_t* bytes, size_t length) {
  static constexpr uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
  constexpr uint8_t kOpLow = 0x00, kOpHigh = 0x21;  // OpPollReply 0x2100, low byte first
  return bytes && length >= 10 && std::memcmp(bytes, kId, sizeof kId) == 0 && bytes[8] == kOpLow &&
         bytes[9] == kOpHigh;
}

bool JoinTapSacnUniverse(int universe, uint32_t interfaceAddress) {
  if (universe < kSacnMinUniverse || universe > kSacnMaxUniverse) return false;
  std::lock_guard lock(gConfigLock);
  const std::pair<uint32_t, uint32_t> group{SacnMulticastGroup(universe), interfaceAddress};
  // Recorded before the join is tried, so a group that fails now is tried again at each later
  // update until the tap's groups are released.
  gTapGroups.insert(group);
  UpdateGroups(gSelectedUniverses);
  // Another group's failure in the same pass is not this join's error.
  const bool joined = gMemberships.joined(group.first, group.second);
  if (joined) errno = 0;
  return joined;
}

// Groups that the profile selection wants too stay joined; only those wanted by the tap alone are
// left.
void ReleaseTapSacnGroups() {
  std::lock_guard lock(gConfigLock);
  gTapGroups.clear();
  UpdateGroups(gSelectedUniverses);
}

void InstallDmxInputReceiver() {
  SetDmxInputConfigurationHook(ConfigureDmxInput);
}

// The thread is joined before the sockets are closed, so it does not poll a descriptor number that
// may have been reused. Since it waits for that thread, this must not be called from the tap or
// the poll-reply hook.
void StopDmxInput() {
  std::lock_guard lock(gConfigLock);
  if (gRunning.load()) {
    gStop.store(true);
    if (gThread.joinable()) gThread.join();
    gRunning.store(false);
  }
  gTapGroups.clear();
  gSelectedUniverses.clear();
  CloseArtNetSocket();
  CloseSacnSocket();
}

bool DmxInputRunning() {
  return gRunning.load();
}

// A group joined on several interfaces is listed once; the result is in ascending order, in host
// order.
std::vector<uint32_t> JoinedSacnGroups() {
  std::lock_guard lock(gConfigLock);
  std::set<uint32_t> groups;
  for (const auto& [group, iface] : gMemberships.memberships()) groups.insert(group);
  return {groups.begin(), groups.end()};
}

bool SendDaemonShow() {
  const StatusBytes m = BuildDaemonCommand(FourCharCode("SHOW"), DaemonCommandForm::kPlain);
  return SendOnArtNetSocket(m.data(), m.size(), INADDR_LOOPBACK, Settings().daemonPort);
}

bool SendDaemonCommand(uint32_t command) {
  const StatusBytes m = BuildDaemonCommand(command, DaemonCommandForm::kPlain);
  // The four-character code sits at byte 8 of the message and need not end in a NUL, hence the
  // precision in the format.
  LogPrintf("sendDaemonCommand: '%.4s'\n", reinterpret_cast<const char*>(m.data() + 8));
  return SendOnArtNetSocket(m.data(), m.size(), INADDR_LOOPBACK, Settings().daemonPort);
}

bool SetDaemonPort(const std::string& text) {
  // The text and its NUL right after the command, no data-length field.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  const StatusBytes m = BuildDaemonCommand(FourCharCode("PORT"), DaemonCommandForm::kDataAfterCode,
                                           std::span<const uint8_t>(bytes, text.size() + 1));
  const bool sent = SendOnArtNetSocket(m.data(), m.size(), INADDR_LOOPBACK, Settings().daemonPort);
  LogPrintf("setDaemonPort %d %s\n", sent ? static_cast<int>(m.size()) : -1, text.c_str());
  return sent;
}

// The text goes out without a NUL, so the datagram's length marks its end. An empty text is sent
// as an empty datagram and counts as sent.
bool SendLocalStatusText(const std::string& text) {
  return SendOnArtNetSocket(text.data(), text.size(), INADDR_LOOPBACK, Settings().statusTextPort);
}

}  // namespace zelo
