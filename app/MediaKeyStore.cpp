/*
 * Reads the whole property list from disk for each lookup; a save reads it, sets one entry and
 * writes everything back. Nothing is cached, so the file is the only state, and the mutex keeps
 * one object's read, change and write together. An absent file counts as an empty store, while an
 * unreadable one stops the save.
 */
#include "app/MediaKeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "core/Value.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFolderMode = 0700;

Value ReadKeys(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Value(Dictionary{});
  std::optional<Value> v = readPropertyListFile(file);
  if (!v || !v->isDictionary()) {
    LogPrintf("### media key store %s is unreadable, not used\n", file.c_str());
    return Value();
  }
  return *v;
}

// The bytes go to a private temporary file (0600 from the start) that is
// flushed and renamed over the store.
bool WritePrivately(const fs::path& file, const Data& bytes) {
  // The temporary file sits beside the store because rename replaces a file atomically only within
  // one file system.
  std::string tmp = file.string() + ".tmp-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

MediaKeyStore& MediaKeyStore::standard() {
  static MediaKeyStore store(UserDefaults::configFolder() / kFileName);
  return store;
}

MediaKeyStore::MediaKeyStore(fs::path file) : path_(std::move(file)) {}

bool MediaKeyStore::store(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  const fs::path folder = path_.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // This also catches a folder that could not be created, since the error code above is not looked
  // at.
  if (chmod(folder.c_str(), kFolderMode) != 0) {
    LogPrintf("### media key store: folder %s not usable (%s)\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  Value keys = ReadKeys(path_);
  if (!keys.isDictionary()) return false;  // never replace a store we cannot read
  keys.set(name, Value(key));
  std::string error;
  std::optional<Data> bytes = serializePropertyList(keys, PlistFormat::Binary, &error);
  if (!bytes || !WritePrivately(path_, *bytes)) {
    LogPrintf("### media key store: the key for '%s' was not saved\n", name.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> MediaKeyStore::key(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const Value keys = ReadKeys(path_);
  const Value* v = keys.find(name);
  if (!v || !v->isString()) return std::nullopt;
  return *v->asString();
}

}  // namespace zelo
