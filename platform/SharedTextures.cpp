/*
 * Passes BGRA frames from one process to others through a named shared-memory segment, with no
 * lock between the two sides. The server makes the segment at header size, grows it in writeFrame
 * when a larger frame comes, and steps the sequence to odd before a write and to even after it. A
 * client finds the segment by scanning /dev/shm and maps it; readFrame then copies the frame out,
 * trying again when the sequence is odd or has changed, and maps the segment again when the
 * capacity has outgrown its mapping. Inside the server process a mutex orders writes against stop.
 */
#include "platform/SharedTextures.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr const char* kSegmentPrefix = "zelo-tex.";
constexpr const char* kShmFolder = "/dev/shm";
// A reader gives up on a frame the writer keeps busy for longer than this.
constexpr int kReadTries = 200;
// With 200 tries these pauses add up to about 100 ms of waiting for a busy writer. Tries spent on
// a remap or a torn copy count too, but do not pause.
constexpr auto kReadRetryPause = std::chrono::microseconds(500);

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Signal 0 sends nothing and only tests for the process. An error other than ESRCH, such as EPERM
// for another user's process, still means that it exists.
bool processAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

// The pid of a segment name "zelo-tex.<pid>.<name>" (no leading slash), or 0.
pid_t segmentPid(const std::string& entry) {
  if (!entry.starts_with(kSegmentPrefix)) return 0;
  const size_t start = std::strlen(kSegmentPrefix);
  const size_t dot = entry.find('.', start);
  // At most nine digits, so the value stays below 1,000,000,000 and fits a 32-bit pid.
  // "zelo-tex.1234.Output" has start 9 and dot 13, which leaves 1234.
  if (dot == std::string::npos || dot == start || dot - start > 9) return 0;
  pid_t pid = 0;
  for (size_t i = start; i < dot; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return 0;
    pid = pid * 10 + (entry[i] - '0');
  }
  return pid;
}

// The size test stands first because the other fields may be read only when a whole header is
// mapped. The last byte of name must be zero, so that reading it as a C string ends inside the
// header.
bool headerValid(const SharedTextureHeader* h, size_t mapped) {
  return mapped >= sizeof(SharedTextureHeader) && std::memcmp(h->magic, kSharedTextureMagic, 8) == 0 &&
         h->version == kSharedTextureVersion && h->headerBytes == sizeof(SharedTextureHeader) &&
         h->name[kSharedTextureNameBytes - 1] == 0;
}

// Removes the segments of processes that have gone (a crash leaves them).
void sweepStaleSegments() {
  DIR* dir = opendir(kShmFolder);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    const pid_t pid = segmentPid(entry);
    // Entries that do not have the form of a segment name give pid 0 and are left alone.
    if (pid != 0 && !processAlive(pid)) shm_unlink(("/" + entry).c_str());
  }
  closedir(dir);
}

}  // namespace

// Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
std::string SharedTextureSafeName(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    if (safe.size() >= kSharedTextureNameBytes - 1) break;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  return safe;
}

std::string SharedTextureSegmentName(pid_t pid, const std::string& name) {
  return "/" + std::string(kSegmentPrefix) + std::to_string(pid) + "." + SharedTextureSafeName(name);
}

// ---- Server ----

