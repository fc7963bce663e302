#pragma once
// Joins the OSC layer to the scene-list engine and the play side.
namespace zelo {

class PlaySide;

// Scene commands ("/zp/clip/12.5", "/zp/go/3") recall through the engine and
// its preview feedback goes out through the OSC manager.
void InstallSceneOsc();
// OSC feedback and device settings travel to the play tick through its
// queue; the tick hands them to the OSC manager, lets it write its feedback
// and asks whether OSC is on. Only once something runs the play tick every
// frame: until then the manager handles them on the calling thread.
void RouteOscThroughPlayTick(PlaySide& side);
// Both.
void InstallScenePlaybackOsc(PlaySide& side);

}  // namespace zelo
