/*
 * Keeps twelve input slots connected to the machine's shared-texture servers and turns their
 * frames into textures for the players. The watcher thread notices a changed directory,
 * UpdateSyphonServers then matches servers to slots, and the frame thread reads the connected
 * slots and uploads what is new. A fetch raises a slot's keep-alive, and frames are read only
 * while that count lasts or a snapshot is wanted. InitSyphonSystem has to come first, since server
 * lists are ignored until it has run. Where both are needed, the Syphon lock is taken before the
 * live-input locks.
 */
#include "inputs/SharedTextureInputs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "inputs/LiveInputs.h"
#include "inputs/VideoSnapShot.h"
#include "media/PlayerEngine.h"
#include "media/ZeloPixelBuffer.h"
#include "platform/WorkQueue.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

constexpr auto kFramePoll = std::chrono::milliseconds(4);
constexpr auto kDirectoryPoll = std::chrono::milliseconds(250);
constexpr uint64_t kMaxSlotPixels = 33'177'600;  // 7680 x 4320, as the network-video receivers

// The client and the names belong to the Syphon lock; the serials, sizes, texture and keep-alive
// belong to the live-input locks. The connected flag mirrors whether client is set, so code that
// changes client must store the flag as well.
struct Slot {
  int ident = 0;
  int keepAlive = 0;  // -1: not seen in the last server list
  int32_t frameSerial = 0;
  int32_t tickSerial = 0;  // the serial the last tick saw
  bool valid = false;
  bool hasFrame = false;
  double width = 0, height = 0;
  std::shared_ptr<SharedTextureClient> client;
  std::atomic<bool> connected{false};  // client is set: read without the Syphon lock
  std::string serverName;
  std::string reservedName;
  // The snapshot request this slot last answered; a different value in the global counter means
  // one is due.
  int32_t snapshotSerialSeen = 0;
  uint64_t lastFrameTimeNs = 0;
  uint64_t lastFrameNumber = 0;
  std::shared_ptr<video_texture> texture;
};

struct State {
  std::mutex syphonLock;  // the slots' clients, names and the visible names
  Slot slots[kSyphonSlotCount];
  std::vector<std::string> visible;
  bool initialised = false;
  // Stays set after a shutdown, unlike initialised, so the slots are numbered only once per
  // process.
  bool everCalled = false;
  // The frame and watcher threads.
  std::mutex threadLock;
  std::condition_variable wake;
  bool stop = false;
  std::thread frames, watcher;
};

// Never deleted, so no thread or late caller can meet a destroyed State while the process exits.
State& S() {
  static State* s = new State;  // lives for the process
  return *s;
}

// Falls back to a text such as "pid 4711" when the process has ended or its name cannot be read,
// so a server always has a non-empty application name.
std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? std::string("pid ") + std::to_string(pid) : name;
}

