/*
 * Loads a file into its record's memory in steps shared by a serial worker and a pump.
 * StartMediaFileLoad claims a slot and queues the open; completion, on the worker, carries the
 * record to kLoadSized; PumpMediaFileLoads then allocates the buffer and queues the read, and a
 * later call closes the slot. An error at a worker step sets kLoadFailed, and the pump cleans up.
 * The record's loadState tells which side may touch the slot.
 */
#include "media/MediaLoads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

struct LoadSlot {
  MediaRec* rec = nullptr;  // none: free
  int fd = -1;
  int64_t forkSize = 0;
  uint8_t* buffer = nullptr;
  uint32_t request = 0;
};

LoadSlot gSlots[kMediaLoadSlots];
// Guards slot ownership; the worker and the pump touch a slot's fields only
// in the states that belong to them.
std::mutex gSlotMutex;
// One pump step at a time, and none while a rescan takes the slots back.
std::mutex gPumpMutex;

SerialQueue& worker() {
  static SerialQueue queue("media_file_loads");
  return queue;
}

// What the completion routine does after each asynchronous step.
void completion(LoadSlot* slot, int result) {
  MediaRec* r = slot->rec;
  if (result != 0) {
    LogPrintf("  media file error %d, phase %d\n", result, r ? static_cast<int>(r->loadState.load()) : -1);
    if (r) r->loadState.store(kLoadFailed);
    return;
  }
  if (!r) {
    LogLine("  Error: mediaCompletionProc with no media_ref!");
    return;
  }
  switch (r->loadState.load()) {
    case kLoadOpening: {
      // The size is taken right here on the worker: the state moves on first, then completion
      // calls itself with the result, so one open job ends in kLoadSized or kLoadFailed.
      r->loadState.store(kLoadSizing);
      struct stat st {};
      const int rc = fstat(slot->fd, &st) == 0 ? 0 : -errno;
      if (rc == 0) slot->forkSize = st.st_size;
      completion(slot, rc);
      break;
    }
    case kLoadSizing:
      r->loadState.store(kLoadSized);
      break;
    case kLoadReading:
      r->dataReady = 1;
      r->loadFlags.fetch_or(kLoadFlagNewData);
      // Stored last, so a thread that reads kLoadDone also sees the file's bytes and dataReady.
      r->loadState.store(kLoadDone);
      break;
    default:
      LogPrintf("  Error: unknown media load phase  %d\n", static_cast<int>(r->loadState.load()));
      r->loadState.store(kLoadFailed);
      break;
  }
}

void openAsync(LoadSlot* slot, std::string path) {
  worker().async([slot, path = std::move(path)] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return completion(slot, -errno);
    slot->fd = fd;
    completion(slot, 0);
  });
}

void readAsync(LoadSlot* slot) {
  worker().async([slot] {
    uint32_t done = 0;
    while (done < slot->request) {
      const ssize_t n = pread(slot->fd, slot->buffer + done, slot->request - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 must end the loop, since done would stop growing and the loop would spin.
      if (n <= 0) return completion(slot, n < 0 ? -errno : -EIO);  // short file: the size changed
      done += static_cast<uint32_t>(n);
    }
    completion(slot, 0);
  });
}

void closeSlot(LoadSlot* slot) {
  if (slot->fd >= 0) close(slot->fd);
  slot->fd = -1;
  // The descriptor is closed before rec is cleared, because a null rec is what lets
  // StartMediaFileLoad hand the slot out again.
  std::lock_guard lock(gSlotMutex);
  if (slot->rec) slot->rec->loadSlot = nullptr;
  slot->rec = nullptr;
  slot->buffer = nullptr;
}

}  // namespace

void InitMediaLoadSlots() {
  std::lock_guard lock(gSlotMutex);
  for (auto& s : gSlots) {
    if (s.fd >= 0) close(s.fd);
    s = LoadSlot{};
  }
}

void StartMediaFileLoad(MediaRec& rec) {
  LoadSlot* slot = nullptr;
  {
    std::lock_guard lock(gSlotMutex);
    for (auto& s : gSlots)
      if (!s.rec) {
        slot = &s;
        break;
      }
    if (!slot) {
      LogPrintf("  Error: no free load_rec (deferred) for %03d:%03d '%s'\n", MediaFolder(rec.number),
                MediaFile(rec.number), rec.name);
      return;
    }
    *slot = LoadSlot{};
    slot->rec = &rec;
    rec.loadSlot = slot;
    // Set before openAsync queues its job, because completion picks its step from this state.
    rec.loadState.store(kLoadOpening);
  }
  openAsync(slot, rec.fileRef.path.empty() ? rec.fullPath : rec.fileRef.path);
}

void PumpMediaFileLoads() {
  std::lock_guard pump(gPumpMutex);
  LoadSlot* slot = nullptr;
  {
    std::lock_guard lock(gSlotMutex);
    for (auto& s : gSlots)
      if (s.rec) {
        slot = &s;
        break;
      }
  }
  if (!slot) return;
  MediaRec* r = slot->rec;
  switch (r->loadState.load()) {
    case kLoadSized: {
      // Sizes are signed 32-bit counts: 2 GiB or more is refused outright
      // rather than retried every frame, which would block every slot behind it.
      const int64_t size = slot->forkSize;
      // A file of 2147483647 bytes still passes, one of 2147483648 does not; an empty file is
      // refused as well.
      const bool tooLarge = size > INT32_MAX;
      void* buffer = tooLarge || size <= 0 ? nullptr : std::malloc(static_cast<size_t>(size));
      if (!buffer) {
        LogPrintf("  Error: can't allocate RAM (%d bytes) for %03d:%03d '%s'\n", static_cast<int32_t>(size),
                  MediaFolder(r->number), MediaFile(r->number), r->name);
        // When malloc alone failed the state stays kLoadSized, so the next pump call tries again.
        if (tooLarge || size <= 0) r->loadState.store(kLoadFailed);
        return;
      }
      // The record owns the buffer from here on; the slot just borrows it for the read, and
      // closeSlot drops that pointer without freeing.
      r->data = buffer;
      r->dataSize = static_cast<uint32_t>(size);
      slot->buffer = static_cast<uint8_t*>(buffer);
      slot->request = static_cast<uint32_t>(size);
      r->loadState.store(kLoadReading);
      readAsync(slot);
      return;
    }
    case kLoadFailed:
      LogPrintf("  Error: can't load file for %03d:%03d '%s'\n", MediaFolder(r->number), MediaFile(r->number),
                r->name);
      std::free(r->data);
      r->data = nullptr;
      r->dataSize = 0;
      closeSlot(slot);
      return;
    case kLoadDone:
      closeSlot(slot);
      return;
    default:
      return;  // waiting for the worker
  }
}

void CancelMediaFileLoads() {
  std::lock_guard pump(gPumpMutex);
  // Waiting with gPumpMutex held matters: a pump step let in after the wait could queue a new read
  // into a slot about to be closed.
  WaitForMediaLoadWorker();  // no step of the worker is left behind
  for (auto& s : gSlots) {
    if (!s.rec) continue;
    MediaRec* r = s.rec;
    closeSlot(&s);
    // Loaded data stays with its record, whose release frees it.
    if (r->loadState.load() != kLoadDone) r->loadState.store(kLoadIdle);
  }
}

MediaRec* MediaLoadSlotRecord(int slot) {
  if (slot < 0 || slot >= kMediaLoadSlots) return nullptr;
  std::lock_guard lock(gSlotMutex);
  return gSlots[slot].rec;
}

void WaitForMediaLoadWorker() {
  worker().sync([] {});
}

}  // namespace zelo
