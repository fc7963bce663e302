/*
 * Receives NDI network video, with one receiver and one thread for each active stream, and hands
 * the newest frame of a reserved slot to the players. SetNdiSources sets the reservation, whose
 * order gives the slots; CheckNdiSources matches the finder's list with the known streams, and
 * ActivationPass then starts what is both reserved and present and stops what left the
 * reservation. ReceiveThread loads frames into textures that GetNdiReceiverImage reads, and each
 * such read refills keepAlive, without which capturing pauses. Deactivate takes the NDI mutex
 * itself, so callers collect streams under the mutex and release it first.
 */
#include "inputs/NdiReceivers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "inputs/LiveInputs.h"
#include "inputs/VideoSnapShot.h"
#include "media/MediaServices.h"
#include "media/PlayerEngine.h"
#include "platform/WorkQueue.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

// Also bounds how long a receive thread takes to notice that running was cleared, and so how long
// a join waits in a capture.
constexpr uint32_t kCaptureTimeoutMs = 40;
constexpr auto kIdleSleep = std::chrono::milliseconds(100);
constexpr uint64_t kRefreshDelayNs = 10'000'000'000;
// The front one is shown while the older one waits to be filled again.
constexpr size_t kKeptFrames = 2;
constexpr size_t kOwnNameLength = 25;

// Shared by the stream map, the reservation and the receive thread, so it lives until the last of
// them lets go. Name, url, present, reserved and receiver are used under the NDI mutex, frames
// under lock together with GlobalMediaLock; what the receive thread shares without a lock is
// atomic.
struct Stream {
  std::string name;
  std::string url;
  std::atomic<int> state{0};  // 0 never started, 2 receiving, 1 stopped
  // In the finder's latest list. A reserved stream may be absent and is started when it turns up.
  bool present = false;
  bool reserved = false;
  void* receiver = nullptr;  // under the NDI mutex
  std::atomic<bool> running{false};
  // Follows the stream's position in the source list, so it can change from one check to the next;
  // it is not the slot.
  std::atomic<int> ident{kFirstNdiSource};
  // Turns of the receive loop left before capturing pauses.
  std::atomic<int> keepAlive{0};
  int width = 0, height = 0;  // the receive thread's
  uint32_t fourCC = 0;
  uint32_t colourSpace = kColourSpaceRec601;
  int frameFormat = kNdiFrameProgressive;
  std::mutex lock;  // frames
  std::deque<std::shared_ptr<video_texture>> frames;  // newest first
  int32_t frameSerial = 0;
  std::thread thread;
  std::atomic<uint64_t> lastFrameTimeNs{0};
  // 30000 / 1000 is 30 frames a second, used until the first frame brings its own rate.
  std::atomic<int32_t> rateN{30000}, rateD{1000};
};
using StreamPtr = std::shared_ptr<Stream>;

// Load takes hooksLock while it holds loadLock, so nothing may take the two the other way round.
struct State {
  std::mutex hooksLock;
  NdiReceiverHooks hooks;
  std::mutex loadLock;
  bool loadTried = false;
  const NdiLib* lib = nullptr;
  void* finder = nullptr;
  std::mutex ndiMutex;  // streams, reservation, every receiver
  std::map<std::string, StreamPtr> streams;
  std::vector<StreamPtr> reservation;
  std::vector<std::string> reservedNames;
  bool reservedListHadOthers = false;  // entries that are no names: the stored list is cleaned
  // A value no real count has, so the first check does the full pass.
  std::atomic<uint32_t> lastSourceCount{0xFFFFFFFF};
  // Raised by the receive threads; a new value makes the next CheckNdiSources do its full pass
  // even when the count is the same.
  std::atomic<int32_t> statusChanges{0};
  int32_t lastStatusChanges = -1;
  bool lostPending = false;  // a lost stream waits out its two frame times
  uint64_t refreshAtNs = 0;
};

State& S() {
  static State* s = new State;  // lives for the process
  return *s;
}

NdiReceiverHooks Hooks() {
  // Returns a copy, so that a hook is called without hooksLock and may itself set the hooks.
  std::lock_guard l(S().hooksLock);
  return S().hooks;
}

