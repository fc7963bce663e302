/*
 * Keeps pixels in sealed shared memory that several processes can map: one header page, then the
 * planes. Both create and importFd end in adopt, which checks the header, fills in the object and
 * enters it in a process-wide registry that finds surfaces by id without keeping them alive. Locks
 * are counted per object and open access to the plane addresses; they do not exclude anyone. Other
 * processes can see that pixels changed by the seed in the shared header, which each read-write
 * unlock raises.
 */
#include "platform/SharedSurface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr std::uint32_t kSurfaceMagic = fourCC("ZSRF");
constexpr std::uint32_t kSurfaceVersion = 1;
// Pixels start one page into the memory, so they are page aligned.
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::uint64_t kMaxSurfaceDataBytes = 4ull << 30;  // 4 GiB
constexpr std::uint32_t kMaxBytesPerElement = 64;
constexpr std::uint32_t kMaxPixelsPerElement = 16;

// The description at the start of the shared memory, read by every process
// that maps it. Host byte order: surfaces never leave the machine.
struct PlaneRecord {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytesPerElement;
  std::uint32_t pixelsPerElement;
  std::uint32_t bytesPerRow;
  // Fills bytes 20 to 23, so offset falls on byte 24 with no hidden padding.
  std::uint32_t reserved;
  std::uint64_t offset;  // from the start of the pixel data
};
static_assert(sizeof(PlaneRecord) == 32);

struct SurfaceHeaderRecord {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t pixelFormat;
  std::uint32_t planeCount;
  std::uint32_t seed;  // only through std::atomic_ref
  std::uint32_t reserved;
  std::uint64_t dataBytes;
  PlaneRecord planes[kMaxPlanes];
};
// Eight 4-byte fields, one of 8 and three planes of 32: 32 + 8 + 96 = 136. A change here alters
// what other processes read, so it needs a new kSurfaceVersion.
static_assert(sizeof(SurfaceHeaderRecord) == 136);
static_assert(sizeof(SurfaceHeaderRecord) <= kHeaderBytes);

std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) {
  return (v + a - 1) / a * a;
}

// Rounds up to whole elements: 1921 pixels at 2 per element of 4 bytes give 961 × 4 = 3844. ppe
// must not be 0.
std::uint64_t minRowBytes(std::uint32_t width, std::uint32_t bpe, std::uint32_t ppe) {
  return (std::uint64_t(width) + ppe - 1) / ppe * bpe;
}

struct Registry {
  std::mutex m;
  // Entries leave only in the surface's destructor, so an id is never
  // handed out again while its entry remains.
  std::unordered_map<std::uint32_t, std::weak_ptr<SharedSurface>> live;
  std::uint32_t next = 1;
};

Registry& registry() {
  static Registry* r = new Registry;  // surfaces may die during exit
  return *r;
}

std::uint32_t registerSurface(const SharedSurfaceRef& s) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  // After 4294967295 the counter wraps: 0 is passed over, and emplace fails on an id still in use,
  // so the next one is tried.
  for (;;) {
    const std::uint32_t id = r.next++;
    if (id == 0) continue;
    if (r.live.emplace(id, s).second) return id;
  }
}

}  // namespace

// Only planar formats fill planes; for the others create() builds the one plane from the top-level
// fields. 420v at 1920 × 1080 gives planes of 1920 × 1080 and 960 × 540, both with rows of 1920
// bytes.
SurfaceProperties SurfaceProperties::forPixelFormat(PixelFormat format, std::uint32_t width,
                                                    std::uint32_t height) {
  SurfaceProperties p;
  p.width = width;
  p.height = height;
  p.pixelFormat = static_cast<std::uint32_t>(format);
  PixelLayout layout;
  if (!computePixelLayout(format, width, height, layout)) {
    p.bytesPerElement = 0;  // refused by create()
    return p;
  }
  p.bytesPerElement = layout.planes[0].bytesPerElement;
  p.pixelsPerElement = layout.planes[0].pixelsPerElement;
  p.bytesPerRow = layout.planes[0].bytesPerRow;
  if (layout.planeCount > 1) {
    for (std::uint32_t i = 0; i < layout.planeCount; ++i) {
      const auto& pl = layout.planes[i];
      p.planes.push_back({pl.width, pl.height, pl.bytesPerElement, pl.pixelsPerElement, pl.bytesPerRow});
    }
  }
  return p;
}

