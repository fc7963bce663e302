/*
 * Writes single raw frames to disk behind a 16-byte header, away from the thread that delivers
 * them. A snapshot is created, given its size, format and name, and filled either by copyBytes or
 * by a GPU copy started in setIOSurface; submit then hands it to a detached thread. The mutex
 * covers the texts, the data and the surfaces, but not the size, format and time, so these must be
 * set before submit.
 */
#include "inputs/VideoSnapShot.h"

#include <cstdio>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/BigEndian.h"
#include "core/AtomicFile.h"
#include "core/LogPrintf.h"
#include "platform/gpu/Metal.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "render/mgl/MglContext.h"

namespace zelo {
namespace {

constexpr double kUnixToReference = 978307200.0;  // 1 January 2001 UTC in Unix seconds
constexpr double kDaySeconds = 86400.0;
constexpr auto kCopyPoll = std::chrono::microseconds(500);
constexpr uint32_t kSurfaceRowAlignment = 16;

// The one command queue of every snapshot's GPU copy.
gpu::CommandQueuePtr SnapshotQueue() {
  // The static is filled once, so a null result would last for the process. setIOSurface returns
  // early without a device and therefore does not come here too soon.
  static gpu::CommandQueuePtr queue = ZeloMetalDevice ? ZeloMetalDevice->newCommandQueue() : nullptr;
  return queue;
}

}  // namespace

// Unix time shifted to the 2001 epoch: a clock at 978307201.5 gives 1.5.
double ReferenceDateSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) - kUnixToReference + ts.tv_nsec * 1e-9;
}

void VideoSnapShot::submitFrame(uint32_t width, uint32_t height, uint32_t fourCC, const void* bytes, size_t length,
                                const char* kind, int number) {
  auto snap = create();
  snap->setWidth(width);
  snap->setHeight(height);
  snap->setFourCC(fourCC);
  snap->copyBytes(bytes, length);
  char name[48];
  // Kind "cam" with number 7 gives "[cam 007]". A kind too long for the buffer is cut off by
  // snprintf.
  std::snprintf(name, sizeof name, "[%s %03d]", kind, number);
  snap->setName(name);
  snap->submit();
}

std::shared_ptr<VideoSnapShot> VideoSnapShot::create() {
  auto s = std::shared_ptr<VideoSnapShot>(new VideoSnapShot());
  s->time_ = ReferenceDateSeconds();
  return s;
}

void VideoSnapShot::setName(const std::string& name) {
  std::lock_guard lock(mutex_);
  name_ = name;
}

void VideoSnapShot::setPath(const std::string& folder) {
  std::lock_guard lock(mutex_);
  path_ = folder;
}

