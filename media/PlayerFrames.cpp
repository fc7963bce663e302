// The frame map of a player: decoded frames wait here, keyed by frame
// number, until the deck takes the pair for its display time; a per-frame
// purge removes the frames nobody wants any more.
//
// Writers: the player thread, the decoder library's callback, the media
// update ("updateAllMedia") and the render thread's purge. All map access is
// under the frame-map lock, taken after the position lock when both are.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/RenderGate.h"
#include "core/LogPrintf.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"

namespace zelo::media {

namespace {

std::atomic<int64_t> gLiveEntries{0};

bool inMap(const FrameMap& m, int32_t n) {
  return n >= 0 && m.count(n) != 0;
}

// Callers divide by this value, so a period of 0 is replaced by the default and the result is not
// 0.
int64_t periodOf(const qt_player* p) {
  int64_t period =
      p->decode.platformPlayerMode ? static_cast<int64_t>(p->platformFramePeriod) : p->timing.framePeriod;
  return period != 0 ? period : kDefaultFramePeriodNs;
}

bool randomMode(const qt_player* p) {
  return p->timing.effectiveTens == 6 || p->timing.effectiveTens == 17;
}

// The five wanted frames, read until two reads agree.
std::array<int32_t, 5> readWanted(const qt_player* p) {
  std::array<int32_t, 5> a{}, b{};
  // The five slots are separate atomics, and ResetFrameMap stores -1 into them before it takes the
  // map lock. Two equal passes in a row keep a half-written set from being used.
  for (;;) {
    for (int i = 0; i < 5; ++i) a[i] = p->frames.wanted[i].load();
    for (int i = 0; i < 5; ++i) b[i] = p->frames.wanted[i].load();
    if (a == b) return a;
  }
}

// Finds the entry for n or creates an empty one; isNew tells which. The map holds entries by
// unique_ptr, so the reference stays good while other frames are added, until this entry is
// erased. An existing entry comes back with its old contents.
FrameEntry& entryFor(FrameMap& map, int32_t n, bool* isNew = nullptr) {
  auto it = map.find(n);
  if (isNew) *isNew = it == map.end();
  if (it == map.end()) it = map.emplace(n, std::make_unique<FrameEntry>()).first;
  return *it->second;
}

}  // namespace

FrameEntry::FrameEntry() {
  gLiveEntries.fetch_add(1);
}

// The frame and image references go with the entry; a Hap buffer is only
// pointed at and stays with its player.
FrameEntry::~FrameEntry() {
  gLiveEntries.fetch_sub(1);
}

// Counts entries in retired maps too, because the count drops only when an entry is destroyed.
int64_t LiveFrameEntryCount() {
  return gLiveEntries.load();
}

void PutPlayerFrame(PlayerHandle* h, PlayerFrame f, uint64_t displayTime, int64_t frameTime, int32_t n) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  if (!h->open.load()) {
    h->frameState.store(0);
    return;  // f goes out of scope: released (a Hap buffer is not ours to release)
  }
  if (f.empty()) return;
  const uint32_t state = p->state.load();
  if (state == kStateClosedSequence || state == kStateIdle) return;
  PlayerFrames& fr = p->frames;
  {
    std::lock_guard lock(fr.lock);
    const int32_t speed = std::abs(p->timing.signedSpeed);
    const int64_t period =
        p->decode.platformPlayerMode ? static_cast<int64_t>(p->platformFramePeriod) : p->timing.framePeriod;
    // The speed is in 1/65536 units, so 65536 is normal speed: a period of 40,000,000 ns at speed
    // 131072 gives 20,000,000 ns. A speed or display time of 0 stores 0, which also avoids
    // dividing by zero.
    fr.frameDisplayDuration.store(displayTime != 0 && speed != 0 ? period * 65536 / speed : 0);
    fr.lastFrameDisplayTime.store(displayTime);
    fr.deliveredFrame.store(n);
    h->lastFrameTime.store(displayTime);
    // Stays set until CollectPlayerFrames clears it; meanwhile BuildDecodeList lists at most one
    // frame, or none when the fetch is urgent. Random mode ignores it.
    fr.frameArrived.store(1);
    // frameState becomes 2 at the end of this function, so the size is taken from the pixel buffer
    // only until a frame has been accepted.
    if (p->decode.platformPlayerMode && h->frameState.load() != 2 && f.pixelBuffer) {
      h->frameWidth.store(static_cast<int32_t>(f.pixelBuffer->width()));
      h->frameHeight.store(static_cast<int32_t>(f.pixelBuffer->height()));
    }
    bool isNew = false;
    FrameEntry& e = entryFor(fr.map, n, &isNew);
    e.kind = f.hap ? kFrameHap : kFramePixelBuffer;
    // CollectPlayerFrames passes over entries that already have an image, so the old one must go
    // for the replacement frame to be collected.
    if (state == kStateOneFrame) e.image.reset();
    e.displayTime = displayTime;
    e.frameTime = frameTime;
    e.number = n;
    e.produced = static_cast<int32_t>(h->produced.load());
    fr.lastDelivered.store(n);
    // In platform player mode an entry that already exists keeps its picture and only its times
    // and counters change; otherwise the new frame replaces the old one.
    if (isNew || !p->decode.platformPlayerMode) {
      // The frame the entry held before is released here, not leaked.
      e.pixelBuffer = std::move(f.pixelBuffer);
      e.hap = f.hap;
      e.data.reset();
      e.live.reset();
    }
  }
  h->produced.fetch_add(1);
  h->newFrame.store(1);
  h->frameState.store(2);
  // Signalled after the entry is filled and the map lock released, so the woken waiter can find
  // the frame at once.
  if (n == fr.waitedFrame.load()) p->semaphore.signal();
}

