#pragma once
// Joins the OSC control to the running program: the OSC settings and the
// keyboard macros kept with the show, the clip player's command entry, and
// the play tick, which makes the endpoint from the settings it is handed
// (queue message kind 11), writes the feedback every pass and asks whether
// OSC is on.
//
// The show data belongs to the main thread. The play tick reads the OSC
// settings from the render thread on its first pass, so the store keeps the
// last value of each key it handed out or was given; other threads read that
// copy, and their writes reach the document on the main thread.
#include <functional>
#include <string>

namespace zelo {

class PlaySide;
class UserDefaults;
class ZvOController;

// Until a document controller is connected the values live in the user
// defaults only (the default show keeps none of its own).
void InstallOscShowData(UserDefaults& defaults);
// The document controller's show data (and its user-defaults copy); main
// thread, once that show has loaded. The OSC settings are read again from it
// at the next isOscEnabled. nullptr goes back to the user defaults.
void ConnectOscShowData(ZvOController* controller);

// The clip player's synchronizedCmd ({"cmd": command}) for "/zp/take",
// "/zp/kill", ... and the take of "/zp/go". Until one is connected such a
// command is logged and dropped. An empty function disconnects.
void ConnectOscClipPlayer(std::function<void(const std::string& command)> synchronizedCmd);

// The fixture cells' feedback: the cells send through the OSC manager
// (CellOscFeedbackHooks: sending, entry set-up, the last feedback time and
// loop detection), and its refresh pass finds the server fixtures among the
// play side's root fixtures.
void InstallFixtureOscFeedback(PlaySide& side);

// Everything above with the route through the play tick
// (RouteOscThroughPlayTick) and the ping senders named after the services
// found on the network.
void InstallOscControl(PlaySide& side, UserDefaults& defaults);

}  // namespace zelo
