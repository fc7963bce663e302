/*
 * Lists the V4L2 capture nodes of a directory as device objects and streams a node's frames,
 * copied into pixel buffers, to a callback. Listing reuses one device object per unique ID from a
 * process-wide registry and refreshes its path and connected flag. Opening a stream settles format
 * and size, maps and queues the driver's buffers, starts streaming and hands the descriptor and
 * mappings to a detached thread. That thread polls, dequeues, converts, requeues and delivers
 * until a stop is asked for or the node fails, then releases the node and reports back. The stream
 * object and its thread meet only in a small shared block, which either may outlive.
 */
#include "platform/VideoCaptureV4L2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kStreamBuffers = 4;
// Upper bound on how long the capture thread sleeps before it looks at the stop flag again, even
// if nothing wakes it.
constexpr int kPollTimeoutMs = 100;
constexpr size_t kPoolBuffers = 4;

// The kernel's fixed-size fields need not end in a zero byte when the text fills them, so the
// length is bounded by the field's size.
std::string FieldText(const __u8* field, size_t size) {
  const char* p = reinterpret_cast<const char*>(field);
  return std::string(p, strnlen(p, size));
}

// A signal can interrupt the call before it does its work, so EINTR is retried here. Every other
// error goes back to the caller with errno intact, which the capture loop relies on to tell EAGAIN
// from a lost device.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = v4l2_ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// The node formats we take, best first, and what they become.
struct Taken {
  uint32_t v4l2;
  PixelFormat delivered;
};
// Order is preference: BestTaken returns the first entry the node offers. UYVY comes first because
// its rows are copied as they are; YUYV needs a byte swap, and the 24-bit formats are widened to
// four bytes a pixel.
constexpr Taken kTaken[] = {
    {V4L2_PIX_FMT_UYVY, PixelFormat::UYVY422},
    {V4L2_PIX_FMT_YUYV, PixelFormat::UYVY422},
    {V4L2_PIX_FMT_BGR24, PixelFormat::BGRA32},
    {V4L2_PIX_FMT_RGB24, PixelFormat::BGRA32},
};

// The driver numbers its formats from 0 and fails the call past the last one, so the first failure
// ends the list. A node that cannot enumerate gives an empty list.
std::vector<uint32_t> NodeFormats(int fd) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd, VIDIOC_ENUM_FMT, &d) != 0) break;
    out.push_back(d.pixelformat);
  }
  return out;
}

const Taken* BestTaken(const std::vector<uint32_t>& offered) {
  for (const Taken& t : kTaken)
    if (std::find(offered.begin(), offered.end(), t.v4l2) != offered.end()) return &t;
  return nullptr;
}

