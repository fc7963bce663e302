/*
 * Tracks the servers that announce themselves by location messages and exchanges status,
 * preference and command messages with them. Two threads, one per socket, filter datagrams and
 * hand them to the main queue, where incomingMessage passes each to handleMessage, which sends it
 * on by its leading tag. A repeating main-loop timer opens sockets that are not valid, checks the
 * daemon and the network interfaces, then lets runStatus mark silent servers lost and poll the
 * rest. The server maps have no lock, so they belong to the main thread; the threads share only
 * atomics, the socket locks and the idle lock with it. What changed gathers as bits in changes_.
 */
#include "control/StatusService.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/AppServices.h"
#include "control/CitpBeacon.h"
#include "control/NetworkInterfaceManager.h"
#include "control/ServerClock.h"
#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "control/StatusMessages.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/ThreadNames.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

constexpr double kTickSeconds = 0.5;
// With a tick of 0.5 s, checking at every second tick looks at the daemon and the interfaces about
// once a second.
constexpr uint32_t kChecksEvery = 2;
// Already past kChecksEvery, so the first tick raises the count to 8 and checks at once.
constexpr uint32_t kFirstLoopcount = 7;
// Twice the tick: a longer gap between two runs means that the main loop stood still, not that the
// servers fell silent.
constexpr double kStallSeconds = 1.0;
constexpr double kHoldOffSeconds = 1.2;
constexpr int kSocketBufferBytes = 262144;
constexpr int kIdleWaitMs = 1000;
// Bounds how long a receiver keeps its useLock with nothing arriving, and so how long closeSockets
// may wait for it.
constexpr int kReceivePollMs = 200;
constexpr auto kHandOverWait = std::chrono::seconds(2);
constexpr size_t kMinZvOStat = 10;
// Covers the two tags compared at offsets 16 and 20, which end at byte 24; kMinMftp likewise
// covers a tag at 32 to 35.
constexpr size_t kMinCitp = 24;
constexpr size_t kMinMftp = 36;
constexpr size_t kMinMftt = 63;
// The first text of a location message, right after the two port bytes at 24 and 25.
constexpr size_t kLocationTypeOffset = 26;

std::atomic<bool> gVerbose{false};
// Set by instance() only, so existing() can look for the service without creating it.
std::atomic<ZvO_Control_Status*> gInstance{nullptr};

std::string AddressKey(uint32_t address) {
  char key[12];
  std::snprintf(key, sizeof key, "%08x", address);
  return key;
}

// The format must take four %u and then one %s. The address is in host order, so the top byte is
// printed first.
void LogAddressLine(const char* format, uint32_t a, const std::string& name) {
  LogPrintf(format, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, name.c_str());
}

void SetSocketBuffers(int s) {
  const int size = kSocketBufferBytes;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Without this option the kernel attaches no packet info, and ReceiveWithInterface leaves the
// interface name empty. A failure is only logged; the socket still receives.
void AskForArrivalInterface(int s) {
  const int on = 1;
  if (const int rc = setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on)) {
    LogPrintf("      setsockopt(IP_PKTINFO) returned %d\n", rc);
    LogPrintf("        errno = %d\n", errno);
  }
}

// The text from at up to its NUL; nothing when there is no NUL inside the
// message.
std::optional<std::string> TerminatedText(const uint8_t* m, size_t length, size_t at, size_t* next) {
  // Keeps length - at from wrapping around, which would let memchr run far past the message.
  if (at >= length) return std::nullopt;
  const void* nul = std::memchr(m + at, 0, length - at);
  if (!nul) return std::nullopt;
  // next is written only on success and points behind the NUL. Since at is passed by value, a
  // caller may give the same variable for at and next and so walk from text to text.
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (m + at));
  *next = at + n + 1;
  return std::string(reinterpret_cast<const char*>(m + at), n);
}

}  // namespace

// ---- Plain functions ----

long ReceiveWithInterface(int socket, uint8_t* buffer, size_t size, uint32_t* senderAddress, uint16_t* senderPort,
                          char* interfaceName, size_t nameSize) {
  // Returns the byte count, or the negative errno with the output arguments untouched. Sender
  // address and port come back in host order. The name is empty when the arrival interface is
  // unknown.
  sockaddr_in from{};
  iovec io{buffer, size};
  // The kernel writes cmsghdr records here and the CMSG macros read them in place, so the bytes
  // need that type's alignment.
  alignas(cmsghdr) uint8_t control[1024];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // Never blocks: a caller that wants to wait polls first, and a datagram gone in the meantime
  // shows up as -EAGAIN.
  const ssize_t n = recvmsg(socket, &msg, MSG_DONTWAIT);
  if (n < 0) return -errno;
  if (senderAddress) *senderAddress = ntohl(from.sin_addr.s_addr);
  if (senderPort) *senderPort = ntohs(from.sin_port);
  if (interfaceName && nameSize) interfaceName[0] = 0;
  // Cut-off control data may hold an incomplete record, so it is not searched at all.
  if (interfaceName && nameSize && !(msg.msg_flags & MSG_CTRUNC)) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      // Copied out because the payload of a control message is not promised to be aligned for
      // in_pktinfo.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      char name[IF_NAMESIZE] = {};
      // A name that does not fit is left out rather than shortened, since a cut name could match
      // another interface.
      if (if_indextoname(static_cast<unsigned>(info.ipi_ifindex), name) && std::strlen(name) < nameSize - 1) {
        std::memcpy(interfaceName, name, std::strlen(name) + 1);
      }
      break;
    }
  }
  return n;
}