// Does not load: null until Load has succeeded and again after the shutdown.
const NdiLib* Lib() {
  State& s = S();
  std::lock_guard l(s.loadLock);
  return s.lib;
}

// Loads the runtime and makes the finder, once.
const NdiLib* Load() {
  State& s = S();
  std::lock_guard l(s.loadLock);
  if (s.loadTried) return s.lib;
  // Set before the attempt, so a missing runtime is not looked for again at every check.
  s.loadTried = true;
  const NdiReceiverHooks hooks = Hooks();
  s.lib = hooks.library ? hooks.library() : nullptr;
  if (s.lib) {
    const NdiFindCreate find{true, nullptr, nullptr};
    s.finder = s.lib->find_create(&find);
  }
  return s.lib;
}

// 30000 / 1001 gives 1e9 * 1001 / 30000 = 33366666 ns. A rate of zero or less counts as one frame
// a second, which also avoids a division by zero.
uint64_t FrameTimeNs(const Stream& st) {
  const int64_t n = st.rateN.load(), d = st.rateD.load();
  if (n <= 0 || d <= 0) return 1'000'000'000;
  return static_cast<uint64_t>(1'000'000'000LL * d / n);
}

void DropFrames(Stream& st) {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Declared outside the locked block, so the textures let go of here are released after both
  // locks are.
  std::deque<std::shared_ptr<video_texture>> gone;
  {
    std::scoped_lock locks(st.lock, GlobalMediaLock());
    gone.swap(st.frames);
    // No real format is 0, so the next frame counts as a format change.
    st.fourCC = 0;
  }
}

// 0 stands for a format that is not handled, and ReceiveThread drops such a frame.
uint32_t BytesPerPixel(uint32_t fourCC) {
  return fourCC == kNdiFourCCUYVY ? 2 : (fourCC == kNdiFourCCBGRA || fourCC == 0x58524742 /* BGRX */ ||
                                         fourCC == kNdiFourCCRGBA)
                                            ? 4
                                            : 0;
}

// Holds its own reference to the stream, but the receiver is a bare pointer: it stays valid
// because Deactivate joins this thread before it destroys the receiver.
void ReceiveThread(StreamPtr st, const NdiLib* lib, void* receiver) {
  const int ident = st->ident.load();
  setCurrentThreadName("NDI receive " + std::to_string(ident));
  LogPrintf("Start NDI %d %s\n", ident, st->name.c_str());
  // Starts at the present count, so requests made before this thread began are not answered.
  int32_t snapshotSeen = SnapshotRequestCounter().load();
  st->keepAlive.store(5);
  while (st->running.load() && !IsQuitting()) {
    const int32_t request = SnapshotRequestCounter().load();
    // An open snapshot request keeps an unwatched stream capturing until a usable frame has
    // answered it, since snapshotSeen moves only then.
    if (st->keepAlive.load() == 0 && request == snapshotSeen) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    NdiVideoFrame f{};
    const int32_t type = lib->recv_capture(receiver, &f, nullptr, kCaptureTimeoutMs);
    if (type == kNdiFrameStatusChange) ++S().statusChanges;
    if (type == kNdiFrameVideo) {
      // Widened before multiplying, so that large sizes can't overflow an int.
      const int64_t pixels = static_cast<int64_t>(f.xres) * f.yres;
      // The stride is checked against this: 1920 pixels of UYVY need at least 3840 bytes a row. A
      // shorter one would have the upload read beyond the rows.
      const uint32_t bpp = BytesPerPixel(f.fourCC);
      if (pixels > kMaxNdiPixels) {
        LogAtLevel(kLogWarning, "NDI stream > 8K!, %d x %d\n", f.xres, f.yres);
      } else if (f.xres <= 0 || f.yres <= 0 || !f.data || bpp == 0 ||
                 f.lineStrideBytes < static_cast<int64_t>(f.xres) * bpp) {
        LogPrintf("### NDI %d: a frame of %d x %d, '%.4s', %d bytes a row, dropped\n", ident, f.xres, f.yres,
                  reinterpret_cast<const char*>(&f.fourCC), f.lineStrideBytes);
      } else {
        st->state.store(2);
        if (f.xres != st->width || f.yres != st->height || f.fourCC != st->fourCC) {
          // Textures of the old size or format must not be taken for reuse below.
          DropFrames(*st);
          st->width = f.xres;
          st->height = f.yres;
          st->fourCC = f.fourCC;
          st->frameFormat = f.frameFormatType;
          LogPrintf("NDI stream %d format change to '%.4s', %d x %d\n", ident,
                    reinterpret_cast<const char*>(&f.fourCC), f.xres, f.yres);
          // Chosen by size: 720 x 576 gives Rec. 601, 1920 x 1080 Rec. 709 and 3840 x 2160 Rec.
          // 2020. Either side over the HD limit is enough for Rec. 2020, while Rec. 601 needs both
          // to be small.
          st->colourSpace = (f.yres > 1080 || f.xres > 1920)  ? kColourSpaceRec2020
                            : (f.yres < 577 && f.xres < 721) ? kColourSpaceRec601
                                                             : kColourSpaceRec709;
        }
        const bool bgra = f.fourCC != kNdiFourCCUYVY;
        const uint32_t texFormat = bgra ? ZeloFourCC("BGRA") : ZeloFourCC("2vuy");
        std::shared_ptr<video_texture> vt;
        {
          std::scoped_lock locks(st->lock, GlobalMediaLock());
          // A single frame stays where it is, so that GetNdiReceiverImage still finds a picture
          // while the next one is loaded.
          if (st->frames.size() > 1) {
            vt = st->frames.back();  // the older one is filled again
            st->frames.pop_back();
          }
        }
        if (!vt) {
          std::lock_guard media(GlobalMediaLock());
          vt = std::make_shared<video_texture>();
          LogPrintf("NDI %d created tex %p %d x %d\n", ident, static_cast<void*>(vt.get()), f.xres, f.yres);
          // Makes up for the turns spent on the first textures: if the first two turns bring
          // frames and nobody watches, the count goes 5, 6, 7 and falls by one a turn after that.
          st->keepAlive.fetch_add(2);
        }
        st->lastFrameTimeNs.store(HostTimeNs());
        st->rateN.store(f.frameRateN);
        st->rateD.store(f.frameRateD);
        if (request != snapshotSeen) {
          snapshotSeen = request;
          // The file names the format first character first; the runtime's
          // codes hold it in the lowest byte.
          VideoSnapShot::submitFrame(
              static_cast<uint32_t>(f.xres), static_cast<uint32_t>(f.yres), __builtin_bswap32(f.fourCC), f.data,
              static_cast<size_t>(f.yres) * static_cast<size_t>(f.lineStrideBytes), "NDI", ident);
        }
        video_texture::setupInputTexture(vt.get(), static_cast<uint32_t>(f.xres), static_cast<uint32_t>(f.yres),
                                         texFormat);
        {
          std::lock_guard l(vt->mutex);
          // Goes up even when the texture is an old one filled again, so a reader can tell a new
          // picture by the number.
          vt->serial = ++st->frameSerial;
          vt->colourSpace = st->colourSpace;
          // NDI counts time in units of 100 ns: 10,000,000 units become 1,000,000,000 ns, one
          // second.
          vt->timeStamp = static_cast<uint64_t>(f.timestamp) * 100;
          vt->flip = 1;
          vt->gamma = 2.2f;
          vt->isNDI = true;
          vt->isBMDyuv8 = !bgra;
          vt->deinterlace = f.frameFormatType == kNdiFrameInterleaved;
          vt->fullrange = false;
          vt->sRGB = !bgra;
        }
        // Joins the deque only after a successful load; otherwise the texture is let go and the
        // earlier frame stays in front.
        if (video_texture::loadTexture(vt.get(), f.data, static_cast<uint32_t>(f.lineStrideBytes))) {
          std::scoped_lock locks(st->lock, GlobalMediaLock());
          st->frames.push_front(vt);
          while (st->frames.size() > kKeptFrames) st->frames.pop_back();
        }
      }
      // Runs for dropped frames too, and must come after the snapshot and the upload, which read
      // f.data.
      lib->recv_free_video(receiver, &f);
    }
    int k = st->keepAlive.load();
    // Counts down without going below 0 and without losing a refill that GetNdiReceiverImage
    // stores meanwhile: the exchange then fails and k is read anew. Afterwards k holds the value
    // before the step, so 1 means that the count has just reached 0.
    while (k > 0 && !st->keepAlive.compare_exchange_weak(k, k - 1)) {
    }
    if (k == 1) LogPrintf("stopping NDI %d\n", ident);
  }
  LogPrintf("End NDI %d %s\n", ident, st->name.c_str());
  st->state.store(1);
}

// With the NDI mutex held.
void Activate(const StreamPtr& st, const NdiLib* lib) {
  // A stream that already has a receiver is left alone, so SetNdiSources and ActivationPass may
  // both ask for the same one.
  if (st->receiver || !lib) return;
  LogPrintf("activateNDIStream '%s' ident %d\n", st->name.c_str(), st->ident.load());
  NdiRecvCreate rc{};
  rc.colourFormat = kNdiRecvUYVYorBGRA;
  rc.bandwidth = kNdiRecvBandwidthHighest;
  rc.allowVideoFields = true;
  void* receiver = lib->recv_create(&rc);
  if (!receiver) {
    LogPrintf("### NDI receiver for '%s' could not be made\n", st->name.c_str());
    return;
  }
  const NdiSource source{st->name.c_str(), st->url.c_str()};
  lib->recv_connect(receiver, &source);
  st->receiver = receiver;
  if (st->thread.joinable()) st->thread.join();  // an earlier thread has ended (its receiver went first)
  // Before the thread starts, or its loop could end at once.
  st->running.store(true);
  st->thread = std::thread(ReceiveThread, st, lib, receiver);
  st->state.store(2);
}

// Without the NDI mutex: the receive thread ends before its receiver goes.
void Deactivate(const StreamPtr& st, bool now) {
  void* receiver = nullptr;
  std::thread thread;
  {
    std::lock_guard l(S().ndiMutex);
    // Of two callers, the first takes the receiver and the second finds null and leaves.
    if (!st->receiver) return;
    LogPrintf("deactivateNDIStream '%s' %p\n", st->name.c_str(), st->receiver);
    receiver = st->receiver;
    st->receiver = nullptr;
    st->running.store(false);
    // Moved out under the mutex, so a later Activate finds no old thread to join and can start a
    // new one while this one is still ending.
    thread = std::move(st->thread);
  }
  const NdiReceiverHooks hooks = Hooks();
  // When the hook says to hold, the last frames stay and GetNdiReceiverImage goes on giving them.
  if (!(hooks.holdDroppedNdi && hooks.holdDroppedNdi())) DropFrames(*st);
  const NdiLib* lib = Lib();
  // A std::thread can't be copied; behind a shared pointer the job can be, as handing it to the
  // queue requires.
  auto finish = [lib, receiver, t = std::make_shared<std::thread>(std::move(thread))] {
    // The thread may still be inside recv_capture on this receiver.
    if (t->joinable()) t->join();
    if (lib) lib->recv_destroy(receiver);
  };
  // The join can last a capture timeout or more, so normally the cleanup queue waits for it and
  // not the caller.
  if (now || IsQuitting())
    finish();
  else
    SerialQueue::named("ndi receiver cleanup").async(finish);
  st->state.store(1);
}

const char* PresentText(const Stream& st) {
  return st.receiver ? "present" : "missing";
}

// Step 8 of the source check: deactivates what left the reservation,
// activates what is reserved and present, and lists the streams.
void ActivationPass(const NdiLib* lib) {
  State& s = S();
  // Gathered here and stopped after the mutex is released, as Deactivate locks it again and it is
  // not recursive.
  std::vector<StreamPtr> leave;
  {
    std::lock_guard l(s.ndiMutex);
    for (auto& [name, st] : s.streams) {
      const bool reserved = std::find(s.reservation.begin(), s.reservation.end(), st) != s.reservation.end();
      if (!reserved && st->receiver) leave.push_back(st);
      if (reserved && st->present && !st->receiver) Activate(st, lib);
    }
  }
  for (const StreamPtr& st : leave) Deactivate(st, false);
  std::lock_guard l(s.ndiMutex);
  LogLine("NDI sources:");
  int items = 0;
  for (size_t k = 0; k < s.reservation.size(); ++k, ++items) {
    const Stream& st = *s.reservation[k];
    LogPrintf("  assigned NDI [%03d] (%s) '%s' ident %i\n", kFirstNdiSource + static_cast<int>(k), PresentText(st),
              st.name.c_str(), st.ident.load());
  }
  for (auto& [name, st] : s.streams)
    if (st->present && !st->reserved) {
      LogPrintf("  available NDI : '%s'\n", name.c_str());
      ++items;
    }
  LogPrintf("Total %d items\n\n", items);
}

// The active streams lost for more than two frame times, with the NDI
// mutex held; notes whether others are lost but not yet for long enough.
std::vector<StreamPtr> LostStreams() {
  State& s = S();
  std::vector<StreamPtr> lost;
  s.lostPending = false;
  const uint64_t now = HostTimeNs();
  for (auto& [name, st] : s.streams) {
    if (!st->receiver || st->present) continue;
    const uint64_t last = st->lastFrameTimeNs.load();
    // At 30 frames a second a stream goes after about 67 ms without a frame. The first test keeps
    // the unsigned difference from wrapping when the receive thread has stored a time later than
    // now.
    if (now > last && now - last > 2 * FrameTimeNs(*st))
      lost.push_back(st);
    else
      s.lostPending = true;
  }
  return lost;
}

// Needs the NDI mutex. A name reserved before it is ever seen gets a record with an empty url,
// which CheckNdiSources fills in. Records stay until the shutdown.
StreamPtr FindOrCreate(const std::string& name) {
  State& s = S();
  auto it = s.streams.find(name);
  if (it != s.streams.end()) return it->second;
  auto st = std::make_shared<Stream>();
  st->name = name;
  s.streams.emplace(name, st);
  return st;
}

}  // namespace

