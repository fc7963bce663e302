// The loopback network-video runtime: the NdiLib table over UDP on
// 127.0.0.1. Built as its own shared object (resources/libndi.so), opened by
// the program at run time; it links none of our layers.
//
// Every sender binds the first free port of the port range (the setting
// ZELO_NETVIDEO_PORTS, "first-last", 5960-5969 when unset or unreadable). A
// finder asks every port of the range who is there (PROBE) twice a second
// and lists the senders that answer (SOURCE). A receiver subscribes to its
// sender (SUBSCRIBE, again every second); the sender sends each frame to
// every subscriber heard from within the last 3 s: video in chunks of at
// most 60,000 bytes, audio in one datagram. Nothing leaves 127.0.0.1.
//
// Every datagram is checked against its length and its own fields before
// any of it is used; what does not check out is dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/netvideo/NetVideoApi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMagic = 0x314E565A;  // "ZVN1" read little-endian
constexpr uint8_t kProbe = 1, kSourceReply = 2, kSubscribe = 3, kVideo = 4, kAudio = 5;
// Payload plus record header must fit one UDP datagram, which over IPv4 carries at most 65,507
// bytes; a full video chunk is 60,084.
constexpr size_t kChunkBytes = 60000;
// Larger than any UDP payload, so a receive never cuts a datagram short and the exact length
// checks hold.
constexpr size_t kMaxDatagram = 65536;
// Includes the terminating zero, so a name has at most 255 bytes.
constexpr size_t kNameBytes = 256;
constexpr int32_t kMaxSide = 16384;
// 512 MiB; this also keeps every chunk offset within the 32-bit field of the wire record.
constexpr uint64_t kMaxFrameBytes = 512ull << 20;
constexpr int32_t kMaxAudioChannels = 16;
constexpr size_t kMaxAudioBytes = 60000;
// Three subscribe intervals long, so a subscription survives the loss of a repeat or two.
constexpr auto kSubscriberTimeout = std::chrono::seconds(3);
constexpr auto kSourceTimeout = std::chrono::seconds(3);
constexpr auto kProbeInterval = std::chrono::milliseconds(500);
constexpr auto kSubscribeInterval = std::chrono::seconds(1);
// Frames waiting for capture; when a queue is full its oldest frame is freed to make room.
constexpr size_t kVideoQueue = 4, kAudioQueue = 32;
constexpr uint16_t kDefaultFirstPort = 5960, kDefaultLastPort = 5969;

// ---- Wire records (little-endian, as the host writes them) ----

#pragma pack(push, 1)
struct Head {
  // Every datagram starts with these 8 bytes. The records are packed, so they are copied in and
  // out with memcpy and not read in place.
  uint32_t magic;
  uint8_t type;
  uint8_t reserved[3];
};
struct SourceReply {
  Head head;
  char name[kNameBytes];
};
// Each chunk repeats the whole frame description, so a receiver can start assembling from
// whichever chunk arrives first.
struct VideoChunk {
  Head head;
  uint32_t serial;
  uint32_t chunk, chunks;
  uint32_t offset, bytes;  // this chunk's place in the frame
  uint64_t totalBytes;
  int32_t xres, yres;
  uint32_t fourCC;
  int32_t stride;
  int32_t rateN, rateD;
  float aspect;
  int32_t formatType;
  int64_t timecode, timestamp;
};
struct AudioHead {
  Head head;
  int32_t sampleRate, channels, samples;
  uint32_t fourCC;
  // Equals samples * 4 on the wire, because the sender drops any padding between channels.
  int32_t channelStride;
  int64_t timecode, timestamp;
};
#pragma pack(pop)

// Both ends belong to the range.
struct PortRange {
  uint16_t first = kDefaultFirstPort, last = kDefaultLastPort;
};