void PlayerPixelBufferCallback(PixelBufferRef frame, void* handle, uint64_t displayTime, int64_t frameTime,
                               int32_t number) {
  auto* h = static_cast<PlayerHandle*>(handle);
  PutPlayerFrame(h, PlayerFrame{std::move(frame), nullptr}, displayTime, frameTime, number);
  if (qt_player* p = h ? h->player.load() : nullptr) p->frames.lastDeliveredTime.store(frameTime);
}

int32_t NearestCachedFrame(qt_player* p) {
  PlayerFrames& fr = p->frames;
  std::lock_guard lock(fr.lock);
  const PlayerPositionState& t = p->timing;
  int32_t lo = t.inIndex, hi = t.outIndex;
  // After more than one update while paused, the search may leave the in and out points and use
  // the whole clip.
  if (t.paused && t.pausedUpdates > 1) {
    lo = 0;
    hi = std::max(t.frameCount - 1, 0);
  }
  const int32_t current = fr.displayCurrent.load();
  const bool back = t.direction != 0;
  const int32_t from = std::max(lo, back ? current - 1 : current - 10);
  const int32_t to = std::min(hi, back ? current + 10 : current + 1);
  int32_t found = -1;
  if (from <= to) {
    for (auto it = fr.map.lower_bound(from); it != fr.map.end() && it->first <= to; ++it) {
      if (back) {
        found = it->first;
        break;
      }
      found = it->first;
    }
  }
  if (found >= 0) return found;
  // With nothing in the window the last delivered frame is used, even if it is far away; an empty
  // map gives back the current number, which is then not cached.
  return fr.map.empty() ? current : fr.lastDelivered.load();
}

