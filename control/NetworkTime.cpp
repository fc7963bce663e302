/*
 * Keeps a network clock as one offset from the host clock, with a learned drift rate to carry it
 * between samples. A send loop multicasts timed packets, and a read loop takes them back in and
 * measures how long each was under way; the next packet carries that figure. ZeloTimeHandlePacket
 * pairs it with the packet before and feeds ZeloTimeFilter, which stores the offset that the
 * conversion functions read from atomics. The filter's own state has no lock, so one thread at a
 * time may feed it. Both loops idle until SetZeloTimeInterface opens a socket.
 */
#include "control/NetworkTime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "control/NetworkInterfaceManager.h"
#include "control/NetworkInterfaces.h"
#include "control/ZeloHelpers.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"

namespace {

constexpr const char* kScaleDefaultsKey = "zelo_time_scale";
constexpr int64_t kSendIntervalNs = 250'000'000;
// Half the send interval, so the loop looks twice in each interval and a due packet waits about
// 125 ms at the longest.
constexpr int64_t kSendWakeNs = 125'000'000;
constexpr int64_t kIdleWakeNs = 1'000'000'000;
// Limits how long the read loop stays on one descriptor before it loads the current one again.
constexpr int kReadPollMs = 200;
constexpr size_t kReadBufferSize = 1024;
constexpr size_t kControlBufferSize = 512;
// The length of the formatted text: 32 hex digits and 4 hyphens.
constexpr size_t kUuidCompareLength = 36;

// ---- Endpoint ----
std::atomic<uint32_t> gSyncGroup{kDefaultSyncGroup};
std::atomic<uint16_t> gSyncPort{kDefaultSyncPort};

// ---- Clock state: single atomic words, read on the render thread ----
std::atomic<bool> gClockStarted{false};
std::mutex gClockStartMutex;
std::atomic<int64_t> gOffset{0};
std::atomic<int64_t> gLastReference{0};
std::atomic<bool> gSynced{false};
std::atomic<double> gScale{0.0};

// ---- Filter state: one receiving thread at a time ----
std::atomic<int64_t> gFilteredOffset{0};
// Plain variables, touched by ZeloTimeFilter and ResetZeloTimeState without a lock.
int32_t gFilterSource = 0;
bool gFilterActive = false;
int32_t gSampleCount = 0;
ZeloTimeSample gRing[kZeloTimeFilterLength];

// ---- Packet state ----
std::mutex gPacketMutex;  // the receiving side's previous packet
int64_t gPrevNetworkTime = 0;
int64_t gPrevReceiveTime = 0;
uint32_t gPrevSequence = 0;
// The sending side's measurement, shared by the service's two loops.
std::atomic<uint32_t> gLoopDelay{0};
std::atomic<uint32_t> gLoopDelaySequence{0};
std::atomic<bool> gMeasurementWaiting{false};
std::atomic<bool> gRunsServiceReader{false};

// ---- Platform identity ----
std::mutex gUuidMutex;
std::string gMachineIdPath = "/etc/machine-id";
bool gUuidRead = false;
char gUuid[512] = {};

// Packet fields are big-endian, written byte by byte, so neither the host's byte order nor
// alignment matters.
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
uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t GetBE64(const uint8_t* p) {
  return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4);
}

int64_t NowNs() {
  return static_cast<int64_t>(HostTimeNs());
}

// The UUID buffer, read once.
const char* PlatformUuid() {
  std::lock_guard lock(gUuidMutex);
  if (!gUuidRead) {
    // Set before the read, so a missing or malformed file is logged once and leaves an empty text,
    // not retried on each packet.
    gUuidRead = true;
    std::memset(gUuid, 0, sizeof(gUuid));
    std::ifstream in(gMachineIdPath);
    std::string id;
    std::getline(in, id);
    const std::string text = FormatPlatformUUID(id);
    if (text.empty()) LogPrintf("### no machine id in %s\n", gMachineIdPath.c_str());
    std::memcpy(gUuid, text.data(), std::min(text.size(), sizeof(gUuid) - 1));
  }
  return gUuid;
}

