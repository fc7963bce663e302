/*
 * Plays the part of a capture card in software. A card builds its devices from a spec, and the
 * interfaces of one device share a DeviceCore whose mutex guards the changing output and input
 * state. Many calls first take a planned failure from the Faults table and only then act. Shown
 * frames are copied into the output state and, if sharing is on, published to shared memory; input
 * frames come from one paced thread per running input. Arrivals and removals pass through a serial
 * queue, which keeps them in order. An output must be enabled before it shows a frame, and an
 * input before its streams start.
 */
#include "platform/capturecard/StandInCard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "platform/WorkQueue.h"

namespace zelo::card {

// The 0 for unknown formats doubles as a validity test: the enable, create, display and support
// calls below refuse a format on it.
uint32_t FrameBytesPerPixel(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kPixelFormat2vuy:
      return 2;
    case kPixelFormatBGRA:
    case kPixelFormatR210:
      return 4;
    default:
      return 0;
  }
}

int32_t FrameRowBytes(uint32_t pixelFormat, int32_t width) {
  if (width < 1) return 0;
  // Rounds up to whole blocks of 64 pixels, 256 bytes each. A width of 720 needs 12 blocks, so
  // 3072 bytes, although its pixels fill only 2880.
  if (pixelFormat == kPixelFormatR210) return (width + 63) / 64 * 256;
  // An unknown format yields 0 here through the multiplication.
  return width * static_cast<int32_t>(FrameBytesPerPixel(pixelFormat));
}

// The rate of a mode is scale divided by duration: 30000 / 1001 is about 29.97 frames a second.
// Interlaced modes count whole frames, so "1080i50" has 25000 / 1000, which is 25.
std::vector<DisplayMode> StandInDisplayModes() {
  struct Row {
    const char* code;
    const char* name;
    int32_t w, h;
    int64_t duration, scale;
  };
  static const Row rows[] = {
      {"ntsc", "NTSC", 720, 486, 1001, 30000},          {"pal ", "PAL", 720, 576, 1000, 25000},
      {"hp50", "720p50", 1280, 720, 1000, 50000},       {"hp59", "720p59.94", 1280, 720, 1001, 60000},
      {"hp60", "720p60", 1280, 720, 1000, 60000},       {"23ps", "1080PsF23.98", 1920, 1080, 1001, 24000},
      {"24ps", "1080PsF24", 1920, 1080, 1000, 24000},   {"Hp23", "1080p23.98", 1920, 1080, 1001, 24000},
      {"Hp24", "1080p24", 1920, 1080, 1000, 24000},     {"Hp25", "1080p25", 1920, 1080, 1000, 25000},
      {"Hp29", "1080p29.97", 1920, 1080, 1001, 30000},  {"Hp30", "1080p30", 1920, 1080, 1000, 30000},
      {"Hp50", "1080p50", 1920, 1080, 1000, 50000},     {"Hp59", "1080p59.94", 1920, 1080, 1001, 60000},
      {"Hp60", "1080p60", 1920, 1080, 1000, 60000},     {"Hi50", "1080i50", 1920, 1080, 1000, 25000},
      {"Hi59", "1080i59.94", 1920, 1080, 1001, 30000},  {"Hi60", "1080i60", 1920, 1080, 1000, 30000},
      {"4k25", "2160p25", 3840, 2160, 1000, 25000},     {"4k30", "2160p30", 3840, 2160, 1000, 30000},
      {"4k59", "2160p59.94", 3840, 2160, 1001, 60000},  {"4k60", "2160p60", 3840, 2160, 1000, 60000},
  };
  std::vector<DisplayMode> out;
  for (const Row& r : rows) {
    // Packed by hand because FourCC takes an array of five characters and the table holds
    // pointers. The step through uint8_t prevents sign extension from spoiling the higher bytes.
    const uint32_t code = static_cast<uint32_t>(static_cast<uint8_t>(r.code[0])) << 24 |
                          static_cast<uint32_t>(static_cast<uint8_t>(r.code[1])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(r.code[2])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(r.code[3]));
    out.push_back({code, r.name, r.w, r.h, r.duration, r.scale});
  }
  return out;
}

namespace {

// Width of the failure table, which is indexed by the operation's value; every operation must
// therefore lie below kCount.
constexpr size_t kOps = static_cast<size_t>(StandInOp::kCount);
constexpr uint64_t kMaxFrameBytes = 1ull << 30;

struct Fault {
  Result result = kOk;
  int times = 0;  // < 0: always
};

// The failures asked for, by device and call.
class Faults {
 public:
  // Keeps at least one row, because calls that belong to no device, such as listing devices or
  // converting frames, use row 0 even on a card without devices.
  explicit Faults(size_t devices) : table_(std::max<size_t>(devices, 1)) {}
  void set(size_t device, StandInOp op, Result result, int times) {
    std::lock_guard l(m_);
    // An unknown device is ignored here and answers kOk in take.
    if (device >= table_.size()) return;
    table_[device][static_cast<size_t>(op)] = {result, times};
  }
  void clear() {
    std::lock_guard l(m_);
    for (auto& row : table_) row.fill({});
  }
  // Asking uses a failure up. With times set to 2 the next two calls fail and the third succeeds;
  // a negative count is never reduced and lasts until it is cleared or replaced.
  Result take(size_t device, StandInOp op) {
    std::lock_guard l(m_);
    if (device >= table_.size()) return kOk;
    Fault& f = table_[device][static_cast<size_t>(op)];
    if (f.times == 0) return kOk;
    if (f.times > 0) --f.times;
    return f.result;
  }

 private:
  std::mutex m_;
  std::vector<std::array<Fault, kOps>> table_;
};

// Follows the same order as GetDeckLinkDeviceID but reads the spec, so the segment name carries
// the id that a program reads through the attributes.
uint64_t DeviceIdOf(const StandInDeviceSpec& s) {
  if (s.hasAttributes && s.persistentIdReadable && s.persistentId != 0) return static_cast<uint64_t>(s.persistentId);
  if (s.hasAttributes && s.topologicalIdReadable) return static_cast<uint64_t>(s.topologicalId);
  return 0;
}

bool ProcessAlive(pid_t pid) {
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but
  // belongs to someone else. The test for a positive pid matters because 0 and negative values
  // address process groups.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Segments of processes that have gone.
void RemoveStaleSegments() {
  // Linux shows POSIX shared memory objects as files in this directory; where it cannot be opened
  // there is nothing to sweep.
  DIR* d = opendir("/dev/shm");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!name.starts_with("zelo-card.")) continue;
    // Skips the ten characters of the prefix and stops at the next dot, so "zelo-card.1234.00ff"
    // gives 1234. A name without a number gives 0, which counts as a process that has gone.
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 10));
    // Only the name is removed: a process that still has the segment mapped keeps its memory until
    // it unmaps it.
    if (!ProcessAlive(pid)) shm_unlink(("/" + name).c_str());
  }
  closedir(d);
}

