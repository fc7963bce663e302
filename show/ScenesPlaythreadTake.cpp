// The take side of the scene-list playback: which scene sits in the preview
// and the program deck, the take of the preview into the program with its
// fade-in, the next preview, retakes and kill, and, once per tick while the
// program deck is active, how the program clip ends (loop, freeze, link or a
// plain end) with the fade and transition times the clip player acts on.
#include <algorithm>

#include "core/VTaskManager.h"
#include "show/FadeCode.h"
#include "show/ScenesPlaythread.h"

namespace zelo {

namespace {

// Stands in while the player record has no positive frame rate, so the clip duration never divides
// by zero.
constexpr float kDefaultClipFps = 30;
constexpr double kDmxPlayheadSteps = 65536.0;
// A loop's or link's crossfade may take at most half the clip, less this.
constexpr float kTransitionMargin = 0.2f;
// A link onto the scene that is also on preview crossfades while more than
// this remains, and cuts after.
constexpr float kLinkCrossfadeMinRemaining = 0.1f;
constexpr int32_t kFadeInNone = 2;

// Fade, loop and link values count by their low byte.
FadeCode codeOf(int32_t dmx) {
  // The mask keeps the low byte of a negative number too, so -20 would read as 236. Callers
  // holding a negative crossfade value negate it first.
  return static_cast<FadeCode>(dmx & 0xFF);
}

}  // namespace

void DScenesPlaythread::postNullPreview() {
  if (!hooks_.postNotification) return;
  Value info = Value::dictionary();
  info.set("NotificationType", Value(int64_t{kSceneTriggeredNotification}));
  info.set("NullOutPreview", Value(std::string("1")));
  info.set("lastRecalledSceneKeyIncrement", Value(static_cast<int64_t>(previewSceneKeyIncrement_.load())));
  hooks_.postNotification(info);
}

// The program key is set before the lookup, so an id that is not in the map still becomes the
// program scene, with media 0 and without a recall. The preview is then left as it was.
void DScenesPlaythread::takePreviewToProgram(uint64_t id, bool adjustNextPreview) {
  if (id == 0) return;
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  programSceneKey_ = id;
  const DSceneMapEntry* found = sceneMapEntryForUniqueID(id);
  if (!found) {
    programSceneMedia_ = 0;
    return;
  }
  const DSceneMapEntry entry = *found;  // the recall may rebuild the map
  recallProgramScene(&entry, 0);
  if (!adjustNextPreview) return;
  if (entry.has(DSceneMapEntry::kLinkEnable)) {
    previewNextScene();
    return;
  }
  previewSceneKey_ = 0;
  previewSceneMedia_ = 0;
  // The counter goes up before the notification is posted, because the notification carries its
  // new value.
  previewSceneKeyIncrement_.fetch_add(1);
  postNullPreview();
}

// Takes no lock itself; the callers in this file hold the play-thread lock. A null entry clears
// only the program media and leaves the program key alone.
void DScenesPlaythread::recallProgramScene(const DSceneMapEntry* entry, int32_t fadeInOption) {
  if (!entry) {
    programSceneMedia_ = 0;
    return;
  }
  // The copy keeps the key and times valid if the recall rebuilds the map that the pointer leads
  // into.
  const DSceneMapEntry copy = *entry;
  isRecallingPreviewToProgram_ = true;
  programSceneMedia_ = static_cast<uint16_t>(copy.filenum);
  float seconds = 0;
  if (fadeInOption != kFadeInNone) {
    seconds = FadeCodeToSeconds(codeOf(copy.fadeInTime));
    // The fade-in scales with the play speed: 2 s become 1 s at speed 2 and 4 s at speed 0.5. A
    // speed of 0 or less leaves the time unscaled.
    if (copy.playSpeed > 0) seconds /= copy.playSpeed;
  }
  if (hooks_.recallSceneFaded)
    hooks_.recallSceneFaded(copy.key(), kProgramSceneRecall, fadeInOption, seconds);
  isRecallingPreviewToProgram_ = false;
}

void DScenesPlaythread::fadeInProgram() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  recallProgramScene(sceneMapEntryForUniqueID(programSceneKey_), 1);
}

void DScenesPlaythread::retakeProgram(int32_t fadeInOption) {
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    recallProgramScene(sceneMapEntryForUniqueID(programSceneKey_), fadeInOption);
  }
  // Runs after this function has given up its own hold on the lock, and also when the program
  // scene was not found.
  if (hooks_.incrementProgramStatus) hooks_.incrementProgramStatus();
}

void DScenesPlaythread::retakePreview() {
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    const DSceneMapEntry* e = sceneMapEntryForUniqueID(previewSceneKey_);
    if (e && hooks_.recallSceneFaded) hooks_.recallSceneFaded(e->key(), kSceneListRecall, kFadeInNone, 0);
  }
  if (hooks_.incrementPreviewStatus) hooks_.incrementPreviewStatus();
}