// Runs on the receiver threads, so unwanted traffic never occupies the main queue. Each length
// test comes before the compares it covers: "MFTP" needs 36 bytes because its second tag sits at
// 32. A tagged datagram that is long enough is decided by its second tag alone; the rest must pass
// as a status message.
bool FilterStatusDatagram(const uint8_t* d, size_t length) {
  if (!d) return false;
  if (length >= kMinMftp && std::memcmp(d, "MFTP", 4) == 0)
    return std::memcmp(d + 32, "MFTM", 4) == 0 || std::memcmp(d + 32, "MFTT", 4) == 0;
  if (length >= kMinCitp && std::memcmp(d, "CITP", 4) == 0)
    return std::memcmp(d + 16, "PINF", 4) == 0 && std::memcmp(d + 20, "PLoc", 4) == 0;
  return length >= kMinZvOStat && IsStatusMessage(d, length);
}

// Never returns descriptor 0, because the callers here take only values above 0 as an open socket.
// The first 0 is not closed before the retry: while it stays occupied, the second call gets
// another number. A failure comes back as -1.
int SafeSocket(int family, int type, int protocol) {
  int s = socket(family, type | SOCK_CLOEXEC, protocol);
  if (s == 0) {
    LogLine("ERROR: someone must have closed socket 0.  ignoring and retrying");
    s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s == 0) return -1;
  }
  return s;
}

void SafeCloseSocket(int fd) {
  if (fd > 0) {
    close(fd);
  } else {
    LogPrintf("trying to close bad socket %d\n", fd);
  }
}

// The prefixes are tried in order, each once and on what the one before left: "Zelo on Stage"
// gives "Stage". A name without them comes back unchanged.
std::string StripServerNamePrefix(const std::string& name) {
  std::string n = name;
  for (const char* prefix : {"ZeloOstrel on ", "Zelo on "}) {
    const size_t len = std::strlen(prefix);
    if (n.compare(0, len, prefix) == 0) n.erase(0, len);
  }
  return n;
}

std::string ServerDisplayName(const ZeloObject& server, bool withAddress) {
  const std::string name = StripServerNamePrefix(server.name());
  const std::string address = server.addressString();
  if (withAddress && !address.empty()) return name + " (" + address + ")";
  return name;
}

// ---- The service ----

ZvO_Control_Status& ZvO_Control_Status::instance() {
  // The static initialiser runs once even when several threads call at the same time. gInstance is
  // stored after construction, so existing() still gives null while the constructor runs.
  static ZvO_Control_Status* service = [] {
    auto* s = new ZvO_Control_Status(Options{});  // lives for the process
    gInstance.store(s);
    return s;
  }();
  return *service;
}

ZvO_Control_Status* ZvO_Control_Status::existing() {
  return gInstance.load();
}

// The receiver names are set before the threads start, because receiveLoop reads them first. The
// threads may start before any socket exists: they wait on idle_ until openSockets sets sktValid_.
ZvO_Control_Status::ZvO_Control_Status(Options options)
    : options_(std::move(options)),
      net_(options_.networkInterface ? options_.networkInterface : &ZeloNetworkInterface::networkInterface()) {
  citpReceiver_.name = "ZvO_Control_Status citpThread";
  networkReceiver_.name = "ZvO_Control_Status networkThread";
  net_->setVerbose(false);
  net_->scanForInterfaces();
  SetServerMessenger(this);
  if (options_.startThreads) {
    citpReceiver_.thread = std::thread([this] { receiveLoop(citpReceiver_, citpSocket_); });
    networkReceiver_.thread = std::thread([this] { receiveLoop(networkReceiver_, udpSocket_); });
  }
  startupTimerIfNeeded();
}

ZvO_Control_Status::~ZvO_Control_Status() {
  // Comes first: queued hand-overs, timer calls and the notification observer hold their own
  // reference to this flag and test it before they touch the service, so one that runs later does
  // nothing.
  alive_->store(false);
  if (CurrentServerMessenger() == this) SetServerMessenger(nullptr);
  stop_.store(true);
  {
    // The empty lock closes a gap: a receiver that has just tested its wait condition is either
    // asleep by now or has yet to test it again. Without it the notify could fall between test and
    // sleep, and the join would wait out kIdleWaitMs.
    std::lock_guard lock(idleLock_);
  }
  idle_.notify_all();
  // Has to come before the joins, as it ends a receive that is still waiting on a socket.
  stopTimerAndCloseSockets();
  if (citpReceiver_.thread.joinable()) citpReceiver_.thread.join();
  if (networkReceiver_.thread.joinable()) networkReceiver_.thread.join();
}

// Joins with a vertical tab, the separator that separatedStrings splits at. An empty list and a
// list of one empty text both give "".
std::string ZvO_Control_Status::combinedStrings(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += '\v';
    out += texts[i];
  }
  return out;
}