SharedSurfaceRef SharedSurface::create(const SurfaceProperties& props) {
  std::vector<SurfacePlaneSpec> planes = props.planes;
  if (planes.empty())
    planes.push_back(
        {props.width, props.height, props.bytesPerElement, props.pixelsPerElement, props.bytesPerRow});
  if (props.width == 0 || props.height == 0 || props.width > kMaxPixelDimension ||
      props.height > kMaxPixelDimension || planes.size() > kMaxPlanes) {
    LogPrintf("### SharedSurface: refused %ux%u with %zu planes\n", props.width, props.height, planes.size());
    return nullptr;
  }

  SurfaceHeaderRecord header{};
  header.magic = kSurfaceMagic;
  header.version = kSurfaceVersion;
  header.width = props.width;
  header.height = props.height;
  header.pixelFormat = props.pixelFormat;
  header.planeCount = static_cast<std::uint32_t>(planes.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const auto& pl = planes[i];
    if (pl.width == 0 || pl.height == 0 || pl.width > kMaxPixelDimension || pl.height > kMaxPixelDimension ||
        pl.bytesPerElement == 0 || pl.bytesPerElement > kMaxBytesPerElement || pl.pixelsPerElement == 0 ||
        pl.pixelsPerElement > kMaxPixelsPerElement) {
      LogPrintf("### SharedSurface: refused plane %zu (%ux%u, %u bytes per element)\n", i, pl.width,
                pl.height, pl.bytesPerElement);
      return nullptr;
    }
    const std::uint64_t minRow = minRowBytes(pl.width, pl.bytesPerElement, pl.pixelsPerElement);
    // 0 asks for the default: 100 pixels of 4 bytes need 400 and get 448. A row length the caller
    // gives is kept as it is, if it is long enough.
    const std::uint64_t row = pl.bytesPerRow ? pl.bytesPerRow : alignUp(minRow, kRowAlignmentBytes);
    if (row < minRow || row > UINT32_MAX) {
      LogPrintf("### SharedSurface: plane %zu bytes per row %u below the %llu its width needs\n", i,
                pl.bytesPerRow, static_cast<unsigned long long>(minRow));
      return nullptr;
    }
    header.planes[i] = {
        pl.width, pl.height, pl.bytesPerElement, pl.pixelsPerElement, static_cast<std::uint32_t>(row),
        0,        offset};
    // Computed in 64 bits: a row below 2^32 bytes times at most 32768 lines stays below 2^47, so
    // three planes cannot overflow and the total can be checked after the loop.
    offset = alignUp(offset + row * pl.height, kRowAlignmentBytes);
  }
  header.dataBytes = offset;
  if (offset > kMaxSurfaceDataBytes) {
    LogPrintf("### SharedSurface: %llu bytes is too large\n", static_cast<unsigned long long>(offset));
    return nullptr;
  }

  const std::size_t total = kHeaderBytes + static_cast<std::size_t>(offset);
  // Without MFD_ALLOW_SEALING the seals below would be refused. The size must be set before them,
  // as F_SEAL_GROW forbids it afterwards; the new memory reads as zeros.
  const int fd = memfd_create("zelo-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    LogPrintf("### SharedSurface: memfd_create failed: %s\n", std::strerror(errno));
    return nullptr;
  }
  // Sealed against shrinking, so a process that maps it can never fault on
  // memory that was taken away.
  if (ftruncate(fd, static_cast<off_t>(total)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    LogPrintf("### SharedSurface: cannot size %zu bytes: %s\n", total, std::strerror(errno));
    close(fd);
    return nullptr;
  }
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    LogPrintf("### SharedSurface: cannot map %zu bytes: %s\n", total, std::strerror(errno));
    close(fd);
    return nullptr;
  }
  std::memcpy(mapping, &header, sizeof header);
  return adopt(fd, mapping, total);
}