// The next scene is the row after the program scene in table order, wrapping at the end: with five
// rows, row 4 leads to row 0. In a table with a single scene that is the program scene itself, the
// case the end-of-clip code tests by comparing the two keys.
void DScenesPlaythread::previewNextScene() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  const DSceneMapEntry* program = sceneMapEntryForUniqueID(programSceneKey_);
  if (!program) return;
  int64_t row = program->tableIndex + 1;
  if (!entryForRow(row)) {
    if (hooks_.showStatusText) hooks_.showStatusText(kLastClipLinksToTopNote);
    row = 0;
  }
  const DSceneMapEntry* next = entryForRow(row);
  if (!next) return;
  const DSceneMapEntry entry = *next;
  if (hooks_.recallScene) hooks_.recallScene(entry.key(), kSceneListRecall);
  postTriggered(entry);
}

void DScenesPlaythread::killProgram() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // A scene already waiting in the preview is never replaced.
  if (previewSceneKey_ != 0) return;
  const DSceneMapEntry* program = sceneMapEntryForUniqueID(programSceneKey_);
  if (!program) return;
  const DSceneMapEntry entry = *program;
  if (hooks_.recallScene) hooks_.recallScene(entry.key(), kSceneListRecall);
  postTriggered(entry);
}

void DScenesPlaythread::snapToZeroThenFadeIn(float seconds) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  isRecallingPreviewToProgram_ = true;
  if (hooks_.snapToZeroThenFadeIn) hooks_.snapToZeroThenFadeIn(seconds);
  isRecallingPreviewToProgram_ = false;
}

void DScenesPlaythread::fullOpacityAndVolumeIfNeeded() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  isRecallingPreviewToProgram_ = true;
  if (hooks_.fullOpacityAndVolumeIfNeeded) hooks_.fullOpacityAndVolumeIfNeeded();
  isRecallingPreviewToProgram_ = false;
}

// Counts up even if the preview was already empty, and notes which thread did the reset. Unlike a
// take, it posts no notification.
void DScenesPlaythread::resetPreviewSceneKey() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  previewSceneKey_ = 0;
  previewSceneMedia_ = 0;
  previewSceneKeyIncrement_.fetch_add(1);
  isRecallingPreviewToProgram_ = false;
  previewSceneKeyMainThread_ = IsMainThread();
}

void DScenesPlaythread::resetProgramSceneKey() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  programSceneKey_ = 0;
  programSceneMedia_ = 0;
}

void DScenesPlaythread::resetPreviewAndProgramSceneKeys() {
  resetPreviewSceneKey();
  resetProgramSceneKey();
}

// ---- Program clip end ----

void DScenesPlaythread::calculateClipTimes(PlayerRec& rec, const DSceneMapEntry* entry) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  const DSceneMapEntry* e = entry ? entry : sceneMapEntryForUniqueID(programSceneKey_);
  if (!e) return;
  // A speed already in the record wins; 0 counts as not set and is filled from the scene.
  if (rec.playSpeed == 0) rec.playSpeed = e->playSpeed;
  rec.fadeInTime = FadeCodeToSeconds(codeOf(e->fadeInTime));
  rec.fadeOutTime = FadeCodeToSeconds(codeOf(e->fadeOutTime));
  const double fps = rec.fps > 0 ? rec.fps : kDefaultClipFps;
  // An out frame before the in frame is no clip at all, not a negative one.
  const int32_t span = std::max(0, e->outFrameDmx - e->inFrameDmx);
  // In and out frames are positions in 65536ths of the clip length. In 0, out 32768 and 600 frames
  // at 30 fps give 300 frames, so 10 s.
  rec.clipDuration = static_cast<float>(span * static_cast<double>(std::max(0, e->clipLengthFrames)) /
                                        kDmxPlayheadSteps / fps);
  const float fades = rec.fadeInTime + rec.fadeOutTime;
  // Both fades shrink by the same factor, keeping their ratio: 3 s in and 2 s out on a 4 s clip
  // scale by 0.8 to 2.4 s and 1.6 s. An empty clip brings both to 0, and hasFadeIn below then
  // turns false.
  if (fades > 0 && fades > rec.clipDuration) {
    const float scale = rec.clipDuration / fades;
    rec.fadeInTime *= scale;
    rec.fadeOutTime *= scale;
  }
  rec.hasFadeIn = rec.fadeInTime > 0;
}

void DScenesPlaythread::checkForMovieEnd(PlayerRec& rec, int32_t blackoutDurationDmx,
                                         int32_t fadeOutTimeDmx) {
  if (rec.clipNotRunning) return;
  // Code 0 means no fade-out of its own: nothing is armed, and the time already in the record
  // stays.
  if (const FadeCode code = codeOf(fadeOutTimeDmx)) {
    const float t = FadeCodeToSeconds(code);
    // Only speeds above 1 shorten the fade, and the test below uses the unscaled time: a 2 s fade
    // at speed 2 lasts 1 s but is due from 2 s remaining.
    rec.fadeOutTime = rec.playSpeed > 1 ? t / rec.playSpeed : t;
    if (t >= rec.timeRemaining) rec.fadeOutDue = 1;
  }
  rec.blackoutTime = FadeCodeToSeconds(codeOf(blackoutDurationDmx));
  if (rec.timeRemaining > 0) return;
  // A loop never raises linkDue; it asks for a cut only when there is a blackout to show.
  if (rec.endMode == kEndModeLoop) {
    if (rec.blackoutTime != 0) rec.cutDue = 1;
    return;
  }
  rec.linkDue = 1;
  if (programSceneKey_ == previewSceneKey_) rec.cutDue = 1;
}