// Gives at least one text: "" yields one empty text, and "a\v" yields "a" and an empty one. Empty
// parts are kept so that positions stay true.
std::vector<std::string> ZvO_Control_Status::separatedStrings(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t tab = text.find('\v', at);
    out.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

int ZvO_Control_Status::sendMsgToZelo(const uint8_t* bytes, size_t length, ZeloObject& server) {
  ZvO_Control_Status* s = existing();
  return s ? s->sendMsg(bytes, length, server) : -1;
}

// May return null; unlike collectorMgr() it does not create the collector. The shared pointer
// keeps the object alive even if it is replaced meanwhile.
std::shared_ptr<ZvMsgNotificationDataCollector> ZvO_Control_Status::collector() const {
  std::lock_guard lock(collectorLock_);
  return collectorMgr_;
}

void ZvO_Control_Status::setCollectorMgr(std::shared_ptr<ZvMsgNotificationDataCollector> collector) {
  std::lock_guard lock(collectorLock_);
  collectorMgr_ = std::move(collector);
}

ZvMsgNotificationDataCollector& ZvO_Control_Status::collectorMgr() {
  std::lock_guard lock(collectorLock_);
  if (!collectorMgr_) collectorMgr_ = std::make_shared<ZvMsgNotificationDataCollector>();
  // The reference outlives the lock and is good only as long as the collector is not replaced by
  // setCollectorMgr. Use it at once and do not store it.
  return *collectorMgr_;
}

void ZvO_Control_Status::setVerboseMode(bool on) {
  gVerbose.store(on);
}

bool ZvO_Control_Status::verbose() const {
  return gVerbose.load();
}

// ---- Servers ----

std::shared_ptr<ZeloObject> ZvO_Control_Status::zeloObjectForName(const std::string& name) const {
  auto it = zeloes_.find(name);
  return it == zeloes_.end() ? nullptr : it->second;
}

std::shared_ptr<ZeloObject> ZvO_Control_Status::zeloObjectForAddress(uint32_t address) const {
  // Every address of this machine leads to the one server remembered in localZelo_, which
  // zeloChangedAddress sets.
  if (address == kLoopbackHost || net_->isLocalAddress(address)) return zeloObjectForName(localZelo_);
  auto it = addresses_.find(AddressKey(address));
  return it == addresses_.end() ? nullptr : it->second;
}

// The form ReadStatusMessage uses. For a local sender the address is ignored and the indexed
// servers are searched by their local flag; if several carry it, the last one in map order wins.
std::shared_ptr<ZeloObject> ZvO_Control_Status::zeloObjectForAddress(uint32_t address, bool local) {
  if (!local) {
    auto it = addresses_.find(AddressKey(address));
    return it == addresses_.end() ? nullptr : it->second;
  }
  std::shared_ptr<ZeloObject> last;
  for (const auto& [key, server] : addresses_)
    if (server->isLocalIP()) last = server;
  return last;
}

// Marks the server as wanted by a client: runStatus polls active servers only, and
// makeRoomForNewServer does not remove them. A new entry has no address yet and stays unpolled
// until a location message brings one.
std::shared_ptr<ZeloObject> ZvO_Control_Status::addZeloForName(const std::string& name) {
  std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
  if (!server) {
    if (verbose()) LogPrintf("adding '%s'\n", name.c_str());
    server = std::make_shared<ZeloObject>(name);
    zeloes_[name] = server;
    changes_ |= kServiceAddresses;
  }
  server->setActive(true);
  changes_ |= kServiceServers;
  return server;
}

void ZvO_Control_Status::addZelo(std::shared_ptr<ZeloObject> server) {
  if (!server || zeloObjectForName(server->name())) return;
  // Name and address are taken before the pointer is moved into the map. The entry must be in the
  // map before reindexAddress, which looks the server up by name.
  const std::string name = server->name();
  const uint32_t address = server->address();
  zeloes_[name] = std::move(server);
  reindexAddress(name, 0, address);
  changes_ |= kServiceServers | kServiceAddresses;
}

// ---- Timer, sockets and the tick ----

void ZvO_Control_Status::startupTimerIfNeeded() {
  // Calling again is harmless until stopTimerAndCloseSockets clears the flag, after which the
  // timer can be started anew.
  if (timerStarted_) return;
  timerStarted_ = true;
  if (options_.startTimer) {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    updateTimer_ = StartRepeatingMainLoopTimer(kTickSeconds, [this, alive] {
      if (alive->load()) timerProc();
    });
  }
  loopcount_ = kFirstLoopcount;
  checkForDaemon();
  changes_ |= kServiceInterfaces;
}

void ZvO_Control_Status::stopTimerAndCloseSockets() {
  StopMainLoopTimer(updateTimer_);
  updateTimer_ = 0;
  timerStarted_ = false;
  closeSockets();
}

void ZvO_Control_Status::closeSockets() {
  // Cleared first, so a receiver that gets the lock after this point turns back instead of
  // starting another receive.
  sktValid_.store(false);
  for (auto [receiver, socket] : {std::pair{&citpReceiver_, &citpSocket_}, std::pair{&networkReceiver_, &udpSocket_}}) {
    const int fd = socket->load();
    if (fd > 0) shutdown(fd, SHUT_RDWR);  // wakes a thread waiting on it
    // The thread is out of its receive before the descriptor can be reused.
    std::lock_guard lock(receiver->useLock);
    if (fd > 0) close(fd);
    socket->store(-1);
  }
}

void ZvO_Control_Status::openSockets() {
  net_->setVerbose(false);
  scanForInterfaces();
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  uint32_t interfaceAddress = 0;
  int citp;
  if (IsMulticastAddress(settings.citpGroup)) {
    // The port and group come from the settings read for this opening, so changed settings take
    // effect when the sockets are next reopened.
    citp = net_->multicastSocketForInterface(nullptr, settings.citpPort, settings.citpGroup, &interfaceAddress, true);
  } else {
    // The group setting names a unicast address: a plain socket on the port.
    citp = SafeSocket(AF_INET, SOCK_DGRAM, 0);
    if (citp > 0) {
      const int on = 1;
      // Must be set before bind, because it lets other sockets with the same option share the
      // port. The zeroed address in the bind means all interfaces.
      setsockopt(citp, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(settings.citpPort);
      if (bind(citp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        LogPrintf("      bind returned %d\n", -1);
        close(citp);
        citp = -1;
      }
    }
  }
  if (citp > 0) {
    if (IsMulticastAddress(settings.citpSecondGroup)) net_->addMulticastAddresses({settings.citpSecondGroup}, citp);
    SetSocketBuffers(citp);
    AskForArrivalInterface(citp);
    if (verbose()) LogPrintf("ZvO_Control_Status created socket %d for CITP on IP %x\n", citp, interfaceAddress);
  }
  citpSocket_.store(citp);
  // Never bound here: the system picks a port at the first send, and replies to that port arrive
  // on this same socket.
  const int udp = SafeSocket(AF_INET, SOCK_DGRAM, 0);
  udpSocket_.store(udp);
  if (udp > 0) {
    SetSocketBuffers(udp);
    AskForArrivalInterface(udp);
    if (verbose()) LogPrintf("ZvO_Control_Status created socket %d for UDP\n", udp);
    sktValid_.store(true);
    {
      // As in the destructor, the empty lock keeps the notify from slipping in between a
      // receiver's test and its sleep.
      std::lock_guard lock(idleLock_);
    }
    idle_.notify_all();
  }
}

// Sockets closed by the checks below are reopened at the start of the next tick, half a second
// later. runStatus still runs in between, and sendTo then drops its messages because the socket is
// -1.
void ZvO_Control_Status::timerProc() {
  ++loopcount_;
  if (!sktValid_.load()) openSockets();
  if (loopcount_ >= kChecksEvery) {
    loopcount_ = 0;
    // Read before the interface check, so daemonPid_ is brought up to date even when an interface
    // change already forces the close.
    const bool daemonChanged = checkForDaemon();
    if (net_->checkForInterfaceChanges()) {
      changes_ |= kServiceInterfaces;
      scanForInterfaces();
      closeSockets();
    } else if (daemonChanged) {
      closeSockets();
    }
  }
  runStatus();
}

bool ZvO_Control_Status::checkForDaemon() {
  const int32_t pid = GetProcessIdByName(options_.daemonProcessName.c_str());
  // Compares process ids, not just running or stopped, so a daemon restarted between two checks
  // counts as a change too.
  if (pid == daemonPid_) return false;
  daemonPid_ = pid;
  daemonRunning_ = pid > 0;
  LogLine(daemonRunning_ ? "local ZeloDaemon running" : "local ZeloDaemon not running");
  return true;
}

void ZvO_Control_Status::scanForInterfaces() {
  net_->scanForInterfaces();
  changes_ |= kServiceInterfaces;
  for (auto& [name, server] : zeloes_) {
    server->setIsReachable(net_->isReachable(server->address()));
    // A server without an address keeps its earlier local flag, as address 0 says nothing about
    // where it runs.
    if (server->address() != 0) server->setIsLocalIP(net_->isLocalAddress(server->address()));
  }
}

// Sends nothing itself. Setting needsPrefUpdate makes the next runStatus ask each active, running
// server that has an address for its full preferences again.
void ZvO_Control_Status::refreshAllZeloStatus() {
  changes_ |= kServiceInterfaces;
  for (auto& [name, server] : zeloes_) {
    server->setGeneralStatusArrived(0);
    server->setNeedsPrefUpdate(true);
    server->setEthIfName(std::nullopt);
    server->addChanges(kChangeNetwork);
  }
}

// Rebuilds both indexes from zeloes_. When servers share an address, the one visited last holds
// the key, while namesByAddress_ remembers all of them.
void ZvO_Control_Status::updateAddresses() {
  addresses_.clear();
  namesByAddress_.clear();
  for (auto& [name, server] : zeloes_) {
    if (server->address() == 0) continue;
    addresses_[AddressKey(server->address())] = server;
    namesByAddress_[server->address()].insert(name);
    server->setIsLocalIP(net_->isLocalAddress(server->address()));
  }
  changes_ |= kServiceAddresses;
}

// Moves one server in the address indexes without a full rebuild; 0 stands for no address on
// either side. The name must still be in zeloes_ when it gains an address, and from must be the
// address it was indexed under. Equal addresses change nothing.
void ZvO_Control_Status::reindexAddress(const std::string& name, uint32_t from, uint32_t to) {
  if (from == to) return;
  if (from != 0) {
    if (auto it = namesByAddress_.find(from); it != namesByAddress_.end()) it->second.erase(name);
    refreshAddressKey(from);
  }
  if (to != 0) {
    namesByAddress_[to].insert(name);
    refreshAddressKey(to);
    if (std::shared_ptr<ZeloObject> server = zeloObjectForName(name)) server->setIsLocalIP(net_->isLocalAddress(to));
  }
}

// Gives the key to the last name in the address's set. If two servers share an address and that
// one moves off, the other gets the key back; when none is left, both index entries go.
void ZvO_Control_Status::refreshAddressKey(uint32_t address) {
  auto it = namesByAddress_.find(address);
  std::shared_ptr<ZeloObject> last = it == namesByAddress_.end() || it->second.empty()
                                         ? nullptr
                                         : zeloObjectForName(*it->second.rbegin());
  if (last) {
    addresses_[AddressKey(address)] = std::move(last);
  } else {
    addresses_.erase(AddressKey(address));
    if (it != namesByAddress_.end()) namesByAddress_.erase(it);
  }
}

// Keeps a name in either the current or the lost list, never both. A name already current returns
// early, which is enough because noteLost removes it from currentNames_.
void ZvO_Control_Status::noteCurrent(const std::string& name) {
  if (!currentNames_.insert(name).second) return;
  current_.push_back(name);
  changes_ |= kServiceServers;
  if (auto it = lostSequence_.find(name); it != lostSequence_.end()) {
    lostInOrder_.erase(it->second);
    lostSequence_.erase(it);
  }
}

void ZvO_Control_Status::noteLost(const std::string& name) {
  std::erase(current_, name);
  currentNames_.erase(name);
  // A name already lost keeps its earlier number, so its place in the queue for removal does not
  // move back.
  if (lostSequence_.contains(name)) return;
  lostSequence_[name] = nextLost_;
  lostInOrder_[nextLost_++] = name;
}

// Removes at most one server: the one lost longest that no client has made active. Returns false
// when every lost server is wanted or none is lost, and the newcomer is then refused.
bool ZvO_Control_Status::makeRoomForNewServer() {
  for (auto it = lostInOrder_.begin(); it != lostInOrder_.end();) {
    // A copy, because the erase below destroys the text that the iterator points to.
    const std::string name = it->second;
    std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
    if (server && server->active()) {
      ++it;  // a client wants it: kept
      continue;
    }
    it = lostInOrder_.erase(it);
    lostSequence_.erase(name);
    if (!server || currentNames_.contains(name)) continue;
    // Has to come before the erase from zeloes_, as the address is read from the server and the
    // index must not keep a name without one.
    reindexAddress(name, server->address(), 0);
    zeloes_.erase(name);
    if (localZelo_ == name) localZelo_.clear();
    changes_ |= kServiceServers;
    return true;
  }
  return false;
}

void ZvO_Control_Status::zeloChangedAddress(const std::string& name, uint32_t address) {
  if (net_->isLocalAddress(address)) {
    if (verbose()) LogPrintf("Local Zelo is '%s'\n", name.c_str());
    localZelo_ = name;
  }
  changes_ |= kServiceAddresses;
  if (std::shared_ptr<ZeloObject> server = zeloObjectForName(name)) {
    server->addChanges(kChangeAddress);
    NotificationCenter::defaultCenter().post(kZeloStatusChangeNotification, server.get(),
                                             Value::dictionary({{"Type", "ZeloAddressChanged"}}));
  }
}

uint32_t ZvO_Control_Status::runStatus() {
  const double now = ServerNow();
  // 1. A main loop that stood still must not make every server look lost.
  if (previousRun_ != 0 && now - previousRun_ > kStallSeconds) holdOff_ = now + kHoldOffSeconds;
  // 2.
  const double cutOff = now - plocTimeout_;
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  // 3.
  for (auto& [name, server] : zeloes_) {
    // The valid flag makes a loss happen once: it is cleared below and set again only by the next
    // location message. The server object stays in zeloes_, so clients keep their pointer.
    if (server->lastPLocValid() && server->lastPLoc() < cutOff && now > holdOff_) {
      if (plocReport_) LogAddressLine("### Lost contact with %u.%u.%u.%u: '%s'\n", server->address(), name);
      noteLost(name);
      changes_ |= kServiceServers;
      server->setLastPLocValid(false);
      server->setIsRunning(false);
      // Needs the old address, so it comes before setAddress clears it; the log line above depends
      // on the same order.
      reindexAddress(name, server->address(), 0);
      server->setAddress(0, 0);
      server->setProgress(0, 0);
      server->setGeneralStatusArrived(0);
      server->setNeedsPrefUpdate(true);
      server->setEthIfName(std::nullopt);
      continue;
    }
    if (server->address() == 0 || !server->active() || !server->isRunning()) continue;
    // Fewer than two entries counts as not yet loaded. Until the preferences are there the server
    // gets only this request, on the status port; afterwards it gets status requests on the daemon
    // port.
    if (!server->prefsDict().isDictionary() || server->prefsDict().size() < 2 || server->needsPrefUpdate()) {
      if (verbose()) LogLine("getting prefs");
      sendTo(BuildPrefDictionaryRequest(), net_->convertLocalAddress(server->address()), settings.statusPort);
    } else {
      const StatusRequest request = server->request();
      if (request.kind != 0) {
        const uint32_t to = server->isLocalIP() ? kLoopbackHost : net_->convertLocalAddress(server->address());
        server->updatePolledPrefsWithGracePeriod(holdOff_);
        sendTo(BuildStatusRequest(request), to, settings.daemonPort);
      }
    }
  }
  // 4.
  if (holdOff_ != 0 && now > holdOff_) holdOff_ = 0;
  previousRun_ = now;
  return changes_;
}

// ---- Receiving ----

void ZvO_Control_Status::receiveLoop(Receiver& receiver, std::atomic<int>& socket) {
  SetCurrentThreadName(receiver.name);
  std::vector<uint8_t> buffer(kReceiveRecordDatagramBytes);
  while (!stop_.load()) {
    if (!sktValid_.load()) {
      std::unique_lock lock(idleLock_);
      idle_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                     [this] { return stop_.load() || sktValid_.load(); });
      continue;
    }
    ReceivedDatagram record;
    long n = 0;
    {
      // Held across poll and receive, so that closeSockets cannot close the descriptor, and the
      // system cannot reuse its number, while this thread works with it. Socket and flag are read
      // again under the lock because either may have changed since the test above.
      std::lock_guard lock(receiver.useLock);
      const int fd = socket.load();
      if (fd < 0 || !sktValid_.load()) continue;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kReceivePollMs) <= 0 || !(p.revents & POLLIN)) continue;
      n = ReceiveWithInterface(fd, buffer.data(), buffer.size(), &record.senderAddress, &record.senderPort,
                               record.interfaceName, sizeof record.interfaceName);
    }
    if (n <= 0 || !FilterStatusDatagram(buffer.data(), static_cast<size_t>(n))) continue;
    record.length = static_cast<uint32_t>(n);
    // Only the received bytes are copied, since the next receive overwrites the buffer.
    record.datagram.assign(buffer.begin(), buffer.begin() + n);
    // Called without useLock: the main thread may be in closeSockets waiting for that lock, and
    // holding it here while waiting for the main thread would block both.
    handOver(record);
  }
}

