#pragma once
// Synchronised player commands: a command of the show's sync group carries
// the network time it is due at; every server runs it at that time plus its
// own sync delay, on the main thread, through the clip player's
// synchronizedCmd entry.
//
// ScheduleSynchronizedPlayerCommand may be called from any thread. The wait
// is a timer of the shared worker pool, so no thread sleeps through it.
#include <cstdint>
#include <functional>

#include "core/Value.h"

namespace zelo {

inline constexpr int kMaxSyncDelayMs = 10000;

// {"cmd", "time" (seconds of network time), and "load" or "take"}. The
// command gets "machtime", the local host time (ns) it runs at, and reaches
// the synchronizedCmd entry on the main thread once that time has come.
void ScheduleSynchronizedPlayerCommand(const Value& command);

// The "sync_delay" setting in milliseconds (0 to 10000; others are limited).
void SetSynchronizedCommandDelayMs(int64_t ms);
int64_t SynchronizedCommandDelayMs();

// The clip player's synchronizedCmd entry (main thread). Without one the
// commands are logged and dropped.
using SynchronizedCmdEntry = std::function<void(const Value& command)>;
void SetSynchronizedCmdEntry(SynchronizedCmdEntry entry);

}  // namespace zelo