void SetNdiReceiverHooks(NdiReceiverHooks hooks) {
  std::lock_guard l(S().hooksLock);
  S().hooks = std::move(hooks);
}

// "Stage/Left (A)" becomes "StageLeft A". CheckNdiSources looks for this form in source names to
// leave out the program's own outputs.
std::string CleanNdiOwnName(const std::string& baseName) {
  static const std::string kKept = " 1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.";
  std::string out;
  for (char c : baseName)
    if (kKept.find(c) != std::string::npos) out.push_back(c);
  if (out.size() > kOwnNameLength) out.resize(kOwnNameLength);
  return out;
}

void CheckNdiSources() {
  State& s = S();
  const NdiLib* lib = Load();
  if (!lib || !s.finder) return;
  uint32_t count = 0;
  const NdiSource* sources = lib->find_get_current_sources(s.finder, &count);
  // Read before the pass, so a change counted while the pass runs brings on another one.
  const int32_t changes = s.statusChanges.load();
  if (count != s.lastSourceCount.load() || changes != s.lastStatusChanges) {
    s.lastSourceCount.store(count);
    s.lastStatusChanges = changes;
    LogPrintf("Checking NDI sources (%d), %d format changes\n", static_cast<int>(count), changes);
    const std::string own = CleanNdiOwnName(Hooks().baseName);
    std::vector<StreamPtr> lost;
    std::vector<std::string> names;
    {
      std::lock_guard l(s.ndiMutex);
      // All are marked absent first, and those in the list are marked present again below.
      for (auto& [name, st] : s.streams) st->present = false;
      int position = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const std::string name = sources[i].name ? sources[i].name : "";
        if (name.empty()) continue;
        // An empty name is found in every string and would hide all sources, hence the first test.
        if (!own.empty() && name.find(own) != std::string::npos) {
          LogPrintf("  ignoring Zelo NDI Output: %s\n", name.c_str());
          continue;
        }
        if (s.streams.find(name) == s.streams.end()) LogPrintf("  added new NDI src %d: %s\n", position, name.c_str());
        StreamPtr st = FindOrCreate(name);
        st->ident.store(kFirstNdiSource + position);
        st->url = sources[i].url ? sources[i].url : "";
        // "-" is the entry that ListNdiSourceNames adds to its list; a source of that name never
        // counts as present and so is never started.
        st->present = name != "-";
        ++position;
      }
      for (auto& [name, st] : s.streams) {
        // Includes absent streams that are still on record, in the map's name order.
        names.push_back(name);
        if (st->receiver && !st->present) LogPrintf("  lost NDI src: %s\n", name.c_str());
      }
      lost = LostStreams();
    }
    for (const StreamPtr& st : lost) Deactivate(st, false);
    {
      // Works on the copied names, so the tree lock is not taken inside the NDI mutex.
      ValueTreeLock tree;
      if (ZeloValueNode* node = ZeloValueTreeFind("sources/NDI", true)) {
        node->Clear();
        for (const std::string& name : names) {
          auto* text = new ZeloValueNode();
          text->SetString(name);
          // A refused node still belongs to this code.
          if (!node->Append(text)) text->Release();
        }
      }
    }
    ActivationPass(lib);
    std::vector<std::string> reservedNow;
    bool differ = false;
    {
      std::lock_guard l(s.ndiMutex);
      for (const StreamPtr& st : s.reservation) reservedNow.push_back(st->name);
      differ = reservedNow != s.reservedNames || s.reservedListHadOthers;
      // Cleared once noted, so the cleaned list is stored once. The hook is called below without
      // the mutex and may therefore call SetNdiSources.
      s.reservedListHadOthers = false;
    }
    if (differ) {
      LogLine("updating NDI_sources");
      Array list;
      for (const std::string& n : reservedNow) list.push_back(Value(n));
      if (auto store = Hooks().storeNdiSources) store(Value(std::move(list)));
    }
    // Every full pass moves the time on by 10 seconds, so after a run of changes the refresh comes
    // once, when they have settled. 0 means that none is due.
    s.refreshAtNs = HostTimeNs() + kRefreshDelayNs;
  } else if (s.lostPending) {
    // The source list stands still while a lost stream waits out its two
    // frame times: it goes once they have passed.
    std::vector<StreamPtr> lost;
    {
      std::lock_guard l(s.ndiMutex);
      lost = LostStreams();
    }
    for (const StreamPtr& st : lost) Deactivate(st, false);
  }
  if (s.refreshAtNs != 0 && HostTimeNs() > s.refreshAtNs) {
    s.refreshAtNs = 0;
    if (auto refresh = Hooks().refreshNdiSourcesPref) refresh();
  }
}