void StartClock() {
  // The flag is tested again under the lock, since two threads can both pass the test in
  // EnsureClock; the second must not set the offset anew.
  std::lock_guard lock(gClockStartMutex);
  if (gClockStarted.load(std::memory_order_acquire)) return;
  double scale = zelo::UserDefaults::standard().doubleValue(kScaleDefaultsKey, 0.0);
  // A stored value that is not finite or lies outside the limit would skew each drift step, so the
  // clock starts with no drift instead.
  if (!std::isfinite(scale) || scale < -kZeloTimeScaleLimitPpm || scale > kZeloTimeScaleLimitPpm) scale = 0.0;
  LogPrintf("### restoring learned Zelo time scale: %0.2f ppm\n", scale);
  gScale.store(scale);
  const int64_t now = NowNs();
  // Network time is local time minus the offset, so at this moment the clock reads exactly
  // kZeloTimeUnsyncedLeadNs.
  gOffset.store(now - kZeloTimeUnsyncedLeadNs);
  // Drift is counted from the moment the offset was set, not from boot.
  gLastReference.store(now);
  // Stored last with release order: a thread that sees the flag through the acquire load also sees
  // the scale, offset and reference set above.
  gClockStarted.store(true, std::memory_order_release);
}

inline void EnsureClock() {
  if (!gClockStarted.load(std::memory_order_acquire)) StartClock();
}

// ---- The service ----
class ZeloNetTime {
 public:
  static ZeloNetTime& shared() {
    static ZeloNetTime* instance = new ZeloNetTime;  // lives for the process
    return *instance;
  }

  // Must follow stop(): storing the new descriptor replaces the old one without closing it. The
  // endpoint is read here once, so a later SetSyncEndpoint takes effect at the next start.
  void start(uint32_t address) {
    std::lock_guard lock(mutex_);
    const SyncEndpoint endpoint = GetSyncEndpoint();
    txAddress_ = endpoint.group;
    port_ = endpoint.port;
    mcastIf_ = address;
    const int s = CreateMulticastSocket(port_, txAddress_, address, true, true);
    if (s >= 0) {
      const int ttl = kSyncMulticastTtl, on = 1;
      setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
      // Asks the kernel to stamp each datagram on arrival. The read loop passes the stamp on,
      // which keeps its own waking delay out of the measurement.
      setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    }
    startTime_ = NowNs();
    timeBase_ = startTime_ - kZeloTimeUnsyncedLeadNs;
    started_ = true;
    // Published last, because the loops act as soon as they see a descriptor and need the group,
    // port and time base by then.
    socket_.store(s);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    // The exchange makes a second stop find -1 and close nothing.
    const int s = socket_.exchange(-1);
    if (s >= 0) close(s);
  }

  int socket() const { return socket_.load(); }
  bool started() const { return started_.load(); }
  uint32_t group() const { return txAddress_.load(); }
  uint16_t port() const { return port_.load(); }
  void setVerbose(bool v) { verbose_ = v; }

