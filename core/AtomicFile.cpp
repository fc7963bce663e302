/*
 * Moves whole files between disk and memory with plain POSIX calls. A read checks the descriptor
 * it has opened, not the path, so the file checked is the file read. A write goes through create,
 * mode, data, flush, close and rename in that order, and a failure on the way removes the
 * temporary file. Error texts are made before any clean-up call, which could change errno.
 */
#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zelo {

namespace {

// Property lists, defaults and documents read whole; anything larger than
// this is not one of ours.
constexpr std::uint64_t kMaxReadBytes = 1ull << 31;

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// write may take fewer bytes than asked: of 10 with 4 taken, the loop goes on at p + 4 with 6
// left. A call interrupted by a signal is repeated.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path, std::string* error,
                                                       bool* missing) {
  if (missing) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    setError(error, std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a failed fstat also ends as "not a regular file".
    setError(error, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    ::close(fd);
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
    setError(error, "file too large");
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      setError(error, std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;  // shrank while reading
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  ::close(fd);
  return bytes;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string* error) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // mkostemp needs the six X's at the end and overwrites them in place, so temp then holds the
  // real name for the rename and the unlinks.
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, std::string("cannot create a temporary file: ") + std::strerror(errno));
    return false;
  }
  // Keep the permissions of the file being replaced; a new file gets 0644 less the umask.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is put back at once. With a mask of 077 the
    // new file gets 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0644 & ~mask);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    setError(error, std::string("cannot write ") + temp + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    setError(error, std::string("cannot write ") + temp + ": " + std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    setError(error, std::string("cannot rename into place: ") + std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  // The new file is already in place here, so a folder that can't be opened does not turn the
  // result into a failure.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace zelo
