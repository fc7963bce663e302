#pragma once
// Network-video streams received as layer sources: the operator reserves
// stream names ("NDI_sources"); reserved stream k is layer source 101 + k.
// One receiver and one receive thread run per reserved stream present on
// the network; the program's own outputs ("Zelo Player <computer>") are
// never taken.
//
// Threads: CheckNdiSources and SetNdiSources on the main thread; one
// receive thread per active stream; receivers are destroyed on a queue of
// their own once their thread has ended (at once while quitting); players
// fetch with GetNdiReceiverImage. The NDI mutex guards the stream map, the
// reservation list and each stream's receiver; a stream's lock, then
// GlobalMediaLock, guard its frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"
#include "platform/netvideo/NetVideoApi.h"

struct video_texture;

namespace zelo {

inline constexpr int kFirstNdiSource = 101;
inline constexpr int kNdiKeepAlive = 20;
inline constexpr int64_t kMaxNdiPixels = 33'177'600;  // 7680 x 4320

// What the receivers need of the program, registered at start-up.
struct NdiReceiverHooks {
  std::function<const NdiLib*()> library;            // the runtime, null without one
  std::function<bool()> holdDroppedNdi;              // "hold_dropped_ndi"
  std::function<void(const Value& names)> storeNdiSources;  // "NDI_sources" preference
  std::function<void()> refreshNdiSourcesPref;      // the preference's choice list
  std::string baseName;                              // "Zelo Player " + computer name
};
void SetNdiReceiverHooks(NdiReceiverHooks hooks);

// The own name as sources carry it: characters other than letters, digits,
// space, '-', '_' and '.' removed, cut to 25.
std::string CleanNdiOwnName(const std::string& baseName);

// Animation-timer step: loads the runtime once, follows the finder's
// sources, activates and deactivates the reserved streams.
void CheckNdiSources();
// Reserves the streams in this order (an array of texts; anything else is
// none) and activates the present ones.
void SetNdiSources(const Value& names);
bool IsNdiReceiverSlotValid(int slot);
int GetNdiReceiverState(int slot);  // 2 receiving, 1 stopped, 0 never started
// The newest frame of reserved stream slot, keeping it alive; none for a
// slot beyond the list or a receiving stream without a frame yet, the zero
// texture for a stream not receiving.
std::shared_ptr<video_texture> GetNdiReceiverImage(int slot);
// The present streams' names, then "-".
std::vector<std::string> ListNdiSourceNames();
void ShutdownNdiReceivers();

// Registers the streams with the player engine (its NDI entries).
void InstallNdiReceivers();

}  // namespace zelo
