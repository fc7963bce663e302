#pragma once
// Loading the network-video runtime: the shared object "libndi.so" of the
// resources folder, opened at run time, whose entry "NDIlib_v5_load" hands
// out the function table of NetVideoApi.h.
//
// The load is tried once a process; without a runtime (no library, no
// entry, a runtime that cannot run here) there is no network video for the
// rest of the run, and the reason is logged once:
//   "NDI library not found", "NDI library failed to initialise",
//   "Cannot run NDI on this system".
// Threads: any thread; the first caller loads, the others wait for it.
#include <string>

#include "platform/netvideo/NetVideoApi.h"

namespace zelo {

inline constexpr const char* kNdiLibraryFileName = "libndi.so";

// The runtime's table, loaded on the first call from the resources folder;
// null when network video is unavailable.
const NdiLib* GetNdiLib();

// One load from a path, logged as above; for a second runtime and for
// tests. Each call opens the library again (the table of one library is
// the same every time).
const NdiLib* LoadNdiLibrary(const std::string& path);

}  // namespace zelo