  void sendZeloTime() {
    const char* uuid = PlatformUuid();
    if (!uuidLogged_.exchange(true)) LogPrintf("uuid %s (%d)\n", uuid, static_cast<int>(std::strlen(uuid)));
    const int64_t now = NowNs();
    // Counts up even with no socket open. The first number is 1, which leaves 0 free to mean "no
    // measurement" in measuredOn.
    const int32_t number = ++pktNumber_;
    const int s = socket_.load();
    if (s < 0) return;
    ZeloTimePacket packet;
    packet.sequence = static_cast<uint32_t>(number);
    // Taking the flag with an exchange sends each measurement at most once; a packet with nothing
    // new to report skips both fields.
    if (gMeasurementWaiting.exchange(false)) {
      packet.loopDelay = gLoopDelay.load();
      packet.measuredOn = gLoopDelaySequence.load();
    }
    packet.sendTime = now;
    packet.networkTime = now - timeBase_.load();
    std::strncpy(packet.uuid, uuid, kZeloTimeUuidField - 1);
    uint8_t bytes[kZeloTimePacketSize];
    EncodeZeloTimePacket(packet, bytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_.load());
    to.sin_addr.s_addr = htonl(txAddress_.load());
    const ssize_t r = sendto(s, bytes, sizeof(bytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (verbose_) {
      if (r < 0) LogPrintf("sendZeloTime error (%d) to %08x\n", errno, txAddress_.load());
      LogPrintf("sendZeloTime (%d) %f\n", number, (now - timeBase_.load()) * 1e-9);
      LogPrintf(" prev num (%d) delay %f\n", static_cast<int>(packet.measuredOn), packet.loopDelay * 1e-9);
    }
  }

 private:
  // The member initialisers have run before this body, so both threads find socket_ at -1 and
  // wait.
  ZeloNetTime() {
    std::thread([this] { readThread(); }).detach();
    std::thread([this] { sendThread(); }).detach();
  }

  void sendThread() {
    SetCurrentThreadName("ZeloTime send");
    int64_t wake = NowNs(), next = wake;
    for (;;) {
      if (socket_.load() < 0) {
        // While closed the send time keeps up with the clock, so opening
        // the socket later does not start a burst of catch-up packets.
        wake += kIdleWakeNs;
        next = NowNs();
      } else {
        if (next < NowNs()) {
          sendZeloTime();
          // Advances from the due time, not from now, so lateness does not add up: a packet due at
          // 1000 ms but sent at 1100 ms puts the next at 1250 ms, not 1350.
          next += kSendIntervalNs;
        }
        wake += kSendWakeNs;
      }
      WaitUntilHostTimeNs(static_cast<uint64_t>(std::max<int64_t>(wake, 0)));
    }
  }

  void readThread() {
    SetCurrentThreadName("ZeloTime read");
    // From here on ZeloTimeHandlePacket takes only packets that carry this machine's UUID.
    gRunsServiceReader.store(true);
    uint8_t data[kReadBufferSize];
    alignas(cmsghdr) uint8_t control[kControlBufferSize];
    for (;;) {
      const int s = socket_.load();
      if (s < 0) {
        WaitUntilHostTimeNs(HostTimeNs() + kIdleWakeNs);
        continue;
      }
      pollfd pfd{s, POLLIN, 0};
      const int ready = poll(&pfd, 1, kReadPollMs);
      if (ready == 0) continue;
      sockaddr_in from{};
      iovec iov{data, sizeof(data)};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof(from);
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      // recvmsg overwrites the lengths and flags in this structure, so it is built anew for each
      // datagram.
      msg.msg_controllen = sizeof(control);
      // poll can report a datagram that the kernel then discards; MSG_DONTWAIT keeps the loop from
      // blocking on it and missing a change of socket.
      const ssize_t n = ready < 0 ? -1 : recvmsg(s, &msg, MSG_DONTWAIT);
      if (n < 0) {
        // These two only mean "try again". Any other error waits a second first, so that a
        // descriptor that keeps failing does not spin the loop.
        if (errno == EAGAIN || errno == EINTR) continue;
        WaitUntilHostTimeNs(HostTimeNs() + kIdleWakeNs);
        continue;
      }
      if (msg.msg_flags & MSG_TRUNC) {
        LogAtLevel(kLogWarning, "ZeloTime: dropped a cut datagram from %@",
                   IPv4String(ntohl(from.sin_addr.s_addr)));
        continue;
      }
      if (n >= 4 && std::memcmp(data, "ZvTS", 4) == 0) {
        const timeval* stamp = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP)
            stamp = reinterpret_cast<const timeval*>(CMSG_DATA(c));
        timeval copy{};
        if (stamp) std::memcpy(&copy, stamp, sizeof(copy));
        const int64_t result = ZeloTimeHandlePacket(data, static_cast<size_t>(n), stamp ? &copy : nullptr);
        if (verbose_) {
          LogPrintf("zeloTime %f\n", ZeloTimeFromLocal(NowNs()) * 1e-9);
          const int64_t offset = ZeloTimeOffset();
          LogPrintf("  ZeloTimeOffset %f vs %f (%0.2fuS)\n", result * 1e-9, offset * 1e-9,
                    (result - offset) * 1e-3);
        }
      } else if (verbose_) {
        // Outside text: written as it stands, never as a format.
        LogAtLevel(kLogDebug, "RX: %@",
                   std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n)));
      }
    }
  }

  std::mutex mutex_;
  std::atomic<int> socket_{-1};
  std::atomic<uint32_t> mcastIf_{0};
  std::atomic<uint32_t> txAddress_{kDefaultSyncGroup};
  std::atomic<uint16_t> port_{kDefaultSyncPort};
  std::atomic<int32_t> pktNumber_{0};
  std::atomic<int64_t> startTime_{0};
  std::atomic<int64_t> timeBase_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> verbose_{false};
  std::atomic<bool> uuidLogged_{false};
};