void SetNdiSources(const Value& names) {
  State& s = S();
  std::vector<std::string> list;
  std::string text;
  // Null counts as an empty list; any other value that is not an array marks the stored setting
  // for cleaning.
  bool others = !names.isNull() && !names.isArray();
  if (const Array* a = names.asArray()) {
    for (const Value& v : *a) {
      if (const std::string* n = v.asString()) {
        list.push_back(*n);
        text += (text.empty() ? "" : ", ") + *n;
      } else {
        others = true;
      }
    }
  }
  LogPrintf("\nsetNDISources %s\n", text.c_str());
  LogPrintf("Reserving %d NDI sources\n", static_cast<int>(list.size()));
  const NdiLib* lib = Load();
  {
    std::lock_guard l(s.ndiMutex);
    s.reservedNames = list;
    s.reservedListHadOthers = others;
    // The old marks go before the new ones are set. A stream in both lists keeps its record and
    // its running receiver, and one that is only in the old list is stopped by ActivationPass
    // below.
    for (const StreamPtr& st : s.reservation) st->reserved = false;
    s.reservation.clear();
    for (size_t k = 0; k < list.size(); ++k) {
      // A name given twice fills two slots with the same stream.
      StreamPtr st = FindOrCreate(list[k]);
      st->reserved = true;
      // A stream not yet seen has no url to connect to; it is started by the check that finds it.
      if (!st->url.empty() && st->present) Activate(st, lib);
      s.reservation.push_back(st);
      LogPrintf("  reserved %03d: (%s) '%s'\n", kFirstNdiSource + static_cast<int>(k), PresentText(*st),
                list[k].c_str());
    }
  }
  ActivationPass(lib);
}