bool BeginsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// One new frame of a slot's server into the slot's texture; the client
// was taken under the Syphon lock and stays held meanwhile.
void ReadSlotFrame(int index, const std::shared_ptr<SharedTextureClient>& client) {
  State& s = S();
  Slot& slot = s.slots[index];
  int keepAlive = 0, snapshotSeen = 0;
  uint64_t lastNumber = 0;
  {
    std::lock_guard lock(LiveInputLock());
    keepAlive = slot.keepAlive;
    snapshotSeen = slot.snapshotSerialSeen;
    lastNumber = slot.lastFrameNumber;
  }
  const int32_t request = SnapshotRequestCounter().load();
  // With nobody fetching and no snapshot wanted, the frame is not even read. Each fetch sets the
  // count to 5 and each new frame takes one off, so after five frames without a fetch the slot
  // goes idle until the next one.
  if (keepAlive < 1 && request == snapshotSeen) return;
  std::optional<SharedTextureFrame> frame = client->readFrame();
  if (!frame || frame->frameNumber == lastNumber) return;
  // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in 32 bits. At four bytes
  // a pixel, 3840 x 2160 needs 33,177,600 bytes, and a shorter buffer is refused before the
  // snapshot or the upload reads it.
  const uint64_t pixels = static_cast<uint64_t>(frame->width) * frame->height;
  if (pixels == 0 || pixels > kMaxSlotPixels || frame->pixels.size() / 4 < pixels) {
    LogPrintf("### syphon slot %d: a frame of %u x %u with %zu bytes, dropped\n", slot.ident, frame->width,
              frame->height, frame->pixels.size());
    return;
  }
  // Several requests since the last frame give one snapshot. A frame dropped above leaves
  // snapshotSerialSeen alone, so the request stays due for the next good frame.
  if (request != snapshotSeen) {
    VideoSnapShot::submitFrame(frame->width, frame->height, ZeloFourCC("RGBA"), frame->pixels.data(),
                               frame->pixels.size(), "Syphon", slot.ident);
    LogPrintf("Syphon snapshot %d\n", slot.ident);
  }
  LockLiveInputs();
  slot.lastFrameTimeNs = HostTimeNs();
  slot.lastFrameNumber = frame->frameNumber;
  slot.snapshotSerialSeen = request;
  if (!slot.texture) slot.texture = std::make_shared<video_texture>();
  // This reference keeps the texture alive through the upload even if CloseSlot resets the slot's
  // own pointer meanwhile.
  const std::shared_ptr<video_texture> vt = slot.texture;
  const int32_t serial = ++slot.frameSerial;
  UnlockLiveInputs();
  // The upload outside the locks: the texture's own lock keeps its fields.
  video_texture::setupInputTexture(vt.get(), frame->width, frame->height, ZeloFourCC("BGRA"));
  {
    std::lock_guard lock(vt->mutex);
    vt->serial = serial;
    vt->flip = frame->flipped ? 1 : 0;
    vt->sRGB = false;
    vt->timeStamp = HostTimeNs();
  }
  const bool loaded = video_texture::loadTexture(vt.get(), frame->pixels.data(), frame->width * 4);
  LockLiveInputs();
  // Size and flags follow only a successful upload, so until the first one GetSyphonClientImage
  // answers the zero texture.
  if (loaded) {
    slot.width = frame->width;
    slot.height = frame->height;
    slot.valid = true;
    slot.hasFrame = true;
  }
  // Counts down only from above zero, which leaves the -1 mark of UpdateSyphonServers untouched.
  if (slot.keepAlive > 0) --slot.keepAlive;
  UnlockLiveInputs();
}

void FrameThread() {
  setCurrentThreadName("syphon frames");
  State& s = S();
  for (;;) {
    {
      std::unique_lock lock(s.threadLock);
      // Serves as both the 4 ms pause and the stop signal: it returns true only once stop is set,
      // and then the thread ends.
      if (s.wake.wait_for(lock, kFramePoll, [&] { return s.stop; })) return;
    }
    if (IsQuitting()) continue;
    for (int i = 0; i < kSyphonSlotCount; ++i) {
      std::shared_ptr<SharedTextureClient> client;
      {
        // The Syphon lock is held just long enough to copy the pointer, so a slow read or upload
        // does not hold up a server update. The copy keeps the client alive if the slot drops it
        // in between.
        std::lock_guard lock(s.syphonLock);
        client = s.slots[i].client;
      }
      if (client) ReadSlotFrame(i, client);
    }
  }
}

// Notices servers coming and going; the render thread then updates the slots.
void WatcherThread() {
  setCurrentThreadName("syphon watcher");
  State& s = S();
  std::vector<std::string> seen;
  bool first = true;
  for (;;) {
    std::vector<std::string> now;
    for (const SharedTextureServerInfo& info : ListSharedTextureServers()) now.push_back(info.segment);
    // Compares the segments in directory order. The first pass reports even an empty directory,
    // which would otherwise equal the empty starting list.
    if (first || now != seen) {
      seen = std::move(now);
      first = false;
      MarkSharedTextureDirectoryChanged();
    }
    std::unique_lock lock(s.threadLock);
    if (s.wake.wait_for(lock, kDirectoryPoll, [&] { return s.stop; })) return;
  }
}

void StartThreads() {
  State& s = S();
  std::lock_guard lock(s.threadLock);
  // Both threads start and stop together, so testing one is enough. Shutdown moves them out of
  // State, which makes a later start possible.
  if (s.frames.joinable()) return;
  s.stop = false;
  s.frames = std::thread(FrameThread);
  s.watcher = std::thread(WatcherThread);
}