std::atomic<bool> gServiceMade{false};

}  // namespace

// ---- Endpoint ----
SyncEndpoint GetSyncEndpoint() {
  return SyncEndpoint{gSyncGroup.load(), gSyncPort.load()};
}
// The service picks this up at its next start, while SendDivsPacket reads the port afresh for each
// packet.
void SetSyncEndpoint(SyncEndpoint endpoint) {
  gSyncGroup.store(endpoint.group);
  gSyncPort.store(endpoint.port);
}

// ---- Packets ----
void EncodeZeloTimePacket(const ZeloTimePacket& packet, uint8_t out[kZeloTimePacketSize]) {
  // Layout: the tag at 0, three 32-bit fields at 4, 8 and 12, two 64-bit times at 16 and 24, and
  // the UUID field from 32. DecodeZeloTimePacket reads the same offsets, so the two change
  // together.
  std::memset(out, 0, kZeloTimePacketSize);
  std::memcpy(out, "ZvTS", 4);
  PutBE32(out + 4, packet.sequence);
  PutBE32(out + 8, packet.loopDelay);
  PutBE32(out + 12, packet.measuredOn);
  PutBE64(out + 16, static_cast<uint64_t>(packet.sendTime));
  PutBE64(out + 24, static_cast<uint64_t>(packet.networkTime));
  std::memcpy(out + 32, packet.uuid, kZeloTimeUuidField);
}

bool DecodeZeloTimePacket(const uint8_t* data, size_t length, ZeloTimePacket* packet) {
  // Longer input is accepted and its tail ignored. On false the packet is left untouched.
  if (!data || length < kZeloTimePacketSize || std::memcmp(data, "ZvTS", 4) != 0) return false;
  packet->sequence = GetBE32(data + 4);
  packet->loopDelay = GetBE32(data + 8);
  packet->measuredOn = GetBE32(data + 12);
  packet->sendTime = static_cast<int64_t>(GetBE64(data + 16));
  packet->networkTime = static_cast<int64_t>(GetBE64(data + 24));
  std::memcpy(packet->uuid, data + 32, kZeloTimeUuidField);
  return true;
}

void EncodeDivsPacket(uint32_t a, uint32_t b, uint32_t c, uint64_t v, const char* uuid40,
                      uint8_t out[kDivsPacketSize]) {
  // The arguments do not go out in their own order: b at 4, v at 8, c at 16, a at 20, then the
  // UUID field at 24, which stays zero when uuid40 is null.
  std::memset(out, 0, kDivsPacketSize);
  std::memcpy(out, "DIVs", 4);
  PutBE32(out + 4, b);
  PutBE64(out + 8, v);
  PutBE32(out + 16, c);
  PutBE32(out + 20, a);
  if (uuid40) std::memcpy(out + 24, uuid40, kZeloTimeUuidField);
}