// One device output's frames in shared memory.
class SharedFrameWriter {
 public:
  // Only works out the name; the segment itself is made by the first publish.
  SharedFrameWriter(uint64_t deviceId) : deviceId_(deviceId), name_(StandInFrameSegmentName(getpid(), deviceId)) {}
  ~SharedFrameWriter() {
    if (map_) munmap(map_, mapBytes_);
    // The name is removed only if this writer opened the segment.
    if (fd_ >= 0) {
      close(fd_);
      shm_unlink(name_.c_str());
    }
  }

  // Writes one frame under a sequence lock. The number is odd while the contents change and even
  // when they are whole, for example 4, then 5, then 6, and ReadStandInSharedFrame discards a copy
  // if the number moved. This needs a single writer at a time, which the caller ensures by holding
  // the device's mutex. The state must already count the new frame and hold at least rowBytes
  // times height bytes.
  void publish(const StandInOutputState& s, int64_t duration, int64_t scale) {
    const uint64_t bytes = static_cast<uint64_t>(s.rowBytes) * static_cast<uint64_t>(s.height);
    if (!ensure(bytes)) return;
    auto* h = static_cast<StandInFrameHeader*>(map_);
    const uint64_t seq = h->sequence.load(std::memory_order_relaxed);
    h->sequence.store(seq + 1, std::memory_order_relaxed);
    // Keeps the writes below from becoming visible before the odd number; without it a reader
    // could mix old and new contents and not notice.
    std::atomic_thread_fence(std::memory_order_release);
    h->width = static_cast<uint32_t>(s.width);
    h->height = static_cast<uint32_t>(s.height);
    h->rowBytes = static_cast<uint32_t>(s.rowBytes);
    h->pixelFormat = s.pixelFormat;
    h->mode = s.mode;
    h->frameDuration = duration;
    h->timeScale = scale;
    h->frameCount = s.framesShown;
    // The ring slot comes from the frame count, so the newest time overwrites the oldest once the
    // ring is full. The reader uses the same remainder.
    h->shownNs[s.framesShown % kStandInShownRing] = s.lastShownNs;
    std::memcpy(static_cast<uint8_t*>(map_) + sizeof(StandInFrameHeader), s.lastFrame.data(),
                static_cast<size_t>(bytes));
    // The release order makes everything written above visible to a reader that sees this even
    // number.
    h->sequence.store(seq + 2, std::memory_order_release);
  }

 private:
  // Makes the segment on first use and enlarges it when a frame needs more room; it never shrinks.
  bool ensure(uint64_t bytes) {
    // A failure is final for this writer, so a broken segment is not retried or logged again with
    // every frame.
    if (failed_) return false;
    if (fd_ < 0) {
      // Runs once per writer, just before it makes its own segment.
      RemoveStaleSegments();
      // Truncation drops any old contents, and the bytes added by the later resize read as zero,
      // so the sequence starts even.
      fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd_ < 0) {
        LogPrintf("### stand-in card: cannot make %s (%s)\n", name_.c_str(), std::strerror(errno));
        failed_ = true;
        return false;
      }
    }
    auto* h = static_cast<StandInFrameHeader*>(map_);
    // A smaller or equal frame reuses the mapping. After a 3840x2160 frame, a 1920x1080 frame in
    // the same format needs no new one.
    if (h && h->capacityBytes.load() >= bytes) return true;
    const size_t total = sizeof(StandInFrameHeader) + static_cast<size_t>(bytes);
    if (ftruncate(fd_, static_cast<off_t>(total)) != 0) {
      LogPrintf("### stand-in card: cannot size %s (%s)\n", name_.c_str(), std::strerror(errno));
      failed_ = true;
      return false;
    }
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
      failed_ = true;
      return false;
    }
    // The header is filled in only for the first mapping. A larger mapping shows the same segment,
    // so the sequence and the shown times carry on.
    const bool fresh = map_ == nullptr;
    // The old mapping goes only after the new one exists; if mmap fails, map_ still points at
    // valid memory for the destructor to release.
    if (map_) munmap(map_, mapBytes_);
    map_ = m;
    mapBytes_ = total;
    h = static_cast<StandInFrameHeader*>(map_);
    if (fresh) {
      std::memcpy(h->magic, kStandInFrameMagic, sizeof h->magic);
      h->version = 1;
      h->headerBytes = sizeof(StandInFrameHeader);
      h->pid = getpid();
      h->deviceId = deviceId_;
    }
    h->capacityBytes.store(bytes);
    return true;
  }

  uint64_t deviceId_;
  std::string name_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t mapBytes_ = 0;
  bool failed_ = false;
};

// One r210 word of 8-bit RGB, in video levels.
uint32_t R210Word(uint8_t r, uint8_t g, uint8_t b) {
  // Scales 0-255 to 64-940; adding 127 before the division rounds to nearest. 0 gives 64, 191
  // gives 720 and 255 gives 940.
  auto level = [](uint8_t v) { return static_cast<uint32_t>(64 + (v * 876 + 127) / 255); };
  return level(r) << 20 | level(g) << 10 | level(b);
}

// Writes the bytes in big-endian order whatever the host's own order is.
void PutBigEndian(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24), p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8), p[3] = static_cast<uint8_t>(w);
}

// 75 % colour bars, eight of them, in 2vuy (BT.709 video range), BGRA or
// r210.
void FillColourBars(std::vector<uint8_t>& out, int32_t width, int32_t height, int32_t rowBytes,
                    uint32_t pixelFormat) {
  static const uint8_t rgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  // Zeroes the whole buffer, so the padding after the last pixel of an r210 row has a fixed value.
  out.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
  for (int32_t x = 0; x < width; ++x) {
    // Picks the bar from the column: at width 1920 each bar is 240 pixels wide, so column 240
    // starts the second one.
    const uint8_t* c = rgb[std::min<int32_t>(7, x * 8 / std::max(width, 1))];
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
      if (pixelFormat == kPixelFormatBGRA) {
        uint8_t* p = row + static_cast<size_t>(x) * 4;
        p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
      } else if (pixelFormat == kPixelFormatR210) {
        PutBigEndian(row + static_cast<size_t>(x) * 4, R210Word(c[0], c[1], c[2]));
      } else {
        // Two neighbouring pixels share four bytes: Cb, Y, Cr, Y. Every pixel writes its own luma,
        // but only even columns write the chroma. The first bar, 191 in all three channels, gives
        // Y 180 with Cb and Cr at 128.
        const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
        const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double cb = (b - Y) / 1.8556, cr = (r - Y) / 1.5748;
        uint8_t* p = row + static_cast<size_t>(x / 2) * 4;
        p[(x & 1) ? 3 : 1] = static_cast<uint8_t>(16 + 219 * Y + 0.5);
        if ((x & 1) == 0) {
          p[0] = static_cast<uint8_t>(128 + 224 * cb + 0.5);
          p[2] = static_cast<uint8_t>(128 + 224 * cr + 0.5);
        }
      }
    }
  }
}

