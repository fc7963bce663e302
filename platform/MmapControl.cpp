/*
 * Opens or creates a file, brings it up to the wanted length and maps it shared and writable,
 * leaving the address in map and the byte count in len. A step that fails gives the descriptor
 * back and returns false; map and len are set together, only after mmap has succeeded. release()
 * needs that pair to undo the mapping, and the destructor does not call it.
 */
#include "platform/MmapControl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/LogPrintf.h"

namespace zelo {

mmap_control::mmap_control() {
  LogLine("mmap_control constructor");
}

mmap_control::~mmap_control() {
  LogLine("mmap_control destructor");
}

bool mmap_control::make_mmap_connection(const std::string& path, int size) {
  LogPrintf("make_mmap_connection to '%s' %d\n", path.c_str(), size);
  // The old mapping goes first because map holds a single address; it is gone even when the new
  // attempt then fails.
  if (map) release();
  // An existing file is taken as it is; a missing one is made here and only
  // here, so nobody can slip a file in between the check and the open.
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && size > 0) fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd <= 0) {
    if (fd == 0) close(fd);
    if (size > 0 || errno != ENOENT)
      LogPrintf("### mmap file '%s' not opened: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    LogPrintf("### mmap file '%s' is not a regular file of this user, not mapped\n", path.c_str());
    close(fd);
    return false;
  }
  FILE* stream = fdopen(fd, "a+");
  if (!stream) {
    close(fd);
    return false;
  }
  std::fseek(stream, 0, SEEK_END);
  const long end = std::ftell(stream);
  int64_t length = end > 0 ? end : 0;
  // Rounded up in 64 bits, so a size near INT_MAX cannot overflow: 5000 gives 8192. Growth goes in
  // whole 1024-byte steps, so a file of 5000 bytes takes four of them and ends at 9096, past the
  // target.
  const int64_t target =
      size > 0 ? (static_cast<int64_t>(size) + kMmapPageBytes - 1) / kMmapPageBytes * kMmapPageBytes : 0;
  static const char zeros[kMmapGrowStepBytes] = {};
  bool grown = false;
  while (length < target) {
    if (!grown) LogPrintf("file needs expanding: %d -> %d\n", static_cast<int>(length), size);
    grown = true;
    if (std::fwrite(zeros, 1, sizeof zeros, stream) != sizeof zeros) {
      LogPrintf("### mmap file '%s' could not grow: %s\n", path.c_str(), std::strerror(errno));
      std::fclose(stream);
      return false;
    }
    length += kMmapGrowStepBytes;
  }
  // The zeros must leave the stdio buffer before mapping: touching a mapped page beyond the end of
  // the file raises SIGBUS.
  std::fflush(stream);
  // mmap refuses a length of zero, and len has only 32 bits.
  if (length <= 0 || length > INT32_MAX) {
    std::fclose(stream);
    return false;
  }
  LogPrintf("file exists (%d), %d bytes\n", 1, static_cast<int>(length));
  void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fileno(stream), 0);
  std::fclose(stream);  // the mapping stays
  if (p == MAP_FAILED) {
    LogPrintf("### mmap of '%s' failed: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  LogPrintf("buf = %lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  map = p;
  len = static_cast<int32_t>(length);
  return true;
}

void mmap_control::release() {
  if (!map) return;
  LogLine("releasing mmap file");
  munmap(map, static_cast<size_t>(len));
  map = nullptr;
  len = 0;
}

}  // namespace zelo