int SendDivsPacket(int socket, uint32_t address, uint32_t a, uint32_t b, uint32_t c, uint64_t v) {
  // The flag is tested first because shared() would otherwise create the service and start its
  // threads just to send one packet. A negative socket borrows the service's, and address 0 means
  // its group once it has been started.
  ZeloNetTime* service = gServiceMade.load() ? &ZeloNetTime::shared() : nullptr;
  if (socket < 0) socket = service ? service->socket() : -1;
  if (socket < 0) return -1;
  if (address == 0 && service && service->started()) address = service->group();
  uint8_t bytes[kDivsPacketSize];
  char uuid[kZeloTimeUuidField] = {};
  std::memcpy(uuid, PlatformUuid(), kZeloTimeUuidField);
  EncodeDivsPacket(a, b, c, v, uuid, bytes);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(GetSyncEndpoint().port);
  to.sin_addr.s_addr = htonl(address);
  return static_cast<int>(
      sendto(socket, bytes, sizeof(bytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

// ---- Clock ----
int64_t ZeloTimeFromLocal(int64_t local) {
  EnsureClock();
  int64_t last = gLastReference.load(std::memory_order_relaxed);
  // Several threads convert times; the one that moves the last reference
  // applies the step, so a drift interval is never counted twice.
  if (local - last > kZeloTimeDriftIntervalNs &&
      gLastReference.compare_exchange_strong(last, local, std::memory_order_relaxed)) {
    // No sample has moved the reference for a whole drift interval, so the clock now runs on the
    // learned rate alone until the next one.
    gSynced.store(false, std::memory_order_relaxed);
    // The scale is in parts per million: a gap of 10 s at 20 ppm gives 10,000,000,000 * 20 *
    // 0.000001 = 200,000 ns, so the offset grows by 0.2 ms.
    const double step = static_cast<double>(local - last) * gScale.load(std::memory_order_relaxed) * 1e-6;
    gOffset.fetch_add(static_cast<int64_t>(step), std::memory_order_relaxed);
  }
  return local - gOffset.load(std::memory_order_relaxed);
}

int64_t ZeloTimeToLocal(int64_t network) {
  EnsureClock();
  // Applies no drift step of its own; it undoes ZeloTimeFromLocal as long as the offset has not
  // moved in between.
  return network + gOffset.load(std::memory_order_relaxed);
}

bool ZeloTimeIsSynced() {
  return gSynced.load();
}
double ZeloTimeScale() {
  EnsureClock();
  return gScale.load();
}
int64_t ZeloTimeOffset() {
  EnsureClock();
  return gOffset.load();
}

// Turns one pair of times into the clock's offset. A new source, a jump past the threshold or the
// very first sample restarts the ring; until it is full the newest sample is used as it is, and
// after that the mean of the ring.
int64_t ZeloTimeFilter(int64_t remote, int64_t local, int32_t source) {
  EnsureClock();
  // A local time equal to the last reference changes nothing and gets the present filtered offset
  // back.
  if (local == gLastReference.load()) return gFilteredOffset.load();
  gSynced.store(true);
  const int64_t sample = local - remote;
  const int64_t d = sample - gFilteredOffset.load();
  int64_t result;
  if (source != gFilterSource || d > kZeloTimeResetThresholdNs || d < -kZeloTimeResetThresholdNs ||
      !gFilterActive) {
    LogPrintf("### resetting ZeloTime filter (%0.2fs)\n", d * 1e-9);
    gFilterActive = true;
    gFilterSource = source;
    // The other slots keep old values, but their offsets are not summed until the ring has filled
    // and each has been overwritten.
    gRing[0] = ZeloTimeSample{local, remote, sample, 0.0};
    gSampleCount = 1;
    result = sample;
  } else {
    const int32_t n = gSampleCount;
    ZeloTimeSample& e = gRing[n % kZeloTimeFilterLength];
    e.offset = sample;
    if (n < kZeloTimeFilterLength) {
      result = sample;
    } else {
      // e still holds the sample of 64 steps ago. A peer that repeats its
      // time gives no drift estimate (the ratio would be NaN).
      const int64_t remoteSpan = remote - e.remote;
      if (remoteSpan != 0) {
        // How much faster the local clock runs than the remote one: 16.00032 s local over 16 s
        // remote gives 0.00002, or 20 ppm.
        const double estimate = static_cast<double>(local - e.local) / static_cast<double>(remoteSpan) - 1.0;
        e.drift = estimate;
        // The first estimate is copied to all slots, so later means do not include drifts left
        // from before the ring filled.
        if (n == kZeloTimeFilterLength)
          for (ZeloTimeSample& s : gRing) s.drift = estimate;
      }
      int64_t sum = 0;
      for (const ZeloTimeSample& s : gRing) sum += s.offset;
      result = sum / kZeloTimeFilterLength;
      // By now the slots have been through a further full round of samples, so the mean no longer
      // rests on that one copied estimate.
      if (n > 2 * kZeloTimeFilterLength) {
        double drift = 0;
        for (const ZeloTimeSample& s : gRing) drift += s.drift;
        // Mean and conversion in one step: 64 slots of 0.00002 sum to 0.00128, and 0.00128 * 15625
        // = 20 ppm. A result outside the limit leaves the previous scale in force.
        const double ppm = drift * (1e6 / kZeloTimeFilterLength);
        if (std::isfinite(ppm) && ppm >= -kZeloTimeScaleLimitPpm && ppm <= kZeloTimeScaleLimitPpm)
          gScale.store(ppm);
      }
    }
    // Written only now, because the estimate above needed the old times of this slot.
    e.local = local;
    e.remote = remote;
    gSampleCount = n + 1;
  }
  // Kept apart from gOffset, to which ZeloTimeFromLocal adds drift steps; the next sample is
  // judged against the pure filter result.
  gFilteredOffset.store(result);
  gOffset.store(result);
  gLastReference.store(local);
  return result;
}

int64_t ZeloTimeSetReference(int64_t remote, int64_t local) {
  // The source differs from that of packets, so changing from one to the other restarts the
  // filter. The stores below matter when the filter returns early: they put the offset back to the
  // filtered value.
  const int64_t result = ZeloTimeFilter(remote, local, kZeloTimeSourceReference);
  gOffset.store(result);
  gLastReference.store(local);
  return result;
}

int64_t ZeloTimeHandlePacket(const uint8_t* data, size_t length, const timeval* stamp) {
  const char* ownUuid = PlatformUuid();
  ZeloTimePacket packet;
  if (!DecodeZeloTimePacket(data, length, &packet)) {
    LogAtLevel(kLogWarning, "ZvTS packet of %d bytes ignored (needs %d)", static_cast<int>(length),
               static_cast<int>(kZeloTimePacketSize));
    return gFilteredOffset.load();
  }
  int64_t receiveTime = NowNs();
  if (stamp) {
    timeval wall{};
    gettimeofday(&wall, nullptr);
    // Moves the receive time back by the age of the kernel's stamp. Stamp 9.999000 s and wall
    // clock 10.001000 s give -1,000,000,000 + 998,000,000 = -2,000,000 ns, so 2 ms earlier.
    receiveTime += (static_cast<int64_t>(stamp->tv_sec) - wall.tv_sec) * 1'000'000'000 +
                   (static_cast<int64_t>(stamp->tv_usec) - wall.tv_usec) * 1000;
  }
  if (gRunsServiceReader.load()) {
    if (strncmp(packet.uuid, ownUuid, kUuidCompareLength) != 0) return gFilteredOffset.load();
    // Both times come from this host's clock, so the difference is the true delay. The 32-bit
    // field holds up to about 4.29 s in nanoseconds.
    gLoopDelay.store(static_cast<uint32_t>(receiveTime - packet.sendTime));
    gLoopDelaySequence.store(packet.sequence);
    // Raised after both values are stored, so the sender does not find the flag before the
    // measurement.
    gMeasurementWaiting.store(true);
  }
  int64_t prevNetwork, prevReceive;
  uint32_t prevSequence;
  {
    std::lock_guard lock(gPacketMutex);
    prevNetwork = gPrevNetworkTime;
    prevReceive = gPrevReceiveTime;
    prevSequence = gPrevSequence;
    // Stored even when this packet yields no sample, so that the following one can pair with it
    // after a loss.
    gPrevNetworkTime = packet.networkTime;
    gPrevReceiveTime = receiveTime;
    gPrevSequence = packet.sequence;
  }
  // A packet reports the delay of the one before. If packet 7 arrived at 100,400 us and packet 8
  // reports 400 us for number 7, the filter gets packet 7's network time with local time 100,000
  // us. The test for 0 matters because the previous sequence also starts at 0.
  if (packet.measuredOn != 0 && packet.measuredOn == prevSequence)
    return ZeloTimeFilter(prevNetwork, prevReceive - static_cast<int64_t>(packet.loopDelay),
                          kZeloTimeSourcePackets);
  LogPrintf("### Missed ZeloTimeService packet! Got %d, expecting %d\n", static_cast<int>(packet.measuredOn),
            static_cast<int>(packet.sequence));
  return gFilteredOffset.load();
}

void ZeloTimeSaveScale() {
  // Goes through ZeloTimeScale, which starts the clock if need be; saving before first use
  // therefore writes back the restored rate, not 0.
  const double scale = ZeloTimeScale();
  LogPrintf("### saving learned Zelo time scale: %0.2f ppm\n", scale);
  zelo::UserDefaults::standard().set(kScaleDefaultsKey, zelo::Value(scale));
}

RoundedMilliseconds RoundToMilliseconds(double seconds) {
  RoundedMilliseconds r;
  if (!std::isfinite(seconds)) return r;
  // Cuts toward zero: 1.2349 s gives 1234 ms and -1.2349 s gives -1234 ms.
  r.milliseconds = static_cast<int64_t>(std::trunc(seconds * 1000.0));
  r.seconds = static_cast<double>(r.milliseconds) / 1000.0;
  return r;
}

std::string FormatPlatformUUID(std::string_view id) {
  std::string hex;
  for (char c : id) {
    // Hyphens and white space are skipped, so plain and hyphenated ids give the same upper-case
    // text. Any other character, or a count other than 32 digits, gives an empty string.
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (!std::isspace(static_cast<unsigned char>(c)) && c != '-')
      return {};
  }
  if (hex.size() != 32) return {};
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

void CopyPlatformUUID(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const char* uuid = PlatformUuid();
  // Leaves room for the terminator: a size of 9 yields the first eight digits.
  const size_t n = std::min(std::strlen(uuid), size - 1);
  std::memcpy(buffer, uuid, n);
  buffer[n] = '\0';
}

void SetMachineIdPath(const std::string& path) {
  std::lock_guard lock(gUuidMutex);
  gMachineIdPath = path;
  // The next use reads the new file into the same buffer, so text obtained earlier through
  // PlatformUuid changes with it.
  gUuidRead = false;
}

void ResetZeloTimeState() {
  {
    std::lock_guard lock(gClockStartMutex);
    // Makes the next conversion run StartClock again and reload the saved scale. No other thread
    // may convert or filter meanwhile, since the values below are cleared one by one.
    gClockStarted.store(false);
  }
  gOffset.store(0);
  gLastReference.store(0);
  gSynced.store(false);
  gScale.store(0.0);
  gFilteredOffset.store(0);
  gFilterSource = 0;
  gFilterActive = false;
  gSampleCount = 0;
  for (ZeloTimeSample& s : gRing) s = ZeloTimeSample{};
  {
    std::lock_guard lock(gPacketMutex);
    gPrevNetworkTime = gPrevReceiveTime = 0;
    gPrevSequence = 0;
  }
  gLoopDelay.store(0);
  gLoopDelaySequence.store(0);
  gMeasurementWaiting.store(false);
}

// ---- Service ----
void SetZeloTimeInterface(const std::string& portName) {
  LogPrintf("setZeloTimeInterface %s\n", portName.c_str());
  const uint32_t address = portName == kLocalPortName
                               ? kLoopbackAddressHost
                               : ZeloNetworkInterface::networkInterface().getInterfaceAddress(portName);
  LogPrintf("  address %08x\n", address);
  ZeloNetTime& service = ZeloNetTime::shared();
  gServiceMade.store(true);
  // Closes the old socket in any case. With address 0, as for an unknown port, nothing is opened
  // and the loops go idle.
  service.stop();
  if (address != 0) service.start(address);
}

void SetZeloTimeVerbose(bool verbose) {
  // Creates the service, and with it both threads, if this is the first use; they idle until a
  // port is set.
  ZeloNetTime::shared().setVerbose(verbose);
  gServiceMade.store(true);
}

int ZeloTimeSocket() {
  // Asking does not create the service. The descriptor stays the service's own and is closed by
  // stop().
  return gServiceMade.load() ? ZeloNetTime::shared().socket() : -1;
}
