/*
 * Names, makes and removes a folder that belongs to the effective user alone. Making and removing
 * both judge the path with lstat, so a link is seen as a link and not as what it points to.
 * Removal then works through directory descriptors: it opens the parent and the folder, compares
 * the opened folder with the one that was checked, empties it recursively and unlinks it from the
 * parent. Failures come back as false, with the reason in an optional string.
 */
#include "platform/isf/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zelo::isf {

namespace {

// Returns false whatever happens, so a caller can report and fail in one expression; error may be
// null.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads errno at the moment of the call, so callers that must close a descriptor first save this
// text before they do.
std::string Errno() {
  return std::strerror(errno);
}

// Empties the folder open as fd (closed here), depth first.
bool EmptyFolder(int fd, int depth, std::string* error) {
  // Each level keeps a directory stream open and a stack frame in use, so the depth is bounded;
  // the top folder counts as 0.
  if (depth > 64) {
    close(fd);
    return fail(error, "folders nested too deeply");
  }
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const std::string why = Errno();
    close(fd);
    return fail(error, why);
  }
  // One entry that fails does not end the loop: the others are still removed, and error keeps the
  // last reason.
  bool ok = true;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = fail(error, std::string(e->d_name) + ": " + Errno());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has replaced the folder since fstatat looked at
      // it.
      const int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !EmptyFolder(sub, depth + 1, error)) {
        if (sub < 0) fail(error, std::string(e->d_name) + ": " + Errno());
        ok = false;
        continue;
      }
      if (unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR) != 0)
        ok = fail(error, std::string(e->d_name) + ": " + Errno());
    } else if (unlinkat(dirfd(dir), e->d_name, 0) != 0) {
      ok = fail(error, std::string(e->d_name) + ": " + Errno());
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

std::string PrivateFolderPath(const std::string& name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return (fs::path(runtime) / name).string();
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored. With neither variable usable, user 1000 and the name "x" give
  // "/tmp/x-1000".
  const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  return (fs::path(base) / (name + "-" + std::to_string(geteuid()))).string();
}

bool MakePrivateFolder(const std::string& path, std::string* error) {
  if (path.empty()) return fail(error, "no folder");
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) fs::create_directories(parent, ec);
  // An existing entry is no error yet: the checks below judge it just as they judge a new folder.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, Errno());
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(error, Errno());
  if (S_ISLNK(st.st_mode)) return fail(error, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(error, "it is not a folder");
  if (st.st_uid != geteuid()) return fail(error, "it belongs to another user");
  // The mask includes the setuid, setgid and sticky bits, so a mode of 1700 is refused too.
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(error, std::string("its mode is ") + mode + ", not 0700");
  }
  return true;
}

bool RemovePrivateFolder(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? true : fail(error, Errno());
  if (S_ISLNK(st.st_mode)) return fail(error, "it is a symbolic link; left alone");
  if (!S_ISDIR(st.st_mode)) return fail(error, "it is not a folder; left alone");
  if (st.st_uid != geteuid()) return fail(error, "it belongs to another user; left alone");
  const fs::path p(path);
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
  const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return fail(error, Errno());
  const std::string leaf = p.filename().string();
  const int fd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const std::string why = Errno();
    close(parentFd);
    return fail(error, why);
  }
  // The folder opened must be the one checked above.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    close(fd);
    close(parentFd);
    return fail(error, "the folder changed while it was removed; left alone");
  }
  // EmptyFolder closes fd on every path, which leaves only parentFd to close here.
  bool ok = EmptyFolder(fd, 0, error);
  if (ok && unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR) != 0) ok = fail(error, Errno());
  close(parentFd);
  return ok;
}

}  // namespace zelo::isf