// Frame rates of one size: the intervals' reciprocals.
void RatesOf(int fd, uint32_t format, uint32_t w, uint32_t h, double& minRate, double& maxRate) {
  minRate = 0, maxRate = 0;
  for (uint32_t i = 0;; ++i) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = format;
    e.width = w;
    e.height = h;
    if (Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    // An interval is seconds per frame, so the rate is its reciprocal: 1/30 gives 30, 1001/30000
    // gives about 29.97. A zero numerator gives 0 instead of a division by zero.
    auto rate = [](const v4l2_fract& f) { return f.numerator ? double(f.denominator) / f.numerator : 0.0; };
    double lo, hi;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      lo = hi = rate(e.discrete);
    } else {
      // The longest interval is the lowest rate, hence max feeds lo and min feeds hi.
      lo = rate(e.stepwise.max);
      hi = rate(e.stepwise.min);
    }
    // 0 means no rate seen yet; without this test the minimum would stay at 0 for good.
    minRate = minRate == 0 ? lo : std::min(minRate, lo);
    maxRate = std::max(maxRate, hi);
    // A stepwise or continuous answer describes the whole range in one entry, so there is nothing
    // further to enumerate.
    if (e.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
}

class V4L2Stream final : public CaptureStream {
 public:
  // State common to the stream object and its detached thread, held by shared_ptr on both sides.
  // The mutex guards stopRequested, ended and done, so that a stop racing with the thread's own
  // end leaves done to exactly one of them. wake is an eventfd that gets the thread out of poll.
  struct Shared {
    std::mutex m;
    bool stopRequested = false;
    bool ended = false;
    std::function<void()> done;
    int wake = -1;
  };

  static std::unique_ptr<V4L2Stream> open(const std::string& node, const std::string& name,
                                          const CaptureStreamRequest& request, CaptureDevice::Deliver deliver,
                                          std::function<void()> disconnected) {
    const int fd = v4l2_open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      LogPrintf("### %s: cannot open %s (%s)\n", name.c_str(), node.c_str(), std::strerror(errno));
      return nullptr;
    }
    auto fail = [&](const char* what) -> std::unique_ptr<V4L2Stream> {
      LogPrintf("### %s: %s (%s)\n", name.c_str(), what, std::strerror(errno));
      v4l2_close(fd);
      return nullptr;
    };
    const Taken* taken = BestTaken(NodeFormats(fd));
    if (!taken) return fail("no pixel format this program takes");
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The node's current format is the starting point, so a request with a zero width or height
    // keeps the size the node already has.
    if (Xioctl(fd, VIDIOC_G_FMT, &f) != 0) return fail("VIDIOC_G_FMT failed");
    if (request.width && request.height) {
      f.fmt.pix.width = request.width;
      f.fmt.pix.height = request.height;
    }
    f.fmt.pix.pixelformat = taken->v4l2;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may change what it was asked for and writes the result back into f. Everything
    // below reads the size from f, not from the request; only a different pixel format or an
    // unusably small size is refused.
    if (Xioctl(fd, VIDIOC_S_FMT, &f) != 0) return fail("VIDIOC_S_FMT failed");
    if (f.fmt.pix.pixelformat != taken->v4l2 || f.fmt.pix.width < 2 || f.fmt.pix.height < 1)
      return fail("the node did not take its own format");

    auto s = std::unique_ptr<V4L2Stream>(new V4L2Stream());
    s->fd_ = fd;
    s->format_ = taken->v4l2;
    // Two pixels share one chroma pair in the 4:2:2 formats, so an odd width loses its last
    // column: 641 becomes 640. The row stride below still uses the full width, since the node's
    // rows keep that column.
    s->width_ = f.fmt.pix.width & ~1u;
    s->height_ = f.fmt.pix.height;
    const uint32_t bpp = taken->v4l2 == V4L2_PIX_FMT_BGR24 || taken->v4l2 == V4L2_PIX_FMT_RGB24 ? 3 : 2;
    // Guards against a bytesperline that is zero or too small. A 1280-pixel YUYV row is at least
    // 2560 bytes, a 24-bit one 3840.
    s->rowBytes_ = std::max(f.fmt.pix.bytesperline, f.fmt.pix.width * bpp);
    v4l2_requestbuffers req{};
    req.count = kStreamBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
      // fail closes the descriptor itself, so the stream must give it up first or its destructor
      // would close it a second time.
      s->fd_ = -1;
      return fail("VIDIOC_REQBUFS failed");
    }
    // The driver may grant another number of buffers than asked, so the loop follows req.count.
    // Each buffer is mapped and then queued, because the driver can fill only queued buffers and
    // needs some before frames can flow.
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Xioctl(fd, VIDIOC_QUERYBUF, &b) != 0) break;
      void* p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
      if (p == MAP_FAILED) break;
      s->maps_.push_back({p, b.length});
      if (Xioctl(fd, VIDIOC_QBUF, &b) != 0) break;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (s->maps_.size() != req.count || Xioctl(fd, VIDIOC_STREAMON, &type) != 0) {
      LogPrintf("### %s: cannot start streaming (%s)\n", name.c_str(), std::strerror(errno));
      return nullptr;  // the destructor unmaps and closes
    }
    s->pool_ = PixelBufferPool::create(taken->delivered, s->width_, s->height_, {true}, kPoolBuffers);
    s->shared_ = std::make_shared<Shared>();
    s->shared_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    LogPrintf("%s: streaming %ux%u '%.4s' from %s\n", name.c_str(), s->width_, s->height_,
              reinterpret_cast<const char*>(&s->format_), node.c_str());
    // The thread owns the node from here on; the stream object only asks it
    // to stop, so that a stop finishes after the object is gone.
    std::thread([fd, format = s->format_, w = s->width_, h = s->height_, rowBytes = s->rowBytes_,
                 maps = s->maps_, pool = s->pool_, shared = s->shared_, deliver = std::move(deliver),
                 disconnected = std::move(disconnected), name] {
      Run(fd, format, w, h, rowBytes, maps, pool, shared, deliver, disconnected, name);
    }).detach();
    // The thread now unmaps and closes; clearing these keeps the destructor from releasing memory
    // and a descriptor still in use there.
    s->fd_ = -1;
    s->maps_.clear();
    return s;
  }

  // shared_ is set only after streaming has started. Before that the object still owns the node
  // and releases it here; afterwards it only asks for a stop and does not wait for the thread.
  ~V4L2Stream() override {
    if (shared_) stop(nullptr);
    for (const auto& [p, length] : maps_) v4l2_munmap(p, length);
    if (fd_ >= 0) v4l2_close(fd_);
  }

  // The first call alone counts, so the destructor's later stop(nullptr) cannot wipe out a done
  // that is still waiting. If the thread has already ended, done runs here on the caller's thread,
  // outside the lock; otherwise the thread runs it at its end. A frame being handled at that
  // moment may still be delivered.
  void stop(std::function<void()> done) override {
    std::function<void()> now;
    {
      std::lock_guard lock(shared_->m);
      if (shared_->stopRequested) return;
      shared_->stopRequested = true;
      if (shared_->ended)
        now = std::move(done);
      else
        shared_->done = std::move(done);
    }
    const uint64_t one = 1;
    ssize_t ignored = write(shared_->wake, &one, sizeof one);
    (void)ignored;
    if (now) now();
  }

 private:
  V4L2Stream() = default;

  // Body of the capture thread and sole owner of fd and maps. gone records that the node was lost,
  // as opposed to stopped, and decides whether disconnected is called.
  static void Run(int fd, uint32_t format, uint32_t w, uint32_t h, uint32_t rowBytes,
                  std::vector<std::pair<void*, size_t>> maps, std::shared_ptr<PixelBufferPool> pool,
                  std::shared_ptr<Shared> shared, CaptureDevice::Deliver deliver,
                  std::function<void()> disconnected, std::string name) {
    setCurrentThreadName("v4l2Capture");
    bool gone = false;
    uint64_t shortFrames = 0;
    for (;;) {
      {
        std::lock_guard lock(shared->m);
        if (shared->stopRequested) break;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {shared->wake, POLLIN, 0}};
      // On a timeout or EINTR no revents are set, as fds is built afresh each round, so the loop
      // goes back to the stop flag. poll skips a negative descriptor, so if no eventfd could be
      // made a stop is still seen within about 100 ms.
      const int n = poll(fds, 2, kPollTimeoutMs);
      if (n < 0 && errno != EINTR) break;
      // Tested before the node's events, so a stop wins over a frame that is ready.
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        gone = true;
        break;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (Xioctl(fd, VIDIOC_DQBUF, &b) != 0) {
        // The descriptor is non-blocking, so a wake-up without a finished buffer is no error.
        if (errno == EAGAIN) continue;
        gone = errno == ENODEV || errno == EIO;
        break;
      }
      // The host clock is read as soon as the frame is dequeued, so the time does not include
      // conversion or delivery.
      const uint64_t t = HostTimeNs();
      PixelBufferRef out;
      // A frame that does not hold its rows is dropped, counted once.
      if (b.index < maps.size() && static_cast<uint64_t>(rowBytes) * h <= b.bytesused &&
          b.bytesused <= maps[b.index].second && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
        out = pool ? pool->makeBuffer() : nullptr;
        if (out && out->lock(LockMode::ReadWrite)) {
          const auto* src = static_cast<const uint8_t*>(maps[b.index].first);
          auto* dst = static_cast<uint8_t*>(out->baseAddress());
          const uint32_t dstRow = out->bytesPerRow();
          // Source and destination strides can differ, so rows are placed separately, each from
          // its own stride.
          for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + static_cast<size_t>(y) * rowBytes;
            uint8_t* d = dst + static_cast<size_t>(y) * dstRow;
            if (format == V4L2_PIX_FMT_UYVY)
              std::memcpy(d, s, static_cast<size_t>(w) * 2);
            else if (format == V4L2_PIX_FMT_YUYV)
              ConvertYuyvRowToUyvy(s, d, w);
            else
              ConvertRgb24RowToBgra(s, d, w, format == V4L2_PIX_FMT_BGR24);
          }
          out->unlock(LockMode::ReadWrite);
        } else {
          out.reset();
        }
      } else if (shortFrames++ == 0) {
        LogPrintf("### %s: a frame of %u bytes does not hold %u rows of %u bytes; dropped\n", name.c_str(),
                  b.bytesused, h, rowBytes);
      }
      // The pixels are already copied, so the buffer goes back to the driver before delivery and
      // the consumer's time does not hold it up. Dropped frames are requeued too, or the driver
      // would run out of buffers. If requeueing fails, the frame in hand is still delivered before
      // the loop ends.
      if (Xioctl(fd, VIDIOC_QBUF, &b) != 0) {
        gone = errno == ENODEV || errno == EIO;
        if (out) deliver({std::move(out), t});
        break;
      }
      if (out) deliver({std::move(out), t});
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The node is stopped, unmapped and closed before any callback runs, so whoever hears of the
    // stop finds it released.
    Xioctl(fd, VIDIOC_STREAMOFF, &type);
    for (const auto& [p, length] : maps) v4l2_munmap(p, length);
    v4l2_close(fd);
    if (gone && disconnected) disconnected();
    std::function<void()> done;
    {
      std::lock_guard lock(shared->m);
      shared->ended = true;
      // Setting ended and taking done under one lock closes the gap with stop. The call itself is
      // made unlocked, since the callback may call into the stream again.
      done = std::move(shared->done);
    }
    if (done) done();
  }

  int fd_ = -1;
  uint32_t format_ = 0, width_ = 0, height_ = 0, rowBytes_ = 0;
  std::vector<std::pair<void*, size_t>> maps_;
  std::shared_ptr<PixelBufferPool> pool_;
  std::shared_ptr<Shared> shared_;
};

