/*
 * Receives player-sync, source-time and timecode datagrams on one multicast UDP socket, sends
 * timecode packets through the same socket, and builds the player-sync text for others to fetch.
 * StartTimecodeSyncListener opens the socket and starts a single receive thread, which sorts each
 * datagram by its first four bytes and passes it to an installed hook. The socket and its send
 * settings are atomics shared by that thread and the senders, with a negative descriptor meaning
 * closed. A mutex and condition variable guard only the thread's start, stop and sleep.
 */
#include "control/SyncSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/RenderGate.h"
#include "control/NetworkInterfaces.h"
#include "control/NetworkTime.h"
#include "control/ZeloHelpers.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/TnLog.h"

namespace {

constexpr int kReceivePollMs = 200;
constexpr auto kClosedSocketWait = std::chrono::seconds(1);
constexpr size_t kControlBufferSize = 512;

// ---- Player-sync text ----
ZeloValueNode* PlayerSyncNode() {
  static ZeloValueNode* node = new ZeloValueNode();  // lives for the process
  return node;
}
std::atomic<char> gSendGroup{'_'};
// Guards gPacketText alone. The value tree behind it has no lock, so the setters and
// BuildPlayerSyncPacket must not run at the same time on different threads.
std::mutex gPacketTextMutex;
std::string gPacketText;

// Converts a local host time to network time in nanoseconds, then to seconds at millisecond
// precision: a network time of 1,500,000,000 becomes 1.5.
double NetworkSeconds(int64_t localHostTime) {
  return RoundToMilliseconds(static_cast<double>(ZeloTimeFromLocal(localHostTime)) * 1e-9).seconds;
}

// ---- Hooks ----
std::atomic<PlayerSyncPacketHook> gPlayerSyncHook{nullptr};
std::atomic<SyncSourceTimeHook> gSourceTimeHook{nullptr};
std::atomic<TimecodePacketHook> gTimecodeHook{nullptr};
std::atomic<SyncInterfaceAddressHook> gInterfaceHook{nullptr};

// ---- Socket state: written on the main thread, read by the receive task
// and the player threads ----
std::atomic<int> gSocket{-1};
// Interface address, in host order, of the last start; 0 after a shutdown. A start with a
// different address closes the open socket first.
std::atomic<uint32_t> gOpenedFor{0};
std::atomic<uint32_t> gSendAddress{kDefaultSyncGroup};
std::atomic<uint16_t> gSendPort{kDefaultSyncPort};
std::atomic<bool> gLocalMode{false};

std::mutex gTaskMutex;
std::condition_variable gTaskWake;
std::thread gTask;
std::atomic<bool> gTaskStop{false};
// One byte longer than a receive may fill, so a NUL fits even behind a datagram of full size.
uint8_t gReceiveBuffer[kSyncReceiveBufferSize + 1];

bool TaskShouldEnd() {
  return gTaskStop.load() || zelo::IsQuitting();
}

// Both the opening of a socket and the stop request are notified, so the wait normally ends early.
// Quitting is not notified here; the timeout bounds how long that goes unseen.
void SleepWhileClosed() {
  std::unique_lock lock(gTaskMutex);
  gTaskWake.wait_for(lock, kClosedSocketWait, [] { return TaskShouldEnd() || gSocket.load() >= 0; });
}

// Hooks run on the receive thread and get a pointer into the shared buffer, which the next
// datagram overwrites, so a hook must copy what it wants to keep.
void DispatchDatagram(size_t n, const msghdr& msg, const sockaddr_in& from) {
  const uint32_t sender = ntohl(from.sin_addr.s_addr);
  const uint8_t* data = gReceiveBuffer;
  gReceiveBuffer[n] = 0;
  if (n >= 4 && std::memcmp(data, "Zelo", 4) == 0) {
    if (n < kPlayerSyncHeaderSize) {
      LogAtLevel(kLogWarning, "sync socket: player-sync datagram of %d bytes from %@ ignored",
                 static_cast<int>(n), IPv4String(sender));
      return;
    }
    if (PlayerSyncPacketHook hook = gPlayerSyncHook.load()) hook(data, n, sender);
    return;
  }
  if (n >= 4 && std::memcmp(data, "ZvTS", 4) == 0) {
    timeval stamp{};
    bool haveStamp = false;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c)))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
        // Copied out because the control data is raw bytes with no promise of timeval alignment.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        haveStamp = true;
      }
    if (SyncSourceTimeHook hook = gSourceTimeHook.load()) hook(data, n, haveStamp ? &stamp : nullptr, sender);
    return;
  }
  // Whatever has neither prefix lands here, including datagrams under four bytes, so the hook has
  // to check length and format itself. The time is taken now, not when the kernel received the
  // datagram.
  if (TimecodePacketHook hook = gTimecodeHook.load()) hook(data, n, sender, HostTimeNs());
}

