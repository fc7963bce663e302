/*
 * Opens the network-video library, fetches its function table through the one exported entry and
 * hands the table out only after its layout has been checked and its initialize has succeeded.
 * GetNdiLib runs this once per process and keeps the result, null included, for later callers.
 */
#include "platform/netvideo/NdiLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "core/LogPrintf.h"
#include "core/StringPaths.h"

namespace zelo {

const NdiLib* LoadNdiLibrary(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a bad path as false instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    LogLine("NDI library not found");
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  auto load = handle ? reinterpret_cast<NdiLibLoadFunction>(dlsym(handle, kNdiLibEntryName)) : nullptr;
  // Version and size are compared before any function pointer in the table is read or called; a
  // larger table is accepted.
  const NdiLib* lib = load ? load() : nullptr;
  // A table of another layout is of no use.
  if (!lib || lib->version != kNdiLibVersion || lib->size < sizeof(NdiLib) || !lib->initialize) {
    LogLine("NDI library failed to initialise");
    if (handle) dlclose(handle);
    return nullptr;
  }
  if (!lib->initialize()) {
    LogLine("Cannot run NDI on this system");
    return nullptr;
  }
  LogPrintf("NDI Lib: %p\n", static_cast<const void*>(lib));
  LogPrintf("NDI Version: %s\n", lib->versionText ? lib->versionText() : "");
  // The library stays open for the process: its table is handed out.
  return lib;
}

const NdiLib* GetNdiLib() {
  static std::once_flag once;
  static const NdiLib* lib = nullptr;
  std::call_once(once, [] { lib = LoadNdiLibrary(ApplicationResourcesPath() + "/" + kNdiLibraryFileName); });
  return lib;
}

}  // namespace zelo