// A device outlives its streams and can be listed again at another path, so node_ is guarded by a
// mutex and handed out as a copy. The connected flag changes only when the devices are listed.
class V4L2Device final : public CaptureDevice {
 public:
  explicit V4L2Device(const V4L2NodeInfo& n)
      : CaptureDevice(n.uniqueID, n.card, n.busInfo, n.driver, false), node_(n.node) {}

  void setNode(const std::string& node) {
    std::lock_guard lock(mutex_);
    node_ = node;
  }
  std::string node() const {
    std::lock_guard lock(mutex_);
    return node_;
  }
  void setConnected(bool on) { connected_.store(on); }

  // Opens the node for the length of the query; one that cannot be opened yields an empty list.
  // Sizes are gathered per pixel format, so a size offered in both YUYV and BGR24 appears twice.
  std::vector<CaptureDeviceFormat> formats() const override {
    std::vector<CaptureDeviceFormat> out;
    const int fd = v4l2_open(node().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    for (uint32_t format : NodeFormats(fd)) {
      if (std::none_of(std::begin(kTaken), std::end(kTaken), [&](const Taken& t) { return t.v4l2 == format; }))
        continue;
      for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = format;
        if (Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
        CaptureDeviceFormat f;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          f.width = e.discrete.width, f.height = e.discrete.height;
        } else {
          // A stepwise range is represented by its largest size alone, and its single entry ends
          // the enumeration.
          f.width = e.stepwise.max_width, f.height = e.stepwise.max_height;
        }
        RatesOf(fd, format, f.width, f.height, f.minFrameRate, f.maxFrameRate);
        out.push_back(f);
        if (e.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      }
    }
    v4l2_close(fd);
    return out;
  }
  bool connected() const override { return connected_.load(); }
  std::unique_ptr<CaptureStream> openStream(const CaptureStreamRequest& request, Deliver deliver,
                                            std::function<void()> disconnected) override {
    return V4L2Stream::open(node(), localizedName(), request, std::move(deliver), std::move(disconnected));
  }

 private:
  mutable std::mutex mutex_;
  std::string node_;
  std::atomic<bool> connected_{true};
};

struct V4L2Registry {
  std::mutex m;
  std::map<std::string, std::shared_ptr<V4L2Device>> devices;
};
V4L2Registry& Registry() {
  static V4L2Registry* r = new V4L2Registry;  // lives for the process
  return *r;
}

}  // namespace