void ZvO_Control_Status::handOver(const ReceivedDatagram& record) {
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  // The block shares ownership of the record and of the alive flag, so both stay valid even if it
  // runs after this function has given up waiting and returned.
  auto shared = std::make_shared<ReceivedDatagram>(record);
  const bool taken = MainQueue::syncFor(
      [this, alive, shared] {
        if (alive->load()) incomingMessage(*shared);
      },
      kHandOverWait);
  if (taken) handedOver_.fetch_add(1);
}

void ZvO_Control_Status::incomingMessage(const ReceivedDatagram& record) {
  const uint32_t real = record.senderAddress;
  const bool local = net_->isLocalAddress(real);
  // A server on this machine may send from any of its addresses; folding them into loopback gives
  // it one address in the index. The real one is passed along as well.
  const uint32_t use = local ? kLoopbackHost : real;
  const size_t length = std::min<size_t>(record.length, record.datagram.size());
  const DumpSender sender{real, record.senderPort};
  DumpStatusMessage("incomingMessage", record.datagram.data(), length, &sender, nullptr);
  handleMessage(record.datagram.data(), local, use, real, record.interfaceName, length);
}

// The status test comes first, then the four-letter tags. Each branch checks its own length before
// reading further, so this does not depend on the receive filter having run.
void ZvO_Control_Status::handleMessage(const uint8_t* m, bool local, uint32_t clientAddress, uint32_t realAddress,
                                       const std::string& interfaceName, size_t length) {
  if (!m) return;
  if (length >= kMinZvOStat && IsStatusMessage(m, length)) {
    ReadStatusMessage(*this, m, length, local, clientAddress);
  } else if (length >= 4 && std::memcmp(m, "CITP", 4) == 0) {
    handleLocation(m, length, clientAddress, realAddress, interfaceName);
  } else if (length >= 4 && std::memcmp(m, "MFTP", 4) == 0) {
    // Only the MFTT kind is read; other MFTP datagrams that passed the filter end here without a
    // log line.
    if (length < kMinMftp || std::memcmp(m + 32, "MFTT", 4) != 0) return;
    if (length < kMinMftt) {
      LogPrintf("### MFTT of %zu bytes from %s is shorter than its fields, dropped\n", length,
                FormatIPv4(realAddress).c_str());
      return;
    }
    if (std::shared_ptr<ZeloObject> server = zeloObjectForAddress(clientAddress))
      if (server->readFileTransferStatus(m, length)) changes_ |= kServiceContent;
  } else {
    LogPrintf("incomingMessage of %d bytes\n", static_cast<int>(length));
  }
}