std::shared_ptr<SharedTextureServer> SharedTextureServer::create(const std::string& name) {
  if (name.empty()) {
    LogPrintf("### shared texture: a server needs a name\n");
    return nullptr;
  }
  sweepStaleSegments();
  std::shared_ptr<SharedTextureServer> s(new SharedTextureServer());
  // Cut to 63 bytes, so that a terminating zero of the zero-filled header remains after the copy
  // below.
  s->name_ = name.substr(0, kSharedTextureNameBytes - 1);
  s->segment_ = SharedTextureSegmentName(getpid(), name);
  // A server of the same name in this process is replaced.
  shm_unlink(s->segment_.c_str());
  // O_EXCL makes the open fail when the name exists, so the server starts on a new segment of
  // length 0. Mode 0600 gives group and others no access.
  s->fd_ = shm_open(s->segment_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (s->fd_ < 0) {
    LogPrintf("### shared texture: cannot make %s: %s\n", s->segment_.c_str(), std::strerror(errno));
    return nullptr;
  }
  s->mapBytes_ = sizeof(SharedTextureHeader);
  if (ftruncate(s->fd_, static_cast<off_t>(s->mapBytes_)) != 0 ||
      (s->map_ = mmap(nullptr, s->mapBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd_, 0)) == MAP_FAILED) {
    LogPrintf("### shared texture: cannot map %s: %s\n", s->segment_.c_str(), std::strerror(errno));
    s->map_ = nullptr;
    shm_unlink(s->segment_.c_str());
    return nullptr;
  }
  // The segment is zero-filled: the atomics start at 0.
  auto* h = static_cast<SharedTextureHeader*>(s->map_);
  std::memcpy(h->magic, kSharedTextureMagic, 8);
  h->version = kSharedTextureVersion;
  h->headerBytes = sizeof(SharedTextureHeader);
  std::memcpy(h->name, s->name_.data(), s->name_.size());
  h->pid = static_cast<int32_t>(getpid());
  h->pixelFormat = kSharedTextureFormatBGRA8;
  // From here on the server counts as running: the other methods take a null header_ to mean
  // stopped.
  s->header_ = h;
  return s;
}

SharedTextureServer::~SharedTextureServer() {
  stop();
}

std::string SharedTextureServer::description() const {
  return name_ + " (" + segment_ + ")";
}

bool SharedTextureServer::hasClients() const {
  std::lock_guard lock(mutex_);
  if (!header_) return false;
  const uint64_t seen = header_->clientSeenNs.load(std::memory_order_relaxed);
  const uint64_t now = monotonicNs();
  // The subtraction is unsigned, so a stamp later than this clock reading would wrap to a huge
  // age; it is taken as fresh instead. A stamp 1.5 s old counts, one 2 s old no longer does.
  return seen != 0 && (seen > now || now - seen < kSharedTextureClientTimeoutNs);
}

// Needs mutex_ held. The segment never shrinks: a 1920x1080 frame takes it to 256 + 8,294,400
// bytes, and a smaller frame after that returns at once.
bool SharedTextureServer::growTo(uint64_t pixelBytes) {
  const size_t want = sizeof(SharedTextureHeader) + pixelBytes;
  if (want <= mapBytes_) return true;
  // The file is extended before the mapping, because touching mapped pages past the end of the
  // file raises SIGBUS.
  if (ftruncate(fd_, static_cast<off_t>(want)) != 0) return false;
  void* next = mremap(map_, mapBytes_, want, MREMAP_MAYMOVE);
  if (next == MAP_FAILED) return false;
  map_ = next;
  mapBytes_ = want;
  header_ = static_cast<SharedTextureHeader*>(map_);
  // Stored last and with release order, so a client that sees the new capacity also finds the file
  // long enough for it.
  header_->capacityBytes.store(pixelBytes, std::memory_order_release);
  return true;
}

bool SharedTextureServer::writeFrame(uint32_t width, uint32_t height, bool flipped,
                                     const std::function<bool(uint8_t*, size_t)>& fill) {
  // Held while fill runs, so fill must not call this server's locking methods. The sequence is odd
  // for as long as fill takes, and clients may give up in that time.
  std::lock_guard lock(mutex_);
  if (!header_) return false;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4u;
  if (width == 0 || height == 0 || bytes > kSharedTextureMaxPixelBytes || !growTo(bytes)) {
    // The + 1 keeps a refused size of 0 bytes apart from the initial 0, which stands for no
    // refusal yet.
    if (refusedBytes_ != bytes + 1) {
      LogPrintf("### shared texture %s: cannot publish a %ux%u frame\n", name_.c_str(), width, height);
      refusedBytes_ = bytes + 1;
    }
    return false;
  }
  // Taken after growTo, which may have moved the mapping.
  SharedTextureHeader* h = header_;
  const uint64_t seq = h->sequence.load(std::memory_order_relaxed);
  h->sequence.store(seq + 1, std::memory_order_relaxed);
  // Keeps the writes of pixels and fields from becoming visible before the odd sequence. Without
  // it a client could copy half-written pixels and still read the old even value at both checks.
  std::atomic_thread_fence(std::memory_order_release);
  uint8_t* pixels = static_cast<uint8_t*>(map_) + sizeof(SharedTextureHeader);
  const bool wrote = fill && fill(pixels, size_t(width) * 4u);
  if (wrote) {
    h->width = width;
    h->height = height;
    h->rowBytes = width * 4u;
    h->flipped = flipped ? 1u : 0u;
    h->frameNumber += 1;
    h->publishedNs = monotonicNs();
  } else {
    // What the reader would see is half a frame: no frame until the next.
    h->width = h->height = h->rowBytes = 0;
  }
  // Made even also when fill failed, or clients would find the segment busy until the next write
  // ended. A write that starts at 6 passes through 7 to 8, and release order makes the fields
  // visible before the 8.
  h->sequence.store(seq + 2, std::memory_order_release);
  return wrote;
}

uint64_t SharedTextureServer::framesWritten() const {
  std::lock_guard lock(mutex_);
  return header_ ? header_->frameNumber : 0;
}

void SharedTextureServer::stop() {
  std::lock_guard lock(mutex_);
  if (!header_) return;
  // Connected clients keep their own mapping after the name is removed, so this flag is how they
  // learn of the end.
  header_->stopped.store(1, std::memory_order_release);
  shm_unlink(segment_.c_str());
  munmap(map_, mapBytes_);
  close(fd_);
  map_ = nullptr;
  header_ = nullptr;
  fd_ = -1;
}

bool SharedTextureServer::stopped() const {
  std::lock_guard lock(mutex_);
  return header_ == nullptr;
}

// ---- Directory ----

std::vector<SharedTextureServerInfo> ListSharedTextureServers() {
  std::vector<SharedTextureServerInfo> out;
  DIR* dir = opendir(kShmFolder);
  if (!dir) return out;
  std::vector<std::string> entries;
  while (dirent* e = readdir(dir)) entries.emplace_back(e->d_name);
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const pid_t pid = segmentPid(entry);
    if (pid == 0 || !processAlive(pid)) continue;
    const std::string segment = "/" + entry;
    const int fd = shm_open(segment.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && size_t(st.st_size) >= sizeof(SharedTextureHeader))
      map = mmap(nullptr, sizeof(SharedTextureHeader), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid without its descriptor.
    close(fd);
    if (map == MAP_FAILED) continue;
    const auto* h = static_cast<const SharedTextureHeader*>(map);
    // The pid in the header must agree with the one in the segment's name, and a stopped server is
    // left out even if its name was still listed.
    if (headerValid(h, sizeof(SharedTextureHeader)) && h->pid == pid &&
        h->stopped.load(std::memory_order_acquire) == 0)
      out.push_back({std::string(h->name), segment, pid});
    munmap(map, sizeof(SharedTextureHeader));
  }
  return out;
}

// ---- Client ----

std::unique_ptr<SharedTextureClient> SharedTextureClient::connect(const std::string& name, pid_t pid) {
  for (const SharedTextureServerInfo& info : ListSharedTextureServers()) {
    // When several processes serve the same name, the first in segment order that can be opened
    // and mapped is taken.
    if (info.name != name || (pid != 0 && info.pid != pid)) continue;
    std::unique_ptr<SharedTextureClient> c(new SharedTextureClient());
    c->info_ = info;
    // Read-write: the client stamps its reads into the header.
    c->fd_ = shm_open(info.segment.c_str(), O_RDWR | O_CLOEXEC, 0);
    struct stat st {};
    // The server can go between the listing and this open. The destructor of c then releases what
    // it holds and the search goes on.
    if (c->fd_ < 0 || fstat(c->fd_, &st) != 0 || !c->remap(size_t(st.st_size))) continue;
    c->touch();
    return c;
  }
  return nullptr;
}

SharedTextureClient::~SharedTextureClient() {
  if (map_) munmap(map_, mapBytes_);
  if (fd_ >= 0) close(fd_);
}

// Drops the old mapping before making the new one, so pointers into it end here. A failed mmap
// leaves map_ null, and readFrame returns nothing from then on.
bool SharedTextureClient::remap(size_t bytes) {
  if (bytes < sizeof(SharedTextureHeader)) return false;
  if (map_) munmap(map_, mapBytes_);
  map_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    mapBytes_ = 0;
    return false;
  }
  mapBytes_ = bytes;
  return headerValid(static_cast<const SharedTextureHeader*>(map_), mapBytes_);
}