void TimecodeSyncReceiveTask() {
  SetCurrentThreadName("TimecodeSync");
  alignas(cmsghdr) uint8_t control[kControlBufferSize];
  while (!TaskShouldEnd()) {
    const int s = gSocket.load();
    if (s < 0) {
      SleepWhileClosed();
      continue;
    }
    pollfd pfd{s, POLLIN, 0};
    // The timeout lets the loop look at the stop flag and at a changed socket even when no traffic
    // arrives.
    const int ready = poll(&pfd, 1, kReceivePollMs);
    if (ready == 0) continue;
    sockaddr_in from{};
    iovec iov{gReceiveBuffer, kSyncReceiveBufferSize};
    // Rebuilt on each pass because recvmsg overwrites the name and control lengths; reused values
    // could leave too little room for the next sender or timestamp.
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = (ready < 0 || (pfd.revents & POLLNVAL)) ? -1 : recvmsg(s, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      if (gSocket.load() < 0 || s != gSocket.load()) {
        SleepWhileClosed();
      } else if (!TaskShouldEnd()) {
        LogPrintf("TC error on recvfrom - %d\n", static_cast<int>(n));
        SleepWhileClosed();
      }
      continue;
    }
    // A truncated datagram holds only its beginning, so it is dropped whole instead of being
    // parsed as if complete.
    if (msg.msg_flags & MSG_TRUNC) {
      LogAtLevel(kLogWarning, "sync socket: datagram over %d bytes from %@ dropped",
                 static_cast<int>(kSyncReceiveBufferSize), IPv4String(ntohl(from.sin_addr.s_addr)));
      continue;
    }
    if (n >= 1) DispatchDatagram(static_cast<size_t>(n), msg, from);
  }
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void PutBE64(uint8_t* p, uint64_t v) {
  PutBE32(p, static_cast<uint32_t>(v >> 32));
  PutBE32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace

// ---- Player-sync text ----
void SetPlayerSyncTake(int64_t localHostTime, double value) {
  // A host time of 0 means no take: value and time are removed together, so neither is sent
  // without the other. The load and command setters follow the same rule.
  ZeloValueNode* node = PlayerSyncNode();
  if (localHostTime != 0) {
    node->Child("take", true)->SetNumber(value);
    node->Child("taketime", true)->SetNumber(NetworkSeconds(localHostTime));
  } else {
    node->RemoveChild("take");
    node->RemoveChild("taketime");
  }
  BuildPlayerSyncPacket();
}

void SetPlayerSyncLoad(int64_t localHostTime, double value) {
  ZeloValueNode* node = PlayerSyncNode();
  if (localHostTime != 0) {
    node->Child("load", true)->SetNumber(value);
    node->Child("loadtime", true)->SetNumber(NetworkSeconds(localHostTime));
  } else {
    node->RemoveChild("load");
    node->RemoveChild("loadtime");
  }
  BuildPlayerSyncPacket();
}

void SetPlayerSyncCommand(const std::string& command, int64_t localHostTime) {
  ZeloValueNode* node = PlayerSyncNode();
  if (localHostTime != 0) {
    node->Child("cmd", true)->SetString(command);
    node->Child("cmdtime", true)->SetNumber(NetworkSeconds(localHostTime));
  } else {
    node->RemoveChild("cmd");
    node->RemoveChild("cmdtime");
  }
  BuildPlayerSyncPacket();
}

void SetPlayerSyncSendGroup(char group) {
  gSendGroup.store(group);
  BuildPlayerSyncPacket();
}

void BuildPlayerSyncPacket() {
  const ZeloValueNode* node = PlayerSyncNode();
  // With an empty tree nothing is built and the earlier text stays. Otherwise the text starts with
  // the group, by default "ZeloPlaySync[_]:", followed by the tree's compact text.
  const bool filled = (node->Kind() == ValueKind::kObject && !node->Members().empty()) ||
                      (node->Kind() == ValueKind::kArray && !node->Elements().empty());
  if (!filled) return;
  std::string text = "ZeloPlaySync[";
  text += gSendGroup.load();
  text += "]:";
  text += node->CompactText();
  std::lock_guard lock(gPacketTextMutex);
  gPacketText = std::move(text);
}

std::string PlayerSyncPacketText() {
  std::lock_guard lock(gPacketTextMutex);
  return gPacketText;
}

// ---- Hooks ----
void SetPlayerSyncReceiveHooks(PlayerSyncPacketHook playerSync, SyncSourceTimeHook sourceTime) {
  gPlayerSyncHook.store(playerSync);
  gSourceTimeHook.store(sourceTime);
}
void SetTimecodePacketHook(TimecodePacketHook hook) {
  gTimecodeHook.store(hook);
}
void SetSyncInterfaceAddressHook(SyncInterfaceAddressHook hook) {
  gInterfaceHook.store(hook);
}

uint32_t GetSyncInterfaceAddress() {
  SyncInterfaceAddressHook hook = gInterfaceHook.load();
  // Without a hook the address is loopback, which puts StartTimecodeSyncListener into local mode.
  return hook ? hook() : kLoopbackAddressHost;
}

// ---- Socket ----
void StartTimecodeSyncListener() {
  const uint32_t address = GetSyncInterfaceAddress();
  const SyncEndpoint endpoint = GetSyncEndpoint();
  const bool local = address == kLoopbackAddressHost;
  gLocalMode.store(local);
  gSendAddress.store(local ? kLoopbackAddressHost : endpoint.group);
  gSendPort.store(endpoint.port);
  if (address != gOpenedFor.load() && gSocket.load() >= 0) CloseTimecodeSyncSocket();
  gOpenedFor.store(address);
  // A failed creation leaves a negative descriptor, so a later start tries again; an open socket
  // for the same address is kept.
  if (gSocket.load() < 0) {
    const int s = CreateMulticastSocket(endpoint.port, endpoint.group, address, true, false);
    LogPrintf("  Got socket %d for TC read\n", s);
    if (s >= 0) {
      const int ttl = kSyncMulticastTtl, on = 1;
      setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
      // Asks the kernel to attach the arrival time that DispatchDatagram hands to the source-time
      // hook.
      setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    }
    gSocket.store(s);
  }
  std::lock_guard lock(gTaskMutex);
  if (!gTask.joinable()) {
    gTaskStop.store(false);
    gTask = std::thread(TimecodeSyncReceiveTask);
  }
  gTaskWake.notify_all();
}

void CloseTimecodeSyncSocket() {
  // The exchange gives the descriptor to one caller only, so overlapping calls cannot close it
  // twice.
  const int s = gSocket.exchange(-1);
  if (s >= 0) close(s);
}

void ShutdownTimecodeSyncListener() {
  std::thread task;
  {
    std::lock_guard lock(gTaskMutex);
    gTaskStop.store(true);
    // Moved out so that the join happens without the mutex, which the thread needs to leave
    // SleepWhileClosed; joining under the lock could deadlock. The socket is closed only after the
    // thread has ended.
    task = std::move(gTask);
  }
  gTaskWake.notify_all();
  if (task.joinable()) task.join();
  CloseTimecodeSyncSocket();
  gOpenedFor.store(0);
}

int TimecodeSyncSocket() {
  return gSocket.load();
}
bool TimecodeSyncLocalMode() {
  return gLocalMode.load();
}

// ---- "TCv4" ----
void EncodeTimecodeSyncPacket(const TimecodeSyncPacket& packet, uint8_t out[kTimecodeSyncPacketSize]) {
  std::memset(out, 0, kTimecodeSyncPacketSize);
  std::memcpy(out, "TCv4", 4);
  out[4] = packet.recordKind;
  out[5] = packet.playMode;
  out[6] = packet.syncGroup;
  out[7] = packet.layerSlot;
  PutBE32(out + 8, static_cast<uint32_t>(packet.speed));
  PutBE64(out + 16, static_cast<uint64_t>(packet.position));
  PutBE64(out + 24, static_cast<uint64_t>(packet.networkTime));
}

bool SendTimecodeSync(int layerSlot, int syncGroup, int64_t position, int64_t networkTime, int64_t /*unused*/,
                      int32_t speed, int playMode) {
  const int s = gSocket.load();
  if (s < 0 || gLocalMode.load()) return false;
  // Decided on the full int, before the group is cut to a byte. Groups above the limit go to
  // loopback and are sent even by a backup; other groups are not sent by a backup.
  const bool localOnly = syncGroup > kLocalOnlySyncGroupAbove;
  if (!localOnly && GetIntPref("zelo_is_backup") != 0) return false;
  TimecodeSyncPacket packet;
  packet.playMode = static_cast<uint8_t>(playMode);
  packet.syncGroup = static_cast<uint8_t>(syncGroup);
  packet.layerSlot = static_cast<uint8_t>(layerSlot);
  packet.speed = speed;
  packet.position = position;
  packet.networkTime = networkTime;
  uint8_t bytes[kTimecodeSyncPacketSize];
  EncodeTimecodeSyncPacket(packet, bytes);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(gSendPort.load());
  to.sin_addr.s_addr = htonl(localOnly ? kLoopbackAddressHost : gSendAddress.load());
  return sendto(s, bytes, sizeof(bytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(sizeof(bytes));
}

const char* PlatformUUID() {
  static char buffer[kZeloTimeUuidField] = {};
  static std::once_flag once;
  // Filled once even when several threads call first; the returned pointer stays valid for the
  // life of the process.
  std::call_once(once, [] { CopyPlatformUUID(buffer, sizeof(buffer)); });
  return buffer;
}