// The caller holds the Syphon lock. The reservation and the slot number stay, so a reserved server
// that comes back gets the same slot. Both serials return to 0 together, so the next tick does not
// report a new frame.
void CloseSlot(Slot& slot) {
  if (!slot.serverName.empty()) LogPrintf("  closing syphon source '%s'\n", slot.serverName.c_str());
  slot.serverName.clear();
  slot.client.reset();
  slot.connected.store(false);
  LockLiveInputs();
  slot.keepAlive = 0;
  slot.frameSerial = 0;
  slot.tickSerial = 0;
  slot.width = slot.height = 0;
  slot.valid = false;
  slot.hasFrame = false;
  slot.lastFrameTimeNs = 0;
  slot.lastFrameNumber = 0;
  slot.texture.reset();
  UnlockLiveInputs();
}

}  // namespace

std::vector<SyphonServerDescription> CurrentSyphonServers() {
  std::vector<SyphonServerDescription> out;
  for (const SharedTextureServerInfo& info : ListSharedTextureServers())
    out.push_back({ProcessName(info.pid), info.name, info.segment, info.pid});
  return out;
}

// On a repeated call the slots lose their old reservations and connections, and the directory is
// marked as changed so that the next server list fills them again.
void InitSyphonSystem(const Value& reservedNames) {
  State& s = S();
  std::string list;
  if (const Array* a = reservedNames.asArray())
    for (const Value& v : *a) list += (list.empty() ? "" : ", ") + v.stringValue();
  LogPrintf("\ninitSyphonSystem reserved sources: %s\n", list.c_str());
  std::vector<std::string> names;
  if (const Array* a = reservedNames.asArray())
    for (const Value& v : *a)
      if (const std::string* text = v.asString(); text && names.size() < kSyphonSlotCount) names.push_back(*text);
  {
    std::lock_guard lock(s.syphonLock);
    if (!s.everCalled) {
      s.everCalled = true;
      s.visible.clear();
      for (int i = 0; i < kSyphonSlotCount; ++i) s.slots[i].ident = kFirstSyphonSlot + i;
    }
    if (names.empty() && !s.initialised) {
      // Nothing reserved yet: the slots wait for the first server list.
    }
    const bool again = s.initialised;
    for (int i = 0; i < kSyphonSlotCount; ++i) {
      Slot& slot = s.slots[i];
      if (again) slot.reservedName.clear();
      if (i < static_cast<int>(names.size())) slot.reservedName = names[static_cast<size_t>(i)];
      if (again) {
        slot.client.reset();
        slot.connected.store(false);
        slot.serverName.clear();
        LockLiveInputs();
        slot.keepAlive = 0;
        slot.lastFrameTimeNs = 0;
        UnlockLiveInputs();
      }
    }
    s.initialised = true;
  }
  StartThreads();
  MarkSharedTextureDirectoryChanged();
}