void ComputeDisplayPair(PlayerHandle* h, uint64_t displayTime) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  PlayerFrames& fr = p->frames;
  PlayerPositionState& t = p->timing;
  fr.lastFetchTime.store(displayTime);
  const uint32_t state = p->state.load();
  if (state != kStatePlaying && state != kStateSequencePlaying) {
    fr.displayCurrent.store(0);
    fr.displayNext.store(0);
    return;
  }
  std::lock_guard positionGuard(p->positionLock);
  int64_t pos, last;
  // Position and update time are stored separately. Reading both again until neither has changed
  // avoids combining a new position with an old time.
  for (;;) {
    pos = t.position.load();
    last = t.lastUpdateTime.load();
    if (pos == t.position.load() && last == t.lastUpdateTime.load()) break;
  }
  const double s = t.stopped.load() ? 0.0 : t.signedSpeed / 65536.0;
  // Extrapolates from the last update to the display time: position 1,000,000,000 ns, 20 ms later
  // at half speed, gives 1,010,000,000. The difference is signed because the display time may lie
  // before the update, and the result is held at 0 or above.
  const int64_t g = std::max<int64_t>(0, static_cast<int64_t>(double(int64_t(displayTime) - last) * s) + pos);
  const int64_t period = periodOf(p);
  const int32_t m = static_cast<int32_t>(std::min<int64_t>(g / period, INT32_MAX));
  const bool whole = t.paused || !t.looping;
  // Past the out point a looping clip continues at the in point, while a paused or non-looping one
  // holds the out point. With in 10 and out 99, current 99 is followed by 10 when looping and by
  // 99 otherwise.
  const int32_t wrap = whole ? t.outIndex : t.inIndex;
  const bool backward = s < 0;
  int32_t current = m <= t.outIndex ? m : wrap;
  if (backward && !t.paused) current = m;
  const int32_t next = current < t.outIndex ? current + 1 : wrap;
  fr.positionAtDisplay.store(g);

  const double as = std::fabs(s);
  const double displayPeriod = double(FramePeriodNs() != 0 ? FramePeriodNs() : kDefaultFramePeriodNs);
  // Applies only while the countdown that PurgeFrameMap sets for an overfull map is running. The
  // speed must be near normal or higher, or each frame must last at most 1.9 display periods.
  // Testing for 0.1 first also keeps a zero speed out of the division.
  fr.urgent.store(fr.catchUpCountdown.load() > 0 && as >= 0.1 &&
                  (as >= 0.9 || double(period) / as / displayPeriod <= 1.9));
  fr.computedCurrent = current;
  fr.computedNext = next;
  const bool random = randomMode(p);
  const bool changed = current != fr.previousCurrent || next != fr.previousNext ||
                       (!random && (current != fr.displayCurrent.load() || next != fr.displayNext.load()));
  if (changed) {
    if (random) {
      PickRandomFrames(p);
    } else {
      fr.displayCurrent.store(current);
      fr.displayNext.store(next);
      int32_t w[4];
      if (s > 0) {
        const int32_t x = next < t.outIndex ? next + 1 : (whole ? -1 : t.inIndex);
        const int32_t y = x < t.outIndex ? x + 1 : (whole ? -1 : t.inIndex + 1);
        w[0] = current, w[1] = next, w[2] = x, w[3] = y;
      } else if (s < 0) {
        // Backward the two extra frames lie below current and wrap to the out point when looping:
        // with in 10, out 99 and current 11 the set is 12, 11, 10, 99.
        const int32_t x = t.inIndex < current ? current - 1 : (whole ? -1 : t.outIndex);
        const int32_t y = t.inIndex < x ? x - 1 : (whole ? -1 : t.outIndex - 1);
        w[0] = next, w[1] = current, w[2] = x, w[3] = y;
      } else {
        w[0] = current, w[1] = -1, w[2] = -1, w[3] = -1;
      }
      std::lock_guard lock(fr.lock);
      for (int i = 0; i < 4; ++i) fr.wanted[i].store(w[i]);
      int32_t fallback = -1;
      if (!inMap(fr.map, current) && !inMap(fr.map, next)) {
        fallback = NearestCachedFrame(p);
        fr.displayCurrent.store(fallback);
        fr.displayNext.store(-1);
        fr.urgent.store(1);
      }
      fr.wanted[4].store(fallback);
    }
  }
  fr.previousCurrent = current;
  fr.previousNext = next;
}