PortRange ReadPortRange() {
  PortRange r;
  const char* text = std::getenv("ZELO_NETVIDEO_PORTS");
  if (!text) return r;
  unsigned a = 0, b = 0;
  // The setting is taken whole or not at all: "6000-6003" gives four ports, while "7-3", a first
  // port of 0 or a span of more than 1024 ports leaves the default.
  if (std::sscanf(text, "%u-%u", &a, &b) == 2 && a > 0 && a <= b && b <= 65535 && b - a < 1024) {
    r.first = static_cast<uint16_t>(a);
    r.last = static_cast<uint16_t>(b);
  }
  return r;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket bound on 127.0.0.1 (port 0: any).
int OpenSocket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int big = 8 << 20;
  // A video frame leaves as a burst of chunks: 1920x1080 UYVY with a stride of 3840 is 4,147,200
  // bytes, or 70 datagrams. The size is a request that the system may reduce, so the result is not
  // checked.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  sockaddr_in a = Loopback(port);
  // Binding fails when the port is taken, which is how SendCreate finds the first free one.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 on failure, which matches no port of a range, since ranges start at 1 or above.
uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

bool FromLoopback(const sockaddr_in& a) {
  return a.sin_family == AF_INET && a.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

Head MakeHead(uint8_t type) {
  Head h{};
  h.magic = kMagic;
  h.type = type;
  return h;
}

// Writes type only when it returns true; the length is tested first, so a short datagram is never
// read past its end.
bool HeadOk(const uint8_t* b, size_t n, uint8_t* type) {
  if (n < sizeof(Head)) return false;
  Head h;
  std::memcpy(&h, b, sizeof h);
  if (h.magic != kMagic) return false;
  *type = h.type;
  return true;
}

// The result is ignored: a datagram that cannot be sent counts as lost, as any UDP datagram may
// be.
void SendTo(int fd, uint16_t port, const void* data, size_t bytes) {
  sockaddr_in a = Loopback(port);
  (void)sendto(fd, data, bytes, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// ---- Sender ----

class Sender {
 public:
  // Takes over fd. The thread starts in the constructor's body because the mutex, the condition
  // variable and the map it uses are declared after thread_ and would not exist yet in the
  // initialiser list.
  Sender(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
  }
  // The socket is closed only after the join, since the thread still polls it; the poll's time-out
  // bounds the wait to about 100 ms.
  ~Sender() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  // Counts the ports heard from within the time-out. Silent ones stay in the map and are merely
  // passed over.
  int32_t connections(uint32_t timeoutMs) {
    std::unique_lock l(m_);
    auto live = [this] {
      const auto now = Clock::now();
      int32_t n = 0;
      for (const auto& [port, seen] : subscribers_)
        if (now - seen < kSubscriberTimeout) ++n;
      return n;
    };
    int32_t n = live();
    if (n == 0 && timeoutMs > 0) {
      // The wait releases the mutex, so run() can record a subscription and wake it.
      cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return live() > 0; });
      n = live();
    }
    return n;
  }

  void sendVideo(const NdiVideoFrame& f) {
    if (!f.data || f.xres < 1 || f.yres < 1 || f.xres > kMaxSide || f.yres > kMaxSide || f.lineStrideBytes < 1)
      return;
    // Multiplied in 64 bits, because a large stride times the height does not fit 32.
    const uint64_t total = static_cast<uint64_t>(f.lineStrideBytes) * static_cast<uint64_t>(f.yres);
    if (total > kMaxFrameBytes) return;
    // A copy of the ports, so the mutex is not held during the sends and run() can go on taking
    // subscriptions.
    const std::vector<uint16_t> to = targets();
    if (to.empty()) return;
    // Rounds up: 150,000 bytes make 3 chunks, at offsets 0, 60,000 and 120,000, the last with
    // 30,000 bytes.
    const uint32_t chunks = static_cast<uint32_t>((total + kChunkBytes - 1) / kChunkBytes);
    // Incremented before use, so the first frame is number 1; a receiver's idle assembly holds 0.
    const uint32_t serial = ++serial_;
    std::vector<uint8_t> packet(sizeof(VideoChunk) + kChunkBytes);
    for (uint32_t c = 0; c < chunks; ++c) {
      VideoChunk h{};
      h.head = MakeHead(kVideo);
      h.serial = serial;
      h.chunk = c;
      h.chunks = chunks;
      h.offset = static_cast<uint32_t>(static_cast<uint64_t>(c) * kChunkBytes);
      h.bytes = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, total - h.offset));
      h.totalBytes = total;
      h.xres = f.xres, h.yres = f.yres, h.fourCC = f.fourCC, h.stride = f.lineStrideBytes;
      h.rateN = f.frameRateN, h.rateD = f.frameRateD, h.aspect = f.pictureAspectRatio;
      h.formatType = f.frameFormatType, h.timecode = f.timecode, h.timestamp = f.timestamp;
      std::memcpy(packet.data(), &h, sizeof h);
      std::memcpy(packet.data() + sizeof h, f.data + h.offset, h.bytes);
      // Each chunk goes to all targets before the next one is built, so one packet buffer serves
      // everybody.
      for (uint16_t port : to) SendTo(fd_, port, packet.data(), sizeof h + h.bytes);
    }
  }

  void sendAudio(const NdiAudioFrame& f) {
    if (!f.data || f.channels < 1 || f.channels > kMaxAudioChannels || f.samples < 1 || f.channelStrideBytes < 1)
      return;
    // Samples are taken as 4 bytes each, whatever fourCC says.
    const size_t perChannel = static_cast<size_t>(f.samples) * 4;
    if (static_cast<size_t>(f.channelStrideBytes) < perChannel) return;
    const size_t bytes = perChannel * static_cast<size_t>(f.channels);
    // Audio is not split: a block that would not fit one datagram is dropped. Two channels may
    // have up to 7,500 samples.
    if (bytes > kMaxAudioBytes) return;
    const std::vector<uint16_t> to = targets();
    if (to.empty()) return;
    AudioHead h{};
    h.head = MakeHead(kAudio);
    h.sampleRate = f.sampleRate, h.channels = f.channels, h.samples = f.samples, h.fourCC = f.fourCC;
    h.channelStride = static_cast<int32_t>(perChannel);
    h.timecode = f.timecode, h.timestamp = f.timestamp;
    std::vector<uint8_t> packet(sizeof h + bytes);
    std::memcpy(packet.data(), &h, sizeof h);
    // Packs the channels without gaps: 1,000 samples with a stride of 4,096 are copied as 4,000
    // bytes each, the second channel starting at byte 4,000 of the payload.
    for (int32_t ch = 0; ch < f.channels; ++ch)
      std::memcpy(packet.data() + sizeof h + perChannel * static_cast<size_t>(ch),
                  f.data + static_cast<size_t>(f.channelStrideBytes) * static_cast<size_t>(ch), perChannel);
    for (uint16_t port : to) SendTo(fd_, port, packet.data(), packet.size());
  }

 private:
  std::vector<uint16_t> targets() {
    std::lock_guard l(m_);
    std::vector<uint16_t> out;
    const auto now = Clock::now();
    for (const auto& [port, seen] : subscribers_)
      if (now - seen < kSubscriberTimeout) out.push_back(port);
    return out;
  }

  // Answers probes and records subscriptions until told to stop. The poll's time-out is there so
  // that stop_ is looked at even when nothing arrives.
  void run() {
    std::vector<uint8_t> b(kMaxDatagram);
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      uint8_t type = 0;
      if (n <= 0 || !FromLoopback(from) || !HeadOk(b.data(), static_cast<size_t>(n), &type)) continue;
      const uint16_t port = ntohs(from.sin_port);
      if (type == kProbe && n == static_cast<ssize_t>(sizeof(Head))) {
        SourceReply r{};
        r.head = MakeHead(kSourceReply);
        // The record was zeroed and one byte is held back, so the name always ends with a zero.
        std::strncpy(r.name, name_.c_str(), kNameBytes - 1);
        SendTo(fd_, port, &r, sizeof r);
      } else if (type == kSubscribe && n == static_cast<ssize_t>(sizeof(Head))) {
        {
          std::lock_guard l(m_);
          // A subscriber is known by the port it sends from, and frames go back to that same port.
          // A repeated subscription only renews the time.
          subscribers_[port] = Clock::now();
        }
        cv_.notify_all();
      }
    }
  }

  int fd_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<uint16_t, Clock::time_point> subscribers_;
  // Atomic, because several threads may send through one sender and each frame needs its own
  // number.
  std::atomic<uint32_t> serial_{0};
};