// A frame's buffer opened for reading, its bytes in *bytes; null, with
// nothing left open, when the frame gives no buffer or no bytes.
std::shared_ptr<VideoBuffer> OpenForReading(VideoFrame& frame, void** bytes) {
  // On success the access stays open: the caller must call endAccess once it has finished with the
  // bytes.
  std::shared_ptr<VideoBuffer> b = frame.videoBuffer();
  *bytes = nullptr;
  if (!b || b->startAccess(kBufferAccessRead) != kOk) return nullptr;
  if (b->getBytes(bytes) != kOk || !*bytes) {
    b->endAccess(kBufferAccessRead);
    return nullptr;
  }
  return b;
}

// Owns its pixels, which start as zeros. It must be held by a shared_ptr, because videoBuffer
// hands a share of the frame to each buffer it makes.
class StandInFrame final : public VideoFrame, public std::enable_shared_from_this<StandInFrame> {
 public:
  // pool: the count of an input's frames alive, this one counted while it
  // lives (none for other frames).
  StandInFrame(std::shared_ptr<Faults> faults, size_t device, int32_t w, int32_t h, int32_t rb, uint32_t pf,
               uint32_t flags, std::shared_ptr<std::atomic<int>> pool = nullptr)
      : faults_(std::move(faults)), device_(device), w_(w), h_(h), rb_(rb), pf_(pf), flags_(flags),
        bytes_(static_cast<size_t>(rb) * static_cast<size_t>(h), 0), pool_(std::move(pool)) {
    // The counter is shared, so a frame that outlives its device can still count itself out.
    if (pool_) pool_->fetch_add(1);
  }
  ~StandInFrame() override {
    if (pool_) pool_->fetch_sub(1);
  }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  int32_t rowBytes() const override { return rb_; }
  uint32_t pixelFormat() const override { return pf_; }
  uint32_t flags() const override { return flags_; }
  // The default argument of the base class applies only to calls through VideoFrame; calls on this
  // type must pass result.
  std::shared_ptr<VideoBuffer> videoBuffer(Result* result) override;
  std::vector<uint8_t>& bytes() { return bytes_; }
  Result fault(StandInOp op) const { return faults_->take(device_, op); }

 private:
  std::shared_ptr<Faults> faults_;
  size_t device_;
  int32_t w_, h_, rb_;
  uint32_t pf_, flags_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<std::atomic<int>> pool_;
};

// Waits in the device until the input thread takes it at its next tick.
struct PendingFormatChange {
  DisplayMode mode;
  uint32_t events = 0, signalFlags = 0;
};

// Everything of one device; its interfaces share it.
struct DeviceCore {
  // Filled in before the device is handed out and not changed afterwards, which is why the
  // interfaces read it without the mutex.
  StandInDeviceSpec spec;
  size_t index = 0;
  uint64_t deviceId = 0;
  bool shareFrames = false;
  std::shared_ptr<Faults> faults;
  // Read without the mutex. A disconnected device keeps its state, but it can no longer be enabled
  // or show a frame.
  std::atomic<bool> connected{true};

  // Guards the output and input fields that follow, apart from the atomic counters. It is released
  // around calls into the program's callbacks.
  mutable std::mutex m;
  // Output.
  StandInOutputState out;
  DisplayMode outMode;
  uint64_t enabledAtNs = 0;
  std::shared_ptr<OutputCallback> outCallback;
  // Made with the first shown frame, and only when the card shares frames.
  std::unique_ptr<SharedFrameWriter> writer;
  bool referenceLocked = false;
  // Input.
  bool inEnabled = false;
  DisplayMode inMode;
  uint32_t inPixelFormat = 0, inFlags = 0;
  std::shared_ptr<InputCallback> inCallback;
  std::vector<std::vector<uint8_t>> inFrames;
  bool signal = true;
  uint32_t noSignalFormat = 0;
  std::vector<PendingFormatChange> pendingChanges;
  std::atomic<uint64_t> delivered{0}, dropped{0};
  // The input's frames alive (held by the program or on their way).
  std::shared_ptr<std::atomic<int>> inFramesAlive = std::make_shared<std::atomic<int>>(0);
  // Joinable while the input counts as running; startStreams tests exactly that.
  std::thread inThread;
  // Guarded by the mutex and tested by the thread each time it waits for a tick.
  bool inStop = false;
  std::condition_variable inWake;

  Result fault(StandInOp op) const { return faults->take(index, op); }

  // The input thread works on a plain pointer to this object, so it has to be stopped before the
  // members are destroyed.
  ~DeviceCore() { stopInput(); }

  // Moving the thread out under the lock leaves only one of several callers with something to
  // join. The join itself happens with the lock released, because the thread needs the mutex to
  // see inStop and leave.
  void stopInput() {
    std::thread t;
    {
      std::lock_guard l(m);
      inStop = true;
      t = std::move(inThread);
    }
    inWake.notify_all();
    // A callback may stop its own input. A thread cannot join itself, so in that case it is
    // detached instead.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable())
      t.detach();
  }

  void runInput();
};

// Holds a share of the frame, so the bytes stay valid while the buffer lives, even after the
// frame's other owners have let go.
class StandInBuffer final : public VideoBuffer {
 public:
  explicit StandInBuffer(std::shared_ptr<StandInFrame> frame) : frame_(std::move(frame)) {}
  Result startAccess(uint32_t) override {
    if (const Result r = frame_->fault(StandInOp::StartAccess)) return r;
    open_ = true;
    return kOk;
  }
  Result getBytes(void** bytes) override {
    if (!bytes) return kPointer;
    if (const Result r = frame_->fault(StandInOp::GetBytes)) return r;
    // Bytes are given only between startAccess and endAccess. A planned failure is used up before
    // this test, even when the buffer is closed.
    if (!open_) return kFail;
    *bytes = frame_->bytes().data();
    return kOk;
  }
  Result endAccess(uint32_t) override {
    open_ = false;
    return kOk;
  }

 private:
  std::shared_ptr<StandInFrame> frame_;
  bool open_ = false;
};

// Without a planned failure each call makes a separate buffer with its own open state, all of them
// on the same pixels.
std::shared_ptr<VideoBuffer> StandInFrame::videoBuffer(Result* result) {
  const Result r = fault(StandInOp::VideoBuffer);
  if (result) *result = r;
  if (r != kOk) return nullptr;
  return std::make_shared<StandInBuffer>(shared_from_this());
}

// With a null out this is a plain test of membership; when the mode is not found, *out is left as
// it was.
bool ModeOf(const std::vector<DisplayMode>& modes, uint32_t code, DisplayMode* out) {
  for (const DisplayMode& m : modes)
    if (m.mode == code) {
      if (out) *out = m;
      return true;
    }
  return false;
}

class StandInOutput final : public Output {
 public:
  explicit StandInOutput(std::shared_ptr<DeviceCore> core) : c_(std::move(core)) {}

