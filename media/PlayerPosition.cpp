// The playback position of a player: advanced once per update by the elapsed
// display time times the speed, with the play mode deciding what happens at
// the in and out points. Runs on the player thread under the position lock.
#include <algorithm>
#include <cmath>

#include "app/RenderGate.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/KioskNavigation.h"
#include "media/MediaRec.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/PlayerMovie.h"
#include "media/PlayerSync.h"

namespace zelo::media {

namespace {

constexpr int64_t kNs = 1'000'000'000;
// Just over 100 ms: how long an unchanged frame index may last before the master position is
// published again.
constexpr int64_t kPublishIntervalNs = 100'000'001;

struct ExactSpeed {
  uint8_t byte;
  double factor;
};
constexpr ExactSpeed kExactSpeeds[] = {
    {0, 0.0},       {44, 1.0 / 8}, {51, 1.0 / 6}, {56, 1.0 / 5}, {63, 1.0 / 4}, {73, 1.0 / 3}, {90, 1.0 / 2},
    {104, 2.0 / 3}, {127, 1.0},    {128, 1.0},    {157, 1.5},    {181, 2.0},    {222, 3.0},    {255, 4.0}};

// These modes run backward from the start. Mode 5 is not among them, since it changes direction on
// the way.
bool isBackwardTens(uint32_t tens) {
  return tens == 1 || tens == 3 || tens == 11;
}

// The range indices of the in and out frames, within the clip.
void rangeIndices(const qt_player* p, int32_t& in, int32_t& out) {
  const PlayerPositionState& t = p->timing;
  const int64_t count = t.frameCount;
  int64_t i, o;
  // Clips of up to 65536 frames can be addressed by frame number, as the points are 16-bit values.
  // Otherwise they are fractions of the clip: with 300 frames, 32768 gives frame 150.
  if (GetIntPref("absolute_inout_frames") != 0 && count <= 65536) {
    i = t.inFrame;
    o = t.outFrame;
  } else {
    // 64-bit: a count not known yet (0x7FFFFFF) times 65535 overflows 32 bits.
    i = int64_t(t.inFrame) * count / 65535;
    o = int64_t(t.outFrame) * count / 65535;
  }
  // The top value 65535 maps to the count itself, 300 of 300, and is brought back to the last
  // frame, 299.
  const int64_t last = std::max<int64_t>(count - 1, 0);
  in = static_cast<int32_t>(std::min(i, last));
  out = static_cast<int32_t>(std::min(o, last));
}

void requestFile(qt_player* p, uint32_t number, bool onlyIfSame) {
  const PlayerServices& s = GetPlayerServices();
  if (p->layer && s.requestFile) s.requestFile(p->layer, number, onlyIfSame);
  // Forgetting the layer makes a request one-shot: later checks in this and following updates find
  // no layer and send nothing more.
  p->layer = nullptr;
}

double transitionSeconds(qt_player* p) {
  const PlayerServices& s = GetPlayerServices();
  return p->layer && s.transitionSeconds ? s.transitionSeconds(p->layer) : 0.0;
}

// Slows the speed for the next update within the ease zone of a boundary.
void ease(qt_player* p, int64_t distance) {
  PlayerPositionState& t = p->timing;
  const PlayerEngine& e = Engine();
  const double pct = e.easePercentage.load() / 100.0;
  if (t.length <= 0 || pct <= 0) return;
  if (distance < 0 || double(distance) > pct * double(t.length)) return;
  // At the edge of the zone the fraction is 1, at the boundary 0. With a 10 percent zone, a 10 s
  // range and 0.5 s to go it is 0.5, and an exponent of 2 leaves a quarter of the speed.
  const double frac = (double(distance) / double(t.length)) / pct;
  const double eased = double(t.appliedSpeed) * std::pow(frac, e.easeExponent.load());
  // The floor keeps the position moving, since a speed that fell to 0 would never reach the
  // boundary.
  const double floor = double(t.appliedSpeed) * e.easeSpeedFloor.load() / 100.0;
  const int32_t s = static_cast<int32_t>(std::max(eased, floor));
  t.signedSpeed = t.direction ? -s : s;
}

// Sends the position, speed and volume of this update to the audio playback. It reads the stopped
// flag and the position, so both must be stored before the call.
void updateAudio(qt_player* p) {
  const PlayerServices& s = GetPlayerServices();
  PlayerPositionState& t = p->timing;
  if (!p->audioPlayback) return;
  // Without an owner service the player counts as the owner. If another player owns the playback,
  // this one just lets go of it; a failure is reported only when nobody owns it.
  const PlayerHandle* owner = s.playbackOwner ? s.playbackOwner(p->audioPlayback) : p->handle;
  if (owner != p->handle) {
    LogLine("aborting audio playback");
    if (!owner && s.playbackFailed && s.playbackFailed(p->audioPlayback)) {
      p->statusFlags.fetch_or(kStatusError);
      LogPrintf("Error: failed to start audio playback from:\n  %s\n",
                (p->audioPath.empty() ? p->fullPath : p->audioPath).c_str());
    }
    p->audioPlayback.reset();
    return;
  }
  if (t.active && s.layerGlobalVolume) t.audioVolume = s.layerGlobalVolume(p->layerIndex.load());
  AudioControls c;
  c.owner = p->handle;
  c.rateAdjust = p->noRateAdjust;
  c.volume = t.audioVolume * p->handle->audioFadeLevel.load();
  if (t.stopped.load() || t.inFrame >= t.outFrame)
    c.halt = 1;
  else
    c.halt = t.signedSpeed < 0 ? 1 : 0;
  c.speed = t.signedSpeed;
  c.position = t.position.load();
  c.hostTime = static_cast<uint64_t>(t.displayStamp);
  c.masterLevel = s.masterVolume ? s.masterVolume() : 1.0f;
  p->statusFlags.fetch_or(kStatusAudio);
  // Layer indexes count from 0; only a player that has no layer yet is silent.
  if (p->layerIndex.load() < 0) {
    c.halt = 1;
    c.speed = 0;
    c.volume = 0;
    c.position = 0;
  }
  if (s.updateControls) s.updateControls(p->audioPlayback, c);
}

}  // namespace

// Table bytes give exact factors, the rest follow a square curve, both in 16.16 fixed point where
// 65536 is normal speed. Byte 100 gives 101 * 101 * 4 = 40804, about 0.62, and byte 200 gives
// 160000, about 2.44.
int32_t SpeedMapValue(uint32_t v) {
  v &= 0xFF;
  for (const ExactSpeed& e : kExactSpeeds)
    if (e.byte == v) return static_cast<int32_t>(e.factor * 65536.0);
  const int64_t b = v < 128 ? v + 1 : v;
  return static_cast<int32_t>(b * b * 65536 / 16384);
}

int32_t SpeedMap(qt_player* p, uint32_t v) {
  // The raw byte is kept so that a mode change can work out the speed again.
  p->timing.rawSpeed = v & 0xFF;
  return SpeedMapValue(v);
}

// Records the request of an open; the next position update turns it into the effective mode and
// range. Play mode 43 splits into tens 4 and units 3.
void ApplyOpenPlayValues(qt_player* p, const MediaOpenDescriptor& d) {
  PlayerPositionState& t = p->timing;
  t.requestedIn = d.inFrame;
  t.requestedOut = d.outFrame;
  t.inFrame = d.inFrame;
  t.outFrame = d.outFrame;
  t.speedFactor = SpeedMap(p, d.speed);
  t.requestedMode = d.playMode;
  t.requestedTens = d.playMode / 10;
  t.requestedUnits = d.playMode % 10;
}

int64_t JumpTarget(qt_player* p, bool refresh) {
  PlayerPositionState& t = p->timing;
  const uint32_t mode = t.requestedMode;
  const bool back = t.direction != 0;
  // These modes jump to a set number of seconds before the end, or after the start when running
  // backward. With a jump point of 10 and a range of 0 to 60 s, forward play lands at 50 s.
  if (mode >= 240 && mode <= 244) {
    const int64_t k = int64_t(Engine().jumpPoints[mode - 240].load()) * kNs;
    return back ? std::min(t.start + k, t.end) : std::max(t.end - k, t.start);
  }
  if (mode >= 250 && mode <= 255) {
    // A jump is handled before the range is recomputed, so start and end may still belong to the
    // old points. New points are therefore converted here.
    if (t.inFrame == t.appliedIn && t.outFrame == t.appliedOut && !refresh) return back ? t.end : t.start;
    int32_t in = 0, out = 0;
    rangeIndices(p, in, out);
    if (in != t.inIndex || out != t.outIndex || refresh)
      return back ? int64_t(std::max(in, out) + 1) * t.framePeriod : int64_t(in) * t.framePeriod;
    return back ? t.end : t.start;
  }
  return back ? t.end : t.start;
}

void KioskStep(qt_player* p) {
  PlayerPositionState& t = p->timing;
  if (!t.active || !p->layer) return;
  const bool info = Engine().showVideoInfo.load() != 0;
  // Follows the timecode last chased: when it belongs to another clip, that clip is requested. A
  // timecode of 0 means none has come in yet.
  if (t.effectiveTens == 19) {
    if (t.lastChaseTimecode == 0) return;
    int64_t time = t.lastChaseTimecode;
    const uint32_t c = FindMediaByTimecode(p->mediaNumber, time, true);
    if (c != p->mediaNumber) {
      if (info) {
        LogPrintf("\n## kiosk mode (SMPTE) - swapping file: [%03d] %s\n", MediaFolder(p->mediaNumber),
                  p->name);
        LogPrintf("  for new file [%03d.%03d]\n", MediaFolder(c), MediaFile(c));
      }
      requestFile(p, c, false);
      t.inIndex = 0;
    }
    return;
  }
  if (t.effectiveTens != 18) return;
  // The next clip is asked for early enough to cover the transition plus 0.1 s. At double speed
  // with a 0.9 s transition that is 2 s of clip time before the end.
  const double ahead = t.speedReal * (transitionSeconds(p) + 0.1) * 1e9;
  if (double(t.position.load()) + ahead < double(t.end)) return;
  uint32_t c = NextMediaInFolder(p->mediaNumber, t.effectiveMode >= 185);
  if (c == kNoMedia) {
    // With no next clip, mode 181 repeats this one, 182 goes on with kNoMedia, and the other modes
    // request nothing.
    if (t.effectiveMode == 181)
      c = p->mediaNumber;
    else if (t.effectiveMode != 182)
      return;
  }
  if (c > 0) {
    requestFile(p, c, false);
    t.inIndex = 0;
    if (info) {
      LogPrintf("\n## kiosk mode - file ending: [%03d] %s\n", MediaFolder(p->mediaNumber), p->name);
      LogPrintf("  selecting new file [%03d.%03d]\n", MediaFolder(c), MediaFile(c));
    }
  }
}

void PickRandomFrames(qt_player* p) {
  PlayerPositionState& t = p->timing;
  int32_t n = t.previousRandom;
  // Up to five draws look for a frame other than the last one. A range of a single frame can only
  // repeat it.
  for (int i = 0; i < 5; ++i) {
    const float r = NextNoiseValue(p->noise);
    n = t.inIndex + static_cast<int32_t>(double(t.outIndex - t.inIndex) * r);
    if (n != t.previousRandom) break;
  }
  // The earlier pick becomes the current frame and the new one the next, so each pick moves
  // through the pair.
  p->frames.displayCurrent.store(t.previousRandom);
  p->frames.displayNext.store(n);
  t.previousRandom = n;
}

int32_t UpdatePlayerPositionAt(qt_player* p, bool first, int64_t now);

int32_t UpdatePlayerPosition(qt_player* p, bool first) {
  return UpdatePlayerPositionAt(p, first, PlayerDisplayTime());
}

// Does one whole update under the position lock and returns the frame to show. The order matters:
// the mode is settled first, then the range, the speed, the advance and any synchronisation, each
// using the results before it. With first set, or when the controller's information arrives,
// everything is recomputed and the clip starts from its in or out point.
int32_t UpdatePlayerPositionAt(qt_player* p, bool first, int64_t now) {
  PlayerPositionState& t = p->timing;
  const PlayerServices& services = GetPlayerServices();
  std::lock_guard guard(p->positionLock);
  t.updateCount.fetch_add(1);
  bool refresh = first;
  bool force = (t.force & 0x8000) != 0;
  // The force bit is cleared as it is read, so it acts on a single update.
  t.force &= ~0x8000u;
  const uint32_t directionAtStart = t.direction;
  const uint32_t previousTens = t.rememberedTens;
  int64_t position = t.position.load();

  // Mode change.
  if (t.requestedTens != t.rememberedTens) {
    const uint32_t tens = t.requestedTens;
    if (isBackwardTens(tens)) {
      t.direction = 1;
    } else if (tens == 13 || tens == 14 || tens == 19) {
      t.direction = 0;
      t.slave = 1;
      t.chasing = 0;
    } else if (tens == 4) {
      // Asking for this mode while already bouncing turns the direction round; entering it from
      // another mode keeps the direction.
      if (t.effectiveTens == 4 || t.effectiveTens == 5) t.direction ^= 1;
    } else if (tens == 24 || tens == 25) {
      // A jump moves the position and nothing else: effectiveTens is left alone below, so the mode
      // that was playing goes on from the new place.
      position = JumpTarget(p, refresh);
    } else {
      t.direction = 0;
      t.slave = 0;
    }
    if (p->audioPlayback) {
      p->statusFlags.fetch_or(kStatusAudio);
      const bool back = tens == 1 || tens == 3 || tens == 4 || tens == 5 || tens == 6 || tens == 10 ||
                        tens == 11 || tens == 17;
      if (back)
        p->statusFlags.fetch_or(kStatusAudioDirection);
      else
        p->statusFlags.fetch_and(~kStatusAudioDirection);
    }
    // Modes 10 and 11 widen the range indices, so leaving them has to bring the chosen range back.
    if (previousTens == 10 || previousTens == 11) force = true;
    t.rememberedTens = tens;
    t.chaseCorrection = 0;
    if (tens != 24 && tens != 25) t.effectiveTens = tens;
    // The extra 1 makes the applied speed differ from the requested one, so the speed step below
    // runs and gives signedSpeed the new direction's sign.
    t.appliedSpeed = t.speedFactor + 1;
    t.modeChanged = 1;
  } else {
    t.modeChanged = first ? 1 : 0;
  }
  const bool modeChanged = t.modeChanged != 0;

  if (t.requestedTens != 24 && t.requestedTens != 25 && t.requestedMode != t.effectiveMode) {
    t.effectiveMode = t.requestedMode;
    t.effectiveUnits = t.effectiveMode - t.effectiveTens * 10;
    if (t.effectiveTens == 15 || t.effectiveTens == 16) t.slave = 0;
  }

  // Has to come before the range step, which needs the frame count and period that the controller
  // supplies.
  if (TakeControllerInformation(p)) refresh = true;

  // Timecode in and out frames.
  if (refresh) {
    Engine().lastTimecodeHours.store(t.timecodeHours);
    // Here the hours byte is a marker: 0xFE sets the in point and 0xFF the out point. A negative
    // frame leaves the point as it was.
    if (t.timecodeHours == 0xFE || t.timecodeHours == 0xFF) {
      const uint32_t v = (uint32_t(t.timecodeHours) << 24) | (uint32_t(t.timecodeMinutes) << 16) |
                         (uint32_t(t.timecodeSeconds) << 8) | t.timecodeFrames;
      const int32_t frame = TimecodeInOutFrame(p, v);
      if (frame >= 0) (t.timecodeHours == 0xFE ? t.inFrame : t.outFrame) = static_cast<uint16_t>(frame);
    }
  }

  // Range.
  if (force || t.inFrame != t.appliedIn || refresh || t.outFrame != t.appliedOut) {
    const bool inChanged = t.inFrame != t.appliedIn;
    const bool outChanged = t.outFrame != t.appliedOut;
    t.appliedIn = t.inFrame;
    t.appliedOut = t.outFrame;
    int32_t in = 0, out = 0;
    rangeIndices(p, in, out);
    // Different points can fall on the same frames: in a clip of 100 frames, in values 0 and 100
    // both give frame 0. The range then stays as it is.
    if (in != t.inIndex || out != t.outIndex || refresh || previousTens == 10 || previousTens == 11 ||
        force) {
      // An out point before the in point is raised to it, so the range keeps at least one frame.
      // End is the time after the out frame: 10 to 19 at 40 ms run from 400 to 800 ms.
      out = std::max(out, in);
      t.inIndex = in;
      t.outIndex = out;
      t.start = int64_t(in) * t.framePeriod;
      t.end = int64_t(out + 1) * t.framePeriod;
      t.length = t.end - t.start;
    }
    // While paused, moving a point moves the picture to it. If both moved, the in point wins
    // because it is handled last.
    if (t.speedFactor == 0) {
      if (outChanged) {
        t.directionAtEnd = (refresh ? t.end : position) > t.end ? 1 : 0;
        position = t.end;
      }
      if (inChanged && !(modeChanged && previousTens == 8)) {
        t.directionAtEnd = (refresh ? t.start : position) > t.start ? 1 : 0;
        position = t.start;
      }
    }
    if (inChanged && (t.effectiveTens == 12 || t.effectiveTens == 7)) {
      // These two modes request the same clip again when the in point moves; the others of their
      // tens go back to the start themselves.
      if (t.effectiveMode == 125 || t.effectiveMode == 75) {
        if (t.active && p->layer) requestFile(p, p->mediaNumber, true);
      } else {
        position = t.start;
      }
    }
  }
  // Only the index is widened. Start and end keep the chosen points, which cases 10 and 11 below
  // still compare with.
  if (t.requestedTens == 11) t.inIndex = 0;
  if (t.requestedTens == 10) t.outIndex = std::max(t.frameCount - 1, 0);

  if (refresh) {
    const uint32_t e = t.effectiveTens;
    if (e == 1 || e == 3 || e == 5 || e == 11) {
      position = t.end;
      t.direction = 1;
    } else {
      position = t.start;
      t.direction = 0;
    }
  }
  if (modeChanged && previousTens == 8) {
    // Leaving mode 8 starts the clock at now, or at the override, in which case the clip advances
    // as if it had started at that time.
    const int64_t override = Engine().syncStartOverride.load();
    t.lastUpdateTime.store(override != 0 ? override : now);
  }

  // Speed.
  if (modeChanged) t.speedFactor = SpeedMapValue(t.rawSpeed);
  if (t.speedFactor != t.appliedSpeed || refresh) {
    t.appliedSpeed = t.speedFactor;
    t.slow = t.appliedSpeed < 0xC000 ? 1 : 0;
    t.signedSpeed = t.direction ? -t.appliedSpeed : t.appliedSpeed;
    t.speedReal = t.appliedSpeed / 65536.0;
    // In seconds: a 40 ms frame at half speed is shown for 0.08 s. The lower limit of 0.01 avoids
    // a division by zero when paused.
    t.shownFramePeriod = double(t.framePeriod) / std::max(t.speedReal, 0.01) * 1e-9;
  }
  t.paused = t.appliedSpeed == 0 ? 1 : 0;
  t.pausedUpdates = t.paused ? t.pausedUpdates + 1 : 0;

  // A synchronised mode follows its record's speed.
  SyncRecord sync;
  const bool haveSync = ChooseSyncRecord(p, &sync);
  if (haveSync) t.signedSpeed = sync.speed;

  t.held = 0;
  t.frozen = 0;
  const uint32_t tens = t.effectiveTens;
  if (t.signedSpeed != 0 && t.length != 0) {
    // Just the slave modes add the chase correction, which ChasePosition may renew further down.
    const int64_t speed = int64_t(t.signedSpeed) + (t.slave ? t.chaseCorrection : 0);
    int64_t dt = now - t.lastUpdateTime.load();
    const double scale = Engine().networkClockScale.load();
    if (scale != 0) dt += static_cast<int64_t>(double(dt) * scale);
    // The speed is 16.16 fixed point, so the shift removes its fraction: 131072 over 20 ms moves
    // 40 ms. The 128-bit product cannot overflow after a long gap.
    position += static_cast<int64_t>((__int128(speed) * dt) >> 16);
    bool looping = false;
    const bool back = t.direction != 0;
    switch (tens) {
      case 1:
        looping = true;
        // Adding the length keeps the overshoot, so the loop stays even. After a gap longer than
        // the range one addition is not enough, and the clip restarts from the end.
        if (position < t.start) position += t.length;
        if (position < t.start) position = t.end;
        break;
      case 2:
        // Mode 24 asks for kNoMedia early enough for the transition to finish at the end; mode 23
        // slows down towards it instead.
        if (t.effectiveMode == 24 &&
            double(position) + t.speedReal * (transitionSeconds(p) + 0.1) * 1e9 >= double(t.end))
          requestFile(p, kNoMedia, false);
        if (t.effectiveMode == 23) ease(p, t.end - position);
        if (position >= t.end) position = t.end, t.held = 1;
        break;
      case 3:
        if (t.effectiveMode == 34 &&
            double(position) - t.speedReal * (transitionSeconds(p) + 0.1) * 1e9 <= double(t.start))
          requestFile(p, kNoMedia, false);
        if (t.effectiveMode == 33) ease(p, position - t.start);
        if (position <= t.start) position = t.start, t.held = 1;
        break;
      case 4:
      case 5:
        // The boundary ahead is eased last, so where the two zones overlap its speed is the one
        // that stays.
        if (t.effectiveUnits == 3) {
          if (!back) {
            ease(p, position - t.start);
            ease(p, t.end - position);
          } else {
            ease(p, t.end - position);
            ease(p, position - t.start);
          }
        }
        if (!back && position >= t.end) {
          // The position stops at the boundary for this update, and the turned speed takes effect
          // with the next one.
          position = t.end;
          t.signedSpeed = -t.appliedSpeed;
          t.direction = 1;
        } else if (back && position <= t.start) {
          position = t.start;
          t.signedSpeed = t.appliedSpeed;
          t.direction = 0;
        }
        break;
      case 6:
        if (position > t.end) position = t.start;
        break;
      case 7:
      case 13:
      case 16:
        if (position >= t.end) position = t.end, t.held = 1;
        break;
      case 8:
        position = t.start, t.frozen = 1;
        break;
      case 9:
        position = t.end, t.frozen = 1;
        break;
      case 10:
        if (position >= t.end && t.active && p->layer) requestFile(p, p->mediaNumber, true);
        t.outIndex = std::max(t.frameCount - 1, 0);
        if (position > t.total) position = t.total;
        break;
      case 11:
        if (position < t.start && t.active && p->layer) requestFile(p, p->mediaNumber, true);
        t.inIndex = 0;
        if (position < 0) position = 0;
        break;
      case 14:
        looping = t.effectiveMode < 145;
        if (position >= t.end) position = t.end, t.held = 1;
        break;
      case 18:
      case 19:
        // KioskStep reads the position from the record, so the advanced value has to be stored
        // before the call.
        t.position.store(position);
        KioskStep(p);
        position = t.position.load();
        if (position > t.total) position = t.total;
        break;
      default:
        looping = true;
        if (position > t.end) position -= t.length;
        if (position > t.end) position = t.start;
        break;
    }
    // The flag reaches the read-ahead and the controller through their views. An update without
    // movement keeps the last one.
    t.looping = looping ? 1 : 0;
    t.directionAtEnd = static_cast<uint8_t>(t.direction);
  } else {
    switch (tens) {
      case 8:
        position = t.start, t.frozen = 1;
        break;
      case 9:
        position = t.end, t.frozen = 1;
        break;
      case 10:
        t.outIndex = std::max(t.frameCount - 1, 0);
        position = std::min(position, t.total);
        break;
      case 11:
        t.inIndex = 0;
        position = std::max<int64_t>(position, 0);
        break;
      default:
        break;
    }
  }
  // Stored on paused updates as well, so the time spent in a pause is not added when playing
  // resumes.
  t.lastUpdateTime.store(now);
  if (modeChanged) t.seenRunning = 0;
  if (t.activationCountdown > 0) --t.activationCountdown;
  if (p->layer && services.setModeFadeLevel) {
    const uint32_t m = t.effectiveMode;
    // The four modes left out keep the fade level they have; the others are set back to full.
    if (m != 24 && m != 34 && m != 133 && m != 137) services.setModeFadeLevel(p->layer, 1.0f);
  }
  bool chaseBoundary = false;
  if (haveSync) {
    // ChasePosition works on the stored position and may move it, so the value is stored before
    // the call and read back after it.
    t.position.store(position);
    chaseBoundary = (ChasePosition(p, sync) & 0xFF) == 1;
    position = t.position.load();
  } else {
    t.chaseCorrection = 0;
  }
  if (position < 0) position = 0;
  t.position.store(position);
  // Equal or crossed points count as stopped too. The audio update below depends on this flag.
  t.stopped.store(
      (t.held || t.frozen || chaseBoundary || t.signedSpeed == 0 || t.inFrame >= t.outFrame) ? 1 : 0);

  updateAudio(p);

  t.positionAfterUpdate = position;
  const int64_t index = t.framePeriod != 0 ? position / t.framePeriod : 1;
  if (index != t.lastIndex || refresh) {
    t.lastIndex = static_cast<int32_t>(index);
    t.random = (tens == 6 || tens == 17) ? 1 : 0;
    // At the very end the index is one too high, 100 for 100 frames of 40 ms at 4 s, so it is
    // limited to the last frame.
    t.frameToShow = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(index, t.frameCount - 1), 0));
    const int64_t into = position - int64_t(t.frameToShow) * t.framePeriod;
    const int64_t u = t.lastUpdateTime.load();
    // The time at which this frame became due. At 410 ms with 40 ms frames the position is 10 ms
    // into frame 10, so the stamp lies 10 ms before the update going forward, and 30 ms before it
    // going backward.
    t.displayStamp = t.direction == 0 ? u - into : u - (t.framePeriod - into);
    PublishMasterPosition(p);
    t.lastPublish = now;
  } else if (now - t.lastPublish >= kPublishIntervalNs) {
    PublishMasterPosition(p);
    t.lastPublish = now;
  }
  if (t.direction != directionAtStart) p->frames.directionChanged.store(1);

  if (ControllerReady(p) && p->frames.wanted[0].load() == -1 && p->handle)
    ComputeDisplayPair(p->handle, static_cast<uint64_t>(CurrentFrameTimeNs()));

  if (refresh) {
    // In a random mode the start frame is drawn too, and then fills both halves of the display
    // pair.
    if (t.random) {
      PickRandomFrames(p);
      t.frameToShow = t.previousRandom;
    }
    p->frames.displayCurrent.store(t.frameToShow);
    p->frames.displayNext.store(t.frameToShow);
    p->frames.computedCurrent = t.frameToShow;
    p->frames.computedNext = t.frameToShow;
    p->frames.previousCurrent = -1;
    p->frames.previousNext = -1;
    // The complement is negative and matches no real index, so the next update treats its frame as
    // new and publishes it.
    t.lastIndex = ~static_cast<int32_t>(index);
  }
  return t.frameToShow;
}

}  // namespace zelo::media