std::string VideoSnapShot::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::string VideoSnapShot::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void VideoSnapShot::copyBytes(const void* bytes, size_t length) {
  std::lock_guard lock(mutex_);
  // The header's room is made here and filled in place by writeToDisk. Null or empty input still
  // counts as data and leaves the header alone.
  data_.assign(kSnapShotHeaderBytes, 0);
  if (bytes && length) data_.insert(data_.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  hasData_ = true;
}

std::vector<uint8_t> VideoSnapShot::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

SharedSurfaceRef VideoSnapShot::IOSurface() const {
  std::lock_guard lock(mutex_);
  return mIOSurface_;
}

void VideoSnapShot::setIOSurface(const SharedSurfaceRef& source) {
  if (!source || !ZeloMetalDevice) return;
  const int w = static_cast<int>(source->width()), h = static_cast<int>(source->height());
  const gpu::TextureDescriptor d{gpu::kPixelFormatRGBA8, w, h, gpu::kUsageShaderRead};
  gpu::TexturePtr from = ZeloMetalDevice->newTextureOnSurface(d, source, 0);
  SurfaceProperties props;
  props.width = source->width();
  props.height = source->height();
  props.bytesPerElement = 4;
  SharedSurfaceRef copy = SharedSurface::create(props);
  gpu::TexturePtr to =
      copy ? ZeloMetalDevice->newTextureOnSurface({gpu::kPixelFormatRGBA8, w, h, gpu::kUsageRenderTarget}, copy, 0)
           : nullptr;
  const gpu::CommandQueuePtr queue = SnapshotQueue();
  gpu::CommandBufferPtr cb = queue ? queue->commandBuffer() : nullptr;
  if (!from || !to || !cb || !ZeloEncodeTextureCopy(cb, from, to)) {
    LogPrintf("### VideoSnapShot: the frame's surface could not be copied\n");
    return;
  }
  cb->label = "videoInput::setIOSurface";
  ZeloAssignSerial(cb.get());
  std::weak_ptr<VideoSnapShot> weak = weak_from_this();
  // The handler holds the two textures until the GPU has finished, but the snapshot only weakly,
  // so a snapshot dropped in the meantime is simply not marked.
  cb->addCompletedHandler([weak, from, to](gpu::MtlCommandBuffer&) {
    if (auto self = weak.lock()) self->tex_done_.store(true);
  });
  // Must come before commit. Cleared afterwards, it could wipe out the handler's mark, and
  // writeToDisk would poll forever.
  tex_done_.store(false);
  {
    std::lock_guard lock(mutex_);
    copy_ioSurface_ = copy;
  }
  cb->commit();
}

std::string VideoSnapShot::FileNameFor(const std::string& name) {
  return "ZeloSnapShot" + name + ".zeloimg";
}

void VideoSnapShot::submit() {
  // The thread's shared pointer keeps the snapshot alive until the file is done. shared_from_this
  // needs an owning shared_ptr, which create() provides.
  std::thread([self = shared_from_this()] { self->writeToDisk(); }).detach();
}

void VideoSnapShot::writeToDisk() {
  SharedSurfaceRef copy;
  {
    std::lock_guard lock(mutex_);
    copy = copy_ioSurface_;
  }
  if (copy) {
    while (!tex_done_.load()) std::this_thread::sleep_for(kCopyPoll);
    // Rows are rounded up to 16 bytes: a width of 1918 needs 7672 bytes and gets 7680.
    const uint32_t rowBytes = (width_ * 4 + kSurfaceRowAlignment - 1) / kSurfaceRowAlignment * kSurfaceRowAlignment;
    std::vector<uint8_t> bytes(kSnapShotHeaderBytes + static_cast<size_t>(rowBytes) * height_, 0);
    if (copy->lock(LockMode::ReadOnly)) {
      const auto* base = static_cast<const uint8_t*>(copy->baseAddressOfPlane(0));
      const size_t surfaceRow = copy->bytesPerRowOfPlane(0);
      // The surface's rows may be longer or shorter than the file's. The smaller length is copied,
      // and what is missing stays zero.
      const size_t n = std::min<size_t>(rowBytes, surfaceRow);
      for (uint32_t y = 0; base && y < std::min(height_, copy->height()); ++y)
        std::memcpy(bytes.data() + kSnapShotHeaderBytes + static_cast<size_t>(y) * rowBytes, base + y * surfaceRow, n);
      copy->unlock(LockMode::ReadOnly);
    }
    std::lock_guard lock(mutex_);
    data_ = std::move(bytes);
    hasData_ = true;
  }
  std::vector<uint8_t> out;
  std::string folder, name;
  {
    std::lock_guard lock(mutex_);
    if (!hasData_) return;
    // Data, texts and surfaces leave the object under the lock and the file is written without it.
    // A second call finds hasData_ false and returns.
    out = std::move(data_);
    folder = path_;
    name = name_;
    data_.clear();
    hasData_ = false;
    path_.clear();
    name_.clear();
    copy_ioSurface_.reset();
    mIOSurface_.reset();
  }
  // The height divides below when the bytes per row are worked out, and the header is written into
  // the first 16 bytes, so both must be there.
  if (height_ == 0 || out.size() < kSnapShotHeaderBytes) return;
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/";
  }
  if (folder.back() != '/') folder += '/';
  const std::string file = folder + FileNameFor(name);
  uint8_t* h = out.data();
  PutBE16(h, width_ & 0xFFFF);
  PutBE16(h + 2, height_ & 0xFFFF);
  PutBE16(h + 4, static_cast<uint32_t>((out.size() - kSnapShotHeaderBytes) / height_) & 0xFFFF);
  PutBE16(h + 6, 0);
  PutBE32(h + 8, fourCC_);
  const double ofDay = time_ - std::floor(time_ / kDaySeconds) * kDaySeconds;
  // The 2001 epoch began at midnight UTC, so the remainder of a day is the time of day. Rounding
  // can reach a full day: 86399.9996 seconds give 86400000, which the modulo turns into 0.
  PutBE32(h + 12, static_cast<uint32_t>(std::llround(ofDay * 1000.0)) % 86400000u);
  LogPrintf("ZeloSnapShot writing %d bytes to %s\n", static_cast<int>(out.size()), file.c_str());
  std::string error;
  writeFileAtomically(file, out, &error);
}

}  // namespace zelo
