#pragma once
// What a server leaves for its daemon, and where: two property lists in
// the daemon folder, each written whole (a temporary file renamed over the
// old one), which the daemon stand-in (tools/zelo_daemon.cpp) reads to
// announce the server, answer status requests and serve its content.
//
//   "ServerState.plist", rewritten every half second while a daemon runs on
//   the machine:
//     "pid" (integer), "running" (true; false once the server has quit),
//     "time" (the date written, wall-clock seconds), "name" (the name the
//     daemon announces, "Zelo on <computer>"), "product" (the product name
//     of the server-information message), "versionMajor", "versionMinor",
//     "status" (the 456-byte ServerStatusRecord as it travels), "layers"
//     (one 192-byte LayerDetail per layer, layers 1 to 3), "mixImages" (an
//     array of {"mix", "width", "height", "sourceWidth", "sourceHeight",
//     "data": a JPEG}), "contentCollection" (integer 0-255),
//     "contentTimeStamp" (the "DatabaseTimestamp" of the content file).
//   "ContentDatabase.plist": the server's media as a content database
//     ("DatabaseTimestamp", ".ZeloFolderPath", "Folders": {"NNN": {"name",
//     "Files": {"NNN": {"name", "path" (under the folder path), "type",
//     "number"}}}}), rewritten when the media library changes.
//
// A server counts as running while its state says so, was written within
// kStaleSeconds and its process exists: a server that was killed or stands
// still is announced "Idle" a few seconds later.
//
// Header only: the daemon stand-in links no layer of ours but core.
#include <cstddef>
#include <cstdlib>
#include <string>

namespace zelo::daemonstate {

inline constexpr const char* kStateFile = "ServerState.plist";
inline constexpr const char* kContentFile = "ContentDatabase.plist";
inline constexpr double kStaleSeconds = 3.0;
// The sizes of "status" and of each "layers" entry.
inline constexpr size_t kStatusBytes = 456;
inline constexpr size_t kLayerDetailBytes = 192;

inline constexpr const char* kPid = "pid";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kTime = "time";
inline constexpr const char* kName = "name";
inline constexpr const char* kProduct = "product";
inline constexpr const char* kVersionMajor = "versionMajor";
inline constexpr const char* kVersionMinor = "versionMinor";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kLayers = "layers";
inline constexpr const char* kMixImages = "mixImages";
inline constexpr const char* kContentCollection = "contentCollection";
inline constexpr const char* kContentTimeStamp = "contentTimeStamp";

// The daemon folder of this user: "$XDG_RUNTIME_DIR/ZeloDaemon" (memory,
// not disk), else "<data home>/Zelo/Daemon".
inline std::string DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/ZeloDaemon";
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Zelo/Daemon";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] == '/' ? home : "/tmp") + "/.local/share/Zelo/Daemon";
}

}  // namespace zelo::daemonstate
