#pragma once
// The twelve shared-texture input slots, layer sources 201 to 212: each
// takes one server of the machine's shared-texture directory
// (platform/SharedTextures.h), by a reserved name ("syphon_inputs") or the
// first free slot, and turns its newest frame into the slot's texture.
//
// A server is named after its application and its own name: "app:name", or
// "app" when it has no name of its own; the application is the publishing
// process's name (/proc/<pid>/comm). Duplicates get " 1", " 2", ... The
// program's own servers (names beginning "Zelo") get a slot only when
// reserved.
//
// Threads: InitSyphonSystem on the main thread; UpdateSyphonServers on the
// render thread, after the directory changed (a watcher thread notices and
// calls MarkSharedTextureDirectoryChanged); one frame thread reads every
// connected slot's server and uploads new frames; players fetch with
// GetSyphonClientImage. The slots change under the Syphon lock (server
// lists) or under both live-input locks (frames and fetches); the frame
// thread looks its slots up under the Syphon lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "platform/SharedTextures.h"

struct video_texture;

namespace zelo {

inline constexpr int kSyphonSlotCount = 12;
inline constexpr int kFirstSyphonSlot = 201;
inline constexpr int kSyphonKeepAlive = 5;

// One server as the directory describes it.
struct SyphonServerDescription {
  std::string appName;
  std::string serverName;
  std::string uuid;  // the segment: one per server
  pid_t pid = 0;
};
// The directory's servers as descriptions (application from the process).
std::vector<SyphonServerDescription> CurrentSyphonServers();

// Sets up the slots (first call) and the reserved names; an array of
// texts, or anything else for none. Starts the frame and watcher threads.
void InitSyphonSystem(const Value& reservedNames);
// Matches the servers to the slots, closes the slots of vanished servers,
// and lists every visible name under "sources/syphon".
void UpdateSyphonServers(std::vector<SyphonServerDescription> servers);
// The visible names, without the program's own (beginning "Zelo"); with
// syphonSelf, only those beginning "Zelo:Global" are left out.
std::vector<std::string> ListSyphonSourceNames(bool syphonSelf);
// Stops the threads and every client; at quit and in tests.
void ShutdownSyphonInputs();

struct SyphonSlotInfo {
  int ident = 0;
  int keepAlive = 0;
  int32_t frameSerial = 0;
  bool valid = false, hasFrame = false, hasClient = false;
  double width = 0, height = 0;
  std::string serverName, reservedName;
  uint64_t lastFrameTimeNs = 0;
};
// A copy of slot n (0 to 11); none outside.
std::optional<SyphonSlotInfo> GetSyphonSlot(int n);
// Sets the slot's keep-alive to 5 and answers its texture, or the zero
// texture when it has none; null outside 0 to 11.
std::shared_ptr<video_texture> GetSyphonClientImage(int n);

// Registers the slots with the player engine (its syphon entries) and the
// release of live-input frames that media wrappers hold.
void InstallSyphonInputs();

}  // namespace zelo