// ---- Finder ----

class Finder {
 public:
  explicit Finder(int fd) : fd_(fd), range_(ReadPortRange()) {
    thread_ = std::thread([this] { run(); });
  }
  ~Finder() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  // Rebuilds the list from the senders that answered within the time-out. The array and its
  // strings belong to the finder and are overwritten by the next call.
  const NdiSource* current(uint32_t* count) {
    std::lock_guard l(m_);
    const auto now = Clock::now();
    names_.clear();
    urls_.clear();
    for (const auto& [port, seen] : seen_) {
      if (now - seen.second >= kSourceTimeout) continue;
      names_.push_back(seen.first);
      urls_.push_back("127.0.0.1:" + std::to_string(port));
    }
    list_.clear();
    // Pointers are taken only after both string vectors are complete; growing a vector moves its
    // strings and would leave earlier pointers dangling.
    for (size_t i = 0; i < names_.size(); ++i) list_.push_back({names_[i].c_str(), urls_[i].c_str()});
    if (count) *count = static_cast<uint32_t>(list_.size());
    return list_.empty() ? nullptr : list_.data();
  }

  // Compares a counter with its value on entry, so only a change during this call returns true;
  // senders already known do not end the wait.
  bool waitForChange(uint32_t timeoutMs) {
    std::unique_lock l(m_);
    const uint64_t start = changes_;
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return changes_ != start; });
  }

 private:
  void run() {
    std::vector<uint8_t> b(kMaxDatagram);
    auto nextProbe = Clock::now();
    const uint16_t own = LocalPort(fd_);
    while (!stop_.load()) {
      if (Clock::now() >= nextProbe) {
        const Head h = MakeHead(kProbe);
        // The counter is 32 bits wide because the last port may be 65535; a 16-bit one would wrap
        // to 0 and the loop would not end.
        for (uint32_t port = range_.first; port <= range_.last; ++port)
          if (port != own) SendTo(fd_, static_cast<uint16_t>(port), &h, sizeof h);
        // Counted from the end of the round; the short poll below brings the loop back here in
        // time even when no answers come.
        nextProbe = Clock::now() + kProbeInterval;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      uint8_t type = 0;
      if (n != static_cast<ssize_t>(sizeof(SourceReply)) || !FromLoopback(from) ||
          !HeadOk(b.data(), static_cast<size_t>(n), &type) || type != kSourceReply)
        continue;
      SourceReply r;
      std::memcpy(&r, b.data(), sizeof r);
      // The name comes from the network and may lack its terminator, so one is forced before it is
      // used as a string.
      r.name[kNameBytes - 1] = 0;
      const uint16_t port = ntohs(from.sin_port);
      {
        std::lock_guard l(m_);
        auto it = seen_.find(port);
        // A port seen for the first time, or now answering under another name, is a change; a
        // repeated answer only renews the time.
        if (it == seen_.end() || it->second.first != r.name) ++changes_;
        seen_[port] = {r.name, Clock::now()};
      }
      cv_.notify_all();
    }
  }

  int fd_;
  PortRange range_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t changes_ = 0;
  // By port: the sender's name and when it last answered.
  std::map<uint16_t, std::pair<std::string, Clock::time_point>> seen_;
  // Hold the text that the entries of list_ point to, so they must live and change together with
  // it.
  std::vector<std::string> names_, urls_;
  std::vector<NdiSource> list_;
};