  Result displayModes(std::vector<DisplayMode>* modes) const override {
    if (!modes) return kPointer;
    if (const Result r = c_->fault(StandInOp::DisplayModeIterator)) return r;
    *modes = c_->spec.outputModes;
    return kOk;
  }
  Result doesSupportVideoMode(uint32_t, uint32_t mode, uint32_t pixelFormat, uint32_t conversion, uint32_t,
                              bool* supported) const override {
    if (!supported) return kPointer;
    if (const Result r = c_->fault(StandInOp::SupportsVideoMode)) return r;
    // An unsupported combination is still a successful call: the answer is kOk with *supported
    // false. Support needs a listed mode that is not excluded, a format a frame can hold and no
    // conversion.
    const std::vector<uint32_t>& no = c_->spec.unsupportedOutputModes;
    *supported = ModeOf(c_->spec.outputModes, mode, nullptr) && std::find(no.begin(), no.end(), mode) == no.end() &&
                 (pixelFormat == kPixelFormatUnspecified || FrameBytesPerPixel(pixelFormat) != 0) &&
                 (conversion == 0 || conversion == kConversionNone);
    return kOk;
  }
  Result enableVideoOutput(uint32_t mode, uint32_t flags) override {
    if (const Result r = c_->fault(StandInOp::EnableVideoOutput)) return r;
    if (!c_->connected.load()) return kFail;
    DisplayMode m;
    if (!ModeOf(c_->spec.outputModes, mode, &m)) return kInvalidArg;
    std::lock_guard l(c_->m);
    // A second enable is refused until the output has been disabled, as if another user held it.
    if (c_->out.enabled) return kAccessDenied;
    c_->out.enabled = true;
    c_->out.mode = mode;
    c_->out.enableFlags = flags;
    c_->out.enables += 1;
    c_->outMode = m;
    // getScheduledStreamTime counts from this moment, so enabling again restarts the stream time.
    c_->enabledAtNs = HostTimeNs();
    return kOk;
  }
  Result disableVideoOutput() override {
    if (const Result r = c_->fault(StandInOp::DisableVideoOutput)) return r;
    std::lock_guard l(c_->m);
    // The mode and the last frame stay in the state, so outputState can still report them after
    // the output is off.
    c_->out.enabled = false;
    c_->out.disables += 1;
    return kOk;
  }
  Result stopScheduledPlayback(int64_t, int64_t* actual, int64_t) override {
    if (const Result r = c_->fault(StandInOp::StopScheduledPlayback)) return r;
    if (actual) *actual = 0;
    std::lock_guard l(c_->m);
    // Nothing is scheduled here, so the call only leaves a count for outputState.
    c_->out.stops += 1;
    return kOk;
  }
  Result setScheduledFrameCompletionCallback(std::shared_ptr<OutputCallback> callback) override {
    if (const Result r = c_->fault(StandInOp::SetOutputCallback)) return r;
    std::lock_guard l(c_->m);
    c_->out.callbackSet = callback != nullptr;
    c_->outCallback = std::move(callback);
    return kOk;
  }
  Result createVideoFrame(int32_t w, int32_t h, int32_t rowBytes, uint32_t pixelFormat, uint32_t flags,
                          VideoFramePtr* frame) override {
    if (!frame) return kPointer;
    *frame = nullptr;
    if (const Result r = c_->fault(StandInOp::CreateVideoFrame)) return r;
    const uint32_t bpp = FrameBytesPerPixel(pixelFormat);
    // The products are computed in 64 bits so that large sides cannot overflow. A row may be
    // longer than its pixels but not shorter, and the whole frame may take at most kMaxFrameBytes.
    if (w < 1 || h < 1 || w > kStandInMaxFrameSide || h > kStandInMaxFrameSide || bpp == 0 ||
        static_cast<int64_t>(rowBytes) < static_cast<int64_t>(w) * bpp ||
        static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(h) > kMaxFrameBytes)
      return kInvalidArg;
    *frame = std::make_shared<StandInFrame>(c_->faults, c_->index, w, h, rowBytes, pixelFormat, flags);
    return kOk;
  }
  Result displayVideoFrameSync(const VideoFramePtr& frame) override {
    if (!frame) return kPointer;
    if (const Result r = c_->fault(StandInOp::DisplayVideoFrameSync)) return r;
    if (!c_->connected.load()) return kFail;
    // The mode is copied and the lock released before the pixels are read: the copy can be long,
    // and a frame of another class runs its own code.
    std::unique_lock l(c_->m);
    if (!c_->out.enabled) return kFail;
    const DisplayMode mode = c_->outMode;
    l.unlock();
    const int32_t w = frame->width(), h = frame->height(), rb = frame->rowBytes();
    const uint32_t bpp = FrameBytesPerPixel(frame->pixelFormat());
    // The frame must match the enabled mode exactly, as nothing is scaled. A 1280x720 frame on a
    // 1080p output gives kInvalidArg.
    if (w != mode.width || h != mode.height || bpp == 0 || rb < w * static_cast<int32_t>(bpp)) return kInvalidArg;
    const size_t bytes = static_cast<size_t>(rb) * static_cast<size_t>(h);
    std::vector<uint8_t> copy;
    // Frames of this card are read directly, without using up failures planned for the buffer
    // calls. Frames of any other class go through the access protocol.
    if (auto* own = dynamic_cast<StandInFrame*>(frame.get()); own && own->bytes().size() >= bytes) {
      copy.assign(own->bytes().begin(), own->bytes().begin() + static_cast<long>(bytes));
    } else {
      void* p = nullptr;
      const std::shared_ptr<VideoBuffer> b = OpenForReading(*frame, &p);
      if (!b) return kFail;
      copy.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + bytes);
      b->endAccess(kBufferAccessRead);
    }
    l.lock();
    StandInOutputState& o = c_->out;
    // Swapping avoids copying the pixels a second time while the lock is held.
    o.lastFrame.swap(copy);
    o.width = w;
    o.height = h;
    o.rowBytes = rb;
    o.pixelFormat = frame->pixelFormat();
    // Counted before publishing, because the writer takes both the frame count and the ring slot
    // from it; the first frame is number 1.
    o.framesShown += 1;
    o.lastShownNs = HostTimeNs();
    // Publishing under the device's mutex is what gives the writer one caller at a time.
    if (c_->shareFrames) {
      if (!c_->writer) c_->writer = std::make_unique<SharedFrameWriter>(c_->deviceId);
      c_->writer->publish(o, mode.frameDuration, mode.timeScale);
    }
    return kOk;
  }
  Result getScheduledStreamTime(int64_t timeScale, int64_t* streamTime, double* speed) override {
    if (!streamTime) return kPointer;
    if (const Result r = c_->fault(StandInOp::StreamTime)) return r;
    std::lock_guard l(c_->m);
    if (!c_->out.enabled || timeScale <= 0) return kFail;
    // Host nanoseconds are converted to the caller's units through double, which avoids
    // overflowing the 64-bit product. Two seconds at a scale of 30000 give 60000.
    const uint64_t elapsed = HostTimeNs() - c_->enabledAtNs;
    *streamTime = static_cast<int64_t>(static_cast<double>(elapsed) * static_cast<double>(timeScale) / 1e9);
    // The speed is 0 because no scheduled playback is running.
    if (speed) *speed = 0;
    return kOk;
  }
  Result referenceStatus(uint32_t* status) const override {
    if (!status) return kPointer;
    if (const Result r = c_->fault(StandInOp::ReferenceStatus)) return r;
    std::lock_guard l(c_->m);
    *status = c_->referenceLocked ? kReferenceLocked : 0;
    return kOk;
  }

 private:
  std::shared_ptr<DeviceCore> c_;
};