// The caller keeps fd, whatever the result; the surface works on its own duplicate.
SharedSurfaceRef SharedSurface::importFd(int fd) {
  // The seal is tested before the size is read, so the memory cannot shrink below the size found.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
    LogPrintf("### SharedSurface: descriptor %d is not a sealed surface\n", fd);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderBytes)) {
    LogPrintf("### SharedSurface: descriptor %d is too small for a surface\n", fd);
    return nullptr;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    LogPrintf("### SharedSurface: cannot duplicate descriptor %d: %s\n", fd, std::strerror(errno));
    return nullptr;
  }
  const auto total = static_cast<std::size_t>(st.st_size);
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
  if (mapping == MAP_FAILED) {
    LogPrintf("### SharedSurface: cannot map descriptor %d: %s\n", fd, std::strerror(errno));
    close(own);
    return nullptr;
  }
  return adopt(own, mapping, total);
}

// Checks the header (ours or another process's) and takes over fd and
// mapping; on failure both are released.
SharedSurfaceRef SharedSurface::adopt(int fd, void* mapping, std::size_t mappingBytes) {
  // Works on a copy, because another process may write the shared header while it is being
  // checked. mappingBytes must be at least kHeaderBytes, as both callers see to, or the
  // subtraction below would wrap.
  SurfaceHeaderRecord h;
  std::memcpy(&h, mapping, sizeof h);
  const char* problem = nullptr;
  if (h.magic != kSurfaceMagic || h.version != kSurfaceVersion)
    problem = "no surface header";
  else if (h.width == 0 || h.height == 0 || h.width > kMaxPixelDimension || h.height > kMaxPixelDimension)
    problem = "bad size";
  else if (h.planeCount == 0 || h.planeCount > kMaxPlanes)
    problem = "bad plane count";
  else if (h.dataBytes > mappingBytes - kHeaderBytes)
    problem = "data beyond the memory";
  for (std::uint32_t i = 0; !problem && i < h.planeCount; ++i) {
    const PlaneRecord& p = h.planes[i];
    // The order matters: a zero pixelsPerElement is caught before minRowBytes divides by it, and
    // an offset beyond the data before it is subtracted.
    if (p.width == 0 || p.height == 0 || p.width > kMaxPixelDimension || p.height > kMaxPixelDimension ||
        p.bytesPerElement == 0 || p.bytesPerElement > kMaxBytesPerElement || p.pixelsPerElement == 0 ||
        p.pixelsPerElement > kMaxPixelsPerElement ||
        p.bytesPerRow < minRowBytes(p.width, p.bytesPerElement, p.pixelsPerElement) ||
        p.offset > h.dataBytes || std::uint64_t(p.bytesPerRow) * p.height > h.dataBytes - p.offset)
      problem = "bad plane";
  }
  if (problem) {
    LogPrintf("### SharedSurface: shared memory refused: %s\n", problem);
    munmap(mapping, mappingBytes);
    close(fd);
    return nullptr;
  }

  // Once stored in the object, fd and mapping are the destructor's to release. The sizes come from
  // the checked copy and are not read from shared memory again.
  SharedSurfaceRef s(new SharedSurface);
  s->fd_ = fd;
  s->mapping_ = mapping;
  s->mappingBytes_ = mappingBytes;
  s->data_ = static_cast<std::uint8_t*>(mapping) + kHeaderBytes;
  s->dataBytes_ = static_cast<std::size_t>(h.dataBytes);
  s->width_ = h.width;
  s->height_ = h.height;
  s->pixelFormat_ = h.pixelFormat;
  s->planeCount_ = h.planeCount;
  for (std::uint32_t i = 0; i < h.planeCount; ++i) {
    const PlaneRecord& p = h.planes[i];
    s->planes_[i] = {p.width,
                     p.height,
                     p.bytesPerElement,
                     p.pixelsPerElement,
                     p.bytesPerRow,
                     static_cast<std::size_t>(p.offset),
                     std::size_t(p.bytesPerRow) * p.height};
  }
  // Registered after the sizes and planes are filled in, because lookup can hand the surface to
  // another thread as soon as it is in the map.
  s->id_ = registerSurface(s);
  return s;
}

