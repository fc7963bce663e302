#pragma once
// What the application and the scene call of the player engine; a light
// header (no player records) for the start-up, preference and render code.
#include <string>

namespace zelo::media {

// Start-up and the live preference handler.
void LoadPlayerPrefs();
void SetPlaybackEaseValues(const std::string& text);
void SelectAudioOutput(const std::string& name);
// (SetClickTrackMode is in media/MrClicky.h.)

// Once per rendered frame, from the scene's render operation, on the render
// thread: live sources, timecode sources, network time and the click track;
// then the frame purge of every player.
void TickMediaEngine();
void PurgePlayerFrames();

// The ramp clock: the players' frame time = the render mid time; returns the
// network clock scale.
double UpdatePlayerFrameTime();

// Quit.
void ShutdownMediaEngine();

}  // namespace zelo::media