// Body of the input thread: waits for the next tick, reports format changes, then makes and
// delivers one frame. The mutex is held only to read the settings and fill the frame, not while
// the callback runs, so a callback can call back into the device.
void DeviceCore::runInput() {
  uint64_t n = 0;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  std::vector<uint8_t> pattern;
  uint32_t patternKey[3] = {0, 0, 0};
  for (;;) {
    std::unique_lock l(m);
    const int64_t duration = inMode.frameDuration > 0 ? inMode.frameDuration : 1001;
    const int64_t scale = inMode.timeScale > 0 ? inMode.timeScale : 30000;
    // Adds to the previous deadline instead of the current time, so small delays do not build up.
    // A duration of 1001 at scale 30000 gives 33366666 ns.
    next += std::chrono::nanoseconds(duration * 1'000'000'000 / scale);
    // The wait releases the mutex, and a stop request ends it at once instead of at the next tick.
    if (inWake.wait_until(l, next, [this] { return inStop; })) return;
    // After falling more than a second behind, the schedule restarts from now; otherwise the
    // thread would send a burst of frames to catch up.
    if (next < std::chrono::steady_clock::now() - std::chrono::seconds(1)) next = std::chrono::steady_clock::now();
    std::vector<PendingFormatChange> changes;
    // Takes all waiting changes in one step. Without format detection or a callback they are
    // dropped, not kept for later.
    changes.swap(pendingChanges);
    std::shared_ptr<InputCallback> cb = inCallback;
    const bool detect = (inFlags & kVideoInputEnableFormatDetection) != 0;
    l.unlock();
    // Reporting a change does not switch the input's own mode; frames keep the old one until the
    // program enables the input again.
    for (const PendingFormatChange& c : changes)
      if (cb && detect) cb->videoInputFormatChanged(c.events, c.mode, c.signalFlags);
    // A card's frames come from a pool of its own: while the program holds
    // all of them, the frame of this tick is dropped.
    if (inFramesAlive->load() >= kStandInInputFramePool) {
      dropped.fetch_add(1);
      // A dropped tick still advances the number, so the stream time of the next frame shows the
      // gap.
      ++n;
      continue;
    }
    l.lock();
    // Read again under the lock, because the format callback may just have enabled the input with
    // another mode.
    const DisplayMode mode = inMode;
    const uint32_t pf = !signal && noSignalFormat != 0 ? noSignalFormat : inPixelFormat;
    const int32_t rb = FrameRowBytes(pf, mode.width);
    auto frame = std::make_shared<StandInFrame>(faults, index, mode.width, mode.height, rb, pf,
                                                signal ? 0u : kFrameHasNoInputSource, inFramesAlive);
    if (signal) {
      const size_t bytes = static_cast<size_t>(rb) * static_cast<size_t>(mode.height);
      // Supplied frames repeat by tick number: with three of them, tick 4 uses index 1. One that
      // is too short for the current mode is replaced by the colour bars. Without a signal the
      // frame keeps its zero bytes and carries the no-source flag.
      if (!inFrames.empty() && inFrames[n % inFrames.size()].size() >= bytes) {
        const std::vector<uint8_t>& f = inFrames[n % inFrames.size()];
        std::copy(f.begin(), f.begin() + static_cast<long>(bytes), frame->bytes().begin());
      } else {
        // The bars are drawn again only when the width, height or format changes, as drawing them
        // for every tick would be slow at large sizes.
        if (patternKey[0] != static_cast<uint32_t>(mode.width) || patternKey[1] != static_cast<uint32_t>(mode.height) ||
            patternKey[2] != pf) {
          FillColourBars(pattern, mode.width, mode.height, rb, pf);
          patternKey[0] = static_cast<uint32_t>(mode.width), patternKey[1] = static_cast<uint32_t>(mode.height);
          patternKey[2] = pf;
        }
        // Copied, so a program that writes into its frame does not alter the stored pattern.
        frame->bytes() = pattern;
      }
    }
    l.unlock();
    // The stream time is the tick number times the frame duration: tick 3 at 1001 gives 3003.
    if (cb) cb->videoInputFrameArrived(frame, static_cast<int64_t>(n) * duration, duration, scale);
    // Counts once the callback has returned, and also when no callback is set.
    delivered.fetch_add(1);
    ++n;
  }
}

class StandInInput final : public Input {
 public:
  explicit StandInInput(std::shared_ptr<DeviceCore> core) : c_(std::move(core)) {}
  Result displayModes(std::vector<DisplayMode>* modes) const override {
    if (!modes) return kPointer;
    if (const Result r = c_->fault(StandInOp::DisplayModeIterator)) return r;
    *modes = c_->spec.inputModes;
    return kOk;
  }
  Result doesSupportVideoMode(uint32_t, uint32_t mode, uint32_t pixelFormat, uint32_t, uint32_t,
                              bool* supported) const override {
    if (!supported) return kPointer;
    if (const Result r = c_->fault(StandInOp::SupportsVideoMode)) return r;
    *supported = ModeOf(c_->spec.inputModes, mode, nullptr) &&
                 (pixelFormat == kPixelFormatUnspecified || FrameBytesPerPixel(pixelFormat) != 0);
    return kOk;
  }
  Result enableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags) override {
    if (const Result r = c_->fault(StandInOp::EnableVideoInput)) return r;
    if (!c_->connected.load()) return kFail;
    DisplayMode m;
    if (!ModeOf(c_->spec.inputModes, mode, &m) || FrameBytesPerPixel(pixelFormat) == 0) return kInvalidArg;
    std::lock_guard l(c_->m);
    // Enabling again simply replaces the settings. A running thread picks them up from the device
    // without being restarted.
    c_->inEnabled = true;
    c_->inMode = m;
    c_->inPixelFormat = pixelFormat;
    c_->inFlags = flags;
    return kOk;
  }
  Result disableVideoInput() override {
    // Must come before the lock: stopInput takes the same mutex and waits for a thread that needs
    // it too.
    c_->stopInput();
    std::lock_guard l(c_->m);
    c_->inEnabled = false;
    return kOk;
  }
  Result startStreams() override {
    if (const Result r = c_->fault(StandInOp::StartStreams)) return r;
    std::lock_guard l(c_->m);
    if (!c_->inEnabled) return kFail;
    // The streams have to be stopped before they can start again, since assigning over a joinable
    // thread would end the program.
    if (c_->inThread.joinable()) return kAccessDenied;
    // Clears the mark left by an earlier stop; otherwise the new thread would leave at its first
    // wait.
    c_->inStop = false;
    // A plain pointer on purpose: a shared one would let the thread keep the device alive, and the
    // destructor that stops the thread would not run.
    DeviceCore* core = c_.get();
    c_->inThread = std::thread([core] {
      setCurrentThreadName("stand-in input");
      core->runInput();
    });
    return kOk;
  }
  Result stopStreams() override {
    c_->stopInput();
    return kOk;
  }
  Result setCallback(std::shared_ptr<InputCallback> callback) override {
    std::lock_guard l(c_->m);
    // The thread copies the callback at each tick, so the old one may still receive the frame of a
    // tick already under way.
    c_->inCallback = std::move(callback);
    return kOk;
  }

 private:
  std::shared_ptr<DeviceCore> c_;
};