void SharedTextureClient::touch() {
  if (map_)
    static_cast<SharedTextureHeader*>(map_)->clientSeenNs.store(monotonicNs(), std::memory_order_relaxed);
}

std::optional<SharedTextureFrame> SharedTextureClient::readFrame() {
  if (!map_) return std::nullopt;
  touch();
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    // Taken anew on each try, because a remap on the try before may have moved the mapping.
    auto* h = static_cast<SharedTextureHeader*>(map_);
    if (h->stopped.load(std::memory_order_acquire) != 0) return std::nullopt;
    const uint64_t before = h->sequence.load(std::memory_order_acquire);
    if (before & 1u) {
      std::this_thread::sleep_for(kReadRetryPause);
      continue;
    }
    // The segment grew since it was mapped: map it whole again.
    const uint64_t capacity = h->capacityBytes.load(std::memory_order_acquire);
    // A client that connected before the first frame has mapped only the 256 bytes of the header.
    // After the remap the try starts again, since h still points into the old mapping.
    if (sizeof(SharedTextureHeader) + capacity > mapBytes_) {
      struct stat st {};
      if (fstat(fd_, &st) != 0 || size_t(st.st_size) < sizeof(SharedTextureHeader) + capacity ||
          !remap(size_t(st.st_size)))
        return std::nullopt;
      continue;
    }
    SharedTextureFrame frame;
    frame.width = h->width;
    frame.height = h->height;
    frame.flipped = h->flipped != 0;
    frame.frameNumber = h->frameNumber;
    // Counted in pixels: width x height x 4 could wrap past 64 bits.
    const uint64_t pixels = uint64_t(frame.width) * frame.height;
    // A capacity of 8,294,400 bytes holds 2,073,600 pixels, exactly one 1920x1080 frame. The row
    // size must be exactly four bytes a pixel, because the rows are copied as one block.
    const bool fits = pixels <= capacity / 4u && h->rowBytes == uint64_t(frame.width) * 4u;
    if (frame.frameNumber == 0 || pixels == 0 || !fits) {
      // A write that began meanwhile may have mixed old and new fields, so they are believed only
      // if the sequence has not moved.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (h->sequence.load(std::memory_order_relaxed) != before) continue;
      if (frame.frameNumber != 0 && !loggedBadFrame_) {
        LogPrintf(
            "### shared texture %s: a frame of %ux%u, %u bytes a row, does not fit the segment's %llu bytes; "
            "ignored\n",
            info_.segment.c_str(), frame.width, frame.height, h->rowBytes, static_cast<unsigned long long>(capacity));
        loggedBadFrame_ = true;
      }
      return std::nullopt;
    }
    const uint64_t bytes = pixels * 4u;
    frame.pixels.resize(size_t(bytes));
    std::memcpy(frame.pixels.data(), static_cast<const uint8_t*>(map_) + sizeof(SharedTextureHeader),
                size_t(bytes));
    // Keeps the copy ahead of the second read of the sequence. An equal value shows that no write
    // began during the copy; otherwise the copy is thrown away and made again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (h->sequence.load(std::memory_order_relaxed) == before) return frame;
  }
  return std::nullopt;
}

std::array<uint8_t, 4> SharedTextureFrame::pixel(uint32_t x, uint32_t y) const {
  if (x >= width || y >= height) return {0, 0, 0, 0};
  const size_t at = (size_t(y) * width + x) * 4u;
  // The members are public and can be changed apart from each other, so the vector's real size is
  // checked as well.
  if (at + 4 > pixels.size()) return {0, 0, 0, 0};
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

}  // namespace zelo