// Reads a location message: size at 8, tags at 16 and 20, port at 24, then the texts type, name
// and state, each closed by a NUL. Example: "MediaServer" fills 26 to 37 with its NUL, so the name
// starts at 38; "Zelo on A" takes 10 bytes and the state starts at 48. A missing NUL or another
// type drops the message before anything is changed.
void ZvO_Control_Status::handleLocation(const uint8_t* m, size_t length, uint32_t clientAddress, uint32_t realAddress,
                                        const std::string& interfaceName) {
  if (length < kLocationTypeOffset || std::memcmp(m + 16, "PINF", 4) != 0 || std::memcmp(m + 20, "PLoc", 4) != 0)
    return;
  // Little-endian, built byte by byte so that neither alignment nor the machine's byte order
  // matters. It is only checked against a minimum; the texts are bounded by the received length.
  const uint32_t size = uint32_t(m[8]) | uint32_t(m[9]) << 8 | uint32_t(m[10]) << 16 | uint32_t(m[11]) << 24;
  if (size < kCitpMinLocationBytes) return;
  size_t next = 0;
  const std::optional<std::string> type = TerminatedText(m, length, kLocationTypeOffset, &next);
  if (!type || *type != "MediaServer") return;
  const std::optional<std::string> name = TerminatedText(m, length, next, &next);
  if (!name || name->compare(0, 4, "Zelo") != 0) return;
  const std::optional<std::string> state = TerminatedText(m, length, next, &next);
  if (!state) return;
  const bool running = *state == "Running";
  // Low byte first: 0x39 0x30 gives 0x3039, which is 12345.
  const uint16_t port = static_cast<uint16_t>(m[24] | m[25] << 8);
  const double now = ServerNow();

  std::shared_ptr<ZeloObject> server = zeloObjectForName(*name);
  if (server) {
    server->setName(*name);
    // Collects the change bits for this server: 1 for address or port, 2 for the running state.
    uint32_t h = 0;
    auto addressChanged = [&] {
      const uint32_t old = server->address();
      server->setAddress(clientAddress, realAddress);
      server->setNeedsProductUpdate(true);
      // A plain assignment loses nothing, because both calls of this lambda come before the other
      // bits are added.
      h = 1;
      reindexAddress(*name, old, clientAddress);
      changes_ |= kServiceAddresses;
      zeloChangedAddress(*name, clientAddress);
    };
    if (server->address() != clientAddress) addressChanged();
    if (!server->isReachable()) {
      server->setIsReachable(net_->isReachable(clientAddress));
      // A known server that has become reachable is announced like an address change even if its
      // address is the same; reindexAddress then sees equal addresses and does nothing.
      if (server->isReachable()) addressChanged();
    }
    if (server->isRunning() != running) {
      server->setIsRunning(running);
      h |= 2;
      changes_ |= kServiceRunningState;
      server->setNeedsProductUpdate(true);
    }
    if (server->tcpPort() != port) {
      server->setTcpPort(port);
      h |= 1;
      changes_ |= kServiceAddresses;
      server->setNeedsProductUpdate(true);
    }
    server->addChanges(h);
    if (plocReport_) {
      const double since = now - server->lastPLoc();
      LogPrintf("### PLoc from %u.%u.%u.%u (%0.1fs) '%s'\n", clientAddress >> 24, (clientAddress >> 16) & 0xFF,
                (clientAddress >> 8) & 0xFF, clientAddress & 0xFF, since, name->c_str());
    }
  } else {
    if (zeloes_.size() >= options_.maxServers && !makeRoomForNewServer()) {
      // A count of 0 logs nothing. Otherwise the line shows the drops since the last one: a total
      // of 50 with 20 already logged prints 30.
      if (const uint64_t total = droppedLocations_.count(HostTimeNs())) {
        LogPrintf("### location message of a new server from %s dropped: %zu servers listed, none lost "
                  "(%llu dropped since the last line)\n",
                  FormatIPv4(realAddress).c_str(), zeloes_.size(),
                  static_cast<unsigned long long>(total - loggedDrops_));
        loggedDrops_ = total;
      }
      return;
    }
    server = std::make_shared<ZeloObject>(*name);
    server->setIsRunning(running);
    server->setAddress(clientAddress, realAddress);
    server->setIsReachable(net_->isReachable(clientAddress));
    server->setTcpPort(port);
    server->setNeedsProductUpdate(true);
    // Must come before the next two calls, which find the server by name: without the entry no
    // notification would be posted and the address key would not be set.
    zeloes_[*name] = server;
    zeloChangedAddress(*name, clientAddress);
    reindexAddress(*name, 0, clientAddress);
    changes_ |= kServiceServers | kServiceAddresses;
    if (plocReport_) LogAddressLine("### Added new %u.%u.%u.%u: '%s'\n", server->address(), *name);
  }
  // Applies to new and known servers alike: the fresh time and the valid flag arm the loss check
  // in runStatus again, and noteCurrent takes the name off the lost list.
  server->setLastPLoc(now);
  server->setLastPLocValid(true);
  noteCurrent(*name);
  server->doProductUpdate();
  changes_ |= server->updateEthIfNames(interfaceName.empty() ? std::optional<std::string>() : interfaceName);
}

