/*
 * Connects the player engine to the shared audio output by filling a table of functions and
 * handing it over. Playing a file yields an opaque handle that pairs a slot's control record with
 * the deck that claimed it. Stopping and updating go through only while the slot still names that
 * deck, so a late call on an old handle does nothing.
 */
#include "inputs/AudioPlayerServices.h"

#include <memory>

#include "inputs/ZeloAudioOutput.h"
#include "media/PlayerEngine.h"
#include "render/scene/GlobalMaster.h"

namespace zelo::audio {

namespace {

// What a deck holds: its slot's record and the deck it was claimed for. A
// slot freed and claimed again by another deck is never touched through an
// old handle.
struct Playback {
  AudioPlayerControls* controls = nullptr;
  const media::PlayerHandle* owner = nullptr;
  bool owned() const { return controls && controls->refCon.load() == owner; }
};

Playback* PlaybackOf(const std::shared_ptr<void>& p) {
  return static_cast<Playback*>(p.get());
}

}  // namespace

void InstallAudioPlayerServices() {
  media::PlayerAudioServices s;
  s.ensureAudioOutput = EnsureAudioOutput;
  s.playFile = [](const std::string& path, const media::AudioControls& c) -> std::shared_ptr<void> {
    AudioPlayerControls record;
    record.play_rate = 0x10000;
    record.volume = 1.0f;
    // The owner goes into the record before playback is requested; owned() later compares the
    // slot's refCon with it.
    record.refCon.store(c.owner);
    record.no_rate_adjust = c.rateAdjust != 0;
    AudioPlayerControls* slot = ZeloAudioOutput::shared().playFileWithPath(path, record);
    if (!slot) return nullptr;
    // The handle refers to the slot without owning it, so dropping the last reference doesn't stop
    // the sound; stopPlayback does that.
    return std::make_shared<Playback>(Playback{slot, c.owner});
  };
  s.stopPlayback = [](const std::shared_ptr<void>& p) {
    if (Playback* pb = PlaybackOf(p); pb && pb->owned()) ZeloAudioOutput::shared().stopPlayer(pb->controls);
  };
  s.updateControls = [](const std::shared_ptr<void>& p, const media::AudioControls& c) {
    Playback* pb = PlaybackOf(p);
    if (!pb || !pb->owned()) return;
    AudioPlayerControls& r = *pb->controls;
    r.pause = c.halt != 0;
    r.volume = c.volume;
    r.play_rate = c.speed;
    // The playhead is unsigned, so a negative position is held at 0 instead of wrapping to a huge
    // one.
    r.playhead = c.position > 0 ? static_cast<uint64_t>(c.position) : 0;
    r.machtime = c.hostTime;
    r.audio_offset = ZeloAudioOffset();
    ZeloAudioOutput::shared().updateControls(&r, false);
  };
  s.playbackOwner = [](const std::shared_ptr<void>& p) -> const media::PlayerHandle* {
    Playback* pb = PlaybackOf(p);
    return pb && pb->controls ? static_cast<const media::PlayerHandle*>(pb->controls->refCon.load())
                              : nullptr;
  };
  s.playbackFailed = [](const std::shared_ptr<void>& p) {
    Playback* pb = PlaybackOf(p);
    // Failure means the slot has no owner and carries an error. A slot since claimed by another
    // deck answers false.
    return pb && pb->controls && !pb->controls->refCon.load() && pb->controls->audioError.load() != 0;
  };
  s.setMasterVolume = [](float level) {
    // Setting a level doesn't create the output when none has been made yet.
    if (ZeloAudioOutput* out = ZeloAudioOutput::sharedIfMade()) out->setMasterVolume(level);
  };
  // The level is stored in 256ths, so 128 reads as 0.5.
  s.masterVolume = [] { return float(ZeloMasterVolume.load()) / 256.0f; };
  s.setShowSoundInfo = [](uint8_t on) {
    ZeloAudioOutput& out = ZeloAudioOutput::shared();
    out.setShowSoundInfo(on != 0);
    out.setShowDetail(false);
  };
  s.selectAudioOutput = [](const std::string& uid) { ZeloAudioOutput::selectAudioOutput(uid); };
  s.prepareAudioForQuit = [] {
    if (ZeloAudioOutput* out = ZeloAudioOutput::sharedIfMade()) out->prepareForQuit();
  };
  s.killAudioZombies = [] {
    if (ZeloAudioOutput* out = ZeloAudioOutput::sharedIfMade()) out->killZombies();
  };
  media::SetPlayerAudioServices(std::move(s));
}

}  // namespace zelo::audio