// Returns the frames to decode now, most pressing first. If given, out must have room for four
// numbers; it receives the uncached wanted frames whatever the budget, but is left untouched in
// random mode.
std::vector<int32_t> BuildDecodeList(qt_player* p, int32_t* out) {
  PlayerFrames& fr = p->frames;
  const PlayerPositionState& t = p->timing;
  std::vector<int32_t> list;
  const int64_t period = periodOf(p);
  const int32_t a = static_cast<int32_t>(t.position.load() / period);
  fr.currentMissing.store(0);
  std::lock_guard lock(fr.lock);
  auto add = [&](int32_t n) {
    if (n >= 0 && !inMap(fr.map, n) && std::find(list.begin(), list.end(), n) == list.end())
      list.push_back(n);
  };
  if (randomMode(p)) {
    add(fr.displayCurrent.load());
    add(fr.displayNext.load());
    return list;
  }
  const auto w = readWanted(p);
  int32_t tt = w[0], l = w[1], m = w[2], o = w[3];
  const bool urgent = fr.urgent.load() != 0;
  const bool arrived = fr.frameArrived.load() != 0;
  // An urgent fetch waits until the frame already delivered has been collected. Otherwise the
  // budget is one frame when urgent or when a frame is waiting, else two.
  bool listNothing = urgent && arrived;
  const size_t budget = urgent ? 1 : (arrived ? 1 : 2);
  if (!listNothing) {
    bool shifted = false;
    // Playback has already reached a later wanted frame while an earlier one is still undecoded,
    // so the late one is dropped and the rest move up. Wanted 20, 21, 22, 23 with the position at
    // 21 and 20 missing becomes 21, 22, 23, -1.
    if (a == l && !inMap(fr.map, tt)) {
      tt = a, l = m, m = o, o = -1;
      shifted = true;
    } else if (a == m && !inMap(fr.map, l)) {
      tt = a, l = o, m = -1, o = -1;
      shifted = true;
    } else if (a == o) {
      tt = a, l = -1, m = -1, o = -1;
      shifted = true;
    }
    if (shifted && GetRenderGateCounters().mismatchEvents > 2) listNothing = true;
  }
  if (!listNothing) {
    const bool simple = t.stopped.load() || t.speedReal <= 0.5 || fr.map.empty();
    const bool missing = !(simple && tt >= 0 && inMap(fr.map, tt));
    fr.currentMissing.store(missing ? 1 : 0);
    // When stopped, at up to half speed or with an empty map, decoding starts at the first wanted
    // frame. Otherwise it starts two further on and works back, as the nearer ones may come too
    // late. For 20 to 23, uncached and with a budget of two, that is 20, 21 against 22, 21.
    const int32_t firstF = simple ? tt : (missing ? m : l);
    const int32_t secondF = l;
    const int32_t thirdF = simple ? m : tt;
    add(firstF);
    if (list.size() < budget) add(secondF);
    if (list.size() < budget) add(thirdF);
  }
  if (out) {
    const int32_t order[4] = {o, m, l, tt};
    for (int i = 0; i < 4; ++i) {
      // Slots run in wanted order, out[0] for the first. Cached or absent frames leave their slot
      // as the caller set it.
      if (order[i] >= 0 && !inMap(fr.map, order[i])) out[3 - i] = order[i];
    }
  }
  return list;
}

// Gives the deck one frame in next, or a pair with a blend weight. The pointers are borrowed from
// the map and are not kept alive by this call, so they must not be used after a purge has removed
// their entries.
void GetPlayerFrames(PlayerFramesOut& out, PlayerHandle* h, uint64_t displayTime) {
  out = PlayerFramesOut{};
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  PlayerFrames& fr = p->frames;
  int32_t lateness = 0;
  fr.lastFetchTime.store(displayTime);
  std::lock_guard lock(fr.lock);
  if (fr.map.empty()) return;
  // A single entry is returned whatever its number, which also serves live input, kept under key
  // 0. The fetch counters are not updated here.
  if (fr.map.size() == 1) {
    out.next = fr.map.begin()->second.get();
    return;
  }
  int32_t c = fr.displayCurrent.load();
  const int32_t n = fr.displayNext.load();
  out.position = fr.positionAtDisplay.load();
  auto find = [&](int32_t k) -> FrameEntry* {
    auto it = fr.map.find(k);
    return it == fr.map.end() ? nullptr : it->second.get();
  };
  FrameEntry* current = find(c);
  // A frame missing over several fetches in a row is counted once.
  if (!current && c != fr.lastMissing) {
    fr.lastMissing = c;
    ++fr.missingCount;
  }
  FrameEntry* next = n >= 0 ? find(n) : nullptr;
  if (!current && !next && c != p->timing.inIndex && !randomMode(p)) ++fr.skippedCount;
  if (!current && !next) {
    const int32_t b = fr.lastDelivered.load();
    // The last delivered frame stands in if it is within three frames. Wanting 50 with 48
    // delivered shows 48 with lateness 2; 52 is shown with lateness 0, and 46 is not used.
    if (FrameEntry* d = find(b); d && std::abs(c - b) <= 3) {
      if (c - b > 0) lateness = c - b;
      fr.maxLateness = std::max(fr.maxLateness, lateness);
      c = b;
      out.next = d;
    }
  } else if (!current || !next) {
    out.next = current ? current : next;
  } else {
    const double x = double(out.position) / double(periodOf(p));
    // The weight is how far the position lies into its frame: 1,010,000,000 ns at 40,000,000 ns
    // per frame is 25.25, so 0.25.
    double weight = std::clamp(x - std::floor(x), 0.0, 1.0);
    out.next = next;
    out.current = current;
    const bool heldOrStopped = p->timing.held || p->timing.stopped.load();
    // A held or stopped picture lying almost exactly on the current frame is shown alone, so a
    // still gets no faint blend with its neighbour.
    if (heldOrStopped && weight < 0.1 && std::fabs(x - current->number) < 0.1) {
      weight = 0;
      out.next = current;
      out.current = nullptr;
    }
    out.weight = weight;
  }
  fr.lastFetched = c;
  fr.lateness = lateness;
  fr.totalLateness += lateness;
  ++fr.fetchCount;
}