// Swaps the bytes of each pair: Y0 Cb Y1 Cr becomes Cb Y0 Cr Y1, so 10 20 30 40 turns into 20 10
// 40 30. An odd last pixel is left unwritten. src and dst must not overlap, as dst[0] is written
// before src[0] is read.
void ConvertYuyvRowToUyvy(const uint8_t* src, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x + 1 < width; x += 2, src += 4, dst += 4) {
    dst[0] = src[1];
    dst[1] = src[0];
    dst[2] = src[3];
    dst[3] = src[2];
  }
}

// Only the two outer channels depend on the source order: RGB 1 2 3 becomes 3 2 1 255, while BGR 1
// 2 3 stays 1 2 3 255. Alpha is always opaque.
void ConvertRgb24RowToBgra(const uint8_t* src, uint8_t* dst, uint32_t width, bool srcIsBgr) {
  for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = srcIsBgr ? src[0] : src[2];
    dst[1] = src[1];
    dst[2] = srcIsBgr ? src[2] : src[0];
    dst[3] = 255;
  }
}

std::vector<V4L2NodeInfo> ListV4L2Nodes(const std::string& devRoot) {
  std::vector<std::string> nodes;
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened gives no nodes instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(devRoot, ec))
    if (e.path().filename().string().starts_with("video")) nodes.push_back(e.path().string());
  // Directory order is unspecified; sorting makes the result repeatable. The order is by text, so
  // video10 comes before video2.
  std::sort(nodes.begin(), nodes.end());
  std::vector<V4L2NodeInfo> out;
  for (const std::string& node : nodes) {
    const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) continue;
    // capabilities covers the whole physical device, device_caps just this node. Without the
    // distinction a camera's metadata node would pass for a capture node.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;  // metadata and output nodes
    V4L2NodeInfo n;
    n.node = node;
    n.card = FieldText(cap.card, sizeof cap.card);
    n.busInfo = FieldText(cap.bus_info, sizeof cap.bus_info);
    n.driver = FieldText(cap.driver, sizeof cap.driver);
    // Several nodes of one camera can share a bus, so the node's file name is added to keep their
    // IDs apart, as in "<bus>#video0".
    n.uniqueID = n.busInfo + "#" + fs::path(node).filename().string();
    out.push_back(std::move(n));
  }
  return out;
}

// Every known device is first marked disconnected, then those found are marked connected again.
// Entries are never erased, so a device that comes back under the same ID is the same object, and
// pointers held elsewhere see its new state. The nodes are probed before the lock is taken, which
// keeps slow device calls outside it.
std::vector<CaptureDevicePtr> V4L2CaptureDevices(const std::string& devRoot) {
  const std::vector<V4L2NodeInfo> nodes = ListV4L2Nodes(devRoot);
  V4L2Registry& r = Registry();
  std::lock_guard lock(r.m);
  for (auto& [id, d] : r.devices) d->setConnected(false);
  std::vector<CaptureDevicePtr> out;
  for (const V4L2NodeInfo& n : nodes) {
    auto& d = r.devices[n.uniqueID];
    if (!d) d = std::make_shared<V4L2Device>(n);
    d->setNode(n.node);
    d->setConnected(true);
    out.push_back(d);
  }
  return out;
}

}  // namespace zelo