// ---- Receiver ----

struct Assembly {
  // 0 while no frame is being assembled.
  uint32_t serial = 0;
  VideoChunk head{};
  std::vector<uint8_t> bytes;
  // One flag for each chunk, so that a duplicate is not counted twice.
  std::vector<bool> got;
  uint32_t count = 0;
};

// One thread keeps the subscription alive, checks and assembles datagrams and queues finished
// frames; capture takes them out on the caller's thread. The mutex guards the queues and the
// connection state. A queued frame's data belongs to the receiver, and capture passes it to the
// caller.
class Receiver {
 public:
  explicit Receiver(int fd) : fd_(fd) {
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    close(fd_);
    // The thread has ended, so no lock is needed. Frames already captured are not in the queues
    // and remain the caller's to free.
    for (NdiVideoFrame& f : video_) delete[] f.data;
    for (NdiAudioFrame& f : audio_) delete[] f.data;
  }

  void connect(const NdiSource* source) {
    uint16_t port = 0;
    if (source && source->url) {
      const std::string url = source->url;
      const size_t colon = url.rfind(':');
      if (colon != std::string::npos && url.substr(0, colon) == "127.0.0.1") {
        const long p = std::strtol(url.c_str() + colon + 1, nullptr, 10);
        if (p > 0 && p <= 65535) port = static_cast<uint16_t>(p);
      }
    }
    std::lock_guard l(m_);
    port_ = port;
    // Cleared so that the first valid frame from the new source reports a status change again.
    connected_ = false;
    // The zero time makes the interval count as elapsed, so run() subscribes on its next pass.
    lastSubscribe_ = Clock::time_point{};
  }