// ---- Sending ----

void ZvO_Control_Status::sendTo(const StatusBytes& message, uint32_t address, uint16_t port) {
  const int s = udpSocket_.load();
  if (s <= 0 || address == 0) return;
  SocketSendTo(s, message.data(), message.size(), {address, port});
}

// Unlike sendTo it reports the outcome: -1 without a socket, otherwise the result of the send.
int ZvO_Control_Status::sendMsg(const uint8_t* bytes, size_t length, ZeloObject& server) {
  const int s = udpSocket_.load();
  if (s <= 0) return -1;
  return static_cast<int>(SocketSendTo(s, bytes, length,
                                       {net_->convertLocalAddress(server.address()),
                                        GetServerNetworkSettings().statusPort}));
}

void ZvO_Control_Status::getPrefValue(const std::string& name, ZeloObject& server) {
  if (server.address() == 0) return;
  const std::optional<StatusBytes> m = BuildGetPrefMessage(name);
  if (!m) {
    LogPrintf("### preference name of %zu bytes is too long to ask for\n", name.size());
    return;
  }
  sendTo(*m, net_->convertLocalAddress(server.address()), GetServerNetworkSettings().statusPort);
}

void ZvO_Control_Status::setPref(const std::string& name, const std::string& value, ZeloObject& server,
                                 uint16_t flags) {
  std::string key = name;
  const Value& prefs = server.prefsDict();
  // A name that is not a key itself may be the alias of one: if the entry "k1" has the "_alias"
  // "front", setting "front" sends "k1". The first match is taken; with no match the name is sent
  // as given.
  if (!name.empty() && prefs.isDictionary() && !prefs.find(name)) {
    for (const auto& [entryKey, entry] : *prefs.asDictionary()) {
      if (entry.isDictionary() && entry["_alias"].isString() && *entry["_alias"].asString() == name) {
        key = entryKey;
        break;
      }
    }
  }
  if (key == "mixes") server.rereadMixesIfWanted();
  if (server.address() == 0) return;
  server.anticipatePrefUpdates();
  const std::optional<StatusBytes> m = BuildSetPrefMessage(key, value, flags);
  if (m) sendTo(*m, net_->convertLocalAddress(server.address()), GetServerNetworkSettings().statusPort);
}