SharedSurface::~SharedSurface() {
  {
    auto& r = registry();
    std::lock_guard lk(r.m);
    r.live.erase(id_);
  }
  if (mapping_) munmap(mapping_, mappingBytes_);
  if (fd_ >= 0) close(fd_);
}

// Null for an unknown id, and also for a surface whose last reference is gone but whose destructor
// has not yet erased the entry.
SharedSurfaceRef SharedSurface::lookup(std::uint32_t id) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  auto it = r.live.find(id);
  return it == r.live.end() ? nullptr : it->second.lock();
}

std::size_t SharedSurface::liveCount() {
  auto& r = registry();
  std::lock_guard lk(r.m);
  return r.live.size();
}

// Sizes are fixed in adopt, so they are read without lockMutex_. A plane past the last answers 0,
// here and in the three accessors below.
std::uint32_t SharedSurface::widthOfPlane(std::uint32_t plane) const {
  return plane < planeCount_ ? planes_[plane].width : 0;
}
std::uint32_t SharedSurface::heightOfPlane(std::uint32_t plane) const {
  return plane < planeCount_ ? planes_[plane].height : 0;
}
std::uint32_t SharedSurface::bytesPerElementOfPlane(std::uint32_t plane) const {
  return plane < planeCount_ ? planes_[plane].bytesPerElement : 0;
}
std::uint32_t SharedSurface::bytesPerRowOfPlane(std::uint32_t plane) const {
  return plane < planeCount_ ? planes_[plane].bytesPerRow : 0;
}

// Counts and never refuses: read-only and read-write locks may be held together, also by several
// threads.
bool SharedSurface::lock(LockMode mode) {
  std::lock_guard lk(lockMutex_);
  ++(mode == LockMode::ReadOnly ? readOnlyLocks_ : readWriteLocks_);
  return true;
}

bool SharedSurface::unlock(LockMode mode, std::uint32_t* seedOut) {
  std::lock_guard lk(lockMutex_);
  // Each mode has its own count: with only a read-only lock held, a read-write unlock fails and
  // leaves seedOut and the seed as they were.
  int& count = mode == LockMode::ReadOnly ? readOnlyLocks_ : readWriteLocks_;
  if (count == 0) {
    LogPrintf("### SharedSurface %u: %s unlock without a matching lock\n", id_,
              mode == LockMode::ReadOnly ? "read-only" : "read-write");
    return false;
  }
  --count;
  auto* header = static_cast<SurfaceHeaderRecord*>(mapping_);
  std::atomic_ref<std::uint32_t> seed(header->seed);
  // fetch_add returns the old value, hence the + 1: seed 7 becomes 8 and 8 is reported. A
  // read-only unlock reports the seed unchanged.
  const std::uint32_t now = mode == LockMode::ReadWrite ? seed.fetch_add(1) + 1 : seed.load();
  if (seedOut) *seedOut = now;
  return true;
}

// Needs no lock; the value lives in shared memory, so read-write unlocks in other processes show
// here too.
std::uint32_t SharedSurface::seed() const {
  auto* header = static_cast<SurfaceHeaderRecord*>(mapping_);
  return std::atomic_ref<std::uint32_t>(header->seed).load();
}

int SharedSurface::lockCount() const {
  std::lock_guard lk(lockMutex_);
  return readOnlyLocks_ + readWriteLocks_;
}

void* SharedSurface::baseAddressOfPlane(std::uint32_t plane) const {
  if (plane >= planeCount_) return nullptr;
  std::lock_guard lk(lockMutex_);
  // Either kind of lock is enough. The address is not taken back at unlock, so callers must stop
  // using it by then.
  if (readOnlyLocks_ + readWriteLocks_ == 0) return nullptr;
  return data_ + planes_[plane].offset;
}

}  // namespace zelo