  // Returns one thing per call: a pending status change first, then video, then audio. A kind
  // whose pointer is null is neither waited for nor taken from its queue.
  int32_t capture(NdiVideoFrame* video, NdiAudioFrame* audio, uint32_t timeoutMs) {
    std::unique_lock l(m_);
    auto ready = [&] { return statusChanged_ || (video && !video_.empty()) || (audio && !audio_.empty()); };
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return kNdiFrameNone;
    if (statusChanged_) {
      statusChanged_ = false;
      return kNdiFrameStatusChange;
    }
    if (video && !video_.empty()) {
      *video = video_.front();
      video_.pop_front();
      return kNdiFrameVideo;
    }
    *audio = audio_.front();
    // Audio is certain here: the wait ended with something ready, and the status and video cases
    // have returned.
    audio_.pop_front();
    return kNdiFrameAudio;
  }

 private:
  void run() {
    std::vector<uint8_t> b(kMaxDatagram);
    while (!stop_.load()) {
      uint16_t port = 0;
      {
        std::lock_guard l(m_);
        // A copy, so the datagram below is judged by the same port without holding the mutex
        // through poll and receive.
        port = port_;
        if (port && Clock::now() - lastSubscribe_ >= kSubscribeInterval) {
          const Head h = MakeHead(kSubscribe);
          SendTo(fd_, port, &h, sizeof h);
          lastSubscribe_ = Clock::now();
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      uint8_t type = 0;
      // Only the connected sender's port is accepted, so stragglers from an earlier source are
      // dropped.
      if (n <= 0 || !FromLoopback(from) || port == 0 || ntohs(from.sin_port) != port ||
          !HeadOk(b.data(), static_cast<size_t>(n), &type))
        continue;
      if (type == kVideo)
        takeVideo(b.data(), static_cast<size_t>(n));
      else if (type == kAudio)
        takeAudio(b.data(), static_cast<size_t>(n));
    }
  }

  // Called for every valid frame datagram, but raises the status change only for the first one
  // after a connect.
  void noteConnected() {
    std::lock_guard l(m_);
    if (!connected_) {
      connected_ = true;
      statusChanged_ = true;
      cv_.notify_all();
    }
  }

  void takeVideo(const uint8_t* b, size_t n) {
    if (n < sizeof(VideoChunk)) return;
    VideoChunk h;
    std::memcpy(&h, b, sizeof h);
    const uint64_t total = static_cast<uint64_t>(h.stride) * static_cast<uint64_t>(h.yres);
    // Every derived field is recomputed and must match: chunk 2 of a 150,000-byte frame must have
    // offset 120,000 and 30,000 bytes. The offset is checked before it is subtracted, so total -
    // h.offset cannot wrap, and the last test proves that the payload is really there.
    if (h.xres < 1 || h.yres < 1 || h.xres > kMaxSide || h.yres > kMaxSide || h.stride < 1 ||
        h.totalBytes != total || total > kMaxFrameBytes || h.chunks == 0 ||
        h.chunks != (total + kChunkBytes - 1) / kChunkBytes || h.chunk >= h.chunks ||
        static_cast<uint64_t>(h.offset) != static_cast<uint64_t>(h.chunk) * kChunkBytes ||
        h.bytes != std::min<uint64_t>(kChunkBytes, total - h.offset) || n != sizeof h + h.bytes)
      return;
    noteConnected();
    // The chunk count follows from the total, so an equal size also means that h.chunk lies within
    // got.
    if (a_.serial != h.serial || a_.bytes.size() != total) {
      // A new frame: an unfinished one is given up.
      a_.serial = h.serial;
      a_.head = h;
      a_.bytes.assign(static_cast<size_t>(total), 0);
      a_.got.assign(h.chunks, false);
      a_.count = 0;
    }
    // Counting a duplicate would let count reach the total while a chunk is still missing.
    if (a_.got[h.chunk]) return;
    a_.got[h.chunk] = true;
    ++a_.count;
    std::memcpy(a_.bytes.data() + h.offset, b + sizeof h, h.bytes);
    // Chunks may come in any order; the frame is complete once as many distinct ones are in as it
    // has.
    if (a_.count != h.chunks) return;
    NdiVideoFrame f{};
    f.xres = h.xres, f.yres = h.yres, f.fourCC = h.fourCC, f.frameRateN = h.rateN, f.frameRateD = h.rateD;
    f.pictureAspectRatio = h.aspect, f.frameFormatType = h.formatType, f.timecode = h.timecode;
    f.lineStrideBytes = h.stride, f.timestamp = h.timestamp;
    f.data = new uint8_t[a_.bytes.size()];
    std::memcpy(f.data, a_.bytes.data(), a_.bytes.size());
    // With no bytes held, the size test above fails for whatever chunk comes next, so it starts a
    // fresh assembly.
    a_.serial = 0;
    a_.bytes.clear();
    std::lock_guard l(m_);
    // A slow reader loses the oldest frame, not the newest. The deque holds plain records, so the
    // data must be freed by hand before the pop.
    if (video_.size() >= kVideoQueue) {
      delete[] video_.front().data;
      video_.pop_front();
    }
    video_.push_back(f);
    cv_.notify_all();
  }

  void takeAudio(const uint8_t* b, size_t n) {
    if (n < sizeof(AudioHead)) return;
    AudioHead h;
    std::memcpy(&h, b, sizeof h);
    // The size limit is tested before the stride: it caps samples at 15,000, so h.samples * 4
    // cannot overflow an int.
    if (h.channels < 1 || h.channels > kMaxAudioChannels || h.samples < 1 ||
        static_cast<size_t>(h.samples) * 4 * static_cast<size_t>(h.channels) > kMaxAudioBytes ||
        h.channelStride != h.samples * 4 || n != sizeof h + static_cast<size_t>(h.channelStride) * h.channels)
      return;
    noteConnected();
    NdiAudioFrame f{};
    f.sampleRate = h.sampleRate, f.channels = h.channels, f.samples = h.samples, f.fourCC = h.fourCC;
    f.channelStrideBytes = h.channelStride, f.timecode = h.timecode, f.timestamp = h.timestamp;
    const size_t bytes = n - sizeof h;
    f.data = new uint8_t[bytes];
    std::memcpy(f.data, b + sizeof h, bytes);
    std::lock_guard l(m_);
    if (audio_.size() >= kAudioQueue) {
      delete[] audio_.front().data;
      audio_.pop_front();
    }
    audio_.push_back(f);
    cv_.notify_all();
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  uint16_t port_ = 0;
  bool connected_ = false, statusChanged_ = false;
  Clock::time_point lastSubscribe_{};
  // Needs no lock for that reason; a finished frame is copied out before the queue is locked.
  Assembly a_;  // receive thread only
  std::deque<NdiVideoFrame> video_;
  std::deque<NdiAudioFrame> audio_;
};

// ---- The table ----

bool Initialize() {
  return true;
}
void Destroy() {}
const char* VersionText() {
  return "Zelo loopback network video 1.0";
}

// The settings are not used: the finder lists whatever answers in the port range.
void* FindCreate(const NdiFindCreate*) {
  const int fd = OpenSocket(0);
  return fd < 0 ? nullptr : new Finder(fd);
}
void FindDestroy(void* f) {
  delete static_cast<Finder*>(f);
}
const NdiSource* FindCurrent(void* f, uint32_t* count) {
  // Set first, so a null finder also reports no sources.
  if (count) *count = 0;
  return f ? static_cast<Finder*>(f)->current(count) : nullptr;
}
bool FindWait(void* f, uint32_t timeoutMs) {
  return f && static_cast<Finder*>(f)->waitForChange(timeoutMs);
}

// Refuses a missing, empty or overlong name, then takes the first port of the range that can be
// bound. Null also means that every port was taken.
void* SendCreate(const NdiSendCreate* s) {
  if (!s || !s->name || !*s->name || std::strlen(s->name) >= kNameBytes) return nullptr;
  const PortRange r = ReadPortRange();
  for (uint32_t port = r.first; port <= r.last; ++port) {
    const int fd = OpenSocket(static_cast<uint16_t>(port));
    if (fd >= 0) return new Sender(fd, s->name);
  }
  return nullptr;
}
void SendDestroy(void* s) {
  delete static_cast<Sender*>(s);
}
int32_t SendConnections(void* s, uint32_t timeoutMs) {
  return s ? static_cast<Sender*>(s)->connections(timeoutMs) : 0;
}
void SendVideo(void* s, const NdiVideoFrame* f) {
  if (s && f) static_cast<Sender*>(s)->sendVideo(*f);
}
void SendAudio(void* s, const NdiAudioFrame* f) {
  if (s && f) static_cast<Sender*>(s)->sendAudio(*f);
}

void* RecvCreate(const NdiRecvCreate* settings) {
  const int fd = OpenSocket(0);
  if (fd < 0) return nullptr;
  auto* r = new Receiver(fd);
  // Without an address the receiver stays idle until RecvConnect gives it one.
  if (settings && settings->source.url) r->connect(&settings->source);
  return r;
}
void RecvDestroy(void* r) {
  delete static_cast<Receiver*>(r);
}
void RecvConnect(void* r, const NdiSource* source) {
  if (r) static_cast<Receiver*>(r)->connect(source);
}
int32_t RecvCapture(void* r, NdiVideoFrame* video, NdiAudioFrame* audio, uint32_t timeoutMs) {
  return r ? static_cast<Receiver*>(r)->capture(video, audio, timeoutMs) : kNdiFrameNone;
}
// Frees only the pixel data, with the delete[] that matches the receiver's new[]; the record
// itself is the caller's. The receiver is not used, so a frame may be handed back after its
// receiver is gone.
void RecvFreeVideo(void*, const NdiVideoFrame* f) {
  if (f) delete[] f->data;
}
void RecvFreeAudio(void*, const NdiAudioFrame* f) {
  if (f) delete[] f->data;
}

// Filled by position, so the order must follow the members of NdiLib exactly. The first two values
// are what the loader checks before it uses the rest.
const NdiLib kTable = {
    kNdiLibVersion, sizeof(NdiLib), Initialize,    Destroy,       VersionText, FindCreate,  FindDestroy,
    FindCurrent,    FindWait,       SendCreate,    SendDestroy,   SendConnections, SendVideo, SendAudio,
    RecvCreate,     RecvDestroy,    RecvConnect,   RecvCapture,   RecvFreeVideo,   RecvFreeAudio,
};

}  // namespace

// C linkage keeps the plain name that dlsym looks up, and default visibility keeps it exported.
// The table is static, so the pointer holds as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const NdiLib* NDIlib_v5_load(void) {
  return &kTable;
}