void PutLiveFrame(PlayerHandle* h, const LiveFrameRecord& r, CollectedFrames& out, int type) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p || !r.frame) return;
  PlayerFrames& fr = p->frames;
  std::lock_guard lock(fr.lock);
  // Live sources share the single key 0, and number holds their sequence instead of a frame index.
  // An unchanged sequence is skipped, except -1, which is put every time.
  FrameEntry& e = entryFor(fr.map, 0);
  if (r.sequence == e.number && r.sequence != -1 && e.live) return;
  e.live = r.frame;
  e.pixelBuffer.reset();
  e.number = r.sequence;
  h->liveFrameFlag.store(r.flag);
  e.kind = kFrameLive;
  e.frameTime = r.time;
  e.newLive = 1;
  if (type == kStateNetworkVideo) h->awaitingFrame.store(r.sequence == -1 ? 1 : 0);
  if (type == 13) e.liveTexture = r.frame;  // retained for the shared-texture frame's life
  out.list.push_back(&e);
}

// The return value covers delivered frames only; a live frame can be in the list although the
// result is false. The list borrows its entries from the map.
bool CollectPlayerFrames(PlayerHandle* h, CollectedFrames& out) {
  qt_player* p = h ? h->player.load() : nullptr;
  out.list.clear();
  out.isNew = false;
  if (!p) return false;
  h->consumed.store(h->produced.load());
  PlayerFrames& fr = p->frames;
  const PlayerServices& s = GetPlayerServices();
  std::lock_guard lock(fr.lock);
  const bool live = p->liveInput >= 0 || p->syphonSlot >= 0 || p->state.load() == kStateNetworkVideo;
  if (fr.frameArrived.load() || !live) {
    out.time = static_cast<uint64_t>(fr.lastDeliveredTime.load());
    out.isNew = true;
    out.platform = p->decode.platformPlayerMode != 0;
    // Clearing this lets BuildDecodeList continue after an urgent fetch.
    fr.frameArrived.store(0);
    for (int32_t k : {fr.displayCurrent.load(), fr.displayNext.load()}) {
      auto it = fr.map.find(k);
      if (it != fr.map.end() && !it->second->image &&
          std::find(out.list.begin(), out.list.end(), it->second.get()) == out.list.end())
        out.list.push_back(it->second.get());
    }
  }
  if (p->syphonSlot >= 0 && s.syphonSlotTick) {
    const auto slot = s.syphonSlotTick(p->syphonSlot);
    if (slot.exists && !slot.hasFrame) {
      // No frame in the slot, not yet or no longer (its server went): the
      // slot's fetch gives the zero texture.
      if (s.syphonFrame) PutLiveFrame(h, s.syphonFrame(p->syphonSlot), out, 13);
      p->liveFormatCounter = 0;
    } else if (slot.exists && slot.hasServer && slot.hasTexture && s.syphonFrame) {
      const LiveFrameRecord r = s.syphonFrame(p->syphonSlot);
      // Only a changed sequence is put. The counter goes back to 0 when the stream loses its frame
      // or texture, so a later frame with another sequence is accepted.
      if (r.sequence != p->liveFormatCounter) {
        p->liveFormatCounter = r.sequence;
        PutLiveFrame(h, r, out, 13);
      }
    } else if (slot.exists && slot.hasServer && !slot.hasTexture) {
      LogPrintf("syphon stream ended %0.3f\n", 0.0);
      fr.map.erase(0);
      p->liveFormatCounter = 0;
    }
  } else if (p->liveInput >= 0 && s.videoInputFrame) {
    const LiveFrameRecord r = s.videoInputFrame(p->liveInput);
    // Dropping the entry on a size change makes PutLiveFrame start with an empty one, so its check
    // for a repeated sequence cannot skip the frame.
    if (r.width != h->frameWidth.load() || r.height != h->frameHeight.load()) fr.map.erase(0);
    h->frameWidth.store(r.width);
    h->frameHeight.store(r.height);
    PutLiveFrame(h, r, out, kStateLive);
  } else if (p->state.load() == kStateNetworkVideo && s.ndiFrame) {
    PutLiveFrame(h, s.ndiFrame(p->channel), out, kStateNetworkVideo);
  }
  return out.isNew;
}