class StandInAttributes final : public Attributes {
 public:
  explicit StandInAttributes(std::shared_ptr<DeviceCore> core) : c_(std::move(core)) {}
  Result flag(uint32_t id, bool* value) const override {
    if (!value) return kPointer;
    if (id == kAttrSupportsPlaybackGroup) {
      *value = c_->spec.supportsPlaybackGroup;
      return kOk;
    }
    if (id == kAttrInputFormatDetection) {
      *value = c_->spec.formatDetection;
      return kOk;
    }
    return kInvalidArg;
  }
  Result integer(uint32_t id, int64_t* value) const override {
    if (!value) return kPointer;
    const StandInDeviceSpec& s = c_->spec;
    switch (id) {
      case kAttrPersistentId:
        // This error makes GetDeckLinkDeviceID fall back to the topological id.
        if (!s.persistentIdReadable) return kNotImplemented;
        *value = s.persistentId;
        return kOk;
      case kAttrTopologicalId:
        if (!s.topologicalIdReadable) return kNotImplemented;
        *value = s.topologicalId;
        return kOk;
      case kAttrDuplex:
        // A duplex of 0 in the spec means the state cannot be read, which IsDeckLinkDuplexActive
        // treats as inactive.
        if (s.duplex == 0) return kNotImplemented;
        *value = s.duplex;
        return kOk;
      case kAttrDeviceGroupId:
        *value = s.deviceGroupId;
        return kOk;
      default:
        return kInvalidArg;
    }
  }

 private:
  std::shared_ptr<DeviceCore> c_;
};

class StandInConfiguration final : public Configuration {
 public:
  explicit StandInConfiguration(std::shared_ptr<DeviceCore> core) : c_(std::move(core)) {}
  Result setInteger(uint32_t id, int64_t value) override {
    if (id != kConfigPlaybackGroup) return kInvalidArg;
    if (const Result r = c_->fault(StandInOp::SetPlaybackGroup)) return r;
    // Tested after the planned failure, so a test can make the call fail even on a device without
    // playback groups.
    if (!c_->spec.supportsPlaybackGroup) return kNotImplemented;
    std::lock_guard l(c_->m);
    // Kept in the output state, where outputState reports it together with the enable flags.
    c_->out.playbackGroup = value;
    return kOk;
  }
  Result integer(uint32_t id, int64_t* value) const override {
    if (!value) return kPointer;
    if (id != kConfigPlaybackGroup) return kInvalidArg;
    std::lock_guard l(c_->m);
    *value = c_->out.playbackGroup;
    return kOk;
  }

 private:
  std::shared_ptr<DeviceCore> c_;
};

}  // namespace

class StandInDevice final : public Device {
 public:
  // Makes each interface once, so repeated queries return the same object. The initialisers use
  // c_, which must therefore stay declared before them.
  explicit StandInDevice(std::shared_ptr<DeviceCore> core)
      : c_(std::move(core)),
        attributes_(c_->spec.hasAttributes ? std::make_shared<StandInAttributes>(c_) : nullptr),
        configuration_(c_->spec.hasConfiguration ? std::make_shared<StandInConfiguration>(c_) : nullptr),
        input_(c_->spec.hasInput ? std::make_shared<StandInInput>(c_) : nullptr),
        output_(c_->spec.hasOutput ? std::make_shared<StandInOutput>(c_) : nullptr) {}

  Result displayName(std::string* name) const override {
    if (!name) return kPointer;
    // An empty name in the spec makes the call fail, which exercises the callers' fallback names.
    if (c_->spec.displayName.empty()) return kFail;
    *name = c_->spec.displayName;
    return kOk;
  }
  Result modelName(std::string* name) const override {
    if (!name) return kPointer;
    if (c_->spec.modelName.empty()) return kFail;
    *name = c_->spec.modelName;
    return kOk;
  }
  std::shared_ptr<Attributes> attributes(Result* result) override {
    Result r = c_->fault(StandInOp::Attributes);
    // A planned failure takes precedence; a missing interface is reported only when none is due.
    if (r == kOk && !attributes_) r = kNoInterface;
    if (result) *result = r;
    return r == kOk ? attributes_ : nullptr;
  }
  std::shared_ptr<Configuration> configuration(Result* result) override {
    Result r = c_->fault(StandInOp::Configuration);
    if (r == kOk && !configuration_) r = kNoInterface;
    if (result) *result = r;
    return r == kOk ? configuration_ : nullptr;
  }
  InputPtr input(Result* result) override {
    if (result) *result = input_ ? kOk : kNoInterface;
    return input_;
  }
  OutputPtr output(Result* result) override {
    if (result) *result = output_ ? kOk : kNoInterface;
    return output_;
  }
  const std::shared_ptr<DeviceCore>& core() const { return c_; }

 private:
  std::shared_ptr<DeviceCore> c_;
  std::shared_ptr<Attributes> attributes_;
  std::shared_ptr<Configuration> configuration_;
  std::shared_ptr<Input> input_;
  std::shared_ptr<Output> output_;
};

