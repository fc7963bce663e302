#include "ui/player/PlayerSceneSelection.h"

#include <mutex>

#include "app/ZeloPlayerController.h"
#include "show/Scene.h"
#include "ui/player/PlayerWindowController.h"

namespace zelo {

void PlayerPreviewSceneSelected(ZeloPlayerController& player, const DScene* scene, bool isStillImage) {
  // The window shows the deck, parks it and reports the clip.
  if (PlayerWindowController* window = PlayerWindowController::instance(); window && &window->player() == &player) {
    window->previewSceneSelected(scene, isStillImage);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(player.playthreadLock());
  player.setPreviewActive(scene != nullptr);
  // A newly chosen preview waits parked at its in frame until played.
  if (scene) {
    player.deck(true).playing = 0;
    player.parkAtDeckFrame(true, false);
  }
}

void PlayerProgramSceneSelected(ZeloPlayerController& player, const DScene* scene, bool force, bool isStillImage) {
  if (PlayerWindowController* window = PlayerWindowController::instance(); window && &window->player() == &player)
    window->programSceneSelected(scene, force, isStillImage);
}

}  // namespace zelo