void ZvO_Control_Status::requestLayerDetail(int layer, ZeloObject& server) {
  // The layer must lie in 0 to layerCount() - 1, and the server must pass the same address, active
  // and running tests that runStatus applies before polling.
  if (layer < 0 || layer >= server.layerCount() || server.address() == 0 || !server.active() || !server.isRunning())
    return;
  const uint32_t to = server.isLocalIP() ? kLoopbackHost : net_->convertLocalAddress(server.address());
  sendTo(BuildLayerDetailRequest(layer), to, GetServerNetworkSettings().daemonPort);
}

void ZvO_Control_Status::sendZeloRemoteCommand(uint32_t command, const std::string& name) {
  std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
  if (command == 0 || !server || server->address() == 0) return;
  sendTo(BuildRemoteCommand(command), server->address(), GetServerNetworkSettings().statusPort);
}

void ZvO_Control_Status::sendZeloRemoteCommand(uint32_t command, const std::string& name, const uint8_t* data,
                                               size_t length) {
  std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
  if (command == 0 || !server || server->address() == 0) return;
  // A null pointer makes the length 0, whatever the caller passed, so no span over null with a
  // size arises.
  sendTo(BuildRemoteCommandWithData(command, std::span<const uint8_t>(data, data ? length : 0)),
         net_->convertLocalAddress(server->address()), GetServerNetworkSettings().statusPort);
}