void DScenesPlaythread::driveStateMachine(PlayerRec& rec) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // Cleared before the lookup, so an unknown program scene leaves no link due from an earlier
  // tick.
  rec.linkDue = 0;
  const DSceneMapEntry* found = sceneMapEntryForUniqueID(programSceneKey_);
  if (!found) return;
  const DSceneMapEntry e = *found;
  rec.endMode = kEndModeNone;
  // Overrides in the record come before the scene's own flags, and within each group loop beats
  // freeze and freeze beats link. An override to link therefore ends even a looping scene with a
  // link.
  if (rec.overrideLoop())
    rec.endMode = kEndModeLoop;
  else if (rec.overrideFreeze())
    rec.endMode = kEndModeFreeze;
  else if (rec.overrideLink())
    rec.endMode = kEndModeLink;
  else if (e.has(DSceneMapEntry::kLoopEnable))
    rec.endMode = kEndModeLoop;
  else if (e.has(DSceneMapEntry::kFreeze))
    rec.endMode = kEndModeFreeze;
  else if (e.has(DSceneMapEntry::kLinkEnable))
    rec.endMode = kEndModeLink;
  // Must run before the switch, since fitTransition reads the clip duration computed here.
  calculateClipTimes(rec, &e);

  // Without usable clip timing (no frame rate, another clip on the layer)
  // the remaining time reads 0: nothing may be armed from it.
  const bool timingKnown = !rec.clipNotRunning;
  // A negative loop or link value is a crossfade that starts its fade time
  // before the clip ends.
  auto transition = [&](int32_t value) {
    rec.xfadeCode = codeOf(-value);
    rec.xfadeTime = FadeCodeToSeconds(rec.xfadeCode);
    return rec.xfadeTime >= rec.timeRemaining && timingKnown;
  };
  auto fitTransition = [&] {
    // A 4 s clip allows at most 1.8 s. Below 0.4 s the limit turns negative and the crossfade
    // becomes 0. The code is derived again from the shortened time so that the two agree.
    const float limit = rec.clipDuration / 2 - kTransitionMargin;
    if (rec.xfadeTime > limit) {
      rec.xfadeTime = std::max(0.0f, limit);
      rec.xfadeCode = SecondsToFadeCode(rec.xfadeTime);
    }
  };

  switch (rec.endMode) {
    case kEndModeNone: {
      const FadeCode code = codeOf(e.fadeOutTime);
      rec.fadeOutTime = FadeCodeToSeconds(code);
      if (!timingKnown) break;
      if (code != 0 && rec.fadeOutTime >= rec.timeRemaining) rec.fadeOutDue = 1;
      // A kill fade also ends the clip, once its time covers what remains, but only if the file's
      // frame rate is known and the layer's media is the program scene.
      if (e.fileFPS_float > 0 && rec.mediaIsProgramScene && rec.killFadeOutTime >= rec.timeRemaining) {
        rec.fadeOutDue = 1;
        rec.killDue = 1;
      }
      break;
    }
    case kEndModeLoop: {
      // The sign picks the ending: 0 or more is a blackout length for a plain end, a negative
      // value a crossfade.
      const int32_t t = rec.overrideLoop() ? rec.overrideLoopDmx : e.loopTime;
      if (t >= 0) {
        checkForMovieEnd(rec, t, e.fadeOutTime);
        break;
      }
      if (transition(t)) rec.xfadeDue = 1;
      fitTransition();
      break;
    }
    case kEndModeFreeze: {
      const FadeCode code = codeOf(e.fadeOutTime);
      // Unknown timing reads as 0 s remaining, which would start the fade-out at once. A freeze
      // raises neither a cut nor a link.
      if (!timingKnown || code == 0) break;
      const float t = FadeCodeToSeconds(code);
      rec.fadeOutTime = rec.playSpeed > 1 ? t / rec.playSpeed : t;
      if (t >= rec.timeRemaining) rec.fadeOutDue = 1;
      break;
    }
    case kEndModeLink: {
      const int32_t t = rec.overrideLink() ? rec.overrideLinkDmx : e.linkTime;
      if (t >= 0) {
        checkForMovieEnd(rec, t, e.fadeOutTime);
        break;
      }
      if (transition(t)) {
        // With another scene on preview the link alone is raised. If the same scene is in both
        // decks, 0.5 s remaining gives a crossfade and exactly 0.1 s a cut.
        rec.linkDue = 1;
        if (programSceneKey_ == previewSceneKey_) {
          if (rec.timeRemaining > kLinkCrossfadeMinRemaining)
            rec.xfadeDue = 1;
          else
            rec.cutDue = 1;
        }
      }
      fitTransition();
      break;
    }
    default:
      break;
  }
}

}  // namespace zelo
