#include "ui/player/PlayerSceneSelection.h"

#include <mutex>

#include "app/ZeloPlayerController.h"
#include "show/Scene.h"

namespace zelo {

void PlayerPreviewSceneSelected(ZeloPlayerController& player, const DScene* scene, bool /*isStillImage*/) {
  std::lock_guard<std::recursive_mutex> guard(player.playthreadLock());
  player.setPreviewActive(scene != nullptr);
  // A newly chosen preview waits parked at its in frame until played.
  if (scene) player.deck(true).playing = 0;
}

void PlayerProgramSceneSelected(ZeloPlayerController& /*player*/, const DScene* /*scene*/, bool /*force*/,
                                bool /*isStillImage*/) {
  // The program deck follows the play tick; the window's display of it has
  // nothing more to change here yet.
}

}  // namespace zelo