void UpdateSyphonServers(std::vector<SyphonServerDescription> servers) {
  State& s = S();
  LogLine("updateSyphonServers");
  // Sorting makes numbering and slot choice independent of the directory's order; the segment
  // decides between servers with equal names.
  std::sort(servers.begin(), servers.end(), [](const SyphonServerDescription& a, const SyphonServerDescription& b) {
    if (a.appName != b.appName) return a.appName < b.appName;
    if (a.serverName != b.serverName) return a.serverName < b.serverName;
    return a.uuid < b.uuid;
  });
  std::lock_guard lock(s.syphonLock);
  if (!s.everCalled) return;  // before the slots exist
  s.visible.clear();
  LockLiveInputs();
  // Marks the slots as unseen. Servers matched below lift their slot back to 0 or more, and what
  // remains at -1 is closed at the end.
  for (Slot& slot : s.slots) slot.keepAlive = -1;
  UnlockLiveInputs();
  for (const SyphonServerDescription& d : servers) {
    std::string name = d.serverName.empty() ? d.appName : d.appName + ":" + d.serverName;
    if (std::find(s.visible.begin(), s.visible.end(), name) != s.visible.end()) {
      // Three servers called "app" become "app", "app 1" and "app 2". The loop also steps over a
      // numbered name that another server already carries.
      for (int n = 1;; ++n) {
        const std::string numbered = name + " " + std::to_string(n);
        if (std::find(s.visible.begin(), s.visible.end(), numbered) == s.visible.end()) {
          name = numbered;
          break;
        }
      }
    }
    s.visible.push_back(name);
    Slot* slot = nullptr;
    // A reservation wins over free slots, and if two slots reserve the same name the first one
    // gets it.
    for (Slot& c : s.slots)
      if (!c.reservedName.empty() && c.reservedName == name) {
        slot = &c;
        break;
      }
    if (!slot)
      for (Slot& c : s.slots)
        if (c.reservedName.empty() && (c.serverName == name || c.serverName.empty())) {
          slot = &c;
          break;
        }
    LogPrintf("found syphon source '%s'\n", name.c_str());
    // With no slot left the server is still listed by name, but not connected.
    if (!slot) continue;
    const bool reserved = !slot->reservedName.empty();
    if (!reserved && BeginsWith(name, "Zelo")) {
      // The program's own servers are left alone unless reserved; the slot
      // keeps whatever it had.
      if (slot->keepAlive == -1 && slot->serverName == name) slot->keepAlive = 0;
      continue;
    }
    // The segment is compared too, because a restarted server can return under the same name with
    // a new segment and then needs a new connection.
    if (slot->serverName == name && slot->client && slot->client->info().segment == d.uuid) {
      LockLiveInputs();
      // A player may have fetched since the marking and set the count to 5; the maximum keeps that
      // and lifts only -1 to 0.
      slot->keepAlive = std::max(slot->keepAlive, 0);
      UnlockLiveInputs();
      continue;  // the same server, still connected
    }
    LogPrintf("  adding syphon source '%s'\n", name.c_str());
    slot->serverName = name;
    slot->client.reset();
    std::unique_ptr<SharedTextureClient> client = SharedTextureClient::connect(d.serverName, d.pid);
    slot->client = std::shared_ptr<SharedTextureClient>(std::move(client));
    // After a failed connect the slot keeps the name without a client, so the test above fails
    // next time and the connection is tried again.
    slot->connected.store(slot->client != nullptr);
    LockLiveInputs();
    slot->keepAlive = 0;
    // Requests made before this connection count as answered, so the new server does not trigger
    // an old snapshot. The frame number restarts because it belonged to the previous server.
    slot->snapshotSerialSeen = SnapshotRequestCounter().load();
    slot->lastFrameNumber = 0;
    UnlockLiveInputs();
  }
  for (Slot& slot : s.slots)
    if (slot.keepAlive == -1) CloseSlot(slot);
  ValueTreeLock tree;
  if (ZeloValueNode* node = ZeloValueTreeFind("sources/syphon", true)) {
    node->Clear();
    for (const std::string& name : s.visible) {
      auto* text = new ZeloValueNode();
      text->SetString(name);
      // A node the tree refuses is released here, as nothing else holds it.
      if (!node->Append(text)) text->Release();
    }
  }
}

std::vector<std::string> ListSyphonSourceNames(bool syphonSelf) {
  State& s = S();
  std::lock_guard lock(s.syphonLock);
  std::vector<std::string> out;
  for (const std::string& name : s.visible) {
    // A name such as "Zelo:Main" appears only with syphonSelf, while "Zelo:Global" appears in
    // neither case.
    if (syphonSelf ? BeginsWith(name, "Zelo:Global") : BeginsWith(name, "Zelo")) continue;
    out.push_back(name);
  }
  return out;
}