// The card library's converter: 10-bit RGB to 8-bit BGRA, video levels
// to full range.
class StandInConversion final : public VideoConversion {
 public:
  explicit StandInConversion(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}
  Result convertNewFrame(const VideoFramePtr& source, uint32_t pixelFormat, uint32_t colourSpace,
                         VideoFramePtr* converted) override {
    if (!converted) return kPointer;
    converted->reset();
    if (!source) return kPointer;
    // The converter belongs to no single device, so its failures are planned on row 0.
    if (const Result r = faults_->take(0, StandInOp::ConvertFrame)) return r;
    if (source->pixelFormat() != kPixelFormatR210 || pixelFormat != kPixelFormatBGRA ||
        (colourSpace != kColourSpaceKept && colourSpace != 0))
      return kNotImplemented;
    const int32_t w = source->width(), h = source->height(), srcRowBytes = source->rowBytes();
    // A row must hold at least four bytes a pixel; padding beyond that is fine, because the loop
    // below steps by the source's own row length.
    if (w < 1 || h < 1 || w > kStandInMaxFrameSide || h > kStandInMaxFrameSide || srcRowBytes < w * 4)
      return kInvalidArg;
    void* bytes = nullptr;
    const std::shared_ptr<VideoBuffer> in = OpenForReading(*source, &bytes);
    if (!in) return kFail;
    const int32_t rowBytes = FrameRowBytes(kPixelFormatBGRA, w);
    // The flags are carried over, so a frame marked as having no input source is still marked
    // after the conversion.
    auto out = std::make_shared<StandInFrame>(faults_, 0, w, h, rowBytes, kPixelFormatBGRA, source->flags());
    // 10-bit video levels to 8 bits, rounded: 64 is 0, 940 is 255.
    static const std::array<uint8_t, 1024> k8 = [] {
      std::array<uint8_t, 1024> t{};
      // Adding 438, half of 876, rounds to nearest, and the clamp catches levels outside the video
      // range. 502 gives 128 and 720 gives 191, while levels below 64 give 0 and those above 940
      // give 255.
      for (int v = 0; v < 1024; ++v)
        t[static_cast<size_t>(v)] = static_cast<uint8_t>(std::clamp((v - 64) * 255 + 438, 0, 255 * 876) / 876);
      return t;
    }();
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = static_cast<const uint8_t*>(bytes) + static_cast<size_t>(y) * srcRowBytes;
      uint8_t* dst = out->bytes().data() + static_cast<size_t>(y) * rowBytes;
      for (int32_t x = 0; x < w; ++x, src += 4, dst += 4) {
        // Reads the big-endian word by bytes, then writes blue first: the lowest ten bits go to
        // byte 0 and the red ones to byte 2.
        const uint32_t word = static_cast<uint32_t>(src[0]) << 24 | static_cast<uint32_t>(src[1]) << 16 |
                              static_cast<uint32_t>(src[2]) << 8 | src[3];
        dst[0] = k8[word & 0x3FF];
        dst[1] = k8[(word >> 10) & 0x3FF];
        dst[2] = k8[(word >> 20) & 0x3FF];
        dst[3] = 255;
      }
    }
    // The source bytes may be used only until here, so access is closed after the last row.
    in->endAccess(kBufferAccessRead);
    *converted = std::move(out);
    return kOk;
  }

 private:
  std::shared_ptr<Faults> faults_;
};

struct StandInCard::State {
  std::shared_ptr<Faults> faults;
  // Filled in by create and fixed from then on, so it is read without the mutex, which guards the
  // callback.
  std::vector<std::shared_ptr<StandInDevice>> devices;
  std::mutex m;
  std::shared_ptr<DeviceNotificationCallback> callback;
  std::shared_ptr<Discovery> discovery;
  std::unique_ptr<SerialQueue> notifications;

  // Shutting the queue down runs what is left in it, but those jobs can no longer lock their weak
  // pointer and return without calling anyone.
  ~State() {
    if (notifications) notifications->shutdown();
  }

  // Queues one notice. The job holds the state weakly, so a waiting notice does not keep a
  // released card alive.
  void post(std::weak_ptr<State> self, size_t index, bool arrived) {
    notifications->async([self, index, arrived] {
      std::shared_ptr<State> s = self.lock();
      if (!s) return;
      std::shared_ptr<DeviceNotificationCallback> cb;
      {
        // The callback is looked up at delivery, so a notice still queued when the callback is
        // uninstalled is dropped. It is then called with the mutex free and may install or
        // uninstall itself.
        std::lock_guard l(s->m);
        cb = s->callback;
      }
      if (!cb || index >= s->devices.size()) return;
      DevicePtr d = s->devices[index];
      if (arrived)
        cb->deviceArrived(d);
      else
        cb->deviceRemoved(d);
    });
  }
};

namespace {

class StandInDiscovery final : public Discovery {
 public:
  // Held weakly because the state owns this object; a shared pointer would form a cycle, and
  // neither would be freed.
  explicit StandInDiscovery(std::weak_ptr<StandInCard::State> state) : state_(std::move(state)) {}
  Result installDeviceNotifications(std::shared_ptr<DeviceNotificationCallback> callback) override {
    std::shared_ptr<StandInCard::State> s = state_.lock();
    if (!s) return kFail;
    if (!callback) return kPointer;
    {
      std::lock_guard l(s->m);
      // The same callback again changes nothing and repeats no arrivals. AskForNotifications
      // relies on this, as it installs on every list query.
      if (s->callback == callback) return kOk;
      s->callback = std::move(callback);
    }
    // Devices already connected are announced through the queue, so the callback does not run on
    // the installing thread.
    for (size_t i = 0; i < s->devices.size(); ++i)
      if (s->devices[i]->core()->connected.load()) s->post(s, i, true);
    return kOk;
  }
  Result uninstallDeviceNotifications() override {
    std::shared_ptr<StandInCard::State> s = state_.lock();
    if (!s) return kFail;
    std::lock_guard l(s->m);
    // A notice that has already taken its copy of the callback may still reach it after this
    // returns.
    s->callback.reset();
    return kOk;
  }

 private:
  std::weak_ptr<StandInCard::State> state_;
};

}  // namespace

// Builds the card in order: failures and queue first, then the devices that use the failures, and
// the discovery last.
std::shared_ptr<StandInCard> StandInCard::create(StandInCardSpec spec) {
  std::shared_ptr<StandInCard> card(new StandInCard());
  card->state_ = std::make_shared<State>();
  State& s = *card->state_;
  s.faults = std::make_shared<Faults>(spec.devices.size());
  // Numbers the cards of the process so that each queue gets a name of its own.
  static std::atomic<int> serial{0};
  s.notifications = std::make_unique<SerialQueue>(StringWithFormat("stand-in card %d", ++serial));
  for (size_t i = 0; i < spec.devices.size(); ++i) {
    auto core = std::make_shared<DeviceCore>();
    core->spec = spec.devices[i];
    // An empty list in the spec means the standard modes, not a device without modes.
    if (core->spec.inputModes.empty()) core->spec.inputModes = StandInDisplayModes();
    if (core->spec.outputModes.empty()) core->spec.outputModes = StandInDisplayModes();
    core->index = i;
    // Comes after the spec is copied, as the id is derived from it; the shared frame segment is
    // named by this id.
    core->deviceId = DeviceIdOf(core->spec);
    core->shareFrames = spec.shareFrames;
    core->faults = s.faults;
    core->connected.store(core->spec.connected);
    core->referenceLocked = core->spec.referenceLocked;
    s.devices.push_back(std::make_shared<StandInDevice>(std::move(core)));
  }
  s.discovery = std::make_shared<StandInDiscovery>(card->state_);
  return card;
}

// Two devices in the same device group, named with "(1)" and "(2)". Their persistent ids start one
// above the base and their topological ids at the base itself.
StandInCardSpec StandInCard::DefaultSpec() {
  StandInCardSpec spec;
  for (int i = 0; i < 2; ++i) {
    StandInDeviceSpec d;
    d.displayName = StringWithFormat("%s (%d)", kStandInModelName, i + 1);
    d.modelName = kStandInModelName;
    d.persistentId = static_cast<int64_t>(kStandInPersistentIdBase + static_cast<uint64_t>(i) + 1);
    d.topologicalId = static_cast<int64_t>(kStandInTopologicalIdBase + static_cast<uint64_t>(i));
    d.supportsPlaybackGroup = true;
    d.deviceGroupId = 1;
    spec.devices.push_back(std::move(d));
  }
  spec.shareFrames = true;
  return spec;
}

StandInCard::~StandInCard() = default;