void ResetFrameMap(qt_player* p) {
  PlayerFrames& fr = p->frames;
  for (auto& w : fr.wanted) w.store(-1);
  // No computed frame is -1, so the next ComputeDisplayPair while playing sees a change and fills
  // the wanted set again.
  fr.previousCurrent = -1;
  fr.previousNext = -1;
  p->timing.lastIndex = -1;
  std::lock_guard lock(fr.lock);
  // A frame that arrived after the deck's last collection belongs to the
  // map being let go: left standing, it would tell the next clip's decode
  // list that a frame waits to be collected, and with the first urgent
  // fetch (an empty map always is) nothing would ever be decoded.
  fr.frameArrived.store(0);
  if (fr.map.empty()) return;
  // The render thread's purge destroys the old map: a deck may still be
  // drawing its entries this frame.
  fr.retired.push_back(std::move(fr.map));
  // A moved-from map is valid but its contents are unspecified; clear makes sure it is empty.
  fr.map.clear();
  fr.lastFrameDisplayTime.store(0);
}

void PurgeFrameMap(PlayerHandle* h) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  PlayerFrames& fr = p->frames;
  {
    // The old maps are swapped out under the lock but destroyed after it is released, so freeing
    // many frames does not hold up the writers. This comes before the state check, so it also
    // happens when the player is not playing.
    std::vector<FrameMap> retired;
    {
      std::lock_guard lock(fr.lock);
      retired.swap(fr.retired);
    }
  }
  const uint32_t state = p->state.load();
  if (state != kStatePlaying && state != kStateSequencePlaying) return;
  const PlayerPositionState& t = p->timing;
  const uint32_t updates = t.updateCount.load();
  // While stopped or held, each purge that sees a new update count is one tick. Ticks age the
  // unwanted frames, since few new deliveries would trigger a purge then.
  const bool tick = (t.stopped.load() || t.held) && updates != fr.purgeUpdateCount;
  fr.purgeUpdateCount = updates;
  std::lock_guard lock(fr.lock);
  const size_t size = fr.map.size();
  const int32_t delivered = fr.lastDelivered.load();
  // A small map is left alone unless a different frame was delivered, a tick is due or the
  // direction changed.
  if (size <= 10 && !fr.directionChanged.load()) {
    const bool changed = delivered != fr.purgeLastDelivered;
    fr.purgeLastDelivered = delivered;
    if (!changed && !tick) return;
  }
  fr.purgeLastDelivered = delivered;
  if (size < 2 || (!tick && size < 3)) return;
  if (size > 10) fr.catchUpCountdown.store(30);
  const auto w = readWanted(p);
  const bool random = randomMode(p);
  const int32_t c = fr.displayCurrent.load(), n = fr.displayNext.load();
  for (auto it = fr.map.begin(); it != fr.map.end();) {
    const int32_t k = it->first;
    FrameEntry& e = *it->second;
    bool remove = false;
    // Random mode only ages entries here; none is removed in this loop.
    if (random) {
      if (k == c || k == n || (p->decode.platformPlayerMode && k == delivered))
        e.age = 0;
      else if (tick)
        ++e.age;
    } else if (k == delivered || k == w[0] || k == w[1] || k == w[2] || k == w[3] || k == w[4]) {
      e.age = 0;
    } else if (tick) {
      // An unwanted frame survives 14 ticks and goes on the 15th, unless it is wanted again in
      // between, which resets its age. Without a tick it is removed at once.
      remove = e.age >= 14;
      ++e.age;
    } else {
      remove = true;
    }
    it = remove ? fr.map.erase(it) : std::next(it);
  }
  fr.directionChanged.store(0);
}

void PurgePlayerFrames() {
  // Visits every registered handle, so retired maps are freed for idle players too.
  for (PlayerHandle* h = Engine().handles.load(); h; h = h->next) PurgeFrameMap(h);
}

}  // namespace zelo::media
