// The command ring of a player: one poster (the deck, on the render thread's
// control update) and one reader (the player thread). indexWord is the only
// shared word: its low half is the write index, its high half the jump index
// an open sets so the reader skips every older command it has not read yet.
#include <algorithm>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/PlayerMovie.h"

namespace zelo::media {

namespace {

uint32_t nextIndex(uint32_t i) {
  return i + 1 > kCommandRingSize - 1 ? 0 : i + 1;
}

// Sets the high half to "no jump" and answers the word as it was.
uint32_t takeIndexWord(qt_player* p) {
  uint32_t word = p->indexWord.load(std::memory_order_acquire);
  while (!p->indexWord.compare_exchange_weak(word, (word & 0xFFFF) | (kNoJump << 16),
                                             std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  return word;
}

void closeNow(PlayerHandle* h, qt_player* p) {
  const PlayerServices& s = GetPlayerServices();
  if (p->audioPlayback) {
    if (s.stopPlayback) s.stopPlayback(p->audioPlayback);
    p->audioPlayback.reset();
  }
  CloseMovie(p);
  h->open.store(0);
  p->liveInput = -1;
  p->syphonSlot = -1;
  p->timing.kioskGuard = 0;
  p->state.store(p->hasSequenceData.load() ? kStateClosedSequence : kStateIdle);
}

void applyTimecode(qt_player* p, uint32_t v) {
  PlayerPositionState& t = p->timing;
  const uint8_t hh = v >> 24, mm = (v >> 16) & 0xFF, ss = (v >> 8) & 0xFF, ff = v & 0xFF;
  t.timecodeHours = hh;
  t.timecodeMinutes = mm;
  t.timecodeSeconds = ss;
  t.timecodeFrames = ff;
  PlayerEngine& e = Engine();
  if (v > 0xFDFFFFFF) {
    e.lastTimecodeHours.store(hh);
    const int32_t frame = TimecodeInOutFrame(p, v);
    if (frame < 0) return;
    if (hh == 0xFF)
      t.outFrame = static_cast<uint16_t>(frame);
    else
      t.inFrame = static_cast<uint16_t>(frame);
    return;
  }
  const uint8_t last = e.lastTimecodeHours.load();
  if (last == 0xFE || last == 0xFF) {
    t.inFrame = t.requestedIn;
    t.outFrame = t.requestedOut;
  }
  e.lastTimecodeHours.store(hh);
  if (v == 0) {
    t.timecodeStart = p->tcStart;
    t.timecodeFlags = p->tcFlags;
  } else if (v <= 0x63FFFFFF && mm <= 59 && ss <= 59 && ff <= 29) {
    t.timecodeStart = (int64_t(hh) * 3600 + int64_t(mm) * 60 + ss) * 1'000'000'000 + int64_t(ff) * 33'333'333;
    t.timecodeFlags = p->tcFlags | 0x40000000;
  }
}

void runCommand(qt_player* p, const PlayerCommand& c);

}  // namespace

// The clip's frames per second come from its rate (30 when unknown); the
// result is -1 when that gives less than one frame a second.
int32_t TimecodeInOutFrame(const qt_player* p, uint32_t v) {
  const uint32_t mm = (v >> 16) & 0xFF, ss = (v >> 8) & 0xFF, ff = v & 0xFF;
  int64_t fps = 30;
  if (p->rate > 0) {
    fps = p->timescale / p->rate;
    if (fps < 1) return -1;
  }
  const int32_t count = p->timing.frameCount;
  // A clip whose count is not known yet starts at frame 0.
  if (count <= 0) return 0;
  const double frames =
      double(std::min<uint32_t>(ff, 59)) + double(std::min<uint32_t>(ss, 59) + mm * 60) * fps;
  const double frame = std::ceil(frames / count * 65535.0);
  return static_cast<int32_t>(std::clamp(frame, 0.0, 65535.0));
}

int PostPlayerCommand(PlayerHandle* h, const PlayerCommand& command) {
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return -1;
  if (command.code == kCmdNone) return 0;
  const uint32_t w = p->indexWord.load(std::memory_order_acquire) & 0xFFFF;
  p->commands[w] = command;
  bool jump = false;
  switch (command.code) {
    case kCmdLayer:
      p->layerIndex.store(command.value);
      return 0;
    case kCmdClose:
      closeNow(h, p);
      return 0;
    case kCmdRestart:
      if (p->state.load() != kStatePlaying) return 0;
      h->newFrame.store(0);
      h->frameState.store(1);
      break;
    case kCmdResume:
      if (p->state.load() != kStatePlaying) return 0;
      p->decodedFrames.store(0);
      p->currentFrame.store(-1);
      h->consumed.store(h->produced.load());
      ResetFrameMap(p);
      break;
    case kCmdOpen: {
      h->newFrame.store(0);
      h->frameState.store(0);
      h->open.store(1);
      h->produced.store(0);
      p->liveInput = -1;
      p->syphonSlot = -1;
      p->timing.kioskGuard = 0;
      if (command.data)
        p->openSlots[p->nextOpenSlot] = *static_cast<const MediaOpenDescriptor*>(command.data);
      p->commands[w].value = static_cast<int32_t>(p->nextOpenSlot);
      p->nextOpenSlot = (p->nextOpenSlot + 1) % kOpenSlotCount;
      jump = true;
      break;
    }
    default:
      break;
  }
  const uint32_t next = nextIndex(w);
  if (p->readIndex.load(std::memory_order_acquire) == next) {
    LogPrintf("command buffer full - player %d, state %d\n", h->number, p->state.load());
    // Publishing would make the ring look empty and lose every queued
    // command; only an open, which skips them anyway, still goes in.
    if (!jump) return 0;
  }
  if (jump) {
    p->indexWord.exchange((w << 16) | next, std::memory_order_acq_rel);
    WakePlayer(h);
  } else {
    uint32_t word = p->indexWord.load(std::memory_order_acquire);
    while (!p->indexWord.compare_exchange_weak(word, (word & 0xFFFF0000) | next, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    }
  }
  return 0;
}

void DrainPlayerCommands(qt_player* p) {
  uint32_t word = takeIndexWord(p);
  for (;;) {
    const uint32_t jumpTo = word >> 16;
    uint32_t read = p->readIndex.load(std::memory_order_relaxed);
    // A set jump is honoured even when the indexes meet: an open posted to
    // a full ring lands on the one free entry.
    if (read == (word & 0xFFFF) && jumpTo == kNoJump) break;
    const uint32_t j = jumpTo != kNoJump ? jumpTo : read;
    if (j >= kCommandRingSize) break;
    const PlayerCommand c = p->commands[j];
    p->readIndex.store(nextIndex(j), std::memory_order_release);
    runCommand(p, c);
    word = takeIndexWord(p);
  }
}

namespace {

void runCommand(qt_player* p, const PlayerCommand& c) {
  PlayerPositionState& t = p->timing;
  std::lock_guard guard(p->positionLock);
  switch (c.code) {
    case kCmdOpen:
      if (c.value >= 0 && c.value < static_cast<int32_t>(kOpenSlotCount))
        OpenPlayerClip(p, p->openSlots[c.value], c.time);
      break;
    case kCmdInFrame:
      t.requestedIn = static_cast<uint16_t>(c.value);
      if (t.timecodeHours != 0xFE) t.inFrame = static_cast<uint16_t>(c.value);
      break;
    case kCmdOutFrame:
      t.requestedOut = static_cast<uint16_t>(c.value);
      if (t.timecodeHours != 0xFF) t.outFrame = static_cast<uint16_t>(c.value);
      break;
    case kCmdSpeed:
      t.speedFactor = SpeedMap(p, static_cast<uint32_t>(c.value) & 0xFF);
      break;
    case kCmdPlayMode: {
      const uint32_t v = static_cast<uint32_t>(c.value) & 0xFF;
      t.requestedMode = v;
      t.requestedTens = v / 10;
      t.requestedUnits = v % 10;
      break;
    }
    case kCmdRestart:
      p->state.store(kStateReposition);
      t.startTime = static_cast<int64_t>(c.time);
      break;
    case kCmdResume: {
      const uint32_t s = p->state.load();
      if ((s != kStatePlaying && s != kStateOneFrame) || t.requestedTens > 3) break;
      if (t.requestedUnits == 1 || t.requestedUnits == 2) {
        if (t.requestedUnits == 1)
          t.position.store(std::clamp(t.suspendPosition, t.start, std::max(t.start, t.end)));
        else
          t.position.store(t.direction ? t.end : t.start);
        t.lastUpdateTime.store(Engine().playerFrameTime.load());
      }
      if (s == kStatePlaying) ResetFrameMap(p);
      break;
    }
    case kCmdSuspend:
      t.suspendPosition = t.position.load();
      break;
    case kCmdActive:
      t.active = static_cast<uint32_t>(c.value);
      t.activationCountdown = GetIntPref("sync_flywheel");
      break;
    case kCmdTimecode:
      applyTimecode(p, static_cast<uint32_t>(c.value));
      break;
    default:
      break;  // 9 and unknown codes: read and ignored
  }
}

}  // namespace

int32_t GetPlayerFrameCount(const PlayerHandle* h) {
  const qt_player* p = h ? h->player.load() : nullptr;
  return p ? p->timing.frameCount : 0;
}

int64_t GetPlayerFrameOffset(const PlayerHandle* h) {
  const qt_player* p = h ? h->player.load() : nullptr;
  return p ? p->timing.position.load() - p->timing.start : 0;
}

double GetPlayerFramePeriod(const PlayerHandle* h) {
  const qt_player* p = h ? h->player.load() : nullptr;
  return p ? p->timing.shownFramePeriod : 0;
}

}  // namespace zelo::media