Result StandInCard::devices(std::vector<DevicePtr>* out) {
  if (!out) return kPointer;
  // Cleared before the failure test, so a failed call leaves an empty list and not an old one.
  out->clear();
  if (const Result r = state_->faults->take(0, StandInOp::DeviceIterator)) return r;
  for (const auto& d : state_->devices)
    if (d->core()->connected.load()) out->push_back(d);
  return kOk;
}

std::shared_ptr<Discovery> StandInCard::discovery() {
  return state_->discovery;
}

Result StandInCard::createVideoConversion(VideoConversionPtr* conversion) {
  if (!conversion) return kPointer;
  conversion->reset();
  if (const Result r = state_->faults->take(0, StandInOp::VideoConversion)) return r;
  *conversion = std::make_shared<StandInConversion>(state_->faults);
  return kOk;
}

size_t StandInCard::deviceCount() const {
  return state_->devices.size();
}

// Also returns a disconnected device, which devices() leaves out; an index out of range gives
// null.
DevicePtr StandInCard::device(size_t index) const {
  return index < state_->devices.size() ? state_->devices[index] : nullptr;
}

void StandInCard::connectDevice(size_t index) {
  if (index >= state_->devices.size()) return;
  // The exchange returns the previous value, so connecting a connected device posts nothing, even
  // when two threads try at once.
  if (state_->devices[index]->core()->connected.exchange(true)) return;
  state_->post(state_, index, true);
}

void StandInCard::disconnectDevice(size_t index) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  if (!core->connected.exchange(false)) return;
  // The input is stopped before the removal is queued, so a thread it could join has delivered its
  // last frame by then.
  core->stopInput();
  state_->post(state_, index, false);
}

void StandInCard::flushNotifications() {
  // The queue runs its jobs in order, so once this empty job has run every notice queued before it
  // has been delivered. Called on the notification thread it runs at once and waits for nothing.
  state_->notifications->sync([] {});
}

void StandInCard::setReferenceLocked(size_t index, bool locked) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  core->referenceLocked = locked;
}

void StandInCard::failCall(size_t index, StandInOp op, Result result, int times) {
  // Replaces an earlier failure planned for the same device and call, and a count of 0 removes it.
  state_->faults->set(index, op, result, times);
}

void StandInCard::clearFailures() {
  state_->faults->clear();
}

StandInOutputState StandInCard::outputState(size_t index) const {
  if (index >= state_->devices.size()) return {};
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  // Returns a full copy with the bytes of the last frame, so the caller can inspect it while the
  // output goes on.
  return core->out;
}

void StandInCard::setInputFrames(size_t index, std::vector<std::vector<uint8_t>> frames) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  // Takes effect at the next tick. Each frame should hold row bytes times height for the enabled
  // mode and format, as shorter ones are not used.
  core->inFrames = std::move(frames);
}

void StandInCard::setInputSignal(size_t index, bool present) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  core->signal = present;
}

void StandInCard::setNoSignalPixelFormat(size_t index, uint32_t pixelFormat) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  // A format that no frame can hold is stored as 0, and frames without a signal then keep the
  // enabled format.
  core->noSignalFormat = FrameBytesPerPixel(pixelFormat) != 0 ? pixelFormat : 0;
}

void StandInCard::changeInputFormat(size_t index, const DisplayMode& mode, uint32_t events, uint32_t signalFlags) {
  if (index >= state_->devices.size()) return;
  const std::shared_ptr<DeviceCore>& core = state_->devices[index]->core();
  std::lock_guard l(core->m);
  // Told at the next tick of a running input; several changes queued before it are told in the
  // order they were added.
  core->pendingChanges.push_back({mode, events, signalFlags});
}

uint64_t StandInCard::inputFramesDelivered(size_t index) const {
  if (index >= state_->devices.size()) return 0;
  return state_->devices[index]->core()->delivered.load();
}

uint64_t StandInCard::inputFramesDropped(size_t index) const {
  if (index >= state_->devices.size()) return 0;
  return state_->devices[index]->core()->dropped.load();
}

// ---- Shared frames ----

std::string StandInFrameSegmentName(pid_t pid, uint64_t deviceId) {
  // Process 1234 and device id 255 give "/zelo-card.1234.00000000000000ff". RemoveStaleSegments
  // depends on this prefix and on the pid that follows it.
  return StringWithFormat("/zelo-card.%d.%016llx", static_cast<int>(pid), static_cast<unsigned long long>(deviceId));
}

std::optional<StandInSharedFrame> ReadStandInSharedFrame(pid_t pid, uint64_t deviceId) {
  const int fd = shm_open(StandInFrameSegmentName(pid, deviceId).c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<StandInSharedFrame> out;
  // Checked before mapping, since reading a mapped header beyond the end of the segment would
  // raise a bus error.
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(StandInFrameHeader)) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      const auto* h = static_cast<const StandInFrameHeader*>(m);
      const auto* data = static_cast<const uint8_t*>(m) + sizeof(StandInFrameHeader);
      const size_t room = size - sizeof(StandInFrameHeader);
      // Tells a segment with this layout from one still being set up or built with a header of
      // another size.
      if (std::memcmp(h->magic, kStandInFrameMagic, sizeof h->magic) == 0 &&
          h->headerBytes == sizeof(StandInFrameHeader)) {
        // Copies the frame and keeps it only if the sequence did not move meanwhile. After 100
        // tries against a busy writer the result is empty.
        for (int attempt = 0; attempt < 100 && !out; ++attempt) {
          const uint64_t seq = h->sequence.load(std::memory_order_acquire);
          // An odd number means a write is in progress, so the reader gives way and tries again.
          if (seq & 1) {
            std::this_thread::yield();
            continue;
          }
          StandInSharedFrame f;
          f.deviceId = h->deviceId;
          f.width = h->width, f.height = h->height, f.rowBytes = h->rowBytes, f.pixelFormat = h->pixelFormat;
          f.mode = h->mode, f.frameDuration = h->frameDuration, f.timeScale = h->timeScale;
          f.frameCount = h->frameCount;
          const uint64_t bytes = static_cast<uint64_t>(f.rowBytes) * f.height;
          // A count of 0 means nothing has been shown yet. The second test protects the mapping,
          // whose size was fixed when it was opened: a frame that has outgrown it ends the read.
          if (f.frameCount == 0 || bytes > room) break;
          // Finds the oldest time still in the ring. With a ring of 4 and 10 frames shown it
          // starts at 7 and collects 7 to 10, oldest first.
          const uint64_t first = f.frameCount > kStandInShownRing ? f.frameCount - kStandInShownRing + 1 : 1;
          for (uint64_t n = first; n <= f.frameCount; ++n) f.shownNs.push_back(h->shownNs[n % kStandInShownRing]);
          f.bytes.assign(data, data + bytes);
          // Keeps the copying above from moving past the second look at the sequence, without
          // which a torn frame could pass as whole.
          std::atomic_thread_fence(std::memory_order_acquire);
          if (h->sequence.load(std::memory_order_relaxed) == seq) out = std::move(f);
        }
      }
      munmap(m, size);
    }
  }
  close(fd);
  return out;
}

}  // namespace zelo::card
