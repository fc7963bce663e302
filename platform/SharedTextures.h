#pragma once
// Shared textures between processes of one machine, over POSIX shared
// memory. A server publishes the newest frame of one named source; clients
// in other processes list the servers, connect by name and read the newest
// frame.
//
// Each server is one segment under /dev/shm named
//   "zelo-tex.<pid>.<name>"
// where <name> is the server's name reduced to letters, digits, '-' and '_'
// (anything else becomes '_'), so a name never reaches the file system as
// a path. The segment starts with a SharedTextureHeader; the pixels follow.
// The directory is the listing of those segments: no other registry exists,
// and a segment whose process has gone is not listed (and is removed by the
// next server made on the machine).
//
// Consistency: the header's sequence is a seqlock. The writer makes it odd,
// writes the frame's fields and pixels, then makes it even; a reader copies
// the frame between two reads of an equal, even sequence. Frames are BGRA,
// 8 bits a component, rows tightly packed in the order the publisher's
// source stores them; `flipped` tells that order as the publisher gave it.
//
// Clients: every connect and read stamps the header's clientSeenNs with the
// monotonic clock; the server has clients while the last stamp is younger
// than kClientTimeoutNs. So a client that crashes stops counting on its own.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelo {

inline constexpr char kSharedTextureMagic[8] = {'Z', 'E', 'L', 'O', 'T', 'E', 'X', '1'};
inline constexpr uint32_t kSharedTextureVersion = 1;
inline constexpr size_t kSharedTextureNameBytes = 64;  // with the terminating zero
inline constexpr uint32_t kSharedTextureFormatBGRA8 = 1;
// A client that has not read for this long no longer counts.
inline constexpr uint64_t kSharedTextureClientTimeoutNs = 2'000'000'000;
// Frames larger than this are refused (16384 x 16384 BGRA).
inline constexpr uint64_t kSharedTextureMaxPixelBytes = 16384ull * 16384ull * 4ull;

struct SharedTextureHeader {
  char magic[8];
  uint32_t version;
  uint32_t headerBytes;  // where the pixels start
  char name[kSharedTextureNameBytes];
  int32_t pid;
  uint32_t pixelFormat;
  std::atomic<uint64_t> capacityBytes;  // pixel bytes the segment holds; only grows
  std::atomic<uint64_t> sequence;       // odd while a frame is written
  std::atomic<uint64_t> clientSeenNs;   // monotonic ns of the last client read, 0: never
  std::atomic<uint32_t> stopped;        // 1 once the server has stopped
  // The frame, valid while the sequence is even.
  uint32_t width;
  uint32_t height;
  uint32_t rowBytes;
  uint32_t flipped;
  uint64_t frameNumber;  // 0 until the first frame
  uint64_t publishedNs;  // monotonic ns of the frame's publication
  uint8_t reserved[104];
};
static_assert(sizeof(SharedTextureHeader) == 256);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the header's counters are shared between processes");

// "Output" -> "Output"; "../a b" -> "___a_b"; at most 63 characters.
std::string SharedTextureSafeName(const std::string& name);
// The segment name of a server of this process id ("/zelo-tex.<pid>.<safe name>").
std::string SharedTextureSegmentName(pid_t pid, const std::string& name);

class SharedTextureServer {
 public:
  // Null (logged) when the name is empty or the segment cannot be made.
  static std::shared_ptr<SharedTextureServer> create(const std::string& name);
  ~SharedTextureServer();
  SharedTextureServer(const SharedTextureServer&) = delete;
  SharedTextureServer& operator=(const SharedTextureServer&) = delete;

  const std::string& name() const { return name_; }
  // "<name> (<segment>)", for the log.
  std::string description() const;
  // True while a client has read within the client time-out. Cheap: one
  // atomic load and a clock read.
  bool hasClients() const;
  // Writes one frame: fill gets the pixel memory (rowBytes = 4 * width) and
  // answers whether it wrote it. The frame number moves on only when it did.
  // False (logged once per size) for a bad size, after stop or when the
  // segment cannot grow. One writer at a time; stop waits for it.
  bool writeFrame(uint32_t width, uint32_t height, bool flipped,
                  const std::function<bool(uint8_t* pixels, size_t rowBytes)>& fill);
  uint64_t framesWritten() const;
  // Marks the segment stopped, removes its name and unmaps it. Idempotent.
  void stop();
  bool stopped() const;

 private:
  SharedTextureServer() = default;
  bool growTo(uint64_t pixelBytes);

  mutable std::mutex mutex_;  // the mapping and writes
  std::string name_;
  std::string segment_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t mapBytes_ = 0;
  SharedTextureHeader* header_ = nullptr;
  uint64_t refusedBytes_ = 0;  // the last size refused, so it is logged once
};

struct SharedTextureServerInfo {
  std::string name;     // as the server gave it
  std::string segment;  // "/zelo-tex.<pid>.<safe name>"
  pid_t pid = 0;
};

// The servers of live processes on this machine, ordered by segment name.
std::vector<SharedTextureServerInfo> ListSharedTextureServers();

struct SharedTextureFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  bool flipped = false;
  uint64_t frameNumber = 0;
  std::vector<uint8_t> pixels;  // BGRA, 4 * width bytes a row
  // B, G, R, A of one pixel; zeros outside the frame.
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;
};

class SharedTextureClient {
 public:
  // The server of that name (of that process when pid is not 0); null when
  // none is listed or its segment cannot be opened. Connecting counts as a
  // read for the server's client check.
  static std::unique_ptr<SharedTextureClient> connect(const std::string& name, pid_t pid = 0);
  ~SharedTextureClient();
  SharedTextureClient(const SharedTextureClient&) = delete;
  SharedTextureClient& operator=(const SharedTextureClient&) = delete;

  // The newest frame, copied consistently; nothing before the first frame,
  // after the server stopped, when the writer kept it busy for too long, or
  // when the header describes a frame the segment cannot hold (logged once).
  std::optional<SharedTextureFrame> readFrame();
  const SharedTextureServerInfo& info() const { return info_; }

 private:
  SharedTextureClient() = default;
  bool remap(size_t bytes);
  void touch();

  SharedTextureServerInfo info_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t mapBytes_ = 0;
  bool loggedBadFrame_ = false;
};

}  // namespace zelo