bool IsNdiReceiverSlotValid(int slot) {
  if (!Lib() || IsQuitting() || slot < 0) return false;
  std::lock_guard l(S().ndiMutex);
  return static_cast<size_t>(slot) < S().reservation.size();
}

int GetNdiReceiverState(int slot) {
  if (slot < 0) return 0;
  std::lock_guard l(S().ndiMutex);
  if (static_cast<size_t>(slot) >= S().reservation.size()) return 0;
  return S().reservation[static_cast<size_t>(slot)]->state.load();
}

std::shared_ptr<video_texture> GetNdiReceiverImage(int slot) {
  if (slot < 0) return nullptr;
  StreamPtr st;
  {
    std::lock_guard l(S().ndiMutex);
    if (static_cast<size_t>(slot) >= S().reservation.size()) return nullptr;
    // The reference keeps the stream alive once the mutex is released, so the media lock is not
    // waited for under it.
    st = S().reservation[static_cast<size_t>(slot)];
  }
  std::scoped_lock locks(st->lock, GlobalMediaLock());
  // Refilled even when there is no frame yet, which wakes a paused receive thread.
  st->keepAlive.store(kNdiKeepAlive);
  if (!st->frames.empty()) return st->frames.front();
  // Null means that a receiving stream has no picture yet; a stream that is stopped or was never
  // started shows the all-zero frame.
  if (st->state.load() == 2) return nullptr;
  return GetZeroVideoTexture();
}