// Takes a bare address and no name, so it also reaches a server that is not in the list.
void ZvO_Control_Status::forceSendZeloRemoteCommand(uint32_t command, uint32_t address) {
  if (command == 0 || address == 0) return;
  sendTo(BuildRemoteCommand(command), address, GetServerNetworkSettings().statusPort);
}

void ZvO_Control_Status::sendZeloDaemonCommand(uint32_t command, const std::string& name) {
  std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
  if (command == 0 || !server || server->address() == 0) return;
  sendTo(BuildDaemonCommand(command, DaemonCommandForm::kPlain), net_->convertLocalAddress(server->address()),
         GetServerNetworkSettings().daemonPort);
}

void ZvO_Control_Status::sendZeloDaemonCommand(uint32_t command, const Value& data, const std::string& name) {
  std::shared_ptr<ZeloObject> server = zeloObjectForName(name);
  if (command == 0 || !server || server->address() == 0) return;
  std::vector<uint8_t> bytes;
  if (const std::string* text = data.asString()) {
    bytes.assign(text->begin(), text->end());
    // A text is sent with its closing NUL, which counts towards the length: "ab" becomes 3 bytes.
    // Data goes out unchanged, and any other kind of value gives an empty payload.
    bytes.push_back(0);
  } else if (const Data* d = data.asData()) {
    bytes = *d;
  }
  sendTo(BuildDaemonCommand(command, DaemonCommandForm::kWithLength, bytes),
         net_->convertLocalAddress(server->address()), GetServerNetworkSettings().daemonPort);
}

void ZvO_Control_Status::setupRemoteNotificationHandler() {
  // A token means the observer is already registered; a second one would carry out every remote
  // request twice.
  if (remoteObserver_.token()) return;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  remoteObserver_ = ScopedObserver(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(
          kZeloRemoteNotification,
          [this, alive](const Notification& n) {
            if (!alive->load()) return;
            // The pointer form of any_cast gives null for another payload type instead of
            // throwing; such a notification is handled as an empty Value.
            const Value* info = std::any_cast<Value>(&n.userInfo);
            ZeloRemoteNotification(info ? *info : Value());
          },
          Delivery::MainThread));
}

void ZvO_Control_Status::ZeloRemoteNotification(const Value& info) {
  const int64_t type = info["type"].intValue(0);
  const std::string pref = info["prefName"].stringValue();
  std::shared_ptr<ZeloObject> server = zeloObjectForName(info["fixtureName"].stringValue());
  if (type == 1) {
    if (server) getPrefValue(pref, *server);
  } else if (type == 2) {
    if (!server) return;
    setPref(pref, info["prefValue"].stringValue(), *server);
    // A new alias makes the stored preferences out of date. Emptying them and setting
    // needsPrefUpdate makes runStatus ask for the full dictionary before it polls status again.
    if (pref == "alias") {
      server->setGeneralStatusArrived(0);
      server->setPrefsDict(Value(Dictionary{}));
      server->setNeedsPrefUpdate(true);
    }
  } else {
    std::string description;
    if (std::optional<Data> xml = writePropertyList(info, PlistFormat::Xml)) description.assign(xml->begin(), xml->end());
    LogPrintf("ERROR: unhandled ZeloRemoteNotification %s\n", description.c_str());
  }
}

}  // namespace zelo
