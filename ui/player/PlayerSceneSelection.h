#pragma once
// What the player window does when the scene list chooses a deck's scene:
// the preview deck shows the chosen scene (parked at its in frame) or goes
// dark; the program deck's entry is where the window's own display hangs.
// Main thread.
class DScene;

namespace zelo {

class ZeloPlayerController;

void PlayerPreviewSceneSelected(ZeloPlayerController& player, const DScene* scene, bool isStillImage);
void PlayerProgramSceneSelected(ZeloPlayerController& player, const DScene* scene, bool force, bool isStillImage);

}  // namespace zelo