std::vector<std::string> ListNdiSourceNames() {
  std::vector<std::string> out;
  {
    std::lock_guard l(S().ndiMutex);
    for (auto& [name, st] : S().streams)
      if (st->present) out.push_back(name);
  }
  out.push_back("-");
  return out;
}

void ShutdownNdiReceivers() {
  State& s = S();
  const NdiLib* lib = Lib();
  if (!lib) {
    std::lock_guard l(s.loadLock);
    // Lets the next Load try again, also after a failed one.
    s.loadTried = false;  // a later start (tests) tries again
    return;
  }
  LogPrintf("shutting down %d NDI receivers\n", static_cast<int>(s.lastSourceCount.load() == 0xFFFFFFFF
                                                                     ? 0
                                                                     : s.lastSourceCount.load()));
  void* finder = nullptr;
  {
    std::lock_guard l(s.loadLock);
    finder = s.finder;
    s.finder = nullptr;
  }
  if (finder) lib->find_destroy(finder);
  // Copied out because Deactivate takes the mutex itself.
  std::vector<StreamPtr> all;
  {
    std::lock_guard l(s.ndiMutex);
    for (auto& [name, st] : s.streams) all.push_back(st);
  }
  for (const StreamPtr& st : all) {
    // Cleans up in this call instead of on the queue, as the library is destroyed further down.
    Deactivate(st, true);
    if (st->thread.joinable()) st->thread.join();
  }
  {
    std::lock_guard l(s.ndiMutex);
    s.streams.clear();
    s.reservation.clear();
    s.reservedNames.clear();
    s.reservedListHadOthers = false;
  }
  lib->destroy();
  std::lock_guard l(s.loadLock);
  s.lib = nullptr;
  // Back to values no check can find, so the first check after a new start is a full one.
  s.lastSourceCount.store(0xFFFFFFFF);
  s.lastStatusChanges = -1;
  s.lostPending = false;
  // A later start (tests) loads again.
  s.loadTried = false;
}

void InstallNdiReceivers() {
  media::PlayerLiveSourceServices live;
  // The players name a stream by its media channel, 256 + the slot.
  live.ndiSlotValid = [](int channel) { return IsNdiReceiverSlotValid(channel >= 256 ? channel - 256 : channel); };
  live.ndiFrame = [](int channel) {
    media::LiveFrameRecord r;
    // Channel 258 is slot 2; numbers below 256 are taken as the slot itself.
    std::shared_ptr<video_texture> vt = GetNdiReceiverImage(channel >= 256 ? channel - 256 : channel);
    if (!vt) return r;
    // ReceiveThread writes the serial and time under the same mutex.
    std::lock_guard l(vt->mutex);
    r.frame = vt;
    r.sequence = vt->serial;
    r.width = static_cast<int32_t>(vt->width);
    r.height = static_cast<int32_t>(vt->height);
    r.time = static_cast<int64_t>(vt->timeStamp);
    return r;
  };
  media::SetPlayerNdiServices(std::move(live));
}

}  // namespace zelo