void ShutdownSyphonInputs() {
  State& s = S();
  std::thread frames, watcher;
  {
    std::lock_guard lock(s.threadLock);
    s.stop = true;
    // The threads are moved out under the lock but joined without it, because they need threadLock
    // to wake from their wait and see stop.
    frames = std::move(s.frames);
    watcher = std::move(s.watcher);
  }
  s.wake.notify_all();
  if (frames.joinable()) frames.join();
  if (watcher.joinable()) watcher.join();
  // Taken only after the joins, since the frame thread takes this lock on each pass and could not
  // finish otherwise.
  std::lock_guard lock(s.syphonLock);
  for (Slot& slot : s.slots) {
    slot.client.reset();
    slot.connected.store(false);
    slot.serverName.clear();
    slot.reservedName.clear();
    LockLiveInputs();
    slot.texture.reset();
    slot.hasFrame = slot.valid = false;
    slot.frameSerial = slot.tickSerial = 0;
    slot.keepAlive = 0;
    slot.lastFrameNumber = 0;
    UnlockLiveInputs();
  }
  s.visible.clear();
  s.initialised = false;
}

std::optional<SyphonSlotInfo> GetSyphonSlot(int n) {
  if (n < 0 || n >= kSyphonSlotCount) return std::nullopt;
  State& s = S();
  std::lock_guard lock(s.syphonLock);
  const Slot& slot = s.slots[n];
  SyphonSlotInfo info;
  LockLiveInputs();
  info.ident = slot.ident;
  info.keepAlive = slot.keepAlive;
  info.frameSerial = slot.frameSerial;
  info.valid = slot.valid;
  info.hasFrame = slot.hasFrame;
  info.width = slot.width;
  info.height = slot.height;
  info.lastFrameTimeNs = slot.lastFrameTimeNs;
  UnlockLiveInputs();
  info.hasClient = slot.client != nullptr;
  info.serverName = slot.serverName;
  info.reservedName = slot.reservedName;
  return info;
}

std::shared_ptr<video_texture> GetSyphonClientImage(int n) {
  if (n < 0 || n >= kSyphonSlotCount) return nullptr;
  Slot& slot = S().slots[n];
  LockLiveInputs();
  // Asking for the image is what makes the frame thread read the slot, so the first fetch after an
  // idle time may answer an older texture or the zero texture.
  slot.keepAlive = kSyphonKeepAlive;
  std::shared_ptr<video_texture> vt = slot.hasFrame ? slot.texture : nullptr;
  UnlockLiveInputs();
  return vt ? vt : GetZeroVideoTexture();
}

void InstallSyphonInputs() {
  media::PlayerLiveSourceServices live;
  live.syphonSlotTick = [](int n) {
    media::PlayerServices::SyphonSlotState st;
    if (n < 0 || n >= kSyphonSlotCount) return st;
    // Players may hold GlobalMediaLock here: no Syphon lock (it is taken
    // before the live-input locks, never inside them).
    Slot& slot = S().slots[n];
    const bool client = slot.connected.load();
    LockLiveInputs();
    slot.keepAlive = kSyphonKeepAlive;
    st.exists = true;
    st.hasServer = client;
    st.hasFrame = slot.hasFrame;
    st.hasTexture = slot.texture != nullptr;
    // Each serial is reported as new once. With frameSerial 7 and tickSerial 5 the tick answers
    // true and stores 7, so the next tick answers false unless another frame came; the two frames
    // count as one.
    st.newFrame = slot.frameSerial != slot.tickSerial;
    slot.tickSerial = slot.frameSerial;
    st.frameCounter = slot.frameSerial;
    UnlockLiveInputs();
    return st;
  };
  live.syphonFrame = [](int n) {
    media::LiveFrameRecord r;
    if (n < 0 || n >= kSyphonSlotCount) return r;
    std::shared_ptr<video_texture> vt = GetSyphonClientImage(n);
    Slot& slot = S().slots[n];
    LockLiveInputs();
    r.frame = vt;
    r.sequence = slot.frameSerial;
    r.width = static_cast<int32_t>(slot.width);
    r.height = static_cast<int32_t>(slot.height);
    r.time = static_cast<int64_t>(slot.lastFrameTimeNs);
    UnlockLiveInputs();
    return r;
  };
  media::SetPlayerSyphonServices(std::move(live));
  // A media wrapper that holds a live-input frame gives it back here.
  media::SetLiveInputBufferRelease(
      [](media::SyphonImageWrapper* frame, const char* tag) { ReleaseLiveInputBufferAt(frame, tag); });
}

}  // namespace zelo
