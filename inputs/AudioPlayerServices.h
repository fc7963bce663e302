#pragma once
// The player engine's audio entries (media::PlayerAudioServices) filled from
// the shared audio output: a deck's playback handle is its slot's control
// record, and the global master's audio level and audio offset reach the
// slots. Called once at start-up by the program.
namespace zelo::audio {

void InstallAudioPlayerServices();

}  // namespace zelo::audio
